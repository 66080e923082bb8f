// The mask passes of Feather, Expand and Contract Selection. Each runs over the lines of a
// rectangle (rows, then columns), split into bands over the processors; a line is read
// into a buffer, worked out and written back, so every result comes from the values before
// the pass.
//
// Feather is the weighted mean of a Gaussian window: where the window holds only 0 or only
// 255 the result is that value at once; elsewhere the weighted sum is taken directly or,
// where a line has more such places than a transform of the line costs, as a convolution
// through the Fourier transform, so wide radii take no longer than narrow ones. A result
// the transform leaves within a hair of a rounding edge is summed directly, so both ways
// give every byte the direct sum gives.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "engine/drawmodes.h"
#include "objects/operation.h"

namespace {

typedef std::complex<double> Complex;

inline UBYTE* Row(QkBitmap* b, LONG y) { return b->base + (size_t)y * (size_t)b->rowBytes; }

// The rectangle grown by left/right and up/down, limited to the bitmap.
QkRect Grow(const QkRect& r, LONG x0, LONG w, LONG y0, LONG h, const QkBitmap* m) {
  const int64_t l = std::max<int64_t>(0, (int64_t)r.x - x0), t = std::max<int64_t>(0, (int64_t)r.y - y0);
  const int64_t rr = std::min<int64_t>(m->width, (int64_t)r.x - x0 + r.width + w);
  const int64_t b = std::min<int64_t>(m->height, (int64_t)r.y - y0 + r.height + h);
  if (rr <= l || b <= t) return QkRect{0, 0, 0, 0};
  return QkRect{(LONG)l, (LONG)t, (LONG)(rr - l), (LONG)(b - t)};
}

// Radix-2 transform of one size, its tables shared by the parts.
struct Transform {
  LONG size = 0;
  std::vector<Complex> twiddle;
  std::vector<uint32_t> reverse;

  explicit Transform(LONG n) : size(n), twiddle((size_t)n / 2), reverse((size_t)n) {
    int bits = 0;
    while ((1L << bits) < n) ++bits;
    for (LONG i = 0; i < n; ++i) {
      uint32_t r = 0;
      for (int b = 0; b < bits; ++b)
        if (i & (1L << b)) r |= 1u << (bits - 1 - b);
      reverse[(size_t)i] = r;
    }
    for (LONG i = 0; i < n / 2; ++i) twiddle[(size_t)i] = std::polar(1.0, -6.283185307179586 * i / n);
  }

  // In place; the inverse is not scaled.
  void Run(Complex* a, bool inverse) const {
    for (LONG i = 0; i < size; ++i)
      if (i < (LONG)reverse[(size_t)i]) std::swap(a[i], a[reverse[(size_t)i]]);
    for (LONG len = 2; len <= size; len <<= 1) {
      const LONG half = len >> 1, step = size / len;
      for (LONG i = 0; i < size; i += len)
        for (LONG j = 0; j < half; ++j) {
          const Complex w = inverse ? std::conj(twiddle[(size_t)(j * step)]) : twiddle[(size_t)(j * step)];
          const Complex u = a[i + j], v = a[i + j + half] * w;
          a[i + j] = u + v;
          a[i + j + half] = u - v;
        }
    }
  }
};

// The Gaussian of one radius for lines of one length.
struct Gauss {
  LONG n = 0, length = 0;
  std::vector<double> weight;  // w(i) at [i + n]
  std::vector<double> below;   // below[k]: the sum of weight[0 .. k - 1]
  LONG fftSize = 0;
  Transform* fft = nullptr;
  std::vector<double> spectrum;  // of the kernel (real: it is symmetric)
  double fftCost = 0;            // a pair of lines by transform, in weighted-sum steps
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
  LONG m = 1, bits = 0;
  while (m < length + n) m <<= 1, ++bits;
  g->fftSize = m;
  // A butterfly costs about three multiply-adds; a pair of lines takes two transforms.
  g->fftCost = 2.0 * 3.0 * (double)m * bits / 2.0 + 4.0 * m;
  return true;
}

void PrepareTransform(Gauss* g, Transform* t) {
  g->fft = t;
  const LONG m = g->fftSize, n = g->n;
  std::vector<Complex> h((size_t)m, Complex(0, 0));
  for (LONG i = 0; i <= n && i < m; ++i) h[(size_t)i] = g->weight[(size_t)(i + n)];
  for (LONG i = 1; i <= n && m - i > n; ++i) h[(size_t)(m - i)] = g->weight[(size_t)(n - i)];
  t->Run(h.data(), false);
  g->spectrum.resize((size_t)m);
  for (LONG i = 0; i < m; ++i) g->spectrum[(size_t)i] = h[(size_t)i].real();
}

// The sum of the weights inside the line around x.
inline double WeightsUsed(const Gauss& g, LONG x) {
  const LONG lo = std::max<LONG>(0, x - g.n), hi = std::min<LONG>(g.length - 1, x + g.n);
  return g.below[(size_t)(hi - x + g.n + 1)] - g.below[(size_t)(lo - x + g.n)];
}

inline double WeightedSum(const Gauss& g, const UBYTE* v, LONG x) {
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

// Per line: the running sums that find the uniform windows.
struct LineState {
  std::vector<LONG> prefix;
  LONG mixed = 0;  // places whose window is neither all 0 nor all 255
};

inline int Uniform(const Gauss& g, const LineState& s, LONG x) {
  const LONG lo = std::max<LONG>(0, x - g.n), hi = std::min<LONG>(g.length, x + g.n + 1);
  const LONG sum = s.prefix[(size_t)hi] - s.prefix[(size_t)lo];
  if (sum == 0) return 0;
  if (sum == 255 * (2 * g.n + 1)) return 255;
  return -1;
}

void ScanLine(const Gauss& g, const UBYTE* v, LineState* s) {
  s->prefix.resize((size_t)g.length + 1);
  s->prefix[0] = 0;
  for (LONG j = 0; j < g.length; ++j) s->prefix[(size_t)j + 1] = s->prefix[(size_t)j] + v[j];
  s->mixed = 0;
  for (LONG x = 0; x < g.length; ++x)
    if (Uniform(g, *s, x) < 0) ++s->mixed;
}

void DirectLine(const Gauss& g, const UBYTE* v, const LineState& s, UBYTE* out) {
  for (LONG x = 0; x < g.length; ++x) {
    const int u = Uniform(g, s, x);
    if (u >= 0) {
      out[x] = (UBYTE)u;
      continue;
    }
    const double d = WeightsUsed(g, x);
    out[x] = d > 0 ? Rounded(WeightedSum(g, v, x) / d) : 0;
  }
}

// Up to two lines at once, as the real and imaginary parts of one transform.
void TransformLines(const Gauss& g, const UBYTE* const* v, const LineState* const* s, UBYTE* const* out, int count,
                    std::vector<Complex>* work) {
  const LONG m = g.fftSize;
  work->assign((size_t)m, Complex(0, 0));
  Complex* z = work->data();
  for (LONG j = 0; j < g.length; ++j) z[j] = Complex(v[0][j], count > 1 ? v[1][j] : 0);
  g.fft->Run(z, false);
  for (LONG i = 0; i < m; ++i) z[i] *= g.spectrum[(size_t)i];
  g.fft->Run(z, true);
  const double scale = 1.0 / m;
  for (int k = 0; k < count; ++k)
    for (LONG x = 0; x < g.length; ++x) {
      const int u = Uniform(g, *s[k], x);
      if (u >= 0) {
        out[k][x] = (UBYTE)u;
        continue;
      }
      const double d = WeightsUsed(g, x);
      if (!(d > 0)) {
        out[k][x] = 0;
        continue;
      }
      double q = (k == 0 ? z[x].real() : z[x].imag()) * scale / d;
      const double f = q + 0.5, frac = f - std::floor(f);
      if (frac < 1e-7 || frac > 1 - 1e-7) q = WeightedSum(g, v[k], x) / d;
      out[k][x] = Rounded(q);
    }
}

// The lines of one pass: line i of count starts at first + i * across and steps by along.
struct LinePass {
  QkBitmap* mask;
  UBYTE* first;
  size_t across, along;
  LONG count;
  const Gauss* gauss;
};

void GatherLine(const LinePass& p, LONG i, UBYTE* to) {
  const UBYTE* from = p.first + (size_t)i * p.across;
  if (p.along == 1) memcpy(to, from, (size_t)p.gauss->length);
  else
    for (LONG j = 0; j < p.gauss->length; ++j) to[j] = from[(size_t)j * p.along];
}

void ScatterLine(const LinePass& p, LONG i, const UBYTE* from) {
  UBYTE* to = p.first + (size_t)i * p.across;
  if (p.along == 1) memcpy(to, from, (size_t)p.gauss->length);
  else
    for (LONG j = 0; j < p.gauss->length; ++j) to[(size_t)j * p.along] = from[j];
}

void FeatherLinesWorker(LONG part, LONG parts, void* data) {
  const LinePass& p = *static_cast<const LinePass*>(data);
  const Gauss& g = *p.gauss;
  const LONG first = (LONG)((int64_t)(part - 1) * p.count / parts), last = (LONG)((int64_t)part * p.count / parts);
  const size_t L = (size_t)g.length;
  std::vector<UBYTE> in(2 * L), out(2 * L);
  LineState states[2];
  std::vector<Complex> work;
  for (LONG i = first; i < last; i += 2) {
    const int count = (i + 1 < last) ? 2 : 1;
    UBYTE* v[2] = {in.data(), in.data() + L};
    UBYTE* o[2] = {out.data(), out.data() + L};
    LONG mixed = 0;
    for (int k = 0; k < count; ++k) {
      GatherLine(p, i + k, v[k]);
      ScanLine(g, v[k], &states[k]);
      mixed += states[k].mixed;
    }
    if (mixed == 0) continue;  // every window uniform: the lines stay as they are
    const LineState* s[2] = {&states[0], &states[1]};
    if (g.fft && (double)mixed * (2 * g.n + 1) > g.fftCost) {
      TransformLines(g, v, s, o, count, &work);
    } else {
      for (int k = 0; k < count; ++k) DirectLine(g, v[k], states[k], o[k]);
    }
    for (int k = 0; k < count; ++k) ScatterLine(p, i + k, o[k]);
  }
}

// One feather pass over the lines of the rectangle.
void FeatherPass(QkBitmap* mask, const QkRect& r, double radius, bool rows) {
  Gauss g;
  const LONG length = rows ? r.width : r.height, count = rows ? r.height : r.width;
  if (length <= 0 || count <= 0 || !BuildGauss(&g, radius, length)) return;
  Transform transform(g.fftSize);
  PrepareTransform(&g, &transform);
  LinePass p{mask, Row(mask, r.y) + r.x, rows ? (size_t)mask->rowBytes : 1, rows ? 1 : (size_t)mask->rowBytes, count, &g};
  MPForkQk(FeatherLinesWorker, &p, (rows ? r.height : r.width) / 10 + 1);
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
  MPForkQk(MaxMinWorker, &p, count / 10 + 1);
}

bool UsableMask(const QkBitmap* m) { return m && m->base && m->bytesPerPixel == 1 && m->width > 0 && m->height > 0; }

}  // namespace

QkRect FeatherMask(QkBitmap* mask, const QkRect& box, double r) {
  if (!UsableMask(mask) || !(r > 0) || box.width <= 0 || box.height <= 0) return QkRect{0, 0, 0, 0};
  const LONG n = (LONG)std::ceil(r * std::sqrt(2.0 * std::log(1000.0)));
  const QkRect across = Grow(box, n, 2 * n + 1, 0, 0, mask);
  FeatherPass(mask, across, r, true);
  const QkRect both = Grow(across, 0, 0, n, 2 * n + 1, mask);
  FeatherPass(mask, both, r, false);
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
