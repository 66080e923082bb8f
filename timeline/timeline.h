// Transport, the Timeline, Frame Controls and Film Strip palettes.
#pragma once

#include "qklib.h"
#include "timeline/filmstrip.h"
#include "timeline/framecontrols.h"
#include "timeline/timelinegadget.h"
#include "timeline/timelinepalette.h"
#include "timeline/transport.h"

// Puts the timeline's calls into the services of the layers below it and registers its
// texts; the program does it once at start-up.
void InstallTimelineServices();
