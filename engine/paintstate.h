// The paint-state snapshot: rendering an object installs the object's own paint settings
// into the current ones the engine reads, draws, and puts the user's settings back. The
// callers suspend change notification around the pair, so that the temporary settings
// never reach the palettes.
#pragma once

#include "qklib.h"

struct Brush;

struct PaintStateSnapshot {
  LONG toolIndex;
  void* tool;
  LONG paintSource;
  LONG drawMode;
  LONG channelMode;
  double drawModeStrength;
  ULONG drawModeFlags;
  LONG preserveTransparency;
  double foreground[4];
  double background[4];
  double opacity;
  double gridOrigin[2];
  double gridSpacing[2];
  double gridInverse[2];
  LONG gridEnabled;
  Brush* brush;  // the pointer, not a copy
};

void SavePaintState(PaintStateSnapshot* snapshot);
// Writes every field back and re-selects the kernels for the restored draw mode and paint
// source (SetDrawMode); posts nothing of its own.
void RestorePaintState(const PaintStateSnapshot* snapshot);
