// The library clock, in microseconds. Real mode reads the steady clock; manual mode (for
// tests and scripted runs) starts at 0 and moves only when told to, plus a fixed step at
// every reading so that loops waiting for time to pass still end.
#include <atomic>
#include <chrono>
#include <climits>

#include "qklib.h"
#include "qk_drive.h"

namespace {

std::atomic<int> clockMode{QK_CLOCK_REAL};
std::atomic<int64_t> manualMicros{0};
std::atomic<int64_t> manualStepMicros{0};

int64_t RealMicros() {
  // Counted from the first reading so the values stay small.
  static const auto origin = std::chrono::steady_clock::now();
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - origin)
      .count();
}

// The reading without the per-reading step.
int64_t PeekMicros() {
  if (clockMode.load() == QK_CLOCK_MANUAL) return manualMicros.load();
  return RealMicros();
}

// A reading that counts as one: the manual clock first moves by its step.
int64_t ReadMicros() {
  if (clockMode.load() == QK_CLOCK_MANUAL) {
    int64_t step = manualStepMicros.load();
    return manualMicros.fetch_add(step) + step;
  }
  return RealMicros();
}

}  // namespace

void QkSetClockQk(int mode, LONG stepPerReading) {
  if (mode == QK_CLOCK_MANUAL) {
    manualStepMicros.store(stepPerReading > 0 ? int64_t{stepPerReading} * 1000 : 0);
    manualMicros.store(0);
    clockMode.store(QK_CLOCK_MANUAL);
  } else {
    clockMode.store(QK_CLOCK_REAL);
    RealMicros();  // fixes the origin if nothing read the clock yet
  }
}

void QkAdvanceClockQk(LONG ms) {
  if (ms > 0) manualMicros.fetch_add(int64_t{ms} * 1000);
}

void StartTimerQk(QkTimer* timer) {
  if (timer) timer->start = PeekMicros();
}

LONG ElapsedTimeQk(QkTimer* timer) {
  if (!timer) return 0;
  int64_t ms = (ReadMicros() - timer->start) / 1000;
  // A timer started under the other clock mode can be ahead of this one.
  if (ms < 0) return 0;
  return ms > INT32_MAX ? INT32_MAX : static_cast<LONG>(ms);
}

int64_t ClockMillisQk() { return ReadMicros() / 1000; }
