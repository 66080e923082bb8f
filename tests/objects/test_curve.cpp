// The curve shape through the compositor: brush, filled and selection styles, its bounding box
// (the extremes of its cubic segments), inserting, setting and finding points, hit tests,
// and its SHAP body written and read back.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/brushset.h"
#include "engine/masks.h"
#include "engine/path.h"
#include "objects/curve.h"
#include "support/paint_scene.h"
#include "body_files.h"

using namespace paintscene;

namespace {

struct P {
  double x, y;
};

// A Hermite segment as the curve defines it: tangents TA (out of A) and TB (into B).
P Hermite(P a, P b, P ta, P tb, double t) {
  // For each coordinate f(0) = A and f(1) = B, with slope TA at t = 0 and TB at t = 1. With A = B
  // = 30, TA = -80 and TB = 80 the cubic term vanishes and f(0.5) = 20 - 40 + 30 = 10.
  auto f = [t](double A, double B, double TA, double TB) {
    return (2 * A - 2 * B + TA + TB) * t * t * t + (3 * B - 3 * A - 2 * TA - TB) * t * t + TA * t + A;
  };
  return P{f(a.x, b.x, ta.x, tb.x), f(a.y, b.y, ta.y, tb.y)};
}

// Builds curves the way a tool would, gives their points tangents and reads the selection mask.
// Points are numbered from 0 in the order they are passed, and the tests address them by that
// index.
class Curves : public PaintScene {
 protected:
  // What a drawing tool does: points while new, a render, the finished object.
  CurveShape* Make(const std::vector<P>& points, ULONG flags = SHAPE_TRANSFORM_BRUSH, bool render = true) {
    ResetDirtyRects();
    ClearBuffers();
    ObjectNode* node = CreateObjectNode("Curve", 1, 1);
    auto* c = new CurveShape(node, flags);
    for (const P& p : points) EXPECT_EQ(c->AddPoint(p.x, p.y), 1);
    c->Rebuild();
    // With render false nothing is drawn live here, so a test can still change tangents or
    // contours before the first picture.
    if (render) c->Render(NO_BUDGET, 0);
    RefreshObjectNode(node, 1);
    InvalidateObjectCache(node);
    RestoreFrameBuffers();
    return c;
  }
  // Curved segment ends with tangents: handles at a quarter of them.
  void Curve(CurveShape* c, LONG i, P in, P out) {
    // SetTangents takes the handles as positions, not as offsets, so the point itself is read
    // first. For a point at (10, 30) and out = (40, -80) the outgoing handle lands at (20, 10); a
    // zero tangent leaves its handle on the point.
    double px, py;
    c->GetPoint(i, &px, &py);
    c->SetPointKind(i, CURVE_KIND_CURVED);
    c->SetTangents(i, px - in.x / 4, py - in.y / 4, px + out.x / 4, py + out.y / 4);
  }
  Px Red() const { return Px{255, 255, 0, 0}; }
  UBYTE M(LONG x, LONG y) const {
    // Without an active mask the result is 0, the same as for a pixel that is not selected.
    const QkBitmap* m = doc->activeMask ? doc->activeMask->mask : nullptr;
    return m ? m->base[(size_t)y * m->rowBytes + x] : 0;
  }
};

TEST_F(Curves, AStraightCurveIsDrawnWithTheBrushAlongItAndRendersTheSameFromItsChannels) {
  UseBrush(BRUSH_RECTANGULAR, 4);
  // A 4 x 4 dab at c covers c - 2 to c + 1 in both directions. The dab at (10, 10) therefore
  // starts at pixel 8, and the last one, at (20, 19), ends at row 20, which leaves (21, 21)
  // untouched.
  CurveShape* c = Make({{10, 10}, {20, 10}, {20, 20}});
  // The dab walk of each segment: x = 10..19 on row 10, y = 10..19 on column 20, 4 x 4 each.
  EXPECT_EQ(At(Frame(), 8, 8), Red());
  EXPECT_EQ(At(Frame(), 21, 19), Red());
  EXPECT_EQ(At(Frame(), 7, 8), Grey());
  EXPECT_EQ(At(Frame(), 15, 12), Grey());
  EXPECT_EQ(At(Frame(), 21, 21), Grey());
  const std::vector<UBYTE> live = Bytes(Frame());
  EXPECT_EQ(c->isNew, 0);
  EXPECT_EQ(c->referenceWidth, 10);
  EXPECT_EQ(c->positionX, 15) << "the centre of the box";
  ASSERT_NE(c->brush, nullptr) << "a curve drawn with the brush keeps a copy";
  // The current colour changes before the second render, so equal bytes mean that the curve draws
  // with the colour it kept and not with the one set now.
  ForegroundColor = {0, 0, 1, 1};
  GoToTime(3);
  EXPECT_EQ(Bytes(Frame()), live);
}

TEST_F(Curves, AFilledClosedCurveFillsItsPolygon) {
  Make({{10, 10}, {30, 10}, {30, 30}, {10, 30}}, SHAPE_FILLED | SHAPE_CLOSED);
  EXPECT_EQ(At(Frame(), 20, 20), Red());
  // Just inside the bottom left corner of the square, so the fill has to reach its edges; the next
  // two samples lie 5 pixels beyond either side.
  EXPECT_EQ(At(Frame(), 11, 29), Red());
  EXPECT_EQ(At(Frame(), 5, 20), Grey());
  EXPECT_EQ(At(Frame(), 35, 20), Grey());
}

TEST_F(Curves, AClosedCurveClosesEachContourToItsOwnStart) {
  UseBrush(BRUSH_RECTANGULAR, 2);
  CurveShape* c = Make({{10, 10}, {20, 10}, {20, 20}, {40, 10}, {50, 10}, {50, 20}}, SHAPE_CLOSED, false);
  // Splits the points into 0 to 2 and 3 to 5, which close from (20, 20) to (10, 10) and from (50,
  // 20) to (40, 10). A line joining the contours from (20, 20) to (40, 10) would cross (30, 15).
  // The mark has to be set before GoToTime draws.
  c->MarkContourStart(3);
  GoToTime(0);
  EXPECT_EQ(At(Frame(), 15, 15), Red()) << "on the closing segment of the first contour";
  EXPECT_EQ(At(Frame(), 45, 15), Red()) << "and of the second";
  EXPECT_EQ(At(Frame(), 30, 15), Grey()) << "nothing joins the contours";
}

TEST_F(Curves, TheBoxHoldsTheExtremesOfEveryCurvedSegment) {
  // A symmetric arch: both cubic coefficients 0, y a parabola with its top at t = 1/2.
  CurveShape* arch = Make({{10, 30}, {50, 30}}, 0, false);
  Curve(arch, 0, {0, 0}, {40, -80});
  Curve(arch, 1, {40, 80}, {0, 0});
  // The tangents changed after Make built the curve, so the box is worked out again before it is
  // read. It follows the curve and not its control points: as a Bezier this arch has control
  // points at y = 30 - 80 / 3 = 3.33, well outside the box.
  arch->Rebuild();
  EXPECT_DOUBLE_EQ(arch->boxX, 10);
  EXPECT_DOUBLE_EQ(arch->boxWidth, 40);
  EXPECT_DOUBLE_EQ(arch->boxY, 10) << "the top of the arch, y(1/2) = 80/4 - 80/2 + 30";
  EXPECT_DOUBLE_EQ(arch->boxHeight, 20);

  // An S-shaped segment with a cubic term: the box of dense samples.
  CurveShape* s = Make({{10, 20}, {40, 25}}, 0, false);
  // The cubic coefficient is 2 * 10 - 2 * 40 + 60 + 50 = 50 in x and 150 in y, so the extremes are
  // roots of a true quadratic derivative.
  Curve(s, 0, {0, 0}, {60, 70});
  Curve(s, 1, {50, 90}, {0, 0});
  s->Rebuild();
  double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
  // Samples lie 1e-5 apart in t, and near an extreme the error grows with the square of the
  // distance. The second derivative stays below 500 here, so the sampled box is off by less than
  // 1e-8, well within the 1e-6 allowed below.
  for (int i = 0; i <= 100000; ++i) {
    const P q = Hermite({10, 20}, {40, 25}, {60, 70}, {50, 90}, i / 100000.0);
    minX = std::min(minX, q.x), maxX = std::max(maxX, q.x), minY = std::min(minY, q.y), maxY = std::max(maxY, q.y);
  }
  EXPECT_NEAR(s->boxX, minX, 1e-6);
  EXPECT_NEAR(s->boxY, minY, 1e-6);
  EXPECT_NEAR(s->boxX + s->boxWidth, maxX, 1e-6);
  EXPECT_NEAR(s->boxY + s->boxHeight, maxY, 1e-6);

  // A single point has no segment: the box shrinks to the point, with no width or height.
  CurveShape* one = Make({{33, 17}}, 0, false);
  EXPECT_EQ(one->boxWidth, 0);
  EXPECT_EQ(one->boxHeight, 0);
  EXPECT_EQ(one->boxX, 33);
}

TEST_F(Curves, TheExtremeParametersOfEachCase) {
  struct Row {
    // a, b and c are the cubic, quadratic and linear coefficients, so an extreme solves 3at^2 +
    // 2bt + c = 0. An expected 0 means that no extreme lies inside the segment; t = 0 is an end,
    // which the box holds anyway.
    double a, b, c, t1, t2;
  } rows[] = {
      {0, 80, -80, 0.5, 0},             // quadratic: -c / 2b
      {0, 0, 40, 0, 0},                 // linear: the ends alone
      {0, 10, 5, 0, 0},                 // quadratic with its extreme at t < 0
      {1, 0, -0.75, 0.5, 0},            // roots +-1/2: the negative one is outside
      {1, 0, 0.75, 0, 0},               // no real root
  };
  for (const Row& r : rows) {
    // Left unset on purpose of the check: the function has to write both results, also when it
    // finds no extreme.
    double t1, t2;
    CubicExtremeParameters(r.a, r.b, r.c, &t1, &t2);
    EXPECT_DOUBLE_EQ(t1, r.t1) << r.a << " " << r.b << " " << r.c;
    EXPECT_DOUBLE_EQ(t2, r.t2) << r.a << " " << r.b << " " << r.c;
  }
}

TEST_F(Curves, InsertingIntoACurvedSegmentKeepsItsShape) {
  CurveShape* c = Make({{10, 20}, {50, 30}}, 0, false);
  Curve(c, 0, {0, 0}, {30, -60});
  Curve(c, 1, {20, 50}, {0, 0});
  // The segment as it was before the split, kept apart because InsertPoint changes the tangents of
  // both neighbours.
  const P a{10, 20}, b{50, 30}, ta{30, -60}, tb{20, 50};
  // Splits the segment between points 0 and 1 at t = 0.3. The new point takes index 1 and the old
  // point 1 moves to index 2.
  ASSERT_EQ(c->InsertPoint(1, 1, 0.3), 1);
  ASSERT_EQ(c->GetPointCount(), 3);
  EXPECT_EQ(c->GetPointKind(1), CURVE_KIND_CURVED);
  // Each half, as the Hermite segment of its ends and tangents, lies on the original curve.
  auto segment = [&](LONG i, LONG j, double t) {
    double ax, ay, bx, by, h[4], k[4];
    c->GetPoint(i, &ax, &ay);
    c->GetPoint(j, &bx, &by);
    c->GetTangents(i, &h[0], &h[1], &h[2], &h[3]);
    c->GetTangents(j, &k[0], &k[1], &k[2], &k[3]);
    // Handles sit a quarter of the tangent away from their point, so 4 times the offset gives the
    // tangent back: the outgoing one of i and the incoming one of j.
    return Hermite({ax, ay}, {bx, by}, {4 * (h[2] - ax), 4 * (h[3] - ay)}, {4 * (bx - k[0]), 4 * (by - k[1])}, t);
  };
  for (double v : {0.0, 0.25, 0.5, 0.9, 1.0}) {
    // Each half runs over its own 0 to 1, so v maps to 0.3v on the left and 0.3 + 0.7v on the
    // right: v = 0.5 compares with t = 0.15 and t = 0.65. This holds only if the split also scales
    // the tangents by 0.3 and 0.7.
    const P left = segment(0, 1, v), wantLeft = Hermite(a, b, ta, tb, 0.3 * v);
    const P right = segment(1, 2, v), wantRight = Hermite(a, b, ta, tb, 0.3 + 0.7 * v);
    EXPECT_NEAR(left.x, wantLeft.x, 1e-9) << v;
    EXPECT_NEAR(left.y, wantLeft.y, 1e-9) << v;
    EXPECT_NEAR(right.x, wantRight.x, 1e-9) << v;
    EXPECT_NEAR(right.y, wantRight.y, 1e-9) << v;
  }
}

TEST_F(Curves, ACurvedSegmentWithoutTangentsIsStraightAndSplitsOnTheLine) {
  CurveShape* c = Make({{10, 10}, {30, 20}}, 0, false);
  c->SetPointKind(1, CURVE_KIND_CURVED);
  // Named from its first point this time, the same segment is split and the new point again gets
  // index 1.
  ASSERT_EQ(c->InsertPoint(0, 0, 0.25), 1);
  // The Bezier of A, A, B, B at u: on the line, at B's weight u^2 (3 - 2u).
  const double w = 0.25 * 0.25 * (3 - 2 * 0.25);
  double x, y, h[4];
  c->GetPoint(1, &x, &y);
  EXPECT_NEAR(x, 10 + 20 * w, 1e-9);
  EXPECT_NEAR(y, 10 + 10 * w, 1e-9);
  c->GetTangents(1, &h[0], &h[1], &h[2], &h[3]);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(h[i], i % 2 ? y : x, 1e-9) << "zero tangents";
  EXPECT_EQ(c->InsertPoint(5, 0, 5.5), 0) << "no point 5";
}

TEST_F(Curves, SettingAPointOfATransformedObjectPutsItExactlyThere) {
  CurveShape* c = Make({{10, 10}, {30, 10}, {30, 30}}, 0, false);
  c->SetScale(2, 1.5);
  c->SetRotation(0.3);
  // SetPoint has to undo the scale and rotation to store the point. The position they turn about
  // must not move with it, or the other points would shift too.
  const double px = c->positionX, py = c->positionY;
  c->SetPoint(1, 40, 25);
  double x, y;
  c->GetPoint(1, &x, &y);
  EXPECT_NEAR(x, 40, 1e-9);
  EXPECT_NEAR(y, 25, 1e-9);
  EXPECT_EQ(c->positionX, px);
  EXPECT_EQ(c->positionY, py);
  CurvePoint* p = c->PointAt(1);
  // The change is also recorded as a key at frame 0, on the point's own channel.
  EXPECT_NE(FindChannelKey(&p->xChannel, 0), nullptr);
}

TEST_F(Curves, HitsNearTheLineInsideTheFillAndInTheBoxWhileHidden) {
  UseBrush(BRUSH_RECTANGULAR, 4);
  CurveShape* line = Make({{10, 10}, {40, 10}});
  EXPECT_EQ(line->HitTest(25, 11), 1);
  EXPECT_EQ(line->HitTest(25, 20), 0);
  CurveShape* filled = Make({{10, 20}, {40, 20}, {40, 40}, {10, 40}}, SHAPE_FILLED | SHAPE_CLOSED);
  EXPECT_EQ(filled->HitTest(25, 30), 1);
  EXPECT_EQ(filled->HitTest(45, 30), 0);
  // Moves the object's time range away from the current frame, which hides it.
  filled->object->timeRange[1] = filled->object->timeRange[2] = 9;
  EXPECT_EQ(filled->HitTest(25, 30), 1) << "its box while it is hidden";
  EXPECT_EQ(filled->HitTest(45, 30), 0);
}

TEST_F(Curves, FindingASegmentGivesItsParameter) {
  CurveShape* open = Make({{10, 10}, {30, 10}, {30, 30}}, 0, false);
  double t = -1;
  // One pixel below the first segment and halfway along it. The whole part of t is the segment and
  // the fraction the place on it: in the next check y = 25 is 15 of 20 pixels down segment 1,
  // which gives 1.75.
  ASSERT_EQ(open->FindSegmentAt(20, 11, &t), 1);
  EXPECT_NEAR(t, 0.5, 1e-9);
  ASSERT_EQ(open->FindSegmentAt(31, 25, &t), 1);
  EXPECT_NEAR(t, 1.75, 1e-9);
  EXPECT_EQ(open->FindSegmentAt(20, 14, &t), 0) << "more than 2 pixels away";
  EXPECT_EQ(open->FindSegmentAt(20, 20, &t), 0) << "an open curve has no closing segment";
  CurveShape* closed = Make({{10, 10}, {30, 10}, {30, 30}}, SHAPE_CLOSED, false);
  // (20, 20) is the middle of the closing segment, yet t is 2.0 and not 2.5, so here t names the
  // segment but not the place on it.
  ASSERT_EQ(closed->FindSegmentAt(20, 20, &t), 1);
  EXPECT_NEAR(t, 2.0, 1e-9) << "a straight closing segment ends at the last parameter rounded up: 2";
}

TEST_F(Curves, SelectionCurvesReplaceAddSubtractOrIntersectTheMaskBelow) {
  struct Row {
    const char* name;
    ULONG mode;
    // The mask value expected where only the lower selection lies, where both overlap and where
    // only the upper one lies.
    UBYTE belowOnly, both, topOnly;
  } rows[] = {{"Replace", 0, 0, 255, 255},
              {"Add", SHAPE_SELECT_ADD, 255, 255, 255},
              {"Subtract", SHAPE_SELECT_SUBTRACT, 255, 0, 0},
              {"Intersect", SHAPE_SELECT_INTERSECT, 0, 255, 0}};
  // Each mode starts from an empty object list, so no selection of the mode before it is left in
  // the mask.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    while (!IsListEmpty(&doc->objects)) FreeObjectNode(reinterpret_cast<ObjectNode*>(doc->objects.lh_Head));
    auto select = [&](const std::vector<P>& pts, ULONG mode) {
      ObjectNode* node = CreateObjectNode("Lasso", 1, 1);
      // This flag makes the filled curve write to the mask instead of painting.
      node->flags |= OBJECT_SELECTION;
      auto* c = new CurveShape(node, SHAPE_FILLED | SHAPE_CLOSED | mode);
      for (const P& p : pts) c->AddPoint(p.x, p.y);
      c->Rebuild();
      RefreshObjectNode(node, 0);
    };
    select({{0, 0}, {32, 0}, {32, 48}, {0, 48}}, 0);
    // Overlaps the lower selection in x = 20 to 32 and y = 10 to 30.
    select({{20, 10}, {50, 10}, {50, 30}, {20, 30}}, r.mode);
    GoToTime(0);
    EXPECT_EQ(M(10, 20), r.belowOnly);
    EXPECT_EQ(M(25, 20), r.both);
    EXPECT_EQ(M(40, 20), r.topOnly);
    EXPECT_EQ(M(55, 40), 0);
    // In the lower selection but below the upper one's rows: Replace and Intersect have to clear
    // the mask outside the upper curve's box as well.
    EXPECT_EQ(M(10, 40), r.mode == SHAPE_SELECT_INTERSECT || r.mode == 0 ? 0 : 255);
    EXPECT_EQ(At(Frame(), 25, 20), Grey()) << "a selection paints no pixel";
  }
}

TEST_F(Curves, TheBodyKeepsFlagsKindsAndIdsAndEveryReadPointHasItsTangents) {
  CurveShape* c = Make({{10, 10}, {30, 12}, {25, 30}}, SHAPE_CLOSED, false);
  Curve(c, 1, {5, 5}, {-3, 8});
  c->SelectPoint(2, 1);
  c->MarkContourStart(2);
  const LONG ids[3] = {c->PointAt(0)->group.id, c->PointAt(1)->group.id, c->PointAt(2)->group.id};
  const std::vector<UBYTE> bytes = bodyfiles::WriteBytes(home, "c.body", [&](QkFileInfo* f) { return c->Write(f); });
  // The points' part: count, then flags, kind and id of each.
  const size_t tail = bytes.size() - (4 + 3 * 8);
  auto word = [&](size_t at) { return (LONG)(((ULONG)bytes[at] << 24) | (bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3]); };
  EXPECT_EQ(word(tail), 3);
  // A point's record is 2 bytes of flags, 2 of kind and 4 of id, high byte first. Point 2 starts
  // 16 bytes after the count, and its low flag byte is the second one.
  EXPECT_EQ(bytes[tail + 4 + 16 + 1], 3) << "selected and a contour start";
  EXPECT_EQ(bytes[tail + 4 + 8 + 3], 6) << "the curved point";
  EXPECT_EQ(word(tail + 4 + 8 + 4), ids[1]);

  // A channel of the document that carries a stored id is renumbered; the point keeps its id.
  ObjectNode* other = CreateObjectNode("other", 0, 1);
  // Forces a clash: this channel group now has the id that point 0 brings from the body.
  other->channelGroup.id = ids[0];
  ObjectNode* node = CreateObjectNode("read", 0, 1);
  CurveShape* r = nullptr;
  ASSERT_EQ(bodyfiles::ReadFile(home, "c.body", CurrentProjectVersion, [&](QkFileInfo* f) {
              LONG flags = 0;
              // The flags are the first word of the body. The constructor needs them, so the
              // caller reads them and Read goes on from there.
              ReadLongBE(f, &flags);
              r = new CurveShape(node, (ULONG)flags);
              return r->Read(f);
            }),
            1);
  ASSERT_EQ(r->GetPointCount(), 3);
  for (LONG i = 0; i < 3; ++i) {
    CurvePoint* p = r->PointAt(i);
    EXPECT_EQ(p->group.id, ids[i]);
    // Points 0 and 2 were never given tangents before writing, but have their channels after
    // reading too.
    for (Channel* t : p->tangentChannels) EXPECT_NE(t, nullptr) << "point " << i;
  }
  EXPECT_NE(other->channelGroup.id, ids[0]);
  EXPECT_EQ(r->GetPointKind(1), CURVE_KIND_CURVED);
  EXPECT_EQ(r->PointAt(2)->flags, CURVE_POINT_SELECTED | CURVE_POINT_CONTOUR_START);
  EXPECT_EQ(r->flags, c->flags);
  EXPECT_EQ(bodyfiles::WriteBytes(home, "again.body", [&](QkFileInfo* f) { return r->Write(f); }), bytes)
      << "written again byte for byte";
}

TEST_F(Curves, ADamagedPointCountIsRefused) {
  CurveShape* c = Make({{10, 10}, {30, 12}}, 0, false);
  std::vector<UBYTE> bytes = bodyfiles::WriteBytes(home, "c.body", [&](QkFileInfo* f) { return c->Write(f); });
  // The first and highest byte of the count. Changing it turns 2 into 0x10000002, while the two
  // records behind it stay as they were.
  const size_t at = bytes.size() - (4 + 2 * 8);
  bytes[at] = 0x10;  // 268 million points in a file of a few hundred bytes
  bodyfiles::PutBytes(home, "bad.body", bytes);
  ObjectNode* node = CreateObjectNode("read", 0, 1);
  EXPECT_EQ(bodyfiles::ReadFile(home, "bad.body", CurrentProjectVersion, [&](QkFileInfo* f) {
              LONG flags = 0;
              ReadLongBE(f, &flags);
              return (new CurveShape(node, (ULONG)flags))->Read(f);
            }, false),
            0);
}

}  // namespace
