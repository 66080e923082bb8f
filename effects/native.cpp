/*
 * Runs an effect procedure through one shared PluginInterfaceRecord and lends it two tables of
 * host callbacks. Open builds the record and both tables, then calls the entry procedure, which
 * leaves its procedures, flags and pass string in the record. Each frame goes through FrameSetup,
 * Render per tile and FrameSetdown, with the record carrying bitmaps, areas, scales and times.
 * Callbacks find their way back through record->instance, so a record without an instance gets a
 * neutral answer from those that work on one. Project data passes through tagged items, which
 * WriteItem writes and ConvertTaggedItems reads back.
 */
#include "effects/native.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/changes.h"
#include "core/chunkio.h"
#include "core/textutil.h"
#include "document/document.h"
#include "document/objects.h"
#include "document/undo.h"
#include "effects/effectop.h"
#include "effects/gadgets.h"
#include "effects/effectpalette.h"
#include "engine/quadmap.h"
#include "objects/shape.h"
#include "timeline/timelinepalette.h"

// The module sees the host's bitmap and G-buffer records through its own declarations.
static_assert(sizeof(VelmoBitmap) == sizeof(QkBitmap) && offsetof(VelmoBitmap, base) == offsetof(QkBitmap, base) &&
                  offsetof(VelmoBitmap, rowBytes) == offsetof(QkBitmap, rowBytes) &&
                  offsetof(VelmoBitmap, sharedName) == offsetof(QkBitmap, sharedName),
              "VelmoBitmap is QkBitmap");
// FrameSetup and HostGetFrameImage pass these records across with reinterpret_cast, so a field
// moved on one side alone has to stop the build here.
static_assert(sizeof(VelmoGBuffer) == sizeof(QkGBuffer) && offsetof(VelmoGBuffer, base) == offsetof(QkGBuffer, base) &&
                  offsetof(VelmoGBuffer, rowBytes) == offsetof(QkGBuffer, rowBytes),
              "VelmoGBuffer is QkGBuffer");
// Rectangles are copied field by field wherever they cross over, so only the size is compared.
static_assert(sizeof(VelmoRect) == sizeof(QkRect), "VelmoRect is QkRect");

namespace {

constexpr uint32_t kSignature = 0x12345678;
// Items of one AddParameter or WriteData call a module may pass.
constexpr int kMostTags = 64;
const char kDefaultDescription[] = "An awesome plug-in for Velmo.";
const char kClosingNotice[] = "Effect plug-in for Velmo.";

// Open stores the instance before the entry procedure runs, so callbacks work during opening. The
// per-tile copies made in Render carry the same pointer, so they work from there too.
NativePlugin* InstanceOf(PluginInterfaceRecord* record) {
  return record ? static_cast<NativePlugin*>(record->instance) : nullptr;
}

// The effect's name in the menu less a trailing "...".
void NameWithoutDots(const char* name, char* out, size_t size) {
  // The copy is cut to the buffer and always ended with a 0, and a null name becomes an empty
  // string. "Blur..." gives "Blur", while "Blur.." stays as it is because all three dots must be
  // there.
  snprintf(out, size, "%s", name ? name : "");
  size_t n = strlen(out);
  if (n >= 3 && strcmp(out + n - 3, "...") == 0) out[n - 3] = 0;
}

// The frame rectangle of the context's document, or the context's selection's rectangle.
QkRect EffectArea(const EffectContext* context) {
  // A selection with no width or height counts as no selection, and the area falls back to the
  // document's bounds. With no document either, the result is an empty rectangle.
  if (context && context->selection && context->selection->width > 0 && context->selection->height > 0)
    return *context->selection;
  Document* d = context && context->document ? context->document : CurrentDocument;
  return d ? d->bounds : QkRect{0, 0, 0, 0};
}

// Null when the context has no document and none is current, so callers test the answer before
// they read from it.
Document* DocumentOf(const NativePlugin* p) {
  return p->context && p->context->document ? p->context->document : CurrentDocument;
}

// The arguments are pairs of a tag and a value, both read at pointer width, and a tag of 0 ends
// the list without a value after it. A caller therefore has to pass pointer-sized arguments.
// Reading stops after kMostTags pairs even if no 0 has come, which is the bound HostAddParameter's
// fixed array relies on.
template <class F>
void ReadVariadicTags(va_list args, F each) {
  for (int i = 0; i < kMostTags; ++i) {
    const uintptr_t tag = va_arg(args, uintptr_t);
    if (tag == 0) return;
    const uintptr_t value = va_arg(args, uintptr_t);
    each((uint32_t)tag, value);
  }
}

// --- Host block 1 -------------------------------------------------------------------------

VelmoChannel* HostAddParameter(PluginInterfaceRecord* record, int32_t type, double* value, const char* name, ...) {
  NativePlugin* p = InstanceOf(record);
  if (!p) return nullptr;
  // One place more than ReadVariadicTags can deliver, so TAG_DONE still fits after 64 accepted
  // tags.
  TagItem tags[kMostTags + 1];
  int n = 0;
  va_list args;
  va_start(args, name);
  ReadVariadicTags(args, [&](uint32_t tag, uintptr_t v) {
    // A parent must be a group of this instance's.
    if (tag == EFFECT_TAG_PARENT) {
      // A parent that is neither the instance's group nor a channel below it is dropped. Returning
      // here leaves only this pair out; the remaining pairs are still read, and the parameter is
      // added without the tag.
      Channel* parent = reinterpret_cast<Channel*>(v);
      if (!parent || !p->group || (parent != p->group && !IsChannelInTree(&p->group->children, parent))) return;
    }
    // A range record is the host's own: a module cannot hand one over.
    if (tag == EFFECT_TAG_RANGE) return;
    tags[n++] = TagItem{tag, v};
  });
  va_end(args);
  tags[n] = TagItem{TAG_DONE, 0};
  EffectParameter* parameter = AddEffectParameter(p, type, value, name, tags);
  return parameter ? reinterpret_cast<VelmoChannel*>(parameter->channel) : nullptr;
}

// Climbs the parent links from the channel. The root counts as part of its own subtree, so a
// parameter that sits directly on the removed channel is found as well.
bool InSubtree(Channel* channel, Channel* root) {
  for (Channel* c = channel; c; c = c->parent)
    if (c == root) return true;
  return false;
}

// The check looks among the group's children, so the group channel itself cannot be removed this
// way.
void HostRemoveChannel(PluginInterfaceRecord* record, VelmoChannel* handle) {
  NativePlugin* p = InstanceOf(record);
  Channel* channel = reinterpret_cast<Channel*>(handle);
  // Only a channel of this instance; its parameter records go with it.
  if (!p || !channel || !p->group || !IsChannelInTree(&p->group->children, channel)) return;
  PostChange(CHANGE_OBJECT_DATA);
  // The parameter records go first because InSubtree follows the parent links of channels that
  // FreeChannelTree releases below. The list ends at a tail node whose successor is null, and the
  // next node is fetched before the current one is unlinked and freed.
  for (MinNode* n = p->parameters.mlh_Head; n && n->mln_Succ;) {
    MinNode* next = n->mln_Succ;
    auto* parameter = reinterpret_cast<EffectParameter*>(n);
    if (parameter->channel && InSubtree(parameter->channel, channel)) {
      Remove(n);
      FreeEffectParameter(parameter);
    }
    n = next;
  }
  FreeChannelTree(channel);
}

void HostParameterChanged(PluginInterfaceRecord* record, int32_t id) {
  NativePlugin* p = InstanceOf(record);
  if (!p || !p->operation) return;
  EffectParameterChanged(p, FindEffectChannel(p, id));
}

// An enabled instance is marked for capture before the preview is refreshed, and the mark stays
// until a full frame has been set down. A disabled one gets only the preview refresh, with no
// capture mark and no appearance change.
void HostRequestRerender(PluginInterfaceRecord* record) {
  NativePlugin* p = InstanceOf(record);
  if (!p) return;
  const bool disabled = p->flags & INSTANCE_DISABLED;
  if (!disabled) p->flags |= INSTANCE_CAPTURE;
  RefreshEffectPreview(p, 1);
  if (!disabled) PostChange(CHANGE_APPEARANCE);
  DispatchChanges();
}

// Takes off the render offset and the context's origin, then multiplies by the scale. With offset
// 0, origin 10 and scale 0.5, an x of 110 becomes (110 - 0 - 10) * 0.5 = 50. Offset and scale come
// from the record passed in, which may be a tile's copy.
void HostToSource(PluginInterfaceRecord* record, double* x, double* y) {
  NativePlugin* p = InstanceOf(record);
  if (!p || !x || !y) return;
  const LONG ox = p->context ? p->context->originX : 0, oy = p->context ? p->context->originY : 0;
  *x = (*x - record->renderOffsetX - ox) * record->scaleX;
  *y = (*y - record->renderOffsetY - oy) * record->scaleY;
}

// The way back undoes the scale the way there applies.
void HostFromSource(PluginInterfaceRecord* record, double* x, double* y) {
  NativePlugin* p = InstanceOf(record);
  if (!p || !x || !y) return;
  const LONG ox = p->context ? p->context->originX : 0, oy = p->context ? p->context->originY : 0;
  // A scale of 0 is taken as 1 to avoid a division by zero. With scale 0.5, offset 0 and origin
  // 10, an x of 50 goes back to 50 / 0.5 + 0 + 10 = 110.
  const double sx = record->scaleX != 0 ? record->scaleX : 1.0, sy = record->scaleY != 0 ? record->scaleY : 1.0;
  *x = *x / sx + record->renderOffsetX + ox;
  *y = *y / sy + record->renderOffsetY + oy;
}

intptr_t HostPaletteEvent(void* event) { return HandleEffectPaletteEvent(static_cast<QkEvent*>(event)); }
intptr_t AnswerZero() { return 0; }
intptr_t AnswerOne() { return 1; }
void DoNothing() {}

// Undo is recorded only when the module asks for it, the id belongs to a channel of this instance,
// and the instance has an object to record.
void HostBeginParameterChange(PluginInterfaceRecord* record, int32_t id, int32_t recordUndo) {
  NativePlugin* p = InstanceOf(record);
  if (!p || !recordUndo || !FindEffectChannel(p, id) || !p->object) return;
  RecordObjectUndo(kEffectParameterChange, p->object, SNAPSHOT_CHANGED);
}

PluginInterfaceRecord* HostEndParameterChange(PluginInterfaceRecord* record) { return record; }

double HostGetParameterValueAt(PluginInterfaceRecord* record, int32_t id, double time) {
  NativePlugin* p = InstanceOf(record);
  if (!p) return 0.0;
  // A list effect asks for its shape's position and rotation by the shape's own ids.
  if (p->listEntry && p->object && p->object->shape && (id == 1 || id == 2 || id == 6)) {
    Shape* s = ShapeOf(p->object);
    Channel* c = id == 1 ? &s->xPosition : id == 2 ? &s->yPosition : &s->rotationChannel;
    return EvaluateChannel(c, time);
  }
  // An unknown id, or a channel without a value, reads as 0.
  Channel* c = FindEffectChannel(p, id);
  return c && c->value ? EvaluateChannel(c, time) : 0.0;
}

// Two kinds of answer with different ownership: 4 gives the document's own frame bitmap, not a
// copy, while 3 gives a newly allocated bitmap that passes to the caller. Any other request, or a
// missing frame, gives null.
VelmoBitmap* HostGetFrameImage(int32_t which, int32_t what, const VelmoRect* area, const int32_t* size) {
  Document* d = CurrentDocument;
  if (which != 1 || !d || !d->currentFrameBuffer || !d->currentFrameBuffer->frame) return nullptr;
  QkBitmap* frame = d->currentFrameBuffer->frame;
  if (what == 4) return reinterpret_cast<VelmoBitmap*>(frame);
  if (what != 3 || !area || !size || size[0] <= 0 || size[1] <= 0) return nullptr;
  // The area, inside the frame, scaled to the size.
  QkRect a{area->x, area->y, area->width, area->height};
  // An edge left of or above the frame moves to 0 and the size shrinks by the same amount: x = -10
  // with width 50 becomes x = 0 with width 40. The far edges are cut after this, since they are
  // measured from the corrected corner. An area wholly outside ends with a size of 0 or less and
  // is refused.
  if (a.x < 0) a.width += a.x, a.x = 0;
  if (a.y < 0) a.height += a.y, a.y = 0;
  if (a.x + a.width > frame->width) a.width = frame->width - a.x;
  if (a.y + a.height > frame->height) a.height = frame->height - a.y;
  if (a.width <= 0 || a.height <= 0) return nullptr;
  QkBitmap* crop = AllocBitmapQk(a.width, a.height, 32);
  // The second bitmap is allocated only if the first one was, so one test of the result covers
  // both failures.
  QkBitmap* out = crop ? AllocBitmapQk(size[0], size[1], 32) : nullptr;
  if (!out) {
    FreeBitmapQk(crop);
    return nullptr;
  }
  // Rows are copied one at a time because the two bitmaps can differ in rowBytes. A pixel takes 4
  // bytes.
  for (LONG y = 0; y < a.height; ++y)
    memcpy(crop->base + (size_t)y * crop->rowBytes, frame->base + (size_t)(a.y + y) * frame->rowBytes + (size_t)a.x * 4,
           (size_t)a.width * 4);
  QuadMapFrame(crop, out);
  FreeBitmapQk(crop);
  return reinterpret_cast<VelmoBitmap*>(out);
}

void* HostAllocMemory(size_t size, int32_t clear) { return AllocMemoryQk(size, clear); }
void HostFreeMemory(void* memory) { FreeMemoryQk(memory); }

// The parameter is found by the address of its value, not by an id. ModifyItemQk takes only a
// gadget id, so the instance's palette is made current for the change and the earlier one put back
// afterwards.
void HostEnableParameterGadgets(PluginInterfaceRecord* record, double* value, int32_t enable) {
  NativePlugin* p = InstanceOf(record);
  EffectParameter* parameter = p ? FindEffectParameterByValue(p, value) : nullptr;
  if (!parameter || !p->palette || !PaletteOpenQk(p->palette)) return;
  QkPalette* saved = GetCurrentPaletteQk();
  if (!SetCurrentPaletteObjQk(p->palette)) return;
  const TagItem tags[] = {{QK_TAG_DISABLED, (uintptr_t)(enable ? 0 : 1)}, {TAG_DONE, 0}};
  if (parameter->gadget) ModifyItemQk(parameter->gadget->id, tags);
  if (parameter->pickGadget) ModifyItemQk(parameter->pickGadget->id, tags);
  SetCurrentPaletteObjQk(saved);
}

void HostPaletteCommand(PluginInterfaceRecord* record, int32_t command) {
  if (NativePlugin* p = InstanceOf(record)) PaletteCommand(p, command);
}

// --- Host block 2 -------------------------------------------------------------------------

intptr_t HostShowCustomPalette(PluginInterfaceRecord* record, ...) {
  NativePlugin* p = InstanceOf(record);
  if (!p) return 0;
  ULONG style = 0;
  va_list args;
  va_start(args, record);
  ReadVariadicTags(args, [&](uint32_t tag, uintptr_t v) {
    if (tag == QK_TAG_WINDOW_STYLE) style |= (ULONG)v;
  });
  va_end(args);
  // The palette the module has just built with the library.
  p->palette = GetCurrentPaletteQk();
  // The palette keeps a pointer to the instance, and the instance keeps the palette, which
  // ShowPalette, UpdatePalette and AfterFrame use later.
  if (p->palette) SetPaletteUserDataQk(p->palette, p);
  // A negative position or an empty style turns its entry into TAG_IGNORE, which keeps its slot in
  // the array without setting anything.
  const TagItem tags[] = {{QK_TAG_WINDOW_KIND, QK_WIN_FLOATING},
                          {p->paletteX >= 0 ? QK_TAG_X : (uint32_t)TAG_IGNORE, (uintptr_t)(intptr_t)p->paletteX},
                          {p->paletteY >= 0 ? QK_TAG_Y : (uint32_t)TAG_IGNORE, (uintptr_t)(intptr_t)p->paletteY},
                          {style ? QK_TAG_WINDOW_STYLE : (uint32_t)TAG_IGNORE, style},
                          {TAG_DONE, 0}};
  return DisplayPaletteQk(tags);
}

// The answer is also stored in the instance, so a failed search clears the gadget remembered
// before.
void* HostFindPreviewGadget(PluginInterfaceRecord* record, int32_t id) {
  NativePlugin* p = InstanceOf(record);
  if (!p) return nullptr;
  p->previewGadget = FindItemQk(id);
  return p->previewGadget;
}

void* HostGadgetData(int32_t id) { return GadgetDataOf(id); }
void HostSetRampColors(int32_t id, uint32_t start, uint32_t end) { SetRampColors(id, start, end); }
void HostSetLevelSliderValues(int32_t id, double a, double b, double c) { SetLevelSliderValues(id, a, b, c); }
void HostRedrawGadget(int32_t id) { UpdateGadgetQk(id); }

void HostRefreshPreview(PluginInterfaceRecord* record) {
  if (NativePlugin* p = InstanceOf(record)) RefreshEffectPreview(p, 1);
}

// "None" (value 0) and the current document's name (value 1).
void* HostMakeLayerChoiceList() {
  auto* list = static_cast<List*>(AllocMemoryQk(sizeof(List), 1));
  if (!list) return nullptr;
  NewList(list);
  auto add = [&](const char* text, intptr_t value) {
    auto* node = static_cast<Node*>(AllocMemoryQk(sizeof(Node), 1));
    if (!node) return;
    if (!AddName(node, text)) {
      FreeMemoryQk(node);
      return;
    }
    node->ln_Data = reinterpret_cast<void*>(value);
    AddTail(list, node);
  };
  add("None", 0);
  if (CurrentDocument && CurrentDocument->name) add(CurrentDocument->name, 1);
  return list;
}

void HostFreeLayerChoiceList(void* handle) {
  auto* list = static_cast<List*>(handle);
  if (!list) return;
  // Each name is a separate allocation and has to go before its node.
  while (Node* n = RemHead(list)) {
    FreeNodeNameQk(n);
    FreeMemoryQk(n);
  }
  FreeMemoryQk(list);
}

// The capture mark is set by HostRequestRerender, among others. FrameSetdown clears it after a
// frame that is not a preview, and FrameSetup clears it for a disabled instance.
int32_t HostIsPreviewPending(PluginInterfaceRecord* record) {
  NativePlugin* p = InstanceOf(record);
  return p && (p->flags & INSTANCE_CAPTURE) ? 1 : 0;
}

void HostReveal(PluginInterfaceRecord* record, int32_t id) {
  NativePlugin* p = InstanceOf(record);
  Channel* c = p ? FindEffectChannel(p, id) : nullptr;
  if (c) ShowTimelineChannels(TimelinePaletteGadget, &c, 1);
}

// One item of WriteData.
bool WriteItem(QkFileInfo* file, uint32_t tag, uintptr_t value) {
  switch (tag) {
    case VELMO_DATA_LONG: return WriteByte(file, 1) && WriteLongBE(file, (LONG)(intptr_t)value);
    case VELMO_DATA_DOUBLE: {
      const double* v = reinterpret_cast<const double*>(value);
      return WriteByte(file, 2) && WriteDoubleField(file, v ? *v : 0.0);
    }
    case VELMO_DATA_TEXT: {
      const char* text = reinterpret_cast<const char*>(value);
      return WriteByte(file, 3) && (text ? WriteCString(file, text) : WriteByte(file, 0));
    }
    default: return true;  // skipped
  }
}

bool WriteDataChunk(NativePlugin* p, const std::vector<std::pair<uint32_t, uintptr_t>>& items) {
  auto* file = static_cast<QkFileInfo*>(p->host2->projectFile);
  // SaveTaggedData sets the file only for the length of a save. A call at another time, or one
  // without items, writes nothing and counts as a success.
  if (!file || items.empty()) return true;
  const LONG at = BeginChunk(file, "FDAT");
  // The position from BeginChunk must be kept for EndChunk, which closes the chunk after the last
  // item. The effect id is 0 when the instance has no group.
  if (at < 0 || !WriteLongBE(file, p->group ? p->group->id : 0) || !WriteLongBE(file, 0)) return false;
  for (const auto& item : items)
    if (!WriteItem(file, item.first, item.second)) return false;
  return EndChunk(file, at) != 0;
}

// Set while SaveTaggedData runs: a write of the module's that failed.
bool gDataWriteFailed = false;

int32_t HostWriteData(PluginInterfaceRecord* record, ...) {
  NativePlugin* p = InstanceOf(record);
  if (!p) return 0;
  std::vector<std::pair<uint32_t, uintptr_t>> items;
  va_list args;
  va_start(args, record);
  ReadVariadicTags(args, [&](uint32_t tag, uintptr_t v) { items.emplace_back(tag, v); });
  va_end(args);
  if (WriteDataChunk(p, items)) return 1;
  // The failure is remembered here as well as returned, so the save reports it even when the
  // module ignores the answer.
  gDataWriteFailed = true;
  return 0;
}

}  // namespace

void FillHostBlocks(VelmoHostBlock1* h, VelmoHostBlock2* b) {
  h->signature = kSignature;
  h->one = 1, h->zero = 0, h->sixteen = 16;
  h->AddParameter = HostAddParameter;
  h->RemoveChannel = HostRemoveChannel;
  h->ParameterChanged = HostParameterChanged;
  h->RequestRerender = HostRequestRerender;
  h->ToSourceCoordinates = HostToSource;
  h->FromSourceCoordinates = HostFromSource;
  h->PaletteEvent = HostPaletteEvent;
  h->AnswerZero = AnswerZero;
  h->BeginParameterChange = HostBeginParameterChange;
  h->EndParameterChange = HostEndParameterChange;
  h->GetParameterValueAt = HostGetParameterValueAt;
  h->GetFrameImage = HostGetFrameImage;
  h->FreeBitmap = FreeBitmapQk;
  h->AllocMemory = HostAllocMemory;
  h->FreeMemory = HostFreeMemory;
  h->environment = GetEnvironmentQk();
  h->EnableParameterGadgets = HostEnableParameterGadgets;
  h->PaletteCommand = HostPaletteCommand;
  b->ShowCustomPalette = HostShowCustomPalette;
  b->FindPreviewGadget = HostFindPreviewGadget;
  b->RefreshPreview = HostRefreshPreview;
  b->MakeLayerChoiceList = HostMakeLayerChoiceList;
  b->FreeLayerChoiceList = HostFreeLayerChoiceList;
  b->AnswerOne = AnswerOne;
  b->DoNothing = DoNothing;
  b->IsPreviewPending = HostIsPreviewPending;
  b->AboutBox = AboutBox;
  b->DoNothingToo = DoNothing;
  b->RevealParameterInTimeline = HostReveal;
  b->WriteData = HostWriteData;
  b->GadgetData = HostGadgetData;
  b->SetRampColors = HostSetRampColors;
  b->SetLevelSliderValues = HostSetLevelSliderValues;
  b->RedrawGadget = HostRedrawGadget;
}

namespace {

// Instance flags from the record's flags.
ULONG InstanceFlagsOf(uint32_t recordFlags) {
  ULONG f = 0;
  if (recordFlags & VELMO_FLAG_CUSTOM_PALETTE) f |= INSTANCE_CUSTOM_PALETTE;
  if (recordFlags & VELMO_FLAG_IN_PLACE) f |= INSTANCE_IN_PLACE;
  if (recordFlags & VELMO_FLAG_WHOLE_AREA) f |= INSTANCE_WHOLE_AREA;
  if (recordFlags & VELMO_FLAG_TIME_VARIES) f |= INSTANCE_TIME_VARIES;
  if (recordFlags & VELMO_FLAG_GBUFFERS) f |= INSTANCE_GBUFFERS;
  return f;
}

// Packed-decimal field's byte count: up to and with the byte holding its end code.
LONG PackedFieldLength(const UBYTE* p, LONG left) {
  for (LONG i = 0; i < left && i < PACKED_DOUBLE_MAX_BYTES; ++i)
    if ((p[i] >> 4) == 0xA || (p[i] & 0xF) == 0xA) return i + 1;
  return -1;
}

}  // namespace

// --- The kind ---------------------------------------------------------------------------------

PluginInstance* NewNativePlugin() { return new NativePlugin(); }

// The array has no initializer in the class, so its pointers are cleared here.
NativePlugin::NativePlugin() {
  kind = PLUGIN_KIND_NATIVE;
  for (QkGBuffer*& g : gbufferBlock) g = nullptr;
}

// Close sets the four pointers to null after freeing them, so this does not free them a second
// time.
NativePlugin::~NativePlugin() {
  // Close frees these; an instance that never opened has them still.
  FreeMemoryQk(record);
  FreeMemoryQk(host1);
  FreeMemoryQk(host2);
  FreeMemoryQk(hooks);
}

// Returns 0 when there is no procedure, memory runs out or the module refuses. What was allocated
// by then stays with the instance for Close or the destructor to free.
LONG NativePlugin::Open(void* procedure) {
  entryProcedure = reinterpret_cast<EffectEntryProc>(procedure);
  if (!entryProcedure) return 0;
  record = static_cast<PluginInterfaceRecord*>(AllocMemoryQk(sizeof(PluginInterfaceRecord), 1));
  host1 = static_cast<VelmoHostBlock1*>(AllocMemoryQk(sizeof(VelmoHostBlock1), 1));
  host2 = static_cast<VelmoHostBlock2*>(AllocMemoryQk(sizeof(VelmoHostBlock2), 1));
  hooks = static_cast<VelmoGadgetHooks*>(AllocMemoryQk(sizeof(VelmoGadgetHooks), 1));
  if (!record || !host1 || !host2 || !hooks) return 0;
  FillHostBlocks(host1, host2);
  FillGadgetHooks(hooks);
  PluginInterfaceRecord* r = record;
  r->host = host1;
  r->host2 = host2;
  r->hooks = hooks;
  r->index = entry ? entry->index : 0;
  // A default the module may replace during VELMO_OPEN. It is read back afterwards and again after
  // each FrameSetup.
  r->passString = const_cast<char*>("h");
  r->scaleX = r->scaleY = r->previewScale = 1.0;
  r->pixelAspect = 0.0;
  r->time = time, r->start = start, r->timeOffset = timeOffset, r->duration = duration;
  r->instance = this;
  const QkRect area = EffectArea(context);
  r->area = VelmoRect{area.x, area.y, area.width, area.height};
  r->sourceArea = r->area;
  if (Document* d = DocumentOf(this)) r->quality = d->interpolationQuality;
  // The record has to be complete by now, because the module may read it or use the callbacks
  // inside this call. Flags, pass string and name are the module's answers, so they are read only
  // afterwards.
  if (!entryProcedure(r, VELMO_OPEN)) return 0;
  flags |= InstanceFlagsOf(r->flags);
  SetPassPath(r->passString);
  char name[256];
  if (r->name && *r->name) snprintf(name, sizeof name, "%s", r->name);
  else NameWithoutDots(entry ? entry->name : "", name, sizeof name);
  SetDisplayName(name);
  return 1;
}

LONG NativePlugin::Close() {
  // The module is told first, while its record and the callback tables still exist.
  if (record && record->closeProc) record->closeProc(record, VELMO_CLOSE);
  FreeBitmapQk(previewSource);
  FreeBitmapQk(previewMask);
  previewSource = previewMask = nullptr;
  FreeGBufferArrayQk(previewGBuffers);
  FreeMemoryQk(record);
  FreeMemoryQk(host1);
  FreeMemoryQk(host2);
  FreeMemoryQk(hooks);
  record = nullptr, host1 = nullptr, host2 = nullptr, hooks = nullptr;
  return 1;
}

LONG NativePlugin::FrameSetup(QkBitmap* source, QkBitmap* destination, QkBitmap* mask, QkGBuffer** gbuffers,
                              const QkRect* work) {
  if (!record) return 0;
  PluginInterfaceRecord* r = record;
  EffectContext* c = context;
  // 1.
  previewDue = PreviewAtFrameSetup(this, source, mask, gbuffers, work);
  // 2.
  r->area = VelmoRect{work->x, work->y, work->width, work->height};
  // With a mask the source area is limited to the work area; without one it is the whole source
  // bitmap.
  r->sourceArea = mask ? r->area : VelmoRect{0, 0, source->width, source->height};
  r->source = reinterpret_cast<VelmoBitmap*>(source);
  r->destination = reinterpret_cast<VelmoBitmap*>(destination);
  r->mask = reinterpret_cast<VelmoBitmap*>(mask);
  r->zero360 = 0;
  // The channel pointers are copied into the instance's own block, so the record points at eight
  // entries even when the frame has no G-buffers. They are all null then.
  for (int i = 0; i < 8; ++i) gbufferBlock[i] = gbuffers ? gbuffers[i] : nullptr;
  r->gbuffers = reinterpret_cast<VelmoGBuffer**>(gbufferBlock);
  if (c) {
    r->pixelAspect = c->pixelAspect;
    // A preview runs at its own scale, and at quality 1 below. FrameSetdown puts the context's
    // scale and the document's quality back.
    r->scaleX = previewing ? previewScale : c->scaleX;
    r->scaleY = previewing ? previewScale : c->scaleY;
  }
  if (previewing) r->quality = 1;
  else if (Document* d = DocumentOf(this)) r->quality = d->interpolationQuality;
  r->time = time, r->start = start, r->timeOffset = timeOffset, r->duration = duration;
  // 3.
  if (previewDue && (flags & INSTANCE_CUSTOM_PALETTE) && r->paletteProc && SetCurrentPaletteObjQk(palette))
    r->paletteProc(r, VELMO_PREVIEW_DUE);
  // 4, 5.
  LONG answer = 1;
  // A disabled instance does not call its module and drops the pending capture; the frame setup
  // still answers 1.
  if (flags & INSTANCE_DISABLED) flags &= ~INSTANCE_CAPTURE;
  else if (r->renderProc) answer = (LONG)r->renderProc(r, VELMO_FRAME_SETUP);
  // The module may have changed its pass string for this frame, so the path is set again after the
  // call.
  SetPassPath(r->passString);
  return answer;
}

LONG NativePlugin::Render(const QkRect* tile) {
  if ((flags & INSTANCE_DISABLED) || !record || !record->renderProc) return 1;
  // Each tile gets a record of its own: what the module writes there is lost.
  PluginInterfaceRecord copy = *record;
  // Tile and pass number go into the copy alone, so the shared record stays the same from tile to
  // tile.
  copy.tile = VelmoRect{tile->x, tile->y, tile->width, tile->height};
  copy.passNumber = passNumber;
  return (LONG)record->renderProc(&copy, VELMO_RENDER);
}

LONG NativePlugin::FrameSetdown(LONG) {
  if ((flags & INSTANCE_DISABLED) || !record) return 1;
  if (record->renderProc) record->renderProc(record, VELMO_FRAME_SETDOWN);
  // Only a full frame settles the capture and the stale preview. A preview pass leaves both marks
  // for the frame still to come.
  if (!previewing) flags &= ~(INSTANCE_CAPTURE | INSTANCE_PREVIEW_STALE);
  if (Document* d = DocumentOf(this)) record->quality = d->interpolationQuality;
  if (context) record->scaleX = context->scaleX, record->scaleY = context->scaleY;
  return 1;
}

LONG NativePlugin::About() {
  if (record) AboutBox(record);
  return 1;
}

// An open palette is only brought forward, so it is not built twice. Otherwise a module with a
// custom palette builds its own, which registers itself through HostShowCustomPalette, and the
// remaining effects get the standard one.
LONG NativePlugin::ShowPalette() {
  if (palette && PaletteOpenQk(palette)) {
    ActivatePaletteQk(palette, 1);
    return 1;
  }
  if ((flags & INSTANCE_CUSTOM_PALETTE) && record && record->paletteProc) return (LONG)record->paletteProc(record, VELMO_BUILD_PALETTE);
  return BuildEffectPalette(this);
}

LONG NativePlugin::UpdatePalette(LONG refresh) {
  // Without an open palette the call ends here with success, and the refresh asked for is skipped
  // too.
  if (!palette || !PaletteOpenQk(palette)) return 1;
  QkPalette* saved = GetCurrentPaletteQk();
  if (SetCurrentPaletteObjQk(palette)) {
    if ((flags & INSTANCE_CUSTOM_PALETTE) && record && record->paletteProc) record->paletteProc(record, VELMO_UPDATE_PALETTE);
    else UpdateEffectPaletteGadgets(this);
    SetCurrentPaletteObjQk(saved);
  }
  if (refresh) RefreshEffectPreview(this, 1);
  return 1;
}

double NativePlugin::PreviewScale() { return record ? record->previewScale : 1.0; }

// The value starts with a default that stands if the module gives no answer: 0 for question 1, 1
// for question 2, and the caller's own value otherwise. Question 1 keeps only the low byte, so
// 0x1FF comes back as 0xFF.
LONG NativePlugin::Query(LONG what, ULONG* answer) {
  if (!record || !answer) return 1;
  uint32_t value = what == 1 ? 0 : what == 2 ? 1 : (uint32_t)*answer;
  record->queryWhat = what;
  record->queryAnswer = &value;
  if (record->renderProc) record->renderProc(record, VELMO_QUERY);
  // The pointer leads to a local variable and must not outlive this call.
  record->queryAnswer = nullptr;
  *answer = what == 1 ? (value & 0xFF) : value;
  return 1;
}

void NativePlugin::ClearAreaOffsets() {
  if (record) record->areaOffsetX = record->areaOffsetY = 0;
}

void NativePlugin::AfterFrame() {
  // The module hears about a finished frame only with its custom palette open, and not for
  // previews or contexts marked offscreen.
  if (!(flags & INSTANCE_CUSTOM_PALETTE) || previewing || !record || !record->paletteProc || !palette) return;
  if ((context && context->offscreenMark) || !PaletteOpenQk(palette)) return;
  QkPalette* saved = GetCurrentPaletteQk();
  if (!SetCurrentPaletteObjQk(palette)) return;
  record->paletteProc(record, VELMO_AFTER_FRAME);
  SetCurrentPaletteObjQk(saved);
}

LONG NativePlugin::SaveTaggedData(QkFileInfo* file) {
  if (!record || !host2) return 1;
  // HostWriteData finds the file through this field, so it is set before the module is called and
  // cleared after.
  host2->projectFile = file;
  gDataWriteFailed = false;
  bool ok = true;
  for (MinNode* n = parameters.mlh_Head; n && n->mln_Succ; n = n->mln_Succ) {
    auto* p = reinterpret_cast<EffectParameter*>(n);
    if (p->type != PARAM_TEXT || !p->text) continue;
    char text[EFFECT_TEXT_BYTES];
    // The precision limits how far the parameter's text is read as well as how much is kept, so a
    // text that fills its buffer without a 0 is still handled.
    snprintf(text, sizeof text, "%.*s", (int)(EFFECT_TEXT_BYTES - 1), p->text);
    // Each text parameter gets a chunk of its own: the mark, a 0, then the text. After one failure
    // no further text chunk is written, but the module is still asked for its data and the save as
    // a whole answers 0.
    ok = ok && WriteDataChunk(this, {{VELMO_DATA_LONG, TEXT_DATA_MARK}, {VELMO_DATA_LONG, 0},
                                     {VELMO_DATA_TEXT, reinterpret_cast<uintptr_t>(text)}});
  }
  if (record->paletteProc) record->paletteProc(record, VELMO_SAVE_DATA);
  host2->projectFile = nullptr;
  return ok && !gDataWriteFailed ? 1 : 0;
}

void NativePlugin::RestoreTaggedData(const UBYTE* items, LONG size) {
  if (!record || !host2) return;
  UBYTE* buffer = nullptr;
  LONG length = 0;
  // Damaged items or an empty chunk end the restore before anything is changed, and the module is
  // not called.
  if (!ConvertTaggedItems(items, size, &buffer, &length) || !buffer) return;
  ULONG first = 0;
  if (length >= 8) memcpy(&first, buffer, 4);
  // A text chunk converts to 4 bytes of mark, 4 bytes of 0 and then the string, so the text starts
  // at offset 8. The search for its end is held to the bytes that remain.
  if (first == TEXT_DATA_MARK && length > 8) {
    const char* text = reinterpret_cast<const char*>(buffer + 8);
    const size_t n = strnlen(text, (size_t)length - 8);
    for (MinNode* m = parameters.mlh_Head; m && m->mln_Succ; m = m->mln_Succ) {
      auto* p = reinterpret_cast<EffectParameter*>(m);
      if (p->type != PARAM_TEXT || !p->text) continue;
      const size_t kept = n < EFFECT_TEXT_BYTES - 1 ? n : EFFECT_TEXT_BYTES - 1;
      memcpy(p->text, text, kept);
      p->text[kept] = 0;
    }
  }
  // The buffer is lent to the module for this one call and freed right after, so the module has to
  // copy what it wants to keep. Text chunks are handed over in the same way.
  host2->restoredData = buffer;
  host2->restoredSize = length;
  if (record->paletteProc) record->paletteProc(record, VELMO_RESTORE_DATA);
  host2->restoredData = nullptr;
  host2->restoredSize = 0;
  FreeMemoryQk(buffer);
}

// --- Tagged items -----------------------------------------------------------------------------

LONG ConvertTaggedItems(const UBYTE* items, LONG size, UBYTE** out, LONG* outSize) {
  *out = nullptr;
  *outSize = 0;
  // No input is a success with a null buffer, so callers must test the pointer as well as the
  // answer. A filled buffer belongs to the caller, who frees it with FreeMemoryQk. As an example,
  // the bytes 1, 0, 0, 0, 5, 3, 'A', 'B', 0 give 7 bytes: the long 5 in this machine's order, then
  // "AB" with its 0.
  if (!items || size <= 0) return 1;
  // Converted, an item never grows past 9 bytes for its 2 (a double) or keeps its size.
  std::vector<UBYTE> buffer;
  LONG at = 0;
  while (at < size) {
    const UBYTE type = items[at++];
    if (type == 1) {
      if (size - at < 4) return 0;
      // The bytes are widened to unsigned before the shift, so a first byte of 0x80 or more does
      // not shift into a sign bit.
      const LONG v = (LONG)(((ULONG)items[at] << 24) | ((ULONG)items[at + 1] << 16) | ((ULONG)items[at + 2] << 8) |
                            (ULONG)items[at + 3]);
      at += 4;
      const UBYTE* b = reinterpret_cast<const UBYTE*>(&v);
      buffer.insert(buffer.end(), b, b + 4);
    } else if (type == 2) {
      // The length is found within the bytes left before anything is copied, so a field without an
      // end code fails the whole conversion.
      const LONG n = PackedFieldLength(items + at, size - at);
      if (n < 0) return 0;
      // The field is decoded from a zero-filled copy, so what follows its end code is 0 and not
      // the next item.
      UBYTE field[PACKED_DOUBLE_MAX_BYTES + 1] = {};
      memcpy(field, items + at, (size_t)n);
      const double v = DecodePackedDouble(field);
      at += n;
      const UBYTE* b = reinterpret_cast<const UBYTE*>(&v);
      buffer.insert(buffer.end(), b, b + 8);
    } else if (type == 3) {
      // The string's 0 must lie within the items. It is copied along, and reading goes on just
      // behind it.
      const UBYTE* end = static_cast<const UBYTE*>(memchr(items + at, 0, (size_t)(size - at)));
      if (!end) return 0;
      buffer.insert(buffer.end(), items + at, end + 1);
      at = (LONG)(end + 1 - items);
    } else {
      return 0;  // an item of no known type: the rest cannot be read
    }
  }
  if (buffer.empty()) return 1;
  *out = static_cast<UBYTE*>(AllocMemoryQk(buffer.size(), 0));
  if (!*out) return 0;
  memcpy(*out, buffer.data(), buffer.size());
  *outSize = (LONG)buffer.size();
  return 1;
}

// --- The about box --------------------------------------------------------------------------

const char* AboutBoxText(PluginInterfaceRecord* record, char* out, size_t size) {
  NativePlugin* p = InstanceOf(record);
  char title[256];
  snprintf(title, sizeof title, "%s", p && p->entry && p->entry->name ? p->entry->name : "");
  // Takes off up to three dots one by one, so "Blur..." and "Blur." both become "Blur". This
  // differs from NameWithoutDots, which needs all three.
  for (int i = 0; i < 3; ++i) {
    const size_t n = strlen(title);
    if (n && title[n - 1] == '.') title[n - 1] = 0;
  }
  // Without a list entry the title is empty and the version reads 1.0. A missing or empty
  // description is replaced by the default one.
  const LONG major = p && p->entry ? p->entry->versionMajor : 1, minor = p && p->entry ? p->entry->versionMinor : 0;
  const char* description = record && record->description && *record->description ? record->description
                                                                                     : kDefaultDescription;
  snprintf(out, size, "%s v%d.%d\n%s\n\n%s", title, (int)major, (int)minor, description, kClosingNotice);
  return out;
}

void AboutBox(PluginInterfaceRecord* record) {
  char text[1024];
  // The text is data, never a format.
  UserMessageQk("%s", AboutBoxText(record, text, sizeof text));
}
