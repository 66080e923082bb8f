// The fill, eraser and wand shapes.
#pragma once

#include "objects/stroke.h"

// Paints the whole frame, or the bounding rectangle of the active selection, with the
// object's paint settings through its draw mode. It has no geometry of its own.
struct FillShape : Shape {
  FillShape(ObjectNode* owner, ULONG shapeFlags);
  LONG Render(LONG budget, LONG partial) override;
  LONG RenderShadow(LONG) override { return 1; }
  void DrawOutline() override {}
  void FinishCreation() override;
  LONG HitTest(double, double) override { return 0; }
  int CopyFrom(Shape* source, LONG keepIds) override;
};

enum : LONG { ERASER_PAINT = 0, ERASER_ERASE = 1, ERASER_REVERT = 2 };

// An eraser stroke: captured, stored and replayed like a brush stroke, always painted with
// its own settings: the BackColor in Paint mode, or the Erase or Revert mode.
struct EraserShape : StrokeShape {
  LONG mode = ERASER_PAINT;

  EraserShape(ObjectNode* owner, ULONG shapeFlags);
  // Mode 1 and 2 hide the BackColor channels.
  void SetMode(LONG mode);
  LONG AddPoint(double x, double y, LONG pressure, LONG* composed);
  LONG Render(LONG budget, LONG partial) override;
  LONG RenderShadow(LONG) override { return 1; }
  void FinishCreation() override;
  LONG HitTest(double x, double y) override;
  int CopyFrom(Shape* source, LONG keepIds) override;
  int Write(QkFileInfo* file) override;
  int Read(QkFileInfo* file) override;
  // The eraser's own settings into the current paint state (the caller saved it).
  void InstallEraserSettings();
};

// A region grown from the seed point over the pixels of the current frame within the
// tolerance of the seed's colour: a flood fill, or as a selection object a magic wand.
struct WandShape : Shape {
  Channel toleranceChannel{};
  double tolerance = 0.2;
  LONG reserved = 0;

  WandShape(ObjectNode* owner, ULONG shapeFlags);
  // The seed in frame coordinates, keyed.
  void SetSeedPoint(double x, double y);
  void SetTolerance(double t);
  double GetTolerance() const { return tolerance; }

  LONG Render(LONG budget, LONG partial) override;
  LONG RenderShadow(LONG) override { return 1; }
  void DrawOutline() override;
  void FinishCreation() override;
  LONG HitTest(double x, double y) override;
  int CopyFrom(Shape* source, LONG keepIds) override;
  int Write(QkFileInfo* file) override;
  int Read(QkFileInfo* file) override;
};

// Grows the region from the seed over the current document's frame into its coverage
// buffer (255 inside); the region's rectangle in frame pixels. 1 when done (also for a seed
// outside the frame, with an empty region), 0 when the budget ran out while input waits.
LONG GrowWandRegion(LONG seedX, LONG seedY, double tolerance, LONG budget, QkRect* region);
