// Least body of the After Effects host until it is built: no instance can be made, so such
// an effect is not applied (and says so in the trace). Weak, so the real one replaces it.
#include "effects/hosts_pending.h"

#include "qklib.h"

[[gnu::weak]] PluginInstance* NewAfterEffectsPlugin() {
  DebugTraceQk("pending: AfterEffectsPlugin");
  return nullptr;
}
