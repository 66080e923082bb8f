// Profile curves: the fall-off of a brush from its centre (x 0) to its rim (x 1), y the
// opacity 0..1, as points joined by straight or Catmull-Rom spline segments.
#pragma once

#include "qklib.h"

enum : UWORD { PROFILE_LINEAR = 1, PROFILE_SPLINE = 6 };
enum : ULONG { PROFILE_HIDE_HANDLES = 1, PROFILE_CLAMP_X = 2, PROFILE_CLAMP_Y = 4 };

struct ProfileCurvePoint {
  MinNode node;
  UWORD kind;  // the segment that ends here
  ULONG selected;
  double x, y;
  double inX, inY;    // added to the computed tangent where a spline arrives here
  double outX, outY;  // added where a spline leaves here
  LONG inHandleX, inHandleY;  // gadget positions of the handles, as last drawn
  LONG outHandleX, outHandleY;
};

struct ProfileCurve {
  MinList points;
  LONG scaleX, scaleY;  // unit = scale x value + offset
  LONG offsetX, offsetY;
  LONG tangentDivisor;
  ULONG flags;
  double minX, maxX, minY, maxY;
};

ProfileCurve* NewProfileCurve();
ProfileCurvePoint* ProfileCurveAddPoint(ProfileCurve* curve, double x, double y);
ProfileCurvePoint* ProfileCurveInsertPoint(ProfileCurve* curve, ProfileCurvePoint* after, double x, double y);
void ProfileCurveRemovePoint(ProfileCurvePoint* point);
void ProfileCurveSelectPoint(ProfileCurve* curve, ProfileCurvePoint* point);
ProfileCurvePoint* ProfileCurveFindSelectedPoint(ProfileCurve* curve);
void ProfileCurveSetInterpolation(ProfileCurve* curve, UWORD kind);
ProfileCurve* CopyProfileCurve(const ProfileCurve* curve);
void FreeProfileCurve(ProfileCurve* curve);
LONG ProfileCurveCountPoints(const ProfileCurve* curve);
// Fills the 256-entry table from the curve; samples whose index falls outside the table
// are dropped. Nothing is written for fewer than two points.
void RasterizeProfileCurve(const ProfileCurve* curve, UBYTE* table);
// Draws the curve, its points and (for selected points) tangent handles.
void DrawProfileCurve(QkDrawInfo* info, ProfileCurve* curve);

// The sample of a segment P1-P2 (kind of P2) at t, as the rasterizer and drawing use it.
void ProfileCurveSample(const ProfileCurvePoint* p1, const ProfileCurvePoint* p2, double t, double* x, double* y);
