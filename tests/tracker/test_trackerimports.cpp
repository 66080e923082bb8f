// Tracker preferences and imports: the Tracker keys written and read back, and track, shift
// and setup files written here and read into trackers; damaged files say so and change
// nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tracking_scene.h"

using namespace tracktest;
using velmotest::ReadWholeFile;
using velmotest::WriteWholeFile;

namespace {

// Drives the preference and import methods of TrackerManager through real files under the test's
// home folder. KeepMessages collects what the program says into messages, so a test judges an
// import both by its exact words and by the tracker state it leaves behind.
class Imports : public TrackingScene {
 protected:
  void SetUp() override {
    TrackingScene::SetUp();
    paintscene::KeepMessages(messages);
  }
  // Message keeping and scripted answers are dropped before the base class takes the scene down,
  // so that an answer left unasked in one test cannot be given to a question in the next.
  void TearDown() override {
    paintscene::StopKeepingMessages();
    QkClearScriptQk();
    TrackingScene::TearDown();
  }
  // A clip of the height with n objects tracked, one tracker each.
  void TrackObjects(LONG height, int n) {
    // The height is a parameter because the files measure y upward from the bottom and the
    // importers need the clip's height to turn it over: with 480 lines, a y of 400 becomes 80.
    ASSERT_TRUE(MakeClip(64, height, 3, [](LONG, trackscene::Frame* f) { trackscene::Flat(f, 90); }));
    GoTo(0);
    std::vector<ObjectNode*> objects;
    // Objects stand 10 pixels apart starting at x = 20. Tracker 1 therefore starts at x 20, which
    // the expected shifts below are worked out from.
    for (int i = 0; i < n; ++i) objects.push_back(ObjectAt({20.0 + 10 * i, 30}));
    // The selection has to come first: SetTrackedParts makes its trackers for the selected
    // objects, and the count after it checks that there is one for each.
    for (ObjectNode* o : objects) o->flags |= OBJECT_SELECTED;
    ASSERT_EQ(m->SetTrackedParts(TRACK_POSITION), 1);
    ASSERT_EQ(TrackerCount(), n);
  }
  // Writes the text under the home folder and returns a spec that the fixture owns; callers must
  // not free it. Using a name again writes to the same path and adds one more spec to the list.
  QkFileSpec File(const std::string& name, const std::string& text) {
    WriteWholeFile(home.file(name), text);
    specs.push_back(MakeFileSpecQk(home.file(name).c_str()));
    return specs.back();
  }
  std::vector<std::string> messages;
  std::vector<QkFileSpec> specs;
  // The test framework destroys the fixture after TearDown, so the specs stay valid through the
  // whole test body and the scene's teardown.
  ~Imports() override {
    for (QkFileSpec s : specs) FreeFileSpecQk(s);
  }
};

// --- Preferences ----------------------------------------------------------------------------

TEST_F(Imports, ThePreferencesAreWrittenInOrderAndReadBack) {
  // The folder has a space in it, so reading it back also shows that a value runs to the end of
  // its line. The save folder is left alone and is expected as an empty value.
  snprintf(m->loadDir, sizeof m->loadDir, "/footage/shot 12");
  m->magnification = 6;
  m->magnifierMode = 0;
  // One flag is switched on and two off, while the boxes and hidden-objects flags keep their
  // defaults, so the expected text holds both True and False.
  m->flags = (m->flags | TRACKER_SHOW_MATCH) & ~(TRACKER_SHOW_PATHS | TRACKER_IGNORE_OBJECTS);
  // Keys count colours from 1, so index 2 is TrackerBoxColor3. The middle byte 0x7F is 127 / 255 =
  // 0.498, written as 0.50; reading gives 0.50 * 255 = 127.5, cut down to 127, so the colour
  // survives the two-decimal text.
  m->boxColours[2] = 0xFF7F00;
  m->boxColours[15] = 0x000000;
  const std::string path = home.file("prefs.ini");
  QkFileSpec spec = MakeFileSpecQk(path.c_str());
  QkFileInfo* out = CreateFileQk(spec, QK_WRITE, QK_FOURCC('T', 'E', 'X', 'T'), QK_FOURCC('Q', 'Z', 'R', 'V'));
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(m->WritePrefs(out), 1);
  ASSERT_EQ(CloseFileQk(out), 1);
  const std::string text = ReadWholeFile(path);
  const std::string expected =
      "TrackerLoadDir=/footage/shot 12\nTrackerSaveDir=\nTrackerMagLevel=6\nTrackerMagMode=None\n"
      "TrackerShowBoxes=True\nTrackerShowPaths=False\nTrackerShowMatch=True\nTrackerHideObjects=True\n"
      "TrackerIgnoreObjects=False\nTrackerBoxColor1=1.00 1.00 1.00\nTrackerBoxColor2=1.00 1.00 1.00\n"
      "TrackerBoxColor3=1.00 0.50 0.00\n";
  // Only the start of the file is compared exactly, which fixes the order of the keys up to the
  // third colour. The last colour is searched for separately.
  EXPECT_EQ(text.substr(0, expected.size()), expected);
  EXPECT_NE(text.find("TrackerBoxColor16=0.00 0.00 0.00\n"), std::string::npos);

  // Read back into a fresh manager: everything returns, the None mode included.
  TrackerManager* fresh = new TrackerManager();
  QkFileInfo* in = OpenFileQk(spec, QK_READ);
  ASSERT_NE(in, nullptr);
  char skip[256];
  // Uses up the file first. If ReadPrefs went on from the current position it would find no keys,
  // and fresh would keep its defaults.
  while (FGetStringQk(in, skip, sizeof skip)) {
  }
  fresh->ReadPrefs(in);  // from the file's start, wherever it stood
  CloseFileQk(in);
  EXPECT_STREQ(fresh->loadDir, "/footage/shot 12");
  EXPECT_EQ(fresh->magnification, 6);
  EXPECT_EQ(fresh->magnifierMode, 0);
  // This compares the whole flag word, so it also relies on m carrying no flag that differs from a
  // new manager's, apart from those the preferences store.
  EXPECT_EQ(fresh->flags, m->flags);
  EXPECT_EQ(fresh->boxColours[2], 0xFF7F00u);
  EXPECT_EQ(fresh->boxColours[15], 0u);
  EXPECT_EQ(fresh->boxColours[0], 0xFFFFFFu);
  delete fresh;
  FreeFileSpecQk(spec);
}

// Each row is one preference line read into a new manager, whose defaults are the evidence for
// "kept": mode 1, level 4 and white boxes. An unknown mode, an unparsable level or a bad colour
// leaves the default, and a level out of range is clamped to 2 or 8. A switch differs: a word it
// does not know, such as "maybe", turns it off. Colours are truncated, so 0.2 0.4 1 becomes 0x33,
// 0x66, 0xFF.
TEST_F(Imports, PreferenceValuesAreReadAsTabled) {
  struct Case {
    const char* line;
    std::function<bool(TrackerManager*)> holds;
    const char* what;
  } cases[] = {
      {"TrackerMagMode=None", [](TrackerManager* t) { return t->magnifierMode == 0; }, "None is read back"},
      {"TrackerMagMode=contrast", [](TrackerManager* t) { return t->magnifierMode == 2; }, "any case"},
      {"TrackerMagMode=Edge", [](TrackerManager* t) { return t->magnifierMode == 3; }, "Edge"},
      {"TrackerMagMode=Blur", [](TrackerManager* t) { return t->magnifierMode == 1; }, "unknown: kept"},
      {"TrackerMagLevel=12", [](TrackerManager* t) { return t->magnification == 8; }, "held to 8"},
      {"TrackerMagLevel=1", [](TrackerManager* t) { return t->magnification == 2; }, "held to 2"},
      {"TrackerMagLevel=5", [](TrackerManager* t) { return t->magnification == 5; }, "in range"},
      {"TrackerMagLevel=many", [](TrackerManager* t) { return t->magnification == 4; }, "unparsable: kept"},
      {"trackershowpaths = no", [](TrackerManager* t) { return !(t->flags & TRACKER_SHOW_PATHS); }, "key any case"},
      {"TrackerShowMatch=Yes", [](TrackerManager* t) { return t->flags & TRACKER_SHOW_MATCH; }, "Yes"},
      {"TrackerShowMatch=1", [](TrackerManager* t) { return t->flags & TRACKER_SHOW_MATCH; }, "1"},
      {"TrackerShowBoxes=0", [](TrackerManager* t) { return !(t->flags & TRACKER_SHOW_BOXES); }, "0"},
      {"TrackerShowBoxes=maybe", [](TrackerManager* t) { return !(t->flags & TRACKER_SHOW_BOXES); }, "else false"},
      {"TrackerHideObjects=FALSE", [](TrackerManager* t) { return !(t->flags & TRACKER_HIDE_OBJECTS); }, "FALSE"},
      {"TrackerBoxColor3=1.00 0.50 0.00", [](TrackerManager* t) { return t->boxColours[2] == 0xFF7F00; }, "FF7F00"},
      {"TrackerBoxColor16=0.2 0.4 1", [](TrackerManager* t) { return t->boxColours[15] == 0x3366FF; }, "truncated"},
      {"TrackerBoxColor3=1.5 0 0", [](TrackerManager* t) { return t->boxColours[2] == 0xFFFFFF; }, "out of range"},
      {"TrackerBoxColor3=0.5 0.5", [](TrackerManager* t) { return t->boxColours[2] == 0xFFFFFF; }, "two values"},
      {"TrackerSaveDir=", [](TrackerManager* t) { return strcmp(t->saveDir, "/kept") == 0; }, "empty: kept"},
      {"TrackerSaveDir=/new dir", [](TrackerManager* t) { return strcmp(t->saveDir, "/new dir") == 0; }, "folder"},
      {"TrackerBoxColor17=0 0 0", [](TrackerManager* t) { return t->boxColours[0] == 0xFFFFFF; }, "unknown key"},
  };
  for (const Case& c : cases) {
    TrackerManager* t = new TrackerManager();
    // Gives the save folder a known value, so that the row with an empty TrackerSaveDir can show
    // that an empty value does not clear it.
    snprintf(t->saveDir, sizeof t->saveDir, "/kept");
    const std::string path = home.file("one.ini");
    // A line belonging to another part of the program and a blank line come first; the reader has
    // to pass over both to reach the key under test.
    WriteWholeFile(path, std::string("Tool=Freehand\n\n") + c.line + "\n");
    QkFileSpec spec = MakeFileSpecQk(path.c_str());
    QkFileInfo* in = OpenFileQk(spec, QK_READ);
    ASSERT_NE(in, nullptr);
    t->ReadPrefs(in);
    CloseFileQk(in);
    FreeFileSpecQk(spec);
    EXPECT_TRUE(c.holds(t)) << c.line << ": " << c.what;
    delete t;
  }
}

// --- Shift and track files ------------------------------------------------------------------

TEST_F(Imports, AShiftFileKeysTheShiftsWithYUpward) {
  TrackObjects(480, 1);
  Tracker* t = TrackerNumber(1);
  // Puts a shift of 20 - 25 = -5 at frame 2. The file's third sample lands on the same frame, and
  // the -6.5 expected there shows that the old value was replaced.
  t->SetPathPoint(2, 25, 31, 0.5);
  // Frames in the file count from 1 and channel times from 0. A shift channel holds start minus
  // tracked point, so a file x of 2.5 is stored as -2.5. The file's y points upward, so its -3
  // means 3 down, and that is stored as -3 again. The uneven blanks and the empty line must be
  // accepted.
  m->ImportShift(File("a.ascii", "1 : 2.5, -3\n2: 4, 1.25\n\n 3 :6.5,2 \n"), t);
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(CountChannelKeys(&t->shiftXChannel), 3) << "the old shifts went";
  EXPECT_EQ(FindChannelKey(&t->shiftXChannel, 0)->value, -2.5);
  EXPECT_EQ(FindChannelKey(&t->shiftYChannel, 0)->value, -3);
  EXPECT_EQ(FindChannelKey(&t->shiftXChannel, 1)->value, -4);
  EXPECT_EQ(FindChannelKey(&t->shiftYChannel, 1)->value, 1.25);
  EXPECT_EQ(FindChannelKey(&t->shiftXChannel, 2)->value, -6.5);
  EXPECT_EQ(FindChannelKey(&t->shiftXChannel, 2)->kind, KEY_LINEAR);
}

TEST_F(Imports, ATrackFileSetsTheReferenceAndThePath) {
  TrackObjects(480, 1);
  Tracker* t = TrackerNumber(1);
  // The first sample places the reference and the later one becomes a path point: frame 10 is time
  // 9, at y 480 - 50 = 430. Its x of 100 lies outside the 64-pixel clip and is still taken as it
  // stands.
  m->ImportTrack(File("t.ascii", "1 : 30, 400\n10 : 100, 50\n"), t);
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(FindChannelKey(&t->referenceXChannel, 0)->value, 30);
  EXPECT_EQ(FindChannelKey(&t->referenceYChannel, 0)->value, 80) << "480 - 400: y measured upward";
  double x, y;
  EXPECT_EQ(t->GetTrackedPoint(9, &x, &y), 1);
  EXPECT_DOUBLE_EQ(x, 100);
  EXPECT_DOUBLE_EQ(y, 430);
  EXPECT_EQ(FindChannelKey(&t->confidenceChannel, 9)->value, 1.0);
  EXPECT_EQ(m->step, 1.0);
}

// Damaged track and shift files: a junk line, a line past 100 characters, a file cut off in
// a sample, a frame before the first, an empty file, a file that is not there. Each says so
// and leaves the tracker as it was.
TEST_F(Imports, DamagedTrackAndShiftFilesChangeNothing) {
  TrackObjects(480, 1);
  Tracker* t = TrackerNumber(1);
  t->SetPathPoint(2, 25, 31, 0.5);
  // The sample itself is valid and trailing blanks are allowed, as the shift test shows, so only
  // the length of 108 characters can be what refuses this line.
  const std::string longLine = "1 : 2, 3" + std::string(100, ' ') + "\n";
  struct Case {
    const char* name;
    std::string text;
    const char* says;
  } cases[] = {
      {"junk", "1 : 2, 3\nframe two\n3 : 1, 1\n", "Line 2 of the file cannot be read."},
      {"trailing", "1 : 2, 3 4\n", "Line 1 of the file cannot be read."},
      {"long", longLine, "Line 1 of the file cannot be read."},
      {"cut", "1 : 2, 3\n2 : 4,", "Line 2 of the file cannot be read."},
      {"frame0", "0 : 2, 3\n", "Line 1 of the file cannot be read."},
      {"nan", "1 : nan, 3\n", "Line 1 of the file cannot be read."},
      {"empty", "\n\n", "The file holds no samples."},
  };
  for (const Case& c : cases) {
    // Both importers get the same damaged text, shift first and then track. The tracker is not
    // reset between passes, so a change made by one import would show in the checks after it and
    // in later cases.
    for (int track = 0; track < 2; ++track) {
      messages.clear();
      QkFileSpec spec = File(std::string(c.name) + ".ascii", c.text);
      if (track) m->ImportTrack(spec, t);
      else m->ImportShift(spec, t);
      ASSERT_EQ(messages.size(), 1u) << c.name;
      // The two titles differ in their ending: the shift message has an exclamation mark and the
      // track message has none.
      EXPECT_EQ(messages[0], std::string(track ? "Error loading track channels" : "Error loading shift channels!") +
                                 "\n" + c.says)
          << c.name;
      // The two keys are the tracker's starting point at frame 0 and the path point set at frame
      // 2.
      EXPECT_EQ(CountChannelKeys(&t->shiftXChannel), 2) << c.name;
      EXPECT_EQ(FindChannelKey(&t->shiftXChannel, 2)->value, 20 - 25) << c.name;
    }
  }
  messages.clear();
  // Made by hand because File would create the file; for the same reason it is freed here and not
  // by the fixture. A file that cannot be opened gives the title alone, with no second line about
  // its contents.
  QkFileSpec missing = MakeFileSpecQk(home.file("none.ascii").c_str());
  m->ImportShift(missing, t);
  m->ImportTrack(missing, t);
  FreeFileSpecQk(missing);
  EXPECT_EQ(messages, (std::vector<std::string>{"Error loading shift channels!", "Error loading track channels"}));
  EXPECT_EQ(CountChannelKeys(&t->shiftXChannel), 2);
}

// --- Setup files ----------------------------------------------------------------------------

const char* const kSetup =
    "StabilizerFileVersion 5.0\n"
    "CreationDate Mon Jan 1 2001\n"
    "NbTrackers 2\n"
    "FrameWidth 720\n"
    "MotionPath 0\n"
    "Icons 1\n"
    "Zoom 3\n"
    "Padding\nRed 10\nGreen 20\nBlue 30\n"
    "\n"
    "Tracker 1\n"
    "Active 0\n"
    "Colour\nRed 100\nGreen 50\nBlue 0\n"
    "FixedRef 0\n"
    "Tolerance 40\n"
    "SomethingNew 12\n"
    "Anim\n"
    "Channel tracker2/ref/Width\nSize 1\nKey\nFrame 1\nValue 12\nEnd\nEnd\n"
    "Channel tracker2/Reference/y\nInterpolation linear\nSize 2\n"
    "Key\nFrame 1\nValue 12\nValueLock 0\nEnd\nKey\nFrame 5\nValue 112\nDeleteLock 1\nEnd\nEnd\n"
    "Channel tracker2/Shift/y\nSize 1\nKey\nFrame 3\nValue 12\nEnd\nEnd\n"
    "Channel tracker2/ref/dy\nValue 7\nEnd\n"
    "Channel tracker1/ref/x\nInterpolation cubic\nSize 1\nKey\nFrame 0\nValue 33\nEnd\nEnd\n"
    "ChannelEnd\n";

// Reads the whole of kSetup into two trackers. The file names trackers in two ways: a "Tracker 1"
// block is a list index from 0, while "tracker2/..." in a channel path counts from 1, so both mean
// b here. The unknown key SomethingNew and a FrameWidth that differs from the 64-pixel clip do not
// stop the import.
TEST_F(Imports, ASetupFillsTheTrackersAndTheirChannels) {
  TrackObjects(486, 2);
  Tracker *a = TrackerNumber(1), *b = TrackerNumber(2);
  // Both are deselected first, so a selection found at the end can only come from the import.
  a->selected = b->selected = 0;
  m->ImportSetup(File("s.stabilizer", kSetup));
  // The streamed front() is evaluated only when the check fails, which is when messages holds at
  // least one entry.
  EXPECT_TRUE(messages.empty()) << messages.front();
  EXPECT_FALSE(m->flags & TRACKER_SHOW_PATHS);
  EXPECT_TRUE(m->flags & TRACKER_SHOW_BOXES);
  EXPECT_EQ(m->magnification, 3);
  // "Tracker 1" is list index 1: the second tracker.
  EXPECT_EQ(b->enabled, 0);
  EXPECT_EQ(a->enabled, 1);
  // Colours in a setup are percentages: 50 gives 127.5, cut down to 0x7F.
  EXPECT_EQ(m->boxColours[1], 0xFF7F00u) << "the colour of tracker 2";
  EXPECT_EQ(m->boxColours[0], 0xFFFFFFu) << "the padding colour is dropped";
  EXPECT_EQ(EvaluateChannel(&b->typeChannel, 9), TRACKER_ROAMING);
  // Tolerance is a percentage too, 40 becoming 0.4. It is read at time 9, away from the start, to
  // show that the setting holds over time.
  EXPECT_DOUBLE_EQ(EvaluateChannel(&b->toleranceChannel, 9), 0.4);
  // Channels: half sizes doubled, y measured from the bottom of the 486-line source, shift
  // y and dy upward.
  EXPECT_EQ(CountChannelKeys(&b->referenceWidthChannel), 1);
  EXPECT_EQ(FindChannelKey(&b->referenceWidthChannel, 0)->value, 24);
  // An ASSERT, because the lines below dereference the keys at 0 and 4 directly.
  ASSERT_EQ(CountChannelKeys(&b->referenceYChannel), 2);
  // 486 - 12 = 474 at file frame 1, and 486 - 112 = 374 at file frame 5, which is time 4. Halfway
  // between them, linear interpolation gives 424.
  EXPECT_EQ(FindChannelKey(&b->referenceYChannel, 0)->value, 474);
  EXPECT_EQ(FindChannelKey(&b->referenceYChannel, 4)->value, 374);
  EXPECT_EQ(FindChannelKey(&b->referenceYChannel, 4)->kind, KEY_LINEAR);
  EXPECT_DOUBLE_EQ(EvaluateChannel(&b->referenceYChannel, 2), 424) << "keys recomputed";
  EXPECT_EQ(FindChannelKey(&b->shiftYChannel, 2)->value, -12);
  EXPECT_EQ(CountChannelKeys(&b->referenceDyChannel), 0) << "no key: only the value";
  EXPECT_EQ(b->referenceDy, -7);
  EXPECT_EQ(FindChannelKey(&a->referenceXChannel, 0)->value, 33) << "frame 0 is held at 0";
  EXPECT_EQ(FindChannelKey(&a->referenceXChannel, 0)->kind, KEY_CUBIC);
  // Tracker a has no settings block in the file, only a channel, and that is enough to select it.
  EXPECT_EQ(a->selected, 1);
  EXPECT_EQ(b->selected, 1) << "trackers with channels in the file are selected";
}

TEST_F(Imports, ASetupOfAnotherVersionIsRefused) {
  TrackObjects(486, 1);
  std::string text = kSetup;
  text.replace(text.find("5.0"), 3, "4.0");
  m->ImportSetup(File("old.stabilizer", text));
  EXPECT_EQ(messages, (std::vector<std::string>{"Can only import 5.0 setups"}));
  EXPECT_TRUE(m->flags & TRACKER_SHOW_PATHS);
  EXPECT_EQ(m->magnification, 4);
  // Without a version line (an empty file too) it is no setup of this version either.
  messages.clear();
  // Cuts off the first line, leaving a setup that is complete except for its version.
  m->ImportSetup(File("none.stabilizer", text.substr(text.find('\n') + 1)));
  m->ImportSetup(File("empty.stabilizer", ""));
  EXPECT_EQ(messages, (std::vector<std::string>{"Can only import 5.0 setups", "Can only import 5.0 setups"}));
  EXPECT_EQ(m->magnification, 4);
}

// More trackers in the setup than in the set: the question; No imports nothing, Continue
// reads only the trackers that exist.
TEST_F(Imports, ASetupOfMoreTrackersAsksFirst) {
  TrackObjects(486, 1);
  Tracker* a = TrackerNumber(1);
  // The answer has to be scripted before the import, since the question is asked and answered
  // inside ImportSetup. 0 stands for No and 1, further down, for Continue.
  QkScriptAnswerQk(0);
  m->ImportSetup(File("s.stabilizer", kSetup));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0],
            "Warning: This setup contains 2 trackers,\nbut there are only 1 trackers currently active.\n"
            "The remaining trackers will not be loaded.\nContinue?");
  EXPECT_EQ(m->magnification, 4) << "No: nothing";
  EXPECT_NE(FindChannelKey(&a->referenceXChannel, 0)->value, 33);
  QkScriptAnswerQk(1);
  m->ImportSetup(File("s.stabilizer", kSetup));
  EXPECT_EQ(m->magnification, 3);
  EXPECT_EQ(FindChannelKey(&a->referenceXChannel, 0)->value, 33);
  // The file's "Active 0" belongs to list index 1, which does not exist here; it must not fall on
  // the one tracker there is.
  EXPECT_EQ(a->enabled, 1) << "the second tracker's settings were skipped";
}

// Damaged setups: every line is checked before anything changes.
TEST_F(Imports, DamagedSetupsChangeNothing) {
  // Two trackers match the file's NbTrackers 2, so the question about surplus trackers does not
  // come up and the error is the only message.
  TrackObjects(486, 2);
  Tracker* b = TrackerNumber(2);
  const std::string full = kSetup;
  // Both helpers change only the first match in a copy of the good setup. The text searched for
  // must be in kSetup: if it is not, find returns npos and erase or replace throws.
  auto without = [&](const std::string& what) {
    std::string s = full;
    s.erase(s.find(what), what.size());
    return s;
  };
  auto with = [&](const std::string& what, const std::string& instead) {
    std::string s = full;
    s.replace(s.find(what), what.size(), instead);
    return s;
  };
  struct Case {
    const char* name;
    std::string text;
    const char* says;
  } cases[] = {
      {"no channel end", without("ChannelEnd\n"), "Line 61 of the file cannot be read."},
      {"cut in a block", full.substr(0, full.find("Channel tracker2/Shift")) + "Channel tracker2/Shift/y\nSize 1\nKey\n",
       "Line 46 of the file cannot be read."},
      {"size off", with("Size 2", "Size 3"), "Line 43 of the file cannot be read."},
      {"value junk", with("Value 112", "Value lots"), "Line 40 of the file cannot be read."},
      {"key without frame", with("Frame 5\n", ""), "Line 41 of the file cannot be read."},
      {"frames backward", with("Frame 5", "Frame 1"), "Line 39 of the file cannot be read."},
      {"bad interpolation", with("linear", "springy"), "Line 31 of the file cannot be read."},
      {"bad count", with("NbTrackers 2", "NbTrackers two"), "Line 3 of the file cannot be read."},
      {"tracker past the count", with("Tracker 1\n", "Tracker 2\n"), "Line 13 of the file cannot be read."},
      {"channel past the count", with("tracker2/Shift", "tracker3/Shift"), "Line 44 of the file cannot be read."},
      {"percent past 100", with("Green 50", "Green 150"), "Line 17 of the file cannot be read."},
      {"long key", with("SomethingNew", std::string(49, 'K')), "Line 21 of the file cannot be read."},
      {"long line", with("SomethingNew 12", "SomethingNew " + std::string(250, '1')),
       "Line 21 of the file cannot be read."},
  };
  for (const Case& c : cases) {
    messages.clear();
    m->ImportSetup(File("bad.stabilizer", c.text));
    ASSERT_EQ(messages.size(), 1u) << c.name;
    EXPECT_EQ(messages[0], std::string("Error loading tracker setup!\n") + c.says) << c.name;
    EXPECT_EQ(m->magnification, 4) << c.name;
    EXPECT_TRUE(m->flags & TRACKER_SHOW_PATHS) << c.name;
    EXPECT_EQ(b->enabled, 1) << c.name;
    EXPECT_EQ(CountChannelKeys(&b->referenceWidthChannel), 1) << c.name;
    // 20 is the width the tracker was made with; the setup's own channel would have made it 24.
    EXPECT_EQ(FindChannelKey(&b->referenceWidthChannel, 0)->value, 20) << c.name;
  }
}

// Names match in any case, and "ref" and "Reference" lead to the same group. The search ends at
// the first entry that holds a value, so the "/x" after Tolerance is not looked up. A path that
// ends on a group or names an unknown member gives null.
TEST_F(Imports, TrackerChannelsAreFoundByTheirPaths) {
  TrackObjects(486, 1);
  Tracker* t = TrackerNumber(1);
  EXPECT_EQ(FindTrackerChannel(&t->group, "Reference/x"), &t->referenceXChannel);
  EXPECT_EQ(FindTrackerChannel(&t->group, "REF/Width"), &t->referenceWidthChannel);
  EXPECT_EQ(FindTrackerChannel(&t->group, "shift/confidence"), &t->confidenceChannel);
  EXPECT_EQ(FindTrackerChannel(&t->group, "Tolerance/x"), &t->toleranceChannel) << "the first with a value";
  EXPECT_EQ(FindTrackerChannel(&t->group, "Track"), nullptr) << "a group holds no value";
  EXPECT_EQ(FindTrackerChannel(&t->group, "Track/z"), nullptr);
}

}  // namespace
