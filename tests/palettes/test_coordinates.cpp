// The Coordinates palette: the pointer's position and the pixel under it on a document window,
// a drag's vector from the drawing tools, blank on leaving; the texts exactly as the user
// reads them, rounded half away from zero; the vector angles.
#include "palettes_fixture.h"

#include <cmath>

#include "core/globals.h"
#include "engine/brush.h"
#include "engine/compositor.h"

namespace {

using namespace palettetest;

class CoordinatesPalette : public PaletteTest {
 protected:
  static std::string Text(LONG id) { return CoordinatesReadoutText(id); }
  // The pointer over document point (x, y) of the window, not pressed.
  void Hover(double x, double y) {
    const LONG mx = window->offsetX + (LONG)(x - window->visible.x), my = window->offsetY + (LONG)(y - window->visible.y);
    PaletteTest::Mouse(window->displayGadget, QK_MSG_MOVE, mx, my);
  }
};

TEST_F(CoordinatesPalette, TheReadOutsShowTheirTextsRoundedHalfAwayFromZero) {
  ASSERT_NE(Coordinates(), nullptr);
  struct Case {
    double rgba[4];
    const char *r, *g, *b, *a, *h, *s, *v;
  };
  // Expected texts worked out by hand: c x 100 rounded, c x 255 rounded; hue from the hex
  // cone, x 360.
  const Case cases[] = {
      {{0.5, 0.25, 1.0, 1.0}, "R: 50% (128)", "G: 25% (64)", "B: 100% (255)", "A: 100% (255)", "H: 260\xC2\xB0", "S: 75%",
       "V: 100%"},
      // 12.5 rounds up to 13, 12.5 x 255 / 100 = 31.875 to 32.
      {{0.125, 0.0, 0.0, 0.0}, "R: 13% (32)", "G: 0% (0)", "B: 0% (0)", "A: 0% (0)", "H: 0\xC2\xB0", "S: 100%",
       "V: 13%"},
      // A blank alpha leaves H, S and V; a blank red blanks them.
      {{0.0, 0.0, 1.0, -1.0}, "R: 0% (0)", "G: 0% (0)", "B: 100% (255)", "A:", "H: 240\xC2\xB0", "S: 100%", "V: 100%"},
      {{-1.0, 0.5, 0.5, 1.0}, "R:", "G: 50% (128)", "B: 50% (128)", "A: 100% (255)", "H:", "S:", "V:"},
      // Pixels as the window reads them: byte 128 is 50.2%, scaled back to 128.
      {{128 / 255.0, 1 / 255.0, 254 / 255.0, 1.0}, "R: 50% (128)", "G: 0% (1)", "B: 100% (254)", "A: 100% (255)",
       "H: 270\xC2\xB0", "S: 100%", "V: 100%"},
  };
  for (const Case& c : cases) {
    ShowCoordinatesPixel(c.rgba);
    EXPECT_EQ(Text(READOUT_RED), c.r);
    EXPECT_EQ(Text(READOUT_GREEN), c.g);
    EXPECT_EQ(Text(READOUT_BLUE), c.b);
    EXPECT_EQ(Text(READOUT_ALPHA), c.a);
    EXPECT_EQ(Text(READOUT_HUE), c.h) << c.rgba[0] << " " << c.rgba[1] << " " << c.rgba[2];
    EXPECT_EQ(Text(READOUT_SATURATION), c.s);
    EXPECT_EQ(Text(READOUT_VALUE), c.v);
  }
  ShowCoordinatesXY(-3, 0);
  EXPECT_EQ(Text(READOUT_X), "X: -3");
  EXPECT_EQ(Text(READOUT_Y), "Y: 0");
  // A drag of (3, 4) is 5 long at 307 degrees; straight up is 90, left and down 180 + 53.
  struct Vector {
    LONG dx, dy;
    const char *w, *h, *r, *a;
  };
  const Vector vectors[] = {
      {3, 4, "W: 3", "H: 4", "R: 5", "A: 307\xC2\xB0"},
      {0, -7, "W: 0", "H: -7", "R: 7", "A: 90\xC2\xB0"},
      {-300, 400, "W: -300", "H: 400", "R: 500", "A: 233\xC2\xB0"},
      {1, 1, "W: 1", "H: 1", "R: 1", "A: 315\xC2\xB0"},  // sqrt 2 = 1.414 rounds to 1
      {0, 0, "W: 0", "H: 0", "R: 0", "A: 270\xC2\xB0"},
  };
  for (const Vector& v : vectors) {
    ShowCoordinatesVector(v.dx, v.dy);
    EXPECT_EQ(Text(READOUT_WIDTH), v.w);
    EXPECT_EQ(Text(READOUT_HEIGHT), v.h);
    EXPECT_EQ(Text(READOUT_LENGTH), v.r);
    EXPECT_EQ(Text(READOUT_ANGLE), v.a) << v.dx << "," << v.dy;
  }
}

TEST_F(CoordinatesPalette, TheAnglesOfVectorsUseTheTruncatedConstants) {
  // Worked out from the definition: y grows downwards, so up-right angles are small.
  struct Row {
    double dx, dy, angle;
  };
  const Row rows[] = {
      {0, 5, 4.71239},
      {0, 0, 4.71239},
      {0, -5, 1.5708},
      {1, -1, std::atan(1.0)},
      {1, 1, 6.283185 - std::atan(1.0)},
      {-1, 1, std::atan(1.0) + 3.14159},
      {-1, -1, 3.14159 - std::atan(1.0)},
      {2, 0, 0.0},
      {-2, 0, 3.14159},
      {3, -1, std::atan(1.0 / 3.0)},
  };
  for (const Row& r : rows) EXPECT_DOUBLE_EQ(GetVectorAngle(r.dx, r.dy), r.angle) << r.dx << "," << r.dy;
  EXPECT_NEAR(GetVectorAngle(1, -1), 0.785, 5e-4);
  EXPECT_NEAR(GetVectorAngle(-1, -1), 2.356, 5e-4);
}

TEST_F(CoordinatesPalette, TheWindowShowsThePointerAndThePixelAndBlanksOnLeaving) {
  Document* d = OpenCanvas(TOOL_FREEHAND);
  ASSERT_NE(d, nullptr);
  ASSERT_NE(Coordinates(), nullptr);
  // A known pixel under the pointer.
  UBYTE* p = Frame()->base + (size_t)20 * Frame()->rowBytes + 30 * 4;
  p[0] = 255, p[1] = 128, p[2] = 64, p[3] = 255;
  Hover(30.4, 20.6);
  EXPECT_EQ(Text(READOUT_X), "X: 30");
  EXPECT_EQ(Text(READOUT_Y), "Y: 20");
  EXPECT_EQ(Text(READOUT_RED), "R: 50% (128)");
  EXPECT_EQ(Text(READOUT_GREEN), "G: 25% (64)");
  EXPECT_EQ(Text(READOUT_BLUE), "B: 100% (255)");
  EXPECT_EQ(Text(READOUT_HUE), "H: 260\xC2\xB0");  // 4 + (128 - 64) / (255 - 64) = 4.335 sixths
  // The read-out is drawn: its gadget holds dark text now.
  QkItem* x = Gadget(Coordinates(), READOUT_X);
  auto ink = [x] {
    LONG dark = 0;
    for (LONG yy = 0; yy < x->height; ++yy)
      for (LONG xx = 0; xx < x->width; ++xx) dark += QkGadgetPixelQk(x, xx, yy) < 0x404040;
    return dark;
  };
  const LONG shown = ink();
  EXPECT_GT(shown, 20);
  // Leaving the window blanks every read-out.
  PaletteTest::Mouse(window->displayGadget, QK_MSG_LEFT, 0, 0);
  for (LONG id : {READOUT_X, READOUT_Y, READOUT_RED, READOUT_HUE}) EXPECT_EQ(Text(id).size(), 2u) << Text(id);
  EXPECT_LT(ink(), shown) << "the numbers are gone";
}

TEST_F(CoordinatesPalette, AFreehandDragShowsItsVectorAndAPixelBringsThePixelGroupBack) {
  OpenCanvas(TOOL_FREEHAND);
  QkPalette* c = Coordinates();
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(Shown(c, READOUT_RED)) << "the pixel group shows first";
  EXPECT_FALSE(Shown(c, READOUT_WIDTH));
  Drag({{10, 10}, {13, 14}, {17, 13}});
  EXPECT_EQ(CoordinatesShowVector(), 1);
  EXPECT_TRUE(Shown(c, READOUT_WIDTH));
  EXPECT_FALSE(Shown(c, READOUT_RED));
  EXPECT_EQ(Text(READOUT_WIDTH), "W: 7");
  EXPECT_EQ(Text(READOUT_HEIGHT), "H: 3");
  EXPECT_EQ(Text(READOUT_LENGTH), "R: 8");  // 7.6 rounds up
  Hover(5, 5);
  EXPECT_EQ(CoordinatesShowVector(), 0) << "a pixel switches the bottom group back";
  EXPECT_TRUE(Shown(c, READOUT_RED));
  EXPECT_FALSE(Shown(c, READOUT_ANGLE));
}

TEST_F(CoordinatesPalette, ClearingTwiceTouchesTheGadgetsOnce) {
  QkPalette* c = Coordinates();
  const double pixel[4] = {1, 1, 1, 1};
  ShowCoordinatesXY(5, 6);
  ShowCoordinatesPixel(pixel);
  ClearCoordinatesReadout();
  EXPECT_EQ(Text(READOUT_X), "X:");
  EXPECT_EQ(Text(READOUT_VALUE), "V:");
  // A mark in the blanked gadget stays through a second clear: nothing was drawn again.
  QkItem* item = Gadget(c, READOUT_VALUE);
  SetCurrentPaletteObjQk(c);
  QkDrawInfo* info = DrawBeginQk(item);
  ASSERT_NE(info, nullptr);
  SetPenQk(info, QK_PEN_RGB | 0x00FF00);
  FillRectQk(info, item->width - 3, 0, 2, 2);
  DrawEndQk(info);
  ClearCoordinatesReadout();
  EXPECT_EQ(QkGadgetPixelQk(item, item->width - 3, 0), 0x00FF00);
  // Showing again clears the flag; the next clear blanks again.
  ShowCoordinatesXY(1, 2);
  ClearCoordinatesReadout();
  EXPECT_EQ(Text(READOUT_X), "X:");
}

TEST_F(CoordinatesPalette, NothingIsShownWhileClosedOrWhilePlaybackHoldsTheInterface) {
  ShowCoordinatesXY(7, 7);  // closed: nothing to show, nothing breaks
  QkPalette* c = Coordinates();
  EXPECT_EQ(Text(READOUT_X), "X:") << "it opens blank";
  FrameJobRunning = 1;
  OptionFlags &= ~OPT_PLAY_UPDATE_UI;
  ShowCoordinatesXY(7, 7);
  EXPECT_EQ(Text(READOUT_X), "X:");
  OptionFlags |= OPT_PLAY_UPDATE_UI;
  ShowCoordinatesXY(7, 7);
  EXPECT_EQ(Text(READOUT_X), "X: 7") << "Update UI During PlayBack lets it through";
  FrameJobRunning = 0;
  ToggleCoordinatesPalette();
  EXPECT_EQ(FindPaletteQk(PALETTE_COORDINATES), nullptr);
  EXPECT_EQ(Text(READOUT_X), "");
  (void)c;
}

TEST_F(CoordinatesPalette, TheWindowMenuAndTheVisibilityFollowThePalette) {
  PaletteVisibility = 0;
  ToggleCoordinatesPalette();
  EXPECT_EQ(PaletteVisibility & 0x2u, 0x2u);
  EXPECT_STREQ(QkPaletteTitleQk(FindPaletteQk(PALETTE_COORDINATES)), "Coordinates");
  ToggleCoordinatesPalette();
  EXPECT_EQ(PaletteVisibility & 0x2u, 0u);
}

}  // namespace
