// Least bodies of the dialogs the commands open, until they are built. The settings dialogs
// have their own file now (settingsdialogs.cpp); nothing is pending here.
#include "dialogs_pending.h"
