#include "prefs.h"

// The preferences file comes with the preference dialogs.
void ReadPreferences() {}
int SavePreferences() { return 1; }
