/*
 * Builds a curve point by point over many presses, for an open polygon, a filled one or a
 * selection. While the button is up, HoverTest classifies what lies under the pointer; the next
 * press takes that result as pressKind and edits the shape, and drags act according to it. The
 * object stays outside the document until FinishPolygon links and commits it, so until then the
 * tool owns it and frees it when it is abandoned. Closing the outline, a key, the destructor or a
 * change reported to Listen can finish it.
 */
#include "tools/polygon.h"

#include <cmath>

#include "core/changes.h"
#include "core/globals.h"
#include "document/document.h"
#include "document/grid.h"
#include "document/objects.h"
#include "engine/brush.h"
#include "engine/dirtyrect.h"
#include "objects/curve.h"
#include "palettes/paintcolors.h"
#include "tools/tools_strings.h"
#include "view/docwindow.h"
#include "view/overlay.h"

PolygonOptions PolygonSettings[3] = {{1}, {1}, {1}};

namespace {

// A point's or a handle's box: -3 <= pointer - point < 3 on both axes, in window pixels.
bool Near(double px, double py, double hx, double hy) {
  // The half-open range makes the box exactly six pixels wide: an offset of -3 hits, an offset of
  // 3 misses.
  const double dx = px - hx, dy = py - hy;
  return dx >= -3 && dx < 3 && dy >= -3 && dy < 3;
}

ShapeBody* MakePolygon(ObjectNode* object, ULONG flags) { return new CurveShape(object, flags); }

bool IsOpenDocument(const Document* d) {
  // Only addresses are compared and nothing is read through d, so the pointer may belong to a
  // document that has been closed. The list's tail node, the one without a successor, is not
  // compared.
  for (Node* n = OpenDocumentList.lh_Head; d && n && n->ln_Succ; n = n->ln_Succ)
    if (n == &d->node) return true;
  return false;
}

// A 5 x 5 box round a window point, filled or hollow.
void PlotBox(double x, double y, bool filled) {
  // Truncated once, so the offsets below fall on whole pixels: 25 of them for a filled box, 16 for
  // a hollow one.
  const LONG cx = (LONG)std::trunc(x), cy = (LONG)std::trunc(y);
  for (LONG j = -2; j <= 2; ++j)
    for (LONG i = -2; i <= 2; ++i)
      if (filled || i == -2 || i == 2 || j == -2 || j == 2) OverlayPlotContrast(cx + i, cy + j, 0);
}

}  // namespace

PolygonTool::PolygonTool() : PolygonTool(TOOL_POLYGON, 0x19, &PolygonSettings[0], STR_POLYGON, 0, 0) {}
FilledPolygonTool::FilledPolygonTool()
    : PolygonTool(TOOL_FILLED_POLYGON, 0x10, &PolygonSettings[1], STR_FILLED_POLYGON, 0x2, 0) {}
PolygonSelectTool::PolygonSelectTool()
    : PolygonTool(TOOL_POLYGON_SELECT, 0, &PolygonSettings[2], STR_POLYGON_SELECT, 0x2, 1) {}

PolygonTool::PolygonTool(LONG n, ULONG toolFlags, PolygonOptions* s, ULONG name, ULONG shapeFlags, LONG select)
    : Tool(n), nameId(name), extraFlags(shapeFlags), selection(select) {
  flags = toolFlags;
  options = s;
  listener = AddChangeListener(Listen, this, 0);
}

PolygonTool::~PolygonTool() {
  // 11.
  RemoveChangeListener(listener);
  listener = nullptr;
  if (BuildingToolOptions) return;
  if (CurrentDocument) CurrentDocument->flags &= ~DOC_POLYGON_GESTURE;
  if (object) FinishInOwnDocument();
}

DocumentWindow* PolygonTool::Window() const {
  // Gives null when the current window shows another document, which keeps DrawFeedback and
  // DrawHandles from drawing this polygon there.
  DocumentWindow* w = CurrentDocumentWindow;
  return w && w->document == document ? w : nullptr;
}

bool PolygonTool::MakeObject(double x, double y, ULONG q) {
  Document* d = CurrentDocument;
  if (!d) return false;
  // 1. Polygon Select combines by the first press over a selection that is there.
  const LONG combine = selection && HasActiveSelection(d) ? SelectionCombineMode(q) : COMBINE_NONE;
  const ULONG shapeFlags = extraFlags | (static_cast<PolygonOptions*>(options)->antiAlias ? 0x1u : 0u);
  object = CreateToolObject(ToolsText(nameId), MakePolygon, shapeFlags, selection, combine);
  if (!object) return false;
  shape = static_cast<CurveShape*>(object->shape);
  if (!shape->AddPoint(x, y)) {
    FreeObjectNode(object);
    object = nullptr, shape = nullptr;
    return false;
  }
  // Kept out of the document until it is finished.
  UnlinkObject(object);
  // Remembered because the current document can change before the polygon is finished, and
  // finishing must go back to this one.
  document = d;
  // Tells whether the frame holds the rendered shape at present; it is passed on to the commit.
  live = 0;
  return true;
}

void PolygonTool::MouseDown(Document*, double x, double y, ULONG q) {
  // 2.
  start[0] = last[0] = x;
  start[1] = last[1] = y;
  buttonDown = 1;
  // State of this one press. When pointClicked is set, handles are being pulled fresh from a point
  // and mirror each other in length too; when handlesLinked is cleared, one handle moves without
  // the other.
  pointClicked = 0;
  handlesLinked = 1;
  DocumentWindow* w;
  if (!object) {
    if (!MakeObject(x, y, q)) {
      buttonDown = 0;
      return;
    }
    w = Window();
    shape->gestureX = x, shape->gestureY = y;
    pressKind = POLYGON_ADD;
    shape->SetPointKind(0, CURVE_KIND_CURVED);
    shape->Rebuild();
    // Index -1 addresses all points: the selection is cleared before the new point is selected.
    shape->SelectPoint(-1, 0);
    shape->SelectPoint(0, 1);
    currentIndex = 0;
    // No brush outline, no brush-size drag for the rest of the tool's life.
    flags &= ~TOOLF_PAINTS_WITH_BRUSH;
    OverlayErase(w, OVERLAY_TOOL_FEEDBACK, 0);
    DrawFeedback();
    ViewFlushDirtyRect(w);
    document->flags |= DOC_POLYGON_GESTURE;
    return;
  }
  w = Window();
  // The last move made with the button up decides what this press does; the press position itself
  // is not tested again.
  pressKind = hoverKind;
  currentIndex = hoverIndex;
  // Taken before any edit, so it is also the index an appended point gets: with three points the
  // new one is number 3.
  const LONG count = shape->GetPointCount();
  bool rerender = false;
  switch (pressKind) {
    case POLYGON_ADD: {
      LONG selected = 0;
      for (LONG i = 0; i < count; ++i) selected += shape->IsPointSelected(i) ? 1 : 0;
      if (selected > 1 && !(q & 0x400)) {
        // A click beside a selection of several points only lets them go.
        shape->SelectPoint(-1, 0);
        pressKind = POLYGON_NOTHING;
      } else if (shape->AddPoint(x, y)) {
        const LONG added = count;
        shape->SetPointKind(added, CURVE_KIND_CURVED);
        // Here and in the closing and inserting cases, 0x400 leaves the other points selected.
        if (!(q & 0x400)) shape->SelectPoint(-1, 0);
        shape->SelectPoint(added, 1);
        shape->Rebuild();
        currentIndex = added;
      } else {
        pressKind = POLYGON_NOTHING;
      }
      rerender = true;
      break;
    }
    case POLYGON_POINT:
      if (q & 0x200) {
        // Fresh handles pulled from the point itself.
        double px, py;
        shape->GetPoint(currentIndex, &px, &py);
        // Both handles start on the point itself, so the following drag pulls them out from zero
        // length.
        shape->SetTangents(currentIndex, px, py, px, py);
        shape->Rebuild();
        pointClicked = 1;
        // An end point has a segment on one side only, so its handle is known at once. With four
        // points, number 0 takes the second handle and number 3 the first; 1 and 2 wait for the
        // direction of the drag.
        pressKind = currentIndex == 0           ? POLYGON_SECOND_HANDLE
                    : currentIndex == count - 1 ? POLYGON_FIRST_HANDLE
                                                : POLYGON_PRESSED_POINT;
      }
      if (q & 0x400) {
        const bool on = !shape->IsPointSelected(currentIndex);
        shape->SelectPoint(currentIndex, on ? 1 : 0);
        // A point just deselected must not start a drag, which would move the points still
        // selected.
        if (!on) pressKind = POLYGON_NOTHING;
      } else if (!shape->IsPointSelected(currentIndex)) {
        // Reached only for an unselected point. Pressing one of several selected points keeps them
        // all, so the drag moves the group.
        shape->SelectPoint(-1, 0);
        shape->SelectPoint(currentIndex, 1);
      }
      break;
    case POLYGON_FIRST_HANDLE:
    case POLYGON_SECOND_HANDLE:
      if (q & 0x200) handlesLinked = 0;
      break;
    case POLYGON_CLOSE:
      // The polygon is not finished yet: a drag before the release can still shape the handles of
      // point 0, and MouseUp then finishes it.
      shape->flags |= SHAPE_CLOSED;
      shape->Rebuild();
      SetCursor(TOOL_CURSOR_ARROW);
      if (!(q & 0x400)) shape->SelectPoint(-1, 0);
      shape->SelectPoint(0, 1);
      rerender = true;
      break;
    case POLYGON_SEGMENT:
      if (shape->InsertPoint(currentIndex, x, y, segmentParameter)) {
        // The whole part of the parameter is the segment's number and the new point follows that
        // segment's start: at 2.4 it becomes number 3.
        currentIndex = (LONG)std::trunc(segmentParameter) + 1;
        if (!(q & 0x400)) shape->SelectPoint(-1, 0);
        shape->SelectPoint(currentIndex, 1);
        shape->Rebuild();
      }
      rerender = true;
      break;
    default: break;
  }
  if (rerender) {
    live = 0;
    Rerender();
  } else {
    OverlayErase(w, OVERLAY_TOOL_FEEDBACK, 0);
    DrawFeedback();
    ViewFlushDirtyRect(w);
  }
}

void PolygonTool::MouseMove(Document*, double x, double y, ULONG q) {
  // 3.
  if (!object) return;
  if (!buttonDown) {
    HoverTest(x, y);
    return;
  }
  // Until the drag qualifier appears, small movements during a click change nothing.
  if (!(q & QK_QUAL_DRAG)) return;
  const LONG count = shape->GetPointCount();
  // Key leaves currentIndex at -1 when it has deleted every point.
  if (currentIndex < 0 || currentIndex >= count) return;
  double mx = x, my = y, px, py;
  shape->GetPoint(currentIndex, &px, &py);
  if (pressKind == POLYGON_PRESSED_POINT) {
    // The handle on the side the drag heads for.
    double ax = px, ay = py;
    if (currentIndex > 0) shape->GetPoint(currentIndex - 1, &ax, &ay);
    // Compares distances from the previous point. If the point lies 100 away from it and the
    // pointer 120, the drag heads onward and takes the second handle; at 80 it takes the first.
    // The result replaces pressKind, so the choice is made once per press.
    pressKind = std::hypot(px - ax, py - ay) <= std::hypot(mx - ax, my - ay) ? POLYGON_SECOND_HANDLE : POLYGON_FIRST_HANDLE;
  }
  switch (pressKind) {
    case POLYGON_ADD:
    case POLYGON_CLOSE: {
      // Smooth handles: the dragged one and its mirror through the point.
      double t1x = 2 * px - mx, t1y = 2 * py - my, t2x = mx, t2y = my;
      // Unconstrained, a point at 10, 10 dragged to 14, 12 gets its first handle at 6, 8. Both
      // ends are constrained about the point.
      if (q & 0x400) {
        ConstrainDrag(px, py, &t1x, &t1y);
        ConstrainDrag(px, py, &t2x, &t2y);
      }
      shape->SetPointKind(currentIndex, CURVE_KIND_CURVED);
      shape->SetTangents(currentIndex, t1x, t1y, t2x, t2y);
      shape->Rebuild();
      break;
    }
    case POLYGON_POINT:
    case POLYGON_SEGMENT: {
      if (q & 0x400) {
        // The constraint is measured from the point before the first selected one. If point 0 is
        // selected there is none before it, and the drag stays free.
        LONG first = 0;
        while (first < count && !shape->IsPointSelected(first)) ++first;
        if (first > 0 && first < count) {
          double ax, ay;
          shape->GetPoint(first - 1, &ax, &ay);
          ConstrainDrag(ax, ay, &mx, &my);
        }
      }
      for (LONG i = 0; i < count; ++i) {
        if (!shape->IsPointSelected(i)) continue;
        double ix, iy;
        shape->GetPoint(i, &ix, &iy);
        // Each selected point moves by the step since the last move instead of jumping to the
        // pointer, so a group keeps its form.
        shape->SetPoint(i, ix + mx - last[0], iy + my - last[1]);
      }
      break;
    }
    case POLYGON_FIRST_HANDLE:
    case POLYGON_SECOND_HANDLE: {
      const bool first = pressKind == POLYGON_FIRST_HANDLE;
      double t[2][2];
      // Both handles are read first, because SetTangents writes both and an unlinked one has to go
      // back unchanged.
      shape->GetTangents(currentIndex, &t[0][0], &t[0][1], &t[1][0], &t[1][1]);
      double* dragged = t[first ? 0 : 1];
      double* other = t[first ? 1 : 0];
      dragged[0] = mx, dragged[1] = my;
      if (q & 0x400) ConstrainDrag(px, py, &dragged[0], &dragged[1]);
      if (handlesLinked) {
        if (pointClicked) {
          other[0] = 2 * px - dragged[0], other[1] = 2 * py - dragged[1];
        } else {
          // The other handle keeps its length and turns to the opposite side (y grows down).
          const double length = std::hypot(other[0] - px, other[1] - py);
          const double angle = GetVectorAngle(dragged[0] - px, dragged[1] - py);
          // With the dragged handle straight to the right the angle is 0, so another handle of
          // length 5 lands at px - 5, py.
          other[0] = px - length * std::cos(angle), other[1] = py + length * std::sin(angle);
        }
      }
      shape->SetTangents(currentIndex, t[0][0], t[0][1], t[1][0], t[1][1]);
      shape->Rebuild();
      break;
    }
    default: return;
  }
  Rerender();
  // Stores the constrained position, not the raw pointer, so the next step is counted from where
  // the points really went.
  last[0] = mx, last[1] = my;
}

void PolygonTool::MouseUp(Document*, double, double, ULONG) {
  // 4.
  buttonDown = 0;
  if (!object || pressKind != POLYGON_CLOSE) return;
  // The preview is taken off the frame and live cleared, so the commit is told that the frame does
  // not hold the shape.
  RestoreFrameBufferRect();
  ResetDirtyRects();
  live = 0;
  FinishPolygon(false);
}

void PolygonTool::HoverTest(double x, double y) {
  // 5.
  DocumentWindow* w = Window();
  double mx = x, my = y;
  // Points and handles are compared in window pixels, so their boxes keep the same size at any
  // zoom. FindSegmentAt below is given the document position instead.
  ViewTransformPoint(w, &mx, &my);
  hoverKind = POLYGON_ADD;
  LONG cursor = TOOL_CURSOR_DEFAULT;
  const LONG count = shape->GetPointCount();
  bool hit = false;
  for (LONG i = 0; i < count && !hit; ++i) {
    double px, py;
    shape->GetPoint(i, &px, &py);
    ViewTransformPoint(w, &px, &py);
    // A point is tested before its own handles, so a handle lying on its point yields to it. Where
    // boxes overlap, the lowest index wins.
    if (Near(mx, my, px, py)) {
      hit = true;
      // With a single point there is no outline to close, so pressing it only selects or drags it.
      if (i == 0 && count > 1) {
        hoverKind = POLYGON_CLOSE, hoverIndex = 0, cursor = POLYGON_CURSOR_CLOSE;
      } else {
        hoverKind = POLYGON_POINT, hoverIndex = i, cursor = TOOL_CURSOR_ARROW;
      }
      break;
    }
    // Handles are drawn for selected points only, so no others can be hit.
    if (!shape->IsPointSelected(i)) continue;
    double h[2][2];
    shape->GetTangents(i, &h[0][0], &h[0][1], &h[1][0], &h[1][1]);
    for (int k = 0; k < 2 && !hit; ++k) {
      ViewTransformPoint(w, &h[k][0], &h[k][1]);
      if (Near(mx, my, h[k][0], h[k][1])) {
        hit = true;
        hoverKind = k == 0 ? POLYGON_FIRST_HANDLE : POLYGON_SECOND_HANDLE, hoverIndex = i, cursor = TOOL_CURSOR_ARROW;
      }
    }
  }
  double t = 0;
  // Segments come last: a point or handle lying on the curve takes precedence over inserting a new
  // point.
  if (!hit && shape->FindSegmentAt(x, y, &t)) {
    hoverKind = POLYGON_SEGMENT, hoverIndex = (LONG)std::trunc(t), cursor = POLYGON_CURSOR_INSERT;
    segmentParameter = t;
  }
  SetCursor(cursor);
}

void PolygonTool::Rerender() {
  // 6.
  Document* d = document;
  DocumentWindow* w = Window();
  if (!d || !object || !shape) return;
  const bool selectionObject = object->flags & OBJECT_SELECTION;
  RestoreFrameBufferRect();
  // Copied before the reset, because the area of the previous picture must be redrawn along with
  // that of the new one.
  const QkRect kept = selectionObject ? d->renderDirty : d->displayDirty;
  ResetDirtyRects();
  // One point has no segment to render or outline, so only its box and handles are drawn.
  if (shape->GetPointCount() == 1) {
    OverlayErase(w, OVERLAY_TOOL_FEEDBACK, 0);
    RedrawDocumentRect(d, &kept);
    DrawHandles();
    ViewFlushDirtyRect(w);
    live = 0;
    return;
  }
  // Only the Polygon tool draws the shape itself while it is built.
  if (number == TOOL_POLYGON && shape->Render(TOOL_PREVIEW_BUDGET, 0)) {
    OverlayErase(w, OVERLAY_TOOL_FEEDBACK, 0);
    live = 1;
    if (!selectionObject) {
      // The old area is included so that places the shape has moved away from are redrawn as well.
      const QkRect both = UnionRect(kept, d->displayDirty);
      RedrawDocumentRect(d, &both);
    }
  } else {
    OverlayErase(w, OVERLAY_TOOL_FEEDBACK, 0);
    // Removes what an unsuccessful preview may have left in the frame; the outline below then
    // stands in for the shape.
    RestoreFrameBufferRect();
    // Read before live is cleared: the document needs redrawing only if the frame showed the shape
    // until now.
    const bool wasLive = live;
    live = 0;
    if (wasLive) {
      const QkRect both = UnionRect(kept, d->displayDirty);
      RedrawDocumentRect(d, &both);
    }
  }
  OverlayErase(w, OVERLAY_TOOL_FEEDBACK, 0);
  DrawFeedback();
  ViewFlushDirtyRect(w);
}

void PolygonTool::DrawFeedback() {
  if (!shape || !Window()) return;
  shape->DrawOutline();
  DrawHandles();
}

void PolygonTool::DrawHandles() {
  DocumentWindow* w = Window();
  if (!shape || !w || !OverlayBegin(w, OVERLAY_TOOL_FEEDBACK, 0, nullptr)) return;
  const LONG count = shape->GetPointCount();
  for (LONG i = 0; i < count; ++i) {
    double px, py;
    shape->GetPoint(i, &px, &py);
    ViewTransformPoint(w, &px, &py);
    const bool selected = shape->IsPointSelected(i);
    PlotBox(px, py, selected);
    if (!selected) continue;
    double h[2][2];
    shape->GetTangents(i, &h[0][0], &h[0][1], &h[1][0], &h[1][1]);
    for (auto& handle : h) {
      ViewTransformPoint(w, &handle[0], &handle[1]);
      // Truncated as in PlotBox, so that the line ends in the middle of both boxes.
      OverlayLineContrast(std::trunc(px), std::trunc(py), std::trunc(handle[0]), std::trunc(handle[1]), 0);
      PlotBox(handle[0], handle[1], false);
    }
  }
  OverlayEnd();
}

LONG PolygonTool::Key(LONG, LONG code, ULONG q) {
  // 7.
  if ((q & (0x200 | 0x400 | 0x800 | 0x1000 | 0x4000)) || !object) return 0;
  switch (code) {
    case QK_KEY_DELETE:
    case QK_KEY_BACKSPACE: {
      // Goes backwards, since removing a point moves down the ones after it and a forward loop
      // would skip some.
      for (LONG i = shape->GetPointCount() - 1; i >= 0; --i)
        if (shape->IsPointSelected(i)) shape->RemovePoint(i);
      shape->Rebuild();
      // The last remaining point becomes selected, so pressing the key repeatedly eats the polygon
      // from its end.
      if (shape->GetPointCount() > 0) shape->SelectPoint(shape->GetPointCount() - 1, 1);
      currentIndex = shape->GetPointCount() - 1;
      Rerender();
      return 1;
    }
    case QK_KEY_RETURN:
    case QK_KEY_ESCAPE:
    case QK_KEY_ENTER:
      // Finished, and still offered to whoever takes the key next.
      FinishPolygon(true);
      return 0;
    default: return 0;
  }
}

void PolygonTool::FinishPolygon(bool close) {
  // 8.
  ObjectNode* done = object;
  CurveShape* s = shape;
  Document* d = document;
  DocumentWindow* w = Window();
  // Cleared before anything else happens, so a change notice arriving during the commit finds no
  // object and Listen returns at once.
  object = nullptr, shape = nullptr;
  buttonDown = 0;
  if (!done) return;
  if (d) d->flags &= ~DOC_POLYGON_GESTURE;
  // Filled polygons and selections are closed even when a key ends them early; the plain polygon
  // stays open. MouseUp passes false because its outline is closed already.
  if (close && extraFlags & 0x2) {
    s->flags |= SHAPE_CLOSED;
    s->Rebuild();
  }
  OverlayErase(w, OVERLAY_TOOL_FEEDBACK, 1);
  SetCursor(TOOL_CURSOR_DEFAULT);
  hoverKind = POLYGON_ADD;
  // Fewer than two points make no shape. The object was never linked back into the document, so it
  // is simply freed.
  if (s->GetPointCount() < 2) {
    if (live) RestoreFrameBufferRect();
    FreeObjectNode(done);
    return;
  }
  // Undoes the unlinking done in MakeObject, and must come before the commit.
  LinkObjectAtFront(d, done);
  CommitToolObject(done, live);
  ViewFlushDirtyRect(w);
}

void PolygonTool::FinishInOwnDocument() {
  Document* own = document;
  if (!IsOpenDocument(own)) {
    // Its document went without telling: the object goes with it.
    ObjectNode* gone = object;
    object = nullptr, shape = nullptr;
    FreeObjectNode(gone);
    return;
  }
  Document* current = CurrentDocument;
  // The commit takes no document argument, so the polygon's own document is made current for its
  // duration and the former one put back afterwards.
  CurrentDocument = own;
  // What the frame shows may have been drawn again since.
  live = 0;
  FinishPolygon(true);
  CurrentDocument = current;
}

void PolygonTool::Listen(ULONG changes, void* self) {
  // 9.
  auto* t = static_cast<PolygonTool*>(self);
  if (!t->object || BuildingToolOptions) return;
  Document* d = t->document;
  if (!IsOpenDocument(d)) {
    t->FinishInOwnDocument();
    return;
  }
  // The polygon is not linked into the document, so it is named the current object afresh on each
  // change.
  d->currentObject = t->object;
  if (changes & (CHANGE_CURRENT_DOCUMENT | CHANGE_CURRENT_TIME)) {
    // Finishing clears object and shape, so the function must return without reaching the code
    // below that uses them.
    t->FinishInOwnDocument();
    PostChange(CHANGE_OBJECT_DATA);
    DispatchChanges();
    return;
  }
  CurveShape* s = t->shape;
  // While the polygon is open, each paint setting that changed is copied into it; the others are
  // left as the shape has them.
  if (changes & CHANGE_DRAW_MODE) {
    s->SetDrawMode(CurrentDrawMode);
    if (PreserveTransparency) s->flags |= SHAPE_PRESERVE_TRANSPARENCY;
    else s->flags &= ~SHAPE_PRESERVE_TRANSPARENCY;
  }
  if (changes & CHANGE_VIEW) s->SetChannelMode(GetCurrentChannelMode());
  if (changes & CHANGE_PAINT_SOURCE) s->SetPaintSource(PaintSource);
  if (changes & CHANGE_FOREGROUND_SET) {
    double color[4];
    GetForegroundColor(color);
    s->SetForeColor(color);
  }
  if (changes & CHANGE_OPACITY) s->SetOpacity(PaintOpacity);
  if (changes & CHANGE_STACKING_ORDER) ResetDirtyRects();
  if (changes & (0x11f0 | CHANGE_STACKING_ORDER)) t->Rerender();
}

void PolygonTool::Finish(LONG) {
  // 10.
  if (!object || CurrentDocument != document) return;
  DocumentWindow* w = Window();
  OverlayErase(w, OVERLAY_OBJECT_OUTLINES, 0);
  OverlayErase(w, OVERLAY_TOOL_FEEDBACK, 0);
  DrawFeedback();
}

void PolygonTool::BuildOptions() {
  // 12.
  const PolygonOptions& o = *static_cast<PolygonOptions*>(options);
  if (number == TOOL_FILLED_POLYGON) {
    AddToolCheckBox(FILLED_POLYGON_ANTI_ALIAS, QK_POS_FIRST, 0, QK_STR(STR_ANTI_ALIAS), o.antiAlias != 0);
  } else if (number == TOOL_POLYGON_SELECT) {
    AddToolCheckBox(POLYGON_SELECT_ANTI_ALIAS, QK_POS_FIRST, 0, QK_STR(STR_ANTI_ALIAS), o.antiAlias != 0);
  } else {
    // The plain polygon has no setting to offer, so a disabled line of text takes the place of the
    // checkbox.
    const TagItem tags[] = {{QK_TAG_DISABLED, 1}, {TAG_DONE, 0}};
    AddGadgetQk(POLYGON_NO_OPTIONS, QK_POS_FIRST, 0, QK_GK_STATIC, 0, QK_STR(STR_NO_TOOL_OPTIONS), tags);
  }
}

void PolygonTool::OptionsEvent(QkEvent* event) {
  if (!event || event->type != QK_EV_GADGET) return;
  if (event->code == FILLED_POLYGON_ANTI_ALIAS || event->code == POLYGON_SELECT_ANTI_ALIAS)
    static_cast<PolygonOptions*>(options)->antiAlias = ToolOptionValue(event) != 0.0 ? 1 : 0;
}
