// The Tracker palette driven as the user drives it: the summary of what would be tracked,
// the part toggles making and clearing trackers, the run and pause buttons, Type, Tolerance,
// the menu's settings, selection, colours and imports through the file requester.
#include <cstdio>
#include <fstream>

#include "canvas_scene.h"
#include "document/undo.h"
#include "palettes/colorpicker.h"
#include "palettes/palettes_fixture.h"
#include "tracker/trackergadgets.h"

using namespace tracktest;

namespace {

// Drives the palette through simulated clicks, slider moves and menu choices, then reads the
// outcome from three places: the gadgets' state, the manager m and the document with its undo
// list.
class Palette : public CanvasScene {
 protected:
  // The blob stands at (30 + f, 40) in frame f, for frames 0 to 5. An object at (30, 40) therefore
  // sits on it at frame 0, and a good result at frame f has x = 30 + f.
  void SetUp() override {
    CanvasScene::SetUp();
    ASSERT_TRUE(ShowClip(96, 80, 6, [](LONG f, trackscene::Frame* frame) { trackscene::DrawBlob(frame, 30 + f, 40); }));
    m->OpenPalette();
    p = FindPaletteQk(PALETTE_TRACKER_ID);
    ASSERT_NE(p, nullptr);
  }
  // The watch and gScript go first because gScript may point at this fixture's own script member,
  // which dies with the test. The base class takes the scene down last.
  void TearDown() override {
    QkSetPaletteWatchQk(nullptr, nullptr);
    if (script.job) RemoveJobQk(script.job);
    palettetest::gScript = nullptr;
    QkClearRequesterScriptQk();
    CanvasScene::TearDown();
  }
  // FindItemQk takes an id but no palette, so p is made current for the lookup and the former
  // palette is put back. The helpers below use the result unchecked, so the id must belong to an
  // item of p.
  QkItem* Item(LONG id) {
    QkPalette* saved = GetCurrentPaletteQk();
    SetCurrentPaletteObjQk(p);
    QkItem* item = FindItemQk(id);
    SetCurrentPaletteObjQk(saved);
    return item;
  }
  bool Shown(LONG id) { return QkGadgetShownQk(Item(id)) == 1; }
  bool Enabled(LONG id) { return !Item(id)->disabled; }
  LONG State(LONG id) { return (LONG)Item(id)->value; }
  // Pending work is run before returning, so a test can check the effect of the click on its next
  // line.
  void Click(LONG id) {
    QkSimulateClickQk(p, id);
    QkRunPendingQk(10);
  }
  // An item of the pop-up menu chosen; false when it was disabled.
  bool Choose(LONG item) {
    const bool queued = QkSimulatePopupQk(m->popupMenu, Item(TRACKER_MENU), item) == 1;
    QkRunPendingQk(10);
    return queued;
  }
  std::string Summary() {
    // A null text reads as "(none)", which keeps it apart from the empty summary expected when
    // nothing is selected.
    const char* text = static_cast<const char*>(Item(TRACKER_SUMMARY)->userData);
    return text ? text : "(none)";
  }
  // Selected objects at the points, as the manager lists them.
  void Select(const std::vector<Point>& points) {
    // Objects pile up over calls: a second Select keeps the earlier ones selected, so one point
    // and then another gives two objects. The flags are set straight on the nodes, hence the
    // refresh afterwards.
    for (Point pt : points) objects.push_back(ObjectAt(pt));
    for (ObjectNode* o : objects) o->flags |= OBJECT_SELECTED;
    m->RefreshParentList();
  }
  void RunToEnd() {
    // The limit of 200 rounds turns a run that never ends into a failed expectation instead of a
    // hanging test.
    for (int i = 0; i < 200 && m->job; ++i) QkRunPendingQk(1000);
    EXPECT_EQ(m->job, nullptr);
  }

  // Found by id and not freed here. It has to be looked up again once the palette was closed and
  // reopened.
  QkPalette* p = nullptr;
  std::vector<ObjectNode*> objects;
  palettetest::DialogScript script;
};

TEST_F(Palette, TheSummarySaysWhatWouldBeTrackedAndKeepsItWhileTracking) {
  EXPECT_STREQ(QkPaletteTitleQk(p), "Tracker");
  EXPECT_EQ(Summary(), "");
  EXPECT_FALSE(Enabled(TRACKER_POSITION_PART));
  EXPECT_EQ(State(TRACKER_OFF), 1);
  Select({{30, 40}});
  EXPECT_EQ(Summary(), "Track 1 Object");
  EXPECT_EQ(Item(TRACKER_SUMMARY)->intValue, 0);
  for (LONG id : {TRACKER_POSITION_PART, TRACKER_SCALE_PART, TRACKER_ROTATION_PART}) EXPECT_TRUE(Enabled(id)) << id;
  // Nothing to run or set up without a current tracker.
  for (LONG id : {TRACKER_STEP_BACK, TRACKER_RUN_BACK, TRACKER_RUN_FORWARD, TRACKER_STEP_FORWARD, TRACKER_TYPE,
                  TRACKER_MODE, TRACKER_APPLY_AXES, TRACKER_SNAP, TRACKER_TOLERANCE})
    EXPECT_FALSE(Enabled(id)) << id;
  Select({{60, 30}});
  EXPECT_EQ(Summary(), "Track 2 Objects");
  Click(TRACKER_POSITION_PART);
  ASSERT_EQ(TrackerCount(), 2);
  // One object is left selected, so a summary worked out afresh would count 1; the 2 shows that
  // the text is held while a part is on.
  objects[1]->flags &= ~OBJECT_SELECTED;
  m->RefreshParentList();
  EXPECT_EQ(Summary(), "Track 2 Objects") << "while parts are on, the text stays";
}

TEST_F(Palette, PartTogglesMakeTrackersTheLastPartStaysOnAndOffClearsThem) {
  Select({{30, 40}});
  Click(TRACKER_POSITION_PART);
  ASSERT_EQ(TrackerCount(), 1);
  EXPECT_EQ(State(TRACKER_POSITION_PART), 1);
  EXPECT_EQ(State(TRACKER_OFF), 0);
  EXPECT_TRUE(Enabled(TRACKER_RUN_FORWARD));
  EXPECT_TRUE(Enabled(TRACKER_APPLY_AXES)) << "Position is tracked";
  // A second click would normally switch a toggle off. With Position as the only part it has to
  // change neither the parts nor the trackers.
  Click(TRACKER_POSITION_PART);
  EXPECT_EQ(State(TRACKER_POSITION_PART), 1) << "the last part is switched off by Off only";
  EXPECT_EQ(doc->trackers.parts, (ULONG)TRACK_POSITION);
  EXPECT_EQ(TrackerCount(), 1);
  Click(TRACKER_SCALE_PART);
  EXPECT_EQ(TrackerCount(), 2) << "a pair for scale";
  EXPECT_EQ(State(TRACKER_SCALE_PART), 1);
  Click(TRACKER_OFF);
  EXPECT_EQ(TrackerCount(), 0);
  EXPECT_EQ(doc->trackers.parts, 0u);
  EXPECT_EQ(State(TRACKER_OFF), 1);
  EXPECT_EQ(State(TRACKER_POSITION_PART), 0);
  EXPECT_EQ(State(TRACKER_SCALE_PART), 0);
}

TEST_F(Palette, RunButtonsRunAndThePauseInTheirPlaceStopsTheRun) {
  Select({{30, 40}});
  Click(TRACKER_POSITION_PART);
  ASSERT_EQ(TrackerCount(), 1);
  // At frame 0 there is nothing before.
  Click(TRACKER_RUN_BACK);
  Click(TRACKER_STEP_BACK);
  EXPECT_EQ(m->job, nullptr);
  EXPECT_FALSE(m->flags & TRACKER_ANALYSIS_RUNNING);

  // Click is not used here: it runs more pending work, and the test has to catch the run while it
  // is still going.
  QkSimulateClickQk(p, TRACKER_RUN_FORWARD);
  QkRunPendingQk(1);
  ASSERT_TRUE(m->flags & TRACKER_ANALYSIS_RUNNING);
  EXPECT_TRUE(Shown(TRACKER_PAUSE_FORWARD));
  EXPECT_FALSE(Shown(TRACKER_RUN_FORWARD));
  EXPECT_TRUE(Shown(TRACKER_RUN_BACK));
  EXPECT_STREQ(FirstUndoText(doc), "Tracker Analyze");
  Click(TRACKER_PAUSE_FORWARD);
  EXPECT_FALSE(m->flags & TRACKER_ANALYSIS_RUNNING);
  RunToEnd();
  // The clip's last frame is 5, so a smaller time proves that the pause took effect. It also
  // leaves a frame ahead for the single step below.
  EXPECT_LT(doc->currentTime, 5.0) << "stopped before the end";
  EXPECT_TRUE(Shown(TRACKER_RUN_FORWARD));
  EXPECT_FALSE(Shown(TRACKER_PAUSE_FORWARD));

  // One frame forward from where it stopped: one result more.
  const double at = doc->currentTime;
  Click(TRACKER_STEP_FORWARD);
  RunToEnd();
  double x, y;
  EXPECT_EQ(TrackerNumber(1)->GetTrackedPoint(at + 1, &x, &y), 1);
  // The blob's position at the new frame: stopped at frame 2, for example, the step gives a result
  // at frame 3 with x near 33.
  EXPECT_NEAR(x, 30 + at + 1, 0.1);
}

TEST_F(Palette, TypeAndToleranceAreUndoSteps) {
  Select({{30, 40}});
  Click(TRACKER_POSITION_PART);
  Tracker* t = TrackerNumber(1);
  ASSERT_NE(t, nullptr);
  const LONG steps = CountListQk(&doc->undoList);
  QkSimulatePopupQk(p, TRACKER_TYPE, 2);
  QkRunPendingQk(10);
  EXPECT_EQ(EvaluateChannel(&t->typeChannel, 0), (double)TRACKER_ROAMING);
  EXPECT_EQ(CountListQk(&doc->undoList), steps + 1);
  EXPECT_STREQ(FirstUndoText(doc), "Type Change");
  UndoLastStep();
  EXPECT_EQ(EvaluateChannel(&t->typeChannel, 0), (double)TRACKER_FIXED);
  // The undo is checked in the channel first; the palette is then brought in line so that the
  // gadget's value can be compared, where 1 stands for the fixed type.
  m->UpdatePalette();
  EXPECT_EQ(State(TRACKER_TYPE), 1);

  // A drag of the Tolerance slider: one undo step for the whole drag, a one-frame run at the
  // release.
  const LONG before = CountListQk(&doc->undoList);
  // The slider works in percent and the channel in fractions, so the release at 55 must leave
  // 0.55, with 30 and 40 gone.
  QkSimulateGadgetQk(p, TRACKER_TOLERANCE, 30, QK_QUAL_PRESSED);
  QkSimulateGadgetQk(p, TRACKER_TOLERANCE, 40, QK_QUAL_DRAGGING);
  QkSimulateGadgetQk(p, TRACKER_TOLERANCE, 55, QK_QUAL_RELEASED);
  EXPECT_NEAR(EvaluateChannel(&t->toleranceChannel, 0), 0.55, 1e-12);
  EXPECT_NE(m->job, nullptr) << "a one-frame run";
  RunToEnd();
  // Counted after the run has ended, so it also shows that the one-frame run adds no undo step of
  // its own.
  EXPECT_EQ(CountListQk(&doc->undoList), before + 1);
  EXPECT_STREQ(FirstUndoText(doc), "Tolerance Change");
  EXPECT_STREQ(QkSliderShownValueQk(Item(TRACKER_TOLERANCE)), "55%");
}

TEST_F(Palette, TheMenuSetsTheDisplayAndSelectsAndItsExportsNeverEnable) {
  Select({{30, 40}});
  Click(TRACKER_POSITION_PART);
  for (LONG id : {TRACKER_ITEM_EXPORT_SETUP, TRACKER_ITEM_EXPORT_SHIFT, TRACKER_ITEM_EXPORT_TRACK})
    EXPECT_FALSE(Choose(id)) << id;
  EXPECT_FALSE(Shown(TRACKER_RESULT_VIEW));
  ASSERT_TRUE(Choose(TRACKER_ITEM_SHOW_RESULT));
  EXPECT_TRUE(Shown(TRACKER_RESULT_VIEW));
  EXPECT_EQ(TrackerNumber(1)->keepSnapshots, 1);
  // The level items follow one another from 2 up, so the fourth after it is level 6. The magnifier
  // modes below are reached by offset in the same way.
  ASSERT_TRUE(Choose(TRACKER_ITEM_MAGNIFICATION_2 + 4));
  EXPECT_EQ(m->magnification, 6);
  ASSERT_TRUE(Choose(TRACKER_ITEM_MAGNIFIER_NONE + 3));
  EXPECT_EQ(m->magnifierMode, MAGNIFIER_EDGE);
  ASSERT_TRUE(Choose(TRACKER_ITEM_SHOW_PATHS));
  EXPECT_FALSE(m->flags & TRACKER_SHOW_PATHS);

  ASSERT_TRUE(Choose(TRACKER_ITEM_SELECT_NONE));
  EXPECT_EQ(doc->trackers.currentTracker, nullptr);
  EXPECT_FALSE(Enabled(TRACKER_RUN_FORWARD));
  EXPECT_FALSE(Choose(TRACKER_ITEM_RESET_TRACKER)) << "no current tracker";
  EXPECT_FALSE(Choose(TRACKER_ITEM_BOX_COLOR));
  EXPECT_TRUE(Choose(TRACKER_ITEM_SELECT_ALL));
  EXPECT_EQ(doc->trackers.currentTracker, TrackerNumber(1));
  EXPECT_TRUE(Enabled(TRACKER_RUN_FORWARD));
}

TEST_F(Palette, BoxColourOfTrackerSeventeenSetsTheFirstColour) {
  for (int i = 0; i < 17; ++i) objects.push_back(ObjectAt({5.0 + 5 * i, 40}));
  for (ObjectNode* o : objects) o->flags |= OBJECT_SELECTED;
  m->RefreshParentList();
  Click(TRACKER_POSITION_PART);
  ASSERT_EQ(TrackerCount(), 17);
  // Only tracker 17 stays selected and it is made current by hand, so the palette must be updated
  // before the menu is used.
  for (Tracker* t = m->NextTracker(nullptr); t; t = m->NextTracker(t)) t->selected = t->number == 17;
  doc->trackers.currentTracker = TrackerNumber(17);
  m->UpdatePalette();
  // The script and the watch must be in place before the menu item is chosen, because the colour
  // picker is worked by them while that choice is carried out.
  palettetest::gScript = &script;
  QkSetPaletteWatchQk(palettetest::WatchDialogs, nullptr);
  script.id = PALETTE_COLOR_PICKER;
  // Id and value are captured by copy, since the steps run long after slide has returned.
  auto slide = [](LONG id, double v) { return [id, v](QkPalette* d) { QkSimulateGadgetQk(d, id, v, QK_QUAL_RELEASED); }; };
  script.steps = {slide(PICKER_RED, 100), slide(PICKER_GREEN, 0), slide(PICKER_BLUE, 50), palettetest::PressOk};
  ASSERT_TRUE(Choose(TRACKER_ITEM_BOX_COLOR));
  EXPECT_EQ(script.shownCount, 1);
  // Red 100% gives FF, green 0% gives 00, and blue 50% gives 127.5, cut to 127. Rounding up would
  // give 80 instead of 7F.
  EXPECT_EQ(m->boxColours[0], 0xFF007Fu) << "truncate(0.5 x 255) = 0x7F";
  EXPECT_EQ(m->boxColours[1], 0x00FFFFFFu);
}

TEST_F(Palette, ImportShiftReadsTheChosenFileIntoTheFirstSelectedTracker) {
  Select({{30, 40}});
  Click(TRACKER_POSITION_PART);
  Tracker* t = TrackerNumber(1);
  ASSERT_NE(t, nullptr);
  const std::string path = home.file("moves.ascii");
  // Frames in the file count from 1 and keys from 0, and the sign is turned: "1 : 2.5" becomes
  // -2.5 at key 0, "2 : 4" becomes -4 at key 1.
  std::ofstream(path) << "1 : 2.5, -3\n2 : 4, 1.25\n";
  // Cancelled: nothing changes.
  QkScriptRequesterQk(nullptr);
  const LONG steps = CountListQk(&doc->undoList);
  ASSERT_TRUE(Choose(TRACKER_ITEM_IMPORT_SHIFT));
  EXPECT_EQ(CountListQk(&doc->undoList), steps);
  EXPECT_EQ(FindChannelKey(&t->shiftXChannel, 0), nullptr);

  QkScriptRequesterQk(path.c_str());
  ASSERT_TRUE(Choose(TRACKER_ITEM_IMPORT_SHIFT));
  ASSERT_NE(FindChannelKey(&t->shiftXChannel, 0), nullptr);
  EXPECT_EQ(FindChannelKey(&t->shiftXChannel, 0)->value, -2.5);
  EXPECT_EQ(FindChannelKey(&t->shiftXChannel, 1)->value, -4);
  EXPECT_STREQ(FirstUndoText(doc), "Import Shift");
  UndoLastStep();
  // A single undo takes back the whole import, the later keys included.
  EXPECT_EQ(FindChannelKey(&t->shiftXChannel, 1), nullptr);
}

TEST_F(Palette, ClosingAndOpeningFollowTheMenuItemAndTheVisibilityBit) {
  EXPECT_TRUE(PaletteVisibility & 0x1000u);
  m->ClosePalette();
  QkRunPendingQk(10);
  EXPECT_EQ(FindPaletteQk(PALETTE_TRACKER_ID), nullptr);
  EXPECT_FALSE(PaletteVisibility & 0x1000u);
  EXPECT_EQ(m->popupMenu, nullptr);
  EXPECT_EQ(m->listener, nullptr);
  m->UpdatePalette();  // closed: nothing to bring in line
  m->OpenPalette();
  // The old pointer belonged to the closed palette, so p is fetched anew before anything uses it.
  p = FindPaletteQk(PALETTE_TRACKER_ID);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(PaletteVisibility & 0x1000u);
}

}  // namespace
