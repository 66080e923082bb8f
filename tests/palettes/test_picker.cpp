// The Picker palette through its field and strip: hue by saturation at the colour's value
// over a value strip, a drag setting the foreground live and its release finally, the
// picker's own hue kept through greys it set, a ramp of the channel while one is painted,
// the markers following a colour set elsewhere, white over dark and black over light.
#include "palettes_fixture.h"

#include <array>
#include <cmath>

#include "core/globals.h"

namespace {

using namespace palettetest;

class PickerPalette : public PaletteTest {
 protected:
  QkPalette* Picker() {
    if (!FindPaletteQk(PALETTE_PICKER)) TogglePickerPalette();
    return FindPaletteQk(PALETTE_PICKER);
  }
  QkItem* Field() { return Gadget(Picker(), PICKER_PALETTE_FIELD); }
  QkItem* Strip() { return Gadget(Picker(), PICKER_PALETTE_STRIP); }
  static std::array<double, 3> Fore() { return {ForegroundColor.red, ForegroundColor.green, ForegroundColor.blue}; }
  void SetView(LONG view) {
    window->viewMode = view;
    PostChange(CHANGE_VIEW);
    DispatchChanges();
  }
  void SetFore(double r, double g, double b) {
    const double c[4] = {r, g, b, 1};
    SetForegroundColor(c, 0);
  }
  // The 9 x 9 ring centred on (x, y), rows 56, 68, 130, 257, 257, 257, 130, 68, 56 (bit 0
  // leftmost), in the pen wherever it lies inside the gadget.
  static bool RingAt(QkItem* item, LONG x, LONG y, LONG pen) {
    static const int rows[9] = {56, 68, 130, 257, 257, 257, 130, 68, 56};
    int seen = 0;
    for (int r = 0; r < 9; ++r)
      for (int c = 0; c < 9; ++c) {
        const LONG px = x - 4 + c, py = y - 4 + r;
        if (!(rows[r] & (1 << c)) || px < 0 || py < 0 || px >= item->width || py >= item->height) continue;
        if (QkGadgetPixelQk(item, px, py) != pen) return false;
        ++seen;
      }
    return seen >= 3;
  }
};

TEST_F(PickerPalette, TheFieldIsHueBySaturationAtTheValueAndTheStripTheValue) {
  ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
  // Hue 0, saturation 0.5, value 0.6.
  ForegroundColor = {0.6, 0.3, 0.3, 1};
  QkItem* field = Field();
  QkItem* strip = Strip();
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->width, 208);
  EXPECT_EQ(field->height, 128);
  EXPECT_EQ(strip->width, 208);
  EXPECT_EQ(strip->height, 32);
  EXPECT_GT(strip->y, field->y) << "the strip below the field";
  EXPECT_EQ(QkGadgetPixelQk(field, 0, 0), 0x990000) << "pure red at value 0.6";
  // Hue 1 is taken as 359/360: red with a trace of blue (0.6 x (1 - 0.98333) = 0.01, x 255: 3).
  EXPECT_EQ(QkGadgetPixelQk(field, 207, 0), 0x990003);
  EXPECT_EQ(QkGadgetPixelQk(field, 100, 127), 0x999999) << "the bottom row is grey";
  // x = 69: hue 69 / 207 = 1/3, green.
  EXPECT_EQ(QkGadgetPixelQk(field, 69, 0), 0x009900);
  // The strip: value along it at hue 0, saturation 0.5; every row the same.
  EXPECT_EQ(QkGadgetPixelQk(strip, 0, 15), 0x000000);
  EXPECT_EQ(QkGadgetPixelQk(strip, 207, 15), 0xFF8080) << "value 1: (1, 0.5, 0.5)";
  EXPECT_EQ(QkGadgetPixelQk(strip, 30, 15), QkGadgetPixelQk(strip, 30, 0));
  // Markers: the ring at hue 0, saturation 0.5 ((1 - 0.5) x 127 = 63.5, rounded 64); the
  // strip's line at value 0.6 (0.6 x 207 = 124.2: 124) over its top and bottom thirds.
  EXPECT_TRUE(RingAt(field, 0, 64, 0xFFFFFF)) << "white over a colour of luminance below 0.5";
  EXPECT_EQ(QkGadgetPixelQk(strip, 124, 2), 0xFFFFFF);
  EXPECT_EQ(QkGadgetPixelQk(strip, 124, 29), 0xFFFFFF);
  EXPECT_NE(QkGadgetPixelQk(strip, 124, 15), 0xFFFFFF) << "the middle third is clear";
}

TEST_F(PickerPalette, ADragSetsTheForegroundLiveAndTheReleaseMakesItFinal) {
  ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
  ForegroundColor = {1, 1, 1, 1};
  QkItem* field = Field();
  ChangeLog log;
  Mouse(field, QK_MSG_PRESS, 0, 0);
  EXPECT_EQ(Fore(), (std::array<double, 3>{1, 0, 0})) << "hue 0, saturation 1 at value 1";
  Mouse(field, QK_MSG_MOVE, 69, 0, QK_QUAL_DRAG);
  // Clamped to the field: past its right edge is hue 1, past its bottom saturation 0.
  Mouse(field, QK_MSG_MOVE, 500, 500, QK_QUAL_DRAG);
  EXPECT_EQ(Fore(), (std::array<double, 3>{1, 1, 1}));
  Mouse(field, QK_MSG_MOVE, 138, 0, QK_QUAL_DRAG);
  Mouse(field, QK_MSG_RELEASE, 138, 0, QK_QUAL_DRAG);
  const ULONG d = CHANGE_FOREGROUND_DRAGGED;
  EXPECT_EQ(log.flags, (std::vector<ULONG>{d, d, d, d, CHANGE_FOREGROUND_SET}));
  // 138 / 207 = 2/3: blue.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(Fore()[i], (std::array<double, 3>{0, 0, 1})[i], 1e-12) << i;
  // The strip sets the value at the hue and saturation.
  Click(Strip(), 103, 10);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(Fore()[i], (std::array<double, 3>{0, 0, 103.0 / 207})[i], 1e-12) << i;
}

TEST_F(PickerPalette, AGreyThePickerSetKeepsItsHueWhileTheStripIsDragged) {
  ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
  ForegroundColor = {1, 0, 0, 1};
  QkItem* field = Field();
  // The bottom row at hue 150 / 207: a grey, whose own hue would read 0.
  Click(field, 150, 127);
  EXPECT_EQ(Fore(), (std::array<double, 3>{1, 1, 1}));
  QkItem* strip = Strip();
  Mouse(strip, QK_MSG_PRESS, 200, 10);
  Mouse(strip, QK_MSG_MOVE, 60, 10, QK_QUAL_DRAG);
  Mouse(strip, QK_MSG_RELEASE, 60, 10, QK_QUAL_DRAG);
  for (double c : Fore()) EXPECT_NEAR(c, 60.0 / 207, 1e-12);
  EXPECT_TRUE(RingAt(field, 150, 127, 0xFFFFFF)) << "the ring stays at the hue picked, over a dark grey";
  EXPECT_FALSE(RingAt(field, 0, 127, 0xFFFFFF));
  // A grey set elsewhere has hue 0: the marker goes there.
  SetFore(0.3, 0.3, 0.3);
  EXPECT_TRUE(RingAt(field, 0, 127, 0xFFFFFF));
}

TEST_F(PickerPalette, AColourSetElsewhereMovesTheMarkersBlackOverLightColours) {
  ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
  QkItem* field = Field();
  QkItem* strip = Strip();
  // Yellow: hue 1/6 (x = 34.5, rounded 35), saturation 1 (top row), value 1; luminance 0.886.
  SetFore(1, 1, 0);
  EXPECT_TRUE(RingAt(field, 35, 0, 0x000000)) << "black, on the top row";
  EXPECT_EQ(QkGadgetPixelQk(strip, 207, 1), 0x000000) << "the strip's line at value 1";
  // A dark blue: hue 2/3 (138), saturation 0.75 ((1 - 0.75) x 127 = 31.75: 32), white.
  SetFore(0.1, 0.1, 0.4);
  EXPECT_TRUE(RingAt(field, 138, 32, 0xFFFFFF));
  EXPECT_FALSE(RingAt(field, 35, 0, 0x000000)) << "the old place is drawn over";
  // 0.4 x 207 = 82.8: 83.
  EXPECT_EQ(QkGadgetPixelQk(strip, 83, 1), 0xFFFFFF);
}

TEST_F(PickerPalette, WhileOneChannelIsPaintedBothShowItsRampAndSetOnlyIt) {
  ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
  ForegroundColor = {0.2, 0.9, 0.1, 1};
  QkItem* field = Field();
  QkItem* strip = Strip();
  struct Case {
    LONG view;
    LONG end;  // the ramp's far end
  };
  for (const Case& c : {Case{VIEW_RED, 0xFF0000}, Case{VIEW_GREEN, 0x00FF00}, Case{VIEW_BLUE, 0x0000FF},
                        Case{VIEW_ALPHA, 0xFFFFFF}, Case{VIEW_INVERTED_ALPHA, 0xFFFFFF}}) {
    SetView(c.view);
    EXPECT_EQ(QkGadgetPixelQk(field, 207, 120), c.end) << c.view;
    EXPECT_EQ(QkGadgetPixelQk(strip, 207, 16), c.end) << c.view;
    EXPECT_EQ(QkGadgetPixelQk(field, 0, 0), 0x000000) << c.view;
  }
  SetView(VIEW_RED);
  EXPECT_EQ(QkGadgetPixelQk(field, 103, 0), 0x7F0000) << "103 / 207 x 255 = 126.9";
  Click(field, 103, 60);
  EXPECT_EQ(Fore(), (std::array<double, 3>{103.0 / 207, 0, 0}));
  // The ring sits on the middle row at the channel.
  EXPECT_TRUE(RingAt(field, 103, 63, 0xFFFFFF));
  Coordinates();
  SetView(VIEW_INVERTED_ALPHA);
  Mouse(strip, QK_MSG_MOVE, 52, 10);
  // c = 52 / 207 = 0.251: Inverted Alpha shows 1 - c.
  EXPECT_STREQ(CoordinatesReadoutText(READOUT_ALPHA), "A: 75% (191)");
  EXPECT_STREQ(CoordinatesReadoutText(READOUT_RED), "R:");
  Mouse(strip, QK_MSG_LEFT, 0, 0);
  EXPECT_STREQ(CoordinatesReadoutText(READOUT_ALPHA), "A:");
  // Back in Normal view the field is hue by saturation again.
  SetView(VIEW_NORMAL);
  EXPECT_NE(QkGadgetPixelQk(field, 69, 0) & 0x00FF00, 0);
}

}  // namespace
