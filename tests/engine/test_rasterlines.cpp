// One-pixel lines in screen-format bitmaps of every depth, their clipping, the patterned and
// save-under forms and the contrast line.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "engine/rasterlines.h"
#include "qklib.h"

namespace {

// A native bitmap's pixel as a number of its depth (24-bit: B | G << 8 | R << 16).
ULONG Raw(const QkNativeBitmap* b, LONG x, LONG y) {
  const UBYTE* p = b->base + y * b->rowBytes + x * b->bytesPerPixel;
  switch (b->depth) {
    case 8: return p[0];
    case 16: return (ULONG)p[0] | (ULONG)p[1] << 8;
    case 24: return (ULONG)p[0] | (ULONG)p[1] << 8 | (ULONG)p[2] << 16;
    default: return (ULONG)p[0] | (ULONG)p[1] << 8 | (ULONG)p[2] << 16 | (ULONG)p[3] << 24;
  }
}

// The pixels of a bitmap that are not 0.
std::set<std::pair<LONG, LONG>> Drawn(const QkNativeBitmap* b) {
  std::set<std::pair<LONG, LONG>> out;
  for (LONG y = 0; y < b->height; ++y)
    for (LONG x = 0; x < b->width; ++x)
      if (Raw(b, x, y) != 0) out.insert({x, y});
  return out;
}

// A native bitmap of the depth (8 has no library form: a plain record over own memory).
struct Bitmap {
  explicit Bitmap(LONG depth, LONG w = 20, LONG h = 12) {
    if (depth == 8) {
      memory.assign((size_t)w * h, 0);
      own = QkNativeBitmap{nullptr, w, h, 8, w, 1, memory.data()};
      b = &own;
    } else {
      b = AllocNativeBitmapQk(w, h, depth);
    }
  }
  ~Bitmap() {
    if (b != &own) FreeBitmapQk(b);
  }
  QkNativeBitmap* b;
  QkNativeBitmap own{};
  std::vector<UBYTE> memory;
};

TEST(RasterLines, ClippingMovesEndsOntoTheBoundsAndRejectsWhatMisses) {
  double x0 = -10, y0 = 5, x1 = 10, y1 = 5;
  ASSERT_EQ(ClipLineToRect(&x0, &y0, &x1, &y1, 0, 0, 100, 100), 1);
  EXPECT_DOUBLE_EQ(x0, 0);
  EXPECT_DOUBLE_EQ(y0, 5);
  EXPECT_DOUBLE_EQ(x1, 10);
  EXPECT_DOUBLE_EQ(y1, 5);
  // Entirely above: 0, the ends untouched.
  x0 = 5, y0 = -20, x1 = 50, y1 = -1;
  EXPECT_EQ(ClipLineToRect(&x0, &y0, &x1, &y1, 0, 0, 100, 100), 0);
  EXPECT_DOUBLE_EQ(y0, -20);
  EXPECT_DOUBLE_EQ(x1, 50);
  // Inside already, given right to left and bottom to top: back with the smaller x first.
  x0 = 50, y0 = 90, x1 = 10, y1 = 10;
  ASSERT_EQ(ClipLineToRect(&x0, &y0, &x1, &y1, 0, 0, 100, 100), 1);
  EXPECT_DOUBLE_EQ(x0, 10);
  EXPECT_DOUBLE_EQ(y0, 10);
  EXPECT_DOUBLE_EQ(x1, 50);
  EXPECT_DOUBLE_EQ(y1, 90);
  // A diagonal through a corner region, against a size.
  x0 = -10, y0 = -10, x1 = 30, y1 = 30;
  ASSERT_EQ(ClipLineToSize(&x0, &y0, &x1, &y1, 20, 20), 1);
  EXPECT_DOUBLE_EQ(x0, 0);
  EXPECT_DOUBLE_EQ(y0, 0);
  EXPECT_DOUBLE_EQ(x1, 20);
  EXPECT_DOUBLE_EQ(y1, 20);
  LONG a = -5, b = 3, c = 25, d = 13;
  ASSERT_EQ(ClipLineToRectInt(&a, &b, &c, &d, 20, 10), 1);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 4);  // 3 + 7 x 5 / 21, truncated
  // The bottom (10) is reached first, at x 16.
  EXPECT_EQ(c, 16);
  EXPECT_EQ(d, 10);
}

TEST(RasterLines, BresenhamLinesInEveryDepth) {
  // Colour 0x00RRGGBB written as each depth writes it.
  const ULONG color = 0xF8A010;
  const ULONG as16 = ((0xF8 >> 3) << 10) | ((0xA0 >> 3) << 5) | (0x10 >> 3);
  for (LONG depth : {8L, 16L, 24L, 32L}) {
    Bitmap m(depth);
    DrawBitmapLine(m.b, 2, 1, 10, 4, color);
    // x-major: 9 pixels, y stepping where the error says: 2|dy| - |dx| = -2 at the start.
    const std::set<std::pair<LONG, LONG>> want = {{2, 1}, {3, 1}, {4, 2}, {5, 2}, {6, 3},
                                                  {7, 3}, {8, 3}, {9, 4}, {10, 4}};
    EXPECT_EQ(Drawn(m.b), want) << depth;
    const ULONG expected = depth == 8 ? 0x10 : depth == 16 ? as16 : depth == 24 ? 0xF8A010 : 0xF8A010;
    EXPECT_EQ(Raw(m.b, 2, 1), expected) << depth;
  }
  // A single point plots that point; a 32-bit pixel keeps its fourth byte.
  Bitmap m(32);
  m.b->base[5 * m.b->rowBytes + 7 * 4 + 3] = 0x80;
  DrawBitmapLine(m.b, 7, 5, 7, 5, 0x010203);
  EXPECT_EQ(Raw(m.b, 7, 5), 0x80010203u);
  EXPECT_EQ(Drawn(m.b).size(), 1u);
  // y-major, going up and left.
  Bitmap n(32);
  DrawBitmapLine(n.b, 5, 10, 3, 2, 0xFFFFFF);
  EXPECT_EQ(Drawn(n.b).size(), 9u);
  EXPECT_TRUE(Drawn(n.b).count({5, 10}) && Drawn(n.b).count({3, 2}));
}

TEST(RasterLines, DottedAndSpacedLinesSkipTheirGaps) {
  Bitmap m(32);
  DrawBitmapLineDotted(m.b, 0, 0, 8, 0, 0xFFFFFF);  // 9 pixels: 1, 5 and 9
  EXPECT_EQ(Drawn(m.b), (std::set<std::pair<LONG, LONG>>{{0, 0}, {4, 0}, {8, 0}}));
  Bitmap s(32);
  DrawBitmapLineSpaced(s.b, 0, 1, 8, 1, 3, 0xFFFFFF);
  EXPECT_EQ(Drawn(s.b), (std::set<std::pair<LONG, LONG>>{{0, 1}, {4, 1}, {8, 1}})) << "gap 3 is the dotted line";
  Bitmap solid(32);
  DrawBitmapLineSpaced(solid.b, 0, 1, 8, 1, 0, 0xFFFFFF);
  EXPECT_EQ(Drawn(solid.b).size(), 9u) << "gap 0 is the solid line";
  Bitmap two(32);
  DrawBitmapLineSpaced(two.b, 0, 1, 8, 1, 1, 0xFFFFFF);
  EXPECT_EQ(Drawn(two.b), (std::set<std::pair<LONG, LONG>>{{0, 1}, {2, 1}, {4, 1}, {6, 1}, {8, 1}}));
}

TEST(RasterLines, SaveUnderLinesAreTakenAwayExactly) {
  for (LONG depth : {8L, 16L, 24L, 32L}) {
    Bitmap m(depth);
    for (LONG i = 0; i < m.b->rowBytes * m.b->height; ++i) m.b->base[i] = (UBYTE)(i * 7);
    const std::vector<UBYTE> before(m.b->base, m.b->base + m.b->rowBytes * m.b->height);
    ULONG cells[64] = {};
    void* save = cells;
    DrawLineSaveUnder(&save, m.b, 1, 1, 15, 9, 0x00FF00);
    const size_t bytes = depth == 8 ? 1 : depth == 16 ? 2 : 4;
    EXPECT_EQ((UBYTE*)save - (UBYTE*)cells, (ptrdiff_t)(15 * bytes)) << depth << ": one cell per pixel";
    RestoreLineUnder(m.b, 1, 1, 15, 9, cells);
    EXPECT_EQ(std::vector<UBYTE>(m.b->base, m.b->base + m.b->rowBytes * m.b->height), before) << depth;
    save = cells;
    DrawDottedLineSaveUnder(&save, m.b, 0, 3, 16, 3, 0x00FF00);
    EXPECT_EQ((UBYTE*)save - (UBYTE*)cells, (ptrdiff_t)(5 * bytes)) << depth;
    RestoreDottedLineUnder(m.b, 0, 3, 16, 3, cells);
    EXPECT_EQ(std::vector<UBYTE>(m.b->base, m.b->base + m.b->rowBytes * m.b->height), before) << depth;
  }
}

TEST(RasterLines, TheContrastLineShowsOnAnyBackgroundAndCrossesItselfCleanly) {
  Bitmap m(32, 10, 3);
  // Left half dark, right half light.
  for (LONG x = 0; x < 10; ++x) {
    UBYTE* p = m.b->base + m.b->rowBytes + x * 4;
    memset(p, x < 5 ? 0x20 : 0xE0, 3);
  }
  ULONG cells[32];
  void* save = cells;
  DrawContrastLineSaveUnder(&save, m.b, 0, 1, 9, 1);
  EXPECT_EQ(Raw(m.b, 2, 1) & 0xFFFFFF, 0xFEFFFFu) << "bytes FF FF FE";
  EXPECT_EQ(Raw(m.b, 7, 1) & 0xFFFFFF, 0x010000u) << "bytes 00 00 01";
  // Over itself: the marker colours stay.
  void* again = cells + 10;
  DrawContrastLineSaveUnder(&again, m.b, 0, 1, 9, 1);
  EXPECT_EQ(Raw(m.b, 2, 1) & 0xFFFFFF, 0xFEFFFFu);
  EXPECT_EQ(Raw(m.b, 7, 1) & 0xFFFFFF, 0x010000u);
  RestoreLineUnder(m.b, 0, 1, 9, 1, cells + 10);
  RestoreLineUnder(m.b, 0, 1, 9, 1, cells);
  EXPECT_EQ(Raw(m.b, 2, 1) & 0xFFFFFF, 0x202020u);
  EXPECT_EQ(Raw(m.b, 7, 1) & 0xFFFFFF, 0xE0E0E0u);
  // Other depths draw nothing.
  QkNativeBitmap odd{nullptr, 4, 4, 12, 8, 2, m.b->base};
  DrawBitmapLine(&odd, 0, 0, 3, 0, 0xFFFFFF);
  EXPECT_EQ(Raw(m.b, 0, 0), 0u);
}

}  // namespace
