/*
 * Implements the animatable shape body: plain value fields for placement, colour, opacity and draw
 * mode, with channels bound to them by pointer. The constructor seeds the fields from the current
 * paint settings, and CreateChannels then binds the channels under the owner's root. SetTime pulls
 * values from the channels into the fields and rebuilds a pair of matrices, toFrame and toObject,
 * that map between object and frame space. Setters work the other way, changing a field and then
 * keying its channel at the current frame. Copying, reading and writing finish or start from the
 * same fields, and SetPaintSource decides which paint channels are unlocked.
 */
#include "objects/shape.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "core/changes.h"
#include "core/chunkio.h"
#include "core/globals.h"
#include "document/document.h"
#include "document/project.h"
#include "engine/brush.h"
#include "engine/brushset.h"
#include "engine/clonesource.h"
#include "engine/drawmodenames.h"
#include "engine/drawmodes.h"
#include "engine/dropshadow.h"
#include "engine/engine.h"
#include "engine/gradient.h"
#include "objects/object_services.h"
#include "objects/objects_strings.h"

namespace {

// KeyframeDefaults bits of the standard channels.
enum : ULONG {
  KEY_DEFAULT_TRANSFORM = 0x1,
  KEY_DEFAULT_SCALE = 0x2,
  KEY_DEFAULT_ROTATION = 0x4,
  KEY_DEFAULT_PIVOT = 0x8,
  KEY_DEFAULT_COLOR = 0x10,
  KEY_DEFAULT_OPACITY = 0x20,
  KEY_DEFAULT_DRAW_MODE = 0x40,
};

constexpr LONG kEffectsGroupId = 57;
constexpr LONG kGroupPaintSource = 6;

// The range tables are not const, because CreateChannels fills in the name list of the draw mode
// pair at run time, and channels keep pointers to these shared objects.
ChannelRange kPositionRange = {0, -1e30, 1e30, 2, 0, 10, 0, 1, 1, 1, 0, nullptr};
ChannelRange kScaleRange = {0, -1e30, 1e30, 3, 0, 0.1, 0, 1, 1, 0.01, 0, nullptr};
// Rotation is held in radians, as UpdateMatrix feeds it straight to cos and sin. 57.29577951308232
// is 180/pi and 0.0174532925199433 is pi/180, one degree in radians.
ChannelRange kRotationRange = {0, -1e30, 1e30, 1, 0, 0.1, 0, 57.29577951308232, 1, 0.0174532925199433, 0, nullptr};
ChannelRange kColorRange = {RANGE_LIMITED, 0, 1, 3, 0, 0.1, 0, 1, 1, 0.01, 0, nullptr};
ChannelRange kUnitRange = {0, 0, 1, 3, 0, 0.1, 0, 1, 1, 0.01, 0, nullptr};
ChannelRange kDrawModeRange = {0, 1, 38, 0, 0, 1, 0, 1, 1, 1, 1, nullptr};
ChannelRange kFilledDrawModeRange = {0, 1, 38, 0, 0, 1, 0, 1, 1, 1, 1, nullptr};

bool Reading() { return OptionFlags & OPT_READING_PROJECT; }

void MakeGroup(ChannelGroup* g, ChannelGroup* parent, ULONG nameId, LONG code, ObjectNode* object) {
  InitChannelGroup(g, parent, ObjectsText(nameId));
  g->id = code;
  SetChannelOwner(g, object, OWNER_SHAPE_CHANNEL);
}

// Binds a channel to the field behind value, so the field must live as long as the channel. The
// keyDefault bit is tested against KeyframeDefaults and passed on as 1 or 0. Extra flags are OR-ed
// in after InitChannel, which keeps whatever flags that call has set.
void MakeChannel(Channel* c, ChannelGroup* parent, ULONG nameId, double* value, ChannelRange* range, LONG code,
                 UWORD ownerKind, ULONG keyDefault, LONG frame, ObjectNode* object, ULONG extraFlags) {
  InitChannel(c, parent, ObjectsText(nameId), value, range, (KeyframeDefaults & keyDefault) ? 1 : 0, frame);
  c->id = code;
  c->flags |= extraFlags;
  SetChannelOwner(c, object, ownerKind);
}

// Composes m = a after b (a applied to the result of b).
void Compose(const double a[6], const double b[6], double out[6]) {
  // The product is built in a local array since out may be the same array as a or b, as in
  // UpdateMatrix. With a scaling by 2 and b moving x by 3, out[2] is 2 * 3 + 0 = 6: b's move gets
  // scaled too.
  const double r[6] = {a[0] * b[0] + a[1] * b[3], a[0] * b[1] + a[1] * b[4], a[0] * b[2] + a[1] * b[5] + a[2],
                       a[3] * b[0] + a[4] * b[3], a[3] * b[1] + a[4] * b[4], a[3] * b[2] + a[4] * b[5] + a[5]};
  memcpy(out, r, sizeof r);
}

void Apply(const double m[6], double* x, double* y) {
  // Both results are computed before either is stored, because y still needs the old x.
  const double fx = m[0] * *x + m[1] * *y + m[2], fy = m[3] * *x + m[4] * *y + m[5];
  *x = fx;
  *y = fy;
}

// With a null object the gradient gets empty tag lists but no channels. The constructor relies on
// this, and CreateChannels adds the channels once the owner is known. Returns null when memory
// runs out.
Gradient* NewGradient(ObjectNode* object) {
  auto* g = static_cast<Gradient*>(AllocMemoryQk(sizeof(Gradient), 1));
  if (!g) return nullptr;
  NewList(&g->colorTags);
  NewList(&g->opacityTags);
  if (object) GradientCreateChannels(g, object);
  return g;
}

// Accepts null. The channel tree is rooted inside the record itself, so it has to be torn down
// before the record's memory goes.
void FreeGradient(Gradient* g) {
  if (!g) return;
  FreeGradientTags(g);
  FreeChannelTree(&g->channels);
  FreeMemoryQk(g);
}

CloneRecord* NewCloneRecord() { return static_cast<CloneRecord*>(AllocMemoryQk(sizeof(CloneRecord), 1)); }

void FreeCloneRecord(CloneRecord* c) {
  if (!c) return;
  // The global may point at the record being freed. Moving it back to the shared settings keeps it
  // from dangling.
  if (CurrentCloneRecord == c) CurrentCloneRecord = &CurrentCloneSettings;
  FreeChannelTree(&c->channels);
  FreeMemoryQk(c);
}

// A new record from the current settings, its channels in the object's group.
CloneRecord* NewAttachedCloneRecord(ObjectNode* object, LONG source, double time) {
  // The settings go in before the channels are attached. The caller owns the result and must
  // handle null.
  CloneRecord* c = NewCloneRecord();
  if (!c) return nullptr;
  CloneCopySettings(c, &CurrentCloneSettings);
  AttachCloneChannels(c, object, source, time);
  return c;
}

// Empties the list from the head, deleting each operation before its entry. The effects group is
// left alone, so the destructor frees it separately and CopyFrom can go on using it.
void FreeEffects(Shape* s) {
  while (MinNode* n = RemHead(&s->effects)) {
    auto* e = reinterpret_cast<EffectEntry*>(n);
    delete e->effect;
    FreeMemoryQk(e);
  }
}

// A zero seek from the current place moves nothing and reports where the file stands. Callers
// treat a negative result as failure.
LONG FilePosition(QkFileInfo* file) { return SeekFileQk(file, 0, QK_SEEK_CURRENT); }

}  // namespace

// --- The effects list ----------------------------------------------------------------------

bool MakeEffectsGroup(Shape* s) {
  // Repeated calls are harmless: an existing group is kept and reported as success.
  if (s->effectsGroup) return true;
  ObjectNode* object = s->object;
  auto* g = InitChannelGroup(nullptr, nullptr, ObjectsText(STR_CHANNEL_EFFECTS));
  if (!g) return false;
  g->id = kEffectsGroupId;
  SetChannelOwner(g, object, OWNER_SHAPE_CHANNEL);
  // The loop leaves the last group among the root's children in after, so the effects group lands
  // behind the other groups and ahead of any plain channels following them, such as opacity.
  MinNode* after = nullptr;
  for (Channel* c = FirstChild(object->channels); c; c = NextChild(c))
    if (c->flags & CHANNEL_GROUP) after = &c->node;
  g->parent = object->channels;
  Insert(&object->channels->children, &g->node, after);
  s->effectsGroup = g;
  return true;
}

EffectEntry* AddEffectEntry(Shape* s, LONG loading) {
  auto* e = static_cast<EffectEntry*>(AllocMemoryQk(sizeof(EffectEntry), 1));
  if (!e) return nullptr;
  // The entry joins the list only once its operation exists, so code walking the list can use
  // e->effect without an entry half made by a failure here.
  e->effect = ObjectServices.NewEffectOp(s->object, loading);
  if (!e->effect) {
    FreeMemoryQk(e);
    return nullptr;
  }
  AddTail(&s->effects, &e->node);
  return e;
}

void RemoveEffectEntry(Shape* s, EffectEntry* e) {
  Remove(&e->node);
  delete e->effect;
  FreeMemoryQk(e);
  // The channel group goes away with the last effect. Clearing the pointer lets MakeEffectsGroup
  // build a new one later.
  if (IsListEmpty(&s->effects) && s->effectsGroup) {
    FreeChannelTree(s->effectsGroup);
    s->effectsGroup = nullptr;
  }
}

// --- Construction ---------------------------------------------------------------------------

Shape::Shape(ObjectNode* owner, LONG shapeKind) : ShapeBody(owner, shapeKind) {
  NewList(&effects);
  if (const Document* d = CurrentDocument) {
    pixelAspect = CurrentPixelAspect();
    time = d->currentTime;
  }
  isNew = 1;
  drawMode = CurrentDrawMode;
  if (PreserveTransparency) flags |= SHAPE_PRESERVE_TRANSPARENCY;
  drawModePressure = DrawModeStrength;
  channelMode = ChannelMode;
  foreColor[0] = ForegroundColor.red, foreColor[1] = ForegroundColor.green;
  foreColor[2] = ForegroundColor.blue, foreColor[3] = ForegroundColor.alpha;
  backColor[0] = BackgroundColor.red, backColor[1] = BackgroundColor.green;
  backColor[2] = BackgroundColor.blue, backColor[3] = BackgroundColor.alpha;
  opacity = PaintOpacity;
  paintSource = PaintSource;
  UpdateMatrix();
  // During a project load no gradient or clone record is prepared here, because ReadBody brings
  // them in from the file. Otherwise the record is made bare, and CreateChannels gives it channels
  // and settings.
  if (!Reading()) {
    if (paintSource == PAINT_GRADIENT) gradient = NewGradient(nullptr);
    else if (paintSource >= PAINT_RUBTHROUGH && paintSource <= PAINT_CLONE_ALIGNED) clone = NewCloneRecord();
  }
}

// Must run after construction and before anything keys or reads a channel. Without an owner there
// is no root to hang channels on, so nothing is made.
void Shape::CreateChannels(ObjectNode* owner) {
  if (!owner) return;
  ChannelGroup* root = owner->channels;
  const LONG frame = CurrentFrame();
  MakeGroup(&transformGroup, root, STR_CHANNEL_TRANSFORM, 3, owner);
  MakeChannel(&xPosition, &transformGroup, STR_CHANNEL_X_POSITION, &positionX, &kPositionRange, 13, OWNER_SHAPE_CHANNEL,
              KEY_DEFAULT_TRANSFORM, frame, owner, CHANNEL_SELECTED);
  MakeChannel(&yPosition, &transformGroup, STR_CHANNEL_Y_POSITION, &positionY, &kPositionRange, 14, OWNER_SHAPE_CHANNEL,
              KEY_DEFAULT_TRANSFORM, frame, owner, CHANNEL_SELECTED);
  MakeChannel(&xScale, &transformGroup, STR_CHANNEL_X_SCALE, &scaleX, &kScaleRange, 15, OWNER_SHAPE_CHANNEL,
              KEY_DEFAULT_SCALE, frame, owner, 0);
  MakeChannel(&yScale, &transformGroup, STR_CHANNEL_Y_SCALE, &scaleY, &kScaleRange, 16, OWNER_SHAPE_CHANNEL,
              KEY_DEFAULT_SCALE, frame, owner, 0);
  MakeChannel(&rotationChannel, &transformGroup, STR_CHANNEL_ROTATION, &rotation, &kRotationRange, 17,
              OWNER_SHAPE_CHANNEL, KEY_DEFAULT_ROTATION, frame, owner, 0);
  MakeGroup(&pivotGroup, root, STR_CHANNEL_PIVOT, 4, owner);
  MakeChannel(&pivotXChannel, &pivotGroup, STR_CHANNEL_PIVOT_X, &pivotX, &kPositionRange, 18, OWNER_SHAPE_CHANNEL,
              KEY_DEFAULT_PIVOT, frame, owner, CHANNEL_SELECTED);
  MakeChannel(&pivotYChannel, &pivotGroup, STR_CHANNEL_PIVOT_Y, &pivotY, &kPositionRange, 19, OWNER_SHAPE_CHANNEL,
              KEY_DEFAULT_PIVOT, frame, owner, CHANNEL_SELECTED);
  MakeGroup(&foreGroup, root, STR_CHANNEL_FORECOLOR, 20, owner);
  // Red, green and blue have channels, but alpha has none, so foreColor[3] cannot be animated. The
  // three extra flag values share 0x20000 and add one distinct bit apiece; the back colour repeats
  // the same three.
  MakeChannel(&foreRed, &foreGroup, STR_CHANNEL_RED, &foreColor[0], &kColorRange, 22, 5, KEY_DEFAULT_COLOR, frame, owner,
              0x24000);
  MakeChannel(&foreGreen, &foreGroup, STR_CHANNEL_GREEN, &foreColor[1], &kColorRange, 23, 5, KEY_DEFAULT_COLOR, frame,
              owner, 0x28000);
  MakeChannel(&foreBlue, &foreGroup, STR_CHANNEL_BLUE, &foreColor[2], &kColorRange, 24, 5, KEY_DEFAULT_COLOR, frame,
              owner, 0x30000);
  MakeGroup(&backGroup, root, STR_CHANNEL_BACKCOLOR, 21, owner);
  MakeChannel(&backRed, &backGroup, STR_CHANNEL_RED, &backColor[0], &kColorRange, 25, 6, KEY_DEFAULT_COLOR, frame, owner,
              0x24000);
  MakeChannel(&backGreen, &backGroup, STR_CHANNEL_GREEN, &backColor[1], &kColorRange, 26, 6, KEY_DEFAULT_COLOR, frame,
              owner, 0x28000);
  MakeChannel(&backBlue, &backGroup, STR_CHANNEL_BLUE, &backColor[2], &kColorRange, 27, 6, KEY_DEFAULT_COLOR, frame,
              owner, 0x30000);

  const bool selection = owner->flags & OBJECT_SELECTION;
  // A selection object carries no gradient or clone data, so records made by the constructor are
  // dropped before channels would be attached to them.
  if (selection) {
    FreeGradient(gradient);
    gradient = nullptr;
    FreeCloneRecord(clone);
    clone = nullptr;
  }
  if (gradient) {
    // The channels must exist before the current gradient is copied in, since the constructor's
    // record has none yet.
    GradientCreateChannels(gradient, owner);
    GradientSetTime(gradient, time);
    GradientCopy(&CurrentGradient, gradient, 0, 0);
  }
  if (clone) {
    CloneCopySettings(clone, &CurrentCloneSettings);
    AttachCloneChannels(clone, owner, paintSource, time);
  }

  // Both ranges share one name list, and it is set before the draw mode channel is created with
  // either of them.
  kDrawModeRange.names = kFilledDrawModeRange.names = GetStringQk(STR_DRAW_MODE_LIST);
  MakeChannel(&opacityChannel, root, STR_CHANNEL_OPACITY, &opacity, &kUnitRange, 28, 7, KEY_DEFAULT_OPACITY, frame, owner,
              0);
  // The range is picked from the flags as they are now. ReadBody picks it again, since a loaded
  // shape's flags can differ.
  MakeChannel(&drawModeChannel, root, STR_CHANNEL_DRAW_MODE, &drawMode,
              (flags & SHAPE_FILLED) ? &kFilledDrawModeRange : &kDrawModeRange, 29, 9, KEY_DEFAULT_DRAW_MODE, frame,
              owner, CHANNEL_HOLD);
  MakeChannel(&pressureChannel, root, STR_CHANNEL_DRAW_MODE_PRESSURE, &drawModePressure, &kUnitRange, 30, 8,
              KEY_DEFAULT_DRAW_MODE, frame, owner, 0);
  if (selection) {
    for (Channel* c : {&foreGroup, &backGroup, &opacityChannel, &pressureChannel}) c->flags |= CHANNEL_LOCKED;
    drawModeChannel.flags |= CHANNEL_LOCKED | CHANNEL_HOLD;
  }
  // SetPaintSource posts and dispatches a change, so the call is bracketed while the object is
  // still being set up. It brings the lock flags into line with the paint source.
  SuspendChanges();
  SetPaintSource(paintSource);
  ResumeChanges();
}

// The owned records go first, taking their own channel trees with them. If the root's children
// were freed first, the gradient and clone would then free trees already gone.
Shape::~Shape() {
  FreeGradient(gradient);
  gradient = nullptr;
  FreeCloneRecord(clone);
  clone = nullptr;
  DropShadowFree(dropShadow);
  dropShadow = nullptr;
  FreeBrush(brush);
  brush = nullptr;
  FreeEffects(this);
  if (effectsGroup) FreeChannelTree(effectsGroup);
  effectsGroup = nullptr;
  // Drains what is left under the root. The loop ends because FreeChannelTree takes the channel
  // off its parent's list, so the first child changes each time.
  if (object) {
    while (Channel* c = FirstChild(object->channels)) FreeChannelTree(c);
  }
}

// Drops the records but leaves paintSource as it was. A later SetPaintSource with a gradient or
// clone source makes a new record.
void Shape::FreePaintSourceData() {
  FreeGradient(gradient);
  gradient = nullptr;
  FreeCloneRecord(clone);
  clone = nullptr;
}

// --- Paint source ---------------------------------------------------------------------------

void Shape::SetPaintSource(LONG source) {
  // These shapes paint solid whatever is asked for. They return before the lock flags are touched
  // and without posting a change.
  if (IsSelectionObject() || (flags & SHAPE_SOLID_ONLY)) {
    paintSource = PAINT_SOLID;
    return;
  }
  auto hide = [](Channel* c, bool hidden) {
    if (!c) return;
    if (hidden) c->flags |= CHANNEL_LOCKED;
    else c->flags &= ~CHANNEL_LOCKED;
  };
  // The pointers are tested first because a shape may have neither record yet. A source that
  // matches no branch below leaves these groups locked.
  hide(gradient ? &gradient->channels : nullptr, true);
  hide(clone ? &clone->channels : nullptr, true);
  hide(&foreGroup, true);
  hide(&backGroup, true);
  bool failed = false;
  if (source == PAINT_SOLID) {
    hide(&foreGroup, false);
    hide(&backGroup, false);
  } else if (source == PAINT_GRADIENT) {
    // The gradient is made on first use and moved to the shape's time. Its channels are unlocked
    // together with the fore colour, while the back colour stays locked.
    if (!gradient) {
      gradient = NewGradient(object);
      if (gradient) GradientSetTime(gradient, time);
    }
    if (gradient) {
      hide(&gradient->channels, false);
      hide(&foreGroup, false);
    } else {
      failed = true;
    }
  } else if (source >= PAINT_RUBTHROUGH && source <= PAINT_CLONE_ALIGNED) {
    // Indexed by distance from PAINT_RUBTHROUGH, so the table must follow the order of the source
    // constants: a source one above it takes entry 1.
    static const ULONG kNames[] = {STR_CHANNEL_RUBTHROUGH, STR_CHANNEL_CLONE, STR_CHANNEL_CLONE_ALIGNED};
    // One record serves all the sources in this range, and only its group name changes between
    // them. Rub-through leaves the group locked.
    if (!clone) clone = NewAttachedCloneRecord(object, source, time);
    if (clone) {
      clone->channels.name = EngineText(kNames[source - PAINT_RUBTHROUGH]);
      if (source != PAINT_RUBTHROUGH) hide(&clone->channels, false);
    } else {
      failed = true;
    }
  }
  // When memory runs out the shape falls back to solid paint, with both colour groups open again,
  // so it never claims a source whose record is absent.
  if (failed) {
    source = PAINT_SOLID;
    hide(&foreGroup, false);
    hide(&backGroup, false);
  }
  // The change is posted first but dispatched only after paintSource is stored, so whoever reacts
  // to the dispatch sees the new source.
  PostChange(CHANGE_OBJECT_DATA);
  paintSource = source;
  DispatchChanges();
}

// --- Transform ------------------------------------------------------------------------------

void Shape::GetPivot(double* x, double* y) const {
  *x = pivotX + referenceWidth / 2;
  *y = pivotY + referenceHeight / 2;
}

// Rebuilds both matrices from the placement fields, so it has to follow any change to them. A
// child folds in its parent's stored matrices, so the parent must be up to date first; children
// are not refreshed from here.
void Shape::UpdateMatrix() {
  const Document* d = CurrentDocument;
  const double dpa = CurrentPixelAspect();
  // The render scale applies only to a top-level shape. A child receives it through its group's
  // matrix, and applying it here as well would scale twice.
  const bool top = !object || !object->parent;
  const double rsx = (d && top) ? d->renderScaleX : 1.0, rsy = (d && top) ? d->renderScaleY : 1.0;
  // When the shape's pixel aspect equals the document's, the two cancel and Sx is simply rsx *
  // scaleX.
  const double Sx = pixelAspect * (rsx * scaleX) / dpa, Sy = rsy * scaleY;
  const double Px = rsx * positionX, Py = rsy * positionY;
  const double c = std::cos(rotation), s = std::sin(rotation);
  double pivX, pivY;
  GetPivot(&pivX, &pivY);
  // Frame from object, with u = x - pivX, v = y - pivY.
  const double a = Sx * c, b = Sy * s / dpa, dd = -dpa * Sx * s, e = Sy * c;
  // The offsets are chosen so that the pivot lands exactly on the position. With no rotation,
  // square pixels, render scale 1, scale 2, pivot x 50 and position x 10, toFrame[2] is 10 - 2 *
  // 50 = -90, and x = 50 maps to 2 * 50 - 90 = 10.
  toFrame[0] = a, toFrame[1] = b, toFrame[2] = Px - a * pivX - b * pivY;
  toFrame[3] = dd, toFrame[4] = e, toFrame[5] = Py - dd * pivX - e * pivY;
  // Object from frame, with X = frame x - Px, Y = frame y - Py.
  const double ix = Sx != 0 ? 1.0 / Sx : 0.0, iy = Sy != 0 ? 1.0 / Sy : 0.0;
  // This is the exact inverse of the matrix above while both scales are nonzero. A zero scale
  // gives a reciprocal of 0 instead of a division by zero: with Sx at 0, every frame point maps to
  // object x = pivX.
  const double a2 = c * ix, b2 = -s * ix / dpa, d2 = dpa * s * iy, e2 = c * iy;
  toObject[0] = a2, toObject[1] = b2, toObject[2] = pivX - a2 * Px - b2 * Py;
  toObject[3] = d2, toObject[4] = e2, toObject[5] = pivY - d2 * Px - e2 * Py;
  // The order differs for the two directions: going out, the shape's own matrix acts first and the
  // group's second; coming back, the group's inverse must act first.
  if (object && object->parent && object->parent->shape) {
    const Shape* group = ShapeOf(object->parent);
    Compose(group->toFrame, toFrame, toFrame);
    Compose(toObject, group->toObject, toObject);
  }
}

void Shape::ObjectToFrame(double* x, double* y) const { Apply(toFrame, x, y); }
void Shape::FrameToObject(double* x, double* y) const { Apply(toObject, x, y); }

// Fills out with four x, y pairs in frame space, going round the box from its origin corner, along
// the width first. Object space is measured from the reference origin: boxX 30 with referenceX 10
// starts at x = 20.
void Shape::GetCorners(double out[8]) const {
  const double x0 = boxX - referenceX, y0 = boxY - referenceY;
  const double pts[8] = {x0, y0, x0 + boxWidth, y0, x0 + boxWidth, y0 + boxHeight, x0, y0 + boxHeight};
  for (int i = 0; i < 8; i += 2) {
    out[i] = pts[i], out[i + 1] = pts[i + 1];
    ObjectToFrame(&out[i], &out[i + 1]);
  }
}

// --- Time and keys --------------------------------------------------------------------------

LONG Shape::CurrentFrame() const { return (LONG)std::trunc(time); }
bool Shape::IsSelectionObject() const { return object && (object->flags & OBJECT_SELECTION); }

// The channel values are refreshed first because UpdateMatrix, called last, reads the position,
// scale, rotation and pivot fields they write.
void Shape::SetTime(double t) {
  time = t;
  if (object) ForEachValueChannel(object->channels, [t](Channel* c) { UpdateChannelValue(c, t); });
  // The list ends in a sentinel node whose successor is null, so testing mln_Succ stops before
  // that node is taken for an entry.
  for (MinNode* n = effects.mlh_Head; n && n->mln_Succ; n = n->mln_Succ)
    if (OperationBody* op = reinterpret_cast<EffectEntry*>(n)->effect) op->SetTime(t);
  if (gradient) GradientSetTime(gradient, t);
  UpdateMatrix();
}

// Keys one value channel, or everything below a group. A channel with a range holds a value, one
// without is a group and is walked recursively. The frame is the time cut to a whole number, so
// 12.9 keys frame 12.
void Shape::KeyChannel(Channel* channel) {
  if (!channel || !object) return;
  const LONG frame = CurrentFrame();
  // Setting a key widens the ranges itself; what counts is whether they grew at all.
  std::vector<std::pair<LONG, LONG>> before;
  // The ranges are noted for the shape's object and all its parents, in the same upward order that
  // the later loop uses to compare them by index.
  for (ObjectNode* o = object; o; o = o->parent) before.push_back({o->timeRange[1], o->timeRange[2]});
  if (channel->range) {
    SetChannelKey(channel, frame);
  } else {
    for (Channel* c = FirstChild(channel); c; c = NextChild(c)) {
      if (c->range) SetChannelKey(c, frame);
      if (!IsListEmpty(&c->children)) KeyChannel(c);
    }
  }
  bool widened = false;
  size_t i = 0;
  for (ObjectNode* o = object; o; o = o->parent, ++i) {
    // Stretches each range to take in the frame, so parents cover their children's keys. A range
    // of 5 to 20 keyed at 25 becomes 5 to 25 and counts as widened; keyed at 10 it stays put and
    // no change is posted.
    if (o->timeRange[1] > frame) o->timeRange[1] = frame;
    if (o->timeRange[2] < frame) o->timeRange[2] = frame;
    widened = widened || o->timeRange[1] != before[i].first || o->timeRange[2] != before[i].second;
  }
  if (widened) {
    PostChange(CHANGE_OBJECT_DATA);
    DispatchChanges();
  }
}

// Looks at the x position keys alone and returns -1 when none comes earlier. The last match wins,
// which relies on keys being in ascending frame order. It compares with the unrounded time, so at
// 12.5 a key on 12 is found.
double Shape::PrevKeyTime() const {
  double found = -1.0;
  for (MinNode* n = xPosition.keys.mlh_Head; n && n->mln_Succ; n = n->mln_Succ) {
    const Keypoint* k = reinterpret_cast<const Keypoint*>(n);
    if (k->frame < time) found = k->frame;
  }
  return found;
}

// The first key past the current time is the nearest, given ascending order, so the search can
// stop there. Returns -1 after the last key.
double Shape::NextKeyTime() const {
  for (MinNode* n = xPosition.keys.mlh_Head; n && n->mln_Succ; n = n->mln_Succ) {
    const Keypoint* k = reinterpret_cast<const Keypoint*>(n);
    if (k->frame > time) return k->frame;
  }
  return -1.0;
}

// --- Setters --------------------------------------------------------------------------------

void Shape::GetForeColor(double out[4]) const { memcpy(out, foreColor, sizeof foreColor); }
void Shape::GetBackColor(double out[4]) const { memcpy(out, backColor, sizeof backColor); }

namespace {
// Keys both channels of the pair at the frame when the first holds a key there.
void KeyPairIfKeyed(Channel* first, Channel* second, LONG frame) {
  // Without a key at this frame the new value stays in the field alone, and the curve is not
  // altered.
  if (!FindChannelKey(first, frame)) return;
  SetChannelKey(first, frame);
  if (second) SetChannelKey(second, frame);
}
}  // namespace

void Shape::SetPosition(double x, double y) {
  positionX = x, positionY = y;
  KeyPairIfKeyed(&xPosition, &yPosition, CurrentFrame());
  UpdateMatrix();
}

void Shape::SetScale(double x, double y) {
  // A zero scale would leave UpdateMatrix with no inverse, so it is replaced by 0.0001, whose
  // reciprocal of 10000 is still usable.
  scaleX = x == 0.0 ? 0.0001 : x;
  scaleY = y == 0.0 ? 0.0001 : y;
  KeyPairIfKeyed(&xScale, &yScale, CurrentFrame());
  UpdateMatrix();
}

void Shape::SetRotation(double radians) {
  rotation = radians;
  KeyPairIfKeyed(&rotationChannel, nullptr, CurrentFrame());
  UpdateMatrix();
}

// The inverse of GetPivot: the field stores the offset from the centre of the reference size. With
// a width of 100, x = 70 is stored as 20, and GetPivot gives back 20 + 50 = 70.
void Shape::SetPivot(double x, double y) {
  pivotX = x - referenceWidth / 2;
  pivotY = y - referenceHeight / 2;
  KeyPairIfKeyed(&pivotXChannel, &pivotYChannel, CurrentFrame());
  UpdateMatrix();
}

// Shifts the whole motion path rather than one frame: the keys on both channels move by the same
// amount, and the channels are then recomputed to match before the matrices are rebuilt.
void Shape::MoveBy(double dx, double dy) {
  positionX += dx, positionY += dy;
  OffsetChannelKeys(&xPosition, dx);
  OffsetChannelKeys(&yPosition, dy);
  RecomputeChannel(&xPosition);
  RecomputeChannel(&yPosition);
  UpdateMatrix();
}

// Unlike SetPosition, this sets a key at the current frame even if none was there. Selection
// objects ignore the call, as their opacity channel is locked.
void Shape::SetOpacity(double value) {
  if (IsSelectionObject()) return;
  opacity = value;
  SetChannelKey(&opacityChannel, CurrentFrame());
}

void Shape::SetDrawMode(LONG mode) {
  if (IsSelectionObject()) return;
  drawMode = mode;
  SetChannelKey(&drawModeChannel, CurrentFrame());
}

void Shape::SetDrawModePressure(double value) {
  if (IsSelectionObject()) return;
  drawModePressure = value;
  SetChannelKey(&pressureChannel, CurrentFrame());
}

// The channel mode has no channel of its own, so it is not keyed and holds for all times.
void Shape::SetChannelMode(LONG mode) {
  if (!IsSelectionObject()) channelMode = mode;
}

// A group paints with its members' own until it is given a colour: Solid comes first, since
// its colour channels take no key while its paint source hides them.
void Shape::SetForeColor(const double color[4]) {
  if (IsSelectionObject()) return;
  memcpy(foreColor, color, sizeof foreColor);
  // The caller's alpha is discarded and the stored colour is made opaque. KeyChannel below then
  // keys red, green and blue together.
  foreColor[3] = 1.0;
  if (paintSource == kGroupPaintSource) SetPaintSource(PAINT_SOLID);
  KeyChannel(&foreGroup);
}

void Shape::SetBackColor(const double color[4]) {
  if (IsSelectionObject()) return;
  memcpy(backColor, color, sizeof backColor);
  backColor[3] = 1.0;
  // As with the fore colour, the switch to solid must precede the keying, because locked colour
  // channels take no key.
  if (paintSource == kGroupPaintSource) SetPaintSource(PAINT_SOLID);
  KeyChannel(&backGroup);
}

void Shape::GetGradient(double* x0, double* y0, double* x1, double* y1) const {
  // The outputs stay untouched when there is no gradient, so callers should set them beforehand.
  // GetCloneSource differs: it writes null and zeros.
  if (!gradient) return;
  *x0 = gradient->startX, *y0 = gradient->startY, *x1 = gradient->endX, *y1 = gradient->endY;
}

void Shape::SetGradient(double x0, double y0, double x1, double y1) {
  if (!gradient) return;
  gradient->startX = x0, gradient->startY = y0, gradient->endX = x1, gradient->endY = y1;
  const LONG frame = CurrentFrame();
  for (Channel* c : {&gradient->startXChannel, &gradient->startYChannel, &gradient->endXChannel, &gradient->endYChannel})
    if (c->range) SetChannelKey(c, frame);
  UpdateMatrix();
}

void Shape::SetCloneSource(Document* source, double x, double y) {
  if (!clone) return;
  // The document is referenced, not owned: FreeCloneRecord releases the channels and the record
  // but not this pointer.
  clone->sourceDocument = source;
  clone->sourceX = x, clone->sourceY = y;
  const LONG frame = CurrentFrame();
  for (Channel* c : {&clone->sourceXChannel, &clone->sourceYChannel})
    if (c->range) SetChannelKey(c, frame);
}

void Shape::GetCloneSource(Document** source, double* x, double* y) const {
  *source = clone ? clone->sourceDocument : nullptr;
  *x = clone ? clone->sourceX : 0;
  *y = clone ? clone->sourceY : 0;
}

void GradientApplyDirection(ObjectNode* object) {
  Shape* s = object ? ShapeOf(object) : nullptr;
  if (!s || !s->gradient) return;
  // The box is passed relative to the reference origin, the same object space that GetCorners
  // uses.
  GradientApplyDirectionToBox(s->gradient, s->boxX - s->referenceX, s->boxY - s->referenceY, s->boxWidth, s->boxHeight,
                              s->CurrentFrame());
}

// --- Effects and brush ----------------------------------------------------------------------

OperationBody* Shape::EffectAt(LONG index, ULONG* entryFlags) {
  LONG i = 0;
  for (MinNode* n = effects.mlh_Head; n && n->mln_Succ; n = n->mln_Succ, ++i) {
    if (i != index) continue;
    auto* e = reinterpret_cast<EffectEntry*>(n);
    if (entryFlags) *entryFlags = e->flags;
    return e->effect;
  }
  return nullptr;
}

bool Shape::AttachBrush(Brush* b) {
  // The shape takes ownership of b and frees the brush it held. The comparison lets the same brush
  // be attached again without being freed, and passing null detaches the old one.
  if (b != brush) FreeBrush(brush);
  brush = b;
  return true;
}

// --- Copying --------------------------------------------------------------------------------

int Shape::CopyFrom(Shape* src, LONG keepIds) {
  // Returns 0 on the first failure and undoes nothing, so the target may then be partly copied.
  // The source must be a different shape, because this one's records are freed before the source's
  // are read.
  if (!src) return 0;
  // 1.
  flags = src->flags;
  boxWidth = src->boxWidth, boxHeight = src->boxHeight;
  referenceWidth = src->referenceWidth, referenceHeight = src->referenceHeight;
  boxX = src->boxX, boxY = src->boxY;
  referenceX = src->referenceX, referenceY = src->referenceY;
  gestureX = src->gestureX, gestureY = src->gestureY;
  isNew = src->isNew;
  opacity = src->opacity, drawMode = src->drawMode, drawModePressure = src->drawModePressure;
  // The paint source has to be in place early, as attaching the clone channels and the closing
  // SetPaintSource call both use it.
  channelMode = src->channelMode, paintSource = src->paintSource;
  memcpy(foreColor, src->foreColor, sizeof foreColor);
  memcpy(backColor, src->backColor, sizeof backColor);
  memcpy(toFrame, src->toFrame, sizeof toFrame);
  memcpy(toObject, src->toObject, sizeof toObject);
  positionX = src->positionX, positionY = src->positionY;
  scaleX = src->scaleX, scaleY = src->scaleY;
  rotation = src->rotation;
  pivotX = src->pivotX, pivotY = src->pivotY;
  pixelAspect = src->pixelAspect;
  // 2.
  Channel* from[] = {&src->transformGroup, &src->foreGroup, &src->backGroup, &src->pivotGroup, &src->xPosition,
                     &src->yPosition, &src->xScale, &src->yScale, &src->rotationChannel, &src->pivotXChannel,
                     &src->pivotYChannel, &src->foreRed, &src->foreGreen, &src->foreBlue, &src->backRed,
                     &src->backGreen, &src->backBlue, &src->opacityChannel, &src->drawModeChannel,
                     &src->pressureChannel};
  // Must list the same channels in the same order as the array above, since keys are copied by
  // matching index. The loop takes its length from the first array alone.
  Channel* to[] = {&transformGroup, &foreGroup, &backGroup, &pivotGroup, &xPosition, &yPosition, &xScale, &yScale,
                   &rotationChannel, &pivotXChannel, &pivotYChannel, &foreRed, &foreGreen, &foreBlue, &backRed,
                   &backGreen, &backBlue, &opacityChannel, &drawModeChannel, &pressureChannel};
  for (size_t i = 0; i < sizeof from / sizeof from[0]; ++i)
    if (!CopyChannelKeys(from[i], to[i])) return 0;
  // 3.
  if (src->gradient) {
    // Existing data is replaced only when the source has some; otherwise the target keeps its own
    // gradient. The new one is set to this shape's time, which is not copied from the source.
    FreeGradient(gradient);
    gradient = NewGradient(object);
    if (!gradient) return 0;
    GradientSetTime(gradient, time);
    if (!GradientCopy(src->gradient, gradient, keepIds, 0)) return 0;
  }
  // 4.
  if (src->clone) {
    FreeCloneRecord(clone);
    clone = NewCloneRecord();
    if (!clone) return 0;
    CloneCopySettings(clone, src->clone);
    AttachCloneChannels(clone, object, paintSource, time);
    if (!CopyChannelKeys(&src->clone->channels, &clone->channels) ||
        !CopyChannelKeys(&src->clone->sourceXChannel, &clone->sourceXChannel) ||
        !CopyChannelKeys(&src->clone->sourceYChannel, &clone->sourceYChannel))
      return 0;
  }
  // 5.
  if (src->brush) {
    // Each shape frees its own brush, so the copy needs a duplicate rather than a shared pointer.
    Brush* copy = DuplicateBrush(src->brush);
    if (!copy) return 0;
    AttachBrush(copy);
  }
  if (src->dropShadow) {
    // The old shadow is cleared first. DropShadowCreateChannels then has to fill in dropShadow,
    // because the copy call right after it passes that field as its target.
    DropShadowFree(dropShadow);
    dropShadow = nullptr;
    if (!DropShadowCreateChannels(this) || !DropShadowCopy(src->dropShadow, dropShadow)) return 0;
  }
  // 6-7.
  FreeEffects(this);
  // The group is needed only when there are effects to copy, and is in place before the first
  // entry is added.
  if (!IsListEmpty(&src->effects) && !MakeEffectsGroup(this)) return 0;
  for (MinNode* n = src->effects.mlh_Head; n && n->mln_Succ; n = n->mln_Succ) {
    const auto* from = reinterpret_cast<const EffectEntry*>(n);
    EffectEntry* e = AddEffectEntry(this, 0);
    if (!e) return 0;
    if (!e->effect->CopyFrom(from->effect, keepIds)) return 0;
    e->flags = from->flags;
  }
  // 8.
  SuspendChanges();
  // The lock flags follow from the paint source, so they are worked out again now that the
  // gradient and clone records are final.
  SetPaintSource(paintSource);
  ResumeChanges();
  return 1;
}

int Shape::CopyBody(ShapeBody* source, LONG keepIds) {
  // Every body in the tree is a Shape; a copy takes a shape of its own kind.
  if (!source || source->kind != kind) return 0;
  return CopyFrom(static_cast<Shape*>(source), keepIds);
}

int Shape::CopyBaseFrom(ShapeBody* source, LONG keepIds) {
  if (!source || source->kind != kind) return 0;
  // The qualified call pins this to Shape's own CopyFrom even if a derived class supplies another.
  // CopyBody leaves that choice open.
  return Shape::CopyFrom(static_cast<Shape*>(source), keepIds);
}

void Shape::KeyPositionChannels() {
  KeyChannel(&xPosition);
  KeyChannel(&yPosition);
}

// --- The SHAP body --------------------------------------------------------------------------

int Shape::WriteBody(QkFileInfo* file) {
  if (!WriteLongBE(file, (LONG)flags) || !WriteLongBE(file, paintSource) || !WriteLongBE(file, channelMode)) return 0;
  for (double v : {referenceWidth, referenceHeight, referenceX, referenceY, gestureX, gestureY, pixelAspect})
    if (!WriteDoubleField(file, v)) return 0;
  if (!GradientWrite(file, gradient) || !WriteCloneRecord(file, clone) || !WriteBrushRecord(file, brush) ||
      !DropShadowWrite(file, dropShadow))
    return 0;
  // The count goes ahead of the entries, so the list is walked once to count and again to write.
  LONG count = 0;
  for (MinNode* n = effects.mlh_Head; n && n->mln_Succ; n = n->mln_Succ) ++count;
  if (!WriteLongBE(file, count)) return 0;
  for (MinNode* n = effects.mlh_Head; n && n->mln_Succ; n = n->mln_Succ) {
    const auto* e = reinterpret_cast<const EffectEntry*>(n);
    if (!WriteLongBE(file, e->effect->PluginId()) || !WriteLongBE(file, (LONG)e->flags) || !e->effect->Write(file))
      return 0;
  }
  const LONG at = FilePosition(file);
  if (at < 0) return 0;
  // Pads to an even file position: ending at 101 adds one zero byte to reach 102. ReadBody skips
  // the same byte.
  return (at & 1) ? WriteByte(file, 0) : 1;
}

// Fields that an older project version lacks are skipped and keep the values they had. Any short
// read returns 0 at once, leaving what was read so far in place.
int Shape::ReadBody(QkFileInfo* file) {
  LONG v = 0;
  if (ReadLongBE(file, &v) != 4) return 0;
  paintSource = v;
  if (ProjectVersionAtLeast(2, 6)) {
    if (ReadLongBE(file, &v) != 4) return 0;
    channelMode = v;
  }
  for (double* field : {&referenceWidth, &referenceHeight, &referenceX, &referenceY})
    if (ReadDoubleField(file, field) < 0) return 0;
  // Version 1.0 files hold no gesture point, so reading one there would swallow the bytes of the
  // next record.
  const bool first = ProjectFileVersion.major == 1 && ProjectFileVersion.minor == 0;
  if (!first && (ReadDoubleField(file, &gestureX) < 0 || ReadDoubleField(file, &gestureY) < 0)) return 0;
  if (ProjectVersionAtLeast(2, 5) && ReadDoubleField(file, &pixelAspect) < 0) return 0;
  // The negated test also catches NaN, which fails every comparison, and isfinite catches
  // infinity. Such a value would otherwise spread through the matrices.
  if (!(pixelAspect > 0) || !std::isfinite(pixelAspect)) pixelAspect = 1.0;
  // CreateChannels may already have made a gradient through SetPaintSource, so it is freed before
  // the pointer is handed over to be filled.
  FreeGradient(gradient);
  gradient = nullptr;
  if (!GradientRead(file, &gradient, object) || !ReadCloneRecord(file, &clone, object) ||
      !ReadBrushRecord(file, object))
    return 0;
  if (ProjectVersionAtLeast(2, 5) && !DropShadowRead(file, this)) return 0;
  isNew = 0;
  // The channel was created before the file's flags applied, so its range is chosen afresh.
  drawModeChannel.range = (flags & SHAPE_FILLED) ? &kFilledDrawModeRange : &kDrawModeRange;
  if (ProjectVersionAtLeast(2, 7)) {
    LONG count = 0;
    if (ReadLongBE(file, &count) != 4) return 0;
    // Each entry takes at least its id and flags: a count the file cannot hold is damage.
    const LONG left = FileSizeQk(file) - FilePosition(file);
    // The product is taken in 64 bits, because a count of 536870912 times 8 is 4294967296, which
    // would wrap to 0 in 32 bits and pass the test.
    if (count < 0 || (int64_t)count * 8 > left) return 0;
    if (count > 0 && !MakeEffectsGroup(this)) return 0;
    for (LONG i = 0; i < count; ++i) {
      LONG id = 0, entryFlags = 0;
      if (ReadLongBE(file, &id) != 4 || ReadLongBE(file, &entryFlags) != 4) return 0;
      EffectEntry* e = AddEffectEntry(this, 1);
      if (!e) return 0;
      e->flags = (ULONG)entryFlags;
      e->effect->SetPluginId(id);
      if (!e->effect->Read(file)) {
        // The entry that failed is taken out again, along with the effects group if no other entry
        // remains. Effects read earlier stay in the list.
        RemoveEffectEntry(this, e);
        return 0;
      }
    }
  }
  const LONG at = FilePosition(file);
  if (at < 0) return 0;
  if (at & 1) {
    UBYTE pad = 0;
    if (ReadFileQk(file, &pad, 1) != 1) return 0;
  }
  SuspendChanges();
  // Runs after the gradient and clone have been read, so SetPaintSource unlocks the loaded records
  // and makes a new one only if the file gave none.
  SetPaintSource(paintSource);
  ResumeChanges();
  return 1;
}

// --- Operations ---------------------------------------------------------------------------

GroupShape* AsGroupShape(ShapeBody* shape) {
  // The kind field decides the cast, so a shape must carry SHAPE_KIND_GROUP only if it really is a
  // GroupShape. Null and other kinds give null.
  return (shape && shape->kind == SHAPE_KIND_GROUP) ? static_cast<GroupShape*>(shape) : nullptr;
}

