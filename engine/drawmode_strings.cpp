// The draw modes' names in the program's string table.
#include "drawmodenames.h"

namespace {

// Ids follow the draw-mode number less one: Smear is mode 36 and has 7035. In the list entry the
// labels stand in the same order, so a new mode needs its label at the matching place. The
// adjacent literals are joined without a separator, so each piece but the last must end in a
// comma.
const StringEntry kDrawModes[] = {
    {7000, "Paint"},
    {7001, "Additive"},
    {7002, "Subtractive"},
    {7003, "Brightness"},
    {7004, "Contrast"},
    {7005, "Tint"},
    {7006, "Colorise"},
    {7007, "Negative"},
    {7008, "Sharpen"},
    {7009, "Smooth"},
    {7010, "Blur"},
    {7011, "Posterise"},
    {7012, "Emboss"},
    {7013, "Color Emboss"},
    {7014, "Gray"},
    {7015, "Mosaic"},
    {7016, "Luminance"},
    {7017, "Multiply"},
    {7018, "Screen"},
    {7019, "Dodge Shadows"},
    {7020, "Dodge MidTones"},
    {7021, "Dodge Hilights"},
    {7022, "Burn Shadows"},
    {7023, "Burn MidTones"},
    {7024, "Burn Hilights"},
    {7025, "Saturate"},
    {7026, "Desaturate"},
    {7027, "Lighten"},
    {7028, "Darken"},
    {7029, "Difference"},
    {7030, "Soft Light"},
    {7031, "Hard Light"},
    {7032, "Overlay"},
    {7033, "Erase"},
    {7034, "Revert"},
    {7035, "Smear"},
    {7036, "SmearIn"},
    {7037, "Behind"},
    // The Draw Mode channel's value labels; four of them are spelled differently on purpose.
    {STR_DRAW_MODE_LIST,
     "Paint,Additive,Subtractive,Brightness,Contrast,Tint,Colorize,Negative,Sharpen,Smooth,Blur,"
     "Posterise,Emboss,Color Emboss,Gray,Mosaic,Luminance,Multiply,Screen,Dodge Shadows,"
     "Dodge MidTones,Dodge Highlights,Burn Shadows,Burn MidTones,Burn Highlights,Saturate,"
     "Desaturate,Lighten,Darken,Difference,Soft Light,Hard Light,Overlay,Erase,Revert,Smear,"
     "Smear In,Behind"},
};

}  // namespace

// The count comes from the array itself and includes the list entry: 38 names and the list make
// 39.
const StringBlock DrawModeStrings = {kDrawModes, sizeof kDrawModes / sizeof kDrawModes[0]};
