// Select G-Buffer Object: the pixels whose rendered object id (a G-buffer beside the colour
// frames of the footage) equals the keyed id, with the coverage buffer's soft edges when
// asked. The id is typed in the palette or picked on the canvas.
#include <cmath>
#include <cstring>

#include "core/changes.h"
#include "core/chunkio.h"
#include "core/globals.h"
#include "document/document.h"
#include "document/document_services.h"
#include "document/project.h"
#include "document/rendercache.h"
#include "document/undo.h"
#include "engine/dirtyrect.h"
#include "engine/drawmodes.h"
#include "engine/engine_services.h"
#include "engine/maskedges.h"
#include "engine/masks.h"
#include "engine/paintstate.h"
#include "objects/commands.h"
#include "objects/object_services.h"
#include "objects/operation.h"
#include "objects/requester.h"

// Fills the document's coverage buffer where the stored ids match, then plays that buffer through
// the current pixel kernel into the active selection mask. A new operation runs its palette from
// the constructor, and Apply does the selecting. When the user asks to pick, Edit leaves the
// operation waiting in GBufferPickTarget, SetPickRect later stores the clicked point, and the next
// Apply turns that point into an id and keys it. The pick globals are shared with the canvas side,
// so they must be set and cleared together with awaitingPick.
LONG LastGBufferObjectId = 0;
LONG GBufferPickRequested = 0;
LONG GBufferPickMode = 0;
GBufferSelectOp* GBufferPickTarget = nullptr;

namespace {

enum : LONG {
  PALETTE_GBUFFER = 40,
  GADGET_ID = 1,
  GADGET_PICK = 2,
  GADGET_MODE = 3,
  GADGET_ANTIALIAS = 4,
  GADGET_COVERAGE = 5,
  CURSOR_PICK = 1170,
};
// With none of these bits set the operation replaces the selection.
constexpr ULONG kModes = GBUFFER_ADD | GBUFFER_SUBTRACT | GBUFFER_INTERSECT;
// Indices into the document's gbuffers array. HaveBuffers treats bit n of its mask as slot n, so
// these must agree with QK_GB_OBJECT and QK_GB_COVERAGE.
constexpr LONG kIdSlot = 2, kCoverageSlot = 6;

ChannelRange kIdRange = {RANGE_LIMITED, 0, 65535, 0, 0, 1, 0, 1, 1, 1, 0, nullptr};

// Set only while Edit shows its palette. It gives the callback its operation and keeps a second
// Edit from starting inside the first.
GBufferSelectOp* gEditing = nullptr;

intptr_t GBufferPaletteCallback(QkEvent* e) {
  GBufferSelectOp* op = gEditing;
  if (!op || RequesterClosed(e)) return 0;
  const double v = e->item ? e->item->value : e->number;
  switch (e->type) {
    case QK_EV_GADGET:
      switch (e->code) {
        case GADGET_ID: op->objectId = v; break;
        case GADGET_PICK:
          // Closes with 1, the same result Edit accepts as OK, so the other palette changes are
          // kept. Only this flag tells Edit that a pick must follow.
          GBufferPickRequested = 1;
          CloseRequester(e->window, 1);
          break;
        case GADGET_MODE: {
          // Indexed by the popup's item, which counts from 1. Item 3 clears all the mode bits and
          // sets GBUFFER_SUBTRACT; item 1, Replace, leaves them all clear.
          static const ULONG bits[] = {0, 0, GBUFFER_ADD, GBUFFER_SUBTRACT, GBUFFER_INTERSECT};
          const LONG item = (LONG)v;
          op->flags = (op->flags & ~kModes) | (item >= 2 && item <= 4 ? bits[item] : 0);
          break;
        }
        case GADGET_ANTIALIAS: op->flags = v != 0 ? op->flags | GBUFFER_ANTIALIAS : op->flags & ~GBUFFER_ANTIALIAS; break;
        case GADGET_COVERAGE:
          op->flags = v != 0 ? op->flags | GBUFFER_USE_COVERAGE : op->flags & ~GBUFFER_USE_COVERAGE;
          break;
        default: break;
      }
      break;
    default: break;
  }
  return 0;
}

// The document's G-buffers of the mask at the operation's time: read when missing.
bool HaveBuffers(Document* d, double time, ULONG needed) {
  // The caller must have checked that the document has a clip. Buffers that are already there are
  // used as they are, with no comparison of their time.
  bool missing = false;
  for (int slot = 0; slot < 8; ++slot)
    if ((needed & (1u << slot)) && !d->gbuffers[slot]) missing = true;
  if (!missing) return true;
  QkClip* clip = d->clip;
  if (time < d->timeRange.first || time > d->timeRange.last) return false;
  // Document time becomes a frame of the clip: time 12 with an offset of 10 reads clip frame 2. A
  // still has one frame, which serves at every time within the document's range.
  double c = time - d->footageRange.offset;
  if (clip->frameCount == 1) c = 0;
  if (c < 0 || c >= clip->frameCount) return false;
  // One missing slot discards the whole set, and the needed slots are read again together. The
  // presence bits are cleared first, so a failed read leaves none set.
  FreeGBufferArrayQk(d->gbuffers);
  d->gbufferPresence = 0;
  const QkTime when{std::floor(c), clip->rate}, duration{1.0, clip->rate};
  const TagItem tags[] = {{QK_TAG_GBUFFER_WIDTH, (uintptr_t)d->width}, {QK_TAG_GBUFFER_HEIGHT, (uintptr_t)d->height},
                          {TAG_DONE, 0}};
  if (!GetGBuffersQk(clip, needed, d->gbuffers, &when, &duration, tags)) return false;
  // Records the slots that were really filled. A successful read may still leave one null, so
  // Apply tests the id buffer itself.
  for (int slot = 0; slot < 8; ++slot)
    if (d->gbuffers[slot]) d->gbufferPresence |= 1u << slot;
  return true;
}

// Ids are 16 bits wide. The memcpy reads them without assuming alignment, and nothing is checked
// here, so x and y must lie inside the buffer.
inline UWORD IdAt(const QkGBuffer* b, LONG x, LONG y) {
  UWORD v;
  memcpy(&v, b->base + (size_t)y * b->rowBytes + (size_t)x * 2, 2);
  return v;
}

}  // namespace

// Starts from the id last accepted in a palette. When loading, no palette opens. Otherwise Edit
// runs right here, and a refusal is reported through cancelled. isNew stays set if a pick was
// requested, because SetPickRect then has to finish the creation.
GBufferSelectOp::GBufferSelectOp(ObjectNode* object, LONG loading) : Operation(object, OP_GBUFFER_SELECT) {
  if (object) object->flags |= OBJECT_SELECTION;
  objectId = LastGBufferObjectId;
  if (object) {
    InitChannel(&channel, object->channels, "Object ID", &objectId, &kIdRange, 1, (LONG)std::trunc(time));
    channel.id = 60;
    SetChannelOwner(&channel, object, OWNER_SHAPE_CHANNEL);
  }
  KeyChannels(&channel);
  if (loading) {
    isNew = 0;
    return;
  }
  if (!Edit()) cancelled = 1;
  else if (!GBufferPickRequested) isNew = 0;
}

// The canvas side keeps a bare pointer to the waiting operation, so it must be dropped before the
// object goes away.
GBufferSelectOp::~GBufferSelectOp() {
  if (GBufferPickTarget == this) {
    GBufferPickTarget = nullptr;
    GBufferPickMode = 0;
  }
}

LONG GBufferSelectOp::Edit() {
  if (gEditing) return 0;
  // 1.
  if (!isNew && object) RecordObjectUndo("G-Buffer Selection Change", object, 1);
  // 2. The palette changes the operation live; Cancel puts it back.
  const double idBefore = objectId;
  // The callback writes straight into objectId and flags, so both are kept for Cancel.
  const ULONG flagsBefore = flags;
  gEditing = this;
  InitPaletteQk();
  AddOkCancelGroup();
  InitGroupQk();
  const double id = std::trunc(objectId);
  const TagItem idTags[] = {{QK_TAG_VALUE, QkTagValue(&id)}, {QK_TAG_MINIMUM, 0}, {QK_TAG_MAXIMUM, 65535}, {TAG_DONE, 0}};
  AddGadgetQk(GADGET_ID, QK_POS_FIRST, 0, QK_GK_INTEGER, 3, "Object ID", idTags);
  AddGadgetQk(GADGET_PICK, QK_POS_RIGHT_OF, GADGET_ID, QK_GK_BUTTON, 3, "Pick", nullptr);
  const double mode = (flags & GBUFFER_ADD) ? 2 : (flags & GBUFFER_SUBTRACT) ? 3 : (flags & GBUFFER_INTERSECT) ? 4 : 1;
  const TagItem modeTags[] = {{QK_TAG_ITEM_TEXT, QkTagValue("Replace,Add,Subtract,Intersect")},
                              {QK_TAG_VALUE, QkTagValue(&mode)},
                              {TAG_DONE, 0}};
  AddGadgetQk(GADGET_MODE, QK_POS_BELOW, GADGET_ID, QK_GK_POPUP, 3, "Selection", modeTags);
  const double aa = (flags & GBUFFER_ANTIALIAS) ? 1 : 0, cov = (flags & GBUFFER_USE_COVERAGE) ? 1 : 0;
  const TagItem aaTags[] = {{QK_TAG_VALUE, QkTagValue(&aa)}, {TAG_DONE, 0}};
  const TagItem covTags[] = {{QK_TAG_VALUE, QkTagValue(&cov)}, {TAG_DONE, 0}};
  AddGadgetQk(GADGET_ANTIALIAS, QK_POS_BELOW, GADGET_MODE, QK_GK_CHECKBOX, 3, "Anti-Alias", aaTags);
  AddGadgetQk(GADGET_COVERAGE, QK_POS_BELOW, GADGET_ANTIALIAS, QK_GK_CHECKBOX, 3, "Use Coverage", covTags);
  EndGroupQk(2, QK_POS_ABOVE, 1, nullptr, nullptr);
  // Cleared just before the palette opens, so that afterwards it speaks for this run alone.
  GBufferPickRequested = 0;
  const intptr_t result = ShowRequester(PALETTE_GBUFFER, "Select G-Buffer Object", GBufferPaletteCallback);
  gEditing = nullptr;
  noUndo = 0;
  // 4.
  if (result != 1) {
    objectId = idBefore;
    flags = flagsBefore;
    return 0;
  }
  // A typed value is brought into the 16-bit range and made whole: 70000 becomes 65535, and 12.7
  // becomes 12.
  objectId = std::trunc(std::fmin(65535.0, std::fmax(0.0, objectId)));
  LastGBufferObjectId = (LONG)objectId;
  // 5.
  if (GBufferPickRequested) {
    GBufferPickMode = 1;
    GBufferPickTarget = this;
    awaitingPick = 1;
    ObjectServices.SetDocumentWindowCursor(CURSOR_PICK);
    // No stored id is negative, so -1 makes Apply select nothing until the pick arrives. The valid
    // id was already saved in LastGBufferObjectId above.
    objectId = -1.0;
    noUndo = 1;
  } else if (!isNew && object) {
    KeyChannels(&channel);
    MarkObjectChanged(object);
    PostChange(CHANGE_APPEARANCE);
    DispatchChanges();
  }
  // 6.
  KeyChannels(&channel);
  return 1;
}

void GBufferSelectOp::SetPickRect(double x, double y) {
  // A click beside the image names no id: the windows go on waiting for the pick.
  if (const Document* d = CurrentDocument; d && (x < 0 || y < 0 || x >= d->width || y >= d->height)) {
    GBufferPickMode = 1;
    GBufferPickTarget = this;
    awaitingPick = 1;
    ObjectServices.SetDocumentWindowCursor(CURSOR_PICK);
    return;
  }
  // Only the point is stored here. pickPending makes Apply look up the id under it, even though
  // objectId is still -1.
  pickX = x, pickY = y;
  pickPending = 1;
  awaitingPick = 0;
  GBufferPickMode = 0;
  if (GBufferPickTarget == this) GBufferPickTarget = nullptr;
  Document* d = CurrentDocument;
  if (!object || !d) return;
  // An existing object is only marked as changed, and the id is resolved when it is next rendered.
  // A new one is applied at once below.
  if (!isNew) {
    KeyChannels(&channel);
    MarkObjectChanged(object);
    PostChange(CHANGE_APPEARANCE);
    DispatchChanges();
    return;
  }
  isNew = 0;
  ResetDirtyRects();
  // Must run before the keying and the undo record, because Apply is what replaces the -1 with the
  // picked id.
  Apply(0x7fffffff);
  d->flags &= ~DOC_MARQUEE_OFF;
  EngineServices.OverlayErase(0, 0);
  DocumentServices.FlushDirtyRects();
  noUndo = 0;
  KeyChannels(&channel);
  RecordObjectUndo(object->name, object, 0);
  InvalidateObjectCache(object);
  RestoreFrameBuffers();
}

void GBufferSelectSetPickRect(OperationBody* operation, double x, double y) {
  if (operation && operation->kind == OP_GBUFFER_SELECT) static_cast<GBufferSelectOp*>(operation)->SetPickRect(x, y);
}

// The budget is ignored: the work is done in one pass and 1 is returned on every path, also when
// nothing can be selected.
LONG GBufferSelectOp::Apply(LONG) {
  Document* d = CurrentDocument;
  // 1. While it waits for a pick it selects nothing (its id is no id yet).
  if (!d || !object || !IsObjectVisibleAt(object, time) || !d->clip || !(d->clip->flags & QK_CLIP_GBUFFERS)) return 1;
  if ((awaitingPick || objectId < 0) && !pickPending) return 1;
  // 2.
  const bool coverage = flags & GBUFFER_USE_COVERAGE;
  const ULONG needed = QK_GB_OBJECT | (coverage ? (ULONG)QK_GB_COVERAGE : 0u);
  if (!HaveBuffers(d, time, needed)) return 1;
  const QkGBuffer* ids = d->gbuffers[kIdSlot];
  const QkGBuffer* cov = coverage ? d->gbuffers[kCoverageSlot] : nullptr;
  // 3.
  if (!ids || !SelectionBegin() || !d->activeMask) return 1;
  // Allocated on first use at the document's size, one byte per pixel, and left with the document
  // for later use.
  if (!d->coverageBuffer) d->coverageBuffer = AllocBitmapQk(d->width, d->height, 8);
  QkBitmap* mask = d->coverageBuffer;
  if (!mask) return 1;
  // From here to ResumeChanges there must be no early return, or changes stay suspended and the
  // paint state stays altered.
  SuspendChanges();
  PaintStateSnapshot saved;
  SavePaintState(&saved);
  // Replace is done as a clear followed by the Add draw mode.
  if (!(flags & kModes)) SelectionClear();
  ::SetDrawMode((flags & GBUFFER_SUBTRACT)    ? DRAWMODE_SELECTION_SUBTRACT
                : (flags & GBUFFER_INTERSECT) ? DRAWMODE_SELECTION_INTERSECT
                                              : DRAWMODE_SELECTION_ADD);
  // 4.
  d->coverageCleared = 0;
  ClearCoverageBuffer(d);
  LONG id = (LONG)std::trunc(objectId);
  if (pickPending) {
    const LONG px = (LONG)std::trunc(pickX), py = (LONG)std::trunc(pickY);
    // A point outside the id buffer leaves the id as it was. If that is -1, no pixel matches.
    if (px >= 0 && py >= 0 && px < ids->width && py < ids->height) {
      id = IdAt(ids, px, py);
      objectId = id;
      KeyChannels(&channel);
    }
    // The point is used once; later renders go by the keyed id.
    pickPending = 0;
  }
  // 5.
  const LONG w = std::min(mask->width, ids->width), h = std::min(mask->height, ids->height);
  // Covers only the area both bitmaps share. Mask pixels beyond the id buffer keep the value the
  // clear gave them.
  for (LONG y = 0; y < h; ++y) {
    UBYTE* row = mask->base + (size_t)y * mask->rowBytes;
    for (LONG x = 0; x < w; ++x) {
      if (IdAt(ids, x, y) != id) continue;
      // The coverage byte becomes the strength: 128 reaches the kernel as about 0.5. Without
      // coverage data a match counts as full, 255.
      row[x] = (cov && x < cov->width && y < cov->height) ? cov->base[(size_t)y * cov->rowBytes + x] : 255;
    }
  }
  // The buffer holds a region now and must not be taken for a cleared one.
  d->coverageCleared = 0;
  // 6.
  if (flags & GBUFFER_ANTIALIAS) AntiAliasMaskEdges(QkRect{0, 0, d->width, d->height});
  // 7.
  const PixelKernel kernel = EffectivePixelKernel;
  PaintContext c{ForegroundColor.red, ForegroundColor.green, ForegroundColor.blue, 0, DrawModeStrength};
  const bool fields = d->flags & DOC_RENDERING_FIELDS;
  for (LONG y = 0; kernel && y < mask->height; ++y) {
    // In field rendering the rows with the parity of FieldParity are left out: with FieldParity 1,
    // rows 0, 2, 4 are drawn.
    if (fields && ((ULONG)y & 1u) == (FieldParity & 1u)) continue;
    const UBYTE* row = mask->base + (size_t)y * mask->rowBytes;
    for (LONG x = 0; x < mask->width; ++x) {
      if (!row[x]) continue;
      c.coverage = row[x] / 255.0;
      kernel(x, y, &c);
    }
  }
  // 8.
  if (flags & GBUFFER_INTERSECT) SelectionComputeBounds();
  MarkDocumentRenderDirty();
  RestorePaintState(&saved);
  ResumeChanges();
  if (d->activeMask) d->activeMask->flags |= SELECTION_MASK_ACTIVE;
  return 1;
}

// The pick state is not copied, so a copy never waits for a click itself. A source still holding
// -1 gives a copy that selects nothing.
int GBufferSelectOp::CopyFrom(OperationBody* source, LONG) {
  if (!source || source->kind != OP_GBUFFER_SELECT) return 0;
  auto* from = static_cast<GBufferSelectOp*>(source);
  flags = from->flags;
  objectId = from->objectId;
  return CopyChannelKeys(&from->channel, &channel);
}

int GBufferSelectOp::Write(QkFileInfo* file) { return WriteLongBE(file, (LONG)flags); }

// Projects before 2.11 have no flags here, so nothing is read and the present flags stay.
int GBufferSelectOp::Read(QkFileInfo* file) {
  if (!ProjectVersionAtLeast(2, 11)) return 1;
  LONG v = 0;
  if (ReadLongBE(file, &v) != 4) return 0;
  flags = (ULONG)v;
  return 1;
}
