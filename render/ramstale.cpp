// Least body until the RAM player keeps its cached frames; weak, so the real one replaces it.
#include "ramstale.h"

// Will report whether any cached frame of any RAM clip is marked stale.
[[gnu::weak]] LONG HasStaleRamFrames() { return 0; }
