#include "view/displaycomp.h"

#include <algorithm>
#include <bit>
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
  LONG checkerSize;
  bool singleField;
  bool evenRows;        // the field shown is the even rows
  LONG refWidth, refHeight;
};

// Every loop below is inlined into its mode's row loop: the colour stays in registers.
#define DISPLAY_INLINE [[gnu::always_inline]] inline

static_assert(std::endian::native == std::endian::little, "pixels are read as little-endian words");

// The rows are worked a chunk of display pixels at a time, one channel to an array, in loops
// without branches that the compiler turns into vector arithmetic. A lane type L of 16 bits
// holds every step while the weights stay within 0..256 (c (256 - w) + d w is at most
// 255 x 256); onion opacities outside 0..1 take 32-bit lanes, on the same formulas.
constexpr LONG kChunk = 256;

template <class L>
struct Planes {
  L r[kChunk], g[kChunk], b[kChunk];
};

DISPLAY_INLINE uint32_t Word(const UBYTE* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

// (x (256 - w) + y w) >> 8, which is x + (((y - x) w) >> 8): the step from x toward y by w.
// The sum is cut to the lane before the shift, so that 16-bit lanes can work it.
template <class L>
DISPLAY_INLINE LONG Mix(LONG x, LONG y, LONG w) {
  return (LONG)(L)(x * (256 - w) + y * w) >> 8;
}
// (x (255 - a) + y a) >> 8: a pixel of alpha a over x.
template <class L>
DISPLAY_INLINE LONG Over(LONG x, LONG y, LONG a) {
  return (LONG)(L)(x * (255 - a) + y * a) >> 8;
}
// A weight of 255 taken as 256, so that the step lands exactly on its target there.
DISPLAY_INLINE LONG Full(LONG w) { return w + ((w + 1) >> 8); }
// (w a) >> 8: an opacity of 0..256 times an alpha.
template <class L>
DISPLAY_INLINE LONG Weight(LONG opacity, LONG a) {
  return (LONG)(L)(opacity * a) >> 8;
}

// Alpha Overlay: t = (255 - a) >> 1 of red over the colour, at most half strength.
template <class L>
DISPLAY_INLINE void Tint(LONG a, LONG r, LONG g, LONG b, Planes<L>& o, LONG k) {
  const LONG t = (255 - a) >> 1;
  o.r[k] = (L)(t + ((LONG)(L)(r * (255 - t)) >> 8));
  o.g[k] = (L)((LONG)(L)(g * (255 - t)) >> 8);
  o.b[k] = (L)((LONG)(L)(b * (255 - t)) >> 8);
}
// Red, Green and Blue: the channel as grey, over the background by the alpha.
template <class L>
DISPLAY_INLINE void Grey(const Rgb& bg, LONG a, LONG v, Planes<L>& o, LONG k) {
  const bool opaque = a == 255;
  o.r[k] = (L)(opaque ? v : Over<L>(bg.r, v, a));
  o.g[k] = (L)(opaque ? v : Over<L>(bg.g, v, a));
  o.b[k] = (L)(opaque ? v : Over<L>(bg.b, v, a));
}

// One chunk's source pixels: the row itself when the step is one whole pixel, else gathered
// column by column.
struct Chunk {
  LONG n;
  bool contiguous;
  LONG first;                // contiguous: the first column
  uint32_t offsets[kChunk];  // else: each pixel's byte offset in the row
  uint32_t gathered[kChunk];
  const UBYTE* Pixels(const UBYTE* row) {
    if (contiguous) {
      const UBYTE* p = row + (size_t)first * 4;
      // The next chunk's pixels are asked for while this one is worked.
      for (LONG k = 0; k < n * 4; k += 64) __builtin_prefetch(p + (size_t)kChunk * 4 + k);
      return p;
    }
    const uint32_t last = offsets[n - 1], span = last - offsets[0] + 4;
    for (uint32_t k = 0; k < span; k += 64) __builtin_prefetch(row + last + 4 + k);
    for (LONG k = 0; k < n; ++k) gathered[k] = Word(row + offsets[k]);
    return reinterpret_cast<const UBYTE*>(gathered);
  }
};

// The checker channel of each pixel of a chunk: 0xFF where the checker-size bit of x XOR y
// is clear, 0xCC elsewhere; squares are aligned to the display bitmap.
template <class L>
DISPLAY_INLINE void Checkers(LONG x0, LONG y, LONG size, LONG n, L* chk) {
  for (LONG k = 0; k < n; ++k) chk[k] = (L)((((x0 + k) ^ y) & size) == 0 ? 0xFF : 0xCC);
}

// The view modes on one frame's chunk.
template <int Mode, class L>
DISPLAY_INLINE void ShadeFrame(const Setup& s, const UBYTE* __restrict px, const L* __restrict chk, LONG n,
                               Planes<L>& __restrict o) {
  const Rgb bg = s.bg;
  for (LONG k = 0; k < n; ++k) {
    const UBYTE* p = px + (size_t)k * 4;
    const LONG a = p[0], r = p[1], g = p[2], b = p[3];
    if constexpr (Mode == 0) {
      // bg + ((c - bg) a) >> 8; an opaque pixel (a taken as 256) is c itself, and over
      // black a = 0 is black.
      const LONG w = Full(a);
      o.r[k] = (L)Mix<L>(bg.r, r, w), o.g[k] = (L)Mix<L>(bg.g, g, w), o.b[k] = (L)Mix<L>(bg.b, b, w);
    } else if constexpr (Mode == 1) {
      // Both sides worked and one picked: a select, not a branch.
      const bool opaque = a == 255;
      const LONG under = chk[k];
      const LONG mr = Over<L>(under, r, a), mg = Over<L>(under, g, a), mb = Over<L>(under, b, a);
      o.r[k] = (L)(opaque ? r : mr), o.g[k] = (L)(opaque ? g : mg), o.b[k] = (L)(opaque ? b : mb);
    } else if constexpr (Mode == 2) {
      Tint<L>(a, r, g, b, o, k);
    } else if constexpr (Mode == 3) {
      o.r[k] = (L)r, o.g[k] = (L)g, o.b[k] = (L)b;
    } else if constexpr (Mode >= 4 && Mode <= 6) {
      Grey<L>(bg, a, Mode == 4 ? r : Mode == 5 ? g : b, o, k);
    } else {
      const L v = (L)(Mode == 7 ? a : 255 - a);
      o.r[k] = v, o.g[k] = v, o.b[k] = v;
    }
  }
}

// The onion layers as the loops read them.
struct Layers {
  LONG count = 0;
  const UBYTE* const* bases = nullptr;
  const LONG* opacities = nullptr;
  const UBYTE* reference = nullptr;
};

// The view modes over the onion layers on a chunk, the layers mixed in list order (later
// ones over earlier ones), one layer at a time over the whole chunk.
template <int Mode, class L>
DISPLAY_INLINE void ShadeLayers(const Setup& s, const Layers& l, size_t rowOffset, Chunk& c, const L* __restrict chk,
                                Planes<L>& __restrict o) {
  const LONG n = c.n;
  if constexpr (Mode == 0 || Mode == 1 || Mode == 3) {
    for (LONG k = 0; k < n; ++k) {
      o.r[k] = (L)(Mode == 1 ? chk[k] : s.bg.r);
      o.g[k] = (L)(Mode == 1 ? chk[k] : s.bg.g);
      o.b[k] = (L)(Mode == 1 ? chk[k] : s.bg.b);
    }
    for (LONG i = 0; i < l.count; ++i) {
      const UBYTE* __restrict px = c.Pixels(l.bases[i] + rowOffset);
      const LONG op = l.opacities[i];
      for (LONG k = 0; k < n; ++k) {
        const UBYTE* p = px + (size_t)k * 4;
        const LONG w0 = Weight<L>(op, p[0]);
        // At weight 0 the step adds nothing; at 255 the layer's colour replaces (not in
        // Color Only, which always steps by the weight).
        const LONG w = Mode == 3 ? w0 : Full(w0);
        o.r[k] = (L)Mix<L>(o.r[k], p[1], w);
        o.g[k] = (L)Mix<L>(o.g[k], p[2], w);
        o.b[k] = (L)Mix<L>(o.b[k], p[3], w);
      }
    }
  } else if constexpr (Mode == 2 || (Mode >= 4 && Mode <= 6)) {
    // The combined alpha A steps toward each layer's alpha by the layer's opacity; Red,
    // Green and Blue step their channel v toward the layer's by opacity x alpha.
    L A[kChunk], v[kChunk];
    for (LONG k = 0; k < n; ++k) A[k] = 0, v[k] = 0;
    for (LONG i = 0; i < l.count; ++i) {
      const UBYTE* __restrict px = c.Pixels(l.bases[i] + rowOffset);
      const LONG op = l.opacities[i];
      for (LONG k = 0; k < n; ++k) {
        const UBYTE* p = px + (size_t)k * 4;
        const LONG a = p[0];
        A[k] = (L)Mix<L>(A[k], a, op);
        if constexpr (Mode != 2) v[k] = (L)Mix<L>(v[k], p[Mode - 3], Weight<L>(op, a));
      }
    }
    if constexpr (Mode == 2) {
      // The current frame's colour, tinted by the combined alpha.
      const UBYTE* __restrict ref = c.Pixels(l.reference + rowOffset);
      for (LONG k = 0; k < n; ++k) {
        const UBYTE* p = ref + (size_t)k * 4;
        Tint<L>(A[k], p[1], p[2], p[3], o, k);
      }
    } else {
      for (LONG k = 0; k < n; ++k) Grey<L>(s.bg, A[k], v[k], o, k);
    }
  } else {
    for (LONG k = 0; k < n; ++k) o.r[k] = 0;
    for (LONG i = 0; i < l.count; ++i) {
      const UBYTE* __restrict px = c.Pixels(l.bases[i] + rowOffset);
      const LONG op = l.opacities[i];
      for (LONG k = 0; k < n; ++k) {
        const LONG a = px[(size_t)k * 4];
        o.r[k] = (L)Mix<L>(o.r[k], Mode == 7 ? a : 255 - a, op);
      }
    }
    for (LONG k = 0; k < n; ++k) o.g[k] = o.r[k], o.b[k] = o.r[k];
  }
}

// A chunk's colours into the display; 32-bit pixels keep their fourth byte.
template <class Out, class L>
DISPLAY_INLINE void WriteChunk(const Planes<L>& __restrict o, LONG n, UBYTE* __restrict out) {
  if constexpr (Out::kBytes == 4) {
    for (LONG k = 0; k < n; ++k) {
      const uint32_t old = Word(out + (size_t)k * 4);
      const uint32_t v = (old & 0xFF000000u) | (((uint32_t)o.r[k] & 0xFF) << 16) | (((uint32_t)o.g[k] & 0xFF) << 8) |
                         ((uint32_t)o.b[k] & 0xFF);
      memcpy(out + (size_t)k * 4, &v, 4);
    }
  } else {
    for (LONG k = 0; k < n; ++k) Out::Put(out + (size_t)k * Out::kBytes, (LONG)o.r[k], (LONG)o.g[k], (LONG)o.b[k]);
  }
}

// A display row that samples the same source row (and checker phase) as the one above it is
// that row again.
template <class Out>
DISPLAY_INLINE void RepeatRow(const UBYTE* __restrict above, LONG n, UBYTE* __restrict out) {
  if constexpr (Out::kBytes == 4) {
    for (LONG k = 0; k < n; ++k) {
      const uint32_t v = (Word(above + (size_t)k * 4) & 0x00FFFFFFu) | (Word(out + (size_t)k * 4) & 0xFF000000u);
      memcpy(out + (size_t)k * 4, &v, 4);
    }
  } else {
    memcpy(out, above, (size_t)n * Out::kBytes);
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

template <int Mode, class Out, class L, bool Layered>
void ModeLoop(const Setup& setup, const Sampling& sampling, QkNativeBitmap* display) {
  // Locals: the display writes cannot touch them.
  const Setup s = setup;
  const Sampling m = sampling;
  Layers layers;
  if constexpr (Layered) {
    layers.count = s.c->layerCount;
    layers.bases = s.c->layerBases;
    layers.opacities = s.c->layerOpacities;
    layers.reference = s.c->reference ? s.c->reference->base : nullptr;
  }
  UBYTE* const base = display->base;
  const size_t displayRowBytes = (size_t)display->rowBytes;
  const size_t rowBytes = (size_t)s.c->rowBytes;
  Chunk chunk;
  chunk.contiguous = m.step == 0x10000;
  Planes<L> o;
  L chk[kChunk];
  size_t lastRowOffset = 0;
  for (LONG j = 0; j < m.height; ++j) {
    const LONG y = m.dy + j;
    const size_t rowOffset = (size_t)SourceRow(s, m.sy + j * m.step) * rowBytes;
    UBYTE* const out = base + (size_t)y * displayRowBytes + (size_t)m.dx * Out::kBytes;
    // Zoomed in, or a field's line doubled: the row above again.
    if (j > 0 && rowOffset == lastRowOffset && (Mode != 1 || ((y ^ (y - 1)) & s.checkerSize) == 0)) {
      RepeatRow<Out>(out - displayRowBytes, m.width, out);
      continue;
    }
    lastRowOffset = rowOffset;
    for (LONG i0 = 0; i0 < m.width; i0 += kChunk) {
      chunk.n = std::min<LONG>(kChunk, m.width - i0);
      const int64_t start = m.sx + i0 * m.step;
      if (chunk.contiguous) {
        chunk.first = (LONG)(start >> 16);
      } else {
        for (LONG k = 0; k < chunk.n; ++k) chunk.offsets[k] = (uint32_t)((start + k * m.step) >> 16) * 4;
      }
      if constexpr (Mode == 1) Checkers(m.dx + i0, y, s.checkerSize, chunk.n, chk);
      if constexpr (Layered) ShadeLayers<Mode, L>(s, layers, rowOffset, chunk, chk, o);
      else ShadeFrame<Mode, L>(s, chunk.Pixels(s.source + rowOffset), chk, chunk.n, o);
      UBYTE* const at = out + (size_t)i0 * Out::kBytes;
      for (LONG k = 0; k < chunk.n * Out::kBytes; k += 64) __builtin_prefetch(at + (size_t)kChunk * Out::kBytes + k, 1);
      WriteChunk<Out, L>(o, chunk.n, at);
    }
  }
}

template <class Out, class L, bool Layered>
void RunMode(const Setup& s, const Sampling& m, QkNativeBitmap* display) {
  switch (s.c->viewMode) {
    case 1: ModeLoop<1, Out, L, Layered>(s, m, display); break;
    case 2: ModeLoop<2, Out, L, Layered>(s, m, display); break;
    case 3: ModeLoop<3, Out, L, Layered>(s, m, display); break;
    case 4: ModeLoop<4, Out, L, Layered>(s, m, display); break;
    case 5: ModeLoop<5, Out, L, Layered>(s, m, display); break;
    case 6: ModeLoop<6, Out, L, Layered>(s, m, display); break;
    case 7: ModeLoop<7, Out, L, Layered>(s, m, display); break;
    case 8: ModeLoop<8, Out, L, Layered>(s, m, display); break;
    default: ModeLoop<0, Out, L, Layered>(s, m, display); break;
  }
}

// The Normal view at zoom 1.0 from one frame (the plain copy) is the Normal loop at a step of
// one whole pixel.
template <class Out>
void RunBand(const Setup& s, const Sampling& m, QkNativeBitmap* display) {
  const DisplayCompositor& c = *s.c;
  if (c.layerCount <= 0) return RunMode<Out, uint16_t, false>(s, m, display);
  bool narrow = true;
  for (LONG i = 0; i < c.layerCount; ++i) narrow = narrow && c.layerOpacities[i] >= 0 && c.layerOpacities[i] <= 256;
  if (narrow) RunMode<Out, uint16_t, true>(s, m, display);
  else RunMode<Out, int32_t, true>(s, m, display);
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
  MPForkWorkQk(DisplayBandWorker, &job, parts, 2.0 * (double)pixels);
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
