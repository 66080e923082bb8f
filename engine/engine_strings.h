// The engine's texts for the program's string table.
#pragma once

#include "core/stringids.h"

enum : ULONG {
  STR_ERROR_SAVING_BRUSH_SET = 608,
  STR_NOT_A_BRUSH_SET = 612,
  STR_BUILD_BRUSH = 9503,
  STR_CREATE_SELECTION = 9505,
};

extern const StringBlock EngineStrings;

// The text of one of the engine's ids: the program's table when it holds the id, else the
// engine's own block, so messages read right before the block is registered.
const char* EngineText(ULONG id);
// "Not enough memory to %s" with the engine text of the id.
void ReportEngineOutOfMemory(ULONG id);
