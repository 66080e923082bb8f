// The engine's texts for the program's string table.
#pragma once

#include "core/stringids.h"

enum : ULONG {
  STR_ERROR_SAVING_BRUSH_SET = 608,
  STR_NOT_A_BRUSH_SET = 612,
  STR_BUILD_BRUSH = 9503,
  STR_CREATE_SELECTION = 9505,
  STR_CHANNEL_GRADIENT = 9002,
  STR_CHANNEL_COLOR_TAG = 9014,
  STR_CHANNEL_RED = 9015,
  STR_CHANNEL_GREEN = 9016,
  STR_CHANNEL_BLUE = 9017,
  STR_CHANNEL_OPACITY = 9018,
  STR_CHANNEL_START_X = 9027,
  STR_CHANNEL_START_Y = 9028,
  STR_CHANNEL_END_X = 9029,
  STR_CHANNEL_END_Y = 9030,
  STR_CHANNEL_TAG_POSITION = 9032,
  STR_CHANNEL_TAG_TANGENT1 = 9033,
  STR_CHANNEL_TAG_TANGENT2 = 9034,
  STR_CHANNEL_RUBTHROUGH = 9040,
  STR_CHANNEL_CLONE = 9041,
  STR_CHANNEL_CLONE_ALIGNED = 9042,
};

extern const StringBlock EngineStrings;

// The text of one of the engine's ids: the program's table when it holds the id, else the
// engine's own block, so messages read right before the block is registered.
const char* EngineText(ULONG id);
// "Not enough memory to %s" with the engine text of the id.
void ReportEngineOutOfMemory(ULONG id);
