// The Tracker palette's own gadgets: the summary label, the section headings drawn as a
// caption on an etched rule, and the result view, the match images a tracker kept during
// analysis, scrubbed by dragging and played by a click.
#pragma once

#include "qklib.h"

struct TrackerManager;

// The summary label: the text its user data points at, else "(value)".
intptr_t TrackerLabelHook(QkHookMessage* message);
// A heading: the caption its user data points at.
intptr_t TrackerHeadingHook(QkHookMessage* message);
// The result view: its user data is the match-image list (ResultSnapshots by time) of the
// current tracker, or null; its value the time shown.
intptr_t TrackerResultViewHook(QkHookMessage* message);

// The result view of the open palette shows the time (nothing while the palette is closed).
void SetResultViewTime(TrackerManager* manager, double time);
// Ends a play of the result view (the palette closes).
void StopResultViewPlay();

// Item flag of the result view: a play is drawing it.
enum : ULONG { RESULT_VIEW_PLAYING = 0x2 };
// The play's rate: images a second.
constexpr LONG RESULT_VIEW_RATE = 30;
