// The Edit Objects tool's keys (cycling the edit mode, deleting control points), Select All and
// Select None of the Edit menu, and everything it draws on the canvas: handles, boxes, the pivot
// marker, tangents, gradient arrows, motion paths and the marquee. The handles and outlines go
// into overlay record 3 of the current window, the marquee into record 5; both save the pixels
// they cover, so erasing them gives the picture back exactly.
#include <cmath>

#include "core/changes.h"
#include "document/channels.h"
#include "document/document.h"
#include "document/objects.h"
#include "document/undo.h"
#include "engine/brush.h"
#include "engine/gradient.h"
#include "objects/curve.h"
#include "objects/shape.h"
#include "tools/editobjects.h"
#include "tools/tool_services.h"
#include "view/docwindow.h"
#include "view/overlay.h"

namespace {

constexpr LONG kToolOptionsPalette = 11;
constexpr ULONG kUnhandledQualifiers = QK_QUAL_META | QK_QUAL_SHIFT | QK_QUAL_ALT | QK_QUAL_CTRL | QK_QUAL_TEXT_ELSEWHERE;
constexpr ULONG STR_UNDO_DELETE_POINT = 8112;
// Tangent handles this close to their point (window pixels, each way) are not drawn.
constexpr double kTangentShown = 2.0;

// The pivot marker: a circle with a diagonal cross, 15 x 15, one word a row from the top, the
// most significant bit leftmost (the lowest bit of each word is not drawn).
constexpr UWORD kPivotPattern[15] = {0x07C0, 0x1830, 0x2008, 0x5014, 0x4824, 0x8442, 0x8282, 0x8102,
                                     0x8282, 0x8442, 0x4824, 0x5014, 0x2008, 0x1830, 0x07C0};

// The document's current object stands out; the other selected objects are tinted red.
void Plot(LONG x, LONG y, LONG current) {
  if (current) OverlayPlotContrast(x, y, 0);
  else OverlayPlotRedTinted(x, y, 0);
}
void Line(double x0, double y0, double x1, double y1, LONG current) {
  if (current) OverlayLineContrast(x0, y0, x1, y1, 0);
  else OverlayLineRedTinted(x0, y0, x1, y1, 0);
}


// An object point in window pixels.
void ObjectToWindow(Shape* s, double x, double y, double* wx, double* wy) {
  s->ObjectToFrame(&x, &y);
  EditToWindow(&x, &y);
  *wx = x, *wy = y;
}

void Flush() {
  if (CurrentDocumentWindow) ViewFlushDirtyRect(CurrentDocumentWindow);
}

}  // namespace

// --- Keys --------------------------------------------------------------------------------------

void EditObjectsTool::CycleMode() {
  static const struct {
    LONG mode, gadget;
  } kOrder[4] = {{EDIT_TRANSFORM, EDIT_GADGET_TRANSFORM},
                 {EDIT_POINTS, EDIT_GADGET_POINTS},
                 {EDIT_PIVOT, EDIT_GADGET_PIVOT},
                 {EDIT_GRADIENT, EDIT_GADGET_GRADIENT}};
  LONG at = 0;
  for (LONG i = 0; i < 4; ++i)
    if (kOrder[i].mode == mode) at = i;
  // Each mode tried once: with every gadget disabled the mode stays.
  for (LONG step = 1; step <= 4; ++step) {
    const auto& next = kOrder[(at + step) % 4];
    const QkItem* item = FindItemQk(next.gadget);
    if (item && !item->disabled) {
      mode = next.mode;
      break;
    }
  }
}

LONG EditObjectsTool::Key(LONG, LONG code, ULONG q) {
  if (q & kUnhandledQualifiers) return 0;
  if (code == EDIT_KEY_CYCLE_MODE) {
    QkPalette* saved = GetCurrentPaletteQk();
    if (!SetCurrentPaletteQk(kToolOptionsPalette)) {
      SetCurrentPaletteObjQk(saved);
      return 0;
    }
    CycleMode();
    SetCurrentPaletteObjQk(saved);
    PostChange(CHANGE_TOOL);
    DispatchChanges();
    RedrawFeedback();
    Flush();
    UpdateOptions();
    return 1;
  }
  if ((code == EDIT_KEY_DELETE || code == EDIT_KEY_BACKSPACE) && mode == EDIT_POINTS) {
    DeleteSelectedPoints();
    return 1;
  }
  return 0;
}

LONG EditObjectsTool::HasSelectedPoints(ObjectNode* o) {
  if (!o || !o->shape || o->shape->kind != SHAPE_KIND_CURVE) return 0;
  Shape* s = ShapeOf(o);
  for (LONG i = s->GetPointCount() - 1; i >= 0; --i)
    if (s->IsPointSelected(i)) return 1;
  return 0;
}

void EditObjectsTool::DeleteSelectedPoints() {
  Document* d = CurrentDocument;
  if (!d) return;
  RecordSelectedUndoById(STR_UNDO_DELETE_POINT, SNAPSHOT_CHANGED, HasSelectedPoints);
  for (ObjectNode *o = NextSelectedObject(nullptr), *next = nullptr; o; o = next) {
    // The next one first: this one may go.
    next = NextSelectedObject(o);
    if (!o->shape || o->shape->kind != SHAPE_KIND_CURVE) continue;
    auto* curve = static_cast<CurveShape*>(o->shape);
    bool removed = false;
    for (LONG i = curve->GetPointCount() - 1; i >= 0; --i) {
      if (!curve->IsPointSelected(i)) continue;
      curve->RemovePoint(i);
      removed = true;
    }
    if (!removed) continue;
    MarkObjectChanged(o);
    // A curve without points is gone, and a group it leaves empty with it.
    if (curve->GetPointCount() == 0) {
      FreeObjectNode(o);
      d->flags |= DOC_FULL_RENDER;
      PostChange(CHANGE_STACKING_ORDER | CHANGE_OBJECT_SELECTION);
    }
  }
  PostChange(CHANGE_APPEARANCE);
  DispatchChanges();
  UpdateOptions();
}

// --- Select All and Select None ----------------------------------------------------------------

// Editing points, only the points of the objects already selected; otherwise the objects.
void EditObjectsTool::SelectEverything(LONG select) {
  if (!CurrentDocument) return;
  if (mode == EDIT_POINTS) {
    for (ObjectNode* o = NextSelectedObject(nullptr); o; o = NextSelectedObject(o))
      if (o->shape) o->shape->SelectPoint(-1, select);
  } else if (select) {
    SelectAllObjects();
  } else {
    DeselectAllObjects();
  }
  OverlayErase(CurrentDocumentWindow, OVERLAY_TOOL_FEEDBACK, 0);
  OverlayErase(CurrentDocumentWindow, OVERLAY_OBJECT_OUTLINES, 0);
  Finish(0);
  Flush();
  ToolServices.TrackerRefreshParentList();
}

void EditObjectsTool::SelectAll() { SelectEverything(1); }
void EditObjectsTool::DeselectAll() { SelectEverything(0); }

// --- The canvas feedback -----------------------------------------------------------------------

void EditObjectsTool::Finish(LONG outlinesOnly) {
  Document* d = CurrentDocument;
  if (!d) return;
  if (!outlinesOnly) UpdateOptions();
  DocumentWindow* w = CurrentDocumentWindow;
  if (!BeginWindowDraw(w)) return;
  if (!OverlayBegin(w, OVERLAY_OBJECT_OUTLINES, -1, nullptr)) {
    EndWindowDraw(w);
    return;
  }
  for (ObjectNode* o = NextSelectedObject(nullptr); o; o = NextSelectedObject(o)) {
    if (!o->shape) continue;
    Shape* s = ShapeOf(o);
    const LONG current = o == d->currentObject;
    if (mode == EDIT_GRADIENT) DrawGradientArrow(s, current);
    else if (s->flags & SHAPE_FILL) continue;
    else if (s->flags & SHAPE_WAND) DrawWandMarker(s, current);
    else if (mode == EDIT_PIVOT) DrawPivotMarker(s, outlinesOnly, current);
    else if (mode == EDIT_POINTS) DrawPoints(s, current);
    else {
      // While dragging the box stays away; it comes back with the release.
      if (!outlinesOnly) DrawTransformBox(s, current);
      DrawMotionPath(s);
    }
  }
  OverlayEnd();
  EndWindowDraw(w);
}

void EditObjectsTool::DrawHandle(double x, double y, LONG filled, LONG current) {
  const LONG left = (LONG)std::trunc(x - 2), top = (LONG)std::trunc(y - 2);
  for (LONG r = 0; r < 5; ++r)
    for (LONG c = 0; c < 5; ++c)
      if (filled || r == 0 || r == 4 || c == 0 || c == 4) Plot(left + c, top + r, current);
}

void EditObjectsTool::DrawTransformBox(Shape* s, LONG current) {
  double c[8];
  s->GetCorners(c);
  for (int i = 0; i < 8; i += 2) EditToWindow(&c[i], &c[i + 1]);
  for (int i = 0; i < 4; ++i) {
    const int j = (i + 1) % 4;
    Line(c[2 * i], c[2 * i + 1], c[2 * j], c[2 * j + 1], current);
  }
  for (int i = 0; i < 4; ++i) {
    const int j = (i + 1) % 4;
    DrawHandle(c[2 * i], c[2 * i + 1], 1, current);
    DrawHandle((c[2 * i] + c[2 * j]) / 2, (c[2 * i + 1] + c[2 * j + 1]) / 2, 1, current);
  }
  // The rotation handle: out from the right edge's middle, along the top edge.
  const double mx = (c[2] + c[4]) / 2, my = (c[3] + c[5]) / 2, a = GetVectorAngle(c[2] - c[0], c[3] - c[1]);
  const double rx = mx + 20 * std::cos(a), ry = my - 20 * std::sin(a);
  Line(mx, my, rx, ry, current);
  DrawHandle(rx, ry, 1, current);
}

void EditObjectsTool::DrawPivotMarker(Shape* s, LONG outlinesOnly, LONG current) {
  if (!outlinesOnly) {
    double c[8];
    s->GetCorners(c);
    for (int i = 0; i < 8; i += 2) EditToWindow(&c[i], &c[i + 1]);
    for (int i = 0; i < 4; ++i) {
      const int j = (i + 1) % 4;
      Line(c[2 * i], c[2 * i + 1], c[2 * j], c[2 * j + 1], current);
    }
  }
  double px, py;
  s->GetPivot(&px, &py);
  ObjectToWindow(s, px, py, &px, &py);
  const LONG x = (LONG)std::trunc(px), y = (LONG)std::trunc(py);
  for (LONG r = 0; r < 15; ++r)
    for (LONG c = 0; c < 15; ++c)
      if ((kPivotPattern[r] >> (15 - c)) & 1) Plot(x - 7 + c, y - 7 + r, current);
}

void EditObjectsTool::DrawWandMarker(Shape* s, LONG current) {
  double ox, oy;
  ObjectToWindow(s, 0, 0, &ox, &oy);
  const LONG x = (LONG)std::trunc(ox), y = (LONG)std::trunc(oy);
  for (LONG i = -7; i <= 7; ++i) Plot(x + i, y, current);
  for (LONG i = -7; i <= 7; ++i)
    if (i) Plot(x, y + i, current);
}

void EditObjectsTool::DrawKeyTangentMarker(double x, double y) {
  static const LONG kHalfWidth[5] = {0, 1, 2, 1, 0};
  const LONG cx = (LONG)std::trunc(x), top = (LONG)std::trunc(y - 2);
  for (LONG r = 0; r < 5; ++r)
    for (LONG c = -kHalfWidth[r]; c <= kHalfWidth[r]; ++c) OverlayPlotTinted(cx + c, top + r, 0);
}

void EditObjectsTool::DrawGradientArrow(Shape* s, LONG current) {
  if (!s->gradient) return;
  double sx, sy, ex, ey;
  s->GetGradient(&sx, &sy, &ex, &ey);
  ObjectToWindow(s, sx, sy, &sx, &sy);
  ObjectToWindow(s, ex, ey, &ex, &ey);
  DrawHandle(sx, sy, 1, current);
  DrawHandle(ex, ey, 1, current);
  Line(sx, sy, ex, ey, current);
  // The arrowhead at the middle points towards the end.
  const double mx = (sx + ex) / 2, my = (sy + ey) / 2, a = GetVectorAngle(sx - ex, sy - ey);
  const double b1 = a - 0.7854, b2 = b1 + 1.5708;
  Line(mx, my, mx + 10 * std::cos(b1), my - 10 * std::sin(b1), current);
  Line(mx, my, mx + 10 * std::cos(b2), my - 10 * std::sin(b2), current);
}

void EditObjectsTool::DrawPoints(Shape* s, LONG current) {
  const LONG count = s->GetPointCount();
  for (LONG i = 0; i < count; ++i) {
    double px, py;
    s->GetPoint(i, &px, &py);
    EditToWindow(&px, &py);
    const bool selected = s->IsPointSelected(i);
    DrawHandle(px, py, selected ? 1 : 0, current);
    if (!selected) continue;
    double t1x, t1y, t2x, t2y;
    s->GetTangents(i, &t1x, &t1y, &t2x, &t2y);
    EditToWindow(&t1x, &t1y);
    EditToWindow(&t2x, &t2y);
    auto tangent = [&](double tx, double ty) {
      if (std::fabs(tx - px) <= kTangentShown && std::fabs(ty - py) <= kTangentShown) return;
      Line(px, py, tx, ty, current);
      DrawHandle(tx, ty, 0, current);
    };
    if (s->GetPointKind(i) == CURVE_KIND_CURVED) tangent(t1x, t1y);
    if (s->GetPointKind((i + 1) % count) == CURVE_KIND_CURVED) tangent(t2x, t2y);
  }
}

void EditObjectsTool::DrawMotionPath(Shape* s) {
  if (!EditHasMotionPath(s) || !CurrentDocument) return;
  Channel* X = &s->xPosition;
  Channel* Y = &s->yPosition;
  const bool tangents = !EditStill(X) && !EditStill(Y);
  // A point of the path at a frame, in window pixels.
  auto place = [&](double x, double y, double frame, double* wx, double* wy) {
    EditGroupsToFrame(s, frame, &x, &y);
    EditToWindow(&x, &y);
    *wx = x, *wy = y;
  };
  bool first = true;
  for (Keypoint *kx = EditFirstKey(X), *ky = EditFirstKey(Y); kx && ky; kx = EditNextKey(kx), ky = EditNextKey(ky)) {
    const double frame = EditStill(X) ? ky->frame : kx->frame;
    const double vx = EditKeyValue(X, kx), vy = EditKeyValue(Y, ky);
    Keypoint *nx = EditNextKey(kx), *ny = EditNextKey(ky);
    const bool last = !nx || !ny;
    double hx, hy;
    place(vx, vy, frame, &hx, &hy);
    DrawHandle(hx, hy, 0, 1);
    if (tangents && kx->kind == KEY_HERMITE && ky->kind == KEY_HERMITE) {
      auto marker = [&](double x, double y) {
        double mx, my;
        place(x, y, frame, &mx, &my);
        DrawKeyTangentMarker(mx, my);
        OverlayLineTinted(mx, my, hx, hy, 0);
      };
      if (!first) marker(vx - EditKeyTangent1(kx) * 0.25, vy - EditKeyTangent1(ky) * 0.25);
      if (!last) marker(vx + EditKeyTangent2(kx) * 0.25, vy + EditKeyTangent2(ky) * 0.25);
    }
    // The segment to the next key in twenty straight pieces.
    if (!last) {
      const double nextFrame = EditStill(X) ? ny->frame : nx->frame;
      double fx = std::trunc(hx), fy = std::trunc(hy);
      for (LONG i = 1; i <= 20; ++i) {
        const double t = 0.05 * i;
        const double x = EditStill(X) ? *X->value : ((kx->c3 * t + kx->c2) * t + kx->c1) * t + kx->c0;
        const double y = EditStill(Y) ? *Y->value : ((ky->c3 * t + ky->c2) * t + ky->c1) * t + ky->c0;
        double wx, wy;
        place(x, y, frame + (nextFrame - frame) * t, &wx, &wy);
        wx = std::trunc(wx), wy = std::trunc(wy);
        OverlayLineContrast(fx, fy, wx, wy, 0);
        fx = wx, fy = wy;
      }
    }
    first = false;
  }
  EditRestoreGroupTimes(s);
}

void EditObjectsTool::DrawMarquee(double x0, double y0, double x1, double y1) {
  cursorId = EDIT_CURSOR_MARQUEE;
  SetDocumentWindowCursor(cursorId);
  if (x0 > x1) std::swap(x0, x1);
  if (y0 > y1) std::swap(y0, y1);
  EditToWindow(&x0, &y0);
  EditToWindow(&x1, &y1);
  const LONG l = (LONG)std::trunc(x0), t = (LONG)std::trunc(y0), r = (LONG)std::trunc(x1), b = (LONG)std::trunc(y1);
  if (r == l || b == t) return;
  if (!OverlayBegin(CurrentDocumentWindow, OVERLAY_TOOL_FEEDBACK, (r - l) + (b - t) + 10, nullptr)) {
    Flush();
    return;
  }
  // Dotted: two pixels on, two off.
  for (LONG x = l; x < r; ++x)
    if (!((x - l) & 2)) {
      OverlayPlotContrast(x, t, 0);
      OverlayPlotContrast(x, b, 0);
    }
  for (LONG y = t + 1; y < b; ++y)
    if (!((y - t - 1) & 2)) {
      OverlayPlotContrast(l, y, 0);
      OverlayPlotContrast(r, y, 0);
    }
  OverlayEnd();
  Flush();
}
