/*
 * Grows the active mask by colour likeness. One pass over the frame feeds the colours around each
 * selected pixel into an octree, folding cells together whenever the leaf limit is passed; then
 * the radii are set and a second pass looks up the pixels not yet fully selected. Nodes come from
 * one fixed pool, and a single link field serves both the free list and the level lists. The radii
 * overwrite the red sums, so inserting has to be finished before they are set.
 */
#include "engine/octree.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "document/document.h"
#include "engine/masks.h"

namespace {

OctreeNode* FromLink(MinNode* n) { return reinterpret_cast<OctreeNode*>(reinterpret_cast<char*>(n) - offsetof(OctreeNode, node)); }

// The node is taken off the free list before it is cleared, since clearing wipes its links. It is
// on no list until it gets a first child.
OctreeNode* NewNode(Octree* t) {
  MinNode* n = RemHead(&t->freeList);
  if (!n) return nullptr;
  OctreeNode* o = FromLink(n);
  *o = OctreeNode{};
  return o;
}

// Centre 128, 128, 128 and colour 200, 50, 128 give 1 + 0 + 4 = 5; a value equal to the centre
// counts as the upper half.
inline int Octant(const OctreeNode* n, const UBYTE rgb[3]) {
  return (rgb[0] >= n->centre[0] ? 1 : 0) | (rgb[1] >= n->centre[1] ? 2 : 0) | (rgb[2] >= n->centre[2] ? 4 : 0);
}

// Folds a node's subtree into it and returns the node to the pool; leaves removed counted.
void FoldInto(Octree* t, OctreeNode* parent, OctreeNode* n) {
  const bool leaf = n->count > 0;  // before its children's colours arrive
  for (OctreeNode*& c : n->children)
    if (c) {
      FoldInto(t, n, c);
      c = nullptr;
    }
  // A node with children sits in a level list and must leave it before the same link goes into the
  // free list.
  if (n->childCount) Remove(&n->node);
  if (leaf) t->leaves -= 1;
  parent->count += n->count;
  parent->redSumOrRadius2 += n->redSumOrRadius2;
  parent->greenSum += n->greenSum;
  parent->blueSum += n->blueSum;
  AddTail(&t->freeList, &n->node);
}

// A level 6 cell gets 2 * 1.24 = 2.48, stored squared and cut to 6. A level 8 cell gets 0, so it
// matches its own colour alone.
void SetRadii(OctreeNode* n) {
  const double radius = ((1 << (8 - n->level)) >> 1) * 1.24;
  n->redSumOrRadius2 = (uint64_t)(radius * radius);
  for (OctreeNode* c : n->children)
    if (c) SetRadii(c);
}

}  // namespace

LONG OctreeInit(Octree* t) {
  *t = Octree{};
  NewList(&t->freeList);
  for (MinList& l : t->levels) NewList(&l);
  t->pool = static_cast<OctreeNode*>(AllocMemoryQk(sizeof(OctreeNode) * kOctreePoolNodes, 1));
  if (!t->pool) return 0;
  for (LONG i = 0; i < kOctreePoolNodes; ++i) AddTail(&t->freeList, &t->pool[i].node);
  t->root = NewNode(t);
  t->root->parent = t->root;
  t->root->centre[0] = t->root->centre[1] = t->root->centre[2] = 128;
  return 1;
}

void OctreeFree(Octree* t) {
  FreeMemoryQk(t->pool);
  *t = Octree{};
}

void OctreeInsert(Octree* t, const UBYTE rgb[3]) {
  if (!t->root) return;
  OctreeNode* n = t->root;
  // A node with a count is a leaf, so a folded cell takes in later colours instead of growing
  // children again.
  for (int level = 1; level <= 8 && n->count == 0; ++level) {
    const int oct = Octant(n, rgb);
    OctreeNode* c = n->children[oct];
    if (!c) {
      c = NewNode(t);
      if (!c) return;
      // Below the root's 128 the level 1 centres are 64 or 192. At level 8 the cell is a single
      // colour, which becomes its own centre.
      const int half = (1 << (8 - level)) >> 1;
      for (int k = 0; k < 3; ++k)
        c->centre[k] = level == 8 ? rgb[k] : (UBYTE)(n->centre[k] + ((oct >> k) & 1 ? half : -half));
      c->parent = n;
      c->level = (UBYTE)level;
      n->children[oct] = c;
      if (n->childCount++ == 0) AddTail(&t->levels[n->level], &n->node);
    }
    n = c;
  }
  if (n->count++ == 0) t->leaves += 1;
  n->redSumOrRadius2 += rgb[0];
  n->greenSum += rgb[1];
  n->blueSum += rgb[2];
}

// Folding a node with one child would not lower the leaf count, so such nodes are passed over. No
// node below the chosen one has two children, hence each child holds one leaf and folding five
// children removes four leaves.
void OctreeReduce(Octree* t) {
  OctreeNode* best = nullptr;
  for (int level = 7; level >= 0 && !best; --level)
    for (MinNode* m = t->levels[level].mlh_Head; m && m->mln_Succ; m = m->mln_Succ) {
      OctreeNode* n = FromLink(m);
      if (n->childCount >= 2 && (!best || n->childCount > best->childCount)) best = n;
    }
  if (!best) return;
  for (OctreeNode*& c : best->children)
    if (c) {
      FoldInto(t, best, c);
      c = nullptr;
    }
  best->childCount = 0;
  Remove(&best->node);
  t->leaves += 1;
}

void OctreeSetRadii(Octree* t) {
  if (t->root) SetRadii(t->root);
}

const OctreeNode* OctreeFind(const Octree* t, const UBYTE rgb[3]) {
  const OctreeNode* n = t->root;
  while (n && n->childCount) {
    n = n->children[Octant(n, rgb)];  // a missing octant ends the walk in no cell
  }
  return n;
}

void GrowSelectionByColour() {
  Document* d = CurrentDocument;
  if (!d || !d->activeMask || !d->activeMask->mask || !d->currentFrameBuffer) return;
  QkBitmap* mask = d->activeMask->mask;
  QkBitmap* frame = d->currentFrameBuffer->frame;
  if (!frame || !frame->base || frame->bytesPerPixel != 4 || !mask->base || mask->bytesPerPixel != 1) return;
  const LONG w = std::min(frame->width, mask->width), h = std::min(frame->height, mask->height);
  Octree t;
  if (!OctreeInit(&t)) return;
  for (LONG y = 0; y < h; ++y) {
    const UBYTE* px = frame->base + (size_t)y * frame->rowBytes;
    const UBYTE* m = mask->base + (size_t)y * mask->rowBytes;
    for (LONG x = 0; x < w; ++x, px += 4) {
      if (!m[x] || !px[0]) continue;
      for (int dr = -5; dr <= 4; ++dr)
        for (int dg = -5; dg <= 4; ++dg)
          for (int db = -5; db <= 4; ++db) {
            const UBYTE c[3] = {(UBYTE)std::clamp(px[1] + dr, 0, 255), (UBYTE)std::clamp(px[2] + dg, 0, 255),
                                (UBYTE)std::clamp(px[3] + db, 0, 255)};
            OctreeInsert(&t, c);
            // Reducing after every insert keeps the tree to 257 leaves of eight levels plus the
            // root, 2057 nodes, which the pool can hold.
            if (t.leaves > kOctreeMaxLeaves) OctreeReduce(&t);
          }
    }
  }
  OctreeSetRadii(&t);
  for (LONG y = 0; y < h; ++y) {
    const UBYTE* px = frame->base + (size_t)y * frame->rowBytes;
    UBYTE* m = mask->base + (size_t)y * mask->rowBytes;
    for (LONG x = 0; x < w; ++x, px += 4) {
      // Partly selected pixels were seeds too and may be raised to 255 here; no mask byte is
      // lowered.
      if (m[x] == 255 || !px[0]) continue;
      const OctreeNode* n = OctreeFind(&t, px + 1);
      if (!n) continue;
      const int dr = px[1] - n->centre[0], dg = px[2] - n->centre[1], db = px[3] - n->centre[2];
      if ((uint64_t)(dr * dr + dg * dg + db * db) <= n->redSumOrRadius2) m[x] = 255;
    }
  }
  OctreeFree(&t);
}
