// Redrawing a document's windows.
#pragma once

#include "qklib.h"

struct Document;

// Recomposes and shows the rectangle of the document in every window that shows part of
// it (and on the video output device for the current document); null: the whole document.
void RedrawDocumentRect(Document* document, const QkRect* rect);
