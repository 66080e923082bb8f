// Palettes of later work that the built ones already open.
#pragma once

#include "qklib.h"

// Builds and shows the Edit Gradient palette (12), or brings it to the front when open.
void OpenEditGradientPalette();
