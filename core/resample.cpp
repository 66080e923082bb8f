#include "core/resample.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

// Shrinking averages in double precision: every product and sum is rounded on its own, as
// the formula reads (the build keeps them from being fused; see core/CMakeLists.txt), so
// the bytes do not depend on the instruction set or on how the work is split.

namespace {

bool Usable32(const QkBitmap* b) { return b && b->base && b->width > 0 && b->height > 0 && b->bytesPerPixel == 4; }

// What each destination pixel of a line of m takes from the n source pixels, worked out
// once per size and shared by every line (the same for rows and columns of one size).
struct ShrinkTap {
  LONG first, count;  // source pixels first.. with their parts in parts[at..]
  LONG at;
  LONG last;          // the last source pixel with a part: its colour where alpha is 0
};
struct ShrinkTable {
  double ratio;  // m / n
  std::vector<ShrinkTap> taps;
  std::vector<double> parts;
};

// Area averaging: destination pixel j covers source [j n / m, (j + 1) n / m).
ShrinkTable MakeShrinkTable(LONG n, LONG m) {
  ShrinkTable t;
  t.ratio = (double)m / n;
  t.taps.resize((size_t)m);
  for (LONG j = 0; j < m; ++j) {
    const double start = (double)j * n / m, end = (double)(j + 1) * n / m;
    LONG i0 = (LONG)std::floor(start), i1 = (LONG)std::ceil(end);
    i1 = std::min(i1, n);
    ShrinkTap& tap = t.taps[(size_t)j];
    tap.at = (LONG)t.parts.size();
    tap.first = i0;
    tap.count = std::max<LONG>(0, i1 - i0);
    tap.last = -1;
    for (LONG i = i0; i < i1; ++i) {
      const double part = std::min(end, (double)i + 1) - std::max(start, (double)i);
      // A pixel without a part adds exact zeros: kept, so the sources stay one run.
      t.parts.push_back(part > 0 ? part : 0.0);
      if (part > 0) tap.last = i;
    }
  }
  return t;
}

// One destination pixel from its source pixels p(i): alpha averaged, colour weighted by it.
template <class Pixel>
inline void ShrinkPixel(const ShrinkTable& t, const ShrinkTap& tap, Pixel p, UBYTE* q) {
  double a = 0, c0 = 0, c1 = 0, c2 = 0;
  const double* part = t.parts.data() + tap.at;
  for (LONG k = 0; k < tap.count; ++k) {
    const UBYTE* s = p(tap.first + k);
    const double w = s[0] * part[k];
    a += w;
    c0 += s[1] * w;
    c1 += s[2] * w;
    c2 += s[3] * w;
  }
  q[0] = (UBYTE)std::min(255.0, std::floor(a * t.ratio + 0.5));
  if (a > 0) {
    q[1] = (UBYTE)std::min(255.0, std::floor(c0 / a + 0.5));
    q[2] = (UBYTE)std::min(255.0, std::floor(c1 / a + 0.5));
    q[3] = (UBYTE)std::min(255.0, std::floor(c2 / a + 0.5));
  } else {
    // No alpha: the colour of the last source pixel with a part (the first pixel of the
    // line when none has one).
    const UBYTE* s = p(tap.last >= 0 ? tap.last : 0);
    q[1] = s[1], q[2] = s[2], q[3] = s[3];
  }
}

// Linear interpolation in 16.16 fixed point, averaged over the destination pixel: segment
// by segment of the source pixels it covers.
struct Segment {
  LONG i;        // the source pixel (its right neighbour clamped to the line)
  LONG passed;   // how far into it the segment starts, 1/65536
  LONG length;   // 1/65536
};
struct InterpolateTable {
  int64_t ratio;  // m / n in 16.16
  std::vector<LONG> at;  // destination pixel j: segments at[j] .. at[j + 1]
  std::vector<Segment> segments;
};

InterpolateTable MakeInterpolateTable(LONG n, LONG m) {
  InterpolateTable t;
  t.ratio = (int64_t)((double)m / n * 65536.0);
  t.at.resize((size_t)m + 1);
  for (LONG j = 0; j < m; ++j) {
    t.at[(size_t)j] = (LONG)t.segments.size();
    const int64_t start = (int64_t)j * n * 65536 / m, end = (int64_t)(j + 1) * n * 65536 / m;
    for (int64_t pos = start; pos < end;) {
      const int64_t i = pos >> 16;
      const int64_t segEnd = std::min(end, (i + 1) << 16);
      t.segments.push_back(Segment{(LONG)i, (LONG)(pos & 0xffff), (LONG)(segEnd - pos)});
      pos = segEnd;
    }
  }
  t.at[(size_t)m] = (LONG)t.segments.size();
  return t;
}

inline UBYTE InterpolatedByte(int64_t sum, int64_t ratio) {
  return (UBYTE)std::min<int64_t>(255, (((sum + 32768) >> 16) * ratio + 32768) >> 16);
}

// One destination pixel of a line: p(i) the source pixel i, clamped to the line's end.
template <class Pixel>
inline void InterpolatePixel(const InterpolateTable& t, LONG j, Pixel p, UBYTE* o) {
  int64_t sum[4] = {0, 0, 0, 0};
  for (LONG s = t.at[(size_t)j]; s < t.at[(size_t)j + 1]; ++s) {
    const Segment& g = t.segments[(size_t)s];
    const UBYTE* a = p(g.i);
    const UBYTE* b = p(g.i + 1);
    for (int k = 0; k < 4; ++k) sum[k] += (int64_t)((a[k] * (65536 - g.passed) + (int64_t)b[k] * g.passed) >> 16) * g.length;
  }
  for (int k = 0; k < 4; ++k) o[k] = InterpolatedByte(sum[k], t.ratio);
}

// The work of one scaling pass: rows of the source into the temporary, then the
// temporary's columns into the destination, each split over the processors by lines.
struct Pass {
  const QkBitmap* from;
  QkBitmap* temp;
  QkBitmap* to;
  bool shrink;
  LONG w, W;                 // source and destination widths
  LONG sFirst, sCount, step; // source lines of the field
  LONG dFirst, dCount;       // destination lines of the field
  ShrinkTable shrinkX, shrinkY;
  InterpolateTable interpolateX, interpolateY;
};

void LineRange(LONG part, LONG parts, LONG count, LONG* first, LONG* end) {
  *first = (LONG)((int64_t)count * (part - 1) / parts);
  *end = (LONG)((int64_t)count * part / parts);
}

void RowsPart(LONG part, LONG parts, void* data) {
  const Pass& p = *static_cast<const Pass*>(data);
  LONG first, end;
  LineRange(part, parts, p.sCount, &first, &end);
  for (LONG y = first; y < end; ++y) {
    const UBYTE* src = p.from->base + (size_t)(p.sFirst + y * p.step) * p.from->rowBytes;
    UBYTE* dst = p.temp->base + (size_t)y * p.temp->rowBytes;
    if (p.shrink) {
      auto pixel = [src](LONG i) { return src + (size_t)i * 4; };
      for (LONG j = 0; j < p.W; ++j) ShrinkPixel(p.shrinkX, p.shrinkX.taps[(size_t)j], pixel, dst + (size_t)j * 4);
    } else {
      const LONG last = p.w - 1;
      auto pixel = [src, last](LONG i) { return src + (size_t)std::min(i, last) * 4; };
      for (LONG j = 0; j < p.W; ++j) InterpolatePixel(p.interpolateX, j, pixel, dst + (size_t)j * 4);
    }
  }
}

// Destination rows from the temporary's rows: every pixel of a row sums the same source rows
// with the same weights, in the order of the column formula.
void ColumnsPart(LONG part, LONG parts, void* data) {
  const Pass& p = *static_cast<const Pass*>(data);
  LONG first, end;
  LineRange(part, parts, p.dCount, &first, &end);
  const QkBitmap* t = p.temp;
  auto row = [t](LONG i) { return t->base + (size_t)i * t->rowBytes; };
  const LONG W = p.W;
  if (p.shrink) {
    std::vector<double> a((size_t)W), c((size_t)W * 3);
    for (LONG y = first; y < end; ++y) {
      const ShrinkTap& tap = p.shrinkY.taps[(size_t)y];
      std::fill(a.begin(), a.end(), 0.0);
      std::fill(c.begin(), c.end(), 0.0);
      const double* parts = p.shrinkY.parts.data() + tap.at;
      for (LONG k = 0; k < tap.count; ++k) {
        const UBYTE* s = row(tap.first + k);
        const double part = parts[k];
        double* ax = a.data();
        double* cx = c.data();
        for (LONG x = 0; x < W; ++x) {
          const double w = s[4 * x] * part;
          ax[x] += w;
          cx[3 * x] += s[4 * x + 1] * w;
          cx[3 * x + 1] += s[4 * x + 2] * w;
          cx[3 * x + 2] += s[4 * x + 3] * w;
        }
      }
      UBYTE* q = p.to->base + (size_t)(p.dFirst + y * p.step) * p.to->rowBytes;
      const UBYTE* lastRow = row(tap.last >= 0 ? tap.last : 0);
      const double ratio = p.shrinkY.ratio;
      for (LONG x = 0; x < W; ++x, q += 4) {
        const double ax = a[(size_t)x];
        q[0] = (UBYTE)std::min(255.0, std::floor(ax * ratio + 0.5));
        if (ax > 0) {
          for (int k = 0; k < 3; ++k) q[1 + k] = (UBYTE)std::min(255.0, std::floor(c[3 * (size_t)x + k] / ax + 0.5));
        } else {
          for (int k = 0; k < 3; ++k) q[1 + k] = lastRow[4 * x + 1 + k];
        }
      }
    }
  } else {
    std::vector<int64_t> sum((size_t)W * 4);
    const LONG last = p.sCount - 1;
    for (LONG y = first; y < end; ++y) {
      std::fill(sum.begin(), sum.end(), 0);
      for (LONG s = p.interpolateY.at[(size_t)y]; s < p.interpolateY.at[(size_t)y + 1]; ++s) {
        const Segment& g = p.interpolateY.segments[(size_t)s];
        const UBYTE* r0 = row(std::min(g.i, last));
        const UBYTE* r1 = row(std::min(g.i + 1, last));
        const int64_t keep = 65536 - g.passed, take = g.passed, length = g.length;
        int64_t* out = sum.data();
        for (LONG k = 0; k < 4 * W; ++k) out[k] += ((r0[k] * keep + r1[k] * take) >> 16) * length;
      }
      UBYTE* q = p.to->base + (size_t)(p.dFirst + y * p.step) * p.to->rowBytes;
      for (LONG k = 0; k < 4 * W; ++k) q[k] = InterpolatedByte(sum[(size_t)k], p.interpolateY.ratio);
    }
  }
}

}  // namespace

LONG TryResampleBitmap(QkBitmap* from, QkBitmap* to, LONG fields) {
  if (!Usable32(from) || !Usable32(to)) return 0;
  const LONG w = from->width, h = from->height, W = to->width, H = to->height;
  const bool shrink = W <= w && H <= h;
  const LONG tempHeight = fields ? (h + 1) / 2 : h;
  QkBitmap* temp = AllocBitmapQk(W, tempHeight, 32);
  if (!temp) return 0;
  Pass pass{from, temp, to, shrink, w, W, 0, 0, 1, 0, 0, {}, {}, {}, {}};
  if (shrink) pass.shrinkX = MakeShrinkTable(w, W);
  else pass.interpolateX = MakeInterpolateTable(w, W);
  const LONG passes = fields ? 2 : 1;
  for (LONG f = 0; f < passes; ++f) {
    // Source and destination lines of this field: first line and line step.
    LONG sFirst = 0, sCount = h, dFirst = 0, dCount = H, step = 1;
    if (fields) {
      step = 2;
      sFirst = f;
      sCount = f == 0 ? (h + 1) / 2 : h / 2;
      dFirst = f;
      dCount = f == 0 ? (H + 1) / 2 : H / 2;
      if (sCount == 0) {  // a one-line source has no second field: the first stands in
        sFirst = 0;
        sCount = (h + 1) / 2;
      }
    }
    if (dCount == 0) continue;
    pass.sFirst = sFirst, pass.sCount = sCount, pass.step = step, pass.dFirst = dFirst, pass.dCount = dCount;
    if (shrink) pass.shrinkY = MakeShrinkTable(sCount, dCount);
    else pass.interpolateY = MakeInterpolateTable(sCount, dCount);
    // About 6 ns a source pixel of the rows, 3 a destination pixel and source row of the columns.
    MPForkWorkQk(RowsPart, &pass, sCount, 6.0 * w * sCount);
    const double taps = (double)sCount / dCount + 1;
    MPForkWorkQk(ColumnsPart, &pass, dCount, 3.0 * W * dCount * taps);
  }
  FreeBitmapQk(temp);
  return 1;
}

void ResampleBitmap(QkBitmap* from, QkBitmap* to, LONG fieldOrder) { TryResampleBitmap(from, to, fieldOrder != 0); }
