// The tools' texts for the program's string table.
#pragma once

#include "core/stringids.h"

enum : ULONG {
  STR_TOOL_OPACITY = 10,
  STR_TOOL_OPTIONS_TITLE = 500,
  STR_SKETCH_ANTI_ALIAS = 501,
  STR_ANTI_ALIAS = 501,
  STR_SHAPE_MODE = 502,
  STR_SHAPE_MODES = 503,
  STR_SHAPE_WIDTH = 504,
  STR_SHAPE_HEIGHT = 505,
  STR_TOLERANCE = 506,
  STR_AREA_SAMPLE = 509,
  STR_ZOOM_FACTOR = 510,
  STR_ZOOM_FACTORS = 511,
  STR_TOOLS_TITLE = 1700,
  // The objects the tools make.
  STR_RECTANGLE = 5000,
  STR_FILLED_RECTANGLE = 5001,
  STR_RECTANGLE_SELECT = 5002,
  STR_ELLIPSE = 5003,
  STR_FILLED_ELLIPSE = 5004,
  STR_ELLIPSE_SELECT = 5005,
  STR_LINE = 5009,
  STR_POLYGON = 5011,
  STR_FILLED_POLYGON = 5012,
  STR_POLYGON_SELECT = 5013,
  STR_NO_TOOL_OPTIONS = 5100,
  STR_TABLET_PRESSURE = 5101,
  STR_PRESSURE_SIZE = 5102,
  STR_PRESSURE_COLOR = 5103,
  STR_PRESSURE_DRAW_MODE = 5104,
  STR_MAKE_CURVE = 5105,
  STR_ERASE_TO = 5106,
  STR_ERASE_TO_CHOICES = 5107,
};

extern const StringBlock ToolsStrings;

// The text of one of the tools' ids: the program's table when it holds the id, else the
// block's own, so texts read right before the block is registered.
const char* ToolsText(ULONG id);
