// Drawing the timeline gadget: the list pane's rows, and the key pane as a value graph of the
// highlighted channels or as lifetime bars and key lines per row, both under a time ruler
// with the current-time marker. Both panes draw into bitmaps of the display depth and are
// then copied to the screen whole, so a redraw never flickers.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/globals.h"
#include "core/textutil.h"
#include "document/paintenv.h"
#include "timeline/timelinegadget.h"
#include "timeline/timelineinternal.h"

using namespace timeline;

namespace {

// Interface colours the panes use.
constexpr LONG kText = 19, kCurve = 21, kBarBody = 12, kSelected = 11, kBarShade = 13, kListLight = 9;

// --- Pixels ----------------------------------------------------------------------------------

// A bitmap of the display depth with a clip rectangle (x0, y0 inclusive; x1, y1 exclusive).
struct Canvas {
  QkNativeBitmap* b;
  LONG x0, y0, x1, y1;

  explicit Canvas(QkNativeBitmap* bitmap) : b(bitmap), x0(0), y0(0), x1(bitmap->width), y1(bitmap->height) {}
  // Replaces the rectangle instead of narrowing it, but never beyond the bitmap. The drawing calls
  // rely on that: they clip against the rectangle and then write through Raw, which checks
  // nothing.
  void Clip(LONG l, LONG t, LONG r, LONG bottom) {
    x0 = std::max<LONG>(l, 0), y0 = std::max<LONG>(t, 0);
    x1 = std::min<LONG>(r, b->width), y1 = std::min<LONG>(bottom, b->height);
  }
  void Unclip() { x0 = 0, y0 = 0, x1 = b->width, y1 = b->height; }
  bool Inside(LONG x, LONG y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }

  UBYTE* At(LONG x, LONG y) const { return b->base + (size_t)y * b->rowBytes + (size_t)x * b->bytesPerPixel; }
  // The pixel must lie inside the bitmap. 24-bit pixels are stored blue first, and 16-bit ones
  // keep five bits a channel: 0xFF8040 becomes 31, 16 and 8, stored as 0x7E08.
  void Raw(LONG x, LONG y, ULONG rgb) const {
    UBYTE* p = At(x, y);
    switch (b->depth) {
      case 32: *reinterpret_cast<uint32_t*>(p) = 0xFF000000u | rgb; break;
      case 24:
        p[0] = (UBYTE)rgb, p[1] = (UBYTE)(rgb >> 8), p[2] = (UBYTE)(rgb >> 16);
        break;
      case 16: {
        const uint16_t v = (uint16_t)((((rgb >> 19) & 31) << 10) | (((rgb >> 11) & 31) << 5) | ((rgb >> 3) & 31));
        memcpy(p, &v, 2);
        break;
      }
      default: break;
    }
  }
  // The reverse of Raw, for blending. At 16 bits the three low bits of each channel are gone, so
  // white reads back as 0xF8F8F8.
  ULONG Get(LONG x, LONG y) const {
    const UBYTE* p = At(x, y);
    switch (b->depth) {
      case 32: return *reinterpret_cast<const uint32_t*>(p) & 0xFFFFFF;
      case 24: return (ULONG)p[0] | ((ULONG)p[1] << 8) | ((ULONG)p[2] << 16);
      case 16: {
        uint16_t v;
        memcpy(&v, p, 2);
        return (((v >> 10) & 31) << 19) | (((v >> 5) & 31) << 11) | ((v & 31) << 3);
      }
      default: return 0;
    }
  }
  void Put(LONG x, LONG y, ULONG rgb) const {
    if (Inside(x, y)) Raw(x, y, rgb);
  }
  // The right and bottom edges are exclusive, and a width or height of zero or less draws nothing.
  void Fill(LONG x, LONG y, LONG w, LONG h, ULONG rgb) const {
    const LONG l = std::max(x, x0), r = std::min(x + w, x1), t = std::max(y, y0), bt = std::min(y + h, y1);
    if (l >= r || t >= bt) return;
    if (b->depth == 32) {
      const uint32_t v = 0xFF000000u | rgb;
      for (LONG yy = t; yy < bt; ++yy) std::fill_n(reinterpret_cast<uint32_t*>(At(l, yy)), r - l, v);
      return;
    }
    for (LONG yy = t; yy < bt; ++yy)
      for (LONG xx = l; xx < r; ++xx) Raw(xx, yy, rgb);
  }
  // Both ends are included and may come in either order. Dots fall on even columns of the bitmap
  // wherever the line starts, so separate dotted lines stay aligned with each other.
  void HLine(LONG xa, LONG xb, LONG y, ULONG rgb, bool dotted = false) const {
    if (xa > xb) std::swap(xa, xb);
    if (y < y0 || y >= y1) return;
    for (LONG x = std::max(xa, x0); x <= std::min(xb, x1 - 1); ++x)
      if (!dotted || ((x & 1) == 0)) Raw(x, y, rgb);
  }
  void VLine(LONG x, LONG ya, LONG yb, ULONG rgb) const {
    if (ya > yb) std::swap(ya, yb);
    if (x < x0 || x >= x1) return;
    for (LONG y = std::max(ya, y0); y <= std::min(yb, y1 - 1); ++y) Raw(x, y, rgb);
  }
  // Bresenham between rounded ends, clipped pixel by pixel after a cheap reject.
  void Line(double fx0, double fy0, double fx1, double fy1, ULONG rgb, bool dotted = false) const {
    // A NaN or an infinity could not be converted to LONG by Round.
    if (!std::isfinite(fx0) || !std::isfinite(fy0) || !std::isfinite(fx1) || !std::isfinite(fy1)) return;
    // Far-away ends are pulled in along the line so the walk stays short.
    if (!ClipTo(&fx0, &fy0, &fx1, &fy1)) return;
    LONG ax = Round(fx0), ay = Round(fy0), bx = Round(fx1), by = Round(fy1);
    const LONG dx = std::abs(bx - ax), dy = -std::abs(by - ay);
    const LONG sx = ax < bx ? 1 : -1, sy = ay < by ? 1 : -1;
    // n counts the pixels walked from the clipped start, so the dots of a dotted line are spaced
    // along the line and not by column.
    LONG err = dx + dy, n = 0;
    for (;;) {
      if (!dotted || (n & 1) == 0) Put(ax, ay, rgb);
      ++n;
      // Tested after drawing and before stepping, so the last pixel is included and a line of
      // length zero still gives one pixel.
      if (ax == bx && ay == by) break;
      const LONG e2 = 2 * err;
      if (e2 >= dy) err += dy, ax += sx;
      if (e2 <= dx) err += dx, ay += sy;
    }
  }
  // Halves go up for negative numbers too: 2.5 becomes 3 and -2.5 becomes -2, so shapes do not
  // shift when they cross zero.
  static LONG Round(double v) { return (LONG)std::floor(v + 0.5); }

 private:
  // Liang-Barsky against the clip, widened by a pixel so rounding keeps the ends.
  bool ClipTo(double* ax, double* ay, double* bx, double* by) const {
    const double l = x0 - 1, r = x1, t = y0 - 1, bt = y1;
    double u0 = 0, u1 = 1;
    const double dx = *bx - *ax, dy = *by - *ay;
    const double p[4] = {-dx, dx, -dy, dy}, q[4] = {*ax - l, r - *ax, *ay - t, bt - *ay};
    // u0 and u1 are the fractions of the line where it enters and leaves the clip. From x = -201
    // to 199 with clip columns 0 to 99, u0 = 200 / 400 = 0.5 and u1 = 301 / 400 = 0.7525, which
    // moves the ends to -1 and 100.
    for (int i = 0; i < 4; ++i) {
      // The line runs parallel to this edge: it is either wholly outside or not limited by it.
      if (p[i] == 0) {
        if (q[i] < 0) return false;
        continue;
      }
      const double u = q[i] / p[i];
      if (p[i] < 0) u0 = std::max(u0, u);
      else u1 = std::min(u1, u);
      if (u0 > u1) return false;
    }
    // Both new ends are measured from the original start, which the next line overwrites.
    const double sx = *ax, sy = *ay;
    *ax = sx + u0 * dx, *ay = sy + u0 * dy;
    *bx = sx + u1 * dx, *by = sy + u1 * dy;
    return true;
  }
};

// Text through the library, into the same bitmap.
struct Text {
  QkDrawInfo* info;
  // When drawing cannot begin, info is null: Draw and Clip then do nothing and Width gives 0.
  explicit Text(QkNativeBitmap* b) : info(DrawBeginNativeQk(b)) {
    if (info) SetTextTransparentQk(info, 1);
  }
  ~Text() { DrawEndQk(info); }
  void Draw(const char* s, LONG x, LONG y, ULONG rgb) {
    if (!info || !s || !*s) return;
    SetPenQk(info, QK_PEN_RGB | rgb);
    DrawTextQk(info, s, x, y);
  }
  LONG Width(const char* s) { return info && s ? TextWidthQk(info, s) : 0; }
  void Clip(LONG x, LONG y, LONG w, LONG h) {
    if (info) ClipRectQk(info, x, y, w, h);
  }
};

// Measures outside any pane, so that rows can be laid out without drawing. The small bitmap is
// made once and kept; without it the width is estimated from the number of bytes.
LONG TextWidth(const char* s) {
  static QkNativeBitmap* scratch = nullptr;
  if (!scratch) scratch = AllocNativeBitmapQk(4, 4, 32);
  if (!scratch) return (LONG)strlen(s) * AverageCharWidthQk();
  Text t(scratch);
  return t.Width(s);
}

// The glyph of the current-time marker: cells 0 transparent, 1-4 interface colours.
constexpr UBYTE kMarker[8][13] = {
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 4, 1},
    {0, 1, 2, 3, 3, 3, 3, 3, 3, 3, 4, 1, 0}, {0, 0, 1, 2, 3, 3, 3, 3, 3, 4, 1, 0, 0},
    {0, 0, 0, 1, 2, 3, 3, 3, 4, 1, 0, 0, 0}, {0, 0, 0, 0, 1, 2, 3, 4, 1, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 1, 4, 1, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}};

// The icons of the strip: x, y, width, height.
struct IconRect {
  LONG x, y, w, h;
};
constexpr IconRect kExpanderClosed{10, 10, 12, 12}, kExpanderOpen{32, 10, 12, 12};
constexpr IconRect kToggleOn{84, 31, 17, 10}, kToggleOff{107, 31, 17, 10};
constexpr IconRect kEnableOn{55, 8, 12, 12}, kEnableOff{78, 8, 12, 12};
// Indexed by the row's icon kind. Entries 0 and 1 are empty, and DrawRow draws kinds 2 to 7 only.
constexpr IconRect kKindIcons[8] = {{0, 0, 0, 0},     {0, 0, 0, 0},     {9, 58, 12, 12},  {58, 59, 12, 12},
                                    {32, 58, 12, 12}, {82, 58, 12, 12}, {103, 8, 12, 12}, {105, 58, 12, 12}};

// new = (dst x (255 - a) + icon x a) / 255 per channel, the strip's pixels A, R, G, B.
void BlendIcon(const Canvas& c, const QkBitmap* strip, const IconRect& r, LONG dx, LONG dy) {
  // The loop reads four bytes for each strip pixel, so any other depth is refused.
  if (!strip || strip->depth != 32) return;
  for (LONG y = 0; y < r.h; ++y) {
    const LONG sy = r.y + y;
    if (sy < 0 || sy >= strip->height) continue;
    for (LONG x = 0; x < r.w; ++x) {
      const LONG sx = r.x + x;
      if (sx < 0 || sx >= strip->width || !c.Inside(dx + x, dy + y)) continue;
      const UBYTE* s = strip->base + (size_t)sy * strip->rowBytes + (size_t)sx * 4;
      const ULONG a = s[0];
      if (a == 0) continue;
      const ULONG d = c.Get(dx + x, dy + y);
      // With a destination of 100, an icon value of 200 and alpha 51, the result is (100 x 204 +
      // 200 x 51) / 255 = 120.
      auto mix = [a](ULONG dst, ULONG src) { return (dst * (255 - a) + src * a) / 255; };
      const ULONG rr = mix((d >> 16) & 255, s[1]), gg = mix((d >> 8) & 255, s[2]), bb = mix(d & 255, s[3]);
      c.Raw(dx + x, dy + y, (rr << 16) | (gg << 8) | bb);
    }
  }
}

// Item n (from 1) of a names list ("a,b,c" or "a|b|c").
void ListItem(const char* list, LONG n, char* out, size_t size) {
  // The result stays empty for an item below 1 or past the end of the list. Item 2 of "a,b,c"
  // skips one separator and copies "b"; a name longer than the buffer is cut, with room kept for
  // the terminator.
  out[0] = 0;
  if (!list || n < 1) return;
  const char* p = list;
  for (LONG i = 1; i < n; ++i) {
    while (*p && *p != ',' && *p != '|') ++p;
    if (!*p) return;
    ++p;
  }
  size_t k = 0;
  while (p[k] && p[k] != ',' && p[k] != '|' && k + 1 < size) out[k] = p[k], ++k;
  out[k] = 0;
}

// "%.Nf" with the range's decimals and its unit character (a Latin-1 one as UTF-8).
void FormatValue(char* out, size_t size, const char* prefix, double shown, const ChannelRange* r, const char* suffix) {
  char unit[3] = {0, 0, 0};
  const unsigned char u = r->unit;
  // Two bytes carry a Latin-1 character: the degree sign 0xB0 becomes 0xC2 0xB0. A unit of zero
  // leaves the string empty.
  if (u >= 0x80) unit[0] = (char)(0xC0 | (u >> 6)), unit[1] = (char)(0x80 | (u & 0x3F));
  else unit[0] = (char)u;
  if (shown == 0) shown = 0;  // no "-0.00"
  snprintf(out, size, "%s%.*f%s%s", prefix, (int)std::min<UBYTE>(r->decimals, 12), shown, unit, suffix);
}

// Zero counts as 1 because the value grid divides by the scale.
double Scale(const ChannelRange* r) { return r && r->displayScale != 0 ? r->displayScale : 1.0; }
// Only the texts use the factor, in the grid labels and the row's value. Heights in the graph come
// from TimelineDisplayValue, which applies the offset and the scale alone.
double Factor(const ChannelRange* r) { return r && r->displayFactor != 0 ? r->displayFactor : 1.0; }

double ChannelValue(const Channel* c) { return c->value ? *c->value : c->storedValue; }

// --- The key pane ----------------------------------------------------------------------------

struct PaneContext {
  TimelineGadget* g;
  Canvas canvas;
  LONG w, h;       // the bitmap's size
  LONG graphLeft;  // lines stay at or right of it
  // Asked once per drawing. While it is false no key or bar is shown as selected, and Bezier
  // handles are neither drawn nor flagged.
  bool keyTargetActive;
};

// Makes room for one more point, starting at 64 and then doubling. The array may move, so a
// reference to an earlier point must not be used after this call. On failure the existing points
// stay as they are.
bool GrowPoints(TimelineGadget* g) {
  if (g->pointCount < g->pointCapacity) return true;
  const LONG capacity = std::max<LONG>(64, g->pointCapacity * 2);
  auto* p = static_cast<TimelineGraphPoint*>(AllocMemoryQk(sizeof(TimelineGraphPoint) * (size_t)capacity, 0));
  if (!p) return false;
  if (g->points) memcpy(p, g->points, sizeof(TimelineGraphPoint) * (size_t)g->pointCount);
  FreeMemoryQk(g->points);
  g->points = p;
  g->pointCapacity = capacity;
  return true;
}

void DrawFrame(PaneContext& p) {
  const ULONG black = 0x000000;
  const Canvas& c = p.canvas;
  c.HLine(p.g->valueColumnWidth, p.w - 1, 0, black);
  c.HLine(p.g->valueColumnWidth, p.w - 1, p.h - 1, black);
  c.VLine(p.g->valueColumnWidth, 0, p.h - 1, black);
  c.VLine(p.w - 1, 0, p.h - 1, black);
}

void DrawRuler(PaneContext& p) {
  TimelineGadget* g = p.g;
  if (g->startTime == g->endTime) return;
  double step, first;
  TimelineRulerStep(g, &step, &first);
  // A copy of the canvas, so this clip does not reach the steps that draw after the ruler.
  Canvas c = p.canvas;
  c.Clip(p.graphLeft, 0, p.w, p.h);
  for (LONG i = 0; i < 24; ++i) {
    // Six major steps of four parts each, cut to whole frames: a step of 15 from frame 0 puts the
    // lines at 0, 3, 7, 11 and 15.
    const double frame = first + std::trunc(i * step / 4);
    const LONG x = Canvas::Round(TimelineFrameX(g, frame));
    c.VLine(x, 0, p.h - 1, g->colours.grid);
    // Major steps get ticks of 5 pixels, halves 3 and quarters 2, at the top and the bottom edge.
    const LONG len = (i % 4 == 0) ? 5 : (i % 2 == 0) ? 3 : 2;
    c.VLine(x, 0, len - 1, 0x000000);
    c.VLine(x, p.h - len, p.h - 1, 0x000000);
  }
  TimelineRulerLabel labels[6];
  const LONG n = TimelineRulerLabels(g, labels);
  if (!n) return;
  Text t(g->paneBitmap);
  t.Clip(p.graphLeft, 0, p.w - p.graphLeft, p.h);
  for (LONG i = 0; i < n; ++i) t.Draw(labels[i].text, labels[i].x, 6, InterfaceColour(kText));
}

void DrawTimeLine(PaneContext& p) {
  const LONG x = Canvas::Round(TimelineFrameX(p.g, p.g->currentFrame));
  Canvas c = p.canvas;
  c.Clip(p.graphLeft, 0, p.w, p.h);
  // Starts at row 7, where the tip of the marker glyph lies, and stops short of the frame's bottom
  // line.
  c.VLine(x, 7, p.h - 2, 0x000000);
}

void DrawMarker(PaneContext& p) {
  const LONG x = Canvas::Round(TimelineFrameX(p.g, p.g->currentFrame));
  const ULONG pens[5] = {0, InterfaceColour(19), InterfaceColour(21), InterfaceColour(12), InterfaceColour(13)};
  Canvas c = p.canvas;
  // Clipped at the column's edge and not at graphLeft, so the glyph may cover the frame line
  // there. Column 6 of its 13 sits on the current frame.
  c.Clip(p.g->valueColumnWidth, 0, p.w, p.h);
  for (LONG row = 0; row < 8; ++row)
    for (LONG col = 0; col < 13; ++col)
      if (kMarker[row][col]) c.Put(x - 6 + col, row, pens[kMarker[row][col]]);
}

void Square(const Canvas& c, double x, double y, ULONG rgb) {
  c.Fill(Canvas::Round(x) - 2, Canvas::Round(y) - 2, 5, 5, rgb);
}

void Diamond(const Canvas& c, double x, double y, ULONG rgb) {
  const LONG cx = Canvas::Round(x), cy = Canvas::Round(y);
  static const LONG half[5] = {0, 1, 2, 1, 0};
  for (LONG r = 0; r < 5; ++r) c.HLine(cx - half[r], cx + half[r], cy - 2 + r, rgb);
}

// Tests the centre only. A key or handle that fails gets no glyph and no TL_POINT flag, even if a
// corner of it would show.
bool InBitmap(const PaneContext& p, double x, double y) {
  return x >= p.graphLeft && x < p.w && y >= 0 && y < p.h;
}

struct Collected {
  Channel* channel;
  ULONG colour;
  // An index and not a pointer, because GrowPoints may move the array while later channels are
  // collected.
  LONG firstPoint, pointCount;
};

// The value grid and its labels in the value column.
void DrawValueGrid(PaneContext& p, const Channel* last, double bottom, double top) {
  TimelineGadget* g = p.g;
  const ChannelRange* r = last->range;
  const double scale = Scale(r);
  const double grid = r->gridStep > 0 ? r->gridStep : 1.0;
  // Picks a power-of-two multiple of half the grid step. For 0 to 100 with scale and grid 1, d =
  // 99, log2 is 6.63, n = 6 and step = 32; first is one step below the bottom, so the six lines
  // are -32, 0, 32, 64, 96 and 128.
  const double d = ((top - bottom) - 1.0 / scale) / grid;
  const double lg = d > 0 ? std::log2(d) : 0.0;
  const LONG n = (LONG)std::trunc(lg + 5e-8);
  const double step = std::pow(2.0, n) * grid * 0.5;
  const double first = (std::trunc(bottom / step) - 1) * step;
  Canvas graph = p.canvas;
  graph.Clip(p.graphLeft, 0, p.w, p.h);
  Canvas column(g->valueBitmap);
  column.Fill(0, 0, g->valueBitmap->width, g->valueBitmap->height, g->colours.background);
  Text t(g->valueBitmap);
  const LONG th = AverageCharHeightQk();
  for (LONG i = 0; i < 6; ++i) {
    double v = first + i * step;
    if ((r->flags & RANGE_LIMITED) && v > r->maximum * scale) v = r->maximum * scale;
    const double y = TimelineValueY(g, v);
    char label[64];
    // Undoes the scale and the offset to get the channel value, then counts list items from 1 at
    // the minimum. The tiny addend keeps a value just below a whole number from naming the item
    // before it.
    if (r->names) ListItem(r->names, (LONG)std::trunc(v / scale - r->displayOffset - r->minimum + 1 + 1e-7), label, sizeof label);
    else FormatValue(label, sizeof label, "", v * Factor(r), r, "");
    const LONG lw = t.Width(label);
    t.Draw(label, g->valueColumnWidth - 4 - lw, Canvas::Round(y) - th / 2, InterfaceColour(kText));
    const LONG ly = Canvas::Round(y);
    // Zero gets no solid line, because the dotted one after the loop marks it.
    if (std::fabs(v) > 1e-12) graph.HLine(p.graphLeft, p.w - 1, ly, g->colours.grid);
    graph.HLine(p.graphLeft, p.graphLeft + 4, ly, 0x000000);
    graph.HLine(p.w - 5, p.w - 1, ly, 0x000000);
  }
  graph.HLine(p.graphLeft, p.w - 1, Canvas::Round(TimelineValueY(g, 0.0)), g->colours.grid, true);
}

double Clamped(const ChannelRange* r, double v) {
  if (v < r->minimum) v = r->minimum;
  if (v > r->maximum) v = r->maximum;
  return v;
}

void DrawCurve(PaneContext& p, Channel* c, ULONG colour) {
  TimelineGadget* g = p.g;
  Canvas graph = p.canvas;
  graph.Clip(p.graphLeft, 0, p.w, p.h);
  // Never null here: DrawGraph collects only channels that have a range.
  const ChannelRange* r = c->range;
  auto y = [&](double value) { return TimelineValueY(g, TimelineDisplayValue(c, value)); };
  // Without drawn keys the curve is one level line at the current value.
  if (!DrawsKeys(c)) {
    const double yy = y(ChannelValue(c));
    graph.Line(0, yy, p.w - 1, yy, colour);
    return;
  }
  Keypoint* first = FirstKey(c);
  Keypoint* last = LastKey(c);
  const double firstX = TimelineFrameX(g, first->frame);
  // Before its first key a channel holds that key's value.
  graph.Line(0, y(first->value), firstX, y(first->value), colour);
  const double right = p.w - 1;
  for (Keypoint* k = first; k; k = NextKey(k)) {
    Keypoint* q = NextKey(k);
    if (!q) break;
    const double endX = TimelineFrameX(g, q->frame);
    // A segment that ends left of the graph is skipped, but one that only starts there is still
    // walked.
    if (endX < p.graphLeft) continue;
    // At least one step, so two keys on the same frame do not divide by zero.
    const LONG frames = std::max<LONG>(q->frame - k->frame, 1);
    double px = TimelineFrameX(g, k->frame), py = y(k->value);
    for (LONG i = 1; i <= frames; ++i) {
      const double t = (double)i / frames;
      // The a coefficients give the frame and the c coefficients the value, both over t from 0 to
      // 1, so a Bezier segment may bend in time as well. Keys at 10 and 14 are joined through t =
      // 0.25, 0.5, 0.75 and 1.
      const double f = ((k->a3 * t + k->a2) * t + k->a1) * t + k->a0;
      double v = ((k->c3 * t + k->c2) * t + k->c1) * t + k->c0;
      if (!std::isfinite(v)) v = k->value;
      // A curve that overshoots its keys is flattened at the range limits.
      v = Clamped(r, v);
      const double nx = TimelineFrameX(g, f), ny = y(v);
      graph.Line(px, py, nx, ny, colour);
      px = nx, py = ny;
      // Everything later lies off the right edge, including the stretch after the last key.
      if (px > right) return;
    }
  }
  const double lastX = TimelineFrameX(g, last->frame), lastY = y(last->value);
  Keypoint* before = PrevKey(last);
  // Extending the line needs two keys on different frames for a slope; otherwise the last value is
  // held.
  if ((c->flags & CHANNEL_EXTRAPOLATE) && before && last->frame != before->frame) {
    const double slope = (last->value - before->value) / (double)(last->frame - before->frame);
    // The frames left up to the pane's edge. Keys of 5 at frame 10 and 10 at frame 20 have a slope
    // of 0.5, so an edge 30 frames on is reached at 10 + 15 = 25, limited to the range.
    const double frames = (right - lastX) / std::max(TimelinePixelsPerFrame(g), 1e-9);
    graph.Line(lastX, lastY, right, y(Clamped(r, last->value + slope * frames)), colour);
  } else {
    graph.Line(lastX, lastY, right, lastY, colour);
  }
}

// Works in passes whose order matters: the points are collected in display values while the common
// range grows, then vScale and top are set, and only then can TimelineValueY place the grid, the
// curves and the points. Glyphs come after the curves so they lie on top, and the value column is
// copied in last.
void DrawGraph(PaneContext& p) {
  TimelineGadget* g = p.g;
  FreeGraphPoints(g);
  // One table shared by all calls, so two graphs cannot be drawn at the same time; highlighted
  // channels beyond 4096 are left out.
  static Collected collected[4096];
  LONG count = 0;
  double bottom = 0, top = 0;
  bool any = false;
  const double ppf = TimelinePixelsPerFrame(g);
  LONG ranged = 0;
  ForEachRow(&g->rows, [&](TimelineRow* row) {
    Channel* c = row->channel;
    if (!(row->flags & TL_ROW_HIGHLIGHTED) || !c->range || count >= 4096) return false;
    const LONG index = ranged++;
    Collected& col = collected[count++];
    col = {c, 0, g->pointCount, 0};
    (void)index;
    const double scale = Scale(c->range);
    double lo, hi;
    if (!DrawsKeys(c)) {
      if (!GrowPoints(g)) return false;
      TimelineGraphPoint& pt = g->points[g->pointCount++];
      pt = {};
      pt.channel = c;
      pt.keyX = 0;
      pt.keyY = TimelineDisplayValue(c, ChannelValue(c));
      lo = hi = pt.keyY;
      ++col.pointCount;
    } else {
      lo = 1e300, hi = -1e300;
      for (Keypoint* k = FirstKey(c); k; k = NextKey(k)) {
        if (!GrowPoints(g)) break;
        TimelineGraphPoint& pt = g->points[g->pointCount++];
        pt = {};
        pt.channel = c;
        pt.key = k;
        pt.keyX = TimelineFrameX(g, k->frame);
        // Handles stand at a third of the tangent, where the control point of the equivalent
        // Bezier curve lies. With 6 frames outgoing at 10 pixels a frame, the out handle is 20
        // pixels to the right of its key.
        pt.inX = pt.keyX - k->inFrames * ppf / 3;
        pt.outX = pt.keyX + k->outFrames * ppf / 3;
        // Display values for now; pixels once the scale is known.
        pt.keyY = TimelineDisplayValue(c, k->value);
        // Scaled without the offset, because this is a difference and not a value.
        pt.inY = pt.keyY - k->inValue * scale / 3;
        pt.outY = pt.keyY + k->outValue * scale / 3;
        lo = std::min(lo, pt.keyY), hi = std::max(hi, pt.keyY);
        ++col.pointCount;
      }
    }
    // A limited channel always shows its full range, not just the span of its keys. A negative
    // scale turns the ends round, hence the swap.
    if (c->range->flags & RANGE_LIMITED) {
      lo = TimelineDisplayValue(c, c->range->minimum);
      hi = TimelineDisplayValue(c, c->range->maximum);
      if (lo > hi) std::swap(lo, hi);
    }
    if (!any) bottom = lo, top = hi, any = true;
    else bottom = std::min(bottom, lo), top = std::max(top, hi);
    return false;
  });
  for (LONG i = 0; i < count; ++i)
    collected[i].colour = TimelineCurveColour(g, i, collected[i].channel->flags, count);
  g->ppf = ppf;
  if (count == 0) {
    // Leaves TimelineValueY usable when nothing is highlighted.
    g->vScale = 1;
    g->top = 0;
    return;
  }
  // 3. The vertical scale; a range smaller than the pane is centred at a pixel a unit.
  const double height = p.h - 10;
  // The 1 keeps a single level value from dividing by zero. In a pane 210 high, height is 200, so
  // values from 0 to 399 give 200 / 400 = 0.5 pixels a unit.
  double vScale = height / (top - bottom + 1);
  if (vScale >= 1 || !std::isfinite(vScale)) {
    vScale = 1;
    // With a height of 200 and values from 0 to 50, widen is 75 and the view runs from -75 to 125.
    const double widen = (height - (top - bottom)) / 2;
    top += widen;
    bottom -= widen;
  }
  g->vScale = vScale;
  g->top = top;
  // 4.
  DrawValueGrid(p, collected[count - 1].channel, bottom, top);
  // 5.
  for (LONG i = 0; i < count; ++i) DrawCurve(p, collected[i].channel, collected[i].colour);
  // Graph points in pixels.
  for (LONG i = 0; i < g->pointCount; ++i) {
    TimelineGraphPoint& pt = g->points[i];
    // Display values turn into pixels here, once, after the scale is settled.
    pt.keyY = TimelineValueY(g, pt.keyY);
    pt.inY = TimelineValueY(g, pt.inY);
    pt.outY = TimelineValueY(g, pt.outY);
  }
  // 6. Glyphs: handles of Bezier keys next to a selected key, then the keys.
  Canvas graph = p.canvas;
  graph.Clip(p.graphLeft, 0, p.w, p.h);
  for (LONG n = 0; n < count; ++n) {
    const Collected& col = collected[n];
    for (LONG i = col.firstPoint; i < col.firstPoint + col.pointCount; ++i) {
      TimelineGraphPoint& pt = g->points[i];
      pt.colour = col.colour;
      Keypoint* k = pt.key;
      if (!k) continue;
      if (p.keyTargetActive && k->kind == KEY_HERMITE) {
        Keypoint* prev = PrevKey(k);
        Keypoint* next = NextKey(k);
        const bool self = KeyIsSelected(g, k);
        // The in handle shapes the segment from the previous key, so it shows when either end of
        // that segment is selected; the out handle does the same with the next key.
        if (prev && (self || KeyIsSelected(g, prev))) {
          graph.Line(pt.inX, pt.inY, pt.keyX, pt.keyY, g->colours.handle);
          if (InBitmap(p, pt.inX, pt.inY)) {
            Diamond(graph, pt.inX, pt.inY, g->colours.handle);
            // Set only for a handle that was really drawn in this pass.
            pt.flags |= TL_POINT_IN;
          }
        }
        if (next && (self || KeyIsSelected(g, next))) {
          graph.Line(pt.keyX, pt.keyY, pt.outX, pt.outY, g->colours.handle);
          if (InBitmap(p, pt.outX, pt.outY)) {
            Diamond(graph, pt.outX, pt.outY, g->colours.handle);
            pt.flags |= TL_POINT_OUT;
          }
        }
      }
    }
    // A second loop, so this channel's keys cover its handles and handle lines.
    for (LONG i = col.firstPoint; i < col.firstPoint + col.pointCount; ++i) {
      TimelineGraphPoint& pt = g->points[i];
      if (!pt.key || !InBitmap(p, pt.keyX, pt.keyY)) continue;
      const bool selected = p.keyTargetActive && KeyIsSelected(g, pt.key);
      Square(graph, pt.keyX, pt.keyY, selected ? InterfaceColour(kSelected) : col.colour);
      // DrawPane uses this flag to draw the key again over the time line.
      pt.flags |= TL_POINT_KEY;
    }
  }
  // 7. The value column over the left of the pane.
  const LONG rows = std::min(g->valueBitmap->height, g->paneBitmap->height);
  // The smaller of the two sizes, so neither bitmap is overrun. Copying bytes relies on both
  // having the same pixel format.
  const size_t bytes = (size_t)std::min(g->valueBitmap->width, g->paneBitmap->width) * g->paneBitmap->bytesPerPixel;
  for (LONG y = 0; y < rows; ++y)
    memcpy(g->paneBitmap->base + (size_t)y * g->paneBitmap->rowBytes, g->valueBitmap->base + (size_t)y * g->valueBitmap->rowBytes,
           bytes);
}

bool PartSelected(TimelineGadget* g, Channel* c, LONG part) {
  // Entries that carry a key belong to the key glyphs and are passed over.
  for (TimelineSelection* s = FirstSelection(&g->selection); s; s = NextSelection(s))
    if (!s->key && s->channel == c && s->part == part) return true;
  return false;
}

void DrawBar(PaneContext& p, TimelineRow* row, LONG screen) {
  TimelineGadget* g = p.g;
  Channel* c = row->channel;
  // Entry 0 holds flags, 1 and 2 the first and last frame of the bar, 3 and 4 the first and last
  // frame of its limits.
  const LONG* life = c->timeRange;
  Canvas graph = p.canvas;
  graph.Clip(p.graphLeft, 0, p.w, p.h);
  const LONG y = screen * g->rowHeight + 3, h = g->rowHeight - 5;
  if (h < 2) return;
  const LONG x0 = Canvas::Round(TimelineFrameX(g, life[1]));
  // The last frame is included, so the bar reaches the start of the frame after it and a life of
  // one frame is still a frame wide.
  const LONG x1 = Canvas::Round(TimelineFrameX(g, life[2] + 1.0));
  const bool active = p.keyTargetActive;
  const bool whole = active && PartSelected(g, c, TL_PART_BAR);
  graph.Fill(x0, y, x1 - x0, h, InterfaceColour(whole ? kSelected : kBarBody));
  graph.HLine(x0, x1 - 1, y, InterfaceColour(kText));
  graph.HLine(x0, x1 - 1, y + 1, InterfaceColour(kCurve));
  graph.HLine(x0, x1 - 1, y + h - 2, InterfaceColour(kBarShade));
  graph.HLine(x0, x1 - 1, y + h - 1, InterfaceColour(kText));
  graph.VLine(x0, y, y + h - 1, InterfaceColour(kText));
  // The limits are a dotted outline one pixel above and below the bar, so it stays visible where
  // the bar fills them.
  if (life[0] & TL_LIFE_LIMITED) {
    const LONG l0 = Canvas::Round(TimelineFrameX(g, life[3])), l1 = Canvas::Round(TimelineFrameX(g, life[4] + 1.0));
    graph.HLine(l0, l1, y - 1, InterfaceColour(kText), true);
    graph.HLine(l0, l1, y + h, InterfaceColour(kText), true);
    for (LONG yy = y - 1; yy <= y + h; yy += 2) graph.Put(l0, yy, InterfaceColour(kText)), graph.Put(l1, yy, InterfaceColour(kText));
  }
  // The end handles: triangles as wide as the bar is high, pointing away from the bar.
  auto handle = [&](LONG edge, LONG dir, LONG part) {
    // Selecting the whole bar lights both handles; otherwise each one answers for itself.
    const bool on = active && (whole || PartSelected(g, c, part));
    const ULONG fill = InterfaceColour(on ? kSelected : kBarBody);
    for (LONG i = 0; i < h; ++i) {
      // Column i from the bar: the triangle narrows toward its tip.
      const LONG x = edge + dir * (i + 1);
      // For a bar 11 high, half goes from 5 next to the bar to 0 at the tip, so the columns shrink
      // from 11 pixels to 1.
      const LONG half = (h - 1 - i) / 2;
      const LONG mid = y + (h - 1) / 2;
      graph.VLine(x, mid - half, mid + half, fill);
      graph.Put(x, mid - half, InterfaceColour(kBarShade));
      graph.Put(x, mid + half, InterfaceColour(kText));
    }
    graph.VLine(edge + dir, y, y + h - 1, InterfaceColour(kText));
  };
  // A fixed end has no handle. The edges passed leave one free column between the bar and each
  // triangle.
  if (!(life[0] & TL_LIFE_START_FIXED)) handle(x0 - 1, -1, TL_PART_BAR_START);
  if (!(life[0] & TL_LIFE_END_FIXED)) handle(x1, 1, TL_PART_BAR_END);
}

void DrawKeyLine(PaneContext& p, TimelineRow* row, LONG screen) {
  TimelineGadget* g = p.g;
  Channel* c = row->channel;
  Canvas graph = p.canvas;
  graph.Clip(p.graphLeft, 0, p.w, p.h);
  const LONG y = screen * g->rowHeight + 8;
  const ULONG colour = InterfaceColour(kCurve);
  // Only the keys near the window are drawn; the line joins them across its edges.
  for (Keypoint* k = FirstKey(c); k; k = NextKey(k)) {
    const double x = TimelineFrameX(g, k->frame);
    if (Keypoint* q = NextKey(k)) {
      const double qx = TimelineFrameX(g, q->frame);
      if (qx >= p.graphLeft && x < p.w) graph.Line(x, y, qx, y, colour, true);
    }
  }
  // A separate pass after the lines, so no dotted line crosses a key.
  for (Keypoint* k = FirstKey(c); k; k = NextKey(k)) {
    const double x = TimelineFrameX(g, k->frame);
    if (x < p.graphLeft || x >= p.w) continue;
    const bool selected = p.keyTargetActive && KeyIsSelected(g, k);
    Square(graph, x, y, selected ? InterfaceColour(kSelected) : colour);
  }
}

void DrawOverview(PaneContext& p) {
  TimelineGadget* g = p.g;
  TimelineRow* row = TimelineRowAt(g, g->firstRow);
  for (LONG screen = 0; row && screen * g->rowHeight < p.h; ++screen, row = NextVisibleTimelineRow(g, row)) {
    // The bar goes first, so the keys of a channel that has both lie over it.
    if (row->channel->timeRange) DrawBar(p, row, screen);
    if (HasValue(row->channel) && IsKeyframed(row->channel)) DrawKeyLine(p, row, screen);
  }
}

void DrawPane(TimelineGadget* g) {
  QkNativeBitmap* b = g->paneBitmap;
  if (!b) return;
  PaneContext p{g, Canvas(b), b->width, b->height, g->valueColumnWidth + 1, KeyTargetActive(g)};
  // Must be set before anything is placed, because TimelineFrameX takes its pixels per frame from
  // it.
  g->graphWidth = b->width - g->valueColumnWidth;
  if (IsGraph(g)) {
    p.canvas.Fill(0, 0, b->width, b->height, g->colours.background);
  } else {
    // The bands alternate by screen row as in DrawRow, so both panes change shade together while
    // scrolling.
    for (LONG i = 0; (i * g->rowHeight - 1) < b->height; ++i)
      p.canvas.Fill(0, i * g->rowHeight - 1, b->width, g->rowHeight, (i & 1) ? g->colours.alternate : g->colours.background);
  }
  DrawRuler(p);
  if (IsGraph(g)) {
    DrawGraph(p);
    DrawTimeLine(p);
    // The keys lie over the time line.
    Canvas graph = p.canvas;
    graph.Clip(p.graphLeft, 0, p.w, p.h);
    for (LONG i = 0; i < g->pointCount; ++i) {
      const TimelineGraphPoint& pt = g->points[i];
      if (!(pt.flags & TL_POINT_KEY)) continue;
      const bool selected = p.keyTargetActive && KeyIsSelected(g, pt.key);
      Square(graph, pt.keyX, pt.keyY, selected ? InterfaceColour(kSelected) : pt.colour);
    }
  } else {
    // Here the time line goes beneath the bars and keys, unlike in the graph.
    DrawTimeLine(p);
    DrawOverview(p);
  }
  // The frame comes after the contents, because the value column and the bars may have painted
  // over its lines; the marker then lies over the frame.
  DrawFrame(p);
  DrawMarker(p);
}

// --- The list pane ---------------------------------------------------------------------------

LONG Depth(const TimelineRow* row) {
  LONG d = 0;
  for (const TimelineRow* r = row->parent; r; r = r->parent) ++d;
  return d;
}

LONG FourBlanks() {
  static LONG u = 0;
  // Measured on first use and kept. This is the width of one indent level and of the expander and
  // switch boxes.
  if (!u) u = std::max<LONG>(TextWidth("    "), 4);
  return u;
}

bool ShowsExpander(const TimelineGadget* g, const TimelineRow* row) {
  if (!(row->channel->flags & TL_CHANNEL_EXPANDABLE)) return false;
  if (g->options & TL_OPTION_ALWAYS_EXPANDERS) return true;
  // Without the option, an expandable row needs at least one child that is not locked.
  // LayoutTimelineRow reserves the space either way, so names stay aligned.
  for (TimelineRow* c = FirstRow(&row->children); c; c = NextRow(c))
    if (!(c->channel->flags & CHANNEL_LOCKED)) return true;
  return false;
}

void Triangle(const Canvas& c, LONG x, LONG y, LONG size, bool down, ULONG rgb) {
  // For a size of 9 this draws five lines of 9, 7, 5, 3 and 1 pixels.
  for (LONG i = 0; i < size / 2 + 1; ++i) {
    if (down) c.HLine(x + i, x + size - 1 - i, y + size / 4 + i, rgb);
    else c.VLine(x + size / 4 + i, y + i, y + size - 1 - i, rgb);
  }
}

// The n-th highlighted ranged row's index among the highlighted ranged rows, and their count.
void CurveIndex(TimelineGadget* g, const TimelineRow* row, LONG* index, LONG* count) {
  *index = -1;
  *count = 0;
  // Counts rows by the same test and in the same order as DrawGraph, so a name gets the colour of
  // its curve. The index stays -1 for a row outside that set.
  ForEachRow(&g->rows, [&](TimelineRow* r) {
    if (!(r->flags & TL_ROW_HIGHLIGHTED) || !r->channel->range) return false;
    if (r == row) *index = *count;
    ++*count;
    return false;
  });
}

void DrawRow(TimelineGadget* g, const Canvas& c, Text& text, TimelineRow* row, LONG screen) {
  TimelineRowBoxes boxes;
  LayoutTimelineRow(g, row, screen, &boxes);
  const LONG top = boxes.top;
  const ULONG band = (screen & 1) ? g->colours.alternate : g->colours.background;
  // Erasing the row's own band lets a highlighted row be redrawn in place without clearing the
  // list.
  c.Fill(2, top, c.b->width - 2, g->rowHeight, band);
  Channel* ch = row->channel;
  const bool highlighted = (row->flags & TL_ROW_HIGHLIGHTED) != 0;
  ULONG ink = InterfaceColour(kText);
  bool inverted = false;
  // Only a selectable row without a value is inverted; a row with a value shows its highlight
  // through the curve colour and the value text.
  if (highlighted && RowTargetActive(g) && (ch->flags & TL_CHANNEL_SELECTABLE) && !HasValue(ch)) inverted = true;
  if (highlighted && ch->range) {
    LONG index, count;
    CurveIndex(g, row, &index, &count);
    ink = TimelineCurveColour(g, index, ch->flags, count);
  }
  // Object colours win over the curve colour, and the current object wins over a selected one.
  if (ch->flags & TL_CHANNEL_CURRENT_OBJECT) ink = g->colours.currentObject;
  else if (ch->flags & TL_CHANNEL_SELECTED_OBJECT) ink = g->colours.selectedObject;
  char name[300];
  TimelineRowName(row, name);
  // Must match the suffix in LayoutTimelineRow, which measured the name with it; otherwise the
  // value would run into the name.
  if (g->showAllRows) {
    const size_t used = strlen(name);
    snprintf(name + used, sizeof name - used, " (%d)", (int)ch->id);
  }
  char value[64];
  TimelineValueText(row, value);
  if (inverted) {
    c.Fill(boxes.nameX - 1, top, boxes.nameWidth + boxes.valueWidth + 2, g->rowHeight, InterfaceColour(kText));
    ink = band;
  }
  text.Draw(name, boxes.nameX, top + 1, ink);
  if (value[0]) text.Draw(value, boxes.valueX, top + 1, ink);
  const LONG iconY = top + (g->rowHeight - 12) / 2;
  // Kind icon.
  if (boxes.iconWidth && g->iconStrip) {
    // Without a callback the kind is 1, which draws no icon.
    const LONG kind = g->callbacks.getRowIcon ? g->callbacks.getRowIcon(ch) : 1;
    if (kind >= 2 && kind <= 7) BlendIcon(c, g->iconStrip, kKindIcons[kind], boxes.iconX, iconY);
  }
  // Expander.
  if (boxes.expanderWidth && ShowsExpander(g, row)) {
    // An expanded row without children still shows the closed expander.
    const bool open = IsTimelineRowExpanded(g, row) && FirstRow(&row->children);
    if (g->iconStrip) BlendIcon(c, g->iconStrip, open ? kExpanderOpen : kExpanderClosed, boxes.expanderX, iconY);
    else Triangle(c, boxes.expanderX + 1, iconY + 1, 9, open, InterfaceColour(kText));
  }
  // Switch box.
  if (boxes.switchWidth) {
    const bool enableBox = !ch->range;
    bool on;
    // An enable box shows what the callback reports, or on without one; any other switch shows
    // whether the channel is keyframed.
    if (ch->flags & TL_CHANNEL_ENABLE_BOX) on = g->callbacks.getRowEnabled ? g->callbacks.getRowEnabled(ch) != 0 : true;
    else on = IsKeyframed(ch);
    if (g->iconStrip) {
      if (ch->range) BlendIcon(c, g->iconStrip, on ? kToggleOn : kToggleOff, boxes.switchX, top + (g->rowHeight - 10) / 2);
      else BlendIcon(c, g->iconStrip, on ? kEnableOn : kEnableOff, boxes.switchX, iconY);
    } else {
      const LONG s = std::min<LONG>(boxes.switchWidth - 2, g->rowHeight - 4);
      const LONG bx = boxes.switchX + 1, by = top + (g->rowHeight - s) / 2;
      const ULONG frame = InterfaceColour(kText);
      c.HLine(bx, bx + s - 1, by, frame);
      c.HLine(bx, bx + s - 1, by + s - 1, frame);
      c.VLine(bx, by, by + s - 1, frame);
      c.VLine(bx + s - 1, by, by + s - 1, frame);
      if (on) c.Fill(bx + 2, by + 2, s - 4, s - 4, InterfaceColour(enableBox ? kSelected : kBarBody));
    }
  }
}

void DrawList(TimelineGadget* g, bool onlyHighlighted) {
  QkNativeBitmap* b = g->listBitmap;
  if (!b) return;
  Canvas c(b);
  if (!onlyHighlighted) c.Fill(0, 0, b->width, b->height, g->colours.background);
  c.Clip(2, 2, b->width - 2, b->height - 4);
  Text text(b);
  text.Clip(2, 2, b->width - 4, b->height - 6);
  TimelineRow* row = TimelineRowAt(g, g->firstRow);
  // Remembers the row at the top of the page as it was drawn.
  g->topRow = row;
  // One row more than a full page, so a partly visible last row is drawn too.
  for (LONG screen = 0; row && screen < g->rowsPerPage + 1; ++screen, row = NextVisibleTimelineRow(g, row))
    if (!onlyHighlighted || (row->flags & TL_ROW_HIGHLIGHTED)) DrawRow(g, c, text, row, screen);
  if (!onlyHighlighted) {
    // The border lies in the outer pixels that the clip for the rows shuts out.
    c.Unclip();
    const LONG w = b->width, h = b->height;
    c.VLine(0, 0, h - 1, 0x000000);
    c.HLine(0, w - 1, 0, 0x000000);
    c.HLine(0, w - 1, h - 1, 0x000000);
    c.HLine(2, w - 1, h - 2, InterfaceColour(kListLight));
    c.HLine(1, w - 1, 1, InterfaceColour(kBarShade));
  }
}

void Blit(QkItem* item, QkNativeBitmap* b, LONG x, LONG y, bool border, ULONG background) {
  // With its palette closed a pane is still drawn into its bitmap, but nothing goes to the screen.
  if (!item || !b || !item->palette || !PaletteOpenQk(item->palette)) return;
  QkDrawInfo* info = DrawBeginQk(item);
  if (!info) return;
  // The border goes before the bitmap, and the lines over it in the background colour fill the
  // margin between the two.
  if (border) {
    DrawIShineBorderQk(info, 0, 0, item->width, item->height);
    SetPenQk(info, QK_PEN_RGB | background);
    const LONG w = item->width, h = item->height;
    DrawLineQk(info, 0, 2, w - 1, 2);
    DrawLineQk(info, 0, 3, w - 1, 3);
    DrawLineQk(info, 1, 0, 1, h - 1);
    DrawLineQk(info, 0, h - 4, w - 1, h - 4);
    DrawLineQk(info, 0, h - 3, w - 1, h - 3);
    DrawLineQk(info, w - 4, 0, w - 4, h - 1);
    DrawLineQk(info, w - 3, 0, w - 3, h - 1);
  }
  DrawBitmapQk(info, b, x, y);
  DrawEndQk(info);
}

}  // namespace

namespace timeline {

void BlitKeyPane(TimelineGadget* g) { DrawTimelineKeyPane(g, 0); }
void BlitListPane(TimelineGadget* g) { DrawTimelineListPane(g, 0); }

}  // namespace timeline

// --- Geometry --------------------------------------------------------------------------------

double TimelinePixelsPerFrame(const TimelineGadget* g) {
  // Both ends of the time range are included, hence the 1. The 30 is a margin of 15 pixels on each
  // side: a graph 330 wide showing frames 0 to 99 gets 300 / 100 = 3 pixels a frame.
  const double span = g->endTime - g->startTime + 1;
  return span > 0 ? (g->graphWidth - 30) / span : 1.0;
}

double TimelineFrameX(const TimelineGadget* g, double frame) {
  // The start time lands 15 pixels right of the value column; frames before it give smaller
  // positions, which the drawing clips.
  return g->valueColumnWidth + 15 + (frame - g->startTime) * TimelinePixelsPerFrame(g);
}

void TimelineRulerStep(const TimelineGadget* g, double* step, double* first) {
  // The step is 15 frames times a power of two, chosen so that the view spans fewer than four
  // steps. Frames 40 to 140 give r = 3.33, n = 1 and step = 30, and first = 30 is the last
  // multiple at or before the start. The small addends keep exact powers and multiples from being
  // cut to the one below.
  const double r = (g->endTime - g->startTime) / 30;
  const double e = r > 0 ? std::log2(r) : 0.0;
  const LONG n = (LONG)std::trunc(e + 5e-8);
  *step = std::pow(2.0, n) * 30 * 0.5;
  *first = std::trunc(g->startTime / *step + 1e-7) * *step;
}

LONG TimelineRulerLabelEvery(double majorPixels, LONG widest) {
  // Doubles until a label fits. With steps of 20 pixels and 50 needed per label, 1 and 2 give 20
  // and 40, so every fourth step is labelled. The limit of 64 also ends the loop when a step has
  // no width.
  LONG every = 1;
  // Past 64 the ruler shows one label at most anyway.
  while (every < 64 && every * majorPixels < widest + 2 + TIMELINE_RULER_LABEL_GAP) every *= 2;
  return every;
}

LONG TimelineRulerLabels(const TimelineGadget* g, TimelineRulerLabel* out) {
  if (g->startTime == g->endTime) return 0;
  PaintEnvironment env;
  FillPaintEnvironment(&env);
  // The time units and the rate come from the current clip, so without one the ruler has lines but
  // no labels.
  if (!env.clip) return 0;
  double step, first;
  TimelineRulerStep(g, &step, &first);
  TimelineRulerLabel all[6];
  LONG widest = 0;
  for (LONG i = 0; i < 6; ++i) {
    TimelineRulerLabel& l = all[i];
    l.frame = first + i * step;
    if (env.timeUnits == TIME_UNITS_TIMECODE) FormatTime(l.text, TimeValue{l.frame, env.clip->rate}, TIME_MODE_FRAME_NUMBER);
    else snprintf(l.text, sizeof l.text, "%d", (int)l.frame);
    l.x = Canvas::Round(TimelineFrameX(g, l.frame)) + 2;
    // All six are measured before any is chosen, because the widest decides the spacing for the
    // whole ruler.
    l.width = TextWidth(l.text);
    widest = std::max(widest, l.width);
  }
  // Labels keep to the same frames while the view scrolls: every k-th step from frame 0.
  const LONG every = TimelineRulerLabelEvery(step * TimelinePixelsPerFrame(g), widest);
  // The number of the first step counted from frame 0. With first = 60 and step = 30 it is 2, so
  // labelling every second step picks frames 60, 120 and 180.
  const long long base = std::llround(first / step);
  LONG n = 0;
  for (LONG i = 0; i < 6; ++i)
    if (((base + i) % every + every) % every == 0) out[n++] = all[i];
  return n;
}

// Larger values lie higher. With top = 125 and a scale of 1, the value 125 falls on row 5 and -75
// on row 205, which leaves 5 pixels at each edge of a pane 210 high.
double TimelineValueY(const TimelineGadget* g, double v) { return (g->top - v) * g->vScale + 5; }

double TimelineDisplayValue(const Channel* c, double value) {
  const ChannelRange* r = c->range;
  return r ? (value + r->displayOffset) * Scale(r) : value;
}

ULONG TimelineCurveColour(const TimelineGadget* g, LONG index, ULONG flags, LONG ranged) {
  // A single curve never takes a component colour, only one drawn together with others.
  if (ranged > 1) {
    if (flags & TL_CHANNEL_RED) return g->colours.red;
    if (flags & TL_CHANNEL_GREEN) return g->colours.green;
    if (flags & TL_CHANNEL_BLUE) return g->colours.blue;
  }
  static const ULONG kColours[] = {0xCCCCFF, 0x9999FF, 0xFFCCFF, 0xFF99FF, 0xFF66FF, 0xFFAAAA};
  // Index 0, the -1 of a row that is not counted, and anything past 6 use the gadget's own curve
  // colour.
  if (index >= 1 && index <= 6) return kColours[index - 1];
  return g->colours.curve;
}

void LayoutTimelineRow(TimelineGadget* g, TimelineRow* row, LONG screen, TimelineRowBoxes* b) {
  *b = {};
  const Channel* c = row->channel;
  const LONG u = FourBlanks();
  b->top = screen * g->rowHeight + g->topMargin;
  // With an indent unit of 12, an expandable ranged row one level down has its expander at 18, its
  // switch at 30 and its name at 46.
  const LONG x0 = 6 + u * Depth(row);
  const LONG e = (c->flags & TL_CHANNEL_EXPANDABLE) ? u : 0;
  b->expanderX = x0;
  b->expanderWidth = e;
  if (c->flags & TL_CHANNEL_ENABLE_BOX) {
    // The icon goes one expander width to the left of the expander; a row that cannot expand gets
    // width 0 and so no icon.
    b->iconX = x0 - e - 1;
    b->iconWidth = e;
  }
  b->switchX = x0 + e;
  b->switchWidth = (c->range || (c->flags & TL_CHANNEL_ENABLE_BOX)) ? u : 0;
  char name[300];
  TimelineRowName(row, name);
  if (g->showAllRows) {
    const size_t used = strlen(name);
    snprintf(name + used, sizeof name - used, " (%d)", (int)c->id);
  }
  b->nameX = b->switchX + b->switchWidth + 4;
  b->nameWidth = TextWidth(name);
  char value[64];
  TimelineValueText(row, value);
  b->valueX = b->nameX + b->nameWidth;
  b->valueWidth = value[0] ? TextWidth(value) : 0;
}

LONG HitTimelineRow(const TimelineRowBoxes* b, LONG x) {
  // The expander takes clicks from two pixels to its left. Boxes of width 0 never match, and the
  // kind icon and the gaps belong to no part.
  if (b->expanderWidth && x >= b->expanderX - 2 && x < b->expanderX + b->expanderWidth) return TL_PART_EXPANDER;
  if (x >= b->nameX && x < b->nameX + b->nameWidth) return TL_PART_NAME;
  if (b->switchWidth && x >= b->switchX && x < b->switchX + b->switchWidth) return TL_PART_SWITCH;
  if (b->valueWidth && x >= b->valueX && x < b->valueX + b->valueWidth) return TL_PART_VALUE;
  return TL_PART_NONE;
}

const char* TimelineValueText(const TimelineRow* row, char* out) {
  out[0] = 0;
  const Channel* c = row->channel;
  // Only highlighted rows with a range show a value. out must hold 64 bytes.
  if (!(row->flags & TL_ROW_HIGHLIGHTED) || !c->range) return out;
  const ChannelRange* r = c->range;
  const double v = ChannelValue(c);
  if (r->names) {
    char item[56];
    // The same counting from 1 at the minimum as in the grid labels: with a minimum of 0, a value
    // of 2 names the third item.
    ListItem(r->names, (LONG)std::trunc(v - r->minimum + 1 + 1e-7), item, sizeof item);
    snprintf(out, 64, "  (%s)", item);
  } else {
    FormatValue(out, 64, "  (", (v + r->displayOffset) * Scale(r) * Factor(r), r, ")");
  }
  return out;
}

// --- Drawing ---------------------------------------------------------------------------------

void DrawTimelineKeyPane(TimelineGadget* g, LONG full) {
  if (!g) return;
  // The refresh runs before drawing, because it may change the rows the pane is about to show.
  if (full && g->callbacks.refreshRows && !g->refreshRowsOff) g->callbacks.refreshRows(g);
  DrawPane(g);
  Blit(g->keyPane, g->paneBitmap, g->leftMargin, g->topMargin, full != 0, g->colours.background);
}

void DrawTimelineListPane(TimelineGadget* g, LONG full) {
  if (!g) return;
  if (full && g->callbacks.refreshRows && !g->refreshRowsOff) g->callbacks.refreshRows(g);
  DrawList(g, false);
  Blit(g->listPane, g->listBitmap, 0, 0, false, 0);
}

void RedrawTimelineValues(TimelineGadget* g) {
  if (!g) return;
  // Value texts stand in highlighted rows only, so the other rows are reused from the list bitmap.
  // It must therefore already hold a full drawing of the same rows.
  DrawList(g, true);
  Blit(g->listPane, g->listBitmap, 0, 0, false, 0);
  DrawTimelineKeyPane(g, 0);
}

void RedrawTimeline(TimelineGadget* g) {
  if (!g) return;
  // The list pane goes first with full set, so the rows are refreshed once and the key pane and
  // the scroll bar then use the refreshed rows.
  DrawTimelineListPane(g, 1);
  DrawTimelineKeyPane(g, 0);
  UpdateTimelineScrollBar(g);
}
