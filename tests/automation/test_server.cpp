// The server object's methods called as the bus calls them, on documents made here, and the
// registration the program writes at every start, without a bus.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "app/startup.h"
#include "automation/automation.h"
#include "automation/server.h"
#include "core/changes.h"
#include "document/document.h"
#include "qk_drive.h"
#include "support/testdocs.h"
#include "support/testenv.h"

namespace {

// The listener in SetUp captures nothing, so it reaches the running test's log through this
// pointer. It is set before the listener is added and cleared after the listener is removed.
std::vector<ULONG>* gPosted = nullptr;

// Gives each test its own server and a log of the change flags that reach a listener. The listener
// hears them without the tests dispatching anything themselves, so the log also shows that a
// method has passed its change on by the time it returns.
class Server : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallProgramServices();
    // When this fails, SetUp ends here but TearDown still runs, with the listener still null.
    ASSERT_NE(velmotest::StartLibrary(), nullptr);
    InitChangeHub();
    InitDocumentList();
    gPosted = &posted;
    listener = AddChangeListener([](ULONG flags, void*) { gPosted->push_back(flags); }, nullptr, 0);
  }
  void TearDown() override {
    delete server;
    // The listener goes before the documents close, so closing them adds nothing to the log. The
    // documents in turn close while the library is still up.
    RemoveChangeListener(listener);
    velmotest::CloseEveryDocument();
    CleanUpQk();
    gPosted = nullptr;
  }
  // A document from settings at the rate, with its handle.
  int32_t Made(double rate, LONG frames, const char* name = "doc") {
    // Fields not set here are zero. A name longer than the settings' array is cut to fit, and a
    // document that can't be made gives handle 0, which callers check before they go on.
    NewDocumentSettings s{};
    s.width = 16, s.height = 8, s.frames = frames, s.frameRate = rate;
    snprintf(s.name, sizeof s.name, "%s", name);
    Document* d = CreateDocument(&s);
    return d ? DocumentHandle(d) : 0;
  }

  velmotest::TempHome home;
  AutomationServer* server = new AutomationServer;
  ChangeListener* listener = nullptr;
  std::vector<ULONG> posted;
};

// The frame is the time multiplied by the rate plus a small margin, truncated and then held within
// 0 to 99. At 10000 seconds the product is 299700, which becomes 99; at -2 it is -59.94, which
// becomes 0. The margin matters for 1 / 29.97 * 7, whose product may land just below 7 and would
// otherwise truncate to 6.
TEST_F(Server, SetTimeTakesTheFrameAtTheRateWithinTheDocument) {
  const int32_t doc = Made(29.97, 100);
  ASSERT_NE(doc, 0);
  Document* d = HandleDocument(doc);
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Case {
    double time;
    // The dynamic argument picks the flag that is posted: 0 gives the plain time change, 1 the one
    // for the 3D link.
    LONG dynamic, frame;
    ULONG change;
  } cases[] = {
      {1.0, 0, 29, CHANGE_CURRENT_TIME},  // trunc(29.97 + 0.0001)
      {1.0 / 29.97 * 7, 1, 7, CHANGE_TIME_FROM_3D_LINK},
      {10000.0, 0, 99, CHANGE_CURRENT_TIME},
      {-2.0, 0, 0, CHANGE_CURRENT_TIME},
      {inf, 0, 99, CHANGE_CURRENT_TIME},
      {-inf, 1, 0, CHANGE_TIME_FROM_3D_LINK},
  };
  for (const Case& k : cases) {
    posted.clear();
    EXPECT_EQ(server->SetTime(doc, k.time, k.dynamic), AUTOMATION_OK);
    EXPECT_EQ(d->currentFrame, k.frame) << k.time;
    // currentTime counts frames, not seconds.
    EXPECT_EQ(d->currentTime, (double)k.frame) << k.time;
    EXPECT_EQ(posted, (std::vector<ULONG>{k.change})) << k.time;
    double seconds = -1;
    EXPECT_EQ(server->GetTime(doc, &seconds), AUTOMATION_OK);
    // The time read back is that of the frame, not the time that was set: 1.0 goes in, frame 29 is
    // taken, and 29 / 29.97, about 0.968, comes out.
    EXPECT_DOUBLE_EQ(seconds, k.frame / 29.97) << k.time;
  }
  posted.clear();
  EXPECT_EQ(server->SetTime(doc, nan, 0), AUTOMATION_OK);
  // The last case left the document at frame 0, and it stays there.
  EXPECT_EQ(d->currentFrame, 0);
  EXPECT_TRUE(posted.empty()) << "a time that is no number changes nothing";
}

TEST_F(Server, AHandleOfNoOpenDocumentGivesZerosAndDoesNothing) {
  const int32_t doc = Made(25, 10);
  ASSERT_NE(doc, 0);
  Document* d = HandleDocument(doc);
  // With the changed flag off, the close is expected to go through, after which doc is a handle
  // that once named a document.
  d->flags &= ~DOC_CHANGED;
  ASSERT_EQ(CloseDocument(d), 1);
  // The outputs start at 7 or "x", so a method that returns without writing its result is caught
  // as well as one that writes a wrong one.
  for (int32_t handle : {doc, 0, -1, 123456}) {
    int32_t value = 7;
    double real = 7;
    std::string text = "x";
    EXPECT_EQ(server->GetWidth(handle, &value), AUTOMATION_OK);
    EXPECT_EQ(value, 0);
    value = 7;
    server->GetHeight(handle, &value);
    EXPECT_EQ(value, 0);
    value = 7;
    server->GetFrames(handle, &value);
    EXPECT_EQ(value, 0);
    value = 7;
    server->GetBufferSize(handle, &value);
    EXPECT_EQ(value, 0);
    server->GetFrameRate(handle, &real);
    EXPECT_EQ(real, 0.0);
    real = 7;
    server->GetTime(handle, &real);
    EXPECT_EQ(real, 0.0);
    server->GetName(handle, &text);
    EXPECT_EQ(text, "");
    text = "x";
    server->GetBufferName(handle, &text);
    EXPECT_EQ(text, "");
    double r = 7, g = 7, b = 7;
    server->GetBackgroundColor(handle, &r, &g, &b);
    EXPECT_EQ(r + g + b, 0.0);
    // The argument works both ways: the handle to start from goes in, the next document's handle
    // comes out, and 0 means there is none.
    value = handle;
    server->GetNextDocument(&value);
    EXPECT_EQ(value, 0);
    posted.clear();
    // Calls that would act on a document also answer AUTOMATION_OK for an unknown handle, so the
    // empty log is what shows that nothing was done.
    EXPECT_EQ(server->SetTime(handle, 1.0, 0), AUTOMATION_OK);
    EXPECT_EQ(server->MouseDown(handle, 1, 1), AUTOMATION_OK);
    EXPECT_EQ(server->ClearUVWList(handle), AUTOMATION_OK);
    EXPECT_EQ(server->UVWTransferDone(handle), AUTOMATION_OK);
    EXPECT_TRUE(posted.empty()) << handle;
  }
  int32_t first = 9;
  server->GetFirstDocument(&first);
  EXPECT_EQ(first, 0) << "no document is open";
  // A document made later at the same place in memory is not named by the old handle.
  const int32_t again = Made(25, 10);
  EXPECT_NE(again, doc);
  int32_t width = 0;
  server->GetWidth(doc, &width);
  // The new document is 16 wide, so a 0 here shows that the old handle did not reach it.
  EXPECT_EQ(width, 0);
}

// The limit counts characters, not bytes. Each group of three characters takes 2 + 3 + 1 = 6
// bytes, so 255 characters are 85 groups or 510 bytes. A cut at 255 bytes would fall after 42
// groups, an é and the first byte of a ✓, leaving broken UTF-8.
TEST_F(Server, NamesAreCutAtTwoHundredAndFiftyFiveCharactersNeverInOne) {
  std::string longName;
  for (int i = 0; i < 100; ++i) longName += "é✓x";  // 300 characters, 600 bytes
  const int32_t doc = Made(25, 1);
  ASSERT_NE(doc, 0);
  Document* d = HandleDocument(doc);
  // The name is replaced in the document itself, with the library's own free and allocate calls.
  // The node's name has to follow, or it could keep pointing at the freed text.
  FreeMemoryQk(d->name);
  d->name = static_cast<char*>(AllocMemoryQk((LONG)longName.size() + 1, 0));
  memcpy(d->name, longName.c_str(), longName.size() + 1);
  d->node.ln_Name = d->name;
  std::string name;
  server->GetName(doc, &name);
  std::string expected;
  for (int i = 0; i < 85; ++i) expected += "é✓x";
  EXPECT_EQ(name, expected.substr(0, 255 / 3 * 6));
  EXPECT_EQ(name.size(), 510u);
  int32_t value = 0;
  EXPECT_EQ(server->Test("anything", &value), AUTOMATION_OK);
  EXPECT_EQ(value, 0x12345678);
}

// ---------------------------------------------------------------------------------------
// Registration

std::string Registry(const std::string& program, const std::string& folder) {
  // The library id serves both as a key and as the value of the interface's TypeLib entry, so it
  // is spelled once.
  const std::string lib = "{4D21C7E1-9F3B-4A62-8E15-2B7C90F3A6D4}", itf = "{4D21C7E2-9F3B-4A62-8E15-2B7C90F3A6D4}",
                    cls = "{4D21C7E0-9F3B-4A62-8E15-2B7C90F3A6D4}";
  // The file is compared whole, so the order of the sections and the last line break count too.
  // Only the program path and the folder vary: a folder /x gives /x/ as Location and /x/plugins as
  // PluginDir.
  return "; Where the automation server lives, written by Velmo at every start.\n"
         "[HKEY_CLASSES_ROOT\\TypeLib\\" + lib + "\\1.0]\n@=Trevanix Velmo Type Library\n"
         "[HKEY_CLASSES_ROOT\\TypeLib\\" + lib + "\\1.0\\9\\win32]\n@=" + program + "\n"
         "[HKEY_CLASSES_ROOT\\TypeLib\\" + lib + "\\1.0\\0\\win32]\n@=" + program + "\n"
         "[HKEY_CLASSES_ROOT\\Interface\\" + itf + "]\n@=ICVelmoApp\n"
         "[HKEY_CLASSES_ROOT\\Interface\\" + itf + "\\TypeLib]\n@=" + lib + "\n"
         "[HKEY_CLASSES_ROOT\\Interface\\" + itf + "\\ProxyStubClsid32]\n@={00020424-0000-0000-C000-000000000046}\n"
         "[HKEY_CLASSES_ROOT\\CLSID\\" + cls + "]\n@=Velmo Server\n"
         "[HKEY_CLASSES_ROOT\\CLSID\\" + cls + "\\ProgID]\n@=Trevanix.Velmo.1\n"
         "[HKEY_CLASSES_ROOT\\CLSID\\" + cls + "\\VersionIndependentProgID]\n@=Trevanix.Velmo\n"
         "[HKEY_CLASSES_ROOT\\CLSID\\" + cls + "\\LocalServer]\n@=" + program + " /Automation\n"
         "[HKEY_LOCAL_MACHINE\\Software\\trevanix\\velmo\\Location]\n@=" + folder + "/\n"
         "[HKEY_LOCAL_MACHINE\\Software\\trevanix\\velmo\\PluginDir]\n@=" + folder + "/plugins\n";
}

// Without a bus: registration fails quietly, and still writes the registration files, the
// same at every start and following the program's folder.
TEST(Registration, IsWrittenAtEveryStartAndFailsQuietlyWithoutABus) {
  velmotest::TempHome home;
  const char* saved = getenv("DBUS_SESSION_BUS_ADDRESS");
  // The values are copied because the pointers from getenv may not outlive the changes to the
  // environment below. An empty copy stands for a variable that was not set.
  const std::string savedAddress = saved ? saved : "";
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  const std::string savedRuntime = runtime ? runtime : "";
  // A session bus is found through this address or, without it, through a socket in the runtime
  // folder, so both are changed.
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  setenv("XDG_RUNTIME_DIR", home.path().c_str(), 1);  // no bus socket there
  const std::string oldData = getenv("VELMO_DATA") ? getenv("VELMO_DATA") : "";
  std::vector<std::string> messages;
  QkSetMessageSinkQk([](void* list, const char* text, int) { static_cast<std::vector<std::string>*>(list)->push_back(text); },
                     &messages, 0);
  const std::string registry = home.file("velmo-automation.ini");
  const std::string service = home.file("share/dbus-1/services/Trevanix.Velmo.service");
  std::vector<std::string> written;
  // Two starts from one folder must write the same bytes; a third from another folder must differ,
  // in the lines made from the folder. The space in the names also takes paths with spaces through
  // both files.
  for (const std::string& data : {home.file("install one"), home.file("install one"), home.file("install two")}) {
    std::filesystem::create_directories(data);
    setenv("VELMO_DATA", data.c_str(), 1);
    ASSERT_NE(velmotest::StartLibrary(), nullptr);
    // Returning 0 does not undo the lock taken for start-up, so the revoke below is needed even
    // after a failed registration. Without it the next round would not count 1.
    EXPECT_EQ(RegisterAutomationServer(), 0) << "no bus";
    EXPECT_EQ(AutomationLockCount, 1) << "the start-up lock is held all the same";
    EXPECT_FALSE(QkQuitRequestedQk());
    const std::string program = ProgramPathQk();
    EXPECT_EQ(velmotest::ReadWholeFile(registry), Registry(program, data));
    // The service file puts the program path in quotes, which the LocalServer line of the registry
    // does not, so that a path with spaces stays one word of the command.
    EXPECT_EQ(velmotest::ReadWholeFile(service),
              "[D-BUS Service]\nName=Trevanix.Velmo\nExec='" + program + "' /Automation\n");
    written.push_back(velmotest::ReadWholeFile(registry));
    RevokeAutomationServer();
    EXPECT_EQ(AutomationLockCount, 0);
    EXPECT_FALSE(QkQuitRequestedQk()) << "revoked, the last lock asks nothing";
    // Ends the library that this round started, so that the next round is a full start of its own.
    CleanUpQk();
  }
  EXPECT_EQ(written[0], written[1]) << "rewritten the same";
  EXPECT_NE(written[1], written[2]);
  EXPECT_TRUE(messages.empty()) << "nothing is said";
  // The sink writes into a local vector, so it is taken off before that vector goes.
  QkSetMessageSinkQk(nullptr, nullptr, 1);
  // A name a service file cannot hold is not written.
  EXPECT_EQ(QkBusWriteServiceFileQk("a/b", "x"), 0);
  EXPECT_EQ(QkBusWriteServiceFileQk("", "x"), 0);
  // Here the name is fine but the command holds a line break, after which the rest would stand in
  // the file as a second Exec line.
  EXPECT_EQ(QkBusWriteServiceFileQk("Trevanix.Velmo", "a\nExec=/bin/false"), 0);
  // The address is already unset, so there is nothing to do when it had no value before. The
  // runtime folder was given one, so it has to be unset in that case.
  if (!savedAddress.empty()) setenv("DBUS_SESSION_BUS_ADDRESS", savedAddress.c_str(), 1);
  if (!savedRuntime.empty()) setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
  else unsetenv("XDG_RUNTIME_DIR");
  if (!oldData.empty()) setenv("VELMO_DATA", oldData.c_str(), 1);
}

}  // namespace
