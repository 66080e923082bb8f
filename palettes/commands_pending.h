// Colour entry points the command dispatcher calls whose own code is still to come.
#pragma once

#include "qklib.h"

// Colours as red, green, blue 0..1; dragging 0 for a final setting.
void SetForegroundColor(const double* rgb, LONG dragging);
void SetBackgroundColor(const double* rgb, LONG dragging);
void GetForegroundColor(double* rgb);
void GetBackgroundColor(double* rgb);

// The Coordinates palette's vector read-out: a drag's offset from where it began.
void ShowCoordinatesVector(LONG dx, LONG dy);
