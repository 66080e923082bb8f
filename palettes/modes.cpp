// The Modes palette. It keeps no object between events: every event and refresh finds the
// edited objects anew (object-editing mode: the Edit Objects tool in use with a paint object
// current), else it works on the global paint state.
#include "palettes/modes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/changes.h"
#include "core/globals.h"
#include "core/textutil.h"
#include "document/document.h"
#include "document/objects.h"
#include "document/undo.h"
#include "engine/brush.h"
#include "engine/clonesource.h"
#include "engine/drawmodes.h"
#include "engine/engine_services.h"
#include "objects/shape.h"
#include "palettes/brushthumbnail.h"
#include "palettes/coordinates.h"
#include "palettes/gadgethelp.h"
#include "palettes/paintcolors.h"
#include "palettes/palette_services.h"
#include "palettes/editbrush.h"
#include "palettes/editgradient.h"
#include "palettes/palettes_strings.h"
#include "view/docwindow.h"
#include "view/view_services.h"

namespace {

using gadget::Modify;
using gadget::Enable;
using gadget::Show;
using gadget::PenColor;

enum : LONG { GROUP_WELLS = 1, GROUP_SETTINGS = 2 };
enum : LONG { MENU_ITEM_MODES = 208 };
constexpr ULONG kVisibilityBit = 0x100;
// A change that carries none of these bits makes Refresh return at once.
constexpr ULONG kWatched = 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x80 | 0x100 | 0x200 | 0x400 | 0x800 | 0x1000 | 0x2000 |
                           0x40000 | 0x80000;
// The changes after which the offered draw modes may differ; other refreshes leave the mode list
// alone.
constexpr ULONG kModeListChanges = CHANGE_OBJECT_SELECTION | CHANGE_TOOL | CHANGE_CURRENT_DOCUMENT | CHANGE_VIEW;
// Tool flags the draw-mode list reads: a stroke tool, a (temporary) view tool.
constexpr ULONG kToolStroke = 0x8, kToolView = 0x20;
constexpr LONG kWell = 32, kLockSize = 16, kSeparatorWidth = 150;
// The foreground well covers the background well's top right corner; the background well
// shows as an L around it.
constexpr LONG kCornerWidth = 20, kCornerHeight = 15;
constexpr ULONG kPenLight = 9, kPenDark = 10, kPenBackground = 13;

// Set between the palette's shown and closed events, null otherwise.
ChangeListener* gListener = nullptr;
// What each well showed last (0xRRGGBB; -1: nothing yet) and whether the button is down on it
// (for the background well: 1 itself, 2 the corner that stands for the foreground).
LONG gWellShown[2] = {-1, -1};
LONG gWellPressed[2] = {0, 0};
// The brush well's press was a double-click.
bool gBrushDouble = false;
// Set by a press and cleared by its release, so that a release without a press sends no gadget
// event.
bool gBrushPressed = false;
// The documents of the Document list, by item.
std::vector<Document*> gDocuments;
// A slider drag of the edited objects has recorded its undo step.
bool gGesture[2] = {false, false};
// The lock's pictures: off, on, and both greyed.
QkNativeBitmap* gLock[4] = {nullptr, nullptr, nullptr, nullptr};

// --- The edited objects -----------------------------------------------------------------------

bool Editable(const ObjectNode* o) { return o->shape && !(o->flags & OBJECT_SELECTION); }

// The next object is looked up from the current one after f has run, so f must not delete the
// object it is given.
template <class F>
void ForEachEdited(F f) {
  for (ObjectNode* o = NextSelectedObject(nullptr); o; o = NextSelectedObject(o))
    if (Editable(o)) f(o, ShapeOf(o));
}

// What the undo filter compares with while an event records its step.
LONG gFilterGadget = 0;
// Holds every kind of new value: a fraction, a mode row, a source number, or a flag as 1.0 or 0.0.
double gFilterValue = 0;
// A pointer does not fit in gFilterValue, so DocumentEvent sets this one around its own RecordUndo
// call.
Document* gFilterDocument = nullptr;

// Tells whether the event being recorded is about to alter this object. The tests mirror the early
// returns in the event handlers' loops, and the two must be kept in step, or an object could
// change without being part of the undo step. Opacity has no case and takes the default, which
// accepts any editable object.
LONG WouldChange(ObjectNode* o) {
  if (!o || !Editable(o)) return 0;
  const Shape* s = ShapeOf(o);
  switch (gFilterGadget) {
    case MODES_PRESSURE: return s->drawModePressure != gFilterValue;
    case MODES_PRESERVE_TRANSPARENCY: return ((s->flags & SHAPE_PRESERVE_TRANSPARENCY) != 0) != (gFilterValue != 0);
    case MODES_MODE: return s->GetDrawMode() != (LONG)gFilterValue;
    case MODES_SOURCE: return s->paintSource != (LONG)gFilterValue;
    case MODES_DOCUMENT: return s->clone && s->clone->sourceDocument != gFilterDocument;
    case MODES_LOCK:
    case MODES_FRAME: return s->clone != nullptr;
    default: return 1;
  }
}

// Must be called before the objects are altered: WouldChange compares their present values with
// the new one, and afterwards each would look unchanged.
void RecordUndo(ULONG textId, LONG gadget, double value) {
  gFilterGadget = gadget, gFilterValue = value;
  RecordSelectedPaintUndoById(textId, SNAPSHOT_CHANGED, WouldChange);
  gFilterGadget = 0;
}

void ShowChannel(Channel* c) { EngineServices.ShowTimelineChannels(&c, 1); }

// --- Small gadget helpers ---------------------------------------------------------------------

// --- The colour wells -------------------------------------------------------------------------

void WellColor(LONG which, double rgba[4]) {
  if (which) GetBackgroundColor(rgba);
  else GetForegroundColor(rgba);
}

// Packs the colour as the current channel mode lets it appear, so a well can need redrawing though
// its paint colour is the same. The 0.5 rounds to nearest: 1.0, 0.5, 0.0 gives 0xFF8000.
ULONG ShownColor(LONG which) {
  double c[4], f[3];
  WellColor(which, c);
  FilterColorForChannelMode(GetCurrentChannelMode(), c, f);
  ULONG packed = 0;
  for (double v : f) packed = (packed << 8) | (ULONG)(std::clamp(v, 0.0, 1.0) * 255.0 + 0.5);
  return packed;
}

// The background well's edge around the corner the foreground well covers.
void DrawWell(QkItem* item, LONG which) {
  QkDrawInfo* info = DrawBeginQk(item);
  if (!info) return;
  const ULONG packed = ShownColor(which);
  // RedrawWells compares with this to leave an unchanged well alone. A packed colour has 24 bits
  // and so never equals the initial -1.
  gWellShown[which] = (LONG)packed;
  const LONG w = item->width, h = item->height;
  // For the 32 x 32 background well cx is 12 and cy is 15: the first fill covers the lower 17
  // rows, the second the 12 x 15 block above them, which leaves the 20 x 15 corner. For the
  // foreground well cx is 32 and cy 0, so the first fill covers everything and the second has no
  // height.
  const LONG cx = which ? w - kCornerWidth : w, cy = which ? kCornerHeight : 0;  // the corner's inner edges
  SetPenQk(info, QK_PEN_RGB | packed);
  FillRectQk(info, 0, cy, w, h - cy);
  FillRectQk(info, 0, 0, cx, cy);
  if (which) {
    SetPenQk(info, kPenBackground);
    FillRectQk(info, cx, 0, w - cx, cy);
  }
  const bool pressed = gWellPressed[which] != 0;
  // Swapping the light and dark edges makes a pressed well look sunken.
  const ULONG lit = pressed ? kPenDark : kPenLight, shaded = pressed ? kPenLight : kPenDark;
  SetPenQk(info, lit);
  FillRectQk(info, 0, 0, cx, 1);   // top
  FillRectQk(info, 0, 0, 1, h);    // left
  if (which) FillRectQk(info, cx, cy, w - cx, 1);  // top of the right arm
  SetPenQk(info, shaded);
  FillRectQk(info, 0, h - 1, w, 1);  // bottom
  FillRectQk(info, w - 1, cy, 1, h - cy);  // right
  if (which) FillRectQk(info, cx - 1, 0, 1, cy);  // right of the top arm
  DrawEndQk(info);
}

// The colour under the pointer, as the Coordinates palette shows it.
void ShowWellColor(LONG which) {
  double c[4];
  // The readout gets the paint colour itself, without the channel filter that ShownColor applies
  // to the well.
  WellColor(which, c);
  ShowPaintColorReadout(c);
}

bool InCorner(const QkItem* item, LONG x, LONG y) { return x > item->width - kCornerWidth && y < kCornerHeight; }

// Serves both wells and tells them apart by the item's id. A press only marks the well; the gadget
// event that leads to PickPaintColor is made on release, and only when the pointer is still
// inside.
intptr_t WellHook(QkHookMessage* m) {
  QkItem* item = m->item;
  const LONG which = item->id == MODES_BACKGROUND ? 1 : 0;
  switch (m->message) {
    case QK_MSG_DRAW:
    case QK_MSG_REDRAW: DrawWell(item, which); break;
    case QK_MSG_PRESS:
      // The press decides whose click it is. Sliding out of the corner before letting go does not
      // change that.
      gWellPressed[which] = which && InCorner(item, m->x, m->y) ? 2 : 1;
      DrawWell(item, which);
      break;
    case QK_MSG_MOVE:
      // While the button is down the readout stays as it was. Over the covered corner the
      // foreground colour is shown.
      if (!gWellPressed[which]) ShowWellColor(which && InCorner(item, m->x, m->y) ? 0 : which);
      break;
    case QK_MSG_RELEASE: {
      const LONG pressed = gWellPressed[which];
      if (!pressed) break;
      // Cleared before the redraw, so that the well is drawn raised again, and before the bounds
      // test, so that a release outside simply cancels the click.
      gWellPressed[which] = 0;
      DrawWell(item, which);
      if (m->x < 0 || m->y < 0 || m->x >= item->width || m->y >= item->height) break;
      // A click in the corner the foreground well covers is the foreground well's.
      if (pressed == 2) PostGadgetEventQk(FindItemQk(MODES_FOREGROUND), QK_QUAL_RELEASED);
      else m->resultEvent = QK_EV_GADGET, m->resultCode = QK_QUAL_RELEASED;
      break;
    }
    case QK_MSG_LEFT: ClearCoordinatesReadout(); break;
    default: break;
  }
  return 1;
}

// --- The brush well and the separators --------------------------------------------------------

void DrawBrushWell(QkItem* item) {
  // The thumbnail is drawn into an off-screen bitmap and then copied over in one step. If either
  // the bitmap or the drawing context is missing, nothing is drawn.
  QkNativeBitmap* cell = AllocNativeBitmapQk(item->width, item->height, 32);
  QkDrawInfo* info = DrawBeginQk(item);
  if (cell && info) {
    const LONG factor = DrawBrushThumbnail(cell, GetEditedBrush(), 0, 0, PenColor(kPenBackground));
    DrawBitmapQk(info, cell, 0, 0);
    if (factor > 1) {
      char mark[16];
      // A brush shown at a reduced size is marked with its factor, such as x4, at the top right
      // with one pixel to spare: a text 10 wide in a well 32 wide starts at 21.
      snprintf(mark, sizeof mark, "x%d", (int)factor);
      SetFontQk(info, QK_FONT_SMALL);
      SetTextTransparentQk(info, 1);
      SetPenQk(info, QK_PEN_RGB | BRUSH_REDUCTION_MARK_COLOR);
      DrawTextQk(info, mark, item->width - TextWidthQk(info, mark) - 1, 0);
    }
  }
  DrawEndQk(info);
  FreeNativeBitmapQk(cell);
}

intptr_t BrushWellHook(QkHookMessage* m) {
  switch (m->message) {
    case QK_MSG_DRAW:
    case QK_MSG_REDRAW: DrawBrushWell(m->item); break;
    case QK_MSG_PRESS:
      gBrushPressed = true;
      // Remembered from the press because the event is put together only on release. GadgetEvent
      // opens the brush editor when it sees both the double and the released qualifier.
      gBrushDouble = (m->qualifier & QK_QUAL_DOUBLE) != 0;
      break;
    case QK_MSG_RELEASE:
      if (!gBrushPressed) break;
      gBrushPressed = false;
      m->resultEvent = QK_EV_GADGET;
      m->resultCode = QK_QUAL_RELEASED | (gBrushDouble ? QK_QUAL_DOUBLE : 0u);
      break;
    default: break;
  }
  return 1;
}

intptr_t SeparatorHook(QkHookMessage* m) {
  if (m->message != QK_MSG_DRAW && m->message != QK_MSG_REDRAW) return 1;
  if (QkDrawInfo* info = DrawBeginQk(m->item)) {
    // A dark row above a light one reads as an engraved line; the item is two pixels high for
    // this.
    SetPenQk(info, kPenDark);
    FillRectQk(info, 0, 0, m->item->width, 1);
    SetPenQk(info, kPenLight);
    FillRectQk(info, 0, 1, m->item->width, 1);
    DrawEndQk(info);
  }
  return 1;
}

// The lock: a shackle over a body, closed or open, and greyed for a disabled lock.
QkNativeBitmap* DrawLock(bool open, bool greyed) {
  QkNativeBitmap* b = AllocNativeBitmapQk(kLockSize, kLockSize, 32);
  if (!b) return nullptr;
  const ULONG back = PenColor(kPenBackground), ink = greyed ? 0x9A9A9A : 0x303030, body = greyed ? 0xC4C4C4 : 0xC8A040;
  auto put = [b](LONG x, LONG y, ULONG rgb) {
    // Bytes are stored blue, green, red, alpha: 0xC8A040 becomes 40 A0 C8 FF. The mixing area's
    // bitmap uses the opposite order, with alpha first.
    UBYTE* p = b->base + (size_t)y * b->rowBytes + (size_t)x * 4;
    p[0] = (UBYTE)rgb, p[1] = (UBYTE)(rgb >> 8), p[2] = (UBYTE)(rgb >> 16), p[3] = 0xFF;
  };
  for (LONG y = 0; y < kLockSize; ++y)
    for (LONG x = 0; x < kLockSize; ++x) put(x, y, back);
  // The body.
  for (LONG y = 8; y <= 14; ++y)
    for (LONG x = 3; x <= 12; ++x) put(x, y, (y == 8 || y == 14 || x == 3 || x == 12) ? ink : body);
  put(7, 11, ink), put(8, 11, ink);
  // The shackle: both legs down into the body when closed, the right one lifted out when open.
  const LONG lift = open ? 3 : 0;
  // Closed, the arch is at row 2 and both legs run from row 3 to 7, down to the body at row 8.
  // Open, the arch moves up to row 1 and the legs start at row 2; the left one still reaches row 7
  // while the right one stops at row 4, which leaves a gap of three rows.
  for (LONG x = 5; x <= 10; ++x) put(x, 2 - (open ? 1 : 0), ink);
  for (LONG y = 3 - (open ? 1 : 0); y <= 7; ++y) put(5, y, ink);
  for (LONG y = 3 - (open ? 1 : 0); y <= 7 - lift; ++y) put(10, y, ink);
  return b;
}

void MakeLockPictures() {
  // The pictures are drawn once and used again each time the palette is built. The open lock
  // stands for the on state, in which the source follows the time, and the order must match the
  // image tags in Build: normal, selected, disabled, disabled and selected.
  if (gLock[0]) return;
  gLock[0] = DrawLock(false, false);
  gLock[1] = DrawLock(true, false);
  gLock[2] = DrawLock(false, true);
  gLock[3] = DrawLock(true, true);
}

// --- Refresh ----------------------------------------------------------------------------------

// Which draw modes are offered: rows 1-42 in order, less those never offered, those that need
// colour channels while a single channel is painted, and the smear rows outside a stroke.
bool StrokeContext() {
  // Asked in order of precedence: an edited shape decides alone and counts as a stroke when it is
  // not filled; then the current tool, unless it is a view tool; then the tool parked behind it.
  // With none of these the answer is no.
  if (Shape* s = EditedShape(false)) return !(s->flags & SHAPE_FILLED);
  LONG index = 0, cursor = 0;
  ULONG flags = 0;
  if (ViewServices.CurrentToolInfo(&index, &cursor, &flags) && !(flags & kToolView)) return (flags & kToolStroke) != 0;
  ULONG parked = 0;
  if (!PaletteServices.ParkedToolInfo(&index, &parked)) return false;
  return (parked & (kToolStroke | kToolView)) != 0;
}

// Returns mode numbers, not list positions. If mode 3 is left out, the third entry is mode 4, so
// callers must use the stored number and not the index.
std::vector<LONG> OfferedDrawModes() {
  const LONG channels = GetCurrentChannelMode();
  const bool colour = channels == 1 || channels == 2 || channels == CHANNEL_MODE_GROUP;
  const bool stroke = StrokeContext();
  std::vector<LONG> rows;
  for (LONG row = 1; row <= DRAWMODE_SHADOW_MATTE; ++row) {
    const ULONG f = GetDrawModeFlags(row);
    if ((f & DRAWMODE_NOT_OFFERED) || ((f & DRAWMODE_NEEDS_COLOR) && !colour) || ((f & DRAWMODE_STROKE_ONLY) && !stroke))
      continue;
    rows.push_back(row);
  }
  return rows;
}

void RebuildModeList(Shape* edited) {
  const std::vector<LONG> rows = OfferedDrawModes();
  // The vector gets its full size before any node is linked, so the nodes do not move while the
  // list points at them. Nodes and list end with this function.
  std::vector<Node> nodes(rows.size());
  List list;
  NewList(&list);
  for (size_t i = 0; i < rows.size(); ++i) {
    nodes[i] = Node{};
    nodes[i].ln_Name = const_cast<char*>(DrawModeName(rows[i]));
    // Each item carries its mode number, since Refresh sets the gadget's state and ModeEvent reads
    // its value as mode numbers.
    nodes[i].ln_Data = reinterpret_cast<void*>((intptr_t)rows[i]);
    AddTail(&list, &nodes[i]);
  }
  Modify(MODES_MODE, QK_TAG_ITEM_LIST, QkTagValue(&list));
  const LONG current = edited ? edited->GetDrawMode() : CurrentDrawMode;
  for (LONG row : rows)
    if (row == current) return;
  // Before any tool is made (while start-up opens the palettes, the saved tool comes after)
  // nothing says that the smear modes are not wanted: the saved mode stays.
  LONG index = 0, cursor = 0;
  ULONG flags = 0;
  const bool judged = edited || ViewServices.CurrentToolInfo(&index, &cursor, &flags) ||
                      PaletteServices.ParkedToolInfo(&index, &flags);
  // Only stroke-only modes are spared here; a mode without that flag that is not offered is still
  // replaced below.
  if (!judged && (GetDrawModeFlags(current) & DRAWMODE_STROKE_ONLY)) return;
  // A mode the list no longer offers gives way to Paint.
  if (edited) {
    edited->SetDrawMode(DRAWMODE_PAINT);
    MarkObjectChanged(edited->object);
    PostChange(CHANGE_APPEARANCE);
  } else {
    SetDrawMode(DRAWMODE_PAINT);
  }
}

// Returns the live record, not a copy. What RefreshClone writes through it lands in the edited
// shape, or in the global settings when no shape is edited or the shape has no clone record.
CloneRecord* ShownClone(Shape* edited) { return edited && edited->clone ? edited->clone : &CurrentCloneSettings; }

// 2 and 3: the Document list, the lock and the Frame text of the shown clone record.
void RefreshClone(Shape* edited) {
  CloneRecord* r = ShownClone(edited);
  List list;
  ListCloneSourceDocuments(&list);
  // Filled in the same order as the popup, so that item n is gDocuments[n - 1]. DocumentEvent
  // depends on this.
  gDocuments.clear();
  LONG shown = 0, n = 0;
  for (Node* node = list.lh_Head; node && node->ln_Succ; node = node->ln_Succ) {
    Document* d = static_cast<Document*>(node->ln_Data);
    gDocuments.push_back(d);
    // The data field arrives holding the document pointer and leaves holding the item's number,
    // counted from 1. The pointer must be read before this line overwrites it.
    node->ln_Data = reinterpret_cast<void*>((intptr_t)++n);
    if (d == r->sourceDocument) shown = n;
  }
  if (!shown && !gDocuments.empty()) {
    // The record's document is not in the list, so the first one listed takes its place, at its
    // current time. A refresh can therefore alter the record. With no documents at all, shown
    // stays 0.
    r->sourceDocument = gDocuments.front();
    r->sourceTime = gDocuments.front()->currentTime;
    shown = 1;
  }
  Modify(MODES_DOCUMENT, QK_TAG_ITEM_LIST, QkTagValue(&list));
  // The nodes and their names belong to this function and are freed once the gadget has been given
  // the list.
  while (Node* node = RemHead(&list)) {
    FreeNodeNameQk(node);
    FreeMemoryQk(node);
  }
  SetGadgetStateQk(MODES_DOCUMENT, shown);
  SetGadgetStateQk(MODES_LOCK, (r->flags & CLONE_FOLLOWS_TIME) ? 1.0 : 0.0);
  char text[32];
  Modify(MODES_FRAME, QK_TAG_TEXT_VALUE, QkTagValue(CloneSourceTimeText(r, text)));
}

// The source decides what is visible: a gradient shows its Edit button, rub-through the document,
// lock and frame, a clone the lock, frame and Set button, and solid paint none of them. Whether
// the clone gadgets can be used is a separate matter and depends on a document being open.
void ShowSourceGadgets(LONG source) {
  const bool clone = source == PAINT_CLONE || source == PAINT_CLONE_ALIGNED;
  Show(MODES_EDIT_GRADIENT, source == PAINT_GRADIENT);
  Show(MODES_DOCUMENT, source == PAINT_RUBTHROUGH);
  Show(MODES_LOCK, source == PAINT_RUBTHROUGH || clone);
  Show(MODES_FRAME, source == PAINT_RUBTHROUGH || clone);
  Show(MODES_SET_CLONE, clone);
  const bool document = CurrentDocument != nullptr;
  for (LONG id : {MODES_DOCUMENT, MODES_SET_CLONE, MODES_LOCK, MODES_FRAME}) Enable(id, document);
}

// Without always, a well is redrawn only when its visible colour differs from the last one drawn.
void RedrawWells(bool always) {
  for (LONG which : {0, 1})
    if (always || gWellShown[which] != (LONG)ShownColor(which)) UpdateGadgetQk(which ? MODES_BACKGROUND : MODES_FOREGROUND);
}

void Refresh(ULONG flags) {
  // While updates are held nothing is refreshed or remembered here, so the palette keeps its old
  // contents until a later call.
  if (!(flags & kWatched) || PaletteUpdatesHeld()) return;
  // Gadgets are addressed by id in the library's current palette, so this palette is made current
  // for the work and the caller's is put back at the end.
  QkPalette* saved = GetCurrentPaletteQk();
  if (!SetCurrentPaletteQk(PALETTE_MODES)) return;
  // 1.
  RedrawWells(false);
  UpdateGadgetQk(MODES_BRUSH);
  Shape* edited = EditedShape(true);
  // 2, 3.
  RefreshClone(edited);
  // 4.
  const LONG source = edited ? (edited->paintSource > PAINT_CLONE_ALIGNED ? PAINT_SOLID : edited->paintSource) : PaintSource;
  SetGadgetStateQk(MODES_SOURCE, source);
  ShowSourceGadgets(source);
  // 5.
  if (flags & kModeListChanges) RebuildModeList(edited);
  // 6.
  const LONG mode = edited ? edited->GetDrawMode() : CurrentDrawMode;
  SetGadgetStateQk(MODES_OPACITY, (edited ? edited->opacity : PaintOpacity) * 100.0);
  SetGadgetStateQk(MODES_MODE, mode);
  SetGadgetStateQk(MODES_PRESSURE, (edited ? edited->drawModePressure : DrawModeStrength) * 100.0);
  Enable(MODES_PRESSURE, !(GetDrawModeFlags(mode) & DRAWMODE_NO_STRENGTH));
  // 7.
  bool usable, on;
  if (edited) {
    const LONG channels = edited->GetChannelMode();
    // For an object its own channel mode decides; without one the view mode of the window does,
    // and having no window counts as usable.
    usable = channels == 1 || channels == CHANNEL_MODE_GROUP;
    on = (edited->flags & SHAPE_PRESERVE_TRANSPARENCY) != 0;
  } else {
    const DocumentWindow* w = CurrentDocumentWindow;
    usable = !w || w->viewMode == VIEW_NORMAL || w->viewMode == VIEW_TRANSPARENT;
    on = PreserveTransparency != 0;
  }
  // When the option does not apply the box shows as off, but the stored flag is not touched and
  // shows again once it does apply.
  SetGadgetStateQk(MODES_PRESERVE_TRANSPARENCY, usable && on ? 1.0 : 0.0);
  Enable(MODES_PRESERVE_TRANSPARENCY, usable);
  RebuildPaletteQk();
  SetCurrentPaletteObjQk(saved);
}

void Listener(ULONG flags, void*) { Refresh(flags); }

// After 212, 301 and 302: the lock and the Frame text of the record shown.
void RefreshCloneGadgets() {
  QkPalette* saved = GetCurrentPaletteQk();
  // Used by the handlers that change a clone record directly, so that the lock and the frame text
  // follow without a full refresh.
  if (SetCurrentPaletteQk(PALETTE_MODES)) RefreshClone(EditedShape(true));
  SetCurrentPaletteObjQk(saved);
}

// --- Gadget events ----------------------------------------------------------------------------

// A slider of the edited objects records its step when its drag begins; a change that comes
// without a press (a click on the track, a key) records its own.
void SliderUndo(LONG slot, ULONG textId, LONG gadget, double value, ULONG qualifier) {
  // Slot 0 is opacity and slot 1 is pressure. A press, two moves and a release record one step:
  // the press records and sets the flag, the moves find it set, the release clears it. A lone
  // event with the released qualifier records and clears in the same call.
  if ((qualifier & QK_QUAL_PRESSED) || !gGesture[slot]) {
    RecordUndo(textId, gadget, value);
    gGesture[slot] = true;
  }
  if (qualifier & QK_QUAL_RELEASED) gGesture[slot] = false;
}

void OpacityEvent(double value, ULONG q) {
  if (Shape* edited = EditedShape(true)) {
    // Has to come before the loop, while the objects still hold their old opacity.
    SliderUndo(0, STR_UNDO_OPACITY, MODES_OPACITY, value, q);
    for (ObjectNode* o = NextSelectedObject(nullptr); o; o = NextSelectedObject(o)) {
      if (!o->shape) continue;
      ShapeOf(o)->SetOpacity(value);
      MarkObjectChanged(o);
    }
    if (q & QK_QUAL_PRESSED) ShowChannel(&edited->opacityChannel);
    PostChange(CHANGE_OPACITY);
    // Sends the opacity change on its own, ahead of the one posted next.
    DispatchChanges();
    // During the drag only outlines are asked for; the release asks for the full appearance.
    // GadgetEvent dispatches this one.
    PostChange((q & QK_QUAL_RELEASED) ? CHANGE_APPEARANCE : CHANGE_OUTLINES_ONLY);
    return;
  }
  // The paint opacity follows the slider at every step, but the other parts of the program are
  // told only on release.
  PaintOpacity = value;
  if (q & QK_QUAL_RELEASED) PostChange(CHANGE_OPACITY);
}

void PressureEvent(double value, ULONG q) {
  if (Shape* edited = EditedShape(true)) {
    SliderUndo(1, STR_UNDO_DRAW_MODE, MODES_PRESSURE, value, q);
    ForEachEdited([value](ObjectNode* o, Shape* s) {
      // Objects already at this strength are skipped here just as WouldChange skips them, so
      // neither an undo record nor a change mark is made for them.
      if (s->drawModePressure == value) return;
      s->SetDrawModePressure(value);
      MarkObjectChanged(o);
    });
    ShowChannel(&edited->pressureChannel);
    PostChange((q & QK_QUAL_RELEASED) ? CHANGE_APPEARANCE : CHANGE_OUTLINES_ONLY);
    return;
  }
  DrawModeStrength = value;
  if (q & QK_QUAL_RELEASED) PostChange(CHANGE_RESERVED_20);
}

void PreserveEvent(bool on) {
  if (EditedShape(true)) {
    // The flag travels as 1.0 or 0.0, and WouldChange turns it back by comparing with zero.
    RecordUndo(STR_UNDO_DRAW_MODE, MODES_PRESERVE_TRANSPARENCY, on);
    ForEachEdited([on](ObjectNode* o, Shape* s) {
      if (((s->flags & SHAPE_PRESERVE_TRANSPARENCY) != 0) == on) return;
      if (on) s->flags |= SHAPE_PRESERVE_TRANSPARENCY;
      else s->flags &= ~SHAPE_PRESERVE_TRANSPARENCY;
      s->SetDrawMode(s->GetDrawMode());
      MarkObjectChanged(o);
    });
    PostChange(CHANGE_APPEARANCE);
    return;
  }
  PreserveTransparency = on ? 1 : 0;
  PostChange(CHANGE_DRAW_MODE | CHANGE_RESERVED_20);
}

void ModeEvent(LONG row) {
  // Mode numbers start at 1, so 0, which stands for no choice, is ignored, as are DRAWMODE_NONE
  // and above.
  if (row < 1 || row >= DRAWMODE_NONE) return;
  if (Shape* edited = EditedShape(true)) {
    RecordUndo(STR_UNDO_DRAW_MODE, MODES_MODE, row);
    ForEachEdited([row](ObjectNode* o, Shape* s) {
      if (s->GetDrawMode() == row) return;
      s->SetDrawMode(row);
      MarkObjectChanged(o);
    });
    ShowChannel(&edited->drawModeChannel);
    PostChange(CHANGE_APPEARANCE);
    return;
  }
  // This is the global function that sets the paint mode, not the shape's method of the same name
  // used above.
  SetDrawMode(row);
}

void SourceEvent(LONG source) {
  if (source < PAINT_SOLID || source > PAINT_CLONE_ALIGNED) return;
  if (EditedShape(true)) {
    ClearCloneMarkers();
    RecordUndo(STR_UNDO_COLOR_SOURCE, MODES_SOURCE, source);
    ForEachEdited([source](ObjectNode* o, Shape* s) {
      if (s->paintSource == source) return;
      s->SetPaintSource(source);
      MarkObjectChanged(o);
    });
    PostChange(CHANGE_APPEARANCE);
    return;
  }
  SetPaintSource(source);
  // Called directly so that the gadgets of the new source appear at once.
  Refresh(kWatched);
  // Comes after the refresh because RefreshClone may have just put a listed document into
  // CurrentCloneSettings where the old one was gone.
  if (source >= PAINT_RUBTHROUGH) LoadCloneSourceFrame(&CurrentCloneSettings);
}

void DocumentEvent(LONG item) {
  // Items count from 1 and index the list kept by the last RefreshClone; 0 means that no document
  // is shown.
  if (item < 1 || item > (LONG)gDocuments.size()) return;
  Document* chosen = gDocuments[(size_t)item - 1];
  if (EditedShape(true)) {
    ClearCloneMarkers();
    gFilterDocument = chosen;
    RecordUndo(STR_UNDO_COLOR_SOURCE, MODES_DOCUMENT, item);
    // Reset so that no pointer to a document stays behind that may be closed later.
    gFilterDocument = nullptr;
    ForEachEdited([chosen](ObjectNode* o, Shape* s) {
      if (!s->clone || s->clone->sourceDocument == chosen) return;
      s->SetCloneSource(chosen, 0, 0);
      MarkObjectChanged(o);
    });
    PostChange(CHANGE_APPEARANCE);
  } else {
    CloneRecord* r = &CurrentCloneSettings;
    r->sourceDocument = chosen;
    r->sourceTime = chosen->currentTime;
    // Without an anchored start time, the next LockEvent does not add elapsed time to the source
    // time just set.
    r->flags &= ~CLONE_ANCHOR_TIMED;
    PostChange(CHANGE_PAINT_SOURCE);
    LoadCloneSourceFrame(r);
  }
  RefreshCloneGadgets();
}

void LockEvent(bool on) {
  Document* d = CurrentDocument;
  // Without a document there is no current time to anchor to.
  if (!d) return;
  if (EditedShape(true)) {
    RecordUndo(STR_UNDO_COLOR_SOURCE, MODES_LOCK, on);
    ForEachEdited([on](ObjectNode* o, Shape* s) {
      if (!s->clone) return;
      if (on) s->clone->flags |= CLONE_FOLLOWS_TIME;
      else s->clone->flags &= ~CLONE_FOLLOWS_TIME;
      MarkObjectChanged(o);
    });
    PostChange(CHANGE_APPEARANCE);
  } else {
    CloneRecord* r = &CurrentCloneSettings;
    // The frame shown so far stays the source frame: only a start time taken moves it.
    if ((r->flags & CLONE_FOLLOWS_TIME) && (r->flags & CLONE_ANCHOR_TIMED)) r->sourceTime += d->currentTime - r->anchorTime;
    // The sum above needs the old anchor, so the new one is stored only now. With source time 10,
    // anchor 5 and current time 8, the source time becomes 13 and the anchor 8.
    r->anchorTime = d->currentTime;
    if (on) r->flags |= CLONE_FOLLOWS_TIME;
    else r->flags &= ~CLONE_FOLLOWS_TIME;
    // Cleared so that switching the lock again does not add the same elapsed time a second time.
    r->flags &= ~CLONE_ANCHOR_TIMED;
    PostChange(CHANGE_PAINT_SOURCE);
    LoadCloneSourceFrame(r);
  }
  RefreshCloneGadgets();
}

void FrameEvent(const char* text, ULONG q) {
  Document* d = CurrentDocument;
  // Only the event with the released qualifier is acted on; earlier ones from the text field are
  // ignored.
  if (!(q & QK_QUAL_RELEASED) || !d) return;
  const double frame = ParseTime(text, d->clip ? d->clip->rate : 0.0, TIME_MODE_FRAME_NUMBER);
  if (Shape* edited = EditedShape(true)) {
    RecordUndo(STR_UNDO_COLOR_SOURCE, MODES_FRAME, frame);
    // All the objects take the lock state of the one shown in the palette, so that one frame
    // number means the same for each. A shape without a clone record counts as not following.
    const ULONG follows = edited->clone ? (edited->clone->flags & CLONE_FOLLOWS_TIME) : 0;
    ForEachEdited([&](ObjectNode* o, Shape* s) {
      if (!s->clone) return;
      s->clone->flags = (s->clone->flags & ~CLONE_FOLLOWS_TIME) | follows;
      s->clone->sourceTime = frame;
      s->clone->anchorTime = d->currentTime;
      MarkObjectChanged(o);
    });
    PostChange(CHANGE_APPEARANCE);
  } else {
    CloneRecord* r = &CurrentCloneSettings;
    r->sourceTime = frame;
    // The anchor matters only while the source follows the time, so otherwise it is left as it is.
    if (r->flags & CLONE_FOLLOWS_TIME) r->anchorTime = d->currentTime;
    PostChange(CHANGE_PAINT_SOURCE);
  }
  RefreshCloneGadgets();
}

void GadgetEvent(QkEvent* e) {
  // Runs for each gadget event, before any handler reads the current time or changes an object.
  StopPlaybackAndTracking();
  // An event may come without an item; its number then serves as the value.
  const double value = e->item ? e->item->value : e->number;
  const ULONG q = e->qualifier;
  switch (e->code) {
    // The sliders run from 0 to 100 and the paint state from 0 to 1: 75 becomes 0.75, and Refresh
    // multiplies by 100 again.
    case MODES_OPACITY: OpacityEvent(value / 100.0, q); break;
    case MODES_PRESSURE: PressureEvent(value / 100.0, q); break;
    case MODES_PRESERVE_TRANSPARENCY: PreserveEvent(value != 0); break;
    case MODES_MODE: ModeEvent((LONG)value); break;
    case MODES_SOURCE: SourceEvent((LONG)value); break;
    case MODES_EDIT_GRADIENT: OpenEditGradientPalette(); break;
    case MODES_DOCUMENT: DocumentEvent((LONG)value); break;
    case MODES_LOCK: LockEvent(value != 0); break;
    case MODES_FRAME: {
      QkPalette* saved = GetCurrentPaletteQk();
      char text[64] = "";
      // The text is copied out first because FrameEvent ends by writing a new text into this same
      // gadget. If the palette cannot be made current, the text stays empty.
      if (SetCurrentPaletteQk(PALETTE_MODES)) snprintf(text, sizeof text, "%s", GetGadgetTextQk(MODES_FRAME));
      SetCurrentPaletteObjQk(saved);
      FrameEvent(text, q);
      break;
    }
    case MODES_SET_CLONE:
      SuppressDocumentWindowActivation(value != 0 ? 1 : 0);
      ClonePickMode = value != 0 ? 1 : 0;
      break;
    case MODES_FOREGROUND: PickPaintColor(0); break;
    case MODES_BACKGROUND: PickPaintColor(1); break;
    case MODES_BRUSH:
      // A single click on the brush well does nothing.
      if ((q & QK_QUAL_DOUBLE) && (q & QK_QUAL_RELEASED)) OpenEditBrushPalette();
      break;
    default: break;
  }
  // The handlers mostly just post their changes; they are delivered here, after the handler is
  // done, so that listeners see its finished state.
  DispatchChanges();
}

// Ties the listener, the menu text and the visibility bit to the palette's own shown and closed
// events, so they stay right whichever way it is opened or closed.
intptr_t ModesCallback(QkEvent* e) {
  switch (e->type) {
    case QK_EV_SHOWN:
      // The test keeps a second shown event from registering a second listener.
      if (!gListener) gListener = AddChangeListener(Listener, nullptr, 0);
      SetMenuItemTextQk(MENU_ITEM_MODES, QK_STR(STR_HIDE_MODES));
      PaletteVisibility |= kVisibilityBit;
      break;
    case QK_EV_CLOSED:
      RemoveChangeListener(gListener);
      gListener = nullptr;
      SetMenuItemTextQk(MENU_ITEM_MODES, QK_STR(STR_SHOW_MODES));
      PaletteVisibility &= ~kVisibilityBit;
      break;
    case QK_EV_GADGET: GadgetEvent(e); break;
    default: break;
  }
  return 0;
}

// --- Building ---------------------------------------------------------------------------------

QkItem* AddCustom(LONG id, LONG position, LONG reference, LONG width, LONG height, QkHook hook,
                  const TagItem* more = nullptr) {
  // Extra tags are chained on through TAG_MORE; without any, the last entry ends the list. Both
  // lists need to last only for the call below.
  const TagItem tags[] = {{QK_TAG_WIDTH, (uintptr_t)width},
                          {QK_TAG_HEIGHT, (uintptr_t)height},
                          {QK_TAG_HOOK, QkTagValue(hook)},
                          {more ? (uint32_t)TAG_MORE : (uint32_t)TAG_DONE, QkTagValue(more)}};
  return AddGadgetQk(id, position, reference, QK_GK_CUSTOM, 0, nullptr, tags);
}

void AddSlider(LONG id, LONG reference, const char* label) {
  // GadgetEvent's division by 100 relies on this range.
  const TagItem tags[] = {{QK_TAG_MINIMUM, 0}, {QK_TAG_MAXIMUM, 100}, {QK_TAG_WIDTH, 140}, {TAG_DONE, 0}};
  if (QkItem* item = AddGadgetQk(id, QK_POS_BELOW, reference, QK_GK_SLIDER, 3, label, tags))
    GetGadgetDisplayQk(item)->unit = '%';
}

void Build() {
  // Must come before the lock gadget is added, as its tags take the pictures' pointers.
  MakeLockPictures();
  InitPaletteQk();
  // The wells.
  InitGroupQk();
  AddCustom(MODES_BACKGROUND, QK_POS_FIRST, 0, kWell, kWell, WellHook);
  // Measured from the background well's own place: 32 - 20 = 12 to the right and 15 - 32 = -17,
  // that is 17 up. The two wells then overlap by 20 x 15 pixels, the corner that DrawWell leaves
  // out and InCorner tests for.
  const TagItem over[] = {{QK_TAG_IN_PLACE_OF, 1},
                          {QK_TAG_OFFSET_X, (uintptr_t)(kWell - kCornerWidth)},
                          {QK_TAG_OFFSET_Y, (uintptr_t)(LONG)(kCornerHeight - kWell)},
                          {TAG_DONE, 0}};
  AddCustom(MODES_FOREGROUND, QK_POS_BELOW, MODES_BACKGROUND, kWell, kWell, WellHook, over);
  AddCustom(MODES_BRUSH, QK_POS_RIGHT_OF, MODES_FOREGROUND, kWell, kWell, BrushWellHook);
  EndGroupQk(GROUP_WELLS, QK_POS_FIRST, 0, nullptr, nullptr);
  // The settings, one under the other; what does not apply gives up its place.
  InitGroupQk();
  const TagItem opacity[] = {{QK_TAG_MINIMUM, 0}, {QK_TAG_MAXIMUM, 100}, {QK_TAG_WIDTH, 140}, {TAG_DONE, 0}};
  if (QkItem* item = AddGadgetQk(MODES_OPACITY, QK_POS_FIRST, 0, QK_GK_SLIDER, 3, QK_STR(STR_OPACITY), opacity))
    GetGadgetDisplayQk(item)->unit = '%';
  AddCustom(MODES_SEPARATOR_1, QK_POS_BELOW, MODES_OPACITY, kSeparatorWidth, 2, SeparatorHook);
  AddSlider(MODES_PRESSURE, MODES_SEPARATOR_1, PalettesText(STR_MODES_PRESSURE));
  AddGadgetQk(MODES_PRESERVE_TRANSPARENCY, QK_POS_BELOW, MODES_PRESSURE, QK_GK_CHECKBOX, 3,
              PalettesText(STR_MODES_PRESERVE_TRANSPARENCY), nullptr);
  const TagItem mode[] = {{QK_TAG_CHARS_WIDE, 15}, {TAG_DONE, 0}};
  AddGadgetQk(MODES_MODE, QK_POS_BELOW, MODES_PRESERVE_TRANSPARENCY, QK_GK_POPUP, 3, PalettesText(STR_MODES_MODE), mode);
  AddCustom(MODES_SEPARATOR_2, QK_POS_BELOW, MODES_MODE, kSeparatorWidth, 2, SeparatorHook);
  const TagItem source[] = {{QK_TAG_CHARS_WIDE, 15}, {QK_TAG_ITEM_TEXT, QkTagValue(PalettesText(STR_MODES_SOURCES))},
                            {TAG_DONE, 0}};
  AddGadgetQk(MODES_SOURCE, QK_POS_BELOW, MODES_SEPARATOR_2, QK_GK_POPUP, 3, PalettesText(STR_MODES_SOURCE), source);
  AddGadgetQk(MODES_EDIT_GRADIENT, QK_POS_BELOW, MODES_SOURCE, QK_GK_BUTTON, 3, PalettesText(STR_MODES_EDIT), nullptr);
  const TagItem document[] = {{QK_TAG_CHARS_WIDE, 15}, {TAG_DONE, 0}};
  AddGadgetQk(MODES_DOCUMENT, QK_POS_BELOW, MODES_EDIT_GRADIENT, QK_GK_POPUP, 3, "Document", document);
  const TagItem lock[] = {{QK_TAG_IMAGE_NORMAL, QkTagValue(gLock[0])},
                          {QK_TAG_IMAGE_SELECTED, QkTagValue(gLock[1])},
                          {QK_TAG_IMAGE_DISABLED, QkTagValue(gLock[2])},
                          {QK_TAG_IMAGE_DISABLED_SELECTED, QkTagValue(gLock[3])},
                          {TAG_DONE, 0}};
  AddGadgetQk(MODES_LOCK, QK_POS_BELOW, MODES_DOCUMENT, QK_GK_TOGGLE, 3, nullptr, lock);
  const TagItem frame[] = {{QK_TAG_CHARS_WIDE, 13}, {TAG_DONE, 0}};  // a timecode shows whole
  AddGadgetQk(MODES_FRAME, QK_POS_RIGHT_OF, MODES_LOCK, QK_GK_TEXT, 3, "Frame", frame);
  AddGadgetQk(MODES_SET_CLONE, QK_POS_BELOW, MODES_LOCK, QK_GK_TOGGLE, 3, PalettesText(STR_MODES_SET), nullptr);
  EndGroupQk(GROUP_SETTINGS, QK_POS_BELOW, GROUP_WELLS, nullptr, nullptr);
  const TagItem end[] = {{QK_TAG_CALLBACK, QkTagValue(&ModesCallback)}, {TAG_DONE, 0}};
  if (!EndPaletteQk(PALETTE_MODES, PalettesText(STR_MODES_TITLE), end)) return;
  // Beside the Tool Options, else the Coordinates, as the paint state's neighbours.
  LONG against = 0;
  // The first of the two that is open wins. With neither, against stays 0 and the tag below turns
  // into TAG_IGNORE.
  for (LONG id : {11, (LONG)PALETTE_COORDINATES})
    if (!against && FindPaletteQk(id)) against = id;
  const TagItem show[] = {{QK_TAG_WINDOW_KIND, QK_WIN_FLOATING},
                          {against ? (uint32_t)QK_TAG_AGAINST_PALETTE : (uint32_t)TAG_IGNORE, (uintptr_t)against},
                          {TAG_DONE, 0}};
  // Only the paint source's own gadgets, so that the palette opens at the size it shows and
  // is placed by that size.
  ShowSourceGadgets(PaintSource > PAINT_CLONE_ALIGNED ? PAINT_SOLID : PaintSource);
  DisplayPaletteQk(show);
  // The library fills the gadgets of an open palette only: the first refresh, with every flag.
  gWellShown[0] = gWellShown[1] = -1;
  Refresh(0xFFFFFFFFu);
  // Refresh draws nothing while updates are held, so the wells are drawn here in any case.
  RedrawWells(true);
}

}  // namespace

void ToggleModesPalette() {
  QkPalette* saved = GetCurrentPaletteQk();
  // Closing needs no more than this: the closed event lets ModesCallback remove the listener and
  // reset the menu text.
  if (QkPalette* open = FindPaletteQk(PALETTE_MODES)) ClosePaletteQk(open);
  else Build();
  SetCurrentPaletteObjQk(saved);
}
