// Frames as the tests compare them: a 32-bit bitmap's bytes row after row (A, R, G, B), and
// how far two such frames are apart in their colour.
#pragma once

#include <cmath>
#include <vector>

#include "qklib.h"

namespace velmotest {

inline std::vector<UBYTE> BitmapBytes(const QkBitmap* b) {
  std::vector<UBYTE> out;
  for (LONG y = 0; y < b->height; ++y)
    out.insert(out.end(), b->base + (size_t)y * b->rowBytes, b->base + (size_t)y * b->rowBytes + (size_t)b->width * 4);
  return out;
}

// Peak signal to noise of the colour bytes (alpha left out), in dB; 99 when they are equal,
// 0 when the sizes differ.
inline double Psnr(const std::vector<UBYTE>& a, const std::vector<UBYTE>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (i % 4 == 0) continue;
    const double d = (double)a[i] - b[i];
    sum += d * d;
    ++n;
  }
  return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (sum / (double)n));
}

}  // namespace velmotest
