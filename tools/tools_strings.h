// The tools' texts for the program's string table.
#pragma once

#include "core/stringids.h"

enum : ULONG {
  STR_TOOL_OPACITY = 10,
  STR_TOOL_OPTIONS_TITLE = 500,
  STR_SKETCH_ANTI_ALIAS = 501,
  STR_NO_TOOL_OPTIONS = 5100,
  STR_TABLET_PRESSURE = 5101,
  STR_PRESSURE_SIZE = 5102,
  STR_PRESSURE_COLOR = 5103,
  STR_PRESSURE_DRAW_MODE = 5104,
  STR_MAKE_CURVE = 5105,
};

extern const StringBlock ToolsStrings;

// The text of one of the tools' ids: the program's table when it holds the id, else the
// block's own, so texts read right before the block is registered.
const char* ToolsText(ULONG id);
