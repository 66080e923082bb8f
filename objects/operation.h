// Operations: what an object can hold instead of a shape, done to the frame or to the
// selection mask at the object's time, keyed over time and saved like a painted object.
// The selection operations: Select All, Selection None, Invert, Grow, Cut; Feather, Expand
// and Contract with a keyed parameter; the G-buffer selection by rendered object id.
#pragma once

#include "document/channels.h"
#include "objects/commands.h"
#include "objects/shape.h"
#include "qklib.h"

enum : LONG {
  OP_GROW_SELECTION = 0,
  OP_INVERT_SELECTION = 1,
  OP_FEATHER_SELECTION = 2,
  OP_SELECT_ALL = 3,
  OP_SELECTION_NONE = 4,
  OP_CUT = 5,
  OP_EFFECT = 6,
  OP_EXPAND_SELECTION = 7,
  OP_CONTRACT_SELECTION = 8,
  OP_GBUFFER_SELECT = 9,
};

// Apply of the simple kinds does nothing unless the object is visible at the time.
struct GrowSelectionOp : Operation {
  GrowSelectionOp(ObjectNode* object, LONG loading);
  LONG Apply(LONG budget) override;
};

struct InvertSelectionOp : Operation {
  InvertSelectionOp(ObjectNode* object, LONG loading);
  LONG Apply(LONG budget) override;
};

struct SelectAllOp : Operation {
  SelectAllOp(ObjectNode* object, LONG loading);
  LONG Apply(LONG budget) override;
};

struct SelectionNoneOp : Operation {
  SelectionNoneOp(ObjectNode* object, LONG loading);
  LONG Apply(LONG budget) override;
};

// Erases the selected pixels to the stored BackColor's transparency, with the mask's soft
// edges, then deselects.
struct CutOp : Operation {
  double backColor[4] = {0, 0, 0, 1};
  CutOp(ObjectNode* object, LONG loading);
  LONG Apply(LONG budget) override;
  int CopyFrom(OperationBody* source, LONG keepIds) override;
  int Write(QkFileInfo* file) override;
  int Read(QkFileInfo* file) override;
};

// The three kinds with one keyed parameter asked for in a small modal palette.
struct SelectionParameterOp : Operation {
  double value = 0;
  Channel channel{};
  LONG made = 0;  // set once made: a later edit keys its value itself
  SelectionParameterOp(ObjectNode* object, LONG kind, LONG loading);
  int CopyFrom(OperationBody* source, LONG keepIds) override;
  // The palette; 1 on OK (the value becomes the last one confirmed), 0 on Cancel (the value
  // as it was).
  LONG Edit() override;
};

struct FeatherSelectionOp : SelectionParameterOp {
  FeatherSelectionOp(ObjectNode* object, LONG loading);
  LONG Apply(LONG budget) override;
};

struct ExpandSelectionOp : SelectionParameterOp {
  ExpandSelectionOp(ObjectNode* object, LONG loading);
  LONG Apply(LONG budget) override;
};

struct ContractSelectionOp : SelectionParameterOp {
  ContractSelectionOp(ObjectNode* object, LONG loading);
  LONG Apply(LONG budget) override;
};

enum : ULONG {
  GBUFFER_ANTIALIAS = 0x1,
  GBUFFER_USE_COVERAGE = 0x2,
  GBUFFER_ADD = 0x4,
  GBUFFER_SUBTRACT = 0x8,
  GBUFFER_INTERSECT = 0x10,
};

// Selects the pixels whose rendered object id (a G-buffer of the footage) is the keyed id.
struct GBufferSelectOp : Operation {
  LONG isNew = 1;        // waiting for its first pick
  LONG pickPending = 0;  // a canvas pick the next apply reads the id under
  LONG awaitingPick = 0; // Pick was pressed and no click has come yet: nothing is selected
  ULONG flags = GBUFFER_USE_COVERAGE;
  double objectId = 0;   // -1 while waiting for a pick
  double pickX = 0, pickY = 0;
  Channel channel{};     // "Object ID"

  GBufferSelectOp(ObjectNode* object, LONG loading);
  ~GBufferSelectOp() override;
  LONG Apply(LONG budget) override;
  LONG Edit() override;
  // The clicked frame point while GBufferPickMode is set.
  void SetPickRect(double x, double y);
  int CopyFrom(OperationBody* source, LONG keepIds) override;
  int Write(QkFileInfo* file) override;
  int Read(QkFileInfo* file) override;
};

// What the parameter palettes and the G-buffer pick remember.
extern double LastFeatherPixels, LastExpandRadius, LastContractRadius;
extern LONG LastGBufferObjectId;
extern LONG GBufferPickRequested;  // the palette's Pick button was pressed
extern LONG GBufferPickMode;       // the document windows wait for a pick
extern GBufferSelectOp* GBufferPickTarget;  // the operation the pick goes to

// A new operation of the kind for the object; loading: made as a project reader makes it.
// Null for kind 6 (the effects make theirs) or an unknown kind.
Operation* NewOperationOfKind(LONG kind, ObjectNode* object, LONG loading = 1);

// The mask passes (also used by the benchmarks): the Gaussian feather of radius r and the
// grey-scale dilation (expand) or erosion by a (2n + 1) square, inside the selection's box
// (x, y, width, height) grown by their reach and limited to the mask; fields: the lines of
// parity FieldParity are left alone. The rectangle that changed is returned.
QkRect FeatherMask(QkBitmap* mask, const QkRect& box, double r);
QkRect MaxMinMask(QkBitmap* mask, const QkRect& box, LONG n, bool expand, bool fields);
