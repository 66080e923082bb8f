/*
 * Draws the tool buttons' pictures from geometry, lays the buttons out in a palette and keeps them
 * in step with the current tool. kButtons ties a button number and state to a tool number and to
 * picture ids; the lookups in both directions read it. A press reaches ToolsPaletteCallback, for a
 * split button by way of SplitToolButtonHook, which first works out the new state; the callback
 * then sets the tool. A change flagged CHANGE_TOOL comes back through the listener to
 * UpdateToolsPalette, which sets the buttons from CurrentToolIndex. The listener is held from the
 * palette's shown event to its closed event.
 */
#include "tools/toolspalette.h"

#include <cmath>
#include <array>
#include <functional>
#include <vector>

#include "core/changes.h"
#include "core/globals.h"
#include "tools/tool_services.h"
#include "tools/tools_strings.h"
#include "tools/viewtools.h"
#include "view/docwindow.h"
#include "view/view_services.h"

namespace {

enum : LONG {
  MENU_ITEM_TOOLS = 200,
  STR_SHOW_TOOLS = 357,
  STR_HIDE_TOOLS = 358,
  BUTTON_SIZE = 28,
  GROUP_BUTTONS = 1,
};
constexpr ULONG kToolsBit = 0x1;

// One row of the table. A split button owns three picture ids in a row (unpressed, state 1, state
// 2) and a plain one two (up, down), so the button at 200 takes 200 to 202 and the next starts at
// 203. A plain button's second tool is 0, which stands for no tool.
struct ToolButton {
  LONG column;
  bool split;
  LONG image;     // the first picture's id
  LONG tools[2];  // state 1, state 2
};
// Buttons 1..18.
const ToolButton kButtons[TOOLS_BUTTON_COUNT + 1] = {
    {0, false, 0, {0, 0}},
    {1, true, 200, {TOOL_FREEHAND, TOOL_FILLED_FREEHAND}},
    {1, false, 203, {TOOL_LINE, 0}},
    {1, true, 205, {TOOL_RECTANGLE, TOOL_FILLED_RECTANGLE}},
    {1, true, 208, {TOOL_ELLIPSE, TOOL_FILLED_ELLIPSE}},
    {1, true, 211, {TOOL_POLYGON, TOOL_FILLED_POLYGON}},
    {1, false, 214, {12, 0}},  // Text
    {2, false, 216, {TOOL_LASSO, 0}},
    {2, false, 218, {TOOL_MAGIC_WAND, 0}},
    {2, false, 220, {TOOL_RECTANGLE_SELECT, 0}},
    {2, false, 222, {TOOL_ELLIPSE_SELECT, 0}},
    {2, false, 224, {TOOL_POLYGON_SELECT, 0}},
    {2, false, 226, {20, 0}},  // Text Select
    {3, false, 228, {TOOL_ERASER, 0}},
    {3, false, 230, {TOOL_FILL, 0}},
    {3, false, 232, {TOOL_EYE_DROPPER, 0}},
    {3, false, 234, {TOOL_MAGNIFIER, 0}},
    {3, false, 236, {TOOL_MOVE, 0}},
    {3, false, 238, {TOOL_EDIT_OBJECTS, 0}},
};

// Null while no listener is registered; the shown event tests this before it adds one.
ChangeListener* gListener = nullptr;
// A split button's press lasts until its release.
bool gSplitPressed[TOOLS_BUTTON_COUNT + 1] = {};

// --- The pictures ------------------------------------------------------------------------------

// A glyph is a test of a pixel's centre in a 20 x 20 box: ink there or not.
using Glyph = std::function<bool(double x, double y)>;

// Distance from a point to a segment, found by projecting the point on the line. From (5, 3) to
// the segment (0, 0)-(10, 0), t is 0.5 and the result 3. A segment of no length gives t = 0, hence
// the distance to its one point.
double SegmentDistance(double x, double y, double x0, double y0, double x1, double y1) {
  const double dx = x1 - x0, dy = y1 - y0, l = dx * dx + dy * dy;
  double t = l > 0 ? ((x - x0) * dx + (y - y0) * dy) / l : 0;
  // Without the clamp the distance would be to the endless line, and strokes would run on past
  // their ends.
  t = t < 0 ? 0 : t > 1 ? 1 : t;
  return std::hypot(x - (x0 + t * dx), y - (y0 + t * dy));
}

// The width is measured to either side of the line, so the default 0.75 inks a stroke 1.5 pixels
// thick.
bool OnPolyline(double x, double y, const std::vector<std::array<double, 2>>& p, bool closed, double width = 0.75) {
  // An open line of five points has four segments; a closed one has a fifth, whose end wraps to
  // point 0 through the modulo. With no points the loop does not run, so the modulo never sees a
  // zero size.
  for (size_t i = 0; i + 1 < p.size() + (closed ? 1 : 0); ++i) {
    const auto& a = p[i];
    const auto& b = p[(i + 1) % p.size()];
    if (SegmentDistance(x, y, a[0], a[1], b[0], b[1]) <= width) return true;
  }
  return false;
}

// Even-odd test: a point is inside when a ray to its right crosses an odd number of edges. The
// first comparison takes an edge only if its ends lie on different sides of y, which also keeps
// the divisor from being zero.
bool InPolygon(double x, double y, const std::vector<std::array<double, 2>>& p) {
  bool in = false;
  for (size_t i = 0, j = p.size() - 1; i < p.size(); j = i++)
    if ((p[i][1] > y) != (p[j][1] > y) && x < (p[j][0] - p[i][0]) * (y - p[i][1]) / (p[j][1] - p[i][1]) + p[i][0])
      in = !in;
  // The half pixel round the outline inks border pixels whose centres fall just outside.
  return in || OnPolyline(x, y, p, true, 0.5);
}

// Distance from the centre in units of the radii: below 1 inside, 1 on the ellipse, above 1
// outside. With centre 10 and rx 7.5, the point (17.5, 10) gives 1. A tolerance on this value
// therefore scales with the radii: 0.13 is about 1 pixel across at rx 7.5 and 0.7 down at ry 5.5.
double EllipseRadius(double x, double y, double cx, double cy, double rx, double ry) {
  return std::hypot((x - cx) / rx, (y - cy) / ry);
}

// Marching-ants dashes of a selection tool's outline.
bool Dash(double x, double y) { return ((LONG)(x + y) / 2) % 2 == 0; }

// Points in the glyph box, with y growing downward. The squiggle is drawn open; the other two
// shapes are closed by the functions that use them.
const std::vector<std::array<double, 2>> kSquiggle = {{2, 14}, {5, 8}, {8, 6}, {10, 9}, {11, 13}, {13, 15}, {16, 12}, {18, 5}};
const std::vector<std::array<double, 2>> kPolygon = {{3, 16}, {5, 5}, {12, 3}, {17, 9}, {13, 17}};
const std::vector<std::array<double, 2>> kBlob = {{3, 10}, {6, 4}, {12, 3}, {17, 6}, {16, 12}, {11, 17}, {5, 16}};

bool TextT(double x, double y) { return (y >= 3 && y < 6 && x >= 3 && x < 17) || (x >= 8.5 && x < 11.5 && y >= 3 && y < 17); }

// The glyph of a tool number.
Glyph GlyphOf(LONG tool) {
  switch (tool) {
    case TOOL_FREEHAND: return [](double x, double y) { return OnPolyline(x, y, kSquiggle, false); };
    case TOOL_FILLED_FREEHAND: return [](double x, double y) { return InPolygon(x, y, kBlob); };
    case TOOL_LINE: return [](double x, double y) { return SegmentDistance(x, y, 3, 17, 17, 3) <= 0.8; };
    case TOOL_RECTANGLE:
      return [](double x, double y) { return x >= 3 && x < 17 && y >= 5 && y < 15 && !(x >= 4.5 && x < 15.5 && y >= 6.5 && y < 13.5); };
    case TOOL_FILLED_RECTANGLE: return [](double x, double y) { return x >= 3 && x < 17 && y >= 5 && y < 15; };
    case TOOL_ELLIPSE: return [](double x, double y) { return std::fabs(EllipseRadius(x, y, 10, 10, 7.5, 5.5) - 1) < 0.13; };
    case TOOL_FILLED_ELLIPSE: return [](double x, double y) { return EllipseRadius(x, y, 10, 10, 7.5, 5.5) <= 1.05; };
    case TOOL_POLYGON: return [](double x, double y) { return OnPolyline(x, y, kPolygon, true); };
    case TOOL_FILLED_POLYGON: return [](double x, double y) { return InPolygon(x, y, kPolygon); };
    case 12: return TextT;
    case TOOL_LASSO:
      return [](double x, double y) {
        return (std::fabs(EllipseRadius(x, y, 11, 8, 7, 5) - 1) < 0.14 && Dash(x, y)) || SegmentDistance(x, y, 6, 12, 4, 18) <= 0.7;
      };
    case TOOL_MAGIC_WAND:
      return [](double x, double y) {
        return SegmentDistance(x, y, 3, 17, 12, 8) <= 0.9 || SegmentDistance(x, y, 15, 2, 15, 10) <= 0.5 ||
               SegmentDistance(x, y, 11, 6, 19, 6) <= 0.5 || SegmentDistance(x, y, 12, 3, 18, 9) <= 0.5 ||
               SegmentDistance(x, y, 18, 3, 12, 9) <= 0.5;
      };
    case TOOL_RECTANGLE_SELECT:
      // The selection glyphs are the outline glyphs cut into dashes. GlyphOf is called again for
      // each pixel, a cost borne only while a picture is made, since Picture keeps the result.
      return [](double x, double y) { return GlyphOf(TOOL_RECTANGLE)(x, y) && Dash(x, y); };
    case TOOL_ELLIPSE_SELECT: return [](double x, double y) { return GlyphOf(TOOL_ELLIPSE)(x, y) && Dash(x, y); };
    case TOOL_POLYGON_SELECT: return [](double x, double y) { return GlyphOf(TOOL_POLYGON)(x, y) && Dash(x, y); };
    case 20:
      return [](double x, double y) {
        const bool rows = (y >= 1 && y < 2) || (y >= 18 && y < 19), columns = (x >= 1 && x < 2) || (x >= 18 && x < 19);
        const bool box = (x >= 2 && x < 18 && rows) || (columns && y >= 2 && y < 18);
        return TextT(x, y) || (box && Dash(x, y));
      };
    case TOOL_ERASER:
      // The second polygon is cut out of the first, leaving a hollow block. InPolygon adds its
      // half-pixel border to the hole as well.
      return [](double x, double y) { return InPolygon(x, y, {{3, 13}, {11, 5}, {17, 11}, {9, 19}}) && !InPolygon(x, y, {{5, 13}, {8, 10}, {12, 14}, {9, 17}}); };
    case TOOL_FILL:
      return [](double x, double y) {
        return InPolygon(x, y, {{4, 9}, {10, 3}, {16, 9}, {10, 15}}) || EllipseRadius(x, y, 17, 14, 1.6, 2.6) <= 1;
      };
    case TOOL_EYE_DROPPER:
      return [](double x, double y) { return SegmentDistance(x, y, 3, 17, 12, 8) <= 1.0 || EllipseRadius(x, y, 15, 5, 3, 3) <= 1; };
    case TOOL_MAGNIFIER:
      return [](double x, double y) {
        return std::fabs(EllipseRadius(x, y, 8, 8, 5.5, 5.5) - 1) < 0.2 || SegmentDistance(x, y, 12, 12, 17, 17) <= 1.3;
      };
    case TOOL_MOVE:
      return [](double x, double y) {
        return SegmentDistance(x, y, 10, 2, 10, 18) <= 0.6 || SegmentDistance(x, y, 2, 10, 18, 10) <= 0.6 ||
               InPolygon(x, y, {{10, 1}, {7, 5}, {13, 5}}) || InPolygon(x, y, {{10, 19}, {7, 15}, {13, 15}}) ||
               InPolygon(x, y, {{1, 10}, {5, 7}, {5, 13}}) || InPolygon(x, y, {{19, 10}, {15, 7}, {15, 13}});
      };
    case TOOL_EDIT_OBJECTS:
      return [](double x, double y) { return InPolygon(x, y, {{5, 2}, {5, 16}, {8, 13}, {11, 19}, {13, 18}, {10, 12}, {14, 12}}); };
    // A tool without a glyph gets a picture with a bare face.
    default: return [](double, double) { return false; };
  }
}

ULONG Interface(LONG pen, ULONG fallback) {
  const QkEnvironment* env = GetEnvironmentQk();
  // The mask keeps the pen within 0 to 31; the fallback serves while there is no environment.
  return env ? env->colorTable[pen & 31] : fallback;
}

// A button picture: the glyphs over the face, raised or pressed in. A split button's
// unpressed picture shows its first tool above the diagonal and its second below.
QkNativeBitmap* DrawButton(LONG first, LONG second, bool down) {
  QkNativeBitmap* b = AllocNativeBitmapQk(BUTTON_SIZE, BUTTON_SIZE, 32);
  if (!b) return nullptr;
  // The pressed picture swaps the light and dark edges, which makes the button look sunk. Its face
  // is a fixed colour, while the raised face comes from the interface colours.
  const ULONG face = down ? 0xA8A8A8 : Interface(13, 0xD4D0C8), light = down ? 0x606060 : 0xFFFFFF,
              dark = down ? 0xFFFFFF : 0x606060, ink = 0x101010;
  // With no second tool z stays an empty function, which tests false below and so switches off
  // both the lower half and the diagonal.
  const Glyph a = GlyphOf(first), z = second ? GlyphOf(second) : Glyph();
  for (LONG y = 0; y < BUTTON_SIZE; ++y)
    for (LONG x = 0; x < BUTTON_SIZE; ++x) {
      ULONG c = face;
      if (x == 0 || y == 0) c = light;
      else if (x == BUTTON_SIZE - 1 || y == BUTTON_SIZE - 1) c = dark;
      else {
        // Centres the 20-pixel glyph box in the 28-pixel button with a margin of 4 and samples at
        // pixel centres: x = 4 gives 0.5 and x = 23 gives 19.5.
        const double gx = x - 4 + 0.5, gy = y - 4 + 0.5;
        // The same division as the hook's press test, so a click picks the tool drawn under it. At
        // y = 10 the lower half begins at x = 19. Change the two together.
        const bool lower = z && x > BUTTON_SIZE - y;
        // Both glyphs use the same box and each is cut off at the diagonal. Ink is tested first,
        // so the grey line shows only where there is none.
        if (lower ? z(gx, gy) : a(gx, gy)) c = ink;
        else if (z && x == BUTTON_SIZE - y) c = 0x808080;
      }
      // Rows are stepped by rowBytes, which need not equal the width times 4. The colour's lowest
      // byte is stored first and the fourth byte is set to 0xFF.
      UBYTE* p = b->base + (size_t)y * b->rowBytes + (size_t)x * 4;
      p[0] = (UBYTE)c, p[1] = (UBYTE)(c >> 8), p[2] = (UBYTE)(c >> 16), p[3] = 0xFF;
    }
  return b;
}

// Pictures 200..239, made once for the run.
QkNativeBitmap* Picture(LONG id) {
  // The cache keeps the bitmaps, so callers must not free what they get. A picture that could not
  // be allocated stays null and is tried again at the next request.
  static QkNativeBitmap* pictures[40] = {};
  const LONG i = id - 200;
  if (i < 0 || i >= 40) return nullptr;
  if (!pictures[i])
    for (LONG n = 1; n <= TOOLS_BUTTON_COUNT; ++n) {
      const ToolButton& t = kButtons[n];
      // Skips buttons whose run of ids does not hold this one.
      if (i < t.image - 200 || i >= t.image - 200 + (t.split ? 3 : 2)) continue;
      const LONG k = id - t.image;
      // For id 207 the row starts at 205, so k is 2 and the picture is tools[1], the filled
      // rectangle, pressed in. Only k = 0 shows both tools.
      if (t.split) pictures[i] = k == 0 ? DrawButton(t.tools[0], t.tools[1], false) : DrawButton(t.tools[k - 1], 0, true);
      else pictures[i] = DrawButton(t.tools[0], 0, k == 1);
    }
  return pictures[i];
}

void DrawSplit(QkItem* item) {
  QkNativeBitmap* picture = Picture(ToolButtonImage(item->id, (LONG)item->value));
  // An id outside the table gives image 0, for which Picture returns null, so nothing is drawn.
  if (!picture) return;
  if (QkDrawInfo* info = DrawBeginQk(item)) {
    DrawBitmapQk(info, picture, 0, 0);
    DrawEndQk(info);
  }
}

void Listener(ULONG flags, void*) { UpdateToolsPalette(flags); }

}  // namespace

// --- The table -----------------------------------------------------------------------------------

void ToolButtonOfTool(LONG tool, LONG* button, LONG* state) {
  *button = 1, *state = 1;
  if (tool == TOOL_PICK) {
    *button = 0, *state = 0;
    return;
  }
  // Button 1, state 1, set above, stands when nothing matches. The test for a nonzero tool keeps
  // tool 0 from matching the empty second slots. TOOL_FILLED_ELLIPSE is found at button 4, state
  // 2.
  for (LONG n = TOOLS_BUTTON_COUNT; n >= 1; --n)
    for (LONG s = 0; s < 2; ++s)
      if (kButtons[n].tools[s] == tool && tool) {
        *button = n, *state = s + 1;
        return;
      }
}

LONG ToolOfButton(LONG button, LONG state) {
  if (button < 1 || button > TOOLS_BUTTON_COUNT || state < 1 || state > 2) return 0;
  // State 2 of a plain button reads its empty slot and so gives 0.
  return kButtons[button].tools[state - 1];
}

LONG IsSplitToolButton(LONG button) { return button >= 1 && button <= TOOLS_BUTTON_COUNT && kButtons[button].split; }

LONG ToolButtonImage(LONG button, LONG state) {
  if (button < 1 || button > TOOLS_BUTTON_COUNT) return 0;
  // Button 3 in state 2 shows 205 + 2 = 207; button 2 shows 204 for any state but 0.
  return kButtons[button].image + (kButtons[button].split ? state : state ? 1 : 0);
}

// --- The palette ---------------------------------------------------------------------------------

void ToggleToolsPalette() {
  // Only opens or closes; the menu text and the visibility bit are left to the callback's shown
  // and closed events.
  if (QkPalette* open = FindPaletteQk(TOOLS_PALETTE)) {
    ClosePaletteQk(open);
    return;
  }
  BuildToolsPalette();
}

void BuildToolsPalette() {
  InitPaletteQk();
  // Kept so that the palette can be made current again once the button group has been ended,
  // before EndPaletteQk.
  QkPalette* palette = GetCurrentPaletteQk();
  InitGroupQk();
  for (LONG n = 1; n <= TOOLS_BUTTON_COUNT; ++n) {
    const ToolButton& b = kButtons[n];
    // Down each column from its top; a column's top beside the one before.
    const bool top = n == 1 || kButtons[n - 1].column != b.column;
    const LONG position = n == 1 ? QK_POS_FIRST : top ? QK_POS_RIGHT_OF : QK_POS_BELOW;
    // Button 7 heads column 2 and stands right of button 1; button 13 heads column 3 and stands
    // right of button 7. The others hang below the button before them. These numbers follow the
    // table's order, so moving rows between columns means changing them too.
    const LONG reference = n == 1 ? 0 : top ? (b.column == 2 ? 1 : 7) : n - 1;
    const char* tip = nullptr;
    if (b.split) {
      // A toggle is given two pictures, too few for a split button's three states, so the hook
      // draws it. The button number serves as the gadget id, which lets event codes and item ids
      // index kButtons directly.
      const TagItem tags[] = {{QK_TAG_WIDTH, BUTTON_SIZE},
                              {QK_TAG_HEIGHT, BUTTON_SIZE},
                              {QK_TAG_HOOK, QkTagValue(&SplitToolButtonHook)},
                              {TAG_DONE, 0}};
      AddGadgetQk(n, position, reference, QK_GK_CUSTOM, 0, tip, tags);
    } else {
      const TagItem tags[] = {{QK_TAG_WIDTH, BUTTON_SIZE},
                              {QK_TAG_HEIGHT, BUTTON_SIZE},
                              {QK_TAG_IMAGE_NORMAL, QkTagValue(Picture(b.image))},
                              {QK_TAG_IMAGE_SELECTED, QkTagValue(Picture(b.image + 1))},
                              {TAG_DONE, 0}};
      AddGadgetQk(n, position, reference, QK_GK_TOGGLE, 0, tip, tags);
    }
  }
  EndGroupQk(GROUP_BUTTONS, QK_POS_FIRST, 0, nullptr, nullptr);
  SetCurrentPaletteObjQk(palette);
  const TagItem end[] = {{QK_TAG_CALLBACK, QkTagValue(&ToolsPaletteCallback)}, {TAG_DONE, 0}};
  if (!EndPaletteQk(TOOLS_PALETTE, QK_STR(STR_TOOLS_TITLE), end)) return;
  SetItemExclusionRangeQk(1, TOOLS_BUTTON_COUNT + 1);
  const TagItem show[] = {{QK_TAG_WINDOW_KIND, QK_WIN_BAR}, {TAG_DONE, 0}};
  DisplayPaletteQk(show);
  // With all flags set the CHANGE_TOOL test passes, so a newly opened palette shows the current
  // tool at once rather than at the next change.
  UpdateToolsPalette(0xffffffffu);
}

intptr_t ToolsPaletteCallback(QkEvent* event) {
  switch (event->type) {
    case QK_EV_GADGET: {
      ViewServices.TrackerStopAnalysis();
      const LONG button = event->code;
      if (button == TOOLS_BUTTON_MAGNIFIER && (event->qualifier & QK_QUAL_DOUBLE)) {
        // A double click on the Magnifier shows the pictures at their own size.
        ToolServices.RamPlayerSetZoom(1.0);
        if (CurrentDocumentWindow) SetZoom(CurrentDocumentWindow, ZOOM_ONE, 1);
        // The first click of the two chose the Magnifier; the button shows what is current.
        UpdateToolsPalette(CHANGE_TOOL);
        break;
      }
      // The hook works out a split button's state before the event is sent; a plain button knows
      // only state 1, whatever its toggle now holds.
      const LONG state = IsSplitToolButton(button) ? (LONG)event->number : 1;
      // When the button and state name no tool, the buttons are set back to the current one, as
      // the click may have altered their look.
      if (const LONG tool = ToolOfButton(button, state)) SetCurrentTool(tool);
      else UpdateToolsPalette(CHANGE_TOOL);
      break;
    }
    case QK_EV_SHOWN:
      // The test keeps a repeated shown event from registering a second listener.
      if (!gListener) gListener = AddChangeListener(Listener, nullptr, 0);
      SetMenuItemTextQk(MENU_ITEM_TOOLS, QK_STR(STR_HIDE_TOOLS));
      PaletteVisibility |= kToolsBit;
      break;
    case QK_EV_CLOSED:
      RemoveChangeListener(gListener);
      gListener = nullptr;
      SetMenuItemTextQk(MENU_ITEM_TOOLS, QK_STR(STR_SHOW_TOOLS));
      PaletteVisibility &= ~kToolsBit;
      // A palette closed in the middle of a press may get no release, and a flag left set would
      // carry over to the next opening.
      for (bool& p : gSplitPressed) p = false;
      break;
    default: break;
  }
  return 0;
}

void UpdateToolsPalette(ULONG flags) {
  if (!(flags & CHANGE_TOOL)) return;
  QkPalette* palette = FindPaletteQk(TOOLS_PALETTE);
  if (!palette) return;
  // The gadget calls work on the current palette, so whichever was current is put back at the end,
  // even if this one could not be selected.
  QkPalette* saved = GetCurrentPaletteQk();
  if (SetCurrentPaletteObjQk(palette)) {
    LONG button = 0, state = 0;
    // For the Pick tool the button is 0, which matches no n, so the loop releases all the buttons.
    ToolButtonOfTool(CurrentToolIndex, &button, &state);
    for (LONG n = 1; n <= TOOLS_BUTTON_COUNT; ++n) {
      // Every button is drawn again: releasing the others of the set leaves a split button's
      // picture as it was.
      SetGadgetStateQk(n, n == button ? state : 0);
      UpdateGadgetQk(n);
    }
  }
  SetCurrentPaletteObjQk(saved);
}

intptr_t SplitToolButtonHook(QkHookMessage* m) {
  QkItem* item = m->item;
  // An id of 0 marks a missing item or one outside the table and keeps gSplitPressed from being
  // indexed with it.
  const LONG id = item && item->id >= 1 && item->id <= TOOLS_BUTTON_COUNT ? item->id : 0;
  switch (m->message) {
    case QK_MSG_DRAW:
    case QK_MSG_REDRAW:
    case QK_MSG_REDRAW_PRESSED:
    case QK_MSG_DRAW_MORE: DrawSplit(item); break;
    case QK_MSG_PRESS: {
      const LONG state = (LONG)item->value;
      LONG next;
      // In a 28-pixel button a click at (20, 15) compares 20 with 13 and gives state 2; one at (5,
      // 5) compares 5 with 23 and gives state 1. Once pressed, the place no longer matters and the
      // states alternate.
      if (state == 0) next = m->x > item->width - m->y ? 2 : 1;
      else next = state == 1 ? 2 : 1;
      // Both fields hold the state and are kept equal here and in QK_MSG_VALUE_SET.
      item->value = next;
      item->intValue = next;
      DrawSplit(item);
      // Makes the press a gadget event, which takes the new state to ToolsPaletteCallback.
      m->resultEvent = QK_EV_GADGET;
      m->resultCode = QK_QUAL_RELEASED;
      if (id) gSplitPressed[id] = true;
      break;
    }
    case QK_MSG_RELEASE:
      if (id) gSplitPressed[id] = false;
      break;
    case QK_MSG_VALUE_SET:
      // Stores the state without drawing; UpdateToolsPalette follows its SetGadgetStateQk with
      // UpdateGadgetQk.
      item->value = (double)m->value;
      item->intValue = (LONG)m->value;
      break;
    case QK_MSG_MOVE:
      if (id && !gSplitPressed[id]) m->resultCode = 2;
      break;
    default: break;
  }
  return 1;
}
