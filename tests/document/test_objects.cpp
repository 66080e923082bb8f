// The object tree: creation with ids, names and channel groups, unique names, walks,
// visibility, selection and freeing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/changes.h"
#include "core/globals.h"
#include "core/textutil.h"
#include "document/channels.h"
#include "document/document.h"
#include "document/document_services.h"
#include "document/objects.h"
#include "objects/shape.h"
#include "qk_drive.h"

// Who is told of a freed object, and whether the node still existed then: both are read
// through the node, so AddressSanitizer fails the test when they come after the free.
static std::vector<LONG> TrackerToldIds;
static std::vector<LONG> ToolToldIds;
void TellTracker(ObjectNode* node) { TrackerToldIds.push_back(node->channelGroup.id); }
void TellTool(ObjectNode* node) { ToolToldIds.push_back(node->channelGroup.id); }

namespace {

// Both counters are pointers into the fixture, so the counts stay readable after the object and
// its shape are freed. GoogleTest builds a new fixture for each test, so they start at zero each
// time.
struct CountingShape : Shape {
  int* finished;
  int* deselected;
  CountingShape(ObjectNode* o, int* f, int* d) : Shape(o, 1), finished(f), deselected(d) {}
  void FinishCreation() override { ++*finished; }
  void SelectPoint(LONG index, LONG mode) override {
    // Only the call with index -1 and mode 0 counts as dropping the points; a call with other
    // arguments leaves the counter alone.
    if (index == -1 && mode == 0) ++*deselected;
  }
};

// Rebuild only counts here and does not call the base class, so a test sees how often a group was
// asked to rebuild without any real work being done.
struct CountingGroup : GroupShape {
  int* rebuilt;
  CountingGroup(ObjectNode* o, int* r) : GroupShape(o), rebuilt(r) {}
  void Rebuild() override { ++*rebuilt; }
};

// The user pointer is the fixture's heard vector, passed along when SetUp registers the listener.
// Each post is appended on its own, so tests can check the number of posts as well as their flags.
void Listen(ULONG flags, void* user) { static_cast<std::vector<ULONG>*>(user)->push_back(flags); }

class ObjectTest : public ::testing::Test {
 protected:
  Document* doc = nullptr;
  Document* savedDoc = nullptr;
  ChangeListener* listener = nullptr;
  std::vector<ULONG> heard;
  int finished = 0, deselected = 0, rebuilt = 0;
  DocumentServiceCalls savedServices{};

  void SetUp() override {
    // The document is plain allocated memory with no constructor run, so its object list and
    // channel group must be initialised before the first object is made.
    doc = static_cast<Document*>(AllocMemoryQk(sizeof(Document), 1));
    NewList(&doc->objects);
    InitChannelGroup(&doc->channels, nullptr, "Doc");
    doc->channels.id = 1;
    doc->channels.flags |= CHANNEL_ROOT;
    // A range that does not start at 0 lets the tests tell a start frame taken from the selection
    // (5) from one left at zero.
    doc->selectedFirst = 5;
    doc->selectedLast = 60;
    savedDoc = CurrentDocument;
    CurrentDocument = doc;
    listener = AddChangeListener(Listen, &heard, 0);
    TrackerToldIds.clear();
    ToolToldIds.clear();
    // The service table is global and is saved by value, so TearDown can put back every entry, not
    // just the two replaced here.
    savedServices = DocumentServices;
    DocumentServices.DeleteTrackersOfObject = TellTracker;
    DocumentServices.ToolForgetObject = TellTool;
  }
  // Objects go first, while the document is still current and the two recording services are still
  // installed, because freeing an object calls them. The channel tree follows, and the document's
  // memory goes only after nothing more is reached through it.
  void TearDown() override {
    while (!IsListEmpty(&doc->objects)) FreeObjectNode(reinterpret_cast<ObjectNode*>(doc->objects.lh_Head));
    FreeChannelTree(&doc->channels);
    RemoveChangeListener(listener);
    CurrentDocument = savedDoc;
    FreeMemoryQk(doc);
    DocumentServices = savedServices;
  }
  ObjectNode* Make(const char* name, LONG current = 0, LONG unique = 1) { return CreateObjectNode(name, current, unique); }
  ObjectNode* WithShape(ObjectNode* o) {
    o->shape = new CountingShape(o, &finished, &deselected);
    return o;
  }
  // Turns o into a group holding the given top-level objects, front first.
  ObjectNode* Group(ObjectNode* o, std::vector<ObjectNode*> members) {
    CountingGroup* g = new CountingGroup(o, &rebuilt);
    o->shape = g;
    // Walking backwards while adding at the head keeps the given order: for {m1, m2}, m2 is added
    // first and m1 then lands in front of it.
    for (auto it = members.rbegin(); it != members.rend(); ++it) {
      // The links are stored in the node itself, so it can be in one list at a time and must leave
      // the document's list before it joins the group's.
      Remove(&(*it)->node);
      AddHead(&g->members, &(*it)->node);
      (*it)->parent = o;
      // The channel group moves as well, so that the channel tree keeps the same nesting as the
      // object tree.
      Remove(&(*it)->channelGroup.node);
      AddHead(&o->channelGroup.children, &(*it)->channelGroup.node);
      (*it)->channelGroup.parent = &o->channelGroup;
    }
    return o;
  }
  std::vector<std::string> TopNames() {
    std::vector<std::string> names;
    // The walk stops at the list's end marker, the node with no successor. In an empty list the
    // head is already that marker, so the result is empty. The cast relies on node being the first
    // member of ObjectNode.
    for (Node* n = doc->objects.lh_Head; n->ln_Succ; n = n->ln_Succ) {
      const char* name = reinterpret_cast<ObjectNode*>(n)->name;
      names.push_back(name ? name : "(null)");
    }
    return names;
  }
  std::vector<LONG> ChannelOrder() {
    std::vector<LONG> ids;
    for (MinNode* n = doc->channels.children.mlh_Head; n->mln_Succ; n = n->mln_Succ)
      ids.push_back(reinterpret_cast<Channel*>(n)->id);
    return ids;
  }
  // Joins the flags of all posts, for tests that care what was announced but not in how many
  // posts.
  ULONG HeardAll() {
    ULONG all = 0;
    for (ULONG f : heard) all |= f;
    return all;
  }
};

TEST_F(ObjectTest, NewObjectsGetIdsRangesFlagsAndAChannelGroup) {
  ObjectNode* a = Make("Stroke", 1);
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->name, "Stroke");
  EXPECT_EQ(ObjectId(a), 1000);
  EXPECT_EQ(a->flags, 0x113u);
  EXPECT_EQ(a->timeRange[0], 0);
  EXPECT_EQ(ObjectStartFrame(a), 5);
  EXPECT_EQ(ObjectEndFrame(a), 60);
  EXPECT_EQ(a->channels, &a->channelGroup);
  EXPECT_EQ(a->channelGroup.name, a->name) << "shared, not copied";
  EXPECT_EQ(a->channelGroup.flags, 0x280u | 0x940u);
  EXPECT_EQ(a->channelGroup.owner, a);
  EXPECT_EQ(a->channelGroup.ownerKind, OWNER_OBJECT);
  // This compares addresses: the channel group points at the object's own range array, so a later
  // change of the range shows in both.
  EXPECT_EQ(a->channelGroup.timeRange, a->timeRange);
  EXPECT_EQ(a->channelGroup.parent, &doc->channels);
  EXPECT_EQ(doc->currentObject, a);
  EXPECT_TRUE(doc->flags & DOC_CHANGED);
  EXPECT_TRUE(heard.empty()) << "making it current posts nothing";

  doc->flags |= DOC_AUTO_OBJECT_DURATIONS;
  ObjectNode* b = Make("Fill", 0);
  EXPECT_EQ(ObjectId(b), 1001);
  // The only difference from the first object's 0x113 is bit 0x40, which comes with
  // DOC_AUTO_OBJECT_DURATIONS being set on the document.
  EXPECT_EQ(b->flags, 0x153u);
  EXPECT_EQ(doc->currentObject, a);
  EXPECT_EQ(TopNames(), (std::vector<std::string>{"Fill", "Stroke"})) << "new objects at the front";
  EXPECT_EQ(ChannelOrder(), (std::vector<LONG>{1001, 1000}));
}

TEST_F(ObjectTest, ObjectChannelGroupsFollowTheFootageGroup) {
  InitChannelGroup(&doc->footageChannels, &doc->channels, "Footage");
  doc->footageChannels.id = 2;
  ChannelGroup* other = InitChannelGroup(nullptr, nullptr, "Other");
  other->id = 7;
  Remove(&other->node);
  AddHead(&doc->channels.children, &other->node);
  other->parent = &doc->channels;

  Make("A");
  Make("B");
  // A new object's group goes directly behind the footage group, not to the head of the list.
  // After A the order is 7, 2, 1000; B then slips in between 2 and 1000.
  EXPECT_EQ(ChannelOrder(), (std::vector<LONG>{7, 2, 1001, 1000}));
}

TEST_F(ObjectTest, DetachedObjectsAreLinkedNowhere) {
  ObjectNode* d = CreateDetachedObjectNode("Copy", 1);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->node.ln_Succ, nullptr);
  EXPECT_EQ(d->channelGroup.parent, nullptr);
  EXPECT_TRUE(IsListEmpty(&doc->objects));
  EXPECT_TRUE(IsListEmpty(&doc->channels.children));
  EXPECT_EQ(ObjectId(d), 1000);
  EXPECT_TRUE(doc->flags & DOC_CHANGED);
  // TearDown frees only what is in the document's list, so a detached object has to be freed by
  // hand.
  FreeObjectNode(d);
}

TEST_F(ObjectTest, UniqueNames) {
  struct Case {
    std::vector<const char*> existing;
    const char* name;
    const char* expected;
    std::vector<std::string> afterwards;  // the existing objects' names, front first
  };
  // A new name gets one more than the highest number among its namesakes: with "Rectangle 5"
  // present, "Rectangle 2" becomes "Rectangle 6". A namesake with no number, or with 0, is first
  // renamed to 1, in the new name's spelling, so "rectangle" turns into "Rectangle 1". Digits
  // count as a number only after a space, so "Rect3" is a whole name and leads to "Rect3 2".
  const std::vector<Case> cases = {
      {{}, "Rectangle", "Rectangle", {}},
      {{"Rectangle"}, "Rectangle", "Rectangle 2", {"Rectangle 1"}},
      {{"Rectangle 1", "Rectangle 2"}, "Rectangle", "Rectangle 3", {"Rectangle 2", "Rectangle 1"}},
      {{"Rectangle 5"}, "Rectangle 2", "Rectangle 6", {"Rectangle 5"}},
      {{"Rectangle 0"}, "Rectangle", "Rectangle 2", {"Rectangle 1"}},
      {{"rectangle"}, "Rectangle 2", "Rectangle 2", {"Rectangle 1"}},
      {{"Rectangles"}, "Rectangle", "Rectangle", {"Rectangles"}},
      {{"Rect3"}, "Rect3", "Rect3 2", {"Rect3 1"}},
      {{"123"}, "123", "123 2", {"123 1"}},
      {{"Oval"}, "Rectangle", "Rectangle", {"Oval"}},
  };
  for (const Case& c : cases) {
    // Made with unique off, so the names stand exactly as the case lists them and the setup itself
    // renumbers nothing.
    for (const char* e : c.existing) Make(e, 0, 0);
    ObjectNode* made = Make(c.name);
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->name, c.expected) << c.name;
    std::vector<std::string> names = TopNames();
    // The new object is at the front; dropping it leaves just the ones that existed before.
    names.erase(names.begin());
    EXPECT_EQ(names, c.afterwards) << c.name;
    for (Node* n = doc->objects.lh_Head; n->ln_Succ; n = n->ln_Succ) {
      ObjectNode* o = reinterpret_cast<ObjectNode*>(n);
      // The group shares the object's name pointer, so a rename that changes one pointer must
      // change the other too.
      EXPECT_EQ(o->channelGroup.name, o->name) << "renamed groups follow";
    }
    while (!IsListEmpty(&doc->objects)) FreeObjectNode(reinterpret_cast<ObjectNode*>(doc->objects.lh_Head));
  }
}

TEST_F(ObjectTest, ThreeRectanglesInARow) {
  // The first keeps its plain name until the second arrives, which renames it to "Rectangle 1" and
  // becomes 2 itself; the third finds 2 as the highest and takes 3.
  Make("Rectangle");
  Make("Rectangle");
  Make("Rectangle");
  EXPECT_EQ(TopNames(), (std::vector<std::string>{"Rectangle 3", "Rectangle 2", "Rectangle 1"}));
}

TEST_F(ObjectTest, GroupMembersAreNotNamesakes) {
  ObjectNode* inner = Make("Rectangle");
  Group(Make("Group"), {inner});
  // The member has left the top-level list, and only that list is searched for namesakes. So the
  // new object gets no number and the member is not renamed to "Rectangle 1".
  EXPECT_STREQ(Make("Rectangle")->name, "Rectangle");
  EXPECT_STREQ(inner->name, "Rectangle");
}

TEST_F(ObjectTest, SelectionSuffixes) {
  struct Case {
    const char* name;
    const char* suffix;
    const char* expected;
  };
  // A trailing part in parentheses is replaced, or removed together with its space when the suffix
  // is empty. A name that already ends in a space does not get a second one.
  const Case cases[] = {
      {"Rectangle Select (+)", "(-)", "Rectangle Select (-)"},
      {"Rectangle Select (+)", "", "Rectangle Select"},
      {"Rectangle Select", "(x)", "Rectangle Select (x)"},
      {"Rectangle Select ", "(+)", "Rectangle Select (+)"},
      {"Lasso", "", "Lasso"},
  };
  for (const Case& c : cases) {
    ObjectNode* o = Make(c.name, 0, 0);
    o->flags |= OBJECT_SELECTION;
    heard.clear();
    JoinObjectName(o, c.suffix);
    EXPECT_STREQ(o->name, c.expected) << c.name << " + " << c.suffix;
    EXPECT_EQ(o->channelGroup.name, o->name);
    EXPECT_EQ(HeardAll(), CHANGE_OBJECT_DATA);
    FreeObjectNode(o);
  }
  ObjectNode* plain = Make("Rectangle (+)", 0, 0);
  JoinObjectName(plain, "(-)");
  EXPECT_STREQ(plain->name, "Rectangle (+)") << "not a selection object";
}

TEST_F(ObjectTest, ActiveRangeAndVisibility) {
  ObjectNode* member = Make("M");
  ObjectNode* group = Group(Make("G"), {member});
  member->timeRange[1] = 10;
  member->timeRange[2] = 20;
  const struct {
    double t;
    bool active;
  } cases[] = {{9.999, false}, {10, true}, {20.5, true}, {20.99999, true}, {21, false}};
  // The last frame counts in full: with a range of 10 to 20 the object is active from 10 up to,
  // but not including, 21.
  for (auto& c : cases) {
    EXPECT_EQ(IsObjectActiveAt(member, c.t), c.active) << c.t;
    EXPECT_EQ(IsObjectVisibleAt(member, c.t), c.active) << c.t;
  }
  // At 15 the member's own flag and range would both let it show; the hidden group alone makes it
  // invisible.
  group->flags &= ~OBJECT_VISIBLE;
  EXPECT_FALSE(AreObjectAncestorsVisible(member));
  EXPECT_FALSE(IsObjectVisibleAt(member, 15));
  EXPECT_TRUE(AreObjectAncestorsVisible(nullptr));
}

// Front to back: A, G { M1, N { X } , M2 }, B.
class ObjectTreeTest : public ObjectTest {
 protected:
  ObjectNode *a, *g, *m1, *n, *x, *m2, *b;
  void SetUp() override {
    ObjectTest::SetUp();
    // Built from back to front because each new object goes to the front. Members must exist
    // before their group, so X is made before N, and N before G.
    b = Make("B");
    m2 = Make("M2");
    x = Make("X");
    n = Group(Make("N"), {x});
    m1 = Make("M1");
    g = Group(Make("G"), {m1, n, m2});
    a = Make("A");
  }
  std::vector<std::string> Walk(ObjectNode* (*step)(ObjectNode*)) {
    std::vector<std::string> names;
    for (ObjectNode* o = step(nullptr); o; o = step(o)) names.push_back(o->name);
    return names;
  }
};

TEST_F(ObjectTreeTest, WalksVisitTheTreeInOrder) {
  EXPECT_EQ(Walk(NextObject), (std::vector<std::string>{"A", "G", "M1", "N", "X", "M2", "B"}));
  // This is not the forward walk reversed: siblings come in the opposite order, but a group still
  // comes before its members, as G does before M2.
  EXPECT_EQ(Walk(PrevObject), (std::vector<std::string>{"B", "G", "M2", "N", "X", "M1", "A"}));
  std::vector<std::string> sub;
  // Starting from null gives the group's first member. The walk goes down into nested groups,
  // leaves out g itself, and ends without going on to B.
  for (ObjectNode* o = NextObjectInSubtree(nullptr, g); o; o = NextObjectInSubtree(o, g)) sub.push_back(o->name);
  EXPECT_EQ(sub, (std::vector<std::string>{"M1", "N", "X", "M2"}));
  EXPECT_EQ(NextObjectInSubtree(nullptr, a), nullptr) << "not a group";
  EXPECT_EQ(FindObjectById(ObjectId(x)), x);
  EXPECT_EQ(FindObjectById(999), nullptr);

  x->flags |= OBJECT_SELECTED;
  b->flags |= OBJECT_SELECTED;
  EXPECT_EQ(NextSelectedObject(nullptr), x);
  EXPECT_EQ(NextSelectedObject(x), b);
  EXPECT_EQ(NextSelectedObject(b), nullptr);
  EXPECT_EQ(PrevSelectedObject(nullptr), b);
  EXPECT_EQ(PrevSelectedObject(b), x);
}

TEST_F(ObjectTreeTest, SelectAllSelectsTopLevelObjectsOnly) {
  // Selected beforehand so that the test shows a nested object losing its selection, not merely
  // failing to gain one.
  x->flags |= OBJECT_SELECTED;
  SelectAllObjects();
  EXPECT_EQ(doc->currentObject, a);
  for (ObjectNode* o : {a, g, b}) EXPECT_TRUE(o->flags & OBJECT_SELECTED) << o->name;
  for (ObjectNode* o : {m1, n, x, m2}) EXPECT_FALSE(o->flags & OBJECT_SELECTED) << o->name;
  EXPECT_EQ(HeardAll(), CHANGE_OBJECT_SELECTION | CHANGE_OBJECT_DATA);

  DeselectAllObjects();
  EXPECT_EQ(doc->currentObject, nullptr);
  EXPECT_EQ(NextSelectedObject(nullptr), nullptr);
}

TEST_F(ObjectTest, SelectAllInsideOneGroupSelectsTheGroup) {
  ObjectNode* m1 = Make("M1");
  ObjectNode* m2 = Make("M2");
  ObjectNode* g = Group(Make("G"), {m2, m1});
  SelectAllObjects();
  EXPECT_EQ(doc->currentObject, g);
  EXPECT_TRUE(g->flags & OBJECT_SELECTED);
  EXPECT_FALSE(m1->flags & OBJECT_SELECTED);
  EXPECT_FALSE(m2->flags & OBJECT_SELECTED);

  // Freeing the second member empties the group, which is then freed with it, so the document has
  // no objects left for the next call.
  FreeObjectNode(m1);
  FreeObjectNode(m2);
  heard.clear();
  SelectAllObjects();
  EXPECT_EQ(heard, (std::vector<ULONG>{CHANGE_OBJECT_DATA})) << "no objects: only object data";
}

TEST_F(ObjectTest, SelectObjectOnly) {
  ObjectNode* a = WithShape(Make("A"));
  ObjectNode* b = WithShape(Make("B"));
  SelectObjectOnly(a);
  EXPECT_EQ(doc->currentObject, a);
  EXPECT_EQ(heard, (std::vector<ULONG>{CHANGE_OBJECT_SELECTION}));

  heard.clear();
  SelectObjectOnly(a);
  EXPECT_TRUE(heard.empty()) << "already current and selected, nothing else selected";

  SelectObjectOnly(b);
  EXPECT_FALSE(a->flags & OBJECT_SELECTED);
  EXPECT_TRUE(b->flags & OBJECT_SELECTED);
  EXPECT_EQ(deselected, 1) << "the deselected shape drops its points";
  EXPECT_EQ(heard, (std::vector<ULONG>{CHANGE_OBJECT_SELECTION}));

  heard.clear();
  // The flag is set directly to get a state where b is already current but is not the only one
  // selected; the call must not return early on the first condition alone.
  a->flags |= OBJECT_SELECTED;  // selected but not current
  SelectObjectOnly(b);
  EXPECT_FALSE(a->flags & OBJECT_SELECTED);
  EXPECT_EQ(heard.size(), 1u);

  heard.clear();
  DeselectAllObjects();
  DeselectAllObjects();
  EXPECT_EQ(heard.size(), 1u) << "the second finds nothing to change";
}

TEST_F(ObjectTest, RefreshFinishesSelectsAndClearsChanged) {
  ObjectNode* o = WithShape(Make("A"));
  ASSERT_TRUE(o->flags & OBJECT_CHANGED);
  RefreshObjectNode(o, 0);
  EXPECT_EQ(finished, 1);
  EXPECT_FALSE(o->flags & OBJECT_CHANGED);
  EXPECT_EQ(heard, (std::vector<ULONG>{CHANGE_OBJECT_DATA}));
  EXPECT_EQ(doc->currentObject, nullptr);

  heard.clear();
  // The first refresh cleared the changed flag, so it is set again before the second, whose
  // argument of 1 also makes the object current.
  MarkObjectChanged(o);
  RefreshObjectNode(o, 1);
  EXPECT_EQ(doc->currentObject, o);
  EXPECT_EQ(HeardAll(), CHANGE_OBJECT_DATA | CHANGE_OBJECT_SELECTION);
}

TEST_F(ObjectTest, IdsStartAt1000AndRecomputeAboveEveryChannel) {
  // A counter below 1000 is raised to 1000 before an id is handed out.
  doc->nextObjectId = 12;
  EXPECT_EQ(AllocateObjectId(), 1000);
  EXPECT_EQ(AllocateObjectId(), 1001);
  RecomputeNextObjectId(doc);
  // The recompute looks at the ids in the channel tree, not at those handed out. 1000 and 1001
  // were allocated but nothing carries them, so 1001 is the next id again.
  EXPECT_EQ(doc->nextObjectId, 1001) << "nothing in the tree";
  ObjectNode* o = Make("A");
  double v = 0;
  Channel* deep = InitChannel(nullptr, &o->channelGroup, "Deep", &v, nullptr, 1, 0);
  deep->id = 1500;
  // Null stands for the current document. The search reaches channels inside an object's group, so
  // the 1500 found there gives 1501.
  RecomputeNextObjectId(nullptr);
  EXPECT_EQ(doc->nextObjectId, 1501);
}

TEST_F(ObjectTest, FreeingTheLastMemberFreesItsGroupsUpTheTree) {
  ObjectNode* leaf = Make("Leaf");
  ObjectNode* inner = Group(Make("Inner"), {leaf});
  ObjectNode* outer = Group(Make("Outer"), {inner});
  ObjectNode* other = Make("Other");
  // The ids are read before the free, because all three nodes are gone afterwards.
  const LONG ids[3] = {ObjectId(leaf), ObjectId(inner), ObjectId(outer)};
  double v = 0;
  InitChannel(nullptr, &leaf->channelGroup, "Owned", &v, nullptr, 1, 0);  // freed with the tree
  SelectObjectOnly(leaf);

  heard.clear();
  FreeObjectNode(leaf);

  EXPECT_EQ(TopNames(), (std::vector<std::string>{"Other"}));
  EXPECT_EQ(ChannelOrder(), (std::vector<LONG>{ObjectId(other)}));
  EXPECT_EQ(doc->currentObject, nullptr);
  EXPECT_TRUE(HeardAll() & CHANGE_OBJECT_SELECTION);
  // Each group is told of after the member that emptied it: leaf, then inner, then outer.
  EXPECT_EQ(TrackerToldIds, (std::vector<LONG>{ids[0], ids[1], ids[2]}));
  EXPECT_EQ(ToolToldIds, TrackerToldIds);
  // A group that loses its last member is freed, not rebuilt.
  EXPECT_EQ(rebuilt, 0);
}

TEST_F(ObjectTest, FreeingOneOfSeveralMembersRebuildsTheGroup) {
  ObjectNode* m1 = Make("M1");
  ObjectNode* m2 = Make("M2");
  ObjectNode* g = Group(Make("G"), {m1, m2});
  FreeObjectNode(m1);
  EXPECT_EQ(rebuilt, 1);
  // The group survives with its remaining member, and the walk steps down from it to m2.
  EXPECT_EQ(NextObject(g), m2);
  FreeObjectNode(nullptr);
}

TEST_F(ObjectTest, FreeingAGroupFreesItsMembersOnce) {
  ObjectNode* m1 = WithShape(Make("M1"));
  ObjectNode* m2 = Make("M2");
  ObjectNode* g = Group(Make("G"), {m1, m2});
  ObjectNode* h = Group(Make("H"), {g});
  const std::vector<LONG> ids = {ObjectId(m1), ObjectId(m2), ObjectId(g), ObjectId(h)};
  // Freed from the top down, the groups also lose their last members on the way. An id recorded
  // twice would show that an emptied group had been freed a second time.
  FreeObjectNode(h);
  EXPECT_TRUE(IsListEmpty(&doc->objects));
  EXPECT_TRUE(IsListEmpty(&doc->channels.children));
  EXPECT_EQ(TrackerToldIds, ids) << "the tracker hears of each, and decides itself whether it has trackers";
  EXPECT_EQ(ToolToldIds, ids) << "each once, members before their groups";
}

TEST_F(ObjectTest, ExhaustedMemoryWhileCreatingLeavesNothing) {
  // Each round makes a different allocation fail, the first and then the second. The final check
  // shows that creation needs just these two; one more allocation in CreateObjectNode would need a
  // higher bound here.
  for (LONG n = 1; n <= 2; ++n) {
    const LONG nextId = doc->nextObjectId;
    // Cleared so that a DOC_CHANGED set by the failed creation would show.
    doc->flags = 0;
    QkFailAllocationQk(n);
    ObjectNode* o = CreateObjectNode("Stroke", 1, 1);
    // Zero turns the forced failure off again, so that later allocations succeed.
    QkFailAllocationQk(0);
    EXPECT_EQ(o, nullptr) << n;
    EXPECT_TRUE(IsListEmpty(&doc->objects)) << n;
    EXPECT_TRUE(IsListEmpty(&doc->channels.children)) << n;
    EXPECT_EQ(doc->currentObject, nullptr) << n;
    EXPECT_EQ(doc->nextObjectId, nextId) << "no id used up";
    EXPECT_EQ(doc->flags, 0u) << "nothing changed";
  }
  EXPECT_NE(CreateObjectNode("Stroke", 1, 1), nullptr) << "two allocations in all";
}

TEST(ObjectsWithoutDocument, EverythingIsANoOp) {
  Document* saved = CurrentDocument;
  CurrentDocument = nullptr;
  EXPECT_EQ(CreateObjectNode("A", 1, 1), nullptr);
  EXPECT_EQ(CreateDetachedObjectNode("A", 1), nullptr);
  // Zero cannot be mistaken for an object's id, since those start at 1000.
  EXPECT_EQ(AllocateObjectId(), 0);
  EXPECT_EQ(NextObject(nullptr), nullptr);
  EXPECT_EQ(PrevObject(nullptr), nullptr);
  EXPECT_EQ(FindObjectById(1000), nullptr);
  SelectAllObjects();
  DeselectAllObjects();
  // The checks above are all EXPECTs, which carry on after a failure, so the document is put back
  // for the tests that follow.
  CurrentDocument = saved;
}

}  // namespace
