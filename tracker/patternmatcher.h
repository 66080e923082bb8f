// The tracker's pattern matcher: finds where a reference pattern lies within a search area of
// a frame by the sum of squared luminance differences, computed for every placement at once
// with one forward and one inverse 2-D Fourier transform, refined to sub-pixel precision by
// parabola fits and turned into a confidence in 0..1. A fixed reference is taken once; a
// roaming one is blended with the pattern found at each match.
#pragma once

#include "qklib.h"

struct PatternMatcher {
  // Complex values as pairs of floats: the transformed, reversed reference scaled by 1/N,
  // and right behind it in the same allocation the search area, then the correlation.
  float* reference;
  float* search;
  LONG capacity;  // complex values per array
  LONG patternWidth, patternHeight;
  LONG searchWidth, searchHeight;
  LONG width, height;  // transform size
  LONG fieldMask, fieldOffset;  // rows are read as (y AND mask) OR offset
  double energy;  // mean squared luminance of the reference pattern
  double fracX, fracY;  // sub-pixel part of the reference centre
  void* block;  // the allocation behind both arrays

  // An empty matcher (no arrays, whole frames).
  void Init();
  // Frees the arrays and zeroes the sizes.
  void Free();
  // 0 whole frames; 1 upper field first, 2 lower field first: which field a time reads.
  void SetField(LONG fieldOrder, double time);
  // A fixed reference centred on (x, y); 0 when the pattern box lies wholly outside the frame
  // or memory runs out.
  LONG SetReference(const QkBitmap* frame, double x, double y, LONG patternW, LONG patternH, LONG searchW,
                    LONG searchH);
  // A roaming update: the pattern at (x, y) blended in with the weight; 0 outside the frame,
  // for weight 0, or when memory runs out.
  LONG BlendReference(const QkBitmap* frame, double weight, double x, double y, LONG patternW, LONG patternH,
                      LONG searchW, LONG searchH);
  LONG IsPreparedFor(LONG patternW, LONG patternH, LONG searchW, LONG searchH) const;
  // Searches around the predicted (x, y), which become the position found; the confidence,
  // 0 without a reference, for an area wholly outside the frame or a flat result (the
  // position is then left as it was).
  double Search(const QkBitmap* frame, double* x, double* y, LONG searchW, LONG searchH);
};

// The transform size for one axis: search + pattern + 1 raised until no prime factor is above
// 37, and at least 8.
LONG MatcherTransformSize(LONG searchSize, LONG patternSize);
// Luminance of a 32-bit pixel (bytes A, R, G, B) in 0..1; transparent counts as black.
double MatcherLuminance(const UBYTE* pixel);
// The frame row a field read takes for row y: clamped to the frame, put on the field, and
// stepped back to the nearest row of that field when that lies past the frame.
LONG MatcherFieldRow(LONG y, LONG height, LONG mask, LONG offset);
