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
};

}  // namespace

const StringBlock PalettesStrings = {kPalettes, sizeof kPalettes / sizeof kPalettes[0]};

const char* PalettesText(ULONG id) { return BlockText(&PalettesStrings, id); }
