// The transport on a real desktop (tests/support/with_desktop.sh): the program started with a
// movie, played with Space and stopped with it, stepped with the arrow keys, moved with Go To
// Time and a value typed into Numerical Input, every key and every typed text sent through the
// X server. Screenshots of two frames of the playing movie go to $VELMO_SCREENSHOTS. Skipped
// elsewhere.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/prefs.h"
#include "app/startup.h"
#include "document/document.h"
#include "objects/shape.h"
#include "qk_drive.h"
#include "support/desktop_script.h"
#include "support/program_run.h"
#include "support/program_tour.h"
#include "support/strokes.h"
#include "support/testenv.h"
#include "timeline/keyframedialogs.h"
#include "timeline/transport.h"
#include "view/docwindow.h"

namespace {

using velmotest::JobScript;
using velmotest::ScreenPoint;
using velmotest::WaitFor;
using velmotest::XDo;

// Types the text into field 200 of the dialog that has just shown, as a user does: a click
// into the field, everything in it selected, the text, Return.
void TypeIntoField(JobScript* script, QkPalette* dialog, const std::string& text) {
  const ULONG id = QkPaletteWindowIdQk(dialog);
  script->steps = {{"the dialog has the keyboard", [id] { return velmotest::ActiveWindowIs(id); },
                    [dialog, text] {
                      SetCurrentPaletteObjQk(dialog);
                      XDo("mousemove " + ScreenPoint(FindItemQk(200), 10, 8) + " click 1");
                      XDo("key ctrl+a");
                      XDo("type --delay 20 '" + text + "'");
                      XDo("key Return");
                    }},
                   {"the dialog closed", [dialog] { return !QkPaletteWindowIdQk(dialog) || !PaletteOpenQk(dialog); }, nullptr}};
  script->rescue = [dialog] { ClosePaletteQk(dialog); };
  velmotest::Start(script);
}

using DesktopTransport = velmotest::DesktopProgramTest;

}  // namespace

TEST_F(DesktopTransport, SpacePlaysArrowsStepGoToTimeJumpsAndNumericalInputSetsAValue) {
  if (velmotest::Shell("command -v ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed";
  const std::string movie = home.file("counting.avi");
  velmotest::Shell("ffmpeg -nostdin -y -loglevel error -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 250 -c:v mjpeg "
                   "-q:v 3 '" + movie + "'");
  const char* shots = getenv("VELMO_SCREENSHOTS");
  if (shots) velmotest::Shell("mkdir -p '" + std::string(shots) + "'");
  JobScript dialogScript;
  std::function<void(QkPalette*)> onDialog;
  velmotest::Tour().watch = [&](QkPalette* p, int event) {
    if (event == QK_EV_SHOWN && GetEnvironmentQk()->modalDepth > 0 && onDialog) onDialog(p);
  };
  bool toured = false;
  velmotest::Tour().tour = [&] {
    DocumentWindow* w = CurrentDocumentWindow;
    ASSERT_NE(w, nullptr) << "the movie's window is open";
    Document* d = w->document;
    ASSERT_EQ(d->timeRange.last, 249);
    const ULONG main = QkMenuBarWindowIdQk();
    XDo("windowactivate --sync " + std::to_string(main));
    ASSERT_TRUE(WaitFor([main] { return velmotest::ActiveWindowIs(main); }, 5000)) << "the program has the keyboard";

    // Space plays: the time moves in real time and the window shows the frames.
    XDo("key space");
    ASSERT_TRUE(WaitFor([d] { return PlaybackJob && d->currentTime >= 5; }, 5000)) << "playing";
    EXPECT_EQ(PlayState, PLAY_FORWARD);
    auto screen = [w] {
      std::vector<LONG> pixels;
      for (LONG y = 10; y < 240; y += 23)
        for (LONG x = 10; x < 320; x += 31) pixels.push_back(QkGadgetScreenPixelQk(w->displayGadget, w->offsetX + x, w->offsetY + y));
      return pixels;
    };
    const double first = d->currentTime;
    const std::vector<LONG> early = screen();
    if (shots) QkSavePaletteImageQk(w->palette, (std::string(shots) + "/playing-early.png").c_str());
    if (shots && FindPaletteQk(4)) QkSavePaletteImageQk(FindPaletteQk(4), (std::string(shots) + "/frame-controls-playing.png").c_str());
    // Over a second later: the counter in the picture has moved on too.
    ASSERT_TRUE(WaitFor([d, first] { return d->currentTime >= first + 30; }, 5000)) << "still playing";
    const std::vector<LONG> later = screen();
    if (shots) QkSavePaletteImageQk(w->palette, (std::string(shots) + "/playing-later.png").c_str());
    EXPECT_NE(early, later) << "the screen shows the movie moving";
    // Space again stops where it is.
    XDo("key space");
    ASSERT_TRUE(WaitFor([] { return PlaybackJob == nullptr; }, 5000)) << "stopped";
    EXPECT_EQ(PlayState, PLAY_STOPPED);
    const double stopped = d->currentTime;
    EXPECT_GT(stopped, first);
    EXPECT_FALSE(FrameJobRunning);

    // The arrow keys step one frame.
    XDo("key Right");
    EXPECT_TRUE(WaitFor([d, stopped] { return d->currentTime == stopped + 1; }, 5000)) << "Right";
    XDo("key Right");
    XDo("key Left");
    EXPECT_TRUE(WaitFor([d, stopped] { return d->currentTime == stopped + 1; }, 5000)) << "Right, then Left";

    // Go To Time, typed relative to the current frame.
    const double before = d->currentTime;
    onDialog = [&](QkPalette* p) {
      if (std::string(QkPaletteTitleQk(p)) == "Go To Time") TypeIntoField(&dialogScript, p, "+40");
    };
    XDo("key ctrl+j");
    EXPECT_TRUE(WaitFor([d, before] { return d->currentTime == before + 40; }, 10000)) << "Go To Time +40";
    EXPECT_FALSE(dialogScript.failed);

    // Numerical Input's OK writes the typed value and keys nothing.
    ObjectNode* o = velmotest::DrawStroke({{40, 40}, {120, 60}});
    ASSERT_NE(o, nullptr);
    Shape* s = ShapeOf(o);
    const LONG keys = CountChannelKeys(&s->xPosition);
    const double keyed = keys ? EvaluateChannel(&s->xPosition, d->currentTime) : 0;
    dialogScript = JobScript{};
    onDialog = [&](QkPalette* p) {
      if (std::string(QkPaletteTitleQk(p)) == "Position") TypeIntoField(&dialogScript, p, "137");
    };
    EXPECT_EQ(RunNumericalInputDialog("Position", &s->xPosition, &s->yPosition, nullptr), 1);
    EXPECT_FALSE(dialogScript.failed);
    EXPECT_DOUBLE_EQ(*s->xPosition.value, 137);
    EXPECT_EQ(CountChannelKeys(&s->xPosition), keys) << "no key was set";
    if (keys) {
      EXPECT_DOUBLE_EQ(EvaluateChannel(&s->xPosition, d->currentTime), keyed) << "the keys are as they were";
    }
    onDialog = nullptr;
    d->flags &= ~DOC_CHANGED;
    toured = true;
  };
  SetPreferenceDefaults();
  EXPECT_EQ(WinMain(nullptr, nullptr, movie.c_str(), 0), 0);
  EXPECT_TRUE(toured);
}
