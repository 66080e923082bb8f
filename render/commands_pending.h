// Render entry points the command dispatcher calls whose own code is still to come.
#pragma once

#include "qklib.h"

// The Updating RAM job.
void RunUpdateRamJob();
