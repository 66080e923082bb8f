// Least body of applying an effect until the effect hosts are built. Weak, so the real one
// replaces it.
#include "commands_pending.h"

#include "qklib.h"

// Adds the plug-in's effect to the selected objects and opens its palette.
[[gnu::weak]] void ApplyEffectToSelection(void*) { DebugTraceQk("pending: ApplyEffectToSelection"); }
