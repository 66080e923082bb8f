// Animation channels: what exists of them so far.
#pragma once

#include "qklib.h"

// A channel that only holds child channels.
struct ChannelGroup {
  Node node;
  ULONG nameId;
  List children;
  ChannelGroup* parent;
};

// Sets up an empty group named by a string id (0: no name).
void InitChannelGroupById(ChannelGroup* group, ULONG nameId);
void InitChannelGroup(ChannelGroup* group);
