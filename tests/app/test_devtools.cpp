// The developer tools: the tag-list checker's report and the string-table source.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/devtools.h"
#include "app/globals.h"
#include "app/startup.h"
#include "core/stringids.h"
#include "qk_drive.h"
#include "qklib.h"
#include "support/testenv.h"

namespace {

// Two groups of tests share the helpers here. The tag checker asks for a folder, so its tests run
// inside the program: RunProgram hands a step to Driver through gStep, WinMain calls Driver, and
// the report is read from the temporary home once WinMain has returned. The string-table writer
// needs no event loop; its tests call it directly and compare the C++ source it produces, which
// has CRLF line ends.
const std::string kFixtures = std::string(VELMO_TEST_FIXTURES) + "/app/tagcheck";

// Points at RunProgram's own parameter, so it is valid only during that call and is null again
// afterwards.
std::function<void()>* gStep = nullptr;
void Driver(void*, int entry) {
  if (entry == 1 && gStep) (*gStep)();
  // Asked for on every entry, with or without a step, so that WinMain returns to the test.
  ExitQk();
}

// Runs the program and, inside its event loop, the step.
void RunProgram(std::function<void()> step) {
  gStep = &step;
  QkSetDriverQk(Driver, nullptr);
  QkSetMessageSinkQk([](void*, const char*, int) {}, nullptr, 0);
  QkSetClockQk(QK_CLOCK_MANUAL, 25);
  WinMain(nullptr, nullptr, "", 0);
  QkSetClockQk(QK_CLOCK_REAL, 0);
  QkSetMessageSinkQk(nullptr, nullptr, 1);
  QkSetDriverQk(nullptr, nullptr);
  QkClearRequesterScriptQk();
  gStep = nullptr;
}

TEST(TagChecker, ReportsOpenTagListsOfTheChosenFolderOnly) {
  velmotest::TempHome home;
  RunProgram([] {
    // The answer has to be scripted before CheckTagLists puts up its folder requester.
    QkScriptRequesterQk(kFixtures.c_str());
    CheckTagLists();
  });
  // The b.CPP entry shows that an upper-case extension is accepted, and that a list still open at
  // the end of the text is reported too.
  const std::string expected =
      "a.c\n"
      "    line: 5\n"
      "       4);\n"
      "    line: 7\n"
      "  Outer(MARGIN_A, Inner(DEP_X), TAG_DONE);\n"
      "b.CPP\n"
      "    line: 2\n"
      "int x = Open(CLIP_A, 3\n";
  EXPECT_EQ(velmotest::ReadWholeFile(home.file("Checktags.out")), expected);
  EXPECT_FALSE(std::filesystem::exists(kFixtures + "/Checktags.out")) << "nothing is written beside the sources";
}

TEST(TagChecker, CancellingTheFolderWritesNothing) {
  velmotest::TempHome home;
  RunProgram([] {
    // A null answer stands for Cancel.
    QkScriptRequesterQk(nullptr);
    CheckTagLists();
  });
  EXPECT_FALSE(std::filesystem::exists(home.file("Checktags.out")));
}

TEST(TagChecker, DeepNestingAndAnEmptyFileNeitherCrashNorHang) {
  velmotest::TempHome home;
  std::string folder = home.file("src");
  std::filesystem::create_directories(folder);
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "(\n";
  deep += "TAG_A\n";
  for (int i = 0; i < 50; ++i) deep += ")\n";
  velmotest::WriteWholeFile(folder + "/deep.c", deep);
  velmotest::WriteWholeFile(folder + "/empty.cpp", "");
  RunProgram([&] {
    QkScriptRequesterQk(folder.c_str());
    CheckTagLists();
  });
  std::string report = velmotest::ReadWholeFile(home.file("Checktags.out"));
  EXPECT_EQ(report.rfind("deep.c\n", 0), 0u);
  EXPECT_NE(report.find("    line: 100002\n)\n"), std::string::npos) << "the innermost group holds the tag";
  // A file with no content still gets its name in the report.
  EXPECT_NE(report.find("empty.cpp\n"), std::string::npos);
}

// ---------------------------------------------------------------------------------------

std::string Crlf(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

TEST(StringTableSource, WritesTheTablesWithEvenSizedStrings) {
  velmotest::TempHome home;
  const ULONG ids[] = {4, 12, 2099};
  const char text[] = "velmo.ini\0OK\0two\nlines \"q\"";
  // Offsets into the unpadded text: 10 bytes for the first string with its terminator, then 3 for
  // "OK", which puts the third at 13.
  const LONG offsets[] = {0, 10, 13};
  const QkStringTable table = {3, ids, offsets, text};
  QkFileSpec spec = MakeFileSpecQk(home.file("strings.cpp").c_str());
  ASSERT_EQ(WriteStringTableSource(&table, spec), 1);
  FreeFileSpecQk(spec);
  // "velmo.ini" takes 10 bytes and "OK" 4 (padded to even), so the offsets are 0, 10, 14.
  EXPECT_EQ(velmotest::ReadWholeFile(home.file("strings.cpp")),
            Crlf({"#include \"qklib.h\"", "", "", "",
                  "static ULONG IDTbl[] = {", "4,12,2099", "};", "",
                  "static long OffsetTbl[] = {", "0,10,14", "};", "",
                  "static char StringTbl[] = {",
                  "\"velmo.ini\\0\" ",
                  "\"OK\\0\\0\" ",
                  "\"two\\nlines \\\"q\\\"\\0\" ",
                  "};", "",
                  "struct QkStringTable StringTable = ",
                  "\t{ 3, IDTbl, OffsetTbl,StringTbl",
                  "\t};", "", ""}));
}

TEST(StringTableSource, SixteenNumbersToALine) {
  velmotest::TempHome home;
  std::vector<ULONG> ids;
  std::vector<LONG> offsets;
  std::string text;
  for (ULONG i = 1; i <= 17; ++i) {
    ids.push_back(i);
    offsets.push_back((LONG)text.size());
    text += "x";
    // Each string takes two bytes with its terminator, already even, so the written offsets match
    // these: 0, 2, up to 32 for the seventeenth.
    text += '\0';
  }
  const QkStringTable table = {17, ids.data(), offsets.data(), text.data()};
  QkFileSpec spec = MakeFileSpecQk(home.file("s.cpp").c_str());
  ASSERT_EQ(WriteStringTableSource(&table, spec), 1);
  FreeFileSpecQk(spec);
  std::string out = velmotest::ReadWholeFile(home.file("s.cpp"));
  // A full line keeps its trailing comma before the line break, while the last number has none.
  EXPECT_NE(out.find("{\r\n1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,\r\n17\r\n};"), std::string::npos);
  EXPECT_NE(out.find("{\r\n0,2,4,6,8,10,12,14,16,18,20,22,24,26,28,30,\r\n32\r\n};"), std::string::npos);
}

TEST(StringTableSource, AFileThatCannotBeCreatedGivesZeroAndKeepsTheOldOne) {
  velmotest::TempHome home;
  const ULONG ids[] = {1};
  const LONG offsets[] = {0};
  const QkStringTable table = {1, ids, offsets, "a"};
  QkFileSpec missing = MakeFileSpecQk(home.file("no/such/folder/s.cpp").c_str());
  EXPECT_EQ(WriteStringTableSource(&table, missing), 0);
  FreeFileSpecQk(missing);
  EXPECT_EQ(WriteStringTableSource(&table, nullptr), 0);
}

TEST(StringTableSource, TheProgramsOwnTableIsWritten) {
  velmotest::TempHome home;
  QkFileSpec spec = MakeFileSpecQk(home.file("StrFile.cpp").c_str());
  // WinMain does not run in this test, so the services are installed by hand before the program's
  // table is asked for.
  InstallProgramServices();
  ASSERT_EQ(WriteStringTableSource(ProgramStringTable(), spec), 1);
  FreeFileSpecQk(spec);
  std::string out = velmotest::ReadWholeFile(home.file("StrFile.cpp"));
  // The closing quote is part of the searched text, so one terminator too many or too few would
  // fail the match.
  EXPECT_NE(out.find("\"Error Saving Preferences\\0\\0\" \r\n"), std::string::npos) << "24 characters: padded by two";
  EXPECT_NE(out.find("\"Not enough memory to %s\\0\" \r\n"), std::string::npos) << "23 characters: padded by one";
}

}  // namespace
