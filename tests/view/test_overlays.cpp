// Canvas overlays: feedback drawn into a window's display bitmap and taken away exactly, by
// id and in any order, and drawn again over a recomposed image.
#include "view_fixture.h"
#include "qk_drive.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "document/commit.h"
#include "engine/brush.h"
#include "support/strokes.h"

namespace {

using namespace viewtest;

// Checks that overlay drawing can be undone to the exact pixel. The fixture opens a patterned
// document and keeps a snapshot of its window's display bitmap, and tests draw records over it,
// erase them and compare with that snapshot. Drawing goes through one shared current record:
// OverlayBegin chooses it for a window and an id, the plot and line calls add to it, and
// OverlayErase takes records away by id. Later tests cover weighted colours, growth, suspension,
// recomposing, marching dashes and a commit.
class Overlays : public ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    d = Open(40, 30);
    w = CurrentDocumentWindow;
    Fill(d, Pattern);
    // Taken after Fill, so it holds the image with no overlay on it. A test that changes the image
    // or calls Paint can't compare whole windows with it afterwards.
    before = Pixels();
  }
  // Row by row from the top, so pixel (x, y) is at y * width + x. The tests write the width as 64:
  // (20, 15) is entry 980.
  std::vector<ULONG> Pixels() const {
    std::vector<ULONG> out;
    for (LONG y = 0; y < w->displayBitmap->height; ++y)
      for (LONG x = 0; x < w->displayBitmap->width; ++x) out.push_back(Shown(w->displayBitmap, x, y));
    return out;
  }
  ULONG At(LONG x, LONG y) const { return Shown(w->displayBitmap, x, y); }
  // Writes straight into the bitmap, bytes in the order blue, green, red, without any overlay
  // record. Erasing therefore never undoes it.
  void Paint(LONG x, LONG y, ULONG rgb) {
    UBYTE* p = w->displayBitmap->base + y * w->displayBitmap->rowBytes + x * 4;
    p[0] = rgb & 255, p[1] = (rgb >> 8) & 255, p[2] = (rgb >> 16) & 255;
  }
  Document* d = nullptr;
  DocumentWindow* w = nullptr;
  std::vector<ULONG> before;
};

TEST_F(Overlays, ErasingPutsBackEveryPixelEvenOnePlottedTwice) {
  ASSERT_EQ(OverlayBegin(w, OVERLAY_TOOL_FEEDBACK, 0, nullptr), 1);
  OverlayPlotWhite(20, 20);
  // This plot covers the white one, so a plain save at this point would hold white. Erasing must
  // still end at the image's colour.
  OverlayPlotBlack(20, 20);
  OverlayPlotWhite(21, 20);
  OverlayEnd();
  EXPECT_EQ(At(20, 20), 0u);
  EXPECT_EQ(At(21, 20), 0xFFFFFFu);
  EXPECT_EQ(ViewHasOverlays(w), 1);
  OverlayErase(w, OVERLAY_TOOL_FEEDBACK, 1);
  EXPECT_EQ(Pixels(), before);
  EXPECT_EQ(ViewHasOverlays(w), 0);
}

TEST_F(Overlays, TakingAwayAnOlderRecordLeavesTheNewerOneShowing) {
  // A (id 5) then B (id 3) over it.
  OverlayBegin(w, OVERLAY_TOOL_FEEDBACK, 0, nullptr);
  OverlayLineWhite(10, 15, 30, 15);
  OverlayEnd();
  OverlayBegin(w, OVERLAY_OBJECT_OUTLINES, 0, nullptr);
  OverlayPlotBlack(15, 15);
  OverlayPlotBlack(15, 16);
  OverlayEnd();
  // B was plotted at (15, 15) over A's white. With A gone, B has to stay black there, and erasing
  // B later must uncover the image and not the white that was under it.
  OverlayErase(w, OVERLAY_TOOL_FEEDBACK, 0);
  EXPECT_EQ(At(15, 15), 0u) << "B's pixel on A's line";
  EXPECT_EQ(At(15, 16), 0u);
  EXPECT_EQ(At(20, 15), before[15 * 64 + 20]) << "the rest of A's line shows the image";
  EXPECT_EQ(At(10, 15), before[15 * 64 + 10]);
  OverlayErase(w, OVERLAY_OBJECT_OUTLINES, 0);
  EXPECT_EQ(Pixels(), before);
  // And the other way round: the newer one goes first.
  OverlayBegin(w, OVERLAY_TOOL_FEEDBACK, 0, nullptr);
  OverlayLineWhite(10, 15, 30, 15);
  // Begins a second record without ending the first. Later plots go to the new one, so erasing it
  // leaves A whole.
  OverlayBegin(w, OVERLAY_OBJECT_OUTLINES, 0, nullptr);
  OverlayPlotBlack(15, 15);
  OverlayErase(w, OVERLAY_OBJECT_OUTLINES, 0);
  EXPECT_EQ(At(15, 15), 0xFFFFFFu) << "A shows again under where B was";
  OverlayErase(w, OVERLAY_ALL, 0);
  EXPECT_EQ(Pixels(), before);
}

TEST_F(Overlays, LinesStopShortOfAWholeEndAndAPointDrawsNothing) {
  OverlayBegin(w, OVERLAY_TOOL_FEEDBACK, 0, nullptr);
  // The line is 3 long and gives 3 pixels, x 0 to 2. Pixel 3, where it ends, is left for a
  // following segment to start on.
  EXPECT_EQ(OverlayLineWhite(0.5, 0.5, 3.5, 0.5), 1);
  EXPECT_EQ(At(0, 0), 0xFFFFFFu);
  EXPECT_EQ(At(1, 0), 0xFFFFFFu);
  EXPECT_EQ(At(2, 0), 0xFFFFFFu);
  EXPECT_EQ(At(3, 0), before[3]);
  EXPECT_EQ(OverlayLineWhite(5, 5, 5, 5), 0);
  EXPECT_EQ(At(5, 5), before[5 * 64 + 5]);
  // Steep lines step in y: (1, 10) to (3, 14) plots y 10..13.
  OverlayLineWhite(1, 10, 3, 14);
  // x moves half a pixel for each row: rows 10 and 11 are at x 1, rows 12 and 13 at x 2.
  for (LONG y = 10; y <= 13; ++y) EXPECT_EQ(At(1 + (y - 10) / 2, y), 0xFFFFFFu) << y;
  OverlayErase(w, OVERLAY_ALL, 0);
  EXPECT_EQ(Pixels(), before);
  // Without a current record a line draws nothing but still says it was a line.
  OverlayFreeAll(w);
  CurrentOverlayRecord = nullptr;
  // The result depends on the line's length, not on whether anything was plotted.
  EXPECT_EQ(OverlayLineWhite(0, 0, 9, 0), 1);
  EXPECT_EQ(Pixels(), before);
}

TEST_F(Overlays, WeightedPlotsFollowTheirFormulas) {
  // Lightening uses 256 and not 255 as its factor, so weight 0 reaches full white: (255 x 256) >>
  // 8 = 255. Weight 100 over 0x20 gives 43776 >> 8 = 171. The green tint of 0x804020 by 100 gives
  // 50, 179, 12 and the red tint 206, 24, 12.
  struct Row {
    ULONG under;
    std::function<void(LONG, LONG)> plot;
    ULONG want;
  } rows[] = {
      // Contrast: a light pixel darkens by w, a dark one lightens; weight 255 leaves it.
      {0xC0C0C0, [](LONG x, LONG y) { OverlayPlotContrast(x, y, 0); }, 0x000000},
      {0x202020, [](LONG x, LONG y) { OverlayPlotContrast(x, y, 0); }, 0xFFFFFF},
      {0xC0C0C0, [](LONG x, LONG y) { OverlayPlotContrast(x, y, 255); }, 0xC0C0C0},
      // w = 100 AND 248 = 96: (96 x 32 + 159 x 256) >> 8.
      {0x202020, [](LONG x, LONG y) { OverlayPlotContrast(x, y, 100); },
       Pack((96 * 32 + 159 * 256) / 256, (96 * 32 + 159 * 256) / 256, (96 * 32 + 159 * 256) / 256)},
      // Green tint by a: red (a R) >> 8, green (a G + (255 - a) 255) >> 8.
      {0x804020, [](LONG x, LONG y) { OverlayPlotTinted(x, y, 100); },
       Pack(100 * 0x80 / 256, (100 * 0x40 + 155 * 255) / 256, 100 * 0x20 / 256)},
      // Red tint by w = a AND 248.
      {0x804020, [](LONG x, LONG y) { OverlayPlotRedTinted(x, y, 100); },
       Pack((96 * 0x80 + 159 * 255) / 256, 96 * 0x40 / 256, 96 * 0x20 / 256)},
  };
  LONG x = 2;
  for (const Row& r : rows) {
    // The colour has to be in place before the plot, which both computes from it and must put it
    // back. Each row has its own column, 2 to 7.
    Paint(x, 3, r.under);
    OverlayBegin(w, OVERLAY_TOOL_FEEDBACK, 0, nullptr);
    r.plot(x, 3);
    EXPECT_EQ(At(x, 3), r.want) << x;
    OverlayErase(w, OVERLAY_TOOL_FEEDBACK, 0);
    EXPECT_EQ(At(x, 3), r.under) << x;
    ++x;
  }
  const ULONG table[] = {0x112233, 0x445566};
  OverlayBegin(w, OVERLAY_TRACKER, 0, table);
  // The index picks from the table given to OverlayBegin, so 1 means 0x445566.
  OverlayPlotIndexed(9, 9, 1);
  EXPECT_EQ(At(9, 9), 0x445566u);
  OverlayErase(w, OVERLAY_TRACKER, 0);
}

TEST_F(Overlays, ARecordGrowsPastItsCapacityAndStillErasesCompletely) {
  ASSERT_EQ(OverlayBegin(w, OVERLAY_CROSS_HAIRS, 2, nullptr), 1);
  // Fills rows 0 to 3 and 44 pixels of row 4. No pixel repeats and none is outside the window, so
  // the count must be exactly 300.
  for (LONG i = 0; i < 300; ++i) OverlayPlotWhite(i % 64, i / 64);
  EXPECT_EQ(CurrentOverlayRecord->count, 300);
  OverlayErase(w, OVERLAY_CROSS_HAIRS, 0);
  EXPECT_EQ(Pixels(), before);
  // Plots outside the clip are ignored.
  OverlayBegin(w, OVERLAY_CROSS_HAIRS, 0, nullptr);
  OverlayPlotWhite(-1, 0);
  OverlayPlotWhite(64, 0);
  // Column 64 is the first past the right edge. A clipped plot isn't recorded either, so erasing
  // has nothing to put back for it.
  EXPECT_EQ(CurrentOverlayRecord->count, 0);
  OverlayErase(w, OVERLAY_ALL, 0);
}

TEST_F(Overlays, ASuspendedWindowTakesNoFeedback) {
  OverlayBegin(w, OVERLAY_TOOL_FEEDBACK, 0, nullptr);
  OverlayPlotWhite(1, 1);
  ViewSuspendOverlay(w, 1);
  EXPECT_EQ(Pixels(), before) << "suspending erases";
  // Begin still reports success while suspended but leaves no current record, which turns the
  // plots and lines that follow into no-ops. Callers needn't test for suspension.
  EXPECT_EQ(OverlayBegin(w, OVERLAY_TOOL_FEEDBACK, 0, nullptr), 1);
  EXPECT_EQ(CurrentOverlayRecord, nullptr);
  OverlayPlotWhite(2, 2);
  OverlayLineWhite(0, 5, 30, 5);
  EXPECT_EQ(Pixels(), before);
  ViewSuspendOverlay(w, 0);
  EXPECT_EQ(OverlayBegin(w, OVERLAY_TOOL_FEEDBACK, 0, nullptr), 1);
  OverlayPlotWhite(2, 2);
  EXPECT_EQ(At(2, 2), 0xFFFFFFu);
  OverlayErase(w, OVERLAY_ALL, 0);
}

TEST_F(Overlays, OverlaysComeBackOverARecomposedImageAndStillEraseExactly) {
  // Two overlapping records, then the image under them changes and is recomposed.
  OverlayBegin(w, OVERLAY_TOOL_FEEDBACK, 0, nullptr);
  OverlayLineWhite(12, 20, 40, 20);
  OverlayBegin(w, OVERLAY_BRUSH_OUTLINE, 0, nullptr);
  // Crosses the white line at (20, 20), so the records depend on each other's order when they are
  // drawn again.
  OverlayLineContrast(20, 10, 20, 30, 0);
  Fill(d, [](LONG, LONG) { return Argb{255, 10, 20, 30}; });
  const std::vector<ULONG> image = [&] {
    // What the window shows without overlays: the new frame.
    std::vector<ULONG> out = Pixels();
    return out;
  }();
  EXPECT_EQ(At(25, 20), 0xFFFFFFu) << "the white line is drawn again";
  EXPECT_EQ(At(20, 25), 0xFFFFFFu) << "the contrast line over the dark image is light";
  OverlayErase(w, OVERLAY_ALL, 0);
  // The 40 x 30 image is centred in the window, from (12, 17) to (51, 46). Colours saved before
  // the Fill would bring the old pattern back here.
  for (LONG y = 17; y < 47; ++y)
    for (LONG x = 12; x < 52; ++x) ASSERT_EQ(At(x, y), 0x0A141Eu) << x << "," << y << " shows the new frame";
  (void)image;
}

TEST_F(Overlays, MarchingRecoloursByPhaseAndFlushingShowsTheDirtyRectangle) {
  OverlayBegin(w, OVERLAY_SELECTION_OUTLINE, 0, nullptr);
  for (LONG x = 0; x < 20; ++x) OverlayPlotWhite(x, 4);
  OverlayMarch(w, OVERLAY_SELECTION_OUTLINE, 3);
  // At y 4 and phase 3 the test is on x + 1: x 0 to 6 are black, 7 to 14 white and 15 to 19 black
  // again.
  for (LONG x = 0; x < 20; ++x) EXPECT_EQ(At(x, 4), ((4 - 3 + x) & 8) == 0 ? 0u : 0xFFFFFFu) << x;
  // The flush copied the marched pixels to the gadget.
  for (LONG x = 0; x < 20; ++x) EXPECT_EQ((ULONG)QkGadgetPixelQk(w->displayGadget, x, 4), At(x, 4)) << x;
  // A width of 0 means nothing is waiting to be shown.
  EXPECT_EQ(w->overlayDirty.width, 0);
  // The last argument 1 also brings the gadget up to date, which the final check relies on.
  OverlayErase(w, OVERLAY_ALL, 1);
  EXPECT_EQ(Pixels(), before);
  EXPECT_EQ((ULONG)QkGadgetPixelQk(w->displayGadget, 5, 4), before[4 * 64 + 5]);
}

// Commit Edits keeps the current window's feedback away while it writes the frames, and gives
// it back when it ends.
std::vector<std::pair<bool, bool>>* gDuringCommit = nullptr;

TEST_F(Overlays, CommitEditsSuspendsTheWindowsFeedbackWhileItWrites) {
  const std::string movie = home.file("plate.avi");
  // Needs ffmpeg on the path. If the command fails the test is skipped, not failed.
  if (std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=40x30:rate=25 -frames:v 4 -c:v mjpeg '" +
                   movie + "' >/dev/null 2>&1").c_str()) != 0)
    GTEST_SKIP() << "ffmpeg could not make footage";
  QkFileSpec spec = MakeFileSpecQk(movie.c_str());
  Document* footage = OpenDocumentFile(spec, 0);
  FreeFileSpecQk(spec);
  ASSERT_NE(footage, nullptr);
  ASSERT_EQ(OpenDocumentWindow(footage), 1);
  DocumentWindow* fw = CurrentDocumentWindow;
  footage->selectedFirst = 0, footage->selectedLast = 3;
  Brush* brush = CreateBrush(BRUSH_RECTANGULAR, 3, 1.0);
  BuildBrush(brush, 0);
  Brush* savedBrush = CurrentBrush;
  CurrentBrush = brush;
  // The stroke is drawn with CurrentBrush, so the brush has to be built and made current first. It
  // gives the commit an edit to write.
  velmotest::DrawStroke({{5, 5}, {30, 5}});
  ASSERT_EQ(OverlayBegin(fw, OVERLAY_OBJECT_OUTLINES, 0, nullptr), 1);
  OverlayPlotWhite(3, 3);
  OverlayEnd();
  ASSERT_EQ(ViewHasOverlays(fw), 1);
  std::vector<std::pair<bool, bool>> seen;
  // The watch function captures nothing, so it reaches the local vector through this pointer.
  gDuringCommit = &seen;
  QkSetPaletteWatchQk(
      [](void*, QkPalette* p, int event) {
        // Takes one sample, when the committing palette is shown; other palettes and events are
        // ignored.
        if (event != QK_EV_SHOWN || PaletteIdQk(p) != PALETTE_COMMITTING) return;
        DocumentWindow* cw = CurrentDocumentWindow;
        gDuringCommit->push_back({(cw->flags & WINDOW_OVERLAYS_SUSPENDED) != 0, ViewHasOverlays(cw) != 0});
      },
      nullptr);
  EXPECT_EQ(CommitEdits(-1), 1);
  // The watch is removed before the pointer is cleared, since a later event would write through
  // null.
  QkSetPaletteWatchQk(nullptr, nullptr);
  gDuringCommit = nullptr;
  ASSERT_EQ(seen.size(), 1u) << "the progress palette showed";
  EXPECT_TRUE(seen[0].first) << "the window's feedback is suspended while the frames are written";
  EXPECT_FALSE(seen[0].second) << "and what it showed is erased";
  EXPECT_FALSE(fw->flags & WINDOW_OVERLAYS_SUSPENDED) << "resumed at the end";
  // CurrentBrush must be put back before the brush is freed, or it would be left pointing at freed
  // memory.
  CurrentBrush = savedBrush;
  FreeBrush(brush);
}

}  // namespace
