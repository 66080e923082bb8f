// The Rectangle and Ellipse tools: a drag makes a rectangle or an ellipse as a four-point
// curve, stroked with the brush, filled, or as a selection that replaces, adds to, subtracts
// from or intersects the selection. The Mode option makes the shape free, held to a width
// to height ratio, or of a fixed size round the pointer; the shape shows live while dragged.
#pragma once

#include "tools/tools.h"

enum : LONG { SHAPE_MODE_NORMAL = 1, SHAPE_MODE_CONSTRAINED = 2, SHAPE_MODE_FIXED = 3 };

// One record per tool, for the program run.
struct ShapeToolOptions {
  LONG mode;                       // SHAPE_MODE_*
  double ratioWidth, ratioHeight;  // Constrained: W to H, each 0.01..1000
  LONG fixedWidth, fixedHeight;    // Fixed: pixels
  LONG antiAlias;                  // the outline tools have no gadget: always on
};
extern const ShapeToolOptions DefaultShapeToolOptions;
// Rectangle, Filled Rectangle, Rectangle Select; Ellipse, Filled Ellipse, Ellipse Select.
extern ShapeToolOptions RectangleSettings[3];
extern ShapeToolOptions EllipseSettings[3];

// The options group's gadgets: tool number * 50 + k.
enum : LONG {
  SHAPE_OPTION_MODE = 1,
  SHAPE_OPTION_ANTI_ALIAS = 2,
  SHAPE_OPTION_RATIO_WIDTH = 3,
  SHAPE_OPTION_RATIO_HEIGHT = 4,
  SHAPE_OPTION_FIXED_WIDTH = 5,
  SHAPE_OPTION_FIXED_HEIGHT = 6,
};

// The ellipse's tangent handles lie this fraction of a radius from each point.
constexpr double ELLIPSE_HANDLE_FACTOR = 0.4166666666666667;

// What the two families share; each family shares one gesture between its three tools.
struct BoxTool : Tool {
  struct Gesture {
    ULONG qualifiers;  // at mouse-down: the selection's combine mode
    LONG active;
    LivePreview preview;
  };

  ~BoxTool() override;
  void MouseDown(Document* document, double x, double y, ULONG qualifiers) override;
  void MouseMove(Document* document, double x, double y, ULONG qualifiers) override;
  void MouseUp(Document* document, double x, double y, ULONG qualifiers) override;
  void BuildOptions() override;
  void OptionsEvent(QkEvent* event) override;

  ShapeToolOptions* settings() const { return static_cast<ShapeToolOptions*>(options); }

 protected:
  BoxTool(LONG n, ULONG toolFlags, ShapeToolOptions* settings, Gesture* gesture, ULONG nameId, ULONG shapeFlags,
          LONG selection, bool ellipse);
  Gesture* gesture;
  ULONG nameId;
  ULONG extraFlags;  // 0x2 for the filled and select tools
  LONG selection;
  bool ellipse;

 private:
  bool MakeObject();
  // Commits the gesture's object, when there is one.
  bool FinishGesture();
};

struct RectangleTool : BoxTool {
  RectangleTool();

 protected:
  RectangleTool(LONG n, ULONG toolFlags, ShapeToolOptions* settings, ULONG nameId, ULONG shapeFlags, LONG selection);
};
struct FilledRectangleTool : RectangleTool {
  FilledRectangleTool();
};
struct RectangleSelectTool : RectangleTool {
  RectangleSelectTool();
};

struct EllipseTool : BoxTool {
  EllipseTool();

 protected:
  EllipseTool(LONG n, ULONG toolFlags, ShapeToolOptions* settings, ULONG nameId, ULONG shapeFlags, LONG selection);
};
struct FilledEllipseTool : EllipseTool {
  FilledEllipseTool();
};
struct EllipseSelectTool : EllipseTool {
  EllipseSelectTool();
};
