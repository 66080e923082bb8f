// The shape and operation bases as the object tree uses them, until the shape kinds and the
// operations are built: what an object holds, how it is finished, deselected and destroyed.
#pragma once

#include "document/objects.h"
#include "qklib.h"

enum : LONG { SHAPE_KIND_GROUP = 4 };

struct Shape : ShapeBody {
  ULONG flags = 0;

  Shape(ObjectNode* owner, LONG shapeKind) : ShapeBody(owner, shapeKind) {}
  ~Shape() override;
};

// A group object's shape: it owns its members, front member at the head.
struct GroupShape : Shape {
  List members;

  explicit GroupShape(ObjectNode* owner);
  // Frees every member; members are detached first so that freeing them does not free the
  // group that is itself being destroyed.
  ~GroupShape() override;
  List* GroupMembers() override { return &members; }
};

// The object's shape, as the paint objects see it.
inline Shape* ShapeOf(const ObjectNode* node) { return static_cast<Shape*>(node->shape); }
// The object's shape when it is a group, else null.
GroupShape* AsGroupShape(ShapeBody* shape);

struct Operation : OperationBody {
  LONG cancelled = 0;
  LONG noUndo = 0;
  double time = 0;

  Operation(ObjectNode* owner, LONG operationKind) : OperationBody(owner, operationKind) {}
  ~Operation() override;
};
