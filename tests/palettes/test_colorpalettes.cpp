// What the four colour palettes share: the colour each sets paints the next stroke, and the
// whole program keeps the swatch set and the mixing area in use across a quit and a start,
// to the byte.
#include "palettes_fixture.h"

#include <array>
#include <cmath>
#include <filesystem>

#include "app/prefs.h"
#include "app/startup.h"
#include "core/globals.h"
#include "palettes/colorpalettes.h"

namespace fs = std::filesystem;

namespace {

using namespace palettetest;

class ColorPalettes : public PaletteTest {};

// Each case starts from the same red, sets a colour through one palette, then draws. The result is
// checked twice: in the foreColor stored with the front shape and in the canvas pixel under the
// stroke.
TEST_F(ColorPalettes, TheColourSetInEachOfTheFourPalettesPaintsTheNextStroke) {
  ASSERT_NE(OpenCanvas(TOOL_FREEHAND), nullptr);
  ScanSwatchSets();
  LoadDefaultSwatchSet();
  CreateDefaultMixingArea();
  struct Case {
    const char* palette;
    std::function<void()> set;
    std::array<double, 3> color;
  };
  const Case cases[] = {
      {"Swatches",
       [this] {
         ToggleSwatchesPalette();
         // Swatch index 12 in rows of ten, with cells 19 pixels apart: column 2 and row 1, so the
         // click at (47, 28) lands mid-cell.
         Click(Gadget(FindPaletteQk(PALETTE_SWATCHES), SWATCHES_GRID), 12 % 10 * 19 + 9, 12 / 10 * 19 + 9);
       },
       {1.0, 0.603, 0.0}},
      {"Mixer",
       [this] {
         ToggleMixerPalette();
         QkPalette* p = FindPaletteQk(PALETTE_MIXER);
         // The pixel at x 30, y 40, four bytes to a pixel, with the colour in bytes 1 to 3. 51,
         // 102 and 204 over 255 give exactly 0.2, 0.4 and 0.8, and the click below hits the same
         // point.
         UBYTE* px = MixingBitmap->base + (size_t)40 * MixingBitmap->rowBytes + 30 * 4;
         px[1] = 51, px[2] = 102, px[3] = 204;
         Change(p, MIXER_MIX, 0);
         Click(Gadget(p, MIXER_SURFACE), 30, 40);
       },
       {0.2, 0.4, 0.8}},
      {"Picker",
       [this] {
         TogglePickerPalette();
         // Hue 2/3 at saturation 1 and the value of the red before: blue.
         Click(Gadget(FindPaletteQk(PALETTE_PICKER), PICKER_PALETTE_FIELD), 138, 0);
       },
       {0.0, 0.0, 1.0}},
      {"Sliders",
       [this] {
         ToggleSlidersPalette();
         // The slider counts in percent and changes green alone, so the red set before the case
         // supplies the 1.0 in the expected colour.
         Change(FindPaletteQk(PALETTE_SLIDERS), SLIDERS_GREEN, 50);
       },
       {1.0, 0.5, 0.0}},
  };
  // Each stroke gets its own row (6, 16, 26, 36), so none is drawn over an earlier one.
  double y = 6;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.palette);
    // Put back for each case, because the picker and slider cases change only part of the colour
    // and rely on starting from red.
    ForegroundColor = {1, 0, 0, 1};
    c.set();
    // Must be read before the drag: the expected pixel is the new colour composited over what was
    // there.
    const Px bg = At(Frame(), 40, (LONG)y);
    Drag({{30, y}, {50, y}});
    const double* fore = ShapeOf(Front())->foreColor;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(fore[i], c.color[i], 1e-12) << i;
    EXPECT_EQ(At(Frame(), 40, (LONG)y), Over(bg, c.color[0], c.color[1], c.color[2], 1.0));
    y += 10;
  }
}

TEST_F(ColorPalettes, EachOpensAndClosesWithItsWindowMenuTextAndVisibilityBit) {
  struct Case {
    const char* title;
    LONG id;
    void (*toggle)();
    LONG menuItem;
    const char* show;
    const char* hide;
    ULONG bit;
  };
  const Case cases[] = {
      {"Swatches", PALETTE_SWATCHES, ToggleSwatchesPalette, 202, "Show &Swatches", "Hide &Swatches", 0x4},
      {"Mixer", PALETTE_MIXER, ToggleMixerPalette, 203, "Show &Mixer", "Hide &Mixer", 0x8},
      {"Picker", PALETTE_PICKER, TogglePickerPalette, 204, "Show &Picker", "Hide &Picker", 0x10},
      {"Sliders", PALETTE_SLIDERS, ToggleSlidersPalette, 205, "Show Sli&ders", "Hide Sli&ders", 0x20},
  };
  // The Window menu's items, as the menu bar has them.
  AddMenuQk(6, "Window", nullptr);
  for (const Case& c : cases) AddMenuItemQk(6, c.menuItem, c.show, 0, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // Bit 0x1 belongs to none of the four palettes. It has to survive both toggles, so opening
    // Swatches gives 0x5 and closing it gives 0x1 again.
    PaletteVisibility = 0x1;
    c.toggle();
    QkRunPendingQk(100);
    ASSERT_NE(FindPaletteQk(c.id), nullptr);
    EXPECT_STREQ(QkPaletteTitleQk(FindPaletteQk(c.id)), c.title);
    EXPECT_EQ(PaletteVisibility, 0x1 | c.bit);
    EXPECT_STREQ(MenuItemTextQk(c.menuItem), c.hide);
    c.toggle();
    QkRunPendingQk(100);
    EXPECT_EQ(FindPaletteQk(c.id), nullptr);
    EXPECT_EQ(PaletteVisibility, 0x1u);
    EXPECT_STREQ(MenuItemTextQk(c.menuItem), c.show);
  }
}

// ---------------------------------------------------------------------------------------
// The whole program, started twice.

struct Session {
  std::vector<std::function<void()>> entries;
  std::vector<std::string> messages;
};

// Entries count from 1, so entry 1 runs entries[0], and a call past the end of the list only asks
// to quit. A failed ASSERT inside an entry returns from that lambda alone, so ExitQk is still
// reached and WinMain can end.
void Driver(void* user, int entry) {
  auto* r = static_cast<Session*>(user);
  if (entry <= (int)r->entries.size()) r->entries[(size_t)entry - 1]();
  ExitQk();
}

class ColorPaletteSets : public ::testing::Test {
 protected:
  void SetUp() override {
    gScript = &script;
    QkSetPaletteWatchQk(WatchDialogs, nullptr);
    QkSetClockQk(QK_CLOCK_MANUAL, 25);
  }
  // The hooks hold pointers to the test's Session locals, already destroyed by now, and gScript
  // points into this fixture, so all are cleared here.
  void TearDown() override {
    QkSetDriverQk(nullptr, nullptr);
    QkSetMessageSinkQk(nullptr, nullptr, 1);
    QkSetPaletteWatchQk(nullptr, nullptr);
    QkSetClockQk(QK_CLOCK_REAL, 0);
    gScript = nullptr;
  }
  int Start(Session& run) {
    QkSetDriverQk(Driver, &run);
    QkSetMessageSinkQk([](void* r, const char* text, int) { static_cast<Session*>(r)->messages.push_back(text); }, &run, 0);
    // Both starts share one process. Resetting the preferences first means the second run can't
    // pass on values the first left in them.
    SetPreferenceDefaults();
    return WinMain(nullptr, nullptr, "", 0);
  }
  static QkItem* Item(LONG palette, LONG id) {
    QkPalette* saved = GetCurrentPaletteQk();
    QkItem* item = SetCurrentPaletteQk(palette) ? FindItemQk(id) : nullptr;
    // Restores the caller's current palette whether or not the lookup succeeded.
    SetCurrentPaletteObjQk(saved);
    return item;
  }
  static void Deliver(QkItem* item, UWORD message, LONG x, LONG y, ULONG q = 0) {
    QkSimulateMouseQk(item, message, x, y, q);
    QkRunPendingQk(200);
  }
  void MakeSet(LONG paletteId, LONG menuId, LONG dialogId, const char* name) {
    // The script has to be ready before the popup is simulated, since choosing New brings up the
    // dialog it answers. Resetting next to 0 lets a second call start again from the first step.
    script.id = dialogId;
    script.steps = {[name](QkPalette* d) { QkSimulateTypingQk(d, 1, name); }, PressOk};
    script.next = 0;
    QkItem* menu = Item(paletteId, menuId);
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(QkSimulatePopupQk(QkGadgetPopupMenuQk(menu), menu, SET_MENU_NEW), 1);
    QkRunPendingQk(200);
  }
  std::string Read(const std::string& file) { return velmotest::ReadWholeFile(home.file(file)); }

  velmotest::TempHome home;
  DialogScript script;
};

TEST_F(ColorPaletteSets, TheSetsInUseAreSavedAtQuitAndLoadedAtTheNextStartToTheByte) {
  Session first;
  first.entries = {[this] {
    ASSERT_NE(FindPaletteQk(PALETTE_SWATCHES), nullptr) << "start-up opens the colour palettes";
    ASSERT_NE(FindPaletteQk(PALETTE_MIXER), nullptr);
    EXPECT_STREQ(SwatchSetName, "Default");
    EXPECT_EQ(SwatchCount, 30);
    EXPECT_STREQ(MixerName, "Default");
    ASSERT_NE(MixingBitmap, nullptr);
    const UBYTE* white = MixingBitmap->base + 10 * 4;
    EXPECT_EQ((int)white[1] + white[2] + white[3], 3 * 255) << "a first start mixes on white";
    // A set of its own, with swatches a click past the last one appends.
    MakeSet(PALETTE_SWATCHES, SWATCHES_MENU, PALETTE_NEW_SWATCH_SET, "Mine");
    EXPECT_STREQ(SwatchSetName, "Mine");
    QkItem* grid = Item(PALETTE_SWATCHES, SWATCHES_GRID);
    // Components with four decimals show the rounding in the saved file: 0.1234 becomes 0.123,
    // 0.9876 becomes 0.988 and 0.0004 becomes 0.000.
    for (const auto& c : {std::array<double, 4>{0.1234, 0.5, 0.9876, 1}, {1, 0.25, 0, 1}, {0.3333, 0.6666, 0.0004, 1}}) {
      SetForegroundColor(c.data(), 0);
      // With 19-pixel cells, (100, 100) is column 5, row 5, or index 55. That is past the end of
      // the set for all three clicks, so each one appends.
      Deliver(grid, QK_MSG_PRESS, 100, 100);
      Deliver(grid, QK_MSG_RELEASE, 100, 100);
    }
    EXPECT_EQ(SwatchCount, 3);
    // An area of its own, smeared.
    MakeSet(PALETTE_MIXER, MIXER_MENU, PALETTE_NEW_MIXING_AREA, "Wet");
    EXPECT_STREQ(MixerName, "Wet");
    QkItem* surface = Item(PALETTE_MIXER, MIXER_SURFACE);
    const double red[4] = {1, 0, 0, 1};
    SetForegroundColor(red, 0);
    Deliver(surface, QK_MSG_PRESS, 50, 50);
    Deliver(surface, QK_MSG_MOVE, 90, 60, QK_QUAL_DRAG);
    Deliver(surface, QK_MSG_RELEASE, 90, 60, QK_QUAL_DRAG);
  }};
  ASSERT_EQ(Start(first), 0);
  EXPECT_TRUE(first.messages.empty()) << first.messages.front();
  // Read only after Start returns, because the sets are written at quit, and kept to compare with
  // what the second quit writes.
  const std::string mine = Read("Swatches/Mine"), wet = Read("Mixers/Wet");
  EXPECT_EQ(mine, "// Trevanix Velmo Swatch definitions\n// Version 1.0\n\n"
                  "0.123 0.500 0.988\n1.000 0.250 0.000\n0.333 0.667 0.000\n");
  ASSERT_EQ(wet.size(), 89872u);
  EXPECT_NE(wet.substr(12 + (50 * 208 + 50) * 3, 3), "\x00\x00\x00") << "the smear is in it";
  // The newlines on both sides make this match a whole line, not part of a longer key or value.
  EXPECT_NE(Read("velmo.ini").find("\nSwatchSet=Mine\n"), std::string::npos);
  EXPECT_NE(Read("velmo.ini").find("\nMixerName=Wet\n"), std::string::npos);

  Session second;
  second.entries = {[] {
    EXPECT_STREQ(SwatchSetName, "Mine");
    ASSERT_EQ(SwatchCount, 3);
    // The rounded 0.123, not the 0.1234 set in the first run, shows that the swatch came from the
    // file and not from memory.
    EXPECT_EQ(SwatchAt(0)->red, 0.123);
    EXPECT_STREQ(MixerName, "Wet");
    EXPECT_EQ(MixEnabled, 1);
  }};
  ASSERT_EQ(Start(second), 0);
  EXPECT_TRUE(second.messages.empty());
  EXPECT_EQ(Read("Swatches/Mine"), mine) << "saved again as it was read";
  EXPECT_EQ(Read("Mixers/Wet"), wet);
}

}  // namespace
