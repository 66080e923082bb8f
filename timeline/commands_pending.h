// Timeline entry points the command dispatcher calls whose own code is still to come.
#pragma once

#include "qklib.h"

// Restarts the film strip's thumbnails (dropping its cache when asked); 0 when it is closed.
LONG RefreshFilmStrip(LONG dropCache);
