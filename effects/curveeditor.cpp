// The curve editor gadget: a lookup table edited through control points joined by a line, a
// parabola or a not-a-knot cubic spline, or drawn freehand.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "effects/gadgets.h"
#include "palettes/gadgethelp.h"

namespace {

using Editor = VelmoCurveEditorData;
using Point = VelmoCurvePoint;

// Null until QK_MSG_CREATE has stored a record in the item, which is why the message handlers test
// for it.
Editor* EditorOf(QkItem* item) { return item ? static_cast<Editor*>(*GetCustomStructQk(item)) : nullptr; }
QkNativeBitmap* Bitmap(Editor* e) { return static_cast<QkNativeBitmap*>(e->bitmap); }

// The table is square: count - 1 is both the last index and the largest value, 255 for a table of
// 256.
double Top(const Editor* e) { return e->count - 1; }

// Maps index 0 to column 0 and the last index to column plotWidth - 1. With plotWidth 101 and
// count 256, index 51 lands on column 20.
LONG ColumnOf(const Editor* e, double index) {
  return (LONG)std::lround(index * (e->plotWidth - 1) / Top(e));
}
// Rows count downwards, so the value is flipped: the largest value is row 0 and value 0 is row
// plotHeight - 1.
LONG RowOf(const Editor* e, double value) {
  return (LONG)std::lround((Top(e) - value) * (e->plotHeight - 1) / Top(e));
}
// Inverse of RowOf but without rounding, so callers decide how to round or clamp. It divides by
// plotHeight - 1; RESIZE accepts no plot lower than 3 rows.
double ValueOfRow(const Editor* e, double row) { return Top(e) - Top(e) * row / (e->plotHeight - 1); }
// Rounds to the nearest index, whereas IndexOfColumnClick truncates. With plotWidth 101 and count
// 256, column 50 gives 128 here and 127 there.
LONG IndexOfColumnDrag(const Editor* e, LONG x) {
  return e->plotWidth > 1 ? (LONG)std::lround(Top(e) * x / (double)(e->plotWidth - 1)) : 0;
}
LONG IndexOfColumnClick(const Editor* e, LONG x) {
  return e->plotWidth > 1 ? (e->count - 1) * x / (e->plotWidth - 1) : 0;
}

// Keeps the doubly linked list in ascending index order, which Recompute and the neighbour tests
// in MovePoint depend on. The plot size must be set first, as column and row are derived from it.
// If the allocation fails the list is unchanged.
void AddPoint(Editor* e, LONG index, double value) {
  auto* p = static_cast<Point*>(AllocMemoryQk(sizeof(Point), 1));
  if (!p) return;
  p->index = index;
  p->value = value;
  p->column = ColumnOf(e, index);
  p->row = RowOf(e, value);
  // After the last point whose index is smaller, so before points with an equal one.
  Point* after = nullptr;
  for (Point* q = e->points; q && q->index < index; q = q->next) after = q;
  if (!after) {
    p->next = e->points;
    if (e->points) e->points->previous = p;
    e->points = p;
  } else {
    p->next = after->next;
    p->previous = after;
    if (after->next) after->next->previous = p;
    after->next = p;
  }
  ++e->pointCount;
}

// Frees p, so a caller walking the list must not read p->next afterwards. Clearing grabbed keeps a
// running drag from pointing at freed memory.
void RemovePoint(Editor* e, Point* p) {
  if (p->previous) p->previous->next = p->next;
  else e->points = p->next;
  if (p->next) p->next->previous = p->previous;
  if (e->grabbed == p) e->grabbed = nullptr;
  FreeMemoryQk(p);
  --e->pointCount;
}

void RemoveAllPoints(Editor* e) {
  while (e->points) RemovePoint(e, e->points);
}

// One interpolation over the points (x, y): writes out[x] for every whole x from the first
// point on, up to the last (the line and the parabola include it).
template <class Out>
void Interpolate(Editor* e, const std::vector<double>& xs, const std::vector<double>& ys, Out out) {
  const size_t n = xs.size();
  if (n == 2) {
    const double h = xs[1] - xs[0];
    // Both ends are written. When the two points share one x the loop runs once and writes the
    // first y, avoiding a division by zero.
    for (LONG x = (LONG)xs[0]; x <= (LONG)xs[1]; ++x) out(x, h != 0 ? ys[0] + (ys[1] - ys[0]) * (x - xs[0]) / h : ys[0]);
    return;
  }
  if (n == 3) {
    // Lagrange form of the parabola through three points: each weight is 1 at its own point and 0
    // at the other two. If two points share an x nothing is written, and the output keeps what it
    // held.
    const double d01 = xs[0] - xs[1], d02 = xs[0] - xs[2], d12 = xs[1] - xs[2];
    if (d01 == 0 || d02 == 0 || d12 == 0) return;
    for (LONG x = (LONG)xs[0]; x <= (LONG)xs[2]; ++x) {
      const double l0 = (x - xs[1]) * (x - xs[2]) / (d01 * d02);
      const double l1 = (x - xs[0]) * (x - xs[2]) / (-d01 * d12);
      const double l2 = (x - xs[0]) * (x - xs[1]) / (d02 * d12);
      out(x, ys[0] * l0 + ys[1] * l1 + ys[2] * l2);
    }
    return;
  }
  // With no point or one point there is nothing to join; Recompute's flat fills already cover the
  // single point.
  if (n < 4) return;
  // The slopes of the not-a-knot spline from the tridiagonal system; the workspace holds
  // h, delta, the three diagonals, the right side and the slopes.
  if (e->scratchPoints < (int32_t)n) {
    // The workspace only grows and is kept between calls. On failure scratchPoints becomes 0, so
    // the next call tries to allocate again.
    FreeMemoryQk(e->scratch);
    e->scratch = static_cast<double*>(AllocMemoryQk(sizeof(double) * 9 * n, 1));
    e->scratchPoints = e->scratch ? (int32_t)n : 0;
    if (!e->scratch) return;
  }
  double* h = e->scratch;
  double* delta = h + n;
  double* sub = delta + n;
  double* diag = sub + n;
  double* super = diag + n;
  double* rhs = super + n;
  double* d = rhs + n;
  for (size_t i = 0; i + 1 < n; ++i) {
    h[i] = xs[i + 1] - xs[i];
    // The x positions must strictly increase. Otherwise the spline gives up before writing
    // anything, and the output keeps its former contents between the points.
    if (h[i] <= 0) return;
    delta[i] = (ys[i + 1] - ys[i]) / h[i];
  }
  // The end rows express the not-a-knot condition, by which the first two intervals share one
  // cubic, and likewise the last two. With unit spacing the first row reads d0 + 2 d1 = (5 delta0
  // + delta1) / 2; a straight line of slope 1 gives 3 on both sides.
  const double x31 = h[0] + h[1], xn = h[n - 3] + h[n - 2];
  sub[0] = 0, diag[0] = h[1], super[0] = x31;
  rhs[0] = ((h[0] + 2 * x31) * h[1] * delta[0] + h[0] * h[0] * delta[1]) / x31;
  // The inner rows make the second derivative continuous at each inner point. With unit spacing
  // the coefficients are 1, 4, 1 and the right side is 3 (delta[i - 1] + delta[i]).
  for (size_t i = 1; i + 1 < n; ++i) {
    sub[i] = h[i], diag[i] = 2 * (h[i - 1] + h[i]), super[i] = h[i - 1];
    rhs[i] = 3 * (h[i] * delta[i - 1] + h[i - 1] * delta[i]);
  }
  sub[n - 1] = xn, diag[n - 1] = h[n - 3], super[n - 1] = 0;
  rhs[n - 1] = (h[n - 2] * h[n - 2] * delta[n - 3] + (2 * xn + h[n - 2]) * h[n - 3] * delta[n - 2]) / xn;
  // Thomas algorithm.
  for (size_t i = 1; i < n; ++i) {
    if (diag[i - 1] == 0) return;
    const double w = sub[i] / diag[i - 1];
    diag[i] -= w * super[i - 1];
    rhs[i] -= w * rhs[i - 1];
  }
  if (diag[n - 1] == 0) return;
  d[n - 1] = rhs[n - 1] / diag[n - 1];
  // Back substitution from the last slope to the first. The test decrements i after comparing, so
  // the unsigned counter handles n - 2 down to 0 without wrapping.
  for (size_t i = n - 1; i-- > 0;) d[i] = (rhs[i] - super[i] * d[i + 1]) / diag[i];
  // Cubic Hermite evaluation from the end values and slopes of each interval. An interval leaves
  // out its right end, so the last point's x is not written here; Recompute has filled it
  // beforehand.
  for (size_t k = 0; k + 1 < n; ++k)
    for (LONG x = (LONG)xs[k]; x < (LONG)xs[k + 1]; ++x) {
      const double t = (x - xs[k]) / h[k], t2 = t * t, t3 = t2 * t;
      out(x, (2 * t3 - 3 * t2 + 1) * ys[k] + (t3 - 2 * t2 + t) * h[k] * d[k] + (-2 * t3 + 3 * t2) * ys[k + 1] +
                 (t3 - t2) * h[k] * d[k + 1]);
    }
}

// Turns drawn rows back into whole table values. With plotHeight 101 and count 256, row 50 gives
// 127.5, stored as 128.
void TableFromFreehand(Editor* e) {
  if (!e->freehand || !e->table || e->plotWidth < 1 || e->plotHeight < 2) return;
  for (LONG i = 0; i < e->count; ++i) {
    // Index count - 1 reaches the last column exactly. A table longer than the plot is wide reads
    // some columns more than once, and a shorter one skips columns.
    const LONG x = (e->plotWidth - 1) * i / (e->count - 1);
    e->table[i] = (double)std::lround(Top(e) - e->freehand[x] * Top(e) / (e->plotHeight - 1));
  }
}

// In freehand mode the drawn rows are the source and the table follows. In the other modes the
// points are the source, and both the table and the rows are rebuilt from them.
void Recompute(Editor* e) {
  if (!e->table) return;
  if (e->mode == VELMO_CURVE_FREEHAND) {
    TableFromFreehand(e);
  } else {
    // A point dragged past a neighbour stays in the list but is left out here, so the curve shows
    // what releasing it now would give, and the remaining positions stay in order.
    std::vector<Point*> live;
    for (Point* p = e->points; p; p = p->next)
      if (!p->deleted) live.push_back(p);
    if (!live.empty()) {
      const Point* first = live.front();
      const Point* last = live.back();
      // The curve runs flat outside the outermost points. These fills come before the
      // interpolation, which overwrites what it covers and, for the spline, relies on the last
      // point being set already.
      for (LONG i = 0; i < first->index && i < e->count; ++i) e->table[i] = first->value;
      for (LONG i = std::max<LONG>(last->index, 0); i < e->count; ++i) e->table[i] = last->value;
      if (e->freehand) {
        for (LONG x = 0; x < first->column && x < e->plotWidth; ++x) e->freehand[x] = first->row;
        for (LONG x = std::max<LONG>(last->column, 0); x < e->plotWidth; ++x) e->freehand[x] = last->row;
      }
      std::vector<double> xs, ys;
      for (const Point* p : live) xs.push_back(p->index), ys.push_back(p->value);
      Interpolate(e, xs, ys, [&](LONG x, double v) {
        if (x >= 0 && x < e->count) e->table[x] = v;
      });
      // The drawn curve is interpolated separately from pixel positions instead of being scaled
      // from the table, so it has a value for each column whatever the table's length.
      if (e->freehand) {
        xs.clear(), ys.clear();
        for (const Point* p : live) xs.push_back(p->column), ys.push_back(p->row);
        Interpolate(e, xs, ys, [&](LONG x, double v) {
          if (x >= 0 && x < e->plotWidth) e->freehand[x] = v;
        });
      }
    }
  }
  // The parabola and the spline can overshoot their points, so the table is limited to 0 to count
  // - 1. The drawn rows are not limited here; Draw does that as it reads them.
  for (LONG i = 0; i < e->count; ++i) e->table[i] = std::clamp(e->table[i], 0.0, Top(e));
}

// Replaces the points with eight samples spread evenly over the table. For 256 entries their
// indexes are 0, 36, 72, 109, 145, 182, 218 and 255.
void ResetPointsFromTable(Editor* e) {
  RemoveAllPoints(e);
  if (e->table)
    for (LONG k = 0; k <= 7; ++k) {
      const LONG index = (e->count - 1) * k / 7;
      AddPoint(e, index, e->table[index]);
    }
  Recompute(e);
}

void FreehandFromTable(Editor* e) {
  if (!e->freehand || !e->table || e->plotWidth < 2) return;
  for (LONG x = 0; x < e->plotWidth; ++x)
    e->freehand[x] = (Top(e) - e->table[(e->count - 1) * x / (e->plotWidth - 1)]) * (e->plotHeight - 1) / Top(e);
}

// Moves the curve k percent of the way to a straight line between its ends. With k = 10, a row 20
// pixels off the line ends up 18 off.
void Smooth(Editor* e, double k) {
  if (e->plotWidth < 2) return;
  if (e->mode == VELMO_CURVE_FREEHAND) {
    if (!e->freehand) return;
    const double a = e->freehand[0], b = e->freehand[e->plotWidth - 1];
    for (LONG x = 0; x < e->plotWidth; ++x) {
      const double line = a + (b - a) * x / (e->plotWidth - 1);
      e->freehand[x] += (line - e->freehand[x]) * k / 100.0;
    }
    TableFromFreehand(e);
    return;
  }
  Point* first = e->points;
  Point* last = first;
  while (last && last->next) last = last->next;
  if (!first) return;
  // The line spans the whole plot width, from the first point's row at column 0 to the last
  // point's row at the last column.
  const double a = first->row, b = last->row;
  for (Point* p = e->points; p; p = p->next) {
    const double line = a + (b - a) * p->column / (e->plotWidth - 1);
    const double row = p->row + (line - p->row) * k / 100.0;
    p->row = (LONG)std::trunc(row);
    // The value comes from the unrounded row, so it can be finer than the truncated row shown. The
    // table is not touched here; the next Recompute, which Draw runs, brings it up to date.
    p->value = (double)std::lround(ValueOfRow(e, row));
  }
}

// Brings the table up to date, paints everything into the off-screen bitmap and then copies it to
// the item in one step. A context passed as held stays open for its owner; with null, one is
// opened and closed here.
void Draw(QkItem* item, Editor* e, QkDrawInfo* held) {
  QkNativeBitmap* bm = Bitmap(e);
  if (!bm) return;
  Recompute(e);
  QkDrawInfo* info = DrawBeginNativeQk(bm);
  if (!info) return;
  const LONG W = e->plotWidth, H = e->plotHeight, L = e->left, T = e->top;
  SetPenQk(info, QK_PEN_RGB | e->background);
  FillRectQk(info, 0, 0, bm->width, bm->height);
  SetPenQk(info, QK_PEN_RGB | e->gridColor);
  // Testing the division count in the condition skips the grid, and the division by zero, when it
  // is 0. Ten divisions draw eleven lines, both edges included.
  for (LONG k = 0; k <= e->divisionsY && e->divisionsY > 0; ++k) {
    const LONG y = T + (LONG)std::lround((H - 1) * (double)k / e->divisionsY);
    DrawLineQk(info, L, y, L + W - 1, y);
  }
  for (LONG k = 0; k <= e->divisionsX && e->divisionsX > 0; ++k) {
    const LONG x = L + (LONG)std::lround((W - 1) * (double)k / e->divisionsX);
    DrawLineQk(info, x, T, x, T + H - 1);
  }
  // The frame takes the two outermost pixels on each side, inside the 3-pixel margin that RESIZE
  // leaves around the plot.
  const LONG r = bm->width - 1, b = bm->height - 1;
  SetPenQk(info, 19);
  DrawRectQk(info, 0, 0, bm->width, bm->height);
  SetPenQk(info, 9);
  DrawLineQk(info, r - 1, 1, r - 1, b - 1);
  DrawLineQk(info, 1, b - 1, r - 1, b - 1);
  SetPenQk(info, 13);
  DrawLineQk(info, 1, 1, 1, b - 1);
  DrawLineQk(info, 1, 1, r - 1, 1);
  SetPenQk(info, QK_PEN_RGB | e->curveColor);
  if (e->mode != VELMO_CURVE_FREEHAND)
    for (Point* p = e->points; p; p = p->next)
      if (!p->deleted) FillRectQk(info, L + p->column - 2, T + p->row - 2, 5, 5);
  if (e->freehand)
    for (LONG x = 1; x < W; ++x) {
      // Interpolated rows may lie outside the plot, so they are limited for drawing only and the
      // stored rows stay as they are.
      const LONG y0 = std::clamp<LONG>((LONG)e->freehand[x - 1], 0, H - 1);
      const LONG y1 = std::clamp<LONG>((LONG)e->freehand[x], 0, H - 1);
      DrawLineQk(info, L + x - 1, T + y0, L + x, T + y1);
    }
  DrawEndQk(info);
  QkDrawInfo* out = held ? held : DrawBeginQk(item);
  if (!out) return;
  DrawBitmapQk(out, bm, 0, 0);
  if (!held) DrawEndQk(out);
}

// Clearing both pointers makes Draw and PRESS do nothing until a RESIZE allocates them again.
void FreeBitmaps(Editor* e) {
  FreeNativeBitmapQk(Bitmap(e));
  e->bitmap = nullptr;
  FreeMemoryQk(e->freehand);
  e->freehand = nullptr;
}

void Report(QkHookMessage* m, ULONG qualifier) {
  m->resultEvent = QK_EV_GADGET;
  m->resultCode = (LONG)qualifier;
}

// Movement is added up in dragX and dragY, which are neither snapped nor clamped. The point thus
// follows the pointer again once Shift is released or the pointer returns to the plot. The caller
// checks that a point is grabbed.
void MovePoint(Editor* e, QkHookMessage* m) {
  Point* p = e->grabbed;
  const LONG W = e->plotWidth, H = e->plotHeight;
  p->dragX += m->dx;
  p->dragY += m->dy;
  LONG column, row;
  if ((m->qualifier & QK_QUAL_SHIFT) && e->divisionsX > 0 && e->divisionsY > 0) {
    // Shift snaps to the grid. With a width of 250 and 10 divisions a step is 25, so a dragX of 60
    // becomes column 50.
    const double sx = (double)W / e->divisionsX, sy = (double)H / e->divisionsY;
    column = (LONG)(std::lround(p->dragX / sx) * sx);
    row = (LONG)(std::lround(p->dragY / sy) * sy);
  } else {
    column = (LONG)std::trunc(p->dragX);
    row = (LONG)std::trunc(p->dragY);
  }
  column = std::clamp<LONG>(column, 0, W - 1);
  // The last two points cannot be removed by dragging: the moved one stops one column short of the
  // other. With more points, crossing a neighbour only marks it deleted; moving back clears the
  // mark, and RELEASE does the removal.
  if (e->pointCount == 2) {
    if (p->next && column >= p->next->column) column = p->next->column - 1;
    if (p->previous && column <= p->previous->column) column = p->previous->column + 1;
    p->deleted = 0;
  } else {
    p->deleted = (p->next && column >= p->next->column) || (p->previous && column <= p->previous->column);
  }
  p->column = column;
  p->index = std::clamp<LONG>(IndexOfColumnDrag(e, column), 0, e->count - 1);
  p->row = std::clamp<LONG>(row, 0, H - 1);
  p->value = std::clamp(ValueOfRow(e, row), 0.0, Top(e));
}

void MoveFreehand(Editor* e, QkHookMessage* m) {
  if (!e->freehand) return;
  const LONG c = std::clamp<LONG>(m->x - e->left, 0, e->plotWidth - 1);
  const LONG r = std::clamp<LONG>(m->y - e->top, 0, e->plotHeight - 1);
  const LONG lc = e->lastColumn, lr = e->lastRow;
  e->freehand[c] = r;
  // Fills the columns passed since the last message, since a fast pointer skips some. Going from
  // column 10, row 20 to column 14, row 40 writes 20, 25, 30 and 35 to columns 10 to 13, and
  // column 14 holds 40.
  if (c > lc)
    for (LONG x = lc; x < c; ++x) e->freehand[x] = lr + (r - lr) * (x - lc) / (c - lc);
  else if (c < lc)
    for (LONG x = c; x < lc; ++x) e->freehand[x] = r + (lr - r) * (x - c) / (lc - c);
  e->lastColumn = c, e->lastRow = r;
}

void RedrawPartners() {
  for (LONG id : {100, 103, 105}) UpdateGadgetQk(id);
}

}  // namespace

// Answers 0 when CREATE or RESIZE cannot set up what it needs and 1 otherwise, also for messages
// it does not handle. The state of a drag lives in the record from PRESS through MOVE to RELEASE.
intptr_t HandleCurveEditor(QkHookMessage* m) {
  QkItem* item = m->item;
  Editor* e = EditorOf(item);
  switch (m->message) {
    case QK_MSG_CREATE:
      if (e) break;
      e = static_cast<Editor*>(AllocMemoryQk(sizeof(Editor), 1));
      if (!e) return 0;
      *GetCustomStructQk(item) = e;
      e->mode = VELMO_CURVE_SPLINE;
      // The table starts as the record's own, but everything reads and writes it through this
      // pointer. DESTROY does not free it separately.
      e->table = e->ownTable;
      e->count = 256;
      e->divisionsX = e->divisionsY = 10;
      e->background = gadget::PenColor(20);
      e->curveColor = gadget::PenColor(21);
      e->gridColor = 0x505050;
      e->item = item;
      break;
    case QK_MSG_RESIZE: {
      if (!e) return 0;
      FreeBitmaps(e);
      // The old bitmap is already gone, so an item this small draws nothing and takes no presses.
      // The smallest accepted side, 9, leaves a plot of 3, which keeps the divisions by plot size
      // minus 1 valid.
      if (item->width <= 8 || item->height <= 8) return 0;
      e->bitmap = AllocNativeBitmapQk(item->width, item->height, SuggestedDepthQk());
      if (!e->bitmap) return 0;
      e->left = e->top = 3;
      e->plotWidth = item->width - 6;
      e->plotHeight = item->height - 6;
      e->freehand = static_cast<double*>(AllocMemoryQk(sizeof(double) * e->plotWidth, 1));
      if (!e->freehand) {
        FreeBitmaps(e);
        return 0;
      }
      // A resize keeps the user's points, placed again on the new plot.
      if (!e->points) {
        // The starting points lie on the diagonal, so each index maps to itself. This must follow
        // the setting of the plot size, which AddPoint uses.
        for (LONG v : {0, 85, 170, 255}) AddPoint(e, v, v);
      } else {
        // Index and value are what a point keeps across sizes; column and row are derived from
        // them again.
        for (Point* p = e->points; p; p = p->next) p->column = ColumnOf(e, p->index), p->row = RowOf(e, p->value);
      }
      // The rows were freed with the old bitmap, so a freehand curve is recovered from the table.
      // In the other modes the next Draw rebuilds them from the points.
      if (e->mode == VELMO_CURVE_FREEHAND) FreehandFromTable(e);
      break;
    }
    case QK_MSG_FREE_BITMAPS:
      if (e) FreeBitmaps(e);
      break;
    case QK_MSG_DESTROY:
      if (!e) break;
      // A drag cut short by the item's removal still has its drawing context open, and the record
      // holding it is about to be freed.
      if (e->drawInfo) DrawEndQk(static_cast<QkDrawInfo*>(e->drawInfo));
      FreeBitmaps(e);
      RemoveAllPoints(e);
      FreeMemoryQk(e->scratch);
      FreeMemoryQk(e);
      *GetCustomStructQk(item) = nullptr;
      break;
    case QK_MSG_DRAW:
    case QK_MSG_REDRAW:
      if (e) Draw(item, e, static_cast<QkDrawInfo*>(e->drawInfo));
      break;
    case QK_MSG_PRESS: {
      if (!e || !e->bitmap) break;
      const LONG px = m->x - e->left, py = m->y - e->top;
      if (e->mode == VELMO_CURVE_FREEHAND) {
        if (!e->freehand) break;
        e->lastColumn = std::clamp<LONG>(px, 0, e->plotWidth - 1);
        e->lastRow = std::clamp<LONG>(py, 0, e->plotHeight - 1);
        e->freehand[e->lastColumn] = e->lastRow;
      } else {
        e->grabbed = nullptr;
        // Only the horizontal distance counts, and the first point within 5 columns wins, not the
        // nearest: with points at columns 40 and 46, a press at 45 grabs the one at 40.
        for (Point* p = e->points; p; p = p->next)
          if (std::abs(p->column - px) <= 5) {
            e->grabbed = p;
            break;
          }
        if (!e->grabbed) {
          const LONG column = std::clamp<LONG>(px, 0, e->plotWidth - 1);
          const LONG row = std::clamp<LONG>(py, 0, e->plotHeight - 1);
          const LONG index = IndexOfColumnClick(e, column);
          AddPoint(e, index, std::clamp(ValueOfRow(e, row), 0.0, Top(e)));
          // AddPoint returns nothing, so the new point is looked up by index. It was inserted
          // ahead of others with the same index, so the first match is the new one.
          for (Point* p = e->points; p; p = p->next)
            if (p->index == index) {
              e->grabbed = p;
              break;
            }
          Recompute(e);
        }
        // The drag starts from the point's own position, not the pointer's, so a press slightly
        // beside it does not make it jump.
        if (e->grabbed) e->grabbed->dragX = e->grabbed->column, e->grabbed->dragY = e->grabbed->row;
      }
      item->pressed = 1;
      // The context opened here serves each redraw of the drag and is closed on RELEASE.
      if (!e->drawInfo) e->drawInfo = DrawBeginQk(item);
      Draw(item, e, static_cast<QkDrawInfo*>(e->drawInfo));
      Report(m, QK_QUAL_PRESSED);
      break;
    }
    case QK_MSG_MOVE:
      if (!e || !item->pressed || !e->bitmap) break;
      if (e->mode == VELMO_CURVE_FREEHAND) MoveFreehand(e, m);
      else if (e->grabbed) MovePoint(e, m);
      Draw(item, e, static_cast<QkDrawInfo*>(e->drawInfo));
      Report(m, QK_QUAL_DRAGGING);
      break;
    case QK_MSG_RELEASE:
      if (!e || !item->pressed) break;
      // The removal and redraw come before the context is closed, because this Draw still uses it.
      // RemovePoint also clears grabbed.
      if (e->grabbed && e->grabbed->deleted) {
        RemovePoint(e, e->grabbed);
        Recompute(e);
        Draw(item, e, static_cast<QkDrawInfo*>(e->drawInfo));
      }
      if (e->drawInfo) DrawEndQk(static_cast<QkDrawInfo*>(e->drawInfo));
      e->drawInfo = nullptr;
      item->pressed = 0;
      e->grabbed = nullptr;
      Report(m, QK_QUAL_RELEASED);
      break;
    case QK_MSG_KEY: {
      if (!e) break;
      const LONG key = (LONG)m->value;
      // Switching to freehand keeps the current shape, as the rows already hold the drawn curve.
      // Switching back samples new points from the table, so the earlier points are lost. Other
      // keys leave without a redraw.
      if (key == 's') Smooth(e, 10);
      else if (key == 'f') e->mode = VELMO_CURVE_FREEHAND;
      else if (key == 'c') {
        e->mode = VELMO_CURVE_SPLINE;
        ResetPointsFromTable(e);
      } else break;
      Draw(item, e, nullptr);
      RedrawPartners();
      break;
    }
    case QK_MSG_COMMAND:
      if (!e) break;
      // These commands change the data without drawing, so the new curve appears with the next
      // redraw. Smoothing by command works in freehand mode only, unlike the 's' key.
      if (m->command == VELMO_CURVE_RESET_POINTS) ResetPointsFromTable(e);
      else if (m->command == VELMO_CURVE_SMOOTH && e->mode == VELMO_CURVE_FREEHAND) Smooth(e, m->argument);
      else if (m->command == VELMO_CURVE_FROM_TABLE) FreehandFromTable(e);
      break;
    default: break;
  }
  return 1;
}
