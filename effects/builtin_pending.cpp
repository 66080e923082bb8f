// Least bodies of the built-in effects until they are built: asked to describe themselves
// they answer 0, so nothing is registered for them. Weak, so the real ones replace them.
#include "effects/builtin_pending.h"

[[gnu::weak]] intptr_t ColorCorrectionEntry(PluginInterfaceRecord*, int32_t) {
  DebugTraceQk("pending: ColorCorrectionEntry");
  return 0;
}
[[gnu::weak]] intptr_t StabilizeEffectEntry(PluginInterfaceRecord*, int32_t) {
  DebugTraceQk("pending: StabilizeEffectEntry");
  return 0;
}
