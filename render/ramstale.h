// Whether the RAM player holds frames that edits made stale (the Update Ram Player item).
#pragma once

#include "qklib.h"

// Nonzero when a cached RAM frame is stale.
LONG HasStaleRamFrames();
