// A test's tour of the running program: what it does once the program's own loop runs (the
// tour starts as a job when the splash comes up), after which the program quits. Watch is
// the palette watch that starts it; a test may watch the palettes itself through watch.
#pragma once

#include <functional>

#include "app/startup.h"
#include "qklib.h"

namespace velmotest {

struct ProgramTour {
  std::function<void()> tour;
  std::function<void(QkPalette*, int)> watch;
  bool started = false, toured = false;
};

inline ProgramTour& Tour() {
  static ProgramTour t;
  return t;
}

inline intptr_t TourStep(QkJob* job, int message) {
  ProgramTour& t = Tour();
  if (message != QK_JOB_STEP || t.toured) return 1;
  t.toured = true;
  if (t.tour) t.tour();
  AbortJobQk(job);
  ExitQk();
  return 1;
}

inline void WatchForTour(void*, QkPalette* p, int event) {
  ProgramTour& t = Tour();
  if (event == QK_EV_SHOWN && PaletteIdQk(p) == PALETTE_SPLASH && !t.started) {
    t.started = true;
    StartJobQk(AddJobQk(TourStep, nullptr), nullptr);
  }
  if (t.watch) t.watch(p, event);
}

// Ready for the next run of the program.
inline void ResetTour() {
  ProgramTour& t = Tour();
  t.started = t.toured = false;
}

}  // namespace velmotest
