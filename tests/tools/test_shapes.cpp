// The Rectangle, Ellipse and Line tools through a document window's display gadget: the
// shapes' points for every mode (worked out from the geometry: a square or circle in display
// proportions with the constrain key, a width-to-height ratio, a fixed size round the
// pointer, each at the document's pixel aspect), their pixels, the live preview while
// dragging, the select tools' masks and clicks, one undo step, and the options.
#include <cmath>

#include "document/undo.h"
#include "engine/masks.h"
#include "objects/curve.h"
#include "qk_drive.h"
#include "tools/line.h"
#include "tools_fixture.h"

namespace {

using namespace tooltest;

bool EndsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

class ShapeTools : public ToolTest {
 protected:
  CurveShape* Curve() { return Front() ? static_cast<CurveShape*>(Front()->shape) : nullptr; }
  void ExpectPoint(LONG i, double x, double y, const std::string& what) {
    double px = 0, py = 0;
    Curve()->GetPoint(i, &px, &py);
    EXPECT_NEAR(px, x, 1e-6) << what << " point " << i;
    EXPECT_NEAR(py, y, 1e-6) << what << " point " << i;
  }
  void ExpectHandles(LONG i, double ix, double iy, double ox, double oy, const std::string& what) {
    double h[4];
    Curve()->GetTangents(i, &h[0], &h[1], &h[2], &h[3]);
    EXPECT_NEAR(h[0], ix, 1e-6) << what << " handle in " << i;
    EXPECT_NEAR(h[1], iy, 1e-6) << what << " handle in " << i;
    EXPECT_NEAR(h[2], ox, 1e-6) << what << " handle out " << i;
    EXPECT_NEAR(h[3], oy, 1e-6) << what << " handle out " << i;
  }
};

// The corners or the ellipse the Part's geometry gives, case by case.
TEST_F(ShapeTools, EveryModeGivesThePointsOfItsGeometry) {
  struct Case {
    const char* what;
    LONG tool;
    double aspect;
    LONG mode;
    double ratioW, ratioH;
    LONG fixedW, fixedH;
    ULONG q;
    double toX, toY;
    // Rectangle: corner 0 and the opposite corner 2; ellipse: centre and radii.
    double a, b, c, d;
  };
  const double k = 0.4166666666666667;
  (void)k;
  const Case cases[] = {
      {"free rectangle", 4, 1.0, 1, 1, 1, 20, 20, 0, 130, 100, 100, 80, 130, 100},
      // |dx| > |dy|: x = x0 + 30 / 0.9.
      {"square at 0.9", 4, 0.9, 1, 1, 1, 20, 20, 0x400, 200, 110, 100, 80, 100 + 30 / 0.9, 110},
      // |dx| < |dy|: y = y0 - 20 x 0.9.
      {"square upwards at 0.9", 4, 0.9, 1, 1, 1, 20, 20, 0x400, 120, 20, 100, 80, 120, 80 - 18},
      {"ratio 2:1, taller drag", 15, 1.0, 2, 2, 1, 20, 20, 0, 140, 130, 100, 80, 140, 100},
      {"ratio 2:1, wider drag", 5, 1.0, 2, 2, 1, 20, 20, 0, 160, 90, 100, 80, 120, 90},
      // y = y0 + 40 x 0.9 x 1 / 2.
      {"ratio 2:1 at 0.9 to the left", 4, 0.9, 2, 2, 1, 20, 20, 0, 60, 130, 100, 80, 60, 98},
      // The constrain key does nothing in Constrained mode beyond the ratio.
      {"ratio and the constrain key", 4, 1.0, 2, 1, 3, 20, 20, 0x400, 110, 150, 100, 80, 110, 110},
      {"fixed 20 x 20 moved", 4, 1.0, 3, 1, 1, 20, 20, 0, 150, 60, 140, 50, 160, 70},
      {"fixed 30 x 12 at 0.9", 5, 0.9, 3, 1, 1, 30, 12, 0x400, 150, 60, 135, 54, 165, 66},
      {"free ellipse", 6, 1.0, 1, 1, 1, 20, 20, 0, 130, 60, 100, 80, 30, 20},
      // |dy| < |dx|: dy = 0.9 x 100, the Part's own example.
      {"circle at 0.9", 7, 0.9, 1, 1, 1, 20, 20, 0x400, 200, 110, 100, 80, 100, 90},
      // |dy| >= |dx|: dx = dy / 0.9.
      {"circle upwards at 0.9", 16, 0.9, 1, 1, 1, 20, 20, 0x400, 120, 20, 100, 80, 60 / 0.9, 60},
      {"ellipse ratio 2:1, wider drag", 6, 1.0, 2, 2, 1, 20, 20, 0, 140, 90, 100, 80, 40, 20},
      {"ellipse ratio 2:1, taller drag", 6, 1.0, 2, 2, 1, 20, 20, 0, 110, 120, 100, 80, 80, 40},
      {"fixed ellipse 30 x 20 moved", 7, 1.0, 3, 1, 1, 30, 20, 0, 150, 60, 150, 60, 15, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(OpenCanvas(c.tool, 240, 160, c.aspect), nullptr);
    ShapeToolOptions* o = static_cast<ShapeToolOptions*>(CurrentTool->options);
    o->mode = c.mode, o->ratioWidth = c.ratioW, o->ratioHeight = c.ratioH, o->fixedWidth = c.fixedW,
    o->fixedHeight = c.fixedH;
    Mouse(QK_MSG_PRESS, 100, 80, c.q);
    Mouse(QK_MSG_MOVE, (c.toX + 100) / 2, (c.toY + 80) / 2, c.q | QK_QUAL_DRAG);
    Mouse(QK_MSG_MOVE, c.toX, c.toY, c.q | QK_QUAL_DRAG);
    Mouse(QK_MSG_RELEASE, c.toX, c.toY, c.q | QK_QUAL_DRAG);
    ASSERT_NE(Curve(), nullptr);
    ASSERT_EQ(Curve()->GetPointCount(), 4);
    EXPECT_TRUE(Curve()->flags & SHAPE_CLOSED);
    if (c.tool == 4 || c.tool == 5 || c.tool == 15) {
      ExpectPoint(0, c.a, c.b, c.what);
      ExpectPoint(1, c.c, c.b, c.what);
      ExpectPoint(2, c.c, c.d, c.what);
      ExpectPoint(3, c.a, c.d, c.what);
      for (LONG i = 0; i < 4; ++i) EXPECT_EQ(Curve()->GetPointKind(i), CURVE_KIND_STRAIGHT);
    } else {
      const double x0 = c.a, y0 = c.b, rx = c.c, ry = c.d;
      ExpectPoint(0, x0, y0 - ry, c.what);
      ExpectPoint(1, x0 + rx, y0, c.what);
      ExpectPoint(2, x0, y0 + ry, c.what);
      ExpectPoint(3, x0 - rx, y0, c.what);
      const double k5 = 5.0 / 12.0;
      ExpectHandles(0, x0 - k5 * rx, y0 - ry, x0 + k5 * rx, y0 - ry, c.what);
      ExpectHandles(1, x0 + rx, y0 - k5 * ry, x0 + rx, y0 + k5 * ry, c.what);
      ExpectHandles(2, x0 + k5 * rx, y0 + ry, x0 - k5 * rx, y0 + ry, c.what);
      ExpectHandles(3, x0 - rx, y0 + k5 * ry, x0 - rx, y0 - k5 * ry, c.what);
      for (LONG i = 0; i < 4; ++i) EXPECT_EQ(Curve()->GetPointKind(i), CURVE_KIND_CURVED);
    }
    ForgetTools();
    velmotest::CloseEveryDocument();
  }
}

// A circle in display proportions on footage of pixel aspect 0.9: the Part's example, a drag
// of (+50, +15) with the constrain key gives radii 50 and 45. Every pixel well inside is the
// paint, every pixel well outside the background, in the frame and on the screen; one undo
// step takes it away.
TEST_F(ShapeTools, AFilledEllipseAtPixelAspectPointNineIsACircleOnTheScreen) {
  Document* d = OpenCanvas(TOOL_FILLED_ELLIPSE, 240, 160, 0.9);
  ASSERT_NE(d, nullptr);
  const Px bg = At(Frame(), 0, 0), red{255, 255, 0, 0};
  const std::vector<UBYTE> before = Bytes(Frame());
  Drag({{120, 80}, {140, 90}, {170, 95}}, 0x400);
  Mouse(QK_MSG_LEFT, 0, 0);  // the cross-hairs go with the pointer
  ObjectNode* o = Front();
  ASSERT_NE(o, nullptr);
  EXPECT_STREQ(o->name, "Filled Ellipse");
  EXPECT_EQ(o->shape->flags & 0x1000ff, 0x100007u) << "filled, closed, anti-aliased";
  const double x0 = 120, y0 = 80, rx = 50, ry = 45;
  LONG inside = 0, outside = 0;
  for (LONG y = 0; y < 160; ++y)
    for (LONG x = 0; x < 240; ++x) {
      const double u = (x + 0.5 - x0) / rx, v = (y + 0.5 - y0) / ry, r = std::sqrt(u * u + v * v);
      if (r < 0.97) {
        ++inside;
        ASSERT_EQ(At(Frame(), x, y), red) << x << "," << y;
      } else if (r > 1.03) {
        ++outside;
        ASSERT_EQ(At(Frame(), x, y), bg) << x << "," << y;
      }
      if (r < 0.97 || r > 1.03) {
        ASSERT_TRUE(ShownAsFrame(x, y)) << x << "," << y;
      }
    }
  EXPECT_GT(inside, 6000);
  EXPECT_GT(outside, 30000);
  // Displayed at 0.9, the width 100 pixels x 0.9 equals the height of 90: a circle.
  EXPECT_EQ(At(Frame(), 120 + 48, 80), red);
  EXPECT_EQ(At(Frame(), 120, 80 + 43), red);
  EXPECT_EQ(At(Frame(), 120, 80 + 47), bg);
  EXPECT_STREQ(FirstUndoText(d), "Filled Ellipse");
  const std::vector<UBYTE> painted = Bytes(Frame());
  // The compositor draws the object as the tool did.
  Render();
  EXPECT_EQ(Bytes(Frame()), painted);
  UndoLastStep();
  EXPECT_EQ(CountListQk(&d->objects), 0);
  EXPECT_EQ(Bytes(Frame()), before);
  RedoLastStep();
  EXPECT_EQ(Bytes(Frame()), painted);
}

// Constrained 2:1: a drag taller than wide still gives a rectangle twice as wide as high.
TEST_F(ShapeTools, AConstrainedRectangleKeepsItsRatio) {
  Document* d = OpenCanvas(TOOL_FILLED_RECTANGLE, 120, 90);
  ASSERT_NE(d, nullptr);
  RectangleSettings[1].mode = SHAPE_MODE_CONSTRAINED;
  RectangleSettings[1].ratioWidth = 2, RectangleSettings[1].ratioHeight = 1;
  RectangleSettings[1].antiAlias = 0;
  const Px bg = At(Frame(), 0, 0), red{255, 255, 0, 0};
  Drag({{20, 20}, {50, 60}, {60, 80}});
  // |dx| = 40 < |dy| = 60: height 40 x 1 / 2 = 20, the corner (60, 40).
  for (LONG y = 10; y < 50; ++y)
    for (LONG x = 10; x < 70; ++x) {
      const bool in = x >= 21 && x <= 58 && y >= 21 && y <= 38;
      const bool out = x < 19 || x > 61 || y < 19 || y > 41;
      if (in) {
        ASSERT_EQ(At(Frame(), x, y), red) << x << "," << y;
      }
      if (out) {
        ASSERT_EQ(At(Frame(), x, y), bg) << x << "," << y;
      }
    }
  EXPECT_EQ(At(Frame(), 40, 60), bg) << "not where the pointer went";
  EXPECT_EQ(Front()->shape->flags & 0x1, 0u) << "anti-alias off as the option says";
  EXPECT_EQ(CountListQk(&d->objects), 1);
}

// The outline tools stroke the shape with the brush: the 4 x 4 brush covers x - 2 .. x + 1.
TEST_F(ShapeTools, TheOutlineToolsStrokeWithTheBrush) {
  OpenCanvas(TOOL_RECTANGLE, 80, 60);
  const Px bg = At(Frame(), 0, 0), red{255, 255, 0, 0};
  Drag({{10, 10}, {30, 20}, {50, 40}});
  EXPECT_EQ(At(Frame(), 30, 10), red) << "top edge";
  EXPECT_EQ(At(Frame(), 50, 25), red) << "right edge";
  EXPECT_EQ(At(Frame(), 30, 40), red) << "bottom edge";
  EXPECT_EQ(At(Frame(), 10, 25), red) << "left edge";
  EXPECT_EQ(At(Frame(), 30, 25), bg) << "hollow";
  EXPECT_EQ(At(Frame(), 30, 14), bg);
  EXPECT_EQ(At(Frame(), 55, 25), bg);
  EXPECT_EQ(Front()->shape->flags & 0x1000ff, 0x100005u) << "closed and always anti-aliased";
  EXPECT_NE(static_cast<Shape*>(Front()->shape)->brush, nullptr) << "it keeps the brush it was drawn with";
}

// Each move draws the shape over what the last one drew, which goes; the window follows.
TEST_F(ShapeTools, TheShapeShowsLiveAndTheOldDrawingGoes) {
  OpenCanvas(TOOL_FILLED_RECTANGLE, 80, 60);
  RectangleSettings[1].antiAlias = 0;
  const Px bg = At(Frame(), 0, 0), red{255, 255, 0, 0};
  Mouse(QK_MSG_PRESS, 10, 10);
  EXPECT_EQ(Front(), nullptr) << "made at the first drag move";
  Mouse(QK_MSG_MOVE, 60, 50, QK_QUAL_DRAG);
  ASSERT_NE(Front(), nullptr);
  EXPECT_EQ(At(Frame(), 55, 45), red);
  EXPECT_TRUE(ShownAsFrame(55, 45));
  Mouse(QK_MSG_MOVE, 30, 30, QK_QUAL_DRAG);
  EXPECT_EQ(At(Frame(), 20, 20), red);
  EXPECT_EQ(At(Frame(), 55, 45), bg) << "the larger drawing went";
  EXPECT_EQ(At(Frame(), 40, 20), bg);
  EXPECT_TRUE(ShownAsFrame(55, 45));
  EXPECT_TRUE(ShownAsFrame(20, 20));
  Mouse(QK_MSG_RELEASE, 30, 30, QK_QUAL_DRAG);
  EXPECT_EQ(At(Frame(), 20, 20), red);
  EXPECT_EQ(CountListQk(&CurrentDocument->objects), 1);
  EXPECT_STREQ(FirstUndoText(CurrentDocument), "Filled Rectangle");
}

// With the alternate key only an outline shows while dragging: the frame is untouched until
// the button comes up, when the shape is drawn once.
TEST_F(ShapeTools, TheAlternateKeyShowsOnlyTheOutlineUntilTheRelease) {
  OpenCanvas(TOOL_FILLED_ELLIPSE, 80, 60);
  const std::vector<UBYTE> before = Bytes(Frame());
  const Px red{255, 255, 0, 0};
  Mouse(QK_MSG_PRESS, 40, 30, 0x800);
  Mouse(QK_MSG_MOVE, 50, 40, 0x800 | QK_QUAL_DRAG);
  Mouse(QK_MSG_MOVE, 60, 45, 0x800 | QK_QUAL_DRAG);
  EXPECT_EQ(Bytes(Frame()), before);
  EXPECT_FALSE(ShownAsFrame(40, 30 - 15) && ShownAsFrame(40 + 20, 30)) << "the outline is drawn over the window";
  Mouse(QK_MSG_RELEASE, 60, 45, 0x800 | QK_QUAL_DRAG);
  EXPECT_EQ(At(Frame(), 40, 30), red);
  EXPECT_TRUE(ShownAsFrame(40, 30));
}

// A drag that ends where it began commits a degenerate shape; a click makes nothing; a click
// of a select tool over a selection takes the selection away, one undo step.
TEST_F(ShapeTools, ClicksAndDegenerateDrags) {
  Document* d = OpenCanvas(TOOL_RECTANGLE, 80, 60);
  Click(20, 20);
  EXPECT_EQ(CountListQk(&d->objects), 0) << "a click makes no rectangle";
  Drag({{20, 20}, {30, 30}, {20, 20}});
  ASSERT_EQ(CountListQk(&d->objects), 1);
  ExpectPoint(2, 20, 20, "degenerate");

  SetCurrentTool(TOOL_RECTANGLE_SELECT);
  Click(20, 20);
  EXPECT_EQ(CountListQk(&d->objects), 1) << "no selection: nothing to take away";
  Drag({{10, 10}, {20, 20}, {40, 30}});
  ASSERT_EQ(CountListQk(&d->objects), 2);
  EXPECT_STREQ(Front()->name, "Rectangle Select");
  EXPECT_EQ(SelectionMaskByteAt(25, 20), 255);
  EXPECT_EQ(SelectionMaskByteAt(50, 20), 0);
  Click(25, 20);
  ASSERT_EQ(CountListQk(&d->objects), 3);
  EXPECT_EQ(Front()->operation ? Front()->operation->kind : 0, 4) << "a Select None operation";
  EXPECT_EQ(SelectionMaskByteAt(25, 20) > 0, false);
  UndoLastStep();
  EXPECT_EQ(SelectionMaskByteAt(25, 20), 255) << "undone, the selection is back";
}

// The select tools replace the selection, or add, subtract and intersect with the keys
// held at the press, named after the mode; the constrain key also makes the drag square.
TEST_F(ShapeTools, TheSelectToolsCombineWithTheSelection) {
  Document* d = OpenCanvas(TOOL_RECTANGLE_SELECT, 100, 80);
  RectangleSettings[2].antiAlias = 0;
  EllipseSettings[2].antiAlias = 0;
  Drag({{10, 10}, {30, 30}, {50, 50}});
  // Shift: add; the drag (20..70, 20..40) squared to 20 x 20 by the key.
  Drag({{60, 10}, {70, 20}, {80, 60}}, 0x400);
  EXPECT_TRUE(EndsWith(Front()->name, " (+)")) << Front()->name;
  EXPECT_EQ(SelectionMaskByteAt(30, 30), 255) << "the first stays";
  EXPECT_EQ(SelectionMaskByteAt(70, 20), 255) << "the second added";
  EXPECT_EQ(SelectionMaskByteAt(70, 40), 0) << "squared: 20 high, not 50";
  // Ctrl: subtract.
  SetCurrentTool(TOOL_ELLIPSE_SELECT);
  Drag({{30, 30}, {35, 35}, {40, 40}}, 0x1000);
  EXPECT_STREQ(Front()->name, "Ellipse Select (-)") << "the first of its name";
  EXPECT_EQ(SelectionMaskByteAt(30, 30), 0) << "the centre taken away";
  EXPECT_EQ(SelectionMaskByteAt(12, 12), 255);
  // Shift and Ctrl: intersect with a rectangle over the left half.
  SetCurrentTool(TOOL_RECTANGLE_SELECT);
  RectangleSettings[2].mode = SHAPE_MODE_NORMAL;
  Drag({{0, 0}, {20, 60}, {20, 70}}, 0x1400);
  EXPECT_TRUE(EndsWith(Front()->name, " (x)")) << Front()->name;
  EXPECT_EQ(SelectionMaskByteAt(15, 15), 255);
  EXPECT_EQ(SelectionMaskByteAt(25, 15), 0) << "outside the intersecting rectangle";
  EXPECT_EQ(SelectionMaskByteAt(70, 15), 0) << "the added square is outside it";
  // No keys: replaces.
  Drag({{80, 60}, {85, 65}, {90, 70}});
  EXPECT_EQ(std::string(Front()->name).find('('), std::string::npos) << Front()->name;
  EXPECT_EQ(SelectionMaskByteAt(15, 15), 0);
  EXPECT_EQ(SelectionMaskByteAt(85, 65), 255);
  EXPECT_EQ(CountListQk(&d->objects), 5);
}

// Fixed: the shape shows round the click at once and follows the pointer.
TEST_F(ShapeTools, AFixedShapeShowsAtThePressAndFollowsThePointer) {
  OpenCanvas(TOOL_FILLED_RECTANGLE, 80, 60);
  RectangleSettings[1].mode = SHAPE_MODE_FIXED;
  RectangleSettings[1].antiAlias = 0;
  const Px bg = At(Frame(), 0, 0), red{255, 255, 0, 0};
  Mouse(QK_MSG_PRESS, 30, 30);
  ASSERT_NE(Front(), nullptr);
  ExpectPoint(0, 20, 20, "at the press");
  EXPECT_EQ(At(Frame(), 21, 21), red);
  EXPECT_EQ(At(Frame(), 38, 38), red);
  EXPECT_EQ(At(Frame(), 41, 30), bg);
  Mouse(QK_MSG_MOVE, 50, 30, QK_QUAL_DRAG);
  ExpectPoint(0, 40, 20, "moved");
  EXPECT_EQ(At(Frame(), 21, 21), bg);
  EXPECT_EQ(At(Frame(), 55, 35), red);
  Mouse(QK_MSG_RELEASE, 50, 30, QK_QUAL_DRAG);
  EXPECT_EQ(CountListQk(&CurrentDocument->objects), 1);
}

// The Line: a click is a line of length 0; the constrain key holds it to 45 degrees.
TEST_F(ShapeTools, TheLineFromThePressToThePointer) {
  Document* d = OpenCanvas(TOOL_LINE, 160, 120);
  const Px bg = At(Frame(), 0, 0), red{255, 255, 0, 0};
  Click(20, 20);
  ASSERT_EQ(CountListQk(&d->objects), 1);
  EXPECT_STREQ(Front()->name, "Line");
  ASSERT_EQ(Curve()->GetPointCount(), 2);
  ExpectPoint(0, 20, 20, "click");
  ExpectPoint(1, 20, 20, "click");
  EXPECT_EQ(At(Frame(), 20, 20), red) << "one dab";
  EXPECT_EQ(Front()->shape->flags & 0x1000ff, 0x100001u) << "open";

  // (+100, +90) with the constrain key: on the diagonal, y = y0 + dx.
  Drag({{10, 10}, {60, 50}, {110, 100}}, 0x400);
  ASSERT_EQ(CountListQk(&d->objects), 2);
  ExpectPoint(0, 10, 10, "constrained");
  ExpectPoint(1, 110, 110, "constrained");
  for (LONG t = 12; t < 108; t += 7) EXPECT_EQ(At(Frame(), t, t), red) << t;
  EXPECT_EQ(At(Frame(), 60, 54), bg) << "not towards the pointer";
  // Nearly horizontal: horizontal.
  Drag({{10, 80}, {100, 84}}, 0x400);
  ExpectPoint(1, 100, 80, "horizontal");
  EXPECT_STREQ(FirstUndoText(d), "Line 3");
  UndoLastStep();
  EXPECT_EQ(At(Frame(), 50, 80), bg);
}

// The Mode pop-up shows the ratio or the fixed size; each tool keeps its own values.
TEST_F(ShapeTools, TheModePopUpShowsItsFieldsAndTheValuesGoToTheTool) {
  OpenCanvas(TOOL_FILLED_RECTANGLE);
  QkPalette* p = OpenToolOptions();
  ASSERT_NE(p, nullptr);
  auto shown = [&](LONG id) {
    SetCurrentPaletteObjQk(p);
    QkItem* it = FindItemQk(id);
    return it && QkGadgetShownQk(it);
  };
  const LONG b = TOOL_FILLED_RECTANGLE * 50;
  EXPECT_TRUE(shown(b + 1));
  EXPECT_TRUE(shown(b + 2)) << "Anti-Alias";
  for (LONG k : {3, 4, 5, 6}) EXPECT_FALSE(shown(b + k)) << k;
  SetCurrentPaletteObjQk(p);
  EXPECT_EQ(QkPopupItemCountQk(FindItemQk(b + 1)), 3);
  EXPECT_STREQ(QkPopupItemTextQk(FindItemQk(b + 1), 2), "Constrained");
  QkSimulatePopupQk(p, b + 1, 2);
  QkRunPendingQk(50);
  EXPECT_EQ(RectangleSettings[1].mode, SHAPE_MODE_CONSTRAINED);
  EXPECT_TRUE(shown(b + 3) && shown(b + 4));
  EXPECT_FALSE(shown(b + 5) || shown(b + 6));
  QkSimulateTypingQk(p, b + 3, "2.5");
  QkSimulateTypingQk(p, b + 4, "0.001");
  QkRunPendingQk(50);
  EXPECT_DOUBLE_EQ(RectangleSettings[1].ratioWidth, 2.5);
  EXPECT_DOUBLE_EQ(RectangleSettings[1].ratioHeight, 0.01) << "held to 0.01 .. 1000";
  QkSimulatePopupQk(p, b + 1, 3);
  QkRunPendingQk(50);
  EXPECT_FALSE(shown(b + 3) || shown(b + 4));
  EXPECT_TRUE(shown(b + 5) && shown(b + 6));
  QkSimulateTypingQk(p, b + 5, "33");
  QkRunPendingQk(50);
  EXPECT_EQ(RectangleSettings[1].fixedWidth, 33);
  SetCurrentPaletteObjQk(p);
  QkSimulateClickQk(p, b + 2);
  QkRunPendingQk(50);
  EXPECT_EQ(RectangleSettings[1].antiAlias, 0);
  // The other tools keep theirs; the outline tools have no Anti-Alias box.
  EXPECT_EQ(RectangleSettings[0].mode, SHAPE_MODE_NORMAL);
  EXPECT_EQ(EllipseSettings[1].mode, SHAPE_MODE_NORMAL);
  SetCurrentPaletteObjQk(p);
  EXPECT_EQ(FindItemQk(TOOL_RECTANGLE * 50 + 2), nullptr);
  EXPECT_EQ(FindItemQk(TOOL_ELLIPSE * 50 + 2), nullptr);
  // Chosen again, the tool shows the fields of its mode.
  SetCurrentTool(TOOL_ELLIPSE);
  SetCurrentTool(TOOL_FILLED_RECTANGLE);
  EXPECT_TRUE(shown(b + 5));
  EXPECT_FALSE(shown(b + 3));
  ToggleToolOptionsPalette();
}

}  // namespace
