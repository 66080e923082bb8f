/*
 * Writes the current document's edited frames into its clip, then cuts the objects painted on them
 * out of the committed range. CommitEdits finds that range, handles one frame on the spot and runs
 * several as a QkJob behind a modal palette. They share the Job record: CommitEdits fills it,
 * CommitPaletteCallback starts or aborts the job, CommitEditsStep walks the document through the
 * frames and writes them, and UpdateCommitPalette shows the progress. Writing has to come before
 * RemoveCommittedObjects, since the written picture contains what those objects paint.
 */
#include "document/commit.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "core/bitmaps.h"
#include "core/changes.h"
#include "core/globals.h"
#include "core/textutil.h"
#include "document/document.h"
#include "document/document_services.h"
#include "document/objects.h"
#include "document/rendercache.h"
#include "document/undo.h"

namespace {

const char* const kWriteFailed = "Error commiting edits!\nCheck the Scratch Directory preference setting";

// RENDERING and SAVING replace each other as a frame is processed; FINISHED and ABORTED are added
// on top and stop further steps.
enum : ULONG { STATE_RENDERING = 0x1, STATE_SAVING = 0x2, STATE_FINISHED = 0x4, STATE_ABORTED = 0x8 };
enum : LONG { GADGET_INFO = 1, GADGET_ABORT = 2 };

// The job in progress: its document and frames, what it does now and what it has written.
struct CommitJob {
  Document* document = nullptr;
  // Set from AddJobQk until CommitEdits removes the job; while set it bars a second commit and
  // lets the palette abort.
  QkJob* job = nullptr;
  LONG first = 0, last = 0;
  LONG running = 0;
  ULONG state = 0;
  QkTimer timer{};
  double current = 0;
  double rate = 25;
  // The frames actually written. The starting values are reversed, so smallest above largest means
  // nothing was written.
  LONG smallest = 0x7fffffff, largest = (LONG)0x80000000;
  bool failed = false;
};
CommitJob Job;

// The difference is squared, so times less than 0.01 frame apart count as equal: 12.005 matches
// 12, 12.02 does not.
bool SameTime(double a, double b) { return (a - b) * (a - b) < 0.0001; }

// Dispatches at once instead of leaving the change queued, because callers write the current frame
// buffer right afterwards.
void SetTime(Document* d, double t) {
  d->currentTime = t;
  d->currentFrame = (LONG)std::trunc(t);
  PostChange(CHANGE_CURRENT_TIME);
  DispatchChanges();
}

// Writes the current frame as document frame f of the clip; 1 when written.
int WriteFrame(Document* d, LONG f) {
  QkClip* clip = d->clip;
  FrameBuffer* b = d->currentFrameBuffer;
  if (!clip || !b || !b->frame) return 0;
  const double rate = clip->rate > 0 ? clip->rate : 25.0;
  // Subtracting the footage offset turns a document frame into a clip frame: with offset 10 and
  // rate 25, document frame 12 starts at {2, 25} and lasts {1, 25}.
  const QkTime start{(double)(f - d->footageRange.offset), rate}, duration{1.0, rate};
  return ModifyFrameQk(clip, b->frame, &start, &duration);
}

// The frame buffers show the clip as it now is, with the committed frame in their
// background copies.
void RefreshBackgrounds(Document* d, bool copyFrame) {
  FrameBuffer* b = d->currentFrameBuffer;
  if (!b) return;
  if (!b->background) b->background = AllocBitmapQk(d->width, d->height, 32);
  if (copyFrame && b->background && b->frame) CopyBitmapPixels(b->frame, b->background);
  // The current buffer is skipped because it may just have received the committed picture; -1.0
  // marks the other copies as belonging to no frame. The ln_Succ test stops before the list's tail
  // node, which is no FrameBuffer.
  for (Node* n = d->frameBuffers.lh_Head; n && n->ln_Succ; n = n->ln_Succ)
    if (n != &b->node) reinterpret_cast<FrameBuffer*>(n)->backgroundTime = -1.0;
  if (!copyFrame) b->backgroundTime = -1.0;
}

// Names the gadget by id alone, so the committing palette has to be the current one.
void Line(LONG line, ULONG flags, const char* text) { DocumentServices.SetInfoBoxLine(GADGET_INFO, line, flags, text); }

void TimeText(char* out, double frame) {
  TimeValue t{frame, Job.rate};
  FormatTime(out, t, TimeUnits);
}

}  // namespace

// Spans the objects that touch the document's time range, from earliest start to latest end. Gaps
// between objects are not seen, and the result can reach beyond the time range. With no such
// object first comes out above last, which CommitEdits takes as nothing to do. Either pointer may
// be null.
void EditedFrameRange(LONG* first, LONG* last) {
  Document* d = CurrentDocument;
  LONG lo = 0x7fffffff, hi = (LONG)0x80000000;
  if (d) {
    for (ObjectNode* o = NextObject(nullptr); o; o = NextObject(o)) {
      if (ObjectEndFrame(o) < d->timeRange.first || ObjectStartFrame(o) > d->timeRange.last) continue;
      if (ObjectStartFrame(o) < lo) lo = ObjectStartFrame(o);
      if (ObjectEndFrame(o) > hi) hi = ObjectEndFrame(o);
    }
  }
  if (first) *first = lo;
  if (last) *last = hi;
}

void RemoveCommittedObjects(LONG first, LONG last) {
  Document* d = CurrentDocument;
  if (!d) return;
  SuspendChanges();
  std::vector<ObjectNode*> objects;
  // Works on a snapshot, because the loop frees nodes and inserts copies into the live list; the
  // copies are not visited.
  for (ObjectNode* o = FirstInList(&d->objects); o; o = NextInList(o)) objects.push_back(o);
  for (ObjectNode* o : objects) {
    LONG& start = o->timeRange[1];
    LONG& end = o->timeRange[2];
    if (start >= first && end <= last) {
      FreeObjectNode(o);
    } else if (start < first && end >= first) {
      // What it paints after the committed frames is no part of them: a copy keeps it.
      if (end > last) {
        if (ObjectNode* after = CloneObjectNode(o, 0, 0)) {
          after->timeRange[1] = last + 1;
          // Needs the old end, so the original may be shortened only after this.
          after->timeRange[2] = end;
          // The copy goes right behind the original in both the object list and the channel tree,
          // which keeps the two orders in step.
          Insert(&d->objects, &after->node, &o->node);
          Insert(&d->channels.children, &after->channelGroup.node, &o->channelGroup.node);
          after->channelGroup.parent = &d->channels;
          if (after->shape) after->shape->SetTime(d->currentTime);
          if (after->operation) after->operation->SetTime(d->currentTime);
        }
      }
      end = first - 1;
      MarkObjectChanged(o);
    } else if (end > last && start <= last) {
      start = last + 1;
      MarkObjectChanged(o);
    }
  }
  ResumeChanges();
  PostChange(CHANGE_OBJECT_DATA);
  DispatchChanges();
}

// Does nothing while the palette does not exist. The committing palette is current only during the
// update; the previous one is put back at the end.
void UpdateCommitPalette() {
  if (!FindPaletteQk(PALETTE_COMMITTING)) return;
  QkPalette* saved = GetCurrentPaletteQk();
  if (!SetCurrentPaletteQk(PALETTE_COMMITTING)) return;
  char text[128], time[32];
  const LONG total = Job.last - Job.first + 1;
  LONG done = (LONG)std::trunc(Job.current) - Job.first + 1;
  // After the last frame the time stands one past it: for frames 10..19 it reaches 20, which would
  // count as 11 of 10.
  if (done > total) done = total;
  if (done < 0) done = 0;
  Line(0, 0x2, "First Frame: ");
  TimeText(time, Job.first);
  Line(1, 0x4, time);
  Line(2, 0x2, "Last Frame: ");
  TimeText(time, Job.last);
  Line(3, 0x4, time);
  Line(4, 0x2, "Current Frame: ");
  TimeText(time, Job.current);
  snprintf(text, sizeof text, "%s (%d/%d)", time, (int)done, (int)total);
  Line(5, 0x4, text);
  Line(6, 0, " ");
  LONG line = 7;
  if (Job.running) {
    const LONG elapsed = ElapsedTimeQk(&Job.timer);
    Line(line++, 0x2, "Elapsed Time: ");
    Line(line++, 0x4, FormatDuration(text, elapsed));
    const double doneFrames = Job.current - Job.first;
    // Waiting for one completed frame also keeps the divisor from being zero. For frames 10..30 at
    // frame 15 with 5 units elapsed, the estimate is 5 x 20 / 5 = 20, leaving 15.
    if ((Job.state & STATE_SAVING) && doneFrames >= 1) {
      const double estimated = elapsed * (double)(Job.last - Job.first) / doneFrames;
      Line(line++, 0x2, "Estimated Time: ");
      Line(line++, 0x4, FormatDuration(text, (LONG)estimated));
      Line(line++, 0x2, "Remaining Time: ");
      Line(line++, 0x4, FormatDuration(text, (LONG)(estimated - elapsed)));
    }
  }
  while (line < 13) Line(line++, 0, nullptr);
  Line(13, 0, " ");
  // Several bits can be set together, so the final states are tested first: SAVING is still set
  // when the job finishes.
  const char* state = (Job.state & STATE_ABORTED)    ? "Rendering Aborted"
                      : (Job.state & STATE_FINISHED) ? "Rendering Finished"
                      : (Job.state & STATE_SAVING)   ? "Saving..."
                      : (Job.state & STATE_RENDERING) ? "Rendering..."
                                                      : "";
  Line(14, 0, state);
  SetCurrentPaletteObjQk(saved);
}

intptr_t CommitPaletteCallback(QkEvent* e) {
  if (!e) return 0;
  auto abort = [] {
    if (!Job.job) return;
    Job.state |= STATE_ABORTED;
    AbortJobQk(Job.job);
  };
  switch (e->type) {
    case QK_EV_GADGET:
      if (e->code == GADGET_ABORT) abort();
      break;
    case QK_EV_KEY_COMMAND:
      if (e->code == QK_CMD_OKAY || e->code == QK_CMD_CANCEL) abort();
      break;
    case QK_EV_CLOSE_REQUEST:
      // The palette is not closed here; QK_JOB_END does that once the job ends.
      abort();
      return 1;
    case QK_EV_SHOWN:
      // The job waits for the palette to be shown.
      if (Job.job) StartJobQk(Job.job, nullptr);
      break;
    default: break;
  }
  return 0;
}

// Handles one frame per step, so palette events can come in between. Moving the time and writing
// the frame happen in the same call, and frames go in rising order, so those written form one
// unbroken run.
intptr_t CommitEditsStep(QkJob* job, int message) {
  Document* d = Job.document;
  switch (message) {
    case QK_JOB_START:
      Job.current = Job.first;
      Job.rate = d && d->clip && d->clip->rate > 0 ? d->clip->rate : 25.0;
      Job.running = 1;
      StartTimerQk(&Job.timer);
      break;
    case QK_JOB_STEP: {
      if (!Job.running || !d || (Job.state & (STATE_FINISHED | STATE_ABORTED))) return 1;
      if (!SameTime(d->currentTime, Job.current)) {
        Job.state = (Job.state & ~STATE_SAVING) | STATE_RENDERING;
        UpdateCommitPalette();
        CurrentDocument = d;
        SetTime(d, Job.current);
      }
      Job.state = (Job.state & ~STATE_RENDERING) | STATE_SAVING;
      UpdateCommitPalette();
      const LONG f = (LONG)std::trunc(Job.current);
      if (WriteFrame(d, f)) {
        if (f < Job.smallest) Job.smallest = f;
        if (f > Job.largest) Job.largest = f;
      } else {
        Job.failed = true;
        UserMessageQk(kWriteFailed);
      }
      Job.current += 1.0;
      if (Job.current > Job.last || Job.failed) {
        Job.state |= STATE_FINISHED;
        UpdateCommitPalette();
        // A normal end takes the same call as an abort; STATE_FINISHED, set just before, tells
        // them apart.
        AbortJobQk(job);
      }
      break;
    }
    case QK_JOB_END:
      Job.running = 0;
      UpdateCommitPalette();
      if (LibraryEnvironment) LibraryEnvironment->modalResult = 0;
      if (QkPalette* p = FindPaletteQk(PALETTE_COMMITTING)) ClosePaletteQk(p);
      break;
    default: break;
  }
  return 1;
}

// A frame of 0 or more commits that frame alone, a negative one the whole edited range. Returns 1
// when there is nothing to commit and after a job, however it ended; 0 without a document, while
// another commit runs or when the palette cannot be built. A single frame returns the result of
// the write.
LONG CommitEdits(LONG frame) {
  Document* d = CurrentDocument;
  // 1.
  if (!d) return 0;
  LONG first = 0, last = 0;
  EditedFrameRange(&first, &last);
  if (first > last || last < d->timeRange.first || first > d->timeRange.last) return 1;
  if (first < d->timeRange.first) first = d->timeRange.first;
  if (last > d->timeRange.last) last = d->timeRange.last;
  if (first > last) return 1;
  if (frame >= 0) {
    if (frame < first || frame > last) return 1;
    first = last = frame;
  }
  // Only the frames the clip holds can take what was painted over them.
  if (d->clip && frame < 0) {
    // With offset 10 and 50 clip frames the clip covers 10..59, so edits over 5..70 are cut to
    // 10..59.
    const LONG clipFirst = d->footageRange.offset, clipLast = d->footageRange.offset + d->clip->frameCount - 1;
    if (first < clipFirst) first = clipFirst;
    if (last > clipLast) last = clipLast;
    if (first > last) return 1;
  }
  const ULONG savedFlags = d->flags;
  const ULONG switched = DOC_AUTO_OBJECT_DURATIONS | DOC_COMMIT_ON_FRAME;

  // 3. One frame, at once.
  if (frame >= 0 || first == last) {
    const LONG f = first;
    const LONG c = f - d->footageRange.offset;
    if (!d->clip || c < 0 || c >= d->clip->frameCount) return 1;
    BusyQk();
    // Both switches stay off while the time moves and are put back from savedFlags, whether or not
    // the write succeeds.
    d->flags &= ~switched;
    if (!SameTime(d->currentTime, f)) SetTime(d, f);
    const int written = WriteFrame(d, f);
    if (written) {
      RemoveCommittedObjects(f, f);
      RefreshBackgrounds(d, true);
      d->flags = (d->flags & ~switched) | (savedFlags & switched) | DOC_EDITED_FRAMES | DOC_CHANGED;
    } else {
      // Nothing was written: the document keeps its undo and its flags.
      d->flags = (d->flags & ~switched) | (savedFlags & switched);
      UserMessageQk(kWriteFailed);
    }
    DocumentServices.OverlayErase(0, 0);
    if (written) ClearDocumentUndo(d);
    DocumentServices.SelectionFreeAll(d);
    DocumentServices.ViewFlushDirtyRect();
    NotBusyQk();
    return written;
  }

  // 2. Many frames, as a job behind its palette.
  if (Job.job) return 0;
  InitPaletteQk();
  InitGroupQk();
  const TagItem box[] = {{QK_TAG_HOOK, QkTagValue(DocumentServices.InfoBoxHook)},
                         {QK_TAG_WIDTH, (uintptr_t)(AverageCharWidthQk() * 44)},
                         {QK_TAG_INFO_LINES, 15},
                         {TAG_DONE, 0}};
  AddGadgetQk(GADGET_INFO, QK_POS_FIRST, 0, QK_GK_CUSTOM, 0, nullptr, box);
  EndGroupQk(1, QK_POS_FIRST, 0, nullptr, nullptr);
  InitGroupQk();
  AddGadgetQk(GADGET_ABORT, QK_POS_FIRST, 0, QK_GK_BUTTON, 3, "Abort", nullptr);
  EndGroupQk(2, QK_POS_BELOW, 1, nullptr, nullptr);
  const TagItem end[] = {{QK_TAG_CALLBACK, QkTagValue(&CommitPaletteCallback)}, {TAG_DONE, 0}};
  if (!EndPaletteQk(PALETTE_COMMITTING, "Committing Edits", end)) return 0;
  // Clears what an earlier commit left. The rate is set here as well as at QK_JOB_START, because
  // the palette formats times before the job starts.
  Job = CommitJob{};
  Job.document = d;
  Job.first = first;
  Job.last = last;
  Job.current = first;
  Job.rate = d->clip && d->clip->rate > 0 ? d->clip->rate : 25.0;
  UpdateCommitPalette();
  // The commit's renders run between events, even inside its own modal palette.
  QkEnvironment* env = LibraryEnvironment;
  const LONG savedNoJobs = env ? env->noJobsInModal : 0, savedDefer = env ? env->deferCompose : 0;
  if (env) {
    env->noJobsInModal = 0;
    if (env->deferCompose > 0) env->deferCompose -= 1;
  }
  const double savedTime = d->currentTime;
  d->flags &= ~switched;
  bool beganIO = false;
  if (!(d->flags & DOC_CLIP_HELD_OPEN) && d->clip) {
    // beganIO records that this call opened the clip, so a clip already held open stays open
    // afterwards.
    beganIO = BeginClipIOQk(d->clip, nullptr) != 0;
    if (beganIO) d->flags |= DOC_CLIP_HELD_OPEN;
  }
  ObjectCacheSuspended = 1;
  FrameJobRunning = 1;
  d->flags |= DOC_COMMITTING;
  Job.job = AddJobQk(CommitEditsStep, nullptr);
  BusyQk();
  DocumentServices.ViewSuspendOverlay(1);
  const TagItem show[] = {{QK_TAG_WINDOW_KIND, QK_WIN_MODAL}, {TAG_DONE, 0}};
  // The modal display runs the job; the cleanup below counts on the palette being closed by then.
  if (Job.job) DisplayPaletteQk(show);
  else if (QkPalette* p = FindPaletteQk(PALETTE_COMMITTING)) ClosePaletteQk(p);
  // 7.
  if (Job.job) RemoveJobQk(Job.job);
  Job.job = nullptr;
  if (beganIO) {
    EndClipIOQk(d->clip, nullptr);
    d->flags &= ~DOC_CLIP_HELD_OPEN;
  }
  DocumentServices.ViewSuspendOverlay(0);
  if (env) env->noJobsInModal = savedNoJobs, env->deferCompose = savedDefer;
  const bool committed = Job.smallest <= Job.largest;
  // A commit that wrote nothing leaves the document as it was, its undo included.
  const ULONG restored = (savedFlags & ~DOC_COMMITTING & ~DOC_CLIP_HELD_OPEN) | (d->flags & DOC_CLIP_HELD_OPEN) |
                         (committed ? DOC_EDITED_FRAMES | DOC_CHANGED : 0);
  d->flags = restored;
  ObjectCacheSuspended = 0;
  FrameJobRunning = 0;
  CurrentDocument = d;
  // 8.
  const bool moved = !SameTime(d->currentTime, savedTime);
  if (committed) {
    // Only the written run is cut: if 10..30 was aborted after 14, an object at 10..30 becomes
    // 15..30.
    RemoveCommittedObjects(Job.smallest, Job.largest);
    RefreshBackgrounds(d, !moved);
  }
  if (moved) {
    // Set directly rather than through SetTime, so that the change is dispatched once, after the
    // undo and selection are cleared.
    d->currentTime = savedTime;
    d->currentFrame = (LONG)std::trunc(savedTime);
  }
  // 9.
  DocumentServices.OverlayErase(0, 0);
  PostChange(CHANGE_CURRENT_TIME);
  if (committed) ClearDocumentUndo(d);
  DocumentServices.SelectionFreeAll(d);
  DispatchChanges();
  // Set again so that nothing the calls in between did to the flags survives.
  d->flags = restored;
  DocumentServices.ViewFlushDirtyRect();
  NotBusyQk();
  return 1;
}
