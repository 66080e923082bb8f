// Document windows as the user opens, zooms, scrolls, conforms, closes and renames them.
#include "view_fixture.h"
#include "qk_drive.h"

#include <cstring>

#include "app/commands.h"
#include "engine/dirtyrect.h"

namespace {

using namespace viewtest;

// These cases drive document windows on the fixture's headless 1280 x 980 screen and compare the
// window record, its title, its display bitmap and its gadget with figures worked out by hand.
// Open makes a document with a window and leaves both in CurrentDocument and
// CurrentDocumentWindow, so a case that needs a window later keeps its pointer before opening the
// next one. Input goes in either as a direct call or as a posted event, which takes effect when
// QkRunPendingQk runs the queue. Dialogs are answered by a palette watch, which has to be
// installed before the step that opens the dialog and taken off again afterwards.
class Windows : public ViewTest {};

std::string TitleOf(const DocumentWindow* w) { return QkPaletteTitleQk(w->palette); }

TEST_F(Windows, OpeningPicksTheLargestOneOverNThatFitsAndCascades) {
  // The screen is 1280 x 980: windows may take 1100 x 800.
  Document* big = Open(2000, 1500, "big");
  DocumentWindow* w = CurrentDocumentWindow;
  // Zoom is 16.16 fixed point, so 0x8000 is one half. At full size 2000 x 1500 exceeds 1100 x 800,
  // while half of it, 1000 x 750, fits.
  EXPECT_EQ(w->zoom, 0x8000);
  EXPECT_EQ(w->displayGadget->width, 1000);
  EXPECT_EQ(w->displayGadget->height, 750);
  EXPECT_EQ(TitleOf(w), "big (Color+Alpha, 50%)");
  // Centred: visible width 0 at first.
  EXPECT_EQ(w->visible.x, 0);
  // The visible rectangle is in document pixels: a gadget 1000 wide at one half shows 2000 of
  // them.
  EXPECT_EQ(w->visible.width, 2000);
  Document* small = Open(320, 240, "small");
  DocumentWindow* v = CurrentDocumentWindow;
  EXPECT_EQ(v->zoom, ZOOM_ONE);
  EXPECT_EQ(CurrentDocument, small);
  QkRect a{}, b{};
  ASSERT_TRUE(GetPaletteFrameQk(w->palette, &a));
  ASSERT_TRUE(GetPaletteFrameQk(v->palette, &b));
  EXPECT_EQ(b.x, a.x + 10) << "cascaded";
  EXPECT_EQ(b.y, a.y + 10);
  // A second window on the current document copies its view.
  v->viewMode = VIEW_RED;
  v->fieldMode = FIELDS_SECOND;
  v->flags |= WINDOW_SAFE_ZONES;
  // The zoom is moved off ZOOM_ONE, where a fresh window of this size opens, so that an equal zoom
  // in the next window can come from copying alone.
  ZoomIn(v, -1, -1, 1);
  ASSERT_EQ(OpenDocumentWindow(small), 1);
  DocumentWindow* u = CurrentDocumentWindow;
  ASSERT_NE(u, v);
  EXPECT_EQ(u->zoom, v->zoom);
  EXPECT_EQ(u->viewMode, VIEW_RED);
  EXPECT_EQ(u->fieldMode, FIELDS_SECOND);
  EXPECT_EQ(u->flags & WINDOW_SAFE_ZONES, WINDOW_SAFE_ZONES);
  EXPECT_EQ(u->displayGadget->width, v->displayGadget->width);
  EXPECT_EQ(u->visible.width, v->visible.width);
  EXPECT_EQ(CountListQk(&small->windows), 2);
  (void)big;
}

TEST_F(Windows, ActivationMakesTheDocumentCurrentAndDeactivationReleasesItsBuffers) {
  Document* a = Open(64, 48, "a");
  DocumentWindow* wa = CurrentDocumentWindow;
  Document* b = Open(64, 48, "b");
  DocumentWindow* wb = CurrentDocumentWindow;
  EXPECT_EQ(CurrentDocument, b);
  EXPECT_EQ(a->backupFrame, nullptr) << "the window that lost activation freed its backup";
  EXPECT_EQ(a->coverageBuffer, nullptr);
  ASSERT_NE(b->backupFrame, nullptr);
  // Activating one palette takes activation from the other, so this single call gives a its
  // buffers back and frees those of b.
  ActivatePaletteQk(wa->palette, 1);
  EXPECT_EQ(CurrentDocument, a);
  EXPECT_EQ(CurrentDocumentWindow, wa);
  EXPECT_NE(a->backupFrame, nullptr);
  EXPECT_NE(a->coverageBuffer, nullptr);
  EXPECT_EQ(b->backupFrame, nullptr);
  // While a polygon is being built the backup frame stays.
  b->flags |= DOC_POLYGON_GESTURE;
  // b gains activation and loses it again with the flag set. The coverage buffer still goes; the
  // flag holds the backup frame alone.
  ActivatePaletteQk(wb->palette, 1);
  ActivatePaletteQk(wa->palette, 1);
  EXPECT_NE(b->backupFrame, nullptr);
  EXPECT_EQ(b->coverageBuffer, nullptr);
  b->flags &= ~DOC_POLYGON_GESTURE;
}

TEST_F(Windows, ZoomStepsInAndOutThroughEveryStep) {
  Open(64, 48);
  DocumentWindow* w = CurrentDocumentWindow;
  std::vector<LONG> in = {2048};
  // The ladder runs 1/32, 1/31 and so on to 1/3, then 1/2, 2/3 and 1, then the whole factors 2 to
  // 32. The divisions truncate, as the window's own zoom must: 0x10000 / 3 is 21845.
  for (LONG n = 31; n >= 3; --n) in.push_back(0x10000 / n);
  for (LONG z : {0x8000, 43690, 0x10000}) in.push_back(z);
  for (LONG k = 2; k <= 32; ++k) in.push_back(k << 16);
  w->zoom = 2048;
  for (size_t i = 1; i < in.size(); ++i) {
    ZoomIn(w, -1, -1, 0);
    ASSERT_EQ(w->zoom, in[i]) << "step " << i;
  }
  ZoomIn(w, -1, -1, 0);
  EXPECT_EQ(w->zoom, 0x200000) << "stops at 32";
  // The condition decrements i before the body runs, so the first value compared is the one below
  // the top and the last is in[0].
  for (size_t i = in.size() - 1; i-- > 0;) {
    ZoomOut(w, -1, -1, 0);
    ASSERT_EQ(w->zoom, in[i]) << "back " << i;
  }
  ZoomOut(w, -1, -1, 0);
  EXPECT_EQ(w->zoom, 2048) << "stops at 1/32";
  // 1.5 is not on the ladder. From there a step in leads to 2 and a step out to 2/3, not to 1.
  EXPECT_EQ(ZoomInStep(0x18000), 0x20000);
  EXPECT_EQ(ZoomOutStep(0x18000), 43690);
}

TEST_F(Windows, TheTitleSaysTheViewAndTheZoomPercentage) {
  Document* d = Open(64, 48, "clip.qzp");
  DocumentWindow* w = CurrentDocumentWindow;
  struct Row {
    // Fractions show two decimals and whole percentages none. 2048 is exactly 3.125 percent and
    // has to read 3.13, so the half is rounded up.
    LONG zoom;
    const char* percent;
  } rows[] = {{0x10000 / 11, "9.09"}, {0x10000 / 8, "12.50"}, {43690, "66.67"}, {2048, "3.13"}, {0x10000, "100"},
              {0x30000, "300"}};
  for (const Row& r : rows) {
    SetZoom(w, r.zoom, 0);
    EXPECT_EQ(TitleOf(w), std::string("clip.qzp (Color+Alpha, ") + r.percent + "%)") << r.zoom;
  }
  const char* views[] = {"Color+Alpha", "Color+Alpha", "Alpha", "Color", "Red", "Green", "Blue", "Alpha", "Alpha"};
  // The last row above left the zoom at 0x30000, hence 300% in every title here. Modes 0 and 1
  // share a title, and so do 2, 7 and 8.
  for (LONG mode = 0; mode <= 8; ++mode) {
    w->viewMode = mode;
    // viewMode was written straight into the record, which does not touch the title, so the update
    // is called by hand.
    UpdateWindowTitle(w);
    EXPECT_EQ(TitleOf(w), std::string("clip.qzp (") + views[mode] + ", 300%)");
  }
  (void)d;
}

TEST_F(Windows, RenamingThroughDocumentSettingsRetitlesItsWindows) {
  Document* d = Open(64, 48, "before");
  DocumentWindow* w = CurrentDocumentWindow;
  ASSERT_EQ(OpenDocumentWindow(d), 1);
  DocumentWindow* v = CurrentDocumentWindow;
  // The script is in place before the command, since it acts at the moment the dialog is shown.
  // The modalDepth test makes it pass over palettes shown outside a modal dialog.
  QkSetPaletteWatchQk(
      [](void*, QkPalette* p, int event) {
        if (event != QK_EV_SHOWN || GetEnvironmentQk()->modalDepth == 0) return;
        QkSimulateTypingQk(p, 0, "after");
        QkSimulateClickQk(p, 5000);
      },
      nullptr);
  DoCommand(146, 0);  // Document Settings
  QkRunPendingQk(100);
  QkSetPaletteWatchQk(nullptr, nullptr);
  EXPECT_STREQ(d->name, "after");
  EXPECT_EQ(TitleOf(w), "after (Color+Alpha, 100%)");
  EXPECT_EQ(TitleOf(v), "after (Color+Alpha, 100%)");
}

TEST_F(Windows, TheViewIsCentredFirstThenKeptAndPulledBackAtTheEdges) {
  Document* d = Open(1000, 600);
  DocumentWindow* w = CurrentDocumentWindow;
  ResizePaletteQk(w->palette, 400, 300);
  // Resizing keeps the origin the first sizing centred.
  EXPECT_EQ(w->visible.width, 400);
  // A visible width of 0 marks a view that was not sized yet, so the next update centres it: (1000
  // - 400) / 2 = 300 and (600 - 300) / 2 = 150.
  w->visible = {0, 0, 0, 0};
  UpdateWindowScroll(w);
  EXPECT_EQ(w->visible.x, 300);
  EXPECT_EQ(w->visible.y, 150);
  // 550 + 400 = 950 still lies inside the 1000 pixels, so the origin stays. Further down, 900 +
  // 400 would pass the edge, and the origin falls back to 1000 - 400 = 600.
  w->visible.x = 550;
  w->visible.y = 100;
  UpdateWindowScroll(w);
  EXPECT_EQ(w->visible.x, 550) << "kept";
  EXPECT_EQ(w->visible.y, 100);
  w->visible.x = 900;
  UpdateWindowScroll(w);
  EXPECT_EQ(w->visible.x, 600) << "pulled back to the right edge";
  (void)d;
}

TEST_F(Windows, ScrollEventsMoveTheViewAndTheScrollBarsFollowIt) {
  Document* d = Open(1000, 600);
  DocumentWindow* w = CurrentDocumentWindow;
  ResizePaletteQk(w->palette, 400, 300);
  Fill(d, Pattern);
  w->viewMode = VIEW_COLOR_ONLY;
  // One value serves both directions, as 123 is inside both scroll limits, 600 across and 300
  // down.
  for (UWORD type : {QK_EV_HSCROLL, QK_EV_VSCROLL}) {
    QkEvent e{};
    e.type = type;
    e.window = w->palette;
    e.value = 123;
    QkPostEventQk(&e);
  }
  QkRunPendingQk(20);
  EXPECT_EQ(w->visible.x, 123);
  EXPECT_EQ(w->visible.y, 123);
  // The document is larger than the window, so there is no border and bitmap pixel 0, 0 is
  // document pixel 123, 123.
  EXPECT_EQ(Shown(w->displayBitmap, 0, 0), Expected(3, Pattern(123, 123), 0, 0));
  // What the gadget shows is the new view.
  EXPECT_EQ((ULONG)QkGadgetPixelQk(w->displayGadget, 10, 10), Expected(3, Pattern(133, 133), 0, 0));
}

TEST_F(Windows, ZoomToRectFitsTheDragEitherWayAndStopsAt32) {
  Open(800, 600);
  DocumentWindow* w = CurrentDocumentWindow;
  ResizePaletteQk(w->palette, 400, 300);
  // Both corners belong to the drag: 100 to 299 is 200 pixels and 100 to 249 is 150. In a 400 x
  // 300 window both ratios give 2.
  ZoomToRect(w, 100, 100, 299, 249);
  const LONG zoom = w->zoom;
  const QkRect visible = w->visible;
  EXPECT_EQ(zoom, (LONG)(std::min(400.0 / 200, 300.0 / 150) * 65536));
  ZoomToRect(w, 299, 249, 100, 100);
  EXPECT_EQ(w->zoom, zoom);
  EXPECT_EQ(w->visible.x, visible.x);
  EXPECT_EQ(w->visible.width, visible.width);
  // This drag is 3 x 2 pixels and would need a zoom of 133, far above the limit of 32.
  ZoomToRect(w, 10, 10, 12, 11);
  EXPECT_EQ(w->zoom, ZOOM_MAX);
  EXPECT_EQ(TitleOf(w), "shot (Color+Alpha, 3200%)");
}

TEST_F(Windows, FitInWindowOnAHugeDocumentStopsAtOneThirtySecondTopLeft) {
  Document* d = velmotest::MakeDocument("huge", 1.0, 0, 20000, 100);
  ASSERT_EQ(OpenDocumentWindow(d), 1);
  DocumentWindow* w = CurrentDocumentWindow;
  ResizePaletteQk(w->palette, 200, 100);
  FitInWindow(w);
  // Fitting 20000 pixels into 200 would need 1/100, which is below the smallest zoom of 1/32.
  EXPECT_EQ(w->zoom, ZOOM_MIN);
  EXPECT_EQ(w->visible.x, 0);
  EXPECT_EQ(w->visible.y, 0);
  // At 1/32 the 200 pixels show 200 * 32 = 6400 of the document. Centred, the view would start at
  // 6800; a fit starts at 0.
  EXPECT_EQ(w->visible.width, 6400);
}

TEST_F(Windows, ConformMakesTheWindowTheZoomedDocument) {
  Document* d = Open(300, 200);
  DocumentWindow* w = CurrentDocumentWindow;
  ResizePaletteQk(w->palette, 150, 90);
  // Writing the zoom alone leaves the gadget at 150 x 90, so the 600 x 400 checked below must come
  // from the event.
  w->zoom = 0x20000;
  QkEvent conform{};
  conform.type = QK_EV_ZOOM;
  conform.window = w->palette;
  QkPostEventQk(&conform);
  QkRunPendingQk(20);
  EXPECT_EQ(w->displayGadget->width, 600);
  EXPECT_EQ(w->displayGadget->height, 400);
  EXPECT_EQ(w->displayBitmap->width, 600);
  EXPECT_EQ(w->visible.width, 300);
  // Too large for the area: nothing.
  w->zoom = 0x40000;
  // 300 x 200 at 4 would be 1200 x 800, wider than the 1100 allowed, so the gadget keeps its 600.
  ConformWindow(w);
  EXPECT_EQ(w->displayGadget->width, 600);
  (void)d;
}

TEST_F(Windows, ScreenModeCoversTheScreenAndComesBack) {
  Document* d = Open(320, 240);
  DocumentWindow* w = CurrentDocumentWindow;
  w->viewMode = VIEW_ALPHA;
  ASSERT_EQ(EnterScreenMode(w), 1);
  EXPECT_EQ(w->flags & WINDOW_SCREEN_MODE, WINDOW_SCREEN_MODE);
  EXPECT_EQ(w->displayBitmap->width, 1280);
  EXPECT_EQ(w->displayBitmap->height, 980);
  EXPECT_EQ(w->displayGadget->width, 1280);
  EXPECT_EQ(CurrentDocumentWindow, w);
  EXPECT_EQ(w->viewMode, VIEW_ALPHA) << "the record and its view settings are kept";
  // A new window beside it does not copy the screen mode.
  ASSERT_EQ(LeaveScreenMode(w), 1);
  EXPECT_EQ(w->flags & WINDOW_SCREEN_MODE, 0u);
  EXPECT_EQ(w->displayGadget->width, 320);
  QkRect f{};
  ASSERT_TRUE(GetPaletteFrameQk(w->palette, &f));
  EXPECT_GE(f.y, 40);
  EXPECT_EQ(CurrentDocumentWindow, w);
  (void)d;
}

// The save question answered by a script: 0 Cancel, 1 Don't Save.
void AnswerSave(LONG button) {
  // The watch is a lambda without captures, so the answer reaches it through a static, which also
  // outlives this call: the question comes up later, while the queue runs.
  static LONG answer = 0;
  answer = button;
  // The value is passed on unchanged as the item to click; callers give 5001 to refuse and 3 to
  // close without saving. The watch stays installed until the caller removes it.
  QkSetPaletteWatchQk(
      [](void*, QkPalette* p, int event) {
        if (event == QK_EV_SHOWN && PaletteIdQk(p) == 29) QkSimulateClickQk(p, answer);
      },
      nullptr);
}

TEST_F(Windows, ClosingAsksToSaveTheLastWindowsDocument) {
  Document* d = Open(64, 48, "kept");
  DocumentWindow* w = CurrentDocumentWindow;
  d->flags |= DOC_CHANGED;
  AnswerSave(5001);  // Cancel
  QkEvent close{};
  close.type = QK_EV_CLOSE_REQUEST;
  close.window = w->palette;
  QkPostEventQk(&close);
  QkRunPendingQk(50);
  EXPECT_EQ(CountListQk(&OpenDocumentList), 1) << "refused: the window stays";
  EXPECT_TRUE(PaletteOpenQk(w->palette));
  AnswerSave(3);  // Don't Save
  // w can still be used here because the refusal kept its window. After the next run it is gone,
  // and the checks look at the globals instead.
  close.window = w->palette;
  QkPostEventQk(&close);
  QkRunPendingQk(50);
  QkSetPaletteWatchQk(nullptr, nullptr);
  EXPECT_TRUE(IsListEmpty(&OpenDocumentList));
  EXPECT_EQ(CurrentDocumentWindow, nullptr);
  EXPECT_EQ(CurrentDocument, nullptr);
}

TEST_F(Windows, AClosedWindowOfSeveralHandsOnAndCloseAllStopsAtTheFirstRefusal) {
  Document* a = Open(64, 48, "a");
  ASSERT_EQ(OpenDocumentWindow(a), 1);
  DocumentWindow* second = CurrentDocumentWindow;
  ASSERT_EQ(CloseDocumentWindow(second), 1);
  EXPECT_EQ(CountListQk(&a->windows), 1);
  // The cast relies on the list node standing at the start of the window record.
  EXPECT_EQ(CurrentDocumentWindow, reinterpret_cast<DocumentWindow*>(a->windows.lh_Head)) << "the next window is current";
  Document* b = Open(64, 48, "b");
  Open(64, 48, "c");
  b->flags |= DOC_CHANGED;
  AnswerSave(5001);
  // The close box with the "all" qualifier.
  QkEvent close{};
  close.type = QK_EV_CLOSE_REQUEST;
  close.window = CurrentDocumentWindow->palette;
  close.qualifier = QK_QUAL_ALT;
  QkPostEventQk(&close);
  QkRunPendingQk(50);
  // The current document first, then the others in their order: c and a close, b refuses.
  ASSERT_EQ(CountListQk(&OpenDocumentList), 1);
  // A count of 1 with b at the head shows that a was closed before b was asked.
  EXPECT_EQ(reinterpret_cast<Document*>(OpenDocumentList.lh_Head), b) << "the refusal stops it; b stays open";
  EXPECT_FALSE(IsListEmpty(&b->windows));
  AnswerSave(3);
  EXPECT_EQ(CloseAllDocuments(nullptr), 1);
  QkSetPaletteWatchQk(nullptr, nullptr);
  EXPECT_TRUE(IsListEmpty(&OpenDocumentList));
}

TEST_F(Windows, PresentingOneRowOfASingleFieldAlsoPresentsItsPartner) {
  // Field order 1, Second Field: odd rows shown, each on its own and the even row above.
  Open(20, 10, "fields", 1.0, 1);
  DocumentWindow* w = CurrentDocumentWindow;
  w->fieldMode = FIELDS_SECOND;
  // Paint the display bitmap without presenting, then present one row.
  for (LONG y = 0; y < w->displayBitmap->height; ++y)
    memset(w->displayBitmap->base + y * w->displayBitmap->rowBytes, 0x11 * (y % 15), w->displayBitmap->width * 4);
  // Each row was filled with its own grey, 0x11 times y % 15, so a wrongly presented neighbour
  // would show. The gadget still holds its earlier contents, which are kept here for the row that
  // must not change.
  const LONG before = QkGadgetPixelQk(w->displayGadget, w->offsetX + 3, w->offsetY + 2);
  const QkRect row{3, 5, 1, 1};
  PresentWindowRect(w, &row);
  // One reader returns what has reached the gadget, the other what stands in the bitmap; they
  // agree just where a row was presented.
  auto gadget = [w](LONG y) { return QkGadgetPixelQk(w->displayGadget, w->offsetX + 3, w->offsetY + y); };
  auto bitmap = [w](LONG y) { return (LONG)Shown(w->displayBitmap, w->offsetX + 3, w->offsetY + y); };
  EXPECT_EQ(gadget(4), bitmap(4)) << "the even row above is presented";
  EXPECT_EQ(gadget(5), bitmap(5));
  EXPECT_EQ(gadget(2), before) << "rows further up are not";
}

TEST_F(Windows, ADisplayDirtyRectanglePartlyOutsideIsClippedToTheDocument) {
  Document* d = Open(64, 48);
  // Whatever opening the window marked is cleared, so that the rectangle below stands alone.
  ResetDirtyRects();
  AddDisplayDirtyRect(QkRect{-10, 40, 30, 30});
  // Across, -10 to 20 is cut to 0 to 20, a width of 20; down, 40 to 70 is cut at 48, a height of
  // 8.
  EXPECT_EQ(d->displayDirty.x, 0);
  EXPECT_EQ(d->displayDirty.y, 40);
  EXPECT_EQ(d->displayDirty.width, 20);
  EXPECT_EQ(d->displayDirty.height, 8);
  // Flushing redraws it in the windows.
  Fill(d, Pattern);
  DocumentWindow* w = CurrentDocumentWindow;
  w->viewMode = VIEW_COLOR_ONLY;
  // The pixel is inside the marked rectangle and was changed after Fill had redrawn, so the flush
  // alone can bring it to the window.
  SetPixel(Frame(d), 5, 45, Argb{255, 1, 2, 3});
  FlushDirtyRects(d);
  EXPECT_EQ(Shown(w->displayBitmap, w->offsetX + 5, w->offsetY + 45), 0x010203u);
}

}  // namespace
