// Least bodies of the selection outline until the canvas overlays it is drawn with exist;
// weak, so the real ones replace them.
#include "engine/masks.h"

// Will show (or erase) the marching-ants outline in the current window.
[[gnu::weak]] void SelectionShowOutline(LONG) {}
// Will draw the outline afresh for the current window.
[[gnu::weak]] void SelectionRedrawOutline() {}
