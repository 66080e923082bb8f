// Selection masks: one 8-bit mask per entry of the current document, the active one limiting
// every paint write; the three mask kernels, queries, and the packed copies of mask regions
// that object render caches keep.
#pragma once

#include <cstddef>

#include "engine/paintcontext.h"
#include "qklib.h"

struct Document;
struct ObjectNode;

enum : ULONG { SELECTION_MASK_ACTIVE = 0x1 };

struct SelectionMask {
  Node node;
  LONG width, height;  // the document's size when created
  ULONG flags;         // SELECTION_MASK_ACTIVE
  QkBitmap* mask;      // 8-bit, 0 unselected .. 255 selected
  LONG serial;         // names the entry in a node's saved region (entries come and go)
};

// 1, or 0 when memory ran out.
LONG SelectionBegin();
SelectionMask* SelectionCreateEntry();
void SelectionActivate(SelectionMask* entry);
void SelectionFreeEntry(SelectionMask* entry);
void SelectionFreeAll(Document* document);
void SelectionShutdown();
void SelectionClear();
void SelectionDeselect();
void SelectionSelectAll();
// 1.0 without an active mask, 0.0 outside it, else byte / 255.
double SelectionValueAt(LONG x, LONG y);
// -1 without a document or active mask, 0 outside it, else the byte 0..255.
LONG SelectionMaskByteAt(LONG x, LONG y);
// 0 without an active mask; else 1 with the box of the non-zero bytes (0 x 0 when none).
LONG SelectionBoundingRect(QkRect* rect);
// Finishes an intersect selection against the coverage buffer.
void SelectionComputeBounds();
// 0 only when memory ran out.
LONG SelectionSaveRegion(ObjectNode* node, const QkRect* rect);
void SelectionRestoreRegion(ObjectNode* node);
void SelectionReapplyRegion(ObjectNode* node);

// The marching-ants outline of the active mask in the current document window (overlay
// record 1): shown (drawn afresh when there is an active mask) or erased, flushed either
// way; drawn afresh, or erased while the document's marquee is off; the drawing itself over
// the visible rectangle (document pixels); and the window's idle tick, which moves the dashes
// on as time passes or draws afresh when the view changed.
void SelectionShowOutline(LONG show);
void SelectionRedrawOutline();
void SelectionDrawOutline(const QkRect& visible);
void SelectionAnimateOutline();

// Draw-mode rows 39, 40 and 41: they change the active mask instead of the frame.
void SelectionAddKernel(LONG x, LONG y, PaintContext* context);
void SelectionSubtractKernel(LONG x, LONG y, PaintContext* context);
void SelectionIntersectKernel(LONG x, LONG y, PaintContext* context);

// The packed form of an 8-bit region: per row a big-endian 16-bit count, -n then one byte
// repeated n times, or n then n literal bytes. Size of the buffer for the region (the
// packed rows plus 10), or 0 when the region does not lie inside the bitmap.
size_t PackedMaskSize(const QkBitmap* mask, const QkRect& region);
// Packs into out (at least PackedMaskSize bytes); returns the bytes written by the rows.
size_t PackMaskRegion(const QkBitmap* mask, const QkRect& region, UBYTE* out);
// Unpacks into the region of the bitmap; 0 when the data do not fit the region exactly
// or run past size (the rows before the fault are written, nothing outside the region).
LONG UnpackMaskRegion(QkBitmap* mask, const QkRect& region, const UBYTE* data, size_t size);
