// The paint palettes' texts for the program's string table.
#pragma once

#include "core/stringids.h"

enum : ULONG {
  STR_OPACITY = 10,  // the tools' block holds it
  STR_COORDINATES_TITLE = 800,
  STR_MODES_TITLE = 900,
  STR_MODES_MODE = 901,
  STR_MODES_PRESSURE = 902,
  STR_MODES_PRESERVE_TRANSPARENCY = 903,
  STR_MODES_SOURCE = 904,
  STR_MODES_SOURCES = 905,
  STR_MODES_EDIT = 906,
  STR_MODES_SET = 907,
  STR_SHOW_COORDINATES = 361,
  STR_HIDE_COORDINATES = 362,
  STR_SHOW_MODES = 375,
  STR_HIDE_MODES = 376,
  STR_UNDO_OPACITY = 8103,
  STR_UNDO_COLOR = 8104,
  STR_UNDO_DRAW_MODE = 8105,
  STR_UNDO_COLOR_SOURCE = 8106,
};

extern const StringBlock PalettesStrings;

// The text of one of the palettes' ids: the program's table when it holds the id, else the
// block's own.
const char* PalettesText(ULONG id);
