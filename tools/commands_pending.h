// Tools of later work that other parts of the program already reach: the Pick tool's point,
// which the nudge commands move.
#pragma once

#include "tools.h"

struct PickTool : Tool {
  PickTool();
  double pointX = 0.0, pointY = 0.0;
  void GetPoint(double* x, double* y) const;
  void SetPoint(double x, double y);
};
