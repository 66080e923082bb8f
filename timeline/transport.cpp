#include "timeline/transport.h"

#include <cmath>

#include "core/changes.h"
#include "core/globals.h"
#include "document/document.h"
#include "document/document_services.h"
#include "document/objects.h"
#include "document/paintenv.h"
#include "engine/engine_services.h"
#include "engine/masks.h"
#include "objects/operation.h"
#include "objects/shape.h"
#include "timeline/framecontrols.h"
#include "timeline/keyframedialogs.h"
#include "timeline/timeline_services.h"
#include "tools/commands_pending.h"
#include "tools/tools.h"
#include "view/docwindow.h"
#include "view/overlay.h"

LONG PlayState = PLAY_STOPPED;
QkJob* PlaybackJob = nullptr;
LONG PlayDirection = 1;
LONG PlayScrubMode = 0;
double PlayStartTime = 0.0;
double PlayFrameCount = 1.0;
QkTimer PlayTimer = {};

namespace {

// The document whose background clip the running job holds open, so that the job lets go of
// that clip whatever document is current when it ends.
Document* PlayClipDocument = nullptr;

bool RamActive() { return DocumentServices.IsRamPlayerActive() != 0; }

void Stop() {
  StopPlayback();
  PlayState = PLAY_STOPPED;
}

// A play code: the same direction again stops, otherwise it plays (or turns) that way.
void Play(LONG state, LONG scrub) {
  if (PlayState == state) {
    Stop();
    return;
  }
  PlayState = state;
  if (state == PLAY_FORWARD) StartPlayForward(scrub);
  else StartPlayBackward(scrub);
}

void SeekToKey(double keyTime) {
  Stop();
  const double t = std::trunc(keyTime);
  if (t >= 0) SeekDocumentTime(t, 0);
}

void StartPlaying(LONG direction, LONG scrub) {
  PlayDirection = direction;
  // A running job only turns: it keeps its timer, its count, its start and the mode it plays
  // and stops in (a scrub play asked for during normal play must still put the overlays back
  // when it stops).
  if (PlaybackJob) return;
  PlayScrubMode = scrub;
  QkJob* job = AddJobQk(PlaybackJobStep, nullptr);
  if (!job) return;
  PlaybackJob = job;
  if (CurrentDocumentWindow && !scrub) ViewSuspendOverlay(CurrentDocumentWindow, 1);
  else if (scrub && CurrentToolIndex == TOOL_EDIT_OBJECTS) SetEditObjectsDragKind(1);
  StartJobQk(job, nullptr);
  FrameJobRunning = ObjectCacheSuspended = 1;
}

// The job's start: the background clip held open with its reads begun for the whole run.
void HoldClipOpen() {
  Document* d = CurrentDocument;
  PlayClipDocument = nullptr;
  if (!d || (d->flags & DOC_CLIP_HELD_OPEN) || !d->clip) return;
  if (!d->clip->open && !OpenClipQk(d->clip, nullptr)) return;
  if (!BeginClipIOQk(d->clip, nullptr)) return;
  d->flags |= DOC_CLIP_HELD_OPEN;
  PlayClipDocument = d;
}

void ReleaseClip() {
  Document* d = PlayClipDocument;
  PlayClipDocument = nullptr;
  if (!d || !(d->flags & DOC_CLIP_HELD_OPEN) || !d->clip) return;
  EndClipIOQk(d->clip, nullptr);
  if (!(d->flags & DOC_EDITED_FRAMES)) CloseClipQk(d->clip);
  d->flags &= ~DOC_CLIP_HELD_OPEN;
}

}  // namespace

void RunTransportCommand(LONG code) {
  if (!CurrentDocument && !RamActive() && code != TRANSPORT_STOP) {
    PlayState = PLAY_STOPPED;
    return;
  }
  if (code == TRANSPORT_STOP && !PlaybackJob) {
    PlayState = PLAY_STOPPED;
    return;
  }
  switch (code) {
    case TRANSPORT_FIRST_FRAME:
      Stop();
      SeekDocumentTime(GetTransportFirstFrame(), 0);
      break;
    case TRANSPORT_PREVIOUS_FRAME:
      Stop();
      SeekDocumentTime(GetTransportTime() - 1.0, 0);
      break;
    case TRANSPORT_PLAY_BACKWARD: Play(PLAY_BACKWARD, 0); break;
    case TRANSPORT_SCRUB_PLAY_BACKWARD: Play(PLAY_BACKWARD, 1); break;
    case TRANSPORT_PLAY_FORWARD: Play(PLAY_FORWARD, 0); break;
    case TRANSPORT_SCRUB_PLAY_FORWARD: Play(PLAY_FORWARD, 1); break;
    case TRANSPORT_STOP: Stop(); break;
    case TRANSPORT_NEXT_FRAME:
      Stop();
      SeekDocumentTime(GetTransportTime() + 1.0, 0);
      break;
    case TRANSPORT_LAST_FRAME:
      Stop();
      SeekDocumentTime(GetTransportLastFrame(), 0);
      break;
    case TRANSPORT_PREVIOUS_KEY: SeekToKey(GetPrevKeyTime()); break;
    case TRANSPORT_NEXT_KEY: SeekToKey(GetNextKeyTime()); break;
    case TRANSPORT_GO_TO_TIME: {
      Stop();
      const LONG frame = RunGoToTimeDialog();
      if (frame >= 0) SeekDocumentTime(frame, 0);
      break;
    }
    default: break;  // Record and codes above 12: the buttons alone
  }
  ShowFrameControlsPlayButtons(PlayState);
}

void SeekDocumentTime(double t, LONG scrub) {
  if (RamActive()) {
    TimelineServices.RamPlayerSetTime(t);
    DispatchChanges();
    return;
  }
  Document* d = CurrentDocument;
  if (!d || std::isnan(t)) return;
  if (t < 0) {
    if (d->currentTime == 0) return;
    t = 0;
  }
  const double last = d->timeRange.last;
  if (t > last) {
    const double off = d->currentTime - last;
    if (off * off < 0.0001) return;
    t = last;
  }
  d->currentTime = t;
  d->currentFrame = (LONG)std::trunc(t);
  d->selectedFirst = d->selectedLast = d->currentFrame;
  PostChange(scrub ? CHANGE_TIME_SCRUBBED : CHANGE_CURRENT_TIME);
  DispatchChanges();
}

double GetTransportTime() {
  if (RamActive()) return TimelineServices.RamPlayerGetTime();
  return CurrentDocument ? CurrentDocument->currentTime : 0.0;
}

namespace {

// The first (1) or last (2) word of the frame range of the active RAM window, else of the
// current document; 0 with neither.
LONG TransportRange(int word) {
  if (RamActive()) {
    PaintEnvironment env;
    FillPaintEnvironment(&env);
    return env.timeRange[word];
  }
  if (!CurrentDocument) return 0;
  return word == 1 ? CurrentDocument->timeRange.first : CurrentDocument->timeRange.last;
}

}  // namespace

LONG GetTransportFirstFrame() { return TransportRange(1); }
LONG GetTransportLastFrame() { return TransportRange(2); }

namespace {

// The key time the current object's shape or operation reports (-1: none), else its start
// (end) frame; -1 without a current object, 0 without a document.
double KeyTime(bool next) {
  Document* d = CurrentDocument;
  if (!d) return 0.0;
  ObjectNode* o = d->currentObject;
  if (!o) return -1.0;
  double t = -1.0;
  if (o->shape) {
    const Shape* s = ShapeOf(o);
    t = next ? s->NextKeyTime() : s->PrevKeyTime();
  } else if (o->operation) {
    const auto* op = static_cast<const Operation*>(o->operation);
    t = next ? op->NextKeyTime() : op->PrevKeyTime();
  }
  if (t < 0) t = next ? ObjectEndFrame(o) : ObjectStartFrame(o);
  return t;
}

}  // namespace

double GetPrevKeyTime() { return KeyTime(false); }
double GetNextKeyTime() { return KeyTime(true); }

double GetTransportFrameRate() {
  if (RamActive()) return TimelineServices.RamPlayerGetFrameRate();
  Document* d = CurrentDocument;
  if (!d) return 0.0;
  if (!d->clip) return 30.0;
  return d->clip->rate;
}

void StartPlayForward(LONG scrub) { StartPlaying(1, scrub); }
void StartPlayBackward(LONG scrub) { StartPlaying(-1, scrub); }

void StopPlayback() {
  QkJob* job = PlaybackJob;
  if (!job) return;
  // 1. Removing a started job sends it its end step (now, or once the step that stops it
  // has returned), which lets go of the clip.
  FrameJobRunning = ObjectCacheSuspended = 0;
  PlaybackJob = nullptr;
  RemoveJobQk(job);
  // 2. What normal play kept off the canvas comes back.
  DocumentWindow* window = CurrentDocumentWindow;
  if (window && !PlayScrubMode) {
    ViewSuspendOverlay(window, 0);
    if (CurrentTool) CurrentTool->Finish(0);
    if (SavedDrawingTool) SavedDrawingTool->Finish(0);
    if (CurrentDocument) EngineServices.TrackerSetTime(CurrentDocument->currentTime);
    EngineServices.TrackerDrawOverlays();
    SelectionShowOutline(1);
    ViewFlushDirtyRect(window);
  }
  // 3.
  if (CurrentToolIndex == TOOL_EDIT_OBJECTS) SetEditObjectsDragKind(0);
  // 4.
  if (Document* d = CurrentDocument) d->selectedFirst = d->selectedLast = (LONG)std::trunc(d->currentTime);
  // 5. The frame where playback stopped, in full (a scrub play showed backgrounds only).
  if (!RamActive()) {
    PostChange(CHANGE_CURRENT_TIME);
    DispatchChanges();
  }
}

intptr_t PlaybackJobStep(QkJob*, int message) {
  switch (message) {
    case QK_JOB_START:
      PlayStartTime = GetTransportTime();
      PlayFrameCount = 1.0;
      HoldClipOpen();
      BusyQk();
      StartTimerQk(&PlayTimer);
      break;
    case QK_JOB_STEP: {
      if (!CurrentDocument && !RamActive()) {
        RunTransportCommand(TRANSPORT_STOP);
        break;
      }
      // The n-th advance is due once n / rate seconds have passed (in milliseconds x rate,
      // so that a whole-number rate meets its times exactly).
      const double elapsedMs = ElapsedTimeQk(&PlayTimer);
      const double rate = GetTransportFrameRate();
      if (elapsedMs * rate < PlayFrameCount * 1000.0) break;
      // One frame a step: a slow render plays slower, never skipping, and catches up after.
      double t = GetTransportTime() + PlayDirection;
      PlayFrameCount += 1.0;
      const bool loop = (OptionFlags & OPT_LOOP_PLAY) != 0;
      bool stop = false;
      if (t > GetTransportLastFrame()) {
        if (loop) t = GetTransportFirstFrame();
        else t = PlayStartTime, stop = true;
      }
      if (t < GetTransportFirstFrame()) {
        if (loop) t = GetTransportLastFrame();
        else t = PlayStartTime, stop = true;
      }
      SeekDocumentTime(t, PlayScrubMode);
      if (stop) RunTransportCommand(TRANSPORT_STOP);
      break;
    }
    case QK_JOB_END:
      ReleaseClip();
      NotBusyQk();
      break;
    default: break;
  }
  return 1;
}
