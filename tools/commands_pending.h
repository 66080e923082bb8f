// Tools of later work that other parts of the program already reach: the Pick tool's point,
// which the nudge commands move.
#pragma once

#include "tools.h"

struct Channel;

struct PickTool : Tool {
  PickTool();
  double pointX = 0.0, pointY = 0.0;
  // The channels a client bound the point to (null until bound); the tracker drives them.
  Channel* xChannel = nullptr;
  Channel* yChannel = nullptr;
  void GetPoint(double* x, double* y) const;
  void SetPoint(double x, double y);
};

// The Edit Objects tool's drag kind (1 a marquee, as while a gesture is under way; 0 none):
// a scrub play sets it so the tool keeps its feedback out of the frames.
void SetEditObjectsDragKind(LONG kind);
