/*
 * Copies the current tool, colour, grid and brush globals into a snapshot and writes them back
 * later. Nothing is allocated, so a snapshot can be a plain local, and pairs can nest as long as
 * each has its own. A new paint setting needs a field, a line in the save and a line in the
 * restore, or a temporary value would outlive the drawing.
 */
#include "engine/paintstate.h"

#include "core/globals.h"
#include "engine/brush.h"
#include "engine/drawmodes.h"
#include "engine/engine_services.h"

void SavePaintState(PaintStateSnapshot* s) {
  EngineServices.GetToolState(&s->toolIndex, &s->tool);
  s->paintSource = PaintSource;
  s->drawMode = CurrentDrawMode;
  s->channelMode = ChannelMode;
  s->drawModeStrength = DrawModeStrength;
  s->drawModeFlags = DrawModeFlags;
  s->preserveTransparency = PreserveTransparency;
  s->foreground[0] = ForegroundColor.red, s->foreground[1] = ForegroundColor.green;
  s->foreground[2] = ForegroundColor.blue, s->foreground[3] = ForegroundColor.alpha;
  s->background[0] = BackgroundColor.red, s->background[1] = BackgroundColor.green;
  s->background[2] = BackgroundColor.blue, s->background[3] = BackgroundColor.alpha;
  s->opacity = PaintOpacity;
  s->gridOrigin[0] = Grid.originX, s->gridOrigin[1] = Grid.originY;
  s->gridSpacing[0] = Grid.spacingX, s->gridSpacing[1] = Grid.spacingY;
  // The inverses are saved beside the spacings, so restoring needs no division.
  s->gridInverse[0] = Grid.inverseX, s->gridInverse[1] = Grid.inverseY;
  s->gridEnabled = GridEnabled;
  s->brush = CurrentBrush;
}

void RestorePaintState(const PaintStateSnapshot* s) {
  EngineServices.SetToolState(s->toolIndex, s->tool);
  PaintSource = s->paintSource;
  CurrentDrawMode = s->drawMode;
  ChannelMode = s->channelMode;
  DrawModeStrength = s->drawModeStrength;
  DrawModeFlags = s->drawModeFlags;
  PreserveTransparency = s->preserveTransparency;
  ForegroundColor = {s->foreground[0], s->foreground[1], s->foreground[2], s->foreground[3]};
  BackgroundColor = {s->background[0], s->background[1], s->background[2], s->background[3]};
  PaintOpacity = s->opacity;
  Grid.originX = s->gridOrigin[0], Grid.originY = s->gridOrigin[1];
  Grid.spacingX = s->gridSpacing[0], Grid.spacingY = s->gridSpacing[1];
  Grid.inverseX = s->gridInverse[0], Grid.inverseY = s->gridInverse[1];
  GridEnabled = s->gridEnabled;
  CurrentBrush = s->brush;
  // Comes last, since the choice of kernels depends on settings written back above.
  SetDrawMode(s->drawMode);
}
