// Painting on footage from start to end, as a user does it: the program started with a movie
// on its command line, a Freehand stroke drawn on the document window, undone and redone,
// the project saved, the program quit and started again with the project, which shows the
// stroke. Headless through the driving API with a pen's pressure; and on a real desktop
// (tests/support/with_desktop.sh) with real X pointer events from xdotool.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/prefs.h"
#include "app/startup.h"
#include "core/globals.h"
#include "document/document.h"
#include "document/objects.h"
#include "document/undo.h"
#include "engine/brush.h"
#include "objects/stroke.h"
#include "qk_drive.h"
#include "qklib.h"
#include "support/desktop_script.h"
#include "support/program_run.h"
#include "support/program_tour.h"
#include "support/testenv.h"
#include "tools/freehand.h"
#include "tools_fixture.h"
#include "view/view.h"

namespace {

using tooltest::At;
using tooltest::Bytes;
using tooltest::Over;
using tooltest::Px;

using velmotest::MakeTestMovie;
using velmotest::Sh;

// The stroke: along row 60 from x = 20 to 140 with a hard 8-pixel brush (a dab at x covers
// x - 4 .. x + 3), red at full opacity.
constexpr LONG kRow = 60, kFirst = 20, kLast = 140;

void UseStrokeSettings() {
  ASSERT_TRUE(velmotest::UseHardBrush(8));
  ForegroundColor = {1, 0, 0, 1};
  PaintOpacity = 1;
  SetCurrentTool(TOOL_FREEHAND);
}

QkBitmap* Frame() { return CurrentDocument->currentFrameBuffer->frame; }

using velmotest::ToGadget;

// What the painted frame must hold, from the footage frame before the stroke: the footage off
// the stroke, red where every dab lay at full pressure, the first dab's own column at the
// first point's pressure.
void ExpectStroke(const std::vector<UBYTE>& footage, double firstPressure, const char* when) {
  const QkBitmap* f = Frame();
  auto old = [&](LONG x, LONG y) {
    const UBYTE* p = &footage[((size_t)y * f->width + x) * 4];
    return Px{p[0], p[1], p[2], p[3]};
  };
  for (LONG y : {kRow - 6L, kRow - 5L, kRow + 4L, kRow + 10L})
    for (LONG x = 0; x < f->width; x += 7) EXPECT_EQ(At(f, x, y), old(x, y)) << when << " off the stroke " << x << "," << y;
  for (LONG x : {kFirst - 6L, kFirst - 5L, kLast + 4L, kLast + 6L}) EXPECT_EQ(At(f, x, kRow), old(x, kRow)) << when;
  const double p = std::trunc(255.0 * firstPressure) / 255.0;
  EXPECT_EQ(At(f, kFirst - 4, kRow), Over(old(kFirst - 4, kRow), 1, 0, 0, p)) << when << " the first dab alone";
  if (firstPressure == 1.0) {
    for (LONG x = kFirst - 4; x <= kLast - 1; x += 9) EXPECT_EQ(At(f, x, kRow - 4), (Px{255, 255, 0, 0})) << when << " " << x;
  }
}

// The document holds one "Brush Stroke" with a point for each pressure, in order.
void ExpectOneStroke(const std::vector<LONG>& pressures) {
  ASSERT_EQ(CountListQk(&CurrentDocument->objects), 1);
  auto* o = reinterpret_cast<ObjectNode*>(CurrentDocument->objects.lh_Head);
  EXPECT_STREQ(o->name, "Brush Stroke");
  auto* s = static_cast<StrokeShape*>(o->shape);
  ASSERT_EQ(s->pointCount, (LONG)pressures.size());
  for (LONG i = 0; i < s->pointCount; ++i) EXPECT_EQ(s->points[i].pressure, pressures[(size_t)i]) << i;
}

// --- Headless ---------------------------------------------------------------------------------

class PaintEndToEnd : public velmotest::HeadlessProgramTest {
 protected:
  void SetUp() override {
    HeadlessProgramTest::SetUp();
    if (!Sh("command -v ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    movie = home.file("shot.mov");
    project = home.file("painted.vlm");
    ASSERT_TRUE(MakeTestMovie(movie));
  }
  std::string movie, project;
};

TEST_F(PaintEndToEnd, APenStrokeIsUndoneRedoneSavedAndReopenedTheSame) {
  static std::vector<UBYTE> footage, painted;
  static std::vector<LONG> pressures;
  static std::string path;
  path = project;
  static int reached = 0;
  reached = 0;
  EXPECT_EQ(Run(movie, [] {
    DocumentWindow* w = CurrentDocumentWindow;
    ASSERT_NE(w, nullptr) << "the movie opened in a window";
    ASSERT_EQ(CurrentDocument->width, 160);
    UseStrokeSettings();
    FreehandSettings.pressureFlags = 0x20000;  // opacity follows the pen
    footage = Bytes(Frame());
    // The pen presses lightly and bears down along the stroke.
    pressures.clear();
    for (LONG x = kFirst, i = 0; x <= kLast; x += 10, ++i) {
      const LONG pressure = std::min<LONG>(65535, 30000 + i * 4000);
      pressures.push_back(pressure);
      QkSimulateTabletQk(1, 0, pressure);
      LONG gx, gy;
      ToGadget(w, x, kRow, &gx, &gy);
      QkSimulateMouseQk(w->displayGadget, x == kFirst ? QK_MSG_PRESS : QK_MSG_MOVE, gx, gy, 0);
    }
    LONG gx, gy;
    ToGadget(w, kLast, kRow, &gx, &gy);
    QkSimulateMouseQk(w->displayGadget, QK_MSG_RELEASE, gx, gy, 0);
    QkRunPendingQk(1000);
    ExpectOneStroke(pressures);
    ExpectStroke(footage, pressures[0] / 65535.0, "painted");
    painted = Bytes(Frame());
    EXPECT_NE(painted, footage);

    DoCommand(CMD_UNDO, 0);
    EXPECT_EQ(CountListQk(&CurrentDocument->objects), 0);
    EXPECT_EQ(Bytes(Frame()), footage) << "undone";
    DoCommand(CMD_REDO, 0);
    EXPECT_EQ(Bytes(Frame()), painted) << "redone";

    QkScriptRequesterQk(path.c_str());
    DoCommand(CMD_SAVE_PROJECT_AS, 0);
    QkRunPendingQk(100);
    EXPECT_FALSE(CurrentDocument->flags & DOC_CHANGED) << "saved";
    QkSimulateTabletQk(0, 0, 0);
    reached = 1;
  }), 0);
  ASSERT_EQ(reached, 1);
  ASSERT_TRUE(Sh("test -s '" + project + "'"));

  EXPECT_EQ(Run(project, [] {
    ASSERT_NE(CurrentDocument, nullptr) << "the project opened";
    ExpectOneStroke(pressures);
    EXPECT_EQ(Bytes(Frame()), painted) << "the reopened frame is the painted one";
    ExpectStroke(footage, pressures[0] / 65535.0, "reopened");
    reached = 2;
  }), 0);
  EXPECT_EQ(reached, 2);
  EXPECT_TRUE(messages.empty()) << messages.front();
}

// --- On a desktop -------------------------------------------------------------------------------

using velmotest::Until;
using velmotest::XDo;

class DesktopPainting : public velmotest::DesktopProgramTest {
 protected:
  void SetUp() override {
    DesktopProgramTest::SetUp();
    if (IsSkipped()) return;
    if (!Sh("command -v ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    movie = home.file("shot.mov");
    project = home.file("painted.vlm");
    ASSERT_TRUE(MakeTestMovie(movie));
  }
  std::string movie, project;
};

TEST_F(DesktopPainting, AMouseStrokeOnTheMovieIsUndoneRedoneSavedAndSeenAgain) {
  static std::vector<UBYTE> footage, painted;
  static std::string path;
  path = project;
  int reached = 0;
  EXPECT_EQ(Run(movie, [&] {
    DocumentWindow* w = CurrentDocumentWindow;
    ASSERT_NE(w, nullptr) << "the movie opened in a window";
    UseStrokeSettings();
    // A pen is known and lies light on the tablet, opacity follows it: the mouse still
    // paints with full pressure.
    FreehandSettings.pressureFlags = 0x20000;
    QkSimulateTabletQk(1, 0, 1000);
    footage = Bytes(Frame());
    // The pointer goes down on the window and drags along the row, as a hand would.
    auto screen = [w](LONG x, LONG y) {
      LONG gx, gy, sx = 0, sy = 0;
      ToGadget(w, x, y, &gx, &gy);
      EXPECT_EQ(QkGadgetScreenPointQk(w->displayGadget, gx, gy, &sx, &sy), 1);
      return std::to_string(sx) + " " + std::to_string(sy);
    };
    auto stroke = [] {
      return IsListEmpty(&CurrentDocument->objects)
                 ? nullptr
                 : static_cast<StrokeShape*>(reinterpret_cast<ObjectNode*>(CurrentDocument->objects.lh_Head)->shape);
    };
    XDo("mousemove " + screen(kFirst, kRow));
    XDo("mousedown 1");
    ASSERT_TRUE(Until([&] { return stroke() != nullptr; })) << "the press made the stroke";
    LONG points = 1;
    for (LONG x = kFirst + 10; x <= kLast; x += 10) {
      XDo("mousemove " + screen(x, kRow));
      ++points;
      ASSERT_TRUE(Until([&] { return stroke() && stroke()->pointCount >= points; })) << "the move to " << x;
    }
    XDo("mouseup 1");
    ASSERT_TRUE(Until([&] { return stroke() && !stroke()->isNew; })) << "the release finished the stroke";
    EXPECT_EQ(stroke()->pointCount, points) << "every move is a point of its own";
    for (LONG i = 0; i < stroke()->pointCount; ++i) EXPECT_EQ(stroke()->points[i].pressure, 65535) << i;
    EXPECT_STREQ(reinterpret_cast<ObjectNode*>(CurrentDocument->objects.lh_Head)->name, "Brush Stroke");
    ExpectStroke(footage, 1.0, "painted with the mouse");
    painted = Bytes(Frame());
    // The screen shows it.
    LONG gx, gy;
    ToGadget(w, (kFirst + kLast) / 2, kRow - 2, &gx, &gy);
    EXPECT_TRUE(Until([&] { return QkGadgetScreenPixelQk(w->displayGadget, gx, gy) == 0xFF0000; })) << "red on the screen";

    XDo("key ctrl+z");
    EXPECT_TRUE(Until([] { return IsListEmpty(&CurrentDocument->objects); })) << "undone by its key";
    EXPECT_EQ(Bytes(Frame()), footage);
    XDo("key ctrl+shift+z");
    EXPECT_TRUE(Until([] { return !IsListEmpty(&CurrentDocument->objects); })) << "redone by its key";
    EXPECT_EQ(Bytes(Frame()), painted);

    QkScriptRequesterQk(path.c_str());
    DoCommand(CMD_SAVE_PROJECT_AS, 0);
    EXPECT_FALSE(CurrentDocument->flags & DOC_CHANGED) << "saved";
    reached = 1;
  }), 0);
  ASSERT_EQ(reached, 1);

  EXPECT_EQ(Run(project, [&] {
    DocumentWindow* w = CurrentDocumentWindow;
    ASSERT_NE(w, nullptr) << "the project opened in a window";
    ASSERT_EQ(CountListQk(&CurrentDocument->objects), 1);
    EXPECT_EQ(Bytes(Frame()), painted) << "the reopened frame is the painted one";
    ExpectStroke(footage, 1.0, "reopened");
    LONG gx, gy;
    ToGadget(w, (kFirst + kLast) / 2, kRow - 2, &gx, &gy);
    EXPECT_TRUE(Until([&] { return QkGadgetScreenPixelQk(w->displayGadget, gx, gy) == 0xFF0000; }))
        << "the stroke on the screen again";
    ToGadget(w, 80, kRow + 10, &gx, &gy);
    const UBYTE* f = &footage[((size_t)(kRow + 10) * 160 + 80) * 4];
    EXPECT_EQ(QkGadgetScreenPixelQk(w->displayGadget, gx, gy), (LONG)((f[1] << 16) | (f[2] << 8) | f[3]))
        << "the footage beside it";
    reached = 2;
  }), 0);
  EXPECT_EQ(reached, 2);
}

}  // namespace
