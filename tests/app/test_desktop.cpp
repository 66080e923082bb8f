// The program on a real desktop (an X server with a window manager, see
// tests/support/with_desktop.sh): its windows are painted while start-up runs, and its
// windows answer the keys and close boxes of the desktop. Input comes from outside, through
// the X server (xdotool), as a user's would. Skipped elsewhere.
//
// Nothing sleeps: a script's steps run as a job of the library, stepped by whatever loop is
// running, each waiting for its condition with a deadline and a rescue that ends the dialog.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/globals.h"
#include "app/prefdialogs.h"
#include "app/prefs.h"
#include "app/startup.h"
#include "document/document.h"
#include "qk_drive.h"
#include "qklib.h"
#include "support/desktop_script.h"
#include "support/program_tour.h"
#include "support/testenv.h"
#include "support/view_modes.h"
#include "view/view.h"

namespace {

using velmotest::ActiveWindowIs;
using velmotest::JobScript;
using velmotest::OnDesktop;
using velmotest::Start;
using velmotest::XDo;

std::string Sh(const std::string& cmd) { return velmotest::Shell(cmd); }

// What each test does once the program's loop runs; then the program quits.
std::function<void()>& gTour = velmotest::Tour().tour;
std::function<void(QkPalette*, int)>& gWatch = velmotest::Tour().watch;
const bool& gToured = velmotest::Tour().toured;

class DesktopProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!OnDesktop()) GTEST_SKIP() << "needs a desktop: run under tests/support/with_desktop.sh";
    velmotest::ResetTour();
    QkSetPaletteWatchQk(velmotest::WatchForTour, nullptr);
    QkSetMessageSinkQk([](void*, const char*, int) {}, nullptr, 0);
    QkSetClockQk(QK_CLOCK_MANUAL, 25);
  }
  void TearDown() override {
    QkSetPaletteWatchQk(nullptr, nullptr);
    QkSetMessageSinkQk(nullptr, nullptr, 1);
    QkSetClockQk(QK_CLOCK_REAL, 0);
    gTour = nullptr;
    gWatch = nullptr;
  }
  int Run(const char* file = "") {
    SetPreferenceDefaults();
    return WinMain(nullptr, nullptr, file, 0);
  }
  velmotest::TempHome home;
};

// The screen shows what the program drew: a few points of the window against its drawing.
void ExpectOnScreen(QkPalette* p, const char* when) {
  const ULONG id = QkPaletteWindowIdQk(p);
  ASSERT_NE(id, 0u) << when;
  SetCurrentPaletteObjQk(p);
  QkItem* picture = FindItemQk(1);
  ASSERT_NE(picture, nullptr);
  for (LONG x : {5L, 200L, 390L})
    for (LONG y : {5L, 120L, 240L})
      EXPECT_EQ(QkWindowScreenPixelQk(id, x, y), QkGadgetPixelQk(picture, x, y)) << when << " at " << x << "," << y;
}

}  // namespace

TEST_F(DesktopProgram, TheSplashAndTheMenuBarArePaintedWhileStartUpRuns) {
  int checks = 0;
  LONG menuBarPixel = -1;
  gWatch = [&](QkPalette* p, int event) {
    if (PaletteIdQk(p) != PALETTE_SPLASH || FindPaletteQk(PALETTE_SPLASH) != p) return;
    if (event == QK_EV_SHOWN) {
      // Before the start-up work begins.
      ExpectOnScreen(p, "when the splash came up");
      ++checks;
    } else if (event == QK_EV_CLOSED) {
      // The work is done and nothing was served but the window system.
      ExpectOnScreen(p, "when the start-up work was done");
      menuBarPixel = QkWindowScreenPixelQk(QkMenuBarWindowIdQk(), 3, 3);
      ++checks;
    }
  };
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(checks, 2);
  EXPECT_NE(menuBarPixel, -1) << "the menu bar was up";
  EXPECT_NE(menuBarPixel, 0x000000) << "and painted, not the black of an undrawn window";
}

TEST_F(DesktopProgram, EscapeClosesTheAboutWindow) {
  JobScript script;
  bool closed = false;
  gWatch = [&](QkPalette* p, int event) {
    if (event != QK_EV_SHOWN || PaletteIdQk(p) != PALETTE_SPLASH || !gToured) return;
    const ULONG id = QkPaletteWindowIdQk(p);
    script.steps = {{"the About window has the keyboard", [id] { return ActiveWindowIs(id); }, [] { XDo("key Escape"); }},
                    {"the About window closed", [] { return FindPaletteQk(PALETTE_SPLASH) == nullptr; }, nullptr}};
    script.rescue = [] { ClosePaletteByIdQk(PALETTE_SPLASH); };
    Start(&script);
  };
  gTour = [&] {
    DoCommand(12, 0);
    closed = FindPaletteQk(PALETTE_SPLASH) == nullptr;
  };
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(closed);
  EXPECT_FALSE(script.failed);
  EXPECT_GE(script.next, 1u) << "Escape was pressed";
}

TEST_F(DesktopProgram, ClosingAPreferencesDialogWithAltF4IsCancel) {
  JobScript script;
  LONG whileOpen = 0;
  gWatch = [&](QkPalette* p, int event) {
    if (event != QK_EV_SHOWN || PaletteIdQk(p) != PALETTE_GENERAL_PREFS) return;
    const ULONG id = QkPaletteWindowIdQk(p);
    script.steps = {{"the dialog has the keyboard", [id] { return ActiveWindowIs(id); },
                     [&, p] {
                       // A change applies at once, while the dialog is open.
                       QkSimulateGadgetQk(p, 6, 20, QK_QUAL_RELEASED);
                       whileOpen = UndoLevels;
                       XDo("key alt+F4");
                     }},
                    {"the dialog closed", [] { return FindPaletteQk(PALETTE_GENERAL_PREFS) == nullptr; }, nullptr}};
    script.rescue = [] { ClosePaletteByIdQk(PALETTE_GENERAL_PREFS); };
    Start(&script);
  };
  gTour = [] { RunGeneralPrefsDialog(); };
  EXPECT_EQ(Run(), 0);
  EXPECT_FALSE(script.failed);
  EXPECT_EQ(whileOpen, 20);
  EXPECT_EQ(UndoLevels, 10) << "closing the window cancelled the dialog: the old value is back";
}

// The program started with a movie, as "velmo movie.mov" is: the main window comes up with
// its workspace, the movie's first frame shows in a document window inside it, and the
// screen shows each view mode as the view modes say.
TEST_F(DesktopProgram, AMovieOnTheCommandLineShowsItsFirstFrameInEveryViewMode) {
  if (Sh("command -v ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed";
  const std::string movie = home.file("movie.mov");
  // Half-transparent test bars, kept exactly (PNG frames).
  Sh("ffmpeg -nostdin -y -loglevel error -f lavfi -i testsrc=size=160x120:rate=25 -frames:v 3 "
     "-vf format=rgba,colorchannelmixer=aa=0.5 -c:v png '" + movie + "'");
  int checked = 0;
  gTour = [&] {
    DocumentWindow* w = CurrentDocumentWindow;
    ASSERT_NE(w, nullptr) << "a document window is open";
    Document* d = w->document;
    EXPECT_EQ(d->width, 160);
    EXPECT_EQ(QkPaletteInWorkspaceQk(w->palette), 1) << "inside the main window's workspace";
    LONG maximized = 0;
    EXPECT_EQ(QkMainWindowStateQk(&maximized), 1);
    if (std::string(getenv("VELMO_DESKTOP")) == "openbox") { EXPECT_EQ(maximized, 1) << "the main window opens maximised"; }
    const QkBitmap* frame = d->currentFrameBuffer->frame;
    auto pixel = [frame](LONG x, LONG y) {
      const UBYTE* p = frame->base + y * frame->rowBytes + x * 4;
      return viewtest::Argb{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(pixel(0, 0).a, 128) << "the movie's alpha reached the frame";
    for (LONG mode : {VIEW_NORMAL, VIEW_TRANSPARENT, VIEW_ALPHA_OVERLAY, VIEW_RED, VIEW_INVERTED_ALPHA}) {
      DoCommand(148 + mode, 0);
      // What the screen should show at a few points, from the frame and the mode's rule.
      std::vector<std::pair<LONG, LONG>> points;
      for (LONG y = 3; y < 120; y += 29)
        for (LONG x = 2; x < 160; x += 23) points.push_back({x, y});
      auto want = [&](LONG x, LONG y) {
        const LONG dx = w->offsetX + x, dy = w->offsetY + y;
        return (LONG)viewtest::Expected((int)mode, pixel(x, y), d->packedColor & 0xFFFFFF, viewtest::Checker(dx, dy, 8));
      };
      auto shown = [&](LONG x, LONG y) { return QkGadgetScreenPixelQk(w->displayGadget, w->offsetX + x, w->offsetY + y); };
      // The screen catches up with the window system's own pace; nothing is assumed sooner.
      static std::function<bool()> ready;
      ready = [&] { return shown(150, 100) == want(150, 100); };
      QkRunUntilQk([](void*) { return ready() ? 1 : 0; }, 5000, nullptr);
      ready = nullptr;
      for (auto [x, y] : points) {
        EXPECT_EQ(shown(x, y), want(x, y)) << "mode " << mode << " at " << x << "," << y;
        ++checked;
      }
      if (const char* dir = getenv("VELMO_SCREENSHOTS")) {
        Sh("mkdir -p '" + std::string(dir) + "'");
        QkSavePaletteImageQk(w->palette, (std::string(dir) + "/document-window-mode-" + std::to_string(mode) + ".png").c_str());
      }
    }
    d->flags &= ~DOC_CHANGED;
  };
  EXPECT_EQ(Run(movie.c_str()), 0);
  EXPECT_GT(checked, 100);
}

namespace {

bool Apart(const QkRect& a, const QkRect& b) {
  return a.x + a.width <= b.x || b.x + b.width <= a.x || a.y + a.height <= b.y || b.y + b.height <= a.y;
}

// Waits, serving the loop, until the window manager has put the palette where it stays.
QkRect SettledFrame(QkPalette* p) {
  static QkPalette* watched;
  static QkRect last;
  static int same;
  watched = p;
  last = {};
  same = 0;
  QkRunUntilQk(
      [](void*) {
        QkRect f{};
        if (!GetPaletteFrameQk(watched, &f)) return 0;
        same = (f.x == last.x && f.y == last.y && f.width == last.width && f.height == last.height) ? same + 1 : 0;
        last = f;
        return same >= 5 ? 1 : 0;
      },
      3000, nullptr);
  return last;
}

}  // namespace

// First openings: palettes beside the workspace's right edge, one below the other and over
// neither each other nor the picture; a dialog over the middle of the main window, wherever
// that stands; a palette moved and closed opens again where it was left.
TEST_F(DesktopProgram, PalettesOpenBesideTheWorkspaceAndDialogsOverTheMainWindow) {
  if (Sh("command -v ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed";
  const std::string movie = home.file("movie.mov");
  Sh("ffmpeg -nostdin -y -loglevel error -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 2 -c:v mjpeg '" + movie + "'");
  // The main window left where the user had it, not maximised: the dialog must follow it.
  // The Tracker and Brushes palettes stay closed: with them the palettes would need more room
  // beside the picture than this workspace has.
  velmotest::WriteWholeFile(home.file("velmo.ini"),
                            "// Trevanix Velmo Preferences\n// Version 1.0\nQkMainWindow=40 60 1500 900 0\nTracker=Hide\nBrushes=Hide\n");
  QkRect dialog{};
  LONG areaW = 0, areaH = 0;
  gWatch = [&](QkPalette* p, int event) {
    if (event == QK_EV_SHOWN && PaletteIdQk(p) == 38) {  // Onion Skin Settings
      dialog = SettledFrame(p);
      velmotest::PostKeyCommand(p, QK_CMD_CANCEL);
    }
  };
  gTour = [&] {
    ASSERT_NE(CurrentDocumentWindow, nullptr);
    GetDocumentAreaQk(&areaW, &areaH);
    DoCommand(41, 0);  // Object Options
    DoCommand(42, 0);  // Shadow Options
    // Every palette open now: those start-up opened (some beside the one they belong with),
    // and the two just opened.
    std::vector<QkRect> frames;
    std::vector<std::string> names;
    for (QkPalette* p = NextPaletteQk(nullptr); p; p = NextPaletteQk(p)) {
      if (PaletteKindQk(p) == QK_WIN_DOCUMENT) continue;
      frames.push_back(SettledFrame(p));
      names.push_back(QkPaletteTitleQk(p));
    }
    ASSERT_GE(frames.size(), 3u);
    const QkRect picture = SettledFrame(CurrentDocumentWindow->palette);
    for (size_t i = 0; i < frames.size(); ++i) {
      const QkRect& f = frames[i];
      SCOPED_TRACE(names[i]);
      EXPECT_GE(f.x, 0) << "inside the workspace";
      EXPECT_LE(f.x + f.width, areaW);
      EXPECT_GE(f.y, 0);
      EXPECT_TRUE(Apart(f, picture)) << "not over the picture";
      for (size_t k = 0; k < i; ++k) EXPECT_TRUE(Apart(f, frames[k])) << "not over " << names[k];
    }
    // Those that belong beside no other: against the workspace's right edge, below those there;
    // in the next column to the left only when the edge's column has no room left.
    const QkRect objectOptions = frames[frames.size() - 2], shadowOptions = frames.back();
    // (A palette that laid itself out again once open may stand a few pixels off its column.)
    auto atEdge = [&](const QkRect& f) { return f.x + f.width >= areaW - 24; };
    LONG columnFoot = 0;  // below the palettes at the edge opened before these two
    for (size_t i = 0; i + 2 < frames.size(); ++i)
      if (atEdge(frames[i])) columnFoot = std::max<LONG>(columnFoot, frames[i].y + frames[i].height);
    for (const QkRect& f : {objectOptions, shadowOptions}) {
      if (atEdge(f)) {
        EXPECT_GE(f.y, columnFoot) << "below those at the edge";
        columnFoot = f.y + f.height;
      } else {
        EXPECT_GT(columnFoot + f.height, areaH) << "a new column only when the edge's is full";
      }
    }
    EXPECT_TRUE(atEdge(frames[0])) << "the first palette start-up opened stands at the edge";
    frames = {frames[0], objectOptions};  // what the move below compares with
    DoCommand(51, 0);  // Onion Skin Settings, answered by the watch
    // Object Options moved by the user, closed and opened again.
    QkPalette* options = FindPaletteQk(16);
    XDo("windowmove " + std::to_string(QkPaletteWindowIdQk(options)) + " 300 260");
    const QkRect moved = SettledFrame(options);
    ClosePaletteQk(options);
    DoCommand(41, 0);
    const QkRect again = SettledFrame(FindPaletteQk(16));
    EXPECT_EQ(again.x, moved.x) << "reopened where it was left";
    EXPECT_EQ(again.y, moved.y);
    EXPECT_NE(moved.x, frames[1].x) << "the move took";
  };
  EXPECT_EQ(Run(movie.c_str()), 0);
  // The dialog's middle on the main window's: the workspace's, a menu bar's height apart.
  ASSERT_GT(dialog.width, 0) << "the dialog was shown";
  EXPECT_NEAR(dialog.x + dialog.width / 2, areaW / 2, 12);
  EXPECT_NEAR(dialog.y + dialog.height / 2, areaH / 2, 40);
}

namespace {

// The program's windows in the window manager's stacking order, bottom first.
std::vector<ULONG> Stacking() {
  std::vector<ULONG> order;
  const std::string list = Sh("xprop -root _NET_CLIENT_LIST_STACKING");
  for (size_t at = list.find("0x"); at != std::string::npos; at = list.find("0x", at + 2))
    order.push_back(std::stoul(list.substr(at), nullptr, 16));
  return order;
}

// Where the window stands in the stacking order, -1 when it is not there.
long StackPlace(const std::vector<ULONG>& order, ULONG window) {
  for (size_t i = 0; i < order.size(); ++i)
    if (order[i] == window) return (long)i;
  return -1;
}

}  // namespace

// Screen Mode: the palettes the user has open, and one opened meanwhile, stay above the
// window covering the screen; back from it they stand above the main window again.
TEST_F(DesktopProgram, InScreenModeThePalettesStayAboveTheWindowCoveringTheScreen) {
  if (std::string(getenv("VELMO_DESKTOP")) != "openbox") GTEST_SKIP() << "needs a window manager";
  if (Sh("command -v ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed";
  const std::string movie = home.file("movie.mov");
  Sh("ffmpeg -nostdin -y -loglevel error -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 2 -c:v mjpeg '" + movie + "'");
  gTour = [&] {
    ASSERT_NE(FindPaletteQk(PALETTE_TOOL_OPTIONS), nullptr) << "Tool Options is open from the start";
    DoCommand(41, 0);  // Object Options
    DoCommand(81, 0);  // Screen Mode
    DocumentWindow* w = CurrentDocumentWindow;
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->flags & WINDOW_SCREEN_MODE);
    DoCommand(42, 0);  // Shadow Options, opened while in Screen Mode
    static std::vector<ULONG> above;
    static ULONG below;
    above = {QkPaletteWindowIdQk(FindPaletteQk(PALETTE_TOOL_OPTIONS)), QkPaletteWindowIdQk(FindPaletteQk(16)),
             QkPaletteWindowIdQk(FindPaletteQk(17))};
    below = QkPaletteWindowIdQk(w->palette);
    auto settled = [](void*) {
      const std::vector<ULONG> order = Stacking();
      const long base = StackPlace(order, below);
      if (base < 0) return 0;
      for (ULONG id : above)
        if (StackPlace(order, id) < base) return 0;
      return 1;
    };
    EXPECT_EQ(QkRunUntilQk(settled, 4000, nullptr), 1) << "every palette above the full-screen window: " << Sh("xprop -root _NET_CLIENT_LIST_STACKING");
    if (const char* dir = getenv("VELMO_SCREENSHOTS")) {
      Sh("mkdir -p '" + std::string(dir) + "'");
      QkSavePaletteImageQk(FindPaletteQk(PALETTE_TOOL_OPTIONS), (std::string(dir) + "/screen-mode-tool-options.png").c_str());
    }
    DoCommand(81, 0);  // back
    below = QkMenuBarWindowIdQk();
    EXPECT_EQ(QkRunUntilQk(settled, 4000, nullptr), 1) << "above the main window again: " << Sh("xprop -root _NET_CLIENT_LIST_STACKING");
    char mainId[32];
    snprintf(mainId, sizeof mainId, "0x%lx", (unsigned long)QkMenuBarWindowIdQk());
    for (ULONG id : above)
      EXPECT_NE(Sh("xprop -id " + std::to_string(id) + " WM_TRANSIENT_FOR").find(mainId), std::string::npos)
          << "the main window's again";
  };
  EXPECT_EQ(Run(movie.c_str()), 0);
}
