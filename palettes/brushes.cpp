// The Brushes palette. The brushes, their order and the sets belong to the engine; the
// palette keeps only what a gesture in the grid needs between its messages.
#include "palettes/brushes.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "core/changes.h"
#include "core/globals.h"
#include "core/reports.h"
#include "document/document.h"
#include "document/objects.h"
#include "document/undo.h"
#include "engine/brush.h"
#include "engine/brushset.h"
#include "engine/engine_services.h"
#include "objects/shape.h"
#include "palettes/brushthumbnail.h"
#include "palettes/editbrush.h"
#include "palettes/gadgethelp.h"
#include "palettes/paintcolors.h"
#include "palettes/palette_services.h"
#include "palettes/palettes_strings.h"

namespace {

using gadget::PenColor;

enum : LONG { MENU_ITEM_BRUSHES = 207 };
// GROUP_GRID and GROUP_NAME can share the value 1 because they are used in two different palettes,
// the grid in Build and the name field in RunNewSetDialog. GROUP_NAME and GROUP_BUTTONS sit in the
// same dialog, so those two must differ.
enum : LONG { GROUP_GRID = 1, GROUP_NAME = 1, GROUP_BUTTONS = 2 };
constexpr ULONG kVisibilityBit = 0x80;
// Refresh ignores a change that carries none of these flags.
constexpr ULONG kWatched = CHANGE_OBJECT_SELECTION | CHANGE_TOOL | CHANGE_BRUSH | CHANGE_CURRENT_DOCUMENT;
// The grid is 5 * 32 = 160 pixels wide and 3 * 32 = 96 high. kNameLength leaves out the
// terminating zero, so a name buffer needs 31 bytes.
constexpr LONG kCell = 32, kColumns = 5, kRows = 3, kNameLength = 30;
constexpr ULONG kPenBackground = 13;

// Non-null while the listener is registered; BrushesCallback tests it so that a repeated shown
// event does not register a second one.
ChangeListener* gListener = nullptr;
QkMenu* gMenu = nullptr;
// One scratch bitmap, reused for every cell: allocated at the first draw and freed when the grid
// gets its destroy message.
QkNativeBitmap* gCell = nullptr;

// The grid's gesture.
struct Grid {
  LONG grabX = 0, grabY = 0;        // the press inside its cell
  LONG outlineX = -1, outlineY = -1;  // the drag outline, as last drawn
  // The last pointer position, kept so that Scroll can find the new drop target when the grid
  // moves under a pointer that stands still.
  LONG pointerX = 0, pointerY = 0;
  Brush* target = nullptr;          // the drop target
  // pressed lasts from a press on a brush to its release; dragging starts once the pointer reaches
  // another brush. dropped outlives the release and is used up by the next press. pressDouble
  // keeps the press's qualifier for Release.
  bool dragging = false, dropped = false, pressed = false, pressDouble = false;
  LONG ticks = 0;                   // since the last automatic scroll
} gGrid;
// Set by Press and read by Release, which then reports the click as a gadget event.
bool gClickedCurrent = false;

// --- The brush list ---------------------------------------------------------------------------

LONG BrushCount() { return BrushList.lh_TailPred ? CountListQk(&BrushList) : 0; }

// Null for a negative index, an index past the end or a list not yet initialised (null
// lh_TailPred), so callers can pass CellAt's -1 straight in. The walk stops at the tail sentinel,
// whose ln_Succ is null. The cast relies on the node lying at the start of a Brush.
Brush* BrushAt(LONG index) {
  if (index < 0 || !BrushList.lh_TailPred) return nullptr;
  for (Node* n = BrushList.lh_Head; n && n->ln_Succ; n = n->ln_Succ)
    if (index-- == 0) return reinterpret_cast<Brush*>(n);
  return nullptr;
}

// -1 also serves as the answer "not in the list": callers test it before they unlink or insert
// around CurrentBrush, which need not be a member.
LONG IndexOf(const Brush* b) {
  LONG i = 0;
  if (b && BrushList.lh_TailPred)
    for (Node* n = BrushList.lh_Head; n && n->ln_Succ; n = n->ln_Succ, ++i)
      if (reinterpret_cast<Brush*>(n) == b) return i;
  return -1;
}

// The change is only posted here, so the caller, or the event handler above it, has to call
// DispatchChanges. b is null when DeleteBrush has removed the last brush.
void MakeCurrent(Brush* b) {
  CurrentBrush = b;
  FreeBrush(SpareBrush);
  SpareBrush = nullptr;
  PostChange(CHANGE_BRUSH);
}

// The brush returned is not linked yet; placing it is up to the caller. The list header is
// initialised here if need be, so the caller's AddTail or Insert has a valid list to work on. On
// null the user has already been told.
Brush* NewDefaultBrush() {
  Brush* b = CreateBrush(BRUSH_ELLIPTICAL, 16, 1.0);
  if (!b) ReportOutOfMemory(STR_CREATE_BRUSH);
  if (b && !BrushList.lh_TailPred) NewList(&BrushList);
  return b;
}

// --- Palette helpers --------------------------------------------------------------------------

template <class F>
void InPalette(F f) {
  // Gadget calls act on the current palette, so the Brushes palette is made current around f and
  // the former one restored afterwards. When it cannot be made current, f is skipped.
  QkPalette* saved = GetCurrentPaletteQk();
  if (SetCurrentPaletteQk(PALETTE_BRUSHES_ID)) f();
  SetCurrentPaletteObjQk(saved);
}

LONG ScrollRow() {
  QkItem* bar = FindItemQk(BRUSHES_SCROLL);
  return bar ? std::max(0, bar->intValue) : 0;
}

void SetScrollRange() {
  // The maximum is the number of rows, rounded up: 12 brushes give (12 + 4) / 5 = 3, 5 give 1,
  // none give 0.
  const TagItem tags[] = {{QK_TAG_MINIMUM, 0}, {QK_TAG_MAXIMUM, (uintptr_t)((BrushCount() + 4) / 5)}, {TAG_DONE, 0}};
  ModifyItemQk(BRUSHES_SCROLL, tags);
}

void ScrollTo(LONG row) {
  // The bar is set before the redraw because DrawGrid takes its first row from the bar.
  SetGadgetStateQk(BRUSHES_SCROLL, row);
  UpdateGadgetQk(BRUSHES_GRID);
}

// --- Drawing ----------------------------------------------------------------------------------

void DrawGrid(QkItem* item) {
  // If the allocation fails, the cells below are filled with the background, and the next draw
  // tries again.
  if (!gCell) gCell = AllocNativeBitmapQk(kCell, kCell, 32);
  QkDrawInfo* info = DrawBeginQk(item);
  if (!info) return;
  const ULONG background = PenColor(kPenBackground);
  // A partly visible cell counts as a whole one: a width of 160 gives 191 / 32 = 5 columns, 161
  // gives 6. CellAt rounds the columns the same way; if the two differed, a press would pick
  // another brush than the one drawn there.
  const LONG columns = (item->width + kCell - 1) / kCell, rows = (item->height + kCell - 1) / kCell;
  Brush* edited = GetEditedBrush();
  // Scrolled to row 2 with 5 columns, drawing starts at brush 10. From there the loop follows the
  // links instead of searching from the head for every cell.
  Brush* b = BrushAt(ScrollRow() * columns);
  SetFontQk(info, QK_FONT_SMALL);
  SetTextTransparentQk(info, 1);
  for (LONG r = 0; r < rows; ++r)
    for (LONG c = 0; c < columns; ++c) {
      const LONG x = c * kCell, y = r * kCell;
      // Past the last brush b stays null, so the remaining cells are cleared to the background.
      if (!b || !gCell) {
        SetPenQk(info, QK_PEN_RGB | background);
        FillRectQk(info, x, y, kCell, kCell);
        continue;
      }
      const LONG factor = DrawBrushThumbnail(gCell, b, b == edited, gGrid.dragging && b == gGrid.target, background);
      DrawBitmapQk(info, gCell, x, y);
      if (factor > 1) {
        char mark[16];
        snprintf(mark, sizeof mark, "x%d", (int)factor);
        SetPenQk(info, QK_PEN_RGB | BRUSH_REDUCTION_MARK_COLOR);
        // Set against the right edge of the cell with one pixel to spare: a mark 12 pixels wide
        // starts at x + 19.
        DrawTextQk(info, mark, x + kCell - TextWidthQk(info, mark) - 1, y);
      }
      Node* next = b->node.ln_Succ;
      // The node after the last brush is the tail sentinel, not a brush; its null ln_Succ ends the
      // walk.
      b = next && next->ln_Succ ? reinterpret_cast<Brush*>(next) : nullptr;
    }
  // Drawn after the cells so that it lies on top of them.
  if (gGrid.dragging) {
    // A dotted outline, one dot every four pixels.
    SetPenQk(info, QK_PEN_RGB | 0xFFFFFF);
    const LONG ox = gGrid.outlineX, oy = gGrid.outlineY;
    for (LONG k = 0; k < kCell; k += 4) {
      FillRectQk(info, ox + k, oy, 1, 1), FillRectQk(info, ox + k, oy + kCell - 1, 1, 1);
      FillRectQk(info, ox, oy + k, 1, 1), FillRectQk(info, ox + kCell - 1, oy + k, 1, 1);
    }
  }
  DrawEndQk(info);
}

// --- The grid's pointer -----------------------------------------------------------------------

LONG CellAt(const QkItem* item, LONG x, LONG y) {
  // A drag can carry the pointer outside the grid; -1 then becomes a null brush in BrushAt, and so
  // no drop target.
  if (x < 0 || y < 0 || x >= item->width || y >= item->height) return -1;
  const LONG columns = (item->width + kCell - 1) / kCell;
  // With 5 columns and the bar at row 2, the point (70, 40) is in visible row 1 and column 2: (1 +
  // 2) * 5 + 2 = 17.
  return (y / kCell + ScrollRow()) * columns + x / kCell;
}

// The test handed to the undo recorder, to pick among the selected objects.
LONG HasBrushCopy(ObjectNode* o) { return o && o->shape && ShapeOf(o)->brush ? 1 : 0; }

// Every selected object with a brush of its own (or a group) takes a copy of the brush.
void GiveSelectedObjects(const Brush* pressed) {
  // Recorded before the loop, which replaces the brushes.
  RecordSelectedPaintUndoById(STR_UNDO_BRUSH_CHANGE, SNAPSHOT_CHANGED, HasBrushCopy);
  for (ObjectNode* o = NextSelectedObject(nullptr); o; o = NextSelectedObject(o)) {
    if (!o->shape || (!ShapeOf(o)->brush && !AsGroupShape(o->shape))) continue;
    // Each object gets a duplicate of its own, so the pressed brush stays in the palette's list.
    // If memory runs out, the objects already served keep their copies and the change is still
    // posted.
    Brush* copy = DuplicateBrush(pressed);
    if (!copy) {
      ReportOutOfMemory(STR_UNDO_BRUSH_CHANGE);
      break;
    }
    ShapeOf(o)->AttachBrush(copy);
    MarkObjectChanged(o);
  }
  PostChange(CHANGE_APPEARANCE | CHANGE_BRUSH);
}

// An empty cell makes a new brush; a brush is given to the selected objects or becomes the current
// one. A press outside the grid leaves the gesture as it was.
void Press(QkHookMessage* m) {
  QkItem* item = m->item;
  const LONG cell = CellAt(item, m->x, m->y);
  if (cell < 0) return;
  gGrid.pressed = true;
  gGrid.pressDouble = (m->qualifier & QK_QUAL_DOUBLE) != 0;
  gGrid.dragging = false;
  gGrid.target = nullptr;
  gClickedCurrent = false;
  gGrid.pointerX = m->x, gGrid.pointerY = m->y;
  Brush* b = BrushAt(cell);
  if (!b) {
    gGrid.dropped = false;
    // No brush is held, so the moves and the release that follow are ignored. A double press on an
    // empty cell adds nothing.
    gGrid.pressed = false;
    if (gGrid.pressDouble) return;
    Brush* made = NewDefaultBrush();
    if (!made) return;
    // Appended at the end, whereas NewBrush inserts in front of the current brush.
    AddTail(&BrushList, &made->node);
    MakeCurrent(made);
    DispatchChanges();
    OpenEditBrushPalette();
    return;
  }
  gGrid.grabX = m->x % kCell, gGrid.grabY = m->y % kCell;
  // The outline starts exactly on the pressed cell: a press at x = 70 has grabX 6 and outlineX 64.
  gGrid.outlineX = m->x - gGrid.grabX, gGrid.outlineY = m->y - gGrid.grabY;
  // Tested before MakeCurrent below, so the press that selects a brush does not count as a click
  // on the current one; the next press does.
  if (b == CurrentBrush && !gGrid.dropped) gClickedCurrent = true;
  gGrid.dropped = false;
  // While a shape is being edited, the brush goes to the selected objects and CurrentBrush stays
  // as it is.
  if (EditedShape(false)) GiveSelectedObjects(b);
  else MakeCurrent(b);
  DispatchChanges();
}

void Scroll(QkItem* item, LONG by) {
  SetGadgetStateQk(BRUSHES_SCROLL, ScrollRow() + by);
  // The cell under the resting pointer now shows another brush, so the target is looked up again,
  // after the bar has its new row.
  gGrid.target = BrushAt(CellAt(item, gGrid.pointerX, gGrid.pointerY));
  UpdateGadgetQk(BRUSHES_GRID);
}

void Move(QkHookMessage* m) {
  if (!gGrid.pressed) return;
  QkItem* item = m->item;
  gGrid.pointerX = m->x, gGrid.pointerY = m->y;
  // Keeps the whole outline inside the grid: with grabX 6, a pointer at x = 170 gives 164, held to
  // 160 - 32 = 128. The inner max keeps the upper bound from falling below 0, which std::clamp
  // requires.
  const LONG x = std::clamp(m->x - gGrid.grabX, 0, std::max(0, item->width - kCell));
  const LONG y = std::clamp(m->y - gGrid.grabY, 0, std::max(0, item->height - kCell));
  Brush* under = BrushAt(CellAt(item, m->x, m->y));
  // Moving about within the current brush's cell stays a click; the drag begins when the pointer
  // reaches a different brush.
  if (!gGrid.dragging && under && under != CurrentBrush) gGrid.dragging = true;
  if (!gGrid.dragging) return;
  // Compared before the old values are overwritten, so the grid is redrawn only when the outline
  // or the target changes.
  const bool moved = x != gGrid.outlineX || y != gGrid.outlineY || under != gGrid.target;
  gGrid.outlineX = x, gGrid.outlineY = y;
  gGrid.target = under;
  if (moved) UpdateGadgetQk(BRUSHES_GRID);
}

// While a drag touches the top or bottom edge, the grid scrolls a row every other tick.
void Tick(QkHookMessage* m) {
  if (!gGrid.dragging) return;
  // The count is reset only by a scroll. A drag that has been away from the edges for two ticks
  // therefore scrolls at the first tick that finds it there.
  if (++gGrid.ticks < 2) return;
  const LONG rows = (BrushCount() + 4) / 5, row = ScrollRow();
  // Scrolling down stops once the last row shows: 23 brushes make 5 rows, so row 2 is the last
  // start (2 + 3 = 5).
  if (gGrid.outlineY + kCell >= m->item->height && row + kRows < rows) Scroll(m->item, 1), gGrid.ticks = 0;
  else if (gGrid.outlineY <= 0 && row > 0) Scroll(m->item, -1), gGrid.ticks = 0;
}

void Release(QkHookMessage* m) {
  if (!gGrid.pressed) return;
  gGrid.pressed = false;
  Brush* current = CurrentBrush;
  if (gGrid.dragging && gGrid.target && gGrid.target != current && IndexOf(current) >= 0) {
    // Both indices are read before the brush is unlinked. In A B C D, dropping B on D gives A C D
    // B, and dropping D on B gives A D B C.
    const bool after = IndexOf(gGrid.target) >= IndexOf(current);
    Remove(&current->node);
    // Insert links the node behind the one given. For a target at the front, ln_Pred is the list
    // header, so the moved brush becomes the first.
    Insert(&BrushList, &current->node, after ? &gGrid.target->node : gGrid.target->node.ln_Pred);
    PostChange(CHANGE_BRUSH);
  }
  // A drag just ended: a press on the brush it moved is not a click on the current brush.
  gGrid.dropped = gGrid.dragging;
  // The gesture is cleared before the redraw and the dispatch, so neither still shows a drag.
  gGrid.dragging = false;
  gGrid.target = nullptr;
  UpdateGadgetQk(BRUSHES_GRID);
  DispatchChanges();
  if (gClickedCurrent) {
    // Turns the release into a gadget event for BrushesCallback, which opens the edit palette when
    // the double qualifier is set. The qualifier comes from the press, as saved in pressDouble.
    m->resultEvent = QK_EV_GADGET;
    m->resultCode = QK_QUAL_RELEASED | (gGrid.pressDouble ? (ULONG)QK_QUAL_DOUBLE : 0u);
  }
}

intptr_t GridHook(QkHookMessage* m) {
  switch (m->message) {
    case QK_MSG_DRAW:
    case QK_MSG_REDRAW: DrawGrid(m->item); break;
    case QK_MSG_PRESS: Press(m); break;
    case QK_MSG_MOVE: Move(m); break;
    case QK_MSG_TICK: Tick(m); break;
    case QK_MSG_RELEASE: Release(m); break;
    case QK_MSG_DESTROY:
      FreeNativeBitmapQk(gCell);
      gCell = nullptr;
      // Also drops the target pointer, which must not live on into the next opening of the
      // palette.
      gGrid = Grid{};
      break;
    default: break;
  }
  return 1;
}

// --- The menu ---------------------------------------------------------------------------------

void FreeMenu() {
  // The menu is taken off its button before it is freed, so the button is not left pointing at
  // freed memory. With the palette closed this step is skipped and the menu is freed all the same.
  InPalette([] {
    const TagItem tags[] = {{QK_TAG_POPUP_MENU, 0}, {TAG_DONE, 0}};
    ModifyItemQk(BRUSHES_MENU, tags);
  });
  FreePopupMenuQk(gMenu);
  gMenu = nullptr;
}

void NewBrush() {
  Brush* made = NewDefaultBrush();
  if (!made) return;
  // Goes in front of the current brush, or at the end when there is no current brush in the list.
  // NewDefaultBrush has to run first, as it initialises the list whose links are read here.
  Insert(&BrushList, &made->node, CurrentBrush && IndexOf(CurrentBrush) >= 0 ? CurrentBrush->node.ln_Pred : BrushList.lh_TailPred);
  MakeCurrent(made);
  DispatchChanges();
  OpenEditBrushPalette();
}

void DeleteBrush() {
  Brush* b = CurrentBrush;
  if (!b || IndexOf(b) < 0) return;
  Node* next = b->node.ln_Succ;
  Node* previous = b->node.ln_Pred;
  // The next brush takes over, else the previous one, else none: in A B C, deleting C selects B. A
  // neighbour with a null outer link is one of the list's sentinels, not a brush. This is worked
  // out before Remove, while the links still hold.
  Brush* becomes = next && next->ln_Succ ? reinterpret_cast<Brush*>(next)
                   : previous && previous->ln_Pred ? reinterpret_cast<Brush*>(previous)
                                                  : nullptr;
  Remove(&b->node);
  // Cleared before the brush is freed, so the global does not point at freed memory in between.
  CurrentBrush = nullptr;
  FreeBrush(b);
  MakeCurrent(becomes);
}

void SwitchToSet(const char* name) {
  BusyQk();
  // The brushes in memory belong to the outgoing set and are saved under its name before the load
  // replaces them.
  SaveBrushSet(BrushSetName);
  LoadBrushSet(name);
  NotBusyQk();
  CheckBrushSetMenu();
  InPalette([] { ScrollTo(0); });
  PostChange(CHANGE_BRUSH);
}

void DeleteSet() {
  if (!BrushSetName[0]) return;
  if (AskUserQk(PalettesText(STR_DELETE_BRUSH_SET_QUESTION), BrushSetName) != 1) return;
  // If the set cannot be deleted, its name stays in the list and the menu.
  if (!DeleteBrushSet(BrushSetName)) return;
  RemoveBrushSetName(BrushSetName);
  if (!IsListEmpty(&BrushSetNames)) {
    // Unlike SwitchToSet, nothing is saved first: that would write the set just deleted again.
    LoadBrushSet(BrushSetNames.lh_Head->ln_Name);
    BuildBrushMenu();
    InPalette([] { ScrollTo(0); });
    PostChange(CHANGE_BRUSH);
    CheckBrushSetMenu();
  } else {
    // That was the last set. With the name empty, a further call returns at the top; the brush
    // list is not touched here.
    BrushSetName[0] = 0;
    BuildBrushMenu();
  }
}

// --- The new brush set dialog -----------------------------------------------------------------

void CloseDialog(QkPalette* p) { ClosePaletteQk(p); }

void TakeNewSetName(QkPalette* p) {
  char name[kNameLength + 1];
  QkPalette* saved = GetCurrentPaletteQk();
  SetCurrentPaletteObjQk(p);
  // Read before the dialog closes, while the field still exists, and cut to 30 characters.
  snprintf(name, sizeof name, "%s", GetGadgetTextQk(NEW_SET_NAME));
  SetCurrentPaletteObjQk(saved);
  CloseDialog(p);
  if (!name[0]) return;
  if (!IsValidBrushSetName(name)) {
    UserMessageQk(PalettesText(STR_BAD_BRUSH_SET_NAME));
    return;
  }
  // Names are compared without regard to case, so "Inks" is refused when "inks" exists.
  if (BrushSetNames.lh_TailPred)
    for (Node* n = BrushSetNames.lh_Head; n && n->ln_Succ; n = n->ln_Succ)
      if (n->ln_Name && strcasecmp(n->ln_Name, name) == 0) {
        UserMessageQk(PalettesText(STR_BRUSH_SET_EXISTS));
        return;
      }
  BusyQk();
  // The order matters: the old brushes are saved under the old name, then the name changes, the
  // list is emptied, and the new set is saved empty. Emptying the list before the first save would
  // lose the old set's brushes.
  SaveBrushSet(BrushSetName);
  snprintf(BrushSetName, sizeof BrushSetName, "%s", name);
  AddBrushSetName(name);
  FreeBrushList();
  SaveBrushSet(BrushSetName);
  NotBusyQk();
  InPalette([] { ScrollTo(0); });
  BuildBrushMenu();
  CheckBrushSetMenu();
}

intptr_t NewSetCallback(QkEvent* e) {
  if (e->type == QK_EV_GADGET) {
    if (e->code == NEW_SET_OK) TakeNewSetName(e->window ? e->window : GetCurrentPaletteQk());
    else if (e->code == NEW_SET_CANCEL) CloseDialog(e->window ? e->window : GetCurrentPaletteQk());
  } else if (e->type == QK_EV_CLOSE_REQUEST) {
    CloseDialog(e->window ? e->window : GetCurrentPaletteQk());
  }
  return 0;
}

void RunNewSetDialog() {
  // One such dialog at a time.
  if (FindPaletteQk(PALETTE_NEW_BRUSH_SET)) return;
  QkPalette* saved = GetCurrentPaletteQk();
  InitPaletteQk();
  InitGroupQk();
  const TagItem field[] = {{QK_TAG_CHARS_WIDE, kNameLength}, {QK_TAG_MAXIMUM, kNameLength}, {TAG_DONE, 0}};
  AddGadgetQk(NEW_SET_NAME, QK_POS_FIRST, 0, QK_GK_TEXT, 0, nullptr, field);
  EndGroupQk(GROUP_NAME, QK_POS_FIRST, 0, nullptr, nullptr);
  InitGroupQk();
  AddGadgetQk(NEW_SET_OK, QK_POS_FIRST, 0, QK_GK_BUTTON, 3, "OK", nullptr);
  AddGadgetQk(NEW_SET_CANCEL, QK_POS_RIGHT_OF, NEW_SET_OK, QK_GK_BUTTON, 3, "Cancel", nullptr);
  EndGroupQk(GROUP_BUTTONS, QK_POS_BELOW, GROUP_NAME, nullptr, nullptr);
  const QkKeyGroup* keys = EngineServices.RequestersKeyGroup();
  // Without a key group its tag becomes TAG_IGNORE, so the entry is passed over and the rest of
  // the list still counts.
  const TagItem end[] = {{QK_TAG_CALLBACK, QkTagValue(&NewSetCallback)},
                         {keys ? (uint32_t)QK_TAG_KEY_GROUP : (uint32_t)TAG_IGNORE, QkTagValue(keys)},
                         {TAG_DONE, 0}};
  if (EndPaletteQk(PALETTE_NEW_BRUSH_SET, PalettesText(STR_NEW_BRUSH_SET_TITLE), end)) {
    const TagItem show[] = {{QK_TAG_WINDOW_KIND, QK_WIN_MODAL}, {TAG_DONE, 0}};
    DisplayPaletteQk(show);
  }
  SetCurrentPaletteObjQk(saved);
}

// --- Events -----------------------------------------------------------------------------------

void MenuEvent(LONG item) {
  switch (item) {
    case BRUSH_MENU_NEW: NewBrush(); break;
    case BRUSH_MENU_DELETE: DeleteBrush(); break;
    case BRUSH_MENU_EDIT: OpenEditBrushPalette(); break;
    case BRUSH_MENU_NEW_SET: RunNewSetDialog(); break;
    case BRUSH_MENU_DELETE_SET: DeleteSet(); break;
    default:
      // Items from BRUSH_MENU_FIRST_SET on number the sets in list order, as BuildBrushMenu hands
      // them out: the first id plus 2 is the third set.
      if (item >= BRUSH_MENU_FIRST_SET && BrushSetNames.lh_TailPred) {
        LONG i = item - BRUSH_MENU_FIRST_SET;
        for (Node* n = BrushSetNames.lh_Head; n && n->ln_Succ; n = n->ln_Succ)
          if (i-- == 0) {
            // Copied, so the name does not depend on the list node while the sets are switched.
            const std::string name = n->ln_Name ? n->ln_Name : "";
            SwitchToSet(name.c_str());
            break;
          }
      }
      break;
  }
}

void Refresh(ULONG flags) {
  if (!(flags & kWatched)) return;
  // A selection change matters only to the objects' brushes, unless the brush changed too.
  if ((flags & CHANGE_OBJECT_SELECTION) && !(flags & CHANGE_BRUSH) && !EditObjectsToolInUse()) return;
  // After a change of document, the brushes that have a sourceMask are built again before the grid
  // redraws their thumbnails.
  if (flags & CHANGE_CURRENT_DOCUMENT && BrushList.lh_TailPred)
    for (Node* n = BrushList.lh_Head; n && n->ln_Succ; n = n->ln_Succ) {
      Brush* b = reinterpret_cast<Brush*>(n);
      if (b->sourceMask) BuildBrush(b, 0);
    }
  InPalette([] {
    // The number of brushes may have changed, so the bar's range is brought up to date before the
    // redraw reads its position.
    SetScrollRange();
    UpdateGadgetQk(BRUSHES_GRID);
  });
}

void Listener(ULONG flags, void*) { Refresh(flags); }

intptr_t BrushesCallback(QkEvent* e) {
  switch (e->type) {
    case QK_EV_SHOWN:
      if (!gListener) gListener = AddChangeListener(Listener, nullptr, 0);
      SetMenuItemTextQk(MENU_ITEM_BRUSHES, QK_STR(STR_HIDE_BRUSHES));
      PaletteVisibility |= kVisibilityBit;
      break;
    case QK_EV_CLOSED:
      RemoveChangeListener(gListener);
      gListener = nullptr;
      FreePopupMenuQk(gMenu);
      gMenu = nullptr;
      SetMenuItemTextQk(MENU_ITEM_BRUSHES, QK_STR(STR_SHOW_BRUSHES));
      PaletteVisibility &= ~kVisibilityBit;
      break;
    case QK_EV_GADGET:
      StopPlaybackAndTracking();
      if (e->code == BRUSHES_GRID && (e->qualifier & QK_QUAL_DOUBLE)) OpenEditBrushPalette();
      else if (e->code == BRUSHES_MENU && e->value) MenuEvent((LONG)e->value);
      else if (e->code == BRUSHES_SCROLL) InPalette([] { UpdateGadgetQk(BRUSHES_GRID); });
      // Delivers what the menu commands above have only posted, such as the change from
      // DeleteBrush or SwitchToSet.
      DispatchChanges();
      break;
    default: break;
  }
  return 0;
}

void Build() {
  InitPaletteQk();
  InitGroupQk();
  const TagItem grid[] = {{QK_TAG_WIDTH, kColumns * kCell},
                          {QK_TAG_HEIGHT, kRows * kCell},
                          {QK_TAG_HOOK, QkTagValue(&GridHook)},
                          {TAG_DONE, 0}};
  AddGadgetQk(BRUSHES_GRID, QK_POS_FIRST, 0, QK_GK_CUSTOM, 0, nullptr, grid);
  AddGadgetQk(BRUSHES_MENU, QK_POS_RIGHT_OF, BRUSHES_GRID, QK_GK_MENU_BUTTON, 0, nullptr, nullptr);
  const TagItem bar[] = {{QK_TAG_MINIMUM, 0},
                         {QK_TAG_MAXIMUM, (uintptr_t)((BrushCount() + 4) / 5)},
                         {QK_TAG_WIDTH, 16},
                         {QK_TAG_HEIGHT, 81},
                         {TAG_DONE, 0}};
  AddGadgetQk(BRUSHES_SCROLL, QK_POS_BELOW, BRUSHES_MENU, QK_GK_VSCROLL, 0, nullptr, bar);
  EndGroupQk(GROUP_GRID, QK_POS_FIRST, 0, nullptr, nullptr);
  const TagItem end[] = {{QK_TAG_CALLBACK, QkTagValue(&BrushesCallback)}, {TAG_DONE, 0}};
  if (!EndPaletteQk(PALETTE_BRUSHES_ID, PalettesText(STR_BRUSHES_TITLE), end)) return;
  const TagItem show[] = {{QK_TAG_WINDOW_KIND, QK_WIN_FLOATING}, {TAG_DONE, 0}};
  DisplayPaletteQk(show);
  // Has to follow EndPaletteQk, because BuildBrushMenu returns at once when the palette is not
  // found; the check marks in turn need the finished menu.
  BuildBrushMenu();
  CheckBrushSetMenu();
}

}  // namespace

QkMenu* BrushMenu() { return gMenu; }

// Called again whenever the set names change. The new menu carries no check mark for the current
// set until CheckBrushSetMenu has run.
void BuildBrushMenu() {
  if (!FindPaletteQk(PALETTE_BRUSHES_ID)) return;
  FreeMenu();
  InitPopupMenuQk();
  AddPopupItemQk(0, BRUSH_MENU_NEW, PalettesText(STR_NEW_BRUSH), nullptr);
  AddPopupItemQk(0, BRUSH_MENU_DELETE, PalettesText(STR_DELETE_BRUSH), nullptr);
  AddPopupItemQk(0, BRUSH_MENU_EDIT, PalettesText(STR_EDIT_BRUSH), nullptr);
  const TagItem separator[] = {{QK_TAG_SEPARATOR, 0}, {TAG_DONE, 0}};
  AddPopupItemQk(0, 4, nullptr, separator);
  AddPopupItemQk(0, BRUSH_MENU_NEW_SET, PalettesText(STR_NEW_BRUSH_SET), nullptr);
  AddPopupItemQk(0, BRUSH_MENU_DELETE_SET, PalettesText(STR_DELETE_BRUSH_SET), nullptr);
  AddPopupItemQk(0, 7, nullptr, separator);
  LONG id = BRUSH_MENU_FIRST_SET;
  const TagItem checkable[] = {{QK_TAG_CHECKABLE, 0}, {TAG_DONE, 0}};
  // A set without a name still gets an item, an empty one, so the ids keep step with the positions
  // in the list.
  if (BrushSetNames.lh_TailPred)
    for (Node* n = BrushSetNames.lh_Head; n && n->ln_Succ; n = n->ln_Succ)
      AddPopupItemQk(0, id++, n->ln_Name ? n->ln_Name : "", checkable);
  gMenu = EndPopupMenuQk();
  InPalette([] {
    const TagItem tags[] = {{QK_TAG_POPUP_MENU, QkTagValue(gMenu)}, {TAG_DONE, 0}};
    ModifyItemQk(BRUSHES_MENU, tags);
  });
}

void CheckBrushSetMenu() {
  if (!gMenu || !BrushSetNames.lh_TailPred) return;
  LONG id = BRUSH_MENU_FIRST_SET;
  // Every set's item is written, checked or not, so the mark of the former set goes away in the
  // same pass.
  for (Node* n = BrushSetNames.lh_Head; n && n->ln_Succ; n = n->ln_Succ, ++id)
    CheckPopupItemQk(gMenu, id, n->ln_Name && strcasecmp(n->ln_Name, BrushSetName) == 0);
}

void ToggleBrushesPalette() {
  QkPalette* saved = GetCurrentPaletteQk();
  if (QkPalette* open = FindPaletteQk(PALETTE_BRUSHES_ID)) ClosePaletteQk(open);
  else Build();
  SetCurrentPaletteObjQk(saved);
}
