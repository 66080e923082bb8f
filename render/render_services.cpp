#include "render/render_services.h"

#include "core/servicehooks.h"

namespace {
intptr_t NoRangeBar(QkHookMessage*) { return 1; }
}  // namespace

// Every hook in field order: its name, its default and the layer whose call it is.
#define RENDER_SERVICE_HOOKS(X) X(TimeRangeBarHook, NoRangeBar, "app")

DEFINE_SERVICE_HOOKS(RenderService, RENDER_SERVICE_HOOKS);
