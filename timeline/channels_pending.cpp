// Least body of revealing channels in the timeline until the Timeline palette is built; it
// says it was reached in the trace. Weak, so the real one replaces it.
#include "timeline/channels_pending.h"

[[gnu::weak]] void ShowTimelineChannels(Channel* const*, LONG count) {
  DebugTraceQk("pending: ShowTimelineChannels %d", (int)count);
}
