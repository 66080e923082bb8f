// The Timeline palette: opening and closing, its time window and buttons, the undo steps and
// change flags of its edits, the rows that stand for the document, its footage and objects
// (enable boxes, the document's length, double clicks, the row commands).
#include "engine/brush.h"
#include "palettes/colorpicker.h"
#include "timeline_scene.h"

using namespace timelinetest;
using transporttest::gAnswer;

namespace {

// Works the Timeline palette as a user would, through button ids and pointer events in its panes,
// and then checks the gadget, the document, the undo text and the posted change flags. Button runs
// the pending events before it returns, so a test can look at the result at once. Posted searches
// everything recorded in dispatches, so a test clears that list just before the action it judges.
class TimelinePalette : public TimelineScene {
 protected:
  QkPalette* Palette() { return FindPaletteQk(PALETTE_TIMELINE_ID); }
  void Button(LONG id) {
    QkSimulateClickQk(Palette(), id);
    QkRunPendingQk(100);
  }
  // FindItemQk takes only an id and looks in the current palette. The Timeline palette is
  // therefore made current for the lookup, and the one before it is put back before returning.
  bool Disabled(LONG id) {
    QkPalette* saved = GetCurrentPaletteQk();
    SetCurrentPaletteObjQk(Palette());
    const bool off = FindItemQk(id)->disabled != 0;
    SetCurrentPaletteObjQk(saved);
    return off;
  }
  // True if at least one recorded dispatch carries the flag; neither the number of dispatches nor
  // their order matters.
  bool Posted(ULONG flag) const {
    for (const auto& d : dispatches)
      if (d.flags & flag) return true;
    return false;
  }
  // Looked up afresh at each call, so it still holds when an undo has put another node in place of
  // the one a test kept. It means the right object only while that object is first in the
  // document's list.
  Shape* Front() { return ShapeOf(FirstInList(&doc->objects)); }
};

}  // namespace

TEST_F(TimelinePalette, OpensAsTheHubsFirstListenerAndKeepsItsBit) {
  // The bit is cleared first, so that finding it set below proves that opening the palette set it.
  PaletteVisibility &= ~0x200u;
  ToggleTimelinePalette();
  g = TimelinePaletteGadget;
  ASSERT_NE(g, nullptr);
  EXPECT_STREQ(QkPaletteTitleQk(Palette()), "Timeline");
  EXPECT_TRUE(PaletteVisibility & 0x200);
  auto* first = reinterpret_cast<ChangeListener*>(ChangeListeners.mlh_Head);
  EXPECT_EQ(first->priority, 100);
  EXPECT_EQ(g->endTime, 30) << "the document's 30 frames, at least 30";
  ToggleTimelinePalette();
  EXPECT_EQ(TimelinePaletteGadget, nullptr);
  EXPECT_EQ(Palette(), nullptr);
  EXPECT_FALSE(PaletteVisibility & 0x200);
  // With the palette closed, the head of the list must no longer be the listener of priority 100:
  // closing has to take it out of the hub.
  EXPECT_NE(reinterpret_cast<ChangeListener*>(ChangeListeners.mlh_Head)->priority, 100);
}

TEST_F(TimelinePalette, TheWindowFollowsTheDocumentAndTheZoomButtonsHalveAndDouble) {
  Document* longer = Open(120, "longer");
  ASSERT_EQ(CurrentDocument, longer);
  // Set before the palette opens, which must pick the time up by itself. The fraction is dropped,
  // not rounded: 57.6 gives frame 57.
  longer->currentTime = 57.6;
  OpenTimeline();
  EXPECT_EQ(g->startTime, 0);
  // The window ends at the last frame's number, 119 for 120 frames, unless that is below the
  // minimum of 30.
  EXPECT_EQ(g->endTime, 119);
  EXPECT_EQ(g->currentFrame, 57);
  struct Case {
    double start, end;
    LONG button;
    double newEnd;
  } cases[] = {{10, 60, TL_GADGET_ZOOM_IN, 40}, {0, 100, TL_GADGET_ZOOM_IN, 50}, {0, 40, TL_GADGET_ZOOM_OUT, 80}};
  // The start stays and only the end moves: 0..100 becomes 0..50, and 0..40 becomes 0..80. With a
  // start other than 0 the width is not simply halved: 10..60 is expected to become 10..40, which
  // fits 10 + 60 / 2.
  for (const Case& c : cases) {
    g->startTime = c.start, g->endTime = c.end;
    Button(c.button);
    EXPECT_EQ(g->endTime, c.newEnd) << c.start << ".." << c.end << " button " << c.button;
    EXPECT_EQ(g->startTime, c.start);
  }
}

TEST_F(TimelinePalette, TheViewButtonsAndAutoSetThePreferences) {
  ObjectNode* o = KeyedObject({2, 8}, 0, 29);
  OpenTimeline();
  // Without a selected key here, the count of 0 after the switch to the overview would prove
  // nothing.
  SelectTimelineKey(g, &ShapeOf(o)->xPosition, FindChannelKey(&ShapeOf(o)->xPosition, 2));
  Button(TL_GADGET_OVERVIEW);
  EXPECT_EQ(g->viewMode, TL_VIEW_OVERVIEW);
  EXPECT_EQ(TimelineViewMode, 0);
  EXPECT_EQ(CountTimelineSelectedKeys(g), 0) << "the key selection goes with the view";
  ToggleTimelineGraph();
  EXPECT_EQ(g->viewMode, TL_VIEW_GRAPH);
  EXPECT_EQ(TimelineViewMode, 1);
  Button(TL_GADGET_AUTO);
  EXPECT_EQ(TimelineAutoMode, 1);
  EXPECT_EQ(g->autoMode, 1);
  Button(TL_GADGET_AUTO);
  EXPECT_EQ(TimelineAutoMode, 0);
}

TEST_F(TimelinePalette, AddKeysTheHighlightedChannelsOrThePositionsOfTheSelection) {
  ObjectNode* o = KeyedObject({2}, 0, 29);
  Shape* s = ShapeOf(o);
  OpenTimeline();
  At(11);
  // The gadget keeps a current frame of its own, so it is set along with the document's time.
  g->currentFrame = 11;
  // Rotation highlighted: keyed through its object at the current frame.
  Highlight(&s->rotationChannel);
  // Counted beforehand because the channel may already have keys. One more, together with a key at
  // 11, shows that the key was added and not moved from another frame.
  const LONG before = CountChannelKeys(&s->rotationChannel);
  Button(TL_GADGET_ADD);
  EXPECT_EQ(CountChannelKeys(&s->rotationChannel), before + 1);
  EXPECT_NE(FindChannelKey(&s->rotationChannel, 11), nullptr);
  EXPECT_STREQ(FirstUndoText(doc), "Add Keypoint");
  EXPECT_EQ(FindChannelKey(&s->xPosition, 11), nullptr);
  // Nothing with a value highlighted: the selected objects' positions.
  HighlightTimelineRowOnly(g, FindTimelineRow(g, o->channels));
  Button(TL_GADGET_ADD);
  EXPECT_NE(FindChannelKey(&Front()->xPosition, 11), nullptr);
  EXPECT_NE(FindChannelKey(&Front()->yPosition, 11), nullptr);
  // The steps come back in reverse order: the first undo takes the position keys away, the second
  // the rotation key.
  UndoLastStep();
  EXPECT_EQ(FindChannelKey(&Front()->xPosition, 11), nullptr);
  UndoLastStep();
  EXPECT_EQ(FindChannelKey(&Front()->rotationChannel, 11), nullptr);
}

TEST_F(TimelinePalette, DelAndInterpolationAreStepsAndTheButtonsFollowTheSelection) {
  ObjectNode* o = KeyedObject({2, 8, 14}, 0, 29);
  Shape* s = ShapeOf(o);
  OpenTimeline();
  EXPECT_TRUE(Disabled(TL_GADGET_DELETE));
  EXPECT_TRUE(Disabled(TL_GADGET_INTERPOLATION));
  Highlight(&s->xPosition);
  EXPECT_FALSE(Disabled(TL_GADGET_INTERPOLATION));
  // The key is hit on its curve, so the height of the click comes from the channel's value at
  // frame 8.
  Click(KeyPane(), PaneX(8), PaneY(GraphY(&s->xPosition, EvaluateChannel(&s->xPosition, 8))));
  ASSERT_EQ(CountTimelineSelectedKeys(g), 1);
  EXPECT_FALSE(Disabled(TL_GADGET_DELETE));
  EXPECT_FALSE(Disabled(TL_GADGET_RESET_TANGENTS));
  Button(TL_GADGET_DELETE);
  EXPECT_EQ(Frames(&s->xPosition), (std::vector<LONG>{2, 14}));
  EXPECT_EQ(Frames(&s->yPosition), (std::vector<LONG>{0, 2, 14})) << "the selected sibling's key too";
  EXPECT_STREQ(FirstUndoText(doc), "Delete Keypoint");
  EXPECT_TRUE(Disabled(TL_GADGET_DELETE));
  UndoLastStep();
  EXPECT_EQ(Frames(&Front()->xPosition), (std::vector<LONG>{2, 8, 14}));
  // Interpolation's step is made before the dialog and stays after Cancel.
  Highlight(&Front()->xPosition);
  // Has to be in place before the button is pressed, since it is what answers the dialog that the
  // button opens.
  gAnswer = [](QkPalette* p) { QkSimulateClickQk(p, 121); };
  Button(TL_GADGET_INTERPOLATION);
  EXPECT_STREQ(FirstUndoText(doc), "Interpolation Change");
}

TEST_F(TimelinePalette, EditsPostOutlinesWhileDraggingAndRenderAtTheEnd) {
  ObjectNode* o = KeyedObject({2}, 0, 29);
  Shape* s = ShapeOf(o);
  double red = 0.5;
  SetChannelKey(&s->foreRed, 4, KEY_TAG_VALUE, &red, 0);
  OpenTimeline();
  Highlight(&s->foreRed);
  const LONG x = PaneX(4), y = PaneY(GraphY(&s->foreRed, 0.5));
  Mouse(KeyPane(), QK_MSG_PRESS, x, y);
  // Cleared after the press, so that the checks below see only what the move posted. The same is
  // done again before the release.
  dispatches.clear();
  Mouse(KeyPane(), QK_MSG_MOVE, x, y + 3);
  // A ForeColor component: the foreground is dragged, outlines only.
  EXPECT_TRUE(Posted(CHANGE_FOREGROUND_DRAGGED));
  EXPECT_TRUE(Posted(CHANGE_OUTLINES_ONLY));
  EXPECT_FALSE(Posted(CHANGE_APPEARANCE));
  // Pane y grows downwards, so 3 pixels down lower the value by 3 drag steps.
  EXPECT_NEAR(FindChannelKey(&s->foreRed, 4)->value, 0.5 - 3 * s->foreRed.range->dragStep, 1e-12);
  dispatches.clear();
  Mouse(KeyPane(), QK_MSG_RELEASE, x, y + 3);
  EXPECT_TRUE(Posted(CHANGE_FOREGROUND_SET));
  EXPECT_TRUE(Posted(CHANGE_APPEARANCE));
  // The object was re-timed: its live colour is the channel's at the current frame.
  EXPECT_DOUBLE_EQ(*s->foreRed.value, EvaluateChannel(&s->foreRed, doc->currentTime));
}

TEST_F(TimelinePalette, LengtheningAndShorteningTheDocumentsBar) {
  OpenTimeline();
  g->viewMode = TL_VIEW_OVERVIEW;
  TimelineViewMode = 0;
  At(25);
  g->currentFrame = 25;
  RedrawTimeline(g);
  const LONG screen = ShowRow(&doc->channels);
  // The middle of the row's bar, which begins 3 pixels below the top of the row. The drag that
  // follows rounds its length up to whole pixels, so that it does not fall short of 8 frames.
  const LONG bar = PaneY(screen * g->rowHeight + 3 + (g->rowHeight - 5) / 2);
  // Its end, 8 frames earlier: the document ends at 21 and its time comes back inside.
  Drag(KeyPane(), PaneX(30) + 2, bar, -(LONG)std::ceil(8 * Ppf()), 0, 1);
  // The last frame was 29, and 29 - 8 = 21. Frames 0 to 21 make the 22 of frameCount, and the
  // current time of 25 is pulled back to 21.
  EXPECT_EQ(doc->timeRange.last, 21);
  EXPECT_EQ(doc->currentTime, 21);
  EXPECT_EQ(doc->outputSettings->frameCount, 22);
  EXPECT_EQ(doc->movieRange.last, 21) << "a render ends with the document";
  EXPECT_EQ(doc->ramRange.last, 21);
  EXPECT_STREQ(FirstUndoText(doc), "Time Change");
  UndoLastStep();
  EXPECT_EQ(doc->timeRange.last, 29);
}

TEST_F(TimelinePalette, TheBackgroundRowHidesTheFootageAndRendersAgain) {
  if (!transporttest::Shell("command -v ffmpeg >/dev/null")) GTEST_SKIP() << "ffmpeg is not installed";
  const std::string movie = home.file("ramp.avi");
  ASSERT_TRUE(transporttest::Shell("ffmpeg -nostdin -y -loglevel error -f lavfi -i testsrc=size=48x36:rate=25 -frames:v 20 "
                                   "-c:v mjpeg '" + movie + "'"));
  QkFileSpec spec = MakeFileSpecQk(movie.c_str());
  Document* footage = OpenDocumentFile(spec, 0);
  // Freed before the assertions, since a failing ASSERT leaves the test at once and would skip the
  // call.
  FreeFileSpecQk(spec);
  ASSERT_NE(footage, nullptr);
  ASSERT_EQ(OpenDocumentWindow(footage), 1);
  doc = footage;
  OpenTimeline();
  Channel* background = &footage->footageChannels;
  ASSERT_NE(FindTimelineRow(g, background), nullptr);
  EXPECT_GE(g->callbacks.getRowIcon(background), 2) << "a clip of several frames";
  LONG x, y;
  SwitchPoint(background, &x, &y);
  dispatches.clear();
  // The same point is clicked twice: the first click sets DOC_NO_BACKGROUND, the second clears it.
  Click(ListPane(), x, y);
  EXPECT_TRUE(footage->flags & DOC_NO_BACKGROUND);
  EXPECT_TRUE(Posted(CHANGE_CURRENT_TIME)) << "the frame is rendered again";
  EXPECT_EQ(GetTimelineTrackEnabled(background), 0);
  Click(ListPane(), x, y);
  EXPECT_FALSE(footage->flags & DOC_NO_BACKGROUND);
}

TEST_F(TimelinePalette, ADoubleClickOnForeColorInAlphaModeEditsOneGreyForAllThree) {
  ObjectNode* o = KeyedObject({2}, 0, 29);
  Shape* s = ShapeOf(o);
  s->channelMode = 6;  // Alpha
  const double rgb[3] = {0.2, 0.4, 0.6};
  Channel* parts[3] = {&s->foreRed, &s->foreGreen, &s->foreBlue};
  for (int i = 0; i < 3; ++i) {
    // Old keys go first, so that each channel has a single key at frame 0 and still has that value
    // at frame 9.
    FreeChannelKeys(parts[i]);
    double v = rgb[i];
    SetChannelKey(parts[i], 0, KEY_TAG_VALUE, &v, 0);
  }
  OpenTimeline();
  At(9);
  g->currentFrame = 9;
  // Not a value the test accepts, so the check for 40 also fails if the picker never opens.
  double shown = -1;
  // Reads the slider before moving it. The mean of 0.2, 0.4 and 0.6 is 0.4, shown as 40 on the
  // picker's scale, and the 70 set here becomes 0.7 in all three channels.
  gAnswer = [&shown](QkPalette* p) {
    SetCurrentPaletteObjQk(p);
    shown = GetGadgetValueQk(PICKER_ALPHA);
    QkSimulateGadgetQk(p, PICKER_ALPHA, 70, QK_QUAL_RELEASED);
    QkSimulateClickQk(p, PICKER_OK);
  };
  LONG x, y;
  NamePoint(&s->foreGroup, &x, &y);
  // A full click comes first, and then the press marked as double, in the order a real double
  // click arrives.
  Click(ListPane(), x, y);
  Mouse(ListPane(), QK_MSG_PRESS, x, y, QK_QUAL_DOUBLE);
  Mouse(ListPane(), QK_MSG_RELEASE, x, y);
  EXPECT_NEAR(shown, 40, 1e-9) << "the grey of the three";
  for (Channel* c : {&s->foreRed, &s->foreGreen, &s->foreBlue}) {
    ASSERT_NE(FindChannelKey(c, 9), nullptr) << c->name;
    EXPECT_NEAR(EvaluateChannel(c, 9), 0.7, 1e-9) << c->name;
  }
}

TEST_F(TimelinePalette, ObjectRowsAreCutCopiedPastedAndDeletedWithTheirSteps) {
  ObjectNode* a = KeyedObject({2}, 0, 29);
  // A second object makes the counts telling: 2 at first, 3 after the paste, 2 after the delete
  // and 3 after the undo.
  KeyedObject({2}, 0, 29);
  OpenTimeline();
  LONG x, y;
  NamePoint(a->channels, &x, &y);
  Click(ListPane(), x, y);
  ASSERT_EQ(GetEditTarget(), &g->rowTarget);
  EditTarget* t = GetEditTarget();
  // Copy: the object onto the object clipboard, Paste through the document windows' paste.
  t->copy(g);
  ASSERT_EQ(CountListQk(&ObjectClipboard), 1);
  EXPECT_TRUE(t->state(t->context) & EDIT_PASTE);
  t->paste(g);
  EXPECT_EQ(velmotest::CountTopLevel(), 3);
  // Delete, as the Edit menu sends it: the step's name first.
  NamePoint(a->channels, &x, &y);
  Click(ListPane(), x, y);
  // Taken while the object still exists. After the delete the pointer must not be used, so the
  // later lookups go by id.
  const LONG id = ObjectId(a);
  t->namedStep("Delete");
  t->clear(g);
  EXPECT_EQ(velmotest::CountTopLevel(), 2);
  EXPECT_EQ(FindObjectById(id), nullptr);
  EXPECT_STREQ(FirstUndoText(doc), "Delete");
  bool rowLeft = false;
  // Each row overwrites rowLeft, so the result is also returned: a match lasts only if the walk
  // stops at it.
  timeline::ForEachRow(&g->rows, [&](TimelineRow* r) { return rowLeft = r->channelId == id; });
  EXPECT_FALSE(rowLeft) << "the rows were built again";
  UndoLastStep();
  EXPECT_EQ(velmotest::CountTopLevel(), 3);
  EXPECT_NE(FindObjectById(id), nullptr);
}

// The palette takes the keyboard from the document's window, which then gives up its work
// buffers: the stroke must still be painted where the new animation puts it.
TEST_F(TimelinePalette, AKeyDraggedInTimeShowsTheStrokeWhereTheNewAnimationPutsIt) {
  // Pure red, so that the stroke can be found again by colour in the rendered frame.
  ForegroundColor = {1, 0, 0, 1};
  ObjectNode* o = velmotest::DrawStroke({{6, 18}, {14, 18}});
  Shape* s = ShapeOf(o);
  FreeChannelKeys(&s->xPosition);
  double x0 = 4, x20 = 30;
  SetChannelKey(&s->xPosition, 0, KEY_TAG_VALUE, &x0, 0);
  SetChannelKey(&s->xPosition, 20, KEY_TAG_VALUE, &x20, 0);
  o->timeRange[2] = 29;
  // At frame 20 the stroke stands exactly on its second key, x 30, which is the position that the
  // first count of pixels records.
  SeekDocumentTime(20, 0);
  OpenTimeline();
  QkRunPendingQk(100);
  // The precondition of the whole test: with the buffers still there, the case it is for would not
  // arise.
  ASSERT_EQ(doc->coverageBuffer, nullptr) << "the window gave its buffers up as the palette took the keyboard";
  g->viewMode = TL_VIEW_OVERVIEW;
  TimelineViewMode = 0;
  RedrawTimeline(g);
  // The red pixels of the frame and the leftmost of them.
  auto red = [this](LONG* left) {
    QkBitmap* b = doc->currentFrameBuffer->frame;
    LONG n = 0;
    *left = b->width;
    for (LONG y = 0; y < b->height; ++y)
      for (LONG x = 0; x < b->width; ++x) {
        const UBYTE* p = b->base + (size_t)y * b->rowBytes + (size_t)x * 4;
        // Red is the second byte of a pixel, followed by green and blue. Only strong red counts,
        // so blended edge pixels can drop out, which is why the comparisons below allow some
        // tolerance.
        if (p[1] > 200 && p[2] < 60 && p[3] < 60) ++n, *left = std::min(*left, x);
      }
    return n;
  };
  LONG leftBefore = 0, leftAfter = 0;
  const LONG before = red(&leftBefore);
  ASSERT_GT(before, 0);
  const LONG line = PaneY(ShowRow(&s->xPosition) * g->rowHeight + 8);
  // Moves the key from frame 20 to 25. The length is rounded up to whole pixels so that the drag
  // reaches the fifth frame.
  Drag(KeyPane(), PaneX(20), line, (LONG)std::ceil(5 * Ppf()), 0, 1);
  ASSERT_NE(FindChannelKey(&s->xPosition, 25), nullptr);
  // At frame 20 the stroke is on its way now: x 4 + 26 x 20 / 25 = 24.8 instead of 30.
  EXPECT_DOUBLE_EQ(*s->xPosition.value, 4 + 26.0 * 20 / 25);
  const LONG after = red(&leftAfter);
  EXPECT_NEAR(after, before, before / 5) << "the whole stroke is there, moved";
  // The stroke moves 5.2 to the left, while pixels are whole, hence the tolerance of 1.
  EXPECT_NEAR(leftAfter - leftBefore, 24.8 - 30, 1.0);
  // Copied out because the frame is read again after the next render. The two copies must then
  // agree byte for byte.
  const std::vector<UBYTE> dragged(doc->currentFrameBuffer->frame->base,
                                   doc->currentFrameBuffer->frame->base + (size_t)doc->currentFrameBuffer->frame->rowBytes * 36);
  RenderFrame(1, 0, 1, 0x7fffffff);
  const std::vector<UBYTE> full(doc->currentFrameBuffer->frame->base,
                                doc->currentFrameBuffer->frame->base + (size_t)doc->currentFrameBuffer->frame->rowBytes * 36);
  EXPECT_EQ(full, dragged) << "the render after the drag is a full render of the animation";
}
