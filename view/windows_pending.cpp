// Least body until document windows are built; weak, so the real one replaces it.
#include "view/view.h"

// Will free the window's overlay list, its two bitmaps and the record.
[[gnu::weak]] void FreeDocumentWindow(DocumentWindow*) {}
