/*
 * Connects the document, engine and object code to the view through tables of function pointers.
 * InstallViewServices fills the slots, some with view functions directly and others with the small
 * adapters here. Many adapters supply CurrentDocumentWindow for callers that name no window, and
 * do nothing or return a neutral value when there is none. The rest work on a given window, on the
 * windows of a document, or on a preview window that is opened, rendered and freed through its own
 * three calls.
 */
#include "view/view.h"

#include "document/document.h"
#include "document/document_services.h"
#include "engine/engine_services.h"
#include "objects/object_services.h"

namespace {

// A document that is not the current window's is brought to the front through its first
// window, which makes it current as any activation does.
LONG ShowDocumentWindow(Document* document) {
  // In an empty list this points at the list's end marker, not at a window, so it may be read only
  // after the IsListEmpty test below. The cast needs the list node to be the window's first
  // member.
  auto* first = reinterpret_cast<DocumentWindow*>(document->windows.lh_Head);
  const bool current = CurrentDocumentWindow && CurrentDocumentWindow->document == document;
  // Returns 0 when there is nothing to activate, which includes the document already being
  // current.
  if (current || IsListEmpty(&document->windows) || !first->palette) return 0;
  ActivatePaletteQk(first->palette, 1);
  return 1;
}

// -1 stands for no current window, so callers must test for it before using the mode.
LONG CurrentWindowViewMode() { return CurrentDocumentWindow ? CurrentDocumentWindow->viewMode : -1; }

void EraseCurrentOverlays(LONG id, LONG flush) {
  if (CurrentDocumentWindow) OverlayErase(CurrentDocumentWindow, id, flush);
}

LONG BeginCurrentWindowDraw() { return CurrentDocumentWindow ? BeginWindowDraw(CurrentDocumentWindow) : 0; }
void EndCurrentWindowDraw() {
  if (CurrentDocumentWindow) EndWindowDraw(CurrentDocumentWindow);
}
void FlushCurrentWindow() {
  if (CurrentDocumentWindow) ViewFlushDirtyRect(CurrentDocumentWindow);
}

// A project's window opens with the modes and flags it was saved with.
LONG OpenProjectWindow(Document* d, LONG viewMode, LONG fieldMode, ULONG flags) {
  return OpenDocumentWindowAt(d, viewMode, fieldMode, flags);
}

// What a project keeps of the document's first window.
LONG FirstWindowState(Document* d, ProjectWindowState* s) {
  // Without a window the caller's state is left unfilled, so it may be used only when 1 is
  // returned.
  if (IsListEmpty(&d->windows)) return 0;
  auto* w = reinterpret_cast<DocumentWindow*>(d->windows.lh_Head);
  s->fieldMode = w->fieldMode;
  s->viewMode = w->viewMode;
  s->flags = w->flags;
  const OnionSettings& o = w->onion;
  s->preceding = o.preceding, s->successive = o.successive;
  s->currentOpacity = o.currentOpacity;
  s->precedingStart = o.precedingStart, s->precedingFade = o.precedingFade;
  s->successiveStart = o.successiveStart, s->successiveFade = o.successiveFade;
  return 1;
}

// Hands out pointers into the window itself, not copies: what the caller writes changes the window
// at once, and the pointers are good only as long as the window lives.
OnionSettings* WindowOnion(DocumentWindow* window, ULONG** flags) {
  if (flags) *flags = window ? &window->flags : nullptr;
  return window ? &window->onion : nullptr;
}

// The onion palette's redraw: the recomposed bitmap onto the screen.
void UpdateWindowDisplay(DocumentWindow* window) {
  if (!window || !window->palette || !PaletteOpenQk(window->palette)) return;
  // The gadget update works on the current palette, so the window's palette is made current for
  // the call and the former one is put back whether or not that succeeded.
  QkPalette* saved = GetCurrentPaletteQk();
  if (SetCurrentPaletteObjQk(window->palette)) UpdateGadgetQk(1);
  SetCurrentPaletteObjQk(saved);
}

LONG CurrentWindowView(WindowView* view) {
  DocumentWindow* w = CurrentDocumentWindow;
  if (!w || !w->displayBitmap) return 0;
  view->visible = w->visible;
  // A zoom of zero or less is reported as ZOOM_ONE, so callers get a positive value.
  view->zoom = w->zoom > 0 ? w->zoom : ZOOM_ONE;
  view->width = w->displayBitmap->width;
  view->height = w->displayBitmap->height;
  // The transform array holds scale and offset for x, then scale and offset for y.
  view->scaleX = w->transform[0];
  view->offsetX = w->transform[1];
  view->scaleY = w->transform[2];
  view->offsetY = w->transform[3];
  return 1;
}

// Without a current window nothing is begun and the plots' target is not changed, so callers must
// not plot after a 0. Records begun here have no colour table.
LONG BeginCurrentOverlay(LONG id, LONG capacity) {
  return CurrentDocumentWindow ? OverlayBegin(CurrentDocumentWindow, id, capacity, nullptr) : 0;
}
// A capacity of 0 makes OverlayBegin use its default chunk of 256 entries.
LONG BeginCurrentOverlayDefault(LONG id) { return BeginCurrentOverlay(id, 0); }

void PlotCurrent(LONG kind, LONG x, LONG y) {
  // Any kind other than white is plotted black.
  if (kind == OVERLAY_PLOT_WHITE) OverlayPlotWhite(x, y);
  else OverlayPlotBlack(x, y);
}

void MarchCurrent(LONG id, LONG phase) {
  if (CurrentDocumentWindow) OverlayMarch(CurrentDocumentWindow, id, phase);
}

void TransformCurrent(double* x, double* y) {
  if (CurrentDocumentWindow) ViewTransformPoint(CurrentDocumentWindow, x, y);
}

// The clone-source marker: a cross of 17 x 17 pixels in overlay record 6 of every window
// of the source document.
constexpr LONG kCloneMarkerOverlay = 6, kCloneMarkerPlots = 50, kCloneMarkerReach = 8;

template <typename F>
void ForEachWindowOf(Document* document, F f) {
  if (!document) return;
  // The link to the next window is read after the callback returns, so the callback must not free
  // or unlink its window.
  for (Node* n = document->windows.lh_Head; n && n->ln_Succ; n = n->ln_Succ) f(reinterpret_cast<DocumentWindow*>(n));
}

void PlotCloneMarker(Document* document, double x, double y) {
  ForEachWindowOf(document, [&](DocumentWindow* w) {
    if (!w->displayBitmap) return;
    double wx = x, wy = y;
    ViewTransformPoint(w, &wx, &wy);
    // The old marker is erased without a flush. Its pixels and the new marker's gather in one
    // dirty rectangle, so the single flush at the end moves the marker in one step.
    OverlayErase(w, kCloneMarkerOverlay, 0);
    if (!OverlayBegin(w, kCloneMarkerOverlay, kCloneMarkerPlots, nullptr)) return;
    const LONG cx = (LONG)wx, cy = (LONG)wy;
    // Weight 0 gives full contrast, black or white. The row takes 17 plots and the column 16, so
    // all 33 fit in the first chunk of 50. The column skips the centre because a second contrast
    // plot there would flip it back.
    for (LONG i = -kCloneMarkerReach; i <= kCloneMarkerReach; ++i) OverlayPlotContrast(cx + i, cy, 0);
    for (LONG i = -kCloneMarkerReach; i <= kCloneMarkerReach; ++i)
      if (i != 0) OverlayPlotContrast(cx, cy + i, 0);
    OverlayEnd();
    ViewFlushDirtyRect(w);
  });
}

void EraseCloneMarkers(Document* document) {
  ForEachWindowOf(document, [](DocumentWindow* w) { OverlayErase(w, kCloneMarkerOverlay, 1); });
}

void ClearVideoOutput() {
  if (VideoOutput) VideoOutput->Clear();
}

// A window onto a private document that shows it in no palette: the Shadow Options preview.
DocumentWindow* OpenPreviewWindow(Document* document, QkNativeBitmap* display) {
  if (!document || !display) return nullptr;
  auto* w = static_cast<DocumentWindow*>(AllocMemoryQk(sizeof(DocumentWindow), 1));
  // The display bitmap stays the caller's; the window only borrows it, and both it and the
  // document must outlive the window.
  if (!w) return nullptr;
  NewList(&w->overlays);
  NewList(&w->onion.layers);
  InitOnionSettings(&w->onion);
  w->document = document;
  w->displayBitmap = display;
  w->viewMode = VIEW_TRANSPARENT;
  w->zoom = ZOOM_ONE;
  w->visible = {0, 0, document->width, document->height};
  UpdateViewTransform(w);
  return w;
}

void RenderPreviewWindow(DocumentWindow* w) {
  if (!w) return;
  DocumentWindow* saved = CurrentDocumentWindow;
  // The preview poses as the current window while it renders, so code that consults
  // CurrentDocumentWindow sees the preview. The real one must be put back before returning.
  CurrentDocumentWindow = w;
  const QkRect all = {0, 0, w->document->width, w->document->height};
  RenderWindowRect(w, &all);
  CurrentDocumentWindow = saved;
}

void FreePreviewWindow(DocumentWindow* w) {
  if (!w) return;
  // Detached first, so that freeing the window cannot take the borrowed bitmap with it.
  w->displayBitmap = nullptr;  // the preview's own
  FreeDocumentWindow(w);
}

}  // namespace

// Must run before other modules call these slots. A slot name can occur in two tables with
// different signatures: the engine's OverlayBegin takes a capacity, the objects' one takes just
// the id.
void InstallViewServices() {
  ObjectServices.OpenPreviewWindow = OpenPreviewWindow;
  ObjectServices.RenderPreviewWindow = RenderPreviewWindow;
  ObjectServices.FreePreviewWindow = FreePreviewWindow;
  DocumentServices.ShowDocumentWindow = ShowDocumentWindow;
  DocumentServices.CloseDocumentWindows = CloseWindowsOfDocument;
  DocumentServices.ClearVideoOutput = ClearVideoOutput;
  DocumentServices.OpenDocumentWindowAt = OpenProjectWindow;
  DocumentServices.GetProjectWindowState = FirstWindowState;
  // The current window may be null here; ViewSuspendOverlay checks for that itself.
  DocumentServices.ViewSuspendOverlay = [](LONG suspend) { ViewSuspendOverlay(CurrentDocumentWindow, suspend); };
  EngineServices.CurrentWindowViewMode = CurrentWindowViewMode;
  EngineServices.OverlayErase = EraseCurrentOverlays;
  EngineServices.BeginWindowDraw = BeginCurrentWindowDraw;
  EngineServices.EndWindowDraw = EndCurrentWindowDraw;
  EngineServices.ViewFlushDirtyRect = FlushCurrentWindow;
  EngineServices.RedrawDocumentRect = RedrawDocumentRect;
  EngineServices.WindowOnion = WindowOnion;
  EngineServices.RenderWindowRect = RenderWindowRect;
  EngineServices.OverlayFreeAll = OverlayFreeAll;
  EngineServices.UpdateWindowDisplay = UpdateWindowDisplay;
  EngineServices.CurrentWindowView = CurrentWindowView;
  EngineServices.OverlayBegin = BeginCurrentOverlay;
  EngineServices.OverlayPlot = PlotCurrent;
  EngineServices.OverlayMarch = MarchCurrent;
  ObjectServices.OverlayBegin = BeginCurrentOverlayDefault;
  ObjectServices.OverlayEnd = OverlayEnd;
  ObjectServices.ViewTransformPoint = TransformCurrent;
  ObjectServices.OverlayLineContrast = OverlayLineContrast;
  // These two slots carry no weight argument, so 0 is passed, the strongest effect.
  ObjectServices.OverlayPlotContrast = [](LONG x, LONG y) { OverlayPlotContrast(x, y, 0); };
  ObjectServices.OverlayPlotRedTinted = [](LONG x, LONG y) { OverlayPlotRedTinted(x, y, 0); };
  ObjectServices.SetDocumentWindowCursor = SetDocumentWindowCursor;
  EngineServices.PlotCloneMarker = PlotCloneMarker;
  EngineServices.EraseCloneMarkers = EraseCloneMarkers;
  // The string argument is ignored; ending the pick only resets the mode.
  EngineServices.EndClonePick = [](const char*) { ClonePickMode = 0; };
}
