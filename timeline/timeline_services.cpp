// The calls of the layers above as the timeline reaches them before those layers put their
// own in.
#include "timeline/timeline_services.h"

namespace {

double NoRamTime() { return 0.0; }
void NoRamWindow(double) {}
double NoRamRate() { return 0.0; }
EffectEntry* NoEffects(Channel*) { return nullptr; }
void NoDispatcher(LONG) {}

}  // namespace

TimelineServiceCalls TimelineServices = {
    NoRamTime,     // RamPlayerGetTime
    NoRamWindow,   // RamPlayerSetTime
    NoRamRate,     // RamPlayerGetFrameRate
    NoEffects,     // EffectEntryOfGroup
    NoDispatcher,  // DoCommand
};
