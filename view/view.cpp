#include "view.h"

DocumentWindow* CurrentDocumentWindow = nullptr;

// Document windows come with the display; until then a document has no window to fail.
int OpenDocumentWindow(Document*) { return 1; }
void OverlayErase(DocumentWindow*, LONG, LONG) {}

// The frame-buffer device comes with the video output.
VideoOutputDevice* CreateVideoOutputDevice() { return nullptr; }
