// Selection masks: the three mask kernels and the finishing step of an intersection, the
// queries, entry life cycle and memory failures, the packed row form byte for byte and its
// corrupt inputs, saved regions; and the mask edge anti-aliasing on hand-drawn coverage.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/engine_services.h"
#include "core/stringids.h"
#include "document/document.h"
#include "document/objects.h"
#include "engine/maskedges.h"
#include "engine/masks.h"
#include "qk_drive.h"
#include "qklib.h"
#include "support/testenv.h"

namespace {

// Filled by the message sink that SetUp installs. It sits at file level because the sink is a
// captureless lambda and can't reach fixture members, and since it outlives each fixture it has to
// be cleared for every test.
std::vector<std::string> gMessages;
// Gives each test an 8 x 4 document as CurrentDocument, with zeroed coverage and no selection yet.
// A test that reads or writes mask bytes must call SelectionBegin first, because that is what
// provides the active mask.
class MaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gMessages.clear();
    InstallEngineServices();
    ASSERT_NE(velmotest::StartLibrary(ProgramStringTable()), nullptr);
    QkSetMessageSinkQk([](void*, const char* text, int) { gMessages.push_back(text); }, nullptr, 0);
    doc = static_cast<Document*>(AllocMemoryQk(sizeof(Document), 1));
    doc->width = 8;
    doc->height = 4;
    doc->bounds = {0, 0, 8, 4};
    NewList(&doc->selectionMasks);
    doc->coverageBuffer = AllocBitmapQk(8, 4, 8);
    // 32 is 8 x 4, so this relies on rows of 8 bytes without padding. The flag set next tells the
    // engine that the buffer really is zero, so the two belong together.
    memset(doc->coverageBuffer->base, 0, 32);
    doc->coverageCleared = 1;
    saved = CurrentDocument;
    CurrentDocument = doc;
  }
  void TearDown() override {
    // The entries hang on lists inside doc, so they must go before doc itself is freed. The
    // library is shut down last because all the frees before it still need its allocator.
    SelectionFreeAll(doc);
    FreeBitmapQk(doc->coverageBuffer);
    FreeBitmapQk(doc->scratchMask);
    FreeMemoryQk(doc);
    CurrentDocument = saved;
    // Disarms any allocation failure a test left pending, so it can't strike in the next test.
    QkFailAllocationQk(0);
    QkSetMessageSinkQk(nullptr, nullptr, 1);
    CleanUpQk();
  }
  // Returns a reference, so tests both set and read bytes through it. There is no bounds check,
  // and activeMask must not be null.
  UBYTE& M(LONG x, LONG y) { return doc->activeMask->mask->base[y * doc->activeMask->mask->rowBytes + x]; }
  // Looks up coverageBuffer on each call, so it stays valid after a test has swapped the buffer
  // for one of another size.
  UBYTE& C(LONG x, LONG y) { return doc->coverageBuffer->base[y * doc->coverageBuffer->rowBytes + x]; }
  velmotest::TempHome home;
  Document* doc = nullptr;
  Document* saved = nullptr;
};

// Results are truncated, not rounded: 63.75 must give 63. Add is a union of mask and coverage,
// subtract scales the mask by 1 - coverage, and intersect scales it by the coverage and also
// records that coverage for the finishing step.
TEST_F(MaskTest, KernelsCombineCoverageWithTheMaskByte) {
  ASSERT_EQ(SelectionBegin(), 1);
  struct Case {
    void (*kernel)(LONG, LONG, PaintContext*);
    int before;
    double coverage;
    int after;
    int coverageByte;  // -1: the kernel leaves the coverage buffer alone
  } cases[] = {
      {SelectionAddKernel, 0, 0.5, 127, -1},          // (0 + .5) x 255 = 127.5
      {SelectionAddKernel, 255, 0.5, 255, -1},        // 1 x .5 + .5 = 1
      {SelectionAddKernel, 0, 0.25, 63, -1},          // 63.75
      {SelectionAddKernel, 17, 1.0, 255, -1},         // full coverage sets
      {SelectionSubtractKernel, 255, 0.5, 127, -1},   // 1 x .5 x 255
      {SelectionSubtractKernel, 255, 1.0, 0, -1},     // full coverage clears
      {SelectionSubtractKernel, 0, 0.3, 0, -1},
      {SelectionIntersectKernel, 255, 0.5, 127, 127},  // trunc(255 x .5) both
      {SelectionIntersectKernel, 200, 1.0, 200, 255},  // full coverage keeps the byte
      {SelectionIntersectKernel, 255, 0.0, 0, 0},
  };
  for (const Case& c : cases) {
    M(3, 2) = (UBYTE)c.before;
    // 9 is none of the coverage bytes expected below, so any write by a kernel shows. The flag is
    // set to 1 for the same reason: only a kernel that writes coverage may drop it to 0.
    C(3, 2) = 9;
    doc->coverageCleared = 1;
    PaintContext ctx{0.1, 0.2, 0.3, c.coverage, 1.0};
    c.kernel(3, 2, &ctx);
    EXPECT_EQ(M(3, 2), c.after) << c.before << " " << c.coverage;
    if (c.coverageByte >= 0) {
      EXPECT_EQ(C(3, 2), c.coverageByte);
      EXPECT_EQ(doc->coverageCleared, 0);
    } else {
      EXPECT_EQ(C(3, 2), 9);
      EXPECT_EQ(doc->coverageCleared, 1);
    }
  }
  // Outside the mask nothing is touched and nothing faults.
  PaintContext ctx{0, 0, 0, 1.0, 1.0};
  // -1 lies before the first pixel, 8 is the first x past the right edge, and 100000 would be far
  // outside the allocation if it were used as an index.
  for (LONG xy : {-1, 8, 100000}) {
    SelectionAddKernel(xy, 0, &ctx);
    SelectionIntersectKernel(0, xy, &ctx);
  }
}

// SelectionBegin is left out on purpose, so activeMask is null. A coverage of 0.5 would leave a
// nonzero byte in the buffer if the kernel went on regardless.
TEST_F(MaskTest, KernelsDoNothingWithoutAnActiveMask) {
  PaintContext ctx{0, 0, 0, 0.5, 1.0};
  SelectionIntersectKernel(1, 1, &ctx);
  EXPECT_EQ(C(1, 1), 0);
  EXPECT_EQ(doc->coverageCleared, 1);
}

TEST_F(MaskTest, IntersectionFinishLeavesOnlyTheShapeAndClearsCoverage) {
  ASSERT_EQ(SelectionBegin(), 1);
  SelectionSelectAll();
  // Selecting everything has marked all 8 columns dirty. Without this reset the 4-column box
  // expected from the finish would vanish inside that larger one.
  doc->renderDirty = {0, 0, 0, 0};
  PaintContext ctx{0, 0, 0, 1.0, 1.0};
  for (LONG y = 0; y < 4; ++y)
    for (LONG x = 0; x < 4; ++x) SelectionIntersectKernel(x, y, &ctx);  // a shape over the left half
  // The finish sets the mask to 0 wherever coverage is still 0, then clears the coverage for the
  // next shape. The kernel calls above left 255 in x 0..3 and nothing in x 4..7, so only the right
  // half is lost.
  SelectionComputeBounds();
  for (LONG y = 0; y < 4; ++y)
    for (LONG x = 0; x < 8; ++x) {
      EXPECT_EQ(M(x, y), x < 4 ? 255 : 0) << x << "," << y;
      EXPECT_EQ(C(x, y), 0);
    }
  EXPECT_EQ(doc->coverageCleared, 1);
  // The pixels set to 0 span x 4..7, y 0..3.
  EXPECT_EQ(doc->renderDirty.x, 4);
  EXPECT_EQ(doc->renderDirty.y, 0);
  EXPECT_EQ(doc->renderDirty.width, 4);
  EXPECT_EQ(doc->renderDirty.height, 4);

  // A second finish over a smaller shape sets its outside to 0 again, bytes already 0
  // included: the box spans every pixel set to 0, x 2..7, y 1..3.
  doc->renderDirty = {0, 0, 0, 0};
  // Coverage is written directly here, so coverageCleared is still 1 from the first finish. The
  // finish must work from the bytes and not skip its pass because of that flag.
  for (LONG y = 1; y < 4; ++y)
    for (LONG x = 0; x < 2; ++x) C(x, y) = 255;
  for (LONG x = 0; x < 8; ++x) C(x, 0) = 255;
  SelectionComputeBounds();
  EXPECT_EQ(doc->renderDirty.x, 2);
  EXPECT_EQ(doc->renderDirty.y, 1);
  EXPECT_EQ(doc->renderDirty.width, 6);
  EXPECT_EQ(doc->renderDirty.height, 3);
  EXPECT_EQ(M(0, 0), 255);
  EXPECT_EQ(M(2, 1), 0);
  EXPECT_EQ(M(5, 0), 0) << "coverage there keeps the byte it had";

  // Coverage everywhere: nothing is set to 0 and the box passed is empty.
  doc->renderDirty = {0, 0, 0, 0};
  // A coverage of 1 is enough: the finish only asks whether a byte is zero and does not scale the
  // mask by it.
  for (LONG y = 0; y < 4; ++y)
    for (LONG x = 0; x < 8; ++x) C(x, y) = 1;
  SelectionComputeBounds();
  EXPECT_EQ(doc->renderDirty.width, 0);
}

TEST_F(MaskTest, QueriesWithAndWithoutAMask) {
  // Starts with nonzero values to show that the size is set to 0 even when the call returns 0 for
  // no mask.
  QkRect r{9, 9, 9, 9};
  EXPECT_EQ(SelectionValueAt(1, 1), 1.0);  // no selection paints at full strength
  EXPECT_EQ(SelectionMaskByteAt(1, 1), -1);
  EXPECT_EQ(SelectionBoundingRect(&r), 0);
  EXPECT_EQ(r.width, 0);
  EXPECT_EQ(r.height, 0);

  ASSERT_EQ(SelectionBegin(), 1);
  EXPECT_EQ(SelectionBoundingRect(&r), 1);  // empty mask
  EXPECT_EQ(r.width, 0);
  EXPECT_EQ(r.height, 0);
  // These two pixels alone give the box checked below: x 2..5 is 4 wide and y 1..3 is 3 high, both
  // ends included. The byte 51 reads as 51 / 255 = 0.2.
  M(2, 1) = 51;
  M(5, 3) = 255;
  EXPECT_DOUBLE_EQ(SelectionValueAt(2, 1), 0.2);
  EXPECT_EQ(SelectionMaskByteAt(5, 3), 255);
  // Once a mask exists, points outside it count as unselected. That differs from having no mask at
  // all, where the value is 1.0 and the byte is -1.
  EXPECT_EQ(SelectionValueAt(-1, 0), 0.0);
  EXPECT_EQ(SelectionValueAt(8, 0), 0.0);
  EXPECT_EQ(SelectionMaskByteAt(0, 4), 0);
  EXPECT_EQ(SelectionBoundingRect(&r), 1);
  EXPECT_EQ(r.x, 2);
  EXPECT_EQ(r.y, 1);
  EXPECT_EQ(r.width, 4);
  EXPECT_EQ(r.height, 3);

  CurrentDocument = nullptr;
  EXPECT_EQ(SelectionValueAt(2, 1), 1.0);
  EXPECT_EQ(SelectionMaskByteAt(2, 1), -1);
  EXPECT_EQ(SelectionBegin(), 1);  // no document: nothing, and no failure
  CurrentDocument = doc;
}

TEST_F(MaskTest, EntriesAreCreatedActivatedAndFreed) {
  ASSERT_EQ(SelectionBegin(), 1);
  SelectionMask* first = doc->activeMask;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->flags & SELECTION_MASK_ACTIVE, SELECTION_MASK_ACTIVE);
  EXPECT_EQ(first->mask->width, 8);
  EXPECT_EQ(first->mask->height, 4);
  ASSERT_NE(doc->scratchMask, nullptr);
  EXPECT_EQ(SelectionBegin(), 1);  // already active: nothing
  EXPECT_EQ(doc->activeMask, first);

  SelectionMask* second = SelectionCreateEntry();
  ASSERT_NE(second, nullptr);
  // The cast from list node to entry holds only while the node is at the very start of
  // SelectionMask.
  EXPECT_EQ(reinterpret_cast<SelectionMask*>(doc->selectionMasks.lh_Head), second);  // newest first
  EXPECT_EQ(first->flags & SELECTION_MASK_ACTIVE, 0u);
  SelectionActivate(first);
  EXPECT_EQ(doc->activeMask, first);
  EXPECT_EQ(second->flags & SELECTION_MASK_ACTIVE, 0u);

  // Deselect leaves no active entry; Begin then takes the head and clears it.
  SelectionSelectAll();
  // Marks the entry that is not active, so that the clearing done by the later SelectionBegin can
  // be seen. SelectionDeselect wipes the bytes of the active entry, first.
  second->mask->base[0] = 77;
  SelectionDeselect();
  EXPECT_EQ(doc->activeMask, nullptr);
  EXPECT_EQ(first->flags | second->flags, 0u);
  EXPECT_EQ(first->mask->base[5], 0);
  EXPECT_EQ(SelectionBegin(), 1);
  EXPECT_EQ(doc->activeMask, second);
  EXPECT_EQ(second->mask->base[0], 0);

  // Frees the entry while it is active. activeMask must become null and must not move on to first,
  // which is still listed.
  SelectionFreeEntry(second);
  EXPECT_EQ(doc->activeMask, nullptr);
  EXPECT_EQ(CountListQk(&doc->selectionMasks), 1);
  // The pointer dangles by now, so SelectionActivate has to look for its address in the list
  // before reading anything through it.
  SelectionActivate(second);  // no longer listed
  EXPECT_EQ(doc->activeMask, nullptr);
  SelectionFreeAll(doc);
  EXPECT_TRUE(IsListEmpty(&doc->selectionMasks));
}

TEST_F(MaskTest, ClearAndSelectAllMarkTheDocumentDirty) {
  ASSERT_EQ(SelectionBegin(), 1);
  SelectionSelectAll();
  EXPECT_EQ(M(7, 3), 255);
  EXPECT_EQ(doc->renderDirty.width, 8);
  doc->renderDirty = {0, 0, 0, 0};
  // Clearing empties the bytes but keeps the entry active, unlike SelectionDeselect, which leaves
  // no active mask.
  SelectionClear();
  EXPECT_EQ(M(7, 3), 0);
  EXPECT_EQ(doc->renderDirty.width, 8);
  EXPECT_EQ(doc->renderDirty.height, 4);
  EXPECT_NE(doc->activeMask, nullptr);
}

TEST_F(MaskTest, ExhaustedMemoryLeavesNoHalfMadeEntry) {
  for (LONG n : {1, 2}) {  // the record, then its bitmap
    gMessages.clear();
    // Makes the nth allocation from here fail. With 2 the record is obtained and its bitmap is
    // not, so the record must be released and must not stay in the list. Either way the user gets
    // exactly one message.
    QkFailAllocationQk(n);
    EXPECT_EQ(SelectionCreateEntry(), nullptr);
    QkFailAllocationQk(0);
    EXPECT_TRUE(IsListEmpty(&doc->selectionMasks));
    EXPECT_EQ(doc->activeMask, nullptr);
    ASSERT_EQ(gMessages.size(), 1u);
    EXPECT_EQ(gMessages[0], "Not enough memory to Create Selection");
  }
}

// Packs one row of bytes as an 8-bit bitmap of that width.
std::vector<UBYTE> PackRow(const std::vector<UBYTE>& row, size_t* reportedSize = nullptr) {
  QkBitmap* b = AllocBitmapQk((LONG)row.size(), 1, 8);
  memcpy(b->base, row.data(), row.size());
  const QkRect r{0, 0, (LONG)row.size(), 1};
  const size_t size = PackedMaskSize(b, r);
  // PackedMaskSize gives the room to reserve, which is more than the bytes used, so the vector is
  // cut to the written length below. The 0xEE filler exposes a byte that was counted but never
  // stored.
  std::vector<UBYTE> out(size, 0xEE);
  const size_t written = PackMaskRegion(b, r, out.data());
  if (reportedSize) *reportedSize = size;
  out.resize(written);
  FreeBitmapQk(b);
  return out;
}

// Each packet starts with a signed 16-bit count, high byte first. A negative count -n repeats the
// next byte n times, and a positive n is followed by n literal bytes: 0xFF 0xFC is -4, so {0xFF,
// 0xFC, 9} stands for four 9s. Four equal bytes pack as a run when a fifth byte follows in the
// row, but as literals when they are all that remains.
TEST_F(MaskTest, PackedRowsByteForByte) {
  struct Case {
    std::vector<UBYTE> row, packed;
  } cases[] = {
      {{7, 7, 7, 7, 7, 7}, {0xFF, 0xFA, 7}},                        // -6, value
      {{7, 7, 7, 7}, {0x00, 0x04, 7, 7, 7, 7}},                     // too short for a run
      {{7, 7, 7, 7, 7}, {0xFF, 0xFB, 7}},                           // five remain: a run
      {{1, 2, 3, 3, 3, 3, 3, 4}, {0x00, 0x02, 1, 2, 0xFF, 0xFB, 3, 0x00, 0x01, 4}},
      {{9, 9, 9, 9, 5}, {0xFF, 0xFC, 9, 0x00, 0x01, 5}},            // run stops at the change
      {{1, 2, 3}, {0x00, 0x03, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    size_t size = 0;
    EXPECT_EQ(PackRow(c.row, &size), c.packed);
    // For these single rows the reserved size is the packed length plus 10.
    EXPECT_EQ(size, c.packed.size() + 10);
  }
}

TEST_F(MaskTest, PackedRegionsRoundTripAndLongRunsSplit) {
  QkBitmap* src = AllocBitmapQk(70000, 3, 8);
  // In row 1 neighbouring bytes always differ, as 7 is not a multiple of 251, so it packs without
  // runs and its literals must be split as well. Rows 0 and 2 are one long run each.
  for (LONG y = 0; y < 3; ++y)
    for (LONG x = 0; x < 70000; ++x) src->base[y * src->rowBytes + x] = y == 1 ? (UBYTE)(x * 7 % 251) : 200;
  // Leaves 3 columns free on the left and 7 on the right, where the filler value 1 must survive
  // unpacking.
  const QkRect r{3, 0, 69990, 3};
  std::vector<UBYTE> buf(PackedMaskSize(src, r));
  const size_t n = PackMaskRegion(src, r, buf.data());
  // Row 0: 69990 equal bytes need three runs (counts fit 16 bits): 32767 + 32767 + 4456.
  EXPECT_EQ(buf[0], 0x80);
  // 0x8001 read as a signed count is -32767, the longest run used.
  EXPECT_EQ(buf[1], 0x01);
  QkBitmap* dst = AllocBitmapQk(70000, 3, 8);
  memset(dst->base, 1, 210000);
  ASSERT_EQ(UnpackMaskRegion(dst, r, buf.data(), n), 1);
  for (LONG y = 0; y < 3; ++y)
    for (LONG x = 0; x < 70000; ++x) {
      const UBYTE want = (x < 3 || x >= 69993) ? 1 : src->base[y * src->rowBytes + x];
      // Stops at the first mismatch, as one error could otherwise print up to 210000 failures.
      ASSERT_EQ(dst->base[y * dst->rowBytes + x], want) << x << "," << y;
    }
  FreeBitmapQk(src);
  FreeBitmapQk(dst);
}

// The region is 4 wide and 2 high, so each row's packets must add up to exactly 4 bytes and the
// data must cover both rows. A zero count is refused because it would never advance the row.
TEST_F(MaskTest, CorruptPackedDataIsRefusedWithoutWritingOutside) {
  QkBitmap* dst = AllocBitmapQk(4, 2, 8);
  const QkRect r{0, 0, 4, 2};
  struct Case {
    const char* fault;
    std::vector<UBYTE> data;
  } cases[] = {
      {"run longer than the row", {0xFF, 0xFB, 1}},
      {"literal longer than the row", {0x00, 0x05, 1, 2, 3, 4, 5}},
      {"literal past the data", {0x00, 0x04, 1, 2}},
      {"run without its byte", {0xFF, 0xFC}},
      {"count cut short", {0xFF}},
      {"zero count", {0x00, 0x00, 0x00, 0x00}},
      {"second row missing", {0xFF, 0xFC, 9}},
      {"empty", {}},
  };
  for (const Case& c : cases) {
    memset(dst->base, 0, 8);
    // An empty vector may return a null data pointer, so the empty case passes a valid pointer
    // with length 0.
    EXPECT_EQ(UnpackMaskRegion(dst, r, c.data.empty() ? (const UBYTE*)"" : c.data.data(), c.data.size()), 0) << c.fault;
  }
  // Row 0 is a run of four 9s and row 1 the literals 1, 2, 3, 4, so the last byte of the bitmap
  // must be 4.
  const UBYTE ok[] = {0xFF, 0xFC, 9, 0x00, 0x04, 1, 2, 3, 4};
  EXPECT_EQ(UnpackMaskRegion(dst, r, ok, sizeof ok), 1);
  EXPECT_EQ(dst->base[4 + 3], 4);
  // Reaches x 5 and y 2 in a 4 x 2 bitmap. Packing and unpacking refuse such a rectangle whole,
  // while SelectionSaveRegion clips its own.
  const QkRect outside{2, 1, 4, 2};
  EXPECT_EQ(UnpackMaskRegion(dst, outside, ok, sizeof ok), 0);
  EXPECT_EQ(PackedMaskSize(dst, outside), 0u);
  FreeBitmapQk(dst);
}

// Adds an object node that can hold a saved piece of the selection.
class MaskRegionTest : public MaskTest {
 protected:
  void SetUp() override {
    MaskTest::SetUp();
    node = static_cast<ObjectNode*>(AllocMemoryQk(sizeof(ObjectNode), 1));
  }
  // The node owns its saved bytes, so they are freed first. Both must go before the base TearDown,
  // which shuts the library down.
  void TearDown() override {
    FreeMemoryQk(node->savedSelection);
    FreeMemoryQk(node);
    MaskTest::TearDown();
  }
  ObjectNode* node = nullptr;
};

TEST_F(MaskRegionTest, SavedRegionIsClippedAndWrittenBack) {
  ASSERT_EQ(SelectionBegin(), 1);
  // Each pixel gets its own value, 10y + x, so a shifted row or column would show. Saving reads
  // this snapshot, not the active mask, and only while scratchMaskValid is set.
  for (LONG y = 0; y < 4; ++y)
    for (LONG x = 0; x < 8; ++x) doc->scratchMask->base[y * 8 + x] = (UBYTE)(10 * y + x);
  doc->scratchMaskValid = 1;
  // Clipped to 8 x 4, x 5..14 becomes 5..7 and y -1..1 becomes 0..1, hence the stored rectangle 5,
  // 0, 3, 2.
  const QkRect r{5, -1, 10, 3};
  ASSERT_EQ(SelectionSaveRegion(node, &r), 1);
  EXPECT_EQ(node->flags & 0x1, 0x1u);
  EXPECT_EQ(node->savedSelectionRect[0], 5);
  EXPECT_EQ(node->savedSelectionRect[1], 0);
  EXPECT_EQ(node->savedSelectionRect[2], 3);
  EXPECT_EQ(node->savedSelectionRect[3], 2);
  ASSERT_NE(node->savedSelection, nullptr);

  SelectionDeselect();
  SelectionReapplyRegion(node);  // the recorded entry comes back and takes the bytes
  ASSERT_NE(doc->activeMask, nullptr);
  for (LONG y = 0; y < 4; ++y)
    for (LONG x = 0; x < 8; ++x) EXPECT_EQ(M(x, y), (x >= 5 && y < 2) ? 10 * y + x : 0) << x << "," << y;
  EXPECT_NE(node->savedSelection, nullptr);  // kept

  // Restore swaps: the mask's bytes go into the node, the node's into the mask.
  for (LONG y = 0; y < 2; ++y)
    for (LONG x = 5; x < 8; ++x) M(x, y) = 99;
  SelectionRestoreRegion(node);
  for (LONG x = 5; x < 8; ++x) EXPECT_EQ(M(x, 1), 10 + x);
  // Deselecting wipes the mask, so the 99 read after reapplying can only come from the node, which
  // proves that the restore swapped the bytes.
  SelectionDeselect();
  SelectionReapplyRegion(node);
  EXPECT_EQ(M(6, 0), 99);
}

TEST_F(MaskRegionTest, NoSnapshotNoBytesAndAnEmptyNodeDeselects) {
  ASSERT_EQ(SelectionBegin(), 1);
  // Without a valid snapshot the save still succeeds but stores no bytes. Reapplying such a node
  // means going back to no selection.
  doc->scratchMaskValid = 0;
  const QkRect r{0, 0, 4, 4};
  ASSERT_EQ(SelectionSaveRegion(node, &r), 1);
  EXPECT_EQ(node->savedSelection, nullptr);
  SelectionReapplyRegion(node);
  EXPECT_EQ(doc->activeMask, nullptr);

  const QkRect none{20, 0, 4, 4};
  node->flags = 0;
  EXPECT_EQ(SelectionSaveRegion(node, &none), 1);
  EXPECT_EQ(node->flags, 0u);  // nothing left after clipping: nothing happens

  // The reapply above has deselected, so a mask is needed again. This comes before the failure is
  // armed, so that the allocation that fails is the one for the saved bytes.
  ASSERT_EQ(SelectionBegin(), 1);
  doc->scratchMaskValid = 1;
  QkFailAllocationQk(1);
  EXPECT_EQ(SelectionSaveRegion(node, &r), 0);
  QkFailAllocationQk(0);
  EXPECT_EQ(node->savedSelection, nullptr);
}

// ----- Mask edge anti-aliasing -----

class EdgeTest : public MaskTest {
 protected:
  // Sets the coverage buffer to the rows ('#' full, '.' empty) and runs the pass.
  std::vector<std::vector<int>> Run(const std::vector<std::string>& rows, QkRect rect = {0, 0, 1000, 1000}) {
    // The rows must all be as long as the first. Document size and buffer are replaced together so
    // that the pass and C() agree on the dimensions, and the default rectangle is larger than any
    // drawing here, leaving the clipping to the pass.
    const LONG h = (LONG)rows.size(), w = (LONG)rows[0].size();
    FreeBitmapQk(doc->coverageBuffer);
    doc->coverageBuffer = AllocBitmapQk(w, h, 8);
    doc->width = w;
    doc->height = h;
    for (LONG y = 0; y < h; ++y)
      for (LONG x = 0; x < w; ++x) C(x, y) = rows[y][x] == '#' ? 255 : 0;
    AntiAliasMaskEdges(rect);
    std::vector<std::vector<int>> out(h, std::vector<int>(w));
    for (LONG y = 0; y < h; ++y)
      for (LONG x = 0; x < w; ++x) out[y][x] = C(x, y);
    return out;
  }
};

TEST_F(EdgeTest, RectangleCornersHoleAndInsideCorner) {
  const std::vector<std::string> rect = {"......", ".####.", ".####.", "......"};
  std::vector<std::vector<int>> same(4, std::vector<int>(6, 0));
  for (int y = 1; y < 3; ++y)
    for (int x = 1; x < 5; ++x) same[y][x] = 255;
  // Straight edges and outer corners must come through unchanged.
  EXPECT_EQ(Run(rect), same);

  // A single empty pixel enclosed on all four sides is filled completely. The inside corner and
  // the notch below get about half, pinned as 128 and 127.
  EXPECT_EQ(Run({"###", "#.#", "###"})[1][1], 255);
  const auto corner = Run({"##.", "#..", "..."});
  EXPECT_EQ(corner, (std::vector<std::vector<int>>{{255, 255, 0}, {255, 128, 0}, {0, 0, 0}}));
  EXPECT_EQ(Run({"###", "#.#", "..."})[1][1], 127);  // a ramp of length 1
}

TEST_F(EdgeTest, StaircaseStepsGetLinearRamps) {
  // Steps of 4 going down to the left: each step's run reads 223, 159, 95, 31 away from
  // its corner (t = 7/8, 5/8, 3/8, 1/8).
  const auto out = Run({"############", "########....", "####........", "............"});
  // At position i of a run of 4, t = 1 - (i + 0.5) / 4 and the byte is trunc(255t): 7/8 gives
  // 223.1, so 223. In row 2, x 8..11 stay 0 although row 1 now has ramp bytes above them, so a
  // ramp must not act as an edge for the next row.
  const std::vector<std::vector<int>> want = {
      {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
      {255, 255, 255, 255, 255, 255, 255, 255, 223, 159, 95, 31},
      {255, 255, 255, 255, 223, 159, 95, 31, 0, 0, 0, 0},
      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
  };
  EXPECT_EQ(out, want);

  // The same steps on their side ramp down the columns.
  std::vector<std::string> cols(12, "....");
  // The filled width is 3 for y 0..3, 2 for y 4..7 and 1 for y 8..11, so the ramps run down column
  // 2 and then column 1.
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 3 - y / 4; ++x) cols[y][x] = '#';
  const auto down = Run(cols);
  EXPECT_EQ((std::vector<int>{down[4][2], down[5][2], down[6][2], down[7][2]}), (std::vector<int>{223, 159, 95, 31}));
  EXPECT_EQ((std::vector<int>{down[8][1], down[9][1], down[10][1], down[11][1]}), (std::vector<int>{223, 159, 95, 31}));
}

TEST_F(EdgeTest, RampsBlendWithPartialBytesAndTheRectangleLimitsThePass) {
  // Ramp bytes combine by union with what is there: trunc(255 (t + m - t m)).
  FreeBitmapQk(doc->coverageBuffer);
  doc->coverageBuffer = AllocBitmapQk(3, 2, 8);
  doc->width = 3;
  doc->height = 2;
  // The top row is full; below it come a full pixel, an empty one and a partial 51 that ends the
  // run.
  const UBYTE init[] = {255, 255, 255, 255, 0, 51};
  memcpy(doc->coverageBuffer->base, init, 6);
  RampRightWithAbove(1, 1);  // run: (1,1) only, since (2,1) is not empty
  EXPECT_EQ(C(1, 1), 127);
  C(1, 1) = 51;  // m = 0.2, t = 0.5 (length 1): 255 x 0.6
  RampRightWithAbove(1, 1);
  // Computed in doubles, not written as 153, because truncation would turn a product just under
  // 153 into 152.
  EXPECT_EQ(C(1, 1), (int)(255 * (0.5 + 0.2 - 0.5 * 0.2)));

  // The rectangle covers column 2 only, so the hole at x 1 is left empty.
  const auto limited = Run({"###", "#.#", "###"}, {2, 0, 1, 3});
  EXPECT_EQ(limited[1][1], 0);  // outside the rectangle
  const auto clipped = Run({"###", "#.#", "###"}, {-5, -5, 100, 100});
  EXPECT_EQ(clipped[1][1], 255);
  CurrentDocument = nullptr;
  AntiAliasMaskEdges({0, 0, 3, 3});  // nothing without a document
  CurrentDocument = doc;
}

}  // namespace
