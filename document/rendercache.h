// Object render caches: per object, the frame pixels that lay under what it painted, so the
// frame can be put back without re-rendering what lies below; and their memory budget.
#pragma once

#include "qklib.h"

struct ObjectNode;

// Empties the node's cache and saved selection region and clears its cache-valid flag.
void FreeObjectCache(ObjectNode* node);
// Unless caches are off, frees the caches of the node and of the nodes after it in tree
// order up to its next sibling.
void FreeObjectCacheTree(ObjectNode* node);
// Keeps the part of the source under the display dirty rectangle (and the selection under
// the render dirty rectangle) as the node's cache. 1, also when caching is off; 0 when
// memory ran out.
int CaptureObjectCache(ObjectNode* node, const QkBitmap* source);
// CaptureObjectCache from the document's backup frame (the frame before the object).
int InvalidateObjectCache(ObjectNode* node);
// Puts the cached pixels (and selection region) back into the current frame.
void RestoreObjectCache(ObjectNode* node);
// Exchanges the cached pixels with the frame's (the selection region put back as it was
// saved), adding the rectangle to the display dirty rectangle: what undo and redo of the
// front object use instead of a render.
void SwapObjectCache(ObjectNode* node);
// Frees render caches until they fit the RenderCacheSize budget: the undo snapshots' first,
// then the live objects' from the back of the stack.
void TrimObjectCaches();
