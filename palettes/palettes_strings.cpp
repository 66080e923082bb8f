/*
 * Keeps the English texts of the paint palettes in one table of id and text pairs, private to the
 * file. The block below joins that table to its length, and the lookup hands the block and an id
 * on to the string table code, so other files ask by id and need not know where a text lies.
 */
#include "palettes/palettes_strings.h"

namespace {

// A pair ties the text to its id by value, not by place. A text that lists choices parts them with
// commas, so a choice can hold no comma itself, and the delete question carries one %s for the
// set's name that a new wording has to keep.
const StringEntry kPalettes[] = {
    {STR_COORDINATES_TITLE, "Coordinates"},
    {STR_MODES_TITLE, "Modes"},
    {STR_MODES_MODE, "Mode"},
    {STR_MODES_PRESSURE, "Pressure"},
    {STR_MODES_PRESERVE_TRANSPARENCY, "Preserve Transparency"},
    {STR_MODES_SOURCE, "Source"},
    {STR_MODES_SOURCES, "Solid,Gradient,RubThrough,Clone,Clone Aligned"},
    {STR_MODES_EDIT, "Edit"},
    {STR_MODES_SET, "Set"},
    {STR_EDIT_GRADIENT_TITLE, "Edit Gradient"},
    {STR_EDIT_GRADIENT_CLEAR, "Clear"},
    {STR_BRUSHES_TITLE, "Brushes"},
    {STR_NEW_BRUSH, "New Brush"},
    {STR_DELETE_BRUSH, "Delete Brush"},
    {STR_EDIT_BRUSH, "Edit Brush"},
    {STR_NEW_BRUSH_SET, "New Brush Set"},
    {STR_DELETE_BRUSH_SET, "Delete Brush Set"},
    {STR_DELETE_BRUSH_SET_QUESTION, "Are you sure you want to delete brush set '%s'?\nThe brush set will be permanently lost!"},
    {STR_NEW_BRUSH_SET_TITLE, "Enter New Brush Set Name"},
    {STR_BRUSH_SET_EXISTS, "Brush Set already exists!"},
    {STR_BAD_BRUSH_SET_NAME, "A brush set name may not hold \"/\", \"\\\", \"..\", a leading \".\" or control characters."},
    {STR_EDIT_BRUSH_TITLE, "Edit Brush"},
    {STR_EDIT_BRUSH_MINUS, "-"},
    {STR_EDIT_BRUSH_RESET, "Reset"},
    {STR_EDIT_BRUSH_HANDLE, "Handle"},
    {STR_EDIT_BRUSH_CENTER, "Center"},
    {STR_EDIT_BRUSH_SHAPE, "Shape"},
    {STR_EDIT_BRUSH_SHAPES, "Rectangular,Elliptical"},
    {STR_EDIT_BRUSH_DIAMETER, "Diameter"},
    {STR_EDIT_BRUSH_WIDTH, "Width"},
    {STR_EDIT_BRUSH_ASPECT, "Aspect"},
    {STR_EDIT_BRUSH_ANGLE, "Angle"},
    {STR_EDIT_BRUSH_SPACING, "Spacing"},
    {STR_EDIT_BRUSH_FLOW, "Flow"},
    {STR_EDIT_BRUSH_AIRBRUSH, "Air Brush"},
    {STR_EDIT_BRUSH_PROFILE, "Profile"},
    {STR_EDIT_BRUSH_0, "0%"},
    {STR_EDIT_BRUSH_50, "50%"},
    {STR_EDIT_BRUSH_100, "100%"},
    {STR_EDIT_BRUSH_ANTIALIAS, "Anti-Alias"},
    {STR_CREATE_BRUSH, "Create Brush"},
};

}  // namespace

// The length comes from the array itself, so a pair added above is counted without a change here.
const StringBlock PalettesStrings = {kPalettes, sizeof kPalettes / sizeof kPalettes[0]};

const char* PalettesText(ULONG id) { return BlockText(&PalettesStrings, id); }
