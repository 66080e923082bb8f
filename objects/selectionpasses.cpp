// The mask passes of Feather, Expand and Contract Selection. Each runs over the lines of a
// rectangle (rows, then columns), split into bands over the processors; a line is read
// into a buffer, worked out and written back, so every result comes from the values before
// the pass.
//
// Feather is the weighted mean of a Gaussian window: where the window holds one value the
// result is that value at once; elsewhere the weighted sum is taken directly (sixteen places
// at a time in vector lanes) or, where a group of eight lines has more such places than
// their transform costs, as a convolution through the Fourier transform (sizes with factors
// 2, 3 and 5, four transforms side by side), so wide radii take about as long as middle
// ones. Either way the sum lies within a hair of the direct sum in order; a result within
// that hair of a rounding edge is summed again in order, so every byte is the one the
// direct sum gives.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/drawmodes.h"
#include "engine/weightedsums.h"
#include "objects/operation.h"

namespace {


inline UBYTE* Row(QkBitmap* b, LONG y) { return b->base + (size_t)y * (size_t)b->rowBytes; }

// The rectangle grown by left/right and up/down, limited to the bitmap.
QkRect Grow(const QkRect& r, LONG x0, LONG w, LONG y0, LONG h, const QkBitmap* m) {
  const int64_t l = std::max<int64_t>(0, (int64_t)r.x - x0), t = std::max<int64_t>(0, (int64_t)r.y - y0);
  const int64_t rr = std::min<int64_t>(m->width, (int64_t)r.x - x0 + r.width + w);
  const int64_t b = std::min<int64_t>(m->height, (int64_t)r.y - y0 + r.height + h);
  if (rr <= l || b <= t) return QkRect{0, 0, 0, 0};
  return QkRect{(LONG)l, (LONG)t, (LONG)(rr - l), (LONG)(b - t)};
}

// Four doubles side by side (vector lanes where the build has them).
using Lanes = double __attribute__((vector_size(32)));

// An array of m lane groups, aligned, in store (a vector of them would lose the alignment).
Lanes* LaneArray(std::vector<double>* store, LONG m, bool zeroed) {
  store->resize((size_t)(4 * m + 4));
  void* p = store->data();
  size_t space = store->size() * sizeof(double);
  Lanes* a = static_cast<Lanes*>(std::align(sizeof(Lanes), sizeof(Lanes) * (size_t)m, p, space));
  if (zeroed) memset((void*)a, 0, sizeof(Lanes) * (size_t)m);
  return a;
}

// Lane i of v.
[[gnu::noinline]] double Lane(const Lanes& v, int i) {
  double lanes[4];
  memcpy(lanes, &v, sizeof lanes);
  return lanes[i];
}

// The smallest size at least n whose only prime factors are 2, 3 and 5.
LONG TransformSize(LONG n) {
  LONG best = 1;
  while (best < n) best <<= 1;
  for (LONG f5 = 1; f5 < best; f5 *= 5)
    for (LONG f35 = f5; f35 < best; f35 *= 3) {
      LONG m = f35;
      while (m < n) m <<= 1;
      best = std::min(best, m);
    }
  return best;
}

// Four transforms at once (one in each lane) of one size whose factors are 2, 3 and 5, on
// separate real and imaginary arrays: self-sorting stages of radix 4, 2, 3 and 5 between the arrays and a second pair,
// each stage's twiddles computed once from exact angles.
struct Transform {
  struct Stage {
    LONG radix, stride, span;  // span: the stage's sub-transform length l / radix
    std::vector<double> cosines, sines;  // w^(j r) at [j * (radix - 1) + r - 1]
  };
  LONG size = 0;
  std::vector<Stage> stages;

  explicit Transform(LONG n) : size(n) {
    LONG rest = n, stride = 1;
    while (rest > 1) {
      const LONG p = rest % 4 == 0 ? 4 : rest % 2 == 0 ? 2 : rest % 3 == 0 ? 3 : 5;
      Stage s{p, stride, rest / p, {}, {}};
      for (LONG j = 0; j < s.span; ++j)
        for (LONG r = 1; r < p; ++r) {
          const double a = -2 * 3.141592653589793 * (double)((j * r) % rest) / (double)rest;
          s.cosines.push_back(std::cos(a));
          s.sines.push_back(std::sin(a));
        }
      stages.push_back(std::move(s));
      rest /= p;
      stride *= p;
    }
  }

  template <int p, bool unit>
  [[gnu::always_inline]] static inline void RunStage(const Stage& s, const Lanes* __restrict xr, const Lanes* __restrict xi,
                                                     Lanes* __restrict yr, Lanes* __restrict yi) {
    const LONG m = unit ? 1 : s.stride, l = s.span;  // unit: the first stage, its places one apart
    constexpr double kSin3 = 0.86602540378443864676;
    // The fifth roots of unity, w^t = c5[t] - i s5[t].
    constexpr double c5[5] = {1, 0.30901699437494742410, -0.80901699437494742410, -0.80901699437494742410,
                              0.30901699437494742410};
    constexpr double s5[5] = {0, 0.95105651629515357212, 0.58778525229247312917, -0.58778525229247312917,
                              -0.95105651629515357212};
    for (LONG j = 0; j < l; ++j) {
      const double* c = s.cosines.data() + j * (p - 1);
      const double* sn = s.sines.data() + j * (p - 1);
      for (LONG k = 0; k < m; ++k) {
        Lanes ar[p], ai[p], br[p], bi[p];
        for (LONG q = 0; q < p; ++q) ar[q] = xr[k + m * (j + q * l)], ai[q] = xi[k + m * (j + q * l)];
        if constexpr (p == 2) {
          br[0] = ar[0] + ar[1], bi[0] = ai[0] + ai[1];
          br[1] = ar[0] - ar[1], bi[1] = ai[0] - ai[1];
        } else if constexpr (p == 4) {
          const Lanes t0r = ar[0] + ar[2], t0i = ai[0] + ai[2], t1r = ar[0] - ar[2], t1i = ai[0] - ai[2];
          const Lanes t2r = ar[1] + ar[3], t2i = ai[1] + ai[3], t3r = ar[1] - ar[3], t3i = ai[1] - ai[3];
          br[0] = t0r + t2r, bi[0] = t0i + t2i;
          br[2] = t0r - t2r, bi[2] = t0i - t2i;
          br[1] = t1r + t3i, bi[1] = t1i - t3r;
          br[3] = t1r - t3i, bi[3] = t1i + t3r;
        } else if constexpr (p == 3) {
          const Lanes sr = ar[1] + ar[2], si = ai[1] + ai[2], dr = ar[1] - ar[2], di = ai[1] - ai[2];
          const Lanes hr = ar[0] - 0.5 * sr, hi = ai[0] - 0.5 * si;
          br[0] = ar[0] + sr, bi[0] = ai[0] + si;
          br[1] = hr + kSin3 * di, bi[1] = hi - kSin3 * dr;
          br[2] = hr - kSin3 * di, bi[2] = hi + kSin3 * dr;
        } else {
          for (LONG r = 0; r < 5; ++r) {
            Lanes tr = {0, 0, 0, 0}, ti = tr;
            for (LONG q = 0; q < 5; ++q) {
              const double wr = c5[(q * r) % 5], wi = -s5[(q * r) % 5];
              tr += ar[q] * wr - ai[q] * wi, ti += ar[q] * wi + ai[q] * wr;
            }
            br[r] = tr, bi[r] = ti;
          }
        }
        yr[k + m * p * j] = br[0], yi[k + m * p * j] = bi[0];
        for (LONG r = 1; r < p; ++r) {
          const double wr = c[r - 1], wi = sn[r - 1];
          yr[k + m * (p * j + r)] = br[r] * wr - bi[r] * wi;
          yi[k + m * (p * j + r)] = br[r] * wi + bi[r] * wr;
        }
      }
    }
  }
};

// In place (work: two arrays of the size); the inverse is not scaled. Built for AVX2 too.
__attribute__((target_clones("arch=x86-64-v3", "default"))) void RunTransform(const Transform& t, Lanes* re,
                                                                              Lanes* im, bool inverse,
                                                                              Lanes* workRe, Lanes* workIm) {
  if (inverse) std::swap(re, im), std::swap(workRe, workIm);  // the inverse is the transform with re and im swapped
  Lanes *xr = re, *xi = im, *yr = workRe, *yi = workIm;
  for (const Transform::Stage& s : t.stages) {
    const bool unit = s.stride == 1;
    switch (s.radix * 2 + unit) {
      case 4: Transform::RunStage<2, false>(s, xr, xi, yr, yi); break;
      case 5: Transform::RunStage<2, true>(s, xr, xi, yr, yi); break;
      case 6: Transform::RunStage<3, false>(s, xr, xi, yr, yi); break;
      case 7: Transform::RunStage<3, true>(s, xr, xi, yr, yi); break;
      case 8: Transform::RunStage<4, false>(s, xr, xi, yr, yi); break;
      case 9: Transform::RunStage<4, true>(s, xr, xi, yr, yi); break;
      case 10: Transform::RunStage<5, false>(s, xr, xi, yr, yi); break;
      default: Transform::RunStage<5, true>(s, xr, xi, yr, yi); break;
    }
    std::swap(xr, yr), std::swap(xi, yi);
  }
  if (xr != re) {
    memcpy(re, xr, sizeof(Lanes) * (size_t)t.size);
    memcpy(im, xi, sizeof(Lanes) * (size_t)t.size);
  }
}

// The Gaussian of one radius for lines of one length.
struct Gauss {
  LONG n = 0, length = 0;
  std::vector<double> weight;  // w(i) at [i + n]
  std::vector<double> below;   // below[k]: the sum of weight[0 .. k - 1]
  double full = 0;             // the weights of a window wholly inside the line
  LONG fftSize = 0;
  Transform* fft = nullptr;
  std::vector<double> spectrum;  // of the kernel (real: it is symmetric)
  double fftCost = 0;            // eight lines by transform, in weighted-sum steps
};

bool BuildGauss(Gauss* g, double r, LONG length) {
  g->n = (LONG)std::ceil(r * std::sqrt(2.0 * std::log(1000.0)));
  const LONG n = g->n;
  g->length = length;
  g->weight.resize((size_t)(2 * n + 1));
  for (LONG i = -n; i <= n; ++i) g->weight[(size_t)(i + n)] = std::exp(-(double)i * i / (2.0 * r * r));
  g->weight[(size_t)n] = 1.0;
  g->below.assign((size_t)(2 * n + 2), 0.0);
  for (LONG k = 0; k <= 2 * n; ++k) g->below[(size_t)k + 1] = g->below[(size_t)k] + g->weight[(size_t)k];
  g->full = g->below[(size_t)(2 * n + 1)];
  const LONG m = TransformSize(length + n);
  const double bits = std::log2((double)m);
  g->fftSize = m;
  // Two transforms of m log m / 2 butterflies carry eight lines; the factor is measured
  // against the direct sum in vector lanes.
  g->fftCost = 16.0 * (2.0 * (double)m * bits + 4.0 * m);
  return true;
}

void PrepareTransform(Gauss* g, Transform* t) {
  g->fft = t;
  const LONG m = g->fftSize, n = g->n;
  std::vector<double> store[4];
  Lanes *re = LaneArray(&store[0], m, true), *im = LaneArray(&store[1], m, true);
  for (LONG i = 0; i <= n && i < m; ++i) re[i][0] = g->weight[(size_t)(i + n)];
  for (LONG i = 1; i <= n && m - i > n; ++i) re[m - i][0] = g->weight[(size_t)(n - i)];
  RunTransform(*t, re, im, false, LaneArray(&store[2], m, false), LaneArray(&store[3], m, false));
  g->spectrum.resize((size_t)m);
  for (LONG i = 0; i < m; ++i) g->spectrum[(size_t)i] = re[i][0];
}

// The sum of the weights inside the line around x.
inline double WeightsUsed(const Gauss& g, LONG x) {
  if (x - g.n >= 0 && x + g.n < g.length) return g.full;
  const LONG lo = std::max<LONG>(0, x - g.n), hi = std::min<LONG>(g.length - 1, x + g.n);
  return g.below[(size_t)(hi - x + g.n + 1)] - g.below[(size_t)(lo - x + g.n)];
}

[[gnu::noinline]] double WeightedSum(const Gauss& g, const UBYTE* v, LONG x) {
  const LONG lo = std::max<LONG>(0, x - g.n), hi = std::min<LONG>(g.length - 1, x + g.n);
  const double* w = g.weight.data() + (lo - x + g.n);
  double s = 0;
  for (LONG j = lo; j <= hi; ++j) s += w[j - lo] * v[j];
  return s;
}

inline UBYTE Rounded(double q) {
  const double f = std::trunc(q + 0.5);
  return (UBYTE)(f < 0 ? 0 : f > 255 ? 255 : f);
}

// A mean a hair away from a rounding edge (or from the edge of what a sum can err by) is
// summed again the one way, so every path gives every byte the same value. The hair, 1e-7,
// is far above what the same products summed in another order can differ by in the mean
// (at most (2n + 1) * 2^-53 * 255 * 2, 3e-11 for the 477 taps of radius 64) and above the
// transform's rounding at the sizes lines have.
inline bool NearEdge(double q) {
  const double f = q + 0.5, frac = f - std::floor(f);
  return frac < 1e-7 || frac > 1 - 1e-7;
}

// The places whose window holds more than one value, as spans [first, end): x is one
// when a pair of unequal neighbours j, j + 1 lies in its window, that is j - n < x <= j + n.
// The others keep their value (the weighted mean of one value is that value).
void MixedSpans(const UBYTE* v, LONG L, LONG n, std::vector<std::pair<LONG, LONG>>* spans, LONG* mixed) {
  spans->clear();
  LONG count = 0, j = 0;
  while (j + 1 < L) {
    // The next unequal pair, runs of one value passed eight pairs at a time.
    while (j + 9 <= L) {
      uint64_t a, b;
      memcpy(&a, v + j, 8);
      memcpy(&b, v + j + 1, 8);
      if (a != b) break;
      j += 8;
    }
    while (j + 1 < L && v[j] == v[j + 1]) ++j;
    if (j + 1 >= L) break;
    const LONG first = std::max<LONG>(0, j - n + 1);
    // The span goes on while another unequal pair lies within 2n: the last such pair is
    // found from the far end, so the pairs in between are never looked at.
    for (;;) {
      LONG k = std::min<LONG>(L - 2, j + 2 * n);
      while (k > j && v[k] == v[k + 1]) --k;
      if (k == j) break;
      j = k;
    }
    const LONG end = std::min<LONG>(L, j + n + 1);
    spans->push_back({first, end});
    count += end - first;
    j += 2 * n + 1;  // the pairs up to j + 2n are equal
  }
  *mixed = count;
}

// Unaligned loads of four doubles (written out where used: a vector of four doubles may not
// pass through calls in the build without AVX).
#define LOAD_LANES(v, p) \
  Lanes v;               \
  memcpy(&v, (p), sizeof v)

// sum[i] = the sum over k of w[k] * p[i + k] for i < count, sixteen places at a time with
// the taps in the inner loop, so each product costs one load.
__attribute__((target_clones("arch=x86-64-v3", "default"))) void WindowSums(const double* w, LONG taps, const double* p,
                                                                            LONG count, double* sum) {
  LONG i = 0;
  for (; i + 16 <= count; i += 16) {
    Lanes s0 = {0, 0, 0, 0}, s1 = s0, s2 = s0, s3 = s0;
    const double* q = p + i;
    for (LONG k = 0; k < taps; ++k) {
      const Lanes wk = {w[k], w[k], w[k], w[k]};
      LOAD_LANES(x0, q + k);
      LOAD_LANES(x1, q + k + 4);
      LOAD_LANES(x2, q + k + 8);
      LOAD_LANES(x3, q + k + 12);
      s0 += wk * x0, s1 += wk * x1, s2 += wk * x2, s3 += wk * x3;
    }
    memcpy(sum + i, &s0, sizeof s0), memcpy(sum + i + 4, &s1, sizeof s1);
    memcpy(sum + i + 8, &s2, sizeof s2), memcpy(sum + i + 12, &s3, sizeof s3);
  }
  for (; i + 4 <= count; i += 4) {
    Lanes s0 = {0, 0, 0, 0};
    for (LONG k = 0; k < taps; ++k) {
      LOAD_LANES(x0, p + i + k);
      s0 += Lanes{w[k], w[k], w[k], w[k]} * x0;
    }
    memcpy(sum + i, &s0, sizeof s0);
  }
  for (; i < count; ++i) {
    double s = 0;
    for (LONG k = 0; k < taps; ++k) s += w[k] * p[i + k];
    sum[i] = s;
  }
}

// The bytes of the places [a, b) from sums that are within a hair of the direct sum's
// (any order of the same products, or the transform); a mean near a rounding edge is summed
// the direct way. Built for AVX2 too, for its rounding instructions (the direct sum is not
// inlined here, so it is the same code in every build).
__attribute__((target_clones("arch=x86-64-v3", "default"))) void Finish(const Gauss& g, const UBYTE* v,
                                                                        const double* sum, LONG stride,
                                                                        double scale, LONG a, LONG b, UBYTE* out) {
  // Inside the line every window has the full weights: one factor, and a loop without
  // branches (floor(q + 0.5) limited to 0..255 is the rounding of Rounded there too).
  const LONG inLo = std::max(a, std::min(b, g.n)), inHi = std::max(inLo, std::min(b, g.length - g.n));
  const double c = scale / g.full;
  bool near = false;
  for (LONG x = inLo; x < inHi; ++x) {
    const double f = sum[x * stride] * c + 0.5, t = std::floor(f), frac = f - t;
    near |= frac < 1e-7 || frac > 1 - 1e-7;
    out[x] = (UBYTE)(int)std::min(255.0, std::max(0.0, t));
  }
  for (LONG x = a; x < b; ++x) {
    if (x == inLo && !near) x = inHi;
    if (x >= b) break;
    const double d = WeightsUsed(g, x);
    const double q = sum[x * stride] * scale / d;
    out[x] = NearEdge(q) ? Rounded(WeightedSum(g, v, x) / d) : Rounded(q);
  }
}

// The same for the lines of a transform, re and im holding lines 0, 2, 4, 6 and 1, 3, 5, 7
// in their lanes: inside the line all eight at once (a place whose window holds one value
// comes out as that value here too); the ends, and places near a rounding edge, one at a time.
__attribute__((target_clones("arch=x86-64-v3", "default"))) void FinishLanes(const Gauss& g, const UBYTE* const* v,
                                                                             const Lanes* re, const Lanes* im,
                                                                             double scale, int count,
                                                                             UBYTE* const* out) {
  using Ints = int __attribute__((vector_size(16)));
  const LONG L = g.length, lo = std::min(g.n, L), hi = std::max(lo, L - g.n);
  const double c = scale / g.full;
  const Lanes zero = {0, 0, 0, 0}, top = zero + 255.0;
  auto one = [&](int k, LONG x) {
    const double sum = Lane(k % 2 ? im[x] : re[x], k / 2);
    const double d = WeightsUsed(g, x);
    const double q = sum * scale / d;
    out[k][x] = NearEdge(q) ? Rounded(WeightedSum(g, v[k], x) / d) : Rounded(q);
  };
  for (int k = 0; k < count; ++k) {
    for (LONG x = 0; x < lo; ++x) one(k, x);
    for (LONG x = hi; x < L; ++x) one(k, x);
  }
  for (LONG x = lo; x < hi; ++x) {
    const Lanes f0 = re[x] * c + 0.5, f1 = im[x] * c + 0.5;
    Lanes t0 = __builtin_convertvector(__builtin_convertvector(f0, Ints), Lanes);
    Lanes t1 = __builtin_convertvector(__builtin_convertvector(f1, Ints), Lanes);
    const Lanes r0 = f0 - t0, r1 = f1 - t1;
    const auto near = (r0 < 1e-7) | (r0 > 1 - 1e-7) | (r1 < 1e-7) | (r1 > 1 - 1e-7);
    if (near[0] | near[1] | near[2] | near[3]) {
      for (int k = 0; k < count; ++k) one(k, x);
      continue;
    }
    t0 = t0 < zero ? zero : t0 > top ? top : t0;
    t1 = t1 < zero ? zero : t1 > top ? top : t1;
    if (count == 8) {
      out[0][x] = (UBYTE)t0[0], out[2][x] = (UBYTE)t0[1], out[4][x] = (UBYTE)t0[2], out[6][x] = (UBYTE)t0[3];
      out[1][x] = (UBYTE)t1[0], out[3][x] = (UBYTE)t1[1], out[5][x] = (UBYTE)t1[2], out[7][x] = (UBYTE)t1[3];
    } else {
      for (int k = 0; k < count; ++k) out[k][x] = (UBYTE)Lane(k % 2 ? t1 : t0, k / 2);
    }
  }
}

// Per part: a line's spans, its values as doubles between n zeros each side, the sums, and
// the transform's arrays.
constexpr int kBatch = 8;  // lines through one transform: two in each of its four lanes

struct LineWork {
  std::vector<std::pair<LONG, LONG>> spans[kBatch];
  LONG mixed[kBatch] = {};
  std::vector<double> padded, sums;
  std::vector<double> re, im, workRe, workIm;  // lane arrays
};

void DirectLine(const Gauss& g, const UBYTE* v, const std::vector<std::pair<LONG, LONG>>& spans, LineWork* work,
                UBYTE* out) {
  if (spans.empty()) return;
  const LONG n = g.n, L = g.length;
  work->padded.assign((size_t)(L + 2 * n), 0.0);
  work->sums.resize((size_t)L);
  double* padded = work->padded.data();
  // Only the values the spans' windows reach.
  const LONG lo = std::max<LONG>(0, spans.front().first - n), hi = std::min<LONG>(L, spans.back().second + n);
  for (LONG j = lo; j < hi; ++j) padded[j + n] = v[j];
  for (const auto& [a, b] : spans) {
    WindowSums(g.weight.data(), 2 * n + 1, padded + a, b - a, work->sums.data() + a);
    Finish(g, v, work->sums.data(), 1, 1.0, a, b, out);
  }
}

// Up to eight lines at once, as the real and imaginary parts of four transforms side by side.
void TransformLines(const Gauss& g, const UBYTE* const* v, UBYTE* const* out, int count, LineWork* work) {
  const LONG m = g.fftSize;
  Lanes *re = LaneArray(&work->re, m, true), *im = LaneArray(&work->im, m, true);
  Lanes *workRe = LaneArray(&work->workRe, m, false), *workIm = LaneArray(&work->workIm, m, false);
  if (count == 8) {
    for (LONG j = 0; j < g.length; ++j) {
      re[j] = Lanes{(double)v[0][j], (double)v[2][j], (double)v[4][j], (double)v[6][j]};
      im[j] = Lanes{(double)v[1][j], (double)v[3][j], (double)v[5][j], (double)v[7][j]};
    }
  } else {
    for (int k = 0; k < count; ++k) {
      Lanes* to = k % 2 ? im : re;
      for (LONG j = 0; j < g.length; ++j) to[j][k / 2] = v[k][j];
    }
  }
  RunTransform(*g.fft, re, im, false, workRe, workIm);
  for (LONG i = 0; i < m; ++i) re[i] *= g.spectrum[(size_t)i], im[i] *= g.spectrum[(size_t)i];
  RunTransform(*g.fft, re, im, true, workRe, workIm);
  FinishLanes(g, v, re, im, 1.0 / m, count, out);
}

// The lines of one pass: line i of count starts at first + i * across and steps by along.
// Columns are read and written sixteen at a time, a row's sixteen bytes at once.
struct LinePass {
  QkBitmap* mask;
  UBYTE* first;
  size_t across, along;
  LONG count;
  const Gauss* gauss;
};

constexpr LONG kBlock = 16;

void GatherLines(const LinePass& p, LONG i, LONG lines, UBYTE* to) {
  const LONG L = p.gauss->length;
  if (p.along == 1) {
    for (LONG k = 0; k < lines; ++k) memcpy(to + (size_t)k * L, p.first + (size_t)(i + k) * p.across, (size_t)L);
    return;
  }
  for (LONG j = 0; j < L; ++j) {
    const UBYTE* from = p.first + (size_t)j * p.along + (size_t)i;
    for (LONG k = 0; k < lines; ++k) to[(size_t)k * L + j] = from[k];
  }
}

void ScatterLines(const LinePass& p, LONG i, LONG lines, const UBYTE* from) {
  const LONG L = p.gauss->length;
  if (p.along == 1) {
    for (LONG k = 0; k < lines; ++k) memcpy(p.first + (size_t)(i + k) * p.across, from + (size_t)k * L, (size_t)L);
    return;
  }
  for (LONG j = 0; j < L; ++j) {
    UBYTE* to = p.first + (size_t)j * p.along + (size_t)i;
    for (LONG k = 0; k < lines; ++k) to[k] = from[(size_t)k * L + j];
  }
}

void FeatherLinesWorker(LONG part, LONG parts, void* data) {
  const LinePass& p = *static_cast<const LinePass*>(data);
  const Gauss& g = *p.gauss;
  const LONG first = (LONG)((int64_t)(part - 1) * p.count / parts), last = (LONG)((int64_t)part * p.count / parts);
  const size_t L = (size_t)g.length;
  std::vector<UBYTE> in(kBlock * L), out(kBlock * L);
  LineWork work;
  for (LONG b = first; b < last; b += kBlock) {
    const LONG lines = std::min<LONG>(kBlock, last - b);
    GatherLines(p, b, lines, in.data());
    memcpy(out.data(), in.data(), (size_t)lines * L);
    bool changed = false;
    for (LONG i = 0; i < lines; i += kBatch) {
      const int count = (int)std::min<LONG>(kBatch, lines - i);
      const UBYTE* v[kBatch];
      UBYTE* o[kBatch];
      for (int k = 0; k < count; ++k) v[k] = in.data() + (size_t)(i + k) * L, o[k] = out.data() + (size_t)(i + k) * L;
      LONG mixed = 0;
      for (int k = 0; k < count; ++k) {
        MixedSpans(v[k], g.length, g.n, &work.spans[k], &work.mixed[k]);
        mixed += work.mixed[k];
      }
      if (mixed == 0) continue;  // every window of one value: the lines stay as they are
      changed = true;
      if (g.fft && (double)mixed * (2 * g.n + 1) > g.fftCost) {
        TransformLines(g, v, o, count, &work);
      } else {
        for (int k = 0; k < count; ++k) DirectLine(g, v[k], work.spans[k], &work, o[k]);
      }
    }
    if (changed) ScatterLines(p, b, lines, out.data());
  }
}

// --- Short reaches ------------------------------------------------------------------------

// Windows up to this reach are summed for every place in whole numbers, sixteen or so places
// a time, rows along the row and columns across the rows: cheaper than finding where windows
// hold one value. The weights are w / full scaled by 2^shift and rounded, so a sum lies
// within a known error of the real weighted mean; a sum within that error of a rounding edge
// is summed again the direct way in double precision, so every byte is the direct sum's.
constexpr LONG kShortReach = 32;
constexpr LONG kReadPast = 64;  // what the sums may read past a line's last place

struct ShortPass {
  QkBitmap* mask;
  QkRect r;
  const Gauss* g;
  std::vector<int32_t> weights;  // the first n + 1 taps of a whole window, scaled
  FixedWindow window;
  double error;         // how far a sum's mean (in levels) can lie from the real one, and more
  double unit;          // 2^-shift
  const UBYTE* before;  // columns: the rectangle before the pass, rows r.width apart
  UBYTE* copyTo;        // rows: where each finished row goes as well (row r.y at copyTop)
  LONG copyTop;
};

// The rows pass's copy of its rows for the columns pass that follows: the rectangle of the
// columns (the rows' columns, more rows), and the rows the rows pass has put there.
struct ColumnsInput {
  QkRect rect;
  std::unique_ptr<UBYTE[]> rows;
  LONG filledTop = 0, filledBottom = 0;
};

// The scaled weights at the finest scale whose sums fit in 31 bits, and their error: a sum
// of bytes b[k] errs by the sum of |W[k] / 2^shift - w[k] / full| b[k], at most 255 times the
// weights' errors; the margin adds a hair for the double arithmetic that works it out.
void FixedWeights(const Gauss& g, ShortPass* p) {
  const LONG n = g.n;
  p->weights.resize((size_t)n + 1);
  for (int shift = 23;; --shift) {
    const double scale = std::ldexp(1.0, shift);
    int64_t total = 0;
    double error = 0;
    for (LONG k = 0; k <= n; ++k) {
      const double exact = g.weight[(size_t)k] / g.full * scale;
      const int64_t w = std::llround(exact);
      p->weights[(size_t)k] = (int32_t)w;
      total += k == n ? w : 2 * w;
      error += (k == n ? 1.0 : 2.0) * std::fabs((double)w - exact);
    }
    p->error = (255.0 * error + 1.0) / scale + 1e-9;
    const int64_t margin = (int64_t)std::ceil(p->error * scale) + 1;
    if (255 * total + (int64_t{1} << (shift - 1)) + margin < (int64_t{1} << 31)) {
      p->window = FixedWindow{p->weights.data(), n, shift, (int32_t)margin};
      p->unit = 1.0 / scale;
      return;
    }
  }
}

// The byte of a place whose window the line's end cuts, from its sum with the whole
// weights over zeros past the end: the mean of the weights inside is that sum times
// full / d, and errs by as much more. direct gives the exact mean.
template <class Direct>
UBYTE CutWindowByte(const ShortPass& p, int32_t sum, double d, Direct direct) {
  const double c = p.g->full / d;
  const double q = (double)sum * p.unit * c, e = p.error * c;
  const double f = q + 0.5, frac = f - std::floor(f);
  return frac < e || frac > 1 - e ? Rounded(direct() / d) : Rounded(q);
}

// The direct sum of a column: rows j of the window at x, j ascending, as WeightedSum.
[[gnu::noinline]] double WeightedColumnSum(const Gauss& g, const UBYTE* rows, size_t stride, LONG x, LONG y) {
  const LONG lo = std::max<LONG>(0, y - g.n), hi = std::min<LONG>(g.length - 1, y + g.n);
  const double* w = g.weight.data() + (lo - y + g.n);
  double s = 0;
  for (LONG j = lo; j <= hi; ++j) s += w[j - lo] * rows[(size_t)j * stride + (size_t)x];
  return s;
}

// True when the bytes [a, b) of the line all hold v[a]: each equals the next (the first
// eight looked at here, as noise fails there; the rest by the library's vectorised memcmp).
bool OneValue(const UBYTE* v, LONG a, LONG b) {
  if (b - a < 2) return true;
  if (b - a >= 9) {
    uint64_t x, y;
    memcpy(&x, v + a, 8);
    memcpy(&y, v + a + 1, 8);
    if (x != y) return false;
  }
  return memcmp(v + a, v + a + 1, (size_t)(b - a - 1)) == 0;
}

void ShortRowsWorker(LONG part, LONG parts, void* data) {
  const ShortPass& p = *static_cast<const ShortPass*>(data);
  const Gauss& g = *p.g;
  const LONG L = p.r.width, n = g.n;
  const LONG first = (LONG)((int64_t)(part - 1) * p.r.height / parts), last = (LONG)((int64_t)part * p.r.height / parts);
  // The line between n zeros each side, and as many as the sums may read past the end.
  std::vector<UBYTE> padded((size_t)(L + 2 * n + kReadPast), 0);
  const UBYTE* in = padded.data() + n;
  std::vector<int32_t> sums((size_t)std::min(n, L));
  std::vector<LONG> undecided;
  const LONG inLo = std::min(n, L), inHi = std::max(inLo, L - n);
  for (LONG y = first; y < last; ++y) {
    UBYTE* row = Row(p.mask, p.r.y + y) + p.r.x;
    memcpy(padded.data() + n, row, (size_t)L);
    // Runs of 64 places whose windows hold one value keep it; the rest is summed.
    for (LONG x = inLo; x < inHi;) {
      LONG end = x;
      while (end < inHi && !(end + 64 <= inHi && OneValue(in, end - n, end + 64 + n))) end = std::min(inHi, end + 64);
      if (end > x) {
        undecided.clear();
        FixedRowBytes(padded.data() + x, end - x, p.window, row + x, &undecided);
        for (LONG i : undecided) row[x + i] = Rounded(WeightedSum(g, in, x + i) / g.full);
      }
      x = end;
      while (x + 64 <= inHi && OneValue(in, x - n, x + 64 + n)) x += 64;
    }
    // The ends, their windows cut by the line's.
    for (const auto& [a, b] : {std::pair{LONG{0}, inLo}, std::pair{inHi, L}}) {
      FixedRowSums(padded.data() + a, b - a, p.window, sums.data());
      for (LONG x = a; x < b; ++x)
        row[x] = CutWindowByte(p, sums[(size_t)(x - a)], WeightsUsed(g, x), [&] { return WeightedSum(g, in, x); });
    }
    // While the row is in the cache: the columns pass reads it from the copy.
    if (p.copyTo) memcpy(p.copyTo + (size_t)(p.r.y + y - p.copyTop) * (size_t)L, row, (size_t)L);
  }
}

constexpr LONG kRun = 64;  // places in a block whose windows may all hold one value

// For each block of kRun places of the rows [lo, hi) (rows stride bytes apart, width W):
// how many rows from each hold one and the same value across the block (0 where the row's
// block holds more than one). A place's window holds one value when its block's count at
// the window's first row reaches the taps.
void OneValueRuns(const UBYTE* rows, size_t stride, LONG W, LONG lo, LONG hi, std::vector<LONG>* runs) {
  const LONG blocks = W / kRun;
  // Each row's blocks' values (-1 for more than one), read in order, then counted upwards.
  runs->assign((size_t)((hi - lo + 1) * blocks), 0);
  LONG* run = runs->data();
  for (LONG j = lo; j < hi; ++j) {
    const UBYTE* row = rows + (size_t)j * stride;
    for (LONG b = 0; b < blocks; ++b) run[(size_t)(j - lo) * blocks + b] = OneValue(row, b * kRun, (b + 1) * kRun) ? row[b * kRun] : -1;
  }
  std::vector<LONG> below((size_t)blocks, -1);  // the value of the row below's block
  for (LONG j = hi - 1; j >= lo; --j) {
    LONG* r = run + (size_t)(j - lo) * blocks;
    for (LONG b = 0; b < blocks; ++b) {
      const LONG v = r[b];
      r[b] = v < 0 ? 0 : v == below[(size_t)b] ? r[b + blocks] + 1 : 1;
      below[(size_t)b] = v;
    }
  }
}

void ShortColumnsWorker(LONG part, LONG parts, void* data) {
  const ShortPass& p = *static_cast<const ShortPass*>(data);
  const Gauss& g = *p.g;
  const LONG W = p.r.width, H = p.r.height, n = g.n, taps = 2 * n + 1;
  const LONG first = (LONG)((int64_t)(part - 1) * H / parts), last = (LONG)((int64_t)part * H / parts);
  // Rows past the rectangle read as zeros.
  std::vector<UBYTE> zeros((size_t)(W + kReadPast), 0);
  std::vector<int32_t> sums;
  std::vector<const UBYTE*> window((size_t)taps);
  std::vector<LONG> undecided, runs;
  const LONG lo = std::max<LONG>(0, first - n), hi = std::min<LONG>(H, last + n), blocks = W / kRun;
  OneValueRuns(p.before, (size_t)W, W, lo, hi, &runs);
  for (LONG y = first; y < last; ++y) {
    for (LONG k = 0; k < taps; ++k) {
      const LONG j = y - n + k;
      window[(size_t)k] = j < 0 || j >= H ? zeros.data() : p.before + (size_t)j * W;
    }
    UBYTE* out = Row(p.mask, p.r.y + y) + p.r.x;
    if (y - n < 0 || y + n >= H) {
      // A row whose windows the rectangle's top or bottom cuts.
      const double d = WeightsUsed(g, y);
      sums.resize((size_t)W);
      FixedColumnSums(window.data(), p.window, W, sums.data());
      for (LONG x = 0; x < W; ++x)
        out[x] = CutWindowByte(p, sums[(size_t)x], d, [&] { return WeightedColumnSum(g, p.before, (size_t)W, x, y); });
      continue;
    }
    // Blocks whose windows hold one value keep it (the mask already holds it there); the
    // places between are summed.
    const LONG* run = runs.data() + (size_t)(y - n - lo) * blocks;
    LONG x = 0;
    while (x < W) {
      LONG b = x / kRun;
      while (b < blocks && run[b] >= taps) ++b;
      x = b * kRun;
      if (x >= W) break;
      while (b < blocks && run[b] < taps) ++b;
      const LONG end = b < blocks ? b * kRun : W;
      for (LONG k = 0; k < taps; ++k) window[(size_t)k] += x;
      undecided.clear();
      FixedColumnBytes(window.data(), p.window, end - x, out + x, &undecided);
      for (LONG i : undecided) out[x + i] = Rounded(WeightedColumnSum(g, p.before, (size_t)W, x + i, y) / g.full);
      for (LONG k = 0; k < taps; ++k) window[(size_t)k] -= x;
      x = end;
    }
  }
}

// Not cleared but for what the sums read past the end: the passes' parts write every row
// (and touch its fresh pages on their own processors).
std::unique_ptr<UBYTE[]> ColumnsRows(const QkRect& r) {
  const size_t size = (size_t)r.width * r.height;
  std::unique_ptr<UBYTE[]> rows(new UBYTE[size + kReadPast]);
  memset(rows.get() + size, 0, kReadPast);
  return rows;
}

void ShortFeatherPass(QkBitmap* mask, const QkRect& r, const Gauss& g, bool rows, ColumnsInput* columns) {
  const LONG taps = 2 * g.n + 1;
  ShortPass p{mask, r, &g, {}, {}, 0, 0, nullptr, nullptr, 0};
  FixedWeights(g, &p);
  // About a nanosecond a place and a tenth of one a tap.
  const double work = (1.0 + 0.1 * taps) * r.width * r.height;
  if (rows) {
    const QkRect& c = columns ? columns->rect : r;
    if (columns && c.x == r.x && c.width == r.width && c.y <= r.y && r.y + r.height <= c.y + c.height) {
      columns->rows = ColumnsRows(c);
      p.copyTo = columns->rows.get(), p.copyTop = c.y;
    }
    MPForkWorkQk(ShortRowsWorker, &p, r.height / 4 + 1, work);
    if (p.copyTo) columns->filledTop = r.y, columns->filledBottom = r.y + r.height;
    return;
  }
  // The columns read the rectangle as it was before them: the rows pass's copy, the rows it
  // did not reach copied here.
  std::unique_ptr<UBYTE[]> before;
  LONG filledTop = r.y, filledBottom = r.y;
  if (columns && columns->rows && columns->rect.x == r.x && columns->rect.y == r.y && columns->rect.width == r.width &&
      columns->rect.height == r.height) {
    before = std::move(columns->rows);
    filledTop = columns->filledTop, filledBottom = columns->filledBottom;
  } else {
    before = ColumnsRows(r);
  }
  for (LONG y = r.y; y < r.y + r.height; ++y)
    if (y < filledTop || y >= filledBottom)
      memcpy(before.get() + (size_t)(y - r.y) * r.width, Row(mask, y) + r.x, (size_t)r.width);
  p.before = before.get();
  MPForkWorkQk(ShortColumnsWorker, &p, r.height / 4 + 1, work);
}

// One feather pass over the lines of the rectangle.
void FeatherPass(QkBitmap* mask, const QkRect& r, double radius, bool rows, ColumnsInput* columns) {
  Gauss g;
  const LONG length = rows ? r.width : r.height, count = rows ? r.height : r.width;
  if (length <= 0 || count <= 0 || !BuildGauss(&g, radius, length)) return;
  if (g.n <= kShortReach) return ShortFeatherPass(mask, r, g, rows, columns);
  Transform transform(g.fftSize);
  PrepareTransform(&g, &transform);
  LinePass p{mask, Row(mask, r.y) + r.x, rows ? (size_t)mask->rowBytes : 1, rows ? 1 : (size_t)mask->rowBytes, count, &g};
  // About 8 ns a sample: the transforms and the line's gathering and scattering.
  MPForkWorkQk(FeatherLinesWorker, &p, (rows ? r.height : r.width) / 10 + 1, 8.0 * length * count);
}

// --- Expand and Contract ------------------------------------------------------------------

struct MaxMinPass {
  LinePass lines;
  LONG n, length;
  bool expand;
  bool rows;
  bool fields;
  LONG top;  // the rectangle's first row
};

// The running maximum (minimum) over [x - n, x + n] limited to the line, in linear time:
// block-wise prefix and suffix extremes of blocks of 2n + 1.
void Extremes(const UBYTE* v, LONG L, LONG n, bool expand, UBYTE* out, std::vector<UBYTE>* pre, std::vector<UBYTE>* suf) {
  auto best = [expand](UBYTE a, UBYTE b) { return expand ? std::max(a, b) : std::min(a, b); };
  const LONG k = 2 * n + 1;
  pre->resize((size_t)L);
  suf->resize((size_t)L);
  for (LONG i = 0; i < L; ++i) (*pre)[(size_t)i] = (i % k == 0) ? v[i] : best((*pre)[(size_t)i - 1], v[i]);
  for (LONG i = L - 1; i >= 0; --i)
    (*suf)[(size_t)i] = (i == L - 1 || (i + 1) % k == 0) ? v[i] : best((*suf)[(size_t)i + 1], v[i]);
  for (LONG x = 0; x < L; ++x) {
    const LONG lo = std::max<LONG>(0, x - n), hi = std::min<LONG>(L - 1, x + n);
    out[x] = best((*suf)[(size_t)lo], (*pre)[(size_t)hi]);
  }
}

void MaxMinWorker(LONG part, LONG parts, void* data) {
  const MaxMinPass& p = *static_cast<const MaxMinPass*>(data);
  const LinePass& lp = p.lines;
  const LONG first = (LONG)((int64_t)(part - 1) * lp.count / parts), last = (LONG)((int64_t)part * lp.count / parts);
  std::vector<UBYTE> in((size_t)p.length), out((size_t)p.length), pre, suf;
  const UBYTE parity = (UBYTE)(FieldParity & 1u);
  for (LONG i = first; i < last; ++i) {
    if (p.fields && p.rows && ((p.top + i) & 1) == parity) continue;
    UBYTE* from = lp.first + (size_t)i * lp.across;
    for (LONG j = 0; j < p.length; ++j) in[(size_t)j] = from[(size_t)j * lp.along];
    Extremes(in.data(), p.length, p.n, p.expand, out.data(), &pre, &suf);
    for (LONG j = 0; j < p.length; ++j) {
      if (p.fields && !p.rows && ((p.top + j) & 1) == parity) continue;
      from[(size_t)j * lp.along] = out[(size_t)j];
    }
  }
}

void MaxMinLines(QkBitmap* mask, const QkRect& r, LONG n, bool expand, bool rows, bool fields) {
  const LONG length = rows ? r.width : r.height, count = rows ? r.height : r.width;
  if (length <= 0 || count <= 0) return;
  MaxMinPass p{{mask, Row(mask, r.y) + r.x, rows ? (size_t)mask->rowBytes : 1, rows ? 1 : (size_t)mask->rowBytes, count,
                nullptr},
               n, length, expand, rows, fields, r.y};
  MPForkWorkQk(MaxMinWorker, &p, count / 10 + 1, 4.0 * length * count);
}

bool UsableMask(const QkBitmap* m) { return m && m->base && m->bytesPerPixel == 1 && m->width > 0 && m->height > 0; }

}  // namespace

QkRect FeatherMask(QkBitmap* mask, const QkRect& box, double r) {
  if (!UsableMask(mask) || !(r > 0) || box.width <= 0 || box.height <= 0) return QkRect{0, 0, 0, 0};
  const LONG n = (LONG)std::ceil(r * std::sqrt(2.0 * std::log(1000.0)));
  const QkRect across = Grow(box, n, 2 * n + 1, 0, 0, mask);
  ColumnsInput columns;
  columns.rect = Grow(across, 0, 0, n, 2 * n + 1, mask);
  FeatherPass(mask, across, r, true, &columns);
  const QkRect& both = columns.rect;
  FeatherPass(mask, both, r, false, &columns);
  return both;
}

QkRect MaxMinMask(QkBitmap* mask, const QkRect& box, LONG n, bool expand, bool fields) {
  if (!UsableMask(mask) || n < 1 || box.width <= 0 || box.height <= 0) return QkRect{0, 0, 0, 0};
  const QkRect across = Grow(box, n, 2 * n, 0, 0, mask);
  MaxMinLines(mask, across, n, expand, true, fields);
  const QkRect both = Grow(across, 0, 0, n, 2 * n, mask);
  MaxMinLines(mask, both, n, expand, false, fields);
  return both;
}
