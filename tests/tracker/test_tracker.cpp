// One tracker on its own: its channels, the reference key in force, the tracked point, path
// points and snapping, the phases of a frame, and its match images.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "qk_drive.h"
#include "support/testenv.h"
#include "support/track_scene.h"
#include "tracker/tracker.h"

using trackscene::DrawBlob;
using trackscene::Frame;

namespace {

class OneTracker : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(velmotest::StartLibrary(), nullptr);
    InitChannelGroup(&root);
    t = new Tracker(3, 4.6, 96, 80, nullptr, 40.5, 30.25, &root);
    ASSERT_NE(t, nullptr);
  }
  void TearDown() override {
    delete t;
    EXPECT_TRUE(IsListEmpty(&root.children)) << "the group leaves the tree";
    CleanUpQk();
  }
  // Runs the four phases of run frame r, showing whatever frame a phase asks for.
  void RunFrame(double r, const std::function<const QkBitmap*(double)>& show) {
    double s = r;
    for (LONG phase = 1; phase <= 4; ++phase) {
      for (int guard = 0; guard < 4; ++guard) {
        const double next = t->Step(show(s), r, phase, s);
        if (next == s) break;
        s = next;
      }
    }
  }
  ChannelGroup root{};
  Tracker* t = nullptr;
};

TEST_F(OneTracker, ItsChannelsAreAsTabled) {
  EXPECT_STREQ(t->group.name, "Tracker3");
  EXPECT_EQ(t->group.ownerKind, OWNER_TRACKER);
  EXPECT_EQ(t->group.owner, t);
  EXPECT_TRUE(t->group.flags & 0x100);
  struct Row {
    Channel* channel;
    const char* group;
    const char* name;
    double value;
    LONG keys;
    LONG kind;
    ULONG flags;
    double minimum;
  } rows[] = {
      {&t->toleranceChannel, "Tracker3", "Tolerance", 1.0, 1, KEY_CONSTANT, 0, 0},
      {&t->referenceXChannel, "Reference", "x", 40.5, 1, KEY_CONSTANT, 0x20000, -1e30},
      {&t->referenceYChannel, "Reference", "y", 30.25, 1, KEY_CONSTANT, 0x20000, -1e30},
      {&t->referenceWidthChannel, "Reference", "Width", 20, 1, KEY_CONSTANT, 0, 8},
      {&t->referenceHeightChannel, "Reference", "Height", 20, 1, KEY_CONSTANT, 0, 8},
      {&t->referenceDxChannel, "Reference", "dx", 0, 1, KEY_CONSTANT, 0x200000, -1e30},
      {&t->referenceDyChannel, "Reference", "dy", 0, 1, KEY_CONSTANT, 0x200000, -1e30},
      {&t->snapChannel, "Reference", "Snap", 0, 0, KEY_CONSTANT, 0x240000, -1e30},
      {&t->typeChannel, "Reference", "Type", 1, 1, KEY_CONSTANT, 0, 1},
      {&t->trackXChannel, "Track", "x", 40.5, 0, KEY_LINEAR, 0x20000, -1e30},
      {&t->trackYChannel, "Track", "y", 30.25, 0, KEY_LINEAR, 0x20000, -1e30},
      {&t->trackWidthChannel, "Track", "Width", 30, 0, KEY_CONSTANT, 0, 8},
      {&t->trackHeightChannel, "Track", "Height", 30, 0, KEY_CONSTANT, 0, 8},
      {&t->shiftXChannel, "Shift", "x", 0, 0, KEY_LINEAR, 0x220000, -1e30},
      {&t->shiftYChannel, "Shift", "y", 0, 0, KEY_LINEAR, 0x220000, -1e30},
      {&t->confidenceChannel, "Shift", "Confidence", 0, 0, KEY_LINEAR, 0x200000, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.group) + "/" + r.name);
    EXPECT_STREQ(r.channel->name, r.name);
    ASSERT_NE(r.channel->parent, nullptr);
    EXPECT_STREQ(r.channel->parent->name, r.group);
    EXPECT_EQ(r.channel->ownerKind, OWNER_TRACKER);
    EXPECT_EQ(*r.channel->value, r.value);
    EXPECT_EQ(CountChannelKeys(r.channel), r.keys);
    if (r.keys) {
      ASSERT_NE(FindChannelKey(r.channel, 4), nullptr) << "keyed at the creation frame";
      EXPECT_EQ(FindChannelKey(r.channel, 4)->kind, r.kind);
    }
    EXPECT_EQ(r.channel->defaultInterpolation, r.kind);
    EXPECT_EQ(r.channel->flags & 0x260000, r.flags);
    EXPECT_EQ(r.channel->range->minimum, r.minimum);
    EXPECT_FALSE(r.channel->flags & CHANNEL_STATIC);
  }
  EXPECT_EQ(t->active, 1);
  EXPECT_EQ(t->enabled, 1);
  EXPECT_EQ(t->lastFrame, -1.0);
  EXPECT_EQ(t->direction, 1.0);
}

// The reference key in force: forward the last key up to the frame (a tenth of a frame of
// slack), else the first after; backward mirrored; 0 without keys, so that a key at frame 0
// is not told apart from none.
TEST_F(OneTracker, TheReferenceKeyInForceLooksBehindInTheDirection) {
  FreeChannelKeys(&t->referenceXChannel);
  EXPECT_EQ(t->ReferenceKeyTime(7), 0.0);
  KeyTrackerChannel(&t->referenceXChannel, 5, 40, KEY_CONSTANT);
  KeyTrackerChannel(&t->referenceXChannel, 12, 44, KEY_CONSTANT);
  struct Case {
    double direction, t, key;
  } cases[] = {{1, 3, 5},  {1, 5, 5},  {1, 4.95, 5}, {1, 11.5, 5},  {1, 12, 12}, {1, 30, 12},
               {-1, 3, 5}, {-1, 5, 5}, {-1, 6, 12},  {-1, 12.05, 12}, {-1, 30, 12}};
  for (const Case& c : cases) {
    t->direction = c.direction;
    EXPECT_EQ(t->ReferenceKeyTime(c.t), c.key) << c.direction << " at " << c.t;
  }
  FreeChannelKeys(&t->referenceXChannel);
  KeyTrackerChannel(&t->referenceXChannel, 0, 40, KEY_CONSTANT);
  t->direction = 1;
  EXPECT_EQ(t->ReferenceKeyTime(6), 0.0);
}

// A track starts at its reference with no shift; each path point keys the shift that puts
// the tracked point there; between results the point is interpolated, past them it runs on
// as the two nearest results move.
TEST_F(OneTracker, PathPointsAndTheTrackedPoint) {
  t->SetPathPoint(6, 42.5, 29.25, 0.75);
  EXPECT_NE(FindChannelKey(&t->shiftXChannel, 4), nullptr) << "the first result also keys the reference frame";
  EXPECT_EQ(FindChannelKey(&t->shiftXChannel, 4)->value, 0.0);
  EXPECT_EQ(FindChannelKey(&t->confidenceChannel, 4)->value, 1.0);
  EXPECT_EQ(FindChannelKey(&t->shiftXChannel, 6)->value, 40.5 - 42.5);
  EXPECT_EQ(FindChannelKey(&t->shiftYChannel, 6)->value, 30.25 - 29.25);
  EXPECT_EQ(FindChannelKey(&t->confidenceChannel, 6)->value, 0.75);
  EXPECT_EQ(FindChannelKey(&t->shiftXChannel, 6)->kind, KEY_LINEAR);
  double x, y;
  EXPECT_EQ(t->GetTrackedPoint(6, &x, &y), 1);
  EXPECT_DOUBLE_EQ(x, 42.5);
  EXPECT_DOUBLE_EQ(y, 29.25);
  EXPECT_EQ(t->GetTrackedPoint(4, &x, &y), 1);
  EXPECT_DOUBLE_EQ(x, 40.5);
  EXPECT_EQ(t->GetTrackedPoint(5, &x, &y), 0) << "between results";
  EXPECT_DOUBLE_EQ(x, 41.5);
  EXPECT_EQ(t->GetTrackedPoint(9, &x, &y), 0) << "past the results";
  EXPECT_DOUBLE_EQ(x, 42.5 + 3 * 1.0);
  EXPECT_DOUBLE_EQ(y, 29.25 - 3 * 0.5);
  EXPECT_EQ(t->GetTrackedPoint(2, &x, &y), 0) << "before them";
  EXPECT_DOUBLE_EQ(x, 40.5 - 2 * 1.0);
  // The shifted origin: the reference at frame 0 less the shift.
  t->GetShiftedOrigin(6, &x, &y);
  EXPECT_DOUBLE_EQ(x, 42.5);
  // The track centre: keyed track, else keyed reference, else the tracked point.
  t->GetTrackCentre(4, &x, &y);
  EXPECT_EQ(x, 40.5);
  t->GetTrackCentre(6, &x, &y);
  EXPECT_DOUBLE_EQ(x, 42.5);
  KeyTrackerChannel(&t->trackXChannel, 6, 50, KEY_LINEAR);
  KeyTrackerChannel(&t->trackYChannel, 6, 20, KEY_LINEAR);
  t->GetTrackCentre(6, &x, &y);
  EXPECT_EQ(x, 50);
  EXPECT_EQ(y, 20);
}

// Snap moves the reference onto the tracked point and keeps the point where it was; later
// shifts are measured against the new reference.
TEST_F(OneTracker, SnapKeepsThePointAndRebasesLaterShifts) {
  EXPECT_EQ(t->SnapReference(7), nullptr) << "no result at frame 7";
  t->SetPathPoint(7, 45, 33, 0.9);
  Keypoint* key = t->SnapReference(7);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->frame, 7);
  double x, y;
  EXPECT_EQ(t->GetTrackedPoint(7, &x, &y), 1);
  EXPECT_DOUBLE_EQ(x, 45);
  EXPECT_DOUBLE_EQ(y, 33);
  EXPECT_EQ(FindChannelKey(&t->referenceXChannel, 7)->value, 45);
  EXPECT_EQ(FindChannelKey(&t->referenceDxChannel, 7)->value, 40.5 - 45);
  t->SetPathPoint(8, 46, 34, 0.9);
  EXPECT_EQ(t->GetTrackedPoint(8, &x, &y), 1);
  EXPECT_DOUBLE_EQ(x, 46);
  EXPECT_DOUBLE_EQ(FindChannelKey(&t->shiftXChannel, 8)->value, 45 + (40.5 - 45) - 46);
}

// A reference key at frame 0 and a blob that moves: at the reference frame the reference is
// the result without a search; then the phases find the blob; a Track key replaces the
// prediction (here one far from where the motion would put it).
TEST_F(OneTracker, ThePhasesOfAFrame) {
  delete t;
  t = new Tracker(1, 0, 96, 80, nullptr, 30, 40, &root);
  std::vector<Frame> frames;
  const double xs[] = {30, 31.5, 33, 50};
  for (double x : xs) {
    frames.emplace_back(96, 80);
    DrawBlob(&frames.back(), x, 40);
  }
  auto show = [&](double s) { return &frames[(size_t)s].bm; };
  for (LONG r = 0; r < 3; ++r) RunFrame(r, show);
  for (LONG r = 0; r < 3; ++r) {
    double x, y;
    EXPECT_EQ(t->GetTrackedPoint(r, &x, &y), 1) << r;
    EXPECT_NEAR(x, xs[r], 0.05) << r;
    EXPECT_NEAR(y, 40, 0.05) << r;
  }
  EXPECT_EQ(FindChannelKey(&t->confidenceChannel, 0)->value, 1.0) << "the reference frame itself";
  EXPECT_EQ(t->lastFrame, 2.0);
  // Frame 3 jumps 17 pixels: from the predicted 34.5 the search reaches 14 either way and
  // misses; a track key at the right place puts the search there.
  RunFrame(3, show);
  double x, y;
  t->GetTrackedPoint(3, &x, &y);
  EXPECT_GT(std::fabs(x - 50), 1.0);
  KeyTrackerChannel(&t->trackXChannel, 3, 49, KEY_LINEAR);
  KeyTrackerChannel(&t->trackYChannel, 3, 41, KEY_LINEAR);
  RunFrame(3, show);
  EXPECT_EQ(t->GetTrackedPoint(3, &x, &y), 1);
  EXPECT_NEAR(x, 50, 0.05);
  EXPECT_NEAR(y, 40, 0.05);
}

TEST_F(OneTracker, AnInactiveTrackerPassesEveryPhase) {
  Frame f(96, 80);
  DrawBlob(&f, 40, 30);
  t->active = 0;
  for (LONG phase = 1; phase <= 4; ++phase) EXPECT_EQ(t->Step(&f.bm, 9, phase, 2), 2.0);
  EXPECT_EQ(CountChannelKeys(&t->shiftXChannel), 0);
}

// A reference box wholly off the frame prepares nothing: the search that follows finds
// nothing and the frame keeps no result.
TEST_F(OneTracker, AReferenceOffTheFrameMatchesNothing) {
  Frame f(96, 80);
  DrawBlob(&f, 40, 30);
  KeyTrackerChannel(&t->referenceXChannel, 4, 200, KEY_CONSTANT);
  auto show = [&](double) { return &f.bm; };
  RunFrame(5, show);
  EXPECT_EQ(CountChannelKeys(&t->shiftXChannel), 0);
  EXPECT_EQ(t->matcher.IsPreparedFor(20, 20, 30, 30), 0);
}

TEST_F(OneTracker, ResetGoesBackToAFreshTrackerOnItsBase) {
  t->baseX = 10, t->baseY = 12;
  t->SetPathPoint(6, 42, 29, 0.5);
  KeyTrackerChannel(&t->trackXChannel, 6, 50, KEY_LINEAR);
  KeyTrackerChannel(&t->referenceWidthChannel, 6, 30, KEY_CONSTANT);
  t->snapChannel.flags |= CHANNEL_STATIC;
  t->absolute = t->xOnly = 1;
  t->direction = -1;
  t->Reset(8.7);
  EXPECT_EQ(t->absolute, 0);
  EXPECT_EQ(t->xOnly, 0);
  EXPECT_EQ(t->direction, 1.0);
  EXPECT_FALSE(t->snapChannel.flags & CHANNEL_STATIC);
  EXPECT_EQ(CountChannelKeys(&t->shiftXChannel), 0);
  EXPECT_EQ(CountChannelKeys(&t->trackXChannel), 0);
  for (Channel* c : {&t->referenceXChannel, &t->referenceWidthChannel, &t->toleranceChannel, &t->typeChannel}) {
    EXPECT_EQ(CountChannelKeys(c), 1) << c->name;
    EXPECT_NE(FindChannelKey(c, 8), nullptr) << c->name;
  }
  EXPECT_EQ(EvaluateChannel(&t->referenceXChannel, 2), 10.0);
  EXPECT_EQ(EvaluateChannel(&t->referenceWidthChannel, 20), 20.0);
  EXPECT_EQ(t->trackX, 10.0);
  EXPECT_EQ(t->trackWidth, 30.0);
}

// Match images: the frame area at the point (the matcher's sub-pixel part taken off), on
// opaque black outside the frame, shifted by the fraction; kept sorted by time, one a time.
TEST_F(OneTracker, MatchImagesAreTheAreaAtThePoint) {
  Frame f(96, 80);
  for (LONG y = 0; y < 80; ++y)
    for (LONG x = 0; x < 96; ++x) f.SetGrey(x, y, x * 2);
  EXPECT_EQ(t->CaptureSnapshot(3, &f.bm, 40, 30, 8, 8), 0) << "not kept unless asked";
  t->keepSnapshots = 1;
  t->matcher.fracX = t->matcher.fracY = 0;
  ASSERT_EQ(t->CaptureSnapshot(5, &f.bm, 40, 30, 8, 8), 1);
  ASSERT_EQ(t->CaptureSnapshot(3, &f.bm, 40.5, 30, 8, 8), 1);
  ASSERT_EQ(t->CaptureSnapshot(4, &f.bm, 2, 30, 8, 8), 1);
  ASSERT_EQ(t->CaptureSnapshot(4, &f.bm, 41, 30, 8, 8), 1) << "replaces the image of the same time";
  std::vector<double> times;
  std::vector<QkNativeBitmap*> images;
  for (MinNode* n = t->snapshots.mlh_Head; n->mln_Succ; n = n->mln_Succ) {
    times.push_back(reinterpret_cast<ResultSnapshot*>(n)->time);
    images.push_back(reinterpret_cast<ResultSnapshot*>(n)->bitmap);
  }
  EXPECT_EQ(times, (std::vector<double>{3, 4, 5}));
  auto blue = [](QkNativeBitmap* b, LONG x, LONG y) -> LONG {
    const UBYTE* p = b->base + (size_t)y * b->rowBytes + (size_t)x * b->bytesPerPixel;
    if (b->depth == 16) {
      UWORD v;
      memcpy(&v, p, 2);
      return (v & 31) << 3;
    }
    return p[0];
  };
  const bool exact = images[2]->depth != 16;
  // Left edge at 40 - 4 = 36: grey 72 at the first column.
  EXPECT_EQ(blue(images[2], 0, 0), exact ? 72 : 72 & ~7);
  // Half a pixel further: the average of columns 36 and 37 rounded, 73.
  EXPECT_EQ(blue(images[0], 0, 0), exact ? 73 : 73 & ~7);
  EXPECT_EQ(blue(images[1], 0, 0), exact ? 74 : 74 & ~7);
  t->RemoveSnapshotAt(4);
  LONG n = 0;
  for (MinNode* m = t->snapshots.mlh_Head; m->mln_Succ; m = m->mln_Succ) ++n;
  EXPECT_EQ(n, 2);
  // Partly outside: black there.
  ASSERT_EQ(t->CaptureSnapshot(6, &f.bm, 2, 30, 8, 8), 1);
  ResultSnapshot* last = reinterpret_cast<ResultSnapshot*>(t->snapshots.mlh_TailPred);
  EXPECT_EQ(blue(last->bitmap, 0, 0), 0);
  EXPECT_EQ(blue(last->bitmap, 2, 0), 0) << "column 0 of the frame, grey 0";
  EXPECT_EQ(blue(last->bitmap, 4, 0), exact ? 4 : 0) << "column 2 of the frame";
}

// Match images of fields stay inside a frame of odd height.
TEST_F(OneTracker, FieldMatchImagesStayInTheFrame) {
  Frame f(40, 33);
  for (LONG y = 0; y < 33; ++y)
    for (LONG x = 0; x < 40; ++x) f.SetGrey(x, y, (y & 1) ? 200 : 10);
  t->keepSnapshots = 1;
  t->matcher.SetField(2, 4.0);  // the odd lines
  ASSERT_EQ(t->CaptureSnapshot(1, &f.bm, 20, 30, 8, 8), 1);
  ResultSnapshot* s = reinterpret_cast<ResultSnapshot*>(t->snapshots.mlh_Head);
  const QkNativeBitmap* b = s->bitmap;
  if (b->depth == 16) return;
  // Rows 26 to 33 of the frame: row 32 reads its field's row 31 (33 is no row), and row 33
  // lies outside: black.
  EXPECT_EQ(b->base[(size_t)5 * b->rowBytes], 200);
  EXPECT_EQ(b->base[(size_t)6 * b->rowBytes], 200);
  EXPECT_EQ(b->base[(size_t)7 * b->rowBytes], 0);
}

}  // namespace
