// The object tree: every painted thing in a document is an ObjectNode holding a shape or an
// operation, a name, a frame range, flags and the channel group of its animated properties.
// Top-level objects live in the current document's object list (head = front); a group's
// members live in its group shape's member list. With no current document every operation
// here does nothing and returns null, 0 or false.
#pragma once

#include <cstddef>
#include <limits>

#include "document/channels.h"
#include "qklib.h"

struct Brush;
struct Document;
struct DropShadow;
struct ObjectNode;
struct OperationBody;

// What the object tree and the frame compositor know of the shape an object holds. The
// paint objects derive their shape base class from it; the layers below reach a shape only
// through these fields and operations.
struct ShapeBody {
  LONG kind = 0;
  ObjectNode* object = nullptr;
  ULONG flags = 0;         // SHAPE_* (the kinds add their own bits)
  ULONG keptSettings = 0;  // KEEP_*: paint settings a render leaves as the current ones
  DropShadow* dropShadow = nullptr;  // owned by the shape; made by the engine's drop shadow

  ShapeBody(ObjectNode* owner, LONG shapeKind) : kind(shapeKind), object(owner) {}
  virtual ~ShapeBody();
  // Paints the shape into the current frame buffer; budget in ms (0x7fffffff: none);
  // partial lets a group draw only its changed members. 0 when interrupted.
  virtual LONG Render(LONG budget, LONG partial) { return 1; }
  // Paints the shape's coverage into the drop-shadow matte and composites the shadow.
  virtual LONG RenderShadow(LONG budget) { return 1; }
  // Draws the outline feedback into the current window.
  virtual void DrawOutline() {}
  // Fixes what the finished shape needs (reference size, keyed transform) once.
  virtual void FinishCreation() {}
  // index -1: every point; mode 0 deselects.
  virtual void SelectPoint(LONG index, LONG mode) {}
  // Evaluates every channel of the object at the time.
  virtual void SetTime(double time) {}
  virtual double GetTime() const { return 0; }
  // Recomputes the object-to-frame transform from the channel values.
  virtual void UpdateMatrix() {}
  // Maps a point of the object to the frame, in place.
  virtual void ObjectToFrame(double* x, double* y) const {}
  // The draw-mode row (43: none), channel mode (8: none) and opacity the shape paints with.
  virtual LONG GetDrawMode() const { return 43; }
  virtual LONG GetChannelMode() const { return 8; }
  virtual double GetOpacity() const { return 1.0; }
  // The effects list: the i-th entry's operation and flags (0x1 enabled), null past the end.
  virtual OperationBody* EffectAt(LONG index, ULONG* entryFlags) { return nullptr; }
  // Takes the brush (a project reader's) as the shape's own, freeing the old one; false when
  // the body keeps no brush (the caller keeps it).
  virtual bool AttachBrush(Brush* brush) { return false; }
  // Recomputes what depends on a group's members after one left.
  virtual void Rebuild() {}
  // A group's member list (front member at the head); null for every other kind.
  virtual List* GroupMembers() { return nullptr; }

  // Deep copy, through the kind's own copy (the target was made for its own object with the
  // source's kind and flags); 0 when memory ran out. The SHAP body after the shape flags:
  // written and read by the kind; 0 on a failed write or a damaged body.
  int CopyFrom(ShapeBody* source, LONG keepIds) { return CopyBody(source, keepIds); }
  virtual int CopyBody(ShapeBody* source, LONG keepIds) { return 0; }
  // Only the part every kind shares (settings, transform, channels; for a group not its
  // members): what a group's undo snapshot takes from the finished group.
  virtual int CopyBaseFrom(ShapeBody* source, LONG keepIds) { return 0; }
  virtual int Write(QkFileInfo* file) { return 0; }
  virtual int Read(QkFileInfo* file) { return 0; }

  // What the object commands, the clipboards and the project reader change of a shape: its
  // position, scale and pivot (object coordinates), the corners of its box in the frame
  // (clockwise from the top left), keying a channel (or every value channel of a group) at
  // the shape's frame, its paint source and channel mode.
  virtual void GetPosition(double* x, double* y) const { *x = *y = 0; }
  virtual void SetPosition(double x, double y) {}
  virtual void SetScale(double x, double y) {}
  virtual void GetPivot(double* x, double* y) const { *x = *y = 0; }
  virtual void GetCorners(double out[8]) const {
    for (int i = 0; i < 8; ++i) out[i] = 0;
  }
  virtual void KeyChannel(Channel* channel) {}
  // X Position and Y Position keyed at the shape's frame.
  virtual void KeyPositionChannels() {}
  virtual LONG GetPaintSource() const { return 1; }
  // Whether a full render may record the shape's drawing as band work (document/bandwork.h):
  // it paints only through dab batches, span composes and the frame copies.
  virtual bool PaintsInBands() const { return false; }
  virtual void SetPaintSource(LONG source) {}
  virtual void SetChannelMode(LONG mode) {}

  // A group's members: adding one (it keeps its frame placement), releasing them all into
  // the list that holds the group (ungroup), reordering one, moving every frame range by a
  // delta, and baking the group's transform and lent settings into a member's shape. Every
  // other kind has no members and does nothing (AddMember: 0).
  virtual LONG AddMember(ObjectNode* member) { return 0; }
  virtual void ReleaseMembers() {}
  virtual void MoveMemberToFront(ObjectNode* member) {}
  virtual void MoveMemberToBack(ObjectNode* member) {}
  virtual void MoveMemberForward(ObjectNode* member) {}
  virtual void MoveMemberBackward(ObjectNode* member) {}
  virtual void ShiftTimes(double delta) {}
  virtual void ApplyMemberTransform(ShapeBody* member) {}

  // A pasted image's picture: a copy of the bitmap at its pixel aspect (0: no image kind).
  virtual int SetBitmap(const QkBitmap* bitmap, double pixelAspect) { return 0; }

  // An effect entry with its enabled bit.
  bool HasSelectedEffect();

  // From the library's allocator, zeroed.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* memory);
};

enum : LONG { SHAPE_KIND_GROUP = 4 };

enum : ULONG {
  SHAPE_PRESERVE_TRANSPARENCY = 0x200000,
};

// Kept-settings bits.
enum : ULONG {
  KEEP_FORECOLOR = 0x1,
  KEEP_BACKCOLOR = 0x2,
  KEEP_PAINT_SOURCE = 0x4,
  KEEP_OPACITY = 0x8,
  KEEP_DRAW_MODE = 0x10,  // with Preserve Transparency
  KEEP_PRESSURE = 0x20,
  KEEP_GRADIENT = 0x40,
  KEEP_CLONE = 0x80,
  KEEP_BRUSH = 0x100,
  KEEP_CHANNEL_MODE = 0x200,
};

// What the object tree and the frame compositor know of the operation an object holds.
struct OperationBody {
  LONG kind = 0;
  ObjectNode* object = nullptr;

  OperationBody(ObjectNode* owner, LONG operationKind) : kind(operationKind), object(owner) {}
  virtual ~OperationBody();
  // Does the operation to the current frame (or the selection); budget as for shapes.
  virtual LONG Apply(LONG budget) { return 1; }
  virtual void SetTime(double time) {}
  // The time last set; NaN where the body keeps none (it is then taken as never set).
  virtual double GetTime() const { return std::numeric_limits<double>::quiet_NaN(); }
  // The operation's body in a project file, and copying (for effect entries of shapes).
  virtual int Write(QkFileInfo* file) { return 1; }
  virtual int Read(QkFileInfo* file) { return 1; }
  virtual int CopyFrom(OperationBody* source, LONG keepIds) { return 1; }
  // An effect's plug-in id (0 for the other kinds).
  virtual LONG PluginId() const { return 0; }
  virtual void SetPluginId(LONG id) {}
  // True while the operation's plug-in is missing: the project's chunks for the channels it
  // would have made are kept to be written back unchanged.
  virtual bool KeepsUnreadChannels() const { return false; }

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

// The project reader, undo and the copies build each shape and operation by its kind: each
// kind's layer installs the call that makes it (for a shape, with the shape flags read from
// a file; for an operation, loading 1 when its body is read next, so that it shows no
// dialog). A kind without a maker cannot be made: null.
using ShapeMaker = ShapeBody* (*)(LONG kind, ObjectNode* object, ULONG flags);
using OperationMaker = OperationBody* (*)(LONG kind, ObjectNode* object, LONG loading);
enum : LONG { OBJECT_KIND_SLOTS = 16 };
void InstallShapeMaker(LONG kind, ShapeMaker maker);
void InstallOperationMaker(LONG kind, OperationMaker maker);
// The new shape or operation is the object's (object->shape, object->operation).
ShapeBody* MakeShapeOfKind(LONG kind, ObjectNode* object, ULONG flags);
OperationBody* MakeOperationOfKind(LONG kind, ObjectNode* object, LONG loading);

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
  LONG shadowRect[4];       // the frame area the drop shadow painted, x, y, width, height
  QkBitmap* cacheBitmap;
  LONG savedSelectionRect[4];
  UBYTE* savedSelection;    // freed with the node
  LONG savedSelectionBytes;
  LONG savedSelectionExtra;
  // Kept for other subsystems: the undo collector's mark and the Edit Objects tool's
  // drag-start state (position x, y; scale x, y; rotation; pivot x, y).
  LONG undoMark;
  double dragStart[7];
  // The channel chunks a project held for channels that a missing plug-in's effect would have
  // made, written back with the object; freed with the node.
  struct KeptChannelChunks* keptChannels;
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

// A deep copy of the object, detached: its shape or operation, channels and, for a group,
// its members. keepIds keeps the name and every id; bakeParents bakes the groups above the
// source into the copy, so that it shows in frame coordinates what the member showed.
// Null when memory ran out (nothing is left allocated).
ObjectNode* CloneObjectNode(ObjectNode* source, LONG keepIds, LONG bakeParents);
// The transforms and keyed settings of the groups from parent up baked into a detached
// object's shape, which then shows at the top level what it showed as a member.
void BakeGroupTransforms(ObjectNode* object, ObjectNode* parent);
// The first and last objects of a list, and an object's neighbours in its list (null at the
// ends).
ObjectNode* FirstInList(List* list);
ObjectNode* LastInList(List* list);
ObjectNode* NextInList(ObjectNode* node);
ObjectNode* PrevInList(ObjectNode* node);
// The list that holds the object: its group's member list or the document's object list.
List* ListHolding(ObjectNode* node);
// The channel group list the object's channel group sits in, and where top-level objects'
// groups begin: after the footage group when that is linked, else at the head (null).
MinNode* ObjectGroupsStart(Document* document);
// Puts a detached object at the head of the document's object list and its channel group
// where the object groups begin, parented to the document group.
void LinkObjectAtFront(Document* document, ObjectNode* node);
// Takes the object and its channel group out of their lists (they stay allocated).
void UnlinkObject(ObjectNode* node);
