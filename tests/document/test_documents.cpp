// Documents over footage and from settings: their fields, their background frames checked
// against what the ffmpeg and oiiotool programs decode from the same files (made here at run
// time), the cache of the frame last read, the open failures and closing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/settingsdialogs.h"
#include "core/changes.h"
#include "core/globals.h"
#include "core/stringids.h"
#include "document/document.h"
#include "document/paintenv.h"
#include "qk_drive.h"
#include "qklib.h"
#include "support/decoded_frames.h"
#include "support/testenv.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<UBYTE>;

// The shell looks the name up without running the program.
bool HaveTool(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}
// True only for exit status zero. The tests assert on it, because NEED has already ruled out a
// missing program and a failure here is a real one.
bool Sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would leave only the helper and the test would run on. The tool must be a string literal, as it
// is joined to the message by concatenation.
#define NEED(tool) \
  if (!HaveTool(tool)) GTEST_SKIP() << tool " is not installed"

// Copies row by row because rowBytes may be larger than the four bytes per pixel that are used.
// Leaving the padding out lets the result be compared with tightly packed reference frames.
Bytes BitmapBytes(const QkBitmap* b) {
  Bytes out;
  for (LONG y = 0; y < b->height; ++y)
    out.insert(out.end(), b->base + (size_t)y * b->rowBytes, b->base + (size_t)y * b->rowBytes + b->width * 4);
  return out;
}

// The bytes follow the bitmap's order A, R, G, B. A document's background has alpha 0, so a blue
// one is expected as 0, 0, 0, 255 for each pixel.
Bytes Filled(LONG w, LONG h, UBYTE a, UBYTE r, UBYTE g, UBYTE b) {
  Bytes out;
  for (LONG i = 0; i < w * h; ++i) out.insert(out.end(), {a, r, g, b});
  return out;
}

// The sink is a plain function, so the messages land in a global. Loops over several attempts
// clear it each time, so that a count of one speaks for that attempt alone.
std::vector<std::string> gMessages;
void Sink(void*, const char* text, int) { gMessages.push_back(text); }

class Documents : public ::testing::Test {
 protected:
  void SetUp() override {
    // The library is started with the program's string table, then the format modules and the
    // document list are set up. All of this has to stand before a test creates or opens a
    // document.
    const TagItem tags[] = {{QK_TAG_STRING_TABLE, QkTagValue(ProgramStringTable())}, {TAG_DONE, 0}};
    LibraryEnvironment = InitQk(nullptr, "Velmo.ini", "StrFile.txt", nullptr, tags);
    ASSERT_NE(LibraryEnvironment, nullptr);
    InitFormatModulesQk(nullptr);
    InitDocumentList();
    gMessages.clear();
    QkSetMessageSinkQk(Sink, nullptr, 0);
    dir = home.file("footage");
    fs::create_directories(dir);
  }
  void TearDown() override {
    // Closing a document takes it off the list, which is what ends this loop. The cast relies on
    // the list node being the first member of Document.
    while (!IsListEmpty(&OpenDocumentList)) {
      auto* d = reinterpret_cast<Document*>(OpenDocumentList.lh_Head);
      d->flags &= ~DOC_CHANGED;
      CloseDocument(d);
    }
    // Documents and bitmaps are released while the library is still running; CleanUpQk comes last.
    for (QkBitmap* b : bitmaps) FreeBitmapQk(b);
    QkSetMessageSinkQk(nullptr, nullptr, 1);
    CleanUpQk();
    LibraryEnvironment = nullptr;
  }
  std::string P(const std::string& name) const { return dir + "/" + name; }

  // Frees the spec on success and failure alike, so a test has only the returned document to deal
  // with, null when the open was refused.
  Document* Open(const std::string& path, LONG isSequence = 0) {
    QkFileSpec spec = MakeFileSpecQk(path.c_str());
    Document* d = OpenDocumentFile(spec, isSequence);
    FreeFileSpecQk(spec);
    return d;
  }
  // The fixture keeps each bitmap and frees it in TearDown, so a test that leaves early on a
  // failed assertion does not leak it.
  QkBitmap* Bitmap(LONG w, LONG h) {
    QkBitmap* b = AllocBitmapQk(w, h, 32);
    bitmaps.push_back(b);
    return b;
  }
  // What ffmpeg decodes the file to, frame by frame, as A, R, G, B.
  std::vector<Bytes> FfmpegFrames(const std::string& path, int w, int h) { return velmotest::DecodedFrames(path, w, h); }
  // What oiiotool decodes an opaque still to, as A (255), R, G, B.
  Bytes OiioArgb(const std::string& path) {
    // The PPM format carries no alpha, so the three channels are written out here and 255 is put
    // in front of each pixel below. A failed conversion gives an empty result.
    const std::string ppm = path + ".ref.ppm";
    if (!Sh("oiiotool '" + path + "' --ch R,G,B -d uint8 -o '" + ppm + "'")) return {};
    std::string s = velmotest::ReadWholeFile(ppm);
    // "P6\n<w> <h>\n255\n" then the pixels.
    size_t pos = 0;
    // Steps over the four header fields: the magic, the width, the height and the maximum. In
    // "P6\n40 30\n255\n" they end at offsets 2, 5, 8 and 12.
    for (int fields = 0; fields < 4 && pos < s.size(); ++fields) {
      while (pos < s.size() && isspace((unsigned char)s[pos])) ++pos;
      while (pos < s.size() && !isspace((unsigned char)s[pos])) ++pos;
    }
    // Exactly one whitespace byte closes the header, here moving from 12 to 13. Skipping more
    // would be wrong, since a first pixel byte may have the value of a space or a newline.
    ++pos;
    Bytes out;
    // The bound i + 2 keeps the last read inside the string and drops an incomplete triple at the
    // end.
    for (size_t i = pos; i + 2 < s.size(); i += 3) out.insert(out.end(), {255, (UBYTE)s[i], (UBYTE)s[i + 1], (UBYTE)s[i + 2]});
    return out;
  }

  velmotest::TempHome home;
  std::string dir;
  std::vector<QkBitmap*> bitmaps;
};

// ---------------------------------------------------------------------------------------
// Names

TEST(DocumentNames, FootageNamesLoseAShortExtensionAndTakeTheProjectOne) {
  // An extension of up to four characters is replaced, so ".tiff" goes and ".abcde" stays with the
  // new one added. A bare final dot counts as an empty extension, and of "take.0001.png" only the
  // last part is cut.
  const struct {
    const char* file;
    const char* document;
  } cases[] = {
      {"shot.mov", "shot.qzp"},     {"frame.tiff", "frame.qzp"}, {"a.abcde", "a.abcde.qzp"},
      {"ends.", "ends.qzp"},        {"plain", "plain.qzp"},      {"take.0001.png", "take.0001.qzp"},
      {"x.y", "x.qzp"},
  };
  for (const auto& c : cases) {
    char out[300];
    FootageDocumentName(c.file, out, sizeof out);
    EXPECT_STREQ(out, c.document) << c.file;
  }
}

TEST_F(Documents, NextUntitledNameIsOneAboveTheLargestOpenNumber) {
  EXPECT_STREQ(NextUntitledName(), "Untitled-1");
  NewDocumentSettings s{};
  s.width = s.height = 8;
  s.frames = 1;
  s.frameRate = 25;
  // Case does not matter, so "untitled-7" sets the maximum, while "Other-9" is ignored for its
  // different stem. The free numbers 1 and 3 to 6 are not reused: the answer is 7 + 1.
  for (const char* name : {"Untitled-2", "untitled-7", "Other-9"}) {
    snprintf(s.name, sizeof s.name, "%s", name);
    ASSERT_NE(CreateDocument(&s), nullptr);
  }
  EXPECT_STREQ(NextUntitledName(), "Untitled-8");
}

// ---------------------------------------------------------------------------------------
// Documents from settings

TEST_F(Documents, CreatedDocumentCarriesTheSettings) {
  NewDocumentSettings s{};
  s.width = 20;
  s.height = 10;
  s.frames = 12;
  s.frameRate = 24;
  s.fieldOrder = 2;
  s.pixelAspect = 0;  // taken as 1.0
  s.backgroundColor[0] = 0.5;
  s.backgroundColor[1] = 1.0;
  s.backgroundColor[2] = 0.2;
  s.backgroundColor[3] = 1.0;
  snprintf(s.name, sizeof s.name, "Plate");
  // Read before the call, because creating the document takes this number for its frame buffer and
  // moves the counter on.
  const LONG number = FrameBufferCounter;
  Document* d = CreateDocument(&s);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(CurrentDocument, nullptr) << "the caller's window makes it current";
  // A new document joins the list at its tail, even though it is not yet the current one.
  EXPECT_EQ(reinterpret_cast<Document*>(OpenDocumentList.lh_TailPred), d);
  EXPECT_STREQ(d->name, "Plate");
  EXPECT_EQ(d->node.ln_Data, d);
  EXPECT_EQ(d->width, 20);
  EXPECT_EQ(d->bounds.width, 20);
  EXPECT_EQ(d->bounds.height, 10);
  EXPECT_TRUE(d->flags & DOC_FROM_SETTINGS);
  EXPECT_EQ(d->nextObjectId, 1000);
  EXPECT_EQ(d->averageReadTime, 0x7fffffff);
  // 0.5 x 255 = 127.5 and 0.2 x 255 = 51.0 truncate.
  EXPECT_EQ(d->packedColor, 0x7FFF33u);
  // The fourth component was given as 1.0. The document's own colour drops it to 0, while the clip
  // and the output settings keep 1.0, so the two kinds of copy must not be compared whole.
  EXPECT_EQ(d->backgroundColor[3], 0.0);
  EXPECT_EQ(d->timeRange.state, 0xA);
  // Ranges hold the last frame and not the length: 12 frames run from 0 to 11.
  EXPECT_EQ(d->timeRange.last, 11);
  EXPECT_EQ(d->footageRange.state, 1);
  EXPECT_EQ(d->footageRange.clipLast, 11);
  EXPECT_EQ(d->movieRange.last, 11);
  ASSERT_NE(d->clip, nullptr);
  EXPECT_EQ(d->clip->frameCount, 12);
  EXPECT_EQ(d->clip->frames, 12);
  EXPECT_EQ(d->clip->rate, 24.0);
  EXPECT_EQ(d->clip->videoRate, 24.0);
  EXPECT_EQ(d->clip->outputRate, 24.0);
  EXPECT_EQ(d->clip->color[3], 1.0);
  EXPECT_EQ(d->clip->fieldOrder, 2);
  EXPECT_EQ(d->clip->pixelAspect, 1.0);
  ASSERT_NE(d->outputSettings, nullptr);
  EXPECT_EQ(d->outputSettings->format, GetFormatQk(0));
  EXPECT_EQ(d->outputSettings->fileSpec, nullptr);
  EXPECT_EQ(d->outputSettings->premultiplied, 1);
  EXPECT_EQ(d->outputSettings->color[3], 1.0);
  ASSERT_NE(d->stillSettings, nullptr);
  EXPECT_EQ(d->stillSettings->frameCount, 1);
  // The frame buffer: a named shared bitmap in the colour, no background copy.
  ASSERT_NE(d->currentFrameBuffer, nullptr);
  EXPECT_EQ(d->currentFrameBuffer->number, number);
  EXPECT_EQ(FrameBufferCounter, number + 1);
  EXPECT_EQ(std::string(d->currentFrameBuffer->frame->sharedName), "Trevanix Velmo Buffer " + std::to_string(number));
  EXPECT_EQ(d->currentFrameBuffer->background, nullptr);
  // The alpha byte is 0 here, in line with the document's colour and not with the clip's.
  EXPECT_EQ(BitmapBytes(d->currentFrameBuffer->frame), Filled(20, 10, 0, 0x7F, 0xFF, 0x33));
  EXPECT_EQ(BitmapBytes(d->backupFrame), Filled(20, 10, 0, 0x7F, 0xFF, 0x33));
  // The context holds the address of the buffer's frame pointer, not the bitmap itself, so it
  // follows the buffer if that pointer is changed.
  EXPECT_EQ(d->renderContext.bitmap, &d->currentFrameBuffer->frame);
  EXPECT_EQ(d->renderContext.quality, 2);
  // The root channel group.
  EXPECT_STREQ(d->channels.name, "Plate");
  EXPECT_EQ(d->channels.id, 1);
  EXPECT_TRUE(d->channels.flags & 0x10);
  EXPECT_EQ(d->channels.owner, d);
  EXPECT_EQ(d->channels.ownerKind, OWNER_DOCUMENT);
}

TEST_F(Documents, ExhaustedMemoryWhileCreatingFreesEverythingAndSaysSo) {
  NewDocumentSettings s{};
  s.width = s.height = 4;
  s.frames = 1;
  s.frameRate = 25;
  // The n-th allocation is made to fail, for n from 1 upwards, so every step of the creation gets
  // its turn at failing. The first success means n has passed the last allocation, and the loop
  // stops.
  for (LONG n = 1; n <= 8; ++n) {
    gMessages.clear();
    QkFailAllocationQk(n);
    Document* d = CreateDocument(&s);
    // Failing is switched off before anything else runs, so that the checks and the cleanup are
    // not hit by it.
    QkFailAllocationQk(0);
    if (d) break;  // past the last allocation
    ASSERT_EQ(gMessages.size(), 1u) << n;
    EXPECT_EQ(gMessages[0], "Not enough memory to Create Document");
    EXPECT_TRUE(IsListEmpty(&OpenDocumentList));
  }
}

TEST_F(Documents, ReadingACreatedDocumentGivesItsColourOutsideAndInside) {
  NewDocumentSettings s{};
  s.width = 6;
  s.height = 4;
  s.frames = 3;
  s.frameRate = 25;
  s.backgroundColor[2] = 1.0;
  Document* d = CreateDocument(&s);
  ASSERT_NE(d, nullptr);
  QkBitmap* b = Bitmap(6, 4);
  // The document ends at frame 2, so time 10 lies outside it and gets the colour.
  ReadBackgroundFrame(d, b, 10.0);  // past the end
  EXPECT_EQ(BitmapBytes(b), Filled(6, 4, 0, 0, 0, 0xFF));
  // A background time of -1 marks the buffer as holding no footage frame, so a later request
  // cannot be answered from it.
  EXPECT_EQ(d->currentFrameBuffer->backgroundTime, -1.0);
  d->flags |= DOC_NO_BACKGROUND;
  // Time 1 lies inside the document, yet the result is all zero bytes and not the blue: with the
  // track off, even the background colour is left out.
  ReadBackgroundFrame(d, b, 1.0);
  EXPECT_EQ(BitmapBytes(b), Filled(6, 4, 0, 0, 0, 0)) << "the background track is off";
  ReadBackgroundFrame(nullptr, b, 0.0);  // nothing happens
}

// ---------------------------------------------------------------------------------------
// Documents over footage

TEST_F(Documents, AMovieOpensWithFrameZeroAsFfmpegDecodesIt) {
  NEED("ffmpeg");
  const std::string path = P("shot.mov");
  ASSERT_TRUE(Sh("ffmpeg -nostdin -y -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 10 -c:v libx264 -pix_fmt yuv420p '" +
                 path + "'"));
  // The reference comes from a separate decode of the same file, so no expected pixels have to be
  // stored with the test.
  const std::vector<Bytes> ref = FfmpegFrames(path, 64, 48);
  ASSERT_EQ(ref.size(), 10u);
  Document* d = Open(path);
  ASSERT_NE(d, nullptr) << (gMessages.empty() ? "" : gMessages[0]);
  EXPECT_TRUE(gMessages.empty());
  EXPECT_EQ(BusyDepthQk(), 0);
  EXPECT_STREQ(d->name, "shot.qzp");
  EXPECT_STREQ(d->footageName, "shot.mov");
  EXPECT_EQ(d->width, 64);
  EXPECT_EQ(d->height, 48);
  EXPECT_FALSE(d->flags & DOC_FROM_SETTINGS);
  EXPECT_EQ(d->timeRange.state & 0xA, 0xA);
  EXPECT_EQ(d->timeRange.last, 9);
  EXPECT_EQ(d->footageRange.state, 1);
  EXPECT_EQ(d->footageRange.last, 9);
  EXPECT_EQ(d->footageRange.clipLast, 9);
  EXPECT_EQ(d->movieRange.last, 9);
  // Opening reads frame 0 once and fills the painted frame, the background and the backup from
  // that single read.
  EXPECT_EQ(d->readCount, 1);
  EXPECT_EQ(d->clip->open, 0) << "closed after the first read";
  EXPECT_EQ(d->outputSettings->fileSpec, nullptr);
  EXPECT_EQ(d->outputSettings->alphaMode, QK_ALPHA_COLOR);
  EXPECT_EQ(d->outputSettings->premultiplied, 1);
  EXPECT_EQ(d->stillSettings->frameCount, 1);
  EXPECT_EQ(d->stillSettings->format, nullptr) << "a still is not saved as QuickTime";
  FrameBuffer* fb = d->currentFrameBuffer;
  ASSERT_NE(fb, nullptr);
  EXPECT_EQ(fb->backgroundTime, 0.0);
  EXPECT_TRUE(velmotest::SameFrame(BitmapBytes(fb->frame), ref[0]));
  EXPECT_TRUE(velmotest::SameFrame(BitmapBytes(fb->background), ref[0]));
  EXPECT_TRUE(velmotest::SameFrame(BitmapBytes(d->backupFrame), ref[0]));
  // The footage channel group under the root.
  EXPECT_EQ(d->footageChannels.parent, &d->channels);
  EXPECT_STREQ(d->footageChannels.name, "shot.mov");
  EXPECT_EQ(d->footageChannels.id, 2);
  EXPECT_EQ(d->footageChannels.flags & 0x300, 0x300u);
  EXPECT_EQ(d->footageChannels.ownerKind, OWNER_FOOTAGE);

  // Every frame, backwards and forwards, reads as ffmpeg decodes it.
  QkBitmap* b = Bitmap(64, 48);
  // The order mixes a jump to the end, jumps back, a single step forward and a return to the
  // start, so frames have to come out right without being read in sequence.
  for (LONG f : {9, 3, 4, 0, 7}) {
    ReadBackgroundFrame(d, b, f);
    EXPECT_TRUE(velmotest::SameFrame(BitmapBytes(b), ref[(size_t)f])) << f;
    EXPECT_EQ(fb->backgroundTime, (double)f);
  }
  // One read from the open and five from the loop.
  EXPECT_EQ(d->readCount, 6);
  EXPECT_EQ(d->clip->open, 0);
  // The frame the buffer already holds is not read again.
  ReadBackgroundFrame(d, b, 7.0);
  // The last frame of the loop was 7, so this request is served from the background buffer and the
  // count stands still.
  EXPECT_EQ(d->readCount, 6);
  // Held open (playback): reads leave the clip open.
  d->flags |= DOC_CLIP_HELD_OPEN;
  // The clip is opened here by hand, as playback would. With the flag set a read neither needs to
  // open it nor closes it afterwards.
  ASSERT_TRUE(BeginClipIOQk(d->clip, nullptr));
  ReadBackgroundFrame(d, b, 2.0);
  EXPECT_TRUE(velmotest::SameFrame(BitmapBytes(b), ref[2]));
  EXPECT_NE(d->clip->open, 0);
  // Footage shifted by an offset: document frame 5 shows footage frame 3.
  d->footageRange.offset = 2;
  ReadBackgroundFrame(d, b, 5.0);
  EXPECT_TRUE(velmotest::SameFrame(BitmapBytes(b), ref[3]));
  // Document frame 1 minus the offset of 2 falls before the footage begins. The cached time goes
  // back to -1 as well, so frame 3 from the read before is not taken for this one.
  ReadBackgroundFrame(d, b, 1.0);  // footage time -1: the colour
  EXPECT_EQ(BitmapBytes(b), Filled(64, 48, 0, 0, 0, 0));
  EXPECT_EQ(fb->backgroundTime, -1.0);
}

std::vector<std::string> gTraceLines;
void KeepTraceLine(void*, const char* line) { gTraceLines.push_back(line); }

// A movie without an index (a program or transport stream) opens its clip once its first
// frame is known; the count is waited for after frame 0 is read, and the ranges, the output
// settings and every frame are as when it was known at the clip's open. Whichever allocation
// of the open fails, nothing is left behind, the pass over the packets included.
TEST_F(Documents, AStreamWithoutAnIndexOpensItsRangesFromTheCountWaitedForAfterFrameZero) {
  NEED("ffmpeg");
  for (const char* name : {"shot.mpg", "shot.ts"}) {
    SCOPED_TRACE(name);
    const std::string path = P(name);
    // Noise compresses badly, which keeps the stream large for its 40 frames.
    ASSERT_TRUE(Sh("ffmpeg -nostdin -y -f lavfi -i testsrc=size=320x240:rate=25,noise=alls=40:allf=t -frames:v 40 "
                   "-c:v mpeg2video -g 12 -bf 2 '" + path + "'"));
    const std::vector<Bytes> ref = FfmpegFrames(path, 320, 240);
    ASSERT_EQ(ref.size(), 40u);
    gTraceLines.clear();
    // The sink is in place for this one open only, so the lines counted below belong to it.
    QkSetTraceSinkQk(KeepTraceLine, nullptr);
    Document* d = Open(path);
    QkSetTraceSinkQk(nullptr, nullptr);
    ASSERT_NE(d, nullptr) << (gMessages.empty() ? "" : gMessages[0]);
    // The ranges come out the same whichever way the count was learned, so this trace line is what
    // shows that the early path was taken, and taken once.
    EXPECT_EQ(std::count(gTraceLines.begin(), gTraceLines.end(), "movie first frame known before its packets are all read"), 1);
    EXPECT_EQ(d->clip->frameCount, 40);
    EXPECT_EQ(d->clip->frames, 40);
    EXPECT_EQ(d->timeRange.last, 39);
    EXPECT_EQ(d->footageRange.last, 39);
    EXPECT_EQ(d->movieRange.last, 39);
    EXPECT_EQ(d->ramRange.last, 39);
    EXPECT_EQ(d->outputSettings->frameCount, 40);
    EXPECT_EQ(d->clip->open, 0) << "closed after the first read";
    EXPECT_TRUE(velmotest::SameFrame(BitmapBytes(d->currentFrameBuffer->frame), ref[0]));
    QkBitmap* b = Bitmap(320, 240);
    for (LONG f : {39, 3, 0, 20}) {
      ReadBackgroundFrame(d, b, f);
      EXPECT_TRUE(velmotest::SameFrame(BitmapBytes(b), ref[(size_t)f])) << f;
    }
    d->flags &= ~DOC_CHANGED;
    // Closed before the failure loop, which expects an empty document list after each refused
    // open.
    CloseDocument(d);

    // A first open each time: the table the last open kept would serve it.
    QkFileSpec spec = MakeFileSpecQk(path.c_str());
    d = nullptr;
    LONG n = 1;
    for (; n < 200 && !d; ++n) {
      // Each round gives the file a modification time of its own, so the table kept from the round
      // before no longer fits and the packets have to be read again.
      ASSERT_TRUE(Sh("touch -d @" + std::to_string(1700000000 + n) + " '" + path + "'"));
      gMessages.clear();
      QkFailAllocationQk(n);
      d = OpenDocumentFile(spec, 0);
      QkFailAllocationQk(0);
      // Leaving by break keeps n at the first number that no allocation reached. The loop's own
      // test on d would come only after n had gone up once more.
      if (d) break;
      ASSERT_EQ(gMessages.size(), 1u) << n;
      EXPECT_TRUE(IsListEmpty(&OpenDocumentList));
      EXPECT_EQ(BusyDepthQk(), 0);
    }
    ASSERT_NE(d, nullptr) << "opens once every allocation succeeds";
    // Guards the loop itself: a success at the very first numbers would mean that the failures had
    // not reached the open.
    EXPECT_GT(n, 3);
    EXPECT_EQ(d->movieRange.last, 39);
    FreeFileSpecQk(spec);
    d->flags &= ~DOC_CHANGED;
    CloseDocument(d);
  }
}

TEST_F(Documents, AnImageSequenceOpensAndEveryFrameMatchesOpenImageIO) {
  NEED("ffmpeg");
  NEED("oiiotool");
  ASSERT_TRUE(Sh("ffmpeg -nostdin -y -f lavfi -i testsrc=size=40x30:rate=25 -frames:v 5 -start_number 1 '" + P("seq.%04d.png") + "'"));
  // Only the first file is named; the other four are found from its numbering.
  Document* d = Open(P("seq.0001.png"));
  ASSERT_NE(d, nullptr) << (gMessages.empty() ? "" : gMessages[0]);
  ASSERT_EQ(d->clip->frameCount, 5);
  EXPECT_STREQ(d->name, "seq.0001.qzp");
  EXPECT_EQ(d->timeRange.last, 4);
  // PNG is lossless, so the bytes have to be equal outright.
  EXPECT_TRUE(BitmapBytes(d->currentFrameBuffer->frame) == OiioArgb(P("seq.0001.png")));
  QkBitmap* b = Bitmap(40, 30);
  for (LONG f : {4, 0, 2, 1, 3}) {
    char name[32];
    // The files are numbered from 1 and the document's frames from 0, so frame 4 is seq.0005.png.
    snprintf(name, sizeof name, "seq.%04d.png", (int)f + 1);
    const Bytes ref = OiioArgb(P(name));
    // An empty reference means the conversion failed, which should not pass for a wrong frame.
    ASSERT_FALSE(ref.empty());
    ReadBackgroundFrame(d, b, f);
    EXPECT_TRUE(BitmapBytes(b) == ref) << f;
  }
}

TEST_F(Documents, AFrameThatCannotBeReadShowsTheColourAndIsTriedAgain) {
  NEED("ffmpeg");
  NEED("oiiotool");
  ASSERT_TRUE(Sh("ffmpeg -nostdin -y -f lavfi -i testsrc=size=40x30:rate=25 -frames:v 4 -start_number 1 '" + P("run.%04d.png") + "'"));
  Document* d = Open(P("run.0001.png"));
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->clip->frameCount, 4);
  const Bytes good = OiioArgb(P("run.0003.png"));
  const std::string saved = velmotest::ReadWholeFile(P("run.0003.png"));
  // The first third keeps the start of the file but not all of its picture data. File 3 is
  // document frame 2, since the numbering starts at 1.
  velmotest::WriteWholeFile(P("run.0003.png"), saved.substr(0, saved.size() / 3));
  QkBitmap* b = Bitmap(40, 30);
  const LONG reads = d->readCount;
  ReadBackgroundFrame(d, b, 2.0);
  EXPECT_EQ(BitmapBytes(b), Filled(40, 30, 0, 0, 0, 0)) << "the document's colour in place of the frame";
  EXPECT_EQ(d->currentFrameBuffer->backgroundTime, -1.0) << "not kept as read";
  // A failed read is not counted and leaves -1 as the cached time, which is why the same request
  // below goes back to the file.
  EXPECT_EQ(d->readCount, reads);
  // Once the file is whole again, the same request reads it.
  velmotest::WriteWholeFile(P("run.0003.png"), saved);
  ReadBackgroundFrame(d, b, 2.0);
  EXPECT_TRUE(BitmapBytes(b) == good);
  EXPECT_EQ(d->currentFrameBuffer->backgroundTime, 2.0);
}

TEST_F(Documents, AStillShowsAtEveryTimeOfItsRangeAndIsReadOnce) {
  NEED("ffmpeg");
  NEED("oiiotool");
  ASSERT_TRUE(Sh("ffmpeg -nostdin -y -f lavfi -i testsrc=size=32x16 -frames:v 1 '" + P("frame.tiff") + "'"));
  Document* d = Open(P("frame.tiff"));
  ASSERT_NE(d, nullptr) << (gMessages.empty() ? "" : gMessages[0]);
  EXPECT_STREQ(d->name, "frame.qzp");
  EXPECT_EQ(d->footageRange.state, 0) << "one frame";
  const Bytes ref = OiioArgb(P("frame.tiff"));
  EXPECT_TRUE(BitmapBytes(d->currentFrameBuffer->frame) == ref);
  // A longer document: the still shows everywhere in the footage range, without re-reading.
  d->timeRange.last = d->footageRange.last = 5;
  QkBitmap* b = Bitmap(32, 16);
  const LONG reads = d->readCount;
  // All three times map to footage frame 0, the whole and the fractional ones alike, and the open
  // has already read that frame.
  for (double t : {3.0, 5.0, 0.5}) ReadBackgroundFrame(d, b, t);
  EXPECT_EQ(d->readCount, reads) << "the buffer holds footage frame 0 already";
  // Setting the time to -1 empties the cache by hand, so the next request really reads the file at
  // time 4.
  d->currentFrameBuffer->backgroundTime = -1.0;
  ReadBackgroundFrame(d, b, 4.0);
  EXPECT_TRUE(BitmapBytes(b) == ref);
  // A bitmap of another size gets the frame resampled.
  QkBitmap* half = Bitmap(16, 8);
  // Emptied again, or the buffer would count as holding frame 0 and the file would not be read for
  // the smaller bitmap.
  d->currentFrameBuffer->backgroundTime = -1.0;
  ReadBackgroundFrame(d, half, 0.0);
  EXPECT_EQ(d->currentFrameBuffer->backgroundTime, 0.0);
}

TEST_F(Documents, FilesThatCannotBeOpenedAreRefusedWithTheirName) {
  NEED("ffmpeg");
  velmotest::WriteWholeFile(P("text.png"), "this is no picture at all\n");
  velmotest::WriteWholeFile(P("empty.mov"), "");
  // A complete stream header with no frame after it: the format is recognised, but there is
  // nothing to show.
  velmotest::WriteWholeFile(P("noframes.y4m"), "YUV4MPEG2 W64 H48 F25:1 Ip A1:1 C420jpeg\n");
  ASSERT_TRUE(Sh("ffmpeg -nostdin -y -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 20 -c:v libx264 -pix_fmt yuv420p '" +
                 P("whole.mov") + "'"));
  const std::string mov = velmotest::ReadWholeFile(P("whole.mov"));
  // A QuickTime file written this way has its index at the end, so the first half holds picture
  // data that nothing describes.
  velmotest::WriteWholeFile(P("cut.mov"), mov.substr(0, mov.size() / 2));
  // Movies whose video track holds no frame.
  ASSERT_TRUE(Sh("ffmpeg -nostdin -y -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 0 -c:v mpeg4 '" + P("zero.mov") + "'"));
  ASSERT_TRUE(Sh("ffmpeg -nostdin -y -f lavfi -i testsrc=size=64x48:rate=25 -t 0 -c:v mpeg4 '" + P("zero.avi") + "'"));
  // The file missing.png is never written. A missing file, a damaged one and one without frames
  // all give the same text, and each refusal leaves no document and no busy state behind.
  for (const char* name : {"text.png", "empty.mov", "cut.mov", "missing.png", "noframes.y4m", "zero.mov", "zero.avi"}) {
    gMessages.clear();
    EXPECT_EQ(Open(P(name)), nullptr) << name;
    ASSERT_EQ(gMessages.size(), 1u) << name;
    EXPECT_EQ(gMessages[0], std::string("Can't open file '") + name + "'.\nUnknown file format");
    EXPECT_TRUE(IsListEmpty(&OpenDocumentList));
    EXPECT_EQ(BusyDepthQk(), 0);
  }
  EXPECT_EQ(OpenDocumentFile(nullptr, 0), nullptr);
}

TEST_F(Documents, ExhaustedMemoryWhileOpeningFreesEverythingAndSaysSo) {
  NEED("ffmpeg");
  ASSERT_TRUE(Sh("ffmpeg -nostdin -y -f lavfi -i testsrc=size=16x8 -frames:v 1 '" + P("one.png") + "'"));
  QkFileSpec spec = MakeFileSpecQk(P("one.png").c_str());
  // Whichever allocation fails, nothing is left behind and the user is told once.
  Document* d = nullptr;
  LONG n = 1;
  for (; n < 200 && !d; ++n) {
    gMessages.clear();
    QkFailAllocationQk(n);
    d = OpenDocumentFile(spec, 0);
    QkFailAllocationQk(0);
    if (d) break;
    ASSERT_EQ(gMessages.size(), 1u) << n;
    // Only the first allocation is tied to this text. A later one may fail deeper in the open and
    // be reported in other words, so for those just the single message is required.
    if (n == 1) { EXPECT_EQ(gMessages[0], "Not enough memory to Open Document"); }
    EXPECT_TRUE(IsListEmpty(&OpenDocumentList));
    EXPECT_EQ(BusyDepthQk(), 0);
  }
  EXPECT_NE(d, nullptr) << "opens once every allocation succeeds";
  EXPECT_GT(n, 3);
  FreeFileSpecQk(spec);
}

// ---------------------------------------------------------------------------------------
// Closing

std::vector<std::pair<ULONG, bool>> gHeard;

TEST_F(Documents, ClosingTheCurrentDocumentSaysSoFirstAndFreesItsBuffers) {
  NEED("ffmpeg");
  ASSERT_TRUE(Sh("ffmpeg -nostdin -y -f lavfi -i testsrc=size=16x8:rate=25 -frames:v 3 -c:v libx264 -pix_fmt yuv420p '" +
                 P("c.mov") + "'"));
  Document* d = Open(P("c.mov"));
  ASSERT_NE(d, nullptr);
  // Copied into a string because the bitmap that holds the name is freed by the close, and the
  // name is looked up once more afterwards.
  const std::string shared = d->currentFrameBuffer->frame->sharedName;
  QkBitmap* mapped = OpenSharedBitmapQk(shared.c_str(), 0);
  ASSERT_NE(mapped, nullptr) << "another process can open the frame by name";
  // Released at once, so the lookup after the close depends on the document's own buffer and not
  // on this second mapping.
  FreeBitmapQk(mapped);
  CurrentDocument = d;
  gHeard.clear();
  // The state is taken inside the callback, because the order can only be seen there: once
  // CloseDocument has returned, the list is empty and the current document is null in either case.
  ChangeListener* listener = AddChangeListener(
      [](ULONG flags, void*) { gHeard.push_back({flags, !IsListEmpty(&OpenDocumentList) && CurrentDocument == nullptr}); },
      nullptr, 0);
  EXPECT_EQ(CloseDocument(d), 1);
  RemoveChangeListener(listener);
  ASSERT_FALSE(gHeard.empty());
  EXPECT_EQ(gHeard[0].first, CHANGE_CURRENT_DOCUMENT);
  EXPECT_TRUE(gHeard[0].second) << "told while the document was still open, and no longer current";
  EXPECT_EQ(CurrentDocument, nullptr);
  EXPECT_TRUE(IsListEmpty(&OpenDocumentList));
  EXPECT_EQ(OpenSharedBitmapQk(shared.c_str(), 0), nullptr) << "the frame buffer's name is gone";
  // Closing null is allowed and returns 0, against 1 for a document that was closed.
  EXPECT_EQ(CloseDocument(nullptr), 0);
}

TEST_F(Documents, PaintEnvironmentDescribesTheCurrentDocument) {
  NewDocumentSettings s{};
  s.width = 30;
  s.height = 20;
  s.frames = 8;
  s.frameRate = 25;
  Document* d = CreateDocument(&s);
  ASSERT_NE(d, nullptr);
  PaintEnvironment env;
  // Filled with a non-zero pattern, so a field that FillPaintEnvironment leaves alone shows up and
  // does not pass for a proper null or zero.
  memset(&env, 0x5a, sizeof env);
  FillPaintEnvironment(&env);
  EXPECT_EQ(env.owner, nullptr);
  EXPECT_EQ(env.clip, nullptr);
  EXPECT_EQ(env.width, 0);
  CurrentDocument = d;
  d->currentTime = 3.75;
  d->selectedFirst = 2;
  d->selectedLast = 5;
  ForegroundColor = {0.25, 0.5, 0.75, 1.0};
  TimeUnits = 2;
  FillPaintEnvironment(&env);
  EXPECT_EQ(env.owner, d);
  EXPECT_EQ(env.clip, d->clip);
  // The time 3.75 is cut down to frame 3, not rounded to 4.
  EXPECT_EQ(env.currentFrame, 3);
  EXPECT_EQ(env.timeRange[0], 0xA);
  EXPECT_EQ(env.timeRange[2], 7);
  EXPECT_EQ(env.width, 30);
  EXPECT_EQ(env.height, 20);
  EXPECT_EQ(env.channelGroup, &d->channels);
  EXPECT_EQ(env.selectedFirst, 2);
  EXPECT_EQ(env.selectedLast, 5);
  EXPECT_EQ(env.foreground[2], 0.75);
  EXPECT_EQ(env.timeUnits, 2);
  // The test made the document current by hand, so it takes that back before TearDown closes it.
  CurrentDocument = nullptr;
}

// ---------------------------------------------------------------------------------------
// What accepted Document Settings change

TEST_F(Documents, DocumentSettingsOfAStillStretchItsFootageAndRenameTheDocument) {
  NEED("ffmpeg");
  ASSERT_TRUE(Sh("ffmpeg -nostdin -y -f lavfi -i testsrc=size=16x8 -frames:v 1 '" + P("still.png") + "'"));
  Document* d = Open(P("still.png"));
  ASSERT_NE(d, nullptr);
  // Given by hand, since a document opened from a picture has no project of its own to lose.
  d->projectFile = MakeFileSpecQk("/tmp/velmo-none/still.qzp");
  NewDocumentSettings s;
  FillDocumentSettings(d, &s);
  EXPECT_EQ(s.presetId, 0);
  EXPECT_EQ(s.width, 16);
  EXPECT_EQ(s.frames, 1);
  EXPECT_EQ(s.frameRate, d->clip->rate);
  EXPECT_STREQ(s.name, "still.qzp");
  const double rate = d->clip->rate;
  s.frames = 10;
  s.frameRate = 99;  // not offered for footage: ignored
  s.backgroundColor[0] = 1.0;
  snprintf(s.name, sizeof s.name, "Still B");
  ApplyDocumentSettings(d, &s, 0);
  EXPECT_EQ(d->timeRange.last, 9);
  EXPECT_EQ(d->footageRange.last, 9) << "a still that ran over the whole document keeps doing so";
  // The still is stretched through the ranges alone: they now end at 9, while the clip keeps its
  // single frame and its rate.
  EXPECT_EQ(d->clip->frameCount, 1);
  EXPECT_EQ(d->clip->rate, rate);
  EXPECT_EQ(d->movieRange.last, 9);
  EXPECT_EQ(d->outputSettings->frameCount, 10);
  EXPECT_EQ(d->packedColor, 0xFF0000u);
  EXPECT_EQ(d->clip->packedColor, 0xFF0000u);
  EXPECT_EQ(d->backgroundColor[3], 0.0);
  // As on creation, the document's colour has 0 as its fourth component and the output settings
  // have 1.0.
  EXPECT_EQ(d->outputSettings->color[3], 1.0);
  // This value matches no frame of the document, so the frame painted in the old colour cannot
  // pass for a current one.
  EXPECT_EQ(d->currentFrameBuffer->frameTime, -10000.0);
  EXPECT_STREQ(d->name, "Still B");
  EXPECT_STREQ(d->channels.name, "Still B");
  EXPECT_EQ(d->projectFile, nullptr) << "a renamed document is no longer that project";
  EXPECT_TRUE(d->flags & DOC_COMMAND_STATE);
}

TEST_F(Documents, DocumentSettingsOfACreatedDocumentRetimeItsClip) {
  NewDocumentSettings s{};
  s.width = s.height = 8;
  s.frames = 30;
  s.frameRate = 25;
  snprintf(s.name, sizeof s.name, "Made");
  Document* d = CreateDocument(&s);
  ASSERT_NE(d, nullptr);
  // Frame 20 exists among 30 frames but not among the 5 set below. The time has to come back to
  // the last frame, 4, and the selection goes with it.
  d->currentTime = 20.5;
  s.frames = 5;
  s.frameRate = 30;
  s.fieldOrder = 1;
  s.pixelAspect = 0.9;
  ApplyDocumentSettings(d, &s, 1);
  // A created document has no footage to respect, so its clip takes the new length, rate, field
  // order and pixel aspect, unlike the still above.
  EXPECT_EQ(d->clip->frameCount, 5);
  EXPECT_EQ(d->clip->rate, 30.0);
  EXPECT_EQ(d->clip->outputRate, 30.0);
  EXPECT_EQ(d->clip->fieldOrder, 1);
  EXPECT_EQ(d->clip->pixelAspect, 0.9);
  EXPECT_EQ(d->outputSettings->fieldOrder, 1);
  EXPECT_EQ(d->outputSettings->rate, 30.0);
  EXPECT_EQ(d->footageRange.last, 4);
  EXPECT_EQ(d->footageRange.clipLast, 4);
  EXPECT_EQ(d->timeRange.last, 4);
  EXPECT_EQ(d->currentTime, 4.0) << "moved back inside the shorter document";
  EXPECT_EQ(d->selectedFirst, 4);
  EXPECT_EQ(d->selectedLast, 4);
  // The name was left as it was in the settings, so it stays.
  EXPECT_STREQ(d->name, "Made");
}

}  // namespace
