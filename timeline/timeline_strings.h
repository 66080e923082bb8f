// The timeline's texts for the program's string table.
#pragma once

#include "core/stringids.h"

enum : ULONG {
  STR_FRAME_CONTROLS_TITLE = 1000,
  STR_TIMELINE_TITLE = 1100,
  STR_FILM_STRIP_TITLE = 1101,
};

extern const StringBlock TimelineStrings;
