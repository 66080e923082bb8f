// The shape and operation bases as the object tree uses them, until the shape kinds and the
// operations are built: what an object holds, how it is finished, deselected and destroyed.
#pragma once

#include <cstddef>

#include "qklib.h"

struct ObjectNode;

enum : LONG { SHAPE_KIND_GROUP = 4 };

struct Shape {
  LONG kind = 0;
  ObjectNode* object = nullptr;
  ULONG flags = 0;

  Shape(ObjectNode* owner, LONG shapeKind) : kind(shapeKind), object(owner) {}
  virtual ~Shape();
  // Fixes what the finished shape needs (reference size, keyed transform) once.
  virtual void FinishCreation() {}
  // index -1: every point; mode 0 deselects.
  virtual void SelectPoint(LONG index, LONG mode) {}
  virtual void Rebuild() {}

  // From the library's allocator, zeroed.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* memory);
};

// A group object's shape: it owns its members, front member at the head.
struct GroupShape : Shape {
  List members;

  explicit GroupShape(ObjectNode* owner);
  // Frees every member; members are detached first so that freeing them does not free the
  // group that is itself being destroyed.
  ~GroupShape() override;
};

// The object's shape when it is a group, else null.
GroupShape* AsGroupShape(Shape* shape);

struct Operation {
  LONG kind = 0;
  ObjectNode* object = nullptr;
  LONG cancelled = 0;
  LONG noUndo = 0;
  double time = 0;

  Operation(ObjectNode* owner, LONG operationKind) : kind(operationKind), object(owner) {}
  virtual ~Operation();

  static void* operator new(size_t size) noexcept;
  static void operator delete(void* memory);
};
