// Document-window entry points the command dispatcher calls whose own code is still to
// come, and the window fields the commands read.
#pragma once

#include "engine/framebuffers.h"
#include "qklib.h"

struct Document;

enum : ULONG {
  WINDOW_SAFE_ZONES = 0x1,
  WINDOW_ONION_SKIN = 0x4,
  WINDOW_SCREEN_MODE = 0x20,
  WINDOW_MESH = 0x40,
};

struct DocumentWindow {
  Node node;           // in the document's window list
  Document* document;
  QkPalette* palette;  // gadget 1 is the display
  ULONG flags;
  LONG zoom;           // 16.16 fixed point, 0 when not set
  LONG viewMode;       // 0-8
  LONG fieldMode;      // 0-3
  void* meshDrawing;   // the cached mesh overlay
  OnionSettings onion; // onion-skin settings and the layers built from them
};

// 1 when closed, 0 when the user refused.
int CloseDocumentWindow(DocumentWindow* window);
int CloseAllDocuments(DocumentWindow* window);
// Zooms about (x, y) in window pixels (-1: the centre), resizing the window when asked.
void ZoomIn(DocumentWindow* window, LONG x, LONG y, LONG resize);
void ZoomOut(DocumentWindow* window, LONG x, LONG y, LONG resize);
void FitInWindow(DocumentWindow* window);
void ConformWindow(DocumentWindow* window);
int EnterScreenMode(DocumentWindow* window);
int LeaveScreenMode(DocumentWindow* window);
void OverlayFreeAll(DocumentWindow* window);
// Recomposes the whole window rectangle into its display bitmap.
void RenderWindowRect(DocumentWindow* window, const QkRect* rect);
void UpdateWindowTitle(DocumentWindow* window);
