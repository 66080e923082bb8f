#include "timeline.h"

#include "document/document_services.h"
#include "timeline/commands_pending.h"
#include "timeline/timeline_strings.h"

TimelineGadgetState* TimelinePaletteGadget = nullptr;

void ClearTimelineRows(TimelineGadgetState*) {}
void ResetTimeline(TimelineGadgetState*) {}

void ToggleTimelinePalette() {}
void ToggleFilmStripPalette() {}

void InstallTimelineServices() {
  RegisterStringBlock(&TimelineStrings);
  DocumentServices.StopTransport = [] { RunTransportCommand(TRANSPORT_STOP); };
  DocumentServices.RefreshFilmStrip = RefreshFilmStrip;
}
