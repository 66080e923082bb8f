// Dabs: a stroke is a run of copies of the current brush's mask placed along it. Smear
// modes (draw-mode flag 1) paint every dab into the frame at once; every other mode adds a
// dab's coverage to the document's coverage buffer (and pressure buffer), and the covered
// area is then composed into the frame through the effective pixel kernel, split over the
// processors. Everything here works on the current document and CurrentBrush, on the
// user-interface thread; only the compose and a batch of dabs fork.
#pragma once

#include "qklib.h"

struct Brush;

// The pen pressure (0..1) at the dab being stamped.
extern double PenPressure;

// One dab of CurrentBrush centred by its handle on the frame position, painted at once.
void StampBrushDab(double x, double y);
// One dab added to the coverage (and pressure) buffer only.
void AccumulateBrushDab(double x, double y);
// While one lives (a stroke's replay), accumulated dabs are kept and added together, split
// over the processors by bands of rows, with the same bytes as one after the other: at the
// next compose or stamp, and when the scope ends.
struct DabBatchScope {
  DabBatchScope();
  ~DabBatchScope();
  DabBatchScope(const DabBatchScope&) = delete;
  DabBatchScope& operator=(const DabBatchScope&) = delete;
};
// Composes the coverage buffer inside the display dirty rectangle into the frame; with
// clear, every composed coverage byte becomes 0 and the buffer is marked cleared. Returns
// the library's fork result.
LONG ComposeStrokeParallel(LONG clear);
// The fork worker of the compose with a pressure buffer (data: the compose record).
void ComposeStrokeRows(LONG part, LONG parts, void* data);
// Forgets CurrentBrush's current and last dab positions, so the next dab is never
// suppressed by spacing.
void ResetBrushDabPosition();

// Straight segments, one dab per pixel step along the longer axis; the end point gets no
// dab (the next segment starts there). 1 when finished, 0 when the budget (ms) ran out
// while input waits (checked every 20 dabs).
LONG PaintDabSegment(double x0, double y0, double x1, double y1, LONG budget);
LONG AccumulateDabSegment(double x0, double y0, double x1, double y1, LONG budget);
// The same with the pen pressure interpolated from p0 to p1 along the segment; a segment of
// length 0 is one dab at p0 (an airbrush forgets its last dab first, so it always lands).
LONG PaintPressureDabSegment(double x0, double y0, double x1, double y1, double p0, double p1, LONG budget);
LONG AccumulatePressureDabSegment(double x0, double y0, double x1, double y1, double p0, double p1, LONG budget);

// The brush's scaled width and height as ResampleBrushMask would make them.
void ComputeScaledBrushSize(Brush* brush, UWORD fractionX, UWORD fractionY);
// The source mask scaled by the brush's size scale (at most 1.0) and shifted by the
// fractions (1/65536 pixel) into the scaled mask, whose rows are maskWidth bytes apart.
void ResampleBrushMask(Brush* brush, UWORD fractionX, UWORD fractionY);
// The same for the part [x0, x1) x [y0, y1) of the scaled mask alone (what a dab on the frame
// uses), each value as the whole resampling makes it; the scaled size is set as there.
void ResampleBrushMaskPart(Brush* brush, UWORD fractionX, UWORD fractionY, LONG x0, LONG y0, LONG x1, LONG y1);
// The source mask shifted by the fractions without scaling (scaled size = mask size).
void ShiftBrushMask(Brush* brush, UWORD fractionX, UWORD fractionY);
