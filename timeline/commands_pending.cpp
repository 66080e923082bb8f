// Least bodies of the timeline commands until the timeline and film strip are built; each
// says it was reached in the trace. Weak, so the real ones replace them.
#include "commands_pending.h"

#define PENDING [[gnu::weak]]

PENDING void ToggleTimelineGraph() { DebugTraceQk("pending: ToggleTimelineGraph"); }
PENDING LONG RefreshFilmStrip(LONG dropCache) {
  DebugTraceQk("pending: RefreshFilmStrip %d", (int)dropCache);
  return 0;
}
