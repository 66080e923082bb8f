// The display gadget of every document window: the pointer and the tablet reach the tracker
// and the current tool here, in document coordinates snapped to the grid, and the library's
// redraw requests copy the display bitmap to the screen. The brush outline, the cross-hairs,
// the clone-source marker, the Coordinates read-outs and the video output's cross follow the
// pointer; a drag with the size qualifier resizes the brush.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/changes.h"
#include "core/globals.h"
#include "core/reports.h"
#include "document/edittarget.h"
#include "document/document.h"
#include "document/document_services.h"
#include "document/grid.h"
#include "document/objects.h"
#include "engine/brush.h"
#include "engine/clonesource.h"
#include "engine/dabs.h"
#include "engine/engine_services.h"
#include "engine/masks.h"
#include "objects/commands.h"
#include "objects/operation.h"
#include "view/brushcursor.h"
#include "view/docwindow.h"
#include "view/overlay.h"
#include "view/videoout.h"
#include "view/view_services.h"

LONG ClonePickMode = 0;
LONG LastDisplayWidth = 0, LastDisplayHeight = 0;

namespace {

enum : LONG { PAINT_SOURCE_CLONE = 4, PAINT_SOURCE_CLONE_ALIGNED = 5 };
enum : LONG { CURSOR_CLONE_PICK = 1170 };
// Qualifier bits of the pointer: the alternate key picks a clone source, the size key drags
// the brush's size.
enum : ULONG { QUAL_PICK = QK_QUAL_ALT, QUAL_BRUSH_SIZE = QK_QUAL_META };

LONG gPressed = 0;

// The brush-size drag: the anchor in window pixels and the brush as it was.
struct SizeDrag {
  LONG active = 0;
  LONG anchorX = 0, anchorY = 0;
  LONG diameter = 0, maskWidth = 0, maskHeight = 0;
  LONG handleX = 0, handleY = 0;
} gSizeDrag;

struct ToolInfo {
  LONG present = 0, index = 0, cursor = 0;
  ULONG flags = 0;
};

ToolInfo CurrentTool() {
  ToolInfo t;
  t.present = ViewServices.CurrentToolInfo(&t.index, &t.cursor, &t.flags);
  return t;
}

// The Freehand or Sketch tool with a clone paint source, and the pick qualifier.
bool ClonePickGesture(const ToolInfo& t, ULONG qualifier) {
  return (qualifier & QUAL_PICK) && t.present && (t.index == 1 || t.index == 2) &&
         (PaintSource == PAINT_SOURCE_CLONE || PaintSource == PAINT_SOURCE_CLONE_ALIGNED);
}

QkBitmap* FrameOf(Document* d) { return d->currentFrameBuffer ? d->currentFrameBuffer->frame : nullptr; }

void SetGadgetCursor(LONG cursor) {
  const TagItem tags[] = {{QK_TAG_CURSOR, (uintptr_t)cursor}, {TAG_DONE, 0}};
  ModifyItemQk(1, tags);
}

// Messages 104 and 105.
void Redraw(DocumentWindow* w) {
  QkItem* gadget = w->displayGadget;
  // 1. Without a bitmap the window shrinks until one can be had.
  if (!w->displayBitmap) {
    if (LastDisplayWidth > 0 && LastDisplayHeight > 0) ResizePaletteQk(w->palette, LastDisplayWidth, LastDisplayHeight);
    LastDisplayWidth = std::max<LONG>(0, LastDisplayWidth - 20);
    LastDisplayHeight = std::max<LONG>(0, LastDisplayHeight - 20);
    return;
  }
  // 2.
  LastDisplayWidth = gadget ? gadget->width : 0;
  LastDisplayHeight = gadget ? gadget->height : 0;
  if (w->zoom == 0) {
    w->zoom = ZOOM_ONE;
    UpdateWindowScroll(w);
  }
  // 3.
  w->offsetX = std::max<LONG>(0, (LastDisplayWidth - ScaleByZoomUp(w->visible.width, w->zoom)) / 2);
  w->offsetY = std::max<LONG>(0, (LastDisplayHeight - ScaleByZoomUp(w->visible.height, w->zoom)) / 2);
  UpdateViewTransform(w);
  // 4.
  if (CurrentDocumentWindow) {
    OverlayErase(CurrentDocumentWindow, OVERLAY_TOOL_FEEDBACK, 0);
    OverlayErase(CurrentDocumentWindow, OVERLAY_OBJECT_OUTLINES, 0);
  }
  EngineServices.FinishTools(0);
  ViewServices.TrackerDrawOverlays(w);
  SelectionRedrawOutline();
  // 5.
  if (!BeginWindowDraw(w)) return;
  const QkRect all{0, 0, w->displayBitmap->width, w->displayBitmap->height};
  StretchBitmapQk(w->drawInfo, w->displayBitmap, &all, &all);
  Document* d = w->document;
  if (VideoOutput && w == CurrentDocumentWindow && FrameOf(d)) {
    const QkRect bounds{0, 0, d->width, d->height};
    VideoOutput->PutImage(FrameOf(d), &bounds);
  }
  // 6.
  if (!ScrollInProgress) {
    const TagItem tags[] = {{0x900, 0}, {0x901, (uintptr_t)d->width}, {0x902, (uintptr_t)w->visible.width},
                            {0x903, (uintptr_t)w->visible.x}, {0x904, 0}, {0x905, (uintptr_t)d->height},
                            {0x906, (uintptr_t)w->visible.height}, {0x907, (uintptr_t)w->visible.y},
                            {TAG_DONE, 0}};
    SetScrollPosQk(w->palette, tags);
  }
  EndWindowDraw(w);
}

// Message 101.
void Resize(DocumentWindow* w) {
  QkItem* gadget = w->displayGadget;
  if (!gadget) return;
  QkNativeBitmap* b = w->displayBitmap;
  if (!b || b->width != gadget->width || b->height != gadget->height) {
    OverlayFreeAll(w);
    FreeBitmapQk(b);
    w->displayBitmap = AllocNativeBitmapQk(gadget->width, gadget->height, SuggestedDepthQk());
    if (!w->displayBitmap) ReportOutOfMemoryText("Allocate Display Bitmap");
  }
  UpdateWindowScroll(w);
  if (w->displayBitmap) {
    const QkRect bounds{0, 0, w->document->width, w->document->height};
    RenderWindowRect(w, &bounds);
  }
}

// The brush outline at a window point's document position.
void OutlineAtWindowPoint(DocumentWindow* w, LONG x, LONG y) {
  ViewInverseTransformPointInt(w, &x, &y);
  ShowBrushOutline(x, y);
}

void Press(DocumentWindow* w, QkHookMessage* m, double x, double y) {
  Document* d = w->document;
  const ToolInfo tool = CurrentTool();
  // 1.
  DocumentServices.StopTransport();
  ViewServices.TrackerStopAnalysis();
  // 2.
  if (ClonePickGesture(tool, m->qualifier) || ClonePickMode || GBufferPickMode) return;
  // A press can come before the desktop said the window is active: the gesture needs the
  // work buffers that activation makes.
  if (!DocumentWindowActivationSuppressed && (!w->active || w != CurrentDocumentWindow) && w->palette)
    ActivatePaletteQk(w->palette, 1);
  // 3.
  if (!BeginWindowDraw(w)) return;
  const double z = w->zoom / 65536.0;
  // 4.
  gSizeDrag.active = 0;
  if ((m->qualifier & QUAL_BRUSH_SIZE) && CurrentBrush && tool.present && (tool.flags & TOOL_PAINTS_WITH_BRUSH)) {
    if (Brush* copy = DuplicateBrush(CurrentBrush)) {
      if (SpareBrush && SpareBrush != CurrentBrush) FreeBrush(SpareBrush);
      CurrentBrush = SpareBrush = copy;
      gSizeDrag = {1, (LONG)std::trunc(m->x - copy->maskWidth * z), (LONG)std::trunc(m->y - copy->maskHeight * z),
                   (LONG)copy->diameter, copy->maskWidth, copy->maskHeight, copy->handleX, copy->handleY};
    }
  }
  if (!gSizeDrag.active) gSizeDrag.anchorX = m->x, gSizeDrag.anchorY = m->y;
  // 5.
  gPressed = 1;
  ResetBrushDabPosition();
  HideBrushOutline();
  HideCrossHairs();
  // 6-7.
  LONG taken = 0;
  if (!gSizeDrag.active) taken = ViewServices.TrackerMouseDown(w, x, y, m->qualifier);
  if (!gSizeDrag.active && !taken && tool.present) {
    ViewServices.ToolMouseDown(d, x, y, m->qualifier);
    ToolGestureActive = 1;
  }
  // 8.
  if (gSizeDrag.active) {
    CurrentBrush->handleX = CurrentBrush->handleY = 0;
    OutlineAtWindowPoint(w, gSizeDrag.anchorX, gSizeDrag.anchorY);
  }
  // 9.
  ViewFlushDirtyRect(w);
}

// The gesture a press began ends with its release: the tool's, or the brush-size drag.
void EndGesture(DocumentWindow* w, QkHookMessage* m, double x, double y) {
  Document* d = w->document;
  const ToolInfo tool = CurrentTool();
  gPressed = 0;
  LONG taken = 0;
  if (!gSizeDrag.active) taken = ViewServices.TrackerMouseUp(w);
  if (!gSizeDrag.active && !taken && tool.present) {
    ViewServices.ToolMouseUp(d, x, y, m->qualifier);
    ToolGestureActive = 0;
    if (tool.index <= 20) {
      EngineServices.NotifyMaxTextureChanged(d);
      EngineServices.RamPlayerRefreshFrame(d, FrameOf(d), d->currentTime);
    }
  }
  if (gSizeDrag.active && CurrentBrush) {
    HideBrushOutline();
    CurrentBrush->handleX = gSizeDrag.handleX;
    CurrentBrush->handleY = gSizeDrag.handleY;
    ResetBrushDabPosition();
    BuildBrush(CurrentBrush, 0);
    PostChange(CHANGE_BRUSH);
    DispatchChanges();
  }
  ShowBrushOutline(x, y);
  ShowCrossHairs(x, y);
  gSizeDrag.active = 0;
  // 4.
  EndWindowDraw(w);
  ViewFlushDirtyRect(w);
}

void Release(DocumentWindow* w, QkHookMessage* m, double x, double y) {
  Document* d = w->document;
  const ToolInfo tool = CurrentTool();
  const bool clonePick = ClonePickGesture(tool, m->qualifier) || ClonePickMode;
  // 3 first: a release ends the gesture its press began, also when the alternate key came
  // down in the middle of a stroke (its undo step and the window's drawing context must not
  // stay open); a pick's press began none.
  if (gPressed) EndGesture(w, m, x, y);
  // 1.
  if (clonePick) {
    SetCloneSource(d, x, y);
    return;
  }
  // 2.
  if (GBufferPickMode) {
    // A pick beside the image leaves the mode set again.
    GBufferPickMode = 0;
    if (d->currentObject && d->currentObject->operation && d->currentObject->operation->kind == 9)
      GBufferSelectSetPickRect(d->currentObject->operation, x, y);
  }
}

// The pixel read-out shows only the channels the view mode shows.
void BlankHiddenChannels(LONG viewMode, QkFloatRGB* p) {
  switch (viewMode) {
    case VIEW_ALPHA_OVERLAY:
    case VIEW_ALPHA:
    case VIEW_INVERTED_ALPHA: p->red = p->green = p->blue = -1.0; break;
    case VIEW_COLOR_ONLY: p->alpha = -1.0; break;
    case VIEW_RED: p->green = p->blue = p->alpha = -1.0; break;
    case VIEW_GREEN: p->red = p->blue = p->alpha = -1.0; break;
    case VIEW_BLUE: p->red = p->green = p->alpha = -1.0; break;
    default: break;
  }
}

void Hover(DocumentWindow* w, QkHookMessage* m, double x, double y) {
  Document* d = w->document;
  // 1.
  m->resultCode = 2;
  const QkEnvironment* env = GetEnvironmentQk();
  if (env && (env->modalDepth > 0 || env->hoverBlock > 0)) return;
  const ToolInfo tool = CurrentTool();
  // 2.
  const bool current = w == CurrentDocumentWindow;
  LONG cursor = (current || DocumentWindowActivationSuppressed) && tool.present ? tool.cursor : 0;
  const bool picking = ClonePickMode || GBufferPickMode || ClonePickGesture(tool, m->qualifier);
  if (picking) cursor = CURSOR_CLONE_PICK;
  w->cursor = cursor;
  // 3.
  if (current) {
    const LONG ix = (LONG)std::trunc(x);
    LONG iy = (LONG)std::trunc(y);
    const LONG order = d->clip && !d->clip->pullDown ? d->clip->fieldOrder : 0;
    const bool firstField = w->fieldMode == FIELDS_FIRST, secondField = w->fieldMode == FIELDS_SECOND;
    if ((firstField && order == 1) || (secondField && order == 2)) iy &= ~1;
    else if ((firstField && order == 2) || (secondField && order == 1)) iy |= 1;
    ViewServices.ShowCoordinatesXY(ix, iy);
    if (VideoOutput) VideoOutput->DrawCursor(ix, iy);
    QkFloatRGB pixel{};
    if (ix >= 0 && iy >= 0 && ix < d->width && iy < d->height && ReadFloatPixelQk(FrameOf(d), ix, iy, &pixel)) {
      BlankHiddenChannels(w->viewMode, &pixel);
      ViewServices.ShowCoordinatesPixel(&pixel);
    }
    const LONG taken = ViewServices.TrackerMouseDrag(w, x, y, m->qualifier);
    if (!taken && tool.present) {
      ViewServices.ToolMouseMove(d, x, y, m->qualifier);
      DrawCloneSourceMarker(x, y, 0);
      // The tool may have changed its pointer for what lies under this one (a polygon's points).
      const ToolInfo after = CurrentTool();
      if (!picking && after.present) cursor = after.cursor;
      w->cursor = cursor;
    }
    // The tracker that took the move shows what a press would grab.
    if (taken) cursor = w->cursor;
    HideCrossHairs();
    HideBrushOutline();
    if (!picking) {
      ShowBrushOutline(x, y);
      ShowCrossHairs(x, y);
    }
  }
  // 4.
  ViewFlushDirtyRect(w);
  SetGadgetCursor(cursor);
}

void Drag(DocumentWindow* w, QkHookMessage* m, double x, double y) {
  Document* d = w->document;
  // 1.
  ViewServices.ShowCoordinatesXY((LONG)std::trunc(x), (LONG)std::trunc(y));
  if (VideoOutput) VideoOutput->RestoreCursor();
  // 2.
  if (!gSizeDrag.active) {
    const LONG taken = ViewServices.TrackerMouseDrag(w, x, y, m->qualifier);
    if (!taken && CurrentTool().present) {
      ViewServices.ToolMouseMove(d, x, y, m->qualifier);
      DrawCloneSourceMarker(x, y, 1);
    }
  } else if (Brush* b = CurrentBrush) {
    // 3. The diameter grows by the larger of the travels, less the mask it started with.
    HideBrushOutline();
    const double z = w->zoom / 65536.0;
    const LONG dx = std::labs(m->x - gSizeDrag.anchorX), dy = std::labs(m->y - gSizeDrag.anchorY);
    const LONG sx = (LONG)std::trunc(dx / z) - gSizeDrag.maskWidth;
    const LONG sy = (LONG)std::trunc(dy / z) - gSizeDrag.maskHeight;
    // A brush is never dragged below one pixel.
    b->diameter = std::max<LONG>(1, gSizeDrag.diameter + (sx > sy ? sx : sy));
    BuildBrush(b, 0);
    const LONG ox = m->x < gSizeDrag.anchorX ? (LONG)std::trunc(gSizeDrag.anchorX - b->maskWidth * z) : gSizeDrag.anchorX;
    const LONG oy = m->y < gSizeDrag.anchorY ? (LONG)std::trunc(gSizeDrag.anchorY - b->maskHeight * z) : gSizeDrag.anchorY;
    b->handleX = b->handleY = 0;
    OutlineAtWindowPoint(w, ox, oy);
  }
  // 4.
  ViewFlushDirtyRect(w);
}

void PointerLeft(DocumentWindow* w) {
  if (gPressed) return;
  HideBrushOutline();
  ClearCloneMarkers();
  HideCrossHairs();
  ViewServices.ClearCoordinatesReadout();
  ViewFlushDirtyRect(w);
  if (VideoOutput) VideoOutput->RestoreCursor();
}

}  // namespace

intptr_t DisplayGadgetCallback(QkHookMessage* m) {
  auto* w = m && m->item ? static_cast<DocumentWindow*>(m->item->userData) : nullptr;
  if (!w || !w->document) return 1;
  Document* d = w->document;
  // 1. The pointer in document pixels, unrounded.
  const double z = (w->zoom > 0 ? w->zoom : ZOOM_ONE) / 65536.0;
  double x = w->visible.x + (m->x - w->offsetX) / z;
  double y = w->visible.y + (m->y - w->offsetY) / z;
  // 2.
  const ToolInfo tool = CurrentTool();
  if (tool.present && !(tool.flags & TOOL_NO_GRID_SNAP)) SnapToGrid(&x, &y);
  // 3.
  EventQualifier = m->qualifier;
  // 4.
  if (m->message == QK_MSG_PRESS) SetEditTarget(&DocumentEditTarget);
  // 5.
  switch (m->message) {
    case QK_MSG_RESIZE: Resize(w); break;
    case QK_MSG_DRAW:
    case QK_MSG_REDRAW: Redraw(w); break;
    case QK_MSG_RELEASE: Release(w, m, x, y); break;
    case QK_MSG_PRESS: Press(w, m, x, y); break;
    case QK_MSG_MOVE:
      if (gPressed) Drag(w, m, x, y);
      else Hover(w, m, x, y);
      break;
    case QK_MSG_LEFT: PointerLeft(w); break;
    case QK_MSG_TICK:
      if (!gSizeDrag.active && tool.present) ViewServices.ToolIdle(d, x, y, m->qualifier);
      break;
    default: break;
  }
  DispatchChanges();
  return 1;
}
