// The Mixer palette. The mixing area (MixingBitmap) outlives the palette; the surface gadget
// keeps the brush it mixes with and the picture it shows for as long as it lives.
#include "palettes/mixer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/changes.h"
#include "core/globals.h"
#include "core/setnames.h"
#include "engine/brush.h"
#include "palettes/coordinates.h"
#include "palettes/mixingareas.h"
#include "palettes/paintcolors.h"
#include "palettes/palette_services.h"
#include "palettes/palettes_strings.h"
#include "palettes/colorpalettes.h"
#include "view/view_services.h"

namespace {

enum : LONG { GROUP_SURFACE = 1, GROUP_BUTTONS = 2, GROUP_MENU = 3 };
enum : LONG { MENU_ITEM_MIXER = 203 };
enum : LONG { CURSOR_MIX = 3, CURSOR_PIPETTE = 1100 };
constexpr ULONG kVisibilityBit = 0x8;
// Changes that can bring another channel mode with them; Listener still compares the modes before
// it redraws.
constexpr ULONG kRedrawOn = CHANGE_OBJECT_SELECTION | CHANGE_TOOL | CHANGE_CURRENT_DOCUMENT | CHANGE_VIEW;
constexpr LONG kEyeDropper = 22;
constexpr LONG kBrushDiameter = 20;
// The smear's paint load: what the first dab of a stroke carries, and what each later one
// carries less.
constexpr double kFirstLoad = 0.7, kLoadStep = 0.05;

// Chosen once at the press and kept until the release, so changing the qualifier keys in
// mid-gesture does not turn a smear into a pick.
enum Stroke { STROKE_NONE, STROKE_SMEAR, STROKE_PAINT, STROKE_PICK };

// The one surface's state. The brush and the display bitmap are owned here and freed by
// FreeSurface; the mixing area itself is not.
struct Surface {
  Brush* brush = nullptr;
  QkNativeBitmap* display = nullptr;
  LONG lastX = 0, lastY = 0;  // the pointer's last position in the gesture
  Stroke stroke = STROKE_NONE;
  LONG channelMode = -1;  // the channel mode drawn last
  // Set by the Clear button and used up by the next DrawSurface, which fills the area before
  // copying it.
  bool clearPending = false;
  // The smear: the last dab's origin and the paint load.
  bool haveDab = false;
  LONG dabX = 0, dabY = 0;
  // Between 0 and kFirstLoad; falls by kLoadStep with each later dab, so about fourteen dabs after
  // the first only smearing is left.
  double load = 0;
  // The pick: which colour it sets, the colour picked last, and both colours at the press.
  bool background = false, picked = false;
  // Means something only while picked is true.
  double pickedColor[4] = {0, 0, 0, 1};
  double savedFore[4] = {0, 0, 0, 1}, savedBack[4] = {0, 0, 0, 1};
};
Surface gSurface;
QkMenu* gMenu = nullptr;
void Listener(ULONG flags, void*);
void GadgetEvent(QkEvent* e);
PaletteShowing gShowing = {MENU_ITEM_MIXER, STR_SHOW_MIXER, STR_HIDE_MIXER, kVisibilityBit, 10, Listener, &gMenu, GadgetEvent,
                           nullptr};

// --- Painting ---------------------------------------------------------------------------------

bool Inside(LONG x, LONG y) {
  // Also false when there is no mixing area, so a point that passes can go straight to PixelAt.
  return MixingBitmap && x >= 0 && y >= 0 && x < MixingBitmap->width && y < MixingBitmap->height;
}
// No bounds check: callers test the point first. The stride is the mixing area's even when base is
// a copy of its bytes. Pixels are four bytes, with red, green and blue at offsets 1 to 3.
UBYTE* PixelAt(UBYTE* base, LONG x, LONG y) { return base + (size_t)y * MixingBitmap->rowBytes + (size_t)x * 4; }

void Foreground(double fg[3]) {
  double c[4];
  GetForegroundColor(c);
  // A channel that is not finite becomes 0 before the clamp, since clamping would let a NaN
  // through to the byte conversions.
  for (int i = 0; i < 3; ++i) fg[i] = std::clamp(std::isfinite(c[i]) ? c[i] : 0.0, 0.0, 1.0);
}

// Made at the first dab and kept until FreeSurface. Without a mask the result is null and the dabs
// do nothing.
Brush* MixingBrush() {
  if (!gSurface.brush) gSurface.brush = CreateBrush(BRUSH_ELLIPTICAL, kBrushDiameter, 1.0);
  return gSurface.brush && gSurface.brush->sourceMask ? gSurface.brush : nullptr;
}

// A smear dab at the pointer: the colours under the brush are pushed on from the last dab's
// place, with a load of the foreground colour that runs out along the stroke.
void SmearDab(LONG px, LONG py) {
  Brush* b = MixingBrush();
  if (!b || !MixingBitmap) return;
  const LONG ox = px - (LONG)(b->diameter / 2), oy = py - (LONG)(b->diameter / 2);
  Surface& s = gSurface;
  // A dab on the same origin as the last is dropped, so it neither blends twice nor uses up load.
  if (s.haveDab && ox == s.dabX && oy == s.dabY) return;
  LONG fromX = ox, fromY = oy;
  if (s.haveDab) {
    fromX = s.dabX, fromY = s.dabY;
    s.load = std::max(0.0, s.load - kLoadStep);
  } else {
    // The first dab reads from its own place, so nothing is moved yet and it only mixes in the
    // foreground.
    s.load = kFirstLoad;
  }
  double fg[3];
  Foreground(fg);
  const double L = s.load;
  // Every byte is read as it was before the dab.
  const size_t bytes = (size_t)MixingBitmap->rowBytes * MixingBitmap->height;
  // The source and target rectangles usually overlap, being a pixel apart along a line. Reading
  // from the live bitmap would pick up pixels this same dab had just written.
  std::vector<UBYTE> before(MixingBitmap->base, MixingBitmap->base + bytes);
  for (LONG j = 0; j < b->maskHeight; ++j)
    for (LONG i = 0; i < b->maskWidth; ++i) {
      const LONG m = b->sourceMask[(size_t)j * b->maskWidth + i];
      // Both ends must lie in the area: a target pixel whose source falls outside stays as it was.
      if (m <= 0 || !Inside(ox + i, oy + j) || !Inside(fromX + i, fromY + j)) continue;
      const UBYTE* dst = PixelAt(before.data(), ox + i, oy + j);
      const UBYTE* src = PixelAt(before.data(), fromX + i, fromY + j);
      UBYTE* out = PixelAt(MixingBitmap->base, ox + i, oy + j);
      for (int c = 0; c < 3; ++c) {
        const double d = dst[c + 1], sv = src[c + 1];
        // The two factors are 0.65 / 255 and 0.35 / 255, so a full mask keeps 65% of the target
        // and takes 35% of the source. With m = 255, L = 0, d = 100 and sv = 200 the result is 65
        // + 70 = 135. The load L replaces that share of the mix with the foreground, and a partial
        // mask blends the whole back towards d.
        const double v = m * ((1 - L) * (d * 0.0025490196078431374 + sv * 0.001372549019607843) + L * fg[c]) +
                         (255 - m) / 255.0 * d;
        out[c + 1] = (UBYTE)std::min(255.0, std::floor(v + 0.5));
      }
    }
  s.dabX = ox, s.dabY = oy, s.haveDab = true;
}

// A dab of the plain foreground colour centred on the point.
void PaintDab(LONG px, LONG py) {
  Brush* b = MixingBrush();
  if (!b || !MixingBitmap) return;
  double fg[3];
  Foreground(fg);
  LONG fg8[3];
  // Truncated, not rounded: 0.5 gives 127.
  for (int c = 0; c < 3; ++c) fg8[c] = (LONG)(fg[c] * 255.0);
  const LONG ox = px - b->maskWidth / 2, oy = py - b->maskHeight / 2;
  for (LONG j = 0; j < b->maskHeight; ++j)
    for (LONG i = 0; i < b->maskWidth; ++i) {
      // The mask value is the dab's coverage. With m = 128, a byte of 100 and a foreground of 200
      // give (12700 + 25600 + 127) / 255 = 150.
      const LONG m = b->sourceMask[(size_t)j * b->maskWidth + i];
      if (m <= 0 || !Inside(ox + i, oy + j)) continue;
      UBYTE* p = PixelAt(MixingBitmap->base, ox + i, oy + j);
      // Divided by 255 with rounding, so that a full dab lays down the colour itself.
      for (int c = 0; c < 3; ++c) p[c + 1] = (UBYTE)(((255 - m) * p[c + 1] + fg8[c] * m + 127) / 255);
    }
}

// Does nothing for a pick or when no stroke is running, so gSurface.stroke has to be set before it
// is called.
void Dab(LONG x, LONG y) {
  if (gSurface.stroke == STROKE_SMEAR) SmearDab(x, y);
  else if (gSurface.stroke == STROKE_PAINT) PaintDab(x, y);
}

// A dab at every step of the line after its first point.
void DabAlong(LONG x0, LONG y0, LONG x1, LONG y1) {
  // Integer line stepping: err tracks the distance from the true line, and a step may move in x,
  // in y or in both. From (0,0) to (3,1) the dabs fall at (1,0), (2,1) and (3,1). The first point
  // is left out because the previous segment or the press has already dabbed it; equal ends give
  // no dab.
  const LONG dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
  const LONG sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  LONG err = dx + dy, x = x0, y = y0;
  while (x != x1 || y != y1) {
    const LONG e2 = 2 * err;
    if (e2 >= dy) err += dy, x += sx;
    if (e2 <= dx) err += dx, y += sy;
    Dab(x, y);
  }
}

// --- Showing the area -------------------------------------------------------------------------

// The pixel as a colour, as the channel mode paints it.
void ColorAt(LONG x, LONG y, double out[4]) {
  const UBYTE* p = PixelAt(MixingBitmap->base, x, y);
  const double c[3] = {p[1] / 255.0, p[2] / 255.0, p[3] / 255.0};
  FilterColorForChannelMode(GetCurrentChannelMode(), c, out);
  // Set after the filter, so a picked colour is opaque whatever the filter wrote there.
  out[3] = 1.0;
}

void DrawSurface(QkItem* item) {
  Surface& s = gSurface;
  // Done before the test for a display bitmap, so a pending clear reaches the area even when there
  // is nothing to show it in.
  if (s.clearPending) {
    s.clearPending = false;
    double bg[4];
    GetBackgroundColor(bg);
    FillMixingArea(bg);
  }
  const LONG mode = GetCurrentChannelMode();
  // Remembered for Listener, which redraws only when the current mode differs from this one.
  s.channelMode = mode;
  QkNativeBitmap* d = s.display;
  if (!d || !MixingBitmap) return;
  for (LONG y = 0; y < d->height; ++y) {
    UBYTE* out = d->base + (size_t)y * d->rowBytes;
    for (LONG x = 0; x < d->width; ++x, out += 4) {
      UBYTE r = 0, g = 0, b = 0;
      // Where the display is larger than the area, the rest stays black.
      if (x < MixingBitmap->width && y < MixingBitmap->height) {
        const UBYTE* p = PixelAt(MixingBitmap->base, x, y);
        switch (mode) {
          case 3: r = p[1]; break;
          case 4: g = p[2]; break;
          case 5: b = p[3]; break;
          case 6:
          // The plain average of the three bytes: 30, 60 and 91 give 181 / 3 = 60.
          case 7: r = g = b = (UBYTE)((p[1] + p[2] + p[3]) / 3); break;
          default: r = p[1], g = p[2], b = p[3]; break;
        }
      }
      // The display takes blue first, the reverse of the area's byte order.
      out[0] = b, out[1] = g, out[2] = r, out[3] = 0xFF;
    }
  }
  if (QkDrawInfo* info = DrawBeginQk(item)) {
    DrawBitmapQk(info, d, 0, 0);
    DrawEndQk(info);
  }
}

// --- The pointer ------------------------------------------------------------------------------

bool EyeDropperInUse() {
  LONG index = 0, cursor = 0;
  ULONG flags = 0;
  if (ViewServices.CurrentToolInfo(&index, &cursor, &flags) && index == kEyeDropper) return true;
  return PaletteServices.ParkedToolInfo(&index, &flags) && index == kEyeDropper;
}

// With mixing switched off, every press picks a colour; with it on, the subtract key or the eye
// dropper does so.
bool Picking(ULONG qualifier) { return !MixEnabled || (qualifier & PALETTE_KEY_SUBTRACT) || EyeDropperInUse(); }

// Goes to the colour chosen at the press. Pick passes 1 for dragging while the pointer moves; the
// release passes 0 for the final colour.
void SetPickedAsColor(const double c[4], LONG dragging) {
  if (gSurface.background) SetBackgroundColor(c, dragging, 1);
  else SetForegroundColor(c, dragging, 1);
}

void ShowPixel(LONG x, LONG y) {
  if (!Inside(x, y)) return;
  double c[4];
  ColorAt(x, y, c);
  ShowPaintColorReadout(c);
}

void Pick(LONG x, LONG y) {
  Surface& s = gSurface;
  // The pointer may leave the area during the drag. Here picked and pickedColor are left alone, so
  // the release can still use the last colour found inside.
  if (!Inside(x, y)) {
    // Off the area the colour is the one from before the press (the other was not touched).
    SetPickedAsColor(s.background ? s.savedBack : s.savedFore, 1);
    return;
  }
  ColorAt(x, y, s.pickedColor);
  s.picked = true;
  SetPickedAsColor(s.pickedColor, 1);
  ShowPaintColorReadout(s.pickedColor);
}

void Press(QkItem* item, LONG x, LONG y, ULONG q) {
  StopPlaybackAndTracking();
  Surface& s = gSurface;
  s.lastX = x, s.lastY = y;
  if (Picking(q)) {
    s.stroke = STROKE_PICK;
    s.background = (q & PALETTE_KEY_BACKGROUND) != 0;
    s.picked = false;
    // Both colours are saved before the first Pick, which already changes one of them.
    GetForegroundColor(s.savedFore);
    GetBackgroundColor(s.savedBack);
    Pick(x, y);
    return;
  }
  s.stroke = (q & PALETTE_KEY_CONSTRAIN) ? STROKE_PAINT : STROKE_SMEAR;
  // Makes the first smear dab start with a full load, with no origin left from an earlier stroke.
  s.haveDab = false;
  Dab(x, y);
  DrawSurface(item);
}

void Move(QkItem* item, LONG x, LONG y, ULONG q) {
  Surface& s = gSurface;
  switch (s.stroke) {
    // Only hovering: the cursor follows the qualifier keys and the readout shows the pixel. The
    // last position need not be kept, as Press sets it.
    case STROKE_NONE:
      SetGadgetCursorQk(item, Picking(q) ? CURSOR_PIPETTE : CURSOR_MIX);
      ShowPixel(x, y);
      return;
    case STROKE_PICK: Pick(x, y); break;
    default:
      // Moves can arrive many pixels apart, so the gap from the last position is filled with dabs.
      DabAlong(s.lastX, s.lastY, x, y);
      DrawSurface(item);
      break;
  }
  s.lastX = x, s.lastY = y;
}

void Release(QkItem* item, LONG x, LONG y) {
  Surface& s = gSurface;
  const Stroke stroke = s.stroke;
  s.stroke = STROKE_NONE;
  if (stroke == STROKE_PICK) {
    // Released off the area too: the colour last picked inside is the one.
    SetPickedAsColor(s.picked ? s.pickedColor : s.background ? s.savedBack : s.savedFore, 0);
  } else if (stroke != STROKE_NONE) {
    DabAlong(s.lastX, s.lastY, x, y);
    DrawSurface(item);
  }
  s.haveDab = false;
}

// Clears the pointers as well, so that DrawSurface stops short without a display and MixingBrush
// makes a new brush when one is needed. Any running gesture ends here.
void FreeSurface() {
  FreeNativeBitmapQk(gSurface.display);
  gSurface.display = nullptr;
  FreeBrush(gSurface.brush);
  gSurface.brush = nullptr;
  gSurface.stroke = STROKE_NONE;
}

intptr_t SurfaceHook(QkHookMessage* m) {
  QkItem* item = m->item;
  switch (m->message) {
    case QK_MSG_CREATE:
    case QK_MSG_RESIZE:
      // The display bitmap matches the gadget's size, so the old one is replaced at each resize;
      // an empty gadget gets none.
      FreeNativeBitmapQk(gSurface.display);
      gSurface.display = item->width > 0 && item->height > 0 ? AllocNativeBitmapQk(item->width, item->height, 32) : nullptr;
      break;
    case QK_MSG_DRAW:
    case QK_MSG_REDRAW: DrawSurface(item); break;
    case QK_MSG_PRESS: Press(item, m->x, m->y, m->qualifier); break;
    case QK_MSG_MOVE: Move(item, m->x, m->y, m->qualifier); break;
    case QK_MSG_RELEASE: Release(item, m->x, m->y); break;
    case QK_MSG_LEFT:
      // The readout stays while a gesture continues outside the gadget.
      if (gSurface.stroke == STROKE_NONE) ClearCoordinatesReadout();
      break;
    case QK_MSG_FREE_BITMAPS:
    case QK_MSG_DESTROY: FreeSurface(); break;
    default: break;
  }
  return 1;
}

// --- The palette ------------------------------------------------------------------------------

void RebuildMenu() {
  FreePopupMenuQk(gMenu);
  gMenu = BuildSetMenu(STR_NEW_MIXING_AREA, STR_DELETE_MIXING_AREA, &MixingAreaList, MixerName);
  const TagItem tags[] = {{QK_TAG_POPUP_MENU, QkTagValue(gMenu)}, {TAG_DONE, 0}};
  ModifyItemQk(MIXER_MENU, tags);
}

void Redraw() { UpdateGadgetQk(MIXER_SURFACE); }

// A new area is the background colour, mixing.
void StartEmptyArea() {
  double bg[4];
  GetBackgroundColor(bg);
  FillMixingArea(bg);
  MixEnabled = 1;
}

// The mixing areas as SetMenuChosen handles them: their list and current name, the functions that
// save, load, delete and start one, and the texts to show. The order is that of SetKind's fields.
const SetKind kAreas = {&MixingAreaList, MixerName, SaveMixingArea, LoadMixingArea, DeleteMixingArea, StartEmptyArea,
                        PALETTE_NEW_MIXING_AREA, STR_NEW_MIXING_AREA_TITLE, STR_MIXER_EXISTS, STR_ASK_DELETE_MIXING_AREA};

void GadgetEvent(QkEvent* e) {
  StopPlaybackAndTracking();
  const double value = e->item ? e->item->value : e->number;
  switch (e->code) {
    case MIXER_CLEAR:
      // The fill waits for the redraw, so it uses the background colour at that moment.
      gSurface.clearPending = true;
      Redraw();
      break;
    case MIXER_MIX: MixEnabled = value != 0 ? 1 : 0; break;
    case MIXER_MENU:
      // True means the toggle, the menu and the surface may all be out of date; StartEmptyArea,
      // for one, switches mixing on.
      if (SetMenuChosen(kAreas, (LONG)e->value)) {
        SetGadgetStateQk(MIXER_MIX, MixEnabled ? 1.0 : 0.0);
        RebuildMenu();
        Redraw();
      }
      break;
    default: break;
  }
}

void Listener(ULONG flags, void*) {
  // Updates that arrive while held are dropped here, not queued.
  if (!(flags & kRedrawOn) || PaletteUpdatesHeld()) return;
  // The other listed changes need no redraw by themselves, since the mode is the only one of them
  // the picture depends on.
  if (GetCurrentChannelMode() != gSurface.channelMode) InPalette(PALETTE_MIXER, Redraw);
}

intptr_t MixerCallback(QkEvent* e) { return ColorPaletteEvent(e, &gShowing); }

// Groups are built in this order because the menu and button groups are placed relative to
// GROUP_SURFACE, which has to exist first.
void Build() {
  InitPaletteQk();
  InitGroupQk();
  const TagItem surface[] = {{QK_TAG_WIDTH, MIXING_WIDTH},
                             {QK_TAG_HEIGHT, MIXING_HEIGHT},
                             {QK_TAG_HOOK, QkTagValue(&SurfaceHook)},
                             {QK_TAG_CURSOR, CURSOR_MIX},
                             {TAG_DONE, 0}};
  AddGadgetQk(MIXER_SURFACE, QK_POS_FIRST, 0, QK_GK_CUSTOM, 0, nullptr, surface);
  EndGroupQk(GROUP_SURFACE, QK_POS_FIRST, 0, nullptr, nullptr);
  // The menu button at the surface's top right.
  InitGroupQk();
  gMenu = BuildSetMenu(STR_NEW_MIXING_AREA, STR_DELETE_MIXING_AREA, &MixingAreaList, MixerName);
  const TagItem menu[] = {{QK_TAG_POPUP_MENU, QkTagValue(gMenu)}, {TAG_DONE, 0}};
  AddGadgetQk(MIXER_MENU, QK_POS_FIRST, 0, QK_GK_MENU_BUTTON, 0, nullptr, menu);
  EndGroupQk(GROUP_MENU, QK_POS_RIGHT_OF, GROUP_SURFACE, nullptr, nullptr);
  InitGroupQk();
  AddGadgetQk(MIXER_CLEAR, QK_POS_FIRST, 0, QK_GK_BUTTON, 3, PalettesText(STR_MIXER_CLEAR), nullptr);
  const double mix = MixEnabled ? 1.0 : 0.0;
  // The value tag carries the double's address, so mix must still be alive when the gadget is
  // added.
  const TagItem toggle[] = {{QK_TAG_VALUE, QkTagValue(&mix)}, {TAG_DONE, 0}};
  AddGadgetQk(MIXER_MIX, QK_POS_RIGHT_OF, MIXER_CLEAR, QK_GK_TOGGLE, 3, PalettesText(STR_MIXER_MIX), toggle);
  EndGroupQk(GROUP_BUTTONS, QK_POS_BELOW, GROUP_SURFACE, nullptr, nullptr);
  const TagItem end[] = {{QK_TAG_CALLBACK, QkTagValue(&MixerCallback)}, {TAG_DONE, 0}};
  // Without a palette nothing else would release the menu, so it is freed here and the pointer
  // cleared.
  if (!EndPaletteQk(PALETTE_MIXER, PalettesText(STR_MIXER_TITLE), end)) {
    FreePopupMenuQk(gMenu);
    gMenu = nullptr;
    return;
  }
  DisplayColorPalette(PALETTE_MIXER);
}

}  // namespace

void ToggleMixerPalette() { TogglePalette(PALETTE_MIXER, Build); }

// Brings the toggle into line after MixEnabled was changed elsewhere. It goes through InPalette
// because SetGadgetStateQk names only a gadget, not its palette.
void ShowMixEnabled() {
  InPalette(PALETTE_MIXER, [] { SetGadgetStateQk(MIXER_MIX, MixEnabled ? 1.0 : 0.0); });
}
