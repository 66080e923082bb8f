// The timeline gadget's model: its record, rows and their visibility, names and highlights,
// scrolling and zooming, the saved view, revealing channels, the edit targets, and the four
// library gadgets it is built from.
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/changes.h"
#include "core/globals.h"
#include "core/textutil.h"
#include "document/document.h"
#include "document/objects.h"
#include "timeline/timelinegadget.h"
#include "timeline/timelineinternal.h"

using namespace timeline;

namespace {

constexpr LONG kMaxGadgets = 8;
TimelineGadget* gGadgets[kMaxGadgets] = {};
ULONG gNextSerial = 1;

TimelineGadget* GadgetOfContext(ULONG context) {
  for (TimelineGadget* g : gGadgets)
    if (g && g->serial == context) return g;
  return nullptr;
}

// The gadget whose target the Edit command reaches.
TimelineGadget* GadgetOfArgument(void* argument, const EditTarget* target) {
  for (TimelineGadget* g : gGadgets)
    if (g && (&g->keyTarget == target || &g->rowTarget == target)) return g;
  return static_cast<TimelineGadget*>(argument);
}

void FreeRowList(MinList* list) {
  while (MinNode* n = RemHead(list)) {
    auto* row = reinterpret_cast<TimelineRow*>(n);
    FreeRowList(&row->children);
    FreeMemoryQk(row);
  }
}

TimelineRow* NewRow(TimelineGadget* g, Channel* channel, TimelineRow* parent) {
  auto* row = static_cast<TimelineRow*>(AllocMemoryQk(sizeof(TimelineRow), 1));
  if (!row) return nullptr;
  NewList(&row->children);
  row->channel = channel;
  row->channelId = channel->id;
  row->name = channel->name;
  row->parent = parent;
  AddTail(parent ? &parent->children : &g->rows, &row->node);
  return row;
}

bool Skipped(const TimelineGadget* g, const Channel* c) {
  if (g->showAllRows) return false;
  if (c->flags & (CHANNEL_LOCKED | CHANNEL_HIDDEN_ROW)) return true;
  return (c->flags & TL_CHANNEL_DROP_WHEN_EMPTY) && !FirstChannel(c);
}

void SetExpanded(TimelineGadget* g, TimelineRow* row, bool on) {
  if (g->options & TL_OPTION_ROW_EXPANSION) {
    if (on) row->flags |= TL_ROW_EXPANDED;
    else row->flags &= ~TL_ROW_EXPANDED;
  } else {
    if (on) row->channel->flags |= TL_CHANNEL_EXPANDED;
    else row->channel->flags &= ~TL_CHANNEL_EXPANDED;
  }
}

void CollapseTree(TimelineGadget* g, TimelineRow* row, bool unhighlight) {
  SetExpanded(g, row, false);
  for (TimelineRow* c = FirstRow(&row->children); c; c = NextRow(c)) {
    if (unhighlight) c->flags &= ~TL_ROW_HIGHLIGHTED;
    CollapseTree(g, c, unhighlight);
  }
}

void ExpandTree(TimelineGadget* g, TimelineRow* row) {
  SetExpanded(g, row, true);
  for (TimelineRow* c = FirstRow(&row->children); c; c = NextRow(c)) ExpandTree(g, c);
}

TimelineRow* FirstHighlightedRanged(TimelineGadget* g) {
  TimelineRow* found = nullptr;
  ForEachRow(&g->rows, [&](TimelineRow* r) {
    if ((r->flags & TL_ROW_HIGHLIGHTED) && r->channel->range) {
      found = r;
      return true;
    }
    return false;
  });
  return found;
}

void ClampFirstRow(TimelineGadget* g) {
  const LONG most = g->rowCount - g->rowsPerPage;
  if (g->firstRow > most) g->firstRow = most;
  if (g->firstRow < 0) g->firstRow = 0;
}

// --- The edit targets ---------------------------------------------------------------------

TimelineGadget* KeyGadget(void* argument) { return GadgetOfArgument(argument, GetEditTarget()); }

void KeyActivate(ULONG context) {
  if (TimelineGadget* g = GadgetOfContext(context)) g->activeTarget = &g->keyTarget;
}
void KeyDeactivate(ULONG context) {
  if (TimelineGadget* g = GadgetOfContext(context)) BlitKeyPane(g);
}
void RowActivate(ULONG context) {
  if (TimelineGadget* g = GadgetOfContext(context)) g->activeTarget = &g->rowTarget;
}
void RowDeactivate(ULONG context) {
  if (TimelineGadget* g = GadgetOfContext(context)) BlitListPane(g);
}

// The rows the key target's commands reach: the highlighted ones in Graph, those on screen
// in Overview.
bool KeyRowCounts(TimelineGadget* g, TimelineRow* row, LONG index) {
  if (IsGraph(g)) return (row->flags & TL_ROW_HIGHLIGHTED) != 0;
  return index >= g->firstRow && index < g->firstRow + g->rowsPerPage;
}

ULONG KeyState(ULONG context) {
  TimelineGadget* g = GadgetOfContext(context);
  if (!g) return 0;
  PruneTimelineSelection(g);
  ULONG state = 0;
  LONG index = 0;
  for (TimelineRow* r = TimelineRowAt(g, 0); r; r = NextVisibleTimelineRow(g, r), ++index) {
    if (!KeyRowCounts(g, r, index)) continue;
    if (HasValue(r->channel)) state |= EDIT_SELECT_ALL;
    for (TimelineSelection* s = FirstSelection(&g->selection); s; s = NextSelection(s))
      if (s->key && s->channel == r->channel) state |= EDIT_CUT | EDIT_COPY | EDIT_DELETE;
  }
  if (!IsListEmpty(&g->keyClipboard)) state |= EDIT_PASTE;
  return state;
}

void KeyCopy(void* argument) {
  if (TimelineGadget* g = KeyGadget(argument)) CopyTimelineKeys(g);
}
void KeyClear(void* argument) {
  if (TimelineGadget* g = KeyGadget(argument)) DeleteTimelineKeys(g);
}
void KeyCut(void* argument) {
  KeyCopy(argument);
  KeyClear(argument);
}
void KeyPaste(void* argument) {
  if (TimelineGadget* g = KeyGadget(argument)) PasteTimelineKeys(g);
}
void KeySelectAll(void* argument) {
  TimelineGadget* g = KeyGadget(argument);
  if (!g) return;
  LONG index = 0;
  for (TimelineRow* r = TimelineRowAt(g, 0); r; r = NextVisibleTimelineRow(g, r), ++index) {
    if (!KeyRowCounts(g, r, index) || !HasValue(r->channel) || !IsKeyframed(r->channel)) continue;
    for (Keypoint* k = FirstKey(r->channel); k; k = NextKey(k))
      if (!FindTimelineKeySelection(g, k)) SelectTimelineKey(g, r->channel, k);
  }
  BlitKeyPane(g);
}
void KeySelectNone(void* argument) {
  TimelineGadget* g = KeyGadget(argument);
  if (!g) return;
  ClearTimelineSelection(g);
  BlitKeyPane(g);
}
void KeyUndoHook(const char* text) {
  for (TimelineGadget* g : gGadgets)
    if (g && GetEditTarget() == &g->keyTarget && g->callbacks.keyUndo) g->callbacks.keyUndo(text);
}

bool RowSelectable(const TimelineRow* r) { return (r->channel->flags & TL_CHANNEL_SELECTABLE) != 0; }

ULONG RowState(ULONG context) {
  TimelineGadget* g = GadgetOfContext(context);
  if (!g) return 0;
  ULONG state = EDIT_SELECT_ALL;
  ForEachRow(&g->rows, [&](TimelineRow* r) {
    if ((r->flags & TL_ROW_HIGHLIGHTED) && RowSelectable(r)) state |= EDIT_CUT | EDIT_COPY | EDIT_DELETE;
    return false;
  });
  if (!g->callbacks.clipboardEmpty || !g->callbacks.clipboardEmpty(&g->rowClipboardContext)) state |= EDIT_PASTE;
  return state;
}

// The highlighted selectable rows' channels, in row order.
LONG HighlightedSelectable(TimelineGadget* g, Channel** out, LONG max) {
  LONG n = 0;
  ForEachRow(&g->rows, [&](TimelineRow* r) {
    if ((r->flags & TL_ROW_HIGHLIGHTED) && RowSelectable(r) && n < max) out[n++] = r->channel;
    return false;
  });
  return n;
}

constexpr LONG kMaxRowCommand = 4096;

void RowCopy(void* argument) {
  TimelineGadget* g = GadgetOfArgument(argument, GetEditTarget());
  if (!g) return;
  static Channel* channels[kMaxRowCommand];
  const LONG n = HighlightedSelectable(g, channels, kMaxRowCommand);
  if (g->callbacks.clearClipboard) g->callbacks.clearClipboard(&g->rowClipboardContext);
  if (g->callbacks.copyRow)
    for (LONG i = 0; i < n; ++i) g->callbacks.copyRow(g, channels[i]);
}
void RowClear(void* argument) {
  TimelineGadget* g = GadgetOfArgument(argument, GetEditTarget());
  if (!g || !g->callbacks.deleteRow) return;
  static Channel* channels[kMaxRowCommand];
  const LONG n = HighlightedSelectable(g, channels, kMaxRowCommand);
  if (n == 0) return;
  ++g->refreshRowsOff;
  for (LONG i = 0; i < n; ++i) {
    // A row inside a group deleted before it is gone with the group.
    ChannelGroup* root = CurrentDocumentChannels();
    if (root && IsChannelInTree(&root->children, channels[i])) g->callbacks.deleteRow(channels[i]);
  }
  --g->refreshRowsOff;
  // The rows stood for what is gone: rebuilt before anything reads them.
  ClearTimelineSelection(g);
  FreeGraphPoints(g);
  RedrawTimeline(g);
}
void RowCut(void* argument) {
  RowCopy(argument);
  RowClear(argument);
}
void RowPaste(void* argument) {
  TimelineGadget* g = GadgetOfArgument(argument, GetEditTarget());
  if (g && g->callbacks.pasteRows) g->callbacks.pasteRows(g);
}
void RowSelectAll(void* argument) {
  TimelineGadget* g = GadgetOfArgument(argument, GetEditTarget());
  if (!g) return;
  for (TimelineRow* r = TimelineRowAt(g, 0); r; r = NextVisibleTimelineRow(g, r))
    if (RowSelectable(r)) r->flags |= TL_ROW_HIGHLIGHTED;
  BlitListPane(g);
  BlitKeyPane(g);
}
void RowSelectNone(void* argument) {
  TimelineGadget* g = GadgetOfArgument(argument, GetEditTarget());
  if (!g) return;
  ForEachRow(&g->rows, [](TimelineRow* r) {
    if (RowSelectable(r)) r->flags &= ~TL_ROW_HIGHLIGHTED;
    return false;
  });
  BlitListPane(g);
  BlitKeyPane(g);
}
void RowUndoHook(const char* text) {
  for (TimelineGadget* g : gGadgets)
    if (g && GetEditTarget() == &g->rowTarget && g->callbacks.rowUndo) g->callbacks.rowUndo(text);
}

// --- The record ---------------------------------------------------------------------------

TimelineGadget* CreateGadget(QkItem* keyPane) {
  auto* g = static_cast<TimelineGadget*>(AllocMemoryQk(sizeof(TimelineGadget), 1));
  if (!g) return nullptr;
  LONG slot = -1;
  for (LONG i = 0; i < kMaxGadgets; ++i)
    if (!gGadgets[i]) {
      slot = i;
      break;
    }
  if (slot < 0) {
    FreeMemoryQk(g);
    return nullptr;
  }
  gGadgets[slot] = g;
  g->serial = gNextSerial++;
  NewList(&g->rows);
  NewList(&g->rowClipboardContext);
  NewList(&g->keyClipboard);
  NewList(&g->selection);
  g->leftMargin = 2;
  g->topMargin = 4;
  g->rowHeight = AverageCharHeightQk() + 2;
  g->viewMode = TL_VIEW_GRAPH;
  const ULONG background = InterfaceColour(20);
  g->colours = {background,
                (background + 0x080808) & 0xFFFFFF,
                InterfaceColour(21),
                0x00FF00,
                0x707070,
                InterfaceColour(11),
                0xAAAAFF,
                0xFF0000,
                0x00FF00,
                0x0000FF};
  g->keyTarget = EditTarget{g->serial, 0,        KeyActivate,  KeyDeactivate, KeyCut,    KeyCopy,
                            KeyPaste,  KeyClear, KeySelectAll, KeySelectNone, KeyState, KeyUndoHook};
  g->rowTarget = EditTarget{g->serial, 0,        RowActivate,  RowDeactivate, RowCut,   RowCopy,
                            RowPaste,  RowClear, RowSelectAll, RowSelectNone, RowState, RowUndoHook};
  g->activeTarget = &g->rowTarget;
  g->keyPane = keyPane;
  g->keyClipboardEarliest = 1e8;
  return g;
}

void FreeSelectionList(TimelineGadget* g) {
  while (MinNode* n = RemHead(&g->selection)) FreeMemoryQk(n);
}

void FreeBitmaps(TimelineGadget* g) {
  for (QkNativeBitmap** b : {&g->paneBitmap, &g->valueBitmap, &g->rulerBitmap, &g->listBitmap}) {
    FreeNativeBitmapQk(*b);
    *b = nullptr;
  }
}

void DestroyGadget(TimelineGadget* g) {
  if (!g) return;
  for (TimelineGadget*& slot : gGadgets)
    if (slot == g) slot = nullptr;
  if (GetEditTarget() == &g->keyTarget || GetEditTarget() == &g->rowTarget) StoreEditTarget(nullptr);
  FreeRowList(&g->rows);
  FreeSelectionList(g);
  FreeGraphPoints(g);
  FreeTimelineKeyClipboard(g);
  if (g->callbacks.clearClipboard) g->callbacks.clearClipboard(&g->rowClipboardContext);
  FreeBitmapQk(g->iconStrip);
  FreeBitmaps(g);
  FreeMemoryQk(g->points);
  FreeMemoryQk(g);
}

}  // namespace

namespace timeline {

ULONG InterfaceColour(LONG n) {
  return LibraryEnvironment && n >= 0 && n < 32 ? LibraryEnvironment->colorTable[n] & 0xFFFFFF : 0xC0C0C0;
}

bool RangesEqual(const ChannelRange* a, const ChannelRange* b) {
  if (a == b) return true;
  if (!a || !b) return false;
  const bool names = a->names == b->names || (a->names && b->names && strcmp(a->names, b->names) == 0);
  return a->flags == b->flags && a->minimum == b->minimum && a->maximum == b->maximum && a->decimals == b->decimals &&
         a->unit == b->unit && a->gridStep == b->gridStep && a->displayOffset == b->displayOffset &&
         a->displayScale == b->displayScale && a->displayFactor == b->displayFactor && a->dragStep == b->dragStep &&
         a->snapStep == b->snapStep && names;
}

void FreeGraphPoints(TimelineGadget* g) { g->pointCount = 0; }

bool KeyIsSelected(TimelineGadget* g, Keypoint* key) { return FindTimelineKeySelection(g, key) != nullptr; }

}  // namespace timeline

// --- Building --------------------------------------------------------------------------------

QkItem* AddTimelineGadgetTags(LONG id, LONG position, LONG reference, LONG, const TagItem* tags) {
  const LONG unit = 6, gadgetWidth = 80, gadgetHeight = StandardGadgetHeightQk();
  LONG total = 7 * unit + 8 * gadgetWidth;
  LONG height = 7 * gadgetHeight + 6 * unit;
  LONG listWidth = -1;
  const TagItem* cursor = tags;
  while (const TagItem* t = NextTagItem(&cursor)) {
    switch (t->ti_Tag) {
      case QK_TAG_WIDTH: total = (LONG)t->ti_Data; break;
      case QK_TAG_HEIGHT: height = (LONG)t->ti_Data; break;
      case QK_TAG_CHARS_WIDE: listWidth = (LONG)t->ti_Data * AverageCharWidthQk(); break;
      default: break;
    }
  }
  if (listWidth < 0) listWidth = total * 23 / 100;
  const LONG keyWidth = std::max<LONG>(total - listWidth - 20, 60);
  // Left to right: list pane, scroll bar, sizer, key pane.
  const TagItem list[] = {{QK_TAG_WIDTH, (uintptr_t)(listWidth + 8)},
                          {QK_TAG_HEIGHT, (uintptr_t)height},
                          {QK_TAG_HOOK, QkTagValue(&TimelineListPaneHook)},
                          {TAG_DONE, 0}};
  QkItem* listPane = AddGadgetQk(id + 2, position, reference, QK_GK_CUSTOM, 0, nullptr, list);
  const TagItem bar[] = {{QK_TAG_WIDTH, 13}, {QK_TAG_HEIGHT, (uintptr_t)height}, {QK_TAG_GAP_BEFORE, (uintptr_t)-1},
                         {TAG_DONE, 0}};
  QkItem* scroll = AddGadgetQk(id + 1, QK_POS_RIGHT_OF, id + 2, QK_GK_VSCROLL, 0, nullptr, bar);
  const TagItem sizer[] = {{QK_TAG_WIDTH, 5}, {QK_TAG_HEIGHT, (uintptr_t)height}, {QK_TAG_GAP_BEFORE, (uintptr_t)-1},
                           {TAG_DONE, 0}};
  QkItem* sizerItem = AddGadgetQk(id + 3, QK_POS_RIGHT_OF, id + 1, QK_GK_SIZER, 0, nullptr, sizer);
  const TagItem key[] = {{QK_TAG_WIDTH, (uintptr_t)keyWidth},
                         {QK_TAG_HEIGHT, (uintptr_t)height},
                         {QK_TAG_HOOK, QkTagValue(&TimelineKeyPaneHook)},
                         {QK_TAG_GAP_BEFORE, (uintptr_t)-1},
                         {TAG_DONE, 0}};
  QkItem* keyPane = AddGadgetQk(id, QK_POS_RIGHT_OF, id + 3, QK_GK_CUSTOM, 0, nullptr, key);
  if (!listPane || !scroll || !sizerItem || !keyPane) return nullptr;
  // The record is made now, so that the host can fill it in before the palette shows; the
  // other panes find it through the key pane.
  TimelineGadget* g = CreateGadget(keyPane);
  if (!g) return nullptr;
  keyPane->custom = g;
  listPane->userData = keyPane;
  scroll->userData = keyPane;
  sizerItem->userData = keyPane;
  keyPane->userData = listPane;
  g->listPane = listPane;
  g->scrollBar = scroll;
  g->sizer = sizerItem;
  g->listWidth = listWidth;
  return keyPane;
}

TimelineGadget* TimelineGadgetOf(QkItem* pane) {
  if (!pane) return nullptr;
  // Only the key pane holds the record; the other three point at the key pane (and the key
  // pane at the list pane, whose own slot stays empty).
  if (pane->custom) return static_cast<TimelineGadget*>(pane->custom);
  auto* other = static_cast<QkItem*>(pane->userData);
  return other ? static_cast<TimelineGadget*>(other->custom) : nullptr;
}

// Messages of the key pane that concern the record itself; the rest is drawing and editing.
namespace timeline {

LONG KeyPaneLifecycle(QkHookMessage* m) {
  QkItem* item = m->item;
  switch (m->message) {
    case QK_MSG_CREATE: {
      // A palette shown again without being built anew makes its record afresh.
      if (item->custom) return 1;
      TimelineGadget* g = CreateGadget(item);
      if (!g) return 1;
      item->custom = g;
      g->listPane = static_cast<QkItem*>(item->userData);
      g->scrollBar = FindItemQk(item->id + 1);
      g->sizer = FindItemQk(item->id + 3);
      g->listWidth = g->listPane ? g->listPane->width - 8 : 0;
      return 1;
    }
    case QK_MSG_RESIZE:
      if (auto* g = static_cast<TimelineGadget*>(item->custom)) {
        if (!LayoutTimeline(g)) FreeBitmaps(g);
        CountTimelineRows(g);
        ClampFirstRow(g);
        UpdateTimelineScrollBar(g);
      }
      return 1;
    case QK_MSG_FREE_BITMAPS:
      if (auto* g = static_cast<TimelineGadget*>(item->custom)) FreeBitmaps(g);
      return 1;
    case QK_MSG_DESTROY:
      DestroyGadget(static_cast<TimelineGadget*>(item->custom));
      item->custom = nullptr;
      return 1;
    default: return 0;
  }
}

}  // namespace timeline

bool LayoutTimeline(TimelineGadget* g) {
  FreeBitmaps(g);
  QkItem* pane = g->keyPane;
  if (!pane) return false;
  g->rowsPerPage = (LONG)std::floor((double)(pane->height - g->topMargin) / g->rowHeight + 0.1);
  const LONG depth = SuggestedDepthQk();
  const LONG w = std::max<LONG>(pane->width - 6, 1), h = std::max<LONG>(pane->height - 8, 1);
  g->valueColumnWidth = 9 * AverageCharWidthQk();
  g->paneBitmap = AllocNativeBitmapQk(w, h, depth);
  g->valueBitmap = AllocNativeBitmapQk(g->valueColumnWidth, h, depth);
  g->rulerBitmap = AllocNativeBitmapQk(g->valueColumnWidth, AverageCharHeightQk() + 10, depth);
  if (g->listPane) g->listBitmap = AllocNativeBitmapQk(std::max<LONG>(g->listPane->width, 1), std::max<LONG>(g->listPane->height, 1), depth);
  g->graphWidth = w - g->valueColumnWidth;
  if (!g->paneBitmap || !g->valueBitmap || !g->rulerBitmap || (g->listPane && !g->listBitmap)) {
    FreeBitmaps(g);
    return false;
  }
  return true;
}

// --- Rows ------------------------------------------------------------------------------------

void ClearTimelineRows(TimelineGadget* g) {
  if (!g) return;
  FreeRowList(&g->rows);
  g->topRow = nullptr;
  g->rowCount = 0;
  FreeGraphPoints(g);
}

void ResetTimeline(TimelineGadget* g) {
  if (!g) return;
  FreeGraphPoints(g);
  ClearTimelineHighlights(g);
  ClearTimelineSelection(g);
  ClearTimelineRows(g);
}

void AddTimelineRows(TimelineGadget* g, Channel* channel, TimelineRow* parent, LONG recursive) {
  if (!g || !channel || Skipped(g, channel)) return;
  TimelineRow* row = NewRow(g, channel, parent);
  if (!row || !recursive) return;
  for (Channel* c = FirstChannel(channel); c; c = NextChannel(c)) AddTimelineRows(g, c, row, 1);
}

TimelineRow* FindTimelineRow(TimelineGadget* g, Channel* channel) {
  TimelineRow* found = nullptr;
  if (g && channel) ForEachRow(&g->rows, [&](TimelineRow* r) {
      if (r->channel != channel) return false;
      found = r;
      return true;
    });
  return found;
}

TimelineRow* EnsureTimelineRow(TimelineGadget* g, Channel* channel, TimelineRow* parent) {
  if (!g || !channel) return nullptr;
  if (TimelineRow* r = FindTimelineRow(g, channel)) return r;
  TimelineRow* under = channel->parent ? EnsureTimelineRow(g, channel->parent, parent) : parent;
  if (channel->parent && !under) return nullptr;
  return NewRow(g, channel, under);
}

TimelineRow* EnsureTimelineParentRow(TimelineGadget* g, Channel* channel) {
  if (!g || !channel || !channel->parent) return nullptr;
  return EnsureTimelineRow(g, channel->parent, nullptr);
}

bool IsTimelineRowExpanded(const TimelineGadget* g, const TimelineRow* row) {
  return (g->options & TL_OPTION_ROW_EXPANSION) ? (row->flags & TL_ROW_EXPANDED) != 0
                                                : (row->channel->flags & TL_CHANNEL_EXPANDED) != 0;
}

TimelineRow* NextVisibleTimelineRow(TimelineGadget* g, TimelineRow* row) {
  if (!row) return nullptr;
  if (IsTimelineRowExpanded(g, row))
    if (TimelineRow* c = FirstRow(&row->children)) return c;
  for (TimelineRow* r = row; r; r = r->parent)
    if (TimelineRow* n = NextRow(r)) return n;
  return nullptr;
}

LONG CountTimelineRows(TimelineGadget* g) {
  LONG n = 0;
  for (TimelineRow* r = FirstRow(&g->rows); r; r = NextVisibleTimelineRow(g, r)) ++n;
  g->rowCount = n;
  return n;
}

TimelineRow* TimelineRowAt(TimelineGadget* g, LONG index) {
  if (index < 0) return nullptr;
  TimelineRow* r = FirstRow(&g->rows);
  for (LONG i = 0; r && i < index; ++i) r = NextVisibleTimelineRow(g, r);
  return r;
}

LONG TimelineRowIndex(TimelineGadget* g, TimelineRow* row) {
  LONG i = 0;
  for (TimelineRow* r = FirstRow(&g->rows); r; r = NextVisibleTimelineRow(g, r), ++i)
    if (r == row) return i;
  return -1;
}

void ExpandTimelineRow(TimelineGadget* g, TimelineRow* row, LONG allLevels) {
  if (!row) return;
  if (allLevels) ExpandTree(g, row);
  else SetExpanded(g, row, true);
  CountTimelineRows(g);
}

void CollapseTimelineRow(TimelineGadget* g, TimelineRow* row) {
  if (!row) return;
  CollapseTree(g, row, true);
  CountTimelineRows(g);
  ClampFirstRow(g);
  g->topRow = TimelineRowAt(g, g->firstRow);
}

const char* TimelineRowName(const TimelineRow* row, char* out) {
  const Channel* c = row->channel;
  const char* name = c->name ? c->name : "";
  snprintf(out, 256, "%s", name);
  if (!(c->flags & TL_CHANNEL_NUMBERED) || !c->parent) return out;
  LONG count = 0, ordinal = 0;
  for (Channel* s = FirstChannel(c->parent); s; s = NextChannel(s)) {
    if (!s->name || strcasecmp(s->name, name) != 0) continue;
    ++count;
    if (s == c) ordinal = count;
  }
  if (count >= 2) {
    const size_t used = strlen(out);
    snprintf(out + used, 256 - used, " (%d)", (int)ordinal);
  }
  return out;
}

// --- Highlights ------------------------------------------------------------------------------

bool CanHighlightTimelineRow(TimelineGadget* g, TimelineRow* row) {
  if (!row->channel->range) return true;
  TimelineRow* first = FirstHighlightedRanged(g);
  return !first || RangesEqual(first->channel->range, row->channel->range);
}

void ClearTimelineHighlights(TimelineGadget* g) {
  ForEachRow(&g->rows, [](TimelineRow* r) {
    r->flags &= ~TL_ROW_HIGHLIGHTED;
    return false;
  });
}

void HighlightTimelineRowOnly(TimelineGadget* g, TimelineRow* row) {
  ClearTimelineHighlights(g);
  ClearTimelineSelection(g);
  if (row) row->flags |= TL_ROW_HIGHLIGHTED;
}

bool AddTimelineHighlight(TimelineGadget* g, TimelineRow* row) {
  if (!row || !CanHighlightTimelineRow(g, row)) return false;
  row->flags |= TL_ROW_HIGHLIGHTED;
  return true;
}

void RemoveTimelineHighlight(TimelineGadget*, TimelineRow* row) {
  if (row) row->flags &= ~TL_ROW_HIGHLIGHTED;
}

LONG HighlightedTimelineRows(TimelineGadget* g, TimelineRow** out, LONG max) {
  LONG n = 0;
  ForEachRow(&g->rows, [&](TimelineRow* r) {
    if (r->flags & TL_ROW_HIGHLIGHTED) {
      if (n < max && out) out[n] = r;
      ++n;
    }
    return false;
  });
  return n;
}

// --- Scrolling -------------------------------------------------------------------------------

void UpdateTimelineScrollBar(TimelineGadget* g) {
  QkItem* bar = g->scrollBar;
  if (!bar || !bar->palette) return;
  QkPalette* saved = GetCurrentPaletteQk();
  if (SetCurrentPaletteObjQk(bar->palette)) {
    const LONG most = std::max<LONG>(std::max<LONG>(g->rowCount - g->rowsPerPage, 0), g->firstRow);
    const TagItem range[] = {{QK_TAG_MINIMUM, 0}, {QK_TAG_MAXIMUM, (uintptr_t)(ULONG)most}, {TAG_DONE, 0}};
    ModifyItemQk(bar->id, range);
    SetGadgetStateQk(bar->id, g->firstRow);
  }
  SetCurrentPaletteObjQk(saved);
}

void ScrollTimelineRows(TimelineGadget* g, LONG n) {
  const LONG before = g->firstRow;
  g->firstRow += n;
  ClampFirstRow(g);
  if (g->firstRow == before) return;
  g->topRow = TimelineRowAt(g, g->firstRow);
  UpdateTimelineScrollBar(g);
  BlitListPane(g);
  if (!IsGraph(g)) BlitKeyPane(g);
}

void ScrollTimelineTime(TimelineGadget* g, double frames) {
  const double width = g->endTime - g->startTime;
  g->startTime += frames;
  g->endTime += frames;
  if (g->startTime < 0) {
    g->startTime = 0;
    g->endTime = std::round(width);
  }
}

void ZoomTimelineTime(TimelineGadget* g, double frames) {
  g->endTime += frames;
  if (g->endTime < g->startTime + 10) g->endTime = g->startTime + 10;
}

LONG RevealTimelineRow(TimelineGadget* g, Channel* channel) {
  TimelineRow* row = FindTimelineRow(g, channel);
  if (!row) return 0;
  for (TimelineRow* a = row->parent; a; a = a->parent) SetExpanded(g, a, true);
  const LONG before = g->rowCount;
  CountTimelineRows(g);
  const LONG index = TimelineRowIndex(g, row);
  LONG changed = 0;
  if (index >= 0 && (index != g->firstRow || g->rowCount != before)) {
    g->firstRow = index;
    g->topRow = row;
    changed = 1;
  }
  UpdateTimelineScrollBar(g);
  return changed;
}

// --- The view of a document ------------------------------------------------------------------

namespace {

void FreeViewPaths(TimelineViewState* s) {
  if (!s->highlighted.lh_Head) NewList(&s->highlighted);
  while (Node* n = RemHead(&s->highlighted)) {
    FreeMemoryQk(n->ln_Name);
    FreeMemoryQk(n);
  }
  FreeMemoryQk(s->topRowPath);
  s->topRowPath = nullptr;
}

// A row's channel path from the document's root, built from the rows themselves (each keeps
// its channel's id): the channels of rows being rebuilt may already be gone (an object
// deleted) or detached (an undo step taken), their places and ids are still the rows'.
char* PathOfRow(const TimelineRow* row) {
  const TimelineRow* chain[32];
  LONG n = 0;
  for (const TimelineRow* r = row; r && r->parent && n < 32; r = r->parent) chain[n++] = r;
  std::string path = ":";
  for (LONG i = n - 1; i >= 0; --i) {
    if (chain[i]->channelId) path.append("\x01").append(std::to_string(chain[i]->channelId));
    else path += chain[i]->name ? chain[i]->name : "";
    if (i > 0) path += "/";
  }
  return DuplicateString(path.c_str());
}

// Only the rows of a document's tree make a view (not a RAM window's).
bool RowsOfDocument(const TimelineGadget* g) {
  const TimelineRow* top = FirstRow(&g->rows);
  return top && top->channel && top->channel->ownerKind == OWNER_DOCUMENT;
}

}  // namespace

void FreeTimelineViewState(TimelineViewState* s) {
  if (s) FreeViewPaths(s);
}

void SaveTimelineViewState(TimelineGadget* g, TimelineViewState* s) {
  // Without a document's rows there is no view of it to keep (the state stays as it was).
  if (!g || !s || !RowsOfDocument(g)) return;
  FreeViewPaths(s);
  s->valid = 1;
  s->viewMode = g->viewMode;
  s->startTime = g->startTime;
  s->endTime = g->endTime;
  s->firstRow = g->firstRow;
  TimelineRow* top = TimelineRowAt(g, g->firstRow);
  if (top) s->topRowPath = PathOfRow(top);
  ForEachRow(&g->rows, [&](TimelineRow* r) {
    if (!(r->flags & TL_ROW_HIGHLIGHTED)) return false;
    auto* n = static_cast<Node*>(AllocMemoryQk(sizeof(Node), 1));
    if (!n) return false;
    n->ln_Name = PathOfRow(r);
    if (!n->ln_Name) {
      FreeMemoryQk(n);
      return false;
    }
    AddTail(&s->highlighted, n);
    return false;
  });
}

void RestoreTimelineViewState(TimelineGadget* g, TimelineViewState* s) {
  if (!g || !s || !s->valid) return;
  g->viewMode = s->viewMode;
  g->startTime = s->startTime;
  g->endTime = s->endTime;
  if (s->highlighted.lh_Head)
    for (Node* n = s->highlighted.lh_Head; n->ln_Succ; n = n->ln_Succ)
      if (TimelineRow* r = FindTimelineRow(g, FindChannelByPath(nullptr, n->ln_Name, nullptr))) r->flags |= TL_ROW_HIGHLIGHTED;
  CountTimelineRows(g);
  TimelineRow* top = s->topRowPath ? FindTimelineRow(g, FindChannelByPath(nullptr, s->topRowPath, nullptr)) : nullptr;
  const LONG index = top ? TimelineRowIndex(g, top) : -1;
  if (index >= 0) g->firstRow = index;
  else g->firstRow = std::min(std::max<LONG>(s->firstRow, 0), std::max<LONG>(g->rowCount - 1, 0));
  g->topRow = TimelineRowAt(g, g->firstRow);
  UpdateTimelineScrollBar(g);
}

void ShowTimelineChannels(TimelineGadget* g, Channel* const* channels, LONG count) {
  if (!g || !channels || count < 1 || !channels[0] || !g->autoMode || !IsGraph(g)) return;
  if (!CurrentDocument) return;
  bool missing = false;
  for (LONG i = 0; i < count; ++i) {
    TimelineRow* r = FindTimelineRow(g, channels[i]);
    if (!r || !(r->flags & TL_ROW_HIGHLIGHTED)) missing = true;
  }
  if (!missing) return;
  TimelineRow* first = FindTimelineRow(g, channels[0]);
  if (!first) return;
  for (TimelineRow* r = FirstRow(&g->rows); r; r = NextRow(r)) CollapseTree(g, r, false);
  for (TimelineRow* a = first->parent; a; a = a->parent) SetExpanded(g, a, true);
  if (first->parent) RevealTimelineRow(g, first->parent->channel);
  else RevealTimelineRow(g, first->channel);
  HighlightTimelineRowOnly(g, first);
  for (LONG i = 1; i < count; ++i) AddTimelineHighlight(g, FindTimelineRow(g, channels[i]));
  CountTimelineRows(g);
  UpdateTimelineScrollBar(g);
  BlitListPane(g);
  BlitKeyPane(g);
}

// --- Edits -----------------------------------------------------------------------------------

void RefreshTimelineChannel(TimelineGadget* g, Channel* c, LONG final) {
  if (!g || !c) return;
  Keypoint* k = FirstKey(c);
  if ((c->flags & CHANNEL_STATIC) && k && !NextKey(k) && c->value) k->value = *c->value;
  RecomputeChannel(c);
  UpdateChannelValue(c, g->currentFrame);
  if (g->callbacks.channelChanged) g->callbacks.channelChanged(c, final);
}

void ClearTimelineSelection(TimelineGadget* g) { FreeSelectionList(g); }

TimelineSelection* FindTimelineKeySelection(TimelineGadget* g, Keypoint* key) {
  for (TimelineSelection* s = FirstSelection(&g->selection); s; s = NextSelection(s))
    if (s->key == key && key) return s;
  return nullptr;
}

TimelineSelection* SelectTimelineKey(TimelineGadget* g, Channel* channel, Keypoint* key) {
  auto* s = static_cast<TimelineSelection*>(AllocMemoryQk(sizeof(TimelineSelection), 1));
  if (!s) return nullptr;
  s->channel = channel;
  s->key = key;
  s->frameBefore = key ? key->frame : 0;
  AddTail(&g->selection, &s->node);
  return s;
}

LONG CountTimelineSelectedKeys(TimelineGadget* g) {
  LONG n = 0;
  for (TimelineSelection* s = FirstSelection(&g->selection); s; s = NextSelection(s))
    if (s->key) ++n;
  return n;
}

void PruneTimelineSelection(TimelineGadget* g) {
  TimelineSelection* s = FirstSelection(&g->selection);
  while (s) {
    TimelineSelection* next = NextSelection(s);
    bool keep = FindTimelineRow(g, s->channel) != nullptr;
    if (keep && s->key) {
      keep = false;
      for (Keypoint* k = FirstKey(s->channel); k; k = NextKey(k))
        if (k == s->key) keep = true;
    }
    if (!keep) {
      Remove(&s->node);
      FreeMemoryQk(s);
    }
    s = next;
  }
}

// --- The gadget's own events -------------------------------------------------------------------

LONG HandleTimelineGadgetEvent(TimelineGadget* g, const QkEvent* e) {
  if (!g || !e || e->type != QK_EV_GADGET) return 0;
  if (g->scrollBar && e->code == g->scrollBar->id) {
    const LONG to = (LONG)e->number;
    if (to != g->firstRow) ScrollTimelineRows(g, to - g->firstRow);
    return 1;
  }
  if (g->sizer && e->code == g->sizer->id) {
    // The border between the panes follows the sizer; the key pane gives up what the list
    // pane takes, each keeping a useful width.
    static LONG startList = 0, startKey = 0;
    QkItem* list = g->listPane;
    QkItem* key = g->keyPane;
    if (!list || !key) return 1;
    if (e->qualifier & QK_QUAL_PRESSED) {
      startList = list->width;
      startKey = key->width;
    }
    const LONG total = startList + startKey;
    LONG newList = std::min(std::max<LONG>(startList + e->x, 60), total - 100);
    if (newList == list->width) return 1;
    QkPalette* saved = GetCurrentPaletteQk();
    if (SetCurrentPaletteObjQk(key->palette)) {
      const TagItem lw[] = {{QK_TAG_WIDTH, (uintptr_t)newList}, {TAG_DONE, 0}};
      ModifyItemQk(list->id, lw);
      const TagItem kw[] = {{QK_TAG_WIDTH, (uintptr_t)(total - newList)}, {TAG_DONE, 0}};
      ModifyItemQk(key->id, kw);
      RebuildPaletteQk();
      if (LayoutTimeline(g)) {
        CountTimelineRows(g);
        ClampFirstRow(g);
      }
      RedrawTimeline(g);
    }
    SetCurrentPaletteObjQk(saved);
    return 1;
  }
  return 0;
}
