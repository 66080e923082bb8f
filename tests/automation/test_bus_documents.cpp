// A 3D client's documents through the server object's methods: opening projects and footage,
// reading their properties and frames, setting the time, painting with the mouse methods and
// the callbacks that come back, as the test client sees them on the bus.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "automation/automation.h"
#include "automation/maxclient.h"
#include "automation/server.h"
#include "bus_program.h"
#include "core/changes.h"
#include "document/document.h"
#include "document/objects.h"
#include "document/project.h"
#include "view/docwindow.h"
#include "support/paint_scene.h"
#include "support/strokes.h"

namespace {

using velmotest::BusProgram;
using velmotest::ClientProcess;
using velmotest::LoopUntil;
using velmotest::Method;
using Fields = std::vector<std::string>;

const char kObject[] = "/CoVelmo/1";

// A movie of testsrc frames in a lossless codec.
std::string Movie(const velmotest::TempHome& home, const std::string& name, const std::string& source, int frames) {
  const std::string path = home.file(name);
  const bool made = velmotest::Sh("ffmpeg -nostdin -y -loglevel error -f lavfi -i " + source + " -frames:v " +
                                  std::to_string(frames) + " -c:v png -pix_fmt rgb24 '" + path + "'");
  return made ? path : "";
}

std::vector<UBYTE> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<UBYTE>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<UBYTE> FrameBytes(Document* d) { return paintscene::Bytes(d->currentFrameBuffer->frame); }

// The client's view of the frame: GetBufferName, then the shared memory read into a file.
std::vector<UBYTE> ClientFrame(ClientProcess& c, const velmotest::TempHome& home, int32_t doc, LONG bytes,
                               std::string* name = nullptr) {
  const Fields named = Method(c, kObject, "GetBufferName", "i", {std::to_string(doc)});
  EXPECT_EQ(named.size(), 3u);
  if (named.size() != 3) return {};
  if (name) *name = named[2];
  const std::string file = home.file("frame.bin");
  const Fields read = c.Ask({"frame", named[2], std::to_string(bytes), file});
  EXPECT_EQ(read, (Fields{"frame", std::to_string(bytes), "600"})) << named[2];
  return FileBytes(file);
}

int32_t OpenIn(ClientProcess& c, const std::string& path, const std::string& callbacks = "/Client") {
  const Fields opened = Method(c, kObject, "Open", "os", {callbacks, path});
  EXPECT_EQ(opened.size(), 3u);
  EXPECT_EQ(opened.size() == 3 ? opened[1] : "", "0") << path;
  return opened.size() == 3 ? (int32_t)std::stol(opened[2]) : 0;
}

// How often the client was called back, once everything sent before has come in.
int Callbacks(ClientProcess& c, const std::string& name) {
  Method(c, kObject, "Test", "s", {"round trip"});
  for (const std::string& f : c.Ask({"callbacks"}))
    if (f.rfind(name + "=", 0) == 0) return std::stoi(f.substr(name.size() + 1));
  return -1;
}

std::string LastTime(ClientProcess& c) {
  Method(c, kObject, "Test", "s", {"round trip"});
  for (const std::string& f : c.Ask({"callbacks"}))
    if (f.rfind("lasttime=", 0) == 0) return f.substr(9);
  return "";
}

class BusDocuments : public BusProgram {
 protected:
  void SetUp() override {
    BusProgram::SetUp();
    if (IsSkipped()) return;
    if (!velmotest::Sh("command -v ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    gHome = &home;
  }
  static inline velmotest::TempHome* gHome = nullptr;
};

TEST_F(BusDocuments, OpenFindsProjectsAndFootageAndHandsOutHandles) {
  static std::string movie, project, utf8, hostile;
  movie = Movie(home, "plate.mov", "testsrc=size=64x48:rate=25", 6);
  utf8 = Movie(home, "Straße ✓.mov", "testsrc=size=32x24:rate=25", 2);
  ASSERT_FALSE(movie.empty());
  ASSERT_FALSE(utf8.empty());
  project = home.file("scene.qzp");
  hostile = home.file("damaged.qzp");
  std::filesystem::copy_file(std::string(VELMO_TEST_FIXTURES) + "/project/truncated.qzp", hostile);
  session.entries = {[] {
    // A project saved and closed beforehand.
    {
      NewDocumentSettings s{};
      s.width = 40, s.height = 30, s.frames = 12, s.frameRate = 29.97;
      snprintf(s.name, sizeof s.name, "scene.qzp");
      Document* d = CreateDocument(&s);
      ASSERT_NE(d, nullptr);
      QkFileSpec spec = MakeFileSpecQk(project.c_str());
      ASSERT_EQ(SaveProject(d, spec), 1);
      FreeFileSpecQk(spec);
      d->flags &= ~DOC_CHANGED;
      ASSERT_EQ(CloseDocument(d), 1);
    }
    ClientProcess c;
    const std::string peer = c.Start();
    ASSERT_FALSE(peer.empty());
    ASSERT_EQ(Method(c, "/CoVelmo", "CreateInstance"), (Fields{"reply", "0", kObject}));

    const int32_t footage = OpenIn(c, movie);
    ASSERT_NE(footage, 0);
    Document* d = HandleDocument(footage);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d, CurrentDocument);
    ASSERT_NE(d->maxClient, nullptr) << "the document keeps the client's callbacks";
    EXPECT_EQ(d->maxClient->peer, peer);
    EXPECT_EQ(d->maxClient->path, "/Client");
    const std::string h = std::to_string(footage);
    EXPECT_EQ(Method(c, kObject, "GetWidth", "i", {h}), (Fields{"reply", "0", "64"}));
    EXPECT_EQ(Method(c, kObject, "GetHeight", "i", {h}), (Fields{"reply", "0", "48"}));
    EXPECT_EQ(Method(c, kObject, "GetFrames", "i", {h}), (Fields{"reply", "0", "6"}));
    EXPECT_EQ(Method(c, kObject, "GetFrameRate", "i", {h}), (Fields{"reply", "0", "25"}));
    EXPECT_EQ(Method(c, kObject, "GetName", "i", {h}), (Fields{"reply", "0", "plate.qzp"}));
    EXPECT_EQ(Method(c, kObject, "GetBufferSize", "i", {h}), (Fields{"reply", "0", std::to_string(64 * 48 * 4)}));
    EXPECT_EQ(Method(c, kObject, "GetBackgroundColor", "i", {h}), (Fields{"reply", "0", "0", "0", "0"}));

    const int32_t scene = OpenIn(c, project);
    ASSERT_NE(scene, 0);
    ASSERT_NE(scene, footage);
    EXPECT_EQ(Method(c, kObject, "GetWidth", "i", {std::to_string(scene)}), (Fields{"reply", "0", "40"}));
    // A project keeps its rate in 16.16.
    const Fields rate = Method(c, kObject, "GetFrameRate", "i", {std::to_string(scene)});
    ASSERT_EQ(rate.size(), 3u);
    EXPECT_NEAR(std::stod(rate[2]), 29.97, 0.0001);
    // The same project again: it has a client, so no handle; nothing new is opened.
    EXPECT_EQ(Method(c, kObject, "Open", "os", {"/Client", project}), (Fields{"reply", "0", "0"}));
    EXPECT_EQ(CountListQk(&OpenDocumentList), 2);
    // Once its client is let go, the open project is the one handed out, without reading it.
    EXPECT_EQ(Method(c, kObject, "DisconnectLive", "i", {std::to_string(scene)}), (Fields{"reply", "0"}));
    EXPECT_EQ(HandleDocument(scene)->maxClient, nullptr);
    EXPECT_EQ(Method(c, kObject, "Open", "os", {"/", project}), (Fields{"reply", "0", std::to_string(scene)}));
    EXPECT_EQ(HandleDocument(scene)->maxClient, nullptr) << "none was given";
    EXPECT_EQ(CountListQk(&OpenDocumentList), 2);

    // Names are UTF-8 both ways.
    const int32_t named = OpenIn(c, utf8);
    ASSERT_NE(named, 0);
    EXPECT_EQ(Method(c, kObject, "GetName", "i", {std::to_string(named)}), (Fields{"reply", "0", "Straße ✓.qzp"}));

    // The documents in their order, then none.
    EXPECT_EQ(Method(c, kObject, "GetFirstDocument"), (Fields{"reply", "0", h}));
    EXPECT_EQ(Method(c, kObject, "GetNextDocument", "i", {h}), (Fields{"reply", "0", std::to_string(scene)}));
    EXPECT_EQ(Method(c, kObject, "GetNextDocument", "i", {std::to_string(scene)}),
              (Fields{"reply", "0", std::to_string(named)}));
    EXPECT_EQ(Method(c, kObject, "GetNextDocument", "i", {std::to_string(named)}), (Fields{"reply", "0", "0"}));
    EXPECT_EQ(Method(c, kObject, "GetNextDocument", "i", {"0"}), (Fields{"reply", "0", "0"}));

    // What cannot be opened: status 14 (a positive status), no handle.
    velmotest::gBusSession->messages.clear();
    for (const std::string& bad : {std::string("scene.qzp"), std::string(""), hostile})
      EXPECT_EQ(Method(c, kObject, "Open", "os", {"/Client", bad}), (Fields{"reply", "14", "0"})) << bad;
    EXPECT_EQ(velmotest::gBusSession->messages, (std::vector<std::string>{"Bad File Format!!"}));
    // A file that is not there is footage that cannot be read: said, and no handle.
    EXPECT_EQ(Method(c, kObject, "Open", "os", {"/Client", gHome->file("missing.mov")}), (Fields{"reply", "0", "0"}));
    EXPECT_EQ(velmotest::gBusSession->messages.size(), 2u);
    EXPECT_EQ(CountListQk(&OpenDocumentList), 3);

    // A document that closed is named by its handle no more.
    HandleDocument(named)->flags &= ~DOC_CHANGED;
    ASSERT_EQ(CloseDocument(HandleDocument(named)), 1);
    for (const char* m : {"GetWidth", "GetHeight", "GetFrames", "GetBufferSize"})
      EXPECT_EQ(Method(c, kObject, m, "i", {std::to_string(named)}), (Fields{"reply", "0", "0"})) << m;
    EXPECT_EQ(Method(c, kObject, "GetName", "i", {std::to_string(named)}), (Fields{"reply", "0", ""}));
    EXPECT_EQ(Method(c, kObject, "GetNextDocument", "i", {std::to_string(named)}), (Fields{"reply", "0", "0"}));
    EXPECT_EQ(Method(c, kObject, "GetWidth", "i", {"987654"}), (Fields{"reply", "0", "0"}));
  }};
  EXPECT_EQ(Run(), 0);
}

TEST_F(BusDocuments, FramesReachTheClientByteForByteAsTheCompositorRendersThem) {
  static std::string movie;
  static std::string other;
  movie = Movie(home, "plate.mov", "testsrc=size=64x48:rate=25", 6);
  other = Movie(home, "other.mov", "testsrc2=size=64x48:rate=25", 6);
  ASSERT_FALSE(movie.empty() || other.empty());
  session.entries = {[] {
    ClientProcess c;
    ASSERT_FALSE(c.Start().empty());
    ASSERT_EQ(Method(c, "/CoVelmo", "CreateInstance"), (Fields{"reply", "0", kObject}));
    const int32_t doc = OpenIn(c, movie);
    Document* d = HandleDocument(doc);
    ASSERT_NE(d, nullptr);
    // An object over the footage, so the frame is the compositor's and not the footage's.
    velmotest::DrawStroke({{5, 5}, {30, 20}, {60, 40}});
    const LONG bytes = 64 * 48 * 4;
    std::string first;
    std::vector<std::vector<UBYTE>> seen;
    struct Case {
      double time;
      LONG frame;
    };
    for (const Case& k : {Case{0.0, 0}, Case{0.12, 3}, Case{0.0399, 0}, Case{1.0, 5}, Case{-3.0, 0}}) {
      EXPECT_EQ(Method(c, kObject, "SetTime", "idi", {std::to_string(doc), std::to_string(k.time), "0"}),
                (Fields{"reply", "0"}));
      EXPECT_EQ(d->currentFrame, k.frame) << k.time;
      std::string name;
      const std::vector<UBYTE> got = ClientFrame(c, *gHome, doc, bytes, &name);
      if (first.empty()) first = name;
      EXPECT_EQ(name, first) << "one buffer for the same size";
      // Rendered again in full at that frame, the compositor gives these bytes.
      paintscene::RenderInFull(d, k.frame);
      EXPECT_EQ(got, FrameBytes(d)) << k.time;
      seen.push_back(got);
    }
    EXPECT_NE(seen[0], seen[1]) << "another frame";
    EXPECT_EQ(seen[0], seen[2]);
    EXPECT_EQ(Method(c, kObject, "GetTime", "i", {std::to_string(doc)}), (Fields{"reply", "0", "0"}));
    EXPECT_TRUE(d->flags & DOC_CLIP_HELD_OPEN) << "the movie stays open while the client sets times";

    // A time set on a document behind another: it comes to the front and its frame is
    // rendered at that time, not left as it was.
    {
      Document* e = HandleDocument(OpenIn(c, other, "/"));
      ASSERT_NE(e, nullptr);
      ASSERT_EQ(CurrentDocument, e);
      EXPECT_EQ(Method(c, kObject, "SetTime", "idi", {std::to_string(doc), "0.08", "0"}), (Fields{"reply", "0"}));
      EXPECT_EQ(CurrentDocument, d);
      const std::vector<UBYTE> behind = ClientFrame(c, *gHome, doc, bytes);
      paintscene::RenderInFull(d, 2);
      EXPECT_EQ(behind, FrameBytes(d));
      EXPECT_NE(behind, seen[0]);
      e->flags &= ~DOC_CHANGED;
      ASSERT_EQ(CloseDocument(e), 1);
    }

    // Another size: another buffer, under the next free number, past a name another
    // program holds.
    NewDocumentSettings s{};
    s.width = 20, s.height = 10, s.frames = 1, s.frameRate = 25;
    snprintf(s.name, sizeof s.name, "small");
    Document* small = CreateDocument(&s);
    ASSERT_NE(small, nullptr);
    // Names are machine-wide: a run of this test elsewhere may hold the next ones already.
    char taken[64];
    const int firstFree = (int)FrameBufferCounter;
    int takenNumber = firstFree;
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 100; ++tries) {
      takenNumber = (int)FrameBufferCounter + tries;
      snprintf(taken, sizeof taken, "/Trevanix Velmo Buffer %d", takenNumber);
      fd = shm_open(taken, O_RDWR | O_CREAT | O_EXCL, 0600);
    }
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "theirs", 6), 6);
    close(fd);
    std::string name;
    const std::vector<UBYTE> smallFrame = ClientFrame(c, *gHome, DocumentHandle(small), 20 * 10 * 4, &name);
    const std::string prefix = "Trevanix Velmo Buffer ";
    ASSERT_EQ(name.compare(0, prefix.size(), prefix), 0) << name;
    // Past ours; when others held names below it they may have let them go meanwhile.
    if (takenNumber == firstFree) {
      EXPECT_GT(std::atoi(name.c_str() + prefix.size()), takenNumber) << name;
    }
    EXPECT_NE("/" + name, std::string(taken));
    EXPECT_EQ(smallFrame, FrameBytes(small));
    const std::vector<UBYTE> theirs = [&] {
      const int f = shm_open(taken, O_RDONLY, 0);
      char b[6] = {};
      EXPECT_EQ(read(f, b, 6), 6);
      close(f);
      return std::vector<UBYTE>(b, b + 6);
    }();
    EXPECT_EQ(theirs, (std::vector<UBYTE>{'t', 'h', 'e', 'i', 'r', 's'})) << "the other program's is left alone";
    shm_unlink(taken);
    EXPECT_EQ(shm_open(("/" + first).c_str(), O_RDONLY, 0), -1) << "the old buffer went";

    // The shared buffer lives while any server object does, and goes with the last.
    ASSERT_EQ(Method(c, "/CoVelmo", "CreateInstance"), (Fields{"reply", "0", "/CoVelmo/2"}));
    auto exists = [&name] {
      const int f = shm_open(("/" + name).c_str(), O_RDONLY, 0);
      if (f >= 0) close(f);
      return f >= 0;
    };
    EXPECT_EQ(Method(c, "/CoVelmo/2", "Release"), (Fields{"reply", "0", "0"}));
    EXPECT_TRUE(exists()) << "another object still uses it";
    EXPECT_EQ(Method(c, kObject, "Release"), (Fields{"reply", "0", "0"}));
    EXPECT_FALSE(exists());
    EXPECT_FALSE(d->flags & DOC_CLIP_HELD_OPEN) << "the movie is let go with the last object";
    small->flags &= ~DOC_CHANGED;
    d->flags &= ~DOC_CHANGED;
  }};
  EXPECT_EQ(Run(), 0);
}

TEST_F(BusDocuments, TheClientIsToldTheTimeTheTextureAndTheClosing) {
  static std::string movie;
  movie = Movie(home, "plate.mov", "color=c=black:size=64x48:rate=25", 6);
  ASSERT_FALSE(movie.empty());
  session.entries = {[] {
    ClientProcess c;
    ASSERT_FALSE(c.Start().empty());
    ASSERT_EQ(Method(c, "/CoVelmo", "CreateInstance"), (Fields{"reply", "0", kObject}));
    const int32_t doc = OpenIn(c, movie);
    Document* d = HandleDocument(doc);
    ASSERT_NE(d, nullptr);
    const std::string h = std::to_string(doc);
    EXPECT_EQ(Callbacks(c, "TextureChanged"), 0);

    // The time: the frame over the rate, each time it changes.
    EXPECT_EQ(Method(c, kObject, "SetTime", "idi", {h, "0.12", "0"}), (Fields{"reply", "0"}));
    EXPECT_EQ(LastTime(c), "0.12");
    EXPECT_EQ(Method(c, kObject, "SetTime", "idi", {h, "7", "1"}), (Fields{"reply", "0"}));
    EXPECT_EQ(LastTime(c), "0.20000000000000001") << "frame 5 of 25 a second";
    EXPECT_EQ(Callbacks(c, "SetTime"), 2);
    EXPECT_EQ(Method(c, kObject, "GetTime", "i", {h}), (Fields{"reply", "0", "0.20000000000000001"}));

    // A stroke painted through the mouse methods: one object, one texture change.
    const int before = Callbacks(c, "TextureChanged");
    const std::vector<UBYTE> unpainted = FrameBytes(d);
    EXPECT_EQ(Method(c, kObject, "MouseDown", "idd", {h, "10", "10"}), (Fields{"reply", "0"}));
    for (const char* x : {"14", "20", "26", "32", "38"})
      EXPECT_EQ(Method(c, kObject, "MouseMove", "idd", {h, x, "12"}), (Fields{"reply", "0"}));
    EXPECT_EQ(Method(c, kObject, "MouseUp", "idd", {h, "40", "12"}), (Fields{"reply", "0"}));
    ASSERT_EQ(CountListQk(&d->objects), 1);
    EXPECT_STREQ(reinterpret_cast<ObjectNode*>(d->objects.lh_Head)->name, "Brush Stroke");
    EXPECT_EQ(Callbacks(c, "TextureChanged"), before + 1);
    const std::vector<UBYTE> painted = ClientFrame(c, *gHome, doc, 64 * 48 * 4);
    EXPECT_EQ(painted, FrameBytes(d));
    EXPECT_NE(painted, unpainted);
    EXPECT_EQ(painted[(40 * 64 + 60) * 4 + 1], 0) << "far from the stroke nothing changed";
    // The same stroke with the mouse on the window of a second document over the same
    // footage paints the same pixels.
    {
      const int32_t second = OpenIn(c, movie, "/");
      Document* e = HandleDocument(second);
      ASSERT_NE(e, nullptr);
      ASSERT_EQ(Method(c, kObject, "SetTime", "idi", {std::to_string(second), "7", "0"}), (Fields{"reply", "0"}));
      DocumentWindow* w = CurrentDocumentWindow;
      ASSERT_TRUE(w && w->document == e);
      auto gadget = [w](double x, double y, UWORD message) {
        const double z = w->zoom / 65536.0;
        QkSimulateMouseQk(w->displayGadget, message, w->offsetX + (LONG)std::lround((x - w->visible.x) * z),
                          w->offsetY + (LONG)std::lround((y - w->visible.y) * z), 0);
      };
      gadget(10, 10, QK_MSG_PRESS);
      for (double x : {14, 20, 26, 32, 38}) gadget(x, 12, QK_MSG_MOVE);
      gadget(40, 12, QK_MSG_RELEASE);
      QkRunPendingQk(1000);
      ASSERT_EQ(CountListQk(&e->objects), 1);
      EXPECT_EQ(FrameBytes(e), painted);
      e->flags &= ~DOC_CHANGED;
      ASSERT_EQ(CloseDocument(e), 1);
    }
    // A NaN position reaches no tool.
    EXPECT_EQ(Method(c, kObject, "MouseDown", "idd", {h, "nan", "10"}), (Fields{"reply", "0"}));
    EXPECT_EQ(CountListQk(&d->objects), 1);
    // A second stroke, a second change: on the document named, which becomes current as a
    // press on its window would make it.
    EXPECT_NE(CurrentDocument, d);
    Method(c, kObject, "MouseDown", "idd", {h, "10", "30"});
    EXPECT_EQ(CurrentDocument, d);
    Method(c, kObject, "MouseMove", "idd", {h, "30", "30"});
    Method(c, kObject, "MouseUp", "idd", {h, "30", "30"});
    EXPECT_EQ(CountListQk(&d->objects), 2);
    EXPECT_EQ(Callbacks(c, "TextureChanged"), before + 2);

    // Closing: the notice once, the client let go, the handle names nothing.
    d->flags &= ~DOC_CHANGED;
    ASSERT_EQ(CloseDocument(d), 1);
    EXPECT_EQ(Callbacks(c, "Closing"), 1);
    EXPECT_EQ(Method(c, kObject, "GetWidth", "i", {h}), (Fields{"reply", "0", "0"}));
    EXPECT_EQ(Callbacks(c, "Closing"), 1);
    EXPECT_TRUE(velmotest::gBusSession->messages.empty());
  }};
  EXPECT_EQ(Run(), 0);
}

// A client whose callbacks fail (an error, a negative status, no answer in time) is told
// once and forgotten; one that leaves the bus is forgotten without a word.
TEST_F(BusDocuments, AClientThatFailsOrLeavesIsLetGo) {
  static std::string movie;
  movie = Movie(home, "plate.mov", "color=c=black:size=32x24:rate=25", 4);
  ASSERT_FALSE(movie.empty());
  static std::string mode;
  for (const char* m : {"error", "fail", "silent", "leaves"}) {
    mode = m;
    session.messages.clear();
    session.trace.clear();
    session.entries = {[] {
      QkSetBusTimeoutQk(300);
      ClientProcess c;
      ASSERT_FALSE(c.Start().empty());
      ASSERT_EQ(Method(c, "/CoVelmo", "CreateInstance"), (Fields{"reply", "0", kObject}));
      const int32_t doc = OpenIn(c, movie);
      Document* d = HandleDocument(doc);
      ASSERT_NE(d, nullptr);
      const std::string h = std::to_string(doc);
      auto stroke = [&] {
        Method(c, kObject, "MouseDown", "idd", {h, "4", "4"});
        Method(c, kObject, "MouseMove", "idd", {h, "20", "10"});
        Method(c, kObject, "MouseUp", "idd", {h, "20", "10"});
      };
      if (mode == "leaves") {
        EXPECT_EQ(c.Stop(), 1);
        EXPECT_TRUE(LoopUntil([d] { return d->maxClient == nullptr; })) << "forgotten once it left";
        NotifyMaxTextureChanged(d);
        NotifyMaxTime(d);
        EXPECT_TRUE(LoopUntil([] { return false; }, 400) == false);
        EXPECT_TRUE(velmotest::gBusSession->messages.empty()) << mode;
      } else {
        ASSERT_EQ(c.Ask({"behave", "TextureChanged", mode}), (Fields{"ok"}));
        stroke();
        EXPECT_TRUE(LoopUntil([] { return !velmotest::gBusSession->messages.empty(); })) << mode;
        EXPECT_EQ(d->maxClient, nullptr) << mode;
        stroke();
        LoopUntil([] { return false; }, 600);
        EXPECT_EQ(velmotest::gBusSession->messages, (std::vector<std::string>{kMaxClientLost})) << mode;
        EXPECT_TRUE(velmotest::WasTraced("beep 2000 Hz 200 ms")) << mode;
        EXPECT_EQ(Callbacks(c, "TextureChanged"), 1) << mode << ": nothing more was sent";
      }
      d->flags &= ~DOC_CHANGED;
    }};
    EXPECT_EQ(Run(), 0) << mode;
  }
}

TEST_F(BusDocuments, NewRunsTheNewCommandAndAttachesTheClient) {
  session.dialog = [](QkPalette* p) {
    if (PaletteIdQk(p) == 44) QkSimulateGadgetQk(p, 150, 0, QK_QUAL_RELEASED);
  };
  session.entries = {[] {
    ClientProcess c;
    const std::string peer = c.Start();
    ASSERT_FALSE(peer.empty());
    ASSERT_EQ(Method(c, "/CoVelmo", "CreateInstance"), (Fields{"reply", "0", kObject}));
    const Fields made = Method(c, kObject, "New", "o", {"/Client"});
    ASSERT_EQ(made.size(), 3u);
    EXPECT_EQ(made[1], "0");
    Document* d = HandleDocument((int32_t)std::stol(made[2]));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d, CurrentDocument);
    EXPECT_STREQ(d->name, "Untitled-1");
    ASSERT_NE(d->maxClient, nullptr);
    EXPECT_EQ(d->maxClient->peer, peer);
    // Cancelled, the command makes nothing: no handle.
    velmotest::gBusSession->dialog = [](QkPalette* p) {
      if (PaletteIdQk(p) == 44) QkSimulateGadgetQk(p, 151, 0, QK_QUAL_RELEASED);
    };
    EXPECT_EQ(Method(c, kObject, "New", "o", {"/Client"}), (Fields{"reply", "0", "0"}));
    EXPECT_EQ(CountListQk(&OpenDocumentList), 1);
    d->flags &= ~DOC_CHANGED;
  }};
  EXPECT_EQ(Run(), 0);
}

}  // namespace
