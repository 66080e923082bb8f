// Least bodies of the object-making commands until the shapes and operations are built;
// each says it was reached in the trace. Weak, so the real ones replace them.
#include "commands_pending.h"

#define PENDING [[gnu::weak]]

// The Shadow Options and Object Options palettes.
PENDING void OpenShadowOptions() { DebugTraceQk("pending: OpenShadowOptions"); }
