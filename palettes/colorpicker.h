// The Color Picker: the program's one modal colour dialog (palette 26). It edits an RGBA
// colour either fully (a hue, saturation and value field with its strip, RGB or HSV sliders)
// or one channel of it (a ramp and a slider).
#pragma once

#include "qklib.h"

enum : LONG { PALETTE_COLOR_PICKER = 26 };

// The channel a caller edits.
enum : LONG {
  COLOR_PICKER_ALL = 0,
  COLOR_PICKER_RED = 1,
  COLOR_PICKER_GREEN = 2,
  COLOR_PICKER_BLUE = 3,
  COLOR_PICKER_ALPHA = 4,           // the alpha component, shown as alpha x 100
  COLOR_PICKER_INVERTED_ALPHA = 5,  // the alpha component, shown as (1 - alpha) x 100
};

// What the field shows (1 Hue vs Saturation, 2 Hue vs Value, 3 Saturation vs Value) and
// which sliders (1 RGB, 2 HSV): kept from one call to the next and in the preferences.
enum : LONG { FIELD_HUE_SATURATION = 1, FIELD_HUE_VALUE = 2, FIELD_SATURATION_VALUE = 3 };
enum : LONG { SLIDERS_RGB = 1, SLIDERS_HSV = 2 };
extern LONG ColorPickerFieldMode;
extern LONG ColorPickerSliderSet;

// Gadgets of the dialog.
enum : LONG {
  PICKER_FIELD = 1,
  PICKER_STRIP = 2,
  PICKER_FIELD_MODE = 3,
  PICKER_SLIDER_SET = 4,
  PICKER_RED = 5,
  PICKER_GREEN = 6,
  PICKER_BLUE = 7,
  PICKER_ALPHA = 8,
  PICKER_INVERTED_ALPHA = 9,
  PICKER_HUE = 10,
  PICKER_SATURATION = 11,
  PICKER_VALUE = 12,
  PICKER_SWATCH = 13,
  PICKER_OK = 5000,
  PICKER_CANCEL = 5001,
};

// Edits color (red, green, blue, alpha 0..1) in place. 1 when the user confirmed with OK
// (the colour holds the edit), 0 when cancelled or closed (the colour is unchanged). The
// library's current palette is as it was when the call returns.
LONG RunColorPickerDialog(double* color, LONG channel);
