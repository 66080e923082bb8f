// The Sliders palette (palette 10): the foreground colour as three RGB or three HSV sliders,
// or the one slider of the single channel being painted.
#pragma once

#include "qklib.h"

enum : LONG { PALETTE_SLIDERS = 10 };
enum : LONG {
  SLIDERS_RED = 1,
  SLIDERS_GREEN = 2,
  SLIDERS_BLUE = 3,
  SLIDERS_ALPHA = 4,
  SLIDERS_INVERTED_ALPHA = 5,
  SLIDERS_HUE = 6,
  SLIDERS_SATURATION = 7,
  SLIDERS_VALUE = 8,
  SLIDERS_SPACER_1 = 9,
  SLIDERS_SPACER_2 = 10,
  SLIDERS_SET = 11,
};

// Which sliders show while every colour channel is painted: kept for the whole run.
extern LONG SlidersPaletteSet;  // 1 RGB, 2 HSV

// Closes the palette when it is open, else builds and shows it; the library's current
// palette is as it was afterwards.
void ToggleSlidersPalette();
