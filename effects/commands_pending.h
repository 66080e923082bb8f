// The Effects menu's entry point, still to come.
#pragma once

// Applies the plug-in entry (the Effects menu item's user data) to the selected objects.
void ApplyEffectToSelection(void* pluginEntry);
