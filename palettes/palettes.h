// Paint palettes and their sets: brushes, modes, swatches, picker, mixer, sliders.
#pragma once

#include "palettes/mixer.h"
#include "palettes/mixingareas.h"
#include "palettes/modes.h"
#include "palettes/brushes.h"
#include "palettes/editbrush.h"
#include "palettes/editgradient.h"
#include "palettes/picker.h"
#include "palettes/sliders.h"
#include "palettes/swatches.h"
#include "palettes/swatchsets.h"
#include "qklib.h"

// Frees the names of the swatch sets and mixing areas found.
void FreeSetNameLists();
