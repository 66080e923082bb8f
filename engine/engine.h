// The painting engine's state that start-up and quit set up and tear down.
#pragma once

#include "brush.h"
#include "brushset.h"
#include "channelmode.h"
#include "document/channels.h"
#include "drawmodes.h"
#include "qklib.h"

// The current gradient: its colour and opacity tags and its channels.
struct Gradient {
  List colorTags;
  List opacityTags;
  ChannelGroup channels;
  double startX, startY, endX, endY;  // in object coordinates once the shape is finished
};

// The current clone source.
struct CloneRecord {
  ChannelGroup channels;
  void* sourceDocument;
};

extern Gradient CurrentGradient;
extern CloneRecord CurrentCloneSettings;
extern QkBitmap* CloneSourceBitmap;

// The frame compositor's listener (compositor.h).
void InstallFrameRenderWatcher();

void FreeCloneSourceBitmap();
void FreeGradientTags(Gradient* gradient);
