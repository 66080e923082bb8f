// The program as a 3D client meets it: started by the session bus for the client's first call
// (from the service file the program wrote when the user last started it), driven through its
// objects, and quit by the client's locks after the usual save question, which is answered
// with the keyboard on a desktop of its own (tests/support/with_desktop.sh around
// tests/automation/with_bus.sh). The program is a process of its own here: what the test
// checks is what a client or a user sees.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/startup.h"
#include "core/changes.h"
#include "bus_program.h"
#include "client_process.h"
#include "document/document.h"
#include "document/objects.h"
#include "document/project.h"
#include "support/testenv.h"

namespace {

using velmotest::ClientProcess;
using velmotest::Method;
using velmotest::Sh;
using Fields = std::vector<std::string>;

const char kObject[] = "/CoVelmo/1";

std::string ReadAll(const std::string& path) { return velmotest::ReadWholeFile(path); }

// Polls the file until it holds the text (at most ms).
bool WaitForText(const std::string& path, const std::string& text, int ms = 60000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    if (ReadAll(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool ProcessGone(pid_t pid, int ms = 60000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    if (kill(pid, 0) != 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// A project of one frame size saved by the program's own writer, no library left running.
void SaveProjectFile(const std::string& path) {
  InstallProgramServices();
  ASSERT_NE(velmotest::StartLibrary(), nullptr);
  InitChangeHub();
  InitDocumentList();
  NewDocumentSettings s{};
  s.width = 48, s.height = 32, s.frames = 10, s.frameRate = 25;
  snprintf(s.name, sizeof s.name, "scene.qzp");
  Document* d = CreateDocument(&s);
  ASSERT_NE(d, nullptr);
  QkFileSpec spec = MakeFileSpecQk(path.c_str());
  EXPECT_EQ(SaveProject(d, spec), 1);
  FreeFileSpecQk(spec);
  d->flags &= ~DOC_CHANGED;
  CloseDocument(d);
  CleanUpQk();
}

// The objects of a project as the program reads it back.
LONG ObjectsIn(const std::string& path) {
  InstallProgramServices();
  if (!velmotest::StartLibrary()) return -1;
  InitChangeHub();
  InitDocumentList();
  QkSetMessageSinkQk([](void*, const char*, int) {}, nullptr, 0);
  QkFileSpec spec = MakeFileSpecQk(path.c_str());
  LONG isProject = 0;
  LONG count = -1;
  if (OpenProjectFile(spec, &isProject) && CurrentDocument) {
    count = CountListQk(&CurrentDocument->objects);
    CurrentDocument->flags &= ~DOC_CHANGED;
    CloseDocument(CurrentDocument);
  }
  FreeFileSpecQk(spec);
  QkSetMessageSinkQk(nullptr, nullptr, 1);
  CleanUpQk();
  return count;
}

// Frame k of the movie as FFmpeg itself decodes it, bytes A, R, G, B.
std::vector<UBYTE> Decoded(const std::string& movie, int k, const std::string& out) {
  Sh("ffmpeg -nostdin -y -loglevel error -i '" + movie + "' -vf 'select=eq(n\\," + std::to_string(k) +
     ")' -frames:v 1 -f rawvideo -pix_fmt argb '" + out + "'");
  const std::string bytes = ReadAll(out);
  return std::vector<UBYTE>(bytes.begin(), bytes.end());
}

TEST(Activation, AClientStartsTheProgramPaintsAndQuitsItAfterTheSaveQuestion) {
  NEED_PRIVATE_BUS();
  if (!getenv("VELMO_DESKTOP")) GTEST_SKIP() << "answers the save question on a desktop (tests/support/with_desktop.sh)";
  if (!Sh("command -v ffmpeg") || !Sh("command -v xdotool")) GTEST_SKIP() << "needs ffmpeg and xdotool";
  // The folder the bus reads its service files from is under this home.
  const std::string home = getenv("VELMO_TEST_HOME");
  const std::string movie = home + "/plate.mov", project = home + "/scene.qzp";
  ASSERT_TRUE(Sh("ffmpeg -nostdin -y -loglevel error -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 6 -c:v png "
                 "-pix_fmt rgb24 '" + movie + "'"));
  SaveProjectFile(project);
  const std::string velmo = std::string(VELMO_BUILD_DIR) + "/velmo";
  const std::string sanitizer = home + "/sanitizer";

  // The user starts the program once: it writes the service file the bus starts it from.
  const std::string firstTrace = home + "/first.log";
  const pid_t first = fork();
  if (first == 0) {
    setenv("VELMO_HOME", home.c_str(), 1);
    setenv("VELMO_TRACE", firstTrace.c_str(), 1);
    execl(velmo.c_str(), velmo.c_str(), (char*)nullptr);
    _exit(127);
  }
  ASSERT_TRUE(WaitForText(firstTrace, "event loop running"));
  kill(first, SIGTERM);
  int status = 0;
  waitpid(first, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string serviceFile = home + "/share/dbus-1/services/Trevanix.Velmo.service";
  ASSERT_NE(ReadAll(serviceFile).find("Exec='" + velmo + "' /Automation"), std::string::npos) << ReadAll(serviceFile);

  ClientProcess c(false);
  ASSERT_FALSE(c.Start().empty());
  const std::string trace = home + "/activated.log";
  const char* lsan = getenv("LSAN_OPTIONS");
  const char* asan = getenv("ASAN_OPTIONS");
  ASSERT_EQ(c.Ask({"env", "VELMO_HOME=" + home, "VELMO_TRACE=" + trace,
                   "ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":log_path=" + sanitizer,
                   "LSAN_OPTIONS=" + std::string(lsan ? lsan : "")}),
            (Fields{"reply"}));

  // The first call starts the program.
  EXPECT_EQ(Method(c, "/CoVelmo", "CreateInstance"), (Fields{"reply", "0", kObject}));
  const Fields pid = c.Ask({"pid"});
  ASSERT_EQ(pid.size(), 2u);
  const pid_t program = (pid_t)std::stol(pid[1]);
  std::string commandLine = ReadAll("/proc/" + pid[1] + "/cmdline");
  for (char& ch : commandLine)
    if (ch == '\0') ch = ' ';
  EXPECT_EQ(commandLine, velmo + " /Automation ");

  const Fields opened = Method(c, kObject, "Open", "os", {"/Client", project});
  ASSERT_EQ(opened.size(), 3u);
  ASSERT_EQ(opened[1], "0");
  const std::string scene = opened[2];
  const Fields footage = Method(c, kObject, "Open", "os", {"/Client", movie});
  ASSERT_EQ(footage.size(), 3u);
  const std::string plate = footage[2];
  EXPECT_EQ(Method(c, kObject, "GetWidth", "i", {plate}), (Fields{"reply", "0", "64"}));
  EXPECT_EQ(Method(c, kObject, "GetWidth", "i", {scene}), (Fields{"reply", "0", "48"}));

  // The footage's frames as FFmpeg decodes them, at the times set.
  for (const auto& [time, frame] : std::vector<std::pair<std::string, int>>{{"0", 0}, {"0.12", 3}, {"0.2", 5}}) {
    EXPECT_EQ(Method(c, kObject, "SetTime", "idi", {plate, time, "0"}), (Fields{"reply", "0"}));
    const Fields named = Method(c, kObject, "GetBufferName", "i", {plate});
    ASSERT_EQ(named.size(), 3u);
    const std::string file = home + "/frame.bin";
    EXPECT_EQ(c.Ask({"frame", named[2], std::to_string(64 * 48 * 4), file}), (Fields{"frame", std::to_string(64 * 48 * 4), "600"}));
    const std::string got = ReadAll(file);
    EXPECT_EQ(Decoded(movie, frame, home + "/expected.bin"), std::vector<UBYTE>(got.begin(), got.end())) << time;
  }
  auto count = [&c](const std::string& callback) {
    Method(c, kObject, "Test", "s", {"round trip"});
    for (const std::string& f : c.Ask({"callbacks"}))
      if (f.rfind(callback + "=", 0) == 0) return std::stoi(f.substr(callback.size() + 1));
    return -1;
  };
  EXPECT_EQ(count("SetTime"), 3);

  // A stroke on the project with the mouse methods: one texture change.
  const int textures = count("TextureChanged");
  Method(c, kObject, "MouseDown", "idd", {scene, "5", "5"});
  for (const char* x : {"10", "20", "30", "40"}) Method(c, kObject, "MouseMove", "idd", {scene, x, "16"});
  EXPECT_EQ(Method(c, kObject, "MouseUp", "idd", {scene, "40", "16"}), (Fields{"reply", "0"}));
  EXPECT_EQ(count("TextureChanged"), textures + 1);

  // The model's faces over the footage.
  EXPECT_EQ(Method(c, kObject, "SetUVWFace", "iidddddd", {plate, "0", "0.25", "0.25", "0.75", "0.25", "0.75", "0.75"}),
            (Fields{"reply", "0"}));
  EXPECT_EQ(Method(c, kObject, "UVWTransferDone", "i", {plate}), (Fields{"reply", "0"}));

  // The client lets go: its object, then one lock too many.
  EXPECT_EQ(Method(c, kObject, "Release"), (Fields{"reply", "0", "0"}));
  EXPECT_EQ(Method(c, "/CoVelmo", "LockServer", "i", {"1"}), (Fields{"reply", "0"}));
  EXPECT_EQ(Method(c, "/CoVelmo", "LockServer", "i", {"0"}), (Fields{"reply", "0"}));
  EXPECT_EQ(count("Closing"), 0) << "still running";
  EXPECT_EQ(Method(c, "/CoVelmo", "LockServer", "i", {"0"}), (Fields{"reply", "0"}));

  // The usual save question for the painted project (a window of its own, titled as the
  // menu bar's); Return saves it.
  std::string dialog;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (dialog.empty() && std::chrono::steady_clock::now() < until) {
    const std::string log = ReadAll(trace);
    const std::string shown = "window shown: \"Velmo\" ";
    const size_t bar = log.find(shown), question = log.rfind(shown);
    if (bar != std::string::npos && question != bar)
      dialog = log.substr(question + shown.size(), log.find('\n', question) - question - shown.size());
    else std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(dialog.empty()) << "the save question never came:\n" << ReadAll(trace);
  velmotest::Shell("timeout 10 xdotool windowactivate --sync " + dialog + " key Return");
  EXPECT_TRUE(ProcessGone(program)) << "the program quit";
  EXPECT_NE(ReadAll(trace).find("automation: no lock left: quit requested"), std::string::npos);
  EXPECT_EQ(c.Ask({"wait", "Closing", "2", "5000"})[1], "Closing=2") << "each document said it closed, once";
  c.Stop();

  EXPECT_EQ(ObjectsIn(project), 1) << "the stroke was saved with the project";
  for (const auto& entry : std::filesystem::directory_iterator(home))
    EXPECT_EQ(entry.path().filename().string().rfind("sanitizer", 0), std::string::npos)
        << "sanitizer report: " << ReadAll(entry.path().string());
}

}  // namespace
