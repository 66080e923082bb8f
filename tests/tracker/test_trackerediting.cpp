// Trackers edited on the canvas through the window's display gadget and the program's key
// handling, before the tool: the grab zones of boxes, handles and path points; moving and
// resizing with their constraints and limits; the magnifier while a reference box is held;
// the number, arrow and deletion keys.
#include <cmath>

#include "canvas_scene.h"
#include "document/undo.h"
#include "objects/shape.h"

using namespace tracktest;

namespace {

class Editing : public CanvasScene {
 protected:
  void SetUp() override {
    CanvasScene::SetUp();
    ASSERT_TRUE(ShowClip(160, 120, 6, [](LONG, trackscene::Frame* f) { trackscene::Flat(f, 0x40); }));
    m->magnifierMode = MAGNIFIER_NONE;
  }
  // A gesture through the display gadget: press at a, moves to each point, release there.
  void Drag(Point a, std::vector<Point> to, ULONG qualifier = 0) {
    Mouse(QK_MSG_PRESS, a, qualifier);
    for (Point p : to) Mouse(QK_MSG_MOVE, p, qualifier);
    Mouse(QK_MSG_RELEASE, to.empty() ? a : to.back(), qualifier);
  }
  static double At(Channel* c, double t = 0) { return EvaluateChannel(c, t); }
  // The reference box at frame 0 as left, top, right, bottom.
  static std::array<double, 4> Reference(Tracker* t) {
    const double x = At(&t->referenceXChannel), y = At(&t->referenceYChannel);
    const double w = At(&t->referenceWidthChannel), h = At(&t->referenceHeightChannel);
    return {x - w / 2, y - h / 2, x + w / 2, y + h / 2};
  }
};

// Reference box 70..90 x 50..70, track box 60..100 x 40..80.
struct Zone {
  Point at;
  LONG code, pointer;
};

TEST_F(Editing, EachHandleAndInsideHasItsZoneAndPointer) {
  Tracker* t = TrackerAt({80, 60});
  ASSERT_NE(t, nullptr);
  const Zone zones[] = {
      {{70, 50}, 3, 1020}, {{80, 50}, 4, 1040}, {{90, 50}, 5, 1030}, {{70, 60}, 6, 1010}, {{90, 60}, 7, 1010},
      {{70, 70}, 8, 1030}, {{80, 70}, 9, 1040}, {{90, 70}, 10, 1020},
      {{60, 40}, 12, 1020}, {{80, 40}, 13, 1040}, {{100, 40}, 14, 1030}, {{60, 60}, 15, 1010}, {{100, 60}, 16, 1010},
      {{60, 80}, 17, 1030}, {{80, 80}, 18, 1040}, {{100, 80}, 19, 1020},
      // Five pixels off a handle still grabs it; six do not.
      {{75, 50}, 3, 1020}, {{60, 35}, 12, 1020}, {{55, 80}, 17, 1030}, {{60, 34}, 0, 1}, {{54, 80}, 0, 1},
      // A corner wins over an edge's middle when both are near.
      {{75, 52}, 3, 1020},
      {{80, 60}, 2, 1000}, {{64, 66}, 11, 1000}, {{30, 30}, 0, 1}, {{150, 110}, 0, 1},
  };
  for (const Zone& z : zones) {
    m->dragCursor = 77;
    EXPECT_EQ(m->HitTestTracker(t, w, z.at.x, z.at.y), z.code) << z.at.x << "," << z.at.y;
    EXPECT_EQ(m->dragCursor, z.pointer) << z.at.x << "," << z.at.y;
  }
  // Where a reference handle and a track handle overlap, the track handle is grabbed.
  Size(t, 36, 36, 40, 40);
  EXPECT_EQ(m->HitTestTracker(t, w, 61, 41), 12);
  // Without boxes shown nothing of them is grabbed.
  m->flags &= ~TRACKER_SHOW_BOXES;
  EXPECT_EQ(m->HitTestTracker(t, w, 80, 60), 0);
}

TEST_F(Editing, TheQuadrilateralTestHoldsOnItsEdgesAndForSlantedBoxes) {
  const double square[8] = {0, 0, 10, 0, 10, 10, 0, 10};
  const double diamond[8] = {5, 0, 10, 5, 5, 10, 0, 5};
  struct Case {
    const double* quad;
    Point p;
    bool in;
  } cases[] = {{square, {5, 5}, true},     {square, {0, 0}, true},   {square, {10, 10}, true}, {square, {0, 10}, true},
               {square, {10.01, 5}, false}, {square, {5, -0.01}, false}, {diamond, {5, 5}, true},
               {diamond, {1, 1}, false},    {diamond, {9, 5}, true},   {diamond, {2, 2.5}, false}};
  for (const Case& c : cases) EXPECT_EQ(PointInQuad(c.p.x, c.p.y, c.quad), c.in) << c.p.x << "," << c.p.y;
}

TEST_F(Editing, ADragMovesTheReferenceBeforeTheToolAndIsOneUndoStep) {
  Tracker* t = TrackerAt({80, 60});
  ASSERT_NE(t, nullptr);
  const LONG steps = CountListQk(&doc->undoList);
  Drag({80, 60}, {{83, 61}, {87, 63}});
  EXPECT_TRUE(tool.calls.empty()) << "the tool saw " << tool.calls.size() << " calls";
  EXPECT_NEAR(At(&t->referenceXChannel), 87, 1e-9);
  EXPECT_NEAR(At(&t->referenceYChannel), 63, 1e-9);
  EXPECT_NEAR(At(&t->referenceWidthChannel), 20, 1e-9);
  EXPECT_NE(FindChannelKey(&t->referenceXChannel, 0), nullptr);
  EXPECT_EQ(m->dragMode, 0);
  EXPECT_EQ(m->dragCursor, 1);
  EXPECT_EQ(CountListQk(&doc->undoList), steps + 1);
  EXPECT_STREQ(FirstUndoText(doc), "Reference Region Change");
  UndoLastStep();
  EXPECT_NEAR(At(&t->referenceXChannel), 80, 1e-9);

  // Past the left edge the box stops at 0 and keeps its width.
  Drag({80, 60}, {{-40, 60}});
  const auto r = Reference(t);
  EXPECT_NEAR(r[0], 0, 1e-9);
  EXPECT_NEAR(r[2] - r[0], 20, 1e-9);
}

TEST_F(Editing, AClickOnAnUnselectedTrackersHandleSelectsItAloneAndMovesTheWholeBox) {
  const std::vector<Tracker*> two = TrackersAt({{40, 60}, {120, 60}});
  ASSERT_EQ(two.size(), 2u);
  Tracker *a = two[0], *b = two[1];
  a->selected = 1;
  b->selected = 0;
  doc->trackers.currentTracker = a;
  // b's reference top-left handle.
  Drag({110, 50}, {{114, 52}});
  EXPECT_EQ(a->selected, 0);
  EXPECT_EQ(b->selected, 1);
  EXPECT_EQ(doc->trackers.currentTracker, b);
  const auto r = Reference(b);
  EXPECT_NEAR(r[0], 114, 1e-9) << "moved, not resized";
  EXPECT_NEAR(r[2] - r[0], 20, 1e-9);

  // With 0x400 the selection stays.
  Mouse(QK_MSG_PRESS, {40, 60}, QK_QUAL_SHIFT);
  Mouse(QK_MSG_RELEASE, {40, 60}, QK_QUAL_SHIFT);
  EXPECT_EQ(a->selected, 1);
  EXPECT_EQ(b->selected, 1);

  // A press on nothing deselects every tracker and goes on to the tool.
  Mouse(QK_MSG_PRESS, {10, 110});
  EXPECT_EQ(a->selected, 0);
  EXPECT_EQ(b->selected, 0);
  EXPECT_EQ(doc->trackers.currentTracker, nullptr);
  ASSERT_FALSE(tool.calls.empty());
  EXPECT_EQ(tool.calls[0], "down");
  Mouse(QK_MSG_RELEASE, {10, 110});
}

struct Resize {
  const char* what;
  Point press, to;
  ULONG qualifier;
  std::array<double, 4> want;  // left, top, right, bottom
};

TEST_F(Editing, HandlesResizeKeepingTheOppositeSideSquareWithShiftAndNeverBelowEight) {
  const Resize cases[] = {
      {"bottom-right", {90, 70}, {95, 72}, 0, {70, 50, 95, 72}},
      {"top-left square keeps bottom-right", {70, 50}, {60, 46}, QK_QUAL_SHIFT, {60, 40, 90, 70}},
      {"top edge", {80, 50}, {85, 44}, 0, {70, 44, 90, 70}},
      {"right edge square about the middle row", {90, 60}, {96, 60}, QK_QUAL_SHIFT, {70, 47, 96, 73}},
      {"about the centre", {90, 70}, {94, 72}, QK_QUAL_META, {68, 49, 92, 71}},
      {"never below eight", {90, 70}, {60, 40}, 0, {70, 50, 78, 58}},
      {"left edge never below eight", {70, 60}, {100, 60}, 0, {82, 50, 90, 70}},
  };
  Tracker* t = TrackerAt({80, 60});
  ASSERT_NE(t, nullptr);
  for (const Resize& c : cases) {
    PlaceReference(t, {80, 60});
    Size(t, 20, 20, 40, 40);
    Drag(c.press, {c.to}, c.qualifier);
    const auto r = Reference(t);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(r[i], c.want[i], 1e-9) << c.what << " side " << i;
  }
}

TEST_F(Editing, TheTrackBoxMovesFreelyAndKeysItsCentreLinearly) {
  Tracker* t = TrackerAt({80, 60});
  ASSERT_NE(t, nullptr);
  // Inside the track box, outside the reference: past the right edge of the frame is allowed.
  Drag({64, 66}, {{164, 66}});
  double cx, cy;
  t->GetTrackCentre(0, &cx, &cy);
  EXPECT_NEAR(cx, 180, 1e-9);
  EXPECT_NEAR(cy, 60, 1e-9);
  Keypoint* k = FindChannelKey(&t->trackXChannel, 0);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->kind, KEY_LINEAR);
  EXPECT_STREQ(FirstUndoText(doc), "Track Region Change");
  EXPECT_NEAR(At(&t->referenceXChannel), 80, 1e-9) << "the reference stays";
}

TEST_F(Editing, WhileTheReferenceIsHeldTheMagnifierReplacesTheOverlays) {
  Tracker* t = TrackerAt({80, 60});
  ASSERT_NE(t, nullptr);
  m->magnifierMode = MAGNIFIER_NORMAL;
  m->magnification = 4;
  m->OpenPalette();
  Mouse(QK_MSG_PRESS, {80, 60});
  EXPECT_FALSE(m->flags & TRACKER_MAGNIFIER_SHOWN);
  QkIdleQk(1);
  EXPECT_FALSE(m->flags & TRACKER_MAGNIFIER_SHOWN) << "not on the first idle tick";
  QkIdleQk(1);
  EXPECT_TRUE(m->flags & TRACKER_MAGNIFIER_SHOWN) << "on the second";
  EXPECT_EQ(m->dragCursor, TRACKER_POINTER_HIDDEN);
  // The red frame around the enlarged box: 20 x 4 wide around the box's centre.
  const Point c = View({80, 60});
  EXPECT_EQ(ShownAt(w->displayBitmap, (LONG)c.x - 40, (LONG)c.y), 0xFF0000u);
  // Ctrl and "+" raise the level while it shows; "-" lowers it, never below 2.
  EXPECT_EQ(Key('+', QK_QUAL_CTRL), 1);
  EXPECT_EQ(m->magnification, 5);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Key('-', QK_QUAL_CTRL), 1);
  EXPECT_EQ(m->magnification, 2);
  Mouse(QK_MSG_RELEASE, {80, 60});
  EXPECT_FALSE(m->flags & TRACKER_MAGNIFIER_SHOWN);
  EXPECT_EQ(Key('+', QK_QUAL_CTRL), 0) << "not shown: the key is not the tracker's";
  EXPECT_EQ(m->magnification, 2);

  // Dragging it shows the magnifier at once.
  m->magnification = 4;
  Mouse(QK_MSG_PRESS, {80, 60});
  Mouse(QK_MSG_MOVE, {82, 60});
  EXPECT_TRUE(m->flags & TRACKER_MAGNIFIER_SHOWN);
  Mouse(QK_MSG_RELEASE, {82, 60});
  EXPECT_FALSE(m->flags & TRACKER_MAGNIFIER_SHOWN);
  EXPECT_NEAR(At(&t->referenceXChannel), 82, 1e-9);
}

TEST_F(Editing, APathPointDraggedCorrectsTheTrackAndTheObjectThere) {
  Tracker* t = TrackerAt({80, 60});
  ASSERT_NE(t, nullptr);
  // The path leaves the boxes: its points are not under their handles.
  for (LONG f = 1; f <= 3; ++f) {
    t->SetPathPoint(f, 80 + 15 * f, 60 + 12 * f, 0.9);
    m->ApplyTrackerResults(f);
  }
  double px, py;
  t->GetShiftedOrigin(2, &px, &py);
  Drag({px, py}, {{px + 4, py - 1}, {px + 6, py - 2}});
  EXPECT_STREQ(FirstUndoText(doc), "Tracker Keypoint Change");
  double x, y;
  ASSERT_EQ(t->GetTrackedPoint(2, &x, &y), 1);
  EXPECT_NEAR(x, 110 + 6, 1e-6);
  EXPECT_NEAR(y, 84 - 2, 1e-6);
  Shape* s = ShapeOf(t->parentEntry->record->object);
  EXPECT_NEAR(EvaluateChannel(&s->xPosition, 2), 116, 1e-6) << "the object follows the corrected point";
  EXPECT_NEAR(EvaluateChannel(&s->xPosition, 1), 95, 1e-6) << "and nowhere else";
  UndoLastStep();
  ASSERT_EQ(t->GetTrackedPoint(2, &x, &y), 1);
  EXPECT_NEAR(x, 110, 1e-6);
  EXPECT_NEAR(EvaluateChannel(&s->xPosition, 2), 110, 1e-6);
}

TEST_F(Editing, NumberKeysPickATrackerAndOthersGoOnToTheTool) {
  ASSERT_EQ(TrackersAt({{20, 60}, {50, 60}, {80, 60}, {110, 60}}).size(), 4u);
  EXPECT_EQ(Key('7'), 0);
  EXPECT_EQ(tool.calls, std::vector<std::string>{"key"}) << "not the tracker's: the tool gets it";
  tool.calls.clear();
  EXPECT_EQ(Key('2'), 1);
  EXPECT_TRUE(tool.calls.empty());
  for (Tracker* t = m->NextTracker(nullptr); t; t = m->NextTracker(t)) EXPECT_EQ(t->selected, t->number == 2) << t->number;
  EXPECT_EQ(doc->trackers.currentTracker, TrackerNumber(2));
  EXPECT_EQ(Key('2', QK_QUAL_ALT), 0) << "with a modifier it is not the tracker's";
  EXPECT_EQ(Key('3', QK_QUAL_TEXT_ELSEWHERE), 0);
}

TEST_F(Editing, ArrowsNudgeTheReferenceInsideTheFrame) {
  Tracker* t = TrackerAt({80, 60});
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(Key(QK_KEY_LEFT), 1);
  EXPECT_EQ(Key(QK_KEY_DOWN), 1);
  EXPECT_NEAR(At(&t->referenceXChannel), 79, 1e-9);
  EXPECT_NEAR(At(&t->referenceYChannel), 61, 1e-9);
  EXPECT_STREQ(FirstUndoText(doc), "Reference Region Change");
  // Against the left edge there is no room: not handled, nothing moves.
  PlaceReference(t, {10, 60});
  EXPECT_EQ(Key(QK_KEY_LEFT), 0);
  EXPECT_NEAR(At(&t->referenceXChannel), 10, 1e-9);
  EXPECT_EQ(Key(QK_KEY_RIGHT), 1);
  EXPECT_NEAR(At(&t->referenceXChannel), 11, 1e-9);
}

TEST_F(Editing, DeletionRemovesTheResultAtTheFrameAndGoesToThePreviousOne) {
  Tracker* t = TrackerAt({80, 60});
  ASSERT_NE(t, nullptr);
  for (LONG f = 1; f <= 3; ++f) {
    t->SetPathPoint(f, 80 + f, 60, 0.9);
    m->ApplyTrackerResults(f);
  }
  Shape* s = ShapeOf(t->parentEntry->record->object);
  ASSERT_NE(FindChannelKey(&s->xPosition, 2), nullptr);
  GoTo(2);
  EXPECT_EQ(Key(QK_KEY_DELETE), 1);
  EXPECT_EQ(FindChannelKey(&t->shiftXChannel, 2), nullptr);
  EXPECT_EQ(FindChannelKey(&t->shiftYChannel, 2), nullptr);
  EXPECT_EQ(FindChannelKey(&s->xPosition, 2), nullptr) << "the parent's key there goes too";
  EXPECT_NE(FindChannelKey(&t->shiftXChannel, 3), nullptr);
  EXPECT_EQ(doc->currentTime, 1.0) << "to the previous result";
  // The first result: on to the next one.
  GoTo(0);
  EXPECT_EQ(Key(QK_KEY_BACKSPACE), 1);
  EXPECT_EQ(FindChannelKey(&t->shiftXChannel, 0), nullptr);
  EXPECT_EQ(doc->currentTime, 1.0);
  // A frame without a result: nothing removed, the time stays, still handled.
  GoTo(4);
  EXPECT_EQ(Key(QK_KEY_DELETE), 1);
  EXPECT_EQ(doc->currentTime, 4.0);
  EXPECT_NE(FindChannelKey(&t->shiftXChannel, 3), nullptr);
  // Without a selected tracker the key is not the tracker's.
  t->selected = 0;
  EXPECT_EQ(Key(QK_KEY_DELETE), 0);
}

TEST_F(Editing, StopWithoutARunChangesNothing) {
  ASSERT_NE(TrackerAt({80, 60}), nullptr);
  const ULONG flags = m->flags;
  const double last = m->runLastFrame;
  m->StopAnalysis();
  EXPECT_EQ(m->flags, flags);
  EXPECT_EQ(m->runLastFrame, last);
}

}  // namespace
