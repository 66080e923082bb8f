// Least bodies of the shape and operation bases until the shape kinds and operations land.
#include "shape_pending.h"

#include "document/objects.h"

Shape::~Shape() = default;

void* Shape::operator new(size_t size) noexcept { return AllocMemoryQk(size, 1); }
void Shape::operator delete(void* memory) { FreeMemoryQk(memory); }

GroupShape::GroupShape(ObjectNode* owner) : Shape(owner, SHAPE_KIND_GROUP) { NewList(&members); }

GroupShape::~GroupShape() {
  while (Node* n = RemHead(&members)) {
    ObjectNode* member = reinterpret_cast<ObjectNode*>(n);
    member->parent = nullptr;
    FreeObjectNode(member);
  }
}

GroupShape* AsGroupShape(Shape* shape) {
  return (shape && shape->kind == SHAPE_KIND_GROUP) ? static_cast<GroupShape*>(shape) : nullptr;
}

Operation::~Operation() = default;

void* Operation::operator new(size_t size) noexcept { return AllocMemoryQk(size, 1); }
void Operation::operator delete(void* memory) { FreeMemoryQk(memory); }
