#include "drawmodenames.h"

// The names only; the draw-mode table with its kernels and flags comes with the engine's
// draw modes, which will take these names from its rows.
namespace {
const char* const kNames[DRAW_MODE_LAST_NAMED + 1] = {
    nullptr,          "Paint",          "Additive",       "Subtractive",   "Brightness",    "Contrast",
    "Tint",           "Colorise",       "Negative",       "Sharpen",       "Smooth",        "Blur",
    "Posterise",      "Emboss",         "Color Emboss",   "Gray",          "Mosaic",        "Luminance",
    "Multiply",       "Screen",         "Dodge Shadows",  "Dodge MidTones", "Dodge Hilights", "Burn Shadows",
    "Burn MidTones",  "Burn Hilights",  "Saturate",       "Desaturate",    "Lighten",       "Darken",
    "Difference",     "Soft Light",     "Hard Light",     "Overlay",       "Erase",         "Revert",
    "Smear",          "SmearIn",        "Behind",
};
}  // namespace

ULONG DrawModeNameId(LONG row) { return row >= 1 && row <= DRAW_MODE_LAST_NAMED ? 7000u + (ULONG)(row - 1) : 0u; }

const char* DrawModeName(LONG row) { return row >= 1 && row <= DRAW_MODE_LAST_NAMED ? kNames[row] : nullptr; }
