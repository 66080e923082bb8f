/*
 * Draws small button faces pixel by pixel into a 32-bit bitmap. The constructor paints the
 * bevelled face and fixes the ink colour and offset for the look; the stroke methods then draw
 * with these, and all pixels go through Put, which clips them.
 */
#include "palettes/buttonpictures.h"

#include <cmath>

#include "palettes/gadgethelp.h"

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr ULONG kPenBackground = 13;
}  // namespace

// Light edges win over dark ones where they meet, at the top right and bottom left. If the
// allocation fails, bitmap stays null and Put ignores the drawing.
ButtonPicture::ButtonPicture(LONG width, LONG height, ButtonLook look, bool (*cut)(LONG, LONG, LONG), LONG notch)
    : w(width), h(height) {
  bitmap = AllocNativeBitmapQk(w, h, 32);
  const bool pressed = look == LOOK_PRESSED;
  const ULONG face = pressed ? 0xA8A8A8 : 0xD4D4D4, light = pressed ? 0x707070 : 0xFFFFFF;
  const ULONG dark = pressed ? 0xFFFFFF : 0x707070;
  ink = look == LOOK_DISABLED ? 0x9A9A9A : kInk;
  shift = pressed ? 1 : 0;
  for (LONG y = 0; y < h; ++y)
    for (LONG x = 0; x < w; ++x) {
      if (cut && cut(notch, x, y)) Put(x, y, gadget::PenColor(kPenBackground));
      else Put(x, y, x == 0 || y == 0 ? light : x == w - 1 || y == h - 1 ? dark : face);
    }
}

void ButtonPicture::Put(LONG x, LONG y, ULONG rgb) const {
  if (!bitmap || x < 0 || y < 0 || x >= w || y >= h) return;
  UBYTE* p = bitmap->base + (size_t)y * bitmap->rowBytes + (size_t)x * 4;
  p[0] = (UBYTE)rgb, p[1] = (UBYTE)(rgb >> 8), p[2] = (UBYTE)(rgb >> 16), p[3] = 0xFF;
}

// Each of the 25 samples marks its floored and its rounded pixel: (3.6, 5.2) marks (3, 5) and (4,
// 5).
void ButtonPicture::Stroke(double x0, double y0, double x1, double y1) const {
  x0 += shift, y0 += shift, x1 += shift, y1 += shift;
  const int n = 24;
  for (int i = 0; i <= n; ++i) {
    const double x = x0 + (x1 - x0) * i / n, y = y0 + (y1 - y0) * i / n;
    Put((LONG)std::floor(x), (LONG)std::floor(y), ink);
    Put((LONG)std::floor(x + 0.5), (LONG)std::floor(y + 0.5), ink);
  }
}

// Turns the direction by 135 degrees either way for two barbs 4 long. Pointing right at (10, 10),
// they end near (7.2, 12.8) and (7.2, 7.2).
void ButtonPicture::Head(double tipX, double tipY, double dx, double dy) const {
  for (double turn : {0.75, -0.75}) {
    const double c = std::cos(kPi * turn), sn = std::sin(kPi * turn);
    Stroke(tipX, tipY, tipX + 4 * (dx * c - dy * sn), tipY + 4 * (dx * sn + dy * c));
  }
}

void ButtonPicture::Polyline(const double (*points)[2], int count) const {
  for (int i = 1; i < count; ++i) Stroke(points[i - 1][0], points[i - 1][1], points[i][0], points[i][1]);
}
