// Document windows, overlays and the video output device.
#pragma once

#include "qklib.h"

struct Document;
struct DocumentWindow;

extern DocumentWindow* CurrentDocumentWindow;

// Opens a window on the document; 0 when it cannot be opened.
int OpenDocumentWindow(Document* document);
// Erases the window's canvas feedback.
void OverlayErase(DocumentWindow* window, LONG first, LONG last);
// Frees a window's overlay list, its two bitmaps and the record, once its palette is closed
// and it is unlinked.
void FreeDocumentWindow(DocumentWindow* window);

// Puts the document windows' calls into the services of the layers below them; the program
// does it once at start-up.
void InstallViewServices();

// Abstract video output; destroyed through its virtual destructor.
struct VideoOutputDevice {
  virtual ~VideoOutputDevice() = default;
  // Nonzero when the device could not be opened or failed since.
  virtual LONG Error() const = 0;
  // Takes the picture (and the pointer's cross) off the output. A device without a picture
  // of its own has nothing to clear.
  virtual void Clear() {}
};

// The device the preferences name, or null when none can be made.
VideoOutputDevice* CreateVideoOutputDevice();
// The device in use, or null.
extern VideoOutputDevice* VideoOutput;
