// Dabs: where a dab lands (handle, rounding, sub-pixel shift), spacing, the coverage union
// and the pressure rules, the segment walkers, the mask resampler, composing the coverage
// through the kernel over the processors, and the outline painters.
#include <gtest/gtest.h>

#include <optional>
#include <random>

#include "engine/coveragerows.h"
#include "engine/path.h"
#include "engine/spans.h"
#include "qk_drive.h"
#include "qk_private_base.h"
#include "support/paint_scene.h"

using namespace paintscene;

namespace {

class Dabs : public PaintScene {
 protected:
  // A brush with the given mask bytes (rows of w), handle and spacing in 16.16.
  Brush* HandBrush(LONG w, LONG h, std::vector<UBYTE> mask, LONG handle, LONG spacing, ULONG flags = 0) {
    auto* b = static_cast<Brush*>(AllocMemoryQk(sizeof(Brush), 1));
    b->type = BRUSH_RECTANGULAR;
    b->diameter = w - 1;
    b->aspect = 1;
    b->flow = 65536;
    b->spacing = spacing;
    b->handleX = b->handleY = handle;
    b->sizeScale = 65536;
    b->flags = flags;
    b->maskWidth = b->scaledWidth = w;
    b->maskHeight = b->scaledHeight = h;
    b->sourceMask = static_cast<UBYTE*>(AllocMemoryQk((size_t)w * h, 1));
    b->scaledMask = static_cast<UBYTE*>(AllocMemoryQk((size_t)w * h, 1));
    memcpy(b->sourceMask, mask.data(), (size_t)w * h);
    b->currentDabX = b->currentDabY = b->lastDabX = b->lastDabY = BRUSH_NO_POSITION;
    brushes.push_back(b);
    CurrentBrush = b;
    return b;
  }
  UBYTE Coverage(LONG x, LONG y) const { return doc->coverageBuffer->base[(size_t)y * doc->coverageBuffer->rowBytes + x]; }
  UBYTE Pressure(LONG x, LONG y) const { return doc->pressureBuffer->base[(size_t)y * doc->pressureBuffer->rowBytes + x]; }
  std::vector<UBYTE> Square(LONG n) {  // n x n of 255 with the spare column and row
    std::vector<UBYTE> m((size_t)(n + 1) * (n + 1), 0);
    for (LONG y = 0; y < n; ++y)
      for (LONG x = 0; x < n; ++x) m[(size_t)y * (n + 1) + x] = 255;
    return m;
  }
};

TEST_F(Dabs, OverlappingDabsOfAStrokeUniteTheirCoverage) {
  HandBrush(2, 2, {128, 0, 0, 0}, 0, 0);
  AccumulateBrushDab(5, 5);
  EXPECT_EQ(Coverage(5, 5), 128);
  AccumulateBrushDab(5, 5);
  EXPECT_EQ(Coverage(5, 5), 192) << "((127 x 128) + 256 x 128 + 255) >> 8";
  EXPECT_EQ(doc->coverageCleared, 0);
}

TEST_F(Dabs, SpacingSkipsDabsCloserThanTheBrushAllows) {
  struct Row {
    const char* what;
    LONG side;      // mask side without the spare
    LONG spacing;   // 16.16
    LONG drawMode;
    double x2;      // the second dab, the first at 10
    bool kept;
  } rows[] = {
      {"s = 2, limit 4: one pixel on is too close", 16, 8192, DRAWMODE_PAINT, 11, false},
      {"s = 2, limit 4: two pixels on is far enough", 16, 8192, DRAWMODE_PAINT, 12, true},
      {"smear modes: limit 1, a step is kept", 16, 8192, 36, 11, true},
      {"smear modes: the same position is skipped", 16, 8192, 36, 10, false},
      {"a 1-pixel brush (s = 0) never skips", 1, 8192, DRAWMODE_PAINT, 10, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    SetDrawMode(r.drawMode);
    Brush* b = HandBrush(r.side + 1, r.side + 1, Square(r.side), 0, r.spacing);
    AccumulateBrushDab(10, 10);
    ClearBuffers();
    AccumulateBrushDab(r.x2, 10);
    EXPECT_EQ(b->currentDabX, r.kept ? (LONG)r.x2 : 10);
    EXPECT_EQ(Coverage((LONG)r.x2, 10), r.kept ? 255 : 0);
  }
}

TEST_F(Dabs, ADabOffTheFrameOnlyMovesTheDabPosition) {
  Brush* b = HandBrush(5, 5, Square(4), 32768, 0);
  ResetDirtyRects();
  AccumulateBrushDab(-100, -100);
  EXPECT_EQ(b->currentDabX, -102);
  EXPECT_EQ(b->lastDabX, -102);
  EXPECT_TRUE(IsEmptyRect(doc->displayDirty));
  EXPECT_EQ(doc->coverageCleared, 1) << "the buffers were not touched";
}

TEST_F(Dabs, WithoutAntiAliasingTheOriginIsRounded) {
  // A 5-pixel mask with handle 0.5 at x = 10.4: 10.4 - 2 = 8.4, rounded to 8; no sub-pixel shift.
  HandBrush(5, 5, std::vector<UBYTE>(25, 255), 32768, 0);
  ResetDirtyRects();
  AccumulateBrushDab(10.4, 10.4);
  EXPECT_EQ(Coverage(7, 10), 0);
  EXPECT_EQ(Coverage(8, 10), 255);
  EXPECT_EQ(Coverage(12, 10), 255);
  EXPECT_EQ(Coverage(13, 10), 0);
  EXPECT_EQ(doc->displayDirty.x, 8);
  EXPECT_EQ(doc->displayDirty.width, 5);
}

TEST_F(Dabs, AntiAliasedDabsAreShiftedBilinearly) {
  // One pixel of 200 with its spare column and row; the dab at (5.25, 5.5) with handle 0.
  // Accumulating takes the weights in 16.16: (0.75, 0.5) -> 24576, (0.25, 0.5) -> 8192.
  HandBrush(2, 2, {200, 0, 0, 0}, 0, 0, BRUSH_ANTIALIAS);
  AccumulateBrushDab(5.25, 5.5);
  EXPECT_EQ(Coverage(5, 5), 75);  // 24576 x 200 >> 16
  EXPECT_EQ(Coverage(6, 5), 25);  // 8192 x 200 >> 16
  EXPECT_EQ(Coverage(5, 6), 75);
  EXPECT_EQ(Coverage(6, 6), 25);
  EXPECT_EQ(Coverage(7, 5), 0);

  // Painting at once takes them as doubles and calls the kernel with the union coverage.
  ClearBuffers();
  ResetBrushDabPosition();
  StampBrushDab(20.25, 5.5);
  const double m = 0.75 * 0.5 * 200 / 255.0, c = 1 - (1 - 0 / 255.0) * (1 - m);
  EXPECT_EQ(At(Frame(), 20, 5), Over(Grey(), 1, 0, 0, c));
  EXPECT_EQ(Coverage(20, 5), (UBYTE)(255 * c));
}

TEST_F(Dabs, ASegmentStepsTheLongerAxisAndLeavesItsEnd) {
  // (0, 0) to (3, 1): dabs at x = 0, 1, 2 with y = 0, 1/3, 2/3; a 1-pixel anti-aliased dab
  // splits itself between the two rows by the fraction.
  HandBrush(2, 2, {255, 0, 0, 0}, 0, 0, BRUSH_ANTIALIAS);
  EXPECT_EQ(AccumulateDabSegment(0, 0, 3, 1, NO_BUDGET), 1);
  EXPECT_EQ(Coverage(0, 0), 255);
  EXPECT_EQ(Coverage(0, 1), 0);
  EXPECT_EQ(Coverage(1, 0), 170);  // trunc((1 - 21845 / 65536) x 65536) x 255 >> 16
  EXPECT_EQ(Coverage(1, 1), 84);
  EXPECT_EQ(Coverage(2, 0), 85);
  EXPECT_EQ(Coverage(2, 1), 169);
  EXPECT_EQ(Coverage(3, 0), 0) << "the end point is the next segment's first dab";
  EXPECT_EQ(Coverage(3, 1), 0);
}

TEST_F(Dabs, TheWalkersStopWhenTheBudgetIsSpentAndInputWaits) {
  HandBrush(2, 2, {255, 0, 0, 0}, 0, 0);
  QkSetClockQk(QK_CLOCK_MANUAL, 1);  // every reading moves the clock a millisecond: spent at once
  QkSetInputPendingQk(1);
  EXPECT_EQ(AccumulateDabSegment(0, 0, 60, 0, 0), 0);
  EXPECT_EQ(Coverage(19, 0), 255) << "twenty dabs before the first look at the clock";
  EXPECT_EQ(Coverage(20, 0), 0);
  QkSetInputPendingQk(0);
  EXPECT_EQ(AccumulateDabSegment(0, 2, 60, 2, 0), 1) << "no input waiting: the segment is finished";
  QkSetInputPendingQk(-1);
  QkSetClockQk(QK_CLOCK_REAL, 0);
}

TEST_F(Dabs, PressureRules) {
  struct Row {
    const char* what;
    ULONG flags;
    double pressure;
    UBYTE coverage, pressureByte;  // after two dabs of 128 at the same place
  } rows[] = {
      // Union: q = 127, t = (128 x 127 + 255) >> 8 = 64; P = 0 + 64 - 0, then 64 + 64 - ((64 x 64 + 255) >> 8) = 112.
      {"opacity: union", 2, 0.5, 192, 112},
      {"strength: union", 4, 0.5, 192, 112},
      // Average: (0 x 0 + 128 x 127) / 128 = 127, then (128 x 127 + 128 x 127) / 256 = 127.
      {"colour: average", 1, 0.5, 192, 127},
      {"size only: no pressure kept", 8, 0.5, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ClearBuffers();
    HandBrush(2, 2, {128, 0, 0, 0}, 0, 0);
    PressureFlags = r.flags;
    PenPressure = r.pressure;
    AccumulateBrushDab(5, 5);
    AccumulateBrushDab(5, 5);
    if (r.flags != 8) { EXPECT_EQ(Coverage(5, 5), r.coverage); }
    EXPECT_EQ(Pressure(5, 5), r.pressureByte);
  }
  PressureFlags = 0;
}

TEST_F(Dabs, ComposingAppliesOpacityAndColourPressure) {
  HandBrush(2, 2, {255, 0, 0, 0}, 0, 0);
  // Opacity pressure 0.5 on full coverage: P = trunc(255 x 0.5) = 127.
  PressureFlags = 2;
  PenPressure = 0.5;
  ResetDirtyRects();
  AccumulateBrushDab(5, 5);
  ComposeStrokeParallel(0);
  EXPECT_EQ(At(Frame(), 5, 5), Over(Grey(), 1, 0, 0, 127 / 255.0));
  // Colour pressure 0: the background colour.
  ClearBuffers();
  PressureFlags = 1;
  PenPressure = 0;
  ResetDirtyRects();
  AccumulateBrushDab(9, 5);
  ComposeStrokeParallel(1);
  EXPECT_EQ(At(Frame(), 9, 5), Over(Grey(), 0, 0, 1, 1.0));
  EXPECT_EQ(Coverage(9, 5), 0) << "composed with clearing";
  PressureFlags = 0;
}

TEST_F(Dabs, ComposeTouchesTheQueueOnceOnTheInterfaceThreadAndClearsAfterTheParts) {
  // A stroke 40 rows high composes in five parts; every row of it is covered.
  HandBrush(41, 41, Square(40), 0, 0);
  for (int mode : {QK_FORK_PARALLEL, QK_FORK_SERIAL, QK_FORK_REVERSED}) {
    SCOPED_TRACE(mode);
    QkSetForkModeQk(mode);
    FillFrameBackground();
    ClearBuffers();
    ResetDirtyRects();
    ResetBrushDabPosition();
    AccumulateBrushDab(4, 4);
    const LONG ui = QkMouseQueueCallsQk(0), other = QkMouseQueueCallsQk(1);
    ComposeStrokeParallel(1);
    EXPECT_EQ(QkMouseQueueCallsQk(0) - ui, 1) << "once per compose, not once per row";
    EXPECT_EQ(QkMouseQueueCallsQk(1) - other, 0) << "never from a part";
    EXPECT_EQ(doc->coverageCleared, 1);
    for (LONG y : {4, 23, 43}) {
      EXPECT_EQ(Coverage(4, y), 0);
      EXPECT_EQ(At(Frame(), 4, y), (Px{255, 255, 0, 0}));
    }
  }
}

TEST_F(Dabs, AnEmptyDirtyRectangleComposesNothing) {
  HandBrush(2, 2, {255, 0, 0, 0}, 0, 0);
  AccumulateBrushDab(5, 5);
  ResetDirtyRects();
  const std::vector<UBYTE> before = Bytes(Frame());
  EXPECT_EQ(ComposeStrokeParallel(0), 1);
  EXPECT_EQ(Bytes(Frame()), before);
  EXPECT_EQ(Coverage(5, 5), 255);
}

TEST_F(Dabs, OneThreadAndManyGiveTheSameBits) {
  // A stroke of an anti-aliased ellipse with strength pressure, composed in Additive.
  auto paint = [&](int mode, ULONG pressureFlags) {
    QkSetForkModeQk(mode);
    FillFrameBackground();
    ClearBuffers();
    ResetDirtyRects();
    UseBrush(BRUSH_ELLIPTICAL, 9, true);
    SetDrawMode(2);
    DrawModeStrength = 0.7;
    PressureFlags = pressureFlags;
    AccumulatePressureDabSegment(3.3, 4.1, 57.6, 41.2, 0.2, 1.0, NO_BUDGET);
    ComposeStrokeParallel(1);
    PressureFlags = 0;
    return Bytes(Frame());
  };
  QkSetForkWorkPerPartQk(1);  // the parts a frame-sized compose gets, on this small stroke
  for (ULONG pressure : {0u, 4u | 1u}) {
    const std::vector<UBYTE> one = paint(QK_FORK_SERIAL, pressure);
    EXPECT_EQ(paint(QK_FORK_PARALLEL, pressure), one);
    EXPECT_EQ(paint(QK_FORK_REVERSED, pressure), one);
  }
  QkSetForkWorkPerPartQk(0);
}

// The coverage rows of every instruction set against the formula, over rows of every length
// up to past the widest vector, with the whole range of mask, coverage and weight bytes.
TEST_F(Dabs, CoverageRowsOnEveryInstructionSetAreTheFormula) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> byte(0, 255), frac(1, 65535);
  auto blend = [](int m, int v) { return (UBYTE)(((255 - v) * m + 256 * v + 255) >> 8); };
  for (int t = -1; t < SpanTargetCount(); ++t) {
    UseSpanTarget(t);
    SCOPED_TRACE(SpanTargetName(t));
    for (LONG n = 0; n <= 70; ++n) {
      std::vector<UBYTE> a(n + 1), b(n + 1), c(n + 1), e(n + 1), cov(n + 1), plain, bilinear;
      for (LONG i = 0; i <= n; ++i) a[i] = byte(rng), b[i] = byte(rng), c[i] = byte(rng), e[i] = byte(rng), cov[i] = byte(rng);
      if (n > 2) a[1] = 0, a[2] = 255, cov[2] = 255, cov[1] = 0;  // the ends of the ranges
      const double fx = frac(rng) / 65536.0, fy = frac(rng) / 65536.0;
      const LONG w00 = (LONG)((1 - fx) * (1 - fy) * 65536.0), w10 = (LONG)(fx * (1 - fy) * 65536.0),
                 w01 = (LONG)((1 - fx) * fy * 65536.0), w11 = (LONG)(fx * fy * 65536.0);
      plain = bilinear = cov;
      AddCoverageRow(plain.data(), a.data(), n);
      AddBilinearCoverageRow(bilinear.data(), a.data(), b.data(), c.data(), e.data(), n, w00, w10, w01, w11);
      for (LONG i = 0; i <= n; ++i) {
        const int v = (int)(((int64_t)w00 * a[i] + (int64_t)w10 * b[i] + (int64_t)w01 * c[i] + (int64_t)w11 * e[i]) >> 16);
        ASSERT_EQ(plain[i], i < n ? blend(cov[i], a[i]) : cov[i]) << "n " << n << " at " << i;
        ASSERT_EQ(bilinear[i], i < n ? blend(cov[i], v) : cov[i]) << "n " << n << " at " << i;
      }
    }
  }
  UseSpanTarget(-1);
}

// Dabs kept in a batch and added together by bands of rows leave the coverage and pressure
// bytes of one dab after the other, for every part count: anti-aliased, pressure-sized
// (resampled masks), with and without the pressure rules, a stamp in the middle.
TEST_F(Dabs, ABatchOfDabsAddsTheBytesOfOneAfterTheOther) {
  QkSetForkWorkPerPartQk(1);
  auto stroke = [&](bool batched, LONG parts, ULONG pressureFlags) {
    QkSetProcessorUseOverrideQk(parts);
    ClearBuffers();
    ResetDirtyRects();
    UseBrush(BRUSH_ELLIPTICAL, 13, true);
    SetDrawMode(2);
    PressureFlags = pressureFlags;
    {
      std::optional<DabBatchScope> batch;
      if (batched) batch.emplace();
      AccumulatePressureDabSegment(3.3, 4.1, 57.6, 41.2, 0.2, 1.0, NO_BUDGET);
      AccumulatePressureDabSegment(57.6, 41.2, 10.5, 30.25, 1.0, 0.5, NO_BUDGET);
      AccumulateDabSegment(10.5, 30.25, 60.0, 2.0, NO_BUDGET);
    }
    PressureFlags = 0;
    QkSetProcessorUseOverrideQk(0);
    std::vector<UBYTE> bytes = Bytes(doc->coverageBuffer);
    if (pressureFlags & 7) {
      std::vector<UBYTE> pressure = Bytes(doc->pressureBuffer);
      bytes.insert(bytes.end(), pressure.begin(), pressure.end());
    }
    return bytes;
  };
  for (ULONG pressure : {0u, 8u, 8u | 1u, 8u | 4u}) {
    SCOPED_TRACE(pressure);
    const std::vector<UBYTE> one = stroke(false, 1, pressure);
    for (LONG parts : {1, 2, 3, 7, 16}) EXPECT_EQ(stroke(true, parts, pressure), one) << parts << " parts";
  }
  QkSetForkWorkPerPartQk(0);
}

TEST_F(Dabs, ResamplingAveragesAreasAndShiftsByTheFraction) {
  // Two by two source pixels of 255 (and the spares) at half size: one destination pixel of
  // two source pixels each way; with a fraction of half a pixel a blank half pixel comes
  // first, so each of the two destination pixels holds half a source pixel.
  Brush* b = HandBrush(3, 3, {255, 255, 0, 255, 255, 0, 0, 0, 0}, 0, 0);
  b->sizeScale = 32768;
  ComputeScaledBrushSize(b, 0, 0);
  EXPECT_EQ(b->scaledWidth, 1);
  ResampleBrushMask(b, 0, 0);
  EXPECT_EQ(b->scaledWidth, 1);
  EXPECT_EQ(b->scaledHeight, 1);
  EXPECT_EQ(b->scaledMask[0], 255);  // rows: (510 x 32768 + 32768) >> 16 = 255, then columns the same
  ResampleBrushMask(b, 32768, 0);
  EXPECT_EQ(b->scaledWidth, 2);
  EXPECT_EQ(b->scaledMask[0], 128) << "(255 x 32768 + 32768) >> 16 over blank and half a pixel";
  EXPECT_EQ(b->scaledMask[1], 128);
  EXPECT_EQ(b->scaledHeight, 1);
  ComputeScaledBrushSize(b, 32768, 0);
  EXPECT_EQ(b->scaledWidth, 2);
}

// A dab resamples only the part of its mask that lands on the frame (found by the project
// fuzzer: a stroke of a size-scaled 6149-pixel brush resampled 38 MB of mask at every dab,
// seconds a render); each value of a part is the one the whole resampling makes.
TEST_F(Dabs, APartOfTheResampledMaskIsWhatTheWholeResamplingMakesThere) {
  std::vector<UBYTE> source(37 * 23);
  uint32_t seed = 12345;
  for (UBYTE& v : source) v = (UBYTE)((seed = seed * 1103515245u + 12345u) >> 24);
  Brush* whole = HandBrush(37, 23, source, 0, 0);
  Brush* part = HandBrush(37, 23, source, 0, 0);
  const struct {
    LONG scale;
    UWORD fx, fy;
    LONG x0, y0, x1, y1;
  } cases[] = {
      {32768, 0, 0, 0, 0, 100, 100},     {19660, 0, 0, 3, 2, 7, 5},       {65535, 65535, 1, 10, 4, 30, 20},
      {40000, 32768, 12000, 0, 0, 1, 1}, {50000, 700, 64000, 17, 9, 18, 10}, {26214, 1, 1, -5, -5, 4, 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.scale) + " at " + std::to_string(c.fx) + ", " + std::to_string(c.fy));
    whole->sizeScale = part->sizeScale = c.scale;
    ResampleBrushMask(whole, c.fx, c.fy);
    memset(part->scaledMask, 0xA5, 37 * 23);
    ResampleBrushMaskPart(part, c.fx, c.fy, c.x0, c.y0, c.x1, c.y1);
    ASSERT_EQ(part->scaledWidth, whole->scaledWidth);
    ASSERT_EQ(part->scaledHeight, whole->scaledHeight);
    for (LONG y = std::max<LONG>(c.y0, 0); y < std::min(c.y1, whole->scaledHeight); ++y)
      for (LONG x = std::max<LONG>(c.x0, 0); x < std::min(c.x1, whole->scaledWidth); ++x)
        ASSERT_EQ(part->scaledMask[y * 37 + x], whole->scaledMask[y * 37 + x]) << x << ", " << y;
  }

  // Through a dab: a 200-pixel brush at half pressure over the frame's corner leaves what
  // lies off the frame as it was, and covers the frame with the whole resampling's values.
  std::vector<UBYTE> big(200 * 200);
  for (UBYTE& v : big) v = (UBYTE)((seed = seed * 1103515245u + 12345u) >> 24);
  Brush* twin = HandBrush(200, 200, big, 0, 0);
  Brush* b = HandBrush(200, 200, big, 0, 0);
  memset(b->scaledMask, 0xA5, 200 * 200);
  PressureFlags = 8;
  PenPressure = 0.5;
  ClearBuffers();
  AccumulateBrushDab(-60, -40);
  PressureFlags = 0;
  twin->sizeScale = (LONG)std::trunc(19660.0 + 45875.0 * 0.5);
  ResampleBrushMask(twin, 0, 0);
  ASSERT_EQ(b->scaledWidth, twin->scaledWidth);
  EXPECT_EQ(b->scaledMask[0], 0xA5) << "off the frame: not resampled";
  EXPECT_EQ(b->scaledMask[39 * 200 + 59], 0xA5);
  const LONG fw = doc->coverageBuffer->width, fh = doc->coverageBuffer->height;
  for (LONG y = 0; y < fh && y + 40 < twin->scaledHeight; ++y)
    for (LONG x = 0; x < fw && x + 60 < twin->scaledWidth; ++x)
      ASSERT_EQ(Coverage(x, y), twin->scaledMask[(y + 40) * 200 + x + 60]) << x << ", " << y;
}

TEST_F(Dabs, ShiftingWeighsNeighboursWith65535) {
  Brush* b = HandBrush(2, 1, {200, 100}, 0, 0);
  ShiftBrushMask(b, 32768, 0);
  EXPECT_EQ(b->scaledMask[0], 100);  // (200 x 32767 + 32768) >> 16
  EXPECT_EQ(b->scaledMask[1], 150);  // (100 x 32767 + 200 x 32768 + 32768) >> 16
  EXPECT_EQ(b->scaledWidth, 2);
}

TEST_F(Dabs, PressureDrivesTheSizeThroughTheResampledMask) {
  // Full pressure gives 65535, never quite 1.0: the mask is resampled, not shifted.
  Brush* b = HandBrush(5, 5, Square(4), 0, 0);
  PressureFlags = 8;
  PenPressure = 0.0;  // 0.3 of the size
  AccumulateBrushDab(10, 10);
  EXPECT_EQ(b->sizeScale, 65536) << "the size scale is the brush's again after the dab";
  EXPECT_GT(Coverage(10, 10), 0);
  EXPECT_EQ(Coverage(12, 10), 0) << "a 4-pixel brush at 0.3 is about a pixel";
  PressureFlags = 0;
}

TEST_F(Dabs, EverySmearInDabMovesTheFadeOnce) {
  SetDrawMode(37);  // SmearIn
  DrawModeStrength = 1.0;
  HandBrush(2, 2, {255, 0, 0, 0}, 0, 0);
  ResetBrushDabPosition();
  const double expected[] = {1.0, 0.95, 0.90, 0.85};
  for (int i = 0; i < 4; ++i) {
    StampBrushDab(10 + i, 10);
    EXPECT_NEAR(SmearInFade, expected[i], 1e-12) << "dab " << i;
  }
  StampBrushDab(13, 10);  // the same position: skipped by spacing, no new dab
  EXPECT_NEAR(SmearInFade, 0.85, 1e-12);
}

TEST_F(Dabs, OutlinesAreWalkedContourByContour) {
  HandBrush(2, 2, {255, 0, 0, 0}, 0, 0);
  auto path = [](bool closed) {
    Path* p = PathNew();
    PathAddPoint(p, 2, 2, PATH_KIND_STRAIGHT, 0);
    PathAddPoint(p, 8, 2, PATH_KIND_STRAIGHT, 0);
    PathAddPoint(p, 2, 10, PATH_KIND_STRAIGHT, PATH_POINT_CONTOUR_START);
    PathAddPoint(p, 2, 16, PATH_KIND_STRAIGHT, 0);
    if (closed) p->flags |= PATH_CLOSED;
    return p;
  };
  for (bool closed : {false, true}) {
    SCOPED_TRACE(closed ? "closed" : "open");
    FillFrameBackground();
    ClearBuffers();
    ResetDirtyRects();
    Path* p = path(closed);
    EXPECT_EQ(PathDrawOutline(p, NO_BUDGET), 1);
    PathFree(p);
    EXPECT_EQ(At(Frame(), 5, 2), (Px{255, 255, 0, 0})) << "the first contour";
    EXPECT_EQ(At(Frame(), 2, 13), (Px{255, 255, 0, 0})) << "the second contour";
    // The closing segment of the second contour runs back up from (2, 16) to (2, 10): only
    // when closed; the first contour's closing one from (8, 2) to (2, 2) lies on itself.
    EXPECT_EQ(At(Frame(), 8, 2), closed ? (Px{255, 255, 0, 0}) : Grey()) << "the closing segment's first dab";
    EXPECT_EQ(At(Frame(), 2, 16), closed ? (Px{255, 255, 0, 0}) : Grey());
    EXPECT_EQ(Coverage(5, 2), 0) << "composed and cleared";
  }
  // One point: nothing when open, one dab at every flattened point for the Sketch style.
  FillFrameBackground();
  ClearBuffers();
  Path* single = PathNew();
  PathAddPoint(single, 30, 30, PATH_KIND_STRAIGHT, 0);
  EXPECT_EQ(PathDrawOutline(single, NO_BUDGET), 1);
  EXPECT_EQ(At(Frame(), 30, 30), Grey());
  EXPECT_EQ(PathDrawOutlineInterruptible(single, NO_BUDGET), 1);
  EXPECT_EQ(At(Frame(), 30, 30), (Px{255, 255, 0, 0}));
  PathFree(single);
}

// An object scaled by the given factors about the origin.
struct ScaledShape : ShapeBody {
  double sx, sy;
  ScaledShape(double x, double y) : ShapeBody(nullptr, 1), sx(x), sy(y) {}
  void ObjectToFrame(double* x, double* y) const override { *x *= sx, *y *= sy; }
};

TEST_F(Dabs, ObjectBrushesFollowTheObjectsTransform) {
  Brush* b = UseBrush(BRUSH_ELLIPTICAL, 10);
  b->aspect = 0.5;
  ScaledShape identity(1, 1), wide(2, 1);
  PrepareObjectBrush(b, &identity);
  EXPECT_DOUBLE_EQ(b->diameter, 10);
  EXPECT_DOUBLE_EQ(b->aspect, 0.5);
  EXPECT_DOUBLE_EQ(b->angle, 0);
  PrepareObjectBrush(b, &wide);
  EXPECT_DOUBLE_EQ(b->diameter, 20);
  EXPECT_DOUBLE_EQ(b->aspect, 0.25);
}

TEST(VectorAngles, TheFourQuadrantsAndTheVerticals) {
  const double t = std::atan(0.5);
  struct Row {
    double dx, dy, angle;
  } rows[] = {{2, -1, t}, {2, 1, 6.283185 - t}, {-2, 1, 3.14159 + t}, {-2, -1, 3.14159 - t},
              {0, 3, 4.71239}, {0, -3, 1.5708}, {0, 0, 4.71239}};
  for (const Row& r : rows) EXPECT_DOUBLE_EQ(GetVectorAngle(r.dx, r.dy), r.angle) << r.dx << "," << r.dy;
}

}  // namespace
