// The Filled Freehand and Lasso tools: a drag draws a rubber line over the window only and
// leaves the frame alone until the release fills the outline; moves before the first drag
// move begin the outline; the Lasso combines with the selection by the keys at the press and
// a click deselects; Make Curve turns the outline into a curve at once.
#include "document/undo.h"
#include "engine/masks.h"
#include "objects/curve.h"
#include "qk_drive.h"
#include "tools_fixture.h"

namespace {

using namespace tooltest;

class Lasso : public ToolTest {
 protected:
  // A square outline from (x0, y0) to (x1, y1), corner by corner with points between.
  std::vector<std::array<double, 2>> Square(double x0, double y0, double x1, double y1) {
    std::vector<std::array<double, 2>> p;
    for (double t = 0; t < 1; t += 0.25) p.push_back({x0 + (x1 - x0) * t, y0});
    for (double t = 0; t < 1; t += 0.25) p.push_back({x1, y0 + (y1 - y0) * t});
    for (double t = 0; t < 1; t += 0.25) p.push_back({x1 - (x1 - x0) * t, y1});
    for (double t = 0; t <= 1; t += 0.25) p.push_back({x0, y1 - (y1 - y0) * t});
    return p;
  }
};

TEST_F(Lasso, TheOutlineIsFilledOnceAtTheRelease) {
  Document* d = OpenCanvas(TOOL_FILLED_FREEHAND, 100, 80);
  FilledFreehandSettings.antiAlias = 0;
  const std::vector<UBYTE> before = Bytes(Frame());
  const Px red{255, 255, 0, 0}, bg = At(Frame(), 0, 0);
  Click(30, 30);
  EXPECT_EQ(CountListQk(&d->objects), 0) << "a click makes nothing";
  auto square = Square(20, 20, 60, 50);
  Mouse(QK_MSG_PRESS, square[0][0], square[0][1]);
  EXPECT_EQ(QkMouseTrackedQk(), 1);
  for (size_t i = 1; i < square.size(); ++i) Mouse(QK_MSG_MOVE, square[i][0], square[i][1], QK_QUAL_DRAG);
  EXPECT_EQ(Bytes(Frame()), before) << "nothing is painted while the outline is drawn";
  EXPECT_FALSE(ShownAsFrame(40, 20)) << "the rubber line is on the screen";
  EXPECT_TRUE(ShownAsFrame(40, 35));
  Mouse(QK_MSG_RELEASE, 20, 20, QK_QUAL_DRAG);
  EXPECT_EQ(QkMouseTrackedQk(), 0);
  ASSERT_EQ(CountListQk(&d->objects), 1);
  EXPECT_STREQ(Front()->name, "Filled Stroke");
  EXPECT_EQ(Front()->shape->flags & 0x1000ff, 0x100006u);
  for (LONG y = 10; y < 60; ++y)
    for (LONG x = 10; x < 70; ++x) {
      if (x >= 21 && x <= 58 && y >= 21 && y <= 48) {
        ASSERT_EQ(At(Frame(), x, y), red) << x << "," << y;
      }
      if (x < 19 || x > 61 || y < 19 || y > 51) {
        ASSERT_EQ(At(Frame(), x, y), bg) << x << "," << y;
      }
    }
  EXPECT_TRUE(ShownAsFrame(40, 20));
  EXPECT_TRUE(ShownAsFrame(40, 35));
  // Collinear points are dropped: the corners and the ends stay.
  EXPECT_LE(static_cast<StrokeShape*>(Front()->shape)->pointCount, 6);
  EXPECT_STREQ(FirstUndoText(d), "Filled Stroke");
  UndoLastStep();
  EXPECT_EQ(Bytes(Frame()), before);
}

// Moves without the drag flag (as a caller may send them before the first drag move) begin
// the outline; more than ten keep the newest in the last place.
TEST_F(Lasso, MovesBeforeTheFirstDragMoveBeginTheOutline) {
  OpenCanvas(TOOL_FILLED_FREEHAND, 100, 80);
  Tool* t = CurrentTool;
  t->MouseDown(CurrentDocument, 20, 20, 0);
  t->MouseMove(CurrentDocument, 60, 20, 0);
  t->MouseMove(CurrentDocument, 60, 50, 0);
  EXPECT_EQ(Front(), nullptr);
  t->MouseMove(CurrentDocument, 20, 50, QK_QUAL_DRAG);
  t->MouseUp(CurrentDocument, 20, 50, 0);
  ASSERT_NE(Front(), nullptr);
  EXPECT_EQ(At(Frame(), 40, 35), (Px{255, 255, 0, 0})) << "the two pending corners made the square";
  auto* s = static_cast<StrokeShape*>(Front()->shape);
  ASSERT_EQ(s->pointCount, 3);
  EXPECT_EQ(s->points[0].x, 60 * 65536);
  EXPECT_EQ(s->gestureY, 50) << "the gesture starts at the first drag move";

  t->MouseDown(CurrentDocument, 0, 0, 0);
  for (LONG i = 0; i < 14; ++i) t->MouseMove(CurrentDocument, 1 + i, 70, 0);
  t->MouseMove(CurrentDocument, 90, 70, QK_QUAL_DRAG);
  t->MouseUp(CurrentDocument, 90, 70, 0);
  s = static_cast<StrokeShape*>(Front()->shape);
  EXPECT_EQ(s->pointCount, 2) << "ten pending, one drag move, the collinear ones dropped";
}

// The Lasso takes away from a selection with Ctrl at the press, intersects with Shift and
// Ctrl, and a click with a selection there deselects.
TEST_F(Lasso, TheLassoSubtractsFromASelectionAndAClickDeselects) {
  Document* d = OpenCanvas(TOOL_RECTANGLE_SELECT, 100, 80);
  RectangleSettings[2].antiAlias = 0;
  LassoSettings.antiAlias = 0;
  Drag({{10, 10}, {50, 40}, {90, 70}});
  SetCurrentTool(TOOL_LASSO);
  Drag(Square(40, 0, 100, 40), 0x1000);
  ASSERT_EQ(CountListQk(&d->objects), 2);
  EXPECT_STREQ(Front()->name, "Lasso (-)");
  EXPECT_TRUE(Front()->flags & OBJECT_SELECTION);
  EXPECT_EQ(SelectionMaskByteAt(20, 20), 255) << "left of the lasso";
  EXPECT_EQ(SelectionMaskByteAt(60, 20), 0) << "taken away";
  EXPECT_EQ(SelectionMaskByteAt(60, 60), 255) << "below the lasso";
  EXPECT_EQ(SelectionMaskByteAt(95, 20), 0) << "never selected";
  EXPECT_FALSE(d->flags & DOC_MARQUEE_OFF);

  Drag(Square(0, 50, 30, 80), 0x1400);
  EXPECT_STREQ(Front()->name, "Lasso 2 (x)");
  EXPECT_EQ(SelectionMaskByteAt(20, 60), 255) << "inside both";
  EXPECT_EQ(SelectionMaskByteAt(20, 20), 0) << "outside the intersecting lasso";
  EXPECT_EQ(SelectionMaskByteAt(60, 60), 0);

  Click(50, 50);
  ASSERT_EQ(CountListQk(&d->objects), 4);
  EXPECT_EQ(Front()->operation ? Front()->operation->kind : 0, 4) << "Select None";
  EXPECT_LE(SelectionMaskByteAt(20, 60), 0);
}

// Make Curve: the outline is never rendered as a stroke, it becomes a filled curve at once.
TEST_F(Lasso, MakeCurveTurnsTheOutlineIntoACurve) {
  Document* d = OpenCanvas(TOOL_FILLED_FREEHAND, 100, 80);
  FilledFreehandSettings.makeCurve = 1;
  Drag(Square(20, 20, 60, 50));
  ASSERT_EQ(CountListQk(&d->objects), 1);
  EXPECT_EQ(Front()->shape->kind, SHAPE_KIND_CURVE);
  EXPECT_TRUE(Front()->shape->flags & SHAPE_FILLED);
  EXPECT_EQ(At(Frame(), 40, 35), (Px{255, 255, 0, 0}));
}

TEST_F(Lasso, TheOptionsAreEachTools) {
  OpenCanvas(TOOL_LASSO);
  QkPalette* p = OpenToolOptions();
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(QkGadgetLabelQk(FindItemQk(701)), "Anti-Alias");
  EXPECT_STREQ(QkGadgetLabelQk(FindItemQk(702)), "Make Curve");
  EXPECT_STREQ(QkGadgetLabelQk(FindItemQk(401)), "Anti-Alias");
  QkSimulateClickQk(p, 702);
  QkSimulateClickQk(p, 701);
  QkRunPendingQk(50);
  EXPECT_EQ(LassoSettings.makeCurve, 1);
  EXPECT_EQ(LassoSettings.antiAlias, 0);
  EXPECT_EQ(FilledFreehandSettings.makeCurve, 0);
  EXPECT_EQ(FilledFreehandSettings.antiAlias, 1);
  ToggleToolOptionsPalette();
}

}  // namespace
