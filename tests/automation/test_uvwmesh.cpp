// The texture-coordinate mesh: triangles merged into unique edges in document pixels, and the
// overlay each window draws from its cached mask, checked pixel by pixel against values
// worked out from the drawing rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <tuple>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "app/startup.h"
#include "automation/uvwmesh.h"
#include "core/changes.h"
#include "core/globals.h"
#include "document/document.h"
#include "support/testdocs.h"
#include "support/testenv.h"
#include "view/displaycomp.h"
#include "view/docwindow.h"
#include "qk_drive.h"

namespace {

typedef std::tuple<float, float, float, float> Line;

// A line with its ends in order, so that both directions compare equal.
Line Ordered(float x1, float y1, float x2, float y2) {
  if (std::tie(x2, y2) < std::tie(x1, y1)) return {x2, y2, x1, y1};
  return {x1, y1, x2, y2};
}

std::multiset<Line> Lines(Document* d) {
  std::multiset<Line> out;
  for (Node* n = d->uvwMesh.lh_Head; n && n->ln_Succ; n = n->ln_Succ) {
    const auto* l = reinterpret_cast<const UvwLine*>(n);
    out.insert(Ordered(l->x1, l->y1, l->x2, l->y2));
  }
  return out;
}

std::vector<ULONG>* gPosted = nullptr;

class UvwMesh : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallProgramServices();
    ASSERT_NE(velmotest::StartLibrary(), nullptr);
    InitChangeHub();
    InitDocumentList();
    d = velmotest::MakeDocument("mesh", 1.0, 0, 64, 64, 1);
    ASSERT_NE(d, nullptr);
    gPosted = &posted;
    listener = AddChangeListener([](ULONG flags, void*) { gPosted->push_back(flags); }, nullptr, 0);
    savedOptions = MeshOptions;
    memcpy(savedColor, MeshColor, sizeof savedColor);
  }
  void TearDown() override {
    RemoveChangeListener(listener);
    MeshOptions = savedOptions;
    memcpy(MeshColor, savedColor, sizeof savedColor);
    velmotest::CloseEveryDocument();
    CleanUpQk();
    gPosted = nullptr;
  }

  Document* d = nullptr;
  ChangeListener* listener = nullptr;
  std::vector<ULONG> posted;
  ULONG savedOptions = 0;
  double savedColor[3] = {0, 0, 0};
  velmotest::TempHome home;
};

TEST_F(UvwMesh, TrianglesBecomeTheirUniqueEdges) {
  struct Case {
    const char* what;
    std::vector<float> triangles;
    std::multiset<Line> lines;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {"two triangles sharing an edge give five lines",
       {0.25f, 0.25f, 0.75f, 0.25f, 0.75f, 0.75f, 0.75f, 0.75f, 0.25f, 0.75f, 0.25f, 0.25f},
       {Ordered(16, 16, 48, 16), Ordered(48, 16, 48, 48), Ordered(16, 16, 48, 48), Ordered(16, 48, 48, 48),
        Ordered(16, 16, 16, 48)}},
      {"the shared edge the same way round",
       {0.25f, 0.25f, 0.75f, 0.75f, 0.75f, 0.25f, 0.25f, 0.25f, 0.75f, 0.75f, 0.25f, 0.75f},
       {Ordered(16, 16, 48, 16), Ordered(48, 16, 48, 48), Ordered(16, 16, 48, 48), Ordered(16, 48, 48, 48),
        Ordered(16, 16, 16, 48)}},
      // 0.0001 x 64 x 64 = 0.41 of a 1/64 pixel: the same vertex as 0.
      {"two corners in one 1/64 pixel lose their edge",
       {0.0f, 0.0f, 0.0001f, 0.0f, 0.5f, 0.5f},
       {Ordered(0, 0, 32, 32)}},
      {"coordinates outside 0..1 are kept",
       {-0.5f, -0.5f, 1.5f, -0.5f, 0.5f, 2.5f},
       {Ordered(-32, -32, 96, -32), Ordered(96, -32, 32, 160), Ordered(-32, -32, 32, 160)}},
      {"a triangle with a coordinate that is no number is left out",
       {0.25f, 0.25f, nan, 0.25f, 0.5f, 0.5f, 0.25f, 0.25f, 0.75f, 0.25f, 0.5f, inf, 0.0f, 0.0f, 0.5f, 0.0f, 0.5f, 0.5f},
       {Ordered(0, 0, 32, 0), Ordered(32, 0, 32, 32), Ordered(0, 0, 32, 32)}},
      {"one edge given three times is one line",
       {0.5f, 0.5f, 0.5f, 0.5f, 0.25f, 0.25f},
       {Ordered(32, 32, 16, 16)}},
  };
  for (const Case& k : cases) {
    SetUvwMeshTriangles(d, (LONG)k.triangles.size() / 6, k.triangles.data());
    EXPECT_EQ(Lines(d), k.lines) << k.what;
  }
  // Far outside, the positions stay numbers the windows can clip.
  const float far[6] = {1e30f, -1e30f, 0.5f, 0.5f, -1e30f, 1e30f};
  SetUvwMeshTriangles(d, 1, far);
  EXPECT_EQ(CountListQk(&d->uvwMesh), 3);
}

// A vertex that comes into a row before the row's first vertex is found again: the row's
// entry points at it (it was lost, and its edges were made twice).
TEST_F(UvwMesh, AVertexInsertedBeforeItsRowsFirstIsFoundAgain) {
  const float ay = 10.7f / 64, by = 10.1f / 64, cy = 30.0f / 64;
  const float ax = 10.0f / 64, bx = 20.0f / 64, cx = 5.0f / 64;
  AddUvwMeshEdge(d, ax, ay, bx, by);
  AddUvwMeshEdge(d, bx, by, ax, ay);
  AddUvwMeshEdge(d, bx, by, cx, cy);
  AddUvwMeshEdge(d, cx, cy, bx, by);
  AddUvwMeshEdge(d, ax, ay, bx, by);
  FinishUvwMesh(d);
  EXPECT_EQ(CountListQk(&d->uvwMesh), 2);
  std::multiset<Line> lines = Lines(d);
  EXPECT_EQ(lines.count(Ordered(10, (LONG)(10.7 * 64) / 64.0f, 20, (LONG)(10.1 * 64) / 64.0f)), 1u);
}

TEST_F(UvwMesh, FinishingAndClearingRedrawAndPostOnlyWhenTheyShould) {
  posted.clear();
  ClearUvwMesh(d);
  EXPECT_TRUE(posted.empty()) << "clearing no mesh posts nothing";
  FinishUvwMesh(d);
  EXPECT_EQ(posted, (std::vector<ULONG>{CHANGE_DOCUMENT_STATE})) << "a transfer of nothing still finishes";
  posted.clear();
  AddUvwMeshEdge(d, 0.0f, 0.0f, 0.5f, 0.5f);
  EXPECT_TRUE(IsListEmpty(&d->uvwMesh)) << "collected, not yet lines";
  FinishUvwMesh(d);
  EXPECT_EQ(CountListQk(&d->uvwMesh), 1);
  // Finishing appends to the lines there are.
  AddUvwMeshEdge(d, 0.0f, 0.5f, 0.5f, 0.0f);
  FinishUvwMesh(d);
  EXPECT_EQ(CountListQk(&d->uvwMesh), 2);
  posted.clear();
  ClearUvwMesh(d);
  EXPECT_TRUE(IsListEmpty(&d->uvwMesh));
  EXPECT_EQ(posted, (std::vector<ULONG>{CHANGE_DOCUMENT_STATE}));
  // Shared memory that is not there: the mesh is emptied and finished all the same.
  AddUvwMeshEdge(d, 0.0f, 0.0f, 0.5f, 0.5f);
  FinishUvwMesh(d);
  posted.clear();
  ReadUvwMeshFromSharedMemory(d, 4, "no velmo mesh here");
  EXPECT_TRUE(IsListEmpty(&d->uvwMesh));
  EXPECT_EQ(posted, (std::vector<ULONG>{CHANGE_DOCUMENT_STATE}));
}

// A segment that holds fewer triangles than the client announces is refused before anything
// is set aside for the count, with a line that says why; one that holds them is read.
TEST_F(UvwMesh, ASegmentShorterThanItsTriangleCountIsRefusedBeforeAnythingIsAllocated) {
  const std::string name = "velmo-uvw-test." + std::to_string(getpid());
  const int fd = shm_open(("/" + name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  const float triangle[6] = {0, 0, 1, 0, 0, 1};
  ASSERT_EQ(write(fd, triangle, sizeof triangle), (ssize_t)sizeof triangle);
  close(fd);
  EXPECT_EQ(SharedMemorySizeQk(name.c_str()), 24);
  EXPECT_EQ(SharedMemorySizeQk("no velmo mesh here"), -1);
  EXPECT_EQ(SharedMemorySizeQk("../etc"), -1);
  static std::vector<std::string> lines;
  lines.clear();
  QkSetTraceSinkQk([](void*, const char* line) { lines.push_back(line); }, nullptr);
  ReadUvwMeshFromSharedMemory(d, kMaxUvwTriangles, name.c_str());
  QkSetTraceSinkQk(nullptr, nullptr);
  bool said = false;
  for (const std::string& l : lines)
    said = said || l.find("mesh refused: 16777216 triangles need 402653184 bytes, shared memory \"" + name + "\" holds 24") !=
                       std::string::npos;
  EXPECT_TRUE(said);
  EXPECT_TRUE(IsListEmpty(&d->uvwMesh));
  ReadUvwMeshFromSharedMemory(d, 1, name.c_str());
  EXPECT_EQ(CountListQk(&d->uvwMesh), 3) << "the triangle's three edges";
  shm_unlink(("/" + name).c_str());
}

// ---------------------------------------------------------------------------------------
// The overlay

// A window record over the document at zoom 1, its display bitmap filled with one pixel.
struct Window {
  DocumentWindow w{};
  explicit Window(Document* d, LONG depth, LONG width = 64, LONG height = 64) {
    w.document = d;
    w.flags = WINDOW_MESH;
    w.zoom = ZOOM_ONE;
    w.visible = {0, 0, d->width, d->height};
    w.displayBitmap = AllocNativeBitmapQk(width, height, depth);
    UpdateViewTransform(&w);
  }
  ~Window() {
    FreeBitmapQk(w.displayBitmap);
    FreeBitmapQk(w.meshMask);
  }
  void Fill(ULONG rgb) {
    QkNativeBitmap* b = w.displayBitmap;
    for (LONG y = 0; y < b->height; ++y)
      for (LONG x = 0; x < b->width; ++x) Put(x, y, rgb);
  }
  UBYTE* At(LONG x, LONG y) { return w.displayBitmap->base + (size_t)y * w.displayBitmap->rowBytes + (size_t)x * w.displayBitmap->bytesPerPixel; }
  void Put(LONG x, LONG y, ULONG rgb) {
    UBYTE* p = At(x, y);
    if (w.displayBitmap->depth == 16) {
      const UWORD v = (UWORD)((((rgb >> 16) & 0xFF) >> 3) << 10 | (((rgb >> 8) & 0xFF) >> 3) << 5 | ((rgb & 0xFF) >> 3));
      memcpy(p, &v, 2);
    } else {
      p[0] = rgb & 0xFF, p[1] = (rgb >> 8) & 0xFF, p[2] = (rgb >> 16) & 0xFF;
    }
  }
  // 0xRRGGBB of a 24/32-bit pixel; the raw word of a 16-bit one.
  ULONG Get(LONG x, LONG y) {
    UBYTE* p = At(x, y);
    if (w.displayBitmap->depth == 16) {
      UWORD v;
      memcpy(&v, p, 2);
      return v;
    }
    return (ULONG)p[2] << 16 | (ULONG)p[1] << 8 | p[0];
  }
  void Draw(QkRect output) {
    DisplayCompositor c;
    c.output = output;
    DrawMeshOverlay(&w, &c);
  }
  void DrawAll() { Draw({0, 0, w.displayBitmap->width, w.displayBitmap->height}); }
};

void AddLine(Document* d, float x1, float y1, float x2, float y2) {
  auto* l = static_cast<UvwLine*>(AllocMemoryQk(sizeof(UvwLine), 1));
  l->x1 = x1, l->y1 = y1, l->x2 = x2, l->y2 = y2;
  AddTail(&d->uvwMesh, &l->node);
}

TEST_F(UvwMesh, SolidLinesTakeTheMeshColourAtEveryDepth) {
  MeshColor[0] = 0.5, MeshColor[1] = 0.25, MeshColor[2] = 1.0;  // 127, 63, 255
  MeshOptions = 0;
  AddLine(d, 4, 10, 40, 10);
  AddLine(d, 20, 2, 20, 30);
  struct Case {
    LONG depth;
    ULONG background, mesh;
  } cases[] = {
      {32, 0x102030, 0x7F3FFF},
      {24, 0x102030, 0x7F3FFF},
      {16, (0x10 >> 3) << 10 | (0x20 >> 3) << 5 | (0x30 >> 3), 15 << 10 | 7 << 5 | 31},
  };
  for (const Case& k : cases) {
    Window win(d, k.depth);
    ASSERT_EQ(win.w.displayBitmap->depth, k.depth);
    win.Fill(0x102030);
    win.DrawAll();
    for (LONG y = 0; y < 64; ++y)
      for (LONG x = 0; x < 64; ++x) {
        const bool on = (y == 10 && x >= 4 && x <= 40) || (x == 20 && y >= 2 && y <= 30);
        ASSERT_EQ(win.Get(x, y), on ? k.mesh : k.background) << k.depth << " at " << x << ", " << y;
      }
  }
}

TEST_F(UvwMesh, AntiAliasedLinesShareTheirCoverageAcrossTheExactPosition) {
  MeshColor[0] = 1.0, MeshColor[1] = 0.0, MeshColor[2] = 0.5;  // 255, 0, 127
  MeshOptions = 0x1;
  // Half way between rows 10 and 11, from x 2 up to (not into) x 20; and a steep line that
  // crosses columns at a quarter.
  AddLine(d, 2, 10.5f, 20, 10.5f);
  AddLine(d, 40.25f, 2, 40.25f, 22);
  Window win(d, 32);
  win.Fill(0xC86432);  // 200, 100, 50
  win.DrawAll();
  auto blend = [](LONG old, LONG mesh, LONG m) { return old + (((mesh - old) * m) >> 8); };
  auto expect = [&](LONG m) {
    return (ULONG)blend(200, 255, m) << 16 | (ULONG)blend(100, 0, m) << 8 | (ULONG)blend(50, 127, m);
  };
  for (LONG x = 0; x < 30; ++x) {
    const bool on = x >= 2 && x < 20;
    EXPECT_EQ(win.Get(x, 10), on ? expect(127) : 0xC86432u) << x;
    EXPECT_EQ(win.Get(x, 11), on ? expect(127) : 0xC86432u) << x;
    EXPECT_EQ(win.Get(x, 9), 0xC86432u) << x;
    EXPECT_EQ(win.Get(x, 12), 0xC86432u) << x;
  }
  for (LONG y = 2; y < 22; ++y) {
    EXPECT_EQ(win.Get(40, y), expect(191)) << y;  // trunc(0.75 x 255)
    EXPECT_EQ(win.Get(41, y), expect(63)) << y;   // trunc(0.25 x 255)
    EXPECT_EQ(win.Get(39, y), 0xC86432u) << y;
  }
  EXPECT_EQ(win.Get(40, 22), 0xC86432u) << "the second end is left out";
}

TEST_F(UvwMesh, TheMaskIsKeptUntilTheViewChanges) {
  MeshOptions = 0;
  AddLine(d, 0, 5, 63, 5);
  Window win(d, 32);
  win.Fill(0);
  win.DrawAll();
  ASSERT_NE(win.w.meshMask, nullptr);
  EXPECT_EQ(win.w.meshMask->width, 8) << "one bit a pixel";
  // A mark of our own in the mask shows: repainting reuses it.
  win.w.meshMask->base[30 * win.w.meshMask->rowBytes + 1] = 0x01;  // pixel (8, 30)
  win.Fill(0);
  win.DrawAll();
  EXPECT_EQ(win.Get(8, 30), 0x00FF00u);
  EXPECT_EQ(win.Get(8, 5), 0x00FF00u);
  // Scrolled by three rows: built again for the new view.
  win.w.visible.y = 3;
  UpdateViewTransform(&win.w);
  win.Fill(0);
  win.DrawAll();
  EXPECT_EQ(win.Get(8, 30), 0u) << "the old mask went";
  EXPECT_EQ(win.Get(8, 2), 0x00FF00u);
  EXPECT_EQ(win.Get(8, 5), 0u);
  // Anti-aliasing switched on: a mask of a byte a pixel.
  MeshOptions = 0x1;
  win.DrawAll();
  EXPECT_EQ(win.w.meshMask->width, 64);
}

TEST_F(UvwMesh, TheOverlayKeepsToItsRectangleItsWindowAndPlayback) {
  MeshOptions = 0;
  AddLine(d, 0, 5, 63, 5);
  Window win(d, 32);
  win.Fill(0);
  win.Draw({10, 0, 5, 64});
  for (LONG x = 0; x < 64; ++x) EXPECT_EQ(win.Get(x, 5), x >= 10 && x < 15 ? 0x00FF00u : 0u) << x;
  win.Fill(0);
  win.Draw({0, 0, 0, 64});
  EXPECT_EQ(win.Get(12, 5), 0u) << "an empty rectangle draws nothing";
  // During a frame job only with the PlayDisplayMesh option.
  FrameJobRunning = 1;
  win.DrawAll();
  EXPECT_EQ(win.Get(12, 5), 0u);
  MeshOptions = 0x2;
  win.DrawAll();
  EXPECT_EQ(win.Get(12, 5), 0x00FF00u);
  FrameJobRunning = 0;
  // A window that does not show the mesh lets its mask go.
  ASSERT_NE(win.w.meshMask, nullptr);
  win.w.flags &= ~WINDOW_MESH;
  win.Fill(0);
  win.DrawAll();
  EXPECT_EQ(win.w.meshMask, nullptr);
  EXPECT_EQ(win.Get(12, 5), 0u);
  // Nor does a mesh without lines draw anything.
  win.w.flags |= WINDOW_MESH;
  ClearUvwMesh(d);
  win.DrawAll();
  EXPECT_EQ(win.w.meshMask, nullptr);
  EXPECT_EQ(win.Get(12, 5), 0u);
}

}  // namespace
