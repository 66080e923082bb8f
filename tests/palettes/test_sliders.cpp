// The Sliders palette through its sliders and pop-up: R, G, B or H, S, V set the foreground
// live while dragged and finally when let go, the working colour keeps its hue and
// saturation through black, a single channel painted shows its one slider, and the sliders
// follow a colour set elsewhere.
#include "palettes_fixture.h"

#include <array>

#include "core/globals.h"

namespace {

using namespace palettetest;

constexpr LONG kAll[] = {SLIDERS_RED, SLIDERS_GREEN, SLIDERS_BLUE, SLIDERS_ALPHA, SLIDERS_INVERTED_ALPHA,
                         SLIDERS_HUE, SLIDERS_SATURATION, SLIDERS_VALUE};

class SlidersPalette : public PaletteTest {
 protected:
  QkPalette* Sliders() {
    if (!FindPaletteQk(PALETTE_SLIDERS)) ToggleSlidersPalette();
    return FindPaletteQk(PALETTE_SLIDERS);
  }
  static std::array<double, 3> Fore() { return {ForegroundColor.red, ForegroundColor.green, ForegroundColor.blue}; }
  void SetView(LONG view) {
    window->viewMode = view;
    PostChange(CHANGE_VIEW);
    DispatchChanges();
  }
  // The sliders shown, in id order.
  std::vector<LONG> ShownSliders() {
    std::vector<LONG> v;
    for (LONG id : kAll)
      if (Shown(Sliders(), id)) v.push_back(id);
    return v;
  }
};

TEST_F(SlidersPalette, DraggingRSetsTheForegroundLiveAndTheReleaseFinally) {
  ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
  ForegroundColor = {1, 0.5, 0, 1};
  QkPalette* p = Sliders();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Value(p, SLIDERS_RED), 100);
  EXPECT_EQ(Value(p, SLIDERS_GREEN), 50);
  EXPECT_EQ(Value(p, SLIDERS_HUE), 30);
  EXPECT_EQ(ShownSliders(), (std::vector<LONG>{SLIDERS_RED, SLIDERS_GREEN, SLIDERS_BLUE})) << "RGB at first";
  Coordinates();
  ChangeLog log;
  Change(p, SLIDERS_RED, 60, QK_QUAL_PRESSED);
  Change(p, SLIDERS_RED, 40, QK_QUAL_DRAGGING);
  EXPECT_EQ(Fore(), (std::array<double, 3>{0.4, 0.5, 0}));
  EXPECT_STREQ(CoordinatesReadoutText(READOUT_RED), "R: 40% (102)");
  Change(p, SLIDERS_RED, 20, QK_QUAL_RELEASED);
  EXPECT_EQ(log.flags, (std::vector<ULONG>{CHANGE_FOREGROUND_DRAGGED, CHANGE_FOREGROUND_DRAGGED, CHANGE_FOREGROUND_SET}));
  EXPECT_EQ(Fore(), (std::array<double, 3>{0.2, 0.5, 0}));
  // The HSV sliders follow the new colour: green the largest, hue (2 + (b - r) / d) / 6.
  EXPECT_NEAR(Value(p, SLIDERS_HUE), (2 + (0 - 0.2) / 0.5) / 6 * 360, 1e-9);
  EXPECT_NEAR(Value(p, SLIDERS_SATURATION), 100, 1e-9);
  EXPECT_NEAR(Value(p, SLIDERS_VALUE), 50, 1e-9);
  // The next stroke paints it.
  const Px bg = At(Frame(), 0, 0);
  Drag({{10, 10}, {30, 10}});
  EXPECT_EQ(At(Frame(), 20, 10), Over(bg, 0.2, 0.5, 0, 1.0));
}

TEST_F(SlidersPalette, WithTheHsvSetValueDraggedToBlackAndBackKeepsTheHueAndSaturation) {
  ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
  ForegroundColor = {0.8, 0.4, 0.2, 1};
  QkPalette* p = Sliders();
  ASSERT_NE(PickValue(p, SLIDERS_SET, 2), 0);
  EXPECT_EQ(SlidersPaletteSet, 2);
  EXPECT_EQ(ShownSliders(), (std::vector<LONG>{SLIDERS_HUE, SLIDERS_SATURATION, SLIDERS_VALUE}));
  EXPECT_EQ(Fore(), (std::array<double, 3>{0.8, 0.4, 0.2})) << "choosing the set changes no colour";
  EXPECT_NEAR(Value(p, SLIDERS_HUE), 20, 1e-9);
  EXPECT_NEAR(Value(p, SLIDERS_SATURATION), 75, 1e-9);
  EXPECT_NEAR(Value(p, SLIDERS_VALUE), 80, 1e-9);
  Change(p, SLIDERS_VALUE, 30, QK_QUAL_PRESSED);
  Change(p, SLIDERS_VALUE, 0, QK_QUAL_DRAGGING);
  EXPECT_EQ(Fore(), (std::array<double, 3>{0, 0, 0}));
  EXPECT_NEAR(Value(p, SLIDERS_HUE), 20, 1e-9) << "black has no hue of its own: the working colour's stays";
  Change(p, SLIDERS_VALUE, 80, QK_QUAL_RELEASED);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(Fore()[i], (std::array<double, 3>{0.8, 0.4, 0.2})[i], 1e-12) << i;
  // Hue and saturation each set their part.
  Change(p, SLIDERS_HUE, 240);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(Fore()[i], (std::array<double, 3>{0.2, 0.2, 0.8})[i], 1e-12) << i;
  Change(p, SLIDERS_SATURATION, 0);
  for (double c : Fore()) EXPECT_NEAR(c, 0.8, 1e-12);
  // The set is kept for the next time the palette opens.
  ToggleSlidersPalette();
  EXPECT_EQ(ShownSliders(), (std::vector<LONG>{SLIDERS_HUE, SLIDERS_SATURATION, SLIDERS_VALUE}));
  EXPECT_EQ(Value(Sliders(), SLIDERS_SET), 2);
}

TEST_F(SlidersPalette, ASingleChannelPaintedShowsOnlyItsSliderWithThePopUpOffAndSetToRgb) {
  ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
  ForegroundColor = {0.4, 0.4, 0.4, 1};
  QkPalette* p = Sliders();
  PickValue(p, SLIDERS_SET, 2);
  struct Case {
    LONG view;
    LONG shown;
  };
  for (const Case& c : {Case{VIEW_RED, SLIDERS_RED}, Case{VIEW_GREEN, SLIDERS_GREEN}, Case{VIEW_BLUE, SLIDERS_BLUE},
                        Case{VIEW_ALPHA, SLIDERS_ALPHA}, Case{VIEW_INVERTED_ALPHA, SLIDERS_INVERTED_ALPHA}}) {
    SetView(c.view);
    EXPECT_EQ(ShownSliders(), std::vector<LONG>{c.shown}) << c.view;
    EXPECT_FALSE(Enabled(p, SLIDERS_SET)) << c.view;
    EXPECT_EQ(Value(p, SLIDERS_SET), 1) << c.view;
  }
  // A grey of 0.4: A reads 40 in Alpha mode, 60 in Inverted Alpha.
  EXPECT_NEAR(Value(p, SLIDERS_ALPHA), 40, 1e-9);
  EXPECT_NEAR(Value(p, SLIDERS_INVERTED_ALPHA), 60, 1e-9);
  // The Inverted Alpha slider sets the grey from the other end.
  Change(p, SLIDERS_INVERTED_ALPHA, 75);
  EXPECT_EQ(Fore(), (std::array<double, 3>{0.25, 0.25, 0.25}));
  SetView(VIEW_ALPHA);
  Change(p, SLIDERS_ALPHA, 90);
  EXPECT_EQ(Fore(), (std::array<double, 3>{0.9, 0.9, 0.9}));
  SetView(VIEW_NORMAL);
  EXPECT_EQ(ShownSliders(), (std::vector<LONG>{SLIDERS_RED, SLIDERS_GREEN, SLIDERS_BLUE})) << "the RGB sliders return";
  EXPECT_TRUE(Enabled(p, SLIDERS_SET));
}

TEST_F(SlidersPalette, TheSlidersFollowAColourSetElsewhere) {
  ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
  QkPalette* p = Sliders();
  const double c[4] = {0.1, 0.7, 0.35, 1};
  SetForegroundColor(c, 1);
  EXPECT_NEAR(Value(p, SLIDERS_RED), 10, 1e-9);
  EXPECT_NEAR(Value(p, SLIDERS_GREEN), 70, 1e-9);
  EXPECT_NEAR(Value(p, SLIDERS_BLUE), 35, 1e-9);
  EXPECT_NEAR(Value(p, SLIDERS_ALPHA), 38.333333333333336, 1e-9);
  // No refresh while playback runs with "Update UI During PlayBack" off.
  FrameJobRunning = 1;
  const double d[4] = {1, 1, 1, 1};
  SetForegroundColor(d, 0);
  EXPECT_NEAR(Value(p, SLIDERS_RED), 10, 1e-9);
  FrameJobRunning = 0;
  PostChange(CHANGE_FOREGROUND_SET);
  DispatchChanges();
  EXPECT_NEAR(Value(p, SLIDERS_RED), 100, 1e-9);
}

}  // namespace
