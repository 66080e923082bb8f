// Least bodies of the shape and operation bases until the shape kinds and operations land.
#include "shape_pending.h"

Shape::~Shape() = default;

GroupShape::GroupShape(ObjectNode* owner) : Shape(owner, SHAPE_KIND_GROUP) { NewList(&members); }

GroupShape::~GroupShape() {
  while (Node* n = RemHead(&members)) {
    ObjectNode* member = reinterpret_cast<ObjectNode*>(n);
    member->parent = nullptr;
    FreeObjectNode(member);
  }
}

GroupShape* AsGroupShape(ShapeBody* shape) {
  return (shape && shape->kind == SHAPE_KIND_GROUP) ? static_cast<GroupShape*>(shape) : nullptr;
}

Operation::~Operation() = default;
