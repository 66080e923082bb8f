// The Edit Objects tool on a real desktop (tests/support/with_desktop.sh): strokes painted on a
// movie with the Freehand tool by real pointer drags are selected, moved, scaled, rotated and
// duplicated by real drags from xdotool, each keyed at the current frame and undone and redone
// in one step by its keys; at a later frame a move makes a motion path whose first key is then
// dragged elsewhere. Screenshots of the window after each step go to $VELMO_SCREENSHOTS.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/prefs.h"
#include "app/startup.h"
#include "core/globals.h"
#include "document/channels.h"
#include "document/document.h"
#include "document/objects.h"
#include "document/undo.h"
#include "engine/brush.h"
#include "objects/shape.h"
#include "objects/stroke.h"
#include "qk_drive.h"
#include "qklib.h"
#include "support/desktop_script.h"
#include "support/program_tour.h"
#include "support/testenv.h"
#include "tools/editobjects.h"
#include "tools/freehand.h"
#include "view/view.h"

namespace {

using velmotest::OnDesktop;
using velmotest::Until;
using velmotest::XDo;

bool Sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

bool MakeMovie(const std::string& path) {
  return Sh("ffmpeg -nostdin -y -loglevel error -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 12 -c:v png '" +
            path + "'");
}

std::string gShots;

// Where a document point lies on the screen, as xdotool's "x y".
std::string Screen(DocumentWindow* w, double x, double y) {
  const double z = w->zoom / 65536.0;
  const LONG gx = w->offsetX + (LONG)std::lround((x - w->visible.x) * z);
  const LONG gy = w->offsetY + (LONG)std::lround((y - w->visible.y) * z);
  LONG sx = 0, sy = 0;
  EXPECT_EQ(QkGadgetScreenPointQk(w->displayGadget, gx, gy, &sx, &sy), 1);
  return std::to_string(sx) + " " + std::to_string(sy);
}

ObjectNode* Front() {
  return IsListEmpty(&CurrentDocument->objects) ? nullptr : reinterpret_cast<ObjectNode*>(CurrentDocument->objects.lh_Head);
}
std::array<double, 8> Corners(ObjectNode* o) {
  std::array<double, 8> c{};
  ShapeOf(o)->GetCorners(c.data());
  return c;
}
const char* UndoText() { return FirstUndoText(CurrentDocument); }

void Shoot(DocumentWindow* w, const std::string& name) {
  if (gShots.empty()) return;
  // The screen shows what the program last drew.
  Until([] { return true; });
  EXPECT_EQ(QkSavePaletteImageQk(w->palette, (gShots + "/" + name + ".png").c_str()), 1) << name;
}

// A drag with the real pointer from one document point to another in steps, with keys held
// through it; done once the release has reached the tool.
void ScreenDrag(DocumentWindow* w, double x0, double y0, double x1, double y1, const std::string& keys = "") {
  XDo("mousemove " + Screen(w, x0, y0));
  ASSERT_TRUE(Until([] { return true; }));
  if (!keys.empty()) XDo("keydown " + keys);
  XDo("mousedown 1");
  ASSERT_TRUE(Until([] { return ToolGestureActive != 0; })) << "the press reached the window";
  // The X server delivers the moves in order before the release; a click makes none.
  if (x0 != x1 || y0 != y1)
    for (int i = 1; i <= 4; ++i) XDo("mousemove " + Screen(w, x0 + (x1 - x0) * i / 4, y0 + (y1 - y0) * i / 4));
  XDo("mouseup 1");
  if (!keys.empty()) XDo("keyup " + keys);
  ASSERT_TRUE(Until([] { return ToolGestureActive == 0; })) << "the release reached the window";
}

void Paint(DocumentWindow* w, double x0, double y0, double x1, double y1) {
  SetCurrentTool(TOOL_FREEHAND);
  const LONG before = CountListQk(&CurrentDocument->objects);
  ScreenDrag(w, x0, y0, x1, y1);
  ASSERT_TRUE(Until([before] { return CountListQk(&CurrentDocument->objects) == before + 1; })) << "a stroke";
}

// Ctrl+Z takes the step back, Ctrl+Shift+Z brings it again; check sees the state between.
void UndoRedo(const std::function<void()>& checkUndone, const std::function<void()>& checkRedone) {
  const std::string text = UndoText() ? UndoText() : "";
  XDo("key ctrl+z");
  ASSERT_TRUE(Until([&] { return FirstRedoText(CurrentDocument) && text == FirstRedoText(CurrentDocument); }))
      << "undone by its key: " << text;
  checkUndone();
  XDo("key ctrl+shift+z");
  ASSERT_TRUE(Until([&] { return UndoText() && text == UndoText(); })) << "redone by its key";
  checkRedone();
}

class DesktopEditObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!OnDesktop()) GTEST_SKIP() << "needs a desktop: run under tests/support/with_desktop.sh";
    if (!Sh("command -v ffmpeg") || !Sh("command -v xdotool")) GTEST_SKIP() << "ffmpeg or xdotool is not installed";
    movie = home.file("shot.mov");
    ASSERT_TRUE(MakeMovie(movie));
    if (const char* dir = getenv("VELMO_SCREENSHOTS")) {
      gShots = std::string(dir) + "/editobjects-" + getenv("VELMO_DESKTOP");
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
    gShots.clear();
  }
  velmotest::TempHome home;
  std::string movie;
};

TEST_F(DesktopEditObjects, StrokesAreMovedScaledRotatedDuplicatedAndTheirMotionPathReshapedByRealDrags) {
  bool reached = false;
  velmotest::Tour().tour = [&] {
    DocumentWindow* w = CurrentDocumentWindow;
    ASSERT_NE(w, nullptr) << "the movie opened in a window";
    Document* d = CurrentDocument;
    Brush* b = CreateBrush(BRUSH_RECTANGULAR, 8, 1.0);
    ASSERT_NE(b, nullptr);
    b->flags &= ~BRUSH_ANTIALIAS;
    BuildBrush(b, 0);
    if (SpareBrush && SpareBrush != CurrentBrush) FreeBrush(SpareBrush);
    CurrentBrush = SpareBrush = b;
    ForegroundColor = {1, 0, 0, 1};
    PaintOpacity = 1;
    KeyframeDefaults = 0xFFFFFFFF;
    XDo("windowactivate --sync " + std::to_string(QkMenuBarWindowIdQk()));

    // Two diagonal strokes, painted by hand.
    Paint(w, 60, 40, 140, 80);
    const LONG firstId = ObjectId(Front());
    Paint(w, 60, 150, 140, 190);
    const LONG secondId = ObjectId(Front());
    ASSERT_NE(firstId, secondId);
    // Undo and redo put other records in the objects' places: they are found by id.
    auto first = [&] { return FindObjectById(firstId); };
    auto second = [&] { return FindObjectById(secondId); };
    // A point on a stroke three tenths of the way from its (0, 0) corner to its (w, h) one,
    // away from every handle.
    auto along = [&](ObjectNode* o, double* x, double* y) {
      const auto c = Corners(o);
      *x = c[0] + 0.3 * (c[4] - c[0]), *y = c[1] + 0.3 * (c[5] - c[1]);
    };
    Shoot(w, "1-painted");

    // Edit Objects: a click on the first stroke selects it.
    SetCurrentTool(TOOL_EDIT_OBJECTS);
    const std::string painted = UndoText();
    double ax, ay;
    along(first(), &ax, &ay);
    ScreenDrag(w, ax, ay, ax, ay);
    ASSERT_TRUE(Until([&] { return d->currentObject == first(); })) << "the click selected the stroke";
    EXPECT_FALSE(second()->flags & OBJECT_SELECTED);
    EXPECT_EQ(UndoText(), painted) << "a click records nothing";
    Shoot(w, "2-selected");

    // Moved by (20, 30): keyed at frame 0, one step.
    double x0, y0, x, y;
    ShapeOf(first())->GetPosition(&x0, &y0);
    ScreenDrag(w, ax, ay, ax + 20, ay + 30);
    ASSERT_TRUE(Until([] { return UndoText() && std::string(UndoText()) == "Position Change"; }));
    ShapeOf(first())->GetPosition(&x, &y);
    EXPECT_NEAR(x, x0 + 20, 1e-9);
    EXPECT_NEAR(y, y0 + 30, 1e-9);
    ASSERT_NE(FindChannelKey(&ShapeOf(first())->xPosition, 0), nullptr);
    EXPECT_NEAR(FindChannelKey(&ShapeOf(first())->xPosition, 0)->value, x0 + 20, 1e-9);
    Shoot(w, "3-moved");
    UndoRedo(
        [&] {
          ShapeOf(first())->GetPosition(&x, &y);
          EXPECT_NEAR(y, y0, 1e-9) << "undone";
        },
        [&] {
          ShapeOf(first())->GetPosition(&x, &y);
          EXPECT_NEAR(y, y0 + 30, 1e-9) << "redone";
        });

    // Scaled by its bottom right corner: the top left stays.
    auto c = Corners(first());
    ScreenDrag(w, c[4], c[5], c[4] + 40, c[5] + 10);
    ASSERT_TRUE(Until([] { return UndoText() && std::string(UndoText()) == "Scale Change"; }));
    auto after = Corners(first());
    EXPECT_NEAR(after[0], c[0], 1e-6);
    EXPECT_NEAR(after[1], c[1], 1e-6);
    EXPECT_NEAR(after[4], c[4] + 40, 1e-6);
    EXPECT_NEAR(after[5], c[5] + 10, 1e-6);
    EXPECT_NE(FindChannelKey(&ShapeOf(first())->xScale, 0), nullptr);
    Shoot(w, "4-scaled");
    UndoRedo([&] { EXPECT_NEAR(Corners(first())[4], c[4], 1e-6) << "undone"; },
             [&] { EXPECT_NEAR(Corners(first())[4], c[4] + 40, 1e-6) << "redone"; });

    // Turned by its rotation handle, 20 pixels out from the right edge's middle.
    c = Corners(first());
    const double mx = (c[2] + c[4]) / 2, my = (c[3] + c[5]) / 2;
    double px, py;
    ShapeOf(first())->GetPivot(&px, &py);
    ShapeOf(first())->ObjectToFrame(&px, &py);
    ScreenDrag(w, mx + 20, my, px + 30, py - 30);
    ASSERT_TRUE(Until([] { return UndoText() && std::string(UndoText()) == "Rotation Change"; }));
    const double turned = std::atan2(30.0, 30.0) - std::atan2(py - my, mx + 20 - px);
    EXPECT_NEAR(ShapeOf(first())->GetRotation(), turned, 0.05)
        << "counter-clockwise by the angle the mouse went round the pivot";
    EXPECT_NE(FindChannelKey(&ShapeOf(first())->rotationChannel, 0), nullptr);
    Shoot(w, "5-rotated");
    UndoRedo([&] { EXPECT_EQ(ShapeOf(first())->GetRotation(), 0.0) << "undone"; },
             [&] { EXPECT_NEAR(ShapeOf(first())->GetRotation(), turned, 0.05) << "redone"; });

    // Duplicated by an alternate drag: the copy moves, the stroke stays.
    ShapeOf(first())->GetPosition(&x0, &y0);
    const LONG objects = CountListQk(&d->objects);
    along(first(), &ax, &ay);
    ScreenDrag(w, ax, ay, ax + 40, ay + 60, "alt");
    ASSERT_TRUE(Until([] { return UndoText() && std::string(UndoText()) == "Duplicate"; }));
    ASSERT_EQ(CountListQk(&d->objects), objects + 1) << "one copy";
    ShapeOf(Front())->GetPosition(&x, &y);
    EXPECT_NEAR(x, x0 + 40, 1e-9);
    EXPECT_NEAR(y, y0 + 60, 1e-9);
    ShapeOf(first())->GetPosition(&x, &y);
    EXPECT_NEAR(x, x0, 1e-9) << "the source stays";
    EXPECT_FALSE(first()->flags & OBJECT_SELECTED);
    Shoot(w, "6-duplicated");
    UndoRedo([&] { EXPECT_EQ(CountListQk(&d->objects), objects) << "undone"; },
             [&] { EXPECT_EQ(CountListQk(&d->objects), objects + 1) << "redone"; });

    // The second stroke moved at frame 5: a motion path of two keys.
    ScreenDrag(w, 300, 230, 300, 230);  // nothing there: the selection emptied
    along(second(), &ax, &ay);
    ScreenDrag(w, ax, ay, ax, ay);
    ASSERT_TRUE(Until([&] { return d->currentObject == second(); }));
    for (int i = 0; i < 5; ++i) XDo("key Right");
    ASSERT_TRUE(Until([&] { return d->currentTime == 5; })) << "stepped to frame 5";
    double kx, ky;
    ShapeOf(second())->GetPosition(&kx, &ky);
    ScreenDrag(w, ax, ay, ax + 100, ay - 60);
    ASSERT_TRUE(Until([&] { return CountChannelKeys(&ShapeOf(second())->xPosition) == 2; })) << "a key at frame 5";
    Shoot(w, "7-motion-path");
    // The first key's handle lies where the stroke was at frame 0; dragged down and right.
    ScreenDrag(w, kx, ky, kx + 30, ky + 25);
    ASSERT_TRUE(Until([] { return UndoText() && std::string(UndoText()) == "Keypoint Change"; }));
    Shape* t = ShapeOf(second());
    ASSERT_NE(FindChannelKey(&t->xPosition, 0), nullptr);
    EXPECT_NEAR(FindChannelKey(&t->xPosition, 0)->value, kx + 30, 1e-9);
    EXPECT_NEAR(FindChannelKey(&t->yPosition, 0)->value, ky + 25, 1e-9);
    EXPECT_NEAR(FindChannelKey(&t->xPosition, 5)->value, kx + 100, 1e-9) << "the key at frame 5 stays";
    Shoot(w, "8-path-reshaped");
    UndoRedo([&] { EXPECT_NEAR(FindChannelKey(&ShapeOf(second())->xPosition, 0)->value, kx, 1e-9) << "undone"; },
             [&] { EXPECT_NEAR(FindChannelKey(&ShapeOf(second())->xPosition, 0)->value, kx + 30, 1e-9) << "redone"; });
    // Quitting asks nothing of a document left as it is.
    d->flags &= ~DOC_CHANGED;
    reached = true;
  };
  SetPreferenceDefaults();
  EXPECT_EQ(WinMain(nullptr, nullptr, movie.c_str(), 0), 0);
  EXPECT_TRUE(reached);
}

}  // namespace
