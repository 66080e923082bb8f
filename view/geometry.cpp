// View geometry: what part of the document a window shows and at what zoom, how document
// and window coordinates map onto each other, how a changed rectangle reaches the windows,
// the screen and the video output, and the window title.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/changes.h"
#include "core/globals.h"
#include "document/document.h"
#include "engine/dirtyrect.h"
#include "view/displaycomp.h"
#include "view/docwindow.h"
#include "view/overlay.h"
#include "view/videoout.h"
#include "view/view_services.h"

namespace {

QkRect DocumentBounds(const Document* d) { return QkRect{0, 0, d->width, d->height}; }

// The edges are compared as half-open ranges, so rectangles that only touch count as disjoint:
// {0,0,10,10} and {10,0,5,5} give l = 10 and r = 10. Each empty result comes back as all zeros,
// which callers then test with IsEmptyRect.
QkRect Intersect(const QkRect& a, const QkRect& b) {
  const LONG l = std::max(a.x, b.x), t = std::max(a.y, b.y);
  const LONG r = std::min(a.x + a.width, b.x + b.width), bo = std::min(a.y + a.height, b.y + b.height);
  if (r <= l || bo <= t) return QkRect{0, 0, 0, 0};
  return QkRect{l, t, r - l, bo - t};
}

// A window without a gadget counts as 0 pixels wide and high, so the size arithmetic further down
// needs no null test of its own.
LONG GadgetWidth(const DocumentWindow* w) { return w->displayGadget ? w->displayGadget->width : 0; }
LONG GadgetHeight(const DocumentWindow* w) { return w->displayGadget ? w->displayGadget->height : 0; }

// The background clip's field order, when it has fields and no pull-down.
LONG FieldOrderOf(const Document* d) { return d->clip && !d->clip->pullDown ? d->clip->fieldOrder : 0; }

// Redraws the display gadget from the display bitmap (message 105).
void RedrawDisplayGadget(DocumentWindow* w) {
  if (!w->palette || !PaletteOpenQk(w->palette)) return;
  // The redraw acts on the current palette, so this window's palette is made current for the call
  // and the caller's is put back afterwards, also when the switch failed.
  QkPalette* saved = GetCurrentPaletteQk();
  if (SetCurrentPaletteObjQk(w->palette)) UpdateGadgetQk(1);
  SetCurrentPaletteObjQk(saved);
}

// The end of every zoom change: the view is recomposed at its new size and said to be.
void ShowNewView(DocumentWindow* w) {
  // RenderWindowRect updates the transform again, but it returns early without a display bitmap;
  // this call keeps the mapping in step with the new zoom in that case too.
  UpdateViewTransform(w);
  OverlayFreeAll(w);
  RenderWindowRect(w, &w->visible);
  RedrawDisplayGadget(w);
  UpdateWindowTitle(w);
  PostChange(CHANGE_ZOOM);
  DispatchChanges();
}

// The lower bound wins when the range is empty: Clamp(5, 0, -1) gives 0.
LONG Clamp(LONG v, LONG lo, LONG hi) { return std::max(lo, std::min(v, hi)); }

}  // namespace

// Zoom is 16.16 fixed point, 65536 being one to one. Adding just under 1 before truncating rounds
// a partial pixel up: at zoom 0x8000 a length of 5 gives 3 here and 2 in ScaleByZoom, while 4
// gives 2 in both.
LONG ScaleByZoomUp(LONG length, LONG zoom) { return (LONG)std::trunc(zoom / 65536.0 * length + 0.9999999); }
LONG ScaleByZoom(LONG length, LONG zoom) { return (LONG)std::trunc(zoom / 65536.0 * length); }

// Entries 0 to 3 map document to window as scale and shift for x, then y; entries 4 to 7 are the
// inverse. With zoom 0x20000, visible.x 10 and no offset, document x 15 maps to 15 * 2 - 20 = 10,
// and back to 10 * 0.5 + 10 = 15. The table is a cache: it must be rebuilt after each change of
// zoom, visible origin or offset.
void UpdateViewTransform(DocumentWindow* w) {
  if (!w) return;
  const double z = (w->zoom > 0 ? w->zoom : ZOOM_ONE) / 65536.0;
  double* t = w->transform;
  t[0] = z;
  t[1] = w->offsetX - w->visible.x * z;
  t[2] = z;
  t[3] = w->offsetY - w->visible.y * z;
  t[4] = 1.0 / z;
  t[5] = w->visible.x - w->offsetX / z;
  t[6] = 1.0 / z;
  t[7] = w->visible.y - w->offsetY / z;
}

void ViewTransformPoint(DocumentWindow* w, double* x, double* y) {
  if (!w) return;
  *x = *x * w->transform[0] + w->transform[1];
  *y = *y * w->transform[2] + w->transform[3];
}

// Unlike the double version this one does not test for a null window, so the caller must have one.
void ViewTransformPointInt(DocumentWindow* w, LONG* x, LONG* y) {
  *x = (LONG)std::trunc(*x * w->transform[0] + w->transform[1]);
  *y = (LONG)std::trunc(*y * w->transform[2] + w->transform[3]);
}

// Truncation goes toward zero, so a point half a pixel before the document's origin still maps to
// 0, not -1.
void ViewInverseTransformPointInt(DocumentWindow* w, LONG* x, LONG* y) {
  *x = (LONG)std::trunc(*x * w->transform[4] + w->transform[5]);
  *y = (LONG)std::trunc(*y * w->transform[6] + w->transform[7]);
}

// Each nonzero return must be paired with one EndWindowDraw; a return of 0 takes no count and
// needs none. A mouse press in the gadget code holds one level open until its release, so the
// drawing done during the drag nests inside it and shares its drawInfo.
LONG BeginWindowDraw(DocumentWindow* w) {
  if (!w || !w->displayGadget || !w->palette || !PaletteOpenQk(w->palette)) return 0;
  if (w->drawNest > 0) {
    ++w->drawNest;
    return 1;
  }
  w->drawInfo = DrawBeginQk(w->displayGadget);
  if (!w->drawInfo) return 0;
  // The count is set only once the context exists, so a failed begin leaves the window as not
  // drawing.
  w->drawNest = 1;
  return 1;
}

void EndWindowDraw(DocumentWindow* w) {
  // A surplus call is ignored, so the count cannot go below zero.
  if (!w || w->drawNest <= 0) return;
  if (--w->drawNest == 0) {
    DrawEndQk(w->drawInfo);
    w->drawInfo = nullptr;
  }
}

// Composes a rectangle given in document pixels into the display bitmap and refreshes offsets and
// transform. Nothing reaches the screen here: PresentWindowRect or a gadget redraw copies the
// bitmap there.
void RenderWindowRect(DocumentWindow* w, const QkRect* rect) {
  if (!w || !w->displayBitmap || !w->document) return;
  Document* d = w->document;
  // 1.
  DisplayCompositor c;
  c.originX = w->visible.x;
  c.originY = w->visible.y;
  c.zoom = w->zoom > 0 ? w->zoom : ZOOM_ONE;
  c.viewMode = w->viewMode;
  c.fieldMode = w->fieldMode;
  c.fieldOrder = FieldOrderOf(d);
  c.background = d->packedColor & 0xFFFFFF;
  // Sizes other than 4 and 16 fall back to 8.
  c.checkerSize = PatternSize == 4 || PatternSize == 16 ? PatternSize : 8;
  c.titleSafe = TitleSafeSize;
  c.videoSafe = VideoSafeSize;
  // Packs the three components as 0xRRGGBB, which needs each within 0 to 1: red 1.0, green 0.5 and
  // blue 0 give 0xFF7F00.
  c.safeColor = ((ULONG)std::trunc(SafeZoneColor.red * 255) << 16) | ((ULONG)std::trunc(SafeZoneColor.green * 255) << 8) |
                (ULONG)std::trunc(SafeZoneColor.blue * 255);
  c.showSafeZones = (w->flags & WINDOW_SAFE_ZONES) ? 1 : 0;
  // 2-3.
  const QkBitmap* frame = d->currentFrameBuffer ? d->currentFrameBuffer->frame : nullptr;
  const LONG layers = CountListQk(&w->onion.layers);
  // Onion skin needs at least two layers; otherwise the current frame is drawn alone. The count
  // passed to each layer includes entries that have no frame and are skipped in the loop.
  if (layers >= 2 && (w->flags & WINDOW_ONION_SKIN) && !(d->flags & DOC_SCRUB_RAW)) {
    for (Node* n = w->onion.layers.lh_Head; n && n->ln_Succ; n = n->ln_Succ) {
      // The cast relies on the Node standing at the very start of the entry.
      auto* layer = reinterpret_cast<OnionLayerEntry*>(n);
      if (layer->buffer && layer->buffer->frame)
        c.AddOnionLayer(layer->buffer->frame, layer->opacity, layers, layer->buffer == d->currentFrameBuffer);
    }
    c.Draw(nullptr, w->displayBitmap, rect);
  } else if (frame) {
    c.Draw(frame, w->displayBitmap, rect);
  }
  // 4.
  w->offsetX = std::max<LONG>(0, (w->displayBitmap->width - ScaleByZoomUp(d->width, c.zoom)) / 2);
  // Centres a document smaller than the bitmap: 480 rows at one to one in a bitmap of 640 leave an
  // offset of 80. A larger one gets 0. The transform holds these offsets, so it is rebuilt right
  // after.
  w->offsetY = std::max<LONG>(0, (w->displayBitmap->height - ScaleByZoomUp(d->height, c.zoom)) / 2);
  UpdateViewTransform(w);
  // 5.
  ViewServices.DrawMeshOverlay(w, &c);
}

void PresentWindowRect(DocumentWindow* w, const QkRect* rect) {
  if (!w || !w->displayBitmap || !rect || !w->document) return;
  // Bottom and right are inclusive here, the last row and column of the rectangle.
  LONG top = rect->y, bottom = rect->y + rect->height - 1, left = rect->x, right = rect->x + rect->width - 1;
  // A single field shows each of its lines twice: the line beside it goes too.
  const LONG order = FieldOrderOf(w->document);
  if ((w->fieldMode == FIELDS_FIRST || w->fieldMode == FIELDS_SECOND) && order) {
    const bool even = (w->fieldMode == FIELDS_FIRST && order == 1) || (w->fieldMode == FIELDS_SECOND && order == 2);
    const LONG parity = even ? 0 : 1;
    // The range grows at either end whose line belongs to the shown field. With even lines shown,
    // a change to row 4 alone becomes rows 3 to 5. A top of -1 is caught by the clamp below.
    if ((top & 1) == parity) --top;
    if ((bottom & 1) == parity) ++bottom;
  }
  // The partly shown pixels of a zoomed view.
  right += 2;
  // At zoom 0x40000 from origin 0, an inclusive bottom of 9 covers window rows 36 to 39 but maps
  // to 36; 11 maps to 44 and takes in the whole pixel.
  bottom += 2;
  ViewTransformPointInt(w, &left, &top);
  ViewTransformPointInt(w, &right, &bottom);
  const LONG dw = w->displayBitmap->width, dh = w->displayBitmap->height;
  left = Clamp(left, 0, dw - 1), right = Clamp(right, 0, dw - 1);
  top = Clamp(top, 0, dh - 1), bottom = Clamp(bottom, 0, dh - 1);
  const QkRect r{left, top, right - left + 1, bottom - top + 1};
  if (r.width < 1 || r.height < 1 || !BeginWindowDraw(w)) return;
  StretchBitmapQk(w->drawInfo, w->displayBitmap, &r, &r);
  EndWindowDraw(w);
}

void RedrawDocumentRect(Document* d, const QkRect* rect) {
  if (!d) return;
  const QkRect all = DocumentBounds(d);
  // A null rectangle means the whole document.
  const QkRect whole = rect ? Intersect(*rect, all) : all;
  if (IsEmptyRect(whole)) return;
  for (Node* n = d->windows.lh_Head; n && n->ln_Succ; n = n->ln_Succ) {
    auto* w = reinterpret_cast<DocumentWindow*>(n);
    const QkRect part = Intersect(whole, w->visible);
    if (IsEmptyRect(part)) continue;
    RenderWindowRect(w, &part);
    OverlayRedrawRect(w, &part);
    // Presenting comes last because it only copies what the display bitmap holds by then.
    PresentWindowRect(w, &part);
  }
  // The video output shows the current document only, and gets the change even when no window has
  // that area in view.
  if (d == CurrentDocument && VideoOutput && d->currentFrameBuffer)
    VideoOutput->PutImage(d->currentFrameBuffer->frame, rect ? rect : &all);
}

void UpdateWindowScroll(DocumentWindow* w) {
  if (!w || !w->document) return;
  const Document* d = w->document;
  // Must precede the divisions by zoom below.
  if (w->zoom == 0) w->zoom = ZOOM_ONE;
  // Rounds up so that a partly shown column counts: 500 pixels at zoom 0x30000 show 167 columns.
  // The shift is done in 64 bits because a width of 32768 would already overflow a LONG.
  const LONG width = (LONG)std::min<int64_t>((((int64_t)GadgetWidth(w) << 16) + w->zoom - 1) / w->zoom, d->width);
  const LONG height = (LONG)std::min<int64_t>((((int64_t)GadgetHeight(w) << 16) + w->zoom - 1) / w->zoom, d->height);
  // A window that already has a view keeps its origin and is only pulled back from the far edge:
  // in a document 1000 wide, x 700 with width 400 becomes 600. A window without one starts
  // centred.
  if (w->visible.width > 0 && w->visible.height > 0) {
    if (w->visible.x + width > d->width) w->visible.x = d->width - width;
    if (w->visible.y + height > d->height) w->visible.y = d->height - height;
  } else {
    w->visible.x = (d->width - width) / 2;
    w->visible.y = (d->height - height) / 2;
  }
  w->visible.width = width;
  w->visible.height = height;
  UpdateViewTransform(w);
  UpdateWindowTitle(w);
}

// Expects a nonzero zoom already stored in the window, since it divides by it. A negative centre
// keeps the present one; fit asks for the document's zoomed size outright, resize only if the
// window already enclosed the document exactly.
void FitWindowToZoom(DocumentWindow* w, LONG centreX, LONG centreY, LONG resize, LONG fit) {
  if (!w || !w->document) return;
  const Document* d = w->document;
  // 1.
  LONG newW = GadgetWidth(w), newH = GadgetHeight(w);
  // Screen mode cancels resize but not fit.
  if (w->flags & WINDOW_SCREEN_MODE) resize = 0;
  // 2.
  const LONG zoomedW = ScaleByZoomUp(d->width, w->zoom), zoomedH = ScaleByZoomUp(d->height, w->zoom);
  LONG areaW = 0, areaH = 0;
  AvailableWindowArea(&areaW, &areaH);
  if (zoomedW < areaW && zoomedH < areaH) {
    // Tests the old view and offsets, so it must run before the visible rectangle is replaced
    // below.
    const bool wholeShown = w->visible.x == 0 && w->visible.y == 0 && w->visible.width == d->width &&
                            w->visible.height == d->height && w->offsetX == 0 && w->offsetY == 0;
    if ((resize && wholeShown) || fit) newW = zoomedW, newH = zoomedH;
  }
  // 3.
  if (centreX < 0) centreX = w->visible.x + w->visible.width / 2;
  if (centreY < 0) centreY = w->visible.y + w->visible.height / 2;
  // 4.
  const LONG vw = (LONG)std::min<int64_t>((((int64_t)newW << 16) + w->zoom - 1) / w->zoom, d->width);
  const LONG vh = (LONG)std::min<int64_t>((((int64_t)newH << 16) + w->zoom - 1) / w->zoom, d->height);
  // Clamping keeps the view inside the document: width 1000, view 400 and centre 950 would start
  // at 750 and is held at 600.
  w->visible = {Clamp(centreX - vw / 2, 0, d->width - vw), Clamp(centreY - vh / 2, 0, d->height - vh), vw, vh};
  // 5.
  UpdateViewTransform(w);
  OverlayFreeAll(w);
  // 6.
  if (newW == GadgetWidth(w) && newH == GadgetHeight(w)) {
    RenderWindowRect(w, &w->visible);
    RedrawDisplayGadget(w);
  } else {
    // The resize message that follows recomposes the view; UpdateWindowScroll keeps the origin
    // chosen above.
    ResizePaletteQk(w->palette, newW, newH);
  }
}

// Below one to one the steps are 1/n with 2/3 (43690) put in before 1; above it they are whole
// multiples. From 0x4000 the path is 21845, 0x8000, 43690, 0x10000, 0x20000, 0x30000. The division
// drops remainders, so an in-between 0x6000 has n = 2 and goes to 43690.
LONG ZoomInStep(LONG z) {
  if (z <= 0) z = ZOOM_ONE;
  const LONG n = 0x10000 / z;
  LONG next;
  if (z < 0x10000 && n >= 3) next = 0x10000 / (n - 1);
  else if (z < 0x10000 && n == 2) next = 43690;
  else if (z < 0x10000) next = 0x10000;
  else if (z < 0x20000) next = 0x20000;
  else next = ((z >> 16) + 1) << 16;
  return std::min<LONG>(next, ZOOM_MAX);
}

// Walks the same ladder down: 0x20000, 0x10000, 43690, 0x8000, 21845, 0x4000.
LONG ZoomOutStep(LONG z) {
  if (z <= 0) z = ZOOM_ONE;
  const LONG n = 0x10000 / z;
  LONG next;
  if (z < 0x10000 && n >= 3) next = 0x10000 / (n + 1);
  else if (z < 0x10000 && n == 2) next = 0x10000 / 3;
  else if (z < 0x10000) next = 0x8000;
  else if (z < 0x20000) next = 43690;
  else next = ((z >> 16) - 1) << 16;
  return std::max<LONG>(next, ZOOM_MIN);
}

namespace {

void StepZoom(DocumentWindow* w, LONG zoom, LONG centreX, LONG centreY, LONG resize) {
  if (!w) return;
  // The zoom is stored first because FitWindowToZoom reads it from the window.
  w->zoom = zoom;
  FitWindowToZoom(w, centreX, centreY, resize, 0);
  UpdateWindowTitle(w);
  PostChange(CHANGE_ZOOM);
  DispatchChanges();
}

}  // namespace

void ZoomIn(DocumentWindow* w, LONG centreX, LONG centreY, LONG resize) {
  if (w) StepZoom(w, ZoomInStep(w->zoom), centreX, centreY, resize);
}

void ZoomOut(DocumentWindow* w, LONG centreX, LONG centreY, LONG resize) {
  if (w) StepZoom(w, ZoomOutStep(w->zoom), centreX, centreY, resize);
}

void SetZoom(DocumentWindow* w, LONG zoom, LONG resize) {
  if (!w) return;
  w->zoom = Clamp(zoom, ZOOM_MIN, ZOOM_MAX);
  // Passing fit makes the window take the zoomed document's size whenever that is smaller than the
  // available area.
  FitWindowToZoom(w, -1, -1, resize, 1);
  UpdateWindowTitle(w);
  PostChange(CHANGE_ZOOM);
  DispatchChanges();
}

void ZoomToRect(DocumentWindow* w, double x0, double y0, double x1, double y1) {
  if (!w || !w->document) return;
  const Document* d = w->document;
  // 1.
  if (x0 > x1) std::swap(x0, x1);
  if (y0 > y1) std::swap(y0, y1);
  const LONG l = (LONG)std::trunc(x0), t = (LONG)std::trunc(y0), r = (LONG)std::trunc(x1), b = (LONG)std::trunc(y1);
  // Both corner pixels belong to the pick, hence the + 1: columns 10 to 19 are 10 wide.
  const QkRect picked = Intersect(QkRect{l, t, r - l + 1, b - t + 1}, DocumentBounds(d));
  if (IsEmptyRect(picked)) return;
  // 2.
  const double gw = GadgetWidth(w), gh = GadgetHeight(w);
  // The smaller ratio lets the whole pick fit: 200 by 100 in a gadget of 800 by 600 gives min(4,
  // 6), zoom 0x40000 if ZOOM_MAX allows it.
  w->zoom = (LONG)std::min<double>(std::trunc(std::min(gw / picked.width, gh / picked.height) * 65536.0), ZOOM_MAX);
  // A gadget of no size gives zoom 0, which must not reach the divisions below.
  if (w->zoom <= 0) w->zoom = ZOOM_MIN;
  // 3.
  const double vw = std::min<double>(gw * 65536.0 / w->zoom, d->width);
  const double vh = std::min<double>(gh * 65536.0 / w->zoom, d->height);
  // 4.
  LONG x = l - ((LONG)std::trunc(vw - picked.width) >> 1);
  // Half the spare room goes before the pick: in the same example 150 rows are visible for 100
  // picked, so the view starts 25 rows above it.
  LONG y = t - ((LONG)std::trunc(vh - picked.height) >> 1);
  const LONG width = (LONG)std::trunc(vw + 0.9999999999), height = (LONG)std::trunc(vh + 0.9999999999);
  x = std::max<LONG>(x, 0), y = std::max<LONG>(y, 0);
  if (x + width > d->width) x = std::max<LONG>(d->width - width, 0);
  if (y + height > d->height) y = std::max<LONG>(d->height - height, 0);
  w->visible = Intersect(QkRect{x, y, width, height}, DocumentBounds(d));
  // 5.
  ShowNewView(w);
}

void FitInWindow(DocumentWindow* w) {
  // The size test also guards the divisions by width and height below.
  if (!w || !w->document || w->document->width <= 0 || w->document->height <= 0) return;
  const Document* d = w->document;
  const double gw = GadgetWidth(w), gh = GadgetHeight(w);
  w->zoom = Clamp((LONG)std::trunc(std::min(gw / d->width, gh / d->height) * 65536.0), ZOOM_MIN, ZOOM_MAX);
  // A gadget of 800 by 600 and a document of 1600 by 900 give zoom 0x8000 and a view of 1600 by
  // 1200, which the intersection cuts to 900 rows.
  w->visible = Intersect(QkRect{0, 0, (LONG)std::trunc(gw * 65536.0 / w->zoom + 0.9999999999),
                                (LONG)std::trunc(gh * 65536.0 / w->zoom + 0.9999999999)},
                         DocumentBounds(d));
  ShowNewView(w);
}

// Keeps the zoom and gives the window the document's zoomed size; when that exceeds the available
// area in either direction, nothing changes.
void ConformWindow(DocumentWindow* w) {
  if (!w || !w->document) return;
  const Document* d = w->document;
  const LONG zoomedW = ScaleByZoomUp(d->width, w->zoom), zoomedH = ScaleByZoomUp(d->height, w->zoom);
  LONG areaW = 0, areaH = 0;
  AvailableWindowArea(&areaW, &areaH);
  if (zoomedW > areaW || zoomedH > areaH) return;
  UpdateViewTransform(w);
  // Set before the resize, whose handler keeps an existing origin, here 0,0.
  w->visible = DocumentBounds(d);
  // A window already of that size gets no resize message: it is recomposed here.
  if (zoomedW == GadgetWidth(w) && zoomedH == GadgetHeight(w)) {
    OverlayFreeAll(w);
    RenderWindowRect(w, &w->visible);
    RedrawDisplayGadget(w);
  } else {
    ResizePaletteQk(w->palette, zoomedW, zoomedH);
  }
}

void WindowTitleText(const Document* d, LONG viewMode, LONG zoom, char* out, size_t size) {
  static const char* const kViews[] = {" (Color+Alpha, ", " (Color+Alpha, ", " (Alpha, ", " (Color, ", " (Red, ",
                                       " (Green, ", " (Blue, ", " (Alpha, ", " (Alpha, "};
  // The view mode indexes the table directly, so a new mode needs an entry at its own position;
  // values outside 0 to 8 use the first.
  const char* view = kViews[viewMode >= 0 && viewMode <= 8 ? viewMode : 0];
  // The percentage rounded half up to two decimals; the decimals only when not both 0.
  const int64_t hundredths = ((int64_t)zoom * 10000 + 32768) / 65536;
  char percent[32];
  // Zoom 43690 gives 6667 hundredths and prints 66.67; 0x8000 gives 5000 and prints 50.
  if (hundredths % 100) snprintf(percent, sizeof percent, "%lld.%02lld", (long long)(hundredths / 100), (long long)(hundredths % 100));
  else snprintf(percent, sizeof percent, "%lld", (long long)(hundredths / 100));
  // Closes the parenthesis the view text opened, as in "name (Alpha, 66.67%)". Text beyond size is
  // cut off.
  snprintf(out, size, "%s%s%s%%)", d && d->name ? d->name : "", view, percent);
}

void UpdateWindowTitle(DocumentWindow* w) {
  if (!w || !w->palette || !w->document) return;
  char title[1200];
  WindowTitleText(w->document, w->viewMode, w->zoom > 0 ? w->zoom : ZOOM_ONE, title, sizeof title);
  SetPaletteNameQk(w->palette, title);
}

void UpdateDocumentWindowTitles(Document* d) {
  if (!d) return;
  // View mode and zoom belong to the window, so each title is built separately.
  for (Node* n = d->windows.lh_Head; n && n->ln_Succ; n = n->ln_Succ) UpdateWindowTitle(reinterpret_cast<DocumentWindow*>(n));
}
