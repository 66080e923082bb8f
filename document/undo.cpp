/*
 * Keeps a document's undo and redo steps as records of snapshots, either cloned objects matched by
 * id or channel copies matched by path. Undoing or redoing moves the first record to the other
 * list and exchanges its snapshots with the live state, so one record serves both directions. A
 * record for changed objects or channels has to be made before the change, since it copies the
 * state it finds; one for created objects needs them to exist already. Recording a new step
 * empties the redo list. Render caches travel with object snapshots, spare renders when a step is
 * taken, and count towards the same budget as the live ones.
 */
#include "document/undo.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "core/changes.h"
#include "core/chunkio.h"
#include "core/globals.h"
#include "core/reports.h"
#include "core/textutil.h"
#include "document/document.h"
#include "document/document_services.h"
#include "document/document_strings.h"
#include "document/objects.h"
#include "document/rendercache.h"

namespace {

// The node that ends a list has a null ln_Succ, so this turns it into null and the loops below can
// test the record alone; AsObject and AsChannelSnapshot do the same.
UndoRecord* AsRecord(Node* n) { return (n && n->ln_Succ) ? reinterpret_cast<UndoRecord*>(n) : nullptr; }
ObjectNode* AsObject(Node* n) { return (n && n->ln_Succ) ? reinterpret_cast<ObjectNode*>(n) : nullptr; }
ChannelSnapshot* AsChannelSnapshot(Node* n) {
  return (n && n->ln_Succ) ? reinterpret_cast<ChannelSnapshot*>(n) : nullptr;
}

// 0 stands for no object: as a previousSiblingId it means first in its list, as a parentId it
// means top level.
LONG IdOf(const ObjectNode* o) { return o ? ObjectId(o) : 0; }

// Within the list's nodes (and inside group snapshots).
ObjectNode* FindInList(List* list, LONG id) {
  for (ObjectNode* o = AsObject(list->lh_Head); o; o = AsObject(o->node.ln_Succ)) {
    if (ObjectId(o) == id) return o;
    if (List* members = o->shape ? o->shape->GroupMembers() : nullptr)
      if (ObjectNode* inner = FindInList(members, id)) return inner;
  }
  return nullptr;
}

// Taking from the head and adding at the tail keeps the order and leaves the source empty.
void MoveAll(MinList* from, MinList* to) {
  while (MinNode* n = RemHead(from)) AddTail(to, n);
}

// Relinks the key nodes instead of copying them, so the exchange needs no memory and cannot fail
// halfway.
void SwapKeys(Channel* a, Channel* b) {
  MinList keep;
  NewList(&keep);
  MoveAll(&a->keys, &keep);
  MoveAll(&b->keys, &a->keys);
  MoveAll(&keep, &b->keys);
}

// --- Render caches carried by snapshots ---------------------------------------------------

int64_t CacheBytesOf(const ObjectNode* o) {
  int64_t n = o->savedSelection ? o->savedSelectionBytes : 0;
  if (const QkBitmap* c = o->cacheBitmap) n += (int64_t)c->rowBytes * c->height;
  return n;
}

int64_t TreeCacheBytes(ObjectNode* o) {
  int64_t n = CacheBytesOf(o);
  if (List* members = o->shape ? o->shape->GroupMembers() : nullptr)
    for (ObjectNode* m = AsObject(members->lh_Head); m; m = AsObject(m->node.ln_Succ)) n += TreeCacheBytes(m);
  return n;
}

// The cache fields of one node onto another (the source keeps none).
void MoveCacheFields(ObjectNode* from, ObjectNode* to) {
  // Whatever the target held is released first, or its bitmap would be lost when the fields are
  // overwritten.
  FreeObjectCache(to);
  memcpy(to->cacheRect, from->cacheRect, sizeof to->cacheRect);
  to->cacheBitmap = from->cacheBitmap;
  memcpy(to->savedSelectionRect, from->savedSelectionRect, sizeof to->savedSelectionRect);
  to->savedSelection = from->savedSelection;
  to->savedSelectionBytes = from->savedSelectionBytes;
  to->savedSelectionExtra = from->savedSelectionExtra;
  to->flags = (to->flags & ~OBJECT_CACHE_VALID) | (from->flags & OBJECT_CACHE_VALID);
  // The memory now belongs to the target. Clearing these pointers first lets FreeObjectCache reset
  // the source's rectangles, byte count and flag without releasing what was just handed over.
  from->cacheBitmap = nullptr;
  from->savedSelection = nullptr;
  FreeObjectCache(from);
}

// The caches of a live object and its members onto the snapshot that replaces it, member
// by member of the same id.
void MoveCacheToSnapshot(ObjectNode* live, ObjectNode* snapshot) {
  MoveCacheFields(live, snapshot);
  List* members = live->shape ? live->shape->GroupMembers() : nullptr;
  // Caches move between members only when both sides are groups; a member without a counterpart in
  // the snapshot keeps its own.
  List* into = snapshot->shape ? snapshot->shape->GroupMembers() : nullptr;
  if (!members || !into) return;
  for (ObjectNode* m = AsObject(members->lh_Head); m; m = AsObject(m->node.ln_Succ))
    if (ObjectNode* s = FindInList(into, ObjectId(m))) MoveCacheToSnapshot(m, s);
}

// --- Placement ----------------------------------------------------------------------------

void NoteRange(double* first, double* last, const ObjectNode* o) {
  if (ObjectStartFrame(o) < *first) *first = ObjectStartFrame(o);
  if (ObjectEndFrame(o) > *last) *last = ObjectEndFrame(o);
}

// Stores the place as ids, not pointers, because the neighbours may themselves be replaced by
// snapshots before the object is put back.
void NotePlacement(ObjectNode* live) {
  live->previousSiblingId = IdOf(PrevInList(live));
  live->parentId = IdOf(live->parent);
}

// An empty group that stands in for a snapshot's parent that has gone.
ObjectNode* StandInGroup(Document* d, LONG id) {
  ObjectNode* g = CreateDetachedObjectNode(DocumentText(STR_NAME_GROUP), 1);
  if (!g) return nullptr;
  if (!MakeShapeOfKind(SHAPE_KIND_GROUP, g, 0)) {
    FreeObjectNode(g);
    return nullptr;
  }
  // Taking the id of the parent that has gone lets later snapshots with the same parentId find
  // this group, so former members gather in one group again.
  g->channelGroup.id = id;
  LinkObjectAtFront(d, g);
  return g;
}

// Puts a snapshot back where it was: after its previous sibling, else at the head of its
// parent's members (a new group when that has gone), else at the document's front. A
// previous sibling that has gone as well leaves the list's head.
void Place(Document* d, ObjectNode* s) {
  // Example: a snapshot with previousSiblingId 5 and parentId 3 goes right after object 5, in
  // whichever list that is now. Without object 5 it becomes the first member of group 3, and
  // without group 3 a new group of that id is made at the front to hold it.
  s->parent = nullptr;
  ObjectNode* sibling = s->previousSiblingId ? FindObjectById(s->previousSiblingId) : nullptr;
  if (sibling) {
    List* list = ListHolding(sibling);
    // An object sits in two lists, the object list and the children of its parent's channel group.
    // Both insertions use the same sibling, so the two orders stay alike.
    Channel* up = sibling->channelGroup.parent;
    if (list && up) {
      Insert(list, &s->node, &sibling->node);
      s->parent = sibling->parent;
      Insert(&up->children, &s->channelGroup.node, &sibling->channelGroup.node);
      s->channelGroup.parent = up;
      if (s->parent && s->parent->shape) s->parent->shape->Rebuild();
      return;
    }
  }
  ObjectNode* parent = s->parentId ? FindObjectById(s->parentId) : nullptr;
  if (s->parentId && !parent) parent = StandInGroup(d, s->parentId);
  List* members = (parent && parent->shape) ? parent->shape->GroupMembers() : nullptr;
  if (!members) {
    LinkObjectAtFront(d, s);
    return;
  }
  AddHead(members, &s->node);
  s->parent = parent;
  AddHead(&parent->channels->children, &s->channelGroup.node);
  s->channelGroup.parent = parent->channels;
  parent->shape->Rebuild();
}

ObjectNode* CloneSnapshot(ObjectNode* s) {
  ObjectNode* c = CloneObjectNode(s, 1, 0);
  if (!c) return nullptr;
  c->previousSiblingId = s->previousSiblingId;
  c->parentId = s->parentId;
  // Created mode makes the next run of the record remove the object again. The placed mark
  // protects it during the current run, whose third step would otherwise take out the object just
  // put back.
  c->snapshotMode = SNAPSHOT_CREATED;
  c->snapshotFlags = SNAPSHOT_PLACED;
  return c;
}

bool NearTime(double a, double t) { return (a - t) * (a - t) < 0.0001; }

void TellFramesChanged(Document* d, double first, double last) {
  // A change confined to the current frame needs no new film strip, but the RAM player is told in
  // either case.
  if (!NearTime(first, d->currentTime) || !NearTime(last, d->currentTime)) DocumentServices.RefreshFilmStrip(1);
  DocumentServices.RamPlayerMarkFramesStale(d, first, last);
}

// A missing shape or operation counts as being at the time, as there is nothing to set.
bool AtTime(const ObjectNode* o, double t) {
  return (!o->shape || o->shape->GetTime() == t) && (!o->operation || o->operation->GetTime() == t);
}

void SetObjectTime(ObjectNode* o, double t) {
  if (o->shape) o->shape->SetTime(t);
  if (o->operation) o->operation->SetTime(t);
}

// Sets the document's time again on every top-level tree holding an object the swap put in,
// took out or regrouped (by id, so that objects freed since count as well), or an object left
// at another time; tree by tree in tree order, as a pass over the whole document would. An
// object's values come from its own channels, its members and its groups only, so the other
// trees already hold what that pass would give them, and a swap costs what it touched.
void SetLiveTimes(Document* d, std::vector<LONG>& touched) {
  // The binary search below needs sorted ids, which is why the caller's vector is taken by
  // reference and reordered; repeated ids do no harm.
  std::sort(touched.begin(), touched.end());
  const double t = d->currentTime;
  for (ObjectNode* top = FirstInList(&d->objects); top; top = NextInList(top)) {
    bool again = false;
    // One match is enough to set the whole tree again, since groups and members take values from
    // each other.
    for (ObjectNode* o = top; o && !again; o = NextObjectInSubtree(o, top))
      again = !AtTime(o, t) || std::binary_search(touched.begin(), touched.end(), ObjectId(o));
    if (again)
      for (ObjectNode* o = top; o; o = NextObjectInSubtree(o, top)) SetObjectTime(o, t);
  }
}

// Runs a record in either direction. Undoing a creation removes the live object and turns its
// snapshot to changed mode. Redoing then finds no live object, links that snapshot into the tree
// and leaves a copy in created mode, which the next undo uses to remove it again. Changed objects
// simply trade places with their snapshots each time.
void SwapObjectSnapshots(Document* d, UndoRecord* record) {
  SuspendChanges();
  List* list = &record->snapshots;
  // 1.
  double first = d->currentTime, last = d->currentTime;
  LONG count = 0;
  for (ObjectNode* s = AsObject(list->lh_Head); s; s = AsObject(s->node.ln_Succ), ++count) {
    NoteRange(&first, &last, s);
    // The places of all live objects are noted before the first one is moved, because unlinking
    // one changes the previous sibling of the next.
    if (ObjectNode* live = FindObjectById(ObjectId(s))) {
      NotePlacement(live);
      NoteRange(&first, &last, live);
    }
  }
  // 2.
  bool fast = false, full = false, lost = false;
  std::vector<LONG> touched;
  // Each pass takes one node from the head and appends its replacement at the tail. The count
  // taken beforehand ends the loop after the original snapshots, so that none of the appended
  // nodes is handled again.
  for (LONG i = 0; i < count; ++i) {
    Node* taken = RemHead(list);
    if (!taken) break;
    auto* s = reinterpret_cast<ObjectNode*>(taken);
    ObjectNode* live = FindObjectById(ObjectId(s));
    if (!live) {
      // a. Back into the tree; the record keeps a copy that removes it again.
      if (ObjectNode* c = CloneSnapshot(s)) AddTail(list, &c->node);
      else lost = true;
      const bool cached = s->flags & OBJECT_CACHE_VALID;
      // A valid cache holds the pixels with the object painted, left by the swap in step 3 of an
      // earlier run, so exchanging them shows it without a render. Without one the object is
      // marked changed once it is in the tree.
      if (cached) {
        SwapObjectCache(s);
        fast = true;
      }
      Place(d, s);
      touched.push_back(ObjectId(s));
      if (!cached) MarkObjectChanged(s);
    } else if (s->snapshotMode == SNAPSHOT_CHANGED) {
      // b. The live object and the snapshot change places.
      if (live->previousSiblingId != s->previousSiblingId || live->parentId != s->parentId ||
          (IsObjectActiveAt(live, d->currentTime) && !IsObjectActiveAt(s, d->currentTime)))
        full = true;
      // Read before the caches move, since that clears the live object's valid flag. The snapshot
      // takes over both flags, so undoing a change leaves the selection as it is.
      const ULONG kept = live->flags & (OBJECT_CACHE_VALID | OBJECT_SELECTED);
      MoveCacheToSnapshot(live, s);
      const bool wasCurrent = d->currentObject == live;
      // The current object must not point at a node outside the tree; it is set to the replacement
      // once that is in place.
      if (wasCurrent) d->currentObject = nullptr;
      // The live object leaves before the snapshot enters, so the tree does not hold two objects
      // of one id while Place looks up siblings and parents by id.
      UnlinkObject(live);
      DocumentServices.ToolForgetObject(live);
      live->flags &= ~(OBJECT_CACHE_VALID | OBJECT_SELECTED);
      // The former live object is now the snapshot for the opposite direction, with the place
      // noted in step 1.
      live->snapshotMode = SNAPSHOT_CHANGED;
      live->snapshotFlags = 0;
      AddTail(list, &live->node);
      s->flags = (s->flags & ~(OBJECT_CACHE_VALID | OBJECT_SELECTED)) | kept;
      Place(d, s);
      touched.push_back(ObjectId(s));
      // The group it left has lost a member and needs its values set again. The group it enters is
      // covered by the object's own id, as that tree contains it.
      if (live->parentId) touched.push_back(live->parentId);
      if (wasCurrent) d->currentObject = s;
      MarkObjectChanged(s);
    } else {
      // c. Removed below.
      AddTail(list, &s->node);
    }
  }
  // 3. The objects the step created go.
  for (ObjectNode* p = AsObject(list->lh_Head); p; p = AsObject(p->node.ln_Succ)) {
    if (p->snapshotMode != SNAPSHOT_CREATED) continue;
    ObjectNode* live = FindObjectById(ObjectId(p));
    if (!live) continue;
    // Put back a moment ago by this same run. Clearing the mark makes the object removable in the
    // next one.
    if (p->snapshotFlags & SNAPSHOT_PLACED) {
      p->snapshotFlags &= ~SNAPSHOT_PLACED;
      continue;
    }
    // Only for the front top-level object does nothing lie above it, so putting back the pixels it
    // covered gives the right frame. In other cases the objects over it would have to be painted
    // anew.
    if (!live->parent && live == FirstInList(&d->objects) && (live->flags & OBJECT_CACHE_VALID)) {
      SwapObjectCache(live);
      // After the swap the cache holds the object's own pixels. They go to the snapshot, because
      // the live node is freed below and redo can show them again.
      MoveCacheFields(live, p);
      fast = true;
    } else {
      full = true;
    }
    // Noted before the object is freed, as its parent pointer goes with it.
    if (live->parent) touched.push_back(ObjectId(live->parent));
    FreeObjectNode(live);
    p->snapshotMode = SNAPSHOT_CHANGED;
  }
  // 4.
  if (fast && !full) {
    DocumentServices.OverlayErase(0, 0);
    DocumentServices.RedrawDocumentRect(d, nullptr);
    DocumentServices.SelectionShowOutline(1);
    DocumentServices.NotifyMaxTextureChanged(d);
    if (d->currentFrameBuffer)
      DocumentServices.RamPlayerRefreshFrame(d, d->currentFrameBuffer->frame, d->currentTime);
  }
  // 5.
  ResumeChanges();
  SetLiveTimes(d, touched);
  // The list now holds the objects that are out of the tree, so palettes still open on them are
  // closed.
  for (ObjectNode* o = AsObject(list->lh_Head); o; o = AsObject(o->node.ln_Succ))
    DocumentServices.CloseObjectEffectPalettes(o);
  // 6.
  if (full) d->flags |= DOC_FULL_RENDER;
  d->flags |= DOC_CHANGED;
  PostChange(CHANGE_OBJECT_SELECTION | CHANGE_APPEARANCE | CHANGE_OBJECT_DATA);
  TellFramesChanged(d, first, last);
  if (lost) ReportOutOfMemoryText(record->node.ln_Name);
}

void SwapChannelSnapshots(Document* d, UndoRecord* record) {
  double first = d->currentTime, last = d->currentTime;
  bool touched = false;
  for (ChannelSnapshot* s = AsChannelSnapshot(record->snapshots.lh_Head); s;
       s = AsChannelSnapshot(s->node.ln_Succ)) {
    // An empty path names the document's own group (its length).
    Channel* live = s->path && !s->path[0] ? &d->channels : FindChannelByPath(&d->channels, s->path, nullptr);
    // A channel that no longer exists is passed over, and its snapshot stays in the record
    // unchanged.
    if (!live) continue;
    Channel& copy = s->channel;
    SwapKeys(live, &copy);
    const ULONG liveFlags = live->flags;
    // CHANNEL_ALLOCATED belongs to the struct itself and not to its state, so it stays on its side
    // while the other flags change places.
    live->flags = (copy.flags & ~CHANNEL_ALLOCATED) | (liveFlags & CHANNEL_ALLOCATED);
    copy.flags = liveFlags & ~CHANNEL_ALLOCATED;
    // The contents are exchanged, not the pointers, so each side keeps its own storage.
    if (live->timeRange && copy.timeRange) {
      LONG keep[5];
      memcpy(keep, live->timeRange, sizeof keep);
      memcpy(live->timeRange, copy.timeRange, sizeof keep);
      memcpy(copy.timeRange, keep, sizeof keep);
    }
    // A live channel may keep its value elsewhere through the value pointer, while a snapshot uses
    // storedValue. With 8 live and 3 in the snapshot, the channel ends with 3 in both places and
    // the snapshot with 8.
    const double value = live->value ? *live->value : live->storedValue;
    if (live->value) *live->value = copy.storedValue;
    live->storedValue = copy.storedValue;
    copy.storedValue = value;
    RecomputeChannel(live);
    RecomputeChannel(&copy);
    // A channel of an object sets the object's time again, which also updates what depends on it;
    // one without an object just has its own value worked out.
    if (ObjectNode* o = ChannelObject(live)) {
      MarkObjectChanged(o);
      if (o->shape) o->shape->SetTime(d->currentTime);
      if (o->operation) o->operation->SetTime(d->currentTime);
      NoteRange(&first, &last, o);
      touched = true;
    } else {
      UpdateChannelValue(live, d->currentTime);
    }
  }
  d->flags |= DOC_CHANGED;
  PostChange(CHANGE_OBJECT_SELECTION | CHANGE_APPEARANCE | CHANGE_OBJECT_DATA);
  if (touched) TellFramesChanged(d, first, last);
}

// One step from one list to the other, its snapshots exchanged with the live state.
void Step(List* from, List* to) {
  Document* d = CurrentDocument;
  if (!d) return;
  UndoRecord* record = AsRecord(from->lh_Head);
  if (!record) return;
  // The record itself moves, so undo followed by redo brings the same one back to the head of the
  // first list.
  Remove(&record->node);
  AddHead(to, &record->node);
  if (record->kind == UNDO_CHANNELS) SwapChannelSnapshots(d, record);
  else SwapObjectSnapshots(d, record);
  PostChange(CHANGE_DOCUMENT_STATE);
  DispatchChanges();
  DocumentServices.SnapshotFrameBuffers();
}

void FreeChannelSnapshot(ChannelSnapshot* s) {
  FreeChannelKeys(&s->channel);
  FreeMemoryQk(s->path);
  FreeMemoryQk(s);
}

// A record that could not be completed: dropped, and said.
List* Dropped(UndoRecord* record, const char* text) {
  // Frees the unfinished record before it reaches the undo list, since a step holding only some of
  // its objects would undo only part of the change. Returns null so that callers can pass the
  // result on.
  FreeUndoRecord(record);
  ReportOutOfMemoryText(text);
  return nullptr;
}

List* Push(UndoRecord* record, const char* text) {
  // A walk that found nothing leaves no step, which would otherwise show up in the undo list and
  // do nothing.
  if (IsListEmpty(&record->snapshots)) {
    FreeUndoRecord(record);
    return nullptr;
  }
  List* snapshots = &record->snapshots;
  PushUndoRecord(record, text);
  return snapshots;
}

// Every object of a walk that the filters let through, as snapshots of one record.
template <class Next>
List* RecordWalk(const char* text, ULONG mode, ObjectFilter filter, bool paintOnly, Next next) {
  if (!CurrentDocument) return nullptr;
  UndoRecord* record = NewUndoRecord(UNDO_OBJECTS);
  if (!record) {
    ReportOutOfMemoryText(text);
    return nullptr;
  }
  for (ObjectNode* o = next(nullptr); o; o = next(o)) {
    if (paintOnly && !o->shape) continue;
    if (filter && !filter(o)) continue;
    // The clone of a group contains its members, so an object found inside an earlier snapshot is
    // already covered. Skipping it here also means that a null from AddObjectSnapshot can be taken
    // for a lack of memory and not for a duplicate.
    if (FindSnapshotById(&record->snapshots, ObjectId(o))) continue;
    if (!AddObjectSnapshot(&record->snapshots, o, mode)) return Dropped(record, text);
  }
  return Push(record, text);
}

ObjectNode* NextTopLevel(ObjectNode* o) {
  return o ? NextInList(o) : (CurrentDocument ? FirstInList(&CurrentDocument->objects) : nullptr);
}

// With an index, successive calls step through the matches: from 0 the first is returned and the
// index becomes 1, and the next call skips one and returns the second. When none is left the
// result is null and the index stays. Without an index the first match counts.
ObjectNode* FindInRecords(List* records, LONG id, LONG* index) {
  LONG wanted = index ? *index : 0, seen = 0;
  for (UndoRecord* r = AsRecord(records->lh_Head); r; r = AsRecord(r->node.ln_Succ)) {
    if (r->kind != UNDO_OBJECTS) continue;
    for (ObjectNode* s = AsObject(r->snapshots.lh_Head); s; s = AsObject(s->node.ln_Succ)) {
      ObjectNode* found = ObjectId(s) == id ? s : nullptr;
      if (!found)
        if (List* m = s->shape ? s->shape->GroupMembers() : nullptr) found = FindInList(m, id);
      if (!found) continue;
      if (seen++ == wanted) {
        if (index) *index = wanted + 1;
        return found;
      }
    }
  }
  return nullptr;
}

}  // namespace

// --- Records --------------------------------------------------------------------------------

const char* FirstUndoText(const Document* d) {
  // The text belongs to the record, so the pointer lasts no longer than the step does.
  UndoRecord* r = d ? AsRecord(d->undoList.lh_Head) : nullptr;
  return r ? r->node.ln_Name : nullptr;
}

const char* FirstRedoText(const Document* d) {
  UndoRecord* r = d ? AsRecord(d->redoList.lh_Head) : nullptr;
  return r ? r->node.ln_Name : nullptr;
}

UndoRecord* NewUndoRecord(LONG kind) {
  auto* r = static_cast<UndoRecord*>(AllocMemoryQk(sizeof(UndoRecord), 1));
  if (!r) return nullptr;
  NewList(&r->snapshots);
  r->kind = kind;
  return r;
}

// The kind decides how each node is freed, so it must agree with what was put into the list.
void FreeUndoRecord(UndoRecord* record) {
  if (!record) return;
  if (record->kind == UNDO_CHANNELS) {
    while (Node* n = RemHead(&record->snapshots)) FreeChannelSnapshot(reinterpret_cast<ChannelSnapshot*>(n));
  } else {
    while (Node* n = RemHead(&record->snapshots)) FreeObjectNode(reinterpret_cast<ObjectNode*>(n));
  }
  FreeMemoryQk(record->node.ln_Name);
  FreeMemoryQk(record);
}

void FreeUndoList(List* list) {
  if (!list) return;
  while (Node* n = RemHead(list)) FreeUndoRecord(reinterpret_cast<UndoRecord*>(n));
}

// Takes over the record in every case: it is linked into the undo list, or freed when there is no
// document or no memory for the name.
void PushUndoRecord(UndoRecord* record, const char* text) {
  Document* d = CurrentDocument;
  if (!record) return;
  char* name = DuplicateString(text ? text : "");
  if (!d || !name) {
    FreeMemoryQk(name);
    FreeUndoRecord(record);
    if (d) ReportOutOfMemoryText(text);
    return;
  }
  FreeMemoryQk(record->node.ln_Name);
  record->node.ln_Name = name;
  AddHead(&d->undoList, &record->node);
  SuspendChanges();
  // The redo steps were stored against a state that the new change leaves behind, so swapping them
  // in later would mix the two.
  FreeUndoList(&d->redoList);
  // New steps enter at the head, so the tail holds the oldest: with 20 levels, the 21st step
  // pushes out the first.
  const LONG levels = UndoLevels > 0 ? UndoLevels : 0;
  while (CountListQk(&d->undoList) > levels) FreeUndoRecord(reinterpret_cast<UndoRecord*>(RemTail(&d->undoList)));
  ResumeChanges();
  PostChange(CHANGE_DOCUMENT_STATE);
}

void ClearDocumentUndo(Document* d) {
  if (!d) return;
  SuspendChanges();
  FreeUndoList(&d->redoList);
  FreeUndoList(&d->undoList);
  ResumeChanges();
  PostChange(CHANGE_DOCUMENT_STATE);
  DispatchChanges();
}

ObjectNode* FindSnapshotById(List* snapshots, LONG id) { return snapshots ? FindInList(snapshots, id) : nullptr; }

ObjectNode* AddObjectSnapshot(List* snapshots, ObjectNode* node, ULONG mode) {
  // Null also stands for an object that is already there, directly or inside a group, so callers
  // that must tell this from a failed clone test for it first.
  if (!snapshots || !node || FindSnapshotById(snapshots, ObjectId(node))) return nullptr;
  ObjectNode* copy = CloneObjectNode(node, 1, 0);
  if (!copy) return nullptr;
  copy->previousSiblingId = IdOf(PrevInList(node));
  copy->parentId = IdOf(node->parent);
  copy->snapshotMode = mode;
  copy->snapshotFlags = 0;
  AddTail(snapshots, &copy->node);
  return copy;
}

List* RecordObjectUndo(const char* text, ObjectNode* node, ULONG mode) {
  if (!CurrentDocument || !node) return nullptr;
  UndoRecord* record = NewUndoRecord(UNDO_OBJECTS);
  if (!record) {
    ReportOutOfMemoryText(text);
    return nullptr;
  }
  if (!AddObjectSnapshot(&record->snapshots, node, mode)) return Dropped(record, text);
  return Push(record, text);
}

List* RecordSelectedUndo(const char* text, ULONG mode, ObjectFilter filter) {
  return RecordWalk(text, mode, filter, false, NextSelectedObject);
}

List* RecordSelectedPaintUndo(const char* text, ULONG mode, ObjectFilter filter) {
  return RecordWalk(text, mode, filter, true, NextSelectedObject);
}

List* RecordAllObjectsUndo(const char* text, ULONG mode, ObjectFilter filter) {
  // With a filter, members are looked at one by one, as a filter may pick a member without its
  // group. Without one the top level is enough, because group clones carry their members.
  if (filter) return RecordWalk(text, mode, filter, false, NextObject);
  return RecordWalk(text, mode, nullptr, false, NextTopLevel);
}

List* RecordAllPaintUndo(const char* text, ULONG mode, ObjectFilter filter) {
  if (filter) return RecordWalk(text, mode, filter, true, NextObject);
  return RecordWalk(text, mode, nullptr, true, NextTopLevel);
}

List* RecordObjectUndoById(ULONG id, ObjectNode* node, ULONG mode) {
  return RecordObjectUndo(DocumentText(id), node, mode);
}
List* RecordSelectedUndoById(ULONG id, ULONG mode, ObjectFilter filter) {
  return RecordSelectedUndo(DocumentText(id), mode, filter);
}
List* RecordAllObjectsUndoById(ULONG id, ULONG mode, ObjectFilter filter) {
  return RecordAllObjectsUndo(DocumentText(id), mode, filter);
}
List* RecordSelectedPaintUndoById(ULONG id, ULONG mode, ObjectFilter filter) {
  return RecordSelectedPaintUndo(DocumentText(id), mode, filter);
}
List* RecordAllPaintUndoById(ULONG id, ULONG mode, ObjectFilter filter) {
  return RecordAllPaintUndo(DocumentText(id), mode, filter);
}

List* RecordChannelUndo(const char* text, Channel* channel, LONG newRecord) {
  Document* d = CurrentDocument;
  if (!d || !channel) return nullptr;
  // With newRecord 0 the channel joins the newest step, so that changes to several channels are
  // undone together. This fails without an error message when there is no step or when the newest
  // one holds objects.
  UndoRecord* record = newRecord ? NewUndoRecord(UNDO_CHANNELS) : AsRecord(d->undoList.lh_Head);
  if (!record) {
    if (newRecord) ReportOutOfMemoryText(text);
    return nullptr;
  }
  if (record->kind != UNDO_CHANNELS) return nullptr;
  char path[1024];
  BuildChannelPath(path, &d->channels, channel, 1);
  // A channel already in the step keeps its oldest state: swapping a second copy would undo
  // to the middle of the step.
  for (ChannelSnapshot* s = AsChannelSnapshot(record->snapshots.lh_Head); s; s = AsChannelSnapshot(s->node.ln_Succ))
    if (s->path && strcmp(s->path, path) == 0) return &record->snapshots;
  auto* s = static_cast<ChannelSnapshot*>(AllocMemoryQk(sizeof(ChannelSnapshot), 1));
  char* ownedPath = s ? DuplicateString(path) : nullptr;
  bool copied = false;
  if (ownedPath) {
    Channel& c = s->channel;
    // The plain copy still points into the live channel, so the links, lists and value pointer are
    // reset before the keys are copied into lists of its own.
    c = *channel;
    c.node.mln_Succ = c.node.mln_Pred = nullptr;
    NewList(&c.children);
    NewList(&c.keys);
    c.value = nullptr;
    c.flags &= ~CHANNEL_ALLOCATED;
    // Uses the snapshot's own array in place of the live channel's; null marks a channel without a
    // range, which the swap tests on both sides.
    c.timeRange = channel->timeRange ? s->timeRange : nullptr;
    s->path = ownedPath;
    copied = CopyChannelKeys(channel, &c) != 0;
  }
  if (!copied) {
    if (s) FreeChannelSnapshot(s);
    // A new record is not in the undo list yet and can be dropped whole. An existing step holds
    // other channels' snapshots and stays, without this one.
    if (newRecord) return Dropped(record, text);
    ReportOutOfMemoryText(record->node.ln_Name);
    return nullptr;
  }
  AddTail(&record->snapshots, &s->node);
  if (!newRecord) return &record->snapshots;
  List* snapshots = &record->snapshots;
  PushUndoRecord(record, text);
  return snapshots;
}

List* RecordChannelUndoById(ULONG id, Channel* channel, LONG newRecord) {
  return RecordChannelUndo(DocumentText(id), channel, newRecord);
}

ObjectNode* FindUndoObjectSnapshot(LONG id, LONG* index) {
  return CurrentDocument ? FindInRecords(&CurrentDocument->undoList, id, index) : nullptr;
}

ObjectNode* FindRedoObjectSnapshot(LONG id, LONG* index) {
  return CurrentDocument ? FindInRecords(&CurrentDocument->redoList, id, index) : nullptr;
}

void UndoLastStep() {
  if (Document* d = CurrentDocument) Step(&d->undoList, &d->redoList);
}

void RedoLastStep() {
  if (Document* d = CurrentDocument) Step(&d->redoList, &d->undoList);
}

// --- The budget -----------------------------------------------------------------------------

int64_t UndoCacheBytes() {
  Document* d = CurrentDocument;
  if (!d) return 0;
  int64_t total = 0;
  for (List* list : {&d->undoList, &d->redoList})
    for (UndoRecord* r = AsRecord(list->lh_Head); r; r = AsRecord(r->node.ln_Succ))
      if (r->kind == UNDO_OBJECTS)
        for (ObjectNode* s = AsObject(r->snapshots.lh_Head); s; s = AsObject(s->node.ln_Succ))
          total += TreeCacheBytes(s);
  return total;
}

// Expects the total of live and snapshot caches and returns what remains of it. Goes through the
// undo steps from the newest to the oldest, then the redo steps, and stops as soon as the total
// fits. A trimmed snapshot still works; the object is then rendered when its step is taken.
int64_t TrimUndoCaches(int64_t total) {
  Document* d = CurrentDocument;
  const int64_t budget = (int64_t)RenderCacheSize * 1048576;
  if (!d) return total;
  for (List* list : {&d->undoList, &d->redoList})
    for (UndoRecord* r = AsRecord(list->lh_Head); r && total > budget; r = AsRecord(r->node.ln_Succ)) {
      if (r->kind != UNDO_OBJECTS) continue;
      for (ObjectNode* s = AsObject(r->snapshots.lh_Head); s && total > budget; s = AsObject(s->node.ln_Succ)) {
        const int64_t before = TreeCacheBytes(s);
        FreeObjectCacheTree(s);
        // Measured before and after, so a snapshot that had no cache takes nothing off the total.
        total -= before - TreeCacheBytes(s);
      }
    }
  return total;
}
