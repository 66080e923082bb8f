// The polygon scan converter: even-odd fills of a Path within a clip rectangle, exact pixel
// spans or 16 x 16 sub-pixel anti-aliasing with an exact-area shortcut for whole rows,
// bands of rows over the processors, a time budget, and the even-odd inside test.
#pragma once

#include <algorithm>

#include "path.h"
#include "qklib.h"

// Prepares the path for filling within (0, 0, width, height); a negative width or height
// leaves that axis unbounded (the path's own extent becomes the clip on it). band != 0
// sets PATH_BANDS. 1, or 0 when flattening or the edge table ran out of memory.
int PathInitRect(Path* path, LONG width, LONG height, int band);
int PathPrepare(Path* path, LONG x, LONG y, LONG width, LONG height, int band);
// Scan-converts rows top..bottom through the path's callback. A positive budget (ms)
// stops the fill once the time is spent and input waits: 0 then, 1 when complete.
int PathFill(Path* path, LONG top, LONG bottom, LONG budget);
// The fork worker of PathFill (data is the fill's own record).
void PathFillBand(LONG part, LONG parts, void* data);
// Frees the scan state (the per-band state lives only during a fill).
void PathClearFlattened(Path* path);
// Inside the even-odd fill of the path (every contour closed); ends of a span count.
int PathContainsPoint(Path* path, double x, double y);

// The largest number of bands PathFill asks for: one per 20 rows.
LONG PathBandCount(LONG top, LONG bottom);
// The rows of band part (1..parts) of top..bottom.
void PathBandRows(LONG part, LONG parts, LONG top, LONG bottom, LONG* first, LONG* last);

// The anti-aliasing row accumulator: the sub-pixel width each column is covered by, summed
// over the 16 sub-scanlines of a row, kept as differences at the few columns where spans
// start and end, so a span costs four writes and a row's flush walks only those columns,
// whatever the width. Exposed for its own tests.
struct RowAccumulator {
  LONG* before;   // differences of sub-scanlines 0..14 of the row
  LONG* last;     // differences of sub-scanline 15 (not lowered, see Flush)
  LONG* cells;    // the columns holding a difference, unsorted
  UBYTE* marked;  // per column: already in cells
  LONG cellCount;
  LONG columns;   // pixel columns from the clip's left
  LONG touchedFirst, touchedLast;  // columns; first > last when nothing was added
};
int RowAccumulatorInit(RowAccumulator* acc, LONG columns);
void RowAccumulatorFree(RowAccumulator* acc);
// Adds the span a..b (sub-pixels from the clip's left, 0 <= a <= b <= 16 x columns).
void RowAccumulatorAdd(RowAccumulator* acc, LONG a, LONG b, int lastSubScanline);
// The row's coverage of each touched column: the count with every non-zero count of the
// first 15 sub-scanlines lowered by 1, saturated at 255. Calls emit(column, count, value)
// for runs of equal values covering the touched range, then clears the row.
template <class Emit>
void RowAccumulatorFlush(RowAccumulator* acc, Emit&& emit) {
  LONG n = acc->cellCount;
  if (acc->touchedFirst <= acc->touchedLast && n > 0) {
    LONG* cells = acc->cells;
    if (n < 24) {  // a handful per span: insertion sort beats the general one
      for (LONG i = 1; i < n; ++i) {
        LONG t = cells[i], j = i - 1;
        while (j >= 0 && cells[j] > t) {
          cells[j + 1] = cells[j];
          --j;
        }
        cells[j + 1] = t;
      }
    } else {
      std::sort(cells, cells + n);
    }
    LONG va = 0, vb = 0;
    LONG runStart = 0, runCount = 0, runValue = -1;
    for (LONG i = 0; i < n; ++i) {
      LONG c = cells[i];
      va += acc->before[c];
      vb += acc->last[c];
      LONG lo = std::max(c, acc->touchedFirst);
      LONG hi = std::min(i + 1 < n ? cells[i + 1] - 1 : acc->touchedLast, acc->touchedLast);
      if (lo > hi) continue;
      LONG v = va - (va > 0 ? 1 : 0) + vb;
      v = v > 255 ? 255 : (v < 0 ? 0 : v);
      if (v == runValue && runStart + runCount == lo) {
        runCount += hi - lo + 1;
      } else {
        if (runCount) emit(runStart, runCount, runValue);
        runStart = lo;
        runCount = hi - lo + 1;
        runValue = v;
      }
    }
    if (runCount) emit(runStart, runCount, runValue);
  }
  for (LONG i = 0; i < n; ++i) {
    LONG c = acc->cells[i];
    acc->before[c] = acc->last[c] = 0;
    acc->marked[c] = 0;
  }
  acc->cellCount = 0;
  acc->touchedFirst = acc->columns;
  acc->touchedLast = -1;
}
