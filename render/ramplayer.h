// The RAM player: rendered or loaded frames kept in memory clips (the library's format
// "Ram"), each shown in a window of its own, and the frame compositor's cache: while frame
// jobs run the compositor copies a document's cached frames instead of rendering them,
// completed renders refresh frames that edits made stale, and edits mark the frames of the
// changed objects stale.
#pragma once

#include "document/channels.h"
#include "qklib.h"

struct Document;
struct PaintEnvironment;

// One RAM player window and its clip.
struct RamPlayerWindow {
  Node node;              // ln_Name: the window's title base (the document's name), owned
  QkPalette* palette;     // the window, null until it is built
  QkItem* gadget;         // its display gadget (id 10)
  double time;            // the frame index shown, 0 .. count - 1
  LONG timeChanged;       // the time gadget is refreshed at the next time change notice
  Document* owner;        // the document the clip came from; null once it closed
  LONG scrollX, scrollY;  // the image pixel at the view's top-left
  LONG marginX, marginY;  // where the image starts in the gadget when it is smaller
  double zoom;            // 1/32 .. 32
  QkClip* clip;           // the memory clip
  QkClip* second;         // the "before" clip of a before/after pair, or null
  LONG splitMode, splitX, splitY;  // 0 none, 1 vertical at column splitX, 2 horizontal at row splitY
  QkClip* saveSettings;   // Save from RAM's settings, made at the first save
  QkTimer saveTimer;
  LONG framesWritten;
  QkJob* saveJob;
  QkBitmap* conversion;
  QkPalette* savePalette;  // the "Saving from RAM" palette while the save runs
  LONG saveFailed;
  LONG frameRange[5];     // 9, 0, count - 1, 0, count - 1: a document's frame range
  ChannelGroup channels;  // empty, named like the window, id 2
  void* menuItem;         // its entry in the Window menu
  LONG fullScreen;
  // The clip's frames by index (count of them), built when the window opens.
  QkRamFrame** frames;
  LONG frameCount;
};

// The active RAM window: while one is, transport, time display and Save Image work on it.
extern RamPlayerWindow* RamPlayerActive;

struct RamPlayer {
  // Releases the RAM player's edit target and closes every RAM player window, or the
  // active one; closing frees the window's clips.
  static void CloseAll();
  static void CloseActive();
  // The active RAM player window's commands (Save, Save As, zoom, full screen).
  // Save from RAM (Save asks for a file the first time only, Save As always): 1 when the
  // save ran or the settings were cancelled, 0 when nothing could be saved.
  static LONG SaveClip();
  static LONG SaveClipAs();
  static void ZoomIn(double centreX, double centreY, LONG resize);
  static void ZoomOut(double centreX, double centreY, LONG resize);
  static void ZoomToFit();
  // Zooms and scrolls so that the image rectangle (corners in any order) fills the view.
  static void ZoomToRect(LONG x0, LONG y0, LONG x1, LONG y1);
  static void FitWindow();
  static void EnterFullScreen();
  static void LeaveFullScreen();
  // Nonzero when the active RAM player window is full screen.
  static LONG ActiveIsFullScreen();
  // The first RAM player window (after null) or the next one; null at the end.
  static RamPlayerWindow* NextWindow(RamPlayerWindow* window);
  // Brings a RAM player window to the front.
  static void ActivateWindow(RamPlayerWindow* window);
  // The active window's owner document, or null.
  static Document* GetActiveOwner();
  // The environment filled from the active window: the window, its clip, range and time.
  static void DescribeActive(PaintEnvironment* env);
  // The active window's time (0 without one); setting it (clamped to the clip) posts 0x2
  // without dispatching.
  static double GetTime();
  static void SetTime(double time);
  // Every window of the document takes the document time t (as t - the clip's origin).
  static void SyncDocumentTime(Document* document, double time);
  // Windows whose time changed show it in their time gadget.
  static void RefreshTimeGadgets();
  // The active window's frame count and rate (0 without one); a rate above 0 sets the
  // clip's source and output rate, otherwise the "Enter Frame Rate" dialog asks.
  static LONG GetFrameCount();
  static double GetFrameRate();
  static void SetFrameRate(double rate);
  // The compositor's cache, over the windows owned by the document: whether a frame that
  // is not stale stands for the document time; copying (or scaling) it into a bitmap.
  static LONG HasFrame(Document* document, double time);
  static LONG CopyFrame(Document* document, QkBitmap* bitmap, double time);
  static LONG CopyFrameNative(Document* document, QkNativeBitmap* bitmap, double time);
  // The active window's frame at index trunc(time), copied or scaled; 0 without one.
  static LONG CopyActiveFrame(QkBitmap* bitmap, double time);
  static LONG CopyActiveFrameNative(QkNativeBitmap* bitmap, double time);
  // After the compositor rendered the document's frame at the time: the stale frames that
  // stand for it take the render.
  static void RefreshFrame(Document* document, QkBitmap* frame, double time);
  // Flags the cached frames of the document in the range stale (a cross at their top right).
  static void MarkFramesStale(Document* document, double first, double last);
  // The smallest document time above t of a stale frame (-1.0 when none): of the document's
  // windows, or of the active window alone.
  static double NextStaleFrameTime(Document* document, double time);
  static double NextStaleFrameTimeActive(double time);
  // The tool mode (0 none, 1 magnifier, 2 move) and the active display's pointer.
  static void SetToolCursor(LONG mode);
  // The active window takes the zoom as it is given and is redrawn.
  static void SetZoom(double zoom);
  // The document is closing: its windows keep their clips and stand for no document.
  static void ForgetOwner(Document* document);

  static List Windows;
  static LONG ToolMode;
  static LONG Playing;
};

// A RAM frame's native pixels as 32 bits: A, R, G, B with alpha 255 (16-bit pixels 5-5-5).
void RamFrameToArgb(const QkNativeBitmap* from, QkBitmap* to);

// The modal "Enter Frame Rate" dialog: 1 on OK with the rate changed, 0 on Cancel.
LONG AskFrameRate(double* rate);

// A RAM player window for the clip (and the "before" clip): 1 when it opened; the window
// then owns the clips. 0 without a clip, without frames or when memory ran out (the caller
// keeps the clips).
LONG OpenRamPlayerWindow(const char* name, Document* owner, QkClip* clip, QkClip* second);
// Brings the window's geometry, scroll bars, gadget and title up to date.
void RamWindowRedraw(RamPlayerWindow* window);
// Unlinks and frees a window's record and clips (its palette is closed first if open).
void FreeRamPlayerWindow(RamPlayerWindow* window);

// The window itself (ramwindow.cpp).
// Builds and shows the window's palette at its cascade place; 0 when it could not be built.
LONG OpenRamPlayerWindowPalette(RamPlayerWindow* window);
// Closes the palette without its close event freeing the record.
void FreeRamWindowPalette(RamPlayerWindow* window);
// The scroll held inside the image and the margins worked out again.
void ClampScroll(RamPlayerWindow* window);
// View coordinates (either may be null) into image pixels, truncated.
void ViewToImage(const RamPlayerWindow* window, LONG* x, LONG* y);
// "name (RAM, p%)" with the zoom as a percentage (two decimals when it has any).
void RamWindowTitle(const char* name, double zoom, char* out, size_t size);
// Where a new window of that outer size opens.
void CascadePosition(LONG* x, LONG* y, LONG width, LONG height);
intptr_t RamWindowEvent(QkEvent* event);
intptr_t RamWindowGadgetHook(QkHookMessage* message);
// A dashed rectangle in view coordinates, each pixel black or white against what it covers.
void DrawMarquee(RamPlayerWindow* window, LONG x0, LONG y0, LONG x1, LONG y1);

// Puts the RAM player's calls into the services of the layers below it; the program does it
// once at start-up.
void InstallRenderServices();

// The change listener that marks the frames of changed objects stale (priority 10).
void AddRamPlayerListener();
void RamPlayerOnChange(ULONG flags, void* data);

