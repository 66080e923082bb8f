// The record every pixel kernel receives, and the kernel pointer type.
#pragma once

#include "qklib.h"

struct PaintContext {
  double red, green, blue;  // paint colour 0..1
  double coverage;          // the pixel's coverage 0..1
  double strength;          // the draw mode's strength 0..1
};

// One draw mode applied to one pixel of the current document's frame.
typedef void (*PixelKernel)(LONG x, LONG y, PaintContext* context);
