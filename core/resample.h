// Scaling whole 32-bit frames to another size: area averaging when shrinking (colour
// weighted by alpha), area averaging of the linearly interpolated source otherwise; with
// fields each field is scaled on its own so the two never mix.
#pragma once

#include "qklib.h"

// 1, or 0 when a bitmap is not a usable 32-bit one or the temporary cannot be allocated
// (the destination is then untouched).
LONG TryResampleBitmap(QkBitmap* from, QkBitmap* to, LONG fields);
// The documents' entry: fields kept apart when the field order is not 0.
void ResampleBitmap(QkBitmap* from, QkBitmap* to, LONG fieldOrder);
