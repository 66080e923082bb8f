// Rows of a dab added to the coverage buffer, in SIMD: each coverage byte m under a dab
// value v becomes ((255 - v) m + 256 v + 255) >> 8 (m itself where v is 0).
#pragma once

#include "qklib.h"

// v = the mask byte a[i].
void AddCoverageRow(UBYTE* coverage, const UBYTE* a, LONG n);
// v = (w00 a[i] + w10 b[i] + w01 c[i] + w11 e[i]) >> 16, the mask shifted by a fraction of a
// pixel (each weight below 65536, their sum at most 65536).
void AddBilinearCoverageRow(UBYTE* coverage, const UBYTE* a, const UBYTE* b, const UBYTE* c, const UBYTE* e,
                            LONG n, LONG w00, LONG w10, LONG w01, LONG w11);
