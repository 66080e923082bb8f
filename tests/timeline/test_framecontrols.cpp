// The Frame Controls palette as the user works it: its buttons send their transport codes,
// the stop buttons stand in the play buttons' places while playing, the loop switch, the key
// buttons follow the current object, and the time display scrubs, jogs to keys and opens Go
// To Time.
#include "app/menubar.h"
#include "transport_scene.h"

using namespace transporttest;

namespace {

// Each test starts with the palette already open and held in palette. The helpers look gadgets up
// by id on every call instead of keeping item pointers, so they still work after a test closes and
// rebuilds the palette, provided palette is fetched again.
class FrameControls : public TransportScene {
 protected:
  void SetUp() override {
    TransportScene::SetUp();
    // The same call opens and closes the palette, so this counts on it being closed when the scene
    // has been set up. Otherwise the lookup below would find nothing.
    ToggleFrameControlsPalette();
    palette = FindPaletteQk(4);
    ASSERT_NE(palette, nullptr);
  }
  // FindItemQk takes only an id and searches the current palette, so the palette is made current
  // before every lookup.
  QkItem* Item(LONG id) {
    SetCurrentPaletteObjQk(palette);
    return FindItemQk(id);
  }
  bool Shown(LONG id) { return QkGadgetShownQk(Item(id)) != 0; }
  // The time display shows the frame, as after a time change.
  void ShowTime(double frame) {
    // The item returned is not needed. The call is there to make the palette current, because
    // SetGadgetStateQk too is given only an id.
    Item(FC_TIME);
    SetGadgetStateQk(FC_TIME, frame);
  }
  // Pending work is run before returning, so a test can check the effect of the click on the next
  // line.
  void Click(LONG id) {
    QkSimulateClickQk(palette, id);
    QkRunPendingQk(20);
  }
  // Mouse messages to the time display as its widget sends them, delivered.
  void Mouse(UWORD message, LONG x, ULONG qualifier = 0) { QkSimulateMouseQk(Item(FC_TIME), message, x, 15, qualifier); }
  // Mouse does not run pending work itself, so a test sends its press, moves and release and then
  // calls this before checking the time.
  void Deliver() { QkRunPendingQk(1000); }
  // The layout report is added as a failure here, so a failed count comes with the text that
  // explains it.
  LONG Faults() {
    char report[2000];
    const LONG n = QkCheckPaletteLayoutQk(palette, report, sizeof report);
    if (n) ADD_FAILURE() << report;
    return n;
  }
  // All the helpers work on this pointer, so a test that toggles the palette shut and open again
  // must look it up anew.
  QkPalette* palette = nullptr;
};

}  // namespace

TEST_F(FrameControls, OpeningAndClosingKeepTheBitAndTheWindowMenuInStep) {
  // SetUp left the palette open. Closing it directly and then zeroing PaletteVisibility gives the
  // toggle a known start: no palette and no bits set.
  ClosePaletteQk(palette);
  BuildMenuBar();
  PaletteVisibility = 0;
  ToggleFrameControlsPalette();
  palette = FindPaletteQk(4);
  ASSERT_NE(palette, nullptr);
  EXPECT_STREQ(QkPaletteTitleQk(palette), "Frame Controls");
  EXPECT_EQ(PaletteKindQk(palette), QK_WIN_BAR);
  EXPECT_EQ(PaletteVisibility, 0x400u);
  // The menu text names what the next toggle will do, so it reads Hide while the palette is open
  // and Show once it is closed.
  EXPECT_STREQ(MenuItemTextQk(211), "Hide &Frame Controls");
  ToggleFrameControlsPalette();
  EXPECT_EQ(FindPaletteQk(4), nullptr);
  EXPECT_EQ(PaletteVisibility, 0u);
  EXPECT_STREQ(MenuItemTextQk(211), "Show &Frame Controls");
  // Leaves the palette open and the pointer valid again, as SetUp did.
  ToggleFrameControlsPalette();
  palette = FindPaletteQk(4);
}

TEST_F(FrameControls, EachButtonSendsItsCode) {
  // The object has keys at 5, 12 and 20, so from frame 17 the previous key is 12 and the next is
  // 20.
  KeyedObject({5, 12, 20}, 2, 25);
  struct Row {
    LONG gadget;
    double from, after;
  } rows[] = {
      {FC_FIRST_FRAME, 17, 0}, {FC_PREVIOUS_FRAME, 17, 16}, {FC_NEXT_FRAME, 17, 18}, {FC_LAST_FRAME, 17, 29},
      {FC_PREVIOUS_KEY, 17, 12}, {FC_NEXT_KEY, 17, 20},
  };
  for (const Row& r : rows) {
    // Every row goes back to its own start frame, so one button's result does not feed into the
    // next.
    At(r.from);
    Click(r.gadget);
    EXPECT_DOUBLE_EQ(doc->currentTime, r.after) << "gadget " << r.gadget;
  }
  // Play forward, and stop with the stop button in its place.
  Click(FC_PLAY_FORWARD);
  EXPECT_EQ(PlayState, PLAY_FORWARD);
  EXPECT_EQ(PlayScrubMode, 0);
  ASSERT_TRUE(Shown(FC_STOP_FORWARD));
  Click(FC_STOP_FORWARD);
  EXPECT_EQ(PlaybackJob, nullptr);
  EXPECT_EQ(PlayState, PLAY_STOPPED);
  // With the alternate key the play buttons scrub-play.
  QkSimulateGadgetQk(palette, FC_PLAY_BACKWARD, 0, QK_QUAL_RELEASED | QK_QUAL_ALT);
  EXPECT_EQ(PlayState, PLAY_BACKWARD);
  EXPECT_EQ(PlayScrubMode, 1);
  Click(FC_STOP_BACKWARD);
  QkSimulateGadgetQk(palette, FC_PLAY_FORWARD, 0, QK_QUAL_RELEASED | QK_QUAL_ALT);
  EXPECT_EQ(PlayState, PLAY_FORWARD);
  EXPECT_EQ(PlayScrubMode, 1);
}

TEST_F(FrameControls, StopButtonsStandInThePlayButtonsPlaces) {
  // Measured while stopped, when both play buttons are shown; the later checks compare against
  // these places.
  const LONG nextX = Item(FC_NEXT_FRAME)->x, forwardX = Item(FC_PLAY_FORWARD)->x, backwardX = Item(FC_PLAY_BACKWARD)->x;
  EXPECT_FALSE(Shown(FC_STOP_BACKWARD));
  EXPECT_FALSE(Shown(FC_STOP_FORWARD));
  EXPECT_EQ(Faults(), 0);
  // The command is run directly, not by a click, which shows that the buttons follow the play
  // state and not their own presses.
  RunTransportCommand(TRANSPORT_PLAY_FORWARD);
  EXPECT_FALSE(Shown(FC_PLAY_FORWARD));
  ASSERT_TRUE(Shown(FC_STOP_FORWARD));
  EXPECT_EQ(Item(FC_STOP_FORWARD)->x, forwardX);
  // The play forward button is hidden by now, so the height is compared with the play backward
  // button, which is still shown in the same row.
  EXPECT_EQ(Item(FC_STOP_FORWARD)->y, Item(FC_PLAY_BACKWARD)->y);
  EXPECT_EQ(Item(FC_NEXT_FRAME)->x, nextX) << "the buttons after it keep their places";
  EXPECT_EQ(Faults(), 0);
  // Playback turns round without a stop between, so the forward pair must swap back at the same
  // time as the backward pair swaps over.
  RunTransportCommand(TRANSPORT_PLAY_BACKWARD);
  EXPECT_TRUE(Shown(FC_PLAY_FORWARD));
  ASSERT_TRUE(Shown(FC_STOP_BACKWARD));
  EXPECT_FALSE(Shown(FC_PLAY_BACKWARD));
  EXPECT_EQ(Item(FC_STOP_BACKWARD)->x, backwardX);
  EXPECT_EQ(Item(FC_PLAY_FORWARD)->x, forwardX);
  EXPECT_EQ(Item(FC_NEXT_FRAME)->x, nextX);
  EXPECT_EQ(Faults(), 0);
  RunTransportCommand(TRANSPORT_STOP);
  EXPECT_TRUE(Shown(FC_PLAY_BACKWARD));
  EXPECT_TRUE(Shown(FC_PLAY_FORWARD));
  EXPECT_FALSE(Shown(FC_STOP_BACKWARD));
}

TEST_F(FrameControls, TheLoopButtonsSwitchLoopPlay) {
  ASSERT_FALSE(OptionFlags & OPT_LOOP_PLAY);
  EXPECT_TRUE(Shown(FC_LOOP_OFF));
  EXPECT_FALSE(Shown(FC_LOOP_ON));
  const LONG loopX = Item(FC_LOOP_OFF)->x, timeX = Item(FC_TIME)->x;
  // The loop buttons are named for the state they show, not for what they do: FC_LOOP_OFF is
  // visible while looping is off, and clicking it turns looping on.
  Click(FC_LOOP_OFF);
  EXPECT_TRUE(OptionFlags & OPT_LOOP_PLAY);
  EXPECT_FALSE(Shown(FC_LOOP_OFF));
  ASSERT_TRUE(Shown(FC_LOOP_ON));
  EXPECT_EQ(Item(FC_LOOP_ON)->x, loopX);
  EXPECT_EQ(Item(FC_TIME)->x, timeX);
  EXPECT_EQ(Faults(), 0);
  Click(FC_LOOP_ON);
  EXPECT_FALSE(OptionFlags & OPT_LOOP_PLAY);
  EXPECT_TRUE(Shown(FC_LOOP_OFF));
  EXPECT_EQ(Item(FC_TIME)->x, timeX);
  // Built again with LoopPlay on, it shows the other button.
  OptionFlags |= OPT_LOOP_PLAY;
  // The first toggle closes the palette and the second builds it again. The flag was set directly,
  // without a click, so the right button can only come from reading the flag.
  ToggleFrameControlsPalette();
  ToggleFrameControlsPalette();
  palette = FindPaletteQk(4);
  EXPECT_TRUE(Shown(FC_LOOP_ON));
  EXPECT_FALSE(Shown(FC_LOOP_OFF));
}

TEST_F(FrameControls, TheKeyButtonsNeedACurrentObject) {
  EXPECT_TRUE(Item(FC_PREVIOUS_KEY)->disabled);
  EXPECT_TRUE(Item(FC_NEXT_KEY)->disabled);
  // KeyedObject also makes its object the current one, which is why the buttons become enabled
  // without a separate selection call.
  ObjectNode* o = KeyedObject({4}, 0, 9);
  EXPECT_FALSE(Item(FC_PREVIOUS_KEY)->disabled) << "at the selection change";
  EXPECT_FALSE(Item(FC_NEXT_KEY)->disabled);
  SelectObjectOnly(nullptr);
  EXPECT_TRUE(Item(FC_NEXT_KEY)->disabled);
  SelectObjectOnly(o);
  EXPECT_FALSE(Item(FC_NEXT_KEY)->disabled);
}

TEST_F(FrameControls, DraggingTheTimeScrubsFrameByFrameAndEndsWithAFullRender) {
  At(3);
  ShowTime(3);
  Mouse(QK_MSG_PRESS, 40);
  // One count of movement is one frame: 25 moves from x 40 to 65 take the time from 3 through 4, 5
  // and so on to 28.
  for (LONG x = 41; x <= 65; ++x) Mouse(QK_MSG_MOVE, x);
  Mouse(QK_MSG_RELEASE, 65);
  Deliver();
  std::vector<double> scrubbed;
  for (LONG f = 4; f <= 28; ++f) scrubbed.push_back(f);
  EXPECT_EQ(TimesWith(CHANGE_TIME_SCRUBBED), scrubbed);
  // Only the release sends the full time change, once, with the frame where the drag ended.
  EXPECT_EQ(TimesWith(CHANGE_CURRENT_TIME), std::vector<double>{28});
  EXPECT_DOUBLE_EQ(doc->currentTime, 28);
  // Past the end it stops at the last frame.
  dispatches.clear();
  Mouse(QK_MSG_PRESS, 40);
  // Five counts from frame 28 would give 33, so the time is held at 29, the last frame.
  Mouse(QK_MSG_MOVE, 45);
  Mouse(QK_MSG_RELEASE, 45);
  Deliver();
  EXPECT_DOUBLE_EQ(doc->currentTime, 29);
  EXPECT_EQ(Item(FC_TIME)->value, 29);
}

TEST_F(FrameControls, WithTheConstrainKeyTheTimeJogsToKeys) {
  KeyedObject({5, 12, 20}, 2, 25);
  At(3);
  ShowTime(3);
  Mouse(QK_MSG_PRESS, 40, QK_QUAL_SHIFT);
  Mouse(QK_MSG_MOVE, 50, QK_QUAL_SHIFT);  // 10 counts: nothing yet
  Deliver();
  EXPECT_DOUBLE_EQ(doc->currentTime, 3);
  EXPECT_TRUE(TimesWith(CHANGE_TIME_SCRUBBED).empty());
  // Distance is counted from the press at 40, so 51 is 11 counts and steps from frame 3 to the key
  // at 5. At 62 it is 22 counts, a second step, and coming back to 51 undoes that one.
  Mouse(QK_MSG_MOVE, 51, QK_QUAL_SHIFT);  // the 11th: the next key
  Deliver();
  EXPECT_DOUBLE_EQ(doc->currentTime, 5);
  Mouse(QK_MSG_MOVE, 62, QK_QUAL_SHIFT);  // 11 more: the key after it
  Deliver();
  EXPECT_DOUBLE_EQ(doc->currentTime, 12);
  Mouse(QK_MSG_MOVE, 51, QK_QUAL_SHIFT);  // 11 back: the key before
  Deliver();
  EXPECT_DOUBLE_EQ(doc->currentTime, 5);
  Mouse(QK_MSG_RELEASE, 51, QK_QUAL_SHIFT);
  Deliver();
  // The frames between keys are never scrubbed; each step sends just the key it lands on.
  EXPECT_EQ(TimesWith(CHANGE_TIME_SCRUBBED), (std::vector<double>{5, 12, 5}));
  EXPECT_EQ(TimesWith(CHANGE_CURRENT_TIME), std::vector<double>{5});
}

TEST_F(FrameControls, AClickOnTheTimeOpensGoToTime) {
  At(6);
  std::vector<std::string> shown;
  // The dialog opens while Deliver runs, so its answer has to be in place before the mouse
  // messages are sent. Gadget 200 is the time field and 120 is OK.
  gAnswer = [&shown](QkPalette* p) {
    shown.push_back(QkPaletteTitleQk(p));
    QkSimulateTypingQk(p, 200, "14");
    QkSimulateClickQk(p, 120);
  };
  // A press and release at the same x with no move between counts as a click, not a drag.
  Mouse(QK_MSG_PRESS, 40);
  Mouse(QK_MSG_RELEASE, 40);
  Deliver();
  EXPECT_EQ(shown, std::vector<std::string>{"Go To Time"});
  EXPECT_DOUBLE_EQ(doc->currentTime, 14);
}

TEST_F(FrameControls, WhilePlayingTheTimeDisplayWaitsUnlessUpdateUIIsOn) {
  At(10);
  ShowTime(10);
  ResetClock();
  RunTransportCommand(TRANSPORT_PLAY_FORWARD);
  // A frame lasts 40 on the clock, which was reset before playing. Starting at frame 10, the steps
  // at 40, 80 and 120 reach 11, 12 and 13.
  StepAt(40);
  ASSERT_DOUBLE_EQ(doc->currentTime, 11);
  EXPECT_EQ(Item(FC_TIME)->value, 10) << "skipped while the frame job runs";
  OptionFlags |= OPT_PLAY_UPDATE_UI;
  StepAt(80);
  EXPECT_EQ(Item(FC_TIME)->value, 12);
  // With the flag off again, the step to 13 leaves the display behind, so the value checked after
  // the stop must come from the stop itself.
  OptionFlags &= ~OPT_PLAY_UPDATE_UI;
  StepAt(120);
  RunTransportCommand(TRANSPORT_STOP);
  EXPECT_EQ(Item(FC_TIME)->value, 13) << "the stop's full render brings it up to date";
}
