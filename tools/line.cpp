/*
 * Drags out a two-point curve: the press creates it with both points in the same place, moves
 * shift the second one through the live preview, and the release commits it. A new press and the
 * destructor commit too, so Commit also runs when no line is open.
 */
#include "tools/line.h"

#include "document/document.h"
#include "document/grid.h"
#include "document/objects.h"
#include "engine/dirtyrect.h"
#include "objects/curve.h"
#include "tools/tools_strings.h"

namespace {

ShapeBody* MakeLine(ObjectNode* object, ULONG flags) { return new CurveShape(object, flags); }

struct LineEnd {
  CurveShape* shape;
  double x, y;
};

void PlaceLineEnd(void* data) {
  // Handed to the preview as its callback together with a LineEnd. Point 0 stays at the press;
  // point 1 follows the pointer.
  const auto* e = static_cast<const LineEnd*>(data);
  e->shape->SetPoint(1, e->x, e->y);
}

}  // namespace

LineTool::LineTool() : Tool(TOOL_LINE) { flags = 0x19; }

LineTool::~LineTool() {
  // A line dragged while the tool goes is kept as it stands.
  if (!BuildingToolOptions) Commit();
}

void LineTool::MouseDown(Document*, double x, double y, ULONG) {
  Commit();
  // 1. The line exists from the press: a click alone makes one of length 0.
  object = CreateToolObject(ToolsText(STR_LINE), MakeLine, 0x1, 0, COMBINE_NONE);
  if (!object) return;
  auto* curve = static_cast<CurveShape*>(object->shape);
  curve->gestureX = x, curve->gestureY = y;
  if (!curve->AddPoint(x, y) || !curve->AddPoint(x, y)) {
    // With fewer than two points there is no line, so the object is freed and the pointer cleared,
    // which makes later moves do nothing.
    FreeObjectNode(object);
    object = nullptr;
    return;
  }
  curve->Rebuild();
  ResetDirtyRects();
  start[0] = last[0] = x;
  start[1] = last[1] = y;
  preview = LivePreview{};
}

void LineTool::MouseMove(Document*, double x, double y, ULONG q) {
  // 2.
  if (!object) return;
  // Changes x and y themselves, so the vector shown, the preview and last all use the constrained
  // end.
  if (q & 0x400) ConstrainDrag(start[0], start[1], &x, &y);
  ShowToolDragVector(this, x, y);
  LineEnd end{static_cast<CurveShape*>(object->shape), x, y};
  preview.Update(object, q, PlaceLineEnd, &end);
  last[0] = x, last[1] = y;
}

void LineTool::MouseUp(Document*, double, double, ULONG) {
  // 3.
  Commit();
}

void LineTool::Commit() {
  ObjectNode* done = object;
  object = nullptr;
  if (IsCurrentDocumentObject(done)) CommitToolObject(done, preview.live);
}
