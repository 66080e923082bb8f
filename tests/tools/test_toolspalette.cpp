// The Tools palette: its buttons choose the tools (the split buttons by where they are
// clicked), and it shows the current tool however that was chosen.
#include <gtest/gtest.h>

#include "core/globals.h"
#include "tools/tool_services.h"
#include "tools/toolspalette.h"
#include "tools/viewtools.h"
#include "tools_fixture.h"

namespace {

class ToolsPalette : public tooltest::ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    ASSERT_NE(OpenCanvas(TOOL_FREEHAND, 120, 90), nullptr);
    savedVisibility = PaletteVisibility;
    ToggleToolsPalette();
    palette = FindPaletteQk(TOOLS_PALETTE);
    ASSERT_NE(palette, nullptr);
  }
  void TearDown() override {
    if (QkPalette* p = FindPaletteQk(TOOLS_PALETTE)) ClosePaletteQk(p);
    PaletteVisibility = savedVisibility;
    ToolTest::TearDown();
  }
  QkItem* Button(LONG id) const {
    SetCurrentPaletteObjQk(palette);
    return FindItemQk(id);
  }
  // Every button's state, button 1 first.
  std::vector<LONG> States() const {
    std::vector<LONG> s;
    for (LONG n = 1; n <= TOOLS_BUTTON_COUNT; ++n) s.push_back(Button(n) ? (LONG)Button(n)->value : -1);
    return s;
  }
  static std::vector<LONG> Only(LONG button, LONG state) {
    std::vector<LONG> s(TOOLS_BUTTON_COUNT, 0);
    if (button) s[button - 1] = state;
    return s;
  }
  // A press and release of a split button at a point of it.
  void ClickSplit(LONG id, LONG x, LONG y) {
    QkItem* b = Button(id);
    ASSERT_NE(b, nullptr);
    QkSimulateHookQk(b, QK_MSG_PRESS, x, y, 0);
    QkSimulateHookQk(b, QK_MSG_RELEASE, x, y, 0);
    QkRunPendingQk(100);
  }
  QkPalette* palette = nullptr;
  ULONG savedVisibility = 0;
};

TEST_F(ToolsPalette, ItOpensTitledToolsWithEighteenButtonsAndClosesAgain) {
  EXPECT_STREQ(QkPaletteTitleQk(palette), "Tools");
  EXPECT_TRUE(PaletteVisibility & 0x1);
  for (LONG n = 1; n <= TOOLS_BUTTON_COUNT; ++n) {
    ASSERT_NE(Button(n), nullptr) << n;
    EXPECT_EQ(Button(n)->kind, IsSplitToolButton(n) ? QK_GK_CUSTOM : QK_GK_TOGGLE) << n;
  }
  EXPECT_EQ(Button(19), nullptr);
  EXPECT_EQ(States(), Only(1, 1)) << "Freehand is current";
  // Three columns: 1..6 down the first, 7..12 beside them, 13..18 beside those.
  EXPECT_EQ(Button(7)->y, Button(1)->y);
  EXPECT_GT(Button(7)->x, Button(1)->x);
  EXPECT_GT(Button(13)->x, Button(7)->x);
  EXPECT_GT(Button(6)->y, Button(5)->y);
  EXPECT_EQ(Button(6)->x, Button(1)->x);
  ToggleToolsPalette();
  EXPECT_EQ(FindPaletteQk(TOOLS_PALETTE), nullptr);
  EXPECT_FALSE(PaletteVisibility & 0x1);
  SetCurrentTool(TOOL_LINE);  // its listener went with it
}

TEST_F(ToolsPalette, TheSplitButtonsPickTheirVariantByWhereTheyAreClicked) {
  const LONG w = Button(4)->width, h = Button(4)->height;
  // The bottom-right triangle of the unpressed Ellipse button: Filled Ellipse, picture 210.
  ClickSplit(4, w - 3, h - 3);
  EXPECT_EQ(CurrentToolIndex, TOOL_FILLED_ELLIPSE);
  EXPECT_EQ(States(), Only(4, 2));
  EXPECT_EQ(ToolButtonImage(4, 2), 210);
  // Clicked again where it may: the other variant, picture 209.
  ClickSplit(4, w - 3, h - 3);
  EXPECT_EQ(CurrentToolIndex, TOOL_ELLIPSE);
  EXPECT_EQ(States(), Only(4, 1));
  EXPECT_EQ(ToolButtonImage(4, 1), 209);
  // The top-left half of an unpressed one: its first tool.
  ClickSplit(3, 3, 3);
  EXPECT_EQ(CurrentToolIndex, TOOL_RECTANGLE);
  EXPECT_EQ(States(), Only(3, 1));
  ClickSplit(1, w - 2, h - 2);
  EXPECT_EQ(CurrentToolIndex, TOOL_FILLED_FREEHAND);
  ClickSplit(5, w - 2, h - 2);
  EXPECT_EQ(CurrentToolIndex, TOOL_FILLED_POLYGON);
  // The picture follows the state: unpressed shows both halves.
  EXPECT_EQ(ToolButtonImage(4, 0), 208);
  EXPECT_EQ(QkGadgetShownQk(Button(5)), 1);
}

TEST_F(ToolsPalette, EachPlainButtonChoosesItsTool) {
  const LONG tools[] = {0, 0, TOOL_LINE, 0, 0, 0, 12, TOOL_LASSO, TOOL_MAGIC_WAND, TOOL_RECTANGLE_SELECT,
                        TOOL_ELLIPSE_SELECT, TOOL_POLYGON_SELECT, 20, TOOL_ERASER, TOOL_FILL, TOOL_EYE_DROPPER,
                        TOOL_MAGNIFIER, TOOL_MOVE, TOOL_EDIT_OBJECTS};
  for (LONG n = 1; n <= TOOLS_BUTTON_COUNT; ++n) {
    if (IsSplitToolButton(n)) continue;
    QkSimulateClickQk(palette, n);
    QkRunPendingQk(100);
    EXPECT_EQ(CurrentToolIndex, tools[n]) << "button " << n;
    EXPECT_EQ(States(), Only(n, 1)) << "button " << n;
  }
}

TEST_F(ToolsPalette, ItFollowsTheToolHoweverItWasChosen) {
  struct Row {
    LONG tool, button, state;
  } rows[] = {
      {TOOL_FILLED_RECTANGLE, 3, 2}, {TOOL_SKETCH, 1, 1},    {TOOL_EYE_DROPPER, 15, 1},
      {TOOL_PICK, 0, 0},             {TOOL_POLYGON, 5, 1},   {TOOL_FILLED_FREEHAND, 1, 2},
  };
  for (const Row& r : rows) {
    SetCurrentTool(r.tool);
    EXPECT_EQ(States(), Only(r.button, r.state)) << "tool " << r.tool;
  }
}

TEST_F(ToolsPalette, ADoubleClickOnTheMagnifierResetsTheZoomAndKeepsTheTool) {
  static std::vector<double> ramZooms;
  ramZooms.clear();
  ToolServices.RamPlayerSetZoom = [](double z) { ramZooms.push_back(z); };
  SetCurrentTool(TOOL_LINE);
  SetZoom(window, 3 * ZOOM_ONE, 1);
  QkSimulateGadgetQk(palette, TOOLS_BUTTON_MAGNIFIER, 1, QK_QUAL_RELEASED | QK_QUAL_DOUBLE);
  QkRunPendingQk(100);
  EXPECT_EQ(window->zoom, ZOOM_ONE);
  EXPECT_EQ(ramZooms, std::vector<double>{1.0});
  EXPECT_EQ(CurrentToolIndex, TOOL_LINE);
  EXPECT_EQ(States(), Only(2, 1)) << "the Line button stays pressed";
  ToolServices.RamPlayerSetZoom = ToolServiceDefaults.RamPlayerSetZoom;
}

}  // namespace
