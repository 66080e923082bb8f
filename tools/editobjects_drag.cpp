// The Edit Objects tool's drags: once a press has found a handle, each move recomputes
// position, pivot and scale from the state saved at the drag's start and the whole offset
// since the press (rotation and control points go by the movement since the previous
// message). Each drag keys its channels at the current frame and is one undo step; the moves
// refresh outlines only, the release renders.
#include <cmath>
#include <initializer_list>
#include <vector>

#include "core/changes.h"
#include "document/channels.h"
#include "document/document.h"
#include "document/grid.h"
#include "document/objectcommands.h"
#include "document/objects.h"
#include "document/undo.h"
#include "engine/brush.h"
#include "engine/engine_services.h"
#include "engine/gradient.h"
#include "objects/curve.h"
#include "objects/shape.h"
#include "tools/editobjects.h"
#include "tools/tool_services.h"
#include "view/docwindow.h"
#include "view/overlay.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegrees = 57.29577951308232;
// A motion-path handle lies a quarter of its tangent from the key.
constexpr double kHandleFactor = 4.0;

enum : ULONG {
  STR_UNDO_POSITION = 8100,
  STR_UNDO_SCALE = 8101,
  STR_UNDO_ROTATION = 8102,
  STR_UNDO_PIVOT = 8109,
  STR_UNDO_CONTROL_POINT = 8110,
  STR_UNDO_INSERT_POINT = 8111,
  STR_UNDO_GRADIENT_DIRECTION = 8114,
  STR_UNDO_KEYPOINT = 8129,
};

ULONG UndoText(LONG kind) {
  switch (kind) {
    case DRAG_MOVE: return STR_UNDO_POSITION;
    case DRAG_ROTATE: return STR_UNDO_ROTATION;
    case DRAG_POINT:
    case DRAG_TANGENT1:
    case DRAG_TANGENT2:
    case DRAG_TANGENTS_PULLED: return STR_UNDO_CONTROL_POINT;
    case DRAG_INSERT_POINT: return STR_UNDO_INSERT_POINT;
    case DRAG_PIVOT: return STR_UNDO_PIVOT;
    case DRAG_GRADIENT_LINE:
    case DRAG_GRADIENT_START:
    case DRAG_GRADIENT_END: return STR_UNDO_GRADIENT_DIRECTION;
    case DRAG_KEYPOINT:
    case DRAG_KEY_TANGENT1:
    case DRAG_KEY_TANGENT2:
    case DRAG_KEY_TANGENTS_PULLED: return STR_UNDO_KEYPOINT;
    default: return EditIsScaleKind(kind) ? (ULONG)STR_UNDO_SCALE : 0u;
  }
}

bool IsPointKind(LONG k) {
  return k == DRAG_POINT || k == DRAG_TANGENT1 || k == DRAG_TANGENT2 || k == DRAG_TANGENTS_PULLED;
}

// The tangents of a motion-path key are its value handles (value per segment): the one
// arriving at the key and the one leaving it, each set through the key's slope at its weight
// so that the channel's next recompute gives the handle exactly that value. A key without a
// neighbour on that side has no such handle and keeps its slope.
void SetKeyInTangent(Channel*, Keypoint* key, double tangent, double* field) {
  KeyInSlopeFromHandle(key, tangent, field);
}
void SetKeyOutTangent(Channel*, Keypoint* key, double tangent, double* field) {
  KeyOutSlopeFromHandle(key, tangent, field);
}

// A frame point in the coordinates of the object's parent group (unchanged at the top).
void ToParent(ObjectNode* o, double* x, double* y) {
  if (o->parent && o->parent->shape) ShapeOf(o->parent)->FrameToObject(x, y);
}

// An object point in the frame, then in the parent group's coordinates: where the position
// is measured.
void ObjectPointInParent(ObjectNode* o, Shape* s, double x, double y, double* px, double* py) {
  s->ObjectToFrame(&x, &y);
  ToParent(o, &x, &y);
  *px = x, *py = y;
}

void ShowChannels(std::initializer_list<Channel*> channels) {
  EngineServices.ShowTimelineChannels(channels.begin(), (LONG)channels.size());
}

double Distance(double ax, double ay, double bx, double by) { return std::hypot(ax - bx, ay - by); }

}  // namespace

// --- Undo and channels -------------------------------------------------------------------------

void EditObjectsTool::RecordDragUndo(LONG kind) {
  const ULONG text = UndoText(kind);
  if (undoRecorded || !text) return;
  RecordSelectedPaintUndoById(text, SNAPSHOT_CHANGED, nullptr);
  undoRecorded = 1;
}

void EditObjectsTool::PrepareDragChannels(LONG kind) {
  if (channelsPrepared) return;
  for (ObjectNode* o = NextSelectedObject(nullptr); o; o = NextSelectedObject(o)) {
    if (!o->shape) continue;
    Shape* s = ShapeOf(o);
    double* saved = o->dragStart;
    s->GetPosition(&saved[0], &saved[1]);
    s->GetScale(&saved[2], &saved[3]);
    saved[4] = s->GetRotation();
    s->GetPivot(&saved[5], &saved[6]);
    // The channels the kind changes are keyed at the current frame.
    if (kind == DRAG_MOVE || EditIsScaleKind(kind)) {
      s->KeyChannel(&s->xPosition);
      s->KeyChannel(&s->yPosition);
    }
    if (EditIsScaleKind(kind)) {
      s->KeyChannel(&s->xScale);
      s->KeyChannel(&s->yScale);
    }
    if (kind == DRAG_ROTATE) s->KeyChannel(&s->rotationChannel);
    if (IsPointKind(kind))
      for (LONG i = 0; i < s->GetPointCount(); ++i)
        if (s->IsPointSelected(i)) s->KeyPoint(i);
    if (kind == DRAG_PIVOT) s->KeyChannel(&s->pivotGroup);
    if (kind == DRAG_KEYPOINT && s == hitShape && pickedX && pickedY) {
      saved[0] = EditKeyValue(&s->xPosition, pickedX);
      saved[1] = EditKeyValue(&s->yPosition, pickedY);
    }
    // In GradientMode the pairs hold the gradient's end (position) and start (scale).
    if (mode == EDIT_GRADIENT && s->gradient) {
      s->KeyChannel(&s->gradient->channels);
      s->GetGradient(&saved[2], &saved[3], &saved[0], &saved[1]);
    }
  }
  channelsPrepared = 1;
}

// --- The press ---------------------------------------------------------------------------------

void EditObjectsTool::PullPointTangents() {
  Shape* s = hitShape;
  const LONG count = s->GetPointCount();
  const LONG i = pointIndex;
  RecordDragUndo(DRAG_POINT);
  s->SetPointKind(i, CURVE_KIND_CURVED);
  s->SetPointKind((i + 1) % count, CURVE_KIND_CURVED);
  double px, py;
  s->GetPoint(i, &px, &py);
  s->SetTangents(i, px, py, px, py);
  // The first point has only a leaving tangent, the last only an arriving one.
  hitKind = i == 0 ? DRAG_TANGENT2 : i == count - 1 ? DRAG_TANGENT1 : DRAG_TANGENTS_PULLED;
  pulled = 1;
  PrepareDragChannels(hitKind);
  MarkObjectChanged(hitObject);
  PostChange(CHANGE_OUTLINES_ONLY);
  DispatchChanges();
  changed = 1;
}

void EditObjectsTool::PullKeyTangents() {
  Shape* s = hitShape;
  Keypoint *kx = pickedX, *ky = pickedY;
  Channel* X = &s->xPosition;
  Channel* Y = &s->yPosition;
  RecordDragUndo(DRAG_KEYPOINT);
  SetKeyInTangent(X, kx, 0.0, &kx->inSlope);
  SetKeyInTangent(Y, ky, 0.0, &ky->inSlope);
  SetKeyOutTangent(X, kx, 0.0, &kx->outSlope);
  SetKeyOutTangent(Y, ky, 0.0, &ky->outSlope);
  RecomputeChannel(X);
  RecomputeChannel(Y);
  const bool first = !EditPrevKey(kx) || !EditPrevKey(ky), last = !EditNextKey(kx) || !EditNextKey(ky);
  hitKind = first ? DRAG_KEY_TANGENT2 : last ? DRAG_KEY_TANGENT1 : DRAG_KEY_TANGENTS_PULLED;
  pulled = 1;
  if (CurrentDocument) s->SetTime(CurrentDocument->currentTime);
  PrepareDragChannels(hitKind);
  MarkObjectChanged(hitObject);
  PostChange(CHANGE_OUTLINES_ONLY);
  DispatchChanges();
  changed = 1;
}

void EditObjectsTool::StartDrag(double x, double y) {
  Document* d = CurrentDocument;
  const ULONG q = downQualifiers;
  bool ended = false;
  const LONG clickedPoint = hitKind == DRAG_POINT || hitKind == DRAG_INSERT_POINT;
  // 1.1 A point goes into the curve where it was clicked, and is then the clicked point.
  if (hitKind == DRAG_INSERT_POINT) {
    if (hitShape && hitShape->kind == SHAPE_KIND_CURVE) {
      RecordDragUndo(DRAG_INSERT_POINT);
      static_cast<CurveShape*>(hitShape)->InsertPoint(x, y, insertion);
      pointIndex = (LONG)std::trunc(insertion) + 1;
      hitKind = DRAG_POINT;
      cursorId = EDIT_CURSOR_MOVE;
      SetDocumentWindowCursor(cursorId);
      PostChange(CHANGE_OBJECT_DATA);
      DispatchChanges();
    } else {
      hitKind = DRAG_NONE;
    }
  }
  // 1.2 A tangent handle: the pair moves together unless the alternate link is asked for or
  // they are not opposite each other.
  if (hitKind == DRAG_TANGENT1 || hitKind == DRAG_TANGENT2) {
    double px, py, t1x, t1y, t2x, t2y;
    hitShape->GetPoint(pointIndex, &px, &py);
    hitShape->GetTangents(pointIndex, &t1x, &t1y, &t2x, &t2y);
    linked = (q & QK_QUAL_META) ? 0 : 1;
    const double apart = std::fabs(GetVectorAngle(t2x - px, t2y - py) - GetVectorAngle(t1x - px, t1y - py)) - kPi;
    if (apart * apart >= 0.0001) linked = !linked;
  }
  // 1.3 The same for a motion-path key's tangents.
  if ((hitKind == DRAG_KEY_TANGENT1 || hitKind == DRAG_KEY_TANGENT2) && pickedX && pickedY) {
    linked = (q & QK_QUAL_META) ? 0 : 1;
    const double a1 = GetVectorAngle(EditKeyTangent1(pickedX), EditKeyTangent1(pickedY));
    const double a2 = GetVectorAngle(EditKeyTangent2(pickedX), EditKeyTangent2(pickedY));
    if ((a1 - a2) * (a1 - a2) >= 0.0001) linked = !linked;
  }
  // 1.4 and the clicked point: the drag starts from the point itself; the alternate key
  // pulls its tangents out.
  if (hitKind == DRAG_POINT && hitShape) {
    hitShape->GetPoint(pointIndex, &last[0], &last[1]);
    if ((q & QK_QUAL_META) && hitShape->GetPointCount() > 0) PullPointTangents();
  }
  ClickedPoint(q, clickedPoint, &ended);
  // 1.5 A key with the alternate key: its tangents pulled out of it.
  if (hitKind == DRAG_KEYPOINT && (q & QK_QUAL_META) && pickedX && pickedY && pickedX->kind == KEY_HERMITE &&
      pickedY->kind == KEY_HERMITE && !EditStill(&hitShape->xPosition) && !EditStill(&hitShape->yPosition))
    PullKeyTangents();
  // The object's body with the constrain key: it leaves the selection.
  if (hitKind == DRAG_MOVE && (q & QK_QUAL_SHIFT) && hitObject) {
    hitObject->flags &= ~OBJECT_SELECTED;
    if (d->currentObject == hitObject) {
      d->currentObject = NextSelectedObject(nullptr);
      PostChange(CHANGE_OBJECT_SELECTION);
    }
    PostChange(CHANGE_OBJECT_DATA);
    DispatchChanges();
    RedrawFeedback();
    if (CurrentDocumentWindow) ViewFlushDirtyRect(CurrentDocumentWindow);
    hitKind = DRAG_NONE;
    return;
  }
  if (ended) return;
  if (!hitKind) {
    PickObject(x, y, q);
    if (dragKind == DRAG_MARQUEE || !hitKind) return;
  }
  // 1.6
  dragKind = hitKind;
  if (dragKind >= DRAG_SCALE_TOP_LEFT && dragKind <= DRAG_ROTATE) {
    RecordDragUndo(dragKind);
    PrepareDragChannels(dragKind);
  }
  Shape* s = hitShape;
  switch (dragKind) {
    case DRAG_MOVE:
    case DRAG_KEYPOINT:
    case DRAG_KEY_TANGENT1:
    case DRAG_KEY_TANGENT2: ShowChannels({&s->xPosition, &s->yPosition}); break;
    case DRAG_ROTATE: ShowChannels({&s->rotationChannel}); break;
    case DRAG_PIVOT: ShowChannels({&s->pivotXChannel, &s->pivotYChannel}); break;
    case DRAG_POINT: s->SelectPointChannel(pointIndex, 1); break;
    case DRAG_TANGENT1: s->SelectPointChannel(pointIndex, 2); break;
    case DRAG_TANGENT2: s->SelectPointChannel(pointIndex, 3); break;
    case DRAG_GRADIENT_LINE:
      if (Gradient* g = s->gradient) ShowChannels({&g->startXChannel, &g->startYChannel, &g->endXChannel, &g->endYChannel});
      break;
    case DRAG_GRADIENT_START:
      if (Gradient* g = s->gradient) ShowChannels({&g->startXChannel, &g->startYChannel});
      break;
    case DRAG_GRADIENT_END:
      if (Gradient* g = s->gradient) ShowChannels({&g->endXChannel, &g->endYChannel});
      break;
    default:
      if (EditIsScaleKind(dragKind)) ShowChannels({&s->xScale, &s->yScale});
      break;
  }
  if (dragKind == DRAG_ROTATE) {
    double px, py;
    s->GetPivot(&px, &py);
    s->ObjectToFrame(&px, &py);
    previousAngle = GetVectorAngle(x - px, y - py);
  }
  UpdateOptions();
  ToolServices.TrackerRefreshParentList();
}

// --- Duplicating by dragging -------------------------------------------------------------------

void EditObjectsTool::DuplicateSelection() {
  Document* d = CurrentDocument;
  if (!d) return;
  std::vector<ObjectNode*> sources;
  for (ObjectNode* o = NextSelectedObject(nullptr); o; o = NextSelectedObject(o)) sources.push_back(o);
  SuspendChanges();
  ObjectNode* currentCopy = nullptr;
  ObjectNode* hitCopy = nullptr;
  Shape* hitShapeCopy = nullptr;
  for (auto it = sources.rbegin(); it != sources.rend(); ++it) {
    ObjectNode* source = *it;
    ObjectNode* copy = CloneObjectNode(source, 0, 1);
    // A copy that cannot be made is left out; its source stays selected.
    if (!copy) continue;
    LinkObjectAtFront(d, copy);
    copy->flags |= OBJECT_SELECTED;
    if (source == d->currentObject) currentCopy = copy;
    source->flags &= ~OBJECT_SELECTED;
    if (source == hitObject) {
      hitCopy = copy;
      // The grabbed member's copy sits at the same place in the copied group.
      if (hitShape && hitShape->object == source) hitShapeCopy = ShapeOf(copy);
      for (ObjectNode *a = NextObjectInSubtree(nullptr, source), *b = NextObjectInSubtree(nullptr, copy); a && b;
           a = NextObjectInSubtree(a, source), b = NextObjectInSubtree(b, copy))
        if (hitShape && a->shape == hitShape) hitShapeCopy = ShapeOf(b);
    }
  }
  FinishDuplicate(d, currentCopy);
  // The copies are what the rest of the drag moves.
  if (hitCopy) {
    hitObject = hitCopy;
    hitShape = hitShapeCopy ? hitShapeCopy : ShapeOf(hitCopy);
  }
  duplicated = 1;
  undoRecorded = 1;
}

// --- Each move ---------------------------------------------------------------------------------

void EditObjectsTool::DragMessage(double x, double y, ULONG q) {
  Document* d = CurrentDocument;
  if (!d) return;
  LONG kind = dragKind;
  // 2.1 Only the moves of a drag move points, keys and bodies.
  if ((kind == DRAG_MOVE || (kind >= DRAG_POINT && kind <= DRAG_KEY_TANGENT2)) && !(q & QK_QUAL_DRAG)) return;
  // 2.2
  if (kind == DRAG_MOVE && (q & QK_QUAL_ALT) && (downQualifiers & QK_QUAL_ALT) && !duplicated) DuplicateSelection();
  // 2.3
  RecordDragUndo(kind);
  PrepareDragChannels(kind);
  changed = 1;
  // 2.4
  if (kind == DRAG_ROTATE && hitShape) {
    double px, py;
    hitShape->GetPivot(&px, &py);
    hitShape->ObjectToFrame(&px, &py);
    currentAngle = GetVectorAngle(x - px, y - py);
  }
  // 2.5 Pulled tangents: the one on the mouse's side of the point or key.
  if (kind == DRAG_TANGENTS_PULLED && hitShape) {
    double px, py, qx, qy;
    hitShape->GetPoint(pointIndex, &px, &py);
    hitShape->GetPoint(pointIndex - 1, &qx, &qy);
    kind = dragKind = Distance(x, y, qx, qy) < Distance(px, py, qx, qy) ? DRAG_TANGENT1 : DRAG_TANGENT2;
  }
  if (kind == DRAG_KEY_TANGENTS_PULLED && hitShape && pickedX && pickedY) {
    Keypoint *px = EditPrevKey(pickedX), *py = EditPrevKey(pickedY);
    double mx = x, my = y;
    EditFrameToGroups(hitShape, pickedX->frame, &mx, &my);
    EditRestoreGroupTimes(hitShape);
    const double kx = EditKeyValue(&hitShape->xPosition, pickedX), ky = EditKeyValue(&hitShape->yPosition, pickedY);
    const double qx = px ? EditKeyValue(&hitShape->xPosition, px) : kx, qy = py ? EditKeyValue(&hitShape->yPosition, py) : ky;
    kind = dragKind = Distance(mx, my, qx, qy) < Distance(kx, ky, qx, qy) ? DRAG_KEY_TANGENT1 : DRAG_KEY_TANGENT2;
  }
  // 2.6 Handles land on the grid; a move snaps its result, a turn nothing.
  if (kind != DRAG_MOVE && kind != DRAG_ROTATE) SnapToGrid(&x, &y);
  // The grabbed point constrained against its neighbour; every selected point follows it.
  if (kind == DRAG_POINT && (q & QK_QUAL_SHIFT) && hitShape) {
    const LONG count = hitShape->GetPointCount();
    const LONG n = pointIndex > 0 ? pointIndex - 1 : ((hitShape->flags & SHAPE_CLOSED) ? count - 1 : 1);
    if (count > 1 && !hitShape->IsPointSelected(n)) {
      double nx, ny;
      hitShape->GetPoint(n, &nx, &ny);
      ConstrainDrag(nx, ny, &x, &y);
    }
  }
  // 2.7
  const bool restore = !(kind == DRAG_POINT || kind == DRAG_KEYPOINT || kind == DRAG_KEY_TANGENT1 ||
                         kind == DRAG_KEY_TANGENT2 || mode == EDIT_GRADIENT || duplicated);
  for (ObjectNode* o = NextSelectedObject(nullptr); o; o = NextSelectedObject(o)) {
    if (!o->shape) continue;
    Shape* s = ShapeOf(o);
    MarkObjectChanged(o);
    const double* saved = o->dragStart;
    if (restore) {
      s->SetScale(saved[2], saved[3]);
      s->SetPivot(saved[5], saved[6]);
      s->SetPosition(saved[0], saved[1]);
    }
    // Every object measures the offset along the grabbed object's axes.
    double sx = start[0], sy = start[1], mx = x, my = y;
    const bool align = s != hitShape && kind != DRAG_ROTATE && hitObject;
    if (align) {
      s->rotation = hitObject->dragStart[4];
      s->UpdateMatrix();
    }
    s->FrameToObject(&sx, &sy);
    s->FrameToObject(&mx, &my);
    if (align) {
      s->rotation = saved[4];
      s->UpdateMatrix();
    }
    ApplyKindRule(o, s, x, y, q, sx - mx, sy - my);
  }
  // 2.8
  if (kind == DRAG_ROTATE) previousAngle = currentAngle;
  PostChange(CHANGE_OUTLINES_ONLY);
  DispatchChanges();
  last[0] = x, last[1] = y;
}

void EditObjectsTool::ApplyKindRule(ObjectNode* o, Shape* s, double x, double y, ULONG q, double dx, double dy) {
  double* saved = o->dragStart;
  const LONG kind = dragKind;
  if (kind == DRAG_MOVE) {
    double ax = start[0], ay = start[1], bx = x, by = y;
    ToParent(o, &ax, &ay);
    ToParent(o, &bx, &by);
    if (q & QK_QUAL_SHIFT) ConstrainDrag(ax, ay, &bx, &by);
    double nx = saved[0] + (bx - ax), ny = saved[1] + (by - ay);
    SnapToGrid(&nx, &ny);
    if (!duplicated) {
      s->SetPosition(nx, ny);
    } else {
      // A copy takes its whole motion path along.
      double cx, cy;
      s->GetPosition(&cx, &cy);
      s->MoveBy(nx - cx, ny - cy);
    }
    return;
  }
  if (EditIsScaleKind(kind)) {
    double x0, y0, w, h;
    EditBoxInObject(s, &x0, &y0, &w, &h);
    const double s0x = saved[2], s0y = saved[3];
    double sx = s0x, sy = s0y, anchorX = x0, anchorY = y0;
    const bool left = kind == DRAG_SCALE_TOP_LEFT || kind == DRAG_SCALE_LEFT || kind == DRAG_SCALE_BOTTOM_LEFT;
    const bool right = kind == DRAG_SCALE_TOP_RIGHT || kind == DRAG_SCALE_RIGHT || kind == DRAG_SCALE_BOTTOM_RIGHT;
    const bool top = kind == DRAG_SCALE_TOP_LEFT || kind == DRAG_SCALE_TOP || kind == DRAG_SCALE_TOP_RIGHT;
    const bool bottom = kind == DRAG_SCALE_BOTTOM_LEFT || kind == DRAG_SCALE_BOTTOM || kind == DRAG_SCALE_BOTTOM_RIGHT;
    // The opposite side stays: the anchor.
    if (left) sx = (w + dx) * s0x / w, anchorX = x0 + w;
    if (right) sx = (w - dx) * s0x / w, anchorX = x0;
    if (top) sy = (h + dy) * s0y / h, anchorY = y0 + h;
    if (bottom) sy = (h - dy) * s0y / h, anchorY = y0;
    if (!top && !bottom) anchorY = y0 + h;
    // A side without extent cannot be scaled.
    if (w == 0) sx = 1.0;
    if (h == 0) sy = 1.0;
    if (q & QK_QUAL_SHIFT) {
      const bool corner = (left || right) && (top || bottom);
      if (corner) {
        const double m = std::fmax(std::fabs(sx), std::fabs(sy));
        sx = std::copysign(m, sx), sy = std::copysign(m, sy);
      } else if (top || bottom) {
        sx = std::copysign(std::fabs(sy), sx);
      } else {
        sy = std::copysign(std::fabs(sx), sy);
      }
    }
    double bx, by, ax, ay;
    ObjectPointInParent(o, s, anchorX, anchorY, &bx, &by);
    s->SetScale(sx, sy);
    ObjectPointInParent(o, s, anchorX, anchorY, &ax, &ay);
    if (!(q & QK_QUAL_META)) s->SetPosition(saved[0] - (ax - bx), saved[1] - (ay - by));
    return;
  }
  switch (kind) {
    case DRAG_ROTATE: {
      double da = currentAngle - previousAngle;
      if (da > kPi) da -= 2 * kPi;
      else if (da < -kPi) da += 2 * kPi;
      if (!(q & QK_QUAL_SHIFT)) {
        const double r = s->GetRotation() + da;
        s->SetRotation(r);
        saved[4] = r;
      } else {
        // In 45-degree steps of the whole degrees turned.
        saved[4] += da;
        const double degrees = std::trunc(saved[4] * kDegrees);
        s->SetRotation(std::round(degrees / 45.0) * 45.0 / kDegrees);
      }
      return;
    }
    case DRAG_POINT: {
      const double ox = x - last[0], oy = y - last[1];
      for (LONG i = s->GetPointCount() - 1; i >= 0; --i) {
        if (!s->IsPointSelected(i)) continue;
        double px, py;
        s->GetPoint(i, &px, &py);
        s->SetPoint(i, px + ox, py + oy);
      }
      return;
    }
    case DRAG_PIVOT: {
      // The pivot follows the mouse; the drawing stays where it is.
      double o1x, o1y, o2x, o2y;
      ObjectPointInParent(o, s, 0, 0, &o1x, &o1y);
      if (q & QK_QUAL_SHIFT) ConstrainDrag(0, 0, &dx, &dy);
      s->SetPivot(saved[5] - dx, saved[6] - dy);
      ObjectPointInParent(o, s, 0, 0, &o2x, &o2y);
      s->SetPosition(saved[0] - (o2x - o1x), saved[1] - (o2y - o1y));
      return;
    }
    case DRAG_TANGENT1:
    case DRAG_TANGENT2:
      if (s == hitShape) DragTangent(x, y, q);
      return;
    case DRAG_GRADIENT_LINE:
    case DRAG_GRADIENT_START:
    case DRAG_GRADIENT_END: {
      if (!s->gradient) return;
      double ax = start[0], ay = start[1], bx = x, by = y;
      if (kind == DRAG_GRADIENT_LINE && (q & QK_QUAL_SHIFT)) ConstrainDrag(ax, ay, &bx, &by);
      s->FrameToObject(&ax, &ay);
      s->FrameToObject(&bx, &by);
      const double ox = bx - ax, oy = by - ay;
      double startX = saved[2], startY = saved[3], endX = saved[0], endY = saved[1];
      if (kind == DRAG_GRADIENT_LINE) {
        startX += ox, startY += oy, endX += ox, endY += oy;
      } else if (kind == DRAG_GRADIENT_START) {
        startX += ox, startY += oy;
        if (q & QK_QUAL_SHIFT) ConstrainDrag(endX, endY, &startX, &startY);
      } else {
        endX += ox, endY += oy;
        if (q & QK_QUAL_SHIFT) ConstrainDrag(startX, startY, &endX, &endY);
      }
      s->SetGradient(startX, startY, endX, endY);
      return;
    }
    case DRAG_KEYPOINT:
      if (s == hitShape) DragKey(x, y, q);
      return;
    case DRAG_KEY_TANGENT1:
    case DRAG_KEY_TANGENT2:
      if (s == hitShape) DragKeyTangent(x, y, q);
      return;
    default: return;
  }
}

void EditObjectsTool::DragTangent(double x, double y, ULONG q) {
  Shape* s = hitShape;
  double px, py, t[4];
  s->GetPoint(pointIndex, &px, &py);
  s->GetTangents(pointIndex, &t[0], &t[1], &t[2], &t[3]);
  if (q & QK_QUAL_SHIFT) ConstrainDrag(px, py, &x, &y);
  double* dragged = dragKind == DRAG_TANGENT1 ? &t[0] : &t[2];
  double* other = dragKind == DRAG_TANGENT1 ? &t[2] : &t[0];
  dragged[0] = x, dragged[1] = y;
  if (linked) {
    if (pulled) {
      other[0] = 2 * px - x, other[1] = 2 * py - y;
    } else {
      // The other keeps its length and points away from the mouse.
      const double length = Distance(other[0], other[1], px, py), a = GetVectorAngle(x - px, y - py);
      other[0] = px - length * std::cos(a), other[1] = py + length * std::sin(a);
    }
  }
  s->SetTangents(pointIndex, t[0], t[1], t[2], t[3]);
}

void EditObjectsTool::DragKey(double x, double y, ULONG q) {
  Shape* s = hitShape;
  Keypoint *kx = pickedX, *ky = pickedY;
  if (!kx || !ky || !CurrentDocument) return;
  Channel* X = &s->xPosition;
  Channel* Y = &s->yPosition;
  const double frame = EditStill(X) ? ky->frame : kx->frame;
  double ax = start[0], ay = start[1], bx = x, by = y;
  EditFrameToGroups(s, frame, &ax, &ay);
  EditFrameToGroups(s, frame, &bx, &by);
  EditRestoreGroupTimes(s);
  if (q & QK_QUAL_SHIFT) ConstrainDrag(ax, ay, &bx, &by);
  const double* saved = s->object->dragStart;
  double nx = saved[0] + (bx - ax), ny = saved[1] + (by - ay);
  SnapToGrid(&nx, &ny);
  if (EditStill(X)) *X->value = nx;
  else kx->value = nx;
  if (EditStill(Y)) *Y->value = ny;
  else ky->value = ny;
  RecomputeChannel(X);
  RecomputeChannel(Y);
  s->SetTime(CurrentDocument->currentTime);
}

void EditObjectsTool::DragKeyTangent(double x, double y, ULONG q) {
  Shape* s = hitShape;
  Keypoint *kx = pickedX, *ky = pickedY;
  if (!kx || !ky || !CurrentDocument) return;
  Channel* X = &s->xPosition;
  Channel* Y = &s->yPosition;
  const double kvx = EditKeyValue(X, kx), kvy = EditKeyValue(Y, ky);
  double mx = x, my = y;
  EditFrameToGroups(s, kx->frame, &mx, &my);
  EditRestoreGroupTimes(s);
  if (q & QK_QUAL_SHIFT) ConstrainDrag(kvx, kvy, &mx, &my);
  const bool first = dragKind == DRAG_KEY_TANGENT1;
  // The handle lies a quarter of its tangent from the key.
  const double tx = first ? kHandleFactor * (kvx - mx) : kHandleFactor * (mx - kvx);
  const double ty = first ? kHandleFactor * (kvy - my) : kHandleFactor * (my - kvy);
  double ox = first ? EditKeyTangent2(kx) : EditKeyTangent1(kx);
  double oy = first ? EditKeyTangent2(ky) : EditKeyTangent1(ky);
  if (linked) {
    if (pulled) {
      ox = tx, oy = ty;
    } else {
      const double length = std::hypot(ox, oy), a = GetVectorAngle(tx, ty);
      ox = length * std::cos(a), oy = -length * std::sin(a);
    }
  }
  const double t1x = first ? tx : ox, t1y = first ? ty : oy, t2x = first ? ox : tx, t2y = first ? oy : ty;
  // Unlinked, the other tangent stays as it is.
  if (first || linked) {
    SetKeyInTangent(X, kx, t1x, &kx->inSlope);
    SetKeyInTangent(Y, ky, t1y, &ky->inSlope);
  }
  if (!first || linked) {
    SetKeyOutTangent(X, kx, t2x, &kx->outSlope);
    SetKeyOutTangent(Y, ky, t2y, &ky->outSlope);
  }
  RecomputeChannel(X);
  RecomputeChannel(Y);
  s->SetTime(CurrentDocument->currentTime);
}

// --- The release -------------------------------------------------------------------------------

void EditObjectsTool::EndDrag(double x, double y) {
  // The final state saved and keyed; a click that changed nothing keys nothing either.
  if (undoRecorded) {
    channelsPrepared = 0;
    PrepareDragChannels(dragKind);
  }
  dragKind = DRAG_NONE;
  cursorId = EDIT_CURSOR_ARROW;
  SetDocumentWindowCursor(cursorId);
  if (!changed) return;
  for (ObjectNode* o = NextSelectedObject(nullptr); o; o = NextSelectedObject(o))
    if (o->parent && o->parent->shape) o->parent->shape->Rebuild();
  PostChange(CHANGE_APPEARANCE | CHANGE_OBJECT_DATA);
  DispatchChanges();
  UpdateOptions();
  last[0] = x, last[1] = y;
}
