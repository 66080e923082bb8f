#include "engine/engine_services.h"

#include "core/stringids.h"
#include "document/document.h"
#include "document/document_services.h"
#include "engine/drawmodenames.h"
#include "engine/engine.h"
#include "engine/engine_strings.h"
#include "engine/masks.h"

namespace {

LONG NoWindow() { return -1; }

// The clone settings of the next object stop pointing at a document that is freed.
void ForgetCloneSourceDocument(Document* document) {
  if (CurrentCloneSettings.sourceDocument == document) CurrentCloneSettings.sourceDocument = nullptr;
}

}  // namespace

EngineServiceCalls EngineServices = {
    NoWindow,  // CurrentWindowViewMode
};

void InstallEngineServices() {
  RegisterStringBlock(&EngineStrings);
  RegisterStringBlock(&DrawModeStrings);
  DocumentServices.SelectionFreeAll = SelectionFreeAll;
  DocumentServices.ForgetCloneSourceDocument = ForgetCloneSourceDocument;
}
