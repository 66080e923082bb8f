// Document windows: opening, activation, the palette events, screen mode and closing.
#include <algorithm>
#include <cstring>

#include "core/changes.h"
#include "core/bitmaps.h"
#include "core/globals.h"
#include "document/edittarget.h"
#include "document/document.h"
#include "document/document_services.h"
#include "engine/dirtyrect.h"
#include "engine/engine_services.h"
#include "engine/masks.h"
#include "view/docwindow.h"
#include "view/overlay.h"
#include "view/videoout.h"
#include "view/view_services.h"

// Activate sets this and CloseAndFree clears it. Deactivate leaves it alone, so a non-null value
// does not mean that the window is active; w->active tells that.
DocumentWindow* CurrentDocumentWindow = nullptr;
// Kept as a global because palettes come and go: FinishPalette hands the value to each palette
// built later.
LONG DocumentWindowActivationSuppressed = 0;
// While this is nonzero, the idle event does not reach ToolIdle.
LONG ToolGestureActive = 0;
LONG ScrollInProgress = 0;

namespace {

// What the area available to windows leaves: 180 pixels across and 180 down.
const LONG kAreaMargin = 180;

// The test of ln_Succ stops at the list's end marker, which holds no record. The next link is read
// after f returns, so f must not unlink or free the window it is given.
void ForEachWindow(void (*f)(DocumentWindow*, LONG), LONG value) {
  for (Node* d = OpenDocumentList.lh_Head; d && d->ln_Succ; d = d->ln_Succ)
    for (Node* n = reinterpret_cast<Document*>(d)->windows.lh_Head; n && n->ln_Succ; n = n->ln_Succ)
      f(reinterpret_cast<DocumentWindow*>(n), value);
}

void ApplySuppression(DocumentWindow* w, LONG flag) {
  if (w->palette) SupressPaletteActivationQk(w->palette, flag);
}

// The work buffers a stroke paints into: the coverage buffer, and with a tablet the
// pressure buffer (a failure there is ignored). 0 when the coverage buffer cannot be made.
int EnsureStrokeBuffers(Document* d) {
  if (!d->coverageBuffer) {
    d->coverageBuffer = AllocBitmapQk(d->width, d->height, 8);
    if (!d->coverageBuffer) return 0;
    // The flag describes the buffer's contents, so it goes back to 0 with every new buffer, as it
    // does when Deactivate frees one.
    d->coverageCleared = 0;
  }
  if (TabletAvailableQk() && !d->pressureBuffer) {
    d->pressureBuffer = AllocBitmapQk(d->width, d->height, 8);
    d->pressureCleared = 0;
  }
  return 1;
}

// The largest 1/n view of the document that fits the available area.
void FitToArea(const Document* d, LONG* width, LONG* height, LONG* zoom) {
  LONG areaW = 0, areaH = 0;
  AvailableWindowArea(&areaW, &areaH);
  // Both sides must be strictly smaller than the area. A 1920x1080 document in an area of 1420x820
  // fails at n = 1 and passes at n = 2, giving 960x540 and zoom 0x8000, where 0x10000 is full
  // size. If the area is zero or negative, the loop ends at n = 0x10000, so the zoom is still 1
  // and the size at least one pixel.
  LONG n = 1;
  while (n < 0x10000 && !(d->width / n < areaW && d->height / n < areaH)) ++n;
  *width = std::max<LONG>(d->width / n, 1);
  *height = std::max<LONG>(d->height / n, 1);
  *zoom = 0x10000 / n;
}

// Builds and shows the window's palette with its display gadget of the size; borderless
// covers the screen. The palette callback and the gadget hook find the window through the
// gadget's user data.
void BuildPalette(DocumentWindow* w, LONG width, LONG height, bool borderless, LONG x, LONG y, const char* title) {
  InitPaletteQk();
  InitGroupQk();
  const TagItem gadgetTags[] = {{QK_TAG_HOOK, QkTagValue(&DisplayGadgetCallback)},
                                {QK_TAG_USER_DATA, QkTagValue(w)},
                                {QK_TAG_CURSOR, (uintptr_t)w->cursor},
                                {QK_TAG_WIDTH, (uintptr_t)width},
                                {QK_TAG_HEIGHT, (uintptr_t)height},
                                {QK_TAG_GROW_X, 100},
                                {QK_TAG_GROW_Y, 100},
                                {TAG_DONE, 0}};
  // Item number 1 is the link from palette to window: WindowOfPalette, DocumentWindowCallback,
  // ClosePalette and the cursor changes all address the gadget by it.
  AddGadgetQk(1, QK_POS_FIRST, 0, QK_GK_CUSTOM, 0, nullptr, gadgetTags);
  const TagItem groupTags[] = {{QK_TAG_MARGIN, 0}, {0x200, 0}, {0x201, 0}, {TAG_DONE, 0}};
  EndGroupQk(1, QK_POS_FIRST, 0, nullptr, groupTags);
  const TagItem endTags[] = {{QK_TAG_CALLBACK, QkTagValue(&DocumentWindowCallback)}, {TAG_DONE, 0}};
  w->palette = EndPaletteQk(1, title, endTags);
  w->displayGadget = FindItemQk(1);
  const TagItem showTags[] = {{QK_TAG_WINDOW_KIND, QK_WIN_DOCUMENT},
                              {QK_TAG_WINDOW_STYLE, borderless ? QK_STYLE_BORDERLESS : QK_STYLE_DOCUMENT},
                              {QK_TAG_X, (uintptr_t)(intptr_t)x},
                              {QK_TAG_Y, (uintptr_t)(intptr_t)y},
                              {QK_TAG_MARGIN, 0},
                              {QK_TAG_MIN_WIDTH, 64},
                              {QK_TAG_MIN_HEIGHT, 64},
                              {TAG_DONE, 0}};
  DisplayPaletteQk(showTags);
}

// The tail of opening a window and of both screen-mode changes.
void FinishPalette(DocumentWindow* w) {
  UpdateWindowTitle(w);
  // A screen-mode change builds a new palette, which knows nothing of the current suppression, so
  // it is applied again here before the palette is activated.
  ApplySuppression(w, DocumentWindowActivationSuppressed);
  DocumentServices.RebuildWindowMenu();
  // A window the program opens is the active one, as the desktop makes it.
  ActivatePaletteQk(w->palette, 1);
}

// Closes the window's palette; late gadget messages then find no window.
void ClosePalette(DocumentWindow* w) {
  if (!w->palette) return;
  // Overlays are erased and nested draws ended while the palette and display bitmap still exist;
  // callers free the bitmap only after this method returns.
  OverlayErase(w, OVERLAY_ALL, 0);
  while (w->drawNest > 0) EndWindowDraw(w);
  QkPalette* p = w->palette;
  if (PaletteOpenQk(p)) {
    // Item calls work on the current palette, so this one is made current for the change and the
    // former one is put back, since the caller may be working in another palette.
    QkPalette* saved = GetCurrentPaletteQk();
    if (SetCurrentPaletteObjQk(p)) {
      const TagItem tags[] = {{QK_TAG_USER_DATA, 0}, {TAG_DONE, 0}};
      ModifyItemQk(1, tags);
    }
    SetCurrentPaletteObjQk(saved);
    ClosePaletteQk(p);
  }
  // A null palette marks the window as unbuilt: ApplySuppression and SetDocumentWindowCursor pass
  // it over, and the screen-mode methods do not return early.
  w->palette = nullptr;
  w->displayGadget = nullptr;
  w->active = 0;
}

// Event 11.
void Activate(DocumentWindow* w) {
  Document* d = w->document;
  w->active = 1;
  // 1.
  EnsureWorkBuffers(d);
  // 2.
  bool reopenEffects = false;
  // This comparison needs the former CurrentDocument, which step 3 replaces. Moving between two
  // windows of one document skips the block, so the effect palettes stay open and no frame is sent
  // to the video device.
  if (d != CurrentDocument) {
    ViewServices.SetEffectPalettesShown(0);
    PostChange(CHANGE_CURRENT_DOCUMENT);
    if (VideoOutput && d->currentFrameBuffer) VideoOutput->PutImage(d->currentFrameBuffer->frame, nullptr);
    reopenEffects = true;
  }
  // 3.
  PostChange(CHANGE_VIEW | CHANGE_DOCUMENT_STATE);
  // Both globals must be set before the tracker calls and the dispatches below, which work for the
  // newly active document.
  CurrentDocument = d;
  CurrentDocumentWindow = w;
  // 4.
  OverlayErase(w, OVERLAY_TOOL_FEEDBACK, 0);
  OverlayErase(w, OVERLAY_OBJECT_OUTLINES, 0);
  EngineServices.FinishTools(0);
  // 5.
  ViewServices.TrackerSetCurrentSet(CurrentDocument, CurrentDocument ? CurrentDocument->currentTime : 0.0);
  ViewServices.TrackerDrawOverlays(w);
  // 6.
  SelectionShowOutline(1);
  ViewFlushDirtyRect(w);
  // 7.
  const ULONG savedOptions = OptionFlags;
  // The option is forced on just for the two dispatches. The whole word is restored afterwards, so
  // option changes made by handlers in between do not last.
  OptionFlags |= OPT_PLAY_UPDATE_UI;
  DispatchChanges();
  if (reopenEffects) ViewServices.SetEffectPalettesShown(1);
  EngineServices.RamPlayerSyncDocumentTime();
  // Delivers whatever reopening the effect palettes and the RAM player's synchronisation have
  // posted since the first dispatch.
  DispatchChanges();
  OptionFlags = savedOptions;
}

// Event 12.
void Deactivate(DocumentWindow* w) {
  Document* d = w->document;
  w->active = 0;
  // An unfinished polygon gesture keeps its backup frame while the window is inactive.
  if (!(d->flags & DOC_POLYGON_GESTURE)) {
    FreeBitmapQk(d->backupFrame);
    d->backupFrame = nullptr;
  }
  // These buffers belong to the document, not the window. The pointers must become null because
  // EnsureStrokeBuffers allocates only where it finds null.
  FreeBitmapQk(d->coverageBuffer);
  d->coverageBuffer = nullptr;
  d->coverageCleared = 0;
  FreeBitmapQk(d->pressureBuffer);
  d->pressureBuffer = nullptr;
  d->pressureCleared = 0;
  const TagItem tags[] = {{QK_TAG_CURSOR, 0}, {TAG_DONE, 0}};
  ModifyItemQk(1, tags);
  // Matches the gadget's cursor, so SetDocumentWindowCursor does not take the next request for one
  // already shown.
  w->cursor = 0;
  OverlayErase(w, OVERLAY_ALL, 1);
  SelectionShowOutline(0);
}

// Events 20 and 21: the view moves to the new position.
void Scroll(DocumentWindow* w, LONG* coordinate, LONG position) {
  // The coordinate points into w->visible, so storing the position moves the view itself. An
  // unchanged position returns before any overlay is freed or anything is redrawn.
  if (position == *coordinate) return;
  *coordinate = position;
  ScrollInProgress = 1;
  OverlayFreeAll(w);
  // The transform must follow the new position before the picture is rendered with it.
  UpdateViewTransform(w);
  RenderWindowRect(w, &w->visible);
  UpdateGadgetQk(1);
  ScrollInProgress = 0;
}

// Frees the window's palette-less parts and the record, once it is closed and unlinked.
void CloseAndFree(DocumentWindow* w) {
  ClosePalette(w);
  // Cleared before the record is freed, so the global never points to freed memory.
  if (CurrentDocumentWindow == w) CurrentDocumentWindow = nullptr;
  FreeDocumentWindow(w);
}

}  // namespace

void AvailableWindowArea(LONG* width, LONG* height) {
  LONG w = 0, h = 0;
  // A desktop area of 1600x1000 leaves 1420x820. One smaller than 180 either way gives a negative
  // size, which callers must expect.
  GetDocumentAreaQk(&w, &h);
  *width = w - kAreaMargin;
  *height = h - kAreaMargin;
}

DocumentWindow* WindowOfPalette(QkPalette* palette) {
  // Gives null for a closed palette, one without item 1, or one whose user data ClosePalette has
  // cleared. The cast below checks no type, so the palette must be one that BuildPalette made.
  if (!palette || !PaletteOpenQk(palette)) return nullptr;
  QkPalette* saved = GetCurrentPaletteQk();
  DocumentWindow* w = nullptr;
  if (SetCurrentPaletteObjQk(palette))
    if (QkItem* item = FindItemQk(1)) w = static_cast<DocumentWindow*>(item->userData);
  SetCurrentPaletteObjQk(saved);
  return w;
}

void CascadeWindowPosition(LONG* x, LONG* y, LONG frameWidth, LONG frameHeight) {
  LONG screenW = 0, screenH = 0;
  GetDocumentAreaQk(&screenW, &screenH);
  LONG px = 0, py = 40;
  // Palettes along the left and top edges push the window right and down; only those in its
  // way count (the palettes stand beside the workspace's right edge, clear of the picture).
  auto across = [](LONG a, LONG aSize, LONG b, LONG bSize) { return a < b + bSize && b < a + aSize; };
  // A palette at x 0, 200 wide and level with the window, moves px to 210. This pass runs first
  // because the next one tests the top palettes against the px found here.
  for (QkPalette* p = NextPaletteQk(nullptr); p; p = NextPaletteQk(p)) {
    if (PaletteKindQk(p) != QK_WIN_FLOATING) continue;
    QkRect f{};
    if (!GetPaletteFrameQk(p, &f)) continue;
    if (f.x < 32 && across(f.y, f.height, py, frameHeight)) px = std::max(px, f.x + f.width + 10);
  }
  for (QkPalette* p = NextPaletteQk(nullptr); p; p = NextPaletteQk(p)) {
    if (PaletteKindQk(p) != QK_WIN_FLOATING) continue;
    QkRect f{};
    if (!GetPaletteFrameQk(p, &f)) continue;
    if (f.y < 32 && across(f.x, f.width, px, frameWidth)) py = std::max(py, f.y + f.height + 10);
  }
  // If avoiding the palettes would push the frame off the screen, the window goes back to the
  // starting corner and may overlap them.
  if (px + frameWidth - 1 >= screenW || py + frameHeight - 1 >= screenH) px = 0, py = 40;
  // x and y are compared separately, and each match adds 10. With windows at (0,40) and (10,50), a
  // start at (0,40) ends at (20,60). Passes repeat until one moves nothing, because a step can
  // land on a window already checked.
  for (bool moved = true; moved;) {
    moved = false;
    for (QkPalette* p = NextPaletteQk(nullptr); p; p = NextPaletteQk(p)) {
      if (PaletteKindQk(p) != QK_WIN_DOCUMENT) continue;
      QkRect f{};
      if (!GetPaletteFrameQk(p, &f)) continue;
      if (f.x == px) px += 10, moved = true;
      if (f.y == py) py += 10, moved = true;
    }
  }
  *x = px;
  *y = py;
}

int OpenDocumentWindow(Document* document) { return OpenDocumentWindowAt(document, 0, 0, 0); }

int OpenDocumentWindowAt(Document* d, LONG viewMode, LONG fieldMode, ULONG flags) {
  if (!d) return 0;
  // 1.
  auto* w = static_cast<DocumentWindow*>(AllocMemoryQk(sizeof(DocumentWindow), 1));
  if (!w) return 0;
  // The lists are set up before the first failure exit, since FreeDocumentWindow walks them even
  // for a half-built window.
  NewList(&w->overlays);
  NewList(&w->onion.layers);
  InitOnionSettings(&w->onion);
  w->document = d;
  // 2.
  if (!EnsureStrokeBuffers(d)) {
    FreeDocumentWindow(w);
    return 0;
  }
  SnapshotFrameBuffers();
  // 3.
  w->viewMode = viewMode;
  w->fieldMode = fieldMode;
  w->flags = flags;
  LONG width = 0, height = 0;
  // The mode and flag arguments count only when the current window shows another document or there
  // is none. Otherwise the new window copies that window's view, minus screen mode, because it is
  // built with a normal frame.
  DocumentWindow* other = CurrentDocumentWindow;
  if (other && other->document == d) {
    w->viewMode = other->viewMode;
    w->fieldMode = other->fieldMode;
    w->flags = other->flags & ~WINDOW_SCREEN_MODE;
    w->visible = other->visible;
    w->zoom = other->zoom;
    if (!(other->flags & WINDOW_SCREEN_MODE) && other->displayGadget) {
      width = other->displayGadget->width;
      height = other->displayGadget->height;
      w->offsetX = other->offsetX;
      w->offsetY = other->offsetY;
    } else {
      // A screen-mode window's gadget has the size of the screen, so the size is fitted anew. The
      // zoom copied above is kept, and the fitted one is dropped.
      LONG zoom = 0;
      FitToArea(d, &width, &height, &zoom);
    }
  } else {
    FitToArea(d, &width, &height, &w->zoom);
  }
  // 4.
  w->cursor = 3;
  w->displayBitmap = AllocNativeBitmapQk(width, height, SuggestedDepthQk());
  if (!w->displayBitmap) {
    FreeDocumentWindow(w);
    return 0;
  }
  // 5-6.
  char title[1200];
  WindowTitleText(d, w->viewMode, w->zoom, title, sizeof title);
  LONG x = 0, y = 0;
  CascadeWindowPosition(&x, &y, width + 20, height + 36);
  BuildPalette(w, width, height, false, x, y, title);
  if (!w->palette) {
    FreeDocumentWindow(w);
    return 0;
  }
  // 7.
  AddTail(&d->windows, &w->node);
  FinishPalette(w);
  return 1;
}

int CloseDocumentWindow(DocumentWindow* w) {
  if (!w || !w->document) return 1;
  Document* d = w->document;
  DocumentServices.StopTransport();
  // The last window takes its document with it. CloseDocument can refuse, which leaves the window
  // open and returns 0; after a success neither w nor d may be used.
  if (CountListQk(&d->windows) <= 1) {
    if (!CloseDocument(d)) return 0;
    PostChange(CHANGE_CURRENT_DOCUMENT);
    DispatchChanges();
    return 1;
  }
  OverlayErase(CurrentDocumentWindow, OVERLAY_ALL, 1);
  SelectionShowOutline(0);
  // Noted now because w is freed before the choice of a successor below.
  const bool wasCurrent = CurrentDocumentWindow == w;
  if (wasCurrent) CurrentDocumentWindow = nullptr;
  Remove(&w->node);
  CloseAndFree(w);
  DocumentServices.RebuildWindowMenu();
  // The document's next window takes over, as the desktop would make it active.
  if (wasCurrent && !IsListEmpty(&d->windows)) {
    auto* next = reinterpret_cast<DocumentWindow*>(d->windows.lh_Head);
    if (next->palette) ActivatePaletteQk(next->palette, 1);
  }
  return 1;
}

int CloseAllDocuments(DocumentWindow*) {
  ViewServices.RamPlayerCloseAll();
  // The current document first, then every other one made current in turn: windows do not
  // pass activation on synchronously here, so no document is left open unasked.
  for (;;) {
    Document* d = CurrentDocument;
    if (!d && !IsListEmpty(&OpenDocumentList)) d = reinterpret_cast<Document*>(OpenDocumentList.lh_Head);
    if (!d) return 1;
    CurrentDocument = d;
    // A refusal stops the round, and documents closed before it stay closed. The loop ends only if
    // CloseDocument clears CurrentDocument and takes the document off OpenDocumentList.
    if (!CloseDocument(d)) return 0;
  }
}

int EnterScreenMode(DocumentWindow* w) {
  if (!w) return 0;
  if (w->palette && (w->flags & WINDOW_SCREEN_MODE)) return 1;
  LONG sw = 0, sh = 0;
  GetDisplayFormatQk(&sw, &sh, nullptr);
  ClosePalette(w);
  FreeBitmapQk(w->displayBitmap);
  // The screen-mode flag is set only once this bitmap exists. When the allocation fails, the
  // result is that of LeaveScreenMode, so 1 does not prove that screen mode is on.
  w->displayBitmap = AllocNativeBitmapQk(sw, sh, SuggestedDepthQk());
  // Without a bitmap of the screen's size the window comes back as it was left.
  if (!w->displayBitmap) return LeaveScreenMode(w);
  w->flags |= WINDOW_SCREEN_MODE;
  BuildPalette(w, sw, sh, true, 0, 0, nullptr);
  FinishPalette(w);
  return 1;
}

int LeaveScreenMode(DocumentWindow* w) {
  if (!w || !w->document) return 0;
  // The palette is tested as well as the flag because EnterScreenMode can come here with its
  // palette closed and the flag clear; that window still has to be rebuilt.
  if (w->palette && !(w->flags & WINDOW_SCREEN_MODE)) return 1;
  Document* d = w->document;
  // Zoom 0x8000 on a width of 1920 gives 960. The product needs 64 bits: at full size, a width of
  // 32768 already overflows a signed 32-bit value.
  LONG width = (LONG)(((int64_t)w->zoom * d->width) >> 16), height = (LONG)(((int64_t)w->zoom * d->height) >> 16);
  ClosePalette(w);
  FreeBitmapQk(w->displayBitmap);
  w->displayBitmap = nullptr;
  LONG areaW = 0, areaH = 0;
  AvailableWindowArea(&areaW, &areaH);
  // The zoom is kept if the picture still fits. Otherwise a new one is chosen, and the offset and
  // visible size, which belonged to the old zoom, are reset.
  if (!(width < areaW && height < areaH) || width <= 0 || height <= 0) {
    FitToArea(d, &width, &height, &w->zoom);
    w->offsetX = w->offsetY = 0;
    w->visible.width = w->visible.height = 0;
  }
  w->flags &= ~WINDOW_SCREEN_MODE;
  w->displayBitmap = AllocNativeBitmapQk(width, height, SuggestedDepthQk());
  LONG sw = 0, sh = 0;
  GetDocumentAreaQk(&sw, &sh);
  char title[1200];
  WindowTitleText(d, w->viewMode, w->zoom, title, sizeof title);
  // Centred in the desktop area: 960x540 in 1600x1000 goes to (320,230). The top edge stays at 40
  // or below, where CascadeWindowPosition also starts.
  BuildPalette(w, width, height, false, (sw - width) / 2, std::max<LONG>((sh - height) / 2, 40), title);
  FinishPalette(w);
  return 1;
}

void SuppressDocumentWindowActivation(LONG flag) {
  DocumentWindowActivationSuppressed = flag ? 1 : 0;
  ForEachWindow(ApplySuppression, DocumentWindowActivationSuppressed);
}

void SetDocumentWindowCursor(LONG cursor) {
  DocumentWindow* w = CurrentDocumentWindow;
  // The cursor stored in the window saves a palette change when the same shape is asked for again.
  if (!w || w->cursor == cursor || !w->palette) return;
  QkPalette* saved = GetCurrentPaletteQk();
  if (SetCurrentPaletteObjQk(w->palette)) {
    const TagItem tags[] = {{QK_TAG_CURSOR, (uintptr_t)cursor}, {TAG_DONE, 0}};
    ModifyItemQk(1, tags);
  }
  SetCurrentPaletteObjQk(saved);
  w->cursor = cursor;
}

intptr_t DocumentWindowCallback(QkEvent* event) {
  QkItem* item = FindItemQk(1);
  auto* w = item ? static_cast<DocumentWindow*>(item->userData) : nullptr;
  // Late events from a closing palette end here, with its user data already cleared. A close
  // request still gets 1, as in the case below.
  if (!w || !w->document) return event->type == QK_EV_CLOSE_REQUEST ? 1 : 0;
  switch (event->type) {
    case QK_EV_IDLE:
      SelectionAnimateOutline();
      if (!ToolGestureActive) ViewServices.ToolIdle(nullptr, 0.0, 0.0, event->qualifier);
      break;
    case QK_EV_CLOSED: DocumentServices.StopTransport(); break;
    case QK_EV_PALETTE_CLICK: SetEditTarget(&DocumentEditTarget); break;
    case QK_EV_ACTIVATED: Activate(w); break;
    case QK_EV_DEACTIVATED: Deactivate(w); break;
    case QK_EV_HSCROLL: Scroll(w, &w->visible.x, (LONG)(intptr_t)event->value); break;
    case QK_EV_VSCROLL: Scroll(w, &w->visible.y, (LONG)(intptr_t)event->value); break;
    case QK_EV_CLOSE_REQUEST:
      // 1 closed, 0 refused; the library keeps the window open either way (a closed one is
      // gone already).
      event->result = (event->qualifier & QK_QUAL_ALT) ? CloseAllDocuments(w) : CloseDocumentWindow(w);
      return 1;
    case QK_EV_ZOOM: ConformWindow(w); break;
    default: break;
  }
  return 0;
}

void FreeDocumentWindow(DocumentWindow* w) {
  if (!w) return;
  // Cleared first, so that the overlays are freed as those of a window that is not suspended. The
  // palette must already be closed and the node unlinked, as neither is done here.
  w->flags &= ~WINDOW_OVERLAYS_SUSPENDED;
  OverlayFreeAll(w);
  FreeOnionLayers(&w->onion);
  FreeBitmapQk(w->displayBitmap);
  FreeBitmapQk(w->meshMask);
  FreeMemoryQk(w);
}

// Closes and frees every window of a closing document.
void CloseWindowsOfDocument(Document* d) {
  while (Node* n = RemHead(&d->windows)) CloseAndFree(reinterpret_cast<DocumentWindow*>(n));
}
