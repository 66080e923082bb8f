// Fork and semaphores. MPForkQk hands the parts of a job to a pool of helper threads that
// lives for the whole run (creating threads per fork would cost more than small jobs do);
// the calling thread takes parts as well. Parts are claimed from a shared counter, so a
// fork may have more parts than there are threads.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "qk_private_base.h"
#include "qk_drive.h"
#include "qklib.h"

namespace {

constexpr LONG kMaxParts = 100000;

std::atomic<int> forkMode{QK_FORK_PARALLEL};
std::atomic<LONG> processorUseOverride{0};

// True on a thread while it runs a part: a fork from there runs serially on that thread,
// which also keeps a part from waiting on the pool it occupies.
thread_local bool inPart = false;

struct PartScope {
  bool saved = inPart;
  PartScope() { inPart = true; }
  ~PartScope() { inPart = saved; }
};

struct ForkJob {
  QkForkWorker worker = nullptr;
  void* data = nullptr;
  LONG parts = 0;
  std::atomic<LONG> nextPart{1};
  int maxHelpers = 0;
  int helpers = 0;  // helpers holding this job; guarded by the pool mutex
};

void RunParts(ForkJob& job) {
  PartScope scope;
  for (;;) {
    LONG part = job.nextPart.fetch_add(1);
    if (part > job.parts) return;
    job.worker(part, job.parts, job.data);
  }
}

class ForkPool {
 public:
  ~ForkPool() { Stop(); }

  void Run(ForkJob& job) {
    std::lock_guard<std::mutex> forkLock(forkMutex_);  // one parallel fork at a time
    {
      std::unique_lock<std::mutex> lock(mutex_);
      StartThreads();
      job.maxHelpers = static_cast<int>(std::min<LONG>(job.parts - 1, static_cast<LONG>(threads_.size())));
      current_ = &job;
      ++generation_;
    }
    workCv_.notify_all();
    RunParts(job);
    std::unique_lock<std::mutex> lock(mutex_);
    // No helper may pick the job up from now on; wait for those that hold it, which
    // includes every part still running.
    current_ = nullptr;
    doneCv_.wait(lock, [&] { return job.helpers == 0; });
  }

  void Shutdown() {
    std::lock_guard<std::mutex> forkLock(forkMutex_);
    Stop();
  }

 private:
  void StartThreads() {
    if (!threads_.empty()) return;
    int count = GetProcessorsQk() - 1;
    for (int i = 0; i < count; ++i) threads_.emplace_back([this] { HelperLoop(); });
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    workCv_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = false;
  }

  void HelperLoop() {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      workCv_.wait(lock, [&] {
        return stopping_ || (current_ && generation_ != seen && current_->helpers < current_->maxHelpers);
      });
      if (stopping_) return;
      seen = generation_;
      ForkJob* job = current_;
      ++job->helpers;
      lock.unlock();
      RunParts(*job);
      lock.lock();
      if (--job->helpers == 0) doneCv_.notify_all();
    }
  }

  std::mutex forkMutex_;
  std::mutex mutex_;
  std::condition_variable workCv_;
  std::condition_variable doneCv_;
  std::vector<std::thread> threads_;
  ForkJob* current_ = nullptr;
  uint64_t generation_ = 0;
  bool stopping_ = false;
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

}  // namespace

LONG GetProcessorsQk() {
  static const LONG count = [] {
    unsigned n = std::thread::hardware_concurrency();
    return n < 1 ? LONG{1} : static_cast<LONG>(n);
  }();
  return count;
}

LONG MPForkQk(QkForkWorker worker, void* data, LONG largestParts) {
  if (!worker || largestParts <= 0) return 1;
  LONG parts = std::min({largestParts, ProcessorUse(), kMaxParts});
  int mode = forkMode.load();
  if (inPart || mode != QK_FORK_PARALLEL || parts == 1) {
    RunSerially(worker, data, parts, mode == QK_FORK_REVERSED);
    return 1;
  }
  ForkJob job;
  job.worker = worker;
  job.data = data;
  job.parts = parts;
  Pool().Run(job);
  return 1;
}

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
