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
    {STR_CHANNEL_EFFECTS, "Effects"},
};

}  // namespace

const StringBlock ObjectsStrings = {kObjects, sizeof kObjects / sizeof kObjects[0]};

const char* ObjectsText(ULONG id) {
  const char* text = BlockText(&ObjectsStrings, id);
  return *text ? text : EngineText(id);
}
