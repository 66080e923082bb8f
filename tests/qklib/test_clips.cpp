// Footage: movies, stills, sequences, fields, edited frames and G-buffers, checked against
// what the ffmpeg and oiiotool programs decode from the same files, made here at run time.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "qk_drive.h"
#include "qk_footage.h"
#include "qklib.h"
#include "support/decoded_frames.h"
#include "support/testenv.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<UBYTE>;

bool HaveTool(const char* tool) {
  std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Runs a command line quietly; true when it succeeded.
bool Sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

Bytes ReadBytes(const std::string& path) {
  std::string s = velmotest::ReadWholeFile(path);
  return Bytes(s.begin(), s.end());
}

// A binary PNM (P5 grey or P6 RGB) as written by oiiotool.
struct Pnm {
  int width = 0, height = 0, channels = 0;
  Bytes data;
};

bool ReadPnm(const std::string& path, Pnm* out) {
  std::string s = velmotest::ReadWholeFile(path);
  size_t pos = 0;
  auto token = [&]() {
    std::string t;
    while (pos < s.size()) {
      if (s[pos] == '#') {
        while (pos < s.size() && s[pos] != '\n') ++pos;
      } else if (isspace((unsigned char)s[pos])) {
        if (!t.empty()) break;
        ++pos;
      } else {
        t += s[pos++];
      }
    }
    return t;
  };
  std::string magic = token();
  if (magic != "P5" && magic != "P6") return false;
  out->channels = magic == "P6" ? 3 : 1;
  out->width = std::stoi(token());
  out->height = std::stoi(token());
  if (std::stoi(token()) != 255) return false;
  ++pos;  // the one white-space character after the header
  size_t n = (size_t)out->width * out->height * out->channels;
  if (s.size() < pos + n) return false;
  out->data.assign(s.begin() + (long)pos, s.begin() + (long)(pos + n));
  return true;
}

Bytes BitmapBytes(const QkBitmap* b) {
  Bytes out;
  for (LONG y = 0; y < b->height; ++y)
    out.insert(out.end(), b->base + (size_t)y * b->rowBytes, b->base + (size_t)y * b->rowBytes + b->width * 4);
  return out;
}

// The first differing byte, for a readable failure.
std::string FirstDifference(const Bytes& a, const Bytes& b, int width) {
  if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) {
      size_t px = i / 4;
      return "pixel " + std::to_string(px % width) + "," + std::to_string(px / width) + " byte " +
             std::to_string(i % 4) + ": " + std::to_string(a[i]) + " vs " + std::to_string(b[i]);
    }
  return "";
}

class QkClips : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(InitQk(nullptr, "Velmo.ini", "StrFile.txt", nullptr, nullptr), nullptr);
    InitFormatModulesQk(nullptr);
    dir = home.file("footage");
    fs::create_directories(dir);
  }
  void TearDown() override {
    for (QkBitmap* b : bitmaps) FreeBitmapQk(b);
    for (QkClip* c : clips) FreeClipQk(c);
    CleanUpQk();
  }
  std::string P(const std::string& name) const { return dir + "/" + name; }

  QkClip* Open(const std::string& path, const TagItem* tags = nullptr) {
    QkFileSpec spec = MakeFileSpecQk(path.c_str());
    QkClip* c = OpenClipQk(spec, tags);
    FreeFileSpecQk(spec);
    if (c) clips.push_back(c);
    return c;
  }
  LONG OpenError(const std::string& path) {
    QkFileSpec spec = MakeFileSpecQk(path.c_str());
    QkClip* c = OpenClipQk(spec, nullptr);
    FreeFileSpecQk(spec);
    if (c) {
      clips.push_back(c);
      return 0;
    }
    return GetLastErrorQk();
  }
  QkBitmap* Bitmap(const QkClip* c) {
    QkBitmap* b = AllocBitmapQk(c->width, c->height, 32);
    bitmaps.push_back(b);
    return b;
  }
  // Frame f read whole, or an empty vector when the read failed.
  Bytes Frame(QkClip* c, double f) {
    QkBitmap* b = Bitmap(c);
    QkTime t{f, c->rate}, d{1.0, c->rate};
    if (!GetFrameQk(c, b, &t, &d)) return {};
    return BitmapBytes(b);
  }
  // What ffmpeg itself decodes the file to, frame by frame.
  std::vector<Bytes> FfmpegFrames(const std::string& path, int w, int h) { return velmotest::DecodedFrames(path, w, h); }
  // A closed clip whose 320x240 file was written again with 24 frames: opened again, it is the
  // new file, not the table of the old one.
  void ExpectReopenedAsTheRewritten24(QkClip* c, const std::string& path) {
    std::vector<Bytes> ref = FfmpegFrames(path, 320, 240);
    ASSERT_EQ(ref.size(), 24u);
    ASSERT_EQ(OpenClipQk(c, nullptr), c);
    EXPECT_EQ(c->frameCount, 24);
    for (LONG f : {23, 0, 13}) ASSERT_TRUE(velmotest::SameFrame(Frame(c, f), ref[(size_t)f])) << f;
  }
  // What oiiotool decodes a still to, as A, R, G, B (alpha 255 when it has none).
  Bytes OiioArgb(const std::string& path, bool hasAlpha) {
    // Straight alpha, as the file holds it.
    Pnm rgb, a;
    const std::string in = "oiiotool --iconfig oiio:UnassociatedAlpha 1 '" + path + "'";
    if (!Sh(in + " --ch R,G,B -d uint8 -o '" + path + ".ref.ppm'") || !ReadPnm(path + ".ref.ppm", &rgb))
      return {};
    if (hasAlpha && (!Sh(in + " --ch A -d uint8 -o '" + path + ".ref.pgm'") ||
                     !ReadPnm(path + ".ref.pgm", &a)))
      return {};
    Bytes out;
    for (int i = 0; i < rgb.width * rgb.height; ++i) {
      out.push_back(hasAlpha ? a.data[(size_t)i] : 255);
      out.insert(out.end(), rgb.data.begin() + i * 3, rgb.data.begin() + i * 3 + 3);
    }
    return out;
  }

  velmotest::TempHome home;
  std::string dir;
  std::vector<QkClip*> clips;
  std::vector<QkBitmap*> bitmaps;
};

#define NEED(tool) \
  if (!HaveTool(tool)) GTEST_SKIP() << tool " is not installed"

// ---------------------------------------------------------------------------------------
// The format list

TEST_F(QkClips, FormatListHasTheNamesTheProgramLooksUp) {
  ASSERT_GE(CountFormatsQk(), 11);
  EXPECT_STREQ(FormatNameQk(0), "QuickTime");  // the default output
  for (const char* name : {"QuickTime", "Video for Windows", "MPEG-4", "BMP", "PNG", "Targa", "TIFF", "JPEG",
                           "OpenEXR", "DPX", "Ram"}) {
    const QkFormat* f = FindFormatQk(name);
    ASSERT_NE(f, nullptr) << name;
    EXPECT_STREQ(f->name, name);
  }
  EXPECT_EQ(FindFormatQk("video for windows"), FindFormatQk("Video for Windows"));
  EXPECT_EQ(FindFormatQk("Betacam"), nullptr);
  struct {
    const char* ext;
    const char* name;
  } byExt[] = {{"png", "PNG"}, {".PNG", "PNG"}, {"mov", "QuickTime"}, {"avi", "Video for Windows"},
               {"tif", "TIFF"}, {"tga", "Targa"}, {"jpg", "JPEG"}, {"exr", "OpenEXR"}, {"dpx", "DPX"}};
  for (auto& e : byExt) {
    const QkFormat* f = FindFormatByExtensionQk(e.ext);
    ASSERT_NE(f, nullptr) << e.ext;
    EXPECT_STREQ(f->name, e.name) << e.ext;
  }
  EXPECT_EQ(FindFormatByExtensionQk("xyz"), nullptr);
  EXPECT_TRUE(GetExportPropertiesQk(FindFormatQk("QuickTime")) & QK_EXPORT_MOVIE);
  EXPECT_FALSE(GetExportPropertiesQk(FindFormatQk("PNG")) & QK_EXPORT_MOVIE);
  EXPECT_TRUE(GetExportPropertiesQk(FindFormatQk("PNG")) & QK_EXPORT_ALPHA);
  EXPECT_TRUE(FindFormatQk("Ram")->importProperties & QK_IMPORT_INTERNAL);
}

// ---------------------------------------------------------------------------------------
// Description-only clips

TEST_F(QkClips, NewClipReadsItsColourAndClonesKeepTheSettings) {
  const double color[4] = {0.2, 0.4, 0.6, 1.0};
  QkClip* c = NewClipQk(5, 3, 32, 12, 29.97, color, 0x336699, QK_FIELDS_LOWER_FIRST);
  ASSERT_NE(c, nullptr);
  clips.push_back(c);
  EXPECT_EQ(c->frameCount, 12);
  EXPECT_EQ(c->frames, 12);
  EXPECT_DOUBLE_EQ(c->rate, 29.97);
  EXPECT_DOUBLE_EQ(c->videoRate, 29.97);
  EXPECT_DOUBLE_EQ(c->outputRate, 29.97);
  EXPECT_EQ(c->fieldOrder, 2);
  EXPECT_EQ(c->fileSpec, nullptr);
  Bytes f = Frame(c, 4);
  ASSERT_EQ(f.size(), 5u * 3 * 4);
  for (size_t i = 0; i < f.size(); i += 4) {
    EXPECT_EQ(f[i], 255);
    EXPECT_EQ(f[i + 1], 0x33);
    EXPECT_EQ(f[i + 2], 0x66);
    EXPECT_EQ(f[i + 3], 0x99);
  }
  c->alphaMode = QK_ALPHA_COLOR_ALPHA;
  c->format = FindFormatQk("PNG");
  QkClip* copy = CloneClipQk(c);
  ASSERT_NE(copy, nullptr);
  clips.push_back(copy);
  EXPECT_EQ(copy->alphaMode, QK_ALPHA_COLOR_ALPHA);
  EXPECT_EQ(copy->format, FindFormatQk("PNG"));
  EXPECT_EQ(copy->width, 5);
  EXPECT_NE(copy->priv, c->priv);
}

TEST_F(QkClips, OutputSizeFollowsTheSizeModeAndReference) {
  const double color[4] = {0, 0, 0, 1};
  QkClip* c = NewClipQk(64, 64, 32, 1, 25, color, 0, 1);
  ASSERT_NE(c, nullptr);
  clips.push_back(c);
  struct {
    LONG mode, w, h;
  } cases[] = {{QK_SIZE_FULL, 720, 486}, {QK_SIZE_HALF, 360, 243}, {QK_SIZE_QUARTER, 180, 121},
               {QK_SIZE_MINI, 90, 60},  {QK_SIZE_CUSTOM, 100, 50}};
  for (auto& k : cases) {
    const TagItem tags[] = {{QK_TAG_SIZE_MODE, (uintptr_t)k.mode}, {QK_TAG_CUSTOM_WIDTH, 100},
                            {QK_TAG_CUSTOM_HEIGHT, 50},          {QK_TAG_REFERENCE_WIDTH, 720},
                            {QK_TAG_REFERENCE_HEIGHT, 486},      {TAG_DONE, 0}};
    SetClipOptionsQk(c, tags);
    EXPECT_EQ(c->outputWidth, k.w) << k.mode;
    EXPECT_EQ(c->outputHeight, k.h) << k.mode;
  }
  const TagItem phase[] = {{QK_TAG_PULLDOWN, 3}, {TAG_DONE, 0}};
  SetClipOptionsQk(c, phase);
  EXPECT_EQ(c->pullDown, 3);
  // No fields means no pull-down either (the Footage Settings' "No Fields").
  const TagItem none[] = {{QK_TAG_FIELD_ORDER, 0}, {QK_TAG_PULLDOWN, 0}, {TAG_DONE, 0}};
  SetClipOptionsQk(c, none);
  EXPECT_EQ(c->fieldOrder, 0);
  EXPECT_EQ(c->pullDown, 0);
}

// ---------------------------------------------------------------------------------------
// Stills

TEST_F(QkClips, StillsDecodeToTheBytesTheToolsDecodeTo) {
  NEED("ffmpeg");
  NEED("oiiotool");
  struct Case {
    const char* file;
    const char* pixfmt;
    const char* format;
    bool alpha;
  } cases[] = {
      {"rgb.png", "rgb24", "PNG", false},   {"rgba.png", "rgba", "PNG", true},  {"a.bmp", "bgr24", "BMP", false},
      {"a.tga", "bgra", "Targa", true},     {"a.tif", "rgb24", "TIFF", false},  {"a.jpg", "yuvj444p", "JPEG", false},
      {"a.dpx", "rgb24", "DPX", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.file);
    std::string path = P(k.file);
    ASSERT_TRUE(Sh("ffmpeg -nostdin -y -f lavfi -i testsrc=size=37x21,format=rgba,colorchannelmixer=aa=0.5 "
                    "-frames:v 1 -pix_fmt " + std::string(k.pixfmt) + " '" + path + "'"));
    QkClip* c = Open(path);
    ASSERT_NE(c, nullptr) << GetLastErrorQk();
    EXPECT_EQ(c->width, 37);
    EXPECT_EQ(c->height, 21);
    EXPECT_EQ(c->frameCount, 1);
    EXPECT_EQ(c->isSequence, 0);
    EXPECT_EQ(c->depth, k.alpha ? 32 : 24);
    EXPECT_EQ(c->alphaMode, k.alpha ? QK_ALPHA_COLOR_ALPHA : QK_ALPHA_COLOR);
    ASSERT_NE(c->format, nullptr);
    EXPECT_STREQ(c->format->name, k.format);
    Bytes ref = OiioArgb(path, k.alpha);
    ASSERT_FALSE(ref.empty());
    Bytes got = Frame(c, 0);
    EXPECT_TRUE(got == ref) << FirstDifference(got, ref, 37);
    // Lossless files: FFmpeg's own decoder agrees too (its 8-bit DPX packing is read
    // differently by the two libraries, so DPX is checked against oiiotool only).
    if (std::string(k.format) != "JPEG" && std::string(k.format) != "DPX") {
      std::vector<Bytes> ff = FfmpegFrames(path, 37, 21);
      ASSERT_EQ(ff.size(), 1u);
      EXPECT_TRUE(got == ff[0]) << FirstDifference(got, ff[0], 37);
    }
  }
}

TEST_F(QkClips, NonImagesMissingAndDamagedFilesGetErrorCodes) {
  NEED("ffmpeg");
  velmotest::WriteWholeFile(P("text.png"), "this is no picture at all\n");
  velmotest::WriteWholeFile(P("noise.xyz"), std::string(4096, '\x5a'));
  velmotest::WriteWholeFile(P("empty.mov"), "");
  EXPECT_EQ(OpenError(P("text.png")), QK_ERR_UNKNOWN_FORMAT);
  EXPECT_EQ(OpenError(P("noise.xyz")), QK_ERR_UNKNOWN_FORMAT);
  EXPECT_EQ(OpenError(P("missing.png")), QK_ERR_UNREADABLE);
  EXPECT_NE(OpenError(P("empty.mov")), 0);
  EXPECT_NE(OpenError(dir), 0);  // a folder

  // Hostile BMP header: a million by a million pixels in a file of a few bytes.
  ASSERT_TRUE(Sh("ffmpeg -nostdin -y -f lavfi -i testsrc=size=8x8 -frames:v 1 '" + P("small.bmp") + "'"));
  std::string bmp = velmotest::ReadWholeFile(P("small.bmp"));
  ASSERT_GT(bmp.size(), 26u);
  const int32_t huge = 1000000;
  memcpy(&bmp[18], &huge, 4);
  memcpy(&bmp[22], &huge, 4);
  velmotest::WriteWholeFile(P("huge.bmp"), bmp);
  EXPECT_NE(OpenError(P("huge.bmp")), 0);

  // A movie cut short before its index, and one with sound only.
  ASSERT_TRUE(Sh("ffmpeg -nostdin -y -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 20 -c:v libx264 "
                  "-pix_fmt yuv420p '" + P("whole.mov") + "'"));
  std::string mov = velmotest::ReadWholeFile(P("whole.mov"));
  velmotest::WriteWholeFile(P("cut.mov"), mov.substr(0, mov.size() / 2));
  EXPECT_EQ(OpenError(P("cut.mov")), QK_ERR_UNREADABLE);
  ASSERT_TRUE(Sh("ffmpeg -nostdin -y -f lavfi -i sine=duration=0.5 '" + P("sound.mov") + "'"));
  EXPECT_EQ(OpenError(P("sound.mov")), QK_ERR_UNREADABLE);
  // A codec no decoder knows.
  ASSERT_TRUE(Sh("ffmpeg -nostdin -y -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 3 -c:v mpeg4 -tag:v QZQZ -strict -2 '" +
                  P("odd.avi") + "'"));
  EXPECT_EQ(OpenError(P("odd.avi")), QK_ERR_CODEC);
  // Hostile stream headers: a zero frame rate, a frame of ten billion pixels.
  const std::string frame(64 * 48 * 3 / 2, '\x40');
  velmotest::WriteWholeFile(P("zero.y4m"), "YUV4MPEG2 W64 H48 F0:0 Ip A1:1 C420jpeg\nFRAME\n" + frame);
  velmotest::WriteWholeFile(P("vast.y4m"), "YUV4MPEG2 W100000 H100000 F25:1 Ip A1:1 C420jpeg\nFRAME\n" + frame);
  for (const char* name : {"zero.y4m", "vast.y4m"}) {
    QkFileSpec spec = MakeFileSpecQk(P(name).c_str());
    QkClip* c = OpenClipQk(spec, nullptr);
    FreeFileSpecQk(spec);
    if (c) {
      // Taken only with a usable rate and size.
      clips.push_back(c);
      EXPECT_GT(c->rate, 0) << name;
      EXPECT_LE(c->width, 16384) << name;
    } else {
      EXPECT_NE(GetLastErrorQk(), 0) << name;
    }
  }
  EXPECT_NE(OpenError(P("vast.y4m")), 0);

  // Nothing written next to the footage.
  for (auto& e : fs::directory_iterator(dir)) EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos);
}

// ---------------------------------------------------------------------------------------
// Hostile stills, names and movies

std::string Hostile(const std::string& name) {
  return velmotest::ReadWholeFile(std::string(VELMO_TEST_FIXTURES) + "/hostile/" + name);
}

// The largest single allocation between Start and Largest, where the sanitizer tells us.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*)) __attribute__((weak));
std::atomic<size_t> gLargestAllocation{0};
std::atomic<bool> gWatchingAllocations{false};
bool WatchAllocations() {
  static bool installed = __sanitizer_install_malloc_and_free_hooks &&
                          __sanitizer_install_malloc_and_free_hooks(
                              [](const volatile void*, size_t size) {
                                if (!gWatchingAllocations.load(std::memory_order_relaxed)) return;
                                size_t seen = gLargestAllocation.load(std::memory_order_relaxed);
                                while (size > seen && !gLargestAllocation.compare_exchange_weak(seen, size)) {
                                }
                              },
                              [](const volatile void*) {});
  gLargestAllocation = 0;
  gWatchingAllocations = installed;
  return installed;
}

TEST_F(QkClips, AStillIsReadOnlyByTheReaderItsExtensionNames) {
  NEED("ffmpeg");
  // Maya IFF is not offered (its reader writes past its buffers on damaged files), and
  // under another name the file never reaches that reader through a fallback by content.
  const std::string iff = Hostile("iff_heap_overflow.iff");
  ASSERT_TRUE(Sh("ffmpeg -nostdin -y -f lavfi -i testsrc=size=16x12 -frames:v 1 '" + P("real.png") + "'"));
  const std::string png = velmotest::ReadWholeFile(P("real.png"));
  const struct {
    const char* name;
    const std::string* bytes;
    LONG error;
  } cases[] = {
      {"a.iff", &iff, QK_ERR_UNKNOWN_FORMAT}, {"a.png", &iff, QK_ERR_UNKNOWN_FORMAT},
      {"a.jpg", &iff, QK_ERR_UNKNOWN_FORMAT}, {"a.tif", &iff, QK_ERR_UNKNOWN_FORMAT},
      {"a.dat", &iff, -1},  // no still; FFmpeg knows Amiga IFF and cannot read it
      {"png.tif", &png, QK_ERR_UNKNOWN_FORMAT},
      {"png.dat", &png, QK_ERR_UNKNOWN_FORMAT},  // no still without its extension
      {"png.PNG", &png, 0},
  };
  for (const auto& c : cases) {
    velmotest::WriteWholeFile(P(c.name), *c.bytes);
    if (c.error < 0) EXPECT_NE(OpenError(P(c.name)), 0) << c.name;
    else EXPECT_EQ(OpenError(P(c.name)), c.error) << c.name;
  }
}

TEST_F(QkClips, HeadersThatAskTooMuchAreRefusedBeforeTheReaderSeesThem) {
  const struct {
    const char* fixture;
    LONG error;
    const char* fault;
  } cases[] = {
      {"sgi_abort.sgi", QK_ERR_UNREADABLE, "a run longer than its row: the reader's assertion ended the program"},
      {"dpx_5GB.dpx", QK_ERR_UNREADABLE, "section sizes past the file: the header code took 5 GB"},
      {"tiff_113GB.tif", QK_ERR_NO_MEMORY, "rows per strip asking for 113 GB: std::bad_alloc ended the program"},
      {"rla_hang.rla", QK_ERR_UNREADABLE, "a scanline offset into its header: the reader spun for minutes"},
  };
  // Found by the footage fuzzer: an SGI header of plain rows, 16000 x 16000 x 3, in a file
  // of 512 bytes: the picture's memory was taken before a row was read.
  std::string plain(512, '\0');
  const unsigned char header[] = {0x01, 0xDA, 0, 1, 0, 3, 0x3E, 0x80, 0x3E, 0x80, 0, 3};
  plain.replace(0, sizeof header, reinterpret_cast<const char*>(header), sizeof header);
  velmotest::WriteWholeFile(P("plain_rows.sgi"), plain);
  const bool watching = WatchAllocations();
  EXPECT_EQ(OpenError(P("plain_rows.sgi")), QK_ERR_UNREADABLE);
  gWatchingAllocations = false;
  if (watching) { EXPECT_LT(gLargestAllocation.load(), size_t(256) << 20); }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    velmotest::WriteWholeFile(P(c.fixture), Hostile(c.fixture));
    const bool watching = WatchAllocations();
    EXPECT_EQ(OpenError(P(c.fixture)), c.error) << c.fault;
    gWatchingAllocations = false;
    if (watching) { EXPECT_LT(gLargestAllocation.load(), size_t(256) << 20) << c.fault; }
  }
}

// A quit signal that comes while a still is decoded, in a child of this process: how long the
// child lived on after it, and how it ended. The decode takes decodeMs (-1: never returns);
// a child whose decode returned carries on for 1.5 s and exits with 7.
struct Ending {
  double seconds;
  int status;
};
Ending QuitDuringDecode(int signal, int decodeMs) {
  int ready[2];
  if (pipe(ready) != 0) return {-1, 0};
  const pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    {
      QkDecodeWatch watch;
      ssize_t r = write(ready[1], "d", 1);
      (void)r;
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(decodeMs);
      while (decodeMs < 0 || std::chrono::steady_clock::now() < until) usleep(1000);
    }
    usleep(1500 * 1000);
    _exit(7);
  }
  close(ready[1]);
  char c = 0;
  const bool decoding = read(ready[0], &c, 1) == 1;
  close(ready[0]);
  if (!decoding) return {-1, 0};
  const auto sent = std::chrono::steady_clock::now();
  kill(child, signal);
  int status = 0;
  pid_t ended = 0;
  while ((ended = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() - sent < std::chrono::seconds(5))
    usleep(2000);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
  if (ended == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return {seconds, -1};
  }
  return {seconds, status};
}

// A decode that never returns (OpenImageIO's RLA reader on a damaged file spun for minutes)
// no longer holds a quit signal off for ever: the program ends within a second, as the
// signal would have ended it. A decode that returns in time leaves the request to the
// event loop (it asks about changed documents), so the program lives on.
TEST(QkDecodeWatch, AQuitSignalDuringAStillDecodeEndsTheProgramWithinASecond) {
  const struct {
    int signal;
    int decodeMs;
    bool ends;
  } cases[] = {{SIGTERM, -1, true}, {SIGINT, -1, true}, {SIGHUP, -1, true}, {SIGTERM, 100, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.decodeMs < 0 ? ", a decode that never returns" : ", 100 ms"));
    const Ending e = QuitDuringDecode(c.signal, c.decodeMs);
    ASSERT_GE(e.seconds, 0) << "the child could not be started";
    ASSERT_NE(e.status, -1) << "still running 5 s after the signal";
    if (c.ends) {
      EXPECT_LT(e.seconds, 1.0);
      ASSERT_TRUE(WIFSIGNALED(e.status));
      EXPECT_EQ(WTERMSIG(e.status), c.signal);
    } else {
      ASSERT_TRUE(WIFEXITED(e.status));
      EXPECT_EQ(WEXITSTATUS(e.status), 7) << "the decode that returned is not cut off";
      EXPECT_GT(e.seconds, 1.0);
    }
  }
}

TEST_F(QkClips, SoundRunLengthStillsOfTheCheckedKindsStillOpen) {
  NEED("oiiotool");
  for (const char* name : {"rle.sgi", "rle.rgb", "plain.sgi", "rle16.sgi", "rle.rla", "rle16.rla"}) {
    SCOPED_TRACE(name);
    std::string path = P(name);
    std::string options = std::string(name).rfind("plain", 0) == 0 ? "" : " --compression rle";
    std::string depth = std::string(name).rfind("rle16", 0) == 0 ? " -d uint16" : "";
    ASSERT_TRUE(Sh("oiiotool --pattern fill:topleft=0,0,0:topright=1,0,0:bottomleft=0,1,0:bottomright=0,0,1 37x21 3" +
                   depth + options + " -o '" + path + "'"));
    QkClip* c = Open(path);
    ASSERT_NE(c, nullptr) << GetLastErrorQk();
    Bytes ref = OiioArgb(path, false);
    ASSERT_FALSE(ref.empty());
    Bytes got = Frame(c, 0);
    EXPECT_TRUE(got == ref) << FirstDifference(got, ref, 37);
  }
}

TEST_F(QkClips, NamesKeepTheirBytes) {
  NEED("ffmpeg");
  const struct {
    const char* name;
    int width;
  } cases[] = {{"back\\slash.png", 24}, {"slash.png", 16}, {"a?a.png", 20}, {"50%.png", 12}, {"a*[1].png", 10},
               {"\xFF\xFEnot utf-8.png", 14}};
  for (const auto& c : cases) {
    ASSERT_TRUE(Sh("ffmpeg -nostdin -y -f lavfi -i testsrc=size=" + std::to_string(c.width) + "x8 -frames:v 1 '" +
                   P("made.png") + "'"));
    fs::rename(P("made.png"), P(c.name));
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QkClip* clip = Open(P(c.name));
    ASSERT_NE(clip, nullptr) << GetLastErrorQk();
    EXPECT_EQ(clip->width, c.width) << "the file of that very name";
    EXPECT_STREQ(FileSpecToDosQk(clip->fileSpec), P(c.name).c_str());
  }
}

TEST_F(QkClips, MoviesAreLocalFilesWhateverTheirNamesLookLike) {
  NEED("ffmpeg");
  auto movie = [&](const std::string& path, int width) {
    return Sh("ffmpeg -nostdin -y -f lavfi -i testsrc=size=" + std::to_string(width) +
              "x16:rate=25 -frames:v 2 -c:v mjpeg -f mov '" + path + "'");
  };
  ASSERT_TRUE(movie(P("pipe:0.mov"), 64));
  ASSERT_TRUE(movie(P("clip:1.mov"), 48));
  ASSERT_TRUE(movie(P("file:x.mov"), 40));
  ASSERT_TRUE(movie(P("x.mov"), 24));
  ASSERT_TRUE(movie(P("stdin.mov"), 32));
  // Standard input carries another movie: "pipe:0" is FFmpeg's name for it.
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const std::string other = velmotest::ReadWholeFile(P("stdin.mov"));
  ASSERT_LT(other.size(), 60000u) << "fits the pipe";
  ASSERT_EQ(write(pipeFds[1], other.data(), other.size()), (ssize_t)other.size());
  close(pipeFds[1]);
  const int savedStdin = dup(0);
  dup2(pipeFds[0], 0);
  close(pipeFds[0]);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  const struct {
    const char* name;
    int width;
  } cases[] = {{"pipe:0.mov", 64}, {"clip:1.mov", 48}, {"file:x.mov", 40}};
  for (const auto& c : cases) {
    QkClip* clip = Open(c.name);  // relative, as typed on a command line
    EXPECT_NE(clip, nullptr) << c.name << ": " << GetLastErrorQk();
    if (clip) { EXPECT_EQ(clip->width, c.width) << c.name; }
  }
  ASSERT_EQ(chdir(cwd), 0);
  dup2(savedStdin, 0);
  close(savedStdin);
}

TEST_F(QkClips, APictureCutShortIsKnownButUnreadable) {
  NEED("ffmpeg");
  ASSERT_TRUE(Sh("ffmpeg -nostdin -y -f lavfi -i testsrc=size=64x48 -frames:v 1 '" + P("whole.png") + "'"));
  std::string png = velmotest::ReadWholeFile(P("whole.png"));
  velmotest::WriteWholeFile(P("cut.png"), png.substr(0, png.size() / 2));
  EXPECT_EQ(OpenError(P("cut.png")), QK_ERR_UNREADABLE);
  velmotest::WriteWholeFile(P("head.png"), png.substr(0, 40));
  EXPECT_EQ(OpenError(P("head.png")), QK_ERR_UNREADABLE);
}

TEST_F(QkClips, MovieCutAfterItsIndexReadsWhatIsThereAndFailsTheRest) {
  NEED("ffmpeg");
  std::string path = P("fast.mp4");
  ASSERT_TRUE(Sh("ffmpeg -nostdin -y -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 30 -c:v libx264 "
                  "-pix_fmt yuv420p -g 5 -movflags +faststart '" + path + "'"));
  std::vector<Bytes> ref = FfmpegFrames(path, 64, 48);
  ASSERT_EQ(ref.size(), 30u);
  std::string mov = velmotest::ReadWholeFile(path);
  velmotest::WriteWholeFile(P("cut.mp4"), mov.substr(0, mov.size() * 2 / 3));
  QkClip* c = Open(P("cut.mp4"));
  if (!c) {
    EXPECT_EQ(GetLastErrorQk(), QK_ERR_UNREADABLE);
    return;
  }
  ASSERT_GT(c->frameCount, 0);
  ASSERT_LE(c->frameCount, 30);
  EXPECT_TRUE(velmotest::SameFrame(Frame(c, 0), ref[0]));
  // Every frame either reads as FFmpeg decodes it or fails; nothing hangs or crashes.
  for (LONG f = c->frameCount - 1; f >= 0; f -= 3) {
    Bytes got = Frame(c, f);
    if (!got.empty()) { EXPECT_TRUE(velmotest::SameFrame(got, ref[(size_t)f])) << f; }
  }
}

// ---------------------------------------------------------------------------------------
// Movies

namespace {
std::vector<std::string>* gTraced = nullptr;
void KeepTrace(void*, const char* line) {
  if (gTraced) gTraced->push_back(line);
}
// The library's trace lines while it lives.
struct TracedLines {
  std::vector<std::string> lines;
  TracedLines() {
    gTraced = &lines;
    QkSetTraceSinkQk(KeepTrace, nullptr);
  }
  ~TracedLines() {
    QkSetTraceSinkQk(nullptr, nullptr);
    gTraced = nullptr;
  }
  TracedLines(const TracedLines&) = delete;
  TracedLines& operator=(const TracedLines&) = delete;
};
}  // namespace

struct MovieCase {
  const char* file;
  const char* codec;
  const char* format;
  int width = 96;
};

// Frames are converted straight into the bitmap where its rows allow it (widths a multiple
// of 16 here) and through a padded frame otherwise (90 and 100 pixels, packed RGB); intra-only frames
// read in order are decoded ahead on frame threads, other reads on slice threads.
TEST_F(QkClips, MoviesDecodeSequentiallyAndRandomlyToTheBytesFfmpegDecodesTo) {
  NEED("ffmpeg");
  const MovieCase cases[] = {
      {"h264.mov", "-c:v libx264 -pix_fmt yuv420p -g 7 -bf 2", "QuickTime"},
      {"mjpeg.avi", "-c:v mjpeg -q:v 3", "Video for Windows"},
      {"ffv1.mkv", "-c:v ffv1", "Movie"},
      {"prores.mov", "-c:v prores_ks -profile:v 2", "QuickTime"},
      {"mpeg4.mp4", "-c:v mpeg4 -g 6 -bf 1", "MPEG-4"},
      {"prores-90.mov", "-c:v prores_ks -profile:v 3", "QuickTime", 90},
      {"h264-100.mov", "-c:v libx264 -pix_fmt yuv420p -g 7 -bf 2", "QuickTime", 100},
      // Packed RGB, which the scaler converts writing past a row's end.
      {"qtrle.mov", "-c:v qtrle", "QuickTime"},
      {"png.mov", "-c:v png -pix_fmt rgba", "QuickTime"},
  };
  TracedLines trace;
  std::vector<std::string>& traced = trace.lines;
  for (const MovieCase& k : cases) {
    SCOPED_TRACE(k.file);
    const int w = k.width;
    std::string path = P(k.file);
    ASSERT_TRUE(Sh("ffmpeg -nostdin -y -f lavfi -i testsrc=size=" + std::to_string(w) +
                    "x64:rate=25,noise=alls=30:allf=t -frames:v 24 " + std::string(k.codec) + " '" + path + "'"));
    std::vector<Bytes> ref = FfmpegFrames(path, w, 64);
    ASSERT_EQ(ref.size(), 24u);
    for (size_t i = 1; i < ref.size(); ++i) ASSERT_FALSE(ref[i] == ref[i - 1]) << "frames " << i - 1 << " and " << i;
    traced.clear();
    QkClip* c = Open(path);
    ASSERT_NE(c, nullptr) << GetLastErrorQk();
    EXPECT_EQ(c->width, w);
    EXPECT_EQ(c->height, 64);
    EXPECT_EQ(c->frameCount, 24);
    EXPECT_DOUBLE_EQ(c->rate, 25.0);
    EXPECT_DOUBLE_EQ(c->pixelAspect, 1.0);
    EXPECT_EQ(c->fieldOrder, QK_FIELDS_NONE);
    ASSERT_NE(c->format, nullptr);
    EXPECT_STREQ(c->format->name, k.format);
    ASSERT_TRUE(BeginClipIOQk(c, nullptr));
    for (LONG f = 0; f < 24; ++f) {
      Bytes got = Frame(c, f);
      ASSERT_TRUE(velmotest::SameFrame(got, ref[(size_t)f])) << "frame " << f << ": " << FirstDifference(got, ref[(size_t)f], w);
    }
    // Backwards, across keyframes, into the middle of a group, the same frame twice; runs
    // in order broken off by a step back, a skip ahead and a jump.
    for (LONG f : {23, 3, 17, 0, 12, 11, 11, 22, 5, 6, 1, 2, 3, 4, 5, 1, 2, 3, 4, 7, 8, 9, 10, 20, 21, 9, 10, 11, 12, 13}) {
      Bytes got = Frame(c, f);
      ASSERT_TRUE(velmotest::SameFrame(got, ref[(size_t)f])) << "frame " << f << ": " << FirstDifference(got, ref[(size_t)f], w);
    }
    EndClipIOQk(c, nullptr);
    // FFmpeg has frame threads for ProRes, not for MJPEG (FFV1 is not intra-only to it).
    const bool frameThreads = strstr(k.codec, "prores");
    EXPECT_EQ(std::count(traced.begin(), traced.end(), "movie frames in order decoded ahead on frame threads"),
              frameThreads ? 1 : 0);
    // Times at another rate name the frame they fall in.
    QkBitmap* b = Bitmap(c);
    QkTime t{0.5, 1.0}, d{1.0, 25.0};  // half a second = frame 12.5 -> 12
    ASSERT_TRUE(GetFrameQk(c, b, &t, &d));
    EXPECT_TRUE(velmotest::SameFrame(BitmapBytes(b), ref[12]));
  }
}

// Movies whose container indexes every frame open from that index, with no pass over the
// packets: intra-only ones as the index lists them, long-GOP ones (frames shown out of decode
// order, at varying rates, open groups) placed as they decode. The rest (a file cut short of
// what its index lists, frames the index drops at the start, containers without such an
// index) from their packets. Either way every frame, in order and at random, is the one
// ffmpeg decodes.
TEST_F(QkClips, IndexedMoviesOpenFromTheIndexWithTheSameFrames) {
  NEED("ffmpeg");
  const std::string x264 = "-c:v libx264 -pix_fmt yuv420p -qp 12 ";
  const std::string index = "movie frames from the container's index", headers = "movie frames from its block headers",
                    packets = "movie frames from its packets";
  const struct {
    std::string file;
    std::string codec;
    LONG frames;
    std::string how;
    std::string source = "";  // made from an earlier case's file without decoding
    std::string inputs = "";  // more streams
    bool streamed = false;    // written to a pipe: no sizes of the whole, no index
  } cases[] = {
      {"index-prores.mov", "-c:v prores_ks -profile:v 0", 31, index},
      {"index-mjpeg.avi", "-c:v mjpeg -q:v 4", 17, index},
      {"index-mjpeg.mp4", "-c:v mjpeg -q:v 4", 12, index},
      {"index-h264.mov", x264 + "-g 5 -bf 2", 16, index},
      {"index-h264-pyramid.mp4", x264 + "-g 12 -bf 3 -b_strategy 2 -x264-params b-pyramid=normal", 40, index},
      {"index-h264-open.mp4", x264 + "-x264-params keyint=8:open-gop=1:bframes=3", 33, index},
      {"index-h264-vfr.mp4", x264 + "-bf 2 -g 6 -vf setpts='N/25/TB+gte(N\\,9)*0.13/TB+gte(N\\,15)*0.05/TB' "
                                    "-fps_mode passthrough",
       24, index},
      {"index-hevc.mp4", "-c:v libx265 -pix_fmt yuv420p -x265-params keyint=7:bframes=3:log-level=none", 26, index},
      {"index-mpeg4.mp4", "-c:v mpeg4 -g 6 -bf 2", 19, index},
      // Trimmed without decoding: the edit list drops the frames before the cut.
      {"index-h264-trimmed.mp4", "-c copy", 32, index, "index-h264-pyramid.mp4"},
      // Matroska: every block's header read, none of its frame.
      {"index-ffv1.mkv", "-c:v ffv1", 9, headers},
      {"index-h264.mkv", x264 + "-g 5 -bf 2", 16, headers},
      {"index-h264-open.mkv", x264 + "-x264-params keyint=8:open-gop=1:bframes=3", 33, headers},
      {"index-h264-vfr.mkv", x264 + "-bf 2 -g 6 -vf setpts='N/25/TB+gte(N\\,9)*0.13/TB+gte(N\\,15)*0.05/TB' "
                                    "-fps_mode passthrough",
       24, headers},
      // With sound between the frames; blocks in groups (the alpha beside each frame).
      {"index-sound.mkv", "-map 0:v -map 1:a -c:v ffv1 -c:a flac -shortest", 14, headers, "",
       "-f lavfi -i sine=sample_rate=48000:duration=3"},
      {"index-vp9-alpha.webm", "-c:v libvpx-vp9 -pix_fmt yuva420p -g 5 -deadline realtime -cpu-used 8", 12, headers},
      {"index-streamed.mkv", x264 + "-g 4 -bf 1 -f matroska", 11, headers, "", "", true},
      {"index-mpeg2.ts", "-c:v mpeg2video -g 6 -bf 2", 14, packets},
  };
  TracedLines trace;
  std::vector<std::string>& traced = trace.lines;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.file);
    const std::string path = P(k.file);
    // Noise in time, so that no two frames are alike and a wrong frame cannot pass for the right one.
    const std::string make = "ffmpeg -nostdin -y -f lavfi -i testsrc=size=64x48:rate=25,noise=alls=40:allf=t " + k.inputs +
                             " -frames:v " + std::to_string(k.frames) + " " + k.codec;
    if (k.streamed)
      ASSERT_TRUE(Sh("sh -c \"" + make + " - > '" + path + "'\""));
    else if (k.source.empty())
      ASSERT_TRUE(Sh(make + " '" + path + "'"));
    else
      ASSERT_TRUE(Sh("ffmpeg -nostdin -y -ss 0.3 -i '" + P(k.source) + "' " + k.codec + " '" + path + "'"));
    std::vector<Bytes> ref = FfmpegFrames(path, 64, 48);
    ASSERT_EQ(ref.size(), (size_t)k.frames);
    for (size_t i = 1; i < ref.size(); ++i) ASSERT_FALSE(ref[i] == ref[i - 1]) << "frames " << i - 1 << " and " << i;
    traced.clear();
    QkClip* c = Open(path);
    ASSERT_NE(c, nullptr) << GetLastErrorQk();
    EXPECT_EQ(c->frameCount, k.frames);
    EXPECT_NE(std::find(traced.begin(), traced.end(), k.how), traced.end()) << k.how;
    ASSERT_TRUE(BeginClipIOQk(c, nullptr));
    std::vector<LONG> order;
    for (LONG f = k.frames - 1; f >= 0; f -= 3) order.push_back(f);
    for (LONG f = 0; f < k.frames; ++f) order.push_back(f);
    order.insert(order.end(), {k.frames / 2, 0, k.frames - 1, k.frames / 3});
    for (LONG f : order) {
      Bytes got = Frame(c, f);
      ASSERT_TRUE(velmotest::SameFrame(got, ref[(size_t)f])) << "frame " << f << ": " << FirstDifference(got, ref[(size_t)f], 64);
    }
    EndClipIOQk(c, nullptr);
    // The table placed every frame: nothing was counted from the packets afterwards.
    if (k.how != packets) {
      EXPECT_EQ(std::count_if(traced.begin(), traced.end(),
                              [&](const std::string& t) { return t.rfind(packets, 0) == 0; }),
                0);
    }
  }

  // A Matroska file cut short: its headers run past the end, its packets tell what is there.
  {
    Bytes mkv = ReadBytes(P("index-ffv1.mkv"));
    ASSERT_GT(mkv.size(), 2000u);
    mkv.resize(mkv.size() - mkv.size() / 4);
    const std::string cut = P("index-cut.mkv");
    velmotest::WriteWholeFile(cut, std::string(mkv.begin(), mkv.end()));
    std::vector<Bytes> whole = FfmpegFrames(P("index-ffv1.mkv"), 64, 48);
    QkClip* c = Open(cut);
    ASSERT_NE(c, nullptr) << GetLastErrorQk();
    EXPECT_GT(c->frameCount, 0);
    EXPECT_LT(c->frameCount, 9) << "the frames that are there";
    ASSERT_TRUE(BeginClipIOQk(c, nullptr));
    for (LONG f = c->frameCount - 2; f >= 0; --f) {
      Bytes got = Frame(c, f);
      ASSERT_TRUE(velmotest::SameFrame(got, whole[(size_t)f])) << "frame " << f;
    }
    EndClipIOQk(c, nullptr);
  }

  // An intra-only movie cut short of what its index lists: counted from its packets.
  const std::string whole = P("index-prores.mov"), cut = P("index-cut.mov");
  Bytes bytes = ReadBytes(whole);
  ASSERT_GT(bytes.size(), 4000u);
  // The index sits at the end of ffmpeg's files: move it to the front, then cut the tail.
  ASSERT_TRUE(Sh("ffmpeg -nostdin -y -i '" + whole + "' -c copy -movflags +faststart '" + cut + "'"));
  Bytes moved = ReadBytes(cut);
  moved.resize(moved.size() - moved.size() / 5);
  velmotest::WriteWholeFile(cut, std::string(moved.begin(), moved.end()));
  QkClip* c = Open(cut);
  ASSERT_NE(c, nullptr) << GetLastErrorQk();
  EXPECT_GT(c->frameCount, 0);
  EXPECT_LT(c->frameCount, 31) << "the frames that are there";
  ASSERT_TRUE(BeginClipIOQk(c, nullptr));
  std::vector<Bytes> ref = FfmpegFrames(whole, 64, 48);
  // The last one may be cut in the middle.
  for (LONG f = c->frameCount - 2; f >= 0; --f) {
    Bytes got = Frame(c, f);
    ASSERT_TRUE(velmotest::SameFrame(got, ref[(size_t)f])) << "frame " << f;
  }
  EndClipIOQk(c, nullptr);
}

// MPEG-2 in program and transport streams: these demuxers seek by decode timestamp, and a
// keyframe's decode time lies before its display time, so a seek to the display time lands
// past the keyframe. Every frame, in order and at random, must be the one ffmpeg decodes.
TEST_F(QkClips, Mpeg2StreamsReadEveryFrameInOrderAndAtRandom) {
  NEED("ffmpeg");
  const struct {
    const char* file;
    const char* extra;
  } cases[] = {{"interlaced.mpg", ""}, {"interlaced.ts", ""}, {"short-gop.mpg", "-g 5 -bf 2"}, {"short-gop.ts", "-g 4 -bf 2"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.file);
    const std::string path = P(k.file);
    ASSERT_TRUE(Sh("ffmpeg -nostdin -y -f lavfi -i testsrc=size=720x480:rate=30000/1001 -frames:v 15 "
                   "-c:v mpeg2video -q:v 4 -flags +ilme+ildct -top 0 " + std::string(k.extra) + " '" + path + "'"));
    std::vector<Bytes> ref = FfmpegFrames(path, 720, 480);
    ASSERT_EQ(ref.size(), 15u);
    // No two frames alike, so a wrong frame cannot pass for the right one.
    for (size_t i = 1; i < ref.size(); ++i) ASSERT_FALSE(ref[i] == ref[i - 1]) << i;
    QkClip* c = Open(path);
    ASSERT_NE(c, nullptr) << GetLastErrorQk();
    EXPECT_EQ(c->frameCount, 15);
    EXPECT_EQ(c->fieldOrder, QK_FIELDS_LOWER_FIRST);
    ASSERT_TRUE(BeginClipIOQk(c, nullptr));
    std::vector<LONG> order;
    for (LONG f = 0; f < 15; ++f) order.push_back(f);
    for (LONG f = 14; f >= 0; --f) order.push_back(f);
    // A fixed shuffle: every frame reached from many others.
    unsigned seed = 12345;
    for (int i = 0; i < 45; ++i) {
      seed = seed * 1103515245u + 12345u;
      order.push_back((LONG)((seed >> 16) % 15));
    }
    for (LONG f : order) {
      Bytes got = Frame(c, f);
      ASSERT_FALSE(got.empty()) << "frame " << f;
      ASSERT_TRUE(velmotest::SameFrame(got, ref[(size_t)f])) << "frame " << f << ": " << FirstDifference(got, ref[(size_t)f], 720);
    }
    EndClipIOQk(c, nullptr);
  }
}

// Movies without an index have their packets read on a demuxer of their own while the first
// frame decodes. That frame is frame 0 only when its time is the first in the table; when
// the stream starts with frames that do not decode (a transport stream cut in the middle
// of an open group), frame 0 is sought as every other frame is, and the frames that did not
// decode are stood for by the first one after them. The frames read first (frame 0 at open)
// must equal the same frames read again after seeks.
TEST_F(QkClips, MoviesWithoutAnIndexDecodeTheFirstFrameWhileTheirPacketsAreRead) {
  NEED("ffmpeg");
  // Large enough frames that each has a packet of its own, with its time.
  const std::string noise = "ffmpeg -nostdin -y -f lavfi -i testsrc=size=320x240:rate=25,noise=alls=40:allf=t ";
  ASSERT_TRUE(Sh(noise + "-frames:v 40 -c:v mpeg2video -g 12 -bf 2 '" + P("whole.ts") + "'"));
  const std::string kept = "movie first frame decoded while its packets were read";
  const struct {
    std::string file;
    std::string make;
    LONG frames;
    LONG missing = 0;  // frames at the start that do not decode
  } cases[] = {
      {"closed.mpg", noise + "-frames:v 21 -c:v mpeg2video -g 6 -bf 2 -flags +cgop -sc_threshold 1000000000", 21},
      {"open.ts", noise + "-frames:v 19 -c:v mpeg2video -g 5 -bf 2", 19},
      {"long-gop.avi", noise + "-frames:v 17 -c:v mpeg4 -g 6 -bf 0", 17},
      {"b-frames.avi", noise + "-frames:v 17 -c:v mpeg4 -g 6 -bf 2", 17},
      {"cut.ts", "ffmpeg -nostdin -y -ss 0.5 -i '" + P("whole.ts") + "' -c copy", 30, 2},
  };
  TracedLines trace;
  std::vector<std::string>& traced = trace.lines;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.file);
    const std::string path = P(k.file);
    ASSERT_TRUE(Sh(k.make + " '" + path + "'"));
    std::vector<Bytes> ref = FfmpegFrames(path, 320, 240);
    ASSERT_EQ(ref.size(), (size_t)(k.frames - k.missing));
    for (size_t i = 1; i < ref.size(); ++i) ASSERT_FALSE(ref[i] == ref[i - 1]) << "frames " << i - 1 << " and " << i;
    // Frame k of the clip is the one ffmpeg decodes as its frame k - missing.
    auto expected = [&](LONG f) -> const Bytes& { return ref[(size_t)std::max<LONG>(0, f - k.missing)]; };
    traced.clear();
    QkClip* c = Open(path);
    ASSERT_NE(c, nullptr) << GetLastErrorQk();
    EXPECT_EQ(c->frameCount, k.frames);
    EXPECT_EQ(std::count(traced.begin(), traced.end(), kept), k.missing ? 0 : 1);
    ASSERT_TRUE(BeginClipIOQk(c, nullptr));
    std::vector<LONG> order = {0, 1, 2, k.frames - 1, 0, k.frames / 2};
    for (LONG f = 0; f < k.frames; ++f) order.push_back(f);
    for (LONG f = k.frames - 1; f >= 0; f -= 2) order.push_back(f);
    for (LONG f : order) {
      Bytes got = Frame(c, f);
      ASSERT_TRUE(velmotest::SameFrame(got, expected(f))) << "frame " << f << ": " << FirstDifference(got, expected(f), 320);
    }
    EndClipIOQk(c, nullptr);
    // Opened again (as the program does after the first frame), the table is the one read
    // at the last open, not read again.
    CloseClipQk(c);
    traced.clear();
    for (LONG f : {k.frames - 1, 0, k.frames / 3}) ASSERT_TRUE(velmotest::SameFrame(Frame(c, f), expected(f))) << f;
    EXPECT_EQ(std::count(traced.begin(), traced.end(), "movie frames from its packets, read at its last open"), 1);
    EXPECT_EQ(c->frameCount, k.frames);
  }

  // A file written again under its name is read again.
  QkClip* c = Open(P("closed.mpg"));
  ASSERT_NE(c, nullptr);
  CloseClipQk(c);
  ASSERT_TRUE(Sh(noise + "-frames:v 24 -c:v mpeg2video -g 6 -bf 2 -flags +cgop -sc_threshold 1000000000 '" + P("closed.mpg") + "'"));
  ExpectReopenedAsTheRewritten24(c, P("closed.mpg"));
}

// Opened for a count asked later, a movie without an index opens once the packets read so far
// prove its first frame's time (packets in decode order, each shown at or after its decode
// time: nothing still to come is shown before the last decode time read). The count, and
// every frame but the first, wait for the rest of the packets. A stream whose first decoded
// frame is not the first of its packets (a transport stream cut in an open group), or whose
// packets lack display times, waits for them all at open as before.
TEST_F(QkClips, MoviesWithoutAnIndexOpenBeforeTheirFramesAreCounted) {
  NEED("ffmpeg");
  const std::string noise = "ffmpeg -nostdin -y -f lavfi -i testsrc=size=320x240:rate=25,noise=alls=40:allf=t ";
  ASSERT_TRUE(Sh(noise + "-frames:v 40 -c:v mpeg2video -g 12 -bf 2 '" + P("whole.ts") + "'"));
  const std::string early = "movie first frame known before its packets are all read";
  const TagItem later[] = {{QK_TAG_CLIP_COUNT_LATER, 0}, {TAG_DONE, 0}};
  const struct {
    std::string file;
    std::string make;
    LONG frames;
    LONG missing = 0;  // frames at the start that do not decode
    bool opensEarly = true;
  } cases[] = {
      {"closed.mpg", noise + "-frames:v 21 -c:v mpeg2video -g 6 -bf 2 -flags +cgop -sc_threshold 1000000000", 21},
      {"open.ts", noise + "-frames:v 19 -c:v mpeg2video -g 5 -bf 2", 19},
      {"open.mpg", noise + "-frames:v 26 -c:v mpeg2video -g 12 -bf 2", 26},
      {"cut.ts", "ffmpeg -nostdin -y -ss 0.5 -i '" + P("whole.ts") + "' -c copy", 30, 2, false},
      // Reference frames without a display time.
      {"b-frames.avi", noise + "-frames:v 17 -c:v mpeg4 -g 6 -bf 2", 17, 0, false},
  };
  TracedLines trace;
  std::vector<std::string>& traced = trace.lines;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.file);
    const std::string path = P(k.file);
    ASSERT_TRUE(Sh(k.make + " '" + path + "'"));
    std::vector<Bytes> ref = FfmpegFrames(path, 320, 240);
    ASSERT_EQ(ref.size(), (size_t)(k.frames - k.missing));
    auto expected = [&](LONG f) -> const Bytes& { return ref[(size_t)std::max<LONG>(0, f - k.missing)]; };
    // Three orders of reading after frame 0: on in order, backwards, at random.
    std::vector<std::vector<LONG>> orders(3);
    for (LONG f = 1; f < k.frames; ++f) orders[0].push_back(f);
    for (LONG f = k.frames - 1; f >= 0; --f) orders[1].push_back(f);
    unsigned seed = 99;
    for (int i = 0; i < 30; ++i) {
      seed = seed * 1103515245u + 12345u;
      orders[2].push_back((LONG)((seed >> 16) % (unsigned)k.frames));
    }
    // Each open a first one: a table kept from the last open would serve it.
    unsigned long stamp = 0;
    auto touch = [&] { ASSERT_TRUE(Sh("touch -d @" + std::to_string(1700000000ul + ++stamp) + " '" + path + "'")); };
    for (const std::vector<LONG>& order : orders) {
      touch();
      traced.clear();
      QkClip* c = Open(path, later);
      ASSERT_NE(c, nullptr) << GetLastErrorQk();
      EXPECT_EQ(std::count(traced.begin(), traced.end(), early), k.opensEarly ? 1 : 0);
      // Not counted yet where the open came early; counted as before where it did not.
      EXPECT_EQ(c->frameCount, k.opensEarly ? 0 : k.frames);
      ASSERT_TRUE(BeginClipIOQk(c, nullptr));
      ASSERT_TRUE(velmotest::SameFrame(Frame(c, 0), expected(0))) << FirstDifference(Frame(c, 0), expected(0), 320);
      for (LONG f : order) {
        Bytes got = Frame(c, f);
        ASSERT_TRUE(velmotest::SameFrame(got, expected(f))) << "frame " << f << ": " << FirstDifference(got, expected(f), 320);
      }
      EXPECT_EQ(c->frameCount, k.frames);
      EXPECT_EQ(ClipFrameCountQk(c), k.frames);
      EXPECT_EQ(c->frames, k.frames);
      EndClipIOQk(c, nullptr);
      FreeClipQk(c);
      clips.erase(std::find(clips.begin(), clips.end(), c));
    }
    // A time past the end names the last frame, as when the count is known at open.
    touch();
    traced.clear();
    QkClip* c = Open(path, later);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(velmotest::SameFrame(Frame(c, k.frames + 5), expected(k.frames - 1)));
    EXPECT_EQ(c->frameCount, k.frames);
  }
}

// The pass over the packets never outlives its clip: a clip closed or freed before its count
// stops it (and a count asked after the close opens the file for it); a file written again
// while it is read is read again at its next open.
TEST_F(QkClips, APacketPassEndsWithItsClip) {
  NEED("ffmpeg");
  const std::string make = "ffmpeg -nostdin -y -f lavfi -i testsrc=size=320x240:rate=25,noise=alls=40:allf=t "
                           "-c:v mpeg2video -g 12 -bf 2 ";
  const TagItem later[] = {{QK_TAG_CLIP_COUNT_LATER, 0}, {TAG_DONE, 0}};
  const std::string stopped = "movie packet pass stopped with its clip";
  TracedLines trace;
  std::vector<std::string>& traced = trace.lines;
  for (const char* ext : {"mpg", "ts"}) {
    SCOPED_TRACE(ext);
    const std::string path = P(std::string("long.") + ext);
    ASSERT_TRUE(Sh(make + "-frames:v 400 -b:v 4M '" + path + "'"));
    // Freed at once.
    traced.clear();
    QkClip* c = Open(path, later);
    ASSERT_NE(c, nullptr);
    FreeClipQk(c);
    clips.pop_back();
    EXPECT_EQ(std::count(traced.begin(), traced.end(), stopped), 1);
    // Closed after frame 0, counted afterwards: the file is opened again for the count, and
    // that table serves the next open.
    traced.clear();
    c = Open(path, later);
    ASSERT_NE(c, nullptr);
    ASSERT_FALSE(Frame(c, 0).empty());
    CloseClipQk(c);
    EXPECT_EQ(std::count(traced.begin(), traced.end(), stopped), 1);
    EXPECT_EQ(ClipFrameCountQk(c), 400);
    EXPECT_EQ(c->frameCount, 400);
    EXPECT_FALSE(c->open);
    traced.clear();
    ASSERT_EQ(OpenClipQk(c, nullptr), c);
    EXPECT_EQ(std::count(traced.begin(), traced.end(), "movie frames from its packets, read at its last open"), 1);
  }

  // Written again while its packets are read: what the pass read is not kept, and the next
  // open reads the new file.
  const std::string path = P("rewritten.mpg");
  ASSERT_TRUE(Sh(make + "-frames:v 400 -b:v 4M '" + path + "'"));
  QkClip* c = Open(path, later);
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(Sh(make + "-frames:v 24 '" + path + "'"));
  const LONG counted = ClipFrameCountQk(c);  // whatever the pass made of the bytes it met
  EXPECT_GE(counted, 0);
  CloseClipQk(c);
  ExpectReopenedAsTheRewritten24(c, path);
}

// Streams whose packets carry a decode time and no display time: reference frames in AVI
// (MPEG-4 with B-frames), and the frames after the first of a PES in a program stream of small
// frames (often the last frame). Their decode times are other frames' display times; still
// every frame ffmpeg decodes is there, in its order, in order and at random. A program stream
// of frames with times of their own stands guard.
TEST_F(QkClips, FramesWithoutADisplayTimeAreEachThereInDisplayOrder) {
  NEED("ffmpeg");
  NEED("ffprobe");
  const std::string src = "ffmpeg -nostdin -y -f lavfi -i testsrc=size=64x48:rate=25,noise=alls=40:allf=t ";
  const struct {
    std::string file;
    std::string make;
    int width, height;
  } cases[] = {
      {"small.mpg", src + "-frames:v 21 -c:v mpeg2video -bf 2", 64, 48},
      {"small-long.mpg", src + "-frames:v 150 -c:v mpeg2video -g 12 -bf 2", 64, 48},
      {"small-mpeg1.mpg", src + "-frames:v 30 -c:v mpeg1video -g 9 -bf 2", 64, 48},
      {"b-frames.avi", src + "-frames:v 30 -c:v mpeg4 -g 8 -bf 2", 64, 48},
      {"b-frames-1.avi", src + "-frames:v 25 -c:v mpeg4 -g 5 -bf 1", 64, 48},
      {"timed.mpg",
       "ffmpeg -nostdin -y -f lavfi -i testsrc=size=320x240:rate=25,noise=alls=40:allf=t -frames:v 21 -c:v mpeg2video "
       "-g 6 -bf 2",
       320, 240},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.file);
    const std::string path = P(k.file);
    ASSERT_TRUE(Sh(k.make + " '" + path + "'"));
    std::vector<Bytes> ref = FfmpegFrames(path, k.width, k.height);
    ASSERT_FALSE(ref.empty());
    for (size_t i = 1; i < ref.size(); ++i) ASSERT_FALSE(ref[i] == ref[i - 1]) << "frames " << i - 1 << " and " << i;
    EXPECT_EQ(velmotest::ProbeVideo(path, "nb_read_frames -count_frames"), std::to_string(ref.size()));
    QkClip* c = Open(path);
    ASSERT_NE(c, nullptr) << GetLastErrorQk();
    const LONG n = (LONG)ref.size();
    ASSERT_EQ(c->frameCount, n);
    ASSERT_TRUE(BeginClipIOQk(c, nullptr));
    std::vector<LONG> order;
    for (LONG f = 0; f < n; ++f) order.push_back(f);
    for (LONG f = n - 1; f >= 0; --f) order.push_back(f);
    unsigned seed = 2024;
    for (int i = 0; i < 60; ++i) {
      seed = seed * 1103515245u + 12345u;
      order.push_back((LONG)((seed >> 16) % (unsigned)n));
    }
    for (LONG f : {n - 1, n - 2, 0, n - 1, 1}) order.push_back(f);
    for (LONG f : order) {
      Bytes got = Frame(c, f);
      ASSERT_TRUE(velmotest::SameFrame(got, ref[(size_t)f])) << "frame " << f << ": "
                                                             << FirstDifference(got, ref[(size_t)f], k.width);
    }
    EndClipIOQk(c, nullptr);
  }
}

// Damaged streams without an index: cut short, holed with noise, or noise throughout. Each
// gives a clip of the frames that are there or an error code, never a hang or a crash; the
// frames before the damage are the ones ffmpeg decodes from the whole file.
TEST_F(QkClips, DamagedStreamsWithoutAnIndexGiveTheFramesThereOrAnError) {
  NEED("ffmpeg");
  const std::string make = "ffmpeg -nostdin -y -f lavfi -i testsrc=size=64x48:rate=25,noise=alls=40:allf=t -frames:v 30 "
                           "-c:v mpeg2video -g 6 -bf 2 ";
  std::mt19937 rng(77);
  auto noise = [&](size_t n) {
    std::string bytes(n, '\0');
    for (char& b : bytes) b = (char)(rng() & 0xff);
    return bytes;
  };
  for (const char* ext : {"mpg", "ts"}) {
    SCOPED_TRACE(ext);
    const std::string whole = P(std::string("whole.") + ext);
    ASSERT_TRUE(Sh(make + "'" + whole + "'"));
    std::vector<Bytes> ref = FfmpegFrames(whole, 64, 48);
    ASSERT_EQ(ref.size(), 30u);
    const std::string bytes = velmotest::ReadWholeFile(whole);
    ASSERT_GT(bytes.size(), 20000u);
    const struct {
      std::string name;
      std::string bytes;
      LONG sound;  // frames from the start that must read as ffmpeg decodes them; -1: may fail to open
    } cases[] = {
        {"cut", bytes.substr(0, bytes.size() * 3 / 5), 4},
        {"holed", bytes.substr(0, bytes.size() / 2) + noise(4096) + bytes.substr(bytes.size() / 2 + 4096), 4},
        {"zeroed", bytes.substr(0, bytes.size() / 3) + std::string(bytes.size() - bytes.size() / 3, '\0'), 2},
        {"noise", noise(200000), -1},
    };
    const TagItem later[] = {{QK_TAG_CLIP_COUNT_LATER, 0}, {TAG_DONE, 0}};
    for (const TagItem* tags : {(const TagItem*)nullptr, (const TagItem*)later})
    for (const auto& d : cases) {
      SCOPED_TRACE(d.name + (tags ? ", counted later" : ""));
      const std::string path = P(d.name + "." + ext);
      velmotest::WriteWholeFile(path, d.bytes);
      QkClip* c = Open(path, tags);
      if (!c) {
        EXPECT_LT(d.sound, 0) << "did not open";
        EXPECT_NE(GetLastErrorQk(), 0);
        continue;
      }
      // Frame 0 first, while the packets may still be read.
      if (tags && d.sound > 0) {
        ASSERT_TRUE(velmotest::SameFrame(Frame(c, 0), ref[0]));
      }
      if (tags && ClipFrameCountQk(c) == 0) {
        EXPECT_LT(d.sound, 0) << "not counted";
        EXPECT_NE(GetLastErrorQk(), 0);
        continue;
      }
      ASSERT_GT(c->frameCount, 0);
      ASSERT_LE(c->frameCount, 30);
      ASSERT_TRUE(BeginClipIOQk(c, nullptr));
      for (LONG f = 0; f < std::min(d.sound, c->frameCount); ++f) {
        Bytes got = Frame(c, f);
        ASSERT_TRUE(velmotest::SameFrame(got, ref[(size_t)f])) << "frame " << f;
      }
      // Every frame reads or fails, at random and in order.
      for (LONG f = c->frameCount - 1; f >= 0; f -= 3) (void)Frame(c, f);
      for (LONG f = 0; f < c->frameCount; ++f) (void)Frame(c, f);
      EndClipIOQk(c, nullptr);
    }
  }
}

TEST_F(QkClips, ClosedClipsReopenFromTheirRecordKeepingTheSettings) {
  NEED("ffmpeg");
  std::string path = P("a.mov");
  ASSERT_TRUE(Sh("ffmpeg -nostdin -y -f lavfi -i testsrc=size=64x48:rate=30 -frames:v 10 -c:v libx264 "
                  "-pix_fmt yuv420p -vf setsar=10/11 '" + path + "'"));
  std::vector<Bytes> ref = FfmpegFrames(path, 64, 48);
  ASSERT_EQ(ref.size(), 10u);
  QkClip* c = Open(path);
  ASSERT_NE(c, nullptr);
  EXPECT_NEAR(c->pixelAspect, 10.0 / 11.0, 1e-9);
  EXPECT_DOUBLE_EQ(c->rate, 30.0);
  EXPECT_TRUE(velmotest::SameFrame(Frame(c, 7), ref[7]));
  CloseClipQk(c);
  EXPECT_EQ(c->open, 0);
  c->fieldOrder = QK_FIELDS_UPPER_FIRST;  // as the Footage Settings would
  c->pixelAspect = 2.0;
  ASSERT_EQ(OpenClipQk(c, nullptr), c);
  EXPECT_EQ(c->open, 1);
  EXPECT_EQ(c->fieldOrder, QK_FIELDS_UPPER_FIRST);
  EXPECT_DOUBLE_EQ(c->pixelAspect, 2.0);
  EXPECT_TRUE(velmotest::SameFrame(Frame(c, 3), ref[3]));
  // A read of a closed clip opens it again.
  CloseClipQk(c);
  EXPECT_TRUE(velmotest::SameFrame(Frame(c, 9), ref[9]));

  QkClip* copy = CloneClipQk(c);
  ASSERT_NE(copy, nullptr);
  clips.push_back(copy);
  EXPECT_EQ(copy->open, 0);
  ASSERT_NE(copy->fileSpec, nullptr);
  EXPECT_NE(copy->fileSpec, c->fileSpec);
  EXPECT_TRUE(velmotest::SameFrame(Frame(copy, 4), ref[4]));
  EXPECT_TRUE(velmotest::SameFrame(Frame(c, 4), ref[4]));
  // A bitmap of another size is refused.
  QkBitmap* wrong = AllocBitmapQk(10, 10, 32);
  bitmaps.push_back(wrong);
  QkTime t{0, 30}, d{1, 30};
  EXPECT_FALSE(GetFrameQk(c, wrong, &t, &d));
}

// ---------------------------------------------------------------------------------------
// Fields

TEST_F(QkClips, HalfFrameReadsShowOneFieldOfTheClipsOrder) {
  NEED("ffmpeg");
  struct {
    const char* file;
    const char* flags;
    LONG order;
  } cases[] = {{"tff.mov", "-flags +ilme+ildct -top 1", QK_FIELDS_UPPER_FIRST},
               {"bff.mov", "-flags +ilme+ildct -top 0", QK_FIELDS_LOWER_FIRST}};
  for (auto& k : cases) {
    SCOPED_TRACE(k.file);
    std::string path = P(k.file);
    ASSERT_TRUE(Sh("ffmpeg -nostdin -y -f lavfi -i testsrc=size=96x64:rate=25 -frames:v 6 -c:v mpeg2video -q:v 2 " +
                    std::string(k.flags) + " '" + path + "'"));
    QkClip* c = Open(path);
    ASSERT_NE(c, nullptr) << GetLastErrorQk();
    EXPECT_EQ(c->fieldOrder, k.order);
    std::vector<Bytes> whole = FfmpegFrames(path, 96, 64);
    ASSERT_EQ(whole.size(), 6u);
    // The whole frame made A, R, G, B first, then its field lines taken.
    const size_t row = 96 * 4;
    std::vector<Bytes> top, bottom;
    for (const Bytes& w : whole) {
      top.emplace_back(), bottom.emplace_back();
      for (int y = 0; y < 64; ++y) (y % 2 ? bottom : top).back().insert((y % 2 ? bottom : top).back().end(), w.begin() + (long)(y * row), w.begin() + (long)((y + 1) * row));
    }
    ASSERT_EQ(top.size(), 6u);
    ASSERT_EQ(bottom.size(), 6u);
    const std::vector<Bytes>& first = k.order == QK_FIELDS_UPPER_FIRST ? top : bottom;
    const std::vector<Bytes>& second = k.order == QK_FIELDS_UPPER_FIRST ? bottom : top;
    QkBitmap* b = Bitmap(c);
    for (LONG f : {3, 0, 5}) {
      for (int half = 0; half < 2; ++half) {
        QkTime t{f + 0.5 * half, 25.0}, d{1.0, 50.0};  // the doubled rate: one field
        ASSERT_TRUE(GetFrameQk(c, b, &t, &d));
        Bytes got = BitmapBytes(b);
        const Bytes& field = half ? second[(size_t)f] : first[(size_t)f];
        // Both rows of every pair show the field's line.
        for (int y = 0; y < 64; ++y) {
          ASSERT_TRUE(velmotest::SameRows(got.data() + y * row, field.data() + (y / 2) * row, row))
              << "frame " << f << " half " << half << " row " << y;
        }
      }
      // A whole-frame duration gives the whole frame.
      QkTime t{(double)f, 25.0}, d{1.0, 25.0};
      ASSERT_TRUE(GetFrameQk(c, b, &t, &d));
      EXPECT_TRUE(velmotest::SameFrame(BitmapBytes(b), whole[(size_t)f]));
    }
    // Without a field order the half-frame read is the whole frame.
    const TagItem none[] = {{QK_TAG_FIELD_ORDER, 0}, {TAG_DONE, 0}};
    SetClipOptionsQk(c, none);
    QkTime t{2.0, 25.0}, d{1.0, 50.0};
    ASSERT_TRUE(GetFrameQk(c, b, &t, &d));
    EXPECT_TRUE(velmotest::SameFrame(BitmapBytes(b), whole[2]));
  }
}

// ---------------------------------------------------------------------------------------
// Sequences

TEST_F(QkClips, ANumberedFileOpensAsItsSequence) {
  NEED("ffmpeg");
  ASSERT_TRUE(Sh("ffmpeg -nostdin -y -f lavfi -i testsrc=size=40x30:rate=25 -frames:v 6 -start_number 7 '" +
                  P("shot.%04d.png") + "'"));
  fs::remove(P("shot.0010.png"));  // a gap in the run
  // A file of another run and an unpadded look-alike stay out.
  ASSERT_TRUE(Sh("ffmpeg -nostdin -y -f lavfi -i testsrc=size=40x30 -frames:v 1 '" + P("shot.99.png") + "'"));
  ASSERT_TRUE(Sh("ffmpeg -nostdin -y -f lavfi -i testsrc=size=40x30 -frames:v 1 '" + P("take.0008.png") + "'"));
  QkClip* c = Open(P("shot.0012.png"));
  ASSERT_NE(c, nullptr) << GetLastErrorQk();
  EXPECT_EQ(c->isSequence, 1);
  ASSERT_EQ(c->frameCount, 5);
  ASSERT_EQ(c->frameTableCount, 5);
  const LONG numbers[] = {7, 8, 9, 11, 12};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(c->frameTable[i], numbers[i]);
  ASSERT_NE(c->format, nullptr);
  EXPECT_STREQ(c->format->name, "PNG");
  for (int i : {3, 0, 4}) {
    std::string file = P("shot.00" + std::string(numbers[i] < 10 ? "0" : "") + std::to_string(numbers[i]) + ".png");
    std::vector<Bytes> ref = FfmpegFrames(file, 40, 30);
    ASSERT_EQ(ref.size(), 1u);
    EXPECT_TRUE(velmotest::SameFrame(Frame(c, i), ref[0])) << i;
  }
  // Opened as a single file (a project that says so).
  const TagItem single[] = {{QK_TAG_CLIP_SINGLE, 0}, {TAG_DONE, 0}};
  QkClip* one = Open(P("shot.0008.png"), single);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->isSequence, 0);
  EXPECT_EQ(one->frameCount, 1);
  EXPECT_EQ(one->frameTable, nullptr);
  // A lone numbered file is a still unless a sequence is asked for.
  QkClip* lone = Open(P("take.0008.png"));
  ASSERT_NE(lone, nullptr);
  EXPECT_EQ(lone->isSequence, 0);
  const TagItem seq[] = {{QK_TAG_CLIP_SEQUENCE, 0}, {TAG_DONE, 0}};
  lone = Open(P("take.0008.png"), seq);
  ASSERT_NE(lone, nullptr);
  EXPECT_EQ(lone->isSequence, 1);
  EXPECT_EQ(lone->frameCount, 1);

  // A frame of the run that went missing fails to read; the others still read.
  fs::remove(P("shot.0011.png"));
  EXPECT_TRUE(Frame(c, 3).empty());
  EXPECT_FALSE(Frame(c, 4).empty());
}

TEST_F(QkClips, SequenceNamesAreRebuiltFromNumbers) {
  struct {
    const char* name;
    LONG number;
    const char* expect;
  } cases[] = {{"/f/shot.0007.png", 12, "/f/shot.0012.png"}, {"/f/shot.0007.png", 123456, "/f/shot.123456.png"},
               {"/f/f7.tga", 120, "/f/f120.tga"},          {"/f/take2_0099.exr", 100, "/f/take2_0100.exr"},
               {"/f/a1b.dpx", 0, "/f/a0b.dpx"}};
  for (auto& k : cases) {
    QkFileSpec spec = MakeFileSpecQk(k.name);
    QkFileSpec out = SequenceNumber_to_Name(spec, k.number);
    ASSERT_NE(out, nullptr) << k.name;
    EXPECT_STREQ(FileSpecToDosQk(out), k.expect);
    FreeFileSpecQk(out);
    FreeFileSpecQk(spec);
  }
  QkFileSpec plain = MakeFileSpecQk("/f/plain.png");
  EXPECT_EQ(SequenceNumber_to_Name(plain, 3), nullptr);
  FreeFileSpecQk(plain);
}

// ---------------------------------------------------------------------------------------
// EXR with extra channels: colour and G-buffers

TEST_F(QkClips, ExrSequenceGivesColourAndGBuffers) {
  NEED("oiiotool");
  for (int i = 1; i <= 3; ++i) {
    std::string file = P("g.000" + std::to_string(i) + ".exr");
    std::string cmd = "oiiotool --pattern checker:width=4:height=4:color1=0.1,0.6,0.3:color2=0.9,0.2," +
                      std::to_string(0.1 * i) + " 32x24 3 --pattern fill:left=0.25:right=0.75 32x24 1 --chnames A "
                      "--chappend --pattern checker:width=8:height=6:color1=" + std::to_string(3 + i) +
                      ":color2=700 32x24 1 --chnames objectID --chappend "
                      "--pattern fill:top=0:bottom=1 32x24 1 --chnames coverage --chappend "
                      "--pattern fill:left=1:right=9 32x24 1 --chnames Z --chappend -d float -o '" + file + "'";
    ASSERT_TRUE(Sh(cmd));
  }
  QkClip* c = Open(P("g.0002.exr"));
  ASSERT_NE(c, nullptr) << GetLastErrorQk();
  EXPECT_EQ(c->isSequence, 1);
  EXPECT_EQ(c->frameCount, 3);
  EXPECT_EQ(c->depth, 32);
  EXPECT_TRUE(c->flags & QK_CLIP_GBUFFERS);
  ASSERT_NE(c->format, nullptr);
  EXPECT_STREQ(c->format->name, "OpenEXR");
  for (int f : {1, 0, 2}) {
    std::string file = P("g.000" + std::to_string(f + 1) + ".exr");
    Bytes ref = OiioArgb(file, true);
    ASSERT_FALSE(ref.empty());
    Bytes got = Frame(c, f);
    EXPECT_TRUE(got == ref) << FirstDifference(got, ref, 32);
  }

  // The ids and coverage as oiiotool reads them (ids / 255 land on whole bytes).
  std::string file = P("g.0002.exr");
  Pnm ids, cov;
  ASSERT_TRUE(Sh("oiiotool '" + file + "' --ch objectID --divc 255 -d uint8 -o '" + file + ".id.pgm'"));
  ASSERT_TRUE(Sh("oiiotool '" + file + "' --ch coverage -d uint8 -o '" + file + ".cov.pgm'"));
  ASSERT_TRUE(ReadPnm(file + ".id.pgm", &ids));
  ASSERT_TRUE(ReadPnm(file + ".cov.pgm", &cov));
  // 700 does not fit a byte: the file's own value is 700 there.
  auto idAt = [&](int x, int y) {
    int v = ids.data[(size_t)(y * 32 + x)];
    return v == 255 ? 700 : v;
  };

  QkGBufferArray array = {};
  QkTime t{1.0, c->rate}, d{1.0, c->rate};
  const TagItem full[] = {{QK_TAG_GBUFFER_WIDTH, 32}, {QK_TAG_GBUFFER_HEIGHT, 24}, {TAG_DONE, 0}};
  ASSERT_TRUE(GetGBuffersQk(c, QK_GB_OBJECT | QK_GB_COVERAGE, array, &t, &d, full));
  ASSERT_NE(array[2], nullptr);
  ASSERT_NE(array[6], nullptr);
  EXPECT_EQ(array[0], nullptr);  // Z was not asked for
  EXPECT_EQ(array[2]->bytesPerPixel, 2);
  EXPECT_EQ(array[6]->bytesPerPixel, 1);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 32; ++x) {
      uint16_t id;
      memcpy(&id, array[2]->base + y * array[2]->rowBytes + x * 2, 2);
      ASSERT_EQ(id, idAt(x, y)) << x << "," << y;
      ASSERT_EQ(array[6]->base[y * array[6]->rowBytes + x], cov.data[(size_t)(y * 32 + x)]) << x << "," << y;
    }
  FreeGBufferArrayQk(array);
  EXPECT_EQ(array[2], nullptr);

  // At the document's size: nearest samples.
  const TagItem half[] = {{QK_TAG_GBUFFER_WIDTH, 16}, {QK_TAG_GBUFFER_HEIGHT, 12}, {TAG_DONE, 0}};
  ASSERT_TRUE(GetGBuffersQk(c, QK_GB_OBJECT | QK_GB_COVERAGE | QK_GB_Z, array, &t, &d, half));
  ASSERT_NE(array[2], nullptr);
  ASSERT_NE(array[0], nullptr);
  EXPECT_EQ(array[2]->width, 16);
  EXPECT_EQ(array[2]->height, 12);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 16; ++x) {
      uint16_t id;
      memcpy(&id, array[2]->base + y * array[2]->rowBytes + x * 2, 2);
      ASSERT_EQ(id, idAt(2 * x, 2 * y));
      ASSERT_EQ(array[6]->base[y * array[6]->rowBytes + x], cov.data[(size_t)(2 * y * 32 + 2 * x)]);
      float z;
      memcpy(&z, array[0]->base + y * array[0]->rowBytes + x * 4, 4);
      ASSERT_GE(z, 1.0f);
      ASSERT_LE(z, 9.0f);
    }
  FreeGBufferArrayQk(array);

  // Footage without G-buffers fills nothing and still succeeds.
  const double color[4] = {0, 0, 0, 1};
  QkClip* plain = NewClipQk(8, 8, 32, 1, 25, color, 0, 0);
  clips.push_back(plain);
  ASSERT_TRUE(GetGBuffersQk(plain, QK_GB_OBJECT, array, &t, &d, half));
  for (QkGBuffer* g : array) EXPECT_EQ(g, nullptr);
}

// ---------------------------------------------------------------------------------------
// Edited frames

TEST_F(QkClips, ModifiedFramesReadBackFromTheScratchFolderAndTheFootageIsUntouched) {
  NEED("ffmpeg");
  std::string path = P("edit.mov");
  ASSERT_TRUE(Sh("ffmpeg -nostdin -y -f lavfi -i testsrc=size=48x32:rate=25 -frames:v 12 -c:v libx264 "
                  "-pix_fmt yuv420p -g 4 '" + path + "'"));
  std::vector<Bytes> ref = FfmpegFrames(path, 48, 32);
  ASSERT_EQ(ref.size(), 12u);
  const std::string before = velmotest::ReadWholeFile(path);
  QkClip* c = Open(path);
  ASSERT_NE(c, nullptr);
  QkBitmap* paint = Bitmap(c);
  auto Paint = [&](UBYTE v) {
    for (LONG i = 0; i < paint->rowBytes * paint->height; ++i) paint->base[i] = (UBYTE)(v + i % 5);
  };
  auto Modify = [&](LONG f, double frames = 1.0) {
    QkTime s{(double)f, c->rate}, d{frames, c->rate};
    return ModifyFrameQk(c, paint, &s, &d);
  };
  auto Table = [&]() {
    std::vector<std::pair<LONG, LONG>> t;
    for (LONG i = 0; i < c->editCount; ++i) t.emplace_back(c->editTable[2 * i], c->editTable[2 * i + 1]);
    return t;
  };
  using Pairs = std::vector<std::pair<LONG, LONG>>;

  Paint(10);
  ASSERT_TRUE(Modify(5));
  Bytes painted5 = BitmapBytes(paint);
  EXPECT_EQ(Table(), (Pairs{{0, 5}, {-1, 1}, {6, 6}}));
  EXPECT_EQ(c->largestTemp, 1);
  QkFileSpec temp = Make_TempName(c, -1, 0);
  ASSERT_NE(temp, nullptr);
  std::string tempPath = FileSpecToDosQk(temp);
  FreeFileSpecQk(temp);
  EXPECT_EQ(tempPath.rfind(home.path(), 0), 0u) << tempPath;  // the scratch folder is in the user's
  EXPECT_TRUE(fs::exists(tempPath));

  // Its neighbour joins the run of temporary frames.
  Paint(90);
  ASSERT_TRUE(Modify(6));
  Bytes painted6 = BitmapBytes(paint);
  EXPECT_EQ(Table(), (Pairs{{0, 5}, {-1, 2}, {7, 5}}));
  // Painting an edited frame again rewrites its own temporary frame.
  Paint(50);
  ASSERT_TRUE(Modify(5));
  painted5 = BitmapBytes(paint);
  EXPECT_EQ(Table(), (Pairs{{0, 5}, {-1, 2}, {7, 5}}));
  EXPECT_EQ(c->largestTemp, 2);
  // The first and last frames, two at once.
  Paint(200);
  ASSERT_TRUE(Modify(10, 2.0));
  Bytes painted10 = BitmapBytes(paint);
  ASSERT_TRUE(Modify(0));
  EXPECT_EQ(Table(), (Pairs{{-5, 1}, {1, 4}, {-1, 2}, {7, 3}, {-3, 2}}));

  for (LONG f : {5, 4, 6, 11, 0, 7, 10, 3}) {
    Bytes got = Frame(c, f);
    const Bytes& want = f == 5 ? painted5 : f == 6 ? painted6 : (f == 10 || f == 11 || f == 0) ? painted10 : ref[(size_t)f];
    EXPECT_TRUE(velmotest::SameFrame(got, want)) << f;
  }
  EXPECT_EQ(velmotest::ReadWholeFile(path), before);

  // Out of the clip, the wrong size: refused and the table left alone.
  Pairs kept = Table();
  EXPECT_FALSE(Modify(12));
  QkBitmap* small = AllocBitmapQk(4, 4, 32);
  bitmaps.push_back(small);
  QkTime s{1, c->rate}, d{1, c->rate};
  EXPECT_FALSE(ModifyFrameQk(c, small, &s, &d));
  // A scratch folder that cannot be written: refused, nothing changes.
  QkFileSpec saved = CopyFileSpecQk(GetScratchDirQk());  // null: the environment's folder
  velmotest::WriteWholeFile(P("not a folder"), "x");
  QkFileSpec bad = MakeFileSpecQk((P("not a folder") + "/scratch").c_str());
  SetScratchDirQk(bad);
  EXPECT_FALSE(Modify(2));
  SetScratchDirQk(saved);
  FreeFileSpecQk(bad);
  FreeFileSpecQk(saved);
  EXPECT_EQ(Table(), kept);
  EXPECT_TRUE(velmotest::SameFrame(Frame(c, 2), ref[2]));

  // Closing keeps the edits; freeing removes the temporary frames.
  CloseClipQk(c);
  EXPECT_TRUE(Frame(c, 5) == painted5);
  clips.erase(std::find(clips.begin(), clips.end(), c));
  FreeClipQk(c);
  EXPECT_FALSE(fs::exists(tempPath));
  EXPECT_EQ(velmotest::ReadWholeFile(path), before);
}

TEST_F(QkClips, CleanUpClosesClipsAndRemovesTheirTemporaryFrames) {
  const double color[4] = {0, 0, 0, 1};
  QkClip* c = NewClipQk(4, 4, 32, 3, 25, color, 0x102030, 0);
  ASSERT_NE(c, nullptr);
  clips.push_back(c);
  QkBitmap* b = Bitmap(c);
  memset(b->base, 0x7e, (size_t)b->rowBytes * b->height);
  QkTime s{1, 25}, d{1, 25};
  ASSERT_TRUE(ModifyFrameQk(c, b, &s, &d));
  EXPECT_TRUE(Frame(c, 1) == BitmapBytes(b));
  QkFileSpec temp = Make_TempName(c, -1, 0);
  std::string tempPath = FileSpecToDosQk(temp);
  FreeFileSpecQk(temp);
  EXPECT_TRUE(fs::exists(tempPath));
  QkCloseAllClipsQk();
  EXPECT_FALSE(fs::exists(tempPath));
}

// ---------------------------------------------------------------------------------------
// Guesses

TEST_F(QkClips, GuessAlphaReadsTheFootagesAlpha) {
  NEED("ffmpeg");
  struct {
    const char* file;
    const char* source;
    int ok;
    LONG mode, premultiplied;
  } cases[] = {
      {"opaque.png", "testsrc=size=16x16,format=rgb24", 0, 0, 0},             // no alpha channel
      {"solid.png", "testsrc=size=16x16,format=rgba", 1, QK_ALPHA_COLOR, 0},  // alpha all 255
      {"straight.png", "testsrc=size=16x16,format=rgba,colorchannelmixer=aa=0.5", 1, QK_ALPHA_COLOR_ALPHA, 0},
      {"premul.png", "color=c=0x20301080:size=16x16,format=rgba", 1, QK_ALPHA_COLOR_ALPHA, 1},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.file);
    ASSERT_TRUE(Sh("ffmpeg -nostdin -y -f lavfi -i " + std::string(k.source) + " -frames:v 1 '" + P(k.file) + "'"));
    QkClip* c = Open(P(k.file));
    ASSERT_NE(c, nullptr);
    c->alphaMode = QK_ALPHA_ALPHA;
    c->premultiplied = 7;
    EXPECT_EQ(GuessAlphaQk(c), k.ok);
    if (k.ok) {
      EXPECT_EQ(c->alphaMode, k.mode);
      EXPECT_EQ(c->premultiplied, k.premultiplied);
    } else {
      EXPECT_EQ(c->alphaMode, QK_ALPHA_ALPHA);  // a failed guess changes nothing
      EXPECT_EQ(c->premultiplied, 7);
    }
  }
}

TEST_F(QkClips, GuessPullDownFindsTheTelecinePhase) {
  NEED("ffmpeg");
  std::string path = P("tc.avi");
  // 24 frames a second put on 30 by 2:3 pull-down: the fields A A B B B C C D D D give the
  // frames AA BB BC CD DD, two of five mixed: phase WWSSW.
  ASSERT_TRUE(Sh("ffmpeg -nostdin -y -f lavfi -i testsrc=size=160x120:rate=24 -frames:v 20 "
                  "-vf telecine=first_field=top:pattern=23 -c:v ffv1 '" + path + "'"));
  QkClip* c = Open(path);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(GuessPullDownQk(c), c->fieldOrder != 0 ? 1 : 0);  // no fields: nothing to find
  const TagItem upper[] = {{QK_TAG_FIELD_ORDER, 1}, {TAG_DONE, 0}};
  SetClipOptionsQk(c, upper);
  ASSERT_TRUE(GuessPullDownQk(c));
  EXPECT_EQ(c->pullDown, 2);

  // Progressive footage has no cadence.
  ASSERT_TRUE(Sh("ffmpeg -nostdin -y -f lavfi -i testsrc=size=160x120:rate=30 -frames:v 10 -c:v ffv1 '" + P("p.avi") + "'"));
  QkClip* p = Open(P("p.avi"));
  ASSERT_NE(p, nullptr);
  SetClipOptionsQk(p, upper);
  EXPECT_FALSE(GuessPullDownQk(p));
  EXPECT_EQ(p->pullDown, 0);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Footage specs in project files

namespace {

class QkFootageSpecs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(InitQk(nullptr, "Velmo.ini", "StrFile.txt", nullptr, nullptr), nullptr);
    fs::create_directories(home.file("shots"));
    fs::create_directories(home.file("project"));
  }
  void TearDown() override { CleanUpQk(); }
  // Writes the record(s) to a file and returns its path.
  std::string Store(const std::string& path, const TagItem* tags = nullptr) {
    std::string out = home.file("record" + std::to_string(++stored) + ".bin");
    QkFileSpec spec = MakeFileSpecQk(out.c_str());
    QkFileInfo* f = CreateFileQk(spec, QK_WRITE, QK_FOURCC('Q', 'Z', 'P', 'j'), QK_FOURCC('Q', 'Z', 'R', 'V'));
    FreeFileSpecQk(spec);
    EXPECT_NE(f, nullptr);
    QkFileSpec footage = MakeFileSpecQk(path.c_str());
    EXPECT_TRUE(WriteFileSpecQk(f, footage, tags));
    FreeFileSpecQk(footage);
    EXPECT_TRUE(CloseFileQk(f));
    return out;
  }
  // Reads a record back; "" when none was found.
  std::string Load(const std::string& record, const TagItem* tags) {
    QkFileSpec spec = MakeFileSpecQk(record.c_str());
    QkFileInfo* f = OpenFileQk(spec, QK_READ);
    FreeFileSpecQk(spec);
    if (!f) return "!";
    QkFileSpec got = ReadFileSpecQk(f, tags);
    CloseFileQk(f);
    std::string path = got ? FileSpecToDosQk(got) : "";
    FreeFileSpecQk(got);
    return path;
  }
  void Touch(const std::string& path) { velmotest::WriteWholeFile(path, "x"); }
  velmotest::TempHome home;
  int stored = 0;
};

TEST_F(QkFootageSpecs, StillsAndSequencesRoundTripWithTheirFlagAndTable) {
  Touch(home.file("shots/still.png"));
  for (int i = 1; i <= 3; ++i) Touch(home.file("shots/run.000" + std::to_string(i) + ".exr"));
  LONG isSeq = -1;
  TagItem flag[] = {{QK_TAG_SPEC_IS_SEQUENCE, (uintptr_t)&isSeq}, {TAG_DONE, 0}};
  EXPECT_EQ(Load(Store(home.file("shots/still.png")), flag), home.file("shots/still.png"));
  EXPECT_EQ(isSeq, 0);
  std::string rec = Store(home.file("shots/run.0003.exr"));
  EXPECT_EQ(Load(rec, flag), home.file("shots/run.0003.exr"));
  EXPECT_EQ(isSeq, 1);
  // The caller's flag wins over the files beside it.
  const TagItem notSeq[] = {{QK_TAG_SPEC_IS_SEQUENCE, 0}, {TAG_DONE, 0}};
  Load(Store(home.file("shots/run.0002.exr"), notSeq), flag);
  EXPECT_EQ(isSeq, 0);

  struct {
    std::vector<LONG> table;
    LONG kept;
  } cases[] = {{{1, 2, 3}, 1}, {{1, 3}, 1}, {{1, 2, 9}, 0}};
  for (auto& k : cases) {
    LONG kept = -1;
    const TagItem tags[] = {{QK_TAG_SPEC_ASK, 0},
                            {QK_TAG_SPEC_FRAME_TABLE, (uintptr_t)k.table.data()},
                            {QK_TAG_SPEC_FRAME_COUNT, (uintptr_t)k.table.size()},
                            {QK_TAG_SPEC_TABLE_KEPT, (uintptr_t)&kept},
                            {TAG_DONE, 0}};
    EXPECT_EQ(Load(rec, tags), home.file("shots/run.0003.exr"));
    EXPECT_EQ(kept, k.kept);
  }
  // The stored file gone, its run still there: still found.
  fs::remove(home.file("shots/run.0003.exr"));
  EXPECT_EQ(Load(rec, flag), home.file("shots/run.0003.exr"));
}

TEST_F(QkFootageSpecs, MovedFootageIsFoundBesideTheProject) {
  Touch(home.file("shots/plate.mov"));
  std::string rec = Store(home.file("shots/plate.mov"));
  fs::rename(home.file("shots/plate.mov"), home.file("project/plate.mov"));
  QkFileSpec folder = MakeFileSpecQk(home.file("project").c_str());
  const TagItem beside[] = {{QK_TAG_SPEC_PROJECT_FOLDER, (uintptr_t)&folder}, {QK_TAG_SPEC_SEARCH_BESIDE, 1},
                            {TAG_DONE, 0}};
  EXPECT_EQ(Load(rec, beside), home.file("project/plate.mov"));
  EXPECT_EQ(Load(rec, nullptr), "");  // not looked for there
  fs::remove(home.file("project/plate.mov"));
  EXPECT_EQ(Load(rec, beside), "");
  FreeFileSpecQk(folder);
}

TEST_F(QkFootageSpecs, BackslashesOfAStoredSpecAreSeparatorsOnlyWhenNoSuchNameExists) {
  Touch(home.file("shots/a.png"));
  Touch(home.file("shots/back\\slash.png"));
  // A project written on Windows stores its separators as backslashes.
  std::string windows = home.file("shots\\a.png");
  std::string rec = Store(windows);
  EXPECT_EQ(Load(rec, nullptr), home.file("shots/a.png"));
  // A name of this system keeps its backslash.
  rec = Store(home.file("shots/back\\slash.png"));
  EXPECT_EQ(Load(rec, nullptr), home.file("shots/back\\slash.png"));
}

TEST_F(QkFootageSpecs, DamagedRecordsGiveNull) {
  Touch(home.file("shots/a.png"));
  std::string rec = Store(home.file("shots/a.png"));
  const std::string good = velmotest::ReadWholeFile(rec);
  ASSERT_GT(good.size(), 12u);
  std::string badMagic = good;
  badMagic[0] = 'X';
  std::string hugeLength = good;
  hugeLength[8] = 0x7f;
  std::string negative = good;
  negative[8] = (char)0x80;
  const std::string cases[] = {"", good.substr(0, 6), good.substr(0, good.size() - 3), badMagic, hugeLength, negative};
  for (const std::string& bytes : cases) {
    velmotest::WriteWholeFile(rec, bytes);
    EXPECT_EQ(Load(rec, nullptr), "") << bytes.size();
  }
}

}  // namespace
