/*
 * Builds the palette of an effect from its parameter list, turns what the user does there into new
 * channel values, and shows the effect at work on a small copy of the frame. BuildEffectPalette
 * makes the gadgets and ties each to its parameter; HandleEffectPaletteEvent finds the parameter
 * again and ParameterEvent writes the value, keys it, runs the preview and asks for a new render.
 * Undo is recorded before a value is written. Picks with a tool bypass the gadgets: they share the
 * single record gPick, which must be ended before its palette or instance goes. Changes are posted
 * first and delivered by DispatchChanges at the end of an action, and a listener carries changes
 * made elsewhere back into the open palettes.
 */
#include "effects/effectpalette.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/changes.h"
#include "core/globals.h"
#include "document/document.h"
#include "document/document_services.h"
#include "document/objects.h"
#include "document/undo.h"
#include "effects/effectop.h"
#include "effects/effects.h"
#include "effects/gadgets.h"
#include "effects/modulehost.h"
#include "effects/native.h"
#include "effects/passes.h"
#include "engine/quadmap.h"
#include "objects/shape.h"
#include "palettes/colorpicker.h"
#include "palettes/gadgethelp.h"
#include "palettes/paintcolors.h"
#include "palettes/palette_services.h"
#include "timeline/keyframedialogs.h"
#include "timeline/timelinegadget.h"
#include "timeline/timelinepalette.h"
#include "tools/picktool.h"
#include "tools/tools.h"
#include "tools/viewtools.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
const char kEnableChange[] = "Effect Enable Change";
const char kDelete[] = "Delete";
// Page k is group 1000 + k. With at most ten pages the ids end at 1009, clear of the preview and
// button groups.
constexpr LONG kPageGroup = 1000;   // + page
constexpr LONG kPreviewGroup = 1100;
constexpr LONG kButtonGroup = 1101;
constexpr LONG kMostPages = 10;

EffectParameter* ParameterOf(MinNode* n) { return reinterpret_cast<EffectParameter*>(n); }

// Stops at the list's tail node, the one without a successor. The successor is read after f
// returns, so f must not unlink or free the parameter it is given.
template <class F>
void ForEachParameter(PluginInstance* instance, F f) {
  for (MinNode* n = instance->parameters.mlh_Head; n && n->mln_Succ; n = n->mln_Succ) f(ParameterOf(n));
}

// The second and third parts of a colour or point follow their first part in the list.
EffectParameter* NextPart(EffectParameter* p) {
  // Yields null at the end of the list and when the next parameter starts something of its own.
  // For a colour p, NextPart(p) is its second value and NextPart(NextPart(p)) its third; a plain
  // number followed by another plain number has no next part.
  MinNode* n = p ? p->node.mln_Succ : nullptr;
  return n && n->mln_Succ && (ParameterOf(n)->flags & PARAM_LATER_PART) ? ParameterOf(n) : nullptr;
}

// Points straight at the channel's current value, or is null when there is no parameter or no
// channel. Value then reads 0 and SetValue does nothing, which is why callers can pass them the
// result of NextPart unchecked.
double* ValueOf(EffectParameter* p) { return p && p->channel ? p->channel->value : nullptr; }
double Value(EffectParameter* p) {
  const double* v = ValueOf(p);
  return v ? *v : 0.0;
}
void SetValue(EffectParameter* p, double v) {
  if (double* d = ValueOf(p)) *d = v;
}

// Leaves *value untouched when the tag is absent, so a caller sets its default before the call.
bool HasTag(const EffectParameter* p, uint32_t tag, uintptr_t* value = nullptr) {
  const TagItem* cursor = p->tags;
  while (const TagItem* t = NextTagItem(&cursor))
    if (t->ti_Tag == tag) {
      if (value) *value = t->ti_Data;
      return true;
    }
  return false;
}

bool Disabled(const PluginInstance* instance) { return instance->flags & INSTANCE_DISABLED; }

// Call this before the new value is written: the snapshot is what undo goes back to. An instance
// that belongs to no object records nothing.
void RecordParameterUndo(PluginInstance* instance) {
  if (instance->object) RecordObjectUndo(kEffectParameterChange, instance->object, SNAPSHOT_CHANGED);
}

void ShowInTimeline(Channel* const* channels, LONG count) {
  if (count > 0) ShowTimelineChannels(TimelinePaletteGadget, channels, count);
}

// The callback gets the address of the live value and may change it, so callers run it before they
// key the value or draw the gadgets for the last time. Only a native plug-in has a record to pass;
// for the other kinds the first argument is null.
void NotifyChangeCallback(PluginInstance* instance, EffectParameter* p) {
  if (!p->changeCallback) return;
  void* record = instance->kind == PLUGIN_KIND_NATIVE ? static_cast<NativePlugin*>(instance)->record : nullptr;
  p->changeCallback(record, ValueOf(p));
}

// A disabled effect adds nothing to the frame, so changing its parameters costs no render.
void PostRerender(PluginInstance* instance) {
  if (!Disabled(instance)) PostChange(CHANGE_APPEARANCE);
}

// Packs three 0..1 values as 0xRRGGBB (each x 255 truncated).
ULONG PackColor(double r, double g, double b) {
  // Example: (1.0, 0.5, 0.0) gives 255, 127 (127.5 cut) and 0, packed as 0xFF7F00. A component of
  // 1.2 comes to 306 and is held at 255, so it can't spill into its neighbour.
  auto byte = [](double v) { return (ULONG)std::clamp<LONG>((LONG)std::trunc(v * 255.0), 0, 255); };
  return byte(r) << 16 | byte(g) << 8 | byte(b);
}

// Runs f with the instance's palette current, putting back the one that was.
template <class F>
void WithPalette(PluginInstance* instance, F f) {
  // When the palette is missing or closed f is not called at all, so nothing that must happen
  // regardless belongs inside it. Putting the saved palette back lets these calls nest and lets
  // them run while another palette is being handled.
  if (!instance->palette || !PaletteOpenQk(instance->palette)) return;
  QkPalette* saved = GetCurrentPaletteQk();
  if (!SetCurrentPaletteObjQk(instance->palette)) return;
  f();
  SetCurrentPaletteObjQk(saved);
}

// ---- Value conversions -------------------------------------------------------------------

ChannelRange* RangeOf(EffectParameter* p) { return p->channel ? p->channel->range : nullptr; }

// The slider's limits in the units it shows.
void SliderLimits(EffectParameter* p, double* low, double* high) {
  // Angles and percentages have fixed limits in degrees and percent, whatever the parameter
  // declares. For the other types a limit at or beyond 1e29 means none was declared: the channel's
  // range steps in, and if that is missing or just as open, 0 and 100 do. A declared maximum of 5
  // with no minimum and no range gives 0 to 5.
  const ChannelRange* r = RangeOf(p);
  switch (p->type) {
    case PARAM_ANGLE: *low = -360, *high = 360; return;
    case PARAM_PERCENT: *low = 0, *high = 100; return;
    case PARAM_SIGNED_PERCENT: *low = -100, *high = 100; return;
    default: break;
  }
  double a = p->sliderMinimum, b = p->sliderMaximum;
  if (a <= -1e29 && r) a = r->minimum;
  if (b >= 1e29 && r) b = r->maximum;
  if (a <= -1e29) a = 0;
  if (b >= 1e29) b = 100;
  *low = a, *high = b;
}

// Channels hold radians and fractions while gadgets show degrees and percent: pi / 2 is shown as
// 90 and 0.25 as 25. ParameterEvent does the reverse, so a change to one conversion needs the same
// change in the other.
double ShownValue(EffectParameter* p) {
  switch (p->type) {
    case PARAM_ANGLE: return Value(p) * 180.0 / kPi;
    case PARAM_PERCENT:
    case PARAM_SIGNED_PERCENT: return Value(p) * 100.0;
    case PARAM_CHECKBOX:
    case PARAM_POPUP:
    case PARAM_PICK_NUMBER:
    case PARAM_LAYER: return std::trunc(Value(p));
    default: return Value(p);
  }
}

// ---- The pending pick ----------------------------------------------------------------------

enum : LONG { PICK_NONE = 0, PICK_COLOR = 1, PICK_POINT = 2, PICK_GBUFFER = 3 };

// One pick at most is pending in the whole program. The pointers are borrowed, so the pick has to
// be cancelled before its instance, parameter or gadgets are freed. The started flag serves colour
// picks only, whose hook is not told which call is the first; point and G-buffer picks are.
struct PendingPick {
  LONG kind = PICK_NONE;
  PluginInstance* instance = nullptr;
  EffectParameter* parameter = nullptr;
  QkItem* gadget = nullptr;
  QkItem* pickGadget = nullptr;
  EffectPickCallback callback = nullptr;
  LONG previousTool = 0;
  bool started = false;
} gPick;

void SetToggle(PluginInstance* instance, QkItem* toggle, bool on) {
  if (!toggle) return;
  const LONG id = toggle->id;
  WithPalette(instance, [&] { SetGadgetStateQk(id, on ? 1.0 : 0.0); });
}

void RemoveColorHooks() {
  ColorSetRedirect = nullptr;
  ColorGetRedirect = nullptr;
}

// Ends the pending pick; with reselect the tool the pick replaced comes back.
void EndPick(bool reselect) {
  // The record is copied and cleared before anything else happens. Choosing a tool cancels picks,
  // so SetCurrentTool below can lead back here; that inner call then finds PICK_NONE and returns
  // instead of ending the same pick twice.
  if (gPick.kind == PICK_NONE) return;
  PendingPick pick = gPick;
  gPick = PendingPick{};
  if (pick.kind == PICK_COLOR) RemoveColorHooks();
  SetToggle(pick.instance, pick.pickGadget, false);
  if (pick.kind == PICK_COLOR) PostChange(CHANGE_FOREGROUND_SET | CHANGE_BACKGROUND_SET);
  if (reselect && pick.previousTool > 0) SetCurrentTool(pick.previousTool);
}

void KeyParameterParts(PluginInstance* instance, EffectParameter* p) {
  // A colour keys its three channels and a point its two, while any other parameter keys just its
  // own. A part without a channel passes null, which makes EffectParameterChanged key the
  // instance's whole group.
  for (EffectParameter* q = p; q; q = NextPart(q)) EffectParameterChanged(instance, q->channel);
}

void ShowParts(EffectParameter* p) {
  Channel* channels[3];
  LONG n = 0;
  for (EffectParameter* q = p; q && n < 3; q = NextPart(q))
    if (q->channel) channels[n++] = q->channel;
  ShowInTimeline(channels, n);
}

// The end of a pick: the change callback, a re-render, the tool from before, the client's
// callback.
void FinishPick(PluginInstance* instance, EffectParameter* p) {
  // The parameter's own callback runs before the render is asked for, so a value it adjusts is the
  // one rendered. The client's callback is copied out first because EndPick clears gPick, and it
  // runs once the old tool is back, so it can start another pick.
  NotifyChangeCallback(instance, p);
  PostRerender(instance);
  EffectPickCallback callback = gPick.callback;
  EndPick(true);
  if (callback) callback(instance, p);
  DispatchChanges();
}

void ColorPickSet(double* color, LONG dragging, LONG) {
  if (gPick.kind != PICK_COLOR || !gPick.instance || !color) return;
  PluginInstance* instance = gPick.instance;
  EffectParameter* p = gPick.parameter;
  // The undo step is taken once, before the first colour is written. A whole drag with the Eye
  // Dropper is therefore undone in one go, back to the colour from before the pick.
  if (!gPick.started) {
    gPick.started = true;
    RecordParameterUndo(instance);
  }
  EffectParameter* part = p;
  for (int i = 0; i < 3 && part; ++i, part = NextPart(part)) SetValue(part, color[i]);
  UpdateEffectPaletteGadgets(instance);
  RefreshEffectPreview(instance, 1);
  ShowParts(p);
  // During the drag only the values, the gadgets, the preview and the timeline follow. Keys, the
  // change callback and the render wait for the release.
  if (dragging) return;
  // The pick ends with the colour the Eye Dropper settled on.
  KeyParameterParts(instance, p);
  FinishPick(instance, p);
}

void ColorPickGet(double* color, LONG, LONG) {
  // While the pick is pending this answers for the current colour with the parameter's own. Parts
  // that do not exist read as 0, and the fourth value is fixed at 1.
  if (gPick.kind != PICK_COLOR || !color) return;
  EffectParameter* part = gPick.parameter;
  for (int i = 0; i < 3; ++i, part = part ? NextPart(part) : nullptr) color[i] = part ? Value(part) : 0.0;
  color[3] = 1.0;
}

void PointPicked(double x, double y, LONG dragging, LONG starting) {
  if (gPick.kind != PICK_POINT || !gPick.instance) return;
  PluginInstance* instance = gPick.instance;
  EffectParameter* p = gPick.parameter;
  EffectParameter* py = NextPart(p);
  // Only the call marked as starting records undo, so the moves that follow belong to the same
  // step. Unlike a colour pick, a point is keyed at each move, not just at the release.
  if (starting) RecordParameterUndo(instance);
  SetValue(p, x);
  SetValue(py, y);
  UpdateEffectPaletteGadgets(instance);
  RefreshEffectPreview(instance, 1);
  KeyParameterParts(instance, p);
  if (dragging) return;
  FinishPick(instance, p);
}

// The G-buffer value under the point, from the channel the parameter's tag names.
double GBufferValueAt(EffectParameter* p, double x, double y) {
  uintptr_t which = 0;
  Document* d = CurrentDocument;
  if (!HasTag(p, EFFECT_TAG_PICK_CHANNEL, &which) || !d) return 0.0;
  // The tag names the channel by a bit and the document keeps its buffers by index: 1, 2 and 4
  // become slots 0, 1 and 2. Any other value has no slot and reads as 0.
  const LONG slot = which == 1 ? 0 : which == 2 ? 1 : which == 4 ? 2 : -1;
  if (slot < 0) return 0.0;
  const QkGBuffer* g = d->gbuffers[slot];
  // The small addition keeps rounding error from landing one pixel short: 11.99999995 becomes
  // column 12, not 11.
  const LONG px = (LONG)(x + 1e-7), py = (LONG)(y + 1e-7);
  if (!g || !g->base || px < 0 || py < 0 || px >= g->width || py >= g->height) return 0.0;
  const UBYTE* at = g->base + (size_t)py * g->rowBytes + (size_t)px * g->bytesPerPixel;
  // Each slot has its own pixel format: a float in slot 0, one byte in slot 1 and a 16-bit word in
  // slot 2. memcpy reads them without needing an aligned address. A float below -2147483648 is
  // raised to that value, the lowest a 32-bit integer can hold.
  if (slot == 0) {
    float f;
    memcpy(&f, at, sizeof f);
    return std::max<double>(f, -2147483648.0);
  }
  if (slot == 1) return *at;
  UWORD w;
  memcpy(&w, at, sizeof w);
  return w;
}

void GBufferPicked(double x, double y, LONG dragging, LONG starting) {
  if (gPick.kind != PICK_GBUFFER || !gPick.instance) return;
  PluginInstance* instance = gPick.instance;
  EffectParameter* p = gPick.parameter;
  if (starting) RecordParameterUndo(instance);
  // A point outside the buffer, or a document without that buffer, writes 0 instead of keeping the
  // old value.
  SetValue(p, GBufferValueAt(p, x, y));
  UpdateEffectPaletteGadgets(instance);
  RefreshEffectPreview(instance, 1);
  EffectParameterChanged(instance, p->channel);
  if (dragging) return;
  FinishPick(instance, p);
}

void StartPick(LONG kind, PluginInstance* instance, void* parameter, QkItem* gadget, QkItem* pickGadget,
               EffectPickCallback callback) {
  CancelEffectPicks(nullptr);
  // Read after the cancel above, which may just have brought back the tool of an earlier pick.
  // Read before it, this would remember the picking tool itself, and ending the new pick would
  // leave the user with that instead of the tool they had chosen.
  const LONG previous = CurrentToolIndex;
  // Choosing the tool cancels picks: it comes before the pick is armed.
  SetCurrentTool(kind == PICK_COLOR ? (LONG)TOOL_EYE_DROPPER : (LONG)TOOL_PICK);
  gPick.kind = kind;
  gPick.instance = instance;
  gPick.parameter = static_cast<EffectParameter*>(parameter);
  gPick.gadget = gadget;
  gPick.pickGadget = pickGadget;
  gPick.callback = callback;
  gPick.previousTool = previous;
  gPick.started = false;
  // A colour pick needs no binding to the tool: the two redirects route the colour the Eye Dropper
  // sets and reads to the parameter until EndPick removes them.
  if (kind == PICK_COLOR) {
    ColorSetRedirect = ColorPickSet;
    ColorGetRedirect = ColorPickGet;
    return;
  }
  // The cast below holds only while the pick tool really is the current one, so this is tested
  // again after SetCurrentTool.
  if (CurrentToolIndex != TOOL_PICK || !CurrentTool) return;
  auto* tool = static_cast<PickTool*>(CurrentTool);
  if (kind == PICK_POINT) {
    EffectParameter* p = gPick.parameter;
    EffectParameter* py = NextPart(p);
    tool->Bind(0, p ? p->channel : nullptr, py ? py->channel : nullptr);
    tool->SetCallback(PointPicked);
  } else {
    // Nothing is bound here because what goes into the parameter is the sample under the point,
    // not the point's coordinates.
    tool->Bind(0, nullptr, nullptr);
    tool->SetCallback(GBufferPicked);
  }
  PostChange(CHANGE_TOOL);
  DispatchChanges();
}

// ---- Building --------------------------------------------------------------------------------

void AddLabel(const char* text) { AddTextQk(QK_POS_BELOW, QK_REF_PREVIOUS, text); }

// Returns the parameter's main gadget, which takes id; null for group headings and unknown types.
// A Pick toggle takes its number from nextId and moves it on. Gadgets are placed relative to the
// one added just before, so the order of the calls is the layout: a label or toggle must follow
// its field directly.
QkItem* AddParameterGadget(PluginInstance* instance, EffectParameter* p, LONG id, LONG* nextId) {
  const TagItem* extra = p->gadgetTags;
  QkItem* item = nullptr;
  // Ends the list either with TAG_DONE or with a link to the parameter's own gadget tags. The
  // result owns the array, so it has to stay in a local variable until AddGadgetQk has returned.
  auto tagsWith = [&](std::vector<TagItem> tags) {
    tags.push_back({extra ? (uint32_t)TAG_MORE : (uint32_t)TAG_DONE, (uintptr_t)extra});
    return tags;
  };
  auto slider = [&](char unit, const char* unitText) {
    double low, high;
    // The tags carry whole numbers, so the limits are widened to integers: -0.5 to 1.5 is created
    // as -1 to 2. The exact limits are then written into the display record, which keeps
    // fractions.
    SliderLimits(p, &low, &high);
    auto tags = tagsWith({{QK_TAG_MINIMUM, (uintptr_t)(intptr_t)std::floor(low)},
                          {QK_TAG_MAXIMUM, (uintptr_t)(intptr_t)std::ceil(high)},
                          {QK_TAG_WIDTH, 160}});
    item = AddGadgetQk(id, QK_POS_BELOW, QK_REF_PREVIOUS, QK_GK_SLIDER, 3, p->name, tags.data());
    if (item) {
      QkDisplayRecord* d = GetGadgetDisplayQk(item);
      const ChannelRange* r = RangeOf(p);
      d->minimum = low, d->maximum = high;
      d->displayMin = low, d->displayMax = high;
      d->decimals = r ? r->decimals : -1;
      d->unit = unit;
      d->unitText = unitText;
    }
  };
  // An integer or real field between the slider limits, with its range bar after it.
  auto field = [&](bool integer) {
    double low, high;
    SliderLimits(p, &low, &high);
    auto tags = tagsWith({{QK_TAG_MINIMUM, (uintptr_t)(intptr_t)std::floor(low)},
                          {QK_TAG_MAXIMUM, (uintptr_t)(intptr_t)std::ceil(high)},
                          {QK_TAG_CHARS_WIDE, 8},
                          {QK_TAG_RANGE_BAR, 0}});
    item = AddGadgetQk(id, QK_POS_BELOW, QK_REF_PREVIOUS, integer ? QK_GK_INTEGER : QK_GK_REAL, 3, p->name,
                       tags.data());
    if (item) {
      QkDisplayRecord* d = GetGadgetDisplayQk(item);
      d->minimum = low, d->maximum = high;
      if (const ChannelRange* r = RangeOf(p)) d->decimals = integer ? 0 : r->decimals;
    }
  };
  switch (p->type) {
    case PARAM_ANGLE: slider('\xB0', nullptr); break;
    case PARAM_PERCENT:
    case PARAM_SIGNED_PERCENT: slider('%', nullptr); break;
    case PARAM_NUMBER:
    case PARAM_FINE_NUMBER: {
      const bool integer = HasTag(p, EFFECT_TAG_INTEGER_FIELD), real = HasTag(p, EFFECT_TAG_REAL_FIELD);
      if (integer || real) field(integer);
      else slider(0, nullptr);
      break;
    }
    case PARAM_GROUP: {
      // A group never has a gadget. It shows its name as a heading only when its kind is 2, and
      // otherwise leaves no trace in the layout.
      uintptr_t kind = 0;
      if (HasTag(p, EFFECT_TAG_GROUP_KIND, &kind) && kind == 2) AddLabel(p->name);
      return nullptr;
    }
    case PARAM_CHECKBOX: {
      auto tags = tagsWith({});
      item = AddGadgetQk(id, QK_POS_BELOW, QK_REF_PREVIOUS, QK_GK_CHECKBOX, 3, p->name, tags.data());
      break;
    }
    case PARAM_POPUP: {
      uintptr_t choices = 0;
      HasTag(p, EFFECT_TAG_CHOICES, &choices);
      auto tags = tagsWith({{QK_TAG_ITEM_TEXT, choices ? choices : (uintptr_t) ""}});
      item = AddGadgetQk(id, QK_POS_BELOW, QK_REF_PREVIOUS, QK_GK_POPUP, 3, p->name, tags.data());
      break;
    }
    case PARAM_LAYER: {
      char choices[300];
      snprintf(choices, sizeof choices, "None,%s", CurrentDocument && CurrentDocument->name ? CurrentDocument->name : "");
      auto tags = tagsWith({{QK_TAG_ITEM_TEXT, (uintptr_t)choices}});
      item = AddGadgetQk(id, QK_POS_BELOW, QK_REF_PREVIOUS, QK_GK_POPUP, 3, p->name, tags.data());
      break;
    }
    case PARAM_COLOR: {
      auto tags = tagsWith({{QK_TAG_WIDTH, 40}, {QK_TAG_HOOK, (uintptr_t)&HandleFrameBox}});
      item = AddGadgetQk(id, QK_POS_BELOW, QK_REF_PREVIOUS, QK_GK_CUSTOM, 0, nullptr, tags.data());
      if (item) item->flags |= 0x20;  // the swatch reports its release: the click opens the picker
      AddTextQk(QK_POS_RIGHT_OF, QK_REF_PREVIOUS, p->name);
      p->pickGadget = AddGadgetQk((*nextId)++, QK_POS_RIGHT_OF, QK_REF_PREVIOUS, QK_GK_TOGGLE, 0, "Pick", nullptr);
      break;
    }
    case PARAM_POINT: {
      auto tags = tagsWith({{QK_TAG_WIDTH, (uintptr_t)(AverageCharWidthQk() * 12)},
                            {QK_TAG_HOOK, (uintptr_t)&HandleCoordinatesBox}});
      item = AddGadgetQk(id, QK_POS_BELOW, QK_REF_PREVIOUS, QK_GK_CUSTOM, 0, nullptr, tags.data());
      AddTextQk(QK_POS_RIGHT_OF, QK_REF_PREVIOUS, p->name);
      p->pickGadget = AddGadgetQk((*nextId)++, QK_POS_RIGHT_OF, QK_REF_PREVIOUS, QK_GK_TOGGLE, 0, "Pick", nullptr);
      break;
    }
    case PARAM_BUTTON: {
      auto tags = tagsWith({});
      item = AddGadgetQk(id, QK_POS_BELOW, QK_REF_PREVIOUS, QK_GK_BUTTON, 0, p->name, tags.data());
      break;
    }
    case PARAM_CUSTOM: {
      // The hook travels as an integer in a tag, so it must be a plain function: the lambda
      // captures nothing and the unary plus turns it into a pointer. It gets at its parameter
      // through the item's userData instead.
      auto tags = tagsWith({{QK_TAG_WIDTH, (uintptr_t)p->width},
                            {QK_TAG_HEIGHT, (uintptr_t)p->height},
                            {QK_TAG_HOOK, (uintptr_t)+[](QkHookMessage* m) -> intptr_t {
                               // An effect module hears its area's drawing and mouse.
                               auto* q = m && m->item ? static_cast<EffectParameter*>(m->item->userData) : nullptr;
                               if (q) SendCustomAreaMessage(q->instance, q, m);
                               return 1;
                             }}});
      item = AddGadgetQk(id, QK_POS_BELOW, QK_REF_PREVIOUS, QK_GK_CUSTOM, 0, nullptr, tags.data());
      break;
    }
    case PARAM_TEXT: {
      char shown[40];
      ShortenEffectText(p->text ? p->text : "", shown, sizeof shown);
      auto tags = tagsWith({{QK_TAG_CHARS_WIDE, 34}});
      item = AddGadgetQk(id, QK_POS_BELOW, QK_REF_PREVIOUS, QK_GK_BUTTON, 0, shown, tags.data());
      AddTextQk(QK_POS_RIGHT_OF, QK_REF_PREVIOUS, p->name);
      break;
    }
    case PARAM_PICK_NUMBER: {
      field(true);
      p->pickGadget = AddGadgetQk((*nextId)++, QK_POS_RIGHT_OF, QK_REF_PREVIOUS, QK_GK_TOGGLE, 0, "Pick", nullptr);
      break;
    }
    default: return nullptr;
  }
  // HandleEffectPaletteEvent gets from a gadget to its parameter through this pointer. A field and
  // its Pick toggle lead to the same parameter, and ParameterEvent tells them apart by comparing
  // the item with pickGadget.
  if (item) item->userData = p;
  if (p->pickGadget) p->pickGadget->userData = p;
  (void)instance;
  return item;
}

PreviewGadgetData* PreviewData(PluginInstance* instance) {
  QkItem* g = instance->previewGadget;
  return g ? static_cast<PreviewGadgetData*>(*GetCustomStructQk(g)) : nullptr;
}

LONG PageCount(PluginInstance* instance) {
  // Counts the page buttons, not the groups. Those buttons are made only for two or more pages, so
  // a palette with a single page gives 0, as does one that is closed.
  LONG pages = 0;
  WithPalette(instance, [&] {
    while (pages < kMostPages && FindItemQk(EFFECT_GADGET_PAGE + pages)) ++pages;
  });
  return pages;
}

void ShowPage(PluginInstance* instance, LONG page) {
  const LONG pages = PageCount(instance);
  if (pages <= 1) return;
  WithPalette(instance, [&] {
    for (LONG k = 0; k < pages; ++k) {
      ShowGroupQk(kPageGroup + k, k == page);
      SetGadgetStateQk(EFFECT_GADGET_PAGE + k, k == page ? 1.0 : 0.0);
    }
    RebuildPaletteQk();
  });
  instance->page = page;
}

void FreePreview(PluginInstance* instance) {
  // Clearing the pointers matters: RefreshEffectPreview takes a null previewSource to mean that
  // nothing has been captured, and returns.
  FreeBitmapQk(instance->previewSource);
  FreeBitmapQk(instance->previewMask);
  instance->previewSource = instance->previewMask = nullptr;
  FreeGBufferArrayQk(instance->previewGBuffers);
}

// ---- Parameter events ---------------------------------------------------------------------

bool UndoableType(LONG type) { return (type >= 1 && type <= 5) || type == 7 || type == 8 || type == 16; }
bool TimelineType(LONG type) { return (type >= 1 && type <= 5) || type == 16; }

// The parameter whose gadget a press started a gesture on; its release ends it.
const EffectParameter* gGesture = nullptr;

void ParameterEvent(PluginInstance* instance, EffectParameter* p, QkEvent* event) {
  // A drag arrives as a press, some moves and a release. The press records undo, each event
  // writes, keys and previews the value, and the release alone runs the change callback and asks
  // for the full render. A change that comes as one event does all of it at once.
  const ULONG q = event->qualifier;
  const bool starts = q & QK_QUAL_PRESSED, ends = q & QK_QUAL_RELEASED;
  const bool pick = event->item && event->item == p->pickGadget;
  // A release no press began (a typed value, a key step) is a change of its own.
  const bool complete = !(q & (QK_QUAL_PRESSED | QK_QUAL_DRAGGING | QK_QUAL_RELEASED)) || (ends && gGesture != p);
  if (!pick) {
    // This has to come after complete is worked out. With gGesture cleared first, each release
    // would look like one without a press and would record a second undo step holding the value
    // already changed.
    if (starts) gGesture = p;
    if (ends) gGesture = nullptr;
  }
  if ((starts || complete) && UndoableType(p->type) && !pick) RecordParameterUndo(instance);
  if (starts && TimelineType(p->type) && p->channel) ShowInTimeline(&p->channel, 1);
  const double shown = event->number;
  bool changed = true;
  switch (p->type) {
    // Gadget units go back to channel units: 90 degrees is stored as about 1.5708, and 25 percent
    // as 0.25.
    case PARAM_ANGLE: SetValue(p, shown * kPi / 180.0); break;
    case PARAM_PERCENT:
    case PARAM_SIGNED_PERCENT: SetValue(p, shown * 0.01); break;
    case PARAM_NUMBER:
    case PARAM_FINE_NUMBER: SetValue(p, shown); break;
    case PARAM_CHECKBOX:
    case PARAM_POPUP: SetValue(p, event->item ? (double)event->item->intValue : std::trunc(shown)); break;
    // The pop-up counts its items from 1: "None" is layer choice 0.
    case PARAM_LAYER: SetValue(p, std::max(0.0, std::trunc(shown) - 1)); break;
    case PARAM_PICK_NUMBER:
      if (pick) {
        // Switching the toggle changes no value. The pick writes, keys and renders by itself
        // later, so the steps after the switch are skipped.
        changed = false;
        if (shown != 0) StartGBufferPick(instance, p, p->gadget, p->pickGadget, nullptr);
        else CancelEffectPicks(instance);
        break;
      }
      {
        // A typed number can lie outside the channel's range, so it is clamped here; the gadget
        // update at the end then shows the value that was really stored.
        const ChannelRange* r = RangeOf(p);
        double v = shown;
        if (r) v = std::clamp(v, r->minimum, r->maximum);
        SetValue(p, v);
      }
      break;
    case PARAM_COLOR: {
      changed = false;
      if (pick) {
        if (shown != 0) StartColorPick(instance, p, p->gadget, p->pickGadget, nullptr);
        else CancelEffectPicks(instance);
        break;
      }
      // The dialog works on this local copy, so the channels still hold the old colour when undo
      // is recorded after it. A cancelled dialog changes nothing and records nothing.
      double color[4] = {Value(p), Value(NextPart(p)), Value(NextPart(NextPart(p))), 1.0};
      if (!RunColorPickerDialog(color, 0)) break;
      RecordParameterUndo(instance);
      EffectParameter* part = p;
      for (int i = 0; i < 3 && part; ++i, part = NextPart(part)) SetValue(part, color[i]);
      changed = true;
      break;
    }
    case PARAM_POINT: {
      changed = false;
      if (pick) {
        if (shown != 0) StartPointPick(instance, p, p->gadget, p->pickGadget, nullptr);
        else CancelEffectPicks(instance);
        break;
      }
      EffectParameter* py = NextPart(p);
      const double old[2] = {Value(p), Value(py)};
      if (!RunNumericalInputDialog(nullptr, p->channel, py ? py->channel : nullptr, nullptr)) break;
      // The undo step holds the values from before the dialog.
      const double typed[2] = {Value(p), Value(py)};
      // The dialog has already written into the channels. If x went from 10 to 25, it is put back
      // to 10 for the snapshot and then set to 25 again; without this swap undo would return to
      // 25.
      SetValue(p, old[0]), SetValue(py, old[1]);
      RecordParameterUndo(instance);
      SetValue(p, typed[0]), SetValue(py, typed[1]);
      changed = true;
      break;
    }
    case PARAM_TEXT: {
      changed = false;
      // The press is ignored, so one click opens the requester once, at its release.
      if (!p->text || !(ends || complete)) break;
      // The requester starts at the text's folder; the chosen path becomes the text.
      char folder[1024];
      // Keeps everything up to the last slash: "/a/b/c.txt" gives "/a/b/". A text without a slash
      // leaves the folder empty.
      snprintf(folder, sizeof folder, "%s", p->text);
      if (char* slash = strrchr(folder, '/')) slash[1] = 0;
      else folder[0] = 0;
      const TagItem tags[] = {{QK_TAG_REQ_FOLDER, (uintptr_t)folder}, {QK_TAG_REQ_OPEN_FORM, 0}, {TAG_DONE, 0}};
      QkFileSpec chosen = AskFileNameQk(tags);
      if (!chosen) break;
      snprintf(p->text, EFFECT_TEXT_BYTES, "%s", chosen);
      FreeFileSpecQk(chosen);
      changed = true;
      break;
    }
    default: changed = false; break;
  }
  if (!changed) return;
  const bool final = ends || complete;
  // The callback comes before the preview, the keys and the gadget update below, so anything it
  // does to the value is included in all three.
  if (final) NotifyChangeCallback(instance, p);
  if (p->changeCallback) DispatchChanges();
  RefreshEffectPreview(instance, 1);
  KeyParameterParts(instance, p);
  // Moves during a drag show in the small preview only; the document is rendered again when the
  // value is final.
  if (ends || complete) PostRerender(instance);
  UpdateEffectPaletteGadgets(instance);
  DispatchChanges();
}

void ResetParameters(PluginInstance* instance) {
  bool recorded = false;
  const LONG frame = instance->operation ? (LONG)std::trunc(instance->operation->GetTime()) : 0;
  // Works through the effect's channels and skips those no parameter owns. Undo is recorded at the
  // first channel that is reset, so one step covers them all and an effect with nothing to reset
  // leaves none.
  ForEachEffectChannel(instance, [&](Channel* c) {
    EffectParameter* owner = nullptr;
    ForEachParameter(instance, [&](EffectParameter* p) {
      if (p->channel == c) owner = p;
    });
    if (!owner) return;
    if (!recorded) {
      recorded = true;
      RecordParameterUndo(instance);
    }
    // The old keys go first, then the declared value is written and keyed at the current time.
    // Keys left in place would still describe the old course of the value. With no operation to do
    // the keying, it is set at the operation's frame or 0; a time of 12.7 counts as frame 12.
    FreeChannelKeys(c);
    *c->value = owner->declaredValue;
    if (instance->operation && instance->object) instance->operation->KeyChannels(c);
    else SetChannelKey(c, frame);
    if (instance->object) MarkObjectChanged(instance->object);
    PostChange(CHANGE_OUTLINES_ONLY);
  });
  PostRerender(instance);
  UpdateEffectPaletteGadgets(instance);
  DispatchChanges();
}

// ---- The change listener ------------------------------------------------------------------

ChangeListener* gListener = nullptr;

void EffectPaletteListener(ULONG flags, void*) {
  if (!(flags & (CHANGE_CURRENT_TIME | CHANGE_TIME_SCRUBBED | CHANGE_APPEARANCE | CHANGE_OUTLINES_ONLY |
                 CHANGE_DOCUMENT_STATE)))
    return;
  ObjectNode* cursor = nullptr;
  // Only a change of document state runs the previews from here. Time and appearance changes go on
  // to UpdatePalette at the end.
  if (flags & CHANGE_DOCUMENT_STATE)
    for (EffectOp* op = NextEffectOp(nullptr, &cursor); op; op = NextEffectOp(op, &cursor))
      if (op->instance && op->instance->palette && PaletteOpenQk(op->instance->palette) && op->instance->previewGadget)
        RefreshEffectPreview(op->instance, 1);
  // After an undo the palette may speak for another copy of the effect: the pick follows it.
  if (gPick.kind == PICK_POINT && gPick.instance && gPick.instance->palette) {
    cursor = nullptr;
    for (EffectOp* op = NextEffectOp(nullptr, &cursor); op; op = NextEffectOp(op, &cursor)) {
      PluginInstance* other = op->instance;
      if (!other || other == gPick.instance || other->palette != gPick.instance->palette) continue;
      // Two copies of an effect can hold the same palette pointer. The palette's user data says
      // which one it speaks for now, and only that copy may take over the pick.
      if (PaletteUserDataQk(other->palette) != other) continue;
      // Pointers into the old copy are of no use in the new one, so the parameter is looked up by
      // its number. Later parts are passed over to make sure the match is the x of the point.
      const LONG number = gPick.parameter ? gPick.parameter->number : 0;
      EffectParameter* match = nullptr;
      ForEachParameter(other, [&](EffectParameter* p) {
        if (!match && p->number == number && !(p->flags & PARAM_LATER_PART)) match = p;
      });
      gPick.instance = other;
      gPick.parameter = match;
      // The tool is still bound to the channels of the previous copy, so it is bound afresh to
      // those of the new one.
      if (match && CurrentToolIndex == TOOL_PICK && CurrentTool) {
        EffectParameter* py = NextPart(match);
        static_cast<PickTool*>(CurrentTool)->Bind(0, match->channel, py ? py->channel : nullptr);
      }
      break;
    }
  }
  // Holding updates stops the gadget refresh only. The previews and the handover of the pick above
  // have already been done.
  if (PaletteUpdatesHeld()) return;
  // A change of time or appearance can alter any effect's values, so all are updated. For the
  // other changes it is enough to update effects whose object is marked as changed.
  const bool all = flags & (CHANGE_CURRENT_TIME | CHANGE_TIME_SCRUBBED | CHANGE_APPEARANCE);
  cursor = nullptr;
  for (EffectOp* op = NextEffectOp(nullptr, &cursor); op; op = NextEffectOp(op, &cursor))
    if (op->instance && (all || (op->object && (op->object->flags & OBJECT_CHANGED)))) op->instance->UpdatePalette(1);
}

}  // namespace

// ---- Interfaces -------------------------------------------------------------------------------

void ShortenEffectText(const char* text, char* out, size_t size) {
  if (!out || size == 0) return;
  const size_t n = text ? strlen(text) : 0;
  // 34 is 16 + 2 + 16, the length of the shortened form. A text of 40 becomes its first 16
  // characters, two dots and the rest from index 24. The result needs 35 bytes with its end;
  // callers here pass 40.
  if (n <= 34) {
    snprintf(out, size, "%s", text ? text : "");
    return;
  }
  // 16 characters, "..", the last 16.
  snprintf(out, size, "%.16s..%s", text, text + n - 16);
}

void EffectParameterChanged(PluginInstance* instance, Channel* channel) {
  if (!instance) return;
  // A null channel stands for the whole group, so every channel of the effect is keyed. Keys are
  // set only for an effect that belongs to an object.
  if (instance->operation && instance->object) instance->operation->KeyChannels(channel ? channel : instance->group);
  if (instance->object) MarkObjectChanged(instance->object);
  PostChange(CHANGE_OUTLINES_ONLY);
}

LONG BuildEffectPalette(PluginInstance* instance) {
  if (!instance) return 0;
  InitPaletteQk();
  InitGroupQk();
  LONG id = EFFECT_GADGET_FIRST, page = 0;
  bool groupEmpty = true, preview = false;
  std::vector<EffectParameter*> built;
  ForEachParameter(instance, [&](EffectParameter* p) {
    // Cleared for each parameter before any test, so those that get no gadget this time keep no
    // pointer to one of an earlier palette.
    p->gadget = p->pickGadget = nullptr;
    if (p->flags & PARAM_LATER_PART) return;
    if (p->type == PARAM_PREVIEW) {
      preview = true;
      return;
    }
    if (HasTag(p, EFFECT_TAG_HIDDEN)) return;
    // A button or a parameter marked for a new page closes the current one, but only if something
    // is on it, so a mark on the very first parameter makes no blank page. After the tenth page
    // further marks are ignored and the rest is added there.
    if ((p->type == PARAM_BUTTON || (p->flags & PARAM_NEW_PAGE)) && !groupEmpty && page + 1 < kMostPages) {
      EndGroupQk(kPageGroup + page, page == 0 ? QK_POS_FIRST : QK_POS_ABOVE, page == 0 ? 0 : kPageGroup, nullptr,
                 nullptr);
      InitGroupQk();
      ++page;
      groupEmpty = true;
    }
    // A parameter can use two ids: a colour given id n takes n + 1 for its Pick toggle, so the
    // next parameter starts at n + 2.
    LONG next = id + 1;
    p->gadget = AddParameterGadget(instance, p, id, &next);
    id = next;
    // A group counts as content even when it made no gadget, because its heading may already be on
    // the page.
    if (p->gadget || p->type == PARAM_GROUP) groupEmpty = false;
    built.push_back(p);
  });
  if (groupEmpty && page == 0) AddTextQk(QK_POS_FIRST, 0, "");
  const LONG pages = page + 1;
  // Every page stands in the same place; only the current one is shown.
  EndGroupQk(kPageGroup + page, page == 0 ? QK_POS_FIRST : QK_POS_ABOVE, page == 0 ? 0 : kPageGroup, nullptr, nullptr);
  if (preview) {
    InitGroupQk();
    LONG w, h;
    PreviewStyleSize(3, &w, &h);
    const TagItem tags[] = {{QK_TAG_WIDTH, (uintptr_t)w},
                            {QK_TAG_HEIGHT, (uintptr_t)h},
                            {QK_TAG_HOOK, (uintptr_t)&HandlePreviewGadget},
                            {TAG_DONE, 0}};
    instance->previewGadget = AddGadgetQk(id++, QK_POS_FIRST, 0, QK_GK_CUSTOM, 0, nullptr, tags);
    EndGroupQk(kPreviewGroup, QK_POS_BELOW, kPageGroup, nullptr, nullptr);
  }
  InitGroupQk();
  AddGadgetQk(EFFECT_GADGET_ABOUT, QK_POS_FIRST, 0, QK_GK_BUTTON, 0, "About", nullptr);
  AddGadgetQk(EFFECT_GADGET_RESET, QK_POS_RIGHT_OF, QK_REF_PREVIOUS, QK_GK_BUTTON, 0, "Reset", nullptr);
  if (instance->flags & INSTANCE_OWN_DIALOG)
    AddGadgetQk(EFFECT_GADGET_DIALOG, QK_POS_RIGHT_OF, QK_REF_PREVIOUS, QK_GK_BUTTON, 0, "Dialog", nullptr);
  AddGadgetQk(EFFECT_GADGET_REMOVE, QK_POS_RIGHT_OF, QK_REF_PREVIOUS, QK_GK_BUTTON, 0, "Remove", nullptr);
  AddGadgetQk(EFFECT_GADGET_ENABLED, QK_POS_RIGHT_OF, QK_REF_PREVIOUS, QK_GK_TOGGLE, 0, "Enabled", nullptr);
  if (pages > 1) {
    char label[16];
    for (LONG k = 0; k < pages; ++k) {
      snprintf(label, sizeof label, "%d", (int)(k + 1));
      AddGadgetQk(EFFECT_GADGET_PAGE + k, k == 0 ? QK_POS_BELOW : QK_POS_RIGHT_OF,
                  k == 0 ? (LONG)EFFECT_GADGET_ABOUT : (LONG)QK_REF_PREVIOUS, QK_GK_TOGGLE, 0, label, nullptr);
    }
    // Makes the page buttons exclude one another, so only one looks pressed.
    SetItemExclusionRangeQk(EFFECT_GADGET_PAGE, EFFECT_GADGET_PAGE + pages - 1);
  }
  EndGroupQk(kButtonGroup, QK_POS_BELOW, preview ? kPreviewGroup : kPageGroup, nullptr, nullptr);
  const TagItem end[] = {{QK_TAG_CALLBACK, (uintptr_t)&HandleEffectPaletteEvent}, {TAG_DONE, 0}};
  QkPalette* palette = EndPaletteQk(EFFECT_PALETTE_ID, instance->displayName ? instance->displayName : "", end);
  if (!palette) return 0;
  // The instance must be attached before the palette is shown. HandleEffectPaletteEvent finds it
  // only through the user data and drops events that come without it.
  SetPaletteUserDataQk(palette, instance);
  for (LONG k = 1; k < pages; ++k) ShowGroupQk(kPageGroup + k, 0);
  if (pages > 1) SetGadgetStateQk(EFFECT_GADGET_PAGE, 1.0);
  instance->page = 0;
  instance->palette = palette;
  ShowEffectPalette(instance, nullptr);
  // The gadgets take their values once the palette is open.
  UpdateEffectPaletteGadgets(instance);
  return PaletteOpenQk(palette) ? 1 : 0;
}

intptr_t ShowEffectPalette(PluginInstance* instance, const TagItem* more) {
  if (!instance) return 0;
  const TagItem tags[] = {{QK_TAG_WINDOW_KIND, QK_WIN_FLOATING},
                          {QkTagIf(instance->paletteX >= 0, QK_TAG_X), (uintptr_t)(intptr_t)instance->paletteX},
                          {QkTagIf(instance->paletteY >= 0, QK_TAG_Y), (uintptr_t)(intptr_t)instance->paletteY},
                          {more ? (uint32_t)TAG_MORE : (uint32_t)TAG_DONE, (uintptr_t)more}};
  // DisplayPaletteQk takes no palette argument and works on the current one, so the right one is
  // selected first. It is selected again afterwards if it did open. A saved coordinate below 0
  // counts as no saved position.
  if (instance->palette) SetCurrentPaletteObjQk(instance->palette);
  const intptr_t shown = DisplayPaletteQk(tags);
  if (instance->palette && PaletteOpenQk(instance->palette)) SetCurrentPaletteObjQk(instance->palette);
  return shown;
}

void UpdateEffectPaletteGadgets(PluginInstance* instance) {
  if (!instance) return;
  // Copies values into gadgets and never the other way. Later parts are skipped because the gadget
  // of the first part shows them too, and the whole call does nothing while the palette is closed.
  WithPalette(instance, [&] {
    ForEachParameter(instance, [&](EffectParameter* p) {
      if ((p->flags & PARAM_LATER_PART) || !p->gadget) return;
      const LONG id = p->gadget->id;
      switch (p->type) {
        // The list is set again each time because the current document or its name may have
        // changed. Its items count from 1, so layer value 0 selects item 1, "None"; ParameterEvent
        // subtracts that 1 again.
        case PARAM_LAYER: {
          char choices[300];
          snprintf(choices, sizeof choices, "None,%s",
                   CurrentDocument && CurrentDocument->name ? CurrentDocument->name : "");
          gadget::Modify(id, QK_TAG_ITEM_TEXT, (uintptr_t)choices);
          SetGadgetStateQk(id, std::trunc(Value(p)) + 1);
          break;
        }
        case PARAM_POPUP: SetGadgetStateQk(id, std::trunc(Value(p))); break;
        case PARAM_COLOR:
          SetGadgetStateQk(id, PackColor(Value(p), Value(NextPart(p)), Value(NextPart(NextPart(p)))));
          break;
        case PARAM_POINT: {
          char text[64];
          // Only the display is rounded: 12.6 shows as 13 while the channel keeps 12.6.
          snprintf(text, sizeof text, "%.0f,%.0f", Value(p), Value(NextPart(p)));
          SetCoordinatesBoxText(p->gadget, text);
          break;
        }
        case PARAM_CUSTOM: UpdateGadgetQk(id); break;
        case PARAM_TEXT: {
          char shown[40];
          ShortenEffectText(p->text ? p->text : "", shown, sizeof shown);
          gadget::Modify(id, QK_TAG_LABEL, (uintptr_t)shown);
          break;
        }
        case PARAM_BUTTON: break;
        default: SetGadgetStateQk(id, ShownValue(p)); break;
      }
    });
    SetGadgetStateQk(EFFECT_GADGET_ENABLED, Disabled(instance) ? 0.0 : 1.0);
  });
}

intptr_t HandleEffectPaletteEvent(QkEvent* event) {
  if (!event || !event->window) return 0;
  auto* instance = static_cast<PluginInstance*>(PaletteUserDataQk(event->window));
  if (!instance) return 0;
  switch (event->type) {
    case QK_EV_SHOWN: instance->palette = event->window; return 0;
    case QK_EV_CLOSED: {
      // The pick is cancelled first, while the palette and the gadget pointers still exist,
      // because ending it switches the Pick toggle off. After that the preview goes, the window's
      // place is kept for the next opening, and the pointers are cleared.
      CancelEffectPicks(instance);
      FreePreview(instance);
      instance->previewGadget = nullptr;
      QkRect frame;
      if (GetPaletteFrameQk(event->window, &frame)) instance->paletteX = frame.x, instance->paletteY = frame.y;
      ForEachParameter(instance, [](EffectParameter* p) { p->gadget = p->pickGadget = nullptr; });
      instance->palette = nullptr;
      return 0;
    }
    case QK_EV_GADGET: break;
    default: return 0;
  }
  const LONG id = event->item ? event->item->id : event->code;
  if (id >= EFFECT_GADGET_PAGE && id < EFFECT_GADGET_PAGE + kMostPages) {
    ShowPage(instance, id - EFFECT_GADGET_PAGE);
    DispatchChanges();
    return 0;
  }
  switch (id) {
    case EFFECT_GADGET_RESET: PaletteCommand(instance, 2); return 0;
    case EFFECT_GADGET_ABOUT: PaletteCommand(instance, 1); return 0;
    case EFFECT_GADGET_DIALOG: PaletteCommand(instance, 3); return 0;
    case EFFECT_GADGET_REMOVE: PaletteCommand(instance, 4); return 0;  // the instance is gone
    case EFFECT_GADGET_ENABLED: PaletteCommand(instance, 5); return 0;
    default: break;
  }
  // The preview and other gadgets without a parameter end up with p null and cause no event.
  auto* p = event->item ? static_cast<EffectParameter*>(event->item->userData) : nullptr;
  if (!p || p->instance != instance) {
    // A parameter of a copy made for undo: the live one of the same number.
    EffectParameter* match = nullptr;
    if (p)
      ForEachParameter(instance, [&](EffectParameter* q) {
        if (!match && q->number == p->number && !(q->flags & PARAM_LATER_PART)) match = q;
      });
    p = match;
  }
  if (p) ParameterEvent(instance, p, event);
  return 0;
}

void PaletteCommand(PluginInstance* instance, LONG command) {
  if (!instance) return;
  switch (command) {
    case 1: instance->About(); break;
    case 2: ResetParameters(instance); break;
    case 3:
      if (instance->Dialog()) {
        UpdateEffectPaletteGadgets(instance);
        PostRerender(instance);
        DispatchChanges();
      }
      break;
    // The instance may be freed by this call, so nothing after the switch may use it.
    // HandleEffectPaletteEvent returns at once for the same reason.
    case 4: DeleteEffect(instance); break;
    case 5: SetEffectEnabled(instance, Disabled(instance) ? 1 : 0); break;
    default: break;
  }
}

void SetEffectEnabled(PluginInstance* instance, LONG on) {
  if (!instance) return;
  ObjectNode* object = instance->object;
  if (object) RecordObjectUndo(kEnableChange, object, SNAPSHOT_CHANGED);
  // The state is kept twice and both must agree: in the instance's own flag, and in bit 0 of its
  // list entry or, for an effect standing alone, in the visibility of its object.
  if (on) {
    if (instance->listEntry) instance->listEntry->flags |= 0x1;
    else if (object) object->flags |= OBJECT_VISIBLE;
    instance->flags &= ~INSTANCE_DISABLED;
  } else {
    if (instance->listEntry) instance->listEntry->flags &= ~0x1u;
    else if (object) object->flags &= ~OBJECT_VISIBLE;
    instance->flags |= INSTANCE_DISABLED;
  }
  if (object) MarkObjectChanged(object);
  WithPalette(instance, [&] { SetGadgetStateQk(EFFECT_GADGET_ENABLED, on ? 1.0 : 0.0); });
  // Posted directly, not through PostRerender, which keeps quiet for a disabled effect: switching
  // an effect off has to render the frame again too.
  PostChange(CHANGE_APPEARANCE | CHANGE_OBJECT_DATA);
  DispatchChanges();
}

void DeleteEffect(PluginInstance* instance) {
  if (!instance || !instance->object) return;
  ObjectNode* object = instance->object;
  Document* d = CurrentDocument;
  CancelEffectPicks(instance);
  RecordObjectUndo(kDelete, object, SNAPSHOT_CHANGED);
  // The frames are marked while the object still exists, since its start and end are read from it.
  if (d) DocumentServices.RamPlayerMarkFramesStale(d, ObjectStartFrame(object), ObjectEndFrame(object));
  EffectEntry* entry = instance->listEntry;
  // An effect of its own goes together with its object. One in a shape's list loses just its
  // entry, and the shape stays. The entry was fetched before either removal, and neither branch
  // touches the instance afterwards.
  if (!entry) {
    SuspendChanges();
    // The document must not keep pointing at the object once it is freed, so the selection is
    // cleared first.
    if (d && d->currentObject == object) d->currentObject = nullptr;
    FreeObjectNode(object);
    ResumeChanges();
    if (d) d->flags |= DOC_FULL_RENDER;
    PostChange(CHANGE_OBJECT_DATA | CHANGE_STACKING_ORDER | CHANGE_TOOL | CHANGE_OBJECT_SELECTION);
    DocumentServices.RefreshFilmStrip(1);
    DocumentServices.InvalidateOnionBuffers();
  } else {
    SuspendChanges();
    MarkObjectChanged(object);
    if (object->shape) RemoveEffectEntry(ShapeOf(object), entry);
    ResumeChanges();
    PostChange(CHANGE_OBJECT_DATA | CHANGE_APPEARANCE | CHANGE_OBJECT_SELECTION);
  }
  DispatchChanges();
}

// ---- Preview -------------------------------------------------------------------------------

int PreviewAtFrameSetup(PluginInstance* instance, QkBitmap* source, QkBitmap* mask, QkGBuffer** gbuffers,
                        const QkRect* work) {
  EffectContext* c = instance->context;
  // While previewing is set, the effect runs on its own small bitmaps. Capturing those would
  // replace the stored piece of the frame with a copy of itself.
  if (instance->previewing || !c) return 0;
  int refreshed = 0;
  if ((c->captureMark || (instance->flags & INSTANCE_PREVIEW_STALE)) && !c->offscreenMark && instance->palette) {
    CapturePreviewSource(instance, source, mask, gbuffers, work);
    if (PaletteOpenQk(instance->palette)) {
      RefreshEffectPreview(instance, 1);
      refreshed = 1;
    }
  }
  // Set after this effect's own test, so the mark acts on effects that use the same context later,
  // not on this one in the same call.
  if (instance->flags & INSTANCE_CAPTURE) c->captureMark = 1;
  return refreshed;
}

void CapturePreviewSource(PluginInstance* instance, QkBitmap* source, QkBitmap* mask, QkGBuffer** gbuffers,
                          const QkRect* rect) {
  if (!instance || !instance->previewGadget || !source || source->width <= 0 || source->height <= 0) return;
  const LONG w = instance->previewGadget->width - 4, h = instance->previewGadget->height - 4;
  if (w <= 0 || h <= 0) return;
  // The larger ratio wins, so the whole frame fits and keeps its shape. For a 640 x 360 source and
  // 160 x 120 of room, s is max(4, 3) = 4 and the copy is 160 x 90. A source smaller than the room
  // gives s below 1 and is enlarged.
  const double s = std::max((double)source->width / w, (double)source->height / h);
  const LONG sw = std::max<LONG>(1, (LONG)(source->width / s)), sh = std::max<LONG>(1, (LONG)(source->height / s));
  QkBitmap* copy = instance->previewSource;
  if (!copy || copy->width != sw || copy->height != sh) {
    // The new bitmap is allocated before the old one is freed, so running out of memory leaves the
    // earlier preview intact.
    QkBitmap* fresh = AllocBitmapQk(sw, sh, 32);
    if (!fresh) return;  // the preview stays as it was
    FreeBitmapQk(copy);
    copy = instance->previewSource = fresh;
  }
  instance->previewScale = 1.0 / s;
  QuadMapFrame(source, copy);
  FreeBitmapQk(instance->previewMask);
  instance->previewMask = nullptr;
  // Each preview pixel takes the nearest mask pixel up and to the left: with s = 4, column 10
  // reads column 40. The minimum keeps rounding from stepping past the edge. Without an 8-bit
  // mask, or when memory runs out, the preview runs unmasked.
  if (mask && mask->depth == 8 && (instance->previewMask = AllocBitmapQk(sw, sh, 8))) {
    QkBitmap* m = instance->previewMask;
    for (LONG y = 0; y < sh; ++y)
      for (LONG x = 0; x < sw; ++x) {
        const LONG mx = std::min<LONG>(mask->width - 1, (LONG)(x * s)), my = std::min<LONG>(mask->height - 1, (LONG)(y * s));
        m->base[(size_t)y * m->rowBytes + x] = mask->base[(size_t)my * mask->rowBytes + mx];
      }
  }
  FreeGBufferArrayQk(instance->previewGBuffers);
  if (gbuffers)
    for (int i = 0; i < 8; ++i)
      if (gbuffers[i]) instance->previewGBuffers[i] = ScaleGBufferQk(gbuffers[i], sw, sh);
  if (rect) {
    // The work area shrinks by the same factor, cut to whole pixels: x 100 and width 200 at s = 4
    // become 25 and 50.
    instance->previewRect[0] = (LONG)(rect->x / s), instance->previewRect[1] = (LONG)(rect->y / s);
    instance->previewRect[2] = (LONG)(rect->width / s), instance->previewRect[3] = (LONG)(rect->height / s);
  } else {
    instance->previewRect[0] = instance->previewRect[1] = 0;
    instance->previewRect[2] = sw, instance->previewRect[3] = sh;
  }
}

LONG UpdateStandardEffectPalette(PluginInstance* instance, LONG refresh) {
  if (!instance->palette || !PaletteOpenQk(instance->palette)) return 1;
  QkPalette* saved = GetCurrentPaletteQk();
  if (SetCurrentPaletteObjQk(instance->palette)) {
    UpdateEffectPaletteGadgets(instance);
    SetCurrentPaletteObjQk(saved);
  }
  if (refresh) RefreshEffectPreview(instance, 1);
  return 1;
}

void RefreshEffectPreview(PluginInstance* instance, LONG render) {
  // Nothing to show before the first capture. An instance in the middle of a real render must not
  // be run a second time from here, so the request is dropped.
  if (!instance || !instance->previewSource || (instance->flags & INSTANCE_RENDERING)) return;
  PreviewGadgetData* data = PreviewData(instance);
  // Without rendering, the image the gadget already holds is just drawn again.
  if (!render) {
    if (data && instance->palette && PaletteOpenQk(instance->palette)) {
      data->imageNew = 1;
      const LONG id = instance->previewGadget->id;
      WithPalette(instance, [&] { UpdateGadgetQk(id); });
    }
    return;
  }
  QkBitmap* src = instance->previewSource;
  QkBitmap* result = AllocBitmapQk(src->width, src->height, 32);
  const bool whole = instance->previewRect[0] == 0 && instance->previewRect[1] == 0 &&
                     instance->previewRect[2] == src->width && instance->previewRect[3] == src->height;
  QkBitmap* copy = nullptr;
  // An effect that works in place, or on part of the picture only, gets a copy as its input so
  // that the stored source stays as captured for the next run. The block copies rely on bitmaps of
  // equal size and depth having equal row lengths.
  if (result && ((instance->flags & INSTANCE_IN_PLACE) || !whole)) {
    copy = AllocBitmapQk(src->width, src->height, 32);
    if (copy) memcpy(copy->base, src->base, (size_t)src->rowBytes * src->height);
  }
  if (!result) return;
  // The result starts out as the source, so whatever the effect leaves untouched shows the
  // original picture.
  memcpy(result->base, src->base, (size_t)src->rowBytes * src->height);
  QkBitmap* savedMask = nullptr;
  // An effect that uses G-buffers runs with the preview mask at hand; the copy puts it back
  // afterwards, so changes made in one run do not add up over several.
  if ((instance->flags & INSTANCE_GBUFFERS) && instance->previewMask) {
    savedMask = AllocBitmapQk(instance->previewMask->width, instance->previewMask->height, 8);
    if (savedMask)
      memcpy(savedMask->base, instance->previewMask->base, (size_t)savedMask->rowBytes * savedMask->height);
  }
  instance->previewing = 1;
  NativePlugin* native = instance->kind == PLUGIN_KIND_NATIVE ? static_cast<NativePlugin*>(instance) : nullptr;
  PluginInterfaceRecord saved{};
  // The plug-in has to see the preview's size and no offsets during the run. Afterwards just these
  // six fields are restored, so anything else it wrote into its record is kept.
  if (native && native->record) {
    saved = *native->record;
    native->record->renderOffsetX = native->record->renderOffsetY = 0;
    native->record->previewWidth = src->width, native->record->previewHeight = src->height;
    native->record->areaOffsetX = native->record->areaOffsetY = 0;
  }
  QkBitmap* in = copy ? copy : src;
  QkBitmap* out = result;
  PassRun(instance, &in, &out, PASS_TAG_PREVIEW, 1, PASS_TAG_NOT_IN_PLACE, 1,
          QkTagIf(instance->previewMask != nullptr, PASS_TAG_MASK), instance->previewMask, PASS_TAG_GBUFFERS,
          instance->previewGBuffers);
  if (native && native->record) {
    native->record->renderOffsetX = saved.renderOffsetX, native->record->renderOffsetY = saved.renderOffsetY;
    native->record->previewWidth = saved.previewWidth, native->record->previewHeight = saved.previewHeight;
    native->record->areaOffsetX = saved.areaOffsetX, native->record->areaOffsetY = saved.areaOffsetY;
  }
  instance->previewing = 0;
  DrawEffectPreview(instance, result);
  if (savedMask) {
    memcpy(instance->previewMask->base, savedMask->base, (size_t)savedMask->rowBytes * savedMask->height);
    FreeBitmapQk(savedMask);
  }
  FreeBitmapQk(copy);
  // The gadget keeps the last image to draw it again.
  if (!data) FreeBitmapQk(result);
}

void DrawEffectPreview(PluginInstance* instance, QkBitmap* bitmap) {
  PreviewGadgetData* data = PreviewData(instance);
  if (!data) return;
  // The gadget owns the bitmap from here on and the previous image is freed. Passing the image it
  // already holds frees nothing. Without gadget data the function has returned earlier and the
  // bitmap still belongs to the caller.
  if (data->image != bitmap) {
    FreeBitmapQk(data->image);
    data->image = bitmap;
  }
  data->imageNew = 1;
  const LONG id = instance->previewGadget->id;
  WithPalette(instance, [&] { UpdateGadgetQk(id); });
}

// ---- Picks ---------------------------------------------------------------------------------

void StartColorPick(PluginInstance* instance, void* parameter, QkItem* gadget, QkItem* pickGadget,
                    EffectPickCallback callback) {
  StartPick(PICK_COLOR, instance, parameter, gadget, pickGadget, callback);
}

void StartPointPick(PluginInstance* instance, void* parameter, QkItem* gadget, QkItem* pickGadget,
                    EffectPickCallback callback) {
  StartPick(PICK_POINT, instance, parameter, gadget, pickGadget, callback);
}

void StartGBufferPick(PluginInstance* instance, void* parameter, QkItem* gadget, QkItem* pickGadget,
                      EffectPickCallback callback) {
  StartPick(PICK_GBUFFER, instance, parameter, gadget, pickGadget, callback);
}

void CancelEffectPicks(PluginInstance* instance) {
  // Hands over the palette state for any instance given, even when no pick is pending. Null skips
  // that and cancels the pick of whichever effect has one; a given instance cancels only its own.
  if (instance) HandEffectPaletteState(instance);
  if (gPick.kind == PICK_NONE || (instance && gPick.instance != instance)) return;
  EndPick(true);
}

PluginInstance* EffectPickInstance() { return gPick.kind == PICK_NONE ? nullptr : gPick.instance; }

// A tool chosen by the user ends a pick without choosing the old tool again.
void CancelEffectPicksForTool() { EndPick(false); }

void RegisterEffectPaletteListener() {
  // Once: a hub that was started again has dropped it.
  for (MinNode* n = ChangeListeners.mlh_Head; n && n->mln_Succ; n = n->mln_Succ)
    if (reinterpret_cast<ChangeListener*>(n) == gListener && !gListener->removed) return;
  gListener = AddChangeListener(EffectPaletteListener, nullptr, -10);
}
