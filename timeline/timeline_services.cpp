// The calls of the layers above as the timeline reaches them before those layers put their
// own in.
#include "timeline/timeline_services.h"

namespace {

double NoRamTime() { return 0.0; }
void NoRamWindow(double) {}
double NoRamRate() { return 0.0; }
LONG NoActiveFrame(QkNativeBitmap*, double) { return 0; }
LONG NoRamFrame(Document*, QkNativeBitmap*, double) { return 0; }
EffectEntry* NoEffects(Channel*) { return nullptr; }
void NoDispatcher(LONG) {}

}  // namespace

TimelineServiceCalls TimelineServices = {
    NoRamTime,     // RamPlayerGetTime
    NoRamWindow,   // RamPlayerSetTime
    NoRamRate,     // RamPlayerGetFrameRate
    NoActiveFrame, // RamPlayerCopyActiveFrameNative
    NoRamFrame,    // RamPlayerCopyFrameNative
    NoEffects,     // EffectEntryOfGroup
    NoDispatcher,  // DoCommand
};
