// The standard effect palette on the Every Parameter test module, driven as a user drives it:
// the gadgets and pages it builds, slider gestures keyed at the current frame with one undo
// step each, the value conversions, Reset, Enabled, Remove, and the canvas picks with the
// Pick tool and the Eye Dropper.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "effect_scene.h"
#include "effects/effectpalette.h"
#include "effects/gadgets.h"
#include "engine/channelmode.h"
#include "objects/shape.h"
#include "palettes/paintcolors.h"
#include "support/strokes.h"
#include "tools/picktool.h"
#include "tools/viewtools.h"

namespace {

using namespace effectscene;

// Angle's gadget shows degrees while its channel holds radians, so the expected values below are
// written as fractions of kPi: 90 shown is kPi / 2 stored.
constexpr double kPi = 3.14159265358979323846;

// Works on 32-bit bitmaps, four bytes a pixel with alpha in byte 0. FillOpaque(big, 0x40) leaves
// each pixel as 255, 0x40, 0x40, 0x40.
void FillOpaque(QkBitmap* b, UBYTE colour) {
  memset(b->base, colour, (size_t)b->rowBytes * b->height);
  // The alpha pass has to follow the memset, which writes the colour into the alpha bytes as well.
  // Rows are stepped by rowBytes, which need not equal width * 4.
  for (LONG y = 0; y < b->height; ++y)
    for (LONG x = 0; x < b->width; ++x) b->base[(size_t)y * b->rowBytes + (size_t)x * 4] = 255;
}

class EffectPalette : public EffectScene {
 protected:
  // Applies the effect and returns the instance behind the front object. A missing effect is
  // recorded as a failure and gives null, so the tests check the result with ASSERT_NE before
  // using it; ASSERT itself can't stand in a function that returns a value.
  PluginInstance* Open() {
    ChooseEffect("Every Parameter");
    EffectOp* op = EffectOf(Front());
    EXPECT_NE(op, nullptr);
    return op ? op->instance : nullptr;
  }
  // Finds a parameter by its name, or gives null. Parameters made of several parts, such as a
  // point or a colour, are found at their first part; the tests reach the following parts through
  // node.mln_Succ.
  EffectParameter* Named(PluginInstance* p, const char* name) {
    // The list ends in a tail node whose mln_Succ is null. Testing it stops the walk before that
    // node is read as a parameter.
    for (MinNode* n = p->parameters.mlh_Head; n && n->mln_Succ; n = n->mln_Succ) {
      // The cast relies on the list node lying at the very start of EffectParameter.
      auto* q = reinterpret_cast<EffectParameter*>(n);
      if (q->name && strcmp(q->name, name) == 0 && !(q->flags & PARAM_LATER_PART)) return q;
    }
    return nullptr;
  }
  // Counts the steps on the undo list. Most tests clear the list first, so that the count is the
  // number of steps their own action recorded.
  static LONG UndoCount(Document* d) { return CountListQk(&d->undoList); }
  // A gesture on a gadget of the palette: press, moves, release, each with its value.
  void Gesture(PluginInstance* p, LONG id, const std::vector<double>& values) {
    // Values are in the gadget's units. {10, 30, 50} sends 10 as the press, 30 as a drag and 50 as
    // the release. The first index is tested first, so a single value would be a press with no
    // release; a whole gesture needs at least two.
    for (size_t i = 0; i < values.size(); ++i) {
      const ULONG q = i == 0 ? QK_QUAL_PRESSED : i + 1 == values.size() ? QK_QUAL_RELEASED : QK_QUAL_DRAGGING;
      QkSimulateGadgetQk(p->palette, id, values[i], q);
    }
  }
};

TEST_F(EffectPalette, TheStandardPaletteHoldsAGadgetPerParameterOnTwoPagesWithThePreviewAndTheButtons) {
  PluginInstance* p = Open();
  ASSERT_NE(p, nullptr);
  ASSERT_NE(p->palette, nullptr);
  ASSERT_TRUE(PaletteOpenQk(p->palette));
  EXPECT_STREQ(QkPaletteTitleQk(p->palette), "Every Parameter");
  EXPECT_EQ(PaletteUserDataQk(p->palette), p);
  // FindItemQk and GetGadgetValueQk take an id without a palette, so the palette has to be made
  // current before they are used.
  ASSERT_TRUE(SetCurrentPaletteObjQk(p->palette));
  // The first gadget is the first parameter's, numbered from 30000.
  EffectParameter* angle = Named(p, "Angle");
  ASSERT_NE(angle->gadget, nullptr);
  EXPECT_EQ(angle->gadget->id, 30000);
  EXPECT_EQ(angle->gadget->kind, QK_GK_SLIDER);
  EXPECT_EQ(angle->gadget->userData, angle);
  struct Expect {
    const char* name;
    LONG kind;
    bool pick;
  };
  // Kind is the main gadget's kind; pick tells whether a second gadget, the one that starts a
  // canvas pick, stands beside it.
  for (const Expect& e : {Expect{"Amount", QK_GK_SLIDER, false}, Expect{"Count", QK_GK_INTEGER, false},
                          Expect{"Check", QK_GK_CHECKBOX, false}, Expect{"Mode", QK_GK_POPUP, false},
                          Expect{"Layer", QK_GK_POPUP, false}, Expect{"Color", QK_GK_CUSTOM, true},
                          Expect{"Where", QK_GK_CUSTOM, true}, Expect{"Press", QK_GK_BUTTON, false},
                          Expect{"Area", QK_GK_CUSTOM, false}, Expect{"Object ID", QK_GK_INTEGER, true},
                          Expect{"Mix", QK_GK_REAL, false}}) {
    EffectParameter* q = Named(p, e.name);
    ASSERT_NE(q, nullptr) << e.name;
    ASSERT_NE(q->gadget, nullptr) << e.name;
    EXPECT_EQ(q->gadget->kind, e.kind) << e.name;
    EXPECT_EQ(q->pickGadget != nullptr, e.pick) << e.name;
  }
  EXPECT_EQ(Named(p, "Group")->gadget, nullptr) << "a group has no gadget of its own";
  // The layer choices: "None" and the document.
  QkItem* layer = Named(p, "Layer")->gadget;
  // Pop-up items count from 1 while the stored choice counts from 0, so item 1 is choice 0.
  ASSERT_EQ(QkPopupItemCountQk(layer), 2);
  EXPECT_STREQ(QkPopupItemTextQk(layer, 1), "None");
  EXPECT_STREQ(QkPopupItemTextQk(layer, 2), doc->name);
  // The preview (there is a type-12 parameter), style 3: 132 by 100.
  ASSERT_NE(p->previewGadget, nullptr);
  EXPECT_EQ(p->previewGadget->width, 132);
  EXPECT_EQ(p->previewGadget->height, 100);
  // The command buttons; no Dialog without a dialog of its own.
  for (LONG id : {EFFECT_GADGET_ABOUT, EFFECT_GADGET_RESET, EFFECT_GADGET_REMOVE, EFFECT_GADGET_ENABLED})
    EXPECT_NE(FindItemQk(id), nullptr) << id;
  EXPECT_EQ(FindItemQk(EFFECT_GADGET_DIALOG), nullptr);
  EXPECT_EQ(GetGadgetValueQk(EFFECT_GADGET_ENABLED), 1.0);
  // "Press" (a button parameter in the middle) starts page 2.
  QkItem* one = FindItemQk(EFFECT_GADGET_PAGE);
  QkItem* two = FindItemQk(EFFECT_GADGET_PAGE + 1);
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(FindItemQk(EFFECT_GADGET_PAGE + 2), nullptr);
  EXPECT_STREQ(QkGadgetLabelQk(one), "1");
  EXPECT_STREQ(QkGadgetLabelQk(two), "2");
  EXPECT_EQ(GetGadgetValueQk(EFFECT_GADGET_PAGE), 1.0);
  QkItem* press = Named(p, "Press")->gadget;
  EXPECT_TRUE(QkGadgetShownQk(angle->gadget));
  EXPECT_FALSE(QkGadgetShownQk(press));
  // The click's effects are checked after QkRunPendingQk has worked off the queue. The page field
  // counts from 0, so the button labelled 2 gives page 1.
  QkSimulateClickQk(p->palette, EFFECT_GADGET_PAGE + 1);
  QkRunPendingQk(100);
  EXPECT_EQ(p->page, 1);
  EXPECT_FALSE(QkGadgetShownQk(angle->gadget));
  EXPECT_TRUE(QkGadgetShownQk(press));
  SetCurrentPaletteObjQk(p->palette);
  EXPECT_EQ(GetGadgetValueQk(EFFECT_GADGET_PAGE), 0.0) << "the page buttons exclude each other";
  // The module's interface record carries the gadget hooks.
  auto* native = static_cast<NativePlugin*>(p);
  ASSERT_NE(native->record->hooks, nullptr);
  EXPECT_EQ(native->record->hooks->hook[VELMO_HOOK_PREVIEW], reinterpret_cast<void*>(HandlePreviewGadget));
  EXPECT_EQ(native->record->hooks->hook[VELMO_HOOK_CURVE_EDITOR], reinterpret_cast<void*>(HandleCurveEditor));
  EXPECT_EQ(native->record->hooks->hook[VELMO_HOOK_HISTOGRAM], reinterpret_cast<void*>(HandleHistogram));
  EXPECT_EQ(native->record->hooks->hook[VELMO_HOOK_LEVEL_SLIDER], reinterpret_cast<void*>(HandleLevelSlider));
  EXPECT_EQ(native->record->hooks->hook[7], nullptr);
}

TEST_F(EffectPalette, DraggingAPercentageSliderKeysTheValueWithOneUndoStepAndOneRerenderAtItsEnd) {
  PluginInstance* p = Open();
  ASSERT_NE(p, nullptr);
  EffectOp* op = EffectOf(Front());
  // The effect's own time decides where a changed value is keyed, so it is set before the gesture
  // and frame 6 is checked afterwards.
  op->SetTime(6);
  struct Heard {
    LONG appearance = 0, outlines = 0;
  } heard;
  // The listener is a plain function with a user pointer, so the counts travel through heard,
  // which has to outlive the registration.
  ChangeListener* l = AddChangeListener(
      [](ULONG f, void* u) {
        auto* h = static_cast<Heard*>(u);
        if (f & CHANGE_APPEARANCE) ++h->appearance;
        if (f & CHANGE_OUTLINES_ONLY) ++h->outlines;
      },
      &heard, 0);
  ClearDocumentUndo(doc);
  const LONG undo = UndoCount(doc);
  EffectParameter* amount = Named(p, "Amount");
  Gesture(p, amount->gadget->id, {10, 30, 50});
  // Delivers the notifications still waiting, so the counts are complete before the listener goes.
  // It is removed ahead of the ASSERT below, whose early return would otherwise leave it pointing
  // at a dead local.
  DispatchChanges();
  RemoveChangeListener(l);
  // The slider shows percent and the channel holds a fraction: the last value, 50, is stored as
  // 0.5.
  EXPECT_DOUBLE_EQ(*amount->channel->value, 0.5);
  EXPECT_EQ(UndoCount(doc), undo + 1) << "one step for the gesture";
  EXPECT_STREQ(FirstUndoText(doc), "Effect Parameter Change");
  Keypoint* k = FindChannelKey(amount->channel, 6);
  ASSERT_NE(k, nullptr) << "keyed at the current frame";
  EXPECT_DOUBLE_EQ(EvaluateChannel(amount->channel, 6), 0.5);
  EXPECT_EQ(heard.appearance, 1) << "re-rendered once, at the end";
  // During the drag listeners hear of outline changes, while the appearance change that renders
  // the frame waits for the release.
  EXPECT_GE(heard.outlines, 1);
  // The frame shows the effect: every pixel half way to the colour (0.25, 0.5, 1.0).
  RenderInFull(doc, 6);
  const Px grey = Grey();
  const Px got = At(Frame(), 3, 3);
  // Bytes run alpha, red, green, blue, so 1 is red and 3 is blue. A red of 100 would give 100 +
  // (63.75 - 100) * 0.5 = 81.875, stored as 82.
  EXPECT_EQ(got[1], (UBYTE)std::lround(grey[1] + (0.25 * 255 - grey[1]) * 0.5));
  EXPECT_EQ(got[3], (UBYTE)std::lround(grey[3] + (255 - grey[3]) * 0.5));
}

TEST_F(EffectPalette, EachGadgetTypeStoresItsValueInTheParametersUnits) {
  PluginInstance* p = Open();
  ASSERT_NE(p, nullptr);
  struct Case {
    const char* name;
    double shown, stored;
  };
  // Angles convert from degrees and keep their sign, and Balance divides by 100, so -25 becomes
  // -0.25. Fine, Count, Check and Mode are stored as shown.
  for (const Case& c : {Case{"Angle", 90, kPi / 2}, Case{"Angle", -180, -kPi}, Case{"Balance", -25, -0.25},
                        Case{"Fine", 2.5, 2.5}, Case{"Count", 42, 42}, Case{"Check", 1, 1}, Case{"Mode", 3, 3}}) {
    EffectParameter* q = Named(p, c.name);
    ASSERT_NE(q, nullptr) << c.name;
    // A complete change: no press, drag or release bits.
    QkSimulateGadgetQk(p->palette, q->gadget->id, c.shown, 0);
    EXPECT_NEAR(*q->channel->value, c.stored, 1e-12) << c.name << " shown " << c.shown;
  }
  // The layer pop-up's second item is layer choice 1, the document.
  QkSimulatePopupQk(p->palette, Named(p, "Layer")->gadget->id, 2);
  QkRunPendingQk(100);
  EXPECT_EQ(*Named(p, "Layer")->channel->value, 1.0);
  // Setting the gadgets shows the values back in the gadgets' units.
  *Named(p, "Amount")->channel->value = 0.75;
  *Named(p, "Angle")->channel->value = kPi / 4;
  // The two values above were written straight into the channels, past the gadgets, so the palette
  // has to be refreshed before it can show 75 percent and 45 degrees.
  UpdateEffectPaletteGadgets(p);
  SetCurrentPaletteObjQk(p->palette);
  EXPECT_NEAR(GetGadgetValueQk(Named(p, "Amount")->gadget->id), 75, 1e-9);
  EXPECT_NEAR(GetGadgetValueQk(Named(p, "Angle")->gadget->id), 45, 1e-9);
}

TEST_F(EffectPalette, ResetPutsTheDeclaredValuesBackWithOneKeyAtTheCurrentFrame) {
  PluginInstance* p = Open();
  ASSERT_NE(p, nullptr);
  EffectOp* op = EffectOf(Front());
  Channel* amount = Named(p, "Amount")->channel;
  Channel* count = Named(p, "Count")->channel;
  // Neither channel has a key at frame 4. A key found there after Reset must therefore be a new
  // one, and a count of 1 shows that the old ones are gone.
  KeyLinear(amount, {{0, 0.2}, {10, 0.9}});
  KeyLinear(count, {{2, 100}, {8, 200}});
  op->SetTime(4);
  ClearDocumentUndo(doc);
  QkSimulateClickQk(p->palette, EFFECT_GADGET_RESET);
  QkRunPendingQk(100);
  // Two channels change, yet the click is a single step.
  EXPECT_EQ(UndoCount(doc), 1);
  EXPECT_STREQ(FirstUndoText(doc), "Effect Parameter Change");
  for (Channel* c : {amount, count}) {
    EXPECT_EQ(CountChannelKeys(c), 1) << c->name;
    EXPECT_NE(FindChannelKey(c, 4), nullptr) << c->name;
  }
  // Frame 9 lies away from the new key at 4, so this shows that the declared value holds along the
  // whole channel. The old linear keys would have given Amount 0.2 + 0.7 * 0.9 = 0.83 here.
  EXPECT_DOUBLE_EQ(EvaluateChannel(amount, 9), 0.0);
  EXPECT_DOUBLE_EQ(EvaluateChannel(count, 9), 16) << "Count was declared with 16";
  // Undo brings the keys back.
  UndoLastStep();
  // Looked up afresh from the front object, so the check doesn't depend on undo keeping the same
  // instance and channel in memory.
  Channel* back = ChannelNamed(EffectOf(Front())->instance, "Amount");
  EXPECT_NEAR(EvaluateChannel(back, 10), 0.9, 1e-12);
}

TEST_F(EffectPalette, EnabledTurnsTheEffectOffAndOnWithAnUndoStepEach) {
  PluginInstance* p = Open();
  ASSERT_NE(p, nullptr);
  // Amount's declared value is 0, which leaves the picture as it was; at 1.0 the effect shows
  // fully.
  KeyLinear(Named(p, "Amount")->channel, {{0, 1.0}});
  RenderInFull(doc, 0);
  const Px with = At(Frame(), 5, 5);
  // Without a visible difference here, the comparisons with and without the effect further down
  // would prove nothing.
  ASSERT_NE(with, Grey());
  ClearDocumentUndo(doc);
  QkSimulateClickQk(p->palette, EFFECT_GADGET_ENABLED);
  QkRunPendingQk(100);
  // Being off is held in two places that have to agree: a flag on the instance, and the visible
  // flag of the object that carries it.
  EXPECT_TRUE(p->flags & INSTANCE_DISABLED);
  EXPECT_FALSE(Front()->flags & OBJECT_VISIBLE);
  EXPECT_STREQ(FirstUndoText(doc), "Effect Enable Change");
  RenderInFull(doc, 0);
  EXPECT_EQ(At(Frame(), 5, 5), Grey()) << "the frame without the effect";
  QkSimulateClickQk(p->palette, EFFECT_GADGET_ENABLED);
  QkRunPendingQk(100);
  EXPECT_FALSE(p->flags & INSTANCE_DISABLED);
  // The list was cleared before the first click, so turning off and turning on account for one
  // step each.
  EXPECT_EQ(UndoCount(doc), 2);
  RenderInFull(doc, 0);
  EXPECT_EQ(At(Frame(), 5, 5), with);
}

TEST_F(EffectPalette, RemoveDeletesTheEffectObjectAndUndoBringsItBack) {
  PluginInstance* p = Open();
  ASSERT_NE(p, nullptr);
  // Both pointers are taken before the click because the removal ends the effect they come from.
  // The object's is compared afterwards but not followed.
  ObjectNode* object = Front();
  QkPalette* palette = p->palette;
  ClearDocumentUndo(doc);
  QkSimulateClickQk(palette, EFFECT_GADGET_REMOVE);
  QkRunPendingQk(100);
  EXPECT_NE(Front(), object);
  EXPECT_FALSE(PaletteOpenQk(palette)) << "its palette went with it";
  EXPECT_STREQ(FirstUndoText(doc), "Delete");
  UndoLastStep();
  ASSERT_NE(EffectOf(Front()), nullptr);
  EXPECT_STREQ(Front()->name, "Every Parameter");
}

TEST_F(EffectPalette, RemovingTheLastEffectOfAShapeTakesItsEffectsGroupToo) {
  UseBrush(2, 9);
  ObjectNode* stroke = velmotest::DrawStroke({{8, 24}, {56, 24}});
  ASSERT_NE(stroke, nullptr);
  // With this tool current the effect is expected on the drawn stroke's shape, where EffectAt
  // finds it, instead of on an object of its own. The freehand tool is put back once the effect
  // has been chosen.
  CurrentToolIndex = TOOL_EDIT_OBJECTS;
  ChooseEffect("Every Parameter");
  CurrentToolIndex = TOOL_FREEHAND;
  Shape* shape = ShapeOf(stroke);
  EffectOp* op = AsEffectOp(shape->EffectAt(0, nullptr));
  ASSERT_NE(op, nullptr);
  ASSERT_NE(shape->effectsGroup, nullptr);
  ASSERT_NE(op->instance->palette, nullptr);
  QkSimulateClickQk(op->instance->palette, EFFECT_GADGET_REMOVE);
  QkRunPendingQk(100);
  EXPECT_EQ(shape->EffectAt(0, nullptr), nullptr);
  // The group exists to hold the shape's effects, so it has to disappear with the last one; an
  // empty group must not stay behind.
  EXPECT_EQ(shape->effectsGroup, nullptr);
  EXPECT_STREQ(FirstUndoText(doc), "Delete");
}

TEST_F(EffectPalette, APickOnTheCanvasSetsThePointAndGivesTheToolBack) {
  PluginInstance* p = Open();
  ASSERT_NE(p, nullptr);
  EffectOp* op = EffectOf(Front());
  op->SetTime(3);
  EffectParameter* where = Named(p, "Where");
  ASSERT_NE(where->pickGadget, nullptr);
  ClearDocumentUndo(doc);
  // The pick gadget switches to the Pick tool and marks this instance as the one waiting; the
  // mouse calls below then go to CurrentTool, as canvas input does.
  QkSimulateClickQk(p->palette, where->pickGadget->id);
  QkRunPendingQk(100);
  ASSERT_EQ(CurrentToolIndex, TOOL_PICK);
  EXPECT_EQ(EffectPickInstance(), p);
  // Three different positions show which one counts: the point ends at the release, (31, 14), not
  // at the press or the move.
  CurrentTool->MouseDown(doc, 20, 10, 0);
  CurrentTool->MouseMove(doc, 30, 12, QK_QUAL_DRAG);
  CurrentTool->MouseUp(doc, 31, 14, 0);
  QkRunPendingQk(100);
  // A point is two parameters in a row, X and then Y. Y is a later part, which Named skips, so it
  // is reached as the list successor of X.
  EffectParameter* y = reinterpret_cast<EffectParameter*>(where->node.mln_Succ);
  EXPECT_DOUBLE_EQ(*where->channel->value, 31);
  EXPECT_DOUBLE_EQ(*y->channel->value, 14);
  // Both coordinates are keyed at the effect's frame 3, although the pick is one undo step.
  EXPECT_NE(FindChannelKey(where->channel, 3), nullptr);
  EXPECT_NE(FindChannelKey(y->channel, 3), nullptr);
  EXPECT_EQ(UndoCount(doc), 1) << "one step for the pick";
  EXPECT_EQ(CurrentToolIndex, TOOL_FREEHAND) << "the tool from before the pick";
  EXPECT_EQ(EffectPickInstance(), nullptr);
  SetCurrentPaletteObjQk(p->palette);
  // The pick gadget has to come up again when the pick ends, or the palette would go on showing
  // one as waiting.
  EXPECT_EQ(GetGadgetValueQk(where->pickGadget->id), 0.0);
  EXPECT_STREQ(CoordinatesBoxText(where->gadget), "31,14");
}

// A click on the point's coordinates box edits X and Y in Numerical Input: OK stores the
// typed values with one undo step that gives back the old ones; Cancel changes nothing.
TEST_F(EffectPalette, TheCoordinatesBoxOpensNumericalInputForThePoint) {
  PluginInstance* p = Open();
  ASSERT_NE(p, nullptr);
  EffectParameter* where = Named(p, "Where");
  EffectParameter* y = reinterpret_cast<EffectParameter*>(where->node.mln_Succ);
  KeyLinear(where->channel, {{0, 7.4}});
  KeyLinear(y->channel, {{0, 8.6}});
  // Brings the keyed values into the channels' current values at frame 0, which the gadgets then
  // show. 7.4 rounds down to 7 and 8.6 rounds up to 9.
  UpdateChannelValue(where->channel, 0);
  UpdateChannelValue(y->channel, 0);
  UpdateEffectPaletteGadgets(p);
  EXPECT_STREQ(CoordinatesBoxText(where->gadget), "7,9") << "whole numbers, one line";
  ClearDocumentUndo(doc);
  struct Answer {
    bool ok;
    std::string title;
  } answer{true, ""};
  // The watch is installed before the click so that it can answer the dialog from inside the
  // callback while the click is still being handled.
  QkSetPaletteWatchQk(
      [](void* user, QkPalette* dialog, int event) {
        auto* a = static_cast<Answer*>(user);
        if (event != 7) return;
        a->title = QkPaletteTitleQk(dialog);
        QkSimulateTypingQk(dialog, 200, "120");
        QkSimulateTypingQk(dialog, 201, "45");
        // Here 120 and 121 are the ids of the OK and Cancel buttons; the 120 typed above is a
        // coordinate.
        QkSimulateClickQk(dialog, a->ok ? 120 : 121);
      },
      &answer);
  auto click = [&] {
    QkSimulateMouseQk(where->gadget, QK_MSG_PRESS, 5, 5, 0);
    QkSimulateMouseQk(where->gadget, QK_MSG_RELEASE, 5, 5, 0);
    QkRunPendingQk(100);
  };
  click();
  EXPECT_EQ(answer.title, "Numerical Input");
  EXPECT_DOUBLE_EQ(*where->channel->value, 120);
  EXPECT_DOUBLE_EQ(*y->channel->value, 45);
  EXPECT_EQ(UndoCount(doc), 1);
  SetCurrentPaletteObjQk(p->palette);
  EXPECT_STREQ(CoordinatesBoxText(where->gadget), "120,45");
  // Clearing the title as well makes the next title check prove that a second dialog opened, not
  // that the first one left its text behind.
  answer = {false, ""};
  click();
  EXPECT_EQ(answer.title, "Numerical Input");
  EXPECT_DOUBLE_EQ(*where->channel->value, 120) << "Cancel keeps the point";
  EXPECT_EQ(UndoCount(doc), 1) << "and records nothing";
  // The watch holds a pointer to the local answer, so it is taken off before the ASSERTs below can
  // leave the test.
  QkSetPaletteWatchQk(nullptr, nullptr);
  UndoLastStep();
  QkRunPendingQk(100);
  EffectOp* op = EffectOf(Front());
  ASSERT_NE(op, nullptr);
  EffectParameter* back = nullptr;
  // After the undo the parameter is searched for again in the front object's instance, by number,
  // instead of through the earlier pointers.
  for (MinNode* n = op->instance->parameters.mlh_Head; n && n->mln_Succ; n = n->mln_Succ)
    if (reinterpret_cast<EffectParameter*>(n)->number == where->number) {
      back = reinterpret_cast<EffectParameter*>(n);
      break;
    }
  ASSERT_NE(back, nullptr);
  EXPECT_DOUBLE_EQ(EvaluateChannel(back->channel, 0), 7.4) << "undo gives back the point from before the dialog";
  EXPECT_DOUBLE_EQ(EvaluateChannel(reinterpret_cast<EffectParameter*>(back->node.mln_Succ)->channel, 0), 8.6);
}

TEST_F(EffectPalette, TheEyeDropperPicksTheParametersColourFromTheCanvas) {
  PluginInstance* p = Open();
  ASSERT_NE(p, nullptr);
  // The dropper reads the picture, so a rendered frame is needed before the pick; the pixel under
  // the click is kept for comparison.
  RenderInFull(doc, 0);
  const Px grey = At(Frame(), 7, 7);
  EffectParameter* color = Named(p, "Color");
  ASSERT_NE(color->pickGadget, nullptr);
  double foreground[4];
  GetForegroundColor(foreground);
  QkSimulateClickQk(p->palette, color->pickGadget->id);
  QkRunPendingQk(100);
  ASSERT_EQ(CurrentToolIndex, TOOL_EYE_DROPPER);
  CurrentTool->MouseDown(doc, 7, 7, 0);
  CurrentTool->MouseUp(doc, 7, 7, 0);
  QkRunPendingQk(100);
  // The colour is three consecutive parameters, red, green and blue, so the other two are reached
  // through the list links. Each holds its byte divided by 255.
  EffectParameter* g = reinterpret_cast<EffectParameter*>(color->node.mln_Succ);
  EffectParameter* b = reinterpret_cast<EffectParameter*>(g->node.mln_Succ);
  EXPECT_NEAR(*color->channel->value, grey[1] / 255.0, 1e-6);
  EXPECT_NEAR(*g->channel->value, grey[2] / 255.0, 1e-6);
  EXPECT_NEAR(*b->channel->value, grey[3] / 255.0, 1e-6);
  EXPECT_EQ(CurrentToolIndex, TOOL_FREEHAND);
  // While the pick runs, a chosen colour is led to the parameter. If the redirect stayed set,
  // later colour choices would go there too instead of to the paint colour.
  EXPECT_EQ(ColorSetRedirect, nullptr) << "the colour hooks are removed";
  double after[4];
  GetForegroundColor(after);
  // Copied into vectors so that the contents are compared, not the array addresses. The first
  // three components are checked.
  EXPECT_EQ(std::vector<double>(after, after + 3), std::vector<double>(foreground, foreground + 3))
      << "the paint colour is not the one picked";
}

TEST_F(EffectPalette, ChoosingAnotherToolCancelsAPendingPick) {
  PluginInstance* p = Open();
  ASSERT_NE(p, nullptr);
  EffectParameter* where = Named(p, "Where");
  QkSimulateClickQk(p->palette, where->pickGadget->id);
  QkRunPendingQk(100);
  ASSERT_EQ(CurrentToolIndex, TOOL_PICK);
  // Goes through SetCurrentTool, as a user's choice does, so that the switch itself ends the pick.
  // The former tool must not be put back over the new one.
  SetCurrentTool(TOOL_LINE);
  EXPECT_EQ(EffectPickInstance(), nullptr);
  EXPECT_EQ(CurrentToolIndex, TOOL_LINE) << "the tool chosen stays";
  SetCurrentPaletteObjQk(p->palette);
  EXPECT_EQ(GetGadgetValueQk(where->pickGadget->id), 0.0);
}

TEST_F(EffectPalette, ThePreviewShowsTheEffectOnAScaledCopyOfTheFrame) {
  PluginInstance* p = Open();
  ASSERT_NE(p, nullptr);
  ASSERT_NE(p->previewGadget, nullptr);
  KeyLinear(Named(p, "Amount")->channel, {{0, 1.0}});
  // A 720 by 486 source in the 132 by 100 preview: scaled by 1 / 5.625 to 128 by 86.
  QkBitmap* big = AllocBitmapQk(720, 486, 32);
  ASSERT_NE(big, nullptr);
  FillOpaque(big, 0x40);
  CapturePreviewSource(p, big, nullptr, nullptr, nullptr);
  // Freed straight after the capture, so the preview has to work from its own scaled copy and not
  // from this bitmap.
  FreeBitmapQk(big);
  ASSERT_NE(p->previewSource, nullptr);
  EXPECT_EQ(p->previewSource->width, 128);
  EXPECT_EQ(p->previewSource->height, 86);
  EXPECT_NEAR(p->previewScale, 1 / 5.625, 1e-12);
  // The key alone doesn't set the channel's current value; this evaluates it at frame 0 before the
  // preview is refreshed.
  UpdateChannelValue(Named(p, "Amount")->channel, 0);
  RefreshEffectPreview(p, 1);
  QkRunPendingQk(100);
  // The image is centred in the 128 by 96 area at (2, 2): the effect's colour (0.25, 0.5, 1).
  const LONG pixel = QkGadgetPixelQk(p->previewGadget, 2 + 64, 2 + 5 + 43);
  // 0.25 and 0.5 of 255 are 63.75 and 127.5, which round to 0x40 and 0x80.
  EXPECT_EQ(pixel, 0x4080FF);
}

// The preview shows the result as a document window shows the effect's channel: a colour
// channel as grey, an alpha effect's (grey) colour bytes averaged, RGB without alpha.
TEST_F(EffectPalette, ThePreviewShowsTheResultInTheViewOfTheEffectsChannel) {
  PluginInstance* p = Open();
  ASSERT_NE(p, nullptr);
  ASSERT_NE(p->previewGadget, nullptr);
  EffectOp* op = EffectOf(Front());
  KeyLinear(Named(p, "Amount")->channel, {{0, 1.0}});
  UpdateChannelValue(Named(p, "Amount")->channel, 0);
  // An unusual document colour, so it can be told from the effect's colour and from grey where the
  // view lets it show through.
  doc->packedColor = 0x102030;
  // The effect paints (0x40, 0x80, 0xFF) and keeps the source's alpha.
  struct Case {
    LONG channelMode;
    UBYTE alpha;
    LONG shown;
  };
  // (64 + 128 + 255) / 3 = 149, or 0x95. Multiplying by 0x010101 repeats that byte in red, green
  // and blue, giving 0x959595.
  const LONG grey = (0x40 + 0x80 + 0xFF) / 3;
  // Alpha 0 in the RGBA view shows the document colour alone, while the RGB view ignores the same
  // alpha. The single channels repeat their own byte three times, so green 0x80 gives 0x808080.
  for (const Case& c : {Case{CHANNEL_RGBA, 255, 0x4080FF}, Case{CHANNEL_RGBA, 0, 0x102030},
                        Case{CHANNEL_RGB, 0, 0x4080FF}, Case{CHANNEL_RED, 255, 0x404040},
                        Case{CHANNEL_GREEN, 255, 0x808080}, Case{CHANNEL_BLUE, 255, 0xFFFFFF},
                        Case{CHANNEL_ALPHA, 0, grey * 0x010101}, Case{CHANNEL_INVERTED_ALPHA, 255, grey * 0x010101}}) {
    op->channelMode = c.channelMode;
    QkBitmap* source = AllocBitmapQk(64, 32, 32);
    ASSERT_NE(source, nullptr);
    FillOpaque(source, 0x10);
    // Replaces the 255 that FillOpaque put in the alpha bytes with the alpha of this case.
    for (LONG y = 0; y < source->height; ++y)
      for (LONG x = 0; x < source->width; ++x) source->base[(size_t)y * source->rowBytes + (size_t)x * 4] = c.alpha;
    CapturePreviewSource(p, source, nullptr, nullptr, nullptr);
    FreeBitmapQk(source);
    RefreshEffectPreview(p, 1);
    QkRunPendingQk(100);
    // 64 x 32 fills the 128 x 96 area's width: 128 x 64 centred, rows 16 to 79.
    EXPECT_EQ(QkGadgetPixelQk(p->previewGadget, 2 + 64, 2 + 48), c.shown) << "channel mode " << c.channelMode;
    // Around the image: the gadget's own ground, whatever the view.
    EXPECT_EQ(QkGadgetPixelQk(p->previewGadget, 2 + 64, 2 + 4), QkGadgetPixelQk(p->previewGadget, 2 + 64, 2 + 90));
    EXPECT_NE(QkGadgetPixelQk(p->previewGadget, 2 + 64, 2 + 4), c.shown);
  }
}

// Number parameters: tag 0x2001e gives an integer field with a range bar, 0x2001f a real
// field with one, neither a slider; a number with pick has an integer field, bar and "Pick".
TEST_F(EffectPalette, NumberParametersGetAFieldWithARangeBarWhenTheirTagsAskAndASliderOtherwise) {
  PluginInstance* p = Open();
  ASSERT_NE(p, nullptr);
  struct Case {
    const char* name;
    LONG kind;
    bool bar, pick;
  };
  // A fill below 0 means that the gadget has no range bar, so the sign is what is compared with
  // the bar column.
  for (const Case& c : {Case{"Count", QK_GK_INTEGER, true, false}, Case{"Mix", QK_GK_REAL, true, false},
                        Case{"Fine", QK_GK_SLIDER, false, false}, Case{"Inner", QK_GK_SLIDER, false, false},
                        Case{"Object ID", QK_GK_INTEGER, true, true}}) {
    EffectParameter* q = Named(p, c.name);
    ASSERT_NE(q, nullptr) << c.name;
    ASSERT_NE(q->gadget, nullptr) << c.name;
    EXPECT_EQ(q->gadget->kind, c.kind) << c.name;
    EXPECT_EQ(QkRangeBarFillQk(q->gadget) >= 0, c.bar) << c.name;
    EXPECT_EQ(q->pickGadget != nullptr, c.pick) << c.name;
  }
  // The bars span the parameters' limits: Count 0..255, Mix 0..1.
  *Named(p, "Count")->channel->value = 51;
  *Named(p, "Mix")->channel->value = 0.3;
  UpdateEffectPaletteGadgets(p);
  // The fill is the value's share of the range: 51 / 255 = 0.2 for Count, and 0.3 itself for Mix.
  EXPECT_DOUBLE_EQ(QkRangeBarFillQk(Named(p, "Count")->gadget), 0.2);
  EXPECT_DOUBLE_EQ(QkRangeBarFillQk(Named(p, "Mix")->gadget), 0.3);
  SetCurrentPaletteObjQk(p->palette);
  EXPECT_STREQ(GetGadgetTextQk(Named(p, "Mix")->gadget->id), "0.30") << "with the range's two decimals";
  // Shown on their page, field, bar and Pick fit the palette.
  QkSimulateClickQk(p->palette, EFFECT_GADGET_PAGE + 1);
  QkRunPendingQk(100);
  char report[4000];
  EXPECT_EQ(QkCheckPaletteLayoutQk(p->palette, report, sizeof report), 0) << report;
}

// A drag on Mix's range bar is one gesture: one undo step at its press, the value keyed at
// the effect's frame, one re-render at the release, and the frame shows the new mix.
TEST_F(EffectPalette, DraggingAFieldsRangeBarKeysTheValueWithOneUndoStepAndRerendersAtTheRelease) {
  PluginInstance* p = Open();
  ASSERT_NE(p, nullptr);
  EffectOp* op = EffectOf(Front());
  // Amount at 1.0 makes the strength, Amount times Mix, equal to Mix, so the final frame depends
  // on the dragged value alone.
  KeyLinear(Named(p, "Amount")->channel, {{0, 1.0}});
  op->SetTime(6);
  EffectParameter* mix = Named(p, "Mix");
  QkSimulateClickQk(p->palette, EFFECT_GADGET_PAGE + 1);
  QkRunPendingQk(100);
  struct Heard {
    LONG appearance = 0;
  } heard;
  ChangeListener* l = AddChangeListener(
      [](ULONG f, void* u) {
        if (f & CHANGE_APPEARANCE) ++static_cast<Heard*>(u)->appearance;
      },
      &heard, 0);
  ClearDocumentUndo(doc);
  // The last argument is a position along the bar from 0 to 1. Mix runs from 0 to 1, so position
  // and value agree here.
  QkSimulateRangeBarQk(p->palette, mix->gadget->id, QK_MSG_PRESS, 0.2);
  QkRunPendingQk(100);
  EXPECT_EQ(UndoCount(doc), 1) << "the step is recorded at the press";
  EXPECT_EQ(heard.appearance, 0) << "no re-render during the drag";
  QkSimulateRangeBarQk(p->palette, mix->gadget->id, QK_MSG_MOVE, 0.35);
  QkSimulateRangeBarQk(p->palette, mix->gadget->id, QK_MSG_MOVE, 0.5);
  QkRunPendingQk(100);
  EXPECT_EQ(heard.appearance, 0);
  QkSimulateRangeBarQk(p->palette, mix->gadget->id, QK_MSG_RELEASE, 0.5);
  QkRunPendingQk(100);
  DispatchChanges();
  RemoveChangeListener(l);
  const double v = *mix->channel->value;
  // The value moves in hundredths, so this tolerance admits 0.49, 0.50 and 0.51. The checks after
  // it use v itself for that reason.
  EXPECT_NEAR(v, 0.5, 0.011) << "half way along the bar";
  EXPECT_DOUBLE_EQ(v, std::round(v * 100) / 100) << "in the field's hundredths";
  EXPECT_EQ(UndoCount(doc), 1) << "one step for the gesture";
  EXPECT_STREQ(FirstUndoText(doc), "Effect Parameter Change");
  ASSERT_NE(FindChannelKey(mix->channel, 6), nullptr) << "keyed at the effect's frame";
  EXPECT_DOUBLE_EQ(EvaluateChannel(mix->channel, 6), v);
  EXPECT_EQ(heard.appearance, 1) << "re-rendered once, at the release";
  SetCurrentPaletteObjQk(p->palette);
  char text[16];
  snprintf(text, sizeof text, "%.2f", v);
  EXPECT_STREQ(GetGadgetTextQk(mix->gadget->id), text) << "the field follows the bar";
  // The frame: each colour byte moved towards (0.25, 0.5, 1.0) by Amount x Mix = v.
  RenderInFull(doc, 6);
  const Px grey = Grey(), got = At(Frame(), 3, 3);
  const double target[3] = {0.25 * 255, 0.5 * 255, 255};
  // The index 1 + c skips the alpha byte and sets red, green and blue against their targets.
  for (int c = 0; c < 3; ++c) EXPECT_EQ(got[1 + c], (UBYTE)std::lround(grey[1 + c] + (target[c] - grey[1 + c]) * v)) << c;
  // Undo gives back the full mix.
  UndoLastStep();
  // The step was recorded at the press, before the first bar value was stored, so undo returns to
  // 1.0 and not to a value from the middle of the drag.
  EXPECT_DOUBLE_EQ(EvaluateChannel(ChannelNamed(EffectOf(Front())->instance, "Mix"), 6), 1.0);
}

// A value typed into a field (no press before it) is a change of its own: one undo step,
// keyed, the bar following; a value past the limits is kept inside them, and a text that is
// no number changes nothing.
TEST_F(EffectPalette, ATypedFieldValueIsOneUndoableKeyedChangeAndTheRangeBarFollows) {
  PluginInstance* p = Open();
  ASSERT_NE(p, nullptr);
  EffectOp* op = EffectOf(Front());
  KeyLinear(Named(p, "Amount")->channel, {{0, 1.0}});
  op->SetTime(4);
  struct Case {
    const char* name;
    const char* typed;
    double stored, fill;
    bool step;
  };
  // The order matters: "lots" comes after "7" and must leave the 1.0 which that clamped entry
  // stored. Count's 102 fills 102 / 255 = 0.4 of its bar, and -3 is raised to the lower limit 0.
  for (const Case& c : {Case{"Mix", "0.25", 0.25, 0.25, true}, Case{"Mix", "7", 1.0, 1.0, true},
                        Case{"Mix", "lots", 1.0, 1.0, false}, Case{"Count", "102", 102, 0.4, true},
                        Case{"Count", "-3", 0, 0.0, true}}) {
    EffectParameter* q = Named(p, c.name);
    // Cleared for each case, so the count below is 1 for a change and 0 for a refused text.
    ClearDocumentUndo(doc);
    QkSimulateTypingQk(p->palette, q->gadget->id, c.typed);
    QkRunPendingQk(100);
    EXPECT_DOUBLE_EQ(*q->channel->value, c.stored) << c.name << " " << c.typed;
    EXPECT_DOUBLE_EQ(QkRangeBarFillQk(q->gadget), c.fill) << c.name << " " << c.typed;
    EXPECT_EQ(UndoCount(doc), c.step ? 1 : 0) << c.name << " " << c.typed;
    if (c.step) {
      EXPECT_NE(FindChannelKey(q->channel, 4), nullptr) << c.name << " " << c.typed;
    }
  }
  // The typed quarter mix reaches the frame.
  ClearDocumentUndo(doc);
  QkSimulateTypingQk(p->palette, Named(p, "Mix")->gadget->id, "0.25");
  QkRunPendingQk(100);
  RenderInFull(doc, 4);
  const Px grey = Grey();
  EXPECT_EQ(At(Frame(), 3, 3)[3], (UBYTE)std::lround(grey[3] + (255 - grey[3]) * 0.25));
  // The number with pick takes its bar's ends as its limits (it stands on page 2).
  QkSimulateClickQk(p->palette, EFFECT_GADGET_PAGE + 1);
  QkRunPendingQk(100);
  EffectParameter* id = Named(p, "Object ID");
  // A press and a release at the far end of the bar must store the upper limit, 100 for this
  // parameter.
  QkSimulateRangeBarQk(p->palette, id->gadget->id, QK_MSG_PRESS, 1.0);
  QkSimulateRangeBarQk(p->palette, id->gadget->id, QK_MSG_RELEASE, 1.0);
  QkRunPendingQk(100);
  EXPECT_DOUBLE_EQ(*id->channel->value, 100);
}

}  // namespace

namespace {

using namespace effectscene;

// Derives straight from EffectScene, without Open and Named, so the test below gets the instance
// and finds its parameter by itself.
class EffectPaletteText : public EffectScene {};

TEST_F(EffectPaletteText, ATextParameterTakesThePathChosenInTheRequesterAndACancelKeepsIt) {
  ChooseEffect("Every Parameter");
  PluginInstance* p = EffectOf(Front())->instance;
  EffectParameter* note = nullptr;
  // Searches by type and not by name. The loop doesn't stop at a match, so with several text
  // parameters the last one would be taken.
  for (MinNode* n = p->parameters.mlh_Head; n && n->mln_Succ; n = n->mln_Succ)
    if (reinterpret_cast<EffectParameter*>(n)->type == PARAM_TEXT) note = reinterpret_cast<EffectParameter*>(n);
  ASSERT_NE(note, nullptr);
  ASSERT_NE(note->gadget, nullptr);
  const std::string chosen = home.file("a folder with a rather long name/and a file named at length.tif");
  // The answer is laid down before the click, because the requester asks for it as soon as the
  // click is handled.
  QkScriptRequesterQk(chosen.c_str());
  QkSimulateClickQk(p->palette, note->gadget->id);
  QkRunPendingQk(100);
  // The parameter keeps the full path; shortening applies to the gadget's label alone.
  EXPECT_EQ(std::string(note->text), chosen);
  char shown[40];
  ShortenEffectText(chosen.c_str(), shown, sizeof shown);
  // The length is limited to 34 characters even though the buffer has room for 39 and the ending
  // zero.
  EXPECT_EQ(strlen(shown), 34u);
  SetCurrentPaletteObjQk(p->palette);
  EXPECT_STREQ(QkGadgetLabelQk(note->gadget), shown);
  // A null answer stands for a cancelled requester.
  QkScriptRequesterQk(nullptr);
  QkSimulateClickQk(p->palette, note->gadget->id);
  QkRunPendingQk(100);
  EXPECT_EQ(std::string(note->text), chosen) << "cancelled: the text stays";
  // Takes the scripted answer away so that it can't reach a requester opened by a later test.
  QkClearRequesterScriptQk();
}

}  // namespace
