#include "render/render_services.h"

namespace {
intptr_t NoRangeBar(QkHookMessage*) { return 1; }
}  // namespace

RenderServiceCalls RenderServices = {
    NoRangeBar,  // TimeRangeBarHook
};
