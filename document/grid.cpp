/*
 * Adjusts a point in place, either rounding both coordinates to the grid or pulling a drag onto a
 * line through its anchor.
 */
#include "grid.h"

#include <cmath>

#include "core/globals.h"
#include "document.h"

namespace {

// trunc rounds toward zero, so points left of or above the origin snap toward it.
double SnapOne(double v, double origin, double spacing, double inverse) {
  return std::trunc((v - origin + spacing * 0.5) * inverse) * spacing + origin;
}

}  // namespace

int SnapToGrid(double* x, double* y) {
  if (!GridEnabled) return 0;
  *x = SnapOne(*x, Grid.originX, Grid.spacingX, Grid.inverseX);
  *y = SnapOne(*y, Grid.originY, Grid.spacingY, Grid.inverseY);
  return 1;
}

void ConstrainDrag(double x0, double y0, double* x, double* y) {
  const double a = CurrentPixelAspect();
  const double dx = std::fabs(*x - x0), dy = std::fabs(*y - y0);
  // A drag of 10 by 4 turns horizontal, while 10 by 6 turns diagonal: the longer distance is kept
  // and the other is derived from it through a.
  if (2.0 * dy < dx) {
    *y = y0;
  } else if (2.0 * dx < dy) {
    *x = x0;
  } else if (dx > dy) {
    *y = *y >= y0 ? y0 + a * dx : y0 - a * dx;
  } else {
    *x = *x >= x0 ? x0 + dy / a : x0 - dy / a;
  }
}
