// The texture-coordinate mesh a client hands over, face by face or in shared memory, drawn
// over the document's window: the window's pixels at zoom 1 against the lines worked out by
// hand.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "automation/server.h"
#include "bus_program.h"
#include "core/globals.h"
#include "document/document.h"
#include "view/docwindow.h"

namespace {

using velmotest::BusProgram;
using velmotest::ClientProcess;
using velmotest::Method;
using Fields = std::vector<std::string>;

const char kObject[] = "/CoVelmo/1";

// The square from (16, 16) to (48, 48) of a 64 x 64 document as two triangles sharing its
// diagonal from the top left to the bottom right, in texture coordinates.
const float kSquare[2][6] = {{0.25f, 0.25f, 0.75f, 0.25f, 0.75f, 0.75f}, {0.75f, 0.75f, 0.25f, 0.75f, 0.25f, 0.25f}};

// The document pixels the five lines cover, both ends included.
std::set<std::pair<LONG, LONG>> SquareLines() {
  std::set<std::pair<LONG, LONG>> on;
  for (LONG i = 16; i <= 48; ++i) {
    on.insert({i, 16});
    on.insert({i, 48});
    on.insert({16, i});
    on.insert({48, i});
    on.insert({i, i});
  }
  return on;
}

// The window's pixel over a document pixel.
LONG WindowPixel(DocumentWindow* w, LONG x, LONG y) {
  ViewTransformPointInt(w, &x, &y);
  return QkGadgetPixelQk(w->displayGadget, x, y);
}

// Every document pixel of the window: the ones listed in that colour, the rest black.
void ExpectWindow(DocumentWindow* w, const std::set<std::pair<LONG, LONG>>& on, LONG color, const char* what) {
  int wrong = 0;
  for (LONG y = 0; y < 64; ++y)
    for (LONG x = 0; x < 64; ++x) {
      const LONG want = on.count({x, y}) ? color : 0x000000;
      if (WindowPixel(w, x, y) != want && ++wrong <= 5)
        ADD_FAILURE() << what << ": (" << x << ", " << y << ") is " << std::hex << WindowPixel(w, x, y) << ", not "
                      << want;
    }
  EXPECT_EQ(wrong, 0) << what;
}

std::string Num(double v) {
  char text[64];
  snprintf(text, sizeof text, "%.9g", v);
  return text;
}

class BusMesh : public BusProgram {
 protected:
  void SetUp() override {
    BusProgram::SetUp();
    if (IsSkipped()) return;
    if (!velmotest::Sh("command -v ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    movie = home.file("black.mov");
    ASSERT_TRUE(velmotest::Sh("ffmpeg -nostdin -y -loglevel error -f lavfi -i color=c=black:size=64x64:rate=25 "
                              "-frames:v 2 -c:v png -pix_fmt rgb24 '" + movie + "'"));
    gMesh = this;
  }

 public:
  std::string movie;
  std::string File(const char* name) const { return home.file(name); }
  static inline BusMesh* gMesh = nullptr;
};

TEST_F(BusMesh, FacesBecomeUniqueEdgesDrawnOverTheWindow) {
  session.entries = {[] {
    ClientProcess c;
    ASSERT_FALSE(c.Start().empty());
    ASSERT_EQ(Method(c, "/CoVelmo", "CreateInstance"), (Fields{"reply", "0", kObject}));
    const Fields opened = Method(c, kObject, "Open", "os", {"/Client", gMesh->movie});
    ASSERT_EQ(opened.size(), 3u);
    const std::string h = opened[2];
    Document* d = HandleDocument((int32_t)std::stol(h));
    ASSERT_NE(d, nullptr);
    DocumentWindow* w = CurrentDocumentWindow;
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->document, d);
    ASSERT_EQ(w->zoom, ZOOM_ONE);
    ExpectWindow(w, {}, 0, "before");

    for (int f = 0; f < 2; ++f) {
      std::vector<std::string> a = {h, std::to_string(f)};
      for (float v : kSquare[f]) a.push_back(Num(v));
      EXPECT_EQ(Method(c, kObject, "SetUVWFace", "iidddddd", a), (Fields{"reply", "0"}));
    }
    EXPECT_TRUE(IsListEmpty(&d->uvwMesh)) << "nothing shows before the transfer is done";
    EXPECT_EQ(Method(c, kObject, "UVWTransferDone", "i", {h}), (Fields{"reply", "0"}));
    EXPECT_EQ(CountListQk(&d->uvwMesh), 5) << "the shared diagonal once";
    EXPECT_EQ(w->flags & WINDOW_MESH, WINDOW_MESH) << "the current window shows it";
    MeshColor[0] = 0.0, MeshColor[1] = 1.0, MeshColor[2] = 0.0;
    ExpectWindow(w, SquareLines(), 0x00FF00, "the mesh");

    // Anti-aliased: whole-pixel lines get the full coverage, 255, blended as
    // old + ((mesh - old) x 255) >> 8 = 254 over black.
    MeshOptions |= 0x1;
    RedrawDocumentRect(d, nullptr);
    for (LONG i = 20; i <= 44; ++i) {
      EXPECT_EQ(WindowPixel(w, i, 16), 0x00FE00) << i;
      EXPECT_EQ(WindowPixel(w, 16, i), 0x00FE00) << i;
      EXPECT_EQ(WindowPixel(w, i, i), 0x00FE00) << i;
      EXPECT_EQ(WindowPixel(w, i, 15), 0x000000) << i;
      EXPECT_EQ(WindowPixel(w, i, 17), 0x000000) << i;
    }
    MeshOptions &= ~0x1u;

    // Cleared: the window stops showing it.
    EXPECT_EQ(Method(c, kObject, "ClearUVWList", "i", {h}), (Fields{"reply", "0"}));
    EXPECT_TRUE(IsListEmpty(&d->uvwMesh));
    EXPECT_EQ(w->flags & WINDOW_MESH, 0u);
    ExpectWindow(w, {}, 0, "cleared");

    // The same faces in shared memory, with one whose coordinate is no number: left out.
    std::vector<float> floats(kSquare[0], kSquare[0] + 6);
    floats.insert(floats.end(), kSquare[1], kSquare[1] + 6);
    floats.insert(floats.end(), {0.1f, 0.1f, std::numeric_limits<float>::quiet_NaN(), 0.5f, 0.9f, 0.9f});
    const std::string file = gMesh->File("mesh.bin");
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(floats.data()), floats.size() * 4);
    ASSERT_EQ(c.Ask({"shm", "velmo test mesh", file}), (Fields{"ok"}));
    EXPECT_EQ(Method(c, kObject, "SetUVWMesh", "iis", {h, "3", "velmo test mesh"}), (Fields{"reply", "0"}));
    EXPECT_EQ(CountListQk(&d->uvwMesh), 5);
    ExpectWindow(w, SquareLines(), 0x00FF00, "from shared memory");

    // More faces than the memory holds, names that are no plain name, counts that are no
    // count: nothing is read, the mesh is emptied and the windows are redrawn without it.
    struct Bad {
      std::string faces, name;
    } bad[] = {{"4", "velmo test mesh"}, {"3", "a/b"}, {"3", ".."}, {"3", ""}, {"-1", "velmo test mesh"},
               {"0", "velmo test mesh"}, {"3", "no such mesh"}, {"2147483647", "velmo test mesh"}};
    for (const Bad& b : bad) {
      EXPECT_EQ(Method(c, kObject, "SetUVWMesh", "iis", {h, "3", "velmo test mesh"}), (Fields{"reply", "0"}));
      ASSERT_EQ(CountListQk(&d->uvwMesh), 5);
      EXPECT_EQ(Method(c, kObject, "SetUVWMesh", "iis", {h, b.faces, b.name}), (Fields{"reply", "0"}));
      EXPECT_TRUE(IsListEmpty(&d->uvwMesh)) << b.faces << " " << b.name;
      ExpectWindow(w, {}, 0, b.name.c_str());
    }
    EXPECT_EQ(c.Ask({"unshm", "velmo test mesh"}), (Fields{"ok"}));
    d->flags &= ~DOC_CHANGED;
  }};
  EXPECT_EQ(Run(), 0);
}

}  // namespace
