#include "menubar.h"

// The menus come with the menu bar.
void BuildMenuBar() {}
void UpdateMenuTexts() {}
void SetMenuItemTextById(LONG, const char*) {}
