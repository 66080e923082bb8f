// The curve shape: a path of control points joined by straight or curved (Hermite) segments,
// every point and tangent an animation channel. Lines, rectangles, ellipses, polygons,
// sketches, text outlines and strokes turned into curves are curves; drawn with the brush
// along the path, filled, or into the selection.
#pragma once

#include "objects/shape.h"

struct Path;

enum : UWORD { CURVE_POINT_SELECTED = 1, CURVE_POINT_CONTOUR_START = 2 };
enum : UWORD { CURVE_KIND_STRAIGHT = 1, CURVE_KIND_CURVED = 6 };

struct CurvePoint {
  MinNode node;
  double x, y;            // point space: frame coordinates of when the shape was drawn
  ChannelGroup group;     // "Point", its id a fresh object id
  Channel xChannel, yChannel;
  UWORD flags;            // CURVE_POINT_*
  UWORD kind;             // the segment that ends here: CURVE_KIND_*
  double tangent[4];      // Tan X1, Tan Y1 (incoming), Tan X2, Tan Y2 (outgoing)
  Channel* tangentChannels[4];  // made when first needed
};

struct CurveShape : Shape {
  ChannelGroup controlPoints{};  // "Control Points": one Point group per point
  MinList points{};
  LONG pointCount = 0;

  CurveShape(ObjectNode* owner, ULONG shapeFlags);
  ~CurveShape() override;

  // Appends a point in point space; 0 when memory ran out.
  LONG AddPoint(double x, double y);
  // A point after point floor(t), at fraction t - floor(t) of the segment that follows (the
  // segment keeps its shape); index names the point when given. 0 without that point.
  LONG InsertPoint(double x, double y, double t);
  LONG InsertPoint(LONG index, double x, double y, double t);
  void RemovePoint(LONG index);
  void MarkContourStart(LONG index);
  // The first segment within 2 pixels of the frame point: 1 with its parameter.
  LONG FindSegmentAt(double x, double y, double* t);

  LONG GetPointCount() override { return pointCount; }
  void GetPoint(LONG index, double* x, double* y) override;
  void SetPoint(LONG index, double x, double y) override;
  LONG GetPointKind(LONG index) override;
  void SetPointKind(LONG index, LONG kind) override;
  void GetTangents(LONG index, double* inX, double* inY, double* outX, double* outY) override;
  void SetTangents(LONG index, double inX, double inY, double outX, double outY) override;
  void SelectPoint(LONG index, LONG on) override;
  // which: 1 X and Y, 2 Tan X1 and Tan Y1, 3 Tan X2 and Tan Y2.
  void SelectPointChannel(LONG index, LONG which) override;
  bool IsPointSelected(LONG index) override;
  // b: the frame whose keys go.
  void DeletePointKeys(LONG index, LONG frame, LONG unused) override;
  void KeyPoint(LONG index) override;
  void GetPointChannels(LONG index, Channel* out[6]) override;

  LONG Render(LONG budget, LONG partial) override;
  LONG RenderShadow(LONG budget) override;
  void DrawOutline() override;
  void FinishCreation() override;
  LONG HitTest(double x, double y) override;
  int CopyFrom(Shape* source, LONG keepIds) override;
  int Write(QkFileInfo* file) override;
  int Read(QkFileInfo* file) override;
  void SetTime(double t) override;
  // Keys without widening the object's range.
  void KeyChannel(Channel* channel) override;
  void Rebuild() override;

  // The points as a path in frame coordinates; null when memory ran out.
  Path* BuildPath();
  CurvePoint* PointAt(LONG index) const;

 private:
  bool MakeTangentChannels(CurvePoint* p);
  CurvePoint* NewPoint(double x, double y);
};

// The extremes of x(t) = a t^3 + b t^2 + c t + d over [0, 1]: the parameters to look at
// besides the ends (each 0 when outside, or when there is none).
void CubicExtremeParameters(double a, double b, double c, double* t1, double* t2);

// --- Curve fitting ------------------------------------------------------------------------

struct FitPoint {
  double x, y, u;
};
// One fitted cubic Bezier segment: P0, P1, P2, P3.
typedef void (*FitSink)(const FitPoint segment[4]);
// Fits the points with cubic Bezier segments within 2 pixels, handing each to the sink in
// order. Returns 1.
LONG CurveFitPoints(FitPoint* points, LONG count, FitSink sink);
// The sink Make Curve uses: appends the segment to CurveFitTarget.
void AppendFittedSegment(const FitPoint segment[4]);
extern CurveShape* CurveFitTarget;
struct StrokeShape;
// The curve's points fitted to the stroke's; 0 when the point array cannot be allocated.
LONG FitCurveToStroke(StrokeShape* stroke, CurveShape* curve);
// The undo filter of Make Curve: the object's shape is a stroke.
LONG IsStrokeObject(ObjectNode* object);
// Writes a shape's outline into a fresh curve (which has the shape's base settings): 0 when it
// could not.
typedef int (*CurveWriter)(Shape* from, CurveShape* to);
// Every selected object the filter takes becomes a curve object in its place, with its name,
// id, flags, time range, parent, list place and cached render, the picture where it was; one
// undo step of those objects first, then the changes posted. A curve that cannot be made ends
// the walk (those made stay).
void ConvertSelectedToCurves(const char* undoText, LONG (*filter)(ObjectNode*), CurveWriter write, ULONG changes);
