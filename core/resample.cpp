#include "core/resample.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

bool Usable32(const QkBitmap* b) { return b && b->base && b->width > 0 && b->height > 0 && b->bytesPerPixel == 4; }

// n source pixels (step bytes apart) onto m destination pixels, area averaged in floating
// point; colour weighted by alpha so transparent pixels never tint.
void ShrinkLine(const UBYTE* src, ptrdiff_t srcStep, LONG n, UBYTE* dst, ptrdiff_t dstStep, LONG m) {
  const double r = (double)m / n;
  for (LONG j = 0; j < m; ++j) {
    const double start = (double)j * n / m, end = (double)(j + 1) * n / m;
    LONG i0 = (LONG)std::floor(start), i1 = (LONG)std::ceil(end);
    i1 = std::min(i1, n);
    double a = 0, c[3] = {0, 0, 0};
    const UBYTE* last = src;
    for (LONG i = i0; i < i1; ++i) {
      const double part = std::min(end, (double)i + 1) - std::max(start, (double)i);
      if (part <= 0) continue;
      const UBYTE* p = src + i * srcStep;
      last = p;
      const double w = p[0] * part;
      a += w;
      for (int k = 0; k < 3; ++k) c[k] += p[1 + k] * w;
    }
    UBYTE* q = dst + j * dstStep;
    q[0] = (UBYTE)std::min(255.0, std::floor(a * r + 0.5));
    for (int k = 0; k < 3; ++k) q[1 + k] = a > 0 ? (UBYTE)std::min(255.0, std::floor(c[k] / a + 0.5)) : last[1 + k];
  }
}

// n source pixels onto m destination pixels in 16.16 fixed point: each destination pixel
// averages the source interpolated linearly between neighbours, channel by channel.
void InterpolateLine(const UBYTE* src, ptrdiff_t srcStep, LONG n, UBYTE* dst, ptrdiff_t dstStep, LONG m) {
  const int64_t rFixed = (int64_t)((double)m / n * 65536.0);
  auto at = [&](int64_t i) { return src + std::min<int64_t>(i, n - 1) * srcStep; };
  for (LONG j = 0; j < m; ++j) {
    const int64_t start = (int64_t)j * n * 65536 / m, end = (int64_t)(j + 1) * n * 65536 / m;
    int64_t sum[4] = {0, 0, 0, 0};
    for (int64_t pos = start; pos < end;) {
      const int64_t i = pos >> 16, passed = pos & 0xffff;
      const int64_t segEnd = std::min(end, (i + 1) << 16);
      const UBYTE* p = at(i);
      const UBYTE* q = at(i + 1);
      for (int k = 0; k < 4; ++k) {
        const int64_t v = (p[k] * (65536 - passed) + q[k] * passed) >> 16;
        sum[k] += v * (segEnd - pos);
      }
      pos = segEnd;
    }
    UBYTE* o = dst + j * dstStep;
    for (int k = 0; k < 4; ++k)
      o[k] = (UBYTE)std::min<int64_t>(255, (((sum[k] + 32768) >> 16) * rFixed + 32768) >> 16);
  }
}

}  // namespace

LONG TryResampleBitmap(QkBitmap* from, QkBitmap* to, LONG fields) {
  if (!Usable32(from) || !Usable32(to)) return 0;
  const LONG w = from->width, h = from->height, W = to->width, H = to->height;
  const bool shrink = W <= w && H <= h;
  auto line = shrink ? ShrinkLine : InterpolateLine;
  const LONG tempHeight = fields ? (h + 1) / 2 : h;
  QkBitmap* temp = AllocBitmapQk(W, tempHeight, 32);
  if (!temp) return 0;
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
    for (LONG y = 0; y < sCount; ++y)
      line(from->base + (size_t)(sFirst + y * step) * from->rowBytes, 4, w, temp->base + (size_t)y * temp->rowBytes, 4, W);
    for (LONG x = 0; x < W; ++x)
      line(temp->base + (size_t)x * 4, temp->rowBytes, sCount, to->base + (size_t)dFirst * to->rowBytes + (size_t)x * 4,
           (ptrdiff_t)to->rowBytes * step, dCount);
  }
  FreeBitmapQk(temp);
  return 1;
}

void ResampleBitmap(QkBitmap* from, QkBitmap* to, LONG fieldOrder) { TryResampleBitmap(from, to, fieldOrder != 0); }
