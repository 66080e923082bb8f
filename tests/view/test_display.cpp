// What a document window shows: every view mode, zoom and field mode of the frame, the
// checkerboard, the margins, the safe zones and the onion layers, read back from the
// window's display bitmap and compared with the view modes' formulas.
#include "view_fixture.h"
#include "qk_drive.h"

#include "view/displaycomp.h"

namespace {

using namespace viewtest;

class Display : public ViewTest {};

// The document image's place in the display bitmap.
struct Place {
  LONG x, y;
};
Place ImageAt(const DocumentWindow* w) { return {w->offsetX, w->offsetY}; }

TEST_F(Display, EveryViewModeShowsTheFrameAsItsRuleSays) {
  // 40 x 30 in a window no smaller than 64 x 64: centred, at zoom 1.
  Document* d = Open(40, 30);
  DocumentWindow* w = CurrentDocumentWindow;
  ASSERT_EQ(w->zoom, ZOOM_ONE);
  ASSERT_EQ(w->displayBitmap->width, 64);
  ASSERT_EQ(w->displayBitmap->height, 64);
  for (ULONG bg : {0x204060u, 0x000000u}) {
    d->packedColor = bg;
    Fill(d, Pattern);
    for (LONG mode = 0; mode <= 8; ++mode) {
      w->viewMode = mode;
      RedrawDocumentRect(d, nullptr);
      const Place at = ImageAt(w);
      EXPECT_EQ(at.x, 12);
      EXPECT_EQ(at.y, 17);
      int wrong = 0;
      for (LONG y = 0; y < 30; ++y)
        for (LONG x = 0; x < 40; ++x) {
          const ULONG want = Expected(mode, Pattern(x, y), bg, Checker(at.x + x, at.y + y, 8));
          const ULONG got = Shown(w->displayBitmap, at.x + x, at.y + y);
          if (got != want && wrong++ < 3)
            ADD_FAILURE() << "mode " << mode << " bg " << std::hex << bg << " at " << std::dec << x << "," << y
                          << ": " << std::hex << got << " not " << want;
        }
      EXPECT_EQ(wrong, 0) << "mode " << mode;
    }
  }
}

TEST_F(Display, ATransparentFrameShowsTheBackgroundTheCheckerboardOrRed) {
  Document* d = Open(40, 30);
  DocumentWindow* w = CurrentDocumentWindow;
  d->packedColor = 0x336699;
  Fill(d, [](LONG, LONG) { return Argb{0, 10, 200, 30}; });
  const Place at = ImageAt(w);
  struct Row {
    LONG mode;
    std::function<ULONG(LONG, LONG)> want;
  } rows[] = {
      {VIEW_NORMAL, [](LONG, LONG) { return 0x336699u; }},
      // 0xCC and 0xFF weighted by 255: 203 and 254.
      {VIEW_TRANSPARENT, [](LONG x, LONG y) { return ((x ^ y) & 8) == 0 ? 0xFEFEFEu : 0xCBCBCBu; }},
      // Red at half strength: t = 127.
      {VIEW_ALPHA_OVERLAY, [](LONG, LONG) { return Pack(127 + 10 * 128 / 256, 200 * 128 / 256, 30 * 128 / 256); }},
      {VIEW_ALPHA, [](LONG, LONG) { return 0u; }},
      {VIEW_INVERTED_ALPHA, [](LONG, LONG) { return 0xFFFFFFu; }},
  };
  for (const Row& r : rows) {
    w->viewMode = r.mode;
    RedrawDocumentRect(d, nullptr);
    for (LONG y = 0; y < 30; y += 3)
      for (LONG x = 0; x < 40; x += 3)
        EXPECT_EQ(Shown(w->displayBitmap, at.x + x, at.y + y), r.want(at.x + x, at.y + y)) << r.mode << " " << x << "," << y;
  }
}

TEST_F(Display, CheckerSquaresAreDisplayPixelsWhateverTheZoom) {
  PatternSize = 16;
  Document* d = Open(40, 40);
  DocumentWindow* w = CurrentDocumentWindow;
  SetZoom(w, 0x20000, 1);
  ASSERT_EQ(w->displayBitmap->width, 80);
  w->viewMode = VIEW_TRANSPARENT;
  Fill(d, [](LONG, LONG) { return Argb{0, 0, 0, 0}; });
  for (LONG y = 0; y < 80; ++y)
    for (LONG x = 0; x < 80; ++x)
      ASSERT_EQ(Shown(w->displayBitmap, x, y), ((x ^ y) & 16) == 0 ? 0xFEFEFEu : 0xCBCBCBu) << x << "," << y;
}

TEST_F(Display, ZoomThreeShowsBlocksAndZoomHalfEveryOtherPixelFromTheVisibleX) {
  Document* d = Open(50, 40);
  DocumentWindow* w = CurrentDocumentWindow;
  Fill(d, Pattern);
  SetZoom(w, 0x30000, 1);
  ASSERT_EQ(w->displayBitmap->width, 150);
  ASSERT_EQ(w->displayBitmap->height, 120);
  w->viewMode = VIEW_COLOR_ONLY;
  RedrawDocumentRect(d, nullptr);
  for (LONG y = 0; y < 120; ++y)
    for (LONG x = 0; x < 150; ++x)
      ASSERT_EQ(Shown(w->displayBitmap, x, y), Expected(3, Pattern(x / 3, y / 3), 0, 0)) << x << "," << y;

  // A document wider than the window at 1/2, scrolled to an odd x.
  Document* wide = Open(1000, 200, "wide");
  DocumentWindow* v = CurrentDocumentWindow;
  Fill(wide, Pattern);
  ResizePaletteQk(v->palette, 300, 100);
  v->zoom = 0x8000;
  FitWindowToZoom(v, -1, -1, 0, 0);
  ASSERT_EQ(v->displayBitmap->width, 300);
  v->viewMode = VIEW_COLOR_ONLY;
  ASSERT_LT(v->visible.width, 1000);
  QkEvent scroll{};
  scroll.type = QK_EV_HSCROLL;
  scroll.window = v->palette;
  scroll.value = 7;
  QkPostEventQk(&scroll);
  QkRunPendingQk(10);
  ASSERT_EQ(v->visible.x, 7);
  for (LONG x = 0; x < v->displayBitmap->width - v->offsetX; x += 5)
    ASSERT_EQ(Shown(v->displayBitmap, v->offsetX + x, v->offsetY + 3), Expected(3, Pattern(7 + 2 * x, 6), 0, 0)) << x;
  (void)d;
}

TEST_F(Display, ASingleFieldShowsEachOfItsLinesTwice) {
  // Field order 1 (upper first): the second field is the odd rows.
  Document* d = Open(30, 20, "fields", 1.0, 1);
  DocumentWindow* w = CurrentDocumentWindow;
  Fill(d, Pattern);
  w->viewMode = VIEW_COLOR_ONLY;
  struct Row {
    LONG fieldMode;
    std::function<LONG(LONG)> sourceRow;
  } rows[] = {
      {FIELDS_SECOND, [](LONG y) { return y | 1; }},
      {FIELDS_FIRST, [](LONG y) { return y & ~1; }},
      {FIELDS_BOTH, [](LONG y) { return y; }},
      {FIELDS_FIRST_THEN_SECOND, [](LONG y) { return y; }},
  };
  for (const Row& r : rows) {
    w->fieldMode = r.fieldMode;
    RedrawDocumentRect(d, nullptr);
    for (LONG y = 0; y < 20; ++y)
      for (LONG x = 0; x < 30; x += 7)
        ASSERT_EQ(Shown(w->displayBitmap, w->offsetX + x, w->offsetY + y), Expected(3, Pattern(x, r.sourceRow(y)), 0, 0))
            << r.fieldMode << " " << x << "," << y;
  }
}

TEST_F(Display, AWholeRedrawFillsTheMarginsAndAPartialOneLeavesThem) {
  Document* d = Open(40, 30);
  DocumentWindow* w = CurrentDocumentWindow;
  const ULONG margin = GetEnvironmentQk()->colorTable[13] & 0xFFFFFF;
  Fill(d, Pattern);
  for (LONG y : {0L, 16L, 47L, 63L})
    for (LONG x : {0L, 11L, 52L, 63L}) EXPECT_EQ(Shown(w->displayBitmap, x, y), margin) << x << "," << y;
  // Scribble on the margin and redraw a part: the margin keeps the scribble.
  UBYTE* corner = w->displayBitmap->base;
  corner[0] = 1, corner[1] = 2, corner[2] = 3;
  const QkRect part{5, 5, 4, 4};
  RedrawDocumentRect(d, &part);
  EXPECT_EQ(Shown(w->displayBitmap, 0, 0), 0x030201u);
  RedrawDocumentRect(d, nullptr);
  EXPECT_EQ(Shown(w->displayBitmap, 0, 0), margin);
}

TEST_F(Display, SafeZonesFrameTenAndFivePercentInWithTheirLabels) {
  Document* d = Open(200, 100);
  DocumentWindow* w = CurrentDocumentWindow;
  Fill(d, [](LONG, LONG) { return Argb{255, 0, 0, 0}; });
  w->flags |= WINDOW_SAFE_ZONES;
  const ULONG safe = 0x7F7FFF;  // trunc(0.5 x 255) and 255
  auto at = [w](LONG x, LONG y) { return Shown(w->displayBitmap, w->offsetX + x, w->offsetY + y); };
  for (LONG title : {80L, 150L}) {  // a stored percentage out of range gives the 80 % zone
    TitleSafeSize = title;
    RedrawDocumentRect(d, nullptr);
    // Title: 10 % to 90 %: x 20..179, y 10..89. Action (90 %): x 10..189, y 5..94.
    for (LONG y : {20L, 60L, 88L}) {
      EXPECT_EQ(at(20, y), safe) << title << " title left edge " << y;
      EXPECT_EQ(at(179, y), safe) << title << " title right edge " << y;
      EXPECT_EQ(at(10, y), safe) << " action left edge " << y;
      EXPECT_EQ(at(189, y), safe) << " action right edge " << y;
      EXPECT_EQ(at(21, y), 0u) << " inside";
    }
    for (LONG x : {20L, 30L, 100L, 178L}) EXPECT_EQ(at(x, 89), safe) << " title bottom " << x;
    EXPECT_EQ(at(179, 89), 0u) << "each line leaves out its last pixel";
    // The top edge: 11 pixels, the label's gap, then on from 54 past the corner.
    for (LONG x = 20; x <= 30; ++x) EXPECT_EQ(at(x, 10), safe) << x;
    EXPECT_EQ(at(31, 10), 0u);
    EXPECT_EQ(at(74, 10), safe);
    EXPECT_EQ(at(178, 10), safe);
    // The ticks: 7 down from the middle of the top, 6 in from the middle of the right.
    EXPECT_EQ(at(20 + 159 / 2, 16), safe);
    EXPECT_EQ(at(20 + 159 / 2, 17), 0u);
    EXPECT_EQ(at(174, 10 + 79 / 2), safe);
    EXPECT_EQ(at(173, 10 + 79 / 2), 0u);
    // "Title" starts at (left + 13, top - 6); its eighth row (y 11, below the "Action" label)
    // is 018C633000.
    for (LONG bit : {7L, 8L, 12L, 13L, 17L, 18L, 22L, 23L, 26L, 27L}) EXPECT_EQ(at(33 + bit, 11), safe) << bit;
    for (LONG bit : {0L, 6L, 9L, 11L, 14L, 19L, 28L, 39L}) EXPECT_EQ(at(33 + bit, 11), 0u) << bit;
  }
  w->flags &= ~WINDOW_SAFE_ZONES;
  RedrawDocumentRect(d, nullptr);
  EXPECT_EQ(at(20, 60), 0u) << "without the flag no zones";
}

// The onion layers mixed by their rules, straight through the compositor.
TEST_F(Display, OnionLayersMixByTheirOpacitiesInListOrder) {
  const LONG W = 8, H = 4;
  QkBitmap* layers[3] = {AllocBitmapQk(W, H, 32), AllocBitmapQk(W, H, 32), AllocBitmapQk(W, H, 32)};
  const Argb px[3] = {{255, 200, 10, 40}, {128, 0, 250, 90}, {64, 100, 100, 200}};
  for (int i = 0; i < 3; ++i)
    for (LONG y = 0; y < H; ++y)
      for (LONG x = 0; x < W; ++x) SetPixel(layers[i], x, y, px[i]);
  const double opacity[3] = {0.5, 1.0, 0.75};
  QkNativeBitmap* display = AllocNativeBitmapQk(W, H, 32);
  auto draw = [&](LONG mode, ULONG bg) {
    DisplayCompositor c;
    c.viewMode = mode;
    c.background = bg;
    c.offsetX = c.offsetY = 0;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(c.AddOnionLayer(layers[i], opacity[i], 3, i == 1), 1);
    c.Draw(nullptr, display, nullptr);
    return Shown(display, 3, 2);
  };
  const int op[3] = {128, 256, 192};
  // Normal: from the background, each layer over it by (opacity x alpha) >> 8.
  {
    int col[3] = {0x10, 0x20, 0x30};
    for (int i = 0; i < 3; ++i) {
      const int w = op[i] * px[i].a / 256;
      const int c[3] = {px[i].r, px[i].g, px[i].b};
      for (int k = 0; k < 3; ++k) col[k] = w == 255 ? c[k] : w == 0 ? col[k] : col[k] + (int)std::floor((c[k] - col[k]) * w / 256.0);
    }
    EXPECT_EQ(draw(VIEW_NORMAL, 0x102030), Pack(col[0], col[1], col[2]));
  }
  // Alpha: g = (a x opacity + (256 - opacity) x g) >> 8 from 0.
  {
    int g = 0;
    for (int i = 0; i < 3; ++i) g = (px[i].a * op[i] + (256 - op[i]) * g) / 256;
    EXPECT_EQ(draw(VIEW_ALPHA, 0), Pack(g, g, g));
    int ig = 0;
    for (int i = 0; i < 3; ++i) ig = ((255 - px[i].a) * op[i] + (256 - op[i]) * ig) / 256;
    EXPECT_EQ(draw(VIEW_INVERTED_ALPHA, 0), Pack(ig, ig, ig));
  }
  // Alpha Overlay: the combined alpha tints the current layer's colour.
  {
    int A = 0;
    for (int i = 0; i < 3; ++i) A += (int)std::floor((px[i].a - A) * op[i] / 256.0);
    EXPECT_EQ(draw(VIEW_ALPHA_OVERLAY, 0), Expected(2, Argb{A, px[1].r, px[1].g, px[1].b}, 0, 0));
  }
  // Green: combined alpha and channel, shown as the single-frame rule.
  {
    int A = 0, v = 0;
    for (int i = 0; i < 3; ++i) {
      A += (int)std::floor((px[i].a - A) * op[i] / 256.0);
      const int w = op[i] * px[i].a / 256;
      v += (int)std::floor(w * (px[i].g - v) / 256.0);
    }
    EXPECT_EQ(draw(VIEW_GREEN, 0x405060), Expected(5, Argb{A, 0, v, 0}, 0x405060, 0));
  }
  // One layer at opacity 1.0 and alpha 255 replaces the background exactly.
  {
    DisplayCompositor c;
    c.background = 0x102030;
    c.offsetX = c.offsetY = 0;
    c.AddOnionLayer(layers[0], 1.0, 1, 1);
    c.Draw(nullptr, display, nullptr);
    EXPECT_EQ(Shown(display, 0, 0), Pack(200, 10, 40));
  }
  for (QkBitmap* b : layers) FreeBitmapQk(b);
  FreeBitmapQk(display);
}

TEST_F(Display, AWindowWithOnionSkinShowsItsLayers) {
  Document* d = Open(20, 10);
  DocumentWindow* w = CurrentDocumentWindow;
  d->currentTime = 3;
  d->currentFrame = 3;
  w->flags |= WINDOW_ONION_SKIN;
  UpdateFrameBuffers(d);
  ASSERT_EQ(CountListQk(&w->onion.layers), 2) << "frame 2 and frame 3";
  auto* preceding = reinterpret_cast<OnionLayerEntry*>(w->onion.layers.lh_Head);
  auto* current = reinterpret_cast<OnionLayerEntry*>(preceding->node.ln_Succ);
  ASSERT_EQ(current->buffer, d->currentFrameBuffer);
  for (LONG y = 0; y < 10; ++y)
    for (LONG x = 0; x < 20; ++x) {
      SetPixel(preceding->buffer->frame, x, y, Argb{255, 200, 0, 0});
      SetPixel(current->buffer->frame, x, y, Argb{255, 0, 0, 200});
    }
  d->packedColor = 0;
  RedrawDocumentRect(d, nullptr);
  // From black: 200 x (0.5 x 255 >> 8 = 127) >> 8, then the current frame at 127 over it.
  const int r1 = 200 * 127 / 256;
  const ULONG want = Pack(r1 + (int)std::floor((0 - r1) * 127 / 256.0), 0, (int)std::floor(200 * 127 / 256.0));
  EXPECT_EQ(Shown(w->displayBitmap, w->offsetX + 5, w->offsetY + 5), want);
  w->flags &= ~WINDOW_ONION_SKIN;
  RedrawDocumentRect(d, nullptr);
  EXPECT_EQ(Shown(w->displayBitmap, w->offsetX + 5, w->offsetY + 5), 0x0000C8u) << "the current frame alone";
}

TEST_F(Display, TheOutputRectangleIsWhatWasWritten) {
  QkBitmap* frame = AllocBitmapQk(100, 60, 32);
  QkNativeBitmap* display = AllocNativeBitmapQk(300, 200, 32);
  DisplayCompositor c;
  c.zoom = 0x20000;
  c.originX = 10;
  c.originY = 5;
  const QkRect r{20, 10, 30, 20};
  c.Draw(frame, display, &r);
  // The image is 200 x 120 centred in 300 x 200: offset (50, 40); the rectangle is 10 and 5
  // document pixels into the view.
  EXPECT_EQ(c.offsetX, 50);
  EXPECT_EQ(c.offsetY, 40);
  EXPECT_EQ(c.output.x, 50 + 20);
  EXPECT_EQ(c.output.y, 40 + 10);
  EXPECT_EQ(c.output.width, 60);
  EXPECT_EQ(c.output.height, 40);
  FreeBitmapQk(frame);
  FreeBitmapQk(display);
}

}  // namespace
