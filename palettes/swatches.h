// The Swatches palette (palette 6): the swatches of the current set in a scrolling grid, a
// click picking the foreground or background colour, and the menu of the named sets.
#pragma once

#include "qklib.h"

enum : LONG { PALETTE_SWATCHES = 6, PALETTE_NEW_SWATCH_SET = 27 };
enum : LONG { SWATCHES_MENU = 1, SWATCHES_GRID = 2, SWATCHES_SCROLL = 3 };
// Cells of the grid: a one-pixel bevel around the colour.
enum : LONG { SWATCH_CELL = 19 };

// Closes the palette when it is open, else builds and shows it; the library's current
// palette is as it was afterwards.
void ToggleSwatchesPalette();
