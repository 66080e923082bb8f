// The menu bar: building it, keeping its items enabled and checked as the program's state
// changes, the texts that depend on the moment, and the Window menu's list of windows.
#pragma once

#include <string>
#include <vector>

#include "qklib.h"

// Menu ids.
enum : LONG {
  MENU_FILE = 1,
  MENU_COMMIT_EDITS = 2,
  MENU_PREFERENCES = 3,
  MENU_EDIT = 4,
  MENU_SELECT = 5,
  MENU_OBJECT = 6,
  MENU_EFFECTS = 7,
  MENU_MOVIE = 8,
  MENU_WINDOW = 9,
  MENU_PALETTES = 10,
  MENU_HORIZONTAL_ALIGNMENT = 11,
  MENU_VERTICAL_ALIGNMENT = 12,
  MENU_VIEW_MODE = 13,
  MENU_FIELD_MODE = 14,
  MENU_FRAME_RATE = 15,
  MENU_HELP = 16,
};

// Item ids the rest of the program names.
enum : LONG {
  MENU_ITEM_UNDO = 112,
  MENU_ITEM_REDO = 113,
  MENU_ITEM_WINDOW_SEPARATOR = 213,
};

// Builds every menu; the first time it also registers MenuChangeListener (priority 0).
void BuildMenuBar();
// Brings the texts and check marks that depend on the moment up to date (event 16).
void PrepareMenus();
// The change listener: enables, disables and checks items.
void MenuChangeListener(ULONG flags, void* userData);
// Lists the open document windows and RAM player windows in the Window menu.
void RebuildWindowMenu();
void SetMenuItemTextById(LONG itemId, const char* textOrId);
// The Window menu item of a document window or RAM player window, or null.
QkMenuItem* WindowMenuItemOf(const void* window);

// What the menu rules read of the program's state, gathered at the moment they run.
struct MenuWindowEntry {
  void* window;      // a DocumentWindow or a RamPlayerWindow
  bool ram;
  std::string name;  // the document's name, or the RAM clip's
};

struct MenuState {
  bool document = false;       // there is a current document
  bool window = false;         // there is a current document window
  bool ram = false;            // a RAM player window is active
  ULONG documentFlags = 0;
  bool projectFile = false;    // the document has a project file spec
  bool clipFootage = false;    // the document's clip has footage
  bool clipFields = false;     // the clip has a field order and no pull-down
  bool clipGBuffers = false;   // clip flag 0x4
  bool selectionMask = false;  // the document has a selection mask
  bool imageClipboard = false;
  bool meshLines = false;      // the document's texture-coordinate mesh is not empty
  bool staleRamFrames = false;
  bool editTarget = false;
  ULONG editState = 0;         // the current edit target's state bits
  const char* undoText = nullptr;  // the newest undo record's text; null: the list is empty
  const char* redoText = nullptr;
  ULONG windowFlags = 0;
  LONG viewMode = 0;
  LONG fieldMode = 0;
  double ramRate = 0.0;        // the RAM player's playback rate
  bool currentObject = false;
  bool anyObject = false;
  LONG selectedTopLevel = 0;   // selected objects without a parent group
  LONG selectedShapes = 0;     // selected objects holding a shape
  bool allGroups = false;      // of the selected shape objects; false when there is none
  bool allText = false;
  bool allStrokes = false;
  // Every document window (documents in list order, windows in theirs), then every RAM
  // player window.
  std::vector<MenuWindowEntry> windows;
  void* currentWindow = nullptr;
  void* activeRamWindow = nullptr;
};

// Fills the record from the program's state.
void ReadMenuState(MenuState* state);
// Replaces the reader (tests put their own state in place); null restores the program's.
typedef void (*MenuStateReader)(MenuState* state);
void SetMenuStateReader(MenuStateReader reader);
