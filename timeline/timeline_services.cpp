// The RAM player's calls as the transport reaches them before the render layer puts its own in.
#include "timeline/timeline_services.h"

namespace {

double NoRamTime() { return 0.0; }
void NoRamWindow(double) {}
double NoRamRate() { return 0.0; }

}  // namespace

TimelineServiceCalls TimelineServices = {
    NoRamTime,    // RamPlayerGetTime
    NoRamWindow,  // RamPlayerSetTime
    NoRamRate,    // RamPlayerGetFrameRate
};
