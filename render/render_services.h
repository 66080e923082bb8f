// What the render dialogs need of the program above them: the time range bar's gadget hook.
// The program puts its own in at start-up; until then the bar draws nothing and reports
// nothing.
#pragma once

#include <cstddef>

#include "qklib.h"

struct RenderServiceCalls {
  // HandleTimeRangeBar: the bar keeps the first frame in the item's min, the last in max,
  // the number of frames in count, the largest length in value; its user data points at the
  // rate (a double).
  intptr_t (*TimeRangeBarHook)(QkHookMessage* message);
};

extern RenderServiceCalls RenderServices;
// The calls as they stand before any layer puts its own in, and each one's name and layer.
struct ServiceHookInfo;
extern const RenderServiceCalls RenderServiceDefaults;
extern const ServiceHookInfo RenderServiceHooks[];
extern const size_t RenderServiceHookCount;
