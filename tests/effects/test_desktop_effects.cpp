// The effect palettes on a real desktop (an X server with a window manager, see
// tests/support/with_desktop.sh), driven by pointer and keys from outside as a user's hand
// would: a shaking movie held still by Stabilize 1 Point from the Effects menu, its point
// picked on the blob with the palette's Pick at every frame; then Levels over it with White In
// typed into its palette, the frame following the levels mapping; and the Color Shift palette's
// colour boxes on the screen. Skipped elsewhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "app/prefs.h"
#include "app/startup.h"
#include "document/document.h"
#include "document/objects.h"
#include "effects/effectop.h"
#include "effects/effectpalette.h"
#include "effects/native.h"
#include "effects/builtin/colorcorrection.h"
#include "effects/plugininstance.h"
#include "effects/pluginlist.h"
#include "qk_drive.h"
#include "support/desktop_script.h"
#include "support/program_run.h"
#include "support/program_tour.h"
#include "support/testenv.h"
#include "support/track_scene.h"
#include "tools/tools.h"
#include "view/docwindow.h"
#include "view/view.h"

namespace {

using velmotest::OnDesktop;
using velmotest::Screen;
using velmotest::Until;
using velmotest::XDo;

// The blob's centre in frame f: a shake of whole pixels about (60, 50), so a pick on the
// screen at zoom 1 lands at the same place on the blob in every frame.
constexpr LONG kFrames = 5;
double ShakeX(LONG f) {
  static const double dx[] = {0, 4, -3, 6, -5};
  return 60 + dx[f % kFrames];
}
double ShakeY(LONG f) {
  static const double dy[] = {0, -3, 5, 2, -4};
  return 50 + dy[f % kFrames];
}

PluginEntry* EntryNamed(const char* name) {
  for (Node* n = PluginList.lh_Head; n && n->ln_Succ; n = n->ln_Succ)
    if (strcmp(reinterpret_cast<PluginEntry*>(n)->name, name) == 0) return reinterpret_cast<PluginEntry*>(n);
  return nullptr;
}

EffectParameter* ParameterNamed(PluginInstance* p, const char* name) {
  for (MinNode* n = p->parameters.mlh_Head; n && n->mln_Succ; n = n->mln_Succ) {
    auto* q = reinterpret_cast<EffectParameter*>(n);
    if (q->name && strcmp(q->name, name) == 0 && !(q->flags & PARAM_LATER_PART)) return q;
  }
  return nullptr;
}

QkItem* GadgetOf(QkPalette* palette, LONG id) {
  QkPalette* saved = GetCurrentPaletteQk();
  SetCurrentPaletteObjQk(palette);
  QkItem* item = FindItemQk(id);
  SetCurrentPaletteObjQk(saved);
  return item;
}

// The grey level's centroid of what stands above the ground in the document's last frame.
struct Centroid {
  double x = 0, y = 0;
};
Centroid BlobCentroid(Document* d) {
  const QkBitmap* b = d->currentFrameBuffer->frame;
  double sum = 0, sx = 0, sy = 0;
  for (LONG y = 0; y < b->height; ++y)
    for (LONG x = 0; x < b->width; ++x) {
      const double v = std::max(0, (int)b->base[(size_t)y * b->rowBytes + 4 * x + 1] - (int)trackscene::kGround - 4);
      sum += v, sx += v * x, sy += v * y;
    }
  return sum > 0 ? Centroid{sx / sum, sy / sum} : Centroid{-1, -1};
}

// The effect object the menu made last (at the front of the document) and its instance.
NativePlugin* FrontEffect(Document* d) {
  ObjectNode* o = FirstInList(&d->objects);
  EffectOp* op = o ? AsEffectOp(o->operation) : nullptr;
  return op ? static_cast<NativePlugin*>(op->instance) : nullptr;
}

// Chooses an Effects menu item on the screen's menu bar and waits for its palette.
NativePlugin* ChooseEffect(Document* d, const char* name) {
  PluginEntry* e = EntryNamed(name);
  EXPECT_NE(e, nullptr) << name;
  if (!e || !e->menuItem) return nullptr;
  NativePlugin* before = FrontEffect(d);
  EXPECT_EQ(QkTriggerShownMenuItemQk(e->menuItem->id), 1) << name;
  NativePlugin* made = nullptr;
  EXPECT_TRUE(Until([&] {
    made = FrontEffect(d);
    return made && made != before && made->palette && QkPaletteWindowIdQk(made->palette) != 0;
  })) << name << " applied with its palette shown";
  return made && made != before ? made : nullptr;
}

class DesktopEffects : public velmotest::BlobMovieDesktopTest {
 protected:
  DesktopEffects() : BlobMovieDesktopTest("shake", 128, 96, kFrames, ShakeX, ShakeY) {}
  void Shot(QkPalette* p, const char* name) {
    if (const char* dir = getenv("VELMO_SCREENSHOTS")) {
      velmotest::Shell("mkdir -p '" + std::string(dir) + "'");
      QkSavePaletteImageQk(p, (std::string(dir) + "/" + name).c_str());
    }
  }
};

TEST_F(DesktopEffects, AShakingMovieHeldStillOnItsPickedPointThenItsLevelsCorrected) {
  bool reached = false;
  velmotest::Tour().tour = [&] {
    DocumentWindow* w = CurrentDocumentWindow;
    ASSERT_NE(w, nullptr) << "the movie opened in a window";
    Document* d = w->document;
    velmotest::QuitUnchanged unchanged{d};
    ASSERT_EQ(d->timeRange.last, kFrames - 1);
    ASSERT_EQ(d->currentTime, 0);
    ASSERT_TRUE(Until([&] { return !FrameJobRunning; }));
    const Centroid still = BlobCentroid(d);
    trackscene::Frame reference(128, 96);
    trackscene::DrawBlob(&reference, ShakeX(0), ShakeY(0));
    const ULONG main = QkMenuBarWindowIdQk();
    ASSERT_NEAR(still.x, ShakeX(0), 2.0) << "the blob (not round) about its centre";

    // Effects > Stabilize > Stabilize 1 Point... over the background, at the reference frame.
    NativePlugin* stab = ChooseEffect(d, "Stabilize 1 Point...");
    ASSERT_NE(stab, nullptr);
    EffectParameter* point = ParameterNamed(stab, "Stabilze Point");
    ASSERT_NE(point, nullptr);
    ASSERT_NE(point->pickGadget, nullptr);
    auto* y = reinterpret_cast<EffectParameter*>(point->node.mln_Succ);
    Shot(stab->palette, "stabilize-palette.png");

    // At every frame: Pick in the palette, a click on the blob's centre.
    for (LONG f = 0; f < kFrames; ++f) {
      if (f > 0) {
        XDo("windowactivate --sync " + std::to_string(main));
        ASSERT_TRUE(Until([main] { return velmotest::ActiveWindowIs(main); })) << "the program has the keyboard";
        XDo("key Right");
        ASSERT_TRUE(Until([&] { return d->currentTime == f && !FrameJobRunning; })) << "stepped to " << f;
      }
      XDo("mousemove " + Screen(point->pickGadget) + " click 1");
      ASSERT_TRUE(Until([&] { return CurrentToolIndex == TOOL_PICK && EffectPickInstance() == stab; }))
          << "Pick chosen at frame " << f;
      XDo("mousemove " + Screen(w, ShakeX(f), ShakeY(f)) + " click 1");
      ASSERT_TRUE(Until([&] { return EffectPickInstance() == nullptr && CurrentToolIndex != TOOL_PICK; }))
          << "the pick ended at frame " << f;
      EXPECT_NEAR(*point->channel->value, ShakeX(f), 1.0) << f;
      EXPECT_NEAR(*y->channel->value, ShakeY(f), 1.0) << f;
    }
    const double errX = EvaluateChannel(point->channel, 0) - ShakeX(0);
    const double errY = EvaluateChannel(y->channel, 0) - ShakeY(0);
    for (LONG f = 1; f < kFrames; ++f) {
      EXPECT_NEAR(EvaluateChannel(point->channel, f) - ShakeX(f), errX, 1e-9) << "keyed at " << f;
      EXPECT_NEAR(EvaluateChannel(y->channel, f) - ShakeY(f), errY, 1e-9) << f;
    }

    // Every frame, stabilized, shows the blob where frame 0 has it: on the frame and on the
    // screen (the blob's bright centre at frame 0's place, the ground where it was shaken to).
    for (LONG f = kFrames - 1; f >= 0; --f) {
      if (f < kFrames - 1) {
        XDo("windowactivate --sync " + std::to_string(main));
        XDo("key Left");
        ASSERT_TRUE(Until([&] { return d->currentTime == f && !FrameJobRunning; })) << "back to " << f;
      }
      const Centroid c = BlobCentroid(d);
      EXPECT_NEAR(c.x, still.x, 0.25) << "frame " << f;
      EXPECT_NEAR(c.y, still.y, 0.25) << "frame " << f;
      // Whole-pixel shakes: wherever the shaken frame covers it, frame 0 exactly.
      const LONG dx = (LONG)(ShakeX(f) - ShakeX(0)), dy = (LONG)(ShakeY(f) - ShakeY(0));
      const QkBitmap* b = d->currentFrameBuffer->frame;
      int faults = 0;
      for (LONG yy = 0; yy < b->height; ++yy)
        for (LONG x = 0; x < b->width; ++x) {
          if (x + dx < 0 || x + dx >= b->width || yy + dy < 0 || yy + dy >= b->height) continue;
          const int g = b->base[(size_t)yy * b->rowBytes + 4 * x + 1];
          if (g != reference.Grey(x, yy) && ++faults < 4)
            ADD_FAILURE() << "frame " << f << " at " << x << "," << yy << ": " << g << " for " << reference.Grey(x, yy);
        }
      EXPECT_EQ(faults, 0) << "frame " << f;
      double vx = ShakeX(0), vy = ShakeY(0);
      ViewTransformPoint(w, &vx, &vy);
      EXPECT_TRUE(Until([&] {
        const LONG s = QkGadgetScreenPixelQk(w->displayGadget, (LONG)std::lround(vx), (LONG)std::lround(vy));
        return s >= 0 && ((s >> 8) & 255) > trackscene::kGround + 80;
      })) << "the blob on the screen at frame " << f;
    }
    Shot(w->palette, "stabilized.png");
    std::vector<int> before;
    {
      const QkBitmap* f0 = d->currentFrameBuffer->frame;
      for (LONG yy = 0; yy < f0->height; ++yy)
        for (LONG x = 0; x < f0->width; ++x) before.push_back(f0->base[(size_t)yy * f0->rowBytes + 4 * x + 1]);
    }

    // Effects > Color Correction > Levels... over it: White In typed into its field.
    NativePlugin* levels = ChooseEffect(d, "Levels...");
    ASSERT_NE(levels, nullptr);
    QkItem* whiteIn = GadgetOf(levels->palette, 311);
    ASSERT_NE(whiteIn, nullptr);
    ASSERT_TRUE(velmotest::GiveKeyboardTo(levels->palette));
    XDo("mousemove " + Screen(whiteIn) + " click --repeat 3 1");
    XDo("key ctrl+a");
    XDo("type 128");
    XDo("key Return");
    // The ground's grey level through the RGB stage: White In 128, the rest as they were.
    auto mapped = [](int v) { return (int)std::lround(std::min(1.0, v / 128.0) * 255); };
    auto grey = [d](LONG x, LONG yy) {
      const QkBitmap* f = d->currentFrameBuffer->frame;
      return (int)f->base[(size_t)yy * f->rowBytes + 4 * x + 1];
    };
    ASSERT_TRUE(Until([&] { return !FrameJobRunning && std::abs(grey(5, 5) - mapped(70)) <= 1; }))
        << "the frame through Levels: " << grey(5, 5);
    Shot(levels->palette, "levels-palette.png");
    // Every pixel of the frame follows the mapping, the stabilized blob included.
    int faults = 0;
    const QkBitmap* b = d->currentFrameBuffer->frame;
    for (LONG yy = 0; yy < b->height; ++yy)
      for (LONG x = 0; x < b->width; ++x)
        if (std::abs(grey(x, yy) - mapped(before[(size_t)yy * b->width + x])) > 1 && ++faults < 5)
          ADD_FAILURE() << "at " << x << "," << yy << ": " << grey(x, yy) << " from " << before[(size_t)yy * b->width + x];
    EXPECT_EQ(faults, 0);

    // The input slider's black marker dragged right with the pointer: Black In follows the
    // drag along the track, keyed at the frame, and the frame maps through the new stage.
    QkItem* input = GadgetOf(levels->palette, 306);
    ASSERT_NE(input, nullptr);
    auto* slider = static_cast<VelmoLevelSliderData*>(levels->record->host2->GadgetData(306));
    ASSERT_NE(slider, nullptr);
    ASSERT_GT(slider->trackWidth, 100);
    const LONG bx = slider->margin + 2, by = 3 + slider->markerSize / 2;
    XDo("mousemove " + velmotest::ScreenPoint(input, bx, by) + " mousedown 1");
    ASSERT_TRUE(Until([&] { return (slider->flags & VELMO_LEVELS_GRABBED0) && input->pressed; })) << "the black marker held";
    for (LONG dx = 5; dx <= 30; dx += 5) XDo("mousemove " + velmotest::ScreenPoint(input, bx + dx, by));
    XDo("mouseup 1");
    Channel* black = FindEffectChannel(levels, LevelsChannelId(LV_RGB, LV_BLACK_IN));
    ASSERT_NE(black, nullptr);
    // Let go: the release reaches the palette after the gadget's own message.
    ASSERT_TRUE(Until([&] { return !input->pressed && EvaluateChannel(black, d->currentTime) > 0 && !FrameJobRunning; }))
        << "the marker let go and Black In changed";
    const double bi = *black->value;
    EXPECT_NEAR(bi, 30.0 / slider->trackWidth, 1e-9) << "30 pixels along a track of " << slider->trackWidth;
    EXPECT_NE(FindChannelKey(black, (LONG)d->currentTime), nullptr) << "keyed at the frame";
    EXPECT_DOUBLE_EQ(EvaluateChannel(black, d->currentTime), bi);
    auto stage = [bi](int v) {
      const double t = std::clamp((v / 255.0 - bi) / (128 / 255.0 - bi), 0.0, 1.0);
      return (int)std::lround(t * 255);
    };
    ASSERT_TRUE(Until([&] { return !FrameJobRunning && std::abs(grey(5, 5) - stage(70)) <= 1; }))
        << "the frame through the new Black In: " << grey(5, 5) << " for " << stage(70);
    faults = 0;
    b = d->currentFrameBuffer->frame;
    for (LONG yy = 0; yy < b->height; ++yy)
      for (LONG x = 0; x < b->width; ++x)
        if (std::abs(grey(x, yy) - stage(before[(size_t)yy * b->width + x])) > 1 && ++faults < 5)
          ADD_FAILURE() << "at " << x << "," << yy << ": " << grey(x, yy) << " from " << before[(size_t)yy * b->width + x];
    EXPECT_EQ(faults, 0);
    Shot(levels->palette, "levels-dragged.png");

    // Effects > Color Correction > Color Shift...: its colour boxes show their ranges' colours.
    NativePlugin* shift = ChooseEffect(d, "Color Shift...");
    ASSERT_NE(shift, nullptr);
    const struct {
      LONG id;
      LONG rgb;
    } boxes[] = {{110, 0xFF0000}, {111, 0x00FF00}, {112, 0x0000FF}, {113, 0x00FFFF}, {114, 0xFF00FF}, {115, 0xFFFF00}};
    for (const auto& box : boxes) {
      QkItem* item = GadgetOf(shift->palette, box.id);
      ASSERT_NE(item, nullptr) << box.id;
      EXPECT_TRUE(Until([&] { return QkGadgetScreenPixelQk(item, item->width / 2, item->height / 2) == box.rgb; }))
          << "box " << box.id << " shows " << std::hex << QkGadgetScreenPixelQk(item, item->width / 2, item->height / 2);
    }
    Shot(shift->palette, "color-shift-palette.png");
    d->flags &= ~DOC_CHANGED;
    reached = true;
  };
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(reached);
}

}  // namespace
