// The keyframe dialogs answered as a user answers them: Set Interpolation's choices, Numerical
// Input's conversions, limits, Reset and OK (which writes the live values and keys nothing),
// and Go To Time's absolute and relative times.
#include "transport_scene.h"

using namespace transporttest;

namespace {

// The dialog's gadget state, read while it is up.
double State(QkPalette* p, LONG id) {
  // GetGadgetValueQk is given only an id and reads the current palette, so the dialog is made
  // current first.
  SetCurrentPaletteObjQk(p);
  return GetGadgetValueQk(id);
}
// The item is used without a null check, so the id must exist in the dialog.
bool Disabled(QkPalette* p, LONG id) {
  SetCurrentPaletteObjQk(p);
  return FindItemQk(id)->disabled != 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Set Interpolation

TEST_F(TransportScene, SetInterpolationSelectsTheRecordsKindAndGreysExtrapolateForKeypoints) {
  struct Row {
    LONG kind;
    LONG selected;  // the radio shown set, 0 for none
  } rows[] = {{KEY_CONSTANT, 101}, {KEY_LINEAR, 102}, {KEY_CUBIC, 103}, {KEY_HERMITE, 104},
              {INTERPOLATION_KEEP, 105}, {KEY_CATMULL, 0}, {KEY_BSPLINE, 0}};
  for (const Row& r : rows) {
    // The fields are the kind, whether to apply to channels, and extrapolate. A zero in the second
    // means the selected keypoints, which is what greys out Extrapolate.
    SetInterpolationRecord record{r.kind, 0, 0};
    std::vector<LONG> on;
    bool greyed = false;
    // The answer runs while the dialog is up, inside the call below. Gadget state is therefore
    // copied into locals here and checked after the dialog has returned.
    gAnswer = [&](QkPalette* p) {
      for (LONG id = 101; id <= 105; ++id)
        if (State(p, id) != 0) on.push_back(id);
      greyed = Disabled(p, 123);
      QkSimulateClickQk(p, 121);
    };
    EXPECT_EQ(RunSetInterpolationDialog(&record), 0);
    // Catmull and B-spline have no radio of their own, so for them the list must be empty.
    EXPECT_EQ(on, r.selected ? std::vector<LONG>{r.selected} : std::vector<LONG>{}) << "kind " << r.kind;
    EXPECT_TRUE(greyed) << "applying to keypoints";
    EXPECT_EQ(record.kind, r.kind) << "Cancel changes nothing";
  }
}

TEST_F(TransportScene, SetInterpolationOkKeepsWhatWasClicked) {
  // Mixed kinds come in as Current Settings; Linear, then Current Settings: no kind change.
  SetInterpolationRecord record{INTERPOLATION_KEEP, 1, 0};
  bool enabledForChannels = false, greyedForKeypoints = false;
  gAnswer = [&](QkPalette* p) {
    // Read before anything is clicked, while the record still applies to channels; the click on
    // 106 further down changes that.
    enabledForChannels = !Disabled(p, 123);
    QkSimulateClickQk(p, 102);
    QkSimulateClickQk(p, 105);
    // Extrapolate has to be clicked before 106, because choosing the keypoints disables it.
    QkSimulateClickQk(p, 123);
    QkSimulateClickQk(p, 106);
    // The greying is an effect of the click on 106, so pending work is run before the state is
    // read.
    QkRunPendingQk(20);
    greyedForKeypoints = Disabled(p, 123);
    QkSimulateClickQk(p, 120);
  };
  EXPECT_EQ(RunSetInterpolationDialog(&record), 1);
  EXPECT_TRUE(enabledForChannels);
  EXPECT_TRUE(greyedForKeypoints) << "Selected Keypoints greys out Extrapolate";
  EXPECT_EQ(record.kind, INTERPOLATION_KEEP);
  EXPECT_EQ(record.applyToChannels, 0);
  // Extrapolate was ticked before it was greyed out, and OK still returns it as ticked.
  EXPECT_EQ(record.extrapolate, 1);
  // Bezier to the selected channels, by the Okay key.
  record = {KEY_LINEAR, 0, 0};
  gAnswer = [](QkPalette* p) {
    QkSimulateClickQk(p, 104);
    QkSimulateClickQk(p, 107);
    velmotest::PostKeyCommand(p, QK_CMD_OKAY);
  };
  EXPECT_EQ(RunSetInterpolationDialog(&record), 1);
  EXPECT_EQ(record.kind, KEY_HERMITE);
  EXPECT_EQ(record.applyToChannels, 1);
}

// ---------------------------------------------------------------------------------------
// Numerical Input

namespace {

// Opacity: 0..1 shown as percent; a position shown with an offset and a scale.
ChannelRange gOpacityRange = {RANGE_LIMITED, 0, 1, 1, '%', 0.1, 0, 1, 100, 0.01, 0, nullptr};
// The offset is 10, the scale 0.5 and the factor 1, so a stored 30 is shown as (30 + 10) x 0.5 x 1
// = 20.
ChannelRange gShiftedRange = {0, -1000, 1000, 2, 0, 1, 10, 0.5, 1, 1, 0, nullptr};

// The channels point at the value members of this same object, so it must not be copied and must
// outlive the dialog. Live and stored values differ (0.25 against 0.5, 30 against -6), so a test
// can tell Reset from Cancel.
struct Channels {
  double opacity = 0.25, position = 30, locked = 7;
  Channel a{}, b{}, c{};
  Channels() {
    a.name = "Opacity", a.value = &opacity, a.range = &gOpacityRange, a.storedValue = 0.5;
    b.name = "Position", b.value = &position, b.range = &gShiftedRange, b.storedValue = -6;
    c.name = "Locked", c.value = &locked, c.flags = CHANNEL_LOCKED;
  }
};

}  // namespace

// Fields are numbered from 200 in the order of the channels passed. The locked channel comes
// third, so 202 is the id that must be missing.
TEST_F(TransportScene, NumericalInputShowsDisplayValuesAndOkWritesLimitedValuesUnkeyed) {
  Channels ch;
  std::vector<double> shownAtStart;
  std::vector<std::string> labels;
  double afterTyping = 0;
  bool lockedField = true, reset = true;
  gAnswer = [&](QkPalette* p) {
    shownAtStart = {State(p, 200), State(p, 201)};
    SetCurrentPaletteObjQk(p);
    labels = {QkGadgetLabelQk(FindItemQk(200)), QkGadgetLabelQk(FindItemQk(201))};
    lockedField = FindItemQk(202) != nullptr;
    reset = FindItemQk(122) != nullptr;
    // Far above the opacity limit of 1, which is 100 in the percent shown.
    QkSimulateTypingQk(p, 200, "1e9");
    // The typed value is limited when pending work runs, so this must come before the field is
    // read back.
    QkRunPendingQk(20);
    afterTyping = State(p, 200);
    QkSimulateTypingQk(p, 201, "25");
    QkSimulateClickQk(p, 120);
  };
  EXPECT_EQ(RunNumericalInputDialog("Edit", &ch.a, &ch.b, &ch.c), 1);
  // (value + offset) x scale x factor.
  EXPECT_EQ(shownAtStart, (std::vector<double>{25, 20}));
  EXPECT_EQ(labels, (std::vector<std::string>{"Opacity", "Position"}));
  EXPECT_FALSE(lockedField) << "a locked channel is left out";
  EXPECT_FALSE(reset) << "no Reset without its tag";
  EXPECT_DOUBLE_EQ(afterTyping, 100) << "the field shows the limit at once";
  EXPECT_DOUBLE_EQ(ch.opacity, 1.0);
  // OK undoes the display conversion: a typed 25 is divided by the scale and the offset is taken
  // off, which gives 40.
  EXPECT_DOUBLE_EQ(ch.position, 25 / 0.5 - 10);
  EXPECT_DOUBLE_EQ(ch.locked, 7);
  EXPECT_EQ(CountChannelKeys(&ch.a), 0) << "the dialog keys nothing";
  EXPECT_EQ(CountChannelKeys(&ch.b), 0);
}

TEST_F(TransportScene, NumericalInputCancelWritesNothingAndResetRestoresTheStoredValues) {
  Channels ch;
  gAnswer = [](QkPalette* p) {
    QkSimulateTypingQk(p, 200, "60");
    QkSimulateClickQk(p, 121);
  };
  EXPECT_EQ(RunNumericalInputDialog(nullptr, &ch.a, &ch.b, nullptr), 0);
  // The typed 60 stayed in the dialog; live values are written only when it ends with OK or Reset.
  EXPECT_DOUBLE_EQ(ch.opacity, 0.25);
  EXPECT_DOUBLE_EQ(ch.position, 30);
  // Escape is Cancel too.
  gAnswer = [](QkPalette* p) {
    QkSimulateTypingQk(p, 200, "60");
    velmotest::PostKeyCommand(p, QK_CMD_CANCEL);
  };
  EXPECT_EQ(RunNumericalInputDialog(nullptr, &ch.a, nullptr, nullptr), 0);
  EXPECT_DOUBLE_EQ(ch.opacity, 0.25);
  // Reset: the stored values, and the dialog closes as OK.
  std::string title;
  gAnswer = [&title](QkPalette* p) {
    title = QkPaletteTitleQk(p);
    QkSimulateTypingQk(p, 200, "60");
    QkSimulateClickQk(p, 122);
  };
  // The tag list after the channels asks for the Reset button, and the closing 0 ends it. Reset
  // returns 1 like OK, but the typed 60 is dropped in favour of the stored values.
  EXPECT_EQ(RunNumericalInputDialog(nullptr, &ch.a, &ch.b, nullptr, NUMERIC_TAG_RESET, 1, 0), 1);
  // With no title passed, the dialog uses this one.
  EXPECT_EQ(title, "Numerical Input");
  EXPECT_DOUBLE_EQ(ch.opacity, 0.5);
  EXPECT_DOUBLE_EQ(ch.position, -6);
}

TEST_F(TransportScene, NumericalInputWithNothingToEditShowsNothing) {
  Channels ch;
  bool shown = false;
  // The answer clicks Cancel so that a dialog opened against expectation would close again and be
  // caught by the flag.
  gAnswer = [&shown](QkPalette* p) {
    shown = true;
    QkSimulateClickQk(p, 121);
  };
  // The only channel given is locked, so there is no field to show and the call returns 0 at once.
  EXPECT_EQ(RunNumericalInputDialog(nullptr, nullptr, &ch.c, nullptr), 0);
  EXPECT_FALSE(shown);
  // A gadget asks for its channel with flag 0x10 of its record; others get nothing.
  InitPaletteQk();
  // Builds a small palette with a single custom gadget, to stand as the owner that asks for the
  // dialog.
  InitGroupQk();
  const TagItem custom[] = {{QK_TAG_WIDTH, 20}, {QK_TAG_HEIGHT, 20}, {TAG_DONE, 0}};
  QkItem* gadget = AddGadgetQk(1, QK_POS_FIRST, 0, QK_GK_CUSTOM, 0, nullptr, custom);
  EndGroupQk(1, QK_POS_FIRST, 0, nullptr, nullptr);
  QkPalette* owner = EndPaletteQk(90, "Parameters", nullptr);
  const TagItem floating[] = {{QK_TAG_WINDOW_KIND, QK_WIN_FLOATING}, {TAG_DONE, 0}};
  DisplayPaletteQk(floating);
  ULONG record = 0;
  *GetCustomStructQk(gadget) = &record;
  // The record is still 0, without the 0x10 flag, so the call returns 0 and no dialog appears.
  EXPECT_EQ(RunNumericalInputDialog(gadget, &ch.a), 0);
  EXPECT_FALSE(shown);
  record = 0x10;
  gAnswer = [&shown](QkPalette* p) {
    shown = true;
    QkSimulateTypingQk(p, 200, "40");
    QkSimulateClickQk(p, 120);
  };
  EXPECT_EQ(RunNumericalInputDialog(gadget, &ch.a), 1);
  EXPECT_TRUE(shown);
  // The typed 40 is a percentage, so the channel receives 0.4.
  EXPECT_DOUBLE_EQ(ch.opacity, 0.4);
  *GetCustomStructQk(gadget) = nullptr;
  // The record is a local variable, so the gadget's pointer to it is cleared before its palette is
  // closed.
  ClosePaletteQk(owner);
}

TEST_F(TransportScene, NumericalInputForOneNumberGivesTheNumberTyped) {
  double value = 2.5;
  std::string title;
  gAnswer = [&title](QkPalette* p) {
    title = QkPaletteTitleQk(p);
    QkSimulateTypingQk(p, 200, "-12.75");
    QkSimulateClickQk(p, 120);
  };
  // This form takes a plain number with no channel or range, so what is typed is stored with no
  // conversion.
  EXPECT_EQ(RunNumericalInputDialog("Size", &value), 1);
  EXPECT_EQ(title, "Size");
  EXPECT_DOUBLE_EQ(value, -12.75);
  gAnswer = [](QkPalette* p) {
    QkSimulateTypingQk(p, 200, "8");
    QkSimulateClickQk(p, 121);
  };
  EXPECT_EQ(RunNumericalInputDialog("Size", &value), 0);
  // Still the number from the first dialog: Cancel does not write the 8.
  EXPECT_DOUBLE_EQ(value, -12.75);
}

// ---------------------------------------------------------------------------------------
// Go To Time

TEST_F(TransportScene, GoToTimeTakesFramesAndRelativeTimesWithinTheRange) {
  // Sets the upper limit for the rows below, so 900 gives 49.
  doc->timeRange.last = 49;
  struct Row {
    const char* typed;
    double at;
    LONG units;
    LONG result;
  } rows[] = {
      {"+10", 20, TIME_UNITS_FRAMES, 30},
      {"  +10", 20, TIME_UNITS_FRAMES, 30},
      {"-30", 20, TIME_UNITS_FRAMES, 0},   // before the first frame: the first
      {"-5", 20, TIME_UNITS_FRAMES, 15},
      {"abc", 20, TIME_UNITS_FRAMES, 0},   // no digits: frame 0
      {"17", 20, TIME_UNITS_FRAMES, 17},
      {"900", 20, TIME_UNITS_FRAMES, 49},  // past the last: the last
      {"17", 20, TIME_UNITS_FRAMES_BIAS1, 16},
      {"+10", 20, TIME_UNITS_FRAMES_BIAS1, 30},
      {"00:00:01:05", 0, TIME_UNITS_TIMECODE, 30},
      {"+1:00", 3, TIME_UNITS_TIMECODE, 28},
  };
  // A sign makes the time relative to the current frame: +10 at 20 is 30. With the one-based units
  // a typed 17 is frame 16, but a relative +10 is not shifted. At 25 frames a second the timecode
  // 1:05 is 25 + 5 = 30, and +1:00 from frame 3 is 28.
  for (const Row& r : rows) {
    // The units are set before the dialog opens, since they decide how the typed text is read.
    TimeUnits = r.units;
    At(r.at);
    std::string shown;
    gAnswer = [&](QkPalette* p) {
      SetCurrentPaletteObjQk(p);
      // Read before typing, which replaces the text the field opened with.
      shown = GetGadgetTextQk(200);
      QkSimulateTypingQk(p, 200, r.typed);
      QkSimulateClickQk(p, 120);
    };
    EXPECT_EQ(RunGoToTimeDialog(), r.result) << r.typed << " at " << r.at;
    char expected[32];
    FormatTime(expected, TimeValue{r.at, 25}, TIME_MODE_FRAME_NUMBER);
    EXPECT_EQ(shown, expected) << "the field starts at the current frame";
  }
}

TEST_F(TransportScene, GoToTimeCancelAndNoClipGiveMinusOne) {
  At(5);
  gAnswer = [](QkPalette* p) {
    QkSimulateTypingQk(p, 200, "9");
    QkSimulateClickQk(p, 121);
  };
  // Cancel gives -1 because 0 is a real answer, the first frame.
  EXPECT_EQ(RunGoToTimeDialog(), -1);
  // Return in the field is OK with what was typed.
  gAnswer = [](QkPalette* p) {
    QkSimulateTypingQk(p, 200, "9");
    velmotest::PostKeyCommand(p, QK_CMD_OKAY);
  };
  EXPECT_EQ(RunGoToTimeDialog(), 9);
  bool shown = false;
  gAnswer = [&shown](QkPalette* p) {
    shown = true;
    QkSimulateClickQk(p, 120);
  };
  CurrentDocument = nullptr;
  // Without a current document the call returns -1 before opening anything, so the answer above
  // must never run.
  EXPECT_EQ(RunGoToTimeDialog(), -1);
  EXPECT_FALSE(shown);
  // Put back so that whatever runs after the test body finds the scene's document current again.
  CurrentDocument = doc;
}
