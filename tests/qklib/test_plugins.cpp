// Plug-in modules: the resource section read from the ELF file, loading a module and its
// entry, and work run in a child process that may crash, hang or lie about its answer.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qklib.h"
#include "qk_drive.h"
#include "support/testenv.h"

namespace {

// The path comes from a macro set by the build, so the tests load the modules built along with
// them.
const std::string kEffects = std::string(VELMO_TEST_PLUGINS) + "/effects/";
const std::string kBroken = std::string(VELMO_TEST_PLUGINS) + "/broken/";

// Holds a file spec for the length of a scope. The QkPlugin values in these tests borrow the raw
// spec, so the Spec must outlive them.
struct Spec {
  QkFileSpec spec;
  explicit Spec(const std::string& path) : spec(MakeFileSpecQk(path.c_str())) {}
  ~Spec() { FreeFileSpecQk(spec); }
};

std::string Bytes(const std::string& path) { return velmotest::ReadWholeFile(path); }

// --- Resources ------------------------------------------------------------------------------

TEST(QkResources, AModuleDeclaresItsInterfaceResource) {
  Spec blur(kEffects + "blur.so");
  QkResources* r = BeginResourceAccessQk(blur.spec);
  ASSERT_NE(r, nullptr) << PluginErrorQk();
  EXPECT_EQ(ResourcesLittleEndianQk(r), 1);
  const ULONG qfx = QK_FOURCC('Q', 'F', 'X', ' ');
  EXPECT_EQ(CountResourcesQk(r, qfx), 1);
  EXPECT_EQ(CountResourcesQk(r, QK_FOURCC('P', 'i', 'P', 'L')), 0);
  LONG length = 0;
  ULONG id = 0;
  const UBYTE* data = GetResourceQk(r, qfx, 1, &length, &id);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(length, 64);  // interface version, 60 bytes of entry name
  EXPECT_EQ(id, 1u);
  // Copied out rather than read through a cast, because the resource's bytes need not be aligned
  // for a 32-bit integer.
  uint32_t version = 0;
  memcpy(&version, data, 4);
  EXPECT_EQ(version, 1u);
  EXPECT_EQ(data[4], 0) << "the default entry";
  // Resources are counted from 1, so with a single one both 2 and 0 lie outside and give null.
  EXPECT_EQ(GetResourceQk(r, qfx, 2, &length, &id), nullptr);
  EXPECT_EQ(GetResourceQk(r, qfx, 0, &length, &id), nullptr);
  EndResourceAccessQk(r);
}

TEST(QkResources, ResourcesOfOneTypeAreNumberedInTheirOrder) {
  Spec foreign(kEffects + "foreign.so");
  QkResources* r = BeginResourceAccessQk(foreign.spec);
  ASSERT_NE(r, nullptr) << PluginErrorQk();
  const ULONG pipl = QK_FOURCC('P', 'i', 'P', 'L');
  ASSERT_EQ(CountResourcesQk(r, pipl), 3);
  for (LONG i = 1; i <= 3; ++i) {
    ULONG id = 0;
    LONG length = 0;
    ASSERT_NE(GetResourceQk(r, pipl, i, &length, &id), nullptr);
    // The index and the id are different numbers: indexes 1 to 3 carry the ids 16000 to 16002.
    EXPECT_EQ(id, 16000u + (ULONG)i - 1);
    EXPECT_GT(length, 8);
  }
  EndResourceAccessQk(r);

  Spec pimi(kEffects + "foreign_pimi.so");
  r = BeginResourceAccessQk(pimi.spec);
  ASSERT_NE(r, nullptr) << PluginErrorQk();
  EXPECT_EQ(CountResourcesQk(r, QK_FOURCC('8', 'B', 'F', 'M')), 2);
  // Starts at -1, so a length that was not filled in cannot pass for a real one.
  LONG length = -1;
  const UBYTE* title = GetResourceQk(r, QK_FOURCC('8', 'B', 'F', 'M'), 1, &length, nullptr);
  ASSERT_NE(title, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(title), "&Twirl");
  // Six characters and the closing zero byte, which counts as part of the resource.
  EXPECT_EQ(length, 7);
  // A resource of no bytes is still there.
  EXPECT_NE(GetResourceQk(r, QK_FOURCC('P', 'i', 'M', 'I'), 2, &length, nullptr), nullptr);
  // A length of zero with a pointer that is not null is how an empty resource differs from an
  // absent one.
  EXPECT_EQ(length, 0);
  EndResourceAccessQk(r);
}

// A copy of blur.so with its resource section's bytes changed at an offset from the magic.
std::string PatchedModule(velmotest::TempHome& home, const std::string& name, size_t offset, const std::string& with) {
  std::string bytes = Bytes(kEffects + "blur.so");
  const size_t at = bytes.find("VELMORES");
  // Not fatal, because the ASSERT macros return without a value and this function has to return a
  // string.
  EXPECT_NE(at, std::string::npos);
  // As many bytes are replaced as are put in, so the rest of the file keeps its offsets and the
  // patched field is the one thing wrong with it.
  bytes.replace(at + offset, with.size(), with);
  const std::string path = home.file(name);
  velmotest::WriteWholeFile(path, bytes);
  return path;
}

TEST(QkResources, FilesThatDoNotKeepToTheLayoutAreRefusedWithTheReason) {
  velmotest::TempHome home;
  const std::string truncated = home.file("truncated.so");
  // 200 bytes hold the whole ELF header, which is 64 bytes long in a 64-bit file, but not the
  // section table it points to.
  velmotest::WriteWholeFile(truncated, Bytes(kEffects + "blur.so").substr(0, 200));
  const std::string badMagic = PatchedModule(home, "magic.so", 0, "VELMOXXX");
  // The length is given explicitly because a plain literal would end at its first zero byte.
  // Offset 8 holds the version, low byte first.
  const std::string badVersion = PatchedModule(home, "version.so", 8, std::string("\x02\0\0\0", 4));
  // The count at offset 12, low byte first: 0x1388 is 5000.
  const std::string tooMany = PatchedModule(home, "many.so", 12, std::string("\x88\x13\0\0", 4));  // 5000
  // Offset 24 holds a resource's length; 0x00010000 is 65536, more than the section contains.
  const std::string tooLong = PatchedModule(home, "long.so", 24, std::string("\0\0\x01\0", 4));  // 65536 bytes
  const struct {
    std::string path;
    const char* why;
  } cases[] = {
      {kBroken + "not_elf.so", "not an ELF file"},
      {kBroken + "broken_no_resources.so", "no .velmo_resources section"},
      {kBroken + "broken_bad_resources.so", "longer than the section holds"},
      {truncated, "no section table"},
      {badMagic, "does not begin with VELMORES"},
      {badVersion, "layout version 2"},
      {tooMany, "claims 5000 resources"},
      {tooLong, "longer than the section holds"},
      {home.file("missing.so"), "cannot be opened"},
      {home.path(), "not a regular file"},
  };
  for (const auto& c : cases) {
    Spec s(c.path);
    QkResources* r = BeginResourceAccessQk(s.spec);
    EXPECT_EQ(r, nullptr) << c.path;
    // Called with null here, which it must accept, and it must leave the error text in place for
    // the next check.
    EndResourceAccessQk(r);
    EXPECT_NE(std::string(PluginErrorQk()).find(c.why), std::string::npos) << c.path << ": " << PluginErrorQk();
  }
}

// --- Loading --------------------------------------------------------------------------------

TEST(QkPlugins, AModuleIsLoadedOnceWhateverItIsCalled) {
  velmotest::TempHome home;
  const std::string link = home.file("alias.so");
  // Two paths to one file: the module has to be recognised by what it is, not by the name it was
  // asked for.
  ASSERT_EQ(symlink((kEffects + "colormatrix.so").c_str(), link.c_str()), 0);
  Spec real(kEffects + "colormatrix.so"), alias(link);
  // A writable array, since a string literal cannot be passed where a non-const char pointer is
  // wanted.
  char report[] = "VelmoTestColorMatrixReport";
  QkPlugin a{real.spec, QK_PLUGIN_OWN | QK_PLUGIN_NATIVE_ENTRY, report};
  QkPlugin b{alias.spec, QK_PLUGIN_OWN | QK_PLUGIN_NATIVE_ENTRY, report};
  void* first = LoadPluginQk(&a, 1);
  ASSERT_NE(first, nullptr) << PluginErrorQk();
  EXPECT_EQ(LoadPluginQk(&b, 1), first) << "one module, one copy of its data";
  // Without a name the default entry is looked up, so the same module gives another address than
  // the named one.
  QkPlugin entry{real.spec, QK_PLUGIN_OWN, nullptr};
  void* main = LoadPluginQk(&entry, 0);
  EXPECT_NE(main, nullptr);
  EXPECT_NE(main, first);
  PluginIdleQk(&a, 1);
  PluginIdleQk(&b, 1);
  // Idle modules stay loaded: what they handed out stays valid.
  EXPECT_EQ(LoadPluginQk(&a, 0), first);
}

TEST(QkPlugins, ModulesThatCannotBeLoadedSayWhy) {
  const struct {
    std::string path;
    const char* why;
  } cases[] = {
      {kBroken + "broken_missing_symbol.so", "velmo_no_such_function_anywhere"},
      {kBroken + "broken_no_entry.so", "has no entry procedure VelmoEffectMain"},
      {kBroken + "not_elf.so", "cannot be loaded"},
      {kBroken + "filter.8bf", "cannot be loaded"},
  };
  std::vector<std::string> trace;
  // Collects the trace lines, one of which is expected for each failed load. The sink points at
  // the local vector and is removed before that goes out of scope.
  QkSetTraceSinkQk([](void* user, const char* line) { static_cast<std::vector<std::string>*>(user)->push_back(line); },
                   &trace);
  for (const auto& c : cases) {
    Spec s(c.path);
    QkPlugin p{s.spec, QK_PLUGIN_OWN | QK_PLUGIN_NATIVE_ENTRY, nullptr};
    EXPECT_EQ(LoadPluginQk(&p, 1), nullptr) << c.path;
    EXPECT_NE(std::string(PluginErrorQk()).find(c.why), std::string::npos) << c.path << ": " << PluginErrorQk();
  }
  QkSetTraceSinkQk(nullptr, nullptr);
  ASSERT_EQ(trace.size(), 4u);
  // Index 1 is the second case, as the lines come in the order of the loads.
  EXPECT_NE(trace[1].find("broken_no_entry.so has no entry procedure"), std::string::npos) << trace[1];
}

// --- Work in a child ------------------------------------------------------------------------

int gTouched = 0;

// Copies the text into the reply and overwrites its first character with C in a child or P in the
// parent, so the reply itself tells where the work ran. Text that does not fit gives -1.
LONG Answer(void* data, void* reply, LONG capacity) {
  gTouched = 1;
  const char* text = static_cast<const char*>(data);
  const LONG n = (LONG)strlen(text) + 1;
  if (n > capacity) return -1;
  memcpy(reply, text, (size_t)n);
  reinterpret_cast<char*>(reply)[0] = QkInChildQk() ? 'C' : 'P';
  return n;
}

LONG Abort(void*, void*, LONG) { abort(); }
// Ends at once without exit handlers or flushing, so output the child inherited in its buffers is
// not printed a second time.
LONG ExitThree(void*, void*, LONG) { _exit(3); }
LONG Spin(void*, void*, LONG) {
  // The volatile variable is read on each pass, which keeps the compiler from dropping the endless
  // loop.
  for (volatile int spin = 1; spin;) {
  }
  return 0;
}
// Claims one byte more than the reply can hold, without writing anything.
LONG TooMuch(void*, void*, LONG capacity) { return capacity + 1; }

void RecordThread(LONG, LONG, void* data) {
  // The set has no lock: it relies on the parts running one after another on a single thread, as
  // they do in the child.
  auto* ids = static_cast<std::set<std::thread::id>*>(data);
  ids->insert(std::this_thread::get_id());
}
LONG ForkInChild(void*, void* reply, LONG) {
  std::set<std::thread::id> ids;
  // Asks for eight parts; the number of different thread ids among them is the answer sent back.
  MPForkQk(RecordThread, &ids, 8);
  const LONG distinct = (LONG)ids.size();
  memcpy(reply, &distinct, sizeof distinct);
  return sizeof distinct;
}

TEST(QkChild, TheChildsAnswerComesBackAndItsStateStaysThere) {
  char reply[64] = {};
  LONG length = -1, detail = -1;
  char text[] = "xanswered";
  EXPECT_EQ(RunInChildQk(Answer, text, reply, sizeof reply, 5000, &length, &detail), QK_CHILD_DONE);
  // Nine characters and the closing zero byte.
  EXPECT_EQ(length, 10);
  EXPECT_STREQ(reply, "Canswered");
  // Answer sets this to 1, but in the child's copy of memory, so the parent still sees 0.
  EXPECT_EQ(gTouched, 0) << "the child's globals are its own";
  EXPECT_EQ(QkInChildQk(), 0);
  // Forks in the child run on its one thread: the pool's threads did not come along.
  LONG distinct = 0;
  ASSERT_EQ(RunInChildQk(ForkInChild, nullptr, &distinct, sizeof distinct, 5000, &length, &detail), QK_CHILD_DONE);
  EXPECT_EQ(distinct, 1);
}

TEST(QkChild, AChildThatDiesHangsOrLiesGivesNoAnswer) {
  const struct {
    QkChildWork work;
    LONG status;
    LONG detail;
  } cases[] = {
      {Abort, QK_CHILD_CRASHED, SIGABRT},
      {ExitThree, QK_CHILD_EXITED, 3},
      {Spin, QK_CHILD_TIMED_OUT, 0},
      {TooMuch, QK_CHILD_EXITED, 0},
  };
  for (const auto& c : cases) {
    char reply[16];
    // A known fill, so a reply written in spite of the failure would show.
    memset(reply, 'z', sizeof reply);
    LONG length = -1, detail = -1;
    // The 300 ms are there for Spin, which ends no other way; the other three finish by
    // themselves. TooMuch answers 17 for a capacity of 16 and is reported as exited with detail 0,
    // not as done.
    EXPECT_EQ(RunInChildQk(c.work, nullptr, reply, sizeof reply, 300, &length, &detail), c.status);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(detail, c.detail);
    EXPECT_EQ(reply[0], 'z') << "nothing was written";
  }
}

// The driver's value comes before the environment's, which comes before the default of 10000 ms.
// Each is looked up at the call, so a change takes effect at once.
TEST(QkChild, TheWaitIsTheDriversOrTheEnvironmentsOrTenSeconds) {
  EXPECT_EQ(QkChildTimeoutQk(), 10000);
  setenv("VELMO_PROBE_TIMEOUT_MS", "2500", 1);
  EXPECT_EQ(QkChildTimeoutQk(), 2500);
  QkSetChildTimeoutQk(120);
  EXPECT_EQ(QkChildTimeoutQk(), 120);
  // Zero withdraws the driver's value. The variable is removed as well, so later tests in this
  // process wait the default time.
  QkSetChildTimeoutQk(0);
  unsetenv("VELMO_PROBE_TIMEOUT_MS");
  EXPECT_EQ(QkChildTimeoutQk(), 10000);
}

}  // namespace
