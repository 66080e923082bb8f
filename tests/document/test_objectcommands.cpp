// The Object menu's commands on strokes: alignment and distribution by their formulas, the
// stacking order, groups that keep every member where it was, deleting from the caches,
// duplicates and the in and out points.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "document/document_strings.h"
#include "document/edittarget.h"
#include "document/objectcommands.h"
#include "document/undo.h"
#include "objects/commands.h"
#include "qk_drive.h"
#include "support/paint_scene.h"
#include "support/strokes.h"

using namespace paintscene;
using velmotest::DrawStroke;

namespace {

class ObjectCommands : public PaintScene {
 protected:
  void SetUp() override {
    PaintScene::SetUp();
    InstallDocumentServices();
    UseBrush(BRUSH_RECTANGULAR, 4);
  }
  // The first object listed becomes the current one, which matters to commands that align to the
  // current object. The list must not be empty, since its first element is read.
  void Select(std::initializer_list<ObjectNode*> objects) {
    DeselectAllObjects();
    for (ObjectNode* o : objects) o->flags |= OBJECT_SELECTED;
    doc->currentObject = *objects.begin();
  }
  // The left and right (top and bottom) of an object's box in the frame.
  std::pair<double, double> Extent(ObjectNode* o, bool vertical = false) {
    // The corners come as four x, y pairs, so even entries are x and odd entries are y. Taking the
    // least and greatest also works for a turned box.
    double c[8];
    o->shape->GetCorners(c);
    double lo = 1e9, hi = -1e9;
    for (int i = vertical ? 1 : 0; i < 8; i += 2) lo = std::fmin(lo, c[i]), hi = std::fmax(hi, c[i]);
    return {lo, hi};
  }
  // Setting DOC_FULL_RENDER makes the frame be built anew from the objects. Tests compare it with
  // the frame a command left, to show that the command's partial update missed nothing.
  std::vector<UBYTE> FullRender() {
    doc->flags |= DOC_FULL_RENDER;
    RenderFrame(1, 0, 1, NO_BUDGET);
    return Bytes(Frame());
  }
  // Names run from front to back, with a group listed before its members.
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    for (ObjectNode* o = NextObject(nullptr); o; o = NextObject(o)) out.push_back(o->name);
    return out;
  }
};

TEST_F(ObjectCommands, OneObjectAlignsToTheFrameAndDistributionLeavesItWhereItIs) {
  ObjectNode* o = DrawStroke({{20, 10}, {30, 20}}, false);
  const auto [l, r] = Extent(o);
  const double w = r - l;
  // Modes 2, 3 and 4 put the left edge, the centre and the right edge on the frame's. Modes 5 to 7
  // distribute, which does not move a single object, so their rows expect the place mode 4 left it
  // in. The rows therefore depend on their order.
  struct Row {
    LONG mode;
    double left;
  } rows[] = {{2, 0}, {3, std::floor(64 / 2) - w / 2}, {4, 64 - w}, {5, 64 - w}, {6, 64 - w}, {7, 64 - w}};
  Select({o});
  for (const Row& row : rows) {
    AlignObjectsHorizontally(row.mode);
    EXPECT_NEAR(Extent(o).first, row.left, 1e-9) << "mode " << row.mode;
    EXPECT_STREQ(FirstUndoText(doc), "Horizontal Alignment");
  }
  AlignObjectsVertically(4);
  EXPECT_NEAR(Extent(o, true).second, 48, 1e-9) << "the bottom edge on the frame's";
  EXPECT_EQ(Bytes(Frame()), FullRender());
}

TEST_F(ObjectCommands, DistributionSpacesTheMiddleEvenlyAndKeepsTheOuterObjects) {
  ObjectNode* a = DrawStroke({{2, 5}, {8, 5}}, false, SHAPE_TRANSFORM_BRUSH, "A");
  ObjectNode* b = DrawStroke({{14, 20}, {30, 20}}, false, SHAPE_TRANSFORM_BRUSH, "B");
  ObjectNode* c = DrawStroke({{50, 35}, {58, 35}}, false, SHAPE_TRANSFORM_BRUSH, "C");
  const double al = Extent(a).first, cl = Extent(c).first, ar = Extent(a).second, cr = Extent(c).second;
  Select({a, b, c});
  // Mode 5 spaces the left edges evenly and mode 7 the right edges. The strokes have different
  // widths, so the two place B differently; with three objects the middle edge is the mean of the
  // outer two.
  AlignObjectsHorizontally(5);
  EXPECT_NEAR(Extent(a).first, al, 1e-9);
  EXPECT_NEAR(Extent(c).first, cl, 1e-9) << "the last keeps its left: no drift";
  EXPECT_NEAR(Extent(b).first, (al + cl) / 2, 1e-9);
  AlignObjectsHorizontally(7);
  EXPECT_NEAR(Extent(a).second, ar, 1e-9);
  EXPECT_NEAR(Extent(c).second, cr, 1e-9);
  EXPECT_NEAR(Extent(b).second, (ar + cr) / 2, 1e-9);
  // Left with a current object aligns to it.
  Select({c, a, b});
  // C was listed first and is current, so the others move to its left edge. A single object
  // aligned to the frame instead.
  AlignObjectsHorizontally(2);
  EXPECT_NEAR(Extent(a).first, cl, 1e-9);
  EXPECT_NEAR(Extent(b).first, cl, 1e-9);
  EXPECT_EQ(Bytes(Frame()), FullRender());
}

TEST_F(ObjectCommands, StackingMovesKeepTheChannelGroupsInTheObjectsOrder) {
  ObjectNode* a = DrawStroke({{2, 5}, {40, 5}}, false, SHAPE_TRANSFORM_BRUSH, "A");
  ObjectNode* b = DrawStroke({{10, 2}, {10, 40}}, false, SHAPE_TRANSFORM_BRUSH, "B");
  DrawStroke({{2, 30}, {60, 30}}, false, SHAPE_TRANSFORM_BRUSH, "C");
  auto groups = [&] {
    std::vector<LONG> ids;
    // The list ends in a tail node whose mln_Succ is null, so the walk stops there and does not
    // read it as a channel.
    for (MinNode* n = doc->channels.children.mlh_Head; n->mln_Succ; n = n->mln_Succ) ids.push_back(((Channel*)n)->id);
    return ids;
  };
  auto objects = [&] {
    std::vector<LONG> ids;
    for (ObjectNode* o = FirstInList(&doc->objects); o; o = NextInList(o)) ids.push_back(ObjectId(o));
    return ids;
  };
  // Names are front to back, and drawing leaves C, B, A. Each row starts from the result of the
  // one before: A goes to the front, back one place to C, A, B, then to the back, then forward one
  // place to C, A, B again.
  struct Row {
    void (*command)();
    std::vector<std::string> names;
  } rows[] = {
      {ObjectsToFront, {"A", "C", "B"}},
      {ObjectsBackward, {"C", "A", "B"}},
      {ObjectsToBack, {"C", "B", "A"}},
      {ObjectsForward, {"C", "A", "B"}},
  };
  Select({a});
  for (const Row& r : rows) {
    r.command();
    EXPECT_EQ(Names(), r.names);
    EXPECT_EQ(groups(), objects());
    EXPECT_STREQ(FirstUndoText(doc), "Object Order Change");
    EXPECT_EQ(Bytes(Frame()), FullRender());
  }
  // At the ends nothing moves, and the step is recorded all the same.
  Select({FirstInList(&doc->objects)});
  const LONG before = CountListQk(&doc->undoList);
  ObjectsForward();
  EXPECT_EQ(Names(), rows[3].names);
  EXPECT_EQ(CountListQk(&doc->undoList), before + 1);
  (void)b;
}

// Bring Forward and Send Backwards move a run of selected objects one place as a whole, in
// its order; a run already at that end stays. At the top level and inside a group alike.
TEST_F(ObjectCommands, ARunOfSelectedObjectsStepsAsOneAndKeepsItsOrder) {
  // Each row starts from A, B, C, D, front to back. B and C sent backward pass D together and give
  // A, D, B, C. A and C are not neighbours, so each steps on its own: A passes B and C passes D,
  // giving B, A, D, C.
  struct Row {
    std::vector<std::string> selected;
    void (*command)();
    std::vector<std::string> names;
  } rows[] = {
      {{"A", "B"}, ObjectsForward, {"A", "B", "C", "D"}},
      {{"A", "B"}, ObjectsBackward, {"C", "A", "B", "D"}},
      {{"C", "D"}, ObjectsBackward, {"A", "B", "C", "D"}},
      {{"C", "D"}, ObjectsForward, {"A", "C", "D", "B"}},
      {{"B", "C"}, ObjectsForward, {"B", "C", "A", "D"}},
      {{"B", "C"}, ObjectsBackward, {"A", "D", "B", "C"}},
      {{"A", "C"}, ObjectsBackward, {"B", "A", "D", "C"}},
  };
  for (bool inGroup : {false, true}) {
    for (const Row& r : rows) {
      SCOPED_TRACE(std::string(inGroup ? "members: " : "") + r.selected[0] + r.selected[1]);
      std::map<std::string, ObjectNode*> byName;
      // Drawn back to front: D first, A last, in front.
      for (const char* n : {"D", "C", "B", "A"}) {
        // The letter sets the height, 5 for A up to 35 for D, so the strokes lie at different
        // places in the frame.
        const double y = 5 + 10 * (n[0] - 'A');
        byName[n] = DrawStroke({{5, y}, {40, y + 8}}, false, SHAPE_TRANSFORM_BRUSH, n);
      }
      ObjectNode* group = nullptr;
      if (inGroup) {
        Select({byName["A"], byName["B"], byName["C"], byName["D"]});
        MakeGroup();
        group = byName["A"]->parent;
        ASSERT_NE(group, nullptr);
      }
      // Grouping leaves a selection of its own, so it is cleared before the row's objects are
      // flagged.
      DeselectAllObjects();
      for (const std::string& n : r.selected) byName[n]->flags |= OBJECT_SELECTED;
      doc->currentObject = byName[r.selected[0]];
      r.command();
      std::vector<std::string> names;
      List* list = group ? group->shape->GroupMembers() : &doc->objects;
      for (ObjectNode* o = FirstInList(list); o; o = NextInList(o)) names.push_back(o->name);
      EXPECT_EQ(names, r.names);
      // The channel groups stand in the objects' order.
      Channel* parent = group ? &group->channelGroup : &doc->channels;
      std::vector<LONG> groups, objects;
      // Children whose id names no object are skipped, because the parent can hold channels other
      // than its objects' groups.
      for (MinNode* n = parent->children.mlh_Head; n->mln_Succ; n = n->mln_Succ)
        if (FindObjectById(((Channel*)n)->id)) groups.push_back(((Channel*)n)->id);
      for (ObjectNode* o = FirstInList(list); o; o = NextInList(o)) objects.push_back(ObjectId(o));
      EXPECT_EQ(groups, objects);
      EXPECT_EQ(Bytes(Frame()), FullRender());
      while (!IsListEmpty(&doc->objects)) FreeObjectNode(FirstInList(&doc->objects));
      ClearDocumentUndo(doc);
    }
  }
}

TEST_F(ObjectCommands, GroupingAndUngroupingLeaveEveryMemberWhereItWas) {
  ObjectNode* a = DrawStroke({{5, 5}, {30, 12}}, false, SHAPE_TRANSFORM_BRUSH, "A");
  ObjectNode* b = DrawStroke({{35, 20}, {50, 40}}, false, SHAPE_TRANSFORM_BRUSH, "B");
  const auto before = Bytes(Frame());
  const auto ea = Extent(a), eb = Extent(b);
  Select({b, a});
  MakeGroup();
  ObjectNode* g = FirstInList(&doc->objects);
  ASSERT_EQ(CountListQk(&doc->objects), 1);
  EXPECT_STREQ(g->name, "Group");
  EXPECT_EQ(doc->currentObject, g);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Group", "B", "A"})) << "members keep their order";
  EXPECT_EQ(FullRender(), before);
  EXPECT_NEAR(Extent(a).first, ea.first, 1e-9);
  EXPECT_NEAR(Extent(b).second, eb.second, 1e-9);
  // Moving the group moves its members.
  NudgeSelectedObjects(4, 0);
  // A member's corners are given in frame coordinates, so a move of the group shows in them
  // although the member itself was not changed.
  EXPECT_NEAR(Extent(a).first, ea.first + 4, 1e-9);
  EXPECT_NE(FullRender(), before);
  // The group goes back to its first place, so that ungrouping can be compared with the frame from
  // before the grouping.
  NudgeSelectedObjects(-4, 0);
  Select({g});
  UngroupSelected();
  EXPECT_EQ(Names(), (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(doc->currentObject, FirstInList(&doc->objects)) << "the front member is current";
  EXPECT_NEAR(Extent(a).first, ea.first, 1e-9);
  EXPECT_NEAR(Extent(b).first, eb.first, 1e-9);
  EXPECT_EQ(FullRender(), before);
}

TEST_F(ObjectCommands, DeletingTheFrontObjectPutsItsCachedPixelsBack) {
  DrawStroke({{5, 5}, {40, 5}}, false);
  const auto under = Bytes(Frame());
  ObjectNode* top = DrawStroke({{20, 2}, {20, 40}}, false);
  // The test needs a valid cache on the top stroke. Deleting it must then restore the pixels
  // beneath without asking for a full render, and the full render afterwards shows that the
  // restored pixels are right.
  ASSERT_TRUE(top->flags & OBJECT_CACHE_VALID);
  Select({top});
  DeleteSelectedObjects();
  EXPECT_EQ(Bytes(Frame()), under);
  EXPECT_FALSE(doc->flags & DOC_FULL_RENDER);
  EXPECT_EQ(FullRender(), under);
  // Deleting every member of a group deletes the group too, and records the group.
  ObjectNode* m1 = DrawStroke({{5, 30}, {20, 30}}, false, SHAPE_TRANSFORM_BRUSH, "M1");
  ObjectNode* m2 = DrawStroke({{25, 30}, {40, 30}}, false, SHAPE_TRANSFORM_BRUSH, "M2");
  Select({m1, m2});
  MakeGroup();
  ObjectNode* g = FirstInList(&doc->objects);
  // The id is kept because the pointer is no use once the group has been deleted. After the undo
  // the group is found by its id.
  const LONG gid = ObjectId(g);
  List* members = g->shape->GroupMembers();
  Select({FirstInList(members), LastInList(members)});
  DeleteSelectedObjects();
  EXPECT_EQ(FindObjectById(gid), nullptr);
  UndoLastStep();
  ASSERT_NE(FindObjectById(gid), nullptr) << "the step held the group";
  EXPECT_EQ(CountListQk(FindObjectById(gid)->shape->GroupMembers()), 2);
}

TEST_F(ObjectCommands, DuplicatesStandAboveInTheirOrderAndAMembersCopyBecomesCurrent) {
  ObjectNode* a = DrawStroke({{5, 5}, {40, 5}}, false, SHAPE_TRANSFORM_BRUSH, "A");
  ObjectNode* b = DrawStroke({{5, 25}, {40, 25}}, false, SHAPE_TRANSFORM_BRUSH, "B");
  Select({a, b});
  ASSERT_EQ(DuplicateSelectedObjects(), 1);
  ASSERT_EQ(CountListQk(&doc->objects), 4);
  ObjectNode* first = FirstInList(&doc->objects);
  EXPECT_TRUE(first->flags & OBJECT_SELECTED);
  EXPECT_FALSE(a->flags & OBJECT_SELECTED);
  EXPECT_STREQ(FirstUndoText(doc), "Duplicate");
  EXPECT_EQ(Extent(first).first, Extent(b).first) << "the copy of the front object in front";
  // The stack is now copy of B, copy of A, B, A. A was current, so its copy, second from the
  // front, becomes current.
  EXPECT_EQ(doc->currentObject, NextInList(first)) << "the copy of the current object";
  UndoLastStep();
  EXPECT_EQ(CountListQk(&doc->objects), 2);
}

TEST_F(ObjectCommands, ADuplicateThatRunsOutOfMemoryLeavesNothingAndSaysSo) {
  std::vector<std::string> messages;
  static std::vector<std::string>* gMessages;
  gMessages = &messages;
  QkSetMessageSinkQk([](void*, const char* t, int) { gMessages->push_back(t); }, nullptr, 0);
  ObjectNode* a = DrawStroke({{5, 5}, {40, 5}}, false, SHAPE_TRANSFORM_BRUSH, "A");
  ObjectNode* b = DrawStroke({{5, 25}, {40, 25}}, false, SHAPE_TRANSFORM_BRUSH, "B");
  Select({a, b});
  // The first copy is made; the second runs out.
  bool failed = false;
  // The armed failure point moves up by 20 until a duplicate returns 0. A pass that succeeds all
  // the same is undone and the pair selected again, so the next one starts from the same state.
  for (LONG n = 20; n < 4000 && !failed; n += 20) {
    QkFailAllocationQk(n);
    failed = DuplicateSelectedObjects() == 0;
    // Disarmed straight after the call, so that the undo and the checks run with no failure
    // pending.
    QkFailAllocationQk(0);
    if (!failed) {
      UndoLastStep();
      Select({a, b});
    }
  }
  // The sink is put back before the first assertion that can leave the test, since the callback
  // writes to a local vector.
  QkSetMessageSinkQk(nullptr, nullptr, 1);
  ASSERT_TRUE(failed);
  // The count is back to the two originals, so a copy finished before the failure must have been
  // removed too.
  EXPECT_EQ(CountListQk(&doc->objects), 2);
  EXPECT_TRUE((a->flags & OBJECT_SELECTED) && (b->flags & OBJECT_SELECTED)) << "the selection as it was";
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), "Not enough memory to Duplicate");
}

TEST_F(ObjectCommands, InAndOutPointsFollowTheTime) {
  ObjectNode* o = DrawStroke({{5, 5}, {40, 5}}, false);
  auto* s = static_cast<Shape*>(o->shape);
  o->timeRange[1] = 4, o->timeRange[2] = 12;
  SetChannelKey(&s->xPosition, 4);
  SetChannelKey(&s->xPosition, 12);
  Select({o});
  doc->currentTime = 8;
  // Setting a point changes one end of the range and leaves the keys alone: at frame 8 the range 4
  // to 12 becomes 8 to 12. An out point at 3 lies before that start, so the start is pulled to 3
  // as well.
  SetObjectsInPoint();
  EXPECT_EQ(ObjectStartFrame(o), 8);
  EXPECT_EQ(ObjectEndFrame(o), 12);
  doc->currentTime = 3;
  SetObjectsOutPoint();
  EXPECT_EQ(ObjectStartFrame(o), 3) << "the start follows an out point before it";
  EXPECT_EQ(ObjectEndFrame(o), 3);
  o->timeRange[1] = 4, o->timeRange[2] = 12;
  doc->currentTime = 10;
  // Moving keeps the length of 8 frames and takes the keys along. The start goes from 4 to 10, a
  // shift of 6, so the end goes from 12 to 18 and the keys from 4 and 12 to 10 and 18.
  MoveObjectsToInPoint();
  EXPECT_EQ(ObjectStartFrame(o), 10);
  EXPECT_EQ(ObjectEndFrame(o), 18);
  EXPECT_NE(FindChannelKey(&s->xPosition, 10), nullptr) << "the keys move with it";
  EXPECT_NE(FindChannelKey(&s->xPosition, 18), nullptr);
  doc->currentTime = 20;
  // Here the end goes to the current frame: from 18 to 20, so the start moves from 10 to 12.
  MoveObjectsToOutPoint();
  EXPECT_EQ(ObjectStartFrame(o), 12);
  EXPECT_EQ(ObjectEndFrame(o), 20);
  EXPECT_STREQ(FirstUndoText(doc), "Time Change");
  const LONG id = ObjectId(o);
  UndoLastStep();
  EXPECT_EQ(ObjectStartFrame(FindObjectById(id)), 10) << "the object as it was before the step";
}

// The in and out points of an operation (a Select All here) are an undo step of their own:
// undone, the operation is back where it was, never taken away.
TEST_F(ObjectCommands, TheInAndOutPointsOfAnOperationAreUndoneAsTheyWere) {
  constexpr LONG kSelectAll = 3;
  ObjectNode* op = CreateOperationObject(kSelectAll);
  ASSERT_NE(op, nullptr);
  // An operation has no shape, so the time commands must work on it without one.
  ASSERT_EQ(op->shape, nullptr);
  const LONG id = ObjectId(op);
  // An in point at 20 lies past the end at 12, so the end follows and the range is one frame. The
  // out point changes the end alone. The two moves keep the length of 8: 20 to 28 when the start
  // is placed at 20, 12 to 20 when the end is.
  struct Row {
    const char* what;
    void (*command)();
    LONG start, end;  // at frame 20, from frames 4 to 12
  } rows[] = {
      {"ExtendObjectInPoint", SetObjectsInPoint, 20, 20},
      {"ExtendObjectOutPoint", SetObjectsOutPoint, 4, 20},
      {"MoveObjectInPoint", MoveObjectsToInPoint, 20, 28},
      {"MoveObjectOutPoint", MoveObjectsToOutPoint, 12, 20},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Looked up by id on each pass, because the undo at the end of the previous one may have put
    // another node in its place.
    ObjectNode* o = FindObjectById(id);
    ASSERT_NE(o, nullptr);
    o->timeRange[1] = 4, o->timeRange[2] = 12;
    Select({o});
    doc->currentTime = 20;
    const LONG depth = CountListQk(&doc->undoList);
    r.command();
    EXPECT_EQ(CountListQk(&doc->undoList), depth + 1);
    EXPECT_STREQ(FirstUndoText(doc), "Time Change");
    EXPECT_EQ(ObjectStartFrame(FindObjectById(id)), r.start);
    EXPECT_EQ(ObjectEndFrame(FindObjectById(id)), r.end);
    UndoLastStep();
    ObjectNode* back = FindObjectById(id);
    ASSERT_NE(back, nullptr) << "the operation is still there";
    EXPECT_EQ(ObjectStartFrame(back), 4);
    EXPECT_EQ(ObjectEndFrame(back), 12);
  }
}

}  // namespace
