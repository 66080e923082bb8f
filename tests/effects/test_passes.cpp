// The pass engine: bands and columns of the work rectangle over the processors, sequential
// passes with their continue callback and progress, whole-area instances, the area mask
// (its box as the work rectangle, the source outside it, the blend at its edges), in-place
// runs, G-buffer mask combination and the hand-back of the bitmaps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "effects/passes.h"
#include "qk_drive.h"
#include "recording_instance.h"

namespace {

using effectscene::RecordingInstance;

// Runs PassRun on small bitmaps filled with one byte value and compares what a RecordingInstance
// saw with what the caller's variables hold afterwards. The results expected are the source byte
// plus one, so 8 from a source of 7 shows that the effect reached that pixel. PassRun takes the
// addresses of source and destination and may exchange them or put new bitmaps there, so tests
// keep the first pointers in s and d to tell the cases apart. The fixture frees whatever its
// fields hold when a test ends.
QkBitmap* Filled(LONG w, LONG h, LONG depth, UBYTE value) {
  QkBitmap* b = AllocBitmapQk(w, h, depth);
  for (LONG y = 0; y < h; ++y) memset(b->base + (size_t)y * b->rowBytes, value, (size_t)w * b->bytesPerPixel);
  return b;
}

// With i left at 0 this is the first byte of the pixel, which is enough here because Filled gives
// all bytes of a pixel the same value.
UBYTE ByteAt(const QkBitmap* b, LONG x, LONG y, int i = 0) { return b->base[(size_t)y * b->rowBytes + (size_t)x * b->bytesPerPixel + i]; }

// How many tiles of each pass covered each pixel of a w x h area.
std::map<LONG, std::vector<int>> Coverage(const RecordingInstance& r, LONG w, LONG h) {
  std::map<LONG, std::vector<int>> out;
  for (const auto& t : r.tiles) {
    // Only a pass that rendered a tile gets an entry, so the size of the map also tells how many
    // passes ran.
    auto& c = out[t.pass];
    // The first tile of a pass creates its counts, all zero; for later tiles the size is the same
    // and the counts stay. Tiles must lie inside w x h from 0,0, because they index the counts
    // directly.
    c.resize((size_t)w * h);
    for (LONG y = t.tile.y; y < t.tile.y + t.tile.height; ++y)
      for (LONG x = t.tile.x; x < t.tile.x + t.tile.width; ++x) ++c[(size_t)y * w + x];
  }
  return out;
}

class Passes : public ::testing::Test {
 protected:
  void TearDown() override {
    QkSetForkModeQk(QK_FORK_PARALLEL);
    // A test may have pointed the sink at a vector on its own stack, which is gone by now, so it
    // must not stay set.
    QkSetTraceSinkQk(nullptr, nullptr);
    // A run may have exchanged or replaced the bitmaps, so the fields' present values are freed. A
    // test that frees one itself must set the field to null or to a new bitmap, or it would be
    // freed twice.
    FreeBitmapQk(source);
    FreeBitmapQk(destination);
    FreeBitmapQk(mask);
  }
  QkBitmap* source = nullptr;
  QkBitmap* destination = nullptr;
  QkBitmap* mask = nullptr;
};

// The band is 12800 / width rounded down and held between 2 and 20: 641 gives 19.97 and so 19,
// 1920 gives 6, a width of 1 is held at 20, and 10000, which would give 1, is held at 2.
TEST(PassBands, AboutTwelveThousandEightHundredPixelsABand) {
  const struct {
    LONG width, band;
  } cases[] = {{1, 20}, {640, 20}, {641, 19}, {1000, 12}, {1920, 6}, {6400, 2}, {10000, 2}, {100000, 2}};
  for (const auto& c : cases) EXPECT_EQ(PassBandSize(c.width), c.band) << c.width;
}

TEST_F(Passes, RowsThenColumnsCoverTheAreaOncePerPassInPassOrder) {
  source = Filled(1000, 50, 32, 7), destination = Filled(1000, 50, 32, 0);
  RecordingInstance r;
  r.SetPassPath("HV");  // letters in either case
  QkBitmap* s = source;
  QkBitmap* d = destination;
  ASSERT_EQ(PassRun(&r, &source, &destination, TAG_DONE), 1);
  // One setup and one setdown enclose both passes; there is no pair for each pass.
  EXPECT_EQ(r.calls, (std::vector<std::string>{"setup", "setdown"}));
  EXPECT_EQ(r.passNumber, 2);
  EXPECT_FALSE(r.flags & INSTANCE_RENDERING);
  const auto cover = Coverage(r, 1000, 50);
  ASSERT_EQ(cover.size(), 2u);
  for (const auto& [pass, c] : cover)
    EXPECT_TRUE(std::all_of(c.begin(), c.end(), [](int n) { return n == 1; })) << "pass " << pass;
  for (const auto& t : r.tiles) {
    if (t.pass == 0) {
      EXPECT_EQ(t.tile.width, 1000);
      EXPECT_EQ(t.tile.y % 12, 0);
      // 12800 / 1000 gives bands of 12 rows, so 50 rows make four full bands and one of 2 rows at
      // row 48.
      EXPECT_EQ(t.tile.height, t.tile.y == 48 ? 2 : 12) << "the last band cut to the area";
    } else {
      EXPECT_EQ(t.tile.height, 50);
      // Columns take their size from the area's width too: 12, where 12800 / 50 would have been
      // held at 20. 83 columns reach 996 and 4 pixels are left.
      EXPECT_EQ(t.tile.width, t.tile.x == 996 ? 4 : 12);
    }
  }
  // Not in place: the caller's variables changed places, the source now holds the result.
  EXPECT_EQ(source, d);
  EXPECT_EQ(destination, s);
  // 7 plus one, although two passes wrote the pixel: the second does not add to the result of the
  // first.
  EXPECT_EQ(ByteAt(source, 999, 49), 8);
}

TEST_F(Passes, ADashRunsThePassOnTheCallingThreadInOrderWithItsCallbackAndProgress) {
  source = Filled(100, 70, 32, 1), destination = Filled(100, 70, 32, 0);
  RecordingInstance r;
  r.SetPassPath("h-");
  // Starts at 5 so that the 0 expected below must have been written by the run.
  LONG interrupted = 5;
  double progress = 0;
  // Static because only a lambda without captures converts to a plain callback pointer, and such a
  // lambda can still reach a static. It is set to 0 again below since it keeps its value if the
  // test is repeated in one process.
  static int asked = 0;
  asked = 0;
  ASSERT_EQ(PassRun(&r, &source, &destination, PASS_TAG_CONTINUE,
                    static_cast<PassContinueCallback>([](ULONG a) -> LONG { asked += (int)a; return 1; }),
                    PASS_TAG_CONTINUE_ARG, 3, PASS_TAG_INTERRUPTED, &interrupted, PASS_TAG_PROGRESS, &progress,
                    TAG_DONE),
            1);
  ASSERT_EQ(r.tiles.size(), 4u);  // 20, 20, 20, 10 rows
  for (size_t i = 0; i < r.tiles.size(); ++i) {
    EXPECT_EQ(r.tiles[i].tile.y, (LONG)i * 20);
    EXPECT_EQ(r.tiles[i].thread, std::this_thread::get_id());
  }
  EXPECT_EQ(asked, 4 * 3) << "asked after every tile, with its argument";
  EXPECT_EQ(interrupted, 0);
  EXPECT_DOUBLE_EQ(progress, 5.0);
}

TEST_F(Passes, AStopFromTheCallbackStillEndsTheFrameAndHandsNothingBack) {
  source = Filled(100, 70, 32, 1), destination = Filled(100, 70, 32, 0);
  QkBitmap* s = source;
  QkBitmap* d = destination;
  RecordingInstance r;
  // The first pass is sequential, so the callback can end it between tiles; the v pass shows that
  // a stop also cancels the passes still to come.
  r.SetPassPath("h-v");
  LONG interrupted = 0;
  double progress = 0;
  ASSERT_EQ(PassRun(&r, &source, &destination, PASS_TAG_CONTINUE,
                    static_cast<PassContinueCallback>([](ULONG) -> LONG { return 0; }), PASS_TAG_INTERRUPTED,
                    &interrupted, PASS_TAG_PROGRESS, &progress, TAG_DONE),
            1);
  // PassRun answers 1 for a stopped run as well, so this variable is what tells a stop from a
  // finished frame.
  EXPECT_EQ(interrupted, 1);
  EXPECT_EQ(r.tiles.size(), 1u) << "stopped after the first tile; the v pass never ran";
  // One tile is 20 of the 70 rows and a finished pass counts 5, so progress stands at about 1.43.
  // The v pass still to come does not reduce that share.
  EXPECT_DOUBLE_EQ(progress, 20.0 / 70.0 * 5.0);
  // The frame is ended, so the instance renders (and previews) again later.
  EXPECT_EQ(r.calls, (std::vector<std::string>{"setup", "setdown"}));
  EXPECT_FALSE(r.flags & INSTANCE_RENDERING);
  EXPECT_EQ(source, s);
  EXPECT_EQ(destination, d);
}

TEST_F(Passes, WholeAreaInstancesAndCPassesRenderTheAreaOnce) {
  for (const char* path : {"hv", "c", "cc"}) {
    source = Filled(300, 40, 32, 1), destination = Filled(300, 40, 32, 0);
    RecordingInstance r;
    r.SetPassPath(path);
    if (std::string(path) == "hv") r.flags |= INSTANCE_WHOLE_AREA;
    ASSERT_EQ(PassRun(&r, &source, &destination, TAG_DONE), 1);
    // One tile for each letter. Without the flag, hv would cut 300 x 40 into 2 bands of 20 rows
    // and 15 columns of 20 pixels.
    ASSERT_EQ(r.tiles.size(), strlen(path)) << path;
    for (const auto& t : r.tiles) {
      EXPECT_EQ(t.tile.x, 0);
      EXPECT_EQ(t.tile.width, 300);
      EXPECT_EQ(t.tile.height, 40);
    }
    FreeBitmapQk(source), FreeBitmapQk(destination);
    // Keeps TearDown from freeing them again; an ASSERT that fails earlier in the loop leaves the
    // bitmaps to TearDown instead.
    source = destination = nullptr;
  }
}

TEST_F(Passes, AnUnknownLetterSaysSoAndTilesAsThePassBefore) {
  std::vector<std::string> lines;
  QkSetTraceSinkQk([](void* u, const char* l) { static_cast<std::vector<std::string>*>(u)->push_back(l); }, &lines);
  source = Filled(100, 30, 32, 1), destination = Filled(100, 30, 32, 0);
  RecordingInstance r;
  r.SetPassPath("vxq");
  ASSERT_EQ(PassRun(&r, &source, &destination, TAG_DONE), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "illegal path"), 2);
  // Rows would come in bands of 20 and 10, so a height of 30 in each tile can only mean columns.
  for (const auto& t : r.tiles) EXPECT_EQ(t.tile.height, 30) << "columns, as the v before";
  const auto cover = Coverage(r, 100, 30);
  // Letters that are not known still count as passes, so v, x and q make three.
  EXPECT_EQ(cover.size(), 3u);
  // A first pass of no known letter runs in rows and ends.
  RecordingInstance first;
  first.SetPassPath("?");
  ASSERT_EQ(PassRun(&first, &source, &destination, TAG_DONE), 1);
  ASSERT_FALSE(first.tiles.empty());
  EXPECT_EQ(first.tiles[0].tile.width, 100);
}

TEST_F(Passes, PartsTakeInterleavedTilesAndNoTileTwice) {
  QkSetForkModeQk(QK_FORK_PARALLEL);
  source = Filled(700, 400, 32, 1), destination = Filled(700, 400, 32, 0);
  RecordingInstance r;
  ASSERT_EQ(PassRun(&r, &source, &destination, TAG_DONE), 1);
  const auto cover = Coverage(r, 700, 400);
  ASSERT_EQ(cover.size(), 1u);
  const auto& c = cover.begin()->second;
  EXPECT_TRUE(std::all_of(c.begin(), c.end(), [](int n) { return n == 1; }));
  // 22 full bands cover 396 rows and the 23rd takes the last 4.
  EXPECT_EQ(r.tiles.size(), 23u);  // 400 rows in bands of 12800 / 700 = 18 rows
  EXPECT_EQ(r.flagsAtRender & INSTANCE_RENDERING, (ULONG)INSTANCE_RENDERING);
  std::set<std::thread::id> threads;
  for (const auto& t : r.tiles) threads.insert(t.thread);
  // With a single processor the calling thread may do all the work, so the thread count is checked
  // only when there are more.
  if (GetProcessorsQk() > 1) {
    EXPECT_GT(threads.size(), 1u);
  }
}

TEST_F(Passes, TheMaskBoundsTheWorkAndTheSourceShowsOutsideIt) {
  source = Filled(40, 20, 32, 100), destination = Filled(40, 20, 32, 0);
  // The mask is 8 bits deep, one byte a pixel, so x is added to the row offset below without
  // scaling.
  mask = Filled(40, 20, 8, 0);
  for (LONG y = 5; y <= 9; ++y)
    for (LONG x = 10; x <= 19; ++x) mask->base[(size_t)y * mask->rowBytes + x] = 255;
  mask->base[7 * mask->rowBytes + 12] = 128;
  RecordingInstance r;
  r.flags |= INSTANCE_IN_PLACE;  // a mask rules it out
  ASSERT_EQ(PassRun(&r, &source, &destination, PASS_TAG_MASK, mask, TAG_DONE), 1);
  EXPECT_EQ(r.setupWork.x, 10);
  EXPECT_EQ(r.setupWork.y, 5);
  EXPECT_EQ(r.setupWork.width, 10);
  EXPECT_EQ(r.setupWork.height, 5);
  EXPECT_NE(r.setupDestination, r.setupSource);
  EXPECT_EQ(r.setupMask, mask);
  // The result: the effect under the mask, the source elsewhere, the blend on the edge:
  // (100 * (255 - 128) + 101 * 128 + 255) >> 8.
  EXPECT_EQ(ByteAt(source, 11, 6), 101);
  EXPECT_EQ(ByteAt(source, 9, 6), 100);
  EXPECT_EQ(ByteAt(source, 11, 4), 100);
  EXPECT_EQ(ByteAt(source, 0, 0), 100);
  // 12700 + 12928 + 255 is 25883, and >> 8 gives 101; without the 255 it would be 100. The 255
  // also makes the ends exact: mask 0 gives the source value and mask 255 the effect's.
  EXPECT_EQ(ByteAt(source, 12, 7), (100 * 127 + 101 * 128 + 255) >> 8);
  // A mask with nothing in it works on the whole mask.
  FreeBitmapQk(mask);
  mask = Filled(40, 20, 8, 0);
  RecordingInstance empty;
  ASSERT_EQ(PassRun(&empty, &source, &destination, PASS_TAG_MASK, mask, TAG_DONE), 1);
  EXPECT_EQ(empty.setupWork.width, 40);
  EXPECT_EQ(empty.setupWork.height, 20);
}

TEST_F(Passes, InPlaceRunsLeaveTheResultInTheSourceUnlessTold) {
  source = Filled(50, 30, 32, 9), destination = Filled(50, 30, 32, 0);
  QkBitmap* s = source;
  QkBitmap* d = destination;
  RecordingInstance r;
  r.flags |= INSTANCE_IN_PLACE;
  ASSERT_EQ(PassRun(&r, &source, &destination, TAG_DONE), 1);
  EXPECT_EQ(r.setupDestination, s) << "handed the source as destination";
  EXPECT_EQ(source, s);
  EXPECT_EQ(destination, d) << "no exchange";
  EXPECT_EQ(ByteAt(source, 0, 0), 10);
  RecordingInstance told;
  told.flags |= INSTANCE_IN_PLACE;
  // The tag overrides the instance's flag, so the run writes to d and then exchanges the variables
  // as usual.
  ASSERT_EQ(PassRun(&told, &source, &destination, PASS_TAG_NOT_IN_PLACE, 1, TAG_DONE), 1);
  EXPECT_EQ(told.setupDestination, d);
  EXPECT_EQ(source, d);
}

TEST_F(Passes, APreviewKeepsItsBitmapsWhereTheyAre) {
  source = Filled(64, 48, 32, 3), destination = Filled(32, 24, 32, 0);
  QkBitmap* s = source;
  QkBitmap* d = destination;
  RecordingInstance r;
  ASSERT_EQ(PassRun(&r, &source, &destination, PASS_TAG_PREVIEW, 1, TAG_DONE), 1);
  EXPECT_EQ(source, s);
  EXPECT_EQ(destination, d);
  EXPECT_EQ(r.setupWork.width, 32) << "the destination's size";
  // The result stays in the destination, here read at its last pixel. The two bitmaps differ in
  // size, so an exchange would hand the caller a source of the wrong size.
  EXPECT_EQ(ByteAt(destination, 31, 23), 4);
}

TEST_F(Passes, ASelectionOfAnotherSizeGivesTheCallerNewBitmapsAndLeavesItsOwn) {
  source = Filled(64, 48, 32, 3), destination = Filled(64, 48, 32, 0);
  QkBitmap* s = source;
  QkBitmap* d = destination;
  RenderContext context{};
  QkRect selection{4, 4, 20, 10};
  context.selection = &selection;
  RecordingInstance r;
  r.context = &context;
  ASSERT_EQ(PassRun(&r, &source, &destination, TAG_DONE), 1);
  EXPECT_EQ(r.setupWork.width, 20);
  EXPECT_EQ(r.setupWork.height, 10);
  // These two must be ASSERTs: if the variables still held s and d, the frees at the end of the
  // test and those in TearDown would release the same bitmaps twice.
  ASSERT_NE(source, s);
  ASSERT_NE(destination, d);
  EXPECT_EQ(source->width, 20);
  EXPECT_EQ(destination->width, 20) << "a new source of the same size";
  // The caller's own bitmaps are untouched and still the caller's.
  EXPECT_EQ(ByteAt(d, 0, 0), 0);
  EXPECT_EQ(ByteAt(s, 0, 0), 3);
  FreeBitmapQk(s);
  FreeBitmapQk(d);
}

TEST_F(Passes, GBufferEffectsCombineTheirMaskAnswerWithTheMaskBefore) {
  // a = 100 written by the effect, s = 200 before: add a + (255 - a) s / 255, subtract
  // (255 - a) s / 255, intersect a s / 255, each rounded; replace keeps a.
  const struct {
    ULONG mode;
    UBYTE expected;
  } cases[] = {{1, 100}, {2, (UBYTE)(100 + (155 * 200 + 127) / 255)}, {3, (UBYTE)((155 * 200 + 127) / 255)},
               {4, (UBYTE)((100 * 200 + 127) / 255)}};
  // The expected values come to 100, 222, 122 and 78: 155 * 200 + 127 is 31127, which over 255
  // gives 122, and 20127 over 255 gives 78. The 127 is half of 255, so the division rounds to the
  // nearest.
  for (const auto& c : cases) {
    source = Filled(30, 10, 32, 50), destination = Filled(30, 10, 32, 0);
    mask = Filled(30, 10, 8, 200);
    RecordingInstance r;
    r.flags |= INSTANCE_GBUFFERS;
    r.maskAnswer = c.mode;
    r.writeMask = 100;
    ASSERT_EQ(PassRun(&r, &source, &destination, PASS_TAG_MASK, mask, TAG_DONE), 1);
    EXPECT_EQ(r.setupWork.width, 30) << "the whole bitmap";
    // The combined mask is written back into the caller's own bitmap, replacing the 200 it held
    // before.
    EXPECT_EQ(ByteAt(mask, 5, 5), c.expected) << "mode " << c.mode;
    EXPECT_EQ(ByteAt(source, 5, 5), 51) << "no blend with the source for G-buffer effects";
    FreeBitmapQk(source), FreeBitmapQk(destination), FreeBitmapQk(mask);
    source = destination = mask = nullptr;
  }
}

}  // namespace
