// The program's reusable custom-gadget hooks: the information box, the colour swatch, the
// nudge arrows, the value-drag box and the two-handle time range bar.
#pragma once

#include "qklib.h"

enum : LONG { INFO_BOX_LINES = 40, INFO_BOX_TEXT_MAX = 559 };

// Line flags of an information box.
enum : ULONG {
  INFO_LINE_CHANGED = 0x1,     // the text changed and the line must be redrawn
  INFO_LINE_COLUMN1 = 0x2,     // left margin to column 1 (also 0x8)
  INFO_LINE_AFTER1 = 0x4,      // column 1 to the right edge, on the row of the line before
  INFO_LINE_COLUMN1B = 0x8,
  INFO_LINE_BETWEEN = 0x10,    // column 1 to column 2, on the row of the line before
  INFO_LINE_AFTER2 = 0x20,     // column 2 to the right edge, on the row of the line before
  INFO_LINE_CENTRED = 0x40,
  INFO_LINE_RIGHT = 0x80,
};

// Kept in an information box's record slot.
struct InfoBoxRecord {
  char* text[INFO_BOX_LINES];
  ULONG flags[INFO_BOX_LINES];
};

struct ColorSwatchRecord {
  ULONG color;   // 0x00RRGGBB
  LONG bevelled;
};

struct TimeRangeRecord {
  QkNativeBitmap* handles;  // 9 pixels high
  LONG mode;                // 0 none, 1 range, 2 start handle, 3 end handle
  LONG halfLabel;
  LONG pressX;
  LONG pressStart, pressEnd;
  LONG pressStartPixel, pressEndPixel;
};

struct ValueDragRecord {
  LONG decimals;
  char unit;
  double scale1, scale2;
};

enum : LONG { RANGE_NONE = 0, RANGE_MOVE = 1, RANGE_START = 2, RANGE_END = 3 };

// The time range bar keeps its range in the gadget: the start frame in min, the end frame in
// max, the largest allowed length in value (0: any), the number of frames in count. The
// user data points at the frame rate (30.0 without it).

intptr_t HandleInfoBox(QkHookMessage* message);
// Formats line 0..39 of an information box of the current palette; the line's flags become
// the given ones, with 0x1 added (and the line redrawn) only when the text changed. A null
// format frees the text.
void SetInfoBoxLine(LONG id, LONG line, ULONG flags, const char* format, ...);

intptr_t HandleColorSwatch(QkHookMessage* message);
// Sets a swatch of the current palette to the colour (red, green, blue 0..1); redraws it
// when it changed.
void SetColorGadgetRgb(LONG id, const double rgb[3]);
void SetColorGadgetPacked(LONG id, ULONG packed);

intptr_t HandleNudgeArrows(QkHookMessage* message);
intptr_t HandleValueDragBox(QkHookMessage* message);
intptr_t HandleTimeRangeBar(QkHookMessage* message);
