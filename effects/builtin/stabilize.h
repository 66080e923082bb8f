// Stabilize: a built-in effect set of the program's own interface that moves the image so a
// tracked point (index 0), or a pair of points (index 1), stays where it was at the
// reference frame; or applies the motion instead (Invert). One point shifts or wraps with a
// bilinear lookup per pixel; the fits and two points draw through the quadrilateral mapper.
#pragma once

#include <cstdint>

#include "effects/module_interface.h"

struct QuadMap;

enum : int32_t { STAB_ONE_POINT = 0, STAB_TWO_POINTS = 1 };
enum : int32_t { STAB_MODE_SHIFT = 1, STAB_MODE_FIT = 2, STAB_MODE_WRAP = 3 };
enum : int32_t { STAB_BORDER_COLOR = 1, STAB_BORDER_TRANSPARENT = 2 };

// Channel ids of the parameters; a point's Y and a colour's green and blue follow its id.
enum : int32_t {
  STAB_ID_POINT1 = 101,  // and 102
  STAB_ID_POINT2 = 103,  // and 104
  STAB_ID_MODE = 105,
  STAB_ID_RESIZE = 106,
  STAB_ID_BORDERS = 107,
  STAB_ID_COLOR = 108,   // to 110
  STAB_ID_POSITION = 111,
  STAB_ID_SCALE = 112,
  STAB_ID_ROTATION = 113,
  STAB_ID_INVERT = 114,
  STAB_ID_REFERENCE = 115,
};

struct StabilizeData {
  double point1[2];
  double point2[2];
  double borders;
  double mode;
  double invert;
  double position, scale, rotation;
  double resizeImage;
  double borderColor[3];
  double referenceTime;
  QuadMap* map;
  double shift[2];
  int32_t index;
};

// A point (x, y) pair.
struct StabPoint {
  double x, y;
};

intptr_t StabilizeEffectEntry(VelmoRecord* record, int32_t selector);
intptr_t StabilizeRender(VelmoRecord* record, int32_t selector);

// The pieces, for the tests.
double StabilizePairAngle(StabPoint a, StabPoint b);
double StabilizePairDistance(StabPoint a, StabPoint b);
// The factor (at least 1) by which the quad q must grow about centre to cover a w x h frame.
double StabilizeEdgeFit(double w, double h, StabPoint centre, double angle, const StabPoint q[4]);
