// The bracket every shape kind renders in: the paint state is saved, the shape's own
// settings are installed (except those its kept-settings mask keeps), the drawing runs, and
// the paint state is restored.
#include <cmath>

#include "core/changes.h"
#include "core/globals.h"
#include "document/document.h"
#include "engine/brush.h"
#include "engine/channelmode.h"
#include "engine/clonesource.h"
#include "engine/drawmodes.h"
#include "engine/engine.h"
#include "engine/gradient.h"
#include "engine/masks.h"
#include "objects/object_services.h"
#include "objects/objects_strings.h"
#include "objects/shape.h"

// Maps the shape's pressure bits to the numbering PressureFlags uses: size and color together give
// 8 | 1 = 9, and no pressure bit gives 0.
ULONG PressureFlagsOf(ULONG f) {
  ULONG p = 0;
  if (f & SHAPE_PRESSURE_SIZE) p |= 8;
  if (f & SHAPE_PRESSURE_OPACITY) p |= 2;
  if (f & SHAPE_PRESSURE_STRENGTH) p |= 4;
  if (f & SHAPE_PRESSURE_COLOR) p |= 1;
  return p;
}

// With no brush, or a kept one, this returns without touching p, so p->brush must already be null
// or ReleaseShapeBrush would act on a stale brush.
void InstallShapeBrush(Shape* shape, RenderPrologue* p, int sizeOnly) {
  Brush* b = shape->brush;
  if (!b || (shape->keptSettings & KEEP_BRUSH)) return;
  CurrentBrush = b;
  p->brush = b;
  // Saved before PrepareObjectBrush gets the brush, so that ReleaseShapeBrush can put back the
  // values from before the render.
  p->diameter = b->diameter, p->aspect = b->aspect, p->angle = b->angle;
  if (shape->flags & SHAPE_TRANSFORM_BRUSH) PrepareObjectBrush(b, shape);
  // Built once and kept between renders until the brush (or how the object shows it)
  // changes: a brush of 8000 pixels takes seconds to build.
  p->brushUnbuilt = !BuildBrushUnlessBuilt(b, sizeOnly);
}

// KeepBrushMasks runs before the saved settings go back. Clearing p->brush makes a second call do
// nothing.
void ReleaseShapeBrush(RenderPrologue* p) {
  if (Brush* b = p->brush) {
    KeepBrushMasks(b);
    b->diameter = p->diameter, b->aspect = p->aspect, b->angle = p->angle;
    p->brush = nullptr;
  }
}

// The walk starts at the parent, as the shape's own angle is already in r; nodes without a shape
// are stepped over. An own angle of 30, a bare parent and a grandparent at 15 give 45.
double TotalRotation(const Shape* shape) {
  double r = shape->rotation;
  for (const ObjectNode* o = shape->object ? shape->object->parent : nullptr; o; o = o->parent)
    if (o->shape) r += static_cast<const Shape*>(o->shape)->rotation;
  return r;
}

void BeginShapeRender(Shape* shape, RenderPrologue* p) {
  const ULONG keep = shape->keptSettings;
  // 1. A selection object paints into the selection mask through its mode's row.
  if (shape->IsSelectionObject()) {
    SelectionBegin();
    if (!(shape->flags & (SHAPE_SELECT_ADD | SHAPE_SELECT_SUBTRACT | SHAPE_SELECT_INTERSECT))) SelectionClear();
    // Subtract wins over intersect when both are set. The mode is written into the shape itself,
    // so it stays there after the render.
    shape->drawMode = (shape->flags & SHAPE_SELECT_SUBTRACT)    ? DRAWMODE_SELECTION_SUBTRACT
                      : (shape->flags & SHAPE_SELECT_INTERSECT) ? DRAWMODE_SELECTION_INTERSECT
                                                                : DRAWMODE_SELECTION_ADD;
    shape->keptSettings &= ~KEEP_DRAW_MODE;
  }
  // 2.
  SuspendChanges();
  SavePaintState(&p->saved);
  // 3.
  if (!(keep & KEEP_FORECOLOR))
    ForegroundColor = {shape->foreColor[0], shape->foreColor[1], shape->foreColor[2], shape->foreColor[3]};
  if (!(keep & KEEP_BACKCOLOR))
    BackgroundColor = {shape->backColor[0], shape->backColor[1], shape->backColor[2], shape->backColor[3]};
  if (!(keep & KEEP_OPACITY)) PaintOpacity = shape->opacity;
  if (!(keep & KEEP_CHANNEL_MODE)) ChannelMode = shape->channelMode;
  if (!(keep & KEEP_PAINT_SOURCE)) ::SetPaintSource(shape->paintSource);
  // Reads the shape's mask, not keep: step 1 may have cleared this bit after keep was taken, so
  // that a selection object's mode is installed regardless.
  if (!(shape->keptSettings & KEEP_DRAW_MODE)) {
    PreserveTransparency = (shape->flags & SHAPE_PRESERVE_TRANSPARENCY) ? 1 : 0;
    ::SetDrawMode((LONG)shape->drawMode);
  }
  if (!(keep & KEEP_PRESSURE)) DrawModeStrength = shape->drawModePressure;
  InstallChannelAccessors();
  // 4.
  InstallShapeBrush(shape, p, 0);
  // 5.
  if (shape->gradient && shape->paintSource == PAINT_GRADIENT && !(keep & KEEP_GRADIENT)) {
    const Gradient* g = shape->gradient;
    double x0 = g->startX, y0 = g->startY, x1 = g->endX, y1 = g->endY;
    shape->ObjectToFrame(&x0, &y0);
    shape->ObjectToFrame(&x1, &y1);
    GradientSetup(shape->gradient, x0, y0, x1, y1, TotalRotation(shape));
  }
  // 6.
  if (shape->clone && shape->paintSource >= PAINT_RUBTHROUGH && shape->paintSource <= PAINT_CLONE_ALIGNED &&
      !(keep & KEEP_CLONE))
    LoadCloneSourceFrame(shape->clone);
  // 7.
  PressureFlags = PressureFlagsOf(shape->flags);
}

void FollowShapeGesture(Shape* shape) {
  // The offset is taken first and then mapped as a point: gesture 120 and reference 100 pass x =
  // 20 to ObjectToFrame.
  double x = shape->gestureX - shape->referenceX, y = shape->gestureY - shape->referenceY;
  shape->ObjectToFrame(&x, &y);
  FollowCloneSource(x, y);
}

// Closes what BeginShapeRender opened and needs the same p. The paint state goes back before
// ResumeChanges, so the restore itself runs while changes are suspended.
void EndShapeRender(RenderPrologue* p) {
  PressureFlags = 0;
  CurrentCloneRecord = &CurrentCloneSettings;
  RestorePaintState(&p->saved);
  ResumeChanges();
  ReleaseShapeBrush(p);
}
