/*
 * Implements three tools that work on the current document window: zooming, panning and picking
 * colours. In each, the press records where the drag began, moves give feedback, and the release
 * ends the drag; moves without a press change neither view nor colours. The Magnifier and the Eye
 * Dropper share DrawDottedRect and its feedback overlay, which they erase before each new
 * rectangle and at release. The zoom pop-up is kept current by a change listener that lives as
 * long as the Magnifier. The pan state and the area-sample choice are kept outside the tool
 * objects.
 */
#include "tools/viewtools.h"

#include <algorithm>
#include <cmath>

#include "core/changes.h"
#include "document/document.h"
#include "palettes/coordinates.h"
#include "palettes/paintcolors.h"
#include "tools/tools_strings.h"
#include "view/docwindow.h"
#include "view/overlay.h"

// Fractions such as 14.29 are rounded to two decimals, which the tolerance in ZoomFactorEntry
// allows for.
const double ZoomFactorPercent[ZOOM_ENTRY_COUNT] = {14.29, 16.67, 20,  25,  33.33, 50,  66.67, 100,
                                                    200,   300,   400, 500, 600,   700, 800};

LONG ZoomFactorEntry(LONG zoom) {
  // A zoom of 65536 is 100 percent, entry 8. One seventh is stored as 9362, or 14.285 percent,
  // which is within 0.01 of 14.29 and so gives entry 1.
  const double percent = zoom * 100.0 / 65536.0;
  for (LONG i = 0; i < ZOOM_ENTRY_COUNT; ++i)
    if (std::fabs(ZoomFactorPercent[i] - percent) <= 0.01) return i + 1;
  return ZOOM_ENTRY_OTHER;
}

namespace {

// The pop-up of the options group being built or of the open palette (made current).
void ShowZoomEntry() {
  DocumentWindow* w = CurrentDocumentWindow;
  const TagItem tags[] = {{QK_TAG_DISABLED, w ? 0u : 1u}, {TAG_DONE, 0}};
  ModifyItemQk(MAGNIFIER_ZOOM_POPUP, tags);
  SetGadgetStateQk(MAGNIFIER_ZOOM_POPUP, w ? ZoomFactorEntry(w->zoom) : ZOOM_ENTRY_OTHER);
}

void ZoomListener(ULONG flags, void*) {
  // The shown zoom can go stale when the zoom itself changes, when another document becomes
  // current or when the view does.
  if (flags & (CHANGE_ZOOM | CHANGE_CURRENT_DOCUMENT | CHANGE_VIEW)) ShowZoomFactor();
}

// The pointer shows what a click will do: Alt zooms out.
LONG MagnifierCursor(ULONG q) { return (q & 0x800) ? CURSOR_ZOOM_OUT : CURSOR_ZOOM_IN; }

}  // namespace

void ShowZoomFactor() {
  QkPalette* palette = FindPaletteQk(TOOL_OPTIONS_PALETTE);
  if (!palette) return;
  // ShowZoomEntry works on the current palette, so the options palette is selected for it and the
  // earlier one put back.
  QkPalette* saved = GetCurrentPaletteQk();
  if (SetCurrentPaletteObjQk(palette)) ShowZoomEntry();
  SetCurrentPaletteObjQk(saved);
}

void DrawDottedRect(DocumentWindow* w, double x0, double y0, double x1, double y1) {
  if (!w) return;
  // The corners may come in any order, as a drag can go any way, but the loops below only count
  // upward.
  if (x0 > x1) std::swap(x0, x1);
  if (y0 > y1) std::swap(y0, y1);
  ViewTransformPoint(w, &x0, &y0);
  ViewTransformPoint(w, &x1, &y1);
  const LONG l = (LONG)std::trunc(x0), t = (LONG)std::trunc(y0), r = (LONG)std::trunc(x1), b = (LONG)std::trunc(y1);
  if (l == r || t == b) return;
  // The amount passed is an upper bound on the points plotted: a 40 x 20 rectangle gives 2 * 60 +
  // 10 = 130.
  if (!OverlayBegin(w, OVERLAY_TOOL_FEEDBACK, 2 * ((r - l) + (b - t)) + 10, nullptr)) return;
  // Bit 1 of k is clear for 0 and 1 and set for 2 and 3, which makes the dots and gaps.
  for (LONG x = l, k = 0; x < r; ++x, ++k)
    if (!(k & 2)) {
      OverlayPlotContrast(x, t, 0);
      OverlayPlotContrast(x, b, 0);
    }
  // Starts one below the top edge, whose loop has already plotted the left corner.
  for (LONG y = t + 1, k = 0; y < b; ++y, ++k)
    if (!(k & 2)) {
      OverlayPlotContrast(l, y, 0);
      OverlayPlotContrast(r, y, 0);
    }
  OverlayEnd();
  ViewFlushDirtyRect(w);
}

// --- Magnifier -------------------------------------------------------------------------------

MagnifierTool::MagnifierTool() : Tool(TOOL_MAGNIFIER) {
  flags = ToolTable[TOOL_MAGNIFIER].flags;
  SetCursor(CURSOR_ZOOM_IN);
  // The listener reports later changes only, so the pop-up is also brought up to date once here.
  listener = AddChangeListener(ZoomListener, nullptr, 0);
  ShowZoomFactor();
}

// The registration must end with the tool, or each new Magnifier would add another.
MagnifierTool::~MagnifierTool() { RemoveChangeListener(listener); }

void MagnifierTool::MouseDown(Document*, double x, double y, ULONG) {
  // Nothing zooms yet; whether this is a click or a drag is settled at the release.
  start[0] = x, start[1] = y;
  pressed = 1;
}

void MagnifierTool::MouseMove(Document*, double x, double y, ULONG q) {
  if (!pressed) {
    SetCursor(MagnifierCursor(q));
    return;
  }
  // Once begun, a drag lasts until the release, even if the qualifier bit is clear in a later
  // move.
  if (!dragging && (q & 0x80)) {
    dragging = 1;
    SetCursor(TOOL_CURSOR_DEFAULT);
  }
  if (dragging) {
    OverlayErase(CurrentDocumentWindow, OVERLAY_TOOL_FEEDBACK, 0);
    DrawDottedRect(CurrentDocumentWindow, start[0], start[1], x, y);
  }
}

void MagnifierTool::MouseUp(Document*, double x, double y, ULONG q) {
  if (!pressed) return;
  pressed = 0;
  DocumentWindow* w = CurrentDocumentWindow;
  if (!dragging) {
    // Alt counts as it is at the release, not as it was at the press.
    if (q & 0x800) ZoomOut(w, (LONG)std::trunc(x), (LONG)std::trunc(y), 0);
    else ZoomIn(w, (LONG)std::trunc(x), (LONG)std::trunc(y), 0);
  } else {
    OverlayErase(w, OVERLAY_TOOL_FEEDBACK, 0);
    // The rectangle may be handed over with its corners in any order. The zoom cursor then
    // returns, since the drag had replaced it with the default.
    ZoomToRect(w, start[0], start[1], x, y);
    SetCursor(MagnifierCursor(q));
  }
  dragging = 0;
}

void MagnifierTool::Idle(Document*, double, double, ULONG q) {
  // Lets the cursor follow Alt while the mouse rests. During a press it is left alone, so that a
  // drag keeps its own cursor.
  if (!pressed) SetCursor(MagnifierCursor(q));
}

void MagnifierTool::BuildOptions() {
  DocumentWindow* w = CurrentDocumentWindow;
  // A double because the value tag below takes its address.
  const double entry = w ? ZoomFactorEntry(w->zoom) : ZOOM_ENTRY_OTHER;
  const TagItem tags[] = {{QK_TAG_ITEM_TEXT, QkTagValue(ToolsText(STR_ZOOM_FACTORS))},
                          {QK_TAG_CHARS_WIDE, 12},
                          {QK_TAG_VALUE, QkTagValue(&entry)},
                          {QK_TAG_DISABLED, w ? 0u : 1u},
                          {TAG_DONE, 0}};
  AddGadgetQk(MAGNIFIER_ZOOM_POPUP, QK_POS_FIRST, 0, QK_GK_POPUP, 3, QK_STR(STR_ZOOM_FACTOR), tags);
}

void MagnifierTool::OptionsEvent(QkEvent* event) {
  if (!event || event->type != QK_EV_GADGET || event->code != MAGNIFIER_ZOOM_POPUP) return;
  DocumentWindow* w = CurrentDocumentWindow;
  if (!w) return;
  const LONG entry = (LONG)ToolOptionValue(event);
  // 655.36 is 65536 / 100, turning percent into 16.16. Entry 1 gives 14.29 * 655.36 = 9365 after
  // truncation, which ZoomFactorEntry maps back to entry 1.
  if (entry >= 1 && entry <= ZOOM_ENTRY_COUNT) SetZoom(w, (LONG)std::trunc(ZoomFactorPercent[entry - 1] * 655.36), 1);
  else if (entry == ZOOM_ENTRY_OTHER) ShowZoomFactor();
}

// --- Move ------------------------------------------------------------------------------------

namespace {

// The grab point is in document pixels and stays fixed for the whole drag. The constructor and
// destructor clear the state, so no drag passes from one tool object to the next.
struct MoveState {
  LONG dragging = 0;
  LONG grabX = 0, grabY = 0;
};
MoveState gMove;

// The new scroll coordinate: the grab point under the pointer, the view inside the document.
LONG Scrolled(LONG grab, LONG pointer, LONG scroll, LONG visible, LONG size) {
  // With grab 100, pointer 90 and scroll 30 the view moves to 40. With pointer 20, scroll 250, 200
  // visible and size 500 the sum is 330, which would show past the end, so it becomes 300.
  LONG s = std::max<LONG>(grab - pointer + scroll, 0);
  if (s + visible >= size) s = size - visible;
  return s;
}

}  // namespace

MoveTool::MoveTool() : Tool(TOOL_MOVE) {
  flags = ToolTable[TOOL_MOVE].flags;
  SetCursor(CURSOR_MOVE);
  gMove = {};
}

MoveTool::~MoveTool() { gMove = {}; }

void MoveTool::MouseDown(Document* d, double x, double y, ULONG q) {
  gMove.dragging = 1;
  gMove.grabX = (LONG)std::trunc(x), gMove.grabY = (LONG)std::trunc(y);
  MouseMove(d, x, y, q);
}

void MoveTool::MouseMove(Document*, double x, double y, ULONG) {
  DocumentWindow* w = CurrentDocumentWindow;
  if (!gMove.dragging || !w || !w->document) return;
  const Document* d = w->document;
  const LONG sx = Scrolled(gMove.grabX, (LONG)std::trunc(x), w->visible.x, w->visible.width, d->width);
  const LONG sy = Scrolled(gMove.grabY, (LONG)std::trunc(y), w->visible.y, w->visible.height, d->height);
  // Leaves out the costly redraw when the scroll stays put, as when the pointer has not moved or
  // the view is already at the edge.
  if (sx == w->visible.x && sy == w->visible.y) return;
  w->visible.x = sx, w->visible.y = sy;
  // The transform must follow the new scroll before anything is drawn with it. The overlays were
  // plotted for the old position, so they are dropped before the rendering.
  UpdateViewTransform(w);
  OverlayFreeAll(w);
  RenderWindowRect(w, &w->visible);
  QkPalette* saved = GetCurrentPaletteQk();
  if (SetCurrentPaletteObjQk(w->palette)) UpdateGadgetQk(1);
  SetCurrentPaletteObjQk(saved);
}

void MoveTool::MouseUp(Document*, double, double, ULONG) { gMove.dragging = 0; }

// --- Eye Dropper -----------------------------------------------------------------------------

LONG EyeDropperAreaSample = 0;

EyeDropperTool::EyeDropperTool() : Tool(TOOL_EYE_DROPPER) {
  flags = ToolTable[TOOL_EYE_DROPPER].flags;
  SetCursor(CURSOR_EYE_DROPPER);
  // Window activation is held off while the tool exists. An object made while the options are
  // being built leaves that setting alone, and the destructor makes the same test so that the two
  // calls pair up.
  if (!BuildingToolOptions) SuppressDocumentWindowActivation(1);
}

EyeDropperTool::~EyeDropperTool() {
  if (!BuildingToolOptions) SuppressDocumentWindowActivation(0);
}

void EyeDropperTool::RestoreColors(LONG dragging) {
  SetForegroundColor(savedForeground, dragging, 1);
  SetBackgroundColor(savedBackground, dragging, 1);
  // The sample is reset too, so a release right after this commits the old colour and not the last
  // one picked.
  std::copy_n(toBackground ? savedBackground : savedForeground, 4, sample);
}

void EyeDropperTool::SetTarget(LONG dragging) {
  if (toBackground) SetBackgroundColor(sample, dragging, 1);
  else SetForegroundColor(sample, dragging, 1);
}

void EyeDropperTool::MouseDown(Document* d, double x, double y, ULONG q) {
  // The colours are saved before the first sample can change them, since RestoreColors goes back
  // to these copies.
  GetForegroundColor(savedForeground);
  GetBackgroundColor(savedBackground);
  start[0] = x, start[1] = y;
  active = 1;
  // The target and the kind of drag are fixed at the press; later qualifier changes have no effect
  // on them.
  toBackground = (q & 0x800) ? 1 : 0;
  std::copy_n(toBackground ? savedBackground : savedForeground, 4, sample);
  areaDrag = (q & (0x200 | 0x400)) ? 1 : 0;
  MouseMove(d, x, y, q);
}

void EyeDropperTool::MouseMove(Document* document, double x, double y, ULONG) {
  if (!active) return;
  Document* d = ToolDocument(document);
  DocumentWindow* w = CurrentDocumentWindow;
  // 1.
  if (areaDrag) {
    OverlayErase(w, OVERLAY_TOOL_FEEDBACK, 0);
    DrawDottedRect(w, start[0], start[1], x, y);
  }
  // 2-3. Only pixels that hold something count in an average.
  const QkBitmap* frame = d && d->currentFrameBuffer ? d->currentFrameBuffer->frame : nullptr;
  const LONG px = (LONG)std::trunc(x), py = (LONG)std::trunc(y);
  LONG found = 0;
  if (frame && (areaDrag || EyeDropperAreaSample)) {
    LONG l, t, r, b;
    if (areaDrag) {
      const LONG sx = (LONG)std::trunc(start[0]), sy = (LONG)std::trunc(start[1]);
      l = std::min(sx, px), r = std::max(sx, px), t = std::min(sy, py), b = std::max(sy, py);
    } else {
      // Bounds are inclusive, so this is 3 x 3 pixels.
      l = px - 1, r = px + 1, t = py - 1, b = py + 1;
    }
    // Clipped to both document and frame: at (0, 0) four of the nine pixels remain. Wholly
    // outside, the loops do not run and found stays 0.
    l = std::max<LONG>(l, 0), t = std::max<LONG>(t, 0);
    r = std::min<LONG>(r, std::min(d->width, frame->width) - 1), b = std::min<LONG>(b, std::min(d->height, frame->height) - 1);
    double sum[4] = {0, 0, 0, 0};
    for (LONG j = t; j <= b; ++j)
      for (LONG i = l; i <= r; ++i) {
        QkFloatRGB p{};
        // Unreadable and fully transparent pixels are left out of both sum and count, so they do
        // not darken the average.
        if (!ReadFloatPixelQk(frame, i, j, &p) || p.alpha == 0.0) continue;
        sum[0] += p.red, sum[1] += p.green, sum[2] += p.blue, sum[3] += p.alpha;
        ++found;
      }
    // The test of found guards the division.
    for (int k = 0; found && k < 4; ++k) sample[k] = sum[k] / found;
  } else if (frame) {
    QkFloatRGB p{};
    // A single pixel counts even when transparent, because some channel modes below pick from its
    // alpha.
    if (ReadFloatPixelQk(frame, px, py, &p)) {
      sample[0] = p.red, sample[1] = p.green, sample[2] = p.blue, sample[3] = p.alpha;
      found = 1;
    }
  }
  // 4.
  if (!found) {
    // Off the frame or over empty pixels the old colours show again, but the press stays active
    // and moving back picks anew.
    RestoreColors(1);
    return;
  }
  // 5. What the view's channels show is what is picked.
  double shown[4] = {sample[0], sample[1], sample[2], sample[3]};
  const double blank = -1.0;
  // The sample is cut down to what is picked, while shown gets -1 for each value that the
  // coordinates display is not to give.
  switch (GetCurrentChannelMode()) {
    case 2: shown[3] = blank; break;
    case 3:
      sample[1] = sample[2] = 0;
      shown[1] = shown[2] = shown[3] = blank;
      break;
    case 4:
      sample[0] = sample[2] = 0;
      shown[0] = shown[2] = shown[3] = blank;
      break;
    case 5:
      sample[0] = sample[1] = 0;
      shown[0] = shown[1] = shown[3] = blank;
      break;
    case 6:
      // Alpha is picked as a grey: 0.25 gives 0.25 in all three colours here, and 0.75 in the
      // inverted mode 7.
      sample[0] = sample[1] = sample[2] = sample[3];
      shown[0] = shown[1] = shown[2] = blank;
      break;
    case 7:
      sample[0] = sample[1] = sample[2] = 1.0 - sample[3];
      shown[0] = shown[1] = shown[2] = blank;
      break;
    default:
      if (sample[3] == 0.0) {
        RestoreColors(1);
        return;
      }
      break;
  }
  // 6.
  ShowCoordinatesPixel(shown);
  // The picked colour is made opaque only now, after shown has taken its copy of the real alpha.
  sample[3] = 1.0;
  SetTarget(1);
}

void EyeDropperTool::MouseUp(Document*, double, double, ULONG) {
  if (!active) return;
  OverlayErase(CurrentDocumentWindow, OVERLAY_TOOL_FEEDBACK, 1);
  active = 0;
  const LONG mode = GetCurrentChannelMode();
  // A successful pick leaves the sample's alpha at 1.0, so a zero here can only come from the
  // saved colour. Either branch passes 0 for dragging, unlike the updates during the drag.
  if ((mode == 1 || mode == CHANNEL_MODE_GROUP) && sample[3] == 0.0) RestoreColors(0);
  else SetTarget(0);
}

void EyeDropperTool::BuildOptions() {
  AddToolCheckBox(EYE_DROPPER_AREA_SAMPLE, QK_POS_FIRST, 0, QK_STR(STR_AREA_SAMPLE), EyeDropperAreaSample != 0);
}

void EyeDropperTool::OptionsEvent(QkEvent* event) {
  // The choice is read again at each move, so it applies from the next sample on.
  if (event && event->type == QK_EV_GADGET && event->code == EYE_DROPPER_AREA_SAMPLE)
    EyeDropperAreaSample = ToolOptionValue(event) != 0.0 ? 1 : 0;
}
