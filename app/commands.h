// The command dispatcher: every menu item and keyboard command ends here.
#pragma once

#include "qklib.h"

enum : LONG {
  CMD_OPEN_DOCUMENT = 1,
  CMD_NEW_DOCUMENT = 2,
  CMD_SAVE_PROJECT = 6,
  CMD_ABOUT = 12,
  CMD_QUIT = 13,
  CMD_PLAY_FORWARDS = 109,
};

// Runs one command; argument: the menu item record, the code for keyboard commands, 0 for
// the start-up action.
void DoCommand(LONG code, uintptr_t argument);

// The credits the About window scrolls.
extern const char* const CreditsText;
