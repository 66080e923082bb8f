// The RAM player on a real desktop (tests/support/with_desktop.sh), as a user works with it: a
// painted movie loaded into RAM with before and after clips (the dialog's check box and Load
// button clicked), the RAM window activated and played with the transport, a new stroke
// painted in the document window, Update Ram Player chosen from the menu (only the stale
// frames render again), the split dragged with Shift, and the clip saved from the File menu as
// a movie ffprobe reads. Skipped elsewhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/prefs.h"
#include "app/startup.h"
#include "core/changes.h"
#include "document/document.h"
#include "document/document_services.h"
#include "qk_drive.h"
#include "render/ramjobs.h"
#include "render/ramplayer.h"
#include "render/ramstale.h"
#include "support/desktop_script.h"
#include "support/program_run.h"
#include "support/program_tour.h"
#include "support/strokes.h"
#include "support/testenv.h"
#include "timeline/transport.h"
#include "view/docwindow.h"

namespace {

using velmotest::JobScript;
using velmotest::ScreenPoint;
using velmotest::WaitFor;
using velmotest::XDo;

using DesktopRam = velmotest::DesktopProgramTest;

std::vector<double> gUpdated;

// The native pixel of a RAM frame as 0xRRGGBB.
LONG NativePixel(QkRamFrame* f, LONG x, LONG y) {
  const QkNativeBitmap* b = f->bitmap;
  const UBYTE* p = b->base + (size_t)y * b->rowBytes + (size_t)x * b->bytesPerPixel;
  return (LONG)p[2] << 16 | (LONG)p[1] << 8 | p[0];
}

bool Near(LONG a, LONG b) {
  for (int s = 0; s < 24; s += 8)
    if (std::abs(((a >> s) & 0xFF) - ((b >> s) & 0xFF)) > 6) return false;
  return true;
}

}  // namespace

TEST_F(DesktopRam, LoadPlayPaintUpdateCompareAndSave) {
  if (velmotest::Shell("command -v ffprobe").empty()) GTEST_SKIP() << "ffmpeg is not installed";
  const std::string movie = home.file("plate.avi");
  velmotest::Shell("ffmpeg -nostdin -y -loglevel error -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 12 -c:v mjpeg "
                   "-q:v 3 '" + movie + "'");
  const std::string output = home.file("fromram.mov");
  JobScript script;
  velmotest::Tour().watch = [&](QkPalette* p, int event) {
    if (event != QK_EV_SHOWN) return;
    const std::string title = QkPaletteTitleQk(p);
    if (title == "Load into Ram") {
      script.steps = {{"the dialog shows", [p] { return PaletteOpenQk(p) != 0; },
                       [p] {
                         SetCurrentPaletteObjQk(p);
                         XDo("mousemove " + ScreenPoint(FindItemQk(7), 6, 6) + " click 1");
                       }},
                      {"before and after is on", [p] {
                         SetCurrentPaletteObjQk(p);
                         return GetGadgetValueQk(7) != 0.0;
                       },
                       [p] {
                         SetCurrentPaletteObjQk(p);
                         XDo("mousemove " + ScreenPoint(FindItemQk(9), 10, 8) + " click 1");
                       }},
                      {"the loading ended", [p] { return !PaletteOpenQk(p); }, nullptr}};
    } else if (title == "Output Settings") {
      script.steps = {{"the settings show", [p] { return PaletteOpenQk(p) != 0; },
                       [p] {
                         SetCurrentPaletteObjQk(p);
                         XDo("mousemove " + ScreenPoint(FindItemQk(118), 10, 8) + " click 1");
                       }},
                      {"the settings closed", [p] { return !PaletteOpenQk(p); }, nullptr}};
    } else {
      return;
    }
    script.next = 0;
    script.rescue = [p] { ClosePaletteQk(p); };
    velmotest::Start(&script);
  };
  bool toured = false;
  // Whatever the tour's end, the RAM windows go with it.
  struct CloseRam {
    ~CloseRam() { RamPlayer::CloseAll(); }
  };
  Run(movie, [&] {
    CloseRam closing;
    // The Film Strip's column would stand where the RAM window opens.
    ClosePaletteByIdQk(15);
    DocumentWindow* dw = CurrentDocumentWindow;
    ASSERT_NE(dw, nullptr);
    Document* d = dw->document;
    ASSERT_EQ(d->timeRange.last, 11);
    ForegroundColor = {1.0, 0.1, 0.1, 1};
    ObjectNode* first = velmotest::DrawStroke({{40, 40}, {280, 200}}, false);
    ASSERT_NE(first, nullptr);
    first->timeRange[1] = 0, first->timeRange[2] = 11;
    first->flags &= ~OBJECT_CHANGED;
    // Load into Ram, as opening the movie with the preference on would ask.
    DocumentServices.RunLoadIntoRamDialog(d);
    EXPECT_FALSE(script.failed);
    RamPlayerWindow* w = RamPlayer::NextWindow(nullptr);
    ASSERT_NE(w, nullptr) << "the RAM window opened";
    ASSERT_EQ(w->frameCount, 12);
    ASSERT_NE(w->second, nullptr);
    // The RAM window activated by the window manager, and played.
    XDo("windowactivate --sync " + std::to_string(QkPaletteWindowIdQk(w->palette)));
    ASSERT_TRUE(WaitFor([w] { return RamPlayerActive == w; }, 5000)) << "the RAM window is active";
    EXPECT_NE(std::string(QkPaletteTitleQk(w->palette)).find("(RAM, 100%)"), std::string::npos);
    RunTransportCommand(TRANSPORT_PLAY_FORWARD);
    EXPECT_TRUE(WaitFor([w] { return w->time >= 6; }, 8000)) << "playing moves the window's time";
    RunTransportCommand(TRANSPORT_STOP);
    RunTransportCommand(TRANSPORT_FIRST_FRAME);
    ASSERT_TRUE(WaitFor([w] { return w->time == 0; }, 3000));
    // What the screen shows is the clip's frame (the stroke's middle).
    const LONG sx = w->marginX + 160, sy = w->marginY + 120;
    EXPECT_TRUE(Near(QkGadgetScreenPixelQk(w->gadget, sx, sy), NativePixel(w->frames[0], 160, 120)));
    // A new stroke on frames 3 to 6 in the document window, brought to the front as the
    // Window menu does it: those frames go stale.
    ActivatePaletteQk(dw->palette, 1);
    ASSERT_TRUE(WaitFor([d] { return CurrentDocument == d && !RamPlayerActive; }, 5000));
    ForegroundColor = {0.1, 0.2, 1.0, 1};
    ObjectNode* second = velmotest::DrawStroke({{40, 200}, {280, 40}}, false);
    ASSERT_NE(second, nullptr);
    second->timeRange[1] = 3, second->timeRange[2] = 6;
    MarkObjectChanged(second);
    PostChange(CHANGE_APPEARANCE);
    DispatchChanges();
    for (LONG i = 0; i < 12; ++i) EXPECT_EQ((w->frames[i]->flags & QK_RAM_FRAME_STALE) != 0, i >= 3 && i <= 6) << i;
    // Update Ram Player from the menu: only the stale frames render again.
    gUpdated.clear();
    AddChangeListener(
        [](ULONG flags, void*) {
          if ((flags & CHANGE_CURRENT_TIME) && FindPaletteQk(PALETTE_UPDATE_RAM) && CurrentDocument)
            gUpdated.push_back(CurrentDocument->currentTime);
        },
        nullptr, -100);
    ASSERT_EQ(QkSimulateMenuQk(168), 1) << "Update Ram Player is enabled";
    EXPECT_TRUE(WaitFor([] { return !HasStaleRamFrames() && !FindPaletteQk(PALETTE_UPDATE_RAM); }, 8000));
    std::vector<double> updated;
    for (double t : gUpdated)
      if (std::find(updated.begin(), updated.end(), t) == updated.end()) updated.push_back(t);
    EXPECT_EQ(updated, (std::vector<double>{3, 4, 5, 6}));
    // Where the strokes cross, frame 4 shows the new one on top and frame 2 the first alone.
    const LONG newer = NativePixel(w->frames[4], 160, 120), older = NativePixel(w->frames[2], 160, 120);
    EXPECT_FALSE(Near(newer, older)) << std::hex << newer << " " << older;
    EXPECT_GT(newer & 0xFF, older & 0xFF) << "the blue stroke on top";
    // Compare before and after: Shift-drag the split to the image's column 100.
    RamPlayer::ActivateWindow(w);
    ASSERT_TRUE(WaitFor([w] { return RamPlayerActive == w; }, 5000));
    const std::string from = ScreenPoint(w->gadget, w->marginX + 60, w->marginY + 30);
    const std::string to = ScreenPoint(w->gadget, w->marginX + 100, w->marginY + 30);
    XDo("mousemove " + from + " keydown shift mousedown 1 mousemove " + to + " mouseup 1 keyup shift");
    EXPECT_TRUE(WaitFor([w] { return w->splitMode == 1 && std::abs(w->splitX - 100) <= 2; }, 5000)) << w->splitX;
    EXPECT_DOUBLE_EQ(w->time, 0.0) << "the split drag does not scrub";
    // Right of the split the screen shows the footage (the "before" clip), left of it the paint.
    QkRamFrame* before = reinterpret_cast<QkRamFrame*>(w->second->ramFrames.mlh_Head);
    EXPECT_TRUE(WaitFor([&] { return Near(QkGadgetScreenPixelQk(w->gadget, sx, sy), NativePixel(before, 160, 120)); }, 3000));
    // File › Save: the format, then the file; the movie is written.
    QkScriptRequesterQk(output.c_str());
    ASSERT_EQ(QkSimulateMenuQk(105), 1);
    EXPECT_TRUE(WaitFor([&] { return velmotest::Shell("test -s '" + output + "' && echo yes") == "yes" && !FindPaletteQk(PALETTE_SAVE_FROM_RAM); }, 15000));
    EXPECT_FALSE(script.failed);
    RamPlayer::CloseAll();
    d->flags &= ~DOC_CHANGED;
    toured = true;
  });
  EXPECT_TRUE(toured);
  const std::string probe = velmotest::Shell("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                                             "stream=width,height,nb_read_frames -of csv=p=0 '" + output + "'");
  EXPECT_EQ(probe, "320,240,12");
}
