// Footage reaches a document by every road a user takes: the command line, the Open
// command and a file dropped on a window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/globals.h"
#include "app/startup.h"
#include "document/document.h"
#include "qk_drive.h"
#include "qklib.h"
#include "support/testenv.h"

namespace {

// Starts the program through WinMain and checks which document it ends up with when footage is
// named on the command line, in the Open requester or by a drop. A test stores its steps in
// gSteps, WinMain calls Driver, and Driver runs one step inside the running program and then quits
// it. The vector behind gSteps must therefore live until WinMain returns. The checks read the
// global CurrentDocument and the list of open documents.
bool Sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

std::vector<std::function<void()>>* gSteps = nullptr;

// Entries count from 1, so entry 1 runs element 0. An entry past the last step does nothing but
// quit, which is what lets WinMain return.
void Driver(void*, int entry) {
  if (gSteps && entry <= (int)gSteps->size()) (*gSteps)[(size_t)entry - 1]();
  ExitQk();
}

class OpenFootage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Sh("command -v ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    movie = home.file("shot.mov");
    ASSERT_TRUE(Sh("ffmpeg -nostdin -y -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 6 -c:v mjpeg '" + movie + "'"));
    QkSetDriverQk(Driver, nullptr);
    QkSetClockQk(QK_CLOCK_MANUAL, 50);
  }
  void TearDown() override {
    QkSetDriverQk(nullptr, nullptr);
    QkSetClockQk(QK_CLOCK_REAL, 0);
    QkClearRequesterScriptQk();
    gSteps = nullptr;
  }
  velmotest::TempHome home;
  std::string movie;
};

void ExpectShot(const char* how) {
  ASSERT_NE(CurrentDocument, nullptr) << how;
  EXPECT_EQ(CurrentDocument->width, 64) << how;
  EXPECT_EQ(CurrentDocument->height, 48) << how;
  EXPECT_EQ(CountListQk(&OpenDocumentList), 1) << how;
}

TEST_F(OpenFootage, FromTheCommandLineTheOpenCommandAndADrop) {
  static std::string path;
  path = movie;
  std::vector<std::function<void()>> steps = {[] {
    ExpectShot("command line");
    // Closed before the next road is tried: ExpectShot wants exactly one open document, and a
    // leftover one would hide an open that failed.
    CloseDocument(CurrentDocument);
    ASSERT_EQ(CurrentDocument, nullptr);

    QkScriptRequesterQk(path.c_str());
    QkEvent open{};
    open.type = QK_EV_MENU;
    open.code = 1;
    QkPostEventQk(&open);
    QkRunPendingQk(1000);
    ExpectShot("Open command");
    CloseDocument(CurrentDocument);

    QkEvent drop{};
    drop.type = QK_EV_OPEN_FILE;
    drop.value = reinterpret_cast<uintptr_t>(MakeFileSpecQk(path.c_str()));
    QkPostEventQk(&drop);
    QkRunPendingQk(1000);
    ExpectShot("dropped file");
  }};
  gSteps = &steps;
  EXPECT_EQ(WinMain(nullptr, nullptr, movie.c_str(), 0), 0);
}

TEST_F(OpenFootage, ACommandLineNameKeepsItsBytes) {
  // A backslash is part of a name here, and OpenImageIO's own patterns ('?') are not ours.
  const struct {
    std::string name;
    int width;
  } cases[] = {{"back\\slash.png", 40}, {"a?a.png", 36}, {"\xFF not utf-8 [1].png", 28}};
  // A decoy 20 pixels wide: were the backslash taken for a folder separator, slash.png could be
  // opened and the width would be 20, not 40.
  ASSERT_TRUE(Sh("ffmpeg -nostdin -y -f lavfi -i testsrc=size=20x10 -frames:v 1 '" + home.file("slash.png") + "'"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = home.file(c.name);
    ASSERT_TRUE(Sh("ffmpeg -nostdin -y -f lavfi -i testsrc=size=" + std::to_string(c.width) + "x10 -frames:v 1 '" +
                   home.file("made.png") + "'"));
    // Made under a plain name and then renamed, so the odd names never pass through the shell or
    // ffmpeg.
    std::filesystem::rename(home.file("made.png"), path);
    // Static, so the lambda can read it without a capture. It is initialised only once, hence the
    // assignment for each case.
    static int width;
    width = c.width;
    std::vector<std::function<void()>> steps = {[] {
      ASSERT_NE(CurrentDocument, nullptr);
      EXPECT_EQ(CurrentDocument->width, width) << "the file of that very name";
    }};
    gSteps = &steps;
    EXPECT_EQ(WinMain(nullptr, nullptr, path.c_str(), 0), 0);
    gSteps = nullptr;
  }
}

}  // namespace
