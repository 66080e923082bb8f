// The video output device on a board simulated in shared memory: frames centred on it with
// their bytes reversed, dirty rectangles, the pointer's cross, the clears, and the messages
// when there is no board; and the document windows putting their frames on it.
#include "view_fixture.h"
#include "qk_drive.h"

#include <unistd.h>

#include <cstdlib>

namespace {

using namespace viewtest;

class VideoOut : public ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    name = "velmotest-" + std::to_string(getpid());
    ASSERT_EQ(QkCreateSimulatedBoardQk(name.c_str(), 720, 486), 1);
    setenv("VELMO_VIDEO_DEVICE", ("shm:" + name).c_str(), 1);
  }
  void TearDown() override {
    ViewTest::TearDown();
    unsetenv("VELMO_VIDEO_DEVICE");
    QkRemoveSimulatedBoardQk(name.c_str());
  }
  // A board pixel as 0xAARRGGBB (its bytes are blue, green, red, alpha).
  int64_t Board(LONG x, LONG y) const { return QkSimulatedBoardPixelQk(name.c_str(), x, y); }
  static int64_t AsBoard(Argb p) { return ((int64_t)p.a << 24) | (p.r << 16) | (p.g << 8) | p.b; }
  static QkBitmap* MakeFrame(LONG w, LONG h, const std::function<Argb(LONG, LONG)>& f) {
    QkBitmap* b = AllocBitmapQk(w, h, 32);
    for (LONG y = 0; y < h; ++y)
      for (LONG x = 0; x < w; ++x) SetPixel(b, x, y, f(x, y));
    return b;
  }
  std::string name;
};

TEST_F(VideoOut, FramesAreCentredWithTheirBytesReversedAndASmallerOneClearsFirst) {
  DigiSuiteOutput out;
  ASSERT_EQ(out.Error(), 0);
  EXPECT_EQ(QkSimulatedBoardClearsQk(name.c_str(), 0), 1) << "made clear";
  EXPECT_EQ(QkSimulatedBoardClearsQk(name.c_str(), 1), 1);
  QkBitmap* full = MakeFrame(720, 486, Pattern);
  out.PutImage(full, nullptr);
  for (auto [x, y] : {std::pair<LONG, LONG>{0, 0}, {719, 485}, {300, 200}, {13, 477}})
    EXPECT_EQ(Board(x, y), AsBoard(Pattern(x, y))) << x << "," << y;
  EXPECT_EQ(out.imageX, 0);
  QkBitmap* small = MakeFrame(640, 480, [](LONG x, LONG y) { return Argb{255, 1, (int)(x % 256), (int)(y % 256)}; });
  out.PutImage(small, nullptr);
  EXPECT_EQ(out.imageX, 40);
  EXPECT_EQ(out.imageY, 3);
  EXPECT_EQ(QkSimulatedBoardClearsQk(name.c_str(), 0), 2) << "the first such put clears the board";
  EXPECT_EQ(Board(0, 0), 0) << "the border is black";
  EXPECT_EQ(Board(40, 3), AsBoard(Argb{255, 1, 0, 0}));
  EXPECT_EQ(Board(40 + 639, 3 + 479), AsBoard(Argb{255, 1, 639 % 256, 479 % 256}));
  out.PutImage(small, nullptr);
  EXPECT_EQ(QkSimulatedBoardClearsQk(name.c_str(), 0), 2) << "the same size again clears nothing";
  // Larger than the board: from its corner, cut at its edges.
  QkBitmap* large = MakeFrame(800, 500, Pattern);
  out.PutImage(large, nullptr);
  EXPECT_EQ(out.imageX, 0);
  EXPECT_EQ(Board(719, 485), AsBoard(Pattern(719, 485)));
  for (QkBitmap* b : {full, small, large}) FreeBitmapQk(b);
}

TEST_F(VideoOut, ADirtyRectangleWritesOnlyThatRectangle) {
  DigiSuiteOutput out;
  QkBitmap* frame = MakeFrame(640, 480, [](LONG, LONG) { return Argb{255, 200, 0, 0}; });
  out.PutImage(frame, nullptr);
  for (LONG y = 0; y < 480; ++y)
    for (LONG x = 0; x < 640; ++x) SetPixel(frame, x, y, Argb{255, 0, 0, 200});
  const QkRect dirty{10, 10, 5, 5};
  out.PutImage(frame, &dirty);
  EXPECT_EQ(Board(50, 13), AsBoard(Argb{255, 0, 0, 200}));
  EXPECT_EQ(Board(54, 17), AsBoard(Argb{255, 0, 0, 200}));
  EXPECT_EQ(Board(49, 13), AsBoard(Argb{255, 200, 0, 0}));
  EXPECT_EQ(Board(55, 17), AsBoard(Argb{255, 200, 0, 0}));
  EXPECT_EQ(Board(50, 18), AsBoard(Argb{255, 200, 0, 0}));
  FreeBitmapQk(frame);
}

TEST_F(VideoOut, TheCrossInvertsWhatItCoversAndPutsItBack) {
  DigiSuiteOutput out;
  QkBitmap* frame = MakeFrame(640, 480, Pattern);
  out.PutImage(frame, nullptr);
  auto inverted = [](Argb p) { return (~AsBoard(p) & 0xFFFFFFFF) | 0xFF; };
  out.DrawCursor(100, 50);
  // The centre (140, 53): the row of 13 and the column of 13.
  for (LONG d = -6; d <= 6; ++d) {
    EXPECT_EQ(Board(140 + d, 53), inverted(Pattern(100 + d, 50))) << d;
    EXPECT_EQ(Board(140, 53 + d), inverted(Pattern(100, 50 + d))) << d;
  }
  EXPECT_EQ(Board(147, 53), AsBoard(Pattern(107, 50)));
  // Moving it puts back the old place first; drawing it twice never saves the cross itself.
  out.DrawCursor(100, 50);
  out.DrawCursor(110, 60);
  for (LONG d = -6; d <= 6; ++d) EXPECT_EQ(Board(140 + d, 53), AsBoard(Pattern(100 + d, 50))) << d;
  EXPECT_EQ(Board(150, 63), inverted(Pattern(110, 60)));
  out.RestoreCursor();
  EXPECT_EQ(Board(150, 63), AsBoard(Pattern(110, 60)));
  out.RestoreCursor();
  // A cross at the corner draws only what lies on the board.
  out.DrawCursor(-40, -3);
  EXPECT_EQ(Board(0, 0), 0xFFFFFFFF) << "the black border inverted";
  EXPECT_EQ(Board(6, 0), 0xFFFFFFFF);
  EXPECT_EQ(Board(7, 0), 0);
  out.Clear();
  EXPECT_EQ(Board(0, 0), 0);
  FreeBitmapQk(frame);
}

TEST_F(VideoOut, WithoutABoardTheDeviceSaysSoAndIsNotKept) {
  unsetenv("VELMO_VIDEO_DEVICE");
  {
    DigiSuiteOutput out;
    EXPECT_EQ(out.Error(), 1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Can't locate the DigiSuite Framebuffer!");
  }
  setenv("VELMO_VIDEO_DEVICE", "shm:velmotest-no-such-board", 1);
  {
    DigiSuiteOutput out;
    EXPECT_EQ(out.Error(), 1);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1], "Can't open the DigiSuite Framebuffer!");
    out.PutImage(nullptr, nullptr);  // a device that failed does nothing
    out.DrawCursor(1, 1);
  }
  // A name that is no board name is not looked for at all.
  setenv("VELMO_VIDEO_DEVICE", "shm:../../etc/passwd", 1);
  char path[64];
  EXPECT_EQ(FindDigiSuiteDevice(path, sizeof path), 0);
}

TEST_F(VideoOut, TheCurrentDocumentsWindowsPutTheirFramesAndTheCrossOnIt) {
  VideoOutput = CreateVideoOutputDevice();
  ASSERT_EQ(VideoOutput->Error(), 0);
  Document* a = Open(640, 480, "a");
  DocumentWindow* wa = CurrentDocumentWindow;
  Fill(a, Pattern);
  EXPECT_EQ(Board(40 + 5, 3 + 7), AsBoard(Pattern(5, 7))) << "a redraw of the current document";
  Document* b = Open(720, 486, "b");
  Fill(b, [](LONG, LONG) { return Argb{255, 9, 8, 7}; });
  EXPECT_EQ(Board(1, 1), AsBoard(Argb{255, 9, 8, 7}));
  // Activating the other document's window puts its frame on.
  ActivatePaletteQk(wa->palette, 1);
  EXPECT_EQ(Board(40 + 5, 3 + 7), AsBoard(Pattern(5, 7)));
  EXPECT_EQ(Board(1, 1), 0) << "cleared around the smaller frame";
  // A change in a window that is not current's document does not reach it.
  SetPixel(Frame(b), 10, 10, Argb{255, 1, 1, 1});
  RedrawDocumentRect(b, nullptr);
  EXPECT_EQ(Board(10, 10), 0);
  // The pointer over the current window shows as the cross; a drag takes it away.
  QkSimulateMouseQk(wa->displayGadget, QK_MSG_MOVE, wa->offsetX + 20, wa->offsetY + 30, 0);
  QkRunPendingQk(10);
  EXPECT_EQ(Board(60, 33), (~AsBoard(Pattern(20, 30)) & 0xFFFFFFFF) | 0xFF);
  QkSimulateMouseQk(wa->displayGadget, QK_MSG_PRESS, wa->offsetX + 20, wa->offsetY + 30, 0);
  QkSimulateMouseQk(wa->displayGadget, QK_MSG_MOVE, wa->offsetX + 21, wa->offsetY + 30, 0);
  QkRunPendingQk(10);
  EXPECT_EQ(Board(60, 33), AsBoard(Pattern(20, 30)));
  QkSimulateMouseQk(wa->displayGadget, QK_MSG_RELEASE, wa->offsetX + 21, wa->offsetY + 30, 0);
  QkRunPendingQk(10);
}

}  // namespace
