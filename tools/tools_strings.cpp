/*
 * Holds the English texts of the tools and their options as id and text pairs, which
 * InstallToolsServices registers as one block and ToolsText looks up by id.
 */
#include "tools/tools_strings.h"

namespace {

// Entries with commas list the items of one pop-up. Items count from 1, so in the zoom factors
// 14.29% is 1 and 100% is 8; inserting or reordering items changes the values the tools receive.
const StringEntry kTools[] = {
    {STR_TOOL_OPACITY, "Opacity"},
    {STR_TOOL_OPTIONS_TITLE, "Tool Options"},
    {STR_ANTI_ALIAS, "Anti-Alias"},
    {STR_SHAPE_MODE, "Mode"},
    {STR_SHAPE_MODES, "Normal,Constrained,Fixed"},
    {STR_SHAPE_WIDTH, "W"},
    {STR_SHAPE_HEIGHT, "H"},
    {STR_TOLERANCE, "Tolerance"},
    {STR_AREA_SAMPLE, "Area Sample"},
    {STR_ZOOM_FACTOR, "Zoom Factor"},
    {STR_ZOOM_FACTORS, "14.29%,16.67%,20.00%,25.00%,33.33%,50.00%,66.67%,  100%,  200%,  300%,  400%,  500%,  600%,  "
                       "700%,  800%,_, --"},
    {STR_TOOLS_TITLE, "Tools"},
    {STR_RECTANGLE, "Rectangle"},
    {STR_FILLED_RECTANGLE, "Filled Rectangle"},
    {STR_RECTANGLE_SELECT, "Rectangle Select"},
    {STR_ELLIPSE, "Ellipse"},
    {STR_FILLED_ELLIPSE, "Filled Ellipse"},
    {STR_ELLIPSE_SELECT, "Ellipse Select"},
    {STR_LINE, "Line"},
    {STR_POLYGON, "Polygon"},
    {STR_FILLED_POLYGON, "Filled Polygon"},
    {STR_POLYGON_SELECT, "Polygon Select"},
    {STR_NO_TOOL_OPTIONS, "No options for this tool"},
    {STR_TABLET_PRESSURE, "Tablet Pressure"},
    {STR_PRESSURE_SIZE, "Size"},
    {STR_PRESSURE_COLOR, "Color"},
    {STR_PRESSURE_DRAW_MODE, "Draw Mode"},
    {STR_MAKE_CURVE, "Make Curve"},
    {STR_ERASE_TO, "Erase to"},
    {STR_ERASE_TO_CHOICES, "BG Color,Transparent,Revert"},
};

}  // namespace

// The count is taken from the array, so a new row needs no other change here.
const StringBlock ToolsStrings = {kTools, sizeof kTools / sizeof kTools[0]};

const char* ToolsText(ULONG id) { return BlockText(&ToolsStrings, id); }
