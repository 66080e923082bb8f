// The Polygon tools build a Bezier curve click by click: each click adds a point, a drag
// right after it pulls out smooth handles, points can be selected, moved, reshaped, inserted
// on a segment and deleted, and a click on the first point closes and finishes the shape.
// Polygon strokes it with the brush, Filled Polygon fills it, Polygon Select makes it a
// selection. The object stays out of the document until it is finished; paint settings
// changed meanwhile apply to it at once.
#pragma once

#include "tools/tools.h"

struct ChangeListener;
struct DocumentWindow;
struct CurveShape;

// One record per tool, for the program run: Polygon, Filled Polygon, Polygon Select (the
// Polygon tool's has no gadget and stays on).
struct PolygonOptions {
  LONG antiAlias;
};
extern PolygonOptions PolygonSettings[3];

// What lies under the pointer, and what a press works on.
enum : LONG {
  POLYGON_NOTHING = 0,
  POLYGON_ADD = 1,
  POLYGON_POINT = 2,
  POLYGON_FIRST_HANDLE = 3,
  POLYGON_SECOND_HANDLE = 4,
  POLYGON_PRESSED_POINT = 5,  // which handle is decided by the first drag move
  POLYGON_CLOSE = 6,
  POLYGON_SEGMENT = 7,
};
enum : LONG { POLYGON_CURSOR_CLOSE = 1130, POLYGON_CURSOR_INSERT = 1140 };
// The options groups' gadgets.
enum : LONG { POLYGON_NO_OPTIONS = 452, FILLED_POLYGON_ANTI_ALIAS = 501, POLYGON_SELECT_ANTI_ALIAS = 851 };

struct PolygonTool : Tool {
  PolygonTool();
  ~PolygonTool() override;
  void MouseDown(Document* document, double x, double y, ULONG qualifiers) override;
  void MouseMove(Document* document, double x, double y, ULONG qualifiers) override;
  void MouseUp(Document* document, double x, double y, ULONG qualifiers) override;
  LONG Key(LONG value, LONG code, ULONG qualifiers) override;
  void BuildOptions() override;
  void OptionsEvent(QkEvent* event) override;
  void Finish(LONG outlinesRedrawn) override;

  CurveShape* shape = nullptr;  // of the object being built
  LONG live = 0;                // the frame holds a complete rendering of the shape
  LONG buttonDown = 0;
  LONG hoverKind = POLYGON_ADD;
  LONG pressKind = POLYGON_NOTHING;
  LONG hoverIndex = 0;
  LONG currentIndex = 0;
  ChangeListener* listener = nullptr;
  LONG pointClicked = 0;    // the drag began on a point with 0x200: the handles mirror fully
  LONG handlesLinked = 1;   // the other handle turns with the dragged one
  double segmentParameter = 0;

 protected:
  PolygonTool(LONG n, ULONG toolFlags, PolygonOptions* settings, ULONG nameId, ULONG shapeFlags, LONG selection);

 private:
  static void Listen(ULONG changes, void* self);
  bool MakeObject(double x, double y, ULONG qualifiers);
  void HoverTest(double x, double y);
  void Rerender();
  void DrawFeedback();
  void DrawHandles();
  // Lets go of the polygon: it joins its document (or vanishes with fewer than two points);
  // close closes the filled and select shapes.
  void FinishPolygon(bool close);
  // The polygon finished in its own document while another may be current.
  void FinishInOwnDocument();
  DocumentWindow* Window() const;
  ULONG nameId;
  ULONG extraFlags;
  LONG selection;
};

struct FilledPolygonTool : PolygonTool {
  FilledPolygonTool();
};
struct PolygonSelectTool : PolygonTool {
  PolygonSelectTool();
};
