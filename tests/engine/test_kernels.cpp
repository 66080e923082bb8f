// The draw modes' pixel kernels against their formulas, worked out by hand.
#include <algorithm>
#include <cmath>

#include "kernel_fixture.h"

using namespace kerneltest;

namespace {

struct ModeCase {
  LONG row;
  Px expected;  // A, R, G, B
};

// One old pixel (A 255, R 204, G 102, B 51 = 0.8, 0.4, 0.2), paint (0.2, 0.6, 1.0), coverage
// 0.45, context strength 0.75, global strength 1.0 (rows 20-27 take the global one).
// Over an opaque old pixel every colour writer gives trunc(255 (0.45 n + 0.55 o) + 0.5):
//   R = trunc(114.75 n + 112.7), G = trunc(114.75 n + 56.6), B = trunc(114.75 n + 28.55)
// with n the mode's new value. Old in HSV: hue 1/18, sat 0.75, val 0.8; paint: hue 7/12,
// sat 0.8, val 1.
const ModeCase kModes[] = {
    // Paint: n = p: 114.75*0.2+112.7=135.65; 114.75*0.6+56.6=125.45; 114.75+28.55=143.3.
    {1, {255, 135, 125, 143}},
    // Additive: min(1, c + 0.75 p) = 0.95, 0.85, 0.95: 221.71, 154.14, 137.56.
    {2, {255, 221, 154, 137}},
    // Subtractive: max(0, c - 0.75 p) = 0.65, 0, 0: 187.29, 56.6, 28.55.
    {3, {255, 187, 56, 28}},
    // Brightness: d = 0.25, min(1, c + d) = 1, 0.65, 0.45: 227.45, 131.19, 80.19.
    {4, {255, 227, 131, 80}},
    // Contrast: k = 1.5, min(1, 1.5 c) = 1, 0.6, 0.3: 227.45, 125.45, 62.98.
    {5, {255, 227, 125, 62}},
    // Tint: hue 7/12, sat 0.75, val 0.8: sextant 3, f 0.5: p 0.2, q 0.5 -> (0.2, 0.5, 0.8):
    // 135.65, 113.98, 120.35.
    {6, {255, 135, 113, 120}},
    // Colorise: hue 7/12, sat 0.8, val 0.8: p 0.16, q 0.48 -> (0.16, 0.48, 0.8): 131.06, 111.68, 120.35.
    {7, {255, 131, 111, 120}},
    // Negative: 0.2, 0.6, 0.8: 135.65, 125.45, 120.35.
    {8, {255, 135, 125, 120}},
    // Posterise: d = 0.375; trunc((c + 1/255) / d) d = 2d, 1d, 0 = 0.75, 0.375, 0: 198.76, 99.63, 28.55.
    {12, {255, 198, 99, 28}},
    // Gray: 0.299*0.8 + 0.587*0.4 + 0.114*0.2 = 0.4968: 169.71, 113.61, 85.56.
    {15, {255, 169, 113, 85}},
    // Luminance: hue 1/18, sat 0.75, val 1: sextant 0, f 1/3: t 0.5, p 0.25 -> (1, 0.5, 0.25):
    // 227.45, 113.98, 57.24.
    {17, {255, 227, 113, 57}},
    // Multiply: 0.16, 0.24, 0.2: 131.06, 84.14, 51.5.
    {18, {255, 131, 84, 51}},
    // Screen: p + (1-p) c = 0.84, 0.76, 1: 209.09, 143.81, 143.3.
    {19, {255, 209, 143, 143}},
    // Dodge Shadows: h = 0.5: c + h - hc = 0.9, 0.7, 0.6: 215.98, 136.93, 97.4.
    {20, {255, 215, 136, 97}},
    // Dodge MidTones: sat 0.5625, val sqrt(204/255) = 0.894427: t = 0.894427 (1 - 0.375) =
    // 0.559017, p = 0.894427 * 0.4375 = 0.391312: 215.34, 120.75, 73.45.
    {21, {255, 215, 120, 73}},
    // Dodge Hilights: sat 1.8*0.75 - 0.8 = 0.55, val min(1, 1.6) = 1: t = 1 - 0.55*2/3 =
    // 0.633333, p = 0.45: 227.45, 129.28, 80.19.
    {22, {255, 227, 129, 80}},
    // Burn Shadows: max(0, 2c - 1) = 0.6, 0, 0: 181.55, 56.6, 28.55.
    {23, {255, 181, 56, 28}},
    // Burn MidTones: val 0.64, sat 1 - 0.25^2 = 0.9375: t = 0.64 (1 - 0.625) = 0.24,
    // p = 0.64 * 0.0625 = 0.04: 186.14, 84.14, 33.14.
    {24, {255, 186, 84, 33}},
    // Burn Hilights: k = 0.5: 0.4, 0.2, 0.1: 158.6, 79.55, 40.03.
    {25, {255, 158, 79, 40}},
    // Saturate: k = 0.875, sat 0.75/0.95 = 0.789474, val 0.8/0.875 = 0.914286:
    // t = 0.914286 (1 - 0.526316) = 0.433083, p = 0.914286 * 0.210526 = 0.192481: 217.61, 106.3, 50.64.
    {26, {255, 217, 106, 50}},
    // Desaturate: val (1 - 0.2625) 0.8 = 0.59, sat 0.5625: t = 0.59 * 0.625 = 0.36875,
    // p = 0.59 * 0.4375 = 0.258125: 180.4, 98.91, 58.17.
    {27, {255, 180, 98, 58}},
    // Lighten: 0.8, 0.6, 1: 204.5, 125.45, 143.3.
    {28, {255, 204, 125, 143}},
    // Darken: 0.2, 0.4, 0.2: 135.65, 102.5, 51.5.
    {29, {255, 135, 102, 51}},
    // Difference: 0.6, 0.2, 0.8: 181.55, 79.55, 120.35.
    {30, {255, 181, 79, 120}},
    // Soft Light: R p < 0.5: 0.8 (0.8 + 0.4*0.2) = 0.704; G: 0.4 + 0.2 (sqrt(0.4) - 0.4) =
    // 0.446491; B: sqrt(0.2) = 0.447214: 193.48, 107.84, 79.87.
    {31, {255, 193, 107, 79}},
    // Hard Light: R 2cp = 0.32; G d 0.2: 0.8*0.4 + 0.2 = 0.52; B d 1: 1: 149.42, 116.27, 143.3.
    {32, {255, 149, 116, 143}},
    // Overlay: R c >= 0.5: 0.2 + 2*0.8*0.3 = 0.68; G 2cp = 0.48; B 0.4: 190.73, 111.68, 74.45.
    {33, {255, 190, 111, 74}},
    // Erase: colour kept, alpha trunc(0.55 * 255 + 0.5) = trunc(140.75).
    {34, {140, 204, 102, 51}},
    // Behind over an opaque pixel: w = 0, nothing changes.
    {38, {255, 204, 102, 51}},
};

}  // namespace

class Kernels : public KernelCanvas {};

TEST_F(Kernels, EveryPerPixelModeFollowsItsFormula) {
  for (const ModeCase& m : kModes) {
    SCOPED_TRACE(testing::Message() << "row " << m.row << " " << DrawModeName(m.row));
    Both(2, 2, {255, 204, 102, 51});
    PaintContext ctx{0.2, 0.6, 1.0, 0.45, 0.75};
    DrawModeTable[m.row].kernel(2, 2, &ctx);
    EXPECT_EQ(frame->Get(2, 2), m.expected);
    EXPECT_EQ(frame->Get(1, 2), (Px{0, 0, 0, 0})) << "a neighbour was written";
  }
}

TEST_F(Kernels, DodgeAndBurnIgnoreTheContextStrength) {
  DrawModeStrength = 0.6;
  for (LONG row = 20; row <= 27; ++row) {
    SCOPED_TRACE(row);
    Px results[2];
    for (int i = 0; i < 2; ++i) {
      Both(2, 2, {255, 204, 102, 51});
      PaintContext ctx{0.2, 0.6, 1.0, 1.0, i ? 0.1 : 0.9};
      DrawModeTable[row].kernel(2, 2, &ctx);
      results[i] = frame->Get(2, 2);
    }
    EXPECT_EQ(results[0], results[1]);
    EXPECT_NE(results[0], (Px{255, 204, 102, 51}));
  }
}

TEST_F(Kernels, StrengthEdges) {
  struct Case {
    LONG row;
    double strength;
    Px old, paintedOver, expected;
  };
  const Px o{255, 204, 102, 51};
  const Case cases[] = {
      {2, 0.0, o, o, o},                            // Additive, strength 0: unchanged
      {2, 1.0, o, o, {255, 255, 255, 255}},         // white at strength 1: every channel 1
      {5, 0.5, o, o, o},                            // Contrast k = 1
      {5, 0.25, {255, 204, 100, 51}, o, {255, 153, 75, 38}},  // k 0.75: 153+0.5, 75+0.5, 38.25+0.5
      {5, 1.0, o, o, {255, 255, 204, 102}},         // k 2: 1.6 clamped, 0.8, 0.4
      {12, 0.0, o, {9, 9, 9, 9}, {9, 9, 9, 9}},     // Posterise, d = 0 writes nothing
      {12, 1.0, {255, 153, 255, 0}, o, {255, 128, 255, 0}},  // 0.6 -> 0.5: 127.5+0.5; 1 stays 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "row " << c.row << " strength " << c.strength);
    backup->Set(2, 2, c.old);
    frame->Set(2, 2, c.paintedOver);
    PaintContext ctx{1.0, 1.0, 1.0, 1.0, c.strength};
    DrawModeTable[c.row].kernel(2, 2, &ctx);
    EXPECT_EQ(frame->Get(2, 2), c.expected);
  }
}

TEST_F(Kernels, FieldsLeaveTheLinesOfTheParity) {
  backup->Fill({255, 0, 0, 0});
  for (ULONG parity : {0u, 1u}) {
    for (bool fields : {false, true}) {
      SCOPED_TRACE(testing::Message() << "parity " << parity << " fields " << fields);
      frame->Fill({255, 0, 0, 0});
      doc->flags = fields ? (ULONG)DOC_RENDERING_FIELDS : 0u;
      FieldParity = parity;
      PaintContext ctx{1.0, 1.0, 1.0, 1.0, 1.0};
      for (LONG y = 0; y < 5; ++y) PaintKernel(1, y, &ctx);
      for (LONG y = 0; y < 5; ++y) {
        const bool skipped = fields && ((ULONG)y & 1) == parity;
        EXPECT_EQ(frame->Get(1, y)[1], skipped ? 0 : 255) << "line " << y;
      }
    }
  }
}

// The 5 x 5 neighbourhood fixture: grey v(x, y) = 51 ((x + 2y) mod 5), opaque, except
// (2, 1) (grey 204) which is fully transparent.
//   row 0:   0  51 102 153 204
//   row 1: 102 153 [204] 0  51
//   row 2: 204   0  51 102 153
//   row 3:  51 102 153 204   0
//   row 4: 153 204   0  51 102
class Neighbourhood : public KernelCanvas {
 protected:
  void SetUp() override {
    KernelCanvas::SetUp();
    for (LONG y = 0; y < 5; ++y)
      for (LONG x = 0; x < 5; ++x) {
        const UBYTE v = (UBYTE)(51 * ((x + 2 * y) % 5));
        Both(x, y, {(UBYTE)(x == 2 && y == 1 ? 0 : 255), v, v, v});
      }
  }
  Px Run(PixelKernel k, LONG x, LONG y, double strength) {
    PaintContext ctx{1.0, 0.0, 0.0, 1.0, strength};
    k(x, y, &ctx);
    return frame->Get(x, y);
  }
  static Px Grey(UBYTE a, UBYTE v) { return {a, v, v, v}; }
};

TEST_F(Neighbourhood, Smooth) {
  // Centre (2, 2) = 0.2; right 0.4, below 0.6, left 0, above transparent: n 4, k 3.
  // s 1: colour (0.4 + 0.6 + 0) / 3 -> trunc(85 + 0.5); alpha 3/4 -> trunc(191.25 + 0.5).
  EXPECT_EQ(Run(SmoothKernel, 2, 2, 1.0), Grey(191, 85));
  Both(2, 2, Grey(255, 51));
  // s 0.5: colour 0.5/3 + 0.5*0.2 = 0.266667 -> trunc(68 + 0.5); alpha 0.5 + 0.5*0.75 = 0.875 ->
  // trunc(223.125 + 0.5).
  EXPECT_EQ(Run(SmoothKernel, 2, 2, 0.5), Grey(223, 68));
  // Corner (4, 0): below 51, left 153, both opaque: n = k = 2: (0.2 + 0.6) / 2 = 0.4 ->
  // trunc(102 + 0.5); alpha 2/2.
  EXPECT_EQ(Run(SmoothKernel, 4, 0, 1.0), Grey(255, 102));
}

TEST_F(Neighbourhood, SmoothOfFourTransparentNeighboursIsTransparentBlack) {
  for (auto [x, y] : {std::pair{3, 2}, {1, 2}, {2, 3}, {2, 1}}) Both(x, y, Grey(0, 200));
  // R(0) = 0 for the colour, alpha 0 / 4; written with alpha: old alpha 1, c 1 -> alpha 0.
  EXPECT_EQ(Run(SmoothKernel, 2, 2, 1.0), Grey(0, 0));
}

TEST_F(Neighbourhood, Sharpen) {
  // s 0.3: colour 0.2 - (1.0 - 0.2*3) 0.3 = 0.08 -> trunc(20.4 + 0.5); alpha 1 - (3 - 4) 0.3
  // = 1.3, clamped to 1.
  EXPECT_EQ(Run(SharpenKernel, 2, 2, 0.3), Grey(255, 20));
}

TEST_F(Neighbourhood, BlurReadsTheFrameAndCountsTransparentPixels) {
  // All 25 pixels: each row sums to 510, total 2550 = 10.0; without the transparent 204
  // (0.8): 9.2 over 24 -> 0.383333 -> trunc(97.75 + 0.5); alpha 24/25 -> trunc(244.8 + 0.5).
  EXPECT_EQ(Run(BlurKernel, 2, 2, 1.0), Grey(245, 98));
  std::copy(backup->bytes.begin(), backup->bytes.end(), frame->bytes.begin());
  // Corner (0, 0): 3 x 3 window, 9 pixels, 8 opaque summing 663 = 2.6 -> 0.325 ->
  // trunc(82.875 + 0.5); alpha 8/9 -> trunc(226.67 + 0.5).
  EXPECT_EQ(Run(BlurKernel, 0, 0, 1.0), Grey(227, 83));
  std::copy(backup->bytes.begin(), backup->bytes.end(), frame->bytes.begin());
  // The frame, not the backup: after painting (4, 4) of the frame white, the blur of
  // (4, 4) sees it. Window 2..4 x 2..4: 51 102 153 / 153 204 0 / 0 51 255 = 969 = 3.8 over 9
  // -> 0.422222 -> trunc(107.67 + 0.5) (the backup's 102 there would give 91).
  frame->Set(4, 4, Grey(255, 255));
  EXPECT_EQ(Run(BlurKernel, 4, 4, 1.0), Grey(255, 108));
}

TEST_F(Neighbourhood, Emboss) {
  // (1, 1) 0.6 and (3, 3) 0.8, both opaque: k 0.5: (0.6 - 0.8) 0.5 + 0.5 = 0.4 -> 102.
  EXPECT_EQ(Run(EmbossKernel, 2, 2, 1.0), Grey(255, 102));
  // The border is grey 0.5 -> trunc(127.5 + 0.5).
  EXPECT_EQ(Run(EmbossKernel, 0, 3, 1.0), Grey(255, 128));
  EXPECT_EQ(Run(EmbossKernel, 4, 1, 1.0), Grey(255, 128));
  // A flat opaque area gives 0.5.
  for (LONG y = 0; y < 5; ++y)
    for (LONG x = 0; x < 5; ++x) Both(x, y, Grey(255, 77));
  EXPECT_EQ(Run(EmbossKernel, 2, 2, 1.0), Grey(255, 128));
  // A transparent diagonal pair: k 0 -> 0.5.
  Both(1, 1, Grey(0, 200));
  Both(3, 3, Grey(0, 10));
  EXPECT_EQ(Run(EmbossKernel, 2, 2, 1.0), Grey(255, 128));
}

TEST_F(Neighbourhood, ColorEmboss) {
  // Centre (2, 3) 0.6; V1 = (1, 2) 0, V2 = (3, 4) 0.2, a0 = a2 = 1: val 0.6 + 2 (0 - 0.2) =
  // 0.2, grey -> trunc(51 + 0.5).
  EXPECT_EQ(Run(ColorEmbossKernel, 2, 3, 1.0), Grey(255, 51));
  // (2, 2): 0.2 + 2 (0.6 - 0.8) < 0 -> 0.
  EXPECT_EQ(Run(ColorEmbossKernel, 2, 2, 1.0), Grey(255, 0));
  // Border pixels are left alone even where the frame differs from the backup.
  frame->Set(0, 2, Grey(255, 7));
  EXPECT_EQ(Run(ColorEmbossKernel, 0, 2, 1.0), Grey(255, 7));
}

TEST_F(Neighbourhood, MosaicTiles) {
  // s 0: side 1, each pixel onto itself.
  EXPECT_EQ(Run(MosaicKernel, 3, 1, 0.0), Grey(255, 0));
  // s 0.25: side 2*2+1 = 5: every pixel takes (2, 2) = 51.
  EXPECT_EQ(Run(MosaicKernel, 0, 0, 0.25), Grey(255, 51));
  EXPECT_EQ(Run(MosaicKernel, 4, 3, 0.25), Grey(255, 51));
  // s 0.1: side 3: (3, 3) takes (4, 4) = 102.
  EXPECT_EQ(Run(MosaicKernel, 3, 3, 0.1), Grey(255, 102));
  // s 0.5: side 11, centre (5, 5) limited to (4, 4).
  EXPECT_EQ(Run(MosaicKernel, 0, 0, 0.5), Grey(255, 102));
  // The sample's alpha is written: (2, 1) is transparent; s 0.1 side 3: (0..2, 0..2) take (1, 1)
  // = 153 opaque, but (2, 1) itself with side 1 copies alpha 0 over: old a 0, c 1 -> alpha 0.
  EXPECT_EQ(Run(MosaicKernel, 2, 1, 0.0)[0], 0);
}

TEST_F(Kernels, EraseAndBehindBypassTheChannelMode) {
  ChannelMode = CHANNEL_RED;
  InstallChannelAccessors();
  Both(1, 1, {200, 10, 20, 30});
  frame->Set(1, 1, {1, 2, 3, 4});
  PaintContext full{0.5, 0.5, 0.5, 1.0, 1.0};
  EraseKernel(1, 1, &full);
  // Colour bytes from the backup, alpha trunc(0 * 200 + 0.5) = 0.
  EXPECT_EQ(frame->Get(1, 1), (Px{0, 10, 20, 30}));

  // Behind over a transparent pixel: the paint colour with alpha = c.
  Both(2, 2, {0, 9, 9, 9});
  PaintContext half{1.0, 0.2, 0.6, 0.5, 1.0};
  BehindKernel(2, 2, &half);
  // 255, trunc(51 + 0.5), trunc(153 + 0.5); alpha trunc(127.5 + 0.5).
  EXPECT_EQ(frame->Get(2, 2), (Px{128, 255, 51, 153}));
  // Behind over alpha 0.2 (51), old colour 0.2: w = 0.5 * 0.8 = 0.4, a' 0.6 -> trunc(153 + 0.5);
  // R (0.04 + 0.4) / 0.6 = 0.733333 -> trunc(187 + 0.5); G (0.04 + 0.08) / 0.6 = 0.2 -> 51;
  // B (0.04 + 0.24) / 0.6 = 0.466667 -> trunc(119 + 0.5).
  Both(3, 3, {51, 51, 51, 51});
  BehindKernel(3, 3, &half);
  EXPECT_EQ(frame->Get(3, 3), (Px{153, 187, 51, 119}));
}

TEST_F(Kernels, EraseAndBehindHonourOpacityAndNothingAtZero) {
  PaintOpacity = 0.0;
  Both(1, 1, {200, 10, 20, 30});
  frame->Set(1, 1, {1, 2, 3, 4});
  PaintContext ctx{0.5, 0.5, 0.5, 1.0, 1.0};
  EraseKernel(1, 1, &ctx);
  BehindKernel(1, 1, &ctx);
  EXPECT_EQ(frame->Get(1, 1), (Px{1, 2, 3, 4}));
  PaintOpacity = 0.5;  // c = 0.5: alpha trunc(0.5 * 200 + 0.5) = 100
  EraseKernel(1, 1, &ctx);
  EXPECT_EQ(frame->Get(1, 1), (Px{100, 10, 20, 30}));
}

TEST_F(Kernels, RevertTakesTheBackgroundCopyOrTheDocumentColour) {
  Both(1, 1, {255, 0, 0, 0});
  background->Set(1, 1, {255, 10, 20, 30});
  PaintContext ctx{0, 0, 0, 1.0, 1.0};
  RevertKernel(1, 1, &ctx);
  EXPECT_EQ(frame->Get(1, 1), (Px{255, 10, 20, 30}));
  buffer->background = nullptr;
  doc->backgroundColor[0] = 1.0, doc->backgroundColor[1] = 0.2, doc->backgroundColor[2] = 0.6;
  doc->backgroundColor[3] = 0.0;
  RevertKernel(1, 1, &ctx);
  // Colour 1, 0.2, 0.6 -> 255, trunc(51.5), trunc(153.5); alpha (1 - 1) 1 + 1 * 0 = 0.
  EXPECT_EQ(frame->Get(1, 1), (Px{0, 255, 51, 153}));
}

class Smears : public KernelCanvas {
 protected:
  void SetUp() override {
    KernelCanvas::SetUp();
    brush = Brush{};
    brush.currentDabX = 3, brush.currentDabY = 2;
    brush.lastDabX = 2, brush.lastDabY = 2;  // the source is one pixel to the left
    CurrentBrush = &brush;
  }
  Brush brush;
};

TEST_F(Smears, SmearMixesTheFrameWithThePixelBehind) {
  frame->Set(1, 2, {255, 255, 0, 0});  // source, frame only: the backup is not read
  frame->Set(2, 2, {255, 0, 0, 255});
  backup->Set(2, 2, {255, 0, 0, 255});
  PaintContext ctx{0, 0, 0, 1.0, 1.0};
  SmearKernel(2, 2, &ctx);
  // h 0.5, as 1, ad 1: w 0.5, u 0.5, colour (0.5, 0, 0.5), alpha 0.5 + 0.5 = 1 ->
  // trunc(127.5 + 0.5) = 128.
  EXPECT_EQ(frame->Get(2, 2), (Px{255, 128, 0, 128}));
  EXPECT_EQ(ctx.coverage, 1.0);
}

TEST_F(Smears, SmearOverTransparentTakesTheSourceUnderHalfCoverage) {
  frame->Set(1, 2, {255, 255, 0, 0});
  PaintContext ctx{0, 0, 0, 1.0, 1.0};
  SmearKernel(2, 2, &ctx);
  // ad 0: source colour and alpha under coverage h = 0.5; old (backup) alpha 0:
  // u 0, a' 0.5: colour 0.5/0.5 = 1 -> 255; alpha (0.5) 0 + 0.5 * 1 -> trunc(128).
  EXPECT_EQ(frame->Get(2, 2), (Px{128, 255, 0, 0}));
  EXPECT_EQ(ctx.coverage, 1.0) << "the caller's record is left alone";
}

TEST_F(Smears, SmearNeedsAPreviousDabAndASourceInside) {
  frame->Set(0, 2, {255, 255, 255, 255});
  PaintContext ctx{0, 0, 0, 1.0, 1.0};
  SmearKernel(0, 2, &ctx);  // source (-1, 2) outside
  brush.lastDabX = BRUSH_NO_POSITION;
  SmearKernel(1, 2, &ctx);
  CurrentBrush = nullptr;
  SmearKernel(1, 2, &ctx);
  EXPECT_EQ(frame->Get(0, 2), (Px{255, 255, 255, 255}));
  EXPECT_EQ(frame->Get(1, 2), (Px{0, 0, 0, 0}));
}

TEST_F(Smears, SmearInFadesFromThePaintColourOverTwentyDabs) {
  // Paint red into an opaque blue frame at strength 1 on the first dab, then the fade drops
  // 0.05 per new dab position; the source stays blue, so red = 255 f (trunc(255 f + 0.5)).
  brush.lastDabX = brush.lastDabY = BRUSH_NO_POSITION;
  brush.currentDabX = 0, brush.currentDabY = 0;
  std::vector<int> reds;
  for (int dab = 1; dab <= 22; ++dab) {
    if (dab > 1) {
      brush.lastDabX = brush.currentDabX, brush.lastDabY = brush.currentDabY;
      brush.currentDabX = dab, brush.currentDabY = 0;  // moves every dab; source one to the left
    }
    SmearInAdvanceDab(1.0);
    frame->Fill({255, 0, 0, 255});
    backup->Fill({255, 0, 0, 255});
    PaintContext ctx{1.0, 0.0, 0.0, 1.0, 1.0};
    SmearInKernel(2, 2, &ctx);
    reds.push_back(frame->Get(2, 2)[1]);
  }
  // f 1: 255; f 0.95: trunc(242.25 + 0.5); f 0.05 at dab 20: trunc(12.75 + 0.5); then 0.
  EXPECT_EQ(reds[0], 255);
  EXPECT_EQ(reds[1], 242);
  EXPECT_EQ(reds[19], 13);
  EXPECT_EQ(reds[20], 0);
  EXPECT_EQ(reds[21], 0);
  for (size_t i = 1; i < 20; ++i) EXPECT_LT(reds[i], reds[i - 1]);
  EXPECT_GE(SmearInFade, 0.0);
}

TEST_F(Smears, SmearInWaitsForANewDabPosition) {
  brush.lastDabX = brush.lastDabY = BRUSH_NO_POSITION;
  SmearInAdvanceDab(0.8);
  EXPECT_DOUBLE_EQ(SmearInFade, 0.8);
  brush.lastDabX = 3, brush.lastDabY = 2;  // the same position as remembered
  SmearInAdvanceDab(0.8);
  EXPECT_DOUBLE_EQ(SmearInFade, 0.8);
  brush.currentDabX = 4;
  SmearInAdvanceDab(0.8);
  EXPECT_DOUBLE_EQ(SmearInFade, 0.75);
  EXPECT_EQ(SmearInDabX, 4);
}

TEST_F(Smears, SmearInOverTransparent) {
  // Second dab, f 0.5, s 1 (h 0.5): source (1, 2) opaque green, destination transparent.
  SmearInFade = 0.5;
  frame->Set(1, 2, {255, 0, 255, 0});
  PaintContext ctx{1.0, 0.0, 0.0, 0.6, 1.0};
  SmearInKernel(2, 2, &ctx);
  // colour 0.5 source + 0.5 paint = (0.5, 0.5, 0); coverage g h + f = 0.75; alpha
  // 0.5 + 0.5 * 0.6 = 0.8, not used by colour. Old alpha 0: u 0, a' 0.75: colour 0.5 ->
  // trunc(128); alpha 0.75 * 0.8 = 0.6 -> trunc(153 + 0.5).
  EXPECT_EQ(frame->Get(2, 2), (Px{153, 128, 128, 0}));
}

TEST_F(Kernels, MaskedPassCoversEveryMaskedPixelOnce) {
  Make(64, 48);
  backup->Fill({255, 100, 100, 100});
  frame->Fill({255, 100, 100, 100});
  std::vector<UBYTE> mask(64 * 48);
  for (size_t i = 0; i < mask.size(); ++i) mask[i] = (UBYTE)(i % 3 ? 255 : 0);
  CurrentDrawMode = 18;  // Multiply by black: covered pixels 0, the others untouched
  ForegroundColor = {0, 0, 0, 1};
  PickDrawModeKernel();
  PaintMaskedRect(0, 0, 64, 48, mask.data(), 64);
  for (LONG y = 0; y < 48; ++y)
    for (LONG x = 0; x < 64; ++x) ASSERT_EQ(frame->Get(x, y)[1], mask[y * 64 + x] ? 0 : 100) << x << "," << y;
}

// The dispatcher's own loops must give every pixel what the kernel itself gives.
TEST_F(Kernels, MaskedPassMatchesTheKernelPixelByPixel) {
  Make(37, 23);
  uint32_t seed = 12345;
  auto next = [&seed] { return (UBYTE)((seed = seed * 1103515245u + 12345u) >> 16); };
  for (auto& b : backup->bytes) b = next();
  for (LONG x = 0; x < 37; ++x) backup->Set(x, 5, {0, 200, 100, 50});  // a transparent row
  std::vector<UBYTE> mask(37 * 23);
  for (auto& m : mask) m = next() < 60 ? 0 : next();
  ForegroundColor = {0.3, 0.75, 0.55, 1};
  DrawModeStrength = 0.65;
  PaintOpacity = 0.8;
  for (LONG row = 1; row <= 38; ++row) {
    if (row == 36 || row == 37 || row == 11) continue;  // read the frame as it is being written
    SCOPED_TRACE(DrawModeName(row));
    CurrentDrawMode = row;
    PickDrawModeKernel();
    frame->bytes = backup->bytes;
    std::vector<UBYTE> expected = backup->bytes;
    for (LONG y = 0; y < 23; ++y)
      for (LONG x = 0; x < 37; ++x) {
        if (!mask[y * 37 + x]) continue;
        PaintContext ctx{0.3, 0.75, 0.55, mask[y * 37 + x] / 255.0, 0.65};
        EffectivePixelKernel(x, y, &ctx);
      }
    expected.swap(frame->bytes);
    frame->bm.base = frame->bytes.data();
    frame->bytes = backup->bytes;
    PaintMaskedRect(0, 0, 37, 23, mask.data(), 37);
    ASSERT_EQ(frame->bytes, expected);
  }
}
