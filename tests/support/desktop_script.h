// Tests of the program on a real desktop (an X server with a window manager, see
// tests/support/with_desktop.sh): input comes from outside, through the X server (xdotool), as
// a user's would, and nothing sleeps. A script's steps run as a job of the library, stepped by
// whatever loop is running (a modal dialog's too), each waiting for its condition with a
// deadline and a rescue that ends what it waited in.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "qk_drive.h"
#include "qklib.h"
#include "support/program_tour.h"
#include "support/testenv.h"

namespace velmotest {

inline bool OnDesktop() { return getenv("VELMO_DESKTOP") != nullptr; }

inline void XDo(const std::string& args) { Shell("timeout 10 xdotool " + args + " 2>&1"); }

// Runs the program's loop, real input included, until the condition holds (true) or the
// milliseconds have passed (false).
inline bool WaitFor(std::function<bool()> condition, LONG ms) {
  return QkRunUntilQk([](void* c) { return (*static_cast<std::function<bool()>*>(c))() ? 1 : 0; }, ms, &condition) != 0;
}

// Where the point of a gadget is on the screen, as xdotool takes it.
inline std::string ScreenPoint(QkItem* item, LONG x, LONG y) {
  LONG sx = 0, sy = 0;
  QkGadgetScreenPointQk(item, x, y, &sx, &sy);
  return std::to_string(sx) + " " + std::to_string(sy);
}

// The window the window manager has given the keyboard to.
inline bool ActiveWindowIs(ULONG id) { return id && Shell("xdotool getactivewindow 2>/dev/null") == std::to_string(id); }

// Runs the program's loop, real input included, until the condition holds (at most 8 s).
inline bool Until(std::function<bool()> condition) {
  static std::function<bool()> ready;
  ready = std::move(condition);
  const int done = QkRunUntilQk([](void*) { return ready() ? 1 : 0; }, 8000, nullptr);
  ready = nullptr;
  return done == 1;
}

struct Step {
  std::string what;
  std::function<bool()> ready;
  std::function<void()> act;
};

struct JobScript {
  std::vector<Step> steps;
  std::function<void()> rescue;
  size_t next = 0;
  bool failed = false;
  std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
};

inline intptr_t ScriptStep(QkJob* job, int message) {
  if (message != QK_JOB_STEP) return 1;
  auto* s = static_cast<JobScript*>(job->record);
  if (s->next >= s->steps.size() || s->failed) {
    AbortJobQk(job);
    return 1;
  }
  Step& step = s->steps[s->next];
  if (step.ready && !step.ready()) {
    if (std::chrono::steady_clock::now() - s->since > std::chrono::seconds(8)) {
      s->failed = true;
      ADD_FAILURE() << "timed out waiting: " << step.what;
      if (s->rescue) s->rescue();
    }
    return 1;
  }
  ++s->next;
  s->since = std::chrono::steady_clock::now();
  if (step.act) step.act();
  return 1;
}

inline void Start(JobScript* script) {
  script->since = std::chrono::steady_clock::now();
  QkJob* job = AddJobQk(ScriptStep, nullptr);
  job->record = script;
  StartJobQk(job, nullptr);
}

}  // namespace velmotest
