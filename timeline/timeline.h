// Transport, the Timeline, Frame Controls and Film Strip palettes.
#pragma once

#include "qklib.h"

struct TimelineGadgetState;
extern TimelineGadgetState* TimelinePaletteGadget;

// Transport commands 0..12; 6 stops whatever plays.
void RunTransportCommand(LONG command);
enum : LONG { TRANSPORT_STOP = 6 };

void ClearTimelineRows(TimelineGadgetState* state);
void ResetTimeline(TimelineGadgetState* state);

void ToggleFrameControlsPalette();
void ToggleTimelinePalette();
void ToggleFilmStripPalette();
