// What the paint palettes need of the layers above them: the parked drawing tool, whose
// kind decides which draw modes the Modes palette offers. Each layer puts its own calls in
// at start-up; until then each call does the least the palettes need alone (no tool is
// parked).
#pragma once

#include "qklib.h"

struct PaletteServiceCalls {
  // Tools: 1 with the number and flags of the drawing tool parked under a temporary tool,
  // 0 when none is parked.
  LONG (*ParkedToolInfo)(LONG* index, ULONG* flags);
};

extern PaletteServiceCalls PaletteServices;

// Puts the palettes' calls into the services of the layers below them (the Coordinates
// read-outs of the document windows, the Color Picker of the paint objects, the end of a
// clone-source pick) and registers their texts; the program does it once at start-up.
void InstallPalettesServices();

// Every gadget event of a paint palette first stops playback and a tracking run.
void StopPlaybackAndTracking();
// Palettes leave their displays alone while playback runs with "Update UI During PlayBack"
// off.
bool PaletteUpdatesHeld();
