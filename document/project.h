// Project files.
#pragma once

#include "qklib.h"

// Opens a project file into a new document; 0 on failure, with *isProject telling whether
// the file was recognised as a project file at all.
int OpenProjectFile(QkFileSpec spec, LONG* isProject);

// What the readers of a project's parts test while a project is read: the file's version
// (major, minor), its save mode and the scale an import applies.
struct ProjectVersion {
  LONG major, minor;
};
extern ProjectVersion ProjectFileVersion;
extern LONG ProjectSaveMode;
extern double ImportScale[2];

// The version this program writes.
constexpr ProjectVersion CurrentProjectVersion = {2, 11};
// The file being read is of the version or later.
bool ProjectVersionAtLeast(LONG major, LONG minor);
