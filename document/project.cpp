#include "project.h"

// The project reader comes with the project file; until then no file is taken for one.
int OpenProjectFile(QkFileSpec, LONG* isProject) {
  if (isProject) *isProject = 0;
  return 0;
}
