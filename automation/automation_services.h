// What the automation endpoint needs of the program above it: the command dispatcher, through
// which a client's New runs the New command as the menu does. The program puts its own in at
// start-up; until then the call does nothing (no command runs).
#pragma once

#include <cstddef>
#include <cstdint>

#include "qklib.h"

struct AutomationServiceCalls {
  // DoCommand: runs a menu or keyboard command (code, argument) as the menus do.
  void (*RunCommand)(LONG code, uintptr_t argument);
};

extern AutomationServiceCalls AutomationServices;
// The calls as they stand before any layer puts its own in, and each one's name and layer.
struct ServiceHookInfo;
extern const AutomationServiceCalls AutomationServiceDefaults;
extern const ServiceHookInfo AutomationServiceHooks[];
extern const size_t AutomationServiceHookCount;
