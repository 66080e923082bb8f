// The Edit Objects tool's keys, Edit › Select All and Select None while it is in use, and what
// it draws on the canvas: handles and boxes that erase to the exact picture, the current
// object standing out from the other selected ones, the pivot marker's pattern, tangents too
// close to their point left out, the box away during a drag, the arrowhead of a gradient with
// no length.
#include <array>
#include <cmath>
#include <cstring>

#include "document/objectcommands.h"
#include "editobjects_fixture.h"
#include "engine/drawmodes.h"
#include "engine/gradient.h"
#include "objects/fill.h"

namespace {

using namespace edittest;

class EditFeedback : public EditObjectsTest {
 protected:
  // The display bitmap's bytes.
  std::vector<UBYTE> Display() const {
    const QkNativeBitmap* b = window->displayBitmap;
    return std::vector<UBYTE>(b->base, b->base + (size_t)b->rowBytes * b->height);
  }
  // The canvas with no feedback on it.
  void Bare() { OverlayErase(window, OVERLAY_ALL, 0); }
};

TEST_F(EditFeedback, TheTabKeyCyclesThroughTheEnabledModesOnlyWithToolOptionsOpen) {
  Canvas();
  ObjectNode* c = Curve({{20, 20}, {60, 20}});
  EditObjectsTool* t = Tool();
  EXPECT_EQ(t->Key(0, EDIT_KEY_CYCLE_MODE, 0), 0) << "no Tool Options palette";
  EXPECT_EQ(t->mode, EDIT_TRANSFORM);
  ToggleToolOptionsPalette();
  QkRunPendingQk(100);
  // A solid curve: Transform, Point and Pivot, never Gradient.
  const LONG want[] = {EDIT_POINTS, EDIT_PIVOT, EDIT_TRANSFORM, EDIT_POINTS};
  for (LONG m : want) {
    EXPECT_EQ(t->Key(0, EDIT_KEY_CYCLE_MODE, 0), 1);
    EXPECT_EQ(t->mode, m);
  }
  // A held modifier leaves the key to others.
  for (ULONG q : {(ULONG)QK_QUAL_META, (ULONG)QK_QUAL_SHIFT, (ULONG)QK_QUAL_ALT, (ULONG)QK_QUAL_CTRL, 0x4000u})
    EXPECT_EQ(t->Key(0, EDIT_KEY_CYCLE_MODE, q), 0) << q;
  // Nothing selected: every gadget disabled, the mode stays and the search ends.
  DeselectAllObjects();
  EXPECT_EQ(t->mode, EDIT_TRANSFORM) << "pulled back by the selection";
  EXPECT_EQ(t->Key(0, EDIT_KEY_CYCLE_MODE, 0), 1);
  EXPECT_EQ(t->mode, EDIT_TRANSFORM);
  (void)c;
}

TEST_F(EditFeedback, DeletingControlPointsIsOneStepAndAnEmptiedCurveAndGroupGo) {
  Document* d = Canvas();
  ObjectNode* c = Curve({{20, 20}, {60, 20}, {100, 20}});
  EditObjectsTool* t = Tool();
  EXPECT_EQ(t->Key(0, EDIT_KEY_DELETE, 0), 0) << "outside PointMode the key is not the tool's";
  t->mode = EDIT_POINTS;
  // Nothing selected: handled, nothing recorded.
  EXPECT_EQ(t->Key(0, EDIT_KEY_DELETE, 0), 1);
  EXPECT_EQ(FirstUndoText(d), nullptr);
  DragWith(0, {{60, 20}, {60, 20}});
  ASSERT_TRUE(S(c)->IsPointSelected(1));
  EXPECT_EQ(t->Key(0, EDIT_KEY_BACKSPACE, 0), 1);
  ASSERT_EQ(S(c)->GetPointCount(), 2);
  double x, y;
  S(c)->GetPoint(1, &x, &y);
  EXPECT_EQ(x, 100.0) << "the middle point went";
  EXPECT_STREQ(FirstUndoText(d), "Delete Control Point");
  UndoLastStep();
  EXPECT_EQ(S(FirstInList(&d->objects))->GetPointCount(), 3);

  // Two curves in a group; each emptied in turn, the group goes with the last.
  FreeObjectNode(FirstInList(&d->objects));
  ObjectNode* a = Curve({{20, 60}, {60, 60}}, "A");
  ObjectNode* b = Curve({{20, 90}, {60, 90}}, "B");
  Group(a, b);
  ASSERT_EQ(CountListQk(&d->objects), 1);
  for (ObjectNode* m : {a, b}) {
    SelectObjectOnly(m);
    t->mode = EDIT_POINTS;
    S(m)->SelectPoint(-1, 1);
    EXPECT_EQ(t->Key(0, EDIT_KEY_DELETE, 0), 1);
  }
  EXPECT_EQ(CountListQk(&d->objects), 0) << "the emptied group is gone too";
  EXPECT_EQ(d->currentObject, nullptr);
  UndoLastStep();
  EXPECT_EQ(CountListQk(&d->objects), 1) << "the group comes back with its member";
  ObjectNode* back = FirstInList(&d->objects);
  ASSERT_NE(AsGroupShape(back->shape), nullptr);
  ASSERT_EQ(CountListQk(back->shape->GroupMembers()), 1);
  EXPECT_EQ(S(FirstInList(back->shape->GroupMembers()))->GetPointCount(), 2);
}

// The Delete key is Edit › Delete's: editing points, it takes the selected points.
TEST_F(EditFeedback, EditDeleteTakesTheSelectedPointsInPointModeAndTheObjectOtherwise) {
  Document* d = Canvas();
  ObjectNode* c = Curve({{20, 20}, {60, 20}, {100, 20}});
  Tool()->mode = EDIT_POINTS;
  S(c)->SelectPoint(0, 1);
  DocumentClear(nullptr);
  ASSERT_EQ(CountListQk(&d->objects), 1);
  EXPECT_EQ(S(c)->GetPointCount(), 2);
  EXPECT_STREQ(FirstUndoText(d), "Delete Control Point");
  Tool()->mode = EDIT_TRANSFORM;
  DocumentClear(nullptr);
  EXPECT_EQ(CountListQk(&d->objects), 0);
}

TEST_F(EditFeedback, SelectAllAndNoneReachTheToolAlsoWhenItIsParked) {
  Document* d = Canvas();
  ObjectNode* a = Curve({{20, 20}, {60, 20}}, "A");
  ObjectNode* b = Curve({{20, 60}, {60, 60}}, "B");
  DocumentSelectAll(nullptr);
  EXPECT_TRUE(Selected(a) && Selected(b));
  EXPECT_EQ(CountListQk(&d->objects), 2) << "no selection operation was made";
  DocumentSelectNone(nullptr);
  EXPECT_FALSE(Selected(a) || Selected(b));
  // In PointMode: the points of the selected objects only.
  SelectObjectOnly(b);
  Tool()->mode = EDIT_POINTS;
  SetCurrentTool(21);  // the Magnifier parks the tool
  ASSERT_NE(SavedDrawingTool, nullptr);
  DocumentSelectAll(nullptr);
  EXPECT_TRUE(S(b)->IsPointSelected(0) && S(b)->IsPointSelected(1));
  EXPECT_FALSE(S(a)->IsPointSelected(0));
  EXPECT_FALSE(Selected(a)) << "no further object";
  DocumentSelectNone(nullptr);
  EXPECT_FALSE(S(b)->IsPointSelected(0) || S(b)->IsPointSelected(1));
  EXPECT_TRUE(Selected(b));
}

TEST_F(EditFeedback, HandlesStandOutAndEraseToTheExactPicture) {
  Canvas();
  ObjectNode* back = Box(20, 10, 60, 40, "Back");
  ObjectNode* front = Box(80, 60, 120, 90, "Front");
  back->flags |= OBJECT_SELECTED;
  Bare();
  const std::vector<UBYTE> plain = Display();
  Tool()->Finish(0);
  // The current object's handles in contrast (light pixels darkened, dark ones lightened),
  // the other selected one's tinted red; a filled handle covers 5 x 5 around its corner.
  auto red = [](ULONG p) { return (p >> 16) >= 0xF0 && (p & 0xFFFF) == 0; };
  EXPECT_EQ(ShownAt(82, 62), 0xFFFFFFu) << "red lightened";
  EXPECT_EQ(ShownAt(78, 58), 0xFFFFFFu) << "the dark canvas lightened";
  EXPECT_EQ(ShownAt(80, 60), 0x000000u) << "where the box's edge crosses it, lightened twice";
  EXPECT_TRUE(red(ShownAt(62, 42))) << std::hex << ShownAt(62, 42);
  EXPECT_TRUE(red(ShownAt(58, 38)));
  EXPECT_EQ(ShownAt(63, 43), 0x000000u) << "outside the handle";
  EXPECT_EQ(ShownAt(140, 75), 0xFFFFFFu) << "the rotation handle, 20 out from the right edge";
  EXPECT_NE(Display(), plain);
  OverlayErase(window, OVERLAY_OBJECT_OUTLINES, 0);
  EXPECT_EQ(Display(), plain) << "erased exactly";
  (void)front;
  // Choosing another tool takes the feedback away.
  Tool()->Finish(0);
  SetCurrentTool(TOOL_FREEHAND);
  EXPECT_EQ(OverlayPlots(OVERLAY_OBJECT_OUTLINES), 0);
}

TEST_F(EditFeedback, ThePivotMarkerIsACircleWithACross) {
  Canvas();
  Box(20, 10, 60, 40);
  Tool()->mode = EDIT_PIVOT;
  Bare();
  Tool()->Finish(0);
  // Inside the red box, centred on the pivot (40, 25): each set bit lightened.
  const UWORD rows[15] = {0x07C0, 0x1830, 0x2008, 0x5014, 0x4824, 0x8442, 0x8282, 0x8102,
                          0x8282, 0x8442, 0x4824, 0x5014, 0x2008, 0x1830, 0x07C0};
  for (LONG r = 0; r < 15; ++r)
    for (LONG c = 0; c < 15; ++c) {
      const bool set = (rows[r] >> (15 - c)) & 1;
      EXPECT_EQ(ShownAt(33 + c, 18 + r), set ? 0xFFFFFFu : 0xFF0000u) << "row " << r << " column " << c;
    }
  // And the box around the object.
  EXPECT_EQ(ShownAt(40, 10), 0xFFFFFFu);
}

TEST_F(EditFeedback, TangentsTooCloseToTheirPointAreNotDrawn) {
  Canvas();
  ObjectNode* c = Curve({{20, 60}, {60, 60}, {100, 60}});
  Shape* s = S(c);
  Tool()->mode = EDIT_POINTS;
  s->SetPointKind(1, CURVE_KIND_CURVED);
  s->SetPointKind(2, CURVE_KIND_CURVED);
  s->SelectPoint(1, 1);
  auto plots = [&] {
    Bare();
    Tool()->Finish(0);
    return OverlayPlots(OVERLAY_OBJECT_OUTLINES);
  };
  // Within 2 window pixels each way: the three handles only (two hollow, one filled).
  s->SetTangents(1, 58, 62, 62, 58);
  const LONG points = plots();
  EXPECT_EQ(points, 16 + 25 + 16);
  // 3 pixels out in x: each tangent's hollow handle and its line.
  s->SetTangents(1, 57, 60, 63, 60);
  EXPECT_GT(plots(), points + 2 * 16);
  // An unselected point shows no tangents.
  s->SelectPoint(1, 0);
  EXPECT_EQ(plots(), 3 * 16);
}

TEST_F(EditFeedback, DuringADragOnlyTheMotionPathIsDrawnAndTheBoxComesBackAfter) {
  Canvas();
  ObjectNode* o = Box(20, 10, 60, 40);
  Press(40, 25);
  MoveTo(50, 30);
  EXPECT_EQ(OverlayPlots(OVERLAY_OBJECT_OUTLINES), 0) << "no box while dragging";
  EXPECT_GT(OverlayPlots(OVERLAY_TOOL_FEEDBACK), 0) << "the object's outline";
  Release(50, 30);
  EXPECT_GT(OverlayPlots(OVERLAY_OBJECT_OUTLINES), 0) << "the box and its handles again";
  EXPECT_EQ(ShownAt(72, 47), 0xFFFFFFu) << "its corner handle where it now is";
  // With two keys the path is drawn during the drag too.
  SeekTo(5);
  DragWith(0, {{50, 30}, {60, 30}});
  SeekTo(5);
  Press(60, 30);
  MoveTo(62, 32);
  EXPECT_GT(OverlayPlots(OVERLAY_OBJECT_OUTLINES), 0) << "the motion path";
  Release(62, 32);
  (void)o;
}

// A curved motion path runs through the object's own places between its keys (the path's
// pieces meet at every twentieth of the way), and a hollow handle marks each key.
TEST_F(EditFeedback, TheMotionPathPassesThroughTheObjectsPlacesBetweenItsKeys) {
  Canvas();
  ObjectNode* o = Box(20, 10, 60, 40);  // its pivot at (40, 25) at frame 0
  SeekTo(10);
  DragWith(0, {{40, 25}, {100, 25}});
  SeekTo(20);
  // By the body, away from the key at (100, 25) that lies under the pivot.
  DragWith(0, {{110, 30}, {110, 90}});
  ASSERT_EQ(CountChannelKeys(&S(o)->xPosition), 3);
  // Where the channels put the object at a quarter, a half and three quarters of the first
  // segment: the path's corners there.
  std::vector<std::array<double, 2>> places;
  for (double t : {2.5, 5.0, 7.5}) {
    SeekTo(t);
    double x, y;
    S(o)->GetPosition(&x, &y);
    places.push_back({x, y});
  }
  ASSERT_GT(std::fabs(places[1][1] - 25.0), 1.0) << "the fixture bends the path";
  SeekTo(20);
  Bare();
  const std::vector<UBYTE> plain = Display();
  Tool()->Finish(0);
  for (const auto& p : places) EXPECT_EQ(ShownAt(std::trunc(p[0]), std::trunc(p[1])), 0xFFFFFFu) << p[0] << "," << p[1];
  // The first key's hollow handle: its ring lit, inside it (away from the path leaving the
  // key to the right) as it was.
  EXPECT_EQ(ShownAt(38, 23), 0xFFFFFFu);
  EXPECT_EQ(ShownAt(42, 27), 0xFFFFFFu);
  EXPECT_EQ(ShownAt(39, 26), 0x000000u);
  OverlayErase(window, OVERLAY_OBJECT_OUTLINES, 0);
  EXPECT_EQ(Display(), plain);
}

// A flood fill's seed shows as a cross of 15 pixels each way, and nothing else of it.
TEST_F(EditFeedback, AWandShowsItsSeedAsACross) {
  Canvas();
  ObjectNode* fill = CreateObjectNode("Flood Fill", 1, 1);
  auto* wand = new WandShape(fill, 0);
  wand->SetSeedPoint(80, 60);
  RefreshObjectNode(fill, 1);
  Render();
  Bare();
  const std::vector<UBYTE> plain = Display();
  Tool()->Finish(0);
  LONG changed = 0;
  const std::vector<UBYTE> shown = Display();
  for (size_t i = 0; i < shown.size(); i += 4) changed += std::memcmp(&shown[i], &plain[i], 4) != 0;
  EXPECT_EQ(changed, 29) << "two lines of 15 crossing";
  for (LONG k = -7; k <= 7; ++k) {
    EXPECT_NE(ShownAt(80 + k, 60), 0u) << k;
    EXPECT_NE(ShownAt(80, 60 + k), 0u) << k;
  }
}

TEST_F(EditFeedback, AGradientWithoutLengthPointsItsArrowAsAZeroVectorsAngle) {
  Canvas();
  PaintSource = PAINT_GRADIENT;
  ObjectNode* o = Box(20, 10, 100, 90);
  PaintSource = PAINT_SOLID;
  S(o)->SetGradient(40, 40, 40, 40);  // (60, 50) in the frame
  Tool()->mode = EDIT_GRADIENT;
  Bare();
  Tool()->Finish(0);
  // 4.71239 -/+ 45 degrees: strokes down-left and down-right of the middle, none up.
  auto lit = [&](double x, double y) {
    return ShownAt(x, y) == 0xFFFFFFu || ShownAt(x, y - 1) == 0xFFFFFFu || ShownAt(x, y + 1) == 0xFFFFFFu;
  };
  for (double k : {3.0, 4.0, 5.0, 6.0}) {
    EXPECT_TRUE(lit(60 - k, 50 + k)) << "down-left " << k;
    EXPECT_TRUE(lit(60 + k, 50 + k)) << "down-right " << k;
    EXPECT_FALSE(lit(60 - k, 50 - k)) << "up-left " << k;
    EXPECT_FALSE(lit(60 + k, 50 - k)) << "up-right " << k;
  }
  EXPECT_EQ(ShownAt(60, 42), 0xFF0000u) << "nothing above";
}

}  // namespace
