// The Edit Grid palette: the grid's origin and spacing (the snap itself is document/grid.h).
#pragma once

#include "qklib.h"

enum : LONG { PALETTE_EDIT_GRID = 18 };

// The palette's texts (in the gadgets' string block).
enum : ULONG {
  STR_GRID_TITLE = 1900,
  STR_GRID_X_POSITION = 1901,
  STR_GRID_Y_POSITION = 1902,
  STR_GRID_WIDTH = 1903,
  STR_GRID_HEIGHT = 1904,
};

// Brings the Edit Grid palette up (or to the front when it is open).
void OpenEditGridPalette();
intptr_t EditGridCallback(QkEvent* event);
