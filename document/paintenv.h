// What painting needs to know about where it paints: the owner (the current document), its
// clip, time range, channels and size, the colours and the time units, in one record.
#pragma once

#include "document/channels.h"
#include "qklib.h"

struct PaintEnvironment {
  void* owner;  // the current document (or the active RAM player window); null when none
  QkClip* clip;
  LONG timeRange[5];  // state, first, last, two further values
  ChannelGroup* channelGroup;
  LONG currentFrame;
  LONG width, height;
  double background[4];
  double foreground[4];
  LONG timeUnits;
  void* ownerExtra;  // the owner's timeline record
  LONG selectedFirst, selectedLast;
};

void FillPaintEnvironment(PaintEnvironment* env);
