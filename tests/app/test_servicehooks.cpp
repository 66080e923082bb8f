// The service hooks once the whole program has started: every hook whose layer is built holds
// that layer's call, not the default a lower layer keeps for a layer still to come; and every
// default says in the trace that it was reached.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "app/startup.h"
#include "automation/automation_services.h"
#include "core/servicehooks.h"
#include "document/document_services.h"
#include "engine/engine_services.h"
#include "objects/object_services.h"
#include "qk_drive.h"
#include "qklib.h"
#include "render/render_services.h"
#include "support/testenv.h"
#include "tools/tool_services.h"
#include "view/view_services.h"

namespace {

// The layers whose calls are built; a hook of any other layer may still hold its default.
const std::set<std::string> kBuilt = {"engine",  "view",   "objects",    "palettes", "tools",
                                      "tracker", "render", "automation", "app"};

struct Table {
  const char* services;
  const void* live;
  const void* defaults;
  size_t bytes;
  const ServiceHookInfo* hooks;
  size_t count;
};

std::vector<Table> Tables() {
  return {
      {"DocumentServices", &DocumentServices, &DocumentServiceDefaults, sizeof DocumentServices, DocumentServiceHooks,
       DocumentServiceHookCount},
      {"EngineServices", &EngineServices, &EngineServiceDefaults, sizeof EngineServices, EngineServiceHooks,
       EngineServiceHookCount},
      {"ObjectServices", &ObjectServices, &ObjectServiceDefaults, sizeof ObjectServices, ObjectServiceHooks,
       ObjectServiceHookCount},
      {"ViewServices", &ViewServices, &ViewServiceDefaults, sizeof ViewServices, ViewServiceHooks, ViewServiceHookCount},
      {"ToolServices", &ToolServices, &ToolServiceDefaults, sizeof ToolServices, ToolServiceHooks, ToolServiceHookCount},
      {"RenderServices", &RenderServices, &RenderServiceDefaults, sizeof RenderServices, RenderServiceHooks,
       RenderServiceHookCount},
      {"AutomationServices", &AutomationServices, &AutomationServiceDefaults, sizeof AutomationServices,
       AutomationServiceHooks, AutomationServiceHookCount},
  };
}

// Slot i of a table of hooks (all function pointers, in field order) holds its default.
bool HoldsDefault(const Table& t, size_t i) {
  constexpr size_t slot = sizeof(void (*)());
  return memcmp(static_cast<const char*>(t.live) + i * slot, static_cast<const char*>(t.defaults) + i * slot, slot) == 0;
}

struct Findings {
  std::vector<std::string> uninstalled, pending;
  bool ran = false;
};
Findings* gFindings = nullptr;

void Inspect(void*, int entry) {
  if (entry == 1 && gFindings) {
    gFindings->ran = true;
    for (const Table& t : Tables())
      for (size_t i = 0; i < t.count; ++i) {
        if (!HoldsDefault(t, i)) continue;
        const std::string name = std::string(t.services) + "." + t.hooks[i].name + " (" + t.hooks[i].owner + ")";
        (kBuilt.count(t.hooks[i].owner) ? gFindings->uninstalled : gFindings->pending).push_back(name);
      }
  }
  ExitQk();
}

TEST(ServiceHooks, EveryHookOfABuiltLayerIsInstalledOnceTheProgramRuns) {
  velmotest::TempHome home;
  Findings findings;
  gFindings = &findings;
  QkSetDriverQk(Inspect, nullptr);
  QkSetClockQk(QK_CLOCK_MANUAL, 25);
  QkSetMessageSinkQk([](void*, const char*, int) {}, nullptr, 0);
  EXPECT_EQ(WinMain(nullptr, nullptr, "", 0), 0);
  QkSetDriverQk(nullptr, nullptr);
  QkSetClockQk(QK_CLOCK_REAL, 0);
  QkSetMessageSinkQk(nullptr, nullptr, 1);
  gFindings = nullptr;
  ASSERT_TRUE(findings.ran) << "the program's loop ran";
  for (const std::string& hook : findings.uninstalled) ADD_FAILURE() << "still its default: " << hook;
  // What remains waits for its layer.
  std::string pending;
  for (const std::string& hook : findings.pending) pending += "\n  " + hook;
  RecordProperty("pending", pending);
  std::printf("hooks of layers still to come:%s\n", pending.c_str());
}

// Every table lists each of its hooks once, and each default names its hook in the trace.
TEST(ServiceHooks, EachDefaultSaysItWasReached) {
  for (const Table& t : Tables()) {
    EXPECT_EQ(t.count * sizeof(void (*)()), t.bytes) << t.services;
    std::set<std::string> names;
    for (size_t i = 0; i < t.count; ++i) {
      EXPECT_TRUE(names.insert(t.hooks[i].name).second) << t.services << "." << t.hooks[i].name;
      EXPECT_TRUE(t.hooks[i].owner && *t.hooks[i].owner) << t.hooks[i].name;
    }
  }
  static std::vector<std::string> trace;
  trace.clear();
  QkSetTraceSinkQk([](void*, const char* line) { trace.push_back(line); }, nullptr);
  // Defaults that need no argument to do their least.
  DocumentServiceDefaults.StopTransport();
  EngineServiceDefaults.RamPlayerSyncDocumentTime();
  ObjectServiceDefaults.TrackerStopAnalysis();
  ViewServiceDefaults.ClearCoordinatesReadout();
  ToolServiceDefaults.CancelEffectPicks();
  EXPECT_EQ(DocumentServiceDefaults.EditObjectsToolInUse(), 0);
  QkSetTraceSinkQk(nullptr, nullptr);
  EXPECT_EQ(trace, (std::vector<std::string>{"pending: StopTransport", "pending: RamPlayerSyncDocumentTime",
                                             "pending: TrackerStopAnalysis", "pending: ClearCoordinatesReadout",
                                             "pending: CancelEffectPicks", "pending: EditObjectsToolInUse"}));
}

}  // namespace
