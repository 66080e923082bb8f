// Start-up shared by the benchmarks that build documents and paint objects headless: the
// engine's and the objects' calls installed, the library opened over the program's strings,
// the change hub, the document list and the square-root table ready.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "app/startup.h"
#include "core/changes.h"
#include "core/globals.h"
#include "core/stringids.h"
#include "document/document.h"
#include "engine/channelmode.h"
#include "engine/compositor.h"
#include "engine/drawmodes.h"
#include "engine/engine_services.h"
#include "objects/shape.h"
#include "qk_drive.h"
#include "qklib.h"
#include "view/docwindow.h"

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

// The whole program's calls installed and the library opened headless on a pinned screen of
// the size, with the compositor and the channel-mode watcher listening and nothing keyed by
// default: documents in windows, as the user has them. False when the library does not open.
inline bool StartProgramHeadless(LONG screenWidth, LONG screenHeight) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  InstallProgramServices();
  const TagItem tags[] = {{QK_TAG_STRING_TABLE, QkTagValue(ProgramStringTable())}, {TAG_DONE, 0}};
  if (!(LibraryEnvironment = InitQk(NoEvents, "velmo.ini", "StrFile.txt", nullptr, tags))) return false;
  QkSetDisplayQk(screenWidth, screenHeight);
  InitChangeHub();
  InitDocumentList();
  BuildSqrtTable();
  InstallChannelModeWatcher();
  InstallFrameRenderWatcher();
  KeyframeDefaults = 0;
  return true;
}

// A document of the size (ten frames at 25 a second, square pixels, a grey background) in a
// window of its own, both current; the window is null when it cannot open.
inline Document* OpenBenchDocument(LONG width, LONG height, DocumentWindow** window) {
  NewDocumentSettings s{};
  s.width = width, s.height = height, s.frames = 10, s.frameRate = 25, s.pixelAspect = 1;
  s.backgroundColor[0] = s.backgroundColor[1] = s.backgroundColor[2] = 0.4;
  snprintf(s.name, sizeof s.name, "bench");
  Document* d = CreateDocument(&s);
  if (d) OpenDocumentWindow(d);
  *window = d ? CurrentDocumentWindow : nullptr;
  return d;
}

}  // namespace velmobench
