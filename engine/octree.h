// Growing the active selection by colour: the colours of the selected pixels (each widened
// by -5..+4 per channel) gathered into an RGB octree of at most 256 cells, then every pixel
// whose colour lies within the radius of the cell it falls in is selected.
#pragma once

#include <cstdint>

#include "qklib.h"

struct OctreeNode {
  MinNode node;  // in its level's list (nodes with children) or the free pool
  OctreeNode* parent;
  OctreeNode* children[8];  // octant: 1 red, 2 green, 4 blue at least the centre's
  uint32_t count;
  uint64_t redSumOrRadius2;  // red sum while building; squared match radius before selecting
  uint64_t greenSum, blueSum;
  UBYTE childCount;
  UBYTE centre[3];
  UBYTE level;
};

constexpr LONG kOctreePoolNodes = 2058;
constexpr LONG kOctreeMaxLeaves = 256;

// The tree built from the selected pixels, for inspection; freed with OctreeFree.
struct Octree {
  OctreeNode* pool;
  MinList freeList;
  OctreeNode* root;
  MinList levels[9];
  LONG leaves;
};

// 0 when the pool cannot be allocated.
LONG OctreeInit(Octree* tree);
void OctreeFree(Octree* tree);
void OctreeInsert(Octree* tree, const UBYTE rgb[3]);
void OctreeReduce(Octree* tree);
// Replaces every node's red sum by its squared radius.
void OctreeSetRadii(Octree* tree);
// The node the colour's walk ends in; null when it leaves the tree by a missing octant.
const OctreeNode* OctreeFind(const Octree* tree, const UBYTE rgb[3]);

void GrowSelectionByColour();
