// The Picker palette. Its colour keeps its own hue and saturation (a grey has none of its
// own), so it is reloaded from the foreground colour only when that changed elsewhere.
#include "palettes/picker.h"

#include <algorithm>
#include <cmath>

#include "core/changes.h"
#include "core/globals.h"
#include "engine/channelmode.h"
#include "palettes/colorpalettes.h"
#include "palettes/colorplanes.h"
#include "palettes/coordinates.h"
#include "palettes/paintcolors.h"
#include "palettes/palette_services.h"
#include "palettes/palettes_strings.h"

namespace {

enum : LONG { GROUP_PLANES = 1 };
enum : LONG { MENU_ITEM_PICKER = 204 };
constexpr ULONG kVisibilityBit = 0x10;
// A change with at least one of these bits set makes the listener refresh; the other bits are
// ignored.
constexpr ULONG kRefreshOn = 0x1 | 0x2 | 0x4 | 0x8 | 0x100 | 0x200 | 0x40000 | 0x80000;
constexpr LONG kWidth = 208, kFieldHeight = 128, kStripHeight = 32;
// Mode 0 shows hue by saturation over value; 3-7 a ramp of the single channel painted.
constexpr LONG kModeHsv = 0;

// A gadget's colours, kept while what they show stays the same.
struct Plane {
  // Owned by the plane: PlaneHook allocates it at the gadget's size and frees it. It stays null
  // while the gadget has no area.
  QkNativeBitmap* bitmap = nullptr;
  // The mode the bitmap was last filled for. -1 equals no mode in use, so it forces the next
  // Refill to paint.
  LONG mode = -1;
  // The rest of the key: the field keeps the value in a, the strip hue in a and saturation in b.
  double a = -1, b = -1;
  bool pressed = false;
};

// The colour is held both as RGB and as HSV, because hue and saturation cannot be worked out again
// from a grey or from black.
struct Picker {
  double rgb[3] = {1, 1, 1};
  double h = 0, s = 0, v = 1;
  LONG mode = kModeHsv;
  // True just while SetForeground hands the picker's own colour on, so that a refresh in that time
  // does not reload it and lose the hue.
  bool selfUpdate = false;
  Plane field, strip;
};
Picker gPicker;
void Listener(ULONG flags, void*);
PaletteShowing gShowing = {MENU_ITEM_PICKER, STR_SHOW_PICKER, STR_HIDE_PICKER, kVisibilityBit, 0, Listener, nullptr, nullptr,
                           nullptr};

// A pixel position as a fraction from 0 to 1, with both edges reachable: at a width of 208, x 0
// gives 0, x 207 gives 1 and a drag to x 250 still gives 1. A size of 1 or less gives 0 instead of
// dividing by zero.
double Unit(LONG p, LONG size) { return size > 1 ? (double)std::clamp<LONG>(p, 0, size - 1) / (size - 1) : 0.0; }

bool SingleChannel() { return gPicker.mode != kModeHsv; }

// The ramp colour of a single-channel mode at c.
void RampColor(LONG mode, double c, double rgb[3]) {
  rgb[0] = rgb[1] = rgb[2] = 0;
  switch (mode) {
    case 3: rgb[0] = c; break;
    case 4: rgb[1] = c; break;
    case 5: rgb[2] = c; break;
    // Modes 6 and 7 both come here and show a grey ramp.
    default: rgb[0] = rgb[1] = rgb[2] = c; break;
  }
}

// The channel a single-channel mode shows of the colour.
double ChannelOf(LONG mode, const double rgb[3]) {
  switch (mode) {
    case 3: return rgb[0];
    case 4: return rgb[1];
    case 5: return rgb[2];
    default: return (rgb[0] + rgb[1] + rgb[2]) / 3.0;
  }
}

void LoadForeground() { FollowForeground(gPicker.rgb, &gPicker.h, &gPicker.s, &gPicker.v); }

void FollowChannelMode() {
  const LONG channels = GetCurrentChannelMode();
  // Modes 3 to 7 are taken as they are; whatever else the channel mode may be falls back to the
  // HSV view.
  gPicker.mode = channels >= 3 && channels <= 7 ? channels : kModeHsv;
}

// The colour a gadget shows at a point.
void ColorAt(LONG id, const QkItem* item, LONG x, LONG y, double rgb[3]) {
  const Picker& p = gPicker;
  const double u = Unit(x, item->width);
  // In a ramp mode both gadgets show the same ramp along x, and y has no effect.
  if (SingleChannel()) RampColor(p.mode, u, rgb);
  else if (id == PICKER_PALETTE_FIELD) HsvToRgb(u, 1 - Unit(y, item->height), p.v, rgb);
  else HsvToRgb(p.h, p.s, u, rgb);
}

void Refill(LONG id, Plane* plane) {
  QkNativeBitmap* b = plane->bitmap;
  if (!b) return;
  const Picker& p = gPicker;
  // The field shows the value, the strip hue and saturation; a ramp nothing of the colour.
  double a = 0, c = 0;
  if (!SingleChannel()) {
    if (id == PICKER_PALETTE_FIELD) a = p.v;
    else a = p.h, c = p.s;
  }
  // Dragging within the field leaves its value as it was, so its bitmap is kept and just the
  // marker moves. The size is not part of this key, which is why PlaneHook resets the mode
  // whenever it allocates a new bitmap.
  if (plane->mode == p.mode && plane->a == a && plane->b == c) return;
  plane->mode = p.mode, plane->a = a, plane->b = c;
  const bool rows = !SingleChannel() && id == PICKER_PALETTE_FIELD;
  // Only the HSV field differs from row to row. Otherwise each colour is worked out once for its
  // column and copied down, so a strip of 208 by 32 takes 208 conversions and not 6656.
  for (LONG y = 0; y < (rows ? b->height : 1); ++y)
    for (LONG x = 0; x < b->width; ++x) {
      double rgb[3];
      if (SingleChannel()) RampColor(p.mode, Unit(x, b->width), rgb);
      else if (rows) HsvToRgb(Unit(x, b->width), 1 - Unit(y, b->height), p.v, rgb);
      else HsvToRgb(p.h, p.s, Unit(x, b->width), rgb);
      const ULONG packed = PackRgb(rgb);
      if (rows) PutNativePixel(b, x, y, packed);
      else
        for (LONG yy = 0; yy < b->height; ++yy) PutNativePixel(b, x, yy, packed);
    }
}

void DrawPlane(QkItem* item) {
  const LONG id = item->id;
  Plane* plane = id == PICKER_PALETTE_FIELD ? &gPicker.field : &gPicker.strip;
  Refill(id, plane);
  QkDrawInfo* info = DrawBeginQk(item);
  if (!info) return;
  if (plane->bitmap) DrawBitmapQk(info, plane->bitmap, 0, 0);
  const Picker& p = gPicker;
  SetPenQk(info, MarkerPen(p.rgb));
  const double along = SingleChannel() ? ChannelOf(p.mode, p.rgb) : id == PICKER_PALETTE_FIELD ? p.h : p.v;
  const LONG x = (LONG)std::lround(std::clamp(along, 0.0, 1.0) * (item->width - 1));
  if (id == PICKER_PALETTE_FIELD) {
    // A ramp has no second axis, so the ring sits at half height: 63 in a field 128 high. In the
    // HSV view full saturation is y 0 and none is y 127, the reverse of what ColorAt reads.
    const LONG y = SingleChannel() ? (item->height - 1) / 2 : (LONG)std::lround((1 - std::clamp(p.s, 0.0, 1.0)) * (item->height - 1));
    DrawRingMarker(info, x, y);
  } else {
    DrawStripMarker(info, item->width, item->height, x, true);
  }
  DrawEndQk(info);
}

// Both are redrawn because each shows part of what the other sets: the strip's value colours the
// field, and the field's hue and saturation colour the strip.
void RedrawBoth() {
  UpdateGadgetQk(PICKER_PALETTE_FIELD);
  UpdateGadgetQk(PICKER_PALETTE_STRIP);
}

void SetForeground(LONG dragging) {
  const double c[4] = {gPicker.rgb[0], gPicker.rgb[1], gPicker.rgb[2], 1.0};
  gPicker.selfUpdate = true;
  SetForegroundColor(c, dragging, 1);
  gPicker.selfUpdate = false;
}

// The colour under the pointer becomes the picker's.
void Take(LONG id, const QkItem* item, LONG x, LONG y) {
  Picker& p = gPicker;
  double rgb[3];
  ColorAt(id, item, x, y, rgb);
  std::copy(rgb, rgb + 3, p.rgb);
  if (SingleChannel()) {
    RgbToHsv(p.rgb, &p.h, &p.s, &p.v);
  } else if (id == PICKER_PALETTE_FIELD) {
    p.h = Unit(x, item->width), p.s = 1 - Unit(y, item->height);
  } else {
    p.v = Unit(x, item->width);
  }
}

intptr_t PlaneHook(QkHookMessage* m) {
  QkItem* item = m->item;
  Plane* plane = item->id == PICKER_PALETTE_FIELD ? &gPicker.field : &gPicker.strip;
  switch (m->message) {
    case QK_MSG_CREATE:
    case QK_MSG_RESIZE:
      FreeNativeBitmapQk(plane->bitmap);
      plane->bitmap = item->width > 0 && item->height > 0 ? AllocNativeBitmapQk(item->width, item->height, 32) : nullptr;
      // The new bitmap holds no colours yet, so the key is made to mismatch and the next draw
      // fills it.
      plane->mode = -1;
      break;
    case QK_MSG_DRAW:
    case QK_MSG_REDRAW: DrawPlane(item); break;
    case QK_MSG_PRESS:
    case QK_MSG_MOVE:
    case QK_MSG_RELEASE: {
      // The read-out shows what is under the pointer, pressed or not.
      double under[3];
      ColorAt(item->id, item, m->x, m->y, under);
      ShowPaintColorReadout(under);
      if (m->message == QK_MSG_PRESS) {
        StopPlaybackAndTracking();
        plane->pressed = true;
      }
      // A move without a press ends here, after the read-out; the colour stays as it is.
      if (!plane->pressed) break;
      if (m->message == QK_MSG_RELEASE) {
        plane->pressed = false;
        // The release sends the colour of the last press or move once more, now with dragging 0 to
        // end the drag. The point of release itself is not taken.
        SetForeground(0);
      } else {
        Take(item->id, item, m->x, m->y);
        SetForeground(1);
      }
      DrawPlane(item);
      break;
    }
    case QK_MSG_LEFT: ClearCoordinatesReadout(); break;
    case QK_MSG_FREE_BITMAPS:
    case QK_MSG_DESTROY:
      FreeNativeBitmapQk(plane->bitmap);
      plane->bitmap = nullptr;
      // Ends a press whose release may not come any more, so that later moves are not taken for a
      // drag.
      plane->pressed = false;
      break;
    default: break;
  }
  return 1;
}

void Refresh() {
  // 1.
  FollowChannelMode();
  // 2.
  if (!gPicker.selfUpdate) LoadForeground();
  // 3.
  RedrawBoth();
}

void Listener(ULONG flags, void*) {
  if ((flags & kRefreshOn) && !PaletteUpdatesHeld()) InPalette(PALETTE_PICKER, Refresh);
}

intptr_t PickerCallback(QkEvent* e) { return ColorPaletteEvent(e, &gShowing); }

QkItem* AddPlane(LONG id, LONG position, LONG reference, LONG height) {
  const TagItem tags[] = {{QK_TAG_WIDTH, kWidth}, {QK_TAG_HEIGHT, (uintptr_t)height},
                          {QK_TAG_HOOK, QkTagValue(&PlaneHook)}, {TAG_DONE, 0}};
  return AddGadgetQk(id, position, reference, QK_GK_CUSTOM, 0, nullptr, tags);
}

void Build() {
  // The foreground is read anew: the picker's own hue is kept only for a colour it set.
  gPicker.rgb[0] = -1;
  // The -1 set above lies outside the range of a colour, so the stored colour cannot pass for the
  // current foreground.
  LoadForeground();
  FollowChannelMode();
  InitPaletteQk();
  InitGroupQk();
  AddPlane(PICKER_PALETTE_FIELD, QK_POS_FIRST, 0, kFieldHeight);
  AddPlane(PICKER_PALETTE_STRIP, QK_POS_BELOW, PICKER_PALETTE_FIELD, kStripHeight);
  EndGroupQk(GROUP_PLANES, QK_POS_FIRST, 0, nullptr, nullptr);
  const TagItem end[] = {{QK_TAG_CALLBACK, QkTagValue(&PickerCallback)}, {TAG_DONE, 0}};
  if (!EndPaletteQk(PALETTE_PICKER, PalettesText(STR_PICKER_TITLE), end)) return;
  DisplayColorPalette(PALETTE_PICKER);
}

}  // namespace

void TogglePickerPalette() { TogglePalette(PALETTE_PICKER, Build); }
