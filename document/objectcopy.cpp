// The deep copy of an object: undo snapshots, the object clipboard, Duplicate and paste all
// take one.
#include <cstring>

#include "document/document.h"
#include "document/objects.h"

namespace {

// Flags a copy takes from its source: the selection object, automatic duration, visible and
// drop shadow on (with kept ids, also the mark of an object kept by id).
constexpr ULONG kCopiedFlags = OBJECT_SELECTION | OBJECT_AUTO_DURATION | OBJECT_VISIBLE | OBJECT_SHADOW_ON;

}  // namespace

ObjectNode* CloneObjectNode(ObjectNode* source, LONG keepIds, LONG bakeParents) {
  Document* d = CurrentDocument;
  if (!d || !source) return nullptr;
  // A copy is no change of the document, and a copy that keeps every id takes no new one.
  const ULONG documentFlags = d->flags;
  const LONG nextId = d->nextObjectId;
  auto done = [&](ObjectNode* result) {
    d->flags = (d->flags & ~DOC_CHANGED) | (documentFlags & DOC_CHANGED);
    if (keepIds) d->nextObjectId = nextId;
    return result;
  };
  // 1.
  ObjectNode* copy = CreateDetachedObjectNode(source->name, keepIds ? 0 : 1);
  if (!copy) return done(nullptr);
  memcpy(copy->timeRange, source->timeRange, sizeof copy->timeRange);
  // 2.
  if (!CopyChannelKeys(&source->channelGroup, &copy->channelGroup)) {
    FreeObjectNode(copy);
    return done(nullptr);
  }
  if (keepIds) copy->channelGroup.id = source->channelGroup.id;
  // 3.
  const ULONG copied = kCopiedFlags | (keepIds ? (ULONG)OBJECT_KEPT_BY_ID : 0u);
  copy->flags = (copy->flags & ~copied & ~OBJECT_CACHE_VALID) | (source->flags & copied);
  // 4.
  if (ShapeBody* from = source->shape) {
    ShapeBody* shape = MakeShapeOfKind(from->kind, copy, from->flags);
    if (!shape || !shape->CopyFrom(from, keepIds)) {
      FreeObjectNode(copy);
      return done(nullptr);
    }
  }
  // 5.
  if (OperationBody* from = source->operation) {
    OperationBody* operation = MakeOperationOfKind(from->kind, copy, 1);
    if (!operation || !operation->CopyFrom(from, keepIds)) {
      FreeObjectNode(copy);
      return done(nullptr);
    }
  }
  // 6.
  if (bakeParents) BakeGroupTransforms(copy, source->parent);
  return done(copy);
}

void BakeGroupTransforms(ObjectNode* object, ObjectNode* parent) {
  if (!object || !object->shape) return;
  // The groups above it, innermost first.
  for (ObjectNode* group = parent; group; group = group->parent) {
    if (!group->shape) continue;
    object->parent = group;
    object->shape->UpdateMatrix();
    group->shape->ApplyMemberTransform(object->shape);
  }
  object->parent = nullptr;
  object->shape->UpdateMatrix();
}
