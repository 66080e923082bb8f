// Least body of the Photoshop filter host until it is built: no
// instance can be made, so such an effect is not applied (and says so in the trace). Weak,
// so the real ones replace them.
#include "effects/hosts_pending.h"

#include "qklib.h"

[[gnu::weak]] PluginInstance* NewPhotoshopFilterPlugin() {
  DebugTraceQk("pending: PhotoshopFilterPlugin");
  return nullptr;
}
