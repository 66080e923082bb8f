// The Picker palette (palette 8): a hue-by-saturation field over a value strip that set the
// foreground colour as they are dragged; a plain ramp of the channel while a single channel
// is painted.
#pragma once

#include "qklib.h"

enum : LONG { PALETTE_PICKER = 8 };
enum : LONG { PICKER_PALETTE_FIELD = 1, PICKER_PALETTE_STRIP = 2 };

// Closes the palette when it is open, else builds and shows it; the library's current
// palette is as it was afterwards.
void TogglePickerPalette();
