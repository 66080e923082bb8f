#include "palettes/palettes_strings.h"

namespace {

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
    {STR_MIXER_TITLE, "Mixer"},
    {STR_NEW_MIXING_AREA, "New Mixing Area"},
    {STR_DELETE_MIXING_AREA, "Delete Mixing Area"},
    {STR_MIXER_CLEAR, "Clear"},
    {STR_MIXER_MIX, "Mix"},
    {STR_ERROR_SAVING_MIXING_AREA, "Error Saving Mixing Area"},
    {STR_ASK_DELETE_MIXING_AREA, "Are you sure you want to delete mixing area '%s'?\nThe mixing area will be permanently lost!"},
    {STR_NEW_MIXING_AREA_TITLE, "Enter New Mixing Area Name"},
    {STR_MIXER_EXISTS, "Mixer already exists!"},
    {STR_LOAD_MIXING_AREA, "Load Mixing Area"},
    {STR_SWATCHES_TITLE, "Swatches"},
    {STR_NEW_SWATCH_SET, "New Swatch Set"},
    {STR_DELETE_SWATCH_SET, "Delete Swatch Set"},
    {STR_ASK_DELETE_SWATCH_SET, "Are you sure you want to delete swatch set '%s'?\nThe swatch set will be permanently lost!"},
    {STR_ERROR_SAVING_SWATCHES, "Error Saving Swatches"},
    {STR_NEW_SWATCH_SET_TITLE, "Enter New Swatch Set Name"},
    {STR_SWATCH_SET_EXISTS, "Swatch Set already exists!"},
    {STR_LOAD_SWATCHES, "Load Swatches"},
    {STR_BAD_SET_NAME, "'%s' cannot be a name: a name may not hold \"/\", \"\\\" or \"..\", begin with \".\" or hold control characters."},
    {STR_CANNOT_DELETE_SET, "Error Deleting '%s'"},
    {STR_PICKER_TITLE, "Picker"},
    {STR_SLIDERS_TITLE, "Sliders"},
};

}  // namespace

const StringBlock PalettesStrings = {kPalettes, sizeof kPalettes / sizeof kPalettes[0]};

const char* PalettesText(ULONG id) { return BlockText(&PalettesStrings, id); }
