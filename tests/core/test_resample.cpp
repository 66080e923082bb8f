// Whole-frame resampling: identity sizes reproduce the source, shrinking averages by area
// with colour weighted by alpha, enlarging interpolates in 16.16 fixed point, fields are
// scaled apart, and unusable bitmaps or a failed temporary leave the destination alone.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "core/resample.h"
#include "qk_drive.h"
#include "qklib.h"
#include "support/testenv.h"

namespace {

class ResampleTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(velmotest::StartLibrary(), nullptr); }
  void TearDown() override {
    QkFailAllocationQk(0);
    CleanUpQk();
  }
  velmotest::TempHome home;
};

struct Bitmap {
  QkBitmap* b;
  Bitmap(LONG w, LONG h, LONG depth = 32) : b(AllocBitmapQk(w, h, depth)) { memset(b->base, 0, (size_t)b->rowBytes * h); }
  ~Bitmap() { FreeBitmapQk(b); }
  UBYTE* px(LONG x, LONG y) const { return b->base + (size_t)y * b->rowBytes + (size_t)x * 4; }
  void set(LONG x, LONG y, int a, int r, int g, int bl) {
    UBYTE* p = px(x, y);
    p[0] = (UBYTE)a, p[1] = (UBYTE)r, p[2] = (UBYTE)g, p[3] = (UBYTE)bl;
  }
  std::vector<int> get(LONG x, LONG y) const { return {px(x, y)[0], px(x, y)[1], px(x, y)[2], px(x, y)[3]}; }
  void random(unsigned seed) {
    std::mt19937 rng(seed);
    for (LONG y = 0; y < b->height; ++y)
      for (LONG x = 0; x < b->width * 4; ++x) b->base[y * b->rowBytes + x] = (UBYTE)rng();
  }
  bool same(const Bitmap& o) const { return memcmp(b->base, o.b->base, (size_t)b->rowBytes * b->height) == 0; }
};

TEST_F(ResampleTest, IdentitySizeReproducesTheSourceWithAndWithoutFields) {
  Bitmap src(7, 5), dst(7, 5);
  src.random(1);
  src.set(2, 2, 0, 90, 80, 70);  // a transparent pixel keeps its colour
  for (LONG fields : {0, 1}) {
    memset(dst.b->base, 0xAB, 7 * 5 * 4);
    ASSERT_EQ(TryResampleBitmap(src.b, dst.b, fields), 1);
    EXPECT_TRUE(dst.same(src)) << "fields " << fields;
  }
}

TEST_F(ResampleTest, ShrinkingAveragesAlphaAndWeightsColourByIt) {
  // 4 x 1 onto 2 x 1: each destination pixel takes two sources whole.
  Bitmap src(4, 1), dst(2, 1);
  src.set(0, 0, 255, 100, 10, 0);
  src.set(1, 0, 255, 200, 20, 0);
  src.set(2, 0, 0, 250, 250, 250);  // transparent: no tint
  src.set(3, 0, 128, 50, 60, 70);
  ASSERT_EQ(TryResampleBitmap(src.b, dst.b, 0), 1);
  EXPECT_EQ(dst.get(0, 0), (std::vector<int>{255, 150, 15, 0}));
  EXPECT_EQ(dst.get(1, 0), (std::vector<int>{64, 50, 60, 70}));  // alpha (0 + 128) / 2 rounded

  // Thirds: 3 x 1 onto 2 x 1, each destination covers 1.5 sources.
  Bitmap s3(3, 1), d2(2, 1);
  s3.set(0, 0, 255, 0, 0, 0);
  s3.set(1, 0, 255, 90, 0, 0);
  s3.set(2, 0, 255, 180, 0, 0);
  ASSERT_EQ(TryResampleBitmap(s3.b, d2.b, 0), 1);
  EXPECT_EQ(d2.get(0, 0), (std::vector<int>{255, 30, 0, 0}));   // (0 x 1 + 90 x .5) / 1.5
  EXPECT_EQ(d2.get(1, 0), (std::vector<int>{255, 150, 0, 0}));  // (90 x .5 + 180) / 1.5

  // All transparent: the colour of the last source pixel read.
  Bitmap s2(2, 2), d1(1, 1);
  s2.set(0, 0, 0, 10, 0, 0);
  s2.set(1, 0, 0, 20, 0, 0);
  s2.set(0, 1, 0, 30, 0, 0);
  s2.set(1, 1, 0, 40, 0, 0);
  ASSERT_EQ(TryResampleBitmap(s2.b, d1.b, 0), 1);
  EXPECT_EQ(d1.get(0, 0)[0], 0);
  EXPECT_EQ(d1.get(0, 0)[1], 40);  // rows give 20 and 40; the column reads 20, then 40
}

TEST_F(ResampleTest, EnlargingInterpolatesInFixedPoint) {
  // 2 x 1 onto 4 x 1: halves of the source pixels; the right half of pixel 0 averages
  // 0 -> 200 from its start value, the last pixel pairs with itself.
  Bitmap src(2, 1), dst(4, 1);
  src.set(0, 0, 255, 0, 40, 255);
  src.set(1, 0, 255, 200, 40, 255);
  ASSERT_EQ(TryResampleBitmap(src.b, dst.b, 0), 1);
  EXPECT_EQ(dst.get(0, 0), (std::vector<int>{255, 0, 40, 255}));
  EXPECT_EQ(dst.get(1, 0), (std::vector<int>{255, 100, 40, 255}));
  EXPECT_EQ(dst.get(2, 0), (std::vector<int>{255, 200, 40, 255}));
  EXPECT_EQ(dst.get(3, 0), (std::vector<int>{255, 200, 40, 255}));

  // Alpha is a channel like the others: no weighting when enlarging.
  Bitmap a(1, 2), b(1, 4);
  a.set(0, 0, 0, 100, 0, 0);
  a.set(0, 1, 200, 100, 0, 0);
  ASSERT_EQ(TryResampleBitmap(a.b, b.b, 0), 1);
  EXPECT_EQ(b.get(0, 1), (std::vector<int>{100, 100, 0, 0}));
}

// One field of a bitmap as a bitmap of its own.
void ExtractField(const Bitmap& from, Bitmap& to, int field) {
  for (LONG y = 0; y < to.b->height; ++y)
    memcpy(to.px(0, y), from.px(0, 2 * y + field), (size_t)from.b->width * 4);
}

TEST_F(ResampleTest, FieldsAreScaledApartAndNeverMix) {
  // 720 x 486 to 720 x 480: 243 lines to 240 in each field.
  Bitmap src(720, 486), dst(720, 480);
  for (LONG y = 0; y < 486; ++y)
    for (LONG x = 0; x < 720; ++x) src.set(x, y, 255, y % 2 ? 0 : 255, y % 2 ? 255 : 0, 0);
  ASSERT_EQ(TryResampleBitmap(src.b, dst.b, 1), 1);
  for (LONG y = 0; y < 480; ++y)
    for (LONG x : {0, 359, 719}) ASSERT_EQ(dst.get(x, y), (std::vector<int>{255, y % 2 ? 0 : 255, y % 2 ? 255 : 0, 0})) << y;

  // Each field equals the field resampled on its own, shrinking and enlarging.
  struct Case {
    LONG w, h, W, H;
  } cases[] = {{9, 11, 5, 6}, {5, 7, 8, 13}, {6, 6, 6, 9}};
  for (const Case& c : cases) {
    Bitmap s(c.w, c.h), d(c.W, c.H);
    s.random((unsigned)(c.w * 100 + c.h));
    ASSERT_EQ(TryResampleBitmap(s.b, d.b, 1), 1);
    for (int f = 0; f < 2; ++f) {
      Bitmap sf(c.w, f ? c.h / 2 : (c.h + 1) / 2), df(c.W, f ? c.H / 2 : (c.H + 1) / 2), got(c.W, f ? c.H / 2 : (c.H + 1) / 2);
      ExtractField(s, sf, f);
      ExtractField(d, got, f);
      // The shrink-or-enlarge choice is made on the whole frame.
      const bool shrink = c.W <= c.w && c.H <= c.h;
      const bool fieldShrink = c.W <= c.w && df.b->height <= sf.b->height;
      if (shrink != fieldShrink) continue;
      ASSERT_EQ(TryResampleBitmap(sf.b, df.b, 0), 1);
      EXPECT_TRUE(got.same(df)) << c.w << "x" << c.h << " -> " << c.W << "x" << c.H << " field " << f;
    }
  }
}

TEST_F(ResampleTest, UnusableBitmapsAndAFailedTemporaryLeaveTheDestination) {
  Bitmap src(4, 4), dst(2, 2), mask(2, 2, 8);
  src.random(3);
  memset(dst.b->base, 0x5A, 16);
  EXPECT_EQ(TryResampleBitmap(nullptr, dst.b, 0), 0);
  EXPECT_EQ(TryResampleBitmap(src.b, mask.b, 0), 0);
  QkFailAllocationQk(1);
  EXPECT_EQ(TryResampleBitmap(src.b, dst.b, 0), 0);
  QkFailAllocationQk(0);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(dst.b->base[i], 0x5A);
  ResampleBitmap(src.b, dst.b, 2);  // the documents' entry, field order 2
  EXPECT_NE(dst.b->base[0], 0x5A);
}

}  // namespace
