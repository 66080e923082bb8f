// The operation base, the simple selection operations, Cut, the parameter operations
// (Feather, Expand, Contract) and making an operation object.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "core/changes.h"
#include "core/chunkio.h"
#include "core/globals.h"
#include "document/document.h"
#include "document/document_services.h"
#include "document/rendercache.h"
#include "document/undo.h"
#include "engine/channelmode.h"
#include "engine/dirtyrect.h"
#include "engine/drawmodes.h"
#include "engine/engine_services.h"
#include "engine/masks.h"
#include "engine/paintstate.h"
#include "objects/object_services.h"
#include "objects/objects_strings.h"
#include "objects/operation.h"
#include "objects/requester.h"

// Each new parameter operation starts from these, and a confirmed palette writes its value back
// through ParameterKind::last.
double LastFeatherPixels = 5.0, LastExpandRadius = 1.0, LastContractRadius = 1.0;

namespace {

constexpr LONG kEraseRow = 34;
// The largest LONG, passed where an operation should finish in one Apply call.
constexpr LONG kNoBudget = 0x7fffffff;
constexpr LONG kOverlayAll = 0;



// Tests the operation's own time, which SetTime moves, not the document's current time. An
// operation without an object counts as invisible.
bool Visible(const Operation* op) { return op->object && IsObjectVisibleAt(op->object, op->time); }

// Null unless there is a current document with an active mask that has pixels at one byte each.
// Callers take null as nothing to do, and after a non-null result they may use CurrentDocument
// unchecked.
QkBitmap* ActiveMask() {
  Document* d = CurrentDocument;
  if (!d || !d->activeMask) return nullptr;
  QkBitmap* m = d->activeMask->mask;
  return (m && m->base && m->bytesPerPixel == 1) ? m : nullptr;
}

bool FieldLine(const Document* d, LONG y) {
  return !(d->flags & DOC_RENDERING_FIELDS) || (((ULONG)y & 1u) != (FieldParity & 1u));
}

// Needs a current document, which a mask from ActiveMask guarantees. Only width bytes of a line
// are written, so padding up to rowBytes stays as it was.
void FillMaskLines(QkBitmap* m, UBYTE value) {
  const Document* d = CurrentDocument;
  for (LONG y = 0; y < m->height; ++y)
    if (FieldLine(d, y)) memset(m->base + (size_t)y * m->rowBytes, value, (size_t)m->width);
}

// The smaller render scale factor of the document.
double RenderScale() {
  const Document* d = CurrentDocument;
  return d ? std::min(d->renderScaleX, d->renderScaleY) : 1.0;
}

// One instance is shared by all the workers of a cut and only read by them. It lives on the stack
// of CutOp::Apply.
struct CutBand {
  QkRect rect;
  const QkBitmap* mask;
  PaintContext context;
  PixelKernel kernel;
};

// Parts count from 1, and each band ends where the next begins, so no line is missed or done
// twice. Ten lines in three parts give 0 to 2, 3 to 5 and 6 to 9. The 64-bit product keeps tall
// rectangles with many parts from overflowing.
void CutRowsWorker(LONG part, LONG parts, void* data) {
  const CutBand& b = *static_cast<const CutBand*>(data);
  const LONG first = b.rect.y + (LONG)((int64_t)(part - 1) * b.rect.height / parts);
  const LONG last = b.rect.y + (LONG)((int64_t)part * b.rect.height / parts);
  // The kernel takes a pointer to a context it could write to, so each worker passes its own copy.
  PaintContext c = b.context;
  for (LONG y = first; y < last; ++y) {
    const UBYTE* row = b.mask->base + (size_t)y * b.mask->rowBytes;
    for (LONG x = b.rect.x; x < b.rect.x + b.rect.width; ++x)
      if (row[x]) b.kernel(x, y, &c);
  }
}

// The palette of the three parameter kinds.
struct ParameterKind {
  LONG paletteId;
  const char* title;
  const char* channelName;
  LONG code;
  double rangeMax, gadgetMin, gadgetMax;
  // Points at the remembered global, so storing through it sets the starting value of the next new
  // operation of this kind.
  double* last;
};
ChannelRange kPixelsRange = {RANGE_LIMITED, 0, 100, 1, 0, 1, 0, 1, 1, 0.1, 0, nullptr};
ChannelRange kRadiusRange = {RANGE_LIMITED, 0, 255, 0, 0, 1, 0, 1, 1, 1, 0, nullptr};

// Null for any other kind. The SelectionParameterOp constructor uses the result unchecked, so that
// type may be built only for these three kinds.
const ParameterKind* KindOf(LONG kind) {
  static const ParameterKind kinds[] = {
      {19, "Feather Selection", "Pixels", 43, 100, 0.1, 100.0, &LastFeatherPixels},
      {21, "Expand Selection", "Radius", 58, 255, 1, 255, &LastExpandRadius},
      {22, "Contract Selection", "Radius", 58, 255, 1, 255, &LastContractRadius},
  };
  switch (kind) {
    case OP_FEATHER_SELECTION: return &kinds[0];
    case OP_EXPAND_SELECTION: return &kinds[1];
    case OP_CONTRACT_SELECTION: return &kinds[2];
    default: return nullptr;
  }
}

// The requester callback receives only an event, so the operation being edited is handed over
// here. While it is set, a second Edit is refused.
SelectionParameterOp* gParameterOp = nullptr;

// Gadget 1 writes straight into the operation while the palette is open. Edit keeps the earlier
// value and puts it back on Cancel.
intptr_t SelectionParameterCallback(QkEvent* e) {
  SelectionParameterOp* op = gParameterOp;
  if (!op || RequesterClosed(e)) return 0;
  if (e->type == QK_EV_GADGET && e->code == 1) op->value = e->item ? e->item->value : e->number;
  return 0;
}

// The object's name for the kind.
const char* KindName(LONG kind) {
  switch (kind) {
    case OP_GROW_SELECTION: return ObjectsText(STR_GROW_SELECTION);
    case OP_INVERT_SELECTION: return ObjectsText(STR_INVERT_SELECTION);
    case OP_FEATHER_SELECTION: return ObjectsText(STR_FEATHER_SELECTION);
    case OP_SELECT_ALL: return ObjectsText(STR_SELECT_ALL);
    case OP_SELECTION_NONE: return ObjectsText(STR_SELECTION_NONE);
    case OP_CUT: return ObjectsText(STR_CUT);
    case OP_EXPAND_SELECTION: return ObjectsText(STR_EXPAND_SELECTION);
    case OP_CONTRACT_SELECTION: return ObjectsText(STR_CONTRACT_SELECTION);
    case OP_GBUFFER_SELECT: return ObjectsText(STR_SELECT_GBUFFER);
    default: return "";
  }
}

// CreateOperationObject reads this flag to decide whether a selection must be begun before the
// first Apply.
void MakeSelectionObject(Operation* op) {
  if (op->object) op->object->flags |= OBJECT_SELECTION;
}

}  // namespace

// --- The base -----------------------------------------------------------------------------

Operation::Operation(ObjectNode* owner, LONG operationKind) : OperationBody(owner, operationKind) {
  if (CurrentDocument) time = CurrentDocument->currentTime;
  // The object points to the operation before the derived constructor has run, so whoever deletes
  // a rejected operation must clear this pointer too.
  if (owner) owner->operation = this;
}

// Takes the first child afresh each time, since freeing a channel removes it from the list being
// walked. The object must still be alive here.
Operation::~Operation() {
  if (object && object->channels)
    while (Channel* c = FirstChild(object->channels)) FreeChannelTree(c);
}

// Brings the object's channels to the new time, so it belongs before an Apply that depends on
// keyed values.
void Operation::SetTime(double t) {
  time = t;
  if (object && object->channels) ForEachValueChannel(object->channels, [t](Channel* c) { UpdateChannelValue(c, t); });
}

void Operation::KeyChannels(Channel* channel) {
  if (!channel || !object) return;
  // Keys sit on whole frames: time 12.7 is keyed at frame 12.
  const LONG frame = (LONG)std::trunc(time);
  // A channel with a range holds a value and is keyed itself. One without is treated as a group,
  // and the value channels under it are keyed instead.
  if (channel->range) SetChannelKey(channel, frame);
  else ForEachValueChannel(channel, [frame](Channel* c) { SetChannelKey(c, frame); });
  bool widened = false;
  // The object and all its parents are stretched to include the key, or it would lie outside their
  // time. A range of 10 to 20 keyed at 25 becomes 10 to 25.
  for (ObjectNode* o = object; o; o = o->parent) {
    if (o->timeRange[1] > frame) o->timeRange[1] = frame, widened = true;
    if (o->timeRange[2] < frame) o->timeRange[2] = frame, widened = true;
  }
  if (widened) {
    PostChange(CHANGE_OBJECT_DATA);
    DispatchChanges();
  }
}

// Looks only at the object's first channel, and gives -1 when no key lies before the time. Keys
// must be in ascending order, because the last match wins. With keys 0, 10 and 20 at time 10 the
// result is 0, as a key exactly at the time does not count.
double Operation::PrevKeyTime() const {
  const Channel* c = object ? FirstChild(object->channels) : nullptr;
  double found = -1.0;
  if (!c) return found;
  // A node without a successor is the list's end marker, not a key, so it must not be read as one.
  for (MinNode* n = c->keys.mlh_Head; n && n->mln_Succ; n = n->mln_Succ) {
    const auto* k = reinterpret_cast<const Keypoint*>(n);
    if (k->frame < time) found = k->frame;
  }
  return found;
}

// The counterpart for later keys: the first one past the time ends the search, so keys 0, 10 and
// 20 at time 10 give 20.
double Operation::NextKeyTime() const {
  const Channel* c = object ? FirstChild(object->channels) : nullptr;
  if (!c) return -1.0;
  for (MinNode* n = c->keys.mlh_Head; n && n->mln_Succ; n = n->mln_Succ) {
    const auto* k = reinterpret_cast<const Keypoint*>(n);
    if (k->frame > time) return k->frame;
  }
  return -1.0;
}

// --- The simple kinds ---------------------------------------------------------------------

GrowSelectionOp::GrowSelectionOp(ObjectNode* object, LONG) : Operation(object, OP_GROW_SELECTION) {}
LONG GrowSelectionOp::Apply(LONG) { return 1; }

InvertSelectionOp::InvertSelectionOp(ObjectNode* object, LONG) : Operation(object, OP_INVERT_SELECTION) {
  MakeSelectionObject(this);
}

LONG InvertSelectionOp::Apply(LONG) {
  if (!Visible(this)) return 1;
  QkBitmap* m = ActiveMask();
  if (!m) return 1;
  const Document* d = CurrentDocument;
  for (LONG y = 0; y < m->height; ++y) {
    if (!FieldLine(d, y)) continue;
    UBYTE* row = m->base + (size_t)y * m->rowBytes;
    // Soft edges stay soft: 200 becomes 55, and a second inversion restores 200.
    for (LONG x = 0; x < m->width; ++x) row[x] = (UBYTE)(255 - row[x]);
  }
  MarkDocumentRenderDirty();
  return 1;
}

SelectAllOp::SelectAllOp(ObjectNode* object, LONG) : Operation(object, OP_SELECT_ALL) { MakeSelectionObject(this); }

LONG SelectAllOp::Apply(LONG) {
  // The selection is begun before ActiveMask is asked, so that a mask can be there to fill. An
  // invisible operation must not begin one.
  if (!Visible(this) || !SelectionBegin()) return 1;
  QkBitmap* m = ActiveMask();
  if (!m) return 1;
  FillMaskLines(m, 255);
  MarkDocumentRenderDirty();
  CurrentDocument->activeMask->flags |= SELECTION_MASK_ACTIVE;
  return 1;
}

SelectionNoneOp::SelectionNoneOp(ObjectNode* object, LONG) : Operation(object, OP_SELECTION_NONE) {
  MakeSelectionObject(this);
}

LONG SelectionNoneOp::Apply(LONG) {
  Document* d = CurrentDocument;
  if (!Visible(this) || !d) return 1;
  if (QkBitmap* m = ActiveMask()) FillMaskLines(m, 0);
  // The flag is cleared on every mask of the document, not just the active one, so none still
  // counts as selected.
  for (Node* n = d->selectionMasks.lh_Head; n && n->ln_Succ; n = n->ln_Succ)
    reinterpret_cast<SelectionMask*>(n)->flags &= ~SELECTION_MASK_ACTIVE;
  // Must follow the fill, because ActiveMask finds the pixels through this pointer.
  d->activeMask = nullptr;
  MarkDocumentRenderDirty();
  SelectionShowOutline(0);
  return 1;
}

// --- Cut ----------------------------------------------------------------------------------

CutOp::CutOp(ObjectNode* object, LONG) : Operation(object, OP_CUT) {
  MakeSelectionObject(this);
  // The background colour is taken when the cut is made, so later colour changes do not alter an
  // existing cut when it is applied again.
  backColor[0] = BackgroundColor.red, backColor[1] = BackgroundColor.green;
  backColor[2] = BackgroundColor.blue, backColor[3] = BackgroundColor.alpha;
}

LONG CutOp::Apply(LONG) {
  Document* d = CurrentDocument;
  QkBitmap* m = ActiveMask();
  if (!Visible(this) || !m) return 1;
  // The erase works through the global paint settings. They are saved, replaced for the cut and
  // restored before changes resume, so the user's colour and draw mode come back. Every path past
  // this point must reach both the restore and the resume.
  SuspendChanges();
  PaintStateSnapshot saved;
  SavePaintState(&saved);
  ForegroundColor = {backColor[0], backColor[1], backColor[2], backColor[3]};
  PaintOpacity = 1.0;
  ChannelMode = CHANNEL_RGBA;
  ::SetPaintSource(PAINT_SOLID);
  ::SetDrawMode(kEraseRow);
  QkRect r;
  // EffectivePixelKernel is read only now, after the channel mode, paint source and draw mode have
  // been set for the erase.
  if (SelectionBoundingRect(&r) && !IsEmptyRect(r) && EffectivePixelKernel) {
    CutBand band{r, m, {ForegroundColor.red, ForegroundColor.green, ForegroundColor.blue, 1.0, DrawModeStrength},
                 EffectivePixelKernel};
    // The count follows the frame height, or the document's when there is no frame buffer: 480
    // lines give 97. The added 1 keeps it above zero for frames under five lines.
    MPForkWorkQk(CutRowsWorker, &band, (d->currentFrameBuffer ? d->currentFrameBuffer->height : d->height) / 5 + 1,
                 4.0 * r.width * r.height);
  }
  // Only after the workers are done, since they read the mask to choose pixels.
  SelectionDeselect();
  AddDisplayDirtyRect(r);
  MarkDocumentRenderDirty();
  RestorePaintState(&saved);
  ResumeChanges();
  return 1;
}

// The kind test makes the cast valid. A cut has no keyed channel, so the keepIds argument has no
// effect.
int CutOp::CopyFrom(OperationBody* source, LONG) {
  if (!source || source->kind != OP_CUT) return 0;
  memcpy(backColor, static_cast<CutOp*>(source)->backColor, sizeof backColor);
  return 1;
}

// Stops at the first failed write. Read takes the components in the same order.
int CutOp::Write(QkFileInfo* file) {
  return WriteDoubleField(file, backColor[0]) && WriteDoubleField(file, backColor[1]) &&
         WriteDoubleField(file, backColor[2]);
}

// A failure part way returns 0 but leaves the components already read in place.
int CutOp::Read(QkFileInfo* file) {
  for (int i = 0; i < 3; ++i)
    if (ReadDoubleField(file, &backColor[i]) < 0) return 0;
  return 1;
}

// --- Feather, Expand, Contract ------------------------------------------------------------

SelectionParameterOp::SelectionParameterOp(ObjectNode* object, LONG kind, LONG loading) : Operation(object, kind) {
  MakeSelectionObject(this);
  const ParameterKind* k = KindOf(kind);
  value = *k->last;
  if (object) {
    // The channel is bound to the value field and hung under the object's channels. Without an
    // object it is not set up, and KeyChannels then returns early.
    InitChannel(&channel, object->channels, k->channelName, &value,
                kind == OP_FEATHER_SELECTION ? &kPixelsRange : &kRadiusRange, 1, (LONG)std::trunc(time));
    channel.id = k->code;
    SetChannelOwner(&channel, object, OWNER_SHAPE_CHANNEL);
  }
  // A loaded operation shows no palette. It gets a key with the remembered value at the current
  // time.
  if (loading) {
    KeyChannels(&channel);
    made = 1;
    return;
  }
  // While made is still 0, Edit leaves the storing and keying to this constructor, so the first
  // value is keyed once.
  if (Edit()) {
    *k->last = value;
    KeyChannels(&channel);
  } else {
    // A constructor cannot return failure, so the cancel is left in this field for
    // CreateOperationObject to find.
    cancelled = 1;
  }
  made = 1;
}

LONG SelectionParameterOp::Edit() {
  const ParameterKind* k = KindOf(kind);
  // A refused edit returns the same 0 as Cancel.
  if (!k || gParameterOp) return 0;
  const double before = value;
  gParameterOp = this;
  InitPaletteQk();
  AddOkCancelGroup();
  InitGroupQk();
  const double shown = value;
  const TagItem tags[] = {{QK_TAG_VALUE, QkTagValue(&shown)},
                          {QK_TAG_MINIMUM, (uintptr_t)(LONG)std::floor(k->gadgetMin)},
                          {QK_TAG_MAXIMUM, (uintptr_t)(LONG)k->gadgetMax},
                          {TAG_DONE, 0}};
  QkItem* number = AddGadgetQk(1, QK_POS_FIRST, 0, kind == OP_FEATHER_SELECTION ? QK_GK_REAL : QK_GK_INTEGER, 3,
                               k->channelName, tags);
  if (number)
    if (QkDisplayRecord* shownRange = GetGadgetDisplayQk(number)) {
      shownRange->minimum = k->gadgetMin;
      shownRange->maximum = k->gadgetMax;
    }
  EndGroupQk(2, QK_POS_ABOVE, 1, nullptr, nullptr);
  // Returns once the palette is closed, so the local value the tags point to outlives its use.
  const intptr_t result = ShowRequester(k->paletteId, k->title, SelectionParameterCallback);
  gParameterOp = nullptr;
  if (result != 1) {
    value = before;  // the palette changed it live
    return 0;
  }
  // Edited again after it was made: the new value keyed where the operation stands.
  if (made) {
    *k->last = value;
    KeyChannels(&channel);
  }
  return 1;
}

// Only the same kind is accepted, which also makes the cast valid. The value is copied along with
// the keys, and the result is that of the key copy.
int SelectionParameterOp::CopyFrom(OperationBody* source, LONG) {
  if (!source || source->kind != kind) return 0;
  auto* from = static_cast<SelectionParameterOp*>(source);
  value = from->value;
  return CopyChannelKeys(&from->channel, &channel);
}

FeatherSelectionOp::FeatherSelectionOp(ObjectNode* object, LONG loading)
    : SelectionParameterOp(object, OP_FEATHER_SELECTION, loading) {}

LONG FeatherSelectionOp::Apply(LONG) {
  QkBitmap* m = ActiveMask();
  // The value is in full-size pixels, so a 5 pixel feather on a half-size render uses radius 2.5.
  const double r = RenderScale() * value;
  // Written as a negated test so that a radius that is not a number is refused as well.
  if (!m || !Visible(this) || !(r > 0)) return 1;
  QkRect box;
  if (!SelectionBoundingRect(&box) || IsEmptyRect(box)) return 1;
  AddRenderDirtyRect(FeatherMask(m, box, r));
  return 1;
}

ExpandSelectionOp::ExpandSelectionOp(ObjectNode* object, LONG loading)
    : SelectionParameterOp(object, OP_EXPAND_SELECTION, loading) {}
ContractSelectionOp::ContractSelectionOp(ObjectNode* object, LONG loading)
    : SelectionParameterOp(object, OP_CONTRACT_SELECTION, loading) {}

namespace {
// Shared by Expand and Contract, which differ only in the direction passed to MaxMinMask.
LONG ApplyMaxMin(SelectionParameterOp* op, bool expand) {
  QkBitmap* m = ActiveMask();
  const double r = RenderScale() * op->value;
  // Below one rendered pixel nothing happens: radius 1 on a half-size render is 0.5 and leaves the
  // mask unchanged.
  if (!m || !Visible(op) || !(r >= 1)) return 1;
  QkRect box;
  if (!SelectionBoundingRect(&box) || IsEmptyRect(box)) return 1;
  const bool fields = CurrentDocument->flags & DOC_RENDERING_FIELDS;
  // The fraction is dropped, so 2.9 becomes 2, a square of 5 by 5 pixels. The cap keeps the
  // conversion to LONG in range.
  AddRenderDirtyRect(MaxMinMask(m, box, (LONG)std::trunc(std::min(r, 1e6)), expand, fields));
  return 1;
}
}  // namespace

LONG ExpandSelectionOp::Apply(LONG) { return ApplyMaxMin(this, true); }
LONG ContractSelectionOp::Apply(LONG) { return ApplyMaxMin(this, false); }

// --- Making operations --------------------------------------------------------------------

Operation* NewOperationOfKind(LONG kind, ObjectNode* object, LONG loading) {
  // Effects and unknown kinds end in the default branch with null, so callers must test the
  // result.
  switch (kind) {
    case OP_GROW_SELECTION: return new GrowSelectionOp(object, loading);
    case OP_INVERT_SELECTION: return new InvertSelectionOp(object, loading);
    case OP_FEATHER_SELECTION: return new FeatherSelectionOp(object, loading);
    case OP_SELECT_ALL: return new SelectAllOp(object, loading);
    case OP_SELECTION_NONE: return new SelectionNoneOp(object, loading);
    case OP_CUT: return new CutOp(object, loading);
    case OP_EXPAND_SELECTION: return new ExpandSelectionOp(object, loading);
    case OP_CONTRACT_SELECTION: return new ContractSelectionOp(object, loading);
    case OP_GBUFFER_SELECT: return new GBufferSelectOp(object, loading);
    default: DebugTraceQk("pending: operation kind %d", (int)kind); return nullptr;
  }
}

// Makes the object, gives it an operation, applies it at once and records the undo step. Null
// means no document, an effect kind, a failed creation or a cancelled palette, and then no undo
// step is recorded.
ObjectNode* CreateOperationObject(LONG kind) {
  Document* d = CurrentDocument;
  if (!d || kind == OP_EFFECT) return nullptr;
  // 1.
  DocumentServices.ReselectCurrentTool();
  SuspendChanges();
  ObjectNode* object = CreateObjectNode(KindName(kind), 0, 1);
  ResumeChanges();
  if (!object) return nullptr;
  // 2.
  Operation* op = NewOperationOfKind(kind, object, 0);
  if (!op || op->cancelled) {
    // The operation goes first because its destructor frees channels through the object. The
    // pointer and the selection flag its constructor set are then cleared before the object itself
    // is freed.
    delete op;
    object->operation = nullptr;
    object->flags &= ~OBJECT_SELECTION;
    FreeObjectNode(object);
    return nullptr;
  }
  // 3.
  const bool selection = object->flags & OBJECT_SELECTION;
  // Comes before Apply, which does nothing to the selection when there is no active mask.
  if (selection) SelectionBegin();
  ResetDirtyRects();
  op->Apply(kNoBudget);
  if (selection) d->flags &= ~DOC_MARQUEE_OFF;
  // 4.
  EngineServices.OverlayErase(kOverlayAll, 0);
  DocumentServices.FlushDirtyRects();
  RefreshObjectNode(object, 1);
  // 5.
  if (!op->noUndo) {
    // An operation with noUndo set skips the cache and frame buffer steps along with the undo
    // record.
    RecordObjectUndo(object->name, object, 0);
    InvalidateObjectCache(object);
    RestoreFrameBuffers();
  }
  return object;
}
