#include "automation/automation_services.h"

#include "core/servicehooks.h"

namespace {

void NoCommand(LONG, uintptr_t) {}

}  // namespace

// Every hook in field order: its name, its default and the layer whose call it is.
#define AUTOMATION_SERVICE_HOOKS(X) X(RunCommand, NoCommand, "app")

DEFINE_SERVICE_HOOKS(AutomationService, AUTOMATION_SERVICE_HOOKS);
