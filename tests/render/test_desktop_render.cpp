// Rendering on a real desktop (tests/support/with_desktop.sh), as a user does it: the program
// started with a movie, strokes on it, File › Render chosen with the keyboard, the Render
// button clicked, the file named in the save requester, the render watched to its end in the
// dialog and the dialog closed; the movie written is read back. A screenshot of the finished
// dialog goes to $VELMO_SCREENSHOTS. Skipped elsewhere.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/prefs.h"
#include "app/startup.h"
#include "document/document.h"
#include "qk_drive.h"
#include "render/renderjob.h"
#include "support/desktop_script.h"
#include "support/program_run.h"
#include "support/program_tour.h"
#include "support/strokes.h"
#include "support/testenv.h"
#include "view/docwindow.h"

namespace {

using velmotest::JobScript;
using velmotest::ScreenPoint;
using velmotest::WaitFor;
using velmotest::XDo;

using DesktopRender = velmotest::DesktopProgramTest;

}  // namespace

TEST_F(DesktopRender, FileRenderWritesThePaintedMovieNamedInTheRequester) {
  if (velmotest::Shell("command -v ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed";
  const std::string movie = home.file("plate.avi");
  velmotest::Shell("ffmpeg -nostdin -y -loglevel error -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 12 -c:v mjpeg "
                   "-q:v 3 '" + movie + "'");
  const std::string output = home.file("rendered.mov");
  const char* shots = getenv("VELMO_SCREENSHOTS");
  if (shots) velmotest::Shell("mkdir -p '" + std::string(shots) + "'");
  JobScript script;
  QkJob* scriptJob = nullptr;
  bool toured = false;
  Document* d = nullptr;
  velmotest::Tour().watch = [&](QkPalette* p, int event) {
    if (event != QK_EV_SHOWN || std::string(QkPaletteTitleQk(p)) != "Render Movie") return;
    const ULONG id = QkPaletteWindowIdQk(p);
    script.steps = {
        // No file yet: Render asks for one. The save requester runs a loop of its own, so the
        // name is typed into it from outside, by a helper that waits for it to show.
        {"the render dialog has the keyboard", [id] { return velmotest::ActiveWindowIs(id); },
         [p, output] {
           // Each its own xdotool: chained after a search, typing would go to the window found as
           // sent events, which Qt ignores.
           velmotest::Shell("(w=$(timeout 30 xdotool search --sync --onlyvisible --name '^Render As$' | head -n1) && "
                            "timeout 10 xdotool windowactivate --sync $w && timeout 10 xdotool type --delay 20 'rendered.mov' && "
                            "timeout 10 xdotool key Return) >/dev/null 2>&1 &");
           SetCurrentPaletteObjQk(p);
           XDo("mousemove " + ScreenPoint(FindItemQk(3), 10, 8) + " click 1");
         }},
        {"the render finished", [&d] { return d && d->movieRange.status == RENDER_FINISHED && !d->movieRange.running; },
         [p, shots] {
           if (shots) QkSavePaletteImageQk(p, (std::string(shots) + "/render-finished.png").c_str());
           SetCurrentPaletteObjQk(p);
           XDo("mousemove " + ScreenPoint(FindItemQk(9), 10, 8) + " click 1");
         }},
        {"the dialog closed", [p] { return !PaletteOpenQk(p); }, nullptr}};
    script.rescue = [p] { ClosePaletteQk(p); };
    scriptJob = AddJobQk(velmotest::ScriptStep, nullptr);
    scriptJob->record = &script;
    StartJobQk(scriptJob, nullptr);
  };
  velmotest::Tour().tour = [&] {
    DocumentWindow* w = CurrentDocumentWindow;
    ASSERT_NE(w, nullptr) << "the movie's window is open";
    d = w->document;
    ASSERT_EQ(d->timeRange.last, 11);
    ForegroundColor = {1.0, 0.1, 0.1, 1};
    // The save requester starts in the folder renders went to last.
    snprintf(LastRenderFolder, sizeof LastRenderFolder, "%s", velmotest::Shell("dirname '" + output + "'").c_str());
    ObjectNode* o = velmotest::DrawStroke({{40, 40}, {280, 200}}, false);
    ASSERT_NE(o, nullptr);
    o->timeRange[1] = 0, o->timeRange[2] = 11;
    const ULONG main = QkMenuBarWindowIdQk();
    XDo("windowactivate --sync " + std::to_string(main));
    ASSERT_TRUE(WaitFor([main] { return velmotest::ActiveWindowIs(main); }, 5000)) << "the program has the keyboard";
    // File › Render from the keyboard: the dialog runs the script above until it closes.
    XDo("key alt+f");
    XDo("key r");
    ASSERT_TRUE(WaitFor([&] { return script.next >= script.steps.size() && !script.steps.empty(); }, 30000))
        << "the render went through";
    EXPECT_FALSE(script.failed);
    if (scriptJob) RemoveJobQk(scriptJob);
    d->flags &= ~DOC_CHANGED;
    toured = true;
  };
  SetPreferenceDefaults();
  EXPECT_EQ(WinMain(nullptr, nullptr, movie.c_str(), 0), 0);
  EXPECT_TRUE(toured);
  // The movie: twelve frames of 320 x 240 at 25, the stroke in each.
  const std::string probe = velmotest::Shell("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                                             "stream=width,height,r_frame_rate,nb_read_frames -of csv=p=0 '" + output + "'");
  EXPECT_EQ(probe, "320,240,25/1,12");
}
