// The help: the page beside the program opened with the desktop's opener, given the page as
// one argument (no shell), and every way it can fail said to the user. A script stands in
// for xdg-open, writing down what it was given.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <QUrl>

#include "qk_drive.h"
#include "qklib.h"
#include "support/testenv.h"

namespace {

std::vector<std::string> gMessages;

class Help : public ::testing::Test {
 protected:
  void SetUp() override {
    gMessages.clear();
    if (const char* old = getenv("VELMO_DATA")) oldData = old;
  }
  void TearDown() override {
    QkSetHelpOpenerQk(nullptr);
    QkSetMessageSinkQk(nullptr, nullptr, 1);
    CleanUpQk();
    setenv("VELMO_DATA", oldData.c_str(), 1);
  }
  // The program folder (with its help page unless told otherwise), the library started on it.
  void Start(const std::string& folderName, bool withPage = true) {
    data = home.file(folderName);
    std::filesystem::create_directories(data + "/Help");
    if (withPage) velmotest::WriteWholeFile(data + "/Help/Velmo_help.html", "<html><title>Velmo Help</title></html>\n");
    setenv("VELMO_DATA", data.c_str(), 1);
    ASSERT_NE(InitQk([](QkEvent*) -> intptr_t { return 0; }, "velmo.ini", "", nullptr, nullptr), nullptr);
    QkSetMessageSinkQk([](void*, const char* text, int) { gMessages.push_back(text); }, nullptr, 0);
  }
  // A stand-in for xdg-open that writes its arguments, one a line, and ends with the status.
  std::string Opener(int status) {
    const std::string path = home.file("bin/xdg-open");
    std::filesystem::create_directories(home.file("bin"));
    velmotest::WriteWholeFile(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + home.file("opened") +
                                        "'\nexit " + std::to_string(status) + "\n");
    chmod(path.c_str(), 0755);
    return path;
  }
  // Opens the help and serves the loop until the opener has finished and what it caused is said.
  void OpenHelp(size_t messages) {
    HelpQk("Velmo_help.hlp", nullptr);
    static size_t want;
    want = messages;
    QkRunUntilQk([](void*) { return QkHelpOpenersRunningQk() == 0 && gMessages.size() >= want ? 1 : 0; }, 10000, nullptr);
    QkRunPendingQk(100);
  }
  std::string Opened() { return velmotest::ReadWholeFile(home.file("opened")); }
  std::string PageUrl() {
    return QUrl::fromLocalFile(QString::fromStdString(data + "/Help/Velmo_help.html")).toString(QUrl::FullyEncoded).toStdString();
  }
  velmotest::TempHome home;
  std::string data, oldData;
};

TEST_F(Help, TheInstalledPageOpensInTheBrowserQuietly) {
  Start("data");
  QkSetHelpOpenerQk(Opener(0).c_str());
  OpenHelp(0);
  EXPECT_EQ(Opened(), PageUrl() + "\n") << "the page, as one argument";
  EXPECT_EQ(PageUrl().rfind("file:///", 0), 0u);
  EXPECT_TRUE(gMessages.empty());
}

// A folder whose name a shell would take for commands: it reaches the opener as a name.
TEST_F(Help, AFoldersNameNeverBecomesACommand) {
  Start("velmo $(touch pwned) `touch pwned2`; touch pwned3 & 'x\"y");
  QkSetHelpOpenerQk(Opener(0).c_str());
  OpenHelp(0);
  EXPECT_EQ(Opened(), PageUrl() + "\n");
  for (const char* made : {"pwned", "pwned2", "pwned3"}) {
    EXPECT_FALSE(std::filesystem::exists(home.file(made))) << made;
    EXPECT_FALSE(std::filesystem::exists(made)) << made;
  }
  EXPECT_TRUE(gMessages.empty());
}

TEST_F(Help, EveryFailureIsSaidWithThePage) {
  struct Case {
    const char* name;
    bool page;
    int status;  // -1: no opener at all
    const char* said;
  };
  for (const Case& c : {Case{"no browser", true, 3, "no browser or other program to show the page was found"},
                        Case{"the browser fails", true, 4, "the browser could not show it"},
                        Case{"no xdg-open", true, -1, "could not be started; is it installed?"},
                        Case{"no page", false, 0, "the help page is not installed"}}) {
    SCOPED_TRACE(c.name);
    Start("data", c.page);
    std::filesystem::remove(home.file("opened"));
    const std::string opener = c.status < 0 ? home.file("bin/none/xdg-open") : Opener(c.status);
    QkSetHelpOpenerQk(opener.c_str());
    gMessages.clear();
    OpenHelp(1);
    ASSERT_EQ(gMessages.size(), 1u);
    EXPECT_NE(gMessages[0].find(c.said), std::string::npos) << gMessages[0];
    EXPECT_NE(gMessages[0].find(data + "/Help/Velmo_help.html"), std::string::npos) << "names the page: " << gMessages[0];
    if (!c.page) { EXPECT_FALSE(std::filesystem::exists(home.file("opened"))) << "nothing was opened"; }
    QkSetHelpOpenerQk(nullptr);
    QkSetMessageSinkQk(nullptr, nullptr, 1);
    CleanUpQk();
    std::filesystem::remove_all(data);
  }
}

}  // namespace
