// Least bodies of the palettes still to come; each says it was reached in the trace. Weak,
// so the real ones replace them.
#include "palettes/palettes_pending.h"

#define PENDING [[gnu::weak]]

PENDING void OpenEditGradientPalette() { DebugTraceQk("pending: OpenEditGradientPalette"); }
