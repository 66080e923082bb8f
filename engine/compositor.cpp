/*
 * Composes a document's frame by drawing its objects over a background, back to front, into the
 * current frame buffer. FrameRenderWatcher turns posted changes into renders. RenderFrame either
 * redraws everything or lets RenderDirtyPart put cached pixels back and redraw from the deepest
 * changed object forward, and both hand objects to RenderObjectNode. An object with effects paints
 * into a temporary bitmap that stands in for the frame until BlendTempBitmap merges it back. The
 * recorded modes, the depth counter and the pre-object copy are globals shared by nested calls, so
 * they must be opened and closed in matching order.
 */
#include "engine/compositor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "core/bitmaps.h"
#include "core/changes.h"
#include "core/globals.h"
#include "document/bandwork.h"
#include "document/commit.h"
#include "document/document.h"
#include "document/objects.h"
#include "document/rendercache.h"
#include "engine/channelmode.h"
#include "engine/dirtyrect.h"
#include "engine/drawmodes.h"
#include "engine/engine_services.h"
#include "engine/framebuffers.h"
#include "engine/masks.h"
#include "engine/paintstate.h"

// Area changed by renders but not yet shown. FrameRenderWatcher empties it at the start of a run,
// partial renders add each object's display rectangle, and a full render that was not shown or did
// not finish adds the whole document.
QkRect PendingRenderRect = {0, 0, 0, 0};
// Counts the open temporary frames plus the pre-object copy. The object cache steps run at depth
// 0, because at a greater depth the pixels belong to an enclosing object's work.
LONG TempBitmapDepth = 0;
// DRAWMODE_NONE here and 8 in the channel mode mean that nothing is recorded yet. OpenTempFrame
// resets both, and BlendTempBitmap falls back to Paint and RGBA if they are still unset.
LONG RecordedDrawMode = DRAWMODE_NONE;
LONG RecordedChannelMode = 8;
LONG RecordedPreserveTransparency = 0;
// The backup frame as it was before an object's shadow was drawn. The RenderObjectNode call that
// allocated it also frees it; nested calls see it non-null and make no copy of their own.
QkBitmap* PreObjectCopy = nullptr;

namespace {

enum : ULONG { RAM_SCRUB_USE_RAM = 0x1, RAM_PLAY_USE_RAM = 0x2 };
// Overlay records of the current window: the outlines (5) and the tools' feedback (3).
enum : LONG { OVERLAY_ALL = 0, OVERLAY_TOOL = 3, OVERLAY_OUTLINE = 5 };

QkBitmap* FrameBitmap(Document* d) { return d->currentFrameBuffer ? d->currentFrameBuffer->frame : nullptr; }

QkRect DocumentRect(const Document* d) { return QkRect{0, 0, d->width, d->height}; }

// The background clip renders in fields: a field order and no pull-down.
bool ClipHasFields(const Document* d) { return d->clip && d->clip->fieldOrder != 0 && d->clip->pullDown == 0; }

// Outside a fielded render the parity stays as it is. Field order 1 draws parity 1 first, and
// other orders, or no clip, start with 0.
void SetFieldParity(const Document* d) {
  if (d->flags & DOC_RENDERING_FIELDS) FieldParity = (d->clip && d->clip->fieldOrder == 1) ? 1 : 0;
}

void FreeCacheUnlessOff(ObjectNode* node) {
  if (!ObjectCacheSuspended) FreeObjectCache(node);
}

// Everything a displayed render ends with; rect null is the whole document, an empty one
// redraws nothing.
void TellDisplay(Document* d, const QkRect* rect) {
  // A null rectangle and an empty one are opposites here: null redraws the whole document, while
  // an empty one skips the redraw and still refreshes the outline, the view and the RAM player.
  if (!rect || !IsEmptyRect(*rect)) EngineServices.RedrawDocumentRect(d, rect);
  SelectionShowOutline(1);
  EngineServices.ViewFlushDirtyRect();
  EngineServices.NotifyMaxTextureChanged(d);
  EngineServices.RamPlayerRefreshFrame(d, FrameBitmap(d), d->currentTime);
}

// Both frame-buffer times are the document time after a render of the current buffer.
void StampBufferTimes(Document* d) {
  if (FrameBuffer* b = d->currentFrameBuffer) b->renderedTime = b->frameTime = d->currentTime;
}

// Puts the background in for a full update: the clip's frame through the background copy,
// else the background colour. False under LockAtFrame (the frame keeps what it has).
bool PutBackgroundIn(Document* d) {
  // A false result makes the caller pass fromBackground as 0, so RenderFrame fills the frame from
  // the buffer's existing background copy instead of from a newly read frame.
  if (d->flags & DOC_LOCKED_AT_FRAME) return false;
  FrameBuffer* b = d->currentFrameBuffer;
  if (!b || !b->frame) return false;
  if (b->background) {
    ReadBackgroundFrame(d, b->background, d->currentTime);
    CopyBitmapPixels(b->background, b->frame);
  } else {
    FillBitmap32(b->frame, d->packedColor);
  }
  return true;
}

bool ChangedWithAncestors(const ObjectNode* node) {
  for (const ObjectNode* o = node; o; o = o->parent)
    if (o->flags & OBJECT_CHANGED) return true;
  return false;
}

// Ors the flags up the parent chain, so a change or a valid cache on a group counts for its
// members too.
ULONG FlagsWithAncestors(const ObjectNode* node) {
  ULONG f = 0;
  for (const ObjectNode* o = node; o; o = o->parent) f |= o->flags;
  return f;
}

ObjectNode* TopLevelOf(ObjectNode* node) {
  while (node && node->parent) node = node->parent;
  return node;
}

// The list header read as a node has a null ln_Pred, which is how the front end is recognised.
// Going to the predecessor moves one object nearer the front.
ObjectNode* PrevSiblingOf(ObjectNode* node) {
  Node* p = node->node.ln_Pred;
  return (p && p->ln_Pred) ? reinterpret_cast<ObjectNode*>(p) : nullptr;
}

// On an empty list lh_TailPred points at the header itself, whose ln_Pred reads as null, so the
// result is null rather than a bogus object.
ObjectNode* LastObject(Document* d) {
  Node* t = d->objects.lh_TailPred;
  return (t && t->ln_Pred) ? reinterpret_cast<ObjectNode*>(t) : nullptr;
}

bool AnyObjectActiveAt(double t) {
  for (ObjectNode* o = NextObject(nullptr); o; o = NextObject(o))
    if (IsObjectActiveAt(o, t)) return true;
  return false;
}

// The node's subtree: itself and, for a group, every member below it.
template <class F>
void ForSubtree(ObjectNode* node, F f) {
  for (ObjectNode* o = node; o; o = NextObjectInSubtree(o, node)) f(o);
}

// Shape::SetTime of the shape and of every group shape above it.
void SetShapeAndAncestorsTime(ObjectNode* node, double t) {
  for (ObjectNode* o = node; o; o = o->parent)
    if (o->shape) o->shape->SetTime(t);
}

// Renders the node's shape (with its effects) or applies its operation once.
LONG DrawNodeOnce(ObjectNode* node, LONG partial, bool effects, LONG budget) {
  // A shape takes precedence over an operation. A zero from either stops the render, and a node
  // with neither counts as done.
  if (ShapeBody* shape = node->shape) {
    if (!shape->Render(budget, partial)) return 0;
    if (effects && !RenderEffectList(shape, budget)) return 0;
    return 1;
  }
  if (OperationBody* op = node->operation) return op->Apply(budget);
  return 1;
}

// Shared by all the parts of the blend and read only; each part copies base before it writes pixel
// colours into it.
struct BlendPass {
  const QkBitmap* temp;
  PaintContext base;
  PixelKernel kernel;
};

// The temporary bitmap of an object with effects while it is the frame bitmap.
struct TempFrame {
  QkBitmap* bitmap = nullptr;
  SelectionMask* mask = nullptr;
};

// Both checks and the allocation come before the first change of state, so a false return leaves
// the buffer, the mask and the depth as they were.
bool OpenTempFrame(Document* d, TempFrame* t) {
  FrameBuffer* b = d->currentFrameBuffer;
  if (!b || !b->frame || !d->backupFrame) return false;
  t->bitmap = AllocBitmapQk(d->backupFrame->width, d->backupFrame->height, 32);
  if (!t->bitmap) return false;
  ClearBitmap(t->bitmap);
  ClearBitmap(d->backupFrame);
  // The real frame is parked in saved before the swap; BlendTempBitmap takes it back from there,
  // so nothing in between may overwrite saved.
  b->saved = b->frame;
  b->frame = t->bitmap;
  TempBitmapDepth += 1;
  RecordedDrawMode = DRAWMODE_NONE;
  RecordedPreserveTransparency = 0;
  RecordedChannelMode = 8;
  // The mask is taken off while the object paints and handed to the blend instead, so it limits
  // the finished result once rather than the painting as well.
  t->mask = d->activeMask;
  d->activeMask = nullptr;
  return true;
}

// The shape renders into the temporary bitmap with Paint, RGBA and no Preserve
// Transparency, and keeps those settings.
void PaintPlainForEffects(ShapeBody* shape) {
  ChannelMode = CHANNEL_RGBA;
  PreserveTransparency = 0;
  SetDrawMode(DRAWMODE_PAINT);
  shape->keptSettings |= KEEP_DRAW_MODE | KEEP_CHANNEL_MODE;
}

// Blends the temporary bitmap back and frees it.
void CloseTempFrame(Document* d, TempFrame* t, ShapeBody* shape, ObjectNode* node, bool captureCache) {
  QkBitmap* temp = nullptr;
  // The blend puts the real frame back and passes the temporary bitmap out through the holder. It
  // must therefore come before the free, and the shape's kept settings are released after it.
  BlendTempBitmap(&temp, t->mask);
  shape->keptSettings &= ~(KEEP_DRAW_MODE | KEEP_CHANNEL_MODE);
  TempBitmapDepth -= 1;
  if (captureCache && TempBitmapDepth == 0) InvalidateObjectCache(node);
  FreeBitmapQk(temp);
  t->bitmap = nullptr;
  if (d->currentFrameBuffer) d->currentFrameBuffer->saved = nullptr;
}

// The second field of a fielded render: the object once more at t + 0.5 on the other lines.
LONG RenderSecondField(ObjectNode* node, LONG partial, bool effects, double t, double t2, LONG budget) {
  // Flips to the other set of lines and moves the node to t2. The time is put back before the
  // result is returned, so a failed draw does not leave the object half a frame ahead.
  FieldParity ^= 1;
  if (node->shape) SetShapeAndAncestorsTime(node, t2);
  else if (node->operation) node->operation->SetTime(t2);
  const LONG done = DrawNodeOnce(node, partial, effects, budget);
  if (node->shape) SetShapeAndAncestorsTime(node, t);
  else if (node->operation) node->operation->SetTime(t);
  return done;
}

LONG Remaining(LONG budget, QkTimer* timer) {
  // NO_BUDGET passes through unchanged. Otherwise the result can drop below zero once the time is
  // used up: a budget of 100 after 130 elapsed gives -30.
  if (budget == NO_BUDGET) return NO_BUDGET;
  return budget - ElapsedTimeQk(timer);
}

// Outlines of the nodes chosen, then the tools' feedback and the tracker's overlays.
template <class Choose>
void DrawOutlines(Choose choose, bool scrub, double time) {
  // Nothing is erased or drawn unless the window drawing could begin, and the matching
  // EndWindowDraw is reached only on that path.
  if (!EngineServices.BeginWindowDraw()) return;
  EngineServices.OverlayErase(OVERLAY_OUTLINE, 0);
  EngineServices.OverlayErase(OVERLAY_TOOL, 0);
  for (ObjectNode* o = NextObject(nullptr); o; o = NextObject(o)) {
    if (!o->shape || !choose(o)) continue;
    if (!scrub) o->shape->UpdateMatrix();
    o->shape->DrawOutline();
  }
  EngineServices.FinishTools(1);
  if (scrub) EngineServices.TrackerSetTime(time);
  EngineServices.TrackerDrawOverlays();
  EngineServices.EndWindowDraw();
}

}  // namespace

void SetAllObjectTimes(double time) {
  for (ObjectNode* o = NextObject(nullptr); o; o = NextObject(o)) {
    if (o->shape) o->shape->SetTime(time);
    if (o->operation) o->operation->SetTime(time);
  }
}

// Frame and backup receive the same pixels, so the first object starts with the two in agreement.
// The buffer's background copy is used as it stands; reading a new clip frame into it is the
// caller's job.
void FillFrameBackground() {
  Document* d = CurrentDocument;
  if (!d) return;
  FrameBuffer* b = d->currentFrameBuffer;
  if (!b) return;
  if (b->background) {
    CopyBitmapPixels(b->background, b->frame);
    CopyBitmapPixels(b->background, d->backupFrame);
  } else {
    FillBitmap32(b->frame, d->packedColor);
    FillBitmap32(d->backupFrame, d->packedColor);
  }
}

// Brings the backup up to date on the lines not being drawn. With FieldParity 0 the even rows are
// skipped and rows 1, 3, 5 and so on are copied; the skipped rows keep their earlier backup.
void CopyFieldLines() {
  Document* d = CurrentDocument;
  if (!d) return;
  QkBitmap* frame = FrameBitmap(d);
  QkBitmap* backup = d->backupFrame;
  if (!frame || !backup || frame->width != backup->width || frame->height != backup->height) return;
  for (LONG y = 0; y < frame->height; ++y) {
    if (((ULONG)y & 1u) == (FieldParity & 1u)) continue;
    // Rows are addressed with each bitmap's own rowBytes, since the strides may differ; just the
    // visible pixels are copied, not the padding.
    memcpy(backup->base + (size_t)y * backup->rowBytes, frame->base + (size_t)y * frame->rowBytes,
           (size_t)frame->width * frame->bytesPerPixel);
  }
}

// Effects run in index order until EffectAt returns null, and those without bit 0x1 are skipped.
// The backup is refreshed before each one rather than once before the loop, so an effect works
// from the result of the one before it. The budget is shared: each gets what the earlier ones
// left.
LONG RenderEffectList(ShapeBody* shape, LONG budget) {
  QkTimer timer;
  StartTimerQk(&timer);
  Document* d = CurrentDocument;
  ULONG flags = 0;
  for (LONG i = 0; OperationBody* op = shape->EffectAt(i, &flags); ++i) {
    if (!(flags & 0x1)) continue;
    if (d && (d->flags & DOC_RENDERING_FIELDS)) CopyFieldLines();
    else SnapshotFrameBuffers();
    if (!op->Apply(Remaining(budget, &timer))) return 0;
  }
  return 1;
}

void BlendTempBitmapRows(LONG part, LONG parts, void* data) {
  const BlendPass* p = static_cast<const BlendPass*>(data);
  const QkBitmap* t = p->temp;
  // Parts are numbered from 1. Ten rows in three parts give 0 to 2, 3 to 5 and 6 to 9, with no gap
  // or overlap. The product is taken in 64 bits so that a large part number times the height
  // cannot overflow.
  const LONG first = (LONG)((int64_t)(part - 1) * t->height / parts);
  const LONG last = (LONG)((int64_t)part * t->height / parts) - 1;
  // A private copy, because colour and coverage are rewritten for each pixel while other parts may
  // be running.
  PaintContext ctx = p->base;
  for (LONG y = first; y <= last; ++y) {
    const UBYTE* row = t->base + (size_t)y * t->rowBytes;
    for (LONG x = 0; x < t->width; ++x) {
      const UBYTE* px = row + (size_t)x * 4;
      // The bytes are alpha, red, green, blue. Pixels the object left transparent are skipped, so
      // the frame beneath them is not touched; for the rest, alpha becomes the coverage, for
      // example 128 gives about 0.5.
      if (!px[0]) continue;
      ctx.red = px[1] / 255.0;
      ctx.green = px[2] / 255.0;
      ctx.blue = px[3] / 255.0;
      ctx.coverage = px[0] / 255.0;
      if (p->kernel) p->kernel(x, y, &ctx);
    }
  }
}

// Ends the temporary frame and composites it with the recorded settings. The real frame goes back
// first, so that the snapshot and the kernels work on it and not on the bitmap being blended. The
// caller owns the bitmap left in holder; without a document or buffer holder is not written, so it
// must be set to null beforehand.
void BlendTempBitmap(QkBitmap** holder, SelectionMask* mask) {
  Document* d = CurrentDocument;
  if (!d || !d->currentFrameBuffer) return;
  FrameBuffer* b = d->currentFrameBuffer;
  QkBitmap* temp = b->frame;
  b->frame = b->saved;
  b->saved = nullptr;
  *holder = temp;
  if (RecordedDrawMode == DRAWMODE_NONE) RecordedDrawMode = DRAWMODE_PAINT;
  if (RecordedChannelMode == 8) RecordedChannelMode = CHANNEL_RGBA;
  ChannelMode = RecordedChannelMode;
  SetPaintSource(PAINT_SOLID);
  PreserveTransparency = RecordedPreserveTransparency;
  SetDrawMode(RecordedDrawMode);
  SnapshotFrameBuffers();
  d->activeMask = mask;
  if (!temp || !b->frame) return;
  const ULONG fields = d->flags & DOC_RENDERING_FIELDS;
  // By now the temporary bitmap holds both fields, so the blend has to cover all lines. The flag
  // is lifted for its duration and then restored to what it was.
  d->flags &= ~DOC_RENDERING_FIELDS;
  BlendPass pass{temp, {ForegroundColor.red, ForegroundColor.green, ForegroundColor.blue, 0.0, DrawModeStrength},
                 EffectivePixelKernel};
  MPForkWorkQk(BlendTempBitmapRows, &pass, temp->height / 5 + 1, 4.0 * temp->width * temp->height);
  d->flags |= fields;
}

// Draws the drop shadow of one object and notes where it landed. Returns 1 when there is nothing
// to draw, 0 when the shadow could not be finished. A group hands the work to its own
// RenderShadow, without the field and rectangle handling below.
LONG RenderObjectPass(ObjectNode* node, LONG budget) {
  Document* d = CurrentDocument;
  ShapeBody* shape = node ? node->shape : nullptr;
  if (!d || !shape || !shape->dropShadow || !(node->flags & OBJECT_SHADOW_ON)) return 1;
  // In a fielded render, frame 12 covers times 12.0 and 12.5, and an object active at either one
  // is drawn.
  const double t = d->currentTime, t2 = (d->flags & DOC_RENDERING_FIELDS) ? t + 0.5 : t;
  if (!IsObjectActiveAt(node, t) && !IsObjectActiveAt(node, t2)) return 1;
  if (shape->kind == SHAPE_KIND_GROUP) return shape->RenderShadow(budget);
  QkTimer timer;
  StartTimerQk(&timer);
  SetFieldParity(d);
  const QkRect savedDisplay = d->displayDirty;
  // The display rectangle is emptied so that it collects the shadow alone. That area is stored in
  // shadowRect, and the earlier rectangle is joined back in afterwards.
  ResetDirtyRects();
  if (!shape->RenderShadow(Remaining(budget, &timer))) return 0;
  if (d->flags & DOC_RENDERING_FIELDS) {
    FieldParity ^= 1;
    SetShapeAndAncestorsTime(node, t2);
    const LONG done = shape->RenderShadow(Remaining(budget, &timer));
    SetShapeAndAncestorsTime(node, t);
    if (!done) return 0;
  }
  RestoreFrameBuffers();
  node->shadowRect[0] = d->displayDirty.x, node->shadowRect[1] = d->displayDirty.y;
  node->shadowRect[2] = d->displayDirty.width, node->shadowRect[3] = d->displayDirty.height;
  d->displayDirty = UnionRect(d->displayDirty, savedDisplay);
  return 1;
}

// Draws one node with its shadow, effects, fields and cache into the current frame. Returns 1 when
// it is drawn or there is nothing to draw, 0 when it was stopped. A group reaches its members
// through Render, so depth, recorded modes and the pre-object copy may already be in use on entry.
LONG RenderObjectNode(ObjectNode* node, LONG partial, LONG budget) {
  Document* d = CurrentDocument;
  if (!d || !node) return 1;
  QkTimer timer;
  StartTimerQk(&timer);
  // 1. Hidden: nothing to draw, and nothing stale.
  if (!AreObjectAncestorsVisible(node)) {
    FreeCacheUnlessOff(node);
    ForSubtree(node, [](ObjectNode* o) {
      // RenderDirtyPart asks for a full render when a changed object has no valid cache. Setting
      // these flags on the whole subtree keeps a hidden object from forcing one.
      o->flags &= ~OBJECT_CHANGED;
      o->flags |= OBJECT_CACHE_VALID;
    });
    return 1;
  }
  // 2.
  const double t = d->currentTime, t2 = (d->flags & DOC_RENDERING_FIELDS) ? t + 0.5 : t;
  if (!IsObjectActiveAt(node, t) && !IsObjectActiveAt(node, t2)) {
    node->flags &= ~OBJECT_CHANGED;
    return 1;
  }
  // Only a plain shape records band work; any other runs what is recorded, then draws at once.
  ShapeBody* const body = node->shape;
  // Declared at function level so that the pause, once begun, lasts until this node is finished
  // and not just to the end of the if.
  std::optional<BandPauseScope> drawNow;
  if (BandWorkActive() && !(body && body->PaintsInBands() && !body->HasSelectedEffect() && !d->activeMask &&
                            !PreObjectCopy && TempBitmapDepth == 0))
    drawNow.emplace();
  // 3.
  PaintStateSnapshot saved;
  SavePaintState(&saved);
  auto fail = [&] {
    RestorePaintState(&saved);
    return (LONG)0;
  };
  ShapeBody* shape = node->shape;
  // 4. Effects draw into a temporary bitmap of their own.
  const bool effects = shape && shape->HasSelectedEffect();
  TempFrame temp;
  if (effects && !OpenTempFrame(d, &temp)) return fail();
  // 5. The drop shadow first.
  bool madeCopy = false;
  if (shape && shape->dropShadow && (node->flags & OBJECT_SHADOW_ON) && !(node->flags & OBJECT_SELECTION) &&
      !PreObjectCopy) {
    // The copy is taken before the shadow is drawn, so the cache made from it can remove shadow
    // and object together. An object with effects has already raised the depth to 1 and makes no
    // copy.
    if (TempBitmapDepth == 0 && d->backupFrame) {
      PreObjectCopy = AllocBitmapQk(d->backupFrame->width, d->backupFrame->height, d->backupFrame->depth);
      if (PreObjectCopy) {
        CopyBitmapPixels(d->backupFrame, PreObjectCopy);
        TempBitmapDepth += 1;
        madeCopy = true;
      }
    }
    if (!RenderObjectPass(node, Remaining(budget, &timer))) return fail();
  }
  // 6.
  const QkRect savedRender = d->renderDirty, savedDisplay = d->displayDirty;
  // From here the rectangles describe this object alone; addSavedBack later joins in what was
  // collected before it.
  ResetDirtyRects();
  auto addSavedBack = [&] {
    d->renderDirty = UnionRect(d->renderDirty, savedRender);
    d->displayDirty = UnionRect(d->displayDirty, savedDisplay);
  };
  // Does nothing in a nested call that found an outer copy. The depth is lowered before it is
  // tested, so the cache is captured only when this was the outermost level; the copy is freed
  // either way.
  auto dropCopy = [&](bool capture) {
    if (!madeCopy) return;
    TempBitmapDepth -= 1;
    if (capture && TempBitmapDepth == 0) CaptureObjectCache(node, PreObjectCopy);
    FreeBitmapQk(PreObjectCopy);
    PreObjectCopy = nullptr;
  };
  // 7. What the temporary bitmap will be blended back with.
  if (shape) {
    const LONG mode = shape->GetDrawMode(), channel = shape->GetChannelMode();
    // The first node with a real mode wins. If a group has DRAWMODE_NONE, the first member drawn
    // that has a mode supplies it. Preserve Transparency has no unset value, so each shape visited
    // overwrites it.
    if (RecordedDrawMode == DRAWMODE_NONE && mode < DRAWMODE_NONE) RecordedDrawMode = mode;
    if (RecordedChannelMode == 8 && channel < 8) RecordedChannelMode = channel;
    RecordedPreserveTransparency = (shape->flags & SHAPE_PRESERVE_TRANSPARENCY) ? 1 : 0;
  }
  // 8. A group draws its members.
  if (shape && shape->kind == SHAPE_KIND_GROUP) {
    if (effects) PaintPlainForEffects(shape);
    // If the group or one above it has changed, partial is passed as 0, since its members then
    // cannot be left as they are.
    if (!shape->Render(Remaining(budget, &timer), ChangedWithAncestors(node) ? 0 : partial)) return fail();
    addSavedBack();
    node->flags &= ~(OBJECT_CHANGED | OBJECT_MEMBER_RESTORED);
    dropCopy(true);
    if (effects) {
      shape->keptSettings &= ~(KEEP_DRAW_MODE | KEEP_CHANNEL_MODE);
      SetFieldParity(d);
      // The members are all in the temporary bitmap at this point, so the effects treat the group
      // as one picture. The second field repeats members and effects before the bitmap is blended
      // back.
      if (!RenderEffectList(shape, Remaining(budget, &timer))) return fail();
      if ((d->flags & DOC_RENDERING_FIELDS) && !RenderSecondField(node, partial, true, t, t2, Remaining(budget, &timer)))
        return fail();
      CloseTempFrame(d, &temp, shape, node, true);
      RestoreFrameBuffers();
    }
    RestorePaintState(&saved);
    return 1;
  }
  // 9. Other shapes and operations.
  SetFieldParity(d);
  if (shape && effects) PaintPlainForEffects(shape);
  if (!DrawNodeOnce(node, partial, effects, Remaining(budget, &timer))) return fail();
  // 10.
  if ((d->flags & DOC_RENDERING_FIELDS) && !RenderSecondField(node, partial, effects, t, t2, Remaining(budget, &timer)))
    return fail();
  // 11.
  if (effects) CloseTempFrame(d, &temp, shape, node, false);
  // 12. The cache: the pixels under the shadow and the object.
  if (PreObjectCopy) {
    // The shadow was drawn before the rectangles were reset, so its area is missing from the
    // display rectangle and must be added before the cache is captured.
    AddDisplayDirtyRect(QkRect{node->shadowRect[0], node->shadowRect[1], node->shadowRect[2], node->shadowRect[3]});
    dropCopy(true);
  } else if (TempBitmapDepth == 0) {
    InvalidateObjectCache(node);
  }
  // 13.
  RestoreFrameBuffers();
  node->flags &= ~OBJECT_CHANGED;
  addSavedBack();
  RestorePaintState(&saved);
  return 1;
}

// Redraws from the deepest changed object to the front, using caches to undo what was drawn. Sets
// needFull and returns 1 when the caller must do a full render instead; returns 0 when the budget
// ran out or an object was stopped.
LONG RenderDirtyPart(LONG toDisplay, LONG budget, LONG* needFull) {
  Document* d = CurrentDocument;
  *needFull = 0;
  if (!d) return 1;
  QkTimer timer;
  StartTimerQk(&timer);
  // 1. The deepest changed object, and whether its old pixels can be put back.
  ObjectNode* deepest = nullptr;
  // The walk goes from front to back without stopping at a match, so the last changed object found
  // is the deepest. Groups are skipped because their flags reach the members through
  // FlagsWithAncestors.
  for (ObjectNode* o = NextObject(nullptr); o; o = NextObject(o)) {
    if ((o->shape && o->shape->kind == SHAPE_KIND_GROUP) || !IsObjectActiveAt(o, d->currentTime)) continue;
    const ULONG f = FlagsWithAncestors(o);
    if (!(f & OBJECT_CHANGED)) continue;
    deepest = o;
    if (!(f & OBJECT_CACHE_VALID)) {
      *needFull = 1;
      return 1;
    }
  }
  // 2. Nothing changed.
  if (!deepest) {
    if (toDisplay) TellDisplay(d, &PendingRenderRect);
    SnapshotFrameBuffers();
    return 1;
  }
  // 3. Back to the frame as it was before the deepest changed object was drawn.
  for (ObjectNode* o = NextObject(nullptr); o; o = NextObject(o)) {
    if (o->flags & OBJECT_CACHE_VALID) {
      // Each cache holds the pixels beneath its object, so the undoing has to run front to back,
      // the reverse of drawing. With A in front of B in front of C and B changed, A is put back,
      // then B; C stays, and B and A are drawn again.
      RestoreObjectCache(o);
      PendingRenderRect = UnionRect(PendingRenderRect, QkRect{o->cacheRect[0], o->cacheRect[1], o->cacheRect[2], o->cacheRect[3]});
      // An object whose pixels were removed must be redrawn even if it did not change itself. The
      // groups above are told too, so that a partial group render does not pass it over.
      o->flags |= OBJECT_CHANGED;
      for (ObjectNode* a = o->parent; a; a = a->parent) a->flags |= OBJECT_MEMBER_RESTORED;
      if (budget != NO_BUDGET && ElapsedTimeQk(&timer) > budget) return 0;
    }
    if (o == deepest) break;
  }
  // 4.
  SnapshotFrameBuffers();
  if (ClipHasFields(d) && (d->flags & DOC_FIELD_RENDERING)) d->flags |= DOC_RENDERING_FIELDS;
  // 5. From there to the front.
  LONG result = 1;
  // Starts at the outermost group holding the object, because a group draws its own members.
  for (ObjectNode* o = TopLevelOf(deepest); o; o = PrevSiblingOf(o)) {
    ResetDirtyRects();
    result = RenderObjectNode(o, 1, Remaining(budget, &timer));
    // RenderObjectNode cleared the mark, but the display has not shown the result, so the mark is
    // set again for the next displayed render.
    if (!toDisplay) o->flags |= OBJECT_CHANGED;
    PendingRenderRect = UnionRect(PendingRenderRect, d->displayDirty);
    if (!result) break;
  }
  // 6.
  FieldParity = 0;
  d->flags &= ~DOC_RENDERING_FIELDS;
  if (toDisplay && result) {
    if (!IsEmptyRect(PendingRenderRect)) EngineServices.RedrawDocumentRect(d, &PendingRenderRect);
    EngineServices.NotifyMaxTextureChanged(d);
    EngineServices.RamPlayerRefreshFrame(d, FrameBitmap(d), d->currentTime);
    SelectionShowOutline(1);
    EngineServices.ViewFlushDirtyRect();
  }
  return result;
}

// Renders the current document at its current time. With fromBackground set, the caller has
// already put the background into the frame. A zero result is not just a stopped render: it also
// comes back when there is no document or no object is active.
LONG RenderFrame(LONG full, LONG fromBackground, LONG toDisplay, LONG budget) {
  Document* d = CurrentDocument;
  if (!d) return 0;
  // Objects paint through the work buffers, which the document gave up when its window lost
  // the keyboard to a palette; it is still the one shown and edited.
  EnsureWorkBuffers(d);
  QkTimer timer;
  StartTimerQk(&timer);
  SuspendChanges();
  // Resumes change delivery from a destructor, so that each of the returns below balances the
  // SuspendChanges above.
  struct Resume {
    ~Resume() { ResumeChanges(); }
  } resume;
  if (toDisplay) {
    EngineServices.OverlayErase(OVERLAY_TOOL, 0);
    EngineServices.OverlayErase(OVERLAY_OUTLINE, 0);
  }
  // 3. A partial render where the caches allow it.
  if (!full && !(d->flags & DOC_FULL_RENDER)) {
    LONG needFull = 0;
    if (!RenderDirtyPart(toDisplay, budget, &needFull)) return 0;
    if (!needFull) return 1;
  }
  // 4-5.
  const bool any = AnyObjectActiveAt(d->currentTime);
  SelectionFreeAll(d);
  if (!any && !(d->flags & DOC_FULL_RENDER)) {
    if (toDisplay) TellDisplay(d, nullptr);
    if (!FrameJobRunning) SnapshotFrameBuffers();
    return 0;
  }
  // 6-7.
  if (toDisplay) d->flags &= ~DOC_FULL_RENDER;
  if (!fromBackground) FillFrameBackground();
  else SnapshotFrameBuffers();
  ClearBitmap(d->scratchMask);
  // 8-9.
  if (budget != NO_BUDGET && ElapsedTimeQk(&timer) > budget) return 0;
  if (ClipHasFields(d) && (d->flags & DOC_FIELD_RENDERING)) d->flags |= DOC_RENDERING_FIELDS;
  // 10. Bottom to top; plain strokes are recorded and run by bands of rows.
  LONG result = 1;
  std::optional<BandRenderScope> bands;
  // Recording strokes for bands needs one plain target. A mask, field lines, an open temporary
  // bitmap or a pre-object copy would make the result depend on state that changes between
  // objects, so those cases draw directly.
  if (!d->activeMask && !(d->flags & DOC_RENDERING_FIELDS) && !PreObjectCopy && TempBitmapDepth == 0 && d->currentFrameBuffer &&
      d->currentFrameBuffer->frame)
    bands.emplace(d->currentFrameBuffer->frame->height);
  for (ObjectNode* o = LastObject(d); o; o = PrevSiblingOf(o)) {
    const bool wasChanged = o->flags & OBJECT_CHANGED;
    result = RenderObjectNode(o, 0, Remaining(budget, &timer));
    if (!toDisplay && wasChanged) o->flags |= OBJECT_CHANGED;
    if (!result) break;
  }
  // Closes the band scope now rather than at return, so that recorded strokes are in the frame
  // before the parity and field flag are reset and the display is told.
  bands.reset();
  // 11-12.
  FieldParity = 0;
  d->flags &= ~DOC_RENDERING_FIELDS;
  if (toDisplay && result) {
    TellDisplay(d, nullptr);
    return 1;
  }
  PendingRenderRect = UnionRect(PendingRenderRect, DocumentRect(d));
  return result;
}

// Change listener that decides how much to render for a set of change flags. The order matters:
// object times are set first, then edits are committed, buffers chosen and the frame rendered,
// with outlines and overlays last because rendering erases them. Several flags may arrive
// together, and each matching step runs.
void FrameRenderWatcher(ULONG flags, void*) {
  Document* d = CurrentDocument;
  if (!d) return;
  bool rendered = false, durationsChanged = false;
  // 1.
  if (flags & (CHANGE_APPEARANCE | CHANGE_STACKING_ORDER | CHANGE_OBJECT_DATA)) d->flags |= DOC_CHANGED;
  PendingRenderRect = QkRect{0, 0, 0, 0};
  // 2. Every object at the new time.
  if (flags & (CHANGE_CURRENT_TIME | CHANGE_TIME_FROM_3D_LINK)) {
    for (ObjectNode* o = NextObject(nullptr); o; o = NextObject(o)) {
      if (o->shape) o->shape->SetTime(d->currentTime);
      if (o->operation) o->operation->SetTime(d->currentTime);
      // A cache holds pixels from under the object at the old time, so it cannot be used to undo
      // anything at the new one.
      FreeCacheUnlessOff(o);
    }
    TrimObjectCaches();
    if (!FrameJobRunning) {
      EngineServices.NotifyMaxTime(d);
      SuspendChanges();
      EngineServices.RamPlayerSyncDocumentTime();
      EngineServices.RamPlayerRefreshTimeGadgets();
      ResumeChanges();
    }
  }
  // 3. A full update at the new time.
  if (flags & CHANGE_CURRENT_TIME) {
    BusyQk();
    if (d->flags & DOC_AUTO_OBJECT_DURATIONS) {
      const LONG frame = (LONG)std::trunc(d->currentTime);
      for (ObjectNode* o = NextObject(nullptr); o; o = NextObject(o)) {
        if (!(o->flags & OBJECT_AUTO_DURATION)) continue;
        // Stretches the range to take in the current frame. With a range of 10 to 20, moving to
        // 7.5 sets the start to 7 and moving to 25 sets the end to 25.
        if (o->timeRange[1] > d->currentTime) o->timeRange[1] = frame, durationsChanged = true;
        if (o->timeRange[2] < d->currentTime) o->timeRange[2] = frame, durationsChanged = true;
      }
    }
    if ((d->flags & DOC_COMMIT_ON_FRAME) && !(d->flags & DOC_COMMAND_STATE) && d->currentFrameBuffer) {
      const double time = d->currentTime;
      // The pending edits belong to the frame last rendered, not the one being moved to. The
      // document is set back to that time for the commit, which has to happen before
      // UpdateFrameBuffers changes the buffers.
      d->currentTime = d->currentFrameBuffer->renderedTime;
      CommitEdits((LONG)std::trunc(d->currentTime));
      d->currentTime = time;
    }
    UpdateFrameBuffers(d);
    EngineServices.OverlayErase(OVERLAY_ALL, 0);
    const bool ramFree = !(d->flags & (DOC_RENDERING_OUTPUT | DOC_TRACKING | DOC_COMMITTING));
    // A frame from RAM replaces the render only during a frame job, and not while output, tracking
    // or committing is under way; those go through a real render.
    if (FrameJobRunning && ramFree && (RamPlayerOptions & RAM_PLAY_USE_RAM) &&
        EngineServices.RamPlayerHasFrame(d, d->currentTime)) {
      EngineServices.RamPlayerCopyFrame(d, FrameBitmap(d), d->currentTime);
      EngineServices.RedrawDocumentRect(d, nullptr);
    } else {
      const bool background = PutBackgroundIn(d);
      RenderFrame(1, background ? 1 : 0, 1, NO_BUDGET);
      StampBufferTimes(d);
      rendered = true;
    }
    NotBusyQk();
  }
  // 4-5. Scrubbing shows the RAM frame or the raw background at once.
  if ((flags & CHANGE_TIME_FROM_3D_LINK) && (RamPlayerOptions & RAM_SCRUB_USE_RAM) &&
      EngineServices.RamPlayerHasFrame(d, d->currentTime)) {
    EngineServices.OverlayErase(OVERLAY_ALL, 0);
    EngineServices.RamPlayerCopyFrame(d, FrameBitmap(d), d->currentTime);
    EngineServices.RedrawDocumentRect(d, nullptr);
    // Clearing the flag skips both the raw background read and the scrub outlines further down, as
    // the RAM frame is already on display.
    flags &= ~CHANGE_TIME_FROM_3D_LINK;
  }
  if ((flags & CHANGE_TIME_FROM_3D_LINK) && d->averageReadTime < 150 && d->clip && d->clip->format &&
      !(d->flags & DOC_LOCKED_AT_FRAME)) {
    EngineServices.OverlayErase(OVERLAY_ALL, 0);
    d->flags |= DOC_SCRUB_RAW;
    ReadBackgroundFrame(d, FrameBitmap(d), d->currentTime);
    EngineServices.RedrawDocumentRect(d, nullptr);
    if (d->currentFrameBuffer) d->currentFrameBuffer->backgroundTime = -1.0;
    d->flags &= ~DOC_SCRUB_RAW;
  }
  // 6. Stacking order.
  if (flags & CHANGE_STACKING_ORDER) {
    BusyQk();
    InvalidateChangedFrameBuffers();
    RenderOnionFrames();
    EngineServices.OverlayErase(OVERLAY_ALL, 0);
    RenderFrame(1, 0, 1, NO_BUDGET);
    StampBufferTimes(d);
    rendered = true;
    NotBusyQk();
  }
  // 7. Appearance: a partial render may serve.
  if (flags & CHANGE_APPEARANCE) {
    BusyQk();
    EngineServices.OverlayErase(OVERLAY_ALL, 0);
    InvalidateChangedFrameBuffers();
    RenderOnionFrames();
    // The one call here that passes full as 0, so RenderFrame may settle it through the object
    // caches.
    RenderFrame(0, 0, 1, NO_BUDGET);
    StampBufferTimes(d);
    rendered = true;
    NotBusyQk();
  }
  // 8.
  if (flags & CHANGE_OBJECT_SELECTION) rendered = true;
  // 9-10. Outlines only.
  if (flags & CHANGE_OUTLINES_ONLY)
    DrawOutlines([](ObjectNode* o) { return (o->flags & OBJECT_CHANGED) && (!o->parent || !(o->parent->flags & OBJECT_CHANGED)); },
                 false, d->currentTime);
  if (flags & CHANGE_TIME_FROM_3D_LINK) DrawOutlines([](ObjectNode* o) { return !o->parent; }, true, d->currentTime);
  // 11.
  if (!d->currentObject) {
    if (ObjectNode* selected = NextSelectedObject(nullptr)) {
      d->currentObject = selected;
      PostChange(CHANGE_OBJECT_SELECTION);
      // Runs the listeners again from inside this one. The nested run finds currentObject set, so
      // it does not recurse through here, and its selection flag makes it draw the overlays;
      // rendered is cleared to avoid drawing them twice.
      DispatchChanges();
      rendered = false;
    }
  }
  // 12-13.
  if (rendered) {
    EngineServices.OverlayErase(OVERLAY_OUTLINE, 0);
    EngineServices.OverlayErase(OVERLAY_TOOL, 0);
    EngineServices.FinishTools(0);
    EngineServices.TrackerDrawOverlays();
  }
  EngineServices.ViewFlushDirtyRect();
  // 14.
  if (durationsChanged) {
    // Posted once, after the frame is finished, so that listeners reached by this dispatch see the
    // new ranges together with the rendered frame.
    PostChange(CHANGE_OBJECT_DATA);
    DispatchChanges();
  }
}

void InstallFrameRenderWatcher() { AddChangeListener(FrameRenderWatcher, nullptr, 0); }
