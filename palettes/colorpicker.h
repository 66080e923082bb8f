// The modal Color Picker dialog (palette 26).
#pragma once

#include "qklib.h"

// Edits color (red, green, blue, alpha 0..1) in place; channel 0 for the whole picker, 1..5
// for one channel. Nonzero when the user confirmed, 0 when cancelled (color unchanged).
LONG RunColorPickerDialog(double* color, LONG channel);
