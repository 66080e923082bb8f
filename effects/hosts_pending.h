// The Photoshop filter and After Effects effect hosts, whose own code is still to come: the
// effect operation makes their instances by these names.
#pragma once

class PluginInstance;

// A new instance of the kind (zeroed, its own arrays cleared), or null.
PluginInstance* NewPhotoshopFilterPlugin();
PluginInstance* NewAfterEffectsPlugin();
