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

constexpr ULONG kPressureFlags = 0x10000 | 0x20000 | 0x40000 | 0x80000;
constexpr LONG kNoBudget = 0x7fffffff;

ShapeBody* MakeStroke(ObjectNode* object, ULONG flags) { return new StrokeShape(object, flags); }
ShapeBody* MakeSketch(ObjectNode* object, ULONG flags) { return new CurveShape(object, flags); }

// The document the tool paints on: the one the pointer is over, else the current one.
Document* Target(Document* d) { return d ? d : CurrentDocument; }

void FlushInto(Document* d, QkRect* kept) {
  FlushDirtyRects(d);
  *kept = UnionRect(*kept, d->displayDirty);
}

void ShowDragVector(const Tool* t, double x, double y) {
  ShowCoordinatesVector((LONG)std::trunc(x - t->start[0]), (LONG)std::trunc(y - t->start[1]));
}

// The options group's check box with its value; disabled when asked.
void AddCheck(LONG id, LONG position, LONG reference, const char* label, double value, bool disabled) {
  const TagItem tags[] = {{QK_TAG_VALUE, QkTagValue(&value)}, {QK_TAG_DISABLED, disabled ? 1u : 0u}, {TAG_DONE, 0}};
  AddGadgetQk(id, position, reference, QK_GK_CHECKBOX, 3, label, tags);
}

void ShowMakeCurve() {
  const bool pressure = FreehandSettings.pressureFlags & kPressureFlags;
  const double value = pressure ? 0.0 : (FreehandSettings.makeCurve ? 1.0 : 0.0);
  const TagItem tags[] = {{QK_TAG_VALUE, QkTagValue(&value)}, {QK_TAG_DISABLED, pressure ? 1u : 0u}, {TAG_DONE, 0}};
  ModifyItemQk(FREEHAND_MAKE_CURVE, tags);
}

}  // namespace

// --- Freehand ---------------------------------------------------------------------------------

FreehandTool::FreehandTool() : Tool(TOOL_FREEHAND) {
  flags = 0x19;
  options = &FreehandSettings;
}

// The pen's pressure while a tablet is there, else full pressure.
static LONG PenPressureNow(LONG tablet) {
  const QkEnvironment* env = GetEnvironmentQk();
  return tablet && env ? env->penPressure : 65535;
}

void FreehandTool::MouseDown(Document* document, double x, double y, ULONG qualifiers) {
  Document* d = Target(document);
  if (!d) return;
  // 1.
  object = CreateToolObject(ObjectsText(STR_BRUSH_STROKE), MakeStroke, FreehandSettings.pressureFlags | 0x1, 0,
                            COMBINE_NONE);
  if (!object) return;
  auto* stroke = static_cast<StrokeShape*>(object->shape);
  // 2-3. A pen first seen after the window was opened still needs its pressure buffer.
  tabletAtDown = TabletAvailableQk();
  if (tabletAtDown) EnsurePressureBuffer(d);
  TrackMouseQk(1);
  ClearCoverageBuffer(d);
  ClearPressureBuffer(d);
  ResetBrushDabPosition();
  ResetDirtyRects();
  flushed = QkRect{0, 0, 0, 0};
  stroke->gestureX = x, stroke->gestureY = y;
  // 4-5.
  LONG painted = 0;
  stroke->AddPoint(x, y, PenPressureNow(tabletAtDown), &painted);
  if (painted) {
    FlushDirtyRects(d);
    flushed = d->displayDirty;
  }
  // 6.
  start[0] = x, start[1] = y;
  last[0] = NO_MOVE_YET;
  // 7.
  OverlayErase(CurrentDocumentWindow, OVERLAY_TOOL_FEEDBACK, 1);
  OverlayErase(CurrentDocumentWindow, OVERLAY_TOOL_FEEDBACK, 1);
}

void FreehandTool::MouseMove(Document* document, double x, double y, ULONG) {
  Document* d = Target(document);
  if (!object || !d) return;
  // 1.
  ShowDragVector(this, x, y);
  // 2. Nothing is composed while four or more mouse messages wait: the next point does it.
  LONG painted = 0;
  static_cast<StrokeShape*>(object->shape)->AddPoint(x, y, PenPressureNow(tabletAtDown), &painted);
  // 3.
  if (painted) {
    FlushInto(d, &flushed);
    ResetDirtyRects();
  }
  // 4.
  last[0] = x, last[1] = y;
}

void FreehandTool::MouseUp(Document* document, double, double, ULONG) {
  // 1.
  TrackMouseQk(0);
  Document* d = Target(document);
  if (!object || !d) return;
  // 2. A click: one dab where it was.
  if (last[0] == NO_MOVE_YET) {
    object->shape->Render(kNoBudget, 0);
    FlushInto(d, &flushed);
  }
  // 3.
  object->shape->Rebuild();
  d->displayDirty = flushed;
  // 4. The frame holds the stroke already.
  ObjectNode* done = object;
  object = nullptr;
  CommitToolObject(done, 1);
  // 5.
  if (FreehandSettings.makeCurve && !(FreehandSettings.pressureFlags & kPressureFlags)) MakeCurve();
}

void FreehandTool::Idle(Document* document, double x, double y, ULONG qualifiers) {
  // An airbrush keeps flowing at a pointer that stands still.
  if (!object || !CurrentBrush || !(CurrentBrush->flags & BRUSH_AIRBRUSH)) return;
  ResetBrushDabPosition();
  MouseMove(document, x, y, qualifiers);
}

void FreehandTool::BuildOptions() {
  const bool tablet = TabletAvailableQk();
  const ULONG f = FreehandSettings.pressureFlags;
  auto on = [&](ULONG bit) { return tablet && (f & bit) ? 1.0 : 0.0; };
  const TagItem text[] = {{QK_TAG_DISABLED, tablet ? 0u : 1u}, {TAG_DONE, 0}};
  AddGadgetQk(FREEHAND_PRESSURE_TEXT, QK_POS_FIRST, 0, QK_GK_STATIC, 0, QK_STR(STR_TABLET_PRESSURE), text);
  AddCheck(FREEHAND_PRESSURE_SIZE, QK_POS_BELOW, FREEHAND_PRESSURE_TEXT, QK_STR(STR_PRESSURE_SIZE), on(0x10000), !tablet);
  AddCheck(FREEHAND_PRESSURE_COLOR, QK_POS_RIGHT_OF, FREEHAND_PRESSURE_SIZE, QK_STR(STR_PRESSURE_COLOR), on(0x80000),
           !tablet);
  AddCheck(FREEHAND_PRESSURE_OPACITY, QK_POS_BELOW, FREEHAND_PRESSURE_SIZE, QK_STR(STR_TOOL_OPACITY), on(0x20000),
           !tablet);
  AddCheck(FREEHAND_PRESSURE_DRAW_MODE, QK_POS_BELOW, FREEHAND_PRESSURE_OPACITY, QK_STR(STR_PRESSURE_DRAW_MODE),
           on(0x40000), !tablet);
  const bool pressure = f & kPressureFlags;
  AddCheck(FREEHAND_MAKE_CURVE, QK_POS_RIGHT_OF, FREEHAND_PRESSURE_COLOR, QK_STR(STR_MAKE_CURVE),
           !pressure && FreehandSettings.makeCurve ? 1.0 : 0.0, pressure);
}

void FreehandTool::OptionsEvent(QkEvent* event) {
  if (!event || event->type != QK_EV_GADGET) return;
  const bool set = (event->item ? event->item->value : event->number) != 0.0;
  auto flag = [&](ULONG bit) {
    if (set) FreehandSettings.pressureFlags |= bit;
    else FreehandSettings.pressureFlags &= ~bit;
  };
  switch (event->code - number * 50) {
    case 2: FreehandSettings.makeCurve = set ? 1 : 0; break;
    case 3: flag(0x10000); break;
    case 4: flag(0x20000); break;
    case 5: flag(0x40000); break;
    case 6: flag(0x80000); break;
    default: return;
  }
  ShowMakeCurve();
}

// --- Sketch -----------------------------------------------------------------------------------

SketchTool::SketchTool() : Tool(TOOL_SKETCH) { flags = 0x19; }

void SketchTool::MouseDown(Document* document, double x, double y, ULONG) {
  Document* d = Target(document);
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
  StampBrushDab(x, y);
  FlushDirtyRects(d);
  flushed = d->displayDirty;
  start[0] = x, start[1] = y;
}

void SketchTool::MouseMove(Document* document, double x, double y, ULONG) {
  Document* d = Target(document);
  if (!object || !d) return;
  ShowDragVector(this, x, y);
  static_cast<CurveShape*>(object->shape)->AddPoint(x, y);
  ResetDirtyRects();
  StampBrushDab(x, y);
  FlushInto(d, &flushed);
}

void SketchTool::MouseUp(Document* document, double, double, ULONG) {
  TrackMouseQk(0);
  Document* d = Target(document);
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
  AddCheck(SKETCH_ANTI_ALIAS, QK_POS_FIRST, 0, QK_STR(STR_SKETCH_ANTI_ALIAS), SketchAntiAlias ? 1.0 : 0.0, false);
}

void SketchTool::OptionsEvent(QkEvent* event) {
  if (!event || event->type != QK_EV_GADGET || event->code != SKETCH_ANTI_ALIAS) return;
  SketchAntiAlias = (event->item ? event->item->value : event->number) != 0.0 ? 1 : 0;
}
