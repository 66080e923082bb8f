// The paint objects' texts for the program's string table.
#pragma once

#include "core/stringids.h"
#include "engine/engine_strings.h"

enum : ULONG {
  STR_BRUSH_STROKE = 5006,
  STR_FILLED_STROKE = 5007,
  STR_LASSO = 5008,
  STR_CHANNEL_TRANSFORM = 9000,
  STR_CHANNEL_PIVOT = 9001,
  STR_CHANNEL_FORECOLOR = 9003,
  STR_CHANNEL_BACKCOLOR = 9004,
  STR_CHANNEL_X_POSITION = 9005,
  STR_CHANNEL_Y_POSITION = 9006,
  STR_CHANNEL_X_SCALE = 9007,
  STR_CHANNEL_Y_SCALE = 9008,
  STR_CHANNEL_ROTATION = 9009,
  STR_CHANNEL_PIVOT_X = 9010,
  STR_CHANNEL_PIVOT_Y = 9011,
  STR_CHANNEL_DRAW_MODE = 9012,
  STR_CHANNEL_DRAW_MODE_PRESSURE = 9013,
  STR_CHANNEL_EFFECTS = 9055,
};

extern const StringBlock ObjectsStrings;

// The text of one of the objects' ids: the program's table when it holds the id, else the
// block's own (or the engine's), so names read right before the block is registered.
const char* ObjectsText(ULONG id);
