// The painting engine's state that start-up and quit set up and tear down.
#pragma once

#include "brush.h"
#include "brushset.h"
#include "engine/clonesource.h"
#include "engine/gradient.h"
#include "channelmode.h"
#include "document/channels.h"
#include "drawmodes.h"
#include "qklib.h"

// The frame compositor's listener (compositor.h).
void InstallFrameRenderWatcher();

void FreeCloneSourceBitmap();
