// What the tools need of the layers above them: the effect palettes' pending picks and the
// RAM player's windows, told when the tool changes, and the tracker, told of the selection.
// Each layer puts its own calls in at start-up; until then each call does the least the tools
// need alone (there is nothing to cancel, no RAM window and no tracker to tell).
#pragma once

#include <cstddef>

#include "qklib.h"

struct ToolServiceCalls {
  // CancelEffectPicks: the colour and point picks an effect palette has armed end.
  void (*CancelEffectPicks)();
  // The RAM player windows' tool mode: 1 Magnifier, 2 Move, 0 anything else.
  void (*RamPlayerSetToolMode)(LONG mode);
  // The active RAM player window shows its pictures at the zoom (1.0: their own size).
  void (*RamPlayerSetZoom)(double zoom);
  // TrackerManager::RefreshParentList: the Edit Objects tool's selection changed (alone:
  // there is no tracker to tell).
  void (*TrackerRefreshParentList)();
};

extern ToolServiceCalls ToolServices;
// The calls as they stand before any layer puts its own in, and each one's name and layer.
struct ServiceHookInfo;
extern const ToolServiceCalls ToolServiceDefaults;
extern const ServiceHookInfo ToolServiceHooks[];
extern const size_t ToolServiceHookCount;
