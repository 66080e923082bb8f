// What painting needs to know about where it paints: the colours, the time units and the
// current document's clip, time range and size, gathered in one record.
#pragma once

#include "qklib.h"
#include "app/globals.h"

struct PaintEnvironment {
  void* owner;  // the document
  ColorRGBA background;
  ColorRGBA foreground;
  LONG timeUnits;
  void* clip;
  double firstFrame, lastFrame;
  LONG currentFrame;
  LONG width, height;
  void* channelGroup;
  void* ownerExtra;
};

void FillPaintEnvironment(PaintEnvironment* env);
