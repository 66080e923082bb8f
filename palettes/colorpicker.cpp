// The Color Picker dialog. The edited colour and its hue, saturation and value live in one
// session record while the dialog is up; the hue is kept through greys (a grey has no hue
// of its own, so raising its saturation starts from the hue it had).
#include "palettes/colorpicker.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/channelmode.h"
#include "engine/engine_services.h"
#include "palettes/colorplanes.h"

// Both choices outlive the dialog, so the next one opens with the same field and sliders.
// RunColorPickerDialog checks them before use.
LONG ColorPickerFieldMode = FIELD_HUE_SATURATION;
LONG ColorPickerSliderSet = SLIDERS_RGB;

namespace {

enum : LONG {
  GROUP_FIELD = 1,
  GROUP_RGB = 2,
  GROUP_HSV = 3,
  GROUP_SET = 4,
  GROUP_BUTTONS = 5,
  GROUP_CHANNEL = 6,
};
constexpr LONG kFieldWidth = 256, kFieldHeight = 200, kStripWidth = 32, kSwatchSize = 64;
constexpr LONG kRampWidth = 200, kRampHeight = 32;
constexpr ULONG kPenLight = 9, kPenDark = 10;

// A bitmap of a gadget's size holding the colours it shows (the marker is drawn over it).
struct Plane {
  QkNativeBitmap* bitmap = nullptr;
  // What the colours were computed for; recomputed when it differs.
  LONG mode = -1;
  // The components held fixed while the plane was filled. They normally run 0..1, so -1 matches no
  // real colour.
  double a = -1, b = -1;
};

// The colour is held twice, as RGB and as HSV, and an edit to one side must be followed by
// RgbFromHsv or HsvFromRgb. Components run 0..1, hue included.
struct Session {
  double rgba[4];
  double h, s, v;
  LONG channel;
  LONG pressed;  // the gadget the button went down on, 0 none
  Plane field, strip;
  QkPalette* palette;
};
// Points at the record on RunColorPickerDialog's stack; null while no picker is up. The hooks and
// the callback reach the colour through it.
Session* gSession = nullptr;

double Clamp01(double x) { return x < 0 ? 0 : x > 1 ? 1 : x; }

ULONG Pack(const double rgb[3]) { return PackRgb(rgb); }
void Put(QkNativeBitmap* b, LONG x, LONG y, ULONG rgb) { PutNativePixel(b, x, y, rgb); }

ULONG HsvPacked(double h, double s, double v) {
  double rgb[3];
  HsvToRgb(h, s, v, rgb);
  return Pack(rgb);
}

// Writes the first three elements only, so alpha is left as it was.
void RgbFromHsv(Session* s) { HsvToRgb(s->h, s->s, s->v, s->rgba); }
void HsvFromRgb(Session* s) { RgbToHsv(s->rgba, &s->h, &s->s, &s->v); }

ULONG MarkerPen(const Session* s) { return ::MarkerPen(s->rgba); }

bool SingleChannel(const Session* s) { return s->channel != COLOR_PICKER_ALL; }
bool AlphaChannel(const Session* s) {
  return s->channel == COLOR_PICKER_ALPHA || s->channel == COLOR_PICKER_INVERTED_ALPHA;
}

// The value the single-channel gadgets edit (for both alpha channels alpha itself).
double ChannelValue(const Session* s) {
  switch (s->channel) {
    case COLOR_PICKER_RED: return s->rgba[0];
    case COLOR_PICKER_GREEN: return s->rgba[1];
    case COLOR_PICKER_BLUE: return s->rgba[2];
    default: return s->rgba[3];
  }
}
// For inverted alpha too, c is alpha itself and not its complement.
void SetChannelValue(Session* s, double c) {
  switch (s->channel) {
    case COLOR_PICKER_RED: s->rgba[0] = c; break;
    case COLOR_PICKER_GREEN: s->rgba[1] = c; break;
    case COLOR_PICKER_BLUE: s->rgba[2] = c; break;
    default: s->rgba[3] = c; break;
  }
  HsvFromRgb(s);
}

// The field's two components and the one it holds fixed, for the mode.
void FieldAt(const Session* s, LONG mode, double u, double w, double* h, double* sat, double* v) {
  *h = s->h, *sat = s->s, *v = s->v;
  // u runs from left to right and w from top to bottom, both 0..1. In hue and value mode, u = 0.25
  // and w = 0.1 give hue 0.25 (90 degrees) and value 0.9, with saturation taken from the session.
  // Pick passes the session's own fields as the outputs, which leaves the third component
  // untouched.
  switch (mode) {
    case FIELD_HUE_VALUE: *h = u, *v = 1 - w; break;
    case FIELD_SATURATION_VALUE: *sat = 1 - u, *v = 1 - w; break;
    default: *h = u, *sat = 1 - w; break;
  }
}
void StripAt(const Session* s, LONG mode, double w, double* h, double* sat, double* v) {
  *h = s->h, *sat = s->s, *v = s->v;
  // Saturation and value are full at the top of the strip, while hue starts from 0 there.
  // StripMarker must mirror these directions.
  switch (mode) {
    case FIELD_HUE_VALUE: *sat = 1 - w; break;
    case FIELD_SATURATION_VALUE: *h = w; break;
    default: *v = 1 - w; break;
  }
}
// This is the component the strip sets, and the only one the field's colours depend on besides the
// mode.
double FieldFixed(const Session* s, LONG mode) {
  return mode == FIELD_HUE_VALUE ? s->s : mode == FIELD_SATURATION_VALUE ? s->h : s->v;
}

// Turns a pixel into 0..1 with both ends reachable: in a width of 256, pixel 0 gives 0 and pixel
// 255 gives 1. A pointer dragged outside is held at the edge, so 300 gives 1 as well. A size of 1
// gives 0 and avoids dividing by zero.
double Unit(LONG p, LONG size) { return size > 1 ? (double)std::clamp<LONG>(p, 0, size - 1) / (size - 1) : 0.0; }

// --- The colours of the field and the strips -------------------------------------------------

void FillField(Session* s, QkNativeBitmap* b) {
  const LONG mode = ColorPickerFieldMode;
  for (LONG y = 0; y < b->height; ++y)
    for (LONG x = 0; x < b->width; ++x) {
      double h, sat, v;
      FieldAt(s, mode, Unit(x, b->width), Unit(y, b->height), &h, &sat, &v);
      Put(b, x, y, HsvPacked(h, sat, v));
    }
}

void FillStrip(Session* s, QkNativeBitmap* b) {
  // A single channel's strip lies on its side, a ramp from black at the left to the full channel
  // at the right, or to white for alpha. Indexing by channel - 1 relies on red, green and blue
  // being numbered 1 to 3.
  if (SingleChannel(s)) {
    for (LONG x = 0; x < b->width; ++x) {
      const double c = Unit(x, b->width);
      double rgb[3] = {0, 0, 0};
      if (AlphaChannel(s)) rgb[0] = rgb[1] = rgb[2] = c;
      else rgb[s->channel - 1] = c;
      const ULONG p = Pack(rgb);
      for (LONG y = 0; y < b->height; ++y) Put(b, x, y, p);
    }
    return;
  }
  const LONG mode = ColorPickerFieldMode;
  for (LONG y = 0; y < b->height; ++y) {
    double h, sat, v;
    StripAt(s, mode, Unit(y, b->height), &h, &sat, &v);
    const ULONG p = HsvPacked(h, sat, v);
    for (LONG x = 0; x < b->width; ++x) Put(b, x, y, p);
  }
}

// Recomputes the plane when what it shows has changed.
void Refill(Session* s, Plane* plane, LONG id) {
  if (!plane->bitmap) return;
  // The single-channel ramp does not depend on the edited colour, so its key is constant and it is
  // filled once per bitmap.
  const LONG mode = SingleChannel(s) ? 0 : ColorPickerFieldMode;
  double a = 0, b = 0;
  if (id == PICKER_FIELD) {
    a = FieldFixed(s, mode);
  } else if (!SingleChannel(s)) {
    // The strip shows the component it sets at the two the field sets.
    switch (mode) {
      case FIELD_HUE_VALUE: a = s->h, b = s->v; break;
      case FIELD_SATURATION_VALUE: a = s->s, b = s->v; break;
      default: a = s->h, b = s->s; break;
    }
  }
  // Exact comparison is enough because the keys are plain copies. Dragging in the hue and
  // saturation field leaves value alone, so the 256 by 200 field is not computed again, while the
  // strip is.
  if (plane->mode == mode && plane->a == a && plane->b == b) return;
  plane->mode = mode, plane->a = a, plane->b = b;
  if (id == PICKER_FIELD) FillField(s, plane->bitmap);
  else FillStrip(s, plane->bitmap);
}

// Where the markers stand.
void FieldMarker(const Session* s, LONG width, LONG height, LONG* x, LONG* y) {
  double u, w;
  // The inverse of FieldAt, so the marker lands where a press would pick the same colour. With hue
  // 0.5 and full saturation in a 256 by 200 field it stands at (128, 0).
  switch (ColorPickerFieldMode) {
    case FIELD_HUE_VALUE: u = s->h, w = 1 - s->v; break;
    case FIELD_SATURATION_VALUE: u = 1 - s->s, w = 1 - s->v; break;
    default: u = s->h, w = 1 - s->s; break;
  }
  *x = (LONG)std::lround(Clamp01(u) * (width - 1));
  *y = (LONG)std::lround(Clamp01(w) * (height - 1));
}
// size is the strip's length along its ramp: the width for a single channel, the height otherwise.
LONG StripMarker(const Session* s, LONG size) {
  double w;
  if (SingleChannel(s)) {
    w = ChannelValue(s);
  } else {
    switch (ColorPickerFieldMode) {
      case FIELD_HUE_VALUE: w = 1 - s->s; break;
      case FIELD_SATURATION_VALUE: w = s->h; break;
      default: w = 1 - s->v; break;
    }
  }
  return (LONG)std::lround(Clamp01(w) * (size - 1));
}

void DrawPlane(QkItem* item, Session* s, Plane* plane) {
  // Bringing the plane up to date here lets the other code change the colour and simply ask for a
  // redraw.
  Refill(s, plane, item->id);
  QkDrawInfo* info = DrawBeginQk(item);
  if (!info) return;
  if (plane->bitmap) DrawBitmapQk(info, plane->bitmap, 0, 0);
  SetPenQk(info, MarkerPen(s));
  if (item->id == PICKER_FIELD) {
    LONG mx, my;
    FieldMarker(s, item->width, item->height, &mx, &my);
    DrawRingMarker(info, mx, my);
  } else if (SingleChannel(s)) {
    // Across the top and the bottom third at the channel's place.
    DrawStripMarker(info, item->width, item->height, StripMarker(s, item->width), true);
  } else {
    DrawStripMarker(info, item->width, item->height, StripMarker(s, item->height), false);
  }
  DrawEndQk(info);
}

void DrawSwatch(QkItem* item, const Session* s) {
  QkDrawInfo* info = DrawBeginQk(item);
  if (!info) return;
  const LONG w = item->width, h = item->height;
  // Dark at the top and left and light at the bottom and right make the swatch look sunk. The
  // colour fills what is left inside this one-pixel border.
  SetPenQk(info, kPenDark);
  FillRectQk(info, 0, 0, w, 1);
  FillRectQk(info, 0, 0, 1, h);
  SetPenQk(info, kPenLight);
  FillRectQk(info, 0, h - 1, w, 1);
  FillRectQk(info, w - 1, 0, 1, h);
  SetPenQk(info, QK_PEN_RGB | Pack(s->rgba));
  FillRectQk(info, 1, 1, w - 2, h - 2);
  DrawEndQk(info);
}

// Sets the edited colour from the pointer over the field or a strip.
void Pick(Session* s, QkItem* item, LONG x, LONG y) {
  // HSV is set directly and RGB derived from it, never the other way round here, so a drag to zero
  // saturation or value loses neither hue nor the other component.
  if (item->id == PICKER_FIELD) {
    FieldAt(s, ColorPickerFieldMode, Unit(x, item->width), Unit(y, item->height), &s->h, &s->s, &s->v);
    RgbFromHsv(s);
  } else if (SingleChannel(s)) {
    SetChannelValue(s, Unit(x, item->width));
  } else {
    StripAt(s, ColorPickerFieldMode, Unit(y, item->height), &s->h, &s->s, &s->v);
    RgbFromHsv(s);
  }
}

void FreePlane(Plane* plane) {
  FreeNativeBitmapQk(plane->bitmap);
  plane->bitmap = nullptr;
  // Without this, a new bitmap for an unchanged colour would match the old key and stay unfilled.
  // The null pointer above likewise keeps a repeated call from freeing the bitmap twice.
  plane->mode = -1;
}

intptr_t PlaneHook(QkHookMessage* m) {
  Session* s = gSession;
  QkItem* item = m->item;
  // Messages that arrive while no picker is running have no colour to show and are ignored.
  if (!s || !item) return 1;
  Plane* plane = item->id == PICKER_FIELD ? &s->field : &s->strip;
  switch (m->message) {
    case QK_MSG_RESIZE:
      // The plane must match the gadget's size, so it is replaced here and filled at the next
      // draw.
      FreePlane(plane);
      if (item->width > 0 && item->height > 0) plane->bitmap = AllocNativeBitmapQk(item->width, item->height, 32);
      break;
    case QK_MSG_DRAW:
    case QK_MSG_REDRAW: DrawPlane(item, s, plane); break;
    case QK_MSG_PRESS:
    case QK_MSG_MOVE:
    case QK_MSG_RELEASE: {
      const bool press = m->message == QK_MSG_PRESS;
      // A drag belongs to the gadget it began on: moving from the field over the strip does not
      // change the strip.
      if (!press && s->pressed != item->id) break;
      // A release picks nothing, so the colour stays where the last press or move put it.
      if (m->message != QK_MSG_RELEASE) Pick(s, item, m->x, m->y);
      if (m->message == QK_MSG_RELEASE) s->pressed = 0;
      else s->pressed = item->id;
      DrawPlane(item, s, plane);
      // Reports the change as a gadget event, through which GadgetEvent refreshes the other
      // gadgets. This one has just drawn itself.
      m->resultEvent = QK_EV_GADGET;
      m->resultCode = press ? QK_QUAL_PRESSED : m->message == QK_MSG_MOVE ? QK_QUAL_DRAGGING : QK_QUAL_RELEASED;
      break;
    }
    case QK_MSG_FREE_BITMAPS:
    case QK_MSG_DESTROY: FreePlane(plane); break;
    default: break;
  }
  return 1;
}

intptr_t SwatchHook(QkHookMessage* m) {
  if (gSession && (m->message == QK_MSG_DRAW || m->message == QK_MSG_REDRAW)) DrawSwatch(m->item, gSession);
  return 1;
}

// --- Keeping the gadgets in step --------------------------------------------------------------

void SetSliders(const Session* s) {
  SetGadgetStateQk(PICKER_RED, s->rgba[0] * 100);
  SetGadgetStateQk(PICKER_GREEN, s->rgba[1] * 100);
  SetGadgetStateQk(PICKER_BLUE, s->rgba[2] * 100);
  SetGadgetStateQk(PICKER_ALPHA, s->rgba[3] * 100);
  SetGadgetStateQk(PICKER_INVERTED_ALPHA, (1 - s->rgba[3]) * 100);
  SetGadgetStateQk(PICKER_HUE, s->h * 360);
  SetGadgetStateQk(PICKER_SATURATION, s->s * 100);
  SetGadgetStateQk(PICKER_VALUE, s->v * 100);
}

void Redraw(std::initializer_list<LONG> ids) {
  for (LONG id : ids) UpdateGadgetQk(id);
}

void ShowSliderSet() {
  ShowGroupQk(GROUP_RGB, ColorPickerSliderSet != SLIDERS_HSV);
  ShowGroupQk(GROUP_HSV, ColorPickerSliderSet == SLIDERS_HSV);
  RebuildPaletteQk();
}

void Close(QkPalette* palette, intptr_t result) {
  // The result is stored before the palette closes. RunColorPickerDialog takes 1 as acceptance and
  // anything else as a cancel.
  if (QkEnvironment* env = GetEnvironmentQk()) env->modalResult = result;
  ClosePaletteQk(palette);
}

void GadgetEvent(Session* s, QkEvent* e) {
  const LONG id = e->code;
  const double value = e->item ? e->item->value : e->number;
  switch (id) {
    case PICKER_FIELD:
      // The field is left out because PlaneHook has already drawn it; for the strip below, the
      // same holds the other way round.
      Redraw({PICKER_STRIP, PICKER_SWATCH});
      SetSliders(s);
      break;
    case PICKER_STRIP:
      Redraw({PICKER_FIELD, PICKER_SWATCH});
      SetSliders(s);
      break;
    case PICKER_FIELD_MODE:
      // The popup's entries count from 1 in the order of the field modes. Other values leave the
      // mode alone, as StripAt and FieldAt would treat them as hue and saturation.
      if (value >= 1 && value <= 3) ColorPickerFieldMode = (LONG)value;
      Redraw({PICKER_FIELD, PICKER_STRIP, PICKER_SWATCH});
      SetSliders(s);
      break;
    case PICKER_SLIDER_SET:
      if (value == 1 || value == 2) ColorPickerSliderSet = (LONG)value;
      ShowSliderSet();
      break;
    case PICKER_RED:
    case PICKER_GREEN:
    case PICKER_BLUE:
    case PICKER_ALPHA:
    case PICKER_INVERTED_ALPHA:
      // The last branch needs the red, green and blue gadget ids to be consecutive: green at 40
      // sets rgba[1] to 0.4. Inverted alpha at 30 stores alpha 0.7, and SetSliders then moves the
      // plain alpha slider to 70.
      if (id == PICKER_ALPHA) s->rgba[3] = Clamp01(value / 100);
      else if (id == PICKER_INVERTED_ALPHA) s->rgba[3] = Clamp01((100 - value) / 100);
      else s->rgba[id - PICKER_RED] = Clamp01(value / 100);
      HsvFromRgb(s);
      SetSliders(s);
      Redraw({PICKER_FIELD, PICKER_STRIP, PICKER_SWATCH});
      break;
    case PICKER_HUE:
    case PICKER_SATURATION:
    case PICKER_VALUE:
      // The HSV side is written first and not read back from RGB, so a hue of 360 stays at 1 and
      // its slider does not jump to 0, although both ends are the same red.
      if (id == PICKER_HUE) s->h = Clamp01(value / 360);
      else if (id == PICKER_SATURATION) s->s = Clamp01(value / 100);
      else s->v = Clamp01(value / 100);
      RgbFromHsv(s);
      SetSliders(s);
      Redraw({PICKER_FIELD, PICKER_STRIP, PICKER_SWATCH});
      break;
    case PICKER_OK: Close(e->window, 1); break;
    case PICKER_CANCEL: Close(e->window, 0); break;
    default: break;
  }
}

intptr_t PickerCallback(QkEvent* e) {
  Session* s = gSession;
  if (!s) return 0;
  switch (e->type) {
    case QK_EV_SHOWN:
      SetSliders(s);
      // Only the whole-colour dialog builds the two slider groups that this switches between.
      if (!SingleChannel(s)) ShowSliderSet();
      break;
    case QK_EV_GADGET: GadgetEvent(s, e); break;
    case QK_EV_KEY_COMMAND:
      if (e->code == QK_CMD_OKAY) Close(e->window, 1);
      else if (e->code == QK_CMD_CANCEL) Close(e->window, 0);
      break;
    case QK_EV_CLOSE_REQUEST: Close(e->window, 0); break;
    default: break;
  }
  return 0;
}

// --- Building ---------------------------------------------------------------------------------

QkItem* AddPlane(LONG id, LONG position, LONG reference, LONG width, LONG height) {
  // Field and strip share one hook, which tells them apart by id.
  const TagItem tags[] = {{QK_TAG_WIDTH, (uintptr_t)width}, {QK_TAG_HEIGHT, (uintptr_t)height},
                          {QK_TAG_HOOK, QkTagValue(&PlaneHook)}, {TAG_DONE, 0}};
  return AddGadgetQk(id, position, reference, QK_GK_CUSTOM, 0, nullptr, tags);
}

void AddSlider(LONG id, LONG position, LONG reference, const char* label, LONG maximum, char unit, double value) {
  // The tag carries the address of the parameter, which is valid only until this function returns.
  const TagItem tags[] = {{QK_TAG_MINIMUM, 0}, {QK_TAG_MAXIMUM, (uintptr_t)maximum}, {QK_TAG_VALUE, QkTagValue(&value)},
                          {TAG_DONE, 0}};
  if (QkItem* item = AddGadgetQk(id, position, reference, QK_GK_SLIDER, 3, label, tags))
    GetGadgetDisplayQk(item)->unit = unit;
}

void AddPopup(LONG id, LONG position, LONG reference, const char* items, LONG chars, double value) {
  const TagItem tags[] = {{QK_TAG_ITEM_TEXT, QkTagValue(items)}, {QK_TAG_CHARS_WIDE, (uintptr_t)chars},
                          {QK_TAG_VALUE, QkTagValue(&value)}, {TAG_DONE, 0}};
  AddGadgetQk(id, position, reference, QK_GK_POPUP, 3, nullptr, tags);
}

void BuildWhole(const Session* s) {
  InitGroupQk();
  AddPlane(PICKER_FIELD, QK_POS_FIRST, 0, kFieldWidth, kFieldHeight);
  AddPlane(PICKER_STRIP, QK_POS_RIGHT_OF, PICKER_FIELD, kStripWidth, kFieldHeight);
  AddPopup(PICKER_FIELD_MODE, QK_POS_BELOW, PICKER_FIELD, "Hue vs Saturation,Hue vs Value,Saturation vs Value", 20,
           ColorPickerFieldMode);
  EndGroupQk(GROUP_FIELD, QK_POS_FIRST, 0, nullptr, nullptr);
  // The two slider sets share one place: one of them is shown.
  InitGroupQk();
  AddSlider(PICKER_RED, QK_POS_FIRST, 0, "Red", 100, '%', s->rgba[0] * 100);
  AddSlider(PICKER_GREEN, QK_POS_BELOW, QK_REF_PREVIOUS, "Green", 100, '%', s->rgba[1] * 100);
  AddSlider(PICKER_BLUE, QK_POS_BELOW, QK_REF_PREVIOUS, "Blue", 100, '%', s->rgba[2] * 100);
  EndGroupQk(GROUP_RGB, QK_POS_BELOW, GROUP_FIELD, nullptr, nullptr);
  InitGroupQk();
  // 0xB0 is the degree sign in Latin-1.
  AddSlider(PICKER_HUE, QK_POS_FIRST, 0, "Hue", 360, '\xB0', s->h * 360);
  AddSlider(PICKER_SATURATION, QK_POS_BELOW, QK_REF_PREVIOUS, "Saturation", 100, '%', s->s * 100);
  AddSlider(PICKER_VALUE, QK_POS_BELOW, QK_REF_PREVIOUS, "Value", 100, '%', s->v * 100);
  EndGroupQk(GROUP_HSV, QK_POS_BELOW, GROUP_FIELD, nullptr, nullptr);
  // Below whichever set shows.
  InitGroupQk();
  AddPopup(PICKER_SLIDER_SET, QK_POS_FIRST, 0, "RGB,HSV", 8, ColorPickerSliderSet);
  const TagItem swatch[] = {{QK_TAG_WIDTH, (uintptr_t)kSwatchSize}, {QK_TAG_HEIGHT, (uintptr_t)kSwatchSize},
                            {QK_TAG_HOOK, QkTagValue(&SwatchHook)}, {TAG_DONE, 0}};
  AddGadgetQk(PICKER_SWATCH, QK_POS_RIGHT_OF, PICKER_SLIDER_SET, QK_GK_CUSTOM, 0, nullptr, swatch);
  EndGroupQk(GROUP_SET, QK_POS_FIRST, 0, nullptr, nullptr);
}

void BuildChannel(const Session* s) {
  // Indexed by channel. The empty first entry stands for all channels, which go to BuildWhole
  // instead.
  static const char* const kLabels[] = {"", "Red", "Green", "Blue", "Alpha", "Alpha"};
  // Only the slider shows the complement. With alpha 0.3 it reads 70, while the strip's marker
  // stands at 0.3 of the width.
  const double value = s->channel == COLOR_PICKER_INVERTED_ALPHA ? (1 - s->rgba[3]) * 100 : ChannelValue(s) * 100;
  InitGroupQk();
  AddPlane(PICKER_STRIP, QK_POS_FIRST, 0, kRampWidth, kRampHeight);
  // The id follows from the channel, so the slider ids must keep the channels' order. GadgetEvent
  // then serves this dialog and the whole-colour one with the same cases.
  AddSlider(PICKER_RED + s->channel - 1, QK_POS_BELOW, PICKER_STRIP, kLabels[s->channel], 100, '%', value);
  EndGroupQk(GROUP_CHANNEL, QK_POS_FIRST, 0, nullptr, nullptr);
}

}  // namespace

// Edits a copy of the caller's four doubles, red, green, blue and alpha, and writes them back only
// on OK. Returns 1 then and 0 otherwise, including when the palette could not be built.
LONG RunColorPickerDialog(double* color, LONG channel) {
  // One picker at a time: it is modal.
  if (!color || gSession) return 0;
  Session session{};
  memcpy(session.rgba, color, sizeof session.rgba);
  // Clamp01 lets a NaN through, since both of its comparisons fail, so values that are not finite
  // become 0 here.
  for (double& c : session.rgba) c = std::isfinite(c) ? Clamp01(c) : 0.0;
  // An unknown channel opens the whole-colour dialog, which also keeps the kLabels index in range.
  session.channel = channel >= COLOR_PICKER_ALL && channel <= COLOR_PICKER_INVERTED_ALPHA ? channel : COLOR_PICKER_ALL;
  if (ColorPickerFieldMode < FIELD_HUE_SATURATION || ColorPickerFieldMode > FIELD_SATURATION_VALUE)
    ColorPickerFieldMode = FIELD_HUE_SATURATION;
  if (ColorPickerSliderSet != SLIDERS_HSV) ColorPickerSliderSet = SLIDERS_RGB;
  HsvFromRgb(&session);
  // Set before any gadget is made, because PlaneHook drops messages without a session, and a
  // dropped resize would leave a plane without its bitmap.
  gSession = &session;

  QkPalette* saved = GetCurrentPaletteQk();
  InitPaletteQk();
  if (SingleChannel(&session)) BuildChannel(&session);
  else BuildWhole(&session);
  InitGroupQk();
  AddGadgetQk(PICKER_OK, QK_POS_FIRST, 0, QK_GK_BUTTON, 3, "OK", nullptr);
  const TagItem gap[] = {{QK_TAG_GAP_BEFORE, 50}, {TAG_DONE, 0}};
  AddGadgetQk(PICKER_CANCEL, QK_POS_RIGHT_OF, PICKER_OK, QK_GK_BUTTON, 3, "Cancel", gap);
  EndGroupQk(GROUP_BUTTONS, QK_POS_FIRST, 0, nullptr, nullptr);
  const QkKeyGroup* keys = EngineServices.RequestersKeyGroup();
  const TagItem end[] = {{QK_TAG_CALLBACK, QkTagValue(&PickerCallback)},
                         {keys ? (uint32_t)QK_TAG_KEY_GROUP : (uint32_t)TAG_IGNORE, QkTagValue(keys)},
                         {TAG_DONE, 0}};
  intptr_t result = 0;
  // A palette that fails to build leaves result at 0, which counts as a cancel.
  if ((session.palette = EndPaletteQk(PALETTE_COLOR_PICKER, "Color Picker", end))) {
    const TagItem show[] = {{QK_TAG_WINDOW_KIND, QK_WIN_MODAL}, {TAG_DONE, 0}};
    result = DisplayPaletteQk(show);
  }
  FreePlane(&session.field);
  FreePlane(&session.strip);
  // The session ends with this function, so the pointer must not outlive it; a null here also lets
  // the next picker open.
  gSession = nullptr;
  SetCurrentPaletteObjQk(saved);
  if (result != 1) return 0;
  memcpy(color, session.rgba, sizeof session.rgba);
  return 1;
}
