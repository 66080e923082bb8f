// What the colour palettes share: where one first shows, and, for the two that keep named
// sets in files (Swatches, Mixer), the menu of their sets and the dialog that names a new one.
#pragma once

#include <string>

#include "core/changes.h"
#include "qklib.h"

// Closes the palette when it is open, else builds it; the library's current palette is as it
// was afterwards.
void TogglePalette(LONG id, void (*build)());

// What a colour palette does as it opens (event 7) and closes (event 8): its change listener
// is registered and removed, its Window-menu item says "Hide ..." or "Show ...", and its bit of
// PaletteVisibility is set or cleared.
struct PaletteShowing {
  LONG menuItem;
  ULONG showText, hideText;
  ULONG visibilityBit;
  LONG priority;
  ChangeCallback listener;
  ChangeListener* registered;
};
void PaletteShown(PaletteShowing* p);
void PaletteClosed(PaletteShowing* p);

// Shows the palette built last as a floating palette beside the first open one of the other
// colour palettes (Swatches, Mixer, Picker, Sliders), else beside the Modes palette when that
// is open.
void DisplayColorPalette(LONG self);

// The menu of a set palette: 1 new, 2 delete, a separator, then from item 4 one item per
// name of the list, the one equal to current (case ignored) ticked.
enum : LONG { SET_MENU_NEW = 1, SET_MENU_DELETE = 2, SET_MENU_FIRST_SET = 4 };
QkMenu* BuildSetMenu(ULONG newTextId, ULONG deleteTextId, List* names, const char* current);
// The name an item of that menu stands for ("" when none).
std::string SetMenuName(List* names, LONG item);

// The modal dialog that asks for a new set's name: a 30-character field, OK and Cancel. The
// name typed (cut to 30 bytes), or "" when the user cancelled or typed nothing.
std::string AskNewSetName(LONG paletteId, ULONG titleId);
// A typed name the folder cannot take is said, naming it; true when it can be taken.
bool AcceptableSetName(const std::string& name);
