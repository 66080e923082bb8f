#include "scanconvert.h"

#include "scanlanes.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>

namespace {

constexpr LONG kRowsPerBand = 20;

// A flushed count's coverage, count / 255, without a division per run.
struct CoverageTable {
  double of[256];
  constexpr CoverageTable() : of() {
    for (int v = 0; v < 256; ++v) of[v] = v / 255.0;
  }
};
constexpr CoverageTable kCoverage;
// Coordinates beyond this many pixels are clamped, so sub-pixel scanlines fit 32 bits
// (non-finite ones become 0).
constexpr double kCoordinateLimit = 33554432.0;  // 2^25

double Sane(double v) {
  if (!std::isfinite(v)) return 0.0;
  return std::clamp(v, -kCoordinateLimit, kCoordinateLimit);
}

PathPoint* FirstPoint(const Path* path) {
  const MinList* l = path->pointList ? path->pointList : &path->points;
  MinNode* n = l->mlh_Head;
  return (n && n->mln_Succ) ? reinterpret_cast<PathPoint*>(n) : nullptr;
}
PathPoint* NextPoint(const PathPoint* p) {
  MinNode* n = p->node.mln_Succ;
  return (n && n->mln_Succ) ? reinterpret_cast<PathPoint*>(n) : nullptr;
}

// Calls edge(a, b) for every edge of the fill: each contour closed, whatever PATH_CLOSED says.
template <class F>
void ForEachFillEdge(const Path* path, F&& edge) {
  PathPoint* start = FirstPoint(path);
  if (!start) return;
  PathPoint* p = start;
  while (p) {
    PathPoint* q = NextPoint(p);
    if (!q || (q->flags & PATH_POINT_CONTOUR_START)) {
      edge(p, start);
      start = q;
    } else {
      edge(p, q);
    }
    p = q;
  }
}

struct FillData {
  Path* path;
  LONG top, bottom;
  LONG budget;
  QkTimer timer;
  std::atomic<int> stopped{0};
  std::atomic<int> failed{0};
};

struct ActiveEdge {
  double x;   // at the current (sub-)scanline
  double x2;  // at the row's last sub-scanline (shortcut)
  const PathEdge* edge;
};

// The runs of the row being drawn, handed to the path's callback a row at a time.
constexpr LONG kSpanRoom = 256;
struct SpanRow {
  Path* path;
  LONG y;
  LONG count;
  PathSpan spans[kSpanRoom];
  void Flush() {
    if (count > 0 && path->spanCallback) path->spanCallback(path, y, spans, count);
    count = 0;
  }
  void Start(LONG row) {
    if (count > 0 && row != y) Flush();
    y = row;
  }
  void Add(LONG x, LONG n, double coverage) {
    if (count == kSpanRoom) Flush();
    spans[count++] = PathSpan{x, n, coverage};
  }
};

struct Band {
  FillData* fill;
  Path* path;
  ActiveEdge* active;
  LONG activeCount;
  LONG next;
  double nextEvent;  // the next scanline at which an edge starts or ends
  RowAccumulator acc;
  double* rowX;  // small fills: each active edge's x at the row's 16 sub-scanlines
  // Small fills: the sorted edges' span ends over the row's sub-scanlines (whole sub-pixels
  // from the clip's left, rank by rank as rowX), and how many edges were active at each.
  LONG* laneA;
  LONG laneCount[16];
  SpanRow row;
};

bool TimeIsUp(FillData* f) {
  if (f->stopped.load(std::memory_order_relaxed)) return true;
  if (f->budget <= 0) return false;
  if (ElapsedTimeQk(&f->timer) > f->budget && AnyMsgsWaitingQk()) {
    f->stopped.store(1);
    return true;
  }
  return false;
}

inline LONG FastFloor(double v) {  // coordinates are kept well inside 32 bits
  LONG i = (LONG)v;
  return i - (v < (double)i ? 1 : 0);
}

// The active edges at scanline s: those with top <= s < bottom, their x evaluated and
// sorted by x. The list only changes at an event (an edge's top or bottom).
void Advance(Band* b, LONG s) {
  const Path* path = b->path;
  LONG n = b->activeCount;
  if (s >= b->nextEvent) {
    n = 0;
    double event = 2147483647.0;
    for (LONG i = 0; i < b->activeCount; ++i)
      if (b->active[i].edge->bottomY > s) {
        b->active[n++] = b->active[i];
        event = std::min(event, b->active[i].edge->bottomY);
      }
    while (b->next < path->edgeCount && path->edges[b->next].topY <= s) {
      const PathEdge* e = &path->edges[b->next++];
      if (e->bottomY > s && e->bottomY > path->subClip[1]) {
        b->active[n++].edge = e;
        event = std::min(event, e->bottomY);
      }
    }
    if (b->next < path->edgeCount) event = std::min(event, path->edges[b->next].topY);
    b->activeCount = n;
    b->nextEvent = event;
  }
  ActiveEdge* a = b->active;
  for (LONG i = 0; i < n; ++i) {
    const PathEdge* e = a[i].edge;
    a[i].x = (s - e->topY) * e->slope + e->xTop;
  }
  // Insertion sort: the order barely changes from one scanline to the next.
  for (LONG i = 1; i < n; ++i) {
    if (a[i - 1].x <= a[i].x) continue;
    ActiveEdge t = a[i];
    LONG j = i - 1;
    while (j >= 0 && a[j].x > t.x) {
      a[j + 1] = a[j];
      --j;
    }
    a[j + 1] = t;
  }
}

// The band's first scanline s0 gets the state the path would have after scanline s0 - 1:
// every edge crossing it active, the rest waiting.
void StartBand(Band* b, LONG s0) {
  const Path* path = b->path;
  LONG lo = 0, hi = path->edgeCount;
  while (lo < hi) {  // first edge with top >= s0
    LONG mid = (lo + hi) / 2;
    if (path->edges[mid].topY < s0) lo = mid + 1;
    else hi = mid;
  }
  b->next = lo;
  b->activeCount = 0;
  b->nextEvent = -2147483648.0;  // the first Advance sorts the list out
  for (LONG i = 0; i < lo; ++i) {
    const PathEdge* e = &path->edges[i];
    if (e->bottomY >= s0 && e->bottomY > path->subClip[1]) b->active[b->activeCount++].edge = e;
  }
}

// Runs of one row clipped to the pixel clip.
void EmitClipped(SpanRow* row, LONG x0, LONG x1, double coverage) {  // x0..x1 exclusive
  const Path* path = row->path;
  x0 = std::max(x0, path->pixelClip[0]);
  x1 = std::min(x1, path->pixelClip[2]);
  if (x1 > x0) row->Add(x0, x1 - x0, coverage);
}

void EmitPixel(SpanRow* row, LONG x, double coverage) {
  const Path* path = row->path;
  if (x < path->pixelClip[0] || x >= path->pixelClip[2]) return;
  row->Add(x, 1, coverage);
}

bool FillRowsExact(Band* b, LONG top, LONG bottom) {
  Path* path = b->path;
  StartBand(b, top);
  LONG rows = 0;
  for (LONG y = top; y <= bottom; ++y) {
    if (rows > 0 && rows % 16 == 0 && TimeIsUp(b->fill)) return false;
    ++rows;
    if (b->activeCount == 0 && b->next >= path->edgeCount) break;
    Advance(b, y);
    b->row.Start(y);
    for (LONG i = 0; i + 1 < b->activeCount; i += 2) {
      LONG x0 = FastFloor(b->active[i].x + 0.5);
      LONG x1 = FastFloor(b->active[i + 1].x + 0.5);
      EmitClipped(&b->row, x0, x1, 1.0);
    }
    b->row.Flush();
  }
  return true;
}

// An edge crossing a row from x lo to x hi (pixels), with what each column's coverage
// needs of it worked out once.
struct RowEdge {
  double lo, hi, clo, chi, k;
  RowEdge(double a, double b) : lo(std::min(a, b)), hi(std::max(a, b)), clo(std::floor(lo)), chi(std::floor(hi)) {
    k = clo == chi ? 0.0 : 1.0 / (hi - lo);
  }
};

// Coverage of column c right of a left edge (0 left of it, 1 right of it).
double LeftEdgeCoverage(const RowEdge& e, LONG c) {
  if (c < e.clo) return 0.0;
  if (c > e.chi) return 1.0;
  if (e.clo == e.chi) return 1.0 - (e.hi - c) + (e.hi - e.lo) / 2;
  if (c == e.clo) {
    double f = 1.0 - (e.lo - e.clo);
    return f * f * e.k / 2;
  }
  if (c == e.chi) {
    double f = e.hi - e.chi;
    return 1.0 - f * f * e.k / 2;
  }
  return (c + 0.5 - e.lo) * e.k;
}

// Coverage of column c left of a right edge (1 left of it, 0 right of it).
double RightEdgeCoverage(const RowEdge& e, LONG c) {
  if (c < e.clo) return 1.0;
  if (c > e.chi) return 0.0;
  if (e.clo == e.chi) return (e.lo - c) + (e.hi - e.lo) / 2;
  if (c == e.chi) {
    double f = e.hi - e.chi;
    return f * f * e.k / 2;
  }
  if (c == e.clo) {
    double f = 1.0 - (e.lo - e.clo);
    return 1.0 - f * f * e.k / 2;
  }
  return (e.hi - c - 0.5) * e.k;
}

// One span of a shortcut row with exact area coverage, edges l0..l1 and r0..r1 in pixels.
void EmitExactSpan(SpanRow* row, double l0, double l1, double r0, double r1) {
  const Path* path = row->path;
  if (std::max(r0, r1) < path->pixelClip[0] || std::min(l0, l1) >= path->pixelClip[2]) return;
  if (std::floor(l0) == std::floor(r0) && std::floor(l1) == std::floor(r1)) {
    EmitPixel(row, (LONG)std::floor(l0), (std::fabs(r0 - l0) + std::fabs(r1 - l1)) / 2);
    return;
  }
  const RowEdge l(l0, l1), r(r0, r1);
  LONG cl0 = (LONG)l.clo, cl1 = (LONG)l.chi;
  LONG cr0 = (LONG)r.clo, cr1 = (LONG)r.chi;
  if (cl1 < cr0) {
    for (LONG c = cl0; c <= cl1; ++c) EmitPixel(row, c, LeftEdgeCoverage(l, c));
    EmitClipped(row, cl1 + 1, cr0, 1.0);
    for (LONG c = cr0; c <= cr1; ++c) EmitPixel(row, c, RightEdgeCoverage(r, c));
    return;
  }
  // Both edges pass through the same columns: each gets the area between them.
  for (LONG c = cl0; c <= cr1; ++c) {
    double v = LeftEdgeCoverage(l, c) + RightEdgeCoverage(r, c) - 1.0;
    EmitPixel(row, c, std::clamp(v, 0.0, 1.0));
  }
}

// The whole-row shortcut at sub-scanline s (a row's first): true when the row was drawn.
bool TryWholeRow(Band* b, LONG s, LONG y) {
  const Path* path = b->path;
  if (b->next < path->edgeCount && path->edges[b->next].topY < s + 16) return false;
  LONG n = b->activeCount;
  if (n < 2 || (n & 1)) return false;
  for (LONG i = 0; i < n; ++i)
    if (b->active[i].edge->bottomY < s + 16) return false;
  for (LONG i = 0; i < n; ++i) {
    const PathEdge* e = b->active[i].edge;
    b->active[i].x = (s - e->topY) * e->slope + e->xTop;
    b->active[i].x2 = (s + 15 - e->topY) * e->slope + e->xTop;
  }
  for (LONG i = 1; i < n; ++i) {
    // Mostly in order already; an edge is only copied out when it moves (reading it whole
    // straight after its two x were written would stall on the store).
    if (b->active[i - 1].x <= b->active[i].x) continue;
    ActiveEdge t = b->active[i];
    LONG j = i - 1;
    while (j >= 0 && b->active[j].x > t.x) {
      b->active[j + 1] = b->active[j];
      --j;
    }
    b->active[j + 1] = t;
  }
  for (LONG i = 1; i < n; ++i)
    if (b->active[i].x2 < b->active[i - 1].x2) return false;
  for (LONG i = 0; i < n; i += 2) {
    const ActiveEdge& l = b->active[i];
    const ActiveEdge& r = b->active[i + 1];
    if (r.x - l.x < 16 || r.x2 - l.x2 < 16) return false;
    if (i > 0) {
      const ActiveEdge& p = b->active[i - 1];
      if (std::min(l.x, l.x2) - std::max(p.x, p.x2) < 16) return false;
    }
  }
  b->row.Start(y);
  for (LONG i = 0; i < n; i += 2) {
    const ActiveEdge& l = b->active[i];
    const ActiveEdge& r = b->active[i + 1];
    EmitExactSpan(&b->row, l.x / 16, l.x2 / 16, r.x / 16, r.x2 / 16);
  }
  b->row.Flush();
  return true;
}

// Polygons at most this many columns wide keep their row sums densely: each edge's span
// ends over the row are summed a column at a time, and the flush walks the touched columns
// in order, with no list of cells to keep, sort and clear. The runs emitted are the same as
// the sparse accumulator's.
constexpr LONG kDenseColumns = 128;

// Every difference of the row lies at or right of the first touched column and at most two
// columns past the last.
template <class Emit>
void DenseFlush(RowAccumulator* acc, Emit&& emit) {
  const LONG first = acc->touchedFirst, last = acc->touchedLast;
  if (first > last) return;
  LONG* before = acc->before;
  LONG* lastRow = acc->last;
  LONG va = 0, vb = 0, runStart = first, runCount = 0, runValue = -1;
  for (LONG c = first; c <= last; ++c) {
    // Inside spans and between them the sums do not change: eight columns at a time.
    while (runCount && c + 8 <= last + 1) {
      LONG any = 0;
      for (int k = 0; k < 8; ++k) any |= before[c + k] | lastRow[c + k];
      if (any) break;
      runCount += 8;
      c += 8;
    }
    if (c > last) break;
    va += before[c];
    vb += lastRow[c];
    LONG v = va - (va > 0 ? 1 : 0) + vb;
    v = v > 255 ? 255 : (v < 0 ? 0 : v);
    if (v == runValue) {
      ++runCount;
    } else {
      if (runCount) emit(runStart, runCount, runValue);
      runStart = c;
      runCount = 1;
      runValue = v;
    }
  }
  emit(runStart, runCount, runValue);
  const LONG end = std::min(last + 2, acc->columns + 1);
  for (LONG c = first; c <= end; ++c) before[c] = lastRow[c] = 0;
  acc->touchedFirst = acc->columns;
  acc->touchedLast = -1;
}

// The sub-scanlines from sub on that need no Advance of their own: up to the next edge's
// start or end within the row, as long as the sorted edges stay in order (so Advance would
// neither rebuild nor reorder the list). Each edge's x at them, as Advance works it out, is
// in rowX; the first sub-scanline past them is returned (sub itself when there are none).
LONG OrderedRun(Band* b, LONG s0, LONG sub) {
  if (!b->rowX) return sub;
  LONG limit = 16;
  if (b->nextEvent < s0 + 16) limit = std::max<LONG>(sub, (LONG)b->nextEvent - s0);
  const LONG n = b->activeCount;
  double* x = b->rowX;
  // Each edge along the row first (straight lines of arithmetic), then the first
  // sub-scanline where two neighbours swap.
  for (LONG i = 0; i < n; ++i) {
    const PathEdge* e = b->active[i].edge;
    const double top = e->topY, slope = e->slope, x0 = e->xTop;
    double* xi = x + i * 16;
    for (LONG t = sub; t < limit; ++t) xi[t] = ((double)(s0 + t) - top) * slope + x0;
  }
  LONG end = limit;
  for (LONG i = 1; i < n; ++i) {
    const double* p = x + (i - 1) * 16;
    const double* q = x + i * 16;
    for (LONG t = sub; t < end; ++t)
      if (p[t] > q[t]) {
        end = t;
        break;
      }
  }
  return end;
}



// Adds the row's spans to the row sums, the sorted edges rank by rank.
void SumRowRanks(Band* b, LONG clipL, LONG clipR, LONG base) {
  LONG ranks = 0;
  for (int t = 0; t < 16; ++t) ranks = std::max(ranks, b->laneCount[t] & ~1);
  if (ranks == 0) return;
  FloorScanLanes(b->rowX, b->laneA, ranks * 16, clipL, clipR, base);
  SumScanRanks(b->laneA, b->laneCount, ranks, b->acc.before, b->acc.last, &b->acc.touchedFirst, &b->acc.touchedLast);
}

template <bool Dense>
bool FillRowsAntiAliased(Band* b, LONG top, LONG bottom) {
  Path* path = b->path;
  const LONG clipL = path->subClip[0], clipR = path->subClip[2];
  const LONG colBase = path->pixelClip[0];
  StartBand(b, top * 16);
  LONG sinceCheck = 0;
  for (LONG y = top; y <= bottom; ++y) {
    if (b->activeCount == 0 && b->next >= path->edgeCount) break;
    LONG s0 = y * 16;
    if (TryWholeRow(b, s0, y)) {
      // A shortcut row is cheap to reach but may be wide: check after each one.
      sinceCheck = 0;
      if (y < bottom && TimeIsUp(b->fill)) return false;
      continue;
    }
    LONG sub = 0;
    while (sub < 16) {
      Advance(b, s0 + sub);
      if constexpr (Dense) {
        double* x = b->rowX;
        for (LONG i = 0; i < b->activeCount; ++i) x[i * 16 + sub] = b->active[i].x;
        const LONG end = OrderedRun(b, s0, sub + 1);
        for (LONG t = sub; t < end; ++t) b->laneCount[t] = b->activeCount;
        sub = end;
      } else {
        for (LONG i = 0; i + 1 < b->activeCount; i += 2) {
          LONG a = std::clamp(FastFloor(b->active[i].x), clipL, clipR);
          LONG e = std::clamp(FastFloor(b->active[i + 1].x), clipL, clipR);
          if (e > a) RowAccumulatorAdd(&b->acc, a - colBase * 16, e - colBase * 16, sub == 15);
        }
        ++sub;
      }
    }
    if constexpr (Dense) SumRowRanks(b, clipL, clipR, colBase * 16);
    b->row.Start(y);
    auto emit = [&](LONG c, LONG count, LONG v) {
      LONG x0 = c + colBase, x1 = x0 + count;
      EmitClipped(&b->row, x0, x1, kCoverage.of[v]);
    };
    if constexpr (Dense) DenseFlush(&b->acc, emit);
    else RowAccumulatorFlush(&b->acc, emit);
    b->row.Flush();
    sinceCheck += 16;
    if (sinceCheck >= 48) {
      sinceCheck = 0;
      if (y < bottom && TimeIsUp(b->fill)) return false;
    }
  }
  return true;
}

// The blocks of a small fill. The row sums are left cleared by every fill (each row is
// flushed before the next), so they are cleared only when they grow; the edges' x and the
// lanes start cleared, so that ranks a sub-scanline does not use hold finite values.
struct DenseScratch {
  bool inUse = false;
  size_t edgeRoom = 0, columnRoom = 0;
  ActiveEdge* active = nullptr;
  double* rowX = nullptr;
  LONG* laneA = nullptr;
  LONG* sums = nullptr;  // two rows of columns + 2
  void* edgeBlock = nullptr;

  bool Reserve(size_t edges, size_t columns) {
    if (edges > edgeRoom || !edgeBlock) {
      FreeMemoryQk(edgeBlock);
      edgeRoom = 0;
      const size_t room = std::max<size_t>(edges, 64);
      edgeBlock = AllocMemoryQk((sizeof(ActiveEdge) + (sizeof(double) + sizeof(LONG)) * 16) * room, 1);
      if (!edgeBlock) return false;
      edgeRoom = room;
      active = static_cast<ActiveEdge*>(edgeBlock);
      rowX = reinterpret_cast<double*>(active + room);
      laneA = reinterpret_cast<LONG*>(rowX + 16 * room);
    }
    if (columns > columnRoom || !sums) {
      FreeMemoryQk(sums);
      columnRoom = 0;
      const size_t room = std::max<size_t>(columns, 256);
      sums = static_cast<LONG*>(AllocMemoryQk(sizeof(LONG) * 2 * (room + 2), 1));
      if (!sums) return false;
      columnRoom = room;
    }
    return true;
  }
  ~DenseScratch() {
    FreeMemoryQk(edgeBlock);
    FreeMemoryQk(sums);
  }
};

bool FillRows(FillData* fill, LONG first, LONG last) {
  Path* path = fill->path;
  if (first > last || path->edgeCount == 0) return true;
  Band b;
  b.fill = fill;
  b.path = path;
  b.activeCount = 0;
  b.next = 0;
  b.nextEvent = 0;
  b.acc = RowAccumulator{};
  b.rowX = nullptr;
  b.laneA = nullptr;
  b.active = nullptr;
  std::fill(std::begin(b.laneCount), std::end(b.laneCount), 0);
  b.row.path = path;
  b.row.y = first;
  b.row.count = 0;
  const bool aa = path->flags & PATH_ANTIALIAS;
  const bool dense = aa && path->bounds[2] - path->bounds[0] < kDenseColumns;
  bool ok = true, done = false;
  if (dense) {
    const size_t edges = (size_t)path->edgeCount, columns = (size_t)std::max<LONG>(path->pixelClip[2] - path->pixelClip[0] + 1, 0);
    // A text line is many small fills: each thread keeps its blocks from one to the next
    // (a fill called from inside another's callback gets blocks of its own).
    thread_local DenseScratch kept;
    DenseScratch own;
    DenseScratch& scratch = kept.inUse ? own : kept;
    scratch.inUse = true;
    ok = scratch.Reserve(edges, columns);
    if (ok) {
      b.active = scratch.active;
      b.rowX = scratch.rowX;
      b.laneA = scratch.laneA;
      b.acc.before = scratch.sums;
      b.acc.last = scratch.sums + columns + 2;
      b.acc.columns = (LONG)columns;
      b.acc.touchedFirst = b.acc.columns;
      b.acc.touchedLast = -1;
      done = FillRowsAntiAliased<true>(&b, first, last);
    }
    scratch.inUse = false;
  } else {
    b.active = static_cast<ActiveEdge*>(AllocMemoryQk(sizeof(ActiveEdge) * path->edgeCount, 0));
    ok = b.active != nullptr;
    if (ok && aa) ok = RowAccumulatorInit(&b.acc, path->pixelClip[2] - path->pixelClip[0] + 1);
    if (ok) done = aa ? FillRowsAntiAliased<false>(&b, first, last) : FillRowsExact(&b, first, last);
    RowAccumulatorFree(&b.acc);
    FreeMemoryQk(b.active);
  }
  if (!ok) fill->failed.store(1);
  return ok && done;
}

}  // namespace

int RowAccumulatorInit(RowAccumulator* acc, LONG columns) {
  acc->columns = std::max<LONG>(columns, 0);
  size_t n = (size_t)acc->columns + 2;
  acc->before = static_cast<LONG*>(AllocMemoryQk(n * sizeof(LONG), 1));
  acc->last = static_cast<LONG*>(AllocMemoryQk(n * sizeof(LONG), 1));
  acc->cells = static_cast<LONG*>(AllocMemoryQk(n * sizeof(LONG), 0));
  acc->marked = static_cast<UBYTE*>(AllocMemoryQk(n, 1));
  acc->cellCount = 0;
  acc->touchedFirst = acc->columns;
  acc->touchedLast = -1;
  if (!acc->before || !acc->last || !acc->cells || !acc->marked) {
    RowAccumulatorFree(acc);
    return 0;
  }
  return 1;
}

void RowAccumulatorFree(RowAccumulator* acc) {
  FreeMemoryQk(acc->before);
  FreeMemoryQk(acc->last);
  FreeMemoryQk(acc->cells);
  FreeMemoryQk(acc->marked);
  acc->before = acc->last = acc->cells = nullptr;
  acc->marked = nullptr;
}

namespace {
inline void AddCell(RowAccumulator* acc, LONG* d, LONG c, LONG v) {
  d[c] += v;
  if (!acc->marked[c]) {
    acc->marked[c] = 1;
    acc->cells[acc->cellCount++] = c;
  }
}
}  // namespace

void RowAccumulatorAdd(RowAccumulator* acc, LONG a, LONG b, int lastSubScanline) {
  if (b <= a) return;
  LONG* d = lastSubScanline ? acc->last : acc->before;
  LONG ca = a >> 4, fa = a & 15, cb = b >> 4, fb = b & 15;
  if (ca == cb) {
    AddCell(acc, d, ca, b - a);
    AddCell(acc, d, ca + 1, a - b);
  } else {
    AddCell(acc, d, ca, 16 - fa);
    AddCell(acc, d, ca + 1, fa);
    AddCell(acc, d, cb, fb - 16);
    AddCell(acc, d, cb + 1, -fb);
  }
  LONG lastCol = (b - 1) >> 4;  // a b on a column border does not touch that column
  acc->touchedFirst = std::min(acc->touchedFirst, ca);
  acc->touchedLast = std::max(acc->touchedLast, lastCol);
}

LONG PathBandCount(LONG top, LONG bottom) { return bottom < top ? 1 : (bottom - top) / kRowsPerBand + 1; }

void PathBandRows(LONG part, LONG parts, LONG top, LONG bottom, LONG* first, LONG* last) {
  int64_t n = (int64_t)bottom - top + 1;
  *first = (LONG)(top + (part - 1) * n / parts);
  *last = (LONG)(top + part * n / parts - 1);
}

void PathClearFlattened(Path* path) {
  if (!path) return;
  FreeMemoryQk(path->edges);
  path->edges = nullptr;
  path->edgeCount = 0;
  path->nextEdge = 0;
  path->prepared = 0;
}

int PathInitRect(Path* path, LONG width, LONG height, int band) { return PathPrepare(path, 0, 0, width, height, band); }

int PathPrepare(Path* path, LONG x, LONG y, LONG width, LONG height, int band) {
  PathClearFlattened(path);
  if (band) path->flags |= PATH_BANDS;
  if (!PathFlatten(path)) return 0;
  const bool aa = path->flags & PATH_ANTIALIAS;
  const double f = aa ? 16.0 : 1.0;
  const bool openX = width < 0, openY = height < 0;

  LONG count = 0;
  for (PathPoint* p = FirstPoint(path); p; p = NextPoint(p)) ++count;
  if (count > 0) {
    path->edges = static_cast<PathEdge*>(AllocMemoryQk(sizeof(PathEdge) * count, 0));  // each one written below
    if (!path->edges) return 0;
  }
  double minX = 0, minY = 0, maxX = 0, maxY = 0;
  bool any = false;
  LONG n = 0;
  ForEachFillEdge(path, [&](const PathPoint* a, const PathPoint* b) {
    double ax = Sane(a->x), ay = Sane(a->y), bx = Sane(b->x), by = Sane(b->y);
    if (!any) {
      minX = maxX = ax;
      minY = maxY = ay;
      any = true;
    }
    minX = std::min({minX, ax, bx});
    maxX = std::max({maxX, ax, bx});
    minY = std::min({minY, ay, by});
    maxY = std::max({maxY, ay, by});
    if (ay > by) {
      std::swap(ax, bx);
      std::swap(ay, by);
    }
    double top = std::floor(ay * f), bottom = std::floor(by * f);
    if (top == bottom) return;  // horizontal once on whole scanlines: never active
    PathEdge& e = path->edges[n++];
    e.node = MinNode{};
    e.topY = top;
    e.bottomY = bottom;
    e.xTop = ax * f;
    e.xBottom = bx * f;
    e.slope = (e.xBottom - e.xTop) / (bottom - top);
    e.x = e.savedX = e.xTop;
  });
  path->edgeCount = n;
  if (n <= 32) {  // a small fill: a stable insertion sort, without the merge sort's buffer
    for (LONG i = 1; i < n; ++i) {
      PathEdge t = path->edges[i];
      LONG j = i - 1;
      while (j >= 0 && path->edges[j].topY > t.topY) {
        path->edges[j + 1] = path->edges[j];
        --j;
      }
      path->edges[j + 1] = t;
    }
  } else {
    std::stable_sort(path->edges, path->edges + n, [](const PathEdge& a, const PathEdge& b) { return a.topY < b.topY; });
  }
  path->extent[0] = minX;
  path->extent[1] = minY;
  path->extent[2] = maxX;
  path->extent[3] = maxY;

  // Pixel clip (right and bottom exclusive); an unbounded axis takes the extent.
  int64_t cl = x, ct = y, cr = (int64_t)x + width, cb = (int64_t)y + height;
  LONG left = (LONG)std::floor(minX), top = (LONG)std::floor(minY);
  LONG right = (LONG)std::ceil(maxX) - 1, bottom = (LONG)std::ceil(maxY) - 1;
  if (!any) right = left - 1, bottom = top - 1;
  if (openX) {
    cl = left;
    cr = (int64_t)right + 1;
  } else {
    if (left < cl) left = (LONG)cl;
    if (right > cr - 1) right = (LONG)(cr - 1);
  }
  if (openY) {
    ct = top;
    cb = (int64_t)bottom + 1;
  } else {
    if (top < ct) top = (LONG)ct;
    if (bottom > cb - 1) bottom = (LONG)(cb - 1);
  }
  path->bounds[0] = left;
  path->bounds[1] = top;
  path->bounds[2] = right;
  path->bounds[3] = bottom;
  path->pixelClip[0] = (LONG)cl;
  path->pixelClip[1] = (LONG)ct;
  path->pixelClip[2] = (LONG)cr;
  path->pixelClip[3] = (LONG)cb;
  path->subClip[0] = (LONG)(cl * (LONG)f);
  path->subClip[1] = (LONG)(ct * (LONG)f);
  path->subClip[2] = (LONG)(cr * (LONG)f);
  path->subClip[3] = (LONG)(cb * (LONG)f);
  path->clipTop = (double)path->subClip[1];
  path->clipBottom = (double)path->subClip[3];
  path->nextEdge = 0;
  path->currentScanline = std::max<LONG>(0, n ? (LONG)path->edges[0].topY : 0) - 1;
  path->touchedFirst = 0;
  path->touchedLast = -1;
  path->prepared = 1;
  return 1;
}

void PathFillBand(LONG part, LONG parts, void* data) {
  auto* fill = static_cast<FillData*>(data);
  LONG first, last;
  PathBandRows(part, parts, fill->top, fill->bottom, &first, &last);
  FillRows(fill, first, last);
}

int PathFill(Path* path, LONG top, LONG bottom, LONG budget) {
  if (!path || !path->prepared) return 1;
  top = std::max(top, path->pixelClip[1]);
  bottom = std::min(bottom, path->pixelClip[3] - 1);
  if (top > bottom || path->edgeCount == 0) return 1;
  FillData fill;
  fill.path = path;
  fill.top = top;
  fill.bottom = bottom;
  fill.budget = budget;
  if (budget > 0) StartTimerQk(&fill.timer);
  if (path->flags & PATH_BANDS) {
    // A row costs about a nanosecond a pixel it can touch and 20 an edge (times the
    // sub-scanlines when anti-aliased).
    const double width = std::max<LONG>(1, path->bounds[2] - path->bounds[0] + 1);
    const double sub = (path->flags & PATH_ANTIALIAS) ? 16.0 : 1.0;
    const double work = (bottom - top + 1.0) * (width + 20.0 * sub * std::min<LONG>(path->edgeCount, 64));
    LONG ran = MPForkWorkQk(PathFillBand, &fill, PathBandCount(top, bottom), work);
    return ran && !fill.stopped.load() && !fill.failed.load() ? 1 : 0;
  }
  return FillRows(&fill, top, bottom) ? 1 : 0;
}

int PathContainsPoint(Path* path, double x, double y) {
  if (!path || !FirstPoint(path)) return 0;
  if (!PathFlatten(path)) return 1;
  std::vector<double> xs;
  ForEachFillEdge(path, [&](const PathPoint* a, const PathPoint* b) {
    const PathPoint* u = a->y <= b->y ? a : b;
    const PathPoint* w = a->y <= b->y ? b : a;
    if (std::floor(u->y) == std::floor(w->y)) return;
    if (!(u->y <= y && y < w->y)) return;
    xs.push_back(u->x + (y - u->y) * (w->x - u->x) / (w->y - u->y));
  });
  std::sort(xs.begin(), xs.end());
  for (size_t i = 0; i + 1 < xs.size(); i += 2)
    if (xs[i] <= x && x <= xs[i + 1]) return 1;
  return 0;
}
