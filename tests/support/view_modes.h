// What each view mode of the document windows shows of a frame pixel, written out from the
// view modes' definitions (not from the display's code), for the view's tests and the
// desktop's.
#pragma once

#include <cmath>

#include "qklib.h"

namespace viewtest {

struct Argb {
  int a, r, g, b;
};

inline ULONG Pack(int r, int g, int b) { return ((ULONG)r << 16) | ((ULONG)g << 8) | (ULONG)b; }

// What a view mode shows of one frame pixel over the background colour bg (0xRRGGBB), with
// chk the checker channel (0xCC or 0xFF) of the display pixel.
inline ULONG Expected(int mode, Argb p, ULONG bg, int chk) {
  const int br = (bg >> 16) & 255, bgg = (bg >> 8) & 255, bb = bg & 255;
  const int a = p.a;
  switch (mode) {
    case 0:
      if (a == 255) return Pack(p.r, p.g, p.b);
      if (bg == 0) return a == 0 ? 0 : Pack(p.r * a / 256, p.g * a / 256, p.b * a / 256);
      // bg + ((c - bg) a) >> 8, the shift rounding toward minus infinity.
      return Pack(br + (int)std::floor((p.r - br) * a / 256.0), bgg + (int)std::floor((p.g - bgg) * a / 256.0),
                  bb + (int)std::floor((p.b - bb) * a / 256.0));
    case 1:
      if (a == 255) return Pack(p.r, p.g, p.b);
      return Pack((chk * (255 - a) + p.r * a) / 256, (chk * (255 - a) + p.g * a) / 256, (chk * (255 - a) + p.b * a) / 256);
    case 2: {
      const int t = (255 - a) / 2;
      return Pack(t + p.r * (255 - t) / 256, p.g * (255 - t) / 256, p.b * (255 - t) / 256);
    }
    case 3: return Pack(p.r, p.g, p.b);
    case 4:
    case 5:
    case 6: {
      const int v = mode == 4 ? p.r : mode == 5 ? p.g : p.b;
      if (a == 255) return Pack(v, v, v);
      return Pack((br * (255 - a) + v * a) / 256, (bgg * (255 - a) + v * a) / 256, (bb * (255 - a) + v * a) / 256);
    }
    case 7: return Pack(a, a, a);
    default: return Pack(255 - a, 255 - a, 255 - a);
  }
}

// The checker channel of display pixel (x, y) with squares of size s.
inline int Checker(LONG x, LONG y, LONG s) { return ((x ^ y) & s) == 0 ? 0xFF : 0xCC; }

}  // namespace viewtest
