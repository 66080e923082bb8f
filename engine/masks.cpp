/*
 * Keeps a document's 8-bit selection masks and answers for their values, bounds and packed copies.
 * The document holds a list of entries, and activeMask points at the one that fills, lookups and
 * kernels work on, so SelectionBegin has to run before the kernels, which do nothing without it.
 * To store a region in an ObjectNode, its rows are packed as runs and literals together with the
 * entry's serial; restoring swaps them with the mask's present content. Intersecting takes two
 * steps: the kernel over the shape, then SelectionComputeBounds to empty the mask outside it.
 */
#include "engine/masks.h"

#include <algorithm>
#include <cstring>

#include "core/reports.h"
#include "document/document.h"
#include "document/objects.h"
#include "engine/dirtyrect.h"
#include "engine/engine_strings.h"

namespace {

constexpr ULONG kNodeRegionSaved = 0x1;  // the node's flag for a saved region

// Serials start at 1 because 0 in a node's savedSelectionExtra records that no entry was active,
// and FindBySerial then matches nothing.
LONG NextSerial = 1;

inline UBYTE* MaskRow(const QkBitmap* b, LONG y) { return b->base + (size_t)y * b->rowBytes; }

bool Usable8(const QkBitmap* b) { return b && b->base && b->width > 0 && b->height > 0 && b->bytesPerPixel == 1; }

// Works row by row because rowBytes may exceed width. A null or unusable bitmap is ignored, so
// callers can pass ActiveBitmap() unchecked.
void FillMask(QkBitmap* b, UBYTE value) {
  if (!Usable8(b)) return;
  for (LONG y = 0; y < b->height; ++y) memset(MaskRow(b, y), value, (size_t)b->width);
}

QkBitmap* ActiveBitmap() {
  Document* d = CurrentDocument;
  if (!d || !d->activeMask || !Usable8(d->activeMask->mask)) return nullptr;
  return d->activeMask->mask;
}

bool EnsureScratchMask(Document* d) {
  if (d->scratchMask) return true;
  d->scratchMask = AllocBitmapQk(d->width, d->height, 8);
  if (!d->scratchMask) return false;
  FillMask(d->scratchMask, 0);
  return true;
}

SelectionMask* FindBySerial(Document* d, LONG serial) {
  // The walk ends at the list's tail sentinel, whose ln_Succ is null. The cast relies on the Node
  // being the first member of SelectionMask.
  for (Node* n = d->selectionMasks.lh_Head; n && n->ln_Succ; n = n->ln_Succ)
    if (reinterpret_cast<SelectionMask*>(n)->serial == serial) return reinterpret_cast<SelectionMask*>(n);
  return nullptr;
}

bool InList(Document* d, SelectionMask* entry) {
  for (Node* n = d->selectionMasks.lh_Head; n && n->ln_Succ; n = n->ln_Succ)
    if (n == &entry->node) return true;
  return false;
}

// The rectangle clipped to the document; false when nothing is left.
bool ClipToDocument(const Document* d, const QkRect& in, QkRect* out) {
  // 64-bit sums keep a large position plus size from overflowing before the clip.
  const int64_t l = std::max<int64_t>(in.x, 0), t = std::max<int64_t>(in.y, 0);
  const int64_t r = std::min<int64_t>((int64_t)in.x + in.width, d->width);
  const int64_t b = std::min<int64_t>((int64_t)in.y + in.height, d->height);
  if (in.width <= 0 || in.height <= 0 || r <= l || b <= t) return false;
  *out = {(LONG)l, (LONG)t, (LONG)(r - l), (LONG)(b - t)};
  return true;
}

bool RegionInside(const QkBitmap* b, const QkRect& r) {
  return Usable8(b) && r.width > 0 && r.height > 0 && r.x >= 0 && r.y >= 0 && (int64_t)r.x + r.width <= b->width &&
         (int64_t)r.y + r.height <= b->height;
}

// One row packed into out (null: only counted); returns its packed size.
size_t PackRow(const UBYTE* row, LONG n, UBYTE* out) {
  // Each packet starts with a signed 16-bit count, high byte first: negative for one byte
  // repeated, positive for that many literal bytes. The row 0 0 0 0 0 7 becomes ff fb 00, then 00
  // 01 07.
  size_t size = 0;
  auto put16 = [&](LONG v) {
    if (out) {
      out[size] = (UBYTE)((v >> 8) & 0xff);
      out[size + 1] = (UBYTE)(v & 0xff);
    }
    size += 2;
  };
  LONG i = 0;
  while (i < n) {
    // A run needs four equal bytes with at least five left in the row, so four equal bytes at the
    // very end go out as literals.
    if (n - i >= 5 && row[i] == row[i + 1] && row[i] == row[i + 2] && row[i] == row[i + 3]) {
      LONG j = i + 4;
      while (j < n && row[j] == row[i] && j - i < 32767) ++j;
      put16(-(j - i));
      if (out) out[size] = row[i];
      size += 1;
      i = j;
      continue;
    }
    // Literals up to the next place a run would start.
    LONG j = i;
    // This is the run test that has just failed at i, so j advances at least once and no zero
    // count is written, which UnpackMaskRegion would reject. 32767 is the largest positive 16-bit
    // count.
    while (j < n && j - i < 32767 &&
           !(n - j >= 5 && row[j] == row[j + 1] && row[j] == row[j + 2] && row[j] == row[j + 3]))
      ++j;
    put16(j - i);
    if (out) memcpy(out + size, row + i, (size_t)(j - i));
    size += (size_t)(j - i);
    i = j;
  }
  return size;
}

void FreeRegionBytes(ObjectNode* node) {
  FreeMemoryQk(node->savedSelection);
  node->savedSelection = nullptr;
  node->savedSelectionBytes = 0;
}

// Packs the bitmap's part of the node's rectangle into the node; false when memory ran out
// (the node then keeps no bytes).
bool PackIntoNode(ObjectNode* node, const QkBitmap* from) {
  // The node's pointer is overwritten without being freed, so callers first release the old bytes,
  // as BeginSave does, or take them over, as SelectionRestoreRegion does.
  const QkRect r = {node->savedSelectionRect[0], node->savedSelectionRect[1], node->savedSelectionRect[2],
                    node->savedSelectionRect[3]};
  const size_t size = PackedMaskSize(from, r);
  // An unusable region, or a size too large for the cast to LONG, counts as success with nothing
  // stored.
  if (size == 0 || size > 0x7fffffff) return true;
  UBYTE* bytes = static_cast<UBYTE*>(AllocMemoryQk(size, 1));
  if (!bytes) return false;
  PackMaskRegion(from, r, bytes);
  node->savedSelection = bytes;
  node->savedSelectionBytes = (LONG)size;
  return true;
}

// Writes saved bytes into the active mask: the recorded entry when it still exists.
void WriteBack(ObjectNode* node, const UBYTE* bytes, LONG size, LONG serial) {
  Document* d = CurrentDocument;
  if (!d) return;
  // A node without bytes stands for no selection.
  if (!bytes) {
    SelectionDeselect();
    return;
  }
  // If the recorded entry is gone, the mask active now is the target, or SelectionBegin supplies a
  // cleared one. Only the saved rectangle is overwritten.
  if (SelectionMask* e = FindBySerial(d, serial)) SelectionActivate(e);
  if (!SelectionBegin()) return;
  QkBitmap* m = ActiveBitmap();
  if (!m) return;
  const QkRect r = {node->savedSelectionRect[0], node->savedSelectionRect[1], node->savedSelectionRect[2],
                    node->savedSelectionRect[3]};
  if (RegionInside(m, r)) UnpackMaskRegion(m, r, bytes, (size_t)size);
}

// Records the rectangle and the active entry; false when the rectangle leaves nothing.
bool BeginSave(ObjectNode* node, const QkRect& rect) {
  Document* d = CurrentDocument;
  QkRect r;
  if (!d || !node || !ClipToDocument(d, rect, &r)) return false;
  node->flags |= kNodeRegionSaved;
  node->savedSelectionRect[0] = r.x;
  node->savedSelectionRect[1] = r.y;
  node->savedSelectionRect[2] = r.width;
  node->savedSelectionRect[3] = r.height;
  // From here the node has no bytes; if the caller packs none, restoring it deselects.
  FreeRegionBytes(node);
  node->savedSelectionExtra = d->activeMask ? d->activeMask->serial : 0;
  return true;
}

inline UBYTE ToByte(double v) {
  // Written as a negation so that NaN also gives 0. Values in range are truncated, not rounded.
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  return (UBYTE)v;
}

}  // namespace

// Makes sure a mask is active, reusing a listed entry before creating one; 0 means none could be
// set up. A mask that is already active keeps its content, while a reused one is cleared.
LONG SelectionBegin() {
  Document* d = CurrentDocument;
  if (!d || d->activeMask) return 1;
  d->scratchMaskValid = 0;
  if (!IsListEmpty(&d->selectionMasks)) {
    // Done before an entry is picked, so a failure leaves the entries unchanged and none active.
    if (!EnsureScratchMask(d)) {
      ReportEngineOutOfMemory(STR_CREATE_SELECTION);
      return 0;
    }
    SelectionMask* pick = nullptr;
    for (Node* n = d->selectionMasks.lh_Head; n && n->ln_Succ; n = n->ln_Succ)
      if (reinterpret_cast<SelectionMask*>(n)->flags & SELECTION_MASK_ACTIVE) {
        pick = reinterpret_cast<SelectionMask*>(n);
        break;
      }
    // SelectionCreateEntry adds at the head, so this fallback prefers the newest entry.
    if (!pick) pick = reinterpret_cast<SelectionMask*>(d->selectionMasks.lh_Head);
    pick->flags |= SELECTION_MASK_ACTIVE;
    d->activeMask = pick;
    FillMask(pick->mask, 0);
    return 1;
  }
  if (!SelectionCreateEntry()) return 0;
  if (!EnsureScratchMask(d)) {
    ReportEngineOutOfMemory(STR_CREATE_SELECTION);
    return 0;
  }
  return 1;
}

SelectionMask* SelectionCreateEntry() {
  Document* d = CurrentDocument;
  if (!d) return nullptr;
  auto* e = static_cast<SelectionMask*>(AllocMemoryQk(sizeof(SelectionMask), 1));
  // A null m covers a failed entry, a failed bitmap and a document without area, so one test below
  // handles all three.
  QkBitmap* m = (e && d->width > 0 && d->height > 0) ? AllocBitmapQk(d->width, d->height, 8) : nullptr;
  if (!m) {
    FreeMemoryQk(e);
    ReportEngineOutOfMemory(STR_CREATE_SELECTION);
    return nullptr;
  }
  e->width = d->width;
  e->height = d->height;
  e->mask = m;
  e->serial = NextSerial++;
  if (NextSerial <= 0) NextSerial = 1;
  FillMask(m, 0);
  for (Node* n = d->selectionMasks.lh_Head; n && n->ln_Succ; n = n->ln_Succ)
    reinterpret_cast<SelectionMask*>(n)->flags &= ~SELECTION_MASK_ACTIVE;
  e->flags = SELECTION_MASK_ACTIVE;
  AddHead(&d->selectionMasks, &e->node);
  d->activeMask = e;
  SelectionRedrawOutline();
  return e;
}

// A null entry, or one not in the document's list, leaves no mask active. Unlike
// SelectionDeselect, this changes no mask bytes.
void SelectionActivate(SelectionMask* entry) {
  Document* d = CurrentDocument;
  if (!d) return;
  for (Node* n = d->selectionMasks.lh_Head; n && n->ln_Succ; n = n->ln_Succ)
    reinterpret_cast<SelectionMask*>(n)->flags &= ~SELECTION_MASK_ACTIVE;
  if (entry && InList(d, entry)) {
    entry->flags |= SELECTION_MASK_ACTIVE;
    d->activeMask = entry;
  } else {
    d->activeMask = nullptr;
  }
}

void SelectionFreeEntry(SelectionMask* entry) {
  if (!entry) return;
  Document* d = CurrentDocument;
  // Remove writes through the node's neighbours, so it may only run on an entry that is really
  // linked.
  if (d && InList(d, entry)) Remove(&entry->node);
  if (d && d->activeMask == entry) {
    SelectionShowOutline(0);
    d->activeMask = nullptr;
  }
  FreeBitmapQk(entry->mask);
  FreeMemoryQk(entry);
}

void SelectionFreeAll(Document* document) {
  if (!document) return;
  // An initialised list header has lh_TailPred set; the test skips a list that was never set up.
  if (document->selectionMasks.lh_TailPred)
    while (Node* n = RemHead(&document->selectionMasks)) {
      auto* e = reinterpret_cast<SelectionMask*>(n);
      FreeBitmapQk(e->mask);
      FreeMemoryQk(e);
    }
  document->activeMask = nullptr;
}

// Nothing to release: the masks belong to their documents and go with SelectionFreeAll.
void SelectionShutdown() {}

// The emptied mask stays active, so SelectionValueAt then gives 0 everywhere, whereas after
// SelectionDeselect it gives 1.
void SelectionClear() {
  if (!CurrentDocument) return;
  FillMask(ActiveBitmap(), 0);
  MarkDocumentRenderDirty();
}

void SelectionDeselect() {
  Document* d = CurrentDocument;
  if (!d) return;
  // Has to precede the reset of activeMask, through which ActiveBitmap finds the mask.
  FillMask(ActiveBitmap(), 0);
  for (Node* n = d->selectionMasks.lh_Head; n && n->ln_Succ; n = n->ln_Succ)
    reinterpret_cast<SelectionMask*>(n)->flags &= ~SELECTION_MASK_ACTIVE;
  d->activeMask = nullptr;
  MarkDocumentRenderDirty();
  SelectionShowOutline(0);
}

void SelectionSelectAll() {
  Document* d = CurrentDocument;
  if (!d || !ActiveBitmap()) return;
  FillMask(ActiveBitmap(), 255);
  MarkDocumentRenderDirty();
  d->activeMask->flags |= SELECTION_MASK_ACTIVE;
}

// Without an active mask nothing is restricted, so each pixel counts as fully selected; with one,
// positions outside it count as unselected.
double SelectionValueAt(LONG x, LONG y) {
  const QkBitmap* m = ActiveBitmap();
  if (!m) return 1.0;
  if (x < 0 || y < 0 || x >= m->width || y >= m->height) return 0.0;
  return MaskRow(m, y)[x] / 255.0;
}

// Returns -1 for no active mask, so that callers can tell it from an unselected pixel's 0.
LONG SelectionMaskByteAt(LONG x, LONG y) {
  const QkBitmap* m = ActiveBitmap();
  if (!m) return -1;
  if (x < 0 || y < 0 || x >= m->width || y >= m->height) return 0;
  return MaskRow(m, y)[x];
}

// Returns 1 whenever a mask is active, even an empty one; the rectangle is then all zeros.
LONG SelectionBoundingRect(QkRect* rect) {
  if (rect) *rect = {0, 0, 0, 0};
  const QkBitmap* m = ActiveBitmap();
  if (!m) return 0;
  LONG l = m->width, t = m->height, r = -1, b = -1;
  for (LONG y = 0; y < m->height; ++y) {
    const UBYTE* row = MaskRow(m, y);
    for (LONG x = 0; x < m->width; ++x)
      if (row[x]) {
        l = std::min(l, x);
        r = std::max(r, x);
        t = std::min(t, y);
        b = std::max(b, y);
      }
  }
  // Both edges are inclusive, hence the + 1: columns 3 to 7 give width 5.
  if (rect && r >= 0) *rect = {l, t, r - l + 1, b - t + 1};
  return 1;
}

// Finishes an intersection. SelectionIntersectKernel leaves its coverage in the coverage buffer,
// so a 0 there marks a pixel the shape did not reach, and the mask is emptied at it. The box
// handed on spans those outside pixels.
void SelectionComputeBounds() {
  Document* d = CurrentDocument;
  QkBitmap* m = ActiveBitmap();
  if (!d || !m) return;
  QkBitmap* c = d->coverageBuffer;
  // The low edges start huge and the high ones at 0, so the first counted pixel sets them.
  LONG l = 10000000, t = 10000000, r = 0, b = 0;
  if (Usable8(c)) {
    const LONG w = std::min(m->width, c->width), h = std::min(m->height, c->height);
    for (LONG y = 0; y < h; ++y) {
      UBYTE* mrow = MaskRow(m, y);
      UBYTE* crow = MaskRow(c, y);
      for (LONG x = 0; x < w; ++x) {
        if (crow[x] == 0) {
          // Every pixel outside the shape is set to 0 and counts, whatever it held.
          mrow[x] = 0;
          l = std::min(l, x);
          r = std::max(r, x);
          t = std::min(t, y);
          b = std::max(b, y);
        } else {
          // Resets the marker in the same pass, so the buffer is empty again for its next user.
          crow[x] = 0;
        }
      }
    }
    d->coverageCleared = 1;
  }
  AddRenderDirtyBox(l, t, r, b);
}

// Packs from scratchMask, not from the active mask. Without a valid scratch mask the node keeps
// only the rectangle and serial. Returns 0 only when memory ran out.
LONG SelectionSaveRegion(ObjectNode* node, const QkRect* rect) {
  Document* d = CurrentDocument;
  if (!rect || !BeginSave(node, *rect)) return 1;
  if (!d->scratchMaskValid || !Usable8(d->scratchMask)) return 1;
  return PackIntoNode(node, d->scratchMask) ? 1 : 0;
}

// Exchanges the node's bytes with the mask's present content, so a second call brings back what
// the first replaced.
void SelectionRestoreRegion(ObjectNode* node) {
  Document* d = CurrentDocument;
  if (!d || !node) return;
  UBYTE* oldBytes = node->savedSelection;
  const LONG oldSize = node->savedSelectionBytes;
  const LONG oldSerial = node->savedSelectionExtra;
  node->savedSelection = nullptr;
  node->savedSelectionBytes = 0;
  node->savedSelectionExtra = d->activeMask ? d->activeMask->serial : 0;
  // The present content must be packed before WriteBack, which overwrites the mask and may
  // activate another entry.
  if (QkBitmap* m = ActiveBitmap()) PackIntoNode(node, m);
  WriteBack(node, oldBytes, oldSize, oldSerial);
  FreeMemoryQk(oldBytes);
}

// Writes the saved bytes without an exchange, so the node keeps them and can be applied again.
void SelectionReapplyRegion(ObjectNode* node) {
  if (!CurrentDocument || !node) return;
  WriteBack(node, node->savedSelection, node->savedSelectionBytes, node->savedSelectionExtra);
}

// Moves the mask byte towards 255 by the coverage: 100 at coverage 0.5 gives 177.5, stored as 177.
void SelectionAddKernel(LONG x, LONG y, PaintContext* context) {
  QkBitmap* m = ActiveBitmap();
  if (!m || !context || x < 0 || y < 0 || x >= m->width || y >= m->height) return;
  UBYTE& p = MaskRow(m, y)[x];
  const double c = context->coverage;
  p = c == 1.0 ? 255 : ToByte((p / 255.0 * (1 - c) + c) * 255);
}

// Scales the mask byte by what the coverage leaves: 101 at coverage 0.5 becomes 50.
void SelectionSubtractKernel(LONG x, LONG y, PaintContext* context) {
  QkBitmap* m = ActiveBitmap();
  if (!m || !context || x < 0 || y < 0 || x >= m->width || y >= m->height) return;
  UBYTE& p = MaskRow(m, y)[x];
  const double c = context->coverage;
  p = c == 1.0 ? 0 : ToByte(p / 255.0 * (1 - c) * 255);
}

void SelectionIntersectKernel(LONG x, LONG y, PaintContext* context) {
  QkBitmap* m = ActiveBitmap();
  if (!m || !context || x < 0 || y < 0 || x >= m->width || y >= m->height) return;
  const double c = context->coverage;
  Document* d = CurrentDocument;
  // Records the coverage as the mark that SelectionComputeBounds reads, and notes that the buffer
  // is no longer empty.
  if (Usable8(d->coverageBuffer) && x < d->coverageBuffer->width && y < d->coverageBuffer->height) {
    MaskRow(d->coverageBuffer, y)[x] = ToByte(255 * c);
    d->coverageCleared = 0;
  }
  UBYTE& p = MaskRow(m, y)[x];
  // Full coverage leaves the byte exactly as it is, with no truncation.
  if (c != 1.0) p = ToByte(p / 255.0 * c * 255);
}

size_t PackedMaskSize(const QkBitmap* mask, const QkRect& region) {
  if (!RegionInside(mask, region)) return 0;
  // The total is 10 more than PackMaskRegion writes; UnpackMaskRegion stops once the rows are full
  // and does not read the surplus.
  size_t size = 10;
  for (LONG y = 0; y < region.height; ++y) size += PackRow(MaskRow(mask, region.y + y) + region.x, region.width, nullptr);
  return size;
}

size_t PackMaskRegion(const QkBitmap* mask, const QkRect& region, UBYTE* out) {
  if (!RegionInside(mask, region) || !out) return 0;
  size_t size = 0;
  for (LONG y = 0; y < region.height; ++y)
    size += PackRow(MaskRow(mask, region.y + y) + region.x, region.width, out + size);
  return size;
}

// Each row has to be filled exactly, as no packet crosses a row end. Returns 0 on data that is too
// short or does not fit, with the packets before that point already written to the mask.
LONG UnpackMaskRegion(QkBitmap* mask, const QkRect& region, const UBYTE* data, size_t size) {
  if (!RegionInside(mask, region) || !data) return 0;
  size_t at = 0;
  for (LONG y = 0; y < region.height; ++y) {
    UBYTE* row = MaskRow(mask, region.y + y) + region.x;
    LONG filled = 0;
    while (filled < region.width) {
      if (size - at < 2 || at > size) return 0;
      // The int16_t cast restores the sign: ff fb reads as -5, a run of five.
      const LONG count = (int16_t)(UWORD)((data[at] << 8) | data[at + 1]);
      at += 2;
      if (count < 0) {
        const LONG n = -count;
        if (at >= size || n > region.width - filled) return 0;
        memset(row + filled, data[at], (size_t)n);
        at += 1;
        filled += n;
      } else {
        if (count == 0 || (size_t)count > size - at || count > region.width - filled) return 0;
        memcpy(row + filled, data + at, (size_t)count);
        at += (size_t)count;
        filled += count;
      }
    }
  }
  return 1;
}
