// The whole program run in the test's process on a session bus of its own (the tests run
// under tests/automation/with_bus.sh), driven by a script the loop runs at each entry, with
// the test client as the 3D client in a process of its own.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/startup.h"
#include "automation/automation.h"
#include "client_process.h"
#include "document/document.h"
#include "qk_drive.h"
#include "qklib.h"
#include "support/testenv.h"

namespace velmotest {

inline bool Sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// Under with_bus.sh: a private bus, and the folder its service files are read from.
inline bool OnPrivateBus() { return getenv("VELMO_TEST_HOME") != nullptr && getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr; }

#define NEED_PRIVATE_BUS() \
  if (!velmotest::OnPrivateBus()) GTEST_SKIP() << "runs on a bus of its own (tests/automation/with_bus.sh)"

struct BusSession {
  std::vector<std::function<void()>> entries;  // one a time the loop is entered
  std::vector<std::string> messages;           // what the user was told
  std::vector<std::string> trace;
  std::vector<LONG> saveAnswers;               // gadgets pressed on the save question, in order
  std::vector<std::string> saveQuestions;
  std::function<void(QkPalette*)> dialog;      // any other modal palette that comes up
  int entered = 0;
};
inline BusSession* gBusSession = nullptr;

inline bool WasTraced(const std::string& part) {
  for (const std::string& t : gBusSession->trace)
    if (t.find(part) != std::string::npos) return true;
  return false;
}

class BusProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    NEED_PRIVATE_BUS();
    gBusSession = &session;
    QkSetDriverQk(
        [](void* user, int entry) {
          auto* s = static_cast<BusSession*>(user);
          s->entered = entry;
          if (entry <= (int)s->entries.size()) s->entries[(size_t)entry - 1]();
          if (!QkQuitRequestedQk()) ExitQk();
        },
        &session);
    QkSetTraceSinkQk([](void* user, const char* line) { static_cast<BusSession*>(user)->trace.push_back(line); }, &session);
    QkSetMessageSinkQk([](void* user, const char* text, int) { static_cast<BusSession*>(user)->messages.push_back(text); },
                       &session, 0);
    QkSetPaletteWatchQk(
        [](void* user, QkPalette* p, int event) {
          auto* s = static_cast<BusSession*>(user);
          if (event != QK_EV_SHOWN) return;
          if (PaletteIdQk(p) == 29) {
            s->saveQuestions.push_back(QkGadgetLabelQk(FindItemQk(2)));
            const LONG answer = s->saveAnswers.empty() ? 3 : s->saveAnswers.front();
            if (!s->saveAnswers.empty()) s->saveAnswers.erase(s->saveAnswers.begin());
            QkSimulateGadgetQk(p, answer, 0, QK_QUAL_RELEASED);
          } else if (s->dialog && PaletteIdQk(p) != 39) {
            s->dialog(p);
          }
        },
        &session);
    QkSetClockQk(QK_CLOCK_MANUAL, 25);
  }
  void TearDown() override {
    QkSetDriverQk(nullptr, nullptr);
    QkSetTraceSinkQk(nullptr, nullptr);
    QkSetMessageSinkQk(nullptr, nullptr, 1);
    QkSetPaletteWatchQk(nullptr, nullptr);
    QkSetClockQk(QK_CLOCK_REAL, 0);
    QkSetBusTimeoutQk(0);
    gBusSession = nullptr;
  }
  // Runs the program through its entries; the exit code.
  int Run() { return WinMain(nullptr, nullptr, "", 0); }

  TempHome home;
  BusSession session;
};

// Runs the program's loop until the condition holds (at most ms); true when it did.
inline bool LoopUntil(std::function<bool()> condition, LONG ms = 10000) {
  static std::function<bool()> ready;
  ready = std::move(condition);
  const int met = QkRunUntilQk([](void*) { return ready() ? 1 : 0; }, ms, nullptr);
  ready = nullptr;
  return met == 1;
}

// A method of a server object through the client: the answer's fields ("reply", values...).
inline std::vector<std::string> Method(ClientProcess& c, const std::string& path, const std::string& member,
                                       const std::string& signature = "", std::vector<std::string> arguments = {}) {
  std::vector<std::string> command = {"call", "-", path, member, signature};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return c.Ask(command);
}

}  // namespace velmotest
