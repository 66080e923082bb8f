// Field operations on 32-bit frames for field-order conversion and 3:2 pull-down: field 0 is
// the lines 0, 2, 4 ..., field 1 the lines 1, 3, 5 ...; a field buffer is a bitmap of half
// the frame's height whose line k holds the field's line 2k + field.
#pragma once

#include "qklib.h"

// Frame lines 2k + field into buffer line k, for every buffer line (that the frame has).
void StoreField(QkBitmap* frame, QkBitmap* buffer, LONG field);
// Buffer line k back into frame line 2k + field.
void RestoreField(QkBitmap* frame, QkBitmap* buffer, LONG field);
// Exchanges them.
void SwapField(QkBitmap* frame, QkBitmap* buffer, LONG field);
// Every odd line with a line below becomes the byte-wise average (a + b) >> 1 of the lines
// above and below it; a last odd line (an even height) becomes a copy of the line above.
void InterpolateOddLines(QkBitmap* frame);
// Line 0 becomes a copy of line 1; every even line 2k (k >= 1) with a line below becomes the
// average of its neighbours; a last even line (an odd height) a copy of the line above. A
// frame of one line is left as it is.
void InterpolateEvenLines(QkBitmap* frame);
// Lines 2k and 2k + 1 exchanged for every k < height / 2.
void SwapLinePairs(QkBitmap* frame);
