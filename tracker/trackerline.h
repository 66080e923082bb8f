// The tracker's lines: every pixel from one truncated end to the other, both ends included,
// stepping along the longer axis (Bresenham).
#pragma once

#include <cmath>
#include <cstdlib>

#include "qklib.h"

template <class Plot>
void ForEachTrackerLinePixel(double x1, double y1, double x2, double y2, Plot plot) {
  LONG x = (LONG)std::trunc(x1), y = (LONG)std::trunc(y1);
  const LONG ex = (LONG)std::trunc(x2), ey = (LONG)std::trunc(y2);
  const LONG dx = std::labs(ex - x), dy = std::labs(ey - y);
  const LONG sx = ex >= x ? 1 : -1, sy = ey >= y ? 1 : -1;
  const LONG steps = dx > dy ? dx : dy;
  LONG error = 0;
  for (LONG i = 0; i <= steps; ++i) {
    plot(x, y);
    if (dx >= dy) {
      x += sx;
      error += dy;
      if (2 * error >= dx) y += sy, error -= dx;
    } else {
      y += sy;
      error += dx;
      if (2 * error >= dy) x += sx, error -= dy;
    }
  }
}
