// The object tree: every painted thing in a document is an ObjectNode holding a shape or an
// operation, a name, a frame range, flags and the channel group of its animated properties.
// Top-level objects live in the current document's object list (head = front); a group's
// members live in its group shape's member list. With no current document every operation
// here does nothing and returns null, 0 or false.
#pragma once

#include <cstddef>

#include "document/channels.h"
#include "qklib.h"

struct Document;
struct ObjectNode;

// What the object tree knows of the shape an object holds. The paint objects derive their
// shape base class from it; the tree reaches a shape only through these operations.
struct ShapeBody {
  LONG kind = 0;
  ObjectNode* object = nullptr;

  ShapeBody(ObjectNode* owner, LONG shapeKind) : kind(shapeKind), object(owner) {}
  virtual ~ShapeBody();
  // Fixes what the finished shape needs (reference size, keyed transform) once.
  virtual void FinishCreation() {}
  // index -1: every point; mode 0 deselects.
  virtual void SelectPoint(LONG index, LONG mode) {}
  // Recomputes what depends on a group's members after one left.
  virtual void Rebuild() {}
  // A group's member list (front member at the head); null for every other kind.
  virtual List* GroupMembers() { return nullptr; }

  // From the library's allocator, zeroed.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* memory);
};

// What the object tree knows of the operation an object holds.
struct OperationBody {
  LONG kind = 0;
  ObjectNode* object = nullptr;

  OperationBody(ObjectNode* owner, LONG operationKind) : kind(operationKind), object(owner) {}
  virtual ~OperationBody();

  static void* operator new(size_t size) noexcept;
  static void operator delete(void* memory);
};

enum : ULONG {
  OBJECT_CACHE_VALID = 0x1,
  OBJECT_CHANGED = 0x2,
  OBJECT_SELECTION = 0x4,  // paints into or changes the selection mask
  OBJECT_SELECTED = 0x8,
  OBJECT_OWNS_NAME = 0x10,
  OBJECT_AUTO_DURATION = 0x40,
  OBJECT_MEMBER_RESTORED = 0x80,
  OBJECT_VISIBLE = 0x100,
  OBJECT_KEPT_BY_ID = 0x200,
  OBJECT_SHADOW_ON = 0x400,
};

// The channel group's flags an object adds to those of a group.
constexpr ULONG OBJECT_GROUP_CHANNEL_FLAGS = 0x940;
constexpr LONG FIRST_OBJECT_ID = 1000;

struct ObjectNode {
  Node node;  // in the document's object list or a group's member list
  char* name;
  ShapeBody* shape;
  OperationBody* operation;
  ULONG flags;
  ObjectNode* parent;       // the group object holding it; null at top level
  ChannelGroup* channels;   // = &channelGroup
  ChannelGroup channelGroup;
  LONG timeRange[5];        // first word, start frame, end frame, two timeline values
  LONG previousSiblingId, parentId;  // undo snapshots only
  ULONG snapshotFlags, snapshotMode;
  LONG cacheRect[4];        // x, y, width, height in frame pixels
  QkBitmap* cacheBitmap;
  LONG savedSelectionRect[4];
  UBYTE* savedSelection;    // freed with the node
  LONG savedSelectionBytes;
  LONG savedSelectionExtra;
  // Kept for other subsystems: the undo collector's mark and the Edit Objects tool's
  // drag-start state (position x, y; scale x, y; rotation; pivot x, y).
  LONG undoMark;
  double dragStart[7];
};

inline LONG ObjectId(const ObjectNode* node) { return node->channelGroup.id; }
inline LONG ObjectStartFrame(const ObjectNode* node) { return node->timeRange[1]; }
inline LONG ObjectEndFrame(const ObjectNode* node) { return node->timeRange[2]; }

// The current document's channel root, or null without a current document.
ChannelGroup* CurrentDocumentChannels();

ObjectNode* CreateObjectNode(const char* name, LONG makeCurrent, LONG makeUnique);
ObjectNode* CreateDetachedObjectNode(const char* name, LONG makeUnique);
// The name to use, in a buffer of its own; copy it at once. May rename existing namesakes.
const char* MakeUniqueObjectName(const char* name);
// name is an allocation (AllocMemoryQk) that the node takes over.
void SetObjectName(ObjectNode* node, char* name);
void JoinObjectName(ObjectNode* node, const char* suffix);
LONG AllocateObjectId();
// The next object id of the document: above every id in its channel tree.
void RecomputeNextObjectId(Document* document);

bool IsObjectActiveAt(const ObjectNode* node, double t);
bool AreObjectAncestorsVisible(const ObjectNode* node);
bool IsObjectVisibleAt(const ObjectNode* node, double t);

ObjectNode* NextObject(ObjectNode* node);
ObjectNode* NextObjectInSubtree(ObjectNode* node, ObjectNode* root);
ObjectNode* PrevObject(ObjectNode* node);
ObjectNode* NextSelectedObject(ObjectNode* node);
ObjectNode* PrevSelectedObject(ObjectNode* node);
ObjectNode* FindObjectById(LONG id);

ObjectNode* MarkObjectChanged(ObjectNode* node);
void SelectObjectOnly(ObjectNode* node);
void SelectAllObjects();
void DeselectAllObjects();
void RefreshObjectNode(ObjectNode* node, LONG select);
void FreeObjectNode(ObjectNode* node);
