// The Shadow Options palette: switches drop shadows on and off for the selected objects and
// edits the current object's shadow, each change keyed at the current frame and copied to the
// other selected objects with a shadow. A preview shows a letter with the shadow, which can
// be dragged into place. The palette keeps no object between events: the target is found
// anew each time.
#include <cmath>
#include <cstring>

#include "core/bitmaps.h"
#include "core/changes.h"
#include "core/globals.h"
#include "document/document.h"
#include "document/document_services.h"
#include "document/rendercache.h"
#include "document/undo.h"
#include "engine/brush.h"
#include "engine/channelmode.h"
#include "engine/compositor.h"
#include "engine/dropshadow.h"
#include "engine/drawmodes.h"
#include "engine/engine_services.h"
#include "engine/paintstate.h"
#include "objects/curve.h"
#include "objects/object_services.h"
#include "objects/objectoptions.h"
#include "objects/objects_strings.h"
#include "objects/shape.h"
#include "objects/text.h"

namespace {

// The order matters: UpdateShadowOptions zeroes the ids from GADGET_DISTANCE to GADGET_OPACITY and
// enables or disables those from GADGET_DISTANCE to GADGET_COLOR_TEXT in loops. A new gadget
// inside these ranges joins the loops. GADGET_ENABLE stands outside because it follows a rule of
// its own.
enum : LONG {
  PALETTE_SHADOW_OPTIONS = 17,
  GADGET_PREVIEW = 1,
  GADGET_DISTANCE = 2,
  GADGET_DIRECTION = 3,
  GADGET_SCALE = 4,
  GADGET_SOFTNESS = 5,
  GADGET_OPACITY = 6,
  GADGET_SWATCH = 7,
  GADGET_COLOR_TEXT = 8,
  GADGET_ENABLE = 9,
};
// The change flags that make the listener refill the palette.
constexpr ULONG kWatched = 0x4600f;
constexpr ULONG kNoShadowKind = 0x400;  // wand, fill and eraser shapes take no shadow
constexpr LONG kOpenHandCursor = 1070;
// The inset is taken off the gadget's size once and halved for the drawing position: a gadget 100
// wide gets a bitmap of 96, drawn at 2, which leaves 2 pixels on each side for the border.
constexpr LONG kPreviewSize = 100, kPreviewInset = 4;
constexpr double kDegrees = 57.29577951308232, kRadians = 0.017453292519943295;
constexpr double kTwoPi = 6.283185307179586;

// Handed by address to ListenWhileShown and muted by CopyToSelection, so that the palette's own
// edits do not refill it.
ChangeListener* gListener = nullptr;

// The shadow can be switched on for the object: a shape that takes a shadow, not a
// selection, in no group that casts a shadow itself; only while objects are being edited.
bool EnableUsable(const ObjectNode* o) {
  if (!DocumentServices.EditObjectsToolInUse() || !o || !o->shape) return false;
  if ((o->flags & OBJECT_SELECTION) || (o->shape->flags & kNoShadowKind)) return false;
  // The walk starts at the parent, so the object's own shadow does not count against it and can
  // still be switched off.
  for (const ObjectNode* p = o->parent; p; p = p->parent)
    if (p->flags & OBJECT_SHADOW_ON) return false;
  return true;
}

ObjectNode* CurrentObject() { return CurrentDocument ? CurrentDocument->currentObject : nullptr; }

// The object whose shadow the palette shows and edits, or null.
Shape* Target() {
  ObjectNode* o = CurrentObject();
  // A shadow that exists but is switched off still counts here; EnabledTarget is the stricter
  // test.
  return EnableUsable(o) && o->shape->dropShadow ? ShapeOf(o) : nullptr;
}

// The target when its shadow is switched on.
Shape* EnabledTarget() {
  Shape* s = Target();
  return s && (s->object->flags & OBJECT_SHADOW_ON) ? s : nullptr;
}

// The id is looked up in the current palette, so callers make the Shadow Options palette current
// first.
void Modify(LONG id, uint32_t tag, uintptr_t value) {
  const TagItem tags[] = {{tag, value}, {TAG_DONE, 0}};
  ModifyItemQk(id, tags);
}

void SetSwatch(const double rgb[3]) {
  SendGadgetMessageQk(GADGET_SWATCH, QK_MSG_VALUE_SET, 0, QK_VALUE_RGB, reinterpret_cast<intptr_t>(rgb));
}

// The filter picks the objects that CopyToSelection is about to write to, including those whose
// shadow is switched off. Call it before the first value is changed.
void RecordShadowUndo() { RecordSelectedPaintUndoById(8137, SNAPSHOT_CHANGED, HasDropShadow); }

// The shadow's new values must be stored before this call, as the channels are keyed from them at
// the current frame.
void KeyShadowChannels(Shape* s, std::initializer_list<Channel*> channels) {
  for (Channel* c : channels) s->KeyChannel(c);
  EngineServices.ShowTimelineChannels(channels.begin(), (LONG)channels.size());
}

// The target's shadow given to every other selected object with a shadow; each of them,
// the target too, marked changed, and the changes dispatched without refilling the palette.
void CopyToSelection(Shape* target) {
  for (ObjectNode* o = NextSelectedObject(nullptr); o; o = NextSelectedObject(o)) {
    if (!o->shape || !o->shape->dropShadow) continue;
    if (o != target->object) DropShadowCopy(target->dropShadow, o->shape->dropShadow);
    MarkObjectChanged(o);
  }
  // Without the mute the dispatch would reach Listener, which would write the gadgets again while
  // the user is still dragging one of them.
  MuteChangeListener(gListener);
  DispatchChanges();
  UnmuteChangeListener(gListener);
}

// Safe to call from any palette's event, since the palette that was current is put back, and with
// this palette closed nothing is drawn.
void RedrawPreview() {
  QkPalette* saved = GetCurrentPaletteQk();
  if (SetCurrentPaletteQk(PALETTE_SHADOW_OPTIONS)) UpdateGadgetQk(GADGET_PREVIEW);
  SetCurrentPaletteObjQk(saved);
}

// A slider's value stored into the shadow in its own units, and the channel it keys.
Channel* StoreSlider(DropShadow* d, LONG id, double value) {
  // Direction is kept in radians, scale and opacity as fractions: 90 degrees is stored as about
  // 1.571, a scale of 150 as 1.5. Distance and softness are stored as shown. UpdateShadowOptions
  // does the reverse, so the two must change together.
  switch (id) {
    case GADGET_DISTANCE: d->distance = value; return &d->distanceChannel;
    case GADGET_DIRECTION: d->direction = value * kRadians; return &d->directionChannel;
    case GADGET_SCALE: d->scale = value * 0.01; return &d->scaleChannel;
    case GADGET_SOFTNESS: d->softness = value; return &d->softnessChannel;
    case GADGET_OPACITY: d->opacity = value * 0.01; return &d->opacityChannel;
    default: return nullptr;
  }
}

void SliderEvent(LONG id, double value, ULONG qualifier) {
  Shape* s = Target();
  if (!s) return;
  // One undo step covers a whole drag: it is recorded at the press, before the first new value is
  // stored, and not at the events that follow.
  if (qualifier & QK_QUAL_PRESSED) RecordShadowUndo();
  // Not null here, because ShadowOptionsEvent passes on just the five slider ids that StoreSlider
  // knows.
  Channel* c = StoreSlider(s->dropShadow, id, value);
  KeyShadowChannels(s, {c});
  // While the slider moves the cheaper outline change is posted; the release posts the full
  // appearance change.
  PostChange((qualifier & QK_QUAL_RELEASED) ? CHANGE_APPEARANCE : CHANGE_OUTLINES_ONLY);
  CopyToSelection(s);
  RedrawPreview();
}

void SwatchEvent() {
  Shape* s = Target();
  if (!s) return;
  DropShadow* d = s->dropShadow;
  // The dialog works on a copy, so cancelling leaves the shadow as it was and records no undo.
  double color[4] = {d->color[0], d->color[1], d->color[2], d->color[3]};
  const LONG confirmed = ObjectServices.RunColorPickerDialog(color, 0);
  // The dialog may leave another palette current, and SetSwatch addresses its gadget in the
  // current one.
  SetCurrentPaletteQk(PALETTE_SHADOW_OPTIONS);
  if (!confirmed) return;
  SetSwatch(color);
  RecordShadowUndo();
  memcpy(d->color, color, sizeof d->color);
  // The fourth component is stored with the color but has no channel keyed here.
  KeyShadowChannels(s, {&d->red, &d->green, &d->blue});
  PostChange(CHANGE_APPEARANCE);
  CopyToSelection(s);
  RedrawPreview();
}

void EnableEvent(bool on) {
  // No filter, unlike RecordShadowUndo: objects that have no shadow yet are changed too when the
  // box is ticked.
  RecordSelectedPaintUndoById(8136, SNAPSHOT_CHANGED, nullptr);
  for (ObjectNode* o = NextSelectedObject(nullptr); o; o = NextSelectedObject(o)) {
    if (on) {
      if (!o->shape) continue;
      // An existing shadow is kept, so switching off and on again brings back its earlier
      // settings. Switching off clears the flag alone and frees nothing.
      if (!o->shape->dropShadow) DropShadowCreateChannels(o->shape);
      o->flags |= OBJECT_SHADOW_ON;  // also where none can be made: then it draws none
      MarkObjectChanged(o);
    } else if (o->flags & OBJECT_SHADOW_ON) {
      o->flags &= ~OBJECT_SHADOW_ON;
      MarkObjectChanged(o);
    }
  }
  // The palette is refilled directly, since the sliders become usable or unusable with the flag.
  UpdateShadowOptions();
  PostChange(CHANGE_OBJECT_DATA | CHANGE_APPEARANCE);
  DispatchChanges();
  RedrawPreview();
}

void Listener(ULONG flags, void*) {
  if (flags & kWatched) UpdateShadowOptions();
}

intptr_t ShadowOptionsEvent(QkEvent* e) {
  if (ListenWhileShown(e, &gListener, Listener)) return 0;
  switch (e->type) {
    case QK_EV_GADGET: {
      // Playback and tracking are stopped and pending changes delivered before the edit, so that
      // the frame to be keyed and the current object are settled when the target is looked up.
      DocumentServices.StopTransport();
      ObjectServices.TrackerStopAnalysis();
      DispatchChanges();
      const double value = e->item ? e->item->value : e->number;
      switch (e->code) {
        case GADGET_DISTANCE:
        case GADGET_DIRECTION:
        case GADGET_SCALE:
        case GADGET_SOFTNESS:
        case GADGET_OPACITY: SliderEvent(e->code, value, e->qualifier); break;
        case GADGET_SWATCH: SwatchEvent(); break;
        case GADGET_ENABLE: EnableEvent(value != 0); break;
        default: break;
      }
      break;
    }
    default: break;
  }
  return 0;
}

// --- The preview ---------------------------------------------------------------------------

// A serif capital A in glyph outline records: the outer contour, then the triangular
// counter, standing on y = 0.
struct OutlineRecord {
  // Eight bytes of header and six doubles make 56 bytes, the full size of a curve record. The
  // other kinds use just the front part, which PackedOutline relies on when it cuts them short.
  LONG kind, unused;
  double v[6];
};
constexpr OutlineRecord Move(double x, double y) { return {QK_OUTLINE_MOVE, 0, {x, y, 0, 0, 0, 0}}; }
constexpr OutlineRecord Line(double x, double y) { return {QK_OUTLINE_LINE, 0, {x, y, 0, 0, 0, 0}}; }
constexpr OutlineRecord Curve(double x, double y, double ox, double oy, double ix, double iy) {
  return {QK_OUTLINE_CURVE, 0, {x, y, ox, oy, ix, iy}};
}
// Heights are negative upwards, so the top lies at -47.3. Both contours end on the point they
// started from, and a final end record closes the list.
const OutlineRecord kLetterA[] = {
    Move(21.0, -47.3),  Line(26.2, -47.3),  Line(40.6, -5.2),
    Curve(43.6, -1.6, 1.2, 2.8, 2.8, 1.0),  Line(46.8, -1.0),  Line(46.8, 0),
    Line(29.6, 0),      Line(29.6, -1.0),   Curve(33.4, -2.6, 2.6, 0, 0.6, -1.4),
    Curve(33.8, -5.8, 0.4, -1.2, -0.4, -1.6), Line(31.0, -14.2), Line(14.6, -14.2),
    Line(11.8, -6.4),   Curve(12.4, -2.4, -0.8, 2.0, 1.6, 1.4), Curve(16.2, -1.0, 1.6, 1.0, 2.0, 0),
    Line(16.2, 0),      Line(0.4, 0),       Line(0.4, -1.0),
    Curve(3.6, -2.0, 1.8, 0, 1.4, -0.6),    Curve(6.2, -5.8, 1.2, -1.0, 0.6, -2.0),
    Line(19.4, -43.0),  Line(18.4, -45.2),  Line(18.4, -46.4),
    Line(21.0, -47.3),  {QK_OUTLINE_END_CONTOUR, 0, {}},
    Move(22.6, -36.8),  Line(29.4, -17.4),  Line(16.0, -17.4),
    Line(22.6, -36.8),  {QK_OUTLINE_END_CONTOUR, 0, {}},
    {QK_OUTLINE_END, 0, {}},
};

// The packed size of the records (ends 8 bytes, moves and lines 24, curves 56).
struct PackedOutline {
  // Sized for unpacked records, which is the upper limit, as no kind packs to more than 56 bytes.
  // The 21 moves and lines, 7 curves and 3 ends take 504 + 392 + 24 = 920 of the 1736 bytes.
  UBYTE bytes[sizeof kLetterA];
  LONG size = 0;
  PackedOutline() {
    for (const OutlineRecord& r : kLetterA) {
      const LONG n = r.kind == QK_OUTLINE_CURVE ? 56 : (r.kind == QK_OUTLINE_MOVE || r.kind == QK_OUTLINE_LINE) ? 24 : 8;
      // Records follow each other without gaps, so the reader has to step by the size of each kind
      // and not by a fixed stride.
      memcpy(bytes + size, &r, (size_t)n);
      size += n;
    }
  }
};

// One per preview gadget, kept in the gadget's custom slot. The work bitmap belongs to the
// document and is not freed separately; the object's shadow is borrowed during a draw and is null
// otherwise.
struct Preview {
  QkBitmap* work;          // the preview document's frame
  QkNativeBitmap* native;  // what the gadget shows
  Document* document;
  ObjectNode* object;
  DocumentWindow* window;
  LONG dragging;
  double startX, startY;  // the shadow's offset when the drag began
  LONG mouseX, mouseY;
};

// Also takes a half-built preview from MakePreview. The order is the reverse of the building: the
// object goes while its document still exists and is current, and the native bitmap goes last,
// after the window and document made for it.
void FreePreview(Preview* p) {
  if (!p) return;
  if (p->object && p->document) {
    SuspendChanges();
    Document* saved = CurrentDocument;
    CurrentDocument = p->document;
    FreeObjectNode(p->object);
    CurrentDocument = saved;
    ResumeChanges();
  }
  ObjectServices.FreePreviewWindow(p->window);
  FreeShadowPreviewDocument(p->document);
  FreeNativeBitmapQk(p->native);
  FreeMemoryQk(p);
}

Preview* MakePreview(QkItem* item) {
  auto* p = static_cast<Preview*>(AllocMemoryQk(sizeof(Preview), 1));
  if (!p) return nullptr;
  const LONG w = item->width - kPreviewInset, h = item->height - kPreviewInset;
  // Each step runs only if the one before succeeded, so the single test of the object at the end
  // covers them all. This needs the members to start out null. A gadget no larger than the inset
  // gets no bitmap and therefore no preview.
  if (w > 0 && h > 0) p->native = AllocNativeBitmapQk(w, h, SuggestedDepthQk());
  if (p->native) p->document = CreateShadowPreviewDocument(w, h, p->native);
  if (p->document) {
    p->work = p->document->currentFrameBuffer->frame;
    p->window = ObjectServices.OpenPreviewWindow(p->document, p->native);
  }
  if (p->window) p->object = CreateShadowPreviewObject(p->document);
  if (!p->object) {
    FreePreview(p);
    return nullptr;
  }
  return p;
}

// Renders the letter in the private document with the user's shadow, then copies the result to the
// gadget. The user's document is not current in between, so whatever is needed from it is fetched
// first.
void DrawPreview(QkItem* item, Preview* p) {
  // 1.
  DispatchChanges();
  // Held back until the preview is finished, so that marking and rendering the private object
  // reaches no listener.
  SuspendChanges();
  Document* savedDocument = CurrentDocument;
  // Both lookups go through CurrentDocument and would find the preview's own document after the
  // switch below.
  ObjectNode* current = CurrentObject();
  Shape* target = EnabledTarget();
  CurrentDocument = p->document;
  // 2.
  FillBitmap32(p->work, 0);
  FillBitmap32(p->document->backupFrame, 0);
  // 3.
  auto* shape = static_cast<Shape*>(p->object->shape);
  // The letter takes the foreground color unless an object with a shape is being edited; then it
  // takes that object's.
  double color[4] = {ForegroundColor.red, ForegroundColor.green, ForegroundColor.blue, ForegroundColor.alpha};
  if (DocumentServices.EditObjectsToolInUse() && current && current->shape) ShapeOf(current)->GetForeColor(color);
  shape->SetForeColor(color);
  DropShadow* shadow = target ? target->dropShadow : nullptr;
  // Borrowed, not copied: the letter points at the user's own shadow, so it shows the latest
  // values. The pointer must be cleared before this function ends, or the preview object would
  // keep a shadow it does not own.
  shape->dropShadow = shadow;
  if (shadow) p->object->flags |= OBJECT_SHADOW_ON;
  else p->object->flags &= ~OBJECT_SHADOW_ON;
  // 4. Object and shadow fit, never enlarged, the object in the middle.
  const double W = p->work->width, H = p->work->height;
  double scale = 1.0;
  if (shadow) {
    // The object stays centered, so the shadow's offset needs room on both sides. A box 50 wide,
    // shadow scale 1 and distance 35 give 120, and in a bitmap 96 wide the factor is 0.8.
    const double across = shape->boxWidth * shadow->scale + 2 * shadow->distance;
    const double down = shape->boxHeight * shadow->scale + 2 * shadow->distance;
    // The scale slider accepts zero and negative values, so the sum can be zero or less; that
    // direction then sets no limit and there is no division by zero.
    if (across > 0) scale = std::min(scale, W / across);
    if (down > 0) scale = std::min(scale, H / down);
  }
  p->document->renderScaleX = p->document->renderScaleY = scale;
  // Positions are multiplied by the render scale, so the center is divided by it first: 48 at a
  // factor of 0.8 becomes 60, which lands on 48 again.
  shape->SetPosition((double)((LONG)W / 2) / scale, (double)((LONG)H / 2) / scale);
  // 5.
  MarkObjectChanged(p->object);
  RenderObjectNode(p->object, 0, NO_BUDGET);
  // The next draw may use another shadow, color or factor, so the rendered result is not kept.
  FreeObjectCache(p->object);
  ObjectServices.RenderPreviewWindow(p->window);
  // 6.
  shape->dropShadow = nullptr;
  CurrentDocument = savedDocument;
  ResumeChanges();
  // 7.
  if (QkDrawInfo* info = DrawBeginQk(item)) {
    DrawBitmapQk(info, p->native, kPreviewInset / 2, kPreviewInset / 2);
    DrawShineBorderQk(info, 0, 0, item->width, item->height);
    DrawEndQk(info);
  }
}

// The shadow's offset vector.
void Offset(const DropShadow* d, double* x, double* y) {
  *x = d->distance * std::cos(-d->direction);
  *y = d->distance * std::sin(-d->direction);
}

// Outside a drag this just sets the cursor. In a drag it turns the mouse position into distance
// and direction, keys both and passes them to the selection. If the target disappears in mid-drag,
// moves change nothing more.
intptr_t PreviewMove(QkHookMessage* m, Preview* p) {
  Shape* target = EnabledTarget();
  if (!p->dragging || !target) {
    SetGadgetCursorQk(m->item, Target() ? kOpenHandCursor : 1);
    return 2;
  }
  DropShadow* d = target->dropShadow;
  // Measured from where the drag began rather than from the last move, so rounding does not add
  // up.
  const double x = p->startX + (m->x - p->mouseX), y = p->startY + (m->y - p->mouseY);
  d->distance = std::sqrt(x * x + y * y);
  // The direction turns by the smallest angle to the new offset: continuously past 0.
  double current = std::fmod(d->direction, kTwoPi);
  // fmod keeps the sign, so -30 degrees would stay -30; this makes it 330. Only the local value is
  // wrapped, the stored direction keeps its full turns.
  if (current < 0) current += kTwoPi;
  // From 350 degrees to a new angle of 10 the difference is -340, which the loops turn into +20.
  // The direction becomes 370 rather than 10, so keys at neighboring frames do not spin the shadow
  // backwards.
  double turn = GetVectorAngle(x, y) - current;
  while (turn > M_PI) turn -= kTwoPi;
  while (turn < -M_PI) turn += kTwoPi;
  d->direction += turn;
  // Needed here because CopyToSelection mutes the listener, and the sliders would otherwise not
  // follow the drag.
  UpdateShadowOptions();
  target->KeyChannel(&d->distanceChannel);
  target->KeyChannel(&d->directionChannel);
  PostChange(CHANGE_OUTLINES_ONLY);
  CopyToSelection(target);
  DrawPreview(m->item, p);
  return 1;
}

}  // namespace

// Tells whether a shadow exists, not whether it is switched on. Accepts null, and serves as the
// filter for the undo record.
LONG HasDropShadow(ObjectNode* object) { return object && object->shape && object->shape->dropShadow ? 1 : 0; }

// The caller owns the result and must release it with FreeShadowPreviewDocument, which undoes the
// removal from the document list.
Document* CreateShadowPreviewDocument(LONG width, LONG height, QkNativeBitmap* native) {
  if (!native) return nullptr;
  NewDocumentSettings s{};
  s.width = width;
  s.height = height;
  s.frames = 1;
  s.frameRate = 30;
  s.pixelAspect = 1.0;
  Document* d = CreateDocument(&s);
  if (!d) return nullptr;
  Remove(&d->node);  // in no document list
  d->coverageBuffer = AllocBitmapQk(width, height, 8);
  d->pressureBuffer = AllocBitmapQk(width, height, 8);
  // One failed buffer gives up the whole document; the free function closes it together with what
  // was allocated.
  if (!d->coverageBuffer || !d->pressureBuffer) {
    FreeShadowPreviewDocument(d);
    return nullptr;
  }
  d->renderScaleX = d->renderScaleY = 1.0;
  return d;
}

void FreeShadowPreviewDocument(Document* d) {
  if (!d) return;
  // Closing the private document is no change of the user's document either.
  SuspendChanges();
  // If the document being freed is the current one, nothing is current afterwards, rather than a
  // pointer to freed memory.
  Document* saved = CurrentDocument == d ? nullptr : CurrentDocument;
  // Creation took the node out of the list, so it is linked again before CloseDocument, which then
  // meets the document as it would an ordinary open one.
  AddTail(&OpenDocumentList, &d->node);
  d->flags &= ~DOC_CHANGED;
  CloseDocument(d);
  CurrentDocument = saved;
  ResumeChanges();
}

// Builds the letter as a filled curve object. The current document and the paint settings are
// global, so they are saved, replaced while the object is made and put back on success and failure
// alike.
ObjectNode* CreateShadowPreviewObject(Document* d) {
  if (!d) return nullptr;
  // The private document's object is news to nobody: the palettes that follow the current
  // object must not take it for the user's.
  SuspendChanges();
  Document* saved = CurrentDocument;
  CurrentDocument = d;
  PaintStateSnapshot state;
  SavePaintState(&state);
  // Fixed settings, in place before the object is created, so that the user's present opacity,
  // mode or paint source does not show in the letter.
  DrawModeStrength = 1.0;
  SetPaintSource(PAINT_SOLID);
  SetDrawMode(DRAWMODE_PAINT);
  PaintOpacity = 1.0;
  ChannelMode = CHANNEL_RGBA;
  ObjectNode* o = CreateObjectNode(nullptr, 0, 0);
  CurveShape* curve = o ? new CurveShape(o, SHAPE_TRANSFORM_BRUSH | SHAPE_FILLED | SHAPE_ANTIALIAS) : nullptr;
  // Packed once, at the first call, and shared by later previews.
  static const PackedOutline letter;
  if (o && (!curve || !CurveFromOutline(letter.bytes, letter.size, curve))) {
    // The curve was made for this node and goes with it, so it is not deleted separately.
    FreeObjectNode(o);
    o = nullptr;
  }
  if (o) RefreshObjectNode(o, 1);
  RestorePaintState(&state);
  CurrentDocument = saved;
  ResumeChanges();
  return o;
}

// Keeps the Preview in the gadget's slot. The slot is null before a successful resize and after
// the bitmaps are freed, so the other messages check it first.
intptr_t ShadowPreviewHook(QkHookMessage* m) {
  QkItem* item = m->item;
  void** slot = GetCustomStructQk(item);
  auto* p = static_cast<Preview*>(*slot);
  switch (m->message) {
    case QK_MSG_RESIZE:
      // The bitmaps have the gadget's size, so a resize rebuilds everything. If that fails the
      // slot holds null and drawing does nothing.
      FreePreview(p);
      *slot = p = MakePreview(item);
      return p ? 1 : 0;
    case QK_MSG_FREE_BITMAPS:
    case QK_MSG_DESTROY:
      FreePreview(p);
      *slot = nullptr;
      return 1;
    case QK_MSG_DRAW:
    case QK_MSG_REDRAW:
      if (p) DrawPreview(item, p);
      return 1;
    case QK_MSG_PRESS: {
      Shape* target = EnabledTarget();
      if (!p || !target) return 1;
      // The start offset and mouse position stay fixed for the whole drag; PreviewMove adds the
      // mouse travel to them.
      Offset(target->dropShadow, &p->startX, &p->startY);
      p->mouseX = m->x, p->mouseY = m->y;
      p->dragging = 1;
      // Recorded once at the press, before a move changes the shadow, so one undo takes back the
      // whole drag.
      RecordShadowUndo();
      return 1;
    }
    case QK_MSG_MOVE:
      if (!p) return 1;
      return PreviewMove(m, p);
    case QK_MSG_RELEASE:
      if (p && p->dragging) {
        // The moves posted outline changes only, so the release asks for the full redraw. If the
        // target is gone by now, just the drag flag is cleared.
        if (EnabledTarget()) {
          PostChange(CHANGE_APPEARANCE);
          DispatchChanges();
        }
        p->dragging = 0;
      }
      return 1;
    default: return 1;
  }
}

// Three states: without a target the values are cleared and disabled; with a shadow switched off
// they are shown but disabled; with one switched on they can be edited. The box itself depends on
// EnableUsable alone, so an object without a shadow can still be given one.
void UpdateShadowOptions() {
  QkPalette* saved = GetCurrentPaletteQk();
  ObjectNode* o = CurrentObject();
  const bool usable = EnableUsable(o);
  Shape* shown = Target();
  if (!SetCurrentPaletteQk(PALETTE_SHADOW_OPTIONS)) return;
  // A null object gives no target, so its flags are not read in that case.
  const bool on = shown && (o->flags & OBJECT_SHADOW_ON);
  if (shown) {
    const DropShadow* d = shown->dropShadow;
    SetGadgetStateQk(GADGET_ENABLE, on ? 1.0 : 0.0);
    SetGadgetStateQk(GADGET_DISTANCE, d->distance);
    // Not wrapped to one turn: a direction dragged past a full circle shows as 370, which the
    // slider accepts.
    SetGadgetStateQk(GADGET_DIRECTION, d->direction * kDegrees);
    SetGadgetStateQk(GADGET_SCALE, d->scale * 100);
    SetGadgetStateQk(GADGET_SOFTNESS, d->softness);
    SetGadgetStateQk(GADGET_OPACITY, d->opacity * 100);
    SetSwatch(d->color);
  } else {
    SetGadgetStateQk(GADGET_ENABLE, 0.0);
    for (LONG id = GADGET_DISTANCE; id <= GADGET_OPACITY; ++id) SetGadgetStateQk(id, 0.0);
    const double black[3] = {0, 0, 0};
    SetSwatch(black);
  }
  for (LONG id = GADGET_DISTANCE; id <= GADGET_COLOR_TEXT; ++id) Modify(id, QK_TAG_DISABLED, on ? 0 : 1);
  Modify(GADGET_ENABLE, QK_TAG_DISABLED, usable ? 0 : 1);
  UpdateGadgetQk(GADGET_PREVIEW);
  SetCurrentPaletteObjQk(saved);
}

void OpenShadowOptions() {
  // One palette at most: if it is already open it is brought forward instead of being built again.
  if (FindPaletteQk(PALETTE_SHADOW_OPTIONS)) {
    ActivatePaletteByIdQk(PALETTE_SHADOW_OPTIONS, 1);
    return;
  }
  InitPaletteQk();
  InitGroupQk();
  const TagItem preview[] = {{QK_TAG_WIDTH, kPreviewSize}, {QK_TAG_HEIGHT, kPreviewSize},
                             {QK_TAG_HOOK, QkTagValue(&ShadowPreviewHook)}, {QK_TAG_CURSOR, kOpenHandCursor},
                             {TAG_DONE, 0}};
  AddGadgetQk(GADGET_PREVIEW, QK_POS_FIRST, 0, QK_GK_CUSTOM, 0, nullptr, preview);
  AddGadgetQk(GADGET_ENABLE, QK_POS_BELOW, QK_REF_PREVIOUS, QK_GK_CHECKBOX, 3, ObjectsText(2701), nullptr);
  // The minimum and maximum limit the value itself, while the shown pair is the span of the
  // slider's display; distance, for one, can go beyond the 200 shown.
  struct Slider {
    LONG id, label, minimum, maximum;
    double shownMin, shownMax;
    char unit;
    const char* unitText;
  };
  constexpr LONG kUnbounded = (LONG)0x80000000, kTop = 0x7fffffff;
  // The order of the rows is the order on screen, since each gadget is placed below the previous
  // one. It need not follow the ids.
  static const Slider kSliders[] = {
      {GADGET_DISTANCE, 2702, 0, kTop, 0, 200, 0, " px"},
      {GADGET_DIRECTION, 2703, kUnbounded, kTop, 0, 360, '\xB0', nullptr},
      {GADGET_SCALE, 2707, kUnbounded, kTop, 0, 200, '%', nullptr},
      {GADGET_OPACITY, 2704, 0, 100, 0, 100, '%', nullptr},
      {GADGET_SOFTNESS, 2705, 0, 255, 0, 20, 0, nullptr},
  };
  for (const Slider& s : kSliders) {
    // The cast through ULONG stops sign extension where pointers have 64 bits: the lowest LONG is
    // passed as 0x80000000 and not with its upper half filled with ones.
    const TagItem tags[] = {{QK_TAG_MINIMUM, (uintptr_t)(ULONG)s.minimum}, {QK_TAG_MAXIMUM, (uintptr_t)(ULONG)s.maximum},
                            {TAG_DONE, 0}};
    QkItem* item = AddGadgetQk(s.id, QK_POS_BELOW, QK_REF_PREVIOUS, QK_GK_SLIDER, 3, ObjectsText(s.label), tags);
    if (!item) continue;
    QkDisplayRecord* shown = GetGadgetDisplayQk(item);
    shown->displayMin = s.shownMin;
    shown->displayMax = s.shownMax;
    shown->unit = s.unit;
    shown->unitText = s.unitText;
  }
  const TagItem swatch[] = {{QK_TAG_HOOK, QkTagValue(ObjectServices.ColorSwatchHook)}, {TAG_DONE, 0}};
  if (QkItem* item = AddGadgetQk(GADGET_SWATCH, QK_POS_BELOW, QK_REF_PREVIOUS, QK_GK_CUSTOM, 1, nullptr, swatch))
    item->flags |= 0x20;  // reports a gadget event when released
  AddTextQk(QK_POS_LEFT_OF, QK_REF_PREVIOUS, ObjectsText(2706));
  EndGroupQk(1, QK_POS_FIRST, 0, nullptr, nullptr);
  const TagItem end[] = {{QK_TAG_CALLBACK, QkTagValue(&ShadowOptionsEvent)}, {TAG_DONE, 0}};
  if (!EndPaletteQk(PALETTE_SHADOW_OPTIONS, ObjectsText(2700), end)) return;
  const TagItem show[] = {{QK_TAG_WINDOW_KIND, QK_WIN_FLOATING}, {QK_TAG_MARGIN, 0}, {TAG_DONE, 0}};
  DisplayPaletteQk(show);
  // The gadgets were created without values, so they are filled from the current object as soon as
  // the palette is displayed.
  UpdateShadowOptions();
}
