// The Color Picker: a real modal dialog answered from its own loop. Its field and strip set
// hue, saturation or value as the field mode says; the sliders and the drags agree; OK gives
// the colour back, Cancel and the close box leave it; its two modes are kept. The RGB/HSV
// conversions checked against the hex-cone written out here and against Qt's QColor.
#include "palettes_fixture.h"

#include <QColor>

#include <cmath>

#include "engine/channelmode.h"
#include "engine/dropshadow.h"
#include "objects/object_services.h"
#include "objects/objectoptions.h"

namespace {

using namespace palettetest;

// The conversions as the dialog defines them, written out independently.
void RefToHsv(double r, double g, double b, double* h, double* s, double* v) {
  const double mx = std::max({r, g, b}), mn = std::min({r, g, b}), d = mx - mn;
  *v = mx;
  *s = mx == 0 ? 0 : d / mx;
  if (*s == 0) {
    *h = 0;
    return;
  }
  double hh = r == mx ? (g - b) / d : g == mx ? 2 + (b - r) / d : 4 + (r - g) / d;
  if (hh < 0) hh += 6;
  *h = hh / 6;
}
void RefToRgb(double h, double s, double v, double out[3]) {
  if (s == 0) {
    out[0] = out[1] = out[2] = v;
    return;
  }
  if (h > 1) h -= 1;
  if (h > 359.0 / 360.0) h = 359.0 / 360.0;
  h *= 6;
  const int i = (int)h;
  const double f = h - i, p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
  const double rows[6][3] = {{v, t, p}, {q, v, p}, {p, v, t}, {p, q, v}, {t, p, v}, {v, p, q}};
  for (int k = 0; k < 3; ++k) out[k] = rows[i][k];
}
ULONG Packed(const double rgb[3]) {
  ULONG p = 0;
  for (int i = 0; i < 3; ++i) p = (p << 8) | (ULONG)std::lround(rgb[i] * 255);
  return p;
}

TEST(ColorConversions, AgreeWithTheHexConeAndWithQColorWhereTheyCoincide) {
  for (int ri = 0; ri <= 10; ++ri)
    for (int gi = 0; gi <= 10; ++gi)
      for (int bi = 0; bi <= 10; ++bi) {
        const double rgb[3] = {ri / 10.0, gi / 10.0, bi / 10.0};
        double h, s, v, rh, rs, rv;
        RgbToHsv(rgb, &h, &s, &v);
        RefToHsv(rgb[0], rgb[1], rgb[2], &rh, &rs, &rv);
        EXPECT_DOUBLE_EQ(h, rh);
        EXPECT_DOUBLE_EQ(s, rs);
        EXPECT_DOUBLE_EQ(v, rv);
        // QColor keeps 16-bit components and hundredths of a degree; a grey has no hue
        // there (-1) where ours is 0.
        float qh, qs, qv;
        QColor::fromRgbF(rgb[0], rgb[1], rgb[2]).getHsvF(&qh, &qs, &qv);
        EXPECT_NEAR(s, qs, 1e-4);
        EXPECT_NEAR(v, qv, 1e-4);
        if (s == 0) EXPECT_EQ(qh, -1.0f);
        else EXPECT_NEAR(h, qh, 1e-4) << rgb[0] << " " << rgb[1] << " " << rgb[2];
        // And back.
        double back[3];
        HsvToRgb(h, s, v, back);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(back[k], rgb[k], 1e-12);
      }
  for (int hi = 0; hi <= 360; hi += 5)
    for (double s : {0.0, 0.3, 1.0})
      for (double v : {0.0, 0.55, 1.0}) {
        double out[3], ref[3];
        HsvToRgb(hi / 360.0, s, v, out);
        RefToRgb(hi / 360.0, s, v, ref);
        for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(out[k], ref[k]) << hi << " " << s << " " << v;
        if (hi == 360) continue;  // see below
        const QColor q = QColor::fromHsvF(hi / 360.0f, (float)s, (float)v);
        EXPECT_NEAR(out[0], q.redF(), 2e-4) << hi << " " << s << " " << v;
        EXPECT_NEAR(out[1], q.greenF(), 2e-4);
        EXPECT_NEAR(out[2], q.blueF(), 2e-4);
      }
  // Where they part: hue 1.0 is 359/360 here (red with a trace of blue), hue 0 in QColor.
  double out[3];
  HsvToRgb(1.0, 1.0, 1.0, out);
  EXPECT_DOUBLE_EQ(out[0], 1.0);
  EXPECT_DOUBLE_EQ(out[1], 0.0);
  EXPECT_NEAR(out[2], 1.0 - (359.0 / 60.0 - 5), 1e-12);
  const QColor q = QColor::fromHsvF(1.0f, 1.0f, 1.0f);
  EXPECT_EQ(q.blue(), 0);
}

class ColorPicker : public PaletteTest {
 protected:
  // Each step is one job step of the dialog's loop.
  static std::function<void(QkPalette*)> Drag(LONG id, LONG x, LONG y) {
    return [id, x, y](QkPalette* p) {
      QkItem* item = Gadget(p, id);
      QkSimulateMouseQk(item, QK_MSG_PRESS, x, y, 0);
      QkSimulateMouseQk(item, QK_MSG_RELEASE, x, y, 0);
    };
  }
  static std::function<void(QkPalette*)> Slide(LONG id, double value) {
    return [id, value](QkPalette* p) { QkSimulateGadgetQk(p, id, value, QK_QUAL_RELEASED); };
  }
  static std::function<void(QkPalette*)> Look(std::function<void(QkPalette*)> f) { return f; }
};

TEST_F(ColorPicker, OkGivesTheEditedColourBackCancelAndTheCloseBoxLeaveIt) {
  struct Case {
    const char* how;
    std::function<void(QkPalette*)> answer;
    LONG result;
  };
  const Case cases[] = {
      {"OK", PressOk, 1},
      {"Cancel", PressCancel, 0},
      {"close box", CloseBox, 0},
      {"Okay key", [](QkPalette* p) { velmotest::PostKeyCommand(p, QK_CMD_OKAY); }, 1},
      {"Cancel key", [](QkPalette* p) { velmotest::PostKeyCommand(p, QK_CMD_CANCEL); }, 0},
  };
  for (const Case& c : cases) {
    double color[4] = {0.8, 0.4, 0.2, 0.6};
    QkPalette* before = GetCurrentPaletteQk();
    const LONG result = Pick(color, COLOR_PICKER_ALL, {Slide(PICKER_GREEN, 70), Slide(PICKER_BLUE, 10), c.answer});
    EXPECT_EQ(result, c.result) << c.how;
    EXPECT_EQ(script.shownCount, 1) << c.how;
    EXPECT_EQ(FindPaletteQk(PALETTE_COLOR_PICKER), nullptr) << c.how;
    EXPECT_EQ(GetCurrentPaletteQk(), before) << c.how << ": the current palette is put back";
    const double expected[4] = {0.8, c.result ? 0.7 : 0.4, c.result ? 0.1 : 0.2, 0.6};
    for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(color[i], expected[i]) << c.how << " " << i;
  }
}

TEST_F(ColorPicker, TheFieldAndTheStripSetWhatTheFieldModeSays) {
  // From (0.8, 0.4, 0.2): hue 1/18, saturation 0.75, value 0.8.
  const double h0 = 1.0 / 18.0, s0 = 0.75, v0 = 0.8;
  const LONG x = 128, y = 50;
  const double u = x / 255.0, w = y / 199.0;
  struct Case {
    LONG mode, gadget;
    double h, s, v;  // what the click leaves
  };
  const Case cases[] = {
      {1, PICKER_FIELD, u, 1 - w, v0},  {2, PICKER_FIELD, u, s0, 1 - w},  {3, PICKER_FIELD, h0, 1 - u, 1 - w},
      {1, PICKER_STRIP, h0, s0, 1 - w}, {2, PICKER_STRIP, h0, 1 - w, v0}, {3, PICKER_STRIP, w, s0, v0},
  };
  for (const Case& c : cases) {
    double color[4] = {0.8, 0.4, 0.2, 1.0};
    double hue = -1, sat = -1, val = -1, red = -1;
    const LONG px = c.gadget == PICKER_FIELD ? x : 10;
    ASSERT_EQ(Pick(color, COLOR_PICKER_ALL,
                   {[&](QkPalette* p) { QkSimulatePopupQk(p, PICKER_FIELD_MODE, c.mode); }, Drag(c.gadget, px, y),
                    [&](QkPalette* p) {
                      hue = Value(p, PICKER_HUE), sat = Value(p, PICKER_SATURATION), val = Value(p, PICKER_VALUE);
                      red = Value(p, PICKER_RED);
                    },
                    PressOk}),
              1);
    double expected[3];
    RefToRgb(c.h, c.s, c.v, expected);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(color[i], expected[i], 1e-12) << "mode " << c.mode << " gadget " << c.gadget;
    // The sliders show what was dragged.
    EXPECT_NEAR(hue, c.h * 360, 1e-9);
    EXPECT_NEAR(sat, c.s * 100, 1e-9);
    EXPECT_NEAR(val, c.v * 100, 1e-9);
    EXPECT_NEAR(red, expected[0] * 100, 1e-9);
    EXPECT_EQ(ColorPickerFieldMode, c.mode) << "the mode is kept";
  }
}

TEST_F(ColorPicker, TheFieldShowsItsColoursAndTheMarkerFollowsTheSliders) {
  ColorPickerFieldMode = FIELD_HUE_SATURATION;
  double color[4] = {0.6, 0.6, 0.6, 1.0};  // grey: the marker at hue 0, saturation 0 (bottom left)
  LONG topLeft = -1, bottomRight = -1, ringBefore = -1, ringAfter = -1, oldPlace = -1, swatch = -1;
  ASSERT_EQ(Pick(color, COLOR_PICKER_ALL,
                 {[&](QkPalette* p) {
                    QkItem* f = Gadget(p, PICKER_FIELD);
                    topLeft = QkGadgetPixelQk(f, 0, 0);
                    bottomRight = QkGadgetPixelQk(f, 255, 199);
                    ringBefore = QkGadgetPixelQk(f, 0, 195);  // row 0 of the ring: (x-1..x+1, y-4)
                  },
                  Slide(PICKER_RED, 100),  // (1, .6, .6): hue 0, saturation .4
                  [&](QkPalette* p) {
                    QkItem* f = Gadget(p, PICKER_FIELD);
                    // The marker at (0, 119.4 -> 119): its top row at y 115; the old place is the field again.
                    ringAfter = QkGadgetPixelQk(f, 0, 115);
                    oldPlace = QkGadgetPixelQk(f, 0, 195);
                    swatch = QkGadgetPixelQk(Gadget(p, PICKER_SWATCH), 32, 32);
                  },
                  PressOk}),
            1);
  EXPECT_EQ(topLeft, 0x990000) << "hue 0, saturation 1 at the value 0.6";
  EXPECT_EQ(bottomRight, 0x999999) << "the bottom row is grey at the value";
  // Over a colour of luminance 0.5 or more the marker is black.
  EXPECT_EQ(ringBefore, 0x000000);
  EXPECT_EQ(ringAfter, 0x000000);
  double field[3];
  RefToRgb(0, 1 - 195.0 / 199.0, 1.0, field);  // the value is 1 now
  EXPECT_EQ(oldPlace, (LONG)Packed(field));
  EXPECT_EQ(swatch, 0xFF9999);
  EXPECT_DOUBLE_EQ(color[0], 1.0);
  EXPECT_DOUBLE_EQ(color[1], 0.6);
  // Over a dark colour the marker is white.
  double dark[4] = {0.1, 0.1, 0.3, 1.0};  // hue 2/3, saturation 2/3
  LONG ring = -1;
  ASSERT_EQ(Pick(dark, COLOR_PICKER_ALL,
                 {[&](QkPalette* p) { ring = QkGadgetPixelQk(Gadget(p, PICKER_FIELD), 170, (LONG)std::lround(199 / 3.0) - 4); },
                  PressCancel}),
            0);
  EXPECT_EQ(ring, 0xFFFFFF);
}

TEST_F(ColorPicker, HueOneIsTheLastDegreeAndAGreyKeepsItsHue) {
  // The field's right edge is hue 1.0: red with a trace of blue, not red.
  double color[4] = {1, 0, 0, 1};
  ColorPickerFieldMode = FIELD_HUE_SATURATION;
  ASSERT_EQ(Pick(color, COLOR_PICKER_ALL, {Drag(PICKER_FIELD, 255, 0), PressOk}), 1);
  EXPECT_DOUBLE_EQ(color[0], 1.0);
  EXPECT_DOUBLE_EQ(color[1], 0.0);
  EXPECT_NEAR(color[2], 1.0 / 60.0, 1e-12);
  // A grey has hue 0; raising its saturation in mode 3 keeps it there.
  double grey[4] = {0.4, 0.4, 0.4, 1};
  ColorPickerFieldMode = FIELD_SATURATION_VALUE;
  double hue = -1;
  ASSERT_EQ(Pick(grey, COLOR_PICKER_ALL, {Drag(PICKER_FIELD, 0, 0), [&](QkPalette* p) { hue = Value(p, PICKER_HUE); }, PressOk}),
            1);
  EXPECT_EQ(hue, 0.0);
  EXPECT_DOUBLE_EQ(grey[0], 1.0);
  EXPECT_DOUBLE_EQ(grey[1], 0.0);
  EXPECT_DOUBLE_EQ(grey[2], 0.0);
}

TEST_F(ColorPicker, HsvSlidersSetTheColourAndSwitchingSetsKeepsIt) {
  double color[4] = {0.2, 0.6, 0.4, 1};
  bool rgbShown = false, hsvShown = true;
  ASSERT_EQ(Pick(color, COLOR_PICKER_ALL,
                 {[&](QkPalette* p) {
                    rgbShown = Shown(p, PICKER_RED);
                    hsvShown = Shown(p, PICKER_HUE);
                    QkSimulatePopupQk(p, PICKER_SLIDER_SET, 2);
                  },
                  [&](QkPalette* p) {
                    EXPECT_FALSE(Shown(p, PICKER_RED));
                    EXPECT_TRUE(Shown(p, PICKER_HUE));
                    QkSimulatePopupQk(p, PICKER_SLIDER_SET, 1);
                  },
                  PressOk}),
            1);
  EXPECT_TRUE(rgbShown);
  EXPECT_FALSE(hsvShown);
  const double kept[3] = {0.2, 0.6, 0.4};
  for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(color[i], kept[i]) << "switching changes no colour";
  EXPECT_EQ(ColorPickerSliderSet, SLIDERS_RGB);
  // Hue 120, saturation 50, value 40 typed into the HSV set: (0.2, 0.4, 0.2).
  ASSERT_EQ(Pick(color, COLOR_PICKER_ALL,
                 {[](QkPalette* p) { QkSimulatePopupQk(p, PICKER_SLIDER_SET, 2); }, Slide(PICKER_HUE, 120),
                  Slide(PICKER_SATURATION, 50), Slide(PICKER_VALUE, 40), PressOk}),
            1);
  EXPECT_NEAR(color[0], 0.2, 1e-12);
  EXPECT_NEAR(color[1], 0.4, 1e-12);
  EXPECT_NEAR(color[2], 0.2, 1e-12);
  // The next call opens with the HSV set and the field mode kept.
  bool hsvAgain = false;
  ASSERT_EQ(Pick(color, COLOR_PICKER_ALL, {[&](QkPalette* p) { hsvAgain = Shown(p, PICKER_HUE) && !Shown(p, PICKER_RED); }, PressCancel}),
            0);
  EXPECT_TRUE(hsvAgain);
}

TEST_F(ColorPicker, OneChannelIsASliderAndARamp) {
  struct Case {
    LONG channel, slider;
    double slider0;  // what the slider shows for (0.8, 0.4, 0.2, 0.25)
    LONG click;      // x on the 200-wide ramp
    double expected[4];
  };
  const double c = 150 / 199.0;
  const Case cases[] = {
      {COLOR_PICKER_RED, PICKER_RED, 80, 150, {c, 0.4, 0.2, 0.25}},
      {COLOR_PICKER_GREEN, PICKER_GREEN, 40, 150, {0.8, c, 0.2, 0.25}},
      {COLOR_PICKER_BLUE, PICKER_BLUE, 20, 150, {0.8, 0.4, c, 0.25}},
      {COLOR_PICKER_ALPHA, PICKER_ALPHA, 25, 150, {0.8, 0.4, 0.2, c}},
      // The strip sets alpha itself; the slider shows 1 - alpha.
      {COLOR_PICKER_INVERTED_ALPHA, PICKER_INVERTED_ALPHA, 75, 150, {0.8, 0.4, 0.2, c}},
  };
  for (const Case& k : cases) {
    double color[4] = {0.8, 0.4, 0.2, 0.25};
    double shown = -1;
    LONG marker = -1, left = -1, gadgets = 0;
    ASSERT_EQ(Pick(color, k.channel,
                   {[&](QkPalette* p) {
                      shown = Value(p, k.slider);
                      QkItem* strip = Gadget(p, PICKER_STRIP);
                      gadgets = strip ? strip->width : 0;
                      // The marker's line at the channel's place (alpha for both alpha channels).
                      const double at = k.channel >= COLOR_PICKER_ALPHA ? 0.25 : color[k.channel - 1];
                      marker = QkGadgetPixelQk(strip, (LONG)std::lround(at * 199), 2);
                      left = QkGadgetPixelQk(strip, 0, 16);
                      EXPECT_EQ(Gadget(p, PICKER_FIELD), nullptr);
                    },
                    Drag(PICKER_STRIP, k.click, 16), PressOk}),
              1);
    EXPECT_DOUBLE_EQ(shown, k.slider0) << k.channel;
    EXPECT_EQ(gadgets, 200);
    EXPECT_EQ(left, 0x000000) << "the ramp starts black";
    EXPECT_EQ(marker, 0xFFFFFF) << "white over a colour of luminance 0.497";
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(color[i], k.expected[i], 1e-12) << k.channel << " " << i;
  }
  // Typing into the inverted slider: 30 is alpha 0.7.
  double color[4] = {0.8, 0.4, 0.2, 0.25};
  ASSERT_EQ(Pick(color, COLOR_PICKER_INVERTED_ALPHA, {Slide(PICKER_INVERTED_ALPHA, 30), PressOk}), 1);
  EXPECT_NEAR(color[3], 0.7, 1e-12);
}

TEST_F(ColorPicker, OnlyOnePickerAtATime) {
  double color[4] = {0.1, 0.2, 0.3, 1};
  LONG nested = -1;
  double other[4] = {0.9, 0.9, 0.9, 1};
  ASSERT_EQ(Pick(color, COLOR_PICKER_ALL, {[&](QkPalette*) { nested = RunColorPickerDialog(other, 0); }, PressOk}), 1);
  EXPECT_EQ(nested, 0);
  EXPECT_EQ(other[0], 0.9);
  // Nonsense in: a colour outside 0..1 is edited within it, a channel out of range is the
  // whole picker.
  double wild[4] = {2.0, -1.0, NAN, 0.5};
  bool whole = false;
  ASSERT_EQ(Pick(wild, 9, {[&](QkPalette* p) { whole = Gadget(p, PICKER_FIELD) != nullptr; }, PressOk}), 1);
  EXPECT_TRUE(whole);
  EXPECT_EQ(wild[0], 1.0);
  EXPECT_EQ(wild[1], 0.0);
  EXPECT_EQ(wild[2], 0.0);
}

}  // namespace

namespace {

using namespace palettetest;

class PickerCallers : public PaletteTest {};

TEST_F(PickerCallers, TheShadowSwatchOpensThePickerOnTheShadowColour) {
  ASSERT_EQ(ObjectServices.RunColorPickerDialog, &RunColorPickerDialog) << "the paint objects' hook is the picker";
  ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
  Drag({{10, 10}, {30, 10}});
  ObjectNode* o = Front();
  SetCurrentTool(TOOL_EDIT_OBJECTS);
  OpenShadowOptions();
  QkPalette* shadow = FindPaletteQk(17);
  ASSERT_NE(shadow, nullptr);
  QkSimulateClickQk(shadow, 9);  // Enable Drop Shadow
  QkRunPendingQk(100);
  ASSERT_NE(o->shape->dropShadow, nullptr);
  double shown[3] = {-1, -1, -1};
  Expect(PALETTE_COLOR_PICKER, {[&](QkPalette* p) {
                                  shown[0] = Value(p, PICKER_RED), shown[1] = Value(p, PICKER_GREEN), shown[2] = Value(p, PICKER_BLUE);
                                  QkSimulateGadgetQk(p, PICKER_BLUE, 80, QK_QUAL_RELEASED);
                                },
                                PressOk});
  QkSimulateGadgetQk(shadow, 7, 0, QK_QUAL_RELEASED);
  QkRunPendingQk(100);
  EXPECT_EQ(script.shownCount, 1);
  EXPECT_EQ(shown[0], 0.0) << "the shadow's black";
  EXPECT_EQ(shown[2], 0.0);
  EXPECT_EQ(o->shape->dropShadow->color[2], 0.8);
  EXPECT_EQ(o->shape->dropShadow->color[0], 0.0);
  ClosePaletteQk(shadow);
}

}  // namespace
