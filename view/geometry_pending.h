// Dirty-rectangle calls of the view geometry that the selection masks make before the view
// geometry itself is built.
#pragma once

#include "qklib.h"

// The current document's render dirty rectangle becomes its whole bounds.
void MarkDocumentRenderDirty();
// Grows the current document's render dirty rectangle by the box (inclusive corners),
// clipped to the document bounds; an empty box adds nothing.
void AddRenderDirtyBox(LONG left, LONG top, LONG right, LONG bottom);
