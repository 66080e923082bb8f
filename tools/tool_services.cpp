#include "tools/tool_services.h"

#include "core/servicehooks.h"

namespace {

void NoPicks() {}
void NoRamWindows(LONG) {}
void NoRamZoom(double) {}

}  // namespace

// Every hook in field order: its name, its default and the layer whose call it is.
#define TOOL_SERVICE_HOOKS(X)                       \
  X(CancelEffectPicks, NoPicks, "effects")          \
  X(RamPlayerSetToolMode, NoRamWindows, "render")   \
  X(RamPlayerSetZoom, NoRamZoom, "render")          \
  X(TrackerRefreshParentList, NoPicks, "tracker")

DEFINE_SERVICE_HOOKS(ToolService, TOOL_SERVICE_HOOKS);
