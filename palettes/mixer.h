// The Mixer palette (palette 9): a painting surface on which colours are smeared and mixed
// with the foreground colour, or picked as the foreground or background colour, and the
// menu of the named mixing areas.
#pragma once

#include "qklib.h"

enum : LONG { PALETTE_MIXER = 9, PALETTE_NEW_MIXING_AREA = 28 };
enum : LONG { MIXER_SURFACE = 1, MIXER_MENU = 2, MIXER_CLEAR = 3, MIXER_MIX = 4 };

// Closes the palette when it is open, else builds and shows it; the library's current
// palette is as it was afterwards.
void ToggleMixerPalette();
// Sets the "Mix" toggle from MixEnabled while the palette is open.
void ShowMixEnabled();

// The qualifier keys of the colour palettes: with the alternate key a pick takes the
// background colour; the constrain key paints (Mixer) or stores (Swatches); the subtract
// key (Meta, or Ctrl, which the window managers leave to the program) picks (Mixer) or
// deletes (Swatches).
constexpr ULONG PALETTE_KEY_BACKGROUND = 0x800;
constexpr ULONG PALETTE_KEY_CONSTRAIN = 0x400;
constexpr ULONG PALETTE_KEY_SUBTRACT = 0x200 | 0x1000;
