// The RAM player's three jobs, each stepped by the library inside a modal palette: Load into
// Ram renders a range of a document's frames into a new memory clip and opens it in a RAM
// window; Updating RAM renders again the frames edits made stale; Save from RAM writes the
// active window's clip through the output writers.
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/changes.h"
#include "core/globals.h"
#include "core/reports.h"
#include "core/resample.h"
#include "core/textutil.h"
#include "document/document.h"
#include "document/document_services.h"
#include "engine/engine_services.h"
#include "render/jobinfo.h"
#include "render/outputsettings.h"
#include "render/ramjobs.h"
#include "render/ramplayer.h"
#include "render/render_services.h"
#include "render/renderjob.h"
#include "view/docwindow.h"

namespace {

// Two sets of gadget numbers that overlap, since each palette numbers its own. EnableLoadGadgets
// walks LOAD_START to LOAD_GO as one run, so a new gadget that must be greyed during a load
// belongs between them. LOAD_CANCEL lies outside the run and stays usable.
enum : LONG {
  LOAD_INFO = 1,
  LOAD_START = 2,
  LOAD_END = 3,
  LOAD_SIZE = 4,
  LOAD_WIDTH = 5,
  LOAD_HEIGHT = 6,
  LOAD_BEFORE_AFTER = 7,
  LOAD_RANGE = 8,
  LOAD_GO = 9,
  LOAD_CANCEL = 10,
  PROGRESS_INFO = 1,
  PROGRESS_ABORT = 2,
};
enum : LONG { CMD_ABORT = 503 };
enum : ULONG { LINE_LABEL = INFO_LINE_LABEL, LINE_VALUE = INFO_LINE_VALUE, LINE_BLANK = INFO_LINE_BLANK };
constexpr ULONG kCreator = QK_FOURCC('Q', 'Z', 'R', 'V');

QkBitmap* Frame(Document* d) { return d && d->currentFrameBuffer ? d->currentFrameBuffer->frame : nullptr; }
QkBitmap* Background(Document* d) { return d && d->currentFrameBuffer ? d->currentFrameBuffer->background : nullptr; }

void Modify(LONG id, uint32_t tag, uintptr_t value) {
  const TagItem tags[] = {{tag, value}, {TAG_DONE, 0}};
  ModifyItemQk(id, tags);
}

// Makes a palette the current one for a scope and puts the former one back on leaving, because the
// gadget calls here act on the current palette. With a null palette, or one that cannot be made
// current, open stays false and the helpers return without touching a gadget.
struct OnPalette {
  explicit OnPalette(QkPalette* p) : saved(GetCurrentPaletteQk()) { open = p && SetCurrentPaletteObjQk(p); }
  ~OnPalette() { SetCurrentPaletteObjQk(saved); }
  QkPalette* saved;
  bool open = false;
};

void Line(LONG n, ULONG style, const char* text) { DocumentServices.SetInfoBoxLine(PROGRESS_INFO, n, style, text); }

// The job steps inside its own modal palette: jobs run there and the compositor is not held
// back by one level of deferral, as in the render dialog.
struct ModalJobs {
  ModalJobs() : env(GetEnvironmentQk()) {
    if (!env) return;
    noJobs = env->noJobsInModal, defer = env->deferCompose;
    env->noJobsInModal = 0;
    // The level is lowered only from 1 or more, so it never goes below 0.
    if (env->deferCompose >= 1) env->deferCompose -= 1;
    // Cleared so that a palette closed without SetModalResult counts as 0.
    env->modalResult = 0;
  }
  ~ModalJobs() {
    // The saved values are written back as they were, not counted up again; modalResult is left
    // for whoever reads it.
    if (env) env->noJobsInModal = noJobs, env->deferCompose = defer;
  }
  intptr_t Result() const { return env ? env->modalResult : 0; }
  QkEnvironment* env;
  LONG noJobs = 0, defer = 0;
};

// Shows the palette modally while its job steps and removes the job: the modal result.
intptr_t RunJobPalette(QkPalette*& palette, QkJob*& job) {
  ModalJobs modal;
  const TagItem show[] = {{QK_TAG_WINDOW_KIND, QK_WIN_MODAL}, {TAG_DONE, 0}};
  // Without a job nothing would ever step or close the palette, so it is closed unshown and the
  // result is 0.
  if (job) DisplayPaletteQk(show);
  else ClosePaletteQk(palette);
  // Both parameters are references into the caller's record, so this clears the record's own
  // pointers. From here the helpers that take the palette through OnPalette do nothing.
  palette = nullptr;
  if (job) RemoveJobQk(job);
  job = nullptr;
  return modal.Result();
}

// Leaves the value that RunJobPalette returns once the palette is gone; the callers here set it
// just before they close the palette.
void SetModalResult(intptr_t result) {
  if (QkEnvironment* env = GetEnvironmentQk()) env->modalResult = result;
}

// The keys that stop a progress palette: without a text field holding the keyboard.
bool IsAbortKey(const QkEvent* e) {
  // Commands count whatever the qualifiers are; only plain keys, below, are held back while a text
  // field has the keyboard.
  if (e->type == QK_EV_KEY_COMMAND) return e->code == QK_CMD_OKAY || e->code == QK_CMD_CANCEL || e->code == CMD_ABORT;
  if (e->type != QK_EV_KEY || (e->qualifier & (QK_QUAL_TEXT_HERE | QK_QUAL_TEXT_ELSEWHERE))) return false;
  switch (e->code) {
    case 99: case 111: case 310: case 316: case 317: return true;
    default: return false;
  }
}

// The progress palette of Updating RAM and Save from RAM: an information box of 7 lines and
// Abort; the job starts when the palette shows.
QkPalette* BuildProgress(LONG id, const char* title, QkEventCallback callback, void* record) {
  InitPaletteQk();
  InitGroupQk();
  const TagItem box[] = {{QK_TAG_HOOK, QkTagValue(DocumentServices.InfoBoxHook)},
                         {QK_TAG_WIDTH, (uintptr_t)(AverageCharWidthQk() * 30)},
                         {QK_TAG_INFO_LINES, 7},
                         {QK_TAG_USER_DATA, 17},
                         {TAG_DONE, 0}};
  AddGadgetQk(PROGRESS_INFO, QK_POS_FIRST, 0, QK_GK_CUSTOM, 0, nullptr, box);
  EndGroupQk(1, QK_POS_FIRST, 0, nullptr, nullptr);
  InitGroupQk();
  AddGadgetQk(PROGRESS_ABORT, QK_POS_FIRST, 0, QK_GK_BUTTON, 3, "Abort", nullptr);
  EndGroupQk(2, QK_POS_BELOW, 1, nullptr, nullptr);
  const QkKeyGroup* keys = EngineServices.RequestersKeyGroup();
  const TagItem end[] = {{QK_TAG_CALLBACK, QkTagValue(callback)},
                         {keys ? (uint32_t)QK_TAG_KEY_GROUP : (uint32_t)TAG_IGNORE, QkTagValue(keys)},
                         {TAG_DONE, 0}};
  QkPalette* p = EndPaletteQk(id, title, end);
  // The update handler gets its record back from here through UpdateOf; the save handler goes by
  // gSaving instead.
  if (p) SetPaletteUserDataQk(p, record);
  return p;
}

void ShowProgress(QkPalette* p, QkTimer* timer, LONG done, LONG total) {
  OnPalette on(p);
  if (!on.open) return;
  char a[40];
  LONG n = 0;
  Line(n++, LINE_LABEL, "Current Frame: ");
  snprintf(a, sizeof a, "%d", (int)done);
  Line(n++, LINE_VALUE, a);
  Line(n++, LINE_LABEL, "Total Frames: ");
  snprintf(a, sizeof a, "%d", (int)total);
  Line(n++, LINE_VALUE, a);
  Line(n++, LINE_BLANK, " ");
  const LONG elapsed = ElapsedTimeQk(timer);
  // Projects the whole duration, not the time left, from the average so far: 10 of 40 frames done
  // after an elapsed 500 gives 500 * 40 / 10 = 2000. With nothing done it is 0, which avoids the
  // division.
  const double estimated = done > 0 ? (double)elapsed * total / done : 0;
  WriteTimeLines(Line, n, true, elapsed, true, estimated);
  UpdateGadgetQk(PROGRESS_INFO);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Load into Ram

LONG LoadIntoRamBudget(Document* d, LONG beforeAfter) {
  const QkClip* footage = d ? d->clip : nullptr;
  // Without a document or its clip there is no frame size to count with, so nothing can be loaded.
  if (!d || !footage) return 0;
  // What the frame compositor needs besides: five frames of the document's size.
  const uint64_t reserve = 5ull * (uint64_t)std::max<LONG>(d->width, 0) * (uint64_t)std::max<LONG>(d->height, 0) * 4ull;
  const uint64_t available = AvailableMemoryQk(16);
  const uint64_t cap = (uint64_t)std::max<LONG>(MaxRamPlayerSize, 0) * 1048576ull;
  // The values are unsigned, so the comparison comes before the subtraction; otherwise too little
  // memory would wrap round to a huge room. MaxRamPlayerSize, in units of 1048576 bytes, caps the
  // result.
  const uint64_t room = std::min(available < reserve ? 0 : available - reserve, cap);
  // Bits per pixel times pixels, over 8. A 640 x 480 clip at 32 bits takes 1228800 bytes a frame,
  // so a room of 100 * 1048576 bytes holds 85 frames, or 42 when before and after clips are both
  // made.
  const uint64_t frameBytes = (uint64_t)SuggestedDepthQk() * (uint64_t)std::max<LONG>(footage->width, 0) *
                              (uint64_t)std::max<LONG>(footage->height, 0) / 8;
  // A clip without width or height would otherwise divide by zero below.
  if (frameBytes == 0) return 0;
  uint64_t budget = room / frameBytes;
  // Each loaded frame is then stored twice, once in each clip.
  if (beforeAfter) budget /= 2;
  return (LONG)std::min<uint64_t>(budget, 0x7fffffff);
}

namespace {

// The record is the LoadJob on the stack of RunLoadIntoRamDialog; an event without a window has
// none, and LoadIntoRamEvent then ignores it.
LoadJob* LoadOf(QkEvent* e) { return e && e->window ? static_cast<LoadJob*>(PaletteUserDataQk(e->window)) : nullptr; }

void WriteLoadRange(LoadJob* job) {
  OnPalette on(job->palette);
  if (!on.open) return;
  char text[32];
  FrameTimeText(text, job->first, job->clip->rate);
  Modify(LOAD_START, QK_TAG_TEXT_VALUE, QkTagValue(text));
  FrameTimeText(text, job->last, job->clip->rate);
  Modify(LOAD_END, QK_TAG_TEXT_VALUE, QkTagValue(text));
}

// Hands the bar the range as minimum and maximum, the budget as its value and the clip's length as
// its scale. When the user drags it, LoadIntoRamEvent reads the range back from the same minimum
// and maximum.
void SetLoadBar(LoadJob* job) {
  OnPalette on(job->palette);
  if (!on.open) return;
  const double value = job->budget;
  const LONG frames = job->document->clip ? job->document->clip->frameCount : job->last + 1;
  const TagItem tags[] = {{QK_TAG_MINIMUM, (uintptr_t)(intptr_t)job->first},
                          {QK_TAG_MAXIMUM, (uintptr_t)(intptr_t)job->last},
                          {QK_TAG_VALUE, QkTagValue(&value)},
                          {QK_TAG_LIST_COUNT, (uintptr_t)std::max<LONG>(frames, 1)},
                          {TAG_DONE, 0}};
  ModifyItemQk(LOAD_RANGE, tags);
  UpdateGadgetQk(LOAD_RANGE);
}

// Shortens the range from its end and keeps the first frame. With a budget of 50, a range of 10 to
// 99 is 90 frames and becomes 10 to 59. A range that fits, or a budget of 0 or less, is left alone
// and gives false. The sums are 64-bit so that they cannot overflow.
bool TrimLoadToBudget(LoadJob* job) {
  if (job->budget <= 0 || (int64_t)job->last - job->first + 1 <= job->budget) return false;
  job->last = (LONG)std::min<int64_t>((int64_t)job->first + job->budget - 1, 0x7fffffff);
  return true;
}

void EnableLoadGadgets(LoadJob* job, bool loading) {
  OnPalette on(job->palette);
  if (!on.open) return;
  for (LONG id = LOAD_START; id <= LOAD_GO; ++id) {
    LONG disabled = loading ? 1 : 0;
    // A document with DOC_FROM_SETTINGS never gets the second clip, so the checkbox stays grey
    // after the load too; LoadStart tests the same flag.
    if (id == LOAD_BEFORE_AFTER && (job->document->flags & DOC_FROM_SETTINGS)) disabled = 1;
    Modify(id, QK_TAG_DISABLED, (uintptr_t)disabled);
  }
}

// Gives the size modes the footage's size to work from. It is called after each change of mode or
// custom size, and again when the load starts, so that the output size read by ClipW and ClipH
// belongs to the current choice.
void SetClipSize(LoadJob* job) {
  QkClip* c = job->clip;
  const QkClip* footage = job->document->clip;
  const TagItem tags[] = {{QK_TAG_REFERENCE_WIDTH, (uintptr_t)footage->width},
                          {QK_TAG_REFERENCE_HEIGHT, (uintptr_t)footage->height},
                          {TAG_DONE, 0}};
  SetClipOptionsQk(c, tags);
}

// The output size counts once it is set; until then the clip's own size stands in.
LONG ClipW(const QkClip* c) { return c->outputWidth > 0 ? c->outputWidth : c->width; }
LONG ClipH(const QkClip* c) { return c->outputHeight > 0 ? c->outputHeight : c->height; }

}  // namespace

// Brings the whole dialog in line with the job, both between user changes and after each loaded
// frame. Outside a load it also recomputes the budget and may shorten the range, so callers must
// not expect job->last to survive it.
void RefreshLoadInfo(LoadJob* job) {
  if (!job) return;
  // During a load the budget stays as it was at the start: the frames already loaded use up
  // memory, and a fresh figure would shrink with each one.
  if (!job->running) job->budget = LoadIntoRamBudget(job->document, job->beforeAfter);
  OnPalette on(job->palette);
  if (!on.open) return;
  auto line = [](LONG n, ULONG style, const char* text) { DocumentServices.SetInfoBoxLine(LOAD_INFO, n, style, text); };
  QkClip* c = job->clip;
  char text[200], a[40];
  LONG n = WriteBudgetLines(line, 0, job->budget, job->first, job->last);
  n = WriteRangeLines(line, n, job->first, job->last, c->rate);
  line(n++, LINE_LABEL, "Current Frame: ");
  if (job->running) {
    FrameTimeText(a, job->current, c->rate);
    FrameProgressText(text, sizeof text, a, job->current, job->first, job->last);
    line(n++, LINE_VALUE, text);
  } else {
    line(n++, LINE_VALUE, "");
  }
  line(n++, LINE_LABEL, "Frame Size: ");
  snprintf(text, sizeof text, "%d x %d", (int)ClipW(c), (int)ClipH(c));
  line(n++, LINE_VALUE, text);
  line(n++, LINE_BLANK, " ");
  const LONG elapsed = job->running ? ElapsedTimeQk(&job->timer) : 0;
  // Frames completed so far, since current is the next one to render. With first 10, last 29 and
  // current 15, 5 of 20 are done, and an elapsed 100 projects to 100 * 20 / 5 = 400.
  const LONG done = (LONG)std::trunc(job->current - job->first);
  // The first completed frame is needed before there is an average to project from, and done is
  // the divisor below.
  const bool estimate = job->running && done >= 1;
  const double estimated = estimate ? (double)elapsed * std::max<LONG>(job->last - job->first + 1, 1) / done : 0;
  WriteTimeLines(line, n, job->running, elapsed, estimate, estimated);
  UpdateGadgetQk(LOAD_INFO);
  SetGadgetStateQk(LOAD_BEFORE_AFTER, job->beforeAfter ? 1 : 0);
  if (!job->running && TrimLoadToBudget(job)) {
    // A trimmed range is exactly as long as the budget, so the budget is the new frame count.
    c->frameCount = c->frames = job->budget;
    WriteLoadRange(job);
  }
  SetLoadBar(job);
  // The pop-up counts its items from 1 and the size modes count from 0; the LOAD_SIZE case takes
  // the 1 off again.
  SetGadgetStateQk(LOAD_SIZE, c->sizeMode + 1);
  const bool custom = c->sizeMode == QK_SIZE_CUSTOM;
  Modify(LOAD_WIDTH, QK_TAG_HIDDEN, custom ? 0 : 1);
  Modify(LOAD_HEIGHT, QK_TAG_HIDDEN, custom ? 0 : 1);
  // Showing or hiding the two size fields changes the layout, so the palette is laid out again
  // after them.
  RebuildPaletteQk();
}

namespace {

// Fixes the range and size, creates the memory clip or clips and only then sets running. Each
// failure before that point aborts with running still 0, so the end step neither cleans up a load
// nor closes the dialog.
void LoadStart(LoadJob* job) {
  Document* d = job->document;
  QkClip* c = job->clip;
  TrimLoadToBudget(job);
  SetClipSize(job);
  // The frames are held at the clip's own size.
  c->width = ClipW(c);
  c->height = ClipH(c);
  c->frameCount = c->frames = job->last - job->first + 1;
  // A bitmap from an earlier start may have another size.
  FreeBitmapQk(job->scaled);
  job->scaled = nullptr;
  // Compared with the document's size and not the footage's, because the frames to be stored come
  // from the document's own buffer. Equal sizes need no scaling bitmap, and AtClipSize then passes
  // frames straight through.
  if (c->width != d->width || c->height != d->height) {
    job->scaled = AllocBitmapQk(c->width, c->height, 32);
    if (!job->scaled) {
      ReportOutOfMemoryText("Out of Memory!");
      AbortJobQk(job->job);
      return;
    }
  }
  if (!CreateClipQk(c, kCreator) || !BeginClipIOQk(c, nullptr)) {
    UserMessageQk(0, "Error Creating Ram Clip");
    AbortJobQk(job->job);
    return;
  }
  // Frame 0 of the clip stands for the first frame loaded.
  c->timeOrigin = job->first;
  FreeClipQk(job->second);
  job->second = nullptr;
  // Made after the first clip has its final size and frame count, so that the clone takes them
  // over. If the second clip cannot be created the load goes on with the first alone.
  if (job->beforeAfter && !(d->flags & DOC_FROM_SETTINGS)) {
    job->second = CloneClipQk(c);
    if (job->second && (!CreateClipQk(job->second, kCreator) || !BeginClipIOQk(job->second, nullptr))) {
      FreeClipQk(job->second);
      job->second = nullptr;
    }
    if (job->second) job->second->timeOrigin = job->first;
  }
  StartTimerQk(&job->timer);
  job->current = job->first;
  job->rate = d->clip->rate;
  // Set before the refresh, so that the refresh shows the progress lines and keeps the budget.
  job->running = 1;
  RefreshLoadInfo(job);
  BusyQk();
  EnableLoadGadgets(job, true);
  job->heldOpen = 0;
  // Holds the footage file open for the whole load instead of once a frame. If the document
  // already holds it, nothing is done here; heldOpen notes that this load took the hold, so that
  // LoadEnd gives back only its own.
  if (!(d->flags & DOC_CLIP_HELD_OPEN) && d->clip && d->clip->fileSpec) {
    if (!d->clip->open) OpenClipQk(d->clip, nullptr);
    if (BeginClipIOQk(d->clip, nullptr)) d->flags |= DOC_CLIP_HELD_OPEN, job->heldOpen = 1;
  }
}

// The bitmap as the clip holds it: itself, or scaled into the job's bitmap.
QkBitmap* AtClipSize(LoadJob* job, QkBitmap* b) {
  // One scaling bitmap serves both clips and is overwritten by the next call, so a result must be
  // used before the function is called again.
  if (!b || !job->scaled) return b;
  ResampleBitmap(b, job->scaled, 0);
  return job->scaled;
}

// Renders one document frame and stores it, with the background as its partner when there is a
// second clip. It then either leaves the job to step again or ends it.
void LoadFrame(LoadJob* job) {
  Document* d = job->document;
  if (!job->running) return;
  StepJobToFrame(d, job->current);
  const double rate = job->clip->outputRate > 0 ? job->clip->outputRate : (job->clip->rate > 0 ? job->clip->rate : 30.0);
  // Times in the memory clip count from 0 at the first loaded frame: with first 10, document frame
  // 12 is stored at time 2. The duration is one frame.
  const QkTime time{job->current - job->first, rate}, duration{1.0, rate};
  QkBitmap* frame = AtClipSize(job, Frame(d));
  bool ok = frame && AddFrameQk(job->clip, frame, &time, &duration);
  if (ok && job->second) {
    // The frame has already gone to its clip, so the scaling bitmap may now be overwritten with
    // the background.
    QkBitmap* background = AtClipSize(job, Background(d));
    ok = background && AddFrameQk(job->second, background, &time, &duration);
  }
  job->current += 1.0;
  if (ok && job->current <= job->last) {
    RefreshLoadInfo(job);
    return;
  }
  // Reached after the last frame of the range and also after a frame that could not be stored;
  // either way the load ends with what it has.
  job->finished = 1;
  AbortJobQk(job->job);
}

// Undoes what LoadStart took. The running test makes it do nothing for a load that never got going
// or has already ended.
void LoadEnd(LoadJob* job) {
  Document* d = job->document;
  if (!job->running) return;
  job->running = 0;
  FreeBitmapQk(job->scaled);
  job->scaled = nullptr;
  FrameJobRunning = 0;
  ObjectCacheSuspended = 0;
  EnableLoadGadgets(job, false);
  if (job->heldOpen && d->clip) {
    EndClipIOQk(d->clip, nullptr);
    // The footage is left open when the document has edited frames.
    if (!(d->flags & DOC_EDITED_FRAMES)) CloseClipQk(d->clip);
    d->flags &= ~DOC_CLIP_HELD_OPEN;
  }
  EndClipIOQk(job->clip, nullptr);
  if (job->second) EndClipIOQk(job->second, nullptr);
  NotBusyQk();
}

}  // namespace

intptr_t LoadIntoRamJobStep(QkJob* j, int message) {
  auto* job = static_cast<LoadJob*>(j->record);
  if (!job || !job->document) return 1;
  switch (message) {
    case QK_JOB_START: LoadStart(job); break;
    case QK_JOB_STEP: LoadFrame(job); break;
    case QK_JOB_END: {
      // Read before LoadEnd, which clears running.
      const bool ran = job->running != 0;
      LoadEnd(job);
      // The window opens with what was loaded, whether the range ended or the user stopped.
      if (ran) {
        // The result must be there before the palette closes, for that is what ends the modal loop
        // in RunJobPalette.
        SetModalResult(1);
        if (job->palette) ClosePaletteQk(job->palette);
      }
      break;
    }
    default: break;
  }
  return 1;
}

// Turns the user's changes into a new range, size or option in the job and its clip, then
// refreshes the dialog once at the end. It gives 1 for the keys and close requests it has used up
// and 0 for the rest.
intptr_t LoadIntoRamEvent(QkEvent* e) {
  LoadJob* job = LoadOf(e);
  if (!job) return 0;
  QkClip* c = job->clip;
  if (e->type == QK_EV_SHOWN) {
    WriteLoadRange(job);
    RefreshLoadInfo(job);
    return 0;
  }
  auto cancel = [&] {
    // During a load Cancel only stops the job: its end step closes the palette with result 1, and
    // the frames loaded so far are kept. Before a load it closes the dialog with result 0.
    if (job->running) {
      AbortJobQk(job->job);
    } else {
      SetModalResult(0);
      if (job->palette) ClosePaletteQk(job->palette);
    }
  };
  auto start = [&] {
    // A second press during a load is ignored, and so is an empty range.
    if (!job->running && job->job && job->last >= job->first) StartJobQk(job->job, nullptr);
  };
  bool refresh = false;
  if (e->type == QK_EV_GADGET) {
    switch (e->code) {
      case LOAD_START:
      case LOAD_END:
        // Taken only when the edit is finished; half-typed text would be parsed and clamped under
        // the user's hands.
        if (e->qualifier & QK_QUAL_RELEASED) {
          const LONG frame = (LONG)ParseTime(GetGadgetTextQk(e->code), c->rate, TIME_MODE_FRAME_NUMBER);
          const LONG lastFrame = job->document->clip ? job->document->clip->frameCount - 1 : frame;
          // Keeps the entry inside the clip, and at 0 for an empty one. In a clip of 100 frames
          // with last at 20, a start of 500 becomes 99; the swap below then makes the range 20 to
          // 99.
          const LONG f = std::clamp<LONG>(frame, 0, std::max<LONG>(lastFrame, 0));
          if (e->code == LOAD_START) job->first = f;
          else job->last = f;
          if (job->first > job->last) std::swap(job->first, job->last);
          c->frameCount = c->frames = job->last - job->first + 1;
          WriteLoadRange(job);
          refresh = true;
        }
        break;
      case LOAD_SIZE: {
        const TagItem tags[] = {{QK_TAG_SIZE_MODE, (uintptr_t)std::clamp<LONG>((LONG)e->number - 1, 0, 4)}, {TAG_DONE, 0}};
        SetClipOptionsQk(c, tags);
        SetClipSize(job);
        refresh = true;
        break;
      }
      case LOAD_WIDTH:
      case LOAD_HEIGHT:
        if (e->qualifier & QK_QUAL_RELEASED) {
          // A custom side is never less than 8 pixels.
          const LONG v = std::max<LONG>((LONG)GetGadgetValueQk(e->code), 8);
          const TagItem tags[] = {{e->code == LOAD_WIDTH ? (uint32_t)QK_TAG_CUSTOM_WIDTH : (uint32_t)QK_TAG_CUSTOM_HEIGHT, (uintptr_t)v},
                                  {TAG_DONE, 0}};
          SetClipOptionsQk(c, tags);
          SetClipSize(job);
          refresh = true;
        }
        break;
      case LOAD_BEFORE_AFTER:
        job->beforeAfter = e->number != 0.0 ? 1 : 0;
        refresh = true;
        break;
      case LOAD_RANGE:
        if (QkItem* bar = FindItemQk(LOAD_RANGE)) {
          // The bar has already stored the dragged range in its item, so it is taken from there
          // and not from the event.
          job->first = bar->min;
          job->last = bar->max;
          c->frameCount = c->frames = job->last - job->first + 1;
          WriteLoadRange(job);
        }
        refresh = true;
        break;
      case LOAD_GO: start(); break;
      case LOAD_CANCEL: cancel(); break;
      default: break;
    }
  } else if (e->type == QK_EV_KEY_COMMAND) {
    if (e->code == QK_CMD_OKAY) start();
    else if (e->code == QK_CMD_CANCEL || e->code == CMD_ABORT) cancel();
    else return 0;
    return 1;
  } else if (e->type == QK_EV_CLOSE_REQUEST) {
    cancel();
    return 1;
  }
  // While the job runs LoadFrame does the refreshing, and the range it works on must not be
  // trimmed under it.
  if (refresh && !job->running) RefreshLoadInfo(job);
  return 0;
}

void RunLoadIntoRamDialog(Document* d) {
  // 1.
  if (!d || !d->clip || d->clip->frameCount == 1) return;
  // Fewer than two frames would make no clip worth playing, so the dialog does not open.
  if (LoadIntoRamBudget(d, 0) < 2) return;
  // 2.
  QkClip* clip = CloneClipQk(d->clip);
  if (!clip) return;
  // From here the clone is turned into a plain memory clip: it loses the footage's file, fields,
  // pull-down and format options, and starts at full size.
  FreeFileSpecQk(clip->fileSpec);
  clip->fileSpec = nullptr;
  clip->isSequence = 0;
  clip->fieldOrder = QK_FIELDS_NONE;
  clip->pullDown = 0;
  clip->premultiplied = 1;
  clip->sizeMode = QK_SIZE_FULL;
  clip->customWidth = clip->width, clip->customHeight = clip->height;
  clip->referenceWidth = clip->outputWidth = clip->width;
  clip->referenceHeight = clip->outputHeight = clip->height;
  clip->timeOrigin = 0;
  FreeMemoryQk(clip->formatOptions);
  clip->formatOptions = nullptr;
  clip->formatOptionsSize = 0;
  clip->format = FindFormatQk("Ram");
  if (clip->outputRate <= 0) clip->outputRate = clip->rate;
  // The record lives on this function's stack and both the palette and the job point to it. That
  // holds because RunJobPalette returns only after the palette is finished and the job removed.
  LoadJob job{};
  job.document = d;
  job.clip = clip;
  job.budget = LoadIntoRamBudget(d, 0);
  // 3.
  InitPaletteQk();
  InitGroupQk();
  const TagItem box[] = {{QK_TAG_HOOK, QkTagValue(DocumentServices.InfoBoxHook)},
                         {QK_TAG_WIDTH, (uintptr_t)(AverageCharWidthQk() * 40)},
                         {QK_TAG_INFO_LINES, 10},
                         {QK_TAG_USER_DATA, 24},
                         {TAG_DONE, 0}};
  AddGadgetQk(LOAD_INFO, QK_POS_FIRST, 0, QK_GK_CUSTOM, 0, nullptr, box);
  EndGroupQk(1, QK_POS_FIRST, 0, "Information", nullptr);
  InitGroupQk();
  const TagItem text[] = {{QK_TAG_CHARS_WIDE, 12}, {TAG_DONE, 0}};
  AddGadgetQk(LOAD_START, QK_POS_FIRST, 0, QK_GK_TEXT, 3, "Start:", text);
  AddGadgetQk(LOAD_END, QK_POS_RIGHT_OF, LOAD_START, QK_GK_TEXT, 3, "End:", text);
  // The bar gets the address of this local, which outlives the palette because the palette is run
  // modally below.
  double rangeRate = clip->rate > 0 ? clip->rate : 30.0;
  const TagItem bar[] = {{QK_TAG_HOOK, QkTagValue(RenderServices.TimeRangeBarHook)},
                         {QK_TAG_WIDTH, (uintptr_t)(AverageCharWidthQk() * 40)},
                         {QK_TAG_HEIGHT, (uintptr_t)(AverageCharHeightQk() + 13)},
                         {QK_TAG_USER_DATA, QkTagValue(&rangeRate)},
                         {TAG_DONE, 0}};
  AddGadgetQk(LOAD_RANGE, QK_POS_BELOW, LOAD_START, QK_GK_CUSTOM, 0, nullptr, bar);
  EndGroupQk(2, QK_POS_BELOW, 1, "First/Last Frame", nullptr);
  InitGroupQk();
  const TagItem sizes[] = {{QK_TAG_ITEM_TEXT, QkTagValue("Full,Half,Quarter,Mini,Custom")}, {TAG_DONE, 0}};
  AddGadgetQk(LOAD_SIZE, QK_POS_FIRST, 0, QK_GK_POPUP, 0, nullptr, sizes);
  double cw = clip->width, ch = clip->height;
  const TagItem wTags[] = {{QK_TAG_VALUE, QkTagValue(&cw)}, {QK_TAG_CHARS_WIDE, 6}, {QK_TAG_HIDDEN, 1}, {TAG_DONE, 0}};
  const TagItem hTags[] = {{QK_TAG_VALUE, QkTagValue(&ch)}, {QK_TAG_CHARS_WIDE, 6}, {QK_TAG_HIDDEN, 1}, {TAG_DONE, 0}};
  AddGadgetQk(LOAD_WIDTH, QK_POS_RIGHT_OF, LOAD_SIZE, QK_GK_INTEGER, 3, "Width:", wTags);
  AddGadgetQk(LOAD_HEIGHT, QK_POS_RIGHT_OF, LOAD_WIDTH, QK_GK_INTEGER, 3, "Height:", hTags);
  EndGroupQk(3, QK_POS_BELOW, 2, "Frame Size", nullptr);
  InitGroupQk();
  const TagItem check[] = {{QK_TAG_DISABLED, (uintptr_t)((d->flags & DOC_FROM_SETTINGS) ? 1 : 0)}, {TAG_DONE, 0}};
  AddGadgetQk(LOAD_BEFORE_AFTER, QK_POS_FIRST, 0, QK_GK_CHECKBOX, 3, "Create Before and After Clips", check);
  EndGroupQk(4, QK_POS_BELOW, 3, "Options", nullptr);
  InitGroupQk();
  AddGadgetQk(LOAD_GO, QK_POS_FIRST, 0, QK_GK_BUTTON, 3, "Load", nullptr);
  AddGadgetQk(LOAD_CANCEL, QK_POS_RIGHT_OF, LOAD_GO, QK_GK_BUTTON, 3, "Cancel", nullptr);
  EndGroupQk(5, QK_POS_BELOW, 4, nullptr, nullptr);
  const QkKeyGroup* keys = EngineServices.RequestersKeyGroup();
  const TagItem end[] = {{QK_TAG_CALLBACK, QkTagValue(&LoadIntoRamEvent)},
                         {keys ? (uint32_t)QK_TAG_KEY_GROUP : (uint32_t)TAG_IGNORE, QkTagValue(keys)},
                         {TAG_DONE, 0}};
  job.palette = EndPaletteQk(PALETTE_LOAD_INTO_RAM, "Load into Ram", end);
  if (!job.palette) {
    FreeClipQk(clip);
    return;
  }
  SetPaletteUserDataQk(job.palette, &job);
  // 4.
  job.first = 0;
  // Starts with as much as fits from frame 0: a budget of 85 and a clip of 300 frames give 0 to
  // 84, and a clip of 40 frames gives 0 to 39.
  job.last = std::min<LONG>(job.budget, d->clip->frameCount) - 1;
  WriteLoadRange(&job);
  RefreshLoadInfo(&job);
  // 5.
  job.job = AddJobQk(LoadIntoRamJobStep, nullptr);
  if (job.job) job.job->record = &job;
  clip->frameCount = clip->frames = job.last - job.first + 1;
  Document* previous = CurrentDocument;
  // The load runs with this document as the current one; the caller's is put back after the time
  // is restored.
  CurrentDocument = d;
  const double savedTime = d->currentTime;
  const intptr_t result = RunJobPalette(job.palette, job.job);
  // 6. The time as it was, and the frame rendered at it again (the loading left the last
  // frame loaded in the working frame).
  CurrentDocument = d;
  // After a load the render is needed even if the time number is unchanged, hence the test of the
  // result as well.
  if (d->currentTime != savedTime || result) {
    SetDocumentTime(d, savedTime);
    PostChange(CHANGE_CURRENT_TIME);
    DispatchChanges();
  }
  CurrentDocument = previous;
  // 7.
  if (!(result && OpenRamPlayerWindow(d->name, d, clip, job.second))) {
    FreeClipQk(clip);
    FreeClipQk(job.second);
  }
}

// ---------------------------------------------------------------------------------------
// Updating RAM

namespace {

UpdateJob* UpdateOf(QkEvent* e) { return e && e->window ? static_cast<UpdateJob*>(PaletteUserDataQk(e->window)) : nullptr; }

// The next stale time after the given one, or a negative value when there is none. An active RAM
// window comes before the current document.
double NextStale(double after) {
  return RamPlayerActive ? RamPlayer::NextStaleFrameTimeActive(after) : RamPlayer::NextStaleFrameTime(CurrentDocument, after);
}

// Renders one stale frame by moving the document to its time and sending out the change. When no
// stale time is left it aborts the job, which is also how a complete update ends.
void UpdateFrame(UpdateJob* job) {
  // The search goes on from the frame last updated, so that a frame whose render does not
  // refresh it is not met again.
  const double t = NextStale(job->searchTime);
  if (t < 0) {
    AbortJobQk(job->job);
    return;
  }
  job->searchTime = t;
  Document* saved = CurrentDocument;
  Document* d = CurrentDocument;
  // With a RAM window active its owner renders the frame (the stale times are the owner's).
  if (!d && RamPlayerActive) d = RamPlayerActive->owner;
  if (!d) {
    AbortJobQk(job->job);
    return;
  }
  CurrentDocument = d;
  if (!d->backupFrame) d->backupFrame = AllocBitmapQk(d->width, d->height, 32);
  // The buffers are allocated only when missing, and a new one is marked as not yet cleared. The
  // pressure buffer is wanted only with a tablet.
  if (!d->coverageBuffer) d->coverageBuffer = AllocBitmapQk(d->width, d->height, 8), d->coverageCleared = 0;
  if (TabletAvailableQk() && !d->pressureBuffer) d->pressureBuffer = AllocBitmapQk(d->width, d->height, 8), d->pressureCleared = 0;
  SetDocumentTime(d, t);
  PostChange(CHANGE_CURRENT_TIME);
  DispatchChanges();
  // The backup is brought level with the frame just rendered. The byte count comes from the frame,
  // so both bitmaps must have the same size and row length.
  if (d->backupFrame && Frame(d)) memcpy(d->backupFrame->base, Frame(d)->base, (size_t)Frame(d)->rowBytes * Frame(d)->height);
  job->done += 1;
  ShowProgress(job->palette, &job->timer, job->done, job->count);
  CurrentDocument = saved;
}

}  // namespace

intptr_t UpdateRamJobStep(QkJob* j, int message) {
  auto* job = static_cast<UpdateJob*>(j->record);
  if (!job) return 1;
  switch (message) {
    case QK_JOB_START:
      StartTimerQk(&job->timer);
      job->done = 1;
      // Below any valid time, so that frame 0 is found as well; the count in RunUpdateRamJob
      // starts from the same value.
      job->searchTime = -1.0;
      ShowProgress(job->palette, &job->timer, job->done, job->count);
      BusyQk();
      break;
    case QK_JOB_STEP: UpdateFrame(job); break;
    case QK_JOB_END:
      SetModalResult(0);
      if (job->palette) ClosePaletteQk(job->palette);
      NotBusyQk();
      break;
    default: break;
  }
  return 1;
}

intptr_t UpdateRamEvent(QkEvent* e) {
  UpdateJob* job = UpdateOf(e);
  if (!job) return 0;
  if (e->type == QK_EV_SHOWN) {
    // The job starts only once the palette is on screen, so that its progress has somewhere to go.
    if (job->job) StartJobQk(job->job, nullptr);
    return 0;
  }
  if ((e->type == QK_EV_GADGET && e->code == PROGRESS_ABORT) || IsAbortKey(e) || e->type == QK_EV_CLOSE_REQUEST) {
    if (job->job) AbortJobQk(job->job);
    return e->type == QK_EV_GADGET ? 0 : 1;
  }
  return 0;
}

void RunUpdateRamJob() {
  // 1.
  if (!RamPlayerActive && !CurrentDocument) return;
  UpdateJob job{};
  // A walk through the stale times that only counts them, each time found being the start of the
  // next search. The total feeds the progress display; UpdateFrame searches again by itself.
  for (double t = NextStale(-1.0); t >= 0; t = NextStale(t)) ++job.count;
  if (job.count == 0) return;
  // 2.
  job.palette = BuildProgress(PALETTE_UPDATE_RAM, "Updating RAM", UpdateRamEvent, &job);
  if (!job.palette) return;
  // 3.
  RamPlayerWindow* ram = RamPlayerActive;
  Document* d = CurrentDocument;
  // Without a RAM window there is a current document, as the first test made sure.
  const double savedTime = ram ? ram->time : d->currentTime;
  job.job = AddJobQk(UpdateRamJobStep, nullptr);
  if (job.job) job.job->record = &job;
  RunJobPalette(job.palette, job.job);
  // 4.
  if (ram && RamPlayerActive == ram) {
    RamPlayer::SetTime(savedTime);
  } else if (d) {
    SetDocumentTime(d, savedTime);
  }
  PostChange(CHANGE_CURRENT_TIME);
  DispatchChanges();
}

// ---------------------------------------------------------------------------------------
// Save from RAM

namespace {

// The window whose clip is being written, set only while the palette runs. SaveFromRamEvent finds
// its record through it, and SaveClip refuses to start while it is set.
RamPlayerWindow* gSaving = nullptr;

// The first format in the library's order that has one of the two names, in any case of letters;
// null when neither is present, and the user must then choose one in the dialog.
const QkFormat* DefaultMovieFormat() {
  for (LONG i = 0; const QkFormat* f = GetFormatQk(i); ++i)
    if (f->name && (strcasecmp(f->name, "QuickTime") == 0 || strcasecmp(f->name, "Video for Windows") == 0)) return f;
  return nullptr;
}

// Writes one frame of the RAM window and moves on. It ends the job itself, after the last frame or
// at the first failure.
void SaveFrame(RamPlayerWindow* w) {
  QkClip* s = w->saveSettings;
  RamPlayer::SetTime(w->framesWritten);
  DispatchChanges();
  // An index past the end gives null and takes the failure path below instead of reading outside
  // the array.
  QkRamFrame* f = w->framesWritten < w->frameCount ? w->frames[w->framesWritten] : nullptr;
  bool ok = f && f->bitmap && w->conversion;
  if (ok) {
    RamFrameToArgb(f->bitmap, w->conversion);
    const double rate = s->outputRate > 0 ? s->outputRate : (s->rate > 0 ? s->rate : 30.0);
    const QkTime time{(double)w->framesWritten, rate}, duration{1.0, rate};
    ok = AddFrameQk(s, w->conversion, &time, &duration) != 0;
  }
  if (!ok) {
    UserFileErrorQk("Error Saving from RAM!", s->fileSpec);
    // Tells SaveClip that the error has been reported, so that the user is not told twice.
    w->saveFailed = 1;
    AbortJobQk(w->saveJob);
    return;
  }
  // Counted only after a successful write, so it is both the number of frames in the file and the
  // index of the next one.
  w->framesWritten += 1;
  ShowProgress(w->savePalette, &w->saveTimer, w->framesWritten, w->frameCount);
  if (w->framesWritten >= w->frameCount) AbortJobQk(w->saveJob);
}

}  // namespace

intptr_t SaveFromRamJobStep(QkJob* j, int message) {
  auto* w = static_cast<RamPlayerWindow*>(j->record);
  if (!w || !w->saveSettings) return 1;
  switch (message) {
    case QK_JOB_STEP: SaveFrame(w); break;
    case QK_JOB_END:
      SetModalResult(0);
      if (w->savePalette) ClosePaletteQk(w->savePalette);
      break;
    default: break;
  }
  return 1;
}

intptr_t SaveFromRamEvent(QkEvent* e) {
  RamPlayerWindow* w = gSaving;
  if (!w || !e) return 0;
  if (e->type == QK_EV_SHOWN) {
    if (w->saveJob) StartJobQk(w->saveJob, nullptr);
    return 0;
  }
  if ((e->type == QK_EV_GADGET && e->code == PROGRESS_ABORT) || IsAbortKey(e) || e->type == QK_EV_CLOSE_REQUEST) {
    if (w->saveJob) AbortJobQk(w->saveJob);
    return e->type == QK_EV_GADGET ? 0 : 1;
  }
  return 0;
}

// Saves the active window's clip through settings kept on the window: options, then a file name if
// there is none yet, then the modal job. Cancel in the options dialog gives 1; Cancel in the file
// request gives 0. A later save starts from the same settings and file.
LONG RamPlayer::SaveClip() {
  RamPlayerWindow* w = RamPlayerActive;
  if (!w || !w->clip || gSaving) return 0;
  // 1.
  if (!w->saveSettings) {
    QkClip* s = CloneClipQk(w->clip);
    if (!s) return 0;
    // The clone must not keep the RAM clip's file or format options, since it will be written in
    // another format.
    FreeFileSpecQk(s->fileSpec);
    s->fileSpec = nullptr;
    FreeMemoryQk(s->formatOptions);
    s->formatOptions = nullptr;
    s->formatOptionsSize = 0;
    s->format = DefaultMovieFormat();
    s->sizeMode = QK_SIZE_FULL;
    s->referenceWidth = s->outputWidth = s->width;
    s->referenceHeight = s->outputHeight = s->height;
    s->timeOrigin = 0;
    w->saveSettings = s;
  }
  QkClip* s = w->saveSettings;
  // 2.
  const TagItem formatOnly[] = {{OUTPUT_TAG_FORMAT_ONLY, 1}, {TAG_DONE, 0}};
  if (!RunOutputSettings(s, formatOnly)) return 1;
  if (!s->format) return 0;
  // 3.
  if (!s->fileSpec) {
    char name[256];
    snprintf(name, sizeof name, "%s", w->node.ln_Name ? w->node.ln_Name : "");
    // Cuts the last extension only: "shot.v2.mov" is offered as "shot.v2". The extension of the
    // chosen format is added afterwards.
    if (char* dot = strrchr(name, '.')) *dot = 0;
    char folder[1024];
    snprintf(folder, sizeof folder, "%s", LastRenderFolder);
    const QkFormat* before = s->format;
    const QkFormat* chosen = s->format;
    const TagItem tags[] = {{QK_TAG_REQ_FOLDER, QkTagValue(folder)},
                            {QK_TAG_REQ_FILE_NAME, QkTagValue(name)},
                            {QK_TAG_REQ_TITLE, QkTagValue("Save As")},
                            {QK_TAG_REQ_SAVE_FORM, 1},
                            {QK_TAG_REQ_OUTPUT_FORMAT, QkTagValue(&chosen)},
                            {TAG_DONE, 0}};
    QkFileSpec spec = (OptionFlags & OPT_FILE_BROWSER) ? RequestFileSpecQk(tags) : AskFileNameQk(tags);
    if (!spec) return 0;
    // The name gets the extension of the format that writes it.
    if (chosen && chosen != before) {
      FreeMemoryQk(s->formatOptions);
      s->formatOptions = nullptr;
      s->formatOptionsSize = 0;
      s->format = chosen;
    }
    spec = ApplyFormatExtension(spec, s->format);
    GetPathQk(spec, LastRenderFolder);
    // The settings own the name from here on; SaveClipAs frees it there.
    s->fileSpec = spec;
  }
  // Set at each save, because settings kept from an earlier one may hold another length.
  s->frameCount = s->frames = w->frameCount;
  // 4.
  FreeBitmapQk(w->conversion);
  // Each RAM frame is converted into this one 32-bit bitmap before it is written; it lasts for a
  // single save.
  w->conversion = AllocBitmapQk(w->clip->width, w->clip->height, 32);
  if (!w->conversion) {
    UserMessageQk(0, "Not enough memory to save clip!");
    return 0;
  }
  // 5.
  w->savePalette = BuildProgress(PALETTE_SAVE_FROM_RAM, "Saving from RAM", SaveFromRamEvent, w);
  if (!w->savePalette) {
    FreeBitmapQk(w->conversion);
    w->conversion = nullptr;
    return 0;
  }
  StartTimerQk(&w->saveTimer);
  w->framesWritten = 0;
  w->saveFailed = 0;
  const double savedTime = w->time;
  // 6.
  if (!CreateClipQk(s, kCreator) || !BeginClipIOQk(s, nullptr)) {
    UserFileErrorQk("Save failed", s->fileSpec);
    ClosePaletteQk(w->savePalette);
    w->savePalette = nullptr;
    CloseClipQk(s);
    FreeBitmapQk(w->conversion);
    w->conversion = nullptr;
    return 0;
  }
  BusyQk();
  w->saveJob = AddJobQk(SaveFromRamJobStep, nullptr);
  if (w->saveJob) w->saveJob->record = w;
  // Set before the palette shows, because its first event already looks for the window here and
  // starts the job.
  gSaving = w;
  RunJobPalette(w->savePalette, w->saveJob);
  gSaving = nullptr;
  NotBusyQk();
  // The last end of the I/O completes the file; one that cannot be completed is a failed save.
  const int completed = EndClipIOQk(s, nullptr);
  CloseClipQk(s);
  // Says nothing when SaveFrame has already reported a failure, or when the save was stopped
  // before its first frame.
  if (!completed && !w->saveFailed && w->framesWritten > 0) UserFileErrorQk("Error Saving from RAM!", s->fileSpec);
  FreeBitmapQk(w->conversion);
  w->conversion = nullptr;
  // The shown frame moved along with the save; it is put back only if this window is still the
  // active one.
  if (RamPlayerActive == w) {
    RamPlayer::SetTime(savedTime);
    DispatchChanges();
  }
  return 1;
}

LONG RamPlayer::SaveClipAs() {
  RamPlayerWindow* w = RamPlayerActive;
  if (!w) return 0;
  if (w->saveSettings) {
    // With the name gone SaveClip asks for a new one, while the format and its options stay as
    // last chosen. A window never saved before has no settings yet and is asked anyway.
    FreeFileSpecQk(w->saveSettings->fileSpec);
    w->saveSettings->fileSpec = nullptr;
  }
  return SaveClip();
}
