// The Swatches palette. The swatches themselves are the file layer's (swatchsets.h); the
// grid keeps only what a gesture needs between its messages.
#include "palettes/swatches.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/globals.h"
#include "core/setnames.h"
#include "palettes/colorpalettes.h"
#include "palettes/coordinates.h"
#include "palettes/gadgethelp.h"
#include "palettes/mixer.h"
#include "palettes/paintcolors.h"
#include "palettes/palette_services.h"
#include "palettes/palettes_strings.h"
#include "palettes/swatchsets.h"

namespace {

using gadget::PenColor;

enum : LONG { GROUP_GRID = 1, GROUP_SIDE = 2 };
enum : LONG { MENU_ITEM_SWATCHES = 202 };
enum : LONG { CURSOR_ARROW = 1, CURSOR_PIPETTE = 1100, CURSOR_BUCKET = 1120, CURSOR_SCISSORS = 1180 };
constexpr ULONG kVisibilityBit = 0x4;
constexpr ULONG kRedrawOn = CHANGE_OBJECT_SELECTION | CHANGE_TOOL | CHANGE_CURRENT_DOCUMENT | CHANGE_VIEW;
constexpr LONG kGridWidth = 190, kGridHeight = 171, kScrollHeight = 156;
constexpr ULONG kPenLight = 9, kPenDark = 10, kPenBackground = 13;

// The state of a gesture lives here between the hook's messages. A blend is under way when pressed
// is set and anchor is not -1; a pressed grid without an anchor is picking a colour.
struct Grid {
  QkNativeBitmap* row = nullptr;  // one cell row
  LONG scroll = 0;                // the first row shown
  bool pressed = false;
  bool background = false;        // the press sets the background colour
  LONG anchor = -1;               // the blend's first end, -1 none
  LONG hover = -1;                // the swatch under the pointer while blending, -1 none
  // The colours from before the press, which PickSwatch puts back while the pointer is off the
  // swatches.
  double savedFore[4] = {0, 0, 0, 1}, savedBack[4] = {0, 0, 0, 1};
  // The channel mode the grid was last drawn for, which the listener compares with the current
  // one.
  LONG channelMode = -1;
};
Grid gGrid;
QkMenu* gMenu = nullptr;
void Listener(ULONG flags, void*);
void GadgetEvent(QkEvent* e);
// The address of gMenu is given and not its value, since RebuildMenu replaces the menu while the
// palette is open.
PaletteShowing gShowing = {MENU_ITEM_SWATCHES, STR_SHOW_SWATCHES, STR_HIDE_SWATCHES, kVisibilityBit, 10, Listener, &gMenu,
                           GadgetEvent, nullptr};

// Rounded up, so a column that is partly cut off counts too: two cells and one pixel make 3. The
// minimum of 1 keeps the divisions by the column count valid.
LONG Columns(const QkItem* item) { return std::max<LONG>(1, (item->width + SWATCH_CELL - 1) / SWATCH_CELL); }
LONG VisibleRows(const QkItem* item) { return (item->height + SWATCH_CELL - 1) / SWATCH_CELL; }

// The cell under a gadget point; every cell from the swatch count on, and every point
// outside the gadget, is the append cell (SwatchCount).
LONG CellAt(const QkItem* item, LONG x, LONG y) {
  if (x < 0 || y < 0 || x >= item->width || y >= item->height) return SwatchCount;
  // With 10 columns and 2 rows scrolled away, a point in the second row shown and the fourth
  // column is (1 + 2) * 10 + 3 = 33. The sum is done in 64 bits and compared with the count before
  // it is narrowed.
  const int64_t index = ((int64_t)(y / SWATCH_CELL) + gGrid.scroll) * Columns(item) + x / SWATCH_CELL;
  return index < SwatchCount ? (LONG)index : SwatchCount;
}

// Marks the range of a blend, in whichever direction it is dragged: anchor 7 and hover 4 sink
// swatches 4 to 7. With the pointer off the swatches just the anchor is sunken.
bool Sunken(LONG index) {
  const Grid& g = gGrid;
  if (g.anchor < 0) return false;
  const LONG other = g.hover >= 0 ? g.hover : g.anchor;
  return index >= std::min(g.anchor, other) && index <= std::max(g.anchor, other);
}

// The rectangle is cut to the bitmap, so DrawGrid may pass a last column that reaches past the
// edge. Bytes are written lowest first: 0x112233 is stored as 33, 22, 11 and then FF.
void FillRow(QkNativeBitmap* b, LONG x, LONG y, LONG w, LONG h, ULONG rgb) {
  for (LONG j = std::max<LONG>(0, y); j < std::min(b->height, y + h); ++j)
    for (LONG i = std::max<LONG>(0, x); i < std::min(b->width, x + w); ++i) {
      UBYTE* p = b->base + (size_t)j * b->rowBytes + (size_t)i * 4;
      p[0] = (UBYTE)rgb, p[1] = (UBYTE)(rgb >> 8), p[2] = (UBYTE)(rgb >> 16), p[3] = 0xFF;
    }
}

// The swatch as the current channel mode shows it; the stored colour is not changed. Each channel
// is cut down to 8 bits and not rounded, so 0.5 becomes 127.
ULONG ShownColor(const SwatchNode* s, LONG mode) {
  const double c[3] = {s->red, s->green, s->blue};
  double f[3];
  FilterColorForChannelMode(mode, c, f);
  ULONG packed = 0;
  for (double v : f) packed = (packed << 8) | (ULONG)(std::clamp(v, 0.0, 1.0) * 255.0);
  return packed;
}

void DrawGrid(QkItem* item) {
  Grid& g = gGrid;
  const LONG mode = GetCurrentChannelMode();
  // Noted on each draw, so the listener redraws just when the mode has moved on since.
  g.channelMode = mode;
  const LONG columns = Columns(item);
  // One bitmap as high as a cell serves all the rows in turn, so it needs new memory when the
  // width changes but not when the height does.
  if (!g.row || g.row->width != item->width) {
    FreeNativeBitmapQk(g.row);
    g.row = AllocNativeBitmapQk(std::max<LONG>(1, item->width), SWATCH_CELL, 32);
  }
  QkDrawInfo* info = DrawBeginQk(item);
  if (!info || !g.row) {
    DrawEndQk(info);
    return;
  }
  const ULONG back = PenColor(kPenBackground), light = PenColor(kPenLight), dark = PenColor(kPenDark);
  // One walk along the list for the rows shown.
  MinNode* n = SwatchList.mlh_TailPred ? SwatchList.mlh_Head : nullptr;
  LONG index = 0;
  // The swatches scrolled away above: 2 rows of 10 columns skip 20 nodes. The walk stops early at
  // the list's end, which is the node without a successor.
  const int64_t first = (int64_t)g.scroll * columns;
  while (n && n->mln_Succ && index < first) n = n->mln_Succ, ++index;
  for (LONG r = 0; r < VisibleRows(item); ++r) {
    FillRow(g.row, 0, 0, g.row->width, SWATCH_CELL, back);
    for (LONG c = 0; c < columns; ++c) {
      // Past the last swatch the rest of the row keeps the background filled in above.
      if (!n || !n->mln_Succ) break;
      // The cast from the list node is valid as long as the node is the first member of
      // SwatchNode.
      const auto* s = reinterpret_cast<const SwatchNode*>(n);
      const LONG x = c * SWATCH_CELL;
      const bool sunken = Sunken(index);
      // Light above and left with dark below and right looks raised; swapping the two makes the
      // cell look pressed in.
      const ULONG top = sunken ? dark : light, bottom = sunken ? light : dark;
      FillRow(g.row, x, 0, SWATCH_CELL, 1, top);
      FillRow(g.row, x, 0, 1, SWATCH_CELL, top);
      FillRow(g.row, x, SWATCH_CELL - 1, SWATCH_CELL, 1, bottom);
      FillRow(g.row, x + SWATCH_CELL - 1, 1, 1, SWATCH_CELL - 1, bottom);
      FillRow(g.row, x + 1, 1, SWATCH_CELL - 2, SWATCH_CELL - 2, ShownColor(s, mode));
      n = n->mln_Succ;
      ++index;
    }
    DrawBitmapQk(info, g.row, 0, r * SWATCH_CELL);
  }
  DrawEndQk(info);
}

// The scroll bar ranges over the rows the swatches and the append cell take.
void UpdateScrollBar() {
  InPalette(PALETTE_SWATCHES, [] {
    QkItem* grid = FindItemQk(SWATCHES_GRID);
    // Rounded down here, unlike VisibleRows: a row that is partly cut off does not count as
    // visible, so the bar can still scroll it fully into view.
    const LONG columns = grid ? Columns(grid) : 10, visible = grid ? grid->height / SWATCH_CELL : 9;
    // Adding a whole row before dividing leaves room for the append cell: with 10 columns, 19
    // swatches take 2 rows and 20 take 3.
    const LONG rows = (LONG)(((int64_t)SwatchCount + columns) / columns);
    const LONG last = std::max<LONG>(0, rows - visible);
    // Deleting swatches or loading a smaller set can leave the old position past the end, so it is
    // brought back before the bar gets it.
    gGrid.scroll = std::clamp<LONG>(gGrid.scroll, 0, last);
    const TagItem tags[] = {{QK_TAG_MINIMUM, 0}, {QK_TAG_MAXIMUM, (uintptr_t)last}, {TAG_DONE, 0}};
    ModifyItemQk(SWATCHES_SCROLL, tags);
    SetGadgetStateQk(SWATCHES_SCROLL, gGrid.scroll);
  });
}

void RedrawGrid() {
  InPalette(PALETTE_SWATCHES, [] { UpdateGadgetQk(SWATCHES_GRID); });
}

// --- The pointer ------------------------------------------------------------------------------

void Color(const SwatchNode* s, double c[4]) { c[0] = s->red, c[1] = s->green, c[2] = s->blue, c[3] = 1.0; }

void SetPicked(const double c[4], LONG dragging) {
  if (gGrid.background) SetBackgroundColor(c, dragging);
  else SetForegroundColor(c, dragging);
}

// The swatch under the pointer as the colour the press sets (shown in the Coordinates
// palette); off the swatches the colour from before the press.
void PickSwatch(LONG index, LONG dragging) {
  const Grid& g = gGrid;
  if (const SwatchNode* s = SwatchAt(index)) {
    double c[4];
    Color(s, c);
    SetPicked(c, dragging);
    // The final call on release sets the colour without a new read-out.
    if (dragging) ShowPaintColorReadout(c);
  } else {
    SetPicked(g.background ? g.savedBack : g.savedFore, dragging);
  }
}

void ShowSwatch(LONG index) {
  if (const SwatchNode* s = SwatchAt(index)) {
    double c[4];
    Color(s, c);
    ShowPaintColorReadout(c);
  }
}

// Tells beforehand what a press on a swatch would do with these keys: both blend, constrain
// replaces the swatch, subtract deletes it and none picks its colour. The bucket also stands for
// the append cell.
void SetCursor(QkItem* item, LONG index, ULONG q) {
  const bool constrain = q & PALETTE_KEY_CONSTRAIN, subtract = q & PALETTE_KEY_SUBTRACT;
  LONG cursor = CURSOR_PIPETTE;
  if (constrain && subtract) cursor = CURSOR_ARROW;
  else if (constrain || index >= SwatchCount) cursor = CURSOR_BUCKET;
  else if (subtract) cursor = CURSOR_SCISSORS;
  SetGadgetCursorQk(item, cursor);
}

void Press(QkItem* item, LONG x, LONG y, ULONG q) {
  StopPlaybackAndTracking();
  Grid& g = gGrid;
  const LONG index = CellAt(item, x, y);
  double fg[4];
  GetForegroundColor(fg);
  // Tested before the keys, so a press on the append cell adds the foreground colour whichever
  // keys are held. It starts no drag, since pressed stays false, and when nothing was added
  // nothing is redrawn.
  if (index >= SwatchCount) {
    if (AppendSwatch(fg)) {
      DrawGrid(item);
      UpdateScrollBar();
    }
    return;
  }
  GetForegroundColor(g.savedFore);
  GetBackgroundColor(g.savedBack);
  SwatchNode* s = SwatchAt(index);
  const bool constrain = q & PALETTE_KEY_CONSTRAIN, subtract = q & PALETTE_KEY_SUBTRACT;
  if (constrain && subtract) {
    // Starts a blend with both ends on the same swatch; Move shifts the second end and Release
    // carries the blend out.
    g.anchor = index, g.hover = index, g.pressed = true;
    DrawGrid(item);
  } else if (constrain) {
    // Stores the foreground in the swatch at once. As with deleting, pressed is not set, so moving
    // on does not change more swatches.
    s->red = fg[0], s->green = fg[1], s->blue = fg[2];
    DrawGrid(item);
  } else if (subtract) {
    // The swatch found above must not be used after this call. The count has changed, so the
    // scroll range is worked out again.
    DeleteSwatch(index);
    DrawGrid(item);
    UpdateScrollBar();
  } else {
    g.pressed = true;
    // Fixed for the whole drag by the keys held at the press, whatever is held later.
    g.background = (q & PALETTE_KEY_BACKGROUND) != 0;
    PickSwatch(index, 1);
  }
}

void Move(QkItem* item, LONG x, LONG y, ULONG q) {
  Grid& g = gGrid;
  const LONG index = CellAt(item, x, y);
  if (!g.pressed) {
    SetCursor(item, index, q);
    ShowSwatch(index);
    return;
  }
  if (g.anchor >= 0) {
    // Off the swatches the blend has no second end, and a release there leaves the colours as they
    // are.
    const LONG hover = index < SwatchCount ? index : -1;
    // Moves within one cell are frequent and change nothing, so they cost no redraw.
    if (hover != g.hover) {
      g.hover = hover;
      DrawGrid(item);
    }
    return;
  }
  PickSwatch(index, 1);
}

// Every swatch strictly between the two ends steps from the lower end's colour towards the
// upper one's, one step short of it.
void Blend(LONG a, LONG b) {
  const LONG lo = std::min(a, b), hi = std::max(a, b);
  const SwatchNode* start = SwatchAt(lo);
  const SwatchNode* end = SwatchAt(hi);
  // Ends that are the same or next to each other have no swatch between them.
  if (!start || !end || hi - lo < 2) return;
  // With ends 2 and 5 this is 4, so swatch 3 goes 1/4 and swatch 4 goes 2/4 of the way. The end
  // colours are copied first and the ends themselves are not written.
  const double m = hi - lo + 1;
  const double s[3] = {start->red, start->green, start->blue}, e[3] = {end->red, end->green, end->blue};
  MinNode* n = const_cast<MinNode*>(&start->node);
  for (LONG k = 1; k < hi - lo; ++k) {
    n = n->mln_Succ;
    auto* w = reinterpret_cast<SwatchNode*>(n);
    w->red = s[0] + (e[0] - s[0]) * k / m;
    w->green = s[1] + (e[1] - s[1]) * k / m;
    w->blue = s[2] + (e[2] - s[2]) * k / m;
  }
}

void Release(QkItem* item, LONG x, LONG y) {
  Grid& g = gGrid;
  if (!g.pressed) return;
  g.pressed = false;
  const LONG index = CellAt(item, x, y);
  if (g.anchor >= 0) {
    if (index < SwatchCount) Blend(g.anchor, index);
    // Cleared before the redraw, so the cells are drawn raised again, and the next plain press is
    // not taken for a blend.
    g.anchor = g.hover = -1;
    DrawGrid(item);
    return;
  }
  // Sends the last colour with dragging 0. Letting go off the swatches ends the drag on the colour
  // from before the press.
  PickSwatch(index, 0);
}

intptr_t GridHook(QkHookMessage* m) {
  QkItem* item = m->item;
  switch (m->message) {
    case QK_MSG_DRAW:
    case QK_MSG_REDRAW: DrawGrid(item); break;
    case QK_MSG_PRESS: Press(item, m->x, m->y, m->qualifier); break;
    case QK_MSG_MOVE: Move(item, m->x, m->y, m->qualifier); break;
    case QK_MSG_RELEASE: Release(item, m->x, m->y); break;
    case QK_MSG_LEFT:
      // While a drag goes on outside the grid the read-out still belongs to it and stays.
      if (!gGrid.pressed) ClearCoordinatesReadout();
      break;
    case QK_MSG_FREE_BITMAPS:
    case QK_MSG_DESTROY:
      FreeNativeBitmapQk(gGrid.row);
      gGrid.row = nullptr;
      // A gesture cut short by the palette closing must not go on when it is opened again, since
      // gGrid outlives the gadget.
      gGrid.pressed = false;
      gGrid.anchor = gGrid.hover = -1;
      break;
    default: break;
  }
  return 1;
}

// --- The palette ------------------------------------------------------------------------------

void RebuildMenu() {
  // The steps belong together: the old menu is freed, then the button is given the new one in
  // place of the pointer it still holds.
  FreePopupMenuQk(gMenu);
  gMenu = BuildSetMenu(STR_NEW_SWATCH_SET, STR_DELETE_SWATCH_SET, &SwatchSetList, SwatchSetName);
  const TagItem tags[] = {{QK_TAG_POPUP_MENU, QkTagValue(gMenu)}, {TAG_DONE, 0}};
  ModifyItemQk(SWATCHES_MENU, tags);
}

// After another set came in: its first row, the menu's tick.
void ShowSet() {
  // Set before UpdateScrollBar, which passes the position on to the bar.
  gGrid.scroll = 0;
  RebuildMenu();
  UpdateScrollBar();
  RedrawGrid();
}

// What the shared code for set menus needs to handle swatch sets: their list and names, the calls
// that save, load, delete and clear, and the texts to show.
const SetKind kSets = {&SwatchSetList, SwatchSetName, SaveSwatchSet, LoadSwatchSet, DeleteSwatchSet, ClearSwatchList,
                       PALETTE_NEW_SWATCH_SET, STR_NEW_SWATCH_SET_TITLE, STR_SWATCH_SET_EXISTS, STR_ASK_DELETE_SWATCH_SET};

void GadgetEvent(QkEvent* e) {
  StopPlaybackAndTracking();
  switch (e->code) {
    case SWATCHES_SCROLL:
      // The bar counts in rows, as DrawGrid does, so its value is taken over unscaled.
      gGrid.scroll = (LONG)(e->item ? e->item->value : e->number);
      UpdateGadgetQk(SWATCHES_GRID);
      break;
    case SWATCHES_MENU:
      if (SetMenuChosen(kSets, (LONG)e->value)) ShowSet();
      break;
    default: break;
  }
}

void Listener(ULONG flags, void*) {
  if (!(flags & kRedrawOn) || PaletteUpdatesHeld()) return;
  // Of what these changes report, the cells depend on the channel mode alone, so a change that
  // leaves it the same needs no redraw.
  if (GetCurrentChannelMode() != gGrid.channelMode) RedrawGrid();
}

intptr_t SwatchesCallback(QkEvent* e) { return ColorPaletteEvent(e, &gShowing); }

void Build() {
  gGrid.scroll = 0;
  InitPaletteQk();
  InitGroupQk();
  const TagItem grid[] = {{QK_TAG_WIDTH, kGridWidth},
                          {QK_TAG_HEIGHT, kGridHeight},
                          {QK_TAG_HOOK, QkTagValue(&GridHook)},
                          {QK_TAG_CURSOR, CURSOR_PIPETTE},
                          {TAG_DONE, 0}};
  AddGadgetQk(SWATCHES_GRID, QK_POS_FIRST, 0, QK_GK_CUSTOM, 0, nullptr, grid);
  EndGroupQk(GROUP_GRID, QK_POS_FIRST, 0, nullptr, nullptr);
  // The menu button at the grid's top right, the scroll bar under it.
  InitGroupQk();
  gMenu = BuildSetMenu(STR_NEW_SWATCH_SET, STR_DELETE_SWATCH_SET, &SwatchSetList, SwatchSetName);
  const TagItem menu[] = {{QK_TAG_POPUP_MENU, QkTagValue(gMenu)}, {TAG_DONE, 0}};
  AddGadgetQk(SWATCHES_MENU, QK_POS_FIRST, 0, QK_GK_MENU_BUTTON, 0, nullptr, menu);
  // The range is empty at first; UpdateScrollBar sets it once the palette is shown.
  const TagItem scroll[] = {{QK_TAG_WIDTH, 16}, {QK_TAG_HEIGHT, kScrollHeight}, {QK_TAG_MINIMUM, 0},
                            {QK_TAG_MAXIMUM, 0}, {TAG_DONE, 0}};
  AddGadgetQk(SWATCHES_SCROLL, QK_POS_BELOW, SWATCHES_MENU, QK_GK_VSCROLL, 0, nullptr, scroll);
  EndGroupQk(GROUP_SIDE, QK_POS_RIGHT_OF, GROUP_GRID, nullptr, nullptr);
  const TagItem end[] = {{QK_TAG_CALLBACK, QkTagValue(&SwatchesCallback)}, {TAG_DONE, 0}};
  if (!EndPaletteQk(PALETTE_SWATCHES, PalettesText(STR_SWATCHES_TITLE), end)) {
    // No palette was made to take over the menu, so it is freed here and the pointer cleared.
    FreePopupMenuQk(gMenu);
    gMenu = nullptr;
    return;
  }
  DisplayColorPalette(PALETTE_SWATCHES);
  UpdateScrollBar();
}

}  // namespace

void ToggleSwatchesPalette() { TogglePalette(PALETTE_SWATCHES, Build); }
