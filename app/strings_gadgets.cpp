// The texts of the gadgets and of the Edit Grid palette.
#include "editgrid.h"
#include "appstrings.h"

namespace {
const StringEntry kEntries[] = {
    {STR_GRID_TITLE, "Edit Grid"},
    {STR_GRID_X_POSITION, "X Position:"},
    {STR_GRID_Y_POSITION, "Y Position:"},
    {STR_GRID_WIDTH, "Width:"},
    {STR_GRID_HEIGHT, "Height:"},
};
}  // namespace

const StringBlock GadgetStrings = {kEntries, sizeof kEntries / sizeof kEntries[0]};
