// Reports every layer shows the user the same way.
#pragma once

#include "qklib.h"

// "Not enough memory to %s" with the text of a string id, or with a literal text.
void ReportOutOfMemory(ULONG stringId);
void ReportOutOfMemoryText(const char* text);
