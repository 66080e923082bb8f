/*
 * Carries out the Edit commands on the current document and keeps track of which edit target
 * receives them. The document target's handlers choose between whole objects, when the Edit
 * Objects tool is in use and an object is current, and the pixels under the selection mask. Copied
 * pixels go to ImageClipboard and copied objects to ObjectClipboard; each copy empties both first,
 * so a paste finds one kind. Pasting makes new objects from the clipboard, leaves its contents in
 * place and records one undo step. Changes are suspended while objects are built or unlinked, and
 * every exit has to resume them.
 */
#include "document/edittarget.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "core/changes.h"
#include "core/globals.h"
#include "document/document.h"
#include "document/document_services.h"
#include "document/document_strings.h"
#include "document/objectcommands.h"
#include "document/objects.h"
#include "document/rendercache.h"
#include "document/undo.h"

EditTarget* CurrentEditTarget = nullptr;
EditTarget DocumentEditTarget = {};
List ObjectClipboard;
QkBitmap* ImageClipboard = nullptr;
LONG ImageClipboardOrigin[2] = {0, 0};
double ImageClipboardPixelAspect = 1.0;

namespace {

constexpr LONG kNoBudget = 0x7fffffff;
constexpr LONG kSelectionNoneKind = 4;
constexpr LONG kCutKind = 5;
constexpr LONG kSelectAllKind = 3;
// Equal to kSelectAllKind but from another numbering: this one goes to MakeShapeOfKind, the other
// to CreateOperationObject.
constexpr LONG kImageKind = 3;
constexpr LONG kEditObjectsTool = 13;

void InitClipboardList() {
  // A null head marks a list that was never set up. Functions that may be the first to touch the
  // clipboard call this before they test or walk it; a second call leaves the entries alone.
  if (!ObjectClipboard.lh_Head) NewList(&ObjectClipboard);
}

bool HasSelection() { return CurrentDocument && CurrentDocument->activeMask; }
bool ObjectsMode() { return DocumentServices.EditObjectsToolInUse() != 0; }
bool HasCurrentObject() { return CurrentDocument && CurrentDocument->currentObject; }

// A clipboard entry keeps the time it was copied at in the two words an undo snapshot keeps
// its placement in, and whether it was the current object in the snapshot flags.
void StoreCopyTime(ObjectNode* entry, double time, bool current) {
  LONG words[2];
  static_assert(sizeof words == sizeof time, "two words hold the time");
  memcpy(words, &time, sizeof time);
  entry->previousSiblingId = words[0];
  entry->parentId = words[1];
  entry->snapshotFlags = current ? 1 : 0;
}

// Puts the same bits back together, so a fractional time such as 12.5 returns exactly.
double CopyTime(const ObjectNode* entry) {
  const LONG words[2] = {entry->previousSiblingId, entry->parentId};
  double time;
  memcpy(&time, words, sizeof time);
  return time;
}

bool HasSelectedAncestor(const ObjectNode* o) {
  // Starts at the parent, so the object's own selection does not count, and climbs through nested
  // groups to the top.
  for (const ObjectNode* p = o->parent; p; p = p->parent)
    if (p->flags & OBJECT_SELECTED) return true;
  return false;
}

void NothingWithContext(ULONG) {}
void NoNamedStep(const char*) {}

}  // namespace

// --- Targets --------------------------------------------------------------------------------

void InitDocumentEditTarget() {
  InitClipboardList();
  while (Node* n = RemHead(&ObjectClipboard)) FreeObjectNode(reinterpret_cast<ObjectNode*>(n));
  DocumentEditTarget = EditTarget{0,
                                  0,
                                  NothingWithContext,
                                  NothingWithContext,
                                  DocumentCut,
                                  DocumentCopy,
                                  DocumentPaste,
                                  DocumentClear,
                                  DocumentSelectAll,
                                  DocumentSelectNone,
                                  DocumentEditState,
                                  NoNamedStep};
  // Stored directly, without an activate call or a posted change.
  CurrentEditTarget = &DocumentEditTarget;
}

EditTarget* GetEditTarget() { return CurrentEditTarget; }

// Replaces the target without calling deactivate or activate, but announces the change at once.
// SetEditTarget does the opposite: it runs the callbacks and posts nothing itself.
void StoreEditTarget(EditTarget* target) {
  CurrentEditTarget = target;
  PostChange(CHANGE_DOCUMENT_STATE);
  DispatchChanges();
}

void SetEditTarget(EditTarget* target) {
  if (target == CurrentEditTarget) return;
  EditTarget* old = CurrentEditTarget;
  // No target is current while the callbacks run, so GetEditTarget gives null inside them. The new
  // target is stored after its activate returns and replaces whatever a callback may have stored.
  CurrentEditTarget = nullptr;
  if (old && old->deactivate) old->deactivate(old->context);
  if (target) {
    // Set before activate, so the callback already sees it.
    target->flags |= 0x4;
    if (target->activate) target->activate(target->context);
  }
  CurrentEditTarget = target;
}

// Empties both clipboards and announces it even when they were empty already. The image's origin
// and pixel aspect keep their old values, which matter only while ImageClipboard is set.
void FreeClipboard() {
  InitClipboardList();
  FreeBitmapQk(ImageClipboard);
  ImageClipboard = nullptr;
  SuspendChanges();
  while (Node* n = RemHead(&ObjectClipboard)) FreeObjectNode(reinterpret_cast<ObjectNode*>(n));
  ResumeChanges();
  PostChange(CHANGE_DOCUMENT_STATE);
  DispatchChanges();
}

// --- The document windows' target -----------------------------------------------------------

void DocumentCut(void*) {
  if (!CurrentDocument) return;
  // Objects come first: with a mask and a current object both present, the tool decides. If the
  // tool is in use but no object is current, the command falls back to the pixels.
  if (ObjectsMode() && HasCurrentObject()) CutObjects();
  else if (HasSelection()) CutImage();
}

void DocumentCopy(void*) {
  if (!CurrentDocument) return;
  if (ObjectsMode() && HasCurrentObject()) CopyObjects();
  else if (HasSelection()) CopyImage();
}

void DocumentPaste(void*) {
  if (!CurrentDocument) return;
  InitClipboardList();
  if (ImageClipboard) PasteImage(0, 0, 0, 0, 1, 1, 1);
  else if (!IsListEmpty(&ObjectClipboard)) PasteObjects();
}

void DocumentClear(void*) {
  if (!CurrentDocument) return;
  // Editing control points, the Delete key takes the selected points, not their objects.
  if (ObjectsMode() && DocumentServices.EditObjectsDeletePoints()) return;
  // Runs whichever tool is in use, unlike Cut and Copy; DocumentEditState offers Delete on the
  // same terms.
  DeleteSelectedObjects();
}

void DocumentSelectAll(void*) {
  if (!CurrentDocument) return;
  if (ObjectsMode()) DocumentServices.EditObjectsSelectAll();
  else DocumentServices.CreateOperationObject(kSelectAllKind);
}

void DocumentSelectNone(void*) {
  if (!CurrentDocument) return;
  // Deselecting pixels needs an active mask, so no empty operation is made; Select All has no such
  // condition.
  if (ObjectsMode()) DocumentServices.EditObjectsDeselectAll();
  else if (HasSelection()) DocumentServices.CreateOperationObject(kSelectionNoneKind);
}

// Builds the mask of commands on offer by the tests the handlers use. With an object current,
// another tool in use, no mask and an empty clipboard, it gives EDIT_DELETE and EDIT_SELECT_ALL; a
// filled clipboard adds EDIT_PASTE.
ULONG DocumentEditState(ULONG) {
  InitClipboardList();
  const bool current = HasCurrentObject();
  ULONG state = 0;
  if (HasSelection()) state |= EDIT_CUT | EDIT_COPY;
  if (ObjectsMode() && current) state |= EDIT_CUT | EDIT_COPY;
  if (!ImageClipboard && IsListEmpty(&ObjectClipboard)) {
    if (current) state |= EDIT_DELETE;
    return state | EDIT_SELECT_ALL;
  }
  state |= EDIT_PASTE;
  return state | (current ? (EDIT_DELETE | EDIT_SELECT_ALL) : EDIT_SELECT_ALL);
}

// --- Pixels ---------------------------------------------------------------------------------

int CopyImage() {
  // The old clipboard goes before anything is checked, so a copy that fails later leaves it empty.
  Document* d = CurrentDocument;
  if (!d) return 0;
  // 1.
  FreeClipboard();
  QkRect r{};
  // An absent or empty selection box returns 1 with ImageClipboard still null. Callers that need
  // pixels must test the bitmap too, as DuplicatePixels does.
  if (!DocumentServices.SelectionBoundingRect(&r) || r.width < 1 || r.height < 1) return 1;
  QkBitmap* frame = d->currentFrameBuffer ? d->currentFrameBuffer->frame : nullptr;
  if (!frame) return 0;
  // 2.
  QkBitmap* copy = AllocBitmapQk(r.width, r.height, 32);
  if (!copy) return 0;
  ImageClipboard = copy;
  ImageClipboardOrigin[0] = r.x;
  ImageClipboardOrigin[1] = r.y;
  ImageClipboardPixelAspect = d->clip && d->clip->pixelAspect > 0 ? d->clip->pixelAspect : 1.0;
  // 3. The mask weights the alpha; the colour stays, also where nothing is selected.
  for (LONG y = 0; y < r.height; ++y) {
    UBYTE* out = copy->base + (size_t)y * copy->rowBytes;
    for (LONG x = 0; x < r.width; ++x, out += 4) {
      const LONG fx = r.x + x, fy = r.y + y;
      // The selection box may reach past the frame. Pixels out there get zero in all four bytes
      // instead of being read from outside the bitmap.
      const bool inside = fx >= 0 && fy >= 0 && fx < frame->width && fy < frame->height;
      const UBYTE* in = inside ? frame->base + (size_t)fy * frame->rowBytes + (size_t)fx * 4 : nullptr;
      LONG m = inside ? DocumentServices.SelectionMaskByteAt(fx, fy) : 0;
      if (m < 0) m = 0;
      const LONG a = in ? in[0] : 0;
      // Byte 0 is the alpha. Adding 128 before the division rounds to nearest: mask 128 and alpha
      // 201 give 25728 + 128 = 25856, and 25856 / 255 is 101, where plain division would give 100.
      out[0] = (UBYTE)(m == 0 ? 0 : m == 255 ? a : (m * a + 128) / 255);
      out[1] = in ? in[1] : 0;
      out[2] = in ? in[2] : 0;
      out[3] = in ? in[3] : 0;
    }
  }
  // 4.
  DispatchChanges();
  return 1;
}

int CutImage() {
  // The copy is taken first because the cut operation works on the very pixels it reads.
  if (!CopyImage()) return 0;
  DocumentServices.CreateOperationObject(kCutKind);
  return 1;
}

// With placed set, x and y are the position to use; otherwise they are worked out from where the
// image was copied. sx and sy count only when scaled is set, and deselect asks for the active mask
// to be dropped first.
int PasteImage(LONG placed, double x, double y, LONG scaled, double sx, double sy, LONG deselect) {
  Document* d = CurrentDocument;
  if (!d || !ImageClipboard) return 0;
  // 1.
  DocumentServices.ReselectCurrentTool();
  SuspendChanges();
  // 2.
  ObjectNode* none = nullptr;
  if (HasSelection() && deselect) {
    none = CreateObjectNode(DocumentText(STR_NAME_SELECTION_NONE), 0, 1);
    OperationBody* op = none ? MakeOperationOfKind(kSelectionNoneKind, none, 0) : nullptr;
    if (!op) {
      FreeObjectNode(none);
      ResumeChanges();
      return 0;
    }
    // The deselection is rendered and accepted into the backup frame on its own, and the dirty
    // rectangles are emptied on both sides of it, so the image's step starts with a clean
    // rectangle.
    DocumentServices.ResetDirtyRects();
    op->Apply(kNoBudget);
    RefreshObjectNode(none, 0);
    InvalidateObjectCache(none);
    DocumentServices.RestoreFrameBuffers();
    DocumentServices.ResetDirtyRects();
  }
  // 3.
  ObjectNode* image = CreateObjectNode(DocumentText(STR_NAME_PASTED_IMAGE), 1, 1);
  ShapeBody* shape = image ? MakeShapeOfKind(kImageKind, image, 0) : nullptr;
  if (!shape || !shape->SetBitmap(ImageClipboard, ImageClipboardPixelAspect)) {
    ResumeChanges();
    FreeObjectNode(image);
    return 0;
  }
  // 4. Where it was copied, kept inside the frame.
  DocumentServices.ResetDirtyRects();
  if (!placed) {
    // Only the right and bottom edges are tested. In a 720-wide frame, an image 300 wide copied at
    // 500 would end at 800, so it moves to 420; one 800 wide starts at -80.
    LONG x0 = ImageClipboardOrigin[0], y0 = ImageClipboardOrigin[1];
    if (x0 + ImageClipboard->width > d->width) x0 = d->width - ImageClipboard->width;
    if (y0 + ImageClipboard->height > d->height) y0 = d->height - ImageClipboard->height;
    double px = 0, py = 0;
    // SetPosition places the pivot, not the corner, so the pivot's offset is added: a corner at
    // 420 with the pivot at 150 gives 570.
    shape->GetPivot(&px, &py);
    x = x0 + px;
    y = y0 + py;
  }
  shape->SetPosition(x, y);
  if (scaled) shape->SetScale(sx, sy);
  // 5.
  DocumentServices.OverlayErase(0, 0);
  shape->Render(kNoBudget, 0);
  DocumentServices.FlushDirtyRects();
  DocumentServices.SelectionRedrawOutline();
  ResumeChanges();
  RefreshObjectNode(image, 1);
  InvalidateObjectCache(image);
  DocumentServices.RestoreFrameBuffers();
  // 6. One undo step takes both away.
  if (none) none->flags |= OBJECT_SELECTED;
  // This records the selected objects, so the deselecting operation carries the flag just for this
  // call. Without it the operation would be left out of the step.
  RecordSelectedUndoById(STR_UNDO_PASTE, SNAPSHOT_CREATED, nullptr);
  if (none) none->flags &= ~OBJECT_SELECTED;
  DocumentServices.SetCurrentTool(kEditObjectsTool);
  return 1;
}

namespace {
int PasteIntoSelection(bool fit) {
  if (!CurrentDocument || !ImageClipboard) return 0;
  QkRect r{};
  // Without a usable selection box there is nothing to paste into, so this becomes an ordinary
  // paste.
  if (!HasSelection() || !DocumentServices.SelectionBoundingRect(&r) || r.width < 1 || r.height < 1)
    return PasteImage(0, 0, 0, 0, 1, 1, 1);
  // Each axis has its own factor, so the proportions can change: a 100 by 100 image in a 200 by 50
  // box gets 2.0 and 0.5.
  const double sx = fit ? (double)r.width / ImageClipboard->width : 1.0;
  const double sy = fit ? (double)r.height / ImageClipboard->height : 1.0;
  // The box's middle is found in whole pixels: x 10 and width 25 give 10 + 12 = 22. The last
  // argument keeps the selection active, since the image is meant to land in it.
  return PasteImage(1, r.x + r.width / 2, r.y + r.height / 2, fit ? 1 : 0, sx, sy, 0);
}
}  // namespace

int PasteInto() { return PasteIntoSelection(false); }
int PasteFitInto() { return PasteIntoSelection(true); }

int DuplicatePixels() {
  InitClipboardList();
  // The user's clipboard is put aside and comes back untouched.
  QkBitmap* image = ImageClipboard;
  const LONG origin[2] = {ImageClipboardOrigin[0], ImageClipboardOrigin[1]};
  const double aspect = ImageClipboardPixelAspect;
  List objects;
  NewList(&objects);
  while (Node* n = RemHead(&ObjectClipboard)) AddTail(&objects, n);
  // CopyImage empties the clipboard as its first step. With the pointer cleared and the entries
  // moved to the local list, it finds none of the user's data to free.
  ImageClipboard = nullptr;
  const int copied = CopyImage();
  const int pasted = copied && ImageClipboard ? PasteImage(0, 0, 0, 0, 1, 1, 1) : 0;
  // Frees the temporary copy, or null if none was made, before the user's bitmap takes the slot
  // back. There is no earlier return, so the clipboard comes back after a failed copy or paste
  // too.
  FreeBitmapQk(ImageClipboard);
  ImageClipboard = image;
  ImageClipboardOrigin[0] = origin[0], ImageClipboardOrigin[1] = origin[1];
  ImageClipboardPixelAspect = aspect;
  while (Node* n = RemHead(&objects)) AddTail(&ObjectClipboard, n);
  return copied && pasted;
}

// --- Objects --------------------------------------------------------------------------------

int CopyObjects() {
  Document* d = CurrentDocument;
  if (!d) return 0;
  FreeClipboard();
  SuspendChanges();
  int ok = 1;
  for (ObjectNode* o = NextSelectedObject(nullptr); o; o = NextSelectedObject(o)) {
    ObjectNode* copy = CloneObjectNode(o, 1, 1);
    // Clones made before the failure stay in the clipboard, although the result is 0.
    if (!copy) {
      ok = 0;
      break;
    }
    StoreCopyTime(copy, d->currentTime, o == d->currentObject);
    AddTail(&ObjectClipboard, &copy->node);
  }
  ResumeChanges();
  DispatchChanges();
  return ok;
}

int CutObjects() {
  Document* d = CurrentDocument;
  if (!d) return 0;
  FreeClipboard();
  SuspendChanges();
  // Recorded while the objects are still selected and linked, before the loop below takes them out
  // of the tree.
  RecordSelectedUndoById(STR_UNDO_CUT, SNAPSHOT_CHANGED, nullptr);
  // A member whose group is cut as well goes with its group.
  std::vector<ObjectNode*> cut;
  // The objects are gathered first because unlinking them during the walk would upset
  // NextSelectedObject.
  for (ObjectNode* o = NextSelectedObject(nullptr); o; o = NextSelectedObject(o))
    if (!HasSelectedAncestor(o)) cut.push_back(o);
  for (ObjectNode* o : cut)
    DocumentServices.RamPlayerMarkFramesStale(d, ObjectStartFrame(o), ObjectEndFrame(o));
  for (ObjectNode* o : cut) {
    // Read before UnlinkObject, because the transform baking and the test for an empty group still
    // need it afterwards.
    ObjectNode* group = o->parent;
    const bool current = o == d->currentObject;
    if (current) d->currentObject = nullptr;
    FreeObjectCache(o);
    UnlinkObject(o);
    DocumentServices.ToolForgetObject(o);
    // A member goes in frame coordinates, as Copy takes it, and pastes where it was.
    BakeGroupTransforms(o, group);
    StoreCopyTime(o, d->currentTime, current);
    AddTail(&ObjectClipboard, &o->node);
    // A group never stays empty.
    if (List* members = group && group->shape ? group->shape->GroupMembers() : nullptr) {
      // The group is not itself waiting in the cut list, since members with a selected ancestor
      // were left out. If both members of a two-member group are cut, the first pass rebuilds it
      // and the second frees it.
      if (IsListEmpty(members)) FreeObjectNode(group);
      else group->shape->Rebuild();
    }
  }
  ResumeChanges();
  // Clears it also when the current object was not in the list itself, for example a member that
  // left with its group.
  d->currentObject = nullptr;
  d->flags |= DOC_COMMAND_STATE | DOC_FULL_RENDER | DOC_CHANGED;
  DocumentServices.InvalidateOnionBuffers();
  DocumentServices.RefreshFilmStrip(1);
  PostChange(CHANGE_DOCUMENT_STATE | CHANGE_STACKING_ORDER | CHANGE_OBJECT_SELECTION | CHANGE_CURRENT_TIME);
  DispatchChanges();
  // The flag is on only while the changes are dispatched.
  d->flags &= ~DOC_COMMAND_STATE;
  return 1;
}

int PasteObjects() {
  Document* d = CurrentDocument;
  if (!d) return 0;
  InitClipboardList();
  SuspendChanges();
  DeselectAllObjects();
  // Walks from the tail because each copy is linked at the front: entries A, B, C are pasted as C,
  // B, A and end up in the order A, B, C. The entries are cloned and stay, so the same clipboard
  // can be pasted again.
  for (Node* n = ObjectClipboard.lh_TailPred; n && n->ln_Pred; n = n->ln_Pred) {
    auto* entry = reinterpret_cast<ObjectNode*>(n);
    // 1.
    ObjectNode* copy = CloneObjectNode(entry, 0, 0);
    if (!copy) {
      ResumeChanges();
      return 0;
    }
    // 2-4. Moved in time as far as the document moved since the copy.
    const double delta = d->currentTime - CopyTime(entry);
    // Copied at 10 and pasted at 25, the delta is 15. The keys move before SetTime below, so the
    // shape is evaluated at the current time with its shifted keys.
    ShiftChannelTreeTimes(&copy->channelGroup, delta);
    if (copy->shape) {
      copy->shape->SetTime(d->currentTime);
      copy->shape->SetChannelMode(ChannelMode);
    }
    if (copy->operation) copy->operation->SetTime(d->currentTime);
    if (copy->shape && copy->shape->kind == SHAPE_KIND_GROUP) {
      copy->shape->ShiftTimes(delta);
    } else {
      // The range holds whole frames, so the sum is cut toward zero: first frame 3 with a delta of
      // 2.5 becomes 5. A group shifts its times through its own shape instead.
      copy->timeRange[1] = (LONG)std::trunc(copy->timeRange[1] + delta);
      copy->timeRange[2] = (LONG)std::trunc(copy->timeRange[2] + delta);
    }
    // 5.
    LinkObjectAtFront(d, copy);
    copy->flags |= OBJECT_SELECTED | OBJECT_CHANGED;
    // At most the entry that was current when copied passes that role on to its copy.
    if (entry->snapshotFlags == 1) d->currentObject = copy;
  }
  ResumeChanges();
  d->flags |= DOC_CHANGED;
  PostChange(CHANGE_OBJECT_SELECTION | CHANGE_APPEARANCE | CHANGE_OBJECT_DATA);
  DispatchChanges();
  // DeselectAllObjects ran at the start, so the selection now holds just the pasted copies, and
  // undo takes away those alone.
  RecordSelectedUndoById(STR_UNDO_PASTE, SNAPSHOT_CREATED, nullptr);
  return 1;
}

int DuplicateObjects() {
  if (!DuplicateSelectedObjects()) return 0;
  PostChange(CHANGE_OBJECT_SELECTION | CHANGE_APPEARANCE | CHANGE_OBJECT_DATA);
  DispatchChanges();
  return 1;
}

void DuplicateCommand() {
  if (!CurrentDocument) return;
  // Makes the same choice as DocumentCopy. Neither branch disturbs the clipboard for pixels,
  // because DuplicatePixels puts the user's contents back.
  if (ObjectsMode() && HasCurrentObject()) DuplicateObjects();
  else if (HasSelection()) DuplicatePixels();
}
