// The keyboard-command groups handed to the library at start-up.
#pragma once

#include "qklib.h"

// "General" (its next group is "Requesters").
const QkKeyGroup* ProgramKeyGroups();
// The General group's pairs, ended by {0, 0}.
const QkCommandPair* GeneralKeyCommands();

// The "Requesters" group (Okay, Cancel, Yes, No, DontSave) that dialogs opt in to.
const QkKeyGroup* RequestersKeyGroup();

// Ends a modal dialog, leaving its result (1 OK, 0 Cancel) as the library's modal result.
void CloseDialog(QkPalette* palette, intptr_t result);
