// The After Effects effect host, whose own code is still to come: the effect operation makes
// its instances by this name (the filter host's is in effects/filterhost.h).
#pragma once

class PluginInstance;

// A new instance of the kind (zeroed, its own arrays cleared), or null.
PluginInstance* NewAfterEffectsPlugin();
