#include "menubar.h"

// The menus come with the menu bar.
void BuildMenuBar() {}
void PrepareMenus() {}
void SetMenuItemTextById(LONG, const char*) {}
