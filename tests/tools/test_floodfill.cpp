// The Fill and Magic Wand tools: the press alone fills the region round the pixel within the
// tolerance, or makes it a selection that replaces, adds to, subtracts from or intersects
// the selection, whether or not there is one; the tolerance slider in percent.
#include "document/undo.h"
#include "engine/masks.h"
#include "objects/fill.h"
#include "qk_drive.h"
#include "tools_fixture.h"

namespace {

using namespace tooltest;

class FloodFill : public ToolTest {
 protected:
  // Two filled rectangles, blue over (10, 10) .. (40, 40) and a dark red over (50, 10) ..
  // (70, 40), on the background.
  Document* Regions(LONG tool) {
    Document* d = OpenCanvas(TOOL_FILLED_RECTANGLE, 80, 60);
    if (!d) return nullptr;
    RectangleSettings[1].antiAlias = 0;
    ForegroundColor = {0, 0, 1, 1};
    Drag({{10, 10}, {30, 30}, {40, 40}});
    ForegroundColor = {0.9, 0, 0, 1};
    Drag({{50, 10}, {60, 30}, {70, 40}});
    ForegroundColor = {1, 0, 0, 1};
    SetCurrentTool(tool);
    return d;
  }
};

TEST_F(FloodFill, TheFillTakesTheRegionWithinTheTolerance) {
  Document* d = Regions(TOOL_FILL);
  ASSERT_NE(d, nullptr);
  FillSettings.antiAlias = 0;
  const Px bg = At(Frame(), 0, 0), red{255, 255, 0, 0}, dark = At(Frame(), 60, 20);
  Mouse(QK_MSG_PRESS, 20, 20);
  // Everything happens at the press.
  ASSERT_EQ(CountListQk(&d->objects), 3);
  ObjectNode* o = Front();
  EXPECT_STREQ(o->name, "Flood Fill");
  ASSERT_EQ(o->shape->kind, SHAPE_KIND_WAND);
  auto* w = static_cast<WandShape*>(o->shape);
  EXPECT_DOUBLE_EQ(w->GetTolerance(), 0.15);
  double sx, sy;
  w->GetPosition(&sx, &sy);
  EXPECT_EQ(sx, 20);
  EXPECT_EQ(sy, 20);
  EXPECT_EQ(At(Frame(), 11, 11), red);
  EXPECT_EQ(At(Frame(), 38, 38), red);
  EXPECT_EQ(At(Frame(), 45, 20), bg);
  EXPECT_EQ(At(Frame(), 60, 20), dark);
  EXPECT_TRUE(ShownAsFrame(11, 11));
  Mouse(QK_MSG_MOVE, 30, 30, QK_QUAL_DRAG);
  Mouse(QK_MSG_RELEASE, 30, 30, QK_QUAL_DRAG);
  EXPECT_EQ(CountListQk(&d->objects), 3) << "nothing on moves or the release";
  EXPECT_STREQ(FirstUndoText(d), "Flood Fill");

  // A click on the dark red fills it alone: the regions do not touch.
  Click(60, 20);
  EXPECT_EQ(CountListQk(&d->objects), 4);
  EXPECT_EQ(At(Frame(), 60, 20), red);
  EXPECT_EQ(At(Frame(), 45, 20), bg);
  UndoLastStep();
  EXPECT_EQ(At(Frame(), 60, 20), dark);
}

// The wand adds to a selection with Shift, and makes an "add" object even without one.
TEST_F(FloodFill, TheWandAddsToASelection) {
  Document* d = Regions(TOOL_MAGIC_WAND);
  ASSERT_NE(d, nullptr);
  MagicWandSettings.antiAlias = 0;
  const std::vector<UBYTE> before = Bytes(Frame());
  Click(20, 20, 0x400);
  EXPECT_STREQ(Front()->name, "Magic Wand (+)") << "combined though there was no selection";
  EXPECT_TRUE(Front()->flags & OBJECT_SELECTION);
  EXPECT_EQ(Front()->shape->flags & 0x380, 0x80u);
  EXPECT_EQ(SelectionMaskByteAt(20, 20), 255);
  EXPECT_EQ(SelectionMaskByteAt(60, 20), 0);
  EXPECT_EQ(Bytes(Frame()), before) << "a selection paints nothing";
  Click(60, 20, 0x400);
  EXPECT_EQ(SelectionMaskByteAt(20, 20), 255) << "kept";
  EXPECT_EQ(SelectionMaskByteAt(60, 20), 255) << "added";
  EXPECT_EQ(SelectionMaskByteAt(45, 20), 0);
  // Ctrl subtracts; nothing replaces.
  Click(60, 20, 0x1000);
  EXPECT_EQ(Front()->shape->flags & 0x380, 0x100u);
  EXPECT_EQ(SelectionMaskByteAt(60, 20), 0);
  EXPECT_EQ(SelectionMaskByteAt(20, 20), 255);
  Click(45, 50);
  EXPECT_STREQ(Front()->name, "Magic Wand 4");
  EXPECT_EQ(SelectionMaskByteAt(20, 20), 0) << "replaced by the background region";
  EXPECT_EQ(SelectionMaskByteAt(45, 50), 255);
  EXPECT_FALSE(d->flags & DOC_MARQUEE_OFF);
  UndoLastStep();
  EXPECT_EQ(SelectionMaskByteAt(20, 20), 255);
  EXPECT_EQ(SelectionMaskByteAt(45, 50), 0);
}

// The slider shows the tolerance in percent: 15 for 0.15; 40 stores 0.4 for the next click.
TEST_F(FloodFill, TheToleranceSlider) {
  OpenCanvas(TOOL_MAGIC_WAND);
  QkPalette* p = OpenToolOptions();
  ASSERT_NE(p, nullptr);
  const LONG b = TOOL_MAGIC_WAND * 50;
  EXPECT_STREQ(QkGadgetLabelQk(FindItemQk(b + 3)), "Tolerance");
  EXPECT_EQ(FindItemQk(b + 2)->kind, QK_GK_SLIDER);
  EXPECT_EQ(FindItemQk(b + 2)->value, 15.0);
  EXPECT_EQ(FindItemQk(b + 2)->width, 148);
  EXPECT_EQ(GetGadgetDisplayQk(FindItemQk(b + 2))->unit, '%');
  EXPECT_STREQ(QkGadgetLabelQk(FindItemQk(b + 1)), "Anti-Alias");
  QkSimulateGadgetQk(p, b + 2, 40, QK_QUAL_RELEASED);
  QkRunPendingQk(50);
  EXPECT_DOUBLE_EQ(MagicWandSettings.tolerance, 0.4);
  EXPECT_DOUBLE_EQ(FillSettings.tolerance, 0.15) << "each tool its own";
  ToggleToolOptionsPalette();
  Click(10, 10);
  EXPECT_DOUBLE_EQ(static_cast<WandShape*>(Front()->shape)->GetTolerance(), 0.4);
}

}  // namespace
