#include "tools/tool_services.h"

#include "core/servicehooks.h"

namespace {

void NoPicks() {}
void NoRamWindows(LONG) {}

}  // namespace

// Every hook in field order: its name, its default and the layer whose call it is.
#define TOOL_SERVICE_HOOKS(X)                       \
  X(CancelEffectPicks, NoPicks, "effects")          \
  X(RamPlayerSetToolMode, NoRamWindows, "render")

const ToolServiceCalls ToolServiceDefaults = {TOOL_SERVICE_HOOKS(SERVICE_HOOK_DEFAULT)};
ToolServiceCalls ToolServices = ToolServiceDefaults;
const ServiceHookInfo ToolServiceHooks[] = {TOOL_SERVICE_HOOKS(SERVICE_HOOK_INFO)};
const size_t ToolServiceHookCount = sizeof ToolServiceHooks / sizeof ToolServiceHooks[0];
static_assert(sizeof ToolServiceHooks / sizeof ToolServiceHooks[0] * sizeof(void (*)()) == sizeof(ToolServiceCalls),
              "every hook is listed");
