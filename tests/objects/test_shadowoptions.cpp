// The Shadow Options palette driven as the user drives it: switching shadows on for the
// selection, sliders that record one undo step a drag and render at its end, the shadow's
// pixels after a change worked out from the shadow's own definition (offset, Gaussian,
// opacity), the change copied to the other selected shadows, the palette resting where it
// may not edit, and the preview that fits its letter and shadow and can be dragged round.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "document/document_services.h"
#include "document/objectcommands.h"
#include "engine/dropshadow.h"
#include "kinds_scene.h"
#include "objects/fill.h"
#include "objects/objectoptions.h"
#include "objects/object_services.h"
#include "objects/stroke.h"
#include "qk_drive.h"
#include "support/strokes.h"
#include "view/view.h"

using namespace kindscene;
using velmotest::DrawStroke;

namespace {

constexpr LONG kPalette = 17;
enum : LONG { PREVIEW = 1, DISTANCE = 2, DIRECTION = 3, SCALE = 4, SOFTNESS = 5, OPACITY = 6, ENABLE = 9 };
LONG gEditingObjects = 1;

class ShadowOptions : public PaletteScene {
 public:
  ShadowOptions() : PaletteScene(kPalette, OpenShadowOptions) {}
  void SetUp() override {
    PaletteScene::SetUp();
    savedDocument = DocumentServices, savedObjects = ObjectServices;
    InstallViewServices();  // the preview's window
    gEditingObjects = 1;
    DocumentServices.EditObjectsToolInUse = []() -> LONG { return gEditingObjects; };
    UseBrush(BRUSH_RECTANGULAR, 4);
  }
  void TearDown() override {
    ClosePaletteByIdQk(kPalette);
    QkRunPendingQk(100);
    DocumentServices = savedDocument, ObjectServices = savedObjects;
    PaletteScene::TearDown();
  }
  bool Disabled(LONG id) {
    SetCurrentPaletteQk(kPalette);
    return FindItemQk(id)->disabled != 0;
  }
  // One slider gesture of a single event, pressed and released at once.
  void SetSlider(QkPalette* p, LONG id, double value) {
    QkSimulateGadgetQk(p, id, value, QK_QUAL_PRESSED | QK_QUAL_RELEASED);
    QkRunPendingQk(100);
  }
  // A stroke across (10, 10)-(20, 10) with the shadow switched on through the palette.
  ObjectNode* ShadowedStroke(QkPalette** palette, LONG y = 10) {
    ObjectNode* o = DrawStroke({{10, (double)y}, {20, (double)y}}, false, SHAPE_TRANSFORM_BRUSH, "A");
    Select({o});
    *palette = Open();
    QkSimulateClickQk(*palette, ENABLE);
    QkRunPendingQk(100);
    return o;
  }
  static DropShadow* ShadowOf(ObjectNode* o) { return o->shape->dropShadow; }

  DocumentServiceCalls savedDocument;
  ObjectServiceCalls savedObjects;
};

TEST_F(ShadowOptions, EnablingGivesEverySelectedObjectTheDefaultShadowInOneUndoStep) {
  ObjectNode* a = DrawStroke({{10, 10}, {20, 10}}, false, SHAPE_TRANSFORM_BRUSH, "A");
  ObjectNode* b = DrawStroke({{10, 30}, {20, 30}}, false, SHAPE_TRANSFORM_BRUSH, "B");
  Select({a, b});
  QkPalette* p = Open();
  EXPECT_FALSE(Disabled(ENABLE));
  EXPECT_EQ(Value(ENABLE), 0.0);
  for (LONG id : {DISTANCE, DIRECTION, SCALE, SOFTNESS, OPACITY}) {
    EXPECT_EQ(Value(id), 0.0) << id;
    EXPECT_TRUE(Disabled(id)) << id;
  }
  const auto before = Render();
  const LONG depth = UndoDepth();
  QkSimulateClickQk(p, ENABLE);
  QkRunPendingQk(100);
  for (ObjectNode* o : {a, b}) {
    ASSERT_NE(ShadowOf(o), nullptr) << o->name;
    EXPECT_TRUE(o->flags & OBJECT_SHADOW_ON) << o->name;
  }
  EXPECT_EQ(UndoDepth(), depth + 1);
  EXPECT_STREQ(FirstUndoText(doc), "Shadow Enable Change");
  // The defaults, in the palette's units.
  EXPECT_EQ(Value(ENABLE), 1.0);
  EXPECT_EQ(Value(DISTANCE), 20);
  EXPECT_NEAR(Value(DIRECTION), 315, 1e-9);
  EXPECT_NEAR(Value(SCALE), 100, 1e-9);
  EXPECT_NEAR(Value(OPACITY), 50, 1e-9);
  EXPECT_EQ(Value(SOFTNESS), 0);
  for (LONG id : {DISTANCE, DIRECTION, SCALE, SOFTNESS, OPACITY}) EXPECT_FALSE(Disabled(id)) << id;
  // Black at half opacity, 20 pixels at 315 degrees: 14.14 right and down (the dabs land 14 on).
  Render();
  const Px shadow = Over(Grey(), 0, 0, 0, 0.5);
  EXPECT_EQ(At(Frame(), 30, 24), shadow);
  EXPECT_EQ(At(Frame(), 30, 44), shadow) << "the other selected object's shadow";
  EXPECT_EQ(At(Frame(), 15, 10), Over(Grey(), 1, 0, 0, 1)) << "the stroke over it";
  // Switched off again: no shadow drawn, the record kept.
  QkSimulateClickQk(p, ENABLE);
  QkRunPendingQk(100);
  EXPECT_FALSE(a->flags & OBJECT_SHADOW_ON);
  EXPECT_NE(ShadowOf(a), nullptr);
  EXPECT_EQ(Render(), before);
  UndoLastStep();
  UndoLastStep();
  EXPECT_EQ(Render(), before);
  for (ObjectNode* o = NextObject(nullptr); o; o = NextObject(o)) EXPECT_FALSE(o->flags & OBJECT_SHADOW_ON) << o->name;
}

// Each slider shows its value in the palette's units beside it, and its handle stands where
// that value lies in the range it shows (Distance 20 of 0..200 a tenth of the way along).
TEST_F(ShadowOptions, EachSliderShowsItsValueAndUnitAndStandsWhereTheValueLies) {
  QkPalette* p = nullptr;
  ShadowedStroke(&p);
  SetCurrentPaletteQk(kPalette);
  struct Shown {
    LONG id;
    const char* text;
    double handle;
  };
  for (const Shown& s : {Shown{DISTANCE, "20 px", 20.0 / 200}, Shown{DIRECTION, "315\u00B0", 315.0 / 360},
                         Shown{SCALE, "100%", 100.0 / 200}, Shown{OPACITY, "50%", 0.5}, Shown{SOFTNESS, "0", 0.0}}) {
    EXPECT_STREQ(QkSliderShownValueQk(FindItemQk(s.id)), s.text) << s.id;
    EXPECT_NEAR(QkSliderHandleQk(FindItemQk(s.id)), s.handle, 1e-9) << s.id;
  }
  // A distance past the range shown: the handle at its end, the value as it is.
  SetSlider(p, DISTANCE, 350);
  SetCurrentPaletteQk(kPalette);
  EXPECT_STREQ(QkSliderShownValueQk(FindItemQk(DISTANCE)), "350 px");
  EXPECT_EQ(QkSliderHandleQk(FindItemQk(DISTANCE)), 1.0);
  char report[4000];
  EXPECT_EQ(QkCheckPaletteLayoutQk(p, report, sizeof report), 0) << report;
}

// The preview's private letter is no object of the user's: Object Options, open beside,
// keeps showing the current object while Shadow Options opens, draws and closes.
TEST_F(ShadowOptions, ThePreviewsLetterNeverShowsInObjectOptions) {
  ObjectNode* a = DrawStroke({{10, 10}, {20, 10}}, false, SHAPE_TRANSFORM_BRUSH, "A");
  Select({a});
  OpenObjectOptions();
  QkRunPendingQk(100);
  auto shownName = [] {
    SetCurrentPaletteQk(16);
    return std::string(GetGadgetTextQk(1));
  };
  ASSERT_EQ(shownName(), "A");
  QkPalette* p = Open();
  EXPECT_EQ(shownName(), "A") << "opening";
  QkSimulateClickQk(p, ENABLE);
  QkRunPendingQk(100);
  EXPECT_EQ(shownName(), "A") << "drawing the shadow";
  ClosePaletteByIdQk(kPalette);
  QkRunPendingQk(100);
  EXPECT_EQ(shownName(), "A") << "closing";
  ClosePaletteByIdQk(16);
}

// Where the palette may not edit, it shows no shadow and Enable is disabled.
TEST_F(ShadowOptions, ThePaletteRestsWhereItMayNotEdit) {
  struct Case {
    const char* what;
    std::function<ObjectNode*(ShadowOptions*)> make;
  };
  const Case cases[] = {
      {"another tool is current",
       [](ShadowOptions*) {
         gEditingObjects = 0;
         return DrawStroke({{10, 10}, {20, 10}}, false, SHAPE_TRANSFORM_BRUSH, "A");
       }},
      {"a fill takes no shadow",
       [](ShadowOptions*) {
         ObjectNode* node = CreateObjectNode("Fill", 1, 1);
         new FillShape(node, 0);
         RefreshObjectNode(node, 1);
         return node;
       }},
      {"a selection object",
       [](ShadowOptions*) {
         ObjectNode* o = DrawStroke({{10, 10}, {20, 10}}, false, SHAPE_TRANSFORM_BRUSH, "Select");
         o->flags |= OBJECT_SELECTION;
         return o;
       }},
      {"a member of a group that casts a shadow",
       [](ShadowOptions* t) {
         ObjectNode* a = DrawStroke({{10, 10}, {20, 10}}, false, SHAPE_TRANSFORM_BRUSH, "A");
         ObjectNode* b = DrawStroke({{10, 30}, {20, 30}}, false, SHAPE_TRANSFORM_BRUSH, "B");
         DropShadowCreateChannels(a->shape);
         a->flags |= OBJECT_SHADOW_ON;
         t->Select({a, b});
         MakeGroup();
         a->parent->flags |= OBJECT_SHADOW_ON;
         return a;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gEditingObjects = 1;
    ObjectNode* o = c.make(this);
    if (o->shape && !o->shape->dropShadow && !(o->shape->flags & 0x400) && !(o->flags & OBJECT_SELECTION))
      DropShadowCreateChannels(o->shape);
    if (o->shape->dropShadow) o->flags |= OBJECT_SHADOW_ON;
    Select({o});
    QkPalette* p = Open();
    EXPECT_TRUE(Disabled(ENABLE));
    EXPECT_EQ(Value(ENABLE), 0.0);
    EXPECT_EQ(Value(DISTANCE), 0.0);
    EXPECT_TRUE(Disabled(DISTANCE));
    const double distance = o->shape->dropShadow ? o->shape->dropShadow->distance : -1;
    const LONG depth = UndoDepth();
    SetSlider(p, DISTANCE, 55);
    EXPECT_EQ(o->shape->dropShadow ? o->shape->dropShadow->distance : -1, distance) << "nothing changes";
    EXPECT_EQ(UndoDepth(), depth);
    ClosePaletteByIdQk(kPalette);
    QkRunPendingQk(100);
    while (!IsListEmpty(&doc->objects)) FreeObjectNode(reinterpret_cast<ObjectNode*>(doc->objects.lh_Head));
  }
}

TEST_F(ShadowOptions, ASliderDragRecordsOneStepAndRendersOnlyAtItsEnd) {
  QkPalette* p = nullptr;
  ObjectNode* a = ShadowedStroke(&p);
  SetSlider(p, DIRECTION, 0);
  EXPECT_EQ(ShadowOf(a)->direction, 0);
  Render();
  const auto atTwenty = Bytes(Frame());
  const LONG depth = UndoDepth();
  QkSimulateGadgetQk(p, DISTANCE, 25, QK_QUAL_PRESSED);
  QkSimulateGadgetQk(p, DISTANCE, 28, 0);
  QkRunPendingQk(100);
  EXPECT_EQ(ShadowOf(a)->distance, 28);
  EXPECT_EQ(Bytes(Frame()), atTwenty) << "while dragging only feedback is drawn";
  QkSimulateGadgetQk(p, DISTANCE, 30, QK_QUAL_RELEASED);
  QkRunPendingQk(100);
  EXPECT_EQ(UndoDepth(), depth + 1) << "one step for the whole drag";
  EXPECT_STREQ(FirstUndoText(doc), "Shadow Change");
  ASSERT_NE(FindChannelKey(&ShadowOf(a)->distanceChannel, 0), nullptr);
  EXPECT_EQ(FindChannelKey(&ShadowOf(a)->distanceChannel, 0)->value, 30) << "keyed at the current frame";
  // Rendered at the end of the drag: 30 pixels straight right, without a full render.
  const Px shadow = Over(Grey(), 0, 0, 0, 0.5);
  EXPECT_EQ(At(Frame(), 40, 10), shadow);
  EXPECT_EQ(At(Frame(), 33, 10), Grey());
  EXPECT_EQ(Bytes(Frame()), Render()) << "the same as a full render";
  UndoLastStep();
  ObjectNode* back = FirstInList(&doc->objects);
  EXPECT_EQ(ShadowOf(back)->distance, 20);
  EXPECT_EQ(Render(), atTwenty);
}

// Softness and opacity as the shadow defines them: the moved coverage blurred with the
// Gaussian rows then columns (renormalised weights, bytes rounded after each pass), then
// painted black at shape opacity x shadow opacity.
TEST_F(ShadowOptions, SoftnessAndOpacityGiveTheShadowItsGaussianEdge) {
  QkPalette* p = nullptr;
  ShadowedStroke(&p, 20);
  SetSlider(p, DIRECTION, 0);
  SetSlider(p, DISTANCE, 30);
  Render();
  // The unblurred shadow's coverage, read off the frame right of the stroke.
  const LONG W = doc->width, H = doc->height;
  std::vector<double> m((size_t)W * H, 0);
  const Px full = Over(Grey(), 0, 0, 0, 0.5);
  LONG covered = 0;
  for (LONG y = 0; y < H; ++y)
    for (LONG x = 28; x < W; ++x) {
      const Px px = At(Frame(), x, y);
      ASSERT_TRUE(px == full || px == Grey()) << x << "," << y;
      if (px == full) m[(size_t)y * W + x] = 255, ++covered;
    }
  ASSERT_GT(covered, 20);
  SetSlider(p, OPACITY, 80);
  SetSlider(p, SOFTNESS, 2);
  const auto frame = Render();
  // Softness 2 at render scale 1: sigma 1, radius 4.
  const LONG R = 4;
  double w[2 * R + 1];
  for (LONG k = -R; k <= R; ++k) w[k + R] = std::exp(-(double)(k * k) / 2.0);
  auto pass = [&](const std::vector<double>& in, bool rows) {
    std::vector<double> out(in.size(), 0);
    for (LONG y = 0; y < H; ++y)
      for (LONG x = 0; x < W; ++x) {
        double sw = 0, swv = 0;
        for (LONG k = -R; k <= R; ++k) {
          const LONG xx = rows ? x + k : x, yy = rows ? y : y + k;
          if (xx < 0 || yy < 0 || xx >= W || yy >= H) continue;
          sw += w[k + R], swv += w[k + R] * in[(size_t)yy * W + xx];
        }
        out[(size_t)y * W + x] = sw > 0 ? std::trunc(swv / sw + 0.5) : 0;
      }
    return out;
  };
  const std::vector<double> blurred = pass(pass(m, true), false);
  LONG soft = 0;
  for (LONG y = 0; y < H; ++y)
    for (LONG x = 28; x < W; ++x) {
      const double b = blurred[(size_t)y * W + x];
      const Px want = b > 0 ? Over(Grey(), 0, 0, 0, 0.8 * b / 255) : Grey();
      const Px got = At(Frame(), x, y);
      for (int c = 0; c < 4; ++c) ASSERT_NEAR(got[c], want[c], 1) << x << "," << y << " channel " << c;
      if (b > 0 && b < 255) ++soft;
    }
  EXPECT_GT(soft, 30) << "the edge is soft all round";
  EXPECT_EQ(Bytes(Frame()), frame);
}

TEST_F(ShadowOptions, AChangeGivesEveryOtherSelectedShadowTheSameSettings) {
  ObjectNode* a = DrawStroke({{10, 10}, {20, 10}}, false, SHAPE_TRANSFORM_BRUSH, "A");
  ObjectNode* b = DrawStroke({{10, 30}, {20, 30}}, false, SHAPE_TRANSFORM_BRUSH, "B");
  ObjectNode* c = DrawStroke({{40, 30}, {50, 30}}, false, SHAPE_TRANSFORM_BRUSH, "C");
  Select({a, b, c});
  QkPalette* p = Open();
  QkSimulateClickQk(p, ENABLE);
  QkRunPendingQk(100);
  Select({a, b});  // c keeps its shadow but is not selected
  SetSlider(p, OPACITY, 80);
  SetSlider(p, SCALE, 150);
  EXPECT_DOUBLE_EQ(ShadowOf(b)->opacity, 0.8);
  EXPECT_DOUBLE_EQ(ShadowOf(b)->scale, 1.5);
  ASSERT_NE(FindChannelKey(&ShadowOf(b)->opacityChannel, 0), nullptr) << "the keys travel too";
  EXPECT_DOUBLE_EQ(FindChannelKey(&ShadowOf(b)->opacityChannel, 0)->value, 0.8);
  EXPECT_DOUBLE_EQ(ShadowOf(c)->opacity, 0.5);
  EXPECT_DOUBLE_EQ(ShadowOf(c)->scale, 1.0);
  // One undo step each, of both selected objects.
  UndoLastStep();
  UndoLastStep();
  for (ObjectNode* o = NextObject(nullptr); o; o = NextObject(o)) {
    EXPECT_DOUBLE_EQ(ShadowOf(o)->opacity, 0.5) << o->name;
    EXPECT_DOUBLE_EQ(ShadowOf(o)->scale, 1.0) << o->name;
  }
}

TEST_F(ShadowOptions, TheColourConfirmedInThePickerIsKeyedAndCopied) {
  static double picked[3] = {0.2, 0.4, 1.0};
  static LONG confirm = 0;
  ObjectServices.RunColorPickerDialog = [](double* color, LONG) -> LONG {
    if (confirm) memcpy(color, picked, sizeof picked);
    return confirm;
  };
  ObjectNode* a = DrawStroke({{10, 10}, {20, 10}}, false, SHAPE_TRANSFORM_BRUSH, "A");
  ObjectNode* b = DrawStroke({{10, 30}, {20, 30}}, false, SHAPE_TRANSFORM_BRUSH, "B");
  Select({a, b});
  QkPalette* p = Open();
  QkSimulateClickQk(p, ENABLE);
  QkRunPendingQk(100);
  const LONG depth = UndoDepth();
  confirm = 0;
  QkSimulateGadgetQk(p, 7, 0, QK_QUAL_RELEASED);
  QkRunPendingQk(100);
  EXPECT_EQ(ShadowOf(a)->color[2], 0) << "cancelled: nothing changes";
  EXPECT_EQ(UndoDepth(), depth);
  confirm = 1;
  QkSimulateGadgetQk(p, 7, 0, QK_QUAL_RELEASED);
  QkRunPendingQk(100);
  EXPECT_EQ(UndoDepth(), depth + 1);
  for (ObjectNode* o : {a, b}) {
    EXPECT_EQ(ShadowOf(o)->color[0], 0.2) << o->name;
    EXPECT_EQ(ShadowOf(o)->color[2], 1.0) << o->name;
    ASSERT_NE(FindChannelKey(&ShadowOf(o)->blue, 0), nullptr) << o->name;
  }
  Render();
  EXPECT_EQ(At(Frame(), 30, 24), Over(Grey(), 0.2, 0.4, 1.0, 0.5));
}

// --- The preview ----------------------------------------------------------------------------

class ShadowPreview : public ShadowOptions {
 protected:
  QkItem* Preview() {
    SetCurrentPaletteQk(kPalette);
    return FindItemQk(PREVIEW);
  }
  // Pixels of the preview gadget that are the letter's opaque red, and that are shadow:
  // grey darker than both squares of the checkerboard (0xcbcbcb and 0xfefefe).
  void Count(LONG* red, LONG* dark) {
    QkItem* item = Preview();
    *red = *dark = 0;
    for (LONG y = 2; y < item->height - 2; ++y)
      for (LONG x = 2; x < item->width - 2; ++x) {
        const LONG c = QkGadgetPixelQk(item, x, y);
        const LONG r = (c >> 16) & 255, g = (c >> 8) & 255, b = c & 255;
        if (c == 0xff0000) ++*red;
        else if (r == g && g == b && r < 0xc0) ++*dark;
      }
  }
};

TEST_F(ShadowPreview, TheLetterAndItsShadowFitAndAreNeverEnlarged) {
  ObjectNode* a = DrawStroke({{10, 10}, {20, 10}}, false, SHAPE_TRANSFORM_BRUSH, "A");
  Select({a});
  QkPalette* p = Open();
  LONG red = 0, dark = 0;
  Count(&red, &dark);
  EXPECT_GT(red, 300) << "the letter in the current object's colour";
  EXPECT_EQ(dark, 0) << "no shadow yet";
  const LONG plain = red;
  QkSimulateClickQk(p, ENABLE);
  QkRunPendingQk(100);
  Count(&red, &dark);
  EXPECT_GT(dark, 100) << "the shadow beside it";
  // The same size (an edge pixel or so may turn with the shadow behind it).
  EXPECT_NEAR(red, plain, 5) << "a letter with a near shadow fits as it is";
  SetSlider(p, DISTANCE, 0);
  Count(&red, &dark);
  EXPECT_NEAR(red, plain, 5) << "never enlarged (twice the size would be four times the pixels)";
  SetSlider(p, DISTANCE, 200);
  Count(&red, &dark);
  // Scaled by 96 / (47 + 400): about a twentieth of the area.
  EXPECT_GT(red, 0);
  EXPECT_LT(red, plain / 10);
}

TEST_F(ShadowPreview, DraggingTheShadowRoundPastZeroTurnsTheDirectionOnInOneStep) {
  QkPalette* p = nullptr;
  ObjectNode* a = ShadowedStroke(&p);
  SetSlider(p, DIRECTION, 350);
  const LONG depth = UndoDepth();
  QkItem* item = Preview();
  // 20 pixels at 350 degrees: (19.70, 3.47) with y down; the mouse moves 7 up.
  QkSimulateHookQk(item, QK_MSG_PRESS, 50, 50, 0);
  QkSimulateHookQk(item, QK_MSG_MOVE, 50, 47, 0);
  QkSimulateHookQk(item, QK_MSG_MOVE, 50, 43, 0);
  QkSimulateHookQk(item, QK_MSG_RELEASE, 50, 43, 0);
  QkRunPendingQk(100);
  const double x = 20 * std::cos(-350 * M_PI / 180), y = 20 * std::sin(-350 * M_PI / 180) - 7;
  EXPECT_NEAR(ShadowOf(a)->distance, std::hypot(x, y), 1e-9);
  const double degrees = ShadowOf(a)->direction * 180 / M_PI;
  EXPECT_NEAR(degrees, 360 + std::atan2(-y, x) * 180 / M_PI, 1e-3) << "past 360, not back to 10";
  EXPECT_GT(degrees, 360);
  EXPECT_NEAR(Value(DIRECTION), degrees, 1e-9);
  EXPECT_EQ(UndoDepth(), depth + 1);
  EXPECT_STREQ(FirstUndoText(doc), "Shadow Change");
  ASSERT_NE(FindChannelKey(&ShadowOf(a)->directionChannel, 0), nullptr);
  UndoLastStep();
  EXPECT_NEAR(ShadowOf(FirstInList(&doc->objects))->direction * 180 / M_PI, 350, 1e-9);
}

}  // namespace
