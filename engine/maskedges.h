// Softening the stair-step edges of a hard (0 or 255) coverage in the current document's
// coverage buffer: inside corners get a partial value, runs along a full edge a ramp.
#pragma once

#include "qklib.h"

// The rectangle limited to the document; nothing without a document or coverage buffer.
void AntiAliasMaskEdges(const QkRect& rect);

// The eight ramps: each fills one run starting at (x, y), named by its direction and the
// side that must stay full.
void RampRightWithAbove(LONG x, LONG y);
void RampDownWithLeft(LONG x, LONG y);
void RampDownWithRight(LONG x, LONG y);
void RampLeftWithAbove(LONG x, LONG y);
void RampLeftWithBelow(LONG x, LONG y);
void RampUpWithRight(LONG x, LONG y);
void RampRightWithBelow(LONG x, LONG y);
void RampUpWithLeft(LONG x, LONG y);
