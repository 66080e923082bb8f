#include "engine/dabs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/globals.h"
#include "document/bandwork.h"
#include "document/document.h"
#include "engine/brush.h"
#include "engine/clonesource.h"
#include "engine/coveragerows.h"
#include "engine/dirtyrect.h"
#include "engine/drawmodes.h"
#include "engine/kernels.h"

double PenPressure = 1.0;

namespace {

// Positions beyond this are off every frame; it also keeps the fixed-point conversions of
// hostile coordinates defined.
constexpr double kFarAway = 1e7;

bool Near(double v) { return std::isfinite(v) && std::fabs(v) <= kFarAway; }

// --- Resampling -----------------------------------------------------------------------------

// The destination pixel width in source units (65536 a source pixel) and the blank start.
struct ResampleStep {
  int64_t width;  // trunc(65536 / s)
  int64_t blank;  // trunc(fraction / s)
};

ResampleStep StepFor(LONG scale, LONG fraction) {
  const int64_t s = std::clamp<LONG>(scale, 1, 65536);
  return ResampleStep{(int64_t(65536) * 65536) / s, (int64_t(fraction) * 65536) / s};
}

LONG ResampledCount(LONG n, const ResampleStep& step) {
  const int64_t total = step.blank + int64_t(n) * 65536;
  return total > 0 ? (LONG)((total + step.width - 1) / step.width) : 0;
}

// Area-averages n source values (stride apart) into the destination (outStride apart);
// returns the number of values made.
LONG ResampleLine(const UBYTE* src, LONG stride, LONG n, UBYTE* out, LONG outStride, LONG scale,
                  const ResampleStep& step) {
  LONG count = 0;
  int64_t sum = 0, room = step.width;
  auto emit = [&] {
    int64_t v = (((sum + 32768) >> 16) * scale + 32768) >> 16;
    out[(size_t)count * outStride] = (UBYTE)std::min<int64_t>(255, v);
    ++count;
    sum = 0;
    room = step.width;
  };
  auto feed = [&](int64_t value, int64_t units) {
    while (units > 0) {
      const int64_t take = std::min(units, room);
      sum += value * take;
      units -= take;
      room -= take;
      if (room == 0) emit();
    }
  };
  feed(0, step.blank);
  for (LONG i = 0; i < n; ++i) feed(src[(size_t)i * stride], 65536);
  if (room < step.width) emit();
  return count;
}

// The value ResampleLine makes at destination k, from the source pixels under it alone: the
// destination covers units [k w, (k + 1) w) of the blank start followed by the n source
// pixels, 65536 units each.
UBYTE ResampledAt(const UBYTE* src, LONG stride, LONG n, LONG k, LONG scale, const ResampleStep& step) {
  const int64_t start = (int64_t)k * step.width, end = start + step.width;
  int64_t sum = 0;
  for (int64_t i = start > step.blank ? (start - step.blank) / 65536 : 0; i < n; ++i) {
    const int64_t a = step.blank + i * 65536;
    if (a >= end) break;
    const int64_t overlap = std::min(a + 65536, end) - std::max(a, start);
    if (overlap > 0) sum += (int64_t)src[(size_t)i * stride] * overlap;
  }
  const int64_t v = (((sum + 32768) >> 16) * scale + 32768) >> 16;
  return (UBYTE)std::min<int64_t>(255, v);
}

LONG FixedFraction(double v) { return (LONG)((int64_t)std::trunc(v * 65536.0) & 0xffff); }

// --- Preparing a dab ----------------------------------------------------------------------

struct Dab {
  Document* doc;
  Brush* brush;
  LONG savedScale;
  const UBYTE* mask;
  LONG stride;
  bool bilinear;
  LONG fx, fy;    // sub-pixel shift, 1/65536
  LONG x0, y0;    // first frame pixel painted
  LONG mx0, my0;  // its place in the mask
  LONG width, height;  // of the painted part
};

// The steps every dab takes before its pixels. False when the dab paints nothing (the size
// scale is then already back).
bool PrepareDab(double x, double y, bool accumulate, Dab* d) {
  Brush* b = CurrentBrush;
  if (!b) return false;
  if (!b->sourceMask && (!BuildBrush(b, 0) || !b->sourceMask)) return false;
  Document* doc = CurrentDocument;
  if (!doc || !doc->currentFrameBuffer) return false;
  if (!Near(x) || !Near(y)) return false;
  d->doc = doc;
  d->brush = b;
  d->savedScale = b->sizeScale;
  auto giveUp = [&] {
    b->sizeScale = d->savedScale;
    return false;
  };

  // 1-2. Pressure drives the size; the size the mask will have.
  if (PressureFlags & 8) b->sizeScale = (LONG)std::trunc(19660.0 + 45875.0 * PenPressure);
  const bool scaled = b->sizeScale != 65536;
  LONG w = b->maskWidth, h = b->maskHeight;
  if (scaled) {
    ComputeScaledBrushSize(b, (UWORD)FixedFraction(x), (UWORD)FixedFraction(y));
    w = b->scaledWidth, h = b->scaledHeight;
  }
  // 3.
  if (PaintSource >= PAINT_RUBTHROUGH && PaintSource <= PAINT_CLONE_ALIGNED) FollowCloneSource(x, y);

  // 4. Origin by the handle; whole pixels without anti-aliasing.
  double ox = x - (double)((int64_t)(w - 1) * b->handleX) / 65536.0;
  double oy = y - (double)((int64_t)(h - 1) * b->handleY) / 65536.0;
  if (!(b->flags & BRUSH_ANTIALIAS)) {
    ox = std::floor(ox + 0.5);
    oy = std::floor(oy + 0.5);
  }
  const LONG ix = (LONG)std::floor(ox), iy = (LONG)std::floor(oy);
  d->fx = std::clamp<LONG>((LONG)((ox - ix) * 65536.0), 0, 65535);
  d->fy = std::clamp<LONG>((LONG)((oy - iy) * 65536.0), 0, 65535);

  // 5. Spacing.
  const int64_t s = ((int64_t)b->spacing * std::min(w, h) + 32768) >> 16;
  const int64_t limit = (DrawModeFlags & DRAWMODE_SMEAR_STEPPING) ? 1 : s * s;
  if (b->lastDabX != BRUSH_NO_POSITION && b->lastDabY != BRUSH_NO_POSITION) {
    const int64_t dx = (int64_t)ix - b->lastDabX, dy = (int64_t)iy - b->lastDabY;
    if (dx * dx + dy * dy < limit) return giveUp();
  }

  // 6. The dab's mask.
  b->currentDabX = ix;
  b->currentDabY = iy;
  if (accumulate) {
    b->lastDabX = ix;
    b->lastDabY = iy;
  }
  d->stride = b->maskWidth;
  const LONG fw = doc->currentFrameBuffer->width, fh = doc->currentFrameBuffer->height;
  // A dab wholly off the frame paints nothing, so its mask is not resampled: a stroke far
  // outside the frame walks millions of them. (The resampled size is at most one more than
  // the size computed above.)
  if ((int64_t)ix + w + 1 <= 0 || (int64_t)iy + h + 1 <= 0 || ix >= fw || iy >= fh) return giveUp();
  if (scaled) {
    // Only the part of the mask that lands on the frame: a brush of thousands of pixels
    // resampled whole at every dab took seconds a stroke.
    ComputeScaledBrushSize(b, (UWORD)d->fx, (UWORD)d->fy);
    w = b->scaledWidth, h = b->scaledHeight;
    const LONG px0 = (LONG)std::clamp<int64_t>(-(int64_t)ix, 0, w), py0 = (LONG)std::clamp<int64_t>(-(int64_t)iy, 0, h);
    const LONG px1 = (LONG)std::clamp<int64_t>((int64_t)fw - ix, 0, w), py1 = (LONG)std::clamp<int64_t>((int64_t)fh - iy, 0, h);
    ResampleBrushMaskPart(b, (UWORD)d->fx, (UWORD)d->fy, px0, py0, px1, py1);
    d->mask = b->scaledMask;
    d->bilinear = false;
  } else {
    d->mask = b->sourceMask;
    d->bilinear = d->fx != 0 || d->fy != 0;
  }

  // 7. Clipped to the frame.
  const int64_t x0 = std::max<int64_t>(ix, 0), y0 = std::max<int64_t>(iy, 0);
  const int64_t x1 = std::min<int64_t>((int64_t)ix + w, fw), y1 = std::min<int64_t>((int64_t)iy + h, fh);
  if (x1 <= x0 || y1 <= y0) return giveUp();
  d->x0 = (LONG)x0, d->y0 = (LONG)y0;
  d->mx0 = (LONG)(x0 - ix), d->my0 = (LONG)(y0 - iy);
  d->width = (LONG)(x1 - x0), d->height = (LONG)(y1 - y0);

  // 8-10.
  doc->coverageCleared = 0;
  AddDisplayDirtyBox(d->x0, d->y0, d->x0 + d->width - 1, d->y0 + d->height - 1);
  DequeueMouseQueueQk();
  return true;
}

inline UBYTE MaskByte(const Dab& d, LONG i, LONG j) {
  return (i < 0 || j < 0) ? 0 : d.mask[(size_t)j * d.stride + i];
}

UBYTE* CoverageRow(Document* doc, LONG y) {
  QkBitmap* c = doc->coverageBuffer;
  return (c && c->base && y < c->height) ? c->base + (size_t)y * c->rowBytes : nullptr;
}

UBYTE* PressureRow(Document* doc, LONG y) {
  QkBitmap* p = doc->pressureBuffer;
  return (p && p->base && y < p->height) ? p->base + (size_t)y * p->rowBytes : nullptr;
}

// --- Accumulating -------------------------------------------------------------------------

enum PressureRule { NO_PRESSURE, AVERAGE_PRESSURE, UNION_PRESSURE };

struct IntWeights {
  LONG w00, w10, w01, w11;
};

IntWeights WeightsFor(const Dab& d) {
  const double fx = d.fx / 65536.0, fy = d.fy / 65536.0;
  return IntWeights{(LONG)((1 - fx) * (1 - fy) * 65536.0), (LONG)(fx * (1 - fy) * 65536.0),
                    (LONG)((1 - fx) * fy * 65536.0), (LONG)(fx * fy * 65536.0)};
}

// Coverage alone, whole rows at a time.
template <bool Bilinear>
void AccumulateCoverageRows(const Dab& d, LONG rowFirst, LONG rowEnd) {
  const IntWeights wt = WeightsFor(d);
  const LONG coverageWidth = d.doc->coverageBuffer ? d.doc->coverageBuffer->width : 0;
  const LONG width = std::min(d.width, coverageWidth - d.x0);
  if (width <= 0) return;
  // The row above the mask's first and the column left of its first read as 0.
  thread_local std::vector<UBYTE> zeros;
  if (Bilinear && zeros.size() < (size_t)d.stride + 1) zeros.assign((size_t)d.stride + 1, 0);
  for (LONG row = rowFirst; row < rowEnd; ++row) {
    UBYTE* cov = CoverageRow(d.doc, d.y0 + row);
    if (!cov) continue;
    cov += d.x0;
    const LONG j = d.my0 + row;
    const UBYTE* m0 = d.mask + (size_t)j * d.stride;
    if (!Bilinear) {
      AddCoverageRow(cov, m0 + d.mx0, width);
      continue;
    }
    const UBYTE* m1 = j > 0 ? m0 - d.stride : zeros.data() + 1;
    LONG col = 0;
    if (d.mx0 == 0) {
      const LONG dv = (LONG)(((int64_t)wt.w00 * m0[0] + (int64_t)wt.w01 * m1[0]) >> 16);
      cov[0] = (UBYTE)(((255 - dv) * cov[0] + 256 * dv + 255) >> 8);
      col = 1;
    }
    const LONG i = d.mx0 + col;
    AddBilinearCoverageRow(cov + col, m0 + i, m0 + i - 1, m1 + i, m1 + i - 1, width - col, wt.w00, wt.w10, wt.w01,
                           wt.w11);
  }
}

// The dab's rows from rowFirst up to rowEnd (relative to its first row).
template <bool Bilinear, PressureRule Rule>
void AccumulateRows(const Dab& d, LONG q, LONG rowFirst, LONG rowEnd) {
  if (Rule == NO_PRESSURE) return AccumulateCoverageRows<Bilinear>(d, rowFirst, rowEnd);
  const IntWeights wt = WeightsFor(d);
  const LONG coverageWidth = d.doc->coverageBuffer ? d.doc->coverageBuffer->width : 0;
  const LONG width = std::min(d.width, coverageWidth - d.x0);
  for (LONG row = rowFirst; row < rowEnd; ++row) {
    UBYTE* cov = CoverageRow(d.doc, d.y0 + row);
    if (!cov || width <= 0) continue;
    cov += d.x0;
    UBYTE* pre = Rule != NO_PRESSURE ? PressureRow(d.doc, d.y0 + row) + d.x0 : nullptr;
    const LONG j = d.my0 + row;
    const UBYTE* m0 = d.mask + (size_t)j * d.stride;
    const UBYTE* m1 = j > 0 ? m0 - d.stride : nullptr;
    for (LONG col = 0; col < width; ++col) {
      const LONG i = d.mx0 + col;
      LONG dv;
      if (Bilinear) {
        const LONG a = m0[i], b = i > 0 ? m0[i - 1] : 0;
        const LONG c = m1 ? m1[i] : 0, e = (m1 && i > 0) ? m1[i - 1] : 0;
        dv = (LONG)(((int64_t)wt.w00 * a + (int64_t)wt.w10 * b + (int64_t)wt.w01 * c + (int64_t)wt.w11 * e) >> 16);
      } else {
        dv = m0[i];
      }
      if (!dv) continue;  // leaves coverage and pressure as they are
      const LONG m = cov[col];
      cov[col] = (UBYTE)(((255 - dv) * m + 256 * dv + 255) >> 8);
      if (Rule == AVERAGE_PRESSURE) {
        const LONG P = pre[col];
        pre[col] = (UBYTE)((m * P + dv * q) / (m + dv));
      } else if (Rule == UNION_PRESSURE) {
        const LONG P = pre[col], t = (dv * q + 255) >> 8;
        pre[col] = (UBYTE)(P + t - ((t * P + 255) >> 8));
      }
    }
  }
}

void AccumulateDabRows(const Dab& d, LONG q, PressureRule rule, LONG rowFirst, LONG rowEnd) {
  switch (rule) {
    case NO_PRESSURE:
      d.bilinear ? AccumulateRows<true, NO_PRESSURE>(d, q, rowFirst, rowEnd)
                 : AccumulateRows<false, NO_PRESSURE>(d, q, rowFirst, rowEnd);
      break;
    case AVERAGE_PRESSURE:
      d.bilinear ? AccumulateRows<true, AVERAGE_PRESSURE>(d, q, rowFirst, rowEnd)
                 : AccumulateRows<false, AVERAGE_PRESSURE>(d, q, rowFirst, rowEnd);
      break;
    case UNION_PRESSURE:
      d.bilinear ? AccumulateRows<true, UNION_PRESSURE>(d, q, rowFirst, rowEnd)
                 : AccumulateRows<false, UNION_PRESSURE>(d, q, rowFirst, rowEnd);
      break;
  }
}

// --- Batches --------------------------------------------------------------------------------

// Dabs accumulated while a DabBatchScope lives, applied together: the rows they cover are
// split into bands over the processors, each band applying every dab's rows in it in the
// dabs' order, so every byte is what one dab after the other makes.
struct PendingDab {
  Dab dab;
  LONG q;
  PressureRule rule;
  size_t copied;  // the scaled mask's offset in the pool, or kNotCopied
};
constexpr size_t kNotCopied = ~size_t{0};
// Scaled masks are copied (the brush's scaled mask is remade every dab); past this many bytes
// of copies the batch is applied first.
constexpr size_t kPoolBytes = size_t{16} << 20;
// About the time of one pixel of a dab.
constexpr double kWorkPerDabPixel = 3.0;

struct DabBatch {
  int depth = 0;
  Document* doc = nullptr;
  std::vector<PendingDab> dabs;
  std::vector<UBYTE> pool;
  LONG top = 0, bottom = -1;
  double pixels = 0;
};
DabBatch Batch;  // the user-interface thread's

// Every dab's rows among the frame rows [first, end), in the dabs' order.
void ApplyDabRows(const std::vector<PendingDab>& dabs, LONG first, LONG end) {
  for (const PendingDab& p : dabs) {
    const LONG rowFirst = std::max(first, p.dab.y0) - p.dab.y0;
    const LONG rowEnd = std::min<LONG>(end, p.dab.y0 + p.dab.height) - p.dab.y0;
    if (rowFirst < rowEnd) AccumulateDabRows(p.dab, p.q, p.rule, rowFirst, rowEnd);
  }
}

void ApplyBatchRows(LONG part, LONG parts, void* data) {
  const DabBatch& b = *static_cast<const DabBatch*>(data);
  const int64_t span = (int64_t)b.bottom - b.top + 1;
  ApplyDabRows(b.dabs, b.top + (LONG)(span * (part - 1) / parts), b.top + (LONG)(span * part / parts));
}

// A batch kept for a full render's bands: it holds its dabs and every mask they read (the
// brush's masks are remade or freed by later strokes before the bands run).
struct DabBatchStep : BandStep {
  std::vector<PendingDab> dabs;
  std::vector<UBYTE> pool;
  void Rows(LONG first, LONG last) override { ApplyDabRows(dabs, first, last); }
};

void QueueBatch(DabBatch& b) {
  auto step = std::make_unique<DabBatchStep>();
  // The brush's own masks, each copied once (a bilinear dab reads the row and column before
  // its first, so the whole mask).
  std::vector<std::pair<const UBYTE*, size_t>> masks;
  for (PendingDab& p : b.dabs) {
    if (p.copied != kNotCopied) continue;
    const UBYTE* m = p.dab.mask;
    size_t at = kNotCopied;
    for (const auto& [mask, offset] : masks)
      if (mask == m) at = offset;
    if (at == kNotCopied) {
      at = b.pool.size();
      const size_t bytes = (size_t)p.dab.stride * (size_t)p.dab.brush->maskHeight;
      b.pool.insert(b.pool.end(), m, m + bytes);
      masks.push_back({m, at});
    }
    p.copied = at;
  }
  for (PendingDab& p : b.dabs) p.dab.mask = b.pool.data() + p.copied;
  step->top = b.top, step->end = b.bottom + 1;
  step->work = kWorkPerDabPixel * b.pixels;
  step->bytes = b.dabs.size() * sizeof(PendingDab) + b.pool.size();
  step->dabs = std::move(b.dabs);
  step->pool = std::move(b.pool);
  // The pointers into the pool stay: a moved vector keeps its storage.
  QueueBandStep(std::move(step));
}

void ApplyBatch() {
  DabBatch& b = Batch;
  if (b.dabs.empty()) return;
  if (BandWorkActive()) {
    QueueBatch(b);
  } else {
    for (PendingDab& p : b.dabs)
      if (p.copied != kNotCopied) p.dab.mask = b.pool.data() + p.copied;
    MPForkWorkQk(ApplyBatchRows, &b, (b.bottom - b.top + 1) / 8 + 1, kWorkPerDabPixel * b.pixels);
  }
  b.dabs.clear();
  b.pool.clear();
  b.top = 0, b.bottom = -1;
  b.pixels = 0;
}

// Keeps the prepared dab for the batch.
void KeepDab(const Dab& d, LONG q, PressureRule rule) {
  DabBatch& b = Batch;
  const bool copy = d.mask == d.brush->scaledMask;
  const size_t bytes = copy ? (size_t)d.width * d.height : 0;
  if (b.doc != d.doc || b.pool.size() + bytes > kPoolBytes) ApplyBatch();
  b.doc = d.doc;
  PendingDab p{d, q, rule, kNotCopied};
  if (copy) {
    // Only the painted part, rows from its first (a scaled dab is never bilinear).
    p.copied = b.pool.size();
    b.pool.resize(b.pool.size() + bytes);
    for (LONG row = 0; row < d.height; ++row)
      memcpy(b.pool.data() + p.copied + (size_t)row * d.width, d.mask + (size_t)(d.my0 + row) * d.stride + d.mx0,
             (size_t)d.width);
    p.dab.stride = d.width;
    p.dab.mx0 = 0;
    p.dab.my0 = 0;
    p.dab.mask = nullptr;
  }
  if (b.bottom < b.top) {
    b.top = d.y0;
    b.bottom = d.y0 + d.height - 1;
  } else {
    b.top = std::min(b.top, d.y0);
    b.bottom = std::max(b.bottom, d.y0 + d.height - 1);
  }
  b.pixels += (double)d.width * d.height;
  b.dabs.push_back(p);
}

// --- Composing ------------------------------------------------------------------------------

struct ComposePass {
  QkRect rect;
  LONG clear;
  QkBitmap* coverage;
  QkBitmap* pressure;
  PixelKernel kernel;
  ULONG flags;  // PressureFlags
  ColorRGBA fore, back;
  double strength;
};

// --- Segment walkers ------------------------------------------------------------------------

// Steps the longer axis by exactly 1.0 from the start toward the end (the end itself gets no
// dab); dab(x, y, major offset from the start, major length) for each step. Checks the
// budget every 20 dabs.
template <bool SlopeFirst, class Dab>
LONG WalkSegment(double x0, double y0, double x1, double y1, LONG budget, Dab&& dab) {
  // A segment reaching that far could only be walked step by step for ever.
  if (!Near(x0) || !Near(y0) || !Near(x1) || !Near(y1)) return 1;
  QkTimer timer;
  StartTimerQk(&timer);
  const bool alongX = std::fabs(x1 - x0) >= std::fabs(y1 - y0);
  const double a0 = alongX ? x0 : y0, a1 = alongX ? x1 : y1;
  const double b0 = alongX ? y0 : x0, b1 = alongX ? y1 : x1;
  const double span = a1 - a0, slope = (b1 - b0) / span;
  const double step = a1 > a0 ? 1.0 : -1.0;
  LONG count = 0;
  for (double a = a0; step > 0 ? a < a1 : a > a1; a += step) {
    const double b = SlopeFirst ? b0 + (a - a0) * slope : b0 + (a - a0) * (b1 - b0) / span;
    if (alongX) dab(a, b, a - a0, span);
    else dab(b, a, a - a0, span);
    if (++count == 20) {
      if (ElapsedTimeQk(&timer) > budget && AnyMsgsWaitingQk()) return 0;
      count = 0;
    }
  }
  return 1;
}

template <void (*DabFn)(double, double)>
LONG PlainSegment(double x0, double y0, double x1, double y1, LONG budget) {
  if (x0 == x1 && y0 == y1) {
    DabFn(x0, y0);
    return 1;
  }
  return WalkSegment<true>(x0, y0, x1, y1, budget, [](double x, double y, double, double) { DabFn(x, y); });
}

template <void (*DabFn)(double, double)>
LONG PressureSegment(double x0, double y0, double x1, double y1, double p0, double p1, LONG budget) {
  if (x0 == x1 && y0 == y1) {
    PenPressure = p0;
    if (CurrentBrush && (CurrentBrush->flags & BRUSH_AIRBRUSH)) {
      CurrentBrush->lastDabX = CurrentBrush->lastDabY = BRUSH_NO_POSITION;
    }
    DabFn(x0, y0);
    return 1;
  }
  return WalkSegment<false>(x0, y0, x1, y1, budget, [p0, p1](double x, double y, double along, double span) {
    PenPressure = p0 + along * (p1 - p0) / span;
    DabFn(x, y);
  });
}

}  // namespace

// --- Masks ----------------------------------------------------------------------------------

void ComputeScaledBrushSize(Brush* b, UWORD fractionX, UWORD fractionY) {
  if (!b) return;
  b->scaledWidth = ResampledCount(b->maskWidth - 1, StepFor(b->sizeScale, fractionX));
  b->scaledHeight = ResampledCount(b->maskHeight - 1, StepFor(b->sizeScale, fractionY));
}

void ResampleBrushMaskPart(Brush* b, UWORD fractionX, UWORD fractionY, LONG x0, LONG y0, LONG x1, LONG y1) {
  if (!b || !b->sourceMask || !b->scaledMask || b->maskWidth < 2 || b->maskHeight < 2) return;
  const LONG mw = b->maskWidth, mh = b->maskHeight, scale = std::clamp<LONG>(b->sizeScale, 1, 65536);
  const ResampleStep sx = StepFor(scale, fractionX), sy = StepFor(scale, fractionY);
  b->scaledWidth = ResampledCount(mw - 1, sx);
  b->scaledHeight = ResampledCount(mh - 1, sy);
  x0 = std::max<LONG>(x0, 0), y0 = std::max<LONG>(y0, 0);
  x1 = std::min(x1, b->scaledWidth), y1 = std::min(y1, b->scaledHeight);
  if (x1 <= x0 || y1 <= y0) return;
  // The source rows under the part's rows, resampled along x into a scratch copy (one build
  // at a time: the user-interface thread only), then its columns along y.
  static std::vector<UBYTE> rows;
  if (rows.size() < (size_t)mw * mh) rows.resize((size_t)mw * mh);
  const int64_t firstUnit = (int64_t)y0 * sy.width, lastUnit = (int64_t)y1 * sy.width - 1;
  const LONG r0 = (LONG)std::clamp<int64_t>(firstUnit > sy.blank ? (firstUnit - sy.blank) / 65536 : 0, 0, mh - 2);
  const LONG r1 = (LONG)std::clamp<int64_t>(lastUnit > sy.blank ? (lastUnit - sy.blank) / 65536 : 0, 0, mh - 2);
  for (LONG r = r0; r <= r1; ++r)
    for (LONG k = x0; k < x1; ++k)
      rows[(size_t)r * mw + k] = ResampledAt(b->sourceMask + (size_t)r * mw, 1, mw - 1, k, scale, sx);
  for (LONG k = x0; k < x1; ++k)
    for (LONG j = y0; j < y1; ++j)
      b->scaledMask[(size_t)j * mw + k] = ResampledAt(rows.data() + k, mw, mh - 1, j, scale, sy);
}

void ResampleBrushMask(Brush* b, UWORD fractionX, UWORD fractionY) {
  if (!b || !b->sourceMask || !b->scaledMask || b->maskWidth < 2 || b->maskHeight < 2) return;
  const LONG mw = b->maskWidth, mh = b->maskHeight, scale = std::clamp<LONG>(b->sizeScale, 1, 65536);
  // Rows into a scratch copy, then columns into the scaled mask (one build at a time: the
  // user-interface thread only).
  static std::vector<UBYTE> rows;
  rows.assign((size_t)mw * mh, 0);
  const ResampleStep sx = StepFor(scale, fractionX), sy = StepFor(scale, fractionY);
  LONG width = 0;
  for (LONG y = 0; y < mh; ++y)
    width = ResampleLine(b->sourceMask + (size_t)y * mw, 1, mw - 1, rows.data() + (size_t)y * mw, 1, scale, sx);
  LONG height = 0;
  for (LONG x = 0; x < width; ++x)
    height = ResampleLine(rows.data() + x, mw, mh - 1, b->scaledMask + x, mw, scale, sy);
  b->scaledWidth = width;
  b->scaledHeight = height;
}

void ShiftBrushMask(Brush* b, UWORD fractionX, UWORD fractionY) {
  if (!b || !b->sourceMask || !b->scaledMask) return;
  const LONG mw = b->maskWidth, mh = b->maskHeight;
  UBYTE* out = b->scaledMask;
  memcpy(out, b->sourceMask, (size_t)mw * mh);
  if (fractionX) {
    const LONG f = fractionX;
    for (LONG y = 0; y < mh; ++y) {
      UBYTE* row = out + (size_t)y * mw;
      for (LONG x = mw - 1; x >= 0; --x) {  // right to left: row[x - 1] is still the source
        const LONG left = x > 0 ? row[x - 1] : 0;
        row[x] = (UBYTE)((row[x] * (65535 - f) + left * f + 32768) >> 16);
      }
    }
  }
  if (fractionY) {
    const LONG f = fractionY;
    for (LONG x = 0; x < mw; ++x)
      for (LONG y = mh - 1; y >= 0; --y) {
        UBYTE* p = out + (size_t)y * mw + x;
        const LONG above = y > 0 ? p[-mw] : 0;
        *p = (UBYTE)((*p * (65535 - f) + above * f + 32768) >> 16);
      }
  }
  b->scaledWidth = mw;
  b->scaledHeight = mh;
}

// --- Dabs -----------------------------------------------------------------------------------

void ResetBrushDabPosition() {
  if (Brush* b = CurrentBrush) {
    b->currentDabX = b->currentDabY = BRUSH_NO_POSITION;
    b->lastDabX = b->lastDabY = BRUSH_NO_POSITION;
  }
}

void StampBrushDab(double x, double y) {
  ApplyBatch();  // it reads the coverage the dabs before it made
  FlushBandWork();
  Dab d;
  if (!PrepareDab(x, y, false, &d)) return;
  // SmearIn's fade moves here, once per dab, before any of the dab's pixels.
  SmearInAdvanceDab(DrawModeStrength);
  const ColorRGBA savedFore = ForegroundColor;
  if (PressureFlags & 1) {
    const double p = PenPressure;
    ForegroundColor.red = p * ForegroundColor.red + (1 - p) * BackgroundColor.red;
    ForegroundColor.green = p * ForegroundColor.green + (1 - p) * BackgroundColor.green;
    ForegroundColor.blue = p * ForegroundColor.blue + (1 - p) * BackgroundColor.blue;
  }
  const bool neverFull = DrawModeFlags & DRAWMODE_SMEAR_STEPPING;
  const double fx = d.fx / 65536.0, fy = d.fy / 65536.0;
  const double w00 = (1 - fx) * (1 - fy), w10 = fx * (1 - fy), w01 = (1 - fx) * fy, w11 = fx * fy;
  PaintContext ctx{ForegroundColor.red, ForegroundColor.green, ForegroundColor.blue, 0.0, DrawModeStrength};
  const PixelKernel kernel = EffectivePixelKernel;
  const LONG coverageWidth = d.doc->coverageBuffer ? d.doc->coverageBuffer->width : 0;
  for (LONG row = 0; row < d.height; ++row) {
    const LONG y = d.y0 + row, j = d.my0 + row;
    UBYTE* cov = CoverageRow(d.doc, y);
    for (LONG col = 0; col < d.width; ++col) {
      const LONG x = d.x0 + col, i = d.mx0 + col;
      UBYTE* cb = (cov && x < coverageWidth) ? cov + x : nullptr;
      const LONG b = cb ? *cb : 0;
      if (b == 255 && !neverFull) continue;
      double m;
      if (d.bilinear) {
        m = (w00 * MaskByte(d, i, j) + w10 * MaskByte(d, i - 1, j) + w01 * MaskByte(d, i, j - 1) +
             w11 * MaskByte(d, i - 1, j - 1)) / 255.0;
      } else {
        m = MaskByte(d, i, j) / 255.0;
      }
      if (m == 0.0) continue;
      const double c = 1 - (1 - b / 255.0) * (1 - m);
      if (cb) *cb = (UBYTE)std::clamp<LONG>((LONG)(255 * c), 0, 255);
      ctx.coverage = c;
      if (kernel) kernel(x, y, &ctx);
    }
  }
  ForegroundColor = savedFore;
  d.brush->lastDabX = d.brush->currentDabX;
  d.brush->lastDabY = d.brush->currentDabY;
  d.brush->sizeScale = d.savedScale;
}

void AccumulateBrushDab(double x, double y) {
  Dab d;
  if (!PrepareDab(x, y, true, &d)) return;
  const LONG q = (LONG)std::clamp(std::trunc(255.0 * PenPressure), 0.0, 255.0);
  PressureRule rule = NO_PRESSURE;
  if (d.doc->pressureBuffer) {
    if (PressureFlags & (2 | 4)) rule = UNION_PRESSURE;
    else if (PressureFlags & 1) rule = AVERAGE_PRESSURE;
  }
  if (rule != NO_PRESSURE && (!d.doc->coverageBuffer ||
                              d.doc->pressureBuffer->width != d.doc->coverageBuffer->width ||
                              d.doc->pressureBuffer->height != d.doc->coverageBuffer->height))
    rule = NO_PRESSURE;
  // Only a dab that writes pressures leaves the pressure buffer to be cleared: a stroke
  // without pressure does not clear the whole frame's buffer again.
  if (rule != NO_PRESSURE) d.doc->pressureCleared = 0;
  if (Batch.depth > 0) KeepDab(d, q, rule);
  else AccumulateDabRows(d, q, rule, 0, d.height);
  d.brush->sizeScale = d.savedScale;
}

DabBatchScope::DabBatchScope() { ++Batch.depth; }

DabBatchScope::~DabBatchScope() {
  ApplyBatch();
  --Batch.depth;
}

void ComposeStrokeRows(LONG part, LONG parts, void* data) {
  const ComposePass* p = static_cast<const ComposePass*>(data);
  const QkRect& r = p->rect;
  const LONG first = r.y + (LONG)((int64_t)(part - 1) * r.height / parts);
  const LONG last = r.y + (LONG)((int64_t)part * r.height / parts) - 1;
  PaintContext ctx{p->fore.red, p->fore.green, p->fore.blue, 0.0, p->strength};
  for (LONG y = first; y <= last; ++y) {
    UBYTE* cov = p->coverage->base + (size_t)y * p->coverage->rowBytes;
    const UBYTE* pre = p->pressure->base + (size_t)y * p->pressure->rowBytes;
    for (LONG x = r.x; x < r.x + r.width; ++x) {
      const LONG c = cov[x];
      if (!c) continue;
      const double P = pre[x] / 255.0;
      ctx.strength = (p->flags & 4) ? P * p->strength : p->strength;
      ctx.coverage = (p->flags & 2) ? c / 255.0 * P : c / 255.0;
      if (p->flags & 1) {
        ctx.red = P * p->fore.red + (1 - P) * p->back.red;
        ctx.green = P * p->fore.green + (1 - P) * p->back.green;
        ctx.blue = P * p->fore.blue + (1 - P) * p->back.blue;
      }
      if (p->kernel) p->kernel(x, y, &ctx);
      if (p->clear) cov[x] = 0;
    }
  }
}

LONG ComposeStrokeParallel(LONG clear) {
  ApplyBatch();
  Document* d = CurrentDocument;
  if (!d || !d->coverageBuffer || !d->coverageBuffer->base) return 1;
  QkBitmap* coverage = d->coverageBuffer;
  const QkRect r = ClipRect(d->displayDirty, coverage->width, coverage->height);
  LONG result = 1;
  QkBitmap* pressure = d->pressureBuffer;
  if (pressure && pressure->base && (PressureFlags & 7) && pressure->width == coverage->width &&
      pressure->height == coverage->height) {
    FlushBandWork();  // the kernel reads the paint state per pixel: it runs now
    ComposePass pass{r, clear, coverage, pressure, EffectivePixelKernel, PressureFlags, ForegroundColor,
                     BackgroundColor, DrawModeStrength};
    // About 2 ns a pixel of the rectangle (most coverage bytes are 0 and cost little).
    result = MPForkWorkQk(ComposeStrokeRows, &pass, r.height / 10 + 1, 2.0 * r.width * r.height);
  } else {
    UBYTE* rows = coverage->base + (size_t)r.y * coverage->rowBytes + r.x;
    if (clear) PaintAndClearMaskedRect(r.x, r.y, r.width, r.height, rows, coverage->rowBytes);
    else PaintMaskedRect(r.x, r.y, r.width, r.height, rows, coverage->rowBytes);
    // Once per compose, here on the user-interface thread: the parts never touch the queue.
    DequeueMouseQueueQk();
  }
  // The shared flag is the caller's to set, after every part has returned.
  if (clear) d->coverageCleared = 1;
  return result;
}

LONG PaintDabSegment(double x0, double y0, double x1, double y1, LONG budget) {
  return PlainSegment<StampBrushDab>(x0, y0, x1, y1, budget);
}

LONG AccumulateDabSegment(double x0, double y0, double x1, double y1, LONG budget) {
  return PlainSegment<AccumulateBrushDab>(x0, y0, x1, y1, budget);
}

LONG PaintPressureDabSegment(double x0, double y0, double x1, double y1, double p0, double p1, LONG budget) {
  return PressureSegment<StampBrushDab>(x0, y0, x1, y1, p0, p1, budget);
}

LONG AccumulatePressureDabSegment(double x0, double y0, double x1, double y1, double p0, double p1, LONG budget) {
  return PressureSegment<AccumulateBrushDab>(x0, y0, x1, y1, p0, p1, budget);
}
