#include "timeline.h"

TimelineGadgetState* TimelinePaletteGadget = nullptr;

// Playback comes with the transport; with nothing playing, stop changes nothing.
void RunTransportCommand(LONG) {}

void ClearTimelineRows(TimelineGadgetState*) {}
void ResetTimeline(TimelineGadgetState*) {}

void ToggleFrameControlsPalette() {}
void ToggleTimelinePalette() {}
void ToggleFilmStripPalette() {}
