// The fill shape and its command, and the eraser shape.
#include "objects/fill.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "core/changes.h"
#include "core/chunkio.h"
#include "core/globals.h"
#include "document/document.h"
#include "document/document_services.h"
#include "document/project.h"
#include "document/rendercache.h"
#include "document/undo.h"
#include "engine/brush.h"
#include "engine/channelmode.h"
#include "engine/clonesource.h"
#include "engine/dabs.h"
#include "engine/dirtyrect.h"
#include "engine/drawmodes.h"
#include "engine/engine_services.h"
#include "engine/gradient.h"
#include "engine/kernels.h"
#include "engine/masks.h"
#include "engine/path.h"
#include "engine/scanconvert.h"
#include "objects/commands.h"
#include "objects/object_services.h"
#include "objects/objects_strings.h"

namespace {

// Paints two kinds of shape: a fill that covers the whole frame or the selection's rectangle, and
// an eraser that follows a stroke's path with paint settings of its own. The eraser paints live in
// AddPoint, one segment per new point, and Render paints the stored path again from the start.
// Both work through the global paint settings, so these are saved before a shape installs its own
// and restored afterwards. CreateFillObject makes a fill, paints it and records its undo step in
// one go.
constexpr ULONG kFillFlags = SHAPE_FILLED | SHAPE_FILL | SHAPE_NO_SHADOW;
constexpr LONG kNoBudget = 0x7fffffff;

// The range test relies on the order of the PAINT_ constants. With KEEP_CLONE set the shape's own
// clone settings do not count.
bool UsesClone(const Shape* s) {
  return s->clone && s->paintSource >= PAINT_RUBTHROUGH && s->paintSource <= PAINT_CLONE_ALIGNED &&
         !(s->keptSettings & KEEP_CLONE);
}

}  // namespace

// --- Fill ---------------------------------------------------------------------------------

FillShape::FillShape(ObjectNode* owner, ULONG shapeFlags) : Shape(owner, SHAPE_KIND_FILL) {
  if (owner) owner->shape = this;
  flags |= shapeFlags | kFillFlags;
  CreateChannels(owner);
  // No geometry of its own: the transform and pivot stay out of the tree.
  for (Channel* g : {&transformGroup, &pivotGroup}) {
    FreeChannelTree(g);
    g->flags |= CHANNEL_LOCKED;
  }
}

// Ignores both arguments and paints everything in one call, so the result is 1 in each case, also
// when the object is hidden or the selection is empty.
LONG FillShape::Render(LONG, LONG) {
  Document* d = CurrentDocument;
  if (!d || !object || !IsObjectVisibleAt(object, time)) return 1;
  // 3. The area: the frame, or the selection's rectangle.
  QkRect area{0, 0, d->currentFrameBuffer ? d->currentFrameBuffer->width : d->width,
              d->currentFrameBuffer ? d->currentFrameBuffer->height : d->height};
  QkRect selection;
  if (SelectionBoundingRect(&selection)) {
    if (selection.width < 1 || selection.height < 1) return 1;
    area = selection;
  }
  // 4.
  positionX = area.x + area.width * 0.5, positionY = area.y + area.height * 0.5;
  boxX = area.x, boxY = area.y, boxWidth = area.width, boxHeight = area.height;
  // The reference box follows the area only while the shape is new. Later renders may cover
  // another area, but the reference stays and the matrix is worked out against it.
  if (isNew) {
    referenceX = area.x, referenceY = area.y;
    referenceWidth = area.width, referenceHeight = area.height;
  }
  UpdateMatrix();
  if (isNew && gradient) GradientApplyDirection(object);
  // 2, 5, 6. The settings, the gradient at the area, the clone source for the frame origin.
  RenderPrologue prologue;
  BeginShapeRender(this, &prologue);
  if (UsesClone(this)) FollowCloneSource(0, 0);
  // 7. Every pixel with coverage 1: one row of full coverage serves them all.
  std::vector<UBYTE> full((size_t)area.width, 255);
  // The mask holds a single row, so the closing 0 has to keep every row of the rectangle on that
  // same one.
  PaintMaskedRect(area.x, area.y, area.width, area.height, full.data(), 0);
  // 8.
  AddDisplayDirtyRect(area);
  EndShapeRender(&prologue);
  return 1;
}

void FillShape::FinishCreation() {
  if (!isNew) return;
  referenceWidth = boxWidth, referenceHeight = boxHeight;
  isNew = 0;
  if (clone) CloneCopySettings(&CurrentCloneSettings, clone);
}

int FillShape::CopyFrom(Shape* source, LONG keepIds) {
  return source && source->kind == SHAPE_KIND_FILL && Shape::CopyFrom(source, keepIds);
}

int CreateFillObject() {
  if (!CurrentDocument) return 0;
  // 1.
  DocumentServices.ReselectCurrentTool();
  // 2.
  ObjectNode* node = CreateObjectNode(ObjectsText(STR_FILL), 1, 1);
  if (!node) return 0;
  auto* fill = new FillShape(node, 0);
  if (!fill) {
    FreeObjectNode(node);
    return 0;
  }
  // 3.
  ResetDirtyRects();
  EngineServices.OverlayErase(0, 0);
  fill->Render(kNoBudget, 0);
  DocumentServices.FlushDirtyRects();
  SelectionShowOutline(1);
  // 4.
  InvalidateObjectCache(node);
  RefreshObjectNode(node, 1);
  RestoreFrameBuffers();
  RecordObjectUndo(node->name, node, 0);
  return 1;
}

// --- Eraser -------------------------------------------------------------------------------

EraserShape::EraserShape(ObjectNode* owner, ULONG shapeFlags) : StrokeShape(owner, shapeFlags, SHAPE_KIND_ERASER) {
  drawMode = 1.0;
  drawModePressure = 1.0;
  paintSource = PAINT_SOLID;
  channelMode = CHANNEL_RGBA;
  flags |= SHAPE_SOLID_ONLY | SHAPE_NO_SHADOW;
  FreePaintSourceData();
  CreateChannels(owner);
  // Solid paint, full draw mode strength and the pressure setting are fixed for an eraser, so
  // their channels go. CreateChannels has to run before this, since it makes the channels removed
  // here.
  for (Channel* c : {&foreGroup, &drawModeChannel, &pressureChannel}) {
    FreeChannelTree(c);
    c->flags |= CHANNEL_LOCKED;
  }
  UpdateMatrix();
}

void EraserShape::SetMode(LONG m) {
  mode = m;
  // The back colour matters only when the eraser paints; in the other modes its channels are
  // locked.
  if (m != ERASER_PAINT) backGroup.flags |= CHANNEL_LOCKED;
  else backGroup.flags &= ~CHANNEL_LOCKED;
}

// Overwrites global paint settings, so callers save the paint state first and restore it later.
// Unless KEEP_BACKCOLOR is set, the eraser's back colour serves as both foreground and background.
// Pressure flags for size and opacity together give 8 + 2 = 10.
void EraserShape::InstallEraserSettings() {
  // 1.
  if (!(keptSettings & KEEP_BACKCOLOR)) {
    ForegroundColor = {backColor[0], backColor[1], backColor[2], backColor[3]};
    BackgroundColor = ForegroundColor;
  }
  // 2.
  ChannelMode = CHANNEL_RGBA;
  ::SetPaintSource(PAINT_SOLID);
  ::SetDrawMode(mode == ERASER_ERASE ? 34 : mode == ERASER_REVERT ? 35 : DRAWMODE_PAINT);
  DrawModeStrength = 1.0;
  // 3. Pressure drives the size and the opacity only.
  PressureFlags = ((flags & SHAPE_PRESSURE_SIZE) ? 8u : 0u) | ((flags & SHAPE_PRESSURE_OPACITY) ? 2u : 0u);
}

LONG EraserShape::AddPoint(double x, double y, LONG pressure, LONG* composed) {
  auto* node = static_cast<StrokePointNode*>(AllocMemoryQk(sizeof(StrokePointNode), 1));
  if (!node) return 0;
  auto fixed = [](double v) {
    // Converts to 16.16 fixed point: 1.5 becomes 98304. NaN becomes 0 and values out of range are
    // clamped, because converting them to LONG directly would be undefined.
    const double t = std::trunc(v * 65536.0);
    return (LONG)(t != t ? 0.0 : std::fmax(-2147483648.0, std::fmin(2147483647.0, t)));
  };
  node->point = StrokePoint{fixed(x), fixed(y), pressure & 0xffff};
  AddTail(&captured, &node->node);
  ++pointCount;
  if (composed) *composed = 1;
  const double p = (pressure & 0xffff) / 65535.0;
  // As long as every point has come with full pressure, pressure is switched off for the dabs. The
  // first lighter point turns it on for the rest of the stroke.
  if ((pressure & 0xffff) != 65535) pressedWhileCaptured = true;
  // The first point is only stored, as a segment needs a previous point to start from.
  if (pointCount > 1) {
    SuspendChanges();
    PaintStateSnapshot saved;
    SavePaintState(&saved);
    InstallEraserSettings();
    if (!pressedWhileCaptured) PressureFlags = 0;
    AccumulatePressureDabSegment(previousX, previousY, x, y, previousPressure, p, kNoBudget);
    const QkEnvironment* env = GetEnvironmentQk();
    // With four or more mouse messages waiting, the dabs are accumulated but not composed, and
    // composed tells the caller so.
    if (env && env->deferCompose && QueuedMouseMessagesQk() >= 4) {
      if (composed) *composed = 0;
    } else {
      ComposeStrokeParallel(0);
    }
    RestorePaintState(&saved);
    ResumeChanges();
  }
  previousX = x, previousY = y, previousPressure = p;
  PressureFlags = 0;
  return 1;
}

LONG EraserShape::Render(LONG budget, LONG) {
  Document* d = CurrentDocument;
  if (pointCount == 0 || !d || !object || !IsObjectVisibleAt(object, time)) return 1;
  SuspendChanges();
  RenderPrologue p;
  SavePaintState(&p.saved);
  InstallEraserSettings();
  if (!Pressed()) PressureFlags = 0;
  PaintOpacity = opacity;
  InstallShapeBrush(this, &p, 0);
  // Once the paint state is saved, every return goes through here; otherwise the eraser's
  // settings, the suspended changes or the brush would stay behind.
  auto end = [&](LONG result) {
    PressureFlags = 0;
    RestorePaintState(&p.saved);
    ResumeChanges();
    ReleaseShapeBrush(&p);
    return result;
  };
  // As a stroke's: an unbuildable brush paints nothing, said once, not once a dab.
  if (p.brushUnbuilt && !(flags & SHAPE_FILLED)) return end(1);
  Path* path = BuildPath();
  if (!path) return end(0);
  path->flags &= ~PATH_CLOSED;  // an eraser is never closed
  path->color = PaintContext{ForegroundColor.red, ForegroundColor.green, ForegroundColor.blue, 1.0, 1.0};
  LONG result = 1;
  if (flags & SHAPE_FILLED) {
    if (PathInitRect(path, d->currentFrameBuffer ? d->currentFrameBuffer->width : d->width,
                     d->currentFrameBuffer ? d->currentFrameBuffer->height : d->height, 1)) {
      result = PathFill(path, path->bounds[1], path->bounds[3], budget);
      // The bounds include their last pixel, hence the + 1: columns 10 to 19 are 10 wide.
      AddDisplayDirtyRect(QkRect{path->bounds[0], path->bounds[1], path->bounds[2] - path->bounds[0] + 1,
                                 path->bounds[3] - path->bounds[1] + 1});
    }
    PathClearFlattened(path);
  } else {
    // Pressure drives the opacity through the pressure buffer, which a document opened
    // without a pen lacks.
    if (PressureFlags & 7) EnsurePressureBuffer(d);
    ClearCoverageBuffer(d);
    ClearPressureBuffer(d);
    ResetBrushDabPosition();
    DabBatchScope batch;
    QkTimer timer;
    StartTimerQk(&timer);
    // What remains of a positive budget: 50 with 20 elapsed leaves 30. A budget of 0 or less is
    // passed on unchanged.
    auto left = [&] { return budget > 0 ? budget - ElapsedTimeQk(&timer) : budget; };
    MinNode* n = path->pointList->mlh_Head;
    const PathPoint* prev = reinterpret_cast<const PathPoint*>(n);
    // The list ends in a sentinel whose successor is null, so this is true for exactly one point.
    // It is painted as a segment of length 0.
    if (!n->mln_Succ->mln_Succ) {
      result = AccumulatePressureDabSegment(prev->x, prev->y, prev->x, prev->y, prev->value, prev->value, left());
    } else {
      for (n = n->mln_Succ; result && n && n->mln_Succ; n = n->mln_Succ) {
        const auto* q = reinterpret_cast<const PathPoint*>(n);
        result = AccumulatePressureDabSegment(prev->x, prev->y, q->x, q->y, prev->value, q->value, left());
        prev = q;
      }
    }
    // Composed only once all segments are done; a render that stopped early returns 0 without
    // composing.
    if (result) ComposeStrokeParallel(1);
  }
  PathFree(path);
  return end(result);
}

void EraserShape::FinishCreation() {
  if (!isNew) return;
  // The eraser's strength is its own: the user's stays as it was.
  const double strength = DrawModeStrength;
  // The gradient is set aside so that the stroke's finishing step does not see it, then put back
  // and given its direction below.
  Gradient* g = gradient;
  gradient = nullptr;
  StrokeShape::FinishCreation();
  gradient = g;
  DrawModeStrength = strength;
  if (gradient) GradientApplyDirection(object);
}

LONG EraserShape::HitTest(double x, double y) {
  if (!object) return 0;
  if (pointCount == 0 && IsObjectVisibleAt(object, time)) return 0;
  // The path is opened just as in Render, so what can be hit matches what was painted: the inside
  // when filled, the path itself otherwise.
  return HitTestPathShape(
      this, [](Shape* s) -> Path* {
        Path* path = static_cast<EraserShape*>(s)->BuildPath();
        if (path) path->flags &= ~PATH_CLOSED;
        return path;
      },
      x, y, [](Shape* s, Path* path, double px, double py) -> LONG {
        if (s->flags & SHAPE_FILLED) return PathContainsPoint(path, px, py);
        return static_cast<EraserShape*>(s)->HitTestPath(path, px, py);
      });
}

int EraserShape::CopyFrom(Shape* source, LONG keepIds) {
  if (!source || source->kind != SHAPE_KIND_ERASER || !Shape::CopyFrom(source, keepIds)) return 0;
  auto* from = static_cast<EraserShape*>(source);
  // Goes through SetMode so that the lock on the back colour follows the copied mode.
  SetMode(from->mode);
  return CopyPointsFrom(from);
}

int EraserShape::Write(QkFileInfo* file) { return WriteBody(file) && WriteLongBE(file, mode) && WritePoints(file); }

int EraserShape::Read(QkFileInfo* file) {
  if (!ReadBody(file)) return 0;
  LONG m = ERASER_PAINT;
  // Files before 2.2 hold no mode. The version test comes first so that nothing is read from them
  // here, as those four bytes would belong to the points. Their erasers paint, as does one whose
  // stored mode is out of range.
  if (ProjectVersionAtLeast(2, 2) && ReadLongBE(file, &m) != 4) return 0;
  SetMode(m >= ERASER_PAINT && m <= ERASER_REVERT ? m : ERASER_PAINT);
  return ReadPoints(file);
}
