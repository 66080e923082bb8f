// Feather's short reaches, summed in whole-number lanes first, against the direct sum in
// double precision that defines every byte: smooth, noisy and two-level masks, plateaus of 0
// and 255, windows cut by the frame's and the box's edges, lines shorter than a window, at
// every part count, and in each instruction set the sums are built for.
#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <cmath>
#include <random>
#include <vector>

#include "objects/operation.h"
#include "qk_private_base.h"
#include "qklib.h"
#include "support/paint_scene.h"

namespace {

// One pass of the feather over the lines of [x0, x1) x [y0, y1) of a W-wide picture, each
// byte the in-order double sum of its window inside the line over the weights inside it.
void DirectPass(std::vector<UBYTE>& m, LONG W, LONG x0, LONG x1, LONG y0, LONG y1, double r, bool rows) {
  const LONG n = (LONG)std::ceil(r * std::sqrt(2.0 * std::log(1000.0)));
  std::vector<double> w((size_t)(2 * n + 1)), below((size_t)(2 * n + 2), 0.0);
  for (LONG i = -n; i <= n; ++i) w[(size_t)(i + n)] = i == 0 ? 1.0 : std::exp(-(double)i * i / (2.0 * r * r));
  for (LONG k = 0; k <= 2 * n; ++k) below[(size_t)k + 1] = below[(size_t)k] + w[(size_t)k];
  const LONG L = rows ? x1 - x0 : y1 - y0, count = rows ? y1 - y0 : x1 - x0;
  std::vector<UBYTE> line((size_t)L);
  for (LONG c = 0; c < count; ++c) {
    auto at = [&](LONG i) -> UBYTE& {
      return rows ? m[(size_t)((y0 + c) * W + x0 + i)] : m[(size_t)((y0 + i) * W + x0 + c)];
    };
    for (LONG i = 0; i < L; ++i) line[(size_t)i] = at(i);
    for (LONG x = 0; x < L; ++x) {
      const LONG lo = std::max<LONG>(0, x - n), hi = std::min<LONG>(L - 1, x + n);
      double s = 0;
      for (LONG j = lo; j <= hi; ++j) s += w[(size_t)(j - x + n)] * line[(size_t)j];
      const double d = below[(size_t)(hi - x + n + 1)] - below[(size_t)(lo - x + n)];
      const double f = std::trunc(s / d + 0.5);
      at(x) = (UBYTE)(f < 0 ? 0 : f > 255 ? 255 : f);
    }
  }
}

// The feather of the box: rows over the box grown by the reach across, then columns over
// that grown by the reach down, both limited to the picture.
std::vector<UBYTE> DirectFeather(std::vector<UBYTE> m, LONG W, LONG H, const QkRect& box, double r) {
  const LONG n = (LONG)std::ceil(r * std::sqrt(2.0 * std::log(1000.0)));
  const LONG x0 = std::max<LONG>(0, box.x - n), x1 = std::min<LONG>(W, box.x + box.width + n + 1);
  const LONG y0 = std::max<LONG>(0, box.y - n), y1 = std::min<LONG>(H, box.y + box.height + n + 1);
  DirectPass(m, W, x0, x1, box.y, box.y + box.height, r, true);
  DirectPass(m, W, x0, x1, y0, y1, r, false);
  return m;
}

struct Picture {
  const char* name;
  LONG width, height;
  UBYTE (*value)(LONG x, LONG y, std::mt19937& random);
};

// Hard shapes of 0 and 255 touching the frame's border, a soft ramp, a one-pixel dot.
UBYTE Smooth(LONG x, LONG y, std::mt19937&) {
  const double e = std::hypot((x - 150) / 90.0, (y - 70) / 50.0);
  if (x < 3 || y < 2) return 255;
  if (x == 40 && y == 100) return 255;
  if (e < 0.6) return 255;
  if (e < 1) return (UBYTE)(255 * (1 - e) / 0.4);
  return x > 250 && y > 90 ? 255 : 0;
}
UBYTE Noisy(LONG, LONG, std::mt19937& random) { return (UBYTE)(random() % 256); }
// Means near a half everywhere, so that many sums lie close to a rounding edge.
UBYTE TwoLevels(LONG, LONG, std::mt19937& random) { return (UBYTE)(127 + random() % 2); }
// Blocks of 0 and 255 the size of the runs kept whole, with noise in some of them.
UBYTE Plateaus(LONG x, LONG y, std::mt19937& random) {
  const LONG bx = x / 61, by = y / 37;
  if ((bx + by) % 5 == 4) return (UBYTE)(random() % 256);
  return (bx * 7 + by * 3) % 3 == 0 ? 0 : 255;
}

class FeatherShortReaches : public paintscene::PaintScene {};

// Every byte of FeatherMask over the pictures, boxes, radii and part counts against the
// direct sums.
void ExpectDirectSums(const std::vector<double>& radii, const std::vector<LONG>& partCounts) {
  const Picture pictures[] = {{"smooth", 333, 150, Smooth},      {"noisy", 200, 97, Noisy},
                              {"two levels", 190, 83, TwoLevels}, {"plateaus", 400, 160, Plateaus},
                              {"narrow", 7, 40, Noisy},           {"one row", 150, 1, TwoLevels}};
  for (const Picture& pic : pictures) {
    std::mt19937 random(11);
    std::vector<UBYTE> start((size_t)(pic.width * pic.height));
    for (LONG y = 0; y < pic.height; ++y)
      for (LONG x = 0; x < pic.width; ++x) start[(size_t)(y * pic.width + x)] = pic.value(x, y, random);
    QkBitmap* mask = AllocBitmapQk(pic.width, pic.height, 8);
    ASSERT_NE(mask, nullptr);
    const QkRect boxes[] = {{0, 0, pic.width, pic.height}, {pic.width / 3, pic.height / 4, pic.width / 3 + 1, pic.height / 2}};
    for (const QkRect& box : boxes)
      for (double r : radii) {
        const std::vector<UBYTE> want = DirectFeather(start, pic.width, pic.height, box, r);
        for (LONG parts : partCounts) {
          SCOPED_TRACE(testing::Message() << pic.name << ", box at " << box.x << ", radius " << r << ", " << parts << " parts");
          QkSetProcessorUseOverrideQk(parts);
          QkSetForkWorkPerPartQk(1);  // these small masks get the parts a frame gets
          for (LONG y = 0; y < pic.height; ++y)
            memcpy(mask->base + (size_t)y * mask->rowBytes, start.data() + (size_t)y * pic.width, (size_t)pic.width);
          FeatherMask(mask, box, r);
          LONG wrong = 0, firstX = -1, firstY = -1;
          for (LONG y = 0; y < pic.height; ++y)
            for (LONG x = 0; x < pic.width; ++x)
              if (mask->base[(size_t)y * mask->rowBytes + x] != want[(size_t)(y * pic.width + x)] && wrong++ == 0)
                firstX = x, firstY = y;
          EXPECT_EQ(wrong, 0) << "first at " << firstX << ", " << firstY;
        }
      }
    FreeBitmapQk(mask);
  }
  QkSetProcessorUseOverrideQk(0);
  QkSetForkWorkPerPartQk(0);
}

TEST_F(FeatherShortReaches, EveryByteIsTheDirectSumsAtEveryRadiusAndPartCount) {
  ExpectDirectSums({0.1, 0.5, 1, 2, 2.5, 3, 4, 5, 6, 7, 8, 8.6}, {1, 3, 8});
}

// The narrower vectors (and none) group the places otherwise; the same bytes.
TEST_F(FeatherShortReaches, EveryInstructionSetGivesTheSameBytes) {
  for (int64_t target : {int64_t{HWY_AVX2}, int64_t{HWY_SSE4}, int64_t{HWY_SCALAR}}) {
    if (!(hwy::SupportedTargets() & target)) continue;
    SCOPED_TRACE(hwy::TargetName(target));
    hwy::SetSupportedTargetsForTest(target);
    ExpectDirectSums({0.5, 1, 2.5, 8.6}, {1, 3});
    hwy::SetSupportedTargetsForTest(0);
  }
}

}  // namespace
