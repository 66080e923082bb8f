// The library clock, MPForkQk and semaphores.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <sched.h>

#include "qk_private_base.h"
#include "qk_drive.h"
#include "qklib.h"

namespace {

// ---------------------------------------------------------------------------------------
// Time
// ---------------------------------------------------------------------------------------
class QkClock : public ::testing::Test {
 protected:
  void TearDown() override { QkResetBaseStateQk(); }
};

TEST_F(QkClock, ManualClockMovesOnlyWhenTold) {
  // Manual time starts at 0, and with a step of 0 a reading does not move it.
  QkSetClockQk(QK_CLOCK_MANUAL, 0);
  EXPECT_EQ(ClockMillisQk(), 0);
  EXPECT_EQ(ClockMillisQk(), 0);
  QkTimer t;
  StartTimerQk(&t);
  EXPECT_EQ(ElapsedTimeQk(&t), 0);
  QkAdvanceClockQk(250);
  EXPECT_EQ(ElapsedTimeQk(&t), 250);
  EXPECT_EQ(ClockMillisQk(), 250);
  QkAdvanceClockQk(1);
  EXPECT_EQ(ElapsedTimeQk(&t), 251);
}

TEST_F(QkClock, ManualStepAdvancesBeforeEveryReading) {
  QkSetClockQk(QK_CLOCK_MANUAL, 5);
  QkTimer t;
  StartTimerQk(&t);                    // reads 0 without stepping
  // Starting a timer takes the current time without a step, unlike ElapsedTimeQk and
  // ClockMillisQk, which step before they read.
  EXPECT_EQ(t.start, 0);
  EXPECT_EQ(ElapsedTimeQk(&t), 5);     // 5
  EXPECT_EQ(ElapsedTimeQk(&t), 10);    // 10
  EXPECT_EQ(ClockMillisQk(), 15);      // 15
  QkAdvanceClockQk(100);               // 115
  // 15 plus the advance of 100 gives 115, and the step before this reading makes it 120.
  EXPECT_EQ(ElapsedTimeQk(&t), 120);   // 120

  QkTimer later;
  StartTimerQk(&later);
  // The start is kept in microseconds while readings are in milliseconds, so 120 ms is stored as
  // 120000.
  EXPECT_EQ(later.start, 120 * 1000);  // microseconds
  EXPECT_EQ(ElapsedTimeQk(&later), 5);

  // Choosing manual mode again starts over at 0.
  QkSetClockQk(QK_CLOCK_MANUAL, 2);
  EXPECT_EQ(ClockMillisQk(), 2);
}

TEST_F(QkClock, ManualReadingsFromManyThreadsAllCount) {
  QkSetClockQk(QK_CLOCK_MANUAL, 1);
  const int threads = 8, readings = 500;
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i)
    pool.emplace_back([] {
      int64_t last = -1;
      // The lambda captures nothing: readings is a constant set from a literal, so its value can
      // be used directly.
      for (int r = 0; r < readings; ++r) {
        int64_t now = ClockMillisQk();
        EXPECT_GT(now, last);  // every reading steps, so one thread never sees the same value
        last = now;
      }
    });
  for (std::thread& t : pool) t.join();
  // 8 * 500 readings made 4000 steps and this one makes 4001. A step lost between two threads
  // would give a smaller number.
  EXPECT_EQ(ClockMillisQk(), threads * readings + 1);
}

TEST_F(QkClock, RealClockNeverGoesBackAndSurvivesAManualSpell) {
  int64_t before = ClockMillisQk();
  // Started on the real clock and read again after the manual spell, so its start must still fit
  // the real time line.
  QkTimer t;
  StartTimerQk(&t);
  QkSetClockQk(QK_CLOCK_MANUAL, 1000);
  // The step of 1000 is applied before the first reading.
  EXPECT_EQ(ClockMillisQk(), 1000);
  QkSetClockQk(QK_CLOCK_REAL, 0);
  int64_t last = ClockMillisQk();
  EXPECT_GE(last, before);
  for (int i = 0; i < 1000; ++i) {
    int64_t now = ClockMillisQk();
    ASSERT_GE(now, last);
    last = now;
  }
  LONG e1 = ElapsedTimeQk(&t);
  LONG e2 = ElapsedTimeQk(&t);
  EXPECT_GE(e1, 0);
  EXPECT_GE(e2, e1);
}

// ---------------------------------------------------------------------------------------
// Fork
// ---------------------------------------------------------------------------------------
class QkFork : public ::testing::Test {
 protected:
  void TearDown() override {
    QkResetBaseStateQk();
    // Shuts the pool down after each test, so the next one begins without worker threads left from
    // this one.
    QkShutdownPoolQk();
  }
};

// What every part saw: how often it ran, and the part count it was given.
struct PartLog {
  // Parts are numbered from 1, so slots 0 and capacity + 1 catch a part just outside the range.
  // The size is fixed here because atomics cannot be moved when a vector grows.
  explicit PartLog(LONG capacity) : runs(capacity + 2), partsSeen(capacity + 2) {}
  std::vector<std::atomic<int>> runs;
  std::vector<std::atomic<LONG>> partsSeen;
};

void LogPart(LONG part, LONG parts, void* data) {
  auto* log = static_cast<PartLog*>(data);
  // Runs on pool threads, so a part number beyond the log is reported and never used as an index.
  if (part < 0 || part >= static_cast<LONG>(log->runs.size())) {
    ADD_FAILURE() << "part " << part << " out of range";
    return;
  }
  ++log->runs[part];
  log->partsSeen[part] = parts;
}

// Checks that parts 1..expected ran once each, saw expected as the count, and no other ran.
void ExpectEachPartOnce(const PartLog& log, LONG expected) {
  // Covers the two guard slots as well. An ASSERT leaves only this function, so the calling test
  // goes on after a failure.
  for (LONG p = 0; p < static_cast<LONG>(log.runs.size()); ++p) {
    int want = p >= 1 && p <= expected ? 1 : 0;
    ASSERT_EQ(log.runs[p].load(), want) << "part " << p << " of " << expected;
    if (want) {
      ASSERT_EQ(log.partsSeen[p].load(), expected) << "part " << p;
    }
  }
}

TEST_F(QkFork, EachPartRunsOnceWithTheRightCount) {
  // The part count should be the smaller of largest and the processor use: use 3 with largest 50
  // gives 3 parts, and use 3 with largest 2 gives 2. The use may exceed the real processors, as in
  // the case of 500.
  const LONG processors = GetProcessorsQk();
  const struct {
    LONG processorUse;
    LONG largest;
  } cases[] = {{1, 1},   {1, 8},    {3, 2},      {3, 3},       {3, 50},
               {processors, processors}, {processors, processors + 5}, {processors + 7, 1000},
               {64, 64}, {500, 100000}, {100000, 100000}};
  for (const auto& c : cases) {
    QkSetProcessorUseOverrideQk(c.processorUse);
    LONG expected = std::min(c.largest, c.processorUse);
    // Sized for the larger of the two limits, so that parts beyond the expected count still land
    // in the log and are seen.
    PartLog log(std::max(c.largest, c.processorUse));
    EXPECT_EQ(MPForkQk(LogPart, &log, c.largest), 1);
    SCOPED_TRACE(testing::Message() << "use " << c.processorUse << " largest " << c.largest);
    ExpectEachPartOnce(log, expected);
  }
}

TEST_F(QkFork, WithoutOverrideTheEnvironmentOrAllProcessorsDecide) {
  QkEnvironment* env = GetEnvironmentQk();
  // With no environment the processor count applies, and a use below 1 counts as 1.
  LONG use = env ? std::max<LONG>(env->processorUse, 1) : GetProcessorsQk();
  const LONG largest = 200;
  PartLog log(largest);
  EXPECT_EQ(MPForkQk(LogPart, &log, largest), 1);
  ExpectEachPartOnce(log, std::min(largest, use));
}

TEST_F(QkFork, NothingRunsForNoParts) {
  // No parts is a success and not an error: the call returns 1 and the log stays empty.
  PartLog log(4);
  EXPECT_EQ(MPForkQk(LogPart, &log, 0), 1);
  EXPECT_EQ(MPForkQk(LogPart, &log, -3), 1);
  ExpectEachPartOnce(log, 0);
}

// A job split into slices by part: the result must not depend on the number of parts.
struct SliceJob {
  std::vector<uint64_t> out;
};
void FillSlice(LONG part, LONG parts, void* data) {
  auto* job = static_cast<SliceJob*>(data);
  size_t n = job->out.size();
  // The end of a part is computed by the same formula as the beginning of the next, so slices
  // neither overlap nor leave gaps. With 10007 items and 2 parts they are 0 to 5002 and 5003 to
  // 10006. Since no two parts write the same element, no lock is needed.
  size_t begin = n * (part - 1) / parts, end = n * part / parts;
  // The last term adds 1 for any valid part count, which matches the + 1 in the expected values.
  for (size_t i = begin; i < end; ++i) job->out[i] = i * i + 7 * i + static_cast<uint64_t>(parts > 0);
}

TEST_F(QkFork, ResultsAreTheSameForOneProcessorAndForAll) {
  std::vector<uint64_t> expected(10007);
  for (size_t i = 0; i < expected.size(); ++i) expected[i] = i * i + 7 * i + 1;
  // 10007 divides evenly by neither 2 nor 13, so slices of unequal length are covered too.
  for (LONG use : {LONG{1}, LONG{2}, GetProcessorsQk(), LONG{13}}) {
    QkSetProcessorUseOverrideQk(use);
    SliceJob job;
    job.out.assign(expected.size(), 0);
    MPForkQk(FillSlice, &job, 64);
    EXPECT_EQ(job.out, expected) << "processor use " << use;
  }
}

// Both vectors are filled under one lock, so entry i of parts and entry i of threads belong to the
// same run.
struct OrderLog {
  std::mutex mutex;
  std::vector<LONG> parts;
  std::vector<std::thread::id> threads;
};
void RecordOrder(LONG part, LONG parts, void* data) {
  auto* log = static_cast<OrderLog*>(data);
  std::lock_guard<std::mutex> lock(log->mutex);
  log->parts.push_back(part);
  log->threads.push_back(std::this_thread::get_id());
}

TEST_F(QkFork, SerialAndReversedModesRunOnTheCallersThreadInOrder) {
  QkSetProcessorUseOverrideQk(6);
  const struct {
    // With a use of 6 and largest 10 there are 6 parts.
    int mode;
    std::vector<LONG> order;
  } cases[] = {{QK_FORK_SERIAL, {1, 2, 3, 4, 5, 6}}, {QK_FORK_REVERSED, {6, 5, 4, 3, 2, 1}}};
  for (const auto& c : cases) {
    QkSetForkModeQk(c.mode);
    OrderLog log;
    EXPECT_EQ(MPForkQk(RecordOrder, &log, 10), 1);
    EXPECT_EQ(log.parts, c.order) << "mode " << c.mode;
    for (std::thread::id id : log.threads) EXPECT_EQ(id, std::this_thread::get_id());
  }
  // Parallel again: every part, in whatever order.
  QkSetForkModeQk(QK_FORK_PARALLEL);
  OrderLog log;
  MPForkQk(RecordOrder, &log, 10);
  // The order in which parallel parts reach the log is not fixed, so it is sorted before
  // comparing.
  std::sort(log.parts.begin(), log.parts.end());
  EXPECT_EQ(log.parts, (std::vector<LONG>{1, 2, 3, 4, 5, 6}));
}

struct NestedLog {
  std::atomic<int> outerRuns{0};
  std::atomic<int> innerRuns{0};
  std::atomic<int> failures{0};
};
struct InnerData {
  NestedLog* log;
  std::thread::id owner;
  // A plain integer will do because the inner parts must all stay on one thread; the thread check
  // in InnerPart guards that.
  LONG expectedNext = 1;
};
void InnerPart(LONG part, LONG parts, void* data) {
  auto* inner = static_cast<InnerData*>(data);
  // Serial on the outer part's thread, in order.
  if (std::this_thread::get_id() != inner->owner || part != inner->expectedNext || parts != 5)
    ++inner->log->failures;
  ++inner->expectedNext;
  ++inner->log->innerRuns;
}
void OuterPart(LONG part, LONG parts, void* data) {
  auto* log = static_cast<NestedLog*>(data);
  ++log->outerRuns;
  // Lives on this part's stack, which works because MPForkQk returns only after its parts have
  // finished.
  InnerData inner{log, std::this_thread::get_id()};
  MPForkQk(InnerPart, &inner, 5);
  // Five inner parts move expectedNext from 1 to 6, so any other value means parts were missing or
  // surplus.
  if (inner.expectedNext != 6) ++log->failures;
}

TEST_F(QkFork, ForkInsideAPartRunsSeriallyOnThatThread) {
  // At least 8, so that the outer fork really has 8 parts on a machine with fewer processors.
  QkSetProcessorUseOverrideQk(std::max<LONG>(GetProcessorsQk(), 8));
  NestedLog log;
  MPForkQk(OuterPart, &log, 8);
  EXPECT_EQ(log.outerRuns.load(), 8);
  EXPECT_EQ(log.innerRuns.load(), 8 * 5);
  EXPECT_EQ(log.failures.load(), 0);
}

// The work decides the part count below the other limits: a small job runs alone on the
// caller's thread, a larger one in as many parts as it pays for.
// The work pays for the threads; a job on several threads has four parts a thread, as far
// as largest allows, and never runs on more threads than the work pays for.
TEST_F(QkFork, TheWorkPaysForItsThreadsAndEachThreadTakesAFewParts) {
  QkSetForkWorkPerPartQk(1000);
  // Threads are the whole thousands of work, at least 1 and at most the use and largest. One
  // thread means one part; otherwise there are four parts a thread, capped by largest. Work 2500
  // gives 2 threads and 8 parts; with largest 10 and ample work, 8 threads share 10 parts instead
  // of 32. Negative work and NaN count as too little, and largest 0 runs nothing.
  const struct {
    LONG processorUse, largest;
    double work;
    LONG threads, parts;
  } cases[] = {{8, 100, 0, 1, 1},        {8, 100, 999, 1, 1},      {8, 100, 1000, 1, 1},
               {8, 100, 2500, 2, 8},     {8, 100, 3500, 3, 12},    {8, 100, 1e9, 8, 32},
               {8, 2, 1e9, 2, 2},        {8, 10, 1e9, 8, 10},      {1, 100, 1e9, 1, 1},
               {64, 64, 64000, 64, 64},  {3, 100000, 1e12, 3, 12}, {8, 100, -5, 1, 1},
               {8, 100, std::nan(""), 1, 1}, {8, 0, 1e9, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "use " << c.processorUse << " largest " << c.largest << " work " << c.work);
    QkSetProcessorUseOverrideQk(c.processorUse);
    // Which thread takes which part changes from run to run, so each case is repeated.
    for (int round = 0; round < 20; ++round) {
      PartLog log(std::max({c.largest, c.processorUse, c.parts}));
      EXPECT_EQ(MPForkWorkQk(LogPart, &log, c.largest, c.work), 1);
      ExpectEachPartOnce(log, c.parts);
      if (c.parts == 0) break;
      OrderLog order;
      MPForkWorkQk(RecordOrder, &order, c.largest, c.work);
      ASSERT_EQ((LONG)order.parts.size(), c.parts);
      std::vector<std::thread::id> threads = order.threads;
      // unique drops only neighbouring duplicates, so the ids are sorted first. What remains is
      // the number of different threads.
      std::sort(threads.begin(), threads.end());
      threads.erase(std::unique(threads.begin(), threads.end()), threads.end());
      // An upper bound only: a quick thread may take several parts, so fewer threads can show up.
      EXPECT_LE((LONG)threads.size(), c.threads);
      if (c.threads == 1) {
        EXPECT_EQ(threads, std::vector<std::thread::id>{std::this_thread::get_id()});
      }
    }
  }
}

TEST_F(QkFork, AJobOfOnePartRunsOnTheCallersThread) {
  QkSetProcessorUseOverrideQk(8);
  OrderLog log;
  MPForkWorkQk(RecordOrder, &log, 100, 10.0);  // far below what a part must be worth
  EXPECT_EQ(log.parts, (std::vector<LONG>{1}));
  ASSERT_EQ(log.threads.size(), 1u);
  EXPECT_EQ(log.threads[0], std::this_thread::get_id());
}

// Forks one after another, as a render's strokes make them, with parts of every size: each
// part runs once, on no more threads than there are parts.
TEST_F(QkFork, ForksInQuickSuccessionEachRunEveryPartOnce) {
  QkSetProcessorUseOverrideQk(GetProcessorsQk() + 3);
  for (int round = 0; round < 300; ++round) {
    // Cycles through 1 to processors + 5, so largest falls both below and above the use. With 4
    // processors it runs from 1 to 9 while the use is 7.
    const LONG largest = 1 + round % (GetProcessorsQk() + 5);
    PartLog log(largest + GetProcessorsQk() + 3);
    OrderLog order;
    MPForkQk(LogPart, &log, largest);
    ExpectEachPartOnce(log, std::min(largest, GetProcessorsQk() + 3));
    if (round % 10 == 0) {
      MPForkQk(RecordOrder, &order, largest);
      std::vector<std::thread::id> threads = order.threads;
      std::sort(threads.begin(), threads.end());
      threads.erase(std::unique(threads.begin(), threads.end()), threads.end());
      // There may be more parts than processors here, but never more threads than processors.
      EXPECT_LE((LONG)threads.size(), std::min(largest, GetProcessorsQk()));
    }
  }
}

TEST_F(QkFork, ForksFromSeveralThreadsDoNotMix) {
  const int callers = 4, forksEach = 40;
  const LONG largest = 9;
  // Raised to at least 9, so that each fork has exactly 9 parts on any machine.
  QkSetProcessorUseOverrideQk(std::max<LONG>(GetProcessorsQk(), largest));
  std::atomic<int> bad{0};
  std::vector<std::thread> pool;
  for (int c = 0; c < callers; ++c)
    pool.emplace_back([&] {
      for (int f = 0; f < forksEach; ++f) {
        // Each fork has its own log, so a part delivered to the wrong fork shows as a count that
        // is too high in one log or too low in another.
        PartLog log(largest);
        MPForkQk(LogPart, &log, largest);
        // The index largest + 1 is valid because PartLog keeps two extra slots.
        for (LONG p = 0; p <= largest + 1; ++p)
          if (log.runs[p].load() != (p >= 1 && p <= largest ? 1 : 0)) ++bad;
      }
    });
  for (std::thread& t : pool) t.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST_F(QkFork, PoolCanBeShutDownAndStartedAgain) {
  QkSetProcessorUseOverrideQk(GetProcessorsQk());
  for (int round = 0; round < 3; ++round) {
    PartLog log(GetProcessorsQk());
    // From the second round on, the pool has been shut down just before, so this fork has to bring
    // it back.
    MPForkQk(LogPart, &log, GetProcessorsQk());
    ExpectEachPartOnce(log, GetProcessorsQk());
    QkShutdownPoolQk();
  }
  QkShutdownPoolQk();  // with no pool
}

TEST(QkProcessors, CountIsPositiveAndFixed) {
  LONG n = GetProcessorsQk();
  EXPECT_GE(n, 1);
  // The processors the process may run on: under `taskset -c 0` (a CTest entry) that is one.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  // A first argument of 0 asks for the calling thread's own mask.
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  EXPECT_EQ(n, CPU_COUNT(&allowed));
  EXPECT_EQ(GetProcessorsQk(), n);
}

// ---------------------------------------------------------------------------------------
// Semaphores
// ---------------------------------------------------------------------------------------
struct Guarded {
  // Not owned here: the test creates it and frees it after the fork.
  QkSemaphore* semaphore;
  long counter = 0;  // plain on purpose: only the semaphore protects it
  int inside = 0;
  std::atomic<int> overlaps{0};
};
void IncrementUnderSemaphore(LONG part, LONG parts, void* data) {
  auto* g = static_cast<Guarded*>(data);
  for (int i = 0; i < 200; ++i) {
    WaitSemaphoreQk(g->semaphore);
    // Any value but 1 means that another part is inside at the same time.
    if (++g->inside != 1) ++g->overlaps;
    // The increment is split into a read and a write, which leaves room for an update to be lost
    // if the semaphore lets two parts in.
    long v = g->counter;
    g->counter = v + 1;
    --g->inside;
    SignalSemaphoreQk(g->semaphore);
  }
}

TEST_F(QkFork, SemaphoreGivesMutualExclusion) {
  QkSetProcessorUseOverrideQk(64);
  Guarded g;
  g.semaphore = CreateSemaphoreQk(1, 1);
  ASSERT_NE(g.semaphore, nullptr);
  MPForkQk(IncrementUnderSemaphore, &g, 64);
  EXPECT_EQ(g.counter, 64 * 200);
  EXPECT_EQ(g.overlaps.load(), 0);
  // Freed only after MPForkQk has returned, when no part can still be waiting on it.
  FreeSemaphoreQk(g.semaphore);
}

TEST(QkSemaphore, SignalWakesAWaiterOnAnotherThread) {
  // Starts at 0, so the waiter cannot pass before the signal. If the signal comes first, the count
  // keeps it and the waiter goes straight through, so the test does not depend on which thread is
  // faster.
  QkSemaphore* s = CreateSemaphoreQk(0, 1);
  ASSERT_NE(s, nullptr);
  std::atomic<bool> passed{false};
  std::thread waiter([&] {
    WaitSemaphoreQk(s);
    passed = true;
  });
  SignalSemaphoreQk(s);
  // The join must come before the free, since the waiter may still be inside WaitSemaphoreQk.
  waiter.join();
  EXPECT_TRUE(passed.load());
  FreeSemaphoreQk(s);
  FreeSemaphoreQk(nullptr);
}

TEST(QkSemaphore, InitialCountLetsThatManyThrough) {
  QkSemaphore* s = CreateSemaphoreQk(3, 3);
  ASSERT_NE(s, nullptr);
  for (int i = 0; i < 3; ++i) WaitSemaphoreQk(s);  // would hang if fewer were available
  // The three waits have used up the count, so this signal is what lets the next wait through.
  SignalSemaphoreQk(s);
  WaitSemaphoreQk(s);
  FreeSemaphoreQk(s);
}

TEST(QkSemaphore, CreationFailsWhenMemoryDoes) {
  QkFailAllocationQk(1);
  EXPECT_EQ(CreateSemaphoreQk(1, 1), nullptr);
  // This test has no fixture to reset the library, so the trigger is switched off here. If
  // creation had not used it up, it would hit an allocation in a later test.
  QkFailAllocationQk(0);
}

}  // namespace
