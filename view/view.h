// Document windows, the display, canvas overlays and the video output device.
#pragma once

#include "view/brushcursor.h"
#include "view/docwindow.h"
#include "view/overlay.h"
#include "view/videoout.h"
#include "view/view_services.h"

// Puts the document windows' calls into the services of the layers below them; the program
// does it once at start-up.
void InstallViewServices();
