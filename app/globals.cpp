/*
 * Gives the start-up and eraser state its storage and initial values.
 */
#include "globals.h"

LONG StartupIdleCountdown = 5;
LONG StartupActionPending = 0;
LONG ToolBeforeEraser = 0;
LONG EraserEndActive = 0;
QkTimer StartupTimer = {};
