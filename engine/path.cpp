/*
 * Holds paths as linked points, flattens their curves into short straight segments, and draws them
 * with the brush or tests a position against them. Drawing and hit testing both flatten first, and
 * the split points stay in the path, so later calls find the curves already flat. Points are
 * carved from blocks that belong to the path and are released together with it. A point flagged as
 * a contour start begins a new outline, and no segment joins it to the point before.
 */
#include "path.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "brush.h"
#include "dabs.h"
#include "drawmodes.h"
#include "scanconvert.h"

namespace {

// Splits beyond this depth would not change a drawn pixel; it also bounds the work on
// absurd (huge or non-finite) coordinates.
constexpr int kMaxSplitDepth = 24;
// Compared with a squared distance, so a control point may lie about 0.22 from the chord.
constexpr double kFlatness = 0.05;

// The list ends in a tail node without a successor, which is not a point; the second test turns it
// into null. The cast needs the link to be the first member of PathPoint.
PathPoint* Next(const PathPoint* p) {
  MinNode* n = p->node.mln_Succ;
  return (n && n->mln_Succ) ? reinterpret_cast<PathPoint*>(n) : nullptr;
}

PathPoint* First(const Path* path) {
  const MinList* l = path->pointList ? path->pointList : &path->points;
  MinNode* n = l->mlh_Head;
  return (n && n->mln_Succ) ? reinterpret_cast<PathPoint*>(n) : nullptr;
}

// The cross product squared over the length squared saves a square root: (5, 1) against the line
// from (0, 0) to (10, 0) gives 100 / 100 = 1. The ends must differ, which FlattenCubic checks
// first.
double SquaredDistanceToLine(double px, double py, double ax, double ay, double bx, double by) {
  double dx = bx - ax, dy = by - ay;
  double len2 = dx * dx + dy * dy;
  double cross = (px - ax) * dy - (py - ay) * dx;
  return cross * cross / len2;
}

// Flattens the cubic from p0 to p3 (p3 may be the contour's first point, for a closing
// segment); new points go right after p0. v3 is the end value used for the splits.
bool FlattenCubic(Path* path, PathPoint* p0, PathPoint* p3, double v3, int depth) {
  // Tangents are three times the distance to the control point, so an outgoing 30 puts the control
  // point 10 away.
  double c1x = p0->x + p0->outX / 3, c1y = p0->y + p0->outY / 3;
  double c2x = p3->x - p3->inX / 3, c2y = p3->y - p3->inY / 3;
  if (p0->x == p3->x && p0->y == p3->y) return true;
  // The comparisons are negated so that a distance that is not a number counts as flat and ends
  // the splitting.
  if (!(SquaredDistanceToLine(c1x, c1y, p0->x, p0->y, p3->x, p3->y) > kFlatness) &&
      !(SquaredDistanceToLine(c2x, c2y, p0->x, p0->y, p3->x, p3->y) > kFlatness))
    return true;
  if (depth >= kMaxSplitDepth) return true;
  PathPoint* m = PathNewPoint(path);
  if (!m) return false;
  // Halves the curve at its middle by repeated midpoints. Both end tangents are then rewritten for
  // the shorter halves: an outgoing 30 becomes 15. Without that the halves would bulge beyond the
  // original curve.
  double l1x = (p0->x + c1x) / 2, l1y = (p0->y + c1y) / 2;
  double hx = (c1x + c2x) / 2, hy = (c1y + c2y) / 2;
  double r2x = (c2x + p3->x) / 2, r2y = (c2y + p3->y) / 2;
  double l2x = (l1x + hx) / 2, l2y = (l1y + hy) / 2;
  double r1x = (hx + r2x) / 2, r1y = (hy + r2y) / 2;
  m->x = (l2x + r1x) / 2;
  m->y = (l2y + r1y) / 2;
  m->inX = 3 * (m->x - l2x);
  m->inY = 3 * (m->y - l2y);
  m->outX = 3 * (r1x - m->x);
  m->outY = 3 * (r1y - m->y);
  m->value = (p0->value + v3) / 2;
  m->kind = PATH_KIND_CUBIC;
  m->flags = 0;
  p0->outX = 3 * (l1x - p0->x);
  p0->outY = 3 * (l1y - p0->y);
  p3->inX = 3 * (p3->x - r2x);
  p3->inY = 3 * (p3->y - r2y);
  // Placing the midpoint right after p0 keeps the list in drawing order, also for a closing
  // segment, whose p3 stands earlier in the list.
  Insert(path->pointList, &m->node, &p0->node);
  if (!FlattenCubic(path, p0, m, m->value, depth + 1)) return false;
  return FlattenCubic(path, m, p3, v3, depth + 1);
}

// Calls segment(a, b) for every segment as the outline painter walks them: contours, and
// the closing segments of a closed path. Stops at the first true.
template <class F>
bool WalkSegments(Path* path, F&& segment) {
  PathPoint* p = First(path);
  if (!p) return false;
  bool closed = path->flags & PATH_CLOSED;
  PathPoint* start = p;
  PathPoint* prev = p;
  for (PathPoint* q = Next(p); q; q = Next(q)) {
    if (q->flags & PATH_POINT_CONTOUR_START) {
      // The contour that just ended is closed before start moves on to the new one.
      if (closed && segment(prev, start)) return true;
      start = q;
    } else if (segment(prev, q)) {
      return true;
    }
    prev = q;
  }
  // No contour start follows the last contour, so its closing segment is handled here.
  return closed && segment(prev, start);
}

const Brush* HitBrush() { return CurrentBrush; }

DabBox CurrentDabBox() {
  const Brush* b = HitBrush();
  if (!b) return DabBox{2, 2, 2, 2};
  return PathDabBox(b->maskWidth, b->maskHeight, b->handleX, b->handleY);
}

}  // namespace

// A glyph or a stroke has tens to hundreds of points: blocks of 64 points and growing, so a
// path takes a handful of allocations instead of one a point.
struct PathPointBlock {
  PathPointBlock* next;
  LONG size;
  // Really holds size entries; the allocation is computed from the offset of this array.
  PathPoint points[1];
};

// Blocks hold 64, 128, 256 and so on up to 4096 points. They are not moved when the path grows, so
// pointers to points and list links stay valid. The new point is not in any list yet.
PathPoint* PathNewPoint(Path* path) {
  if (path->freePoints <= 0) {
    const LONG size = path->pointBlocks ? std::min<LONG>(path->pointBlocks->size * 2, 4096) : 64;
    auto* b = static_cast<PathPointBlock*>(
        AllocMemoryQk(offsetof(PathPointBlock, points) + sizeof(PathPoint) * (size_t)size, 0));
    if (!b) return nullptr;
    b->next = path->pointBlocks;
    b->size = size;
    path->pointBlocks = b;
    path->freePoint = b->points;
    path->freePoints = size;
  }
  PathPoint* p = path->freePoint++;
  --path->freePoints;
  *p = PathPoint{};
  return p;
}

Path* PathNew() {
  auto* path = static_cast<Path*>(AllocMemoryQk(sizeof(Path), 1));
  if (!path) return nullptr;
  NewList(&path->points);
  path->pointList = &path->points;
  return path;
}

PathPoint* PathAddPoint(Path* path, double x, double y, UWORD kind, UBYTE flags) {
  PathPoint* p = PathNewPoint(path);
  if (!p) return nullptr;
  p->x = x;
  p->y = y;
  p->kind = kind;
  p->flags = flags;
  AddTail(path->pointList, &p->node);
  return p;
}

LONG PathCountPoints(const Path* path) {
  LONG n = 0;
  for (PathPoint* p = First(path); p; p = Next(p)) ++n;
  return n;
}

// Returns 0 when memory runs out, with the splits made so far kept. The kind of a segment's end
// point decides whether it is curved. A closing segment runs to the last value plus 1, so after a
// last value of 3 its first midpoint gets 3.5 rather than falling back towards the start's value.
int PathFlatten(Path* path) {
  PathPoint* p = First(path);
  if (!p) return 1;
  p->flags |= PATH_POINT_CONTOUR_START;
  bool closed = path->flags & PATH_CLOSED;
  PathPoint* start = p;
  while (p) {
    PathPoint* q = Next(p);  // taken before the split inserts points after p
    if (q && !(q->flags & PATH_POINT_CONTOUR_START)) {
      if (q->kind == PATH_KIND_CUBIC && !FlattenCubic(path, p, q, q->value, 0)) return 0;
    } else if (closed && start->kind == PATH_KIND_CUBIC && p != start) {
      // The closing segment back to the contour's first point.
      if (!FlattenCubic(path, p, start, p->value + 1.0, 0)) return 0;
    }
    if (q && (q->flags & PATH_POINT_CONTOUR_START)) start = q;
    p = q;
  }
  return 1;
}

// The points are not freed one by one, because they all lie inside the blocks. The path itself
// goes last, since the block list hangs from it.
void PathFree(Path* path) {
  if (!path) return;
  PathClearFlattened(path);
  FreeMemoryQk(path->edges);
  path->edges = nullptr;
  while (PathPointBlock* b = path->pointBlocks) {
    path->pointBlocks = b->next;
    FreeMemoryQk(b);
  }
  FreeMemoryQk(path);
}

// The handle is a fraction of the mask in 65536ths, multiplied in 64 bits to avoid overflow. A
// width of 20 with handle 32768 gives 10 + 1 = 11 on the left and 20 - 11 + 2 = 11 on the right.
// The far sides are computed before the minimum of 2 is applied.
DabBox PathDabBox(LONG maskWidth, LONG maskHeight, LONG handleX, LONG handleY) {
  DabBox b;
  b.left = (LONG)(((int64_t)handleX * maskWidth) >> 16) + 1;
  b.right = maskWidth - b.left + 2;
  b.top = (LONG)(((int64_t)handleY * maskHeight) >> 16) + 1;
  b.bottom = maskHeight - b.top + 2;
  b.left = std::max<LONG>(b.left, 2);
  b.right = std::max<LONG>(b.right, 2);
  b.top = std::max<LONG>(b.top, 2);
  b.bottom = std::max<LONG>(b.bottom, 2);
  return b;
}

int PathDrawOutline(Path* path, LONG budget) {
  if (!PathFlatten(path)) return 0;
  ResetBrushDabPosition();
  DabBatchScope batch;
  QkTimer timer;
  StartTimerQk(&timer);
  // Smear stepping paints segment by segment as the walk goes. Other modes only gather coverage
  // and compose it once at the end, which an early return skips.
  const bool atOnce = DrawModeFlags & DRAWMODE_SMEAR_STEPPING;
  auto walk = [&](const PathPoint* a, const PathPoint* b) {
    const LONG left = budget > 0 ? budget - ElapsedTimeQk(&timer) : budget;
    return atOnce ? PaintDabSegment(a->x, a->y, b->x, b->y, left) : AccumulateDabSegment(a->x, a->y, b->x, b->y, left);
  };
  PathPoint* p = First(path);
  if (p) {
    const bool closed = path->flags & PATH_CLOSED;
    PathPoint* start = p;
    PathPoint* prev = p;
    for (PathPoint* q = Next(p); q; q = Next(q)) {
      if (q->flags & PATH_POINT_CONTOUR_START) {
        if (closed && !walk(prev, start)) return 0;
        start = q;
      } else if (!walk(prev, q)) {
        return 0;
      }
      prev = q;
    }
    if (closed && !walk(prev, start)) return 0;
  }
  if (!atOnce) ComposeStrokeParallel(1);
  return 1;
}

// Stamps one dab on each flattened point rather than along the segments. The clock is read every
// 20 points, and drawing stops only when the budget is spent and a message is waiting. A budget of
// 0 or less runs to the end.
int PathDrawOutlineInterruptible(Path* path, LONG budget) {
  if (!PathFlatten(path)) return 0;
  ResetBrushDabPosition();
  QkTimer timer;
  StartTimerQk(&timer);
  LONG count = 0;
  for (PathPoint* p = First(path); p; p = Next(p)) {
    StampBrushDab(p->x, p->y);
    if (budget > 0 && ++count == 20) {
      if (ElapsedTimeQk(&timer) > budget && AnyMsgsWaitingQk()) return 0;
      count = 0;
    }
  }
  return 1;
}

int PathHitTest(Path* path, double x, double y) {
  if (!PathFlatten(path)) return 0;
  DabBox box = CurrentDabBox();
  return WalkSegments(path, [&](const PathPoint* a, const PathPoint* b) {
    // With the upper end first, the vertical range test needs no minimum or maximum.
    const PathPoint* u = a->y <= b->y ? a : b;  // upper end first
    const PathPoint* w = a->y <= b->y ? b : a;
    if (x < std::min(u->x, w->x) - box.left || x > std::max(u->x, w->x) + box.right) return false;
    if (y < u->y - box.top || y > w->y + box.bottom) return false;
    double dx = w->x - u->x, dy = w->y - u->y;
    // The range tests above have already passed, so a segment without length is a hit; returning
    // here also avoids dividing by zero.
    if (dx == 0 && dy == 0) return true;
    // Dividing by the larger difference keeps the slope within 1. From (0, 0) to (10, 5), x = 4
    // gives a line height of 2, so a box of 2 each way accepts y from 0 to 4.
    if (std::fabs(dx) >= std::fabs(dy)) {
      double ly = u->y + (x - u->x) * dy / dx;
      return y >= ly - box.top && y <= ly + box.bottom;
    }
    double lx = u->x + (y - u->y) * dx / dy;
    return x >= lx - box.left && x <= lx + box.right;
  }) ? 1 : 0;
}

// Points added by flattening count as well, so a curve can be hit between the points it was built
// from. Running out of memory reads as a miss.
int PathHitTestPoints(Path* path, double x, double y) {
  if (!PathFlatten(path)) return 0;
  DabBox box = CurrentDabBox();
  for (PathPoint* p = First(path); p; p = Next(p)) {
    if (x >= p->x - box.left && x <= p->x + box.right && y >= p->y - box.top && y <= p->y + box.bottom) return 1;
  }
  return 0;
}
