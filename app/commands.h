// The command dispatcher: every menu item and keyboard command ends here.
#pragma once

#include "qklib.h"

enum : LONG {
  CMD_OPEN_DOCUMENT = 1,
  CMD_NEW_DOCUMENT = 2,
  CMD_CLOSE_DOCUMENT = 3,
  CMD_REVERT = 5,
  CMD_SAVE_PROJECT = 6,
  CMD_SAVE_PROJECT_AS = 7,
  CMD_ABOUT = 12,
  CMD_QUIT = 13,
  CMD_UNDO = 15,
  CMD_REDO = 16,
  CMD_PLAY_FORWARDS = 109,
  CMD_PLAY_STOP = 111,
  CMD_HELP = 187,
  CMD_SKETCH_TOOL = 188,
  CMD_LAST = 188,
};

// Runs one command; argument: the menu item record, the code for keyboard commands, 0 for
// the start-up action. Codes outside 1-188 only run the common tail.
void DoCommand(LONG code, uintptr_t argument);

// The tool a tool command (52-73) chooses, 0 for other codes.
LONG ToolOfCommand(LONG code);

// The second half of Revert: the re-read objects replace the old ones as one undo step.
void RevertReplaceObjects(struct Document* document);

// The project file filter of the requesters.
extern const QkFileFilter ProjectFileFilter;

// The credits the About window scrolls.
extern const char* const CreditsText;
