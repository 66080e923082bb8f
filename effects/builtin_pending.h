// The built-in effects (Color Correction, Stabilize), whose own code is still to come: their
// entry procedures of the program's own interface, registered at start-up.
#pragma once

#include "effects/pluginlist.h"

intptr_t ColorCorrectionEntry(PluginInterfaceRecord* record, int32_t selector);
intptr_t StabilizeEffectEntry(PluginInterfaceRecord* record, int32_t selector);
