// The render dialog and job through RunRenderDialog: the range and its budget, the
// information box, replacing files only when the user says so, a first frame past the last,
// failed writes that say so and leave no half file, the document's working frame
// re-created at the output size and given back, Render As with the requester's format,
// RAM renders held to the budget and opened in the RAM player; the file name's extension.
#include "render_scene.h"

using namespace rendertest;

// ---------------------------------------------------------------------------------------
// The extension

TEST_F(RenderScene, AFileNameTakesAnExtensionOfTheFormat) {
  struct Row {
    const char* format;
    const char* in;
    const char* out;
  } rows[] = {
      {"Targa", "/r/shot.TGA", "/r/shot.TGA"},          // capitals of a listed extension: kept
      {"Targa", "/r/shot.mov2", "/r/shot.tga"},         // four letters: replaced
      {"Targa", "/r/shot.mov", "/r/shot.tga"},
      {"Targa", "/r/shot", "/r/shot.tga"},
      {"Targa", "/r/my.dir/shot", "/r/my.dir/shot.tga"},  // the folder's dot is no extension
      {"Targa", "/r/my.dir/shot.png", "/r/my.dir/shot.tga"},
      {"JPEG", "/r/shot.jpg", "/r/shot.jpg"},
      {"JPEG", "/r/shot.jpe", "/r/shot.jpe"},
      {"TIFF", "/r/shot.tiff", "/r/shot.tif"},           // more than three letters
      {"QuickTime", "/r/take.qt", "/r/take.qt"},
      {"Ram", "/r/take.mov", "/r/take"},                 // no extensions: the old one cut
  };
  for (const Row& r : rows) {
    // Each row runs through the format's own extension list, found by name. The spec that comes
    // back is the one read and freed here, so the one passed in must not be used again.
    QkFileSpec spec = ApplyFormatExtension(MakeFileSpecQk(r.in), FindFormatQk(r.format));
    EXPECT_STREQ(FileSpecToDosQk(spec), r.out) << r.in;
    FreeFileSpecQk(spec);
  }
}

// ---------------------------------------------------------------------------------------
// The budget

TEST_F(RenderScene, TheRamBudgetIsWorkedOutInSixtyFourBits) {
  const double colour[4] = {0, 0, 0, 1};
  QkClip* c = NewClipQk(1920, 1080, 32, 1, 25, colour, 0, 0);
  // Bytes in one frame. The ull suffix carries the product in 64 bits; at a depth of 32 it comes
  // to 1920 * 1080 * 4 = 8,294,400.
  const uint64_t frame = 1920ull * 1080 * SuggestedDepthQk() / 8;
  struct Row {
    uint64_t available;
    LONG maxMegabytes;
    LONG beforeAfter;
    // What is free, less three frames, divided by the frame size and rounded down, then halved
    // when a "before" clip is rendered too: 103 frames free give 100, or 50 with it. With two
    // frames free the subtraction would wrap in unsigned arithmetic, so that row must give 0. The
    // 40 megabyte row is held by the cap alone, with no frames taken off it.
    LONG budget;
  } rows[] = {
      {103 * frame, 2147483647, 0, 100},  // three frames kept back; the default cap is no limit
      {103 * frame, 2147483647, 1, 50},
      {103 * frame + frame / 2, 2147483647, 0, 100},
      {3 * frame, 2147483647, 0, 0},
      {2 * frame, 2147483647, 0, 0},
      {103 * frame, 40, 0, (LONG)(40ull * 1048576 / frame)},
      {(uint64_t)64 << 30, 2147483647, 0, (LONG)((((uint64_t)64 << 30) - 3 * frame) / frame)},
  };
  for (const Row& r : rows) {
    QkSetAvailableMemoryQk(r.available);
    // The cap is a global that every row sets again; the last row leaves it at the default.
    MaxRamPlayerSize = r.maxMegabytes;
    EXPECT_EQ(RamRenderBudget(c, r.beforeAfter), r.budget) << r.available / frame << " frames free";
  }
  FreeClipQk(c);
}

TEST_F(RenderScene, ARamRenderIsHeldToItsBudgetAndOpensInTheRamPlayer) {
  Document* d = ColourFootage(12);
  ASSERT_NE(d, nullptr);
  // Ten frames are asked for where six fit, so the render has to pull the end of the range in from
  // 11 to 7.
  d->ramRange.first = 2, d->ramRange.last = 11;
  const uint64_t frame = (uint64_t)d->width * d->height * SuggestedDepthQk() / 8;
  QkSetAvailableMemoryQk(9 * frame);  // room for six frames beyond the three kept back
  Render(1);
  EXPECT_EQ(d->ramRange.first, 2);
  EXPECT_EQ(d->ramRange.last, 7) << "first + budget - 1";
  EXPECT_EQ(lines[1], "6") << "Total Available Frames";
  RamPlayerWindow* w = RamPlayer::NextWindow(nullptr);
  ASSERT_NE(w, nullptr) << "the RAM window holds the render";
  EXPECT_EQ(w->frameCount, 6);
  // The clip remembers the document time of its first frame, so document times and not clip
  // indexes are used to look frames up below.
  EXPECT_EQ(w->clip->timeOrigin, 2.0);
  EXPECT_EQ(w->owner, d);
  EXPECT_STREQ(w->node.ln_Name, d->name);
  // Each frame is the compositor's frame at its document time.
  for (LONG f = 2; f <= 7; ++f) {
    const Bytes composed = Composed(d, f);
    QkBitmap* b = AllocBitmapQk(d->width, d->height, 32);
    // The copy goes into a bitmap of the document's size and 32 bits deep, as the byte for byte
    // comparison with the composed frame needs.
    ASSERT_TRUE(RamPlayer::CopyFrame(d, b, f));
    EXPECT_EQ(BitmapBytes(b), composed) << "frame " << f;
    FreeBitmapQk(b);
  }
  // Six frames from time 2 cover 2 up to but not including 8: 7.5 still falls in the last frame,
  // while 8 and 1 lie outside.
  EXPECT_TRUE(RamPlayer::HasFrame(d, 7.5));
  EXPECT_FALSE(RamPlayer::HasFrame(d, 8));
  EXPECT_FALSE(RamPlayer::HasFrame(d, 1));
  // The document is as it was: its size, its time, its flags.
  EXPECT_FALSE(FrameJobRunning);
  EXPECT_FALSE(d->flags & DOC_RENDERING_OUTPUT);
}

TEST_F(RenderScene, AnAbortedRamRenderKeepsTheFramesRenderedSoFar) {
  Document* d = ColourFootage(10);
  ASSERT_NE(d, nullptr);
  // Abort once the fourth frame has been written.
  static LONG renders;
  // The listener captures nothing, so its count has to be static. It outlives the test body and is
  // therefore set to 0 again on each run.
  renders = 0;
  AddChangeListener(
      [](ULONG flags, void*) {
        // Only time changes made by the running job count; one made while no job runs would bring
        // the abort too early.
        if (!(flags & CHANGE_CURRENT_TIME) || !FrameJobRunning) return;
        // Equality makes the click happen once, though the listener may be called again before the
        // job stops.
        if (++renders == 4)
          if (QkPalette* p = FindPaletteQk(PALETTE_RENDER)) QkSimulateClickQk(p, 5);
      },
      nullptr, -100);
  Render(1);
  RamPlayerWindow* w = RamPlayer::NextWindow(nullptr);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->frameCount, 4);
  // Unlike a short budget, an abort does not pull the range in, so only the window's frameCount
  // tells how much was rendered.
  EXPECT_EQ(d->ramRange.last, 9) << "the range stays as asked";
}

// ---------------------------------------------------------------------------------------
// Movie renders

TEST_F(RenderScene, AnExistingFileIsReplacedOnlyWhenTheUserSaysSo) {
  Document* d = ColourFootage(3);
  ASSERT_NE(d, nullptr);
  const std::string file = P("take.mov");
  velmotest::WriteWholeFile(file, "an older take");
  OutputTo(d, "QuickTime", file, QK_CODEC_PNG);
  // The answer is scripted before the render, because the question comes up while Render is still
  // running.
  QkScriptAnswerQk(0);  // No
  Render(0);
  EXPECT_TRUE(Said("'take.mov' Already exists.\nReplace it?"));
  EXPECT_EQ(velmotest::ReadWholeFile(file), "an older take");
  // Messages pile up from one render to the next. Without this the check after the second render
  // would pass on the first one's question.
  messages.clear();
  QkScriptAnswerQk(1);  // Yes
  Render(0);
  EXPECT_TRUE(Said("Already exists"));
  EXPECT_EQ(Decode(file).size(), 3u);
  // Render As: the requester asked already.
  messages.clear();
  QkScriptRequesterQk(file.c_str());
  Render(0, [](QkPalette* p) { QkSimulateClickQk(p, 4); });
  EXPECT_FALSE(Said("Already exists"));
  EXPECT_EQ(Decode(file).size(), 3u);
}

TEST_F(RenderScene, ASequenceAsksAboutItsNumberedFilesEvenAfterTheRequester) {
  Document* d = ColourFootage(3);
  ASSERT_NE(d, nullptr);
  // Only the second of the three numbered files exists. The requester was given shot.png, a name
  // the sequence never writes, so it cannot have asked about this one.
  velmotest::WriteWholeFile(P("shot0002.png"), "kept");
  QkScriptRequesterQk(P("shot.png").c_str());
  QkScriptAnswerQk(0);
  d->outputSettings->frameStart = 1;
  Render(0, [](QkPalette* p) { QkSimulateClickQk(p, 4); });
  EXPECT_TRUE(Said("'shot0002.png' Already exists.\nReplace it?"));
  EXPECT_EQ(velmotest::ReadWholeFile(P("shot0002.png")), "kept");
  // The first frame's file is missing although nothing stood in its way: the whole sequence is
  // checked before any frame is written.
  EXPECT_FALSE(fs::exists(P("shot0001.png")));
  EXPECT_STREQ(d->outputSettings->format->name, "PNG") << "the requester's type";
}

TEST_F(RenderScene, AFirstFramePastTheLastIsRefused) {
  Document* d = ColourFootage(6);
  ASSERT_NE(d, nullptr);
  OutputTo(d, "PNG", P("seq.png"));
  Render(0, [](QkPalette* p) {
    QkSimulateTypingQk(p, 7, "4");
    // Each edit is handled before the next is typed, so both ends of the range are stored by the
    // time the render is started.
    QkRunPendingQk(100);
    QkSimulateTypingQk(p, 8, "2");
    QkRunPendingQk(100);
    QkSimulateClickQk(p, 3);
  });
  EXPECT_EQ(d->movieRange.first, 4);
  EXPECT_EQ(d->movieRange.last, 2) << "no order is forced on the two";
  EXPECT_TRUE(Said("The first frame to render comes after the last."));
  // The refusal comes before any file is created, not after a first frame.
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(RenderScene, TheInformationBoxTellsTheRenderAndAnEditAfterItStartsAfresh) {
  Document* d = ColourFootage(5);
  ASSERT_NE(d, nullptr);
  const uint64_t frame = (uint64_t)d->width * d->height * SuggestedDepthQk() / 8;
  // Thirteen frames less the three kept back leave room for ten, more than the five asked for, so
  // the range is not cut.
  QkSetAvailableMemoryQk(13 * frame);
  Render(1);
  EXPECT_EQ(lines[1], "10") << "Total Available Frames";
  EXPECT_EQ(lines[3], "5") << "Total Frames";
  EXPECT_EQ(lines[9], "5 (5/5)") << "Current Frame as the render ended";
  EXPECT_EQ(lines[17], "Rendering Finished");
  // A movie render: the file and the format, " Sequence" for pictures; the dialog stays up
  // after it, and the next edit leaves the finished state behind.
  OutputTo(d, "Targa", P("seq.tga"));
  RenderRange* range = &d->movieRange;
  std::string finished, afterEdit;
  Render(0, [&](QkPalette* p) {
    QkSimulateClickQk(p, 3);
    // The limit is far above the 100 used after plain edits, because the render must have ended
    // before the lines and the status are read.
    QkRunPendingQk(100000);
    // Copied now, since the edit that follows rewrites the information lines.
    finished = lines[18];
    EXPECT_EQ(range->status, RENDER_FINISHED);
    QkSimulateTypingQk(p, 8, "3");
    QkRunPendingQk(100000);
    afterEdit = lines[18];
  });
  EXPECT_EQ(lines[0], "File Name: ");
  EXPECT_EQ(lines[1], P("seq.tga"));
  EXPECT_EQ(lines[3], "Targa Sequence");
  EXPECT_EQ(finished, "Rendering Finished");
  EXPECT_EQ(afterEdit, "");
  EXPECT_EQ(range->status, 0u);
  EXPECT_EQ(range->last, 3);
  // All five files are there although the range now ends at 3, as the edit came after the render.
  for (LONG f = 1; f <= 5; ++f) EXPECT_TRUE(fs::exists(P("seq000" + std::to_string(f) + ".tga"))) << f;
}

TEST_F(RenderScene, TheWorkingFrameTakesTheOutputSizeForTheRenderAndComesBack) {
  Document* d = ColourFootage(2, 40, 20);
  ASSERT_NE(d, nullptr);
  const LONG number = d->currentFrameBuffer->number;
  OutputTo(d, "PNG", P("half.png"));
  d->outputSettings->sizeMode = QK_SIZE_HALF;
  // The reference size is what the half is taken of: 40 x 20 gives an output of 20 x 10.
  const TagItem tags[] = {{QK_TAG_REFERENCE_WIDTH, 40}, {QK_TAG_REFERENCE_HEIGHT, 20}, {TAG_DONE, 0}};
  SetClipOptionsQk(d->outputSettings, tags);
  LONG seenWidth = 0, seenHeight = 0;
  // The listener captures nothing, so it reaches this test's locals through static pointers, which
  // must be set before the render starts.
  static LONG* w = nullptr;
  static LONG* h = nullptr;
  w = &seenWidth, h = &seenHeight;
  AddChangeListener(
      [](ULONG flags, void*) {
        // The size is noted only while the job runs; outside it the document has its own 40 x 20
        // and would overwrite what was seen.
        if ((flags & CHANGE_CURRENT_TIME) && FrameJobRunning && CurrentDocument)
          *w = CurrentDocument->width, *h = CurrentDocument->height;
      },
      nullptr, -100);
  Render(0);
  EXPECT_EQ(seenWidth, 20);
  EXPECT_EQ(seenHeight, 10);
  const std::vector<Bytes> frames = Decode(P("half0001.png"));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].size(), 20u * 10 * 4);
  EXPECT_EQ(d->width, 40);
  EXPECT_EQ(d->height, 20);
  EXPECT_EQ(d->currentFrameBuffer->frame->width, 40);
  EXPECT_NE(d->currentFrameBuffer->number, number) << "a new shared bitmap each time";
  EXPECT_DOUBLE_EQ(d->renderScaleX, 1.0);
  char name[64];
  // The shared name carries the buffer's number, so the name and the number must change together
  // whenever the frame is made anew.
  snprintf(name, sizeof name, "Trevanix Velmo Buffer %d", (int)d->currentFrameBuffer->number);
  EXPECT_STREQ(d->currentFrameBuffer->frame->sharedName, name);
}

TEST_F(RenderScene, MemoryRunningOutAnywhereInARenderLeavesTheDocumentWhole) {
  Document* d = ColourFootage(3, 40, 20);
  ASSERT_NE(d, nullptr);
  OutputTo(d, "PNG", P("big.png"));
  d->outputSettings->sizeMode = QK_SIZE_CUSTOM;
  d->outputSettings->customWidth = 64, d->outputSettings->customHeight = 64;
  const TagItem tags[] = {{QK_TAG_REFERENCE_WIDTH, 40}, {QK_TAG_REFERENCE_HEIGHT, 20}, {TAG_DONE, 0}};
  SetClipOptionsQk(d->outputSettings, tags);
  // A resize alone, failing at each of its allocations in turn, changes nothing.
  for (LONG n = 1; n <= 6; ++n) {
    QkBitmap* frame = d->currentFrameBuffer->frame;
    // Makes the nth allocation from here fail; 0 turns that off again before anything else
    // allocates.
    QkFailAllocationQk(n);
    const LONG resized = ResizeDocumentFrame(d, 64, 64);
    QkFailAllocationQk(0);
    if (resized) {
      // When n lies past the last allocation the resize succeeds, so the size is put back for the
      // next pass.
      ASSERT_TRUE(ResizeDocumentFrame(d, 40, 20));
      continue;
    }
    EXPECT_EQ(d->width, 40) << n;
    EXPECT_EQ(d->currentFrameBuffer->frame, frame) << n;
    EXPECT_NE(d->backupFrame, nullptr) << n;
  }
  // Through the render, failing at every allocation in turn: the working frame that cannot
  // be made stops the render with its message; whatever fails, the document stays whole.
  bool resizeRefused = false;
  for (LONG n = 1; n <= 60; ++n) {
    messages.clear();
    // A picture left by the pass before would bring up the replace question and change the path
    // under test.
    for (const auto& e : fs::directory_iterator(dir)) fs::remove(e.path());
    Render(0, [n](QkPalette* p) {
      QkSimulateClickQk(p, 3);
      // Armed once the dialog is up, so its opening is not among the allocations counted.
      QkFailAllocationQk(n);
    });
    QkFailAllocationQk(0);
    // Which n hits the working frame is not fixed, so it is enough that one pass of the sixty
    // gives the message.
    resizeRefused |= Said("Not enough memory to Render");
    // These stop the test at once, because a damaged document would spoil every later pass.
    ASSERT_EQ(d->width, 40) << n;
    ASSERT_EQ(d->height, 20) << n;
    ASSERT_NE(d->currentFrameBuffer->frame, nullptr) << n;
    ASSERT_EQ(d->currentFrameBuffer->frame->width, 40) << n;
    ASSERT_FALSE(FrameJobRunning) << n;
    ASSERT_FALSE(d->flags & DOC_RENDERING_OUTPUT) << n;
  }
  EXPECT_TRUE(resizeRefused);
}

TEST_F(RenderScene, AFailedWriteSaysSoAndLeavesNoHalfFileUnderTheName) {
  Document* d = ColourFootage(40, 64, 48);
  ASSERT_NE(d, nullptr);
  const std::string file = P("full.mov");
  velmotest::WriteWholeFile(file, "the last good take");
  OutputTo(d, "QuickTime", file, QK_CODEC_PNG);
  // Writing past the file size limit raises SIGXFSZ, which ends the process by default. Ignored,
  // it lets the write fail with an error the render can report.
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit saved {};
  getrlimit(RLIMIT_FSIZE, &saved);
  QkScriptAnswerQk(1);
  Render(0, [saved](QkPalette* p) {
    struct rlimit small = saved;
    // Only the soft limit is lowered; the hard one stays, so the old value can be set again
    // without privileges.
    small.rlim_cur = 3000;
    setrlimit(RLIMIT_FSIZE, &small);
    QkSimulateClickQk(p, 3);
  });
  // The limit holds for the whole process, so it is lifted before anything else writes a file.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, SIG_DFL);
  EXPECT_TRUE(Said("Error Saving Frame!!"));
  // The user agreed to the replacement, yet the old take survives: it may give way only to a movie
  // that was written whole.
  EXPECT_TRUE(velmotest::ReadWholeFile(file) == "the last good take") << "the old file stays";
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
  EXPECT_FALSE(FrameJobRunning);
  EXPECT_EQ(d->width, 64);
}

TEST_F(RenderScene, RenderToBinIsOfferedOnlyWithABinAndWritesTheClipAndItsRecordThere) {
  Document* d = ColourFootage(3);
  ASSERT_NE(d, nullptr);
  OutputTo(d, "QuickTime", P("unused.mov"), QK_CODEC_PNG);
  // A folder set in the environment the tests run in would offer the button, so it is cleared
  // first.
  unsetenv("VELMO_BIN_FOLDER");
  bool offered = true;
  Render(0, [&](QkPalette* p) {
    // FindItemQk takes no palette and looks in the current one, so the dialog is made current
    // first.
    SetCurrentPaletteObjQk(p);
    offered = FindItemQk(2) != nullptr;
  });
  EXPECT_FALSE(offered);
  const std::string bin = home.file("bin");
  fs::create_directories(bin);
  setenv("VELMO_BIN_FOLDER", bin.c_str(), 1);
  Render(0, [&](QkPalette* p) {
    SetCurrentPaletteObjQk(p);
    offered = FindItemQk(2) != nullptr;
    QkSimulateClickQk(p, 2);
  });
  unsetenv("VELMO_BIN_FOLDER");
  EXPECT_TRUE(offered);
  const std::string base = bin + "/src0000";
  EXPECT_EQ(Decode(base + ".mov").size(), 3u);
  const std::string record = velmotest::ReadWholeFile(base + ".kelpra");
  EXPECT_NE(record.find("Duration=125000"), std::string::npos) << record;
  // The bin render leaves the document's own output file unwritten.
  EXPECT_FALSE(fs::exists(P("unused.mov")));
}
