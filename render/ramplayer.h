// The RAM player and its windows.
#pragma once

#include "qklib.h"

struct Document;
struct RamPlayerWindow;

extern RamPlayerWindow* RamPlayerActive;

struct RamPlayer {
  // Releases the RAM player's edit target and closes every RAM player window.
  static void CloseAll();
};

void AddRamPlayerListener();
// The modal Load into RAM dialog for a document.
void RunLoadIntoRamDialog(Document* document);
