// Swatch set files: the exact text written, the built-in set, both headers in any case, the
// lines that are no swatches, the folder scan, hostile files (a FIFO, a folder, a file too
// large, a byte-order mark), names that would leave the folder, saves that fail, and the
// start-up load that keeps an unusable set aside before quit writes over it.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <array>

#include <cmath>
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

// Exercises saving, scanning, loading and deleting swatch sets against real files in a folder the
// fixture sets up. A test typically puts raw text in the folder, calls the palette functions, then
// checks three things: the global swatch list and set name, the bytes left on disk, and the
// messages raised. Because the list, its count, the name and the scanned names are globals shared
// by the whole process, the fixture resets them around each test. Start-up has its own order,
// which the last two tests follow: scan, pick a name, try the start-up load, fall back to the
// built-in set, save.
const char kHeader[] = "// Trevanix Velmo Swatch definitions\n// Version 1.0\n\n";

// The built-in set as the file holds it, written out from its table.
const char kDefaultText[] =
    "// Trevanix Velmo Swatch definitions\n// Version 1.0\n\n"
    "1.000 1.000 1.000\n0.000 0.000 0.000\n0.111 0.111 0.111\n0.222 0.222 0.222\n0.333 0.333 0.333\n"
    "0.444 0.444 0.444\n0.555 0.555 0.555\n0.667 0.667 0.667\n0.778 0.778 0.778\n1.000 1.000 1.000\n"
    "1.000 0.000 0.000\n1.000 0.302 0.000\n1.000 0.603 0.000\n1.000 0.905 0.000\n0.794 1.000 0.000\n"
    "0.492 1.000 0.000\n0.191 1.000 0.000\n0.000 1.000 0.111\n0.000 1.000 0.412\n0.000 1.000 0.714\n"
    "0.000 0.985 1.000\n0.000 0.683 1.000\n0.000 0.382 1.000\n0.000 0.080 1.000\n0.221 0.000 1.000\n"
    "0.523 0.000 1.000\n0.824 0.000 1.000\n1.000 0.000 0.874\n1.000 0.000 0.573\n1.000 0.000 0.271\n";

// Turns the global list, the scanned names and the backup files into plain vectors, so a test can
// compare a whole state with one equality check and see the differing elements on failure.
class SwatchFiles : public SetFilesTest {
 protected:
  void SetUp() override {
    Start("Swatches");
    snprintf(SwatchSetName, sizeof SwatchSetName, "Default");
  }
  // The swatch list and the name list are emptied before the base class tears down, so nothing
  // loaded here reaches the next test in the same process.
  void TearDown() override {
    ClearSwatchList();
    FreeSwatchSetNames();
    snprintf(SwatchSetName, sizeof SwatchSetName, "Default");
    SetFilesTest::TearDown();
  }
  // Copies the values out in list order. The comparisons made on them are exact, which works
  // because both sides come from the same decimal literals.
  static std::vector<std::array<double, 3>> Swatches() {
    std::vector<std::array<double, 3>> v;
    for (LONG i = 0; i < SwatchCount; ++i) {
      const SwatchNode* s = SwatchAt(i);
      v.push_back({s->red, s->green, s->blue});
    }
    return v;
  }
  static std::vector<std::string> Names() {
    std::vector<std::string> v;
    // The name is declared in the loop condition, so the null returned past the last entry ends
    // the loop.
    for (LONG i = 0; const char* n = SetNameAt(&SwatchSetList, i); ++i) v.push_back(n);
    return v;
  }
  // Matches ".bak" anywhere in the name, so numbered backups such as "Default.bak-2" count too.
  // Directory order is unspecified; callers expect at most one entry.
  std::vector<std::string> Backups() {
    std::vector<std::string> v;
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path().filename().string().find(".bak") != std::string::npos) v.push_back(e.path().filename().string());
    return v;
  }
};

TEST_F(SwatchFiles, TheBuiltInSetIsThirtySwatchesWrittenAsTheirThreeDecimalLines) {
  LoadDefaultSwatchSet();
  EXPECT_STREQ(SwatchSetName, "Default");
  EXPECT_EQ(Names(), std::vector<std::string>{"Default"});
  ASSERT_EQ(SwatchCount, 30);
  EXPECT_EQ(Swatches()[9], (std::array<double, 3>{1.0, 1.0, 1.0})) << "the grey run ends on white again";
  EXPECT_EQ(Swatches()[23], (std::array<double, 3>{0.0, 0.08, 1.0}));
  ASSERT_EQ(SaveSwatchSet("Default"), 1);
  EXPECT_EQ(Get("Default"), kDefaultText);
  EXPECT_TRUE(messages.empty());
  // Read back and written again, the file is the same to the byte.
  ClearSwatchList();
  // The list was emptied first, so the swatches saved next can only have come from the file. They
  // go out under a second name, so the first file cannot pass for the new one.
  ASSERT_EQ(LoadSwatchSet("Default"), 1);
  ASSERT_EQ(SaveSwatchSet("Again"), 1);
  EXPECT_EQ(Get("Again"), kDefaultText);
}

TEST_F(SwatchFiles, ValuesAreWrittenWithoutTheirSignRoundedToThreeDecimals) {
  ClearSwatchList();
  // Three roundings and a sign: 0.12345 goes down to 0.123, 0.0005 up to 0.001, 0.9996 carries to
  // 1.000, and -0.25 is written as 0.250.
  const double a[3] = {0.12345, 0.0005, 0.9996}, b[3] = {-0.25, 1.0, 0.0};
  AppendSwatch(a);
  AppendSwatch(b);
  ASSERT_EQ(SaveSwatchSet("Mine"), 1);
  EXPECT_EQ(Get("Mine"), std::string(kHeader) + "0.123 0.001 1.000\n0.250 1.000 0.000\n");
}

TEST_F(SwatchFiles, EitherHeaderInAnyCaseMakesASetAndTheScanListsOnlySets) {
  Put("Plain", std::string(kHeader) + "0.5 0.5 0.5\n");
  // One header line without a version line is enough, and its first word differs from that of the
  // usual header.
  Put("Shouting", "// QUENDRALITH VELMO SWATCH DEFINITIONS\n0.1 0.2 0.3\n");
  // Three UTF-8 mark bytes precede the header, and more words follow it. The slash is no hex
  // digit, so it ends the last escape.
  Put("With BOM", "\xEF\xBB\xBF// trevanix velmo swatch definitions and more\n0.3 0.2 0.1\n");
  Put("Brushes", "// Trevanix Velmo Brush definitions\n// Version 1.0\n");
  Put("Empty", "");
  Put(".hidden", std::string(kHeader));
  // The newlines alone make 1,048,576 bytes; the header pushes the file past 1 MB, so the scan
  // leaves it out despite its valid start.
  Put("Large", std::string(kHeader) + std::string(1 << 20, '\n'));
  fs::create_directories(folder + "/A Folder");
  // Opening a FIFO for reading normally waits for a writer. None exists here, so a scan that
  // simply opened each entry would hang the test.
  ASSERT_EQ(mkfifo((folder + "/Pipe").c_str(), 0600), 0);
  ScanSwatchSets();  // a FIFO never blocks the scan
  // The vector comparison fixes the order of the names as well as which ones are listed.
  EXPECT_EQ(Names(), (std::vector<std::string>{"Plain", "Shouting", "With BOM"}));
  struct Case {
    const char* name;
    std::array<double, 3> first;
  };
  for (const Case& c : {Case{"Plain", {0.5, 0.5, 0.5}}, Case{"Shouting", {0.1, 0.2, 0.3}}, Case{"With BOM", {0.3, 0.2, 0.1}}}) {
    ASSERT_EQ(LoadSwatchSet(c.name), 1) << c.name;
    EXPECT_STREQ(SwatchSetName, c.name);
    // The count stays at 1 through three loads in a row, so a load replaces the list instead of
    // adding to it.
    ASSERT_EQ(SwatchCount, 1) << c.name;
    EXPECT_EQ(Swatches()[0], c.first) << c.name;
  }
  EXPECT_TRUE(messages.empty());
}

TEST_F(SwatchFiles, LinesThatAreNoSwatchesAreLeftOutAndTheFileKeptBesideTheSet) {
  const std::string text = std::string(kHeader) +
                           "0.5 0.25 1\n"
                           "-0.1 0.5 0.5\n"      // a negative value
                           "0.2 0.3\n"            // two values
                           "1.5 2 0.5 and more\n"  // above 1: as much as a byte holds
                           "   \n"
                           "  // a note\n"
                           "nan 0 0\n"
                           "0 0 0\n";
  Put("Odd", text);
  ASSERT_EQ(LoadSwatchSet("Odd"), 1);
  // Three of the six lines with values survive. "1.5 2 0.5 and more" becomes 1, 1, 0.5: values
  // above 1 are clamped and the trailing words ignored. The negative, the two-value and the nan
  // lines are dropped, yet the load still returns 1.
  EXPECT_EQ(Swatches(), (std::vector<std::array<double, 3>>{{0.5, 0.25, 1.0}, {1.0, 1.0, 0.5}, {0.0, 0.0, 0.0}}));
  ASSERT_EQ(messages.size(), 1u) << "said once";
  EXPECT_NE(messages[0].find("lines that cannot be read"), std::string::npos) << messages[0];
  EXPECT_NE(messages[0].find("Odd.bak"), std::string::npos) << messages[0];
  EXPECT_EQ(Get("Odd.bak"), text) << "what the next save would leave out is kept";
  // Empty lines and notes are no fault: nothing is kept aside for them.
  messages.clear();
  Put("Tidy", std::string(kHeader) + "0.1 0.1 0.1\n\n// mine\n");
  ASSERT_EQ(LoadSwatchSet("Tidy"), 1);
  EXPECT_EQ(SwatchCount, 1);
  EXPECT_TRUE(messages.empty());
  // The one backup is still that of the earlier set; loading the tidy file added none.
  EXPECT_EQ(Backups(), std::vector<std::string>{"Odd.bak"});
}

TEST_F(SwatchFiles, ASetThatCannotBeReadLeavesTheSwatchesAsTheyWereAndIsSaid) {
  // Thirty known swatches are the state each refused load must leave behind; a partial load would
  // change the count or the name.
  LoadDefaultSwatchSet();
  Put("Brushes", "// Trevanix Velmo Brush definitions\n");
  Put("Large", std::string(kHeader) + std::string((1 << 20) + 1, '\n'));
  fs::create_directories(folder + "/Folder");
  ASSERT_EQ(mkfifo((folder + "/Pipe").c_str(), 0600), 0);
  struct Case {
    const char* name;
    const char* said;  // null: nothing
  };
  // A missing file is silent, while a file that exists but cannot be used is named with its
  // reason. The last name contains "..", so it is refused without the message that plain "Brushes"
  // gets.
  const Case cases[] = {{"Missing", nullptr},
                        {"Brushes", "is not a file of its kind"},
                        {"Large", "is larger than 1 MB"},
                        {"Folder", "is not a regular file"},
                        {"Pipe", "is not a regular file"},
                        {"../Swatches/Brushes", nullptr}};
  for (const Case& c : cases) {
    messages.clear();
    EXPECT_EQ(LoadSwatchSet(c.name), 0) << c.name;
    EXPECT_EQ(SwatchCount, 30) << c.name;
    EXPECT_STREQ(SwatchSetName, "Default") << c.name;
    if (!c.said) {
      EXPECT_TRUE(messages.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(messages.size(), 1u) << c.name;
    EXPECT_NE(messages[0].find(c.said), std::string::npos) << messages[0];
  }
  EXPECT_TRUE(Backups().empty()) << "a set chosen later is refused, never moved";
}

TEST_F(SwatchFiles, NamesThatWouldLeaveTheFolderOrHideInItAreRefused) {
  const std::string outside = std::string(kHeader) + "0.5 0.5 0.5\n";
  // A valid set with one swatch lies just outside the folder. If a name such as "../evil" got
  // through, the load would succeed and the count would drop from 30 to 1.
  velmotest::WriteWholeFile(folder + "/../evil", outside);
  LoadDefaultSwatchSet();
  for (const char* name : {"../evil", "..\\evil", "sub/evil", "a..b", ".evil", "tab\tname", "line\nname", ""}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(IsValidSetName(name), 0);
    messages.clear();
    EXPECT_EQ(LoadSwatchSet(name), 0);
    EXPECT_EQ(SwatchCount, 30);
    EXPECT_EQ(SaveSwatchSet(name), 0);
    // The count covers the load and the save together. A load refused for its name says nothing,
    // so the single message comes from the save.
    EXPECT_EQ(messages.size(), *name ? 1u : 0u) << "an empty name is no save at all";
    EXPECT_EQ(DeleteSwatchSet(name), 0);
  }
  // Neither the saves nor the deletes above reached the outside file, and "sub/evil" created no
  // subfolder.
  EXPECT_EQ(velmotest::ReadWholeFile(folder + "/../evil"), outside);
  EXPECT_FALSE(fs::exists(folder + "/sub"));
  // Spaces, non-ASCII letters and a single dot inside the name are allowed; only a leading dot or
  // a double one is refused.
  for (const char* name : {"My Set 2", "Ünïcode", "a.b", "x"}) EXPECT_EQ(IsValidSetName(name), 1) << name;
}

TEST_F(SwatchFiles, AFailedSaveLeavesTheOldSetAndSaysWhichFileAndWhy) {
  LoadDefaultSwatchSet();
  ASSERT_EQ(SaveSwatchSet("Kept"), 1);
  const std::string before = Get("Kept");
  // Each line takes 18 bytes, so 2000 more swatches need about 36,000 bytes, far beyond the 4096
  // allowed below. The write must therefore fail partway.
  for (int i = 0; i < 2000; ++i) {
    const double c[3] = {0.5, 0.5, 0.5};
    AppendSwatch(c);
  }
  struct rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  struct rlimit tiny = saved;
  // Only the soft limit is lowered, so the process may raise it again without privileges. A write
  // past it also raises SIGXFSZ, whose default action ends the process; the save can report an
  // error only while that signal is ignored or handled.
  tiny.rlim_cur = 4096;
  setrlimit(RLIMIT_FSIZE, &tiny);
  const int result = SaveSwatchSet("Kept");
  // The limit applies to the whole process, so it is restored before any check that could return
  // early or write output.
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Get("Kept"), before) << "the old set is whole";
  ASSERT_EQ(messages.size(), 1u);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(messages[0].rfind("Error Saving Swatches\n", 0), 0u) << messages[0];
  EXPECT_NE(messages[0].find("Kept"), std::string::npos) << messages[0];
  for (const auto& e : fs::directory_iterator(folder))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << "no temporary file is left";
}

TEST_F(SwatchFiles, DeletingRemovesTheFileAndASetNeverWrittenCountsAsDeleted) {
  Put("Gone", std::string(kHeader));
  EXPECT_EQ(DeleteSwatchSet("Gone"), 1);
  EXPECT_FALSE(fs::exists(folder + "/Gone"));
  // No such file was ever put there, and the call still returns 1: the result tells that the set
  // is gone, not that a file was removed.
  EXPECT_EQ(DeleteSwatchSet("Never Written"), 1);
}

// Start-up: the set quit writes back under its name is the one loaded, or the "Default" file,
// or the built-in set; a file of that name that cannot be used is kept aside first.
TEST_F(SwatchFiles, AtStartTheNamedSetOrTheDefaultFileIsLoadedAndAnUnusableOneKeptAside) {
  const std::string good = std::string(kHeader) + "0.25 0.5 0.75\n";
  const std::string red = std::string(kHeader) + "1 0 0\n";
  const std::string odd = std::string(kHeader) + "0.25 0.5 0.75\n0.5 0.5\n";
  const std::string notASet = "// something else\n0.25 0.5 0.75\n";
  const std::string large = std::string(kHeader) + std::string((1 << 20) + 1, '\n');
  struct Case {
    const char* what;
    const char* mine;         // the "Mine" file the preferences name (null: none)
    const char* defaults;     // the "Default" file (null: none)
    const char* loaded;       // the set in use afterwards (null: the built-in one)
    const char* keptAside;    // the file moved aside (null: none)
    std::string written;      // what quit writes under the name in use
  };
  const std::string builtIn = kDefaultText;
  const std::string oddWritten = std::string(kHeader) + "0.250 0.500 0.750\n";
  // A "Mine" file that is no set is not listed by the scan, so "Default" is chosen and "Mine"
  // stays where it is without a backup. An odd line is different: the set loads and its original
  // is also kept aside, because the save would drop that line. An empty "Default" has nothing to
  // keep.
  const Case cases[] = {
      {"the named set", good.c_str(), red.c_str(), "Mine", nullptr, std::string(kHeader) + "0.250 0.500 0.750\n"},
      {"the named set with a line that is no swatch", odd.c_str(), nullptr, "Mine", "Mine", oddWritten},
      {"no named set: the Default file", nullptr, red.c_str(), "Default", nullptr, std::string(kHeader) + "1.000 0.000 0.000\n"},
      {"the named set is no set", notASet.c_str(), red.c_str(), "Default", nullptr, std::string(kHeader) + "1.000 0.000 0.000\n"},
      {"a Default file that is no set", nullptr, notASet.c_str(), nullptr, "Default", builtIn},
      {"a Default file too large", nullptr, large.c_str(), nullptr, "Default", builtIn},
      {"an empty Default file", nullptr, "", nullptr, nullptr, builtIn},
      {"nothing at all", nullptr, nullptr, nullptr, nullptr, builtIn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts from an empty folder and empty lists; a backup or name left by the
    // previous case would spoil the checks.
    fs::remove_all(folder);
    fs::create_directories(folder);
    messages.clear();
    ClearSwatchList();
    FreeSwatchSetNames();
    if (c.mine) Put("Mine", c.mine);
    if (c.defaults) Put("Default", c.defaults);
    ScanSwatchSets();
    // As the preferences do: a set the scan did not find is not taken.
    snprintf(SwatchSetName, sizeof SwatchSetName, "%s", FindSetName(&SwatchSetList, "Mine") ? "Mine" : "Default");
    // Zero means no file was loaded, and the caller must then load the built-in set itself, as the
    // next line does.
    const bool loaded = LoadStartupSwatchSet() != 0;
    if (!loaded) LoadDefaultSwatchSet();
    EXPECT_EQ(loaded, c.loaded != nullptr);
    EXPECT_STREQ(SwatchSetName, c.loaded ? c.loaded : "Default");
    if (c.keptAside) {
      const std::string original = std::string(c.keptAside) == "Mine" ? c.mine : c.defaults;
      EXPECT_EQ(Get(std::string(c.keptAside) + ".bak"), original);
      EXPECT_EQ(messages.size(), 1u);
    } else {
      EXPECT_TRUE(Backups().empty());
      EXPECT_TRUE(messages.empty());
    }
    // Stands in for quit, which saves under the name in use. Where "Default" was kept aside, this
    // writes a new "Default" while the backup holds the old text.
    ASSERT_EQ(SaveSwatchSet(SwatchSetName), 1);
    EXPECT_EQ(Get(SwatchSetName), c.written);
    if (c.mine && std::string(SwatchSetName) != "Mine") {
      EXPECT_EQ(Get("Mine"), c.mine) << "a set not read is not written";
    }
  }
}

TEST_F(SwatchFiles, AnUnusableSetThatCannotBeMovedAsideIsNeverWrittenOver) {
  Put("Default", "// something else\n");
  // Every name the file could be kept under is taken.
  Put("Default.bak", "");
  // Together with "Default.bak" this takes 999 names, up to "Default.bak-999", so the move aside
  // finds none free.
  for (int n = 2; n < 1000; ++n) Put("Default.bak-" + std::to_string(n), "");
  ScanSwatchSets();
  EXPECT_EQ(LoadStartupSwatchSet(), 0);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("not written over"), std::string::npos) << messages[0];
  // Loading the built-in set puts "Default" back in use but does not lift the hold: the save below
  // is still refused and the file keeps its text.
  LoadDefaultSwatchSet();
  EXPECT_EQ(SaveSwatchSet("Default"), 0);
  EXPECT_EQ(Get("Default"), "// something else\n");
  EXPECT_EQ(SaveSwatchSet("Other"), 1) << "only that file is held";
}

}  // namespace
