// Gradients: the ramps built from the tags, the ramp entry each geometry gives a pixel, the
// kernels' hand-over to the colour kernel, the direction presets and the gradient body.
#include <gtest/gtest.h>

#include <cmath>

#include "core/chunkio.h"
#include "document/project.h"
#include "engine/brush.h"
#include "engine/gradient.h"
#include "support/paint_scene.h"

using namespace paintscene;

namespace {

// Rounds half up, so 0.5 gives 128 where plain truncation gives 127. The tests use this difference
// to tell the two conversions apart.
UBYTE Round255(double v) { return (UBYTE)std::trunc(255 * v + 0.5); }

class Gradients : public PaintScene {
 protected:
  void SetUp() override {
    PaintScene::SetUp();
    // A zeroed list header is not yet an empty list; both need NewList before a tag is added or
    // the list is walked.
    NewList(&g.colorTags);
    NewList(&g.opacityTags);
  }
  void TearDown() override {
    FreeGradientTags(&g);
    PaintScene::TearDown();
  }
  void Color(double position, double r, double gr, double b) {
    // The fourth component stays at 1, since the ramp's opacity comes from the opacity tags
    // instead.
    const double c[4] = {r, gr, b, 1};
    ASSERT_NE(GradientAddColorTag(&g, position, c), nullptr);
  }
  Gradient g{};
};

TEST_F(Gradients, RampsFromTheTags) {
  ForegroundColor = {1, 0.5, 0.25, 1};
  // The ramps do not depend on the points, so every setup in this test passes the same ones. Each
  // of the four ramps has 1024 entries, in the order red, green, blue, opacity.
  GradientSetup(&g, 0, 0, 10, 0, 0);
  EXPECT_EQ(GradientRamps[0][700], 255);
  EXPECT_EQ(GradientRamps[1][0], 127) << "no tags: the foreground colour, truncated";
  EXPECT_EQ(GradientRamps[2][1023], 63);
  EXPECT_EQ(GradientRamps[3][500], 255) << "no opacity tags: full opacity";

  Color(0.5, 0.2, 0.4, 0.6);
  GradientSetup(&g, 0, 0, 10, 0, 0);
  // 511 and 512 lie on either side of the tag at 0.5: a single tag fills the whole ramp, before
  // and behind it.
  for (int e : {0, 511, 512, 1023}) {
    EXPECT_EQ(GradientRamps[0][e], Round255(0.2)) << e;
    EXPECT_EQ(GradientRamps[2][e], Round255(0.6)) << e;
  }
  // The lists are empty but usable after this, so new tags can be added straight away.
  FreeGradientTags(&g);

  Color(0, 0, 0, 0);
  Color(1, 1, 1, 1);
  GradientSetup(&g, 0, 0, 10, 0, 0);
  // Entry e stands for position e / 1024, so the last one lies just short of 1: 1023 gives 254.75,
  // which rounds to 255.
  for (int e : {0, 1, 512, 700, 1023}) EXPECT_EQ(GradientRamps[1][e], Round255(e / 1024.0)) << e;
  EXPECT_EQ(GradientRamps[0][512], 128) << "the mean of the two, rounded";

  // Tangents shape the blend: P = 1 - 0.5 + 0, Q = 1 - 0 + 1, w = 0.5 s^3 + 0.5 s.
  reinterpret_cast<GradientColorTag*>(g.colorTags.lh_Head)->tangent2 = 0.5;
  GradientSetup(&g, 0, 0, 10, 0, 0);
  // At entry 512, s is 0.5 and w is 0.0625 + 0.25 = 0.3125, which gives 80 where the straight
  // blend gave 128.
  for (int e : {256, 512, 900}) {
    const double s = e / 1024.0, w = 0.5 * s * s * s + 0.5 * s;
    EXPECT_EQ(GradientRamps[2][e], Round255(w)) << e;
  }

  // Opacity: before the first tag truncated, from it on rounded.
  ASSERT_NE(GradientAddOpacityTag(&g, 0.25, 0.5), nullptr);
  GradientSetup(&g, 0, 0, 10, 0, 0);
  // The tag at 0.25 sits on entry 256. An opacity of 0.5 is 127.5, hence 127 up to entry 255 and
  // 128 from 256 on.
  EXPECT_EQ(GradientRamps[3][0], 127);
  EXPECT_EQ(GradientRamps[3][255], 127);
  EXPECT_EQ(GradientRamps[3][256], 128);
  EXPECT_EQ(GradientRamps[3][1023], 128);
}

TEST_F(Gradients, EachGeometryMapsThePixelToItsRampEntry) {
  // Linear from (0, 0) to (1023, 0): entry x.
  g.type = GRADIENT_LINEAR;
  GradientSetup(&g, 0, 0, 1023, 0, 0);
  for (LONG x : {0, 1, 100, 511, 1023}) EXPECT_EQ(GradientRampIndex(x, 7), x) << x;
  // Pixels before the start or past the end are held at the first and last entry, which also keeps
  // the index within the ramp.
  EXPECT_EQ(GradientRampIndex(-5, 0), 0);
  EXPECT_EQ(GradientRampIndex(1500, 0), 1023);
  // Along a diagonal: 0 at the start, half way at the middle, the end at the end.
  GradientSetup(&g, 10, 10, 110, 110, 0);
  EXPECT_EQ(GradientRampIndex(10, 10), 0);
  EXPECT_NEAR(GradientRampIndex(60, 60), 512, 1);
  EXPECT_NEAR(GradientRampIndex(110, 110), 1023, 2) << "what the truncated coefficients give";
  // The offset (100, 0) projected on (100, 100) is 10000 / 20000, half of the way.
  EXPECT_NEAR(GradientRampIndex(110, 10), 512, 1) << "across the line: the projection";

  // Radial: 1024 on the ellipse with semi-axes |dx| and |dy| around the start.
  g.type = GRADIENT_RADIAL;
  // The semi-axes are 32 and 16. A pixel 16 to the right is half way, entry 512, and one 12 up is
  // at 0.75, entry 768. The end point itself comes to 1024 times the root of 2 and is held at
  // 1023.
  GradientSetup(&g, 50, 50, 82, 66, 0);
  EXPECT_EQ(GradientRampIndex(50, 50), 0);
  EXPECT_EQ(GradientRampIndex(66, 50), 512);
  EXPECT_EQ(GradientRampIndex(50, 58), 512);
  EXPECT_EQ(GradientRampIndex(50, 38), 768);
  EXPECT_EQ(GradientRampIndex(82, 66), 1023) << "the end point lies past the ellipse";
  // With both points on one row the vertical semi-axis is 0, which the distance formula cannot
  // divide by.
  GradientSetup(&g, 50, 50, 80, 50, 0);
  EXPECT_EQ(GradientRampIndex(70, 90), 0) << "no height: entry 0 everywhere";

  // Angular: the direction around the start, a turn over the ramp.
  g.type = GRADIENT_ANGULAR;
  GradientSetup(&g, 50, 50, 100, 50, 0);
  EXPECT_EQ(GradientRampIndex(60, 50), 0);
  // Rows count downwards, so y 40 lies above the start: a quarter turn, 255.75, truncated to 255.
  EXPECT_EQ(GradientRampIndex(50, 40), (LONG)std::trunc(1.5708 * 1023 / (2 * 3.141592653589793)));
  EXPECT_EQ(GradientRampIndex(40, 50), (LONG)std::trunc((3.14159 + 0) * 1023 / (2 * 3.141592653589793)));

  // Spiral: the angle plus a turn for every start-to-end distance.
  g.type = GRADIENT_SPIRAL;
  // The points are 10 pixels apart, so each 10 pixels outwards add one turn. At (55, 50) the angle
  // is 0 and the distance adds half a turn, entry 511.
  GradientSetup(&g, 50, 50, 60, 50, 0);
  EXPECT_EQ(GradientRampIndex(55, 50), (LONG)std::trunc(3.141592653589793 * 1023 / (2 * 3.141592653589793)));
  EXPECT_EQ(GradientRampIndex(75, 50), (LONG)std::trunc(3.141592653589793 * 1023 / (2 * 3.141592653589793)))
      << "two and a half turns out: the half turn is left";
}

PaintContext gSeen;
int gCalls = 0;
// Stands in for the colour kernel and copies the context, so that the values can be checked after
// the gradient kernel has returned.
void Seen(LONG, LONG, PaintContext* c) {
  gSeen = *c;
  ++gCalls;
}

TEST_F(Gradients, SetupInstallsTheKernelOfTheTypeWhichHandsTheRampColourOn) {
  Color(0, 1, 0, 0);
  Color(1, 0, 0, 1);
  ASSERT_NE(GradientAddOpacityTag(&g, 0, 0.5), nullptr);
  PaintSource = PAINT_GRADIENT;
  // The gradient source first gets the dispatch kernel, which finds the geometry for each pixel;
  // GradientSetup then replaces it with the kernel of the type.
  PickDrawModeKernel();
  EXPECT_EQ(EffectivePixelKernel, GradientDispatchKernel);
  g.type = GRADIENT_RADIAL;
  GradientSetup(&g, 0, 0, 100, 100, 0);
  EXPECT_EQ(EffectivePixelKernel, GradientRadialKernel) << "installed before any part runs";
  g.type = GRADIENT_LINEAR;
  GradientSetup(&g, 0, 0, 1023, 0, 0);
  EXPECT_EQ(EffectivePixelKernel, GradientRadialKernel) << "only over the dispatch kernel";
  // Set after PickDrawModeKernel, so that the test's recorder is the one that receives the ramp
  // colour.
  DrawModeColorKernel = Seen;
  PaintContext c{0.3, 0.3, 0.3, 0.8, 0.6};
  // Called directly, because the installed kernel is still the radial one. With the line from the
  // last setup pixel 256 falls on entry 256: red 191, blue 64 and opacity 128. The context's own
  // colour of 0.3 is replaced and its strength passes through.
  GradientLinearKernel(256, 0, &c);
  EXPECT_EQ(gCalls, 1);
  EXPECT_DOUBLE_EQ(gSeen.red, GradientRamps[0][256] / 255.0);
  EXPECT_DOUBLE_EQ(gSeen.blue, GradientRamps[2][256] / 255.0);
  EXPECT_DOUBLE_EQ(gSeen.coverage, 0.8 * 128 / 255.0) << "the coverage times the ramp's opacity";
  EXPECT_DOUBLE_EQ(gSeen.strength, 0.6);
  GradientType = GRADIENT_LINEAR;
  // The dispatch kernel chooses by GradientType. It may run in several parts at once, so it must
  // leave the shared kernel pointer alone.
  GradientDispatchKernel(256, 0, &c);
  EXPECT_EQ(gCalls, 2);
  EXPECT_EQ(EffectivePixelKernel, GradientRadialKernel) << "the dispatch kernel writes no shared pointer";
  // Going back to the solid source and picking again keeps the gradient kernel from staying
  // installed for later tests.
  PaintSource = PAINT_SOLID;
  PickDrawModeKernel();
}

TEST_F(Gradients, DirectionPresetsPlaceThePointsOnTheBox) {
  // The box is 64 by 48, so its last pixels are 63 and 47 and its middle is (31.5, 23.5). Rows
  // count downwards: 90 degrees runs from y 47 up to 0. The types other than linear start in the
  // middle and put only the end point on the edge.
  struct Row {
    LONG type, direction;
    double sx, sy, ex, ey;
  } rows[] = {
      {GRADIENT_LINEAR, 0, 0, 23.5, 63, 23.5},   {GRADIENT_LINEAR, 45, 0, 47, 63, 0},
      {GRADIENT_LINEAR, 90, 31.5, 47, 31.5, 0},  {GRADIENT_LINEAR, 135, 63, 47, 0, 0},
      {GRADIENT_LINEAR, 180, 63, 23.5, 0, 23.5}, {GRADIENT_LINEAR, 225, 63, 0, 0, 47},
      {GRADIENT_LINEAR, 270, 31.5, 0, 31.5, 47}, {GRADIENT_LINEAR, 315, 0, 0, 63, 47},
      {GRADIENT_RADIAL, 45, 31.5, 23.5, 63, 47}, {GRADIENT_ANGULAR, 45, 31.5, 23.5, 63, 0},
      {GRADIENT_SPIRAL, 0, 31.5, 23.5, 63, 23.5},
  };
  for (const Row& r : rows) {
    g.type = r.type, g.direction = r.direction;
    GradientApplyDirectionToBox(&g, 0, 0, 64, 48, 0);
    EXPECT_EQ(g.startX, r.sx) << r.type << " " << r.direction;
    EXPECT_EQ(g.startY, r.sy) << r.type << " " << r.direction;
    EXPECT_EQ(g.endX, r.ex) << r.type << " " << r.direction;
    EXPECT_EQ(g.endY, r.ey) << r.type << " " << r.direction;
  }
  // 17 is no preset. The 63 is left over from the spiral row above, whereas the new box of 10 by
  // 10 would have given 9.
  g.type = GRADIENT_LINEAR, g.direction = 17;
  GradientApplyDirectionToBox(&g, 0, 0, 10, 10, 0);
  EXPECT_EQ(g.endX, 63) << "another direction leaves the points";
}

TEST_F(Gradients, TheBodyAndItsOlderStyles) {
  g.type = GRADIENT_SPIRAL, g.direction = 225, g.reserved = 9;
  Color(0, 1, 0, 0);
  Color(1, 0, 1, 0);
  reinterpret_cast<GradientColorTag*>(g.colorTags.lh_Head)->nodeId = 4;
  ASSERT_NE(GradientAddOpacityTag(&g, 0.3, 1), nullptr);
  const std::string path = home.file("g.body");
  QkFileSpec spec = MakeFileSpecQk(path.c_str());
  QkFileInfo* f = CreateFileQk(spec, QK_WRITE, 0, 0);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(GradientWrite(f, &g), 1);
  // A missing gradient is written as a single long of -1, the last four bytes expected below.
  ASSERT_EQ(GradientWrite(f, nullptr), 1);
  CloseFileQk(f);
  const std::string bytes = velmotest::ReadWholeFile(path);
  // Twelve longs: type, direction, reserved, the colour count and two longs a tag, then the
  // opacity count, its tag and the -1. The node id 4 is the second long of its tag. Positions and
  // colours do not appear, so 0.3 is nowhere in the bytes.
  const std::string want("\0\0\0\3\0\0\0\xE1\0\0\0\x09\0\0\0\2\0\0\0\0\0\0\0\4\0\0\0\0\0\0\0\0\0\0\0\1\0\0\0\0\0\0\0\0"
                         "\xFF\xFF\xFF\xFF", 48);
  EXPECT_EQ(bytes, want);

  // The version is set only around the read and then returned to the current one. Each call opens
  // the file afresh and so starts at its first long.
  auto read = [&](ProjectVersion v, Gradient** out) {
    ProjectFileVersion = v;
    QkFileInfo* in = OpenFileQk(spec, QK_READ);
    const int ok = in ? GradientRead(in, out, nullptr) : 0;
    if (in) CloseFileQk(in);
    ProjectFileVersion = CurrentProjectVersion;
    return ok;
  };
  Gradient* r = nullptr;
  ASSERT_EQ(read(CurrentProjectVersion, &r), 1);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->type, GRADIENT_SPIRAL);
  EXPECT_EQ(r->direction, 225);
  EXPECT_EQ(r->reserved, 9);
  EXPECT_EQ(CountListQk(&r->colorTags), 2);
  EXPECT_EQ(reinterpret_cast<GradientColorTag*>(r->colorTags.lh_Head)->nodeId, 4) << "in file order";
  EXPECT_EQ(CountListQk(&r->opacityTags), 1);
  // The tags go first because their lists are held in the record, which the caller frees
  // separately.
  FreeGradientTags(r);
  FreeMemoryQk(r);

  // Before 2.2 the first long is a style.
  struct Old {
    LONG style, type, direction;
  } olds[] = {{8, GRADIENT_RADIAL, 0}, {3, GRADIENT_LINEAR, 135}, {0, GRADIENT_LINEAR, 0}, {9, GRADIENT_LINEAR, 0}};
  // Styles 0 to 7 stand for linear directions in steps of 45 degrees, so 3 gives 135; 8 is radial.
  // The unknown 9 falls back to linear at 0 instead of failing.
  for (const Old& o : olds) {
    f = CreateFileQk(spec, QK_WRITE, 0, 0);
    WriteLongBE(f, o.style), WriteLongBE(f, 0), WriteLongBE(f, 0), WriteLongBE(f, 0);
    CloseFileQk(f);
    Gradient* old = nullptr;
    ASSERT_EQ(read(ProjectVersion{2, 1}, &old), 1) << o.style;
    EXPECT_EQ(old->type, o.type) << o.style;
    EXPECT_EQ(old->direction, o.direction) << o.style;
    FreeGradientTags(old);
    FreeMemoryQk(old);
  }
  // A tag count the file cannot hold is refused.
  f = CreateFileQk(spec, QK_WRITE, 0, 0);
  // The fourth long is the colour tag count, and the file ends right behind it.
  for (LONG v : {0, 0, 0, 0x7fffffff}) WriteLongBE(f, v);
  CloseFileQk(f);
  Gradient* bad = nullptr;
  EXPECT_EQ(read(CurrentProjectVersion, &bad), 0);
  // A refused read may still have handed out a record, which then belongs to the caller.
  if (bad) FreeGradientTags(bad), FreeMemoryQk(bad);
  FreeFileSpecQk(spec);
}

}  // namespace
