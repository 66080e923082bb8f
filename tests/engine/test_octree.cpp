// Octree colour selection: radii by level, cell centres, the reduction that keeps at most
// 256 cells, and growing a selection on a small frame: near colours join, far ones and
// transparent pixels do not, full bytes stay.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "document/document.h"
#include "engine/masks.h"
#include "engine/octree.h"
#include "qk_drive.h"
#include "qklib.h"
#include "support/testenv.h"

namespace {

// Exercises the colour tree directly, then through the selection growing that uses it. The base
// fixture starts the library before a test and shuts it down afterwards. The grow fixture adds a
// one-row document and makes it the current one, because the grow call takes no arguments and has
// to find its input there. Tree tests follow one order: initialise, insert, perhaps reduce or set
// radii, look up, free. A recursive walk recounts the tree, so that the totals it keeps can be
// compared with its real shape.
class OctreeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(velmotest::StartLibrary(), nullptr); }
  void TearDown() override {
    // Disarms a planned allocation failure first, so that a test which stopped early cannot pass
    // it on to the cleanup or to the next test.
    QkFailAllocationQk(0);
    CleanUpQk();
  }
  velmotest::TempHome home;
};

// Leaves and nodes of a subtree.
void Walk(const OctreeNode* n, LONG* leaves, LONG* nodes, uint64_t* counts) {
  ++*nodes;
  // A nonzero count marks a leaf. The sum over all nodes lets the caller show that no insert was
  // dropped or counted twice.
  if (n->count) ++*leaves;
  *counts += n->count;
  int children = 0;
  for (const OctreeNode* c : n->children)
    if (c) {
      ++children;
      EXPECT_EQ(c->parent, n);
      Walk(c, leaves, nodes, counts);
    }
  EXPECT_EQ(children, n->childCount);
}

TEST_F(OctreeTest, RadiiByLevelAndCellCentres) {
  Octree t;
  ASSERT_EQ(OctreeInit(&t), 1);
  const UBYTE grey[3] = {128, 128, 128}, light[3] = {200, 200, 200};
  OctreeInsert(&t, grey);
  OctreeInsert(&t, light);
  EXPECT_EQ(t.root->centre[0], 128);
  EXPECT_EQ(t.root->parent, t.root);
  const OctreeNode* child = t.root->children[7];  // every channel at least 128
  ASSERT_NE(child, nullptr);
  EXPECT_EQ((std::vector<int>{child->centre[0], child->centre[1], child->centre[2]}), (std::vector<int>{192, 192, 192}));
  const OctreeNode* grand = child->children[0];  // 128 is below 192
  ASSERT_NE(grand, nullptr);
  EXPECT_EQ(grand->centre[0], 160);
  const OctreeNode* leaf = OctreeFind(&t, light);
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(leaf->level, 8);
  EXPECT_EQ((std::vector<int>{leaf->centre[0], leaf->centre[1], leaf->centre[2]}), (std::vector<int>{200, 200, 200}));
  EXPECT_EQ(t.leaves, 2);

  OctreeSetRadii(&t);
  // Each value is the one before it divided by 4 and truncated: 25192 / 4 = 6298, then 6298 / 4 =
  // 1574.5 gives 1574. The field has two uses: the reduction test, which sets no radii, reads a
  // red sum from it.
  const uint64_t want[9] = {25192, 6298, 1574, 393, 98, 24, 6, 1, 0};
  const OctreeNode* n = t.root;
  for (int level = 0; level <= 8; ++level) {
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->level, level);
    EXPECT_EQ(n->redSumOrRadius2, want[level]) << "level " << level;
    const OctreeNode* next = nullptr;
    for (const OctreeNode* c : n->children)
      if (c) next = c;
    n = next;
  }
  const UBYTE away[3] = {10, 10, 10};
  EXPECT_EQ(OctreeFind(&t, away), nullptr);  // an octant nothing was put into
  OctreeFree(&t);
}

TEST_F(OctreeTest, ReductionFoldsTheDeepestBusiestNode) {
  Octree t;
  ASSERT_EQ(OctreeInit(&t), 1);
  const UBYTE a[3] = {0, 0, 0}, b[3] = {1, 0, 0}, c[3] = {200, 0, 0};
  OctreeInsert(&t, a);
  OctreeInsert(&t, b);  // a and b share the level-7 cell [0, 2)
  OctreeInsert(&t, c);
  ASSERT_EQ(t.leaves, 3);
  OctreeReduce(&t);
  // Folding the shared cell replaces two leaves by one, 3 - 2 + 1 = 2. The level-7 node above c
  // has a single leaf, so folding that one would have left 3.
  EXPECT_EQ(t.leaves, 2);
  const OctreeNode* cell = OctreeFind(&t, a);
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->level, 7);
  EXPECT_EQ(cell->count, 2u);
  EXPECT_EQ(cell->redSumOrRadius2, 1u);  // red sums 0 + 1
  EXPECT_EQ(cell->childCount, 0);
  for (MinNode* m = t.levels[7].mlh_Head; m && m->mln_Succ; m = m->mln_Succ)
    EXPECT_NE(reinterpret_cast<const OctreeNode*>(m), cell);  // left its level's list
  OctreeInsert(&t, a);  // stops in the cell a reduction made
  EXPECT_EQ(cell->count, 3u);
  EXPECT_EQ(t.leaves, 2);
  OctreeFree(&t);
}

TEST_F(OctreeTest, NeverMoreThan256CellsAndNoNodeLost) {
  Octree t;
  ASSERT_EQ(OctreeInit(&t), 1);
  std::mt19937 rng(11);
  const LONG inserts = 20000;
  for (LONG i = 0; i < inserts; ++i) {
    const UBYTE col[3] = {(UBYTE)rng(), (UBYTE)rng(), (UBYTE)rng()};
    OctreeInsert(&t, col);
    // One reduction per insert has to be enough, since the limit is asserted straight afterwards.
    if (t.leaves > kOctreeMaxLeaves) OctreeReduce(&t);
    ASSERT_LE(t.leaves, kOctreeMaxLeaves);
  }
  LONG leaves = 0, nodes = 0;
  uint64_t counts = 0;
  Walk(t.root, &leaves, &nodes, &counts);
  EXPECT_EQ(leaves, t.leaves);
  EXPECT_EQ(counts, (uint64_t)inserts);
  LONG free = 0;
  for (MinNode* m = t.freeList.mlh_Head; m && m->mln_Succ; m = m->mln_Succ) ++free;
  // Folded nodes must go back to the free list: tree and free list together make up the whole
  // pool, so a lost node shows as a shortfall.
  EXPECT_EQ(nodes + free, kOctreePoolNodes);
  OctreeFree(&t);
}

class GrowTest : public OctreeTest {
 protected:
  void SetUp() override {
    OctreeTest::SetUp();
    doc = static_cast<Document*>(AllocMemoryQk(sizeof(Document), 1));
    doc->width = 8;
    doc->height = 1;
    NewList(&doc->selectionMasks);
    NewList(&doc->frameBuffers);
    buffer = static_cast<FrameBuffer*>(AllocMemoryQk(sizeof(FrameBuffer), 1));
    buffer->frame = AllocBitmapQk(8, 1, 32);
    memset(buffer->frame->base, 0, 32);
    doc->currentFrameBuffer = buffer;
    saved = CurrentDocument;
    CurrentDocument = doc;
  }
  void TearDown() override {
    // Masks are released before the document that lists them, and the frame before the buffer that
    // points to it; the library goes last.
    SelectionFreeAll(doc);
    FreeBitmapQk(doc->scratchMask);
    FreeBitmapQk(buffer->frame);
    FreeMemoryQk(buffer);
    FreeMemoryQk(doc);
    CurrentDocument = saved;
    OctreeTest::TearDown();
  }
  // Writes the bytes in the order alpha, red, green, blue. x must be 0 to 7, as nothing here
  // checks it.
  void Pixel(LONG x, int a, int r, int g, int b) {
    UBYTE* p = buffer->frame->base + x * 4;
    p[0] = (UBYTE)a, p[1] = (UBYTE)r, p[2] = (UBYTE)g, p[3] = (UBYTE)b;
  }
  Document* doc = nullptr;
  Document* saved = nullptr;
  FrameBuffer* buffer = nullptr;
};

TEST_F(GrowTest, NearColoursJoinFarAndTransparentOnesDoNot) {
  // One gathered colour, black: widened to 0..4 per channel (125 colours, no reduction).
  Pixel(0, 255, 0, 0, 0);
  Pixel(1, 255, 4, 4, 4);      // inside the widening
  Pixel(2, 255, 5, 5, 5);      // just outside
  Pixel(3, 0, 0, 0, 0);        // transparent: never selected
  Pixel(4, 0, 200, 200, 200);  // selected but transparent: not gathered
  // The same grey as pixel 4. It would join if that transparent pixel had been gathered, so its
  // staying 0 is the proof that it was not.
  Pixel(5, 255, 200, 200, 200);
  Pixel(6, 255, 0, 0, 0);      // already full (gathered, adds no colour): kept
  Pixel(7, 255, 2, 3, 1);
  GrowSelectionByColour();  // without an active mask: nothing
  ASSERT_EQ(SelectionBegin(), 1);
  UBYTE* m = doc->activeMask->mask->base;
  // Pixel 0 starts partly selected; its black matches, so 40 is raised to 255.
  const UBYTE before[8] = {40, 0, 0, 0, 255, 0, 255, 0};
  memcpy(m, before, 8);
  GrowSelectionByColour();
  const std::vector<int> want = {255, 255, 0, 0, 255, 0, 255, 255};
  EXPECT_EQ(std::vector<int>(m, m + 8), want);
}

TEST_F(GrowTest, AFailedPoolChangesNothing) {
  Pixel(0, 255, 0, 0, 0);
  Pixel(1, 255, 3, 3, 3);
  ASSERT_EQ(SelectionBegin(), 1);
  doc->activeMask->mask->base[0] = 255;
  // Armed after SelectionBegin, which would otherwise meet the failure itself.
  QkFailAllocationQk(1);
  GrowSelectionByColour();
  QkFailAllocationQk(0);
  EXPECT_EQ(doc->activeMask->mask->base[1], 0);
  GrowSelectionByColour();
  EXPECT_EQ(doc->activeMask->mask->base[1], 255);
}

}  // namespace
