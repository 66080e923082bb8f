// qk_keys.h - keyboard commands, the tablet and help (qk_keys.cpp).
#pragma once

#include "qk_tags.h"
#include "qk_types.h"

// ---------------------------------------------------------------------------------------
// Keyboard commands and tablet (qk_keys.cpp)
// ---------------------------------------------------------------------------------------
// Keyboard commands: the groups handed to InitQk are bound to keys by the keymap file
// "Data/velmo-keys.ini" of the program folder, overridden name by name by "velmo-keys.ini"
// in the user folder. Lines "Name=KeySequence" ("Ctrl+Shift+Z", "Space"; alternatives
// separated by ", "; an empty value unbinds), '#' comments, "[Group]" limiting the lines
// after it to one group (without one a name binds in every group that has it). A bound key
// sends event 24 with the command's code: General commands to the main callback, those of
// a palette's own group (tag 0x116) to that palette while it is the active window. Any
// other key is event 1 (value = character, code = key code below) to the main callback,
// with 0x2000 / 0x4000 when a text gadget has the keyboard; then General keys do not fire.
enum : LONG {
  QK_KEY_F1 = 0x120,      // F1..F12 are 0x120..0x12b
  QK_KEY_HOME = 0x12c,
  QK_KEY_END = 0x12d,
  QK_KEY_PAGE_UP = 0x12e,
  QK_KEY_LEFT = 0x12f,
  QK_KEY_RIGHT = 0x130,
  QK_KEY_UP = 0x131,
  QK_KEY_DOWN = 0x132,
  QK_KEY_PAGE_DOWN = 0x133,
  QK_KEY_DELETE = 0x134,
  QK_KEY_BACKSPACE = 0x135,
  QK_KEY_RETURN = 0x136,
  QK_KEY_INSERT = 0x137,
  QK_KEY_ESCAPE = 0x13c,
  QK_KEY_ENTER = 0x13d,
  QK_KEY_TAB = 96,
};
// Nonzero when a pen tablet is known; the pen's pressure (0..65535) is kept in the
// environment's penPressure, and proximity comes as event 2 (value 1 near, 0 gone;
// qualifier 0x8000 while the eraser end is near). A mouse message to a custom gadget
// carries the pressure of its moment: while the hook runs, penPressure holds the pen's
// pressure when the pen made it, 65535 when a mouse did (a pressed button is full
// pressure).
int TabletAvailableQk();
// Opens the program's help: the page "Help/NAME.html" of the program folder for the named
// file ("Velmo_help.hlp"), in the desktop's browser (xdg-open); a page that is missing, or a
// browser that cannot be started, is said to the user (qk_help.cpp).
void HelpQk(const char* helpFile, const TagItem* tags);
// The key the keymap binds to a command of the General group, as the desktop writes it
// ("Ctrl+O"); "" when none is bound.
const char* CommandKeyTextQk(LONG code);
