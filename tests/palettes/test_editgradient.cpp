// The Edit Gradient palette through its gadgets: the blend between tags, adding, selecting,
// moving and stretching tags, spacing and mirroring them, the type and direction, the
// gadgets that need an edited gradient, and the gradient reaching the next Fill.
#include <cmath>

#include "document/objectcommands.h"
#include "engine/drawmodes.h"
#include "engine/gradient.h"
#include "palettes/editgradient.h"
#include "palettes_fixture.h"

namespace {

using namespace palettetest;

class EditGradientPalette : public PaletteTest {
 protected:
  void SetUp() override {
    PaletteTest::SetUp();
    savedType = CurrentGradient.type, savedDirection = CurrentGradient.direction;
    if (!CurrentGradient.colorTags.lh_TailPred) NewList(&CurrentGradient.colorTags);
    if (!CurrentGradient.opacityTags.lh_TailPred) NewList(&CurrentGradient.opacityTags);
    FreeGradientTags(&CurrentGradient);
    CurrentGradient.type = GRADIENT_LINEAR, CurrentGradient.direction = 0;
  }
  void TearDown() override {
    if (QkPalette* p = FindPaletteQk(PALETTE_EDIT_GRADIENT)) ClosePaletteQk(p);
    FreeGradientTags(&CurrentGradient);
    CurrentGradient.type = savedType, CurrentGradient.direction = savedDirection;
    PaletteTest::TearDown();
  }
  QkPalette* Open() {
    OpenEditGradientPalette();
    return FindPaletteQk(PALETTE_EDIT_GRADIENT);
  }
  static LONG TagX(double position) { return (LONG)std::trunc(position * EDIT_GRADIENT_RAMP_WIDTH + EDIT_GRADIENT_RAMP_LEFT); }
  static constexpr LONG kMarkerY = EDIT_GRADIENT_BAR_HEIGHT - 10;
  static std::vector<double> Positions(bool color = true) {
    std::vector<double> v;
    List* l = color ? &CurrentGradient.colorTags : &CurrentGradient.opacityTags;
    for (Node* n = l->lh_Head; n && n->ln_Succ; n = n->ln_Succ)
      v.push_back(color ? reinterpret_cast<GradientColorTag*>(n)->position : reinterpret_cast<GradientOpacityTag*>(n)->position);
    return v;
  }
  static GradientColorTag* ColorTag(size_t i) {
    Node* n = CurrentGradient.colorTags.lh_Head;
    while (i-- && n->ln_Succ) n = n->ln_Succ;
    return reinterpret_cast<GradientColorTag*>(n);
  }
  static void AddTags(std::initializer_list<double> positions) {
    const double black[4] = {0, 0, 0, 1};
    for (double p : positions) GradientAddColorTag(&CurrentGradient, p, black);
  }
  LONG savedType = 0, savedDirection = 0;
};

TEST_F(EditGradientPalette, TheBlendIsStraightWithoutTangentsAndFollowsTheCubeWithTheLeftTangent) {
  for (double t : {0.0, 0.25, 0.5, 0.8, 1.0}) {
    EXPECT_DOUBLE_EQ(GradientBlendWeight(0, 0, t), t);
    EXPECT_NEAR(GradientBlendWeight(1, 0, t), t * t * t, 1e-12);
  }
  // A = T2 + T1', B = -3 T1', C = 1 - T2 + 2 T1' at T2 = 0.5, T1' = 0.25, t = 0.5.
  EXPECT_NEAR(GradientBlendWeight(0.5, 0.25, 0.5), 0.75 * 0.125 - 0.75 * 0.25 + 1.0 * 0.5, 1e-12);
  // The ramps: black at 0 to white at 1, straight; nothing but the foreground without tags.
  const double fg[3] = {1, 0, 0};
  static double color[EDIT_GRADIENT_RAMP_WIDTH][3], opacity[EDIT_GRADIENT_RAMP_WIDTH];
  GradientDisplayRamps(&CurrentGradient, fg, EDIT_GRADIENT_RAMP_WIDTH, color, opacity);
  EXPECT_EQ(color[100][0], 1.0);
  EXPECT_EQ(opacity[100], 1.0);
  const double black[4] = {0, 0, 0, 1}, white[4] = {1, 1, 1, 1};
  GradientAddColorTag(&CurrentGradient, 0, black);
  GradientAddColorTag(&CurrentGradient, 1, white);
  GradientAddOpacityTag(&CurrentGradient, 0.5, 0.25);
  GradientDisplayRamps(&CurrentGradient, fg, EDIT_GRADIENT_RAMP_WIDTH, color, opacity);
  const LONG last = EDIT_GRADIENT_RAMP_WIDTH - 1;
  EXPECT_EQ(color[0][1], 0.0);
  EXPECT_EQ(color[last][1], 1.0);
  EXPECT_NEAR(color[last / 2][1], 0.5, 1.0 / last);
  EXPECT_EQ(opacity[0], 0.25) << "one opacity tag holds all along";
  EXPECT_EQ(opacity[last], 0.25);
}

TEST_F(EditGradientPalette, WithoutAGradientToEditEveryGadgetIsDisabledAndRadialDisablesThePad) {
  ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
  PaintSource = PAINT_SOLID;
  QkPalette* p = Open();
  ASSERT_NE(p, nullptr);
  for (LONG id = 1; id <= 21; ++id) EXPECT_FALSE(Enabled(p, id)) << id;
  PaintSource = PAINT_GRADIENT;
  PostChange(CHANGE_PAINT_SOURCE);
  DispatchChanges();
  for (LONG id = 1; id <= 21; ++id) EXPECT_TRUE(Enabled(p, id)) << id;
  QkSimulateClickQk(p, EDIT_GRADIENT_LINEAR + (LONG)GRADIENT_RADIAL);
  QkRunPendingQk(100);
  EXPECT_EQ(CurrentGradient.type, GRADIENT_RADIAL);
  for (LONG id = EDIT_GRADIENT_DIRECTION_0; id <= EDIT_GRADIENT_DIRECTION_315; ++id) EXPECT_FALSE(Enabled(p, id)) << id;
  EXPECT_TRUE(Enabled(p, EDIT_GRADIENT_CLEAR));
  QkSimulateClickQk(p, EDIT_GRADIENT_LINEAR);
  QkRunPendingQk(100);
  QkSimulateClickQk(p, EDIT_GRADIENT_DIRECTION_0 + 3);
  QkRunPendingQk(100);
  EXPECT_EQ(CurrentGradient.direction, 135);
}

TEST_F(EditGradientPalette, AClickOnTheBarAddsATagOfTheColourThereOrTheForegroundsWithoutTags) {
  ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
  PaintSource = PAINT_GRADIENT;
  QkPalette* p = Open();
  QkItem* bar = Gadget(p, EDIT_GRADIENT_COLORS);
  const LONG x = EDIT_GRADIENT_RAMP_LEFT + 127;
  Click(bar, x, 5);
  ASSERT_EQ(Positions().size(), 1u);
  EXPECT_DOUBLE_EQ(Positions()[0], 127.0 / EDIT_GRADIENT_RAMP_WIDTH);
  EXPECT_EQ(ColorTag(0)->color[0], 1.0) << "the foreground, red";
  EXPECT_EQ(ColorTag(0)->color[1], 0.0);
  EXPECT_TRUE(ColorTag(0)->flags & 1) << "the new tag is selected";
  EXPECT_EQ(QkGadgetPixelQk(bar, EDIT_GRADIENT_RAMP_LEFT + 3, 3), 0xFF0000) << "the bar shows the ramp";
  // The opacity bar without tags takes the slider's value.
  Change(p, EDIT_GRADIENT_OPACITY, 40);
  Click(Gadget(p, EDIT_GRADIENT_OPACITIES), EDIT_GRADIENT_RAMP_LEFT + 10, 5);
  ASSERT_EQ(Positions(false).size(), 1u);
  EXPECT_DOUBLE_EQ(reinterpret_cast<GradientOpacityTag*>(CurrentGradient.opacityTags.lh_Head)->opacity, 0.4);
}

TEST_F(EditGradientPalette, DraggingATagMovesTheSelectedOnesAndWithAltStretchesTheRowAboutItsEnds) {
  ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
  PaintSource = PAINT_GRADIENT;
  AddTags({0.2, 0.5, 0.8});
  QkPalette* p = Open();
  QkItem* bar = Gadget(p, EDIT_GRADIENT_COLORS);
  const LONG from = TagX(0.5), to = from + 25;
  Mouse(bar, QK_MSG_PRESS, from, kMarkerY);
  Mouse(bar, QK_MSG_MOVE, to, kMarkerY);
  Mouse(bar, QK_MSG_RELEASE, to, kMarkerY);
  auto pos = Positions();
  ASSERT_EQ(pos.size(), 3u);
  EXPECT_DOUBLE_EQ(pos[0], 0.2);
  EXPECT_NEAR(pos[1], 0.5 + 25.0 / EDIT_GRADIENT_RAMP_WIDTH, 1.0 / EDIT_GRADIENT_RAMP_WIDTH);
  EXPECT_DOUBLE_EQ(pos[2], 0.8);
  // With Alt the end tags stay and the others stretch: grab the last and pull it to 0.6.
  const double moved = pos[1];
  Mouse(bar, QK_MSG_PRESS, TagX(0.8), kMarkerY, QK_QUAL_ALT);
  const LONG target = EDIT_GRADIENT_RAMP_LEFT + (LONG)std::lround(0.6 * EDIT_GRADIENT_RAMP_WIDTH);
  Mouse(bar, QK_MSG_MOVE, target, kMarkerY, QK_QUAL_ALT);
  Mouse(bar, QK_MSG_RELEASE, target, kMarkerY, QK_QUAL_ALT);
  pos = Positions();
  ASSERT_EQ(pos.size(), 3u);
  const double now = (double)(target - EDIT_GRADIENT_RAMP_LEFT) / EDIT_GRADIENT_RAMP_WIDTH;
  EXPECT_DOUBLE_EQ(pos[0], 0.2) << "the first stays";
  EXPECT_NEAR(pos[1], 0.2 + (moved - 0.2) * (now - 0.2) / (0.8 - 0.2), 1e-9);
  EXPECT_DOUBLE_EQ(pos[2], now);
}

TEST_F(EditGradientPalette, SpacingEvensTheTagsAndMirroringKeepsTheSelectionInOrder) {
  ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
  PaintSource = PAINT_GRADIENT;
  AddTags({0.1, 0.2, 0.7, 0.9});
  QkPalette* p = Open();
  QkSimulateClickQk(p, EDIT_GRADIENT_SPACE);
  QkRunPendingQk(100);
  auto pos = Positions();
  ASSERT_EQ(pos.size(), 4u);
  const double want[] = {0.1, 0.36667, 0.63333, 0.9};
  for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(pos[i], want[i], 1e-4) << i;
  ColorTag(0)->flags |= 1;
  GradientColorTag* selected = ColorTag(0);
  QkSimulateClickQk(p, EDIT_GRADIENT_MIRROR);
  QkRunPendingQk(100);
  pos = Positions();
  for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(pos[i], 1 - want[3 - i], 1e-4) << i;
  EXPECT_EQ(ColorTag(3), selected) << "the selected tag is now the last";
  EXPECT_TRUE(selected->flags & 1);
  // Delete takes the selected tag; Clear takes every tag.
  QkSimulateClickQk(p, EDIT_GRADIENT_DELETE);
  QkRunPendingQk(100);
  EXPECT_EQ(Positions().size(), 3u);
  QkSimulateClickQk(p, EDIT_GRADIENT_CLEAR);
  QkRunPendingQk(100);
  EXPECT_TRUE(Positions().empty());
}

TEST_F(EditGradientPalette, UnderEditObjectsAGestureIsOneUndoStepCopiedToEverySelectedObject) {
  ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
  Drag({{10, 10}, {30, 10}});
  ObjectNode* a = Front();
  Drag({{10, 30}, {30, 30}});
  ObjectNode* b = Front();
  SelectAllObjects();
  SetCurrentTool(TOOL_EDIT_OBJECTS);
  ASSERT_NE(PickValue(Modes(), MODES_SOURCE, PAINT_GRADIENT), 0);
  ASSERT_NE(ShapeOf(a)->gradient, nullptr);
  ASSERT_NE(ShapeOf(b)->gradient, nullptr);
  QkPalette* p = Open();
  ASSERT_TRUE(Enabled(p, EDIT_GRADIENT_COLORS));
  const LONG steps = CountListQk(&CurrentDocument->undoList);
  QkItem* bar = Gadget(p, EDIT_GRADIENT_COLORS);
  const LONG x = EDIT_GRADIENT_RAMP_LEFT + 50;
  Mouse(bar, QK_MSG_PRESS, x, 5);
  Mouse(bar, QK_MSG_MOVE, x + 20, 5);
  Mouse(bar, QK_MSG_MOVE, x + 40, 5);
  Mouse(bar, QK_MSG_RELEASE, x + 40, 5);
  EXPECT_EQ(CountListQk(&CurrentDocument->undoList), steps + 1);
  EXPECT_STREQ(FirstUndoText(CurrentDocument), "Gradient Change");
  for (ObjectNode* o : {a, b}) {
    Gradient* g = ShapeOf(o)->gradient;
    ASSERT_EQ(CountListQk(&g->colorTags), 1);
    EXPECT_NEAR(reinterpret_cast<GradientColorTag*>(g->colorTags.lh_Head)->position, 90.0 / EDIT_GRADIENT_RAMP_WIDTH, 1e-9);
  }
  EXPECT_TRUE(IsListEmpty(&CurrentGradient.colorTags)) << "the paint settings' gradient stays";
  // Undo takes the tag off both.
  const LONG ids[] = {ObjectId(a), ObjectId(b)};
  UndoLastStep();
  for (LONG id : ids) EXPECT_EQ(CountListQk(&ShapeOf(FindObjectById(id))->gradient->colorTags), 0);
}

TEST_F(EditGradientPalette, AGradientEditedInThePaletteFillsTheNextFill) {
  ASSERT_NE(OpenCanvas(11), nullptr);
  PaintSource = PAINT_GRADIENT;
  QkPalette* p = Open();
  QkItem* bar = Gadget(p, EDIT_GRADIENT_COLORS);
  // Red at the left end (the foreground), then blue at the right end.
  Click(bar, EDIT_GRADIENT_RAMP_LEFT, 5);
  const double blue[4] = {0, 0, 1, 1};
  SetForegroundColor(blue, 0);
  DispatchChanges();
  EXPECT_EQ(ColorTag(0)->color[2], 1.0) << "the foreground goes to the selected tag";
  const double red[4] = {1, 0, 0, 1};
  SetForegroundColor(red, 0);
  DispatchChanges();
  Click(bar, EDIT_GRADIENT_RAMP_LEFT + EDIT_GRADIENT_RAMP_WIDTH - 1, 5);
  ASSERT_EQ(Positions().size(), 2u);
  GradientColorTag* right = ColorTag(1);
  for (int k = 0; k < 3; ++k) right->color[k] = blue[k];
  ColorTag(0)->color[0] = 1, ColorTag(0)->color[2] = 0;
  tooltest::ToolTest::Click(32, 24);
  const Px left = At(Frame(), 1, 24), far = At(Frame(), 62, 24);
  EXPECT_GT(left[1], 200) << "red on the left";
  EXPECT_LT(left[3], 60);
  EXPECT_GT(far[3], 200) << "blue on the right";
  EXPECT_LT(far[1], 60);
}

}  // namespace
