// Grid snap and the drag constraint the document windows and the tools apply to the pointer.
// The grid itself is the global GridSettings Grid (origin, spacing and the spacing's
// reciprocals) with GridEnabled.
#pragma once

// Snaps a document point to the grid in place; 0 (and the point untouched) when the grid
// is off, else 1.
int SnapToGrid(double* x, double* y);

// Holds a drag from the anchor to a horizontal, vertical or diagonal line; diagonals follow
// the current document's pixel aspect.
void ConstrainDrag(double x0, double y0, double* x, double* y);
