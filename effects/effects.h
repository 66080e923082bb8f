// Effects and plug-in hosts: what start-up and quit call.
#pragma once

#include "qklib.h"

// Handed to the plug-in folder scan and to the registration of the built-in effects.
struct PluginScanRecord {
  List* pluginList;
  QkDrawInfo* splashInfo;  // null when the splash could not be drawn
  LONG statusX, statusY, statusWidth, statusHeight;
  UWORD effectsMenuId;     // the Effects menu
  UWORD nextMenuItemId;    // the id the next Effects item is asked for
  QkFileSpec currentFile;  // the file being probed (the scan's own)
};

// Puts the effect hosts' calls into the services of the layers below them; the program does
// it once at start-up.
void InstallEffectsServices();

// The effect palettes' change listener, registered once at start-up.
void RegisterEffectPaletteListener();
