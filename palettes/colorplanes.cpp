/*
 * Packs colours of 0..1 components into 0xRRGGBB, stores them as bitmap pixels and draws markers
 * over the result. A chooser fills its plane with PackRgb and PutNativePixel, then sets the pen
 * from MarkerPen before DrawRingMarker or DrawStripMarker, as both fill in whatever pen is
 * current. FollowForeground takes over a changed foreground colour. No state is kept here between
 * calls.
 */
#include "palettes/colorplanes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/channelmode.h"
#include "palettes/paintcolors.h"

namespace {

// The ring, one row a line: bit 0 is the leftmost pixel.
constexpr UWORD kRing[9] = {56, 68, 130, 257, 257, 257, 130, 68, 56};

double Clamp01(double x) { return x < 0 ? 0 : x > 1 ? 1 : x; }

}  // namespace

ULONG PackRgb(const double rgb[3]) {
  // Halves round up: 0.5 gives 127.5 and so 128.
  auto byte = [](double c) { return (ULONG)std::lround(Clamp01(c) * 255.0); };
  return (byte(rgb[0]) << 16) | (byte(rgb[1]) << 8) | byte(rgb[2]);
}

void PutNativePixel(QkNativeBitmap* b, LONG x, LONG y, ULONG rgb) {
  if (!b || x < 0 || y < 0 || x >= b->width || y >= b->height) return;
  UBYTE* p = b->base + (size_t)y * b->rowBytes + (size_t)x * b->bytesPerPixel;
  const UBYTE r = (UBYTE)(rgb >> 16), g = (UBYTE)(rgb >> 8), bl = (UBYTE)rgb;
  switch (b->depth) {
    case 16: {
      // The low three bits of each component are dropped: 255, 128, 0 becomes 31, 16, 0.
      const UWORD v = (UWORD)((r >> 3) << 10 | (g >> 3) << 5 | (bl >> 3));
      memcpy(p, &v, 2);
      break;
    }
    case 24: p[0] = bl, p[1] = g, p[2] = r; break;
    default: p[0] = bl, p[1] = g, p[2] = r, p[3] = 0xFF; break;
  }
}

double Luminance(const double rgb[3]) { return 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2]; }

ULONG MarkerPen(const double rgb[3]) { return QK_PEN_RGB | (Luminance(rgb) < 0.5 ? 0xFFFFFFu : 0x000000u); }

void DrawRingMarker(QkDrawInfo* info, LONG x, LONG y) {
  // Row 0 is 56, bits 3 to 5, so it fills x - 1 to x + 1 at y - 4.
  for (LONG row = 0; row < 9; ++row)
    for (LONG col = 0; col < 9; ++col)
      if (kRing[row] & (1u << col)) FillRectQk(info, x - 4 + col, y - 4 + row, 1, 1);
}

void DrawStripMarker(QkDrawInfo* info, LONG width, LONG height, LONG p, bool horizontal) {
  if (horizontal) {
    const LONG third = height / 3;
    FillRectQk(info, p, 0, 1, third);
    FillRectQk(info, p, height - third, 1, third);
  } else {
    const LONG third = width / 3;
    FillRectQk(info, 0, p, third, 1);
    FillRectQk(info, width - third, p, third, 1);
  }
}

void FollowForeground(double rgb[3], double* h, double* s, double* v) {
  double c[4];
  GetForegroundColor(c);
  if (c[0] == rgb[0] && c[1] == rgb[1] && c[2] == rgb[2]) return;
  // A component that is not finite becomes 0 before the clamp, which would let a NaN through.
  for (int i = 0; i < 3; ++i) rgb[i] = std::clamp(std::isfinite(c[i]) ? c[i] : 0.0, 0.0, 1.0);
  RgbToHsv(rgb, h, s, v);
}
