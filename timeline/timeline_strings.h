// The timeline's texts for the program's string table.
#pragma once

#include "core/stringids.h"

enum : ULONG {
  STR_FRAME_CONTROLS_TITLE = 1000,
  STR_TIMELINE_TITLE = 1100,
};

extern const StringBlock TimelineStrings;
