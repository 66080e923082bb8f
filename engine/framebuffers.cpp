/*
 * Keeps a document's list of frame buffers, one for the current time and one for each neighbouring
 * frame that onion skin shows. UpdateFrameBuffers marks the wanted buffers, rebuilds each window's
 * layer list, frees unmarked buffers and then renders those out of date. Layers only point at
 * buffers, which belong to the document and can be shared between windows. A renderedTime of -1
 * marks a buffer as stale: the invalidate functions set it and RenderOnionFrames acts on it.
 */
#include "engine/framebuffers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/bitmaps.h"
#include "core/changes.h"
#include "core/globals.h"
#include "document/document.h"
#include "document/objects.h"
#include "document/rendercache.h"
#include "engine/compositor.h"
#include "engine/dirtyrect.h"
#include "engine/engine_services.h"
#include "engine/engine_strings.h"

namespace {

const char kBufferName[] = "Trevanix Velmo Buffer %d";
// Layers this faint would not show.
constexpr double kFaintest = 1e-9;

// The list ends in a sentinel whose ln_Succ is null, so that node becomes null here. The cast
// needs node to stay the first member of FrameBuffer.
FrameBuffer* AsBuffer(Node* n) { return (n && n->ln_Succ) ? reinterpret_cast<FrameBuffer*>(n) : nullptr; }
FrameBuffer* FirstBuffer(Document* d) { return AsBuffer(d->frameBuffers.lh_Head); }
FrameBuffer* NextBuffer(FrameBuffer* b) { return AsBuffer(b->node.ln_Succ); }


LONG CountBuffers(Document* d) { return CountListQk(&d->frameBuffers); }

// Documents made from settings without embedded frames have no background to copy.
bool CreatedEmpty(const Document* d) { return (d->flags & DOC_FROM_SETTINGS) && !(d->flags & DOC_EDITED_FRAMES); }

// Does not unlink the buffer: one that is in the list must be removed first.
void FreeBuffer(FrameBuffer* b) {
  FreeBitmapQk(b->frame);
  FreeBitmapQk(b->background);
  FreeBitmapQk(b->saved);
  FreeMemoryQk(b);
}

// A new buffer for the frame time at the tail of the list; null (and nothing made) when
// memory ran out.
FrameBuffer* MakeBuffer(Document* d, double time) {
  auto* b = static_cast<FrameBuffer*>(AllocMemoryQk(sizeof(FrameBuffer), 1));
  if (!b) return nullptr;
  b->width = d->width;
  b->height = d->height;
  // -1 matches no frame time from 0 up, so a new buffer counts as not yet rendered.
  b->renderedTime = b->backgroundTime = -1.0;
  b->frameTime = time;
  b->number = FrameBufferCounter++;
  char name[64];
  snprintf(name, sizeof name, kBufferName, (int)b->number);
  b->frame = AllocSharedBitmapQk(d->width, d->height, 32, name);
  if (b->frame && !CreatedEmpty(d)) b->background = AllocBitmapQk(d->width, d->height, 32);
  // A missing background is a failure only when the document needs one.
  if (!b->frame || (!CreatedEmpty(d) && !b->background)) {
    FreeBuffer(b);
    return nullptr;
  }
  // Linked only once complete, so the list never holds a half-made buffer.
  AddTail(&d->frameBuffers, &b->node);
  return b;
}

FrameBuffer* FindBuffer(Document* d, double time) {
  for (FrameBuffer* b = FirstBuffer(d); b; b = NextBuffer(b))
    if (FrameTimesMatch(b->frameTime, time)) return b;
  return nullptr;
}

// The render context holds the address of the buffer's frame field, not the bitmap itself. Both
// pointers must move together, and before the old buffer is freed.
void MakeCurrent(Document* d, FrameBuffer* b) {
  d->currentFrameBuffer = b;
  d->renderContext.bitmap = b ? &b->frame : nullptr;
}

// The windows of the document with their onion settings (those that have any).
template <class F>
void ForEachOnionWindow(Document* d, F f) {
  for (Node* n = d->windows.lh_Head; n && n->ln_Succ; n = n->ln_Succ) {
    auto* window = reinterpret_cast<DocumentWindow*>(n);
    ULONG* flags = nullptr;
    if (OnionSettings* s = EngineServices.WindowOnion(window, &flags)) {
      if (!s->layers.lh_Head) NewList(&s->layers);  // a window record made without its settings
      f(window, s, flags);
    }
  }
}

// Moves every layer of the kind to the tail, as the given kind.
void MoveKindToTail(OnionSettings* s, UBYTE kind, UBYTE as) {
  // With layers P1, P2, C and P the kind to move, C is the stop: the list becomes P2, C, P1, then
  // C, P1, P2, and the walk ends at C. The moved layers keep their order.
  Node* stop = s->layers.lh_TailPred;  // layers moved are not met again
  for (Node* n = s->layers.lh_Head; n && n->ln_Succ;) {
    Node* next = n->ln_Succ;
    const bool last = n == stop;
    if (n->ln_Type == kind) {
      Remove(n);
      n->ln_Type = as;
      AddTail(&s->layers, n);
    }
    if (last) break;
    n = next;
  }
}

// Builds one window's layers; the buffer its current layer shows, or null.
FrameBuffer* BuildLayers(Document* d, OnionSettings* s, ULONG flags) {
  const double lastFrame = d->timeRange.last;
  FrameBuffer* current = nullptr;
  OnionLayerEntry* currentLayer = nullptr;
  // Only the frames of the document can show: counts past them (or below none) are held to
  // them, so a count of two billion is as many steps as the document has frames.
  const int64_t before = std::clamp<int64_t>(s->preceding, 0, (int64_t)std::ceil(std::max(0.0, d->currentTime)));
  const int64_t after =
      std::clamp<int64_t>(s->successive, 0, (int64_t)std::floor(std::max(0.0, lastFrame - d->currentTime)));
  // At time 2.5 a count of 5 preceding is held to 3, giving -0.5, 0.5 and 1.5; the range test
  // below drops -0.5.
  for (int64_t k = -before; k <= after; ++k) {
    const double t = d->currentTime + (double)k;
    if (t < 0 || t > lastFrame) continue;
    UBYTE kind;
    double opacity;
    // The nearest neighbour gets the full start value and each further one loses one fade. A start
    // of 0.5 and a fade of 0.2 give 0.5, 0.3 and 0.1; the fourth would be -0.1 and is skipped.
    if (k < 0) kind = ONION_PRECEDING, opacity = s->precedingStart - (double)(-k - 1) * s->precedingFade;
    else if (k == 0) kind = ONION_CURRENT, opacity = s->currentOpacity;
    else kind = ONION_SUCCESSIVE, opacity = s->successiveStart - (double)(k - 1) * s->successiveFade;
    // The current frame stays even at opacity 0, because its buffer is the function's result.
    if (k != 0 && opacity <= kFaintest) continue;
    FrameBuffer* b = FindBuffer(d, t);
    // Another window may already have made this buffer. If memory runs out, only this layer is
    // left out.
    if (!b) b = MakeBuffer(d, t);
    if (!b) continue;
    auto* layer = static_cast<OnionLayerEntry*>(AllocMemoryQk(sizeof(OnionLayerEntry), 1));
    if (!layer) continue;
    layer->node.ln_Type = kind;
    layer->buffer = b;
    layer->opacity = opacity;
    // Keeps the buffer through the sweep in UpdateFrameBuffers.
    b->flags |= 0x1;
    AddTail(&s->layers, &layer->node);
    if (k == 0) currentLayer = layer, current = b;
  }
  if (currentLayer) {
    // List order puts the current layer after its neighbours: P2, P1, C, S1 becomes P2, P1, S1, C.
    // Raising the preceding layers then gives S1, C, P2, P1.
    Remove(&currentLayer->node);
    AddTail(&s->layers, &currentLayer->node);
  }
  if (flags & WINDOW_FLAG_PRECEDING_ABOVE) MoveKindToTail(s, ONION_PRECEDING, ONION_ABOVE);
  if (flags & WINDOW_FLAG_SUCCESSIVE_ABOVE) MoveKindToTail(s, ONION_SUCCESSIVE, ONION_ABOVE);
  return current;
}

}  // namespace

// Compares squares, so times less than 0.01 apart match: 5 and 5.005 do, 5 and 5.02 do not.
bool FrameTimesMatch(double a, double b) { return (a - b) * (a - b) < 0.0001; }

void InitOnionSettings(OnionSettings* s) {
  s->preceding = 1;
  s->successive = 0;
  s->currentOpacity = 0.5;
  s->precedingStart = 0.5;
  s->precedingFade = 0.0;
  s->successiveStart = 0.5;
  s->successiveFade = 0.0;
  // Starts an empty list without freeing anything, so existing layers must go through
  // FreeOnionLayers first.
  NewList(&s->layers);
}

void FreeOnionLayers(OnionSettings* s) {
  // A null lh_TailPred means NewList never ran on this list, and RemHead must not touch it.
  if (!s || !s->layers.lh_TailPred) return;
  while (Node* n = RemHead(&s->layers)) FreeMemoryQk(n);
}

void UpdateFrameBuffers(Document* d) {
  if (!d) return;
  // 1.
  bool anyOnion = false;
  ForEachOnionWindow(d, [&](DocumentWindow*, OnionSettings*, ULONG* flags) {
    if (flags && (*flags & WINDOW_FLAG_ONION_SKIN)) anyOnion = true;
  });
  // The single buffer is kept here even if its time differs from the document's.
  if (!anyOnion && CountBuffers(d) == 1) return;
  // 2.
  for (FrameBuffer* b = FirstBuffer(d); b; b = NextBuffer(b)) {
    if (FrameTimesMatch(b->frameTime, d->currentTime)) b->flags |= 0x1;
    else b->flags &= ~0x1u;
  }
  // 3.
  FrameBuffer* current = nullptr;
  ForEachOnionWindow(d, [&](DocumentWindow*, OnionSettings* s, ULONG* flags) {
    // Layers go before any buffer is freed, as they point at buffers. This includes windows whose
    // onion skin is now off.
    FreeOnionLayers(s);
    if (!flags || !(*flags & WINDOW_FLAG_ONION_SKIN)) return;
    if (FrameBuffer* b = BuildLayers(d, s, *flags)) current = b;
  });
  // The document always keeps a valid current buffer: the one for its time, else the one
  // it had.
  if (!current) current = FindBuffer(d, d->currentTime);
  if (!current) current = d->currentFrameBuffer;
  if (current) {
    // Without the mark, a fallback buffer for another time would be freed in step 4 while still
    // current.
    current->flags |= 0x1;
    MakeCurrent(d, current);
  }
  // 4.
  for (FrameBuffer* b = FirstBuffer(d); b;) {
    FrameBuffer* next = NextBuffer(b);
    if (!(b->flags & 0x1)) {
      Remove(&b->node);
      FreeBuffer(b);
    }
    b = next;
  }
  // 5.
  if (!CreatedEmpty(d)) {
    for (FrameBuffer* b = FirstBuffer(d); b; b = NextBuffer(b)) {
      // A buffer made while the document counted as created empty has no background; its present
      // frame pixels become one.
      if (b->background) continue;
      b->background = AllocBitmapQk(d->width, d->height, 32);
      if (!b->background) break;
      CopyBitmapPixels(b->frame, b->background);
    }
  }
  // 6.
  RenderOnionFrames();
}

void InvalidateChangedFrameBuffers() {
  Document* d = CurrentDocument;
  if (!d || CountBuffers(d) == 1) return;
  const bool all = d->flags & DOC_FULL_RENDER;
  for (FrameBuffer* b = FirstBuffer(d); b; b = NextBuffer(b)) {
    if (b == d->currentFrameBuffer) continue;
    bool stale = all;
    // Both ends of an object's span count: a changed object on frames 3 to 7 makes the buffer at 5
    // stale, but not the one at 2.
    for (ObjectNode* o = NextObject(nullptr); o && !stale; o = NextObject(o))
      if ((o->flags & OBJECT_CHANGED) && ObjectStartFrame(o) <= b->frameTime && b->frameTime <= ObjectEndFrame(o))
        stale = true;
    if (stale) b->renderedTime = -1.0;
  }
}

void InvalidateOnionBuffers() {
  Document* d = CurrentDocument;
  if (!d) return;
  for (FrameBuffer* b = FirstBuffer(d); b; b = NextBuffer(b))
    if (b != d->currentFrameBuffer) b->renderedTime = -1.0;
}

// Borrows the document's current buffer, time and object times for each stale buffer, then puts
// them back. An early exit from the loop would leave the document at the wrong frame.
void RenderOnionFrames() {
  Document* d = CurrentDocument;
  if (!d || CountBuffers(d) <= 1) return;
  const double time = d->currentTime;
  FrameBuffer* current = d->currentFrameBuffer;
  // The old value is restored later, so a suspension already in force survives.
  const LONG cachesOff = ObjectCacheSuspended;
  ObjectCacheSuspended = 1;
  bool any = false;
  for (FrameBuffer* b = FirstBuffer(d); b; b = NextBuffer(b)) {
    if (b == current || FrameTimesMatch(b->frameTime, b->renderedTime)) continue;
    MakeCurrent(d, b);
    d->currentTime = b->frameTime;
    SetAllObjectTimes(b->frameTime);
    bool background = false;
    // For a locked document the background is not refreshed, and RenderFrame is told so by the 0.
    if (!(d->flags & DOC_LOCKED_AT_FRAME)) {
      if (b->background) {
        ReadBackgroundFrame(d, b->background, b->frameTime);
        CopyBitmapPixels(b->background, b->frame);
      } else {
        FillBitmap32(b->frame, d->packedColor);
      }
      background = true;
    }
    RenderFrame(1, background ? 1 : 0, 0, NO_BUDGET);
    b->renderedTime = b->frameTime;
    EngineServices.RamPlayerRefreshFrame(d, b->frame, b->frameTime);
    any = true;
  }
  MakeCurrent(d, current);
  d->currentTime = time;
  ObjectCacheSuspended = cachesOff;
  // Object times were changed only if a buffer was rendered.
  if (any) SetAllObjectTimes(time);
}
