#include "commands.h"

#include "splash.h"

const char* const CreditsText =
    "Velmo 2.0\n"
    "\n"
    "Paint and rotoscoping\n"
    "for film and video\n"
    "\n"
    "Built on Qt, FFmpeg,\n"
    "OpenImageIO, FreeType\n"
    "and fontconfig\n"
    "\n"
    "Thank you to every artist\n"
    "who painted a frame with it\n"
    "\n";

// The full command table comes with the menus and keyboard commands; About and Quit are
// what the program offers so far.
void DoCommand(LONG code, uintptr_t) {
  switch (code) {
    case CMD_ABOUT: OpenAboutWindow(CreditsText); break;
    case CMD_QUIT: ExitQk(); break;
    default: DebugTraceQk("command %d not available yet", (int)code); break;
  }
}
