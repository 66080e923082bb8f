// Effect modules of kind "eFKT" through their host, chosen from the Effects menu: what an
// opened module declares, the frame it renders (pixels worked out here from its definition),
// conversions of points both ways, custom-area events, a larger output, saving and reopening,
// the errors a module reports and a module that writes past its world. Then the utility
// entries on worlds made here.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "app/startup.h"
#include "core/changes.h"
#include "document/project.h"
#include "effect_scene.h"
#include "effects/modulehost.h"
#include "objects/project_trip.h"
#include "plugins/tests/fxtint_report.h"
#include "qk_drive.h"
#include "support/testenv.h"
#include "view/view.h"

namespace {

using namespace effectscene;

// The folder is named once because three places must agree on it: SetUp scans it for modules,
// FxSymbol looks up symbols in it, and FxProgram links the program's plug-ins from it. A test that
// read a record from another copy of a module would see counters that the running effect never
// touches.
const std::string kFxModules = std::string(VELMO_TEST_PLUGINS) + "/effect-modules";


// Gives a pointer to a variable inside the module itself, so that a test reads and resets the very
// record the module writes while it runs. The caller names the type, and nothing here checks it
// against the module.
template <class T>
T* FxSymbol(const char* module, const char* symbol) {
  return ModuleSymbol<T>(module, symbol, kFxModules, QK_PLUGIN_AFTER_EFFECTS);
}

// Matches by substring, so a message or trace line may carry text before or after the part asked
// for. An empty list answers false, which means a negative check also passes when nothing at all
// was recorded.
bool Contains(const std::vector<std::string>& lines, const std::string& part) {
  for (const std::string& l : lines)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

// Each test applies a module through the menu, changes its channels, renders, and then reads what
// the module wrote about itself in the shared report. The pictures are compared separately, so a
// test can tell a wrong argument from a wrong pixel.
class FxHost : public EffectScene {
 protected:
  void SetUp() override {
    EffectScene::SetUp();
    ScanFolder(kFxModules);
    report = FxSymbol<FxReport>("fxtint.so", "VelmoTestFxReport");
    ASSERT_NE(report, nullptr);
    // The tests compare the counters with absolute numbers, such as one click or one drag, so each
    // test has to start from a report of zeroes.
    memset(report, 0, sizeof *report);
  }
  // Chooses the effect from the menu and returns the instance behind the front object. The result
  // is null when that object has no effect or the effect has no instance, so callers assert on it
  // before use. The kind is checked with EXPECT because ASSERT can only be used in a function that
  // returns void.
  AfterEffectsPlugin* Open(const char* name) {
    ChooseEffect(name);
    EffectOp* op = EffectOf(Front());
    if (!op || !op->instance) return nullptr;
    EXPECT_EQ(op->instance->kind, PLUGIN_KIND_AFTER_EFFECTS);
    return static_cast<AfterEffectsPlugin*>(op->instance);
  }
  // Holds a channel at one value: the old keys go first so that none can bend the value at another
  // time, then a single forced key is set at time 0. The ASSERT leaves only this helper, so the
  // calling test goes on after a null channel.
  static void Set(Channel* c, double v) {
    ASSERT_NE(c, nullptr);
    FreeChannelKeys(c);
    *c->value = v;
    SetChannelKey(c, 0, KEY_TAG_VALUE, &v, KEY_TAG_FLAGS, KEY_FORCE, 0);
  }
  EffectParameter* ParameterNamed(PluginInstance* p, const char* name) {
    // The list ends at a tail node whose successor is null, so the loop tests mln_Succ as well as
    // n; without that the tail would be read as a parameter. Parameters without a name are
    // skipped, and the first match wins.
    for (MinNode* n = p->parameters.mlh_Head; n && n->mln_Succ; n = n->mln_Succ) {
      auto* q = reinterpret_cast<EffectParameter*>(n);
      if (q->name && strcmp(q->name, name) == 0) return q;
    }
    return nullptr;
  }
  // The point's two channels.
  Channel* PointPart(PluginInstance* p, const char* name, int part) {
    // A point takes two neighbouring parameters, and the name finds the first. Part 0 is the
    // horizontal position and part 1 the vertical one. The walk has no end check, so part must not
    // go past 1.
    EffectParameter* q = ParameterNamed(p, name);
    if (!q) return nullptr;
    MinNode* n = &q->node;
    for (int i = 0; i < part; ++i) n = n->mln_Succ;
    return reinterpret_cast<EffectParameter*>(n)->channel;
  }
  // A random picture in the frame and its backup; the picture.
  std::vector<UBYTE> Picture(LONG w, LONG h) {
    // The fixed seed gives the same bytes for the same size on each call. A test can therefore
    // refill the frame and still compare it with a picture it got earlier.
    std::mt19937 random(7);
    std::vector<UBYTE> picture((size_t)w * h * 4);
    for (UBYTE& b : picture) b = (UBYTE)(random() & 0xFF);
    // Rows are copied one at a time because a bitmap's rowBytes may be larger than its width times
    // 4. The size passed in must fit both the frame and the backup, since neither is checked here.
    for (LONG y = 0; y < h; ++y) {
      memcpy(Frame()->base + (size_t)y * Frame()->rowBytes, picture.data() + (size_t)y * w * 4, (size_t)w * 4);
      memcpy(doc->backupFrame->base + (size_t)y * doc->backupFrame->rowBytes, picture.data() + (size_t)y * w * 4, (size_t)w * 4);
    }
    return picture;
  }
  // Points into the module's own data, so the fixture does not free it.
  FxReport* report = nullptr;
};

TEST_F(FxHost, AnOpenedModuleDeclaresItsParametersAfterThePreviewInOrder) {
  AfterEffectsPlugin* p = Open("AE Tint Mix");
  ASSERT_NE(p, nullptr);
  // Every instance made (the menu's own and its undo copy) opens in the same order.
  EXPECT_GE(report->selectors[FX_GLOBAL_SETUP], 1);
  // The counts are compared with each other instead of with a fixed number, so the test holds
  // however many instances the menu makes, as long as each goes through all three set-ups.
  EXPECT_EQ(report->selectors[FX_PARAMS_SETUP], report->selectors[FX_GLOBAL_SETUP]);
  EXPECT_EQ(report->selectors[FX_SEQUENCE_SETUP], report->selectors[FX_GLOBAL_SETUP]);
  EXPECT_EQ(report->selectors[FX_DO_DIALOG], 0) << "it did not ask for the dialog at once";
  EXPECT_EQ(report->versionMajor, 11);
  EXPECT_EQ(report->versionMinor, 0);
  // One frame is 128 units at 3840 units a second, which is 30 frames a second. The total of 46208
  // is 361 such steps.
  EXPECT_EQ(report->timeStep, 128);
  EXPECT_EQ(report->timeScale, 3840);
  EXPECT_EQ(report->totalTime, 46208);
  EXPECT_EQ(report->width, 320) << "no source at open";
  EXPECT_EQ(report->height, 200);
  std::vector<LONG> types;
  for (MinNode* n = p->parameters.mlh_Head; n && n->mln_Succ; n = n->mln_Succ)
    types.push_back(reinterpret_cast<EffectParameter*>(n)->type);
  // Preview; Amount, Gain (numbers); Turn; the check box; three colour parts; two point
  // parts; Mode; the custom area; Note (a group); the layer. The type past the last: nothing.
  EXPECT_EQ(types, (std::vector<LONG>{12, 4, 4, 1, 7, 10, 10, 10, 11, 11, 8, 14, 6, 9}));
  EXPECT_NE(ParameterNamed(p, "Invert colours"), nullptr) << "a check box is named by its label, copied";
  EXPECT_DOUBLE_EQ(*ChannelNamed(p, "Amount")->value, 50);
  EXPECT_DOUBLE_EQ(ChannelNamed(p, "Amount")->range->maximum, 100);
  EXPECT_DOUBLE_EQ(*ChannelNamed(p, "Gain")->value, 1.5);
  EXPECT_DOUBLE_EQ(ChannelNamed(p, "Gain")->range->maximum, 4);
  // The channel holds radians while the module works in degrees, so a quarter turn is pi / 2 here.
  // The conversion goes through pi and is compared with a tolerance, unlike the exact numbers
  // around it.
  EXPECT_NEAR(*ChannelNamed(p, "Turn")->value, M_PI / 2, 1e-12);
  EXPECT_DOUBLE_EQ(*ChannelNamed(p, "Red")->value, 1.0);
  EXPECT_DOUBLE_EQ(*ChannelNamed(p, "Green")->value, 128 / 255.0);
  EXPECT_DOUBLE_EQ(*ChannelNamed(p, "Mode")->value, 1);
  EXPECT_DOUBLE_EQ(ChannelNamed(p, "Mode")->range->maximum, 3) << "three choices";
  EffectParameter* pad = ParameterNamed(p, "Pad");
  ASSERT_NE(pad, nullptr);
  EXPECT_EQ(pad->width, 100);
  EXPECT_EQ(pad->height, 40);
  EXPECT_TRUE(p->flags & INSTANCE_OWN_DIALOG) << "the module has a dialog";
  EXPECT_TRUE(p->flags & INSTANCE_WHOLE_AREA);
}

TEST_F(FxHost, OutputFlagsAndRegistrationAreTraced) {
  // The flags and the registration are traced while the module opens, so the trace has to be
  // started before Open. The check that WORKS_IN_PLACE is absent shows that only flags the module
  // sets are listed.
  KeepTrace(trace);
  ASSERT_NE(Open("AE Tint Mix"), nullptr);
  StopKeepingTrace();
  EXPECT_TRUE(Contains(trace, "Outflags: WIDE_TIME_INPUT"));
  EXPECT_TRUE(Contains(trace, "Outflags: I_DO_DIALOG"));
  EXPECT_FALSE(Contains(trace, "Outflags: WORKS_IN_PLACE"));
  EXPECT_TRUE(Contains(trace, "register_ui events"));
}

TEST_F(FxHost, APointDeclaredAtHalfTheAreaStartsThereAndReachesTheModuleScaled) {
  // Half the area is measured to the last pixel: (641 - 1) / 2 = 320 and (481 - 1) / 2 = 240. Odd
  // sizes make both whole numbers, so no rounding enters the check.
  MakeDocument(641, 481, 100);
  AfterEffectsPlugin* p = Open("AE Tint Mix");
  ASSERT_NE(p, nullptr);
  EXPECT_DOUBLE_EQ(*PointPart(p, "Centre", 0)->value, 320);
  EXPECT_DOUBLE_EQ(*PointPart(p, "Centre", 1)->value, 240);
  doc->renderContext.scaleX = doc->renderContext.scaleY = 0.5;
  RenderInFull(doc, 0);
  doc->renderContext.scaleX = doc->renderContext.scaleY = 1;
  // At half scale the point 320, 240 becomes 160, 120, handed over as 16.16 fixed point. The
  // channel itself stays in full-size pixels.
  EXPECT_EQ(report->centre[0], 160 << 16);
  EXPECT_EQ(report->centre[1], 120 << 16);
  EXPECT_EQ(report->downsampleXNum, 320) << "641 x 0.5 truncated";
  EXPECT_EQ(report->downsampleXDen, 641);
}

// Mode 1 mixes toward the tint by amount percent, mode 2 replaces the colours with the tint, and
// mode 3 leaves them alone. Inversion follows in each mode. The fields are doubles because they
// are written straight to channels.
struct RenderCase {
  double mode, amount, invert;
};

TEST_F(FxHost, EveryPixelIsWhatTheModuleComputesForEachMode) {
  MakeDocument(64, 48, 100);
  AfterEffectsPlugin* p = Open("AE Tint Mix");
  ASSERT_NE(p, nullptr);
  EffectOp* op = EffectOf(Front());
  Set(ChannelNamed(p, "Red"), 0.2), Set(ChannelNamed(p, "Green"), 1.0), Set(ChannelNamed(p, "Blue"), 0.5);
  const UBYTE tint[3] = {51, 255, 128};  // round(v x 255)
  for (const RenderCase& c : {RenderCase{1, 50, 0}, RenderCase{1, 0, 0}, RenderCase{1, 100, 1}, RenderCase{2, 30, 0},
                              RenderCase{3, 30, 1}}) {
    Set(ChannelNamed(p, "Mode"), c.mode);
    Set(ChannelNamed(p, "Amount"), c.amount);
    Set(ChannelNamed(p, "Invert colours"), c.invert);
    op->SetTime(0);
    // The frame still holds the output of the previous case, so it is refilled before each Apply.
    // Without this the module would work on its own result, and the expected bytes, built from the
    // input, would not match.
    const std::vector<UBYTE> in = Picture(64, 48);
    ASSERT_EQ(op->Apply(NO_BUDGET), 1);
    std::vector<UBYTE> expected = in;
    for (size_t i = 0; i < in.size(); i += 4) {
      for (int k = 0; k < 3; ++k) {
        int v = in[i + 1 + k];
        // The product is formed before the division, and the integer division drops the fraction
        // toward zero. With v 100, tint 51 and amount 50 this is -2450 / 100 = -24, giving 76;
        // rounding down would give 75.
        if (c.mode == 1) v = v + (tint[k] - v) * (int)c.amount / 100;
        else if (c.mode == 2) v = tint[k];
        if (c.invert) v = 255 - v;
        // The offset of 1 skips alpha, which comes first in each pixel. Inversion therefore never
        // reaches it, and outside mode 2 it stays as it was in the input, except at the centre.
        expected[i + 1 + k] = (UBYTE)v;
      }
      if (c.mode == 2) expected[i] = 255;  // the fill's alpha
    }
    // The centre: (63 x 0.5, 47 x 0.5) truncated.
    const size_t centre = ((size_t)23 * 64 + 31) * 4;
    // The pixel under the centre point is plain tint with full alpha, whatever the mode. It is
    // written after the loop because inversion does not apply to it. Its first byte is (23 x 64 +
    // 31) x 4 = 6012.
    expected[centre] = 255, expected[centre + 1] = tint[0], expected[centre + 2] = tint[1], expected[centre + 3] = tint[2];
    const std::vector<UBYTE> got = Bytes(Frame());
    // Looks for the first byte that differs, so a wrong picture gives one failure with its
    // position instead of up to 12288 of them. Reaching the end of the picture means that all
    // bytes agree.
    size_t first = 0;
    while (first < got.size() && got[first] == expected[first]) ++first;
    EXPECT_EQ(first, got.size()) << "mode " << c.mode << " amount " << c.amount << ": byte " << first;
    EXPECT_EQ(report->mode, (int)c.mode);
    EXPECT_EQ(report->inputWidth, 64);
    EXPECT_EQ(report->outputHeight, 48);
  }
}

TEST_F(FxHost, WithAnAreaMaskOnlyTheWorkRectangleIsHandedOverAndCopiedBack) {
  MakeDocument(64, 48, 100);
  AfterEffectsPlugin* p = Open("AE Tint Mix");
  ASSERT_NE(p, nullptr);
  // At 100 percent in the default mix mode the result is exactly the tint, because v + (tint - v)
  // x 100 / 100 is the tint. Inside the rectangle, then, colour no longer depends on the source,
  // while alpha still does.
  Set(ChannelNamed(p, "Amount"), 100);
  Set(ChannelNamed(p, "Red"), 0.0), Set(ChannelNamed(p, "Green"), 0.0), Set(ChannelNamed(p, "Blue"), 1.0);
  EffectOf(Front())->SetTime(0);
  QkBitmap* source = AllocBitmapQk(64, 48, 32);
  QkBitmap* destination = AllocBitmapQk(64, 48, 32);
  QkBitmap* mask = AllocBitmapQk(64, 48, 8);
  ASSERT_TRUE(source && destination && mask);
  for (LONG y = 0; y < 48; ++y) {
    memset(source->base + (size_t)y * source->rowBytes, 0x40, 64 * 4);
    memset(destination->base + (size_t)y * destination->rowBytes, 0x11, 64 * 4);
  }
  // The rectangle is x, y, width, height, so it covers columns 8 to 17 and rows 4 to 9. The centre
  // dot at 31, 23 lies outside it and does not disturb the check.
  const QkRect work{8, 4, 10, 6};
  // The host is driven by hand here: FrameSetup takes the bitmaps, Render does the work and
  // FrameSetdown finishes it. The destination is read only after the last step.
  ASSERT_EQ(p->FrameSetup(source, destination, mask, nullptr, &work), 1);
  ASSERT_EQ(p->Render(&work), 1);
  ASSERT_EQ(p->FrameSetdown(1), 1);
  EXPECT_EQ(report->inputWidth, 10) << "the work rectangle's copy";
  EXPECT_EQ(report->inputHeight, 6);
  for (LONG y = 0; y < 48; ++y)
    for (LONG x = 0; x < 64; ++x) {
      const UBYTE* px = destination->base + (size_t)y * destination->rowBytes + (size_t)x * 4;
      const bool inside = x >= 8 && x < 18 && y >= 4 && y < 10;
      // Inside, alpha is the source's 0x40 and the colour is the blue tint. Outside, the
      // destination's own 0x11 must survive, so a copy that is one row or column too large shows
      // at once.
      const UBYTE want[4] = {(UBYTE)(inside ? 0x40 : 0x11), (UBYTE)(inside ? 0 : 0x11), (UBYTE)(inside ? 0 : 0x11),
                             (UBYTE)(inside ? 255 : 0x11)};
      ASSERT_EQ(memcmp(px, want, 4), 0) << x << "," << y;
    }
  FreeBitmapQk(source);
  FreeBitmapQk(destination);
  FreeBitmapQk(mask);
}

TEST_F(FxHost, ParametersReachTheModuleConvertedAndCheckoutAgrees) {
  MakeDocument(64, 48, 100);
  AfterEffectsPlugin* p = Open("AE Tint Mix");
  ASSERT_NE(p, nullptr);
  Set(ChannelNamed(p, "Red"), 1.0), Set(ChannelNamed(p, "Green"), 0.5), Set(ChannelNamed(p, "Blue"), 0.0);
  Set(ChannelNamed(p, "Gain"), 2.25);
  Set(ChannelNamed(p, "Turn"), M_PI);
  // The keys run from 0 at frame 0 to 100 at frame 10, so frame 4 gives 40. An animated value
  // tells whether the module gets the value of the rendered frame and not that of frame 0.
  KeyLinear(ChannelNamed(p, "Amount"), {{0, 0}, {10, 100}});
  MarkObjectChanged(Front());
  RenderInFull(doc, 4);
  EXPECT_EQ(report->tint.alpha, 255);
  EXPECT_EQ(report->tint.red, 255);
  EXPECT_EQ(report->tint.green, 128) << "0.5 x 255 rounds half away";
  EXPECT_EQ(report->tint.blue, 0);
  // A number travels as 16.16 fixed point. 2.25 x 65536 is the whole number 147456, so the
  // comparison can be exact.
  EXPECT_EQ(report->gain, (FxFixed)(2.25 * 65536));
  EXPECT_EQ(report->turn, 180 << 16);
  EXPECT_EQ(report->amount, 40);
  EXPECT_EQ(report->currentTime, 4 * 128);
  EXPECT_EQ(report->checkedOutAmount, 40) << "checked out at the time it was handed";
  EXPECT_EQ(report->layerWidth, 0) << "a layer whose value is not 1 is an empty world";
  // Each render has to be framed by one set-up and one set-down; equal counts show this without
  // fixing how many renders took place.
  EXPECT_EQ(report->selectors[FX_FRAME_SETUP], report->selectors[FX_RENDER]);
  EXPECT_EQ(report->selectors[FX_FRAME_SETDOWN], report->selectors[FX_RENDER]);
  // What the utility entries answered while it rendered.
  EXPECT_EQ(report->sampledOutside.alpha, 0) << "outside the world only alpha becomes 0";
  EXPECT_EQ(report->sampledOutside.red, 9);
  EXPECT_EQ(report->handleSize, 100u);
  EXPECT_DOUBLE_EQ(report->sqrtTwo, std::sqrt(2.0));
  EXPECT_STREQ(report->printed, "42-fx");
  EXPECT_EQ(report->newWorldAnswer, 0);
  EXPECT_EQ(report->newWorldFilled, 1);
  EXPECT_EQ(report->nullCallbackIds, 1) << "only id 0 has no function";
  EXPECT_EQ(report->callbackIdsAnswered, 36);
  // Orange (255, 128, 0): hue 30 degrees, lightness 0.5, saturation 1.
  EXPECT_EQ(report->hls[0], 30 * 65536 / 360);
  EXPECT_EQ(report->hls[1], 32768);
  EXPECT_EQ(report->hls[2], 65536);
  EXPECT_EQ(report->fromHls.red, 255);
  // The colour went in with green 128 and comes back with 127, because lightness is handed over as
  // exactly one half and the way back drops the fraction of 127.5.
  EXPECT_EQ(report->fromHls.green, 127);
  EXPECT_EQ(report->fromHls.blue, 0);
  EXPECT_EQ(report->luminance, 15138);
  EXPECT_EQ(report->hue, 29);
  EXPECT_EQ(report->lightness, 127);
  EXPECT_EQ(report->saturation, 255);
}

TEST_F(FxHost, ASampleIsThePixelUnderTheFixedPointPosition) {
  MakeDocument(8, 4, 100);
  ASSERT_NE(Open("AE Tint Mix"), nullptr);
  const std::vector<UBYTE> in = Picture(8, 4);
  ASSERT_EQ(EffectOf(Front())->Apply(NO_BUDGET), 1);
  // The sample is compared with the picture that went in, because the frame now holds the output.
  // Pixel 2, 1 starts at byte (1 x 8 + 2) x 4 = 40, so alpha is byte 40, red 41 and blue 43.
  const size_t at = ((size_t)1 * 8 + 2) * 4;  // (2.5, 1.25) floored
  EXPECT_EQ(report->sampled.alpha, in[at]);
  EXPECT_EQ(report->sampled.red, in[at + 1]);
  EXPECT_EQ(report->sampled.blue, in[at + 3]);
}

TEST_F(FxHost, ACustomAreaClickAsksForTheDragAndWhatTheModuleChangesIsKeyed) {
  MakeDocument(64, 48, 100);
  AfterEffectsPlugin* p = Open("AE Tint Mix");
  ASSERT_NE(p, nullptr);
  EffectParameter* pad = ParameterNamed(p, "Pad");
  ASSERT_NE(pad, nullptr);
  // One message is reused for the whole exchange, so a field that is not set again keeps its last
  // value. The final release, for example, still carries the position of the drag before it.
  QkHookMessage m{};
  // Moves and a release before any click send nothing.
  m.message = QK_MSG_MOVE, m.x = 3, m.y = 3;
  SendCustomAreaMessage(p, pad, &m);
  m.message = QK_MSG_RELEASE;
  SendCustomAreaMessage(p, pad, &m);
  EXPECT_EQ(report->drags + report->clicks + report->lastTimeClicks, 0);
  const int draws = report->draws;  // the palette has drawn the area already
  m.message = QK_MSG_DRAW;
  SendCustomAreaMessage(p, pad, &m);
  // Drawing is counted as a difference because the area was already drawn when the palette was
  // shown, unlike clicks and drags, which start from 0.
  EXPECT_EQ(report->draws, draws + 1);
  EXPECT_EQ(report->eventIndex, pad->number);
  EXPECT_EQ(report->eventArea, FX_AREA_CONTROL);
  // The frame's right and bottom edges are the last pixels inside it, so an area 100 by 40 spans
  // 99 by 39.
  EXPECT_EQ(report->eventFrame.right - report->eventFrame.left, 99);
  EXPECT_EQ(report->eventFrame.bottom - report->eventFrame.top, 39);
  EXPECT_EQ(report->contextSignature[0], FX_CONTEXT_SIGNATURE_0);
  m.message = QK_MSG_PRESS, m.x = 10, m.y = 5;
  SendCustomAreaMessage(p, pad, &m);
  EXPECT_EQ(report->clicks, 1);
  // The module changes its own copy of the parameter during the click. The host has to compare
  // that copy afterwards and write the change back to the channel, from 50 to 75 here, or the
  // palette would not know of it.
  EXPECT_DOUBLE_EQ(*ChannelNamed(p, "Amount")->value, 75) << "read back from the definition";
  EXPECT_NE(FindChannelKey(ChannelNamed(p, "Amount"), 0), nullptr) << "and keyed";
  m.message = QK_MSG_MOVE, m.x = 30, m.y = 20;
  SendCustomAreaMessage(p, pad, &m);
  EXPECT_EQ(report->drags, 1);
  // The module is given the mouse in the same coordinates as the event frame, so the left edge is
  // taken off to get back the 30 sent in.
  EXPECT_EQ(report->lastX - report->eventFrame.left, 30);
  // The module moved the point to 30, 20 pixels; it comes back in the unit it went in.
  EXPECT_DOUBLE_EQ(*PointPart(p, "Centre", 0)->value, 30);
  EXPECT_DOUBLE_EQ(*PointPart(p, "Centre", 1)->value, 20);
  m.message = QK_MSG_RELEASE;
  SendCustomAreaMessage(p, pad, &m);
  EXPECT_EQ(report->lastTimeClicks, 1);
  m.message = QK_MSG_MOVE;
  SendCustomAreaMessage(p, pad, &m);
  EXPECT_EQ(report->drags, 1) << "the drag ended";
  // The point handed back renders where the module put it.
  EffectOf(Front())->SetTime(0);
  // The moved point has to survive the way back into the channels and out again at the next
  // render. Reading 30 and 20 in the module's report closes that circle.
  Picture(64, 48);
  ASSERT_EQ(EffectOf(Front())->Apply(NO_BUDGET), 1);
  EXPECT_EQ(report->centre[0], 30 << 16);
  EXPECT_EQ(report->centre[1], 20 << 16);
}

TEST_F(FxHost, ThePalettesCustomAreaPassesItsMouseToTheModule) {
  MakeDocument(64, 48, 100);
  AfterEffectsPlugin* p = Open("AE Tint Mix");
  ASSERT_NE(p, nullptr);
  ASSERT_NE(p->palette, nullptr) << "applying the effect shows its palette";
  // The palette begins with the preview, then Amount.
  EffectParameter* first = reinterpret_cast<EffectParameter*>(p->parameters.mlh_Head);
  EXPECT_EQ(first->type, PARAM_PREVIEW);
  EXPECT_STREQ(reinterpret_cast<EffectParameter*>(first->node.mln_Succ)->name, "Amount");
  EffectParameter* pad = ParameterNamed(p, "Pad");
  ASSERT_NE(pad, nullptr);
  ASSERT_NE(pad->gadget, nullptr);
  // Here the event goes in at the gadget's hook, so the path from the palette to the module is
  // tested as well, which the direct calls of SendCustomAreaMessage pass by.
  QkSimulateHookQk(pad->gadget, QK_MSG_PRESS, 10, 5, 0);
  EXPECT_EQ(report->clicks, 1);
  EXPECT_DOUBLE_EQ(*ChannelNamed(p, "Amount")->value, 75);
  QkRect frame{};
  GetPaletteFrameQk(p->palette, &frame);
  // The gadget's place is relative to the palette, so the palette frame's origin is added to it.
  // The mouse position gets the same shift, which keeps both in one system of coordinates.
  EXPECT_EQ(report->eventFrame.left, pad->gadget->x + frame.x);
  EXPECT_EQ(report->lastX, 10 + pad->gadget->x + frame.x);
  QkSimulateHookQk(pad->gadget, QK_MSG_MOVE, 20, 6, 0);
  EXPECT_EQ(report->drags, 1);
  QkSimulateHookQk(pad->gadget, QK_MSG_RELEASE, 20, 6, 0);
  EXPECT_EQ(report->lastTimeClicks, 1);
}

TEST_F(FxHost, ALargerOutputIsRenderedApartAndItsRegionFromTheOriginCopiedBack) {
  MakeDocument(40, 30, 100);
  ASSERT_NE(Open("AE Expand Edge"), nullptr);
  Picture(40, 30);
  ASSERT_EQ(EffectOf(Front())->Apply(NO_BUDGET), 1);
  QkBitmap* f = Frame();
  EXPECT_EQ(f->width, 40);
  // Stops at the first wrong pixel, so a shifted copy gives one failure instead of 1200.
  bool all = true;
  for (LONG y = 0; y < 30 && all; ++y)
    for (LONG x = 0; x < 40 && all; ++x) {
      const UBYTE* px = f->base + (size_t)y * f->rowBytes + (size_t)x * 4;
      // Red and green run with the position, 4 ahead of the frame's own: pixel 0, 0 must be (255,
      // 4, 4, 7) and pixel 39, 29 must be (255, 43, 33, 7). A copy that starts at the wrong place
      // fails on the first pixel.
      all = px[0] == 255 && px[1] == x + 4 && px[2] == y + 4 && px[3] == 7;
      EXPECT_TRUE(all) << x << "," << y;
    }
}

TEST_F(FxHost, SavedInAProjectItReopensWithItsParametersAndRendersTheSame) {
  if (!UseFootage()) GTEST_SKIP() << "ffmpeg could not make footage";
  AfterEffectsPlugin* p = Open("AE Tint Mix");
  ASSERT_NE(p, nullptr);
  KeyLinear(ChannelNamed(p, "Amount"), {{0, 10}, {10, 90}});
  Set(ChannelNamed(p, "Blue"), 1.0);
  Set(PointPart(p, "Centre", 0), 12);
  MarkObjectChanged(Front());
  const std::vector<double> frames = {0, 5, 10};
  std::vector<projecttrip::Picture> pictures;
  for (double t : frames) pictures.push_back(projecttrip::Render(doc, t));
  // Guards the comparison that follows. If the first and last pictures were equal, a reopened
  // project that had lost its keys could still match them.
  EXPECT_FALSE(pictures[0] == pictures[2]) << "the amount animates";
  Document* again = projecttrip::CheckReopen(doc, home, pictures, frames);
  ASSERT_NE(again, nullptr);
  EffectOp* read = AsEffectOp(FirstInList(&again->objects)->operation);
  ASSERT_NE(read, nullptr);
  ASSERT_NE(read->instance, nullptr);
  EXPECT_EQ(read->instance->kind, PLUGIN_KIND_AFTER_EFFECTS);
  EXPECT_DOUBLE_EQ(*PointPart(read->instance, "Centre", 0)->value, 12);
  EXPECT_DOUBLE_EQ(EvaluateChannel(ChannelNamed(read->instance, "Amount"), 5), 50);
  projecttrip::Close(again);
  // The global is pointed back at the fixture's document, so that it is not left naming the one
  // just closed.
  CurrentDocument = doc;
}

TEST_F(FxHost, ClosingSendsTheSetDownsWithTheStateTheModuleKept) {
  ASSERT_NE(Open("AE Tint Mix"), nullptr);
  while (!IsListEmpty(&doc->objects)) FreeObjectNode(reinterpret_cast<ObjectNode*>(doc->objects.lh_Head));
  // Only the instance in the undo step is left.
  const int open = report->selectors[FX_GLOBAL_SETUP] - report->selectors[FX_GLOBAL_SETDOWN];
  EXPECT_LE(open, 1);
  // Without at least one set-down the equalities below would hold as 0 = 0 and prove nothing.
  EXPECT_GE(report->selectors[FX_GLOBAL_SETDOWN], 1);
  EXPECT_EQ(report->selectors[FX_SEQUENCE_SETDOWN], report->selectors[FX_GLOBAL_SETDOWN]);
  EXPECT_EQ(report->globalBack, report->selectors[FX_GLOBAL_SETDOWN]) << "each got back the global data it made";
  EXPECT_EQ(report->sequenceBack, report->selectors[FX_SEQUENCE_SETDOWN]);
}

TEST_F(FxHost, AModulesOwnErrorMessageIsShown) {
  MakeDocument(16, 16, 100);
  ASSERT_NE(Open("AE Fault Finder"), nullptr);
  // Messages from applying the effect are dropped, so the text checked below can only come from
  // this render.
  messages.clear();
  RenderInFull(doc, 0);
  EXPECT_TRUE(Contains(messages, "Fault Finder cannot render this frame.")) << messages.size();
  EXPECT_FALSE(Contains(messages, "Severe After Effects Error !"));
}

TEST_F(FxHost, AnErrorAtGlobalSetUpWithoutAMessageIsSevereAndTheEffectIsNotApplied) {
  const LONG before = CountListQk(&doc->objects);
  ChooseEffect("AE Severe Fault");
  EXPECT_TRUE(Contains(messages, "Severe After Effects Error !"));
  // The number of objects is compared as well as the message, because a failed start must leave no
  // half-made object in the document.
  EXPECT_EQ(CountListQk(&doc->objects), before);
}

TEST_F(FxHost, AModuleThatWritesPastItsWorldIsStoppedAndTheFramePassesUnchanged) {
  MakeDocument(32, 24, 100);
  int* renders = FxSymbol<int>("fxoverrun.so", "VelmoTestFxRenders");
  ASSERT_NE(renders, nullptr);
  *renders = 0;
  const std::vector<UBYTE> in = Picture(32, 24);
  messages.clear();
  // Applied, it renders the frame at once.
  AfterEffectsPlugin* p = Open("AE Overrun");
  ASSERT_NE(p, nullptr);
  // The same seed and size give the same bytes again, so the earlier copy still describes the
  // frame before this Apply.
  Picture(32, 24);
  ASSERT_EQ(EffectOf(Front())->Apply(NO_BUDGET), 1);
  // Counted from before the effect was applied. The render made then is the only one: once the
  // module has been stopped, Apply still answers 1 but passes the frame on without calling it.
  EXPECT_EQ(*renders, 1);
  EXPECT_TRUE(Contains(messages, "wrote outside the picture it was given")) << messages.size();
  EXPECT_EQ(Bytes(Frame()), in) << "nothing of its output is kept";
  EXPECT_TRUE(p->flags & INSTANCE_DISABLED);
  // Turned off: the next frame does not call it.
  Picture(32, 24);
  RenderInFull(doc, 1);
  EXPECT_EQ(*renders, 1);
}

// --- The utility entries on worlds made here ---------------------------------------------------

struct Pixels {
  // Owns the memory that world.data points into. The vector must not be resized after
  // construction, and a copied Pixels would still point at the block of the original.
  std::vector<FxPixel> pixels;
  FxWorld world{};
  // A world of w x h inside a block with `spare` pixels behind it.
  Pixels(int32_t w, int32_t h, int spare = 0, int rowPixels = 0) {
    const int row = rowPixels ? rowPixels : w;
    // The block is filled with 0xEE, which the tests do not write themselves, so any pixel that
    // reads otherwise was touched. The spare pixels lie straight after the last row, where an
    // overrun lands first.
    pixels.assign((size_t)row * h + spare, FxPixel{0xEE, 0xEE, 0xEE, 0xEE});
    world.width = w, world.height = h, world.rowbytes = row * 4, world.data = pixels.data();
  }
  // Rows are found through rowbytes and not the width, as the utility entries must do. The
  // position is not checked against the world.
  FxPixel& At(int x, int y) { return *reinterpret_cast<FxPixel*>(reinterpret_cast<UBYTE*>(world.data) + y * world.rowbytes + x * 4); }
};

TEST(FxUtilities, CompositeAndTransferCopyNoMoreThanTheDestinationHolds) {
  const FxUtilityCallbacks* u = EffectModuleUtilities();
  for (int which = 0; which < 2; ++which) {
    Pixels source(4, 4);
    // Each pixel carries its own index: alpha is i, red 2i and green 3i. A value found in the
    // destination therefore names the source pixel it came from.
    for (int i = 0; i < 16; ++i) source.pixels[i] = FxPixel{(UBYTE)i, (UBYTE)(i * 2), (UBYTE)(i * 3), 9};
    Pixels destination(2, 2, 16);
    if (which == 0) u->composite_rect(nullptr, nullptr, 255, &destination.world, 0, 0, 0, 0, &source.world);
    else u->transfer_rect(nullptr, 1, 0, 0, nullptr, &destination.world, nullptr, nullptr, &source.world);
    EXPECT_EQ(destination.At(1, 0).red, 2) << which;
    // The first pixel of the second row is source pixel 4, since a source row is 4 pixels long.
    // Using the destination's row length for both would bring pixel 2 here.
    EXPECT_EQ(destination.At(0, 1).alpha, 4) << "rows follow each world's row bytes";
    EXPECT_EQ(destination.At(1, 1).alpha, 5);
    for (size_t i = 4; i < destination.pixels.size(); ++i) ASSERT_EQ(destination.pixels[i].red, 0xEE) << which << " " << i;
  }
}

TEST(FxUtilities, YiqConversionsStayInsideTheirRanges) {
  const FxUtilityCallbacks* u = EffectModuleUtilities();
  FxFixed yiq[3];
  const FxPixel white{255, 255, 255, 255};
  u->rgb_to_yiq(nullptr, &white, yiq);
  EXPECT_NEAR(yiq[0], 65536, 1);
  EXPECT_EQ(yiq[1], 0);
  EXPECT_EQ(yiq[2], 0) << "a grey has no chroma";
  struct Case {
    FxPixel in;
    int red, green, blue;
  };
  // Red comes back with its blue held at 0 (it was -53); blue comes back blue.
  for (const Case& c : {Case{{255, 255, 0, 0}, 255, 0, 0}, Case{{255, 0, 0, 255}, 0, 0, 255},
                        Case{{255, 255, 255, 255}, 255, 255, 255}, Case{{255, 0, 0, 0}, 0, 0, 0}}) {
    u->rgb_to_yiq(nullptr, &c.in, yiq);
    // The pixel starts with values no case expects, so a channel that is not written is noticed,
    // and alpha 77 shows that it is left alone.
    FxPixel back{77, 1, 1, 1};
    u->yiq_to_rgb(nullptr, yiq, &back);
    EXPECT_EQ(back.alpha, 77) << "alpha is neither read nor written";
    EXPECT_NEAR(back.red, c.red, 2) << (int)c.in.red << " " << (int)c.in.green << " " << (int)c.in.blue;
    EXPECT_NEAR(back.green, c.green, 2);
    // Going to fixed point and back loses a little, so a difference of 2 is allowed. A negative
    // channel has to be held at 0 first: -53 stored in a byte would read 203, far outside that.
    EXPECT_NEAR(back.blue, c.blue, 2);
  }
}

TEST(FxUtilities, CopyFillAndIterateKeepToTheirWorlds) {
  const FxUtilityCallbacks* u = EffectModuleUtilities();
  Pixels a(3, 3), b(3, 3, 8);
  for (int i = 0; i < 9; ++i) a.pixels[i] = FxPixel{255, (UBYTE)(i * 10), 0, 0};
  // A rectangle of the same size copies its pixels; the part outside the destination is cut.
  const FxRect from{0, 0, 2, 2}, to{2, 2, 4, 4};
  // The target starts at 2, 2 in a world of 3 by 3, so just one pixel fits. It takes the source's
  // 0, 0, with red 0, and the 8 spare pixels behind must stay untouched.
  u->copy(nullptr, &a.world, &b.world, &from, &to);
  EXPECT_EQ(b.At(2, 2).red, 0);
  EXPECT_EQ(b.At(1, 1).red, 0xEE);
  for (size_t i = 9; i < b.pixels.size(); ++i) ASSERT_EQ(b.pixels[i].red, 0xEE);
  // Rectangles of different sizes at the origin scale the whole world.
  Pixels small(2, 2), large(4, 4);
  for (FxPixel& p : small.pixels) p = FxPixel{255, 40, 80, 120};
  // Null rectangles stand for the whole worlds. Their sizes differ, so the 2 by 2 source is
  // stretched over all 4 by 4 pixels.
  u->copy(nullptr, &small.world, &large.world, nullptr, nullptr);
  EXPECT_EQ(large.At(3, 3).green, 80);
  EXPECT_EQ(large.At(0, 2).blue, 120);
  // Fill cuts its rectangle to the world.
  const FxPixel green{255, 0, 255, 0};
  const FxRect over{1, 1, 10, 10};
  u->fill(nullptr, &green, &over, &b.world);
  EXPECT_EQ(b.At(2, 2).green, 255);
  EXPECT_EQ(b.At(0, 0).green, 0xEE);
  for (size_t i = 9; i < b.pixels.size(); ++i) ASSERT_EQ(b.pixels[i].green, 0xEE);
  // Iterate visits rows top to bottom, each left to right, with the source's pixel.
  std::vector<std::pair<int, int>> seen;
  // A lambda without captures can be passed as a plain function pointer, so the list it fills has
  // to travel through refcon.
  auto visit = [](void* refcon, int32_t x, int32_t y, FxPixel* in, FxPixel* out) -> int32_t {
    static_cast<std::vector<std::pair<int, int>>*>(refcon)->push_back({x, y});
    *out = *in;
    return 0;
  };
  // The order is top, left, bottom, right, with the last two outside the area. This one covers
  // rows 0 and 1 and columns 1 and 2, which gives the four visits below.
  const FxRect part{0, 1, 2, 3};
  u->iterate(nullptr, 0, 0, &a.world, &part, &seen, visit, &b.world);
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{1, 0}, {2, 0}, {1, 1}, {2, 1}}));
  EXPECT_EQ(b.At(2, 1).red, a.At(2, 1).red);
}

TEST(FxUtilities, CallbackIdsOutOfRangeAndNegativeAnswerTheirTracingFunctions) {
  const FxUtilityCallbacks* u = EffectModuleUtilities();
  std::vector<std::string> lines;
  KeepTrace(lines);
  FxAnyFunc f = nullptr;
  u->get_callback_addr(nullptr, 0, 0, 10, &f);
  EXPECT_EQ(reinterpret_cast<void*>(f), reinterpret_cast<void*>(u->fill));
  // f still holds the fill function from the call before, so a null afterwards can only have been
  // written by this call.
  u->get_callback_addr(nullptr, 0, 0, 0, &f);
  EXPECT_EQ(f, nullptr);
  u->get_callback_addr(nullptr, 0, 0, 35, &f);
  ASSERT_NE(f, nullptr);
  // The returned function is called while the trace is kept. The arguments 1 to 6 are easy to
  // recognise in its output, where they appear as eight-digit hexadecimal numbers.
  reinterpret_cast<void (*)(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t)>(f)(1, 2, 3, 4, 5, 6);
  u->get_callback_addr(nullptr, 0, 0, -1, &f);
  ASSERT_NE(f, nullptr);
  reinterpret_cast<void (*)(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t)>(f)(1, 2, 3, 4, 5, 6);
  StopKeepingTrace();
  EXPECT_TRUE(Contains(lines, "get_callb_adr 35"));
  EXPECT_TRUE(Contains(lines, "get_callback_addr OUT OF RANGE !!!"));
  EXPECT_TRUE(Contains(lines, "00000004 00000005 00000006"));
  EXPECT_TRUE(Contains(lines, "get_neg_addr"));
}

}  // namespace

// --- In the running program -----------------------------------------------------------------------

namespace program {

// Runs the modules inside the whole program, started through WinMain, instead of on a document
// that the fixture holds.
class FxProgram : public ProgramScene {
 protected:
  void SetUp() override {
    ProgramScene::SetUp();
    // The user's plug-in folder is the effect modules' folder.
    LinkModules(kFxModules, {"fxtint.so", "fxfault_render.so", "fxfault_severe.so", "fxoverrun.so"});
  }
};

// Points into the frame that is current at the call, so later renders can change or replace what
// it shows. Copy the bytes to keep them. Alpha comes first, then red, green and blue, and the
// position is not checked.
const UBYTE* PixelOf(Document* d, LONG x, LONG y) {
  const QkBitmap* f = d->currentFrameBuffer->frame;
  return f->base + (size_t)y * f->rowBytes + (size_t)x * 4;
}

void ShowTime(Document* d, double t) { ShowDocumentTime(d, t); }

ObjectNode* Choose(Document* d, const char* name) {
  PluginEntry* entry = EntryNamed(name);
  EXPECT_NE(entry, nullptr) << name;
  if (!entry) return nullptr;
  // The count taken before the menu choice tells whether an object was really added. Without it,
  // an effect that failed to start would be answered with the object already at the front.
  const LONG before = CountListQk(&d->objects);
  EXPECT_EQ(QkSimulateMenuQk(entry->menuItem->id), 1);
  // The menu choice is only queued until the pending events are run, so the list is counted after
  // this.
  QkRunPendingQk(100);
  return CountListQk(&d->objects) > before ? FirstInList(&d->objects) : nullptr;
}

TEST_F(FxProgram, EachModuleRunsFromTheEffectsMenuAndTheGoodOneComesBackFromItsProject) {
  // The body runs inside WinMain at the end of the test, so it has to be set first. An ASSERT in
  // it leaves only the lambda, and the program still closes down.
  session.body = [this] {
    for (const char* name : {"AE Tint Mix", "AE Fault Finder", "AE Severe Fault", "AE Overrun"}) {
      PluginEntry* e = EntryNamed(name);
      ASSERT_NE(e, nullptr) << name;
      EXPECT_STREQ(e->category, "Velmo Tests");
    }
    Document* d = CreateDocument(nullptr);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(OpenDocumentWindow(d), 1);
    PostChange(CHANGE_CURRENT_DOCUMENT);
    DispatchChanges();
    ShowTime(d, 0);
    // The bytes are copied because the frame is drawn over later. They are taken at frame 0 and
    // used for frame 5, which works as long as the picture without effects does not change with
    // time.
    const UBYTE before[4] = {PixelOf(d, 3, 3)[0], PixelOf(d, 3, 3)[1], PixelOf(d, 3, 3)[2], PixelOf(d, 3, 3)[3]};

    // Tint Mix at its defaults: half way to orange, Amount keyed 0 to 100 over ten frames.
    ObjectNode* o = Choose(d, "AE Tint Mix");
    ASSERT_NE(o, nullptr);
    EffectOp* op = AsEffectOp(o->operation);
    ASSERT_NE(op, nullptr);
    ASSERT_NE(op->instance, nullptr);
    KeyLinear(ChannelNamed(op->instance, "Amount"), {{0, 0}, {10, 100}});
    MarkObjectChanged(o);
    // The same integer mix as in the module, with k + 1 skipping alpha. A green of 0 at 50 percent
    // becomes 128 x 50 / 100 = 64.
    const auto mixed = [&](int k, int amount) {
      const int tint[3] = {255, 128, 0};
      return (UBYTE)(before[k + 1] + (tint[k] - before[k + 1]) * amount / 100);
    };
    ShowTime(d, 5);
    EXPECT_EQ(PixelOf(d, 3, 3)[1], mixed(0, 50));
    EXPECT_EQ(PixelOf(d, 3, 3)[2], mixed(1, 50));
    EXPECT_EQ(PixelOf(d, 3, 3)[3], mixed(2, 50));
    // Kept as the measure for two later checks: the frame with the failing effects added, and the
    // same frame in the reopened project.
    const UBYTE at5 = PixelOf(d, 3, 3)[3];

    // The module that fails to render says so in its own words (each effect made at frame 0).
    ShowTime(d, 0);
    session.messages.clear();
    ASSERT_NE(Choose(d, "AE Fault Finder"), nullptr);
    ShowTime(d, 1);
    EXPECT_TRUE(Contains(session.messages, "Fault Finder cannot render this frame."));
    // The one that fails to start is not applied, with the severe error.
    session.messages.clear();
    EXPECT_EQ(Choose(d, "AE Severe Fault"), nullptr);
    EXPECT_TRUE(Contains(session.messages, "Severe After Effects Error !"));
    // The one that writes past its world is stopped and turned off.
    ShowTime(d, 0);
    session.messages.clear();
    ObjectNode* overrun = Choose(d, "AE Overrun");
    ASSERT_NE(overrun, nullptr);
    ShowTime(d, 2);
    EXPECT_TRUE(Contains(session.messages, "wrote outside the picture it was given"));
    EXPECT_TRUE(AsEffectOp(overrun->operation)->instance->flags & INSTANCE_DISABLED);
    ShowTime(d, 5);
    EXPECT_EQ(PixelOf(d, 3, 3)[3], at5) << "the failing effects pass the frame unchanged";

    // Saved and opened again: the same parameters, the same frame.
    Document* again = effectscene::SaveAndReopen(d, home.file("fx.qzp"));
    ASSERT_NE(again, nullptr);
    ShowTime(again, 5);
    EXPECT_EQ(PixelOf(again, 3, 3)[3], at5) << "the failing effects pass the frame unchanged";
    // New effects go to the front of the list, so the Tint Mix applied first is the last object by
    // now.
    EffectOp* read = AsEffectOp(LastInList(&again->objects)->operation);
    ASSERT_NE(read, nullptr);
    ASSERT_NE(read->instance, nullptr);
    EXPECT_DOUBLE_EQ(EvaluateChannel(ChannelNamed(read->instance, "Amount"), 7), 70);
    // With the changed flag cleared, the document can be closed without a question about saving,
    // which nobody would answer here.
    again->flags &= ~DOC_CHANGED;
    CloseDocument(again);
    CurrentDocument = d;

    // The same is done for the documents still open, so that the program can quit by itself once
    // the body returns.
    for (Node* n = OpenDocumentList.lh_Head; n && n->ln_Succ; n = n->ln_Succ)
      reinterpret_cast<Document*>(n)->flags &= ~DOC_CHANGED;
  };
  EXPECT_EQ(WinMain(nullptr, nullptr, "", 0), 0);
}

}  // namespace program
