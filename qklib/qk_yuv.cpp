// Planar Y'CbCr to A, R, G, B rows: the colour matrix in 20-bit fixed point, one pass, in
// bands of rows over the processors. Integer arithmetic only, so every machine and every
// vector width gives the same bytes.
#include "qk_yuv.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "qk_mp.h"

namespace {

// Luma and chroma together stay below 600 levels in size, while an int32_t with 20 fractional bits
// holds 2047, so the sums cannot overflow.
constexpr int kFraction = 20;
// Half a level, added once per value so that the shift in Level rounds half up.
constexpr int32_t kHalf = 1 << (kFraction - 1);

struct Weights {
  int32_t y0, yScale;             // luma: (Y - y0) * yScale
  int32_t c0;                     // chroma centre
  int32_t crR, cbG, crG, cbB;     // chroma weights (G's are subtracted)
  // A 10-bit sample sits in a 16-bit word that could hold more than 1023; the cap keeps such a
  // word within the range the sums allow for.
  int32_t maxSample;              // samples above this are taken as this
};

Weights MakeWeights(const QkYuvPicture& p) {
  double kr, kb;
  YuvMatrixWeightsQk(p.matrix, &kr, &kb);
  const double kg = 1.0 - kr - kb;
  // Scales the 8-bit constants to the sample depth: at 10 bits step is 4, so black is 64, the
  // chroma centre 512 and top 1023.
  const double step = std::ldexp(1.0, (int)p.bits - 8);
  const double top = std::ldexp(1.0, (int)p.bits) - 1.0;
  const double ys = p.fullRange ? top : 219.0 * step;
  const double cs = p.fullRange ? top : 224.0 * step;
  // Folds the 255 output levels and the fixed-point scale into each weight. For 8-bit limited
  // range yScale is 255 * 2^20 / 219 = 1220945, and white (235) comes out as 255.
  const double unit = 255.0 * std::ldexp(1.0, kFraction);
  auto fixed = [&](double w) { return (int32_t)std::lround(w * unit); };
  Weights k;
  k.y0 = p.fullRange ? 0 : (int32_t)(16.0 * step);
  k.yScale = fixed(1.0 / ys);
  k.c0 = (int32_t)std::ldexp(1.0, (int)p.bits - 1);
  k.crR = fixed(2.0 * (1.0 - kr) / cs);
  k.cbG = fixed(2.0 * kb * (1.0 - kb) / kg / cs);
  k.crG = fixed(2.0 * kr * (1.0 - kr) / kg / cs);
  k.cbB = fixed(2.0 * (1.0 - kb) / cs);
  k.maxSample = (int32_t)top;
  return k;
}

// The output is a byte buffer written 32 bits at a time; may_alias keeps the compiler from
// assuming that the two kinds of access cannot overlap.
typedef uint32_t __attribute__((may_alias)) Pixel;

inline uint32_t Level(int32_t v) {
  // The shift rounds down for negative values too, so sums below black turn negative and are
  // clamped to 0.
  v >>= kFraction;
  return (uint32_t)(v < 0 ? 0 : v > 255 ? 255 : v);
}

// A, R, G, B in memory order.
inline uint32_t Pack(int32_t y, int32_t r, int32_t g, int32_t b) {
  // On a little-endian machine the lowest byte comes first in memory, so 0xFF is the alpha.
  return 0xFFu | Level(y + r) << 8 | Level(y + g) << 16 | Level(y + b) << 24;
}

// Forced inline so that BytesRow and WordsRow compile the loops anew for each of their processor
// targets. The __restrict promises let the loops be vectorised: the output must not overlap the
// planes.
template <typename T>
[[gnu::always_inline]] inline void RowOf(const T* __restrict y, const T* __restrict cb, const T* __restrict cr,
                                         Pixel* __restrict out, LONG width, bool halfChroma, const Weights& k) {
  const int32_t top = k.maxSample;
  // Carries kHalf already, so Pack's three sums are rounded without another addition.
  auto luma = [&](T s) { return (std::min<int32_t>(s, top) - k.y0) * k.yScale + kHalf; };
  if (halfChroma) {
    const LONG pairs = width / 2;
    // One chroma sample serves two pixels, so its three products are worked out once per pair.
    for (LONG i = 0; i < pairs; ++i) {
      const int32_t u = std::min<int32_t>(cb[i], top) - k.c0, v = std::min<int32_t>(cr[i], top) - k.c0;
      const int32_t r = v * k.crR, g = -(u * k.cbG + v * k.crG), b = u * k.cbB;
      const int32_t y1 = luma(y[2 * i]), y2 = luma(y[2 * i + 1]);
      out[2 * i] = Pack(y1, r, g, b);
      out[2 * i + 1] = Pack(y2, r, g, b);
    }
    // An odd last pixel has a chroma sample to itself: at width 5 the pairs use samples 0 and 1,
    // and pixel 4 uses sample 2. The chroma rows must therefore hold (width + 1) / 2 samples.
    if (width & 1) {
      const int32_t u = std::min<int32_t>(cb[pairs], top) - k.c0, v = std::min<int32_t>(cr[pairs], top) - k.c0;
      out[width - 1] = Pack(luma(y[width - 1]), v * k.crR, -(u * k.cbG + v * k.crG), u * k.cbB);
    }
    return;
  }
  for (LONG i = 0; i < width; ++i) {
    const int32_t u = std::min<int32_t>(cb[i], top) - k.c0, v = std::min<int32_t>(cr[i], top) - k.c0;
    out[i] = Pack(luma(y[i]), v * k.crR, -(u * k.cbG + v * k.crG), u * k.cbB);
  }
}

// Built twice, for x86-64-v3 and for the baseline; the loader picks one by the processor.
__attribute__((target_clones("arch=x86-64-v3", "default"))) void BytesRow(const UBYTE* y, const UBYTE* cb,
                                                                         const UBYTE* cr, Pixel* out, LONG width,
                                                                         bool halfChroma, const Weights& k) {
  RowOf<UBYTE>(y, cb, cr, out, width, halfChroma, k);
}

__attribute__((target_clones("arch=x86-64-v3", "default"))) void WordsRow(const uint16_t* y, const uint16_t* cb,
                                                                         const uint16_t* cr, Pixel* out, LONG width,
                                                                         bool halfChroma, const Weights& k) {
  RowOf<uint16_t>(y, cb, cr, out, width, halfChroma, k);
}

// Shared by the bands and just read by them. It lives on ConvertYuvToArgbQk's stack, so it must
// outlast the last band.
struct Job {
  const QkYuvPicture* p;
  Weights k;
  UBYTE* argb;
  LONG rowBytes;
};

// Parts count from 1. Ten rows in three parts give 0 to 3, 3 to 6 and 6 to 10 (end excluded): the
// bands meet without gap or overlap, so they need no lock. The 64-bit product keeps height * part
// from overflowing.
void ConvertRows(LONG part, LONG parts, void* data) {
  const Job& j = *(const Job*)data;
  const QkYuvPicture& p = *j.p;
  const LONG first = (LONG)((int64_t)p.height * (part - 1) / parts), end = (LONG)((int64_t)p.height * part / parts);
  const bool half = p.chromaXShift == 1;
  for (LONG row = first; row < end; ++row) {
    // With a shift of 1, rows 0 and 1 share chroma row 0. A band may begin between them, since the
    // planes are just read.
    const LONG crow = row >> p.chromaYShift;
    const UBYTE* y = p.plane[0] + row * p.stride[0];
    const UBYTE* cb = p.plane[1] + crow * p.stride[1];
    const UBYTE* cr = p.plane[2] + crow * p.stride[2];
    Pixel* out = (Pixel*)(j.argb + (ptrdiff_t)row * j.rowBytes);
    if (p.bits == 8)
      BytesRow(y, cb, cr, out, p.width, half, j.k);
    else
      WordsRow((const uint16_t*)y, (const uint16_t*)cb, (const uint16_t*)cr, out, p.width, half, j.k);
  }
}

}  // namespace

// BT.601 also serves for a value outside the enum, so both results are set in every case.
void YuvMatrixWeightsQk(QkYuvMatrix matrix, double* kr, double* kb) {
  switch (matrix) {
    case kQkYuvBt709: *kr = 0.2126, *kb = 0.0722; return;
    case kQkYuvFcc: *kr = 0.30, *kb = 0.11; return;
    case kQkYuvSmpte240: *kr = 0.212, *kb = 0.087; return;
    case kQkYuvBt2020: *kr = 0.2627, *kb = 0.0593; return;
    case kQkYuvBt601: break;
  }
  *kr = 0.299, *kb = 0.114;
}

bool ConvertYuvToArgbQk(const QkYuvPicture& p, UBYTE* argb, LONG rowBytes) {
  // The checks all come before the first store, so a refused picture leaves argb untouched. A
  // negative rowBytes fails here too.
  if (p.width <= 0 || p.height <= 0 || !argb || rowBytes < p.width * 4) return false;
  if (p.bits != 8 && (p.bits < 9 || p.bits > 16)) return false;
  if (p.chromaXShift < 0 || p.chromaXShift > 1 || p.chromaYShift < 0 || p.chromaYShift > 1) return false;
  // Whole pixels: rows of 32-bit stores; whole samples: rows of 16-bit loads.
  if ((uintptr_t)argb % 4 || rowBytes % 4) return false;
  for (int i = 0; i < 3; ++i) {
    // Strides must be positive: pictures stored bottom row first are not taken.
    if (!p.plane[i] || p.stride[i] <= 0) return false;
    if (p.bits > 8 && ((uintptr_t)p.plane[i] % 2 || p.stride[i] % 2)) return false;
  }
  Job job{&p, MakeWeights(p), argb, rowBytes};
  // About a nanosecond a pixel on one processor.
  MPForkWorkQk(ConvertRows, &job, std::max<LONG>(1, p.height / 8), (double)p.width * p.height);
  return true;
}
