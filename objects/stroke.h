// The stroke shape: a freehand brush stroke. While the user drags, each new point's segment
// is painted into the frame at once; finished, the points are frozen into an array and every
// render replays them with the object's own brush copy, colours, draw mode and transform.
// The same class draws filled strokes and lassos (a filled polygon) and Sketch outlines.
#pragma once

#include "objects/shape.h"

struct Path;
struct PathSpan;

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
  bool pressedWhileCaptured = false;  // a captured point carries less than full pressure

  StrokeShape(ObjectNode* owner, ULONG shapeFlags);
  ~StrokeShape() override;

 protected:
  // A kind that shares the stroke's points (the eraser) makes its channels itself.
  StrokeShape(ObjectNode* owner, ULONG shapeFlags, LONG shapeKind);

 public:

  // Appends a point (frame coordinates, pressure's low 16 bits) and paints the segment from
  // the previous one; composed (when given) says whether the frame was composed. 0 when the
  // point cannot be stored.
  LONG AddPoint(double x, double y, LONG pressure, LONG* composed);
  // Drops captured points that lie on a line with their neighbours.
  void SimplifyPoints();

  LONG Render(LONG budget, LONG partial) override;
  LONG RenderShadow(LONG budget) override;
  bool PaintsInBands() const override;
  void DrawOutline() override;
  void FinishCreation() override;
  LONG HitTest(double x, double y) override;
  int CopyFrom(Shape* source, LONG keepIds) override;
  int Write(QkFileInfo* file) override;
  int Read(QkFileInfo* file) override;
  void Rebuild() override;

  // The points of another stroke (or eraser), as an array; 0 when memory ran out.
  int CopyPointsFrom(const StrokeShape* from);
  // The count and the points of the SHAP body.
  int WritePoints(QkFileInfo* file);
  int ReadPoints(QkFileInfo* file);

  // The stroke as a path in frame coordinates; null when memory ran out.
  Path* BuildPath();
  // Walks the path with the stroke's dabs; 0 when the budget ran out while input waits.
  LONG ReplayPath(Path* path, LONG budget);
  LONG HitTestPath(Path* path, double x, double y);

  // Some point carries less than full pressure. Points at full pressure (always so without
  // a tablet) press nothing: the pressure options change no pixel of such a stroke.
  bool Pressed() const;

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

// What the path shapes (stroke, curve, eraser) share. The brush style's walk of a path.
typedef LONG (*PathWalk)(Shape* shape, Path* path, LONG budget);
// Draws the path in the shape's style: filled (scan converted), Sketch (a dab at every
// flattened point) or brush (the walk, its area kept apart in the dirty rectangles).
LONG DrawPathStyles(Shape* shape, Path* path, LONG budget, bool shadowPass, PathWalk brushWalk);
// The path's colour record from the current foreground colour and strength.
void SetColorRecord(Path* path);
// The drop-shadow pass of a path shape, built by build; ownChannelMode installs the shape's
// channel mode (else RGBA), pressure its pressure flags, follow (when given) positions the
// clone source as the shape's own render does.
struct PathShadowStyle {
  bool ownChannelMode, pressure;
  void (*follow)(Shape* shape);
  PathWalk brushWalk;
};
LONG RenderPathShadow(Shape* shape, Path* (*build)(Shape*), LONG budget, const PathShadowStyle& style);
// The flattened path as contrast lines through the outline overlay.
void DrawPathOutline(Shape* shape, Path* path);
// The hit test of a path shape: the box while invisible, else the test with the brush copy
// installed (its size only); a path that cannot be built is a hit.
LONG HitTestPathShape(Shape* shape, Path* (*build)(Shape*), double x, double y,
                      LONG (*test)(Shape* shape, Path* path, double x, double y));

// The filled styles' writer: every pixel of each run through the effective pixel kernel
// with the run's coverage.
void StrokePathSpans(Path* path, LONG y, const PathSpan* spans, LONG count);
// The point lies within the current brush's dab box around the dab position.
bool DabBoxContains(double dabX, double dabY, double x, double y);
