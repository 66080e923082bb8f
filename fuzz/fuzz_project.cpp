// Project files as the File menu reads them: opened as a new document (its frame rendered by
// the compositor), what opened saved and opened again, Revert on that document (the file read
// again in place of its objects) undone and redone, and the same file imported into an open
// document, undone and redone. The footage the stored projects name lies beside the input.
#include <cstdint>
#include <cstdio>
#include <string>

#include "app/commands.h"
#include "core/changes.h"
#include "core/stringids.h"
#include "document/document.h"
#include "document/document_strings.h"
#include "document/objects.h"
#include "document/project.h"
#include "document/undo.h"
#include "engine/compositor.h"
#include "engine/engine_services.h"
#include "engine/drawmodes.h"
#include "fuzz_support.h"
#include "objects/shape.h"
#include "qklib.h"

namespace {

void Close(Document* d) {
  if (!d) return;
  d->flags &= ~DOC_CHANGED;
  CloseDocument(d);
}

Document* Newest() {
  Node* n = OpenDocumentList.lh_TailPred;
  return (n && n->ln_Pred) ? reinterpret_cast<Document*>(n) : nullptr;
}

Document* Opened(const std::string& path) {
  QkFileSpec spec = MakeFileSpecQk(path.c_str());
  CurrentDocument = nullptr;
  const LONG before = CountListQk(&OpenDocumentList);
  LONG isProject = 0;
  const int ok = OpenProjectFile(spec, &isProject);
  FreeFileSpecQk(spec);
  return ok && CountListQk(&OpenDocumentList) > before ? Newest() : nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velmofuzz::StartOnce(ProgramStringTable());
  static Document* target = [] {
    InstallDocumentServices();
    InstallEngineServices();
    InstallObjectsServices();
    InitChangeHub();
    InitDocumentList();
    BuildSqrtTable();
    InstallFrameRenderWatcher();
    NewDocumentSettings s{};
    s.width = 32, s.height = 24, s.frames = 10, s.frameRate = 25, s.pixelAspect = 1;
    snprintf(s.name, sizeof s.name, "target");
    return CreateDocument(&s);
  }();
  if (!target) return 0;
  static const bool footage = !velmofuzz::KeepBesideInputs(VELMO_FUZZ_FOOTAGE).empty();
  (void)footage;
  const std::string path = velmofuzz::WriteInput("project.qzp", data, size);
  if (Document* d = Opened(path)) {
    const std::string written = velmofuzz::Folder() + "/input/written.qzp";
    QkFileSpec out = MakeFileSpecQk(written.c_str());
    if (SaveProject(d, out)) Close(Opened(written));
    FreeFileSpecQk(out);
    // File > Revert: the project the document came from, read again in place of its objects.
    FreeFileSpecQk(d->projectFile);
    d->projectFile = MakeFileSpecQk(path.c_str());
    CurrentDocument = d;
    DoCommand(CMD_REVERT, CMD_REVERT);
    CurrentDocument = d;
    UndoLastStep();
    RedoLastStep();
    Close(d);
  }
  CurrentDocument = target;
  QkFileSpec spec = MakeFileSpecQk(path.c_str());
  if (ImportProjectFile(spec, 1)) {
    UndoLastStep();
    RedoLastStep();
  }
  FreeFileSpecQk(spec);
  CurrentDocument = target;
  while (!IsListEmpty(&target->objects)) FreeObjectNode(reinterpret_cast<ObjectNode*>(target->objects.lh_Head));
  ClearDocumentUndo(target);
  RecomputeNextObjectId(target);
  velmofuzz::ClearInputs();
  return 0;
}
