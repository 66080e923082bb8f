#include "view.h"

#include "core/changes.h"
#include "document/document.h"
#include "document/document_services.h"
#include "engine/dirtyrect.h"
#include "engine/engine_services.h"
#include "view/commands_pending.h"
#include "view/redraw.h"

DocumentWindow* CurrentDocumentWindow = nullptr;
VideoOutputDevice* VideoOutput = nullptr;

// Document windows come with the display; until then opening one only does what activating
// it does for the rest of the program: the document becomes current with the work buffers a
// stroke paints into, and the frame is its backup.
int OpenDocumentWindow(Document* document) {
  if (!document) return 1;
  if (!document->coverageBuffer) {
    document->coverageBuffer = AllocBitmapQk(document->width, document->height, 8);
    if (!document->coverageBuffer) return 0;
    document->coverageCleared = 0;
  }
  if (TabletAvailableQk() && !document->pressureBuffer) {
    document->pressureBuffer = AllocBitmapQk(document->width, document->height, 8);
    document->pressureCleared = 0;
  }
  if (CurrentDocument != document) {
    CurrentDocument = document;
    PostChange(CHANGE_CURRENT_DOCUMENT);
    DispatchChanges();
  }
  SnapshotFrameBuffers();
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
    FreeOnionLayers(&window->onion);
    FreeDocumentWindow(window);
  }
}

LONG CurrentWindowViewMode() { return CurrentDocumentWindow ? CurrentDocumentWindow->viewMode : -1; }

void EraseCurrentOverlays(LONG id, LONG flush) {
  if (CurrentDocumentWindow) OverlayErase(CurrentDocumentWindow, id, flush);
}

OnionSettings* WindowOnion(DocumentWindow* window, ULONG** flags) {
  if (flags) *flags = window ? &window->flags : nullptr;
  return window ? &window->onion : nullptr;
}

void ClearVideoOutput() {
  if (VideoOutput) VideoOutput->Clear();
}

}  // namespace

void InstallViewServices() {
  DocumentServices.ShowDocumentWindow = ShowDocumentWindow;
  DocumentServices.CloseDocumentWindows = CloseDocumentWindows;
  DocumentServices.ClearVideoOutput = ClearVideoOutput;
  EngineServices.CurrentWindowViewMode = CurrentWindowViewMode;
  EngineServices.OverlayErase = EraseCurrentOverlays;
  EngineServices.RedrawDocumentRect = RedrawDocumentRect;
  EngineServices.WindowOnion = WindowOnion;
  EngineServices.RenderWindowRect = RenderWindowRect;
  EngineServices.OverlayFreeAll = OverlayFreeAll;
}
