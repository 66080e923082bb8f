// Least body of the film strip until it is built; it says it was reached in the trace.
// Weak, so the real one replaces it.
#include "commands_pending.h"

[[gnu::weak]] LONG RefreshFilmStrip(LONG dropCache) {
  DebugTraceQk("pending: RefreshFilmStrip %d", (int)dropCache);
  return 0;
}
