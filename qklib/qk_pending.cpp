// Least body of a library call the commands use that the core module will provide; weak,
// so its real definition replaces this one.
#include "qklib.h"

// Help opens the program's HTML help in the desktop's browser.
[[gnu::weak]] void HelpQk(const char* file, const TagItem*) { DebugTraceQk("pending: HelpQk %s", file ? file : ""); }
