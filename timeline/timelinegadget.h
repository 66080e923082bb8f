// The timeline gadget: the channels of a document as an indented, expandable list of rows
// (the list pane) and beside it either a graph of the highlighted channels' values over time
// or one bar and one line of keys per row (the key pane). Four library gadgets make it: the
// key pane (id), the row scroll bar (id + 1), the list pane (id + 2) and the sizer between
// the panes (id + 3). The gadget knows channels and keys only; whatever needs objects, undo
// or documents it asks its host through the callbacks.
#pragma once

#include "document/channels.h"
#include "document/edittarget.h"
#include "qklib.h"

struct Document;
struct TimelineGadget;
struct TimelineViewState;

// Channel flags the timeline reads (besides those of channels.h).
enum : ULONG {
  TL_CHANNEL_EXPANDED = 0x10,       // the row shows its children (unless the rows keep it)
  TL_CHANNEL_SELECTABLE = 0x40,     // object and effect rows: selected as a whole
  TL_CHANNEL_ENABLE_BOX = 0x100,    // the row has an enable box
  TL_CHANNEL_EXPANDABLE = 0x200,
  TL_CHANNEL_NUMBERED = 0x400,      // siblings share a name: " (n)" is shown
  TL_CHANNEL_DRAGGABLE = 0x800,     // the row can be dragged to another place
  TL_CHANNEL_CURRENT_OBJECT = 0x1000,
  TL_CHANNEL_SELECTED_OBJECT = 0x2000,
  TL_CHANNEL_RED = 0x4000,
  TL_CHANNEL_GREEN = 0x8000,
  TL_CHANNEL_BLUE = 0x10000,
  TL_CHANNEL_DROP_WHEN_EMPTY = 0x100000,
  TL_CHANNEL_TOGGLE_LOCKED = 0x200000,  // the keyframe toggle does nothing
};

// Lifetime record flags (a channel's time range, first word).
enum : LONG {
  TL_LIFE_LIMITED = 0x1,
  TL_LIFE_START_FIXED = 0x2,
  TL_LIFE_END_FIXED = 0x4,
  TL_LIFE_FIXED = 0x8,
};

// What a press hit.
enum : LONG {
  TL_PART_NONE = 0,
  TL_PART_LOCKED = 1,
  TL_PART_KEY = 10,
  TL_PART_IN_HANDLE = 11,
  TL_PART_OUT_HANDLE = 12,
  TL_PART_FLAT_LINE = 13,
  TL_PART_MARKER = 14,
  TL_PART_BAR_START = 20,
  TL_PART_BAR_END = 21,
  TL_PART_BAR = 22,
  TL_PART_EXPANDER = 30,
  TL_PART_NAME = 31,
  TL_PART_SWITCH = 32,
  TL_PART_VALUE = 33,
};

enum : LONG { TL_VIEW_OVERVIEW = 0, TL_VIEW_GRAPH = 1 };
enum : ULONG { TL_OPTION_ROW_EXPANSION = 0x1, TL_OPTION_ALWAYS_EXPANDERS = 0x2 };
enum : ULONG { TL_ROW_HIGHLIGHTED = 0x1, TL_ROW_EXPANDED = 0x8 };
// Snapping candidates.
enum : ULONG { TL_SNAP_CURRENT = 0x1, TL_SNAP_TICKS = 0x2, TL_SNAP_KEYS = 0x4, TL_SNAP_BARS = 0x8, TL_SNAP_ZERO = 0x10 };

// One shown channel.
struct TimelineRow {
  MinNode node;
  LONG channelId;
  const char* name;  // the channel's, not owned
  ULONG flags;       // TL_ROW_*
  MinList children;
  TimelineRow* parent;  // null at the top level
  Channel* channel;
};

// One selected key or range part.
enum : ULONG { TL_SELECTION_WAS_SELECTED = 0x1, TL_SELECTION_CLICKED = 0x2 };
struct TimelineSelection {
  MinNode node;
  ULONG flags;
  Channel* channel;
  Keypoint* key;       // null for a range part
  double frameBefore;  // the key's frame before a move
  LONG part;           // TL_PART_BAR_START, _END or TL_PART_BAR for a range part; 0 for a key
};

// What the last Graph draw drew of one key (or of a channel drawn as a flat line).
enum : ULONG { TL_POINT_KEY = 0x10, TL_POINT_IN = 0x20, TL_POINT_OUT = 0x40 };
struct TimelineGraphPoint {
  ULONG flags;
  ULONG colour;
  double keyX, inX, outX;
  double keyY, inY, outY;
  Channel* channel;
  Keypoint* key;  // null for a flat line
};

// The host's side; each may be null.
struct TimelineCallbacks {
  void (*channelChanged)(Channel* channel, LONG final);
  void (*setTime)(double frame, LONG full);
  void (*setRowEnabled)(Channel* channel, LONG enabled);
  LONG (*getRowEnabled)(Channel* channel);
  LONG (*getRowIcon)(Channel* channel);  // 1..7, 1 none
  void (*rowClicked)(Channel* channel, ULONG qualifiers);
  void (*moveRow)(Channel* channel, Channel* after);
  void (*deleteRow)(Channel* channel);
  void (*refreshRows)(TimelineGadget* gadget);
  void (*beginEdit)();
  void (*clearClipboard)(List* context);
  void (*pasteRows)(TimelineGadget* gadget);
  void (*copyRow)(TimelineGadget* gadget, Channel* channel);
  LONG (*clipboardEmpty)(List* context);
  // The gadget's own events (qualifier 0x8 when a press begins, 0x10 each drag step, 0x20
  // when it ends), handed over at once; without it they are posted to the palette.
  void (*gadgetEvent)(TimelineGadget* gadget, ULONG qualifier);
  // The undo hooks of the two edit targets (the Edit command's undo text).
  void (*keyUndo)(const char* text);
  void (*rowUndo)(const char* text);
};

// The press in progress.
enum : LONG {
  TL_DRAG_NONE = 0,
  TL_DRAG_SCROLL,     // list pane: rows follow the vertical motion
  TL_DRAG_ROW,        // list pane: a row to a new place
  TL_DRAG_VALUE,      // list pane: a value
  TL_DRAG_KEYS,       // key pane: keys (or flat channels)
  TL_DRAG_TANGENT,
  TL_DRAG_BAR,
  TL_DRAG_TIME,
  TL_DRAG_PANE,       // key pane held on nothing: scroll or zoom time
};
struct TimelineDrag {
  LONG pressed;  // a press of either pane is in progress
  LONG kind;
  LONG moved;
  LONG pressX, pressY;  // where the press began (gadget pixels)
  LONG lastX, lastY;
  ULONG qualifier;
  LONG madeTargetCurrent;  // the press made its pane's edit target current
  TimelineSelection* record;
  Keypoint* tangentKey;
  Channel* tangentChannel;
  double handleOffsetX, handleOffsetY;  // from the pointer to the handle (bitmap pixels)
  double savedValue;
  double savedFrame;
  double barStart, barEnd;
  double frameRemainder;  // bar drags: the fraction of a frame not yet taken out
  LONG scrollRemainder;   // scroll drags: pixels not yet a row
  LONG undoRecorded;      // value drags record their undo on the first move
  LONG numericArmed;      // a double click on a value row opens Numerical Input at the release
  // The pressed row's channel in the list pane, and a row drag's target outlined (channels:
  // the host may rebuild the rows at any callback).
  Channel* rowChannel;
  Channel* targetChannel;
  LONG targetRect[4];     // its outline x, y, width, height (0 width: none)
  LONG hadMotion;         // list row drag scrolled, for the dropped row
};

struct TimelineColours {
  ULONG background, alternate, curve, handle, grid, currentObject, selectedObject, red, green, blue;
};

struct TimelineGadget {
  ULONG options;
  LONG viewMode;
  LONG autoMode;
  LONG firstRow;
  LONG currentFrame;
  double startTime, endTime;
  TimelineColours colours;
  QkBitmap* iconStrip;  // owned
  TimelineCallbacks callbacks;
  MinList rows;
  List rowClipboardContext;
  MinList keyClipboard;  // TimelineClipNode
  double keyClipboardEarliest;
  EditTarget keyTarget, rowTarget;
  EditTarget* activeTarget;
  QkItem* keyPane;
  QkItem* listPane;
  QkItem* scrollBar;
  QkItem* sizer;
  LONG rowsPerPage, rowCount;
  LONG rowHeight;
  LONG leftMargin, topMargin;
  LONG showAllRows;
  QkNativeBitmap* paneBitmap;
  QkNativeBitmap* valueBitmap;
  QkNativeBitmap* rulerBitmap;
  QkNativeBitmap* listBitmap;
  LONG valueColumnWidth, graphWidth;
  MinList selection;
  TimelineGraphPoint* points;  // the last Graph draw's
  LONG pointCount, pointCapacity;
  TimelineRow* topRow;
  // The graph scales of the last draw: pixels per frame, pixels per value unit, top value.
  double ppf, vScale, top;
  TimelineDrag drag;
  LONG pressPart;       // the part code of the last press, for the host
  Channel* pressChannel;
  LONG refreshRowsOff;  // nonzero: the RefreshRows callback is not called
  ULONG serial;         // the edit targets' context
  LONG listWidth;       // the list pane's width as built (for the sizer)
};

// A node of the key clipboard: copies of one channel's selected keys.
struct TimelineClipNode {
  MinNode node;
  MinList keys;  // Keypoint copies
};

// Tags of AddTimelineGadget besides QK_TAG_WIDTH (total width) and QK_TAG_HEIGHT: the list
// pane's width in average characters (QK_TAG_CHARS_WIDE).

// Adds the four gadgets to the group being built: the key pane at the position, the others
// left of it. Returns the key pane, whose record (TimelineGadgetOf) is made when the palette
// shows (message 100).
QkItem* AddTimelineGadgetTags(LONG id, LONG position, LONG reference, LONG labelStyle, const TagItem* tags);
template <class... A>
QkItem* AddTimelineGadget(LONG id, LONG position, LONG reference, LONG labelStyle, A... tagsAndValues) {
  TagItem tags[sizeof...(A) / 2 + 2];
  channels_detail::FillTags(tags, tagsAndValues...);
  return AddTimelineGadgetTags(id, position, reference, labelStyle, tags);
}
// The record of a shown timeline gadget from any of its panes, or null.
TimelineGadget* TimelineGadgetOf(QkItem* pane);

// The two hooks.
intptr_t TimelineKeyPaneHook(QkHookMessage* message);
intptr_t TimelineListPaneHook(QkHookMessage* message);
// The gadget's own events that reach its palette: the scroll bar and the sizer. 1 when the
// event was one of them.
LONG HandleTimelineGadgetEvent(TimelineGadget* gadget, const QkEvent* event);

// --- Rows ---------------------------------------------------------------------------------

void ResetTimeline(TimelineGadget* gadget);
void ClearTimelineRows(TimelineGadget* gadget);
void AddTimelineRows(TimelineGadget* gadget, Channel* channel, TimelineRow* parent, LONG recursive);
TimelineRow* FindTimelineRow(TimelineGadget* gadget, Channel* channel);
TimelineRow* EnsureTimelineRow(TimelineGadget* gadget, Channel* channel, TimelineRow* parent);
TimelineRow* EnsureTimelineParentRow(TimelineGadget* gadget, Channel* channel);
// Visible rows: counting them again (rowCount), the one at an index, a row's index (-1 when
// it is not visible), the next visible row.
LONG CountTimelineRows(TimelineGadget* gadget);
TimelineRow* TimelineRowAt(TimelineGadget* gadget, LONG index);
LONG TimelineRowIndex(TimelineGadget* gadget, TimelineRow* row);
TimelineRow* NextVisibleTimelineRow(TimelineGadget* gadget, TimelineRow* row);
bool IsTimelineRowExpanded(const TimelineGadget* gadget, const TimelineRow* row);
void ExpandTimelineRow(TimelineGadget* gadget, TimelineRow* row, LONG allLevels);
void CollapseTimelineRow(TimelineGadget* gadget, TimelineRow* row);
// The text of a row's name ("Point (2)" for a numbered channel), in out (256 bytes).
const char* TimelineRowName(const TimelineRow* row, char* out);

// Highlighting: one row alone (highlights and the selection cleared), adding a row when it
// may be graphed with the others (false when not), removing one.
void HighlightTimelineRowOnly(TimelineGadget* gadget, TimelineRow* row);
bool AddTimelineHighlight(TimelineGadget* gadget, TimelineRow* row);
void RemoveTimelineHighlight(TimelineGadget* gadget, TimelineRow* row);
bool CanHighlightTimelineRow(TimelineGadget* gadget, TimelineRow* row);
void ClearTimelineHighlights(TimelineGadget* gadget);
// The highlighted rows in row order (at most max), their count.
LONG HighlightedTimelineRows(TimelineGadget* gadget, TimelineRow** out, LONG max);

// Scrolling: rows by n, time by d frames, zooming time by d frames (the end only).
void ScrollTimelineRows(TimelineGadget* gadget, LONG n);
void ScrollTimelineTime(TimelineGadget* gadget, double frames);
void ZoomTimelineTime(TimelineGadget* gadget, double frames);
LONG RevealTimelineRow(TimelineGadget* gadget, Channel* channel);
// The scroll bar follows firstRow and rowCount.
void UpdateTimelineScrollBar(TimelineGadget* gadget);

// --- Edits --------------------------------------------------------------------------------

// After an edit: a static channel with one key takes its value there, the channel is
// recomputed, its value updated at currentFrame, and ChannelChanged called.
void RefreshTimelineChannel(TimelineGadget* gadget, Channel* channel, LONG final);
// Drops selection records whose channel has no row or whose key is gone.
void PruneTimelineSelection(TimelineGadget* gadget);
void ClearTimelineSelection(TimelineGadget* gadget);
TimelineSelection* FindTimelineKeySelection(TimelineGadget* gadget, Keypoint* key);
TimelineSelection* SelectTimelineKey(TimelineGadget* gadget, Channel* channel, Keypoint* key);
LONG CountTimelineSelectedKeys(TimelineGadget* gadget);
// The nearest candidate within 14 pixels, else the frame.
double SnapTimelineFrame(TimelineGadget* gadget, double frame, ULONG mask);

// The key commands behind the key edit target and the palette's buttons.
void DeleteTimelineKeys(TimelineGadget* gadget);
void ResetTimelineTangents(TimelineGadget* gadget);
void SetSelectedInterpolation(TimelineGadget* gadget);
void CopyTimelineKeys(TimelineGadget* gadget);
void PasteTimelineKeys(TimelineGadget* gadget);
void KeyTimelineChannels(TimelineGadget* gadget);
void FreeTimelineKeyClipboard(TimelineGadget* gadget);

// --- View state ---------------------------------------------------------------------------

void SaveTimelineViewState(TimelineGadget* gadget, TimelineViewState* state);
void RestoreTimelineViewState(TimelineGadget* gadget, TimelineViewState* state);
void FreeTimelineViewState(TimelineViewState* state);

// Reveals the channels being edited elsewhere: with autoMode on, in Graph view, when one of
// them has no highlighted row: every row collapsed, the first channel's row shown and
// highlighted alone, the others added when they may be graphed with it.
void ShowTimelineChannels(TimelineGadget* gadget, Channel* const* channels, LONG count);

// --- Drawing ------------------------------------------------------------------------------

// Pixels per frame of the key pane (drawing, hit testing, dragging and snapping alike), and
// the bitmap x of a frame.
double TimelinePixelsPerFrame(const TimelineGadget* gadget);
double TimelineFrameX(const TimelineGadget* gadget, double frame);
// The ruler's major step in frames and its first tick (0 when start equals end).
void TimelineRulerStep(const TimelineGadget* gadget, double* step, double* first);
// A time label of the ruler: its frame, text, bitmap x and width in pixels.
struct TimelineRulerLabel {
  double frame;
  char text[40];
  LONG x, width;
};
// The room the ruler leaves between two labels, at the least.
constexpr LONG TIMELINE_RULER_LABEL_GAP = 6;
// How many major ticks apart the labels stand (1, 2, 4 ...): the fewest that leave the gap
// after the widest label, with major ticks majorPixels apart.
LONG TimelineRulerLabelEvery(double majorPixels, LONG widestLabel);
// The ruler's labels as they are drawn (at most 6, in the current time units); the count.
LONG TimelineRulerLabels(const TimelineGadget* gadget, TimelineRulerLabel* labels);
// The graph's y of a display value (the last draw's scale and top).
double TimelineValueY(const TimelineGadget* gadget, double displayValue);
double TimelineDisplayValue(const Channel* channel, double value);
// The colour of the n-th highlighted channel with a range (from 0), counted in order.
ULONG TimelineCurveColour(const TimelineGadget* gadget, LONG index, ULONG channelFlags, LONG ranged);

// Both panes drawn in full (RefreshRows first) or again from the rows as they are.
void DrawTimelineKeyPane(TimelineGadget* gadget, LONG full);
void DrawTimelineListPane(TimelineGadget* gadget, LONG full);
// Only the highlighted rows' text of the list pane, then the key pane.
void RedrawTimelineValues(TimelineGadget* gadget);
void RedrawTimeline(TimelineGadget* gadget);
// (Re)makes the bitmaps for the key pane's size; false when memory ran out (all freed).
bool LayoutTimeline(TimelineGadget* gadget);

// Where the boxes of a row on screen lie in the list pane (Part's row layout).
struct TimelineRowBoxes {
  LONG top;
  LONG expanderX, expanderWidth;  // 0 width: none
  LONG iconX, iconWidth;
  LONG switchX, switchWidth;
  LONG nameX, nameWidth;
  LONG valueX, valueWidth;
};
void LayoutTimelineRow(TimelineGadget* gadget, TimelineRow* row, LONG screenIndex, TimelineRowBoxes* boxes);
// The part of a row a list-pane x hits (30 expander, 31 name, 32 switch, 33 value, 0).
LONG HitTimelineRow(const TimelineRowBoxes* boxes, LONG x);
// The value text of a row ("  (12.50)"), in out (64 bytes); "" without a value.
const char* TimelineValueText(const TimelineRow* row, char* out);
