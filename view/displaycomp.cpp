#include "view/displaycomp.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/dirtyrect.h"
#include "view/docwindow.h"

namespace {

// ---------------------------------------------------------------------------------------
// Destination pixels: 32-bit B, G, R and a fourth byte left alone; 24-bit B, G, R; 16-bit
// 5-5-5 with red in bits 14-10 (each channel its top 5 bits).

struct Out32 {
  static constexpr LONG kBytes = 4;
  static void Put(UBYTE* p, LONG r, LONG g, LONG b) {
    p[0] = (UBYTE)b;
    p[1] = (UBYTE)g;
    p[2] = (UBYTE)r;
  }
};
struct Out24 {
  static constexpr LONG kBytes = 3;
  static void Put(UBYTE* p, LONG r, LONG g, LONG b) { Out32::Put(p, r, g, b); }
};
struct Out16 {
  static constexpr LONG kBytes = 2;
  static void Put(UBYTE* p, LONG r, LONG g, LONG b) {
    const UWORD v = (UWORD)(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
    memcpy(p, &v, 2);
  }
};

struct Rgb {
  LONG r, g, b;
};
Rgb Unpack(ULONG c) { return {(LONG)((c >> 16) & 255), (LONG)((c >> 8) & 255), (LONG)(c & 255)}; }

// What every band reads: the compositor's settings worked out once.
struct Setup {
  const DisplayCompositor* c;
  const UBYTE* source;  // single-frame drawing: the source's pixels
  Rgb bg;
  bool blackBackground;
  LONG checkerSize;
  bool singleField;
  bool evenRows;        // the field shown is the even rows
  LONG refWidth, refHeight;
};

// A display pixel's checker colour: white where the checker-size bit of x XOR y is clear.
[[gnu::always_inline]] inline LONG CheckerOf(const Setup& s, LONG x, LONG y) { return ((x ^ y) & s.checkerSize) == 0 ? 0xFF : 0xCC; }

// The view modes on one sampled pixel (a, r, g, b); chk is the checker channel.
// Inlined into each mode's loop: the colour stays in registers.
#define DISPLAY_INLINE [[gnu::always_inline]] inline

// An opaque pixel shows as it is: a select by mask, not a branch (alpha varies pixel by
// pixel, and a mispredicted branch costs more than both sides).
DISPLAY_INLINE LONG Pick(bool opaque, LONG c, LONG blended) {
  const LONG mask = -(LONG)opaque;
  return (c & mask) | (blended & ~mask);
}
// A weight of 255 taken as 256, so that a weighted step lands exactly on its target there:
// c + ((t - c) w') >> 8 is t at 255 and c at 0.
DISPLAY_INLINE LONG Full(LONG w) { return w + ((w + 1) >> 8); }

template <int Mode>
DISPLAY_INLINE Rgb ShadeOne(const Setup& s, LONG a, LONG r, LONG g, LONG b, LONG chk) {
  const bool opaque = a == 255;
  if constexpr (Mode == 0) {
    // bg + ((c - bg) a) >> 8 is (bg (256 - a) + c a) >> 8; over black that is (c a) >> 8,
    // which is black at alpha 0; an opaque pixel (a taken as 256) is c itself.
    (void)opaque;
    const LONG w = Full(a), u = 256 - w;
    return {(s.bg.r * u + r * w) >> 8, (s.bg.g * u + g * w) >> 8, (s.bg.b * u + b * w) >> 8};
  } else if constexpr (Mode == 1) {
    const LONG under = chk * (255 - a);
    return {Pick(opaque, r, (under + r * a) >> 8), Pick(opaque, g, (under + g * a) >> 8),
            Pick(opaque, b, (under + b * a) >> 8)};
  } else if constexpr (Mode == 2) {
    const LONG t = (255 - a) >> 1;
    return {t + ((r * (255 - t)) >> 8), (g * (255 - t)) >> 8, (b * (255 - t)) >> 8};
  } else if constexpr (Mode == 3) {
    return {r, g, b};
  } else if constexpr (Mode >= 4 && Mode <= 6) {
    const LONG v = Mode == 4 ? r : Mode == 5 ? g : b;
    const LONG u = 255 - a;
    return {Pick(opaque, v, (s.bg.r * u + v * a) >> 8), Pick(opaque, v, (s.bg.g * u + v * a) >> 8),
            Pick(opaque, v, (s.bg.b * u + v * a) >> 8)};
  } else if constexpr (Mode == 7) {
    return {a, a, a};
  } else {
    return {255 - a, 255 - a, 255 - a};
  }
}

// The onion layers as a loop reads them: copied into locals, so that the display writes
// (byte stores, which may alias anything) do not make every pixel load them again.
constexpr LONG kLocalLayers = 32;
struct Layers {
  LONG count = 0;
  const UBYTE* const* bases = nullptr;
  const LONG* opacities = nullptr;
  const UBYTE* reference = nullptr;
  const UBYTE* localBases[kLocalLayers];
  LONG localOpacities[kLocalLayers];
  void From(const DisplayCompositor& c) {
    count = c.layerCount;
    reference = c.reference ? c.reference->base : nullptr;
    if (count <= kLocalLayers) {
      for (LONG i = 0; i < count; ++i) localBases[i] = c.layerBases[i], localOpacities[i] = c.layerOpacities[i];
      bases = localBases;
      opacities = localOpacities;
    } else {
      bases = c.layerBases;
      opacities = c.layerOpacities;
    }
  }
};

// The view modes over the onion layers at one byte offset.
template <int Mode>
DISPLAY_INLINE Rgb ShadeLayers(const Setup& s, const Layers& l, size_t offset, LONG chk) {
  if constexpr (Mode == 0 || Mode == 1 || Mode == 3) {
    Rgb col = Mode == 1 ? Rgb{chk, chk, chk} : s.bg;
    for (LONG i = 0; i < l.count; ++i) {
      const UBYTE* p = l.bases[i] + offset;
      // At weight 0 the step adds nothing; at 255 the layer's colour replaces (not in Color
      // Only, which always steps by the weight).
      const LONG w0 = (l.opacities[i] * p[0]) >> 8;
      const LONG w = Mode == 3 ? w0 : Full(w0);
      col.r += ((p[1] - col.r) * w) >> 8;
      col.g += ((p[2] - col.g) * w) >> 8;
      col.b += ((p[3] - col.b) * w) >> 8;
    }
    return col;
  } else if constexpr (Mode == 2) {
    LONG A = 0;
    for (LONG i = 0; i < l.count; ++i) A += ((l.bases[i][offset] - A) * l.opacities[i]) >> 8;
    const UBYTE* ref = l.reference + offset;
    return ShadeOne<2>(s, A, ref[1], ref[2], ref[3], chk);
  } else if constexpr (Mode >= 4 && Mode <= 6) {
    LONG A = 0, v = 0;
    for (LONG i = 0; i < l.count; ++i) {
      const UBYTE* p = l.bases[i] + offset;
      const LONG op = l.opacities[i];
      A += ((p[0] - A) * op) >> 8;
      const LONG w = (op * p[0]) >> 8;
      v += (w * (p[Mode - 3] - v)) >> 8;
    }
    return ShadeOne<Mode>(s, A, v, v, v, chk);
  } else {
    LONG grey = 0;
    for (LONG i = 0; i < l.count; ++i) {
      const LONG a = Mode == 7 ? l.bases[i][offset] : 255 - l.bases[i][offset];
      const LONG op = l.opacities[i];
      grey = (a * op + (256 - op) * grey) >> 8;
    }
    return {grey, grey, grey};
  }
}

// Where a band's pixels come from and go.
struct Sampling {
  LONG dx, dy;          // display start
  LONG width, height;   // display pixels
  int64_t sx, sy;       // 16.16 source position of the first pixel
  int64_t step;         // 16.16 source pixels per display pixel
};

[[gnu::always_inline]] inline LONG SourceRow(const Setup& s, int64_t sy) {
  LONG row = (LONG)(sy >> 16);
  if (s.singleField) {
    row = s.evenRows ? (row & ~1) : (row | 1);
    // The last line of a frame of odd height has no partner in the other field.
    if (row >= s.refHeight) row -= 2;
    if (row < 0) row = 0;
  }
  return row;
}

template <int Mode, class Out, bool Layered>
void ModeLoop(const Setup& setup, const Sampling& sampling, QkNativeBitmap* display) {
  // Locals: the byte stores below cannot touch them.
  const Setup s = setup;
  const Sampling m = sampling;
  Layers layers;
  if constexpr (Layered) layers.From(*s.c);
  UBYTE* const base = display->base;
  const size_t displayRowBytes = (size_t)display->rowBytes;
  constexpr bool kChecker = Mode == 1;
  const size_t rowBytes = (size_t)s.c->rowBytes;
  for (LONG j = 0; j < m.height; ++j) {
    const LONG y = m.dy + j;
    const size_t rowOffset = (size_t)SourceRow(s, m.sy + j * m.step) * rowBytes;
    UBYTE* out = base + (size_t)y * displayRowBytes + (size_t)m.dx * Out::kBytes;
    int64_t sx = m.sx;
    LONG lastColumn = -1, lastChecker = -1;
    Rgb value{0, 0, 0};
    for (LONG i = 0; i < m.width; ++i, sx += m.step, out += Out::kBytes) {
      const LONG column = (LONG)(sx >> 16);
      const LONG chk = kChecker ? CheckerOf(s, m.dx + i, y) : 0;
      // Pixels that sample the same source pixel (and checker square) come out the same.
      if (column != lastColumn || chk != lastChecker) {
        const size_t offset = rowOffset + (size_t)column * 4;
        if constexpr (Layered) {
          value = ShadeLayers<Mode>(s, layers, offset, chk);
        } else {
          const UBYTE* p = s.source + offset;
          value = ShadeOne<Mode>(s, p[0], p[1], p[2], p[3], chk);
        }
        lastColumn = column;
        lastChecker = chk;
      }
      Out::Put(out, value.r, value.g, value.b);
    }
  }
}

// The Normal view at zoom 1.0 from one frame: each display pixel one source pixel.
template <class Out>
void PlainCopy(const Setup& setup, const Sampling& sampling, QkNativeBitmap* display) {
  const Setup s = setup;
  const Sampling m = sampling;
  UBYTE* const base = display->base;
  const size_t displayRowBytes = (size_t)display->rowBytes;
  const size_t rowBytes = (size_t)s.c->rowBytes;
  const LONG firstColumn = (LONG)(m.sx >> 16);
  for (LONG j = 0; j < m.height; ++j) {
    const UBYTE* p = s.source + (size_t)SourceRow(s, m.sy + j * m.step) * rowBytes + (size_t)firstColumn * 4;
    UBYTE* out = base + (size_t)(m.dy + j) * displayRowBytes + (size_t)m.dx * Out::kBytes;
    for (LONG i = 0; i < m.width; ++i, p += 4, out += Out::kBytes) {
      const Rgb v = ShadeOne<0>(s, p[0], p[1], p[2], p[3], 0);
      Out::Put(out, v.r, v.g, v.b);
    }
  }
}

// The plain copy into 32-bit pixels, a whole pixel at a time: the Normal rule
// bg + ((c - bg) a) >> 8 is (bg (256 - a) + c a) >> 8, worked on red and blue together in
// 16-bit lanes (neither passes 255 x 256), an opaque pixel taken as it is; the fourth byte of
// the display pixel is kept.
template <>
[[gnu::optimize("O3")]] void PlainCopy<Out32>(const Setup& setup, const Sampling& sampling, QkNativeBitmap* display) {
  const Setup s = setup;
  const Sampling m = sampling;
  UBYTE* const base = display->base;
  const size_t displayRowBytes = (size_t)display->rowBytes;
  const size_t rowBytes = (size_t)s.c->rowBytes;
  const LONG firstColumn = (LONG)(m.sx >> 16);
  const uint32_t bgRB = ((uint32_t)s.bg.r << 16) | (uint32_t)s.bg.b, bgG = (uint32_t)s.bg.g;
  for (LONG j = 0; j < m.height; ++j) {
    const UBYTE* __restrict p = s.source + (size_t)SourceRow(s, m.sy + j * m.step) * rowBytes + (size_t)firstColumn * 4;
    UBYTE* __restrict out = base + (size_t)(m.dy + j) * displayRowBytes + (size_t)m.dx * 4;
    for (LONG i = 0; i < m.width; ++i) {
      // Bytes A, R, G, B in, B, G, R, x out (little-endian words).
      uint32_t in, old;
      memcpy(&in, p + (size_t)i * 4, 4);
      memcpy(&old, out + (size_t)i * 4, 4);
      const uint32_t a = in & 0xFF, r = (in >> 8) & 0xFF, g = (in >> 16) & 0xFF, b = in >> 24;
      const uint32_t rb = (r << 16) | b;
      const uint32_t blendRB = ((rb * a + bgRB * (256 - a)) >> 8) & 0x00FF00FF;
      const uint32_t blendG = ((g * a + bgG * (256 - a)) >> 8) & 0xFF;
      const uint32_t opaque = 0u - (uint32_t)(a == 255);
      const uint32_t rgb = ((rb | (g << 8)) & opaque) | ((blendRB | (blendG << 8)) & ~opaque);
      const uint32_t v = (old & 0xFF000000u) | rgb;
      memcpy(out + (size_t)i * 4, &v, 4);
    }
  }
}

template <class Out, bool Layers>
void RunMode(const Setup& s, const Sampling& m, QkNativeBitmap* display) {
  switch (s.c->viewMode) {
    case 1: ModeLoop<1, Out, Layers>(s, m, display); break;
    case 2: ModeLoop<2, Out, Layers>(s, m, display); break;
    case 3: ModeLoop<3, Out, Layers>(s, m, display); break;
    case 4: ModeLoop<4, Out, Layers>(s, m, display); break;
    case 5: ModeLoop<5, Out, Layers>(s, m, display); break;
    case 6: ModeLoop<6, Out, Layers>(s, m, display); break;
    case 7: ModeLoop<7, Out, Layers>(s, m, display); break;
    case 8: ModeLoop<8, Out, Layers>(s, m, display); break;
    default: ModeLoop<0, Out, Layers>(s, m, display); break;
  }
}

template <class Out>
void RunBand(const Setup& s, const Sampling& m, QkNativeBitmap* display) {
  const DisplayCompositor& c = *s.c;
  if (c.layerCount > 0) RunMode<Out, true>(s, m, display);
  else if (c.zoom == 0x10000 && c.viewMode == 0) PlainCopy<Out>(s, m, display);
  else RunMode<Out, false>(s, m, display);
}

// ---------------------------------------------------------------------------------------
// Safe zones

// 40 x 11 one-bit labels, five bytes a row, the leftmost pixel in the top bit.
const UBYTE kTitleLabel[11][5] = {
    {0x07, 0xEC, 0x63, 0x00, 0x00}, {0x07, 0xEC, 0x63, 0x00, 0x00}, {0x01, 0x80, 0x63, 0x00, 0x00},
    {0x01, 0x8C, 0xF3, 0x1E, 0x00}, {0x01, 0x8C, 0x63, 0x33, 0x00}, {0x01, 0x8C, 0x63, 0x33, 0x00},
    {0x01, 0x8C, 0x63, 0x3F, 0x00}, {0x01, 0x8C, 0x63, 0x30, 0x00}, {0x01, 0x8C, 0x63, 0x31, 0x00},
    {0x01, 0x8C, 0x33, 0x1E, 0x00}, {0x00, 0x00, 0x00, 0x00, 0x00},
};
const UBYTE kActionLabel[11][5] = {
    {0x78, 0x00, 0xC6, 0x00, 0x00}, {0x78, 0x00, 0xC6, 0x00, 0x00}, {0xCC, 0x00, 0xC0, 0x00, 0x00},
    {0xCC, 0x71, 0xE6, 0x3C, 0x7C}, {0xCC, 0xC8, 0xC6, 0x66, 0x66}, {0xFC, 0xC0, 0xC6, 0x66, 0x66},
    {0xCC, 0xC0, 0xC6, 0x66, 0x66}, {0xCC, 0xC0, 0xC6, 0x66, 0x66}, {0xCC, 0xC8, 0xC6, 0x66, 0x66},
    {0xCC, 0x70, 0x66, 0x3C, 0x66}, {0x00, 0x00, 0x00, 0x00, 0x00},
};

template <class Out>
struct SafePainter {
  QkNativeBitmap* display;
  LONG clip[4];  // left, top, right, bottom, inclusive
  Rgb color;
  void Dot(LONG x, LONG y) const {
    if (x < clip[0] || x > clip[2] || y < clip[1] || y > clip[3]) return;
    Out::Put(display->base + (size_t)y * display->rowBytes + (size_t)x * Out::kBytes, color.r, color.g, color.b);
  }
  // From one end toward the other, the last pixel left out.
  void Row(LONG y, LONG x0, LONG x1) const {
    for (LONG x = x0; x0 <= x1 ? x < x1 : x > x1; x += x0 <= x1 ? 1 : -1) Dot(x, y);
  }
  void Column(LONG x, LONG y0, LONG y1) const {
    for (LONG y = y0; y0 <= y1 ? y < y1 : y > y1; y += y0 <= y1 ? 1 : -1) Dot(x, y);
  }
  void Label(const UBYTE (*image)[5], LONG left, LONG top) const {
    for (LONG j = 0; j < 11; ++j) {
      const LONG y = top + j;
      if (y < clip[1] || y > clip[3]) continue;
      for (LONG i = 0; i < 40; ++i)
        if (image[j][i >> 3] & (0x80 >> (i & 7))) Dot(left + i, y);
    }
  }
};

template <class Out>
void DrawSafeZones(const DisplayCompositor& c, const Setup& s, QkNativeBitmap* display, const Sampling& band) {
  SafePainter<Out> paint{display,
                         {std::max<LONG>(band.dx, 0), std::max<LONG>(band.dy, 0),
                          std::min<LONG>(band.dx + band.width, display->width) - 1,
                          std::min<LONG>(band.dy + band.height, display->height) - 1},
                         Unpack(c.safeColor)};
  if (paint.clip[2] < paint.clip[0] || paint.clip[3] < paint.clip[1]) return;
  struct Zone {
    LONG percent, fallback;
    const UBYTE (*label)[5];
  } zones[2] = {{c.titleSafe, 20, kTitleLabel}, {c.videoSafe, 10, kActionLabel}};
  for (const Zone& z : zones) {
    LONG m = 100 - z.percent;
    if (m < 0 || m > 100) m = z.fallback;
    const LONG h = m / 2;
    LONG left = s.refWidth * h / 100, top = s.refHeight * h / 100;
    LONG right = s.refWidth * (100 - h) / 100 - 1, bottom = s.refHeight * (100 - h) / 100 - 1;
    c.DocToDisplay(&left, &top);
    c.DocToDisplay(&right, &bottom);
    paint.Row(top, left, left + 11);
    paint.Row(top, left + 54, right);
    paint.Column(left, top, bottom);
    paint.Column(right, top, bottom);
    paint.Row(bottom, left, right);
    const LONG midX = left + (right - left) / 2, midY = top + (bottom - top) / 2;
    paint.Column(midX, top, top + 7);
    paint.Row(midY, left, left + 7);
    paint.Row(midY, right, right - 6);
    paint.Column(midX, bottom, bottom - 6);
    paint.Label(z.label, left + 13, top - 6);
  }
}

template <class Out>
void FillDisplay(QkNativeBitmap* d, LONG x, LONG y, LONG w, LONG h, Rgb c) {
  const LONG x0 = std::max<LONG>(x, 0), y0 = std::max<LONG>(y, 0);
  const LONG x1 = std::min<LONG>(x + w, d->width), y1 = std::min<LONG>(y + h, d->height);
  for (LONG j = y0; j < y1; ++j) {
    UBYTE* p = d->base + (size_t)j * d->rowBytes + (size_t)x0 * Out::kBytes;
    for (LONG i = x0; i < x1; ++i, p += Out::kBytes) Out::Put(p, c.r, c.g, c.b);
  }
}

// The settings and one band, handed to the fork.
struct BandJob {
  DisplayCompositor* compositor;
  const QkBitmap* source;
  QkNativeBitmap* display;
  QkRect r;
};

QkRect Intersect(const QkRect& a, const QkRect& b) {
  const LONG l = std::max(a.x, b.x), t = std::max(a.y, b.y);
  const LONG r = std::min(a.x + a.width, b.x + b.width), bo = std::min(a.y + a.height, b.y + b.height);
  if (r <= l || bo <= t) return {0, 0, 0, 0};
  return {l, t, r - l, bo - t};
}

bool SameRect(const QkRect& a, const QkRect& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

bool DrawableDepth(const QkNativeBitmap* d) {
  return d && d->base && ((d->depth == 32 && d->bytesPerPixel == 4) || (d->depth == 24 && d->bytesPerPixel == 3) ||
                          (d->depth == 16 && d->bytesPerPixel == 2));
}

Setup MakeSetup(const DisplayCompositor& c, const QkBitmap* source) {
  Setup s{};
  s.c = &c;
  s.source = source ? source->base : nullptr;
  s.bg = Unpack(c.background);
  s.blackBackground = (c.background & 0xFFFFFF) == 0;
  s.checkerSize = c.checkerSize;
  s.singleField = (c.fieldMode == 1 || c.fieldMode == 2) && c.fieldOrder != 0;
  s.evenRows = (c.fieldMode == 1 && c.fieldOrder == 1) || (c.fieldMode == 2 && c.fieldOrder == 2);
  s.refWidth = c.reference ? c.reference->width : 0;
  s.refHeight = c.reference ? c.reference->height : 0;
  return s;
}

}  // namespace

DisplayCompositor::~DisplayCompositor() {
  FreeMemoryQk(layerBases);
  FreeMemoryQk(layerOpacities);
}

LONG DisplayCompositor::AddOnionLayer(const QkBitmap* frame, double opacity, LONG count, LONG isCurrent) {
  if (!frame || !frame->base || count <= 0) return 0;
  if (!layerBases) {
    layerBases = static_cast<const UBYTE**>(AllocMemoryQk(sizeof(UBYTE*) * (size_t)(count + 1), 1));
    layerOpacities = static_cast<LONG*>(AllocMemoryQk(sizeof(LONG) * (size_t)(count + 1), 1));
    if (!layerBases || !layerOpacities) {
      FreeMemoryQk(layerBases);
      FreeMemoryQk(layerOpacities);
      layerBases = nullptr;
      layerOpacities = nullptr;
      return 0;
    }
    layerCapacity = count;
  }
  if (layerCount >= layerCapacity) return 0;
  layerBases[layerCount] = frame->base;
  layerOpacities[layerCount] = (LONG)std::trunc(opacity * 256.0);
  ++layerCount;
  rowBytes = frame->rowBytes;
  // Without a current layer the first stands in for it, so the frame size is known.
  if (isCurrent || !reference) reference = frame;
  return 1;
}

void DisplayCompositor::DocToDisplay(LONG* x, LONG* y) const {
  *x = (LONG)std::trunc((*x - source.x) * (double)zoom / 65536.0 + offsetX);
  *y = (LONG)std::trunc((*y - source.y) * (double)zoom / 65536.0 + offsetY);
}

void DisplayCompositor::Draw(const QkBitmap* src, QkNativeBitmap* display, const QkRect* rect) {
  if (!reference) reference = src;
  if (src) rowBytes = src->rowBytes;
  if (!reference || !reference->base || reference->depth != 32 || !DrawableDepth(display) || zoom <= 0) return;
  if (!src && layerCount == 0) return;
  // 1.
  QkRect r = rect ? *rect : QkRect{0, 0, reference->width, reference->height};
  // 2.
  source.x = (LONG)std::trunc(originX);
  source.y = (LONG)std::trunc(originY);
  source.width = (LONG)std::min<int64_t>((((int64_t)display->width << 16) + zoom - 1) / zoom, reference->width);
  source.height = (LONG)std::min<int64_t>((((int64_t)display->height << 16) + zoom - 1) / zoom, reference->height);
  // 3. A single field widens the rectangle to whole field lines.
  if ((fieldMode == 1 || fieldMode == 2) && fieldOrder != 0 && r.height > 0) {
    const bool even = (fieldMode == 1 && fieldOrder == 1) || (fieldMode == 2 && fieldOrder == 2);
    if (even) {
      if ((r.y & 1) == 0) --r.y, ++r.height;
      if (((r.y + r.height - 1) & 1) == 0) ++r.height;
    } else {
      if ((r.y & 1) == 1) --r.y, ++r.height;
      if (((r.y + r.height - 1) & 1) == 1) ++r.height;
    }
  }
  // 4.
  r = Intersect(r, source);
  if (IsEmptyRect(r)) return;
  // 5.
  const LONG zoomedW = ScaleByZoom(reference->width, zoom), zoomedH = ScaleByZoom(reference->height, zoom);
  if (offsetX == DISPLAY_OFFSET_UNSET || offsetY == DISPLAY_OFFSET_UNSET) {
    offsetX = std::max<LONG>(0, (display->width - zoomedW) / 2);
    offsetY = std::max<LONG>(0, (display->height - zoomedH) / 2);
  }
  // 6. The margins around the image, when the whole view is redrawn.
  if (fillOutside && SameRect(r, Intersect(source, QkRect{0, 0, reference->width, reference->height}))) {
    const QkEnvironment* env = GetEnvironmentQk();
    const Rgb fill = Unpack(env ? env->colorTable[13] : 0);
    const LONG dw = display->width, dh = display->height;
    auto strip = [&](LONG x, LONG y, LONG w, LONG h) {
      if (w <= 0 || h <= 0) return;
      if (display->depth == 32) FillDisplay<Out32>(display, x, y, w, h, fill);
      else if (display->depth == 24) FillDisplay<Out24>(display, x, y, w, h, fill);
      else FillDisplay<Out16>(display, x, y, w, h, fill);
    };
    strip(0, 0, dw, offsetY);
    strip(0, offsetY + zoomedH, dw, dh - (offsetY + zoomedH));
    strip(0, 0, offsetX, dh);
    strip(offsetX + zoomedW, 0, dw - (offsetX + zoomedW), dh);
  }
  // 7.
  const int64_t pixels = (int64_t)ScaleByZoomUp(r.width, zoom) * ScaleByZoomUp(r.height, zoom);
  const LONG parts = (LONG)std::min<int64_t>(pixels / 12800 + 1, 100000);
  BandJob job{this, src, display, r};
  MPForkQk(DisplayBandWorker, &job, parts);
  // 8.
  output.x = ScaleByZoomUp(r.x - source.x, zoom) + offsetX;
  output.y = ScaleByZoomUp(r.y - source.y, zoom) + offsetY;
  const double step = 65536.0 * 65536.0 / zoom;
  const int64_t stepFixed = (int64_t)std::trunc(step + 0.9999999999);
  const int64_t sx = ((int64_t)source.x << 16) + (int64_t)std::trunc((output.x - offsetX) * step) +
                     (int64_t)std::trunc((originX - source.x) * 65536.0);
  const int64_t sy = ((int64_t)source.y << 16) + (int64_t)std::trunc((output.y - offsetY) * step) +
                     (int64_t)std::trunc((originY - source.y) * 65536.0);
  LONG w = std::min<LONG>(display->width - output.x, ScaleByZoomUp(r.width, zoom));
  while (w > 0 && (((w - 1) * stepFixed + sx) >> 16) >= reference->width) --w;
  LONG h = std::min<LONG>(display->height - output.y, ScaleByZoomUp(r.height, zoom));
  while (h > 0 && (((h - 1) * stepFixed + sy) >> 16) >= reference->height) --h;
  output.width = std::max<LONG>(w, 0);
  output.height = std::max<LONG>(h, 0);
}

void DisplayCompositor::Band(LONG part, LONG parts, const QkBitmap* src, QkNativeBitmap* display, const QkRect& r) {
  const LONG first = r.y + (LONG)((int64_t)(part - 1) * r.height / parts);
  const LONG last = r.y + (LONG)((int64_t)part * r.height / parts) - 1;
  if (last < first) return;
  const Setup s = MakeSetup(*this, src);
  // Sampling.
  Sampling m{};
  const double z = zoom / 65536.0;
  m.dx = ScaleByZoomUp(r.x - source.x, zoom) + offsetX;
  m.dy = ScaleByZoomUp(first - source.y, zoom) + offsetY;
  m.step = (int64_t)std::trunc(65536.0 / z + 0.9999999999);
  m.sx = ((int64_t)source.x << 16) + (int64_t)std::trunc((m.dx - offsetX) * 65536.0 / z) +
         (int64_t)std::trunc((originX - std::trunc(originX)) * 65536.0);
  m.sy = ((int64_t)source.y << 16) + (int64_t)std::trunc((m.dy - offsetY) * 65536.0 / z) +
         (int64_t)std::trunc((originY - std::trunc(originY)) * 65536.0);
  m.width = std::min<LONG>(ScaleByZoomUp(r.width, zoom), display->width - m.dx);
  while (m.width > 0 && (((m.width - 1) * m.step + m.sx) >> 16) >= s.refWidth) --m.width;
  m.height = std::min<LONG>(ScaleByZoomUp(last - first + 1, zoom), display->height - m.dy);
  while (m.height > 0 && (((m.height - 1) * m.step + m.sy) >> 16) >= s.refHeight) --m.height;
  if (m.dx < 0 || m.dy < 0 || m.width <= 0 || m.height <= 0) return;
  if (display->depth == 32) RunBand<Out32>(s, m, display);
  else if (display->depth == 24) RunBand<Out24>(s, m, display);
  else RunBand<Out16>(s, m, display);
  if (!showSafeZones) return;
  if (display->depth == 32) DrawSafeZones<Out32>(*this, s, display, m);
  else if (display->depth == 24) DrawSafeZones<Out24>(*this, s, display, m);
  else DrawSafeZones<Out16>(*this, s, display, m);
}

void DisplayBandWorker(LONG part, LONG parts, void* data) {
  auto* job = static_cast<BandJob*>(data);
  job->compositor->Band(part, parts, job->source, job->display, job->r);
}
