#include "tools/tool_services.h"

namespace {

void NoPicks() {}
void NoRamWindows(LONG) {}

}  // namespace

ToolServiceCalls ToolServices = {
    NoPicks,       // CancelEffectPicks
    NoRamWindows,  // RamPlayerSetToolMode
};
