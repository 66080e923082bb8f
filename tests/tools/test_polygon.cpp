// The Polygon tools through a document window's display gadget: clicks add points, a drag
// right after a click pulls out mirrored handles (the opposite one at 2P - m), the pointer
// tells what a click would do, points are selected, inserted, reshaped and deleted, a click
// on the first point closes and finishes; the polygon stays out of the document until then,
// and a key, a tool change or a time change finishes it too. The curve's pixels are checked
// against the Bezier segments worked out from the handles (controls at a third of the
// tangents, the handles at a quarter).
#include <cmath>

#include "document/undo.h"
#include "engine/masks.h"
#include "objects/curve.h"
#include "palettes/paintcolors.h"
#include "qk_drive.h"
#include "tools_fixture.h"

namespace {

using namespace tooltest;

// Qt::CursorShape values: the arrow, the cross-hair, a picture of the program's own.
constexpr LONG kQtArrow = 0, kQtCross = 2, kQtPicture = 24;

class Polygon : public ToolTest {
 protected:
  PolygonTool* Tool() { return static_cast<PolygonTool*>(CurrentTool); }
  CurveShape* Building() { return Tool() ? Tool()->shape : nullptr; }
  void Press(double x, double y, ULONG q = 0) {
    Mouse(QK_MSG_MOVE, x, y, q);
    Mouse(QK_MSG_PRESS, x, y, q);
  }
  void Release(double x, double y, ULONG q = 0) { Mouse(QK_MSG_RELEASE, x, y, q); }
  void Hover(double x, double y) { Mouse(QK_MSG_MOVE, x, y); }
  std::array<double, 4> Handles(CurveShape* s, LONG i) {
    std::array<double, 4> h{};
    s->GetTangents(i, &h[0], &h[1], &h[2], &h[3]);
    return h;
  }
  std::array<double, 2> Point(CurveShape* s, LONG i) {
    std::array<double, 2> p{};
    s->GetPoint(i, &p[0], &p[1]);
    return p;
  }
};

// Three clicks and a click on the first point: a closed three-point polygon committed at
// the release of that click, kept out of the document before it.
TEST_F(Polygon, ClicksBuildItOutsideTheDocumentAndTheFirstPointClosesIt) {
  Document* d = OpenCanvas(TOOL_FILLED_POLYGON, 120, 100);
  ASSERT_NE(d, nullptr);
  const std::vector<UBYTE> before = Bytes(Frame());
  Click(20, 80);
  EXPECT_TRUE(d->flags & DOC_POLYGON_GESTURE) << "building";
  EXPECT_EQ(CountListQk(&d->objects), 0) << "not in the document while it is built";
  ASSERT_NE(Building(), nullptr);
  EXPECT_FALSE(CurrentTool->flags & TOOLF_PAINTS_WITH_BRUSH) << "no brush outline while building";
  Click(60, 20);
  Click(100, 80);
  EXPECT_EQ(Building()->GetPointCount(), 3);
  EXPECT_EQ(Bytes(Frame()), before) << "a filled polygon shows only its outline while it is built";
  EXPECT_FALSE(ShownAsFrame(60, 20)) << "its handles are on the screen";
  Hover(21, 79);
  EXPECT_EQ(Tool()->hoverKind, POLYGON_CLOSE);
  EXPECT_EQ(CurrentDocumentWindow->cursor, POLYGON_CURSOR_CLOSE);
  Press(21, 79);
  EXPECT_EQ(CountListQk(&d->objects), 0) << "finished at the release";
  Release(21, 79);
  ASSERT_EQ(CountListQk(&d->objects), 1);
  EXPECT_FALSE(d->flags & DOC_POLYGON_GESTURE);
  EXPECT_EQ(Building(), nullptr);
  ObjectNode* o = Front();
  EXPECT_STREQ(o->name, "Filled Polygon");
  EXPECT_EQ(o->shape->flags & 0x1000ff, 0x100007u) << "filled, closed, anti-aliased";
  EXPECT_TRUE(o->flags & OBJECT_SELECTED);
  EXPECT_EQ(d->currentObject, o);
  EXPECT_EQ(CurrentDocumentWindow->cursor, TOOL_CURSOR_DEFAULT);
  const Px red{255, 255, 0, 0}, bg = At(Frame(), 0, 0);
  EXPECT_EQ(At(Frame(), 60, 60), red);
  EXPECT_EQ(At(Frame(), 30, 40), bg);
  EXPECT_TRUE(ShownAsFrame(60, 60));
  EXPECT_STREQ(FirstUndoText(d), "Filled Polygon");
  UndoLastStep();
  EXPECT_EQ(CountListQk(&d->objects), 0);
  EXPECT_EQ(Bytes(Frame()), before);
}

// A drag right after a click pulls out the point's handles: the dragged one at the pointer,
// the other mirrored at 2P - m; the filled curve follows the Bezier segments they make.
TEST_F(Polygon, ADragAfterAClickPullsOutMirroredHandles) {
  Document* d = OpenCanvas(TOOL_FILLED_POLYGON, 120, 100);
  PolygonSettings[1].antiAlias = 0;
  Click(20, 90);
  Press(60, 20);
  Mouse(QK_MSG_MOVE, 75, 20, QK_QUAL_DRAG);
  Mouse(QK_MSG_MOVE, 90, 20, QK_QUAL_DRAG);
  Release(90, 20, QK_QUAL_DRAG);
  CurveShape* s = Building();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Handles(s, 1), (std::array<double, 4>{30, 20, 90, 20}));
  EXPECT_EQ(s->GetPointKind(1), CURVE_KIND_CURVED);
  Click(100, 90);
  Hover(20, 90);
  Click(20, 90);
  ASSERT_EQ(CountListQk(&d->objects), 1);
  // A (20, 90) to B (60, 20): the controls A and B - 4/3 (30, 0) = (20, 20); at t = 1/2,
  // (4 A + 3 (20, 20) + B) / 8 = (25, 55). B to C (100, 90): controls B + (40, 0) and C; at
  // t = 1/2 (B + 3 (100, 20) + 4 C) / 8 = (95, 55). Straight edges would cross row 55 at
  // x = 40 and 80.
  const Px red{255, 255, 0, 0}, bg = At(Frame(), 0, 0);
  EXPECT_EQ(At(Frame(), 27, 55), red);
  EXPECT_EQ(At(Frame(), 32, 55), red) << "left of the straight edge: the handles bend it";
  EXPECT_EQ(At(Frame(), 22, 55), bg);
  EXPECT_EQ(At(Frame(), 92, 55), red);
  EXPECT_EQ(At(Frame(), 97, 55), bg);
  EXPECT_EQ(At(Frame(), 60, 22), red) << "the top runs flat through B";
  EXPECT_EQ(At(Frame(), 60, 17), bg);
}

// The Polygon tool draws the stroke while it is built; the pointer says what a click does.
TEST_F(Polygon, ThePolygonShowsLiveAndThePointerFollowsWhatLiesUnder) {
  Document* d = OpenCanvas(TOOL_POLYGON, 120, 100);
  const Px red{255, 255, 0, 0}, bg = At(Frame(), 0, 0);
  Click(20, 50);
  EXPECT_EQ(At(Frame(), 20, 50), bg) << "one point draws nothing";
  Click(100, 50);
  EXPECT_EQ(At(Frame(), 60, 50), red) << "two points: the stroke shows";
  EXPECT_TRUE(Tool()->live);
  EXPECT_EQ(CountListQk(&d->objects), 0);
  struct Case {
    double x, y;
    LONG kind, cursor;
  } cases[] = {
      {20, 50, POLYGON_CLOSE, POLYGON_CURSOR_CLOSE},  // the first point of two
      {98, 48, POLYGON_POINT, TOOL_CURSOR_ARROW},     // -3 <= pointer - point < 3
      {103, 50, POLYGON_ADD, TOOL_CURSOR_DEFAULT},    // just outside
      {60, 51, POLYGON_SEGMENT, POLYGON_CURSOR_INSERT},
      {60, 53, POLYGON_ADD, TOOL_CURSOR_DEFAULT},     // more than 2 pixels from the line
  };
  for (const Case& c : cases) {
    Hover(c.x, c.y);
    EXPECT_EQ(Tool()->hoverKind, c.kind) << c.x << "," << c.y;
    EXPECT_EQ(CurrentDocumentWindow->cursor, c.cursor) << c.x << "," << c.y;
    // The window shows that pointer at once: the system's arrow and cross-hair, the
    // program's own pictures for closing and inserting.
    uint64_t picture = 0;
    const LONG shape = QkGadgetPointerQk(window->displayGadget, &picture);
    if (c.cursor == TOOL_CURSOR_ARROW) {
      EXPECT_EQ(shape, kQtArrow);
    }
    if (c.cursor == TOOL_CURSOR_DEFAULT) {
      EXPECT_EQ(shape, kQtCross);
    }
    if (c.cursor >= 1000) {
      EXPECT_EQ(shape, kQtPicture) << c.cursor;
      EXPECT_NE(picture, 0u);
      EXPECT_EQ(picture, QkPointerPictureKeyQk(c.cursor)) << c.cursor;
    }
  }
  EXPECT_NE(QkPointerPictureKeyQk(POLYGON_CURSOR_CLOSE), QkPointerPictureKeyQk(POLYGON_CURSOR_INSERT));
  // A click on the segment inserts a point there.
  Click(60, 51);
  ASSERT_EQ(Building()->GetPointCount(), 3);
  EXPECT_EQ(Point(Building(), 1), (std::array<double, 2>{60, 50})) << "on the straight segment";
  EXPECT_TRUE(Building()->IsPointSelected(1));
  EXPECT_FALSE(Building()->IsPointSelected(2));
  // Return finishes it, and is still offered to whoever takes the key next.
  EXPECT_EQ(CurrentTool->Key(0, QK_KEY_RETURN, 0), 0);
  ASSERT_EQ(CountListQk(&d->objects), 1);
  EXPECT_STREQ(Front()->name, "Polygon");
  EXPECT_FALSE(Front()->shape->flags & SHAPE_CLOSED) << "the outline polygon stays open";
  EXPECT_EQ(At(Frame(), 80, 50), red);
}

// Points move with a drag; the constrain key adds to the selection; a press on a point with
// 0x200 pulls fresh symmetric handles out of it; a press on a handle with 0x200 moves that
// handle alone.
TEST_F(Polygon, PointsAndHandlesAreReshaped) {
  OpenCanvas(TOOL_POLYGON, 160, 120);
  Click(20, 60);
  Click(80, 60);
  Click(140, 60);
  CurveShape* s = Building();
  // Select the first and the last (the first needs the constrain key: a plain press on it
  // would close the polygon... it is the first of three, so it closes: take the middle).
  Hover(80, 60);
  Press(80, 60);
  Release(80, 60);
  EXPECT_TRUE(s->IsPointSelected(1));
  EXPECT_FALSE(s->IsPointSelected(2));
  Hover(140, 60);
  Press(140, 60, 0x400);
  Release(140, 60, 0x400);
  EXPECT_TRUE(s->IsPointSelected(1) && s->IsPointSelected(2)) << "the constrain key adds";
  // Both selected points move with the drag.
  Hover(80, 60);
  Press(80, 60);
  Mouse(QK_MSG_MOVE, 85, 50, QK_QUAL_DRAG);
  Mouse(QK_MSG_MOVE, 90, 40, QK_QUAL_DRAG);
  Release(90, 40, QK_QUAL_DRAG);
  EXPECT_EQ(Point(s, 0), (std::array<double, 2>{20, 60}));
  EXPECT_EQ(Point(s, 1), (std::array<double, 2>{90, 40}));
  EXPECT_EQ(Point(s, 2), (std::array<double, 2>{150, 40}));

  // 0x200 on the middle point: handles collapsed onto it, then a drag away from the
  // previous point pulls the second handle, the first mirrored.
  Hover(90, 40);
  Press(90, 40, 0x200);
  EXPECT_EQ(Handles(s, 1), (std::array<double, 4>{90, 40, 90, 40})) << "collapsed";
  EXPECT_EQ(Tool()->pressKind, POLYGON_PRESSED_POINT);
  Mouse(QK_MSG_MOVE, 100, 40, QK_QUAL_DRAG | 0x200);
  EXPECT_EQ(Tool()->pressKind, POLYGON_SECOND_HANDLE);
  Mouse(QK_MSG_MOVE, 110, 30, QK_QUAL_DRAG | 0x200);
  Release(110, 30, QK_QUAL_DRAG | 0x200);
  EXPECT_EQ(Handles(s, 1), (std::array<double, 4>{70, 50, 110, 30})) << "symmetric";

  // A plain drag of the second handle turns the first opposite, keeping its length.
  ASSERT_TRUE(s->IsPointSelected(1));
  Hover(110, 30);
  EXPECT_EQ(Tool()->hoverKind, POLYGON_SECOND_HANDLE);
  Press(110, 30);
  Mouse(QK_MSG_MOVE, 90, 70, QK_QUAL_DRAG);
  Release(90, 70, QK_QUAL_DRAG);
  const double length = std::hypot(20, 10);  // the first handle's (70, 50) - (90, 40)
  auto h = Handles(s, 1);
  EXPECT_NEAR(h[2], 90, 1e-9);
  EXPECT_NEAR(h[3], 70, 1e-9);
  EXPECT_NEAR(std::hypot(h[0] - 90, h[1] - 40), length, 1e-3) << "the same length";
  EXPECT_NEAR((h[0] - 90) * 30 - (h[1] - 40) * 0, 0, 1e-2) << "straight opposite the dragged one (x)";
  EXPECT_LT(h[1], 40) << "on the opposite side";
  // 0x200 on a handle: it moves alone.
  Hover(90, 70);
  Press(90, 70, 0x200);
  Mouse(QK_MSG_MOVE, 120, 60, QK_QUAL_DRAG | 0x200);
  Release(120, 60, QK_QUAL_DRAG | 0x200);
  auto alone = Handles(s, 1);
  EXPECT_NEAR(alone[0], h[0], 1e-9);
  EXPECT_NEAR(alone[1], h[1], 1e-9);
  EXPECT_NEAR(alone[2], 120, 1e-9);
  EXPECT_NEAR(alone[3], 60, 1e-9);
}

// Delete with two points selected removes both and selects the last one left; a polygon left
// with fewer than two points vanishes when it is finished.
TEST_F(Polygon, DeleteRemovesTheSelectedPointsAndOnePointLeavesNothing) {
  Document* d = OpenCanvas(TOOL_POLYGON, 120, 100);
  Click(20, 20);
  Click(60, 20);
  Click(100, 20, 0x400);  // added to the selection
  CurveShape* s = Building();
  EXPECT_TRUE(s->IsPointSelected(1) && s->IsPointSelected(2));
  EXPECT_EQ(CurrentTool->Key(0, QK_KEY_DELETE, 0x400), 0) << "not with a qualifier";
  EXPECT_EQ(CurrentTool->Key(0, QK_KEY_DELETE, 0), 1);
  ASSERT_EQ(s->GetPointCount(), 1);
  EXPECT_TRUE(s->IsPointSelected(0));
  EXPECT_EQ(Point(s, 0), (std::array<double, 2>{20, 20}));
  const std::vector<UBYTE> before = Bytes(Frame());
  EXPECT_EQ(CurrentTool->Key(0, QK_KEY_ESCAPE, 0), 0);
  EXPECT_EQ(CountListQk(&d->objects), 0) << "one point leaves nothing";
  EXPECT_EQ(Building(), nullptr);
  EXPECT_FALSE(d->flags & DOC_POLYGON_GESTURE);
  EXPECT_EQ(FirstUndoText(d), nullptr);
  EXPECT_EQ(Bytes(Frame()), before);
  EXPECT_EQ(CurrentTool->Key(0, QK_KEY_DELETE, 0), 0) << "nothing being built";
}

// Another tool, or a new time, finishes the polygon; the filled and select tools close it.
TEST_F(Polygon, AToolChangeOrATimeChangeFinishesIt) {
  Document* d = OpenCanvas(TOOL_FILLED_POLYGON, 120, 100);
  const Px red{255, 255, 0, 0};
  Click(20, 20);
  Click(100, 20);
  Click(60, 80);
  SetCurrentTool(TOOL_RECTANGLE);
  ASSERT_EQ(CountListQk(&d->objects), 1);
  EXPECT_TRUE(Front()->shape->flags & SHAPE_CLOSED);
  EXPECT_EQ(At(Frame(), 60, 40), red);
  EXPECT_FALSE(d->flags & DOC_POLYGON_GESTURE);

  // A one-point polygon disappears with the tool.
  SetCurrentTool(TOOL_POLYGON);
  Click(10, 90);
  SetCurrentTool(TOOL_LINE);
  EXPECT_EQ(CountListQk(&d->objects), 1);

  // A time change finishes it at the time it was drawn.
  SetCurrentTool(TOOL_POLYGON);
  Click(10, 90);
  Click(110, 90);
  d->currentTime = 3;
  PostChange(CHANGE_CURRENT_TIME);
  DispatchChanges();
  ASSERT_EQ(CountListQk(&d->objects), 2);
  EXPECT_STREQ(Front()->name, "Polygon");
  EXPECT_EQ(Building(), nullptr);
  EXPECT_EQ(At(Frame(), 60, 90), red) << "drawn in the frame of the new time";
}

// Paint settings changed while the polygon is built apply to it at once.
TEST_F(Polygon, PaintSettingsChangedWhileBuildingApply) {
  OpenCanvas(TOOL_POLYGON, 120, 100);
  Click(20, 50);
  Click(100, 50);
  EXPECT_EQ(At(Frame(), 60, 50), (Px{255, 255, 0, 0}));
  const double blue[4] = {0, 0, 1, 1};
  SetForegroundColor(blue, 0);
  EXPECT_EQ(At(Frame(), 60, 50), (Px{255, 0, 0, 255})) << "drawn again in the new colour";
  double shapeColor[4];
  Building()->GetForeColor(shapeColor);
  EXPECT_EQ(shapeColor[2], 1.0);
  CurrentTool->Key(0, QK_KEY_ENTER, 0);
  EXPECT_EQ(At(Frame(), 60, 50), (Px{255, 0, 0, 255}));
}

// Polygon Select combines by the first press over a selection, named after the mode.
TEST_F(Polygon, PolygonSelectCombinesByTheFirstPress) {
  Document* d = OpenCanvas(TOOL_RECTANGLE_SELECT, 120, 100);
  RectangleSettings[2].antiAlias = 0;
  PolygonSettings[2].antiAlias = 0;
  Drag({{10, 10}, {30, 30}, {50, 50}});
  SetCurrentTool(TOOL_POLYGON_SELECT);
  Click(60, 10, 0x400);
  Click(100, 10);
  Click(100, 50);
  EXPECT_EQ(SelectionMaskByteAt(80, 20), 0) << "nothing selected while it is built";
  CurrentTool->Key(0, QK_KEY_RETURN, 0);
  ASSERT_EQ(CountListQk(&d->objects), 2);
  EXPECT_STREQ(Front()->name, "Polygon Select (+)");
  EXPECT_TRUE(Front()->shape->flags & SHAPE_CLOSED);
  EXPECT_EQ(SelectionMaskByteAt(30, 30), 255) << "the rectangle stays";
  EXPECT_EQ(SelectionMaskByteAt(95, 20), 255) << "the triangle added";
  EXPECT_EQ(SelectionMaskByteAt(65, 45), 0);
}

// The options: Filled Polygon's and Polygon Select's Anti-Alias, the Polygon tool's text.
TEST_F(Polygon, TheOptionsGroups) {
  OpenCanvas(TOOL_FILLED_POLYGON);
  QkPalette* p = OpenToolOptions();
  ASSERT_NE(p, nullptr);
  ASSERT_NE(FindItemQk(452), nullptr);
  EXPECT_STREQ(QkGadgetLabelQk(FindItemQk(452)), "No options for this tool");
  EXPECT_EQ(FindItemQk(451), nullptr);
  EXPECT_STREQ(QkGadgetLabelQk(FindItemQk(501)), "Anti-Alias");
  EXPECT_STREQ(QkGadgetLabelQk(FindItemQk(851)), "Anti-Alias");
  QkSimulateClickQk(p, 501);
  QkRunPendingQk(50);
  EXPECT_EQ(PolygonSettings[1].antiAlias, 0);
  EXPECT_EQ(PolygonSettings[2].antiAlias, 1);
  Click(10, 10);
  Click(40, 10);
  CurrentTool->Key(0, QK_KEY_RETURN, 0);
  EXPECT_EQ(Front()->shape->flags & 0x1, 0u);
  ToggleToolOptionsPalette();
}

}  // namespace
