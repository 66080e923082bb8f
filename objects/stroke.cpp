/*
 * Records a freehand stroke point by point, paints it live, and later replays it from the stored
 * points for rendering, shadows, outlines and hit tests. Points arrive in a linked list while the
 * shape is new; FinishCreation moves them into one array and fixes the reference box, position and
 * brush copy that later drawing relies on. From then on BuildPath turns the points into a
 * frame-space path, which goes to the fill, Sketch or brush code according to the shape's flags.
 * The path functions that take a Shape and callbacks hold the drawing, shadow and hit-test
 * sequence apart from the way the path is built. Drawing works through shared globals such as the
 * current brush, draw mode and PressureFlags, so they must be installed before a path is walked
 * and put back afterwards.
 */
#include "objects/stroke.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/changes.h"
#include "core/chunkio.h"
#include "core/globals.h"
#include "document/document.h"
#include "engine/brush.h"
#include "engine/clonesource.h"
#include "engine/dabs.h"
#include "engine/dirtyrect.h"
#include "engine/drawmodes.h"
#include "engine/dropshadow.h"
#include "engine/engine.h"
#include "engine/gradient.h"
#include "engine/masks.h"
#include "engine/path.h"
#include "engine/scanconvert.h"
#include "objects/object_services.h"

namespace {

constexpr LONG kOutlineOverlay = 5;

// Converts to 16.16 fixed point, cutting towards zero: 1.5 becomes 98304. The self-comparison
// catches NaN, which gives 0, and the clamp keeps the cast to LONG within range for huge
// coordinates.
LONG ToFixed(double v) {
  const double t = std::trunc(v * 65536.0);
  if (!(t == t)) return 0;
  return (LONG)std::clamp(t, -2147483648.0, 2147483647.0);
}

// Tells the two ways of painting apart: with this bit the dabs go straight into the frame, without
// it they gather in the coverage buffer and need a compose step before they show.
bool AtOnce() { return DrawModeFlags & DRAWMODE_SMEAR_STEPPING; }

LONG WalkSegment(double x0, double y0, double x1, double y1, double p0, double p1, LONG budget) {
  return AtOnce() ? PaintPressureDabSegment(x0, y0, x1, y1, p0, p1, budget)
                  : AccumulatePressureDabSegment(x0, y0, x1, y1, p0, p1, budget);
}

// An empty list's head points at its tail sentinel, whose successor is null, so testing the
// successor tells a real point from the end of the list.
PathPoint* FirstPoint(Path* path) {
  MinNode* n = path->pointList->mlh_Head;
  return (n && n->mln_Succ) ? reinterpret_cast<PathPoint*>(n) : nullptr;
}
PathPoint* NextPoint(PathPoint* p) {
  MinNode* n = p->node.mln_Succ;
  return (n && n->mln_Succ) ? reinterpret_cast<PathPoint*>(n) : nullptr;
}

// Walks the path's segments as a replay does: contours, and the closing segments of a closed
// path; segment(a, b) returns false to stop. A path of one point is one zero-length step.
template <class F>
bool WalkPath(Path* path, F&& segment, bool singleAsSegment) {
  // For a closed path with the points A, B, then C, D where C starts a contour, the calls are AB,
  // BA, CD, DC; an open path gets just AB and CD. The result is false when the callback stopped
  // the walk, which callers use to tell an interrupted replay from a finished one.
  PathPoint* first = FirstPoint(path);
  if (!first) return true;
  const bool closed = path->flags & PATH_CLOSED;
  PathPoint* start = first;
  PathPoint* prev = first;
  if (singleAsSegment && !NextPoint(first) && !segment(first, first, true)) return false;
  for (PathPoint* q = NextPoint(first); q; q = NextPoint(q)) {
    if (q->flags & PATH_POINT_CONTOUR_START) {
      if (closed && !segment(prev, start, false)) return false;
      start = q;
    } else if (!segment(prev, q, false)) {
      return false;
    }
    prev = q;
  }
  return !closed || segment(prev, start, false);
}

// The path's bounds include their last row and column, hence the added 1: bounds from 10 to 19
// give a width of 10.
QkRect PathBoundsRect(const Path* path) {
  return QkRect{path->bounds[0], path->bounds[1], path->bounds[2] - path->bounds[0] + 1, path->bounds[3] - path->bounds[1] + 1};
}

}  // namespace

// The path fill calls this with runs of one row, and the current pixel kernel paints them one
// pixel at a time. The colour comes from the path's own record, so SetColorRecord must have filled
// it before the fill starts.
void StrokePathSpans(Path* path, LONG y, const PathSpan* spans, LONG count) {
  const PixelKernel kernel = EffectivePixelKernel;
  if (!kernel) return;
  for (LONG i = 0; i < count; ++i) {
    // The fill may run in bands on several threads: a record of its own per run.
    PaintContext ctx = path->color;
    ctx.coverage = spans[i].coverage;
    for (LONG x = spans[i].x, end = x + spans[i].count; x < end; ++x) kernel(x, y, &ctx);
  }
}

// Tests a point against the box of a dab stamped at dabX, dabY, edges included. The box reaches
// out from the brush handle, so an off-centre handle shifts it; without a brush it is 2 units to
// each side.
bool DabBoxContains(double dabX, double dabY, double x, double y) {
  const Brush* b = CurrentBrush;
  const DabBox box = b ? PathDabBox(b->maskWidth, b->maskHeight, b->handleX, b->handleY) : DabBox{2, 2, 2, 2};
  return dabX - box.left <= x && x <= dabX + box.right && dabY - box.top <= y && y <= dabY + box.bottom;
}

StrokeShape::StrokeShape(ObjectNode* owner, ULONG shapeFlags) : Shape(owner, SHAPE_KIND_STROKE) {
  NewList(&captured);
  if (owner) owner->shape = this;
  flags |= shapeFlags;
  CreateChannels(owner);
  if (gradient && CurrentDocument) {
    // A new stroke has no points and so no box, yet the gradient preset places its ends by the
    // box. The document's size stands in for it during that call, which spreads the gradient over
    // the frame, and the box is then cleared again.
    boxWidth = CurrentDocument->width;
    boxHeight = CurrentDocument->height;
    GradientApplyDirection(owner);
    boxWidth = boxHeight = 0;
    GradientSetup(gradient, gradient->startX, gradient->startY, gradient->endX, gradient->endY, 0);
  }
}

// For kinds built on the stroke: it links the owner and sets the flags but makes no channels, so
// the derived constructor has to call CreateChannels itself.
StrokeShape::StrokeShape(ObjectNode* owner, ULONG shapeFlags, LONG shapeKind) : Shape(owner, shapeKind) {
  NewList(&captured);
  if (owner) owner->shape = this;
  flags |= shapeFlags;
}

// The points may be in the capture list, if the stroke was not finished, or in the array, so both
// are released.
StrokeShape::~StrokeShape() {
  while (MinNode* n = RemHead(&captured)) FreeMemoryQk(n);
  FreeMemoryQk(points);
  points = nullptr;
}

// --- Capture --------------------------------------------------------------------------------

LONG StrokeShape::AddPoint(double x, double y, LONG pressure, LONG* composed) {
  // Returns 0 when memory runs out, with the stroke as it was. Otherwise the point is stored and
  // the segment from the previous point is painted at once, so a first point paints nothing here
  // and a filled shape shows nothing until it is rendered.
  auto* node = static_cast<StrokePointNode*>(AllocMemoryQk(sizeof(StrokePointNode), 1));
  if (!node) return 0;
  node->point = StrokePoint{ToFixed(x), ToFixed(y), pressure & 0xffff};
  AddTail(&captured, &node->node);
  ++pointCount;
  if (composed) *composed = 1;
  const double p = (pressure & 0xffff) / 65535.0;
  // One point below full pressure switches pressure on for the segments that follow. While the
  // whole stroke is at 65535, as with a mouse, PressureFlags stays 0 and the dabs are painted
  // without pressure.
  if ((pressure & 0xffff) != 65535) pressedWhileCaptured = true;
  if (pointCount > 1 && !(flags & SHAPE_FILLED)) {
    PressureFlags = pressedWhileCaptured ? PressureFlagsOf(flags) : 0;
    const bool atOnce = AtOnce();
    WalkSegment(previousX, previousY, x, y, previousPressure, p, 0x7fffffff);
    if (!atOnce) {
      const QkEnvironment* env = GetEnvironmentQk();
      // When the environment allows it and four or more mouse messages wait, composing is put off
      // so that capture can catch up. The 0 in composed tells the caller that dabs have gathered
      // which the frame does not show yet.
      if (env && env->deferCompose && QueuedMouseMessagesQk() >= 4) {
        if (composed) *composed = 0;
      } else {
        ComposeStrokeParallel(0);
      }
    }
  }
  // The next segment starts from these unrounded values, while the stored point holds the
  // fixed-point ones.
  previousX = x, previousY = y, previousPressure = p;
  PressureFlags = 0;
  return 1;
}

void StrokeShape::SimplifyPoints() {
  // Works on the capture list, so it has to run before FinishCreation empties that list. Fewer
  // than three points leave no middle point to drop.
  if (!isNew || pointCount < 3) return;
  auto at = [](MinNode* n) { return &reinterpret_cast<StrokePointNode*>(n)->point; };
  MinNode* first = captured.mlh_Head;
  while (first && first->mln_Succ) {
    MinNode* middle = first->mln_Succ;
    if (!middle || !middle->mln_Succ) break;
    MinNode* third = middle->mln_Succ;
    if (!third || !third->mln_Succ) break;
    const StrokePoint *a = at(first), *b = at(middle), *c = at(third);
    bool drop;
    if (a->x != c->x) {
      // Measures how far the middle point lies above or below the line between its neighbours and
      // drops it within half a pixel. With (0,0), (5,0.4) and (10,0) the line has y = 0 at x = 5,
      // the distance is 0.4 and the middle point goes. The first point then stays in place and is
      // tried against the next pair.
      const double x1 = a->x / 65536.0, y1 = a->y / 65536.0, x2 = b->x / 65536.0, y2 = b->y / 65536.0;
      const double m = (c->y / 65536.0 - y1) / (c->x / 65536.0 - x1);
      drop = std::fabs(y1 + m * (x2 - x1) - y2) <= 0.5;
    } else {
      // Neighbours with the same x have no slope to divide by, so the horizontal distance is used;
      // 32768 is half a pixel in 16.16. The subtraction is widened to 64 bits because two
      // far-apart coordinates could overflow a LONG.
      drop = std::abs((int64_t)b->x - a->x) <= 32768;
    }
    if (drop) {
      Remove(middle);
      FreeMemoryQk(middle);
      --pointCount;
    } else {
      first = middle;
    }
  }
  Rebuild();
}

// Takes the box from the extremes of the stored points. The size is a plain difference, so a
// single point gives a box of 0 by 0 at its own position.
void StrokeShape::Rebuild() {
  double minX = 1e7, minY = 1e7, maxX = -1e7, maxY = -1e7;
  ForEachPoint([&](const StrokePoint& p) {
    const double x = p.x / 65536.0, y = p.y / 65536.0;
    minX = std::min(minX, x), maxX = std::max(maxX, x);
    minY = std::min(minY, y), maxY = std::max(maxY, y);
  });
  boxWidth = maxX - minX;
  boxHeight = maxY - minY;
  boxX = minX;
  boxY = minY;
  UpdateMatrix();
}

void StrokeShape::FinishCreation() {
  // Runs once. The steps build on each other: the box needs the points, the reference needs the
  // box, the pivot needs the reference size, and the matrix needs the position.
  if (!isNew) return;
  // 1.
  if (pointCount > 0) {
    points = static_cast<StrokePoint*>(AllocMemoryQk(sizeof(StrokePoint) * (size_t)pointCount, 0));
    if (!points) return;  // stays new, the points in the list
    // Moves the points over in drawing order and frees the nodes as it goes, leaving the list
    // empty; the count is then set to what was really stored.
    LONG i = 0;
    while (MinNode* n = RemHead(&captured)) {
      if (i < pointCount) points[i++] = reinterpret_cast<StrokePointNode*>(n)->point;
      FreeMemoryQk(n);
    }
    pointCount = i;
  }
  // 2.
  if (CurrentBrush) CurrentBrush->sizeScale = 65536;
  DrawModeStrength = drawModePressure;
  PaintOpacity = opacity;
  ForegroundColor = {foreColor[0], foreColor[1], foreColor[2], foreColor[3]};
  BackgroundColor = {backColor[0], backColor[1], backColor[2], backColor[3]};
  // 3.
  isNew = 0;
  // The box as drawn becomes the reference. BuildPath subtracts referenceX and referenceY, so the
  // stored points keep their captured coordinates and later moves or scales change just the
  // transform.
  Rebuild();
  referenceWidth = boxWidth, referenceHeight = boxHeight;
  referenceX = boxX, referenceY = boxY;
  // 4.
  double px, py;
  // The position is where the pivot lies in the frame. For points from x = 100 to 200 and a pivot
  // offset of 0, GetPivot gives 50, half the reference width, and positionX becomes 150, the
  // middle of the stroke.
  GetPivot(&px, &py);
  positionX = px + referenceX;
  positionY = py + referenceY;
  KeyChannel(&transformGroup);
  // 5.
  if (gradient) {
    // Until now the gradient's ends were frame coordinates. Taking off the reference corner makes
    // them object coordinates like the points, so that they follow the shape's transform.
    gradient->startX -= referenceX, gradient->startY -= referenceY;
    gradient->endX -= referenceX, gradient->endY -= referenceY;
    KeyChannel(&gradient->channels);
  }
  // 6-7.
  UpdateMatrix();
  if (clone) CloneCopySettings(&CurrentCloneSettings, clone);
  // 8.
  if (!(flags & SHAPE_FILLED)) AttachBrush(DuplicateBrush(CurrentBrush));
}

// --- Drawing --------------------------------------------------------------------------------

Path* StrokeShape::BuildPath() {
  // Returns a path in frame coordinates that the caller must free, or null when memory ran out. It
  // uses the current matrix, so the shadow pass gets a shifted path simply by changing the
  // transform first.
  Path* path = PathNew();
  if (!path) return nullptr;
  bool failed = false;
  ForEachPoint([&](const StrokePoint& p) {
    // ForEachPoint cannot be stopped from inside, so after a failed allocation the remaining
    // points are skipped here.
    if (failed) return;
    double x = p.x / 65536.0 - referenceX, y = p.y / 65536.0 - referenceY;
    ObjectToFrame(&x, &y);
    PathPoint* pp = PathAddPoint(path, x, y, PATH_KIND_STRAIGHT, 0);
    if (!pp) failed = true;
    else pp->value = p.pressure / 65535.0;
  });
  if (failed) {
    PathFree(path);
    return nullptr;
  }
  if (flags & SHAPE_CLOSED) path->flags |= PATH_CLOSED;
  if (flags & SHAPE_ANTIALIAS) path->flags |= PATH_ANTIALIAS;
  path->spanCallback = StrokePathSpans;
  return path;
}

LONG StrokeShape::ReplayPath(Path* path, LONG budget) {
  // Forgets where the last dab fell, so that the spacing of this replay does not depend on what
  // was painted before it.
  ResetBrushDabPosition();
  DabBatchScope batch;
  QkTimer timer;
  StartTimerQk(&timer);
  // A positive budget shrinks by the time already spent, so the whole walk shares it; a budget of
  // 0 or less is passed on unchanged.
  auto left = [&] { return budget > 0 ? budget - ElapsedTimeQk(&timer) : budget; };
  const bool ok = WalkPath(
      path,
      [&](PathPoint* a, PathPoint* b, bool single) {
        if (single) return PaintPressureDabSegment(a->x, a->y, a->x, a->y, a->value, a->value, left()) != 0;
        return WalkSegment(a->x, a->y, b->x, b->y, a->value, b->value, left()) != 0;
      },
      true);
  // An interrupted walk returns 0 before the compose step, so a partly gathered stroke is not put
  // into the frame here.
  if (!ok) return 0;
  if (!AtOnce()) ComposeStrokeParallel(1);
  return 1;
}

// The three styles of a path shape and its shadow pass: filled, Sketch, brush.
LONG DrawPathStyles(Shape* s, Path* path, LONG budget, bool shadowPass, PathWalk brushWalk) {
  Document* d = CurrentDocument;
  if (!d) return 1;
  const bool selection = s->IsSelectionObject();
  if (s->flags & SHAPE_FILLED) {
    // A selection object draws into the coverage mask, which has to start empty; in the shadow
    // pass the same path goes to the matte instead.
    if (selection && !shadowPass) ClearCoverageBuffer(d);
    LONG result = 1;
    // Limits the fill to the current frame buffer, or to the document's size when there is none. A
    // path with nothing inside that area is skipped and counts as finished.
    if (PathInitRect(path, d->currentFrameBuffer ? d->currentFrameBuffer->width : d->width,
                     d->currentFrameBuffer ? d->currentFrameBuffer->height : d->height, 1)) {
      result = PathFill(path, path->bounds[1], path->bounds[3], budget);
      if (selection && !shadowPass) AddRenderDirtyRect(PathBoundsRect(path));
      else AddDisplayDirtyRect(PathBoundsRect(path));
    }
    PathClearFlattened(path);
    return result;
  }
  // The dabs of one stroke gather in these buffers, so remains of an earlier stroke would show up
  // in this one. The pressure buffer is made sure of only when one of the three low pressure bits
  // asks for it.
  ClearCoverageBuffer(d);
  if (PressureFlagsOf(s->flags) & 7) EnsurePressureBuffer(d);
  ClearPressureBuffer(d);
  if (s->flags & SHAPE_SKETCH) return PathDrawOutlineInterruptible(path, budget);
  if (shadowPass) return brushWalk(s, path, budget);
  // The dab code reports its area in the display rectangle. Starting from empty rectangles
  // isolates the area of this stroke, which then joins the render rectangle for a selection or the
  // display rectangle for ordinary paint, while the earlier contents of both are kept.
  const QkRect savedDisplay = d->displayDirty, savedRender = d->renderDirty;
  ResetDirtyRects();
  const LONG result = brushWalk(s, path, budget);
  const QkRect area = d->displayDirty;
  d->renderDirty = savedRender;
  if (selection) {
    d->renderDirty = UnionRect(d->renderDirty, area);
    d->displayDirty = savedDisplay;
  } else {
    d->displayDirty = UnionRect(savedDisplay, area);
  }
  return result;
}

// Copies the colour and strength from the globals, so it must come after the shape's settings have
// been installed; called earlier, it would take over whatever was set before.
void SetColorRecord(Path* path) {
  path->color = PaintContext{ForegroundColor.red, ForegroundColor.green, ForegroundColor.blue, 1.0, DrawModeStrength};
}

namespace {
// These two fit the stroke's methods to the plain function pointers of the shared path code. The
// casts hold because they are handed over only together with a StrokeShape.
LONG ReplayWalk(Shape* s, Path* path, LONG budget) { return static_cast<StrokeShape*>(s)->ReplayPath(path, budget); }
Path* BuildStrokePath(Shape* s) { return static_cast<StrokeShape*>(s)->BuildPath(); }
}  // namespace

bool StrokeShape::Pressed() const {
  bool pressed = false;
  ForEachPoint([&](const StrokePoint& p) { pressed = pressed || (p.pressure & 0xffff) != 65535; });
  return pressed;
}

bool StrokeShape::PaintsInBands() const {
  // Filled and Sketch strokes scan-convert, a selection stroke writes the mask, smear modes
  // stamp into the frame, the other sources read further frames: those draw at once.
  if (flags & (SHAPE_FILLED | SHAPE_SKETCH)) return false;
  if (dropShadow || IsSelectionObject() || paintSource != PAINT_SOLID) return false;
  return !(GetDrawModeFlags(GetDrawMode()) & DRAWMODE_SMEAR_STEPPING);
}

LONG StrokeShape::Render(LONG budget, LONG) {
  // Nothing to draw counts as done and returns 1. A 0 means that the path could not be built or
  // that the drawing did not finish.
  if (pointCount == 0 || !object || !IsObjectVisibleAt(object, time)) return 1;
  RenderPrologue prologue;
  BeginShapeRender(this, &prologue);
  // BeginShapeRender has just set the pressure flags from the shape's own, so this has to follow
  // it. It matches the capture, where a stroke at full pressure was painted without them.
  if (!Pressed()) PressureFlags = 0;
  // A brush whose mask cannot be built paints nothing (its build said why once); each dab
  // would otherwise try the build again, for every pixel of the path.
  if (prologue.brushUnbuilt) {
    EndShapeRender(&prologue);
    return 1;
  }
  Path* path = BuildPath();
  if (!path) {
    EndShapeRender(&prologue);
    return 0;
  }
  SetColorRecord(path);
  const LONG result = DrawPathStyles(this, path, budget, false, ReplayWalk);
  // An intersecting selection can shrink the selected area, so its bounds are worked out afresh
  // once the stroke is complete.
  if (result && IsSelectionObject() && (flags & SHAPE_SELECT_INTERSECT)) SelectionComputeBounds();
  PathFree(path);
  EndShapeRender(&prologue);
  return result;
}

LONG RenderPathShadow(Shape* s, Path* (*build)(Shape*), LONG budget, const PathShadowStyle& style) {
  ObjectNode* object = s->object;
  // 1.
  if (!object || !IsObjectVisibleAt(object, s->time) || !s->dropShadow || !(object->flags & OBJECT_SHADOW_ON) ||
      s->IsSelectionObject())
    return 1;
  // 2.
  if (!DropShadowAllocMatte()) return 0;
  // 3.
  const double savedX = s->positionX, savedY = s->positionY, savedSX = s->scaleX, savedSY = s->scaleY;
  const DropShadow* shadow = s->dropShadow;
  // The offset uses the shape's own scale, so it comes before the shadow's scale is multiplied in.
  // With distance 10, direction 0, scaleX 2 and pixel aspect 1, x moves by 20; the negated angle
  // makes a direction of a quarter turn lower y.
  s->positionX += shadow->distance * std::cos(-shadow->direction) * s->scaleX / CurrentPixelAspect();
  s->positionY += shadow->distance * std::sin(-shadow->direction) * s->scaleY;
  s->scaleX *= shadow->scale;
  s->scaleY *= shadow->scale;
  s->UpdateMatrix();
  auto putBack = [&] {
    s->positionX = savedX, s->positionY = savedY, s->scaleX = savedSX, s->scaleY = savedSY;
    s->UpdateMatrix();
  };
  // 4.
  Path* path = build(s);
  if (!path) {
    DropShadowRender(s, 0);
    putBack();
    return 0;
  }
  // 5.
  SuspendChanges();
  RenderPrologue p;
  SavePaintState(&p.saved);
  // A set bit means that a group has lent this setting, so the value already installed stays and
  // the shape's own is not used.
  const ULONG keep = s->keptSettings;
  if (!(keep & KEEP_OPACITY)) PaintOpacity = s->opacity;
  if (!(keep & KEEP_PAINT_SOURCE)) ::SetPaintSource(s->paintSource);
  if (!style.ownChannelMode) ChannelMode = CHANNEL_RGBA;
  else if (!(keep & KEEP_CHANNEL_MODE)) ChannelMode = s->channelMode;
  if (!(keep & KEEP_DRAW_MODE)) PreserveTransparency = (s->flags & SHAPE_PRESERVE_TRANSPARENCY) ? 1 : 0;
  ::SetDrawMode(DRAWMODE_SHADOW_MATTE);
  InstallShapeBrush(s, &p, 0);
  if (s->gradient && s->paintSource == PAINT_GRADIENT && !(keep & KEEP_GRADIENT)) {
    // The gradient's ends are mapped with the shifted matrix, so the gradient moves along with the
    // shadow.
    double x0 = s->gradient->startX, y0 = s->gradient->startY, x1 = s->gradient->endX, y1 = s->gradient->endY;
    s->ObjectToFrame(&x0, &y0);
    s->ObjectToFrame(&x1, &y1);
    GradientSetup(s->gradient, x0, y0, x1, y1, s->rotation);
  }
  if (s->clone && s->paintSource >= PAINT_RUBTHROUGH && s->paintSource <= PAINT_CLONE_ALIGNED && !(keep & KEEP_CLONE)) {
    LoadCloneSourceFrame(s->clone);
    if (style.follow) style.follow(s);
  }
  if (style.pressure) PressureFlags = PressureFlagsOf(s->flags);
  SetColorRecord(path);
  // 6. An unbuildable brush draws no dab (its build said so once).
  const bool unbuilt = p.brushUnbuilt && !(s->flags & SHAPE_FILLED);
  const LONG result = unbuilt ? 1 : DrawPathStyles(s, path, budget, true, style.brushWalk);
  // 7.
  PathFree(path);
  PressureFlags = 0;
  ResumeChanges();
  ReleaseShapeBrush(&p);
  // The matte is used before the paint state and the transform are put back, so this call still
  // sees the shape as the shadow pass set it up.
  DropShadowRender(s, 1);
  RestorePaintState(&p.saved);
  CurrentCloneRecord = &CurrentCloneSettings;
  putBack();
  return result;
}

LONG StrokeShape::RenderShadow(LONG budget) {
  if (pointCount == 0) return 1;
  // The shadow ignores the stroke's channel mode and does not make a clone source follow the
  // gesture; pressure counts only when some point was below full.
  return RenderPathShadow(this, BuildStrokePath, budget, PathShadowStyle{false, Pressed(), nullptr, ReplayWalk});
}

void DrawPathOutline(Shape* s, Path* path) {
  // The overlay is begun only after flattening has succeeded, so OverlayEnd is reached exactly
  // when OverlayBegin returned success. The current object's outline gets weight 0, those of
  // others 128.
  if (PathFlatten(path) && ObjectServices.OverlayBegin(kOutlineOverlay)) {
    const Document* d = CurrentDocument;
    const LONG weight = (d && d->currentObject == s->object) ? 0 : 128;
    auto window = [](const PathPoint* p, double* x, double* y) {
      *x = p->x, *y = p->y;
      ObjectServices.ViewTransformPoint(x, y);
      *x = std::trunc(*x), *y = std::trunc(*y);
    };
    WalkPath(
        path,
        [&](PathPoint* a, PathPoint* b, bool) {
          double x0, y0, x1, y1;
          window(a, &x0, &y0);
          window(b, &x1, &y1);
          ObjectServices.OverlayLineContrast(x0, y0, x1, y1, weight);
          return true;
        },
        false);
    ObjectServices.OverlayEnd();
  }
}

void StrokeShape::DrawOutline() {
  if (pointCount == 0 || !object || !IsObjectVisibleAt(object, time)) return;
  Path* path = BuildPath();
  if (!path) return;
  DrawPathOutline(this, path);
  PathFree(path);
}

// --- Hit tests ------------------------------------------------------------------------------

LONG StrokeShape::HitTestPath(Path* path, double x, double y) {
  bool hit = false;
  WalkPath(
      path,
      [&](PathPoint* a, PathPoint* b, bool single) {
        // A single point or a segment without length is one dab. Handling it here also keeps the
        // division below from meeting a zero length.
        if (single || (a->x == b->x && a->y == b->y)) {
          hit = DabBoxContains(a->x, a->y, x, y);
          return !hit;
        }
        // The steps of the segment walkers, a dab box at each.
        const bool alongX = std::fabs(b->x - a->x) >= std::fabs(b->y - a->y);
        const double m0 = alongX ? a->x : a->y, m1 = alongX ? b->x : b->y;
        const double n0 = alongX ? a->y : a->x, n1 = alongX ? b->y : b->x;
        const double step = m1 > m0 ? 1.0 : -1.0;
        for (double m = m0; step > 0 ? m < m1 : m > m1; m += step) {
          const double n = n0 + (m - m0) * (n1 - n0) / (m1 - m0);
          if (alongX ? DabBoxContains(m, n, x, y) : DabBoxContains(n, m, x, y)) {
            hit = true;
            return false;
          }
        }
        return true;
      },
      true);
  return hit ? 1 : 0;
}

LONG HitTestPathShape(Shape* s, Path* (*build)(Shape*), double x, double y,
                      LONG (*test)(Shape* s, Path* path, double x, double y)) {
  if (!s->object) return 0;
  // A shape that is not visible at its time is hit by its plain box, tested in object coordinates
  // so that rotation and scale are taken into account.
  if (!IsObjectVisibleAt(s->object, s->time)) {
    double ox = x, oy = y;
    s->FrameToObject(&ox, &oy);
    return (0 <= ox && ox <= s->boxWidth && 0 <= oy && oy <= s->boxHeight) ? 1 : 0;
  }
  Path* path = build(s);
  if (!path) return 1;
  Brush* savedBrush = CurrentBrush;
  RenderPrologue p;
  // Only the brush's dimensions are needed, since the test reads the mask size and handle and not
  // the mask itself. The current brush is put back afterwards, as this runs outside the render
  // bracket.
  InstallShapeBrush(s, &p, 1);
  const LONG hit = test(s, path, x, y);
  PathFree(path);
  ReleaseShapeBrush(&p);
  CurrentBrush = savedBrush;
  return hit;
}

LONG StrokeShape::HitTest(double x, double y) {
  if (!object) return 0;
  // Without points a visible stroke cannot be hit; an invisible one goes on to the box test. The
  // styles below are checked in the same order as in DrawPathStyles, so that what is hit matches
  // what is drawn.
  if (pointCount == 0 && IsObjectVisibleAt(object, time)) return 0;
  return HitTestPathShape(this, BuildStrokePath, x, y, [](Shape* s, Path* path, double px, double py) -> LONG {
    if (s->flags & SHAPE_FILLED) return PathContainsPoint(path, px, py);
    if (s->flags & SHAPE_SKETCH) return PathHitTestPoints(path, px, py);
    return static_cast<StrokeShape*>(s)->HitTestPath(path, px, py);
  });
}

// --- Copying and files ----------------------------------------------------------------------

int StrokeShape::CopyPointsFrom(const StrokeShape* from) {
  while (MinNode* n = RemHead(&captured)) FreeMemoryQk(n);
  // The old points go before the source is read, so the source must be another shape; copying a
  // stroke onto itself would empty it.
  FreeMemoryQk(points);
  points = nullptr;
  pointCount = 0;
  LONG count = from->pointCount;
  if (count <= 0) return 1;
  points = static_cast<StrokePoint*>(AllocMemoryQk(sizeof(StrokePoint) * (size_t)count, 0));
  if (!points) return 0;
  LONG i = 0;
  from->ForEachPoint([&](const StrokePoint& p) {
    if (i < count) points[i++] = p;
  });
  pointCount = i;
  // The points are already in the array, so clearing isNew keeps FinishCreation from running on
  // the copy and resetting its position.
  isNew = 0;
  return 1;
}

// Accepts a source of exactly the stroke kind. The base part is copied first, and 0 can also mean
// that memory ran out for the points, with the base part already copied.
int StrokeShape::CopyFrom(Shape* source, LONG keepIds) {
  if (!source || source->kind != SHAPE_KIND_STROKE || !Shape::CopyFrom(source, keepIds)) return 0;
  return CopyPointsFrom(static_cast<const StrokeShape*>(source));
}

int StrokeShape::WritePoints(QkFileInfo* file) {
  // Writes the count and then x, y and pressure as big-endian 32-bit values, so three points take
  // 4 + 3 * 12 = 40 bytes. After a failed write the remaining points are skipped.
  if (!WriteLongBE(file, pointCount)) return 0;
  bool ok = true;
  ForEachPoint([&](const StrokePoint& p) {
    ok = ok && WriteLongBE(file, p.x) && WriteLongBE(file, p.y) && WriteLongBE(file, p.pressure);
  });
  return ok ? 1 : 0;
}

int StrokeShape::Write(QkFileInfo* file) { return WriteBody(file) && WritePoints(file); }

int StrokeShape::ReadPoints(QkFileInfo* file) {
  LONG count = 0;
  if (ReadLongBE(file, &count) != 4) return 0;
  while (MinNode* n = RemHead(&captured)) FreeMemoryQk(n);
  FreeMemoryQk(points);
  points = nullptr;
  pointCount = 0;
  isNew = 0;
  if (count == 0) return 1;
  // Twelve bytes a point: a count the file cannot hold is damage, not a size to allocate.
  const LONG left = FileSizeQk(file) - SeekFileQk(file, 0, QK_SEEK_CURRENT);
  // The product is taken in 64 bits because a damaged count such as 400000000 would give
  // 4800000000, more than a LONG holds.
  if (count < 0 || (int64_t)count * 12 > left) return 0;
  points = static_cast<StrokePoint*>(AllocMemoryQk(sizeof(StrokePoint) * (size_t)count, 0));
  if (!points) return 0;
  for (LONG i = 0; i < count; ++i) {
    StrokePoint& p = points[i];
    if (ReadLongBE(file, &p.x) != 4 || ReadLongBE(file, &p.y) != 4 || ReadLongBE(file, &p.pressure) != 4) {
      // The count is still 0 here, since it is set only after the last point was read, so a
      // truncated file leaves an empty stroke and not one with unread points.
      FreeMemoryQk(points);
      points = nullptr;
      return 0;
    }
    p.pressure &= 0xffff;
  }
  pointCount = count;
  Rebuild();
  UpdateMatrix();
  return 1;
}

// Reads in the order Write uses, the common body first and then the points; a failed body leaves
// the points untouched.
int StrokeShape::Read(QkFileInfo* file) { return ReadBody(file) && ReadPoints(file); }
