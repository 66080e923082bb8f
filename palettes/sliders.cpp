// The Sliders palette. Its working colour keeps its own hue and saturation, so that V can be
// dragged to black and back; it is reloaded from the foreground only when that changed
// elsewhere.
#include "palettes/sliders.h"

#include <algorithm>
#include <cmath>

#include "core/changes.h"
#include "core/globals.h"
#include "engine/channelmode.h"
#include "palettes/colorpalettes.h"
#include "palettes/colorplanes.h"
#include "palettes/coordinates.h"
#include "palettes/gadgethelp.h"
#include "palettes/paintcolors.h"
#include "palettes/palette_services.h"
#include "palettes/palettes_strings.h"

LONG SlidersPaletteSet = 1;

namespace {

using gadget::Modify;
using gadget::Show;

enum : LONG { SET_RGB = 1, SET_HSV = 2 };
enum : LONG { GROUP_SLIDERS = 1 };
enum : LONG { MENU_ITEM_SLIDERS = 205 };
constexpr ULONG kVisibilityBit = 0x20;
// One of these bits is enough for the listener to refresh.
constexpr ULONG kRefreshOn = 0x1 | 0x2 | 0x4 | 0x8 | 0x100 | 0x200 | 0x40000 | 0x80000;
constexpr ULONG kPenBackground = 13;
constexpr LONG kSliderWidth = 140;

// The RGB and HSV forms are kept side by side and SliderEvent brings the other one up to date
// after a change. Neither is dropped, since a grey or black RGB no longer tells its hue.
struct Working {
  double rgb[3] = {1, 1, 1};
  double h = 0, s = 0, v = 1;
  // True just while SliderEvent passes its colour on, so that a refresh in that time keeps the
  // working colour.
  bool selfUpdate = false;
};
Working gWorking;
void Listener(ULONG flags, void*);
void GadgetEvent(QkEvent* e);
PaletteShowing gShowing = {MENU_ITEM_SLIDERS, STR_SHOW_SLIDERS, STR_HIDE_SLIDERS, kVisibilityBit, 0, Listener, nullptr, GadgetEvent,
                           nullptr};

void LoadForeground() { FollowForeground(gWorking.rgb, &gWorking.h, &gWorking.s, &gWorking.v); }

// The mean of the three channels in percent: 0.2, 0.4 and 0.6 add up to 1.2 and give 40. The clamp
// takes off what rounding may add above 100 for white.
double Grey() { return std::clamp((gWorking.rgb[0] + gWorking.rgb[1] + gWorking.rgb[2]) * 33.333333333333336, 0.0, 100.0); }

// The working colour runs from 0 to 1, the sliders from 0 to 100 and the hue to 360. Hidden
// sliders are set as well, so they are right when another set is shown.
void SetSliders() {
  const Working& w = gWorking;
  SetGadgetStateQk(SLIDERS_RED, w.rgb[0] * 100);
  SetGadgetStateQk(SLIDERS_GREEN, w.rgb[1] * 100);
  SetGadgetStateQk(SLIDERS_BLUE, w.rgb[2] * 100);
  SetGadgetStateQk(SLIDERS_ALPHA, Grey());
  SetGadgetStateQk(SLIDERS_INVERTED_ALPHA, 100 - Grey());
  SetGadgetStateQk(SLIDERS_HUE, w.h * 360);
  SetGadgetStateQk(SLIDERS_SATURATION, w.s * 100);
  SetGadgetStateQk(SLIDERS_VALUE, w.v * 100);
}

// Which sliders show: the set chosen while every colour channel is painted, else the one
// slider of the channel.
void ShowForChannelMode() {
  const LONG mode = GetCurrentChannelMode();
  const bool single = mode >= 3 && mode <= 7;
  // The popup reads RGB and is disabled while a single channel is painted. This overwrites the
  // choice, so the set stays RGB afterwards until HSV is picked again.
  if (single) SlidersPaletteSet = SET_RGB;
  SetGadgetStateQk(SLIDERS_SET, SlidersPaletteSet);
  Modify(SLIDERS_SET, QK_TAG_DISABLED, single ? 1 : 0);
  const bool rgb = SlidersPaletteSet != SET_HSV;
  Show(SLIDERS_RED, single ? mode == 3 : rgb);
  Show(SLIDERS_GREEN, single ? mode == 4 : rgb);
  Show(SLIDERS_BLUE, single ? mode == 5 : rgb);
  // These two depend on the mode alone, so neither the RGB nor the HSV set shows them.
  Show(SLIDERS_ALPHA, mode == 6);
  Show(SLIDERS_INVERTED_ALPHA, mode == 7);
  for (LONG id : {SLIDERS_HUE, SLIDERS_SATURATION, SLIDERS_VALUE}) Show(id, !single && !rgb);
  // Comes after the last change of what is shown, so that the layout is made once for the final
  // set.
  RebuildPaletteQk();
}

void Refresh() {
  // 1.
  if (!gWorking.selfUpdate) LoadForeground();
  // 2.
  ShowForChannelMode();
  // 3.
  SetSliders();
}

void Listener(ULONG flags, void*) {
  if ((flags & kRefreshOn) && !PaletteUpdatesHeld()) InPalette(PALETTE_SLIDERS, Refresh);
}

void SliderEvent(LONG id, double value, ULONG qualifier) {
  Working& w = gWorking;
  // The percent sliders share this fraction. Hue goes to 360 and is scaled on its own below, as
  // this clamp would cut it off at 100.
  const double unit = std::clamp(value / 100.0, 0.0, 1.0);
  switch (id) {
    case SLIDERS_RED:
    case SLIDERS_GREEN:
    // The ids 1 to 3 follow each other in channel order, so the difference is the index 0 to 2.
    case SLIDERS_BLUE: w.rgb[id - SLIDERS_RED] = unit; break;
    case SLIDERS_ALPHA: w.rgb[0] = w.rgb[1] = w.rgb[2] = unit; break;
    case SLIDERS_INVERTED_ALPHA: w.rgb[0] = w.rgb[1] = w.rgb[2] = 1 - unit; break;
    case SLIDERS_HUE: w.h = std::clamp(value / 360.0, 0.0, 1.0); break;
    case SLIDERS_SATURATION: w.s = unit; break;
    case SLIDERS_VALUE: w.v = unit; break;
    default: return;
  }
  // Relies on the three HSV ids being higher than those of the colour channels; other ids have
  // already returned. Taking this path for V leaves h and s alone, so V at 0 gives black and
  // raising it brings the same colour back.
  if (id >= SLIDERS_HUE) HsvToRgb(w.h, w.s, w.v, w.rgb);
  else RgbToHsv(w.rgb, &w.h, &w.s, &w.v);
  ShowPaintColorReadout(w.rgb);
  const double c[4] = {w.rgb[0], w.rgb[1], w.rgb[2], 1.0};
  w.selfUpdate = true;
  // The dragging argument is 1 until the event that carries the release, which passes 0.
  SetForegroundColor(c, (qualifier & QK_QUAL_RELEASED) ? 0 : 1, 1);
  w.selfUpdate = false;
}

void GadgetEvent(QkEvent* e) {
  StopPlaybackAndTracking();
  const double value = e->item ? e->item->value : e->number;
  if (e->code == SLIDERS_SET) {
    // The popup counts from 1, matching SET_RGB and SET_HSV; other values leave the choice alone.
    // Changing the set does not touch the foreground colour.
    if (value == 1.0 || value == 2.0) SlidersPaletteSet = (LONG)value;
    ShowForChannelMode();
  } else {
    SliderEvent(e->code, value, e->qualifier);
  }
}

intptr_t SlidersCallback(QkEvent* e) { return ColorPaletteEvent(e, &gShowing); }

// The spacers only pad the layout: they show the palette's background.
intptr_t SpacerHook(QkHookMessage* m) {
  if (m->message != QK_MSG_DRAW && m->message != QK_MSG_REDRAW) return 1;
  if (QkDrawInfo* info = DrawBeginQk(m->item)) {
    SetPenQk(info, kPenBackground);
    FillRectQk(info, 0, 0, m->item->width, m->item->height);
    DrawEndQk(info);
  }
  return 1;
}

void AddSlider(LONG id, LONG reference, const char* label, LONG maximum, char unit, bool hidden) {
  const TagItem tags[] = {{QK_TAG_MINIMUM, 0},
                          {QK_TAG_MAXIMUM, (uintptr_t)maximum},
                          {QK_TAG_WIDTH, kSliderWidth},
                          {QK_TAG_HIDDEN, hidden ? 1u : 0u},
                          {TAG_DONE, 0}};
  // The unit is written to the gadget after it is made, so a gadget that could not be added is
  // passed over.
  if (QkItem* item = AddGadgetQk(id, QK_POS_BELOW, reference, QK_GK_SLIDER, 3, label, tags))
    GetGadgetDisplayQk(item)->unit = unit;
}

void AddSpacer(LONG id, LONG reference) {
  const TagItem tags[] = {{QK_TAG_WIDTH, 1}, {QK_TAG_HEIGHT, 4}, {QK_TAG_HOOK, QkTagValue(&SpacerHook)}, {TAG_DONE, 0}};
  AddGadgetQk(id, QK_POS_BELOW, reference, QK_GK_CUSTOM, 0, nullptr, tags);
}

void Build() {
  gWorking.rgb[0] = -1;  // read anew
  LoadForeground();
  // Brings any other value to 1 or 2 before it is used as the popup's value.
  if (SlidersPaletteSet != SET_HSV) SlidersPaletteSet = SET_RGB;
  const bool rgb = SlidersPaletteSet == SET_RGB;
  InitPaletteQk();
  InitGroupQk();
  // The tag carries the address of this double, so it has to be a variable that lives until the
  // popup is added.
  const double set = SlidersPaletteSet;
  const TagItem popup[] = {{QK_TAG_ITEM_TEXT, QkTagValue("RGB,HSV")}, {QK_TAG_CHARS_WIDE, 6},
                           {QK_TAG_VALUE, QkTagValue(&set)}, {TAG_DONE, 0}};
  AddGadgetQk(SLIDERS_SET, QK_POS_FIRST, 0, QK_GK_POPUP, 0, nullptr, popup);
  AddSpacer(SLIDERS_SPACER_1, SLIDERS_SET);
  // Each gadget is placed below the one before it, hidden or not, so taking one out or moving it
  // means changing the next one's reference too. The alpha sliders start hidden, and the refresh
  // at the end shows the one the channel mode asks for.
  AddSlider(SLIDERS_RED, SLIDERS_SPACER_1, "R", 100, '%', !rgb);
  AddSlider(SLIDERS_GREEN, SLIDERS_RED, "G", 100, '%', !rgb);
  AddSlider(SLIDERS_BLUE, SLIDERS_GREEN, "B", 100, '%', !rgb);
  AddSlider(SLIDERS_ALPHA, SLIDERS_BLUE, "A", 100, '%', true);
  AddSlider(SLIDERS_INVERTED_ALPHA, SLIDERS_ALPHA, "A", 100, '%', true);
  // The degree sign is written as a single byte because the unit is one char.
  AddSlider(SLIDERS_HUE, SLIDERS_INVERTED_ALPHA, "H", 360, '\xB0', rgb);
  AddSlider(SLIDERS_SATURATION, SLIDERS_HUE, "S", 100, '%', rgb);
  AddSlider(SLIDERS_VALUE, SLIDERS_SATURATION, "V", 100, '%', rgb);
  AddSpacer(SLIDERS_SPACER_2, SLIDERS_VALUE);
  EndGroupQk(GROUP_SLIDERS, QK_POS_FIRST, 0, nullptr, nullptr);
  const TagItem end[] = {{QK_TAG_CALLBACK, QkTagValue(&SlidersCallback)}, {TAG_DONE, 0}};
  if (!EndPaletteQk(PALETTE_SLIDERS, PalettesText(STR_SLIDERS_TITLE), end)) return;
  DisplayColorPalette(PALETTE_SLIDERS);
  // The library fills the gadgets of an open palette only.
  InPalette(PALETTE_SLIDERS, Refresh);
}

}  // namespace

void ToggleSlidersPalette() { TogglePalette(PALETTE_SLIDERS, Build); }
