// Analysis runs over clips made here: a textured blob moving at sub-pixel speeds under a
// brightness ramp and then a cut to a flat frame, tracked forward and backward with a fixed
// and a roaming reference; the object driven by the track, relatively and absolutely, by one
// tracker and by a pair (scale and rotation); one undo step; deleting the driven object.
#include <gtest/gtest.h>

#include <cmath>

#include "core/globals.h"
#include "document/objectcommands.h"
#include "tracking_scene.h"

using trackscene::DrawBlob;
using trackscene::Flat;
using namespace tracktest;

namespace {

// The ramp clip: the blob at sub-pixel speeds, two grey levels brighter a frame, until a cut
// to a flat frame at frame 10.
constexpr LONG kRampFrames = 14, kCut = 10;
Point BlobCentre(LONG f) { return {25 + 1.37 * f, 55 - 1.6 * f}; }
void DrawRamp(LONG f, trackscene::Frame* frame) {
  if (f >= kCut) Flat(frame, 128);
  else DrawBlob(frame, BlobCentre(f).x, BlobCentre(f).y, 2.0 * f);
}

class Runs : public TrackingScene {
 protected:
  void SetUp() override {
    TrackingScene::SetUp();
    ASSERT_TRUE(MakeClip(96, 80, kRampFrames, DrawRamp));
  }
  // One tracker on an object over the blob at the frame.
  Tracker* TrackBlobFrom(LONG frame) {
    GoTo(frame);
    object = ObjectAt(BlobCentre(0));
    if (frame) KeyObjectAt(object, frame, BlobCentre(frame));
    EXPECT_EQ(m->SetTrackedParts(TRACK_POSITION), 1);
    EXPECT_EQ(TrackerCount(), 1);
    return TrackerNumber(1);
  }
  ObjectNode* object = nullptr;
};

TEST_F(Runs, AForwardRunKeysThePathToATenthOfAPixelWithThePredictedConfidences) {
  Tracker* t = TrackBlobFrom(0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->selected, 1);
  EXPECT_EQ(doc->trackers.currentTracker, t);
  const LONG undoSteps = CountListQk(&doc->undoList);
  m->StartAnalysisRun(1.0, 0, TRACKER_OPEN_RUN, 1);
  EXPECT_TRUE(m->flags & TRACKER_ANALYSIS_RUNNING);
  EXPECT_EQ(FrameJobRunning, 1) << "the run is a frame job";
  EXPECT_TRUE(doc->flags & DOC_TRACKING);
  RunToEnd();
  EXPECT_FALSE(m->flags & TRACKER_ANALYSIS_RUNNING);
  EXPECT_EQ(FrameJobRunning, 0);
  EXPECT_EQ(ObjectCacheSuspended, 0);
  EXPECT_FALSE(doc->flags & DOC_TRACKING);

  const trackscene::Frame reference = FootageFrame(0);
  Shape* s = ShapeOf(object);
  for (LONG f = 0; f < kCut; ++f) {
    double x, y;
    EXPECT_EQ(t->GetTrackedPoint(f, &x, &y), 1) << f;
    EXPECT_NEAR(x, BlobCentre(f).x, 0.1) << "frame " << f;
    EXPECT_NEAR(y, BlobCentre(f).y, 0.1) << "frame " << f;
    const double expected = f == 0 ? 1.0 : PredictedConfidence(reference, BlobCentre(0), FootageFrame(f), BlobCentre(f));
    EXPECT_NEAR(EvaluateChannel(&t->confidenceChannel, f), expected, 0.002) << "frame " << f;
    // The object follows: its own position less the shift.
    EXPECT_NE(FindChannelKey(&s->xPosition, f), nullptr) << f;
    EXPECT_NEAR(EvaluateChannel(&s->xPosition, f), BlobCentre(f).x, 0.1) << f;
    EXPECT_NEAR(EvaluateChannel(&s->yPosition, f), BlobCentre(f).y, 0.1) << f;
  }
  EXPECT_LT(EvaluateChannel(&t->confidenceChannel, kCut - 1), 0.95) << "the ramp costs confidence";
  // After the cut every area is flat: no results, no keys, even at the default tolerance.
  for (LONG f = kCut; f < kRampFrames; ++f) {
    double x, y;
    EXPECT_EQ(t->GetTrackedPoint(f, &x, &y), 0) << f;
    EXPECT_EQ(FindChannelKey(&t->shiftXChannel, f), nullptr) << f;
    EXPECT_EQ(FindChannelKey(&t->confidenceChannel, f), nullptr) << f;
    EXPECT_EQ(FindChannelKey(&s->xPosition, f), nullptr) << f;
  }

  // One undo step takes the whole run back, and redo brings it again.
  EXPECT_EQ(CountListQk(&doc->undoList), undoSteps + 1);
  EXPECT_STREQ(FirstUndoText(doc), "Tracker Analyze");
  UndoLastStep();
  EXPECT_EQ(CountChannelKeys(&t->shiftXChannel), 0);
  EXPECT_EQ(CountChannelKeys(&s->xPosition), 1);
  EXPECT_NEAR(EvaluateChannel(&s->xPosition, 9), BlobCentre(0).x, 1e-9);
  RedoLastStep();
  EXPECT_EQ(CountChannelKeys(&t->shiftXChannel), kCut);
  EXPECT_NEAR(EvaluateChannel(&s->xPosition, 9), BlobCentre(9).x, 0.1);
}

// Backward from a reference at frame 9: the run reads its results backward (the run's step
// is the tracker's direction), so the prediction carries the motion and the blob, 14 pixels
// away by frame 0, is followed all the way.
TEST_F(Runs, ABackwardRunFollowsTheBlobFromALaterReference) {
  Tracker* t = TrackBlobFrom(9);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(FindChannelKey(&t->referenceXChannel, 9), nullptr);
  m->StartAnalysisRun(-1.0, 8, TRACKER_OPEN_RUN, 1);
  RunToEnd();
  EXPECT_EQ(t->direction, -1.0);
  const trackscene::Frame reference = FootageFrame(9);
  for (LONG f = 0; f <= 9; ++f) {
    double x, y;
    EXPECT_EQ(t->GetTrackedPoint(f, &x, &y), 1) << f;
    EXPECT_NEAR(x, BlobCentre(f).x, 0.1) << "frame " << f;
    EXPECT_NEAR(y, BlobCentre(f).y, 0.1) << "frame " << f;
    const double expected = f == 9 ? 1.0 : PredictedConfidence(reference, BlobCentre(9), FootageFrame(f), BlobCentre(f));
    EXPECT_NEAR(EvaluateChannel(&t->confidenceChannel, f), expected, 0.002) << "frame " << f;
  }
  EXPECT_EQ(FindChannelKey(&t->shiftXChannel, 10), nullptr) << "nothing past the start of the run";
}

// A tolerance: matches at or below 1 - tolerance leave no result; tolerance 0 keeps none
// but the reference frame's own.
TEST_F(Runs, MatchesBelowTheToleranceLeaveNoResult) {
  Tracker* t = TrackBlobFrom(0);
  ASSERT_NE(t, nullptr);
  // Confidence falls with the ramp: about 0.97 at frame 4, 0.93 at frame 6.
  KeyTrackerChannel(&t->toleranceChannel, 0, 0.05, KEY_CONSTANT);
  m->StartAnalysisRun(1.0, 0, 9, 1);
  RunToEnd();
  LONG kept = 0;
  for (LONG f = 0; f <= 9; ++f) {
    Keypoint* k = FindChannelKey(&t->confidenceChannel, f);
    if (k) {
      EXPECT_GT(k->value, 0.95) << f;
      ++kept;
    }
  }
  EXPECT_GT(kept, 1);
  EXPECT_LT(kept, 10);
  EXPECT_EQ(FindChannelKey(&t->shiftXChannel, 9), nullptr);

  t->ResetShift();
  KeyTrackerChannel(&t->toleranceChannel, 0, 0.0, KEY_CONSTANT);
  GoTo(0);
  m->StartAnalysisRun(1.0, 0, 5, 1);
  RunToEnd();
  EXPECT_EQ(CountChannelKeys(&t->shiftXChannel), 1) << "the reference frame's result only";
  EXPECT_NE(FindChannelKey(&t->shiftXChannel, 0), nullptr);
}

// A roaming reference follows the changing picture: it stays on the blob and matches better
// than the fixed one at the end of the ramp.
TEST_F(Runs, ARoamingReferenceKeepsItsConfidenceUnderTheRamp) {
  Tracker* t = TrackBlobFrom(0);
  ASSERT_NE(t, nullptr);
  KeyTrackerChannel(&t->typeChannel, 0, TRACKER_ROAMING, KEY_CONSTANT);
  m->StartAnalysisRun(1.0, 0, kCut - 1, 1);
  RunToEnd();
  for (LONG f = 0; f < kCut; ++f) {
    double x, y;
    EXPECT_EQ(t->GetTrackedPoint(f, &x, &y), 1) << f;
    EXPECT_NEAR(x, BlobCentre(f).x, 0.25) << "frame " << f;
    EXPECT_NEAR(y, BlobCentre(f).y, 0.25) << "frame " << f;
  }
  const trackscene::Frame reference = FootageFrame(0);
  EXPECT_GT(EvaluateChannel(&t->confidenceChannel, kCut - 1),
            PredictedConfidence(reference, BlobCentre(0), FootageFrame(kCut - 1), BlobCentre(kCut - 1)) + 0.02);
}

// Relative: the object moves with the feature from where it is; absolute: it goes where the
// feature is. X Only and Y Only keep the other coordinate.
TEST_F(Runs, TheObjectIsDrivenRelativelyOrAbsolutely) {
  GoTo(0);
  object = ObjectAt({60, 20});
  ASSERT_EQ(m->SetTrackedParts(TRACK_POSITION), 1);
  Tracker* t = TrackerNumber(1);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->baseX, 60);
  PlaceReference(t, BlobCentre(0));
  m->StartAnalysisRun(1.0, 0, kCut - 1, 1);
  RunToEnd();
  Shape* s = ShapeOf(object);
  for (LONG f = 0; f < kCut; ++f) {
    EXPECT_NEAR(EvaluateChannel(&s->xPosition, f), 60 + BlobCentre(f).x - BlobCentre(0).x, 0.1) << f;
    EXPECT_NEAR(EvaluateChannel(&s->yPosition, f), 20 + BlobCentre(f).y - BlobCentre(0).y, 0.1) << f;
  }
  // Reapplying a tracker applies it, selected or not.
  t->absolute = 1;
  t->selected = 0;
  m->ReapplyTrackerResults(t);
  for (LONG f = 0; f < kCut; ++f) {
    EXPECT_NEAR(EvaluateChannel(&s->xPosition, f), BlobCentre(f).x, 0.1) << f;
    EXPECT_NEAR(EvaluateChannel(&s->yPosition, f), BlobCentre(f).y, 0.1) << f;
  }
  t->xOnly = 1;
  m->ReapplyTrackerResults(t);
  EXPECT_NEAR(EvaluateChannel(&s->xPosition, 7), BlobCentre(7).x, 0.1);
  EXPECT_EQ(EvaluateChannel(&s->yPosition, 7), 20.0);
  t->xOnly = 0, t->yOnly = 1;
  m->ReapplyTrackerResults(t);
  EXPECT_EQ(EvaluateChannel(&s->xPosition, 7), 60.0);
  EXPECT_NEAR(EvaluateChannel(&s->yPosition, 7), BlobCentre(7).y, 0.1);
  // Reapplying reaches the last analysed frame too.
  EXPECT_EQ(EvaluateChannel(&s->xPosition, kCut - 1), 60.0);
}

// Deleting the driven object takes its tracker away, even in the middle of a run, which
// then ends; undo brings the object back and takes the run's keys back.
TEST_F(Runs, TheRunSurvivesDeletingTheObjectItDrives) {
  Tracker* t = TrackBlobFrom(0);
  ASSERT_NE(t, nullptr);
  m->StartAnalysisRun(1.0, 0, TRACKER_OPEN_RUN, 1);
  QkRunPendingQk(6);
  ASSERT_NE(m->job, nullptr) << "still running";
  const LONG id = ObjectId(object);
  SelectObjectOnly(object);
  DeleteSelectedObjects();
  EXPECT_EQ(TrackerCount(), 0);
  EXPECT_TRUE(IsListEmpty(&doc->trackers.parents));
  EXPECT_EQ(doc->trackers.parts, 0u);
  RunToEnd();
  EXPECT_FALSE(m->flags & TRACKER_ANALYSIS_RUNNING);
  EXPECT_EQ(FrameJobRunning, 0);
  UndoLastStep();
  ObjectNode* back = FindObjectById(id);
  ASSERT_NE(back, nullptr);
  EXPECT_GT(CountChannelKeys(&ShapeOf(back)->xPosition), 1) << "the keys of the frames run";
  UndoLastStep();
  EXPECT_STREQ(FirstRedoText(doc), "Tracker Analyze");
  EXPECT_EQ(CountChannelKeys(&ShapeOf(back)->xPosition), 1);
}

TEST_F(Runs, StoppingFinishesTheFrameInProgress) {
  Tracker* t = TrackBlobFrom(0);
  ASSERT_NE(t, nullptr);
  m->StartAnalysisRun(1.0, 0, TRACKER_OPEN_RUN, 1);
  QkRunPendingQk(3);
  ASSERT_NE(m->job, nullptr);
  m->StopAnalysis();
  EXPECT_FALSE(m->flags & TRACKER_ANALYSIS_RUNNING);
  EXPECT_EQ(m->runLastFrame, -1.0);
  RunToEnd();
  // Every frame analysed has its result: the last one was finished, none was begun after it.
  const LONG keys = CountChannelKeys(&t->shiftXChannel);
  EXPECT_GE(keys, 1);
  EXPECT_LT(keys, kCut);
  Keypoint* last = reinterpret_cast<Keypoint*>(t->shiftXChannel.keys.mlh_TailPred);
  EXPECT_EQ(last->frame, keys - 1);
  m->StopAnalysis();  // without a run: nothing
  EXPECT_EQ(CountChannelKeys(&t->shiftXChannel), keys);
}

TEST_F(Runs, AStartPastTheLastFrameStartsNothing) {
  GoTo(4);
  m->time = 2;
  m->StartTracking(kRampFrames);
  EXPECT_EQ(m->job, nullptr);
  EXPECT_EQ(m->time, 4.0) << "back to the document's time";
  EXPECT_EQ(doc->currentTime, 4.0);
  m->StartAnalysisRun(1.0, 0, TRACKER_OPEN_RUN, 1);  // no tracker selected
  EXPECT_EQ(m->job, nullptr);
  EXPECT_FALSE(m->flags & TRACKER_ANALYSIS_RUNNING);
}

// --- Pairs: scale and rotation ------------------------------------------------------------

// Two different blobs turning about a centre that drifts, their distance growing.
constexpr LONG kPairFrames = 8;
Point PairCentre(LONG f) { return {60 + 0.8 * f, 50 - 0.5 * f}; }
double PairRadius(LONG f) { return 20 + 0.55 * f; }
double PairAngle(LONG f) { return 0.3 + 0.045 * f; }
Point BlobA(LONG f) {
  return {PairCentre(f).x + PairRadius(f) * std::cos(PairAngle(f)), PairCentre(f).y + PairRadius(f) * std::sin(PairAngle(f))};
}
Point BlobB(LONG f) {
  return {PairCentre(f).x - PairRadius(f) * std::cos(PairAngle(f)), PairCentre(f).y - PairRadius(f) * std::sin(PairAngle(f))};
}
void DrawPair(LONG f, trackscene::Frame* frame) {
  const Point a = BlobA(f), b = BlobB(f);
  for (LONG y = 0; y < frame->bm.height; ++y)
    for (LONG x = 0; x < frame->bm.width; ++x)
      frame->SetGrey(x, y, (LONG)std::lround(trackscene::kGround + trackscene::BlobAt(x - a.x, y - a.y) +
                                             0.8 * trackscene::BlobAt(b.y - y, x - b.x)));
}

class Pairs : public TrackingScene {
 protected:
  void SetUp() override {
    TrackingScene::SetUp();
    ASSERT_TRUE(MakeClip(120, 100, kPairFrames, DrawPair));
    GoTo(0);
    object = ObjectAt(BlobA(0));
    Shape* s = ShapeOf(object);
    s->SetScale(1.5, 0.8);
    s->SetRotation(0.2);
  }
  ObjectNode* object = nullptr;
};

TEST_F(Pairs, APairDrivesPositionScaleAndRotationRelativelyAndAbsolutely) {
  ASSERT_EQ(m->SetTrackedParts(TRACK_POSITION | TRACK_SCALE | TRACK_ROTATION), 1);
  ASSERT_EQ(TrackerCount(), 2);
  Tracker *t = TrackerNumber(1), *q = TrackerNumber(2);
  ASSERT_EQ(t->partner, q);
  ASSERT_EQ(q->partner, t);
  EXPECT_EQ(q->parentEntry, t->parentEntry);
  EXPECT_NEAR(EvaluateChannel(&q->referenceXChannel, 0), BlobA(0).x + 20, 1e-9) << "one box down and right";
  EXPECT_NEAR(EvaluateChannel(&q->referenceYChannel, 0), BlobA(0).y + 20, 1e-9);
  EXPECT_EQ(q->baseScaleX, 1.5);
  PlaceReference(q, BlobB(0));
  q->selected = 1;
  m->StartAnalysisRun(1.0, 0, TRACKER_OPEN_RUN, 1);
  RunToEnd();

  Shape* s = ShapeOf(object);
  const Point a0 = BlobA(0), b0 = BlobB(0);
  const double angle0 = std::atan2(b0.y - a0.y, b0.x - a0.x);
  for (LONG f = 0; f < kPairFrames; ++f) {
    const Point a = BlobA(f), b = BlobB(f);
    const double ratio = std::hypot(b.x - a.x, b.y - a.y) / std::hypot(b0.x - a0.x, b0.y - a0.y);
    const double turn = angle0 - std::atan2(b.y - a.y, b.x - a.x);
    EXPECT_NEAR(EvaluateChannel(&s->xPosition, f), (a.x + b.x) / 2 - (a0.x + b0.x) / 2 + a0.x, 0.1) << f;
    EXPECT_NEAR(EvaluateChannel(&s->yPosition, f), (a.y + b.y) / 2 - (a0.y + b0.y) / 2 + a0.y, 0.1) << f;
    EXPECT_NEAR(EvaluateChannel(&s->xScale, f), 1.5 * ratio, 0.01) << f;
    EXPECT_NEAR(EvaluateChannel(&s->yScale, f), 0.8 * ratio, 0.01) << f;
    EXPECT_NEAR(EvaluateChannel(&s->rotationChannel, f), 0.2 + turn, 0.01) << f;
  }
  t->absolute = 1;
  m->ReapplyTrackerResults(t);
  for (LONG f = 0; f < kPairFrames; ++f) {
    const Point a = BlobA(f), b = BlobB(f);
    const double ratio = std::hypot(b.x - a.x, b.y - a.y) / std::hypot(b0.x - a0.x, b0.y - a0.y);
    EXPECT_NEAR(EvaluateChannel(&s->xPosition, f), PairCentre(f).x, 0.1) << f;
    EXPECT_NEAR(EvaluateChannel(&s->yPosition, f), PairCentre(f).y, 0.1) << f;
    EXPECT_NEAR(EvaluateChannel(&s->xScale, f), ratio, 0.01) << f;
    EXPECT_NEAR(EvaluateChannel(&s->rotationChannel, f), angle0 - std::atan2(b.y - a.y, b.x - a.x), 0.01) << f;
  }
  // One undo step for the pair's run, the object's channels and both trackers' together.
  EXPECT_STREQ(FirstUndoText(doc), "Tracker Analyze");
  UndoLastStep();
  EXPECT_EQ(CountChannelKeys(&t->shiftXChannel), 0);
  EXPECT_EQ(CountChannelKeys(&q->shiftXChannel), 0);
  EXPECT_EQ(CountChannelKeys(&s->rotationChannel), 1);
}

// The pair's base is where both stood at the reference frame, and trackers that coincide
// there give no ratio: the scale is left alone.
TEST_F(Pairs, TheBaseIsTheReferenceFrameAndACoincidentPairLeavesTheScale) {
  GoTo(3);
  KeyObjectAt(object, 3, BlobA(3));
  ASSERT_EQ(m->SetTrackedParts(TRACK_SCALE), 1);
  Tracker *t = TrackerNumber(1), *q = TrackerNumber(2);
  ASSERT_TRUE(t && q);
  PlaceReference(q, BlobB(3), 3);
  q->selected = 1;
  t->absolute = 1;
  m->StartAnalysisRun(1.0, 3, kPairFrames - 1, 1);
  RunToEnd();
  Shape* s = ShapeOf(object);
  EXPECT_NEAR(EvaluateChannel(&s->xScale, 3), 1.0, 1e-6) << "the reference frame itself: ratio 1";
  const double ratio = PairRadius(6) / PairRadius(3);
  EXPECT_NEAR(EvaluateChannel(&s->xScale, 6), ratio, 0.01);

  // Both on the same point at the reference frame: the scale keys where there are results
  // stay as they were (the frames between, without results, lose theirs).
  const double kept = EvaluateChannel(&s->xScale, 6);
  PlaceReference(q, BlobA(3), 3);
  q->ResetShift();
  t->ResetShift();
  t->SetPathPoint(3, BlobA(3).x, BlobA(3).y, 1.0);
  q->SetPathPoint(3, BlobA(3).x, BlobA(3).y, 1.0);
  t->SetPathPoint(6, BlobA(6).x, BlobA(6).y, 1.0);
  q->SetPathPoint(6, BlobB(6).x, BlobB(6).y, 1.0);
  m->ReapplyTrackerResults(t);
  ASSERT_NE(FindChannelKey(&s->xScale, 6), nullptr);
  EXPECT_EQ(FindChannelKey(&s->xScale, 6)->value, kept);
  EXPECT_EQ(FindChannelKey(&s->xScale, 5), nullptr);
  EXPECT_TRUE(std::isfinite(EvaluateChannel(&s->xScale, 5)));
}

}  // namespace
