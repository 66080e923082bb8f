// Mixing-area files: the big-endian layout written, areas larger and smaller than the
// Mixer's cropped and padded, the Mix flag at the end, files that are refused (sizes out of
// range, a wrong magic, rows cut off) leaving the area as it was, and the start-up load that
// keeps an unusable area aside and makes a white one.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/globals.h"
#include "core/setnames.h"
#include "core/stringids.h"
#include "palettes/palette_services.h"
#include "palettes/palettes.h"
#include "qk_drive.h"
#include "qklib.h"
#include "setfiles_fixture.h"
#include "support/testenv.h"

namespace fs = std::filesystem;

namespace {

// Four bytes, high byte first: Long(208) is 00 00 00 D0. The braced list keeps zero bytes that a C
// string would end at.
std::string Long(uint32_t v) {
  return std::string{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
}

// A file of width x height pixels whose pixel (x, y) is (x, y, x + y) modulo 256; the Mix flag
// after the rows unless flag is negative.
std::string AreaFile(int32_t width, int32_t height, int flag, uint32_t magic = 0x4D695872) {
  // The header is 12 bytes, so AreaFile(0, 0, 0) is 16 bytes: the header and the flag, with no row
  // between them.
  std::string s = Long(magic) + Long((uint32_t)width) + Long((uint32_t)height);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) s += std::string{(char)x, (char)y, (char)(x + y)};
  if (flag >= 0) s += Long((uint32_t)flag);
  return s;
}

struct Rgb {
  int r, g, b, a;
  bool operator==(const Rgb&) const = default;
};
// The bitmap keeps alpha in byte 0 and red, green and blue after it, while Rgb has alpha last.
// Rows are stepped by rowBytes, never by the width.
Rgb PixelOf(const QkBitmap* b, LONG x, LONG y) {
  const UBYTE* p = b->base + (size_t)y * b->rowBytes + (size_t)x * 4;
  return {p[1], p[2], p[3], p[0]};
}

class MixingFiles : public SetFilesTest {
 protected:
  // MixerName and MixEnabled are globals, so each test sets them before it starts instead of
  // relying on the test before it.
  void SetUp() override {
    Start("Mixers");
    snprintf(MixerName, sizeof MixerName, "Default");
    MixEnabled = 1;
  }
  void TearDown() override {
    FreeMixingBitmap();
    FreeMixingAreaNames();
    snprintf(MixerName, sizeof MixerName, "Default");
    MixEnabled = 1;
    SetFilesTest::TearDown();
  }
  // The list has no count here: SetNameAt returning null ends the loop.
  static std::vector<std::string> Names() {
    std::vector<std::string> v;
    for (LONG i = 0; const char* n = SetNameAt(&MixingAreaList, i); ++i) v.push_back(n);
    return v;
  }
};

TEST_F(MixingFiles, AnAreaIsWrittenBigEndianRowByRowWithTheMixFlagLast) {
  CreateDefaultMixingArea();
  ASSERT_NE(MixingBitmap, nullptr);
  EXPECT_STREQ(MixerName, "Default");
  EXPECT_EQ(Names(), std::vector<std::string>{"Default"});
  EXPECT_EQ(PixelOf(MixingBitmap, 100, 70), (Rgb{255, 255, 255, 255})) << "a new area is white";
  // Pixel (207, 143), the last of the area. Byte 0, the alpha, is left alone, as the file does not
  // hold it.
  UBYTE* p = MixingBitmap->base + (size_t)143 * MixingBitmap->rowBytes + 207 * 4;
  p[1] = 0x12, p[2] = 0x34, p[3] = 0x56;
  // Pixel (1, 0): the first stays white, so the file's rows must begin FF FF FF AB CD EF.
  p = MixingBitmap->base + 1 * 4;
  p[1] = 0xAB, p[2] = 0xCD, p[3] = 0xEF;
  // The order matters: the last save has the flag 0, and the read back below expects to find 0 in
  // "Saved".
  for (LONG flag : {1, 0}) {
    MixEnabled = flag;
    ASSERT_EQ(SaveMixingArea("Saved"), 1);
    const std::string bytes = Get("Saved");
    ASSERT_EQ(bytes.size(), 89872u) << "12 + 208 x 144 x 3 + 4";
    EXPECT_EQ(bytes.substr(0, 12), std::string("MiXr") + Long(208) + Long(144));
    EXPECT_EQ(bytes.substr(12, 6), "\xFF\xFF\xFF\xAB\xCD\xEF") << "the top row first, red, green, blue";
    EXPECT_EQ(bytes.substr(12 + 89856 - 3, 3), "\x12\x34\x56") << "the last pixel of the bottom row";
    // 12 + 89856 = 89868 is where the flag starts. Taking the rest of the string also shows that
    // nothing follows it.
    EXPECT_EQ(bytes.substr(89868), Long((uint32_t)flag));
  }
  // Read back it is the same area, and writes the same file.
  const std::string saved = Get("Saved");
  // The area is dropped and the toggle set to the opposite of the saved flag, so what is checked
  // after the load can only come from the file.
  FreeMixingBitmap();
  MixEnabled = 1;
  ASSERT_EQ(LoadMixingArea("Saved"), 1);
  EXPECT_STREQ(MixerName, "Saved");
  EXPECT_EQ(MixEnabled, 0);
  EXPECT_EQ(PixelOf(MixingBitmap, 207, 143), (Rgb{0x12, 0x34, 0x56, 255}));
  ASSERT_EQ(SaveMixingArea("Again"), 1);
  EXPECT_EQ(Get("Again"), saved);
}

TEST_F(MixingFiles, ALargerAreaIsCroppedToItsTopLeftAndASmallerOnePaddedWithBlack) {
  // A row of 300 pixels is 900 bytes, of which 624 are kept. The other 276, and the 56 rows below
  // the area, must be passed over before the flag is reached.
  Put("Large", AreaFile(300, 200, 0));
  Put("Small", AreaFile(100, 50, 1));
  Put("Nothing", AreaFile(0, 0, 0));
  MixEnabled = 1;
  ASSERT_EQ(LoadMixingArea("Large"), 1);
  EXPECT_EQ(MixEnabled, 0) << "the flag after all 200 rows";
  EXPECT_EQ(MixingBitmap->width, 208);
  EXPECT_EQ(MixingBitmap->height, 144);
  // The sum wraps: (207, 143) has blue 350 % 256 = 94. Were the cropped part of a row not skipped,
  // every row after the first would start at the wrong pixel.
  for (auto [x, y] : {std::pair{0, 0}, {207, 0}, {0, 143}, {207, 143}, {150, 77}})
    EXPECT_EQ(PixelOf(MixingBitmap, x, y), (Rgb{x % 256, y % 256, (x + y) % 256, 255})) << x << "," << y;
  ASSERT_EQ(LoadMixingArea("Small"), 1);
  EXPECT_EQ(MixEnabled, 1);
  EXPECT_EQ(PixelOf(MixingBitmap, 99, 49), (Rgb{99, 49, 148, 255}));
  // The first column right of the file's pixels, the first row below them and the far corner. The
  // padding is opaque, alpha 255.
  for (auto [x, y] : {std::pair{100, 0}, {0, 50}, {207, 143}}) EXPECT_EQ(PixelOf(MixingBitmap, x, y), (Rgb{0, 0, 0, 255}));
  ASSERT_EQ(LoadMixingArea("Nothing"), 1);
  EXPECT_EQ(PixelOf(MixingBitmap, 0, 0), (Rgb{0, 0, 0, 255}));
  EXPECT_TRUE(messages.empty());
}

TEST_F(MixingFiles, AFileThatEndsAfterItsRowsLeavesTheMixToggleAsItWas) {
  Put("NoFlag", AreaFile(10, 10, -1));
  // Both values are tried, because a load that forced the toggle to a fixed value would still pass
  // with one of them.
  for (LONG before : {0, 1}) {
    MixEnabled = before;
    ASSERT_EQ(LoadMixingArea("NoFlag"), 1);
    EXPECT_EQ(MixEnabled, before);
  }
  Put("Flag3", AreaFile(10, 10, 3));
  MixEnabled = 0;
  // 3 has bit 0 set and gives 1. A flag copied whole would leave 3 in MixEnabled.
  ASSERT_EQ(LoadMixingArea("Flag3"), 1);
  EXPECT_EQ(MixEnabled, 1) << "bit 0 of the flag";
}

TEST_F(MixingFiles, ARefusedFileLeavesTheAreaAndItsNameAsTheyWere) {
  CreateDefaultMixingArea();
  // Kept to compare the pointer as well: a refused load must not even swap in a fresh bitmap.
  QkBitmap* area = MixingBitmap;
  const std::string whole = AreaFile(20, 10, 1);
  struct Case {
    const char* what;
    std::string bytes;
  };
  // The whole file needs 12 + 600 bytes for its rows, so the cut one, at 611, is a single byte
  // short. The cut header ends one byte into the height.
  const Case cases[] = {
      {"wider than 1000", AreaFile(1001, 10, 1)},
      {"a negative width", Long(0x4D695872) + Long((uint32_t)-1) + Long(10)},
      {"a negative height", Long(0x4D695872) + Long(10) + Long((uint32_t)-5)},
      {"a wrong magic", AreaFile(20, 10, 1, 0x4D695873)},
      {"its last row cut short", whole.substr(0, 12 + 20 * 10 * 3 - 1)},
      {"a header cut short", whole.substr(0, 9)},
      {"nothing", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put("Bad", c.bytes);
    messages.clear();
    EXPECT_EQ(LoadMixingArea("Bad"), 0);
    EXPECT_EQ(MixingBitmap, area);
    // Pixel (0, 0) of an AreaFile is black, so white here tells the old area from the new.
    EXPECT_EQ(PixelOf(MixingBitmap, 0, 0), (Rgb{255, 255, 255, 255})) << "nothing of the file reached the area";
    EXPECT_STREQ(MixerName, "Default");
    ASSERT_EQ(messages.size(), 1u) << "a file chosen that cannot be read is said";
    EXPECT_NE(messages[0].find("is not a file of its kind"), std::string::npos) << messages[0];
  }
  messages.clear();
  // A file that is not there also gives 0, but without a message.
  EXPECT_EQ(LoadMixingArea("Missing"), 0);
  EXPECT_TRUE(messages.empty());
  EXPECT_FALSE(fs::exists(folder + "/Bad.bak")) << "an area chosen later is refused, never moved";
}

TEST_F(MixingFiles, TheScanListsTheFilesThatBeginWithTheMagicAndNothingBlocksIt) {
  Put("Two", AreaFile(2, 2, 1));
  Put("one", AreaFile(1, 1, 1));
  Put("Brush set", "// Trevanix Velmo Brush definitions\n");
  Put(".hidden", AreaFile(1, 1, 1));
  // 12 + 3000000 + 4 bytes is the most a permitted area takes. This file is one byte longer and
  // stays off the list.
  Put("Huge", AreaFile(1000, 1000, 1) + "x");
  fs::create_directories(folder + "/Folder");
  // Opening a pipe that has no writer blocks an ordinary read, so a scan that opened each entry
  // that way would hang here.
  ASSERT_EQ(mkfifo((folder + "/Pipe").c_str(), 0600), 0);
  ScanMixingAreas();
  // Plain byte order would put "Two" first, as capitals come before small letters.
  EXPECT_EQ(Names(), (std::vector<std::string>{"one", "Two"})) << "sorted without regard to case";
  Put("Largest", AreaFile(1000, 1000, 1));
  ScanMixingAreas();
  EXPECT_EQ(Names(), (std::vector<std::string>{"Largest", "one", "Two"})) << "1000 x 1000 is allowed";
}

TEST_F(MixingFiles, AFailedSaveLeavesTheOldAreaAndSaysWhichFileAndWhy) {
  CreateDefaultMixingArea();
  ASSERT_EQ(SaveMixingArea("Kept"), 1);
  const std::string before = Get("Kept");
  // The area now differs from the file, so a save that got through, even in part, would show in
  // the comparison.
  FillMixingArea(std::array<double, 3>{0, 0, 1}.data());
  struct rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  struct rlimit tiny = saved;
  // 4096 bytes is far below the 89872 of an area, so the write fails on the way. Passing the limit
  // raises SIGXFSZ, which ends the process unless it is ignored or handled.
  tiny.rlim_cur = 4096;
  setrlimit(RLIMIT_FSIZE, &tiny);
  const int result = SaveMixingArea("Kept");
  // Put back before any check, so that nothing else the process writes meets the limit. Only the
  // soft limit was lowered, which is why it can be raised again.
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Get("Kept"), before);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind("Error Saving Mixing Area\n", 0), 0u) << messages[0];
  EXPECT_EQ(SaveMixingArea(""), 0);
  FreeMixingBitmap();
  EXPECT_EQ(SaveMixingArea("Kept"), 0) << "no area, nothing to write";
  // Still the one message of the failed write: an empty name and a missing area are refused
  // silently.
  EXPECT_EQ(messages.size(), 1u);
}

// Start-up: a file of the area quit writes back that cannot be used is kept aside, and a
// white area takes its place (it once left a zeroed area behind).
TEST_F(MixingFiles, AtStartAnUnusableAreaIsKeptAsideAndAWhiteOneMade) {
  struct Case {
    const char* what;
    std::string defaults;
    bool keptAside;
  };
  const std::string whole = AreaFile(208, 144, 1);
  const Case cases[] = {
      {"rows cut off", whole.substr(0, whole.size() / 2), true},
      {"a wrong magic", AreaFile(10, 10, 1, 0x12345678), true},
      {"too wide", AreaFile(1001, 1, 1), true},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each case, or a Default.bak from the case before would be found.
    fs::remove_all(folder);
    fs::create_directories(folder);
    messages.clear();
    FreeMixingBitmap();
    FreeMixingAreaNames();
    Put("Default", c.defaults);
    ScanMixingAreas();
    snprintf(MixerName, sizeof MixerName, "Default");
    EXPECT_EQ(LoadStartupMixingArea(), 0);
    EXPECT_EQ(MixingBitmap, nullptr) << "nothing half-read is left";
    // The load returns 0 and leaves no bitmap; making the white area is a separate call that has
    // to follow it.
    CreateDefaultMixingArea();
    ASSERT_NE(MixingBitmap, nullptr);
    EXPECT_EQ(PixelOf(MixingBitmap, 10, 10), (Rgb{255, 255, 255, 255}));
    EXPECT_EQ(fs::exists(folder + "/Default.bak"), c.keptAside);
    if (c.keptAside) {
      EXPECT_EQ(Get("Default.bak"), c.defaults);
    }
    EXPECT_EQ(messages.size(), c.keptAside ? 1u : 0u);
  }
  // The area named, when listed, else the first listed.
  fs::remove_all(folder);
  fs::create_directories(folder);
  FreeMixingBitmap();
  FreeMixingAreaNames();
  Put("Beta", AreaFile(1, 1, 0));
  Put("Alpha", AreaFile(2, 2, 1));
  ScanMixingAreas();
  // "Beta" sorts second, so loading it shows that the name counts before the order of the list.
  snprintf(MixerName, sizeof MixerName, "Beta");
  ASSERT_EQ(LoadStartupMixingArea(), 1);
  EXPECT_STREQ(MixerName, "Beta");
  // No file is called "Default" now, so the first in sorted order is taken, though it was written
  // last, and MixerName follows it.
  snprintf(MixerName, sizeof MixerName, "Default");
  ASSERT_EQ(LoadStartupMixingArea(), 1);
  EXPECT_STREQ(MixerName, "Alpha");
}

}  // namespace
