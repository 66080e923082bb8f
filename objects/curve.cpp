/*
 * Holds a curve shape as one linked list of points, which may form several contours, with channels
 * that let positions and tangents be keyed over frames. Points are stored in object space, offset
 * by the reference point; the editing methods take frame coordinates and convert them. Rebuild
 * measures the box from the points, and BuildPath makes a temporary path from them for drawing,
 * hit tests and segment search. While isNew is set, Rebuild moves reference and position along
 * with the box; FinishCreation ends that. Copying and reading set isNew too, to hold off
 * rebuilding while points arrive.
 */
#include "objects/curve.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "core/changes.h"
#include "core/chunkio.h"
#include "core/globals.h"
#include "document/document.h"
#include "engine/brush.h"
#include "engine/clonesource.h"
#include "engine/dabs.h"
#include "engine/dirtyrect.h"
#include "engine/drawmodes.h"
#include "engine/engine_services.h"
#include "engine/gradient.h"
#include "engine/masks.h"
#include "engine/path.h"
#include "engine/scanconvert.h"
#include "objects/objects_strings.h"
#include "objects/stroke.h"

namespace {

constexpr ULONG kKeyControlPoints = 0x800;  // KeyframeDefaults bit
constexpr ULONG kPointGroupFlag = 0x400;
constexpr LONG kControlPointsCode = 6;
constexpr UWORD kPointOwnerKind = 4;

// All point channels share this range. KeyChannel takes a channel with a range as one that holds a
// value, and one without as a group.
ChannelRange kPointRange = {0, -1e30, 1e30, 2, 0, 10, 0, 1, 1, 1, 0, nullptr};

const ULONG kTangentNames[4] = {STR_CHANNEL_TAN_X1, STR_CHANNEL_TAN_Y1, STR_CHANNEL_TAN_X2, STR_CHANNEL_TAN_Y2};

CurvePoint* Next(const CurvePoint* p) {
  // The list ends in a sentinel whose successor is null, so a node counts as a point only if it
  // has a successor itself. The cast relies on node being the first member of CurvePoint.
  MinNode* n = p->node.mln_Succ;
  return (n && n->mln_Succ) ? reinterpret_cast<CurvePoint*>(n) : nullptr;
}

void MakePointChannel(Channel* c, ChannelGroup* parent, ULONG name, double* value, LONG code, LONG frame,
                      ObjectNode* object) {
  InitChannel(c, parent, ObjectsText(name), value, &kPointRange, (KeyframeDefaults & kKeyControlPoints) ? 1 : 0, frame);
  // The code becomes the channel's id: 7 and 8 for x and y, 9 to 12 for the four tangent values.
  c->id = code;
  c->flags |= CHANNEL_SELECTED;
  SetChannelOwner(c, object, OWNER_SHAPE_CHANNEL);
}

// Per axis, the value of the cubic at t.
inline double Cubic(double a, double b, double c, double d, double t) { return ((a * t + b) * t + c) * t + d; }

Path* BuildCurvePath(Shape* s) { return static_cast<CurveShape*>(s)->BuildPath(); }
LONG OutlineWalk(Shape*, Path* path, LONG budget) { return PathDrawOutline(path, budget); }

// The contour's first point for a point (walking back to a contour start).
CurvePoint* ContourStart(const CurveShape* s, CurvePoint* p) {
  // The walk goes forward and remembers the latest flagged point up to p. The list's first point
  // counts as a start even without the flag. With flags on 0 and 3, point 4 gives 3.
  CurvePoint* start = reinterpret_cast<CurvePoint*>(s->points.mlh_Head);
  for (CurvePoint* q = start; q; q = Next(q)) {
    if (q->flags & CURVE_POINT_CONTOUR_START) start = q;
    if (q == p) break;
  }
  return start;
}

}  // namespace

// Solves 3at² + 2bt + c = 0, the cubic's derivative. A root outside 0 to 1 is given as 0, which
// evaluates to the segment's start and so cannot widen a box that holds it. For a = 2, b = -3, c =
// 1 the root term is √12, giving about 0.789 and 0.211.
void CubicExtremeParameters(double a, double b, double c, double* t1, double* t2) {
  *t1 = *t2 = 0;
  auto inside = [](double t) { return (t >= 0 && t <= 1) ? t : 0.0; };
  if (a != 0) {
    const double disc = 4 * b * b - 12 * a * c;
    // No real root means the curve has no turning point on this axis; both results stay 0.
    if (disc < 0) return;
    const double root = std::sqrt(disc);
    *t1 = inside((root - 2 * b) / (6 * a));
    *t2 = inside((-2 * b - root) / (6 * a));
  } else if (b != 0) {
    // A quadratic: its one extreme (a symmetric arch has its top there).
    *t1 = inside(-c / (2 * b));
  }
}

// --- Points -------------------------------------------------------------------------------

CurveShape::CurveShape(ObjectNode* owner, ULONG shapeFlags) : Shape(owner, SHAPE_KIND_CURVE) {
  NewList(&points);
  if (owner) owner->shape = this;
  flags |= shapeFlags;
  CreateChannels(owner);
  InitChannelGroup(&controlPoints, nullptr, ObjectsText(STR_CHANNEL_CONTROL_POINTS));
  controlPoints.id = kControlPointsCode;
  if (owner) {
    SetChannelOwner(&controlPoints, owner, OWNER_SHAPE_CHANNEL);
    // The group is linked by hand behind the transform group, so CreateChannels has to run before
    // this.
    controlPoints.parent = owner->channels;
    Insert(&owner->channels->children, &controlPoints.node, &transformGroup.node);
  }
}

CurveShape::~CurveShape() {
  while (pointCount > 0 && points.mlh_Head && points.mlh_Head->mln_Succ) RemovePoint(0);
}

// Walks the list from the head, so the cost grows with the index. An index below zero or past the
// end gives null, which the index-based methods rely on as their range check.
CurvePoint* CurveShape::PointAt(LONG index) const {
  if (index < 0) return nullptr;
  LONG i = 0;
  for (MinNode* n = points.mlh_Head; n && n->mln_Succ; n = n->mln_Succ, ++i)
    if (i == index) return reinterpret_cast<CurvePoint*>(n);
  return nullptr;
}

CurvePoint* CurveShape::NewPoint(double x, double y) {
  // The tangent channel pointers must start out null, as MakeTangentChannels skips the ones
  // already set.
  auto* p = static_cast<CurvePoint*>(AllocMemoryQk(sizeof(CurvePoint), 1));
  if (!p) return nullptr;
  p->x = x, p->y = y;
  p->kind = CURVE_KIND_STRAIGHT;
  InitChannelGroup(&p->group, nullptr, ObjectsText(STR_CHANNEL_POINT));
  p->group.flags |= kPointGroupFlag;
  p->group.id = AllocateObjectId();
  // The group knows its parent here but is in no list yet; the caller links both the point and its
  // group.
  p->group.parent = &controlPoints;
  SetChannelOwner(&p->group, object, kPointOwnerKind);
  const LONG frame = CurrentFrame();
  MakePointChannel(&p->xChannel, &p->group, STR_CHANNEL_X, &p->x, 7, frame, object);
  MakePointChannel(&p->yChannel, &p->group, STR_CHANNEL_Y, &p->y, 8, frame, object);
  // Every point has its tangent channels from the start, as a read point has them: a project
  // saved, reopened and saved again is the same file.
  if (!MakeTangentChannels(p)) {
    FreeChannelTree(&p->group);
    FreeMemoryQk(p);
    return nullptr;
  }
  return p;
}

// Makes only the channels still missing, so it can be called again on a finished point. On a
// failed allocation the ones already made stay with the point. The channels keep the address of
// the point's tangent values, so a point must stay where it was allocated.
bool CurveShape::MakeTangentChannels(CurvePoint* p) {
  const LONG frame = CurrentFrame();
  for (int i = 0; i < 4; ++i) {
    if (p->tangentChannels[i]) continue;
    auto* c = static_cast<Channel*>(AllocMemoryQk(sizeof(Channel), 1));
    if (!c) return false;
    // Allocated by us, freed with the point's group (the flag says so).
    MakePointChannel(c, &p->group, kTangentNames[i], &p->tangent[i], 9 + i, frame, object);
    c->flags |= CHANNEL_ALLOCATED;
    p->tangentChannels[i] = c;
  }
  return true;
}

// Takes stored object-space coordinates without conversion, unlike SetPoint. The point and its
// channel group go to the tails of two lists, which have to stay in the same order. No box is
// rebuilt.
LONG CurveShape::AddPoint(double x, double y) {
  CurvePoint* p = NewPoint(x, y);
  if (!p) return 0;
  AddTail(&points, &p->node);
  AddTail(&controlPoints.children, &p->group.node);
  ++pointCount;
  return 1;
}

void CurveShape::RemovePoint(LONG index) {
  CurvePoint* p = PointAt(index);
  if (!p) return;
  Remove(&p->node);
  // The group and the x and y channels lie inside the point's own memory, so the channel tree is
  // freed before the point.
  FreeChannelTree(&p->group);
  FreeMemoryQk(p);
  --pointCount;
  // While isNew is set the caller is still changing the points and rebuilds later.
  if (!isNew) Rebuild();
}

void CurveShape::MarkContourStart(LONG index) {
  if (CurvePoint* p = PointAt(index)) p->flags |= CURVE_POINT_CONTOUR_START;
}

void CurveShape::GetPoint(LONG index, double* x, double* y) {
  // With no such point the outputs are left untouched, so a caller has to pass a valid index or
  // preset them.
  const CurvePoint* p = PointAt(index);
  if (!p) return;
  *x = p->x - referenceX, *y = p->y - referenceY;
  ObjectToFrame(x, y);
}

void CurveShape::SetPoint(LONG index, double x, double y) {
  CurvePoint* p = PointAt(index);
  if (!p) return;
  // 1.
  double ox = x, oy = y;
  // Through the matrix as it is before the move; the reference is added back because stored
  // coordinates include it.
  FrameToObject(&ox, &oy);
  p->x = ox + referenceX, p->y = oy + referenceY;
  // 2.
  Rebuild();
  // 3.
  double fx = p->x - referenceX, fy = p->y - referenceY;
  // Rebuild can change the box and matrix and so shift the whole shape. The point is mapped to the
  // frame again and the shape moved by the difference: asked for x = 100 but landing at 103,
  // positionX goes down by 3.
  ObjectToFrame(&fx, &fy);
  if (std::fabs(fx - x) > 1e-6 || std::fabs(fy - y) > 1e-6) SetPosition(positionX + (x - fx), positionY + (y - fy));
  // 4.
  const LONG frame = CurrentFrame();
  // Keyed last, when the stored coordinates are final.
  SetChannelKey(&p->xChannel, frame);
  SetChannelKey(&p->yChannel, frame);
}

LONG CurveShape::GetPointKind(LONG index) {
  const CurvePoint* p = PointAt(index);
  return p ? p->kind : (LONG)CURVE_KIND_STRAIGHT;
}

// The kind belongs to the segment that arrives at this point, not the one that leaves it. Other
// values than the two kinds are ignored.
void CurveShape::SetPointKind(LONG index, LONG k) {
  CurvePoint* p = PointAt(index);
  if (!p || (k != CURVE_KIND_STRAIGHT && k != CURVE_KIND_CURVED)) return;
  p->kind = (UWORD)k;
  MakeTangentChannels(p);
}

// Handles lie a quarter of the stored tangent away from the point, the incoming one on the
// opposite side. An outgoing tangent of 60 puts its handle 15 units along in object space.
void CurveShape::GetTangents(LONG index, double* inX, double* inY, double* outX, double* outY) {
  const CurvePoint* p = PointAt(index);
  if (!p) return;
  const double px = p->x - referenceX, py = p->y - referenceY;
  *inX = px - p->tangent[0] / 4, *inY = py - p->tangent[1] / 4;
  *outX = px + p->tangent[2] / 4, *outY = py + p->tangent[3] / 4;
  ObjectToFrame(inX, inY);
  ObjectToFrame(outX, outY);
}

void CurveShape::SetTangents(LONG index, double inX, double inY, double outX, double outY) {
  CurvePoint* p = PointAt(index);
  if (!p) return;
  FrameToObject(&inX, &inY);
  FrameToObject(&outX, &outY);
  const double px = p->x - referenceX, py = p->y - referenceY;
  // The inverse of GetTangents: a handle 15 units out is stored as 60. The handles are taken
  // relative to the point, so a point that is to move as well must be placed first.
  p->tangent[0] = 4 * (px - inX), p->tangent[1] = 4 * (py - inY);
  p->tangent[2] = 4 * (outX - px), p->tangent[3] = 4 * (outY - py);
  if (MakeTangentChannels(p)) {
    const LONG frame = CurrentFrame();
    for (Channel* c : p->tangentChannels) SetChannelKey(c, frame);
  }
  if (!isNew) Rebuild();
}

// A negative index changes the whole list, starting from point 0; otherwise the loop stops after
// one point.
void CurveShape::SelectPoint(LONG index, LONG on) {
  for (CurvePoint* p = PointAt(index < 0 ? 0 : index); p; p = Next(p)) {
    if (on) p->flags |= CURVE_POINT_SELECTED;
    else p->flags &= ~CURVE_POINT_SELECTED;
    if (index >= 0) break;
  }
}

// which picks a pair: 1 the position, 2 the incoming tangent, 3 the outgoing one. Any other value,
// or a pair that is not complete, shows nothing.
void CurveShape::SelectPointChannel(LONG index, LONG which) {
  CurvePoint* p = PointAt(index);
  if (!p) return;
  Channel* shown[2] = {nullptr, nullptr};
  if (which == 1) shown[0] = &p->xChannel, shown[1] = &p->yChannel;
  else if (which == 2) shown[0] = p->tangentChannels[0], shown[1] = p->tangentChannels[1];
  else if (which == 3) shown[0] = p->tangentChannels[2], shown[1] = p->tangentChannels[3];
  if (shown[0] && shown[1]) EngineServices.ShowTimelineChannels(shown, 2);
}

bool CurveShape::IsPointSelected(LONG index) {
  const CurvePoint* p = PointAt(index);
  return p && (p->flags & CURVE_POINT_SELECTED);
}

void CurveShape::DeletePointKeys(LONG index, LONG frame, LONG) {
  CurvePoint* p = PointAt(index);
  if (!p) return;
  DeleteChannelKey(&p->xChannel, frame);
  DeleteChannelKey(&p->yChannel, frame);
  for (Channel* c : p->tangentChannels)
    if (c) DeleteChannelKey(c, frame);
  Rebuild();
}

void CurveShape::KeyPoint(LONG index) {
  if (CurvePoint* p = PointAt(index)) KeyChannel(&p->group);
}

// The order is x, y, incoming x and y, outgoing x and y. All six are null when there is no such
// point.
void CurveShape::GetPointChannels(LONG index, Channel* out[6]) {
  for (int i = 0; i < 6; ++i) out[i] = nullptr;
  CurvePoint* p = PointAt(index);
  if (!p) return;
  out[0] = &p->xChannel, out[1] = &p->yChannel;
  for (int i = 0; i < 4; ++i) out[2 + i] = p->tangentChannels[i];
}

void CurveShape::KeyChannel(Channel* channel) {
  if (!channel) return;
  const LONG frame = CurrentFrame();
  if (channel->range) {
    SetChannelKey(channel, frame);
    return;
  }
  for (MinNode* n = channel->children.mlh_Head; n && n->mln_Succ; n = n->mln_Succ) {
    Channel* c = reinterpret_cast<Channel*>(n);
    if (c->range) SetChannelKey(c, frame);
    // A null mlh_TailPred means the child's list was not set up, so it must not be passed to
    // IsListEmpty.
    if (c->children.mlh_TailPred && !IsListEmpty(&c->children)) KeyChannel(c);
  }
}

void CurveShape::SetTime(double t) {
  Shape::SetTime(t);
  // The box depends on the points' values, so it is measured after the base class has moved to the
  // new time.
  Rebuild();
}

// --- Inserting and finding ----------------------------------------------------------------

LONG CurveShape::InsertPoint(double x, double y, double t) { return InsertPoint((LONG)std::floor(t), x, y, t); }

// The whole part of t is the index of the segment's first point and the fraction is the place
// along it, as FindSegmentAt returns it: 2.25 lies a quarter of the way after point 2. On a curved
// segment the new point is computed from t, and x and y are not used.
LONG CurveShape::InsertPoint(LONG index, double x, double y, double t) {
  // 1.
  CurvePoint* a = PointAt(index);
  if (!a) return 0;
  CurvePoint* p = NewPoint(0, 0);
  if (!p) return 0;
  // Both lists get the new entry right behind A's, which keeps points and channel groups in the
  // same order.
  Insert(&points, &p->node, &a->node);
  Insert(&controlPoints.children, &p->group.node, &a->group.node);
  ++pointCount;
  const LONG at = index + 1;
  // 2. The segment's end: the point that followed A, or at the end of A's contour the
  // contour's first point when the shape is closed.
  CurvePoint* after = Next(p);
  CurvePoint* e = nullptr;
  if (after && !(after->flags & CURVE_POINT_CONTOUR_START)) e = after;
  else if (flags & SHAPE_CLOSED) e = ContourStart(this, a);
  // 3.
  if (!e || e->kind == CURVE_KIND_STRAIGHT) {
    SetPoint(at, x, y);
    return 1;
  }
  // Both halves of a curved segment must stay curved, and the kind sits on each half's end point.
  SetPointKind(at, e->kind);
  // Counted after the insertion, so the index already allows for the new point.
  LONG ei = 0;
  for (CurvePoint* q = reinterpret_cast<CurvePoint*>(points.mlh_Head); q && q != e; q = Next(q)) ++ei;
  const double u = t - std::floor(t);
  double ax, ay, bx, by, ah1x, ah1y, ah2x, ah2y, bh1x, bh1y, bh2x, bh2y;
  // Ends and handles are read in frame coordinates before anything is set, as the calls below
  // rebuild the shape.
  GetPoint(index, &ax, &ay);
  GetPoint(ei, &bx, &by);
  GetTangents(index, &ah1x, &ah1y, &ah2x, &ah2y);
  GetTangents(ei, &bh1x, &bh1y, &bh2x, &bh2y);
  // Handles are a quarter of the tangent, so times 4 restores the tangents.
  const double tax = 4 * (ah2x - ax), tay = 4 * (ah2y - ay), tbx = 4 * (bx - bh1x), tby = 4 * (by - bh1y);
  const bool straight = tax == 0 && tay == 0 && tbx == 0 && tby == 0;
  auto lerp = [u](double p0, double p1) { return p0 + u * (p1 - p0); };
  // Bézier control points lie a third of the tangent from the ends. The interpolations below split
  // that curve at u: q0, r0 and s belong to the first half, s, r1 and q2 to the second.
  const double c1x = ax + tax / 3, c1y = ay + tay / 3, c2x = bx - tbx / 3, c2y = by - tby / 3;
  const double q0x = lerp(ax, c1x), q0y = lerp(ay, c1y), q1x = lerp(c1x, c2x), q1y = lerp(c1y, c2y);
  const double q2x = lerp(c2x, bx), q2y = lerp(c2y, by);
  const double r0x = lerp(q0x, q1x), r0y = lerp(q0y, q1y), r1x = lerp(q1x, q2x), r1y = lerp(q1y, q2y);
  const double sx = lerp(r0x, r1x), sy = lerp(r0y, r1y);
  if (!straight) {
    // A tangent is 3 times the distance to the control point and a handle a quarter of that, hence
    // 0.75. With ax = 0 and a handle at 15, tax is 60 and c1x 20; at u = 0.5, q0x is 10 and the
    // new handle 7.5, half the old one for half the segment. A's incoming handle is passed back as
    // it was.
    SetTangents(index, ah1x, ah1y, ax + 0.75 * (q0x - ax), ay + 0.75 * (q0y - ay));
    SetTangents(ei, bx - 0.75 * (bx - q2x), by - 0.75 * (by - q2y), bh2x, bh2y);
  }
  // Placed before its handles are set, since SetTangents measures them from the point's position.
  SetPoint(at, sx, sy);
  if (straight) SetTangents(at, sx, sy, sx, sy);
  else SetTangents(at, sx - 0.75 * (sx - r0x), sy - 0.75 * (sy - r0y), sx + 0.75 * (r1x - sx), sy + 0.75 * (r1y - sy));
  return 1;
}

LONG CurveShape::FindSegmentAt(double x, double y, double* t) {
  if (pointCount < 2) return 0;
  Path* path = BuildPath();
  if (!path) return 0;
  // Path points are numbered in list order before flattening, so their values can be turned back
  // into a point index and a fraction.
  LONG i = 0;
  for (MinNode* n = path->pointList->mlh_Head; n && n->mln_Succ; n = n->mln_Succ, ++i)
    reinterpret_cast<PathPoint*>(n)->value = i;
  LONG found = 0;
  if (PathFlatten(path)) {
    const bool closed = flags & SHAPE_CLOSED;
    auto test = [&](const PathPoint* p, const PathPoint* q, double qv) {
      const double dx = q->x - p->x, dy = q->y - p->y, len2 = dx * dx + dy * dy;
      // u is the foot of the perpendicular on the line from p to q. A piece of zero length would
      // divide by zero, so it is tested at p.
      const double u = len2 > 0 ? ((x - p->x) * dx + (y - p->y) * dy) / len2 : 0.0;
      if (u < 0 || u > 1) return false;
      const double ex = p->x + u * dx - x, ey = p->y + u * dy - y;
      // The limit is squared: a hit may lie up to 2 frame units from the line, so 1.5 off gives
      // 2.25 and passes.
      if (ex * ex + ey * ey > 4.0) return false;
      *t = p->value + u * (qv - p->value);
      return true;
    };
    PathPoint* first = nullptr;
    PathPoint* last = nullptr;
    for (MinNode* n = path->pointList->mlh_Head; n && n->mln_Succ && !found; n = n->mln_Succ) {
      auto* q = reinterpret_cast<PathPoint*>(n);
      if (!first) first = q;
      else if (closed || !(q->flags & PATH_POINT_CONTOUR_START)) found = test(last, q, q->value) ? 1 : 0;
      last = q;
    }
    if (!found && closed && first && last && first != last)
      found = test(last, first, std::ceil(last->value)) ? 1 : 0;
  }
  PathFree(path);
  return found;
}

// --- Geometry -----------------------------------------------------------------------------

void CurveShape::Rebuild() {
  // Inverted limits, so that the first point added replaces all four; with no points at all the
  // box becomes zero further down.
  double minX = 1e7, minY = 1e7, maxX = -1e7, maxY = -1e7;
  auto add = [&](double x, double y) {
    minX = std::min(minX, x), maxX = std::max(maxX, x);
    minY = std::min(minY, y), maxY = std::max(maxY, y);
  };
  auto segment = [&](const CurvePoint* A, const CurvePoint* B) {
    add(A->x, A->y);
    add(B->x, B->y);
    if (B->kind != CURVE_KIND_CURVED) return;
    const double ta[2] = {A->tangent[2], A->tangent[3]}, tb[2] = {B->tangent[0], B->tangent[1]};
    const double pa[2] = {A->x, A->y}, pb[2] = {B->x, B->y};
    double ext[2][2];
    for (int axis = 0; axis < 2; ++axis) {
      // The cubic from the end values and tangents, with t = 0 at A and 1 at B. For both ends at 0
      // and tangents 60 and -60: a = 0, b = -60, c = 60, the extreme is at t = 0.5 and its value
      // 15, so the box reaches beyond both points.
      const double a = 2 * pa[axis] - 2 * pb[axis] + ta[axis] + tb[axis];
      const double b = 3 * pb[axis] - 3 * pa[axis] - 2 * ta[axis] - tb[axis];
      const double c = ta[axis], d = pa[axis];
      double t1, t2;
      CubicExtremeParameters(a, b, c, &t1, &t2);
      ext[axis][0] = Cubic(a, b, c, d, t1);
      ext[axis][1] = Cubic(a, b, c, d, t2);
    }
    // Per axis its own extremes: the box, not points of the curve.
    for (int k = 0; k < 2; ++k) {
      minX = std::min(minX, ext[0][k]), maxX = std::max(maxX, ext[0][k]);
      minY = std::min(minY, ext[1][k]), maxY = std::max(maxY, ext[1][k]);
    }
  };
  CurvePoint* start = nullptr;
  CurvePoint* prev = nullptr;
  const bool closed = flags & SHAPE_CLOSED;
  for (MinNode* n = points.mlh_Head; n && n->mln_Succ; n = n->mln_Succ) {
    auto* p = reinterpret_cast<CurvePoint*>(n);
    if (!start) {
      start = p;
      add(p->x, p->y);
    } else if (p->flags & CURVE_POINT_CONTOUR_START) {
      // A new contour begins, so the one before it is closed back to its own start first.
      if (closed) segment(prev, start);
      start = p;
      add(p->x, p->y);
    } else {
      segment(prev, p);
    }
    prev = p;
  }
  if (closed && prev && start && prev != start) segment(prev, start);
  if (!start) minX = minY = maxX = maxY = 0;
  boxWidth = maxX - minX, boxHeight = maxY - minY;
  boxX = minX, boxY = minY;
  // Until creation is finished, reference and position follow the box's corner. Afterwards the
  // reference stays fixed, or every stored point would shift when the box changes.
  if (isNew) {
    referenceX = boxX, referenceY = boxY;
    SetPosition(boxX, boxY);
    if (gradient) GradientApplyDirection(object);
  }
  UpdateMatrix();
}

// The caller owns the path and frees it with PathFree; null means that memory ran out or a point
// could not be added.
Path* CurveShape::BuildPath() {
  Path* path = PathNew();
  if (!path) return nullptr;
  for (MinNode* n = points.mlh_Head; n && n->mln_Succ; n = n->mln_Succ) {
    const auto* p = reinterpret_cast<const CurvePoint*>(n);
    double x = p->x - referenceX, y = p->y - referenceY;
    // The tangent ends are formed before x and y are converted. All three are mapped as points and
    // then subtracted, so the offsets take the matrix's turn and scale but not its translation.
    double ix = x + p->tangent[0], iy = y + p->tangent[1], ox = x + p->tangent[2], oy = y + p->tangent[3];
    ObjectToFrame(&x, &y);
    ObjectToFrame(&ix, &iy);
    ObjectToFrame(&ox, &oy);
    PathPoint* pp = PathAddPoint(path, x, y, p->kind, (UBYTE)(p->flags & CURVE_POINT_CONTOUR_START));
    if (!pp) {
      PathFree(path);
      return nullptr;
    }
    pp->inX = ix - x, pp->inY = iy - y, pp->outX = ox - x, pp->outY = oy - y;
  }
  if (flags & SHAPE_CLOSED) path->flags |= PATH_CLOSED;
  if (flags & SHAPE_ANTIALIAS) path->flags |= PATH_ANTIALIAS;
  path->spanCallback = StrokePathSpans;
  return path;
}

// --- Drawing ------------------------------------------------------------------------------

LONG CurveShape::Render(LONG budget, LONG) {
  // Nothing to paint counts as done, so the result is 1, unlike the 0 for a path that could not be
  // built.
  if (pointCount == 0 || !object || !IsObjectVisibleAt(object, time)) return 1;
  RenderPrologue prologue;
  // A curve's points carry no pen pressure (one made from a pressure stroke keeps the stroke's
  // flags): the pressure flags stay as they are, or its dabs would take whatever pressure an
  // earlier render left.
  const ULONG pressure = PressureFlags;
  // From here on, each way out has to go through EndShapeRender with the same prologue.
  BeginShapeRender(this, &prologue);
  PressureFlags = pressure;
  // As a stroke's: an outline drawn with an unbuildable brush paints nothing, said once.
  if (prologue.brushUnbuilt && !(flags & SHAPE_FILLED)) {
    EndShapeRender(&prologue);
    return 1;
  }
  // Relies on the clone paint sources being numbered in one run from PAINT_RUBTHROUGH to
  // PAINT_CLONE_ALIGNED.
  if (clone && paintSource >= PAINT_RUBTHROUGH && paintSource <= PAINT_CLONE_ALIGNED && !(keptSettings & KEEP_CLONE))
    FollowShapeGesture(this);
  Path* path = BuildPath();
  if (!path) {
    EndShapeRender(&prologue);
    return 0;
  }
  SetColorRecord(path);
  const LONG result = DrawPathStyles(this, path, budget, false, OutlineWalk);
  // Selection bounds are computed only once drawing reports a result other than 0.
  if (result && IsSelectionObject() && (flags & SHAPE_SELECT_INTERSECT)) SelectionComputeBounds();
  PathFree(path);
  EndShapeRender(&prologue);
  return result;
}

LONG CurveShape::RenderShadow(LONG budget) {
  if (pointCount == 0) return 1;
  return RenderPathShadow(this, BuildCurvePath, budget, PathShadowStyle{true, false, FollowShapeGesture, OutlineWalk});
}

void CurveShape::DrawOutline() {
  if (pointCount == 0 || !object || !IsObjectVisibleAt(object, time)) return;
  Path* path = BuildPath();
  if (!path) return;
  DrawPathOutline(this, path);
  PathFree(path);
}

LONG CurveShape::HitTest(double x, double y) {
  if (!object) return 0;
  if (pointCount == 0 && IsObjectVisibleAt(object, time)) return 0;
  return HitTestPathShape(this, BuildCurvePath, x, y, [](Shape* s, Path* path, double px, double py) -> LONG {
    // Filled wins over sketch when both flags are set: the inside counts for a filled shape, the
    // points for a sketched one, the line otherwise.
    if (s->flags & SHAPE_FILLED) return PathContainsPoint(path, px, py);
    if (s->flags & SHAPE_SKETCH) return PathHitTestPoints(path, px, py);
    return PathHitTest(path, px, py);
  });
}

void CurveShape::FinishCreation() {
  if (!isNew) return;
  // Has to run while isNew is still set, so that reference and position are taken from the final
  // box.
  Rebuild();
  referenceWidth = boxWidth, referenceHeight = boxHeight;
  referenceX = boxX, referenceY = boxY;
  isNew = 0;
  double px, py;
  GetPivot(&px, &py);
  // The position moves from the box's corner to the pivot, and is set before the transform group
  // is keyed so that the first key holds it.
  positionX = px + referenceX, positionY = py + referenceY;
  KeyChannel(&transformGroup);
  UpdateMatrix();
  if (clone) CloneCopySettings(&CurrentCloneSettings, clone);
  // The shape gets its own copy of the brush, so later changes to the current one do not reach it.
  if (!(flags & SHAPE_FILLED)) AttachBrush(DuplicateBrush(CurrentBrush));
}

// --- Copying and files --------------------------------------------------------------------

int CurveShape::CopyFrom(Shape* source, LONG keepIds) {
  if (!source || source->kind != SHAPE_KIND_CURVE || !Shape::CopyFrom(source, keepIds)) return 0;
  auto* from = static_cast<CurveShape*>(source);
  const LONG wasNew = isNew;
  isNew = 1;  // no box rebuilt while the points come in
  while (pointCount > 0) RemovePoint(0);
  if (!CopyChannelKeys(&from->controlPoints, &controlPoints)) return 0;
  LONG i = 0;
  // In an empty list the head is the end sentinel, which the test of mln_Succ catches; Next gives
  // null after the last point.
  for (CurvePoint* s = reinterpret_cast<CurvePoint*>(from->points.mlh_Head); s && s->node.mln_Succ; s = Next(s), ++i) {
    if (!AddPoint(s->x, s->y)) return 0;
    CurvePoint* p = PointAt(i);
    SetPointKind(i, s->kind);
    memcpy(p->tangent, s->tangent, sizeof p->tangent);
    if (!CopyChannelKeys(&s->group, &p->group)) return 0;
    // Otherwise the point keeps the fresh id that NewPoint gave it.
    if (keepIds) p->group.id = s->group.id;
    if (!CopyChannelKeys(&s->xChannel, &p->xChannel) || !CopyChannelKeys(&s->yChannel, &p->yChannel)) return 0;
    // SetPointKind has already tried this but reports no failure; the repeat does, and guarantees
    // four channels to copy into.
    if (!MakeTangentChannels(p)) return 0;
    for (int k = 0; k < 4; ++k)
      if (s->tangentChannels[k] && !CopyChannelKeys(s->tangentChannels[k], p->tangentChannels[k])) return 0;
    p->flags = s->flags;
  }
  isNew = wasNew;
  if (!isNew) Rebuild();
  return 1;
}

int CurveShape::Write(QkFileInfo* file) {
  // After the count come eight bytes a point: flags, kind and group id, so 3 points take 4 + 24
  // bytes. No coordinates are among them.
  if (!WriteBody(file) || !WriteLongBE(file, pointCount)) return 0;
  for (CurvePoint* p = PointAt(0); p; p = Next(p))
    if (!WriteShortBE(file, (WORD)p->flags) || !WriteShortBE(file, (WORD)p->kind) || !WriteLongBE(file, p->group.id))
      return 0;
  return 1;
}

int CurveShape::Read(QkFileInfo* file) {
  if (!ReadBody(file)) return 0;
  LONG count = 0;
  if (ReadLongBE(file, &count) != 4) return 0;
  while (pointCount > 0) RemovePoint(0);
  // A count of zero or less is a valid empty curve, not an error.
  if (count < 1) return 1;
  // Eight bytes a point: a count the file cannot hold is damage, not a size to allocate.
  const int64_t left = (int64_t)FileSizeQk(file) - SeekFileQk(file, 0, QK_SEEK_CURRENT);
  // Multiplied in 64 bits: a count of 536870912 times 8 is 4294967296, which would wrap to 0 in 32
  // bits and pass.
  if ((int64_t)count * 8 > left) return 0;
  const LONG wasNew = isNew;
  isNew = 1;
  for (LONG i = 0; i < count; ++i) {
    WORD f = 0, k = 0;
    LONG id = 0;
    if (ReadShortBE(file, &f) != 2 || ReadShortBE(file, &k) != 2 || ReadLongBE(file, &id) != 4) return 0;
    // Coordinates are not in the record, so points start at 0, 0, and no box is measured here.
    if (!AddPoint(0, 0)) return 0;
    CurvePoint* p = PointAt(i);
    p->flags = (UWORD)f;
    // A kind other than curved is read as straight, so unknown values do not enter the shape.
    SetPointKind(i, k == CURVE_KIND_CURVED ? CURVE_KIND_CURVED : CURVE_KIND_STRAIGHT);
    TakeStoredObjectId(&p->group, id);
  }
  isNew = wasNew;
  return 1;
}

// --- The kinds' maker ---------------------------------------------------------------------

LONG IsStrokeObject(ObjectNode* object) { return object && object->shape && object->shape->kind == SHAPE_KIND_STROKE; }
