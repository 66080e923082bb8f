/*
 * Renders a document's frame range into a movie, a numbered file sequence or a clip in memory,
 * driven from a modal dialog. RunRenderDialog keeps one RenderJob on its stack and shows the
 * dialog, and RenderDialogEvent turns clicks and keys into range edits or a start. A start goes
 * through BeginRenderOutput, sometimes by way of AskRenderFileName, which creates the output and
 * sets the range's running flag. The job's messages then reach RenderJobStart, RenderJobFrame and
 * RenderJobEnd through RenderJobStep. The start steps save the document's size, flags and field
 * order before changing them, and RenderJobEnd puts them back, so the two sides must stay in step.
 */
#include "render/renderjob.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/bitmaps.h"
#include "core/changes.h"
#include "core/globals.h"
#include "core/reports.h"
#include "core/textutil.h"
#include "document/document.h"
#include "document/document_services.h"
#include "engine/engine_services.h"
#include "engine/framebuffers.h"
#include "engine/masks.h"
#include "render/fields.h"
#include "render/jobinfo.h"
#include "render/outputsettings.h"
#include "render/ramplayer.h"
#include "render/render_services.h"
#include "view/docwindow.h"

// AskRenderFileName opens its requester here while the output has no file yet, and stores the
// folder of the last accepted name back into it.
char LastRenderFolder[1024] = "";

namespace {

// RunRenderDialog builds the gadgets under these ids and RenderDialogEvent switches on them. Which
// ones exist depends on the kind of dialog, so shared code has to look an id up before using it.
enum : LONG {
  GADGET_INFO = 1,
  GADGET_BIN = 2,
  GADGET_RENDER = 3,
  GADGET_RENDER_AS = 4,
  GADGET_ABORT = 5,
  GADGET_OUTPUT_SETTINGS = 6,
  GADGET_START = 7,
  GADGET_END = 8,
  GADGET_CLOSE = 9,
  GADGET_BEFORE_AFTER = 10,
  GADGET_RANGE = 11,
};
enum : LONG { CMD_RENDER_ABORT = 503 };
enum : ULONG { LINE_LABEL = INFO_LINE_LABEL, LINE_VALUE = INFO_LINE_VALUE, LINE_BLANK = INFO_LINE_BLANK, LINE_STATUS = 64 };
// The budget of a movie render: the largest LONG, so TrimToBudget leaves ordinary ranges alone. It
// is also the ceiling RamRenderBudget clamps to.
constexpr LONG kNoBudget = 0x7fffffff;
constexpr ULONG kCreator = QK_FOURCC('Q', 'Z', 'R', 'V');

const char kNotEnoughForPullDown[] = "Render 3:2 PullDown";
const char kNotEnoughToRender[] = "Render";
const char kReplace[] = "'%s' Already exists.\nReplace it?";
const char kSaveFailed[] = "Save failed";
const char kFrameFailed[] = "Error Saving Frame!!";
const char kFirstAfterLast[] = "The first frame to render comes after the last.";

// The output size when one is set, otherwise the clip's own. The budget, the field buffer and the
// working frame take their size from this pair, so they agree.
LONG Width(const QkClip* c) { return c->outputWidth > 0 ? c->outputWidth : c->width; }
LONG Height(const QkClip* c) { return c->outputHeight > 0 ? c->outputHeight : c->height; }
// The rate the output is written at: the source rate, 1.25 times it with pull-down.
double OutputRate(const QkClip* c) {
  // A missing or negative rate counts as 30. A source rate of 24 with pull-down gives 24 * 1.25 =
  // 30, which matches the five frames written for four rendered.
  const double rate = c->rate > 0 ? c->rate : 30.0;
  return c->pullDown ? rate * 1.25 : rate;
}
// No format counts as not a movie, so FirstExisting treats such an output as a sequence once it
// has more than one frame.
bool WritesMovies(const QkFormat* f) { return f && (f->exportProperties & QK_EXPORT_MOVIE); }

// Null while the document has no current frame buffer; RenderJobFrame takes that as a failed
// frame.
QkBitmap* Frame(Document* d) { return d->currentFrameBuffer ? d->currentFrameBuffer->frame : nullptr; }

// Sets one attribute of a gadget in the current palette, so callers put an OnDialog in scope
// first.
void Modify(LONG id, uint32_t tag, uintptr_t value) {
  const TagItem tags[] = {{tag, value}, {TAG_DONE, 0}};
  ModifyItemQk(id, tags);
}

// Makes the dialog's palette current for the calls that follow, and puts the old one back.
struct OnDialog {
  // `open` stays false when the job has no palette or it can't be made current, and callers return
  // before touching a gadget. The destructor restores the old palette in both cases, which lets
  // these scopes nest, as when RefreshRenderInfo calls WriteRangeTexts.
  explicit OnDialog(RenderJob* job) : saved(GetCurrentPaletteQk()) {
    open = job->palette && SetCurrentPaletteObjQk(job->palette);
  }
  ~OnDialog() { SetCurrentPaletteObjQk(saved); }
  QkPalette* saved;
  bool open = false;
};

// Call this after changing first or last from code, since the two text gadgets don't follow the
// range by themselves.
void WriteRangeTexts(RenderJob* job) {
  OnDialog on(job);
  if (!on.open) return;
  char text[32];
  FrameTimeText(text, job->range->first, job->output->rate);
  Modify(GADGET_START, QK_TAG_TEXT_VALUE, QkTagValue(text));
  FrameTimeText(text, job->range->last, job->output->rate);
  Modify(GADGET_END, QK_TAG_TEXT_VALUE, QkTagValue(text));
}

void SetRangeBar(Document* d, RenderJob* job) {
  OnDialog on(job);
  if (!on.open) return;
  const double none = 0;
  // The bar takes its frame count from the document, not from the range: a document whose last
  // frame is 99 gives 100. The value is handed over as a pointer because it is a double.
  const TagItem tags[] = {{QK_TAG_MINIMUM, (uintptr_t)(intptr_t)job->range->first},
                          {QK_TAG_MAXIMUM, (uintptr_t)(intptr_t)job->range->last},
                          {QK_TAG_VALUE, QkTagValue(&none)},
                          {QK_TAG_LIST_COUNT, (uintptr_t)(d->timeRange.last + 1)},
                          {TAG_DONE, 0}};
  ModifyItemQk(GADGET_RANGE, tags);
  UpdateGadgetQk(GADGET_RANGE);
}

// The range held to the budget; the End text follows a trim.
bool TrimToBudget(RenderJob* job) {
  RenderRange* r = job->range;
  // A budget of zero or less trims nothing, so callers must catch an empty RAM budget themselves.
  // With first 10, last 109 and a budget of 50, the 100 frames are too many and last becomes 59.
  // The 64-bit sums keep the length from overflowing, and true tells the caller that last has
  // moved.
  if (job->budget <= 0 || (int64_t)r->last - r->first + 1 <= job->budget) return false;
  r->last = (LONG)std::min<int64_t>((int64_t)r->first + job->budget - 1, 0x7fffffff);
  return true;
}

// While rendering only Abort acts.
void EnableGadgets(RenderJob* job, bool rendering) {
  OnDialog on(job);
  if (!on.open) return;
  Modify(GADGET_ABORT, QK_TAG_DISABLED, rendering ? 0 : 1);
  for (LONG id : {GADGET_OUTPUT_SETTINGS, GADGET_BEFORE_AFTER, GADGET_BIN, GADGET_RENDER, GADGET_RENDER_AS, GADGET_CLOSE,
                  GADGET_RANGE, GADGET_START, GADGET_END}) {
    // The list covers both dialogs: Before and After is in the RAM one, Render As in the movie
    // one, and the bin button depends on the editing system. Ids the open dialog lacks are passed
    // over.
    if (!FindItemQk(id)) continue;
    LONG disabled = rendering ? 1 : 0;
    // Before and after clips need footage to come from.
    if (id == GADGET_BEFORE_AFTER && (job->document->flags & DOC_FROM_SETTINGS)) disabled = 1;
    Modify(id, QK_TAG_DISABLED, (uintptr_t)disabled);
  }
}

void FreeFieldBuffer(RenderJob* job) {
  FreeBitmapQk(job->fieldBuffer);
  // RenderJobFrame takes a non-null buffer as leave to do pull-down, so the pointer must not
  // outlive the bitmap.
  job->fieldBuffer = nullptr;
}

// The files the output will write that are already there: the first one's path, or "".
std::string FirstExisting(const QkClip* output, LONG frames) {
  // A movie or a single frame has one file to look for; a sequence has one for each written frame,
  // numbered from 0. Existence is tested by opening the file for reading and closing it again.
  const bool sequence = !WritesMovies(output->format) && frames > 1;
  const LONG count = sequence ? frames : 1;
  for (LONG i = 0; i < count; ++i) {
    QkFileSpec spec = OutputFileSpecQk(output, i);
    // When no name can be made for a number the search ends, and the result is "" as if nothing
    // were found.
    if (!spec) break;
    std::string path = FileSpecToDosQk(spec);
    QkFileInfo* f = OpenFileQk(spec, QK_READ);
    FreeFileSpecQk(spec);
    if (f) {
      CloseFileQk(f);
      return path;
    }
  }
  return "";
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Budget and file names

LONG RamRenderBudget(const QkClip* output, LONG beforeAfter) {
  // Gives how many frames a RAM render may hold, 0 when not even one fits. For 720 x 480 at 32
  // bits a frame takes 1,382,400 bytes. With 100 MB available, three frames are held back and the
  // remaining 100,710,400 bytes hold 72 frames; a MaxRamPlayerSize of 50 lowers that to 37.
  if (!output) return 0;
  // 64 bits throughout: the default MaxRamPlayerSize in bytes is far past 32.
  const int64_t frameBytes = (int64_t)SuggestedDepthQk() * Width(output) * Height(output) / 8;
  if (frameBytes <= 0) return 0;
  const uint64_t available = AvailableMemoryQk(16);
  const uint64_t reserve = 3ull * (uint64_t)frameBytes;
  // The values are unsigned, so subtracting a reserve larger than the available memory would wrap
  // to a huge room; the test gives 0 instead.
  uint64_t room = available < reserve ? 0 : available - reserve;
  // MaxRamPlayerSize counts megabytes. A negative setting is taken as 0 and leaves no budget.
  const uint64_t cap = (uint64_t)std::max<LONG>(MaxRamPlayerSize, 0) * 1048576ull;
  room = std::min(room, cap);
  int64_t budget = (int64_t)(room / (uint64_t)frameBytes);
  if (budget < 1) budget = 0;
  // With before and after clips a second frame is stored beside each rendered one, so half as many
  // fit; 37 becomes 18.
  if (beforeAfter) budget /= 2;
  return (LONG)std::min<int64_t>(budget, kNoBudget);
}

// Takes over the spec and returns the one to use from then on: the same spec, or a new one after
// freeing the old. Callers must go on with the result. With the extensions "jpg,jpeg", "shot.JPE"
// is kept, while "shot.avi" and "shot.jpeg" both become "shot.jpg", because an extension longer
// than three characters is not compared.
QkFileSpec ApplyFormatExtension(QkFileSpec spec, const QkFormat* format) {
  if (!spec) return nullptr;
  const std::string path = FileSpecToDosQk(spec);
  // The extension is the file name's: a folder's dot is no part of it.
  const size_t slash = path.find_last_of('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = path.find_last_of('.');
  // In "/a.b/shot" the last dot lies in the folder, so the name counts as having no extension and
  // one is appended.
  if (dot != std::string::npos && dot < nameStart) dot = std::string::npos;
  const std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
  std::string first;
  if (format && format->extensions) {
    const std::string list = format->extensions;
    first = list.substr(0, list.find(','));
    if (dot != std::string::npos && ext.size() <= 3) {
      // Only the typed extension is put in lower case; the format's list is compared as it stands.
      std::string lower = ext;
      for (char& c : lower) c = (char)std::tolower((unsigned char)c);
      // The format's extension codes are their first three characters.
      size_t start = 0;
      while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        // Empty entries between commas are skipped. A name ending in a bare dot has an empty
        // extension, which matches no entry, so it goes on to get a proper one.
        if (comma > start && list.substr(start, std::min<size_t>(comma - start, 3)) == lower) return spec;
        start = comma + 1;
      }
    }
  }
  std::string out = dot == std::string::npos ? path : path.substr(0, dot);
  // Without a format, or with one that lists no extensions, `first` is empty and the old extension
  // is just removed.
  if (!first.empty()) out.append(1, '.').append(first, 0, 3);
  QkFileSpec result = MakeFileSpecQk(out.c_str());
  // If the new spec can't be made, the caller gets the old one back, unchanged and still valid.
  if (!result) return spec;
  FreeFileSpecQk(spec);
  return result;
}

// ---------------------------------------------------------------------------------------
// The working frame

LONG ResizeDocumentFrame(Document* d, LONG w, LONG h) {
  if (!d) return 0;
  // A matching size returns success without touching the buffers. This makes the resize at the end
  // of a render harmless when the one at its start failed or had nothing to do.
  if (d->width == w && d->height == h) return 1;
  if (w <= 0 || h <= 0) return 0;
  FrameBuffer* b = d->currentFrameBuffer;
  // Everything new is made before anything old goes, so that memory running out leaves the
  // document as it was.
  const LONG number = FrameBufferCounter;
  char name[64];
  snprintf(name, sizeof name, "Trevanix Velmo Buffer %d", (int)number);
  QkBitmap* frame = AllocSharedBitmapQk(w, h, 32, name);
  QkBitmap* background = b && b->background ? AllocBitmapQk(w, h, 32) : nullptr;
  QkBitmap* backup = AllocBitmapQk(w, h, 32);
  QkBitmap* coverage = AllocBitmapQk(w, h, 8);
  QkBitmap* pressure = d->pressureBuffer ? AllocBitmapQk(w, h, 8) : nullptr;
  // Background and pressure bitmaps are made only where the document already had them, so the test
  // asks for them under the same conditions. A document without a frame buffer fails here too, and
  // whatever was made is freed.
  if (!b || !frame || (b->background && !background) || !backup || !coverage || (d->pressureBuffer && !pressure)) {
    for (QkBitmap* made : {frame, background, backup, coverage, pressure}) FreeBitmapQk(made);
    return 0;
  }
  FrameBufferCounter = number + 1;
  // The old size is needed for the render scale further down, after width and height have been
  // overwritten.
  const LONG oldW = d->width, oldH = d->height;
  d->width = w;
  d->height = h;
  d->bounds = {0, 0, w, h};
  d->renderContext.rect = {0, 0, w, h};
  SelectionFreeAll(d);
  // The other frame buffers (onion skin) are of the old size: the windows drop their layers
  // and the buffers go; they are made again at the new size when needed.
  for (Node* n = d->windows.lh_Head; n && n->ln_Succ; n = n->ln_Succ) {
    ULONG* flags = nullptr;
    if (OnionSettings* s = EngineServices.WindowOnion(reinterpret_cast<DocumentWindow*>(n), &flags))
      if (s->layers.lh_Head) FreeOnionLayers(s);
  }
  for (Node* n = d->frameBuffers.lh_Head; n && n->ln_Succ;) {
    // The successor is read first, because the node is part of the buffer freed below.
    Node* next = n->ln_Succ;
    auto* other = reinterpret_cast<FrameBuffer*>(n);
    if (other != b) {
      Remove(n);
      FreeBitmapQk(other->frame);
      FreeBitmapQk(other->background);
      FreeBitmapQk(other->saved);
      FreeMemoryQk(other);
    }
    n = next;
  }
  FreeBitmapQk(b->frame);
  FreeBitmapQk(b->background);
  FreeBitmapQk(b->saved);
  b->saved = nullptr;
  FreeBitmapQk(d->backupFrame);
  FreeBitmapQk(d->scratchMask);
  // The scratch mask and the saved frame are dropped without a replacement, so their pointers are
  // cleared and the mask is marked as not valid.
  d->scratchMask = nullptr;
  d->scratchMaskValid = 0;
  FreeBitmapQk(d->coverageBuffer);
  FreeBitmapQk(d->pressureBuffer);
  b->frame = frame;
  b->background = background;
  b->number = number;
  b->width = w;
  b->height = h;
  d->backupFrame = backup;
  d->coverageBuffer = coverage;
  d->pressureBuffer = pressure;
  d->coverageCleared = d->pressureCleared = 0;
  // This is the address of the buffer's frame field, not the bitmap itself, so the context follows
  // whenever the field gets another bitmap.
  d->renderContext.bitmap = &b->frame;
  FillBitmap32(frame, 0xFF000000u);
  d->flags |= DOC_FULL_RENDER;
  // The scale gathers the size changes: going from 1920 to 960 wide halves it, and going back
  // doubles it again. A render therefore leaves the scale as it found it once both resizes have
  // succeeded.
  d->renderScaleX *= (double)w / oldW;
  d->renderScaleY *= (double)h / oldH;
  // The next render reads the background again.
  b->renderedTime = -1.0;
  b->backgroundTime = -1.0;
  b->frameTime = -1.0;
  for (Node* n = d->windows.lh_Head; n && n->ln_Succ; n = n->ln_Succ)
    FitWindowToZoom(reinterpret_cast<DocumentWindow*>(n), -1, -1, 0, 0);
  return 1;
}

// ---------------------------------------------------------------------------------------
// The information box

void RefreshRenderInfo(Document* d, RenderJob* job) {
  // Rewrites the whole box from the range and the job, then brings the other gadgets into line.
  // `n` is the next free line; the Write helpers take it and return it moved on, so the order of
  // the calls is the order on screen.
  if (!d || !job || !job->range) return;
  RenderRange* r = job->range;
  QkClip* o = job->output;
  // 1. The budget is worked out again while nothing runs.
  if (!(r->status & 0xF)) job->budget = job->toRam ? RamRenderBudget(o, job->beforeAfter) : kNoBudget;
  OnDialog on(job);
  if (!on.open) return;
  auto line = [](LONG n, ULONG style, const char* text) { DocumentServices.SetInfoBoxLine(GADGET_INFO, n, style, text); };
  char text[1200], a[40];
  LONG n = 0;
  // 2.
  if (!job->toRam) {
    line(n++, LINE_LABEL, "File Name: ");
    snprintf(text, sizeof text, "%s", o->fileSpec ? FileSpecToDosQk(o->fileSpec) : "Not Set");
    // The box is 70 characters wide and its labels take the first 17, which leaves 53 for the
    // path.
    ShortenTextMiddle(text, 70 - 17);
    line(n++, LINE_VALUE, text);
    line(n++, LINE_LABEL, "Output Format: ");
    // The word Sequence follows the document's length, not the range chosen for rendering.
    const bool sequence = d->timeRange.last > 0 && o->format && !WritesMovies(o->format);
    snprintf(text, sizeof text, "%s%s", o->format ? o->format->name : "", sequence ? " Sequence" : "");
    line(n++, LINE_VALUE, text);
    line(n++, LINE_BLANK, " ");
  } else {
    n = WriteBudgetLines(line, n, job->budget, r->first, r->last);
  }
  // 3.
  n = WriteRangeLines(line, n, r->first, r->last, o->rate);
  line(n++, LINE_LABEL, "Current Frame: ");
  FrameTimeText(a, r->current, r->rate);
  if (r->running) {
    FrameProgressText(text, sizeof text, a, r->current, r->first, r->last);
    line(n++, LINE_VALUE, text);
  } else {
    line(n++, LINE_VALUE, a);
  }
  line(n++, LINE_BLANK, " ");
  // 4.
  const LONG elapsed = r->running ? ElapsedTimeQk(&r->timer) : 0;
  const LONG done = (LONG)std::trunc(r->current - r->first);
  // At least one finished frame is required, which also keeps the division below from dividing by
  // zero. With first 0, last 100, current 25 and 10 units elapsed, the estimate for the whole
  // render is 10 * 100 / 25 = 40.
  const bool estimate = r->running && done >= 1 && (r->status & RENDER_SAVING);
  const double estimated = estimate ? (double)elapsed * std::max<LONG>(r->last - r->first, 1) / done : 0;
  n = WriteTimeLines(line, n, r->running, elapsed, estimate, estimated);
  // 5.
  const char* status = (r->status & RENDER_FINISHED) ? "Rendering Finished"
                       : (r->status & RENDER_SAVING) ? "Saving..."
                       : (r->status & RENDER_RENDERING) ? "Rendering..."
                                                        : "";
  line(n++, LINE_STATUS, status);
  UpdateGadgetQk(GADGET_INFO);
  // 6.
  if (FindItemQk(GADGET_BEFORE_AFTER)) SetGadgetStateQk(GADGET_BEFORE_AFTER, job->beforeAfter ? 1 : 0);
  // Ticking Before and After halves the budget, so the range may have to shrink here: with a
  // budget falling from 72 to 36, frames 0 to 71 become 0 to 35. After a trim the range is as long
  // as the budget, which is why the budget serves as the frame count.
  if (!r->running && TrimToBudget(job)) {
    o->frameCount = o->frames = job->budget;
    WriteRangeTexts(job);
  }
  // Comes last so that the bar shows the range after a possible trim.
  SetRangeBar(d, job);
}

// ---------------------------------------------------------------------------------------
// Starting

void BeginRenderOutput(Document* d, RenderJob* job, LONG noReplaceQuestion) {
  RenderRange* r = job->range;
  QkClip* o = job->output;
  // 1.
  const bool bin = job->toBin && IsKelpraInstalledQk();
  // AskRenderFileName comes back here once it has a name. The RAM and bin cases are left out
  // because it would send them straight back without one, and the two would call each other
  // without end.
  if (!o->fileSpec && !job->toRam && !bin) {
    AskRenderFileName(d, job);
    return;
  }
  if (r->running) return;
  if (r->first > r->last || r->first < 0) {
    UserMessageQk(kFirstAfterLast);
    return;
  }
  // A finished render's status goes: the budget is worked out afresh for this one.
  r->status = 0;
  job->budget = job->toRam ? RamRenderBudget(o, job->beforeAfter) : kNoBudget;
  // TrimToBudget ignores a budget of 0, so a RAM render without room for one frame has to stop
  // here.
  if (job->toRam && job->budget < 1) {
    ReportOutOfMemoryText(kNotEnoughToRender);
    RefreshRenderInfo(d, job);
    return;
  }
  // 2.
  if (TrimToBudget(job)) WriteRangeTexts(job);
  o->frameCount = o->frames = r->last - r->first + 1;
  // The rate written follows the source rate as it is now.
  o->outputRate = o->videoRate = OutputRate(o);
  // 3.
  if (bin) {
    char base[256];
    snprintf(base, sizeof base, "%s", d->name ? d->name : "");
    // Only the last extension is cut off: "Shot.v2.mov" becomes "Shot.v2".
    if (char* dot = strrchr(base, '.')) *dot = 0;
    // The length in microseconds: 60 frames at 30 a second give 2,000,000.
    const double micros = (double)(r->last - r->first + 1) / o->outputRate * 1000000.0;
    char path[1024];
    // No file name from the bin means no render; nothing has been allocated yet, so returning is
    // enough.
    if (!SpecifyKelpraRecordQk(base, micros, path)) return;
    FreeFileSpecQk(o->fileSpec);
    o->fileSpec = ApplyFormatExtension(MakeFileSpecQk(path), o->format);
    noReplaceQuestion = 1;
  }
  // 4.
  r->current = r->first;
  r->rate = o->rate;
  // 5.
  if (o->pullDown) {
    // Half the height, as the buffer holds one field, that is every other line of a frame.
    job->fieldBuffer = AllocBitmapQk(Width(o), Height(o) / 2, 32);
    if (!job->fieldBuffer) {
      ReportOutOfMemoryText(kNotEnoughForPullDown);
      r->running = 0;
      return;
    }
  }
  // 6. Nothing is written over without asking. The requester asked about the name itself;
  // the numbered files of a sequence it never saw.
  if (o->fileSpec && !job->toRam) {
    // An upper limit on the numbered files to look for. Five quarters are rounded up and one is
    // added: 4 rendered frames give 23 / 4 + 1 = 6 names, 10 give 14.
    const LONG written = o->pullDown ? (LONG)std::min<int64_t>(((int64_t)o->frameCount * 5 + 3) / 4 + 1, 0x7fffffff)
                                     : o->frameCount;
    const std::string existing = FirstExisting(o, written);
    // The question is skipped only when the file found is the very name the requester returned. A
    // numbered file has a different path and is still asked about.
    const bool askedAlready = noReplaceQuestion && existing == FileSpecToDosQk(o->fileSpec);
    if (!existing.empty() && !askedAlready) {
      const size_t slash = existing.find_last_of('/');
      const std::string name = slash == std::string::npos ? existing : existing.substr(slash + 1);
      if (!AskUserQk(kReplace, name.c_str())) {
        r->running = 0;
        FreeFieldBuffer(job);
        return;
      }
    }
  }
  // 7.
  job->framesWritten = 0;
  job->writeFailed = 0;
  // I/O begins only if the clip could be created; when either step fails, the clip is closed and
  // the dialog stays ready for another try.
  if (!CreateClipQk(o, kCreator) || !BeginClipIOQk(o, nullptr)) {
    UserFileErrorQk(kSaveFailed, o->fileSpec);
    CloseClipQk(o);
    r->running = 0;
    FreeFieldBuffer(job);
    return;
  }
  // 8.
  if (job->toRam) {
    FreeClipQk(job->second);
    job->second = nullptr;
    if (job->beforeAfter && !(d->flags & DOC_FROM_SETTINGS)) {
      job->second = CloneClipQk(o);
      // A second clip that can't be set up doesn't stop the render: it goes on with the main clip
      // alone and `second` stays null.
      if (job->second && (!CreateClipQk(job->second, kCreator) || !BeginClipIOQk(job->second, nullptr))) {
        FreeClipQk(job->second);
        job->second = nullptr;
      }
    }
    // Frames are stamped from 0 whatever the range, so the origin records where they belong. For
    // frames 100 to 149 the clip's frame 0 is document frame 100.
    o->timeOrigin = r->first;
    if (job->second) job->second->timeOrigin = r->first;
  }
  // 9.
  job->savedFlags = d->flags;
  job->savedFieldOrder = d->clip ? d->clip->fieldOrder : 0;
  d->flags &= ~(DOC_AUTO_OBJECT_DURATIONS | DOC_COMMIT_ON_FRAME);
  d->flags |= DOC_RENDERING_OUTPUT;
  job->savedTime = (LONG)std::trunc(d->currentTime);
  // Must be set before the job starts, since RenderJobStart, RenderJobFrame and RenderJobEnd each
  // return at once when it is 0.
  r->running = 1;
  // 10.
  if (o->fieldOrder != QK_FIELDS_NONE && !o->pullDown) {
    d->flags |= DOC_FIELD_RENDERING;
    // Footage without a field order takes the output's for the length of the render.
    // RenderJobFrame then finds the two equal and doesn't swap lines.
    if (d->clip && d->clip->fieldOrder == QK_FIELDS_NONE) d->clip->fieldOrder = o->fieldOrder;
  } else {
    d->flags &= ~DOC_FIELD_RENDERING;
  }
  // 11.
  StartTimerQk(&r->timer);
  EnableGadgets(job, true);
  StartJobQk(r->job, nullptr);
}

// RAM and bin renders need no requester and begin straight away. Otherwise cancelling leaves the
// output as it was, and an accepted name goes on to BeginRenderOutput with the replace question
// for that name marked as asked.
void AskRenderFileName(Document* d, RenderJob* job) {
  QkClip* o = job->output;
  if (job->toRam || (job->toBin && IsKelpraInstalledQk())) {
    BeginRenderOutput(d, job, 1);
    return;
  }
  char folder[1024] = "";
  char name[256] = "";
  if (o->fileSpec) {
    GetPathQk(o->fileSpec, folder);
    GetFileNameQk(o->fileSpec, name);
  } else {
    snprintf(folder, sizeof folder, "%s", LastRenderFolder);
  }
  // The requester gets the address of this copy, so the output's format stays untouched until the
  // user has accepted.
  const QkFormat* chosen = o->format;
  const TagItem tags[] = {{QK_TAG_REQ_FOLDER, QkTagValue(folder)},
                          {QK_TAG_REQ_FILE_NAME, QkTagValue(name)},
                          {QK_TAG_REQ_TITLE, QkTagValue("Render As")},
                          {QK_TAG_REQ_SAVE_FORM, 1},
                          {QK_TAG_REQ_OUTPUT_FORMAT, QkTagValue(&chosen)},
                          {TAG_DONE, 0}};
  QkFileSpec spec = (OptionFlags & OPT_FILE_BROWSER) ? RequestFileSpecQk(tags) : AskFileNameQk(tags);
  if (!spec) return;
  // The name takes the extension of the format that will write it.
  if (chosen && chosen != o->format) {
    FreeMemoryQk(o->formatOptions);
    o->formatOptions = nullptr;
    o->formatOptionsSize = 0;
    o->format = chosen;
  }
  spec = ApplyFormatExtension(spec, o->format);
  GetPathQk(spec, LastRenderFolder);
  FreeFileSpecQk(o->fileSpec);
  o->fileSpec = spec;
  // Shows the new name and format even if the render then fails to begin.
  RefreshRenderInfo(d, job);
  BeginRenderOutput(d, job, 1);
}

// ---------------------------------------------------------------------------------------
// The job

void RenderJobStart(Document* d, RenderJob* job) {
  RenderRange* r = job->range;
  if (!r->running) return;
  CurrentDocument = d;
  SetDocumentTime(d, r->first);
  DocumentServices.ViewSuspendOverlay(1);
  // Saved before the resize, for RenderJobEnd to go back to. If the resize fails the document
  // still has this size, and the later call has nothing to do.
  job->savedWidth = d->width;
  job->savedHeight = d->height;
  if (!ResizeDocumentFrame(d, Width(job->output), Height(job->output))) {
    // Without its working frame at the output's size nothing can be rendered.
    ReportOutOfMemoryText(kNotEnoughToRender);
    AbortJobQk(r->job);
    return;
  }
  if (!(d->flags & DOC_CLIP_HELD_OPEN) && d->clip && d->clip->fileSpec) {
    if (!d->clip->open) OpenClipQk(d->clip, nullptr);
    // The footage stays open with its I/O begun across the frames of the render. The flag is set
    // only if that worked, and it is what tells RenderJobEnd to end it.
    if (BeginClipIOQk(d->clip, nullptr)) d->flags |= DOC_CLIP_HELD_OPEN;
  }
}

// Writes the current frame, and its background to the second clip if there is one. The backup
// frame is freed first, so its memory is available during the write, and a new unfilled one is
// made afterwards; that can be null when memory is short.
LONG WriteRenderFrame(Document* d, RenderJob* job) {
  QkClip* o = job->output;
  FreeBitmapQk(d->backupFrame);
  d->backupFrame = nullptr;
  const double rate = o->outputRate > 0 ? o->outputRate : OutputRate(o);
  // Time counts written frames, not document frames: after 45 writes at rate 30 the next frame is
  // stamped 45. This gives the extra pull-down frames times of their own.
  QkTime time{(double)job->framesWritten, rate}, duration{1.0, rate};
  LONG ok = AddFrameQk(o, Frame(d), &time, &duration);
  if (ok && job->second) {
    QkBitmap* background = d->currentFrameBuffer ? d->currentFrameBuffer->background : nullptr;
    // A missing background counts as a failed write. The counter moves on only when both clips
    // have taken their frame, so their times stay equal.
    ok = background && AddFrameQk(job->second, background, &time, &duration);
  }
  if (ok) ++job->framesWritten;
  d->backupFrame = AllocBitmapQk(d->width, d->height, 32);
  return ok;
}

// One step of the job: render a frame, convert its fields, write it and advance. The result is 1
// while frames remain, but RenderJobStep doesn't use it; what ends the job is the AbortJobQk call
// below.
LONG RenderJobFrame(Document* d, RenderJob* job) {
  RenderRange* r = job->range;
  QkClip* o = job->output;
  if (!r->running) return 0;
  CurrentDocument = d;
  // 1.
  r->status = RENDER_RENDERING;
  RefreshRenderInfo(d, job);
  StepJobToFrame(d, r->current);
  // Set before the write so that the box shows the saving state, which is also the one in which a
  // time estimate appears.
  r->status = RENDER_SAVING;
  RefreshRenderInfo(d, job);
  QkBitmap* frame = Frame(d);
  bool ok = frame != nullptr;
  // 2. 3:2 pull-down: four rendered frames give five. A write left out on the first frame
  // counts as a success, so the phase's own writes follow.
  LONG phase = -1;
  if (ok && o->pullDown >= 1 && o->pullDown <= 5 && job->fieldBuffer) {
    // Settings 1 to 5 choose where in the four-frame cycle the render starts. Setting 1 has offset
    // 2, so its frames run through phases 2, 3, 0, 1. Settings 3 and 4 both start at phase 0, but
    // only 3 writes that first frame.
    static const LONG kOffsets[5] = {2, 3, 0, 0, 1};
    const LONG m = o->pullDown;
    const double since = r->current - r->first;
    const LONG k = (LONG)std::trunc(since) + kOffsets[m - 1];
    phase = k % 4;
    // True within a hundredth of a frame of the start, as the position is a double.
    const bool first = since * since < 0.0001;
    const LONG field = o->fieldOrder == QK_FIELDS_LOWER_FIRST ? 1 : 0;
    QkBitmap* buffer = job->fieldBuffer;
    // Phases 0, 1 and 3 write once and phase 2 twice, which makes 1 + 1 + 2 + 1 = 5. On the first
    // frame the buffer holds no field from an earlier frame, so the mixed frames of phases 1 and 2
    // are not written then; phase 2 still writes the frame after RestoreField.
    switch (phase) {
      case 0:
        if (!first || m == 3) ok = WriteRenderFrame(d, job);
        StoreField(frame, buffer, field);
        break;
      case 1:
        SwapField(frame, buffer, field);
        if (!first) ok = WriteRenderFrame(d, job);
        break;
      case 2:
        SwapField(frame, buffer, field);
        if (!first) ok = WriteRenderFrame(d, job);
        if (ok) {
          RestoreField(frame, buffer, field);
          ok = WriteRenderFrame(d, job);
        }
        break;
      default: ok = WriteRenderFrame(d, job); break;
    }
  } else if (ok) {
    // 3. Fields converted to the output's order.
    const LONG footage = d->clip ? d->clip->fieldOrder : QK_FIELDS_NONE;
    if (o->fieldOrder == QK_FIELDS_NONE && footage == QK_FIELDS_UPPER_FIRST) InterpolateOddLines(frame);
    else if (o->fieldOrder == QK_FIELDS_NONE && footage == QK_FIELDS_LOWER_FIRST) InterpolateEvenLines(frame);
    else if (o->fieldOrder != QK_FIELDS_NONE && footage != QK_FIELDS_NONE && o->fieldOrder != footage) SwapLinePairs(frame);
    ok = WriteRenderFrame(d, job);
  }
  // 4.
  r->current += 1.0;
  SetDocumentTime(d, r->current);
  // 5. A cycle cut short after its first swap still owes the field it holds.
  if (ok && phase == 1 && r->current > r->last) {
    // The frame has already been written, so its bitmap is reused: it is filled with the
    // document's packed colour and the held field is laid over it.
    FillBitmap32(frame, 0xFF000000u | d->packedColor);
    RestoreField(frame, job->fieldBuffer, o->fieldOrder == QK_FIELDS_LOWER_FIRST ? 1 : 0);
    ok = WriteRenderFrame(d, job);
  }
  // 6.
  if (r->current <= r->last && ok) return 1;
  r->status = RENDER_FINISHED;
  RefreshRenderInfo(d, job);
  AbortJobQk(r->job);
  if (!ok) {
    // Tells RenderJobEnd that the error has been reported, so the user doesn't see it twice.
    job->writeFailed = 1;
    UserFileErrorQk(kFrameFailed, o->fileSpec);
  }
  return 0;
}

void RenderJobEnd(Document* d, RenderJob* job) {
  RenderRange* r = job->range;
  QkClip* o = job->output;
  // Undoes what BeginRenderOutput and RenderJobStart set up. `running` is cleared near the end, so
  // a further call returns here and frees nothing twice.
  if (!r->running) return;
  if ((d->flags & DOC_CLIP_HELD_OPEN) && d->clip) {
    EndClipIOQk(d->clip, nullptr);
    if (!(d->flags & DOC_EDITED_FRAMES)) CloseClipQk(d->clip);
    d->flags &= ~DOC_CLIP_HELD_OPEN;
  }
  // A RAM clip is left open, because RunRenderDialog hands it to the player window after the
  // dialog has closed.
  const bool ram = o->format && (o->format->importProperties & QK_IMPORT_INTERNAL);
  // The last end of the output's I/O completes the file: a failure there is a failed write.
  const int completed = EndClipIOQk(o, nullptr);
  if (!ram) CloseClipQk(o);
  if (job->second) EndClipIOQk(job->second, nullptr);
  if (job->toBin && IsKelpraInstalledQk() && completed) FinalizeKelpraRecordQk();
  FreeFieldBuffer(job);
  if (d->backupFrame && Frame(d)) CopyBitmapPixels(Frame(d), d->backupFrame);
  if (!ResizeDocumentFrame(d, job->savedWidth, job->savedHeight)) ReportOutOfMemoryText(kNotEnoughToRender);
  FrameJobRunning = 0;
  ObjectCacheSuspended = 0;
  // The flags as they were, but for those the render's own reads changed (the clip's open state).
  const ULONG held = d->flags & DOC_CLIP_HELD_OPEN;
  d->flags = ((job->savedFlags & ~DOC_RENDERING_OUTPUT) & ~DOC_CLIP_HELD_OPEN) | held;
  if (d->clip) d->clip->fieldOrder = job->savedFieldOrder;
  // The frames the output holds: with pull-down a quarter more than were rendered.
  o->frameCount = o->frames = job->framesWritten;
  EnableGadgets(job, false);
  r->running = 0;
  DocumentServices.ViewSuspendOverlay(0);
  // Frames written that could not be completed into the file: said as a failed write is.
  if (!completed && !ram && job->framesWritten > 0 && !job->writeFailed) UserFileErrorQk(kFrameFailed, o->fileSpec);
}

intptr_t RenderJobStep(QkJob* job, int message) {
  auto* rj = static_cast<RenderJob*>(job->record);
  // The record is filled in after AddJobQk returns, so a job without one is accepted and ignored.
  if (!rj || !rj->document) return 1;
  switch (message) {
    case QK_JOB_START: RenderJobStart(rj->document, rj); break;
    case QK_JOB_STEP: RenderJobFrame(rj->document, rj); break;
    case QK_JOB_END:
      RenderJobEnd(rj->document, rj);
      // A RAM render closes its own dialog. The result 1 tells RunRenderDialog that there is a
      // clip to show, whereas a movie dialog stays open for another render.
      if (rj->toRam) {
        if (QkEnvironment* env = GetEnvironmentQk()) env->modalResult = 1;
        if (rj->palette) ClosePaletteQk(rj->palette);
      }
      break;
    default: break;
  }
  return 1;
}

// ---------------------------------------------------------------------------------------
// The dialog

namespace {

// Null until RunRenderDialog has stored the job in the palette, so earlier events fall through
// RenderDialogEvent unhandled.
RenderJob* JobOf(QkEvent* e) { return e && e->window ? static_cast<RenderJob*>(PaletteUserDataQk(e->window)) : nullptr; }

void CloseDialog(RenderJob* job, intptr_t result) {
  // The result is set before the palette closes, since RunRenderDialog reads it as soon as the
  // modal display returns. With 0 a RAM clip is freed instead of shown.
  if (QkEnvironment* env = GetEnvironmentQk()) env->modalResult = result;
  if (job->palette) ClosePaletteQk(job->palette);
}

// A typed Start or End: the frame it names.
void TakeTypedFrame(RenderJob* job, LONG id) {
  const double rate = job->output->rate;
  // The frame is taken as typed, without ordering or clamping; BeginRenderOutput refuses a first
  // frame that is negative or after the last. Rewriting the texts shows how the entry was
  // understood.
  const LONG frame = (LONG)ParseTime(GetGadgetTextQk(id), rate, TIME_MODE_FRAME_NUMBER);
  if (id == GADGET_START) job->range->first = frame;
  else job->range->last = frame;
  job->output->frameCount = job->output->frames = job->range->last - job->range->first + 1;
  WriteRangeTexts(job);
}

}  // namespace

// Returns 1 for the key commands and the close request it handles, 0 for the rest. Edits only set
// `refresh`, and the box is rebuilt once at the end, after the range and the output have their new
// values.
intptr_t RenderDialogEvent(QkEvent* e) {
  RenderJob* job = JobOf(e);
  if (!job) return 0;
  Document* d = job->document;
  RenderRange* r = job->range;
  // The gadgets take the range and the information once the window is there.
  if (e->type == QK_EV_SHOWN) {
    WriteRangeTexts(job);
    RefreshRenderInfo(d, job);
    return 0;
  }
  bool refresh = false;
  // Edits while idle leave the last render's status behind.
  auto edited = [&] {
    if (!r->running) r->status = 0;
    refresh = true;
  };
  if (e->type == QK_EV_GADGET) {
    switch (e->code) {
      case GADGET_BIN:
        job->toBin = 1;
        AskRenderFileName(d, job);
        break;
      case GADGET_RENDER:
        job->toBin = 0;
        BeginRenderOutput(d, job, 0);
        break;
      case GADGET_RENDER_AS:
        job->toBin = 0;
        AskRenderFileName(d, job);
        break;
      case GADGET_ABORT:
        // This only asks the job to stop; the clean-up is left to RenderJobEnd.
        if (r->running) AbortJobQk(r->job);
        break;
      case GADGET_OUTPUT_SETTINGS: {
        // A RAM render must keep its RAM format, so its settings dialog is opened without a format
        // choice. For a movie the same entry becomes TAG_IGNORE and the list keeps its shape.
        const TagItem tags[] = {{OUTPUT_TAG_FRAME_SIZE, 1},
                                {OUTPUT_TAG_REFERENCE_WIDTH, (uintptr_t)d->width},
                                {OUTPUT_TAG_REFERENCE_HEIGHT, (uintptr_t)d->height},
                                {OUTPUT_TAG_PULLDOWN_POPUP, 1},
                                {job->toRam ? (uint32_t)OUTPUT_TAG_NO_FORMAT : (uint32_t)TAG_IGNORE, 1},
                                {TAG_DONE, 0}};
        RunOutputSettings(job->output, tags);
        edited();
        break;
      }
      case GADGET_START:
      case GADGET_END:
        if (e->qualifier & QK_QUAL_RELEASED) {
          TakeTypedFrame(job, e->code);
          edited();
        }
        break;
      case GADGET_CLOSE:
        if (r->running) AbortJobQk(r->job);
        else CloseDialog(job, 0);
        break;
      case GADGET_BEFORE_AFTER:
        job->beforeAfter = e->number != 0.0 ? 1 : 0;
        edited();
        break;
      case GADGET_RANGE:
        if (QkItem* bar = FindItemQk(GADGET_RANGE)) {
          r->first = bar->min;
          r->last = bar->max;
          job->output->frameCount = job->output->frames = r->last - r->first + 1;
          WriteRangeTexts(job);
        }
        edited();
        break;
      default: break;
    }
  } else if (e->type == QK_EV_KEY_COMMAND) {
    switch (e->code) {
      case QK_CMD_OKAY:
        if (!r->running) {
          job->toBin = 0;
          BeginRenderOutput(d, job, 0);
        }
        return 1;
      case QK_CMD_CANCEL:
        // Escape stops a render; only an idle dialog closes.
        if (r->running) AbortJobQk(r->job);
        else CloseDialog(job, 0);
        return 1;
      case CMD_RENDER_ABORT:
        if (r->running) AbortJobQk(r->job);
        return 1;
      default: break;
    }
  } else if (e->type == QK_EV_CLOSE_REQUEST) {
    if (r->running) AbortJobQk(r->job);
    else CloseDialog(job, 0);
    return 1;
  }
  if (refresh) RefreshRenderInfo(d, job);
  return 0;
}

void RunRenderDialog(LONG toRam) {
  Document* d = CurrentDocument;
  if (!d || !d->outputSettings) return;
  // Lives on this stack while the palette and the job hold pointers to it, so both must be gone
  // before the function returns.
  RenderJob job{};
  QkClip* output = d->outputSettings;
  const LONG footageFieldOrder = d->clip ? d->clip->fieldOrder : 0;
  // 1.
  if (toRam) {
    // RAM rendering works on a copy, because the changes below would otherwise overwrite the
    // document's movie settings. The copy belongs to this function until the player window takes
    // it.
    output = CloneClipQk(d->outputSettings);
    if (!output) return;
    FreeFileSpecQk(output->fileSpec);
    output->fileSpec = nullptr;
    output->fieldOrder = QK_FIELDS_NONE;
    output->pullDown = 0;
    output->premultiplied = 1;
    output->sizeMode = QK_SIZE_FULL;
    // At the document's own size the resize in RenderJobStart has nothing to do, unless the user
    // picks another size in Output Settings.
    output->width = output->outputWidth = output->referenceWidth = d->width;
    output->height = output->outputHeight = output->referenceHeight = d->height;
    FreeMemoryQk(output->formatOptions);
    output->formatOptions = nullptr;
    output->formatOptionsSize = 0;
    output->format = nullptr;
    // Compared without regard to case, and the search runs to the end, so a later match replaces
    // an earlier one.
    for (LONG i = 0; const QkFormat* f = GetFormatQk(i); ++i)
      if (f->name && strcasecmp(f->name, "Ram") == 0) output->format = f;
    if (!output->format) output->format = FindFormatQk("Ram");
    if (d->clip) d->clip->fieldOrder = QK_FIELDS_NONE;
  }
  // Both ranges live in the document, so each dialog opens with the range it was last left with.
  RenderRange* r = toRam ? &d->ramRange : &d->movieRange;
  // A range of a document since made shorter stays inside it.
  r->last = std::min(r->last, d->timeRange.last);
  r->first = std::max(0, std::min(r->first, r->last));
  // 2.
  job.savedTime = (LONG)std::trunc(d->currentTime);
  job.document = d;
  job.output = output;
  job.range = r;
  job.toRam = toRam;
  // 3.
  InitPaletteQk();
  const LONG boxChars = toRam ? 40 : 70;
  InitGroupQk();
  // The labels end at the first column: 17 characters in, 24 for RAM's longest label.
  const TagItem box[] = {{QK_TAG_HOOK, QkTagValue(DocumentServices.InfoBoxHook)},
                         {QK_TAG_WIDTH, (uintptr_t)(AverageCharWidthQk() * boxChars)},
                         {QK_TAG_INFO_LINES, (uintptr_t)(toRam ? 10 : 11)},
                         {QK_TAG_USER_DATA, (uintptr_t)(toRam ? 24 : 17)},
                         {TAG_DONE, 0}};
  AddGadgetQk(GADGET_INFO, QK_POS_FIRST, 0, QK_GK_CUSTOM, 0, nullptr, box);
  EndGroupQk(1, QK_POS_FIRST, 0, "Information", nullptr);
  InitGroupQk();
  const TagItem text[] = {{QK_TAG_CHARS_WIDE, 12}, {TAG_DONE, 0}};
  AddGadgetQk(GADGET_START, QK_POS_FIRST, 0, QK_GK_TEXT, 3, "Start:", text);
  AddGadgetQk(GADGET_END, QK_POS_RIGHT_OF, GADGET_START, QK_GK_TEXT, 3, "End:", text);
  // The bar keeps the address of this variable, so it has to stay in scope until the dialog is
  // gone.
  double rangeRate = output->rate > 0 ? output->rate : 30.0;
  const TagItem bar[] = {{QK_TAG_HOOK, QkTagValue(RenderServices.TimeRangeBarHook)},
                         {QK_TAG_WIDTH, (uintptr_t)(AverageCharWidthQk() * boxChars)},
                         {QK_TAG_HEIGHT, (uintptr_t)(AverageCharHeightQk() + 13)},
                         {QK_TAG_USER_DATA, QkTagValue(&rangeRate)},
                         {TAG_DONE, 0}};
  AddGadgetQk(GADGET_RANGE, QK_POS_BELOW, GADGET_START, QK_GK_CUSTOM, 0, nullptr, bar);
  EndGroupQk(2, QK_POS_BELOW, 1, "First/Last Frame", nullptr);
  InitGroupQk();
  AddGadgetQk(GADGET_OUTPUT_SETTINGS, QK_POS_FIRST, 0, QK_GK_BUTTON, 3, "Output Settings...", nullptr);
  if (toRam) {
    const TagItem check[] = {{QK_TAG_DISABLED, (uintptr_t)((d->flags & DOC_FROM_SETTINGS) ? 1 : 0)}, {TAG_DONE, 0}};
    AddGadgetQk(GADGET_BEFORE_AFTER, QK_POS_RIGHT_OF, GADGET_OUTPUT_SETTINGS, QK_GK_CHECKBOX, 3,
                "Render Before and After Clips", check);
  }
  EndGroupQk(3, QK_POS_BELOW, 2, "Options", nullptr);
  InitGroupQk();
  LONG previous = 0;
  // The bin is offered only where the editing system's bin is there.
  if (!toRam && IsKelpraInstalledQk()) {
    AddGadgetQk(GADGET_BIN, QK_POS_FIRST, 0, QK_GK_BUTTON, 3, "Render to Bin", nullptr);
    previous = GADGET_BIN;
  }
  AddGadgetQk(GADGET_RENDER, previous ? QK_POS_RIGHT_OF : QK_POS_FIRST, previous, QK_GK_BUTTON, 3, "Render", nullptr);
  previous = GADGET_RENDER;
  if (!toRam) {
    AddGadgetQk(GADGET_RENDER_AS, QK_POS_RIGHT_OF, previous, QK_GK_BUTTON, 3, "Render As...", nullptr);
    previous = GADGET_RENDER_AS;
  }
  const TagItem disabled[] = {{QK_TAG_DISABLED, 1}, {TAG_DONE, 0}};
  AddGadgetQk(GADGET_ABORT, QK_POS_RIGHT_OF, previous, QK_GK_BUTTON, 3, "Abort", disabled);
  EndGroupQk(4, QK_POS_BELOW, 3, nullptr, nullptr);
  InitGroupQk();
  AddGadgetQk(GADGET_CLOSE, QK_POS_FIRST, 0, QK_GK_BUTTON, 3, "Close", nullptr);
  EndGroupQk(5, QK_POS_BELOW, 4, nullptr, nullptr);
  const QkKeyGroup* keys = EngineServices.RequestersKeyGroup();
  const TagItem end[] = {{QK_TAG_CALLBACK, QkTagValue(&RenderDialogEvent)},
                         {keys ? (uint32_t)QK_TAG_KEY_GROUP : (uint32_t)TAG_IGNORE, QkTagValue(keys)},
                         {TAG_DONE, 0}};
  job.palette = EndPaletteQk(PALETTE_RENDER, toRam ? "Render to Ram" : "Render Movie", end);
  // Without a palette nothing has started, so it is enough to free the RAM copy and give the
  // footage its field order back.
  if (!job.palette) {
    if (toRam) FreeClipQk(output);
    if (d->clip) d->clip->fieldOrder = footageFieldOrder;
    return;
  }
  SetPaletteUserDataQk(job.palette, &job);
  // 4.
  job.budget = toRam ? RamRenderBudget(output, 0) : kNoBudget;
  // Trimmed before the texts and the bar are filled, so they show the shorter range from the
  // start.
  TrimToBudget(&job);
  WriteRangeTexts(&job);
  SetRangeBar(d, &job);
  r->rate = 0;
  // The range outlives the dialog, so the status left by an earlier render is cleared before the
  // box is filled.
  r->status = 0;
  r->current = r->first;
  RefreshRenderInfo(d, &job);
  // 5. The job steps inside its own modal dialog.
  QkEnvironment* env = GetEnvironmentQk();
  // Both settings are changed for the length of the dialog and put back below, whether or not
  // anything was rendered.
  const LONG savedNoJobs = env ? env->noJobsInModal : 0, savedDefer = env ? env->deferCompose : 0;
  if (env) {
    env->noJobsInModal = 0;
    if (env->deferCompose >= 1) env->deferCompose -= 1;
  }
  // 6.
  r->job = AddJobQk(RenderJobStep, nullptr);
  if (r->job) r->job->record = &job;
  output->frameCount = output->frames = r->last - r->first + 1;
  // Cleared so that a result left by an earlier dialog isn't read as this one's.
  if (env) env->modalResult = 0;
  const TagItem show[] = {{QK_TAG_WINDOW_KIND, QK_WIN_MODAL}, {TAG_DONE, 0}};
  // Without a job nothing could render, so the palette is closed without being shown.
  if (r->job) DisplayPaletteQk(show);
  else ClosePaletteQk(job.palette);
  job.palette = nullptr;
  // Removed before `job` goes out of scope, as its record points there.
  if (r->job) RemoveJobQk(r->job);
  r->job = nullptr;
  const intptr_t result = env ? env->modalResult : 0;
  if (env) env->noJobsInModal = savedNoJobs, env->deferCompose = savedDefer;
  // 7.
  if (toRam && d->clip) d->clip->fieldOrder = footageFieldOrder;
  CurrentDocument = d;
  // The time is set and announced only if it differs from the saved whole frame, so closing an
  // idle dialog on such a frame triggers no change.
  if (d->currentTime != (double)job.savedTime) {
    SetDocumentTime(d, job.savedTime);
    PostChange(CHANGE_CURRENT_TIME);
    DispatchChanges();
  }
  // 8.
  if (toRam) {
    // On success the player window keeps both clips. If nothing was rendered or the window didn't
    // open, they are still this function's to free.
    if (!(result && OpenRamPlayerWindow(d->name, d, output, job.second))) {
      FreeClipQk(output);
      FreeClipQk(job.second);
    }
  }
}
