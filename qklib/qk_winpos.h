// qk_winpos.h - where the palettes' windows were (qk_winpos.cpp).
#pragma once

#include "qk_files.h"

// ---------------------------------------------------------------------------------------
// Window places
// ---------------------------------------------------------------------------------------
// Writes "QkWindow<id>=x y w h shown" lines for the fixed-id palettes; InitQk reads them
// back from the preferences file and DisplayPaletteQk places palettes by them.
int SaveWindowPositionsQk(QkFileInfo* file);
