// The plug-in instance as the channel code sees it until the effect hosts are built: the
// instance's group and parameter channels reach their object through it.
#pragma once

struct ObjectNode;

struct PluginInstance {
  ObjectNode* object;  // the object whose effect this instance is
};
