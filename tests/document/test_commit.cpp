// Commit Edits: painted frames written into the footage clip through its edit table as a job
// behind its progress palette, the footage file itself untouched; the objects inside the
// committed frames removed and those reaching past them kept outside; abort and failure.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "document/commit.h"
#include "document/document_services.h"
#include "document/document_strings.h"
#include "document/undo.h"
#include "qk_drive.h"
#include "support/paint_scene.h"
#include "support/strokes.h"

using namespace paintscene;
using velmotest::DrawStroke;

namespace {

// Both output streams are thrown away, so the result is the exit status alone: a missing program
// and a failed run both come back as false, which the tests turn into a skip.
bool Sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// The service, message and palette callbacks are plain functions without captures, so they reach
// the running fixture's vectors through these pointers. SetUp aims them anew for each test.
std::vector<std::string>* gLines = nullptr;
std::vector<std::string>* gMessages = nullptr;
std::vector<LONG>* gShown = nullptr;
// Read by the palette watch at the moment a palette appears. It outlives a single test, so SetUp
// clears it.
bool gAbortOnShow = false;

class Commit : public PaintScene {
 protected:
  void SetUp() override {
    PaintScene::SetUp();
    InstallDocumentServices();
    UseBrush(BRUSH_ELLIPTICAL, 5);
    // The copy is taken after the services are installed and before the info line is replaced, so
    // TearDown puts back the installed set without the recording lambda.
    saved = DocumentServices;
    gLines = &lines, gMessages = &messages, gShown = &shown;
    gAbortOnShow = false;
    DocumentServices.SetInfoBoxLine = [](LONG, LONG line, ULONG, const char* text) {
      if (text && gLines) gLines->push_back(std::to_string(line) + " " + text);
    };
    QkSetMessageSinkQk([](void*, const char* t, int) { gMessages->push_back(t); }, nullptr, 0);
    QkSetPaletteWatchQk(
        [](void*, QkPalette* p, int event) {
          // Only the shown event counts. A requested abort clicks item 2 from inside that event,
          // which puts the click ahead of the first frame written.
          if (event != QK_EV_SHOWN) return;
          gShown->push_back(PaletteIdQk(p));
          if (gAbortOnShow) QkSimulateClickQk(p, 2);
        },
        nullptr);
  }
  // The callbacks come off first because they write into this fixture's vectors. The scene's own
  // document is made current before the footage closes, so the base class finds the state it set
  // up.
  void TearDown() override {
    QkSetPaletteWatchQk(nullptr, nullptr);
    QkSetMessageSinkQk(nullptr, nullptr, 1);
    DocumentServices = saved;
    CurrentDocument = doc;
    if (footage && footage != doc) {
      footage->flags &= ~DOC_CHANGED;
      CloseDocument(footage);
    }
    CurrentDocument = doc;
    PaintScene::TearDown();
  }
  // A document over six frames of movie, current, with three strokes: inside frames 1-3, from
  // frame 2 past the clip's end, and over every frame.
  bool OverFootage() {
    movie = home.file("plate.avi");
    if (!Sh("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 6 -c:v mjpeg '" +
            movie + "'"))
      return false;
    // The spec stays with the caller and is freed whether or not the open succeeded.
    QkFileSpec spec = MakeFileSpecQk(movie.c_str());
    footage = OpenDocumentFile(spec, 0);
    FreeFileSpecQk(spec);
    if (!footage) return false;
    CurrentDocument = footage;
    footage->selectedFirst = 0, footage->selectedLast = 5;
    // Elements 1 and 2 of timeRange are the first and last frame, both included. The clip ends at
    // frame 5, so the later strokes, ending at 8 and 9, reach past it.
    inside = DrawStroke({{5, 5}, {40, 5}}, true, SHAPE_TRANSFORM_BRUSH, "Inside");
    inside->timeRange[1] = 1, inside->timeRange[2] = 3;
    late = DrawStroke({{5, 20}, {40, 20}}, true, SHAPE_TRANSFORM_BRUSH, "Late");
    late->timeRange[1] = 2, late->timeRange[2] = 8;
    across = DrawStroke({{30, 2}, {30, 45}}, true, SHAPE_TRANSFORM_BRUSH, "Across");
    across->timeRange[1] = 0, across->timeRange[2] = 9;
    return true;
  }
  // Moves the footage document to t and dispatches the change at once, so the buffer is repainted
  // before its bytes are copied. The result is the background with the objects over it.
  std::vector<UBYTE> Painted(double t) {
    footage->currentTime = t;
    footage->currentFrame = (LONG)t;
    PostChange(CHANGE_CURRENT_TIME);
    DispatchChanges();
    return paintscene::Bytes(footage->currentFrameBuffer->frame);
  }
  // Reads straight from the clip, past the document's objects and frame buffer. Comparing it with
  // Painted therefore tells committed pixels from pixels an object still paints. Time and duration
  // are counted in frames at the clip's own rate.
  std::vector<UBYTE> ClipFrame(LONG f) {
    QkBitmap* b = AllocBitmapQk(footage->width, footage->height, 32);
    const QkTime t{(double)f, footage->clip->rate}, one{1.0, footage->clip->rate};
    EXPECT_TRUE(GetFrameQk(footage->clip, b, &t, &one));
    auto bytes = paintscene::Bytes(b);
    FreeBitmapQk(b);
    return bytes;
  }
  // Each object's frames, front to back (a copy made to keep frames takes a name of its own).
  std::vector<std::string> Ranges() {
    std::vector<std::string> out;
    for (ObjectNode* o = NextObject(nullptr); o; o = NextObject(o))
      out.push_back(std::to_string(ObjectStartFrame(o)) + "-" + std::to_string(ObjectEndFrame(o)));
    return out;
  }
  DocumentServiceCalls saved{};
  std::vector<std::string> lines, messages;
  std::vector<LONG> shown;
  std::string movie;
  Document* footage = nullptr;
  ObjectNode *inside = nullptr, *late = nullptr, *across = nullptr;
};

TEST_F(Commit, EveryEditedFrameGoesIntoTheClipAsAJobAndTheFootageStaysAsItWas) {
  if (!OverFootage()) GTEST_SKIP() << "ffmpeg could not make footage";
  const std::string before = velmotest::ReadWholeFile(movie);
  // The reference frames have to be gathered before the commit, since the commit removes the
  // objects that paint them.
  std::vector<std::vector<UBYTE>> painted;
  for (LONG f = 0; f <= 5; ++f) painted.push_back(Painted(f));
  Painted(0);
  footage->flags |= DOC_COMMIT_ON_FRAME;
  LONG first = 0, last = 0;
  // The range is the union of the strokes 1-3, 2-8 and 0-9, hence 0 to 9. It is not cut to the
  // clip; the commit does that, as the count of six frames shows.
  EditedFrameRange(&first, &last);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(last, 9);
  ASSERT_EQ(CommitEdits(-1), 1);
  EXPECT_EQ(shown, std::vector<LONG>{PALETTE_COMMITTING}) << "the progress palette";
  // The palette told the frames as they went and how it ended.
  bool counted = false, finished = false;
  for (const std::string& l : lines) {
    counted |= l.find("(6/6)") != std::string::npos;
    finished |= l == "14 Rendering Finished";
  }
  EXPECT_TRUE(counted);
  EXPECT_TRUE(finished);
  // Every frame of the clip holds what was painted over it; the movie file is untouched.
  for (LONG f = 0; f <= 5; ++f) EXPECT_EQ(ClipFrame(f), painted[(size_t)f]) << "frame " << f;
  EXPECT_EQ(velmotest::ReadWholeFile(movie), before);
  // Objects inside the committed frames went; what reaches past them stayed outside them.
  EXPECT_EQ(Ranges(), (std::vector<std::string>{"6-9", "6-8"}));
  EXPECT_EQ(FirstUndoText(footage), nullptr) << "the background holds what the steps painted";
  EXPECT_TRUE(footage->flags & DOC_EDITED_FRAMES);
  EXPECT_TRUE(footage->flags & DOC_COMMIT_ON_FRAME) << "switched back on";
  EXPECT_FALSE(footage->flags & DOC_COMMITTING);
  EXPECT_FALSE(ObjectCacheSuspended);
  EXPECT_FALSE(FrameJobRunning);
  // And the frames show the same with the objects gone.
  for (LONG f = 0; f <= 5; ++f) EXPECT_EQ(Painted(f), painted[(size_t)f]) << "frame " << f;
}

TEST_F(Commit, AnObjectReachingPastBothEndsKeepsBothSides) {
  if (!OverFootage()) GTEST_SKIP() << "ffmpeg could not make footage";
  FreeObjectNode(late);
  FreeObjectNode(inside);
  // Called without a commit, so the clip still holds plain footage and a difference from it can
  // only come from the two remaining pieces. Taking 2-3 out of 0-9 leaves 0-1 and 4-9.
  RemoveCommittedObjects(2, 3);
  EXPECT_EQ(Ranges(), (std::vector<std::string>{"0-1", "4-9"}));
  const auto one = Painted(0), four = Painted(4);
  EXPECT_NE(one, ClipFrame(0)) << "both halves still paint";
  EXPECT_NE(four, ClipFrame(4));
}

TEST_F(Commit, AnAbortBeforeAFrameIsWrittenChangesNothing) {
  if (!OverFootage()) GTEST_SKIP() << "ffmpeg could not make footage";
  Painted(0);
  const ULONG flags = footage->flags;
  gAbortOnShow = true;
  // For a whole range the result 1 does not mean that frames were written. The outcome has to be
  // read from the edit count and the info line.
  ASSERT_EQ(CommitEdits(-1), 1);
  EXPECT_EQ(footage->clip->editCount, 0);
  EXPECT_EQ(Ranges(), (std::vector<std::string>{"0-9", "2-8", "1-3"}));
  EXPECT_STREQ(FirstUndoText(footage), "Across") << "the undo history is kept";
  // The changed flag is masked out on both sides, so every other flag must match its value before
  // the commit.
  EXPECT_EQ(footage->flags & ~DOC_CHANGED, flags & ~DOC_CHANGED);
  bool aborted = false;
  for (const std::string& l : lines) aborted |= l == "14 Rendering Aborted";
  EXPECT_TRUE(aborted);
}

TEST_F(Commit, AFailingWriteSaysSoAndKeepsTheUndoAndTheFlags) {
  if (!OverFootage()) GTEST_SKIP() << "ffmpeg could not make footage";
  Painted(0);
  const ULONG flags = footage->flags;
  // The folders above this path do not exist, so nothing can be written there.
  QkFileSpec nowhere = MakeFileSpecQk(home.file("no/such/folder").c_str());
  SetScratchDirQk(nowhere);
  // The same failure is reported differently: a single frame returns 0, while the whole range
  // returns 1 and fails inside its job. Each shows one message, which makes two in all.
  const LONG single = CommitEdits(2);
  ASSERT_EQ(CommitEdits(-1), 1);
  SetScratchDirQk(nullptr);
  FreeFileSpecQk(nowhere);
  EXPECT_EQ(single, 0);
  ASSERT_EQ(messages.size(), 2u);
  for (const std::string& m : messages) EXPECT_EQ(m, "Error commiting edits!\nCheck the Scratch Directory preference setting");
  EXPECT_EQ(Ranges(), (std::vector<std::string>{"0-9", "2-8", "1-3"}));
  EXPECT_STREQ(FirstUndoText(footage), "Across");
  EXPECT_EQ(footage->flags & ~DOC_CHANGED, flags & ~DOC_CHANGED);
}

TEST_F(Commit, OneFrameAtOnceAndNothingOutsideTheClip) {
  if (!OverFootage()) GTEST_SKIP() << "ffmpeg could not make footage";
  const auto painted = Painted(2);
  // Two strokes do cover frame 7, but the clip has only frames 0 to 5. The call succeeds and
  // leaves the edit table empty.
  EXPECT_EQ(CommitEdits(7), 1) << "past the clip: nothing to do";
  EXPECT_EQ(footage->clip->editCount, 0);
  EXPECT_EQ(CommitEdits(2), 1);
  EXPECT_TRUE(shown.empty()) << "no palette for one frame";
  EXPECT_EQ(ClipFrame(2), painted);
  // Frame 2 is cut out of each stroke: 0-9 becomes 0-1 and 3-9, 2-8 begins on it and leaves only
  // 3-8, and 1-3 leaves two pieces of one frame each.
  EXPECT_EQ(Ranges(), (std::vector<std::string>{"0-1", "3-9", "3-8", "1-1", "3-3"}));
  // A document without objects over its frames has nothing to commit.
  CurrentDocument = doc;
  EXPECT_EQ(CommitEdits(-1), 1);
  EXPECT_TRUE(shown.empty());
}

}  // namespace
