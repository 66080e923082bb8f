// The Edit Gradient palette: the colour and opacity tags of the edited gradient, their
// blend to each other, its type and direction, with the composite ramp and a preview.
#pragma once

#include "qklib.h"

struct Gradient;

enum : LONG { PALETTE_EDIT_GRADIENT = 12 };
enum : LONG {
  EDIT_GRADIENT_COLORS = 1,
  EDIT_GRADIENT_OPACITIES = 2,
  EDIT_GRADIENT_RAMP = 3,
  EDIT_GRADIENT_PREVIEW = 4,
  EDIT_GRADIENT_OPACITY = 5,
  EDIT_GRADIENT_LINEAR = 6,  // 6-9: the types in order
  EDIT_GRADIENT_SPIRAL = 9,
  EDIT_GRADIENT_DELETE = 10,
  EDIT_GRADIENT_MIRROR = 11,
  EDIT_GRADIENT_SPACE = 12,
  EDIT_GRADIENT_CLEAR = 13,
  EDIT_GRADIENT_DIRECTION_0 = 14,  // 14-21: 0, 45, ... 315 degrees
  EDIT_GRADIENT_DIRECTION_315 = 21,
};
// Tag bar geometry: the ramp starts 34 pixels in and leaves 35 at the right.
constexpr LONG EDIT_GRADIENT_BAR_WIDTH = 323, EDIT_GRADIENT_BAR_HEIGHT = 40, EDIT_GRADIENT_RAMP_LEFT = 34;
constexpr LONG EDIT_GRADIENT_RAMP_WIDTH = EDIT_GRADIENT_BAR_WIDTH - 69;
// The direction pad: its buttons are this thick; the diagonal ones are squares of that side
// less the notch (a square of EDIT_GRADIENT_PAD_NOTCH) in the corner next to the preview.
constexpr LONG EDIT_GRADIENT_PAD_ARM = 20, EDIT_GRADIENT_PAD_NOTCH = 10;
// The picture buttons of the tags (delete, mirror, space evenly).
constexpr LONG EDIT_GRADIENT_TOOL_WIDTH = 24, EDIT_GRADIENT_TOOL_HEIGHT = 20;
// The type toggles' pictures (a small gradient of each type).
constexpr LONG EDIT_GRADIENT_TYPE_WIDTH = 24, EDIT_GRADIENT_TYPE_HEIGHT = 20;

// Builds and shows the palette, or brings it to the front when it is open.
void OpenEditGradientPalette();
// The gradient the palette edits: under the Edit Objects tool the current paint object's
// (when its source is Gradient), else the paint settings' when the source is Gradient.
Gradient* GetEditedGradient();
// Redraws the bars, the ramp and the preview when the palette is open (after the
// transparency checkerboard's preferences changed).
void RedrawEditGradientPalette();
// The blend weight between two tags at t (0..1): t2 the left tag's Tangent 2, t1 the right
// tag's Tangent 1; both 0 blend straight.
double GradientBlendWeight(double t2, double t1, double t);
// The colour (red, green, blue) and opacity ramps a tag bar shows, one entry a ramp pixel;
// without colour tags the colour is the foreground's, without opacity tags the opacity 1.
void GradientDisplayRamps(const Gradient* gradient, const double foreground[3], LONG width, double (*color)[3],
                          double* opacity);
