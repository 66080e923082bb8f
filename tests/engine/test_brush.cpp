// Brush records and their masks: sizes and bytes for a table of brushes worked out by
// hand, profiles, flow, pixel aspect, failures and the brush list.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/engine_services.h"
#include "core/changes.h"
#include "core/stringids.h"
#include "engine/brush.h"
#include "qk_drive.h"
#include "qklib.h"
#include "support/testdocs.h"
#include "support/testenv.h"

namespace {

std::vector<std::string> gMessages;

class BrushTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gMessages.clear();
    InstallEngineServices();
    ASSERT_NE(velmotest::StartLibrary(ProgramStringTable()), nullptr);
    QkSetMessageSinkQk([](void*, const char* text, int) { gMessages.push_back(text); }, nullptr, 0);
    NewList(&BrushList);
    InitChangeHub();
    InitDocumentList();
  }
  void TearDown() override {
    velmotest::CloseEveryDocument();
    FreeBrushList();
    QkSetMessageSinkQk(nullptr, nullptr, 1);
    CleanUpQk();
  }
  velmotest::TempHome home;
};

std::vector<std::vector<int>> Mask(const Brush* b) {
  std::vector<std::vector<int>> m(b->maskHeight, std::vector<int>(b->maskWidth));
  for (LONG y = 0; y < b->maskHeight; ++y)
    for (LONG x = 0; x < b->maskWidth; ++x) m[y][x] = b->sourceMask[y * b->maskWidth + x];
  return m;
}

int MaxByte(const Brush* b) {
  int m = 0;
  for (LONG i = 0; i < b->maskWidth * b->maskHeight; ++i) m = std::max<int>(m, b->sourceMask[i]);
  return m;
}

double Coverage(const Brush* b) {
  double s = 0;
  for (LONG i = 0; i < b->maskWidth * b->maskHeight; ++i) s += b->sourceMask[i] / 255.0;
  return s;
}

// A document of that pixel aspect, made from settings and current while it lives (none for
// square pixels); closed afterwards.
struct CurrentDocumentOfAspect {
  explicit CurrentDocumentOfAspect(double pixelAspect) {
    if (pixelAspect == 1.0) return;
    document = velmotest::MakeDocument("Aspect", pixelAspect);
    CurrentDocument = document;
  }
  ~CurrentDocumentOfAspect() {
    if (!document) return;
    CurrentDocument = nullptr;
    CloseDocument(document);
  }
  Document* document = nullptr;
};

// A brush built as the program builds it, with the current document's pixel aspect.
Brush* Make(UWORD type, LONG d, double aspect, double angle = 0, bool aa = true, double pa = 1.0) {
  Brush* b = CreateBrush(type, d, aspect);
  if (!b) return nullptr;
  b->angle = angle;
  if (!aa) b->flags &= ~BRUSH_ANTIALIAS;
  CurrentDocumentOfAspect current(pa);
  if ((pa != 1.0 && !current.document) || !BuildBrush(b, 0)) {
    FreeBrush(b);
    return nullptr;
  }
  return b;
}

TEST_F(BrushTest, CreateBrushHasTheDefaultsAndAMask) {
  Brush* b = CreateBrush(BRUSH_ELLIPTICAL, 16, 1.0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->type, BRUSH_ELLIPTICAL);
  EXPECT_EQ(b->diameter, 16.0);
  EXPECT_EQ(b->aspect, 1.0);
  EXPECT_EQ(b->angle, 0.0);
  EXPECT_EQ(b->flow, 65536);
  EXPECT_EQ(b->spacing, 8192);
  EXPECT_EQ(b->handleX, 32768);
  EXPECT_EQ(b->handleY, 32768);
  EXPECT_EQ(b->sizeScale, 65536);
  EXPECT_EQ(b->flags, (ULONG)BRUSH_ANTIALIAS);
  ASSERT_NE(b->profile, nullptr);
  EXPECT_EQ(ProfileCurveCountPoints(b->profile), 2);
  EXPECT_EQ(b->profile->flags, (ULONG)(PROFILE_HIDE_HANDLES | PROFILE_CLAMP_Y));
  EXPECT_TRUE(IsFlatProfile(b->profile));
  ASSERT_NE(b->sourceMask, nullptr);
  ASSERT_NE(b->scaledMask, nullptr);
  EXPECT_EQ(b->maskWidth, 17);  // 16 pixels and the spare column
  EXPECT_EQ(b->maskHeight, 17);
  EXPECT_EQ(memcmp(b->sourceMask, b->scaledMask, 17 * 17), 0);
  EXPECT_EQ(b->lastDabX, BRUSH_NO_POSITION);
  EXPECT_EQ(b->currentDabY, BRUSH_NO_POSITION);
  FreeBrush(b);
}

// Mask bytes worked out by hand from the outline, the scan converter's sub-pixel counts
// and the flat pixel function trunc(c x 255).
struct MaskCase {
  const char* name;
  UWORD type;
  LONG diameter;
  double aspect;
  bool aa;
  std::vector<std::vector<int>> mask;
};

TEST_F(BrushTest, MaskBytesOfSmallBrushes) {
  const std::vector<MaskCase> cases = {
      {"one pixel ellipse without anti-aliasing", BRUSH_ELLIPTICAL, 1, 1.0, false, {{255, 0}, {0, 0}}},
      // Corners at +-2 after the move: four whole pixels each way.
      {"rectangle 4", BRUSH_RECTANGULAR, 4, 1.0, true,
       {{255, 255, 255, 255, 0}, {255, 255, 255, 255, 0}, {255, 255, 255, 255, 0}, {255, 255, 255, 255, 0}, {0, 0, 0, 0, 0}}},
      // Corners at 0.5 and 3.5: rows 0 and 3 are half rows by sub-scanlines (8 of 16, the
      // first 7 lowered by one: 8 x 7 - 1 + 8 = 63 at the corners, 127 on the sides); rows 1
      // and 2 take the exact-area shortcut: 0.5 -> 127 at the sides.
      {"rectangle 3", BRUSH_RECTANGULAR, 3, 1.0, true,
       {{63, 127, 127, 63, 0}, {127, 255, 255, 127, 0}, {127, 255, 255, 127, 0}, {63, 127, 127, 63, 0}, {0, 0, 0, 0, 0}}},
      // Exact spans: edges on whole scanlines 0..3 (rows 0..2), pixel centres 1..3 inside.
      {"rectangle 3 without anti-aliasing", BRUSH_RECTANGULAR, 3, 1.0, false,
       {{0, 255, 255, 255, 0}, {0, 255, 255, 255, 0}, {0, 255, 255, 255, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}}},
  };
  for (const MaskCase& c : cases) {
    SCOPED_TRACE(c.name);
    Brush* b = Make(c.type, c.diameter, c.aspect, 0, c.aa);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Mask(b), c.mask);
    FreeBrush(b);
  }
}

TEST_F(BrushTest, OnePixelEllipseWithAntiAliasIsFilledFromThePath) {
  Brush* b = Make(BRUSH_ELLIPTICAL, 1, 1.0, 0, true);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->maskWidth, 3);  // the outline spans 0.5..1.5 after the move
  // Each quarter's control points lie within 0.05 square pixels of its chord (0.196^2), so
  // the outline stays a diamond of area 0.5, less the lowering by one of each row.
  EXPECT_NEAR(Coverage(b), 0.5, 0.02);
  FreeBrush(b);
}

struct SizeCase {
  const char* name;
  UWORD type;
  LONG diameter;
  double aspect, angle, pixelAspect;
  LONG width, height;
};

TEST_F(BrushTest, MaskSizesFollowAspectAngleAndPixelAspect) {
  const std::vector<SizeCase> cases = {
      {"ellipse 20", BRUSH_ELLIPTICAL, 20, 1.0, 0, 1.0, 21, 21},
      {"flat ellipse", BRUSH_ELLIPTICAL, 20, 0.5, 0, 1.0, 21, 11},
      {"flat ellipse turned a quarter", BRUSH_ELLIPTICAL, 20, 0.5, M_PI / 2, 1.0, 11, 21},
      // x = X / 0.9: +-11.11 moved by 12 spans 0.89..23.11, pixels 0..23.
      {"ellipse on 0.9 pixels is wider", BRUSH_ELLIPTICAL, 20, 1.0, 0, 0.9, 25, 21},
      // Corners (+-5, +-1) turned 45 degrees reach +-6 cos 45 = 4.24: pixels 0..9.
      {"thin rectangle at 45 degrees", BRUSH_RECTANGULAR, 10, 0.2, M_PI / 4, 1.0, 11, 11},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Brush* b = Make(c.type, c.diameter, c.aspect, c.angle, true, c.pixelAspect);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->maskWidth, c.width);
    EXPECT_EQ(b->maskHeight, c.height);
    FreeBrush(b);
  }
}

TEST_F(BrushTest, PositiveAngleTurnsCounterClockwiseOnScreen) {
  Brush* b = Make(BRUSH_RECTANGULAR, 10, 0.2, M_PI / 4);
  ASSERT_NE(b, nullptr);
  auto m = Mask(b);
  // The brush's width axis runs up and to the right (y grows downwards).
  EXPECT_GT(m[1][8], 100);
  EXPECT_GT(m[8][1], 100);
  EXPECT_EQ(m[1][1], 0);
  EXPECT_EQ(m[8][8], 0);
  FreeBrush(b);
}

TEST_F(BrushTest, EllipseCoversItsArea) {
  for (double aspect : {1.0, 0.5, 0.25}) {
    Brush* b = Make(BRUSH_ELLIPTICAL, 40, aspect, 0.3);
    ASSERT_NE(b, nullptr);
    double area = M_PI * 20 * 20 * aspect;
    // Flattened segments may sag 0.75 x sqrt(0.05) = 0.17 pixel inside the arc: at most about
    // 0.11 square pixels lost per pixel of outline.
    double perimeter = M_PI * (3 * (20 + 20 * aspect) - std::sqrt((60 + 20 * aspect) * (20 + 60 * aspect)));
    EXPECT_LT(Coverage(b), area + 1.0) << aspect;
    EXPECT_GT(Coverage(b), area - 0.12 * perimeter) << aspect;
    FreeBrush(b);
  }
}

TEST_F(BrushTest, AirbrushFlowScalesAndIsClampedToOne) {
  struct FlowCase {
    LONG flow;
    bool airbrush;
    int max;
  };
  for (const FlowCase& c : std::vector<FlowCase>{{32768, true, 127},  // 255 x 32768 >> 16
                                                 {65536, true, 255},
                                                 {98304, true, 255},   // 1.5: would wrap to 126
                                                 {131072, true, 255},  // 2.0: would wrap to 254
                                                 {-20000, true, 0},
                                                 {32768, false, 255}}) {  // flow only counts with Airbrush
    Brush* b = CreateBrush(BRUSH_ELLIPTICAL, 12, 1.0);
    ASSERT_NE(b, nullptr);
    b->flow = c.flow;
    if (c.airbrush) b->flags |= BRUSH_AIRBRUSH;
    ASSERT_EQ(BuildBrush(b, 0), 1);
    EXPECT_EQ(MaxByte(b), c.max) << c.flow;
    FreeBrush(b);
  }
}

TEST_F(BrushTest, ProfileFallsOffWithTheNormalisedDistance) {
  Brush* b = CreateBrush(BRUSH_ELLIPTICAL, 21, 1.0);
  ASSERT_NE(b, nullptr);
  auto* last = reinterpret_cast<ProfileCurvePoint*>(b->profile->points.mlh_TailPred);
  last->y = 0;  // (0, 1) - (1, 0), Linear
  b->flags &= ~BRUSH_ANTIALIAS;
  ASSERT_EQ(BuildBrush(b, 0), 1);
  LONG w1 = b->maskWidth - 1, h1 = b->maskHeight - 1;
  ASSERT_EQ(w1, 22);
  int checked = 0;
  for (LONG y = 0; y < h1; ++y)
    for (LONG x = 0; x < w1; ++x) {
      int v = b->sourceMask[y * b->maskWidth + x];
      if (!v) continue;
      double dx = x + 0.5 - w1 / 2.0, dy = y + 0.5 - h1 / 2.0;
      double d = std::sqrt(dx * dx + dy * dy) / 10.5;
      int index = std::min(255, (int)(d * 255));
      EXPECT_NEAR(v, 255 - index, 1) << x << "," << y;
      ++checked;
    }
  EXPECT_GT(checked, 300);
  EXPECT_NEAR(b->sourceMask[10 * b->maskWidth + 10], 255 - 17, 1);  // distance 0.707 / 10.5
  FreeBrush(b);
}

TEST_F(BrushTest, ProfileTableIsClearedBeforeEachBuild) {
  Brush* flat = CreateBrush(BRUSH_ELLIPTICAL, 21, 1.0);  // leaves every entry at 255
  ASSERT_NE(flat, nullptr);
  Brush* half = CreateBrush(BRUSH_ELLIPTICAL, 21, 1.0);
  ASSERT_NE(half, nullptr);
  auto* last = reinterpret_cast<ProfileCurvePoint*>(half->profile->points.mlh_TailPred);
  last->x = 0.5;  // the curve stops half way: entries 128..255 are never written
  half->flags &= ~BRUSH_ANTIALIAS;
  ASSERT_EQ(BuildBrush(flat, 0), 1);
  ASSERT_EQ(BuildBrush(half, 0), 1);
  EXPECT_EQ(half->sourceMask[10 * half->maskWidth + 10], 255);  // centre
  EXPECT_EQ(half->sourceMask[11 * half->maskWidth + 1], 0) << "distance 0.9: no entry of the earlier brush";
  EXPECT_EQ(BrushProfileTable[200], 0);

  // An empty profile (a brush set's empty "Profile=" line) gives an empty mask.
  while (MinNode* n = RemHead(&half->profile->points)) FreeMemoryQk(n);
  ASSERT_EQ(BuildBrush(half, 0), 1);
  EXPECT_EQ(MaxByte(half), 0);
  FreeBrush(flat);
  FreeBrush(half);
}

TEST_F(BrushTest, SizeOnlyAndUnknownTypes) {
  Brush* b = CreateBrush(BRUSH_ELLIPTICAL, 20, 1.0);
  ASSERT_NE(b, nullptr);
  b->lastDabX = 5;
  ASSERT_EQ(BuildBrush(b, 1), 1);
  EXPECT_EQ(b->sourceMask, nullptr);
  EXPECT_EQ(b->scaledMask, nullptr);
  EXPECT_EQ(b->maskWidth, 21);
  EXPECT_EQ(b->maskHeight, 21);
  EXPECT_EQ(b->lastDabX, BRUSH_NO_POSITION);
  b->type = 7;
  EXPECT_EQ(BuildBrush(b, 0), 1);
  EXPECT_EQ(b->sourceMask, nullptr);
  FreeBrush(b);
}

TEST_F(BrushTest, ImpossibleBrushesFailWithTheMessageAndNoMask) {
  struct Bad {
    double diameter, aspect, angle;
  };
  for (const Bad& c : std::vector<Bad>{{1e6, 1, 0}, {2147483647.0, 1, 0}, {20, 1e9, 0}, {20, NAN, 0}, {INFINITY, 1, 0}, {20, 1, NAN}}) {
    gMessages.clear();
    Brush* b = CreateBrush(BRUSH_RECTANGULAR, 4, 1.0);
    ASSERT_NE(b, nullptr);
    b->diameter = c.diameter;
    b->aspect = c.aspect;
    b->angle = c.angle;
    EXPECT_EQ(BuildBrush(b, 0), 0);
    EXPECT_EQ(b->sourceMask, nullptr);
    ASSERT_EQ(gMessages.size(), 1u);
    EXPECT_EQ(gMessages[0], "Not enough memory to Build Brush");
    FreeBrush(b);
  }
}

TEST_F(BrushTest, OutOfMemoryInCreateAndDuplicateLeaksNothing) {
  Brush* model = CreateBrush(BRUSH_ELLIPTICAL, 8, 1.0);
  ASSERT_NE(model, nullptr);
  for (LONG n = 1; n <= 12; ++n) {
    QkFailAllocationQk(n);
    Brush* b = CreateBrush(BRUSH_ELLIPTICAL, 8, 1.0);
    QkFailAllocationQk(0);
    FreeBrush(b);
    QkFailAllocationQk(n);
    Brush* d = DuplicateBrush(model);
    QkFailAllocationQk(0);
    FreeBrush(d);
  }
  FreeBrush(model);
}

TEST_F(BrushTest, DuplicateCopiesEverythingButMasksAndLinks) {
  Brush* b = CreateBrush(BRUSH_RECTANGULAR, 9, 0.5);
  ASSERT_NE(b, nullptr);
  b->angle = 0.25;
  b->flow = 1234;
  b->flags |= BRUSH_AIRBRUSH;
  AddTail(&BrushList, &b->node);
  Brush* d = DuplicateBrush(b);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->node.ln_Succ, nullptr);
  EXPECT_EQ(d->sourceMask, nullptr);
  EXPECT_EQ(d->scaledMask, nullptr);
  EXPECT_EQ(d->type, b->type);
  EXPECT_EQ(d->diameter, 9.0);
  EXPECT_EQ(d->aspect, 0.5);
  EXPECT_EQ(d->angle, 0.25);
  EXPECT_EQ(d->flow, 1234);
  EXPECT_EQ(d->flags, b->flags);
  ASSERT_NE(d->profile, b->profile);
  EXPECT_EQ(ProfileCurveCountPoints(d->profile), 2);
  EXPECT_EQ(DuplicateBrush(nullptr), nullptr);
  FreeBrush(d);
}

TEST_F(BrushTest, FreeBrushListClearsCurrentAndSpareAndPostsBrushChange) {
  ULONG heard = 0;
  AddChangeListener([](ULONG flags, void* user) { *static_cast<ULONG*>(user) |= flags; }, &heard, 0);
  FreeBrushList();  // on an empty list too
  EXPECT_EQ(heard, (ULONG)CHANGE_BRUSH);
  Brush* a = CreateBrush(BRUSH_ELLIPTICAL, 4, 1.0);
  AddTail(&BrushList, &a->node);
  CurrentBrush = a;
  SpareBrush = CreateBrush(BRUSH_ELLIPTICAL, 5, 1.0);
  heard = 0;
  FreeBrushList();
  EXPECT_TRUE(IsListEmpty(&BrushList));
  EXPECT_EQ(CurrentBrush, nullptr);
  EXPECT_EQ(SpareBrush, nullptr);
  EXPECT_EQ(heard, (ULONG)CHANGE_BRUSH);
  RemoveAllChangeListeners();
}

}  // namespace
