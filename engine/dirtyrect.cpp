/*
 * Collects what changed in the current document as two clipped rectangles, and copies or clears
 * the work buffers over those areas. Painters first add boxes; the restore functions then take
 * their copy area from the rectangle that matches the buffer, display for frames and render for
 * masks. ResetDirtyRects therefore has to come after those copies, since an emptied rectangle
 * copies nothing. The cleared flags on the coverage and pressure buffers let repeated clears cost
 * nothing.
 */
#include "engine/dirtyrect.h"

#include <algorithm>
#include <cstring>

#include "core/bitmaps.h"
#include "document/bandwork.h"
#include "document/document.h"
#include "engine/engine_services.h"
#include "engine/masks.h"

namespace {

// The corners are inclusive, hence the limits of width - 1 and the + 1 in the size: in a document
// 100 wide, -3..4 becomes 0..4 with width 5. A box wholly outside ends with right < left and is
// dropped.
void AddClipped(QkRect* into, LONG left, LONG top, LONG right, LONG bottom) {
  Document* d = CurrentDocument;
  if (!d) return;
  left = std::max<LONG>(left, 0);
  top = std::max<LONG>(top, 0);
  right = std::min<LONG>(right, d->width - 1);
  bottom = std::min<LONG>(bottom, d->height - 1);
  if (right < left || bottom < top) return;
  *into = UnionRect(*into, QkRect{left, top, right - left + 1, bottom - top + 1});
}

// Accepts missing bitmaps, so callers may pass a buffer that was never made. Row strides may
// differ, because the copy steps each bitmap by its own rowBytes.
bool Same(const QkBitmap* a, const QkBitmap* b) {
  return a && b && a->base && b->base && a->width == b->width && a->height == b->height &&
         a->bytesPerPixel == b->bytesPerPixel;
}

// Copies the rectangle (clipped to both) from one bitmap into another of the same kind.
void CopyArea(const QkBitmap* from, QkBitmap* to, const QkRect& area) {
  if (!Same(from, to)) return;
  // Queued band work has to be finished before its pixels are read or overwritten here.
  FlushBandWork();
  const QkRect r = ClipRect(area, from->width, from->height);
  if (IsEmptyRect(r)) return;
  const size_t bytes = (size_t)r.width * (size_t)from->bytesPerPixel;
  for (LONG y = r.y; y < r.y + r.height; ++y)
    memcpy(to->base + (size_t)y * to->rowBytes + (size_t)r.x * to->bytesPerPixel,
           from->base + (size_t)y * from->rowBytes + (size_t)r.x * from->bytesPerPixel, bytes);
}

QkBitmap* FrameOf(Document* d) { return d->currentFrameBuffer ? d->currentFrameBuffer->frame : nullptr; }
QkBitmap* ActiveMaskOf(Document* d) { return d->activeMask ? d->activeMask->mask : nullptr; }

}  // namespace

// The empty tests come first because an empty rectangle keeps a stale position that would stretch
// the result. For two filled ones, 10,10 size 20x20 and 50,5 size 10x10 give 10,5 size 50x25.
QkRect UnionRect(const QkRect& a, const QkRect& b) {
  if (IsEmptyRect(b)) return a;
  if (IsEmptyRect(a)) return b;
  const LONG l = std::min(a.x, b.x), t = std::min(a.y, b.y);
  const LONG r = std::max(a.x + a.width, b.x + b.width), bo = std::max(a.y + a.height, b.y + b.height);
  return QkRect{l, t, r - l, bo - t};
}

// Position and size shrink together: 90,-5 size 20x10 in a 100x100 area becomes 90,0 size 10x5.
QkRect ClipRect(const QkRect& r, LONG width, LONG height) {
  const LONG l = std::max<LONG>(r.x, 0), t = std::max<LONG>(r.y, 0);
  const LONG rr = std::min<LONG>(r.x + r.width, width), bb = std::min<LONG>(r.y + r.height, height);
  if (IsEmptyRect(r) || rr <= l || bb <= t) return QkRect{0, 0, 0, 0};
  return QkRect{l, t, rr - l, bb - t};
}

void MarkDocumentRenderDirty() {
  if (!CurrentDocument) return;
  CurrentDocument->renderDirty = {0, 0, CurrentDocument->width, CurrentDocument->height};
}

void AddRenderDirtyBox(LONG left, LONG top, LONG right, LONG bottom) {
  if (CurrentDocument) AddClipped(&CurrentDocument->renderDirty, left, top, right, bottom);
}

void AddRenderDirtyRect(const QkRect& r) {
  if (!IsEmptyRect(r)) AddRenderDirtyBox(r.x, r.y, r.x + r.width - 1, r.y + r.height - 1);
}

void AddDisplayDirtyBox(LONG left, LONG top, LONG right, LONG bottom) {
  if (CurrentDocument) AddClipped(&CurrentDocument->displayDirty, left, top, right, bottom);
}

void AddDisplayDirtyRect(const QkRect& r) {
  if (!IsEmptyRect(r)) AddDisplayDirtyBox(r.x, r.y, r.x + r.width - 1, r.y + r.height - 1);
}

// Only the sizes are zeroed. IsEmptyRect looks at nothing else, so the next added box replaces the
// old area instead of joining it.
void ResetDirtyRects() {
  Document* d = CurrentDocument;
  if (!d) return;
  d->displayDirty.width = d->displayDirty.height = 0;
  d->renderDirty.width = d->renderDirty.height = 0;
}

void FlushDirtyRects(Document* d) {
  if (!d) return;
  if (d->displayDirty.width >= 1 && d->displayDirty.height >= 1) {
    // The redraw gets a copy, so a change to displayDirty during the call cannot alter the area
    // being drawn.
    const QkRect dirty = d->displayDirty;
    EngineServices.RedrawDocumentRect(d, &dirty);
  }
  if (!IsEmptyRect(d->renderDirty)) SelectionShowOutline(1);
}

// Code that writes coverage must set coverageCleared back to 0, or the next clear is skipped and
// old dabs remain.
void ClearCoverageBuffer(Document* d) {
  if (!d || !d->coverageBuffer || d->coverageCleared) return;
  FlushBandWork();
  ClearBitmap(d->coverageBuffer);
  d->coverageCleared = 1;
}

int EnsurePressureBuffer(Document* d) {
  if (!d) return 0;
  if (d->pressureBuffer) return 1;
  if (!(d->pressureBuffer = AllocBitmapQk(d->width, d->height, 8))) return 0;
  // A new buffer counts as not cleared, so the next ClearPressureBuffer fills it.
  d->pressureCleared = 0;
  return 1;
}

int EnsureWorkBuffers(Document* d) {
  if (!d) return 0;
  if (!d->backupFrame) {
    d->backupFrame = AllocBitmapQk(d->width, d->height, 32);
    if (!d->backupFrame) return 0;
    // Filled at once, so that a restore before the first snapshot brings back the frame's real
    // pixels.
    if (QkBitmap* frame = FrameOf(d)) CopyBitmapPixels(frame, d->backupFrame);
  }
  if (!d->coverageBuffer) {
    if (!(d->coverageBuffer = AllocBitmapQk(d->width, d->height, 8))) return 0;
    d->coverageCleared = 0;
  }
  if (TabletAvailableQk()) EnsurePressureBuffer(d);
  return 1;
}

void ClearPressureBuffer(Document* d) {
  if (!d || !d->pressureBuffer || d->pressureCleared) return;
  FlushBandWork();
  ClearBitmap(d->pressureBuffer);
  d->pressureCleared = 1;
}

void SnapshotFrameBuffers() {
  Document* d = CurrentDocument;
  if (!d) return;
  QkBitmap* frame = FrameOf(d);
  if (frame && d->backupFrame) CopyArea(frame, d->backupFrame, QkRect{0, 0, frame->width, frame->height});
  if (QkBitmap* mask = ActiveMaskOf(d)) {
    if (d->scratchMask) {
      CopyArea(mask, d->scratchMask, QkRect{0, 0, mask->width, mask->height});
      d->scratchMaskValid = 1;
    }
  } else {
    // Without an active mask the scratch mask is emptied and marked invalid, so no earlier
    // selection lingers in it.
    ClearBitmap(d->scratchMask);
    d->scratchMaskValid = 0;
  }
}

void RestoreFrameBuffers() {
  Document* d = CurrentDocument;
  if (!d) return;
  QkBitmap* mask = ActiveMaskOf(d);
  QkBitmap* frame = FrameOf(d);
  // Only the case without a mask can be queued; the other path flushes the band work through
  // CopyArea.
  if (BandWorkActive() && !mask && frame && Same(frame, d->backupFrame)) {
    // The frame's rows are the next object's backup: a band copies its own.
    const QkRect r = ClipRect(d->displayDirty, frame->width, frame->height);
    if (!IsEmptyRect(r)) CopyRowsOrQueue(frame, r.x, r.y, d->backupFrame, r.x, r.y, r.width, r.height, r.y);
    d->scratchMaskValid = 0;
    return;
  }
  if (frame) CopyArea(frame, d->backupFrame, d->displayDirty);
  if (mask) CopyArea(mask, d->scratchMask, d->renderDirty);
  d->scratchMaskValid = mask ? 1 : 0;
}

// Undoes painting only where displayDirty reaches, so that rectangle must still cover all that was
// painted since the backup was taken.
void RestoreFrameBufferRect() {
  Document* d = CurrentDocument;
  if (d) CopyArea(d->backupFrame, FrameOf(d), d->displayDirty);
}

void RestoreMaskBufferRect() {
  Document* d = CurrentDocument;
  if (d) CopyArea(d->scratchMask, ActiveMaskOf(d), d->renderDirty);
}
