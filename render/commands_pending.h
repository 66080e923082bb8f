// Render entry points the command dispatcher calls whose own code is still to come.
#pragma once

#include "qklib.h"

struct Document;

// 0 for a movie, 1 for RAM.
void RunRenderDialog(LONG toRam);
// The document, or null while a RAM player window is active.
void RunSaveImageDialog(Document* document);
void RunUpdateRamJob();
