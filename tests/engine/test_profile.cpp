// Profile curves: editing, copying and the 256-entry table the mask builder reads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/profile.h"
#include "qk_drive.h"
#include "qklib.h"
#include "support/testenv.h"

namespace {

// Builds small curves, turns them into byte tables and compares the entries with values worked out
// by hand. One helper makes a curve whose unit square maps to 0..255 on both axes, and another
// rasterizes it over a known fill, so that entries the rasterizer skipped can be told from written
// ones. Most tests go through this pair; the others sample a segment directly, edit and copy the
// point list, or draw into a bitmap. Each test frees the curves it makes, and only the drawing
// test starts the library.
ProfileCurve* Curve(const std::vector<std::pair<double, double>>& pts, UWORD kind, ULONG flags = PROFILE_HIDE_HANDLES | PROFILE_CLAMP_Y) {
  ProfileCurve* c = NewProfileCurve();
  for (auto& p : pts) ProfileCurveAddPoint(c, p.first, p.second)->kind = kind;
  c->flags = flags;
  c->scaleX = c->scaleY = 255;
  c->minX = c->minY = 0;
  c->maxX = c->maxY = 1;
  return c;
}

std::vector<int> Table(ProfileCurve* c, int fill = 7) {
  UBYTE t[256];
  memset(t, fill, sizeof t);
  RasterizeProfileCurve(c, t);
  return std::vector<int>(t, t + 256);
}

TEST(ProfileCurve, NewCurveIsEmptyWithDivisorThree) {
  ProfileCurve* c = NewProfileCurve();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(ProfileCurveCountPoints(c), 0);
  EXPECT_EQ(c->tangentDivisor, 3);
  EXPECT_EQ(c->flags, 0u);
  EXPECT_EQ(c->scaleX, 0);
  ProfileCurvePoint* p = ProfileCurveAddPoint(c, 0.25, 0.5);
  EXPECT_EQ(p->kind, PROFILE_SPLINE);
  EXPECT_EQ(p->inX, 0.0);
  EXPECT_EQ(p->outY, 0.0);
  FreeProfileCurve(c);
  FreeProfileCurve(nullptr);
}

TEST(ProfileCurve, FlatProfileFillsEveryEntryWith255) {
  // The table's fill is 7, so an entry that no sample reached would fail the comparison too.
  ProfileCurve* c = Curve({{0, 1}, {1, 1}}, PROFILE_LINEAR);
  EXPECT_EQ(Table(c), std::vector<int>(256, 255));
  FreeProfileCurve(c);
}

TEST(ProfileCurve, LinearFallOffIsCloseTo255MinusIndex) {
  ProfileCurve* c = Curve({{0, 1}, {1, 0}}, PROFILE_LINEAR);
  std::vector<int> t = Table(c);
  for (int i = 0; i < 256; ++i) EXPECT_NEAR(t[i], 255 - i, 1) << i;
  // At t = 0.002 x is 0.002 x 255 = 0.51, still index 0, and y is 0.998 x 255 = 254.49, stored as
  // 254. The later sample wins.
  EXPECT_EQ(t[0], 254) << "t = 0.002 lands on index 0 too and overwrites it";
  EXPECT_EQ(t[255], 0);
  FreeProfileCurve(c);
}

TEST(ProfileCurve, TwoPointSplineIsTheStraightLineWithCubicTiming) {
  ProfileCurve* c = Curve({{0, 1}, {1, 0}}, PROFILE_SPLINE);
  auto* a = reinterpret_cast<ProfileCurvePoint*>(c->points.mlh_Head);
  auto* b = reinterpret_cast<ProfileCurvePoint*>(a->node.mln_Succ);
  // Both neighbours are the end points: T1 = T2 = 0.5 (P2 - P1), so with D = P2 - P1 the
  // curve is P1 + D (-t^3 + 1.5 t^2 + 0.5 t).
  for (double t : {0.0, 0.25, 0.5, 0.8, 1.0}) {
    // Both coordinates follow the same s, so the points stay on the line y = 1 - x and just their
    // spacing changes. For t = 0.25, s = -0.015625 + 0.09375 + 0.125 = 0.203125.
    double x, y, s = -t * t * t + 1.5 * t * t + 0.5 * t;
    ProfileCurveSample(a, b, t, &x, &y);
    EXPECT_NEAR(x, s, 1e-12) << t;
    EXPECT_NEAR(y, 1 - s, 1e-12) << t;
  }
  std::vector<int> t = Table(c);
  for (int i = 0; i < 256; ++i) EXPECT_NEAR(t[i], 255 - i, 2) << i;
  FreeProfileCurve(c);
}

TEST(ProfileCurve, OffsetsAddToTheSplineTangents) {
  ProfileCurve* c = Curve({{0, 0}, {1, 0}}, PROFILE_SPLINE);
  auto* a = reinterpret_cast<ProfileCurvePoint*>(c->points.mlh_Head);
  auto* b = reinterpret_cast<ProfileCurvePoint*>(a->node.mln_Succ);
  // Both points lie at y = 0, so all the height comes from the offset. At t = 0.5 the expected
  // value is ((0.5 - 2) x 0.5 + 1) x 0.5 = 0.125, which also shows that the offset is added whole,
  // not divided by tangentDivisor.
  a->outY = 1.0;  // leaves upwards: y(t) = ((1 t - 2) t + 1) t with T1y = 1, T2y = 0
  double x, y;
  ProfileCurveSample(a, b, 0.5, &x, &y);
  EXPECT_NEAR(y, ((1 * 0.5 - 2) * 0.5 + 1) * 0.5, 1e-12);
  FreeProfileCurve(c);
}

TEST(ProfileCurve, ClampedOvershootStores255NotAWrappedByte) {
  // A spline through (0.5, 1) between two zeros overshoots nothing, but one through
  // (0.5, 1.3) does: clamped, its peak is 255.
  ProfileCurve* c = Curve({{0, 0.9}, {0.5, 1.3}, {1, 0.9}}, PROFILE_SPLINE);
  std::vector<int> t = Table(c);
  // The peak at x = 0.5 falls on index trunc(127.5) = 127.
  EXPECT_EQ(t[127], 255);
  for (int v : t) EXPECT_GE(v, 229);  // trunc(0.9 x 255) at the ends, never a wrapped low byte
  c->flags = 0;
  t = Table(c);
  // Keeping the low byte of 331 leaves 331 - 256 = 75, hence the bound of 100.
  EXPECT_LT(t[127], 100) << "unclamped, trunc(1.3 x 255) = 331 wraps";
  FreeProfileCurve(c);
}

TEST(ProfileCurve, SamplesOutsideTheTableAreDropped) {
  // x runs past both ends of the table; the samples there must not be written.
  ProfileCurve* c = Curve({{-0.1, 0.5}, {1.1, 0.5}}, PROFILE_LINEAR, PROFILE_CLAMP_Y);
  // The ends map to -0.1 x 255 = -25.5 and 1.1 x 255 = 280.5, both outside 0..255. The height 0.5
  // x 255 = 127.5 is stored as 127.
  std::vector<int> t = Table(c);
  EXPECT_EQ(t, std::vector<int>(256, 127));
  FreeProfileCurve(c);
}

TEST(ProfileCurve, UnreachedEntriesKeepTheirContents) {
  ProfileCurve* c = Curve({{0.5, 1}, {1, 1}}, PROFILE_LINEAR);
  std::vector<int> t = Table(c, 9);
  EXPECT_EQ(t[0], 9);
  // The curve starts at x = 0.5, which is index 127, so 126 is the last entry it must leave alone.
  EXPECT_EQ(t[126], 9);
  EXPECT_EQ(t[128], 255);
  FreeProfileCurve(c);
  ProfileCurve* one = Curve({{0, 1}}, PROFILE_LINEAR);
  EXPECT_EQ(Table(one, 9), std::vector<int>(256, 9)) << "fewer than two points write nothing";
  FreeProfileCurve(one);
}

TEST(ProfileCurve, EditingSelectingAndCopying) {
  ProfileCurve* c = Curve({{0, 1}, {1, 0}}, PROFILE_LINEAR);
  EXPECT_EQ(ProfileCurveFindSelectedPoint(c), nullptr);
  auto* first = reinterpret_cast<ProfileCurvePoint*>(c->points.mlh_Head);
  ProfileCurvePoint* mid = ProfileCurveInsertPoint(c, first, 0.5, 0.7);
  ASSERT_NE(mid, nullptr);
  // An inserted point starts as a spline point even between linear neighbours.
  EXPECT_EQ(mid->kind, PROFILE_SPLINE);
  EXPECT_EQ(reinterpret_cast<ProfileCurvePoint*>(first->node.mln_Succ), mid);
  ProfileCurveSelectPoint(c, first);
  ProfileCurveSelectPoint(c, mid);
  EXPECT_EQ(ProfileCurveFindSelectedPoint(c), mid);
  // Selection is exclusive: choosing the second point has cleared the first.
  EXPECT_EQ(first->selected, 0u);
  ProfileCurveSetInterpolation(c, PROFILE_SPLINE);
  EXPECT_EQ(first->kind, PROFILE_SPLINE);

  c->offsetX = 4;
  ProfileCurve* copy = CopyProfileCurve(c);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(ProfileCurveCountPoints(copy), 3);
  EXPECT_EQ(copy->offsetX, 4);
  EXPECT_EQ(copy->flags, c->flags);
  auto* cm = reinterpret_cast<ProfileCurvePoint*>(copy->points.mlh_Head->mln_Succ);
  // The copy has points of its own, which is why removing the original's middle point below leaves
  // the copy at three.
  EXPECT_NE(cm, mid);
  EXPECT_EQ(cm->x, 0.5);
  EXPECT_EQ(cm->y, 0.7);
  ProfileCurveRemovePoint(mid);
  EXPECT_EQ(ProfileCurveCountPoints(c), 2);
  EXPECT_EQ(ProfileCurveCountPoints(copy), 3);

  // A copy that runs out of memory half way is freed and null (the leak check sees the rest).
  for (LONG n = 1; n <= 4; ++n) {
    QkFailAllocationQk(n);
    ProfileCurve* partial = CopyProfileCurve(copy);
    // Disarmed before the check, so that a failure not yet used up cannot hit a later allocation.
    QkFailAllocationQk(0);
    EXPECT_EQ(partial, nullptr) << "allocation " << n;  // a header and three points
    FreeProfileCurve(partial);
  }
  FreeProfileCurve(copy);
  FreeProfileCurve(c);
}

}  // namespace

namespace {

TEST(ProfileCurveDrawing, PointsSegmentsAndTheSelectedPointsHandle) {
  velmotest::TempHome home;
  ASSERT_NE(velmotest::StartLibrary(), nullptr);
  QkNativeBitmap* bm = AllocNativeBitmapQk(160, 160, 32);
  ASSERT_NE(bm, nullptr);
  // Cleared row by row, since rowBytes may be larger than width x 4.
  for (LONG y = 0; y < 160; ++y) memset(bm->base + y * bm->rowBytes, 0, (size_t)bm->width * 4);
  auto lit = [&](LONG x, LONG y) {
    // The fourth byte is left out, so a pixel counts as lit by its colour alone.
    const UBYTE* p = bm->base + y * bm->rowBytes + x * 4;
    return p[0] | p[1] | p[2];
  };
  for (ULONG flags : {0u, (ULONG)PROFILE_HIDE_HANDLES}) {
    ProfileCurve* c = NewProfileCurve();
    ProfileCurvePoint* a = ProfileCurveAddPoint(c, 0, 1);
    ProfileCurveAddPoint(c, 1, 0);  // Spline: the editor's gadget mapping below
    c->scaleX = 128;
    // The negative scale turns the curve upright on a bitmap whose rows run downwards: (0, 1) maps
    // to (10, -128 + 138) = (10, 10) and (1, 0) to (138, 138), with the middle at (74, 74).
    c->scaleY = -128;
    c->offsetX = 10;
    c->offsetY = 138;
    c->flags = flags;
    ProfileCurveSelectPoint(c, a);
    QkDrawInfo* info = DrawBeginNativeQk(bm);
    ASSERT_NE(info, nullptr);
    SetPenQk(info, QK_PEN_RGB | 0xFFFFFF);
    DrawProfileCurve(info, c);
    DrawEndQk(info);
    EXPECT_TRUE(lit(10 + 2, 10)) << "the selected point's filled square";
    EXPECT_TRUE(lit(74, 74)) << "the segment's middle";
    if (flags == 0) {
      // T1 = 0.5 (P2 - P1) = (0.5, -0.5); the handle at P1 + T1 / 3 = (1/6, 5/6) maps to
      // (128 / 6 + 10, -128 x 5 / 6 + 138) = (31.3, 31.3).
      EXPECT_EQ(a->outHandleX, 31);
      EXPECT_EQ(a->outHandleY, 31);
    } else {
      // Drawing is what fills in the handle position, so a handle that was not drawn keeps its 0.
      EXPECT_EQ(a->outHandleX, 0) << "hidden handles are not drawn";
    }
    FreeProfileCurve(c);
  }
  FreeNativeBitmapQk(bm);
  CleanUpQk();
}

}  // namespace
