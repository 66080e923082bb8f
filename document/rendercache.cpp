#include "rendercache.h"

#include "qklib.h"

// Will free the oldest object caches beyond the budget; until objects keep caches there is
// nothing to free.
void TrimObjectCaches() { DebugTraceQk("object caches trimmed"); }
