// The Object Options palette: the current object's name, position, scale and rotation and
// its drawing options, applied to every selected object (a group's options to its whole
// subtree). It keeps no object between events: each reads the current object anew.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/changes.h"
#include "core/globals.h"
#include "document/document.h"
#include "document/document_services.h"
#include "document/undo.h"
#include "engine/brush.h"
#include "objects/object_services.h"
#include "objects/objectoptions.h"
#include "objects/objects_strings.h"
#include "objects/shape.h"
#include "objects/operation.h"

namespace {

// The order of the gadget numbers matters: the code loops from GADGET_NAME to GADGET_ROTATION,
// tests for ids up to GADGET_TRANSFORM_BRUSH and indexes tables with them. The first entry is the
// id of the palette itself.
enum : LONG {
  PALETTE_OBJECT_OPTIONS = 16,
  GADGET_NAME = 1,
  GADGET_X = 2,
  GADGET_Y = 3,
  GADGET_X_SCALE = 4,
  GADGET_Y_SCALE = 5,
  GADGET_ROTATION = 6,
  GADGET_TRANSFORM_BRUSH = 7,
  GADGET_MODE = 8,
  GADGET_SELECTION = 9,
  GADGET_CHANNELS = 10,
  GADGET_ANTIALIAS = 11,
};
constexpr ULONG kWatched = 0x4600f;
constexpr ULONG kSelectionModes = SHAPE_SELECT_ADD | SHAPE_SELECT_SUBTRACT | SHAPE_SELECT_INTERSECT;
constexpr ULONG kWandNoTransform = 0x10;  // a wand shape has no scale and rotation channels
// The palette shows degrees and shapes hold radians: an entry of 90 is stored as about 1.5708.
constexpr double kDegrees = 57.29577951308232, kRadians = 0.017453292519943295;

// Non-null only while the palette is shown; ListenWhileShown sets and clears it.
ChangeListener* gListener = nullptr;
// While a change is applied: the gadget, its value and text (the undo filter reads them).
LONG gGadget = 0;
double gValue = 0;
// Borrowed from the caller of ApplyGadget, so whatever must outlast the event has to be copied.
const char* gText = "";

void SetState(LONG id, double v) { SetGadgetStateQk(id, v); }
void Modify(LONG id, uint32_t tag, uintptr_t value) {
  const TagItem tags[] = {{tag, value}, {TAG_DONE, 0}};
  ModifyItemQk(id, tags);
}
void Enable(LONG id, bool on) { Modify(id, QK_TAG_DISABLED, on ? 0 : 1); }
void Show(LONG id, bool on) { Modify(id, QK_TAG_HIDDEN, on ? 0 : 1); }

bool Filled(const Shape* s) { return s->flags & SHAPE_FILLED; }
// The selection mode of the flags: 1 Replace, 2 Add, 3 Subtract, 4 Intersect.
LONG SelectionMode(ULONG flags) {
  // Without any of the bits the mode is Replace. If several were set, the first one tested would
  // win: Add, then Subtract, then Intersect.
  return (flags & SHAPE_SELECT_ADD) ? 2 : (flags & SHAPE_SELECT_SUBTRACT) ? 3 : (flags & SHAPE_SELECT_INTERSECT) ? 4 : 1;
}

// Which option gadgets apply to one shape.
struct Applies {
  bool mode, transformBrush, selection, channels;
};
// The object must have a shape, as its kind is read without a test.
Applies ApplyTo(const ObjectNode* o) {
  const Shape* s = ShapeOf(o);
  const LONG k = s->kind;
  // Transforming the brush needs a brush and an unfilled shape. Selection modes belong to
  // selection objects and channels to the others, so one shape never gets both.
  return Applies{k == SHAPE_KIND_CURVE || k == SHAPE_KIND_STROKE || k == SHAPE_KIND_TEXT || k == SHAPE_KIND_ERASER,
                 s->brush && !Filled(s), (o->flags & OBJECT_SELECTION) != 0,
                 !(o->flags & OBJECT_SELECTION) && k != SHAPE_KIND_ERASER};
}

// Answers both the undo filter and ApplyObjectOption, so that undo records what is about to
// change. A group says yes to the options that are handed down, because its own flags say nothing
// about its members'.
bool ChangeWouldHappen(ObjectNode* o, LONG gadget, double value, const char* text) {
  Shape* s = o->shape ? ShapeOf(o) : nullptr;
  if (!s) return false;
  const bool group = s->kind == SHAPE_KIND_GROUP;
  switch (gadget) {
    case GADGET_NAME: return !o->name || strcmp(o->name, text) != 0;
    case GADGET_X: return value != s->positionX;
    case GADGET_Y: return value != s->positionY;
    case GADGET_X_SCALE: return value != s->scaleX;
    case GADGET_Y_SCALE: return value != s->scaleY;
    // The entry is in degrees; this is the same product that ApplyObjectOption passes to
    // SetRotation.
    case GADGET_ROTATION: return value * kRadians != s->rotation;
    case GADGET_TRANSFORM_BRUSH: return group || (s->brush && !Filled(s));
    // The pop-up counts from 1: 1 is Stroked, 2 is Filled.
    case GADGET_MODE: return group || Filled(s) != (value == 2);
    case GADGET_SELECTION: {
      if (group) return true;
      const LONG mode = (LONG)value;
      // Replace has no bit of its own, so choosing it is a change when any of the three is set.
      if (mode == 1) return (s->flags & kSelectionModes) != 0;
      const ULONG bit = mode == 2 ? SHAPE_SELECT_ADD : mode == 3 ? SHAPE_SELECT_SUBTRACT : SHAPE_SELECT_INTERSECT;
      return !(s->flags & bit);
    }
    case GADGET_CHANNELS: return s->channelMode != (LONG)value;
    // Left to ApplyObjectOption, which compares the flag itself.
    case GADGET_ANTIALIAS: return true;
    default: return false;
  }
}

void Listener(ULONG flags, void*) {
  if (flags & kWatched) UpdateObjectOptions();
}

// The gadget the event came from, applied to every selected object and, for the drawing
// options of a group, to every shape of its subtree.
void ApplyGadget(LONG id, double value, const char* text) {
  Document* d = CurrentDocument;
  if (!d || !d->currentObject) return;
  // Indexed by gadget id, with entry 0 unused. X and Y share an undo id, as do the two scales.
  static const ULONG kUndoIds[] = {0, 8108, 8100, 8100, 8101, 8101, 8102, 8107};
  // These must be set before the undo call, whose filter gets only the object and reads the rest
  // from here. The undo call in turn must come before the first object is altered.
  gGadget = id, gValue = value, gText = text ? text : "";
  if (id <= GADGET_TRANSFORM_BRUSH) {
    RecordSelectedPaintUndoById(kUndoIds[id], SNAPSHOT_CHANGED, ObjectOptionsWouldChange);
  } else {
    const char* name = id == GADGET_MODE        ? "Object Mode Change"
                       : id == GADGET_SELECTION ? "Selection Mode Change"
                       : id == GADGET_CHANNELS  ? "Channel Change"
                                                : "Anti-Alias Change";
    RecordSelectedPaintUndo(name, SNAPSHOT_CHANGED, ObjectOptionsWouldChange);
  }
  // Each member holds these options itself, so a group passes them down. Name, position, scale,
  // rotation and channels are applied to the group alone.
  const bool deep = id == GADGET_TRANSFORM_BRUSH || id == GADGET_ANTIALIAS || id == GADGET_MODE || id == GADGET_SELECTION;
  bool changed = false;
  for (ObjectNode* o = NextSelectedObject(nullptr); o; o = NextSelectedObject(o)) {
    if (!o->shape) continue;
    // The call stands to the left of the || so that it runs for every object; the other way round,
    // the first change would stop the rest from being applied.
    changed = ApplyObjectOption(id, o) || changed;
    if (deep && o->shape->kind == SHAPE_KIND_GROUP)
      for (ObjectNode* m = NextObjectInSubtree(o, o); m; m = NextObjectInSubtree(m, o))
        if (m->shape) changed = ApplyObjectOption(id, m) || changed;
  }
  // From here on ObjectOptionsWouldChange answers 0 for any object, as no gadget has the number 0.
  gGadget = 0;
  if (changed) {
    PostChange(CHANGE_APPEARANCE);
    DispatchChanges();
  }
}

intptr_t ObjectOptionsEvent(QkEvent* e) {
  if (ListenWhileShown(e, &gListener, Listener)) return 0;
  switch (e->type) {
    case QK_EV_GADGET: {
      // Playback and tracking are stopped for each gadget event, even for an entry that is still
      // being typed.
      DocumentServices.StopTransport();
      ObjectServices.TrackerStopAnalysis();
      const LONG id = e->code;
      // Typed entries act once they are completed; pop-ups and check boxes at once.
      if (id >= GADGET_NAME && id <= GADGET_ROTATION && !(e->qualifier & QK_QUAL_RELEASED)) break;
      QkPalette* saved = GetCurrentPaletteQk();
      // The name is read from the current palette, so this one is made current for the moment and
      // the earlier one put back before the change is applied.
      SetCurrentPaletteQk(PALETTE_OBJECT_OPTIONS);
      const double value = e->item ? e->item->value : e->number;
      const char* text = id == GADGET_NAME ? GetGadgetTextQk(GADGET_NAME) : "";
      // The change works from this copy and not from the gadget's own text. A longer name is cut
      // to 255 bytes.
      char copy[256];
      snprintf(copy, sizeof copy, "%s", text);
      SetCurrentPaletteObjQk(saved);
      ApplyGadget(id, value, copy);
      break;
    }
    default: break;
  }
  return 0;
}

}  // namespace

// True means the event was one of these two and is dealt with. The caller keeps the handle: a
// second shown event adds no second listener, and closing clears the handle so that the next
// opening adds one again.
bool ListenWhileShown(const QkEvent* e, ChangeListener** handle, ChangeCallback listener) {
  if (e->type == QK_EV_SHOWN) {
    if (!*handle) *handle = AddChangeListener(listener, nullptr, 0);
    return true;
  }
  if (e->type == QK_EV_CLOSED) {
    RemoveChangeListener(*handle);
    *handle = nullptr;
    return true;
  }
  return false;
}

LONG ObjectOptionsWouldChange(ObjectNode* object) {
  return object && ChangeWouldHappen(object, gGadget, gValue, gText) ? 1 : 0;
}

// Returns 1 only when the shape was altered and marked as changed. The gadget being applied takes
// its value from gValue; any other id is read from its gadget in the current palette.
LONG ApplyObjectOption(LONG id, ObjectNode* o) {
  Shape* s = o && o->shape ? ShapeOf(o) : nullptr;
  if (!s) return 0;
  const double value = id == gGadget ? gValue : GetGadgetValueQk(id);
  if (!ChangeWouldHappen(o, id, value, gText)) return 0;
  switch (id) {
    case GADGET_NAME: {
      // The name gets memory of its own because gText is only borrowed. If there is none, the old
      // name stays.
      char* owned = static_cast<char*>(AllocMemoryQk(strlen(gText) + 1, 0));
      if (owned) {
        strcpy(owned, gText);
        SetObjectName(o, owned);
      }
      // A new name does not alter the drawing, so the object is not marked and ApplyGadget posts
      // no appearance change for it.
      return 0;
    }
    case GADGET_X:
    case GADGET_Y:
      // SetPosition takes both coordinates, so the one not edited is passed its present value, and
      // both channels are keyed together.
      s->SetPosition(id == GADGET_X ? value : s->positionX, id == GADGET_Y ? value : s->positionY);
      s->KeyChannel(&s->xPosition);
      s->KeyChannel(&s->yPosition);
      break;
    case GADGET_X_SCALE:
    case GADGET_Y_SCALE:
      s->SetScale(id == GADGET_X_SCALE ? value : s->scaleX, id == GADGET_Y_SCALE ? value : s->scaleY);
      s->KeyChannel(&s->xScale);
      s->KeyChannel(&s->yScale);
      break;
    case GADGET_ROTATION:
      s->SetRotation(value * kRadians);
      s->KeyChannel(&s->rotationChannel);
      break;
    case GADGET_TRANSFORM_BRUSH:
      // A group returns here with nothing changed; its members are reached by the walk in
      // ApplyGadget.
      if (s->kind == SHAPE_KIND_GROUP || !s->brush || Filled(s) || ((s->flags & SHAPE_TRANSFORM_BRUSH) != 0) == (value != 0))
        return 0;
      if (value != 0) s->flags |= SHAPE_TRANSFORM_BRUSH;
      else s->flags &= ~SHAPE_TRANSFORM_BRUSH;
      break;
    case GADGET_MODE:
      // Asked again because ChangeWouldHappen lets every group through.
      if (Filled(s) == (value == 2)) return 0;
      if (value == 2) {
        s->flags |= SHAPE_FILLED;
      } else {
        s->flags &= ~SHAPE_FILLED;
        // A group's brush would lay itself over every member's own: the members without one
        // get theirs as the walk reaches them.
        if (!s->brush && s->kind != SHAPE_KIND_GROUP) s->AttachBrush(DuplicateBrush(CurrentBrush));
      }
      break;
    case GADGET_SELECTION: {
      const LONG mode = (LONG)value;
      if (SelectionMode(s->flags) == mode) return 0;
      // All three bits are cleared first, so at most one is set afterwards.
      s->flags &= ~kSelectionModes;
      // Both tables are indexed by the pop-up's value: 3 sets the Subtract bit and joins the
      // Subtract suffix to the name. Entries 0 and 1 are unused, as Replace has neither bit nor
      // suffix.
      static const ULONG kBits[] = {0, 0, SHAPE_SELECT_ADD, SHAPE_SELECT_SUBTRACT, SHAPE_SELECT_INTERSECT};
      static const ULONG kSuffix[] = {0, 0, STR_COMBINE_ADD, STR_COMBINE_SUBTRACT, STR_COMBINE_INTERSECT};
      if (mode >= 2 && mode <= 4) {
        s->flags |= kBits[mode];
        JoinObjectName(o, ObjectsText(kSuffix[mode]));
      } else {
        JoinObjectName(o, "");
      }
      break;
    }
    case GADGET_CHANNELS:
      s->SetChannelMode((LONG)value);
      PostChange(CHANGE_OBJECT_SELECTION);
      break;
    case GADGET_ANTIALIAS:
      if (((s->flags & SHAPE_ANTIALIAS) != 0) == (value != 0)) return 0;
      if (value != 0) s->flags |= SHAPE_ANTIALIAS;
      else s->flags &= ~SHAPE_ANTIALIAS;
      break;
    default: return 0;
  }
  // Only cases that broke out of the switch arrive here; those that found nothing to do have
  // already returned 0.
  MarkObjectChanged(o);
  return 1;
}

// Does nothing when the palette cannot be made current. Both later exits put back the palette that
// was current before.
void UpdateObjectOptions() {
  QkPalette* saved = GetCurrentPaletteQk();
  if (!SetCurrentPaletteQk(PALETTE_OBJECT_OPTIONS)) return;
  Document* d = CurrentDocument;
  ObjectNode* o = d ? d->currentObject : nullptr;
  Shape* s = o && o->shape ? ShapeOf(o) : nullptr;
  if (!s) {
    Modify(GADGET_NAME, QK_TAG_TEXT_VALUE, QkTagValue(" "));
    for (LONG id = GADGET_X; id <= GADGET_ROTATION; ++id) SetState(id, 0.0);
    for (LONG id = GADGET_NAME; id <= GADGET_ROTATION; ++id) Enable(id, false);
    for (LONG id = GADGET_TRANSFORM_BRUSH; id <= GADGET_ANTIALIAS; ++id) Show(id, false);
    RebuildPaletteQk();
    SetCurrentPaletteObjQk(saved);
    return;
  }
  // 3. Which options apply, and their values.
  Applies show{};
  // A working copy for display: the merging below changes this value and never the shape.
  ULONG flags = s->flags;
  bool mixedFill = false, mixedBrush = false, mixedAlias = false, mixedSelection = false;
  if (s->kind != SHAPE_KIND_GROUP) {
    show = ApplyTo(o);
  } else {
    // Starts with everything shown, and each member then takes away what does not apply to it, so
    // an option stays only if it suits all of them. Nested groups are skipped and their members
    // are met by the same walk.
    show = Applies{true, true, true, true};
    const ObjectNode* first = nullptr;
    for (ObjectNode* m = NextObjectInSubtree(o, o); m; m = NextObjectInSubtree(m, o)) {
      if (m->shape && m->shape->kind == SHAPE_KIND_GROUP) continue;
      if (!m->shape) {
        // A single member without a shape, such as an operation, hides all four options and ends
        // the walk.
        show.mode = show.transformBrush = show.selection = show.channels = false;
        break;
      }
      const Applies a = ApplyTo(m);
      show.mode &= a.mode, show.transformBrush &= a.transformBrush;
      show.selection &= a.selection, show.channels &= a.channels;
      const ULONG f = m->shape->flags;
      // The first member's flags become the reference with which each later one is compared.
      if (!first) {
        first = m;
        flags = f;
        continue;
      }
      mixedFill |= (f & SHAPE_FILLED) != (flags & SHAPE_FILLED);
      mixedBrush |= (f & SHAPE_TRANSFORM_BRUSH) != (flags & SHAPE_TRANSFORM_BRUSH);
      mixedAlias |= (f & SHAPE_ANTIALIAS) != (flags & SHAPE_ANTIALIAS);
      mixedSelection |= (f & kSelectionModes) != (flags & kSelectionModes);
    }
    // Mixed members are shown by a fixed choice: Stroked, both boxes ticked, and Replace. A group
    // with one Add and one Subtract member therefore shows Replace.
    if (mixedFill) flags &= ~SHAPE_FILLED;
    if (mixedBrush) flags |= SHAPE_TRANSFORM_BRUSH;
    if (mixedAlias) flags |= SHAPE_ANTIALIAS;
    if (mixedSelection) flags &= ~kSelectionModes;
  }
  // The pop-up has seven entries, so a mode of 8 or more is shown as the first, RGBA.
  const LONG channelMode = s->channelMode >= 8 ? 1 : s->channelMode;
  // 4.
  Modify(GADGET_NAME, QK_TAG_TEXT_VALUE, QkTagValue(o->name ? o->name : ""));
  SetState(GADGET_X, s->positionX);
  SetState(GADGET_Y, s->positionY);
  // Such a wand shows 0 for both scales and the rotation, and the three gadgets are disabled.
  const bool noTransform = s->kind == SHAPE_KIND_WAND && (s->flags & kWandNoTransform);
  SetState(GADGET_X_SCALE, noTransform ? 0.0 : s->scaleX);
  SetState(GADGET_Y_SCALE, noTransform ? 0.0 : s->scaleY);
  SetState(GADGET_ROTATION, noTransform ? 0.0 : s->rotation * kDegrees);
  for (LONG id = GADGET_X_SCALE; id <= GADGET_ROTATION; ++id) Enable(id, !noTransform);
  for (LONG id = GADGET_NAME; id <= GADGET_Y; ++id) Enable(id, true);
  // 5-6.
  SetState(GADGET_TRANSFORM_BRUSH, (flags & SHAPE_TRANSFORM_BRUSH) ? 1.0 : 0.0);
  SetState(GADGET_ANTIALIAS, (flags & SHAPE_ANTIALIAS) ? 1.0 : 0.0);
  SetState(GADGET_CHANNELS, channelMode);
  SetState(GADGET_MODE, (flags & SHAPE_FILLED) ? 2.0 : 1.0);
  SetState(GADGET_SELECTION, SelectionMode(flags));
  Show(GADGET_ANTIALIAS, true);
  Show(GADGET_MODE, show.mode);
  Show(GADGET_TRANSFORM_BRUSH, show.transformBrush);
  Show(GADGET_CHANNELS, show.channels);
  Show(GADGET_SELECTION, show.selection);
  // Rebuilt after the last Show and while this palette is still the current one.
  RebuildPaletteQk();
  SetCurrentPaletteObjQk(saved);
}

// Ends in one of three ways: an operation's own editor, the open palette brought forward, or a new
// palette built and shown.
void OpenObjectOptions() {
  Document* d = CurrentDocument;
  ObjectNode* o = d ? d->currentObject : nullptr;
  // An operation is edited in its own editor, and no palette opens.
  if (o && o->operation && !o->shape) {
    // The object is marked and the change posted only when Edit returns nonzero.
    if (auto* op = dynamic_cast<Operation*>(o->operation); op && op->Edit()) {
      MarkObjectChanged(o);
      PostChange(CHANGE_APPEARANCE);
      DispatchChanges();
    }
    return;
  }
  if (FindPaletteQk(PALETTE_OBJECT_OPTIONS)) {
    ActivatePaletteByIdQk(PALETTE_OBJECT_OPTIONS, 1);
    return;
  }
  const LONG wide = 15;
  // Pop-up values count from 1 in the order of these texts, and the code that applies them tests
  // for 2 as Filled. The texts must not be put in another order.
  const TagItem mode[] = {{QK_TAG_CHARS_WIDE, (uintptr_t)wide}, {QK_TAG_ITEM_TEXT, QkTagValue("Stroked,Filled")},
                          {QK_TAG_GAP_BEFORE, 10}, {TAG_DONE, 0}};
  // The chosen number goes straight to SetChannelMode, so this order has to match the numbering of
  // the channel modes.
  const TagItem channels[] = {{QK_TAG_CHARS_WIDE, (uintptr_t)wide},
                              {QK_TAG_ITEM_TEXT, QkTagValue("RGBA,RGB,Red,Green,Blue,Alpha,Inverted Alpha")},
                              {TAG_DONE, 0}};
  // Values 2 to 4 index the bit and suffix tables in ApplyObjectOption.
  const TagItem selection[] = {{QK_TAG_CHARS_WIDE, (uintptr_t)wide},
                               {QK_TAG_ITEM_TEXT, QkTagValue("Replace,Add,Subtract,Intersect")}, {TAG_DONE, 0}};
  InitPaletteQk();
  InitGroupQk();
  // Wide enough for a name with a number and a selection mode ("Rectangle Select (+)").
  const TagItem name[] = {{QK_TAG_CHARS_WIDE, 24}, {TAG_DONE, 0}};
  AddGadgetQk(GADGET_NAME, QK_POS_FIRST, 0, QK_GK_TEXT, 4, ObjectsText(2801), name);
  // Indexed by gadget id, with the first two entries unused. Text 2806 is left out because it
  // labels the brush check box below.
  static const ULONG kLabels[] = {0, 0, 2802, 2803, 2804, 2805, 2807};
  for (LONG id = GADGET_X; id <= GADGET_ROTATION; ++id)
    AddGadgetQk(id, QK_POS_BELOW, QK_REF_PREVIOUS, QK_GK_REAL, 3, ObjectsText(kLabels[id]), nullptr);
  AddGadgetQk(GADGET_MODE, QK_POS_BELOW, QK_REF_PREVIOUS, QK_GK_POPUP, 3, "Mode", mode);
  AddGadgetQk(GADGET_CHANNELS, QK_POS_BELOW, QK_REF_PREVIOUS, QK_GK_POPUP, 3, "Channels", channels);
  // Placed from the gadget before the previous one, which is Mode, and so in the same place as
  // Channels. For a single shape at most one of the two is shown.
  AddGadgetQk(GADGET_SELECTION, QK_POS_BELOW, QK_REF_BEFORE_PREVIOUS, QK_GK_POPUP, 3, "Selection", selection);
  AddGadgetQk(GADGET_ANTIALIAS, QK_POS_BELOW, QK_REF_PREVIOUS, QK_GK_CHECKBOX, 3, "Anti-Alias", nullptr);
  AddGadgetQk(GADGET_TRANSFORM_BRUSH, QK_POS_BELOW, QK_REF_PREVIOUS, QK_GK_CHECKBOX, 3, ObjectsText(2806), nullptr);
  EndGroupQk(1, QK_POS_FIRST, 0, nullptr, nullptr);
  const TagItem end[] = {{QK_TAG_CALLBACK, QkTagValue(&ObjectOptionsEvent)}, {TAG_DONE, 0}};
  if (!EndPaletteQk(PALETTE_OBJECT_OPTIONS, ObjectsText(2800), end)) return;
  const TagItem show[] = {{QK_TAG_WINDOW_KIND, QK_WIN_FLOATING}, {QK_TAG_MARGIN, 0}, {TAG_DONE, 0}};
  DisplayPaletteQk(show);
  // The library fills the gadgets of an open palette only.
  UpdateObjectOptions();
}
