// Tools of later work that other parts of the program already reach.
#pragma once

#include "tools.h"

// The Edit Objects tool's drag kind (1 a marquee, as while a gesture is under way; 0 none):
// a scrub play sets it so the tool keeps its feedback out of the frames.
void SetEditObjectsDragKind(LONG kind);
