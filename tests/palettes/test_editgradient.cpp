// The Edit Gradient palette through its gadgets: the blend between tags, adding, selecting,
// moving and stretching tags, spacing and mirroring them, the type and direction, the
// gadgets that need an edited gradient, and the gradient reaching the next Fill.
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "core/globals.h"
#include "document/objectcommands.h"
#include "document/undo.h"
#include "engine/drawmodes.h"
#include "engine/engine_services.h"
#include "engine/gradient.h"
#include "palettes/coordinates.h"
#include "palettes/editgradient.h"
#include "palettes/gadgethelp.h"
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


// Two strokes, both selected, painted with a gradient, under the Edit Objects tool; the
// current object's gradient is the one edited.
class EditGradientObjects : public EditGradientPalette {
 protected:
  void SetUp() override {
    EditGradientPalette::SetUp();
    savedEngine = EngineServices;
    shown.clear();
    EngineServices.ShowTimelineChannels = [](Channel* const* c, LONG n) { shown.assign(c, c + n); };
    ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
    Drag({{10, 10}, {30, 10}});
    a = Front();
    Drag({{10, 30}, {30, 30}});
    b = Front();
    SelectAllObjects();
    SetCurrentTool(TOOL_EDIT_OBJECTS);
    ASSERT_NE(PickValue(Modes(), MODES_SOURCE, PAINT_GRADIENT), 0);
    p = Open();
    ASSERT_TRUE(Enabled(p, EDIT_GRADIENT_COLORS));
    g = GetEditedGradient();
    ASSERT_NE(g, nullptr);
    ASSERT_NE(g, &CurrentGradient);
  }
  void TearDown() override {
    EngineServices = savedEngine;
    EditGradientPalette::TearDown();
  }
  static LONG Steps() { return CountListQk(&CurrentDocument->undoList); }
  GradientColorTag* Tag(size_t i) const {
    Node* n = g->colorTags.lh_Head;
    while (i-- && n->ln_Succ) n = n->ln_Succ;
    return reinterpret_cast<GradientColorTag*>(n);
  }
  QkItem* Bar(LONG id = EDIT_GRADIENT_COLORS) { return Gadget(p, id); }
  static inline std::vector<Channel*> shown;
  EngineServiceCalls savedEngine{};
  ObjectNode *a = nullptr, *b = nullptr;
  QkPalette* p = nullptr;
  Gradient* g = nullptr;
};

TEST_F(EditGradientObjects, EveryGestureOnTheBarsIsOneUndoStepThatUndoesTagsAndColoursAlike) {
  // A blue tag on the left; the foreground is red.
  const double blue[4] = {0, 0, 1, 1}, red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1};
  SetForegroundColor(red, 0);
  DispatchChanges();
  ASSERT_NE(GradientAddColorTag(g, 0.1, blue), nullptr);
  auto fore = [](ObjectNode* o) {
    double c[4];
    ShapeOf(o)->GetForeColor(c);
    return std::vector<double>{c[0], c[1], c[2]};
  };
  struct Gesture {
    const char* name;
    std::function<void()> run;
  };
  const LONG tagX = TagX(0.1), free = EDIT_GRADIENT_RAMP_LEFT + 150;
  const std::vector<Gesture> gestures = {
      // The new tag takes the ramp's blue, which the foreground follows on the way.
      {"a tag added and dragged",
       [&] {
         Mouse(Bar(), QK_MSG_PRESS, free, 5);
         Mouse(Bar(), QK_MSG_MOVE, free + 20, 5);
         Mouse(Bar(), QK_MSG_RELEASE, free + 20, 5);
       }},
      {"a colour tag clicked", [&] { Click(Bar(), tagX, kMarkerY); }},
      {"a tag dragged with Alt",
       [&] {
         Mouse(Bar(), QK_MSG_PRESS, tagX, kMarkerY, QK_QUAL_ALT);
         Mouse(Bar(), QK_MSG_MOVE, tagX + 30, kMarkerY, QK_QUAL_ALT);
         Mouse(Bar(), QK_MSG_RELEASE, tagX + 30, kMarkerY, QK_QUAL_ALT);
       }},
      {"an opacity tag added", [&] { Click(Bar(EDIT_GRADIENT_OPACITIES), free, 5); }},
  };
  for (const Gesture& gesture : gestures) {
    SCOPED_TRACE(gesture.name);
    SetForegroundColor(red, 0);
    DispatchChanges();
    const LONG steps = Steps();
    const LONG colorTags = CountListQk(&g->colorTags), opacityTags = CountListQk(&g->opacityTags);
    const double position = Tag(0)->position;
    gesture.run();
    EXPECT_EQ(Steps(), steps + 1);
    EXPECT_STREQ(FirstUndoText(CurrentDocument), "Gradient Change");
    UndoLastStep();
    g = GetEditedGradient();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(CountListQk(&g->colorTags), colorTags);
    EXPECT_EQ(CountListQk(&g->opacityTags), opacityTags);
    EXPECT_DOUBLE_EQ(Tag(0)->position, position);
    for (ObjectNode* o : {a, b}) EXPECT_EQ(fore(FindObjectById(ObjectId(o))), (std::vector<double>{1, 0, 0})) << "the foreground undone";
    a = FindObjectById(ObjectId(a)), b = FindObjectById(ObjectId(b));
    // A colour set after the gesture is a step of its own: the gesture left none open.
    SetForegroundColor(green, 0);
    DispatchChanges();
    EXPECT_EQ(Steps(), steps + 1);
    EXPECT_STREQ(FirstUndoText(CurrentDocument), "Color Change");
    UndoLastStep();
    g = GetEditedGradient();
    a = FindObjectById(ObjectId(a)), b = FindObjectById(ObjectId(b));
  }
  // The foreground set elsewhere reaches the selected tag in the same one step.
  Click(Bar(), tagX, kMarkerY);
  ASSERT_TRUE(Tag(0)->flags & 1);
  const LONG steps = Steps();
  SetForegroundColor(green, 0);
  DispatchChanges();
  EXPECT_EQ(Steps(), steps + 1);
  EXPECT_EQ(Tag(0)->color[1], 1.0);
  UndoLastStep();
  g = GetEditedGradient();
  EXPECT_EQ(Tag(0)->color[2], 1.0) << "blue again";
}

TEST_F(EditGradientObjects, ChoosingATagOrAHandleOrDraggingItsColourShowsItsChannelsInTheTimeline) {
  const double blue[4] = {0, 0, 1, 1}, green[4] = {0, 1, 0, 1};
  ASSERT_NE(GradientAddColorTag(g, 0.5, blue), nullptr);
  GradientColorTag* t = Tag(0);
  Click(Bar(), TagX(0.5), kMarkerY);
  EXPECT_EQ(shown, (std::vector<Channel*>{&t->positionChannel}));
  // Its handles (both tangents 0) lie on the tag: the handle row grabs both.
  Click(Bar(), TagX(0.5), EDIT_GRADIENT_BAR_HEIGHT - 4);
  EXPECT_EQ(shown, (std::vector<Channel*>{&t->tangent1Channel, &t->tangent2Channel}));
  shown.clear();
  SetForegroundColor(green, 1);
  DispatchChanges();
  t = Tag(0);
  EXPECT_EQ(shown, (std::vector<Channel*>{&t->redChannel, &t->greenChannel, &t->blueChannel}));
  SetForegroundColor(green, 0);
  DispatchChanges();
  // An opacity tag shows its own Position channel.
  Click(Bar(EDIT_GRADIENT_OPACITIES), EDIT_GRADIENT_RAMP_LEFT + 60, 5);
  ASSERT_EQ(CountListQk(&g->opacityTags), 1);
  EXPECT_EQ(shown, (std::vector<Channel*>{&reinterpret_cast<GradientOpacityTag*>(g->opacityTags.lh_Head)->positionChannel}));
}

TEST_F(EditGradientPalette, HoveringTheBarsShowsTheRampInCoordinatesAndTheAddCursorAwayFromTags) {
  ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
  PaintSource = PAINT_GRADIENT;
  const double red[4] = {1, 0, 0, 1}, blue[4] = {0, 0, 1, 1};
  GradientAddColorTag(&CurrentGradient, 0, red);
  GradientAddColorTag(&CurrentGradient, 1, blue);
  GradientAddOpacityTag(&CurrentGradient, 0.5, 0.25);
  QkPalette* p = Open();
  Coordinates();
  const LONG left = EDIT_GRADIENT_RAMP_LEFT, last = EDIT_GRADIENT_RAMP_LEFT + EDIT_GRADIENT_RAMP_WIDTH - 1;
  struct Case {
    LONG gadget, x;
    const char *r, *b, *a;
  };
  // 0.25 opacity is 64 of 255, 25%.
  const Case cases[] = {
      {EDIT_GRADIENT_COLORS, left, "R: 100% (255)", "B: 0% (0)", "A:"},
      {EDIT_GRADIENT_COLORS, last, "R: 0% (0)", "B: 100% (255)", "A:"},
      {EDIT_GRADIENT_OPACITIES, left + 100, "R:", "B:", "A: 25% (64)"},
      {EDIT_GRADIENT_RAMP, last, "R: 0% (0)", "B: 100% (255)", "A: 25% (64)"},
      {EDIT_GRADIENT_COLORS, left - 10, "R:", "B:", "A:"},  // left of the ramp: nothing
  };
  for (const Case& c : cases) {
    Mouse(Gadget(p, c.gadget), QK_MSG_MOVE, c.x, 5);
    EXPECT_STREQ(CoordinatesReadoutText(READOUT_RED), c.r) << c.gadget << " " << c.x;
    EXPECT_STREQ(CoordinatesReadoutText(READOUT_BLUE), c.b) << c.gadget << " " << c.x;
    EXPECT_STREQ(CoordinatesReadoutText(READOUT_ALPHA), c.a) << c.gadget << " " << c.x;
  }
  // The middle of the straight blend: t = 126 / 253 of the way from red to blue.
  const LONG mid = left + 126;
  Mouse(Gadget(p, EDIT_GRADIENT_COLORS), QK_MSG_MOVE, mid, 5);
  const long red8 = std::lround((1 - 126.0 / 253) * 255), blue8 = std::lround(126.0 / 253 * 255);
  EXPECT_EQ(CoordinatesReadoutText(READOUT_RED),
            "R: " + std::to_string((long)std::lround(red8 / 2.55)) + "% (" + std::to_string(red8) + ")");
  EXPECT_EQ(CoordinatesReadoutText(READOUT_BLUE),
            "B: " + std::to_string((long)std::lround(blue8 / 2.55)) + "% (" + std::to_string(blue8) + ")");
  Mouse(Gadget(p, EDIT_GRADIENT_COLORS), QK_MSG_LEFT, 0, 0);
  EXPECT_STREQ(CoordinatesReadoutText(READOUT_RED), "R:") << "leaving clears the read-out";
  // The add cursor over the marker rows, not near a tag, nor over the ramp rows.
  QkItem* bar = Gadget(p, EDIT_GRADIENT_COLORS);
  const uint64_t add = QkPointerPictureKeyQk(1140);
  ASSERT_NE(add, 0u);
  struct Where {
    LONG x, y;
    bool adds;
  };
  const Where places[] = {{left + 100, kMarkerY, true}, {TagX(0) + 5, kMarkerY, false}, {TagX(0) + 6, kMarkerY, true},
                          {left + 100, 5, false},       {left - 3, kMarkerY, false},    {TagX(1) - 5, kMarkerY, false}};
  for (const Where& w : places) {
    Mouse(bar, QK_MSG_MOVE, w.x, w.y);
    uint64_t picture = 0;
    QkGadgetPointerQk(bar, &picture);
    EXPECT_EQ(picture == add, w.adds) << w.x << "," << w.y;
  }
}

TEST_F(EditGradientPalette, ThePadAndTagButtonsArePicturesAndTheDiagonalOnesTakeNoPressInTheirNotch) {
  ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
  PaintSource = PAINT_GRADIENT;
  QkPalette* p = Open();
  constexpr LONG arm = EDIT_GRADIENT_PAD_ARM, notch = EDIT_GRADIENT_PAD_NOTCH;
  struct Corner {
    LONG id, degrees;
    LONG notchX, notchY;  // a point in the notch, next to the preview
  };
  const Corner corners[] = {{15, 45, 2, arm - 2}, {17, 135, arm - 2, arm - 2}, {19, 225, arm - 2, 2}, {21, 315, 2, 2}};
  const ULONG background = gadget::PenColor(13);
  for (const Corner& c : corners) {
    SCOPED_TRACE(c.id);
    QkItem* button = Gadget(p, c.id);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->width, arm);
    EXPECT_EQ((ULONG)QkGadgetPixelQk(button, c.notchX, c.notchY), background) << "the notch is not drawn";
    const LONG faceX = c.notchX < notch ? arm - 4 : 3, faceY = c.notchY < notch ? arm - 4 : 3;
    EXPECT_NE((ULONG)QkGadgetPixelQk(button, faceX, faceY), background);
    CurrentGradient.direction = 0;
    Click(button, c.notchX, c.notchY);
    EXPECT_EQ(CurrentGradient.direction, 0) << "a press in the notch does nothing";
    Mouse(button, QK_MSG_PRESS, faceX, faceY);
    Mouse(button, QK_MSG_MOVE, c.notchX, c.notchY);
    Mouse(button, QK_MSG_RELEASE, c.notchX, c.notchY);
    EXPECT_EQ(CurrentGradient.direction, 0) << "released off the button";
    Click(button, faceX, faceY);
    EXPECT_EQ(CurrentGradient.direction, c.degrees);
  }
  // The straight arrows and the tag buttons are picture buttons, sized by their pictures.
  struct Size {
    LONG id, width, height;
  } sizes[] = {{14, arm, 59}, {16, 59, arm}, {18, arm, 59}, {20, 59, arm},
               {EDIT_GRADIENT_DELETE, EDIT_GRADIENT_TOOL_WIDTH, EDIT_GRADIENT_TOOL_HEIGHT},
               {EDIT_GRADIENT_MIRROR, EDIT_GRADIENT_TOOL_WIDTH, EDIT_GRADIENT_TOOL_HEIGHT},
               {EDIT_GRADIENT_SPACE, EDIT_GRADIENT_TOOL_WIDTH, EDIT_GRADIENT_TOOL_HEIGHT},
               {EDIT_GRADIENT_LINEAR, EDIT_GRADIENT_TYPE_WIDTH, EDIT_GRADIENT_TYPE_HEIGHT},
               {EDIT_GRADIENT_SPIRAL, EDIT_GRADIENT_TYPE_WIDTH, EDIT_GRADIENT_TYPE_HEIGHT}};
  for (const Size& z : sizes) {
    EXPECT_EQ(Gadget(p, z.id)->width, z.width) << z.id;
    EXPECT_EQ(Gadget(p, z.id)->height, z.height) << z.id;
  }
  // The types are picture toggles of which the chosen one alone is down.
  for (LONG type : {GRADIENT_SPIRAL, GRADIENT_ANGULAR, GRADIENT_LINEAR}) {
    QkSimulateClickQk(p, EDIT_GRADIENT_LINEAR + type);
    QkRunPendingQk(100);
    EXPECT_EQ(CurrentGradient.type, type);
    for (LONG id = EDIT_GRADIENT_LINEAR; id <= EDIT_GRADIENT_SPIRAL; ++id) {
      EXPECT_EQ(Gadget(p, id)->kind, QK_GK_TOGGLE);
      EXPECT_EQ(Value(p, id), id == EDIT_GRADIENT_LINEAR + type ? 1.0 : 0.0) << type << ": " << id;
    }
  }
  QkSimulateClickQk(p, EDIT_GRADIENT_LINEAR);
  QkRunPendingQk(100);
  EXPECT_EQ(Value(p, EDIT_GRADIENT_LINEAR), 1.0) << "clicking the chosen type keeps it down";
  // A radial gradient disables the whole pad.
  for (LONG id : {14, 16, 18, 20}) {
    QkSimulateClickQk(p, id);
    QkRunPendingQk(100);
    EXPECT_EQ(CurrentGradient.direction, (id - 14) * 45);
  }
  QkSimulateClickQk(p, EDIT_GRADIENT_LINEAR + (LONG)GRADIENT_RADIAL);
  QkRunPendingQk(100);
  const LONG before = CurrentGradient.direction;
  Click(Gadget(p, 15), 3, 3);
  EXPECT_EQ(CurrentGradient.direction, before) << "disabled";
}

// Where the gradient is clear, the ramp and the preview show the transparency checkerboard in
// the Transparency preference colours (8-bit, truncated): the ramp in 8-pixel squares, the
// preview in squares of the preference's pattern size, the first colour top left.
TEST_F(EditGradientPalette, ClearPartsShowTheCheckerboardOfTheTransparencyPreferences) {
  ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
  PaintSource = PAINT_GRADIENT;
  double saved1[3], saved2[3];
  std::copy(TransparencyColor1, TransparencyColor1 + 3, saved1);
  std::copy(TransparencyColor2, TransparencyColor2 + 3, saved2);
  const LONG savedSize = PatternSize;
  const double one[3] = {0.5, 0.0, 0.0}, two[3] = {0.0, 0.2, 1.0};
  std::copy(one, one + 3, TransparencyColor1);
  std::copy(two, two + 3, TransparencyColor2);
  GradientAddOpacityTag(&CurrentGradient, 0, 0);
  GradientAddOpacityTag(&CurrentGradient, 1, 0);
  const LONG c1 = 0x7F0000, c2 = 0x0033FF;  // 127.5 and 51 truncated
  struct Case {
    LONG patternSize;
    LONG rampX, rampY, ramp;  // the composite ramp, x from the ramp's start
    LONG previewX, previewY, preview;
  };
  const Case cases[] = {
      {4, 0, 0, c1, 0, 0, c1},  {4, 4, 0, c1, 4, 0, c2},  {4, 8, 0, c2, 4, 4, c1},
      {4, 8, 8, c1, 8, 0, c1},  {16, 15, 0, c2, 15, 0, c1}, {16, 16, 16, c1, 16, 0, c2},
      {8, 7, 7, c1, 8, 7, c2},  {12, 0, 8, c2, 8, 0, c2},  // an unknown size draws 8-pixel squares
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.patternSize);
    PatternSize = c.patternSize;
    QkPalette* p = Open();
    QkRunPendingQk(100);
    EXPECT_EQ(QkGadgetPixelQk(Gadget(p, EDIT_GRADIENT_RAMP), EDIT_GRADIENT_RAMP_LEFT + c.rampX, c.rampY), c.ramp)
        << "ramp " << c.rampX << "," << c.rampY;
    EXPECT_EQ(QkGadgetPixelQk(Gadget(p, EDIT_GRADIENT_PREVIEW), c.previewX, c.previewY), c.preview)
        << "preview " << c.previewX << "," << c.previewY;
    ClosePaletteQk(p);
  }
  std::copy(saved1, saved1 + 3, TransparencyColor1);
  std::copy(saved2, saved2 + 3, TransparencyColor2);
  PatternSize = savedSize;
}

}  // namespace
