/*
 * Builds, names, walks, selects and frees the nodes of the object tree. An object sits in two
 * structures at once, an object list and the channel tree, and creation, linking, unlinking and
 * freeing keep both in step. The walks go through parent pointers and member lists, and selection
 * and lookup by id are built on them. Most calls work on CurrentDocument, which holds the list,
 * the current object and the id counter. Shapes and operations come from makers that must be
 * installed for their kind before one is built.
 */
#include "objects.h"

#include <cstdio>
#include <cstring>

#include "core/changes.h"
#include "core/globals.h"
#include "core/textutil.h"
#include "document/bandwork.h"
#include "document/document.h"
#include "document/document_services.h"
#include "document/project.h"

namespace {

// A base of at most 1008 bytes, a space, ten digits and the terminator make 1020, so a numbered
// name fits without being cut.
constexpr size_t kNameBytes = 1024;
// Room left for " %d" after a base name.
constexpr size_t kBaseBytes = kNameBytes - 16;

// Shared by all calls of MakeUniqueObjectName: the next call overwrites the result, so
// BuildObjectNode duplicates it at once.
char UniqueName[kNameBytes];

// These three know ASCII alone, whatever the locale. Bytes above 127 are neither space nor digit,
// and Lower leaves them as they are, so accented letters match by exact bytes.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

// The list's end marker is a node without a successor, so reaching it gives null. The cast holds
// because node is the first field of ObjectNode and must stay there.
ObjectNode* AsObject(Node* n) { return (n && n->ln_Succ) ? reinterpret_cast<ObjectNode*>(n) : nullptr; }
ObjectNode* Head(List* list) { return AsObject(list->lh_Head); }
ObjectNode* Tail(List* list) {
  // In an empty list lh_TailPred points at the head marker, which has no predecessor; the ln_Pred
  // test turns that into null.
  Node* n = list->lh_TailPred;
  return (n && n->ln_Pred) ? reinterpret_cast<ObjectNode*>(n) : nullptr;
}
ObjectNode* NextSibling(ObjectNode* o) { return AsObject(o->node.ln_Succ); }
ObjectNode* PrevSibling(ObjectNode* o) {
  Node* p = o->node.ln_Pred;
  return (p && p->ln_Pred) ? reinterpret_cast<ObjectNode*>(p) : nullptr;
}

// The members of a group object, or null for any other object.
List* Members(ObjectNode* o) {
  // An empty group counts as having no members, so the walks treat it as a leaf and go on to its
  // sibling.
  List* members = o->shape ? o->shape->GroupMembers() : nullptr;
  return (members && !IsListEmpty(members)) ? members : nullptr;
}

// Tells whether the channel may be given to Remove; UnlinkObject nulls both links so that this
// answers false afterwards.
bool ChannelLinked(const Channel* c) { return c->node.mln_Succ && c->node.mln_Pred; }

void SetNodeName(ObjectNode* node, char* name) {
  // The old name is freed only when the node owns it and it is another string, so setting the same
  // pointer again does not free it. The channel group shares the pointer and has to follow each
  // change.
  if ((node->flags & OBJECT_OWNS_NAME) && node->name != name) FreeMemoryQk(node->name);
  node->name = name;
  node->flags |= OBJECT_OWNS_NAME;
  node->channelGroup.name = name;
}

// Steps shared by attached and detached objects: the node, its owned name, its channel
// group and range, its flags. Null (nothing left allocated) when memory runs out.
ObjectNode* BuildObjectNode(Document* doc, const char* name, LONG makeUnique, ChannelGroup* parent) {
  ObjectNode* node = static_cast<ObjectNode*>(AllocMemoryQk(sizeof(ObjectNode), 1));
  if (!node) return nullptr;
  char* owned = nullptr;
  if (name) {
    owned = DuplicateString(makeUnique ? MakeUniqueObjectName(name) : name);
    if (!owned) {
      FreeMemoryQk(node);
      return nullptr;
    }
  }
  node->name = owned;
  InitChannelGroup(&node->channelGroup, parent, owned);
  // The id comes from the current document's counter, so a copy that keeps ids overwrites it later
  // and puts the counter back.
  node->channelGroup.id = AllocateObjectId();
  node->channelGroup.flags |= OBJECT_GROUP_CHANNEL_FLAGS;
  // The group points at the node's own array, so a later change of the node's range shows through
  // its channels too. The range starts as the document's selected frames.
  node->channelGroup.timeRange = node->timeRange;
  node->timeRange[0] = 0;
  node->timeRange[1] = doc->selectedFirst;
  node->timeRange[2] = doc->selectedLast;
  node->channels = &node->channelGroup;
  SetChannelOwner(&node->channelGroup, node, OWNER_OBJECT);
  node->flags = OBJECT_VISIBLE | OBJECT_OWNS_NAME | OBJECT_CHANGED | OBJECT_CACHE_VALID;
  if (doc->flags & DOC_AUTO_OBJECT_DURATIONS) node->flags |= OBJECT_AUTO_DURATION;
  return node;
}

// Goes through the whole tree below the list, since a nested channel may carry a larger id than
// its parent; 0 for an empty list.
LONG LargestId(MinList* children) {
  LONG largest = 0;
  for (MinNode* n = children->mlh_Head; n && n->mln_Succ; n = n->mln_Succ) {
    Channel* c = reinterpret_cast<Channel*>(n);
    if (c->id > largest) largest = c->id;
    const LONG below = LargestId(&c->children);
    if (below > largest) largest = below;
  }
  return largest;
}

}  // namespace

ChannelGroup* CurrentDocumentChannels() { return CurrentDocument ? &CurrentDocument->channels : nullptr; }

// --- Creation and names ---------------------------------------------------------------------

ObjectNode* CreateObjectNode(const char* name, LONG makeCurrent, LONG makeUnique) {
  Document* doc = CurrentDocument;
  if (!doc) return nullptr;
  ObjectNode* node = BuildObjectNode(doc, name, makeUnique, &doc->channels);
  if (!node) return nullptr;

  // Object groups stand in front-to-back order after the footage group.
  Remove(&node->channelGroup.node);
  // Going in right behind the footage group puts the newest object first, as AddHead does in the
  // object list below, so both lists keep the same order.
  Channel* footage = &doc->footageChannels;
  if (ChannelLinked(footage) && footage->parent == &doc->channels)
    Insert(&doc->channels.children, &node->channelGroup.node, &footage->node);
  else
    AddHead(&doc->channels.children, &node->channelGroup.node);

  AddHead(&doc->objects, &node->node);
  if (makeCurrent) doc->currentObject = node;
  doc->flags |= DOC_CHANGED;
  return node;
}

// Passes no parent, so the channel group joins no tree until LinkObjectAtFront or a group takes
// the object. A current document is still needed, for the id and the frame range.
ObjectNode* CreateDetachedObjectNode(const char* name, LONG makeUnique) {
  Document* doc = CurrentDocument;
  if (!doc) return nullptr;
  ObjectNode* node = BuildObjectNode(doc, name, makeUnique, nullptr);
  if (!node) return nullptr;
  doc->flags |= DOC_CHANGED;
  return node;
}

const char* MakeUniqueObjectName(const char* name) {
  Document* doc = CurrentDocument;
  UniqueName[0] = 0;
  if (!name) return UniqueName;
  char base[kNameBytes];
  size_t length = strnlen(name, kBaseBytes);
  memcpy(base, name, length);
  base[length] = 0;
  // "Rectangle 3" has the base "Rectangle"; "Rect3" and "123" are bases as they are.
  size_t digits = length;
  while (digits > 0 && IsDigit(base[digits - 1])) --digits;
  // The digits are cut off only after a space that has something before it or is itself the first
  // character; for "Rectangle 3" the length falls from 11 to 9.
  if (digits < length && digits > 0 && base[digits - 1] == ' ') {
    length = digits - 1;
    base[length] = 0;
  }
  if (!doc) {
    memcpy(UniqueName, base, length + 1);
    return UniqueName;
  }

  // n is the highest number in use. With "Rectangle 5" and then "Rectangle" in the list, n becomes
  // 5, the bare one is renamed "Rectangle 6", and the result is "Rectangle 7". Members of groups
  // are not looked at.
  LONG n = 0;
  for (ObjectNode* o = Head(&doc->objects); o; o = NextSibling(o)) {
    const char* other = o->name;
    if (!other) continue;
    size_t i = 0;
    while (i < length && other[i] && Lower(other[i]) == Lower(base[i])) ++i;
    // The whole base must match, ignoring case, and be followed by the end or a space: for the
    // base "Rectangle", neither "Rect" nor "Rectangles" counts.
    if (i < length) continue;
    const char* rest = other + length;
    if (*rest && !IsSpace(*rest)) continue;
    while (IsSpace(*rest)) ++rest;
    long long number = 0;
    while (IsDigit(*rest) && number < 0x7ffffff0) number = number * 10 + (*rest++ - '0');
    // The loop may overshoot by one digit, which long long holds; the clamp then keeps n + 1
    // within a LONG.
    if (number > 0x7ffffff0) number = 0x7ffffff0;  // room to count on
    if (number == 0) {
      char renamed[kNameBytes];
      snprintf(renamed, sizeof renamed, "%.*s %d", (int)kBaseBytes, base, (int)(n + 1));
      if (char* owned = DuplicateString(renamed)) SetNodeName(o, owned);
      ++n;
    } else if (number > n) {
      n = (LONG)number;
    }
  }
  // Without a namesake the bare base is returned, so "Rectangle 3" comes back as "Rectangle".
  if (n == 0) memcpy(UniqueName, base, length + 1);
  else snprintf(UniqueName, sizeof UniqueName, "%.*s %d", (int)kBaseBytes, base, (int)(n + 1));
  return UniqueName;
}

void SetObjectName(ObjectNode* node, char* name) {
  if (!node) {
    // The name is taken over even without a node, so the caller must not free it in either case.
    FreeMemoryQk(name);
    return;
  }
  SetNodeName(node, name);
  PostChange(CHANGE_OBJECT_DATA);
  DispatchChanges();
}

void JoinObjectName(ObjectNode* node, const char* suffix) {
  if (!node || !(node->flags & OBJECT_SELECTION)) return;
  if (!suffix) suffix = "";
  char text[kNameBytes];
  size_t length = node->name ? strnlen(node->name, kBaseBytes) : 0;
  if (length) memcpy(text, node->name, length);
  text[length] = 0;
  // A three-character ending in parentheses is replaced: "Circle (a)" with the suffix "(b)"
  // becomes "Circle (b)". With an empty suffix it becomes "Circle", as the space left over is
  // trimmed at the end.
  if (length >= 3 && text[length - 3] == '(' && text[length - 1] == ')') {
    length -= 3;
    text[length] = 0;
  } else if (length > 0 && !IsSpace(text[length - 1]) && *suffix) {
    text[length++] = ' ';
    text[length] = 0;
  }
  // Limits the suffix to the room left before the terminator; a longer one is cut.
  const size_t add = strnlen(suffix, sizeof text - 1 - length);
  memcpy(text + length, suffix, add);
  length += add;
  text[length] = 0;
  while (length > 0 && IsSpace(text[length - 1])) text[--length] = 0;
  if (char* owned = DuplicateString(text)) SetObjectName(node, owned);
}

LONG AllocateObjectId() {
  Document* doc = CurrentDocument;
  if (!doc) return 0;
  // Ids of objects start at 1000, even when the counter is still zero.
  if (doc->nextObjectId < FIRST_OBJECT_ID) doc->nextObjectId = FIRST_OBJECT_ID;
  return doc->nextObjectId++;
}

void RecomputeNextObjectId(Document* document) {
  Document* doc = document ? document : CurrentDocument;
  if (!doc) return;
  LONG largest = LargestId(&doc->channels.children);
  // A tree whose largest id is 1007 gives 1008; one with nothing above 1000 gives 1001.
  if (largest < FIRST_OBJECT_ID) largest = FIRST_OBJECT_ID;
  doc->nextObjectId = largest + 1;
}

// --- Time and visibility --------------------------------------------------------------------

bool IsObjectActiveAt(const ObjectNode* node, double t) {
  // The end frame counts in full: a range of 10 to 20 is active at 20.5 but no longer at 21.
  return node && node->timeRange[1] <= t && t <= node->timeRange[2] + 0.99999;
}

// The object's own flag is tested as well, so one hidden group hides all that is in it. A null
// node gives true; IsObjectVisibleAt rejects null through the range test.
bool AreObjectAncestorsVisible(const ObjectNode* node) {
  for (const ObjectNode* o = node; o; o = o->parent)
    if (!(o->flags & OBJECT_VISIBLE)) return false;
  return true;
}

bool IsObjectVisibleAt(const ObjectNode* node, double t) {
  return IsObjectActiveAt(node, t) && AreObjectAncestorsVisible(node);
}

// --- Walks ----------------------------------------------------------------------------------

ObjectNode* NextObject(ObjectNode* node) {
  // A group comes before its members, and after the last member the walk climbs to the parent's
  // next sibling: A, G with m1 and m2, then B gives A, G, m1, m2, B. Null starts the walk. The
  // node passed in must still be allocated, so step on before freeing it.
  Document* doc = CurrentDocument;
  if (!doc) return nullptr;
  if (!node) return Head(&doc->objects);
  if (List* members = Members(node)) return Head(members);
  for (ObjectNode* o = node; o; o = o->parent)
    if (ObjectNode* next = NextSibling(o)) return next;
  return nullptr;
}

// The root itself is not returned when the walk starts from null, and the climb stops at it, so
// the walk cannot run on into the root's siblings.
ObjectNode* NextObjectInSubtree(ObjectNode* node, ObjectNode* root) {
  if (!CurrentDocument || !root) return nullptr;
  if (!node) {
    List* members = Members(root);
    return members ? Head(members) : nullptr;
  }
  if (List* members = Members(node)) return Head(members);
  for (ObjectNode* o = node; o && o != root; o = o->parent)
    if (ObjectNode* next = NextSibling(o)) return next;
  return nullptr;
}

// Starts at the back, but a group still comes before its members: A, G with m1 and m2, then B
// gives B, G, m2, m1, A. This is not NextObject's order reversed.
ObjectNode* PrevObject(ObjectNode* node) {
  Document* doc = CurrentDocument;
  if (!doc) return nullptr;
  if (!node) return Tail(&doc->objects);
  if (List* members = Members(node)) return Tail(members);
  for (ObjectNode* o = node; o; o = o->parent)
    if (ObjectNode* prev = PrevSibling(o)) return prev;
  return nullptr;
}

// The search begins after the given node, so passing the last result moves on to the next one.
ObjectNode* NextSelectedObject(ObjectNode* node) {
  for (ObjectNode* o = NextObject(node); o; o = NextObject(o))
    if (o->flags & OBJECT_SELECTED) return o;
  return nullptr;
}

ObjectNode* PrevSelectedObject(ObjectNode* node) {
  for (ObjectNode* o = PrevObject(node); o; o = PrevObject(o))
    if (o->flags & OBJECT_SELECTED) return o;
  return nullptr;
}

ObjectNode* FindObjectById(LONG id) {
  for (ObjectNode* o = NextObject(nullptr); o; o = NextObject(o))
    if (o->channelGroup.id == id) return o;
  return nullptr;
}

// --- Selection ------------------------------------------------------------------------------

ObjectNode* MarkObjectChanged(ObjectNode* node) {
  if (node) node->flags |= OBJECT_CHANGED;
  return node;
}

void SelectObjectOnly(ObjectNode* node) {
  Document* doc = CurrentDocument;
  if (!doc) return;
  bool deselected = false;
  for (ObjectNode* o = NextObject(nullptr); o; o = NextObject(o)) {
    if (o == node || !(o->flags & OBJECT_SELECTED)) continue;
    o->flags &= ~OBJECT_SELECTED;
    if (o->shape) o->shape->SelectPoint(-1, 0);
    deselected = true;
  }
  // When nothing changes, no change is posted, so repeated calls cost listeners nothing.
  if (!deselected && node == doc->currentObject && (!node || (node->flags & OBJECT_SELECTED))) return;
  doc->currentObject = node;
  if (node) node->flags |= OBJECT_SELECTED;
  PostChange(CHANGE_OBJECT_SELECTION);
  DispatchChanges();
}

void SelectAllObjects() {
  Document* doc = CurrentDocument;
  if (!doc) return;
  for (ObjectNode* o = NextObject(nullptr); o; o = NextObject(o)) o->flags &= ~OBJECT_SELECTED;
  doc->currentObject = nullptr;
  for (ObjectNode* o = Head(&doc->objects); o; o = NextSibling(o)) {
    // Runs for the front object alone, since it sets currentObject, which was cleared above. It
    // would deselect the others, so it has to come before their flags are set. Members of groups
    // stay unselected.
    if (!doc->currentObject) SelectObjectOnly(o);
    o->flags |= OBJECT_SELECTED;
  }
  PostChange(CHANGE_OBJECT_DATA);
  DispatchChanges();
}

void DeselectAllObjects() { SelectObjectOnly(nullptr); }

void RefreshObjectNode(ObjectNode* node, LONG select) {
  if (!CurrentDocument || !node) return;
  if (node->shape) node->shape->FinishCreation();
  PostChange(CHANGE_OBJECT_DATA);
  if (select) SelectObjectOnly(node);
  DispatchChanges();
  // Cleared after the dispatch, so the object still carries the mark while the changes are
  // handled.
  node->flags &= ~OBJECT_CHANGED;
}

// --- Freeing --------------------------------------------------------------------------------

// Works without a current document too: a closing document frees its objects whether or not
// it is current.
void FreeObjectNode(ObjectNode* node) {
  if (!node) return;
  // The current object must not point at freed memory; this also deselects all other objects.
  if (CurrentDocument && CurrentDocument->currentObject == node) SelectObjectOnly(nullptr);
  // The timeline's rows point into the channels about to go.
  DocumentServices.TimelineForgetObject(node);
  Remove(&node->node);
  // Read now, because the group is looked at again after the node's memory is gone.
  ObjectNode* parent = node->parent;
  ShapeBody* parentShape = parent ? parent->shape : nullptr;

  FreeBitmapAfterBandWork(node->cacheBitmap);
  node->cacheBitmap = nullptr;
  FreeMemoryQk(node->savedSelection);
  node->savedSelection = nullptr;
  FreeKeptChannels(node);

  delete node->shape;
  node->shape = nullptr;
  delete node->operation;
  node->operation = nullptr;

  if (node->flags & OBJECT_OWNS_NAME) FreeMemoryQk(node->name);
  node->name = nullptr;
  // The group shared the name just freed, so its pointer is cleared before the channel tree is
  // taken down.
  node->channelGroup.name = nullptr;

  if (ChannelLinked(&node->channelGroup)) Remove(&node->channelGroup.node);
  FreeChannelTree(&node->channelGroup);

  // Whoever holds on to the node hears of it while it still exists.
  DocumentServices.ToolForgetObject(node);
  DocumentServices.DeleteTrackersOfObject(node);

  FreeMemoryQk(node);

  // A group never stays empty.
  if (List* members = parentShape ? parentShape->GroupMembers() : nullptr) {
    // Frees upwards: when the last member of a group goes, the group goes too, and then the group
    // around it if that is now empty. A caller must not use the parent afterwards without knowing
    // that other members remain.
    if (IsListEmpty(members)) FreeObjectNode(parent);
    else parentShape->Rebuild();
  } else if (parentShape) {
    parentShape->Rebuild();
  }
}

// --- Kinds and lists ------------------------------------------------------------------------

namespace {
// Indexed by kind; an empty slot means that the kind cannot be made. Installing again replaces the
// maker, and a kind outside the slots is ignored.
ShapeMaker ShapeMakers[OBJECT_KIND_SLOTS];
OperationMaker OperationMakers[OBJECT_KIND_SLOTS];
}  // namespace

void InstallShapeMaker(LONG kind, ShapeMaker maker) {
  if (kind >= 0 && kind < OBJECT_KIND_SLOTS) ShapeMakers[kind] = maker;
}

void InstallOperationMaker(LONG kind, OperationMaker maker) {
  if (kind >= 0 && kind < OBJECT_KIND_SLOTS) OperationMakers[kind] = maker;
}

// Attaches the shape to the object before returning, so a caller whose next step fails can free
// the object and the shape goes with it. An earlier shape is not freed here; the object should
// hold none.
ShapeBody* MakeShapeOfKind(LONG kind, ObjectNode* object, ULONG flags) {
  if (kind < 0 || kind >= OBJECT_KIND_SLOTS || !ShapeMakers[kind]) return nullptr;
  ShapeBody* shape = ShapeMakers[kind](kind, object, flags);
  if (shape && object) {
    object->shape = shape;
    shape->object = object;
  }
  return shape;
}

OperationBody* MakeOperationOfKind(LONG kind, ObjectNode* object, LONG loading) {
  if (kind < 0 || kind >= OBJECT_KIND_SLOTS || !OperationMakers[kind]) return nullptr;
  OperationBody* operation = OperationMakers[kind](kind, object, loading);
  if (operation && object) {
    object->operation = operation;
    operation->object = object;
  }
  return operation;
}

ObjectNode* FirstInList(List* list) { return list ? Head(list) : nullptr; }
ObjectNode* LastInList(List* list) { return list ? Tail(list) : nullptr; }
ObjectNode* NextInList(ObjectNode* node) { return node ? NextSibling(node) : nullptr; }
ObjectNode* PrevInList(ObjectNode* node) { return node ? PrevSibling(node) : nullptr; }

// Goes by the parent alone: a detached object without a parent also gets the document's list,
// although it is not in it.
List* ListHolding(ObjectNode* node) {
  if (!node) return nullptr;
  if (node->parent) return node->parent->shape ? node->parent->shape->GroupMembers() : nullptr;
  return CurrentDocument ? &CurrentDocument->objects : nullptr;
}

MinNode* ObjectGroupsStart(Document* document) {
  Channel* footage = &document->footageChannels;
  return (ChannelLinked(footage) && footage->parent == &document->channels) ? &footage->node : nullptr;
}

// The object must be in no list yet, as its links are overwritten. Insert sets only the links, so
// the group's parent is set by hand. Marking and posting the change is left to the caller.
void LinkObjectAtFront(Document* document, ObjectNode* node) {
  if (!document || !node) return;
  node->parent = nullptr;
  AddHead(&document->objects, &node->node);
  Insert(&document->channels.children, &node->channelGroup.node, ObjectGroupsStart(document));
  node->channelGroup.parent = &document->channels;
}

void UnlinkObject(ObjectNode* node) {
  if (!node) return;
  if (node->node.ln_Succ && node->node.ln_Pred) Remove(&node->node);
  // Null links mark the node as being in no list, so a second call removes nothing. Unlike
  // FreeObjectNode, this neither rebuilds the former group nor frees it when it is left empty.
  node->node.ln_Succ = node->node.ln_Pred = nullptr;
  if (ChannelLinked(&node->channelGroup)) Remove(&node->channelGroup.node);
  node->channelGroup.node.mln_Succ = node->channelGroup.node.mln_Pred = nullptr;
  node->channelGroup.parent = nullptr;
  node->parent = nullptr;
}

ShapeBody::~ShapeBody() = default;

bool ShapeBody::HasSelectedEffect() {
  ULONG flags = 0;
  // EffectAt returns null past the last entry, which ends the loop; bit 0x1 means enabled.
  for (LONG i = 0; EffectAt(i, &flags); ++i)
    if (flags & 0x1) return true;
  return false;
}
// Being noexcept, it may return null when memory runs out: the new expression then skips the
// constructor and yields null, which the caller has to test.
void* ShapeBody::operator new(size_t size) noexcept { return AllocMemoryQk(size, 1); }
void ShapeBody::operator delete(void* memory) { FreeMemoryQk(memory); }

OperationBody::~OperationBody() = default;
void* OperationBody::operator new(size_t size) noexcept { return AllocMemoryQk(size, 1); }
void OperationBody::operator delete(void* memory) { FreeMemoryQk(memory); }
