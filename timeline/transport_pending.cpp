// Least bodies of the transport's frame-job flags; weak, so the transport's own replace them.
#include "transport_pending.h"

// Will be set and read by every frame job and the renders they drive.
[[gnu::weak]] LONG FrameJobRunning = 0;
[[gnu::weak]] LONG ObjectCacheSuspended = 0;
