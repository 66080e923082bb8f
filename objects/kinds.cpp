// Making shapes and operations by kind, and the calls the layers below make into the paint
// objects.
#include "document/document_services.h"
#include "engine/clonesource.h"
#include "engine/drawmodes.h"
#include "engine/engine_services.h"
#include "objects/commands.h"
#include "objects/curve.h"
#include "objects/fill.h"
#include "objects/image.h"
#include "objects/object_services.h"
#include "objects/objects_strings.h"
#include "objects/operation.h"
#include "objects/text.h"

// A kind without a case is traced and gives null, so callers must be ready for no shape.
Shape* NewShapeOfKind(LONG kind, ObjectNode* object, ULONG shapeFlags) {
  switch (kind) {
    case SHAPE_KIND_CURVE: return new CurveShape(object, shapeFlags);
    case SHAPE_KIND_STROKE: return new StrokeShape(object, shapeFlags);
    case SHAPE_KIND_WAND: return new WandShape(object, shapeFlags);
    case SHAPE_KIND_IMAGE: return new ImageShape(object, shapeFlags);
    case SHAPE_KIND_GROUP: return new GroupShape(object, shapeFlags);
    case SHAPE_KIND_TEXT: return new TextShape(object, shapeFlags);
    case SHAPE_KIND_FILL: return new FillShape(object, shapeFlags);
    case SHAPE_KIND_ERASER: return new EraserShape(object, shapeFlags);
    default: DebugTraceQk("pending: shape kind %d", (int)kind); return nullptr;
  }
}

namespace {

ShapeBody* MakeShape(LONG kind, ObjectNode* object, ULONG flags) { return NewShapeOfKind(kind, object, flags); }
OperationBody* MakeOperation(LONG kind, ObjectNode* object, LONG loading) {
  return NewOperationOfKind(kind, object, loading);
}
// The effect operation is the effect hosts' to make.
OperationBody* MakeEffect(LONG, ObjectNode* object, LONG loading) { return ObjectServices.NewEffectOp(object, loading); }
void CreateOperationCommand(LONG kind) { CreateOperationObject(kind); }

// The paint source decides, not the pointer: a shape that paints with something else gives null
// even if it still holds a record. The range test relies on the clone sources being numbered in a
// row.
CloneRecord* ObjectCloneRecord(ObjectNode* object) {
  Shape* s = object ? ShapeOf(object) : nullptr;
  if (!s || s->paintSource < PAINT_RUBTHROUGH || s->paintSource > PAINT_CLONE_ALIGNED) return nullptr;
  return s->clone;
}

// An object without a shape is passed over silently.
void SetObjectCloneSource(ObjectNode* object, Document* source, double x, double y) {
  if (Shape* s = object ? ShapeOf(object) : nullptr) s->SetCloneSource(source, x, y);
}

}  // namespace

// Run this at start-up, before any object is read, copied or undone.
void InstallObjectsServices() {
  RegisterStringBlock(&ObjectsStrings);
  // Every kind reads, copies and comes back from undo through its maker.
  for (LONG kind = SHAPE_KIND_CURVE; kind <= SHAPE_KIND_ERASER; ++kind) InstallShapeMaker(kind, MakeShape);
  // Both loops cover a run of kind numbers from first to last, so a kind added outside these ends
  // would get no maker. Effects alone are sent to MakeEffect.
  for (LONG kind = OP_GROW_SELECTION; kind <= OP_GBUFFER_SELECT; ++kind)
    InstallOperationMaker(kind, kind == OP_EFFECT ? MakeEffect : MakeOperation);
  DocumentServices.CreateOperationObject = CreateOperationCommand;
  EngineServices.ObjectCloneRecord = ObjectCloneRecord;
  EngineServices.SetObjectCloneSource = SetObjectCloneSource;
}
