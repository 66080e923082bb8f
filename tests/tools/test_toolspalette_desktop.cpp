// The Tools palette, the tool keys and the view tools on a real desktop (run under
// tests/support/with_desktop.sh): the program started with a movie, every choice and
// gesture made with the X server's pointer and keys from xdotool.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>

#include "core/globals.h"
#include "document/document.h"
#include "palettes/paintcolors.h"
#include "qk_drive.h"
#include "qklib.h"
#include "support/desktop_script.h"
#include "support/program_run.h"
#include "support/program_tour.h"
#include "support/testenv.h"
#include "tools/toolspalette.h"
#include "tools/tools.h"
#include "tools/viewtools.h"
#include "view/docwindow.h"

namespace {

using velmotest::Until;
using velmotest::XDo;

bool WithWindowManager() { return std::string(getenv("VELMO_DESKTOP")) != "none"; }

// The pointer to a gadget's point, then a click there.
void ClickGadget(QkItem* item, LONG x, LONG y) {
  LONG sx = 0, sy = 0;
  ASSERT_EQ(QkGadgetScreenPointQk(item, x, y, &sx, &sy), 1);
  XDo("mousemove " + std::to_string(sx) + " " + std::to_string(sy));
  XDo("click 1");
}

QkItem* ToolButton(LONG id) {
  QkPalette* p = FindPaletteQk(TOOLS_PALETTE);
  if (!p) return nullptr;
  SetCurrentPaletteObjQk(p);
  return FindItemQk(id);
}

// A key typed to the document window, which has the keyboard first.
void KeyToWindow(const char* key) {
  QkPalette* p = CurrentDocumentWindow->palette;
  ActivatePaletteQk(p, 1);
  static ULONG wanted;
  wanted = QkPaletteInWorkspaceQk(p) ? QkMenuBarWindowIdQk() : QkPaletteWindowIdQk(p);
  if (WithWindowManager()) {
    EXPECT_TRUE(Until([] { return velmotest::ActiveWindowIs(wanted); })) << "the window has the keyboard";
  }
  XDo(std::string("key ") + key);
}

// The current frame's pixel as a colour 0..1.
std::array<double, 3> FramePixel(LONG x, LONG y) {
  const QkBitmap* b = CurrentDocument->currentFrameBuffer->frame;
  const UBYTE* p = b->base + (size_t)y * b->rowBytes + (size_t)x * 4;
  return {p[1] / 255.0, p[2] / 255.0, p[3] / 255.0};
}

bool ForegroundIs(const std::array<double, 3>& c) {
  double f[4];
  GetForegroundColor(f);
  return std::fabs(f[0] - c[0]) < 1e-9 && std::fabs(f[1] - c[1]) < 1e-9 && std::fabs(f[2] - c[2]) < 1e-9;
}

class DesktopToolsPalette : public velmotest::DesktopProgramTest {
 protected:
  void SetUp() override {
    DesktopProgramTest::SetUp();
    if (IsSkipped()) return;
    if (!velmotest::Sh("command -v ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    movie = home.file("bars.mov");
    ASSERT_TRUE(velmotest::MakeTestMovie(movie));
  }
  std::string movie;
};

TEST_F(DesktopToolsPalette, AUserChoosesToolsZoomsAndPicksAColourWithRealInput) {
  int reached = 0;
  EXPECT_EQ(Run(movie, [&] {
    ASSERT_NE(CurrentDocumentWindow, nullptr) << "the movie opened";
    ASSERT_NE(FindPaletteQk(TOOLS_PALETTE), nullptr) << "the Tools palette opens at the start";
    EXPECT_STREQ(QkPaletteTitleQk(FindPaletteQk(TOOLS_PALETTE)), "Tools");
    ASSERT_TRUE(Until([] { return QkGadgetShownQk(ToolButton(1)) == 1; }));

    // From the palette: a plain button, then the filled half of a split one.
    QkItem* eraser = ToolButton(13);
    ClickGadget(eraser, eraser->width / 2, eraser->height / 2);
    EXPECT_TRUE(Until([] { return CurrentToolIndex == TOOL_ERASER; })) << "the Eraser button";
    QkItem* ellipse = ToolButton(4);
    ClickGadget(ellipse, ellipse->width - 4, ellipse->height - 4);
    EXPECT_TRUE(Until([] { return CurrentToolIndex == TOOL_FILLED_ELLIPSE; })) << "the Ellipse button's corner";
    EXPECT_EQ(ToolButton(4)->value, 2);
    EXPECT_EQ(ToolButton(13)->value, 0) << "the Eraser button came up";

    // By key: the palette shows the tool too.
    KeyToWindow("n");
    EXPECT_TRUE(Until([] { return CurrentToolIndex == TOOL_LINE; })) << "N";
    EXPECT_TRUE(Until([] { return ToolButton(2)->value == 1 && ToolButton(4)->value == 0; })) << "the Line button";
    Tool* line = CurrentTool;

    // The Magnifier by key: a click zooms in round the point, the palette's double click back.
    KeyToWindow("z");
    EXPECT_TRUE(Until([] { return CurrentToolIndex == TOOL_MAGNIFIER; })) << "Z";
    EXPECT_EQ(SavedDrawingTool, line) << "the Line tool is parked";
    DocumentWindow* w = CurrentDocumentWindow;
    const LONG before = w->zoom;
    ClickGadget(w->displayGadget, w->offsetX + 40, w->offsetY + 30);
    EXPECT_TRUE(Until([&] { return w->zoom == ZoomInStep(before); })) << "zoomed in one step";
    QkItem* magnifier = ToolButton(TOOLS_BUTTON_MAGNIFIER);
    LONG sx = 0, sy = 0;
    ASSERT_EQ(QkGadgetScreenPointQk(magnifier, magnifier->width / 2, magnifier->height / 2, &sx, &sy), 1);
    XDo("mousemove " + std::to_string(sx) + " " + std::to_string(sy));
    XDo("click --repeat 2 --delay 80 1");
    EXPECT_TRUE(Until([&] { return w->zoom == ZOOM_ONE; })) << "a double click on the Magnifier: 100 %";
    EXPECT_EQ(CurrentToolIndex, TOOL_MAGNIFIER);

    // The Eye Dropper by key picks the pixel under the click as the paint colour.
    KeyToWindow("i");
    EXPECT_TRUE(Until([] { return CurrentToolIndex == TOOL_EYE_DROPPER; })) << "I";
    ForegroundColor = {0.5, 0.5, 0.5, 1};
    static LONG px, py;
    px = w->visible.x + 20, py = w->visible.y + 12;
    static std::array<double, 3> expected;
    expected = FramePixel(px, py);
    LONG gx = 0, gy = 0;
    velmotest::ToGadget(w, px + 0.5, py + 0.5, &gx, &gy);
    ClickGadget(w->displayGadget, gx, gy);
    EXPECT_TRUE(Until([] { return ForegroundIs(expected); }))
        << "picked " << expected[0] << " " << expected[1] << " " << expected[2];
    EXPECT_TRUE(Until([] { return ToolButton(15)->value == 1; })) << "the Eye Dropper button";

    // The drawing tool comes back as it was.
    KeyToWindow("n");
    EXPECT_TRUE(Until([] { return CurrentToolIndex == TOOL_LINE; }));
    EXPECT_EQ(CurrentTool, line);
    EXPECT_EQ(SavedDrawingTool, nullptr);
    if (const char* dir = getenv("VELMO_SCREENSHOTS")) {
      velmotest::Sh(std::string("mkdir -p '") + dir + "'");
      QkSavePaletteImageQk(FindPaletteQk(TOOLS_PALETTE), (std::string(dir) + "/tools-palette.png").c_str());
    }
    CurrentDocument->flags &= ~DOC_CHANGED;
    reached = 1;
  }), 0);
  EXPECT_EQ(reached, 1);
}

}  // namespace
