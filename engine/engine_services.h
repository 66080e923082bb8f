// What the engine needs of the layers above it. Each layer puts its own calls in at
// start-up; until then each call does the least painting needs on its own.
#pragma once

#include "qklib.h"

struct EngineServiceCalls {
  // Document windows: the view mode (0-8) of the current document window, -1 when there
  // is none (alone: -1).
  LONG (*CurrentWindowViewMode)();
};

extern EngineServiceCalls EngineServices;

// Puts the engine's own calls into the services of the layers below it and registers its
// texts in the string table; the program does it once at start-up.
void InstallEngineServices();
