// The names of the draw modes, by draw-mode number.
#pragma once

#include "core/stringids.h"
#include "qklib.h"

enum : LONG { DRAW_MODE_ROWS = 44, DRAW_MODE_LAST_NAMED = 38 };
// The string ids of the names: 7000 + row - 1, and the comma-separated list of all 38.
enum : ULONG { STR_DRAW_MODE_FIRST = 7000, STR_DRAW_MODE_LIST = 7038 };

// The mode names' texts for the program's string table.
extern const StringBlock DrawModeStrings;

// The string id of row's name (7000 + row - 1 for rows 1..38), 0 for rows without a name.
ULONG DrawModeNameId(LONG row);
// The row's name text, or null for rows without a name and rows outside the table.
const char* DrawModeName(LONG row);
