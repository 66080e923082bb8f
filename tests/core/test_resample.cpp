// Whole-frame resampling: identity sizes reproduce the source, shrinking averages by area
// with colour weighted by alpha, enlarging interpolates in 16.16 fixed point, fields are
// scaled apart, and unusable bitmaps or a failed temporary leave the destination alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core/resample.h"
#include "qk_drive.h"
#include "qk_private_base.h"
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

// The formula written out pixel by pixel, line by line (rows into a temporary, then its
// columns), for the comparison below.
namespace formula {

void ShrinkLine(const UBYTE* src, ptrdiff_t srcStep, LONG n, UBYTE* dst, ptrdiff_t dstStep, LONG m) {
  const double r = (double)m / n;
  for (LONG j = 0; j < m; ++j) {
    const double start = (double)j * n / m, end = (double)(j + 1) * n / m;
    LONG i0 = (LONG)std::floor(start), i1 = std::min((LONG)std::ceil(end), n);
    volatile double a = 0, c[3] = {0, 0, 0};  // each product and sum rounded on its own
    const UBYTE* last = src;
    for (LONG i = i0; i < i1; ++i) {
      const double part = std::min(end, (double)i + 1) - std::max(start, (double)i);
      if (part <= 0) continue;
      const UBYTE* p = src + i * srcStep;
      last = p;
      const double w = p[0] * part;
      a = a + w;
      for (int k = 0; k < 3; ++k) {
        const double product = p[1 + k] * w;
        c[k] = c[k] + product;
      }
    }
    UBYTE* q = dst + j * dstStep;
    const double alpha = a * r;
    q[0] = (UBYTE)std::min(255.0, std::floor(alpha + 0.5));
    for (int k = 0; k < 3; ++k) q[1 + k] = a > 0 ? (UBYTE)std::min(255.0, std::floor(c[k] / a + 0.5)) : last[1 + k];
  }
}

void InterpolateLine(const UBYTE* src, ptrdiff_t srcStep, LONG n, UBYTE* dst, ptrdiff_t dstStep, LONG m) {
  const int64_t rFixed = (int64_t)((double)m / n * 65536.0);
  auto at = [&](int64_t i) { return src + std::min<int64_t>(i, n - 1) * srcStep; };
  for (LONG j = 0; j < m; ++j) {
    const int64_t start = (int64_t)j * n * 65536 / m, end = (int64_t)(j + 1) * n * 65536 / m;
    int64_t sum[4] = {0, 0, 0, 0};
    for (int64_t pos = start; pos < end;) {
      const int64_t i = pos >> 16, passed = pos & 0xffff, segEnd = std::min(end, (i + 1) << 16);
      for (int k = 0; k < 4; ++k) sum[k] += ((at(i)[k] * (65536 - passed) + at(i + 1)[k] * passed) >> 16) * (segEnd - pos);
      pos = segEnd;
    }
    for (int k = 0; k < 4; ++k)
      dst[j * dstStep + k] = (UBYTE)std::min<int64_t>(255, (((sum[k] + 32768) >> 16) * rFixed + 32768) >> 16);
  }
}

void Resample(const QkBitmap* from, QkBitmap* to, bool fields) {
  const LONG w = from->width, h = from->height, W = to->width, H = to->height;
  auto line = W <= w && H <= h ? ShrinkLine : InterpolateLine;
  std::vector<UBYTE> temp((size_t)W * 4 * h);
  for (LONG f = 0; f < (fields ? 2 : 1); ++f) {
    LONG sFirst = fields ? f : 0, sCount = fields ? (f == 0 ? (h + 1) / 2 : h / 2) : h;
    const LONG step = fields ? 2 : 1, dFirst = fields ? f : 0, dCount = fields ? (f == 0 ? (H + 1) / 2 : H / 2) : H;
    if (fields && sCount == 0) sFirst = 0, sCount = (h + 1) / 2;
    if (dCount == 0) continue;
    for (LONG y = 0; y < sCount; ++y)
      line(from->base + (size_t)(sFirst + y * step) * from->rowBytes, 4, w, temp.data() + (size_t)y * W * 4, 4, W);
    for (LONG x = 0; x < W; ++x)
      line(temp.data() + (size_t)x * 4, W * 4, sCount, to->base + (size_t)dFirst * to->rowBytes + (size_t)x * 4,
           (ptrdiff_t)to->rowBytes * step, dCount);
  }
}

}  // namespace formula

// Split over the processors and worked out from tables, the resampler still gives the bytes
// of its formula for every size pair (shrinking, enlarging, one axis each way, odd sizes,
// one line), with fields and without, transparent pixels among the rest, at every part count.
TEST_F(ResampleTest, EveryByteIsTheFormulasAtEveryPartCount) {
  struct Size {
    LONG w, h, W, H;
  };
  const Size sizes[] = {{96, 54, 64, 36}, {97, 61, 31, 17}, {64, 36, 96, 54}, {37, 23, 101, 77}, {80, 40, 50, 70},
                        {40, 70, 80, 30}, {1, 9, 3, 4}, {9, 1, 4, 1}, {200, 3, 7, 2}, {33, 33, 33, 33}};
  QkSetForkWorkPerPartQk(1);
  for (const Size& z : sizes) {
    Bitmap src(z.w, z.h);
    src.random((unsigned)(z.w * 131 + z.h));
    for (LONG y = 0; y < z.h; y += 3)
      for (LONG x = y % 4; x < z.w; x += 5) src.px(x, y)[0] = 0;  // transparent pixels with colour
    for (LONG fields : {0, 1}) {
      Bitmap expected(z.W, z.H);
      formula::Resample(src.b, expected.b, fields != 0);
      for (LONG parts : {1, 3, 8}) {
        QkSetProcessorUseOverrideQk(parts);
        Bitmap got(z.W, z.H);
        ASSERT_EQ(TryResampleBitmap(src.b, got.b, fields), 1);
        EXPECT_TRUE(got.same(expected)) << z.w << "x" << z.h << " -> " << z.W << "x" << z.H << " fields " << fields
                                        << " parts " << parts;
      }
    }
  }
  QkSetProcessorUseOverrideQk(0);
  QkSetForkWorkPerPartQk(0);
}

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
