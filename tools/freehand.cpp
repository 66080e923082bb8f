/*
 * Turns pointer movement into brush strokes and sketched curves. A press creates the object,
 * clears the drawing buffers and places the first point; each move appends a point and merges the
 * freshly composed area into flushed; the release rebuilds the shape, puts flushed into the
 * document's display rectangle and records the object. The stroke base class runs this cycle and
 * leaves the appending to its subclass, while the sketch tool has a cycle of its own that stamps
 * dabs itself. A non-null object marks a gesture in progress, and moves and idle calls return
 * early without one.
 */
#include "tools/freehand.h"

#include <cmath>

#include "core/globals.h"
#include "document/document.h"
#include "document/objects.h"
#include "document/rendercache.h"
#include "document/undo.h"
#include "engine/brush.h"
#include "engine/dabs.h"
#include "engine/dirtyrect.h"
#include "objects/commands.h"
#include "objects/curve.h"
#include "objects/objects_strings.h"
#include "objects/stroke.h"
#include "palettes/coordinates.h"
#include "tools/tools_strings.h"
#include "view/docwindow.h"
#include "view/overlay.h"

FreehandOptions FreehandSettings = {0, 0};
LONG SketchAntiAlias = 0;

namespace {

// The four pressure bits together. Any one of them being set rules out turning the stroke into a
// curve.
constexpr ULONG kPressureFlags = 0x10000 | 0x20000 | 0x40000 | 0x80000;

ShapeBody* MakeStroke(ObjectNode* object, ULONG flags) { return new StrokeShape(object, flags); }
ShapeBody* MakeSketch(ObjectNode* object, ULONG flags) { return new CurveShape(object, flags); }

void FlushInto(Document* d, QkRect* kept) {
  // The display rectangle is read after the flush, and the union lets kept grow until it covers
  // the whole gesture.
  FlushDirtyRects(d);
  *kept = UnionRect(*kept, d->displayDirty);
}

void ShowMakeCurve() {
  // With any pressure bit on, the box shows clear and disabled, but makeCurve keeps its value, so
  // switching the last bit off brings the tick back.
  const bool pressure = FreehandSettings.pressureFlags & kPressureFlags;
  const double value = pressure ? 0.0 : (FreehandSettings.makeCurve ? 1.0 : 0.0);
  const TagItem tags[] = {{QK_TAG_VALUE, QkTagValue(&value)}, {QK_TAG_DISABLED, pressure ? 1u : 0u}, {TAG_DONE, 0}};
  ModifyItemQk(FREEHAND_MAKE_CURVE, tags);
}

}  // namespace

// --- The strokes ------------------------------------------------------------------------------

void StrokeTool::BeginStroke(Document* d, ObjectNode* made, double x, double y) {
  // Stored before the test, so that a failed creation leaves object null and the caller and later
  // moves see that no stroke began.
  object = made;
  if (!object) return;
  auto* stroke = static_cast<StrokeShape*>(object->shape);
  // A pen first seen after the window was opened still needs its pressure buffer.
  tabletAtDown = TabletAvailableQk();
  if (tabletAtDown) EnsurePressureBuffer(d);
  TrackMouseQk(1);
  // These resets must precede the first point, or coverage, pressure, dab position and dirty area
  // left by the previous stroke would carry into this one.
  ClearCoverageBuffer(d);
  ClearPressureBuffer(d);
  ResetBrushDabPosition();
  ResetDirtyRects();
  flushed = QkRect{0, 0, 0, 0};
  stroke->gestureX = x, stroke->gestureY = y;
  LONG painted = 0;
  AddStrokePoint(x, y, ToolPenPressure(tabletAtDown), &painted);
  // If nothing was composed, displayDirty says nothing about this stroke, so flushed stays empty.
  if (painted) {
    FlushDirtyRects(d);
    flushed = d->displayDirty;
  }
  start[0] = x, start[1] = y;
  // A marker that the first MouseMove overwrites; MouseUp recognises a plain click by it.
  last[0] = NO_MOVE_YET;
}

void StrokeTool::MouseMove(Document* document, double x, double y, ULONG) {
  Document* d = ToolDocument(document);
  if (!object || !d) return;
  // 1.
  ShowToolDragVector(this, x, y);
  // 2. Nothing is composed while four or more mouse messages wait: the next point does it.
  LONG painted = 0;
  AddStrokePoint(x, y, ToolPenPressure(tabletAtDown), &painted);
  // 3.
  if (painted) {
    // A point that composed nothing leaves its dirty area standing, so the next one that does
    // compose flushes both.
    FlushInto(d, &flushed);
    ResetDirtyRects();
  }
  // 4.
  last[0] = x, last[1] = y;
}

void StrokeTool::MouseUp(Document* document, double, double, ULONG) {
  // 1.
  TrackMouseQk(0);
  Document* d = ToolDocument(document);
  if (!object || !d) return;
  // 2. A click: one dab where it was.
  if (last[0] == NO_MOVE_YET) {
    // Idle goes through MouseMove as well, so an airbrush held still has already overwritten the
    // marker and does not come here.
    object->shape->Render(TOOL_NO_BUDGET, 0);
    FlushInto(d, &flushed);
  }
  // 3.
  object->shape->Rebuild();
  // Each flush covered only its own segment; the commit needs the rectangle of the whole stroke.
  d->displayDirty = flushed;
  // 4. The frame holds the stroke already.
  ObjectNode* done = object;
  // Cleared before the commit, so anything the commit sets off that calls back into this tool
  // finds no stroke in progress.
  object = nullptr;
  CommitToolObject(done, 1);
  StrokeCommitted();
}

void StrokeTool::Idle(Document* document, double x, double y, ULONG qualifiers) {
  if (!object || !CurrentBrush || !(CurrentBrush->flags & BRUSH_AIRBRUSH)) return;
  // Forgets where the last dab fell, so that the repeated point can paint although the pointer has
  // not moved.
  ResetBrushDabPosition();
  MouseMove(document, x, y, qualifiers);
}

// --- Freehand ---------------------------------------------------------------------------------

FreehandTool::FreehandTool() : StrokeTool(TOOL_FREEHAND) {
  flags = 0x19;
  options = &FreehandSettings;
}

void FreehandTool::MouseDown(Document* document, double x, double y, ULONG) {
  Document* d = ToolDocument(document);
  if (!d) return;
  // The pressure bits are handed to the shape at the press, so a later change of the options
  // applies to the next stroke, not this one.
  BeginStroke(d,
              CreateToolObject(ObjectsText(STR_BRUSH_STROKE), MakeStroke, FreehandSettings.pressureFlags | 0x1, 0,
                               COMBINE_NONE),
              x, y);
  if (!object) return;
  OverlayErase(CurrentDocumentWindow, OVERLAY_TOOL_FEEDBACK, 1);
  OverlayErase(CurrentDocumentWindow, OVERLAY_TOOL_FEEDBACK, 1);
}

void FreehandTool::AddStrokePoint(double x, double y, LONG pressure, LONG* painted) {
  static_cast<StrokeShape*>(object->shape)->AddPoint(x, y, pressure, painted);
}

void FreehandTool::StrokeCommitted() {
  // The pressure bits are tested again here because makeCurve may still be 1 while its checkbox is
  // shown disabled.
  if (FreehandSettings.makeCurve && !(FreehandSettings.pressureFlags & kPressureFlags)) MakeCurve();
}

void FreehandTool::BuildOptions() {
  const bool tablet = TabletAvailableQk();
  const ULONG f = FreehandSettings.pressureFlags;
  // Without a tablet the pressure boxes show clear, while the stored bits stay as they were.
  auto on = [&](ULONG bit) { return tablet && (f & bit); };
  const TagItem text[] = {{QK_TAG_DISABLED, tablet ? 0u : 1u}, {TAG_DONE, 0}};
  AddGadgetQk(FREEHAND_PRESSURE_TEXT, QK_POS_FIRST, 0, QK_GK_STATIC, 0, QK_STR(STR_TABLET_PRESSURE), text);
  AddToolCheckBox(FREEHAND_PRESSURE_SIZE, QK_POS_BELOW, FREEHAND_PRESSURE_TEXT, QK_STR(STR_PRESSURE_SIZE), on(0x10000),
                  !tablet);
  AddToolCheckBox(FREEHAND_PRESSURE_COLOR, QK_POS_RIGHT_OF, FREEHAND_PRESSURE_SIZE, QK_STR(STR_PRESSURE_COLOR),
                  on(0x80000), !tablet);
  AddToolCheckBox(FREEHAND_PRESSURE_OPACITY, QK_POS_BELOW, FREEHAND_PRESSURE_SIZE, QK_STR(STR_TOOL_OPACITY),
                  on(0x20000), !tablet);
  AddToolCheckBox(FREEHAND_PRESSURE_DRAW_MODE, QK_POS_BELOW, FREEHAND_PRESSURE_OPACITY, QK_STR(STR_PRESSURE_DRAW_MODE),
                  on(0x40000), !tablet);
  const bool pressure = f & kPressureFlags;
  AddToolCheckBox(FREEHAND_MAKE_CURVE, QK_POS_RIGHT_OF, FREEHAND_PRESSURE_COLOR, QK_STR(STR_MAKE_CURVE),
                  !pressure && FreehandSettings.makeCurve, pressure);
}

void FreehandTool::OptionsEvent(QkEvent* event) {
  if (!event || event->type != QK_EV_GADGET) return;
  const bool set = ToolOptionValue(event) != 0.0;
  auto flag = [&](ULONG bit) {
    if (set) FreehandSettings.pressureFlags |= bit;
    else FreehandSettings.pressureFlags &= ~bit;
  };
  // The cases are the header's gadget codes less the tool's base of 50: FREEHAND_PRESSURE_SIZE,
  // 53, arrives as 3 and switches 0x10000, the bit BuildOptions shows for it.
  switch (event->code - number * 50) {
    case 2: FreehandSettings.makeCurve = set ? 1 : 0; break;
    case 3: flag(0x10000); break;
    case 4: flag(0x20000); break;
    case 5: flag(0x40000); break;
    case 6: flag(0x80000); break;
    default: return;
  }
  // A pressure bit can enable or disable Make Curve, so its gadget is brought up to date after
  // each handled event.
  ShowMakeCurve();
}

// --- Sketch -----------------------------------------------------------------------------------

SketchTool::SketchTool() : Tool(TOOL_SKETCH) { flags = 0x19; }

void SketchTool::MouseDown(Document* document, double x, double y, ULONG) {
  Document* d = ToolDocument(document);
  if (!d) return;
  // 1.
  object = CreateToolObject("Sketch", MakeSketch, 0x9, 0, COMBINE_NONE);
  if (!object) return;
  auto* curve = static_cast<CurveShape*>(object->shape);
  // 2.
  TrackMouseQk(1);
  ClearCoverageBuffer(d);
  ClearPressureBuffer(d);
  ResetBrushDabPosition();
  ResetDirtyRects();
  curve->gestureX = x, curve->gestureY = y;
  // 3.
  curve->AddPoint(x, y);
  // AddPoint takes no painted argument here: the visible mark comes from this separate dab, and
  // the dab alone supplies the area flushed next.
  StampBrushDab(x, y);
  FlushDirtyRects(d);
  flushed = d->displayDirty;
  start[0] = x, start[1] = y;
}

void SketchTool::MouseMove(Document* document, double x, double y, ULONG) {
  Document* d = ToolDocument(document);
  if (!object || !d) return;
  ShowToolDragVector(this, x, y);
  static_cast<CurveShape*>(object->shape)->AddPoint(x, y);
  // Reset before the dab, so the flush composes only this dab's area; flushed remembers the
  // earlier ones.
  ResetDirtyRects();
  StampBrushDab(x, y);
  FlushInto(d, &flushed);
}

void SketchTool::MouseUp(Document* document, double, double, ULONG) {
  TrackMouseQk(0);
  Document* d = ToolDocument(document);
  if (!object || !d) return;
  object->shape->Rebuild();
  ObjectNode* done = object;
  object = nullptr;
  RefreshObjectNode(done, 1);
  RecordObjectUndo(done->name, done, 0);
  // The frame keeps the dabs stamped while drawing until the next full render draws the
  // curve itself.
  d->displayDirty = flushed;
  InvalidateObjectCache(done);
  RestoreFrameBuffers();
}

void SketchTool::Idle(Document* document, double x, double y, ULONG qualifiers) {
  // With any brush: the point again and a dab again.
  if (!object) return;
  ResetBrushDabPosition();
  MouseMove(document, x, y, qualifiers);
}

void SketchTool::BuildOptions() {
  AddToolCheckBox(SKETCH_ANTI_ALIAS, QK_POS_FIRST, 0, QK_STR(STR_SKETCH_ANTI_ALIAS), SketchAntiAlias != 0);
}

void SketchTool::OptionsEvent(QkEvent* event) {
  if (!event || event->type != QK_EV_GADGET || event->code != SKETCH_ANTI_ALIAS) return;
  SketchAntiAlias = ToolOptionValue(event) != 0.0 ? 1 : 0;
}
