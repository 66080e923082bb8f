// Span loops of the kernel dispatcher: whole rows of Paint, Additive and the per-channel
// modes through the RGBA writers, in SIMD. Each pixel is worked out in single precision
// with a known error bound; a pixel whose byte that bound cannot decide goes to the
// per-pixel kernel, so every byte is the one the kernel writes.
#pragma once

#include <cstdint>

#include "qklib.h"

enum SpanKind : int {
  SPAN_PAINT,     // PixelWrite of the paint colour
  SPAN_ADDITIVE,  // PixelBlendWrite of min(1, old + strength x paint)
  SPAN_TABLE,     // PixelBlendWrite of the mode's value for the old byte, from a table
};

struct SpanSetup {
  SpanKind kind;
  float coverageScale;  // PaintOpacity / 255: the coverage of one mask step
  // Paint: 255 x the paint colour; Additive: 255 x strength x the paint colour.
  float value[3];
  // SPAN_TABLE: 255 x the mode's new value for each old byte, per colour channel.
  float table[3][256];
  // Paint at full opacity: what a mask byte of 255 makes of any pixel.
  bool solidFull;
  uint32_t solidPixel;  // bytes A, R, G, B in memory order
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
