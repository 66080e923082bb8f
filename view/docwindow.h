// Document windows: one view onto a document, a palette holding the display gadget, which
// shows the current frame through the display compositor at the window's zoom, view mode and
// field mode, with canvas overlays on top. This header holds the window record, opening,
// activation and closing, screen mode, and the view geometry: zoom steps, the visible
// rectangle, the document-to-window transform, the title, and how a changed rectangle of a
// document reaches its windows.
#pragma once

#include "engine/framebuffers.h"
#include "qklib.h"

struct Document;

enum : ULONG {
  WINDOW_SAFE_ZONES = 0x1,
  WINDOW_OVERLAYS_SUSPENDED = 0x2,
  WINDOW_ONION_SKIN = 0x4,
  WINDOW_SCREEN_MODE = 0x20,
  WINDOW_MESH = 0x40,
};

// View modes and field modes.
enum : LONG {
  VIEW_NORMAL = 0, VIEW_TRANSPARENT = 1, VIEW_ALPHA_OVERLAY = 2, VIEW_COLOR_ONLY = 3, VIEW_RED = 4,
  VIEW_GREEN = 5, VIEW_BLUE = 6, VIEW_ALPHA = 7, VIEW_INVERTED_ALPHA = 8,
};
enum : LONG { FIELDS_BOTH = 0, FIELDS_FIRST = 1, FIELDS_SECOND = 2, FIELDS_FIRST_THEN_SECOND = 3 };

// Zoom is 16.16 fixed point: display pixels per document pixel.
enum : LONG { ZOOM_ONE = 0x10000, ZOOM_MIN = 2048, ZOOM_MAX = 0x200000 };

struct DocumentWindow {
  Node node;  // in the document's window list
  Document* document;
  ULONG flags;
  LONG cursor;             // pointer shape of the display gadget
  QkItem* displayGadget;   // gadget 1 of the palette
  QkPalette* palette;
  QkNativeBitmap* displayBitmap;
  QkRect visible;          // the part of the document shown, in document pixels
  LONG offsetX, offsetY;   // where the document image starts in the display bitmap
  LONG zoom;               // 16.16, 0 when not set
  LONG viewMode;           // VIEW_*
  LONG fieldMode;          // FIELDS_*
  QkDrawInfo* drawInfo;    // open while drawing into the display gadget
  LONG drawNest;
  MinList overlays;        // OverlayRecords, newest first
  QkRect overlayDirty;     // display-bitmap rectangle the overlays touched since the last flush
  OnionSettings onion;     // onion-skin settings and the layers built from them
  QkBitmap* meshMask;      // the cached drawing of the texture-coordinate mesh
  LONG meshKey[7];
  double transform[8];     // document to window x, y (scale, offset), window to document x, y
  LONG active;             // the window system has made it the active window
};

extern DocumentWindow* CurrentDocumentWindow;
// Set while a click into another document's window must not make it current.
extern LONG DocumentWindowActivationSuppressed;
// Set from a tool's mouse-down to its mouse-up.
extern LONG ToolGestureActive;
// Set while a scroll recomposes a window.
extern LONG ScrollInProgress;
// Set by the Modes palette's clone-source button: the next click on a document window is
// taken as the pick (the G-buffer selection's Pick button sets GBufferPickMode alike).
extern LONG ClonePickMode;
// The inner size of the last document window redrawn with a display bitmap.
extern LONG LastDisplayWidth, LastDisplayHeight;

// Opening: 1 when the window is open, 0 when memory ran out. Opening a window activates
// it (the document becomes current).
int OpenDocumentWindow(Document* document);
int OpenDocumentWindowAt(Document* document, LONG viewMode, LONG fieldMode, ULONG flags);
// 1 when closed, 0 when the user refused. Closing the last window closes the document.
int CloseDocumentWindow(DocumentWindow* window);
// 1 when every document closed, 0 at the first refusal.
int CloseAllDocuments(DocumentWindow* window);
int EnterScreenMode(DocumentWindow* window);
int LeaveScreenMode(DocumentWindow* window);
void SuppressDocumentWindowActivation(LONG flag);
void SetDocumentWindowCursor(LONG cursor);
// Where a new window's frame of that size goes.
void CascadeWindowPosition(LONG* x, LONG* y, LONG frameWidth, LONG frameHeight);
// The area document windows may take: the document area less 180 pixels each way.
void AvailableWindowArea(LONG* width, LONG* height);
// The palette callback of document windows and the hook of their display gadget.
intptr_t DocumentWindowCallback(QkEvent* event);
intptr_t DisplayGadgetCallback(QkHookMessage* message);
// Frees a window's overlays, layers, bitmaps and record once its palette is closed and it
// is unlinked.
void FreeDocumentWindow(DocumentWindow* window);
// Closes and frees every window of a closing document.
void CloseWindowsOfDocument(Document* document);
// The window whose palette this is, or null.
DocumentWindow* WindowOfPalette(QkPalette* palette);
// Every window of the document takes its title from its name again.
void UpdateDocumentWindowTitles(Document* document);

// Rendering and presenting.
void RenderWindowRect(DocumentWindow* window, const QkRect* rect);
void PresentWindowRect(DocumentWindow* window, const QkRect* rect);
// Recomposes and shows the rectangle (null: the whole document) in every window that shows
// part of it, and on the video output device for the current document.
void RedrawDocumentRect(Document* document, const QkRect* rect);
// 1 with a drawing context open on the display gadget (they nest), 0 when none can be.
LONG BeginWindowDraw(DocumentWindow* window);
void EndWindowDraw(DocumentWindow* window);

// Coordinates.
void UpdateViewTransform(DocumentWindow* window);
// Document to window pixels, in place; nothing for a null window.
void ViewTransformPoint(DocumentWindow* window, double* x, double* y);
void ViewTransformPointInt(DocumentWindow* window, LONG* x, LONG* y);
void ViewInverseTransformPointInt(DocumentWindow* window, LONG* x, LONG* y);
LONG ScaleByZoomUp(LONG length, LONG zoom);
LONG ScaleByZoom(LONG length, LONG zoom);

// Zoom and window size. Centres in document pixels, -1 for the middle of the view.
void UpdateWindowScroll(DocumentWindow* window);
void FitWindowToZoom(DocumentWindow* window, LONG centreX, LONG centreY, LONG resize, LONG fit);
void ZoomIn(DocumentWindow* window, LONG centreX, LONG centreY, LONG resize);
void ZoomOut(DocumentWindow* window, LONG centreX, LONG centreY, LONG resize);
// The zoom one step in or out from zoom.
LONG ZoomInStep(LONG zoom);
LONG ZoomOutStep(LONG zoom);
void SetZoom(DocumentWindow* window, LONG zoom, LONG resize);
void ZoomToRect(DocumentWindow* window, double x0, double y0, double x1, double y1);
void FitInWindow(DocumentWindow* window);
void ConformWindow(DocumentWindow* window);
void UpdateWindowTitle(DocumentWindow* window);
// The title a window of the document shows at the view mode and zoom.
void WindowTitleText(const Document* document, LONG viewMode, LONG zoom, char* out, size_t size);
