// The Photoshop filter host, whose own code is still to come: the effect operation makes
// its instances by this name.
#pragma once

class PluginInstance;

// A new instance of the kind (zeroed, its own arrays cleared), or null.
PluginInstance* NewPhotoshopFilterPlugin();
