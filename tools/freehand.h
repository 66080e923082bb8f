// The Freehand tool paints a brush stroke that follows the pointer: every point is appended
// to a stroke shape, which paints the new segment into the frame at once, so the stroke
// shows under the pen while it is drawn; the pen's pressure may drive the dab size, opacity,
// draw-mode strength and colour. The Sketch tool records the points as the control points of
// an open curve and stamps one dab at each while drawing.
#pragma once

#include "tools/tools.h"

// The Freehand tool's options, one for the program run.
struct FreehandOptions {
  ULONG pressureFlags;  // SHAPE_PRESSURE_*: the stroke properties that follow the pressure
  LONG makeCurve;       // every finished stroke becomes a curve
};
extern FreehandOptions FreehandSettings;
// The Sketch tool's Anti-Alias setting for the program run (shown and kept; sketches are
// always anti-aliased).
extern LONG SketchAntiAlias;

// Tool Options gadgets (tool number * 50 + k).
enum : LONG {
  FREEHAND_MAKE_CURVE = 52,
  FREEHAND_PRESSURE_SIZE = 53,
  FREEHAND_PRESSURE_OPACITY = 54,
  FREEHAND_PRESSURE_DRAW_MODE = 55,
  FREEHAND_PRESSURE_COLOR = 56,
  FREEHAND_PRESSURE_TEXT = 57,
  SKETCH_ANTI_ALIAS = 101,
};

// What the Freehand and Eraser tools share: a stroke whose every segment is painted into the
// frame as the pointer moves, committed at mouse-up.
struct StrokeTool : Tool {
  explicit StrokeTool(LONG n) : Tool(n) {}
  void MouseMove(Document* document, double x, double y, ULONG qualifiers) override;
  void MouseUp(Document* document, double x, double y, ULONG qualifiers) override;
  // An airbrush keeps flowing at a pointer that stands still.
  void Idle(Document* document, double x, double y, ULONG qualifiers) override;

  QkRect flushed{0, 0, 0, 0};  // what the gesture flushed: the whole stroke at the end
  LONG tabletAtDown = 0;

 protected:
  // The gesture's first point on the object just made (null: nothing happens).
  void BeginStroke(Document* document, ObjectNode* made, double x, double y);
  // Appends a point to the kind's shape, painting the segment; painted says it was composed.
  virtual void AddStrokePoint(double x, double y, LONG pressure, LONG* painted) = 0;
  // After the stroke was committed.
  virtual void StrokeCommitted() {}
};

struct FreehandTool : StrokeTool {
  FreehandTool();
  void MouseDown(Document* document, double x, double y, ULONG qualifiers) override;
  void BuildOptions() override;
  void OptionsEvent(QkEvent* event) override;

 protected:
  void AddStrokePoint(double x, double y, LONG pressure, LONG* painted) override;
  void StrokeCommitted() override;
};

struct SketchTool : Tool {
  SketchTool();
  void MouseDown(Document* document, double x, double y, ULONG qualifiers) override;
  void MouseMove(Document* document, double x, double y, ULONG qualifiers) override;
  void MouseUp(Document* document, double x, double y, ULONG qualifiers) override;
  void Idle(Document* document, double x, double y, ULONG qualifiers) override;
  void BuildOptions() override;
  void OptionsEvent(QkEvent* event) override;

  QkRect flushed{0, 0, 0, 0};
};
