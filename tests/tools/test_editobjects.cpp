// The Edit Objects tool's hit tests, pointers and selection through the document window: the
// handle boxes and their order among overlapping handles, the pointer of every scale handle
// at a turn and mirrored, picking (outermost group, the box under a faint selection), the
// constrain key's toggles, marquees, and the four edit modes in the Tool Options palette.
#include <cmath>

#include "document/objectcommands.h"
#include "editobjects_fixture.h"
#include "engine/drawmodes.h"
#include "engine/masks.h"
#include "objects/fill.h"
#include "tools/commands_pending.h"

namespace {

using namespace edittest;
using tooltest::At;

class EditSelect : public EditObjectsTest {
 protected:
  // The hover's verdict at a point: the kind a press would grab and the window's pointer.
  std::pair<LONG, LONG> HoverAt(double x, double y) {
    Hover(x, y);
    return {Tool()->hitKind, window->cursor};
  }
  QkPalette* OpenToolOptions() {
    ToggleToolOptionsPalette();
    QkRunPendingQk(100);
    return FindPaletteQk(11);
  }
  static bool Enabled(QkPalette* p, LONG id) {
    SetCurrentPaletteObjQk(p);
    QkItem* it = FindItemQk(id);
    return it && !it->disabled;
  }
  static double On(QkPalette* p, LONG id) {
    SetCurrentPaletteObjQk(p);
    return GetGadgetValueQk(id);
  }
};

TEST_F(EditSelect, AHandleIsHitWithinThreePixelsEachWay) {
  Canvas();
  Box(20, 10, 60, 40);
  struct Case {
    double x, y;
    LONG kind;
  } cases[] = {
      {60, 40, DRAG_SCALE_BOTTOM_RIGHT}, {63, 43, DRAG_SCALE_BOTTOM_RIGHT}, {57, 37, DRAG_SCALE_BOTTOM_RIGHT},
      {64, 40, DRAG_NONE},               {60, 44, DRAG_NONE},               {17, 7, DRAG_SCALE_TOP_LEFT},
      {16, 10, DRAG_NONE},               {80, 25, DRAG_ROTATE},             {83, 28, DRAG_ROTATE},
      {84, 25, DRAG_NONE},               {40, 25, DRAG_MOVE},               {100, 100, DRAG_NONE},
  };
  for (const Case& c : cases) EXPECT_EQ(HoverAt(c.x, c.y).first, c.kind) << c.x << "," << c.y;
}

// The handles with boxes of their own: the pivot's runs from 7 pixels before it to 8 after,
// a wand's seed takes 7 pixels each way, and a gradient whose ends fall on one pixel has no
// line to grab (only its ends).
TEST_F(EditSelect, ThePivotTheWandSeedAndTheGradientEndsHaveTheirOwnBoxes) {
  Canvas();
  ObjectNode* box = Box(20, 10, 60, 40);  // its pivot at (40, 25)
  Tool()->mode = EDIT_PIVOT;
  struct Case {
    double x, y;
    LONG kind;
  } pivot[] = {
      {40, 25, DRAG_PIVOT}, {48, 33, DRAG_PIVOT}, {33, 18, DRAG_PIVOT}, {32, 25, DRAG_NONE},
      {40, 17, DRAG_NONE},  {49, 25, DRAG_NONE},  {40, 34, DRAG_NONE},  {20, 10, DRAG_NONE},
  };
  for (const Case& c : pivot) {
    const auto got = HoverAt(c.x, c.y);
    EXPECT_EQ(got.first, c.kind) << "pivot " << c.x << "," << c.y;
    EXPECT_EQ(got.second, c.kind ? EDIT_CURSOR_MOVE : EDIT_CURSOR_ARROW) << "pivot " << c.x << "," << c.y;
  }

  // A flood fill selected on its own: its seed moves it, in every mode but the pivot's.
  Tool()->mode = EDIT_TRANSFORM;
  box->flags &= ~OBJECT_SELECTED;
  ObjectNode* fill = CreateObjectNode("Flood Fill", 1, 1);
  auto* wand = new WandShape(fill, 0);
  wand->SetSeedPoint(100, 60);
  wand->SetTolerance(0.2);
  RefreshObjectNode(fill, 1);
  Render();
  ASSERT_TRUE(Selected(fill));
  Case seed[] = {{100, 60, DRAG_MOVE}, {107, 53, DRAG_MOVE}, {93, 67, DRAG_MOVE}, {108, 60, DRAG_NONE}, {100, 52, DRAG_NONE}};
  for (const Case& c : seed) EXPECT_EQ(HoverAt(c.x, c.y).first, c.kind) << "seed " << c.x << "," << c.y;
  DragWith(0, {{104, 62}, {114, 67}});
  double x, y;
  wand->GetPosition(&x, &y);
  EXPECT_EQ(x, 110.0);
  EXPECT_EQ(y, 65.0);
  EXPECT_STREQ(FirstUndoText(CurrentDocument), "Position Change");
  FreeObjectNode(fill);

  // A gradient of no length: its ends are grabbed, the line between them is not there.
  PaintSource = PAINT_GRADIENT;
  ObjectNode* g = Box(20, 10, 100, 90, "Gradient");
  PaintSource = PAINT_SOLID;
  ShapeOf(g)->SetGradient(40, 40, 40, 40);  // (60, 50) in the frame
  Tool()->mode = EDIT_GRADIENT;
  EXPECT_EQ(HoverAt(60, 50).first, DRAG_GRADIENT_START) << "the start before the end";
  EXPECT_EQ(HoverAt(60, 54).first, DRAG_NONE) << "no line below the ends";
  EXPECT_EQ(HoverAt(65, 50).first, DRAG_NONE) << "no line beside them";
  // Given length, the line is grabbed within 5 pixels of it.
  ShapeOf(g)->SetGradient(10, 40, 70, 40);  // (30, 50) to (90, 50)
  EXPECT_EQ(HoverAt(60, 55).first, DRAG_GRADIENT_LINE);
  EXPECT_EQ(HoverAt(60, 56).first, DRAG_NONE);
  EXPECT_EQ(HoverAt(89, 50).first, DRAG_GRADIENT_END);
}

TEST_F(EditSelect, OverlappingCornersGoToTheFirstAndOverlappingEdgesToTheLast) {
  Canvas();
  // 4 pixels wide: the corners (0, 0) and (w, 0) lie within one another's boxes.
  Box(40, 20, 44, 60);
  EXPECT_EQ(HoverAt(42, 20).first, DRAG_SCALE_TOP_LEFT) << "(0, 0) before (w, 0)";
  EXPECT_EQ(HoverAt(42, 60).first, DRAG_SCALE_BOTTOM_RIGHT) << "(w, h) before (0, h)";
  // 2 high and 8 wide: at (44, 41) the top, bottom and left... midpoints: top (44, 40),
  // bottom (44, 42) are both hit, no corner is; the bottom comes later.
  FreeObjectNode(FirstInList(&CurrentDocument->objects));
  Box(40, 40, 48, 42);
  EXPECT_EQ(HoverAt(44, 41).first, DRAG_SCALE_BOTTOM);
  EXPECT_EQ(HoverAt(47, 41).first, DRAG_SCALE_TOP_RIGHT) << "a corner before any edge";
}

TEST_F(EditSelect, TheFirstSelectedObjectWithAnyHitTakesThePress) {
  Document* d = Canvas();
  ObjectNode* back = Box(20, 10, 60, 40, "Back");
  ObjectNode* front = Box(60, 40, 100, 70, "Front");
  back->flags |= OBJECT_SELECTED;
  // (60, 40) is the back box's bottom right corner and the front box's top left: the front
  // comes first in tree order.
  DragWith(0, {{60, 40}, {50, 30}});
  EXPECT_EQ(CornersOf(front)[0], 50.0) << "the front box scaled from its top left";
  EXPECT_EQ(CornersOf(front)[4], 100.0) << "about its bottom right";
  // The back one took the same kind of drag: its bottom right stays too.
  EXPECT_EQ(CornersOf(back)[4], 60.0);
  EXPECT_EQ(CornersOf(back)[0], 10.0);
  (void)d;
}

TEST_F(EditSelect, EveryScaleHandleShowsItsDoubleArrowAtAnyTurnAndMirrored) {
  Canvas();
  ObjectNode* o = Box(50, 40, 90, 70);
  constexpr LONG H = EDIT_CURSOR_SIZE_HORIZONTAL, V = EDIT_CURSOR_SIZE_VERTICAL, DD = EDIT_CURSOR_SIZE_DIAGONAL_DOWN,
                 DU = EDIT_CURSOR_SIZE_DIAGONAL_UP;
  // The pointers of kinds 3 .. 10 (nominal angles 135, 90, 45, 180, 0, 225, 270, 315 plus the
  // turn, whole degrees; the diagonals swapped once for each mirrored axis).
  struct Case {
    double degrees, sx, sy;
    LONG want[8];
  } cases[] = {
      {0, 1, 1, {DD, V, DU, H, H, DU, V, DD}},
      {46, 1, 1, {H, DD, V, DU, DU, V, DD, H}},
      {-31, 1, 1, {V, DU, H, DD, DD, H, DU, V}},
      {90, 1, 1, {DU, H, DD, V, V, DD, H, DU}},
      {0, -1, 1, {DU, V, DD, H, H, DD, V, DU}},
      {0, 1, -1, {DU, V, DD, H, H, DD, V, DU}},
      {0, -1, -1, {DD, V, DU, H, H, DU, V, DD}},
      {46, -1, 1, {H, DU, V, DD, DD, V, DU, H}},
  };
  for (const Case& c : cases) {
    S(o)->SetRotation(c.degrees / 57.29577951308232);
    S(o)->SetScale(c.sx, c.sy);
    Render();
    const Corners k = CornersOf(o);
    auto mid = [&](int i, int j) { return std::array<double, 2>{(k[2 * i] + k[2 * j]) / 2, (k[2 * i + 1] + k[2 * j + 1]) / 2}; };
    // Kinds 3..10 at: (0, 0), top middle, (w, 0), left middle, right middle, (0, h), bottom
    // middle, (w, h).
    const std::array<double, 2> at[8] = {{k[0], k[1]}, mid(0, 1), {k[2], k[3]}, mid(3, 0),
                                         mid(1, 2),    {k[6], k[7]}, mid(2, 3), {k[4], k[5]}};
    for (int i = 0; i < 8; ++i) {
      // Half a pixel in, so that truncation lands on the handle's side.
      const auto [kind, pointer] = HoverAt(std::round(at[i][0]), std::round(at[i][1]));
      EXPECT_EQ(kind, DRAG_SCALE_TOP_LEFT + i) << c.degrees << " degrees " << c.sx << "," << c.sy << " handle " << i;
      EXPECT_EQ(pointer, c.want[i]) << c.degrees << " degrees " << c.sx << "," << c.sy << " kind " << 3 + i;
    }
  }
  // The body and the rotation handle.
  S(o)->SetRotation(0);
  S(o)->SetScale(1, 1);
  Render();
  EXPECT_EQ(HoverAt(70, 55), (std::pair<LONG, LONG>{DRAG_MOVE, EDIT_CURSOR_MOVE}));
  EXPECT_EQ(HoverAt(110, 55), (std::pair<LONG, LONG>{DRAG_ROTATE, EDIT_CURSOR_ROTATE}));
  EXPECT_EQ(HoverAt(130, 100), (std::pair<LONG, LONG>{DRAG_NONE, EDIT_CURSOR_ARROW}));
}

TEST_F(EditSelect, AClickPicksTheOutermostGroupAndCanMoveItAtOnce) {
  Document* d = Canvas();
  ObjectNode* a = Box(20, 10, 40, 30, "A");
  ObjectNode* b = Box(50, 10, 70, 30, "B");
  ObjectNode* group = Group(a, b);
  ObjectNode* lone = Box(100, 60, 140, 100, "Lone");
  ASSERT_TRUE(Selected(lone));
  // A click on a member with nothing else selected there: its group becomes the selection and
  // moves in the same gesture.
  DragWith(0, {{30, 20}, {35, 25}});
  EXPECT_TRUE(Selected(group));
  EXPECT_FALSE(Selected(lone));
  EXPECT_FALSE(Selected(a));
  EXPECT_EQ(d->currentObject, group);
  EXPECT_EQ(CornersOf(b)[0], 55.0) << "the whole group moved";
  // The constrain key adds to the selection.
  DragWith(QK_QUAL_SHIFT, {{120, 80}, {120, 80}});
  EXPECT_TRUE(Selected(group) && Selected(lone));
  EXPECT_EQ(d->currentObject, group) << "the current object stays";
  // And on a selected object takes it out; the first one left becomes current.
  DragWith(QK_QUAL_SHIFT, {{40, 25}, {60, 40}});
  EXPECT_FALSE(Selected(group));
  EXPECT_EQ(d->currentObject, lone);
  EXPECT_EQ(CornersOf(b)[0], 55.0) << "taken out, not moved";
  // Empty space: everything deselected, no current object.
  DragWith(0, {{150, 10}, {150, 10}});
  EXPECT_EQ(NextSelectedObject(nullptr), nullptr);
  EXPECT_EQ(d->currentObject, nullptr);
}

TEST_F(EditSelect, UnderAFaintSelectionTheBoxPicksNotThePaintedPixels) {
  Document* d = Canvas();
  // A thin diagonal: (90, 30) lies in its box, far from its pixels.
  ObjectNode* line = Curve({{20, 20}, {100, 80}});
  DragWith(0, {{150, 110}, {150, 110}});
  ASSERT_FALSE(Selected(line));
  DragWith(0, {{90, 30}, {90, 30}});
  EXPECT_FALSE(Selected(line)) << "its pixels decide";
  // Under a selection whose coverage there is below 0.3, its box decides.
  ASSERT_TRUE(SelectionBegin());
  ASSERT_LT(SelectionValueAt(90, 30), 0.3);
  DragWith(0, {{90, 30}, {90, 30}});
  EXPECT_TRUE(Selected(line));
  SelectionFreeAll(d);
}

// A brush stroke's points lie on one row: its painted pixels reach past that box by the
// brush, scaled with the object.
TEST_F(EditSelect, AThickStrokeIsPickedWhereverItsBrushPainted) {
  Document* d = OpenCanvas(TOOL_FREEHAND, 200, 160);
  Brush* wide = CreateBrush(BRUSH_RECTANGULAR, 20, 1.0);
  wide->flags &= ~BRUSH_ANTIALIAS;
  BuildBrush(wide, 0);
  CurrentBrush = wide;
  Drag({{60, 60}, {100, 60}, {140, 60}});
  CurrentBrush = brush;
  ObjectNode* stroke = Front();
  ASSERT_NE(stroke, nullptr);
  SetCurrentTool(TOOL_EDIT_OBJECTS);
  DeselectAllObjects();
  // A dab at y covers y - 10 .. y + 9.
  ASSERT_NE(At(Frame(), 100, 69), At(Frame(), 100, 75)) << "painted 9 below the row, not 15";
  DragWith(0, {{100, 69}, {100, 69}});
  EXPECT_TRUE(Selected(stroke)) << "9 pixels below its points";
  DragWith(0, {{100, 75}, {100, 75}});
  EXPECT_FALSE(Selected(stroke)) << "beyond the brush";
  // Three times the size about its middle: its dabs reach 30 pixels from the row.
  S(stroke)->SetScale(3, 3);
  Render();
  ASSERT_NE(At(Frame(), 100, 85), At(Frame(), 100, 95));
  DragWith(0, {{100, 85}, {100, 85}});
  EXPECT_TRUE(Selected(stroke)) << "25 pixels below its points";
  FreeObjectNode(stroke);
  FreeBrush(wide);
  (void)d;
}

TEST_F(EditSelect, AMarqueeSelectsWhatItEnclosesWholly) {
  Document* d = Canvas();
  ObjectNode* a = Box(20, 10, 40, 30, "A");
  ObjectNode* b = Box(50, 10, 70, 30, "B");
  ObjectNode* group = Group(a, b);
  ObjectNode* inside = Box(20, 60, 40, 80, "Inside");
  ObjectNode* across = Box(60, 60, 100, 80, "Across");
  DragWith(0, {{150, 110}, {150, 110}});
  // Around the group and Inside, across Across: only the top-level objects wholly inside.
  DragWith(0, {{10, 5}, {50, 50}, {80, 90}});
  EXPECT_TRUE(Selected(group));
  EXPECT_TRUE(Selected(inside));
  EXPECT_FALSE(Selected(across));
  EXPECT_FALSE(Selected(a) || Selected(b)) << "members only with the alternate key";
  EXPECT_NE(d->currentObject, nullptr);
  // With the alternate key: members, never groups; the constrain key keeps what was selected.
  DragWith(0, {{150, 110}, {150, 110}});
  DragWith(QK_QUAL_META, {{10, 5}, {45, 35}});
  EXPECT_TRUE(Selected(a));
  EXPECT_FALSE(Selected(b));
  EXPECT_FALSE(Selected(group));
  DragWith(QK_QUAL_META | QK_QUAL_SHIFT, {{45, 5}, {80, 35}});
  EXPECT_TRUE(Selected(a) && Selected(b));
  // A marquee that is only a point draws nothing and selects what fits in it: nothing.
  DragWith(0, {{150, 110}, {150, 110}});
  Press(30, 50);
  MoveTo(30, 50);
  EXPECT_EQ(OverlayPlots(OVERLAY_TOOL_FEEDBACK), 0);
  MoveTo(30, 58);
  EXPECT_EQ(OverlayPlots(OVERLAY_TOOL_FEEDBACK), 0) << "no width";
  MoveTo(34, 58);
  // Two on, two off: of the 4 top and 4 bottom pixels 2 each, of the 7 on each side 4.
  EXPECT_EQ(OverlayPlots(OVERLAY_TOOL_FEEDBACK), 12);
  EXPECT_EQ(window->cursor, EDIT_CURSOR_MARQUEE);
  Release(34, 58);
  EXPECT_EQ(OverlayPlots(OVERLAY_TOOL_FEEDBACK), 0) << "gone with the release";
  EXPECT_EQ(window->cursor, EDIT_CURSOR_ARROW);
}

TEST_F(EditSelect, InPointModeClicksAndMarqueesSelectPointsOfTheSelectedCurveOnly) {
  Document* d = Canvas();
  ObjectNode* other = Curve({{20, 90}, {60, 90}}, "Other");
  ObjectNode* c = Box(20, 20, 60, 50);
  Tool()->mode = EDIT_POINTS;
  Shape* s = S(c);
  // A marquee around two points and the other curve: points only of the selected curve.
  DragWith(0, {{10, 10}, {70, 100}});
  EXPECT_TRUE(s->IsPointSelected(0) && s->IsPointSelected(1) && s->IsPointSelected(2) && s->IsPointSelected(3));
  EXPECT_FALSE(S(other)->IsPointSelected(0));
  DragWith(0, {{150, 110}, {150, 110}});
  DragWith(0, {{10, 10}, {70, 30}});
  EXPECT_TRUE(s->IsPointSelected(0) && s->IsPointSelected(1));
  EXPECT_FALSE(s->IsPointSelected(2) || s->IsPointSelected(3));
  EXPECT_EQ(d->currentObject, c);
  // The current object's body is not picked in PointMode: a marquee, the points deselected.
  DragWith(0, {{40, 35}, {40, 35}});
  EXPECT_FALSE(s->IsPointSelected(0) || s->IsPointSelected(1));
  EXPECT_TRUE(Selected(c)) << "the object stays selected";
  // Another object under the mouse becomes the only selected one.
  DragWith(0, {{40, 90}, {40, 90}});
  EXPECT_TRUE(Selected(other));
  EXPECT_FALSE(Selected(c));
}

TEST_F(EditSelect, TheModeGadgetsFollowTheSelection) {
  Canvas();
  QkPalette* p = OpenToolOptions();
  ASSERT_NE(p, nullptr);
  for (LONG id : {EDIT_GADGET_TRANSFORM, EDIT_GADGET_POINTS, EDIT_GADGET_PIVOT, EDIT_GADGET_GRADIENT})
    EXPECT_FALSE(Enabled(p, id)) << id << ": nothing selected";
  ObjectNode* c = Curve({{20, 20}, {60, 20}});
  EXPECT_TRUE(Enabled(p, EDIT_GADGET_TRANSFORM));
  EXPECT_TRUE(Enabled(p, EDIT_GADGET_POINTS));
  EXPECT_TRUE(Enabled(p, EDIT_GADGET_PIVOT));
  EXPECT_FALSE(Enabled(p, EDIT_GADGET_GRADIENT)) << "painted solid";
  EXPECT_EQ(On(p, EDIT_GADGET_TRANSFORM), 1.0);
  // A click on the points gadget.
  QkSimulateGadgetQk(p, EDIT_GADGET_POINTS, 1.0, 0);
  QkRunPendingQk(100);
  EXPECT_EQ(Tool()->mode, EDIT_POINTS);
  EXPECT_EQ(On(p, EDIT_GADGET_POINTS), 1.0);
  EXPECT_EQ(On(p, EDIT_GADGET_TRANSFORM), 0.0);
  // Two selected: no PointMode gadget, but the mode stays while each has points.
  ObjectNode* g = nullptr;
  {
    PaintSource = PAINT_GRADIENT;
    g = Box(80, 60, 120, 90, "Gradient");
    PaintSource = PAINT_SOLID;
  }
  c->flags |= OBJECT_SELECTED;
  Tool()->UpdateOptions();
  EXPECT_FALSE(Enabled(p, EDIT_GADGET_POINTS));
  EXPECT_FALSE(Enabled(p, EDIT_GADGET_GRADIENT)) << "one of them is solid";
  // The gradient object alone permits GradientMode.
  SelectObjectOnly(g);
  EXPECT_TRUE(Enabled(p, EDIT_GADGET_GRADIENT));
  QkSimulateGadgetQk(p, EDIT_GADGET_GRADIENT, 1.0, 0);
  QkRunPendingQk(100);
  EXPECT_EQ(Tool()->mode, EDIT_GRADIENT);
  // Selecting the solid curve pulls the mode back.
  SelectObjectOnly(c);
  EXPECT_EQ(Tool()->mode, EDIT_TRANSFORM);
  EXPECT_EQ(On(p, EDIT_GADGET_TRANSFORM), 1.0);
}

TEST_F(EditSelect, TheScrubPlaysDragKindDrawsNoMarqueeAndSelectsNothing) {
  Canvas();
  ObjectNode* o = Box(20, 10, 60, 40);
  // A marquee that kept the selection leaves a start point behind.
  Tool()->MouseDown(CurrentDocument, 100, 100, QK_QUAL_SHIFT);
  Tool()->MouseUp(CurrentDocument, 100, 100, QK_QUAL_SHIFT);
  SetEditObjectsDragKind(1);
  Hover(10, 5);
  Hover(70, 50);
  EXPECT_EQ(OverlayPlots(OVERLAY_TOOL_FEEDBACK), 0);
  SetEditObjectsDragKind(0);
  EXPECT_TRUE(Selected(o));
  EXPECT_EQ(HoverAt(40, 25).first, DRAG_MOVE) << "hovering again";
}

}  // namespace
