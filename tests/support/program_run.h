// The whole program run by a test, from start-up to quit, on a file given as on the command
// line: headless, where the library's driver calls the test's step once the loop runs and the
// clock is the test's; or on a desktop (tests/support/with_desktop.sh), where the test's tour
// runs as a job of the program's own loop, real input included. Either way the program quits
// after the step or the tour.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/prefs.h"
#include "app/startup.h"
#include "core/globals.h"
#include "engine/brush.h"
#include "qk_drive.h"
#include "qklib.h"
#include "support/desktop_script.h"
#include "support/program_tour.h"
#include "support/testenv.h"
#include "support/track_scene.h"
#include "view/docwindow.h"
#include "view/view.h"

namespace velmotest {

inline bool Sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// Opaque test bars of 160 x 120, three frames kept exactly (PNG), their pixels sar wide to
// their height ("9/10": 0.9); false without ffmpeg or when it failed.
inline bool MakeTestMovie(const std::string& path, const char* sar = "1/1") {
  return Sh("ffmpeg -nostdin -y -loglevel error -f lavfi -i testsrc=size=160x120:rate=25 -frames:v 3 -vf setsar=" +
            std::string(sar) + " -c:v png '" + path + "'");
}

// A document point in the window's display gadget.
inline void ToGadget(const DocumentWindow* w, double x, double y, LONG* gx, LONG* gy) {
  const double z = w->zoom / 65536.0;
  *gx = w->offsetX + (LONG)std::lround((x - w->visible.x) * z);
  *gy = w->offsetY + (LONG)std::lround((y - w->visible.y) * z);
}

// A hard square brush of the diameter made current at full opacity, outside the brush list
// (the program frees it when another becomes current, and at exit): a dab at x covers
// x - d/2 .. x + d/2 - 1. False when it cannot be made.
inline bool UseHardBrush(LONG diameter) {
  Brush* b = CreateBrush(BRUSH_RECTANGULAR, diameter, 1.0);
  if (!b) return false;
  b->flags &= ~BRUSH_ANTIALIAS;
  BuildBrush(b, 0);
  if (SpareBrush && SpareBrush != CurrentBrush) FreeBrush(SpareBrush);
  CurrentBrush = SpareBrush = b;
  PaintOpacity = 1;
  return true;
}

// Where a document point of the window's view (rotation, zoom and pan included) lies on the
// screen, and a gadget's middle, as xdotool's "x y".
inline std::string Screen(DocumentWindow* w, double x, double y) {
  double vx = x, vy = y;
  ViewTransformPoint(w, &vx, &vy);
  LONG sx = 0, sy = 0;
  EXPECT_EQ(QkGadgetScreenPointQk(w->displayGadget, (LONG)std::lround(vx), (LONG)std::lround(vy), &sx, &sy), 1);
  return std::to_string(sx) + " " + std::to_string(sy);
}
inline std::string Screen(QkItem* item) {
  LONG sx = 0, sy = 0;
  EXPECT_EQ(QkGadgetScreenPointQk(item, item->width / 2, item->height / 2, &sx, &sy), 1);
  return std::to_string(sx) + " " + std::to_string(sy);
}

// However a desktop tour ends, the button is let go and the program quits without asking
// to save the document.
struct QuitUnchanged {
  Document* d;
  ~QuitUnchanged() {
    XDo("mouseup 1");
    d->flags &= ~DOC_CHANGED;
  }
};

// The step a headless run calls; the program quits after it.
inline std::function<void()>& HeadlessStep() {
  static std::function<void()> step;
  return step;
}

inline void HeadlessDriver(void*, int entry) {
  if (entry == 1 && HeadlessStep()) HeadlessStep()();
  ExitQk();
}

// A test of the whole program run headless, the messages it shows kept.
class HeadlessProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QkSetDriverQk(HeadlessDriver, nullptr);
    QkSetClockQk(QK_CLOCK_MANUAL, 25);
    QkSetMessageSinkQk([](void* self, const char* text, int) { static_cast<HeadlessProgramTest*>(self)->messages.push_back(text); },
                       this, 0);
  }
  void TearDown() override {
    QkSetDriverQk(nullptr, nullptr);
    QkSetClockQk(QK_CLOCK_REAL, 0);
    QkSetMessageSinkQk(nullptr, nullptr, 1);
    QkClearRequesterScriptQk();
    HeadlessStep() = nullptr;
  }
  // The program's exit code.
  int Run(const std::string& file, std::function<void()> step) {
    HeadlessStep() = std::move(step);
    SetPreferenceDefaults();
    return WinMain(nullptr, nullptr, file.c_str(), 0);
  }
  TempHome home;
  std::vector<std::string> messages;
};

// A test of the whole program on a real desktop (skipped elsewhere): its tour started by the
// splash, messages kept off the screen, the clock real (playback and renders run in real time).
class DesktopProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!OnDesktop()) GTEST_SKIP() << "needs a desktop: run under tests/support/with_desktop.sh";
    ResetTour();
    QkSetPaletteWatchQk(WatchForTour, nullptr);
    QkSetMessageSinkQk([](void*, const char*, int) {}, nullptr, 0);
    QkSetClockQk(QK_CLOCK_REAL, 0);
  }
  void TearDown() override {
    QkSetPaletteWatchQk(nullptr, nullptr);
    QkSetMessageSinkQk(nullptr, nullptr, 1);
    QkClearRequesterScriptQk();
    Tour().tour = nullptr;
    Tour().watch = nullptr;
  }
  int Run(const std::string& file, std::function<void()> tour) {
    ResetTour();
    Tour().tour = std::move(tour);
    SetPreferenceDefaults();
    return WinMain(nullptr, nullptr, file.c_str(), 0);
  }
  TempHome home;
};

// A program test (headless or on a desktop) on a movie of test bars in the test's home, whose
// pixels are sar wide to their height, with the user's keymap; skipped without ffmpeg.
template <class Base>
class MovieProgramTest : public Base {
 protected:
  MovieProgramTest(const char* sar, const char* keymap) : sar_(sar), keymap_(keymap) {}
  void SetUp() override {
    Base::SetUp();
    if (this->IsSkipped()) return;
    if (!Sh("command -v ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    movie = this->home.file("shot.mov");
    ASSERT_TRUE(MakeTestMovie(movie, sar_));
    WriteWholeFile(this->home.file("velmo-keys.ini"), keymap_);
  }
  std::string movie;

 private:
  const char* sar_;
  const char* keymap_;
};

// A program test on a real desktop over a movie of a soft blob at (x(f), y(f)) in frame f,
// every level kept (PNG frames); skipped without ffmpeg. The test sets Tour().tour and Run()s.
class BlobMovieDesktopTest : public DesktopProgramTest {
 protected:
  BlobMovieDesktopTest(const char* stem, LONG width, LONG height, LONG frames, double (*x)(LONG), double (*y)(LONG))
      : stem_(stem), width_(width), height_(height), frames_(frames), x_(x), y_(y) {}
  void SetUp() override {
    DesktopProgramTest::SetUp();
    if (IsSkipped()) return;
    if (!Sh("command -v ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    for (LONG f = 0; f < frames_; ++f) {
      trackscene::Frame frame(width_, height_);
      trackscene::DrawBlob(&frame, x_(f), y_(f));
      char name[64];
      snprintf(name, sizeof name, "%s%04d.tga", stem_, (int)f);
      ASSERT_TRUE(trackscene::WriteTarga(home.file(name), frame));
    }
    movie = home.file(std::string(stem_) + ".mov");
    ASSERT_TRUE(Sh("ffmpeg -nostdin -y -loglevel error -framerate 25 -i '" + home.file(std::string(stem_) + "%04d.tga") +
                   "' -c:v png '" + movie + "'"));
  }
  int Run() { return DesktopProgramTest::Run(movie, std::move(Tour().tour)); }
  std::string movie;

 private:
  const char* stem_;
  LONG width_, height_, frames_;
  double (*x_)(LONG);
  double (*y_)(LONG);
};

}  // namespace velmotest
