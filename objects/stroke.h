// The stroke shape: a freehand brush stroke. While the user drags, each new point's segment
// is painted into the frame at once; finished, the points are frozen into an array and every
// render replays them with the object's own brush copy, colours, draw mode and transform.
// The same class draws filled strokes and lassos (a filled polygon) and Sketch outlines.
#pragma once

#include "objects/shape.h"

struct Path;

// One captured point: 16.16 frame coordinates of the moment of capture, pressure 0..65535.
struct StrokePoint {
  LONG x, y;
  LONG pressure;
};

struct StrokePointNode {
  MinNode node;
  StrokePoint point;
};

struct StrokeShape : Shape {
  MinList captured{};          // the points while the shape is new
  LONG pointCount = 0;
  StrokePoint* points = nullptr;  // the points once finished
  double previousX = 0, previousY = 0, previousPressure = 0;  // the last captured point

  StrokeShape(ObjectNode* owner, ULONG shapeFlags);
  ~StrokeShape() override;

  // Appends a point (frame coordinates, pressure's low 16 bits) and paints the segment from
  // the previous one; composed (when given) says whether the frame was composed. 0 when the
  // point cannot be stored.
  LONG AddPoint(double x, double y, LONG pressure, LONG* composed);
  // Drops captured points that lie on a line with their neighbours.
  void SimplifyPoints();

  LONG Render(LONG budget, LONG partial) override;
  LONG RenderShadow(LONG budget) override;
  void DrawOutline() override;
  void FinishCreation() override;
  LONG HitTest(double x, double y) override;
  int CopyFrom(Shape* source, LONG keepIds) override;
  int Write(QkFileInfo* file) override;
  int Read(QkFileInfo* file) override;
  void Rebuild() override;

  // The stroke as a path in frame coordinates; null when memory ran out.
  Path* BuildPath();
  // Walks the path with the stroke's dabs; 0 when the budget ran out while input waits.
  LONG ReplayPath(Path* path, LONG budget);
  LONG HitTestPath(Path* path, double x, double y);

  // Every point, list or array, in order.
  template <class F>
  void ForEachPoint(F f) const {
    if (isNew) {
      for (MinNode* n = captured.mlh_Head; n && n->mln_Succ; n = n->mln_Succ) f(reinterpret_cast<StrokePointNode*>(n)->point);
    } else {
      for (LONG i = 0; i < pointCount; ++i) f(points[i]);
    }
  }
};

// The path's pixel writer: the covered pixel through the effective pixel kernel.
void StrokePathPlot(Path* path, LONG x, LONG y, double coverage);
// The point lies within the current brush's dab box around the dab position.
bool DabBoxContains(double dabX, double dabY, double x, double y);
