// The draw-mode table and the current selection of kernels: the pair (draw mode, paint
// source) decides which kernel every painter calls.
#pragma once

#include "drawmodenames.h"
#include "paintcontext.h"
#include "qklib.h"

enum : ULONG {
  DRAWMODE_SMEAR_STEPPING = 0x1,   // dabs painted at once, no spacing, covered pixels repainted
  DRAWMODE_NO_STRENGTH = 0x2,      // the mode ignores strength: "Pressure" is disabled
  DRAWMODE_STROKE_ONLY = 0x4,      // offered only for stroke tools (the smear modes)
  DRAWMODE_NEEDS_COLOR = 0x8,      // hidden while a single channel is painted
  DRAWMODE_NOT_OFFERED = 0x10,     // selection and shadow rows
};

enum : LONG {
  DRAWMODE_PAINT = 1,
  DRAWMODE_SELECTION_ADD = 39,
  DRAWMODE_SELECTION_SUBTRACT = 40,
  DRAWMODE_SELECTION_INTERSECT = 41,
  DRAWMODE_SHADOW_MATTE = 42,
  DRAWMODE_NONE = 43,  // an object without a draw mode of its own
};

enum : LONG { PAINT_SOLID = 1, PAINT_GRADIENT = 2, PAINT_RUBTHROUGH = 3, PAINT_CLONE = 4, PAINT_CLONE_ALIGNED = 5 };

struct DrawModeEntry {
  PixelKernel kernel;  // null in the empty rows
  ULONG nameId;        // 0 where the row has no name
  ULONG flags;         // DRAWMODE_*
};

extern const DrawModeEntry DrawModeTable[DRAW_MODE_ROWS];

extern ULONG DrawModeFlags;
extern PixelKernel DrawModeColorKernel;
extern PixelKernel EffectivePixelKernel;
extern ULONG FieldParity;
extern double SqrtTable[256];

// Entry i = sqrt(i / 255); built once at start-up before any kernel runs.
void BuildSqrtTable();
// Makes row index (below 43) current, re-picks the kernels, posts 0x10 and dispatches.
void SetDrawMode(LONG index);
// Sets the paint source (1..5), re-picks the kernels, posts 0x40 and dispatches.
void SetPaintSource(LONG source);
// The row's flags; 0 outside the table.
ULONG GetDrawModeFlags(LONG index);
// Both kernel pointers from CurrentDrawMode and PaintSource, then the channel accessors.
void PickDrawModeKernel();

// Kernels of other parts of the engine the table and the paint sources name.
void SelectionAddKernel(LONG x, LONG y, PaintContext* context);
void SelectionSubtractKernel(LONG x, LONG y, PaintContext* context);
void SelectionIntersectKernel(LONG x, LONG y, PaintContext* context);
void ShadowMatteKernel(LONG x, LONG y, PaintContext* context);
void RubThroughKernel(LONG x, LONG y, PaintContext* context);
void CloneKernel(LONG x, LONG y, PaintContext* context);
void CloneAlignedKernel(LONG x, LONG y, PaintContext* context);
struct Gradient;
PixelKernel GradientGetKernel(Gradient* gradient);
