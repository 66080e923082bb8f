// The Edit Brush palette: shape, size, aspect, angle, spacing, flow, anti-aliasing, the
// handle and the profile curve of the edited brush, with a preview of its mask.
#pragma once

#include "qklib.h"

enum : LONG { PALETTE_EDIT_BRUSH = 13 };
enum : LONG {
  EDIT_BRUSH_SHAPE = 1,
  EDIT_BRUSH_DIAMETER = 2,
  EDIT_BRUSH_ASPECT = 3,
  EDIT_BRUSH_ANGLE = 4,
  EDIT_BRUSH_SPACING = 5,
  EDIT_BRUSH_AIRBRUSH = 6,
  EDIT_BRUSH_FLOW = 7,
  EDIT_BRUSH_ANTIALIAS = 8,
  EDIT_BRUSH_WIDTH = 9,
  EDIT_BRUSH_PREVIEW = 10,
  EDIT_BRUSH_PROFILE = 11,
  EDIT_BRUSH_SMOOTH = 12,
  EDIT_BRUSH_RESET = 13,
  EDIT_BRUSH_DELETE_POINT = 14,
  EDIT_BRUSH_FLIP_X = 15,
  EDIT_BRUSH_FLIP_Y = 16,
  EDIT_BRUSH_HANDLE = 17,
  EDIT_BRUSH_CENTER = 18,
};
// The preview's picture sits below a strip that shows the reduction mark.
constexpr LONG EDIT_BRUSH_PREVIEW_SIZE = 128, EDIT_BRUSH_MARK_STRIP = 12;
// The profile editor's curve area: 128 x 128, 4 pixels from its right and bottom edges.
constexpr LONG EDIT_BRUSH_PROFILE_WIDTH = 170, EDIT_BRUSH_PROFILE_HEIGHT = 160;
// The picture buttons under the editor (the curve toggle and the two flips).
constexpr LONG EDIT_BRUSH_PICTURE_WIDTH = 24, EDIT_BRUSH_PICTURE_HEIGHT = 20;

// Builds and shows the palette, or brings it to the front when it is open.
void OpenEditBrushPalette();
// Sets every gadget from the edited brush; without one every gadget is disabled.
void RefreshEditBrushPalette();
// The preview's reduction factor for a mask: the smallest n with both sides below n x 128.
LONG EditBrushPreviewFactor(LONG maskWidth, LONG maskHeight);
