/*
 * Resamples a bitmap onto a parallelogram by splitting the affine map into a vertical and a
 * horizontal pass, both done by AreaResample. QuadMapCreate turns the corners into one of eight
 * traversal directions plus the slopes and scales of both passes, and refuses shapes those
 * divisions cannot handle. QuadMapRun then fills an intermediate bitmap with destination rows and
 * resamples each of them sideways into the destination. Callbacks, field mask and clip mode are
 * read from the map at run time, so they are set between creating and running it. Runs on
 * different bands can share one map, because QuadMapRun itself only reads it.
 */
#include "engine/quadmap.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Scales and slopes smaller than this count as zero, since they are divided by later.
constexpr double kEps = 1e-9;
constexpr double kLimit = 1 << 28;  // larger extents than any bitmap: refused, not cast

bool Usable32(const QkBitmap* b) { return b && b->base && b->width > 0 && b->height > 0 && b->bytesPerPixel == 4; }

// Per orientation: the corners in canonical order, the start sample, and the directions of u
// and v (0 +x, 1 -x, 2 +y, 3 -y).
struct Orientation {
  // corner[i] names the given corner that takes place i: 0 is the start, 1 lies along u and 3
  // along v. A u of 2 or 3 runs down or up the source, so rows and columns change roles.
  int corner[4];
  bool startRight, startBottom;
  int u, v;
};
// Indexed by the k that QuadMapCreate works out. Entry 0 reads the source as it lies; entry 1
// starts at the right edge and runs u backwards, for an image mirrored left to right.
constexpr Orientation kOrientations[8] = {
    {{0, 1, 2, 3}, false, false, 0, 2}, {{1, 0, 3, 2}, true, false, 1, 2}, {{2, 1, 0, 3}, true, true, 3, 1},
    {{1, 2, 3, 0}, true, false, 2, 1},  {{3, 0, 1, 2}, false, true, 3, 0}, {{0, 3, 2, 1}, false, false, 2, 0},
    {{3, 2, 1, 0}, false, true, 0, 3},  {{2, 3, 0, 1}, true, true, 1, 3},
};

// Byte distance to the next sample in a direction, negative when walking left or up.
LONG Step(const QkBitmap* b, int dir) {
  switch (dir) {
    case 0: return b->bytesPerPixel;
    case 1: return -b->bytesPerPixel;
    case 2: return b->rowBytes;
    default: return -b->rowBytes;
  }
}

// One run of n samples onto destination cells from position p, each sample covering scale
// cells, cells low..high. cell(position, W, acc) receives each finished cell.
template <class Cell>
void AreaResample(const UBYTE* first, ptrdiff_t step, LONG n, double p, double scale, LONG low, LONG high, LONG extent,
                  Cell cell) {
  // The small offset keeps a position such as 2.9999999 from falling into cell 2 through rounding.
  LONG start = (LONG)(p >= 0 ? std::floor(p + 5e-7) : std::floor(p - 5e-7));
  // The part of the first cell that lies before the run begins.
  const double frac = p - start;
  if (start > high || (int64_t)start + extent < low) return;
  double s = 0, partial = frac;
  if (start < low) {
    const double d = (double)low - start;
    start = low;
    // Cells before low are skipped by working out how many samples they use up: p = -2.5 with
    // scale 0.5 and low 0 starts at sample 5.
    s = (d - frac) / scale;
    partial = 0;  // d is whole
  }
  LONG i = (LONG)(s + 5e-7);
  // inseg is what remains of the current sample and outseg what the current cell still needs, both
  // measured in samples. A whole cell needs 1 / scale of them.
  double inseg = 1 - (s - i);
  double outseg = (1 - partial) / scale;
  double w = 0, acc[3] = {0, 0, 0};
  LONG pos = start;
  // Only enlargement blends neighbouring samples; in a reduction each cell already averages
  // several.
  const bool magnify = scale > 1;
  for (;;) {
    // Samples past the end stay all zero, hence transparent, which fades out the last partly
    // covered cell.
    double v[4] = {0, 0, 0, 0};
    if (i < n) {
      const UBYTE* q = first + (ptrdiff_t)i * step;
      for (int k = 0; k < 4; ++k) v[k] = q[k];
      if (magnify && i + 1 < n) {
        const UBYTE* r = q + step;
        for (int k = 0; k < 4; ++k) v[k] = v[k] * inseg + r[k] * (1 - inseg);
      }
    }
    auto add = [&](double part) {
      const double ww = v[0] * part;
      if (ww == 0) return;
      // Colours are averaged by alpha times covered length, so an opaque red next to a transparent
      // sample stays fully red while only the alpha drops.
      for (int k = 0; k < 3; ++k) acc[k] = (w * acc[k] + v[1 + k] * ww) / (w + ww);
      w += ww;
    };
    // The sample ends before the cell does, so all of it is used and the next one follows. With
    // scale 0.4 a cell takes 2.5 samples: two whole ones here, then half of the third below.
    if (inseg < outseg) {
      add(inseg);
      outseg -= inseg;
      inseg = 1;
      ++i;
      // Past the last sample only transparent ones follow: skip them whole, so a huge
      // reduction does not walk them one by one.
      if (i >= n && outseg > 2) {
        // Leaves between one and two samples to finish the cell, while the cap keeps i within LONG
        // and still beyond n.
        const double skip = std::floor(outseg - 1);
        outseg -= skip;
        i = (LONG)std::min<double>((double)i + skip, (double)n + 2);
      }
      continue;
    }
    // The cell is complete; what is left of the sample carries over into the next cell.
    add(outseg);
    cell(pos, w, acc);
    inseg -= outseg;
    w = 0;
    acc[0] = acc[1] = acc[2] = 0;
    ++pos;
    // Running one step past the last sample lets the transparent one finish the final cell before
    // the loop ends.
    if (i >= n + 1 || pos > high) break;
    outseg = 1 / scale;
  }
}

// The nudge keeps a value like 254.99999999 from being truncated to 254.
inline UBYTE CellByte(double v) { return (UBYTE)std::clamp(v + 1e-7, 0.0, 255.0); }

// Pass 2 as the map draws it unless a span function replaces it.
void BuiltInSpan(QuadMap* map, QkBitmap*, QkBitmap*, UBYTE* intermediateRow, UBYTE* destinationRow, double xStart,
                 LONG clipLeft, LONG clipRight, LONG row) {
  // In clip-relative mode the destination's first pixel stands for the clip's top-left corner, so
  // both coordinates are shifted before use.
  const LONG origin = map->clipRelative ? map->clipLeft : 0;
  const LONG outRow = map->clipRelative ? row - map->clipTop : row;
  AreaResample(intermediateRow, 4, map->nu, xStart, map->dxU, clipLeft, clipRight, map->columnWidth,
               [&](LONG x, double w, const double* acc) {
                 if (x < clipLeft || x > clipRight) return;
                 UBYTE* px = destinationRow + (size_t)(x - origin) * 4;
                 if (map->pixelCallback) {
                   // The callback gets colours and alpha scaled to 0..1 and decides what happens
                   // to the pixel; nothing is written to it here.
                   map->pixelCallback(x - origin, outRow, px, acc[0] / 255, acc[1] / 255, acc[2] / 255,
                                      w * map->dxU / 255, map->callbackData);
                 } else {
                   // A full cell collects 1 / dxU samples, so multiplying the weight by dxU gives
                   // the alpha back. The pixel is replaced, not blended.
                   px[0] = CellByte(w * map->dxU);
                   for (int k = 0; k < 3; ++k) px[1 + k] = CellByte(acc[k]);
                 }
               });
}

void FrameWorker(LONG part, LONG parts, void* data) {
  QuadMap* map = static_cast<QuadMap*>(data);
  // Parts count from 1 and deal out the bands in turn: with three parts, part 2 draws bands 1, 4
  // and 7. Each run allocates its own intermediate bitmap.
  for (LONG b = part - 1; b < map->bandCount; b += parts) {
    const TagItem tags[] = {{QUADMAP_RUN_BAND, (uintptr_t)b}, {TAG_DONE, 0}};
    QuadMapRun(map, nullptr, tags);
  }
}

}  // namespace

QuadMap* QuadMapCreate(QkBitmap* source, QkBitmap* destination, const TagItem* tags) {
  if (!Usable32(source) || !Usable32(destination)) return nullptr;
  const LONG W = source->width, H = source->height;
  // Without a corner tag the source covers the whole destination. Tag arrays are copied, so they
  // need to last only for this call.
  double c[8] = {0, 0, (double)destination->width, 0, (double)destination->width, (double)destination->height, 0,
                 (double)destination->height};
  if (const auto* given = reinterpret_cast<const double*>(GetTagData(tags, QUADMAP_CORNERS, 0)))
    memcpy(c, given, sizeof c);
  // Checked before any arithmetic, because rows and columns are later cast to LONG.
  for (double v : c)
    if (!std::isfinite(v) || std::fabs(v) > kLimit) return nullptr;
  LONG clip[4] = {0, 0, destination->width, destination->height};
  if (const auto* given = reinterpret_cast<const LONG*>(GetTagData(tags, QUADMAP_CLIP, 0))) memcpy(clip, given, sizeof clip);
  const LONG rowsPerBand = (LONG)GetTagData(tags, QUADMAP_ROWS_PER_BAND, (uintptr_t)destination->height);

  const double x0 = c[0], y0 = c[1], x1 = c[2], y1 = c[3], x2 = c[4], y2 = c[5], x3 = c[6], y3 = c[7];
  // Bit 2 is set when corner 3 lies above corner 1, bit 1 when corner 2 lies above corner 0, and
  // bit 0 comes from an x comparison chosen by those two. A half turn sets all three, and entry 7
  // then starts at the source's bottom right.
  int k = (y3 < y1 ? 4 : 0) + (y2 < y0 ? 2 : 0);
  if ((y3 >= y1 && y2 < y0 && x1 < x2) || (y3 >= y1 && y2 >= y0 && x1 < x0) || (y3 < y1 && y2 < y0 && x2 < x3) ||
      (y3 < y1 && y2 >= y0 && x0 < x3))
    k += 1;
  const Orientation& o = kOrientations[k];
  double X[4], Y[4];
  for (int i = 0; i < 4; ++i) {
    X[i] = c[2 * o.corner[i]];
    Y[i] = c[2 * o.corner[i] + 1];
  }
  const bool swapped = o.u >= 2;
  const LONG nu = swapped ? H : W, nv = swapped ? W : H;

  auto* m = static_cast<QuadMap*>(AllocMemoryQk(sizeof(QuadMap), 1));
  if (!m) return nullptr;
  auto refuse = [&]() -> QuadMap* {
    FreeMemoryQk(m);
    return nullptr;
  };
  m->orientation = k;
  m->nu = nu;
  m->nv = nv;
  m->stepU = Step(source, o.u);
  m->stepV = Step(source, o.v);
  m->sourceStart = (o.startRight ? (W - 1) * source->bytesPerPixel : 0) + (o.startBottom ? (H - 1) * source->rowBytes : 0);
  m->source = source;
  m->destination = destination;

  const double minY = std::min({y0, y1, y2, y3}), maxY = std::max({y0, y1, y2, y3});
  // A source only one sample wide along u is refused, since dyU divides by nu - 1.
  if (std::fabs(nu - 1.0) < kEps || std::fabs((double)nv) < kEps) return refuse();
  // dyU is how far each source column starts below its neighbour; dyV is the number of destination
  // rows one sample covers.
  m->dyU = (Y[1] - Y[0]) / (nu - 1);
  m->dyV = (Y[3] - Y[0]) / nv;
  if (std::fabs(m->dyV) < kEps) return refuse();
  m->invDyV = 1 / m->dyV;
  m->topY = Y[0];
  const double colHeight = std::ceil(m->dyV * nv + 5e-7) + 1;

  // The left edge's slope over the rows between the two corners that fix it; corners in
  // one row give no slope, and such a sliver is not drawn.
  LONG n;
  if (X[0] < X[3]) {
    // Where the left edge, extended if need be, crosses the row of corner 1. From there to corner
    // 1 the row holds nu samples, which gives dxU. With corners 0, 1 and 3 at (0,0), (100,0) and
    // (10,50), xB is 0 and dxV is 0.2 per row.
    const double xB = X[3] + (X[0] - X[3]) * (Y[1] - Y[3]) / (Y[0] - Y[3]);
    m->dxU = (X[1] - xB) / nu;
    n = (LONG)std::trunc(Y[3] + 5e-7) - (LONG)std::trunc(Y[1] + 5e-7);
    if (n == 0) return refuse();
    m->dxV = (X[3] - xB) / n;
    m->xReference = xB;
  } else {
    // The same idea in the row of corner 2, for a left edge that is upright or leans the other
    // way.
    const double xD = X[0] + (X[0] - X[3]) * (Y[2] - Y[0]) / (Y[0] - Y[3]);
    m->dxU = (X[2] - xD) / nu;
    n = (LONG)std::trunc(Y[2] + 5e-7) - (LONG)std::trunc(Y[0] + 5e-7);
    if (n == 0) return refuse();
    m->dxV = (xD - X[0]) / n;
    m->xReference = X[0];
  }
  // Written as a negated test so that a NaN scale is refused too.
  if (!(std::fabs(m->dxU) >= kEps) || !std::isfinite(m->dxV) || !std::isfinite(m->xReference)) return refuse();
  m->invDxU = 1 / m->dxU;
  const double colWidth = std::ceil(m->dxU * nu + 5e-7) + 1;
  if (!(std::fabs(colWidth) < kLimit) || !(std::fabs(colHeight) < kLimit)) return refuse();
  m->columnWidth = (LONG)colWidth;
  m->columnHeight = (LONG)colHeight;

  m->firstRow = (LONG)std::floor(minY);
  // The last row is inclusive: corners between y 0.5 and 3 give rows 0 to 2.
  m->lastRow = (LONG)std::ceil(maxY) - 1;
  // Worked out in 64 bits, as origin plus size may exceed LONG.
  const int64_t clipBottom = (int64_t)clip[1] + clip[3] - 1;
  m->firstClipRow = (LONG)std::max<int64_t>(m->firstRow, clip[1]);
  m->lastClipRow = (LONG)std::min<int64_t>(m->lastRow, clipBottom);
  m->clipTop = clip[1];
  m->clipLeft = clip[0];
  m->clipRight = (LONG)std::clamp<int64_t>((int64_t)clip[0] + clip[2] - 1, INT32_MIN, INT32_MAX);
  m->rowsPerBand = rowsPerBand;
  if (rowsPerBand <= 0) {
    m->bandCount = 1;
  } else {
    const int64_t rows = (int64_t)m->lastClipRow - m->firstClipRow + 1;
    // Rounded up, so ten rows in bands of four make three bands; a clip that misses the shape
    // gives none.
    m->bandCount = rows <= 0 ? 0 : (LONG)((rows + rowsPerBand - 1) / rowsPerBand);
  }
  m->fieldMask = 3;
  m->clipRelative = 0;
  return m;
}

LONG QuadMapRun(QuadMap* map, QkBitmap* intermediate, const TagItem* tags) {
  if (!map) return 0;
  int64_t first = map->firstClipRow, last = map->lastClipRow;
  const TagItem* cursor = tags;
  while (const TagItem* t = NextTagItem(&cursor)) {
    switch (t->ti_Tag) {
      case QUADMAP_RUN_BAND:
        first = (int64_t)map->firstClipRow + (int64_t)(LONG)t->ti_Data * map->rowsPerBand;
        last = first + map->rowsPerBand - 1;
        break;
      case QUADMAP_RUN_FIRST_ROW: first = (LONG)t->ti_Data; break;
      // Counts from the first row known so far, so the first-row or band tag has to come before
      // this one.
      case QUADMAP_RUN_ROW_COUNT: last = first + (LONG)t->ti_Data - 1; break;
    }
  }
  first = std::max<int64_t>(first, map->firstClipRow);
  last = std::min<int64_t>(last, map->lastClipRow);
  // Never past the destination bitmap, whatever the clip says.
  const QkBitmap* dst = map->destination;
  const int64_t rowOrigin = map->clipRelative ? map->clipTop : 0;
  const int64_t colOrigin = map->clipRelative ? map->clipLeft : 0;
  first = std::max<int64_t>(first, rowOrigin);
  last = std::min<int64_t>(last, rowOrigin + dst->height - 1);
  const LONG left = (LONG)std::max<int64_t>(map->clipLeft, colOrigin);
  const LONG right = (LONG)std::min<int64_t>(map->clipRight, colOrigin + dst->width - 1);
  // Nothing visible counts as success.
  if (last < first || right < left) return 1;
  const LONG y0 = (LONG)first, y1 = (LONG)last, rows = y1 - y0 + 1;

  QkBitmap* inter = intermediate;
  if (inter) {
    if (!Usable32(inter) || inter->width < map->nu || inter->height < rows) return 0;
  } else {
    inter = AllocBitmapQk(map->nu, rows, 32);
    if (!inter) return 0;
  }
  // Pass 1 writes only the cells a column reaches, so the rest must be transparent before pass 2
  // reads whole rows.
  for (LONG r = 0; r < rows; ++r) memset(inter->base + (size_t)r * inter->rowBytes, 0, (size_t)map->nu * 4);

  const UBYTE* src = map->source->base + map->sourceStart;
  for (LONG u = 0; u < map->nu; ++u) {
    const UBYTE* column = src + (ptrdiff_t)u * map->stepU;
    UBYTE* out = inter->base + (size_t)u * 4;
    // Each source line along v becomes one intermediate column, shifted by its share of dyU; row 0
    // of the intermediate stands for y0.
    AreaResample(column, map->stepV, map->nv, map->topY + u * map->dyU, map->dyV, y0, y1, map->columnHeight,
                 [&](LONG y, double w, const double* acc) {
                   if (y < y0 || y > y1) return;
                   UBYTE* px = out + (size_t)(y - y0) * inter->rowBytes;
                   px[0] = CellByte(w * map->dyV);
                   for (int k = 0; k < 3; ++k) px[1 + k] = CellByte(acc[k]);
                 });
  }

  QuadMapSpanFn span = map->spanFunction ? map->spanFunction : BuiltInSpan;
  for (LONG y = y0; y <= y1; ++y) {
    if (!(map->fieldMask & (y & 1 ? 0x2u : 0x1u))) continue;
    UBYTE* dstRow = dst->base + (size_t)(y - rowOrigin) * dst->rowBytes;
    // The start is measured from the shape's first row, not from the band's, so neighbouring bands
    // meet without a step.
    span(map, inter, map->destination, inter->base + (size_t)(y - y0) * inter->rowBytes, dstRow,
         map->xReference + (double)(y - map->firstRow) * map->dxV, left, right, y);
  }
  if (inter != intermediate) FreeBitmapQk(inter);
  return 1;
}

void QuadMapFree(QuadMap* map) { FreeMemoryQk(map); }

void QuadMapFrame(QkBitmap* source, QkBitmap* destination) {
  // The size is read below before QuadMapCreate can check it.
  if (!Usable32(destination)) return;
  const double corners[8] = {0, 0, (double)destination->width, 0, (double)destination->width,
                             (double)destination->height, 0, (double)destination->height};
  const TagItem tags[] = {{QUADMAP_CORNERS, QkTagValue(corners)},
                          {QUADMAP_ROWS_PER_BAND, (uintptr_t)destination->height},
                          {TAG_DONE, 0}};
  QuadMap* map = QuadMapCreate(source, destination, tags);
  if (!map) return;
  MPForkWorkQk(FrameWorker, map, 10000, 4.0 * destination->width * destination->height);
  QuadMapFree(map);
}
