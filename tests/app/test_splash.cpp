// The splash window's status line and the About window's hidden credits.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/globals.h"
#include "app/splash.h"
#include "app/startup.h"
#include "core/stringids.h"
#include "qk_drive.h"
#include "qklib.h"
#include "support/testenv.h"

namespace {

class Splash : public ::testing::Test {
 protected:
  void SetUp() override {
    QkSetDriverQk([](void*, int) {}, nullptr);
    InstallProgramServices();
    const TagItem tags[] = {{QK_TAG_STRING_TABLE, QkTagValue(ProgramStringTable())}, {TAG_DONE, 0}};
    LibraryEnvironment = InitQk(EventCallback, "Velmo.ini", "StrFile.txt", nullptr, tags);
    ASSERT_NE(LibraryEnvironment, nullptr);
  }
  // The watch goes first, so a palette closed during the clean-up does not call back into a
  // finished test. The environment pointer is cleared once the library has shut down.
  void TearDown() override {
    QkSetPaletteWatchQk(nullptr, nullptr);
    CleanUpQk();
    QkSetDriverQk(nullptr, nullptr);
    LibraryEnvironment = nullptr;
  }
  velmotest::TempHome home;
};

struct StatusProbe {
  bool ran = false;
  // -1 means not read. The test requires beforehand that beyondBefore has left that value, so two
  // unread pixels cannot pass as equal.
  LONG beyondBefore = -1, beyondAfter = -1;
  bool textNearEnd = false;
  ULONG background13 = 0;
};
// RunUnderSplash takes a function without arguments, so the work hands its findings to the test
// through this global.
StatusProbe gProbe;

void StatusWork() {
  gProbe.ran = true;
  gProbe.background13 = LibraryEnvironment->colorTable[13];
  ASSERT_TRUE(SetCurrentPaletteQk(PALETTE_SPLASH));
  QkItem* item = FindItemQk(1);
  ASSERT_NE(item, nullptr);
  // The palette was current only to find the item. Clearing it gives ShowSplashStatus a known
  // state to restore, which is checked at the end.
  SetCurrentPaletteObjQk(nullptr);
  // This pixel lies 5 to the right of the box's end at x 380, level with the text, so an unclipped
  // line would run across it.
  gProbe.beyondBefore = QkGadgetPixelQk(item, 385, 228);
  std::string longText(200, 'W');
  ShowSplashStatus("%s", longText.c_str());
  gProbe.beyondAfter = QkGadgetPixelQk(item, 385, 228);
  const LONG statusBackground = (LONG)LibraryEnvironment->colorTable[17];
  // Searches the last 40 columns of the box, x 340 to 379; one pixel that differs from the
  // background proves the text reached that far.
  for (LONG x = 340; x < 380; ++x)
    for (LONG y = 221; y < 236; ++y)
      if (QkGadgetPixelQk(item, x, y) != statusBackground) gProbe.textNearEnd = true;
  EXPECT_EQ(GetCurrentPaletteQk(), nullptr) << "the status line leaves the current palette as it was";
  // Clipping applies to the drawing alone; the stored text keeps all 200 characters.
  EXPECT_STREQ(SplashText, longText.c_str());
}

TEST_F(Splash, StatusTextIsClippedToTheStatusBox) {
  gProbe = StatusProbe();
  ULONG before = LibraryEnvironment->colorTable[13];
  RunUnderSplash(StatusWork);
  ASSERT_TRUE(gProbe.ran);
  EXPECT_EQ(gProbe.background13, LibraryEnvironment->colorTable[17]) << "the splash borrows the status colour";
  EXPECT_EQ(LibraryEnvironment->colorTable[13], before) << "and gives it back";
  EXPECT_TRUE(gProbe.textNearEnd) << "a long text fills the box to its end";
  EXPECT_NE(gProbe.beyondBefore, -1);
  EXPECT_EQ(gProbe.beyondAfter, gProbe.beyondBefore) << "nothing is drawn past x 380";
  EXPECT_EQ(FindPaletteQk(PALETTE_SPLASH), nullptr);
}

TEST(SplashWithoutPicture, WorkStillRunsAndStatusIsDropped) {
  velmotest::TempHome home;
  // Set before InitQk and without the fixture, so that the library starts up with no picture to
  // find. The variable lasts for the whole process, so the end of the test points it back at the
  // build directory.
  setenv("VELMO_DATA", home.path().c_str(), 1);  // no Data/Pictures here
  QkSetDriverQk([](void*, int) {}, nullptr);
  LibraryEnvironment = InitQk(EventCallback, "Velmo.ini", "StrFile.txt", nullptr, nullptr);
  ASSERT_NE(LibraryEnvironment, nullptr);
  // Static because the lambda is passed without captures; it is reset on the next line in case the
  // test runs more than once.
  static bool ran;
  ran = false;
  RunUnderSplash([] {
    ran = true;
    EXPECT_EQ(FindPaletteQk(PALETTE_SPLASH), nullptr);
    ShowSplashStatus("Initializing...");
  });
  EXPECT_TRUE(ran);
  CleanUpQk();
  QkSetDriverQk(nullptr, nullptr);
  setenv("VELMO_DATA", VELMO_BUILD_DIR, 1);
  LibraryEnvironment = nullptr;
}

// ---------------------------------------------------------------------------------------

struct AboutProbe {
  bool closedByPlainHotSpotClick = false;
  LONG scrollAfterPlainIdle = 0;
  LONG scrollAfterDelay = 0;
  LONG scrollAfterOneMore = 0;
  LONG scrollAfterFive = 0;
  LONG bandPixel = -1;
  bool closed = false;
};
AboutProbe gAbout;

// Posts the click and runs the pending events, so its effect, even a closed window, is in place on
// return.
void Click(QkPalette* p, LONG x, LONG y, ULONG qualifier) {
  QkEvent e{};
  e.type = QK_EV_CLICK;
  e.window = p;
  e.x = x;
  e.y = y;
  e.qualifier = qualifier;
  QkPostEventQk(&e);
  QkRunPendingQk(100);
}

// Plays the whole session from inside OpenAboutWindow, which is why the test has only results left
// to check. The last click closes the window, and that closing comes back here as a second event,
// the one that sets closed.
void DriveAbout(void*, QkPalette* p, int event) {
  if (PaletteIdQk(p) != PALETTE_SPLASH) return;
  if (event == QK_EV_CLOSED) {
    gAbout.closed = true;
    return;
  }
  // A plain click on the hot spot does nothing, and idle time alone scrolls nothing.
  Click(p, 372 + 13, 30 - 13, 0);
  // The point 385, 17 is a corner of the hot spot, 13 pixels from its centre at 372, 30 both ways.
  // If the click closed the window, p must not be used any further.
  gAbout.closedByPlainHotSpotClick = !PaletteOpenQk(p);
  if (gAbout.closedByPlainHotSpotClick) return;
  QkIdleQk(30);
  gAbout.scrollAfterPlainIdle = AboutScrollY;

  // The shift-click starts the credits. Twenty idle events leave them at 245, the next moves them
  // by 2 to 243, and five more bring them to 233.
  Click(p, 372, 30, QK_QUAL_SHIFT);
  QkIdleQk(20);
  gAbout.scrollAfterDelay = AboutScrollY;
  QkIdleQk(1);
  gAbout.scrollAfterOneMore = AboutScrollY;
  QkIdleQk(5);
  gAbout.scrollAfterFive = AboutScrollY;
  ASSERT_TRUE(SetCurrentPaletteObjQk(p));
  gAbout.bandPixel = QkGadgetPixelQk(FindItemQk(1), 5, 130);

  // One pixel outside the square closes the window.
  Click(p, 372 + 14, 30, QK_QUAL_SHIFT);
}

TEST_F(Splash, AboutWindowHotSpotAndCreditsScroll) {
  gAbout = AboutProbe();
  QkSetPaletteWatchQk(DriveAbout, nullptr);
  OpenAboutWindow("Line one\nLine two\n");
  EXPECT_FALSE(gAbout.closedByPlainHotSpotClick);
  EXPECT_EQ(gAbout.scrollAfterPlainIdle, 245);
  EXPECT_EQ(gAbout.scrollAfterDelay, 245) << "the credits wait 20 idle events";
  EXPECT_EQ(gAbout.scrollAfterOneMore, 243);
  EXPECT_EQ(gAbout.scrollAfterFive, 233);
  EXPECT_EQ(gAbout.bandPixel, 0x000847) << "the band is cleared across the picture's width";
  EXPECT_TRUE(gAbout.closed);
  EXPECT_EQ(FindPaletteQk(PALETTE_SPLASH), nullptr);
}

TEST_F(Splash, ShortCreditsLoopBackToTheirFirstLine) {
  gAbout = AboutProbe();
  QkSetPaletteWatchQk(
      [](void*, QkPalette* p, int event) {
        if (event != QK_EV_SHOWN) return;
        Click(p, 372, 30, QK_QUAL_META);
        // The first 20 idle events are the delay; the other 100 would carry the start from 245 to
        // 45 if nothing wrapped. The lower bound checked below is 113 - 36 = 77, so credits that
        // fail to loop are caught.
        QkIdleQk(20 + 100);  // 200 pixels up: the two lines have run out above y 113
        gAbout.scrollAfterFive = AboutScrollY;
        ClosePaletteQk(p);
      },
      nullptr);
  OpenAboutWindow("A\nB\n");
  // Scrolling moves the start up by 2 per idle event; when the text wraps above y 113 the
  // start jumps down to the wrapped first line, so it never runs away upwards.
  EXPECT_GT(gAbout.scrollAfterFive, 113 - 3 * 12);
  EXPECT_LE(gAbout.scrollAfterFive, 245);
}

// ---------------------------------------------------------------------------------------

TEST(FillNativeBitmapRect, WritesEachDepthsPixelLayoutAndClips) {
  struct Case {
    LONG depth;
    std::vector<UBYTE> expected;  // the first pixel's bytes after the fill
  };
  // 0x336699: red 0x33, green 0x66, blue 0x99.
  const UWORD v555 = (UWORD)(((0x33 >> 3) << 10) | ((0x66 >> 3) << 5) | (0x99 >> 3));
  // In 16 bits the channels shrink to 6, 12 and 19, which pack to 0x1993 and lie in memory as
  // 0x93, 0x19. The deeper formats store blue first.
  const Case cases[] = {
      {16, {(UBYTE)(v555 & 0xFF), (UBYTE)(v555 >> 8)}},
      {24, {0x99, 0x66, 0x33}},
      {32, {0x99, 0x66, 0x33, 0xEE}},  // the fourth byte is left alone
  };
  for (const Case& c : cases) {
    QkNativeBitmap* b = AllocNativeBitmapQk(4, 3, c.depth);
    ASSERT_NE(b, nullptr);
    memset(b->base, 0xEE, (size_t)b->rowBytes * 3);
    // The rectangle reaches far beyond the 4 x 3 bitmap, so only columns 2 and 3 of rows 1 and 2
    // may change.
    FillNativeBitmapRect(b, 2, 1, 10, 10, 0x336699);
    UBYTE* filled = b->base + b->rowBytes + 2 * b->bytesPerPixel;
    EXPECT_EQ(std::vector<UBYTE>(filled, filled + c.expected.size()), c.expected) << "depth " << c.depth;
    EXPECT_EQ(b->base[0], 0xEE) << "outside the rectangle";
    EXPECT_EQ(b->base[b->rowBytes + b->bytesPerPixel], 0xEE) << "left of it";
    FreeBitmapQk(b);
  }
  // Other depths are not touched.
  UBYTE pixels[16];
  memset(pixels, 0xEE, sizeof pixels);
  QkNativeBitmap eight{};
  eight.width = 4;
  eight.height = 4;
  eight.depth = 8;
  eight.rowBytes = 4;
  eight.bytesPerPixel = 1;
  eight.base = pixels;
  FillNativeBitmapRect(&eight, 0, 0, 4, 4, 0x336699);
  for (UBYTE p : pixels) EXPECT_EQ(p, 0xEE);
}

}  // namespace
