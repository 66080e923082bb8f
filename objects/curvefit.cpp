// Curve fitting (cubic Bezier segments fitted by least squares to chord-length parameters,
// refined by Newton steps and split at the point of largest error) and Make Curve, which
// turns the selected strokes into curve objects in their place.
#include <cmath>
#include <cstring>
#include <vector>

#include "core/changes.h"
#include "document/document.h"
#include "document/undo.h"
#include "engine/brush.h"
#include "objects/curve.h"
#include "objects/stroke.h"

// Fits cubic Bezier segments to the points of a stroke and puts a curve object in the stroke's
// place. CurveFitPoints finds the end tangents; FitCubicSegment fits one segment, refines it or
// splits and recurses, and hands finished segments to a sink in path order. The sink
// AppendFittedSegment reaches its curve through the global CurveFitTarget, which FitCurveToStroke
// sets before the fit and clears afterwards. ConvertSelectedToCurves walks the selection and
// records the undo step first, because each conversion frees the old object.
CurveShape* CurveFitTarget = nullptr;

namespace {

struct Vec {
  double x, y;
};
inline Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y}; }
inline Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
inline Vec operator*(Vec a, double s) { return {a.x * s, a.y * s}; }
inline double Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }
inline double Length(Vec a) { return std::sqrt(Dot(a, a)); }
inline Vec Normalized(Vec a) {
  const double l = Length(a);
  return l != 0 ? a * (1.0 / l) : a;
}
inline Vec At(const FitPoint* d, LONG i) { return {d[i].x, d[i].y}; }

// Compared with squared distances, so 4.0 stands for 2 pixels.
constexpr double kError = 4.0;
constexpr int kRefinements = 5;
constexpr double kCornerLimit = 0.6283185307179586;  // pi / 5

Vec Bezier(const Vec* q, int degree, double u) {
  Vec t[4];
  for (int i = 0; i <= degree; ++i) t[i] = q[i];
  for (int i = 1; i <= degree; ++i)
    for (int j = 0; j <= degree - i; ++j) t[j] = t[j] * (1 - u) + t[j + 1] * u;
  return t[0];
}

void Hand(FitSink sink, Vec p0, Vec p1, Vec p2, Vec p3) {
  const FitPoint s[4] = {{p0.x, p0.y, 0}, {p1.x, p1.y, 0}, {p2.x, p2.y, 0}, {p3.x, p3.y, 1}};
  sink(s);
}

// Sets u to the distance travelled along the points, scaled to run from 0 to 1: steps of length 3
// and 1 give 0, 0.75 and 1. If all the points coincide, u is 0 throughout and nothing is divided
// by 0.
void ChordLengthParameterize(FitPoint* d, LONG first, LONG last) {
  d[first].u = 0;
  for (LONG i = first + 1; i <= last; ++i) d[i].u = d[i - 1].u + Length(At(d, i) - At(d, i - 1));
  const double total = d[last].u;
  for (LONG i = first + 1; i <= last; ++i) d[i].u = total != 0 ? d[i].u / total : 0.0;
}

// The end points and tangent directions are fixed, which leaves two unknowns: how far each inner
// control point lies from its end. t2 points back from the end into the curve, so it is added to
// p3.
void GenerateBezierSegment(const FitPoint* points, LONG first, LONG last, Vec t1, Vec t2, Vec out[4]) {
  const FitPoint* d = points;
  LONG f = first, l = last;
  FitPoint five[5];
  if (last - first + 1 == 3) {
    // Three points are too few for the least squares: their midpoints join them.
    auto mid = [](const FitPoint& a, const FitPoint& b) {
      return FitPoint{(a.x + b.x) / 2, (a.y + b.y) / 2, (a.u + b.u) / 2};
    };
    // The parameters are averaged along with the positions: u of 0, 0.75 and 1 becomes 0, 0.375,
    // 0.75, 0.875 and 1, which gives three inner samples instead of one.
    five[0] = points[first];
    five[1] = mid(points[first], points[first + 1]);
    five[2] = points[first + 1];
    five[3] = mid(points[first + 1], points[last]);
    five[4] = points[last];
    d = five, f = 0, l = 4;
  }
  const Vec p0 = At(d, f), p3 = At(d, l);
  double c00 = 0, c01 = 0, c11 = 0, x0 = 0, x1 = 0;
  for (LONG i = f + 1; i < l; ++i) {
    const double u = d[i].u, v = 1 - u;
    const double b0 = v * v * v, b1 = 3 * u * v * v, b2 = 3 * u * u * v, b3 = u * u * u;
    const Vec a1 = t1 * b1, a2 = t2 * b2;
    c00 += Dot(a1, a1), c01 += Dot(a1, a2), c11 += Dot(a2, a2);
    const Vec tmp = At(d, i) - (p0 * (b0 + b1) + p3 * (b2 + b3));
    x0 += Dot(a1, tmp), x1 += Dot(a2, tmp);
  }
  double det = c00 * c11 - c01 * c01;
  // Parallel tangents can make the equations singular; a tiny determinant keeps them solvable, and
  // the check below judges the result. With a zero tangent even this is 0, and both lengths become
  // 0.
  if (det == 0) det = c00 * c11 * 1e-11;
  double alpha1 = det != 0 ? (x0 * c11 - x1 * c01) / det : 0.0;
  double alpha2 = det != 0 ? (c00 * x1 - c01 * x0) / det : 0.0;
  // A negative length would turn a handle against its tangent, so both fall back to a third of the
  // chord: ends 9 pixels apart give 3 each.
  if (alpha1 < 0 || alpha2 < 0 || !std::isfinite(alpha1) || !std::isfinite(alpha2))
    alpha1 = alpha2 = Length(p3 - p0) / 3;
  out[0] = p0, out[3] = p3;
  out[1] = p0 + t1 * alpha1;
  out[2] = p3 + t2 * alpha2;
}

double ComputeMaxFitError(const FitPoint* d, LONG first, LONG last, const Vec* q, LONG* split) {
  *split = (last - first + 1) / 2;
  double largest = 0;
  for (LONG i = first + 1; i < last; ++i) {
    const Vec e = Bezier(q, 3, d[i].u) - At(d, i);
    const double dist = Dot(e, e);
    // With >= an error of 0 still moves the split onto an inner point. It has to lie strictly
    // between first and last, or the recursion would not get shorter ranges.
    if (dist >= largest) {
      largest = dist;
      *split = i;
    }
  }
  return largest;
}

// One Newton step towards the u at which the line from p to the curve is at right angles to it. q1
// and q2 are the control points of the first and second derivatives.
double NewtonRootFind(const Vec* q, Vec p, double u) {
  Vec q1[3], q2[2];
  for (int i = 0; i < 3; ++i) q1[i] = (q[i + 1] - q[i]) * 3.0;
  for (int i = 0; i < 2; ++i) q2[i] = (q1[i + 1] - q1[i]) * 2.0;
  const Vec qu = Bezier(q, 3, u), q1u = Bezier(q1, 2, u), q2u = Bezier(q2, 1, u);
  const double numerator = Dot(qu - p, q1u);
  const double denominator = Dot(q1u, q1u) + Dot(qu - p, q2u);
  if (denominator == 0 || !std::isfinite(denominator)) return u;
  return u - numerator / denominator;
}

void ComputeCenterTangents(const FitPoint* d, LONG first, LONG last, LONG s, Vec* left, Vec* right) {
  Vec l{0, 0}, r{0, 0};
  for (LONG i = s - 1; i >= first && i >= s - 3; --i) l = l + (At(d, i) - At(d, s));
  for (LONG i = s + 1; i <= last && i <= s + 3; ++i) r = r + (At(d, i) - At(d, s));
  l = Normalized(l), r = Normalized(r);
  const double a = GetVectorAngle(l.x, l.y), b = GetVectorAngle(r.x, r.y);
  // Opposite directions differ by pi. Differences of 160 and 200 degrees are both 20 off, within
  // the 36 allowed, so it does not matter which way round the angle was measured. Beyond the limit
  // the split stays a corner.
  if (std::fabs(std::fabs(a - b) - 3.141592653589793) < kCornerLimit) {
    // Nearly opposite: a smooth point with one tangent through it.
    l = Normalized((l - r) * 0.5);
    r = l * -1.0;
  }
  *left = l, *right = r;
}

void FitCubicSegment(FitPoint* d, LONG first, LONG last, Vec t1, Vec t2, double error, FitSink sink) {
  // 1. Two points (or one).
  if (last - first + 1 <= 2) {
    // Each handle is a third of the distance long. A single point has distance 0 and yields a
    // segment whose four points coincide.
    const Vec p0 = At(d, first), p3 = At(d, last);
    const double dist = Length(p3 - p0) / 3;
    const double l1 = Length(t1), l2 = Length(t2);
    const Vec p1 = l1 != 0 ? p0 + t1 * (dist / l1) : p0;
    const Vec p2 = l2 != 0 ? p3 + t2 * (dist / l2) : p3;
    Hand(sink, p0, p1, p2, p3);
    return;
  }
  // 2.
  ChordLengthParameterize(d, first, last);
  // 3.
  Vec q[4];
  GenerateBezierSegment(d, first, last, t1, t2, q);
  LONG split = 0;
  double largest = ComputeMaxFitError(d, first, last, q, &split);
  if (largest < error) {
    Hand(sink, q[0], q[1], q[2], q[3]);
    return;
  }
  // 4.
  if (largest < error * error) {
    // Reached only with a squared error under 16, that is within 4 pixels; a worse fit is split at
    // once.
    for (int round = 0; round < kRefinements; ++round) {
      for (LONG i = first; i <= last; ++i) d[i].u = NewtonRootFind(q, At(d, i), d[i].u);
      GenerateBezierSegment(d, first, last, t1, t2, q);
      largest = ComputeMaxFitError(d, first, last, q, &split);
      if (largest < error) {
        Hand(sink, q[0], q[1], q[2], q[3]);
        return;
      }
    }
  }
  // 5.
  Vec left, right;
  ComputeCenterTangents(d, first, last, split, &left, &right);
  // Both halves contain the split point, so their segments join. The left half goes first to keep
  // the sink's segments in path order; the right half then computes its own u afresh.
  FitCubicSegment(d, first, split, t1, left, error, sink);
  FitCubicSegment(d, split, last, right, t2, error, sink);
}

}  // namespace

LONG CurveFitPoints(FitPoint* d, LONG count, FitSink sink) {
  if (!d || count <= 0 || !sink) return 1;
  const LONG first = 0, last = count - 1;
  Vec t1{0, 0}, t2{0, 0};
  for (LONG i = first + 1; i <= last && i <= first + 3; ++i) t1 = t1 + (At(d, i) - At(d, first));
  for (LONG i = last - 1; i >= first && i >= last - 3; --i) t2 = t2 + (At(d, i) - At(d, last));
  FitCubicSegment(d, first, last, Normalized(t1), Normalized(t2), kError, sink);
  return 1;
}

// Neighbouring segments share an end, so only the first one adds its start point: three segments
// make four points.
void AppendFittedSegment(const FitPoint s[4]) {
  CurveShape* c = CurveFitTarget;
  if (!c) return;
  LONG n = c->GetPointCount();
  // 1.
  if (n == 0) {
    if (!c->AddPoint(s[0].x, s[0].y)) return;
    c->SetPointKind(0, CURVE_KIND_CURVED);
    n = 1;
  }
  // 2.
  double h1x, h1y, h2x, h2y;
  c->GetTangents(n - 1, &h1x, &h1y, &h2x, &h2y);
  // SetTangents takes both tangents, so the incoming one is written back unchanged. They are
  // stored as positions, not offsets, at three quarters of the Bezier handle: a start at 0 with
  // its control point at 4 gives 3.
  c->SetTangents(n - 1, h1x, h1y, s[0].x + 0.75 * (s[1].x - s[0].x), s[0].y + 0.75 * (s[1].y - s[0].y));
  // 3.
  if (!c->AddPoint(s[3].x, s[3].y)) return;
  c->SetPointKind(n, CURVE_KIND_CURVED);
  c->SetTangents(n, s[3].x - 0.75 * (s[3].x - s[2].x), s[3].y - 0.75 * (s[3].y - s[2].y), s[3].x, s[3].y);
}

LONG FitCurveToStroke(StrokeShape* stroke, CurveShape* curve) {
  if (!stroke || !curve) return 0;
  // 1-2.
  while (curve->GetPointCount() > 0) curve->RemovePoint(0);
  static const double identity[6] = {1, 0, 0, 0, 1, 0};
  memcpy(curve->toFrame, identity, sizeof identity);
  memcpy(curve->toObject, identity, sizeof identity);
  curve->referenceX = curve->referenceY = 0;
  curve->isNew = 1;
  // 3.
  CurveFitTarget = curve;
  // 4.
  const LONG count = stroke->pointCount;
  FitPoint* d = count > 0 ? static_cast<FitPoint*>(AllocMemoryQk(sizeof(FitPoint) * (size_t)count, 1)) : nullptr;
  if (count > 0 && !d) {
    CurveFitTarget = nullptr;
    return 0;
  }
  LONG n = 0;
  bool any = false;
  LONG lastX = 0, lastY = 0;
  stroke->ForEachPoint([&](const StrokePoint& p) {
    // A repeat of the previous point would only add a chord of length 0; a later return to the
    // same place is kept. Coordinates are 16.16 fixed point, so 98304 becomes 1.5.
    if (any && p.x == lastX && p.y == lastY) return;
    any = true, lastX = p.x, lastY = p.y;
    d[n++] = FitPoint{p.x / 65536.0, p.y / 65536.0, 0};
  });
  // 5.
  CurveFitPoints(d, n, AppendFittedSegment);
  FreeMemoryQk(d);
  CurveFitTarget = nullptr;
  // 6.
  curve->isNew = 0;
  curve->Rebuild();
  // The reference box is copied from the box after Rebuild has run on the finished points, and the
  // matrix follows because its reference has changed.
  curve->referenceWidth = curve->boxWidth, curve->referenceHeight = curve->boxHeight;
  curve->referenceX = curve->boxX, curve->referenceY = curve->boxY;
  curve->UpdateMatrix();
  return 1;
}

namespace {

// The curve's reference box replaces the old shape's: the pivot offset takes up the
// difference of the two boxes' centres, so every point lands where the old shape's did at
// every frame.
void KeepPictureInPlace(const Shape* stroke, CurveShape* curve) {
  const double dx = (stroke->referenceX + stroke->referenceWidth / 2) - (curve->referenceX + curve->referenceWidth / 2);
  const double dy = (stroke->referenceY + stroke->referenceHeight / 2) - (curve->referenceY + curve->referenceHeight / 2);
  if (dx == 0 && dy == 0) return;
  // The keys move by the same amount as the current value; otherwise a keyed pivot would return to
  // its old place when its channel is recomputed.
  curve->pivotX += dx, curve->pivotY += dy;
  OffsetChannelKeys(&curve->pivotXChannel, dx);
  OffsetChannelKeys(&curve->pivotYChannel, dy);
  RecomputeChannel(&curve->pivotXChannel);
  RecomputeChannel(&curve->pivotYChannel);
  curve->UpdateMatrix();
}

// The curve object that takes the old object's place; null when it could not be made.
ObjectNode* ConvertToCurve(ObjectNode* old, CurveWriter write) {
  Document* d = CurrentDocument;
  auto* stroke = static_cast<Shape*>(old->shape);
  // 1.
  ObjectNode* node = CreateDetachedObjectNode(old->name, 0);
  if (!node) return nullptr;
  node->flags = old->flags | OBJECT_CHANGED | OBJECT_SELECTED | OBJECT_OWNS_NAME;
  memcpy(node->timeRange, old->timeRange, sizeof node->timeRange);
  // 2.
  auto* curve = new CurveShape(node, stroke->flags);
  // Only the base settings are copied, as the points come from write. The old object is still
  // untouched here, so on failure freeing the new node is enough.
  if (!curve || !curve->Shape::CopyFrom(stroke, 0) || !write(stroke, curve)) {
    FreeObjectNode(node);
    return nullptr;
  }
  KeepPictureInPlace(stroke, curve);
  // 3.
  if (d->currentObject == old) d->currentObject = node;
  // 4. In the old one's place: the same list, parent and channel group id.
  List* list = &d->objects;
  if (old->parent)
    if (GroupShape* g = AsGroupShape(old->parent->shape)) list = &g->members;
  Insert(list, &node->node, &old->node);
  ChannelGroup* parentGroup = old->channelGroup.parent;
  node->channelGroup.parent = parentGroup;
  if (parentGroup) Insert(&parentGroup->children, &node->channelGroup.node, &old->channelGroup.node);
  node->channelGroup.id = old->channelGroup.id;
  node->parent = old->parent;
  memcpy(node->cacheRect, old->cacheRect, sizeof node->cacheRect);
  // The cached render and the saved selection change owner. Clearing the old node's pointers keeps
  // them out of reach when that node is freed below.
  node->cacheBitmap = old->cacheBitmap;
  old->cacheBitmap = nullptr;
  memcpy(node->savedSelectionRect, old->savedSelectionRect, sizeof node->savedSelectionRect);
  node->savedSelection = old->savedSelection;
  node->savedSelectionBytes = old->savedSelectionBytes;
  node->savedSelectionExtra = old->savedSelectionExtra;
  old->savedSelection = nullptr;
  old->savedSelectionBytes = 0;
  // 5.
  FreeObjectNode(old);
  RefreshObjectNode(node, 0);
  node->flags |= OBJECT_CHANGED;
  return node;
}

}  // namespace

void ConvertSelectedToCurves(const char* undoText, ObjectFilter filter, CurveWriter write, ULONG changes) {
  if (!CurrentDocument) return;
  // 1.
  SuspendChanges();
  // 2.
  RecordSelectedPaintUndo(undoText, 1, filter);
  // 3.
  for (ObjectNode* o = NextSelectedObject(nullptr); o; o = NextSelectedObject(o)) {
    if (!filter(o)) continue;
    ObjectNode* made = ConvertToCurve(o, write);
    if (!made) break;  // the objects converted so far stay converted
    // The old node has been freed, so the walk continues from its replacement, which is selected
    // and stands in the same place.
    o = made;
  }
  // 4.
  ResumeChanges();
  PostChange(changes);
  DispatchChanges();
}

void MakeCurve() {
  ConvertSelectedToCurves("Make Curve", IsStrokeObject,
                          [](Shape* from, CurveShape* to) -> int {
                            return FitCurveToStroke(static_cast<StrokeShape*>(from), to) != 0;
                          },
                          CHANGE_OBJECT_DATA | CHANGE_APPEARANCE | CHANGE_OBJECT_SELECTION);
}
