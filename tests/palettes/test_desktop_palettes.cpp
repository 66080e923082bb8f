// The paint palettes on a real desktop (tests/support/with_desktop.sh), with the pointer and
// the keys of the X server (xdotool) as a user's: the Coordinates palette follows the pointer
// over the movie, a click on the foreground well opens the Color Picker, a drag in its field
// and OK choose the colour, the Modes palette's check box and slider set Preserve
// Transparency and the opacity, and the next Freehand stroke paints with them. Skipped
// elsewhere.
//
// Nothing sleeps: what must happen while the modal picker is up is a job of its own loop,
// each step waiting for its condition with a deadline; the rest waits in the program's loop.
// The check box is the first click after the picker closed, as a user goes on at once.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/prefs.h"
#include "app/startup.h"
#include "document/document.h"
#include "engine/brush.h"
#include "engine/channelmode.h"
#include "engine/drawmodes.h"
#include "document/objects.h"
#include "objects/stroke.h"
#include "core/changes.h"
#include "engine/gradient.h"
#include "engine/profile.h"
#include "palettes/brushes.h"
#include "palettes/editbrush.h"
#include "palettes/editgradient.h"
#include "palettes/colorpicker.h"
#include "palettes/coordinates.h"
#include "palettes/modes.h"
#include "palettes/paintcolors.h"
#include "palettes/palettes.h"
#include "qk_drive.h"
#include "qklib.h"
#include "support/desktop_script.h"
#include "support/program_tour.h"
#include "support/testenv.h"
#include "tools/tools.h"
#include "view/docwindow.h"

namespace {

using velmotest::JobScript;
using velmotest::OnDesktop;
using velmotest::XDo;

bool Sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// The palette is the window the window manager gives the keyboard (and a click) to: a click
// on another window would only make it the active one.
bool Activate(QkPalette* p) {
  ActivatePaletteQk(p, 1);
  // Without a window manager nobody says which window is active, and a click goes through.
  if (std::string(getenv("VELMO_DESKTOP")) == "none") return true;
  static ULONG wanted;
  wanted = QkPaletteWindowIdQk(p);
  return QkRunUntilQk([](void*) { return velmotest::ActiveWindowIs(wanted) ? 1 : 0; }, 8000, nullptr) == 1;
}

bool MakeMovie(const std::string& path) {
  return Sh("ffmpeg -nostdin -y -loglevel error -f lavfi -i testsrc=size=160x120:rate=25 -frames:v 3 -c:v png '" +
            path + "'");
}

using velmotest::Until;

// Where a gadget's point is on the screen, as xdotool's "x y".
std::string ScreenPoint(QkItem* item, LONG x, LONG y) {
  LONG sx = 0, sy = 0;
  EXPECT_EQ(QkGadgetScreenPointQk(item, x, y, &sx, &sy), 1);
  return std::to_string(sx) + " " + std::to_string(sy);
}

// The screen point of a document point of the window.
std::string DocumentPoint(DocumentWindow* w, LONG x, LONG y) {
  const double z = w->zoom / 65536.0;
  return ScreenPoint(w->displayGadget, w->offsetX + (LONG)std::lround((x - w->visible.x) * z),
                     w->offsetY + (LONG)std::lround((y - w->visible.y) * z));
}

QkItem* GadgetOf(LONG palette, LONG id) {
  QkPalette* saved = GetCurrentPaletteQk();
  QkItem* item = SetCurrentPaletteQk(palette) ? FindItemQk(id) : nullptr;
  SetCurrentPaletteObjQk(saved);
  return item;
}

std::string gShots;
void Shoot(QkPalette* p, const std::string& name) {
  if (!gShots.empty()) {
    EXPECT_EQ(QkSavePaletteImageQk(p, (gShots + "/" + name + ".png").c_str()), 1) << name;
  }
}

class DesktopPalettes : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!OnDesktop()) {
      GTEST_SKIP() << "needs a desktop: run under tests/support/with_desktop.sh";
    }
    if (!Sh("command -v ffmpeg")) {
      GTEST_SKIP() << "ffmpeg is not installed";
    }
    movie = home.file("shot.mov");
    ASSERT_TRUE(MakeMovie(movie));
    if (const char* dir = getenv("VELMO_SCREENSHOTS")) {
      gShots = std::string(dir) + "/" + getenv("VELMO_DESKTOP");
      std::filesystem::create_directories(gShots);
    }
    velmotest::ResetTour();
    QkSetPaletteWatchQk(velmotest::WatchForTour, nullptr);
    QkSetMessageSinkQk([](void*, const char*, int) {}, nullptr, 0);
  }
  void TearDown() override {
    QkSetPaletteWatchQk(nullptr, nullptr);
    QkSetMessageSinkQk(nullptr, nullptr, 1);
    velmotest::Tour().tour = nullptr;
    velmotest::Tour().watch = nullptr;
    gShots.clear();
  }
  velmotest::TempHome home;
  std::string movie;
};

TEST_F(DesktopPalettes, APickedColourAndTheModesSettingsReachTheNextStrokeDrawnWithThePointer) {
  // The field point the drag ends on, and the colour it stands for from white (hue 0,
  // saturation 0, value 1): hue 205 / 255, saturation 1 - 25 / 199, value 1.
  constexpr LONG kFieldX = 205, kFieldY = 25;
  double expected[3];
  HsvToRgb(kFieldX / 255.0, 1 - kFieldY / 199.0, 1.0, expected);
  JobScript picker;
  int reached = 0;
  velmotest::Tour().watch = [&](QkPalette* p, int event) {
    if (event != QK_EV_SHOWN || PaletteIdQk(p) != PALETTE_COLOR_PICKER) return;
    // The dialog is up: drag in its field, then OK, with the real pointer.
    QkItem* field = GadgetOf(PALETTE_COLOR_PICKER, PICKER_FIELD);
    QkItem* ok = GadgetOf(PALETTE_COLOR_PICKER, PICKER_OK);
    picker.rescue = [p] { QkSimulateClickQk(p, PICKER_CANCEL); };
    picker.steps = {
        {"the picker on the screen", [field] { LONG x, y; return QkGadgetScreenPointQk(field, 0, 0, &x, &y) == 1; },
         [field] {
           XDo("mousemove " + ScreenPoint(field, 100, 100) + " mousedown 1");
           XDo("mousemove " + ScreenPoint(field, 150, 60));
           XDo("mousemove " + ScreenPoint(field, kFieldX, kFieldY) + " mouseup 1");
         }},
        {"the drag reached the sliders",
         [] {
           QkItem* hue = GadgetOf(PALETTE_COLOR_PICKER, PICKER_HUE);
           return hue && std::fabs(hue->value - kFieldX / 255.0 * 360) < 1e-9;
         },
         [p] { Shoot(p, "color-picker-dragged"); }},
        {"OK", nullptr, [ok] { XDo("mousemove " + ScreenPoint(ok, 10, 5) + " click 1"); }},
    };
    picker.next = 0;
    velmotest::Start(&picker);
  };
  velmotest::Tour().tour = [&] {
    DocumentWindow* w = CurrentDocumentWindow;
    ASSERT_NE(w, nullptr) << "the movie opened in a window";
    QkPalette* modes = FindPaletteQk(PALETTE_MODES);
    QkPalette* coordinates = FindPaletteQk(PALETTE_COORDINATES);
    ASSERT_NE(modes, nullptr) << "start-up opens the Modes palette";
    ASSERT_NE(coordinates, nullptr) << "and the Coordinates palette";
    Brush* b = CreateBrush(BRUSH_RECTANGULAR, 8, 1.0);
    ASSERT_NE(b, nullptr);
    if (SpareBrush && SpareBrush != CurrentBrush) FreeBrush(SpareBrush);
    CurrentBrush = SpareBrush = b;
    SetCurrentTool(TOOL_FREEHAND);
    auto doc = [w](LONG x, LONG y) { return DocumentPoint(w, x, y); };
    // The pointer over the movie: the Coordinates palette follows it.
    ActivatePaletteQk(w->palette, 1);
    XDo("mousemove " + doc(40, 30));
    EXPECT_TRUE(Until([] { return std::string(CoordinatesReadoutText(READOUT_X)) == "X: 40"; })) << CoordinatesReadoutText(READOUT_X);
    EXPECT_STREQ(CoordinatesReadoutText(READOUT_Y), "Y: 30");
    EXPECT_STRNE(CoordinatesReadoutText(READOUT_RED), "R:") << "the pixel under it";
    Shoot(coordinates, "coordinates-over-the-movie");

    // The foreground well, clicked: the picker comes up and its answer is the colour.
    EXPECT_TRUE(Activate(modes));
    QkItem* well = GadgetOf(PALETTE_MODES, MODES_FOREGROUND);
    XDo("mousemove " + ScreenPoint(well, 16, 16) + " click 1");
    EXPECT_TRUE(Until([&] { return ForegroundColor.red != 1.0 || ForegroundColor.green != 1.0 || ForegroundColor.blue != 1.0; }))
        << "the picker chose a colour";
    EXPECT_FALSE(picker.failed);
    EXPECT_EQ(FindPaletteQk(PALETTE_COLOR_PICKER), nullptr);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR((&ForegroundColor.red)[i], expected[i], 1e-12) << i;
    EXPECT_TRUE(Until([&] { return QkGadgetScreenPixelQk(well, 16, 16) != 0xFFFFFF; })) << "the well shows it";
    Shoot(modes, "modes-after-picking");

    // Straight after it Preserve Transparency clicked, once, the Opacity slider's knob dragged
    // from its right end halfway back.
    QkItem* preserve = GadgetOf(PALETTE_MODES, MODES_PRESERVE_TRANSPARENCY);
    XDo("mousemove " + ScreenPoint(preserve, preserve->width / 2, preserve->height / 2) + " click 1");
    EXPECT_TRUE(Until([] { return PreserveTransparency == 1; })) << "Preserve Transparency";
    QkItem* opacity = GadgetOf(PALETTE_MODES, MODES_OPACITY);
    XDo("mousemove " + ScreenPoint(opacity, opacity->width - 4, opacity->height / 2) + " mousedown 1");
    XDo("mousemove " + ScreenPoint(opacity, opacity->width * 3 / 4, opacity->height / 2));
    XDo("mousemove " + ScreenPoint(opacity, opacity->width / 2, opacity->height / 2) + " mouseup 1");
    EXPECT_TRUE(Until([] { return PaintOpacity > 0.2 && PaintOpacity < 0.8; })) << PaintOpacity;
    const double chosenOpacity = PaintOpacity;

    // A stroke along the movie with the pointer.
    ActivatePaletteQk(w->palette, 1);
    XDo("mousemove " + doc(20, 60) + " mousedown 1");
    for (LONG x = 40; x <= 120; x += 20) XDo("mousemove " + doc(x, 60));
    XDo("mouseup 1");
    auto stroke = [] {
      return IsListEmpty(&CurrentDocument->objects)
                 ? nullptr
                 : static_cast<StrokeShape*>(reinterpret_cast<ObjectNode*>(CurrentDocument->objects.lh_Head)->shape);
    };
    ASSERT_TRUE(Until([&] { return stroke() && !stroke()->isNew; })) << "the stroke was drawn";
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(stroke()->foreColor[i], expected[i], 1e-12) << i;
    EXPECT_EQ(stroke()->opacity, chosenOpacity);
    EXPECT_TRUE(stroke()->flags & SHAPE_PRESERVE_TRANSPARENCY);
    EXPECT_STREQ(CoordinatesReadoutText(READOUT_WIDTH), "W: 100") << "the drag's extent";
    reached = 1;
    // Nothing to save at quit.
    CurrentDocument->flags &= ~DOC_CHANGED;
  };
  SetPreferenceDefaults();
  EXPECT_EQ(WinMain(nullptr, nullptr, movie.c_str(), 0), 0);
  EXPECT_EQ(reached, 1);
}

TEST_F(DesktopPalettes, TheColourChosenInEachColourPaletteWithThePointerPaintsTheNextStroke) {
  int reached = 0;
  velmotest::Tour().tour = [&] {
    DocumentWindow* w = CurrentDocumentWindow;
    ASSERT_NE(w, nullptr) << "the movie opened in a window";
    for (LONG id : {(LONG)PALETTE_SWATCHES, (LONG)PALETTE_MIXER, (LONG)PALETTE_PICKER, (LONG)PALETTE_SLIDERS})
      ASSERT_NE(FindPaletteQk(id), nullptr) << "start-up opens palette " << id;
    Brush* b = CreateBrush(BRUSH_RECTANGULAR, 6, 1.0);
    ASSERT_NE(b, nullptr);
    if (SpareBrush && SpareBrush != CurrentBrush) FreeBrush(SpareBrush);
    CurrentBrush = SpareBrush = b;
    SetCurrentTool(TOOL_FREEHAND);
    auto doc = [w](LONG x, LONG y) { return DocumentPoint(w, x, y); };
    auto front = [] {
      return IsListEmpty(&CurrentDocument->objects) ? nullptr : reinterpret_cast<ObjectNode*>(CurrentDocument->objects.lh_Head);
    };
    // A stroke across the movie with the pointer; the colour it was drawn with.
    LONG strokes = 0;
    auto stroke = [&](LONG y) -> std::array<double, 3> {
      ActivatePaletteQk(w->palette, 1);
      XDo("mousemove " + doc(20, y) + " mousedown 1");
      for (LONG x = 40; x <= 120; x += 20) XDo("mousemove " + doc(x, y));
      XDo("mouseup 1");
      ++strokes;
      EXPECT_TRUE(Until([&] {
        ObjectNode* o = front();
        return o && CountListQk(&CurrentDocument->objects) == strokes && !static_cast<StrokeShape*>(o->shape)->isNew;
      })) << "the stroke at " << y << " was drawn";
      const double* c = front() ? static_cast<StrokeShape*>(front()->shape)->foreColor : nullptr;
      return c ? std::array<double, 3>{c[0], c[1], c[2]} : std::array<double, 3>{-1, -1, -1};
    };
    auto fore = [] { return std::array<double, 3>{ForegroundColor.red, ForegroundColor.green, ForegroundColor.blue}; };

    // Swatches: swatch 13 of the built-in set, (1, 0.603, 0).
    QkPalette* swatches = FindPaletteQk(PALETTE_SWATCHES);
    EXPECT_TRUE(Activate(swatches));
    QkItem* grid = GadgetOf(PALETTE_SWATCHES, SWATCHES_GRID);
    XDo("mousemove " + ScreenPoint(grid, 2 * 19 + 9, 1 * 19 + 9) + " click 1");
    EXPECT_TRUE(Until([&] { return fore() == std::array<double, 3>{1.0, 0.603, 0.0}; })) << "the swatch was picked";
    Shoot(swatches, "swatches");
    EXPECT_EQ(stroke(20), (std::array<double, 3>{1.0, 0.603, 0.0}));

    // Picker: a drag in the field ending at hue 138 / 207, saturation 1 - 32 / 127, at the
    // value of the colour before (1).
    QkPalette* picker = FindPaletteQk(PALETTE_PICKER);
    EXPECT_TRUE(Activate(picker));
    QkItem* field = GadgetOf(PALETTE_PICKER, PICKER_PALETTE_FIELD);
    XDo("mousemove " + ScreenPoint(field, 60, 100) + " mousedown 1");
    XDo("mousemove " + ScreenPoint(field, 100, 60));
    XDo("mousemove " + ScreenPoint(field, 138, 32) + " mouseup 1");
    double expected[3];
    HsvToRgb(138.0 / 207, 1 - 32.0 / 127, 1.0, expected);
    const std::array<double, 3> picked = {expected[0], expected[1], expected[2]};
    EXPECT_TRUE(Until([&] { return fore() == picked; })) << "the field's colour was set";
    Shoot(picker, "picker");
    EXPECT_EQ(stroke(40), picked);

    // Sliders: the G knob dragged from its place to the slider's middle.
    QkPalette* sliders = FindPaletteQk(PALETTE_SLIDERS);
    EXPECT_TRUE(Activate(sliders));
    QkItem* green = GadgetOf(PALETTE_SLIDERS, SLIDERS_GREEN);
    const double before = green->value;
    const LONG knob = (LONG)std::lround(4 + (green->width - 8) * before / 100.0);
    XDo("mousemove " + ScreenPoint(green, knob, green->height / 2) + " mousedown 1");
    XDo("mousemove " + ScreenPoint(green, (knob + green->width / 2) / 2, green->height / 2));
    XDo("mousemove " + ScreenPoint(green, green->width / 2, green->height / 2) + " mouseup 1");
    EXPECT_TRUE(Until([&] { return std::fabs(ForegroundColor.green - before / 100) > 0.05; })) << before;
    const std::array<double, 3> slid = fore();
    EXPECT_EQ(slid[0], picked[0]) << "only green moved";
    EXPECT_EQ(slid[2], picked[2]);
    Shoot(sliders, "sliders");
    EXPECT_EQ(stroke(60), slid);

    // Mixer: Mix clicked off, then a click on the surface picks its colour.
    QkPalette* mixer = FindPaletteQk(PALETTE_MIXER);
    const double mixColor[3] = {0.2, 0.4, 0.6};
    FillMixingArea(mixColor);
    UpdatePaletteGadget(mixer, MIXER_SURFACE);
    EXPECT_TRUE(Activate(mixer));
    QkItem* mix = GadgetOf(PALETTE_MIXER, MIXER_MIX);
    XDo("mousemove " + ScreenPoint(mix, mix->width / 2, mix->height / 2) + " click 1");
    EXPECT_TRUE(Until([] { return MixEnabled == 0; })) << "Mix is off";
    QkItem* surface = GadgetOf(PALETTE_MIXER, MIXER_SURFACE);
    XDo("mousemove " + ScreenPoint(surface, 100, 70) + " click 1");
    EXPECT_TRUE(Until([&] { return fore() == std::array<double, 3>{0.2, 0.4, 0.6}; })) << "the surface's colour was picked";
    EXPECT_TRUE(Until([&] { return QkGadgetScreenPixelQk(surface, 100, 70) == 0x336699; })) << "the surface shows its area";
    Shoot(mixer, "mixer");
    EXPECT_EQ(stroke(80), (std::array<double, 3>{0.2, 0.4, 0.6}));
    reached = 1;
    CurrentDocument->flags &= ~DOC_CHANGED;
  };
  SetPreferenceDefaults();
  EXPECT_EQ(WinMain(nullptr, nullptr, movie.c_str(), 0), 0);
  EXPECT_EQ(reached, 1);
}

// The Brushes palette's empty cell clicked with the pointer makes a brush and opens Edit
// Brush; a drag in its profile editor shapes the brush, the next stroke is painted with it;
// a click on Edit Gradient's colour bar adds a tag of the foreground colour.
TEST_F(DesktopPalettes, ABrushMadeAndShapedWithThePointerPaintsTheNextStroke) {
  int reached = 0;
  velmotest::Tour().tour = [&] {
    DocumentWindow* w = CurrentDocumentWindow;
    ASSERT_NE(w, nullptr);
    // The Film Strip's column would take the room Edit Brush opens in.
    ClosePaletteByIdQk(15);
    if (!FindPaletteQk(PALETTE_BRUSHES_ID)) ToggleBrushesPalette();
    QkPalette* brushes = FindPaletteQk(PALETTE_BRUSHES_ID);
    ASSERT_NE(brushes, nullptr);
    // The cell after the last brush.
    while (CountListQk(&BrushList) % 5 == 0 || CountListQk(&BrushList) > 14) {
      Node* n = RemTail(&BrushList);
      if (reinterpret_cast<Brush*>(n) == CurrentBrush) CurrentBrush = nullptr;
      FreeBrush(reinterpret_cast<Brush*>(n));
    }
    PostChange(CHANGE_BRUSH);
    DispatchChanges();
    const LONG count = CountListQk(&BrushList);
    EXPECT_TRUE(Activate(brushes));
    QkItem* grid = GadgetOf(PALETTE_BRUSHES_ID, BRUSHES_GRID);
    XDo("mousemove " + ScreenPoint(grid, (count % 5) * 32 + 16, (count / 5) * 32 + 16) + " click 1");
    ASSERT_TRUE(Until([] { return FindPaletteQk(PALETTE_EDIT_BRUSH) != nullptr; })) << "Edit Brush opened";
    ASSERT_EQ(CountListQk(&BrushList), count + 1);
    Brush* made = CurrentBrush;
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->diameter, 16.0);
    // A point pulled down in the middle of the profile.
    QkPalette* edit = FindPaletteQk(PALETTE_EDIT_BRUSH);
    EXPECT_TRUE(Activate(edit));
    QkItem* editor = GadgetOf(PALETTE_EDIT_BRUSH, EDIT_BRUSH_PROFILE);
    const LONG left = EDIT_BRUSH_PROFILE_WIDTH - 132, bottom = EDIT_BRUSH_PROFILE_HEIGHT - 4;
    XDo("mousemove " + ScreenPoint(editor, left + 64, bottom - 120) + " mousedown 1");
    XDo("mousemove " + ScreenPoint(editor, left + 64, bottom - 60));
    XDo("mousemove " + ScreenPoint(editor, left + 64, bottom - 32) + " mouseup 1");
    ASSERT_TRUE(Until([made] { return ProfileCurveCountPoints(made->profile) == 3; })) << "a point was added";
    auto middle = [made] { return reinterpret_cast<ProfileCurvePoint*>(made->profile->points.mlh_Head->mln_Succ); };
    EXPECT_TRUE(Until([&] { return std::fabs(middle()->y - 0.25) < 0.02; })) << middle()->y;
    EXPECT_DOUBLE_EQ(middle()->x, 0.5);
    Shoot(edit, "edit-brush-profile");
    // The stroke takes the brush: its copy has the profile.
    SetCurrentTool(TOOL_FREEHAND);
    auto doc = [w](LONG x, LONG y) {
      const double z = w->zoom / 65536.0;
      return ScreenPoint(w->displayGadget, w->offsetX + (LONG)std::lround((x - w->visible.x) * z),
                         w->offsetY + (LONG)std::lround((y - w->visible.y) * z));
    };
    ActivatePaletteQk(w->palette, 1);
    XDo("mousemove " + doc(20, 60) + " mousedown 1");
    for (LONG x = 40; x <= 100; x += 20) XDo("mousemove " + doc(x, 60));
    XDo("mouseup 1");
    auto stroke = [] {
      return IsListEmpty(&CurrentDocument->objects)
                 ? nullptr
                 : static_cast<StrokeShape*>(reinterpret_cast<ObjectNode*>(CurrentDocument->objects.lh_Head)->shape);
    };
    ASSERT_TRUE(Until([&] { return stroke() && !stroke()->isNew; })) << "the stroke was drawn";
    ASSERT_NE(stroke()->brush, nullptr);
    EXPECT_EQ(stroke()->brush->diameter, 16.0);
    EXPECT_EQ(ProfileCurveCountPoints(stroke()->brush->profile), 3);
    // Edit Gradient: a click on the colour bar adds a tag.
    PaintSource = PAINT_GRADIENT;
    FreeGradientTags(&CurrentGradient);
    OpenEditGradientPalette();
    QkPalette* gradient = FindPaletteQk(PALETTE_EDIT_GRADIENT);
    ASSERT_NE(gradient, nullptr);
    EXPECT_TRUE(Activate(gradient));
    QkItem* bar = GadgetOf(PALETTE_EDIT_GRADIENT, EDIT_GRADIENT_COLORS);
    XDo("mousemove " + ScreenPoint(bar, EDIT_GRADIENT_RAMP_LEFT + 100, 5) + " click 1");
    EXPECT_TRUE(Until([] { return CountListQk(&CurrentGradient.colorTags) == 1; })) << "a tag was added";
    Shoot(gradient, "edit-gradient");
    PaintSource = PAINT_SOLID;
    reached = 1;
    CurrentDocument->flags &= ~DOC_CHANGED;
  };
  SetPreferenceDefaults();
  EXPECT_EQ(WinMain(nullptr, nullptr, movie.c_str(), 0), 0);
  EXPECT_EQ(reached, 1);
}

}  // namespace
