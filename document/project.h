// Project files.
#pragma once

#include "qklib.h"

// Opens a project file into a new document; 0 on failure, with *isProject telling whether
// the file was recognised as a project file at all.
int OpenProjectFile(QkFileSpec spec, LONG* isProject);
