// The preferences file.
#pragma once

// Reads the preferences file of the user folder; missing keys keep their defaults.
void ReadPreferences();
// Writes every preference; reports a failure.
int SavePreferences();
