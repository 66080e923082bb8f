// The record every pixel kernel receives. The draw-mode kernels that read it come later;
// the shapes' fill callbacks carry it in their path already.
#pragma once

struct PaintContext {
  double red, green, blue;  // paint colour 0..1
  double coverage;          // the pixel's coverage 0..1
  double strength;          // the draw mode's strength 0..1
};
