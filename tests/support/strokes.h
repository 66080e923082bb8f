// Strokes drawn into the current document as the Freehand tool draws them: fresh stroke
// buffers, the points as they come, the finished object with its render cache and, as the
// tool records it, an undo step named after the object.
#pragma once

#include <vector>

#include "document/document.h"
#include "document/objects.h"
#include "document/rendercache.h"
#include "document/undo.h"
#include "engine/dabs.h"
#include "engine/dirtyrect.h"
#include "engine/compositor.h"
#include "objects/stroke.h"

namespace velmotest {

struct StrokeAt {
  double x, y;
  LONG pressure = 65535;
};

// make: the stroke shape for the object (a test's own kind of stroke), null for the plain one.
inline ObjectNode* DrawStroke(const std::vector<StrokeAt>& points, bool recordUndo = true,
                              ULONG flags = SHAPE_TRANSFORM_BRUSH, const char* name = "Brush Stroke",
                              StrokeShape* (*make)(ObjectNode*, ULONG) = nullptr) {
  Document* d = CurrentDocument;
  if (!d) return nullptr;
  if (!d->coverageBuffer) d->coverageBuffer = AllocBitmapQk(d->width, d->height, 8);
  if (!d->pressureBuffer) d->pressureBuffer = AllocBitmapQk(d->width, d->height, 8);
  ResetDirtyRects();
  d->coverageCleared = d->pressureCleared = 0;
  ClearCoverageBuffer(d);
  ClearPressureBuffer(d);
  ResetBrushDabPosition();
  ObjectNode* node = CreateObjectNode(name, 1, 1);
  if (!node) return nullptr;
  StrokeShape* s = make ? make(node, flags) : new StrokeShape(node, flags);
  for (const StrokeAt& p : points) s->AddPoint(p.x, p.y, p.pressure, nullptr);
  if (points.size() == 1 || (flags & SHAPE_FILLED)) s->StrokeShape::Render(NO_BUDGET, 0);
  s->Rebuild();
  RefreshObjectNode(node, 1);
  InvalidateObjectCache(node);
  RestoreFrameBuffers();
  if (recordUndo) RecordObjectUndo(node->name, node, SNAPSHOT_CREATED);
  return node;
}

inline LONG CountTopLevel() {
  return CurrentDocument ? CountListQk(&CurrentDocument->objects) : 0;
}

}  // namespace velmotest
