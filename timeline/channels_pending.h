// Revealing channels in the Timeline palette, whose own code is still to come: the effects
// call it by this name.
#pragma once

#include "qklib.h"

struct Channel;

// When the Timeline palette is open: expands, selects and shows the channels there.
void ShowTimelineChannels(Channel* const* channels, LONG count);
