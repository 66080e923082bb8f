// Transport, the Timeline, Frame Controls and Film Strip palettes.
#pragma once

#include "qklib.h"

struct TimelineGadgetState;
extern TimelineGadgetState* TimelinePaletteGadget;

// Transport commands 0..12; 6 stops whatever plays.
void RunTransportCommand(LONG command);
enum : LONG { TRANSPORT_STOP = 6 };

// Puts the timeline's calls into the services of the layers below it; the program does it
// once at start-up.
void InstallTimelineServices();

void ClearTimelineRows(TimelineGadgetState* state);
void ResetTimeline(TimelineGadgetState* state);

void ToggleFrameControlsPalette();
void ToggleTimelinePalette();
void ToggleFilmStripPalette();
