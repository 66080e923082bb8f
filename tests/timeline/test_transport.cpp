// The transport through its entry points: the seek's clamping and what it posts, every
// transport code's result, the playback job's advances against elapsed times set on the
// library's manual clock, turning, looping and returning, the RAM player's window in the
// document's place, and the frames playback shows against the compositor's own renders.
#include <cmath>
#include <cstring>

#include "document/paintenv.h"
#include "transport_scene.h"
#include "view/overlay.h"

using namespace transporttest;

namespace {

constexpr ULONG kFull = CHANGE_CURRENT_TIME, kScrub = CHANGE_TIME_SCRUBBED;

}  // namespace

// ---------------------------------------------------------------------------------------
// The seek

TEST_F(TransportScene, TheSeekClampsToTheDocumentAndPostsItsChange) {
  struct Row {
    double from, to;
    LONG scrub;
    double after;   // the time after the seek
    ULONG posted;   // 0: nothing was posted
  } rows[] = {
      {4, -3, 0, 0, kFull},        // before 0: to 0
      {0, -3, 0, 0, 0},            // already at 0: nothing
      {4, 1000, 0, 29, kFull},     // past the last frame (29): to it
      {29, 1000, 0, 29, 0},        // at it: nothing
      {28.995, 31, 0, 28.995, 0},  // within 0.01 frame of it: nothing
      {28.9, 31, 0, 29, kFull},    // farther: to it
      {12, 12, 0, 12, kFull},      // the same time inside is posted again
      {12, 2.5, 0, 2.5, kFull},    // fractional times stay
      {12, 7, 1, 7, kScrub},       // scrubbing posts the quick change
  };
  for (const Row& r : rows) {
    At(r.from);
    SeekDocumentTime(r.to, r.scrub);
    EXPECT_DOUBLE_EQ(doc->currentTime, r.after) << r.from << " -> " << r.to;
    ULONG posted = 0;
    for (const Dispatch& d : dispatches) posted |= d.flags & (kFull | kScrub);
    EXPECT_EQ(posted, r.posted) << r.from << " -> " << r.to;
    if (r.posted) {
      EXPECT_EQ(doc->currentFrame, (LONG)std::trunc(r.after));
      EXPECT_EQ(doc->selectedFirst, (LONG)std::trunc(r.after)) << "the edit range follows the time";
      EXPECT_EQ(doc->selectedLast, (LONG)std::trunc(r.after));
    }
  }
}

TEST_F(TransportScene, TheSeekRendersTheFrameBeforeItReturns) {
  // A stroke over frames 5..9 only: the frame at 6 shows it, the frame at 2 does not.
  ObjectNode* o = velmotest::DrawStroke({{4, 18}, {44, 18}}, false);
  ASSERT_NE(o, nullptr);
  o->timeRange[1] = 5, o->timeRange[2] = 9;
  QkBitmap* frame = doc->currentFrameBuffer->frame;
  auto alphaAt = [frame](LONG x, LONG y) { return frame->base[(size_t)y * frame->rowBytes + (size_t)x * 4 + 1]; };
  SeekDocumentTime(2, 0);
  const UBYTE without = alphaAt(24, 18);
  SeekDocumentTime(6, 0);
  EXPECT_NE(alphaAt(24, 18), without) << "the stroke is in the frame when the seek returns";
  SeekDocumentTime(2, 0);
  EXPECT_EQ(alphaAt(24, 18), without);
}

// ---------------------------------------------------------------------------------------
// Every code

TEST_F(TransportScene, EveryCodeMovesTheTimeAsItsTableSays) {
  KeyedObject({5, 12, 20}, 2, 25);
  struct Row {
    LONG code;
    double from, after;
    const char* what;
  } rows[] = {
      {TRANSPORT_FIRST_FRAME, 17, 0, "first frame"},
      {TRANSPORT_PREVIOUS_FRAME, 17, 16, "previous frame"},
      {TRANSPORT_PREVIOUS_FRAME, 0, 0, "previous at 0"},
      {TRANSPORT_NEXT_FRAME, 17, 18, "next frame"},
      {TRANSPORT_NEXT_FRAME, 2.5, 3.5, "next from a fraction"},
      {TRANSPORT_NEXT_FRAME, 29, 29, "next at the end"},
      {TRANSPORT_LAST_FRAME, 3, 29, "last frame"},
      {TRANSPORT_RECORD, 17, 17, "record moves nothing"},
      {TRANSPORT_PREVIOUS_KEY, 17, 12, "previous key"},
      {TRANSPORT_PREVIOUS_KEY, 12.5, 12, "previous key from a fraction"},
      {TRANSPORT_PREVIOUS_KEY, 5, 2, "no earlier key: the object's start"},
      {TRANSPORT_NEXT_KEY, 5, 12, "next key"},
      {TRANSPORT_NEXT_KEY, 20, 25, "no later key: the object's end"},
      {13, 17, 17, "codes above 12 do nothing"},
  };
  for (const Row& r : rows) {
    At(r.from);
    RunTransportCommand(r.code);
    EXPECT_DOUBLE_EQ(doc->currentTime, r.after) << r.what;
    EXPECT_EQ(PlayState, PLAY_STOPPED) << r.what;
    EXPECT_EQ(PlaybackJob, nullptr) << r.what;
  }
  // Without a current object the key codes move nothing.
  SelectObjectOnly(nullptr);
  for (LONG code : {TRANSPORT_PREVIOUS_KEY, TRANSPORT_NEXT_KEY}) {
    At(17);
    RunTransportCommand(code);
    EXPECT_DOUBLE_EQ(doc->currentTime, 17) << code;
    EXPECT_TRUE(dispatches.empty()) << code;
  }
}

TEST_F(TransportScene, GoToTimeSeeksToTheFrameTypedAndCancelMovesNothing) {
  At(20);
  gAnswer = [](QkPalette* p) {
    QkSimulateTypingQk(p, 200, "+4");
    QkSimulateClickQk(p, 120);
  };
  RunTransportCommand(TRANSPORT_GO_TO_TIME);
  EXPECT_DOUBLE_EQ(doc->currentTime, 24);
  gAnswer = [](QkPalette* p) { QkSimulateClickQk(p, 121); };
  RunTransportCommand(TRANSPORT_GO_TO_TIME);
  EXPECT_DOUBLE_EQ(doc->currentTime, 24);
}

TEST_F(TransportScene, EveryCodeStopsPlaybackButThePlayCodes) {
  for (LONG code : {0, 1, 6, 7, 8, 10, 11}) {
    RunTransportCommand(TRANSPORT_PLAY_FORWARD);
    ASSERT_NE(PlaybackJob, nullptr) << code;
    ASSERT_TRUE(FrameJobRunning);
    RunTransportCommand(code);
    EXPECT_EQ(PlaybackJob, nullptr) << code;
    EXPECT_EQ(PlayState, PLAY_STOPPED) << code;
    EXPECT_FALSE(FrameJobRunning) << code;
    EXPECT_FALSE(ObjectCacheSuspended) << code;
  }
  // Record leaves it playing.
  RunTransportCommand(TRANSPORT_PLAY_FORWARD);
  QkJob* job = PlaybackJob;
  RunTransportCommand(TRANSPORT_RECORD);
  EXPECT_EQ(PlaybackJob, job);
  EXPECT_EQ(PlayState, PLAY_FORWARD);
}

TEST_F(TransportScene, WithoutADocumentOnlyThePlayStateIsReset) {
  CurrentDocument = nullptr;
  dispatches.clear();
  for (LONG code = 0; code <= 12; ++code) {
    PlayState = PLAY_BACKWARD;
    RunTransportCommand(code);
    EXPECT_EQ(PlayState, PLAY_STOPPED) << code;
    EXPECT_EQ(PlaybackJob, nullptr) << code;
  }
  EXPECT_TRUE(dispatches.empty());
  EXPECT_DOUBLE_EQ(GetTransportTime(), 0.0);
  EXPECT_DOUBLE_EQ(GetTransportFrameRate(), 0.0);
  EXPECT_DOUBLE_EQ(GetPrevKeyTime(), 0.0);
  EXPECT_EQ(GetTransportLastFrame(), 0);
  CurrentDocument = doc;
}

// ---------------------------------------------------------------------------------------
// Playing

TEST_F(TransportScene, EachAdvanceComesWhenItsTimeHasPassedAndNoneIsSkipped) {
  At(10);
  ResetClock();
  RunTransportCommand(TRANSPORT_PLAY_FORWARD);
  ASSERT_NE(PlaybackJob, nullptr);
  EXPECT_EQ(PlayState, PLAY_FORWARD);
  EXPECT_TRUE(FrameJobRunning);
  EXPECT_TRUE(ObjectCacheSuspended);
  // At 25 fps the n-th advance is due at n x 40 ms, not a millisecond sooner.
  StepAt(39);
  EXPECT_DOUBLE_EQ(doc->currentTime, 10);
  StepAt(40);
  EXPECT_DOUBLE_EQ(doc->currentTime, 11);
  StepAt(40);
  EXPECT_DOUBLE_EQ(doc->currentTime, 11) << "one advance per due time";
  StepAt(79);
  EXPECT_DOUBLE_EQ(doc->currentTime, 11);
  StepAt(80);
  EXPECT_DOUBLE_EQ(doc->currentTime, 12);
  // Late by five frames: one frame a step until it has caught up, never a jump.
  StepAt(280);
  EXPECT_DOUBLE_EQ(doc->currentTime, 13);
  for (double want : {14.0, 15.0, 16.0, 17.0}) {
    Step();
    EXPECT_DOUBLE_EQ(doc->currentTime, want);
  }
  Step();
  EXPECT_DOUBLE_EQ(doc->currentTime, 17) << "caught up: the 8th advance is due at 320 ms";
  StepAt(400);
  EXPECT_DOUBLE_EQ(doc->currentTime, 18);
  EXPECT_LE(doc->currentTime - 10, 400 / 40) << "the tenth advance not before 400 ms";
  // Every advance was a full render, one frame apart.
  const std::vector<double> times = TimesWith(kFull);
  ASSERT_EQ(times.size(), 8u);
  for (size_t i = 0; i < times.size(); ++i) EXPECT_DOUBLE_EQ(times[i], 11.0 + (double)i);
  EXPECT_TRUE(TimesWith(kScrub).empty());
}

TEST_F(TransportScene, PlayingToTheEndReturnsToTheStartAndStops) {
  At(10);
  ResetClock();
  RunTransportCommand(TRANSPORT_PLAY_FORWARD);
  for (LONG n = 1; n <= 19 && PlaybackJob; ++n) StepAt(n * 40);
  EXPECT_DOUBLE_EQ(doc->currentTime, 29);
  ASSERT_NE(PlaybackJob, nullptr);
  StepAt(20 * 40);
  EXPECT_DOUBLE_EQ(doc->currentTime, 10) << "back where it started";
  EXPECT_EQ(PlaybackJob, nullptr);
  EXPECT_EQ(PlayState, PLAY_STOPPED);
  EXPECT_FALSE(FrameJobRunning);
  std::vector<double> shown = TimesWith(kFull);
  ASSERT_GE(shown.size(), 20u);
  for (LONG i = 0; i < 19; ++i) EXPECT_DOUBLE_EQ(shown[(size_t)i], 11.0 + i);
  EXPECT_DOUBLE_EQ(shown.back(), 10) << "the frame it stopped at, rendered in full";
  // Backward from frame 3 runs 2, 1, 0 and comes back to 3.
  At(3);
  ResetClock();
  RunTransportCommand(TRANSPORT_PLAY_BACKWARD);
  for (LONG n = 1; n <= 4; ++n) StepAt(n * 40);
  EXPECT_DOUBLE_EQ(doc->currentTime, 3);
  EXPECT_EQ(PlaybackJob, nullptr);
  shown = TimesWith(kFull);
  EXPECT_EQ(std::vector<double>(shown.begin(), shown.begin() + 3), (std::vector<double>{2, 1, 0}));
}

TEST_F(TransportScene, LoopPlayWrapsAtBothEndsUntilStopped) {
  OptionFlags |= OPT_LOOP_PLAY;
  At(28);
  ResetClock();
  RunTransportCommand(TRANSPORT_PLAY_FORWARD);
  for (LONG n = 1; n <= 4; ++n) StepAt(n * 40);
  EXPECT_EQ(TimesWith(kFull), (std::vector<double>{29, 0, 1, 2}));
  EXPECT_NE(PlaybackJob, nullptr) << "it runs until stopped";
  RunTransportCommand(TRANSPORT_STOP);
  EXPECT_EQ(PlaybackJob, nullptr);
  // Backward from frame 0 jumps to the last frame at the first advance.
  At(0);
  ResetClock();
  RunTransportCommand(TRANSPORT_PLAY_BACKWARD);
  StepAt(40);
  EXPECT_DOUBLE_EQ(doc->currentTime, 29);
  StepAt(80);
  EXPECT_DOUBLE_EQ(doc->currentTime, 28);
}

TEST_F(TransportScene, TheSamePlayCommandStopsAndTheOtherTurnsTheRunningJob) {
  ToggleFrameControlsPalette();
  ASSERT_TRUE(SetCurrentPaletteQk(4));
  auto shown = [](LONG id) { return QkGadgetShownQk(FindItemQk(id)) != 0; };
  At(10);
  ResetClock();
  RunTransportCommand(TRANSPORT_PLAY_FORWARD);
  QkJob* job = PlaybackJob;
  EXPECT_FALSE(shown(FC_PLAY_FORWARD));
  EXPECT_TRUE(shown(FC_STOP_FORWARD)) << "stop in the place of play forward";
  StepAt(40);
  StepAt(80);
  ASSERT_DOUBLE_EQ(doc->currentTime, 12);
  // Backward while playing forward: the same job turns, with its clock and its count.
  RunTransportCommand(TRANSPORT_PLAY_BACKWARD);
  EXPECT_EQ(PlaybackJob, job);
  EXPECT_EQ(PlayState, PLAY_BACKWARD);
  EXPECT_EQ(PlayDirection, -1);
  EXPECT_TRUE(shown(FC_STOP_BACKWARD));
  EXPECT_TRUE(shown(FC_PLAY_FORWARD));
  EXPECT_FALSE(shown(FC_PLAY_BACKWARD));
  EXPECT_FALSE(shown(FC_STOP_FORWARD));
  StepAt(119);
  EXPECT_DOUBLE_EQ(doc->currentTime, 12) << "the third advance is still due at 120 ms";
  StepAt(120);
  EXPECT_DOUBLE_EQ(doc->currentTime, 11);
  EXPECT_DOUBLE_EQ(PlayStartTime, 10) << "and it still returns to where it started";
  // The same command again stops.
  RunTransportCommand(TRANSPORT_PLAY_BACKWARD);
  EXPECT_EQ(PlaybackJob, nullptr);
  EXPECT_EQ(PlayState, PLAY_STOPPED);
  EXPECT_TRUE(shown(FC_PLAY_BACKWARD));
  EXPECT_TRUE(shown(FC_PLAY_FORWARD));
  EXPECT_FALSE(shown(FC_STOP_BACKWARD));
  EXPECT_FALSE(shown(FC_STOP_FORWARD));
}

TEST_F(TransportScene, NormalPlayHidesTheOverlaysAndScrubPlayShowsBackgroundsOnly) {
  DocumentWindow* w = CurrentDocumentWindow;
  ASSERT_NE(w, nullptr);
  At(5);
  ResetClock();
  RunTransportCommand(TRANSPORT_PLAY_FORWARD);
  EXPECT_TRUE(w->flags & WINDOW_OVERLAYS_SUSPENDED);
  StepAt(40);
  RunTransportCommand(TRANSPORT_STOP);
  EXPECT_FALSE(w->flags & WINDOW_OVERLAYS_SUSPENDED);
  // A scrub play: the overlays stay, the frames are quick changes, the stop renders in full.
  At(5);
  ResetClock();
  RunTransportCommand(TRANSPORT_SCRUB_PLAY_FORWARD);
  EXPECT_FALSE(w->flags & WINDOW_OVERLAYS_SUSPENDED);
  StepAt(40);
  StepAt(80);
  EXPECT_EQ(TimesWith(kScrub), (std::vector<double>{6, 7}));
  EXPECT_TRUE(TimesWith(kFull).empty());
  RunTransportCommand(TRANSPORT_STOP);
  EXPECT_EQ(TimesWith(kFull), std::vector<double>{7});
}

// A scrub play asked for while normal play runs turns the job but keeps its mode: its frames
// are still full renders and its stop still puts the overlays back.
TEST_F(TransportScene, AScrubPlayDuringNormalPlayKeepsTheModeTheJobStopsWith) {
  DocumentWindow* w = CurrentDocumentWindow;
  At(10);
  ResetClock();
  RunTransportCommand(TRANSPORT_PLAY_FORWARD);
  ASSERT_TRUE(w->flags & WINDOW_OVERLAYS_SUSPENDED);
  RunTransportCommand(TRANSPORT_SCRUB_PLAY_BACKWARD);
  EXPECT_EQ(PlayState, PLAY_BACKWARD);
  EXPECT_EQ(PlayScrubMode, 0);
  StepAt(40);
  EXPECT_EQ(TimesWith(kFull), std::vector<double>{9});
  RunTransportCommand(TRANSPORT_STOP);
  EXPECT_FALSE(w->flags & WINDOW_OVERLAYS_SUSPENDED) << "the overlays came back";
}

TEST_F(TransportScene, ADocumentGoneDuringPlaybackStopsItAtTheNextStep) {
  RunTransportCommand(TRANSPORT_PLAY_FORWARD);
  ASSERT_NE(PlaybackJob, nullptr);
  CurrentDocument = nullptr;
  StepAt(40);
  EXPECT_EQ(PlaybackJob, nullptr);
  EXPECT_EQ(PlayState, PLAY_STOPPED);
  EXPECT_FALSE(FrameJobRunning);
  CurrentDocument = doc;
  // Closing the playing document stops it first.
  RunTransportCommand(TRANSPORT_PLAY_FORWARD);
  doc->flags &= ~DOC_CHANGED;
  CloseDocument(doc);
  doc = nullptr;
  EXPECT_EQ(PlaybackJob, nullptr);
  EXPECT_EQ(BusyDepthQk(), 0) << "the job ended";
}

// ---------------------------------------------------------------------------------------
// The RAM player's window in the document's place

struct RamWindow {
  double time = 4, rate = 10;
  LONG last = 9;
};
RamWindow gRam;

TEST_F(TransportScene, WithARamWindowActiveTheCodesMoveItsTimeAtItsRate) {
  gRam = RamWindow{};
  DocumentServices.IsRamPlayerActive = []() -> LONG { return 1; };
  DocumentServices.RamPlayerDescribeActive = [](PaintEnvironment* env) {
    env->timeRange[0] = 9, env->timeRange[1] = 0, env->timeRange[2] = gRam.last;
    env->currentFrame = (LONG)gRam.time;
  };
  TimelineServices.RamPlayerGetTime = [] { return gRam.time; };
  TimelineServices.RamPlayerSetTime = [](double t) {
    gRam.time = t < 0 ? 0 : t > gRam.last ? gRam.last : t;
    PostChange(CHANGE_CURRENT_TIME);
  };
  TimelineServices.RamPlayerGetFrameRate = [] { return gRam.rate; };
  CurrentDocument = nullptr;
  CurrentDocumentWindow = nullptr;
  struct Row {
    LONG code;
    double from, after;
  } rows[] = {{TRANSPORT_FIRST_FRAME, 4, 0}, {TRANSPORT_PREVIOUS_FRAME, 4, 3}, {TRANSPORT_NEXT_FRAME, 4, 5},
              {TRANSPORT_LAST_FRAME, 4, 9}, {TRANSPORT_NEXT_FRAME, 9, 9},    {TRANSPORT_PREVIOUS_KEY, 4, 0}};
  for (const Row& r : rows) {
    gRam.time = r.from;
    dispatches.clear();
    RunTransportCommand(r.code);
    EXPECT_DOUBLE_EQ(gRam.time, r.after) << r.code;
    EXPECT_FALSE(dispatches.empty()) << "the RAM player's change was dispatched";
  }
  // Playing at the window's rate: 10 fps, one frame every 100 ms, within its range.
  gRam.time = 7;
  ResetClock();
  RunTransportCommand(TRANSPORT_PLAY_FORWARD);
  ASSERT_NE(PlaybackJob, nullptr);
  StepAt(99);
  EXPECT_DOUBLE_EQ(gRam.time, 7);
  StepAt(100);
  EXPECT_DOUBLE_EQ(gRam.time, 8);
  StepAt(200);
  StepAt(300);
  EXPECT_DOUBLE_EQ(gRam.time, 7) << "past its last frame (9): back to the start";
  EXPECT_EQ(PlaybackJob, nullptr);
  CurrentDocument = doc;
}

// ---------------------------------------------------------------------------------------
// Footage and objects

class TransportFootage : public TransportScene {
 protected:
  // A document over a 12-frame movie at 25 fps, current, with a window; null without ffmpeg.
  Document* OpenMovie() {
    const std::string movie = home.file("plate.avi");
    if (!transporttest::Shell("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 12 -c:v mjpeg '" +
             movie + "'"))
      return nullptr;
    QkFileSpec spec = MakeFileSpecQk(movie.c_str());
    Document* d = OpenDocumentFile(spec, 0);
    FreeFileSpecQk(spec);
    if (!d) return nullptr;
    EXPECT_EQ(OpenDocumentWindow(d), 1);
    return d;
  }
};

std::vector<UBYTE> Pixels(const QkBitmap* b) {
  std::vector<UBYTE> out;
  for (LONG y = 0; y < b->height; ++y) out.insert(out.end(), b->base + (size_t)y * b->rowBytes, b->base + (size_t)y * b->rowBytes + (size_t)b->width * 4);
  return out;
}

TEST_F(TransportFootage, EachFramePlaybackShowsIsTheFrameTheCompositorRendersAtThatTime) {
  Document* movie = OpenMovie();
  if (!movie) GTEST_SKIP() << "ffmpeg could not make footage";
  doc = movie;
  // A stroke over frames 3..7 and one over every frame.
  ObjectNode* some = velmotest::DrawStroke({{5, 10}, {50, 10}}, false);
  ObjectNode* every = velmotest::DrawStroke({{30, 2}, {30, 44}}, false);
  ASSERT_TRUE(some && every);
  some->timeRange[1] = 3, some->timeRange[2] = 7;
  every->timeRange[1] = 0, every->timeRange[2] = 11;
  SeekDocumentTime(0, 0);
  QkBitmap* frame = movie->currentFrameBuffer->frame;
  DocumentWindow* w = CurrentDocumentWindow;
  ASSERT_EQ(w->zoom, ZOOM_ONE) << "a small document shows at its size";
  // What playback shows at each frame, and whether the clip is held open meanwhile.
  std::vector<std::vector<UBYTE>> played;
  AddChangeListener(
      [](ULONG flags, void* out) {
        if (!(flags & CHANGE_CURRENT_TIME) || !PlaybackJob) return;
        static_cast<std::vector<std::vector<UBYTE>>*>(out)->push_back(Pixels(CurrentDocument->currentFrameBuffer->frame));
      },
      &played, -2000);
  ResetClock();
  RunTransportCommand(TRANSPORT_PLAY_FORWARD);
  EXPECT_TRUE(movie->flags & DOC_CLIP_HELD_OPEN);
  EXPECT_EQ(movie->clip->ioDepth, 1);
  for (LONG n = 1; n <= 11; ++n) {
    StepAt(n * 40);
    // The window shows what the frame holds (opaque footage: the same colours).
    const LONG x = 30, y = 20;
    const UBYTE* f = frame->base + (size_t)y * frame->rowBytes + (size_t)x * 4;
    const UBYTE* s = w->displayBitmap->base + (size_t)(w->offsetY + y) * w->displayBitmap->rowBytes + (size_t)(w->offsetX + x) * 4;
    EXPECT_EQ((int)s[2], (int)f[1]) << "frame " << n;
    EXPECT_EQ((int)s[1], (int)f[2]) << "frame " << n;
    EXPECT_EQ((int)s[0], (int)f[3]) << "frame " << n;
  }
  ASSERT_EQ(played.size(), 11u);
  RunTransportCommand(TRANSPORT_STOP);
  EXPECT_FALSE(movie->flags & DOC_CLIP_HELD_OPEN) << "let go at the end";
  EXPECT_EQ(movie->clip->ioDepth, 0);
  // The same frames rendered by the seek alone, with nothing playing.
  for (LONG t = 1; t <= 11; ++t) {
    SeekDocumentTime(t, 0);
    EXPECT_TRUE(Pixels(frame) == played[(size_t)t - 1]) << "frame " << t;
  }
  EXPECT_FALSE(played[0] == played[5]) << "the footage moves and the stroke comes and goes";
  EXPECT_FALSE(played[2] == played[3]) << "frame 3 has the stroke, frame 2 not";
}
