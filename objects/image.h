// The image shape: a pasted image. It owns a 32-bit copy of the pixels (bytes A, R, G, B)
// and draws them, transformed by the object's position, scale, rotation and pivot, into the
// current frame through the quadrilateral mapper and the current draw-mode kernel. It has
// the transform, pivot, opacity and draw-mode channels but no colours.
#pragma once

#include "objects/shape.h"

struct ImageShape : Shape {
  QkBitmap* bitmap = nullptr;  // owned

  ImageShape(ObjectNode* owner, ULONG shapeFlags);
  ~ImageShape() override;

  // A copy of the bitmap at its pixel aspect (0 is taken as 1.0); 0 when it cannot be
  // allocated (the shape is left without one).
  int SetBitmap(const QkBitmap* source, double pixelAspect) override;

  LONG Render(LONG budget, LONG partial) override;
  LONG RenderShadow(LONG budget) override;
  void DrawOutline() override;
  void FinishCreation() override;
  LONG HitTest(double x, double y) override;
  int CopyFrom(Shape* source, LONG keepIds) override;
  int Write(QkFileInfo* file) override;
  int Read(QkFileInfo* file) override;
  // The box and reference size follow the bitmap's, both sides.
  void MatchBitmapSize();
};

ShapeBody* MakeImageShape(LONG kind, ObjectNode* object, ULONG flags);
