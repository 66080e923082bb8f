// qk_palette.h - palettes and gadgets (qk_palette.cpp, qk_gadgets.cpp, qk_layout.cpp).
#pragma once

#include <cstdint>

#include "qk_bitmap.h"
#include "qk_tags.h"
#include "qk_types.h"

// ---------------------------------------------------------------------------------------
// Palettes and gadgets (the part the splash and About windows need; grows with the menus
// and dialogs)
// ---------------------------------------------------------------------------------------
enum : uint32_t {
  QK_TAG_CALLBACK = 0x101,
  QK_TAG_WINDOW_KIND = 0x102,
  QK_TAG_WINDOW_STYLE = 0x103,
  QK_TAG_X = 0x10a,
  QK_TAG_Y = 0x10b,
  QK_TAG_MIN_WIDTH = 0x110,
  QK_TAG_MIN_HEIGHT = 0x111,
  QK_TAG_KEY_GROUP = 0x116,
  QK_TAG_WIDTH = 0x302,
  QK_TAG_HEIGHT = 0x303,
  QK_TAG_HOOK = 0x31c,
  QK_TAG_CURSOR = 0x31d,
  QK_TAG_USER_DATA = 0x31e,
  QK_TAG_MARGIN = 0x605,
};

enum : LONG { QK_WIN_DOCUMENT = 1, QK_WIN_MODAL = 2, QK_WIN_FLOATING = 3, QK_WIN_BAR = 4 };
// Window styles: 0x648 a titled, resizable document window with scroll bars; 0x100
// borderless (a borderless document window covers its whole screen).
enum : ULONG { QK_STYLE_DOCUMENT = 0x648, QK_STYLE_BORDERLESS = 0x100 };

enum : LONG {
  QK_GK_BUTTON = 0,
  QK_GK_TOGGLE = 1,
  QK_GK_CHECKBOX = 2,
  QK_GK_RADIO = 3,
  QK_GK_POPUP = 4,
  QK_GK_TEXT = 5,
  QK_GK_INTEGER = 6,
  QK_GK_REAL = 7,
  QK_GK_MENU_BUTTON = 8,
  QK_GK_SLIDER = 9,
  QK_GK_IMAGE_BUTTON = 10,
  QK_GK_STATIC = 11,
  QK_GK_HSCROLL = 13,
  QK_GK_VSCROLL = 14,
  QK_GK_CUSTOM = 15,
  QK_GK_SIZER = 17,
};

// Position codes of gadgets and groups relative to their reference.
enum : LONG { QK_POS_FIRST = 0, QK_POS_LEFT_OF = 1, QK_POS_RIGHT_OF = 2, QK_POS_ABOVE = 256, QK_POS_BELOW = 512 };
enum : LONG { QK_REF_PREVIOUS = -1, QK_REF_BEFORE_PREVIOUS = -2 };

// Custom gadget hook messages.
enum : UWORD {
  QK_MSG_CREATE = 100,
  QK_MSG_RESIZE = 101,
  QK_MSG_FREE_BITMAPS = 102,
  QK_MSG_DESTROY = 103,
  QK_MSG_DRAW = 104,
  QK_MSG_REDRAW = 105,
  QK_MSG_DRAW_MORE = 106,
  QK_MSG_RELEASE = 107,
  QK_MSG_PRESS = 108,
  QK_MSG_MOVE = 109,
  QK_MSG_REDRAW_PRESSED = 110,
  QK_MSG_LEFT = 111,
  QK_MSG_KEY = 112,
  QK_MSG_TICK = 113,
  QK_MSG_LAYOUT = 114,
  QK_MSG_COMMAND = 116,
  QK_MSG_VALUE_SET = 117,
};

struct QkItem {
  LONG id;
  LONG kind;
  LONG x, y;            // in the palette
  LONG width, height;
  void* userData;
  void* custom;         // the hook's own record slot
  LONG pressed;
  LONG disabled;
  ULONG flags;
  double value;
  LONG intValue;
  LONG min, max;
  LONG count;
  QkPalette* palette;
  void* priv;
};

struct QkHookMessage {
  UWORD message;
  QkItem* item;
  LONG x, y;          // gadget pixels
  ULONG qualifier;
  LONG dx;            // horizontal movement since the last message
  LONG resultEvent;   // a gadget event to report (5), else 0
  LONG resultCode;
  intptr_t value;
  LONG command, argument;
  LONG dy;            // vertical movement since the last message (mouse messages)
};
typedef intptr_t (*QkHook)(QkHookMessage* message);

// Starts building a palette; it becomes the current one.
void InitPaletteQk();
void InitGroupQk();
// Adds a gadget to the group being built; the new item, or null.
QkItem* AddGadgetQk(LONG id, LONG position, LONG reference, LONG kind, LONG labelStyle,
                    const char* label, const TagItem* tags);
void EndGroupQk(LONG groupId, LONG position, LONG reference, const char* title, const TagItem* tags);
// Ends building: id (not unique: every document window is 1), title (text or id, may be
// null), tags (0x101 callback, 0x116 keyboard group).
QkPalette* EndPaletteQk(LONG id, const char* title, const TagItem* tags);
// Shows the palette built last (or current). A modal one (kind 2) returns when its
// callback closes it, leaving the environment's modal result; others return at once.
intptr_t DisplayPaletteQk(const TagItem* tags);
void ClosePaletteQk(QkPalette* palette);
void ClosePaletteByIdQk(LONG id);
// Makes the newest open palette with this id current; 0 when none is open.
int SetCurrentPaletteQk(LONG id);
// Makes the palette current; 0 when it is not open. Null makes no palette current (and
// returns 0), so a caller can put back "none" as it found it.
int SetCurrentPaletteObjQk(QkPalette* palette);
QkPalette* GetCurrentPaletteQk();
QkPalette* FindPaletteQk(LONG id);
LONG PaletteIdQk(QkPalette* palette);
int PaletteOpenQk(QkPalette* palette);
void* PaletteUserDataQk(QkPalette* palette);
void SetPaletteUserDataQk(QkPalette* palette, void* data);
// A gadget of the current palette, or null.
QkItem* FindItemQk(LONG id);
// Redraws one gadget of the current palette (custom gadgets get message 104 / 105).
void UpdateGadgetQk(LONG id);

// ---- Gadgets, palettes: the rest of the palette machinery (qk_palette.cpp) ----
// Gadget and group tags besides those above.
enum : uint32_t {
  QK_TAG_CHARS_WIDE = 0x300,     // width in characters
  QK_TAG_INFO_LINES = 0x301,     // information box height in text lines
  QK_TAG_LIST_COUNT = 0x30E,
  QK_TAG_MINIMUM = 0x30F,        // 0x80000000: unbounded
  QK_TAG_MAXIMUM = 0x310,        // 0x7fffffff: unbounded
  QK_TAG_ITEM_LIST = 0x313,      // a List of Nodes whose names are the items
  QK_TAG_ITEM_TEXT = 0x314,      // items as "a,b,c"
  QK_TAG_IMAGE_NORMAL = 0x317,
  QK_TAG_IMAGE_SELECTED = 0x318,
  QK_TAG_IMAGE_DISABLED = 0x319,
  QK_TAG_IMAGE_DISABLED_SELECTED = 0x31A,
  QK_TAG_GROW_X = 0x324,         // percent of the window's growth the gadget takes
  QK_TAG_GROW_Y = 0x325,
  QK_TAG_DISABLED = 0x330,
  QK_TAG_HIDDEN = 0x331,
  QK_TAG_TEXT_VALUE = 0x332,     // const char*
  QK_TAG_LABEL = 0x333,          // const char* (text or id)
  QK_TAG_VALUE = 0x334,          // const double*
  QK_TAG_POPUP_MENU = 0x335,     // QkMenu* of a menu button
  QK_TAG_IN_PLACE_OF = 0x336,    // placed where its reference is
  // With QK_TAG_IN_PLACE_OF: moved by this many pixels (signed) from its reference's top left,
  // so that it covers part of it (the later gadget lies on top).
  QK_TAG_OFFSET_X = 0x339,
  QK_TAG_OFFSET_Y = 0x33A,
  QK_TAG_AGAINST_PALETTE = 0x337,  // DisplayPaletteQk: shown beside this palette id
  QK_TAG_PLACEHOLDER = 0x338,
  // DisplayPaletteQk: a first opening (no saved place, no palette to stand against) stands
  // along the foot of the workspace from its left edge, clear of the other palettes: where a
  // wide bar fits beside the picture.
  QK_TAG_AT_WORKSPACE_FOOT = 0x33B,
  // On an integer or real field: a range bar this many pixels wide (0: the standard width)
  // stands after the field. It shows where the value lies between the field's bounds, and a
  // press, drag and release on it set the value (gadget events with qualifiers 8, 16, 32), the
  // field's text following; typing moves the bar. A side left unbounded leaves the bar inert.
  QK_TAG_RANGE_BAR = 0x33C,
  // On a radio or check gadget: the target gadget id (0: the next gadget added that is not
  // a radio or check box) is disabled (0x410) or enabled (0x411) while the gadget is set.
  QK_TAG_DISABLE_WHILE_SET = 0x410,
  QK_TAG_ENABLE_WHILE_SET = 0x411,
  QK_TAG_GAP_BEFORE = 0x506,     // pixels; -1 abuts in one row
  QK_TAG_GAP_AFTER = 0x507,
  QK_TAG_GROUP_MARGIN = 0x600,   // also the palette margin on DisplayPaletteQk
};

// Pop-up values count items from 1; an item of a QK_TAG_ITEM_LIST list stands for the
// integer in its node's ln_Data when that is not null, else for its place from 1.
// Number gadgets keep their value as a double with a truncated copy in intValue; QK_TAG_MINIMUM
// and QK_TAG_MAXIMUM bound it (integers; the display record holds the real bounds).

// What a number gadget shows and how its real value is bounded; set after AddGadgetQk.
struct QkDisplayRecord {
  double minimum, maximum;        // real bounds (from QK_TAG_MINIMUM / QK_TAG_MAXIMUM)
  LONG decimals;                  // digits after the point; -1 (the default): as few as needed, at most 4
  char unit;                      // shown after the value (Windows-1252: '\xB0' is the degree sign); 0 none
  double scale1, scale2;          // a value drag box's typed value is multiplied by both
  double displayMin, displayMax;  // a slider's displayed range: where its handle stands (the value shows beside it)
  const char* unitText;           // a unit of more than one character (" px"), in place of unit; null none
};
QkDisplayRecord* GetGadgetDisplayQk(QkItem* item);
// The standard height of a one-line gadget (fields, pop-ups, custom gadgets without a size).
LONG StandardGadgetHeightQk();
// Reports a gadget event (type 5, code = the item's id, its value) to the item's palette
// callback through the queue; hooks use it to report on a partner gadget.
void PostGadgetEventQk(QkItem* item, ULONG qualifier);
// Sends a message to the hook of a custom gadget of the current palette: 116 command
// (command, argument), 117 value set (argument: QK_VALUE_PACKED value = 0x00RRGGBB or a
// plain integer, QK_VALUE_RGB value = const double[3], null for black). The hook's answer;
// 0 when there is no such gadget. Message 114 carries argument 1 when the gadget was
// given no size of its own (the standard size mode).
intptr_t SendGadgetMessageQk(LONG id, UWORD message, LONG command, LONG argument, intptr_t value);
enum : LONG { QK_VALUE_PACKED = 0, QK_VALUE_RGB = 1 };
// The id of the gadget this one was placed against (references -1 and -2 resolved), or 0
// when it was placed first.
LONG GadgetReferenceQk(QkItem* item);

// A static text of the current group.
void AddTextQk(LONG position, LONG reference, const char* text);
// Brings a palette to the front and makes it the active window: the palette that was active
// gets event 12 and this one event 11, both at once (before the call returns), as the
// window system tells a window it activates itself. Activation the user makes (a click)
// comes through the queue.
void ActivatePaletteQk(QkPalette* palette, LONG raise);
void ActivatePaletteByIdQk(LONG id, LONG raise);
// Sets the palette's inner size (a document window's scroll bars lie outside it); custom
// gadgets that grow get message 101.
void ResizePaletteQk(QkPalette* palette, LONG width, LONG height);
// The open palettes in the order they were opened: the first (null) or the one after.
QkPalette* NextPaletteQk(QkPalette* after);
// The window kind the palette was shown with (QK_WIN_*), 0 when it is not open.
LONG PaletteKindQk(QkPalette* palette);
// The palette's outer rectangle (its frame) in the coordinates of the document area
// (GetDocumentAreaQk): the main window's workspace, else the screen. 0 when not open.
int GetPaletteFrameQk(QkPalette* palette, QkRect* frame);
void SetPaletteNameQk(QkPalette* palette, const char* textOrId);
// A click in the palette does not make it the active window.
void SupressPaletteActivationQk(QkPalette* palette, LONG flag);
// Lays the current palette out again after gadgets were shown or hidden.
void RebuildPaletteQk();
// Hides or shows every gadget of a group of the current palette as a unit (groups keep the
// id EndGroupQk gave them); the layout follows at the next RebuildPaletteQk.
void ShowGroupQk(LONG groupId, LONG show);
// Changes a gadget of the current palette: tags QK_TAG_DISABLED, QK_TAG_HIDDEN,
// QK_TAG_TEXT_VALUE, QK_TAG_LABEL, QK_TAG_VALUE, QK_TAG_MINIMUM, QK_TAG_MAXIMUM,
// QK_TAG_ITEM_TEXT, QK_TAG_ITEM_LIST, QK_TAG_CURSOR, QK_TAG_USER_DATA, QK_TAG_POPUP_MENU,
// A gadget's label text.
const char* QkGadgetLabelQk(QkItem* item);
// QK_TAG_LIST_COUNT / QK_TAG_INFO_LINES (the count field), QK_TAG_WIDTH, QK_TAG_HEIGHT.
// Changes made by the program report no gadget event; hidden gadgets give up their place
// at the next RebuildPaletteQk.
void ModifyItemQk(LONG id, const TagItem* tags);
// Sets a gadget's state (value); setting one of an exclusive set releases the others.
void SetGadgetStateQk(LONG id, double state);
double GetGadgetValueQk(LONG id);
// The text of a text gadget of the current palette (owned by the gadget), or "".
const char* GetGadgetTextQk(LONG id);
// Makes the listed gadgets (ended by -1) behave as one radio set.
void SetItemExclusionQk(const LONG* ids);
void SetItemExclusionRangeQk(LONG first, LONG last);
// Window scroll bars: tags 0x900-0x907 (h min, max, page, position; v min, max, page,
// position). Events 20 / 21 carry the new position.
void SetScrollPosQk(QkPalette* palette, const TagItem* tags);
// The hook's own record slot of a gadget.
void** GetCustomStructQk(QkItem* item);
// Interface metrics for layouts.
LONG AverageCharWidthQk();
LONG AverageCharHeightQk();
