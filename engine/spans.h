// Span loops of the kernel dispatcher: whole rows of Paint and the per-channel modes
// (Additive among them) through the RGBA writers, in SIMD. Each pixel is worked out in single precision
// with a known error bound; a pixel whose byte that bound cannot decide goes to the
// per-pixel kernel, so every byte is the one the kernel writes.
#pragma once

#include <cstdint>

#include "qklib.h"

enum SpanKind : int {
  SPAN_PAINT,       // PixelWrite of the paint colour
  SPAN_SHIFT,       // PixelBlendWrite of min(old + offset, high)
  SPAN_LINE,        // PixelBlendWrite of min(max(slope old + offset, low), high)
  SPAN_TWO_LINES,   // PixelBlendWrite of one line below split, another from it
  SPAN_TABLE,       // PixelBlendWrite of the mode's value for the old byte, from a table
};

// The new values are 255 x the mode's, as functions of the old byte.
struct SpanSetup {
  SpanKind kind;
  float coverageScale;  // PaintOpacity / 255: the coverage of one mask step
  // Per colour channel. Paint: value is 255 x the paint colour.
  float value[3], slope[3], offset[3], low[3], high[3], split[3], slope2[3], offset2[3];
  float table[3][256];  // SPAN_TABLE
  // At full opacity a mask byte of 255 gives c = 1, u = 0 and a' = 1: the new value itself,
  // exact however near a rounding edge. Paint: the pixel (bytes A, R, G, B in memory order);
  // the blending kinds: each channel's byte for each old byte, in its place in the word.
  bool exactFull;
  uint32_t solidPixel;
  uint32_t fullWord[3][256];
};

// Hands pixel i of the row to the per-pixel kernel.
typedef void (*SpanExactFn)(void* data, LONG i);

// One row of n pixels: mask bytes, the old pixels (the backup frame) and the frame pixels
// written. A pixel whose mask byte is 0 is left alone, and for the blending kinds one whose
// old alpha is 0 as well.
void PaintSpanRow(const SpanSetup& setup, const UBYTE* mask, const UBYTE* old, UBYTE* dst, LONG n,
                  SpanExactFn exact, void* data);

// The instruction sets the span loops are built for, and a choice among them for the tests
// that compare each with the kernel (-1: the best this processor runs).
int SpanTargetCount();
const char* SpanTargetName(int index);
void UseSpanTarget(int index);
