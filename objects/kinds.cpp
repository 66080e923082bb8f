// Making shapes and operations by kind, and the calls the layers below make into the paint
// objects.
#include "document/document_services.h"
#include "engine/clonesource.h"
#include "engine/drawmodes.h"
#include "engine/engine_services.h"
#include "objects/curve.h"
#include "objects/fill.h"
#include "objects/objects_strings.h"
#include "objects/operation.h"

Shape* NewShapeOfKind(LONG kind, ObjectNode* object, ULONG shapeFlags) {
  switch (kind) {
    case SHAPE_KIND_CURVE: return new CurveShape(object, shapeFlags);
    case SHAPE_KIND_STROKE: return new StrokeShape(object, shapeFlags);
    case SHAPE_KIND_WAND: return new WandShape(object, shapeFlags);
    case SHAPE_KIND_GROUP: {
      auto* g = new GroupShape(object);
      if (g) {
        if (object) object->shape = g;
        g->flags |= shapeFlags;
      }
      return g;
    }
    case SHAPE_KIND_FILL: return new FillShape(object, shapeFlags);
    case SHAPE_KIND_ERASER: return new EraserShape(object, shapeFlags);
    default: DebugTraceQk("pending: shape kind %d", (int)kind); return nullptr;
  }
}

namespace {

ShapeBody* ReadShapeOfKind(LONG kind, ObjectNode* object, ULONG flags) { return NewShapeOfKind(kind, object, flags); }
OperationBody* ReadOperationOfKind(LONG kind, ObjectNode* object) { return NewOperationOfKind(kind, object, 1); }

CloneRecord* ObjectCloneRecord(ObjectNode* object) {
  Shape* s = object ? ShapeOf(object) : nullptr;
  if (!s || s->paintSource < PAINT_RUBTHROUGH || s->paintSource > PAINT_CLONE_ALIGNED) return nullptr;
  return s->clone;
}

void SetObjectCloneSource(ObjectNode* object, Document* source, double x, double y) {
  if (Shape* s = object ? ShapeOf(object) : nullptr) s->SetCloneSource(source, x, y);
}

}  // namespace

void InstallObjectsServices() {
  RegisterStringBlock(&ObjectsStrings);
  DocumentServices.NewShapeOfKind = ReadShapeOfKind;
  DocumentServices.NewOperationOfKind = ReadOperationOfKind;
  EngineServices.ObjectCloneRecord = ObjectCloneRecord;
  EngineServices.SetObjectCloneSource = SetObjectCloneSource;
}
