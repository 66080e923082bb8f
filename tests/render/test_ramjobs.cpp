// Load into Ram, Updating RAM and Save from RAM, driven through their dialogs: the budget and
// the range offered, the frames loaded and where the clip starts, stopping while loading,
// the stale frames rendered again (exactly those, once each), and the movie saved.
#include "render_scene.h"
#include "render/ramjobs.h"
#include "render/ramstale.h"

using namespace rendertest;

namespace {

// Gadget numbers the tests type into, set or click: the LOAD_ ones belong to the Load into Ram
// dialog, OS_OK to Output Settings, which comes up when a clip is saved.
enum : LONG { LOAD_START = 2, LOAD_END = 3, LOAD_SIZE = 4, LOAD_GO = 9, LOAD_CANCEL = 10, OS_OK = 118 };

class RamJobs : public RenderScene {
 protected:
  // Clears the memory figure the budget tests set, so that it does not carry over into the next
  // test.
  void TearDown() override {
    QkSetAvailableMemoryQk(0);
    RenderScene::TearDown();
  }
  // Runs Load into Ram on the document; click does what the user does in the dialog (by
  // default Load).
  RamPlayerWindow* Load(Document* d, std::function<void(QkPalette*)> click = nullptr) {
    answer = [click](QkPalette* p) {
      // Cleared before the click, so this handler answers one dialog only.
      gScene->answer = nullptr;
      if (click) click(p);
      else QkSimulateClickQk(p, LOAD_GO);
    };
    RunLoadIntoRamDialog(d);
    answer = nullptr;
    RamPlayerWindow* w = nullptr;
    // The last window in the list is taken for the one just loaded. With no window the loop never
    // runs and null is returned, which is how a test sees that nothing was loaded.
    for (RamPlayerWindow* n = RamPlayer::NextWindow(nullptr); n; n = RamPlayer::NextWindow(n)) w = n;
    return w;
  }
  // Tells which footage frame the clip holds at index by the colour of its centre pixel, or -1
  // when that colour is no frame's. CopyActiveFrame works on the active window, so w is made
  // active for the call; afterwards none is active, whatever was before.
  static LONG FrameOfRam(RamPlayerWindow* w, LONG index) {
    QkBitmap* b = AllocBitmapQk(w->clip->width, w->clip->height, 32);
    RamPlayerActive = w;
    RamPlayer::CopyActiveFrame(b, index);
    RamPlayerActive = nullptr;
    // Rows are taken as width * 4 bytes: in a 32 x 16 clip the centre is at 4 * (16 + 32 * 8) =
    // 1088.
    const LONG k = FrameOfColour(b->base + 4 * (b->width / 2 + (size_t)b->width * (b->height / 2)), 64);
    FreeBitmapQk(b);
    return k;
  }
  // The document times the compositor rendered while a frame job ran.
  static std::vector<double>& Rendered() {
    static std::vector<double> times;
    return times;
  }
  // Notes the current document's time at each time change dispatched. The listener has no
  // captures, so the list is a static, emptied here. Moves to the starting time are noted too, so
  // the tests drop that time before comparing.
  void WatchRenders() {
    Rendered().clear();
    AddChangeListener(
        [](ULONG flags, void*) {
          if ((flags & CHANGE_CURRENT_TIME) && CurrentDocument) Rendered().push_back(CurrentDocument->currentTime);
        },
        nullptr, -100);
  }
};

TEST_F(RamJobs, NothingIsLoadedFromAStillOrWithoutRoomForTwoFrames) {
  Document* still = ColourFootage(1);
  ASSERT_NE(still, nullptr);
  ASSERT_EQ(still->clip->frameCount, 1);
  EXPECT_EQ(Load(still), nullptr);
  EXPECT_TRUE(shown.empty()) << "no dialog";
  velmotest::CloseEveryDocument();
  Document* d = ColourFootage(6);
  ASSERT_NE(d, nullptr);
  const uint64_t frame = (uint64_t)SuggestedDepthQk() * 32 * 16 / 8, reserve = 5ull * 32 * 16 * 4;
  // At a depth of 32 a frame takes 32 * 32 * 16 / 8 = 2048 bytes; the 3072 left beyond the reserve
  // hold one whole frame, one short of the two needed.
  QkSetAvailableMemoryQk(reserve + frame + frame / 2);
  EXPECT_EQ(Load(d), nullptr);
  EXPECT_TRUE(shown.empty());
}

TEST_F(RamJobs, TheDialogOffersWhatTheBudgetHolds) {
  Document* d = ColourFootage(60);
  ASSERT_NE(d, nullptr);
  // Room for 50 frames of the footage beside the five frames the compositor keeps.
  const uint64_t frame = (uint64_t)SuggestedDepthQk() * 32 * 16 / 8, reserve = 5ull * 32 * 16 * 4;
  // The extra half frame shows that the budget rounds down, and the footage's 60 frames exceed it,
  // so the range offered is cut by memory and not by the footage.
  QkSetAvailableMemoryQk(reserve + 50 * frame + frame / 2);
  EXPECT_EQ(LoadIntoRamBudget(d, 0), 50);
  EXPECT_EQ(LoadIntoRamBudget(d, 1), 25) << "halved for before and after";
  static std::string start, end;
  Load(d, [](QkPalette* p) {
    start = GetGadgetTextQk(LOAD_START);
    end = GetGadgetTextQk(LOAD_END);
    QkSimulateClickQk(p, LOAD_CANCEL);
  });
  EXPECT_EQ(shown, std::vector<std::string>{"Load into Ram"});
  EXPECT_EQ(lines[1], "50") << "Total Available Frames";
  EXPECT_EQ(lines[3], "50") << "Total Frames";
  EXPECT_EQ(lines[11], "32 x 16") << "Frame Size";
  EXPECT_EQ(start, "0");
  EXPECT_EQ(end, "49");
  EXPECT_EQ(RamPlayer::NextWindow(nullptr), nullptr) << "Cancel loads nothing";
}

TEST_F(RamJobs, ARangeLoadsItsFramesWithTheClipStartingAtTheFirst) {
  Document* d = ColourFootage(8);
  ASSERT_NE(d, nullptr);
  d->currentTime = 1, d->currentFrame = 1;
  RamPlayerWindow* w = Load(d, [](QkPalette* p) {
    QkSimulateTypingQk(p, LOAD_START, "2");
    // Pending events run after each entry, so the dialog can take the start before the end is
    // typed, and both before Load is clicked.
    QkRunPendingQk(50);
    QkSimulateTypingQk(p, LOAD_END, "5");
    QkRunPendingQk(50);
    QkSimulateClickQk(p, LOAD_GO);
  });
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(w->frameCount, 4);
  for (LONG i = 0; i < 4; ++i) EXPECT_EQ(FrameOfRam(w, i), 2 + i) << i;
  EXPECT_DOUBLE_EQ(w->clip->timeOrigin, 2.0);
  EXPECT_TRUE(RamPlayer::HasFrame(d, 3.0));
  EXPECT_FALSE(RamPlayer::HasFrame(d, 1.0));
  EXPECT_FALSE(RamPlayer::HasFrame(d, 6.0));
  // Stale marks land on the frames of those document times.
  RamPlayer::MarkFramesStale(d, 3, 4);
  // The index is the document time less the origin: 3 - 2 = 1 and 4 - 2 = 2, so the first and last
  // frames stay fresh.
  for (LONG i = 0; i < 4; ++i) EXPECT_EQ((w->frames[i]->flags & QK_RAM_FRAME_STALE) != 0, i == 1 || i == 2) << i;
  EXPECT_DOUBLE_EQ(d->currentTime, 1.0) << "the time as it was";
  EXPECT_FALSE(FrameJobRunning);
  EXPECT_EQ(std::string(QkPaletteTitleQk(w->palette)), std::string(d->name) + " (RAM, 100%)");
}

TEST_F(RamJobs, HalfSizeFramesAndBeforeAndAfterClips) {
  Document* d = ColourFootage(3);
  ASSERT_NE(d, nullptr);
  // The stroke runs along row 8, through the centre pixel that FrameOfRam samples, so a painted
  // frame matches no footage colour.
  ASSERT_NE(velmotest::DrawStroke({{0, 8}, {32, 8}}, false), nullptr);
  RamPlayerWindow* w = Load(d, [](QkPalette* p) {
    QkSimulatePopupQk(p, LOAD_SIZE, 2);
    QkSimulateClickQk(p, 7);
    QkSimulateClickQk(p, LOAD_GO);
  });
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->clip->width, 16);
  EXPECT_EQ(w->clip->height, 8);
  ASSERT_NE(w->second, nullptr);
  EXPECT_EQ(w->second->width, 16);
  EXPECT_EQ(FrameOfRam(w, 1), -1) << "the painted frame";
  // The before clip holds the footage.
  QkRamFrame* before = reinterpret_cast<QkRamFrame*>(w->second->ramFrames.mlh_Head->mln_Succ);
  // Row 4, column 8 is the centre of the 16 x 8 frame, where the other clip shows the stroke.
  // Native pixels are stored blue, green, red.
  const UBYTE* p = before->bitmap->base + (size_t)4 * before->bitmap->rowBytes + 8 * before->bitmap->bytesPerPixel;
  UBYTE r, g, b;
  FrameColour(1, &r, &g, &b);
  EXPECT_TRUE(p[2] == r && p[1] == g && p[0] == b);
}

TEST_F(RamJobs, CancelWhileLoadingKeepsTheFramesLoadedSoFar) {
  Document* d = ColourFootage(10);
  ASSERT_NE(d, nullptr);
  static LONG renders;
  renders = 0;
  AddChangeListener(
      [](ULONG flags, void*) {
        if (!(flags & CHANGE_CURRENT_TIME) || !FrameJobRunning) return;
        // Cancel is clicked once, while the third frame is being rendered; that frame is still
        // kept, so the clip ends with three.
        if (++renders == 3)
          if (QkPalette* p = FindPaletteQk(PALETTE_LOAD_INTO_RAM)) QkSimulateClickQk(p, LOAD_CANCEL);
      },
      nullptr, -100);
  RamPlayerWindow* w = Load(d);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->frameCount, 3);
  EXPECT_EQ(FrameOfRam(w, 2), 2);
}

TEST_F(RamJobs, UpdateRamRendersExactlyTheStaleFramesAndPutsTheTimeBack) {
  Document* d = ColourFootage(12);
  ASSERT_NE(d, nullptr);
  ObjectNode* o = velmotest::DrawStroke({{2, 2}, {30, 12}}, false);
  ASSERT_NE(o, nullptr);
  o->timeRange[1] = 5, o->timeRange[2] = 9;
  // The mark left by drawing is taken off, so the change under test is the one made after loading.
  o->flags &= ~OBJECT_CHANGED;
  RamPlayerWindow* w = Load(d);
  ASSERT_NE(w, nullptr);
  CurrentDocument = d;
  // Time 2 lies outside the stroke's frames 5 to 9, so dropping it from the recorded times cannot
  // hide a stale frame.
  d->currentTime = 2, d->currentFrame = 2;
  // A new stroke over the same frames: they go stale.
  MarkObjectChanged(o);
  PostChange(CHANGE_APPEARANCE);
  DispatchChanges();
  ASSERT_TRUE(HasStaleRamFrames());
  const LONG before = FrameOfRam(w, 0);
  WatchRenders();
  RunUpdateRamJob();
  EXPECT_EQ(shown.back(), "Updating RAM");
  std::vector<double> updated;
  for (double t : Rendered())
    if (t != 2.0) updated.push_back(t);
  EXPECT_EQ(updated, (std::vector<double>{5, 6, 7, 8, 9}));
  EXPECT_FALSE(HasStaleRamFrames());
  EXPECT_DOUBLE_EQ(d->currentTime, 2.0);
  EXPECT_EQ(FrameOfRam(w, 0), before) << "a fresh frame stays as it was";
  // The refreshed frames lost their cross (the top-right corner shows the picture again).
  const QkNativeBitmap* b = w->frames[6]->bitmap;
  // The clip starts at 0, so index 6 is document frame 6, one of those refreshed. The cross is FF
  // FF 00 in blue, green, red order.
  const UBYTE* corner = b->base + (size_t)b->rowBytes * 0 + (size_t)(b->width - 3) * b->bytesPerPixel;
  EXPECT_FALSE(corner[0] == 0xFF && corner[1] == 0xFF && corner[2] == 0);
}

TEST_F(RamJobs, AFrameThatNeverRefreshesIsUpdatedOnceAndTheJobEnds) {
  Document* d = ColourFootage(6);
  ASSERT_NE(d, nullptr);
  RamPlayerWindow* w = Load(d);
  ASSERT_NE(w, nullptr);
  CurrentDocument = d;
  RamPlayer::MarkFramesStale(d, 1, 3);
  // Renders that never reach the cache leave the frames stale.
  EngineServices.RamPlayerRefreshFrame = [](Document*, QkBitmap*, double) {};
  // Each service table has its own pointer to the refresh, so both are replaced.
  DocumentServices.RamPlayerRefreshFrame = [](Document*, QkBitmap*, double) {};
  WatchRenders();
  // The frames stay stale throughout, so a job that went back to the first stale frame would never
  // end; it has to move on past the time just rendered.
  RunUpdateRamJob();
  std::vector<double> updated;
  for (double t : Rendered())
    if (t != 0.0) updated.push_back(t);
  EXPECT_EQ(updated, (std::vector<double>{1, 2, 3}));
}

TEST_F(RamJobs, UpdateRamFromTheActiveWindowRendersItsOwnersFrames) {
  Document* d = ColourFootage(6);
  ASSERT_NE(d, nullptr);
  RamPlayerWindow* w = Load(d);
  ASSERT_NE(w, nullptr);
  RamPlayer::ActivateWindow(w);
  QkRunPendingQk(50);
  ASSERT_EQ(RamPlayerActive, w);
  RamPlayer::SetTime(4);
  // Frame 2 is not the window's time of 4, so the job has to leave that time and put it back.
  RamPlayer::MarkFramesStale(d, 2, 2);
  ASSERT_TRUE(HasStaleRamFrames());
  RunUpdateRamJob();
  EXPECT_FALSE(HasStaleRamFrames());
  EXPECT_DOUBLE_EQ(w->time, 4.0) << "the window's time as it was";
  EXPECT_EQ(FrameOfRam(w, 2), 2);
  // No document is current while a RAM window is active, and the job must leave it so after
  // rendering the owner's frames.
  EXPECT_EQ(CurrentDocument, nullptr);
}

TEST_F(RamJobs, SaveWritesTheClipAsAMovieAndAsksForTheFileOnlyTheFirstTime) {
  if (!HaveTool("ffprobe")) GTEST_SKIP() << "no ffprobe";
  Document* d = ColourFootage(5);
  ASSERT_NE(d, nullptr);
  RamPlayerWindow* w = Load(d);
  ASSERT_NE(w, nullptr);
  RamPlayer::ActivateWindow(w);
  QkRunPendingQk(50);
  RamPlayer::SetTime(3);
  auto okSettings = [](QkPalette* p) {
    if (std::string(QkPaletteTitleQk(p)) == "Output Settings") QkSimulateClickQk(p, OS_OK);
  };
  // The scripted name has no extension; the save adds .mov.
  QkScriptRequesterQk(P("fromram").c_str());
  answer = okSettings;
  EXPECT_EQ(RamPlayer::SaveClip(), 1);
  const std::string file = P("fromram.mov");
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(Probe(file, "nb_read_frames"), "5");
  EXPECT_EQ(Probe(file, "width"), "32");
  EXPECT_DOUBLE_EQ(w->time, 3.0) << "the time as it was";
  const std::vector<Bytes> frames = Decode(file);
  ASSERT_EQ(frames.size(), 5u);
  // ProRes keeps the colours near enough to tell the frames apart.
  for (LONG k = 0; k < 5; ++k) {
    UBYTE r, g, b;
    FrameColour(k, &r, &g, &b);
    // The same centre pixel as in FrameOfRam, but decoded frames hold alpha first, so red is p[1]
    // and green p[2].
    const UBYTE* p = frames[k].data() + 4 * (8 * 32 + 16);
    EXPECT_NEAR(p[1], r, 3) << k;
    EXPECT_NEAR(p[2], g, 3) << k;
  }
  // Save again: no requester (its script is empty, so asking would fail the save).
  QkClearRequesterScriptQk();
  // Removed so that finding the file again proves the second save wrote it.
  fs::remove(file);
  shown.clear();
  answer = okSettings;
  EXPECT_EQ(RamPlayer::SaveClip(), 1);
  EXPECT_TRUE(fs::exists(file));
  // Save As asks.
  QkScriptRequesterQk(P("other").c_str());
  answer = okSettings;
  EXPECT_EQ(RamPlayer::SaveClipAs(), 1);
  EXPECT_TRUE(fs::exists(P("other.mov")));
  // The message is streamed only when the check fails, so front() is never called on an empty
  // list.
  EXPECT_TRUE(messages.empty()) << messages.front();
}

}  // namespace
