// What the transport needs of the RAM player above it: while a RAM player window is active,
// the transport moves that window's time at that window's rate. The render layer puts the RAM
// player's calls in at start-up; until then no RAM window exists (time 0, rate 0, nothing to
// move).
#pragma once

#include "qklib.h"

struct TimelineServiceCalls {
  // RamPlayer::GetTime, RamPlayer::SetTime (clamped to the clip, posts 0x2 without
  // dispatching), RamPlayer::GetFrameRate of the active window.
  double (*RamPlayerGetTime)();
  void (*RamPlayerSetTime)(double time);
  double (*RamPlayerGetFrameRate)();
};

extern TimelineServiceCalls TimelineServices;
