/*
 * Keeps, per object, a copy of the pixels under what it painted, to put the frame back or exchange
 * it without a render. A capture may queue its copying, so restore and swap flush the band work
 * before they touch pixels. Bytes that a capture or swap adds go to the document's
 * cacheBytesBound, and passing the budget starts a trim that counts afresh. That trim can free
 * caches in the middle of a capture or swap, so a cacheBitmap pointer read earlier must be read
 * again.
 */
#include "document/rendercache.h"

#include <cstring>

#include "core/globals.h"
#include "document/bandwork.h"
#include "document/document.h"
#include "document/document_services.h"
#include "document/objects.h"
#include "document/undo.h"


namespace {

// The part of r inside the bitmap; an empty result is all zeros, so callers test width and height
// alone. With x -5, width 20 and a bitmap 100 wide, l is 0 and rr is 15, giving x 0 and width 15.
QkRect Clip(const QkRect& r, LONG width, LONG height) {
  const LONG l = r.x > 0 ? r.x : 0, t = r.y > 0 ? r.y : 0;
  const LONG rr = r.x + r.width < width ? r.x + r.width : width;
  const LONG bb = r.y + r.height < height ? r.y + r.height : height;
  if (r.width <= 0 || r.height <= 0 || rr <= l || bb <= t) return QkRect{0, 0, 0, 0};
  return QkRect{l, t, rr - l, bb - t};
}

QkRect Intersect(const QkRect& a, const QkRect& b) {
  const LONG l = a.x > b.x ? a.x : b.x, t = a.y > b.y ? a.y : b.y;
  const LONG r = a.x + a.width < b.x + b.width ? a.x + a.width : b.x + b.width;
  const LONG bo = a.y + a.height < b.y + b.height ? a.y + a.height : b.y + b.height;
  if (r <= l || bo <= t) return QkRect{0, 0, 0, 0};
  return QkRect{l, t, r - l, bo - t};
}

// The row length comes from the source's pixel size, so both bitmaps need the same bytesPerPixel
// and a rectangle already clipped to both; nothing is tested here.
void CopyRows(const QkBitmap* from, LONG fx, LONG fy, QkBitmap* to, LONG tx, LONG ty, LONG width, LONG height) {
  const size_t bytes = (size_t)width * (size_t)from->bytesPerPixel;
  for (LONG y = 0; y < height; ++y)
    memcpy(to->base + (size_t)(ty + y) * to->rowBytes + (size_t)tx * to->bytesPerPixel,
           from->base + (size_t)(fy + y) * from->rowBytes + (size_t)fx * from->bytesPerPixel, bytes);
}

}  // namespace

namespace {
int64_t CacheBytes(const ObjectNode* o) {
  int64_t n = o->savedSelection ? o->savedSelectionBytes : 0;
  if (const QkBitmap* c = o->cacheBitmap) n += (int64_t)c->rowBytes * c->height;
  return n;
}

// The node and every node after it in tree order up to its next sibling.
int64_t CacheTreeBytes(ObjectNode* node) {
  // A list ends in a node whose ln_Succ is null, so a successor without a successor is no object.
  // The range must match FreeObjectCacheTree's, as the trim subtracts the difference of two such
  // counts.
  Node* sibling = node->node.ln_Succ;
  ObjectNode* stop = (sibling && sibling->ln_Succ) ? reinterpret_cast<ObjectNode*>(sibling) : nullptr;
  int64_t n = 0;
  for (ObjectNode* o = node; o && o != stop; o = NextObject(o)) n += CacheBytes(o);
  return n;
}

void TrimObjectCachesTo(int64_t budget);

// Counts what the caches of the node grew by (a capture, a swap's repacked selection), and
// trims when they may now be over the budget: a sixteenth below it, so a render of thousands
// of objects past the budget walks the tree to trim every few hundred captures, not at each.
void NoteCacheGrowth(Document* d, int64_t before, ObjectNode* node) {
  const int64_t grown = CacheBytes(node) - before;
  // Only growth is added, so the figure can lie above the real total until a trim sets it. With
  // RenderCacheSize 64 the budget is 67108864 bytes and a trim started here aims at 62914560.
  if (grown > 0) d->cacheBytesBound += grown;
  const int64_t budget = (int64_t)RenderCacheSize * 1048576;
  if (d->cacheBytesBound > budget) TrimObjectCachesTo(budget - budget / 16);
}
}  // namespace

void FreeObjectCache(ObjectNode* node) {
  if (!node) return;
  node->cacheRect[2] = node->cacheRect[3] = 0;
  node->savedSelectionRect[2] = node->savedSelectionRect[3] = 0;
  // A queued copy may still use this bitmap, hence the release through the band work.
  FreeBitmapAfterBandWork(node->cacheBitmap);
  node->cacheBitmap = nullptr;
  FreeMemoryQk(node->savedSelection);
  node->savedSelection = nullptr;
  node->savedSelectionBytes = 0;
  node->flags &= ~OBJECT_CACHE_VALID;
}

void FreeObjectCacheTree(ObjectNode* node) {
  if (ObjectCacheSuspended || !node) return;
  Node* sibling = node->node.ln_Succ;
  ObjectNode* stop = (sibling && sibling->ln_Succ) ? reinterpret_cast<ObjectNode*>(sibling) : nullptr;
  for (ObjectNode* o = node; o && o != stop; o = NextObject(o)) FreeObjectCache(o);
}

int CaptureObjectCache(ObjectNode* node, const QkBitmap* source) {
  Document* d = CurrentDocument;
  if (!d || !node) return 0;
  if (ObjectCacheSuspended || RenderCacheSize == 0) return 1;
  if (!source || !source->base) return 0;
  const int64_t before = CacheBytes(node);
  QkRect area = Clip(d->displayDirty, source->width, source->height);
  QkRect selection;
  if (area.width > 0 && DocumentServices.SelectionBoundingRect(&selection)) area = Intersect(area, selection);
  if (area.width > 0 && area.height > 0) {
    QkBitmap* cache = node->cacheBitmap;
    // A bitmap of the same size and depth is written over. Otherwise it goes and the valid flag
    // with it, so a failed allocation below leaves no flag set on a missing bitmap.
    if (cache && (cache->width != area.width || cache->height != area.height || cache->depth != source->depth)) {
      FreeBitmapAfterBandWork(cache);
      node->cacheBitmap = cache = nullptr;
      node->flags &= ~OBJECT_CACHE_VALID;
    }
    if (!cache) {
      // Every byte is copied next: no clearing pass on this thread first.
      cache = node->cacheBitmap = AllocUnclearedBitmapQk(area.width, area.height, source->depth);
      if (!cache) return 0;
    }
    CopyRowsOrQueue(source, area.x, area.y, cache, 0, 0, area.width, area.height, area.y);
    node->cacheRect[0] = area.x, node->cacheRect[1] = area.y;
    node->cacheRect[2] = area.width, node->cacheRect[3] = area.height;
    node->flags |= OBJECT_CACHE_VALID;
  }
  const QkRect region = Clip(d->renderDirty, d->width, d->height);
  // An empty region has nothing to save and counts as success. The pixels kept above stay even
  // when the save fails, so their bytes are noted before returning.
  const bool saved = region.width <= 0 || region.height <= 0 || DocumentServices.SelectionSaveRegion(node, &region);
  NoteCacheGrowth(d, before, node);
  return saved ? 1 : 0;
}

int InvalidateObjectCache(ObjectNode* node) {
  return CurrentDocument ? CaptureObjectCache(node, CurrentDocument->backupFrame) : 0;
}

void RestoreObjectCache(ObjectNode* node) {
  Document* d = CurrentDocument;
  if (!d || !node) return;
  FlushBandWork();
  DocumentServices.SelectionReapplyRegion(node);
  QkBitmap* frame = d->currentFrameBuffer ? d->currentFrameBuffer->frame : nullptr;
  const QkBitmap* cache = node->cacheBitmap;
  if (!frame || !cache || node->cacheRect[2] <= 0 || node->cacheRect[3] <= 0) return;
  if (cache->bytesPerPixel != frame->bytesPerPixel) return;
  const QkRect want{node->cacheRect[0], node->cacheRect[1], node->cacheRect[2], node->cacheRect[3]};
  const QkRect r = Clip(want, frame->width, frame->height);
  if (r.width <= 0 || r.height <= 0 || r.width > cache->width || r.height > cache->height) return;
  CopyRows(cache, r.x - want.x, r.y - want.y, frame, r.x, r.y, r.width, r.height);
}


void SwapObjectCache(ObjectNode* node) {
  Document* d = CurrentDocument;
  if (!d || !node) return;
  FlushBandWork();
  const int64_t before = CacheBytes(node);
  DocumentServices.SelectionRestoreRegion(node);
  // Comes before cacheBitmap is read, because the trim it may start can free the bitmap of a live
  // node.
  NoteCacheGrowth(d, before, node);
  QkBitmap* frame = d->currentFrameBuffer ? d->currentFrameBuffer->frame : nullptr;
  QkBitmap* cache = node->cacheBitmap;
  if (!frame || !cache || node->cacheRect[2] <= 0 || node->cacheRect[3] <= 0) return;
  if (cache->bytesPerPixel != 4 || frame->bytesPerPixel != 4) return;
  const QkRect want{node->cacheRect[0], node->cacheRect[1], node->cacheRect[2], node->cacheRect[3]};
  const QkRect r = Clip(want, frame->width, frame->height);
  if (r.width <= 0 || r.height <= 0 || r.width > cache->width || r.height > cache->height) return;
  // Exchanging in place makes the swap its own inverse: a second call puts both sides back, so
  // undo and redo can share it.
  for (LONG y = 0; y < r.height; ++y) {
    auto* a = reinterpret_cast<uint32_t*>(cache->base + (size_t)(r.y - want.y + y) * cache->rowBytes) + (r.x - want.x);
    auto* b = reinterpret_cast<uint32_t*>(frame->base + (size_t)(r.y + y) * frame->rowBytes) + r.x;
    for (LONG x = 0; x < r.width; ++x) {
      const uint32_t t = a[x];
      a[x] = b[x];
      b[x] = t;
    }
  }
  // The display's rectangle grows by what changed.
  QkRect& dirty = d->displayDirty;
  // An empty rectangle is replaced, not joined: joining {0,0,0,0} with {100,50,20,20} would
  // stretch it to {0,0,120,70}.
  if (dirty.width <= 0 || dirty.height <= 0) {
    dirty = r;
  } else {
    const LONG l = dirty.x < r.x ? dirty.x : r.x, t = dirty.y < r.y ? dirty.y : r.y;
    const LONG rr = dirty.x + dirty.width > r.x + r.width ? dirty.x + dirty.width : r.x + r.width;
    const LONG bb = dirty.y + dirty.height > r.y + r.height ? dirty.y + dirty.height : r.y + r.height;
    dirty = QkRect{l, t, rr - l, bb - t};
  }
}

// Undo snapshots give their caches up first, then the back of the stack: the front
// objects' caches make deleting and undoing fast.
void TrimObjectCaches() { TrimObjectCachesTo((int64_t)RenderCacheSize * 1048576); }

namespace {
void TrimObjectCachesTo(int64_t budget) {
  DebugTraceQk("object caches trimmed");
  if (!CurrentDocument || ObjectCacheSuspended) return;
  int64_t total = UndoCacheBytes();
  for (ObjectNode* o = NextObject(nullptr); o; o = NextObject(o)) total += CacheBytes(o);
  // TrimUndoCaches stops at the full RenderCacheSize; with a lower budget the rest comes from live
  // objects.
  total = TrimUndoCaches(total);
  for (ObjectNode* o = PrevObject(nullptr); o && total > budget; o = PrevObject(o)) {
    const int64_t before = CacheTreeBytes(o);
    FreeObjectCacheTree(o);
    total -= before - CacheTreeBytes(o);
  }
  // The exact count replaces the estimate, which also lowers it after caches were freed elsewhere.
  CurrentDocument->cacheBytesBound = total;
}
}  // namespace
