// The Freehand and Sketch tools, driven through a document window's display gadget: the
// stroke paints under the pointer, becomes a named, selected object and one undo step; a
// click is one dab; the pen's pressure reaches the stroke only where a tablet is; the
// options; the airbrush and the Sketch tool on idle ticks; a gesture without memory.
#include "tools_fixture.h"
#include "qk_drive.h"

#include "document/objectcommands.h"
#include "engine/clonesource.h"

#include <cmath>

namespace {

using namespace tooltest;

class Freehand : public ToolTest {};

TEST_F(Freehand, AStrokePaintsLiveAndIsOneNamedSelectedUndoStep) {
  Document* d = OpenCanvas(TOOL_FREEHAND);
  ASSERT_NE(d, nullptr);
  const Px bg = At(Frame(), 0, 0);
  const std::vector<UBYTE> before = Bytes(Frame());
  const Px red = Over(bg, 1, 0, 0, 1);

  Mouse(QK_MSG_PRESS, 10, 10);
  EXPECT_EQ(QkMouseTrackedQk(), 1) << "every move is wanted while the stroke is drawn";
  ObjectNode* o = Front();
  ASSERT_NE(o, nullptr);
  EXPECT_STREQ(o->name, "Brush Stroke");
  EXPECT_EQ(o->shape->flags & 0x1000ff, 0x100001u);
  Mouse(QK_MSG_MOVE, 30, 10, QK_QUAL_DRAG);
  // Painted under the pointer already: dabs at x = 10..29 on row 10, each x - 2 .. x + 1.
  EXPECT_EQ(At(Frame(), 8, 8), red);
  EXPECT_EQ(At(Frame(), 30, 11), red);
  EXPECT_EQ(At(Frame(), 31, 10), bg);
  EXPECT_EQ(At(Frame(), 20, 12), bg);
  EXPECT_EQ(At(Frame(), 7, 10), bg);
  // The window shows it.
  const LONG sx = window->offsetX + 20, sy = window->offsetY + 10;
  EXPECT_EQ(viewtest::Shown(window->displayBitmap, sx, sy), 0xFF0000u);
  Mouse(QK_MSG_MOVE, 30, 30, QK_QUAL_DRAG);
  Mouse(QK_MSG_RELEASE, 30, 30, QK_QUAL_DRAG);
  EXPECT_EQ(QkMouseTrackedQk(), 0);
  EXPECT_EQ(At(Frame(), 31, 20), red);
  EXPECT_EQ(At(Frame(), 33, 20), bg);
  const std::vector<UBYTE> painted = Bytes(Frame());

  // One object, finished, selected and current; the undo step has its name.
  EXPECT_EQ(CountListQk(&d->objects), 1);
  auto* s = static_cast<StrokeShape*>(o->shape);
  EXPECT_EQ(s->isNew, 0);
  EXPECT_EQ(s->pointCount, 3);
  EXPECT_TRUE(o->flags & OBJECT_SELECTED);
  EXPECT_EQ(d->currentObject, o);
  EXPECT_STREQ(FirstUndoText(d), "Brush Stroke");
  EXPECT_EQ(s->gestureX, 10);
  // What the compositor renders from the object is what was painted live.
  Render();
  EXPECT_EQ(Bytes(Frame()), painted);

  UndoLastStep();
  EXPECT_EQ(CountListQk(&d->objects), 0);
  EXPECT_EQ(Bytes(Frame()), before) << "one step takes the whole stroke away";
  EXPECT_EQ(FirstUndoText(d), nullptr);
  RedoLastStep();
  EXPECT_EQ(CountListQk(&d->objects), 1);
  EXPECT_EQ(Bytes(Frame()), painted);

  // A second stroke gets a name of its own.
  Drag({{40, 40}, {50, 40}});
  ASSERT_EQ(CountListQk(&d->objects), 2);
  EXPECT_STRNE(Front()->name, reinterpret_cast<ObjectNode*>(Front()->node.ln_Succ)->name);
  EXPECT_EQ(std::string(Front()->name).rfind("Brush Stroke", 0), 0u);
}

TEST_F(Freehand, AClickIsOneDab) {
  OpenCanvas(TOOL_FREEHAND);
  const Px bg = At(Frame(), 0, 0);
  Mouse(QK_MSG_PRESS, 20, 20);
  Mouse(QK_MSG_RELEASE, 20, 20);
  ObjectNode* o = Front();
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(static_cast<StrokeShape*>(o->shape)->pointCount, 1);
  const Px red = Over(bg, 1, 0, 0, 1);
  for (LONG y = 16; y <= 23; ++y)
    for (LONG x = 16; x <= 23; ++x) {
      const bool inside = x >= 18 && x <= 21 && y >= 18 && y <= 21;
      EXPECT_EQ(At(Frame(), x, y), inside ? red : bg) << x << "," << y;
    }
}

// Opacity follows the pen: red over the background with the pressure as its coverage.
TEST_F(Freehand, PressureReachesTheStrokeOnlyWithATablet) {
  OpenCanvas(TOOL_FREEHAND);
  const Px bg = At(Frame(), 0, 0);
  FreehandSettings.pressureFlags = 0x20000;
  // No tablet: full pressure whatever the environment says.
  GetEnvironmentQk()->penPressure = 16384;
  Drag({{10, 10}, {30, 10}});
  EXPECT_EQ(At(Frame(), 20, 10), Over(bg, 1, 0, 0, 1));
  EXPECT_EQ(Front()->shape->flags & 0x20000, 0x20000u);

  // With a tablet, every point carries the pressure of its own message.
  QkSimulateTabletQk(1, 0, 32768);
  QkRunPendingQk(10);
  Mouse(QK_MSG_PRESS, 10, 30);
  Mouse(QK_MSG_MOVE, 30, 30, QK_QUAL_DRAG);
  Mouse(QK_MSG_RELEASE, 30, 30, QK_QUAL_DRAG);
  // Pressure as a byte, trunc(255 p); where dabs overlap their pressures unite (p + q - p q).
  const double p = std::trunc(255.0 * 32768 / 65535) / 255.0;
  EXPECT_EQ(At(Frame(), 8, 30), Over(bg, 1, 0, 0, p)) << "one dab alone";
  const double four = 1 - std::pow(1 - p, 4);
  const Px inside = At(Frame(), 20, 30), want = Over(bg, 1, 0, 0, four);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(inside[i], want[i], 1) << "four dabs over it, channel " << i;
  EXPECT_LT(inside[0], 250) << "less than full";
  auto* s = static_cast<StrokeShape*>(Front()->shape);
  ASSERT_EQ(s->pointCount, 2);
  EXPECT_EQ(s->points[0].pressure, 32768);
  EXPECT_EQ(s->points[1].pressure, 32768);
  QkSimulateTabletQk(0, 0, 0);
  QkRunPendingQk(10);
}

// Without a tablet every point carries full pressure: pressure options stored earlier change
// no pixel, drawn or rendered again, with a soft brush whose size a scale would change.
TEST_F(Freehand, WithoutATabletThePressureOptionsChangeNothing) {
  Brush* soft = CreateBrush(BRUSH_ELLIPTICAL, 9, 1.0);
  BuildBrush(soft, 0);
  CurrentBrush = soft;
  auto painted = [&](ULONG pressureFlags) {
    velmotest::CloseEveryDocument();
    OpenCanvas(TOOL_FREEHAND);
    CurrentBrush = soft;
    FreehandSettings.pressureFlags = pressureFlags;
    Drag({{10.3, 10.6}, {30.7, 16.2}, {50.1, 12.4}});
    std::vector<std::vector<UBYTE>> out{Bytes(Frame())};
    Render();
    out.push_back(Bytes(Frame()));
    return out;
  };
  const auto plain = painted(0);
  ASSERT_NE(plain[0], std::vector<UBYTE>()) << "something was drawn";
  for (ULONG flags : {0x10000u, 0x20000u, 0x40000u, 0x80000u, 0xF0000u}) {
    const auto with = painted(flags);
    EXPECT_EQ(with[0], plain[0]) << std::hex << "drawn with 0x" << flags;
    EXPECT_EQ(with[1], plain[1]) << std::hex << "rendered again with 0x" << flags;
  }
  CurrentBrush = brush;
  FreeBrush(soft);
}

TEST_F(Freehand, MakeCurveTurnsTheStrokeIntoACurveUnlessPressureIsOn) {
  Document* d = OpenCanvas(TOOL_FREEHAND);
  FreehandSettings.makeCurve = 1;
  Drag({{10, 10}, {20, 11}, {30, 12}});
  ASSERT_EQ(CountListQk(&d->objects), 1);
  EXPECT_EQ(Front()->shape->kind, 0) << "a curve in the stroke's place";
  EXPECT_STREQ(Front()->name, "Brush Stroke");
  EXPECT_STREQ(FirstUndoText(d), "Make Curve");
  FreehandSettings.pressureFlags = 0x10000;
  Drag({{10, 30}, {20, 31}, {30, 32}});
  ASSERT_EQ(CountListQk(&d->objects), 2);
  EXPECT_EQ(Front()->shape->kind, 1) << "with pressure the stroke stays";
  EXPECT_EQ(std::string(FirstUndoText(d)).rfind("Brush Stroke", 0), 0u);
}

TEST_F(Freehand, AnAirbrushKeepsFlowingOnIdleTicksAnotherBrushDoesNot) {
  OpenCanvas(TOOL_FREEHAND);
  Mouse(QK_MSG_PRESS, 20, 20);
  auto* s = static_cast<StrokeShape*>(Front()->shape);
  QkSimulateHookQk(window->displayGadget, QK_MSG_TICK, window->offsetX + 20, window->offsetY + 20, QK_QUAL_DRAG);
  EXPECT_EQ(s->pointCount, 1) << "a hard brush waits for the pointer";
  brush->flags |= BRUSH_AIRBRUSH;
  for (int i = 0; i < 3; ++i)
    QkSimulateHookQk(window->displayGadget, QK_MSG_TICK, window->offsetX + 20, window->offsetY + 20, QK_QUAL_DRAG);
  EXPECT_EQ(s->pointCount, 4) << "the airbrush adds the standing point on every tick";
  Mouse(QK_MSG_RELEASE, 20, 20);
  brush->flags &= ~BRUSH_AIRBRUSH;
}

TEST_F(Freehand, AGestureWithoutMemoryLeavesNothing) {
  Document* d = OpenCanvas(TOOL_FREEHAND);
  const std::vector<UBYTE> before = Bytes(Frame());
  QkFailAllocationQk(1);
  Mouse(QK_MSG_PRESS, 10, 10);
  QkFailAllocationQk(0);
  EXPECT_EQ(CountListQk(&d->objects), 0);
  EXPECT_EQ(QkMouseTrackedQk(), 0);
  Mouse(QK_MSG_MOVE, 30, 10, QK_QUAL_DRAG);
  Mouse(QK_MSG_RELEASE, 30, 10, QK_QUAL_DRAG);
  EXPECT_EQ(CountListQk(&d->objects), 0);
  EXPECT_EQ(Bytes(Frame()), before);
  EXPECT_EQ(FirstUndoText(d), nullptr);
}

// The stroke being drawn is freed under the tool (Delete All, or everything selected and
// deleted, by their keys mid-drag): the tool lets it go, and the rest of the drag paints nothing.
TEST_F(Freehand, AStrokeFreedWhileItIsDrawnIsLetGoByTheTool) {
  struct Case {
    const char* what;
    void (*free)(Document*);
  } cases[] = {
      {"Delete All", [](Document* d) { DeleteAllObjects(&d->objects); }},
      {"Delete", [](Document*) {
         SelectAllObjects();
         DeleteSelectedObjects();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Document* d = OpenCanvas(TOOL_FREEHAND);
    ASSERT_NE(d, nullptr);
    Mouse(QK_MSG_PRESS, 10, 10);
    Mouse(QK_MSG_MOVE, 20, 10, QK_QUAL_DRAG);
    ASSERT_NE(CurrentTool->object, nullptr);
    c.free(d);
    EXPECT_EQ(CurrentTool->object, nullptr) << "the tool forgot the freed stroke";
    const LONG depth = CountListQk(&d->undoList);
    Mouse(QK_MSG_MOVE, 30, 10, QK_QUAL_DRAG);
    Mouse(QK_MSG_RELEASE, 30, 10, QK_QUAL_DRAG);
    EXPECT_EQ(QkMouseTrackedQk(), 0);
    EXPECT_EQ(CountListQk(&d->objects), 0);
    EXPECT_EQ(CountListQk(&d->undoList), depth) << "nothing more was recorded";
    velmotest::CloseEveryDocument();
  }
}

// Cloning, the alternate key picks the source at the release; held down only in the middle of
// a stroke, the release still ends the stroke first: one finished object, its undo step, the
// window's drawing context closed; then the source is taken where the pointer came up.
TEST_F(Freehand, ReleasedWithTheAlternateKeyAStrokeEndsBeforeTheSourceIsPicked) {
  Document* d = OpenCanvas(TOOL_FREEHAND);
  ASSERT_NE(d, nullptr);
  PaintSource = PAINT_CLONE;
  const CloneRecord savedClone = CurrentCloneSettings;
  const LONG depth = CountListQk(&d->undoList);
  Mouse(QK_MSG_PRESS, 10, 10);
  Mouse(QK_MSG_MOVE, 20, 10, QK_QUAL_DRAG);
  ASSERT_EQ(window->drawNest, 1) << "the stroke draws into the window";
  Mouse(QK_MSG_MOVE, 30, 10, QK_QUAL_DRAG | QK_QUAL_ALT);
  Mouse(QK_MSG_RELEASE, 30, 12, QK_QUAL_DRAG | QK_QUAL_ALT);
  EXPECT_EQ(QkMouseTrackedQk(), 0);
  EXPECT_EQ(window->drawNest, 0) << "the drawing context is closed";
  ASSERT_EQ(CountListQk(&d->objects), 1);
  EXPECT_EQ(static_cast<StrokeShape*>(Front()->shape)->isNew, 0) << "the stroke is finished";
  EXPECT_EQ(CurrentTool->object, nullptr);
  EXPECT_EQ(CountListQk(&d->undoList), depth + 1);
  EXPECT_STREQ(FirstUndoText(d), "Brush Stroke");
  EXPECT_EQ(CurrentCloneSettings.sourceDocument, d) << "and the source is picked";
  EXPECT_EQ(CurrentCloneSettings.sourceX, 30);
  EXPECT_EQ(CurrentCloneSettings.sourceY, 12);
  // The next stroke is a stroke of its own.
  Drag({{10, 30}, {30, 30}});
  EXPECT_EQ(CountListQk(&d->objects), 2);
  EXPECT_EQ(CountListQk(&d->undoList), depth + 2);
  CurrentCloneSettings.sourceDocument = savedClone.sourceDocument;
  CurrentCloneSettings.sourceX = savedClone.sourceX, CurrentCloneSettings.sourceY = savedClone.sourceY;
  PaintSource = PAINT_SOLID;
}

// A clone-source pick with the Edit Objects tool goes to the selected objects, also while a
// view tool (the Magnifier) is parked over it; the settings of the next stroke stay.
TEST_F(Freehand, AClonePickWithTheEditToolParkedMovesTheObjectsSource) {
  Document* d = OpenCanvas(TOOL_FREEHAND);
  ASSERT_NE(d, nullptr);
  Drag({{10, 10}, {30, 10}});
  ObjectNode* o = Front();
  ASSERT_NE(o, nullptr);
  auto* s = static_cast<Shape*>(o->shape);
  s->SetPaintSource(PAINT_CLONE);
  ASSERT_NE(s->clone, nullptr);
  SetCurrentTool(TOOL_EDIT_OBJECTS);
  SetCurrentTool(TOOL_FIRST_TEMPORARY);
  ASSERT_EQ(SavedDrawingToolIndex, TOOL_EDIT_OBJECTS);
  Document* const nextSource = CurrentCloneSettings.sourceDocument;
  const double nextX = CurrentCloneSettings.sourceX, nextY = CurrentCloneSettings.sourceY;
  ClonePickMode = 1;
  Mouse(QK_MSG_PRESS, 25, 20);
  Mouse(QK_MSG_RELEASE, 25, 20);
  EXPECT_EQ(ClonePickMode, 0);
  EXPECT_EQ(s->clone->sourceDocument, d);
  EXPECT_EQ(s->clone->sourceX, 25);
  EXPECT_EQ(s->clone->sourceY, 20);
  EXPECT_STREQ(FirstUndoText(d), "Clone Position Change");
  EXPECT_EQ(CurrentCloneSettings.sourceDocument, nextSource) << "the next stroke's source stays";
  EXPECT_EQ(CurrentCloneSettings.sourceX, nextX);
  EXPECT_EQ(CurrentCloneSettings.sourceY, nextY);
}

TEST_F(Freehand, TheOptionsFollowTheTabletAndThePressureFlags) {
  OpenCanvas(TOOL_FREEHAND);
  FreehandSettings.pressureFlags = 0x20000;
  ToggleToolOptionsPalette();
  QkPalette* p = FindPaletteQk(11);
  ASSERT_NE(p, nullptr);
  SetCurrentPaletteObjQk(p);
  // No tablet: the pressure boxes off and disabled, the flags kept.
  for (LONG id : {53L, 54L, 55L, 56L, 57L}) {
    ASSERT_NE(FindItemQk(id), nullptr) << id;
    EXPECT_TRUE(FindItemQk(id)->disabled) << id;
    if (id != 57) { EXPECT_EQ(FindItemQk(id)->value, 0.0) << id; }
  }
  EXPECT_STREQ(QkGadgetLabelQk(FindItemQk(54)), "Opacity");
  EXPECT_STREQ(QkGadgetLabelQk(FindItemQk(57)), "Tablet Pressure");
  EXPECT_TRUE(FindItemQk(52)->disabled) << "Make Curve waits while a pressure flag is set";
  EXPECT_EQ(FreehandSettings.pressureFlags, 0x20000u);
  ToggleToolOptionsPalette();

  // With a tablet the boxes show the flags and set them; Make Curve follows.
  QkSimulateTabletQk(1, 0, 65535);
  QkRunPendingQk(10);
  ToggleToolOptionsPalette();
  p = FindPaletteQk(11);
  SetCurrentPaletteObjQk(p);
  EXPECT_FALSE(FindItemQk(54)->disabled);
  EXPECT_EQ(FindItemQk(54)->value, 1.0);
  QkSimulateClickQk(p, 52);  // disabled: nothing
  EXPECT_EQ(FreehandSettings.makeCurve, 0);
  QkSimulateClickQk(p, 54);
  QkRunPendingQk(10);
  EXPECT_EQ(FreehandSettings.pressureFlags, 0u);
  SetCurrentPaletteObjQk(p);
  EXPECT_FALSE(FindItemQk(52)->disabled);
  QkSimulateClickQk(p, 52);
  QkSimulateClickQk(p, 53);
  QkSimulateClickQk(p, 56);
  QkRunPendingQk(10);
  EXPECT_EQ(FreehandSettings.makeCurve, 1);
  EXPECT_EQ(FreehandSettings.pressureFlags, 0x10000u | 0x80000u);
  SetCurrentPaletteObjQk(p);
  EXPECT_TRUE(FindItemQk(52)->disabled);
  EXPECT_EQ(FindItemQk(52)->value, 0.0) << "shown off while pressure is on";
  QkSimulateClickQk(p, 55);
  QkRunPendingQk(10);
  EXPECT_EQ(FreehandSettings.pressureFlags, 0x10000u | 0x40000u | 0x80000u);
  // The settings outlive the tool.
  SetCurrentTool(3);
  SetCurrentTool(TOOL_FREEHAND);
  EXPECT_EQ(FreehandSettings.makeCurve, 1);
  ToggleToolOptionsPalette();
  QkSimulateTabletQk(0, 0, 0);
  QkRunPendingQk(10);
}

class Sketch : public ToolTest {};

TEST_F(Sketch, TheSketchKeepsThePointsAndStampsADabAtEach) {
  Document* d = OpenCanvas(TOOL_SKETCH);
  const Px bg = At(Frame(), 0, 0);
  const Px red = Over(bg, 1, 0, 0, 1);
  Mouse(QK_MSG_PRESS, 10, 10);
  EXPECT_EQ(QkMouseTrackedQk(), 1);
  Mouse(QK_MSG_MOVE, 20, 10, QK_QUAL_DRAG);
  Mouse(QK_MSG_MOVE, 30, 20, QK_QUAL_DRAG);
  Mouse(QK_MSG_RELEASE, 30, 20, QK_QUAL_DRAG);
  EXPECT_EQ(QkMouseTrackedQk(), 0);
  ObjectNode* o = Front();
  ASSERT_NE(o, nullptr);
  EXPECT_STREQ(o->name, "Sketch");
  EXPECT_EQ(o->shape->kind, 0);
  EXPECT_EQ(o->shape->flags & 0x1000ff, 0x100009u);
  auto* s = static_cast<Shape*>(o->shape);
  ASSERT_EQ(s->GetPointCount(), 3);
  const double want[3][2] = {{10, 10}, {20, 10}, {30, 20}};
  for (LONG i = 0; i < 3; ++i) {
    double x, y;
    s->GetPoint(i, &x, &y);
    EXPECT_EQ(x, want[i][0]) << i;
    EXPECT_EQ(y, want[i][1]) << i;
  }
  // One dab at each point, nothing between them.
  for (const auto& p : want) EXPECT_EQ(At(Frame(), (LONG)p[0], (LONG)p[1]), red);
  EXPECT_EQ(At(Frame(), 15, 10), bg);
  EXPECT_EQ(At(Frame(), 25, 15), bg);
  EXPECT_TRUE(o->flags & OBJECT_SELECTED);
  EXPECT_STREQ(FirstUndoText(d), "Sketch");
  // The next full render draws the curve itself: a dab at each of its points, as drawn.
  const std::vector<UBYTE> live = Bytes(Frame());
  Render();
  EXPECT_EQ(Bytes(Frame()), live);
  UndoLastStep();
  EXPECT_EQ(CountListQk(&d->objects), 0);
  RedoLastStep();
  ASSERT_EQ(CountListQk(&d->objects), 1);
  EXPECT_EQ(static_cast<Shape*>(Front()->shape)->GetPointCount(), 3) << "the points come back with the redo";
}

TEST_F(Sketch, IdleTicksAddThePointAgainWithAnyBrush) {
  OpenCanvas(TOOL_SKETCH);
  Mouse(QK_MSG_PRESS, 20, 20);
  auto* s = static_cast<Shape*>(Front()->shape);
  for (int i = 0; i < 2; ++i)
    QkSimulateHookQk(window->displayGadget, QK_MSG_TICK, window->offsetX + 20, window->offsetY + 20, QK_QUAL_DRAG);
  EXPECT_EQ(s->GetPointCount(), 3);
  Mouse(QK_MSG_RELEASE, 20, 20);
}

TEST_F(Sketch, TheAntiAliasBoxKeepsItsSetting) {
  OpenCanvas(TOOL_SKETCH);
  ToggleToolOptionsPalette();
  QkPalette* p = FindPaletteQk(11);
  ASSERT_NE(p, nullptr);
  SetCurrentPaletteObjQk(p);
  ASSERT_NE(FindItemQk(101), nullptr);
  EXPECT_STREQ(QkGadgetLabelQk(FindItemQk(101)), "Anti-Alias");
  QkSimulateClickQk(p, 101);
  QkRunPendingQk(10);
  EXPECT_EQ(SketchAntiAlias, 1);
  // New sketches are anti-aliased either way.
  Drag({{10, 10}, {20, 10}});
  EXPECT_TRUE(Front()->shape->flags & 0x1);
  ToggleToolOptionsPalette();
}

}  // namespace
