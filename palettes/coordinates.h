// The Coordinates palette (palette 3): a passive read-out of the pointer's position and the
// pixel under it on a document window, of a drag's extent while a drawing tool drags, and of
// a colour well's colour under the pointer.
#pragma once

#include "qklib.h"

enum : LONG { PALETTE_COORDINATES = 3 };

// The read-outs' ids: X and Y on top; below either the pixel group (R, G, B, A, H, S, V) or
// the vector group (W, H, R, A).
enum : LONG {
  READOUT_X = 1,
  READOUT_Y = 2,
  READOUT_RED = 3,
  READOUT_GREEN = 4,
  READOUT_BLUE = 5,
  READOUT_ALPHA = 6,
  READOUT_HUE = 7,
  READOUT_SATURATION = 8,
  READOUT_VALUE = 9,
  READOUT_WIDTH = 10,
  READOUT_HEIGHT = 11,
  READOUT_LENGTH = 12,
  READOUT_ANGLE = 13,
};
// A read-out's value that shows nothing after its label.
constexpr double READOUT_BLANK = 2147483647.0;

// Closes the palette when it is open, else builds and shows it.
void ToggleCoordinatesPalette();

// Each does nothing while the palette is closed, or while playback runs with "Update UI
// During PlayBack" off. The read-outs show whole numbers, halves rounded away from zero.
void ShowCoordinatesXY(LONG x, LONG y);
// r, g, b, a in 0..1; a negative component shows blank (and blank r, g or b blank H, S, V).
void ShowCoordinatesPixel(const double rgba[4]);
// W, H, the length R and the angle A in degrees of a drag's vector (y grows downwards).
void ShowCoordinatesVector(LONG dx, LONG dy);
// Blanks every read-out shown; nothing when they are blank already.
void ClearCoordinatesReadout();

// What a read-out of the open palette shows ("X: -3", "R: 50% (128)", "A:"), UTF-8; "" for
// an unknown id or a closed palette. Whether it is shown is the palette's group.
const char* CoordinatesReadoutText(LONG id);
// 1 while the vector group shows in place of the pixel group.
LONG CoordinatesShowVector();
