// Palettes of later work that the built ones already open.
#pragma once

#include "qklib.h"

// Builds and shows the Edit Gradient palette (12), or brings it to the front when open.
void OpenEditGradientPalette();
// Builds and shows the Edit Brush palette (13), or brings it to the front when open.
void OpenEditBrushPalette();
// Closes the Brushes palette (7) when it is open, else builds and shows it.
void ToggleBrushesPalette();
