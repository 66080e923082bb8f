// The timeline gadget's model: rows from the channel tree with their names and visibility,
// highlighting together, scrolling and zooming rows and time, revealing channels edited
// elsewhere, the edit targets, and each document's saved view.
#include "objects/curve.h"
#include "timeline_scene.h"

using namespace timelinetest;

namespace {

class TimelineModel : public TimelineScene {
 protected:
  // A curve object of n control points, current and selected.
  ObjectNode* Curve(LONG points) {
    ObjectNode* o = CreateObjectNode("Curve", 1, 1);
    auto* s = new CurveShape(o, 0);
    for (LONG i = 0; i < points; ++i) s->AddPoint(4 + i * 5, 6);
    RefreshObjectNode(o, 1);
    return o;
  }
  std::string Name(Channel* c) {
    char out[256];
    TimelineRow* r = FindTimelineRow(g, c);
    return r ? TimelineRowName(r, out) : "(no row)";
  }
};

}  // namespace

TEST_F(TimelineModel, RowsFollowTheDocumentsChannelTree) {
  ObjectNode* o = KeyedObject({0, 10}, 0, 29);
  ASSERT_NE(o, nullptr);
  Shape* s = ShapeOf(o);
  // A locked group (the hidden paint source's) and a hidden channel have no rows, nor have
  // their children; a group that drops when empty has none while it is.
  s->backGroup.flags |= CHANNEL_LOCKED;
  s->pressureChannel.flags |= CHANNEL_HIDDEN_ROW;
  ChannelGroup* empty = InitChannelGroup(nullptr, o->channels, "Spare");
  empty->flags |= TL_CHANNEL_DROP_WHEN_EMPTY;
  OpenTimeline();
  TimelineRow* top = timeline::FirstRow(&g->rows);
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->channel, &doc->channels) << "the document's group is the one top row";
  EXPECT_EQ(timeline::NextRow(top), nullptr);
  EXPECT_EQ(FindTimelineRow(g, o->channels)->parent, top);
  EXPECT_EQ(FindTimelineRow(g, &s->xPosition)->parent, FindTimelineRow(g, &s->transformGroup));
  EXPECT_EQ(FindTimelineRow(g, &s->backGroup), nullptr);
  EXPECT_EQ(FindTimelineRow(g, &s->backRed), nullptr);
  EXPECT_EQ(FindTimelineRow(g, &s->pressureChannel), nullptr);
  EXPECT_EQ(FindTimelineRow(g, empty), nullptr);
  ASSERT_NE(FindTimelineRow(g, &s->foreRed), nullptr);
  // The row count walks the expanded rows: collapsing the object hides all below it.
  ExpandTimelineRow(g, FindTimelineRow(g, o->channels), 1);
  const LONG all = g->rowCount;
  CollapseTimelineRow(g, FindTimelineRow(g, o->channels));
  EXPECT_EQ(g->rowCount, 2) << "the document and the object";
  ExpandTimelineRow(g, FindTimelineRow(g, o->channels), 1);
  EXPECT_EQ(g->rowCount, all);
  FreeChannel(empty);
}

TEST_F(TimelineModel, SiblingsSharingANameAreNumbered) {
  ObjectNode* three = Curve(3);
  CurveShape* s3 = static_cast<CurveShape*>(three->shape);
  ObjectNode* one = Curve(1);
  CurveShape* s1 = static_cast<CurveShape*>(one->shape);
  OpenTimeline();
  std::vector<std::string> names;
  for (Channel* c = timeline::FirstChannel(&s3->controlPoints); c; c = timeline::NextChannel(c)) names.push_back(Name(c));
  EXPECT_EQ(names, (std::vector<std::string>{"Point (1)", "Point (2)", "Point (3)"}));
  EXPECT_EQ(Name(timeline::FirstChannel(&s1->controlPoints)), "Point");
  EXPECT_EQ(Name(&s1->xPosition), "X Position") << "a channel not numbered keeps its name";
}

TEST_F(TimelineModel, RowsScrollWithinTheLastPage) {
  for (int i = 0; i < 6; ++i) KeyedObject({0}, 0, 29);
  OpenTimeline();
  for (TimelineRow* r = timeline::FirstRow(&g->rows); r; r = timeline::NextRow(r)) ExpandTimelineRow(g, r, 1);
  ASSERT_GT(g->rowCount, g->rowsPerPage + 5);
  struct Case {
    LONG from, by, to;
  } cases[] = {{0, 3, 3}, {0, 10000, g->rowCount - g->rowsPerPage}, {5, -20, 0}, {2, -1, 1}};
  for (const Case& c : cases) {
    g->firstRow = c.from;
    ScrollTimelineRows(g, c.by);
    EXPECT_EQ(g->firstRow, c.to) << c.from << " by " << c.by;
    EXPECT_EQ(g->topRow, TimelineRowAt(g, c.to));
  }
  // With fewer rows than fit the list stays at the top.
  CollapseTimelineRow(g, timeline::FirstRow(&g->rows));
  g->firstRow = 0;
  ScrollTimelineRows(g, 4);
  EXPECT_EQ(g->firstRow, 0);
}

TEST_F(TimelineModel, TimeScrollsAndZoomsKeepingTheirLimits) {
  OpenTimeline();
  struct Case {
    double start, end, by;
    bool zoom;
    double newStart, newEnd;
  } cases[] = {
      {3, 33, -5, false, 0, 30},    // past frame 0: the window moves to 0 with its width
      {10, 40, 5, false, 15, 45},   //
      {0, 12, -5, true, 0, 10},     // at least 10 frames stay
      {0, 30, 12, true, 0, 42},     // zooming moves the end only
      {20, 40, -25, true, 20, 30},  //
  };
  for (const Case& c : cases) {
    g->startTime = c.start, g->endTime = c.end;
    if (c.zoom) ZoomTimelineTime(g, c.by);
    else ScrollTimelineTime(g, c.by);
    EXPECT_EQ(g->startTime, c.newStart) << c.start << ".." << c.end << " by " << c.by;
    EXPECT_EQ(g->endTime, c.newEnd) << c.start << ".." << c.end << " by " << c.by;
  }
}

TEST_F(TimelineModel, OnlyChannelsOfOneKindOfValueAreHighlightedTogether) {
  ObjectNode* a = KeyedObject({0}, 0, 29);
  ObjectNode* b = KeyedObject({0}, 0, 29);
  Shape* sa = ShapeOf(a);
  Shape* sb = ShapeOf(b);
  OpenTimeline();
  TimelineRow* xa = FindTimelineRow(g, &sa->xPosition);
  HighlightTimelineRowOnly(g, xa);
  EXPECT_FALSE(AddTimelineHighlight(g, FindTimelineRow(g, &sa->rotationChannel))) << "Rotation beside a Position";
  EXPECT_TRUE(AddTimelineHighlight(g, FindTimelineRow(g, &sb->yPosition))) << "two Positions";
  EXPECT_TRUE(AddTimelineHighlight(g, FindTimelineRow(g, a->channels))) << "a group graphs nothing";
  EXPECT_EQ(HighlightedTimelineRows(g, nullptr, 0), 3);
  // The pivot's records equal the positions' in every field: they go together too.
  EXPECT_TRUE(AddTimelineHighlight(g, FindTimelineRow(g, &sb->pivotXChannel)));
  HighlightTimelineRowOnly(g, FindTimelineRow(g, &sa->rotationChannel));
  EXPECT_FALSE(CanHighlightTimelineRow(g, xa));
  EXPECT_TRUE(CanHighlightTimelineRow(g, FindTimelineRow(g, &sb->rotationChannel)));
}

TEST_F(TimelineModel, ShowTimelineChannelsRevealsTheEditedChannelsInGraphWithAutoOn) {
  ObjectNode* a = KeyedObject({0}, 0, 29);
  ObjectNode* b = KeyedObject({0}, 0, 29);
  Shape* sa = ShapeOf(a);
  Shape* sb = ShapeOf(b);
  OpenTimeline();
  TimelineRow* objectRow = FindTimelineRow(g, sb->object->channels);
  ExpandTimelineRow(g, objectRow, 1);
  HighlightTimelineRowOnly(g, FindTimelineRow(g, &sb->rotationChannel));
  Channel* const fore[] = {&sa->foreRed, &sa->foreGreen, &sa->foreBlue};
  struct Case {
    LONG view, autoMode;
    bool reveals;
  } cases[] = {{TL_VIEW_OVERVIEW, 1, false}, {TL_VIEW_GRAPH, 0, false}, {TL_VIEW_GRAPH, 1, true}};
  for (const Case& c : cases) {
    g->viewMode = c.view, g->autoMode = c.autoMode;
    EngineServices.ShowTimelineChannels(fore, 3);
    EXPECT_EQ(Highlighted(&sa->foreRed), c.reveals) << "view " << c.view << " auto " << c.autoMode;
    EXPECT_EQ(Highlighted(&sb->rotationChannel), !c.reveals);
  }
  // All three, collapsed elsewhere, the colour group's row first on screen.
  EXPECT_TRUE(Highlighted(&sa->foreGreen) && Highlighted(&sa->foreBlue));
  EXPECT_FALSE(IsTimelineRowExpanded(g, objectRow)) << "other rows are collapsed";
  EXPECT_EQ(g->topRow, FindTimelineRow(g, &sa->foreGroup));
  EXPECT_EQ(g->firstRow, TimelineRowIndex(g, FindTimelineRow(g, &sa->foreGroup)));
  // Already highlighted: nothing moves.
  g->firstRow = 0;
  EngineServices.ShowTimelineChannels(fore, 3);
  EXPECT_EQ(g->firstRow, 0);
  // A channel that cannot be graphed with the first is left out.
  Channel* const mixed[] = {&sa->xPosition, &sa->rotationChannel};
  EngineServices.ShowTimelineChannels(mixed, 2);
  EXPECT_TRUE(Highlighted(&sa->xPosition));
  EXPECT_FALSE(Highlighted(&sa->rotationChannel));
}

TEST_F(TimelineModel, SwitchingDocumentsKeepsEachDocumentsView) {
  ObjectNode* o = KeyedObject({0, 40}, 0, 29);
  Shape* s = ShapeOf(o);
  Document* first = doc;
  OpenTimeline();
  Highlight(&s->yPosition);
  g->startTime = 5, g->endTime = 25;
  ScrollTimelineRows(g, 2);
  const LONG firstRow = g->firstRow;
  // A second document, shorter than 30 frames: its window starts 0..30.
  Document* second = Open(12, "short");
  ASSERT_EQ(CurrentDocument, second);
  EXPECT_EQ(g->startTime, 0);
  EXPECT_EQ(g->endTime, 30);
  EXPECT_FALSE(Highlighted(&s->yPosition));
  g->startTime = 0, g->endTime = 60;
  // Back to the first: its highlights, its first row and its window.
  CurrentDocument = first;
  PostChange(CHANGE_CURRENT_DOCUMENT);
  DispatchChanges();
  EXPECT_TRUE(Highlighted(&s->yPosition));
  EXPECT_EQ(g->firstRow, firstRow);
  EXPECT_EQ(g->startTime, 5);
  EXPECT_EQ(g->endTime, 25);
  // And the second's as it was left.
  CurrentDocument = second;
  PostChange(CHANGE_CURRENT_DOCUMENT);
  DispatchChanges();
  EXPECT_EQ(g->endTime, 60);
  EXPECT_FALSE(Highlighted(&s->yPosition));
}

TEST_F(TimelineModel, TheViewStateNamesRowsByPathAndRestoresWhatResolves) {
  ObjectNode* o = KeyedObject({0}, 0, 29);
  Shape* s = ShapeOf(o);
  OpenTimeline();
  Highlight(&s->xPosition);
  ScrollTimelineRows(g, 3);
  TimelineViewState state{};
  NewList(&state.highlighted);
  SaveTimelineViewState(g, &state);
  ASSERT_TRUE(state.valid);
  ASSERT_EQ(CountListQk(&state.highlighted), 1);
  char path[1024];
  BuildChannelPath(path, nullptr, &s->xPosition, 1);
  EXPECT_STREQ(state.highlighted.lh_Head->ln_Name, path);
  // A path that no longer resolves: the first row falls back to the saved index, kept in range.
  FreeMemoryQk(state.topRowPath);
  state.topRowPath = DuplicateString(":\x01" "99999");
  state.firstRow = 10000;
  ClearTimelineHighlights(g);
  RestoreTimelineViewState(g, &state);
  EXPECT_TRUE(Highlighted(&s->xPosition));
  EXPECT_EQ(g->firstRow, g->rowCount - 1);
  FreeTimelineViewState(&state);
  EXPECT_EQ(state.topRowPath, nullptr);
  EXPECT_TRUE(IsListEmpty(&state.highlighted));
}

TEST_F(TimelineModel, EachPaneHasItsEditTargetAndSwitchingTellsTheMenus) {
  ObjectNode* o = KeyedObject({0, 10}, 0, 29);
  Shape* s = ShapeOf(o);
  OpenTimeline();
  Highlight(&s->xPosition);
  EXPECT_EQ(GetEditTarget(), &g->rowTarget);
  // The row target: cut, copy and delete with a highlighted object row, paste with objects
  // on the clipboard, select all always.
  EXPECT_EQ(g->rowTarget.state(g->rowTarget.context), EDIT_SELECT_ALL);
  HighlightTimelineRowOnly(g, FindTimelineRow(g, o->channels));
  EXPECT_EQ(g->rowTarget.state(g->rowTarget.context), EDIT_CUT | EDIT_COPY | EDIT_DELETE | EDIT_SELECT_ALL);
  Highlight(&s->xPosition);
  // A press in the key pane makes its target current, posting 0x100000 twice on the way.
  dispatches.clear();
  Click(KeyPane(), PaneX(10), PaneY(GraphY(&s->xPosition, s->xPosition.value[0])));
  EXPECT_EQ(GetEditTarget(), &g->keyTarget);
  LONG documentStates = 0;
  for (const auto& d : dispatches)
    if (d.flags & CHANGE_DOCUMENT_STATE) ++documentStates;
  EXPECT_GE(documentStates, 2);
  // The key target: the selected key of a highlighted row, a value to select.
  EXPECT_EQ(g->keyTarget.state(g->keyTarget.context), EDIT_CUT | EDIT_COPY | EDIT_DELETE | EDIT_SELECT_ALL);
  g->keyTarget.copy(g);
  EXPECT_TRUE(g->keyTarget.state(g->keyTarget.context) & EDIT_PASTE);
  g->keyTarget.selectNone(g);
  EXPECT_EQ(CountTimelineSelectedKeys(g), 0);
  g->keyTarget.selectAll(g);
  EXPECT_EQ(CountTimelineSelectedKeys(g), 2);
  // Closing the palette gives the Edit commands back to the document windows.
  ToggleTimelinePalette();
  EXPECT_EQ(GetEditTarget(), &DocumentEditTarget);
  EXPECT_EQ(TimelinePaletteGadget, nullptr);
}
