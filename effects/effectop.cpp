/*
 * Runs plug-in effects as operations of a document's objects, either standing alone on an object
 * or as one entry in a shape's effect list. CreatePluginInstance loads an effect and binds it to a
 * channel group; after that Edit shows its palette and Apply renders it over the current frame and
 * backup bitmaps. Undo snapshots hold their own instances but share the palette pointers of the
 * live one, so opening, copying and closing must keep both sides in step. Write and Read store an
 * effect by category and name, and an effect that cannot be made keeps its names and data for the
 * next save.
 */
#include "effects/effectop.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/changes.h"
#include "core/chunkio.h"
#include "core/globals.h"
#include "core/reports.h"
#include "core/textutil.h"
#include "document/document.h"
#include "document/objects.h"
#include "document/project.h"
#include "document/undo.h"
#include "effects/filterhost.h"
#include "effects/modulehost.h"
#include "effects/native.h"
#include "effects/passes.h"
#include "effects/pluginlist.h"
#include "engine/dirtyrect.h"
#include "engine/drawmodes.h"
#include "engine/masks.h"
#include "tools/tools.h"

const char* const kEffectParameterChange = "Effect Parameter Change";
const char* const kCantFindEffect = "Can't Find Effect '%s/%s";

namespace {

constexpr ULONG kInstanceGroupFlags = 0xd40;
constexpr ULONG kEntryEnabled = 0x1, kEntryPaletteWasOpen = 0x2;
// Data blocks larger than this are damage, not data.
constexpr LONG kLargestDataBlock = 64 << 20;

// The palette-was-open mark of a standalone effect (the object's own flag bit serves
// another purpose here).
std::set<const EffectOp*> gStandaloneMarks;
// Missing effects already named to the user while this document's project is read.
std::set<std::string> gNamedMissing;
// Compared by address and never dereferenced, so it may go on holding the pointer after the
// document is gone; the project file name kept beside it is the second half of the comparison.
const Document* gNamedFor = nullptr;
std::string gNamedForFile;

// Names a missing effect to the user, once for each effect of a project being read.
void NameMissingEffect(const char* category, const char* name) {
  const Document* d = CurrentDocument;
  const std::string file = d && d->projectFile ? FileSpecToDosQk(d->projectFile) : "";
  // Outside project reading the set is emptied on each call, so the user hears about the effect
  // each time. During reading it is emptied only when the document or its file changes, so ten
  // uses of one missing effect give one message.
  if (!(OptionFlags & OPT_READING_PROJECT) || d != gNamedFor || file != gNamedForFile) {
    gNamedMissing.clear();
    gNamedFor = d;
    gNamedForFile = file;
  }
  if (gNamedMissing.insert(std::string(category) + "/" + name).second) UserMessageQk(kCantFindEffect, category, name);
}

Document* Doc() { return CurrentDocument; }

bool HasSelection(Document* d) { return d && d->activeMask && d->activeMask->mask; }

// The source prepared for a channel mode other than RGBA: one channel shown as grey (with
// alpha 255), or the colour with alpha 255.
void PrepareChannel(QkBitmap* b, LONG mode) {
  for (LONG y = 0; y < b->height; ++y) {
    UBYTE* p = b->base + (size_t)y * b->rowBytes;
    for (LONG x = 0; x < b->width; ++x, p += 4) {
      UBYTE v = 0;
      // Pixels are four bytes with alpha first. The continue statements leave the switch and go on
      // to the next pixel, so mode 2 keeps its colours and an unlisted mode changes nothing; the
      // other modes fall through to the grey write below. In mode 7 an alpha of 200 shows as grey
      // 55.
      switch (mode) {
        case 2: p[0] = 255; continue;
        case 3: v = p[1]; break;
        case 4: v = p[2]; break;
        case 5: v = p[3]; break;
        case 6: v = p[0]; break;
        case 7: v = (UBYTE)(255 - p[0]); break;
        default: continue;
      }
      p[0] = 255, p[1] = p[2] = p[3] = v;
    }
  }
}

// The result's channel combined with the saved frame; kept rows (of a field render) whole
// from the saved frame.
void CombineChannel(QkBitmap* result, const QkBitmap* saved, LONG mode, bool fields, ULONG parity) {
  for (LONG y = 0; y < result->height && y < saved->height; ++y) {
    UBYTE* r = result->base + (size_t)y * result->rowBytes;
    const UBYTE* s = saved->base + (size_t)y * saved->rowBytes;
    // Rows of the parity belong to the other field, so they come back whole, whatever the channel
    // mode. Apply relies on this and keeps separate field rows only in mode 1.
    if (fields && ((ULONG)y & 1u) == (parity & 1u)) {
      memcpy(r, s, (size_t)result->width * 4);
      continue;
    }
    for (LONG x = 0; x < result->width; ++x, r += 4, s += 4) {
      // The mean of the three colours, rounded down: 10, 20 and 31 give 20. Mode 7 turns it round
      // again, undoing PrepareChannel: an alpha of 200 went in as grey 55, and an effect that
      // leaves it alone gives 255 - 55 = 200 back.
      const UBYTE grey = (UBYTE)((r[1] + r[2] + r[3]) / 3);
      switch (mode) {
        case 2: r[0] = s[0]; break;
        case 3: r[0] = s[0], r[2] = s[2], r[3] = s[3]; break;
        case 4: r[0] = s[0], r[1] = s[1], r[3] = s[3]; break;
        case 5: r[0] = s[0], r[1] = s[1], r[2] = s[2]; break;
        case 6: r[1] = s[1], r[2] = s[2], r[3] = s[3], r[0] = grey; break;
        case 7: r[1] = s[1], r[2] = s[2], r[3] = s[3], r[0] = (UBYTE)(255 - grey); break;
        default: break;
      }
    }
  }
}

// Copies the area both bitmaps have in common. Each side steps by its own rowBytes, so the two may
// differ in size or in row padding.
void CopyRows(QkBitmap* to, const QkBitmap* from) {
  const LONG h = to->height < from->height ? to->height : from->height;
  const size_t bytes = (size_t)(to->width < from->width ? to->width : from->width) * 4;
  for (LONG y = 0; y < h; ++y) memcpy(to->base + (size_t)y * to->rowBytes, from->base + (size_t)y * from->rowBytes, bytes);
}

// Exchanges the pixels of two bitmaps row by row.
void SwapRows(QkBitmap* a, QkBitmap* b) {
  const LONG h = a->height < b->height ? a->height : b->height;
  const size_t bytes = (size_t)(a->width < b->width ? a->width : b->width) * 4;
  for (LONG y = 0; y < h; ++y) {
    UBYTE* p = a->base + (size_t)y * a->rowBytes;
    std::swap_ranges(p, p + bytes, b->base + (size_t)y * b->rowBytes);
  }
}

// The rows of the parity, one after another (rows of parity 0 number ceil(h / 2)).
QkBitmap* KeepFieldRows(const QkBitmap* b, ULONG parity) {
  // With height 5, parity 0 has three rows (0, 2, 4) and parity 1 has two (1, 3). A one-row bitmap
  // has no row of parity 1, yet one row is still allocated so the bitmap is not empty; the loops
  // here and in RestoreFieldRows then copy nothing. The caller frees the result.
  const LONG rows = b->height / 2 + ((b->height & 1) && parity == 0 ? 1 : 0);
  QkBitmap* half = AllocBitmapQk(b->width, rows > 0 ? rows : 1, 32);
  if (!half) return nullptr;
  for (LONG y = (LONG)parity, k = 0; y < b->height && k < half->height; y += 2, ++k)
    memcpy(half->base + (size_t)k * half->rowBytes, b->base + (size_t)y * b->rowBytes, (size_t)b->width * 4);
  return half;
}

void RestoreFieldRows(QkBitmap* b, const QkBitmap* half, ULONG parity) {
  for (LONG y = (LONG)parity, k = 0; y < b->height && k < half->height; y += 2, ++k)
    memcpy(b->base + (size_t)y * b->rowBytes, half->base + (size_t)k * half->rowBytes, (size_t)b->width * 4);
}

// Every row of the parity becomes the average of the rows above and below (the neighbour at
// an edge), so the effect sees the field being rendered alone.
void InterpolateFieldRows(QkBitmap* b, ULONG parity) {
  const size_t bytes = (size_t)b->width * 4;
  // Working in place is sound because the rows above and below have the other parity and are not
  // written by this loop. The average rounds down, so 10 and 13 give 11. A bitmap of a single row
  // has no neighbour and stays as it is.
  for (LONG y = (LONG)parity; y < b->height; y += 2) {
    UBYTE* row = b->base + (size_t)y * b->rowBytes;
    const UBYTE* above = y > 0 ? row - b->rowBytes : nullptr;
    const UBYTE* below = y + 1 < b->height ? row + b->rowBytes : nullptr;
    if (above && below)
      for (size_t i = 0; i < bytes; ++i) row[i] = (UBYTE)((above[i] + below[i]) / 2);
    else if (above || below)
      memcpy(row, above ? above : below, bytes);
  }
}

// The continue callback that Apply hands to PassRun: it answers 1 whatever it is asked, so the
// callback itself does not stop a render.
LONG AlwaysGoOn(ULONG) { return 1; }

// Clears the pointers and the length after freeing, so Read, CopyFrom and the destructor can call
// it in any order without freeing a block twice.
void FreeKept(EffectOp* op) {
  FreeMemoryQk(op->keptCategory);
  FreeMemoryQk(op->keptName);
  FreeMemoryQk(op->keptData);
  op->keptCategory = op->keptName = nullptr;
  op->keptData = nullptr;
  op->keptDataLength = 0;
}

// Gives a new string that the caller must free, or null when memory runs out. Just one trailing
// group of three dots goes: "Blur..." becomes "Blur", while "Blur.." stays. A null name is treated
// as empty.
char* NameWithoutDots(const char* name) {
  char* copy = DuplicateString(name ? name : "");
  if (!copy) return nullptr;
  const size_t n = strlen(copy);
  if (n >= 3 && strcmp(copy + n - 3, "...") == 0) copy[n - 3] = 0;
  return copy;
}

// The effect of a snapshot object that stands for the same effect as the instance.
PluginInstance* SnapshotInstance(ObjectNode* snapshot, const PluginInstance* live) {
  if (!snapshot || !live || !live->group) return nullptr;
  // An object outside a shape has a single operation, so no id is compared here. A shape can carry
  // several effects, and there the group id decides, which is why CopyFrom must keep ids for
  // snapshots.
  if (EffectOp* op = AsEffectOp(snapshot->operation)) return op->instance;
  if (!snapshot->shape) return nullptr;
  ULONG flags = 0;
  for (LONG i = 0; OperationBody* body = snapshot->shape->EffectAt(i, &flags); ++i)
    if (EffectOp* op = AsEffectOp(body))
      if (op->instance && op->instance->group && op->instance->group->id == live->group->id) return op->instance;
  return nullptr;
}

// Gives every undo and redo snapshot of the object the instance's palette state (cleared
// pointers when the palette closes).
void HandPaletteState(PluginInstance* live, bool closing) {
  if (!live || !live->object) return;
  const LONG id = ObjectId(live->object);
  for (int redo = 0; redo < 2; ++redo) {
    LONG index = 0;
    for (;;) {
      // The index is passed by address so the search can move on from one snapshot to the next; it
      // starts again at 0 for the redo side.
      ObjectNode* s = redo ? FindRedoObjectSnapshot(id, &index) : FindUndoObjectSnapshot(id, &index);
      if (!s) break;
      PluginInstance* copy = SnapshotInstance(s, live);
      if (!copy || copy == live) continue;
      copy->paletteX = live->paletteX, copy->paletteY = live->paletteY;
      copy->palette = closing ? nullptr : live->palette;
      copy->previewGadget = closing ? nullptr : live->previewGadget;
      MinNode* a = live->parameters.mlh_Head;
      MinNode* b = copy->parameters.mlh_Head;
      // Parameters are paired by their position in the two lists, and the walk ends with the
      // shorter one. The last real node is followed by a tail node without a successor, hence the
      // mln_Succ tests.
      for (; a && a->mln_Succ && b && b->mln_Succ; a = a->mln_Succ, b = b->mln_Succ) {
        auto* pa = reinterpret_cast<EffectParameter*>(a);
        auto* pb = reinterpret_cast<EffectParameter*>(b);
        pb->gadget = closing ? nullptr : pa->gadget;
        pb->pickGadget = closing ? nullptr : pa->pickGadget;
      }
    }
  }
}

// The channel values, keys and ranges of one instance's tree into another's of the same
// effect, channel by channel in tree order; 0 at the first failure.
int CopyInstanceChannels(Channel* from, Channel* to) {
  MinNode* a = from->children.mlh_Head;
  MinNode* b = to->children.mlh_Head;
  for (; a && a->mln_Succ && b && b->mln_Succ; a = a->mln_Succ, b = b->mln_Succ) {
    Channel* ca = reinterpret_cast<Channel*>(a);
    Channel* cb = reinterpret_cast<Channel*>(b);
    // The range stays the copy's own: it was made for it.
    ChannelRange* range = cb->range;
    // This bit belongs to the target channel, like its range, so it is saved before
    // CopyChannelKeys and put back afterwards. The other flags stay as the key copy left them.
    const ULONG allocated = cb->flags & CHANNEL_ALLOCATED;
    if (!CopyChannelKeys(ca, cb)) return 0;
    cb->range = range;
    cb->flags = (cb->flags & ~CHANNEL_ALLOCATED) | allocated;
    if (!CopyInstanceChannels(ca, cb)) return 0;
  }
  return 1;
}

}  // namespace

// --- The operation ----------------------------------------------------------------------------

OperationBody* NewEffectOp(ObjectNode* object, LONG loading) { return new EffectOp(object, loading); }

// The kind field is what makes the cast valid. A null operation or one of another kind gives null,
// so callers can pass any operation and test the result.
EffectOp* AsEffectOp(OperationBody* operation) {
  return operation && operation->kind == OP_EFFECT ? static_cast<EffectOp*>(operation) : nullptr;
}

// While loading, the mode starts at 1, and Read leaves it there for projects older than 2.6, which
// store no channel mode.
EffectOp::EffectOp(ObjectNode* owner, LONG loading) : Operation(owner, OP_EFFECT) {
  // An effect of a shape's list belongs to the list, not to the object.
  if (owner && owner->shape) owner->operation = nullptr;
  // A project says which channels an effect works on; a new one takes the current ones.
  channelMode = loading ? 1 : ChannelMode;
}

// The palette closes first because CloseEffectPalette still needs the instance, its parameters and
// its object. The mark is erased because the set is keyed by address, and a later effect allocated
// at the same place would otherwise inherit it.
EffectOp::~EffectOp() {
  if (instance) {
    CloseEffectPalette(instance);
    ReleasePluginInstance(instance);
    instance = nullptr;
  }
  gStandaloneMarks.erase(this);
  FreeKept(this);
  // A list effect's object is its shape's: its channels are the shape's to free.
  if (object && object->shape) object = nullptr;
}

// Finds the entry by comparing effect pointers along the shape's list. Null means a standalone
// effect, or one that is not in the list.
EffectEntry* EffectOp::FindListEntry() const {
  if (!object || !object->shape) return nullptr;
  Shape* s = ShapeOf(object);
  for (MinNode* n = s->effects.mlh_Head; n && n->mln_Succ; n = n->mln_Succ)
    if (reinterpret_cast<EffectEntry*>(n)->effect == this) return reinterpret_cast<EffectEntry*>(n);
  return nullptr;
}

bool EffectOp::IsListEffect() const { return object && object->shape; }

// The live group's id takes precedence; the stored pluginId answers only while there is no
// instance or the instance has no group.
LONG EffectOp::PluginId() const { return instance && instance->group ? instance->group->id : pluginId; }

// The id goes into the group only when that group is the one embedded in the instance. A
// standalone effect uses the object's own group, whose id must not be changed from here.
void EffectOp::SetPluginId(LONG id) {
  pluginId = id;
  if (instance && instance->group == &instance->channelGroup) instance->channelGroup.id = id;
}

void EffectOp::SetTime(double t) {
  time = t;
  if (instance) ForEachEffectChannel(instance, [t](Channel* c) { UpdateChannelValue(c, t); });
}

// op->instance is set only after Open succeeds, so an earlier failure leaves the operation without
// one. With noEdit 0 the result is that of Edit, so 0 can also mean that a PLUGIN_KIND_PHOTOSHOP
// effect's palette call returned 0. In that case the instance is already attached, and the caller
// has to discard the whole operation.
LONG CreatePluginInstance(EffectOp* op, PluginEntry* entry, LONG noEdit) {
  Document* d = Doc();
  if (!op || !entry || !d) return 0;
  // 1.
  void* module = entry->procedure ? reinterpret_cast<void*>(entry->procedure) : LoadPluginQk(&entry->plugin, 1);
  if (!module) return 0;
  // 2.
  PluginInstance* instance = nullptr;
  switch (entry->kind) {
    case PLUGIN_KIND_NATIVE: instance = NewNativePlugin(); break;
    case PLUGIN_KIND_PHOTOSHOP: instance = NewPhotoshopFilterPlugin(); break;
    case PLUGIN_KIND_AFTER_EFFECTS: instance = NewAfterEffectsPlugin(); break;
    default: break;
  }
  if (!instance) {
    // Pairs with LoadPluginQk above. An entry with its own procedure was never loaded that way and
    // must not be released that way.
    if (!entry->procedure) PluginIdleQk(&entry->plugin, 1);
    return 0;
  }
  // 3.
  ObjectNode* object = op->object;
  instance->context = &d->renderContext;
  instance->entry = entry;
  instance->time = d->currentTime;
  instance->start = object ? ObjectStartFrame(object) : 0;
  instance->timeOffset = 0;
  // Both end frames count: an object from frame 10 to frame 19 lasts 19 - 10 + 1 = 10 frames.
  // Without an object the duration is 1.
  instance->duration = object ? ObjectEndFrame(object) - ObjectStartFrame(object) + 1 : 1;
  instance->object = object;
  instance->operation = op;
  // 4.
  if (op->IsListEffect()) {
    Shape* s = ShapeOf(object);
    if (!s->effectsGroup && !MakeEffectsGroup(s)) {
      delete instance;
      if (!entry->procedure) PluginIdleQk(&entry->plugin, 1);
      return 0;
    }
    op->listEntry = op->FindListEntry();
    instance->listEntry = op->listEntry;
    InitChannelGroup(&instance->channelGroup, s->effectsGroup, entry->name);
    // An id already on the operation is used again, so a copy made with keepIds carries the same
    // group id as its source and SnapshotInstance can match the two. Otherwise a new id is
    // allocated.
    instance->channelGroup.id = op->pluginId ? op->pluginId : AllocateObjectId();
    instance->channelGroup.flags |= kInstanceGroupFlags;
    SetChannelOwner(&instance->channelGroup, instance, OWNER_PLUGIN_GROUP);
    instance->group = &instance->channelGroup;
  } else if (object) {
    // The instance's channels are the object's own: the object's group takes their place.
    ChannelGroup* g = object->channels;
    // The head is fetched afresh each time because the node just freed cannot be followed. The
    // loop depends on FreeChannelTree taking the channel out of the list; an empty list shows as a
    // head without a successor.
    while (MinNode* n = g->children.mlh_Head) {
      if (!n->mln_Succ) break;
      FreeChannelTree(reinterpret_cast<Channel*>(n));
    }
    g->flags |= kInstanceGroupFlags;
    g->timeRange = object->timeRange;
    instance->group = g;
  }
  // 5.
  if (!instance->Open(module)) {
    // The operation was not given the instance yet, so releasing it here leaves nothing behind in
    // op->instance. The list entry set in step 4 is cleared for the same reason.
    ReleasePluginInstance(instance);
    if (op->IsListEffect()) op->listEntry = nullptr;
    return 0;
  }
  PostChange(CHANGE_OBJECT_DATA);
  op->instance = instance;
  op->pluginId = instance->group ? instance->group->id : 0;
  // 6. A new effect object is named after its effect.
  if (!op->IsListEffect() && object && !noEdit && instance->displayName) {
    // The comparison ignores trailing dots, so an entry "Blur..." whose instance calls itself
    // "Blur" keeps the object's present name. A display name that really differs is made unique
    // and then set.
    char* plain = NameWithoutDots(entry->name);
    if (plain && strcmp(plain, instance->displayName) != 0)
      if (char* name = DuplicateString(MakeUniqueObjectName(instance->displayName))) SetObjectName(object, name);
    FreeMemoryQk(plain);
  }
  // 7.
  return noEdit ? 1 : op->Edit();
}

LONG EffectOp::Edit() {
  Document* d = Doc();
  if (!instance || !d) return 0;
  QkRect selection{0, 0, 0, 0};
  const bool standalone = !IsListEffect();
  // Only a standalone effect is shown the selection; a list effect works on its shape and gets
  // none.
  if (standalone && HasSelection(d) && SelectionBoundingRect(&selection) && selection.width > 0)
    instance->context->selection = &selection;
  // Recorded before ShowPalette, so the snapshot holds the parameters from before the user changes
  // them. The first edit is left out, being part of creating or applying the effect.
  if (instance->kind == PLUGIN_KIND_PHOTOSHOP && (instance->flags & INSTANCE_CUSTOM_PALETTE) && !firstEdit && object)
    RecordObjectUndo(kEffectParameterChange, object, SNAPSHOT_CHANGED);
  firstEdit = 0;
  const LONG shown = instance->ShowPalette();
  // The context was pointing at the rectangle on this function's stack, so the pointer must be
  // cleared before any return below.
  if (instance->context) instance->context->selection = nullptr;
  if (instance->kind == PLUGIN_KIND_PHOTOSHOP && !shown) return 0;
  // Snapshots get the palette and gadget pointers as soon as it is shown, so an undo that brings
  // back another copy still finds the open palette.
  HandPaletteState(instance, false);
  if (object) MarkObjectChanged(object);
  PostChange(CHANGE_APPEARANCE);
  DispatchChanges();
  return 1;
}

LONG EffectOp::Apply(LONG) {
  Document* d = Doc();
  // 1.
  if (!instance || !d || !object || !d->currentFrameBuffer || !d->currentFrameBuffer->frame || !d->backupFrame)
    return 1;
  // Apply returns 1 on every path, including the ones that do nothing, so the result does not tell
  // whether the picture changed.
  if (!IsObjectVisibleAt(object, time) || (instance->flags & INSTANCE_DISABLED)) return 1;
  FrameBuffer* fb = d->currentFrameBuffer;
  // 2. Copies made for undo share the palette: it speaks for this instance now.
  if (instance->palette && PaletteOpenQk(instance->palette)) {
    // The gadgets' user data is pointed at this instance's parameters before each render, because
    // after an undo or redo the open palette may still refer to those of another copy.
    SetPaletteUserDataQk(instance->palette, instance);
    for (MinNode* n = instance->parameters.mlh_Head; n && n->mln_Succ; n = n->mln_Succ) {
      auto* p = reinterpret_cast<EffectParameter*>(n);
      if (p->flags & PARAM_LATER_PART) continue;
      if (p->gadget) p->gadget->userData = p;
      if (p->pickGadget) p->pickGadget->userData = p;
    }
  }
  // 3.
  QkRect area = d->bounds;
  // The area is the whole document for a list effect. A standalone one narrows it to the selection
  // box, if that is not empty; the box later places the engine's result and bounds the dirty
  // rectangle.
  if (!IsListEffect()) {
    QkRect box{0, 0, 0, 0};
    if (SelectionBoundingRect(&box) && box.width > 0 && box.height > 0) area = box;
  }
  // 4.
  QkBitmap* const frame = fb->frame;
  QkBitmap* const backup = d->backupFrame;
  const bool fields = (d->flags & DOC_RENDERING_FIELDS) != 0;
  // The second field lies half a frame later: time 12.5 has the fraction 0.5 and counts as second,
  // 12.0 does not. For it the frame is the source and the backup the destination, the reverse of
  // the usual roles.
  const bool secondField = fields && time - std::floor(time) > 0.4;
  QkBitmap* source = secondField ? frame : backup;
  QkBitmap* destination = secondField ? backup : frame;
  // 5.
  EffectContext* context = instance->context ? instance->context : &d->renderContext;
  const LONG savedCapture = context->captureMark;
  // 6.
  QkBitmap* saved = nullptr;
  if (channelMode != 1) {
    // The channels that the effect must leave alone come back from this copy in step 13. It is
    // taken from the destination, since PrepareChannel overwrites the source just below.
    saved = AllocBitmapQk(destination->width, destination->height, 32);
    if (!saved) {
      ReportOutOfMemoryText("Apply Effect");
      return 1;
    }
    CopyRows(saved, destination);
    PrepareChannel(source, channelMode);
  }
  // 7.
  if (FrameJobRunning && !(OptionFlags & OPT_PLAY_UPDATE_UI)) context->captureMark = 0;
  // 8.
  const ULONG parity = FieldParity & 1u;
  QkBitmap* keptRows = nullptr;
  if (fields) {
    if (secondField) context->captureMark = 0;
    // The rows must be kept before InterpolateFieldRows overwrites them. Other channel modes need
    // no copy here, because CombineChannel takes these rows from the saved bitmap.
    if (channelMode == 1) keptRows = KeepFieldRows(source, parity);
    InterpolateFieldRows(source, parity);
  }
  // 9.
  const double scaleX = context->scaleX, scaleY = context->scaleY;
  // A render scale of 0 counts as 1.0. A context scale of 0.5 with a render scale of 0.5 gives
  // 0.25 for this pass; step 15 must put the old values back, or the factor would build up from
  // one render to the next.
  context->scaleX *= d->renderScaleX != 0 ? d->renderScaleX : 1.0;
  context->scaleY *= d->renderScaleY != 0 ? d->renderScaleY : 1.0;
  context->pixelAspect = d->clip && d->clip->pixelAspect > 0 ? d->clip->pixelAspect : 1.0;
  // 10.
  instance->time = d->currentTime;
  // Taken anew for each render, since the object's time range may have changed after the instance
  // was made.
  instance->start = ObjectStartFrame(object);
  instance->duration = ObjectEndFrame(object) - ObjectStartFrame(object) + 1;
  instance->timeOffset = 0;
  // 11.
  ULONG needs = 0;
  instance->Query(1, &needs);
  // The clip is asked only when a needed channel is absent: needs 0x5 with presence 0x1 leaves
  // 0x1, which is not 0x5, so the channels are fetched.
  if (needs && (d->gbufferPresence & needs) != needs && d->clip) {
    LONG at = (LONG)std::trunc(d->currentTime - d->footageRange.offset);
    // A still image serves all later times with its one frame: time 12 with offset 5 gives 7,
    // which becomes 0. A time before the footage stays negative and fetches nothing.
    if (d->clip->frameCount == 1 && at > 0) at = 0;
    if (at >= 0 && at < d->clip->frameCount) {
      const QkTime when{(double)at, d->clip->rate}, length{1.0, d->clip->rate};
      const TagItem tags[] = {{QK_TAG_GBUFFER_WIDTH, (uintptr_t)destination->width},
                              {QK_TAG_GBUFFER_HEIGHT, (uintptr_t)destination->height},
                              {TAG_DONE, 0}};
      // The old set goes as a whole and only the needed channels are requested. Presence is
      // therefore rebuilt from the pointers, bit i standing for gbuffers[i], and a channel the
      // clip did not deliver stays marked as absent.
      FreeGBufferArrayQk(d->gbuffers);
      GetGBuffersQk(d->clip, needs, d->gbuffers, &when, &length, tags);
      d->gbufferPresence = 0;
      for (int i = 0; i < 8; ++i)
        if (d->gbuffers[i]) d->gbufferPresence |= 1u << i;
    }
  }
  // 12.
  LONG interrupted = 0;
  QkBitmap* mask = HasSelection(d) ? d->activeMask->mask : nullptr;
  QkBitmap* const passedSource = source;
  QkBitmap* const passedDestination = destination;
  // PassRun gets the addresses of both pointers and may exchange or replace them; afterwards
  // source names the bitmap with the result. The passed pointers are kept so that bitmaps made by
  // the engine can be told from the document's own.
  const LONG ran = PassRun(instance, &source, &destination, PASS_TAG_MASK, mask, PASS_TAG_CONTINUE, AlwaysGoOn,
                           PASS_TAG_INTERRUPTED, &interrupted, PASS_TAG_GBUFFERS, d->gbuffers, TAG_DONE);
  QkBitmap* result = source;
  QkBitmap* other = destination;
  const bool inPlace = (instance->flags & INSTANCE_IN_PLACE) && !mask;
  // The engine made bitmaps of a selection's size: its result goes into the frame at the
  // selection's place, and the engine's bitmaps go.
  if (ran && result != passedSource && result != passedDestination) {
    // Rows and columns are cut at the frame's edge: a result 300 pixels wide placed at x 500 in a
    // 640 pixel frame copies 140 pixels per row.
    for (LONG y = 0; y < result->height && area.y + y < frame->height; ++y)
      memcpy(frame->base + (size_t)(area.y + y) * frame->rowBytes + (size_t)area.x * 4,
             result->base + (size_t)y * result->rowBytes,
             (size_t)(result->width < frame->width - area.x ? result->width : frame->width - area.x) * 4);
    FreeBitmapQk(result);
    if (other != passedSource && other != passedDestination) FreeBitmapQk(other);
    // From here the later steps see the same two document bitmaps as after a run without engine
    // bitmaps.
    result = frame;
    other = backup;
  } else if (!ran) {
    result = passedDestination;
    other = passedSource;
  }
  // 13.
  context->captureMark = savedCapture;
  if (saved) {
    CombineChannel(result, saved, channelMode, fields, parity);
    // PrepareChannel turned the source into grey or opaque pixels, so the bitmap without the
    // result gets its picture back from the saved copy. Without this the backup could keep the
    // prepared pixels.
    if (!inPlace) CopyRows(other, saved);
    FreeBitmapQk(saved);
  }
  // 14.
  if (keptRows) {
    // Puts the untouched rows of the other field over the interpolated ones. The second bitmap
    // needs the same, because the interpolation was written into the source.
    RestoreFieldRows(result, keptRows, parity);
    if (!inPlace) RestoreFieldRows(other, keptRows, parity);
    FreeBitmapQk(keptRows);
  }
  // 15. The frame buffer keeps its own (shared) bitmap: a result elsewhere is copied into it.
  context->scaleX = scaleX, context->scaleY = scaleY;
  if (result != frame) {
    // The result is in the backup frame: the two change places, so the backup keeps the
    // pixels from before the effect (the object's render cache is taken from it). A frame
    // buffer's bitmap that other processes map keeps its place: the pixels change instead.
    if (result != backup) {
      CopyRows(frame, result);
    } else if (frame->sharedName) {
      SwapRows(frame, backup);
    } else {
      // Exchanging the two pointers moves no pixels, and each bitmap still has one holder. From
      // here on the locals frame and backup name the opposite roles.
      fb->frame = backup;
      d->backupFrame = frame;
    }
  }
  AddDisplayDirtyRect(area);
  return 1;
}

// Copies settings, channels and texts of another effect. keepIds is for a copy that stands for the
// same effect, such as a snapshot: it keeps the group id and shares the palette. Without it the
// copy gets an id of its own and no palette.
int EffectOp::CopyFrom(OperationBody* body, LONG keepIds) {
  EffectOp* source = AsEffectOp(body);
  if (!source) return 0;
  channelMode = source->channelMode;
  if (!source->instance) {
    // A missing effect copies what it keeps.
    FreeKept(this);
    keptCategory = source->keptCategory ? DuplicateString(source->keptCategory) : nullptr;
    keptName = source->keptName ? DuplicateString(source->keptName) : nullptr;
    keptVersion[0] = source->keptVersion[0], keptVersion[1] = source->keptVersion[1];
    keptHasData = source->keptHasData;
    if (source->keptData && source->keptDataLength > 0) {
      keptData = static_cast<UBYTE*>(AllocMemoryQk((size_t)source->keptDataLength, 0));
      if (!keptData) return 0;
      memcpy(keptData, source->keptData, (size_t)source->keptDataLength);
      keptDataLength = source->keptDataLength;
    }
    pluginId = source->PluginId();
    return 1;
  }
  // Must come before CreatePluginInstance, which reads pluginId to give the new channel group its
  // id.
  if (keepIds) pluginId = source->PluginId();
  if (!CreatePluginInstance(this, source->instance->entry, 1)) return 0;
  if (!CopyInstanceChannels(source->instance->group, instance->group)) return 1;
  if (keepIds) {
    for (MinNode* a = source->instance->parameters.mlh_Head, *b = instance->parameters.mlh_Head;
         a && a->mln_Succ && b && b->mln_Succ; a = a->mln_Succ, b = b->mln_Succ) {
      // The gadget pointers are shared, not duplicated; they belong to the one open palette, and
      // HandPaletteState clears them in the snapshots when it closes.
      reinterpret_cast<EffectParameter*>(b)->gadget = reinterpret_cast<EffectParameter*>(a)->gadget;
      reinterpret_cast<EffectParameter*>(b)->pickGadget = reinterpret_cast<EffectParameter*>(a)->pickGadget;
    }
    instance->palette = source->instance->palette;
    instance->previewGadget = source->instance->previewGadget;
    instance->paletteX = source->instance->paletteX, instance->paletteY = source->instance->paletteY;
    if (instance->group == &instance->channelGroup) instance->channelGroup.id = source->instance->group->id;
  }
  // The text parameters' texts travel with the copy.
  for (MinNode* a = source->instance->parameters.mlh_Head, *b = instance->parameters.mlh_Head;
       a && a->mln_Succ && b && b->mln_Succ; a = a->mln_Succ, b = b->mln_Succ) {
    auto* pa = reinterpret_cast<EffectParameter*>(a);
    auto* pb = reinterpret_cast<EffectParameter*>(b);
    if (pa->type == PARAM_TEXT && pa->text && pb->text) {
      // At most EFFECT_TEXT_BYTES - 1 characters are taken, which leaves room for the terminator
      // written on the next line.
      memmove(pb->text, pa->text, strnlen(pa->text, EFFECT_TEXT_BYTES - 1));
      pb->text[strnlen(pa->text, EFFECT_TEXT_BYTES - 1)] = 0;
    }
  }
  CopyFilterParameterBlock(instance, source->instance);
  instance->flags = source->instance->flags;
  return 1;
}

// --- The project body -------------------------------------------------------------------------

namespace {

// The data block of an own-interface effect: its tagged data chunks.
bool WantsTaggedData(PluginInstance* instance) {
  // A tagged block is written for a native effect that has its own palette procedure or at least
  // one text parameter. The kind test also guards the cast below it.
  if (!instance || instance->kind != PLUGIN_KIND_NATIVE) return false;
  auto* native = static_cast<NativePlugin*>(instance);
  if (native->record && native->record->paletteProc) return true;
  for (MinNode* n = instance->parameters.mlh_Head; n && n->mln_Succ; n = n->mln_Succ)
    if (reinterpret_cast<EffectParameter*>(n)->type == PARAM_TEXT) return true;
  return false;
}

bool WriteReserved(QkFileInfo* f, int n) {
  for (int i = 0; i < n; ++i)
    if (!WriteLongBE(f, 0)) return false;
  return true;
}

// Every "FDAT" chunk of a block handed back to the instance.
void RestoreDataBlock(NativePlugin* native, const UBYTE* block, LONG size) {
  LONG at = 0;
  // A chunk is a four-byte tag, a big-endian length, eight bytes that the length includes, and
  // then the payload. Length 13 means 5 payload bytes and a step of 8 + 13 + 1 = 22, as odd
  // lengths are padded to even. That pad can carry the position one past the end, which makes size
  // - at negative and ends the loop.
  while (size - at >= 16) {
    if (memcmp(block + at, "FDAT", 4) != 0) return;
    const LONG length = (LONG)(((ULONG)block[at + 4] << 24) | ((ULONG)block[at + 5] << 16) |
                               ((ULONG)block[at + 6] << 8) | (ULONG)block[at + 7]);
    // Checked before the payload is touched: the length must cover the eight leading bytes and fit
    // in what is left of the block. Anything else ends the restoring, and chunks already handed
    // over stay in effect.
    if (length < 8 || length > size - at - 8) return;
    native->RestoreTaggedData(block + at + 16, length - 8);
    at += 8 + length + (length & 1);
  }
}

}  // namespace

// The field order here is the one Read expects: category, name, two version numbers, channel mode,
// data flag and three reserved longs, then the data block if flagged. A change on one side needs
// the same on the other, with a project version test for older files.
int EffectOp::Write(QkFileInfo* f) {
  PluginEntry* entry = instance ? instance->entry : nullptr;
  const char* category = entry ? entry->category : keptCategory;
  const char* name = entry ? entry->name : keptName;
  const LONG major = entry ? entry->versionMajor : keptVersion[0], minor = entry ? entry->versionMinor : keptVersion[1];
  if (!WriteCString(f, category ? category : "") || !WriteCString(f, name ? name : "") || !WriteLongBE(f, major) ||
      !WriteLongBE(f, minor) || !WriteLongBE(f, channelMode))
    return 0;
  if (!instance) {
    // A missing effect writes back what it read.
    if (!WriteLongBE(f, keptHasData) || !WriteReserved(f, 3)) return 0;
    if (!keptHasData) return 1;
    // The stored length also counts the three reserved longs that follow it, so 100 bytes of data
    // are written as 112, and Read subtracts the 12 again.
    return WriteLongBE(f, keptDataLength + 12) && WriteReserved(f, 3) &&
           (keptDataLength == 0 || WriteFileQk(f, keptData, keptDataLength));
  }
  if (instance->kind == PLUGIN_KIND_PHOTOSHOP) {
    // A filter's parameter block, as it is.
    LONG size = 0;
    const UBYTE* block = FilterParameterBlock(instance, &size);
    return WriteLongBE(f, 1) && WriteReserved(f, 3) && WriteLongBE(f, size + 12) && WriteReserved(f, 3) &&
           (size == 0 || WriteFileQk(f, block, size));
  }
  const bool data = WantsTaggedData(instance);
  if (!WriteLongBE(f, data ? 1 : 0) || !WriteReserved(f, 3)) return 0;
  if (!data) return 1;
  // The size of the tagged data is unknown until it has been written, so a zero holds the place of
  // the length and its position is remembered.
  const LONG lengthAt = SeekFileQk(f, 0, QK_SEEK_CURRENT);
  if (lengthAt < 0 || !WriteLongBE(f, 0) || !WriteReserved(f, 3)) return 0;
  if (!static_cast<NativePlugin*>(instance)->SaveTaggedData(f)) return 0;
  const LONG end = SeekFileQk(f, 0, QK_SEEK_CURRENT);
  // The length leaves out its own four bytes. With the length at 1000 and 30 bytes of data the end
  // is 1046, and 42 is stored: 12 reserved and 30 data. The last seek returns to the end, so
  // whatever is written next does not land on this block.
  if (end < 0 || SeekFileQk(f, lengthAt, QK_SEEK_START) < 0 || !WriteLongBE(f, end - lengthAt - 4) ||
      SeekFileQk(f, end, QK_SEEK_START) < 0)
    return 0;
  return 1;
}

int EffectOp::Read(QkFileInfo* f) {
  char category[1024], name[1024];
  LONG major = 0, minor = 0;
  if (ReadCString(f, category, sizeof category) <= 0 || ReadCString(f, name, sizeof name) <= 0 ||
      ReadLongBE(f, &major) != 4 || ReadLongBE(f, &minor) != 4)
    return 0;
  // 1.
  FreeKept(this);
  PluginEntry* entry = FindPluginEntry(&PluginList, category, name);
  // An effect that is listed but cannot be instantiated is treated like one that is not found: the
  // user is told, and its names and version are kept so that Write can store them again.
  if (entry && CreatePluginInstance(this, entry, 1)) {
    if (instance->context) instance->context->scaleX = ImportScale[0], instance->context->scaleY = ImportScale[1];
  } else {
    NameMissingEffect(category, name);
    keptCategory = DuplicateString(category);
    keptName = DuplicateString(name);
    keptVersion[0] = major, keptVersion[1] = minor;
    if (!keptCategory || !keptName) return 0;
  }
  // 2.
  if (!ProjectVersionAtLeast(2, 3)) return 1;
  // The mode is in the file from 2.6 on, so it must not be read from an older one, or all later
  // fields would shift. A value outside 1 to 7, such as 9, becomes 1.
  if (ProjectVersionAtLeast(2, 6)) {
    LONG mode = 1;
    if (ReadLongBE(f, &mode) != 4) return 0;
    channelMode = mode >= 1 && mode <= 7 ? mode : 1;
  }
  LONG hasData = 0, reserved = 0;
  if (ReadLongBE(f, &hasData) != 4) return 0;
  for (int i = 0; i < 3; ++i)
    if (ReadLongBE(f, &reserved) != 4) return 0;
  // Before 2.11 the flag is read to keep the file position but not used: the kind of the instance
  // decides whether a block follows.
  if (!ProjectVersionAtLeast(2, 11)) hasData = instance && instance->kind == PLUGIN_KIND_PHOTOSHOP ? 1 : 0;
  keptHasData = hasData ? 1 : 0;
  // 3.
  if (!hasData) return 1;
  LONG length = 0;
  if (ReadLongBE(f, &length) != 4) return 0;
  for (int i = 0; i < 3; ++i)
    if (ReadLongBE(f, &reserved) != 4) return 0;
  const LONG size = length - 12;
  // Tested before the buffer is allocated. A length of 12 means an empty block and passes; a
  // length of 8 would give -4 and is refused, as is a block larger than the rest of the chunk.
  if (size < 0 || size > kLargestDataBlock || size > ProjectChunkLeft(f)) return 0;
  std::vector<UBYTE> block((size_t)size);
  if (size > 0 && ReadFileQk(f, block.data(), size) != size) return 0;
  if (!instance) {
    // Kept to be written back unchanged.
    if (size > 0) {
      keptData = static_cast<UBYTE*>(AllocMemoryQk((size_t)size, 0));
      if (!keptData) return 0;
      memcpy(keptData, block.data(), (size_t)size);
    }
    keptDataLength = size;
    return 1;
  }
  // In other save modes the block has still been read, so the file position is right, but its
  // content is not handed to the instance.
  if (ProjectSaveMode == 1 && instance->kind == PLUGIN_KIND_NATIVE)
    RestoreDataBlock(static_cast<NativePlugin*>(instance), block.data(), size);
  if (ProjectSaveMode == 1 && instance->kind == PLUGIN_KIND_PHOTOSHOP)
    RestoreFilterParameterBlock(instance, block.data(), size);
  return 1;
}

// --- Bulk operations --------------------------------------------------------------------------

EffectOp* NextEffectOp(EffectOp* previous, ObjectNode** cursor) {
  // Walks all effects of the current document, one per call. Start with a null previous, then pass
  // the last result with the same cursor, which holds the object it was found on; without a cursor
  // the walk begins again at the first object.
  ObjectNode* o = previous && cursor ? *cursor : nullptr;
  auto firstInList = [](ObjectNode* object, EffectOp* after) -> EffectOp* {
    if (!object->shape) return nullptr;
    // With no effect to look after, the first one found is returned; otherwise the scan first has
    // to pass the given one.
    bool passed = after == nullptr;
    ULONG flags = 0;
    for (LONG i = 0; OperationBody* body = object->shape->EffectAt(i, &flags); ++i) {
      EffectOp* op = AsEffectOp(body);
      if (!op) continue;
      if (passed) return op;
      if (op == after) passed = true;
    }
    return nullptr;
  };
  if (o && previous && previous->IsListEffect()) {
    if (EffectOp* next = firstInList(o, previous)) return next;
  }
  for (o = o ? NextObject(o) : NextObject(nullptr); o; o = NextObject(o)) {
    if (EffectOp* op = firstInList(o, nullptr)) {
      if (cursor) *cursor = o;
      return op;
    }
    // A standalone effect is reported only if it has an instance, but list effects come without
    // that test, so callers still have to check op->instance.
    if (EffectOp* op = AsEffectOp(o->operation); op && op->instance) {
      if (cursor) *cursor = o;
      return op;
    }
  }
  return nullptr;
}

// Detaches the instance and its snapshots from the palette, then closes it unless another effect
// in the document still shows it.
void CloseEffectPalette(PluginInstance* instance) {
  if (!instance || !instance->palette) return;
  QkPalette* palette = instance->palette;
  // Another effect of the document may show this palette (an undo copy that took it over).
  bool shared = false;
  ObjectNode* cursor = nullptr;
  for (EffectOp* op = NextEffectOp(nullptr, &cursor); op; op = NextEffectOp(op, &cursor))
    if (op->instance && op->instance != instance && op->instance->palette == palette) shared = true;
  // The snapshots and this instance drop their pointers before the palette closes, so none of them
  // is left with a gadget of a closed palette. The local variable keeps the palette for the final
  // call.
  HandPaletteState(instance, true);
  instance->palette = nullptr;
  instance->previewGadget = nullptr;
  for (MinNode* n = instance->parameters.mlh_Head; n && n->mln_Succ; n = n->mln_Succ) {
    auto* p = reinterpret_cast<EffectParameter*>(n);
    p->gadget = p->pickGadget = nullptr;
  }
  if (!shared && PaletteOpenQk(palette)) ClosePaletteQk(palette);
}

void CloseObjectEffectPalettes(ObjectNode* object) {
  if (!object) return;
  if (EffectOp* op = AsEffectOp(object->operation)) {
    CloseEffectPalette(op->instance);
    return;
  }
  if (!object->shape) return;
  ULONG flags = 0;
  for (LONG i = 0; OperationBody* body = object->shape->EffectAt(i, &flags); ++i)
    if (EffectOp* op = AsEffectOp(body)) CloseEffectPalette(op->instance);
}

// Hiding notes for each effect whether its palette is open at that moment and closes it; showing
// reopens the noted ones. The calls should alternate, since a second hide finds the palettes
// closed and notes them so.
void SetEffectPalettesShown(LONG shown) {
  if (!Doc()) return;
  bool reopened = false;
  SuspendChanges();
  ObjectNode* cursor = nullptr;
  for (EffectOp* op = NextEffectOp(nullptr, &cursor); op; op = NextEffectOp(op, &cursor)) {
    EffectEntry* entry = op->IsListEffect() ? op->FindListEntry() : nullptr;
    // A list effect keeps its mark in the flags of its entry, a standalone one in the global set;
    // the two helpers hide that difference from the loop.
    auto marked = [&] { return entry ? (entry->flags & kEntryPaletteWasOpen) != 0 : gStandaloneMarks.count(op) != 0; };
    auto mark = [&](bool on) {
      if (entry) entry->flags = on ? (entry->flags | kEntryPaletteWasOpen) : (entry->flags & ~kEntryPaletteWasOpen);
      else if (on) gStandaloneMarks.insert(op);
      else gStandaloneMarks.erase(op);
    };
    if (!shown) {
      const bool open = op->instance && op->instance->palette && PaletteOpenQk(op->instance->palette);
      if (open) CloseEffectPalette(op->instance);
      mark(open);
    } else if (marked()) {
      // Cleared before Edit, so each mark reopens its palette once.
      mark(false);
      op->Edit();
      reopened = true;
    }
  }
  ResumeChanges();
  if (reopened) {
    PostChange(CHANGE_APPEARANCE);
    DispatchChanges();
  }
}

// The pointer itself is stored in the instances, so the context must live until another one is
// set.
void SetEffectsHostContext(EffectContext* context) {
  ObjectNode* cursor = nullptr;
  for (EffectOp* op = NextEffectOp(nullptr, &cursor); op; op = NextEffectOp(op, &cursor))
    if (op->instance) op->instance->context = context;
}

ULONG CollectEffectGBufferNeeds(Document* document, double time) {
  if (!document) return 0;
  // NextObject takes no document and walks the current one, so the given document stands in for
  // the duration. There is no return before the old one is put back; keep it that way when adding
  // code.
  Document* saved = CurrentDocument;
  CurrentDocument = document;
  ULONG mask = 0;
  for (ObjectNode* o = NextObject(nullptr); o; o = NextObject(o)) {
    if (!IsObjectVisibleAt(o, time)) continue;
    auto need = [&](EffectOp* op) {
      if (!op || !op->instance) return;
      ULONG m = 0;
      op->instance->Query(1, &m);
      // The needs of all visible objects are joined by or: one effect asking for 0x1 and another
      // for 0x4 give 0x5.
      mask |= m;
    };
    if (o->shape) {
      ULONG flags = 0;
      for (LONG i = 0; OperationBody* body = o->shape->EffectAt(i, &flags); ++i) need(AsEffectOp(body));
    } else if (o->operation && o->operation->kind == OP_EFFECT) {
      need(AsEffectOp(o->operation));
    } else if (o->operation && o->operation->kind == OP_GBUFFER_SELECT) {
      mask |= QK_GB_OBJECT;
      if (static_cast<GBufferSelectOp*>(o->operation)->flags & GBUFFER_USE_COVERAGE) mask |= QK_GB_COVERAGE;
    }
  }
  CurrentDocument = saved;
  return mask;
}

// --- The Effects menu ---------------------------------------------------------------------------

void ApplyEffectToSelection(PluginEntry* entry) {
  Document* d = Doc();
  if (!entry || !d) return;
  // 1.
  SetCurrentTool(CurrentToolIndex);
  SuspendChanges();
  // 2.
  ObjectNode* current = d->currentObject;
  // The saved drawing tool counts as well, so the shape is still the target while another tool is
  // temporarily current.
  const bool editing = CurrentToolIndex == TOOL_EDIT_OBJECTS || SavedDrawingToolIndex == TOOL_EDIT_OBJECTS;
  if (editing && current && current->shape && !(current->flags & OBJECT_SELECTION)) {
    char* text = NameWithoutDots(entry->name);
    // Recorded before the entry is added, so undoing gives back the shape without the effect.
    RecordObjectUndo(text ? text : entry->name, current, SNAPSHOT_CHANGED);
    FreeMemoryQk(text);
    Shape* s = ShapeOf(current);
    EffectEntry* e = MakeEffectsGroup(s) ? AddEffectEntry(s, 0) : nullptr;
    if (!e) {
      ResumeChanges();
      ReportOutOfMemoryText("Apply Effect");
      return;
    }
    e->flags = kEntryEnabled;
    EffectOp* op = AsEffectOp(e->effect);
    op->listEntry = e;
    MarkObjectChanged(current);
    PostChange(CHANGE_APPEARANCE);
    // 4.
    ResumeChanges();
    PostChange(CHANGE_OBJECT_DATA | CHANGE_OBJECT_SELECTION);
    // Changes are resumed before this call because it opens the palette through Edit, which
    // dispatches changes itself.
    if (!CreatePluginInstance(op, entry, 0)) {
      // Nothing of an effect that could not be made stays on the shape.
      RemoveEffectEntry(s, e);
      MarkObjectChanged(current);
      PostChange(CHANGE_APPEARANCE);
      DispatchChanges();
    }
    return;
  }
  // 3.
  char* plain = NameWithoutDots(entry->name);
  ObjectNode* object = CreateObjectNode(plain ? plain : entry->name, 0, 1);
  FreeMemoryQk(plain);
  // The new operation hangs on its object, so the failure path below frees the object alone.
  EffectOp* op = object ? new EffectOp(object, 0) : nullptr;
  if (!op) {
    FreeObjectNode(object);
    ResumeChanges();
    return;
  }
  // 4.
  ResumeChanges();
  PostChange(CHANGE_OBJECT_DATA | CHANGE_OBJECT_SELECTION);
  if (CreatePluginInstance(op, entry, 0)) {
    RefreshObjectNode(object, 1);
    // A created object is recorded after its instance exists, unlike the list case above, where
    // the state before the change is what undo needs.
    RecordObjectUndo(object->name, object, SNAPSHOT_CREATED);
  } else {
    FreeObjectNode(object);
    PostChange(CHANGE_APPEARANCE);
    DispatchChanges();
  }
}

// Lets other code pass the palette position and gadget pointers of a live instance on to its
// snapshots while the palette stays open.
void HandEffectPaletteState(PluginInstance* live) { HandPaletteState(live, false); }
