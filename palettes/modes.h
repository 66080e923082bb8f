// The Modes palette (palette 5): the whole current paint state, and while the Edit Objects
// tool edits objects theirs: the two colour wells, the brush, opacity, the draw mode and its
// pressure, Preserve Transparency and the paint source with its clone settings.
#pragma once

#include "qklib.h"

enum : LONG { PALETTE_MODES = 5 };

enum : LONG {
  MODES_FOREGROUND = 200,
  MODES_BACKGROUND = 201,
  MODES_OPACITY = 202,
  MODES_BRUSH = 204,
  MODES_SEPARATOR_1 = 205,
  MODES_MODE = 206,
  MODES_PRESSURE = 207,
  MODES_PRESERVE_TRANSPARENCY = 208,
  MODES_SEPARATOR_2 = 209,
  MODES_SOURCE = 210,
  MODES_EDIT_GRADIENT = 211,
  MODES_DOCUMENT = 212,
  MODES_SET_CLONE = 300,
  MODES_LOCK = 301,
  MODES_FRAME = 302,
};

// Closes the palette when it is open, else builds and shows it; the library's current
// palette is as it was afterwards.
void ToggleModesPalette();

