// The transport: one entry point with thirteen codes that moves the current time of the
// current document (or of the active RAM player window), the seek every time change of the
// user interface goes through, the time getters, and the playback job that plays in real time
// forward or backward.
#pragma once

#include "qklib.h"

// Transport codes.
enum : LONG {
  TRANSPORT_FIRST_FRAME = 0,
  TRANSPORT_PREVIOUS_FRAME = 1,
  TRANSPORT_PLAY_BACKWARD = 2,
  TRANSPORT_SCRUB_PLAY_BACKWARD = 3,
  TRANSPORT_PLAY_FORWARD = 4,
  TRANSPORT_SCRUB_PLAY_FORWARD = 5,
  TRANSPORT_STOP = 6,
  TRANSPORT_NEXT_FRAME = 7,
  TRANSPORT_LAST_FRAME = 8,
  TRANSPORT_RECORD = 9,
  TRANSPORT_PREVIOUS_KEY = 10,
  TRANSPORT_NEXT_KEY = 11,
  TRANSPORT_GO_TO_TIME = 12,
};

// PlayState: what the play commands last asked for (not whether the job runs).
enum : LONG { PLAY_STOPPED = 0, PLAY_FORWARD = 1, PLAY_BACKWARD = 2 };

extern LONG PlayState;
extern QkJob* PlaybackJob;     // null when stopped
extern LONG PlayDirection;     // +1 forward, -1 backward
extern LONG PlayScrubMode;     // frames posted as scrub changes (0x4), the overlays left on
extern double PlayStartTime;   // where the job started (frames)
extern double PlayFrameCount;  // advances the job must have made when it next advances
extern QkTimer PlayTimer;      // started at the job's start

// Runs one transport code; every code but 6 and the play codes stops playback first. Codes
// above 12 only refresh the Frame Controls' play buttons.
void RunTransportCommand(LONG code);
// Sets the current time, clamped to 0..last frame, and dispatches change 0x2 (a full render)
// or, for scrub, 0x4; with a RAM player window active, that window's time instead.
void SeekDocumentTime(double time, LONG scrub);

// The active RAM window's time, else the current document's, else 0.
double GetTransportTime();
// The frame range's first and last frame (RAM window, else document; 0 with neither).
LONG GetTransportFirstFrame();
LONG GetTransportLastFrame();
// The current object's previous (next) key time, else its start (end) frame; -1 without a
// current object, 0 without a document.
double GetPrevKeyTime();
double GetNextKeyTime();
// The RAM window's rate; 0 without a document; 30 without a background clip; the clip's.
double GetTransportFrameRate();

// Start playing in the direction (a running job only turns), and stop.
void StartPlayForward(LONG scrub);
void StartPlayBackward(LONG scrub);
void StopPlayback();
// The playback job's step function (1 start, 2 step, 3 end); always 1.
intptr_t PlaybackJobStep(QkJob* job, int message);
