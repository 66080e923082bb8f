/*
 * Collects pointer positions into an outline and, at the release, renders it filled or makes it a
 * selection. A press creates no object: it only opens the Gesture record. Moves without the drag
 * qualifier are parked there, and the first drag move creates the object and feeds the parked
 * points in ahead of its own. Later moves add a point and draw a piece of rubber line. Commit ends
 * the outline, and a new press or the destructor also calls it when one is still open.
 */
#include "tools/lasso.h"

#include "document/document.h"
#include "document/objects.h"
#include "engine/dirtyrect.h"
#include "engine/masks.h"
#include "objects/commands.h"
#include "objects/objects_strings.h"
#include "objects/stroke.h"
#include "tools/tools_strings.h"
#include "view/docwindow.h"
#include "view/overlay.h"

const LassoOptions DefaultLassoOptions = {0, 1};
LassoOptions FilledFreehandSettings = DefaultLassoOptions;
LassoOptions LassoSettings = DefaultLassoOptions;

namespace {

enum : LONG { SELECT_NONE_OPERATION = 4, FULL_PRESSURE = 65535 };

// The gesture both tools share.
struct {
  // Set from press to release. The object pointer cannot stand in for it, as it stays null until
  // the first drag move.
  LONG active;
  ULONG qualifiers;
  double pending[LASSO_PENDING_POINTS][2];
  LONG pendingCount;
} Gesture;

ShapeBody* MakeOutline(ObjectNode* object, ULONG flags) { return new StrokeShape(object, flags); }

}  // namespace

FilledFreehandTool::FilledFreehandTool()
    : FilledFreehandTool(TOOL_FILLED_FREEHAND, 0x10, &FilledFreehandSettings, STR_FILLED_STROKE, 0) {}
FilledFreehandTool::FilledFreehandTool(LONG n, ULONG toolFlags, LassoOptions* s, ULONG name, LONG select)
    : Tool(n), nameId(name), selection(select) {
  flags = toolFlags;
  options = s;
}
LassoTool::LassoTool() : FilledFreehandTool(TOOL_LASSO, 0, &LassoSettings, STR_LASSO, 1) {}

FilledFreehandTool::~FilledFreehandTool() {
  // An outline being drawn while the tool goes is kept as it stands.
  if (BuildingToolOptions) return;
  if (object) Commit();
  if (Gesture.active) TrackMouseQk(0);
  Gesture.active = 0;
}

void FilledFreehandTool::MouseDown(Document*, double x, double y, ULONG q) {
  // 1.
  if (object) Commit();
  start[0] = x, start[1] = y;
  last[0] = x, last[1] = y;
  // The rubber line is drawn in window coordinates, so last is kept in them here, while start
  // stays in document coordinates.
  ViewTransformPoint(CurrentDocumentWindow, &last[0], &last[1]);
  Gesture.qualifiers = q;
  Gesture.pendingCount = 0;
  Gesture.active = 1;
  TrackMouseQk(1);
}

bool FilledFreehandTool::MakeObject(double x, double y) {
  Document* d = CurrentDocument;
  // The keys held at the press decide, not those at the first drag move. With no active selection
  // there is nothing to combine with.
  const LONG combine = selection && HasActiveSelection(d) ? SelectionCombineMode(Gesture.qualifiers) : COMBINE_NONE;
  const ULONG shapeFlags = 0x6 | (settings()->antiAlias ? 0x1u : 0u);
  object = CreateToolObject(ObjectsText(nameId), MakeOutline, shapeFlags, selection, combine);
  if (!object) return false;
  OverlayErase(CurrentDocumentWindow, OVERLAY_TOOL_FEEDBACK, 1);
  // The moves before the first drag move begin the outline.
  auto* stroke = static_cast<StrokeShape*>(object->shape);
  for (LONG i = 0; i < Gesture.pendingCount; ++i)
    stroke->AddPoint(Gesture.pending[i][0], Gesture.pending[i][1], FULL_PRESSURE, nullptr);
  Gesture.pendingCount = 0;
  stroke->Rebuild();
  // CreateToolObject has cleared a selection that this one replaces.
  ResetDirtyRects();
  stroke->gestureX = x, stroke->gestureY = y;
  return true;
}

void FilledFreehandTool::MouseMove(Document*, double x, double y, ULONG q) {
  // 2.
  if (!Gesture.active) {
    if (selection) SetCursor(TOOL_CURSOR_DEFAULT);
    return;
  }
  if (!object) {
    if (!(q & QK_QUAL_DRAG)) {
      // The newest move takes the last place once the buffer is full.
      const LONG i = Gesture.pendingCount < LASSO_PENDING_POINTS ? Gesture.pendingCount++ : LASSO_PENDING_POINTS - 1;
      // With ten places, the eleventh and twelfth moves both write index 9: the first nine points
      // survive and the tenth is the newest.
      Gesture.pending[i][0] = x, Gesture.pending[i][1] = y;
      return;
    }
    // If creation fails, the gesture stays active with its parked points, so the next drag move
    // tries again. On success this same move goes on to add its own point.
    if (!MakeObject(x, y)) return;
  }
  ShowToolDragVector(this, x, y);
  static_cast<StrokeShape*>(object->shape)->AddPoint(x, y, FULL_PRESSURE, nullptr);
  // Only a one-pixel rubber line: no paint is composed while the outline is drawn.
  double wx = x, wy = y;
  ViewTransformPoint(CurrentDocumentWindow, &wx, &wy);
  if (OverlayBegin(CurrentDocumentWindow, OVERLAY_TOOL_FEEDBACK, 0, nullptr)) {
    OverlayLineContrast(last[0], last[1], wx, wy, 0);
    OverlayEnd();
    ViewFlushDirtyRect(CurrentDocumentWindow);
  }
  last[0] = wx, last[1] = wy;
}

void FilledFreehandTool::MouseUp(Document*, double, double, ULONG) {
  // 3.
  if (!Gesture.active) return;
  Gesture.active = 0;
  TrackMouseQk(0);
  if (object) {
    Commit();
    return;
  }
  // No drag took place. For the selection tool such a click drops the active mask through an
  // operation object; the fill tool does nothing.
  if (selection && CurrentDocument && CurrentDocument->activeMask) CreateOperationObject(SELECT_NONE_OPERATION);
}

void FilledFreehandTool::Commit() {
  ObjectNode* done = object;
  object = nullptr;
  Document* d = CurrentDocument;
  // Checked before anything is read through done, since the current document may have changed
  // since the outline was begun.
  if (!IsCurrentDocumentObject(done)) return;
  OverlayErase(CurrentDocumentWindow, OVERLAY_TOOL_FEEDBACK, 1);
  const bool makeCurve = settings()->makeCurve != 0;
  // With Make Curve the curve is drawn instead: the outline is never rendered.
  if (!makeCurve) {
    // Simplified before rendering, so that the frame shows the points that are kept.
    static_cast<StrokeShape*>(done->shape)->SimplifyPoints();
    ResetDirtyRects();
    done->shape->Render(TOOL_NO_BUDGET, 0);
    FlushDirtyRects(d);
  }
  if (done->flags & OBJECT_SELECTION) d->flags &= ~DOC_MARQUEE_OFF;
  CommitToolObject(done, 1);
  if (makeCurve) MakeCurve();
}

void FilledFreehandTool::BuildOptions() {
  const LONG base = number * 50;
  AddToolCheckBox(base + LASSO_OPTION_ANTI_ALIAS, QK_POS_FIRST, 0, QK_STR(STR_ANTI_ALIAS), settings()->antiAlias != 0);
  AddToolCheckBox(base + LASSO_OPTION_MAKE_CURVE, QK_POS_RIGHT_OF, base + LASSO_OPTION_ANTI_ALIAS, QK_STR(STR_MAKE_CURVE),
                  settings()->makeCurve != 0);
}

void FilledFreehandTool::OptionsEvent(QkEvent* event) {
  if (!event || event->type != QK_EV_GADGET) return;
  const LONG on = ToolOptionValue(event) != 0.0 ? 1 : 0;
  switch (event->code - number * 50) {
    case LASSO_OPTION_ANTI_ALIAS: settings()->antiAlias = on; break;
    case LASSO_OPTION_MAKE_CURVE: settings()->makeCurve = on; break;
    default: break;
  }
}
