// The RAM player's windows as a user meets them: what the display shows at each time and zoom,
// the title, the zoom steps and fits, scrubbing with the mouse, the transport on the active
// window, the before/after split, full screen and closing.
#include "render_scene.h"
#include "timeline/transport.h"

using namespace rendertest;

namespace {

class RamWindows : public RenderScene {
 protected:
  // A RAM render of all the colour footage's frames; the window it opened, made active.
  RamPlayerWindow* Loaded(LONG frames, LONG w = 32, LONG h = 16, LONG beforeAfter = 0) {
    Document* d = ColourFootage(frames, w, h);
    if (!d) return nullptr;
    doc = d;
    d->ramRange.first = 0, d->ramRange.last = frames - 1;
    Render(1, [beforeAfter](QkPalette* p) {
      if (beforeAfter) QkSimulateClickQk(p, 10);
      QkSimulateClickQk(p, 3);
    });
    RamPlayerWindow* win = nullptr;
    for (RamPlayerWindow* n = RamPlayer::NextWindow(nullptr); n; n = RamPlayer::NextWindow(n)) win = n;
    if (win) RamPlayer::ActivateWindow(win);
    QkRunPendingQk(100);
    return win;
  }
  // Where the image pixel is in the view.
  static LONG ViewX(RamPlayerWindow* w, LONG x) { return w->marginX + (LONG)((x - w->scrollX) * w->zoom); }
  static LONG ViewY(RamPlayerWindow* w, LONG y) { return w->marginY + (LONG)((y - w->scrollY) * w->zoom); }
  // The footage frame the display shows at the image pixel (-1 none).
  static LONG Shown(RamPlayerWindow* w, LONG x, LONG y, LONG frames) {
    const LONG rgb = QkGadgetPixelQk(w->gadget, ViewX(w, x), ViewY(w, y));
    if (rgb < 0) return -1;
    const UBYTE argb[4] = {255, (UBYTE)(rgb >> 16), (UBYTE)(rgb >> 8), (UBYTE)rgb};
    return FrameOfColour(argb, frames);
  }
  Document* doc = nullptr;
};

TEST(RamWindowTitle, ShowsTheZoomAsAPercentageWithTwoDecimalsWhenItHasThem) {
  const struct {
    double zoom;
    const char* title;
  } rows[] = {{2.0 / 3.0, "shot (RAM, 66.67%)"}, {3, "shot (RAM, 300%)"},     {1.0 / 11, "shot (RAM, 9.09%)"},
              {1.0 / 8, "shot (RAM, 12.50%)"}, {1, "shot (RAM, 100%)"},     {1.0 / 32, "shot (RAM, 3.12%)"}};
  for (const auto& r : rows) {
    char title[64];
    RamWindowTitle("shot", r.zoom, title, sizeof title);
    EXPECT_STREQ(title, r.title) << r.zoom;
  }
}

TEST_F(RamWindows, OpensTitledWithItsZoomShowingFrameZeroAndCascades) {
  RamPlayerWindow* w = Loaded(6);
  ASSERT_NE(w, nullptr);
  ASSERT_NE(w->palette, nullptr);
  EXPECT_EQ(std::string(QkPaletteTitleQk(w->palette)), std::string(doc->name) + " (RAM, 100%)");
  EXPECT_EQ(RamPlayerActive, w);
  EXPECT_EQ(CurrentDocument, nullptr) << "the RAM window stands in for a document while active";
  EXPECT_EQ(Shown(w, 5, 5, 6), 0);
  // A second window of the same size opens 10 pixels down and right of the first.
  QkRect first{}, second{};
  ASSERT_TRUE(GetPaletteFrameQk(w->palette, &first));
  CurrentDocument = doc;
  Render(1);
  RamPlayerWindow* w2 = RamPlayer::NextWindow(w);
  ASSERT_NE(w2, nullptr);
  ASSERT_TRUE(GetPaletteFrameQk(w2->palette, &second));
  EXPECT_EQ(second.x - first.x, 10);
  EXPECT_EQ(second.y - first.y, 10);
}

TEST_F(RamWindows, TheTransportPlaysTheActiveWindowAndTheDisplayFollows) {
  RamPlayerWindow* w = Loaded(6);
  ASSERT_NE(w, nullptr);
  RunTransportCommand(TRANSPORT_NEXT_FRAME);
  QkRunPendingQk(100);
  EXPECT_DOUBLE_EQ(w->time, 1.0);
  EXPECT_EQ(Shown(w, 5, 5, 6), 1);
  RunTransportCommand(TRANSPORT_LAST_FRAME);
  QkRunPendingQk(100);
  EXPECT_DOUBLE_EQ(w->time, 5.0);
  EXPECT_EQ(Shown(w, 5, 5, 6), 5);
  RunTransportCommand(TRANSPORT_FIRST_FRAME);
  QkRunPendingQk(100);
  EXPECT_EQ(Shown(w, 5, 5, 6), 0);
}

TEST_F(RamWindows, DraggingWithNoToolScrubsOneFramePerPixelWithinTheClip) {
  RamPlayerWindow* w = Loaded(8);
  ASSERT_NE(w, nullptr);
  RamPlayer::SetToolCursor(0);
  QkSimulateMouseQk(w->gadget, QK_MSG_PRESS, 2, 2, 0);
  QkSimulateMouseQk(w->gadget, QK_MSG_MOVE, 7, 2, 0);
  QkRunPendingQk(100);
  EXPECT_DOUBLE_EQ(w->time, 5.0);
  EXPECT_EQ(Shown(w, 20, 8, 8), 5);
  QkSimulateMouseQk(w->gadget, QK_MSG_MOVE, 27, 2, 0);
  QkRunPendingQk(100);
  EXPECT_DOUBLE_EQ(w->time, 7.0) << "stops at the last frame";
  QkSimulateMouseQk(w->gadget, QK_MSG_MOVE, 0, 2, 0);
  QkRunPendingQk(100);
  EXPECT_DOUBLE_EQ(w->time, 0.0) << "and at frame 0";
  QkSimulateMouseQk(w->gadget, QK_MSG_RELEASE, 0, 2, 0);
  QkRunPendingQk(100);
}

TEST_F(RamWindows, ZoomStepsAndFits) {
  RamPlayerWindow* w = Loaded(2, 320, 240);
  ASSERT_NE(w, nullptr);
  // In from 1/3: 1/2, 2/3, 1, 2; out from 1.5 gives 2/3; the ends hold.
  const struct {
    double from;
    bool in;
    double to;
  } steps[] = {{1.0 / 3, true, 0.5}, {0.5, true, 2.0 / 3}, {2.0 / 3, true, 1}, {1, true, 2}, {1.5, false, 2.0 / 3},
               {32, true, 32},      {1.0 / 32, false, 1.0 / 32}, {1, false, 2.0 / 3}, {0.5, false, 1.0 / 3}, {5, false, 4}};
  for (const auto& s : steps) {
    w->zoom = s.from;
    (s.in ? RamPlayer::ZoomIn : RamPlayer::ZoomOut)(-1, -1, 0);
    EXPECT_DOUBLE_EQ(w->zoom, s.to) << s.from << (s.in ? " in" : " out");
  }
  // A 320 x 240 clip at zoom 1 in a 400 x 300 view: centred, unscrolled.
  RamPlayer::SetZoom(1.0);
  ResizePaletteQk(w->palette, 400, 300);
  QkRunPendingQk(100);
  RamWindowRedraw(w);
  EXPECT_EQ(w->gadget->width, 400);
  EXPECT_EQ(w->marginX, 40);
  EXPECT_EQ(w->marginY, 30);
  EXPECT_EQ(w->scrollX, 0);
  EXPECT_EQ(w->scrollY, 0);
  // Zoom In resizes a window that shows the whole clip exactly; No Resize keeps its size.
  ResizePaletteQk(w->palette, 320, 240);
  QkRunPendingQk(100);
  RamPlayer::ZoomIn(-1, -1, 1);
  QkRunPendingQk(100);
  EXPECT_EQ(w->gadget->width, 640);
  EXPECT_EQ(w->gadget->height, 480);
  RamPlayer::ZoomOut(-1, -1, 0);
  QkRunPendingQk(100);
  EXPECT_EQ(w->gadget->width, 640) << "no resize";
  // Fit in window: the image fills the view.
  RamPlayer::ZoomToFit();
  EXPECT_DOUBLE_EQ(w->zoom, 2.0);
  EXPECT_EQ(std::string(QkPaletteTitleQk(w->palette)), std::string(doc->name) + " (RAM, 200%)");
}

TEST_F(RamWindows, ZoomToARectangleAndTheMagnifierZoomsAtTheClick) {
  RamPlayerWindow* w = Loaded(2, 320, 240);
  ASSERT_NE(w, nullptr);
  RamPlayer::ZoomToRect(200, 100, 120, 40);  // corners in any order
  EXPECT_DOUBLE_EQ(w->zoom, 4.0);
  EXPECT_EQ(w->scrollX, 120);
  EXPECT_EQ(w->scrollY, 40);
  RamPlayer::SetZoom(1.0);
  w->scrollX = w->scrollY = 0;
  RamPlayer::SetToolCursor(1);
  QkSimulateMouseQk(w->gadget, QK_MSG_PRESS, 100, 100, 0);
  QkSimulateMouseQk(w->gadget, QK_MSG_RELEASE, 100, 100, 0);
  QkRunPendingQk(100);
  EXPECT_DOUBLE_EQ(w->zoom, 2.0);
  EXPECT_EQ(w->scrollX, 100 - 80) << "the click stays at the centre";
  RamPlayer::SetToolCursor(0);
}

TEST_F(RamWindows, TheSplitShowsTheClipOnOneSideAndTheBeforeClipOnTheOther) {
  Document* d = ColourFootage(3, 40, 20);
  ASSERT_NE(d, nullptr);
  // A stroke across the frame: the clip shows it, the "before" clip the footage.
  d->ramRange.first = 0, d->ramRange.last = 2;
  ASSERT_NE(velmotest::DrawStroke({{0, 10}, {40, 10}}, false), nullptr);
  Render(1, [](QkPalette* p) {
    QkSimulateClickQk(p, 10);
    QkSimulateClickQk(p, 3);
  });
  RamPlayerWindow* w = RamPlayer::NextWindow(nullptr);
  ASSERT_NE(w, nullptr);
  ASSERT_NE(w->second, nullptr);
  RamPlayer::ActivateWindow(w);
  QkRunPendingQk(100);
  QkSimulateMouseQk(w->gadget, QK_MSG_PRESS, ViewX(w, 5), ViewY(w, 5), QK_QUAL_SHIFT);
  QkSimulateMouseQk(w->gadget, QK_MSG_MOVE, ViewX(w, 20), ViewY(w, 5), QK_QUAL_SHIFT);
  QkSimulateMouseQk(w->gadget, QK_MSG_RELEASE, ViewX(w, 20), ViewY(w, 5), QK_QUAL_SHIFT);
  QkRunPendingQk(100);
  EXPECT_EQ(w->splitMode, 1);
  EXPECT_EQ(w->splitX, 20);
  EXPECT_DOUBLE_EQ(w->time, 0.0) << "a split drag does not scrub";
  EXPECT_EQ(Shown(w, 10, 10, 3), -1) << "left of the split: the painted clip";
  EXPECT_EQ(Shown(w, 10, 1, 3), 0) << "(the stroke's row only)";
  EXPECT_EQ(Shown(w, 30, 10, 3), 0) << "right of it: the footage";
  // The split stays after the release.
  RamWindowRedraw(w);
  EXPECT_EQ(Shown(w, 30, 10, 3), 0);
}

TEST_F(RamWindows, FullScreenKeepsTheWindowsStateAndClosingFreesIt) {
  RamPlayerWindow* w = Loaded(4);
  ASSERT_NE(w, nullptr);
  RamPlayer::SetTime(2);
  DispatchChanges();
  RamPlayer::EnterFullScreen();
  QkRunPendingQk(100);
  EXPECT_EQ(RamPlayer::ActiveIsFullScreen(), 1);
  EXPECT_EQ(w->gadget->width, 1280);
  EXPECT_DOUBLE_EQ(w->time, 2.0);
  EXPECT_EQ(w->marginX, 640 - 16) << "centred at zoom 1";
  EXPECT_EQ(Shown(w, 3, 3, 4), 2);
  RamPlayer::LeaveFullScreen();
  QkRunPendingQk(100);
  EXPECT_EQ(RamPlayer::ActiveIsFullScreen(), 0);
  EXPECT_EQ(w->gadget->width, 64) << "the image's size, held to the window's least";
  // The close box closes it: the record and its clips go, nothing is active.
  QkEvent close{};
  close.type = QK_EV_CLOSE_REQUEST;
  close.window = w->palette;
  QkPostEventQk(&close);
  QkRunPendingQk(100);
  EXPECT_EQ(RamPlayer::NextWindow(nullptr), nullptr);
  EXPECT_EQ(RamPlayerActive, nullptr);
}

}  // namespace
