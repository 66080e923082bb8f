// Weighted sums of short symmetric windows in single precision, in SIMD, rounded to bytes:
// the fast first try of mask filters, which then redo in double precision the places a
// rounding edge leaves undecided.
#pragma once

#include <vector>

#include "qklib.h"

// A window of taps = 2 n + 1 weights, w[k] = w[taps - 1 - k] (given: w[0 .. n]).
// out[i] = floor(scale s + 0.5) limited to 0..255 for i < count, s the sum over k < taps of
// w[k] * p[i + k] (rows: p a line of floats), or of w[k] * rows[k][i] (columns). The places
// whose scale s + 0.5 lies within guard of a whole number are added to undecided: their
// bytes are the caller's to make.
void WeightedRowBytes(const float* p, LONG count, const float* w, LONG n, float scale, float guard, UBYTE* out,
                      std::vector<LONG>* undecided);
void WeightedColumnBytes(const float* const* rows, const float* w, LONG n, LONG count, float scale, float guard,
                         UBYTE* out, std::vector<LONG>* undecided);
// Bytes to floats.
void BytesToFloats(const UBYTE* bytes, LONG count, float* out);
