/*
 * Connects the document and engine layers to the timeline by filling their function pointers, so
 * those layers can call upward without including it.
 */
#include "timeline.h"

#include "document/document_services.h"
#include "engine/engine_services.h"
#include "timeline/timeline_strings.h"

void InstallTimelineServices() {
  RegisterStringBlock(&TimelineStrings);
  DocumentServices.StopTransport = [] { RunTransportCommand(TRANSPORT_STOP); };
  DocumentServices.RefreshFilmStrip = RefreshFilmStrip;
  DocumentServices.FreeTimelineViewState = ReleaseTimelineViewState;
  DocumentServices.TimelineForgetObject = TimelineForgetObject;
  DocumentServices.GetTimelineTrackEnabled = GetTimelineTrackEnabled;
  DocumentServices.SetTimelineTrackEnabled = SetTimelineTrackEnabled;
  // The palette's gadget is looked up at each call, not at installation.
  EngineServices.ShowTimelineChannels = [](Channel* const* channels, LONG count) {
    ShowTimelineChannels(TimelinePaletteGadget, channels, count);
  };
}
