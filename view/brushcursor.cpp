/*
 * Draws the brush outline and the pointer's cross-hairs as overlays on the current document
 * window, and erases them again. The show functions take a document point, check the current
 * tool's flags and the user's options, and map the point through the view transform before
 * drawing. Each drawing erases its predecessor first and puts its lines between OverlayBegin and
 * OverlayEnd. Two file-wide flags, shared by all windows, remember what was last shown.
 */
#include "view/brushcursor.h"

#include <cmath>

#include "core/globals.h"
#include "engine/brush.h"
#include "engine/path.h"
#include "view/docwindow.h"
#include "view/overlay.h"
#include "view/view_services.h"

namespace {

bool gOutlineShown = false;
bool gCrossHairsShown = false;

ULONG CurrentToolFlags(bool* present) {
  LONG index = 0, cursor = 0;
  ULONG flags = 0;
  *present = ViewServices.CurrentToolInfo(&index, &cursor, &flags) != 0;
  return flags;
}

// A document point in window pixels, truncated.
void ToWindow(DocumentWindow* w, double x, double y, double* wx, double* wy) {
  ViewTransformPoint(w, &x, &y);
  *wx = std::trunc(x);
  *wy = std::trunc(y);
}

// Contrast lines joining the path's points in order and back to the first.
void DrawClosed(DocumentWindow* w, Path* path) {
  // An empty path draws nothing; otherwise the first point is kept for the closing line.
  double firstX = 0, firstY = 0, lastX = 0, lastY = 0;
  bool first = true;
  for (MinNode* n = path->pointList->mlh_Head; n && n->mln_Succ; n = n->mln_Succ) {
    auto* p = reinterpret_cast<PathPoint*>(n);
    double x, y;
    ToWindow(w, p->x, p->y, &x, &y);
    if (first) {
      firstX = x, firstY = y;
      first = false;
    } else {
      OverlayLineContrast(lastX, lastY, x, y, 0);
    }
    lastX = x, lastY = y;
  }
  if (!first) OverlayLineContrast(lastX, lastY, firstX, firstY, 0);
}

void DrawOutline(DocumentWindow* w, const Brush* b, double x, double y) {
  // Centred on the dab a dab at (x, y) would paint.
  const double cx = x + (0.5 - b->handleX / 65536.0) * (b->maskWidth - 1);
  // The handle counts in 1/65536 of the mask: 32768 is the middle and gives no offset, while 0
  // with a maskHeight of 21 puts the centre 10 below y.
  const double cy = y + (0.5 - b->handleY / 65536.0) * (b->maskHeight - 1);
  // Erased before the path is built, so a failure below leaves no old outline behind.
  OverlayErase(w, OVERLAY_BRUSH_OUTLINE, 0);
  Path* path = BrushOutlinePath(b, cx, cy);
  if (!path) return;
  // DrawClosed joins points with straight lines, so an ellipse's curves must be flattened first.
  if (b->type == BRUSH_ELLIPTICAL && !PathFlatten(path)) {
    PathFree(path);
    return;
  }
  if (OverlayBegin(w, OVERLAY_BRUSH_OUTLINE, 0, nullptr)) {
    DrawClosed(w, path);
    OverlayEnd();
  }
  PathFree(path);
}

}  // namespace

void ShowBrushOutline(double x, double y) {
  DocumentWindow* w = CurrentDocumentWindow;
  if (!w) return;
  bool tool = false;
  const ULONG flags = CurrentToolFlags(&tool);
  const Brush* b = CurrentBrush;
  if (b && tool && (flags & TOOL_PAINTS_WITH_BRUSH) && (OptionFlags & OPT_BRUSH_OUTLINE) &&
      (b->type == BRUSH_RECTANGULAR || b->type == BRUSH_ELLIPTICAL)) {
    DrawOutline(w, b, x, y);
    gOutlineShown = true;
  } else if (gOutlineShown) {
    // Reached when the tool, brush or option no longer calls for an outline; the flag limits this
    // to one erase.
    OverlayErase(w, OVERLAY_BRUSH_OUTLINE, 1);
    gOutlineShown = false;
  }
}

void HideBrushOutline() {
  if (CurrentDocumentWindow) OverlayErase(CurrentDocumentWindow, OVERLAY_BRUSH_OUTLINE, 0);
  gOutlineShown = false;
}

void ShowCrossHairs(double x, double y) {
  DocumentWindow* w = CurrentDocumentWindow;
  if (!w) return;
  if (gCrossHairsShown) {
    OverlayErase(w, OVERLAY_CROSS_HAIRS, 1);
    gCrossHairsShown = false;
  }
  bool tool = false;
  const ULONG flags = CurrentToolFlags(&tool);
  if (!tool || !(flags & TOOL_CROSS_HAIRS) || !(OptionFlags & OPT_CROSS_HAIRS) || !w->displayBitmap) return;
  ViewTransformPoint(w, &x, &y);
  // Floor keeps a point just outside the left or top edge at -1, where truncation would pull it
  // onto the edge at 0.
  const double wx = std::floor(x), wy = std::floor(y);
  const LONG width = w->displayBitmap->width, height = w->displayBitmap->height;
  // On failure the flag stays false, as the old cross-hairs are already erased.
  if (!OverlayBegin(w, OVERLAY_CROSS_HAIRS, width + height + 4, nullptr)) return;
  OverlayLineContrast(0, wy, width, wy, 0);
  OverlayLineContrast(wx, 0, wx, height, 0);
  OverlayEnd();
  gCrossHairsShown = true;
}

void HideCrossHairs() {
  if (CurrentDocumentWindow) OverlayErase(CurrentDocumentWindow, OVERLAY_CROSS_HAIRS, 0);
  gCrossHairsShown = false;
}
