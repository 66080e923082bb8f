// Planar Y'CbCr pictures to A, R, G, B rows, checked against the colour matrix worked out
// in double precision (support/decoded_frames.h).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "qk_drive.h"
#include "qk_private_base.h"
#include "qk_yuv.h"
#include "qklib.h"
#include "support/decoded_frames.h"

namespace {

// Only the red and blue weights are kept, since a matrix's three luma weights sum to 1 and green's
// follows from them.
struct Kr {
  QkYuvMatrix matrix;
  double kr, kb;
};
// The matrices' luma weights as their standards give them.
constexpr Kr kWeights[] = {{kQkYuvBt601, 0.299, 0.114}, {kQkYuvBt709, 0.2126, 0.0722}, {kQkYuvFcc, 0.30, 0.11},
                           {kQkYuvSmpte240, 0.212, 0.087}, {kQkYuvBt2020, 0.2627, 0.0593}};

// The expected levels for one pixel, unrounded. A matrix used by a test needs its row in kWeights:
// with no match both weights stay 0.
velmotest::YuvLevels Formula(QkYuvMatrix m, int bits, bool full, int y, int cb, int cr) {
  double kr = 0, kb = 0;
  for (const Kr& w : kWeights)
    if (w.matrix == m) kr = w.kr, kb = w.kb;
  return velmotest::YuvFormula(kr, kb, bits, full, y, cb, cr);
}

// The level a value rounds to, or -1 when it lies so near a half that either neighbour is right.
int Rounded(double v) {
  // Results outside the byte range are clamped before any rounding, so -18.6 is expected as 0 and
  // 255.3 as 255.
  if (v <= 0) return 0;
  if (v >= 255) return 255;
  const double frac = v - std::floor(v);
  // 99.499 is 0.001 from the half and gives -1, leaving the caller to accept 99 or 100; 99.49 is
  // 0.01 away and must come out as 99.
  if (std::fabs(frac - 0.5) < 0.002) return -1;
  return (int)std::floor(v + 0.5);
}

// Samples are held as 16-bit values whatever the depth, so the tests can edit and compare them in
// one way; View packs them into the byte layout the converter takes.
struct Picture {
  int width, height, bits, xShift, yShift;
  bool full;
  QkYuvMatrix matrix;
  std::vector<uint16_t> planes[3];
  int stride[3];  // in samples, wider than the plane to catch rows read from the wrong place
  // Rounded up, so an odd last column still has a chroma sample: width 7 with xShift 1 gives (7 +
  // 1) >> 1 = 4, and width 1 gives 1.
  int Cw() const { return (width + (1 << xShift) - 1) >> xShift; }
  int Ch() const { return (height + (1 << yShift) - 1) >> yShift; }
  // Samples in the bytes the converter reads.
  std::vector<UBYTE> bytes[3];
  // The result points into this object's bytes, so the Picture must outlive it, and a second call
  // refills those buffers. Changes made to planes afterwards do not reach a view already taken.
  QkYuvPicture View() {
    QkYuvPicture p;
    for (int i = 0; i < 3; ++i) {
      const size_t size = bits == 8 ? 1 : 2;
      bytes[i].assign(planes[i].size() * size, 0);
      for (size_t s = 0; s < planes[i].size(); ++s) {
        // Depths above 8 take two bytes a sample, low byte first: 0x03FF is stored as FF 03.
        if (size == 1)
          bytes[i][s] = (UBYTE)planes[i][s];
        else
          bytes[i][2 * s] = (UBYTE)planes[i][s], bytes[i][2 * s + 1] = (UBYTE)(planes[i][s] >> 8);
      }
      p.plane[i] = bytes[i].data();
      // The view's stride is in bytes: a 10-bit row of 5 samples has a stride of 8 samples, hence
      // 16 bytes.
      p.stride[i] = (ptrdiff_t)(stride[i] * size);
    }
    p.width = width, p.height = height, p.bits = bits;
    p.chromaXShift = xShift, p.chromaYShift = yShift;
    p.fullRange = full, p.matrix = matrix;
    return p;
  }
};

// Samples spread over the whole range of their depth, with the range's ends and the
// samples beyond them (clipped to the depth's top) mixed in.
Picture Make(int width, int height, int bits, int xShift, int yShift, bool full, QkYuvMatrix matrix, unsigned seed) {
  Picture p;
  p.width = width, p.height = height, p.bits = bits, p.xShift = xShift, p.yShift = yShift;
  p.full = full, p.matrix = matrix;
  std::mt19937 rng(seed);
  // step scales 8-bit levels to the depth: at 10 bits it is 4, so 235 becomes 940 while top is
  // 1023.
  const int top = (1 << bits) - 1, step = 1 << (bits - 8);
  const int special[] = {0, 16 * step, 235 * step, 240 * step, top, 128 * step, 1, top - 1};
  for (int i = 0; i < 3; ++i) {
    const int w = i ? p.Cw() : width, h = i ? p.Ch() : height;
    p.stride[i] = w + 3;
    // The three padding samples of each row keep this fill, 0xCD at 8 bits and 0x3CD at 10,
    // because the loops below write only the first w.
    p.planes[i].assign((size_t)p.stride[i] * h, 0xABCD & top);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint16_t v = (uint16_t)(rng() % (top + 1));
        if (rng() % 4 == 0) v = (uint16_t)special[rng() % 8];
        // Left out at 8 bits, where a sample is packed into one byte, and at 16, where 0xFFFF is
        // simply the top level.
        if (bits > 8 && bits < 16 && rng() % 16 == 0) v = 0xFFFF;  // beyond the depth
        p.planes[i][(size_t)y * p.stride[i] + x] = v;
      }
  }
  return p;
}

// Every pixel against the formula; the bytes past each row's pixels untouched.
void ExpectFormula(Picture& pic, const std::vector<UBYTE>& out, LONG rowBytes) {
  // The caller must have filled out with 0x5A before converting, as the check past each row looks
  // for that value. The function returns void because the ASSERT macros leave it with a plain
  // return.
  const int top = (1 << pic.bits) - 1;
  // Clips as the converter is expected to: a stored 0xFFFF counts as 1023 in a 10-bit picture.
  auto sample = [&](int plane, int x, int y) {
    return std::min<int>(pic.planes[plane][(size_t)y * pic.stride[plane] + x], top);
  };
  for (int y = 0; y < pic.height; ++y) {
    for (int x = 0; x < pic.width; ++x) {
      // Chroma is expected to be repeated, not interpolated: with xShift 1, columns 2 and 3 both
      // take chroma column 1.
      const int cx = x >> pic.xShift, cy = y >> pic.yShift;
      const velmotest::YuvLevels e = Formula(pic.matrix, pic.bits, pic.full, sample(0, x, y), sample(1, cx, cy), sample(2, cx, cy));
      const UBYTE* px = out.data() + (size_t)y * rowBytes + (size_t)x * 4;
      ASSERT_EQ(px[0], 255) << x << "," << y;
      const double want[3] = {e.r, e.g, e.b};
      for (int c = 0; c < 3; ++c) {
        const int level = Rounded(want[c]);
        // Within 0.002 of a half the farther neighbour is at most 0.502 away, so 0.51 admits both
        // neighbours and nothing else.
        if (level < 0)
          ASSERT_NEAR(px[1 + c], want[c], 0.51) << "pixel " << x << "," << y << " component " << c;
        else
          ASSERT_EQ(px[1 + c], level) << "pixel " << x << "," << y << " component " << c << " exact " << want[c];
      }
    }
    for (LONG b = pic.width * 4; b < rowBytes; ++b) ASSERT_EQ(out[(size_t)y * rowBytes + b], 0x5A) << "row " << y;
  }
}

TEST(QkYuv, PixelsFollowTheColourMatrixAndRange) {
  struct Case {
    const char* what;
    int width, height, bits, xShift, yShift;
    bool full;
    QkYuvMatrix matrix;
  };
  const Case cases[] = {
      {"8-bit 4:2:0 limited 601, odd sizes", 7, 5, 8, 1, 1, false, kQkYuvBt601},
      {"8-bit 4:2:0 full 709", 16, 6, 8, 1, 1, true, kQkYuvBt709},
      {"8-bit 4:2:0 one pixel", 1, 1, 8, 1, 1, false, kQkYuvBt709},
      {"8-bit 4:2:2 limited 240M", 9, 3, 8, 1, 0, false, kQkYuvSmpte240},
      {"10-bit 4:2:2 limited 709", 33, 4, 10, 1, 0, false, kQkYuvBt709},
      {"10-bit 4:2:2 full 2020, odd width", 5, 3, 10, 1, 0, true, kQkYuvBt2020},
      {"10-bit 4:2:2 limited 601 one column", 1, 4, 10, 1, 0, false, kQkYuvBt601},
      {"10-bit 4:2:0 limited FCC", 11, 7, 10, 1, 1, false, kQkYuvFcc},
      {"10-bit 4:4:4 limited 2020", 6, 3, 10, 0, 0, false, kQkYuvBt2020},
      {"12-bit 4:4:4 full 601", 4, 4, 12, 0, 0, true, kQkYuvBt601},
      {"16-bit 4:2:2 limited 709", 8, 2, 16, 1, 0, false, kQkYuvBt709},
  };
  unsigned seed = 1;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Picture pic = Make(k.width, k.height, k.bits, k.xShift, k.yShift, k.full, k.matrix, seed++);
    const QkYuvPicture view = pic.View();
    // Twelve bytes more than the pixels need, giving ExpectFormula a tail to check on every row.
    const LONG rowBytes = k.width * 4 + 12;
    std::vector<UBYTE> out((size_t)rowBytes * k.height, 0x5A);
    ASSERT_TRUE(ConvertYuvToArgbQk(view, out.data(), rowBytes));
    ExpectFormula(pic, out, rowBytes);
  }
}

// Black and white of each range, and samples beyond them, give exactly 0 and 255.
TEST(QkYuv, BlackAndWhiteOfEachRangeAreExact) {
  for (int bits : {8, 10}) {
    for (bool full : {false, true}) {
      SCOPED_TRACE(testing::Message() << bits << " bits, full " << full);
      // At 10 bits step is 4, so limited range runs from 64 to 940 with neutral chroma at 512.
      const int step = 1 << (bits - 8), top = (1 << bits) - 1, mid = 128 * step;
      const int black = full ? 0 : 16 * step, white = full ? top : 235 * step;
      Picture pic = Make(4, 2, bits, 1, 0, full, kQkYuvBt709, 9);
      auto set = [&](int x, int y, int v) { pic.planes[0][(size_t)y * pic.stride[0] + x] = (uint16_t)v; };
      // Neutral chroma everywhere makes the pixels grey, so all three components must equal the
      // same level. This and the luma edits must come before View copies the planes.
      for (int i = 0; i < pic.Cw() * pic.Ch(); ++i) {
        pic.planes[1][(size_t)(i / pic.Cw()) * pic.stride[1] + i % pic.Cw()] = (uint16_t)mid;
        pic.planes[2][(size_t)(i / pic.Cw()) * pic.stride[2] + i % pic.Cw()] = (uint16_t)mid;
      }
      set(0, 0, black), set(1, 0, white), set(2, 0, 0), set(3, 0, top);
      const QkYuvPicture view = pic.View();
      std::vector<UBYTE> out(4 * 4 * 2, 0x5A);
      ASSERT_TRUE(ConvertYuvToArgbQk(view, out.data(), 16));
      // The third and fourth pixels hold the depth's lowest and highest codes. In limited range
      // they lie beyond black and white and must clamp; in full range they equal them.
      const UBYTE want[4] = {0, 255, 0, 255};
      for (int x = 0; x < 4; ++x)
        for (int c = 1; c < 4; ++c) EXPECT_EQ(out[(size_t)x * 4 + c], want[x]) << "pixel " << x;
    }
  }
}

// A frame split into bands over any number of parts gives the same bytes, all of them the
// formula's.
TEST(QkYuv, EveryPartCountGivesTheSameBytes) {
  QkSetForkWorkPerPartQk(200);
  for (int bits : {8, 10}) {
    // At 8 bits two luma rows share a chroma row, so a band may begin in the middle of a pair; at
    // 10 bits each row has its own.
    Picture pic = Make(97, 61, bits, 1, bits == 8 ? 1 : 0, false, kQkYuvBt709, 40u + bits);
    const QkYuvPicture view = pic.View();
    const LONG rowBytes = 97 * 4 + 4;
    std::vector<UBYTE> first;
    // 61 is prime, so none of the counts above 1 divides the rows evenly.
    for (LONG parts : {1, 2, 3, 7, 16}) {
      SCOPED_TRACE(testing::Message() << bits << " bits, " << parts << " parts");
      QkSetProcessorUseOverrideQk(parts);
      std::vector<UBYTE> out((size_t)rowBytes * 61, 0x5A);
      ASSERT_TRUE(ConvertYuvToArgbQk(view, out.data(), rowBytes));
      // Only the first count's output is held against the formula; the others must match it byte
      // for byte, row tails included.
      if (first.empty()) {
        first = out;
        ExpectFormula(pic, out, rowBytes);
      }
      EXPECT_TRUE(out == first);
    }
  }
  // Both settings outlast the conversion calls, so they go back to 0 once the loops are done.
  QkSetProcessorUseOverrideQk(0);
  QkSetForkWorkPerPartQk(0);
}

TEST(QkYuv, LayoutsItCannotTakeAreRefusedUntouched) {
  Picture pic = Make(8, 4, 10, 1, 0, false, kQkYuvBt601, 3);
  // The 8 spare bytes keep a full-sized output inside the buffer even when it starts one byte in.
  std::vector<UBYTE> out(8 * 4 * 4 + 8, 0x5A);
  struct Bad {
    const char* what;
    void (*spoil)(QkYuvPicture&, LONG&, size_t&);
  };
  // Each entry spoils one thing in an otherwise acceptable call. The chroma stride, for example,
  // is (4 + 3) * 2 = 14 bytes, and adding 1 makes it 15, no longer a whole number of 16-bit
  // samples.
  const Bad bad[] = {
      {"rows too short", [](QkYuvPicture&, LONG& rb, size_t&) { rb = 8 * 4 - 4; }},
      {"rows not whole pixels", [](QkYuvPicture&, LONG& rb, size_t&) { rb = 8 * 4 + 2; }},
      {"output not aligned", [](QkYuvPicture&, LONG&, size_t& at) { at = 1; }},
      {"odd 16-bit stride", [](QkYuvPicture& p, LONG&, size_t&) { p.stride[1] += 1; }},
      {"no plane", [](QkYuvPicture& p, LONG&, size_t&) { p.plane[2] = nullptr; }},
      {"chroma a quarter wide", [](QkYuvPicture& p, LONG&, size_t&) { p.chromaXShift = 2; }},
      {"seven bits", [](QkYuvPicture& p, LONG&, size_t&) { p.bits = 7; }},
      {"no width", [](QkYuvPicture& p, LONG&, size_t&) { p.width = 0; }},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    // The view and arguments are rebuilt for each case, so one case's damage does not carry into
    // the next.
    QkYuvPicture view = pic.View();
    LONG rowBytes = 8 * 4;
    size_t at = 0;
    b.spoil(view, rowBytes, at);
    EXPECT_FALSE(ConvertYuvToArgbQk(view, out.data() + at, rowBytes));
    // The whole buffer is checked, spare bytes included: a refusal must come before anything is
    // written.
    for (UBYTE v : out) ASSERT_EQ(v, 0x5A);
  }
}

}  // namespace
