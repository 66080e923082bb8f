// The current document's render dirty rectangle: what painting, masks and objects changed
// since the frame was last composed. It sits below the views because every layer that
// paints grows it.
#pragma once

#include "qklib.h"

// The current document's render dirty rectangle becomes its whole bounds.
void MarkDocumentRenderDirty();
// Grows the current document's render dirty rectangle by the box (inclusive corners),
// clipped to the document bounds; an empty box adds nothing.
void AddRenderDirtyBox(LONG left, LONG top, LONG right, LONG bottom);
