// Least bodies of the kernels and queries of other engine parts that the draw modes call,
// until clone sources and gradients are built; weak, so the real ones replace them.
#include "core/globals.h"
#include "channelmode.h"
#include "drawmodes.h"

#define PENDING [[gnu::weak]]

namespace {
// The clone sources will put the source pixel's colour in and scale the coverage by its
// alpha; until then the paint colour stays, with the global strength as they will set it.
void CallColourKernel(LONG x, LONG y, const PaintContext* context) {
  if (!DrawModeColorKernel) return;
  PaintContext c = *context;
  c.strength = DrawModeStrength;
  DrawModeColorKernel(x, y, &c);
}
}  // namespace

PENDING void RubThroughKernel(LONG x, LONG y, PaintContext* context) { CallColourKernel(x, y, context); }
PENDING void CloneKernel(LONG x, LONG y, PaintContext* context) { CallColourKernel(x, y, context); }
PENDING void CloneAlignedKernel(LONG x, LONG y, PaintContext* context) { CallColourKernel(x, y, context); }

// Will pick the ramp kernel of the gradient's type (the dispatch kernel for none); until
// then the paint colour goes straight to the colour kernel.
namespace {
void GradientPendingKernel(LONG x, LONG y, PaintContext* context) {
  if (DrawModeColorKernel) DrawModeColorKernel(x, y, context);
}
}  // namespace
PENDING PixelKernel GradientGetKernel(Gradient*) { return GradientPendingKernel; }
