// File specs, safe writing, big-endian helpers, lines and folder walks.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "qk_private_base.h"
#include "qk_drive.h"
#include "qklib.h"
#include "support/testenv.h"

namespace fs = std::filesystem;
using velmotest::ReadWholeFile;
using velmotest::TempHome;
using velmotest::WriteWholeFile;

namespace {

// Owns a spec for the test's life.
struct Spec {
  explicit Spec(const std::string& path) : s(MakeFileSpecQk(path.c_str())) {}
  explicit Spec(const char* path) : s(MakeFileSpecQk(path)) {}
  // Tag for taking over a spec that a library call has already made. A QkFileSpec passes as text,
  // so without the tag the const char* constructor would be picked, make a second spec and leak
  // the first.
  struct Adopt {};
  Spec(Adopt, QkFileSpec made) : s(made) {}
  ~Spec() { FreeFileSpecQk(s); }
  // Two owners of one pointer would free it twice, so a Spec cannot be copied.
  Spec(const Spec&) = delete;
  Spec& operator=(const Spec&) = delete;
  // Lets a Spec stand wherever the library wants a QkFileSpec. The pointer is lent: it is good
  // until the Spec is destroyed.
  operator QkFileSpec() const { return s; }
  QkFileSpec s;
};

// Names directly inside the folder, dot files included, which is how the tests below notice
// temporary files. The iterator gives no set order, so the names are sorted before they are
// compared.
std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Builds text from byte values, zeros included; a plain literal turned into a string would end at
// its first zero.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// ---------------------------------------------------------------------------------------
// Specs
// ---------------------------------------------------------------------------------------
TEST(QkFileSpecs, NormalisedTextPathAndName) {
  // Runs of slashes shrink to one and a trailing slash goes, except for the root itself.
  // "/usr//local///lib/" becomes "/usr/local/lib", which splits into "/usr/local/" and "lib". A
  // bare name gets "./" as its path, and the root has an empty name.
  const struct {
    const char* input;
    const char* spec;
    const char* path;
    const char* name;
  } cases[] = {
      {"a/b/c.txt", "a/b/c.txt", "a/b/", "c.txt"},
      // A backslash is part of a name, as the system has it.
      {"a\\b\\c.txt", "a\\b\\c.txt", "./", "a\\b\\c.txt"},
      {"/usr//local///lib/", "/usr/local/lib", "/usr/local/", "lib"},
      {"//server\\\\share", "/server\\\\share", "/", "server\\\\share"},
      {"/", "/", "/", ""},
      {"///", "/", "/", ""},
      {"\\", "\\", "./", "\\"},
      {"/c.txt", "/c.txt", "/", "c.txt"},
      {"c.txt", "c.txt", "./", "c.txt"},
      {"folder/", "folder", "./", "folder"},
      {"a\\b/", "a\\b", "./", "a\\b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    Spec spec(c.input);
    ASSERT_NE(spec.s, nullptr);
    EXPECT_STREQ(FileSpecToDosQk(spec), c.spec);
    EXPECT_EQ(FileSpecToDosQk(spec), spec.s);  // the spec's own text
    char path[1024], name[256];
    // Both getters fill the caller's buffer and return that same pointer.
    EXPECT_EQ(GetPathQk(spec, path), path);
    EXPECT_STREQ(path, c.path);
    EXPECT_EQ(GetFileNameQk(spec, name), name);
    EXPECT_STREQ(name, c.name);
  }
  EXPECT_EQ(MakeFileSpecQk(nullptr), nullptr);
}

TEST(QkFileSpecs, JoiningNameIntoFolder) {
  // One slash stands between folder and name: "/" with "etc" gives "/etc" and not "//etc". An
  // empty name gives the folder itself, and the joined text is normalised like any other spec.
  const struct {
    const char* folder;
    const char* name;
    const char* spec;
  } cases[] = {
      {"/tmp/x", "sub/f.qfx", "/tmp/x/sub/f.qfx"},
      {"/tmp/x", "back\\slash.png", "/tmp/x/back\\slash.png"},
      {"/tmp/x/", "f", "/tmp/x/f"},
      {"/", "etc", "/etc"},
      {"rel", "a/b\\c", "rel/a/b\\c"},
      {"rel", "", "rel"},
      {"rel", "trail/", "rel/trail"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " + " + c.name);
    Spec folder(c.folder);
    Spec joined(Spec::Adopt{}, MakeFileSpecInQk(folder, c.name));
    ASSERT_NE(joined.s, nullptr);
    EXPECT_STREQ(joined.s, c.spec);
  }
}

TEST(QkFileSpecs, CopyIsIndependent) {
  Spec a("/x/y");
  Spec b(Spec::Adopt{}, CopyFileSpecQk(a));
  ASSERT_NE(b.s, nullptr);
  EXPECT_NE(b.s, a.s);
  EXPECT_STREQ(b.s, "/x/y");
  EXPECT_EQ(CopyFileSpecQk(nullptr), nullptr);
  FreeFileSpecQk(nullptr);
  // With 1 set, the spec that follows gets no memory and must come back as null. The 0 afterwards
  // turns this off again, or later tests in the same process could be hit.
  QkFailAllocationQk(1);
  EXPECT_EQ(MakeFileSpecQk("/z"), nullptr);
  QkFailAllocationQk(0);
}

TEST(QkFileSpecs, CompareSameFileByCanonicalPathOrByText) {
  TempHome home;
  fs::create_directories(home.file("d/e"));
  WriteWholeFile(home.file("d/f.txt"), "x");
  symlink((home.path() + "/d/f.txt").c_str(), home.file("link.txt").c_str());

  // Files that exist are the same when their paths resolve to one place, through "..", "." or a
  // link. Otherwise the normalised text decides: "missing//a" equals "missing/a" because making
  // the spec already squeezed the slashes, while a backslash and a change of case both count as
  // differences.
  const struct {
    std::string a, b;
    bool same;
  } cases[] = {
      {home.file("d/f.txt"), home.file("d/e/../f.txt"), true},
      {home.file("d/f.txt"), home.file("d/./f.txt"), true},
      {home.file("link.txt"), home.file("d/f.txt"), true},
      {home.file("d/f.txt"), home.file("d/e"), false},
      {home.file("missing//a"), home.file("missing/a"), true},  // neither exists: text
      {home.file("missing/a"), home.file("missing\\a"), false},
      {home.file("missing/a"), home.file("missing/b"), false},
      {home.file("d/f.txt"), home.file("d/F.txt"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    Spec a(c.a), b(c.b);
    // Unlike strcmp, a result other than zero means the same file. Both orders are tried, since
    // the answer must not depend on which spec comes first.
    EXPECT_EQ(FileSpecCompareQk(a, b) != 0, c.same);
    EXPECT_EQ(FileSpecCompareQk(b, a) != 0, c.same);
  }
}

TEST(QkFileSpecs, ExistsDirectoriesDeleteRename) {
  TempHome home;
  Spec deep(home.file("one/two/three"));
  EXPECT_FALSE(FileExistsQk(deep));
  // None of the three levels exists yet, so the call has to make the parents too.
  EXPECT_TRUE(CreateDirQk(deep));
  EXPECT_TRUE(IsDirectoryQk(deep));
  EXPECT_TRUE(CreateDirQk(deep));  // already there
  EXPECT_TRUE(FileExistsQk(deep));

  WriteWholeFile(home.file("one/file"), "abc");
  Spec file(home.file("one/file"));
  EXPECT_TRUE(FileExistsQk(file));
  EXPECT_FALSE(IsDirectoryQk(file));
  // A regular file stands where a folder would be needed, so nothing can be made below it.
  Spec underFile(home.file("one/file/sub"));
  EXPECT_FALSE(CreateDirQk(underFile));

  Spec moved(home.file("one/two/moved"));
  EXPECT_TRUE(RenameFileQk(file, moved));
  EXPECT_FALSE(FileExistsQk(file));
  EXPECT_EQ(ReadWholeFile(home.file("one/two/moved")), "abc");
  // The source went away with the first rename, so the second has nothing to move and must fail
  // without harming the target.
  EXPECT_FALSE(RenameFileQk(file, moved));

  EXPECT_TRUE(DeleteFileQk(moved));
  EXPECT_FALSE(FileExistsQk(moved));
  EXPECT_FALSE(DeleteFileQk(moved));
}

// ---------------------------------------------------------------------------------------
// Binary files
// ---------------------------------------------------------------------------------------
TEST(QkFiles, BigEndianWritesByteForByte) {
  TempHome home;
  Spec spec(home.file("be.bin"));
  // The two four-character codes must leave no trace in the data: the byte comparison at the end
  // starts with the first long.
  QkFileInfo* f = CreateFileQk(spec, QK_WRITE, QK_FOURCC('Q', 'Z', 'R', 'V'), QK_FOURCC('V', 'L', 'M', 'O'));
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(PutLongQk(f, 0x12345678));
  EXPECT_TRUE(PutShortQk(f, -2));
  EXPECT_TRUE(PutLongQk(f, -1));
  EXPECT_TRUE(PutLongQk(f, INT32_MIN));
  EXPECT_TRUE(PutShortQk(f, 0x0102));
  EXPECT_TRUE(PutShortQk(f, INT16_MIN));
  // Three longs and three shorts: 3 * 4 + 3 * 2 = 18. The size is asked before the close, so it
  // has to count what was written so far.
  EXPECT_EQ(FileSizeQk(f), 18);
  EXPECT_EQ(CloseFileQk(f), 1);
  EXPECT_EQ(ReadWholeFile(home.file("be.bin")),
            Bytes({0x12, 0x34, 0x56, 0x78, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00,
                   0x01, 0x02, 0x80, 0x00}));
}

TEST(QkFiles, BigEndianReadsAndEndOfFile) {
  TempHome home;
  // Fifteen bytes, read as FF FE, 80 00, 00 01 12 34 and 80 00 00 00, which leaves 56 78 AB for
  // the reads that fail.
  WriteWholeFile(home.file("in.bin"),
                 Bytes({0xFF, 0xFE, 0x80, 0x00, 0x00, 0x01, 0x12, 0x34, 0x80, 0x00, 0x00, 0x00, 0x56, 0x78, 0xAB}));
  Spec spec(home.file("in.bin"));
  QkFileInfo* f = OpenFileQk(spec, QK_READ);
  ASSERT_NE(f, nullptr);
  WORD w = 0;
  LONG l = 0;
  EXPECT_EQ(GetShortQk(f, &w), 1);
  EXPECT_EQ(w, -2);
  EXPECT_EQ(GetShortQk(f, &w), 1);
  EXPECT_EQ(w, INT16_MIN);
  EXPECT_EQ(GetLongQk(f, &l), 1);
  EXPECT_EQ(l, 0x00011234);
  EXPECT_EQ(GetLongQk(f, &l), 1);
  EXPECT_EQ(l, INT32_MIN);
  // Three bytes left: a long does not fit.
  l = 99;
  // The failed read sets the value to 0 instead of leaving 99, and it uses up the three bytes
  // left. That is why the short after it fails too, although two bytes would have been enough for
  // it.
  EXPECT_EQ(GetLongQk(f, &l), 0);
  EXPECT_EQ(l, 0);
  w = 99;
  EXPECT_EQ(GetShortQk(f, &w), 0);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(ReadFileQk(f, &l, 4), 0);  // at the end
  EXPECT_EQ(CloseFileQk(f), 1);
}

TEST(QkFiles, SeekBackToPatchALengthAndReadWhatWasWritten) {
  TempHome home;
  Spec spec(home.file("chunk.bin"));
  QkFileInfo* f = CreateFileQk(spec, QK_WRITE, 0, 0);
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(WriteFileQk(f, "HEAD", 4));
  EXPECT_EQ(SeekFileQk(f, 0, QK_SEEK_CURRENT), 4);
  ASSERT_TRUE(PutLongQk(f, 0));  // length, patched below
  ASSERT_TRUE(WriteFileQk(f, "payload!!", 9));
  LONG end = SeekFileQk(f, 0, QK_SEEK_CURRENT);
  // 4 bytes of "HEAD", 4 of length and 9 of payload.
  EXPECT_EQ(end, 17);
  EXPECT_EQ(SeekFileQk(f, 4, QK_SEEK_START), 4);
  ASSERT_TRUE(PutLongQk(f, 9));
  // The patched length ends at 8, so three back is 5, in the middle of that length.
  EXPECT_EQ(SeekFileQk(f, -3, QK_SEEK_CURRENT), 5);
  char back[6] = {};
  EXPECT_EQ(ReadFileQk(f, back, 5), 5);  // reading right after writing
  // Offsets 5 to 9: the last three bytes of the big-endian 9, then the first two of the payload,
  // which starts at 8.
  EXPECT_EQ(std::string(back, 5), Bytes({0x00, 0x00, 0x09, 'p', 'a'}));
  // The read stopped at 10, so this replaces the "y" of "payload" and leaves the size as it is.
  ASSERT_TRUE(WriteFileQk(f, "Y", 1));   // and writing right after reading
  EXPECT_EQ(SeekFileQk(f, 0, QK_SEEK_END), 17);
  ASSERT_TRUE(PutShortQk(f, 0x4142));
  // The short made the file 19 bytes long, and two back from there is 17.
  EXPECT_EQ(SeekFileQk(f, -2, QK_SEEK_END), 17);
  EXPECT_EQ(FileSizeQk(f), 19);
  EXPECT_EQ(CloseFileQk(f), 1);
  EXPECT_EQ(ReadWholeFile(home.file("chunk.bin")),
            std::string("HEAD") + Bytes({0, 0, 0, 9}) + "paYload!!AB");
}

// Readers ask where they are after nearly every read: the answer follows byte reads, line
// reads, short reads at the end and seeks of every kind, and a seek to where the file is
// still moves nothing.
TEST(QkFiles, APositionFollowsReadsLineReadsAndSeeks) {
  TempHome home;
  // The mark is a literal of its own because the "f" of "first" would be read as one more hex
  // digit. Offsets: mark 0 to 2, "first" with its line end up to 10, "second" up to 17, "third" up
  // to 22.
  WriteWholeFile(home.file("lines.txt"), "\xEF\xBB\xBF" "first\r\nsecond\nthird");
  Spec spec(home.file("lines.txt"));
  QkFileInfo* f = OpenFileQk(spec, QK_READ);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(SeekFileQk(f, 0, QK_SEEK_CURRENT), 0);
  LONG length = 0;
  ASSERT_STREQ(FGetLineQk(f, &length), "first");
  // 3 bytes of mark, 5 of text and 2 of line end: the position counts the bytes passed over, not
  // just the text returned.
  EXPECT_EQ(SeekFileQk(f, 0, QK_SEEK_CURRENT), 10);
  char two[2];
  ASSERT_EQ(ReadFileQk(f, two, 2), 2);
  EXPECT_EQ(SeekFileQk(f, 0, QK_SEEK_CURRENT), 12);
  EXPECT_EQ(SeekFileQk(f, 12, QK_SEEK_START), 12);
  ASSERT_EQ(ReadFileQk(f, two, 2), 2);
  EXPECT_EQ(std::string(two, 2), "co");
  // Two bytes took it to 12 and two more to 14, so four back is the start of "second" again.
  EXPECT_EQ(SeekFileQk(f, -4, QK_SEEK_CURRENT), 10);
  ASSERT_STREQ(FGetLineQk(f, &length), "second");
  char rest[16];
  EXPECT_EQ(ReadFileQk(f, rest, sizeof rest), 5);  // short: the end
  EXPECT_EQ(SeekFileQk(f, 0, QK_SEEK_CURRENT), 22);
  EXPECT_EQ(SeekFileQk(f, -5, QK_SEEK_END), 17);
  EXPECT_EQ(SeekFileQk(f, 0, QK_SEEK_CURRENT), 17);
  ASSERT_STREQ(FGetLineQk(f, &length), "third");
  EXPECT_EQ(SeekFileQk(f, 0, QK_SEEK_CURRENT), 22);
  EXPECT_EQ(CloseFileQk(f), 1);
}

TEST(QkFiles, ReadWriteOpensInPlaceAndReadOnlyRefusesWrites) {
  TempHome home;
  WriteWholeFile(home.file("rw.bin"), "ABCDEFGH");
  Spec spec(home.file("rw.bin"));
  QkFileInfo* f = OpenFileQk(spec, QK_READWRITE);
  ASSERT_NE(f, nullptr);
  char two[2];
  EXPECT_EQ(ReadFileQk(f, two, 2), 2);
  // The write goes on where the read stopped, at offset 2, with no seek between them.
  EXPECT_TRUE(WriteFileQk(f, "xy", 2));
  EXPECT_EQ(SeekFileQk(f, 0, QK_SEEK_CURRENT), 4);
  EXPECT_EQ(FileSizeQk(f), 8);
  EXPECT_EQ(CloseFileQk(f), 1);
  EXPECT_EQ(ReadWholeFile(home.file("rw.bin")), "ABxyEFGH");  // not truncated
  // Opened for reading and writing, the file itself is changed, so there is no temporary file and
  // no commit at close.
  EXPECT_EQ(FolderNames(home.path()), std::vector<std::string>{"rw.bin"});

  f = OpenFileQk(spec, QK_READ);
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(GetFileSpecOfQk(f), spec.s);
  EXPECT_FALSE(WriteFileQk(f, "zz", 2));
  char all[16];
  EXPECT_EQ(ReadFileQk(f, all, sizeof all), 8);
  EXPECT_EQ(ReadFileQk(f, all, sizeof all), 0);
  CloseFileQk(f);
  EXPECT_EQ(ReadWholeFile(home.file("rw.bin")), "ABxyEFGH");
}

TEST(QkFiles, OpeningWhatIsNotThere) {
  TempHome home;
  Spec missing(home.file("nope.bin"));
  Spec inMissingFolder(home.file("no/such/folder/x.bin"));
  Spec folder(home.path());
  EXPECT_EQ(OpenFileQk(missing, QK_READ), nullptr);
  EXPECT_EQ(OpenFileQk(missing, QK_READWRITE), nullptr);
  EXPECT_EQ(OpenFileQk(folder, QK_READ), nullptr);
  EXPECT_EQ(CreateFileQk(inMissingFolder, QK_WRITE, 0, 0), nullptr);
  EXPECT_EQ(CreateFileQk(folder, QK_WRITE, 0, 0), nullptr);
  EXPECT_EQ(OpenFileQk(nullptr, QK_READ), nullptr);
  // The failed creates must leave nothing behind, neither the missing folders nor a temporary
  // file.
  EXPECT_TRUE(FolderNames(home.path()).empty());
}

TEST(QkFiles, OnlyRegularFilesOpenAndNothingBlocks) {
  TempHome home;
  WriteWholeFile(home.file("plain.txt"), "x");
  ASSERT_EQ(mkfifo(home.file("fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("fifo", home.file("link-to-fifo").c_str()), 0);
  ASSERT_EQ(symlink("plain.txt", home.file("link-to-plain").c_str()), 0);
  // A link is judged by what it leads to. A path below a regular file counts as missing, not as
  // something of the wrong kind.
  const struct {
    std::string path;
    LONG error;
  } cases[] = {
      {home.file("plain.txt"), QK_FILE_OK},
      {home.file("link-to-plain"), QK_FILE_OK},
      {home.file("fifo"), QK_FILE_NOT_REGULAR},  // would block the open until a writer comes
      {home.file("link-to-fifo"), QK_FILE_NOT_REGULAR},
      {"/dev/zero", QK_FILE_NOT_REGULAR},  // never ends
      {home.path(), QK_FILE_NOT_REGULAR},
      {home.file("missing"), QK_FILE_MISSING},
      {home.file("plain.txt/below"), QK_FILE_MISSING},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Spec spec(c.path);
    for (int permission : {QK_READ, QK_READWRITE}) {
      QkFileInfo* f = OpenFileQk(spec, permission);
      EXPECT_EQ(f != nullptr, c.error == QK_FILE_OK);
      // The error belongs to the latest open: a success has to set it back to QK_FILE_OK, or the
      // code of an earlier case would still stand here.
      EXPECT_EQ(FileErrorQk(), c.error);
      if (f) CloseFileQk(f);
      // The same rules hold for settings files. The limit of 1000 plays no part, as the regular
      // file here holds one byte.
      f = OpenSettingsFileQk(spec, 1000);
      EXPECT_EQ(f != nullptr, c.error == QK_FILE_OK);
      EXPECT_EQ(FileErrorQk(), c.error);
      if (f) CloseFileQk(f);
    }
  }
}

TEST(QkFiles, SettingsFilesAreBounded) {
  TempHome home;
  // One file exactly at the limit and one a byte past it: 100 bytes still open with a limit of
  // 100, and 101 do not.
  WriteWholeFile(home.file("at.ini"), std::string(100, 'a'));
  WriteWholeFile(home.file("past.ini"), std::string(101, 'a'));
  Spec at(home.file("at.ini")), past(home.file("past.ini"));
  QkFileInfo* f = OpenSettingsFileQk(at, 100);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(FileErrorQk(), QK_FILE_OK);
  CloseFileQk(f);
  EXPECT_EQ(OpenSettingsFileQk(past, 100), nullptr);
  EXPECT_EQ(FileErrorQk(), QK_FILE_TOO_LARGE);
  EXPECT_EQ(ReadWholeFile(home.file("past.ini")), std::string(101, 'a')) << "left as it is";
}

TEST(QkFiles, AnUnusableSettingsFileIsKeptUnderABackupName) {
  TempHome home;
  std::vector<std::string> messages;
  // The sink is handed the address of the local vector and adds each message to it, so the wording
  // and the number of messages can be checked at the end.
  QkSetMessageSinkQk([](void* user, const char* text, int) { static_cast<std::vector<std::string>*>(user)->push_back(text); },
                     &messages, 0);
  WriteWholeFile(home.file("s.ini"), "first");
  Spec spec(home.file("s.ini"));
  EXPECT_EQ(KeepUnusableFileQk(spec, QK_FILE_UNRECOGNISED, 100), 1);
  WriteWholeFile(home.file("s.ini"), "second");
  // The first backup already has the name "s.ini.bak", so this one has to go to "s.ini.bak-2"
  // instead of writing over it.
  EXPECT_EQ(KeepUnusableFileQk(spec, QK_FILE_TOO_LARGE, 100), 1);
  EXPECT_EQ(ReadWholeFile(home.file("s.ini.bak")), "first");
  EXPECT_EQ(ReadWholeFile(home.file("s.ini.bak-2")), "second");
  EXPECT_FALSE(fs::exists(home.file("s.ini")));
  // Nothing there, or a missing file: nothing to keep and nothing said.
  EXPECT_EQ(KeepUnusableFileQk(spec, QK_FILE_MISSING, 100), 1);
  EXPECT_EQ(KeepUnusableFileQk(spec, QK_FILE_UNRECOGNISED, 100), 1);
  // A FIFO is reported and stays where it is.
  ASSERT_EQ(mkfifo(home.file("s.ini").c_str(), 0600), 0);
  EXPECT_EQ(KeepUnusableFileQk(spec, QK_FILE_NOT_REGULAR, 100), 1);
  EXPECT_EQ(fs::status(home.file("s.ini")).type(), fs::file_type::fifo);
  // The sink still points at the local vector, so it is taken off while that vector exists.
  QkSetMessageSinkQk(nullptr, nullptr, 1);
  // Five calls but three messages: the two made while nothing was there stay silent.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0], "\"" + home.file("s.ini") + "\" is not a file of its kind and was not read. It is kept as \"" +
                             home.file("s.ini.bak") + "\"; a new one is written in its place.");
  EXPECT_EQ(messages[1], "\"" + home.file("s.ini") + "\" is larger than 100 bytes and was not read. It is kept as \"" +
                             home.file("s.ini.bak-2") + "\"; a new one is written in its place.");
  EXPECT_EQ(messages[2], "\"" + home.file("s.ini") + "\" is not a regular file and was not read.");
}

// ---------------------------------------------------------------------------------------
// Safe writing
// ---------------------------------------------------------------------------------------
TEST(QkSafeWrite, ALinkIsWrittenThroughAndStays) {
  TempHome home;
  fs::create_directories(home.file("real"));
  fs::create_directories(home.file("links"));
  WriteWholeFile(home.file("real/target.ini"), "old");
  // A relative link counts from the folder that holds the link, so "../real" is right whatever the
  // working directory is.
  ASSERT_EQ(symlink("../real/target.ini", home.file("links/relative.ini").c_str()), 0);
  ASSERT_EQ(symlink(home.file("links/relative.ini").c_str(), home.file("chain.ini").c_str()), 0);
  ASSERT_EQ(symlink("../real/new.ini", home.file("links/dangling.ini").c_str()), 0);
  const struct {
    std::string link, target;
  } cases[] = {
      {home.file("links/relative.ini"), home.file("real/target.ini")},
      {home.file("chain.ini"), home.file("real/target.ini")},  // a link to a link
      {home.file("links/dangling.ini"), home.file("real/new.ini")},  // makes the file it points at
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    Spec spec(c.link);
    QkFileInfo* f = CreateFileQk(spec, QK_WRITE, 0, 0);
    ASSERT_NE(f, nullptr);
    // The text written is the link's own path. The first two cases share a target, and differing
    // texts keep the second from passing on what the first one wrote.
    ASSERT_TRUE(FPutStringQk(f, c.link.c_str()));
    ASSERT_EQ(CloseFileQk(f), 1);
    EXPECT_TRUE(fs::is_symlink(c.link)) << "the link stays a link";
    EXPECT_EQ(ReadWholeFile(c.target), c.link + "\n");
    // A temporary file made beside the link, or a link swapped for a plain file under another
    // name, would show in this list.
    EXPECT_EQ(FolderNames(home.file("links")), (std::vector<std::string>{"dangling.ini", "relative.ini"}));
  }
  EXPECT_EQ(FolderNames(home.file("real")), (std::vector<std::string>{"new.ini", "target.ini"})) << "no temporary file left";
}

TEST(QkSafeWrite, OnlyARegularFileIsReplaced) {
  TempHome home;
  ASSERT_EQ(mkfifo(home.file("fifo").c_str(), 0600), 0);
  Spec fifo(home.file("fifo"));
  // Committing a save puts a new file under the target's name, which would wipe out the FIFO. It
  // has to be refused at the create, and the list below shows that no temporary file was begun.
  EXPECT_EQ(CreateFileQk(fifo, QK_WRITE, 0, 0), nullptr);
  EXPECT_EQ(fs::status(home.file("fifo")).type(), fs::file_type::fifo);
  EXPECT_EQ(FolderNames(home.path()), std::vector<std::string>{"fifo"});
}

TEST(QkSafeWrite, TemporaryFilesOfSavesWhoseProcessIsGoneAreRemoved) {
  TempHome home;
  // A child that ends at once gives a process number that was real and is now free. It leaves by
  // _exit so that it does not run the parent's exit handlers or flush its buffers a second time.
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  // Until it is waited for, an ended child still holds its process number and would look alive.
  waitpid(gone, nullptr, 0);
  const std::string dead = std::to_string(gone);
  // Temporary names are built from a dot, the target's name, ".tmp-", the number of the writing
  // process and a further number. The process number is what tells a leftover from a save that is
  // still going on.
  WriteWholeFile(home.file(".a.ini.tmp-" + dead + "-7"), "half");
  WriteWholeFile(home.file(".b.ini.tmp-" + dead + "-0"), "another file's");
  // Process 1 runs as long as the system does, so this file has a living owner and must be left
  // alone.
  WriteWholeFile(home.file(".a.ini.tmp-1-0"), "a running process's");
  Spec spec(home.file("a.ini"));
  QkFileInfo* f = CreateFileQk(spec, QK_WRITE, 0, 0);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(CloseFileQk(f), 1);
  // Saving a.ini clears the dead leftover of a.ini alone. The one of b.ini is just as dead, but
  // belongs to another target and waits for the sweep of the folder.
  EXPECT_EQ(FolderNames(home.path()),
            (std::vector<std::string>{".a.ini.tmp-1-0", ".b.ini.tmp-" + dead + "-0", "a.ini"}));
  // The start of the library sweeps the whole user folder.
  QkRemoveStaleTempFilesQk(spec, 0);  // a file, not a folder: nothing happens
  Spec folder(home.path());
  QkRemoveStaleTempFilesQk(folder, 0);
  // The folder sweep takes dead leftovers whatever their target, and still spares the one whose
  // process is running.
  EXPECT_EQ(FolderNames(home.path()), (std::vector<std::string>{".a.ini.tmp-1-0", "a.ini"}));
}

TEST(QkSafeWrite, TargetChangesOnlyWhenCloseCommits) {
  TempHome home;
  const std::string target = home.file("doc.qzr");
  WriteWholeFile(target, "OLD");
  Spec spec(target);

  QkFileInfo* f = CreateFileQk(spec, QK_WRITE, 0, 0);
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(GetFileSpecOfQk(f), spec.s);  // the target, not the temporary file
  ASSERT_TRUE(WriteFileQk(f, "NEW CONTENT", 11));
  EXPECT_EQ(SeekFileQk(f, 0, QK_SEEK_CURRENT), 11);
  // The new bytes are in a temporary file next to the target, so a reader keeps finding the old
  // text until the close.
  EXPECT_EQ(ReadWholeFile(target), "OLD");
  std::vector<std::string> during = FolderNames(home.path());
  ASSERT_EQ(during.size(), 2u);
  // Only the part up to the process number is compared, as the number after it is not fixed. The
  // leading dot sorts before "d", which puts the temporary file first in the list.
  const std::string prefix = ".doc.qzr.tmp-" + std::to_string(getpid()) + "-";
  EXPECT_EQ(during[0].compare(0, prefix.size(), prefix), 0) << during[0];
  // Discarding gives up the save: the temporary file goes and the target is not touched.
  DiscardFileQk(f);
  EXPECT_EQ(ReadWholeFile(target), "OLD");
  EXPECT_EQ(FolderNames(home.path()), std::vector<std::string>{"doc.qzr"});

  f = OpenFileQk(spec, QK_WRITE);  // the same as creating
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(FPutStringQk(f, "NEW"));
  EXPECT_EQ(ReadWholeFile(target), "OLD");
  EXPECT_EQ(CloseFileQk(f), 1);
  EXPECT_EQ(ReadWholeFile(target), "NEW\n");
  EXPECT_EQ(FolderNames(home.path()), std::vector<std::string>{"doc.qzr"});
}

TEST(QkSafeWrite, NewFileAppearsOnlyAtClose) {
  TempHome home;
  Spec spec(home.file("fresh.txt"));
  QkFileInfo* f = CreateFileQk(spec, QK_WRITE, QK_FOURCC('T', 'E', 'X', 'T'), 0);
  ASSERT_NE(f, nullptr);
  // A target that did not exist must not show up as an empty or half-written file while it is
  // being saved.
  EXPECT_FALSE(FileExistsQk(spec));
  ASSERT_TRUE(WriteFileQk(f, "hi", 2));
  EXPECT_EQ(CloseFileQk(f), 1);
  EXPECT_EQ(ReadWholeFile(home.file("fresh.txt")), "hi");
}

TEST(QkSafeWrite, FailedSeekLeavesTheOldFile) {
  TempHome home;
  const std::string target = home.file("doc.qzr");
  WriteWholeFile(target, "OLD");
  Spec spec(target);
  QkFileInfo* f = CreateFileQk(spec, QK_WRITE, 0, 0);
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(WriteFileQk(f, "NEW", 3));
  // A place before the start of the file cannot be reached. The call returns -1, and the error
  // sticks to the open file.
  EXPECT_EQ(SeekFileQk(f, -100, QK_SEEK_START), -1);
  ASSERT_TRUE(WriteFileQk(f, "MORE", 4));  // later writes succeeding do not clear the error
  // Data written after a failed seek may be in the wrong place, so the close reports 0, drops the
  // temporary file and keeps the old text.
  EXPECT_EQ(CloseFileQk(f), 0);
  EXPECT_EQ(ReadWholeFile(target), "OLD");
  EXPECT_EQ(FolderNames(home.path()), std::vector<std::string>{"doc.qzr"});
}

// Writes beyond a small file-size limit fail with EFBIG, as on a full disk; the library
// itself keeps SIGXFSZ from ending the process.
class FileSizeLimit {
 public:
  // Only the soft limit is lowered. The hard one stays as it was, which lets the destructor raise
  // the soft limit again without special rights. The limit holds for the whole process, so objects
  // of this class are kept in narrow blocks.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit small = old_;
    small.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &small);
  }
  ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &old_); }

 private:
  rlimit old_{};
};

TEST(QkSafeWrite, FailedWriteLeavesTheOldFile) {
  TempHome home;
  const std::string target = home.file("big.qzr");
  WriteWholeFile(target, "OLD");
  Spec spec(target);
  const std::vector<char> block(64 * 1024, 'n');
  {
    QkFileInfo* f = CreateFileQk(spec, QK_WRITE, 0, 0);
    ASSERT_NE(f, nullptr);
    FileSizeLimit limit(4096);
    bool allWritten = true;
    // The write stands before the && so that it is tried for every block, even after one has
    // failed. Four blocks of 65536 bytes go far past the limit of 4096.
    for (int i = 0; i < 4; ++i) allWritten = WriteFileQk(f, block.data(), static_cast<LONG>(block.size())) && allWritten;
    EXPECT_FALSE(allWritten);
    // The limit still holds here. The failure of the earlier writes has to be remembered up to the
    // close, which must not commit a shortened file.
    EXPECT_EQ(CloseFileQk(f), 0);
  }
  EXPECT_EQ(ReadWholeFile(target), "OLD");
  EXPECT_EQ(FolderNames(home.path()), std::vector<std::string>{"big.qzr"});

  // A failure only seen when the buffer is flushed at close counts as well.
  {
    QkFileInfo* f = CreateFileQk(spec, QK_WRITE, 0, 0);
    ASSERT_NE(f, nullptr);
    // Two bytes allowed for four written: the write itself succeeds, and the failure comes when
    // the close flushes the buffer.
    FileSizeLimit limit(2);
    ASSERT_TRUE(WriteFileQk(f, "four", 4));  // still in the buffer
    EXPECT_EQ(CloseFileQk(f), 0);
  }
  EXPECT_EQ(ReadWholeFile(target), "OLD");
  EXPECT_EQ(FolderNames(home.path()), std::vector<std::string>{"big.qzr"});
}

TEST(QkSafeWrite, ReplacementKeepsThePermissions) {
  TempHome home;
  const std::string target = home.file("private.ini");
  WriteWholeFile(target, "a=1\n");
  // The save puts a new file in the target's place, and a new file would get the usual creation
  // mode. Without copying the old mode, a private settings file could become readable to others.
  chmod(target.c_str(), 0600);
  Spec spec(target);
  QkFileInfo* f = CreateFileQk(spec, QK_WRITE, 0, 0);
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(FPutStringQk(f, "a=2"));
  ASSERT_EQ(CloseFileQk(f), 1);
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// ---------------------------------------------------------------------------------------
// Lines
// ---------------------------------------------------------------------------------------
std::vector<std::string> ReadLines(const std::string& content, int size) {
  TempHome home;
  WriteWholeFile(home.file("lines.txt"), content);
  Spec spec(home.file("lines.txt"));
  QkFileInfo* f = OpenFileQk(spec, QK_READ);
  std::vector<std::string> lines;
  if (!f) {
    ADD_FAILURE() << "cannot open";
    return lines;
  }
  // Eight bytes more than the library is told about, filled with "#". A line that ran over would
  // then measure at least size here, instead of damaging other memory.
  std::vector<char> buffer(size + 8, '#');
  while (FGetStringQk(f, buffer.data(), size)) {
    size_t len = strnlen(buffer.data(), buffer.size());
    EXPECT_LT(len, static_cast<size_t>(size)) << "line overran the buffer";
    lines.emplace_back(buffer.data(), len);
    // Ends the loop should the reader keep returning lines without getting to the end; the
    // comparison in the caller then fails.
    if (lines.size() > 100) break;
  }
  // For an empty file the buffer still holds its "#" unless the call that reported the end wrote
  // the terminator, so this proves that it did.
  EXPECT_EQ(buffer[0], '\0');  // an empty text at the end
  CloseFileQk(f);
  return lines;
}

TEST(QkLines, LineEndsCutsAndTheLastLine) {
  using L = std::vector<std::string>;
  // The size counts the terminating zero: with 8, "this line is long" is cut to the 7 characters
  // "this li", and the rest is skipped so that "next" is the line after it. A CR goes only
  // together with an LF, even where it would be the last byte to fit. With size 1 each line still
  // counts, but as an empty text.
  const struct {
    const char* name;
    std::string content;
    int size;
    L lines;
  } cases[] = {
      {"lf and crlf", "one\r\ntwo\n\nthree\r\n", 64, L{"one", "two", "", "three"}},
      {"last line without newline", "a\nlast", 64, L{"a", "last"}},
      {"empty file", "", 64, L{}},
      {"just a newline", "\n", 64, L{""}},
      {"cut and rest skipped", "this line is long\r\nnext\n", 8, L{"this li", "next"}},
      {"exactly fits before crlf", "abcdefg\r\nh\n", 8, L{"abcdefg", "h"}},
      {"crlf where the cr would fill the buffer", "abcdef\r\nh", 8, L{"abcdef", "h"}},
      {"long last line", "0123456789", 4, L{"012"}},
      {"lone cr stays", "a\rb\n", 64, L{"a\rb"}},
      {"size one", "xy\nz\n", 1, L{"", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadLines(c.content, c.size), c.lines) << c.name;
}

TEST(QkLines, AByteOrderMarkAtTheStartIsNoPartOfTheFirstLine) {
  using L = std::vector<std::string>;
  const std::string bom = "\xEF\xBB\xBF";
  // Just the three whole bytes at the very start are dropped. When the first one or two match and
  // the next does not, those already looked at have to be given back as text. A file of nothing
  // but the mark has no lines.
  const struct {
    const char* name;
    std::string content;
    L lines;
  } cases[] = {
      {"mark, crlf", bom + "// header\r\nkey=1\r\n", L{"// header", "key=1"}},
      {"only the mark", bom, L{}},
      {"a mark later is text", "a\n" + bom + "b\n", L{"a", bom + "b"}},
      {"half a mark is text", "\xEF\xBBx\n", L{"\xEF\xBBx"}},
      {"a first byte like the mark's", "\xEFz\n", L{"\xEFz"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadLines(c.content, 64), c.lines) << c.name;
}

TEST(QkLines, WholeLinesOfAnyLength) {
  TempHome home;
  const std::string longLine(100000, 'p');
  WriteWholeFile(home.file("long.txt"), "\xEF\xBB\xBF" + longLine + "\r\nnext\nlast");
  Spec spec(home.file("long.txt"));
  QkFileInfo* f = OpenFileQk(spec, QK_READ);
  ASSERT_NE(f, nullptr);
  // Not a length a line can have, so the check below proves that the call set it.
  LONG length = -1;
  const char* line = FGetLineQk(f, &length);
  ASSERT_NE(line, nullptr);
  // Neither the mark before the line nor the CRLF after it is counted.
  EXPECT_EQ(length, 100000);
  EXPECT_EQ(std::string(line), longLine);
  line = FGetLineQk(f, &length);
  ASSERT_NE(line, nullptr);
  EXPECT_STREQ(line, "next");
  line = FGetLineQk(f, &length);
  ASSERT_NE(line, nullptr);
  EXPECT_STREQ(line, "last");
  EXPECT_EQ(FGetLineQk(f, &length), nullptr);
  // The end gives null and also sets the length to 0, so the 4 of "last" does not linger.
  EXPECT_EQ(length, 0);
  // Back at the start the mark is passed over again.
  ASSERT_EQ(SeekFileQk(f, 0, QK_SEEK_START), 0);
  line = FGetLineQk(f, &length);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(length, 100000);
  CloseFileQk(f);
}

TEST(QkLines, PutStringWritesTextAndNewline) {
  TempHome home;
  Spec spec(home.file("out.txt"));
  QkFileInfo* f = CreateFileQk(spec, QK_WRITE, 0, 0);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(FPutStringQk(f, "[Section]"));
  EXPECT_TRUE(FPutStringQk(f, ""));
  EXPECT_TRUE(FPutStringQk(f, "k=v"));
  // Lines read back from the file being written.
  EXPECT_EQ(SeekFileQk(f, 0, QK_SEEK_START), 0);
  char line[32];
  ASSERT_TRUE(FGetStringQk(f, line, sizeof line));
  EXPECT_STREQ(line, "[Section]");
  // The position is near the start after the read, yet the close must commit the whole text and
  // not cut it off there.
  EXPECT_EQ(CloseFileQk(f), 1);
  // The empty string gave a newline of its own, which is the blank line in the middle.
  EXPECT_EQ(ReadWholeFile(home.file("out.txt")), "[Section]\n\nk=v\n");
}

// ---------------------------------------------------------------------------------------
// Folder walks
// ---------------------------------------------------------------------------------------
struct Seen {
  std::string root;
  std::vector<std::string> files;  // relative to root
  std::vector<ULONG> types;
  // Negative means go on to the end; otherwise it is the number of files after which Collect asks
  // the walk to stop.
  int stopAfter = -1;
};

// Callback for EnumFilesQk: notes the file and its type, then returns non-zero to go on or 0 to
// stop.
int Collect(QkFileSpec file, ULONG type, void* user) {
  auto* seen = static_cast<Seen*>(user);
  std::string path = FileSpecToDosQk(file);
  // Cuts off the root and its slash: with root "/t", "/t/sub/a.txt" is noted as "sub/a.txt". A
  // path that does not start that way is marked, so a walk that left the root fails the
  // comparison.
  seen->files.push_back(path.compare(0, seen->root.size() + 1, seen->root + "/") == 0
                            ? path.substr(seen->root.size() + 1)
                            : "OUTSIDE:" + path);
  seen->types.push_back(type);
  // Tested after the file is noted, so the file that stops the walk is in the list: with stopAfter
  // 4 the first three return 1 and the fourth returns 0.
  return seen->stopAfter < 0 || static_cast<int>(seen->files.size()) < seen->stopAfter;
}

// Gives each test a fresh small tree and an empty record. The empty folder is there to show that
// folders themselves are not reported.
class QkEnum : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"sub/deep", "sub/empty", "zz"}) fs::create_directories(home.file(dir));
    // Made out of name order on purpose, so a sorted result has to come from the walk and not from
    // the order of creation.
    for (const char* f : {"b.txt", "a.qfx", "m.mov", "sub/q.ini", "sub/a.txt", "sub/deep/x.png", "zz/last.avi"})
      WriteWholeFile(home.file(f), "x");
    seen.root = home.path();
  }
  TempHome home;
  Seen seen;
};

TEST_F(QkEnum, FilesOnlySortedByName) {
  Spec root(home.path());
  // With 0 as the last argument the folders "sub" and "zz" are neither entered nor listed.
  EXPECT_EQ(EnumFilesQk(root, Collect, &seen, 0), 1);
  EXPECT_EQ(seen.files, (std::vector<std::string>{"a.qfx", "b.txt", "m.mov"}));
}

TEST_F(QkEnum, RecursiveWalkIsDepthFirstInNameOrder) {
  Spec root(home.path());
  EXPECT_EQ(EnumFilesQk(root, Collect, &seen, 1), 1);
  // Files and folders take their turn in one common order: "deep" is entered between "a.txt" and
  // "q.ini", not after the files of "sub".
  EXPECT_EQ(seen.files, (std::vector<std::string>{"a.qfx", "b.txt", "m.mov", "sub/a.txt", "sub/deep/x.png",
                                                  "sub/q.ini", "zz/last.avi"}));
}

TEST_F(QkEnum, CallbackReturningZeroStopsTheWalk) {
  Spec root(home.path());
  seen.stopAfter = 4;
  // Being stopped by the callback is no failure, so the result is still 1. The fourth file lies
  // inside "sub", and "zz" is missing from the list: the stop ends the outer walk too, not just
  // the folder it happened in.
  EXPECT_EQ(EnumFilesQk(root, Collect, &seen, 1), 1);
  EXPECT_EQ(seen.files, (std::vector<std::string>{"a.qfx", "b.txt", "m.mov", "sub/a.txt"}));
}

TEST_F(QkEnum, UnreadableFolderGivesZero) {
  Spec missing(home.file("missing"));
  // Zero is kept for a root that cannot be listed, whether it is missing or, as below, a plain
  // file. The callback is not called in either case.
  EXPECT_EQ(EnumFilesQk(missing, Collect, &seen, 1), 0);
  Spec file(home.file("b.txt"));
  EXPECT_EQ(EnumFilesQk(file, Collect, &seen, 0), 0);
  EXPECT_TRUE(seen.files.empty());
}

TEST_F(QkEnum, LinkedFoldersAreNotEnteredLinkedFilesAreListed) {
  ASSERT_EQ(symlink("..", home.file("sub/up").c_str()), 0);         // a loop back to the root
  ASSERT_EQ(symlink("deep", home.file("sub/alias").c_str()), 0);    // a second way into deep
  ASSERT_EQ(symlink("q.ini", home.file("sub/r.ini").c_str()), 0);   // a linked file
  ASSERT_EQ(symlink("gone", home.file("sub/dangling").c_str()), 0);
  Spec root(home.file("sub"));
  seen.root = home.file("sub");
  EXPECT_EQ(EnumFilesQk(root, Collect, &seen, 1), 1);
  // The linked file is listed under the link's own name, "r.ini". The dangling link is left out,
  // and nothing appears below "up" or "alias", so the loop cannot catch the walk and "x.png" is
  // met once.
  EXPECT_EQ(seen.files, (std::vector<std::string>{"a.txt", "deep/x.png", "q.ini", "r.ini"}));
}

TEST_F(QkEnum, TypesFromTheExtensionIgnoringCase) {
  // A folder of its own, since the files of the fixture's tree would mix with the table.
  TempHome types;
  // The rows must stay in name order, because the loop below matches them with the sorted walk by
  // index; the leading letters a to p see to that. Only the last extension counts: "n.tar.so" has
  // the type of ".so", while "o.so.1" and "p.txt.bak" are unknown.
  const struct {
    const char* name;
    ULONG type;
  } cases[] = {
      {"a.qfx", QK_FOURCC('Q', 'F', 'X', ' ')},  {"b.QFX", QK_FOURCC('Q', 'F', 'X', ' ')},
      {"c.8bf", QK_FOURCC('8', 'B', 'F', ' ')},  {"d.8BM", QK_FOURCC('8', 'B', 'F', 'M')},
      {"e.aex", QK_FOURCC('A', 'E', 'X', ' ')},  {"f.so", QK_FOURCC('Q', 'F', 'X', ' ')},
      {"g.TXT", QK_FOURCC('T', 'E', 'X', 'T')},  {"h.ini", QK_FOURCC('T', 'E', 'X', 'T')},
      {"i.Png", QK_FOURCC('P', 'N', 'G', 'f')},  {"j.mov", QK_FOURCC('M', 'o', 'o', 'V')},
      {"k.avi", QK_FOURCC('V', 'f', 'W', ' ')},  {"l.dat", QK_FOURCC('?', '?', '?', '?')},
      {"m", QK_FOURCC('?', '?', '?', '?')},      {"n.tar.so", QK_FOURCC('Q', 'F', 'X', ' ')},
      {"o.so.1", QK_FOURCC('?', '?', '?', '?')}, {"p.txt.bak", QK_FOURCC('?', '?', '?', '?')},
  };
  // The files are empty, so the type can come from nothing but the name.
  for (const auto& c : cases) WriteWholeFile(types.file(c.name), "");
  Seen got;
  got.root = types.path();
  Spec root(types.path());
  ASSERT_EQ(EnumFilesQk(root, Collect, &got, 0), 1);
  // Stops the test on a different count, because the loop below indexes the results by the table's
  // length.
  ASSERT_EQ(got.files.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(got.files[i], cases[i].name);
    EXPECT_EQ(got.types[i], cases[i].type) << cases[i].name;
  }
}

// ---------------------------------------------------------------------------------------
// Scratch folder
// ---------------------------------------------------------------------------------------
TEST(QkScratch, KeepsItsOwnCopy) {
  {
    // The inner block frees this spec at its end, so the check after it reads the library's text
    // when the caller's is no longer there.
    Spec dir("/tmp/velmo-scratch");
    SetScratchDirQk(dir);
    ASSERT_NE(GetScratchDirQk(), nullptr);
    EXPECT_NE(GetScratchDirQk(), dir.s);
  }
  EXPECT_STREQ(GetScratchDirQk(), "/tmp/velmo-scratch");  // the original is gone
  // Null clears the setting, which also keeps this folder from staying set for later tests in the
  // process.
  SetScratchDirQk(nullptr);
  EXPECT_EQ(GetScratchDirQk(), nullptr);
}

}  // namespace
