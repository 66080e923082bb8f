// What the timeline needs of the layers above it. The RAM player: while a RAM player window
// is active, the transport moves that window's time at that window's rate (until the render
// layer puts its calls in no RAM window exists: time 0, rate 0, nothing to move). The
// effects: the effects-list entry an effect's channel group stands for (until the effects
// are in there are no effect rows: null). The program: a menu command run as the menus run
// it (the timeline's double clicks open the document and footage settings; until the program
// is in there is no dispatcher: nothing happens).
#pragma once

#include "qklib.h"

struct Channel;
struct Document;
struct EffectEntry;

struct TimelineServiceCalls {
  // RamPlayer::GetTime, RamPlayer::SetTime (clamped to the clip, posts 0x2 without
  // dispatching), RamPlayer::GetFrameRate of the active window.
  double (*RamPlayerGetTime)();
  void (*RamPlayerSetTime)(double time);
  double (*RamPlayerGetFrameRate)();
  // RamPlayer::CopyActiveFrameNative and RamPlayer::CopyFrameNative: a RAM frame copied or
  // scaled into a display bitmap; 0 when there is none.
  LONG (*RamPlayerCopyActiveFrameNative)(QkNativeBitmap* bitmap, double time);
  LONG (*RamPlayerCopyFrameNative)(Document* document, QkNativeBitmap* bitmap, double time);
  EffectEntry* (*EffectEntryOfGroup)(Channel* group);
  void (*DoCommand)(LONG code);
};

extern TimelineServiceCalls TimelineServices;
