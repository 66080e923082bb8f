// Dialog entry points the command dispatcher calls. The settings dialogs are built (their
// declarations are in settingsdialogs.h); the rest are still to come.
#pragma once

#include "app/settingsdialogs.h"
#include "qklib.h"
