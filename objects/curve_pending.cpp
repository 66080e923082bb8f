// The curve shape's least body until curves are built: it keeps a sketch's points (and
// copies them, so undo and redo bring a sketch back); it draws nothing and writes only
// what every shape writes. Weak, so the real ones replace them.
#include "objects/curve.h"

#define PENDING [[gnu::weak]]

PENDING CurveShape::CurveShape(ObjectNode* owner, ULONG shapeFlags) : Shape(owner, SHAPE_KIND_CURVE) {
  DebugTraceQk("pending: CurveShape");
  if (owner) owner->shape = this;
  flags |= shapeFlags;
  CreateChannels(owner);
}

PENDING CurveShape::~CurveShape() = default;

PENDING LONG CurveShape::AddPoint(double x, double y) {
  pendingPoints.push_back(x);
  pendingPoints.push_back(y);
  return 1;
}

PENDING LONG CurveShape::GetPointCount() { return (LONG)(pendingPoints.size() / 2); }

PENDING void CurveShape::GetPoint(LONG index, double* x, double* y) {
  if (index < 0 || index >= GetPointCount()) {
    *x = *y = 0;
    return;
  }
  *x = pendingPoints[(size_t)index * 2];
  *y = pendingPoints[(size_t)index * 2 + 1];
}

PENDING int CurveShape::CopyFrom(Shape* source, LONG keepIds) {
  if (!Shape::CopyFrom(source, keepIds)) return 0;
  if (auto* curve = dynamic_cast<CurveShape*>(source)) pendingPoints = curve->pendingPoints;
  return 1;
}
