// qk_time.h - the library clock and timers (qk_time.cpp).
#pragma once

#include <cstdint>

#include "qk_types.h"

// ---------------------------------------------------------------------------------------
// Time
// ---------------------------------------------------------------------------------------
struct QkTimer {
  int64_t start;  // clock reading (microseconds) at StartTimerQk
};
void StartTimerQk(QkTimer* timer);
// Milliseconds since StartTimerQk; monotonic.
LONG ElapsedTimeQk(QkTimer* timer);
// Milliseconds of the library clock since it began (monotonic).
int64_t ClockMillisQk();
