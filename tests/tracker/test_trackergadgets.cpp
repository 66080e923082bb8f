// The Tracker palette's own gadgets as they draw: the summary label's text or "(value)", the
// headings' etched rule beside the caption, and the result view showing the match image of
// its time, scrubbed by a drag between the first and last images and played by a click at
// thirty images a second from the library's clock.
#include "canvas_scene.h"
#include "tracker/trackergadgets.h"

using namespace tracktest;

namespace {

class Gadgets : public CanvasScene {
 protected:
  void SetUp() override {
    CanvasScene::SetUp();
    ASSERT_TRUE(ShowClip(96, 80, 6, [](LONG, trackscene::Frame* f) { trackscene::Flat(f, 0x40); }));
    ObjectNode* o = ObjectAt({40, 40});
    ASSERT_NE(o, nullptr);
    o->flags |= OBJECT_SELECTED;
    ASSERT_EQ(m->SetTrackedParts(TRACK_POSITION), 1);
    t = TrackerNumber(1);
    ASSERT_NE(t, nullptr);
    m->flags |= TRACKER_SHOW_MATCH;
    t->keepSnapshots = 1;
    m->OpenPalette();
    p = FindPaletteQk(PALETTE_TRACKER_ID);
    ASSERT_NE(p, nullptr);
  }
  void TearDown() override {
    QkSetClockQk(QK_CLOCK_REAL, 0);
    CanvasScene::TearDown();
  }
  QkItem* Item(LONG id) {
    SetCurrentPaletteObjQk(p);
    return FindItemQk(id);
  }
  // Match images at the times, image k a flat grey of 40 k, 20 x 20.
  void Images(std::initializer_list<double> times) {
    trackscene::Frame frame(96, 80);
    LONG k = 0;
    for (double time : times) {
      trackscene::Flat(&frame, 40 * ++k);
      ASSERT_EQ(t->CaptureSnapshot(time, &frame.bm, 40, 40, 20, 20), 1);
    }
    m->UpdatePalette();
  }
  LONG Middle() { return QkGadgetPixelQk(Item(TRACKER_RESULT_VIEW), 34, 34); }
  static LONG Grey(LONG g) { return g * 0x010101; }
  Tracker* t = nullptr;
  QkPalette* p = nullptr;
};

TEST_F(Gadgets, TheResultViewShowsTheImageOfItsTimeOrAnEmptyFramedView) {
  QkItem* view = Item(TRACKER_RESULT_VIEW);
  ASSERT_TRUE(QkGadgetShownQk(view));
  const LONG emptyMiddle = Middle();
  const LONG border = QkGadgetPixelQk(view, 0, 0);
  Images({0, 1, 2});
  SetResultViewTime(m, 1);
  EXPECT_EQ(Middle(), Grey(80));
  // The image sits in the middle, 20 x 20 of 68 x 68: the margins are erased.
  EXPECT_EQ(QkGadgetPixelQk(view, 24, 34), Grey(80));
  EXPECT_EQ(QkGadgetPixelQk(view, 43, 43), Grey(80));
  EXPECT_EQ(QkGadgetPixelQk(view, 23, 34), emptyMiddle);
  EXPECT_EQ(QkGadgetPixelQk(view, 44, 34), emptyMiddle);
  EXPECT_EQ(QkGadgetPixelQk(view, 0, 0), border);
  // Between two images' times: empty, with its border.
  SetResultViewTime(m, 1.5);
  EXPECT_EQ(Middle(), emptyMiddle);
  EXPECT_EQ(QkGadgetPixelQk(view, 0, 0), border);
}

TEST_F(Gadgets, ADragScrubsBetweenTheFirstAndLastImagesAndPutsThePointerBack) {
  Images({0, 1, 2});
  SetResultViewTime(m, 1);
  QkItem* view = Item(TRACKER_RESULT_VIEW);
  QkSimulateMouseQk(view, QK_MSG_PRESS, 34, 34, 0);
  QkSimulateMouseQk(view, QK_MSG_MOVE, 35, 34, 0);
  QkRunPendingQk(10);
  EXPECT_EQ(view->value, 2.0);
  EXPECT_EQ(Middle(), Grey(120));
  QkSimulateMouseQk(view, QK_MSG_MOVE, 45, 34, 0);
  QkRunPendingQk(10);
  EXPECT_EQ(view->value, 2.0) << "past the last image it stops there";
  QkSimulateMouseQk(view, QK_MSG_MOVE, 5, 34, 0);
  QkRunPendingQk(10);
  EXPECT_EQ(view->value, 0.0) << "before the first it stops at the first";
  EXPECT_EQ(Middle(), Grey(40));
  QkSimulateMouseQk(view, QK_MSG_RELEASE, 5, 34, 0);
  QkRunPendingQk(10);
  EXPECT_EQ(view->pressed, 0);
  EXPECT_FALSE(view->flags & RESULT_VIEW_PLAYING) << "a drag does not play";
  EXPECT_EQ(Middle(), Grey(40));
}

TEST_F(Gadgets, AClickPlaysEveryImageAtThirtyASecondWithoutHoldingTheLoop) {
  Images({0, 1, 2});
  SetResultViewTime(m, 1.5);
  QkSetClockQk(QK_CLOCK_MANUAL, 0);
  QkItem* view = Item(TRACKER_RESULT_VIEW);
  QkSimulateMouseQk(view, QK_MSG_PRESS, 34, 34, 0);
  QkSimulateMouseQk(view, QK_MSG_RELEASE, 34, 34, 0);
  // The loop goes on serving while the play runs; the clock does not move meanwhile.
  QkRunPendingQk(20);
  ASSERT_TRUE(view->flags & RESULT_VIEW_PLAYING) << "the click returned with the play under way";
  EXPECT_EQ(Middle(), Grey(40)) << "the first image at once";
  QkAdvanceClockQk(33);
  QkStepJobsQk();
  EXPECT_EQ(Middle(), Grey(40)) << "the second waits for a thirtieth of a second";
  // Meanwhile the time shown is kept for after the play.
  SetResultViewTime(m, 1.5);
  EXPECT_EQ(Middle(), Grey(40));
  QkAdvanceClockQk(1);
  QkStepJobsQk();
  EXPECT_EQ(Middle(), Grey(80));
  QkAdvanceClockQk(33);
  QkStepJobsQk();
  EXPECT_EQ(Middle(), Grey(120));
  EXPECT_TRUE(view->flags & RESULT_VIEW_PLAYING) << "the last image keeps its thirtieth";
  QkAdvanceClockQk(33);
  QkStepJobsQk();
  EXPECT_FALSE(view->flags & RESULT_VIEW_PLAYING);
  EXPECT_EQ(QkStepJobsQk(), 0) << "the play's job is over";
}

TEST_F(Gadgets, HeadingsStandOnAnEtchedRuleAndTheLabelFallsBackToItsValue) {
  QkItem* heading = Item(TRACKER_ANALYZE_HEADING);
  const LONG ly = (heading->height + 1) / 2 - 1, right = heading->width - 1;
  const LONG dark = QkGadgetPixelQk(heading, 0, ly), light = QkGadgetPixelQk(heading, 0, ly + 1);
  const LONG background = QkGadgetPixelQk(heading, 0, 0);
  EXPECT_NE(dark, background);
  EXPECT_NE(light, dark);
  EXPECT_EQ(QkGadgetPixelQk(heading, right, ly), dark);
  EXPECT_EQ(QkGadgetPixelQk(heading, right, ly + 1), light);
  EXPECT_EQ(QkGadgetPixelQk(heading, 0, ly - 1), background);

  // The summary without a text shows "(value)": the same pixels as the text "(0)".
  QkItem* label = Item(TRACKER_SUMMARY);
  label->userData = nullptr;
  label->intValue = 0;
  QkSimulateHookQk(label, QK_MSG_DRAW, 0, 0, 0);
  std::vector<LONG> fallback;
  for (LONG y = 0; y < label->height; ++y)
    for (LONG x = 0; x < label->width; ++x) fallback.push_back(QkGadgetPixelQk(label, x, y));
  static const char text[] = "(0)";
  label->userData = const_cast<char*>(text);
  QkSimulateHookQk(label, QK_MSG_DRAW, 0, 0, 0);
  std::vector<LONG> written;
  for (LONG y = 0; y < label->height; ++y)
    for (LONG x = 0; x < label->width; ++x) written.push_back(QkGadgetPixelQk(label, x, y));
  EXPECT_EQ(fallback, written);
  EXPECT_NE(std::count(written.begin(), written.end(), written[0]), (long)written.size()) << "text was drawn";
  m->UpdatePalette();
}

}  // namespace
