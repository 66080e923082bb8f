// Dialog entry points the command dispatcher calls whose own code is still to come: the
// settings dialogs, the preference dialogs and the Window menu.
#pragma once

#include "qklib.h"

// Settings dialogs: 1 when accepted. Tags as (tag, value) pairs ended by 0; 0x10000 the
// title.
LONG RunNewDocumentDialog(void* settings, LONG mode, ...);
LONG RunDocumentSettingsDialog(void* settings, LONG mode, ...);
LONG RunFootageSettingsDialog(void* clip, ...);

