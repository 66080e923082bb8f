// The Mixer palette through its surface, buttons and menu: a drag smears the area with a
// load of the foreground colour that runs out (checked against the smear's formula applied
// dab by dab), Shift paints the plain colour (a full dab lays it down exactly), Ctrl, Meta,
// Mix off and the Eye Dropper pick colours, Clear fills with the background colour, the
// surface shows what the channel mode paints, and mixing areas are made, chosen and deleted.
#include "palettes_fixture.h"

#include <array>
#include <cmath>
#include <filesystem>

#include "core/globals.h"
#include "core/setnames.h"
#include "engine/brush.h"
#include "palettes/colorpalettes.h"

namespace fs = std::filesystem;

namespace {

using namespace palettetest;

// Ints rather than bytes, so that colours can be compared with plain literals, shifted and used in
// arithmetic without casts.
typedef std::array<int, 3> Rgb;

// A pixel is four bytes with the colour in bytes 1 to 3; byte 0 is skipped. Rows are stepped by
// rowBytes, not by width times 4. Nothing checks the range, so x and y must lie within the area.
Rgb AreaAt(LONG x, LONG y) {
  const UBYTE* p = MixingBitmap->base + (size_t)y * MixingBitmap->rowBytes + (size_t)x * 4;
  return {p[1], p[2], p[3]};
}
// Writes straight into the bitmap and announces no change, so a test that reads the surface
// afterwards has to have it redrawn first.
void FillArea(Rgb c) {
  for (LONG y = 0; y < MixingBitmap->height; ++y)
    for (LONG x = 0; x < MixingBitmap->width; ++x) {
      UBYTE* p = MixingBitmap->base + (size_t)y * MixingBitmap->rowBytes + (size_t)x * 4;
      p[0] = 255, p[1] = (UBYTE)c[0], p[2] = (UBYTE)c[1], p[3] = (UBYTE)c[2];
    }
}
// Leaves byte 0 as it was, unlike FillArea, and like it tells nobody of the change.
void SetAreaPixel(LONG x, LONG y, Rgb c) {
  UBYTE* p = MixingBitmap->base + (size_t)y * MixingBitmap->rowBytes + (size_t)x * 4;
  p[1] = (UBYTE)c[0], p[2] = (UBYTE)c[1], p[3] = (UBYTE)c[2];
}

// The smear as its formula reads, on a copy of the area: each dab at a new origin (the
// point less half the diameter, truncated) mixes 0.65 of the pixel with 0.35 of the one at
// the same place under the previous dab, with a load of the foreground that starts at 0.7
// and drops by 0.05 a dab. Paint loads of 0.5 and the like make halves common, so it is
// worked out with the formula's own constants.
struct SmearModel {
  // Row by row, 208 to a row, so pixel (x, y) is at y * 208 + x, the order in which the fixture's
  // Area() collects them.
  std::vector<Rgb> area;
  const Brush* brush;
  // Fractions from 0 to 1. The mask value, up to 255, brings them to the byte scale: full cover at
  // load 0.7 adds 255 x 0.7 x 1 = 178.5.
  double fg[3];
  bool started = false;
  // The previous dab's origin, meaningful once started is true.
  LONG ox = 0, oy = 0;
  double load = 0;
  // The load of each dab that was laid, in order; dabs dropped for not moving leave no entry, so
  // its size counts the real dabs.
  std::vector<double> loads;

  void Dab(LONG x, LONG y) {
    // With the brush of 20, the point (60, 70) gives the origin (50, 60), so mask pixel (10, 10)
    // falls on the point itself.
    const LONG nx = x - (LONG)(brush->diameter / 2), ny = y - (LONG)(brush->diameter / 2);
    // A dab that has not moved uses up no paint and changes nothing. This is why a release at the
    // last drag point adds no dab.
    if (started && nx == ox && ny == oy) return;
    const LONG px = started ? ox : nx, py = started ? oy : ny;
    // The clamp matters because a negative load would subtract the foreground from the area.
    load = started ? std::max(0.0, load - 0.05) : 0.7;
    loads.push_back(load);
    // The old and new places overlap when the brush moves by a pixel, so reading from the array
    // being written would pick up pixels this same dab has already changed.
    const std::vector<Rgb> before = area;
    auto inside = [](LONG a, LONG b) { return a >= 0 && b >= 0 && a < 208 && b < 144; };
    for (LONG j = 0; j < brush->maskHeight; ++j)
      for (LONG i = 0; i < brush->maskWidth; ++i) {
        const double m = brush->sourceMask[j * brush->maskWidth + i];
        // A pixel is also skipped when its source under the previous dab lies off the area, even
        // if the pixel itself is inside. It keeps its colour, since area began as the same copy.
        if (m <= 0 || !inside(nx + i, ny + j) || !inside(px + i, py + j)) continue;
        const Rgb d = before[(ny + j) * 208 + nx + i], s = before[(py + j) * 208 + px + i];
        for (int c = 0; c < 3; ++c) {
          // The constants as the formula gives them: 0.65 / 255 and 0.35 / 255.
          const double v = m * ((1 - load) * (d[c] * 0.0025490196078431374 + s[c] * 0.001372549019607843) + load * fg[c]) +
                           (255 - m) / 255 * d[c];
          // Rounded to a whole number after every dab, and the next dab starts from the rounded
          // value, so small differences would build up along a drag.
          area[(ny + j) * 208 + nx + i][c] = (int)std::floor(v + 0.5);
        }
      }
    ox = nx, oy = ny, started = true;
  }
};

// Sets up a mixing area and a reference brush for each test. The brush is never handed to the
// mixer: its mask serves to work out what the mixer should have painted.
class MixerPalette : public PaletteTest {
 protected:
  void SetUp() override {
    PaletteTest::SetUp();
    ScanMixingAreas();
    CreateDefaultMixingArea();
    brush20 = CreateBrush(BRUSH_ELLIPTICAL, 20, 1.0);
  }
  void TearDown() override {
    FreeBrush(brush20);
    PaletteTest::TearDown();
  }
  // Toggles just when the palette is not found, so that repeated calls within a test return the
  // one already open instead of toggling it again.
  QkPalette* Mixer() {
    if (!FindPaletteQk(PALETTE_MIXER)) ToggleMixerPalette();
    return FindPaletteQk(PALETTE_MIXER);
  }
  QkItem* Surface() { return Gadget(Mixer(), MIXER_SURFACE); }
  // Fetched anew at each call; a test that adds an area asks again before looking at the items.
  QkMenu* Menu() { return QkGadgetPopupMenuQk(Gadget(Mixer(), MIXER_MENU)); }
  void Choose(LONG item) { ChooseFromMenu(Mixer(), MIXER_MENU, item); }
  // A copy of all 29,952 pixels, row by row, so index i stands for x = i % 208 and y = i / 208.
  std::vector<Rgb> Area() {
    std::vector<Rgb> v;
    for (LONG y = 0; y < 144; ++y)
      for (LONG x = 0; x < 208; ++x) v.push_back(AreaAt(x, y));
    return v;
  }
  static std::string Folder() { return UserFolder("Mixers"); }
  // The fourth component is left out, so the comparisons concern red, green and blue alone.
  static std::array<double, 3> Fore() { return {ForegroundColor.red, ForegroundColor.green, ForegroundColor.blue}; }
  static std::array<double, 3> Back() { return {BackgroundColor.red, BackgroundColor.green, BackgroundColor.blue}; }
  // Writing the field tells nobody, so the change is posted and dispatched here, before the caller
  // looks at the surface.
  void SetView(LONG view) {
    window->viewMode = view;
    PostChange(CHANGE_VIEW);
    DispatchChanges();
  }

  Brush* brush20 = nullptr;
};

TEST_F(MixerPalette, ADragSmearsWithALoadOfTheForegroundThatRunsOutAfterFourteenDabs) {
  ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
  ASSERT_NE(brush20, nullptr);
  QkItem* s = Surface();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->width, 208);
  EXPECT_EQ(s->height, 144);
  // Stripes, so that the smear carries colours along.
  FillArea({101, 150, 200});
  // The stripes stand across the horizontal drag, so taking the source from a wrong previous place
  // gives a different colour. Column 60 is a multiple of 3 and would be striped, hence the single
  // pixel put back for the worked number below.
  for (LONG y = 0; y < 144; ++y)
    for (LONG x = 0; x < 208; x += 3) SetAreaPixel(x, y, {20, 240, 90});
  SetAreaPixel(60, 70, {101, 150, 200});
  ForegroundColor = {1, 0, 0, 1};
  // The area is copied after the stripes are drawn and before the press, so model and mixer start
  // from the same pixels.
  SmearModel model{Area(), brush20, {1, 0, 0}, false, 0, 0, 0, {}};
  Mouse(s, QK_MSG_PRESS, 60, 70);
  model.Dab(60, 70);
  // The first dab mixes the pixel with itself: 0.3 of it and 0.7 of the foreground where the
  // brush covers fully.
  ASSERT_EQ(brush20->sourceMask[10 * brush20->maskWidth + 10], 255) << "the brush's middle";
  EXPECT_EQ(AreaAt(60, 70), (Rgb{209, 45, 60})) << "0.3 x 101 + 0.7 x 255, 0.3 x 150, 0.3 x 200";
  Mouse(s, QK_MSG_MOVE, 70, 70, QK_QUAL_DRAG);
  // The mouse jumps ten pixels in one move, yet a dab is expected at each pixel on the way. The
  // start, x = 60, is left out because the press has laid it.
  for (LONG x = 61; x <= 70; ++x) model.Dab(x, 70);
  Mouse(s, QK_MSG_MOVE, 80, 70, QK_QUAL_DRAG);
  Mouse(s, QK_MSG_RELEASE, 80, 70, QK_QUAL_DRAG);
  for (LONG x = 71; x <= 80; ++x) model.Dab(x, 70);
  // One dab for the press and ten for each of the two moves; the release at (80, 70) adds none.
  ASSERT_EQ(model.loads.size(), 21u);
  // The index counts from 0: loads[13] is the fourteenth dab, about 0.7 - 13 x 0.05 = 0.05.
  EXPECT_GT(model.loads[13], 0.0);
  EXPECT_EQ(model.loads[14], 0.0) << "the fifteenth dab carries no paint";
  const std::vector<Rgb> got = Area();
  LONG wrong = 0;
  // Every differing pixel is counted, but only the first five are printed.
  for (size_t i = 0; i < got.size(); ++i)
    if (got[i] != model.area[i] && wrong++ < 5) ADD_FAILURE() << "pixel " << i % 208 << "," << i / 208 << ": " << got[i][0] << " " << got[i][1] << " " << got[i][2] << " want " << model.area[i][0] << " " << model.area[i][1] << " " << model.area[i][2];
  EXPECT_EQ(wrong, 0);
  const Rgb shown = model.area[70 * 208 + 60];
  EXPECT_EQ(QkGadgetPixelQk(s, 60, 70), (shown[0] << 16) | (shown[1] << 8) | shown[2]) << "the surface shows the area";
  EXPECT_EQ(Fore(), (std::array<double, 3>{1, 0, 0})) << "mixing picks nothing";
}

TEST_F(MixerPalette, ShiftPaintsThePlainForegroundAndAFullDabLaysItDownExactly) {
  ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
  QkItem* s = Surface();
  FillArea({10, 20, 30});
  ForegroundColor = {0, 0.5, 1, 1};
  Click(s, 100, 50, QK_QUAL_SHIFT);
  // Centred: the mask's middle on the point. 0.5 x 255 = 127.5, truncated.
  const LONG ox = 100 - brush20->maskWidth / 2, oy = 50 - brush20->maskHeight / 2;
  EXPECT_EQ(AreaAt(100, 50), (Rgb{0, 127, 255})) << "a full dab is the colour itself, 255 included";
  LONG checked = 0;
  for (LONG j = 0; j < brush20->maskHeight; ++j)
    for (LONG i = 0; i < brush20->maskWidth; ++i) {
      const int m = brush20->sourceMask[j * brush20->maskWidth + i];
      const Rgb old = {10, 20, 30}, fg8 = {0, 127, 255};
      Rgb want = old;
      // The blend works on the foreground already cut to bytes. At m = 128 green is (127 x 20 +
      // 127 x 128) / 255 = 73.7, so 74; at m = 255 the old colour drops out. This holds because a
      // single click blends each pixel once.
      if (m > 0)
        for (int c = 0; c < 3; ++c) want[c] = (int)std::lround(((255 - m) * old[c] + fg8[c] * m) / 255.0);
      ASSERT_EQ(AreaAt(ox + i, oy + j), want) << i << "," << j << " under " << m;
      // Without a partly covered pixel the loop would pass having tested no blend at all.
      checked += m > 0 && m < 255;
    }
  EXPECT_GT(checked, 0) << "the soft edge was looked at";
  // A drag paints along the way, the press's qualifier deciding.
  Mouse(s, QK_MSG_PRESS, 20, 120, QK_QUAL_SHIFT);
  // The move and the release carry no Shift, so plain paint along the way shows that the choice
  // made at the press lasts for the whole drag.
  Mouse(s, QK_MSG_MOVE, 60, 120, QK_QUAL_DRAG);
  Mouse(s, QK_MSG_RELEASE, 60, 120, QK_QUAL_DRAG);
  for (LONG x = 20; x <= 60; x += 8) EXPECT_EQ(AreaAt(x, 120), (Rgb{0, 127, 255})) << x;
  EXPECT_EQ(AreaAt(100, 120), (Rgb{10, 20, 30}));
}

TEST_F(MixerPalette, MixOffCtrlMetaAndTheEyeDropperPickTheColourUnderThePointer) {
  ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
  QkPalette* p = Mixer();
  QkItem* s = Surface();
  FillArea({255, 255, 255});
  // 51, 102 and 204 over 255 are 0.2, 0.4 and 0.8. The press lands on the red neighbour and the
  // drag ends here, so a pick that stopped at the press would show.
  SetAreaPixel(30, 40, {51, 102, 204});
  SetAreaPixel(31, 40, {255, 0, 0});
  struct Case {
    const char* what;
    std::function<void()> set;
    ULONG qualifier;
    bool background;
  };
  const Case cases[] = {
      {"Mix off", [&] { Change(p, MIXER_MIX, 0); }, 0, false},
      {"Mix off with Alt", [&] { Change(p, MIXER_MIX, 0); }, QK_QUAL_ALT, true},
      {"Ctrl", [&] { Change(p, MIXER_MIX, 1); }, QK_QUAL_CTRL, false},
      {"Meta", [&] { Change(p, MIXER_MIX, 1); }, QK_QUAL_META, false},
      {"the Eye Dropper", [&] { Change(p, MIXER_MIX, 1), SetCurrentTool(22); }, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Put back before set runs, because the Eye Dropper row chooses a tool of its own.
    SetCurrentTool(TOOL_FREEHAND);
    c.set();
    ForegroundColor = {0, 0, 0, 1}, BackgroundColor = {0, 0, 0, 1};
    const std::vector<Rgb> before = Area();
    // Made after the tool, toggle and colours are set, so it holds just the changes of this
    // gesture: one dragged for the press, one for the move, and the set at the release.
    ChangeLog log;
    Mouse(s, QK_MSG_PRESS, 31, 40, c.qualifier);
    Mouse(s, QK_MSG_MOVE, 30, 40, c.qualifier | QK_QUAL_DRAG);
    Mouse(s, QK_MSG_RELEASE, 30, 40, c.qualifier | QK_QUAL_DRAG);
    const ULONG dragged = c.background ? CHANGE_BACKGROUND_DRAGGED : CHANGE_FOREGROUND_DRAGGED;
    const ULONG set = c.background ? CHANGE_BACKGROUND_SET : CHANGE_FOREGROUND_SET;
    EXPECT_EQ(log.flags, (std::vector<ULONG>{dragged, dragged, set}));
    const std::array<double, 3> picked = {0.2, 0.4, 0.8};
    EXPECT_EQ(c.background ? Back() : Fore(), picked);
    EXPECT_EQ(c.background ? Fore() : Back(), (std::array<double, 3>{0, 0, 0}));
    EXPECT_EQ(Area(), before) << "picking paints nothing";
  }
  SetCurrentTool(TOOL_FREEHAND);
  EXPECT_EQ(MixEnabled, 1);
}

TEST_F(MixerPalette, APickDraggedOffTheAreaShowsTheColourFromBeforeAndReleasedThereKeepsTheLastPicked) {
  ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
  QkItem* s = Surface();
  FillArea({0, 255, 0});
  ForegroundColor = {0.5, 0.5, 0.5, 1};
  Mouse(s, QK_MSG_PRESS, 10, 10, QK_QUAL_CTRL);
  EXPECT_EQ(Fore(), (std::array<double, 3>{0, 1, 0}));
  // Off the left edge here, then below the bottom row, 143, in the next move: both must bring back
  // the grey from before the press.
  Mouse(s, QK_MSG_MOVE, -15, 10, QK_QUAL_CTRL | QK_QUAL_DRAG);
  EXPECT_EQ(Fore(), (std::array<double, 3>{0.5, 0.5, 0.5}));
  Mouse(s, QK_MSG_MOVE, 10, 300, QK_QUAL_CTRL | QK_QUAL_DRAG);
  EXPECT_EQ(Fore(), (std::array<double, 3>{0.5, 0.5, 0.5}));
  ChangeLog log;
  Mouse(s, QK_MSG_RELEASE, 10, 300, QK_QUAL_CTRL | QK_QUAL_DRAG);
  EXPECT_EQ(log.flags, std::vector<ULONG>{CHANGE_FOREGROUND_SET});
  // The grey was showing at the release, yet the green from the press is what is kept.
  EXPECT_EQ(Fore(), (std::array<double, 3>{0, 1, 0}));
}

TEST_F(MixerPalette, TheSurfaceAndThePickShowWhatTheChannelModePaints) {
  ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
  QkPalette* p = Mixer();
  QkItem* s = Surface();
  Coordinates();
  FillArea({204, 102, 51});
  // FillArea wrote to the bitmap behind the palette's back, so the surface is redrawn by hand.
  UpdatePaletteGadget(p, MIXER_SURFACE);
  // With Mix off a plain click picks, so the area stays the same for every row of the table.
  Change(p, MIXER_MIX, 0);
  struct Case {
    LONG view;
    LONG shown;
    std::array<double, 3> picked;
    const char* red;
    const char* alpha;
  };
  // The grey: (204 + 102 + 51) / 3 = 119.
  const double grey = (0.8 + 0.4 + 0.2) / 3;
  // 119 is 0x77, and 119 / 255 is 47%. The inverted view shows and picks the same grey; its
  // readout alone turns round, to 255 - 119 = 136. Channels that the view leaves out have a label
  // without a number.
  const Case cases[] = {
      {VIEW_NORMAL, 0xCC6633, {0.8, 0.4, 0.2}, "R: 80% (204)", "A:"},
      {VIEW_RED, 0xCC0000, {0.8, 0, 0}, "R: 80% (204)", "A:"},
      {VIEW_BLUE, 0x000033, {0, 0, 0.2}, "R:", "A:"},
      {VIEW_ALPHA, 0x777777, {grey, grey, grey}, "R:", "A: 47% (119)"},
      {VIEW_INVERTED_ALPHA, 0x777777, {grey, grey, grey}, "R:", "A: 53% (136)"},
  };
  for (const Case& c : cases) {
    SetView(c.view);
    EXPECT_EQ(QkGadgetPixelQk(s, 5, 5), c.shown) << c.view;
    Mouse(s, QK_MSG_MOVE, 7, 7);
    EXPECT_STREQ(CoordinatesReadoutText(READOUT_RED), c.red) << c.view;
    EXPECT_STREQ(CoordinatesReadoutText(READOUT_ALPHA), c.alpha) << c.view;
    Click(s, 7, 7);
    // A tolerance, since the average of three channels may round differently in the last digits
    // depending on how it is summed.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(Fore()[i], c.picked[i], 1e-12) << c.view;
  }
  SetView(VIEW_NORMAL);
  // Checked in the normal view, where red did have a number, so the bare label comes from the
  // pointer leaving.
  Mouse(s, QK_MSG_LEFT, 0, 0);
  EXPECT_STREQ(CoordinatesReadoutText(READOUT_RED), "R:");
}

TEST_F(MixerPalette, ClearFillsTheAreaWithTheBackgroundColour) {
  ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
  QkPalette* p = Mixer();
  BackgroundColor = {0.2, 0.4, 0.6, 1};
  QkSimulateClickQk(p, MIXER_CLEAR);
  QkRunPendingQk(100);
  // The first pixel, the last one and one between, so a fill that stops short of the far corner
  // fails. 0.2, 0.4 and 0.6 of 255 are 51, 102 and 153, or 0x336699.
  for (auto [x, y] : {std::pair{0, 0}, {207, 143}, {100, 60}}) EXPECT_EQ(AreaAt(x, y), (Rgb{51, 102, 153}));
  EXPECT_EQ(QkGadgetPixelQk(Surface(), 207, 143), 0x336699);
}

TEST_F(MixerPalette, TheMixToggleFollowsTheAreaLoadedAndSetsMixing) {
  ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
  QkPalette* p = Mixer();
  EXPECT_EQ(Value(p, MIXER_MIX), 1.0);
  Change(p, MIXER_MIX, 0);
  EXPECT_EQ(MixEnabled, 0);
  ASSERT_EQ(SaveMixingArea("Dry"), 1);
  Change(p, MIXER_MIX, 1);
  ASSERT_EQ(SaveMixingArea("Wet"), 1);
  // The toggle is on at this point, so loading Dry has to turn it off, and loading Wet has to turn
  // it on again.
  ASSERT_EQ(LoadMixingArea("Dry"), 1);
  EXPECT_EQ(Value(p, MIXER_MIX), 0.0) << "the file's flag shows";
  ASSERT_EQ(LoadMixingArea("Wet"), 1);
  EXPECT_EQ(Value(p, MIXER_MIX), 1.0);
}

TEST_F(MixerPalette, AreasAreMadeChosenAndDeletedThroughTheMenu) {
  ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
  QkPalette* p = Mixer();
  QkMenu* menu = Menu();
  ASSERT_NE(menu, nullptr);
  EXPECT_STREQ(QkPopupItemTextOfQk(menu, SET_MENU_NEW), "New Mixing Area");
  EXPECT_STREQ(QkPopupItemTextOfQk(menu, SET_MENU_DELETE), "Delete Mixing Area");
  // The names of the areas start at item 4, after the commands, so the second area is item 5.
  EXPECT_STREQ(QkPopupItemTextOfQk(menu, 4), "Default");
  EXPECT_EQ(QkPopupItemCheckedQk(menu, 4), 1);
  // A new area: the one in use is saved, the new one is the background colour, mixing.
  SetAreaPixel(0, 0, {1, 2, 3});
  // Mix off and the odd pixel at (0, 0) mark the Default area, so that it can be told from the new
  // one in its file and when it is loaded again.
  Change(p, MIXER_MIX, 0);
  BackgroundColor = {0, 0, 1, 1};
  // The answers are lined up before the menu choice that opens the dialog: the first types the
  // name, the second presses OK.
  Expect(PALETTE_NEW_MIXING_AREA, {[](QkPalette* d) {
                                     EXPECT_STREQ(QkPaletteTitleQk(d), "Enter New Mixing Area Name");
                                     QkSimulateTypingQk(d, 1, "Sky & Sea");
                                   },
                                   PressOk});
  Choose(SET_MENU_NEW);
  EXPECT_STREQ(MixerName, "Sky & Sea");
  EXPECT_EQ(AreaAt(0, 0), (Rgb{0, 0, 255}));
  EXPECT_EQ(MixEnabled, 1);
  EXPECT_EQ(Value(p, MIXER_MIX), 1.0);
  const std::string saved = velmotest::ReadWholeFile(Folder() + "/Default");
  // 12 bytes come before the pixels, then 208 x 144 x 3 = 89,856 bytes of colour, then 4 for the
  // Mix flag: 89,872 in all, with the flag at 89,868.
  ASSERT_EQ(saved.size(), 89872u);
  EXPECT_EQ(saved.substr(12, 3), "\x01\x02\x03");
  // The length is given because a plain literal would end at its first zero byte and compare as
  // empty.
  EXPECT_EQ(saved.substr(89868), std::string("\0\0\0\0", 4)) << "Mix was off";
  // The new area's file is there at once, before anything switches away from it.
  const std::string fresh = velmotest::ReadWholeFile(Folder() + "/Sky & Sea");
  ASSERT_EQ(fresh.size(), 89872u);
  EXPECT_EQ(fresh.substr(12, 3), std::string("\0\0\xFF", 3));
  menu = Menu();
  EXPECT_STREQ(QkPopupItemTextOfQk(menu, 5), "Sky && Sea") << "a name's & is no mnemonic";
  EXPECT_EQ(QkPopupItemCheckedQk(menu, 5), 1);
  messages.clear();
  // Differs from Default in case alone and is still refused, so names are compared without regard
  // to case.
  Expect(PALETTE_NEW_MIXING_AREA, {[](QkPalette* d) { QkSimulateTypingQk(d, 1, "DEFAULT"); }, PressOk});
  Choose(SET_MENU_NEW);
  EXPECT_EQ(messages, std::vector<std::string>{"Mixer already exists!"});
  // A slash in the name must neither make a folder called a nor change the area in use.
  Expect(PALETTE_NEW_MIXING_AREA, {[](QkPalette* d) { QkSimulateTypingQk(d, 1, "a/b"); }, PressOk});
  Choose(SET_MENU_NEW);
  EXPECT_STREQ(MixerName, "Sky & Sea");
  EXPECT_FALSE(fs::exists(Folder() + "/a"));
  // Choosing saves the one in use and loads the chosen one.
  SetAreaPixel(5, 5, {9, 9, 9});
  Choose(4);
  EXPECT_STREQ(MixerName, "Default");
  EXPECT_EQ(AreaAt(0, 0), (Rgb{1, 2, 3}));
  EXPECT_EQ(MixEnabled, 0);
  EXPECT_EQ(Value(p, MIXER_MIX), 0.0);
  // Pixel (5, 5) is number 5 x 208 + 5 = 1045, at three bytes each after the first 12: offset
  // 3147.
  EXPECT_EQ(velmotest::ReadWholeFile(Folder() + "/Sky & Sea").substr(12 + (5 * 208 + 5) * 3, 3), "\x09\x09\x09");
  // Deleting the one in use loads the first left; the last one leaves no name.
  QkScriptAnswerQk(1);
  Choose(SET_MENU_DELETE);
  EXPECT_FALSE(fs::exists(Folder() + "/Default"));
  EXPECT_STREQ(MixerName, "Sky & Sea");
  EXPECT_EQ(AreaAt(0, 0), (Rgb{0, 0, 255}));
  // The answer to the question is scripted before the choice that asks it.
  QkScriptAnswerQk(1);
  Choose(SET_MENU_DELETE);
  EXPECT_STREQ(MixerName, "");
  EXPECT_TRUE(fs::is_empty(Folder()));
  EXPECT_EQ(AreaAt(0, 0), (Rgb{0, 0, 255})) << "the area stays";
  // With no name left, saving must fail and create no file, or a deleted area would leave
  // something behind in the folder.
  EXPECT_EQ(SaveMixingArea(MixerName), 0) << "quit writes nothing back";
  EXPECT_TRUE(fs::is_empty(Folder()));
}

}  // namespace
