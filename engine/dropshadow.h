// Drop shadows: a copy of an object's coverage, moved, scaled, blurred with a Gaussian and
// painted in the shadow colour underneath the object. The shape draws its own coverage into
// the 8-bit shadow matte (draw-mode row 42); the blur and the composite are here.
#pragma once

#include "document/channels.h"
#include "paintcontext.h"
#include "qklib.h"

struct ShapeBody;

struct DropShadow {
  ChannelGroup shadowGroup;  // "Drop Shadow"
  ChannelGroup colorGroup;   // "Color"
  Channel red, green, blue;
  Channel opacityChannel, distanceChannel, directionChannel, softnessChannel, scaleChannel;
  double color[4];  // r, g, b and an alpha without a channel
  double opacity;
  double distance;   // pixels
  double direction;  // radians
  double softness;
  double scale;
};

// The matte of the shadow being drawn (the current frame buffer's size), or null.
extern QkBitmap* ShadowMatte;

// 1 when the shape has (or now has) a shadow; 0 for selection objects, shapes that take no
// shadow (shape flag 0x400) and exhausted memory.
int DropShadowCreateChannels(ShapeBody* shape);
// The stored values and the keys of every channel; 0 when a key copy ran out of memory.
int DropShadowCopy(const DropShadow* source, DropShadow* destination);
// Frees the record and its channels (unlinking them from the object's channel tree).
void DropShadowFree(DropShadow* shadow);
// The marker inside a shape body: 1 when the shape has a shadow. Read from version 2.5 on.
int DropShadowWrite(QkFileInfo* file, const DropShadow* shadow);
int DropShadowRead(QkFileInfo* file, ShapeBody* shape);

// Frees any old matte and makes a cleared one of the current frame buffer's size; 0
// without a current document or memory.
int DropShadowAllocMatte();
// Blurs and composites the matte under the shape, then frees it; go 0 only frees it.
void DropShadowRender(ShapeBody* shape, LONG go);
// The bounding rectangle of the non-zero matte bytes; width and height 0 when none.
void DropShadowMatteBounds(QkRect* out);
// 2 radius + 1 unnormalised weights (centre 1), or null; radius where the weight falls to
// 0.001.
double* BuildGaussianKernel(double sigma, LONG* radius);

// The fork workers: each part takes its share of the rows (columns) by the number of parts
// that run.
void DropShadowBlurRows(LONG part, LONG parts, void* data);
void DropShadowBlurColumns(LONG part, LONG parts, void* data);
void DropShadowCompositeRows(LONG part, LONG parts, void* data);
