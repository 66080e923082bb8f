// The Magnifier, Move and Eye Dropper tools on a real document window, driven through its
// display gadget as the loop delivers the mouse.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/globals.h"
#include "palettes/paintcolors.h"
#include "tools/viewtools.h"
#include "tools_fixture.h"

namespace {

using viewtest::Argb;
using viewtest::SetPixel;

class ViewTools : public tooltest::ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    savedBack = BackgroundColor;
    BackgroundColor = {1, 1, 1, 1};
    EyeDropperAreaSample = 0;
  }
  void TearDown() override {
    BackgroundColor = savedBack;
    EyeDropperAreaSample = 0;
    ToolTest::TearDown();
  }
  static std::vector<double> Fore() {
    double c[4];
    GetForegroundColor(c);
    return {c[0], c[1], c[2], c[3]};
  }
  static std::vector<double> Back() {
    double c[4];
    GetBackgroundColor(c);
    return {c[0], c[1], c[2], c[3]};
  }
  // A mouse message at a pixel of the display gadget, whatever the zoom.
  void AtGadget(UWORD message, LONG gx, LONG gy, ULONG qualifier = 0) {
    QkSimulateMouseQk(window->displayGadget, message, gx, gy, qualifier);
    QkRunPendingQk(100);
  }
  ColorRGBA savedBack{};
};

void ExpectColor(const std::vector<double>& got, std::vector<double> want, const char* what) {
  ASSERT_EQ(got.size(), 4u);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], want[k], 1e-9) << what << " component " << k;
}

// --- Magnifier -----------------------------------------------------------------------------

TEST_F(ViewTools, TheMagnifierZoomsInOnAClickOutWithAltAndToADraggedRectangle) {
  ASSERT_NE(OpenCanvas(TOOL_MAGNIFIER, 400, 300), nullptr);
  EXPECT_EQ(window->zoom, ZOOM_ONE);
  Click(100, 80);
  EXPECT_EQ(window->zoom, 2 * ZOOM_ONE) << "one step in";
  EXPECT_TRUE(window->visible.x <= 100 && window->visible.x + window->visible.width > 100) << "the click stays in view";
  Click(100, 80, 0x800);
  EXPECT_EQ(window->zoom, ZOOM_ONE) << "one step out with Alt";
  // A drag shows the dotted rectangle, then the rectangle fills the window.
  Mouse(QK_MSG_MOVE, 40, 40);
  Mouse(QK_MSG_PRESS, 40, 40);
  Mouse(QK_MSG_MOVE, 50, 45);
  Mouse(QK_MSG_MOVE, 80, 60);
  EXPECT_GT(FeedbackPixels(), 0) << "the marquee while dragging";
  EXPECT_EQ(CurrentTool->cursorId, TOOL_CURSOR_DEFAULT);
  Mouse(QK_MSG_RELEASE, 80, 60);
  EXPECT_EQ(FeedbackPixels(), 0) << "the marquee goes";
  EXPECT_GE(window->zoom, 4 * ZOOM_ONE) << "41 x 21 pixels fill a window many times their size";
  EXPECT_LE(window->visible.x, 40);
  EXPECT_LE(window->visible.y, 40);
  EXPECT_GE(window->visible.x + window->visible.width, 81);
  EXPECT_GE(window->visible.y + window->visible.height, 61);
}

TEST_F(ViewTools, TheMagnifiersPointerFollowsTheAltKey) {
  ASSERT_NE(OpenCanvas(TOOL_MAGNIFIER), nullptr);
  EXPECT_EQ(CurrentTool->cursorId, CURSOR_ZOOM_IN);
  CurrentTool->Idle(CurrentDocument, 5, 5, 0x800);
  EXPECT_EQ(CurrentTool->cursorId, CURSOR_ZOOM_OUT);
  Mouse(QK_MSG_MOVE, 10, 10);
  EXPECT_EQ(CurrentTool->cursorId, CURSOR_ZOOM_IN);
}

TEST_F(ViewTools, TheDottedRectangleIsTwoPixelsOnTwoOffAndNothingWhenFlat) {
  ASSERT_NE(OpenCanvas(TOOL_MAGNIFIER), nullptr);
  OverlayErase(window, OVERLAY_TOOL_FEEDBACK, 0);
  // 10 x 6 on the screen: each horizontal edge runs over 10 pixels (on at 0, 1, 4, 5, 8, 9),
  // each vertical one over the 5 between (on at 0, 1, 4).
  DrawDottedRect(window, 20, 16, 10, 10);
  EXPECT_EQ(FeedbackPixels(), 2 * 6 + 2 * 3);
  OverlayErase(window, OVERLAY_TOOL_FEEDBACK, 0);
  DrawDottedRect(window, 10, 10, 30, 10.5);
  EXPECT_EQ(FeedbackPixels(), 0) << "no height on the screen";
}

TEST_F(ViewTools, TheZoomPopUpShowsTheWindowsZoomAndSetsIt) {
  ASSERT_NE(OpenCanvas(TOOL_MAGNIFIER, 64, 48), nullptr);
  QkPalette* p = OpenToolOptions();
  ASSERT_NE(p, nullptr);
  QkItem* popup = FindItemQk(MAGNIFIER_ZOOM_POPUP);
  ASSERT_NE(popup, nullptr);
  EXPECT_FALSE(popup->disabled);
  EXPECT_EQ(popup->intValue, 8) << "100 %";
  SetZoom(window, 98304, 1);  // 150 %: not in the list
  EXPECT_EQ(popup->intValue, ZOOM_ENTRY_OTHER);
  QkSimulatePopupQk(p, MAGNIFIER_ZOOM_POPUP, 11);
  QkRunPendingQk(100);
  EXPECT_EQ(window->zoom, (LONG)(400 * 655.36));
  EXPECT_EQ(popup->intValue, 11);
  QkSimulatePopupQk(p, MAGNIFIER_ZOOM_POPUP, 1);
  QkRunPendingQk(100);
  EXPECT_EQ(window->zoom, (LONG)std::trunc(14.29 * 655.36)) << "14.29 %, not 1/7";
  EXPECT_EQ(popup->intValue, 1);
  QkSimulatePopupQk(p, MAGNIFIER_ZOOM_POPUP, 16);
  QkRunPendingQk(100);
  EXPECT_EQ(window->zoom, (LONG)std::trunc(14.29 * 655.36)) << "the separator changes nothing";
  // Entries by value: each of the fifteen zooms shows its own entry.
  for (LONG i = 0; i < ZOOM_ENTRY_COUNT; ++i)
    EXPECT_EQ(ZoomFactorEntry((LONG)std::trunc(ZoomFactorPercent[i] * 655.36)), i + 1) << ZoomFactorPercent[i];
  EXPECT_EQ(ZoomFactorEntry(3 * ZOOM_ONE / 4), ZOOM_ENTRY_OTHER);
  // Without a window the pop-up is off.
  DocumentWindow* w = CurrentDocumentWindow;
  CurrentDocumentWindow = nullptr;
  PostChange(CHANGE_CURRENT_DOCUMENT);
  DispatchChanges();
  EXPECT_TRUE(popup->disabled);
  EXPECT_EQ(popup->intValue, ZOOM_ENTRY_OTHER);
  CurrentDocumentWindow = w;
}

TEST_F(ViewTools, TheViewToolsGiveTheParkedDrawingToolBackAsItWas) {
  ASSERT_NE(OpenCanvas(TOOL_RECTANGLE, 200, 150), nullptr);
  Tool* drawing = CurrentTool;
  for (LONG view : {TOOL_MAGNIFIER, TOOL_MOVE, TOOL_EYE_DROPPER}) {
    SetCurrentTool(view);
    EXPECT_EQ(SavedDrawingTool, drawing) << view;
    Click(50, 40);
    SetCurrentTool(TOOL_MAGNIFIER);  // from one view tool to another keeps the parked one
    EXPECT_EQ(SavedDrawingTool, drawing) << view;
    SetCurrentTool(TOOL_RECTANGLE);
    EXPECT_EQ(CurrentTool, drawing) << "the same tool object back after " << view;
    EXPECT_EQ(SavedDrawingTool, nullptr);
  }
  EXPECT_EQ(CountListQk(&CurrentDocument->objects), 0) << "the view tools made no object";
}

// --- Move ----------------------------------------------------------------------------------

TEST_F(ViewTools, TheMoveToolKeepsTheGrabPointUnderThePointerWithinTheDocument) {
  ASSERT_NE(OpenCanvas(TOOL_MOVE, 400, 300), nullptr);
  SetZoom(window, 8 * ZOOM_ONE, 0);
  const QkRect view = window->visible;
  ASSERT_LT(view.width, 400) << "only part of the document shows";
  ASSERT_GT(view.x, 10);
  // 40 and 24 screen pixels left and up are 5 and 3 document pixels at 8 x: the view scrolls
  // right and down by as much, and the grab point stays under the pointer.
  const LONG gx = window->offsetX + 200, gy = window->offsetY + 160;
  AtGadget(QK_MSG_MOVE, gx, gy);
  AtGadget(QK_MSG_PRESS, gx, gy);
  AtGadget(QK_MSG_MOVE, gx - 40, gy - 24);
  EXPECT_EQ(window->visible.x, view.x + 5);
  EXPECT_EQ(window->visible.y, view.y + 3);
  AtGadget(QK_MSG_MOVE, gx - 40, gy - 24);
  EXPECT_EQ(window->visible.x, view.x + 5) << "the same place: no further scroll";
  // Back past the start: 120 and 104 screen pixels right and down are 15 and 13 document pixels.
  AtGadget(QK_MSG_MOVE, gx + 80, gy + 80);
  EXPECT_EQ(window->visible.x, view.x - 10);
  EXPECT_EQ(window->visible.y, view.y - 10);
  AtGadget(QK_MSG_RELEASE, gx + 80, gy + 80);
  // Drag after drag to the right and down: the view stops at the document's left and top.
  for (int i = 0; i < 8; ++i) {
    AtGadget(QK_MSG_PRESS, gx, gy);
    AtGadget(QK_MSG_MOVE, gx + 600, gy + 500);
    AtGadget(QK_MSG_RELEASE, gx + 600, gy + 500);
  }
  EXPECT_EQ(window->visible.x, 0);
  EXPECT_EQ(window->visible.y, 0);
  // And to the left and up it ends with the document's right and bottom.
  for (int i = 0; i < 8; ++i) {
    AtGadget(QK_MSG_PRESS, gx, gy);
    AtGadget(QK_MSG_MOVE, gx - 600, gy - 500);
    AtGadget(QK_MSG_RELEASE, gx - 600, gy - 500);
  }
  EXPECT_EQ(window->visible.x, 400 - window->visible.width);
  EXPECT_EQ(window->visible.y, 300 - window->visible.height);
  // Moves after the release scroll nothing.
  const QkRect stopped = window->visible;
  AtGadget(QK_MSG_MOVE, gx, gy);
  EXPECT_EQ(window->visible.x, stopped.x);
  EXPECT_EQ(window->visible.y, stopped.y);
}

TEST_F(ViewTools, AMoveThatDoesNotScrollRedrawsNothing) {
  ASSERT_NE(OpenCanvas(TOOL_MOVE, 64, 48), nullptr);
  ASSERT_EQ(window->visible.width, 64) << "the whole document shows";
  Mouse(QK_MSG_MOVE, 30, 20);
  Mouse(QK_MSG_PRESS, 30, 20);
  DrawDottedRect(window, 5, 5, 20, 20);  // feedback that a recomposed window would drop
  const LONG marked = FeedbackPixels();
  ASSERT_GT(marked, 0);
  Mouse(QK_MSG_MOVE, 25, 10);
  EXPECT_EQ(window->visible.x, 0);
  EXPECT_EQ(FeedbackPixels(), marked) << "the overlays stay: nothing was recomposed";
  Mouse(QK_MSG_RELEASE, 25, 10);
}

// --- Eye Dropper -----------------------------------------------------------------------------

class EyeDropper : public ViewTools {
 protected:
  void SetUp() override {
    ViewTools::SetUp();
    ASSERT_NE(OpenCanvas(TOOL_EYE_DROPPER, 32, 24), nullptr);
    // Transparent everywhere, but for the pixels the tests put in.
    for (LONG y = 0; y < 24; ++y)
      for (LONG x = 0; x < 32; ++x) SetPixel(Frame(), x, y, Argb{0, 10, 20, 30});
  }
  static void Put(LONG x, LONG y, int a, int r, int g, int b) { SetPixel(Frame(), x, y, Argb{a, r, g, b}); }
};

TEST_F(EyeDropper, AClickPicksThePixelAsPaintOrWithAltAsBackground) {
  Put(5, 6, 255, 255, 128, 0);
  Click(5.7, 6.2);
  ExpectColor(Fore(), {1, 128 / 255.0, 0, 1}, "the paint colour");
  ExpectColor(Back(), {1, 1, 1, 1}, "the background is left");
  Put(7, 6, 255, 0, 0, 255);
  Click(7, 6, 0x800);
  ExpectColor(Back(), {0, 0, 1, 1}, "the background with Alt");
  ExpectColor(Fore(), {1, 128 / 255.0, 0, 1}, "the paint colour is left");
  // A dropper is never made the active window by its click; after the tool it is again.
  EXPECT_EQ(DocumentWindowActivationSuppressed, 1);
  SetCurrentTool(TOOL_FREEHAND);
  EXPECT_EQ(DocumentWindowActivationSuppressed, 0);
}

TEST_F(EyeDropper, ATransparentPixelOrOutsideLeavesBothColours) {
  Click(3, 3);
  ExpectColor(Fore(), {1, 0, 0, 1}, "transparent: the paint colour as it was");
  ExpectColor(Back(), {1, 1, 1, 1}, "and the background");
  // Dragged across a picked pixel and off it again: the colour of mouse-down comes back.
  Put(10, 10, 255, 0, 255, 0);
  Mouse(QK_MSG_MOVE, 10, 10);
  Mouse(QK_MSG_PRESS, 10, 10);
  ExpectColor(Fore(), {0, 1, 0, 1}, "while over the green pixel");
  Mouse(QK_MSG_MOVE, 12, 10);
  Mouse(QK_MSG_RELEASE, 12, 10);
  ExpectColor(Fore(), {1, 0, 0, 1}, "released over transparency");
}

TEST_F(EyeDropper, WhatIsPickedFollowsTheViewsChannels) {
  Put(4, 4, 64, 255, 128, 0);  // orange, alpha 0.25
  struct Row {
    LONG viewMode;
    std::vector<double> picked;
  } rows[] = {
      {VIEW_NORMAL, {1, 128 / 255.0, 0, 1}},
      {VIEW_COLOR_ONLY, {1, 128 / 255.0, 0, 1}},
      {VIEW_RED, {1, 0, 0, 1}},
      {VIEW_GREEN, {0, 128 / 255.0, 0, 1}},
      {VIEW_BLUE, {0, 0, 0, 1}},
      {VIEW_ALPHA, {64 / 255.0, 64 / 255.0, 64 / 255.0, 1}},
      {VIEW_INVERTED_ALPHA, {1 - 64 / 255.0, 1 - 64 / 255.0, 1 - 64 / 255.0, 1}},
  };
  for (const Row& r : rows) {
    ForegroundColor = {0.5, 0.5, 0.5, 1};
    window->viewMode = r.viewMode;
    Click(4, 4);
    ExpectColor(Fore(), r.picked, "view mode");
    SCOPED_TRACE(r.viewMode);
  }
  // On an alpha view a transparent pixel is a black pick, not nothing.
  window->viewMode = VIEW_ALPHA;
  Click(20, 20);
  ExpectColor(Fore(), {0, 0, 0, 1}, "alpha 0 on the alpha view");
}

TEST_F(EyeDropper, AreaSampleAveragesTheNonTransparentPixelsOfThe3x3Block) {
  EyeDropperAreaSample = 1;
  Put(10, 10, 255, 255, 0, 0);
  Put(11, 11, 255, 0, 0, 255);
  Put(9, 9, 255, 0, 255, 0);
  Put(12, 12, 255, 255, 255, 255);  // outside the block round (10, 10)
  Click(10, 10);
  ExpectColor(Fore(), {1 / 3.0, 1 / 3.0, 1 / 3.0, 1}, "three opaque pixels of nine");
  // At the corner only the four pixels inside the document count.
  Put(0, 0, 255, 255, 0, 0);
  Put(1, 0, 255, 0, 0, 255);
  Put(0, 1, 128, 0, 0, 255);
  Put(1, 1, 255, 0, 0, 255);
  Click(0, 0);
  ExpectColor(Fore(), {0.25, 0, 0.75, 1}, "the corner");
  // The options box stores the setting.
  QkPalette* p = OpenToolOptions();
  ASSERT_NE(p, nullptr);
  QkItem* box = FindItemQk(EYE_DROPPER_AREA_SAMPLE);
  ASSERT_NE(box, nullptr);
  EXPECT_STREQ(QkGadgetLabelQk(box), "Area Sample");
  QkSimulateClickQk(p, EYE_DROPPER_AREA_SAMPLE);
  QkRunPendingQk(100);
  EXPECT_EQ(EyeDropperAreaSample, 0);
}

TEST_F(EyeDropper, AShiftDragAveragesTheRectangleAndOverTransparencyRestoresTheColours) {
  // Opaque grey 0.2 in the left half of the rectangle, alpha-128 white in the right half.
  for (LONG y = 4; y <= 7; ++y) {
    for (LONG x = 4; x <= 5; ++x) Put(x, y, 255, 51, 51, 51);
    for (LONG x = 6; x <= 7; ++x) Put(x, y, 128, 255, 255, 255);
  }
  Mouse(QK_MSG_MOVE, 4, 4);
  Mouse(QK_MSG_PRESS, 4, 4, 0x400);
  Mouse(QK_MSG_MOVE, 6, 6, 0x400);
  EXPECT_GT(FeedbackPixels(), 0) << "the marquee";
  Mouse(QK_MSG_MOVE, 7, 7, 0x400);
  Mouse(QK_MSG_RELEASE, 7, 7, 0x400);
  EXPECT_EQ(FeedbackPixels(), 0);
  ExpectColor(Fore(), {0.6, 0.6, 0.6, 1}, "the mean of 0.2 and 1.0 over sixteen pixels");
  // Only transparent pixels under the rectangle: the colours of mouse-down.
  ForegroundColor = {0, 0, 1, 1};
  Mouse(QK_MSG_MOVE, 20, 15);
  Mouse(QK_MSG_PRESS, 20, 15, 0x400);
  Mouse(QK_MSG_MOVE, 25, 20, 0x400);
  Mouse(QK_MSG_RELEASE, 25, 20, 0x400);
  ExpectColor(Fore(), {0, 0, 1, 1}, "restored");
  ExpectColor(Back(), {1, 1, 1, 1}, "restored");
}

}  // namespace
