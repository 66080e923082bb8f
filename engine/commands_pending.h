// Frame-buffer entry points the command dispatcher calls whose own code is still to come.
#pragma once

#include "qklib.h"

struct Document;
struct DocumentWindow;

void UpdateFrameBuffers(Document* document);
void InvalidateOnionBuffers();
void OpenOnionSkinSettings(DocumentWindow* window);
