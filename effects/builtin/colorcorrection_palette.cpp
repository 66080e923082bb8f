// The Color Correction palettes: Color Shift (hue, saturation and lightness sliders, the hue
// field, the range toggles with their colour boxes, a preview), Levels (channel toggles, the
// histogram, the input and output level sliders with their fields, the output ramp) and
// Curves (channel toggles, the curve editor between its two ramps, the editor's modes).
// Custom gadgets come from the record's gadget hook table; their records are set through the
// host once the palette is shown.
#include <algorithm>
#include <cmath>

#include "core/changes.h"
#include "effects/builtin/colorcorrection.h"
#include "effects/native.h"
#include "qklib.h"

namespace {

// Hue shifts are kept in radians but shown in whole degrees, and levels are kept as 0..1 but typed
// as 0..255; these factors convert at that border. A hue of 90 is kept as 1.5708, and a typed 128
// times kByte as about 0.502.
constexpr double kDegrees = 57.29577951308232;
constexpr double kRadians = 0.017453292519943295;
constexpr double kByte = 0.00392156862745098;

// Several runs must stay consecutive because the code does arithmetic on them: 203 to 205, 210 to
// 213 and 301 to 305 turn into channel or mode numbers by subtraction, and 400 to 403 index the
// command table. BuildLevels and BuildCurves also repeat some of these ids as plain numbers in
// their exclusion lists, so a renumbering has to reach those too.
enum : LONG {
  ID_MASTER = 101,
  ID_RED = 103, ID_GREEN = 104, ID_BLUE = 105, ID_CYAN = 106, ID_MAGENTA = 107, ID_YELLOW = 108,
  ID_BOX_RED = 110, ID_BOX_GREEN = 111, ID_BOX_BLUE = 112, ID_BOX_CYAN = 113, ID_BOX_MAGENTA = 114, ID_BOX_YELLOW = 115,
  ID_PREVIEW = 116,
  ID_HUE_FIELD = 120, ID_HUE = 121, ID_SATURATION = 122, ID_LIGHTNESS = 123,
  ID_CURVE = 200, ID_RAMP_BELOW = 201, ID_RAMP_LEFT = 202,
  ID_MODE_CURVE = 203, ID_MODE_LINEAR = 204, ID_MODE_FREEHAND = 205,
  ID_CURVES_RGB = 210,  // to 213
  ID_HISTOGRAM = 300,
  ID_LEVELS_RGB = 301,  // to 305
  ID_INPUT_SLIDER = 306, ID_OUTPUT_RAMP = 307, ID_OUTPUT_SLIDER = 308,
  ID_BLACK_IN = 309, ID_GAMMA = 310, ID_WHITE_IN = 311, ID_BLACK_OUT = 312, ID_WHITE_OUT = 313,
  ID_ABOUT = 400, ID_RESET = 401, ID_REMOVE = 402, ID_ENABLED = 403,
};
constexpr LONG kPaletteId = 620;
// The side and button groups are placed against kMainGroup, so each builder ends the main group
// first.
enum : LONG { kMainGroup = 1, kSideGroup = 2, kButtonGroup = 3 };

// The range toggles in the row's order, with their colour boxes, swatch colours, the range
// they select and its bit.
struct RangeToggle {
  LONG toggle, box;
  const char* label;
  uint32_t swatch;
  int range;
  int32_t bit;
};
// The order here is the order on screen and matches neither the ids nor the bits, so entries are
// found by comparing a field, not by position. BuildColorShift hangs the first entry under the hue
// field and puts Master to the right of Magenta, which therefore has to stay last.
constexpr RangeToggle kRanges[] = {
    {ID_RED, ID_BOX_RED, "R", 0xff0000, CS_RED, CS_SEL_RED},
    {ID_YELLOW, ID_BOX_YELLOW, "Y", 0xffff00, CS_YELLOW, CS_SEL_YELLOW},
    {ID_GREEN, ID_BOX_GREEN, "G", 0x00ff00, CS_GREEN, CS_SEL_GREEN},
    {ID_CYAN, ID_BOX_CYAN, "C", 0x00ffff, CS_CYAN, CS_SEL_CYAN},
    {ID_BLUE, ID_BOX_BLUE, "B", 0x0000ff, CS_BLUE, CS_SEL_BLUE},
    {ID_MAGENTA, ID_BOX_MAGENTA, "M", 0xff00ff, CS_MAGENTA, CS_SEL_MAGENTA},
};

ColorCorrectionData* DataOf(VelmoRecord* r) { return r ? static_cast<ColorCorrectionData*>(r->data) : nullptr; }

// Turns the selection bit into a row of shift, as the two number the ranges differently: Yellow is
// bit 64 but row 2. A value that matches no single entry, a combination of bits included, gives
// Master, so the result is a valid row whatever selectedRange holds.
int SelectedRange(const ColorCorrectionData* d) {
  for (const RangeToggle& t : kRanges)
    if (d->selectedRange == t.bit) return t.range;
  return CS_MASTER;
}

// Takes the place of a drawing hook when the record has no hook table or the slot is empty, so
// AddCustom still hands over a callable function.
intptr_t NoHook(QkHookMessage*) { return 1; }

QkItem* AddCustom(VelmoRecord* r, LONG id, LONG position, LONG reference, int slot, LONG width, LONG height) {
  void* hook = r->hooks ? r->hooks->hook[slot] : nullptr;
  const TagItem tags[] = {{QK_TAG_WIDTH, (uintptr_t)width},
                          {QK_TAG_HEIGHT, (uintptr_t)height},
                          {QK_TAG_HOOK, hook ? (uintptr_t)hook : (uintptr_t)&NoHook},
                          {TAG_DONE, 0}};
  return AddGadgetQk(id, position, reference, QK_GK_CUSTOM, 0, nullptr, tags);
}

QkItem* AddSlider(LONG id, LONG position, LONG reference, const char* label, LONG low, LONG high, char unit) {
  const TagItem tags[] = {{QK_TAG_MINIMUM, (uintptr_t)(intptr_t)low},
                          {QK_TAG_MAXIMUM, (uintptr_t)(intptr_t)high},
                          {QK_TAG_WIDTH, 180},
                          {TAG_DONE, 0}};
  QkItem* item = AddGadgetQk(id, position, reference, QK_GK_SLIDER, 3, label, tags);
  // Unit and decimals go into the gadget's display record after creation. The comma keeps both
  // assignments under the null check; splitting them into two statements without braces would
  // leave the second unguarded.
  if (QkDisplayRecord* shown = item ? GetGadgetDisplayQk(item) : nullptr) shown->unit = unit, shown->decimals = 0;
  return item;
}

QkItem* AddField(LONG id, LONG position, LONG reference, LONG kind, LONG low, LONG high) {
  const TagItem tags[] = {{QK_TAG_MINIMUM, (uintptr_t)(intptr_t)low},
                          {QK_TAG_MAXIMUM, (uintptr_t)(intptr_t)high},
                          {QK_TAG_CHARS_WIDE, 5},
                          {TAG_DONE, 0}};
  QkItem* item = AddGadgetQk(id, position, reference, kind, 0, nullptr, tags);
  // Only real-number fields get two decimals; the && binds tighter than the ?:, so the display
  // record is not even asked for when the item is null or the field is an integer.
  if (QkDisplayRecord* shown = item && kind == QK_GK_REAL ? GetGadgetDisplayQk(item) : nullptr) shown->decimals = 2;
  return item;
}

QkItem* AddToggle(LONG id, LONG position, LONG reference, const char* label) {
  return AddGadgetQk(id, position, reference, QK_GK_TOGGLE, 0, label, nullptr);
}

void AddButtonRow() {
  AddGadgetQk(ID_ABOUT, QK_POS_FIRST, 0, QK_GK_BUTTON, 0, "About", nullptr);
  AddGadgetQk(ID_RESET, QK_POS_RIGHT_OF, QK_REF_PREVIOUS, QK_GK_BUTTON, 0, "Reset", nullptr);
  AddGadgetQk(ID_REMOVE, QK_POS_RIGHT_OF, QK_REF_PREVIOUS, QK_GK_BUTTON, 0, "Remove", nullptr);
  AddToggle(ID_ENABLED, QK_POS_RIGHT_OF, QK_REF_PREVIOUS, "Enabled");
}

// Lays out three groups. QK_REF_PREVIOUS refers to the gadget added just before, so the order of
// the calls is part of the layout; an insertion in the middle of a chain moves what follows it.
void BuildColorShift(VelmoRecord* r) {
  InitGroupQk();
  AddSlider(ID_HUE, QK_POS_FIRST, 0, "Hue", -360, 360, '\xB0');
  AddSlider(ID_SATURATION, QK_POS_BELOW, QK_REF_PREVIOUS, "Saturation", -100, 100, '%');
  AddSlider(ID_LIGHTNESS, QK_POS_BELOW, QK_REF_PREVIOUS, "Lightness", -100, 100, '%');
  AddCustom(r, ID_HUE_FIELD, QK_POS_BELOW, QK_REF_PREVIOUS, VELMO_HOOK_HUE_FIELD, 150, 150);
  for (size_t i = 0; i < std::size(kRanges); ++i)
    AddToggle(kRanges[i].toggle, i == 0 ? QK_POS_BELOW : QK_POS_RIGHT_OF, i == 0 ? (LONG)ID_HUE_FIELD : (LONG)QK_REF_PREVIOUS,
              kRanges[i].label);
  // The boxes get a loop of their own, each placed by its toggle's id. Added between the toggles,
  // a box would become the previous gadget and the next toggle would line up with it instead of
  // with the row.
  for (size_t i = 0; i < std::size(kRanges); ++i)
    AddCustom(r, kRanges[i].box, QK_POS_BELOW, kRanges[i].toggle, VELMO_HOOK_COLOR_BOX, 20, 14);
  // Master names Magenta as its neighbour because the previous gadget is by now a colour box.
  AddToggle(ID_MASTER, QK_POS_RIGHT_OF, ID_MAGENTA, "Master");
  // The list makes the seven toggles exclude one another, matching selectedRange, which holds one
  // range at a time; -1 ends it.
  static const LONG exclusive[] = {ID_MASTER, ID_RED, ID_GREEN, ID_BLUE, ID_CYAN, ID_MAGENTA, ID_YELLOW, -1};
  SetItemExclusionQk(exclusive);
  EndGroupQk(kMainGroup, QK_POS_FIRST, 0, nullptr, nullptr);
  InitGroupQk();
  AddCustom(r, ID_PREVIEW, QK_POS_FIRST, 0, VELMO_HOOK_PREVIEW, 160, 120);
  EndGroupQk(kSideGroup, QK_POS_RIGHT_OF, kMainGroup, nullptr, nullptr);
  InitGroupQk();
  AddButtonRow();
  EndGroupQk(kButtonGroup, QK_POS_BELOW, kMainGroup, nullptr, nullptr);
}

void BuildLevels(VelmoRecord* r) {
  static const char* const kLabels[] = {"RGB", "Red", "Green", "Blue", "Alpha"};
  InitGroupQk();
  for (int i = 0; i < 5; ++i)
    AddToggle(ID_LEVELS_RGB + i, i == 0 ? QK_POS_FIRST : QK_POS_RIGHT_OF, i == 0 ? 0 : (LONG)QK_REF_PREVIOUS, kLabels[i]);
  // These are ID_LEVELS_RGB and the four ids after it, ended by -1.
  static const LONG exclusive[] = {301, 302, 303, 304, 305, -1};
  SetItemExclusionQk(exclusive);
  AddField(ID_BLACK_IN, QK_POS_BELOW, ID_LEVELS_RGB, QK_GK_INTEGER, 0, 255);
  AddField(ID_GAMMA, QK_POS_RIGHT_OF, QK_REF_PREVIOUS, QK_GK_REAL, 0, 8);
  AddField(ID_WHITE_IN, QK_POS_RIGHT_OF, QK_REF_PREVIOUS, QK_GK_INTEGER, 0, 255);
  // Placed under Black In by id, the first field of its row, since the previous gadget is White In
  // at the row's far end.
  AddCustom(r, ID_HISTOGRAM, QK_POS_BELOW, ID_BLACK_IN, VELMO_HOOK_HISTOGRAM, 270, 100);
  AddCustom(r, ID_INPUT_SLIDER, QK_POS_BELOW, QK_REF_PREVIOUS, VELMO_HOOK_LEVEL_SLIDER, 270, 14);
  AddField(ID_WHITE_OUT, QK_POS_BELOW, QK_REF_PREVIOUS, QK_GK_INTEGER, 0, 255);
  // White Out is added first so that Black Out can be placed to its left; the output ramp then
  // hangs under Black Out, the leftmost of the pair.
  AddField(ID_BLACK_OUT, QK_POS_LEFT_OF, QK_REF_PREVIOUS, QK_GK_INTEGER, 0, 255);
  AddCustom(r, ID_OUTPUT_RAMP, QK_POS_BELOW, ID_BLACK_OUT, VELMO_HOOK_COLOR_RAMP, 270, 14);
  AddCustom(r, ID_OUTPUT_SLIDER, QK_POS_BELOW, QK_REF_PREVIOUS, VELMO_HOOK_LEVEL_SLIDER, 270, 14);
  EndGroupQk(kMainGroup, QK_POS_FIRST, 0, nullptr, nullptr);
  InitGroupQk();
  AddButtonRow();
  EndGroupQk(kButtonGroup, QK_POS_BELOW, kMainGroup, nullptr, nullptr);
}

// This palette has no button row, so it has no Enabled toggle either; the refresh passes over that
// id here. Both ramps share the editor's 262 length, the left one in height and the lower one in
// width.
void BuildCurves(VelmoRecord* r) {
  static const char* const kLabels[] = {"RGB", "Red", "Green", "Blue"};
  InitGroupQk();
  for (int i = 0; i < 4; ++i)
    AddToggle(ID_CURVES_RGB + i, i == 0 ? QK_POS_FIRST : QK_POS_RIGHT_OF, i == 0 ? 0 : (LONG)QK_REF_PREVIOUS, kLabels[i]);
  static const LONG channels[] = {210, 211, 212, 213, -1};
  SetItemExclusionQk(channels);
  AddCustom(r, ID_RAMP_LEFT, QK_POS_BELOW, ID_CURVES_RGB, VELMO_HOOK_COLOR_RAMP, 14, 262);
  AddCustom(r, ID_CURVE, QK_POS_RIGHT_OF, QK_REF_PREVIOUS, VELMO_HOOK_CURVE_EDITOR, 262, 262);
  AddCustom(r, ID_RAMP_BELOW, QK_POS_BELOW, QK_REF_PREVIOUS, VELMO_HOOK_COLOR_RAMP, 262, 14);
  AddToggle(ID_MODE_CURVE, QK_POS_BELOW, QK_REF_PREVIOUS, "Curve");
  AddToggle(ID_MODE_LINEAR, QK_POS_RIGHT_OF, QK_REF_PREVIOUS, "Linear");
  AddToggle(ID_MODE_FREEHAND, QK_POS_RIGHT_OF, QK_REF_PREVIOUS, "Freehand");
  static const LONG modes[] = {203, 204, 205, -1};
  SetItemExclusionQk(modes);
  EndGroupQk(kMainGroup, QK_POS_FIRST, 0, nullptr, nullptr);
}

// The records of the custom gadgets, set once after the palette is shown.
void AttachGadgets(VelmoRecord* r, ColorCorrectionData* d) {
  VelmoHostBlock2* h = r->host2;
  // Without the host's GadgetData there is no way to reach the gadget records, so the item
  // pointers in the data stay as they were too.
  if (!h || !h->GadgetData) return;
  if (r->index == CC_LEVELS) {
    d->histogramItem = FindItemQk(ID_HISTOGRAM);
    if (auto* slider = static_cast<VelmoLevelSliderData*>(h->GadgetData(ID_INPUT_SLIDER))) {
      slider->markerColor[0] = 0x000000, slider->markerColor[1] = 0x808080, slider->markerColor[2] = 0xffffff;
    }
    if (auto* slider = static_cast<VelmoLevelSliderData*>(h->GadgetData(ID_OUTPUT_SLIDER))) {
      // The output slider has two markers, Black Out and White Out, where the input slider has
      // three. LevelSlider counts on the same split when it reads value[].
      slider->flags = VELMO_LEVELS_TWO;
      slider->markerColor[0] = 0x000000, slider->markerColor[1] = 0xffffff;
    }
    if (auto* ramp = static_cast<VelmoRampData*>(h->GadgetData(ID_OUTPUT_RAMP))) {
      ramp->flags = VELMO_RAMP_OPEN_TOP;
      ramp->margin = 7;
    }
  } else if (r->index == CC_CURVES) {
    d->curveEditorItem = FindItemQk(ID_CURVE);
    d->horizontalRampItem = FindItemQk(ID_RAMP_BELOW);
    d->verticalRampItem = FindItemQk(ID_RAMP_LEFT);
    if (auto* editor = static_cast<VelmoCurveEditorData*>(h->GadgetData(ID_CURVE))) {
      // The editor is given the pointer to the instance's own curve, so the handler has nothing to
      // copy back after an edit and only rebuilds the ramp. Table and mode are set before the
      // command that loads the editor from the table.
      editor->table = d->curve;
      editor->mode = d->curveMode;
      SendGadgetMessageQk(ID_CURVE, QK_MSG_COMMAND, VELMO_CURVE_FROM_TABLE, 0, 0);
    }
    if (auto* ramp = static_cast<VelmoRampData*>(h->GadgetData(ID_RAMP_LEFT))) {
      ramp->flags = VELMO_RAMP_VERTICAL;
      // Only the left ramp gets a table, so it shows the curve; it needs curveRamp because that
      // holds 0..1 where the curve holds 0..255.
      ramp->table = d->curveRamp;
    }
  }
}

int32_t Round(double v) { return (int32_t)(v < 0 ? v - 0.5 : v + 0.5); }

// Has to run after the curve changes and before the left ramp is redrawn, as the ramp reads this
// copy. An entry of 51 becomes 0.2, and values outside 0..255 end at 0 or 1. Does nothing if
// either table is missing.
void CurveRamp(ColorCorrectionData* d) {
  if (d->curve && d->curveRamp)
    for (int i = 0; i < 256; ++i) d->curveRamp[i] = std::clamp(d->curve[i] / 255.0, 0.0, 1.0);
}

// A record without an instance counts as enabled.
bool Disabled(VelmoRecord* r) {
  auto* p = static_cast<PluginInstance*>(r->instance);
  return p && (p->flags & INSTANCE_DISABLED);
}

}  // namespace

// Carries values one way, from the data record to the gadgets, choosing the branch by the effect's
// index. It may run before the custom gadgets have their records: each record is tested before
// use.
void UpdateColorCorrectionPalette(VelmoRecord* r) {
  ColorCorrectionData* d = DataOf(r);
  if (!d) return;
  VelmoHostBlock2* h = r->host2;
  // A gadget this palette does not have is skipped.
  auto state = [](LONG id, double v) {
    if (FindItemQk(id)) SetGadgetStateQk(id, v);
  };
  auto redraw = [](LONG id) {
    if (FindItemQk(id)) UpdateGadgetQk(id);
  };
  state(ID_ENABLED, Disabled(r) ? 0 : 1);
  if (r->index == CC_COLOR_SHIFT) {
    for (const RangeToggle& t : kRanges) {
      // A box's state is a colour, 0xRRGGBB passed as a double, which holds 24 bits exactly. It
      // shows what the pure colour of the range turns into under the present shifts.
      state(t.box, ShiftSwatchColor(d, t.swatch));
      state(t.toggle, d->selectedRange == t.bit ? 1 : 0);
    }
    state(ID_MASTER, d->selectedRange == CS_SEL_MASTER ? 1 : 0);
    const double* range = d->shift[SelectedRange(d)];
    if (auto* field = h && h->GadgetData ? static_cast<VelmoHueFieldData*>(h->GadgetData(ID_HUE_FIELD)) : nullptr) {
      // The field's rotation has the opposite sign to the kept hue: a shift of 0.5 gives a
      // rotation of -0.5. ColorShiftValue negates it again when the field is dragged, so the two
      // places must change together.
      field->rotation = -range[0];
      redraw(ID_HUE_FIELD);
    }
    state(ID_HUE, Round(range[0] * kDegrees));
    state(ID_SATURATION, Round(range[1] * 100));
    state(ID_LIGHTNESS, Round(range[2] * 100));
  } else if (r->index == CC_LEVELS) {
    // levelsChannel counts from 1 and the sets from 0. The clamp keeps the index inside the
    // arrays: 0 gives RGB and 9 gives Alpha.
    const int set = std::clamp(d->levelsChannel, 1, 5) - 1;
    for (int i = 0; i < 5; ++i) state(ID_LEVELS_RGB + i, i == set ? 1 : 0);
    const auto& L = d->levels;
    if (h && h->SetLevelSliderValues && FindItemQk(ID_INPUT_SLIDER))
      h->SetLevelSliderValues(ID_INPUT_SLIDER, L[LV_BLACK_IN][set], L[LV_GAMMA][set], L[LV_WHITE_IN][set]);
    state(ID_BLACK_IN, Round(L[LV_BLACK_IN][set] * 255));
    // The field shows gamma as an exponent, while the data and the slider use the kept 0..1 form;
    // the handler converts back when a value is typed.
    state(ID_GAMMA, LevelsGammaExponent(L[LV_GAMMA][set]));
    state(ID_WHITE_IN, Round(L[LV_WHITE_IN][set] * 255));
    state(ID_WHITE_OUT, Round(L[LV_WHITE_OUT][set] * 255));
    state(ID_BLACK_OUT, Round(L[LV_BLACK_OUT][set] * 255));
    if (auto* histogram = h && h->GadgetData ? static_cast<VelmoHistogramData*>(h->GadgetData(ID_HISTOGRAM)) : nullptr) {
      // Points the gadget at the chosen channel's counts without copying them, so a recount into
      // the same array needs only a redraw.
      histogram->counts = d->histogram[set];
      redraw(ID_HISTOGRAM);
    }
    if (h && h->SetLevelSliderValues && FindItemQk(ID_OUTPUT_SLIDER))
      h->SetLevelSliderValues(ID_OUTPUT_SLIDER, L[LV_BLACK_OUT][set], L[LV_WHITE_OUT][set], 0);
    // One end colour per set, in the order of the toggles; RGB and Alpha both run to white.
    static const uint32_t kEnds[5] = {0xffffff, 0xff0000, 0x00ff00, 0x0000ff, 0xffffff};
    if (h && h->SetRampColors && FindItemQk(ID_OUTPUT_RAMP)) h->SetRampColors(ID_OUTPUT_RAMP, 0x000000, kEnds[set]);
  } else if (r->index == CC_CURVES) {
    CurveRamp(d);
    if (h && h->SetRampColors) {
      if (FindItemQk(ID_RAMP_LEFT)) h->SetRampColors(ID_RAMP_LEFT, 0x000000, 0xffffff);
      if (FindItemQk(ID_RAMP_BELOW)) h->SetRampColors(ID_RAMP_BELOW, 0x000000, 0xffffff);
    }
    for (int i = 0; i < 4; ++i) state(ID_CURVES_RGB + i, d->curvesChannel == i + 1 ? 1 : 0);
    for (int i = 0; i < 3; ++i) state(ID_MODE_CURVE + i, d->curveMode == i + 1 ? 1 : 0);
  }
}

namespace {

// Returns the record only for a palette that belongs to this effect set. The kind is tested before
// the cast to NativePlugin, and the comparison of paletteProc keeps out other native plugins,
// whose data DataOf would otherwise read as a ColorCorrectionData.
VelmoRecord* RecordOfPalette(QkPalette* palette) {
  auto* p = palette ? static_cast<PluginInstance*>(PaletteUserDataQk(palette)) : nullptr;
  if (!p || p->kind != PLUGIN_KIND_NATIVE) return nullptr;
  VelmoRecord* r = static_cast<NativePlugin*>(p)->record;
  return r && r->paletteProc == ColorCorrectionPalette ? r : nullptr;
}

// What a gadget event leaves for the common ending.
struct Outcome {
  // valueChanged refreshes the preview, rerender asks for a new frame, and paletteDue updates the
  // gadgets unless a rerender is asked for as well. keyId names the channel to report; 0 can mean
  // none because channel ids start at 100.
  bool valueChanged = false, paletteDue = false, rerender = false;
  int32_t keyId = 0;
};

// Writes one shift value of the selected range. The hue field and the hue slider both set field 0,
// one in radians from its gadget record and the other in degrees from the event's value.
void ColorShiftValue(VelmoRecord* r, ColorCorrectionData* d, LONG id, double value, ULONG qualifier, Outcome* o) {
  const int range = SelectedRange(d);
  int field = 0;
  double v = 0;
  if (id == ID_HUE_FIELD) {
    auto* f = r->host2->GadgetData ? static_cast<VelmoHueFieldData*>(r->host2->GadgetData(ID_HUE_FIELD)) : nullptr;
    if (!f) return;
    field = 0, v = -f->rotation;
  } else if (id == ID_HUE) {
    field = 0, v = value * kRadians;
  } else {
    // The sliders run from -100 to 100 and the data from -1 to 1, so 50 is kept as 0.5.
    field = id == ID_SATURATION ? 1 : 2, v = value * 0.01;
  }
  const int32_t channel = ColorShiftChannelId(range, field);
  // The host is told of the change while the data still holds the old value, so this must stay
  // ahead of the assignment below.
  if (qualifier & QK_QUAL_PRESSED) {
    r->host->BeginParameterChange(r, channel, 1);
    if (r->host2->RevealParameterInTimeline) r->host2->RevealParameterInTimeline(r, channel);
  }
  d->shift[range][field] = v;
  o->valueChanged = true;
  // While the drag goes on only the palette and the preview follow; the channel is reported and
  // the frame rendered on release.
  if (qualifier & QK_QUAL_RELEASED) o->keyId = channel, o->rerender = true;
  else o->paletteDue = true;
}

// Takes all marker values from the slider's record, not just the grabbed one, and works for both
// sliders by choosing the fields they stand for. The third entries of fields and shownIn are used
// by the input slider only, as markers is 2 for the output.
void LevelSlider(VelmoRecord* r, ColorCorrectionData* d, LONG id, ULONG qualifier, Outcome* o) {
  auto* s = r->host2->GadgetData ? static_cast<VelmoLevelSliderData*>(r->host2->GadgetData(id)) : nullptr;
  if (!s) return;
  const int set = std::clamp(d->levelsChannel, 1, 5) - 1;
  const bool input = id == ID_INPUT_SLIDER;
  const int fields[3] = {input ? LV_BLACK_IN : LV_BLACK_OUT, input ? LV_GAMMA : LV_WHITE_OUT, LV_WHITE_IN};
  const LONG shownIn[3] = {input ? (LONG)ID_BLACK_IN : (LONG)ID_BLACK_OUT, input ? (LONG)ID_GAMMA : (LONG)ID_WHITE_OUT,
                           ID_WHITE_IN};
  const int markers = input ? 3 : 2;
  // With no grabbed flag set, the first marker is taken; if several are set, the last one wins.
  int grabbed = 0;
  for (int k = 0; k < markers; ++k)
    if (s->flags & ((uint32_t)VELMO_LEVELS_GRABBED0 << k)) grabbed = k;
  const int32_t grabbedId = LevelsChannelId(set, fields[grabbed]);
  if (qualifier & QK_QUAL_PRESSED) {
    // Every marker's channel is begun, since all of their values are written below. Only the first
    // call passes 1, as the single-value changes elsewhere do.
    for (int k = 0; k < markers; ++k) r->host->BeginParameterChange(r, LevelsChannelId(set, fields[k]), k == 0 ? 1 : 0);
    if (r->host2->RevealParameterInTimeline) r->host2->RevealParameterInTimeline(r, grabbedId);
  }
  for (int k = 0; k < markers; ++k) d->levels[fields[k]][set] = s->value[k];
  // The matching field shows gamma as an exponent and the other values as 0..255, so 0.5 reads
  // 128. It is set directly because this path does not ask for a palette refresh.
  const double shown = fields[grabbed] == LV_GAMMA ? LevelsGammaExponent(s->value[grabbed]) : Round(s->value[grabbed] * 255);
  SetGadgetStateQk(shownIn[grabbed], shown);
  if (qualifier & QK_QUAL_RELEASED) o->keyId = grabbedId, o->rerender = true;
  if (qualifier & 0x800) o->rerender = true;
  o->valueChanged = true;
}

// A field is not dragged: each value typed and entered is a whole change.
ULONG ChangeQualifier(ULONG q) { return q | QK_QUAL_PRESSED | QK_QUAL_RELEASED; }

}  // namespace

// Finds the record behind the palette, lets the branch for the gadget's id change the data and
// fill in an Outcome, then acts on that outcome in one common ending. Events of other types skip
// all this and go straight to the host's PaletteEvent, which gadget events also reach afterwards.
intptr_t HandleColorCorrectionPaletteEvent(QkEvent* event) {
  if (!event) return 0;
  VelmoRecord* r = RecordOfPalette(event->window);
  ColorCorrectionData* d = DataOf(r);
  if (!r || !d || !r->host) return 0;
  Outcome o;
  if (event->type == QK_EV_GADGET) {
    // Gadget calls work on the current palette, so the event's own is made current for the
    // handling and the earlier one is put back at the end.
    QkPalette* saved = GetCurrentPaletteQk();
    SetCurrentPaletteObjQk(event->window);
    const LONG id = event->item ? event->item->id : event->code;
    const ULONG q = event->qualifier;
    const double value = GetGadgetValueQk(id);
    VelmoHostBlock2* h = r->host2;
    // 1.
    if (id >= ID_ABOUT && id <= ID_ENABLED) {
      // Indexed by the distance from ID_ABOUT: About sends 1, Reset 2, Remove 4 and Enabled 5.
      static const int32_t kCommand[] = {1, 2, 4, 5};
      r->host->PaletteCommand(r, kCommand[id - ID_ABOUT]);
      DispatchChanges();
      // Leaves before the common ending, which would go through r and its host blocks.
      if (id == ID_REMOVE) return 0;  // the instance and its palette are gone
      o.paletteDue = true;
    } else if (id == ID_CURVE) {
      // 2.
      CurveRamp(d);
      if (FindItemQk(ID_RAMP_LEFT)) UpdateGadgetQk(ID_RAMP_LEFT);
      // During a drag just the ramp follows the curve; the frame waits for the release.
      if (q & QK_QUAL_RELEASED) o.rerender = true;
    } else if (id >= ID_MODE_CURVE && id <= ID_MODE_FREEHAND) {
      d->curveMode = (int32_t)(id - ID_MODE_CURVE + 1);
      if (auto* e = h->GadgetData ? static_cast<VelmoCurveEditorData*>(h->GadgetData(ID_CURVE)) : nullptr) {
        e->mode = d->curveMode;
        // Only Freehand loads the editor from the table again, so drawing by hand starts from the
        // curve as it stands. The mode is stored in the editor first.
        if (e->mode == VELMO_CURVE_FREEHAND) SendGadgetMessageQk(ID_CURVE, QK_MSG_COMMAND, VELMO_CURVE_FROM_TABLE, 0, 0);
      }
      UpdateGadgetQk(ID_CURVE);
      CurveRamp(d);
      UpdateGadgetQk(ID_RAMP_LEFT);
      o.rerender = true;
    } else if (id >= ID_CURVES_RGB && id < ID_CURVES_RGB + 4) {
      d->curvesChannel = (int32_t)(id - ID_CURVES_RGB + 1);
      o.paletteDue = true;
    } else if (id == ID_MASTER || (id >= ID_RED && id <= ID_YELLOW)) {
      // 3.
      d->selectedRange = CS_SEL_MASTER;
      // Master has no entry in kRanges; the value set just above stands when no toggle matches.
      for (const RangeToggle& t : kRanges)
        if (t.toggle == id) d->selectedRange = t.bit;
      // The sliders have to change over to the values of the newly selected range.
      o.paletteDue = true;
    } else if (id == ID_HUE_FIELD || (id >= ID_HUE && id <= ID_LIGHTNESS)) {
      // 4.
      ColorShiftValue(r, d, id, value, q, &o);
    } else if (id >= ID_LEVELS_RGB && id < ID_LEVELS_RGB + 5) {
      // 5.
      d->levelsChannel = (int32_t)(id - ID_LEVELS_RGB + 1);
      o.paletteDue = true;
    } else if (id == ID_INPUT_SLIDER || id == ID_OUTPUT_SLIDER) {
      // 6.
      LevelSlider(r, d, id, q, &o);
    } else if (id == ID_GAMMA) {
      // 7.
      const ULONG c = ChangeQualifier(q);
      const int set = std::clamp(d->levelsChannel, 1, 5) - 1;
      const int32_t channel = LevelsChannelId(set, LV_GAMMA);
      if (c & QK_QUAL_PRESSED) r->host->BeginParameterChange(r, channel, 1);
      if (c & QK_QUAL_RELEASED) {
        // The typed exponent is converted to the kept form and then held to 0.01..1, so gamma
        // never reaches 0.
        d->levels[LV_GAMMA][set] = std::clamp(LevelsGammaFromExponent(value), 0.01, 1.0);
        UpdateGadgetQk(ID_GAMMA);
        o.paletteDue = o.valueChanged = o.rerender = true;
        // Called here because the common ending leaves out the refresh when a rerender is asked
        // for.
        UpdateColorCorrectionPalette(r);
      }
      o.keyId = channel;
    } else if (id == ID_BLACK_IN || id == ID_WHITE_IN || id == ID_BLACK_OUT || id == ID_WHITE_OUT) {
      // 8.
      const ULONG c = ChangeQualifier(q);
      const int set = std::clamp(d->levelsChannel, 1, 5) - 1;
      const int field = id == ID_BLACK_IN ? LV_BLACK_IN : id == ID_WHITE_IN ? LV_WHITE_IN : id == ID_BLACK_OUT ? LV_BLACK_OUT : LV_WHITE_OUT;
      const int32_t channel = LevelsChannelId(set, field);
      if (c & QK_QUAL_PRESSED) r->host->BeginParameterChange(r, channel, 1);
      // A typed 300 becomes about 1.18 and is held to 1; the refresh that follows puts 255 back
      // into the field.
      d->levels[field][set] = std::clamp(value * kByte, 0.0, 1.0);
      UpdateColorCorrectionPalette(r);
      o.valueChanged = true;
      o.keyId = channel;
      if (c & QK_QUAL_RELEASED) o.rerender = true;
    }
    // 9.
    if (o.valueChanged && h->RefreshPreview) h->RefreshPreview(r);
    // A branch that wants both a refresh and a rerender has to call the update itself, as the
    // typed fields do.
    if (o.paletteDue && !o.rerender) UpdateColorCorrectionPalette(r);
    // Reported after the new value is in the data and before the frame is asked for.
    if (o.keyId) r->host->ParameterChanged(r, o.keyId);
    if (o.rerender) r->host->RequestRerender(r);
    if (saved) SetCurrentPaletteObjQk(saved);
  }
  return r->host->PaletteEvent ? r->host->PaletteEvent(event) : 0;
}

// Returns 1 on every path, so the result does not tell whether a palette was built.
intptr_t ColorCorrectionPalette(VelmoRecord* r, int32_t selector) {
  ColorCorrectionData* d = DataOf(r);
  if (!d) return 1;
  switch (selector) {
    case VELMO_BUILD_PALETTE: {
      // Balance, index 3, has no palette here and leaves before anything is built.
      if (r->index < CC_COLOR_SHIFT || r->index > CC_CURVES || !r->host2 || !r->host2->ShowCustomPalette) return 1;
      InitPaletteQk();
      if (r->index == CC_COLOR_SHIFT) BuildColorShift(r);
      else if (r->index == CC_LEVELS) BuildLevels(r);
      else BuildCurves(r);
      const TagItem tags[] = {{QK_TAG_CALLBACK, (uintptr_t)&HandleColorCorrectionPaletteEvent}, {TAG_DONE, 0}};
      if (!EndPaletteQk(kPaletteId, r->name ? r->name : "", tags)) return 1;
      // The palette is filled twice: now, so the standard gadgets hold their values when it
      // appears, and again after AttachGadgets, when the custom gadgets have records to receive
      // theirs.
      UpdateColorCorrectionPalette(r);
      r->host2->ShowCustomPalette(r, (uintptr_t)0);
      // The custom gadgets have their records once the palette is shown.
      AttachGadgets(r, d);
      // Only the Color Shift palette contains the preview gadget.
      if (r->index == CC_COLOR_SHIFT && r->host2->FindPreviewGadget) r->host2->FindPreviewGadget(r, ID_PREVIEW);
      UpdateColorCorrectionPalette(r);
      return 1;
    }
    case VELMO_UPDATE_PALETTE:
      UpdateColorCorrectionPalette(r);
      return 1;
    case VELMO_PREVIEW_DUE:
      // The frame's source is at hand: Levels recounts what its histogram shows.
      if (r->index == CC_LEVELS) {
        CountLevelsHistograms(d, r->source);
        // histogramItem is set by AttachGadgets, so a frame that arrives before the Levels palette
        // is shown is counted but not drawn.
        if (d->histogramItem && FindItemQk(ID_HISTOGRAM)) UpdateGadgetQk(ID_HISTOGRAM);
      }
      return 1;
  }
  return 1;
}
