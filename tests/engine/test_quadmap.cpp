// The quadrilateral mapper: the identity reproduces the source, the eight orientations put
// the first source corner on the first point, degenerate corners are refused, magnifying
// blends and reducing averages by area, bands and processors give the same pixels, and
// clips, fields, callbacks and clip-relative output stay inside their bitmaps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <algorithm>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "engine/quadmap.h"
#include "qk_drive.h"
#include "qk_private_base.h"
#include "qklib.h"
#include "support/testenv.h"

namespace {

// Maps small bitmaps onto quadrilaterals and compares the result with pixels worked out
// independently. The tests wrap bitmaps in an owning helper, build a map from optional corners,
// clip and band height, run it, and free it. Fields such as the callback or field mask are set on
// the map between creating and running it. A run covers the whole map, or a single band when a tag
// asks for one, which lets several processors share one map. The fixture puts fork mode, processor
// override and allocation failures back after each test, so a test may change them freely.
class QuadMapTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(velmotest::StartLibrary(), nullptr); }
  void TearDown() override {
    QkSetForkModeQk(QK_FORK_PARALLEL);
    QkSetProcessorUseOverrideQk(0);
    QkFailAllocationQk(0);
    CleanUpQk();
  }
  velmotest::TempHome home;
};

// Owns its bitmap: the destructor frees it, so the helpers take references rather than copies. It
// goes out of scope with the test body, before TearDown shuts the library down.
struct Bitmap {
  QkBitmap* b;
  Bitmap(LONG w, LONG h, UBYTE fill = 0) : b(AllocBitmapQk(w, h, 32)) { memset(b->base, fill, (size_t)b->rowBytes * h); }
  ~Bitmap() { FreeBitmapQk(b); }
  UBYTE* px(LONG x, LONG y) const { return b->base + (size_t)y * b->rowBytes + (size_t)x * 4; }
  void set(LONG x, LONG y, int a, int r, int g, int bl) {
    UBYTE* p = px(x, y);
    p[0] = (UBYTE)a, p[1] = (UBYTE)r, p[2] = (UBYTE)g, p[3] = (UBYTE)bl;
  }
  std::vector<int> get(LONG x, LONG y) const { return {px(x, y)[0], px(x, y)[1], px(x, y)[2], px(x, y)[3]}; }
  // Compares whole rows, including any bytes past the width, so both bitmaps need the same size
  // and the same initial fill.
  bool same(const Bitmap& o) const { return memcmp(b->base, o.b->base, (size_t)b->rowBytes * b->height) == 0; }
};

// Passes on just the options that were given; a null pointer or a band of 0 leaves its tag out,
// and without corners the creator falls back on its default shape. Corners are four x, y pairs:
// the images of the source's top left, top right, bottom right and bottom left. The array has room
// for three options and the closing TAG_DONE.
QuadMap* Create(const Bitmap& s, const Bitmap& d, const double* corners, const LONG* clip = nullptr, LONG band = 0) {
  TagItem tags[4];
  int n = 0;
  if (corners) tags[n++] = {QUADMAP_CORNERS, QkTagValue(corners)};
  if (clip) tags[n++] = {QUADMAP_CLIP, QkTagValue(clip)};
  if (band) tags[n++] = {QUADMAP_ROWS_PER_BAND, (uintptr_t)band};
  tags[n] = {TAG_DONE, 0};
  return QuadMapCreate(s.b, d.b, tags);
}

TEST_F(QuadMapTest, FrameOntoItsOwnSizeReproducesTheSource) {
  Bitmap src(6, 5);
  std::mt19937 rng(5);
  for (LONG y = 0; y < 5; ++y)
    for (LONG x = 0; x < 6; ++x) src.set(x, y, (x + y) % 4 ? (int)(rng() % 256) : 0, rng() % 256, rng() % 256, rng() % 256);
  for (int mode : {QK_FORK_SERIAL, QK_FORK_PARALLEL}) {
    QkSetForkModeQk(mode);
    Bitmap dst(6, 5, 0x77);
    QuadMapFrame(src.b, dst.b);
    for (LONG y = 0; y < 5; ++y)
      for (LONG x = 0; x < 6; ++x) {
        // The expectation is read back from the source, so the order in which the random bytes
        // were drawn does not matter.
        std::vector<int> want = src.get(x, y);
        if (want[0] == 0) want = {0, 0, 0, 0};  // transparent comes out black
        ASSERT_EQ(dst.get(x, y), want) << x << "," << y;
      }
  }
}

TEST_F(QuadMapTest, EveryOrientationPutsTheFirstCornerOnTheFirstPoint) {
  // Source 3 x 2 of distinct opaque colours; each of the eight symmetries of the plane
  // (a 2 x 2 matrix of 0 and +-1) moved into the positive quarter.
  const LONG W = 3, H = 2;
  Bitmap src(W, H);
  for (LONG y = 0; y < H; ++y)
    for (LONG x = 0; x < W; ++x) src.set(x, y, 255, 40 * x + 1, 100 * y + 1, 7);
  const int mats[8][4] = {{1, 0, 0, 1}, {-1, 0, 0, 1}, {1, 0, 0, -1}, {-1, 0, 0, -1},
                          {0, 1, 1, 0}, {0, -1, 1, 0}, {0, 1, -1, 0}, {0, -1, -1, 0}};
  std::set<LONG> seen;
  for (const auto& m : mats) {
    // Image of a source point; then shifted so that the image's box starts at (0, 0).
    auto apply = [&](double x, double y, double* ox, double* oy) {
      *ox = m[0] * x + m[1] * y;
      *oy = m[2] * x + m[3] * y;
    };
    double minX = 1e9, minY = 1e9;
    const double sc[4][2] = {{0, 0}, {(double)W, 0}, {(double)W, (double)H}, {0, (double)H}};
    double c[8];
    for (int i = 0; i < 4; ++i) {
      apply(sc[i][0], sc[i][1], &c[2 * i], &c[2 * i + 1]);
      minX = std::min(minX, c[2 * i]);
      minY = std::min(minY, c[2 * i + 1]);
    }
    // Moves the image to the origin. For {0, -1, 1, 0} the corners (0, 0), (0, 3), (-2, 3), (-2,
    // 0) become (2, 0), (2, 3), (0, 3), (0, 0).
    for (int i = 0; i < 4; ++i) c[2 * i] -= minX, c[2 * i + 1] -= minY;
    // A zero m[0] means that the axes change places, so width and height do too.
    const LONG DW = m[0] ? W : H, DH = m[0] ? H : W;
    Bitmap dst(DW, DH, 0x33);
    QuadMap* map = Create(src, dst, c);
    ASSERT_NE(map, nullptr);
    seen.insert(map->orientation);
    ASSERT_EQ(QuadMapRun(map, nullptr, nullptr), 1);
    QuadMapFree(map);
    // Each destination pixel shows the source pixel whose centre maps onto its centre.
    const int det = m[0] * m[3] - m[1] * m[2];
    for (LONG y = 0; y < DH; ++y)
      for (LONG x = 0; x < DW; ++x) {
        // Undoes the shift, then applies the inverse matrix. For {0, -1, 1, 0}, pixel (0, 0) gives
        // px = -1.5 and py = 0.5, hence sx = 0.5 and sy = 1.5: source pixel (0, 1). Working with
        // centres keeps floor away from whole numbers.
        const double px = x + 0.5 + minX, py = y + 0.5 + minY;
        const double sx = (m[3] * px - m[1] * py) / det, sy = (-m[2] * px + m[0] * py) / det;
        EXPECT_EQ(dst.get(x, y), src.get((LONG)std::floor(sx), (LONG)std::floor(sy)))
            << "matrix " << m[0] << m[1] << m[2] << m[3] << " at " << x << "," << y;
      }
  }
  // The matrices must each yield a different orientation value, so a repeated one makes the set
  // smaller than 8.
  EXPECT_EQ(seen.size(), 8u);
}

TEST_F(QuadMapTest, DegenerateCornersAreRefused) {
  Bitmap src(4, 3), narrow(1, 3), dst(8, 8);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // These shapes must be turned down at creation, before anything divides by an edge length or an
  // area.
  struct Case {
    const char* shape;
    const Bitmap* source;
    double c[8];
  } cases[] = {
      {"one sample along the top edge", &narrow, {0, 0, 1, 0, 1, 3, 0, 3}},
      {"no height", &src, {0, 2, 4, 2, 6, 2, 1, 2}},
      {"coincident corners", &src, {5, 5, 5, 5, 5, 5, 5, 5}},
      {"collinear on a diagonal", &src, {0, 0, 1, 1, 2, 2, 3, 3}},
      {"collinear, vertical", &src, {2, 0, 2, 2, 2, 4, 2, 6}},
      {"zero area, top edge along the side", &src, {0, 0, 2, 4, 3, 6, 1, 2}},
      {"left edge within one row", &src, {0, 0.2, 4, 0.2, 4, 0.7, 0, 0.7}},
      {"not a number", &src, {0, 0, nan, 0, 4, 3, 0, 3}},
      {"too far away", &src, {0, 0, 1e300, 0, 1e300, 1e300, 0, 1e300}},
  };
  for (const Case& c : cases) {
    QuadMap* map = Create(*c.source, dst, c.c);
    // A refusal is a null map, which QuadMapFree accepts.
    EXPECT_EQ(map, nullptr) << c.shape;
    QuadMapFree(map);
  }
  // The source must be 32 bits deep; an 8-bit one is refused as well.
  QkBitmap* eight = AllocBitmapQk(4, 3, 8);
  EXPECT_EQ(QuadMapCreate(eight, dst.b, nullptr), nullptr);
  FreeBitmapQk(eight);
  // The bitmaps already exist, so the failure hits the creation of the map. TearDown disarms it.
  QkFailAllocationQk(1);
  EXPECT_EQ(Create(src, dst, nullptr), nullptr);
}

TEST_F(QuadMapTest, OutsideTheClipThereAreNoBands) {
  Bitmap src(4, 4, 0xFF), dst(10, 10, 0x11);
  const double below[8] = {0, 100, 4, 100, 4, 110, 0, 110};
  QuadMap* map = Create(src, dst, below, nullptr, 3);
  // Missing the clip is not an error, unlike a degenerate shape: the map exists, has no bands, and
  // running it succeeds without writing.
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->bandCount, 0);
  EXPECT_EQ(QuadMapRun(map, nullptr, nullptr), 1);
  QuadMapFree(map);
  for (LONG i = 0; i < 400; ++i) ASSERT_EQ(dst.b->base[i], 0x11);
}

TEST_F(QuadMapTest, MagnifyingBlendsAndReducingAverages) {
  Bitmap two(2, 1), four(4, 1);
  two.set(0, 0, 255, 0, 10, 0);
  two.set(1, 0, 255, 200, 10, 0);
  QuadMapFrame(two.b, four.b);  // each sample covers two pixels
  EXPECT_EQ(four.get(0, 0), (std::vector<int>{255, 0, 10, 0}));
  // Pixel k reads source position k / 2, so pixel 1 sits at 0.5 and gets (0 + 200) / 2 = 100.
  // Pixel 3 lies past the last sample and repeats it.
  EXPECT_EQ(four.get(1, 0), (std::vector<int>{255, 100, 10, 0}));  // half way to the next sample
  EXPECT_EQ(four.get(2, 0), (std::vector<int>{255, 200, 10, 0}));
  EXPECT_EQ(four.get(3, 0), (std::vector<int>{255, 200, 10, 0}));

  Bitmap src(4, 1), half(2, 1);
  src.set(0, 0, 255, 100, 0, 0);
  src.set(1, 0, 255, 200, 0, 0);
  src.set(2, 0, 0, 250, 250, 250);  // transparent: never tints
  src.set(3, 0, 128, 50, 60, 70);
  QuadMapFrame(src.b, half.b);
  EXPECT_EQ(half.get(0, 0), (std::vector<int>{255, 150, 0, 0}));
  // Colours are weighted by alpha, coverage is not: the transparent sample halves the alpha to 64
  // but leaves 50, 60, 70 as they were.
  EXPECT_EQ(half.get(1, 0), (std::vector<int>{64, 50, 60, 70}));  // trunc(128 / 2)
}

TEST_F(QuadMapTest, AHugeReductionEndsInOnePartialPixel) {
  // 4000 samples onto half a pixel: the one cell holds them all, alpha 255 x 4000 x 1/8000.
  Bitmap src(4000, 2), dst(3, 4, 0x66);
  for (LONG y = 0; y < 2; ++y)
    for (LONG x = 0; x < 4000; ++x) src.set(x, y, 255, 90, 60, 30);
  const double c[8] = {0, 0, 0.5, 0, 0.5, 4, 0, 4};
  QuadMap* map = Create(src, dst, c);
  ASSERT_NE(map, nullptr);
  ASSERT_EQ(QuadMapRun(map, nullptr, nullptr), 1);
  QuadMapFree(map);
  for (LONG y = 0; y < 4; ++y) {
    // The samples cover 4000 / 8000 = half the pixel, so alpha is trunc(127.5) = 127. The colour
    // is divided by the gathered weight and comes out undimmed.
    EXPECT_EQ(dst.get(0, y), (std::vector<int>{127, 90, 60, 30})) << y;
    // Column 1 lies outside the shape and must keep its fill; it is not cleared.
    EXPECT_EQ(dst.get(1, y), (std::vector<int>{0x66, 0x66, 0x66, 0x66})) << y;
  }
}

// Runs the map's bands as parts of a fork.
struct BandJob {
  QuadMap* map;
};
// Parts count from 1, and each takes every parts-th band. With 4 bands and 2 parts, part 1 runs
// bands 0 and 2 and part 2 runs 1 and 3, so no band is run twice and no two parts write the same
// rows.
void BandWorker(LONG part, LONG parts, void* data) {
  QuadMap* map = static_cast<BandJob*>(data)->map;
  for (LONG b = part - 1; b < map->bandCount; b += parts) {
    const TagItem tags[] = {{QUADMAP_RUN_BAND, (uintptr_t)b}, {TAG_DONE, 0}};
    QuadMapRun(map, nullptr, tags);
  }
}

TEST_F(QuadMapTest, BandsAndProcessorsGiveTheSamePixels) {
  Bitmap src(5, 4);
  std::mt19937 rng(9);
  for (LONG y = 0; y < 4; ++y)
    for (LONG x = 0; x < 5; ++x) src.set(x, y, 255, rng() % 256, rng() % 256, rng() % 256);
  // Twice the size, a quarter turn and a shear: exact binary steps.
  const double shapes[][8] = {{0, 0, 10, 0, 10, 8, 0, 8}, {8, 0, 8, 10, 0, 10, 0, 0}, {2, 1, 12, 1, 10, 9, 0, 9}};
  // The comparison is byte for byte, so the shapes use steps that doubles hold exactly, such as -2
  // / 8 = -0.25 for the shear. Rounding then cannot depend on where a band begins.
  for (const auto& c : shapes) {
    Bitmap whole(14, 12);
    QuadMap* one = Create(src, whole, c);
    ASSERT_NE(one, nullptr);
    ASSERT_EQ(QuadMapRun(one, nullptr, nullptr), 1);
    QuadMapFree(one);
    for (LONG threads : {1, 4}) {
      QkSetProcessorUseOverrideQk(threads);
      Bitmap banded(14, 12);
      QuadMap* map = Create(src, banded, c, nullptr, 3);
      ASSERT_NE(map, nullptr);
      const double top = std::min({c[1], c[3], c[5], c[7]}), bottom = std::max({c[1], c[3], c[5], c[7]});
      // The quarter turn spans rows 0 to 10 and needs ceil(10 / 3) = 4 bands, the last with a
      // single row. The formula relies on corners at whole rows.
      EXPECT_EQ(map->bandCount, (LONG)std::ceil((bottom - top) / 3));  // whole rows in bands of 3
      BandJob job{map};
      // The job lives on this stack and the map is freed next, so all parts must have finished
      // when the fork returns.
      MPForkQk(BandWorker, &job, 10000);
      QuadMapFree(map);
      EXPECT_TRUE(banded.same(whole)) << "threads " << threads << " shape " << c[0];
    }
  }
}

struct Seen {
  LONG x, row;
  double r, a;
};
// Appends without a lock, and the checks read the first entry as the first pixel, so it has to be
// called from one thread in row order.
void Collect(LONG x, LONG row, UBYTE*, double r, double, double, double a, void* data) {
  static_cast<std::vector<Seen>*>(data)->push_back({x, row, r, a});
}

TEST_F(QuadMapTest, ClipRelativeCallbacksFieldsAndOversizedClips) {
  Bitmap src(6, 4);
  for (LONG y = 0; y < 4; ++y)
    for (LONG x = 0; x < 6; ++x) src.set(x, y, 51 * (y + 1), 10 * x + y, 0, 0);
  // A clip-sized destination: the clip's own rows and columns.
  const LONG clip[4] = {2, 1, 3, 2};
  Bitmap small(3, 2, 0x22);
  const double full[8] = {0, 0, 6, 0, 6, 4, 0, 4};
  QuadMap* map = Create(src, small, full, clip);
  ASSERT_NE(map, nullptr);
  // Destination pixel (0, 0) now stands for the clip's corner (2, 1), which is why the source is
  // read at x + 2, y + 1.
  map->clipRelative = 1;
  ASSERT_EQ(QuadMapRun(map, nullptr, nullptr), 1);
  for (LONG y = 0; y < 2; ++y)
    for (LONG x = 0; x < 3; ++x) EXPECT_EQ(small.get(x, y), src.get(x + 2, y + 1));

  std::vector<Seen> seen;
  map->pixelCallback = Collect;
  map->callbackData = &seen;
  // The same map runs again; the callback is reported the 3 x 2 clip pixels in clip coordinates,
  // with channels scaled to 0..1.
  ASSERT_EQ(QuadMapRun(map, nullptr, nullptr), 1);
  QuadMapFree(map);
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[0].x, 0);
  EXPECT_EQ(seen[0].row, 0);
  // Red is 10 x 2 + 1 = 21 and alpha 51 x (1 + 1) = 102, so the colour arrives without being
  // multiplied by alpha.
  EXPECT_DOUBLE_EQ(seen[0].r, 21 / 255.0);  // source (2, 1)
  EXPECT_DOUBLE_EQ(seen[0].a, 102 / 255.0);

  // Field mask 1: only even rows.
  Bitmap fielded(6, 4, 0x44);
  map = Create(src, fielded, full);
  map->fieldMask = 1;
  ASSERT_EQ(QuadMapRun(map, nullptr, nullptr), 1);
  QuadMapFree(map);
  const std::vector<int> untouched = {0x44, 0x44, 0x44, 0x44};
  for (LONG y = 0; y < 4; ++y) EXPECT_EQ(fielded.get(3, y), y % 2 ? untouched : src.get(3, y));

  // A clip larger than the destination, also clip-relative, writes nothing outside it.
  const LONG wide[4] = {-5, -5, 100, 100};
  Bitmap tiny(3, 3);
  const double big[8] = {-4, -4, 9, -4, 9, 9, -4, 9};
  for (ULONG rel : {0u, 1u}) {
    map = Create(src, tiny, big, wide);
    ASSERT_NE(map, nullptr);
    map->clipRelative = rel;
    // The run must succeed although both the clip and the 13 x 13 shape reach past the 3 x 3
    // bitmap on all sides.
    EXPECT_EQ(QuadMapRun(map, nullptr, nullptr), 1);
    QuadMapFree(map);
  }

  // An intermediate bitmap that is too small is refused.
  map = Create(src, small, full);
  Bitmap thin(2, 8);
  // Tall enough with 8 rows, but 2 columns are too few.
  EXPECT_EQ(QuadMapRun(map, thin.b, nullptr), 0);
  Bitmap enough(6, 4);
  // The refusal leaves the map usable, so it runs once given a large enough bitmap, which still
  // belongs to the caller.
  EXPECT_EQ(QuadMapRun(map, enough.b, nullptr), 1);
  QuadMapFree(map);
}

}  // namespace
