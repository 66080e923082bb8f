// Weighted sums of short symmetric windows of bytes in whole numbers, in SIMD, rounded to
// bytes: the fast first try of mask filters. The weights are the real ones scaled and rounded,
// so a sum is only known to lie within a margin of the real weighted sum; the places whose
// sum lies within that margin of a rounding edge are left to the caller, which redoes them
// the exact way.
#pragma once

#include <cstdint>
#include <vector>

#include "qklib.h"

// A window of taps = 2 n + 1 weights scaled by 2^shift, w[k] = w[taps - 1 - k] (given:
// w[0 .. n]). Every sum plus 2^(shift - 1) plus margin must fit in 31 bits.
struct FixedWindow {
  const int32_t* w = nullptr;
  LONG n = 0;
  int shift = 0;
  int32_t margin = 0;  // in units of 2^-shift
};

// s[i] = the sum over k < taps of w[k] * p[i + k] (rows: p a line of bytes), or of
// w[k] * rows[k][i] (columns), for i < count. The Bytes forms store out[i] =
// (s[i] + 2^(shift - 1)) >> shift limited to 255 and add to undecided the places whose
// s[i] + 2^(shift - 1) lies within margin of a multiple of 2^shift: their bytes are the
// caller's to make. The Sums forms store s itself. The Bytes forms may read (and not use)
// up to 64 places past the last: p up to p[count + 2n + 63], each row up to rows[k][count + 63].
void FixedRowBytes(const UBYTE* p, LONG count, const FixedWindow& w, UBYTE* out, std::vector<LONG>* undecided);
void FixedColumnBytes(const UBYTE* const* rows, const FixedWindow& w, LONG count, UBYTE* out,
                      std::vector<LONG>* undecided);
void FixedRowSums(const UBYTE* p, LONG count, const FixedWindow& w, int32_t* sums);
void FixedColumnSums(const UBYTE* const* rows, const FixedWindow& w, LONG count, int32_t* sums);
