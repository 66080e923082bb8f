// The current paint colours: alpha always 1; the globals, which the next stroke paints with;
// the selected objects while the Edit Objects tool edits them (current or parked), a drag
// one "Color Change" step with its changes in order; an effect palette's redirection; the
// channel mode the colour palettes paint in.
#include "palettes_fixture.h"

#include "app/commands.h"
#include "document/objectcommands.h"
#include "engine/gradient.h"

namespace {

using namespace palettetest;

// The hook lambda installed on EngineServices captures nothing, so it reaches the test's local
// vector through this pointer. It may be used only while that vector is in scope, and the test
// clears it at its end.
void* gShownSink = nullptr;

class PaintColors : public PaletteTest {
 protected:
  // A stroke along row 10, selected and current.
  ObjectNode* Stroke(double y = 10) {
    // The new stroke ends up in front, so Front() is the object just drawn. Passing another y
    // keeps two strokes apart.
    Drag({{10, y}, {30, y}});
    return Front();
  }
  static Shape* ShapeOfFront() { return ShapeOf(Front()); }
  // Compared with a count taken just before an edit, so the steps the strokes themselves left on
  // the list do not matter.
  static LONG UndoCount() { return CountListQk(&CurrentDocument->undoList); }
};

TEST_F(PaintColors, AlphaIsForcedToOneAndTheNextStrokePaintsWithTheColour) {
  ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
  // Read before the stroke and away from it: Over needs the bare background to work out what the
  // painted pixel must be.
  const Px bg = At(Frame(), 0, 0);
  {
    ChangeLog log;
    // Both colours are passed with an alpha below 1 (0.3 here, 0.0 for the yellow) so that the
    // forced 1 shows.
    const double green[4] = {0.0, 0.6, 0.2, 0.3};
    SetForegroundColor(green, 0);
    const double yellow[4] = {1.0, 1.0, 0.0, 0.0};
    SetBackgroundColor(yellow, 0);
    EXPECT_EQ(log.flags, (std::vector<ULONG>{CHANGE_FOREGROUND_SET, CHANGE_BACKGROUND_SET}));
  }
  EXPECT_EQ(ForegroundColor.alpha, 1.0);
  EXPECT_EQ(BackgroundColor.alpha, 1.0);
  EXPECT_EQ(BackgroundColor.red, 1.0);
  ForegroundColor.alpha = 0.25;  // whatever the global holds, a getter says 1
  double got[4] = {-1, -1, -1, -1};
  GetForegroundColor(got);
  EXPECT_EQ(got[0], 0.0);
  EXPECT_EQ(got[1], 0.6);
  EXPECT_EQ(got[2], 0.2);
  EXPECT_EQ(got[3], 1.0);
  ForegroundColor.alpha = 1.0;
  Stroke();
  // (20, 10) is the middle of the stroke from x = 10 to 30, where the paint covers fully, hence
  // coverage 1.0.
  EXPECT_EQ(At(Frame(), 20, 10), Over(bg, 0.0, 0.6, 0.2, 1.0));
  EXPECT_EQ(ShapeOfFront()->foreColor[1], 0.6);
  // The commands: Default Colors and Swap Colors.
  DoCommand(169, 0);
  // Command 169 has exchanged the two: the foreground now holds the yellow (red 1, blue 0) and the
  // background the green of 0.6.
  EXPECT_EQ(ForegroundColor.red, 1.0);
  EXPECT_EQ(ForegroundColor.blue, 0.0);
  EXPECT_EQ(BackgroundColor.green, 0.6);
  DoCommand(168, 0);
  // After command 168 a sum of 3 means white and a sum of 0 black, as each channel lies between 0
  // and 1.
  EXPECT_EQ(ForegroundColor.red + ForegroundColor.green + ForegroundColor.blue, 3.0);
  EXPECT_EQ(BackgroundColor.red + BackgroundColor.green + BackgroundColor.blue, 0.0);
}

TEST_F(PaintColors, ADragOfTheEditedObjectsColourIsOneUndoStepWithItsChangesInOrder) {
  ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
  ObjectNode* a = Stroke(10);
  ObjectNode* b = Stroke(20);
  SelectAllObjects();
  SetCurrentTool(TOOL_EDIT_OBJECTS);
  // b was drawn last and stays current after everything is selected. The getter and the timeline
  // channels are checked against it below, while the edit must reach a as well.
  ASSERT_EQ(CurrentDocument->currentObject, b);
  std::vector<std::vector<Channel*>> shown;
  EngineServices.ShowTimelineChannels = [](Channel* const* c, LONG n) {
    static_cast<std::vector<std::vector<Channel*>>*>(gShownSink)->push_back(std::vector<Channel*>(c, c + n));
  };
  gShownSink = &shown;
  const LONG steps = UndoCount();
  const ColorRGBA global = ForegroundColor;
  ChangeLog log;
  // The second argument is 1 while dragging and 0 for the final value. Each live call logs 0x200
  // then 0x4000, the final one 0x100 then 0x2000, so three live calls and one final give 3 x 2 + 2
  // = 8 entries.
  for (double g : {0.2, 0.4, 0.6}) {
    const double c[4] = {0.1, g, 0.9, 0.5};
    SetForegroundColor(c, 1, 1);
  }
  const double last[4] = {0.1, 0.7, 0.9, 0.0};
  SetForegroundColor(last, 0, 1);
  // The undo step itself posts the document's change (0x100000) with the first.
  EXPECT_EQ(log.flags, (std::vector<ULONG>{0x100200, 0x4000, 0x200, 0x4000, 0x200, 0x4000, 0x100, 0x2000}));
  EXPECT_EQ(UndoCount(), steps + 1) << "one step for the whole drag";
  EXPECT_STREQ(FirstUndoText(CurrentDocument), "Color Change");
  for (ObjectNode* o : {a, b}) {
    // Both selected objects take the last value of the drag, with alpha 1 although 0.5 and 0.0
    // were passed.
    EXPECT_EQ(ShapeOf(o)->foreColor[1], 0.7);
    EXPECT_EQ(ShapeOf(o)->foreColor[3], 1.0);
  }
  EXPECT_EQ(ForegroundColor.green, global.green) << "the globals stay";
  double got[4];
  GetForegroundColor(got);
  EXPECT_EQ(got[1], 0.7) << "the getter reads the current object";
  ASSERT_EQ(shown.size(), 3u) << "the channels show while dragging";
  // Only the three live calls reached the hook, and they pass the channels of the current object
  // b, not those of a.
  EXPECT_EQ(shown[0], (std::vector<Channel*>{&ShapeOf(b)->foreRed, &ShapeOf(b)->foreGreen, &ShapeOf(b)->foreBlue}));
  // The next drag is a step of its own; the background posts its changes in one dispatch.
  log.flags.clear();
  const double back[4] = {0.3, 0.3, 0.3, 1};
  // Here the flags of a call arrive combined: 0x100000 + 0x4000 + 0x800 for the live value with
  // its new undo step, then 0x2000 + 0x400 for the final one.
  SetBackgroundColor(back, 1, 1);
  SetBackgroundColor(back, 0, 0);
  EXPECT_EQ(log.flags, (std::vector<ULONG>{0x104800, 0x2400}));
  EXPECT_EQ(UndoCount(), steps + 2);
  EXPECT_EQ(shown.back(), (std::vector<Channel*>{&ShapeOf(b)->backRed, &ShapeOf(b)->backGreen, &ShapeOf(b)->backBlue}));
  // Undo puts the colour back on both.
  UndoLastStep();
  // Two steps have to go: the first undo takes back the background drag, this one the foreground
  // drag.
  UndoLastStep();
  for (ObjectNode* o : {a, b}) {
    // Found again by id, so that the colours are read from the object the document holds after the
    // undo.
    ObjectNode* now = FindObjectById(ObjectId(o));
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(ShapeOf(now)->foreColor[0], 1.0) << "red again";
    EXPECT_EQ(ShapeOf(now)->foreColor[1], 0.0);
  }
  gShownSink = nullptr;
}

TEST_F(PaintColors, ParkedUnderTheMagnifierTheEditObjectsToolStillEditsTheObject) {
  ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
  ObjectNode* o = Stroke();
  SetCurrentTool(TOOL_EDIT_OBJECTS);
  SetCurrentTool(21);
  // The tool switched to is not Edit Objects, so the edit below depends on this saved index still
  // naming it.
  ASSERT_EQ(SavedDrawingToolIndex, TOOL_EDIT_OBJECTS);
  const double blue[4] = {0, 0, 1, 1};
  SetForegroundColor(blue, 0);
  EXPECT_EQ(ShapeOf(o)->foreColor[2], 1.0);
  EXPECT_EQ(ForegroundColor.blue, 0.0);
  double got[4];
  GetForegroundColor(got);
  EXPECT_EQ(got[2], 1.0);
  // With another drawing tool the globals are the colours again.
  SetCurrentTool(TOOL_FREEHAND);
  GetForegroundColor(got);
  // Red 1 and blue 0 are the globals as they were before the edit: the blue went to the object
  // alone.
  EXPECT_EQ(got[0], 1.0);
  EXPECT_EQ(got[2], 0.0);
}

TEST_F(PaintColors, ASelectionObjectIsNotEditedForItsColour) {
  ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
  ObjectNode* o = Stroke();
  // Set before the tool is chosen. The object would otherwise be edited; with the flag the colour
  // goes to the globals and no undo step is made.
  o->flags |= OBJECT_SELECTION;
  SetCurrentTool(TOOL_EDIT_OBJECTS);
  const LONG steps = UndoCount();
  const double blue[4] = {0, 0, 1, 1};
  SetForegroundColor(blue, 0);
  EXPECT_EQ(ForegroundColor.blue, 1.0);
  EXPECT_EQ(UndoCount(), steps);
  o->flags &= ~OBJECT_SELECTION;
}

TEST_F(PaintColors, WhileAnEffectBorrowsTheColoursNothingOfThePaintStateChanges) {
  ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
  // Static, because the redirect lambdas capture nothing, and cleared because a static outlives
  // one run of the test.
  static std::vector<std::array<double, 6>> calls;
  calls.clear();
  ColorSetRedirect = [](double* c, LONG dragging, LONG which) { calls.push_back({c[0], c[1], c[2], c[3], (double)dragging, (double)which}); };
  // Green carries the which argument, 0 for the foreground and 1 for the background, and alpha is
  // 0 so that the getter has something to correct.
  ColorGetRedirect = [](double* c, LONG, LONG which) { c[0] = 0.5, c[1] = which, c[2] = 0.25, c[3] = 0.0; };
  const ColorRGBA fore = ForegroundColor, back = BackgroundColor;
  ChangeLog log;
  const double c[4] = {0.1, 0.2, 0.3, 0.4};
  SetForegroundColor(c, 1);
  SetBackgroundColor(c, 0);
  EXPECT_TRUE(log.flags.empty());
  EXPECT_EQ(ForegroundColor.red, fore.red);
  EXPECT_EQ(BackgroundColor.blue, back.blue);
  ASSERT_EQ(calls.size(), 2u);
  // The alpha of 0.4 is already 1 when the redirection sees it. The last two numbers are dragging
  // and which.
  EXPECT_EQ(calls[0], (std::array<double, 6>{0.1, 0.2, 0.3, 1.0, 1, 0}));
  EXPECT_EQ(calls[1], (std::array<double, 6>{0.1, 0.2, 0.3, 1.0, 0, 1}));
  double got[4];
  GetBackgroundColor(got);
  EXPECT_EQ(got[0], 0.5);
  EXPECT_EQ(got[1], 1.0);
  EXPECT_EQ(got[3], 1.0);
}

TEST_F(PaintColors, TheChannelModeFollowsTheViewModeOrTheEditedShape) {
  EXPECT_EQ(GetCurrentChannelMode(), 1) << "no window";
  ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
  // Normal, Transparent, Alpha Overlay, Color Only, Red, Green, Blue, Alpha, Inverted Alpha.
  const LONG expected[9] = {1, 1, 6, 2, 3, 4, 5, 6, 7};
  // The view mode is the index into the table: view 4, Red, must give mode 3. Alpha Overlay and
  // Alpha share mode 6.
  for (LONG view = 0; view <= 8; ++view) {
    window->viewMode = view;
    EXPECT_EQ(GetCurrentChannelMode(), expected[view]) << view;
  }
  // A view mode outside the table falls back to mode 1.
  window->viewMode = 42;
  EXPECT_EQ(GetCurrentChannelMode(), 1);
  window->viewMode = VIEW_RED;
  ObjectNode* o = Stroke();
  // 5 differs from the 3 that the Red view gives, so each result tells which source was used.
  ShapeOf(o)->channelMode = 5;
  EXPECT_EQ(GetCurrentChannelMode(), 3) << "the view's while the object is not edited";
  SetCurrentTool(TOOL_EDIT_OBJECTS);
  EXPECT_EQ(GetCurrentChannelMode(), 5);
  o->flags |= OBJECT_SELECTION;
  // Unlike the colour setters, which turn to the globals for such an object, the channel mode is
  // still read from its shape.
  EXPECT_EQ(GetCurrentChannelMode(), 5) << "a selection object's too";
  o->flags &= ~OBJECT_SELECTION;
  SetCurrentTool(TOOL_FREEHAND);
  Stroke(20);
  SelectAllObjects();
  MakeGroup();
  SetCurrentTool(TOOL_EDIT_OBJECTS);
  ASSERT_NE(CurrentDocument->currentObject, nullptr);
  ASSERT_EQ(CurrentDocument->currentObject->shape->kind, SHAPE_KIND_GROUP);
  // A group gives 8 whatever the view says; the view is still Red, which alone would give 3.
  EXPECT_EQ(GetCurrentChannelMode(), 8);
  window->viewMode = VIEW_NORMAL;
}

}  // namespace
