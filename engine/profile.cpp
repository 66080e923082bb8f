/*
 * Stores a curve as a linked list of separately allocated points and evaluates it segment by
 * segment. The table filler and the drawing code both walk neighbouring pairs of points and take
 * spline positions from ProfileCurveSample, so table and picture follow the same shape. The curve
 * owns its points, which are freed one at a time or together with it. Drawing also stores the
 * handle positions of selected points, so it changes the curve it shows.
 */
#include "profile.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The list ends in a sentinel node without a successor, so an empty list yields null here. The
// cast relies on node being the first member of the point.
ProfileCurvePoint* First(const ProfileCurve* c) {
  MinNode* n = c->points.mlh_Head;
  return (n && n->mln_Succ) ? reinterpret_cast<ProfileCurvePoint*>(n) : nullptr;
}
ProfileCurvePoint* Next(const ProfileCurvePoint* p) {
  MinNode* n = p->node.mln_Succ;
  return (n && n->mln_Succ) ? reinterpret_cast<ProfileCurvePoint*>(n) : nullptr;
}
// The node before the first point is the list header, which has no predecessor; that is how the
// start is recognised.
ProfileCurvePoint* Prev(const ProfileCurvePoint* p) {
  MinNode* n = p->node.mln_Pred;
  return (n && n->mln_Pred) ? reinterpret_cast<ProfileCurvePoint*>(n) : nullptr;
}

ProfileCurvePoint* NewPoint(double x, double y) {
  auto* p = static_cast<ProfileCurvePoint*>(AllocMemoryQk(sizeof(ProfileCurvePoint), 1));
  if (!p) return nullptr;
  p->kind = PROFILE_SPLINE;
  p->x = x;
  p->y = y;
  return p;
}

// Catmull-Rom tangents plus the points' own offsets.
void Tangents(const ProfileCurvePoint* p1, const ProfileCurvePoint* p2, double t1[2], double t2[2]) {
  // At either end of the list the missing neighbour is replaced by the point itself, which leaves
  // half the chord as tangent: a curve of just (0,0) and (1,1) gets 0.5 at both ends.
  const ProfileCurvePoint* p0 = Prev(p1) ? Prev(p1) : p1;
  const ProfileCurvePoint* p3 = Next(p2) ? Next(p2) : p2;
  t1[0] = p1->outX + 0.5 * (p2->x - p0->x);
  t1[1] = p1->outY + 0.5 * (p2->y - p0->y);
  t2[0] = p2->inX + 0.5 * (p3->x - p1->x);
  t2[1] = p2->inY + 0.5 * (p3->y - p1->y);
}

// Cubic in Horner form that gives p1 at t = 0 and p2 at t = 1, with slopes t1 and t2 there. From 0
// to 1 with both slopes 0.5, a is -1 and b is 1.5, so t = 0.5 gives 0.5.
double Hermite(double p1, double p2, double t1, double t2, double t) {
  double a = t1 + t2 - 2 * (p2 - p1);
  double b = 3 * (p2 - p1) - 2 * t1 - t2;
  return ((a * t + b) * t + t1) * t + p1;
}

void Clamp(const ProfileCurve* c, double* x, double* y) {
  if (c->flags & PROFILE_CLAMP_X) *x = std::clamp(*x, c->minX, c->maxX);
  if (c->flags & PROFILE_CLAMP_Y) *y = std::clamp(*y, c->minY, c->maxY);
}

LONG Trunc(double v) {
  // Casting a double outside the LONG range is undefined, so such values saturate. The negated
  // test also catches NaN, which becomes INT32_MIN.
  if (!(v > -2147483648.0 && v < 2147483647.0)) return v > 0 ? INT32_MAX : INT32_MIN;
  return (LONG)v;
}

}  // namespace

ProfileCurve* NewProfileCurve() {
  auto* c = static_cast<ProfileCurve*>(AllocMemoryQk(sizeof(ProfileCurve), 1));
  if (!c) return nullptr;
  NewList(&c->points);
  // A third of a Hermite tangent is the matching Bezier leg, so handles are drawn at that
  // distance.
  c->tangentDivisor = 3;
  return c;
}

ProfileCurvePoint* ProfileCurveAddPoint(ProfileCurve* curve, double x, double y) {
  ProfileCurvePoint* p = NewPoint(x, y);
  if (p) AddTail(&curve->points, &p->node);
  return p;
}

ProfileCurvePoint* ProfileCurveInsertPoint(ProfileCurve* curve, ProfileCurvePoint* after, double x, double y) {
  ProfileCurvePoint* p = NewPoint(x, y);
  if (p) Insert(&curve->points, &p->node, after ? &after->node : nullptr);
  return p;
}

void ProfileCurveRemovePoint(ProfileCurvePoint* point) {
  if (!point) return;
  // Unlinking needs only the neighbours stored in the node, hence no curve argument; the point
  // must still be in a list.
  Remove(&point->node);
  FreeMemoryQk(point);
}

void ProfileCurveSelectPoint(ProfileCurve* curve, ProfileCurvePoint* point) {
  // Clearing every point first leaves at most one selected; a null point just deselects.
  for (ProfileCurvePoint* p = First(curve); p; p = Next(p)) p->selected = 0;
  if (point) point->selected = 1;
}

ProfileCurvePoint* ProfileCurveFindSelectedPoint(ProfileCurve* curve) {
  for (ProfileCurvePoint* p = First(curve); p; p = Next(p))
    if (p->selected) return p;
  return nullptr;
}

void ProfileCurveSetInterpolation(ProfileCurve* curve, UWORD kind) {
  for (ProfileCurvePoint* p = First(curve); p; p = Next(p)) p->kind = kind;
}

LONG ProfileCurveCountPoints(const ProfileCurve* curve) {
  LONG n = 0;
  if (curve)
    for (ProfileCurvePoint* p = First(curve); p; p = Next(p)) ++n;
  return n;
}

ProfileCurve* CopyProfileCurve(const ProfileCurve* curve) {
  if (!curve) return nullptr;
  ProfileCurve* c = NewProfileCurve();
  if (!c) return nullptr;
  c->scaleX = curve->scaleX;
  c->scaleY = curve->scaleY;
  c->offsetX = curve->offsetX;
  c->offsetY = curve->offsetY;
  c->tangentDivisor = curve->tangentDivisor;
  c->flags = curve->flags;
  c->minX = curve->minX;
  c->maxX = curve->maxX;
  c->minY = curve->minY;
  c->maxY = curve->maxY;
  for (ProfileCurvePoint* p = First(curve); p; p = Next(p)) {
    auto* q = static_cast<ProfileCurvePoint*>(AllocMemoryQk(sizeof(ProfileCurvePoint), 0));
    if (!q) {
      // Frees the partial copy together with the points already appended to it.
      FreeProfileCurve(c);
      return nullptr;
    }
    *q = *p;
    // The structure copy also brought over the source's list links; AddTail overwrites them with
    // links into the new list.
    AddTail(&c->points, &q->node);
  }
  return c;
}

void FreeProfileCurve(ProfileCurve* curve) {
  if (!curve) return;
  while (MinNode* n = RemHead(&curve->points)) FreeMemoryQk(n);
  FreeMemoryQk(curve);
}

void ProfileCurveSample(const ProfileCurvePoint* p1, const ProfileCurvePoint* p2, double t, double* x, double* y) {
  if (p2->kind != PROFILE_SPLINE) {
    *x = p1->x + t * (p2->x - p1->x);
    *y = p1->y + t * (p2->y - p1->y);
    return;
  }
  double t1[2], t2[2];
  Tangents(p1, p2, t1, t2);
  *x = Hermite(p1->x, p2->x, t1[0], t2[0], t);
  *y = Hermite(p1->y, p2->y, t1[1], t2[1], t);
}

void RasterizeProfileCurve(const ProfileCurve* curve, UBYTE* table) {
  if (!curve || !table || ProfileCurveCountPoints(curve) < 2) return;
  for (ProfileCurvePoint* p1 = First(curve); p1 && Next(p1); p1 = Next(p1)) {
    ProfileCurvePoint* p2 = Next(p1);
    // With scaleX 255, a straight segment from x 0 to 1 moves 0.51 entries per step, so it skips
    // none. Entries no sample reaches keep their old contents, and later samples overwrite earlier
    // ones.
    for (int i = 0; i <= 500; ++i) {  // t = 0, 0.002, ..., 1.0: both ends
      double t = i * 0.002, x, y;
      ProfileCurveSample(p1, p2, t, &x, &y);
      Clamp(curve, &x, &y);
      double fx = x * curve->scaleX;
      // The index is truncated toward zero, so -0.5 still lands in entry 0 and 255.9 in entry 255;
      // NaN fails the test and is dropped.
      if (!(fx > -1.0 && fx < 256.0)) continue;  // outside the table
      LONG v = Trunc(y * curve->scaleY);
      table[(LONG)fx] = (UBYTE)v;
    }
  }
}

void DrawProfileCurve(QkDrawInfo* info, ProfileCurve* curve) {
  if (!info || !curve || ProfileCurveCountPoints(curve) < 2) return;
  auto gx = [&](double x) { return Trunc(curve->scaleX * x + curve->offsetX); };
  auto gy = [&](double y) { return Trunc(curve->scaleY * y + curve->offsetY); };
  // A zero divisor would break the handle positions below, so it falls back to 3.
  LONG div = curve->tangentDivisor ? curve->tangentDivisor : 3;
  for (ProfileCurvePoint* p1 = First(curve); p1 && Next(p1); p1 = Next(p1)) {
    ProfileCurvePoint* p2 = Next(p1);
    if (p2->kind != PROFILE_SPLINE) {
      DrawLineQk(info, gx(p1->x), gy(p1->y), gx(p2->x), gy(p2->y));
    } else {
      double px = p1->x, py = p1->y;
      Clamp(curve, &px, &py);
      for (int i = 1; i <= 20; ++i) {  // t = 0.05 .. 1.0
        double x, y;
        ProfileCurveSample(p1, p2, i * 0.05, &x, &y);
        Clamp(curve, &x, &y);
        DrawLineQk(info, gx(px), gy(py), gx(x), gy(y));
        px = x;
        py = y;
      }
      if (!(curve->flags & PROFILE_HIDE_HANDLES)) {
        double t1[2], t2[2];
        Tangents(p1, p2, t1, t2);
        if (p1->selected) {
          // The handle lies ahead of the point along its tangent: a tangent of 0.6 with divisor 3
          // puts it 0.2 further on.
          p1->outHandleX = gx(p1->x + t1[0] / div);
          p1->outHandleY = gy(p1->y + t1[1] / div);
          DrawRectQk(info, p1->outHandleX - 2, p1->outHandleY - 2, 5, 5);
          DrawLineQk(info, p1->outHandleX, p1->outHandleY, gx(p1->x), gy(p1->y));
        }
        if (p2->selected) {
          // The arriving tangent points along the direction of travel, so its handle is found by
          // going backwards.
          p2->inHandleX = gx(p2->x - t2[0] / div);
          p2->inHandleY = gy(p2->y - t2[1] / div);
          DrawRectQk(info, p2->inHandleX - 2, p2->inHandleY - 2, 5, 5);
          DrawLineQk(info, p2->inHandleX, p2->inHandleY, gx(p2->x), gy(p2->y));
        }
      }
    }
  }
  // Markers come after the segments so that they lie on top; each 5 by 5 box is centred on its
  // point.
  for (ProfileCurvePoint* p = First(curve); p; p = Next(p)) {
    LONG x = gx(p->x), y = gy(p->y);
    if (p->selected) FillRectQk(info, x - 2, y - 2, 5, 5);
    else DrawRectQk(info, x - 2, y - 2, 5, 5);
  }
}
