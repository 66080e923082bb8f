/*
 * Commands here act on the current document and, apart from deleting all, on its selection: they
 * restack, group, place, time, remove or copy objects. Existing objects are recorded for undo
 * before they change, whereas duplicates are recorded once they exist; change bits are then posted
 * and dispatched. A top-level object is linked twice, in the document's object list and through
 * its channel group among the document's channels, and both orders have to move together.
 * Deleting, ungrouping and duplicating hold changes back with SuspendChanges until the lists are
 * whole again, so an early exit must resume them too.
 */
#include "document/objectcommands.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/changes.h"
#include "core/globals.h"
#include "core/reports.h"
#include "document/document.h"
#include "document/document_services.h"
#include "document/document_strings.h"
#include "document/objects.h"
#include "document/rendercache.h"
#include "document/undo.h"

namespace {

// Copies the selection into a vector first, because callers go on to relink, free or deselect
// objects, and a walk that steps from the object in hand would lose its place.
std::vector<ObjectNode*> Selected() {
  std::vector<ObjectNode*> out;
  for (ObjectNode* o = NextSelectedObject(nullptr); o; o = NextSelectedObject(o)) out.push_back(o);
  return out;
}

// Looks at the parents only; callers that also care about the object's own selected bit test it
// themselves.
bool HasSelectedAncestor(const ObjectNode* o) {
  for (const ObjectNode* p = o->parent; p; p = p->parent)
    if (p->flags & OBJECT_SELECTED) return true;
  return false;
}

void Moved(ObjectNode* o) {
  MarkObjectChanged(o);
  PostChange(CHANGE_STACKING_ORDER);
}

// A top-level object's channel group before or after another's in the document group.
void GroupBefore(ObjectNode* o, ObjectNode* other) {
  // The group is unlinked before the neighbour's predecessor is read, otherwise that predecessor
  // could be the very node being moved.
  Remove(&o->channelGroup.node);
  MinNode* p = other->channelGroup.node.mln_Pred;
  // When other is first, its predecessor is the list header, whose own mln_Pred is null. Insert
  // takes a null predecessor to mean the head of the list.
  Insert(&CurrentDocument->channels.children, &o->channelGroup.node, (p && p->mln_Pred) ? p : nullptr);
}
void GroupAfter(ObjectNode* o, ObjectNode* other) {
  Remove(&o->channelGroup.node);
  Insert(&CurrentDocument->channels.children, &o->channelGroup.node, &other->channelGroup.node);
}

// The object becomes the head of its list, but its channel group goes in after the position
// ObjectGroupsStart gives, which is asked for only once the group is unlinked.
void ToFrontOfDocument(Document* d, ObjectNode* o) {
  Remove(&o->node);
  AddHead(&d->objects, &o->node);
  Remove(&o->channelGroup.node);
  Insert(&d->channels.children, &o->channelGroup.node, ObjectGroupsStart(d));
}

void ToBackOfDocument(Document* d, ObjectNode* o) {
  Remove(&o->node);
  AddTail(&d->objects, &o->node);
  Remove(&o->channelGroup.node);
  AddTail(&d->channels.children, &o->channelGroup.node);
}

// ahead: for the one-place moves, the neighbour an object would pass. A selected one there
// could not move (it stands at the end of the list): the run of selected objects moves as
// one, in its order, or not at all.
template <class Member, class TopLevel>
void Restack(bool backwards, Member member, TopLevel topLevel, ObjectNode* (*ahead)(ObjectNode*) = nullptr) {
  Document* d = CurrentDocument;
  if (!d) return;
  RecordSelectedUndoById(STR_UNDO_ORDER, SNAPSHOT_CHANGED, nullptr);
  std::vector<ObjectNode*> objects = Selected();
  // The direction keeps the selected objects in their own order. With A and B selected ahead of C,
  // moving back starts at B: A C B, then C A B. Starting at A would find the selected B next to
  // it, skip A, and let B go alone. Likewise, moving to the front puts B at the head first and
  // then A before it.
  if (backwards) std::reverse(objects.begin(), objects.end());
  for (ObjectNode* o : objects) {
    if (ahead)
      if (ObjectNode* next = ahead(o); next && (next->flags & OBJECT_SELECTED)) continue;
    // A member is restacked by its group's shape and a top-level object in the document's lists,
    // so one selection may mix both.
    if (o->parent) {
      if (o->parent->shape) member(o->parent->shape, o);
    } else {
      topLevel(d, o);
    }
    Moved(o);
  }
  DispatchChanges();
}

// An entry of the alignment: the object's box in the frame.
struct Box {
  ObjectNode* object;
  double low, high;    // left and right (top and bottom)
  double centre;
  // What modes 5 and up are sorted by: the low edge for 5, the centre for 6, the high edge for 7.
  double key;
};

// Modes 2, 3 and 4 line up low edges, centres and high edges; 5, 6 and 7 spread those same points
// evenly between the outermost objects. Selected objects without a shape take no part.
void Align(LONG mode, bool vertical) {
  Document* d = CurrentDocument;
  if (!d) return;
  // 1.
  std::vector<Box> boxes;
  const Box* current = nullptr;
  for (ObjectNode* o = NextSelectedObject(nullptr); o; o = NextSelectedObject(o)) {
    if (!o->shape) continue;
    double c[8];
    o->shape->GetCorners(c);
    const int axis = vertical ? 1 : 0;
    double low = c[axis], high = c[axis];
    // The corners are x, y pairs, so stepping by two from axis visits one coordinate of all four.
    // Taking the extremes gives a rotated shape its full extent.
    for (int i = axis; i < 8; i += 2) low = std::min(low, c[i]), high = std::max(high, c[i]);
    Box b{o, low, high, (low + high) / 2, 0};
    b.key = mode == 5 ? low : mode == 6 ? b.centre : high;
    boxes.push_back(b);
  }
  const size_t n = boxes.size();
  if (n == 0) return;
  // Looked up only after the vector has stopped growing, since push_back may move the entries and
  // leave the pointer dangling. It stays null when the current object is unselected or has no
  // shape.
  for (const Box& b : boxes)
    if (b.object == d->currentObject) current = &b;
  // 2. The reference. Widths are right minus left, so the outer objects stay where they
  // are when spacing between them.
  double L, R, wL = 0, wR = 0;
  // Lining up uses the current object as the reference if it is among the boxes; spacing uses the
  // outermost edges regardless. The results are kept as plain numbers because the sort below
  // reorders the entries these pointers refer to.
  if (mode >= 2 && mode <= 4 && current) {
    L = current->low, R = current->high;
  } else {
    const Box* lowest = &boxes[0];
    const Box* highest = &boxes[0];
    for (const Box& b : boxes) {
      if (b.low < lowest->low) lowest = &b;
      if (b.high > highest->high) highest = &b;
    }
    L = lowest->low, wL = lowest->high - lowest->low;
    R = highest->high, wR = highest->high - highest->low;
  }
  // 3.
  if (mode >= 5) std::stable_sort(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) { return a.key < b.key; });
  // 4.
  RecordSelectedPaintUndoById(vertical ? STR_UNDO_VERTICAL_ALIGNMENT : STR_UNDO_HORIZONTAL_ALIGNMENT, SNAPSHOT_CHANGED,
                              nullptr);
  const double extent = vertical ? d->height : d->width;
  for (size_t i = 0; i < n; ++i) {
    const Box& b = boxes[i];
    // Runs from 0 for the first entry to 1 for the last, and avoids dividing by zero for a single
    // one. A lone object is lined up with the document frame instead, and the spacing modes leave
    // it where it is.
    const double t = n > 1 ? (double)i / (double)(n - 1) : 0.0;
    double shift = 0;
    switch (mode) {
      case 2: shift = n == 1 ? -b.low : L - b.low; break;
      case 3: shift = n == 1 ? std::floor(extent / 2) - b.centre : (L + R) / 2 - b.centre; break;
      case 4: shift = n == 1 ? extent - b.high : R - b.high; break;
      // For boxes 0 to 10, 30 to 40 and 90 to 110, L is 0, R is 110 and wR is 20. The middle low
      // edge belongs at 0 + 90 * 0.5 = 45, a shift of 15, and both outer boxes shift by 0.
      case 5: shift = n == 1 ? 0 : L + (R - L - wR) * t - b.low; break;
      case 6: shift = n == 1 ? 0 : (L + wL / 2) + ((R - wR / 2) - (L + wL / 2)) * t - b.centre; break;
      case 7: shift = n == 1 ? 0 : L + wL + (R - L - wL) * t - b.high; break;
      default: break;
    }
    double x = 0, y = 0;
    b.object->shape->GetPosition(&x, &y);
    if (vertical) y += shift;
    else x += shift;
    b.object->shape->KeyPositionChannels();
    b.object->shape->SetPosition(x, y);
    MarkObjectChanged(b.object);
  }
  // 5.
  for (const Box& b : boxes)
    if (ObjectNode* p = b.object->parent)
      if (p->shape) p->shape->Rebuild();
  PostChange(CHANGE_APPEARANCE);
  DispatchChanges();
}

// Objects the time commands act on: selected, or inside a selected group.
template <class F>
void ForTimedObjects(F f) {
  // Walks all objects rather than the selection, so members of a selected group are reached
  // although their own bit may be clear. An object that is selected and also inside a selected
  // group is still visited once.
  for (ObjectNode* o = NextObject(nullptr); o; o = NextObject(o))
    if ((o->flags & OBJECT_SELECTED) || HasSelectedAncestor(o)) f(o);
}

void SetShapeTime(ObjectNode* o, double t) {
  if (o->shape) o->shape->SetTime(t);
  if (o->operation) o->operation->SetTime(t);
}

void TimeCommand(bool in, bool move) {
  Document* d = CurrentDocument;
  if (!d) return;
  // Operations have frames of their own too: the step records every object it changes.
  RecordSelectedUndoById(STR_UNDO_TIME, SNAPSHOT_CHANGED, nullptr);
  const double now = d->currentTime;
  const LONG t = (LONG)std::trunc(now);
  bool any = false;
  ForTimedObjects([&](ObjectNode* o) {
    any = true;
    LONG& start = o->timeRange[1];
    LONG& end = o->timeRange[2];
    // Setting one end pushes the other along when they would cross, so the range never turns
    // inside out. With 10 to 20 and the time at 25, setting the in point gives 25 to 25.
    if (!move) {
      if (in) {
        start = t;
        if (end < t) end = t;
      } else {
        end = t;
        if (start > t) start = t;
      }
    } else {
      // The distance is taken before either end is written, and both ends use it. For 10 to 20 at
      // time 25, moving to the in point adds 15 and gives 25 to 35; moving to the out point adds 5
      // and gives 15 to 25.
      const double delta = now - (in ? start : end);
      start = (LONG)std::trunc(start + delta);
      end = (LONG)std::trunc(end + delta);
      // Only objects selected themselves have their keys shifted and their ancestors widened; a
      // member reached through its group gets just its range moved. Ancestors grow but never
      // shrink: a parent at 0 to 30 becomes 0 to 35 around a child now at 25 to 35.
      if (o->flags & OBJECT_SELECTED) {
        ShiftChannelTreeTimes(&o->channelGroup, delta);
        for (ObjectNode* p = o->parent; p; p = p->parent) {
          if (p->timeRange[1] > start) p->timeRange[1] = start;
          if (p->timeRange[2] < end) p->timeRange[2] = end;
        }
      }
      SetShapeTime(o, now);
    }
    MarkObjectChanged(o);
  });
  if (any) PostChange(CHANGE_OBJECT_DATA | CHANGE_APPEARANCE);
  DispatchChanges();
}

// Both ends of the range stale in the RAM player.
void FramesStale(Document* d, ObjectNode* o) {
  DocumentServices.RamPlayerMarkFramesStale(d, ObjectStartFrame(o), ObjectEndFrame(o));
}

}  // namespace

LONG IsTopLevelObject(ObjectNode* node) { return node && !node->parent ? 1 : 0; }

// Shifts the keys of this channel and, recursively, of its children. Frames are whole numbers, so
// the sum is cut toward zero: key 10 with a delta of 2.5 lands on 12. A channel is recomputed only
// after its whole key list has moved, and not at all when it has no keys.
void ShiftChannelTreeTimes(Channel* channel, double delta) {
  if (!channel || delta == 0) return;
  bool any = false;
  for (MinNode* n = channel->keys.mlh_Head; n && n->mln_Succ; n = n->mln_Succ) {
    auto* k = reinterpret_cast<Keypoint*>(n);
    k->frame = (LONG)std::trunc(k->frame + delta);
    any = true;
  }
  if (any) RecomputeChannel(channel);
  for (MinNode* n = channel->children.mlh_Head; n && n->mln_Succ; n = n->mln_Succ)
    ShiftChannelTreeTimes(reinterpret_cast<Channel*>(n), delta);
}

// --- Stacking order -------------------------------------------------------------------------

void ObjectsToFront() {
  Restack(
      true, [](ShapeBody* g, ObjectNode* o) { g->MoveMemberToFront(o); },
      [](Document* d, ObjectNode* o) { ToFrontOfDocument(d, o); });
}

void ObjectsForward() {
  Restack(
      false, [](ShapeBody* g, ObjectNode* o) { g->MoveMemberForward(o); },
      [](Document* d, ObjectNode* o) {
        ObjectNode* before = PrevInList(o);
        if (!before) return;
        Remove(&o->node);
        Node* p = before->node.ln_Pred;
        Insert(&d->objects, &o->node, (p && p->ln_Pred) ? p : nullptr);
        GroupBefore(o, before);
      },
      PrevInList);
}

void ObjectsToBack() {
  Restack(
      false, [](ShapeBody* g, ObjectNode* o) { g->MoveMemberToBack(o); },
      [](Document* d, ObjectNode* o) { ToBackOfDocument(d, o); });
}

void ObjectsBackward() {
  Restack(
      true, [](ShapeBody* g, ObjectNode* o) { g->MoveMemberBackward(o); },
      [](Document* d, ObjectNode* o) {
        ObjectNode* after = NextInList(o);
        if (!after) return;
        Remove(&o->node);
        Insert(&d->objects, &o->node, &after->node);
        GroupAfter(o, after);
      },
      NextInList);
}

// --- Groups ---------------------------------------------------------------------------------

void MakeGroup() {
  Document* d = CurrentDocument;
  // 1.
  if (!d || !d->currentObject) return;
  // Existing members are not taken out of their groups, so a selection made up of members alone
  // has nothing to put into a new group.
  bool anyTop = false;
  for (ObjectNode* o : Selected()) anyTop = anyTop || !o->parent;
  if (!anyTop) return;
  // 2. In the current object's place (a member's: its top-level group's).
  ObjectNode* place = d->currentObject;
  while (place->parent) place = place->parent;
  ObjectNode* group = CreateObjectNode(DocumentText(STR_NAME_GROUP), 0, 1);
  if (!group) return;
  Remove(&group->node);
  Node* p = place->node.ln_Pred;
  Insert(&d->objects, &group->node, (p && p->ln_Pred) ? p : nullptr);
  // Places the channel group ahead of the same neighbour as the object node, keeping the two
  // orders in step.
  GroupBefore(group, place);
  group->channelGroup.parent = &d->channels;
  if (!MakeShapeOfKind(SHAPE_KIND_GROUP, group, 0x100000)) {
    FreeObjectNode(group);
    return;
  }
  // 3. Undo takes the group out again.
  group->flags |= OBJECT_SELECTED;
  // The group wears the selected bit just for this call, so that the selection snapshots include
  // it, and the filter leaves members out. It has to run before AddMember, while the selected
  // objects are still at top level.
  List* snapshots = RecordSelectedUndoById(STR_UNDO_MAKE_GROUP, SNAPSHOT_CHANGED, IsTopLevelObject);
  group->flags &= ~OBJECT_SELECTED;
  ObjectNode* own = snapshots ? FindSnapshotById(snapshots, ObjectId(group)) : nullptr;
  if (own) own->snapshotMode = SNAPSHOT_CREATED;
  // 4.
  std::vector<ObjectNode*> members = Selected();
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    ObjectNode* o = *it;
    // Objects already in some group stay there and stay selected; those taken in lose their bit.
    if (o->parent || o == group) continue;
    group->shape->AddMember(o);
    o->flags &= ~OBJECT_SELECTED;
  }
  // 5. Members that were not neighbours now draw next to each other.
  PostChange(CHANGE_OBJECT_DATA | CHANGE_STACKING_ORDER);
  // Has to come before the copy below: the snapshot was taken while the group was empty, and the
  // copy is meant to hold the finished one.
  RefreshObjectNode(group, 1);
  // Redo brings back a complete group: its box, transform and range.
  if (own && own->shape) {
    own->shape->CopyBaseFrom(group->shape, 1);
    for (int i = 0; i < 5; ++i) own->timeRange[i] = group->timeRange[i];
  }
}

void UngroupSelected() {
  Document* d = CurrentDocument;
  if (!d) return;
  // 1. Each selected group without its members, and the members themselves.
  UndoRecord* record = NewUndoRecord(UNDO_OBJECTS);
  if (!record) return;
  std::vector<ObjectNode*> groups;
  for (ObjectNode* o = NextObject(nullptr); o; o = NextObject(o)) {
    List* members = o->shape ? o->shape->GroupMembers() : nullptr;
    if ((o->flags & OBJECT_SELECTED) && members) {
      // Members wait in this list while the group is recorded, then return in the same order. They
      // must be back before the walk goes on, since it reaches them next and records them one by
      // one.
      List kept;
      NewList(&kept);
      while (Node* n = RemHead(members)) AddTail(&kept, n);
      AddObjectSnapshot(&record->snapshots, o, SNAPSHOT_CHANGED);
      while (Node* n = RemHead(&kept)) AddTail(members, n);
      groups.push_back(o);
    } else if (o->parent && (o->parent->flags & OBJECT_SELECTED) && o->parent->shape &&
               o->parent->shape->GroupMembers()) {
      AddObjectSnapshot(&record->snapshots, o, SNAPSHOT_CHANGED);
    }
  }
  // Nothing was recorded, so no group is selected. The record is freed here instead of being
  // pushed as an empty undo step.
  if (IsListEmpty(&record->snapshots)) {
    FreeUndoRecord(record);
    return;
  }
  // 2.
  PushUndoRecord(record, DocumentText(STR_UNDO_UNGROUP));
  SuspendChanges();
  bool redrawn = false;
  for (ObjectNode* g : groups) {
    // Members have to leave the group before it is freed, or they would go with it. The shadow and
    // effect tests also come before the free, as they read the group's shape.
    g->shape->ReleaseMembers();
    if (g->shape->dropShadow || g->shape->HasSelectedEffect()) redrawn = true;
    FreeObjectNode(g);
  }
  // 3.
  ResumeChanges();
  PostChange(CHANGE_OBJECT_SELECTION | CHANGE_APPEARANCE | CHANGE_OBJECT_DATA);
  // A group with a drop shadow or a selected effect showed more than its members do, so its
  // removal also posts a time change. The command flag is up only while the changes are
  // dispatched.
  if (redrawn) {
    d->flags |= DOC_COMMAND_STATE;
    PostChange(CHANGE_CURRENT_TIME);
  }
  DispatchChanges();
  d->flags &= ~DOC_COMMAND_STATE;
}

// --- Deleting and duplicating ---------------------------------------------------------------

void NormalizeGroupSelection(List* objects) {
  for (ObjectNode* o = FirstInList(objects); o; o = NextInList(o)) {
    List* members = o->shape ? o->shape->GroupMembers() : nullptr;
    if (!members || IsListEmpty(members)) continue;
    // Inner groups come first, so that one which becomes selected counts for the group around it.
    // If G holds c and H, H holds a and b, and a, b and c are selected, H takes over from a and b,
    // then G takes over from H and c.
    NormalizeGroupSelection(members);
    bool all = true;
    for (ObjectNode* m = FirstInList(members); m && all; m = NextInList(m)) all = (m->flags & OBJECT_SELECTED) != 0;
    // A group that is already selected is left alone, including any selected members; deletion
    // filters those out through HasSelectedAncestor.
    if (!all || (o->flags & OBJECT_SELECTED)) continue;
    o->flags |= OBJECT_SELECTED;
    for (ObjectNode* m = FirstInList(members); m; m = NextInList(m)) m->flags &= ~OBJECT_SELECTED;
  }
}

void DeleteSelectedObjects() {
  Document* d = CurrentDocument;
  if (!d) return;
  // 1-2.
  NormalizeGroupSelection(&d->objects);
  RecordSelectedUndoById(STR_UNDO_DELETE, SNAPSHOT_CHANGED, nullptr);
  std::vector<ObjectNode*> doomed;
  // An object under a selected ancestor goes when that ancestor is freed, so listing it too would
  // free it twice.
  for (ObjectNode* o : Selected())
    if (!HasSelectedAncestor(o)) doomed.push_back(o);
  for (ObjectNode* o : doomed) FramesStale(d, o);
  // 3. The pixels under the front objects come back from their caches.
  bool fast = !doomed.empty();
  // The quick way needs the deleted objects to form an unbroken run from the front, with valid
  // caches on the selected ones. With A in front of B, deleting A can qualify; deleting only B
  // cannot, because the walk has already met the unselected A.
  bool seenUnselected = false;
  for (ObjectNode* o = NextObject(nullptr); o && fast; o = NextObject(o)) {
    const bool selected = (o->flags & OBJECT_SELECTED) || HasSelectedAncestor(o);
    if (!selected) seenUnselected = true;
    else if (seenUnselected || ((o->flags & OBJECT_SELECTED) && !(o->flags & OBJECT_CACHE_VALID))) fast = false;
  }
  SuspendChanges();
  // Cleared before any object is freed, so that it cannot be left pointing at a freed node.
  d->currentObject = nullptr;
  for (ObjectNode* o : doomed) {
    // Caches are restored in list order, front object first, and before the free because the
    // object is still needed for it.
    if (fast) RestoreObjectCache(o);
    FreeObjectNode(o);
  }
  // 4.
  ResumeChanges();
  DocumentServices.InvalidateOnionBuffers();
  DocumentServices.RefreshFilmStrip(1);
  // 5.
  if (fast) {
    // The pixels are already restored, so the display is refreshed directly. The other branch asks
    // for a full render and posts a stacking change instead.
    DocumentServices.OverlayErase(0, 0);
    DocumentServices.RenderOnionFrames();
    DocumentServices.RedrawDocumentRect(d, nullptr);
    DocumentServices.SelectionShowOutline(1);
    DocumentServices.NotifyMaxTextureChanged(d);
    if (d->currentFrameBuffer) DocumentServices.RamPlayerRefreshFrame(d, d->currentFrameBuffer->frame, d->currentTime);
    PostChange(CHANGE_OBJECT_DATA | CHANGE_TOOL | CHANGE_OBJECT_SELECTION);
  } else {
    d->flags |= DOC_FULL_RENDER;
    PostChange(CHANGE_OBJECT_DATA | CHANGE_STACKING_ORDER | CHANGE_TOOL | CHANGE_OBJECT_SELECTION);
  }
  d->flags |= DOC_CHANGED;
  DocumentServices.SnapshotFrameBuffers();
  DispatchChanges();
}

// Undo and stale frames are taken from the current document, so the list passed in should be that
// document's own. The loop takes the head again each time and ends only because FreeObjectNode
// unlinks what it frees.
void DeleteAllObjects(List* objects) {
  Document* d = CurrentDocument;
  if (!d || !objects) return;
  RecordAllObjectsUndoById(STR_UNDO_DELETE_ALL, SNAPSHOT_CHANGED, nullptr);
  for (ObjectNode* o = NextObject(nullptr); o; o = NextObject(o)) FramesStale(d, o);
  SuspendChanges();
  d->currentObject = nullptr;
  while (ObjectNode* o = FirstInList(objects)) FreeObjectNode(o);
  ResumeChanges();
  d->flags |= DOC_FULL_RENDER | DOC_CHANGED;
  DocumentServices.InvalidateOnionBuffers();
  DocumentServices.RefreshFilmStrip(1);
  PostChange(CHANGE_OBJECT_DATA | CHANGE_STACKING_ORDER | CHANGE_TOOL | CHANGE_OBJECT_SELECTION);
  DispatchChanges();
}

LONG DuplicateSelectedObjects() {
  Document* d = CurrentDocument;
  if (!d) return 0;
  // 1. From the last selected object to the first, each copy onto the front.
  SuspendChanges();
  ObjectNode* currentCopy = nullptr;
  std::vector<ObjectNode*> sources = Selected(), copies;
  // Going from last to first keeps the order: for A and B, the copy of B goes to the front and
  // then the copy of A ahead of it.
  for (auto it = sources.rbegin(); it != sources.rend(); ++it) {
    ObjectNode* copy = CloneObjectNode(*it, 0, 0);
    // 2. A duplicate that cannot be made whole is not made at all.
    if (!copy) {
      // Copies made so far are already linked into the document and must be freed. The originals
      // still have their selected bits, which change hands only after the last copy succeeds.
      for (ObjectNode* c : copies) FreeObjectNode(c);
      ResumeChanges();
      ReportOutOfMemoryText(DocumentText(STR_UNDO_DUPLICATE));
      return 0;
    }
    copies.push_back(copy);
    LinkObjectAtFront(d, copy);
    if (*it == d->currentObject) currentCopy = copy;
  }
  for (ObjectNode* o : sources) o->flags &= ~OBJECT_SELECTED;
  for (ObjectNode* c : copies) c->flags |= OBJECT_SELECTED;
  // 3.
  FinishDuplicate(d, currentCopy);
  return 1;
}

// Ends a suspension the caller began, and expects the copies to be the selection already, because
// the undo step records the selected objects as created. A null currentCopy leaves the current
// object as it was.
void FinishDuplicate(Document* d, ObjectNode* currentCopy) {
  ResumeChanges();
  d->flags |= DOC_CHANGED;
  PostChange(CHANGE_OBJECT_DATA);
  if (currentCopy) {
    d->currentObject = currentCopy;
    PostChange(CHANGE_OBJECT_SELECTION);
  }
  RecordSelectedUndoById(STR_UNDO_DUPLICATE, SNAPSHOT_CREATED, nullptr);
  DispatchChanges();
}

// --- Alignment, time and nudges -----------------------------------------------------------

void AlignObjectsHorizontally(LONG mode) { Align(mode, false); }
void AlignObjectsVertically(LONG mode) { Align(mode, true); }

void SetObjectsInPoint() { TimeCommand(true, false); }
void SetObjectsOutPoint() { TimeCommand(false, false); }
void MoveObjectsToInPoint() { TimeCommand(true, true); }
void MoveObjectsToOutPoint() { TimeCommand(false, true); }

void NudgeSelectedObjects(double dx, double dy) {
  Document* d = CurrentDocument;
  if (!d) return;
  RecordSelectedPaintUndoById(STR_UNDO_POSITION, SNAPSHOT_CHANGED, nullptr);
  std::vector<ObjectNode*> objects = Selected();
  bool moved = false;
  for (auto it = objects.rbegin(); it != objects.rend(); ++it) {
    ObjectNode* o = *it;
    // An object without a shape has no position to move; if no shape moved, no appearance change
    // is posted.
    if (!o->shape) continue;
    double x = 0, y = 0;
    o->shape->GetPosition(&x, &y);
    o->shape->SetPosition(x + dx, y + dy);
    o->shape->KeyPositionChannels();
    MarkObjectChanged(o);
    moved = true;
  }
  if (moved) PostChange(CHANGE_APPEARANCE);
  DispatchChanges();
}
