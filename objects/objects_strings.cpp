#include "objects/objects_strings.h"

namespace {

const StringEntry kObjects[] = {
    {STR_BRUSH_STROKE, "Brush Stroke"},
    {STR_FILLED_STROKE, "Filled Stroke"},
    {STR_LASSO, "Lasso"},
    {STR_CHANNEL_TRANSFORM, "Transform"},
    {STR_CHANNEL_PIVOT, "Pivot"},
    {STR_CHANNEL_FORECOLOR, "ForeColor"},
    {STR_CHANNEL_BACKCOLOR, "BackColor"},
    {STR_CHANNEL_X_POSITION, "X Position"},
    {STR_CHANNEL_Y_POSITION, "Y Position"},
    {STR_CHANNEL_X_SCALE, "X Scale"},
    {STR_CHANNEL_Y_SCALE, "Y Scale"},
    {STR_CHANNEL_ROTATION, "Rotation"},
    {STR_CHANNEL_PIVOT_X, "X Position"},
    {STR_CHANNEL_PIVOT_Y, "Y Position"},
    {STR_CHANNEL_DRAW_MODE, "Draw Mode"},
    {STR_CHANNEL_DRAW_MODE_PRESSURE, "Draw Mode Pressure"},
    {STR_CHANNEL_RED, "Red"},
    {STR_CHANNEL_GREEN, "Green"},
    {STR_CHANNEL_BLUE, "Blue"},
    {STR_CHANNEL_OPACITY, "Opacity"},
    {STR_CHANNEL_RUBTHROUGH, "Rubthrough"},
    {STR_CHANNEL_CLONE, "Clone"},
    {STR_CHANNEL_CLONE_ALIGNED, "Clone Aligned"},
    {STR_CHANNEL_EFFECTS, "Effects"},
    {2700, "Shadow Options"},
    {2701, "Enable Drop Shadow"},
    {2702, "Distance"},
    {2703, "Direction"},
    {2704, "Opacity"},
    {2705, "Softness"},
    {2706, "Color"},
    {2707, "Scale"},
    {2800, "Object Options"},
    {2801, "Name"},
    {2802, "X Position"},
    {2803, "Y Position"},
    {2804, "X Scale"},
    {2805, "Y Scale"},
    {2806, "Transform Brush"},
    {2807, "Rotation"},
    {5018, "(+)"},
    {5019, "(-)"},
    {5020, "(x)"},
};

}  // namespace

const StringBlock ObjectsStrings = {kObjects, sizeof kObjects / sizeof kObjects[0]};

const char* ObjectsText(ULONG id) { return BlockText(&ObjectsStrings, id); }
