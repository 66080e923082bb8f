/*
 * Gives the paint objects their display texts by numeric id. A constant table pairs ids with
 * English texts, and a block made of that table and its entry count is what the lookup searches.
 * An id the table does not hold goes on to the engine's texts, so a caller needs one call for both
 * sets. Nothing here changes at run time, and no set-up call is needed before the first lookup.
 */
#include "objects/objects_strings.h"

namespace {

// Entries are not in id order. The same text may stand under two ids, as "X Position" does for a
// position and a pivot channel, so a text cannot be turned back into its id.
const StringEntry kObjects[] = {
    {STR_ERASER, "Eraser"},
    {STR_FLOOD_FILL, "Flood Fill"},
    {STR_MAGIC_WAND, "Magic Wand"},
    {STR_FILL, "Fill"},
    {STR_GROW_SELECTION, "Grow Selection"},
    {STR_INVERT_SELECTION, "Invert Selection"},
    {STR_SELECT_GBUFFER, "Select G-Buffer Object"},
    {STR_FEATHER_SELECTION, "Feather Selection"},
    {STR_EXPAND_SELECTION, "Expand Selection"},
    {STR_CONTRACT_SELECTION, "Contract Selection"},
    {STR_SELECT_ALL, "Select All"},
    {STR_SELECTION_NONE, "Selection None"},
    {STR_CUT, "Cut"},
    {STR_CHANNEL_CONTROL_POINTS, "Control Points"},
    {STR_CHANNEL_POINT, "Point"},
    {STR_CHANNEL_X, "X"},
    {STR_CHANNEL_Y, "Y"},
    {STR_CHANNEL_TAN_X1, "Tan X1"},
    {STR_CHANNEL_TAN_Y1, "Tan Y1"},
    {STR_CHANNEL_TAN_X2, "Tan X2"},
    {STR_CHANNEL_TAN_Y2, "Tan Y2"},
    {STR_CHANNEL_TOLERANCE, "Tolerance"},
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
    {STR_COMBINE_ADD, "(+)"},
    {STR_COMBINE_SUBTRACT, "(-)"},
    {STR_COMBINE_INTERSECT, "(x)"},
};

}  // namespace

// The count comes from the array itself, so a new entry needs no second edit.
const StringBlock ObjectsStrings = {kObjects, sizeof kObjects / sizeof kObjects[0]};

const char* ObjectsText(ULONG id) {
  // An empty text counts as not found, so an entry with an empty text would show the engine's text
  // instead.
  const char* text = BlockText(&ObjectsStrings, id);
  return *text ? text : EngineText(id);
}
