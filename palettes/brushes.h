// The Brushes palette: the loaded brush set as a grid of thumbnails, choosing, making,
// reordering and deleting brushes, and the brush set files of the Brushes folder.
#pragma once

#include "qklib.h"

enum : LONG { PALETTE_BRUSHES_ID = 7, PALETTE_NEW_BRUSH_SET = 24 };
enum : LONG { BRUSHES_GRID = 1, BRUSHES_SCROLL = 2, BRUSHES_MENU = 3 };
// The brush menu's items; the brush sets follow from BRUSH_MENU_FIRST_SET on.
enum : LONG {
  BRUSH_MENU_NEW = 1,
  BRUSH_MENU_DELETE = 2,
  BRUSH_MENU_EDIT = 3,
  BRUSH_MENU_NEW_SET = 5,
  BRUSH_MENU_DELETE_SET = 6,
  BRUSH_MENU_FIRST_SET = 8,
};
// The new brush set dialog's gadgets.
enum : LONG { NEW_SET_NAME = 1, NEW_SET_OK = 2, NEW_SET_CANCEL = 3 };

// Closes the palette when open, else builds and shows it (in palettes.h too).
void ToggleBrushesPalette();
// Rebuilds the brush menu and ticks the loaded set.
void BuildBrushMenu();
void CheckBrushSetMenu();
// The brush menu of the open palette (null when closed), for the menu button.
QkMenu* BrushMenu();
