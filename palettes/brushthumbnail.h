// Brush thumbnails, as the Brushes palette's grid and the Modes palette's brush well show
// them, and the brush those palettes edit.
#pragma once

#include "qklib.h"

struct Brush;

// Draws the brush into the cell (a display-format bitmap): the background colour
// (0xRRGGBB), the brush's mask darkening it to black at full coverage, centred; a white
// frame for the edited brush (framed), white corner marks for a drop target. A mask larger
// than the cell is shown reduced: the factor is returned (1 when it fits), and the caller
// marks the cell with "x" and the factor when it is more than 1.
LONG DrawBrushThumbnail(QkNativeBitmap* cell, Brush* brush, LONG framed, LONG dropTarget, ULONG background);

// While the Edit Objects tool edits an object with a brush of its own, that brush; else the
// current brush (null when there is none).
Brush* GetEditedBrush();

// The reduction mark's colour.
constexpr ULONG BRUSH_REDUCTION_MARK_COLOR = 0xCC3333;
