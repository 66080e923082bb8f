// The names of the draw modes, by draw-mode number.
#pragma once

#include "qklib.h"

enum : LONG { DRAW_MODE_ROWS = 44, DRAW_MODE_LAST_NAMED = 38 };

// The string id of row's name (7000 + row - 1 for rows 1..38), 0 for rows without a name.
ULONG DrawModeNameId(LONG row);
// The row's name text, or null for rows without a name and rows outside the table.
const char* DrawModeName(LONG row);
