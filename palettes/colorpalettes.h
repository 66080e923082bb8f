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
  QkMenu** menu;  // the palette's pop-up menu, freed as it closes (null: none)
  void (*gadget)(QkEvent* event);  // its gadget events (null: none)
  ChangeListener* registered;
};
// The palette's callback: opened, closed and gadget events.
intptr_t ColorPaletteEvent(QkEvent* e, PaletteShowing* p);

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

// A kind of named set a palette keeps in files (swatch sets, mixing areas): what its menu
// works with.
struct SetKind {
  List* names;
  char* current;  // the name in use (a 256-byte buffer; empty for none)
  int (*save)(const char* name);
  int (*load)(const char* name);
  int (*remove)(const char* name);
  void (*startEmpty)();  // what a new set starts as before it is first saved
  LONG dialogId;
  ULONG dialogTitle, existsText, askDeleteText;
};
// The menu's item chosen: 1 asks for a new set's name, saves the set in use and starts the new
// one (a name taken or that the folder cannot take is said); 2 asks and deletes the set in use,
// loading the first left (none left: no name, the set stays in memory); 4 on saves the set in
// use and loads the one chosen. True when the set in use may have changed.
bool SetMenuChosen(const SetKind& kind, LONG item);

// Runs f with the palette current, the current palette put back after; nothing when it is
// not open.
template <class F>
void InPalette(LONG id, F f) {
  QkPalette* saved = GetCurrentPaletteQk();
  if (SetCurrentPaletteQk(id)) f();
  SetCurrentPaletteObjQk(saved);
}

// The modal dialog that asks for a new set's name: a 30-character field, OK and Cancel. The
// name typed (cut to 30 bytes), or "" when the user cancelled or typed nothing.
std::string AskNewSetName(LONG paletteId, ULONG titleId);
// A typed name the folder cannot take is said, naming it; true when it can be taken.
bool AcceptableSetName(const std::string& name);
