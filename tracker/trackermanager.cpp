/*
 * Ties the trackers to the open document: it reads and keys what they drive, draws over the views,
 * records undo, keeps the tracker lists and runs the analysis as a library job. The rest of the
 * program reaches it through the service pointers set in InstallTrackerServices. Most operations
 * act on CurrentDocument and on currentSet, so SetCurrentSet has to follow a change of document.
 * During a run, TrackingJobStep analyses the frame at the document's time, then moves that time to
 * the frame asked for, which renders it before the next step. Trackers can share a parent entry,
 * which is freed with its last user.
 */
#include "trackermanager.h"

#include <cmath>
#include <cstring>

#include "core/changes.h"
#include "core/globals.h"
#include "document/channels.h"
#include "document/document.h"
#include "document/document_services.h"
#include "document/objects.h"
#include "document/rendercache.h"
#include "document/undo.h"
#include "engine/engine_services.h"
#include "objects/object_services.h"
#include "objects/shape.h"
#include "tools/commands_pending.h"
#include "tools/picktool.h"
#include "tools/tool_services.h"
#include "tools/tools.h"
#include "tracker.h"
#include "view/docwindow.h"
#include "view/overlay.h"
#include "view/view_services.h"

TrackerManager* TrackerManagerInstance = nullptr;

namespace {

// Gives null for the list's end sentinel, whose successor is null, so loops can stop on a null
// tracker.
Tracker* AsTracker(MinNode* n) { return (n && n->mln_Succ) ? reinterpret_cast<Tracker*>(n) : nullptr; }
TrackerParentEntry* AsEntry(MinNode* n) {
  return (n && n->mln_Succ) ? reinterpret_cast<TrackerParentEntry*>(n) : nullptr;
}

LONG Trunc(double t) { return (LONG)std::trunc(t); }

// Without a document the result is -1, so a range test against it fails for a time of 0 or more.
double LastFrameOf(const Document* d) { return d ? (double)d->timeRange.last : -1.0; }

// The document's time moved as the tracker moves it: both frame copies, and a full render
// through the change hub.
void MoveDocumentTime(Document* d, double t) {
  d->currentTime = t;
  d->currentFrame = Trunc(t);
  PostChange(CHANGE_CURRENT_TIME);
  DispatchChanges();
}

Shape* ShapeOfRecord(const TrackerParentRecord* r) {
  return (r && r->object && r->object->shape) ? ShapeOf(r->object) : nullptr;
}

// The tool in use as the current or the parked drawing tool.
Tool* ToolInUse(LONG number) {
  if (CurrentToolIndex == number) return CurrentTool;
  // The parked tool counts just while a temporary tool is current; its saved index alone does not
  // show that it is in use.
  if (SavedDrawingToolIndex == number && CurrentToolIndex >= TOOL_FIRST_TEMPORARY) return SavedDrawingTool;
  return nullptr;
}
constexpr intptr_t kEditPointMode = 1;  // the Edit Objects tool's mode, kept in its options word
bool EditingPoints() {
  Tool* t = ToolInUse(TOOL_EDIT_OBJECTS);
  return t && reinterpret_cast<intptr_t>(t->options) == kEditPointMode;
}

// A key that the tracker writes into what it drives: the value, keyed at the frame with
// linear interpolation.
void KeyParentChannel(Channel* c, LONG frame, double value) {
  if (!c || !c->value) return;
  *c->value = value;
  // The value is written above before the key is set, and the recompute waits until the key has
  // its linear kind.
  if (Keypoint* k = SetChannelKey(c, frame)) {
    k->kind = KEY_LINEAR;
    RecomputeChannel(c);
  }
}

void WidenObjectRange(ObjectNode* o, LONG frame) {
  // Goes up through the parents too, so that the enclosing ranges also hold the key. A range of 10
  // to 20 with a key at 25 becomes 10 to 25; a frame already inside changes nothing.
  for (; o; o = o->parent) {
    if (o->timeRange[1] > frame) o->timeRange[1] = frame;
    if (o->timeRange[2] < frame) o->timeRange[2] = frame;
  }
}

// Brings an object's evaluated values back to the document's time.
void SetObjectTime(ObjectNode* o, double t) {
  if (!o) return;
  if (o->shape) o->shape->SetTime(t);
  else if (o->operation) o->operation->SetTime(t);
}

}  // namespace

// --- Construction ---------------------------------------------------------------------------

TrackerManagerBase::TrackerManagerBase() {
  for (ULONG& c : boxColours) c = 0xffffff;
}

TrackerManager::TrackerManager() {
  paletteId = 41;
  flags |= TRACKER_HIDE_OBJECTS_ITEM | TRACKER_SOURCE_MENU;
  placeBy = 5;
}

TrackerManager::~TrackerManager() {
  ClosePalette();
  // The job's record points at this manager, so the job has to go before the memory does.
  if (job) RemoveJobQk(job);
  job = nullptr;
}

// Being noexcept, it may return null, and a new expression then yields null without running the
// constructor. Callers have to test the result.
void* TrackerManager::operator new(size_t size) noexcept { return AllocMemoryQk(size, 1); }
void TrackerManager::operator delete(void* memory) { FreeMemoryQk(memory); }

void InitTrackerSet(TrackerSet* set) {
  // A zeroed list is not a valid empty list, so NewList must follow. The zeros still carry meaning
  // elsewhere: a null mlh_TailPred marks a set that was never initialised, which FreeTrackerSet
  // and DeleteTrackersOfObject skip.
  memset(set, 0, sizeof *set);
  NewList(&set->trackers);
  NewList(&set->parents);
  NewList(&set->spare);
}

// --- Host operations: parents ---------------------------------------------------------------

TrackerParentRecord* TrackerManager::NextParent(TrackerParentRecord* previous, LONG* kind) {
  if (kind) *kind = 0;
  Document* d = CurrentDocument;
  if (!d) return nullptr;
  TrackerParentRecord found{};
  if (Tool* t = ToolInUse(TOOL_PICK)) {
    auto* pick = static_cast<PickTool*>(t);
    // The pick tool offers a single pair of channels, so a second call ends the walk.
    if (previous || !pick->xChannel || !pick->yChannel) return nullptr;
    found = {PARENT_EFFECT_POINT, pick->object ? pick->object : ChannelObject(pick->xChannel), 0, pick->xChannel,
             pick->yChannel};
  } else if (EditingPoints()) {
    ObjectNode* o = d->currentObject;
    Shape* s = o && o->shape ? ShapeOf(o) : nullptr;
    if (!s) return nullptr;
    // Resumes after the previous point: with points 2 and 5 selected, the calls give 2, then 5,
    // then null.
    LONG i = previous ? previous->pointIndex + 1 : 0;
    const LONG n = s->GetPointCount();
    while (i < n && !s->IsPointSelected(i)) ++i;
    if (i >= n) return nullptr;
    found = {PARENT_CONTROL_POINT, o, i, nullptr, nullptr};
  } else {
    // A null previous starts at the first selected object. Selected objects without a shape are
    // passed over.
    ObjectNode* o = NextSelectedObject(previous ? previous->object : nullptr);
    while (o && !o->shape) o = NextSelectedObject(o);
    if (!o) return nullptr;
    found = {PARENT_OBJECT, o, 0, nullptr, nullptr};
  }
  auto* r = static_cast<TrackerParentRecord*>(AllocMemoryQk(sizeof(TrackerParentRecord), 1));
  if (!r) return nullptr;
  *r = found;
  if (kind) *kind = r->kind;
  return r;
}

void TrackerManager::FreeParent(TrackerParentRecord* record, void*) { FreeMemoryQk(record); }

// Fills the outputs that were asked for and that the kind has. The two point kinds leave scale and
// rotation as they were, and a missing shape leaves everything, so callers should preset their
// variables.
void TrackerManager::GetParentValues(TrackerParentRecord* r, LONG kind, double t, double* x, double* y,
                                     double* scaleX, double* scaleY, double* rotation) {
  if (!r) return;
  if (kind == PARENT_OBJECT) {
    Shape* s = ShapeOfRecord(r);
    if (!s) return;
    if (x) *x = EvaluateChannel(&s->xPosition, t);
    if (y) *y = EvaluateChannel(&s->yPosition, t);
    if (scaleX) *scaleX = EvaluateChannel(&s->xScale, t);
    if (scaleY) *scaleY = EvaluateChannel(&s->yScale, t);
    if (rotation) *rotation = EvaluateChannel(&s->rotationChannel, t);
  } else if (kind == PARENT_CONTROL_POINT) {
    Shape* s = ShapeOfRecord(r);
    if (!s) return;
    double px = 0, py = 0;
    // A point is read from the shape as it stands at a time, so the shape is moved to t and then
    // back to the document's time.
    s->SetTime(t);
    s->GetPoint(r->pointIndex, &px, &py);
    if (CurrentDocument) s->SetTime(CurrentDocument->currentTime);
    if (x) *x = px;
    if (y) *y = py;
  } else if (kind == PARENT_EFFECT_POINT) {
    if (x && r->xChannel) *x = EvaluateChannel(r->xChannel, t);
    if (y && r->yChannel) *y = EvaluateChannel(r->yChannel, t);
  }
}

namespace {

// What every key into a parent ends with: the object marked, the object-data change the
// keys posted taken back (the run redraws as it goes), and during a run the RAM player's
// frame and the render cache of the object let go.
void AfterParentKeys(ObjectNode* o, double t, bool running) {
  Document* d = CurrentDocument;
  // A hidden object, such as a parent put out of sight by SetParentHidden, has nothing on screen
  // to renew.
  if (o && (o->flags & OBJECT_VISIBLE)) {
    MarkObjectChanged(o);
    if (running && d) {
      DocumentServices.RamPlayerMarkFramesStale(d, std::trunc(t), std::trunc(t));
      FreeObjectCache(o);
    }
  }
  PendingChanges &= ~CHANGE_OBJECT_DATA;
}

}  // namespace

// A null value pointer leaves that channel unkeyed. The key goes to the whole frame, so a time of
// 12.7 keys frame 12.
void TrackerManager::SetParentKeys(TrackerParentRecord* r, LONG kind, double t, const double* x, const double* y,
                                   const double* scaleX, const double* scaleY, const double* rotation) {
  Document* d = CurrentDocument;
  if (!r || !d) return;
  const LONG f = Trunc(t);
  const bool running = (flags & TRACKER_ANALYSIS_RUNNING) != 0;
  if (kind == PARENT_OBJECT) {
    Shape* s = ShapeOfRecord(r);
    if (!s) return;
    // Every value first: keying one of a pair of channels keys its sibling as it stands.
    std::pair<Channel*, const double*> given[] = {
        {&s->xPosition, x}, {&s->yPosition, y}, {&s->xScale, scaleX}, {&s->yScale, scaleY}, {&s->rotationChannel, rotation}};
    for (auto& g : given)
      if (g.second) *g.first->value = *g.second;
    for (auto& g : given)
      if (g.second) KeyParentChannel(g.first, f, *g.second);
    WidenObjectRange(r->object, f);
    // The new values were written straight into the shape, and t may not be the document's time,
    // so the shape is evaluated again.
    s->SetTime(d->currentTime);
  } else if (kind == PARENT_CONTROL_POINT) {
    Shape* s = ShapeOfRecord(r);
    if (!s) return;
    s->SetTime(t);
    double px = 0, py = 0;
    // Reads the point first, so that a coordinate not given keeps its present value when both are
    // set.
    s->GetPoint(r->pointIndex, &px, &py);
    if (x) px = *x;
    if (y) py = *y;
    s->SetPoint(r->pointIndex, px, py);
    s->SetTime(d->currentTime);
  } else if (kind == PARENT_EFFECT_POINT) {
    // Both values go in before either channel is keyed, for the same reason as with the object's
    // channels.
    if (x && r->xChannel && r->xChannel->value) *r->xChannel->value = *x;
    if (y && r->yChannel && r->yChannel->value) *r->yChannel->value = *y;
    if (x) KeyParentChannel(r->xChannel, f, *x);
    if (y) KeyParentChannel(r->yChannel, f, *y);
    WidenObjectRange(r->object, f);
    SetObjectTime(r->object, d->currentTime);
  } else {
    return;
  }
  AfterParentKeys(r->object, t, running);
}

// The parts choose which keys of an object go. For an effect point just the position part matters,
// and a control point loses its keys at the frame whatever the parts are.
void TrackerManager::DeleteParentKeys(TrackerParentRecord* r, LONG kind, double t, TrackerPartsFlags parts) {
  Document* d = CurrentDocument;
  if (!r || !d) return;
  const LONG f = Trunc(t);
  if (kind == PARENT_OBJECT) {
    Shape* s = ShapeOfRecord(r);
    if (!s) return;
    if (parts & TRACK_POSITION) DeleteChannelKey(&s->xPosition, f), DeleteChannelKey(&s->yPosition, f);
    if (parts & TRACK_SCALE) DeleteChannelKey(&s->xScale, f), DeleteChannelKey(&s->yScale, f);
    if (parts & TRACK_ROTATION) DeleteChannelKey(&s->rotationChannel, f);
    s->SetTime(d->currentTime);
  } else if (kind == PARENT_CONTROL_POINT) {
    Shape* s = ShapeOfRecord(r);
    if (!s) return;
    s->DeletePointKeys(r->pointIndex, f, 0);
    s->SetTime(d->currentTime);
  } else if (kind == PARENT_EFFECT_POINT) {
    if (!(parts & TRACK_POSITION)) return;
    DeleteChannelKey(r->xChannel, f);
    DeleteChannelKey(r->yChannel, f);
    SetObjectTime(r->object, d->currentTime);
  } else {
    return;
  }
  WidenObjectRange(r->object, f);
  AfterParentKeys(r->object, t, (flags & TRACKER_ANALYSIS_RUNNING) != 0);
}

// Acts on whole objects; the point kinds have no visibility of their own and are left alone.
void TrackerManager::SetParentHidden(TrackerParentRecord* r, LONG kind, LONG hide) {
  if (!r || kind != PARENT_OBJECT || !r->object) return;
  if (hide) r->object->flags &= ~OBJECT_VISIBLE;
  else r->object->flags |= OBJECT_VISIBLE;
  MarkObjectChanged(r->object);
}

LONG TrackerManager::IsParentHidden(TrackerParentRecord* r, LONG kind) {
  if (!r || kind != PARENT_OBJECT || !r->object) return 0;
  return (r->object->flags & OBJECT_VISIBLE) ? 0 : 1;
}

// The buffer must hold at least 14 bytes, the length of "Control Point" with its terminator. An
// unknown kind writes an empty string.
void TrackerManager::GetParentKindName(LONG kind, char* text) {
  if (!text) return;
  const char* name = kind == PARENT_OBJECT          ? "Object"
                     : kind == PARENT_CONTROL_POINT ? "Control Point"
                     : kind == PARENT_EFFECT_POINT  ? "Effect Point"
                                                    : "";
  strcpy(text, name);
}

void TrackerManager::RefreshParentList() {
  ULONG available = 0;
  LONG count = 0;
  LONG kind = 0;
  for (TrackerParentRecord* r = NextParent(nullptr, &kind); r;) {
    // The first parent decides which parts are on offer: three selected objects give a count of 3
    // with position, scale and rotation, while points offer position alone.
    if (count == 0) available = kind == PARENT_OBJECT ? (TRACK_POSITION | TRACK_SCALE | TRACK_ROTATION) : TRACK_POSITION;
    ++count;
    // Must come before the free, as NextParent reads its position from the previous record.
    TrackerParentRecord* next = NextParent(r, nullptr);
    FreeParent(r, nullptr);
    r = next;
  }
  SetParentSummary(count ? available : 0, count);
}

// --- Host operations: time, views, redraw ---------------------------------------------------

void TrackerManager::SetDocumentTime(double t) {
  Document* d = CurrentDocument;
  // Moves smaller than a hundredth of a frame are dropped, which spares a full render. Times
  // outside the document are ignored, not clamped.
  if (!d || std::fabs(t - d->currentTime) < 0.01 || t < 0 || t > LastFrameOf(d)) return;
  MoveDocumentTime(d, t);
}

void TrackerManager::StartTracking(double t) {
  Document* d = CurrentDocument;
  if (!d || t < 0 || t > LastFrameOf(d)) {
    // A start outside the document begins no run; the tracker's time goes back to the document's.
    if (d) SetTime(d->currentTime);
    return;
  }
  if (!job) {
    job = AddJobQk(TrackingJobStep, nullptr);
    if (!job) return;
    // TrackingJobStep finds its manager through this field, so it is set before the job can start.
    job->record = this;
  }
  // Moving the time renders the starting frame, which the first step then analyses.
  if (std::fabs(t - d->currentTime) >= 0.01) MoveDocumentTime(d, t);
  StartJobQk(job, nullptr);
}

// On 1 the caller must finish with EndViewOverlay. On 0 nothing is left open, since a failed
// overlay also ends the window drawing begun before it.
LONG TrackerManager::BeginViewOverlay(DocumentWindow* view) {
  if (!view || !BeginWindowDraw(view)) return 0;
  if (!OverlayBegin(view, OVERLAY_TRACKER, 0, boxColours)) {
    EndWindowDraw(view);
    return 0;
  }
  return 1;
}

void TrackerManager::EndViewOverlay(DocumentWindow* view) {
  OverlayEnd();
  if (view) EndWindowDraw(view);
}

void TrackerManager::EraseViewOverlay(DocumentWindow* view) {
  if (view) OverlayErase(view, OVERLAY_TRACKER, 0);
}

void TrackerManager::MapPoint(DocumentWindow* view, double* x, double* y) { ViewTransformPoint(view, x, y); }

void TrackerManager::MapSegment(DocumentWindow* view, double* x1, double* y1, double* x2, double* y2) {
  ViewTransformPoint(view, x1, y1);
  ViewTransformPoint(view, x2, y2);
}

void TrackerManager::PlotPoint(DocumentWindow*, LONG colour, double x, double y) {
  // The coordinates lose their fractions, and the mask keeps the colour index within 0 to 15, so
  // 17 selects 1.
  OverlayPlotIndexed((LONG)x, (LONG)y, colour & 15);
}

void TrackerManager::DrawLine(DocumentWindow*, LONG colour, double x1, double y1, double x2, double y2) {
  OverlayLineIndexed((LONG)x1, (LONG)y1, (LONG)x2, (LONG)y2, colour & 15);
}

void TrackerManager::PlotTintedPoint(DocumentWindow*, double x, double y) { OverlayPlotTinted((LONG)x, (LONG)y, 255); }

void TrackerManager::DrawTintedLine(DocumentWindow*, double x1, double y1, double x2, double y2) {
  OverlayLineTinted((LONG)x1, (LONG)y1, (LONG)x2, (LONG)y2, 255);
}

void TrackerManager::UpdateDisplay(ULONG changes) {
  Document* d = CurrentDocument;
  const bool running = (flags & TRACKER_ANALYSIS_RUNNING) != 0;
  // True while a frame job runs without the option to update the interface, when palette updates
  // are held back.
  const bool quiet = FrameJobRunning && !(OptionFlags & OPT_PLAY_UPDATE_UI);
  // 1.
  if ((changes & (CHANGE_CURRENT_TIME | CHANGE_TIME_FROM_3D_LINK)) && d) {
    for (Tracker* t = NextTracker(nullptr); t; t = NextTracker(t))
      ForEachValueChannel(&t->group, [d](Channel* c) { UpdateChannelValue(c, d->currentTime); });
    // During a run TrackingJobStep sets the tracker's time itself, so it is left alone here.
    if (!quiet && !running) SetTime(d->currentTime);
  }
  // 2.
  if (changes & CHANGE_CURRENT_DOCUMENT) SetCurrentSet(d ? &d->trackers : nullptr, d ? d->currentTime : 0.0);
  // 3.
  if ((changes & CHANGE_CURRENT_TIME) && d && !running && !FrameJobRunning) RedrawOverlays();
  // 4.
  if (changes & (CHANGE_OBJECT_SELECTION | CHANGE_TOOL | CHANGE_OBJECT_DATA)) RefreshParentList();
}

// A missing view or a zoom of 0 gives 0x10000, so callers do not receive zero.
LONG TrackerManager::GetViewZoom(DocumentWindow* view) { return view && view->zoom ? view->zoom : 0x10000; }

void TrackerManager::GetViewInfo(DocumentWindow* view, TrackerViewInfo* info) {
  if (!info) return;
  // Clamps the components to 0 to 1, rounds them to bytes and packs them with the first on top: 1,
  // 0.5, 0 becomes 0xFF8000.
  auto pack = [](const double* rgb) {
    auto byte = [](double v) { return (ULONG)(v <= 0 ? 0 : v >= 1 ? 255 : (LONG)(v * 255 + 0.5)); };
    return (byte(rgb[0]) << 16) | (byte(rgb[1]) << 8) | byte(rgb[2]);
  };
  info->viewMode = view ? view->viewMode : 0;
  Document* d = view ? view->document : CurrentDocument;
  info->backgroundColour = d ? pack(d->backgroundColor) : 0;
  info->checkerColour = pack(TransparencyColor1);
  info->patternSize = PatternSize;
}

void TrackerManager::SetViewCursor(DocumentWindow*, LONG cursor) { SetDocumentWindowCursor(cursor); }

DocumentWindow* TrackerManager::GetCurrentView() { return CurrentDocumentWindow; }

QkNativeBitmap* TrackerManager::GetViewBitmap(DocumentWindow* view) { return view ? view->displayBitmap : nullptr; }

// Chooses the picture to analyse: the frame without the objects when they are to be ignored and
// such a background exists, else the complete frame. The bitmap stays with the document's frame
// buffer, so the job fetches it again at each step.
QkBitmap* TrackerManager::GetSourceClip() {
  Document* d = CurrentDocument;
  FrameBuffer* b = d ? d->currentFrameBuffer : nullptr;
  if (!b) return nullptr;
  if ((flags & TRACKER_IGNORE_OBJECTS) && b->background) return b->background;
  return b->frame;
}

void TrackerManager::RenderView(DocumentWindow* view) {
  const QkRect all = {0, 0, 0x7fffffff, 0x7fffffff};
  if (view) RenderWindowRect(view, &all);
}

void TrackerManager::PresentView(DocumentWindow* view) {
  const QkRect all = {0, 0, 0x7fffffff, 0x7fffffff};
  if (view) PresentWindowRect(view, &all);
}

ChannelGroup* TrackerManager::GetChannelRoot() {
  Document* d = CurrentDocument;
  if (!d) return nullptr;
  Channel* second = &d->footageChannels;
  // The footage group serves as root just when it is really linked into the document's tree;
  // otherwise the document's own root is used.
  if (second->parent && second->node.mln_Succ && IsChannelInTree(&d->channels.children, second)) return second;
  return &d->channels;
}

void TrackerManager::RequestRedraw(LONG full) {
  PostChange(full ? CHANGE_APPEARANCE : CHANGE_OUTLINES_ONLY);
  DispatchChanges();
}

void TrackerManager::PostDataChange() {
  PostChange(CHANGE_OBJECT_DATA);
  DispatchChanges();
}

void TrackerManager::RedrawOverlays() {
  DocumentWindow* w = CurrentDocumentWindow;
  if (!w) return;
  DrawOverlays(w);
  ViewFlushDirtyRect(w);
}

TrackerDocumentInfo* TrackerManager::GetDocumentInfo(TrackerDocumentInfo* info) {
  Document* d = CurrentDocument;
  if (!d || !info) return nullptr;
  const QkClip* clip = d->clip;
  info->settings[0] = d->width;
  info->settings[1] = d->height;
  info->settings[2] = clip && clip->pixelAspect > 0 ? clip->pixelAspect : 1.0;
  // The last frame counts from 0, so a last frame of 99 gives a length of 100.
  info->settings[3] = d->timeRange.last + 1.0;
  info->rate = clip ? clip->rate : 0.0;
  info->fieldOrder = clip ? clip->fieldOrder : 0;
  return info;
}

// --- Host operations: undo ------------------------------------------------------------------

namespace {
// The undo step the tracker began last: channels are added only to it, never to a step of
// someone else's that happens to be the newest.
const void* gTrackerUndoStep = nullptr;
// The result is used as an identity to compare, not followed, so an old step's address may be kept
// after that step is gone.
const void* NewestUndoStep() {
  Document* d = CurrentDocument;
  Node* n = d ? d->undoList.lh_Head : nullptr;
  return (n && n->ln_Succ) ? n : nullptr;
}
}  // namespace

void TrackerManager::RecordChannelUndo(const char* text, Channel* channel, LONG newRecord) {
  if (!channel || !CurrentDocument) return;
  if (newRecord) {
    // If the step could not be started the marker becomes null, and the channels that were to join
    // it are then dropped.
    gTrackerUndoStep = ::RecordChannelUndo(text, channel, 1) ? NewestUndoStep() : nullptr;
    return;
  }
  if (!gTrackerUndoStep || NewestUndoStep() != gTrackerUndoStep) return;
  ::RecordChannelUndo(text, channel, 0);
}

void TrackerManager::RecordParentUndo(const char* text, TrackerParentRecord* r, LONG kind, TrackerPartsFlags parts,
                                      LONG newRecord) {
  if (!r) return;
  // Eight places are enough: an object gives at most 5 channels, a control point 6 and an effect
  // point 2.
  Channel* list[8] = {};
  int n = 0;
  if (kind == PARENT_OBJECT) {
    Shape* s = ShapeOfRecord(r);
    if (!s) return;
    if (parts & TRACK_POSITION) list[n++] = &s->xPosition, list[n++] = &s->yPosition;
    if (parts & TRACK_SCALE) list[n++] = &s->xScale, list[n++] = &s->yScale;
    if (parts & TRACK_ROTATION) list[n++] = &s->rotationChannel;
  } else if (kind == PARENT_CONTROL_POINT) {
    Shape* s = ShapeOfRecord(r);
    if (!s) return;
    Channel* point[6];
    s->GetPointChannels(r->pointIndex, point);
    for (Channel* c : point)
      if (c) list[n++] = c;
  } else if (kind == PARENT_EFFECT_POINT) {
    if (r->xChannel) list[n++] = r->xChannel;
    if (r->yChannel) list[n++] = r->yChannel;
  }
  // Just the first channel may open a new step; the others join it, so a single undo brings the
  // whole parent back.
  for (int i = 0; i < n; ++i) RecordChannelUndo(text, list[i], i == 0 ? newRecord : 0);
}

void TrackerManager::RecordTrackerUndo(const char* text, Tracker* t, LONG newRecord) {
  if (!t) return;
  // The first channel recorded starts the step when asked; every other joins it.
  for (int i = 0; Channel* c = t->ChannelAt(i); ++i) RecordChannelUndo(text, c, i == 0 ? newRecord : 0);
}

namespace {

// Records a walk over trackers as one undo step: the first recording opens it and the rest join. A
// tracker's parent goes in before the tracker's own channels, and is left out when the set drives
// no parts. The walk itself is passed in, so the selected trackers and the whole set share this
// code.
template <class Next>
void RecordTrackers(TrackerManager* m, const char* text, Next next) {
  m->BeginUndoGroup();
  LONG newRecord = 1;
  const ULONG parts = m->currentSet ? m->currentSet->parts : 0;
  for (Tracker* t = next(nullptr); t; t = next(t)) {
    TrackerParentRecord* r = t->parentEntry ? t->parentEntry->record : nullptr;
    if (r && parts) {
      m->RecordParentUndo(text, r, r->kind, parts, newRecord);
      newRecord = 0;
    }
    m->RecordTrackerUndo(text, t, newRecord);
    newRecord = 0;
  }
}

}  // namespace

void TrackerManager::RecordSelectedUndo(const char* text) {
  RecordTrackers(this, text, [this](Tracker* t) { return NextSelectedTracker(t); });
}

void TrackerManager::RecordAllUndo(const char* text) {
  RecordTrackers(this, text, [this](Tracker* t) { return NextTracker(t); });
}

// --- Sets -----------------------------------------------------------------------------------

Tracker* TrackerManager::NextTracker(Tracker* cursor) {
  if (!currentSet) return nullptr;
  return cursor ? AsTracker(cursor->node.mln_Succ) : AsTracker(currentSet->trackers.mlh_Head);
}

Tracker* TrackerManager::NextSelectedTracker(Tracker* cursor) {
  for (Tracker* t = NextTracker(cursor); t; t = NextTracker(t))
    if (t->selected) return t;
  return nullptr;
}

// The index carries the position: start it at 0 and call until the result is 0. A call finds the
// tracker at that index, fills the outputs wanted and raises the index by one. A tracker without a
// parent gives a null record and kind 0.
LONG TrackerManager::NextTrackerParent(Tracker** cursor, TrackerParentRecord** record, LONG* kind, LONG* index) {
  if (!index) return 0;
  for (Tracker* t = NextTracker(nullptr); t; t = NextTracker(t)) {
    if (t->listIndex != *index) continue;
    TrackerParentRecord* r = t->parentEntry ? t->parentEntry->record : nullptr;
    if (cursor) *cursor = t;
    if (record) *record = r;
    if (kind) *kind = r ? r->kind : 0;
    ++*index;
    return 1;
  }
  return 0;
}

void TrackerManager::FreeParentEntry(TrackerParentEntry* e) {
  Remove(&e->node);
  FreeParent(e->record, e->cursor);
  FreeMemoryQk(e);
}

void TrackerManager::RenumberSet(TrackerSet* set) {
  LONG n = 1;
  for (Tracker* t = AsTracker(set->trackers.mlh_Head); t; t = AsTracker(t->node.mln_Succ)) t->SetNumber(n++);
}

// Unlinks and deletes one tracker, first clearing the pointers to it from the set, its partner and
// the run. The numbers of the remaining trackers are not touched, so a caller that keeps them must
// call RenumberSet afterwards.
void TrackerManager::RemoveFromSet(TrackerSet* set, Tracker* t) {
  if (set->currentTracker == t) set->currentTracker = nullptr;
  if (t->partner) t->partner->partner = nullptr;
  if (analysedTracker == t) {
    // A run goes on with the next selected tracker.
    analysedTracker = nullptr;
    // Searches just the trackers after this one, and does so before the unlinking, while its
    // successor can still be read.
    for (Tracker* n = AsTracker(t->node.mln_Succ); n; n = AsTracker(n->node.mln_Succ))
      if (n->selected) {
        analysedTracker = n;
        break;
      }
    phase = 1;
  }
  Remove(&t->node);
  // Read before the delete, because the entry may be shared: it is freed below if no remaining
  // tracker points to it.
  TrackerParentEntry* entry = t->parentEntry;
  delete t;
  if (entry) {
    bool used = false;
    for (Tracker* o = AsTracker(set->trackers.mlh_Head); o && !used; o = AsTracker(o->node.mln_Succ))
      used = o->parentEntry == entry;
    if (!used) FreeParentEntry(entry);
  }
  if (IsListEmpty(&set->trackers)) {
    set->parts = 0;
    set->currentTracker = nullptr;
    if (set == currentSet) analysedTracker = nullptr;
  }
}

void TrackerManager::FreeTrackerSet(TrackerSet* set) {
  // A set without a tail pointer was never initialised and has no lists to walk.
  if (!set || !set->trackers.mlh_TailPred) return;
  // Trackers go before the parent entries they point at. The check for shared entries in
  // RemoveFromSet is not needed, as the whole set is emptied.
  while (Tracker* t = AsTracker(set->trackers.mlh_Head)) {
    if (analysedTracker == t) analysedTracker = nullptr;
    Remove(&t->node);
    delete t;
  }
  while (TrackerParentEntry* e = AsEntry(set->parents.mlh_Head)) FreeParentEntry(e);
  NewList(&set->spare);
  set->parentCount = 0;
  set->currentTracker = nullptr;
  set->parts = 0;
  set->window = nullptr;
  // Dropped before the change is dispatched, so that nothing called from there works on the
  // emptied set through the manager.
  if (set == currentSet) currentSet = nullptr;
  PostDataChange();
}

void TrackerManager::SetCurrentSet(TrackerSet* set, double t) {
  // The time is taken over just when the set changes; for the same set SetTime is the way to move
  // it. A null set means that no document is current.
  if (set != currentSet) {
    currentSet = set;
    time = t;
  }
  RefreshParentList();
}

void TrackerManager::SetTime(double t) {
  // An exact comparison is enough to skip a palette update when the same time is reported again.
  if (t == time) return;
  time = t;
  if (currentSet && currentSet->currentTracker) UpdatePalette();
}

void TrackerManager::RemoveTracker(LONG number) {
  TrackerSet* set = currentSet;
  if (!set) return;
  // Numbers given by the caller start at 1 and list indexes at 0, so number 3 is the tracker with
  // index 2. A number that matches nothing removes nothing.
  for (Tracker* t = NextTracker(nullptr); t; t = NextTracker(t))
    if (t->listIndex == number - 1) {
      RemoveFromSet(set, t);
      // The others take the numbers of their new places, so that the next removal by number
      // finds its tracker.
      RenumberSet(set);
      break;
    }
  PostDataChange();
  RefreshParentList();
  RedrawOverlays();
}

void TrackerManager::ClearTrackers() {
  TrackerSet* set = currentSet;
  if (set) {
    // Objects hidden through the tracker get their earlier visibility back first, while the
    // entries still hold the records and the remembered state.
    if (flags & TRACKER_PARENTS_HIDDEN) {
      for (TrackerParentEntry* e = AsEntry(set->parents.mlh_Head); e; e = AsEntry(e->node.mln_Succ))
        if (e->record) SetParentHidden(e->record, e->record->kind, e->hiddenBefore);
      RequestRedraw(1);
      flags &= ~TRACKER_PARENTS_HIDDEN;
    }
    while (Tracker* t = AsTracker(set->trackers.mlh_Head)) RemoveFromSet(set, t);
    while (TrackerParentEntry* e = AsEntry(set->parents.mlh_Head)) FreeParentEntry(e);
    set->parts = 0;
    set->currentTracker = nullptr;
  }
  PostDataChange();
  RefreshParentList();
  RedrawOverlays();
}

void TrackerManager::DeleteTrackersOfObject(ObjectNode* object) {
  if (!object) return;
  // Whichever document the object was in: a set's trackers never outlive what they drive.
  for (Node* n = OpenDocumentList.lh_Head; n && n->ln_Succ; n = n->ln_Succ) {
    TrackerSet* set = &reinterpret_cast<Document*>(n)->trackers;
    if (!set->trackers.mlh_TailPred) continue;
    bool removed = false;
    // Searches again from the head after a removal, since the tracker found has been deleted and
    // cannot lead to the next. Several trackers may drive the same object.
    for (;;) {
      Tracker* hit = nullptr;
      for (Tracker* t = AsTracker(set->trackers.mlh_Head); t && !hit; t = AsTracker(t->node.mln_Succ)) {
        const TrackerParentRecord* r = t->parentEntry ? t->parentEntry->record : nullptr;
        if (r && r->object == object) hit = t;
      }
      if (!hit) break;
      RemoveFromSet(set, hit);
      removed = true;
    }
    if (!removed) continue;
    RenumberSet(set);
    // The object is half freed: the change is posted for whoever frees it to dispatch.
    PostChange(CHANGE_OBJECT_DATA);
  }
}

LONG GetTrackerEnabled(Channel* channel) {
  // The owner may be treated as a tracker just when the kind says so; other channels count as not
  // enabled.
  if (!channel || channel->ownerKind != OWNER_TRACKER || !channel->owner) return 0;
  return static_cast<Tracker*>(channel->owner)->enabled;
}

void TrackerManager::SetTrackerEnabled(Channel* channel, LONG value) {
  if (channel && channel->ownerKind == OWNER_TRACKER && channel->owner) {
    auto* t = static_cast<Tracker*>(channel->owner);
    t->enabled = value;
    // A disabled tracker is also deselected, which takes it out of NextSelectedTracker. Enabling
    // it again does not select it.
    if (!value) t->selected = 0;
  }
  RedrawOverlays();
}

// --- The tracking job -----------------------------------------------------------------------

intptr_t TrackerManager::TrackingJobStep(QkJob* job, int message) {
  auto* m = static_cast<TrackerManager*>(job->record);
  Document* d = CurrentDocument;
  switch (message) {
    case QK_JOB_START:
      FrameJobRunning = 1;
      ObjectCacheSuspended = 1;
      if (d) d->flags |= DOC_TRACKING;
      BusyQk();
      break;
    case QK_JOB_STEP: {
      // Without a document or a manager there is nothing to analyse, so the job removes itself.
      if (!d || !m) {
        RemoveJobQk(job);
        break;
      }
      const double next = m->AnalyzeStep(m->GetSourceClip(), d->currentTime);
      // AnalyzeStep answers with the next frame it wants. A negative one, or one past the end such
      // as 100 when the last frame is 99, finishes the run.
      if (next >= 0 && next <= LastFrameOf(d)) {
        // Sets the tracker to the frame just analysed, before the document moves on to the next.
        m->SetTime(d->currentTime);
        // The frame asked for is rendered before the next step.
        if (std::fabs(next - d->currentTime) >= 0.01) MoveDocumentTime(d, next);
      } else {
        RemoveJobQk(job);
      }
      break;
    }
    case QK_JOB_END:
      FrameJobRunning = 0;
      ObjectCacheSuspended = 0;
      if (d) d->flags &= ~DOC_TRACKING;
      if (m) {
        // Forgotten first, so that a later StartTracking adds a new job instead of starting this
        // one again.
        m->job = nullptr;
        m->StopAnalysis();
      }
      // Posted after the running flags are cleared, so UpdateDisplay no longer holds back the
      // tracker's time and the overlays and brings both up to date.
      PostChange(CHANGE_CURRENT_TIME);
      DispatchChanges();
      NotBusyQk();
      break;
    default:
      break;
  }
  return 1;
}

void TrackerManager::StopAnalysis() {
  // A second stop does nothing, so the several services that lead here can call it freely. This
  // ends the run's state but does not remove the job.
  if (!(flags & TRACKER_ANALYSIS_RUNNING)) return;
  flags &= ~TRACKER_ANALYSIS_RUNNING;
  runLastFrame = -1.0;
  RequestRedraw(1);
  UpdatePalette();
}

// Gives the direction from the first point to the second in radians and their distance: from 0,0
// to 3,4 it is about 0.927 and 5. Points less than 0.01 apart on both axes give 0 for both, as so
// short a line has no useful direction.
void PairAngleAndDistance(double x1, double y1, double x2, double y2, double* angle, double* distance) {
  const double dx = x2 - x1, dy = y2 - y1;
  if (dx * dx < 0.0001 && dy * dy < 0.0001) {
    *angle = *distance = 0;
    return;
  }
  *angle = std::atan2(dy, dx);
  *distance = std::sqrt(dx * dx + dy * dy);
}

// --- Services -------------------------------------------------------------------------------

namespace {

// The handlers that were in place before the tracker's own, kept so that rows of other owners
// still reach them.
LONG (*gOtherTrackEnabled)(Channel*) = nullptr;
void (*gOtherSetTrackEnabled)(Channel*, LONG) = nullptr;

LONG TrackRowEnabled(Channel* channel) {
  if (channel && channel->ownerKind == OWNER_TRACKER) return GetTrackerEnabled(channel);
  // With no earlier handler, a row that is not a tracker's counts as enabled.
  return gOtherTrackEnabled ? gOtherTrackEnabled(channel) : 1;
}
void SetTrackRowEnabled(Channel* channel, LONG enabled) {
  if (channel && channel->ownerKind == OWNER_TRACKER) {
    if (TrackerManagerInstance) TrackerManagerInstance->SetTrackerEnabled(channel, enabled);
    return;
  }
  if (gOtherSetTrackEnabled) gOtherSetTrackEnabled(channel, enabled);
}

void StopRun() {
  if (TrackerManagerInstance) TrackerManagerInstance->StopAnalysis();
}

}  // namespace

// The handlers look up TrackerManagerInstance when they are called, not here, so the services can
// be installed before the manager exists.
void InstallTrackerServices() {
  // A document gets its tracker lists only while there is a manager to own trackers.
  DocumentServices.InitTrackerSet = [](TrackerSet* set) {
    if (TrackerManagerInstance) InitTrackerSet(set);
  };
  DocumentServices.DeleteTrackersOfObject = [](ObjectNode* object) {
    if (TrackerManagerInstance) TrackerManagerInstance->DeleteTrackersOfObject(object);
  };
  DocumentServices.FreeTrackerSet = [](TrackerSet* set) {
    if (TrackerManagerInstance) TrackerManagerInstance->FreeTrackerSet(set);
  };
  // A tracker's timeline row switches the tracker; every other row stays with its owner.
  if (DocumentServices.GetTimelineTrackEnabled != TrackRowEnabled) {
    // Saved just when the tracker's handler is not yet in place. A second installation would
    // otherwise store TrackRowEnabled as its own fallback, and it would call itself without end.
    gOtherTrackEnabled = DocumentServices.GetTimelineTrackEnabled;
    gOtherSetTrackEnabled = DocumentServices.SetTimelineTrackEnabled;
  }
  DocumentServices.GetTimelineTrackEnabled = TrackRowEnabled;
  DocumentServices.SetTimelineTrackEnabled = SetTrackRowEnabled;

  // The Edit Objects tool's selection changed: the parents a tracker can drive follow it.
  ToolServices.TrackerRefreshParentList = [] {
    if (TrackerManagerInstance) TrackerManagerInstance->RefreshParentList();
  };
  EngineServices.TrackerDrawOverlays = [] {
    // This service is given no window, so it draws on the current one; the view's service below
    // draws on the window it is handed.
    if (TrackerManagerInstance && CurrentDocumentWindow) TrackerManagerInstance->DrawOverlays(CurrentDocumentWindow);
  };
  EngineServices.TrackerSetTime = [](double t) {
    if (TrackerManagerInstance) TrackerManagerInstance->SetTime(t);
  };
  ObjectServices.TrackerStopAnalysis = StopRun;
  ViewServices.TrackerStopAnalysis = StopRun;
  ViewServices.TrackerSetCurrentSet = [](Document* d, double t) {
    if (TrackerManagerInstance) TrackerManagerInstance->SetCurrentSet(d ? &d->trackers : nullptr, t);
  };
  ViewServices.TrackerDrawOverlays = [](DocumentWindow* w) {
    if (TrackerManagerInstance && w) TrackerManagerInstance->DrawOverlays(w);
  };
  ViewServices.TrackerMouseDown = [](DocumentWindow* w, double x, double y, ULONG q) -> LONG {
    return TrackerManagerInstance ? TrackerManagerInstance->MouseDown(w, x, y, q) : 0;
  };
  ViewServices.TrackerMouseUp = [](DocumentWindow* w) -> LONG {
    return TrackerManagerInstance ? TrackerManagerInstance->MouseUp(w) : 0;
  };
  ViewServices.TrackerMouseDrag = [](DocumentWindow* w, double x, double y, ULONG q) -> LONG {
    return TrackerManagerInstance ? TrackerManagerInstance->MouseDrag(w, x, y, q) : 0;
  };
}
