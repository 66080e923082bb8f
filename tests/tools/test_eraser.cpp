// The Eraser tool: a stroke painted segment by segment as the pointer moves, in the background
// colour, transparent or back to the footage, by the mode the options hold when it is drawn;
// a click is one dab; the pointer is the eraser's own.
#include "document/undo.h"
#include "engine/drawmodes.h"
#include "objects/fill.h"
#include "qk_drive.h"
#include "tools_fixture.h"

namespace {

using namespace tooltest;

class Eraser : public ToolTest {
 protected:
  // A red filled rectangle over (10, 10) .. (70, 50), then the Eraser.
  Document* PaintedCanvas() {
    Document* d = OpenCanvas(TOOL_FILLED_RECTANGLE, 80, 60);
    if (!d) return nullptr;
    RectangleSettings[1].antiAlias = 0;
    Drag({{10, 10}, {40, 30}, {70, 50}});
    SetCurrentTool(TOOL_ERASER);
    return d;
  }
};

// Each mode's pixels along a stroke through the red: the 4 x 4 brush covers y - 2 .. y + 1.
TEST_F(Eraser, TheThreeModes) {
  Document* d = PaintedCanvas();
  ASSERT_NE(d, nullptr);
  const Px red{255, 255, 0, 0};
  BackgroundColor = {0, 1, 0, 1};
  ASSERT_EQ(CurrentDocumentWindow->cursor, ERASER_CURSOR);
  Mouse(QK_MSG_MOVE, 5, 5);
  uint64_t picture = 0;
  EXPECT_EQ(QkGadgetPointerQk(window->displayGadget, &picture), 24) << "a picture of the program's own";
  EXPECT_EQ(picture, QkPointerPictureKeyQk(ERASER_CURSOR));
  struct Case {
    LONG mode;
    LONG row;
    Px want;
  } cases[] = {
      {ERASER_PAINT, 20, Px{255, 0, 255, 0}},  // the background colour, in Paint mode
      {ERASER_ERASE, 30, Px{0, 0, 0, 0}},      // transparent
      {ERASER_REVERT, 40, Px{}},               // the footage: filled in below
  };
  std::vector<UBYTE> painted;
  for (Case& c : cases) {
    EraserSettings.mode = c.mode;
    if (c.mode == ERASER_REVERT) c.want = At(Frame(), 2, 2);  // untouched
    Drag({{20, (double)c.row}, {40, (double)c.row}, {60, (double)c.row}});
    auto* e = static_cast<EraserShape*>(Front()->shape);
    EXPECT_EQ(Front()->shape->kind, SHAPE_KIND_ERASER);
    EXPECT_EQ(e->mode, c.mode);
    EXPECT_EQ(std::string(Front()->name).rfind("Eraser", 0), 0u) << Front()->name;
    const Px got = At(Frame(), 40, c.row);
    if (c.mode == ERASER_ERASE) EXPECT_EQ(got[0], 0) << "transparent";
    else EXPECT_EQ(got, c.want) << c.mode;
    EXPECT_EQ(At(Frame(), 40, c.row - 3), red) << "above the dab";
    EXPECT_EQ(At(Frame(), 40, c.row + 2), red) << "below the dab";
    EXPECT_EQ(At(Frame(), 17, c.row), red) << "before the first dab";
  }
  EXPECT_EQ(CountListQk(&d->objects), 4);
  // Another mode now changes none of the erasers made.
  painted = Bytes(Frame());
  EraserSettings.mode = ERASER_PAINT;
  Render();
  EXPECT_EQ(Bytes(Frame()), painted);
  // One step each.
  UndoLastStep();
  EXPECT_EQ(At(Frame(), 40, 40), red);
  EXPECT_EQ(At(Frame(), 40, 30)[0], 0);
}

TEST_F(Eraser, AClickIsOneDab) {
  PaintedCanvas();
  BackgroundColor = {0, 0, 1, 1};
  Click(30, 30);
  auto* e = static_cast<EraserShape*>(Front()->shape);
  ASSERT_EQ(e->kind, SHAPE_KIND_ERASER);
  EXPECT_EQ(e->pointCount, 1);
  const Px blue{255, 0, 0, 255}, red{255, 255, 0, 0};
  for (LONG y = 26; y <= 33; ++y)
    for (LONG x = 26; x <= 33; ++x)
      EXPECT_EQ(At(Frame(), x, y), x >= 28 && x <= 31 && y >= 28 && y <= 31 ? blue : red) << x << "," << y;
  EXPECT_EQ(Front()->shape->flags & 0x1000ff, 0x100001u | 0x40u) << "anti-aliased, solid colour only";
}

// Without a tablet the pressure boxes are off and disabled, the stored flags kept; the
// pop-up sets the mode for the next eraser.
TEST_F(Eraser, TheOptions) {
  OpenCanvas(TOOL_ERASER);
  EraserSettings.pressureFlags = 0x20000;
  QkPalette* p = OpenToolOptions();
  ASSERT_NE(p, nullptr);
  QkItem* popup = FindItemQk(ERASER_MODE_POPUP);
  ASSERT_NE(popup, nullptr);
  EXPECT_STREQ(QkGadgetLabelQk(popup), "Erase to");
  ASSERT_EQ(QkPopupItemCountQk(popup), 3);
  EXPECT_STREQ(QkPopupItemTextQk(popup, 1), "BG Color");
  EXPECT_STREQ(QkPopupItemTextQk(popup, 3), "Revert");
  EXPECT_STREQ(QkGadgetLabelQk(FindItemQk(ERASER_PRESSURE_TEXT)), "Tablet Pressure");
  for (LONG id : {ERASER_PRESSURE_SIZE, ERASER_PRESSURE_OPACITY, ERASER_PRESSURE_TEXT}) {
    EXPECT_TRUE(FindItemQk(id)->disabled) << id;
    if (id != ERASER_PRESSURE_TEXT) {
      EXPECT_EQ(FindItemQk(id)->value, 0.0) << id;
    }
  }
  QkSimulatePopupQk(p, ERASER_MODE_POPUP, 2);
  QkRunPendingQk(50);
  EXPECT_EQ(EraserSettings.mode, ERASER_ERASE);
  EXPECT_EQ(EraserSettings.pressureFlags, 0x20000u) << "kept";
  ToggleToolOptionsPalette();
  Drag({{10, 10}, {20, 10}});
  EXPECT_EQ(static_cast<EraserShape*>(Front()->shape)->mode, ERASER_ERASE);
  EXPECT_EQ(Front()->shape->flags & 0x30000, 0x20000u) << "the stored pressure flag goes into the shape";
}

}  // namespace
