// Where the next dab will land: the outline of the current brush (its rectangle or ellipse,
// turned, with the document's pixel aspect) and, for tools that want them, cross-hairs
// through the pointer over the whole window; both overlay records of the current window.
#pragma once

#include "qklib.h"

// The pointer in document pixels.
void ShowBrushOutline(double x, double y);
void HideBrushOutline();
void ShowCrossHairs(double x, double y);
void HideCrossHairs();
