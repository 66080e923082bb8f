#include "timeline.h"

#include "document/document_services.h"
#include "timeline/commands_pending.h"

TimelineGadgetState* TimelinePaletteGadget = nullptr;

// Playback comes with the transport; with nothing playing, stop changes nothing.
void RunTransportCommand(LONG) {}

void ClearTimelineRows(TimelineGadgetState*) {}
void ResetTimeline(TimelineGadgetState*) {}

void ToggleFrameControlsPalette() {}
void ToggleTimelinePalette() {}
void ToggleFilmStripPalette() {}

void InstallTimelineServices() {
  DocumentServices.StopTransport = [] { RunTransportCommand(TRANSPORT_STOP); };
  DocumentServices.RefreshFilmStrip = RefreshFilmStrip;
}
