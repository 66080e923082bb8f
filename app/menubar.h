// The menu bar.
#pragma once

#include "qklib.h"

void BuildMenuBar();
// Brings the menu texts and check marks up to date before a menu shows.
void PrepareMenus();
void SetMenuItemTextById(LONG itemId, const char* textOrId);
