// Color Correction: what the entry declares and opens, Levels, Color Shift and Curves pixel
// by pixel against the arithmetic worked out here on its own, the Levels histograms, and the
// effects applied from the Effects menu over footage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "builtin_host.h"
#include "effect_scene.h"
#include "effects/builtin/colorcorrection.h"

namespace {

using builtinhost::Instance;
using builtinhost::Picture;

// Every red, green and blue level in steps, with varied alpha, plus greys and black.
Picture Swatches() {
  Picture p(64, 40);
  int n = 0;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x, ++n) {
      uint8_t* q = p.At(x, y);
      // Every fifth pixel is fully transparent; the others get an alpha from 255 down to 75 in
      // steps of 30, so the tests meet colour under zero, partial and full alpha.
      q[0] = (uint8_t)(n % 5 == 0 ? 0 : 255 - (n % 7) * 30);
      // The factors 37, 91 and 53 are odd, so each product runs through all 256 byte values once
      // in every 256 pixels. With 2560 pixels, each colour byte still meets every level after the
      // greys below overwrite the first sixteen.
      q[1] = (uint8_t)((n * 37) % 256), q[2] = (uint8_t)((n * 91 + 13) % 256), q[3] = (uint8_t)((n * 53 + 101) % 256);
      if (y == 0 && x < 16) q[1] = q[2] = q[3] = (uint8_t)(x * 17);  // greys, black first
    }
  return p;
}

// --- Levels, written out ------------------------------------------------------------------

double Exponent(double g) {
  // Gamma runs from 0 to 1 with 0.5 as neutral. Below 0.5 the exponent passes 1 and is cubed: 0.2
  // gives 1.6, then 4.096. Above 0.5 it stays uncubed: 0.8 gives 0.4. Map raises to the
  // reciprocal, so a low gamma brightens and a high one darkens.
  double e = 2 * (1 - g);
  if (e > 1) e = std::pow(e, 3);
  // Gamma 1 makes the exponent 0, whose reciprocal Map could not use, so it is taken as 1 and the
  // curve is linear again.
  return std::fabs(e) < 1e-7 ? 1 : e;
}
// One Levels stage: black in, gamma, white in, black out and white out, as fractions of the byte
// range. The defaults map x to itself, which lets a default-built Stage stand for a channel that
// was left alone.
struct Stage {
  double bi = 0, g = 0.5, wi = 1, bo = 0, wo = 1;
  double Map(double x) const {
    // Both tests are strict and come before the curve, so t stays within 0 to 1 and pow gets no
    // negative base, even when white in lies below black in.
    if (x < bi) return bo;
    if (x > wi) return wo;
    // With white in equal to black in, just an x equal to both gets this far; t is then 0 and the
    // result is black out, with no division by zero.
    const double t = wi == bi ? 0 : (x - bi) * (1 / (wi - bi));
    return bo + (wo - bo) * std::pow(t, 1 / Exponent(g));
  }
};
// The expected byte for input i: the channel's own stage first, the RGB stage on its result, then
// a clamp and rounding to nearest. With the RGB white in at 0.5, byte 127 gives 254 and byte 128
// is already past white in and gives 255. Swapping the two stages would change results wherever
// both are set.
uint8_t LevelsByte(const Stage& own, const Stage& rgb, int i) {
  const double v = std::clamp(rgb.Map(own.Map(i * 0.00392156862745098)), 0.0, 1.0);
  return (uint8_t)std::trunc(255 * v + 0.5);
}

// One non-default stage placed on one set of channels. The text serves both as the failure message
// and as the source of the test's name, so it must stay unique after punctuation is replaced.
struct LevelsCase {
  const char* what;
  int set;  // LV_RED ... or LV_RGB
  Stage stage;
};

class Levels : public ::testing::TestWithParam<LevelsCase> {};

TEST_P(Levels, EveryChannelMapsThroughItsOwnStageAndThenTheRgbStage) {
  const LevelsCase& c = GetParam();
  Instance in(ColorCorrectionEntry, CC_LEVELS);
  // The array order is the field order that LevelsChannelId counts by; a change to either must be
  // made in both.
  const double values[LV_FIELDS] = {c.stage.bi, c.stage.g, c.stage.wi, c.stage.bo, c.stage.wo};
  for (int f = 0; f < LV_FIELDS; ++f) *in.Value(LevelsChannelId(c.set, f)) = values[f];
  Picture src = Swatches(), dst(src.width, src.height);
  in.Render(src, dst);
  const Stage identity;
  for (int y = 0; y < src.height; ++y)
    for (int x = 0; x < src.width; ++x) {
      const uint8_t *s = src.At(x, y), *d = dst.At(x, y);
      // Bytes alpha, red, green, blue; the sets RGB, Red, Green, Blue, Alpha.
      const int setOf[4] = {LV_ALPHA, LV_RED, LV_GREEN, LV_BLUE};
      for (int k = 0; k < 4; ++k) {
        // A stage on a colour or on alpha changes that one byte and leaves the other three to the
        // identity, while a stage on RGB reaches all four bytes, alpha included.
        const Stage& own = c.set == setOf[k] ? c.stage : identity;
        const Stage& rgb = c.set == LV_RGB ? c.stage : identity;
        ASSERT_EQ(d[k], LevelsByte(own, rgb, s[k])) << c.what << " byte " << k << " of " << (int)s[k] << " at " << x << "," << y;
      }
    }
}

// The cases include the two odd shapes of a stage: equal black in and white in, which turns the
// ramp into a step, and black out above white out, which makes the map fall, so that byte 0 comes
// out as 255.
INSTANTIATE_TEST_SUITE_P(
    Cases, Levels,
    ::testing::Values(LevelsCase{"defaults", LV_RGB, {}}, LevelsCase{"red input range", LV_RED, {0.2, 0.5, 0.8, 0, 1}},
                      LevelsCase{"green brightened", LV_GREEN, {0, 0.2, 1, 0, 1}},
                      LevelsCase{"blue darkened with black out", LV_BLUE, {0.1, 0.8, 0.9, 0.25, 0.75}},
                      LevelsCase{"rgb with black out and gamma", LV_RGB, {0.05, 0.3, 0.7, 0.2, 0.95}},
                      LevelsCase{"alpha squeezed", LV_ALPHA, {0.3, 0.5, 0.6, 0.1, 0.9}},
                      LevelsCase{"white in at black in", LV_RED, {0.4, 0.5, 0.4, 0.1, 0.8}},
                      LevelsCase{"outputs reversed", LV_GREEN, {0, 0.5, 1, 1, 0}}),
    [](const auto& info) {
      // GoogleTest does not accept spaces in a parameter name, so "red input range" becomes
      // "red_input_range".
      std::string n = info.param.what;
      for (char& ch : n) ch = isalnum((unsigned char)ch) ? ch : '_';
      return n;
    });

TEST(LevelsArithmetic, GammaExponentAndItsInverseAndTheNamedTables) {
  EXPECT_EQ(LevelsGammaExponent(0.5), 1);
  EXPECT_EQ(LevelsGammaExponent(1.0), 1) << "e 0 is taken as 1";
  EXPECT_EQ(LevelsGammaExponent(0.0), 8);
  // 2 x (1 - 0.99) is 0.02, which is below 1 and so is not cubed.
  EXPECT_NEAR(LevelsGammaExponent(0.99), 0.02, 1e-12);
  // Gamma 1.0 is left out of the round trip: it shares exponent 1 with gamma 0.5, so no inverse
  // could return both.
  for (double g : {0.01, 0.2, 0.4, 0.5, 0.7, 0.95}) EXPECT_NEAR(LevelsGammaFromExponent(LevelsGammaExponent(g)), g, 1e-12) << g;
  Instance in(ColorCorrectionEntry, CC_LEVELS);
  auto* d = static_cast<ColorCorrectionData*>(in.record.data);
  // The tables are built by direct calls in this test, with no render in between, so each change
  // of a value below needs another build before its tables are read.
  BuildLevelsTables(d);
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 256; ++i) ASSERT_EQ(d->table[t][i], i) << "defaults are the identity";
  // The RGB stage reaches alpha too: full alpha from input 0.5 on.
  *in.Value(LevelsChannelId(LV_RGB, LV_WHITE_IN)) = 0.5;
  BuildLevelsTables(d);
  // 128 / 255 is just above the white in of 0.5 and so gives full white out, while 127 is just
  // below it and gives 254. Table 3 is alpha's, which shows the RGB stage acting on it.
  EXPECT_EQ(d->table[3][128], 255);
  EXPECT_EQ(d->table[3][127], (uint8_t)(255 * (127 / 255.0) / 0.5 + 0.5));
  // Gamma 0.99: very dark midtones; Gamma 1.0 linear again.
  *in.Value(LevelsChannelId(LV_RGB, LV_WHITE_IN)) = 1;
  *in.Value(LevelsChannelId(LV_RED, LV_GAMMA)) = 0.99;
  *in.Value(LevelsChannelId(LV_GREEN, LV_GAMMA)) = 1.0;
  BuildLevelsTables(d);
  // Gamma 0.99 has exponent 0.02, so the curve is a 50th power: (200 / 255) to the 50th is about
  // 0.000005 and rounds to 0. Input 255 is 1 to any power and stays 255.
  EXPECT_EQ(d->table[0][200], 0);
  EXPECT_EQ(d->table[0][255], 255);
  EXPECT_EQ(d->table[1][100], 100);
  // Black Out above 0 with a curve: the whole curve runs from Black Out to White Out.
  EXPECT_NEAR(LevelsStage(0, 0, 0.25, 1, 0.2, 0.8), 0.2, 1e-12);
  EXPECT_NEAR(LevelsStage(1, 0, 0.25, 1, 0.2, 0.8), 0.8, 1e-12);
  // Gamma 0.25 gives 1.5 cubed, 3.375. Half to the power 1 / 3.375 is about 0.814, and 0.2 + 0.6 x
  // 0.814 is about 0.689.
  EXPECT_NEAR(LevelsStage(0.5, 0, 0.25, 1, 0.2, 0.8), 0.2 + 0.6 * std::pow(0.5, 1 / std::pow(1.5, 3)), 1e-12);
}

TEST(LevelsHistograms, ThePreviewSelectorCountsAlphaAlwaysAndColourWhereAlphaIsNotZero) {
  Instance in(ColorCorrectionEntry, CC_LEVELS);
  Picture src(3, 1);
  // Bytes are alpha, red, green, blue. The middle pixel is transparent and repeats red 10 from the
  // first, so a count of 2 in that bin would show that its colour had been counted.
  const uint8_t px[3][4] = {{255, 10, 20, 30}, {0, 10, 99, 99}, {128, 30, 30, 10}};
  for (int i = 0; i < 3; ++i) memcpy(src.At(i, 0), px[i], 4);
  auto* d = static_cast<ColorCorrectionData*>(in.record.data);
  d->histogram[LV_RED][200] = 7;  // stale counts go
  // The selector counts from the record's source picture, so the source has to be set before the
  // call.
  in.record.source = &src.bitmap;
  in.record.paletteProc(&in.record, VELMO_PREVIEW_DUE);
  EXPECT_EQ(d->histogram[LV_ALPHA][0], 1u);
  EXPECT_EQ(d->histogram[LV_ALPHA][255], 1u);
  EXPECT_EQ(d->histogram[LV_ALPHA][128], 1u);
  EXPECT_EQ(d->histogram[LV_RED][10], 1u) << "the transparent pixel's red is not counted";
  EXPECT_EQ(d->histogram[LV_RED][30], 1u);
  EXPECT_EQ(d->histogram[LV_RED][200], 0u);
  EXPECT_EQ(d->histogram[LV_GREEN][99], 0u);
  EXPECT_EQ(d->histogram[LV_BLUE][10], 1u);
  EXPECT_EQ(d->histogram[LV_RGB][10], 2u);
  // The first pixel's blue and the last pixel's red and green are all 30. The RGB histogram adds
  // the three colours' counts together; it is not a histogram of brightness.
  EXPECT_EQ(d->histogram[LV_RGB][30], 3u);
  uint32_t total = 0;
  for (int i = 0; i < 256; ++i) total += d->histogram[LV_RGB][i];
  EXPECT_EQ(total, 6u) << "three counts for each pixel with alpha";
}

// --- Color Shift, written out ------------------------------------------------------------

constexpr double kDeg = 57.29577951308232;

// Rows are reached both by the numbers given to Make and by the CS_ constants, so the row order
// has to agree with those constants.
struct Shift {
  double r[7][3] = {};  // Master, Red, Yellow, Green, Cyan, Blue, Magenta: hue (radians), sat, light
};

// The hue i (whole degrees) after the ranges' shifts, and the three weights at i.
void HueEntry(const Shift& s, int i, double* hue, double* sat, double* dark, double* bright) {
  const double h = i;
  const double centres[6] = {0, 60, 120, 180, 240, 300};
  // Master's shift turns the hue freely, with no window to hold it; the wrap into 0 to 360 comes
  // after the ranges have added theirs.
  double total = h + s.r[0][0] * kDeg;
  *sat = *dark = *bright = 0;
  for (int c = 0; c < 6; ++c) {
    double x = h;
    // Red's window runs from -60 to 60 across the wrap, so hue 330 is looked at as -30.
    if (c == 0 && h >= 300) x = h - 360;
    // Magenta's window runs from 240 to 360, so hue 0 is looked at as 360, its upper edge, where
    // both the move and the weight are zero. Other hues below 240 land beyond the window.
    if (c == 5 && h < 240) x = h + 360;
    const double C = centres[c], lo = C - 60, hi = C + 60, sh = s.r[c + 1][0] * kDeg;
    if (x >= lo && x <= hi) {
      // A positive shift stretches the window from its low edge and a negative one from its high
      // edge, so that edge stays fixed and the centre moves by the whole shift. Green at +30 takes
      // 120 to 150 and 100 to 120; hue 160 would reach 210 and is held at 180.
      double moved = sh >= 0 ? (x - lo) * (1 + sh / 60) + lo : hi - (hi - x) * (1 - sh / 60);
      moved = std::min(std::max(moved, lo), hi);
      // The difference from the unshifted hue is added, so where two windows overlap their moves
      // sum and neither sees the other's result.
      total += moved - x;
    }
    // The weight is a triangle, 1 at the centre and 0 at the edges. Neighbouring ranges share the
    // hues between them: hue 90 is half Yellow and half Green.
    if (x > lo && x < hi) {
      const double w = 1 - std::fabs(x - C) / 60;
      *sat += -s.r[c + 1][1] * w;
      // Lightness is split by sign because the two halves act differently later: one scales the
      // colour towards black, the other lifts it towards 255. Summed together, a dark and a bright
      // neighbour would cancel.
      if (s.r[c + 1][2] < 0) *dark += -s.r[c + 1][2] * w;
      else *bright += s.r[c + 1][2] * w;
    }
  }
  // fmod keeps the sign of its argument, so a negative hue still needs a turn added. A tiny
  // negative plus 360 can round to 360 itself, which would pick a seventh sector in the six-row
  // table.
  total = std::fmod(total, 360);
  if (total < 0) total += 360;
  if (total >= 360) total = 0;
  *hue = total;
}

// The expected pixel: split into hue, saturation and value, look up the shifted hue and the
// weights for the whole degree, rebuild the colour, then apply saturation, darkening and
// lightening in that order. Alpha passes through.
void ExpectedShift(const Shift& s, const uint8_t* in, uint8_t* out) {
  const double R = in[1], G = in[2], B = in[3];
  out[0] = in[0];
  // The largest byte is the value and the spread relative to it the saturation. Black is given
  // saturation 0 to avoid dividing by zero, and hue 0 then stands for all greys.
  const double V = std::max({R, G, B}), m = std::min({R, G, B}), sv = V == 0 ? 0 : (V - m) / V;
  double hue = 0;
  if (sv != 0) {
    if (R == V) hue = 60 * (G - B) / (V - m);
    else if (G == V) hue = 60 * (2 + (B - R) / (V - m));
    else hue = 60 * (4 + (R - G) / (V - m));
    if (hue < 0) hue += 360;
  }
  double H, w, dk, br;
  // The fraction of the hue is dropped, so even default settings can alter a pixel: red 255, green
  // 128, blue 0 has hue 30.1, is rebuilt at 30, and its green comes out as 127.
  HueEntry(s, (int)hue, &H, &w, &dk, &br);
  // A range's darkening is scaled by saturation, so greys keep their level; its lightening is
  // scaled by value, so black stays black.
  double d = dk * sv, b = br * V / 255;
  const double ML = s.r[0][2], MS = s.r[0][1];
  // Master's lightness is added unscaled, so it darkens greys too, and a positive one lifts even
  // black.
  if (ML < 0) d -= ML;
  else b += ML;
  // This is the midpoint of the largest and smallest byte, the grey that saturation moves towards
  // or away from: 200, 50, 50 gives 125.
  const double g = V * (1 - sv / 2);
  double c[3];
  // A grey takes its value directly, so no hue shift can colour it. Its hue index is 0, so Red's
  // lightening still reaches it.
  if (sv == 0) {
    c[0] = c[1] = c[2] = V;
  } else {
    // The sector is 0 to 5 because HueEntry keeps the hue below 360; f is the position inside the
    // sector.
    const int n = (int)(H / 60);
    const double f = H / 60 - n, p = V * (1 - sv), q = V * (1 - sv * f), t = V * (1 - sv * (1 - f));
    const double table[6][3] = {{V, t, p}, {q, V, p}, {p, V, t}, {p, q, V}, {t, p, V}, {V, p, q}};
    for (int k = 0; k < 3; ++k) c[k] = table[n][k];
  }
  for (int k = 0; k < 3; ++k) {
    // Values may leave the byte range between these steps; they are clamped once, at the end, and
    // truncated, not rounded. The ranges' saturation acts before Master's: a Master of -0.4 takes
    // 200 with grey 125 to 170, and a positive one pushes away from the grey.
    double v = c[k] + (g - c[k]) * w;
    v = v + (g - v) * (-MS);
    v = v * (1 - d);
    v = v + (255 - v) * b;
    out[1 + k] = (uint8_t)std::min(255.0, std::max(0.0, v));
  }
}

struct ShiftCase {
  const char* what;
  Shift shift;
};

// Each row is a range number, a hue in degrees, a saturation and a lightness. Hues are stored in
// radians, as the channels hold them, and ranges not named stay at 0; a range named twice keeps
// its last row.
Shift Make(std::initializer_list<std::array<double, 4>> ranges) {
  Shift s;
  for (const auto& r : ranges) s.r[(int)r[0]][0] = r[1] / kDeg, s.r[(int)r[0]][1] = r[2], s.r[(int)r[0]][2] = r[3];
  return s;
}

class ColorShift : public ::testing::TestWithParam<ShiftCase> {};

TEST_P(ColorShift, EveryPixelGoesThroughTheHueTablesAndTheHsvRoundTrip) {
  const ShiftCase& c = GetParam();
  Instance in(ColorCorrectionEntry, CC_COLOR_SHIFT);
  // Shift has seven rows, so this loop relies on CS_RANGES not exceeding seven.
  for (int r = 0; r < CS_RANGES; ++r)
    for (int f = 0; f < 3; ++f) *in.Value(ColorShiftChannelId(r, f)) = c.shift.r[r][f];
  Picture src = Swatches(), dst(src.width, src.height);
  in.Render(src, dst);
  for (int y = 0; y < src.height; ++y)
    for (int x = 0; x < src.width; ++x) {
      uint8_t want[4];
      ExpectedShift(c.shift, src.At(x, y), want);
      const uint8_t* got = dst.At(x, y);
      ASSERT_TRUE(memcmp(got, want, 4) == 0) << c.what << " at " << x << "," << y << ": got " << (int)got[1] << " "
                                             << (int)got[2] << " " << (int)got[3] << " want " << (int)want[1] << " "
                                             << (int)want[2] << " " << (int)want[3];
    }
}

// The last case shifts Magenta by 120 degrees, twice the half-width of its window, so that the
// hold at the window's edge is exercised.
INSTANTIATE_TEST_SUITE_P(
    Cases, ColorShift,
    ::testing::Values(ShiftCase{"defaults", {}}, ShiftCase{"master hue and saturation", Make({{0, 40, 0.3, 0}})},
                      ShiftCase{"master darker", Make({{0, -15, -0.4, -0.3}})},
                      ShiftCase{"master lighter", Make({{0, 0, 0, 0.25}})},
                      ShiftCase{"red up green down", Make({{1, 30, 0.5, 0.2}, {3, -45, -0.6, -0.5}})},
                      ShiftCase{"every range", Make({{1, 10, 0.1, -0.1}, {2, -20, 0.2, 0.3}, {3, 50, -0.3, 0.1},
                                                     {4, -70, 0.4, -0.6}, {5, 90, -1, 1}, {6, -5, 1, -1}})},
                      ShiftCase{"magenta past the window", Make({{6, 120, 0, 0}})}),
    [](const auto& info) {
      std::string n = info.param.what;
      for (char& ch : n) ch = isalnum((unsigned char)ch) ? ch : '_';
      return n;
    });

TEST(ColorShiftEdges, GreysBlackAndTheWindowEdge) {
  Instance in(ColorCorrectionEntry, CC_COLOR_SHIFT);
  auto* d = static_cast<ColorCorrectionData*>(in.record.data);
  Picture src(3, 1), dst(3, 1);
  const uint8_t px[3][4] = {{255, 100, 100, 100}, {255, 0, 0, 0}, {255, 200, 50, 50}};
  for (int i = 0; i < 3; ++i) memcpy(src.At(i, 0), px[i], 4);
  // Red's positive lightness brightens greys (hue index 0); its negative one does not darken them.
  *in.Value(ColorShiftChannelId(CS_RED, 2)) = 0.5;
  in.Render(src, dst);
  // Hue index 0 gives Red weight 1, so the lift is 0.5 x 100 / 255 of the remaining 155, about
  // 30.4, and the result truncates to 130.
  EXPECT_EQ(dst.At(0, 0)[1], (uint8_t)(100 + 155 * 0.5 * 100 / 255));
  EXPECT_EQ(dst.At(1, 0)[1], 0) << "black stays black";
  *in.Value(ColorShiftChannelId(CS_RED, 2)) = -0.5;
  in.Render(src, dst);
  EXPECT_EQ(dst.At(0, 0)[1], 100);
  EXPECT_LT(dst.At(2, 0)[1], 200) << "a red is darkened";
  // Only a positive Master lightness lifts black: to 255 ML.
  *in.Value(ColorShiftChannelId(CS_MASTER, 2)) = 0.4;
  in.Render(src, dst);
  // Red's lightness is still -0.5 here, but black has no saturation and so takes none of it; the
  // lift is Master's alone and gives 102.
  EXPECT_EQ(dst.At(1, 0)[1], (uint8_t)(255 * 0.4));
  // A hue of 60 degrees or more moves the range's hues to its window's edge, no further.
  *in.Value(ColorShiftChannelId(CS_MASTER, 2)) = 0;
  *in.Value(ColorShiftChannelId(CS_RED, 2)) = 0;
  *in.Value(ColorShiftChannelId(CS_GREEN, 0)) = 90 / kDeg;
  BuildColorShiftTables(d);
  // Stretched by 1 + 90 / 60 from the edge at 60, hue 120 would reach 210 and is held at 180,
  // while 100 reaches 60 + 40 x 2.5, or 160.
  EXPECT_DOUBLE_EQ(d->hueMap[120], 180);
  EXPECT_DOUBLE_EQ(d->hueMap[100], 160);
  EXPECT_DOUBLE_EQ(d->hueMap[60], 60) << "the far edge stays";
  // The colour boxes: the swatch hues through the same shifts.
  EXPECT_EQ(ShiftSwatchColor(d, 0x00ff00), 0x00ffffu) << "green moved to cyan";
  // Green's window ends at 60 and 180, so red at hue 0 lies outside it and keeps its colour.
  EXPECT_EQ(ShiftSwatchColor(d, 0xff0000), 0xff0000u);
}

// The fast loop (eight pixels at a time where the processor has the lanes) and the plain one
// give the same bytes for every colour, whichever terms the frame uses; rows of an odd
// length run both the lanes and the rest, and in place as the effect renders.
TEST(ColorShiftLanes, EveryColourComesOutAsFromThePlainLoop) {
  const ShiftCase cases[] = {
      {"no terms (hue only)", Make({{0, 25, 0, 0}, {4, -30, 0, 0}})},
      {"saturation weights, Master saturation, darkening", Make({{0, 17, -0.2, 0}, {1, 11, 0, 0}, {3, 0, 0, -0.3}, {5, 0, 0.4, 0}})},
      {"every term", Make({{0, 40, 0.3, 0.25}, {1, 11, 0.5, 0.2}, {2, -17, 0.2, 0.3}, {3, 52, -0.3, 0.1},
                           {4, -69, 0.4, -0.6}, {5, 86, -1, 1}, {6, -6, 1, -1}})},
      {"Master darker only", Make({{0, -12, -0.4, -0.3}, {6, 115, 0, 0}})},
  };
  // 4093 leaves five pixels after its groups of eight, so each full row runs the remainder as
  // well. The last row is what is left of the 16777216 colours, nine pixels.
  constexpr int32_t kColours = 1 << 24, kRow = 4093;
  // Each of the three buffers takes 64 MiB, as every 24-bit colour is held at once.
  std::vector<uint8_t> source((size_t)4 * kColours), fast(source.size()), plain(source.size());
  for (int32_t c = 0; c < kColours; ++c) {
    uint8_t* q = &source[4 * (size_t)c];
    // The pixel's index is its colour as red, green, blue, which lets the failure message name the
    // colour from the position of the first difference.
    q[0] = (uint8_t)(c * 7), q[1] = (uint8_t)(c >> 16), q[2] = (uint8_t)(c >> 8), q[3] = (uint8_t)c;
  }
  for (const ShiftCase& c : cases) {
    Instance in(ColorCorrectionEntry, CC_COLOR_SHIFT);
    auto* d = static_cast<ColorCorrectionData*>(in.record.data);
    for (int r = 0; r < CS_RANGES; ++r)
      for (int f = 0; f < 3; ++f) *in.Value(ColorShiftChannelId(r, f)) = c.shift.r[r][f];
    BuildColorShiftTables(d);
    // The fast loop writes over its own input, so the buffer has to be filled again for each case;
    // otherwise a case would start from the last one's output.
    fast = source;
    for (int32_t at = 0; at < kColours; at += kRow) {
      const int32_t n = std::min(kRow, kColours - at);
      ColorShiftPixels(d, &fast[4 * (size_t)at], &fast[4 * (size_t)at], n);
      ColorShiftPixelsPlain(d, &source[4 * (size_t)at], &plain[4 * (size_t)at], n);
    }
    const auto diff = std::mismatch(fast.begin(), fast.end(), plain.begin());
    ASSERT_TRUE(diff.first == fast.end()) << c.what << ": colour " << std::hex << (diff.first - fast.begin()) / 4
                                          << " byte " << (diff.first - fast.begin()) % 4;
  }
}

// --- Curves ------------------------------------------------------------------------------

TEST(CurvesEffect, RedGreenAndBlueGoThroughTheOneTableAndAlphaIsKept) {
  Instance in(ColorCorrectionEntry, CC_CURVES);
  auto* d = static_cast<ColorCorrectionData*>(in.record.data);
  Picture src = Swatches(), dst(src.width, src.height);
  in.Render(src, dst);
  EXPECT_EQ(dst.pixels, src.pixels) << "the default curve copies";
  // The curve falls from 255.9 to about 64.65. Entry 0 must give 255, which shows that entries are
  // truncated: rounding would pass the byte range.
  for (int i = 0; i < 256; ++i) d->curve[i] = 255.9 - i * 0.75;
  d->curve[3] = 400, d->curve[4] = -20;  // kept inside the byte range
  in.Render(src, dst);
  for (int y = 0; y < src.height; ++y)
    for (int x = 0; x < src.width; ++x) {
      const uint8_t *s = src.At(x, y), *o = dst.At(x, y);
      ASSERT_EQ(o[0], s[0]);
      for (int k = 1; k < 4; ++k) {
        const uint8_t want = s[k] == 3 ? 255 : s[k] == 4 ? 0 : (uint8_t)(255.9 - s[k] * 0.75);
        ASSERT_EQ(o[k], want) << x << "," << y;
      }
    }
}

// --- The entry -----------------------------------------------------------------------------

TEST(ColorCorrectionEntryPoint, DescribeCountsTwoAndOpenDeclaresEachEffectsParameters) {
  VelmoRecord r{};
  // Both start far from the versions checked below, so the checks show that the entry writes them
  // itself.
  r.interfaceVersion = r.hostVersion = 1000;
  const char* menus[] = {"Color Shift...", "Levels...", "Curves...", "Balance..."};
  for (int i = 0; i < 4; ++i) {
    r.index = i;
    EXPECT_EQ(ColorCorrectionEntry(&r, VELMO_DESCRIBE), 1);
    // The entry describes four indexes but counts two, so a scan that goes by the count offers
    // Color Shift and Levels and leaves out the other two, as the scene test further down expects.
    EXPECT_EQ(r.count, 2);
    EXPECT_STREQ(r.name, menus[i]);
    EXPECT_STREQ(r.category, "Color Correction");
    EXPECT_EQ(r.versionMajor, 1);
    EXPECT_EQ(r.versionMinor, 1);
    EXPECT_EQ(r.interfaceVersion, 1);
    EXPECT_EQ(r.hostVersion, 2);
  }
  // The parameter counts include group headings: Color Shift has 7 ranges of a heading and 3
  // values, 28 in all; Levels has 5 sets of a heading and 5 values, 30 in all.
  struct Want {
    int index;
    const char* name;
    double previewScale;
    size_t parameters;
  } wants[] = {{CC_COLOR_SHIFT, "Color Shift", 2.0, 28}, {CC_LEVELS, "Levels", 1.0, 30}, {CC_CURVES, "Curves", 1.0, 0},
               {CC_BALANCE, "Balance", 1.0, 0}};
  for (const Want& w : wants) {
    Instance in(ColorCorrectionEntry, w.index);
    EXPECT_EQ(in.opened, 1);
    EXPECT_STREQ(in.record.name, w.name);
    EXPECT_EQ(in.record.flags, (uint32_t)(VELMO_FLAG_CUSTOM_PALETTE | VELMO_FLAG_IN_PLACE));
    EXPECT_EQ(in.record.previewScale, w.previewScale);
    EXPECT_EQ(in.declared.size(), w.parameters) << w.name;
  }
  Instance shift(ColorCorrectionEntry, CC_COLOR_SHIFT);
  ASSERT_EQ(shift.declared.size(), 28u);
  EXPECT_EQ(shift.declared[0].type, VELMO_PARAM_GROUP);
  EXPECT_EQ(shift.declared[0].name, "Master");
  EXPECT_EQ(shift.declared[4].name, "Red");
  EXPECT_EQ(shift.declared[5].type, VELMO_PARAM_ANGLE);
  // Each range takes four places, so Red's heading is at 4 with its hue and saturation after it,
  // and Magenta's lightness is last, at 6 x 4 + 3 = 27.
  EXPECT_EQ(shift.declared[6].type, VELMO_PARAM_SIGNED_PERCENT);
  EXPECT_EQ(shift.declared[27].name, "Lightness");
  EXPECT_EQ(static_cast<ColorCorrectionData*>(shift.record.data)->selectedRange, CS_SEL_MASTER);
  Instance levels(ColorCorrectionEntry, CC_LEVELS);
  EXPECT_EQ(levels.declared[0].name, "RGB");
  EXPECT_EQ(levels.declared[2].name, "Gamma");
  EXPECT_EQ(*levels.declared[2].value, 0.5);
  EXPECT_EQ(levels.declared[24].name, "Alpha");
  EXPECT_EQ(*levels.declared[29].value, 1.0) << "Alpha's White Out";
}

// --- Through the program -----------------------------------------------------------------

using namespace effectscene;

class ColorCorrectionScene : public EffectScene {
 protected:
  void SetUp() override {
    EffectScene::SetUp();
    // The base set-up empties PluginList and adds the Effects menu, so the built-in effects have
    // to be registered after it.
    PluginScanRecord record = ScanRecord();
    RegisterInfoProcEffects(ColorCorrectionEntry, &record, nullptr);
  }
  // Applies the effect by its menu name and returns the instance of the object now at the front,
  // or null if that is not an effect with an instance. The cast expects a native effect, so use it
  // for these entries and not for other kinds.
  NativePlugin* Apply(const char* name) {
    ChooseEffect(name);
    EffectOp* op = EffectOf(Front());
    return op && op->instance ? static_cast<NativePlugin*>(op->instance) : nullptr;
  }
  void Set(NativePlugin* p, LONG id, double v) {
    Channel* c = FindEffectChannel(p, id);
    ASSERT_NE(c, nullptr) << id;
    // Old keys go first so that the key at frame 0 is the channel's sole one; a key left behind
    // would make the value change over time and the expected bytes wrong at the rendered frame.
    FreeChannelKeys(c);
    *c->value = v;
    SetChannelKey(c, 0, KEY_TAG_VALUE, &v, KEY_TAG_FLAGS, KEY_FORCE, 0);
  }
};

TEST_F(ColorCorrectionScene, OnlyColorShiftAndLevelsAreOfferedInTheirSubmenu) {
  ASSERT_NE(EntryNamed("Color Shift..."), nullptr);
  ASSERT_NE(EntryNamed("Levels..."), nullptr);
  EXPECT_EQ(EntryNamed("Curves..."), nullptr);
  EXPECT_EQ(EntryNamed("Balance..."), nullptr);
  EXPECT_STREQ(EntryNamed("Levels...")->category, "Color Correction");
}

TEST_F(ColorCorrectionScene, LevelsAppliedFromTheMenuMapsTheFootagesFrame) {
  if (!UseFootage()) GTEST_SKIP() << "ffmpeg could not make the footage";
  RenderInFull(doc, 3);
  const std::vector<UBYTE> before = Bytes(Frame());
  NativePlugin* p = Apply("Levels...");
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(Front()->name, "Levels");
  const Stage red{0.1, 0.3, 0.9, 0.05, 0.95}, rgb{0, 0.6, 0.8, 0.1, 1};
  const double r[5] = {red.bi, red.g, red.wi, red.bo, red.wo}, all[5] = {rgb.bi, rgb.g, rgb.wi, rgb.bo, rgb.wo};
  // The arrays follow the Levels field order. Red gets both stages, so it alone checks that its
  // own stage runs before the RGB one; green and blue check the RGB stage by itself.
  for (int f = 0; f < 5; ++f) Set(p, LevelsChannelId(LV_RED, f), r[f]), Set(p, LevelsChannelId(LV_RGB, f), all[f]);
  RenderInFull(doc, 3);
  const std::vector<UBYTE> after = Bytes(Frame());
  ASSERT_EQ(after.size(), before.size());
  const Stage identity;
  for (size_t i = 0; i < before.size(); i += 4) {
    ASSERT_EQ(after[i + 1], LevelsByte(red, rgb, before[i + 1])) << i / 4;
    ASSERT_EQ(after[i + 2], LevelsByte(identity, rgb, before[i + 2])) << i / 4;
    ASSERT_EQ(after[i + 3], LevelsByte(identity, rgb, before[i + 3])) << i / 4;
  }
}

// Changed twice and re-rendered from the object caches each time, as a palette edit does: the
// frame's own buffer is shared memory, and the second change must still start from the
// pixels under the effect, not from what the first one made of them.
TEST_F(ColorCorrectionScene, LevelsChangedTwiceMapsThePixelsUnderItNotItsOwnOutput) {
  if (!UseFootage()) GTEST_SKIP() << "ffmpeg could not make the footage";
  RenderInFull(doc, 3);
  ASSERT_NE(Frame()->sharedName, nullptr) << "the program's frame buffers are shared";
  const std::vector<UBYTE> before = Bytes(Frame());
  NativePlugin* p = Apply("Levels...");
  ASSERT_NE(p, nullptr);
  RenderInFull(doc, 3);
  // Marking the object and dispatching the change is what brings the frame up to date here; no
  // full render follows, since that would bypass the path under test.
  auto change = [&](LONG id, double v) {
    Set(p, id, v);
    MarkObjectChanged(Front());
    PostChange(CHANGE_APPEARANCE);
    DispatchChanges();
  };
  Stage rgb;
  // The argument also assigns the expected stage, so rgb gathers both changes and ends up holding
  // the final settings.
  change(LevelsChannelId(LV_RGB, LV_WHITE_IN), rgb.wi = 0.5);
  // Level 100 maps to 200 after the first change. From the original pixel the second gives (0.392
  // - 0.1) / 0.4, or 186; had it started from the 200 it would give 255.
  change(LevelsChannelId(LV_RGB, LV_BLACK_IN), rgb.bi = 0.1);
  const std::vector<UBYTE> after = Bytes(Frame());
  ASSERT_EQ(after.size(), before.size());
  const Stage identity;
  for (size_t i = 0; i < before.size(); i += 4)
    for (int c = 1; c < 4; ++c) ASSERT_EQ(after[i + c], LevelsByte(identity, rgb, before[i + c])) << i / 4 << " channel " << c;
}

TEST_F(ColorCorrectionScene, ColorShiftKeyedOverTimeFollowsItsChannel) {
  if (!UseFootage()) GTEST_SKIP() << "ffmpeg could not make the footage";
  RenderInFull(doc, 4);
  const std::vector<UBYTE> before = Bytes(Frame());
  NativePlugin* p = Apply("Color Shift...");
  ASSERT_NE(p, nullptr);
  Channel* hue = FindEffectChannel(p, ColorShiftChannelId(CS_YELLOW, 0));
  ASSERT_NE(hue, nullptr);
  KeyLinear(hue, {{0, 0.0}, {8, 80 / kDeg}});
  Set(p, ColorShiftChannelId(CS_MASTER, 1), -0.3);
  RenderInFull(doc, 4);
  const std::vector<UBYTE> after = Bytes(Frame());
  Shift s;
  // The expected shift reads the channel itself, so that both sides use the same double; the check
  // against 40 degrees, halfway between the keys, verifies that value separately.
  s.r[CS_YELLOW][0] = EvaluateChannel(hue, 4);
  s.r[CS_MASTER][1] = -0.3;
  EXPECT_NEAR(s.r[CS_YELLOW][0], 40 / kDeg, 1e-9);
  for (size_t i = 0; i < before.size(); i += 4) {
    uint8_t want[4];
    ExpectedShift(s, &before[i], want);
    ASSERT_TRUE(memcmp(&after[i + 1], want + 1, 3) == 0) << i / 4;
  }
}

}  // namespace

// --- The palettes ------------------------------------------------------------------------

namespace {

class ColorCorrectionPalettes : public ColorCorrectionScene {
 protected:
  // The opened palette is made current because the item lookups, such as GetGadgetValueQk, take an
  // item number and no palette.
  QkPalette* Open(NativePlugin* p) {
    EXPECT_EQ(p->ShowPalette(), 1);
    EXPECT_NE(p->palette, nullptr);
    if (p->palette) SetCurrentPaletteObjQk(p->palette);
    return p->palette;
  }
  ColorCorrectionData* Data(NativePlugin* p) { return static_cast<ColorCorrectionData*>(p->record->data); }
};

TEST_F(ColorCorrectionPalettes, LevelsFieldsSetTheChannelsValuesWithOneUndoStepAndTheFrameFollows) {
  NativePlugin* p = Apply("Levels...");
  ASSERT_NE(p, nullptr);
  QkPalette* palette = Open(p);
  ASSERT_NE(palette, nullptr);
  for (LONG id : {300, 301, 305, 306, 307, 308, 309, 310, 311, 312, 313, 400, 401, 402, 403})
    EXPECT_NE(FindItemQk(id), nullptr) << id;
  EXPECT_EQ(GetGadgetValueQk(301), 1) << "RGB is the channel shown";
  EXPECT_EQ(GetGadgetValueQk(311), 255);
  EXPECT_DOUBLE_EQ(GetGadgetValueQk(310), 1) << "gamma 0.5 shows as exponent 1";
  EXPECT_EQ(GetGadgetValueQk(403), 1) << "Enabled";
  ColorCorrectionData* d = Data(p);
  // Green: White In 128 typed.
  QkSimulateClickQk(palette, 303);
  QkRunPendingQk(100);
  // Items 301, 302 and 303 choose RGB, Red and Green, and the third of them is stored as 3.
  EXPECT_EQ(d->levelsChannel, 3);
  // Undo is cleared after the channel is chosen, so the step found below can come from the typed
  // value alone.
  ClearDocumentUndo(doc);
  QkSimulateTypingQk(palette, 311, "128");
  QkRunPendingQk(100);
  // The field shows 0 to 255 and the data holds a fraction, so 128 is stored as about 0.502. The
  // array is indexed by field and then channel, the reverse of LevelsChannelId's arguments.
  EXPECT_DOUBLE_EQ(d->levels[LV_WHITE_IN][LV_GREEN], 128 * 0.00392156862745098);
  EXPECT_EQ(d->levels[LV_WHITE_IN][LV_RGB], 1) << "only the channel shown";
  EXPECT_STREQ(FirstUndoText(doc), "Effect Parameter Change");
  Channel* white = FindEffectChannel(p, LevelsChannelId(LV_GREEN, LV_WHITE_IN));
  EXPECT_NE(FindChannelKey(white, (LONG)doc->currentTime), nullptr) << "keyed at the frame";
  // The frame now maps green through the new stage (the grey 100 background: 100 / 128).
  RenderInFull(doc, doc->currentTime);
  const Px px = At(Frame(), 1, 1);
  // 100 / 128 of 255 is 199.2, so green becomes 199, while red, which is not the channel shown,
  // stays at 100.
  EXPECT_EQ(px[2], LevelsByte(Stage{0, 0.5, 128 / 255.0, 0, 1}, Stage{}, 100));
  EXPECT_EQ(px[1], 100);
  // A typed exponent becomes the gamma it stands for, kept within 0.01 and 1.
  QkSimulateTypingQk(palette, 310, "2");
  QkRunPendingQk(100);
  // An exponent above 1 is undone by a cube root: that of 2 is about 1.26, and 1 - 1.26 / 2 is
  // about 0.37. Typing 100 would give about -1.32 and is held at 0.01; typing 0 gives 1.
  EXPECT_NEAR(d->levels[LV_GAMMA][LV_GREEN], 1 - std::cbrt(2.0) / 2, 1e-12);
  QkSimulateTypingQk(palette, 310, "100");
  QkRunPendingQk(100);
  EXPECT_EQ(d->levels[LV_GAMMA][LV_GREEN], 0.01);
  QkSimulateTypingQk(palette, 310, "0");
  QkRunPendingQk(100);
  EXPECT_EQ(d->levels[LV_GAMMA][LV_GREEN], 1);
}

TEST_F(ColorCorrectionPalettes, TheInputSliderMovesBlackGammaAndWhiteInOfTheChannelShown) {
  NativePlugin* p = Apply("Levels...");
  ASSERT_NE(p, nullptr);
  QkPalette* palette = Open(p);
  ASSERT_NE(palette, nullptr);
  auto* slider = static_cast<VelmoLevelSliderData*>(p->record->host2->GadgetData(306));
  ASSERT_NE(slider, nullptr);
  EXPECT_EQ(slider->value[1], 0.5);
  EXPECT_EQ(slider->markerColor[1], 0x808080u);
  auto* output = static_cast<VelmoLevelSliderData*>(p->record->host2->GadgetData(308));
  ASSERT_NE(output, nullptr);
  EXPECT_TRUE(output->flags & VELMO_LEVELS_TWO);
  ColorCorrectionData* d = Data(p);
  QkSimulateClickQk(palette, 302);  // Red
  QkRunPendingQk(100);
  ClearDocumentUndo(doc);
  // The test plays the slider's part: it sets the grabbed flag and the marker's value in the
  // gadget's own data, then sends the press and release that make the palette read them.
  slider->flags |= VELMO_LEVELS_GRABBED0;
  slider->value[0] = 0.2;
  QkSimulateGadgetQk(palette, 306, 0, QK_QUAL_PRESSED);
  slider->value[0] = 0.25;
  QkSimulateGadgetQk(palette, 306, 0, QK_QUAL_RELEASED);
  EXPECT_DOUBLE_EQ(d->levels[LV_BLACK_IN][LV_RED], 0.25);
  EXPECT_EQ(GetGadgetValueQk(309), 64) << "the grabbed marker's field: round(0.25 x 255)";
  EXPECT_STREQ(FirstUndoText(doc), "Effect Parameter Change");
  EXPECT_NE(FindChannelKey(FindEffectChannel(p, LevelsChannelId(LV_RED, LV_BLACK_IN)), (LONG)doc->currentTime), nullptr);
  // The histogram follows the channel shown.
  auto* histogram = static_cast<VelmoHistogramData*>(p->record->host2->GadgetData(300));
  ASSERT_NE(histogram, nullptr);
  // The pointers are compared, not the contents: the gadget looks straight at the counts in the
  // effect's data, so a recount needs no copy to reach it.
  EXPECT_EQ(histogram->counts, d->histogram[LV_RED]);
  // A frame rendered with the palette shown recounts them: the grey background.
  RenderInFull(doc, doc->currentTime);
  // The document is a plain grey of 100, so a single bin must hold every pixel of the frame.
  EXPECT_EQ(d->histogram[LV_RED][100], (uint32_t)(Frame()->width * Frame()->height));
}

TEST_F(ColorCorrectionPalettes, ColorShiftSlidersEditTheSelectedRangeAndTheSwatchesFollow) {
  NativePlugin* p = Apply("Color Shift...");
  ASSERT_NE(p, nullptr);
  QkPalette* palette = Open(p);
  ASSERT_NE(palette, nullptr);
  ColorCorrectionData* d = Data(p);
  EXPECT_EQ(GetGadgetValueQk(101), 1) << "Master selected";
  QkSimulateClickQk(palette, 104);  // G
  QkRunPendingQk(100);
  EXPECT_EQ(d->selectedRange, CS_SEL_GREEN);
  ClearDocumentUndo(doc);
  QkSimulateGadgetQk(palette, 121, 60, QK_QUAL_PRESSED);
  QkSimulateGadgetQk(palette, 121, 60, QK_QUAL_RELEASED);
  // The slider works in whole degrees and the data in radians; the saturation slider below works
  // in percent, so -40 is stored as -0.4.
  EXPECT_DOUBLE_EQ(d->shift[CS_GREEN][0], 60 * 0.017453292519943295);
  EXPECT_EQ(d->shift[CS_MASTER][0], 0);
  EXPECT_STREQ(FirstUndoText(doc), "Effect Parameter Change");
  EXPECT_NE(FindChannelKey(FindEffectChannel(p, ColorShiftChannelId(CS_GREEN, 0)), (LONG)doc->currentTime), nullptr);
  QkSimulateGadgetQk(palette, 122, -40, QK_QUAL_PRESSED | QK_QUAL_RELEASED);
  EXPECT_DOUBLE_EQ(d->shift[CS_GREEN][1], -0.4);
  // The palette shows it: the hue field turned back.
  p->UpdatePalette(0);
  SetCurrentPaletteObjQk(palette);
  auto* field = static_cast<VelmoHueFieldData*>(p->record->host2->GadgetData(120));
  ASSERT_NE(field, nullptr);
  // The field turns opposite to the shift, so its rotation is the stored hue negated.
  EXPECT_DOUBLE_EQ(field->rotation, -d->shift[CS_GREEN][0]);
  EXPECT_EQ(GetGadgetValueQk(122), -40);
  // Master again shows Master's values.
  QkSimulateClickQk(palette, 101);
  QkRunPendingQk(100);
  // The edits went to Green alone, so choosing Master must bring the hue slider back to 0 from 60.
  EXPECT_EQ(GetGadgetValueQk(121), 0);
}

}  // namespace
