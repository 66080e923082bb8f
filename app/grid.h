// Grid snap, the drag constraint and the Edit Grid palette. The grid itself is the global
// GridSettings Grid (origin, spacing and the spacing's reciprocals) with GridEnabled.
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

// Snaps a document point to the grid in place; 0 (and the point untouched) when the grid
// is off, else 1.
int SnapToGrid(double* x, double* y);

// Holds a drag from the anchor to a horizontal, vertical or diagonal line; diagonals follow
// the current document's pixel aspect.
void ConstrainDrag(double x0, double y0, double* x, double* y);
void ConstrainDragWithAspect(double x0, double y0, double* x, double* y, double aspect);

// Brings the Edit Grid palette up (or to the front when it is open).
void OpenEditGridPalette();
intptr_t EditGridCallback(QkEvent* event);
