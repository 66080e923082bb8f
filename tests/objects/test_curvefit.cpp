// Curve fitting and Make Curve: fitted segments within their error, straight two-point fits,
// corners kept and bends made smooth, and strokes turned into curves in their place with the
// picture where it was at every frame.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/dabs.h"
#include "engine/path.h"
#include "objects/commands.h"
#include "objects/curve.h"
#include "objects/stroke.h"
#include "support/paint_scene.h"

using namespace paintscene;

namespace {

// The highest pen pressure a stroke point takes.
constexpr LONG FULL = 65535;
constexpr double kPi = 3.141592653589793;

struct P {
  double x, y;
};

// Builds strokes and fits curves to them. The fit is checked in point space, on the stored points
// and tangents, so no object transform enters into the numbers.
class CurveFits : public PaintScene {
 protected:
  StrokeShape* Stroke(const std::vector<P>& points, const char* name = "Brush Stroke") {
    ObjectNode* node = CreateObjectNode(name, 1, 1);
    auto* s = new StrokeShape(node, SHAPE_TRANSFORM_BRUSH);
    // Points are stored in 16.16 fixed point, so a coordinate can lose up to 1/65536 before the
    // fit sees it.
    for (const P& p : points) s->AddPoint(p.x, p.y, FULL, nullptr);
    s->Rebuild();
    RefreshObjectNode(node, 1);
    return s;
  }
  // The curve fitted to points, standing alone.
  CurveShape* Fit(const std::vector<P>& points) {
    StrokeShape* s = Stroke(points);
    ObjectNode* node = CreateObjectNode("Curve", 0, 1);
    auto* c = new CurveShape(node, 0);
    // The fit succeeds for an empty stroke too and then leaves the curve without points.
    EXPECT_EQ(FitCurveToStroke(s, c), 1);
    return c;
  }
  // A fitted curve's point and handles in its point space (where the stroke's points were).
  static void Point(CurveShape* c, LONG i, double* x, double* y) {
    // Reads the stored coordinates; GetPoint would give them with the object's transform applied.
    const CurvePoint* p = c->PointAt(i);
    *x = p->x, *y = p->y;
  }
  static void Handles(CurveShape* c, LONG i, double h[4]) {
    const CurvePoint* p = c->PointAt(i);
    // The first two tangent values belong to the incoming side and are subtracted, the last two to
    // the outgoing side and are added.
    h[0] = p->x - p->tangent[0] / 4, h[1] = p->y - p->tangent[1] / 4;
    h[2] = p->x + p->tangent[2] / 4, h[3] = p->y + p->tangent[3] / 4;
  }
  // Dense samples of every segment of the curve.
  static std::vector<P> Samples(CurveShape* c) {
    std::vector<P> out;
    // Stops one short of the last point, since a segment needs two; a curve with fewer gives no
    // samples.
    for (LONG i = 0; i + 1 < c->GetPointCount(); ++i) {
      double ax, ay, bx, by, h[4], k[4];
      Point(c, i, &ax, &ay);
      Point(c, i + 1, &bx, &by);
      Handles(c, i, h);
      Handles(c, i + 1, k);
      // The Bezier with control points at a third of the tangents (4 x the handle offset).
      const P c1{ax + 4 * (h[2] - ax) / 3, ay + 4 * (h[3] - ay) / 3}, c2{bx - 4 * (bx - k[0]) / 3, by - 4 * (by - k[1]) / 3};
      // Both ends are sampled, so an inner point appears twice, which does no harm to a search for
      // the nearest sample. For a straight fit from x = 10 to 40 the handle is at 17.5, the
      // tangent is 30 and the control point above is at 20.
      for (int s = 0; s <= 400; ++s) {
        const double u = s / 400.0, v = 1 - u;
        out.push_back(P{v * v * v * ax + 3 * u * v * v * c1.x + 3 * u * u * v * c2.x + u * u * u * bx,
                        v * v * v * ay + 3 * u * v * v * c1.y + 3 * u * u * v * c2.y + u * u * u * by});
      }
    }
    return out;
  }
};

TEST_F(CurveFits, APointOrRepeatedPointsGiveTwoPointsInOnePlace) {
  // A single point and three equal ones have no length and no direction to fit a tangent to, but
  // still have to give a start and an end.
  for (const std::vector<P>& points : {std::vector<P>{{20, 15}}, std::vector<P>{{20, 15}, {20, 15}, {20, 15}}}) {
    CurveShape* c = Fit(points);
    ASSERT_EQ(c->GetPointCount(), 2);
    for (LONG i = 0; i < 2; ++i) {
      double x, y;
      Point(c, i, &x, &y);
      EXPECT_DOUBLE_EQ(x, 20);
      EXPECT_DOUBLE_EQ(y, 15);
    }
  }
  CurveShape* none = Fit({});
  EXPECT_EQ(none->GetPointCount(), 0) << "a stroke without points gives a curve without points";
}

TEST_F(CurveFits, TwoPointsGiveAStraightSegmentWithHandlesAtAQuarter) {
  CurveShape* c = Fit({{10, 10}, {40, 20}});
  ASSERT_EQ(c->GetPointCount(), 2);
  double h[4], k[4];
  Handles(c, 0, h);
  Handles(c, 1, k);
  // The tangent is the whole way between the points, (30, 10), and a quarter of it is (7.5, 2.5):
  // added to the start and taken from the end.
  EXPECT_NEAR(h[2], 17.5, 1e-9);
  EXPECT_NEAR(h[3], 12.5, 1e-9);
  EXPECT_NEAR(k[0], 32.5, 1e-9);
  EXPECT_NEAR(k[1], 17.5, 1e-9);
  EXPECT_EQ(c->GetPointKind(0), CURVE_KIND_CURVED);
  EXPECT_EQ(c->GetPointKind(1), CURVE_KIND_CURVED);
}

TEST_F(CurveFits, EveryPointLiesWithinTwoPixelsOfTheFit) {
  std::vector<P> arc;
  for (int i = 0; i <= 300; ++i) {
    const double a = kPi * 1.5 * i / 300;
    // Three quarters of an ellipse with a ripple of 2 pixels, too winding for a single cubic.
    arc.push_back(P{32 + 20 * std::cos(a), 24 + 18 * std::sin(a) + 2 * std::sin(7 * a)});
  }
  CurveShape* c = Fit(arc);
  EXPECT_GE(c->GetPointCount(), 3) << "split where one segment cannot follow";
  const std::vector<P> on = Samples(c);
  for (const P& p : arc) {
    // The stroke's 16.16 points as the fit saw them.
    const double x = std::trunc(p.x * 65536) / 65536, y = std::trunc(p.y * 65536) / 65536;
    double best = 1e9;
    // Distances stay squared, so the limit of 4.0 is 2 pixels. The nearest sample is never closer
    // than the curve itself, so sampling can only make the check stricter.
    for (const P& q : on) best = std::min(best, (q.x - x) * (q.x - x) + (q.y - y) * (q.y - y));
    EXPECT_LT(best, 4.0) << x << "," << y;
  }
}

TEST_F(CurveFits, ASharpCornerStaysACornerAndASmoothBendGetsOneTangent) {
  std::vector<P> corner;
  for (int x = 10; x <= 50; ++x) corner.push_back(P{(double)x, 10});
  // Starts at y = 11, so that the corner (50, 10) is in the stroke once.
  for (int y = 11; y <= 40; ++y) corner.push_back(P{50, (double)y});
  CurveShape* c = Fit(corner);
  bool found = false;
  // The ends are left out: they have a segment on one side only, and with it just one tangent in
  // use.
  for (LONG i = 1; i + 1 < c->GetPointCount(); ++i) {
    double x, y, h[4];
    Point(c, i, &x, &y);
    // Other points may come from splits along the way; only the one on the corner counts.
    if (std::fabs(x - 50) > 1e-9 || std::fabs(y - 10) > 1e-9) continue;
    found = true;
    Handles(c, i, h);
    // The incoming handle lies level with the corner and the outgoing one straight below it, so
    // the two directions stay a right angle apart.
    EXPECT_LT(h[0], x) << "coming in from the left";
    EXPECT_NEAR(h[1], y, 1e-9);
    EXPECT_NEAR(h[2], x, 1e-9);
    EXPECT_GT(h[3], y) << "going out downwards";
  }
  EXPECT_TRUE(found) << "a point at the corner";

  std::vector<P> bend;
  for (int i = 0; i <= 300; ++i) {
    const double a = 1.5 * kPi * i / 300;
    bend.push_back(P{32 - 20 * std::cos(a), 24 - 18 * std::sin(a)});
  }
  CurveShape* b = Fit(bend);
  // With fewer than 3 points the loop below would check nothing.
  ASSERT_GE(b->GetPointCount(), 3);
  for (LONG i = 1; i + 1 < b->GetPointCount(); ++i) {
    double x, y, h[4];
    Point(b, i, &x, &y);
    Handles(b, i, h);
    const double ix = x - h[0], iy = y - h[1], ox = h[2] - x, oy = h[3] - y;
    // The cross product over both lengths is the sine of the angle between the incoming and
    // outgoing directions, 0 when they are on one line.
    const double cross = ix * oy - iy * ox, len = std::hypot(ix, iy) * std::hypot(ox, oy);
    EXPECT_NEAR(cross / len, 0, 1e-9) << "point " << i << ": one tangent through it";
    // The sine is 0 for opposite directions as well, so a positive dot product is needed to rule
    // out a curve that turns back on itself.
    EXPECT_GT(ix * ox + iy * oy, 0);
  }
}

TEST_F(CurveFits, MakeCurveTurnsSelectedStrokesIntoCurvesInTheirPlace) {
  StrokeShape* front = Stroke({{10, 30}, {20, 10}, {30, 30}}, "Front");
  StrokeShape* middle = Stroke({{5, 5}, {40, 40}}, "Middle");
  StrokeShape* back = Stroke({{50, 5}, {60, 40}}, "Back");
  (void)back;
  // Starts from no selection, so that exactly the front and back strokes are converted and the
  // middle one is passed over.
  DeselectAllObjects();
  front->object->flags |= OBJECT_SELECTED;
  back->object->flags |= OBJECT_SELECTED;
  doc->currentObject = back->object;
  // Taken before MakeCurve, which puts new shapes in the strokes' place; afterwards the objects
  // are looked up again from the list and not through the old pointers.
  const LONG frontId = ObjectId(front->object), backId = ObjectId(back->object);
  ObjectNode* middleNode = middle->object;
  MakeCurve();
  ObjectNode* first = reinterpret_cast<ObjectNode*>(doc->objects.lh_Head);
  ObjectNode* second = reinterpret_cast<ObjectNode*>(first->node.ln_Succ);
  ObjectNode* third = reinterpret_cast<ObjectNode*>(second->node.ln_Succ);
  // The newest object is the front one, at the head of the list: Back, Middle, Front.
  ASSERT_EQ(second, middleNode) << "the unselected stroke stays where it was";
  EXPECT_EQ(middleNode->shape->kind, SHAPE_KIND_STROKE);
  // The curves take over the selection of the strokes they replace.
  for (ObjectNode* o : {first, third}) {
    EXPECT_EQ(o->shape->kind, SHAPE_KIND_CURVE);
    EXPECT_TRUE(o->flags & OBJECT_SELECTED);
  }
  EXPECT_STREQ(first->name, "Back");
  EXPECT_EQ(ObjectId(first), backId) << "the object id is kept";
  EXPECT_STREQ(third->name, "Front");
  EXPECT_EQ(ObjectId(third), frontId);
  EXPECT_EQ(doc->currentObject, first) << "the current object stays current";
  // The order of the channel groups is a list of its own beside the objects, so it is checked
  // separately.
  EXPECT_EQ(first->channelGroup.node.mln_Succ, &middleNode->channelGroup.node) << "channel groups in the same order";
}

TEST_F(CurveFits, TheConvertedCurveShowsItsPictureWhereTheStrokeDidAtEveryFrame) {
  // A bend sampled past its top: the fitted curve reaches higher than the points, so its
  // box (and its centre) differs from the stroke's.
  std::vector<P> points;
  // Angles of 85 and 95 degrees are sampled but not 90, so the top of the arc lies between two
  // points.
  for (int a = 5; a <= 175; a += 10) points.push_back(P{32 + 20 * std::cos(a * kPi / 180), 30 - 20 * std::sin(a * kPi / 180)});
  StrokeShape* s = Stroke(points);
  s->SetRotation(0.4);
  s->SetScale(1.5, 0.8);
  // The time is set first, then the values, then the keys, so that the new values are recorded at
  // frame 10 and those of frame 0 stay.
  s->time = 10;  // keys at frame 10 as well
  s->rotation = -0.7, s->scaleX = 0.6, s->scaleY = 1.3;
  for (Channel* ch : {&s->rotationChannel, &s->xScale, &s->yScale}) s->KeyChannel(ch);
  s->SetTime(0);
  // Gives the first point as it appears in the frame at time t: a stroke's from its built path,
  // which the caller has to free, and a curve's from GetPoint.
  auto firstPoint = [](Shape* shape, double t, double* x, double* y) {
    shape->SetTime(t);
    if (shape->kind == SHAPE_KIND_STROKE) {
      Path* path = static_cast<StrokeShape*>(shape)->BuildPath();
      const auto* p = reinterpret_cast<const PathPoint*>(path->pointList->mlh_Head);
      *x = p->x, *y = p->y;
      PathFree(path);
    } else {
      static_cast<CurveShape*>(shape)->GetPoint(0, x, y);
    }
  };
  double want[2][2];
  // Measured while the stroke still exists, since MakeCurve replaces it.
  firstPoint(s, 0, &want[0][0], &want[0][1]);
  firstPoint(s, 10, &want[1][0], &want[1][1]);
  const double strokeCentreY = s->referenceY + s->referenceHeight / 2;
  DeselectAllObjects();
  s->object->flags |= OBJECT_SELECTED;
  MakeCurve();
  auto* c = static_cast<CurveShape*>(reinterpret_cast<ObjectNode*>(doc->objects.lh_Head)->shape);
  ASSERT_EQ(c->kind, SHAPE_KIND_CURVE);
  // Rotation and scale turn about the centre of the box. If both centres were equal, a curve that
  // ignored the difference would pass as well, so the test first makes sure that they are not.
  EXPECT_GT(std::fabs(c->referenceY + c->referenceHeight / 2 - strokeCentreY), 0.1) << "the boxes differ";
  for (int k = 0; k < 2; ++k) {
    double x, y;
    firstPoint(c, k * 10, &x, &y);
    // Frames 0 and 10 have different rotations and scales, so one fixed shift of the curve could
    // not satisfy both.
    EXPECT_NEAR(x, want[k][0], 1e-6) << "frame " << k * 10;
    EXPECT_NEAR(y, want[k][1], 1e-6) << "frame " << k * 10;
  }
}

// A curve made from a pressure stroke keeps the stroke's pressure flags but no pressure: it
// draws the same whatever pen pressure the render before it (a light stroke behind) left, and
// the same as without the flags.
TEST_F(CurveFits, ACurveFromAPressureStrokeDrawsAsIfAtFullPressure) {
  UseBrush(BRUSH_ELLIPTICAL, 7, true);
  const ULONG pressure = SHAPE_PRESSURE_SIZE | SHAPE_PRESSURE_OPACITY;
  // Behind: a stroke pressed lightly, rendered first.
  ObjectNode* behind = CreateObjectNode("Light", 1, 1);
  auto* light = new StrokeShape(behind, SHAPE_TRANSFORM_BRUSH | pressure);
  // 9000 of 65535 is about 0.14, far from full pressure and from the 0.61 of the stroke converted
  // below.
  for (double x : {5.0, 55.0}) light->AddPoint(x, 40, 9000, nullptr);
  light->Rebuild();
  RefreshObjectNode(behind, 1);
  ObjectNode* node = CreateObjectNode("Pressed", 1, 1);
  auto* s = new StrokeShape(node, SHAPE_TRANSFORM_BRUSH | pressure);
  for (const P& p : std::vector<P>{{10, 10}, {30, 22}, {50, 12}}) s->AddPoint(p.x, p.y, 40000, nullptr);
  s->Rebuild();
  RefreshObjectNode(node, 1);
  DeselectAllObjects();
  // Only the pressed stroke is selected; the light one stays a stroke and is still rendered behind
  // the curve.
  node->flags |= OBJECT_SELECTED;
  doc->currentObject = node;
  MakeCurve();
  ObjectNode* curve = FirstInList(&doc->objects);
  ASSERT_EQ(curve->shape->kind, SHAPE_KIND_CURVE);
  // Without the flags on the curve the comparisons below would hold for any pressure and prove
  // nothing.
  ASSERT_EQ(curve->shape->flags & pressure, pressure) << "the flags came along";
  std::vector<std::vector<UBYTE>> frames;
  for (double left : {0.2, 0.9}) {
    // Two very different values, set right before the render: if the curve read the pressure left
    // over, the two frames would differ.
    PenPressure = left;  // what a render before it left
    RenderInFull(doc, 0);
    frames.push_back(Bytes(Frame()));
  }
  EXPECT_EQ(frames[0], frames[1]);
  curve->shape->flags &= ~pressure;
  // The flags were changed directly, so the object has to be marked before it is rendered again.
  MarkObjectChanged(curve);
  RenderInFull(doc, 0);
  EXPECT_EQ(Bytes(Frame()), frames[0]) << "as without the flags";
  // The pressure is global and would carry over into later tests.
  PenPressure = 1.0;
}

}  // namespace
