// Start-up shared by the benchmarks that build documents and paint objects headless: the
// engine's and the objects' calls installed, the library opened over the program's strings,
// the change hub, the document list and the square-root table ready.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "core/changes.h"
#include "core/stringids.h"
#include "document/document.h"
#include "engine/drawmodes.h"
#include "engine/engine_services.h"
#include "objects/shape.h"
#include "qklib.h"

namespace velmobench {

inline intptr_t NoEvents(QkEvent*) { return 0; }

// False when the library does not open.
inline bool StartHeadless() {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  InstallEngineServices();
  InstallObjectsServices();
  const TagItem tags[] = {{QK_TAG_STRING_TABLE, QkTagValue(ProgramStringTable())}, {TAG_DONE, 0}};
  if (!InitQk(NoEvents, "velmo.ini", "StrFile.txt", nullptr, tags)) return false;
  InitChangeHub();
  InitDocumentList();
  BuildSqrtTable();
  return true;
}

}  // namespace velmobench
