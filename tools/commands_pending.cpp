// The Pick tool's point until the Pick tool is built: kept in the record only. Weak, so the
// real ones replace them.
#include "commands_pending.h"

#define PENDING [[gnu::weak]]

PENDING void PickTool::GetPoint(double* x, double* y) const {
  *x = pointX;
  *y = pointY;
}
PENDING void PickTool::SetPoint(double x, double y) {
  pointX = x;
  pointY = y;
}
