// The curve shape: a path of control points, every point an animation channel. Lines,
// rectangles, ellipses, polygons and sketches are curves. What the tools use of it so far.
#pragma once

#include <vector>

#include "objects/shape.h"

struct CurveShape : Shape {
  CurveShape(ObjectNode* owner, ULONG shapeFlags);
  ~CurveShape() override;

  // Appends a straight point in frame coordinates; 0 when memory ran out.
  LONG AddPoint(double x, double y);

  LONG GetPointCount() override;
  void GetPoint(LONG index, double* x, double* y) override;
  int CopyFrom(Shape* source, LONG keepIds) override;

  std::vector<double> pendingPoints;  // x, y pairs
};
