// The application's own state: the start-up countdown and the event callback's memory.
// The state every layer shares is in core/globals.h.
#pragma once

#include "core/globals.h"
#include "qklib.h"

extern LONG StartupIdleCountdown;  // idle events to let pass before commands are taken
extern LONG StartupActionPending;
extern LONG ToolBeforeEraser;
extern LONG EraserEndActive;
extern QkTimer StartupTimer;
