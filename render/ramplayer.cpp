/*
 * Keeps the list of open RAM windows, each showing the frames of a memory clip, and answers
 * requests for those frames by document time or by index. A document time becomes a frame index by
 * taking off the clip's time origin, while the active-window calls use the index directly. Edits
 * mark the covered frames stale and draw a cross into their pixels; a later render writes the
 * picture back and clears the mark. Time changes only set a flag and post a change, and the change
 * listener then brings the gadgets up to date. Other modules reach this code through the service
 * tables filled at the end.
 */
#include "render/ramplayer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/changes.h"
#include "core/globals.h"
#include "core/resample.h"
#include "document/document.h"
#include "document/document_services.h"
#include "document/objects.h"
#include "document/paintenv.h"
#include "engine/engine_services.h"
#include "objects/requester.h"
#include "render/ramjobs.h"
#include "render/ramstale.h"
#include "timeline/timeline_services.h"
#include "tools/tool_services.h"
#include "view/view_services.h"

RamPlayerWindow* RamPlayerActive = nullptr;
// All zero until Windows() runs NewList on it, so reach it through that function; a zeroed header
// is not yet a valid empty list.
List RamPlayer::Windows = {nullptr, nullptr, nullptr, 0};
LONG RamPlayer::ToolMode = 0;
LONG RamPlayer::Playing = 0;

namespace {

enum : LONG { GADGET_DISPLAY = 10, GADGET_RATE = 200, GADGET_OK = 120, GADGET_CANCEL = 121 };

List& Windows() {
  if (!RamPlayer::Windows.lh_Head) NewList(&RamPlayer::Windows);
  return RamPlayer::Windows;
}

RamPlayerWindow* First() {
  // The list ends in a sentinel node whose ln_Succ is null. In an empty list lh_Head points at
  // that sentinel, so the successor must be tested before the node is taken for a window.
  Node* n = Windows().lh_Head;
  return n && n->ln_Succ ? reinterpret_cast<RamPlayerWindow*>(n) : nullptr;
}

RamPlayerWindow* After(RamPlayerWindow* w) {
  Node* n = w->node.ln_Succ;
  return n && n->ln_Succ ? reinterpret_cast<RamPlayerWindow*>(n) : nullptr;
}

// Runs f on every window the document owns.
template <class F>
void ForOwned(Document* document, F f) {
  // Windows whose owner was forgotten hold a null owner, so without this test a null document
  // would match them all. The callback must not free the window it is given, because After() reads
  // its node next.
  if (!document) return;
  for (RamPlayerWindow* w = First(); w; w = After(w))
    if (w->owner == document) f(w);
}

double Origin(const RamPlayerWindow* w) { return w->clip ? w->clip->timeOrigin : 0.0; }

// The frame that stands for the index, or null.
QkRamFrame* FrameAt(const RamPlayerWindow* w, double index) {
  // Written as a negated comparison so that NaN is refused as well as negative numbers. The index
  // -0.5 must stop here, since trunc would turn it into frame 0.
  if (!(index >= 0) || index >= (double)w->frameCount) return nullptr;
  return w->frames[(size_t)std::trunc(index)];
}

// The frame of document time t: the clip's frame t - origin, counted in whole frames so that
// a time just before the origin finds none.
QkRamFrame* FrameForTime(const RamPlayerWindow* w, double time) { return FrameAt(w, std::floor(time - Origin(w))); }

}  // namespace

void RamFrameToArgb(const QkNativeBitmap* from, QkBitmap* to) {
  // Only the area both bitmaps share is converted; nothing is scaled. The target must have four
  // bytes a pixel, written as alpha, red, green, blue, while the source holds blue first.
  const LONG w = std::min(from->width, to->width), h = std::min(from->height, to->height);
  for (LONG y = 0; y < h; ++y) {
    const UBYTE* p = from->base + (size_t)y * from->rowBytes;
    UBYTE* q = to->base + (size_t)y * to->rowBytes;
    for (LONG x = 0; x < w; ++x, q += 4) {
      q[0] = 255;
      switch (from->depth) {
        case 16: {
          // Two bytes, low one first, hold five bits each of red, green and blue. Each is shifted
          // up by three, so 31 becomes 248 and 0 stays 0.
          const unsigned v = p[2 * x] | (unsigned)p[2 * x + 1] << 8;
          q[1] = (UBYTE)(((v >> 10) & 31) << 3), q[2] = (UBYTE)(((v >> 5) & 31) << 3), q[3] = (UBYTE)((v & 31) << 3);
          break;
        }
        case 24: q[1] = p[3 * x + 2], q[2] = p[3 * x + 1], q[3] = p[3 * x]; break;
        default: q[1] = p[4 * x + 2], q[2] = p[4 * x + 1], q[3] = p[4 * x]; break;
      }
    }
  }
}

namespace {

// The frame into a 32-bit bitmap: copied at the clip's size, scaled to another.
LONG CopyInto(const RamPlayerWindow* w, const QkRamFrame* frame, QkBitmap* bitmap) {
  if (!frame || !frame->bitmap || !bitmap || !bitmap->base || bitmap->depth != 32) return 0;
  if (bitmap->width == frame->bitmap->width && bitmap->height == frame->bitmap->height) {
    RamFrameToArgb(frame->bitmap, bitmap);
    return 1;
  }
  // The resampler is given two 32-bit bitmaps, so the frame is first converted at its own size and
  // then scaled. Returns 0 if the temporary bitmap can't be had.
  QkBitmap* full = AllocBitmapQk(frame->bitmap->width, frame->bitmap->height, 32);
  if (!full) return 0;
  RamFrameToArgb(frame->bitmap, full);
  const LONG done = TryResampleBitmap(full, bitmap, 0);
  FreeBitmapQk(full);
  (void)w;
  return done;
}

LONG CopyIntoNative(const RamPlayerWindow* w, const QkRamFrame* frame, QkNativeBitmap* bitmap) {
  if (!frame || !frame->bitmap || !bitmap || !bitmap->base) return 0;
  const QkNativeBitmap* from = frame->bitmap;
  if (bitmap->width == from->width && bitmap->height == from->height && bitmap->depth == from->depth) {
    // Copied row by row because the two bitmaps may have different rowBytes; only the pixel bytes
    // of each row are written.
    for (LONG y = 0; y < from->height; ++y)
      memcpy(bitmap->base + (size_t)y * bitmap->rowBytes, from->base + (size_t)y * from->rowBytes,
             (size_t)from->width * from->bytesPerPixel);
    return 1;
  }
  // Through 32 bits at the bitmap's size, then into its depth.
  QkBitmap* scaled = AllocBitmapQk(bitmap->width, bitmap->height, 32);
  if (!scaled) return 0;
  LONG done = CopyInto(w, frame, scaled);
  if (done) {
    // A blank clip with just the alpha mode set stands in for the window's clip, so that clip's
    // own alpha settings don't take part in this change of depth.
    QkClip plain{};
    plain.alphaMode = QK_ALPHA_COLOR;
    Interpret_Alpha(&plain, scaled, bitmap, nullptr);
  }
  FreeBitmapQk(scaled);
  return done;
}

// The pixel the stale cross is drawn with: the first two bytes 0xFF, the rest 0.
void PutCrossPixel(QkNativeBitmap* b, LONG x, LONG y) {
  // The cross is placed from the clip's size, so each pixel is checked against the bitmap really
  // written to.
  if (x < 0 || y < 0 || x >= b->width || y >= b->height) return;
  UBYTE* p = b->base + (size_t)y * b->rowBytes + (size_t)x * b->bytesPerPixel;
  // In 24 and 32 bits the first two bytes are blue and green, which gives cyan; in 16 bits they
  // are the whole pixel, which gives white.
  for (LONG i = 0; i < b->bytesPerPixel; ++i) p[i] = i < 2 ? 0xFF : 0x00;
}

void DrawStaleCross(RamPlayerWindow* w, QkRamFrame* frame) {
  QkNativeBitmap* b = frame->bitmap;
  if (!b) return;
  // The cross is at most 22 pixels wide, at the right edge of the first rows. For a clip 320 wide
  // and 240 high, r is 10, x runs from 298 to 318 with x + 1 beside it, and the rows run from 0 to
  // 20. A side of one pixel makes r -1 and nothing is drawn.
  const LONG s = std::min<LONG>({22, w->clip->width, w->clip->height});
  const LONG r = s / 2 - 1;
  if (r < 0) return;
  for (LONG i = 0; i <= 2 * r; ++i) {
    const LONG x = w->clip->width - 2 * r - 2 + i;
    PutCrossPixel(b, x, i);
    PutCrossPixel(b, x + 1, i);
    PutCrossPixel(b, x, 2 * r - i);
    PutCrossPixel(b, x + 1, 2 * r - i);
  }
}

void RedrawDisplay(RamPlayerWindow* w) {
  if (!w->palette) return;
  // Gadgets are addressed by number within the current palette, so the window's palette is made
  // current for the update and the former one is put back.
  QkPalette* saved = GetCurrentPaletteQk();
  if (SetCurrentPaletteObjQk(w->palette)) UpdateGadgetQk(GADGET_DISPLAY);
  SetCurrentPaletteObjQk(saved);
}

}  // namespace

// Frees a window already in the list, along with both clips it owns. The frames array holds only
// pointers to the clip's own frame nodes, so just the array is freed. The window menu isn't
// rebuilt here; the callers do that, CloseAll once after its last window.
void FreeRamPlayerWindow(RamPlayerWindow* w) {
  if (!w) return;
  if (RamPlayerActive == w) RamPlayerActive = nullptr;
  Remove(&w->node);
  FreeRamWindowPalette(w);
  FreeClipQk(w->clip);
  FreeClipQk(w->second);
  FreeClipQk(w->saveSettings);
  FreeBitmapQk(w->conversion);
  FreeMemoryQk(w->frames);
  FreeNodeNameQk(&w->node);
  FreeMemoryQk(w);
}

// ---------------------------------------------------------------------------------------
// Windows

LONG OpenRamPlayerWindow(const char* name, Document* owner, QkClip* clip, QkClip* second) {
  // On success the window owns both clips; whenever 0 is returned they still belong to the caller.
  // A clip without frames is refused, so an open window has at least one frame and frameCount - 1
  // is a valid index.
  if (!clip) return 0;
  LONG count = 0;
  for (MinNode* n = clip->ramFrames.mlh_Head; n && n->mln_Succ; n = n->mln_Succ) ++count;
  if (count <= 0) return 0;
  auto* w = static_cast<RamPlayerWindow*>(AllocMemoryQk(sizeof(RamPlayerWindow), 1));
  if (!w) return 0;
  w->frames = static_cast<QkRamFrame**>(AllocMemoryQk(sizeof(QkRamFrame*) * (size_t)count, 0));
  if (!w->frames || !AddName(&w->node, name ? name : "")) {
    FreeMemoryQk(w->frames);
    FreeMemoryQk(w);
    return 0;
  }
  LONG i = 0;
  // The linked list is flattened into an array in the same order, so a frame is found by index
  // without walking the list. The pointers hold only while the clip lives and its frame list isn't
  // changed.
  for (MinNode* n = clip->ramFrames.mlh_Head; n && n->mln_Succ; n = n->mln_Succ) w->frames[i++] = reinterpret_cast<QkRamFrame*>(n);
  w->frameCount = count;
  clip->frameCount = clip->frames = count;
  w->owner = owner;
  w->clip = clip;
  w->second = second;
  w->zoom = 1.0;
  w->time = 0.0;
  // Entries 1 and 2 are the first and last frame, both included; GetFrameCount works from them.
  w->frameRange[0] = 9, w->frameRange[1] = 0, w->frameRange[2] = count - 1;
  w->frameRange[3] = 0, w->frameRange[4] = count - 1;
  InitChannelGroup(&w->channels, nullptr, w->node.ln_Name);
  w->channels.id = 2;
  if (!OpenRamPlayerWindowPalette(w)) {
    // The caller keeps the clips.
    w->clip = w->second = nullptr;
    FreeMemoryQk(w->frames);
    FreeNodeNameQk(&w->node);
    FreeMemoryQk(w);
    return 0;
  }
  RamWindowRedraw(w);
  // Linked only once the palette is open. The failure path above therefore frees the parts by hand
  // rather than through FreeRamPlayerWindow, which would unlink a node that is in no list.
  AddTail(&Windows(), &w->node);
  DocumentServices.RebuildWindowMenu();
  return 1;
}

void RamPlayer::CloseAll() {
  while (RamPlayerWindow* w = First()) FreeRamPlayerWindow(w);
  RamPlayerActive = nullptr;
  DocumentServices.RebuildWindowMenu();
}

void RamPlayer::CloseActive() {
  if (!RamPlayerActive) return;
  FreeRamPlayerWindow(RamPlayerActive);
  DocumentServices.RebuildWindowMenu();
}

RamPlayerWindow* RamPlayer::NextWindow(RamPlayerWindow* window) { return window ? After(window) : First(); }

Document* RamPlayer::GetActiveOwner() { return RamPlayerActive ? RamPlayerActive->owner : nullptr; }

// The windows stay open with their frames but no longer match any document, so the calls that
// search by document pass them by. This keeps them from holding a pointer to a document that is
// going away.
void RamPlayer::ForgetOwner(Document* document) {
  ForOwned(document, [](RamPlayerWindow* w) { w->owner = nullptr; });
}

// The environment receives pointers into the window and its clip, not copies, so it must not be
// used after the window is freed. Without an active window it is left untouched.
void RamPlayer::DescribeActive(PaintEnvironment* env) {
  RamPlayerWindow* w = RamPlayerActive;
  if (!env || !w) return;
  env->owner = w;
  env->clip = w->clip;
  memcpy(env->timeRange, w->frameRange, sizeof env->timeRange);
  env->channelGroup = &w->channels;
  env->currentFrame = (LONG)std::trunc(w->time);
  env->width = w->clip ? w->clip->width : 0;
  env->height = w->clip ? w->clip->height : 0;
}

// ---------------------------------------------------------------------------------------
// Time and rate

double RamPlayer::GetTime() { return RamPlayerActive ? RamPlayerActive->time : 0.0; }

void RamPlayer::SetTime(double time) {
  RamPlayerWindow* w = RamPlayerActive;
  if (!w) return;
  // The time here is an index in the clip, with no origin applied. NaN and negative values become
  // 0. With 30 frames, 30 becomes 29, while 29.5 is kept and shows the last frame.
  if (!(time >= 0)) time = 0;
  if (time >= (double)w->frameCount) time = (double)w->frameCount - 1;
  if (time == w->time) return;
  w->time = time;
  w->timeChanged = 1;
  PostChange(CHANGE_CURRENT_TIME);
}

void RamPlayer::SyncDocumentTime(Document* document, double time) {
  ForOwned(document, [time](RamPlayerWindow* w) {
    // Not clamped, unlike SetTime: with an origin of 10, document time 25 gives 15, and 4 gives
    // -6, for which FrameAt finds no frame.
    const double t = time - Origin(w);
    if (t == w->time) return;
    w->time = t;
    w->timeChanged = 1;
    PostChange(CHANGE_CURRENT_TIME);
  });
}

void RamPlayer::RefreshTimeGadgets() {
  for (RamPlayerWindow* w = First(); w; w = After(w)) {
    // The flag is set by SetTime and SyncDocumentTime, so several time changes before a refresh
    // cost one gadget update for each window.
    if (!w->timeChanged) continue;
    if (w->palette) {
      QkPalette* saved = GetCurrentPaletteQk();
      if (SetCurrentPaletteObjQk(w->palette)) SetGadgetStateQk(GADGET_DISPLAY, w->time);
      SetCurrentPaletteObjQk(saved);
    }
    w->timeChanged = 0;
  }
}

LONG RamPlayer::GetFrameCount() {
  RamPlayerWindow* w = RamPlayerActive;
  return w ? w->frameRange[2] - w->frameRange[1] + 1 : 0;
}

double RamPlayer::GetFrameRate() { return RamPlayerActive && RamPlayerActive->clip ? RamPlayerActive->clip->rate : 0.0; }

void RamPlayer::SetFrameRate(double rate) {
  RamPlayerWindow* w = RamPlayerActive;
  if (!w || !w->clip) return;
  QkClip* c = w->clip;
  if (rate > 0) {
    c->rate = rate;
  } else {
    // A rate of zero or below, or NaN, asks the user instead. On cancel, or on an unusable answer,
    // the clip's rate stays as it was; the output and video rates are set to match it either way.
    double asked = c->rate;
    if (AskFrameRate(&asked) && asked > 0 && std::isfinite(asked)) c->rate = asked;
  }
  c->outputRate = c->videoRate = c->rate;
}

namespace {
// The requester's event function is passed only the event, so this carries the place for the
// answer. It points at a local of AskFrameRate and is valid only while that requester is open.
double* gAskedRate = nullptr;

intptr_t FrameRateEvent(QkEvent* e) {
  const LONG answer = RequesterAnswer(e, GADGET_OK, GADGET_CANCEL);
  // A negative answer means the event was neither OK nor Cancel, and the requester stays open. The
  // value must be read before CloseRequester, while the gadget still exists.
  if (answer < 0) return 0;
  if (answer && gAskedRate) *gAskedRate = GetGadgetValueQk(GADGET_RATE);
  CloseRequester(e->window, answer);
  return e->type == QK_EV_KEY ? 1 : 0;
}
}  // namespace

LONG AskFrameRate(double* rate) {
  if (!rate) return 0;
  // The gadget edits a local copy, so the caller's value changes only after OK.
  double typed = *rate;
  InitPaletteQk();
  InitGroupQk();
  const TagItem field[] = {{QK_TAG_VALUE, QkTagValue(&typed)}, {QK_TAG_CHARS_WIDE, 8}, {TAG_DONE, 0}};
  AddGadgetQk(GADGET_RATE, QK_POS_FIRST, 0, QK_GK_REAL, 3, "Frame Rate", field);
  EndGroupQk(1, QK_POS_FIRST, 0, nullptr, nullptr);
  InitGroupQk();
  AddOkCancelButtons(GADGET_OK, GADGET_CANCEL);
  EndGroupQk(2, QK_POS_BELOW, 1, nullptr, nullptr);
  double* saved = gAskedRate;
  gAskedRate = &typed;
  const intptr_t ok = ShowRequester(0, "Enter Frame Rate", FrameRateEvent);
  gAskedRate = saved;
  if (!ok) return 0;
  *rate = typed;
  return 1;
}

// ---------------------------------------------------------------------------------------
// The compositor's cache

LONG RamPlayer::HasFrame(Document* document, double time) {
  // A stale frame counts as absent. One current frame in any of the document's windows is enough.
  LONG found = 0;
  ForOwned(document, [&](RamPlayerWindow* w) {
    const QkRamFrame* f = FrameForTime(w, time);
    if (f && !(f->flags & QK_RAM_FRAME_STALE)) found = 1;
  });
  return found;
}

LONG RamPlayer::CopyFrame(Document* document, QkBitmap* bitmap, double time) {
  // The first owned window with a frame for this time decides the result; if its copy fails, later
  // windows aren't tried.
  for (RamPlayerWindow* w = First(); w; w = After(w))
    if (w->owner == document && document)
      if (const QkRamFrame* f = FrameForTime(w, time)) return CopyInto(w, f, bitmap);
  return 0;
}

LONG RamPlayer::CopyFrameNative(Document* document, QkNativeBitmap* bitmap, double time) {
  for (RamPlayerWindow* w = First(); w; w = After(w))
    if (w->owner == document && document)
      if (const QkRamFrame* f = FrameForTime(w, time)) return CopyIntoNative(w, f, bitmap);
  return 0;
}

LONG RamPlayer::CopyActiveFrame(QkBitmap* bitmap, double time) {
  RamPlayerWindow* w = RamPlayerActive;
  // Here the time is an index in the active window's clip, so the origin isn't taken off as it is
  // in CopyFrame.
  return w ? CopyInto(w, FrameAt(w, std::trunc(time)), bitmap) : 0;
}

LONG RamPlayer::CopyActiveFrameNative(QkNativeBitmap* bitmap, double time) {
  RamPlayerWindow* w = RamPlayerActive;
  return w ? CopyIntoNative(w, FrameAt(w, std::trunc(time)), bitmap) : 0;
}

void RamPlayer::RefreshFrame(Document* document, QkBitmap* frame, double time) {
  if (!frame || !frame->base) return;
  ForOwned(document, [&](RamPlayerWindow* w) {
    QkRamFrame* f = FrameForTime(w, time);
    // Frames that aren't stale are left alone, so a render costs nothing where the window is
    // current. The return leaves only this window's callback, and the document's other windows are
    // still visited.
    if (!f || !(f->flags & QK_RAM_FRAME_STALE) || !f->bitmap) return;
    if (frame->width == w->clip->width && frame->height == w->clip->height) {
      Interpret_Alpha(w->clip, frame, f->bitmap, nullptr);
    } else {
      QkBitmap* scaled = AllocBitmapQk(w->clip->width, w->clip->height, 32);
      if (!scaled) return;  // stays stale, to be refreshed by a later render
      ResampleBitmap(frame, scaled, 0);
      Interpret_Alpha(w->clip, scaled, f->bitmap, nullptr);
      FreeBitmapQk(scaled);
    }
    // Cleared only after the whole picture has been written, which also covers the cross. Clearing
    // it earlier would let HasFrame offer a frame still bearing the cross.
    f->flags &= ~QK_RAM_FRAME_STALE;
    RedrawDisplay(w);
  });
}

void RamPlayer::MarkFramesStale(Document* document, double first, double last) {
  // Refuses a reversed range, and NaN at either end.
  if (!(first <= last)) return;
  ForOwned(document, [&](RamPlayerWindow* w) {
    // The frames f = trunc(first) .. trunc(last) as indexes of the clip.
    const double from = std::max(0.0, std::trunc(first) - Origin(w));
    // With an origin of 10 and 30 frames, the range 5.0 to 12.9 gives from 0 and to 2, so three
    // frames are marked. A range wholly outside the clip leaves to below from, and the loop
    // doesn't run.
    const double to = std::min((double)w->frameCount - 1, std::trunc(last) - Origin(w));
    for (double i = from; i <= to; i += 1.0) {
      QkRamFrame* f = FrameAt(w, std::trunc(i));
      if (!f) continue;
      f->flags |= QK_RAM_FRAME_STALE;
      DrawStaleCross(w, f);
    }
    RedrawDisplay(w);
  });
}

namespace {
double NextStale(RamPlayerWindow* w, double time, double best) {
  for (LONG i = 0; i < w->frameCount; ++i) {
    if (!(w->frames[i]->flags & QK_RAM_FRAME_STALE)) continue;
    const double t = Origin(w) + i;
    // Strictly later than the given time, so a caller that passes back the last result moves on.
    // With an origin of 10 and stale indexes 2 and 5, time 12 gives 15. A negative best means none
    // found yet, and passing it from window to window yields the earliest of all.
    if (t > time && (best < 0 || t < best)) best = t;
  }
  return best;
}
}  // namespace

double RamPlayer::NextStaleFrameTime(Document* document, double time) {
  double best = -1.0;
  ForOwned(document, [&](RamPlayerWindow* w) { best = NextStale(w, time, best); });
  return best;
}

double RamPlayer::NextStaleFrameTimeActive(double time) {
  // The result is a document time with the origin added, although other calls on the active window
  // count from 0.
  return RamPlayerActive ? NextStale(RamPlayerActive, time, -1.0) : -1.0;
}

void RamPlayer::SetToolCursor(LONG mode) {
  // The mode is kept even when no window is active; the cursor is set only on an active window
  // that has a gadget.
  ToolMode = mode;
  RamPlayerWindow* w = RamPlayerActive;
  if (w && w->gadget) SetGadgetCursorQk(w->gadget, mode == 2 ? 1070 : mode == 1 ? 1080 : 1);
}

void RamPlayer::SetZoom(double zoom) {
  if (RamPlayerWindow* w = RamPlayerActive) {
    w->zoom = zoom;
    RamWindowRedraw(w);
  }
}

// ---------------------------------------------------------------------------------------
// Stale frames from edits

LONG HasStaleRamFrames() {
  auto stale = [](RamPlayerWindow* w) {
    for (LONG i = 0; i < w->frameCount; ++i)
      if (w->frames[i]->flags & QK_RAM_FRAME_STALE) return true;
    return false;
  };
  // An active window alone decides, whoever owns it; the current document's windows are looked at
  // only when none is active.
  if (RamPlayerActive) return stale(RamPlayerActive) ? 1 : 0;
  LONG any = 0;
  ForOwned(CurrentDocument, [&](RamPlayerWindow* w) { any |= stale(w) ? 1 : 0; });
  return any;
}

void RamPlayerOnChange(ULONG flags, void*) {
  // While a frame job runs, the gadgets follow the time only if a RAM window is active.
  if ((flags & (CHANGE_CURRENT_TIME | CHANGE_TIME_SCRUBBED)) && !(FrameJobRunning && !RamPlayerActive))
    RamPlayer::RefreshTimeGadgets();
  // Changes posted during a frame job don't mark frames, or the job's own stepping through time
  // could make stale the frames it has just rendered.
  if (FrameJobRunning || !(flags & (CHANGE_APPEARANCE | CHANGE_STACKING_ORDER | CHANGE_OBJECT_DATA))) return;
  Document* d = CurrentDocument;
  if (!d || !First()) return;
  // Each changed object marks only the frames from its start to its end, in the windows the
  // current document owns.
  for (ObjectNode* o = NextObject(nullptr); o; o = NextObject(o))
    if (o->flags & OBJECT_CHANGED) RamPlayer::MarkFramesStale(d, ObjectStartFrame(o), ObjectEndFrame(o));
}

void AddRamPlayerListener() {
  // Makes a second call harmless: the callback is added only if no live entry has it. Entries
  // flagged as removed don't count, and a null head means the list hasn't been set up yet.
  if (ChangeListeners.mlh_Head)
    for (MinNode* n = ChangeListeners.mlh_Head; n->mln_Succ; n = n->mln_Succ) {
      const auto* l = reinterpret_cast<const ChangeListener*>(n);
      if (l->callback == RamPlayerOnChange && !l->removed) return;
    }
  AddChangeListener(RamPlayerOnChange, nullptr, 10);
}

// ---------------------------------------------------------------------------------------

void InstallRenderServices() {
  // Must run before other modules call through these tables. Captureless lambdas adapt the
  // signatures where they differ: one supplies the current document and its time, another drops
  // CopyFrame's result, so that caller can't tell whether a frame was copied and has to ask
  // HasFrame.
  DocumentServices.IsRamPlayerActive = []() -> LONG { return RamPlayerActive != nullptr; };
  DocumentServices.RamPlayerMarkFramesStale = RamPlayer::MarkFramesStale;
  DocumentServices.RamPlayerRefreshFrame = RamPlayer::RefreshFrame;
  DocumentServices.RunLoadIntoRamDialog = RunLoadIntoRamDialog;
  DocumentServices.RamPlayerDescribeActive = RamPlayer::DescribeActive;
  DocumentServices.RamPlayerForgetDocument = RamPlayer::ForgetOwner;
  EngineServices.RamPlayerRefreshFrame = RamPlayer::RefreshFrame;
  EngineServices.RamPlayerSyncDocumentTime = [] {
    if (CurrentDocument) RamPlayer::SyncDocumentTime(CurrentDocument, CurrentDocument->currentTime);
  };
  EngineServices.RamPlayerRefreshTimeGadgets = RamPlayer::RefreshTimeGadgets;
  EngineServices.RamPlayerHasFrame = RamPlayer::HasFrame;
  EngineServices.RamPlayerCopyFrame = [](Document* d, QkBitmap* frame, double time) { RamPlayer::CopyFrame(d, frame, time); };
  ViewServices.RamPlayerCloseAll = RamPlayer::CloseAll;
  ToolServices.RamPlayerSetToolMode = RamPlayer::SetToolCursor;
  ToolServices.RamPlayerSetZoom = RamPlayer::SetZoom;
  TimelineServices.RamPlayerGetTime = RamPlayer::GetTime;
  TimelineServices.RamPlayerSetTime = RamPlayer::SetTime;
  TimelineServices.RamPlayerGetFrameRate = RamPlayer::GetFrameRate;
  TimelineServices.RamPlayerCopyActiveFrameNative = RamPlayer::CopyActiveFrameNative;
  TimelineServices.RamPlayerCopyFrameNative = RamPlayer::CopyFrameNative;
}
