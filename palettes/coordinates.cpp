/*
 * Shows live numbers in a floating palette: a position on top, and below it either a pixel's
 * colour or a drag's vector. The ShowCoordinates calls and ClearCoordinatesReadout make the
 * palette current through OpenPalette, store values in gReadouts through Set, and so ask for a
 * redraw of just the gadgets that changed. ReadoutHook later turns the stored value into text. The
 * table and the flags gVector and gCleared outlive the palette, so ToggleCoordinatesPalette resets
 * them before it builds a new one.
 */
#include "palettes/coordinates.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "core/globals.h"
#include "engine/brush.h"
#include "engine/channelmode.h"
#include "palettes/palette_services.h"
#include "palettes/palettes_strings.h"

namespace {

enum : LONG { GROUP_TOP = 1, GROUP_PIXEL = 2, GROUP_VECTOR = 3 };
enum : LONG { MENU_ITEM_COORDINATES = 201 };
constexpr ULONG kVisibilityBit = 0x2;
constexpr ULONG kPenBackground = 13, kPenText = 11;
constexpr double kDegrees = 57.29577951308232;
constexpr char kDegreeSign = '\xB0';  // a suffix character, shown as "°"

// One read-out: its label and suffix characters (0: none), whether the value scaled to
// 0..255 follows in parentheses, its width in characters and its value.
struct Readout {
  char label;
  char suffix;
  bool scaled;
  LONG chars;
  double value;
};
// Indexed by read-out id, so the order must match the READOUT_ constants. Entry 0 is a filler, as
// the ids start at 1.
Readout gReadouts[READOUT_ANGLE + 1] = {
    {0, 0, false, 0, READOUT_BLANK},
    {'X', 0, false, 12, READOUT_BLANK},           {'Y', 0, false, 9, READOUT_BLANK},
    {'R', '%', true, 12, READOUT_BLANK},          {'G', '%', true, 12, READOUT_BLANK},
    {'B', '%', true, 12, READOUT_BLANK},          {'A', '%', true, 12, READOUT_BLANK},
    {'H', kDegreeSign, false, 9, READOUT_BLANK},  {'S', '%', false, 9, READOUT_BLANK},
    {'V', '%', false, 9, READOUT_BLANK},          {'W', 0, false, 9, READOUT_BLANK},
    {'H', 0, false, 9, READOUT_BLANK},            {'R', 0, false, 9, READOUT_BLANK},
    {'A', kDegreeSign, false, 9, READOUT_BLANK},
};
bool gVector = false;   // the vector group shows in place of the pixel group
bool gCleared = false;  // blanked and not written since
std::string gText;

// Halves away from zero, kept within what the read-out can show.
long long Whole(double v) {
  // The limits keep the cast within the range of long long, even for an infinity.
  const double r = std::round(v);
  return (long long)(r > 4e15 ? 4e15 : r < -4e15 ? -4e15 : r);
}

void AppendSuffix(std::string* s, char c) {
  if (!c) return;
  // The unsigned cast matters where char is signed. The degree sign 0xB0 becomes the two bytes
  // 0xC2 0xB0.
  if ((unsigned char)c < 0x80) {
    *s += c;
  } else {
    // Latin-1 characters in UTF-8.
    *s += (char)(0xC0 | ((unsigned char)c >> 6));
    *s += (char)(0x80 | ((unsigned char)c & 0x3F));
  }
}

std::string TextOf(const Readout& r) {
  std::string s(1, r.label);
  s += ':';
  if (r.value == READOUT_BLANK) return s;
  char number[64];
  snprintf(number, sizeof number, " %lld", Whole(r.value));
  s += number;
  AppendSuffix(&s, r.suffix);
  if (r.scaled) {
    // Worked out from the unrounded percentage: 12.5 shows as 13% (32), whereas starting from the
    // rounded 13 would give 33.
    snprintf(number, sizeof number, " (%lld)", Whole(r.value * 255.0 / 100.0));
    s += number;
  }
  return s;
}

void DrawReadout(QkItem* item) {
  // The id indexes gReadouts, so anything outside the table is turned away first.
  if (!item || item->id < READOUT_X || item->id > READOUT_ANGLE) return;
  QkDrawInfo* info = DrawBeginQk(item);
  if (!info) return;
  SetBackPenQk(info, kPenBackground);
  // The text is drawn transparent, so the old characters must be erased first.
  EraseRectQk(info, 0, 0, item->width, item->height);
  SetPenQk(info, kPenText);
  SetFontQk(info, QK_FONT_SMALL);
  SetTextTransparentQk(info, 1);
  DrawTextQk(info, TextOf(gReadouts[item->id]).c_str(), 0, 0);
  DrawEndQk(info);
}

intptr_t ReadoutHook(QkHookMessage* m) {
  if (m->message == QK_MSG_DRAW || m->message == QK_MSG_REDRAW) DrawReadout(m->item);
  return 1;
}

// The palette is open and may be written: the caller's current palette is put back after.
struct OpenPalette {
  // Members are initialised in this order, so the caller's palette is noted before the next line
  // can change it.
  QkPalette* saved = GetCurrentPaletteQk();
  // While updates are held the palette is not even made current, and open stays false.
  bool open = !PaletteUpdatesHeld() && SetCurrentPaletteQk(PALETTE_COORDINATES);
  ~OpenPalette() { SetCurrentPaletteObjQk(saved); }
};

// A read-out is drawn again only when its value changes.
void Set(LONG id, double value) {
  // Values are compared before rounding, so going from 50.2 to 50.1 asks for a redraw though both
  // read 50.
  if (gReadouts[id].value == value) return;
  gReadouts[id].value = value;
  UpdateGadgetQk(id);
}

void ShowGroups(bool vector) {
  // A rebuild happens only when the group really switches, not at each pointer move.
  if (gVector == vector) return;
  gVector = vector;
  ShowGroupQk(GROUP_PIXEL, !vector);
  ShowGroupQk(GROUP_VECTOR, vector);
  RebuildPaletteQk();
}

void AddReadout(LONG id, LONG position, LONG reference) {
  const LONG width = gReadouts[id].chars * AverageCharWidthQk() + 4;
  const TagItem tags[] = {{QK_TAG_WIDTH, (uintptr_t)width},
                          {QK_TAG_HEIGHT, (uintptr_t)AverageCharHeightQk()},
                          {QK_TAG_HOOK, QkTagValue(&ReadoutHook)},
                          {TAG_DONE, 0}};
  AddGadgetQk(id, position, reference, QK_GK_CUSTOM, 0, nullptr, tags);
}

intptr_t CoordinatesCallback(QkEvent* e) {
  switch (e->type) {
    case QK_EV_SHOWN:
      SetMenuItemTextQk(MENU_ITEM_COORDINATES, QK_STR(STR_HIDE_COORDINATES));
      // The menu text and the visibility bit follow the palette's own events rather than the
      // toggle command.
      PaletteVisibility |= kVisibilityBit;
      break;
    case QK_EV_CLOSED:
      SetMenuItemTextQk(MENU_ITEM_COORDINATES, QK_STR(STR_SHOW_COORDINATES));
      PaletteVisibility &= ~kVisibilityBit;
      break;
    default: break;
  }
  return 0;
}

}  // namespace

void ToggleCoordinatesPalette() {
  if (QkPalette* open = FindPaletteQk(PALETTE_COORDINATES)) {
    ClosePaletteQk(open);
    return;
  }
  QkPalette* saved = GetCurrentPaletteQk();
  for (Readout& r : gReadouts) r.value = READOUT_BLANK;
  gVector = false;
  // Everything starts blank, so a clear that comes before the first value has nothing to do.
  gCleared = true;
  InitPaletteQk();
  InitGroupQk();
  AddReadout(READOUT_X, QK_POS_FIRST, 0);
  AddReadout(READOUT_Y, QK_POS_RIGHT_OF, READOUT_X);
  EndGroupQk(GROUP_TOP, QK_POS_FIRST, 0, nullptr, nullptr);
  InitGroupQk();
  AddReadout(READOUT_RED, QK_POS_FIRST, 0);
  AddReadout(READOUT_GREEN, QK_POS_BELOW, READOUT_RED);
  AddReadout(READOUT_BLUE, QK_POS_BELOW, READOUT_GREEN);
  AddReadout(READOUT_ALPHA, QK_POS_BELOW, READOUT_BLUE);
  // Hue starts a second column beside red, with saturation and value under it.
  AddReadout(READOUT_HUE, QK_POS_RIGHT_OF, READOUT_RED);
  AddReadout(READOUT_SATURATION, QK_POS_BELOW, READOUT_HUE);
  AddReadout(READOUT_VALUE, QK_POS_BELOW, READOUT_SATURATION);
  EndGroupQk(GROUP_PIXEL, QK_POS_BELOW, GROUP_TOP, nullptr, nullptr);
  InitGroupQk();
  AddReadout(READOUT_WIDTH, QK_POS_FIRST, 0);
  AddReadout(READOUT_HEIGHT, QK_POS_RIGHT_OF, READOUT_WIDTH);
  AddReadout(READOUT_LENGTH, QK_POS_BELOW, READOUT_WIDTH);
  AddReadout(READOUT_ANGLE, QK_POS_RIGHT_OF, READOUT_LENGTH);
  // Both lower groups are placed below the top one, so they take the same spot and one of them
  // must be hidden.
  EndGroupQk(GROUP_VECTOR, QK_POS_BELOW, GROUP_TOP, nullptr, nullptr);
  const TagItem end[] = {{QK_TAG_CALLBACK, QkTagValue(&CoordinatesCallback)}, {TAG_DONE, 0}};
  if (EndPaletteQk(PALETTE_COORDINATES, QK_STR(STR_COORDINATES_TITLE), end)) {
    // The pixel group shows first.
    ShowGroupQk(GROUP_VECTOR, 0);
    const TagItem show[] = {{QK_TAG_WINDOW_KIND, QK_WIN_FLOATING}, {TAG_DONE, 0}};
    DisplayPaletteQk(show);
  }
  // The caller's palette comes back even when building failed.
  SetCurrentPaletteObjQk(saved);
}

void ShowCoordinatesXY(LONG x, LONG y) {
  OpenPalette p;
  if (!p.open) return;
  gCleared = false;
  Set(READOUT_X, x);
  Set(READOUT_Y, y);
}

void ShowCoordinatesPixel(const double rgba[4]) {
  OpenPalette p;
  if (!p.open) return;
  gCleared = false;
  ShowGroups(false);
  // Counts on red, green, blue and alpha having consecutive ids. A component of 0.25 is stored as
  // 25 and reads 25% (64).
  for (int i = 0; i < 4; ++i) Set(READOUT_RED + i, rgba[i] < 0 ? READOUT_BLANK : rgba[i] * 100.0);
  double h = READOUT_BLANK, s = READOUT_BLANK, v = READOUT_BLANK;
  if (rgba[0] >= 0 && rgba[1] >= 0 && rgba[2] >= 0) {
    RgbToHsv(rgba, &h, &s, &v);
    h *= 360.0, s *= 100.0, v *= 100.0;
  }
  Set(READOUT_HUE, h);
  Set(READOUT_SATURATION, s);
  Set(READOUT_VALUE, v);
}

void ShowCoordinatesVector(LONG dx, LONG dy) {
  OpenPalette p;
  if (!p.open) return;
  gCleared = false;
  ShowGroups(true);
  Set(READOUT_WIDTH, dx);
  Set(READOUT_HEIGHT, dy);
  // Rounded before it is stored, so a drag that leaves the whole number of degrees unchanged
  // causes no redraw.
  Set(READOUT_ANGLE, (double)Whole(GetVectorAngle(dx, dy) * kDegrees));
  // The sides are widened to double before squaring, so long drags cannot overflow an integer. A
  // vector of 3, 4 gives 5.
  Set(READOUT_LENGTH, (double)Whole(std::sqrt((double)dx * dx + (double)dy * dy)));
}

void ClearCoordinatesReadout() {
  OpenPalette p;
  if (!p.open || gCleared) return;
  gCleared = true;
  Set(READOUT_X, READOUT_BLANK);
  Set(READOUT_Y, READOUT_BLANK);
  // Only the group on show is blanked. The hidden one may keep old values, since the call that
  // brings it back writes each of its read-outs.
  const LONG first = gVector ? READOUT_WIDTH : READOUT_RED, last = gVector ? READOUT_ANGLE : READOUT_VALUE;
  for (LONG id = first; id <= last; ++id) Set(id, READOUT_BLANK);
}

const char* CoordinatesReadoutText(LONG id) {
  // The result points into gText, so it holds until the next call.
  gText.clear();
  if (id >= READOUT_X && id <= READOUT_ANGLE && FindPaletteQk(PALETTE_COORDINATES)) gText = TextOf(gReadouts[id]);
  return gText.c_str();
}

LONG CoordinatesShowVector() { return gVector ? 1 : 0; }
