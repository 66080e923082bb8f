// Undo and redo: object and channel steps swapped back and forth through the real frame
// compositor, the levels and the render-cache budget, and placement when neighbours have gone.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/commands.h"
#include "document/document_strings.h"
#include "document/edittarget.h"
#include "document/objectcommands.h"
#include "document/undo.h"
#include "engine/compositor.h"
#include "qk_drive.h"
#include "support/paint_scene.h"
#include "support/strokes.h"

using namespace paintscene;
using velmotest::DrawStroke;

namespace {

class Undo : public PaintScene {
 protected:
  void SetUp() override {
    PaintScene::SetUp();
    InstallDocumentServices();
    UseBrush(BRUSH_ELLIPTICAL, 5);
    savedLevels = UndoLevels;
    UndoLevels = 64;
  }
  void TearDown() override {
    UndoLevels = savedLevels;
    PaintScene::TearDown();
  }
  // The frame as a full render from nothing gives it.
  std::vector<UBYTE> FullRender() {
    doc->flags |= DOC_FULL_RENDER;
    RenderFrame(1, 0, 1, NO_BUDGET);
    return Bytes(Frame());
  }
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    for (ObjectNode* o = NextObject(nullptr); o; o = NextObject(o)) out.push_back(o->name ? o->name : "");
    return out;
  }
  // The tree by ids: each object's id and the id of its group (names may be made unique on
  // the way).
  std::vector<std::pair<LONG, LONG>> Tree() {
    std::vector<std::pair<LONG, LONG>> out;
    for (ObjectNode* o = NextObject(nullptr); o; o = NextObject(o))
      out.push_back({ObjectId(o), o->parent ? ObjectId(o->parent) : 0});
    return out;
  }
  ObjectNode* Named(const char* name) {
    for (ObjectNode* o = NextObject(nullptr); o; o = NextObject(o))
      if (o->name && strcmp(o->name, name) == 0) return o;
    return nullptr;
  }
  void Select(std::initializer_list<ObjectNode*> objects) {
    DeselectAllObjects();
    for (ObjectNode* o : objects) o->flags |= OBJECT_SELECTED;
    doc->currentObject = *objects.begin();
  }
  LONG savedLevels = 0;
};

// Every kind of step the object commands and the palettes record, walked back to the empty
// document and forward again: after each undo and redo the frame is the one that step left,
// and the one a full render gives.
TEST_F(Undo, EveryStepWalksBackAndForthWithTheSamePixels) {
  struct Step {
    const char* text;
    std::function<void()> run;
  };
  std::vector<Step> steps = {
      {"A", [&] { DrawStroke({{5, 5}, {40, 5}}, true, SHAPE_TRANSFORM_BRUSH, "A"); }},
      {"B", [&] { DrawStroke({{10, 2}, {10, 40}}, true, SHAPE_TRANSFORM_BRUSH, "B"); }},
      {"Position Change", [&] { NudgeSelectedObjects(3, 2); }},
      {"Horizontal Alignment",
       [&] {
         Select({Named("A"), Named("B")});
         AlignObjectsHorizontally(4);
       }},
      {"Object Order Change",
       [&] {
         Select({Named("B")});
         ObjectsToBack();
       }},
      {"C", [&] { DrawStroke({{2, 30}, {60, 20}}, true, SHAPE_TRANSFORM_BRUSH, "C"); }},
      {"Make Group",
       [&] {
         Select({Named("C"), Named("A")});
         MakeGroup();
       }},
      {"Position Change",
       [&] {
         Select({FirstInList(&doc->objects)});
         NudgeSelectedObjects(-4, 6);
       }},
      {"Ungroup",
       [&] {
         Select({FirstInList(&doc->objects)});
         UngroupSelected();
       }},
      {"Duplicate",
       [&] {
         Select({Named("B")});
         DuplicateObjects();
       }},
      {"Opacity Change",
       [&] {
         ObjectNode* b = Named("B 1");  // the duplicate made the names unique
         auto* s = static_cast<Shape*>(b->shape);
         RecordChannelUndoById(8103, &s->opacityChannel, 1);
         s->SetOpacity(0.4);
         MarkObjectChanged(b);
         PostChange(CHANGE_APPEARANCE);
         DispatchChanges();
       }},
      {"Delete",
       [&] {
         Select({Named("A")});
         DeleteSelectedObjects();
       }},
      {"Delete All", [&] { DeleteAllObjects(&doc->objects); }},
  };
  std::vector<std::vector<UBYTE>> frames = {FullRender()};
  std::vector<std::vector<std::pair<LONG, LONG>>> trees = {Tree()};
  for (const Step& s : steps) {
    s.run();
    ASSERT_STREQ(FirstUndoText(doc), s.text);
    frames.push_back(Bytes(Frame()));
    trees.push_back(Tree());
    EXPECT_EQ(frames.back(), FullRender()) << "after " << s.text;
  }
  ASSERT_EQ(CountListQk(&doc->undoList), (LONG)steps.size());
  EXPECT_NE(frames[1], frames[0]);
  EXPECT_NE(frames[3], frames[2]) << "the nudge moved pixels";
  for (size_t k = steps.size(); k > 0; --k) {
    EXPECT_STREQ(FirstUndoText(doc), steps[k - 1].text);
    UndoLastStep();
    EXPECT_EQ(Tree(), trees[k - 1]) << "undoing " << steps[k - 1].text;
    EXPECT_EQ(Bytes(Frame()), frames[k - 1]) << "undoing " << steps[k - 1].text;
    EXPECT_EQ(Bytes(Frame()), FullRender()) << "undoing " << steps[k - 1].text;
  }
  EXPECT_EQ(FirstUndoText(doc), nullptr);
  for (size_t k = 1; k <= steps.size(); ++k) {
    EXPECT_STREQ(FirstRedoText(doc), steps[k - 1].text);
    RedoLastStep();
    EXPECT_EQ(Tree(), trees[k]) << "redoing " << steps[k - 1].text;
    EXPECT_EQ(Bytes(Frame()), frames[k]) << "redoing " << steps[k - 1].text;
  }
  EXPECT_EQ(FirstRedoText(doc), nullptr);
}

// What a swap leaves live, object by object in tree order: the time, every channel's
// value, where the matrix takes two points and the box's corners.
std::vector<std::vector<double>> LiveState() {
  std::vector<std::vector<double>> out;
  for (ObjectNode* o = NextObject(nullptr); o; o = NextObject(o)) {
    std::vector<double> v = {(double)ObjectId(o)};
    if (ShapeBody* s = o->shape) {
      v.push_back(s->GetTime());
      double p[4] = {0, 0, 17, -9};
      s->ObjectToFrame(&p[0], &p[1]);
      s->ObjectToFrame(&p[2], &p[3]);
      double c[8];
      s->GetCorners(c);
      v.insert(v.end(), p, p + 4);
      v.insert(v.end(), c, c + 8);
    }
    ForEachValueChannel(o->channels, [&](Channel* c) { v.push_back(*c->value); });
    out.push_back(v);
  }
  return out;
}

// Every object set to the document's time again, in tree order.
void SetEveryObjectTime(Document* d) {
  for (ObjectNode* o = NextObject(nullptr); o; o = NextObject(o)) {
    if (o->shape) o->shape->SetTime(d->currentTime);
    if (o->operation) o->operation->SetTime(d->currentTime);
  }
}

// An undo or redo sets again only the trees it touched (and any left at another time); what
// every object shows after it must be what setting every object again gives. The strokes
// move and fade over frames 0-10 and sit in groups, so that a tree set at the wrong time, or
// a group or member left out, shows in the values and the matrices.
TEST_F(Undo, AfterEachSwapEveryObjectShowsWhatSettingEveryObjectAgainGives) {
  // Keyed at frames 0 and 10: the position, the rotation and the opacity change between.
  auto animated = [&](const char* name, double y) {
    ObjectNode* o = DrawStroke({{5, y}, {40, y + 3}}, false, SHAPE_TRANSFORM_BRUSH, name);
    auto* s = static_cast<Shape*>(o->shape);
    for (double f : {0.0, 10.0}) {
      s->SetTime(f);
      s->positionX += f, s->positionY -= f / 2, s->rotation = f / 20;
      s->SetOpacity(1 - f / 20);
      s->KeyChannel(&s->xPosition), s->KeyChannel(&s->yPosition), s->KeyChannel(&s->rotationChannel);
      s->KeyChannel(&s->opacityChannel);
    }
    return o;
  };
  auto at = [&](double t) {
    doc->currentTime = t;
    SetAllObjectTimes(t);
  };
  animated("A", 5), animated("B", 15), animated("C", 25), animated("D", 35), animated("E", 45);
  Select({Named("B"), Named("C")});
  MakeGroup();
  Select({Named("D"), Named("E")});
  MakeGroup();
  ClearDocumentUndo(doc);
  at(4);
  struct Step {
    const char* text;
    std::function<void()> run;
  };
  const std::vector<Step> steps = {
      {"stroke added", [&] { DrawStroke({{3, 50}, {60, 52}}, true, SHAPE_TRANSFORM_BRUSH, "F"); }},
      {"top-level object moved",
       [&] {
         Select({Named("A")});
         NudgeSelectedObjects(5, -3);
       }},
      {"member moved inside its group",
       [&] {
         Select({Named("C")});
         NudgeSelectedObjects(-6, 4);
       }},
      {"group moved",
       [&] {
         Select({Named("E")->parent});
         NudgeSelectedObjects(2, 7);
       }},
      {"member keyed at another frame",
       [&] {
         at(7);
         ObjectNode* b = Named("B");
         auto* s = static_cast<Shape*>(b->shape);
         RecordChannelUndoById(8103, &s->opacityChannel, 1);
         s->SetOpacity(0.2);
         s->KeyChannel(&s->opacityChannel);
       }},
      {"member duplicated inside its group",
       [&] {
         Select({Named("E")});
         DuplicateObjects();
       }},
      {"strokes grouped",
       [&] {
         Select({Named("F"), Named("A")});
         MakeGroup();
       }},
      {"ungrouped",
       [&] {
         Select({Named("B")->parent});
         UngroupSelected();
       }},
      {"member deleted",
       [&] {
         Select({Named("D")});
         DeleteSelectedObjects();
       }},
      {"Revert",
       [&] {
         for (ObjectNode* o = NextObject(nullptr); o; o = NextObject(o)) o->undoMark = 1;
         animated("A", 8), animated("G", 30);
         for (ObjectNode* o = NextObject(nullptr); o; o = NextObject(o))
           if (o->undoMark != 1) o->undoMark = 0;
         RevertReplaceObjects(doc);
         at(doc->currentTime);
       }},
  };
  // Each swap compared with every object set again; between swaps the time moves, and once
  // an object no step touches is left at another time, as a render of another frame leaves
  // it.
  const double times[] = {4, 9, 2.5, 0, 10, 6};
  size_t turn = 0;
  auto check = [&](const char* what, const char* text) {
    const auto fast = LiveState();
    SetEveryObjectTime(doc);
    EXPECT_EQ(fast, LiveState()) << what << " " << text;
  };
  // Channel steps set the objects of their channels only, as they always have.
  auto swap = [&](void (*how)(), const char* what, const char* text) {
    at(times[turn++ % std::size(times)]);
    const UndoRecord* next = reinterpret_cast<UndoRecord*>((how == UndoLastStep ? doc->undoList : doc->redoList).lh_Head);
    if (turn % 4 == 0 && next->kind == UNDO_OBJECTS)
      if (ObjectNode* a = Named("A")) a->shape->SetTime(doc->currentTime + 3);
    how();
    check(what, text);
  };
  for (const Step& s : steps) {
    s.run();
    ASSERT_NE(FirstUndoText(doc), nullptr) << s.text;
    swap(UndoLastStep, "undoing", s.text);
    swap(RedoLastStep, "redoing", s.text);
    swap(UndoLastStep, "undoing again", s.text);
    swap(RedoLastStep, "redoing again", s.text);
  }
  for (size_t k = steps.size(); k > 0; --k) swap(UndoLastStep, "walking back over", steps[k - 1].text);
  for (size_t k = 1; k <= steps.size(); ++k) swap(RedoLastStep, "walking forward over", steps[k - 1].text);
}

TEST_F(Undo, LevelsBoundTheRecordsAndAPushEmptiesRedo) {
  UndoLevels = 10;
  for (int i = 0; i < 11; ++i) DrawStroke({{5.0 + i, 5}, {5.0 + i, 20}}, true, SHAPE_TRANSFORM_BRUSH, "S");
  EXPECT_EQ(CountListQk(&doc->undoList), 10) << "the eleventh push freed the oldest";
  UndoLastStep();
  UndoLastStep();
  EXPECT_EQ(CountListQk(&doc->redoList), 2);
  EXPECT_EQ(CountListQk(&doc->objects), 9);
  DrawStroke({{50, 5}, {50, 20}});
  EXPECT_EQ(CountListQk(&doc->redoList), 0) << "a new step forgets what was undone";
  // With no levels nothing is kept, and the change still happens.
  UndoLevels = 0;
  DrawStroke({{55, 5}, {55, 20}});
  EXPECT_EQ(CountListQk(&doc->undoList), 0);
  EXPECT_EQ(CountListQk(&doc->objects), 11);
}

TEST_F(Undo, ChannelStepsRecordedIntoTheNewestRecordUndoTogether) {
  ObjectNode* o = DrawStroke({{5, 5}, {40, 5}});
  auto* s = static_cast<Shape*>(o->shape);
  const double x0 = s->positionX, y0 = s->positionY;
  ASSERT_NE(RecordChannelUndoById(STR_UNDO_POSITION, &s->xPosition, 1), nullptr);
  ASSERT_NE(RecordChannelUndo(nullptr, &s->yPosition, 0), nullptr);
  ASSERT_NE(RecordChannelUndo(nullptr, &s->xPosition, 0), nullptr) << "a channel already in the step";
  s->SetPosition(x0 + 7, y0 + 3);
  s->KeyPositionChannels();
  s->SetPosition(x0 + 9, y0 + 4);
  MarkObjectChanged(o);
  PostChange(CHANGE_APPEARANCE);
  DispatchChanges();
  const auto moved = Bytes(Frame());
  EXPECT_EQ(CountListQk(&reinterpret_cast<UndoRecord*>(doc->undoList.lh_Head)->snapshots), 2);
  UndoLastStep();
  EXPECT_DOUBLE_EQ(s->positionX, x0) << "both channels back in one step, to before the step";
  EXPECT_DOUBLE_EQ(s->positionY, y0);
  EXPECT_STREQ(FirstUndoText(doc), "Brush Stroke");
  RedoLastStep();
  EXPECT_DOUBLE_EQ(s->positionX, x0 + 9);
  EXPECT_EQ(Bytes(Frame()), moved);
  // Appending to an object record does nothing.
  DrawStroke({{5, 30}, {40, 30}});
  EXPECT_EQ(RecordChannelUndo(nullptr, &s->xPosition, 0), nullptr);
}

// A stroke that counts its renders.
int gRenders = 0;
struct CountingStroke : StrokeShape {
  CountingStroke(ObjectNode* o, ULONG f) : StrokeShape(o, f) {}
  LONG Render(LONG budget, LONG partial) override {
    ++gRenders;
    return StrokeShape::Render(budget, partial);
  }
};
StrokeShape* MakeCounting(ObjectNode* o, ULONG f) { return new CountingStroke(o, f); }

TEST_F(Undo, UndoOfTheFrontObjectSwapsItsCachedPixelsWithoutARender) {
  DrawStroke({{5, 5}, {40, 5}}, true, SHAPE_TRANSFORM_BRUSH, "Bottom", MakeCounting);
  ObjectNode* top = DrawStroke({{20, 2}, {20, 40}}, true, SHAPE_TRANSFORM_BRUSH, "Top");
  ASSERT_TRUE(top->flags & OBJECT_CACHE_VALID);
  const auto with = Bytes(Frame());
  gRenders = 0;
  UndoLastStep();
  EXPECT_EQ(gRenders, 0) << "the object below is not drawn again";
  const auto without = Bytes(Frame());
  EXPECT_NE(without, with);
  EXPECT_EQ(without, FullRender()) << "the pixels under it came back";
  gRenders = 0;
  RedoLastStep();
  EXPECT_EQ(gRenders, 0);
  EXPECT_EQ(Bytes(Frame()), with);
  // The same step for an object further down the stack draws it and what lies above again.
  DrawStroke({{30, 30}, {50, 30}}, true, SHAPE_TRANSFORM_BRUSH, "Front", MakeCounting);
  Select({Named("Bottom")});
  NudgeSelectedObjects(1, 1);
  gRenders = 0;
  UndoLastStep();
  EXPECT_GT(gRenders, 0);
  EXPECT_EQ(Bytes(Frame()), FullRender());
}

TEST_F(Undo, TheCacheBudgetTakesTheSnapshotsCachesFirst) {
  ObjectNode* a = DrawStroke({{5, 5}, {60, 40}});
  DrawStroke({{5, 40}, {60, 5}});
  UndoLastStep();  // the front stroke's pixels go into its snapshot
  ASSERT_GT(UndoCacheBytes(), 0);
  const int64_t live = (int64_t)a->cacheBitmap->rowBytes * a->cacheBitmap->height;
  // A budget the live caches fit but not the snapshot's as well.
  RenderCacheSize = 0;
  TrimUndoCaches(UndoCacheBytes() + live);
  EXPECT_EQ(UndoCacheBytes(), 0);
  EXPECT_TRUE(a->flags & OBJECT_CACHE_VALID) << "undo's trim leaves the live objects alone";
  RenderCacheSize = 64;
  // Redo without the cache still gives the right frame, by a render.
  RedoLastStep();
  EXPECT_EQ(Bytes(Frame()), FullRender());
}

TEST_F(Undo, AMemberWhoseGroupHasGoneComesBackInAStandInGroup) {
  ObjectNode* a = DrawStroke({{5, 5}, {40, 5}}, false, SHAPE_TRANSFORM_BRUSH, "A");
  DrawStroke({{5, 20}, {40, 20}}, false, SHAPE_TRANSFORM_BRUSH, "B");
  Select({a, Named("B")});
  MakeGroup();
  ObjectNode* group = FirstInList(&doc->objects);
  const LONG groupId = ObjectId(group);
  ObjectNode* member = Named("A");
  Select({member});
  DeleteSelectedObjects();
  // The group goes by other means (freed without undo), and the member's undo still has a
  // place to go back to.
  ObjectNode* rest = Named("B");
  ASSERT_NE(rest, nullptr);
  FreeObjectNode(rest);
  ASSERT_EQ(FindObjectById(groupId), nullptr) << "a group never stays empty";
  UndoLastStep();
  ObjectNode* back = Named("A");
  ASSERT_NE(back, nullptr);
  ASSERT_NE(back->parent, nullptr);
  EXPECT_STREQ(back->parent->name, "Group");
  EXPECT_EQ(ObjectId(back->parent), groupId);
}

TEST_F(Undo, AVanishedNeighbourPutsTheObjectAtTheHeadOfItsList) {
  DrawStroke({{5, 5}, {40, 5}}, false, SHAPE_TRANSFORM_BRUSH, "Front");
  DrawStroke({{5, 20}, {40, 20}}, false, SHAPE_TRANSFORM_BRUSH, "Middle");
  ObjectNode* front = DrawStroke({{5, 35}, {40, 35}}, false, SHAPE_TRANSFORM_BRUSH, "Top");
  ObjectNode* back = FirstInList(&doc->objects);
  back = reinterpret_cast<ObjectNode*>(doc->objects.lh_TailPred);  // "Front", at the back
  (void)front;
  Select({back});
  DeleteSelectedObjects();  // its previous sibling is "Middle"
  FreeObjectNode(Named("Middle"));
  UndoLastStep();
  EXPECT_EQ(Names(), (std::vector<std::string>{"Front", "Top"})) << "no neighbour: the head of the list";
  EXPECT_EQ(Bytes(Frame()), FullRender());
}

TEST_F(Undo, AStepThatCannotBeRecordedIsDroppedAndSaid) {
  std::vector<std::string> messages;
  QkSetMessageSinkQk([](void* u, const char* t, int) { static_cast<std::vector<std::string>*>(u)->push_back(t); },
                     &messages, 0);
  ObjectNode* o = DrawStroke({{5, 5}, {40, 5}}, false);
  QkFailAllocationQk(3);
  EXPECT_EQ(RecordObjectUndoById(STR_UNDO_POSITION, o, SNAPSHOT_CHANGED), nullptr);
  QkFailAllocationQk(0);
  QkSetMessageSinkQk(nullptr, nullptr, 1);
  EXPECT_EQ(CountListQk(&doc->undoList), 0) << "nothing half-recorded";
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "Not enough memory to Position Change");
}

}  // namespace

// The caches a render captures stay within the budget however many objects come, the front
// ones keeping theirs; the budget is checked without counting every object on each capture.
TEST_F(Undo, CapturesKeepTheCachesWithinTheBudgetTheFrontOnesFirst) {
  CloseDocument(doc);
  MakeDocument(640, 200, 100);
  UseBrush(BRUSH_ELLIPTICAL, 21);
  RenderCacheSize = 1;  // a megabyte: about twenty of these strokes' caches
  auto cacheBytes = [] {
    int64_t n = UndoCacheBytes();
    for (ObjectNode* o = NextObject(nullptr); o; o = NextObject(o)) {
      if (o->cacheBitmap) n += (int64_t)o->cacheBitmap->rowBytes * o->cacheBitmap->height;
      if (o->savedSelection) n += o->savedSelectionBytes;
    }
    return n;
  };
  for (int i = 0; i < 60; ++i) {
    DrawStroke({{2, 2.0 + 3 * i}, {637, 2.0 + 3 * i}}, true, SHAPE_TRANSFORM_BRUSH, "S");
    EXPECT_LE(cacheBytes(), 1048576) << "after stroke " << i;
  }
  RenderInFull(doc, 0);
  EXPECT_LE(cacheBytes(), 1048576);
  ObjectNode* front = NextObject(nullptr);
  ASSERT_NE(front, nullptr);
  EXPECT_TRUE(front->cacheBitmap != nullptr) << "the front object keeps its cache";
  EXPECT_GT(cacheBytes(), 1048576 / 2) << "the budget is used, not emptied";
}
