// The Edit Objects tool's drags through the document window: each result worked out by hand
// from the drag rules (the offset d = start - mouse in the object's coordinates, the opposite
// side or the pivot staying where it was), each drag keyed at the current frame and one undo
// step with its own text.
#include <algorithm>
#include <cmath>
#include <tuple>

#include "document/objectcommands.h"
#include "editobjects_fixture.h"
#include "engine/drawmodes.h"
#include "engine/gradient.h"

namespace {

using namespace edittest;
using tooltest::At;
using tooltest::Bytes;

class EditDrag : public EditObjectsTest {};

void ExpectCorners(const Corners& got, const Corners& want, const std::string& what) {
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(got[i], want[i], 1e-9) << what << " value " << i;
}
Corners Rect(double x0, double y0, double x1, double y1) { return {x0, y0, x1, y0, x1, y1, x0, y1}; }

// The box (20, 10)-(60, 40): w = 40, h = 30, its pivot in the middle at (40, 25).
TEST_F(EditDrag, EachScaleHandleKeepsTheOppositeSideOrThePivotWhereItWas) {
  struct Case {
    const char* what;
    double hx, hy, mx, my;
    ULONG q;
    Corners want;
    double sx, sy;
  } cases[] = {
      // Corner (w, h): sx = (w - dx) / w = (40 + 20) / 40, sy = (30 + 15) / 30; (0, 0) stays.
      {"bottom right", 60, 40, 80, 55, 0, Rect(20, 10, 80, 55), 1.5, 1.5},
      // The same about the pivot (40, 25): half the growth each way.
      {"bottom right about the pivot", 60, 40, 80, 55, QK_QUAL_META, Rect(10, 2.5, 70, 47.5), 1.5, 1.5},
      // Corner (0, 0): sx = (w + dx) / w with d = (10, 6); (w, h) stays.
      {"top left", 20, 10, 10, 4, 0, Rect(10, 4, 60, 40), 1.25, 1.2},
      // Corner (w, 0): sx = (w - dx) / w, sy = (h + dy) / h; (0, h) stays.
      {"top right", 60, 10, 70, 4, 0, Rect(20, 4, 70, 40), 1.25, 1.2},
      // Corner (0, h): sx = (w + dx) / w, sy = (h - dy) / h with d = (10, -6); (w, 0) stays.
      {"bottom left", 20, 40, 10, 46, 0, Rect(10, 10, 60, 46), 1.25, 1.2},
      // The edges change one axis; the mouse's other axis does nothing.
      {"right edge", 60, 25, 70, 30, 0, Rect(20, 10, 70, 40), 1.25, 1.0},
      {"left edge", 20, 25, 12, 20, 0, Rect(12, 10, 60, 40), 1.2, 1.0},
      {"top edge", 40, 10, 45, 4, 0, Rect(20, 4, 60, 40), 1.0, 1.2},
      {"bottom edge", 40, 40, 45, 49, 0, Rect(20, 10, 60, 49), 1.0, 1.3},
      // Constrained: the corner gives both the larger magnitude, 1.5 (not 35 / 30).
      {"bottom right constrained", 60, 40, 80, 45, QK_QUAL_SHIFT, Rect(20, 10, 80, 55), 1.5, 1.5},
      // Dragged past the anchor the x axis mirrors (sx = -20 / 40) and stays mirrored at
      // the larger magnitude; the top left corner stays.
      {"mirrored constrained", 60, 40, 0, 55, QK_QUAL_SHIFT, {20, 10, -40, 10, -40, 55, 20, 55}, -1.5, 1.5},
      // An edge constrained: the other axis takes its magnitude; (0, h) stays.
      {"right edge constrained", 60, 25, 80, 25, QK_QUAL_SHIFT, Rect(20, -5, 80, 40), 1.5, 1.5},
  };
  Canvas();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ObjectNode* o = Box(20, 10, 60, 40);
    ASSERT_NE(o, nullptr);
    DragWith(c.q, {{c.hx, c.hy}, {(c.hx + c.mx) / 2, (c.hy + c.my) / 2}, {c.mx, c.my}});
    ExpectCorners(CornersOf(o), c.want, c.what);
    double sx, sy;
    S(o)->GetScale(&sx, &sy);
    EXPECT_NEAR(sx, c.sx, 1e-9);
    EXPECT_NEAR(sy, c.sy, 1e-9);
    // Keyed at the frame, one step.
    ASSERT_NE(FindChannelKey(&S(o)->xScale, 0), nullptr);
    EXPECT_NEAR(FindChannelKey(&S(o)->xScale, 0)->value, c.sx, 1e-9);
    EXPECT_STREQ(FirstUndoText(CurrentDocument), "Scale Change");
    UndoLastStep();
    ExpectCorners(CornersOf(FirstInList(&CurrentDocument->objects)), Rect(20, 10, 60, 40), "undone");
    FreeObjectNode(FirstInList(&CurrentDocument->objects));
  }
}

TEST_F(EditDrag, AnAxisWithoutExtentIsNotScaled) {
  Canvas();
  // A vertical line: no width.
  ObjectNode* o = Curve({{40, 10}, {40, 50}});
  ASSERT_EQ(CornersOf(o)[2] - CornersOf(o)[0], 0.0);
  DragWith(0, {{40, 50}, {60, 70}});
  double sx, sy;
  S(o)->GetScale(&sx, &sy);
  EXPECT_EQ(sx, 1.0);
  // (0, 0) stays: sy = (h - dy) / h with h = 40, dy = -20.
  EXPECT_NEAR(sy, 1.5, 1e-9);
  ExpectCorners(CornersOf(o), Rect(40, 10, 40, 70), "the line grew down only");
}

// The rotation handle lies 20 pixels out from the right edge's middle along the top edge:
// (80, 25), with the pivot at (40, 25).
TEST_F(EditDrag, RotationFollowsTheMouseAroundThePivotAndSnapsTo45DegreesConstrained) {
  Canvas();
  ObjectNode* o = Box(20, 10, 60, 40);
  DragWith(0, {{80, 25}, {90, 5}});
  const double a = std::atan2(20.0, 50.0);
  EXPECT_NEAR(S(o)->GetRotation(), a, 1e-9) << "counter-clockwise on the screen";
  // Corner (60, 10) is (20, -15) from the pivot: turned, (20 c - 15 s, -20 s - 15 c).
  const double c = std::cos(a), s = std::sin(a);
  const Corners got = CornersOf(o);
  EXPECT_NEAR(got[2], 40 + 20 * c - 15 * s, 1e-9);
  EXPECT_NEAR(got[3], 25 - 20 * s - 15 * c, 1e-9);
  EXPECT_STREQ(FirstUndoText(CurrentDocument), "Rotation Change");
  EXPECT_NE(FindChannelKey(&S(o)->rotationChannel, 0), nullptr);
  UndoLastStep();
  EXPECT_EQ(S(FirstInList(&CurrentDocument->objects))->GetRotation(), 0.0);
  FreeObjectNode(FirstInList(&CurrentDocument->objects));

  // Constrained from 0: the whole degrees turned, rounded to a multiple of 45.
  struct Step {
    double dx, dy, degrees;
  } steps[] = {
      {50, -20, 0},   // 21.8 degrees
      {40, -18, 45},  // 24.2
      {50, 20, 0},    // -21.8
      {40, 18, -45},  // -24.2
  };
  for (const Step& st : steps) {
    ObjectNode* b = Box(20, 10, 60, 40);
    DragWith(QK_QUAL_SHIFT, {{80, 25}, {40 + st.dx, 25 + st.dy}});
    EXPECT_NEAR(Degrees(S(b)->GetRotation()), st.degrees, 1e-9) << st.dx << "," << st.dy;
    FreeObjectNode(b);
  }
}

TEST_F(EditDrag, TurningPastTheMouseAnglesWrapDoesNotSpinTheObject) {
  Canvas();
  ObjectNode* o = Box(20, 10, 60, 40);
  // Around the pivot (40, 25) counter-clockwise, past the left (pi) and on past the right
  // (2 pi): the rotation is the angle turned, unwrapped.
  const double points[][2] = {{40, -15}, {0, 20}, {0, 30}, {40, 65}, {80, 30}, {80, 20}};
  const double turned[] = {M_PI / 2, M_PI - std::atan(0.125), M_PI + std::atan(0.125), 1.5 * M_PI,
                           2 * M_PI - std::atan(0.125), 2 * M_PI + std::atan(0.125)};
  Press(80, 25);
  for (size_t i = 0; i < 6; ++i) {
    MoveTo(points[i][0], points[i][1]);
    EXPECT_NEAR(S(o)->GetRotation(), turned[i], 1e-5) << "step " << i;
  }
  Release(80, 20);
  // Just below the right is a small clockwise turn, not most of a turn the other way.
  FreeObjectNode(o);
  ObjectNode* b = Box(20, 10, 60, 40);
  DragWith(0, {{80, 25}, {80, 30}});
  EXPECT_NEAR(S(b)->GetRotation(), -std::atan(0.125), 1e-5) << "just below the right is a small clockwise turn";
}

TEST_F(EditDrag, AMoveKeysThePositionAndIsOneStepAndOnlyDragsMove) {
  Document* d = Canvas();
  ObjectNode* o = Box(20, 10, 60, 40);
  const std::vector<UBYTE> before = Bytes(Frame());
  // A move without the drag bit changes nothing and records nothing.
  Press(40, 25);
  Tool()->MouseMove(d, 50, 30, 0);
  Tool()->MouseUp(d, 50, 30, 0);
  Release(40, 25);
  ExpectCorners(CornersOf(o), Rect(20, 10, 60, 40), "no drag bit");
  EXPECT_EQ(FirstUndoText(d), nullptr);

  DragWith(0, {{40, 25}, {45, 27}, {50, 30}});
  ExpectCorners(CornersOf(o), Rect(30, 15, 70, 45), "moved by (10, 5)");
  Keypoint* kx = FindChannelKey(&S(o)->xPosition, 0);
  ASSERT_NE(kx, nullptr);
  EXPECT_EQ(kx->value, 50.0);
  EXPECT_EQ(FindChannelKey(&S(o)->yPosition, 0)->value, 30.0);
  EXPECT_STREQ(FirstUndoText(d), "Position Change");
  // The release rendered the object where it now is.
  EXPECT_EQ(At(Frame(), 65, 42), At(Frame(), 40, 25)) << "painted at its new place";
  EXPECT_NE(At(Frame(), 25, 12), At(Frame(), 40, 25)) << "gone from the old";
  UndoLastStep();
  ExpectCorners(CornersOf(FirstInList(&d->objects)), Rect(20, 10, 60, 40), "undone");
  EXPECT_EQ(Bytes(Frame()), before);
  EXPECT_EQ(FirstUndoText(d), nullptr) << "one step";
}

// What the rest of the program hears of a drag: outlines only while it runs (the frame is not
// rendered again for every move), the appearance and the object data once at the release.
TEST_F(EditDrag, ADragPostsOutlinesWhileItMovesAndTheFullChangeOnceAtTheRelease) {
  struct Log {
    Log() { listener = AddChangeListener([](ULONG f, void* self) { static_cast<Log*>(self)->flags.push_back(f); }, this, 1000); }
    ~Log() { RemoveChangeListener(listener); }
    LONG Count(ULONG bits) const {
      LONG n = 0;
      for (ULONG f : flags) n += (f & bits) == bits;
      return n;
    }
    std::vector<ULONG> flags;
    ChangeListener* listener;
  };
  Canvas();
  for (const auto& [what, from, to] : std::vector<std::tuple<const char*, std::array<double, 2>, std::array<double, 2>>>{
           {"move", {40, 25}, {50, 30}}, {"scale", {60, 40}, {70, 50}}, {"rotate", {80, 25}, {70, 5}}}) {
    SCOPED_TRACE(what);
    ObjectNode* o = Box(20, 10, 60, 40);
    Log log;
    Press(from[0], from[1]);
    const size_t atPress = log.flags.size();
    MoveTo((from[0] + to[0]) / 2, (from[1] + to[1]) / 2);
    MoveTo(to[0], to[1]);
    std::vector<ULONG> moving(log.flags.begin() + (long)atPress, log.flags.end());
    EXPECT_GE(std::count_if(moving.begin(), moving.end(), [](ULONG f) { return f & CHANGE_OUTLINES_ONLY; }), 2);
    for (ULONG f : moving) EXPECT_FALSE(f & CHANGE_APPEARANCE) << std::hex << f << " while moving";
    const LONG before = log.Count(CHANGE_APPEARANCE | CHANGE_OBJECT_DATA);
    Release(to[0], to[1]);
    EXPECT_EQ(log.Count(CHANGE_APPEARANCE | CHANGE_OBJECT_DATA) - before, 1) << "once at the release";
    FreeObjectNode(o);
  }
  // A click on the body changes nothing and posts no re-render.
  ObjectNode* o = Box(20, 10, 60, 40);
  const std::string lastStep = FirstUndoText(CurrentDocument) ? FirstUndoText(CurrentDocument) : "";
  Log log;
  DragWith(0, {{40, 25}});
  EXPECT_EQ(log.Count(CHANGE_APPEARANCE), 0);
  EXPECT_EQ(std::string(FirstUndoText(CurrentDocument) ? FirstUndoText(CurrentDocument) : ""), lastStep) << "no step";
  FreeObjectNode(o);
}

TEST_F(EditDrag, AConstrainedMoveGoesAlongTheAxesOrTheDiagonal) {
  struct Case {
    double mx, my, px, py;
  } cases[] = {
      {50, 27, 50, 25},  // mostly across: horizontal
      {42, 40, 40, 40},  // mostly down: vertical
      {50, 32, 50, 35},  // between: the diagonal, by the horizontal distance
      {46, 34, 49, 34},  // between, mostly down: by the vertical distance
  };
  Canvas();
  for (const Case& c : cases) {
    ObjectNode* o = Box(20, 10, 60, 40);
    // Held from the first move: at the press it would take the object out of the selection.
    Press(40, 25);
    MoveTo(c.mx, c.my, QK_QUAL_SHIFT);
    Release(c.mx, c.my, QK_QUAL_SHIFT);
    double x, y;
    S(o)->GetPosition(&x, &y);
    EXPECT_EQ(x, c.px) << c.mx << "," << c.my;
    EXPECT_EQ(y, c.py) << c.mx << "," << c.my;
    FreeObjectNode(o);
  }
}

TEST_F(EditDrag, AMoveAtAnotherFrameMakesAMotionPathWhoseKeysAndTangentsDrag) {
  Document* d = Canvas();
  ObjectNode* o = Box(20, 10, 60, 40);
  SeekTo(10);
  DragWith(0, {{40, 25}, {40, 85}});
  Shape* s = S(o);
  ASSERT_EQ(CountChannelKeys(&s->xPosition), 2);
  ASSERT_EQ(CountChannelKeys(&s->yPosition), 2);
  EXPECT_EQ(FindChannelKey(&s->yPosition, 0)->value, 25.0);
  EXPECT_EQ(FindChannelKey(&s->yPosition, 10)->value, 85.0);

  // Its path is drawn: the middle of the segment shows the feedback, beside it the frame.
  OverlayErase(window, OVERLAY_ALL, 0);
  const ULONG onPath = ShownAt(40, 55), beside = ShownAt(45, 55);
  Tool()->Finish(0);
  EXPECT_NE(ShownAt(40, 55), onPath) << "the path between the keys";
  EXPECT_EQ(ShownAt(45, 55), beside);

  // The first key is grabbed before the body; it moves with the mouse.
  Keypoint* ky0 = FindChannelKey(&s->yPosition, 0);
  Keypoint* kx0 = FindChannelKey(&s->xPosition, 0);
  DragWith(0, {{40, 25}, {48, 30}});
  EXPECT_EQ(kx0->value, 48.0);
  EXPECT_EQ(ky0->value, 30.0);
  EXPECT_EQ(FindChannelKey(&s->yPosition, 10)->value, 85.0) << "the other key stays";
  EXPECT_STREQ(FirstUndoText(d), "Keypoint Change");
  double x, y;
  s->GetPosition(&x, &y);
  EXPECT_EQ(y, 85.0) << "the object at the current frame stays";
  UndoLastStep();
  s = S(FirstInList(&d->objects));
  EXPECT_EQ(FindChannelKey(&s->xPosition, 0)->value, 40.0);

  // Pulled out of the first key with the alternate key: only its second (leaving) tangent,
  // four times the handle's offset from the key.
  DragWith(QK_QUAL_META, {{40, 25}, {44, 28}, {50, 35}});
  kx0 = FindChannelKey(&s->xPosition, 0);
  ky0 = FindChannelKey(&s->yPosition, 0);
  EXPECT_NEAR(EditKeyTangent2(kx0), 40.0, 1e-9);
  EXPECT_NEAR(EditKeyTangent2(ky0), 40.0, 1e-9);
  EXPECT_EQ(kx0->value, 40.0) << "the key itself stays";
  EXPECT_STREQ(FirstUndoText(d), "Keypoint Change");
  // The curve leaves the key along the tangent: a quarter of the way it has moved right and down.
  const double tx = ((kx0->c3 * 0.25 + kx0->c2) * 0.25 + kx0->c1) * 0.25 + kx0->c0;
  EXPECT_GT(tx, 40.0);

  // Pulled out of the last key: only its first (arriving) tangent.
  Keypoint* kx1 = FindChannelKey(&s->xPosition, 10);
  Keypoint* ky1 = FindChannelKey(&s->yPosition, 10);
  DragWith(QK_QUAL_META, {{40, 85}, {36, 82}, {30, 75}});
  EXPECT_NEAR(EditKeyTangent1(kx1), 4 * (40.0 - 30.0), 1e-9);
  EXPECT_NEAR(EditKeyTangent1(ky1), 4 * (85.0 - 75.0), 1e-9);
  EXPECT_NEAR(EditKeyTangent2(kx0), 40.0, 1e-9) << "the first key's tangent stays";

  // The drawn handle of that tangent drags it on; linked and pulled, nothing else changes.
  DragWith(0, {{30, 75}, {35, 70}});
  EXPECT_NEAR(EditKeyTangent1(kx1), 4 * (40.0 - 35.0), 1e-9);
  EXPECT_NEAR(EditKeyTangent1(ky1), 4 * (85.0 - 70.0), 1e-9);
}

TEST_F(EditDrag, AnAlternateDragDuplicatesOnceAndTheCopiesMove) {
  Document* d = Canvas();
  ObjectNode* a = Box(20, 10, 60, 40, "A");
  ObjectNode* b = Box(80, 10, 120, 40, "B");
  a->flags |= OBJECT_SELECTED;  // both selected, B current
  DragWith(QK_QUAL_ALT, {{40, 25}, {42, 45}, {44, 65}, {40, 75}});
  ASSERT_EQ(CountListQk(&d->objects), 4) << "one copy of each, once";
  EXPECT_FALSE(Selected(a));
  EXPECT_FALSE(Selected(b));
  ExpectCorners(CornersOf(a), Rect(20, 10, 60, 40), "the source stays");
  ExpectCorners(CornersOf(b), Rect(80, 10, 120, 40), "the other source stays");
  // The copies come in front in the order of their sources.
  ObjectNode* first = FirstInList(&d->objects);
  ObjectNode* second = NextInList(first);
  EXPECT_TRUE(Selected(first) && Selected(second));
  ExpectCorners(CornersOf(first), Rect(80, 60, 120, 90), "B's copy moved by (0, 50)");
  ExpectCorners(CornersOf(second), Rect(20, 60, 60, 90), "A's copy too");
  EXPECT_EQ(d->currentObject, first) << "the current object's copy is current";
  EXPECT_STREQ(FirstUndoText(d), "Duplicate");
  UndoLastStep();
  EXPECT_EQ(CountListQk(&d->objects), 2) << "one step takes the copies away";
  // The alternate key only at the move does not duplicate.
  Press(40, 25);
  MoveTo(40, 35, QK_QUAL_ALT);
  Release(40, 35, QK_QUAL_ALT);
  EXPECT_EQ(CountListQk(&d->objects), 2);
}

TEST_F(EditDrag, ThePivotFollowsTheMouseAndTheDrawingStays) {
  Document* d = Canvas();
  ObjectNode* o = Box(20, 10, 60, 40);
  Tool()->mode = EDIT_PIVOT;
  DragWith(0, {{40, 25}, {50, 30}});
  double px, py, x, y;
  S(o)->GetPivot(&px, &py);
  EXPECT_EQ(px, 30.0);
  EXPECT_EQ(py, 20.0);
  S(o)->GetPosition(&x, &y);
  EXPECT_EQ(x, 50.0) << "the position is the pivot's place";
  EXPECT_EQ(y, 30.0);
  ExpectCorners(CornersOf(o), Rect(20, 10, 60, 40), "the drawing stays");
  EXPECT_STREQ(FirstUndoText(d), "Pivot Change");
  // Grabbed 8 pixels right and below its centre it is hit; 8 left or above it is not.
  DragWith(0, {{58, 38}, {60, 40}});
  S(o)->GetPivot(&px, &py);
  EXPECT_EQ(px, 32.0);
  EXPECT_EQ(py, 22.0);
  for (const auto& miss : {std::array<double, 2>{44, 32}, std::array<double, 2>{52, 24}}) {
    DragWith(0, {miss, {miss[0] + 3, miss[1] + 3}});
    S(o)->GetPivot(&px, &py);
    EXPECT_EQ(px, 32.0) << miss[0] << "," << miss[1];
    EXPECT_EQ(py, 22.0);
  }
}

TEST_F(EditDrag, PointsMoveTogetherAndAClickOnTheCurveInsertsOne) {
  Document* d = Canvas();
  ObjectNode* o = Curve({{20, 60}, {60, 60}, {100, 60}});
  Shape* s = S(o);
  Tool()->mode = EDIT_POINTS;
  Tool()->UpdateOptions();
  ASSERT_EQ(Tool()->mode, EDIT_POINTS);
  auto point = [&](LONG i) {
    double x, y;
    s->GetPoint(i, &x, &y);
    return std::array<double, 2>{x, y};
  };
  DragWith(0, {{61, 59}, {62, 65}, {61, 70}});
  // The grabbed point lands on the mouse (not offset by where it was grabbed).
  EXPECT_EQ(point(1), (std::array<double, 2>{61, 70}));
  EXPECT_TRUE(s->IsPointSelected(1));
  EXPECT_FALSE(s->IsPointSelected(0));
  EXPECT_STREQ(FirstUndoText(d), "Control Point Change");
  // The constrain key adds to the points; both then move by the same offset.
  Press(20, 60, QK_QUAL_SHIFT);
  Release(20, 60, QK_QUAL_SHIFT);
  EXPECT_TRUE(s->IsPointSelected(0) && s->IsPointSelected(1));
  DragWith(0, {{20, 60}, {25, 50}});
  EXPECT_EQ(point(0), (std::array<double, 2>{25, 50}));
  EXPECT_EQ(point(1), (std::array<double, 2>{66, 60}));
  EXPECT_EQ(point(2), (std::array<double, 2>{100, 60}));
  // With the constrain key again on a selected point it leaves the selection, undragged.
  DragWith(QK_QUAL_SHIFT, {{25, 50}, {30, 40}});
  EXPECT_FALSE(s->IsPointSelected(0));
  EXPECT_EQ(point(0), (std::array<double, 2>{25, 50}));

  // On the straight segment between points 1 and 2: a new point 2 there, then dragged.
  const LONG before = s->GetPointCount();
  DragWith(0, {{83, 60}, {83, 80}});
  ASSERT_EQ(s->GetPointCount(), before + 1);
  EXPECT_EQ(point(2), (std::array<double, 2>{83, 80}));
  EXPECT_STREQ(FirstUndoText(d), "Insert Control Point");
  UndoLastStep();
  EXPECT_EQ(S(FirstInList(&d->objects))->GetPointCount(), before) << "insert and drag are one step";
}

TEST_F(EditDrag, PulledTangentsOfAnEndPointDragOnlyTheTangentThatCounts) {
  Canvas();
  ObjectNode* o = Curve({{20, 60}, {60, 60}, {100, 60}});
  Shape* s = S(o);
  Tool()->mode = EDIT_POINTS;
  auto tangents = [&](LONG i) {
    std::array<double, 4> t{};
    s->GetTangents(i, &t[0], &t[1], &t[2], &t[3]);
    return t;
  };
  // Point 0: its second tangent follows the mouse; the first mirrors it.
  DragWith(QK_QUAL_META, {{20, 60}, {25, 55}, {30, 50}});
  EXPECT_EQ(s->GetPointKind(0), CURVE_KIND_CURVED);
  EXPECT_EQ(s->GetPointKind(1), CURVE_KIND_CURVED);
  auto t = tangents(0);
  EXPECT_NEAR(t[2], 30, 1e-9);
  EXPECT_NEAR(t[3], 50, 1e-9);
  EXPECT_NEAR(t[0], 10, 1e-9);
  EXPECT_NEAR(t[1], 70, 1e-9);
  // The last point: its first tangent.
  DragWith(QK_QUAL_META, {{100, 60}, {95, 65}, {90, 70}});
  t = tangents(2);
  EXPECT_NEAR(t[0], 90, 1e-9);
  EXPECT_NEAR(t[1], 70, 1e-9);
  // A middle point chooses by the mouse's side: towards the previous point, the first.
  DragWith(QK_QUAL_META, {{60, 60}, {50, 58}, {45, 55}});
  t = tangents(1);
  EXPECT_NEAR(t[0], 45, 1e-9);
  EXPECT_NEAR(t[1], 55, 1e-9);
  EXPECT_NEAR(t[2], 75, 1e-9) << "mirrored";
  EXPECT_NEAR(t[3], 65, 1e-9);
  // Dragging that tangent's handle later keeps the pair opposite, each its own length.
  DragWith(0, {{45, 55}, {60, 50}});
  t = tangents(1);
  EXPECT_NEAR(t[0], 60, 1e-9);
  EXPECT_NEAR(t[1], 50, 1e-9);
  const double other = std::hypot(15.0, 5.0);
  EXPECT_NEAR(t[2], 60, 1e-4);
  EXPECT_NEAR(t[3], 60 + other, 1e-4) << "the other tangent points away, keeping its length";
}

TEST_F(EditDrag, TheGradientsEndsAndLineDrag) {
  Document* d = Canvas();
  PaintSource = PAINT_GRADIENT;
  ObjectNode* o = Box(20, 10, 60, 40);
  PaintSource = PAINT_SOLID;
  Shape* s = S(o);
  ASSERT_NE(s->gradient, nullptr);
  s->SetGradient(5, 15, 35, 15);  // object coordinates: (25, 25) to (55, 25) in the frame
  Tool()->mode = EDIT_GRADIENT;
  Tool()->UpdateOptions();
  ASSERT_EQ(Tool()->mode, EDIT_GRADIENT);
  double x0, y0, x1, y1;
  DragWith(0, {{55, 25}, {58, 30}});
  s->GetGradient(&x0, &y0, &x1, &y1);
  EXPECT_EQ(x1, 38.0);
  EXPECT_EQ(y1, 20.0);
  EXPECT_EQ(x0, 5.0) << "the start stays";
  EXPECT_STREQ(FirstUndoText(d), "Gradient Direction Change");
  // The line between them moves both.
  DragWith(0, {{40, 27}, {40, 32}});
  s->GetGradient(&x0, &y0, &x1, &y1);
  EXPECT_EQ(y0, 20.0);
  EXPECT_EQ(y1, 25.0);
  // The start, constrained around the end: horizontal.
  DragWith(QK_QUAL_SHIFT, {{25, 30}, {10, 32}});
  s->GetGradient(&x0, &y0, &x1, &y1);
  EXPECT_EQ(x0, -10.0);
  EXPECT_EQ(y0, 25.0);
  // A shape painted solid leaves GradientMode.
  s->SetPaintSource(PAINT_SOLID);
  Tool()->UpdateOptions();
  EXPECT_EQ(Tool()->mode, EDIT_TRANSFORM);
}

// A group scaled by 2: its member, picked with the alternate key, follows the mouse exactly.
TEST_F(EditDrag, AGroupMemberMovesInItsGroupsCoordinates) {
  Canvas();
  ObjectNode* a = Box(60, 40, 70, 50, "A");
  ObjectNode* b = Box(80, 40, 90, 50, "B");
  ObjectNode* group = Group(a, b);
  ASSERT_NE(AsGroupShape(group->shape), nullptr);
  ASSERT_EQ(a->parent, group);
  S(group)->SetScale(2, 2);
  Render();
  const Corners before = CornersOf(a);
  ExpectCorners(before, Rect(45, 35, 65, 55), "twice the size about the group's middle (75, 45)");
  // Nothing selected, then the member itself picked and dragged in one gesture.
  DragWith(0, {{10, 110}, {10, 110}});
  ASSERT_EQ(NextSelectedObject(nullptr), nullptr);
  DragWith(QK_QUAL_META, {{55, 45}, {60, 48}, {65, 50}});
  EXPECT_TRUE(Selected(a));
  EXPECT_FALSE(Selected(group));
  ExpectCorners(CornersOf(a), Rect(55, 40, 75, 60), "on the screen exactly as far as the mouse went");
  ExpectCorners(CornersOf(b), Rect(85, 35, 105, 55), "the other member stays");
  // Without the alternate key a click on a member selects its group.
  DragWith(0, {{10, 110}, {10, 110}});
  DragWith(0, {{65, 50}, {65, 50}});
  EXPECT_TRUE(Selected(group));
  EXPECT_FALSE(Selected(a));
}

}  // namespace
