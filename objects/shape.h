// The shape base: everything an object paints into the frame. The shape holds the object's
// geometry and paint settings; every animatable property lives in a channel of the object's
// channel group, and the shape keeps each channel's current value in a double of its own.
// The eight kinds (curve, stroke, wand, image, group, text, fill, eraser) derive from it.
#pragma once

#include "document/channels.h"
#include "document/objects.h"
#include "engine/paintstate.h"
#include "qklib.h"

struct Brush;
struct CloneRecord;
struct Document;
struct Gradient;
struct RenderPrologue;

enum : LONG {
  SHAPE_KIND_CURVE = 0,
  SHAPE_KIND_STROKE = 1,
  SHAPE_KIND_WAND = 2,
  SHAPE_KIND_IMAGE = 3,
  SHAPE_KIND_TEXT = 5,
  SHAPE_KIND_FILL = 6,
  SHAPE_KIND_ERASER = 7,
};

// Shape flags (the kinds add their own).
enum : ULONG {
  SHAPE_ANTIALIAS = 0x1,
  SHAPE_FILLED = 0x2,
  SHAPE_CLOSED = 0x4,
  SHAPE_SKETCH = 0x8,
  SHAPE_WAND = 0x10,  // a wand or flood-fill region: its only handle is its seed
  SHAPE_FILL = 0x20,  // paints the whole frame: no geometry, no handles
  SHAPE_SOLID_ONLY = 0x40,  // the paint source is always Solid
  SHAPE_SELECT_ADD = 0x80,
  SHAPE_SELECT_SUBTRACT = 0x100,
  SHAPE_SELECT_INTERSECT = 0x200,
  SHAPE_NO_SHADOW = 0x400,
  SHAPE_PRESSURE_SIZE = 0x10000,
  SHAPE_PRESSURE_OPACITY = 0x20000,
  SHAPE_PRESSURE_STRENGTH = 0x40000,
  SHAPE_PRESSURE_COLOR = 0x80000,
  SHAPE_TRANSFORM_BRUSH = 0x100000,
};

// One entry of a shape's effects list.
struct EffectEntry {
  MinNode node;
  ULONG flags;  // 0x1 enabled
  OperationBody* effect;
};

struct Shape : ShapeBody {
  double boxWidth = 0, boxHeight = 0;        // the outline's size in object coordinates
  double referenceWidth = 0, referenceHeight = 0;
  double boxX = 0, boxY = 0;
  double referenceX = 0, referenceY = 0;    // what the box is measured from
  double gestureX = 0, gestureY = 0;        // where the creating gesture began
  LONG isNew = 1;                           // until FinishCreation has run once
  ChannelGroup transformGroup{}, foreGroup{}, backGroup{}, pivotGroup{};
  double toFrame[6] = {1, 0, 0, 0, 1, 0};   // frame x = a x + b y + c, frame y = d x + e y + f
  double toObject[6] = {1, 0, 0, 0, 1, 0};
  Gradient* gradient = nullptr;
  CloneRecord* clone = nullptr;
  double opacity = 1;
  double drawMode = 1;  // a row 1..38, a double so it can be keyed
  double drawModePressure = 1;
  LONG channelMode = 1;
  LONG paintSource = 1;
  double foreColor[4] = {0, 0, 0, 1};
  double backColor[4] = {1, 1, 1, 1};
  Brush* brush = nullptr;  // the shape's own copy
  MinList effects{};
  Channel xPosition{}, yPosition{}, xScale{}, yScale{}, rotationChannel{};
  Channel pivotXChannel{}, pivotYChannel{};
  Channel foreRed{}, foreGreen{}, foreBlue{}, backRed{}, backGreen{}, backBlue{};
  Channel opacityChannel{}, drawModeChannel{}, pressureChannel{};
  ChannelGroup* effectsGroup = nullptr;
  double time = 0;
  double positionX = 0, positionY = 0;
  double scaleX = 1, scaleY = 1;
  double rotation = 0;  // radians
  double pivotX = 0, pivotY = 0;  // relative to the centre of the reference size
  double pixelAspect = 1;

  // Takes the current paint settings; the kinds then call CreateChannels.
  Shape(ObjectNode* owner, LONG shapeKind);
  ~Shape() override;

  // The standard groups and channels (all but the Effects group).
  void CreateChannels(ObjectNode* owner);

  void SetTime(double t) override;
  double GetTime() const override { return time; }
  void UpdateMatrix() override;
  void ObjectToFrame(double* x, double* y) const override;
  void FrameToObject(double* x, double* y) const;
  LONG GetDrawMode() const override { return (LONG)drawMode; }
  LONG GetChannelMode() const override { return channelMode; }
  double GetOpacity() const override { return opacity; }
  OperationBody* EffectAt(LONG index, ULONG* entryFlags) override;
  bool AttachBrush(Brush* brush) override;

  // Editable points: the kinds that have them (curves) answer; the others have none.
  virtual LONG GetPointCount() { return 0; }
  virtual void GetPoint(LONG index, double* x, double* y) { *x = *y = 0; }
  virtual void SetPoint(LONG index, double x, double y) {}
  virtual LONG GetPointKind(LONG index) { return 1; }
  virtual void SetPointKind(LONG index, LONG kind) {}
  virtual void GetTangents(LONG index, double* inX, double* inY, double* outX, double* outY) {
    *inX = *inY = *outX = *outY = 0;
  }
  virtual void SetTangents(LONG index, double inX, double inY, double outX, double outY) {}
  virtual void SelectPointChannel(LONG a, LONG b) {}
  virtual bool IsPointSelected(LONG index) { return false; }
  virtual void DeletePointKeys(LONG a, LONG b, LONG c) {}
  virtual void KeyPoint(LONG index) {}
  // X, Y and the four tangent channels of a point; all null without points.
  virtual void GetPointChannels(LONG index, Channel* out[6]) {
    for (int i = 0; i < 6; ++i) out[i] = nullptr;
  }
  // A frame point on the shape (every kind has its own test).
  virtual LONG HitTest(double x, double y) { return 0; }
  // Keys the channel (or every value channel under the group) at the shape's frame and
  // widens the object's range to it.
  void KeyChannel(Channel* channel) override;
  // The base part of every kind's copy: 0 when memory ran out.
  virtual int CopyFrom(Shape* source, LONG keepIds);
  // The object tree copies through here: the kind's own copy of another shape.
  int CopyBody(ShapeBody* source, LONG keepIds) override;
  int CopyBaseFrom(ShapeBody* source, LONG keepIds) override;
  void KeyPositionChannels() override;
  // The common part of the SHAP body; the kinds' Write and Read begin with these.
  int Write(QkFileInfo* file) override { return WriteBody(file); }
  int Read(QkFileInfo* file) override { return ReadBody(file); }
  int WriteBody(QkFileInfo* file);
  int ReadBody(QkFileInfo* file);

  // Getters and setters.
  void GetPosition(double* x, double* y) const override { *x = positionX, *y = positionY; }
  void GetScale(double* x, double* y) const { *x = scaleX, *y = scaleY; }
  double GetRotation() const { return rotation; }
  double GetDrawModePressure() const { return drawModePressure; }
  LONG GetPaintSource() const override { return paintSource; }
  void GetForeColor(double out[4]) const;
  void GetBackColor(double out[4]) const;
  // The pivot in object coordinates: its offset plus half the reference size.
  void GetPivot(double* x, double* y) const override;
  void SetPosition(double x, double y) override;
  void SetScale(double x, double y) override;
  void SetRotation(double radians);
  void SetPivot(double x, double y);
  void MoveBy(double dx, double dy);
  void SetOpacity(double value);
  void SetDrawMode(LONG mode);
  void SetDrawModePressure(double value);
  void SetChannelMode(LONG mode) override;
  void SetForeColor(const double color[4]);
  void SetBackColor(const double color[4]);
  void SetPaintSource(LONG source) override;
  // The gradient's points (object coordinates), keyed; nothing without a gradient.
  void GetGradient(double* x0, double* y0, double* x1, double* y1) const;
  void SetGradient(double x0, double y0, double x1, double y1);
  // The clone source document and point, Source X and Source Y keyed; nothing without one.
  void SetCloneSource(Document* source, double x, double y);
  void GetCloneSource(Document** source, double* x, double* y) const;
  // The frame of the last key of X Position before (first after) the shape's time; -1.
  double PrevKeyTime() const;
  double NextKeyTime() const;
  // The corners of the bounding box in frame coordinates, clockwise from the top left.
  void GetCorners(double out[8]) const override;

  // Frees the gradient and the clone record with their channels (kinds that paint only
  // solid colour).
  void FreePaintSourceData();
  // The frame the shape keys at: its time truncated.
  LONG CurrentFrame() const;
  bool IsSelectionObject() const;
};

// The shape's "Effects" channel group (id 57, owned by the object), made after the object's
// last sub-group when it has none yet; false when memory ran out.
bool MakeEffectsGroup(Shape* shape);
// A new entry at the end of the shape's effects list holding a new effect operation
// (loading: its body is read next), or null. Its flags are 0.
EffectEntry* AddEffectEntry(Shape* shape, LONG loading);
// Unlinks and frees the entry with its operation; the Effects group goes with the last one.
void RemoveEffectEntry(Shape* shape, EffectEntry* entry);

// Sets the object's gradient points from its box for the gradient's direction preset and
// keys them (nothing without a gradient).
void GradientApplyDirection(ObjectNode* object);

// A channel group's first child and a channel's next sibling; null at the end.
inline Channel* FirstChild(const ChannelGroup* g) {
  MinNode* n = g->children.mlh_Head;
  return (n && n->mln_Succ) ? reinterpret_cast<Channel*>(n) : nullptr;
}
inline Channel* NextChild(const Channel* c) {
  MinNode* n = c->node.mln_Succ;
  return (n && n->mln_Succ) ? reinterpret_cast<Channel*>(n) : nullptr;
}
// Every value channel under the group, at any depth.
template <class F>
void ForEachValueChannel(ChannelGroup* group, F f) {
  for (Channel* c = FirstChild(group); c; c = NextChild(c)) {
    if (c->range) f(c);
    if (c->children.mlh_TailPred && !IsListEmpty(&c->children)) ForEachValueChannel(c, f);
  }
}

// The object's shape, as the paint objects see it.
inline Shape* ShapeOf(const ObjectNode* node) { return static_cast<Shape*>(node->shape); }

// A group object's shape: it holds other objects (its members, front member at the head)
// and draws them as one, composing their transforms with its own and lending them the
// settings keyed on it. It owns its members.
struct GroupShape : Shape {
  List members;

  explicit GroupShape(ObjectNode* owner, ULONG shapeFlags = 0);
  // Members are detached first so that freeing them does not free the group that is itself
  // being destroyed.
  ~GroupShape() override;
  List* GroupMembers() override { return &members; }

  LONG Render(LONG budget, LONG partial) override;
  LONG RenderShadow(LONG budget) override;
  void DrawOutline() override;
  void FinishCreation() override;
  LONG HitTest(double x, double y) override;
  int CopyFrom(Shape* source, LONG keepIds) override;
  int Write(QkFileInfo* file) override;
  int Read(QkFileInfo* file) override;
  void SetTime(double t) override;
  void KeyChannel(Channel* channel) override;
  void Rebuild() override;
  void UpdateMatrix() override;

  LONG AddMember(ObjectNode* member) override;
  void ReleaseMembers() override;
  void ApplyMemberTransform(ShapeBody* member) override;
  void MoveMemberToFront(ObjectNode* member) override;
  void MoveMemberToBack(ObjectNode* member) override;
  void MoveMemberForward(ObjectNode* member) override;
  void MoveMemberBackward(ObjectNode* member) override;
  // Unlinks the member and puts it after the given member (at the head for null); the
  // channel groups stay where they are.
  void MoveMemberAfter(ObjectNode* member, ObjectNode* predecessor);
  void ShiftTimes(double delta) override;
  // Every member's matrix from the group's.
  void UpdateMemberMatrices();

 private:
  // What Render and RenderShadow begin with: changes suspended, the paint state saved and
  // the lent settings this group installs into it (the kept-settings bits it adds).
  ULONG BeginMembersRender(ULONG which, RenderPrologue* p);
  bool IsMember(ObjectNode* node) const;
};

// The shape maker of kind 4 (the project reader's, undo's and the copies').
ShapeBody* MakeGroupShape(LONG kind, ObjectNode* object, ULONG flags);

// The object's shape when it is a group, else null.
GroupShape* AsGroupShape(ShapeBody* shape);

// The base of the operations an object can hold instead of a shape (operation.h).
struct Operation : OperationBody {
  LONG cancelled = 0;  // its palette was cancelled while it was being made
  LONG noUndo = 0;     // making it records no undo (a G-buffer pick is still to come)
  double time = 0;

  // The current document's time; links operation and object.
  Operation(ObjectNode* owner, LONG operationKind);
  // Frees the object's channel tree.
  ~Operation() override;
  // Stores the time and evaluates every channel of the object at it.
  void SetTime(double t) override;
  double GetTime() const override { return time; }
  // Its palette; 1, or 0 when the user cancelled.
  virtual LONG Edit() { return 1; }
  // Keys the channel (every value channel under a group) at the operation's frame and
  // widens the object's and its groups' ranges to it.
  void KeyChannels(Channel* channel);
  // The last key before (first after) the time on the object's first channel; -1.
  double PrevKeyTime() const;
  double NextKeyTime() const;
};

// A new shape of the kind for the object, made as a project reader makes it (flags from the
// file); null for a kind not built yet or when memory ran out.
Shape* NewShapeOfKind(LONG kind, ObjectNode* object, ULONG flags);

// --- The render bracket every shape kind draws in -----------------------------------------

// What the prologue changed, for the epilogue to put back.
struct RenderPrologue {
  PaintStateSnapshot saved;
  Brush* brush = nullptr;  // the shape's brush copy while it is CurrentBrush
  bool brushUnbuilt = false;  // its mask could not be built (the build said so)
  double diameter = 0, aspect = 0, angle = 0;
};

// Suspends changes, saves the paint state and installs the shape's own settings (those its
// kept-settings mask does not keep), its brush, gradient, clone source and pressure flags.
void BeginShapeRender(Shape* shape, RenderPrologue* p);
// The shape's brush copy as the current brush, turned by the object's transform when the
// shape transforms its brush, and built (sizeOnly: its dimensions only).
void InstallShapeBrush(Shape* shape, RenderPrologue* p, int sizeOnly);
// Frees the brush copy's masks and puts its values back.
void ReleaseShapeBrush(RenderPrologue* p);
// PressureFlags 0, the paint state restored, changes resumed, the brush copy released.
void EndShapeRender(RenderPrologue* p);
// Positions the clone source for the shape's gesture start (mapped to the frame).
void FollowShapeGesture(Shape* shape);
// The PressureFlags a shape's flags ask for.
ULONG PressureFlagsOf(ULONG shapeFlags);
// The rotation of the shape and of every group around it.
double TotalRotation(const Shape* shape);

// Puts the object's paint objects' calls in and registers their texts; the program does it
// once at start-up.
void InstallObjectsServices();
