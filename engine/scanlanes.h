// Span ends of the anti-aliasing scan converter in SIMD: a row's sub-scanline edge
// positions turned into whole sub-pixels within the clip.
#pragma once

#include "qklib.h"

// a[i] = floor(x[i]) clamped to lo..hi (whole numbers), minus base, for i < n. The same
// value the scalar floor and clamp give for every finite x of at most 2^30.
void FloorScanLanes(const double* x, LONG* a, LONG n, LONG lo, LONG hi, LONG base);

// The row sums of a row's sorted edges, ranks x 16 span ends (as FloorScanLanes gives them,
// rank by rank) with count[t] edges active at sub-scanline t: the spans run from rank 0 to 1,
// 2 to 3, ... (an odd last rank has none), so each rank's end adds the coverage right of it,
// for even ranks and subtracted for odd ones (an empty span's ends cancel). Adds it to before
// (sub-scanlines 0..14) and last (15) as differences column by column, the sums span-by-span
// additions make, and widens *first..*lastColumn by the columns of the spans not empty.
void SumScanRanks(const LONG* lanes, const LONG* count, LONG ranks, LONG* before, LONG* last, LONG* first,
                  LONG* lastColumn);
