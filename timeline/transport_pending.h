// The frame-job flags of the transport, until the transport keeps them itself.
#pragma once

#include "qklib.h"

// Set while a job renders frames one after another (playback, rendering, RAM loads and
// updates, tracking, Commit Edits): palettes skip their updates unless PlayUpdateUI is on.
extern LONG FrameJobRunning;
// Set while such a job runs: object render caches are neither read nor captured.
extern LONG ObjectCacheSuspended;
