// The motion tracker's manager. The tracking engine (trackers, the matcher, analysis runs,
// applying results, imports) reaches documents, objects, views, redraw and undo only through
// the 41 host operations of TrackerManagerBase; TrackerManager is the program's one host.
// It also owns the current tracker set (the current document's), the tracking job that steps
// an analysis run frame by frame, and the Tracker palette, its canvas editing and overlays.
// One instance lives from start-up to quit.
#pragma once

#include <cstddef>

#include "qklib.h"

struct Channel;
struct Document;
struct DocumentWindow;
struct ObjectNode;
struct Tracker;
struct TrackerSet;
typedef Channel ChannelGroup;

// What the trackers of a set track of their parents.
enum : ULONG { TRACK_POSITION = 1, TRACK_SCALE = 2, TRACK_ROTATION = 4 };
typedef ULONG TrackerPartsFlags;

// Kinds of parent.
enum : LONG { PARENT_OBJECT = 1, PARENT_CONTROL_POINT = 2, PARENT_EFFECT_POINT = 3 };

// One thing the trackers drive, as the host hands it out.
struct TrackerParentRecord {
  LONG kind;
  ObjectNode* object;
  LONG pointIndex;            // a control point's
  Channel *xChannel, *yChannel;  // an effect point's
};

// An entry of a set's parent list.
struct TrackerParentEntry {
  MinNode node;
  TrackerParentRecord* record;
  void* cursor;
  LONG hiddenBefore;  // the parent was hidden before tracking
};

// What the magnifier needs of a view.
struct TrackerViewInfo {
  LONG viewMode;
  ULONG backgroundColour;  // 0x00RRGGBB
  ULONG checkerColour;
  LONG patternSize;
};

// The document's settings (width, height, pixel aspect, frames), the footage rate and its
// field order.
struct TrackerDocumentInfo {
  double settings[4];
  double rate;
  LONG fieldOrder;
};

// Manager flags.
enum : ULONG {
  TRACKER_HIDE_OBJECTS_ITEM = 0x4,
  TRACKER_SOURCE_MENU = 0x8,
  TRACKER_SHOW_BOXES = 0x100,
  TRACKER_SHOW_PATHS = 0x200,
  TRACKER_SHOW_MATCH = 0x400,
  TRACKER_HIDE_OBJECTS = 0x800,
  TRACKER_IGNORE_OBJECTS = 0x1000,  // the source is the background clip alone
  TRACKER_PARENTS_HIDDEN = 0x10000,
  TRACKER_ANALYSIS_RUNNING = 0x20000,
  TRACKER_MAGNIFIER_SHOWN = 0x40000,
};

constexpr double TRACKER_OPEN_RUN = 2147483647.0;

struct TrackerManagerBase {
  double mouseX = 0, mouseY = 0;
  double step = 1.0;  // +1 forward, -1 backward
  LONG paletteId = 0;
  LONG dragCursor = 1;
  double time = 0;
  ULONG flags = 0x1b00;
  LONG placeBy = 0;
  LONG dragMode = 0, hitCode = 0;
  // The run: the frame analysed, the frame after which it ends (-1 once a stop was asked
  // for), the phase and the tracker being analysed.
  double runFrame = 0, runLastFrame = 0;
  LONG phase = 1;
  Tracker* analysedTracker = nullptr;
  ULONG boxColours[16];
  char loadDir[1024] = {};
  char saveDir[1024] = {};
  LONG magnification = 4;
  LONG magnifierMode = 1;
  TrackerSet* currentSet = nullptr;
  QkJob* job = nullptr;

  TrackerManagerBase();
  virtual ~TrackerManagerBase() = default;

  // --- The host operations, in their order --------------------------------------------
  // The parents the palette would track, one a call after the previous one; null at the end.
  virtual TrackerParentRecord* NextParent(TrackerParentRecord* previous, LONG* kind) = 0;
  virtual void FreeParent(TrackerParentRecord* record, void* cursor) = 0;
  // Each out pointer may be null. Rotation in radians.
  virtual void GetParentValues(TrackerParentRecord* record, LONG kind, double t, double* x, double* y, double* scaleX,
                               double* scaleY, double* rotation) = 0;
  // Keys the values given (null: left alone) at frame trunc(t).
  virtual void SetParentKeys(TrackerParentRecord* record, LONG kind, double t, const double* x, const double* y,
                             const double* scaleX, const double* scaleY, const double* rotation) = 0;
  virtual void DeleteParentKeys(TrackerParentRecord* record, LONG kind, double t, TrackerPartsFlags parts) = 0;
  virtual void SetDocumentTime(double t) = 0;
  virtual void RefreshParentList() = 0;
  virtual void StartTracking(double t) = 0;
  virtual LONG BeginViewOverlay(DocumentWindow* view) = 0;
  virtual void EndViewOverlay(DocumentWindow* view) = 0;
  virtual void EraseViewOverlay(DocumentWindow* view) = 0;
  virtual void MapPoint(DocumentWindow* view, double* x, double* y) = 0;
  virtual void MapSegment(DocumentWindow* view, double* x1, double* y1, double* x2, double* y2) = 0;
  virtual void PlotPoint(DocumentWindow* view, LONG colour, double x, double y) = 0;
  virtual void DrawLine(DocumentWindow* view, LONG colour, double x1, double y1, double x2, double y2) = 0;
  virtual void PlotTintedPoint(DocumentWindow* view, double x, double y) = 0;
  virtual void DrawTintedLine(DocumentWindow* view, double x1, double y1, double x2, double y2) = 0;
  virtual void UpdateDisplay(ULONG changes) = 0;
  virtual LONG GetViewZoom(DocumentWindow* view) = 0;
  virtual void GetViewInfo(DocumentWindow* view, TrackerViewInfo* info) = 0;
  virtual void SetViewCursor(DocumentWindow* view, LONG cursor) = 0;
  virtual DocumentWindow* GetCurrentView() = 0;
  virtual QkNativeBitmap* GetViewBitmap(DocumentWindow* view) = 0;
  virtual QkBitmap* GetSourceClip() = 0;
  virtual void RenderView(DocumentWindow* view) = 0;
  virtual void PresentView(DocumentWindow* view) = 0;
  virtual ChannelGroup* GetChannelRoot() = 0;
  virtual void RequestRedraw(LONG full) = 0;
  virtual void PostDataChange() = 0;
  virtual void RedrawOverlays() = 0;
  // Four operations that have no use in this host keep their places.
  virtual void UnusedOperation3(intptr_t, intptr_t, intptr_t) = 0;
  virtual LONG UnusedQueryFalse(intptr_t, intptr_t) = 0;
  virtual void SetParentHidden(TrackerParentRecord* record, LONG kind, LONG hide) = 0;
  virtual LONG IsParentHidden(TrackerParentRecord* record, LONG kind) = 0;
  virtual LONG UnusedQueryTrue(intptr_t, intptr_t) = 0;
  virtual void GetParentKindName(LONG kind, char* text) = 0;
  virtual void UnusedOperation1(intptr_t) = 0;
  virtual TrackerDocumentInfo* GetDocumentInfo(TrackerDocumentInfo* info) = 0;
  virtual void BeginUndoGroup() = 0;
  // newRecord 1 starts an undo step with the text; 0 adds to the newest one.
  virtual void RecordChannelUndo(const char* text, Channel* channel, LONG newRecord) = 0;
  virtual void RecordParentUndo(const char* text, TrackerParentRecord* record, LONG kind, TrackerPartsFlags parts,
                                LONG newRecord) = 0;
};

struct TrackerManager : TrackerManagerBase {
  TrackerManager();
  ~TrackerManager() override;
  // From the library's allocator, zeroed; null (and no object) when memory is exhausted.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* memory);

  TrackerParentRecord* NextParent(TrackerParentRecord* previous, LONG* kind) override;
  void FreeParent(TrackerParentRecord* record, void* cursor) override;
  void GetParentValues(TrackerParentRecord* record, LONG kind, double t, double* x, double* y, double* scaleX,
                       double* scaleY, double* rotation) override;
  void SetParentKeys(TrackerParentRecord* record, LONG kind, double t, const double* x, const double* y,
                     const double* scaleX, const double* scaleY, const double* rotation) override;
  void DeleteParentKeys(TrackerParentRecord* record, LONG kind, double t, TrackerPartsFlags parts) override;
  void SetDocumentTime(double t) override;
  void RefreshParentList() override;
  void StartTracking(double t) override;
  LONG BeginViewOverlay(DocumentWindow* view) override;
  void EndViewOverlay(DocumentWindow* view) override;
  void EraseViewOverlay(DocumentWindow* view) override;
  void MapPoint(DocumentWindow* view, double* x, double* y) override;
  void MapSegment(DocumentWindow* view, double* x1, double* y1, double* x2, double* y2) override;
  void PlotPoint(DocumentWindow* view, LONG colour, double x, double y) override;
  void DrawLine(DocumentWindow* view, LONG colour, double x1, double y1, double x2, double y2) override;
  void PlotTintedPoint(DocumentWindow* view, double x, double y) override;
  void DrawTintedLine(DocumentWindow* view, double x1, double y1, double x2, double y2) override;
  void UpdateDisplay(ULONG changes) override;
  LONG GetViewZoom(DocumentWindow* view) override;
  void GetViewInfo(DocumentWindow* view, TrackerViewInfo* info) override;
  void SetViewCursor(DocumentWindow* view, LONG cursor) override;
  DocumentWindow* GetCurrentView() override;
  QkNativeBitmap* GetViewBitmap(DocumentWindow* view) override;
  QkBitmap* GetSourceClip() override;
  void RenderView(DocumentWindow* view) override;
  void PresentView(DocumentWindow* view) override;
  ChannelGroup* GetChannelRoot() override;
  void RequestRedraw(LONG full) override;
  void PostDataChange() override;
  void RedrawOverlays() override;
  void UnusedOperation3(intptr_t, intptr_t, intptr_t) override {}
  LONG UnusedQueryFalse(intptr_t, intptr_t) override { return 0; }
  void SetParentHidden(TrackerParentRecord* record, LONG kind, LONG hide) override;
  LONG IsParentHidden(TrackerParentRecord* record, LONG kind) override;
  LONG UnusedQueryTrue(intptr_t, intptr_t) override { return 1; }
  void GetParentKindName(LONG kind, char* text) override;
  void UnusedOperation1(intptr_t) override {}
  TrackerDocumentInfo* GetDocumentInfo(TrackerDocumentInfo* info) override;
  void BeginUndoGroup() override {}
  void RecordChannelUndo(const char* text, Channel* channel, LONG newRecord) override;
  void RecordParentUndo(const char* text, TrackerParentRecord* record, LONG kind, TrackerPartsFlags parts,
                        LONG newRecord) override;

  // --- Sets -----------------------------------------------------------------------------
  void FreeTrackerSet(TrackerSet* set);
  void SetCurrentSet(TrackerSet* set, double t);
  void SetTime(double t);
  // The trackers of the current set (all, or the selected ones) after the cursor (null
  // first); null at the end.
  Tracker* NextTracker(Tracker* cursor);
  Tracker* NextSelectedTracker(Tracker* cursor);
  // The parent of the tracker at list index *index, which then counts on; 0 past the last.
  LONG NextTrackerParent(Tracker** cursor, TrackerParentRecord** record, LONG* kind, LONG* index);
  // Removes the tracker numbered so (list index number - 1); the rest are numbered again.
  void RemoveTracker(LONG number);
  void ClearTrackers();
  // Every tracker whose parent is the object (called before an object is freed).
  void DeleteTrackersOfObject(ObjectNode* object);
  void RecordTrackerUndo(const char* text, Tracker* tracker, LONG newRecord);
  void RecordSelectedUndo(const char* text);
  void RecordAllUndo(const char* text);
  void SetTrackerEnabled(Channel* channel, LONG value);
  // The job's step function (1 start, 2 step, 3 end); always 1.
  static intptr_t TrackingJobStep(QkJob* job, int message);
  // Asks a running analysis to stop: the frame in progress is finished, then the run ends.
  void StopAnalysis();

  // --- Tracked parts, runs and results -----------------------------------------------------
  LONG SetTrackedParts(TrackerPartsFlags parts);
  // A run of the selected trackers from frame first toward last (TRACKER_OPEN_RUN: to the
  // end of the document) in steps of step (+1, -1), taking the undo step "Tracker Analyze"
  // when asked; nothing without a selected tracker.
  void StartAnalysisRun(double step, double first, double last, LONG recordUndo);
  double AnalyzeStep(QkBitmap* source, double t);
  void ApplyTrackerResults(double t);
  void ReapplyTrackerResults(Tracker* tracker);

  // --- Preferences and imports -----------------------------------------------------------
  LONG WritePrefs(QkFileInfo* file);
  void ReadPrefs(QkFileInfo* file);
  void ImportShift(QkFileSpec spec, Tracker* tracker);
  void ImportTrack(QkFileSpec spec, Tracker* tracker);
  void ImportSetup(QkFileSpec spec);

  // --- The palette, canvas editing and overlays ------------------------------------------
  void OpenPalette();
  void ClosePalette();
  void UpdatePalette();
  void SetParentSummary(ULONG availableParts, LONG count);
  // Nonzero when the tracker took the pointer or the key.
  LONG MouseDown(DocumentWindow* view, double x, double y, ULONG qualifier);
  LONG MouseDrag(DocumentWindow* view, double x, double y, ULONG qualifier);
  LONG MouseUp(DocumentWindow* view);
  LONG HandleCommand(LONG value, LONG code, ULONG qualifier);
  void DrawOverlays(DocumentWindow* view);

 private:
  void RemoveFromSet(TrackerSet* set, Tracker* tracker);
  void RenumberSet(TrackerSet* set);
  void FreeParentEntry(TrackerParentEntry* entry);
};

// The one manager, from start-up to quit; null before and after.
extern TrackerManager* TrackerManagerInstance;

// The empty lists of a tracker set.
void InitTrackerSet(TrackerSet* set);
// For a tracker's channel group (owner kind 100) its enabled flag; else 0.
LONG GetTrackerEnabled(Channel* channel);
// The angle (radians, atan2) and distance from the first point to the second; both 0 for
// points that coincide.
void PairAngleAndDistance(double x1, double y1, double x2, double y2, double* angle, double* distance);

// Puts the tracker's calls into the services of the layers below it; the program does it
// once at start-up.
void InstallTrackerServices();
