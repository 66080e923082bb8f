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
struct ChangeListener;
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

// What a press grabbed (TrackerDragCode): inside the reference box (2), its handles
// top-left, top, top-right, left, right, bottom-left, bottom, bottom-right (3-10), the same
// of the track box (11, 12-19), a point of the motion path (20).
enum : LONG {
  TRACKER_GRAB_REFERENCE = 2,
  TRACKER_GRAB_TRACK = 11,
  TRACKER_GRAB_PATH = 20,
};

// Magnifier modes.
enum : LONG { MAGNIFIER_NONE = 0, MAGNIFIER_NORMAL = 1, MAGNIFIER_CONTRAST = 2, MAGNIFIER_EDGE = 3 };

// The pointers the canvas editing shows.
enum : LONG {
  TRACKER_POINTER_DEFAULT = 1,
  TRACKER_POINTER_MOVE = 1000,
  TRACKER_POINTER_HORIZONTAL = 1010,
  TRACKER_POINTER_FALLING_DIAGONAL = 1020,  // top-left to bottom-right
  TRACKER_POINTER_RISING_DIAGONAL = 1030,   // top-right to bottom-left
  TRACKER_POINTER_VERTICAL = 1040,
  TRACKER_POINTER_HIDDEN = 1210,
};

// The Tracker palette and its gadgets.
enum : LONG {
  PALETTE_TRACKER_ID = 41,
  TRACKER_OFF = 1,
  TRACKER_POSITION_PART = 2,
  TRACKER_SCALE_PART = 3,
  TRACKER_ROTATION_PART = 4,
  TRACKER_SUMMARY = 5,
  TRACKER_STEP_BACK = 6,
  TRACKER_RUN_BACK = 7,
  TRACKER_RUN_FORWARD = 8,
  TRACKER_STEP_FORWARD = 9,
  TRACKER_PAUSE_BACK = 10,
  TRACKER_PAUSE_FORWARD = 11,
  TRACKER_TYPE = 12,
  TRACKER_SNAP = 13,
  TRACKER_TOLERANCE = 14,
  TRACKER_MODE = 15,
  TRACKER_MENU = 16,
  TRACKER_APPLY_AXES = 17,
  TRACKER_RESULT_VIEW = 20,
  TRACKER_ANALYZE_HEADING = 21,
  TRACKER_REFERENCE_HEADING = 22,
};

// Items of the palette's pop-up menu.
enum : LONG {
  TRACKER_ITEM_SHOW_PATHS = 1,
  TRACKER_ITEM_SHOW_BOXES = 2,
  TRACKER_ITEM_SHOW_RESULT = 3,
  TRACKER_ITEM_BOX_COLOR = 4,
  TRACKER_ITEM_HIDE_OBJECTS = 5,
  TRACKER_ITEM_SOURCE_CLIP = 6,
  TRACKER_ITEM_SOURCE_CLIP_AND_OBJECTS = 7,
  TRACKER_ITEM_SEPARATOR = 8,
  TRACKER_ITEM_RESET_SHIFT = 9,
  TRACKER_ITEM_RESET_TRACKER = 10,
  TRACKER_ITEM_EXPORT_SETUP = 12,
  TRACKER_ITEM_IMPORT_SETUP = 13,
  TRACKER_ITEM_EXPORT_SHIFT = 14,
  TRACKER_ITEM_IMPORT_SHIFT = 15,
  TRACKER_ITEM_EXPORT_TRACK = 16,
  TRACKER_ITEM_IMPORT_TRACK = 17,
  TRACKER_ITEM_MAGNIFICATION_2 = 18,  // 18..24: 2..8
  TRACKER_ITEM_MAGNIFIER_NONE = 25,   // 25..28: None, Normal, Contrast, Edge
  TRACKER_ITEM_SELECT_ALL = 29,
  TRACKER_ITEM_SELECT_NONE = 30,
};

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

  // --- The palette ------------------------------------------------------------------------
  void OpenPalette();
  void ClosePalette();
  void UpdatePalette();
  void UpdatePaletteMenu();
  void SetParentSummary(ULONG availableParts, LONG count);
  void HandlePaletteEvent(QkEvent* event);

  // --- Canvas editing and keys -------------------------------------------------------------
  // Nonzero when the tracker took the pointer or the key.
  LONG MouseDown(DocumentWindow* view, double x, double y, ULONG qualifier);
  LONG MouseDrag(DocumentWindow* view, double x, double y, ULONG qualifier);
  LONG MouseUp(DocumentWindow* view);
  LONG HandleCommand(LONG value, LONG code, ULONG qualifier);
  // Sets hitCode (with the path tracker and frame of a path point) and the pointer; the hit
  // code, 0 when nothing of the tracker is under the view point of (x, y).
  LONG HitTestTracker(Tracker* tracker, DocumentWindow* view, double x, double y);
  // The magnifier over a held reference box, on the second idle tick after the press.
  void MagnifyHeldReference();

  // --- Overlays and the magnifier ----------------------------------------------------------
  void DrawOverlays(DocumentWindow* view);
  void DrawReferenceBox(DocumentWindow* view, Tracker* tracker, LONG colour);
  void DrawTrackBox(DocumentWindow* view, Tracker* tracker, LONG colour);
  void DrawMatchMark(DocumentWindow* view, Tracker* tracker, LONG colour, double x, double y);
  void DrawMotionPath(DocumentWindow* view, Tracker* tracker);
  // Where the line from (x1, y1) toward (x2, y2), in view pixels, leaves the tracker's track
  // box; (x1, y1) when it does not.
  void ClipLinkToBox(DocumentWindow* view, double x1, double y1, double x2, double y2, Tracker* tracker, double* x,
                     double* y);
  void DrawPatternLine(DocumentWindow* view, LONG colour, double x1, double y1, double x2, double y2, ULONG pattern);
  void DrawHandle(DocumentWindow* view, LONG colour, double x, double y, LONG filled);
  void DrawPathMarker(DocumentWindow* view, double x, double y, LONG filled);
  void DrawNumber(DocumentWindow* view, LONG colour, double x, double y, LONG number);
  // The box {x, y, width, height} of the source frame enlarged into the view's display
  // bitmap, framed in red; 0 when nothing was drawn.
  LONG RenderMagnifier(DocumentWindow* view, QkBitmap* source, QkNativeBitmap* display, const QkRect& box);

  // Palette state.
  QkMenu* popupMenu = nullptr;
  ChangeListener* listener = nullptr;
  LONG idleCount = 0;
  char summary[64] = {};
  LONG toleranceUndoTaken = 0;  // the Tolerance slider's gesture has its undo step
  // Drag state besides the base's press point, drag code, hit code and pointer.
  Tracker* pathTracker = nullptr;
  double pathFrame = 0;
  LONG dragStarted = 0;

 private:
  void PaletteGadgetEvent(QkEvent* event);
  void PaletteMenuChoice(LONG item);
  void ShowMagnifierAt(DocumentWindow* view, double left, double top, double right, double bottom);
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

// The palette's event callback and its change listener (the manager is the user data).
intptr_t TrackerPaletteCallback(QkEvent* event);
void TrackerChangeListener(ULONG flags, void* manager);

// Canvas geometry of the tracker's boxes, in view pixels: a handle's 11 x 11 grab zone, a
// point inside the quadrilateral c[0..3] (x, y pairs), a box resized by a handle's drag with
// its anchor kept, and a drag held to a horizontal, vertical or 45-degree line.
bool HitTrackerHandle(double x, double y, double handleX, double handleY);
// The corners of a box centred on (cx, cy), w x h, mapped into the view: top-left,
// top-right, bottom-right, bottom-left as x, y pairs.
void MapTrackerBox(TrackerManager* manager, DocumentWindow* view, double cx, double cy, double w, double h,
                   double* corners);
bool PointInQuad(double x, double y, const double* corners);
void ResizeTrackerBox(double* left, double* top, double* right, double* bottom, double widthChange, double heightChange,
                      double anchorX, double anchorY, bool widthFollowsHeight, bool heightFollowsWidth,
                      ULONG qualifier);
void ConstrainDragDelta(double anchorX, double anchorY, double* dx, double* dy);

// The smallest box a resize leaves, in document pixels.
constexpr double TRACKER_MINIMUM_BOX = 8.0;

// Puts the tracker's calls into the services of the layers below it; the program does it
// once at start-up.
void InstallTrackerServices();
