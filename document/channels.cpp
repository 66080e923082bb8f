#include "channels.h"

#include <cstring>

void InitChannelGroupById(ChannelGroup* group, ULONG nameId) {
  memset(group, 0, sizeof *group);
  group->nameId = nameId;
  NewList(&group->children);
}

void InitChannelGroup(ChannelGroup* group) { InitChannelGroupById(group, 0); }
