// The manager's tracker sets and host operations: which parents the trackers take, turning
// parts on and off, removing trackers and the objects they drive, hiding parents, keying and
// deleting parents' keys, undo, and the hooks the layers below call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document/objectcommands.h"
#include "objects/curve.h"
#include "tools/commands_pending.h"
#include "tools/picktool.h"
#include "tools/tools.h"
#include "tracking_scene.h"
#include "view/view_services.h"

using namespace tracktest;

namespace {

class Sets : public TrackingScene {
 protected:
  void SetUp() override {
    TrackingScene::SetUp();
    ASSERT_TRUE(MakeClip(96, 80, 6, [](LONG f, trackscene::Frame* frame) { trackscene::DrawBlob(frame, 30 + f, 40); }));
    GoTo(0);
  }
  void TearDown() override {
    SetCurrentTool(0);
    TrackingScene::TearDown();
  }
  // Objects selected in the order made.
  std::vector<ObjectNode*> Objects(int n) {
    std::vector<ObjectNode*> out;
    for (int i = 0; i < n; ++i) {
      char name[24];
      snprintf(name, sizeof name, "Object %d", i + 1);
      out.push_back(ObjectAt({20.0 + 20 * i, 30.0 + 5 * i}, name));
    }
    for (ObjectNode* o : out) o->flags |= OBJECT_SELECTED;
    return out;
  }
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    for (Tracker* t = m->NextTracker(nullptr); t; t = m->NextTracker(t)) out.push_back(t->name);
    return out;
  }
  ObjectNode* ObjectOf(Tracker* t) { return t->parentEntry ? t->parentEntry->record->object : nullptr; }
};

TEST_F(Sets, PartsMakeOneTrackerAParentOrAPair) {
  const std::vector<ObjectNode*> objects = Objects(2);
  EXPECT_EQ(m->SetTrackedParts(0), 1) << "off to off changes nothing";
  ASSERT_EQ(m->SetTrackedParts(TRACK_POSITION), 1);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Tracker1", "Tracker2"}));
  Tracker *a = TrackerNumber(1), *b = TrackerNumber(2);
  EXPECT_EQ(ObjectOf(b), ObjectOf(a) == objects[0] ? objects[1] : objects[0]);
  EXPECT_EQ(a->listIndex, 0);
  EXPECT_EQ(a->selected, 1);
  EXPECT_EQ(b->selected, 0);
  EXPECT_EQ(doc->trackers.currentTracker, a);
  EXPECT_TRUE(m->flags & TRACKER_SHOW_BOXES);
  EXPECT_TRUE(m->flags & TRACKER_PARENTS_HIDDEN) << "Hide Objects is on";
  for (ObjectNode* o : objects) EXPECT_FALSE(o->flags & OBJECT_VISIBLE);
  EXPECT_EQ(a->group.parent, m->GetChannelRoot());
  EXPECT_EQ(m->GetChannelRoot(), &doc->footageChannels) << "under the footage's group";

  // Position + Scale: a partner one reference box down and to the right of each tracker.
  ASSERT_EQ(m->SetTrackedParts(TRACK_POSITION | TRACK_SCALE), 1);
  ASSERT_EQ(TrackerCount(), 4);
  EXPECT_EQ(TrackerNumber(1), a);
  Tracker* pa = TrackerNumber(2);
  EXPECT_EQ(TrackerNumber(3), b);
  EXPECT_EQ(a->partner, pa);
  EXPECT_EQ(pa->partner, a);
  EXPECT_EQ(pa->parentEntry, a->parentEntry);
  EXPECT_EQ(EvaluateChannel(&pa->referenceXChannel, 0), EvaluateChannel(&a->referenceXChannel, 0) + 20);
  EXPECT_EQ(EvaluateChannel(&pa->referenceYChannel, 0), EvaluateChannel(&a->referenceYChannel, 0) + 20);
  EXPECT_EQ(pa->baseX, a->baseX);
  EXPECT_EQ(reinterpret_cast<Channel*>(a->group.node.mln_Succ), &pa->group) << "its channels right after the first's";
  EXPECT_EQ(Names(), (std::vector<std::string>{"Tracker1", "Tracker2", "Tracker3", "Tracker4"}));

  // Scale to Scale + Rotation: the same trackers.
  ASSERT_EQ(m->SetTrackedParts(TRACK_SCALE | TRACK_ROTATION), 1);
  EXPECT_EQ(TrackerCount(), 4);
  EXPECT_EQ(TrackerNumber(2), pa);
  EXPECT_EQ(doc->trackers.parts, (ULONG)(TRACK_SCALE | TRACK_ROTATION));

  // Back to Position: every second tracker goes.
  ASSERT_EQ(m->SetTrackedParts(TRACK_POSITION), 1);
  EXPECT_EQ(TrackerCount(), 2);
  EXPECT_EQ(TrackerNumber(1), a);
  EXPECT_EQ(TrackerNumber(2), b);
  EXPECT_EQ(a->partner, nullptr);

  // Off: no trackers, the parents shown again.
  ASSERT_EQ(m->SetTrackedParts(0), 1);
  EXPECT_EQ(TrackerCount(), 0);
  EXPECT_TRUE(IsListEmpty(&doc->trackers.parents));
  EXPECT_FALSE(m->flags & TRACKER_PARENTS_HIDDEN);
  for (ObjectNode* o : objects) EXPECT_TRUE(o->flags & OBJECT_VISIBLE);
  EXPECT_TRUE(IsListEmpty(&doc->footageChannels.children)) << "no tracker channels left";
}

// Clearing after tracking with Hide Objects gives each parent the state it had: shown
// again, or still hidden when it was hidden before.
TEST_F(Sets, ClearingGivesTheParentsBackTheirHiddenState) {
  const std::vector<ObjectNode*> objects = Objects(2);
  objects[1]->flags &= ~OBJECT_VISIBLE;
  ASSERT_EQ(m->SetTrackedParts(TRACK_POSITION), 1);
  EXPECT_FALSE(objects[0]->flags & OBJECT_VISIBLE);
  m->ClearTrackers();
  EXPECT_TRUE(objects[0]->flags & OBJECT_VISIBLE);
  EXPECT_FALSE(objects[1]->flags & OBJECT_VISIBLE);
  EXPECT_EQ(doc->trackers.parts, 0u);
}

// Removing by number numbers the rest again, so that the next removal by number finds the
// tracker shown with it; deleting an object removes its trackers, both of a pair, and its
// parent entry.
TEST_F(Sets, RemovalsNumberTheRestAgainAndNoneOutlivesItsObject) {
  const std::vector<ObjectNode*> objects = Objects(3);
  ASSERT_EQ(m->SetTrackedParts(TRACK_POSITION), 1);
  ASSERT_EQ(TrackerCount(), 3);
  ObjectNode* second = ObjectOf(TrackerNumber(2));
  ObjectNode* third = ObjectOf(TrackerNumber(3));
  m->RemoveTracker(1);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Tracker1", "Tracker2"}));
  EXPECT_EQ(ObjectOf(TrackerNumber(1)), second);
  EXPECT_EQ(TrackerNumber(2)->listIndex, 1);
  EXPECT_EQ(CountListQk(reinterpret_cast<List*>(&doc->trackers.parents)), 2);
  m->RemoveTracker(2);
  ASSERT_EQ(TrackerCount(), 1);
  EXPECT_EQ(ObjectOf(TrackerNumber(1)), second);
  m->RemoveTracker(5);  // no such tracker
  EXPECT_EQ(TrackerCount(), 1);
  (void)third;

  // Deleting the object of the last tracker: the set is empty and off.
  SelectObjectOnly(second);
  DeleteSelectedObjects();
  EXPECT_EQ(TrackerCount(), 0);
  EXPECT_EQ(doc->trackers.parts, 0u);
  EXPECT_EQ(doc->trackers.currentTracker, nullptr);
}

TEST_F(Sets, DeletingAnObjectOfAPairRemovesBothTrackersAndItsEntry) {
  const std::vector<ObjectNode*> objects = Objects(2);
  ASSERT_EQ(m->SetTrackedParts(TRACK_POSITION | TRACK_ROTATION), 1);
  ASSERT_EQ(TrackerCount(), 4);
  ObjectNode* first = ObjectOf(TrackerNumber(1));
  ObjectNode* other = first == objects[0] ? objects[1] : objects[0];
  SelectObjectOnly(first);
  DeleteSelectedObjects();
  ASSERT_EQ(TrackerCount(), 2);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Tracker1", "Tracker2"}));
  EXPECT_EQ(ObjectOf(TrackerNumber(1)), other);
  EXPECT_EQ(TrackerNumber(1)->partner, TrackerNumber(2));
  EXPECT_EQ(CountListQk(reinterpret_cast<List*>(&doc->trackers.parents)), 1);
  EXPECT_EQ(doc->trackers.parts, (ULONG)(TRACK_POSITION | TRACK_ROTATION));
}

// The parents the palette would track: the selected objects with shapes; with the Pick tool
// one effect point, and nothing after it; with the Edit Objects tool in point mode the
// current object's selected points.
TEST_F(Sets, TheParentsFollowTheToolInUse) {
  const std::vector<ObjectNode*> objects = Objects(2);
  LONG kind = 0;
  std::vector<ObjectNode*> seen;
  for (TrackerParentRecord* r = m->NextParent(nullptr, &kind); r;) {
    EXPECT_EQ(kind, PARENT_OBJECT);
    seen.push_back(r->object);
    TrackerParentRecord* next = m->NextParent(r, &kind);
    m->FreeParent(r, nullptr);
    r = next;
  }
  EXPECT_EQ(seen.size(), 2u);
  m->RefreshParentList();
  EXPECT_EQ(doc->trackers.availableParts, 7u);
  EXPECT_EQ(doc->trackers.parentCount, 2);

  SetCurrentTool(TOOL_PICK);
  auto* pick = static_cast<PickTool*>(CurrentTool);
  ASSERT_NE(pick, nullptr);
  EXPECT_EQ(m->NextParent(nullptr, &kind), nullptr) << "nothing bound";
  Shape* s = ShapeOf(objects[0]);
  pick->xChannel = &s->pivotXChannel;
  pick->yChannel = &s->pivotYChannel;
  pick->object = objects[0];
  TrackerParentRecord* r = m->NextParent(nullptr, &kind);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(kind, PARENT_EFFECT_POINT);
  EXPECT_EQ(r->xChannel, &s->pivotXChannel);
  EXPECT_EQ(m->NextParent(r, &kind), nullptr);
  m->FreeParent(r, nullptr);
  m->RefreshParentList();
  EXPECT_EQ(doc->trackers.availableParts, 1u);
  EXPECT_EQ(doc->trackers.parentCount, 1);
  pick->xChannel = pick->yChannel = nullptr;

  // A curve with points 0 and 2 selected, under the Edit Objects tool in point mode.
  SetCurrentTool(TOOL_EDIT_OBJECTS);
  ObjectNode* node = CreateObjectNode("Curve", 1, 1);
  auto* curve = new CurveShape(node, 0);
  for (int i = 0; i < 4; ++i) curve->AddPoint(10 + 10 * i, 20);
  curve->SelectPoint(-1, 0);
  curve->SelectPoint(0, 1);
  curve->SelectPoint(2, 1);
  doc->currentObject = node;
  CurrentTool->options = reinterpret_cast<void*>(1);
  std::vector<LONG> points;
  for (r = m->NextParent(nullptr, &kind); r;) {
    EXPECT_EQ(kind, PARENT_CONTROL_POINT);
    points.push_back(r->pointIndex);
    TrackerParentRecord* next = m->NextParent(r, &kind);
    m->FreeParent(r, nullptr);
    r = next;
  }
  EXPECT_EQ(points, (std::vector<LONG>{0, 2}));
  CurrentTool->options = nullptr;
}

// Keys into an object: the values given, at the whole frame, linear, the others left; the
// object marked, its range widened, its shape back at the document's time, the object-data
// change taken back; during a run the RAM player's frame goes stale.
TEST_F(Sets, KeysIntoAnObjectAndTheirDeletion) {
  ObjectNode* o = Objects(1)[0];
  static std::vector<double> stale;
  stale.clear();
  DocumentServices.RamPlayerMarkFramesStale = [](Document*, double first, double) { stale.push_back(first); };
  TrackerParentRecord r{PARENT_OBJECT, o, 0, nullptr, nullptr};
  Shape* s = ShapeOf(o);
  o->flags &= ~OBJECT_CHANGED;
  PendingChanges = 0;
  const double x = 70, rotation = 0.5;
  m->SetParentKeys(&r, PARENT_OBJECT, 12.7, &x, nullptr, nullptr, nullptr, &rotation);
  ASSERT_NE(FindChannelKey(&s->xPosition, 12), nullptr);
  EXPECT_EQ(FindChannelKey(&s->xPosition, 12)->value, 70);
  EXPECT_EQ(FindChannelKey(&s->xPosition, 12)->kind, KEY_LINEAR);
  EXPECT_EQ(FindChannelKey(&s->rotationChannel, 12)->value, 0.5);
  EXPECT_EQ(FindChannelKey(&s->xScale, 12), nullptr) << "not given: left alone";
  EXPECT_EQ(ObjectEndFrame(o), 12);
  EXPECT_TRUE(o->flags & OBJECT_CHANGED);
  EXPECT_FALSE(PendingChanges & CHANGE_OBJECT_DATA);
  EXPECT_EQ(s->positionX, 20) << "the shape at the document's time";
  EXPECT_TRUE(stale.empty()) << "no run";
  double vx = 0, vr = 0;
  m->GetParentValues(&r, PARENT_OBJECT, 12, &vx, nullptr, nullptr, nullptr, &vr);
  EXPECT_EQ(vx, 70);
  EXPECT_EQ(vr, 0.5);

  m->flags |= TRACKER_ANALYSIS_RUNNING;
  const double y = 44;
  m->SetParentKeys(&r, PARENT_OBJECT, 3, nullptr, &y, nullptr, nullptr, nullptr);
  EXPECT_EQ(stale, (std::vector<double>{3}));
  m->DeleteParentKeys(&r, PARENT_OBJECT, 12, TRACK_ROTATION);
  EXPECT_EQ(FindChannelKey(&s->rotationChannel, 12), nullptr);
  EXPECT_NE(FindChannelKey(&s->xPosition, 12), nullptr) << "only the parts asked for";
  m->DeleteParentKeys(&r, PARENT_OBJECT, 12, TRACK_POSITION);
  EXPECT_EQ(FindChannelKey(&s->xPosition, 12), nullptr);
  m->flags &= ~TRACKER_ANALYSIS_RUNNING;

  // A control point takes the coordinates given, keyed at the frame (points animate here).
  KeyframeDefaults |= 0x800;
  ObjectNode* node = CreateObjectNode("Curve", 1, 1);
  auto* curve = new CurveShape(node, 0);
  curve->AddPoint(10, 20);
  curve->AddPoint(30, 20);
  TrackerParentRecord p{PARENT_CONTROL_POINT, node, 1, nullptr, nullptr};
  const double px = 33;
  m->SetParentKeys(&p, PARENT_CONTROL_POINT, 4, &px, nullptr, nullptr, nullptr, nullptr);
  double gx = 0, gy = 0;
  m->GetParentValues(&p, PARENT_CONTROL_POINT, 4, &gx, &gy, nullptr, nullptr, nullptr);
  EXPECT_NEAR(gx, 33, 1e-9);
  EXPECT_NEAR(gy, 20, 1e-9);
  m->GetParentValues(&p, PARENT_CONTROL_POINT, 0, &gx, &gy, nullptr, nullptr, nullptr);
  EXPECT_NEAR(gx, 30, 1e-9) << "frame 0 as it was";
}

// The undo step of the selected trackers holds their parents' channels and their own: undo
// puts both back.
TEST_F(Sets, TheUndoStepOfTheTrackersHoldsTheirParents) {
  ObjectNode* o = Objects(1)[0];
  ASSERT_EQ(m->SetTrackedParts(TRACK_POSITION), 1);
  Tracker* t = TrackerNumber(1);
  const LONG steps = CountListQk(&doc->undoList);
  m->RecordSelectedUndo("Tracker Reset");
  EXPECT_EQ(CountListQk(&doc->undoList), steps + 1) << "one step";
  t->SetPathPoint(3, 25, 31, 0.5);
  TrackerParentRecord* r = t->parentEntry->record;
  const double x = 99;
  m->SetParentKeys(r, PARENT_OBJECT, 3, &x, nullptr, nullptr, nullptr, nullptr);
  UndoLastStep();
  EXPECT_EQ(CountChannelKeys(&t->shiftXChannel), 0);
  EXPECT_EQ(FindChannelKey(&ShapeOf(o)->xPosition, 3), nullptr);
  // A merge never lands in someone else's step.
  RecordObjectUndo("Other", o, SNAPSHOT_CHANGED);
  m->RecordChannelUndo("Tracker Reset", &t->shiftXChannel, 0);
  EXPECT_STREQ(FirstUndoText(doc), "Other");
}

// The hooks of the layers below: closing a document frees its trackers; a tracker's
// timeline row switches the tracker, other rows their owners; the view's current set.
TEST_F(Sets, TheLayersBelowReachTheTrackersThroughTheirHooks) {
  ObjectNode* o = Objects(1)[0];
  ASSERT_EQ(m->SetTrackedParts(TRACK_POSITION), 1);
  Tracker* t = TrackerNumber(1);
  EXPECT_EQ(DocumentServices.GetTimelineTrackEnabled(&t->group), 1);
  DocumentServices.SetTimelineTrackEnabled(&t->shiftXChannel, 0);
  EXPECT_EQ(t->enabled, 0);
  EXPECT_EQ(t->selected, 0) << "a disabled tracker is not selected";
  EXPECT_EQ(GetTrackerEnabled(&t->group), 0);
  EXPECT_EQ(GetTrackerEnabled(&o->channelGroup), 0) << "no tracker";
  o->flags |= OBJECT_VISIBLE;
  EXPECT_EQ(DocumentServices.GetTimelineTrackEnabled(&o->channelGroup), 1) << "an object's row is the object's";
  DocumentServices.SetTimelineTrackEnabled(&o->channelGroup, 0);
  EXPECT_FALSE(o->flags & OBJECT_VISIBLE);

  ViewServices.TrackerSetCurrentSet(nullptr, 0);
  EXPECT_EQ(m->currentSet, nullptr);
  ViewServices.TrackerSetCurrentSet(doc, 2);
  EXPECT_EQ(m->currentSet, &doc->trackers);
  EXPECT_EQ(m->time, 2.0);

  // The sanitizer sees the trackers freed with the document.
  doc->flags &= ~DOC_CHANGED;
  CloseDocument(doc);
  doc = nullptr;
  EXPECT_EQ(m->currentSet, nullptr);
}

TEST_F(Sets, TheSourceIsTheBackgroundOrTheRenderedFrame) {
  EXPECT_EQ(m->GetSourceClip(), doc->currentFrameBuffer->background);
  m->flags &= ~TRACKER_IGNORE_OBJECTS;
  EXPECT_EQ(m->GetSourceClip(), doc->currentFrameBuffer->frame);
  char name[32];
  for (LONG kind : {1, 2, 3, 9}) {
    m->GetParentKindName(kind, name);
    EXPECT_STREQ(name, kind == 1 ? "Object" : kind == 2 ? "Control Point" : kind == 3 ? "Effect Point" : "");
  }
  TrackerDocumentInfo info{};
  ASSERT_EQ(m->GetDocumentInfo(&info), &info);
  EXPECT_EQ(info.settings[0], 96);
  EXPECT_EQ(info.settings[3], 6);
  double angle = 1, distance = 1;
  PairAngleAndDistance(3, 4, 3.005, 4.005, &angle, &distance);
  EXPECT_EQ(angle, 0);
  EXPECT_EQ(distance, 0);
  PairAngleAndDistance(0, 0, 0, 2, &angle, &distance);
  EXPECT_DOUBLE_EQ(angle, M_PI / 2);
  EXPECT_DOUBLE_EQ(distance, 2);
}

}  // namespace
