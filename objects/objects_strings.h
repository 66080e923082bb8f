// The paint objects' texts for the program's string table.
#pragma once

#include "core/stringids.h"
#include "engine/engine_strings.h"

enum : ULONG {
  STR_ERASER = 5010,
  // The selection combine modes' suffixes on an object's name (Object Options and the tools).
  STR_COMBINE_ADD = 5018,
  STR_COMBINE_SUBTRACT = 5019,
  STR_COMBINE_INTERSECT = 5020,
  STR_FLOOD_FILL = 5014,
  STR_MAGIC_WAND = 5015,
  STR_FILL = 6000,
  STR_GROW_SELECTION = 6001,
  STR_INVERT_SELECTION = 6002,
  STR_SELECT_GBUFFER = 6003,
  STR_FEATHER_SELECTION = 6004,
  STR_EXPAND_SELECTION = 6005,
  STR_CONTRACT_SELECTION = 6006,
  STR_SELECT_ALL = 6007,
  STR_SELECTION_NONE = 6008,
  STR_CUT = 6009,
  STR_CHANNEL_CONTROL_POINTS = 9019,
  STR_CHANNEL_POINT = 9020,
  STR_CHANNEL_X = 9021,
  STR_CHANNEL_Y = 9022,
  STR_CHANNEL_TAN_X1 = 9023,
  STR_CHANNEL_TAN_Y1 = 9024,
  STR_CHANNEL_TAN_X2 = 9025,
  STR_CHANNEL_TAN_Y2 = 9026,
  STR_CHANNEL_TOLERANCE = 9031,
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
