// The Edit Objects tool: selects painted objects and their control points on the canvas and
// lets the user grab handles to move, scale, rotate, re-pivot and reshape them, aim a
// gradient and edit the keys of an object's motion path. One of four edit modes, chosen in
// its group of the Tool Options palette, says what the handles edit. Hit tests are made in
// window pixels, so every tolerance is a screen distance whatever the zoom.
//
// editobjects.cpp: modes, options, hit tests and selection; editobjects_drag.cpp: the drags;
// editobjects_feedback.cpp: keys, Select All and Select None, and what is drawn on the canvas.
#pragma once

#include "tools/tools.h"

struct ChangeListener;
struct Channel;
struct Keypoint;
struct Shape;

enum EditMode : LONG { EDIT_TRANSFORM = 0, EDIT_POINTS = 1, EDIT_PIVOT = 2, EDIT_GRADIENT = 3 };

// What a gesture grabbed; the numbers are stored and compared. Box handles are named by their
// place on the object's box as it shows unrotated with positive scales (y down).
enum EditDragKind : LONG {
  DRAG_NONE = 0,
  DRAG_MARQUEE = 1,
  DRAG_MOVE = 2,
  DRAG_SCALE_TOP_LEFT = 3,
  DRAG_SCALE_TOP = 4,
  DRAG_SCALE_TOP_RIGHT = 5,
  DRAG_SCALE_LEFT = 6,
  DRAG_SCALE_RIGHT = 7,
  DRAG_SCALE_BOTTOM_LEFT = 8,
  DRAG_SCALE_BOTTOM = 9,
  DRAG_SCALE_BOTTOM_RIGHT = 10,
  DRAG_ROTATE = 11,
  DRAG_POINT = 12,
  DRAG_INSERT_POINT = 13,  // becomes DRAG_POINT at mouse-down
  DRAG_PIVOT = 14,
  DRAG_TANGENT1 = 15,
  DRAG_TANGENT2 = 16,
  DRAG_TANGENTS_PULLED = 17,  // becomes 15 or 16 at the first move
  DRAG_GRADIENT_LINE = 18,
  DRAG_GRADIENT_START = 19,
  DRAG_GRADIENT_END = 20,
  DRAG_KEYPOINT = 21,
  DRAG_KEY_TANGENT1 = 22,
  DRAG_KEY_TANGENT2 = 23,
  DRAG_KEY_TANGENTS_PULLED = 24,  // becomes 22 or 23 at the first move
};

// The mode gadgets of the Tool Options palette (images 600-603, 604-607, 612-615, 608-611).
enum : LONG {
  EDIT_GADGET_TRANSFORM = 651,
  EDIT_GADGET_POINTS = 652,
  EDIT_GADGET_GRADIENT = 653,
  EDIT_GADGET_PIVOT = 654,
};

// The mouse pointers the tool shows.
enum : LONG {
  EDIT_CURSOR_ARROW = 1,
  EDIT_CURSOR_MARQUEE = 3,
  EDIT_CURSOR_MOVE = 1000,
  EDIT_CURSOR_SIZE_HORIZONTAL = 1010,
  EDIT_CURSOR_SIZE_DIAGONAL_DOWN = 1020,  // top left to bottom right
  EDIT_CURSOR_SIZE_DIAGONAL_UP = 1030,    // top right to bottom left
  EDIT_CURSOR_SIZE_VERTICAL = 1040,
  EDIT_CURSOR_ROTATE = 1050,
  EDIT_CURSOR_INSERT_POINT = 1140,
};

// The library's key codes the tool handles.
enum : LONG { EDIT_KEY_CYCLE_MODE = 96, EDIT_KEY_DELETE = 308, EDIT_KEY_BACKSPACE = 309 };

struct EditObjectsTool : Tool {
  LONG mode = EDIT_TRANSFORM;
  LONG dragKind = DRAG_NONE;    // the gesture under way
  LONG hitKind = DRAG_NONE;     // found by the last hit test
  double previousAngle = 0;     // of the mouse around the pivot at the previous rotation message
  double currentAngle = 0;      // and at this one
  ObjectNode* hitObject = nullptr;  // whose handle started the drag (the outermost group of a member)
  Shape* hitShape = nullptr;        // the shape whose handle it is
  LONG changed = 0;                 // the gesture has changed something
  LONG pulled = 0;                  // tangents were pulled out of a point or key: they mirror
  LONG linked = 1;                  // the two tangents of the grabbed point or key move together
  LONG undoRecorded = 0;
  Keypoint* pickedX = nullptr;      // the motion-path key found by the last hit test
  Keypoint* pickedY = nullptr;
  ULONG downQualifiers = 0;
  LONG pointIndex = 0;              // the control point found by the last hit test
  LONG duplicated = 0;              // the selection was duplicated in this gesture
  ChangeListener* listener = nullptr;
  double insertion = 0;             // curve parameter where a point is to be inserted
  LONG channelsPrepared = 0;        // the drag's channels are keyed and its start state saved
  LONG marqueeShown = 0;            // a marquee gesture began with a press of this tool

  EditObjectsTool();
  ~EditObjectsTool() override;
  void MouseDown(Document* document, double x, double y, ULONG qualifiers) override;
  void MouseMove(Document* document, double x, double y, ULONG qualifiers) override;
  void MouseUp(Document* document, double x, double y, ULONG qualifiers) override;
  LONG Key(LONG value, LONG code, ULONG qualifiers) override;
  void BuildOptions() override;
  void OptionsEvent(QkEvent* event) override;
  void Finish(LONG outlinesOnly) override;

  // Hit test of one selected shape's handles at a document point: sets the hit kind (0 for
  // nothing), the point index, the insertion parameter or the picked keys, and the pointer.
  void HitTestHandles(Shape* shape, double x, double y);
  // Window point (mx, my) in the 7 x 7 box centred on handle (hx, hy).
  static bool HandleHit(double mx, double my, double hx, double hy);
  // 21, 22, 23 or 0, with the picked keys.
  LONG HitTestMotionPath(Shape* shape, double x, double y);
  // Selects what lies inside the document rectangle.
  void MarqueeSelect(double x0, double y0, double x1, double y1, ULONG qualifiers);
  // Corrects the mode to the selection and sets the four mode gadgets.
  void UpdateOptions();

  // One undo step for the gesture, before its first change (once).
  void RecordDragUndo(LONG kind);
  // Saves every selected object's drag-start state and keys the drag's channels (once).
  void PrepareDragChannels(LONG kind);

  // Select All and Select None of the Edit menu while the tool is in use.
  void SelectAll();
  void DeselectAll();

  // The canvas feedback, in window pixels.
  void DrawHandle(double x, double y, LONG filled, LONG current);
  void DrawTransformBox(Shape* shape, LONG current);
  void DrawPivotMarker(Shape* shape, LONG outlinesOnly, LONG current);
  void DrawWandMarker(Shape* shape, LONG current);
  void DrawMotionPath(Shape* shape);
  void DrawKeyTangentMarker(double x, double y);
  void DrawMarquee(double x0, double y0, double x1, double y1);
  void DrawGradientArrow(Shape* shape, LONG current);
  void DrawPoints(Shape* shape, LONG current);

  // The undo filter of Delete Control Point: a curve with a selected point.
  static LONG HasSelectedPoints(ObjectNode* object);

 private:
  void StartDrag(double x, double y);
  void DragMessage(double x, double y, ULONG qualifiers);
  void EndDrag(double x, double y);
  void ClickedPoint(ULONG qualifiers, LONG wasPoint, bool* ended);
  void PullPointTangents();
  void PullKeyTangents();
  void PickObject(double x, double y, ULONG qualifiers);
  void DuplicateSelection();
  void ApplyKindRule(ObjectNode* object, Shape* shape, double x, double y, ULONG qualifiers, double dx, double dy);
  void DragKey(double x, double y, ULONG qualifiers);
  void DragKeyTangent(double x, double y, ULONG qualifiers);
  void DragTangent(double x, double y, ULONG qualifiers);
  void RedrawFeedback();
  void SelectEverything(LONG select);
  void CycleMode();
  void DeleteSelectedPoints();
};

// The tool's change listener: a change of selection, appearance, object data or current
// document corrects the mode and the gadgets.
void EditObjectsChanged(ULONG flags, void* tool);

// The Edit Objects tool in use (current, else parked under a view tool), or null.
EditObjectsTool* InUseEditObjectsTool();

// --- What the three parts share --------------------------------------------------------------

// A channel's first key, and a key's neighbours; null at the ends.
Keypoint* EditFirstKey(const Channel* channel);
Keypoint* EditNextKey(const Keypoint* key);
Keypoint* EditPrevKey(const Keypoint* key);
// A channel that is not keyframed (its own value stands for every frame).
bool EditStill(const Channel* channel);
inline bool EditIsScaleKind(LONG kind) { return kind >= DRAG_SCALE_TOP_LEFT && kind <= DRAG_SCALE_BOTTOM_RIGHT; }

// A document point in window pixels of the current window (unchanged without one).
void EditToWindow(double* x, double* y);
// Sets the time of every group around the shape (outermost first) and maps an object point of
// the innermost group to the frame: a motion-path key's place at its frame.
void EditGroupsToFrame(Shape* shape, double frame, double* x, double* y);
// Maps a frame point into the innermost group's coordinates at the frame (unchanged at the top).
void EditFrameToGroups(Shape* shape, double frame, double* x, double* y);
// Every group around the shape back at the document's time.
void EditRestoreGroupTimes(Shape* shape);
// A point of the motion path: the key's value, or the channel's own for one not keyframed.
double EditKeyValue(const Channel* channel, const Keypoint* key);
// The first and second tangents of a key as the motion path draws them.
double EditKeyTangent1(const Keypoint* key);
double EditKeyTangent2(const Keypoint* key);
// The motion path is drawn and hit: at least two X Position keys, and not both channels still.
bool EditHasMotionPath(Shape* shape);
// The box corners in object coordinates: origin and size.
void EditBoxInObject(const Shape* shape, double* x0, double* y0, double* w, double* h);
