// Start-up, the event loop and shut-down.
#pragma once

#include "core/reports.h"
#include "palettes/coordinates.h"
#include "palettes/modes.h"
#include "qklib.h"

// The program's entry: starts the library, runs start-up under the splash, the event loop
// and the quit attempts; returns the exit code.
int WinMain(void* instance, void* previousInstance, const char* commandLine, int showCommand);

// Puts every layer's calls into the services of the layers below it and registers every
// layer's texts in the string table; first thing at start-up (calling it again changes
// nothing).
void InstallProgramServices();

void RunStartup();
void InitializeGlobals();
void ScanPluginFolder();
intptr_t EventCallback(QkEvent* event);
// 1 when everything was closed and saved, 0 when a document refused to close.
LONG QuitApplication();

// Opens a file handed to the program: as a project when it is one, else as footage.
void OpenFileFromOutside(QkFileSpec spec);

void ShowBusy();
void ShowNotBusy();
// Redraws one gadget of a palette, keeping the current palette as it was.
void UpdatePaletteGadgetById(LONG paletteId, LONG gadgetId);
void UpdatePaletteGadget(QkPalette* palette, LONG gadgetId);

// Palette ids (the paint palettes' are theirs).
enum : LONG {
  PALETTE_TOOLS = 2,
  PALETTE_FRAME_CONTROLS = 4,
  PALETTE_BRUSHES = 7,
  PALETTE_TOOL_OPTIONS = 11,
  PALETTE_TIMELINE = 14,
  PALETTE_FILM_STRIP = 15,
  PALETTE_SPLASH = 39,
  PALETTE_TRACKER = 41,
};

// The menu item of the tracker's Show/Hide text.
enum : LONG { MENU_ITEM_TRACKER = 212 };
