#include "project.h"

// The project reader comes with the project file; until then no file is taken for one.
int OpenProjectFile(QkFileSpec, LONG* isProject) {
  if (isProject) *isProject = 0;
  return 0;
}

ProjectVersion ProjectFileVersion = CurrentProjectVersion;
LONG ProjectSaveMode = 0;
double ImportScale[2] = {1.0, 1.0};

bool ProjectVersionAtLeast(LONG major, LONG minor) {
  return ProjectFileVersion.major > major || (ProjectFileVersion.major == major && ProjectFileVersion.minor >= minor);
}
