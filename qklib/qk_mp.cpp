// Fork and semaphores. MPForkQk hands the parts of a job to a pool of helper threads that
// lives for the whole run (creating threads per fork would cost more than small jobs do);
// the calling thread takes parts as well. Parts are claimed from a shared counter, so a
// fork may have more parts than there are threads.
//
// A fork wakes only as many helpers as it has parts beyond the caller's, always the first
// ones (the rest stay asleep and their caches cold for nobody). A helper that finishes
// spins a short while before it sleeps, so that forks in quick succession (the strokes of
// a render) do not pay a wake-up each. Once the caller has run out of parts it takes back
// the posts that no helper has picked up yet, so it never waits for a wake-up that brings
// no work. MPForkWorkQk sizes the thread count by the job's work (a thread must pay for what
// handing it work costs) and cuts the job into a few parts a thread, so that a helper that
// wakes late, or a thread the system takes away for a while, leaves its share to the others.
//
// Sleeping helpers are woken by whoever runs: the caller and every helper already woken take
// the next helper to wake from a shared counter. A wake-up costs the waker 5 to 20 µs (more
// on a virtual machine) and can hand the caller's processor to the helper it wakes (the
// system prefers a thread that slept); that helper then wakes the rest, instead of the
// whole fork waiting for the caller's turn. (Each thread waking only two, as a tree, measured
// slower for frame-sized jobs on a loaded machine: the later wakes wait for a processor.)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include <sched.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "qk_private_base.h"
#include "qk_drive.h"
#include "qklib.h"

namespace {

constexpr LONG kMaxParts = 100000;

// The least work (in the units of MPForkWorkQk: about a nanosecond of one processor's time)
// that pays for a part of its own. Posting a part and waking its helper costs 5 to 30 µs on a
// loaded machine (bench_fork measures it), and a part should be several times that.
constexpr double kWorkPerPart = 150'000;

// Parts a thread of a job sized by its work.
constexpr LONG kPartsPerThread = 4;

// How long a helper that has run out of work keeps looking for the next fork.
constexpr auto kHelperSpin = std::chrono::microseconds(60);

std::atomic<int> forkMode{QK_FORK_PARALLEL};
std::atomic<LONG> processorUseOverride{0};
std::atomic<double> workPerPartOverride{0};

// True on a thread while it runs a part: a fork from there runs serially on that thread,
// which also keeps a part from waiting on the pool it occupies.
thread_local bool inPart = false;

struct PartScope {
  bool saved = inPart;
  PartScope() { inPart = true; }
  ~PartScope() { inPart = saved; }
};

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#else
  std::this_thread::yield();
#endif
}

struct ForkJob {
  QkForkWorker worker = nullptr;
  void* data = nullptr;
  LONG parts = 0;
  LONG threads = 0;  // at most this many run parts, the caller among them
  std::atomic<LONG> nextPart{1};
  int posts = 0;                   // the helpers posted: the first posts of the pool's
  std::atomic<bool> posted{false};  // every post is stored: the wakes may begin
  std::atomic<int> nextWake{0};
};

void RunParts(ForkJob& job) {
  PartScope scope;
  for (;;) {
    LONG part = job.nextPart.fetch_add(1, std::memory_order_relaxed);
    if (part > job.parts) return;
    job.worker(part, job.parts, job.data);
  }
}

// A helper's post box: idle, a job posted for it, running that job, or told to stop.
enum : int { kIdle = 0, kPosted = 1, kRunning = 2, kStop = 3 };

struct alignas(64) Helper {
  std::atomic<int> state{kIdle};
  std::atomic<bool> sleeping{false};
  ForkJob* job = nullptr;  // written before kPosted is stored, read after it is claimed
  std::thread thread;
};

class ForkPool {
 public:
  ~ForkPool() { Stop(); }

  // False when another thread's fork holds the pool: the caller then runs the job itself.
  bool Run(ForkJob& job) {
    std::unique_lock<std::mutex> forkLock(forkMutex_, std::try_to_lock);
    if (!forkLock.owns_lock()) return false;
    StartThreads();
    const int posts = (int)std::min<LONG>(std::min(job.parts, job.threads) - 1, (LONG)helpers_.size());
    job.posts = posts;
    pending_.store(posts, std::memory_order_relaxed);
    for (int i = 0; i < posts; ++i) {
      Helper& h = *helpers_[i];
      h.job = &job;
      h.state.store(kPosted, std::memory_order_seq_cst);
    }
    job.posted.store(true, std::memory_order_seq_cst);
    WakeHelpers(job);
    RunParts(job);
    // Every part is claimed: take back the posts nobody has picked up.
    for (int i = 0; i < posts; ++i) {
      int expected = kPosted;
      if (helpers_[i]->state.compare_exchange_strong(expected, kIdle, std::memory_order_acq_rel))
        pending_.fetch_sub(1, std::memory_order_acq_rel);
    }
    // Then wait for those running parts.
    for (int spins = 0;; ++spins) {
      int left = pending_.load(std::memory_order_acquire);
      if (left == 0) break;
      if (spins < 4000) CpuRelax();
      else pending_.wait(left, std::memory_order_acquire);
    }
    return true;
  }

  void Shutdown() {
    std::lock_guard<std::mutex> forkLock(forkMutex_);
    Stop();
  }

 private:
  // Wakes the posted helpers that sleep, taking them from the job's shared counter: every
  // thread of the job wakes the next ones before its parts until none is left.
  void WakeHelpers(ForkJob& job) {
    if (!job.posted.load(std::memory_order_seq_cst)) return;
    for (;;) {
      const int i = job.nextWake.fetch_add(1, std::memory_order_relaxed);
      if (i >= job.posts) return;
      Helper& h = *helpers_[i];
      if (h.sleeping.load(std::memory_order_seq_cst)) h.state.notify_one();
    }
  }

  void StartThreads() {
    if (!helpers_.empty()) return;
    const int count = (int)GetProcessorsQk() - 1;
    for (int i = 0; i < count; ++i) helpers_.push_back(std::make_unique<Helper>());
    for (auto& h : helpers_) h->thread = std::thread([this, p = h.get()] { HelperLoop(*p); });
  }

  void Stop() {
    for (auto& h : helpers_) {
      h->state.store(kStop, std::memory_order_seq_cst);
      h->state.notify_one();
    }
    for (auto& h : helpers_) h->thread.join();
    helpers_.clear();
  }

  void HelperLoop(Helper& h) {
    auto spinUntil = std::chrono::steady_clock::now();
    for (;;) {
      int s = h.state.load(std::memory_order_acquire);
      if (s == kIdle) {
        // Look for the next fork a little while before sleeping.
        for (int i = 0; s == kIdle; ++i) {
          CpuRelax();
          s = h.state.load(std::memory_order_acquire);
          if ((i & 63) == 63 && std::chrono::steady_clock::now() >= spinUntil) break;
        }
        if (s == kIdle) {
          h.sleeping.store(true, std::memory_order_seq_cst);
          h.state.wait(kIdle, std::memory_order_seq_cst);
          h.sleeping.store(false, std::memory_order_relaxed);
          continue;
        }
      }
      if (s == kStop) return;
      if (s != kPosted || !h.state.compare_exchange_strong(s, kRunning, std::memory_order_acq_rel)) continue;
      WakeHelpers(*h.job);
      RunParts(*h.job);
      h.state.store(kIdle, std::memory_order_release);
      if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) pending_.notify_one();
      spinUntil = std::chrono::steady_clock::now() + kHelperSpin;
    }
  }

  std::mutex forkMutex_;  // one parallel fork at a time
  std::vector<std::unique_ptr<Helper>> helpers_;
  alignas(64) std::atomic<int> pending_{0};  // posts of the current fork not yet given back
};

ForkPool& Pool() {
  static ForkPool pool;
  return pool;
}

LONG ProcessorUse() {
  LONG use = processorUseOverride.load();
  if (use <= 0) {
    QkEnvironment* env = GetEnvironmentQk();
    use = env ? env->processorUse : GetProcessorsQk();
  }
  return use < 1 ? 1 : use;
}

void RunSerially(QkForkWorker worker, void* data, LONG parts, bool reversed) {
  PartScope scope;
  if (reversed) {
    for (LONG part = parts; part >= 1; --part) worker(part, parts, data);
  } else {
    for (LONG part = 1; part <= parts; ++part) worker(part, parts, data);
  }
}

LONG Fork(QkForkWorker worker, void* data, LONG parts, LONG threads) {
  int mode = forkMode.load();
  if (inPart || mode != QK_FORK_PARALLEL || parts == 1 || threads <= 1) {
    RunSerially(worker, data, parts, mode == QK_FORK_REVERSED);
    return 1;
  }
  ForkJob job;
  job.worker = worker;
  job.data = data;
  job.parts = parts;
  job.threads = threads;
  if (!Pool().Run(job)) RunSerially(worker, data, parts, false);
  return 1;
}

}  // namespace

LONG GetProcessorsQk() {
  // The processors this process may run on (taskset, a container's cpuset), not every one
  // the machine has: helpers beyond those only queue up behind one another.
  static const LONG count = [] {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
      const int n = CPU_COUNT(&allowed);
      if (n >= 1) return static_cast<LONG>(n);
    }
    unsigned n = std::thread::hardware_concurrency();
    return n < 1 ? LONG{1} : static_cast<LONG>(n);
  }();
  return count;
}

LONG MPForkQk(QkForkWorker worker, void* data, LONG largestParts) {
  if (!worker || largestParts <= 0) return 1;
  const LONG parts = std::min({largestParts, ProcessorUse(), kMaxParts});
  return Fork(worker, data, parts, parts);
}

LONG MPForkWorkQk(QkForkWorker worker, void* data, LONG largestParts, double work) {
  if (!worker || largestParts <= 0) return 1;
  const double perPart = workPerPartOverride.load() > 0 ? workPerPartOverride.load() : kWorkPerPart;
  const double paid = std::isfinite(work) && work >= 0 ? std::floor(work / perPart) : 1.0;
  const LONG byWork = (LONG)std::clamp(paid, 1.0, (double)kMaxParts);
  const LONG threads = std::min({largestParts, ProcessorUse(), byWork});
  // One thread: one part on the caller's thread. Else a few parts a thread.
  const LONG parts = threads <= 1 ? 1 : std::min({largestParts, threads * kPartsPerThread, kMaxParts});
  return Fork(worker, data, parts, threads);
}

void QkSetForkWorkPerPartQk(double work) { workPerPartOverride.store(work > 0 ? work : 0); }

void QkSetForkModeQk(int mode) {
  forkMode.store(mode == QK_FORK_SERIAL || mode == QK_FORK_REVERSED ? mode : QK_FORK_PARALLEL);
}

void QkSetProcessorUseOverrideQk(LONG n) { processorUseOverride.store(n > 0 ? n : 0); }

void QkShutdownPoolQk() { Pool().Shutdown(); }

void QkResetBaseStateQk() {
  QkSetClockQk(QK_CLOCK_REAL, 0);
  QkSetForkModeQk(QK_FORK_PARALLEL);
  QkFailAllocationQk(0);
  QkSetProcessorUseOverrideQk(0);
  QkSetForkWorkPerPartQk(0);
  QkSetAvailableMemoryQk(0);
}

// ---------------------------------------------------------------------------------------
// Semaphores
// ---------------------------------------------------------------------------------------
struct QkSemaphore {
  std::mutex mutex;
  std::condition_variable available;
  LONG count = 0;
  LONG maximum = 1;
};

QkSemaphore* CreateSemaphoreQk(LONG initial, LONG maximum) {
  void* memory = AllocMemoryQk(sizeof(QkSemaphore), 0);
  if (!memory) return nullptr;
  QkSemaphore* s = new (memory) QkSemaphore;
  s->maximum = maximum < 1 ? 1 : maximum;
  s->count = std::clamp(initial, LONG{0}, s->maximum);
  return s;
}

void WaitSemaphoreQk(QkSemaphore* semaphore) {
  if (!semaphore) return;
  std::unique_lock<std::mutex> lock(semaphore->mutex);
  semaphore->available.wait(lock, [&] { return semaphore->count > 0; });
  --semaphore->count;
}

void SignalSemaphoreQk(QkSemaphore* semaphore) {
  if (!semaphore) return;
  {
    std::lock_guard<std::mutex> lock(semaphore->mutex);
    if (semaphore->count >= semaphore->maximum) return;
    ++semaphore->count;
  }
  semaphore->available.notify_one();
}

void FreeSemaphoreQk(QkSemaphore* semaphore) {
  if (!semaphore) return;
  semaphore->~QkSemaphore();
  FreeMemoryQk(semaphore);
}
