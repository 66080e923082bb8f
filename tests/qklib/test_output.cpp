// Writing clips: every movie codec read back by ffprobe (rate, size, field order, frame
// count, pixel format, sample aspect) and decoded again (exact for the lossless codecs,
// within the codec's error otherwise); stills and sequences with their channels, numbered
// name0001.ext; nothing under the final name from a failed write and the old file kept;
// "Ram" clips at the display's depth; the options blob and its dialog; the memory figure
// and the bin.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "qk_drive.h"
#include "qk_output.h"
#include "qk_private_base.h"
#include "qklib.h"
#include "support/frames.h"
#include "support/testenv.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<UBYTE>;

// A zero status from the shell is the one outcome that counts as true, so a command that cannot be
// found or ends with an error gives false. Its output is thrown away to keep it out of the test
// log.
bool Sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }
// The shell's own lookup answers this, so the tool itself is not run.
bool HaveTool(const char* tool) { return Sh(std::string("command -v ") + tool); }

// A frame whose every pixel differs from its neighbours in a known way: smooth ramps with a
// few hard edges, alpha from a third ramp (opaque when asked).
void Pattern(QkBitmap* b, int seed, bool opaque) {
  // The bitmap holds four bytes a pixel in the order alpha, red, green, blue. Rows are stepped by
  // rowBytes, so padding at a row's end is left alone.
  for (LONG y = 0; y < b->height; ++y)
    for (LONG x = 0; x < b->width; ++x) {
      UBYTE* p = b->base + (size_t)y * b->rowBytes + (size_t)x * 4;
      // Alpha runs from 0 at the left edge to 255 at the right: at width 96, x = 48 gives 48 * 255
      // / 95 = 128. The max keeps a bitmap one pixel wide from dividing by zero.
      p[0] = opaque ? 255 : (UBYTE)((x * 255) / std::max<LONG>(1, b->width - 1));
      // Red climbs 4 a pixel and wraps at 256, which puts a hard edge every 64 pixels; with seed 0
      // it falls from 252 to 0 at x = 64. The seed moves the edge from frame to frame.
      p[1] = (UBYTE)((x * 4 + seed * 16) & 0xFF);
      p[2] = (UBYTE)((y * 5 + seed * 8) & 0xFF);
      // Blue is a checkerboard of 8 by 8 squares whose parity includes the seed, so two successive
      // frames have opposite squares. A frame that comes back one place early or late therefore
      // differs widely from the one written.
      p[3] = (UBYTE)(((x / 8 + y / 8 + seed) & 1) ? 200 : 40);
    }
}

using velmotest::BitmapBytes;
using velmotest::Psnr;

// Each test gets a freshly started library, a temporary home and an empty output folder. The
// helpers hand out raw clips and bitmaps but record them here, so a test may leave at any
// assertion and TearDown still releases what it made.
class QkOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running, so no test works with a library that
    // did not start.
    ASSERT_NE(InitQk(nullptr, "Velmo.ini", "StrFile.txt", nullptr, nullptr), nullptr);
    InitFormatModulesQk(nullptr);
    dir = home.file("out");
    fs::create_directories(dir);
  }
  // Clips and bitmaps go back before CleanUpQk, while the library that made them is still up. The
  // memory override is dropped too, in case a test ended before it reset the figure itself.
  void TearDown() override {
    for (QkBitmap* b : bitmaps) FreeBitmapQk(b);
    for (QkClip* c : clips) FreeClipQk(c);
    QkSetAvailableMemoryQk(0);
    CleanUpQk();
  }
  std::string P(const std::string& name) const { return dir + "/" + name; }

  // An output clip of the format: size, rate, fields, aspect as given, no file yet.
  QkClip* Output(const char* format, LONG w, LONG h, double rate, LONG fields = 0, double aspect = 1.0) {
    const double color[4] = {0, 0, 0, 1};
    QkClip* c = NewClipQk(w, h, 32, 1, rate, color, 0, fields);
    // The fixture owns the clip from here on, and tests must not free it themselves.
    clips.push_back(c);
    c->format = FindFormatQk(format);
    // WriteFrames takes its frame times from outputRate, so it is set to the same rate as the
    // clip's own.
    c->outputRate = rate;
    c->pixelAspect = aspect;
    c->frameStart = 1;
    return c;
  }
  void Name(QkClip* c, const std::string& path) {
    // A clip can be named more than once, so the earlier spec is released before the new one takes
    // its place.
    FreeFileSpecQk(c->fileSpec);
    c->fileSpec = MakeFileSpecQk(path.c_str());
  }
  QkBitmap* Bitmap(LONG w, LONG h) {
    QkBitmap* b = AllocBitmapQk(w, h, 32);
    // Recorded for TearDown, which means the pixels stay valid until the end of the test, even
    // after the clip they were given to is closed.
    bitmaps.push_back(b);
    return b;
  }
  // Writes the frames of the pattern (seed = frame number); the frames written.
  std::vector<Bytes> WriteFrames(QkClip* c, int count, bool opaque, bool* ok) {
    // The steps have a fixed order: create, begin, add each frame, end, close. The result in ok is
    // the AND of them, and the first failure stops the frames that follow.
    std::vector<Bytes> written;
    *ok = CreateClipQk(c, QK_FOURCC('Q', 'Z', 'R', 'V')) && BeginClipIOQk(c, nullptr);
    // Sized by outputWidth and outputHeight, since those are the dimensions of the frames the clip
    // is given, which can differ from the size it was made with.
    QkBitmap* b = Bitmap(c->outputWidth, c->outputHeight);
    for (int i = 0; *ok && i < count; ++i) {
      Pattern(b, i, opaque);
      // Time is counted in frames with the rate as its scale: frame 3 at rate 25 is {3, 25} and
      // lasts {1, 25}.
      QkTime t{(double)i, c->outputRate}, d{1.0, c->outputRate};
      *ok = AddFrameQk(c, b, &t, &d) != 0;
      // One bitmap is redrawn for every frame, so its bytes are copied out now. The copy is made
      // even when the frame was refused; callers must look at ok before they trust the list.
      written.push_back(BitmapBytes(b));
    }
    // Ending can fail after every frame was accepted, so its answer counts as part of the result.
    // Closing follows in either case.
    if (*ok) *ok = EndClipIOQk(c, nullptr) != 0;
    CloseClipQk(c);
    return written;
  }
  // One ffprobe field of the first video stream.
  std::string Probe(const std::string& path, const std::string& entry) {
    // Counting frames makes ffprobe read the whole stream, which nb_read_frames needs. The print
    // options drop section names and keys, leaving the bare value, such as 96 for width.
    return velmotest::Shell("ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=" + entry +
                            " -of default=nw=1:nk=1 '" + path + "'");
  }
  // The frames of a movie as our own reader decodes them.
  std::vector<Bytes> Decode(const std::string& path) {
    // A file that cannot be opened gives an empty list and a frame that cannot be read ends it
    // early, so callers check the size before they index into it.
    std::vector<Bytes> frames;
    QkFileSpec spec = MakeFileSpecQk(path.c_str());
    QkClip* c = OpenClipQk(spec, nullptr);
    // Released ahead of the early return below, so a failed open does not leak it.
    FreeFileSpecQk(spec);
    if (!c) return frames;
    clips.push_back(c);
    QkBitmap* b = Bitmap(c->width, c->height);
    for (LONG f = 0; f < c->frameCount; ++f) {
      // Frames are asked for at the rate the file was read back with, not the one the test wrote
      // it with.
      QkTime t{(double)f, c->rate}, d{1.0, c->rate};
      if (!GetFrameQk(c, b, &t, &d)) break;
      frames.push_back(BitmapBytes(b));
    }
    return frames;
  }

  // Declared first, so it is built before SetUp asks it for a path and destroyed after TearDown
  // has shut the library down.
  velmotest::TempHome home;
  std::string dir;
  std::vector<QkClip*> clips;
  std::vector<QkBitmap*> bitmaps;
};

// A macro, because GTEST_SKIP returns from the function it stands in and has to leave the test
// itself. The tool must be a string literal, since it is joined to the text that follows.
#define NEED(tool) \
  if (!HaveTool(tool)) GTEST_SKIP() << tool " is not installed"

}  // namespace

// ---------------------------------------------------------------------------------------
// Movies

TEST_F(QkOutput, EveryMovieCodecWritesWhatFfprobeReadsBackAndDecodesToTheFramesWritten) {
  NEED("ffprobe");
  // One row is one movie: what the clip is set to, then what must be read back. In these rows
  // fields 0, 1 and 2 pair with progressive, tt and bb, and aspect 0.9 with 9:10.
  struct Row {
    const char* format;
    LONG codec;
    const char* file;
    LONG alpha;  // QK_ALPHA_*
    LONG fields;
    // Broadcast rates are given rounded and must land in the file as exact fractions: 29.97
    // becomes 30000/1001, 23.976 becomes 24000/1001 and 59.94 becomes 60000/1001.
    double rate;
    double aspect;
    const char* rateText;
    const char* pixFmt;     // as the decoder reports it: ProRes 4444 decodes at 12 bits
    const char* fieldText;  // "" when the container keeps no field order
    const char* sar;
    double minPsnr;         // 99: exact; the pattern's hard colour edges cost the 4:2:x codecs most
  } rows[] = {
      {"QuickTime", QK_CODEC_PRORES_4444, "p4444.mov", QK_ALPHA_COLOR_ALPHA, 0, 29.97, 1.0, "30000/1001", "yuva444p12le",
       "progressive", "1:1", 40},
      {"QuickTime", QK_CODEC_PRORES_4444, "p4444c.mov", QK_ALPHA_COLOR, 1, 25, 16.0 / 15.0, "25/1", "yuv444p12le", "tt",
       "16:15", 40},
      {"QuickTime", QK_CODEC_PRORES_422, "p422.mov", QK_ALPHA_COLOR, 2, 29.97, 0.9, "30000/1001", "yuv422p10le", "bb",
       "9:10", 33},
      {"QuickTime", QK_CODEC_PNG, "png.mov", QK_ALPHA_COLOR_ALPHA, 0, 24, 1.0, "24/1", "rgba", "progressive", "1:1", 99},
      {"QuickTime", QK_CODEC_PNG, "pngc.mov", QK_ALPHA_COLOR, 1, 23.976, 1.0, "24000/1001", "rgb24", "tt", "1:1", 99},
      {"QuickTime", QK_CODEC_MJPEG, "mjpeg.mov", QK_ALPHA_COLOR, 2, 30, 1.0, "30/1", "yuvj422p", "bb", "1:1", 24},
      {"QuickTime", QK_CODEC_H264, "h264.mov", QK_ALPHA_COLOR, 0, 59.94, 1.0, "60000/1001", "yuv420p", "progressive", "1:1",
       24},
      {"Video for Windows", QK_CODEC_MJPEG, "mjpeg.avi", QK_ALPHA_COLOR, 0, 25, 1.0, "25/1", "yuvj422p", "", "1:1", 24},
      {"Video for Windows", QK_CODEC_FFV1, "ffv1.avi", QK_ALPHA_COLOR, 0, 29.97, 0.9, "30000/1001", "bgr0", "", "9:10", 99},
      {"Video for Windows", QK_CODEC_UTVIDEO, "ut.avi", QK_ALPHA_COLOR, 0, 25, 1.0, "25/1", "gbrp", "", "1:1", 99},
      {"MPEG-4", QK_CODEC_H264, "h264.mp4", QK_ALPHA_COLOR, 1, 25, 1.0, "25/1", "yuv420p", "tt", "1:1", 24},
  };
  for (const Row& r : rows) {
    // Names the row's file in every failure message below, which would otherwise look alike for
    // all rows.
    SCOPED_TRACE(r.file);
    QkClip* c = Output(r.format, 96, 64, r.rate, r.fields, r.aspect);
    c->alphaMode = r.alpha;
    // Without blending, the colours reach the codec as Pattern drew them. Under the
    // half-transparent parts of the alpha rows a blend would change them, and the comparison with
    // the written frames would fail.
    c->premultiplied = 0;
    c->frameCount = 7;
    ASSERT_TRUE(SetClipCodecQk(c, r.codec, 90));
    Name(c, P(r.file));
    bool ok = false;
    // The pattern is opaque unless the alpha is written. A movie without alpha has to decode with
    // alpha 255, and the byte comparison below covers that byte as well.
    const std::vector<Bytes> written = WriteFrames(c, 7, r.alpha != QK_ALPHA_COLOR_ALPHA, &ok);
    ASSERT_TRUE(ok);
    const std::string path = P(r.file);
    EXPECT_EQ(Probe(path, "r_frame_rate"), r.rateText);
    EXPECT_EQ(Probe(path, "width"), "96");
    EXPECT_EQ(Probe(path, "height"), "64");
    EXPECT_EQ(Probe(path, "pix_fmt"), r.pixFmt);
    EXPECT_EQ(Probe(path, "nb_read_frames"), "7");
    EXPECT_EQ(Probe(path, "sample_aspect_ratio"), r.sar);
    if (*r.fieldText) {
      EXPECT_EQ(Probe(path, "field_order"), r.fieldText);
    }
    const std::vector<Bytes> decoded = Decode(path);
    // Fatal, because the loop below uses each index in both lists.
    ASSERT_EQ(decoded.size(), 7u);
    for (size_t i = 0; i < decoded.size(); ++i) {
      const double psnr = Psnr(decoded[i], written[i]);
      // The value 99 is a marker, not a measured limit: such rows must match byte for byte, and
      // the others are held to their own PSNR floor.
      if (r.minPsnr >= 99) {
        EXPECT_EQ(decoded[i], written[i]) << "frame " << i << " of a lossless codec";
      } else {
        EXPECT_GE(psnr, r.minPsnr) << "frame " << i;
      }
      if (r.alpha == QK_ALPHA_COLOR_ALPHA) {
        // The alpha is kept: within a level for ProRes' 16-bit alpha, exact for PNG.
        int worst = 0;
        // Alpha is the first byte of each pixel, hence the step of four. The largest single error
        // is taken because a PSNR over all four channels could hide a few bad alpha values.
        for (size_t k = 0; k < written[i].size(); k += 4) worst = std::max(worst, std::abs((int)decoded[i][k] - written[i][k]));
        EXPECT_LE(worst, 1) << "frame " << i << " alpha";
      }
    }
  }
}

// The same clip is written twice over an existing file, first to success and then into a file-size
// limit. In both rounds the old content must stay readable under the final name until a complete
// movie replaces it.
TEST_F(QkOutput, AMovieTakesItsNameOnlyWhenCompleteAndAFailedWriteLeavesTheOldFile) {
  const std::string path = P("take.mov");
  velmotest::WriteWholeFile(path, "the old take");
  QkClip* c = Output("QuickTime", 64, 48, 25);
  // Three frames are announced but one is added, and the movie read back must hold that one.
  c->frameCount = 3;
  ASSERT_TRUE(SetClipCodecQk(c, QK_CODEC_PNG, 90));
  Name(c, path);
  ASSERT_TRUE(CreateClipQk(c, 0));
  ASSERT_TRUE(BeginClipIOQk(c, nullptr));
  QkBitmap* b = Bitmap(64, 48);
  Pattern(b, 1, true);
  QkTime t{0, 25}, d{1, 25};
  ASSERT_TRUE(AddFrameQk(c, b, &t, &d));
  EXPECT_EQ(velmotest::ReadWholeFile(path), "the old take") << "untouched while the movie is written";
  ASSERT_TRUE(EndClipIOQk(c, nullptr));
  EXPECT_NE(velmotest::ReadWholeFile(path), "the old take");
  EXPECT_EQ(Decode(path).size(), 1u);

  // A write that fails part way (the file-size limit stands in for a full disk).
  velmotest::WriteWholeFile(path, "the old take");
  Name(c, path);
  // The default action of SIGXFSZ ends the process. With the signal ignored, a write past the
  // limit returns an error instead, which the library can report like that of a full disk.
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit saved {};
  getrlimit(RLIMIT_FSIZE, &saved);
  // Creating and beginning come before the limit is lowered, so the failure falls in the frames or
  // in the end of the write.
  ASSERT_TRUE(CreateClipQk(c, 0));
  ASSERT_TRUE(BeginClipIOQk(c, nullptr));
  struct rlimit small = saved;
  // Just the soft limit is lowered. The hard limit stays as it was, so the process may raise the
  // soft one again afterwards.
  small.rlim_cur = 4096;
  setrlimit(RLIMIT_FSIZE, &small);
  bool failed = false;
  // Compressed data may sit in buffers for a while, so the frame at which the limit is felt is not
  // fixed. The loop stops at the first refusal and gives up after 40 frames.
  for (int i = 0; i < 40 && !failed; ++i) {
    Pattern(b, i, true);
    t.value = i;
    failed = !AddFrameQk(c, b, &t, &d);
  }
  // The end is called even after a refused frame, and it has to report failure for the write as a
  // whole.
  const int ended = EndClipIOQk(c, nullptr);
  // Restored before anything else is written, since the limit holds for the whole process,
  // including the old file's content that later tests write and any log on disk.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, SIG_DFL);
  EXPECT_TRUE(failed || !ended) << "the write says it failed";
  EXPECT_FALSE(ended);
  EXPECT_EQ(velmotest::ReadWholeFile(path), "the old take") << "the old file stays";
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << "no temporary left: " << e.path();
}

// Each row fails for its own reason, and the stage may differ: some are refused on creation,
// others at the first frame. The test accepts either stage but wants the reason in the error text
// and no file left.
TEST_F(QkOutput, OutputsThatCannotBeBegunSaySoAndWriteNothing) {
  struct Row {
    const char* format;
    LONG codec;
    LONG w, h;
    const char* path;
    const char* why;  // a part of FileErrorTextQk
  } rows[] = {
      {"QuickTime", QK_CODEC_H264, 63, 48, "odd.mov", "even"},
      {"QuickTime", QK_CODEC_PRORES_422, 63, 47, "odd422.mov", "even"},
      {"QuickTime", QK_CODEC_PNG, 64, 48, "missing-folder/x.mov", "No such file"},
      {"PNG", QK_CODEC_DEFAULT, 64, 48, "missing-folder/x.png", ""},
      {"Cineon", QK_CODEC_DEFAULT, 64, 48, "x.cin", "cannot be written"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    QkClip* c = Output(r.format, r.w, r.h, 25);
    // A zero codec leaves the clip without codec options, as the still formats here need none.
    if (r.codec) {
      ASSERT_TRUE(SetClipCodecQk(c, r.codec, 90));
    }
    Name(c, P(r.path));
    bool began = CreateClipQk(c, 0) != 0;
    if (began) {
      // A still fails at its first frame.
      QkBitmap* b = Bitmap(r.w, r.h);
      QkTime t{0, 25}, d{1, 25};
      // The chain stops at the first step that refuses, so began stays true only if a frame was
      // really accepted.
      began = BeginClipIOQk(c, nullptr) && AddFrameQk(c, b, &t, &d);
    }
    EXPECT_FALSE(began);
    EXPECT_NE(std::string(FileErrorTextQk()).find(r.why), std::string::npos) << FileErrorTextQk();
    EXPECT_FALSE(fs::exists(P(r.path)));
  }
}

// ---------------------------------------------------------------------------------------
// Stills and sequences

TEST_F(QkOutput, SequencesAreNumberedFromTheFrameStartByTheIncrement) {
  // The number is start + index * increment, padded to at least four digits: start 0 and increment
  // 10 give 0020 for index 2. Longer numbers are not cut, so 99999 is followed by 100000.
  struct Row {
    LONG frames, start, increment;
    std::vector<std::string> names;
  } rows[] = {
      {3, 1, 1, {"shot0001.png", "shot0002.png", "shot0003.png"}},
      {3, 0, 10, {"shot0000.png", "shot0010.png", "shot0020.png"}},
      {2, 99999, 1, {"shot99999.png", "shot100000.png"}},
      {1, 1, 1, {"shot.png"}},  // one frame: the name as given
  };
  for (const Row& r : rows) {
    // Emptied for each row, because the listing below must equal the expected names exactly and
    // leftovers would break it.
    fs::remove_all(dir);
    fs::create_directories(dir);
    QkClip* c = Output("PNG", 8, 8, 25);
    c->frameCount = r.frames;
    c->frameStart = r.start;
    c->frameIncrement = r.increment;
    Name(c, P("shot.png"));
    for (size_t i = 0; i < r.names.size(); ++i) {
      // The argument is the frame's index from zero, not its number. Names are checked here before
      // a file exists, and the same names are then looked for on disk.
      QkFileSpec spec = OutputFileSpecQk(c, (LONG)i);
      EXPECT_EQ(std::string(FileSpecToDosQk(spec)), P(r.names[i]));
      FreeFileSpecQk(spec);
    }
    bool ok = false;
    WriteFrames(c, r.frames, true, &ok);
    ASSERT_TRUE(ok);
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(dir)) found.push_back(e.path().filename().string());
    // Directory order is unspecified, so both lists are sorted. As text, shot100000.png comes
    // before shot99999.png, which is why the expected list needs sorting as well.
    std::sort(found.begin(), found.end());
    std::vector<std::string> want = r.names;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(found, want);
  }
  // A folder with a dot in its name keeps the file's own name.
  QkClip* c = Output("Targa", 8, 8, 25);
  c->frameCount = 2;
  fs::create_directories(P("my.dir"));
  Name(c, P("my.dir/plate"));
  // The last dot in this path belongs to the folder. The number must go after plate, not in front
  // of .dir, and no extension is added.
  QkFileSpec spec = OutputFileSpecQk(c, 0);
  EXPECT_EQ(std::string(FileSpecToDosQk(spec)), P("my.dir/plate0001"));
  FreeFileSpecQk(spec);
}

TEST_F(QkOutput, StillsWriteTheChannelsAskedForAndReadBackAsWritten) {
  // One pixel of colour (200, 100, 50) at alpha 128 over the premultiply colour (0, 0, 255).
  struct Row {
    const char* format;
    const char* file;
    // These three decide what is stored: which channels, whether colour is blended over the clip's
    // colour by alpha, and whether alpha is turned round, as 128 becomes 255 - 128 = 127.
    LONG alphaMode, premultiplied, inverted;
    UBYTE a, r, g, b;  // what the file reads back as
    int tolerance;
  } rows[] = {
      {"PNG", "c.png", QK_ALPHA_COLOR, 0, 0, 255, 200, 100, 50, 0},
      {"PNG", "cp.png", QK_ALPHA_COLOR, 1, 0, 255, 100, 50, 152, 0},  // (200x128 + 0x127)/255 ...
      {"PNG", "a.png", QK_ALPHA_ALPHA, 0, 0, 255, 128, 128, 128, 0},
      {"PNG", "ai.png", QK_ALPHA_ALPHA, 0, 1, 255, 127, 127, 127, 0},
      {"PNG", "ca.png", QK_ALPHA_COLOR_ALPHA, 0, 0, 128, 200, 100, 50, 0},
      {"PNG", "cai.png", QK_ALPHA_COLOR_ALPHA, 0, 1, 127, 200, 100, 50, 0},
      {"Targa", "ca.tga", QK_ALPHA_COLOR_ALPHA, 0, 0, 128, 200, 100, 50, 0},
      {"TIFF", "ca.tif", QK_ALPHA_COLOR_ALPHA, 0, 0, 128, 200, 100, 50, 0},
      {"BMP", "ca.bmp", QK_ALPHA_COLOR_ALPHA, 0, 0, 255, 200, 100, 50, 0},   // BMP keeps no alpha
      {"JPEG", "c.jpg", QK_ALPHA_COLOR_ALPHA, 0, 0, 255, 200, 100, 50, 3},   // nor JPEG
      {"OpenEXR", "ca.exr", QK_ALPHA_COLOR_ALPHA, 0, 0, 128, 200, 100, 50, 1},
      {"DPX", "ca.dpx", QK_ALPHA_COLOR_ALPHA, 0, 0, 128, 200, 100, 50, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.file);
    QkClip* c = Output(r.format, 16, 8, 25);
    c->alphaMode = r.alphaMode;
    c->premultiplied = r.premultiplied;
    c->invertedAlpha = r.inverted;
    // Components run from 0 to 1 in the order red, green, blue, so this is 0, 0, 255. In the
    // premultiplied row blue becomes (50 * 128 + 255 * 127 + 127) / 255 = 152, and red (200 * 128
    // + 127) / 255 = 100.
    c->color[0] = 0, c->color[1] = 0, c->color[2] = 1.0;
    Name(c, P(r.file));
    ASSERT_TRUE(CreateClipQk(c, 0));
    ASSERT_TRUE(BeginClipIOQk(c, nullptr));
    QkBitmap* b = Bitmap(16, 8);
    for (LONG i = 0; i < 16 * 8; ++i) {
      // The pixels are filled as one run, which relies on rows of exactly 16 * 4 bytes with
      // nothing between them.
      UBYTE* p = b->base + i * 4;
      p[0] = 128, p[1] = 200, p[2] = 100, p[3] = 50;
    }
    QkTime t{0, 25}, d{1, 25};
    ASSERT_TRUE(AddFrameQk(c, b, &t, &d));
    ASSERT_TRUE(EndClipIOQk(c, nullptr));
    const std::vector<Bytes> back = Decode(P(r.file));
    ASSERT_EQ(back.size(), 1u);
    const UBYTE want[4] = {r.a, r.r, r.g, r.b};
    // Looks at the sixth pixel of the first row. The picture is one flat colour, so any pixel
    // would serve.
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(back[0][(size_t)(5 * 4 + k)], want[k], r.tolerance) << "byte " << k;
  }
}

// ---------------------------------------------------------------------------------------
// Ram clips

// Colour into a 32-bit native bitmap: inside the rectangle every pixel B, G, R, 255 of its
// A, R, G, B (blended over the matte by its alpha when premultiplied); outside it nothing
// written; the same bytes however the rows are split.
TEST_F(QkOutput, ColourReachesNativePixelsInsideTheRectangleOnly) {
  // Odd dimensions, so that neither the rows nor the parts divide evenly.
  QkClip* c = Output("Ram", 37, 23, 25);
  c->alphaMode = QK_ALPHA_COLOR;
  c->color[0] = 1.0, c->color[1] = 0.5, c->color[2] = 0;
  // The clip's colour in bytes, red first; the component 0.5 has to round up to 128.
  const int matte[3] = {255, 128, 0};
  QkBitmap* b = Bitmap(37, 23);
  // Opaque but for rows 5 and 11, which hold every alpha.
  for (LONG i = 0; i < 37 * 23 * 4; ++i) b->base[i] = (UBYTE)(i * 7 + i / 5);
  // In the two rows, alpha goes from 0 to 252 in steps of 7. Both lie inside the rectangle, so the
  // blend is checked for nearly clear, half and nearly opaque pixels.
  for (LONG y = 0; y < 23; ++y)
    for (LONG x = 0; x < 37; ++x) b->base[(size_t)(y * 37 + x) * 4] = (y == 5 || y == 11) ? (UBYTE)(x * 7) : 255;
  // Left, top, width and height: columns 3 to 32 and rows 2 to 20 are converted.
  const QkRect rect{3, 2, 30, 19};
  // A low threshold, so that even this small rectangle can be divided among several parts.
  QkSetForkWorkPerPartQk(100);
  for (LONG premultiplied : {0, 1}) {
    c->premultiplied = premultiplied;
    std::vector<UBYTE> first;
    // The single part comes first and its bytes become the reference for the runs with 3 and 7.
    for (LONG parts : {1, 3, 7}) {
      SCOPED_TRACE(testing::Message() << "premultiplied " << premultiplied << ", " << parts << " parts");
      QkSetProcessorUseOverrideQk(parts);
      QkNativeBitmap* n = AllocNativeBitmapQk(37, 23, 32);
      ASSERT_NE(n, nullptr);
      // A known fill shows up any byte written outside the rectangle, the padding at the end of
      // the rows included.
      memset(n->base, 0x5A, (size_t)n->rowBytes * 23);
      Interpret_Alpha(c, b, n, &rect);
      for (LONG y = 0; y < 23; ++y)
        for (LONG x = 0; x < 37; ++x) {
          const UBYTE* p = b->base + (size_t)y * b->rowBytes + (size_t)x * 4;
          const UBYTE* q = n->base + (size_t)y * n->rowBytes + (size_t)x * 4;
          UBYTE want[4] = {0x5A, 0x5A, 0x5A, 0x5A};
          if (x >= 3 && x < 33 && y >= 2 && y < 21) {
            for (int k = 0; k < 3; ++k) {
              // Source bytes run A, R, G, B and native ones B, G, R, so k = 0 pairs p[3] with
              // matte[2], both blue. With v = 100, a = 126 and m = 255 the blend is (12600 + 32895
              // + 127) / 255 = 178.
              const int v = p[3 - k], m = matte[2 - k], a = p[0];
              want[k] = (UBYTE)(premultiplied ? (v * a + m * (255 - a) + 127) / 255 : v);
            }
            want[3] = 255;
          }
          ASSERT_EQ(memcmp(q, want, 4), 0) << x << "," << y;
        }
      std::vector<UBYTE> bytes(n->base, n->base + (size_t)n->rowBytes * 23);
      if (first.empty()) first = bytes;
      EXPECT_TRUE(bytes == first);
      FreeNativeBitmapQk(n);
    }
  }
  // Both settings outlive this test because they belong to the library, and zero gives the choice
  // back to it.
  QkSetProcessorUseOverrideQk(0);
  QkSetForkWorkPerPartQk(0);
}

TEST_F(QkOutput, RamClipsHoldEachFrameAtTheDisplaysDepthWithItsFlags) {
  QkClip* c = Output("Ram", 40, 30, 25);
  // The clip is made at 40 by 30 but written at 20 by 16, and creating it must take over the
  // output size.
  c->outputWidth = 20, c->outputHeight = 16;
  c->alphaMode = QK_ALPHA_COLOR;
  c->premultiplied = 1;
  c->color[0] = 1.0, c->color[1] = 0, c->color[2] = 0;
  ASSERT_TRUE(CreateClipQk(c, 0));
  EXPECT_EQ(c->width, 20);
  EXPECT_EQ(c->height, 16);
  ASSERT_TRUE(BeginClipIOQk(c, nullptr));
  QkBitmap* b = Bitmap(20, 16);
  for (int f = 0; f < 3; ++f) {
    for (LONG i = 0; i < 20 * 16; ++i) {
      UBYTE* p = b->base + i * 4;
      // Frames 0 and 1 are opaque and differ in red, 0 and 10, which shows their order later.
      // Frame 2 is fully transparent, so blending leaves nothing but the clip's red.
      p[0] = f == 2 ? 0 : 255, p[1] = (UBYTE)(10 * f), p[2] = 20, p[3] = 30;
    }
    QkTime t{(double)f, 25}, d{1, 25};
    ASSERT_TRUE(AddFrameQk(c, b, &t, &d));
  }
  // The size the clip had before it was created. The refused frame must not be stored, so the
  // count below stays at 3, and the clip can still be ended normally.
  QkBitmap* wrong = Bitmap(40, 30);
  QkTime t{3, 25}, d{1, 25};
  EXPECT_FALSE(AddFrameQk(c, wrong, &t, &d)) << "a frame of another size";
  EXPECT_TRUE(EndClipIOQk(c, nullptr));
  int n = 0;
  // The list ends in a sentinel whose successor is null, so the test is on mln_Succ and not on the
  // node. An empty list runs the body zero times.
  for (MinNode* node = c->ramFrames.mlh_Head; node->mln_Succ; node = node->mln_Succ, ++n) {
    // The cast holds as long as the list node is the first thing in QkRamFrame.
    auto* frame = reinterpret_cast<QkRamFrame*>(node);
    ASSERT_NE(frame->bitmap, nullptr);
    EXPECT_EQ(frame->bitmap->depth, SuggestedDepthQk());
    EXPECT_EQ(frame->bitmap->width, 20);
    EXPECT_EQ(frame->flags, 0u);
    const UBYTE* px = frame->bitmap->base;
    // Native pixels are B, G, R; the transparent frame shows the premultiply colour.
    if (n < 2) {
      EXPECT_EQ(px[0], 30);
      EXPECT_EQ(px[1], 20);
      EXPECT_EQ(px[2], 10 * n);
    } else {
      EXPECT_EQ(px[0], 0);
      EXPECT_EQ(px[1], 0);
      EXPECT_EQ(px[2], 255);
    }
  }
  EXPECT_EQ(n, 3);
}

// ---------------------------------------------------------------------------------------
// Options

TEST_F(QkOutput, OptionsNameTheCodecAndDamagedOnesFallBackToTheDefaults) {
  QkClip* c = Output("QuickTime", 64, 48, 25);
  EXPECT_EQ(GetClipWrittenCodecQk(c), QK_CODEC_PRORES_422) << "no options: ProRes 422 HQ";
  c->alphaMode = QK_ALPHA_COLOR_ALPHA;
  EXPECT_EQ(GetClipWrittenCodecQk(c), QK_CODEC_PRORES_4444) << "alpha kept: ProRes 4444";
  ASSERT_TRUE(SetClipCodecQk(c, QK_CODEC_H264, 70));
  // The chosen codec and the written one are separate answers. The choice of H.264 stays in the
  // options and is reported again once the clip no longer keeps its alpha.
  EXPECT_EQ(GetClipWrittenCodecQk(c), QK_CODEC_PRORES_4444) << "H.264 keeps no alpha";
  c->alphaMode = QK_ALPHA_COLOR;
  LONG quality = 0;
  EXPECT_EQ(GetClipCodecQk(c, &quality), QK_CODEC_H264);
  EXPECT_EQ(quality, 70);
  // A refused codec leaves the earlier options in place, as the blob checked next still holds
  // H.264 at 70.
  EXPECT_FALSE(SetClipCodecQk(c, QK_CODEC_FFV1, 70)) << "not a QuickTime codec here";
  // The blob as a project keeps it: 16 big-endian bytes.
  ASSERT_EQ(c->formatOptionsSize, 16);
  // Four fields of four bytes: the tag, the layout version 1, the codec 5 and the quality 70.
  const UBYTE want[16] = {'Q', 'K', 'C', 'O', 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 70};
  EXPECT_EQ(memcmp(c->formatOptions, want, 16), 0);
  // Damaged or foreign blobs: the defaults.
  std::vector<std::vector<UBYTE>> bad = {
      {'Q', 'K', 'C', 'O', 0, 0, 0, 2, 0, 0, 0, 5, 0, 0, 0, 70},     // another version
      {'Q', 'K', 'C', 'O', 0, 0, 0, 1, 0x7f, 0, 0, 5, 0, 0, 0, 70},  // no such codec
      {'Q', 'K', 'C', 'O', 0, 0, 0, 1, 0, 0, 0, 6, 0, 0, 0, 70},     // FFV1 is no QuickTime codec
      {'x', 'y'},                                                   // short
  };
  for (const auto& blob : bad) {
    // The blob belongs to the clip, so it is replaced with memory from the library's allocator,
    // and the size is updated along with it.
    FreeMemoryQk(c->formatOptions);
    c->formatOptions = AllocMemoryQk(blob.size(), 0);
    memcpy(c->formatOptions, blob.data(), blob.size());
    c->formatOptionsSize = (LONG)blob.size();
    EXPECT_EQ(GetClipWrittenCodecQk(c), QK_CODEC_PRORES_422);
  }
  // Quality out of range reads as the codec's default.
  ASSERT_TRUE(SetClipCodecQk(c, QK_CODEC_MJPEG, 50));
  // Byte 15 is the low byte of the big-endian quality, so 50 turns into 200. The codec is still
  // read from such a blob and just the quality is replaced.
  static_cast<UBYTE*>(c->formatOptions)[15] = 200;
  EXPECT_EQ(GetClipCodecQk(c, &quality), QK_CODEC_MJPEG);
  EXPECT_EQ(quality, 90);
}

// The dialog is modal: ClipOptionsQk returns after it closes. The answers therefore come from a
// watch callback that acts on the dialog as soon as it is shown.
TEST_F(QkOutput, TheOptionsDialogSetsTheCodecAndQualityAndCancelKeepsThem) {
  QkClip* c = Output("Video for Windows", 64, 48, 25);
  struct Answer {
    // Holds the script for the next dialog. Replacing act between calls changes the answer without
    // setting the watch again.
    std::function<void(QkPalette*)> act;
  } answer;
  QkSetPaletteWatchQk(
      [](void* user, QkPalette* p, int event) {
        // The watch sees other palettes and events too; a script runs for a palette shown while a
        // modal one is open.
        if (event == QK_EV_SHOWN && GetEnvironmentQk()->modalDepth > 0) static_cast<Answer*>(user)->act(p);
      },
      &answer);
  std::string title;
  answer.act = [&](QkPalette* p) {
    title = QkPaletteTitleQk(p);
    // Item 1 is the codec list, with choices counted from 1, and item 2 the quality. Item 10
    // accepts and makes the call return 1; item 11 cancels and makes it return 0.
    QkSimulatePopupQk(p, 1, 2);  // FFV1
    QkSimulateTypingQk(p, 2, "55");
    QkSimulateClickQk(p, 10);
  };
  EXPECT_EQ(ClipOptionsQk(c), 1);
  EXPECT_EQ(title, "Video for Windows Options");
  LONG quality = 0;
  EXPECT_EQ(GetClipCodecQk(c, &quality), QK_CODEC_FFV1);
  EXPECT_EQ(quality, 55);
  answer.act = [&](QkPalette* p) {
    // Another codec is picked before cancelling, so the check below proves that the pick was
    // dropped.
    QkSimulatePopupQk(p, 1, 3);
    QkSimulateClickQk(p, 11);
  };
  EXPECT_EQ(ClipOptionsQk(c), 0);
  EXPECT_EQ(GetClipCodecQk(c, &quality), QK_CODEC_FFV1) << "Cancel keeps them";
  // With the alpha kept QuickTime offers only the codecs that keep it.
  QkClip* q = Output("QuickTime", 64, 48, 25);
  q->alphaMode = QK_ALPHA_COLOR_ALPHA;
  answer.act = [&](QkPalette* p) {
    QkSimulatePopupQk(p, 1, 2);  // ProRes 4444, PNG: the second
    QkSimulateClickQk(p, 10);
  };
  EXPECT_EQ(ClipOptionsQk(q), 1);
  EXPECT_EQ(GetClipWrittenCodecQk(q), QK_CODEC_PNG);
  QkClip* png = Output("PNG", 8, 8, 25);
  EXPECT_EQ(ClipOptionsQk(png), 0) << "a format without options";
  // The watch holds a pointer to the local answer, so it has to be removed before this function
  // returns.
  QkSetPaletteWatchQk(nullptr, nullptr);
}

// ---------------------------------------------------------------------------------------
// Memory and the bin

TEST_F(QkOutput, AvailableMemoryIsTheSystemsFigureOrTheOverride) {
  const uint64_t real = AvailableMemoryQk(16);
  EXPECT_GT(real, 0u);
  unsigned long long kb = 0;
  // Where this file cannot be read, kb stays 0 and the comparison is skipped.
  if (FILE* f = fopen("/proc/meminfo", "r")) {
    char line[256];
    while (fgets(line, sizeof line, f))
      if (sscanf(line, "MemAvailable: %llu kB", &kb) == 1) break;
    fclose(f);
  }
  // Read a moment apart: the two may differ by what the system did meanwhile.
  if (kb) {
    // The system's figure is in KiB and is read after the library's, so 64 MiB of slack covers
    // what was taken in between.
    EXPECT_LE(real, kb * 1024ull + (64ull << 20)) << "never more than the system has";
  }
  QkSetAvailableMemoryQk(123456789);
  EXPECT_EQ(AvailableMemoryQk(16), 123456789u);
  // Zero takes the override away; it does not mean that no memory is left.
  QkSetAvailableMemoryQk(0);
  EXPECT_NE(AvailableMemoryQk(16), 123456789u);
}

TEST_F(QkOutput, TheBinIsThereOnlyWithAFolderAndGivesFreeNames) {
  // Cleared first, so a folder set on the machine running the tests cannot change the outcome.
  unsetenv("VELMO_BIN_FOLDER");
  EXPECT_FALSE(IsKelpraInstalledQk());
  char path[1024];
  EXPECT_FALSE(SpecifyKelpraRecordQk("shot", 1e6, path));
  const std::string bin = home.file("bin");
  setenv("VELMO_BIN_FOLDER", bin.c_str(), 1);
  // The variable alone is not enough: the folder has to exist, and it is looked for at each call.
  EXPECT_FALSE(IsKelpraInstalledQk()) << "no such folder yet";
  fs::create_directories(bin);
  EXPECT_TRUE(IsKelpraInstalledQk());
  ASSERT_TRUE(SpecifyKelpraRecordQk("shot", 2000000, path));
  EXPECT_EQ(std::string(path), bin + "/shot");
  // The caller writes the clip itself under the path it was given, adding the extension.
  velmotest::WriteWholeFile(std::string(path) + ".mov", "clip");
  ASSERT_TRUE(FinalizeKelpraRecordQk());
  EXPECT_EQ(velmotest::ReadWholeFile(bin + "/shot.kelpra"), "Name=shot\nDuration=2000000\nFile=" + bin + "/shot\n");
  // Finalizing uses up the specified record, so a second call without a new one has nothing to
  // write.
  EXPECT_FALSE(FinalizeKelpraRecordQk()) << "once";
  ASSERT_TRUE(SpecifyKelpraRecordQk("shot", 1000, path));
  EXPECT_EQ(std::string(path), bin + "/shot 2") << "a name the bin has is not taken again";
  // The slash in the name becomes an underscore, which keeps the path inside the bin folder.
  ASSERT_TRUE(SpecifyKelpraRecordQk("../escape", 1000, path));
  EXPECT_EQ(std::string(path), bin + "/.._escape");
  unsetenv("VELMO_BIN_FOLDER");
}
