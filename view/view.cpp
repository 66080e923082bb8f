#include "view.h"

#include "changes.h"
#include "document/document.h"

DocumentWindow* CurrentDocumentWindow = nullptr;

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
