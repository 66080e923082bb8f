// The Edit Objects tool on a document window at zoom 1 (window pixels are document pixels
// shifted by the window's offset), driven through the display gadget as the loop delivers the
// mouse. Objects are closed, filled curve boxes made as a drawing tool leaves them (finished,
// selected, keyed at the current frame), or Freehand strokes painted with the real tool.
#pragma once

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "document/edittarget.h"
#include "document/objectcommands.h"
#include "document/objects.h"
#include "document/undo.h"
#include "objects/curve.h"
#include "objects/shape.h"
#include "tools/editobjects.h"
#include "tools_fixture.h"
#include "view/overlay.h"

namespace edittest {

using Corners = std::array<double, 8>;

class EditObjectsTest : public tooltest::ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    savedKeys = KeyframeDefaults;
    KeyframeDefaults = 0xFFFFFFFF;
    savedGrid = GridEnabled;
    GridEnabled = 0;
  }
  void TearDown() override {
    KeyframeDefaults = savedKeys;
    GridEnabled = savedGrid;
    ToolTest::TearDown();
  }

  // A canvas with the Edit Objects tool current.
  Document* Canvas(LONG width = 160, LONG height = 120) { return OpenCanvas(TOOL_EDIT_OBJECTS, width, height); }
  EditObjectsTool* Tool() const { return dynamic_cast<EditObjectsTool*>(CurrentTool); }

  // A closed filled curve through the four corners of the rectangle, finished and selected.
  ObjectNode* Box(double x0, double y0, double x1, double y1, const char* name = "Box", ULONG flags = 0) {
    ObjectNode* o = CreateObjectNode(name, 1, 1);
    if (!o) return nullptr;
    auto* c = new CurveShape(o, SHAPE_CLOSED | SHAPE_FILLED | flags);
    c->AddPoint(x0, y0);
    c->AddPoint(x1, y0);
    c->AddPoint(x1, y1);
    c->AddPoint(x0, y1);
    RefreshObjectNode(o, 1);
    Render();
    return o;
  }
  // An open curve through the points (a line of them), finished and selected.
  ObjectNode* Curve(const std::vector<std::array<double, 2>>& points, const char* name = "Curve") {
    ObjectNode* o = CreateObjectNode(name, 1, 1);
    if (!o) return nullptr;
    auto* c = new CurveShape(o, SHAPE_ANTIALIAS);
    for (const auto& p : points) c->AddPoint(p[0], p[1]);
    RefreshObjectNode(o, 1);
    Render();
    return o;
  }

  // The two objects grouped (Object › Group), the group selected.
  static ObjectNode* Group(ObjectNode* a, ObjectNode* b) {
    a->flags |= OBJECT_SELECTED;
    b->flags |= OBJECT_SELECTED;
    MakeGroup();
    return FirstInList(&CurrentDocument->objects);
  }

  static Shape* S(ObjectNode* o) { return ShapeOf(o); }
  static Corners CornersOf(ObjectNode* o) {
    Corners c{};
    S(o)->GetCorners(c.data());
    return c;
  }

  // Press, moves (each a move of the drag) and release at document points, with the keys
  // held through the gesture.
  void Press(double x, double y, ULONG q = 0) { Mouse(QK_MSG_PRESS, x, y, q); }
  void MoveTo(double x, double y, ULONG q = 0) { Mouse(QK_MSG_MOVE, x, y, q | QK_QUAL_DRAG); }
  void Release(double x, double y, ULONG q = 0) { Mouse(QK_MSG_RELEASE, x, y, q | QK_QUAL_DRAG); }
  void DragWith(ULONG q, const std::vector<std::array<double, 2>>& points) {
    Press(points[0][0], points[0][1], q);
    for (size_t i = 1; i < points.size(); ++i) MoveTo(points[i][0], points[i][1], q);
    Release(points.back()[0], points.back()[1], q);
  }
  // The pointer over the point with no button down.
  void Hover(double x, double y) { Mouse(QK_MSG_MOVE, x, y, 0); }

  // The time of the document, every object evaluated and the frame rendered there.
  void SeekTo(double t) {
    CurrentDocument->currentTime = t;
    CurrentDocument->currentFrame = (LONG)t;
    Render();
  }

  static bool Selected(const ObjectNode* o) { return o->flags & OBJECT_SELECTED; }

  // The pixels an overlay record of the window holds (its plots).
  LONG OverlayPlots(LONG id) const {
    LONG n = 0;
    for (MinNode* m = window->overlays.mlh_Head; m && m->mln_Succ; m = m->mln_Succ) {
      auto* r = reinterpret_cast<OverlayRecord*>(m);
      if (r->id == id) n += r->count;
    }
    return n;
  }
  // A display pixel (0xRRGGBB) at a window point given in document coordinates.
  ULONG ShownAt(double x, double y) const {
    return viewtest::Shown(window->displayBitmap, window->offsetX + (LONG)(x - window->visible.x),
                           window->offsetY + (LONG)(y - window->visible.y));
  }

  ULONG savedKeys = 0;
  LONG savedGrid = 0;
};

inline double Degrees(double radians) { return radians * 57.29577951308232; }

}  // namespace edittest
