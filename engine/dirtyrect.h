// The current document's dirty rectangles and work buffers. The render dirty rectangle is
// what painting, masks and objects changed since the frame was last composed (it also
// drives the selection outline); the display dirty rectangle is what the windows must show
// again. The backup frame and the scratch mask hold the state before the current gesture,
// and the coverage and pressure buffers collect a stroke's dabs. They sit below the views
// because every layer that paints uses them. Nothing happens without a current document.
#pragma once

#include "qklib.h"

struct Document;

// The current document's render dirty rectangle becomes its whole bounds.
void MarkDocumentRenderDirty();
// Grow the render (display) dirty rectangle by the box (inclusive corners) or rectangle,
// clipped to the document bounds; an empty box adds nothing.
void AddRenderDirtyBox(LONG left, LONG top, LONG right, LONG bottom);
void AddRenderDirtyRect(const QkRect& rect);
void AddDisplayDirtyBox(LONG left, LONG top, LONG right, LONG bottom);
void AddDisplayDirtyRect(const QkRect& rect);
// Both rectangles get width and height 0.
void ResetDirtyRects();
// Shows what the document's dirty rectangles say changed: the display dirty rectangle
// is redrawn in the document's windows, and a render dirty rectangle shows the selection
// outline again. The rectangles are kept.
void FlushDirtyRects(Document* document);

// The union of two rectangles; an empty one (width or height 0 or less) adds nothing.
QkRect UnionRect(const QkRect& a, const QkRect& b);
inline bool IsEmptyRect(const QkRect& r) { return r.width <= 0 || r.height <= 0; }
// The part of the rectangle inside (0, 0, width, height); width and height 0 when none.
QkRect ClipRect(const QkRect& r, LONG width, LONG height);

// Fill the buffer with 0 and mark it cleared, unless it is already cleared or missing.
void ClearCoverageBuffer(Document* document);
void ClearPressureBuffer(Document* document);
// Makes the document's pressure buffer when it has none: a stroke painted with the pen's
// pressure needs it also where no pen was seen when the document's buffers were made (the
// pen came later, or the project is opened without one). 0 when it cannot be made.
int EnsurePressureBuffer(Document* document);
// Makes what the document lacks of the work buffers a render or a stroke paints through: the
// backup frame (a copy of the current frame), the coverage buffer and, with a tablet, the
// pressure buffer (a failure there is ignored). A document whose window is not active has
// none of them, yet is rendered while a palette has the keyboard. 0 when the backup frame or
// the coverage buffer cannot be made.
int EnsureWorkBuffers(Document* document);

// The whole frame into the backup frame; the active selection mask into the scratch mask.
void SnapshotFrameBuffers();
// The frame into the backup frame over the display dirty rectangle and the active mask
// into the scratch mask over the render dirty rectangle: the change is accepted.
void RestoreFrameBuffers();
// The backup frame back into the frame over the display dirty rectangle.
void RestoreFrameBufferRect();
// The scratch mask back into the active mask over the render dirty rectangle.
void RestoreMaskBufferRect();
