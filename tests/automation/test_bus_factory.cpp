// The factory on the session bus, the server objects it makes and the references and locks
// each caller holds, seen from clients of their own as a 3D client sees them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "automation/automation.h"
#include "automation/server.h"
#include "bus_program.h"
#include "document/document.h"

namespace {

using velmotest::BusProgram;
using velmotest::ClientProcess;
using velmotest::LoopUntil;
using velmotest::Method;
using Fields = std::vector<std::string>;

const std::string kUnexpected = std::to_string((int32_t)0x8000FFFF);

TEST_F(BusProgram, TheFactoryMakesObjectsThatLiveWhileTheirCallersHoldThem) {
  session.entries = {[] {
    EXPECT_EQ(AutomationLockCount, 1) << "the start-up lock";
    ClientProcess a, b;
    ASSERT_FALSE(a.Start().empty());
    ASSERT_FALSE(b.Start().empty());
    EXPECT_EQ(Method(a, "/CoVelmo", "CreateInstance"), (Fields{"reply", "0", "/CoVelmo/1"}));
    EXPECT_EQ(Method(a, "/CoVelmo", "CreateInstance"), (Fields{"reply", "0", "/CoVelmo/2"}));
    EXPECT_EQ(AutomationLockCount, 3) << "each living object holds a lock";
    EXPECT_EQ(LivingAutomationServers(), 2);

    EXPECT_EQ(Method(a, "/CoVelmo/1", "AddRef"), (Fields{"reply", "0", "2"}));
    EXPECT_EQ(Method(a, "/CoVelmo/1", "Release"), (Fields{"reply", "0", "1"}));
    EXPECT_EQ(Method(b, "/CoVelmo/1", "Release"), (Fields{"reply", kUnexpected, "1"}))
        << "a caller releases only what it holds";
    EXPECT_EQ(Method(b, "/CoVelmo/1", "AddRef"), (Fields{"reply", "0", "2"}));
    EXPECT_EQ(Method(b, "/CoVelmo/1", "Test", "s", {"x"}), (Fields{"reply", "0", "305419896"}));

    // A caller that leaves the bus lets go of what it held.
    EXPECT_EQ(b.Stop(), 1);
    EXPECT_TRUE(LoopUntil([] { return LivingAutomationServers() == 2 && AutomationLockCount == 3; }));
    EXPECT_EQ(Method(a, "/CoVelmo/1", "AddRef"), (Fields{"reply", "0", "2"})) << "b's reference went with b";
    EXPECT_EQ(Method(a, "/CoVelmo/1", "Release"), (Fields{"reply", "0", "1"}));

    EXPECT_EQ(Method(a, "/CoVelmo/1", "Release"), (Fields{"reply", "0", "0"}));
    EXPECT_EQ(LivingAutomationServers(), 1);
    EXPECT_EQ(AutomationLockCount, 2);
    const Fields gone = Method(a, "/CoVelmo/1", "Test", "s", {"x"});
    ASSERT_EQ(gone.size(), 3u);
    EXPECT_EQ(gone[1], "org.freedesktop.DBus.Error.UnknownObject");
    // The last object's caller leaves too: only the start-up lock is left.
    EXPECT_EQ(a.Stop(), 1);
    EXPECT_TRUE(LoopUntil([] { return LivingAutomationServers() == 0 && AutomationLockCount == 1; }));
  }};
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(session.entered, 1);
}

TEST_F(BusProgram, CallsThatNameNoObjectMethodOrSignatureAreRefused) {
  session.entries = {[] {
    ClientProcess c;
    ASSERT_FALSE(c.Start().empty());
    ASSERT_EQ(Method(c, "/CoVelmo", "CreateInstance"), (Fields{"reply", "0", "/CoVelmo/1"}));
    struct Case {
      std::string path, member, signature;
      std::vector<std::string> arguments;
      std::string error;
    };
    const std::string object = "org.freedesktop.DBus.Error.UnknownObject";
    const std::string method = "org.freedesktop.DBus.Error.UnknownMethod";
    const std::string args = "org.freedesktop.DBus.Error.InvalidArgs";
    const Case cases[] = {
        {"/CoVelmo/01", "Test", "s", {"x"}, object},
        {"/CoVelmo/0", "Test", "s", {"x"}, object},
        {"/CoVelmo/2", "Test", "s", {"x"}, object},
        {"/CoVelmo/x", "Test", "s", {"x"}, object},
        {"/CoVelmo/1/2", "Test", "s", {"x"}, object},
        {"/CoVelmo/1", "Test", "i", {"3"}, args},
        {"/CoVelmo/1", "GetWidth", "", {}, args},
        {"/CoVelmo/1", "SetUVWFace", "iiddddd", {"1", "0", "0", "0", "0", "0", "0"}, args},
        {"/CoVelmo/1", "Explode", "", {}, method},
        {"/CoVelmo/1", "CreateInstance", "", {}, method},
        {"/CoVelmo", "Test", "s", {"x"}, method},
        {"/CoVelmo", "LockServer", "b", {"true"}, args},
    };
    for (const Case& k : cases) {
      const Fields answer = Method(c, k.path, k.member, k.signature, k.arguments);
      ASSERT_GE(answer.size(), 2u) << k.path << " " << k.member;
      EXPECT_EQ(answer[0], "error") << k.path << " " << k.member;
      EXPECT_EQ(answer[1], k.error) << k.path << " " << k.member;
    }
    // A method named with another interface than its own is no method of that interface.
    const Fields other = c.Ask({"call", "Trevanix.Velmo.ClassFactory", "/CoVelmo/1", "Test", "s", "x"});
    ASSERT_GE(other.size(), 2u);
    EXPECT_EQ(other[1], method);
    EXPECT_EQ(c.Ask({"call", "Trevanix.Velmo.ICVelmoApp", "/CoVelmo/1", "Test", "s", "x"}),
              (Fields{"reply", "0", "305419896"}));
    EXPECT_EQ(AutomationLockCount, 2) << "nothing refused changed the locks";
  }};
  EXPECT_EQ(Run(), 0);
}

TEST_F(BusProgram, TheObjectsDescribeTheirMethodsWithTheStatusFirst) {
  session.entries = {[] {
    ClientProcess c;
    ASSERT_FALSE(c.Start().empty());
    ASSERT_EQ(Method(c, "/CoVelmo", "CreateInstance"), (Fields{"reply", "0", "/CoVelmo/1"}));
    const Fields xml = c.Ask({"call", "org.freedesktop.DBus.Introspectable", "/CoVelmo/1", "Introspect", ""});
    ASSERT_EQ(xml.size(), 2u);
    const char* methods[] = {"Beep", "Test", "StartupLive", "DisconnectLive", "Open", "New", "Save", "GetWidth",
                             "GetHeight", "GetFrames", "GetFrameRate", "GetName", "GetBackgroundColor",
                             "GetBufferName", "GetBufferSize", "GetFirstDocument", "GetNextDocument", "GetFrame",
                             "GetTime", "SetTime", "SetTextureInterface", "ClearUVWList", "SetUVWFace", "SetUVWMesh",
                             "UVWTransferDone", "MouseDown", "MouseMove", "MouseUp"};
    size_t at = xml[1].find("<interface name=\"Trevanix.Velmo.ICVelmoApp\">");
    ASSERT_NE(at, std::string::npos) << xml[1];
    for (const char* m : methods) {
      const size_t found = xml[1].find(std::string("<method name=\"") + m + "\">", at);
      ASSERT_NE(found, std::string::npos) << m << " in its place";
      const std::string block = xml[1].substr(found, xml[1].find("</method>", found) - found);
      const size_t firstOut = block.find("direction=\"out\"");
      ASSERT_NE(firstOut, std::string::npos) << m;
      const size_t argStart = block.rfind("<arg ", firstOut);
      EXPECT_EQ(block.substr(argStart, firstOut - argStart), "<arg name=\"status\" type=\"i\" ") << m;
      at = found;
    }
    EXPECT_NE(xml[1].find("<method name=\"Release\">"), std::string::npos);
    const Fields factory = c.Ask({"call", "org.freedesktop.DBus.Introspectable", "/CoVelmo", "Introspect", ""});
    ASSERT_EQ(factory.size(), 2u);
    EXPECT_NE(factory[1].find("<method name=\"LockServer\">"), std::string::npos);
    EXPECT_NE(factory[1].find("<node name=\"1\"/>"), std::string::npos) << "the living objects";
  }};
  EXPECT_EQ(Run(), 0);
}

// Locks: each caller's own are counted and go with it; one unlock past them drops the
// start-up lock, which quits the program after asking about changed documents; with the
// start-up lock gone, an unlock past the caller's own is refused.
TEST_F(BusProgram, LocksAreTheCallersAndTheLastOneQuitsAfterTheSaveQuestion) {
  session.saveAnswers = {5001, 3};  // Cancel, then Don't Save
  static ClientProcess* client = nullptr;
  ClientProcess c;
  client = &c;
  session.entries = {
      [] {
        ASSERT_FALSE(client->Start().empty());
        Document* d = CreateDocument(nullptr);
        ASSERT_NE(d, nullptr);
        d->flags |= DOC_CHANGED;
        {
          ClientProcess other;
          ASSERT_FALSE(other.Start().empty());
          EXPECT_EQ(Method(other, "/CoVelmo", "LockServer", "i", {"1"}), (Fields{"reply", "0"}));
          EXPECT_EQ(AutomationLockCount, 2);
        }
        EXPECT_TRUE(LoopUntil([] { return AutomationLockCount == 1; })) << "the caller's lock went with it";
        EXPECT_EQ(Method(*client, "/CoVelmo", "LockServer", "i", {"1"}), (Fields{"reply", "0"}));
        EXPECT_EQ(Method(*client, "/CoVelmo", "LockServer", "i", {"0"}), (Fields{"reply", "0"}));
        EXPECT_EQ(AutomationLockCount, 1);
        EXPECT_FALSE(QkQuitRequestedQk());
        EXPECT_EQ(Method(*client, "/CoVelmo", "LockServer", "i", {"0"}), (Fields{"reply", "0"}));
        EXPECT_EQ(AutomationLockCount, 0);
        EXPECT_TRUE(QkQuitRequestedQk()) << "as the Quit command asks";
      },
      [] {
        // The save question was cancelled: the program runs on with no lock left.
        EXPECT_EQ(velmotest::gBusSession->saveQuestions.size(), 1u);
        EXPECT_EQ(CountListQk(&OpenDocumentList), 1);
        EXPECT_EQ(Method(*client, "/CoVelmo", "LockServer", "i", {"0"}), (Fields{"reply", kUnexpected}));
        EXPECT_EQ(AutomationLockCount, 0);
        // A client's object and its release bring the count to nothing again: a quit.
        EXPECT_EQ(Method(*client, "/CoVelmo", "CreateInstance"), (Fields{"reply", "0", "/CoVelmo/1"}));
        EXPECT_EQ(AutomationLockCount, 1);
        EXPECT_EQ(Method(*client, "/CoVelmo/1", "Release"), (Fields{"reply", "0", "0"}));
        EXPECT_TRUE(QkQuitRequestedQk());
      },
  };
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(session.entered, 2);
  ASSERT_EQ(session.saveQuestions.size(), 2u);
  EXPECT_EQ(session.saveQuestions[1], "'Untitled-1' before quitting?");
  EXPECT_TRUE(IsListEmpty(&OpenDocumentList));
  c.Stop();
  client = nullptr;
}

}  // namespace
