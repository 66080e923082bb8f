// The transport's state, whose own code is still to come: set while playback, a render, a
// RAM load or update, tracking or Commit Edits runs frames.
#pragma once

#include "qklib.h"

extern LONG FrameJobRunning;
