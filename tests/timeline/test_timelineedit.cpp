// Editing in the timeline gadget through the mouse as the panes receive it: the hit codes of
// presses against positions worked out from the Part's formulas, keys grabbed where they are
// drawn at every zoom, key drags in time and value (collisions, selected siblings, one undo
// step each), tangents, bars, the time marker with snapping, the list pane's boxes, values
// and rows, and the key commands.
#include "timeline_scene.h"

using namespace timelinetest;
using transporttest::gAnswer;

namespace {

class TimelineEdit : public TimelineScene {
 protected:
  // A stroke whose X Position has these keys (Y Position, its selected sibling, keys there too).
  Shape* Stroke(std::vector<std::pair<LONG, double>> keys, LONG start = 0, LONG end = 29) {
    ObjectNode* o = KeyedObject({0}, start, end);
    Shape* s = ShapeOf(o);
    FreeChannelKeys(&s->xPosition);
    FreeChannelKeys(&s->yPosition);
    for (auto [frame, value] : keys) {
      double v = value;
      SetChannelKey(&s->xPosition, frame, KEY_TAG_VALUE, &v, 0);
    }
    return s;
  }
  void Hermite(Channel* c) {
    for (Keypoint* k = timeline::FirstKey(c); k; k = timeline::NextKey(k)) k->kind = KEY_HERMITE;
    RecomputeChannel(c);
  }
  void Overview() {
    g->viewMode = TL_VIEW_OVERVIEW;
    TimelineViewMode = 0;
    RedrawTimeline(g);
  }
  // The part a press at the point hits (the press is released again).
  LONG PartAt(LONG x, LONG y, ULONG qualifier = 0) {
    Mouse(KeyPane(), QK_MSG_PRESS, x, y, qualifier);
    const LONG part = g->pressPart;
    Mouse(KeyPane(), QK_MSG_RELEASE, x, y, qualifier);
    return part;
  }
  // The y of a key's line in the overview, in the pane.
  LONG KeyLineY(Channel* c) { return PaneY(ShowRow(c) * g->rowHeight + 8); }
  LONG BarY(Channel* c) { return PaneY(ShowRow(c) * g->rowHeight + 3 + (g->rowHeight - 5) / 2); }
  Keypoint* SelectedKey() {
    TimelineSelection* s = timeline::FirstSelection(&g->selection);
    return s ? s->key : nullptr;
  }
  void Undo() {
    UndoLastStep();
    QkRunPendingQk(50);
  }
};

}  // namespace

// --- Hit codes -------------------------------------------------------------------------------

TEST_F(TimelineEdit, GraphPressesHitKeysHandlesFlatLinesAndTheMarker) {
  Shape* s = Stroke({{4, 20}, {12, 30}, {25, 24}});
  Hermite(&s->xPosition);
  s->yPosition.flags |= CHANNEL_STATIC;
  *s->yPosition.value = 60;
  OpenTimeline();
  Highlight(&s->xPosition);
  AddTimelineHighlight(g, FindTimelineRow(g, &s->yPosition));
  g->currentFrame = 18;
  RedrawTimeline(g);
  Channel* x = &s->xPosition;
  // Select the middle key: the key target shows its handles.
  EXPECT_EQ(PartAt(PaneX(12), PaneY(GraphY(x, 30))), TL_PART_KEY);
  Keypoint* k = FindChannelKey(x, 12);
  EXPECT_EQ(SelectedKey(), k);
  const double ppf = Ppf();
  const LONG outX = (LONG)std::floor(FrameX(12) + k->outFrames * ppf / 3 + 0.5) + 2;
  const LONG outY = PaneY(GraphY(x, 30 + k->outValue / 3));
  const LONG inX = (LONG)std::floor(FrameX(12) - k->inFrames * ppf / 3 + 0.5) + 2;
  const LONG inY = PaneY(GraphY(x, 30 - k->inValue / 3));
  struct Case {
    LONG x, y;
    LONG part;
    const char* what;
  } cases[] = {
      {outX, outY, TL_PART_OUT_HANDLE, "the out-handle"},
      {inX + 1, inY, TL_PART_IN_HANDLE, "beside the in-handle"},
      {PaneX(4), PaneY(GraphY(x, 20)) + 2, TL_PART_KEY, "2 pixels below a key"},
      {PaneX(12) + 4, PaneY(GraphY(x, 60)), TL_PART_FLAT_LINE, "the static channel's line"},
      {PaneX(18) + 2, PaneY(3), TL_PART_MARKER, "the marker's glyph"},
      {PaneX(18) - 3, PaneY(GraphY(x, 45)), TL_PART_MARKER, "the marker line, nothing else near"},
      {PaneX(8), PaneY(GraphY(x, 45)), TL_PART_NONE, "empty graph"},
  };
  for (const Case& c : cases) {
    Mouse(KeyPane(), QK_MSG_PRESS, c.x, c.y);
    EXPECT_EQ(g->pressPart, c.part) << c.what;
    Mouse(KeyPane(), QK_MSG_RELEASE, c.x, c.y);
  }
}

TEST_F(TimelineEdit, OverviewPressesHitBarPartsKeysAndRefuseFixedParts) {
  Shape* s = Stroke({{6, 20}, {14, 30}}, 4, 20);
  ObjectNode* o = s->object;
  OpenTimeline();
  Overview();
  g->currentFrame = 25;
  RedrawTimeline(g);
  const LONG bar = BarY(o->channels), line = KeyLineY(&s->xPosition);
  const LONG zone = g->rowHeight - 5;
  struct Case {
    LONG x, y;
    ULONG lifeFlags;
    LONG part;
    const char* what;
  } cases[] = {
      {PaneX(10), bar, 0, TL_PART_BAR, "the bar's body"},
      {PaneX(4) - zone + 1, bar, 0, TL_PART_BAR_START, "the zone left of its start"},
      {PaneX(21) + zone - 1, bar, 0, TL_PART_BAR_END, "right of its end (frame 20 and one)"},
      {PaneX(4) - 2, bar, TL_LIFE_START_FIXED, TL_PART_LOCKED, "a fixed start"},
      {PaneX(21) + 2, bar, TL_LIFE_END_FIXED, TL_PART_LOCKED, "a fixed end"},
      {PaneX(10), bar, TL_LIFE_FIXED, TL_PART_LOCKED, "a bar that cannot move"},
      {PaneX(14) + 6, line, 0, TL_PART_KEY, "the nearest key within 10 pixels"},
      {PaneX(25) + 2, line, 0, TL_PART_MARKER, "the marker zone by x alone"},
      {PaneX(25) + 3, PaneY(3), 0, TL_PART_MARKER, "the marker's glyph"},
  };
  for (const Case& c : cases) {
    o->timeRange[0] = (LONG)c.lifeFlags;
    EXPECT_EQ(PartAt(c.x, c.y), c.part) << c.what;
  }
  o->timeRange[0] = 0;
  Mouse(KeyPane(), QK_MSG_PRESS, PaneX(14) + 6, line);
  EXPECT_EQ(SelectedKey(), FindChannelKey(&s->xPosition, 14));
  Mouse(KeyPane(), QK_MSG_RELEASE, PaneX(14) + 6, line);
}

// The drawing and the dragging once took their pixels per frame from different spans; one
// value now serves both, so at every zoom the key under the pointer is the key drawn there,
// and a drag of dx pixels moves it trunc(dx / ppf) frames.
TEST_F(TimelineEdit, AKeyIsGrabbedWhereItIsDrawnAtEveryZoom) {
  Shape* s = Stroke({{0, 20}}, 0, 2000);
  OpenTimeline();
  Channel* x = &s->xPosition;
  struct Zoom {
    double start, end;
    LONG frame, frames;
  } zooms[] = {{0, 10, 4, 3}, {0, 30, 12, 5}, {0, 100, 37, 10}, {10, 60, 41, 4}, {250, 300, 270, 7}, {0, 1000, 500, 40}};
  for (const Zoom& z : zooms) {
    FreeChannelKeys(x);
    FreeChannelKeys(&s->yPosition);
    double v = 20;
    SetChannelKey(x, z.frame, KEY_TAG_VALUE, &v, 0);
    g->startTime = z.start, g->endTime = z.end;
    g->currentFrame = (LONG)z.end + 100;
    // In the graph: drawn at the Part's x, pressed there it is the key taken.
    g->viewMode = TL_VIEW_GRAPH;
    Highlight(x);
    const LONG px = PaneX(z.frame), py = PaneY(GraphY(x, 20));
    EXPECT_EQ(QkGadgetPixelQk(KeyPane(), px - 2, py - 2), (LONG)timeline::InterfaceColour(21)) << z.start << ".." << z.end;
    EXPECT_EQ(QkGadgetPixelQk(KeyPane(), px + 2, py + 2), (LONG)timeline::InterfaceColour(21));
    EXPECT_EQ(PartAt(px, py), TL_PART_KEY) << z.start << ".." << z.end;
    EXPECT_EQ(SelectedKey(), FindChannelKey(x, z.frame));
    // In the overview: a drag of dx pixels moves it trunc(dx / ppf) frames.
    Overview();
    const LONG line = KeyLineY(x);
    const LONG dx = (LONG)std::ceil(z.frames * Ppf());
    const LONG moved = (LONG)std::trunc(dx / Ppf());
    Drag(KeyPane(), PaneX(z.frame), line, dx, 0, 1);
    EXPECT_EQ(Frames(x), std::vector<LONG>{z.frame + moved}) << z.start << ".." << z.end << " by " << dx << " pixels";
    g->viewMode = TL_VIEW_GRAPH;
    TimelineViewMode = 1;
  }
}

// --- Key drags ---------------------------------------------------------------------------

TEST_F(TimelineEdit, AKeyDraggedOntoAnOccupiedFrameTakesTheNextOnItsWay) {
  Shape* s = Stroke({{10, 20}, {12, 30}});
  OpenTimeline();
  Overview();
  Channel* x = &s->xPosition;
  const LONG line = KeyLineY(x);
  const double ppf = Ppf();
  // Later onto 12: it lands at 13, the other stays at 12, in frame order; Y Position's key
  // at the same frame goes with it.
  Drag(KeyPane(), PaneX(10), line, (LONG)std::ceil(2 * ppf), 0, 1);
  EXPECT_EQ(Frames(x), (std::vector<LONG>{12, 13}));
  EXPECT_EQ(Values(x), (std::vector<double>{30, 20}));
  EXPECT_EQ(Frames(&s->yPosition), (std::vector<LONG>{12, 13}));
  EXPECT_DOUBLE_EQ(EvaluateChannel(x, 13), 20) << "the channel was recomputed";
  EXPECT_STREQ(FirstUndoText(doc), "Keypoint Change");
  // Earlier onto 12 again: it lands at 11.
  Drag(KeyPane(), PaneX(13), line, -(LONG)std::ceil(1 * ppf), 0, 1);
  EXPECT_EQ(Frames(x), (std::vector<LONG>{11, 12}));
  // Each drag is one step.
  Undo();
  EXPECT_EQ(Frames(&ShapeOf(FirstInList(&doc->objects))->xPosition), (std::vector<LONG>{12, 13}));
  Undo();
  Shape* restored = ShapeOf(FirstInList(&doc->objects));
  EXPECT_EQ(Frames(&restored->xPosition), (std::vector<LONG>{10, 12}));
  EXPECT_EQ(Values(&restored->xPosition), (std::vector<double>{20, 30}));
}

TEST_F(TimelineEdit, SelectedKeysMoveTogetherInTimeWithAltInTheGraph) {
  Shape* s = Stroke({{4, 20}, {8, 25}, {20, 30}});
  OpenTimeline();
  Highlight(&s->xPosition);
  Channel* x = &s->xPosition;
  Click(KeyPane(), PaneX(4), PaneY(GraphY(x, 20)));
  Click(KeyPane(), PaneX(8), PaneY(GraphY(x, 25)), QK_QUAL_SHIFT);
  EXPECT_EQ(CountTimelineSelectedKeys(g), 2);
  // Alt drags in time; both keys move by the same number of frames, the later first.
  Drag(KeyPane(), PaneX(8), PaneY(GraphY(x, 25)), (LONG)std::ceil(3 * Ppf()), 0, 1, QK_QUAL_ALT);
  EXPECT_EQ(Frames(x), (std::vector<LONG>{7, 11, 20}));
  EXPECT_EQ(Values(x), (std::vector<double>{20, 25, 30}));
}

TEST_F(TimelineEdit, AVerticalDragChangesTheSelectedValuesByTheDragStep) {
  Shape* s = Stroke({{4, 20}, {12, 30}, {25, 24}});
  OpenTimeline();
  Highlight(&s->xPosition);
  Channel* x = &s->xPosition;
  Click(KeyPane(), PaneX(4), PaneY(GraphY(x, 20)));
  Click(KeyPane(), PaneX(12), PaneY(GraphY(x, 30)), QK_QUAL_SHIFT);
  // Down 7 pixels in single steps: 7 x the Position's drag step (1) off both selected keys.
  const LONG px = PaneX(12), py = PaneY(GraphY(x, 30));
  Drag(KeyPane(), px, py, 0, 1, 7);
  EXPECT_EQ(Values(x), (std::vector<double>{13, 23, 24}));
  EXPECT_STREQ(FirstUndoText(doc), "Keypoint Change");
  // Leftward motion counts as well (down), rightward not at all.
  Drag(KeyPane(), PaneX(12), PaneY(GraphY(x, 23)), -1, 0, 4);
  EXPECT_EQ(Values(x), (std::vector<double>{9, 19, 24}));
  Drag(KeyPane(), PaneX(12), PaneY(GraphY(x, 19)), 1, 0, 4);
  EXPECT_EQ(Values(x), (std::vector<double>{9, 19, 24}));
  // The click that ends without motion leaves the pressed key alone selected.
  EXPECT_EQ(CountTimelineSelectedKeys(g), 1);
  // Every press on a key is a step (the last one changed nothing).
  Undo();
  Undo();
  EXPECT_EQ(Values(&ShapeOf(FirstInList(&doc->objects))->xPosition), (std::vector<double>{13, 23, 24}));
  Undo();
  Shape* restored = ShapeOf(FirstInList(&doc->objects));
  EXPECT_EQ(Values(&restored->xPosition), (std::vector<double>{20, 30, 24}));
}

TEST_F(TimelineEdit, DraggingAHandleSetsTheTangentAndKeepsItSmooth) {
  Shape* s = Stroke({{4, 20}, {12, 30}, {25, 24}});
  Hermite(&s->xPosition);
  OpenTimeline();
  Highlight(&s->xPosition);
  Channel* x = &s->xPosition;
  Click(KeyPane(), PaneX(12), PaneY(GraphY(x, 30)));
  Keypoint* k = FindChannelKey(x, 12);
  const double ppf = Ppf();
  const double hx = FrameX(12) + k->outFrames * ppf / 3;
  const LONG px = (LONG)std::floor(hx + 0.5) + 2, py = PaneY(GraphY(x, 30 + k->outValue / 3));
  const double weightBefore = k->outWeight, slopeBefore = k->outSlope;
  const double framesBefore = k->outFrames, valueBefore = k->outValue;
  // Up 15 pixels: the handle's value grows by 3 x 15 pixels in value units (a pixel a unit
  // here), its frames stay; the other side takes the same slope.
  ASSERT_DOUBLE_EQ(g->vScale, 1.0);
  Drag(KeyPane(), px, py, 0, -3, 5);
  EXPECT_NEAR(k->outValue, valueBefore + 3 * 15, 1e-6);
  EXPECT_NEAR(k->outFrames, framesBefore, 1e-6);
  EXPECT_NE(k->outSlope, slopeBefore);
  EXPECT_DOUBLE_EQ(k->inSlope, k->outSlope) << "both sides take the slope";
  double weight = 0, slope = 0;
  KeyOutHandleToTangent(k, framesBefore, valueBefore + 45, &weight, &slope);
  EXPECT_NEAR(weight, k->outWeight, 1e-9);
  EXPECT_NEAR(slope, k->outSlope, 1e-9);
  EXPECT_STREQ(FirstUndoText(doc), "Keypoint Change");
  Undo();
  Keypoint* back = FindChannelKey(&ShapeOf(FirstInList(&doc->objects))->xPosition, 12);
  EXPECT_DOUBLE_EQ(back->outWeight, weightBefore);
  EXPECT_DOUBLE_EQ(back->outSlope, slopeBefore);
}

TEST_F(TimelineEdit, TheMarkerScrubsAndSnapsToKeysWithShift) {
  Shape* s = Stroke({{4, 20}, {17, 30}});
  OpenTimeline();
  Highlight(&s->xPosition);
  At(2);
  g->currentFrame = 2;
  RedrawTimeline(g);
  const double ppf = Ppf();
  // Right by 5 frames' worth of pixels: the time follows (scrubbing), a full render at the end.
  Drag(KeyPane(), PaneX(2), PaneY(3), (LONG)std::ceil(5 * ppf), 0, 1);
  EXPECT_EQ(doc->currentTime, 7);
  // Scrub changes while dragging, then a full render at the release.
  size_t lastScrub = 0, lastFull = 0;
  for (size_t i = 0; i < dispatches.size(); ++i) {
    if (dispatches[i].flags & CHANGE_TIME_SCRUBBED) lastScrub = i + 1;
    if (dispatches[i].flags & CHANGE_CURRENT_TIME) lastFull = i + 1;
  }
  EXPECT_GT(lastScrub, 0u);
  EXPECT_GT(lastFull, lastScrub);
  // Within 14 pixels of the key at 17 with Shift: on the key; farther away: where it went.
  const LONG near = (LONG)std::ceil(9 * ppf);
  ASSERT_LT((17 - 16) * ppf, 14) << "the case needs a frame under 14 pixels";
  Drag(KeyPane(), PaneX(7), PaneY(3), near, 0, 1, QK_QUAL_SHIFT);
  EXPECT_EQ(doc->currentTime, 17);
  // Zoomed in so that a frame lies farther than 14 pixels from every tick and key.
  At(0);
  g->currentFrame = 0;
  g->endTime = 10;
  RedrawTimeline(g);
  const double zoomed = Ppf();
  const LONG far = (LONG)std::ceil(6 * zoomed);
  std::vector<double> candidates = {0};
  double step = 0, first = 0;
  TimelineRulerStep(g, &step, &first);
  for (LONG i = 0; i < 24; ++i) candidates.push_back(first + std::trunc(i * step / 4));
  for (LONG k : Frames(&s->xPosition)) candidates.push_back(k);
  for (double c : candidates) ASSERT_GE(std::fabs(c - far / zoomed) * zoomed, 14) << "a candidate at " << c;
  Drag(KeyPane(), PaneX(0), PaneY(3), far, 0, 1, QK_QUAL_SHIFT);
  EXPECT_EQ(doc->currentTime, std::trunc(far / zoomed));
}

TEST_F(TimelineEdit, BarsMoveTheObjectInTimeAndTheirEndsMoveAlone) {
  Shape* s = Stroke({{6, 20}, {14, 30}}, 4, 20);
  ObjectNode* o = s->object;
  OpenTimeline();
  Overview();
  const double ppf = Ppf();
  const LONG bar = BarY(o->channels);
  // The body: the range, the keys of every channel below with it.
  Drag(KeyPane(), PaneX(10), bar, (LONG)std::ceil(5 * ppf), 0, 1);
  EXPECT_EQ(o->timeRange[1], 9);
  EXPECT_EQ(o->timeRange[2], 25);
  EXPECT_EQ(Frames(&s->xPosition), (std::vector<LONG>{11, 19}));
  EXPECT_EQ(Frames(&s->yPosition), (std::vector<LONG>{11, 19}));
  EXPECT_STREQ(FirstUndoText(doc), "Time Change");
  // The start handle: the start only, never past the end.
  Drag(KeyPane(), PaneX(9) - 3, bar, (LONG)std::ceil(4 * ppf), 0, 1);
  EXPECT_EQ(o->timeRange[1], 13);
  EXPECT_EQ(o->timeRange[2], 25);
  EXPECT_EQ(Frames(&s->xPosition), (std::vector<LONG>{11, 19}));
  Drag(KeyPane(), PaneX(13) - 3, bar, (LONG)std::ceil(40 * ppf), 0, 1);
  EXPECT_EQ(o->timeRange[1], 25) << "held at the end";
  // A fixed start refuses the press: nothing moves.
  o->timeRange[0] = TL_LIFE_START_FIXED;
  Drag(KeyPane(), PaneX(25) - 3, bar, -(LONG)std::ceil(4 * ppf), 0, 1);
  EXPECT_EQ(o->timeRange[1], 25);
  o->timeRange[0] = 0;
  Undo();
  Undo();
  ObjectNode* back = FirstInList(&doc->objects);
  EXPECT_EQ(back->timeRange[1], 9);
  Undo();
  back = FirstInList(&doc->objects);
  EXPECT_EQ(back->timeRange[1], 4);
  EXPECT_EQ(back->timeRange[2], 20);
  EXPECT_EQ(Frames(&ShapeOf(back)->xPosition), (std::vector<LONG>{6, 14}));
}

TEST_F(TimelineEdit, HoldingThePaneScrollsTimeOrZoomsIt) {
  OpenTimeline();
  g->startTime = 20, g->endTime = 50;
  RedrawTimeline(g);
  const double ppf = Ppf();
  Drag(KeyPane(), PaneX(30), PaneY(BitmapHeight() / 2), -(LONG)std::ceil(6 * ppf), 0, 1);
  EXPECT_NEAR(g->startTime, 20 + std::ceil(6 * ppf) / ppf, 1e-9);
  g->startTime = 20, g->endTime = 50;
  Drag(KeyPane(), PaneX(30), PaneY(BitmapHeight() / 2), -8, 0, 1, QK_QUAL_CTRL);
  EXPECT_EQ(g->startTime, 20);
  EXPECT_EQ(g->endTime, 58) << "zoomed by -dx frames at the end";
}

// --- The list pane -----------------------------------------------------------------------

TEST_F(TimelineEdit, ListPressesHitTheRowsBoxes) {
  Shape* s = Stroke({{4, 20}});
  OpenTimeline();
  Highlight(&s->xPosition);
  const LONG screen = ShowRow(&s->transformGroup);
  TimelineRowBoxes b;
  LayoutTimelineRow(g, FindTimelineRow(g, &s->transformGroup), screen, &b);
  const LONG y = b.top + g->rowHeight / 2;
  LONG valueScreen = ShowRow(&s->xPosition);
  TimelineRowBoxes v;
  LayoutTimelineRow(g, FindTimelineRow(g, &s->xPosition), valueScreen, &v);
  ASSERT_GT(v.valueWidth, 0);
  struct Case {
    const TimelineRowBoxes* boxes;
    LONG x;
    LONG part;
  } cases[] = {{&b, b.expanderX - 2, TL_PART_EXPANDER}, {&b, b.expanderX + b.expanderWidth - 1, TL_PART_EXPANDER},
               {&b, b.nameX + 1, TL_PART_NAME},         {&v, v.switchX + 1, TL_PART_SWITCH},
               {&v, v.valueX + 2, TL_PART_VALUE},       {&v, v.valueX + v.valueWidth + 4, TL_PART_NONE}};
  for (const Case& c : cases) EXPECT_EQ(HitTimelineRow(c.boxes, c.x), c.part) << c.x;
  (void)y;
}

TEST_F(TimelineEdit, TheSwitchBoxTogglesKeyframingOneStepEach) {
  Shape* s = Stroke({{5, 20}});
  OpenTimeline();
  At(20);
  g->currentFrame = 20;
  Channel* x = &s->xPosition;
  LONG px, py;
  SwitchPoint(x, &px, &py);
  // Off: the channel keeps its value; on again: its one key moves to the current frame.
  Click(ListPane(), px, py);
  EXPECT_TRUE(x->flags & CHANNEL_STATIC);
  EXPECT_STREQ(FirstUndoText(doc), "Keyframe Toggle");
  Click(ListPane(), px, py);
  EXPECT_FALSE(x->flags & CHANNEL_STATIC);
  EXPECT_EQ(Frames(x), std::vector<LONG>{20});
  // A locked toggle does nothing.
  x->flags |= TL_CHANNEL_TOGGLE_LOCKED;
  Click(ListPane(), px, py);
  EXPECT_FALSE(x->flags & CHANNEL_STATIC);
  x->flags &= ~TL_CHANNEL_TOGGLE_LOCKED;
  // Undo puts back the state before each press, the key the toggle moved included.
  Undo();
  Shape* back = ShapeOf(FirstInList(&doc->objects));
  EXPECT_TRUE(back->xPosition.flags & CHANNEL_STATIC);
  EXPECT_EQ(Frames(&back->xPosition), std::vector<LONG>{5});
  Undo();
  back = ShapeOf(FirstInList(&doc->objects));
  EXPECT_FALSE(back->xPosition.flags & CHANNEL_STATIC);
  EXPECT_EQ(Frames(&back->xPosition), std::vector<LONG>{5});
}

TEST_F(TimelineEdit, AnObjectsEnableBoxShowsAndHidesIt) {
  Shape* s = Stroke({{5, 20}});
  ObjectNode* o = s->object;
  OpenTimeline();
  LONG px, py;
  SwitchPoint(o->channels, &px, &py);
  dispatches.clear();
  Click(ListPane(), px, py);
  EXPECT_FALSE(o->flags & OBJECT_VISIBLE);
  EXPECT_STREQ(FirstUndoText(doc), "Object Enable Change");
  bool rendered = false;
  for (const auto& d : dispatches) rendered = rendered || (d.flags & CHANGE_APPEARANCE);
  EXPECT_TRUE(rendered);
  Undo();
  EXPECT_TRUE(FirstInList(&doc->objects)->flags & OBJECT_VISIBLE);
}

TEST_F(TimelineEdit, ExpandersOpenOneLevelOrAllWithExtend) {
  Shape* s = Stroke({{5, 20}});
  ObjectNode* o = s->object;
  OpenTimeline();
  CollapseTimelineRow(g, FindTimelineRow(g, o->channels));
  RedrawTimeline(g);
  // Each press may rebuild the rows: the row is looked up again every time.
  auto expander = [&](LONG* x, LONG* y) {
    TimelineRow* object = FindTimelineRow(g, o->channels);
    TimelineRowBoxes b;
    LayoutTimelineRow(g, object, TimelineRowIndex(g, object) - g->firstRow, &b);
    *x = b.expanderX + 2;
    *y = b.top + g->rowHeight / 2;
  };
  auto expanded = [&](Channel* c) { return IsTimelineRowExpanded(g, FindTimelineRow(g, c)); };
  LONG x, y;
  expander(&x, &y);
  Click(ListPane(), x, y);
  EXPECT_TRUE(expanded(o->channels));
  EXPECT_FALSE(expanded(&s->transformGroup));
  expander(&x, &y);
  Click(ListPane(), x, y);
  EXPECT_FALSE(expanded(o->channels));
  expander(&x, &y);
  Click(ListPane(), x, y, QK_QUAL_CTRL);
  EXPECT_TRUE(expanded(&s->transformGroup)) << "every level";
  EXPECT_TRUE(expanded(&s->pivotGroup));
}

TEST_F(TimelineEdit, NameClicksHighlightAloneAddWithExtendAndRangesWithShift) {
  Shape* s = Stroke({{5, 20}});
  ObjectNode* o = s->object;
  DeselectAllObjects();
  OpenTimeline();
  Highlight(&s->xPosition);
  EXPECT_TRUE(Highlighted(&s->xPosition));
  EXPECT_EQ(doc->currentObject, o) << "the row's object becomes the current one";
  LONG px, py;
  NamePoint(&s->yPosition, &px, &py);
  Click(ListPane(), px, py, QK_QUAL_CTRL);
  EXPECT_TRUE(Highlighted(&s->xPosition) && Highlighted(&s->yPosition));
  Click(ListPane(), px, py, QK_QUAL_CTRL);
  EXPECT_FALSE(Highlighted(&s->yPosition)) << "extend toggles";
  // Shift from Rotation toggles every sibling between it and the highlighted X Position: the
  // scales can go with the position, the rotation cannot.
  NamePoint(&s->yScale, &px, &py);
  Click(ListPane(), px, py, QK_QUAL_SHIFT);
  EXPECT_TRUE(Highlighted(&s->yPosition));
  EXPECT_FALSE(Highlighted(&s->xScale)) << "a scale is another kind of value";
  EXPECT_TRUE(Highlighted(&s->xPosition));
  // A click on nothing clears the highlights.
  Click(ListPane(), 4, g->topMargin + g->rowHeight * (g->rowsPerPage - 1) + 2);
  if (g->rowCount - g->firstRow < g->rowsPerPage) {
    EXPECT_FALSE(Highlighted(&s->xPosition));
  }
}

TEST_F(TimelineEdit, DraggingAValueInTheListKeysItAtTheCurrentFrame) {
  Shape* s = Stroke({{5, 20}});
  OpenTimeline();
  At(9);
  g->currentFrame = 9;
  Channel* x = &s->xPosition;
  Highlight(x);
  *x->value = 20;
  LONG px, py;
  NamePoint(x, &px, &py);
  // Up 6 pixels: plus 6 drag steps, keyed at frame 9.
  Drag(ListPane(), px, py, 0, -1, 6);
  EXPECT_DOUBLE_EQ(EvaluateChannel(x, 9), 26);
  EXPECT_EQ(Frames(x), (std::vector<LONG>{5, 9}));
  EXPECT_STREQ(FirstUndoText(doc), "Keypoint Change");
  Drag(ListPane(), px, py, 3, 0, 2);
  EXPECT_DOUBLE_EQ(EvaluateChannel(x, 9), 32) << "more sideways than up or down: rightward counts as up";
  Undo();
  Undo();
  EXPECT_EQ(Frames(&ShapeOf(FirstInList(&doc->objects))->xPosition), (std::vector<LONG>{5}));
}

TEST_F(TimelineEdit, ADoubleClickOnAValueOpensNumericalInputAndOkKeysIt) {
  Shape* s = Stroke({{5, 20}});
  OpenTimeline();
  At(12);
  g->currentFrame = 12;
  Channel* x = &s->xPosition;
  Highlight(x);
  LONG px, py;
  NamePoint(x, &px, &py);
  bool shown = false;
  gAnswer = [&](QkPalette* p) {
    shown = true;
    QkSimulateClickQk(p, 121);
  };
  Mouse(ListPane(), QK_MSG_PRESS, px, py, QK_QUAL_DOUBLE);
  Mouse(ListPane(), QK_MSG_RELEASE, px, py);
  EXPECT_TRUE(shown);
  EXPECT_EQ(Frames(x), std::vector<LONG>{5}) << "Cancel changes nothing";
  gAnswer = [](QkPalette* p) {
    QkSimulateTypingQk(p, 200, "137");
    QkSimulateClickQk(p, 120);
  };
  Mouse(ListPane(), QK_MSG_PRESS, px, py, QK_QUAL_DOUBLE);
  Mouse(ListPane(), QK_MSG_RELEASE, px, py);
  EXPECT_EQ(Frames(x), (std::vector<LONG>{5, 12}));
  EXPECT_DOUBLE_EQ(EvaluateChannel(x, 12), 137);
}

TEST_F(TimelineEdit, DraggingAnObjectRowReordersTheObjects) {
  ObjectNode* a = KeyedObject({0}, 0, 29);
  ObjectNode* b = KeyedObject({0}, 0, 29);
  ObjectNode* c = KeyedObject({0}, 0, 29);
  OpenTimeline();
  for (ObjectNode* o : {a, b, c}) CollapseTimelineRow(g, FindTimelineRow(g, o->channels));
  RedrawTimeline(g);
  // Front to back: c, b, a. Drag c onto a's row: it goes behind a.
  LONG cx, cy, ax, ay;
  NamePoint(c->channels, &cx, &cy);
  NamePoint(a->channels, &ax, &ay);
  Drag(ListPane(), cx, cy, 0, (ay - cy) / 4, 4);
  std::vector<ObjectNode*> order;
  for (ObjectNode* o = FirstInList(&doc->objects); o; o = NextInList(o)) order.push_back(o);
  EXPECT_EQ(order, (std::vector<ObjectNode*>{b, a, c}));
  EXPECT_EQ(timeline::FirstChannel(&doc->channels), b->channels);
  EXPECT_STREQ(FirstUndoText(doc), "Object Order Change");
}

// --- Key commands ------------------------------------------------------------------------

TEST_F(TimelineEdit, CopiedKeysPasteAtTheCurrentFrameKeepingTheirSpacing) {
  Shape* s = Stroke({{10, 20}, {12, 25}, {20, 30}}, 0, 200);
  OpenTimeline();
  Channel* x = &s->xPosition;
  Highlight(x);
  g->keyTarget.selectAll(g);
  CopyTimelineKeys(g);
  g->currentFrame = 100;
  PasteTimelineKeys(g);
  EXPECT_EQ(Frames(x), (std::vector<LONG>{10, 12, 20, 100, 102, 110}));
  EXPECT_EQ(Values(x), (std::vector<double>{20, 25, 30, 20, 25, 30}));
  EXPECT_EQ(CountTimelineSelectedKeys(g), 3) << "the pasted keys are the selection";
  // Deleting them leaves the channel as it was; the last key of a channel is never deleted.
  DeleteTimelineKeys(g);
  EXPECT_EQ(Frames(x), (std::vector<LONG>{10, 12, 20}));
  g->keyTarget.selectAll(g);
  DeleteTimelineKeys(g);
  EXPECT_EQ(CountChannelKeys(x), 1);
}

TEST_F(TimelineEdit, ResetTangentsAndSetInterpolationWorkOnTheSelection) {
  Shape* s = Stroke({{4, 20}, {12, 30}, {25, 24}});
  OpenTimeline();
  Channel* x = &s->xPosition;
  Highlight(x);
  Keypoint* k = FindChannelKey(x, 12);
  k->inSlope = k->outSlope = 2;
  k->inWeight = k->outWeight = 3;
  RecomputeChannel(x);
  SelectTimelineKey(g, x, k);
  ResetTimelineTangents(g);
  EXPECT_EQ(k->inSlope, 0);
  EXPECT_EQ(k->outSlope, 0);
  EXPECT_EQ(k->inWeight, 1.0);
  EXPECT_EQ(FindChannelKey(&s->yPosition, 12)->outWeight, 1.0) << "the selected sibling's key";
  // Mixed kinds come in as Current Settings: OK with it changes nothing.
  FindChannelKey(x, 4)->kind = KEY_LINEAR;
  SetInterpolationRecord seen{};
  gAnswer = [&seen](QkPalette* p) {
    SetCurrentPaletteObjQk(p);
    seen.kind = GetGadgetValueQk(105) != 0 ? INTERPOLATION_KEEP : 0;
    QkSimulateClickQk(p, 120);
  };
  SetSelectedInterpolation(g);
  EXPECT_EQ(seen.kind, INTERPOLATION_KEEP);
  EXPECT_EQ(FindChannelKey(x, 4)->kind, KEY_LINEAR);
  EXPECT_EQ(FindChannelKey(x, 12)->kind, KEY_HERMITE);
  // Constant for the selected key only.
  gAnswer = [](QkPalette* p) {
    QkSimulateClickQk(p, 101);
    QkSimulateClickQk(p, 120);
  };
  SetSelectedInterpolation(g);
  EXPECT_EQ(FindChannelKey(x, 12)->kind, KEY_CONSTANT);
  EXPECT_EQ(FindChannelKey(x, 25)->kind, KEY_HERMITE);
  EXPECT_DOUBLE_EQ(EvaluateChannel(x, 20), 30) << "held after the constant key";
}
