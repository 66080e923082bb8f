#include "tools/tools_strings.h"

namespace {

const StringEntry kTools[] = {
    {STR_TOOL_OPACITY, "Opacity"},
    {STR_TOOL_OPTIONS_TITLE, "Tool Options"},
    {STR_SKETCH_ANTI_ALIAS, "Anti-Alias"},
    {STR_NO_TOOL_OPTIONS, "No options for this tool"},
    {STR_TABLET_PRESSURE, "Tablet Pressure"},
    {STR_PRESSURE_SIZE, "Size"},
    {STR_PRESSURE_COLOR, "Color"},
    {STR_PRESSURE_DRAW_MODE, "Draw Mode"},
    {STR_MAKE_CURVE, "Make Curve"},
};

}  // namespace

const StringBlock ToolsStrings = {kTools, sizeof kTools / sizeof kTools[0]};

const char* ToolsText(ULONG id) { return BlockText(&ToolsStrings, id); }
