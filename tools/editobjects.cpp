// The Edit Objects tool: the tool object, its modes and options gadgets, the handle hit tests
// that decide what lies under the mouse (and set the pointer), and what a click or a marquee
// selects.
#include "tools/editobjects.h"

#include <cmath>
#include <cstdlib>
#include <utility>

#include "core/changes.h"
#include "document/channels.h"
#include "document/document.h"
#include "document/objects.h"
#include "engine/brush.h"
#include "engine/drawmodes.h"
#include "engine/gradient.h"
#include "engine/masks.h"
#include "objects/curve.h"
#include "objects/shape.h"
#include "tools/tool_services.h"
#include "view/docwindow.h"
#include "view/overlay.h"

namespace {

// UpdateOptions makes this palette current before it touches the mode gadgets.
constexpr LONG kToolOptionsPalette = 11;
constexpr double kDegrees = 57.29577951308232;
// The changes that make the tool work out its gadget states again. EditObjectsChanged ignores a
// notice that carries none of them.
constexpr ULONG kWatched = CHANGE_OBJECT_SELECTION | CHANGE_APPEARANCE | CHANGE_OBJECT_DATA | CHANGE_CURRENT_DOCUMENT;

// The nominal angle (degrees, counter-clockwise) of each scale handle, kinds 3..10.
constexpr LONG kNominalAngle[] = {135, 90, 45, 180, 0, 225, 270, 315};

// The window pointer is the tool's kept one.
void ShowPointer(const Tool* t) {
  // While an options group is being built the canvas pointer stays as it is, since the tool then
  // need not be the one in use.
  if (!BuildingToolOptions) SetDocumentWindowCursor(t->cursorId);
}

// The pointer of a scale handle at the object's turn and mirroring.
LONG ScalePointer(const Shape* s, LONG kind) {
  // The kind indexes the table directly, so it must be one of 3..10; HitTestHandles checks this
  // with EditIsScaleKind. The turn is in radians and is converted to degrees. A top right handle
  // (45) on an object turned by 90 degrees gives 135, which ends as the downward diagonal.
  LONG d = (LONG)(kNominalAngle[kind - DRAG_SCALE_TOP_LEFT] + TotalRotation(s) * kDegrees);
  // The remainder keeps the sign of a negative angle, so a full turn is added: -390 becomes -30
  // and then 330.
  d %= 360;
  if (d < 0) d += 360;
  LONG pointer;
  // Sectors about 45 degrees wide around the multiples of 45. Opposite sectors share a pointer,
  // because a two-headed arrow looks the same after half a turn: 0 and 180 are both horizontal.
  if (d <= 22 || (d >= 158 && d <= 202) || d >= 338) pointer = EDIT_CURSOR_SIZE_HORIZONTAL;
  else if (d <= 67 || (d >= 203 && d <= 247)) pointer = EDIT_CURSOR_SIZE_DIAGONAL_UP;
  else if (d <= 112 || (d >= 248 && d <= 292)) pointer = EDIT_CURSOR_SIZE_VERTICAL;
  else pointer = EDIT_CURSOR_SIZE_DIAGONAL_DOWN;
  // Mirroring along one axis turns one diagonal into the other and leaves the horizontal and
  // vertical pointers alone. Mirroring along both axes swaps twice and so changes nothing.
  auto swap = [&] {
    if (pointer == EDIT_CURSOR_SIZE_DIAGONAL_UP) pointer = EDIT_CURSOR_SIZE_DIAGONAL_DOWN;
    else if (pointer == EDIT_CURSOR_SIZE_DIAGONAL_DOWN) pointer = EDIT_CURSOR_SIZE_DIAGONAL_UP;
  };
  if (s->scaleX < 0) swap();
  if (s->scaleY < 0) swap();
  return pointer;
}

// The gradient line within 5 pixels, measured along the line's longer extent; whole pixels.
bool NearGradientLine(double mxd, double myd, double sx, double sy, double ex, double ey) {
  LONG x0 = (LONG)std::trunc(sx), y0 = (LONG)std::trunc(sy), x1 = (LONG)std::trunc(ex), y1 = (LONG)std::trunc(ey);
  const LONG mx = (LONG)std::trunc(mxd), my = (LONG)std::trunc(myd);
  // Ordered by x, with y carried along so that the slope is kept. After this y0 may still be
  // greater than y1.
  if (x0 > x1) {
    std::swap(x0, x1);
    std::swap(y0, y1);
  }
  // The strict comparison makes x1 - x0 at least 1 here, so the division below cannot be by zero.
  // A line at exactly 45 degrees takes the other branch.
  if (x1 - x0 > std::labs(y1 - y0)) {
    if (mx < x0 || mx > x1) return false;
    // The line's y at the mouse's x. For (0,0) to (100,50) with the mouse at x 40 this gives 20,
    // so y 15 to 25 hits.
    const LONG y = y0 + (mx - x0) * (y1 - y0) / (x1 - x0);
    return std::labs(my - y) <= 5;
  }
  // Both ends on one pixel: no line to hit.
  if (y1 == y0) return false;
  // Only x was put in order above, so the y range needs its own minimum and maximum.
  if (my < std::min(y0, y1) || my > std::max(y0, y1)) return false;
  const LONG x = x0 + (my - y0) * (x1 - x0) / (y1 - y0);
  return std::labs(mx - x) <= 5;
}

// The point lies in the part of the document the current window shows (whole pixels).
bool InsideWindow(double x, double y) {
  const DocumentWindow* w = CurrentDocumentWindow;
  // Without a window no point counts as inside, which sends the hit tests to the object's box.
  if (!w) return false;
  const LONG ix = (LONG)std::trunc(x), iy = (LONG)std::trunc(y);
  return ix >= w->visible.x && iy >= w->visible.y && ix < w->visible.x + w->visible.width &&
         iy < w->visible.y + w->visible.height;
}

// Whether an object's own hit test can find the point at all: the shapes drawn along a path
// of points (curves, strokes, erasers) paint nothing farther from their points' box than the
// brush reaches, however it is turned, stretched or offset from its handle. Walking a
// thousand objects, most are passed over here without building their paths.
bool MayCover(const Shape* s, double x, double y) {
  if (s->kind != SHAPE_KIND_CURVE && s->kind != SHAPE_KIND_STROKE && s->kind != SHAPE_KIND_ERASER) return true;
  double c[8];
  s->GetCorners(c);
  // The least margin in pixels, kept even when there is no brush to measure.
  double reach = 4;
  if (const Brush* b = s->brush ? s->brush : CurrentBrush) {
    // A ratio and its inverse stretch equally far, so the larger is taken: 0.25 and 4 both give 4.
    // Zero or a negative value counts as 1.
    const double aspect = b->aspect > 0 ? std::fmax(b->aspect, 1 / b->aspect) : 1;
    // The size scale is fixed point with 65536 as 1.0, so 131072 doubles the reach. Values below
    // 1.0 are raised to 1.0, because too large a reach costs a slower test while too small a one
    // would lose hits.
    const double sizeScale = std::fmax(1.0, b->sizeScale / 65536.0);
    double scale = std::fmax(s->pixelAspect, 1 / s->pixelAspect);
    // The walk starts at the shape's own object and multiplies in the stretch of the groups above
    // it: a shape scaled by 2 in a group scaled by 3 gives 6. Mirroring counts by its size, and
    // shrinking counts as 1.
    for (const ObjectNode* o = s->object; o; o = o->parent)
      if (o->shape) {
        const Shape* t = ShapeOf(o);
        scale *= std::fmax(1.0, std::fmax(std::fabs(t->scaleX), std::fabs(t->scaleY)));
      }
    // A brush of diameter 10 with the other factors at 1 adds 15 to the 4, a reach of 19 pixels.
    reach += 1.5 * b->diameter * aspect * sizeScale * scale;
  }
  // A turned or mirrored object can have its corners in any order, so the upright bounds are taken
  // over all four.
  const double left = std::fmin(std::fmin(c[0], c[2]), std::fmin(c[4], c[6])) - reach;
  const double right = std::fmax(std::fmax(c[0], c[2]), std::fmax(c[4], c[6])) + reach;
  const double top = std::fmin(std::fmin(c[1], c[3]), std::fmin(c[5], c[7])) - reach;
  const double bottom = std::fmax(std::fmax(c[1], c[3]), std::fmax(c[5], c[7])) + reach;
  return x >= left && x <= right && y >= top && y <= bottom;
}

// Where the painted pixels cannot decide (outside the window, or under a faint selection),
// the box decides.
bool PaintedPixelsDecide(const ObjectNode* o, double x, double y) {
  if (!InsideWindow(x, y)) return false;
  // An object flagged as a selection goes by its pixels wherever the window shows the point.
  // Another object needs a selection value of at least 0.3 there: at 0.2 its box decides.
  return (o->flags & OBJECT_SELECTION) || SelectionValueAt((LONG)std::trunc(x), (LONG)std::trunc(y)) >= 0.3;
}

// Climbs to the top of the tree; an object without a parent is its own answer. The argument must
// not be null.
ObjectNode* Outermost(ObjectNode* o) {
  while (o->parent) o = o->parent;
  return o;
}

// A mode gadget's picture in one of its four looks, read once for the run.
QkNativeBitmap* ModePicture(LONG id) {
  static QkNativeBitmap* pictures[16] = {};
  static bool tried[16] = {};
  // Pictures 600 to 615: four gadgets with four looks each.
  const LONG i = id - 600;
  if (i < 0 || i >= 16) return nullptr;
  if (!tried[i]) {
    // Marked before the read, so a picture that could not be had is not asked for again at each
    // call.
    tried[i] = true;
    pictures[i] = GetImageQk(id);
  }
  return pictures[i];
}

// What the mode gadgets show for the selection: the corrected mode, each gadget's
// enabled state and whether it is on.
struct OptionStates {
  // Can differ from the mode passed in, when the selection does not allow that one.
  LONG mode;
  bool enabled[4];  // transform, points, gradient, pivot (gadgets 651..654)
  bool on[4];
};

// Walks the selected shapes once, correcting the mode on the way and gathering what the gadgets
// need. It changes no tool state itself: UpdateOptions stores the corrected mode, while
// BuildOptions just reads the states.
OptionStates ComputeOptionStates(LONG mode) {
  OptionStates s{mode, {}, {}};
  LONG count = 0;
  bool gradientPermitted = true, lastIsWandOrFill = false;
  LONG points = 0;
  if (CurrentDocument) {
    for (ObjectNode* o = NextSelectedObject(nullptr); o; o = NextSelectedObject(o)) {
      if (!o->shape) continue;
      Shape* shape = ShapeOf(o);
      ++count;
      // Holds the count of the last shape walked. The points gadget uses it just when a single
      // shape is selected, so there it is that shape's count.
      points = shape->GetPointCount();
      if (points == 0 && s.mode == EDIT_POINTS) s.mode = EDIT_TRANSFORM;
      // One shape that is not painted with a gradient, or is a selection object, rules gradient
      // mode out for the whole selection.
      if (shape->GetPaintSource() != PAINT_GRADIENT || (o->flags & OBJECT_SELECTION)) {
        gradientPermitted = false;
        if (s.mode == EDIT_GRADIENT) s.mode = EDIT_TRANSFORM;
      }
      lastIsWandOrFill = (shape->flags & (SHAPE_WAND | SHAPE_FILL)) != 0;
    }
  }
  // With no shape selected the loop has corrected nothing, so the mode falls back to transform
  // here.
  if (count == 0) {
    s.mode = EDIT_TRANSFORM;
    gradientPermitted = false;
  }
  s.enabled[0] = count >= 1;
  s.enabled[1] = count == 1 && points >= 1;
  s.enabled[2] = gradientPermitted;
  s.enabled[3] = count >= 1 && !lastIsWandOrFill;
  // An empty selection has the transform mode but shows its gadget released, as that gadget is
  // disabled too.
  s.on[0] = s.mode == EDIT_TRANSFORM && count > 0;
  s.on[1] = s.mode == EDIT_POINTS;
  s.on[2] = s.mode == EDIT_GRADIENT;
  s.on[3] = s.mode == EDIT_PIVOT;
  return s;
}

}  // namespace

// --- What the three parts share --------------------------------------------------------------

Keypoint* EditFirstKey(const Channel* c) {
  // The list ends in a sentinel node whose successor is null. In an empty list the head is that
  // sentinel, so the successor is tested before the node is taken for a key. The cast relies on
  // the node being the first member of Keypoint.
  MinNode* n = c->keys.mlh_Head;
  return (n && n->mln_Succ) ? reinterpret_cast<Keypoint*>(n) : nullptr;
}
Keypoint* EditNextKey(const Keypoint* k) {
  MinNode* n = k->node.mln_Succ;
  return (n && n->mln_Succ) ? reinterpret_cast<Keypoint*>(n) : nullptr;
}
Keypoint* EditPrevKey(const Keypoint* k) {
  // The same test in the other direction: the sentinel before the first key has no predecessor.
  MinNode* n = k->node.mln_Pred;
  return (n && n->mln_Pred) ? reinterpret_cast<Keypoint*>(n) : nullptr;
}
bool EditStill(const Channel* c) { return c->flags & CHANNEL_STATIC; }

void EditToWindow(double* x, double* y) {
  // Converts the point in place. Without a window it stays in document coordinates.
  if (CurrentDocumentWindow) ViewTransformPoint(CurrentDocumentWindow, x, y);
}

namespace {
// The groups around the shape, innermost first.
template <class F>
void ForEachEnclosingGroup(Shape* s, F f) {
  // Starts at the parent, so the shape itself is not visited; a parent without a shape is stepped
  // over.
  for (ObjectNode* o = s->object ? s->object->parent : nullptr; o; o = o->parent)
    if (o->shape) f(ShapeOf(o));
}
// The groups' times set outermost first: each group's matrix takes its parent's.
void SetGroupTimes(Shape* s, double t) {
  // Filled from the innermost group outwards, at most 64 of them, and then walked backwards to set
  // the times.
  Shape* chain[64];
  int n = 0;
  ForEachEnclosingGroup(s, [&](Shape* g) {
    if (n < 64) chain[n++] = g;
  });
  for (int i = n - 1; i >= 0; --i) chain[i]->SetTime(t);
}
Shape* InnermostGroup(Shape* s) {
  return (s->object && s->object->parent && s->object->parent->shape) ? ShapeOf(s->object->parent) : nullptr;
}
}  // namespace

// Takes a point from the coordinates of the shape's innermost group to the document at the given
// frame. The groups are left at that frame, so the caller must call EditRestoreGroupTimes when
// done. A shape without a group keeps its point unchanged.
void EditGroupsToFrame(Shape* s, double frame, double* x, double* y) {
  Shape* group = InnermostGroup(s);
  if (!group) return;
  SetGroupTimes(s, frame);
  group->ObjectToFrame(x, y);
}

// The inverse of EditGroupsToFrame, with the same duty to restore the groups' times afterwards.
void EditFrameToGroups(Shape* s, double frame, double* x, double* y) {
  Shape* group = InnermostGroup(s);
  if (!group) return;
  SetGroupTimes(s, frame);
  group->FrameToObject(x, y);
}

void EditRestoreGroupTimes(Shape* s) {
  // Without an enclosing group the two conversions changed no times, so there is nothing to put
  // back.
  if (!InnermostGroup(s) || !CurrentDocument) return;
  SetGroupTimes(s, CurrentDocument->currentTime);
}

double EditKeyValue(const Channel* c, const Keypoint* k) {
  // A static channel gives its present value whatever key is passed, and so does a missing key. A
  // channel without a value pointer counts as 0.
  if (EditStill(c) || !k) return c->value ? *c->value : 0.0;
  return k->value;
}

double EditKeyTangent1(const Keypoint* k) { return k->inValue; }
double EditKeyTangent2(const Keypoint* k) { return k->outValue; }

// A path needs two keys on the x channel and at least one of the two position channels not static.
// Movement along one axis is enough.
bool EditHasMotionPath(Shape* s) {
  if (!s) return false;
  if (CountChannelKeys(&s->xPosition) < 2) return false;
  return !(EditStill(&s->xPosition) && EditStill(&s->yPosition));
}

// The box relative to the shape's reference point: a box at x 100 with the reference at 150 starts
// at -50. The hit tests compare it with points that FrameToObject has converted.
void EditBoxInObject(const Shape* s, double* x0, double* y0, double* w, double* h) {
  *x0 = s->boxX - s->referenceX, *y0 = s->boxY - s->referenceY;
  *w = s->boxWidth, *h = s->boxHeight;
}

// --- The tool object ---------------------------------------------------------------------------

EditObjectsTool::EditObjectsTool() : Tool(TOOL_EDIT_OBJECTS) {
  flags = ToolTable[TOOL_EDIT_OBJECTS].flags;
  cursorId = EDIT_CURSOR_ARROW;
  // A tool made only to build its options group leaves the canvas and the hub alone.
  if (BuildingToolOptions) return;
  ShowPointer(this);
  UpdateOptions();
  OverlayErase(CurrentDocumentWindow, OVERLAY_TOOL_FEEDBACK, 0);
  OverlayErase(CurrentDocumentWindow, OVERLAY_OBJECT_OUTLINES, 0);
  Finish(0);
  if (CurrentDocumentWindow) ViewFlushDirtyRect(CurrentDocumentWindow);
  // Registered last, once the tool is ready to be called back. A tool made to build options never
  // gets here, and its null listener tells the destructor to leave the canvas alone.
  listener = AddChangeListener(EditObjectsChanged, this, 0);
}

EditObjectsTool::~EditObjectsTool() {
  if (!listener) return;
  OverlayErase(CurrentDocumentWindow, OVERLAY_OBJECT_OUTLINES, 0);
  OverlayErase(CurrentDocumentWindow, OVERLAY_TOOL_FEEDBACK, 1);
  SetDocumentWindowCursor(EDIT_CURSOR_ARROW);
  // The hub holds a pointer to this tool, so the listener must go before the tool does.
  RemoveChangeListener(listener);
  listener = nullptr;
}

void EditObjectsChanged(ULONG flags, void* tool) {
  if (tool && (flags & kWatched)) static_cast<EditObjectsTool*>(tool)->UpdateOptions();
}

// Looks at the current tool first and then at the saved drawing tool, so the tool is also found
// while another one temporarily stands in. Null when neither is this tool.
EditObjectsTool* InUseEditObjectsTool() {
  if (CurrentToolIndex == TOOL_EDIT_OBJECTS) return dynamic_cast<EditObjectsTool*>(CurrentTool);
  if (SavedDrawingToolIndex == TOOL_EDIT_OBJECTS) return dynamic_cast<EditObjectsTool*>(SavedDrawingTool);
  return nullptr;
}

// The transport's scrub play keeps the tool as if a gesture were under way.
void SetEditObjectsDragKind(LONG kind) {
  if (CurrentToolIndex != TOOL_EDIT_OBJECTS) return;
  if (auto* t = dynamic_cast<EditObjectsTool*>(CurrentTool)) {
    t->dragKind = kind;
    // Clearing this marks the drag kind as held from outside: MouseMove then draws no marquee, and
    // MouseUp resets the kind without selecting anything.
    t->marqueeShown = 0;
  }
}

// --- Options -----------------------------------------------------------------------------------

void EditObjectsTool::UpdateOptions() {
  // The corrected mode is stored even while options are being built; the palette is touched just
  // when they are not.
  const OptionStates s = ComputeOptionStates(mode);
  mode = s.mode;
  if (BuildingToolOptions) return;
  // The item calls below work on the current palette, so the caller's is remembered and made
  // current again at the end.
  QkPalette* saved = GetCurrentPaletteQk();
  if (SetCurrentPaletteQk(kToolOptionsPalette)) {
    static const LONG ids[4] = {EDIT_GADGET_TRANSFORM, EDIT_GADGET_POINTS, EDIT_GADGET_GRADIENT, EDIT_GADGET_PIVOT};
    for (int i = 0; i < 4; ++i) {
      // The palette may hold no such gadget, so each one is looked up before it is changed.
      if (!FindItemQk(ids[i])) continue;
      const TagItem tags[] = {{QK_TAG_DISABLED, s.enabled[i] ? 0u : 1u}, {TAG_DONE, 0}};
      ModifyItemQk(ids[i], tags);
    }
    // Each on state last: setting one of the radio set releases the others.
    for (int i = 0; i < 4; ++i)
      if (FindItemQk(ids[i]) && !s.on[i]) SetGadgetStateQk(ids[i], 0.0);
    for (int i = 0; i < 4; ++i)
      if (FindItemQk(ids[i]) && s.on[i]) SetGadgetStateQk(ids[i], 1.0);
  }
  SetCurrentPaletteObjQk(saved);
}

void EditObjectsTool::BuildOptions() {
  const OptionStates s = ComputeOptionStates(mode);
  // The state number indexes OptionStates, where gradient is 2 and pivot 3, although pivot stands
  // before gradient in the row. The four looks follow the first picture: pivot uses 608 to 611.
  struct Gadget {
    LONG id, firstPicture, state;
  } gadgets[] = {{EDIT_GADGET_TRANSFORM, 600, 0}, {EDIT_GADGET_POINTS, 604, 1}, {EDIT_GADGET_PIVOT, 608, 3},
                 {EDIT_GADGET_GRADIENT, 612, 2}};
  bool first = true;
  for (const Gadget& g : gadgets) {
    // The tag carries this variable's address, so it must live until the gadget has been added.
    const double value = s.on[g.state] ? 1.0 : 0.0;
    const TagItem tags[] = {{QK_TAG_IMAGE_NORMAL, QkTagValue(ModePicture(g.firstPicture))},
                            {QK_TAG_IMAGE_SELECTED, QkTagValue(ModePicture(g.firstPicture + 1))},
                            {QK_TAG_IMAGE_DISABLED, QkTagValue(ModePicture(g.firstPicture + 2))},
                            {QK_TAG_IMAGE_DISABLED_SELECTED, QkTagValue(ModePicture(g.firstPicture + 3))},
                            {first ? (uint32_t)TAG_IGNORE : (uint32_t)QK_TAG_GAP_BEFORE, (uintptr_t)(intptr_t)-1},
                            {QK_TAG_VALUE, QkTagValue(&value)},
                            {QK_TAG_DISABLED, s.enabled[g.state] ? 0u : 1u},
                            {TAG_DONE, 0}};
    AddGadgetQk(g.id, first ? QK_POS_FIRST : QK_POS_RIGHT_OF, first ? 0 : QK_REF_PREVIOUS, QK_GK_TOGGLE, 0, nullptr, tags);
    first = false;
  }
  // The -1 ends the list. The four gadgets exclude one another, which is why UpdateOptions
  // releases gadgets before it sets one.
  const LONG set[] = {EDIT_GADGET_TRANSFORM, EDIT_GADGET_POINTS, EDIT_GADGET_PIVOT, EDIT_GADGET_GRADIENT, -1};
  SetItemExclusionQk(set);
  UpdateOptions();
}

// Clears both overlay layers and has the current tool draw again. Nothing is flushed to the window
// here; the callers that need it at once call ViewFlushDirtyRect.
void EditObjectsTool::RedrawFeedback() {
  OverlayErase(CurrentDocumentWindow, OVERLAY_TOOL_FEEDBACK, 0);
  OverlayErase(CurrentDocumentWindow, OVERLAY_OBJECT_OUTLINES, 0);
  if (CurrentTool) CurrentTool->Finish(0);
}

void EditObjectsTool::OptionsEvent(QkEvent* event) {
  if (!event) return;
  // The palette opening shows the selection's modes.
  if (event->type == QK_EV_SHOWN) {
    UpdateOptions();
    return;
  }
  if (event->type != QK_EV_GADGET) return;
  const double value = event->item ? event->item->value : event->number;
  // A gadget going off chooses nothing, so just the one switched on sets the mode.
  if (value == 0.0) return;
  LONG chosen;
  switch (event->code) {
    case EDIT_GADGET_TRANSFORM: chosen = EDIT_TRANSFORM; break;
    case EDIT_GADGET_POINTS: chosen = EDIT_POINTS; break;
    case EDIT_GADGET_GRADIENT: chosen = EDIT_GRADIENT; break;
    case EDIT_GADGET_PIVOT: chosen = EDIT_PIVOT; break;
    default: return;
  }
  mode = chosen;
  PostChange(CHANGE_TOOL);
  DispatchChanges();
  RedrawFeedback();
  if (CurrentDocumentWindow) ViewFlushDirtyRect(CurrentDocumentWindow);
  // Puts the gadgets in line with the mode, which may be corrected once more: gradient chosen for
  // a shape without a gradient goes back to transform.
  UpdateOptions();
}

// --- Hit tests ---------------------------------------------------------------------------------

bool EditObjectsTool::HandleHit(double mx, double my, double hx, double hy) {
  // Measured from a corner 2 pixels before the handle's centre, with one pixel of slack around a 5
  // pixel square. A handle at 100 is hit from 97 to 103 along each axis.
  const double dx = std::trunc(mx) - (std::trunc(hx) - 2), dy = std::trunc(my) - (std::trunc(hy) - 2);
  return dx >= -1 && dx <= 5 && dy >= -1 && dy <= 5;
}

// Walks the x and y keys in step, taking the first of one with the first of the other, and stops
// at the first hit. The pair hit is left in pickedX and pickedY, which are null otherwise.
LONG EditObjectsTool::HitTestMotionPath(Shape* s, double x, double y) {
  pickedX = pickedY = nullptr;
  if (!EditHasMotionPath(s)) return DRAG_NONE;
  Channel* X = &s->xPosition;
  Channel* Y = &s->yPosition;
  double mx = x, my = y;
  EditToWindow(&mx, &my);
  const bool tangents = !EditStill(X) && !EditStill(Y);
  LONG found = DRAG_NONE;
  bool first = true;
  for (Keypoint *kx = EditFirstKey(X), *ky = EditFirstKey(Y); kx && ky && !found; kx = EditNextKey(kx), ky = EditNextKey(ky)) {
    // A static channel says nothing about time, so the frame comes from the other one.
    const double frame = EditStill(X) ? ky->frame : kx->frame;
    const bool last = !EditNextKey(kx) || !EditNextKey(ky);
    const double vx = EditKeyValue(X, kx), vy = EditKeyValue(Y, ky);
    // The groups can be animated too, so a key is placed through them as they stand at its own
    // frame, not at the current time.
    auto place = [&](double px, double py, double* wx, double* wy) {
      EditGroupsToFrame(s, frame, &px, &py);
      EditToWindow(&px, &py);
      *wx = px, *wy = py;
    };
    double hx, hy;
    place(vx, vy, &hx, &hy);
    // Tested before the tangents, so a key wins over a tangent handle lying on top of it.
    if (HandleHit(mx, my, hx, hy)) {
      found = DRAG_KEYPOINT;
    } else if (tangents && kx->kind == KEY_HERMITE && ky->kind == KEY_HERMITE) {
      if (!first) {
        // Tangent handles sit at a quarter of the tangent: a key at x 100 with an incoming value
        // of 40 has its handle at 90, and an outgoing 40 puts one at 110. The first key has no
        // incoming handle and the last no outgoing one.
        place(vx - EditKeyTangent1(kx) * 0.25, vy - EditKeyTangent1(ky) * 0.25, &hx, &hy);
        if (HandleHit(mx, my, hx, hy)) found = DRAG_KEY_TANGENT1;
      }
      if (!found && !last) {
        place(vx + EditKeyTangent2(kx) * 0.25, vy + EditKeyTangent2(ky) * 0.25, &hx, &hy);
        if (HandleHit(mx, my, hx, hy)) found = DRAG_KEY_TANGENT2;
      }
    }
    if (found) pickedX = kx, pickedY = ky;
    first = false;
  }
  // Placing the keys left the groups at some key's frame. They must return to the current time
  // before anything else uses their matrices.
  EditRestoreGroupTimes(s);
  return found;
}

// Takes a document point and leaves its answer in hitKind, cursorId and the fields that belong to
// the kind found. Handles are compared in window pixels, so they stay the same size to grab at any
// zoom. The mode picks which handles exist, and within a mode the earlier test wins.
void EditObjectsTool::HitTestHandles(Shape* s, double x, double y) {
  hitKind = DRAG_NONE;
  cursorId = EDIT_CURSOR_ARROW;
  pickedX = pickedY = nullptr;
  if (!s) return;
  // Converted copies: the curve and body tests further down still need the document point.
  double mx = x, my = y;
  EditToWindow(&mx, &my);
  auto window = [](double* px, double* py) { EditToWindow(px, py); };
  // Starts from object coordinates, unlike the window helper, which starts from document ones. The
  // point comes in by value, so the same variables can serve as input and output.
  auto frameToWindow = [&](double px, double py, double* wx, double* wy) {
    s->ObjectToFrame(&px, &py);
    window(&px, &py);
    *wx = px, *wy = py;
  };
  if (mode == EDIT_GRADIENT) {
    // 1. The gradient's two ends, then the line between them.
    if (s->gradient) {
      double sx, sy, ex, ey;
      s->GetGradient(&sx, &sy, &ex, &ey);
      frameToWindow(sx, sy, &sx, &sy);
      frameToWindow(ex, ey, &ex, &ey);
      if (HandleHit(mx, my, sx, sy)) hitKind = DRAG_GRADIENT_START;
      else if (HandleHit(mx, my, ex, ey)) hitKind = DRAG_GRADIENT_END;
      else if (NearGradientLine(mx, my, sx, sy, ex, ey)) hitKind = DRAG_GRADIENT_LINE;
      if (hitKind) cursorId = EDIT_CURSOR_MOVE;
    }
  } else if (mode == EDIT_PIVOT) {
    // 2. A 16 x 16 box from 7 pixels before the pivot to 8 after.
    double px, py;
    s->GetPivot(&px, &py);
    frameToWindow(px, py, &px, &py);
    const double dx = std::trunc(mx) - (std::trunc(px) - 7), dy = std::trunc(my) - (std::trunc(py) - 7);
    if (dx >= 0 && dx <= 15 && dy >= 0 && dy <= 15) {
      hitKind = DRAG_PIVOT;
      cursorId = EDIT_CURSOR_MOVE;
    }
    ShowPointer(this);
    return;
  } else if (s->flags & SHAPE_WAND) {
    // 3. A wand's one handle is its origin.
    double ox, oy;
    frameToWindow(0, 0, &ox, &oy);
    if (std::fabs(std::trunc(mx) - std::trunc(ox)) <= 7 && std::fabs(std::trunc(my) - std::trunc(oy)) <= 7) {
      hitKind = DRAG_MOVE;
      cursorId = EDIT_CURSOR_MOVE;
    }
    ShowPointer(this);
    return;
  } else if (s->flags & SHAPE_FILL) {
    // 4. A fill has no handles.
    return;
  } else if (mode == EDIT_POINTS) {
    // 5. The points, and the tangents of the selected ones; then the curve between them.
    const LONG count = s->GetPointCount();
    // Points and tangents come in document coordinates and need just the step to the window,
    // unlike the gradient's ends and the pivot.
    for (LONG i = 0; i < count && !hitKind; ++i) {
      double px, py, t1x, t1y, t2x, t2y;
      s->GetPoint(i, &px, &py);
      window(&px, &py);
      if (HandleHit(mx, my, px, py)) {
        hitKind = DRAG_POINT;
      } else if (s->IsPointSelected(i)) {
        s->GetTangents(i, &t1x, &t1y, &t2x, &t2y);
        window(&t1x, &t1y);
        window(&t2x, &t2y);
        // A point's kind describes the segment that arrives at it. The incoming tangent therefore
        // depends on this point and the outgoing one on the next, wrapping round: point 3 of 4
        // looks at point 0.
        if (s->GetPointKind(i) == CURVE_KIND_CURVED && HandleHit(mx, my, t1x, t1y)) hitKind = DRAG_TANGENT1;
        else if (s->GetPointKind((i + 1) % count) == CURVE_KIND_CURVED && HandleHit(mx, my, t2x, t2y))
          hitKind = DRAG_TANGENT2;
      }
      if (hitKind) {
        pointIndex = i;
        cursorId = EDIT_CURSOR_MOVE;
      }
    }
    if (!hitKind && s->kind == SHAPE_KIND_CURVE) {
      double t = 0;
      if (static_cast<CurveShape*>(s)->FindSegmentAt(x, y, &t)) {
        hitKind = DRAG_INSERT_POINT;
        insertion = t;
        cursorId = EDIT_CURSOR_INSERT_POINT;
      }
    }
  } else {
    // 6. The motion path's keys and tangents, the box's corners, its edges and the rotation
    // handle.
    if (LONG k = HitTestMotionPath(s, x, y)) {
      hitKind = k;
      cursorId = EDIT_CURSOR_MOVE;
      ShowPointer(this);
      return;
    }
    // Four x, y pairs running round the box: top left, top right, bottom right, bottom left. The
    // edge and rotation tests below rely on this order.
    double c[8];
    s->GetCorners(c);
    for (int i = 0; i < 8; i += 2) window(&c[i], &c[i + 1]);
    static const LONG kCorners[4] = {DRAG_SCALE_TOP_LEFT, DRAG_SCALE_TOP_RIGHT, DRAG_SCALE_BOTTOM_RIGHT,
                                     DRAG_SCALE_BOTTOM_LEFT};
    for (int i = 0; i < 4 && !hitKind; ++i)
      if (HandleHit(mx, my, c[2 * i], c[2 * i + 1])) hitKind = kCorners[i];
    if (!hitKind) {
      static const LONG kEdges[4] = {DRAG_SCALE_TOP, DRAG_SCALE_RIGHT, DRAG_SCALE_BOTTOM, DRAG_SCALE_LEFT};
      for (int i = 0; i < 4; ++i) {
        // Edge i runs from corner i to the next, so the left edge, 3, goes back to corner 0. Its
        // handle is at the midpoint.
        const int j = (i + 1) % 4;
        if (HandleHit(mx, my, (c[2 * i] + c[2 * j]) / 2, (c[2 * i + 1] + c[2 * j + 1]) / 2)) hitKind = kEdges[i];
      }
    }
    if (!hitKind) {
      const double a = GetVectorAngle(c[2] - c[0], c[3] - c[1]);
      // The rotation handle lies 20 window pixels beyond the middle of the right edge, in the
      // direction of the top edge. With an angle of 0 and a right edge at x 200 from y 100 to 140,
      // it is at (220, 120).
      const double rx = (c[2] + c[4]) / 2 + 20 * std::cos(a), ry = (c[3] + c[5]) / 2 - 20 * std::sin(a);
      if (HandleHit(mx, my, rx, ry)) hitKind = DRAG_ROTATE;
    }
    // 7. The body: its painted pixels where they can decide, else its box.
    if (!hitKind) {
      bool body;
      if (s->object && PaintedPixelsDecide(s->object, x, y)) {
        // The cheap bounds test runs first and spares most misses the shape's own hit test.
        body = MayCover(s, x, y) && s->HitTest(x, y) != 0;
      } else {
        double ox = x, oy = y, x0, y0, w, h;
        // Moving the mouse into object coordinates lets a turned box be tested as an upright one.
        s->FrameToObject(&ox, &oy);
        EditBoxInObject(s, &x0, &y0, &w, &h);
        body = ox >= x0 && ox <= x0 + w && oy >= y0 && oy <= y0 + h;
      }
      if (body) {
        hitKind = DRAG_MOVE;
        cursorId = EDIT_CURSOR_MOVE;
      }
    }
  }
  // 8.
  if (EditIsScaleKind(hitKind)) cursorId = ScalePointer(s, hitKind);
  else if (hitKind == DRAG_ROTATE) cursorId = EDIT_CURSOR_ROTATE;
  ShowPointer(this);
}

// --- Selection ---------------------------------------------------------------------------------

void EditObjectsTool::MouseDown(Document*, double x, double y, ULONG q) {
  Document* d = CurrentDocument;
  start[0] = last[0] = x;
  start[1] = last[1] = y;
  // The state of the last gesture is cleared before the document is checked, so none of it
  // survives a press without a document.
  changed = pulled = undoRecorded = duplicated = channelsPrepared = marqueeShown = 0;
  linked = 1;
  downQualifiers = q;
  hitKind = DRAG_NONE;
  hitObject = nullptr;
  hitShape = nullptr;
  if (!d) return;
  // The selected objects' handles, in tree order: the first object with any hit wins.
  for (ObjectNode* o = NextSelectedObject(nullptr); o; o = NextSelectedObject(o)) {
    if (!o->shape) continue;
    HitTestHandles(ShapeOf(o), x, y);
    if (hitKind) {
      hitObject = o;
      hitShape = ShapeOf(o);
      break;
    }
  }
  // Reached with no hit as well; hitKind is then DRAG_NONE, with no object and no shape.
  StartDrag(x, y);
}

// Selects the first visible object under the point in list order, or begins a marquee when there
// is none. Meta picks the object itself, otherwise the outermost group around it is taken.
void EditObjectsTool::PickObject(double x, double y, ULONG q) {
  Document* d = CurrentDocument;
  const bool outside = !InsideWindow(x, y);
  const bool points = mode == EDIT_POINTS;
  for (ObjectNode* o = NextObject(nullptr); o; o = NextObject(o)) {
    // Groups are not hit themselves; they are reached through the shapes inside them.
    if (!o->shape || o->shape->kind == SHAPE_KIND_GROUP || (o->shape->flags & SHAPE_FILL)) continue;
    if (!IsObjectVisibleAt(o, d->currentTime)) continue;
    // In these modes the object being edited is passed over, so a click that missed its handles
    // can reach another object.
    if ((points || mode == EDIT_GRADIENT) && o == d->currentObject) continue;
    Shape* s = ShapeOf(o);
    bool hit;
    if (!outside && PaintedPixelsDecide(o, x, y)) {
      hit = MayCover(s, x, y) && s->HitTest(x, y) != 0;
    } else {
      // The box without its far edges.
      double ox = x, oy = y, x0, y0, w, h;
      s->FrameToObject(&ox, &oy);
      EditBoxInObject(s, &x0, &y0, &w, &h);
      hit = ox >= x0 && ox < x0 + w && oy >= y0 && oy < y0 + h;
    }
    if (!hit) continue;
    // 1-2.
    ObjectNode* target = (q & QK_QUAL_META) ? o : Outermost(o);
    target->flags |= OBJECT_SELECTED;
    // Shift adds to the selection, except in points mode or when there is no current object to add
    // to.
    if (!(q & QK_QUAL_SHIFT) || points || !d->currentObject) {
      SelectObjectOnly(target);
    } else {
      // Adding to the selection changes just the flag above, so the change has to be announced
      // here.
      PostChange(CHANGE_OBJECT_DATA);
      DispatchChanges();
    }
    // 3.
    RedrawFeedback();
    if (CurrentDocumentWindow) ViewFlushDirtyRect(CurrentDocumentWindow);
    // 4. A click on an unselected object can move it in the same gesture.
    hitKind = DRAG_NONE;
    HitTestHandles(s, x, y);
    if (hitKind) {
      // The object can be the outermost group while the shape is the one clicked inside it, so the
      // two need not belong together.
      hitObject = target;
      hitShape = s;
    } else {
      ToolServices.TrackerRefreshParentList();
    }
    return;
  }
  // Nothing hit: a marquee, from an emptied selection unless the selection is kept.
  if (!(q & QK_QUAL_SHIFT)) {
    // Index -1 addresses all points of a shape.
    for (ObjectNode* o = NextObject(nullptr); o; o = NextObject(o))
      if (o->shape) o->shape->SelectPoint(-1, 0);
    // In points mode the objects stay selected, because MarqueeSelect looks for points just in
    // selected objects.
    if (!points) {
      for (ObjectNode* o = NextObject(nullptr); o; o = NextObject(o)) o->flags &= ~OBJECT_SELECTED;
      SelectObjectOnly(nullptr);
    }
  }
  RedrawFeedback();
  // The kind and marqueeShown are set together: the kind alone can also come from a scrub play.
  dragKind = DRAG_MARQUEE;
  marqueeShown = 1;
  UpdateOptions();
  if (CurrentDocumentWindow) ViewFlushDirtyRect(CurrentDocumentWindow);
  ToolServices.TrackerRefreshParentList();
}

// Shift without Meta toggles the point. Otherwise an unselected point becomes the sole selected
// one of its shape, while one already selected leaves the selection as it is, so that several
// points can be dragged together.
void EditObjectsTool::ClickedPoint(ULONG q, LONG wasPoint, bool* ended) {
  if (!wasPoint || !hitShape) return;
  Shape* s = hitShape;
  const LONG i = pointIndex;
  if ((q & QK_QUAL_SHIFT) && !(q & QK_QUAL_META)) {
    if (s->IsPointSelected(i)) {
      // A selected point toggled off is not dragged.
      s->SelectPoint(i, 0);
      hitKind = DRAG_NONE;
      *ended = true;
      RedrawFeedback();
      return;
    }
    s->SelectPoint(i, 1);
  } else if (!s->IsPointSelected(i)) {
    s->SelectPoint(-1, 0);
    s->SelectPoint(i, 1);
  }
  if (hitKind == DRAG_POINT) RedrawFeedback();
}

// Adds to the selection and clears nothing; PickObject has emptied it beforehand unless Shift was
// held.
void EditObjectsTool::MarqueeSelect(double x0, double y0, double x1, double y1, ULONG q) {
  Document* d = CurrentDocument;
  if (!d) return;
  // The drag may have gone up or to the left, so the corners are put in order first.
  if (x0 > x1) std::swap(x0, x1);
  if (y0 > y1) std::swap(y0, y1);
  auto inside = [&](double x, double y) { return x >= x0 && x <= x1 && y >= y0 && y <= y1; };
  for (ObjectNode* o = NextObject(nullptr); o; o = NextObject(o)) {
    if (!o->shape || (o->shape->flags & SHAPE_FILL) || !IsObjectVisibleAt(o, d->currentTime)) continue;
    // With Meta the marquee takes the members of groups and not the groups; without it, just
    // objects at the top level.
    if (o->shape->kind == SHAPE_KIND_GROUP && (q & QK_QUAL_META)) continue;
    Shape* s = ShapeOf(o);
    if (mode == EDIT_POINTS) {
      if (!(o->flags & OBJECT_SELECTED)) continue;
      for (LONG i = s->GetPointCount() - 1; i >= 0; --i) {
        double px, py;
        s->GetPoint(i, &px, &py);
        if (inside(px, py)) s->SelectPoint(i, 1);
      }
      continue;
    }
    if (o->parent && !(q & QK_QUAL_META)) continue;
    double c[8];
    s->GetCorners(c);
    // All four corners must lie inside, so an object the marquee merely touches is not taken.
    if (!inside(c[0], c[1]) || !inside(c[2], c[3]) || !inside(c[4], c[5]) || !inside(c[6], c[7])) continue;
    o->flags |= OBJECT_SELECTED;
    // The first object caught becomes the current one if there was none.
    if (!d->currentObject) SelectObjectOnly(o);
  }
  PostChange(CHANGE_OBJECT_DATA);
  DispatchChanges();
}

void EditObjectsTool::MouseMove(Document*, double x, double y, ULONG q) {
  if (!CurrentDocument) return;
  if (dragKind == DRAG_NONE) {
    // Hover: the pointer says what a press would grab.
    hitKind = DRAG_NONE;
    for (ObjectNode* o = NextSelectedObject(nullptr); o; o = NextSelectedObject(o)) {
      if (!o->shape) continue;
      HitTestHandles(ShapeOf(o), x, y);
      if (hitKind) break;
    }
    return;
  }
  if (dragKind == DRAG_MARQUEE) {
    // Only a marquee this tool's press began draws (a scrub play holds the kind too).
    if (!marqueeShown) return;
    OverlayErase(CurrentDocumentWindow, OVERLAY_TOOL_FEEDBACK, 0);
    DrawMarquee(start[0], start[1], x, y);
    last[0] = x, last[1] = y;
    return;
  }
  DragMessage(x, y, q);
}

void EditObjectsTool::MouseUp(Document*, double x, double y, ULONG q) {
  if (dragKind == DRAG_MARQUEE) {
    // Read before it is cleared, since it decides whether this release ends a real marquee or a
    // kind held by a scrub play.
    const bool gesture = marqueeShown;
    marqueeShown = 0;
    dragKind = DRAG_NONE;
    cursorId = EDIT_CURSOR_ARROW;
    ShowPointer(this);
    if (!gesture || !CurrentDocument) return;
    MarqueeSelect(start[0], start[1], x, y, q);
    RedrawFeedback();
    UpdateOptions();
    if (CurrentDocumentWindow) ViewFlushDirtyRect(CurrentDocumentWindow);
    ToolServices.TrackerRefreshParentList();
    return;
  }
  // A press that grabbed nothing leaves a lower kind, and there is no drag to end.
  if (dragKind >= DRAG_MOVE) EndDrag(x, y);
}
