/*
 * Holds the engine's message and channel texts as one block of id and text pairs.
 * InstallEngineServices registers the block with the program's table, and EngineText looks ids up
 * through it.
 */
#include "engine_strings.h"

#include "core/reports.h"

namespace {

// Each id must keep its own row, since lookup goes by id and not by position.
const StringEntry kEngine[] = {
    {STR_ERROR_SAVING_BRUSH_SET, "Error Saving Brush Set"},
    {STR_NOT_A_BRUSH_SET, "'%s' is not a brush set file."},
    {STR_BUILD_BRUSH, "Build Brush"},
    {STR_CREATE_SELECTION, "Create Selection"},
    {STR_CHANNEL_COLOR_TAG, "Color"},
    {STR_CHANNEL_RED, "Red"},
    {STR_CHANNEL_GREEN, "Green"},
    {STR_CHANNEL_BLUE, "Blue"},
    {STR_CHANNEL_OPACITY, "Opacity"},
    {STR_CHANNEL_START_X, "Start X"},
    {STR_CHANNEL_START_Y, "Start Y"},
    {STR_CHANNEL_END_X, "End X"},
    {STR_CHANNEL_END_Y, "End Y"},
    {STR_CHANNEL_TAG_POSITION, "Position"},
    {STR_CHANNEL_TAG_TANGENT1, "Tangent 1"},
    {STR_CHANNEL_TAG_TANGENT2, "Tangent 2"},
    {STR_CHANNEL_RUBTHROUGH, "Rubthrough"},
    {STR_CHANNEL_CLONE, "Clone"},
    {STR_CHANNEL_CLONE_ALIGNED, "Clone Aligned"},
    {9045, "Drop Shadow"},
    {9046, "Color"},
    {9047, "Red"},
    {9048, "Green"},
    {9049, "Blue"},
    {9050, "Opacity"},
    {9051, "Distance"},
    {9052, "Direction"},
    {9053, "Softness"},
    {9054, "Scale"},
};

}  // namespace

// The count comes from the array's size, so an added row needs no second change.
const StringBlock EngineStrings = {kEngine, sizeof kEngine / sizeof kEngine[0]};

const char* EngineText(ULONG id) { return BlockText(&EngineStrings, id); }

// The text completes a sentence, so pass ids that name an action, such as STR_CREATE_SELECTION.
void ReportEngineOutOfMemory(ULONG id) { ReportOutOfMemoryText(EngineText(id)); }
