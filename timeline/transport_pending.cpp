// Until the transport is built no frame job runs. Weak, so the transport's own replaces it.
#include "timeline/transport_pending.h"

[[gnu::weak]] LONG FrameJobRunning = 0;
