// The Frame Controls palette (4): a bar of image buttons that send transport codes, the loop
// switch, and the time display that scrubs the time when dragged and opens Go To Time when
// clicked.
#pragma once

#include "qklib.h"

// Gadgets of the palette.
enum : LONG {
  FC_FIRST_FRAME = 0,
  FC_PREVIOUS_FRAME = 1,
  FC_PLAY_BACKWARD = 2,
  FC_PLAY_FORWARD = 3,
  FC_STOP_BACKWARD = 4,  // in the place of play backward while playing backward
  FC_STOP_FORWARD = 5,   // in the place of play forward while playing forward
  FC_NEXT_FRAME = 6,
  FC_LAST_FRAME = 7,
  FC_PREVIOUS_KEY = 9,
  FC_NEXT_KEY = 10,
  FC_LOOP_OFF = 11,      // shown while LoopPlay is off: a click turns it on
  FC_LOOP_ON = 12,       // shown while it is on: a click turns it off
  FC_TIME = 13,
};

// Closes the palette when it is open, else builds and shows it (command HideShowFrameControls).
void ToggleFrameControlsPalette();
// With the palette open: the stop buttons in the place of the play button of the direction
// that plays (PlayState 1 forward, 2 backward), the play buttons otherwise.
void ShowFrameControlsPlayButtons(LONG playState);
// The time display's gadget hook.
intptr_t FrameControlsTimeHook(QkHookMessage* message);
