#include "view.h"

#include "core/changes.h"
#include "document/document.h"
#include "document/document_services.h"
#include "engine/engine_services.h"
#include "view/commands_pending.h"

DocumentWindow* CurrentDocumentWindow = nullptr;
VideoOutputDevice* VideoOutput = nullptr;

// Document windows come with the display; until then opening one only does what activating
// it does for the rest of the program: the document becomes current.
int OpenDocumentWindow(Document* document) {
  if (document && CurrentDocument != document) {
    CurrentDocument = document;
    PostChange(CHANGE_CURRENT_DOCUMENT);
    DispatchChanges();
  }
  return 1;
}
void OverlayErase(DocumentWindow*, LONG, LONG) {}

// The frame-buffer device comes with the video output.
VideoOutputDevice* CreateVideoOutputDevice() { return nullptr; }

namespace {

// A document that is not the current window's is brought to the front through its first
// window, which makes it current as any activation does.
LONG ShowDocumentWindow(Document* document) {
  auto* first = reinterpret_cast<DocumentWindow*>(document->windows.lh_Head);
  const bool current = CurrentDocumentWindow && CurrentDocumentWindow->document == document;
  if (current || IsListEmpty(&document->windows) || !first->palette) return 0;
  ActivatePaletteQk(first->palette, 1);
  return 1;
}

void CloseDocumentWindows(Document* document) {
  while (Node* node = RemHead(&document->windows)) {
    auto* window = reinterpret_cast<DocumentWindow*>(node);
    OverlayErase(window, 0, 0);
    if (window->palette) ClosePaletteQk(window->palette);
    if (CurrentDocumentWindow == window) CurrentDocumentWindow = nullptr;
    FreeDocumentWindow(window);
  }
}

LONG CurrentWindowViewMode() { return CurrentDocumentWindow ? CurrentDocumentWindow->viewMode : -1; }

void ClearVideoOutput() {
  if (VideoOutput) VideoOutput->Clear();
}

}  // namespace

void InstallViewServices() {
  DocumentServices.ShowDocumentWindow = ShowDocumentWindow;
  DocumentServices.CloseDocumentWindows = CloseDocumentWindows;
  DocumentServices.ClearVideoOutput = ClearVideoOutput;
  EngineServices.CurrentWindowViewMode = CurrentWindowViewMode;
}
