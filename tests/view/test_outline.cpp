// The selection's marching ants in the current window: where the border pixels are at zoom
// 1, above 1 and below 1, their dashes, how idle ticks move them on, and the marquee switch.
#include "view_fixture.h"
#include "qk_drive.h"

#include "engine/masks.h"

namespace {

using namespace viewtest;

class Outline : public ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    QkSetClockQk(QK_CLOCK_MANUAL, 0);
    d = Open(60, 40);
    w = CurrentDocumentWindow;
    Fill(d, [](LONG, LONG) { return Argb{255, 100, 100, 100}; });
    ASSERT_NE(SelectionCreateEntry(), nullptr);
    // Selected: x 10..29, y 5..14 (at 128 and above); one pixel at 127 stays out.
    QkBitmap* m = d->activeMask->mask;
    for (LONG y = 5; y < 15; ++y)
      for (LONG x = 10; x < 30; ++x) m->base[y * m->rowBytes + x] = 255;
    m->base[5 * m->rowBytes + 30] = 127;
  }
  void TearDown() override {
    QkSetClockQk(QK_CLOCK_REAL, 0);
    ViewTest::TearDown();
  }
  // What a window pixel shows: 'w' white, 'b' black, '.' the image.
  char At(LONG x, LONG y) const {
    const ULONG c = Shown(w->displayBitmap, x, y);
    return c == 0xFFFFFF ? 'w' : c == 0 ? 'b' : c == 0x646464 ? '.' : '?';
  }
  static char Dash(LONG x, LONG y, LONG phase) { return ((x + y - phase) & 8) ? 'w' : 'b'; }
  Document* d = nullptr;
  DocumentWindow* w = nullptr;
};

bool Border(LONG x, LONG y) {
  auto sel = [](LONG x, LONG y) { return x >= 10 && x < 30 && y >= 5 && y < 15; };
  return sel(x, y) && (!sel(x - 1, y) || !sel(x + 1, y) || !sel(x, y - 1) || !sel(x, y + 1));
}

TEST_F(Outline, AtZoomOneEveryBorderPixelIsADash) {
  SelectionShowOutline(1);
  int wrong = 0;
  for (LONG y = 0; y < 40; ++y)
    for (LONG x = 0; x < 60; ++x) {
      const LONG wx = w->offsetX + x, wy = w->offsetY + y;
      const char want = Border(x, y) ? Dash(wx, wy, 0) : '.';
      if (At(wx, wy) != want && wrong++ < 5) ADD_FAILURE() << x << "," << y << ": " << At(wx, wy) << " not " << want;
    }
  EXPECT_EQ(wrong, 0);
  // Shown on the screen too.
  EXPECT_EQ((ULONG)QkGadgetPixelQk(w->displayGadget, w->offsetX + 10, w->offsetY + 5),
            Shown(w->displayBitmap, w->offsetX + 10, w->offsetY + 5));
  SelectionShowOutline(0);
  for (LONG x = 10; x < 30; ++x) EXPECT_EQ(At(w->offsetX + x, w->offsetY + 5), '.');
}

TEST_F(Outline, IdleTicksMoveTheDashesOnAsTimePasses) {
  SelectionRedrawOutline();
  const LONG x = w->offsetX + 14, y = w->offsetY + 5;  // doc x 14..29 of the top row
  std::string row0, row1;
  for (LONG i = 0; i < 16; ++i) row0 += At(x + i, y);
  // A tick with no time passed changes nothing; then a tick later moves the phase by one.
  QkAdvanceClockQk(100);
  SelectionAnimateOutline();
  const std::string first = [&] {
    std::string s;
    for (LONG i = 0; i < 16; ++i) s += At(x + i, y);
    return s;
  }();
  SelectionAnimateOutline();
  for (LONG i = 0; i < 16; ++i) row1 += At(x + i, y);
  EXPECT_EQ(first, row1) << "no time passed between these two ticks";
  std::string want;
  for (LONG i = 0; i < 16; ++i) want += Dash(x + i, y, 1);
  EXPECT_EQ(row1, want);
  EXPECT_NE(row0, row1);
  // The window's idle event is the tick.
  QkAdvanceClockQk(100);
  QkIdleQk(1);
  std::string row2;
  for (LONG i = 0; i < 16; ++i) row2 += At(x + i, y);
  want.clear();
  for (LONG i = 0; i < 16; ++i) want += Dash(x + i, y, 2);
  EXPECT_EQ(row2, want);
}

TEST_F(Outline, AboveZoomOneTheSidesOfTheZoomedSquaresAreDrawn) {
  SetZoom(w, 0x30000, 1);
  SelectionRedrawOutline();
  // The top side of pixel (12, 5) is row 15 of the window, columns 36..38; its inside is
  // the image; the left side of pixel (10, 8) is column 30, rows 24..26.
  for (LONG x = 36; x <= 38; ++x) EXPECT_EQ(At(x, 15), Dash(x, 15, 0)) << x;
  EXPECT_EQ(At(37, 16), '.');
  for (LONG y = 24; y <= 26; ++y) EXPECT_EQ(At(30, y), Dash(30, y, 0)) << y;
  EXPECT_EQ(At(31, 25), '.');
  // The bottom side of row 14 is window row 44, the right side of column 29 window column 89.
  EXPECT_EQ(At(60, 44), Dash(60, 44, 0));
  EXPECT_EQ(At(89, 30), Dash(89, 30, 0));
  EXPECT_EQ(At(90, 30), '.');
}

TEST_F(Outline, BelowZoomOneAWindowPixelIsBorderWhenANeighbourIsNotSelected) {
  SetZoom(w, 0x8000, 1);
  SelectionRedrawOutline();
  // Window pixel (i, j) is document pixel (2i, 2j): selected for i 5..14, j 3..7 (y 6..14).
  for (LONG i = 0; i < 30; ++i)
    for (LONG j = 0; j < 20; ++j) {
      const bool in = i >= 5 && i <= 14 && j >= 3 && j <= 7;
      const bool border = in && (i == 5 || i == 14 || j == 3 || j == 7);
      EXPECT_EQ(At(w->offsetX + i, w->offsetY + j), border ? Dash(w->offsetX + i, w->offsetY + j, 0) : '.')
          << i << "," << j;
    }
}

TEST_F(Outline, TheMarqueeSwitchTakesItAwayAndNoMaskDrawsNothing) {
  SelectionShowOutline(1);
  ASSERT_NE(At(w->offsetX + 10, w->offsetY + 5), '.');
  d->flags |= DOC_MARQUEE_OFF;
  QkAdvanceClockQk(100);
  SelectionAnimateOutline();
  EXPECT_EQ(At(w->offsetX + 10, w->offsetY + 5), '.');
  d->flags &= ~DOC_MARQUEE_OFF;
  SelectionRedrawOutline();
  EXPECT_NE(At(w->offsetX + 10, w->offsetY + 5), '.');
  SelectionDeselect();
  EXPECT_EQ(At(w->offsetX + 10, w->offsetY + 5), '.') << "deselecting hides it";
  SelectionRedrawOutline();
  EXPECT_EQ(At(w->offsetX + 10, w->offsetY + 5), '.');
}

}  // namespace
