// The pattern matcher: transform sizes, where a pattern is found (whole and sub-pixel shifts,
// out to the edges of the search area on each side), the confidence of a match, flat areas,
// field reads, roaming blends and the failures.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "qk_drive.h"
#include "support/testenv.h"
#include "support/track_scene.h"
#include "tracker/patternmatcher.h"

using trackscene::DrawBlob;
using trackscene::Frame;

namespace {

class Matcher : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(velmotest::StartLibrary(), nullptr);
    m.Init();
  }
  void TearDown() override {
    m.Free();
    CleanUpQk();
  }
  PatternMatcher m{};
};

TEST(MatcherSizes, SearchPlusPatternPlusOneRaisedToFactorsUpTo37AndAtLeast8) {
  struct Case {
    LONG search, pattern, size;
  } cases[] = {
      {30, 20, 51},    // 51 = 3 x 17
      {1, 5, 8},       // 7 raised to the least size
      {100, 40, 143},  // 141 = 3 x 47 and 142 = 2 x 71 have a factor above 37; 143 = 11 x 13
      {40, 0, 42},     // 41 is a prime above 37
      {36, 0, 37},     // 37 itself is allowed
      {0, 1, 8},
  };
  for (const Case& c : cases) EXPECT_EQ(MatcherTransformSize(c.search, c.pattern), c.size) << c.search << " " << c.pattern;
}

TEST(MatcherLuminance, WeighsTheColoursAndTheAlpha) {
  const UBYTE white[4] = {255, 255, 255, 255}, clear[4] = {0, 255, 255, 255}, half[4] = {255, 0, 255, 0};
  const UBYTE red[4] = {255, 255, 0, 0}, halfAlpha[4] = {128, 200, 100, 50};
  EXPECT_NEAR(MatcherLuminance(white), 1.0, 1e-12);
  EXPECT_EQ(MatcherLuminance(clear), 0.0) << "transparent counts as black";
  EXPECT_NEAR(MatcherLuminance(half), 0.587, 1e-12);
  EXPECT_NEAR(MatcherLuminance(red), 0.299, 1e-12);
  EXPECT_NEAR(MatcherLuminance(halfAlpha), (0.299 * 200 + 0.587 * 100 + 0.114 * 50) / 255 * 128 / 255, 1e-12);
}

// Rows past the frame are clamped first and then put on the field; one past the last row
// steps back to the nearest row of the same field instead of reading past the frame.
TEST(MatcherFieldRows, StayInTheFrameAndOnTheField) {
  struct Case {
    LONG y, height, mask, offset, row;
  } cases[] = {
      {2, 5, -1, 0, 2},  {7, 5, -1, 0, 4},  {-3, 5, -1, 0, 0},  // whole frames: clamped
      {3, 6, ~1, 0, 2},  {2, 6, ~1, 1, 3},  {9, 6, ~1, 1, 5},   // even height: the field's row
      {4, 5, ~1, 1, 3},  {7, 5, ~1, 1, 3},                      // odd height: row 5 is no row
      {4, 5, ~1, 0, 4},  {-2, 5, ~1, 1, 1},
      {0, 1, ~1, 1, 0},  // one line: the only row there is
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatcherFieldRow(c.y, c.height, c.mask, c.offset), c.row)
        << "y " << c.y << " height " << c.height << " offset " << c.offset;
}

// The pattern where it was taken: the peak is the pattern's energy, the confidence 1, and
// the position the reference point to a hundredth of a pixel, sub-pixel part included.
TEST_F(Matcher, APatternAtThePredictionIsFoundThereWithConfidenceOne) {
  Frame f(80, 64);
  DrawBlob(&f, 40.3, 30.6);
  for (double fx : {0.0, 0.3, -0.45})
    for (double fy : {0.0, 0.6, -0.2}) {
      const double rx = 40 + fx, ry = 30 + fy;
      ASSERT_EQ(m.SetReference(&f.bm, rx, ry, 20, 20, 30, 30), 1);
      EXPECT_EQ(m.width, 51);
      EXPECT_EQ(m.height, 51);
      double x = rx, y = ry;
      EXPECT_NEAR(m.Search(&f.bm, &x, &y, 30, 30), 1.0, 1e-4);
      EXPECT_NEAR(x, rx, 0.01) << fx << " " << fy;
      EXPECT_NEAR(y, ry, 0.01) << fx << " " << fy;
    }
}

// A shift of the feature by whole pixels, out to the farthest placement the search keeps on
// either side (14 each way in a 30-pixel track box), is found as that shift.
TEST_F(Matcher, WholeShiftsAreFoundAsFarOnEachSide) {
  Frame ref(100, 100);
  DrawBlob(&ref, 50, 50);
  ASSERT_EQ(m.SetReference(&ref.bm, 50, 50, 20, 20, 30, 30), 1);
  const LONG shifts[][2] = {{14, 0}, {-14, 0}, {0, 14}, {0, -14}, {14, 14}, {-14, -14}, {14, -14}, {5, -9}, {0, 0}};
  for (const auto& s : shifts) {
    Frame f(100, 100);
    DrawBlob(&f, 50 + s[0], 50 + s[1]);
    double x = 50, y = 50;
    const double c = m.Search(&f.bm, &x, &y, 30, 30);
    EXPECT_GT(c, 0.99) << s[0] << "," << s[1];
    EXPECT_NEAR(x, 50 + s[0], 0.02) << s[0] << "," << s[1];
    EXPECT_NEAR(y, 50 + s[1], 0.02) << s[0] << "," << s[1];
  }
}

// Sub-pixel motion: the parabola fits put the feature within a twentieth of a pixel, in
// a small and a large search (the large one's transforms are split over the processors).
TEST_F(Matcher, SubPixelShiftsAreFoundToATwentiethOfAPixel) {
  struct Case {
    LONG pattern, search;
  } sizes[] = {{20, 30}, {40, 100}};
  for (const Case& size : sizes) {
    Frame ref(200, 200);
    DrawBlob(&ref, 100, 100);
    ASSERT_EQ(m.SetReference(&ref.bm, 100, 100, size.pattern, size.pattern, size.search, size.search), 1);
    const double shifts[][2] = {{0.25, -0.4}, {-3.7, 1.35}, {6.5, 6.5}, {-11.2, 8.85}, {0.5, 0.5}};
    for (const auto& s : shifts) {
      Frame f(200, 200);
      DrawBlob(&f, 100 + s[0], 100 + s[1]);
      double x = 100 + s[0] * 0.5, y = 100 - s[1] * 0.25;  // the prediction is only near
      EXPECT_GT(m.Search(&f.bm, &x, &y, size.search, size.search), 0.95);
      EXPECT_NEAR(x, 100 + s[0], 0.05) << size.search << ": " << s[0] << "," << s[1];
      EXPECT_NEAR(y, 100 + s[1], 0.05) << size.search << ": " << s[0] << "," << s[1];
    }
  }
}

// The confidence is 1 / (1 + 32 x the mean squared difference): a match that is the
// pattern raised by d grey levels everywhere scores 1 / (1 + 32 (d / 255)^2).
TEST_F(Matcher, ConfidenceFollowsTheMeanSquaredDifference) {
  Frame ref(80, 80);
  DrawBlob(&ref, 40, 40);
  ASSERT_EQ(m.SetReference(&ref.bm, 40, 40, 20, 20, 30, 30), 1);
  for (LONG d : {0, 10, 30, 60}) {
    Frame f(80, 80);
    DrawBlob(&f, 42, 37, (double)d);
    double x = 40, y = 40;
    const double expected = 1.0 / (1.0 + 32.0 * (d / 255.0) * (d / 255.0));
    EXPECT_NEAR(m.Search(&f.bm, &x, &y, 30, 30), expected, 2e-3) << d;
    EXPECT_NEAR(x, 42, 0.1) << d;
    EXPECT_NEAR(y, 37, 0.1) << d;
  }
}

// A uniform area scores the same at every placement; the rounding noise of the transforms
// is no peak: confidence 0 and the position left alone, whatever the grey.
TEST_F(Matcher, AUniformAreaIsFlatWithConfidenceZeroAndThePositionKept) {
  Frame ref(80, 80);
  DrawBlob(&ref, 40, 40);
  for (LONG level : {0, 1, 77, 128, 200, 255}) {
    for (LONG size : {30, 100}) {
      ASSERT_EQ(m.SetReference(&ref.bm, 40, 40, 20, 20, size, size), 1);
      Frame flat(160, 160);
      trackscene::Flat(&flat, level);
      double x = 80.25, y = 79.5;
      EXPECT_EQ(m.Search(&flat.bm, &x, &y, size, size), 0.0) << level << " in " << size;
      EXPECT_EQ(x, 80.25);
      EXPECT_EQ(y, 79.5);
    }
  }
}

// Boxes wholly off the frame: no reference, no search, the position kept. A box partly off
// the frame repeats the edge pixels and still matches.
TEST_F(Matcher, BoxesOffTheFrameFailAndBoxesOverTheEdgeRepeatIt) {
  Frame f(64, 48);
  DrawBlob(&f, 8, 8);
  double x = 10, y = 10;
  EXPECT_EQ(m.Search(&f.bm, &x, &y, 30, 30), 0.0) << "no reference yet";
  EXPECT_EQ(m.SetReference(&f.bm, -11, 10, 20, 20, 30, 30), 0) << "right edge at -1";
  EXPECT_EQ(m.SetReference(&f.bm, 10, 58, 20, 20, 30, 30), 0) << "top at the frame's height";
  EXPECT_EQ(m.IsPreparedFor(20, 20, 30, 30), 0) << "nothing was prepared";
  ASSERT_EQ(m.SetReference(&f.bm, 3, 4, 20, 20, 30, 30), 1) << "partly outside";
  EXPECT_EQ(m.IsPreparedFor(20, 20, 30, 30), 1);
  EXPECT_EQ(m.IsPreparedFor(20, 20, 30, 31), 0);
  x = 200, y = 10;
  EXPECT_EQ(m.Search(&f.bm, &x, &y, 30, 30), 0.0);
  EXPECT_EQ(x, 200);
  x = 3, y = 4;
  EXPECT_NEAR(m.Search(&f.bm, &x, &y, 30, 30), 1.0, 1e-4);
  EXPECT_NEAR(x, 3, 0.05);
  EXPECT_NEAR(y, 4, 0.05);
}

// Field reads: order 2 at a whole frame time reads the odd lines, at the half frame the
// even ones; order 1 the other way round. Near the bottom of a frame of odd height the reads
// stay in the frame (the sanitizer sees a read past it).
TEST_F(Matcher, FieldsReadTheirOwnLinesAndNeverPastTheFrame) {
  Frame f(40, 33);
  for (LONG y = 0; y < 33; ++y)
    for (LONG x = 0; x < 40; ++x) f.SetGrey(x, y, (y & 1) ? 255 : 0);
  struct Case {
    LONG order;
    double time;
    double energy;
  } cases[] = {
      {2, 10.0, 1.0}, {2, 10.5, 0.0}, {1, 10.0, 0.0}, {1, 10.5, 1.0},
      {0, 10.0, 0.3},  // rows 20 to 32, six of them odd, then row 32 seven times more
  };
  for (const Case& c : cases) {
    m.SetField(c.order, c.time);
    ASSERT_EQ(m.SetReference(&f.bm, 20, 30, 20, 20, 30, 30), 1);
    EXPECT_NEAR(m.energy, c.energy, 0.03) << c.order << " at " << c.time;
    double x = 20, y = 30;
    m.Search(&f.bm, &x, &y, 30, 30);
  }
  // The frame's last row is 32, an even one: odd-field reads below it take row 31.
  m.SetField(2, 10.0);
  ASSERT_EQ(m.SetReference(&f.bm, 20, 32, 8, 8, 8, 8), 1);
  EXPECT_NEAR(m.energy, 1.0, 1e-6);
}

// A roaming update blends the new pattern in by its weight; weight 0 changes nothing and
// fails; a blend for other boxes starts afresh.
TEST_F(Matcher, BlendingWeighsTheNewPatternIn) {
  Frame dark(80, 80), light(80, 80);
  trackscene::Flat(&dark, 0);
  trackscene::Flat(&light, 255);
  ASSERT_EQ(m.SetReference(&dark.bm, 40.25, 40, 20, 20, 30, 30), 1);
  EXPECT_EQ(m.energy, 0.0);
  EXPECT_NEAR(m.fracX, 0.25, 1e-12);
  EXPECT_EQ(m.BlendReference(&light.bm, 0.0, 40, 40, 20, 20, 30, 30), 0);
  EXPECT_EQ(m.energy, 0.0);
  ASSERT_EQ(m.BlendReference(&light.bm, 0.25, 40, 40.4, 20, 20, 30, 30), 1);
  EXPECT_NEAR(m.energy, 0.25, 1e-9);
  EXPECT_NEAR(m.fracX, 0.25 * 0.75, 1e-12);
  EXPECT_NEAR(m.fracY, 0.4 * 0.25, 1e-12);
  ASSERT_EQ(m.BlendReference(&light.bm, 0.25, 40, 40, 20, 20, 31, 30), 1);
  EXPECT_NEAR(m.energy, 1.0, 1e-9) << "other boxes: the new pattern alone";

  // Blending the pattern itself in keeps finding it.
  Frame blob(80, 80);
  DrawBlob(&blob, 40, 40);
  ASSERT_EQ(m.SetReference(&blob.bm, 40, 40, 20, 20, 30, 30), 1);
  ASSERT_EQ(m.BlendReference(&blob.bm, 0.5, 40, 40, 20, 20, 30, 30), 1);
  double x = 41, y = 39;
  EXPECT_NEAR(m.Search(&blob.bm, &x, &y, 30, 30), 1.0, 1e-4);
  EXPECT_NEAR(x, 40, 0.01);
  EXPECT_NEAR(y, 40, 0.01);
}

TEST_F(Matcher, NoMemoryNoReference) {
  Frame f(64, 64);
  DrawBlob(&f, 32, 32);
  QkFailAllocationQk(1);
  EXPECT_EQ(m.SetReference(&f.bm, 32, 32, 20, 20, 30, 30), 0);
  QkFailAllocationQk(0);
  EXPECT_EQ(m.IsPreparedFor(20, 20, 30, 30), 0);
  double x = 32, y = 32;
  EXPECT_EQ(m.Search(&f.bm, &x, &y, 30, 30), 0.0);
  EXPECT_EQ(m.SetReference(&f.bm, 32, 32, 20, 20, 30, 30), 1);
}

}  // namespace
