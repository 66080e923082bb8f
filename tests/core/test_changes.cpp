/*
 * Checks how the change hub gathers posted flags and hands them to its listeners by priority when
 * dispatched. Tests register probes that share one callback, which logs the probe's name and the
 * flags and may then run an action. Through these actions a test posts, dispatches, adds or
 * removes listeners in the middle of a walk, and the log shows who was called, with what and in
 * which order. The hub and the log are global, so the fixture sets them up afresh around each
 * test.
 */
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "core/changes.h"
#include "qk_drive.h"

namespace {

// Every call a probe receives, as "name:flags" (flags in hex).
std::vector<std::string> Calls;

// The hub is given the probe's address as user data, so a probe must stay where it is for as long
// as its listener is registered.
struct Probe {
  std::string name;
  std::function<void(Probe&, ULONG)> action;  // runs after the call is logged
  ChangeListener* listener = nullptr;
  int calls = 0;
  // Needed where the action posts and dispatches: the nested walk calls the same probe again, and
  // acting each time would never end.
  bool actOnce = false;
};

void Record(ULONG flags, void* user) {
  auto* probe = static_cast<Probe*>(user);
  char hex[16];
  snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(flags));
  Calls.push_back(probe->name + ":" + hex);
  // Counted before the action runs, so that a nested call already sees 2 and does not act again.
  // Logging first likewise puts the outer call ahead of the nested ones.
  ++probe->calls;
  if (probe->action && !(probe->actOnce && probe->calls > 1)) probe->action(*probe, flags);
}

int CountListeners() {
  int n = 0;
  // The list ends in a marker node without a successor, which is not counted, so an empty list
  // gives 0.
  for (MinNode* node = ChangeListeners.mlh_Head; node->mln_Succ; node = node->mln_Succ) ++n;
  return n;
}

class ChangesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitChangeHub();
    Calls.clear();
  }
  void TearDown() override {
    // Ends a forced allocation failure before anything later can run into it. The hub is then
    // reset while the probes its listeners point to still exist.
    QkFailAllocationQk(0);
    InitChangeHub();
  }
  // A deque keeps the probes where they are while callbacks add more.
  Probe& Add(const std::string& name, LONG priority, bool actOnce = false) {
    probes_.emplace_back();
    probes_.back().name = name;
    probes_.back().actOnce = actOnce;
    Probe& p = probes_.back();
    p.listener = AddChangeListener(Record, &p, priority);
    // ASSERT_NE can't be used here, because it returns without a value and Add has to return a
    // reference.
    EXPECT_NE(p.listener, nullptr);
    return p;
  }
  void PostAndDispatch(ULONG flags) {
    PostChange(flags);
    DispatchChanges();
  }
  std::deque<Probe> probes_;
};

using Log = std::vector<std::string>;

// The probes are added out of order on purpose: C joins its equals A and B although others of
// higher and lower priority came in between.
TEST_F(ChangesTest, ListenersAreCalledByDescendingPriorityThenRegistration) {
  Add("A", 10);
  Add("B", 10);
  Add("High", 100);
  Add("Low", -10);
  Add("C", 10);
  Add("Top", 100);
  PostAndDispatch(CHANGE_TOOL);
  EXPECT_EQ(Calls, (Log{"High:8", "Top:8", "A:8", "B:8", "C:8", "Low:8"}));
}

TEST_F(ChangesTest, PostedFlagsAccumulateAndArePendingNoLongerWhenCallbacksRun) {
  // Starts with all bits set, so the 0 expected later can only come from the callback, which shows
  // that the flags are cleared before the first listener is called.
  ULONG seenPending = 0xffffffff;
  Probe& a = Add("A", 0);
  a.action = [&](Probe&, ULONG) { seenPending = PendingChanges; };
  PostChange(CHANGE_OBJECT_SELECTION);
  PostChange(CHANGE_BRUSH);
  PostChange(CHANGE_OBJECT_SELECTION);
  // 0x1 and 0x80 are joined by OR, so posting 0x1 twice changes nothing.
  EXPECT_EQ(PendingChanges, 0x81u);
  DispatchChanges();
  EXPECT_EQ(Calls, (Log{"A:81"}));
  EXPECT_EQ(seenPending, 0u);
  EXPECT_EQ(PendingChanges, 0u);
}

TEST_F(ChangesTest, DispatchWithNothingPendingCallsNobody) {
  Add("A", 0);
  DispatchChanges();
  PostAndDispatch(CHANGE_ZOOM);
  DispatchChanges();  // the first dispatch took everything
  EXPECT_EQ(Calls, (Log{"A:200000"}));
}

// Suspending is counted: two suspends need two resumes, and a post in between is lost rather than
// put off.
TEST_F(ChangesTest, SuspendingDropsPendingAndIgnoresPostingUntilFullyResumed) {
  Add("A", 0);
  PostChange(CHANGE_VIEW);
  SuspendChanges();
  EXPECT_EQ(PendingChanges, 0u);
  SuspendChanges();
  PostChange(CHANGE_TOOL);
  EXPECT_EQ(PendingChanges, 0u);
  ResumeChanges();
  PostChange(CHANGE_BRUSH);  // still suspended once
  EXPECT_EQ(PendingChanges, 0u);
  ResumeChanges();
  EXPECT_EQ(PendingChanges, 0u);  // nothing posted while suspended comes back
  DispatchChanges();
  EXPECT_TRUE(Calls.empty());

  // If the count went below 0, the next suspend would only bring it back to 0 and suspend nothing.
  ResumeChanges();  // already at 0: stays there
  EXPECT_EQ(ChangeSuspendCount, 0u);
  PostAndDispatch(CHANGE_OPACITY);
  EXPECT_EQ(Calls, (Log{"A:1000"}));
}

TEST_F(ChangesTest, MutedListenerIsSkippedUntilUnmutedAsOftenAsMuted) {
  Probe& a = Add("A", 0);
  Add("B", 0);
  MuteChangeListener(a.listener);
  MuteChangeListener(a.listener);
  PostAndDispatch(0x1);
  UnmuteChangeListener(a.listener);
  PostAndDispatch(0x2);
  UnmuteChangeListener(a.listener);
  PostAndDispatch(0x4);
  UnmuteChangeListener(a.listener);  // not below 0
  EXPECT_EQ(a.listener->muteCount, 0u);
  MuteChangeListener(nullptr);
  UnmuteChangeListener(nullptr);
  EXPECT_EQ(Calls, (Log{"B:1", "B:2", "A:4", "B:4"}));
}

// Being exclusive overrides muting but does not lift it: once B is no longer exclusive, its mute
// holds again and 0x20 passes it by.
TEST_F(ChangesTest, ExclusiveListenerIsTheOnlyOneCalledEvenWhenMuted) {
  Add("A", 5);
  Probe& b = Add("B", 0);
  Add("C", -5);
  MuteChangeListener(b.listener);
  SetExclusiveChangeListener(b.listener);
  PostAndDispatch(0x10);
  SetExclusiveChangeListener(nullptr);
  PostAndDispatch(0x20);
  EXPECT_EQ(Calls, (Log{"B:10", "A:20", "C:20"}));
}

TEST_F(ChangesTest, ExclusiveListenerIsReadAgainAtEveryListener) {
  Probe& c = Add("C", 0);
  Probe& a = Add("A", 10);
  Add("B", 5);
  // A runs while no listener is exclusive. B comes next and is passed over, because the hub looks
  // again before each call.
  a.action = [&](Probe&, ULONG) { SetExclusiveChangeListener(c.listener); };
  PostAndDispatch(0x1);
  EXPECT_EQ(Calls, (Log{"A:1", "C:1"}));
}

TEST_F(ChangesTest, RemovingTheExclusiveListenerEndsExclusiveness) {
  Probe& a = Add("A", 0);
  Add("B", 0);
  SetExclusiveChangeListener(a.listener);
  RemoveChangeListener(a.listener);
  // Left in place, the pointer would name a listener that is gone and keep B from being called.
  EXPECT_EQ(ExclusiveChangeListener, nullptr);
  PostAndDispatch(0x1);
  EXPECT_EQ(Calls, (Log{"B:1"}));
}

// A walk keeps the flags it began with, so B gets 1 and not 9.
TEST_F(ChangesTest, FlagsPostedByACallbackWaitForTheNextDispatch) {
  Probe& a = Add("A", 10, /*actOnce=*/true);
  Add("B", 0);
  a.action = [](Probe&, ULONG) { PostChange(CHANGE_TOOL); };
  PostAndDispatch(CHANGE_OBJECT_SELECTION);
  EXPECT_EQ(Calls, (Log{"A:1", "B:1"}));
  EXPECT_EQ(PendingChanges, CHANGE_TOOL);
  DispatchChanges();
  EXPECT_EQ(Calls, (Log{"A:1", "B:1", "A:8", "B:8"}));
}

TEST_F(ChangesTest, ACallbackThatDispatchesRunsANestedWalkFirst) {
  Probe& a = Add("A", 10, /*actOnce=*/true);
  Add("B", 0);
  a.action = [](Probe&, ULONG) {
    PostChange(CHANGE_TOOL);
    DispatchChanges();
  };
  PostAndDispatch(CHANGE_OBJECT_SELECTION);
  // The nested walk runs to its end inside A's call, so B hears of the later change, 8, before the
  // earlier one, 1.
  EXPECT_EQ(Calls, (Log{"A:1", "A:8", "B:8", "B:1"}));
  EXPECT_EQ(PendingChanges, 0u);
}

TEST_F(ChangesTest, ListenerRemovingItselfIsNotCalledAgain) {
  Add("A", 10).action = [](Probe& self, ULONG) { RemoveChangeListener(self.listener); };
  Add("B", 0);
  PostAndDispatch(0x1);
  EXPECT_EQ(CountListeners(), 1);
  PostAndDispatch(0x2);
  EXPECT_EQ(Calls, (Log{"A:1", "B:1", "B:2"}));
}

// The walk has already taken B as the next listener when A removes it.
TEST_F(ChangesTest, ListenerRemovingItsSuccessorOrALaterOneDuringDispatch) {
  Probe& a = Add("A", 30);
  Probe& b = Add("B", 20);
  Add("C", 10);
  Probe& d = Add("D", 0);
  a.action = [&](Probe&, ULONG) {
    RemoveChangeListener(b.listener);
    RemoveChangeListener(d.listener);
  };
  PostAndDispatch(0x1);
  EXPECT_EQ(Calls, (Log{"A:1", "C:1"}));
  EXPECT_EQ(CountListeners(), 2);
}

// B removes itself in the nested walk while the outer walk still holds it as next. The end of the
// inner walk must not make the hub forget that, or B:1 would follow.
TEST_F(ChangesTest, RemovalInANestedWalkHoldsForTheRestOfTheOuterWalk) {
  Probe& a = Add("A", 10, /*actOnce=*/true);
  Probe& b = Add("B", 0);
  a.action = [](Probe&, ULONG) {
    PostChange(0x2);
    DispatchChanges();
    // The nested walk has ended, but the outer one still holds B as the next listener.
  };
  b.action = [](Probe& self, ULONG) { RemoveChangeListener(self.listener); };
  PostAndDispatch(0x1);
  EXPECT_EQ(Calls, (Log{"A:1", "A:2", "B:2"}));
  EXPECT_EQ(CountListeners(), 1);
}

TEST_F(ChangesTest, RemovingAllListenersDuringDispatchStopsTheWalk) {
  Add("A", 10).action = [](Probe&, ULONG) { RemoveAllChangeListeners(); };
  Add("B", 0);
  PostAndDispatch(0x1);
  EXPECT_EQ(Calls, (Log{"A:1"}));
  EXPECT_EQ(CountListeners(), 0);
  // The hub stays usable after being emptied in the middle of a walk.
  Add("C", 0);
  PostAndDispatch(0x2);
  EXPECT_EQ(Calls, (Log{"A:1", "C:2"}));
}

TEST_F(ChangesTest, ListenerAddedDuringAWalkJoinsFromTheNextWalk) {
  Probe& a = Add("A", 10, /*actOnce=*/true);
  a.action = [&](Probe&, ULONG) {
    // Late stands ahead of the walk's position, so following the list alone would reach it; the
    // hub has to tell that it joined after the walk began.
    Add("Late", 0);     // after the walk's position
    Add("Early", 50);   // before it
  };
  Add("B", 5);
  PostAndDispatch(0x1);
  EXPECT_EQ(Calls, (Log{"A:1", "B:1"}));
  PostAndDispatch(0x2);
  EXPECT_EQ(Calls, (Log{"A:1", "B:1", "Early:2", "A:2", "B:2", "Late:2"}));
}

TEST_F(ChangesTest, ListenerAddedDuringAWalkTakesPartInANestedWalkBegunAfter) {
  Probe& a = Add("A", 10, /*actOnce=*/true);
  a.action = [&](Probe&, ULONG) {
    Add("New", 0);
    PostChange(0x2);
    DispatchChanges();
  };
  PostAndDispatch(0x1);
  // New gets 2 but not 1: it joined after the outer walk began and before the nested one.
  EXPECT_EQ(Calls, (Log{"A:1", "A:2", "New:2"}));
}

TEST_F(ChangesTest, AddingWithoutMemoryFailsAndAddsNothing) {
  Add("A", 0);
  // Makes the next allocation fail, so A has to be added before it.
  QkFailAllocationQk(1);
  EXPECT_EQ(AddChangeListener(Record, nullptr, 0), nullptr);
  EXPECT_EQ(CountListeners(), 1);
  PostAndDispatch(0x1);
  EXPECT_EQ(Calls, (Log{"A:1"}));
}

TEST_F(ChangesTest, RemovingNullIsIgnored) {
  Add("A", 0);
  RemoveChangeListener(nullptr);
  EXPECT_EQ(CountListeners(), 1);
}

}  // namespace
