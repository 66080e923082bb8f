// The keyboard-command groups handed to the library at start-up.
#pragma once

#include "qklib.h"

// "General" (its next group is "Requesters").
const QkKeyGroup* ProgramKeyGroups();
// The General group's pairs, ended by {0, 0}.
const QkCommandPair* GeneralKeyCommands();
