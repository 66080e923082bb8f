// Stabilize: the one-point Shift and Wrap samplers against the bilinear, alpha-weighted
// lookup worked out here, borders, Invert, the two-point transform through the quad mapper,
// the fits and the edge fit, and a shaking sequence held still from the Effects menu.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "builtin_host.h"
#include "effect_scene.h"
#include "effects/builtin/stabilize.h"

namespace {

using builtinhost::Instance;
using builtinhost::Picture;

constexpr int kW = 48, kH = 36;

// A picture with structure everywhere and some transparent and half-transparent pixels.
Picture Pattern(int w = kW, int h = kH) {
  Picture p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* q = p.At(x, y);
      q[0] = (uint8_t)((x + 3 * y) % 11 == 0 ? 0 : (x * 7 + y) % 9 == 0 ? 128 : 255);
      q[1] = (uint8_t)((x * 29 + y * 3) % 256), q[2] = (uint8_t)((y * 41 + x) % 256), q[3] = (uint8_t)((x * y * 5 + 17) % 256);
    }
  return p;
}

// Point values by channel id, either fixed or by frame.
struct Points {
  std::map<int32_t, std::map<double, double>> keyed;
  double At(int32_t id, double t) const {
    auto it = keyed.find(id);
    if (it == keyed.end() || it->second.empty()) return 0;
    auto k = it->second.lower_bound(t);
    if (k == it->second.end()) return std::prev(k)->second;
    return k->second;
  }
};

struct Stab : Instance {
  Points points;
  Stab(int32_t index) : Instance(StabilizeEffectEntry, index, VelmoRect{0, 0, kW, kH}, 0) {
    valueAt = [this](int32_t id, double t) { return points.At(id, t); };
  }
  StabilizeData* D() { return static_cast<StabilizeData*>(record.data); }
  // Point n (1 or 2) at the reference time and at the current frame.
  void Point(int n, StabPoint reference, StabPoint current) {
    const int32_t id = n == 1 ? STAB_ID_POINT1 : STAB_ID_POINT2;
    points.keyed[id][0] = reference.x, points.keyed[id + 1][0] = reference.y;
    double* v = n == 1 ? D()->point1 : D()->point2;
    v[0] = current.x, v[1] = current.y;
  }
};

// The sampler written out: the four neighbours of (x + s.x, y + s.y), alpha-weighted.
void ExpectedShiftPixel(const Picture& src, double u, double v, const uint8_t border[4], bool wrap, uint8_t out[4]) {
  const int W = src.width, H = src.height;
  if (wrap) {
    u = std::fmod(u, W), v = std::fmod(v, H);
    if (u < 0) u += W;
    if (v < 0) v += H;
  } else if (u <= -1 || v <= -1 || u >= W || v >= H) {
    memcpy(out, border, 4);
    return;
  }
  const int i = (int)std::floor(u), j = (int)std::floor(v);
  const double fx = u - i, fy = v - j;
  const int is[4] = {i, i + 1, i, i + 1}, js[4] = {j, j, j + 1, j + 1};
  const double w[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
  double A = 0, c[3] = {0, 0, 0};
  for (int k = 0; k < 4; ++k) {
    int x = is[k], y = js[k];
    if (wrap) x = x == W ? 0 : x, y = y == H ? 0 : y;
    const uint8_t* p = x >= 0 && y >= 0 && x < W && y < H ? src.At(x, y) : border;
    A += w[k] * p[0];
    for (int ch = 0; ch < 3; ++ch) c[ch] += w[k] * p[0] * p[1 + ch];
  }
  if (A == 0) {
    memset(out, 0, 4);
    return;
  }
  out[0] = (uint8_t)std::min(255.0, A + 0.5);
  for (int ch = 0; ch < 3; ++ch) out[1 + ch] = (uint8_t)std::min(255.0, c[ch] / A + 0.5);
}

struct ShiftCase {
  const char* what;
  StabPoint reference, current;
  bool invert, transparent, wrap;
};

class OnePoint : public ::testing::TestWithParam<ShiftCase> {};

TEST_P(OnePoint, EachPixelIsTheBilinearAlphaWeightedSampleAtTheTrackedShift) {
  const ShiftCase& c = GetParam();
  Stab s(STAB_ONE_POINT);
  s.Point(1, c.reference, c.current);
  s.D()->invert = c.invert;
  s.D()->borders = c.transparent ? STAB_BORDER_TRANSPARENT : STAB_BORDER_COLOR;
  s.D()->mode = c.wrap ? STAB_MODE_WRAP : STAB_MODE_SHIFT;
  s.D()->borderColor[0] = 0.2, s.D()->borderColor[1] = 0.6, s.D()->borderColor[2] = 1.0;
  const uint8_t border[4] = {(uint8_t)(c.transparent ? 0 : 255), (uint8_t)(c.transparent ? 0 : 51),
                             (uint8_t)(c.transparent ? 0 : 153), (uint8_t)(c.transparent ? 0 : 255)};
  Picture src = Pattern(), dst(kW, kH);
  s.Render(src, dst);
  double dx = c.current.x - c.reference.x, dy = c.current.y - c.reference.y;
  if (c.invert) dx = -dx, dy = -dy;
  const bool whole = dx == std::floor(dx) && dy == std::floor(dy);
  int offByOne = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      uint8_t want[4];
      ExpectedShiftPixel(src, x + dx, y + dy, border, c.wrap, want);
      // The sampler splits the frame's shift into whole pixels and one shared fraction; worked
      // out per pixel here, the weights differ in their last bits, so a channel may land one
      // step apart where the sum sits at a half. Whole shifts match exactly.
      const uint8_t* got = dst.At(x, y);
      for (int k = 0; k < 4; ++k) offByOne += got[k] != want[k];
      for (int k = 0; k < 4; ++k)
        ASSERT_LE(std::abs(got[k] - want[k]), whole ? 0 : 1)
            << c.what << " at " << x << "," << y << " byte " << k << ": " << (int)got[k] << " vs " << (int)want[k];
    }
  EXPECT_LT(offByOne, kW * kH / 100) << "rare, not a slip of the weights";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OnePoint,
    ::testing::Values(ShiftCase{"at the reference", {20, 15}, {20, 15}, false, false, false},
                      ShiftCase{"whole pixels", {20, 15}, {25, 12}, false, false, false},
                      ShiftCase{"whole pixels back and transparent", {20, 15}, {13, 19}, false, true, false},
                      ShiftCase{"fractions with colour borders", {20, 15}, {22.25, 17.6}, false, false, false},
                      ShiftCase{"fractions transparent", {20, 15}, {16.7, 11.2}, false, true, false},
                      ShiftCase{"inverted", {20, 15}, {23.5, 13.25}, true, false, false},
                      ShiftCase{"far outside", {0, 0}, {300, -200}, false, false, false},
                      ShiftCase{"wrapped", {20, 15}, {31.4, 2.3}, false, false, true},
                      ShiftCase{"wrapped backwards", {20, 15}, {-7.75, 40.5}, false, false, true}),
    [](const auto& info) {
      std::string n = info.param.what;
      for (char& ch : n) ch = isalnum((unsigned char)ch) ? ch : '_';
      return n;
    });

TEST(OnePointEdges, AtTheReferenceTheFrameIsKeptAndAWrapOfAWholeWidthIsNone) {
  Stab s(STAB_ONE_POINT);
  Picture src = Pattern(), dst(kW, kH);
  s.Point(1, {10, 10}, {10, 10});
  s.Render(src, dst);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const uint8_t* p = src.At(x, y);
      if (p[0] == 0) {
        const uint8_t zero[4] = {0, 0, 0, 0};
        ASSERT_TRUE(memcmp(dst.At(x, y), zero, 4) == 0) << "a transparent pixel comes out all zero";
      } else {
        ASSERT_TRUE(memcmp(dst.At(x, y), p, 4) == 0) << x << "," << y;
      }
    }
  s.D()->mode = STAB_MODE_WRAP;
  s.Point(1, {10, 10}, {10 + kW, 10 - 2 * kH});
  Picture wrapped(kW, kH);
  s.Render(src, wrapped);
  EXPECT_EQ(wrapped.pixels, dst.pixels);
}

TEST(OnePointEdges, InvertFollowsThePointsMotion) {
  Stab s(STAB_ONE_POINT);
  Picture src(kW, kH), dst(kW, kH);
  const uint8_t feature[4] = {255, 250, 0, 0};
  memcpy(src.At(10, 10), feature, 4);
  s.Point(1, {10, 10}, {14, 13});
  s.Render(src, dst);
  EXPECT_EQ(dst.At(6, 7)[1], 250) << "cancelled: the feature goes back to the reference";
  s.D()->invert = 1;
  s.Render(src, dst);
  EXPECT_EQ(dst.At(14, 13)[1], 250) << "inverted: it moves by the motion once more";
}

// --- Two points and the fits -----------------------------------------------------------

// A frame with a 3 x 3 white dot centred on (cx, cy) over opaque black.
Picture Dot(int cx, int cy) {
  Picture p(kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) p.At(x, y)[0] = 255;
  for (int y = cy - 1; y <= cy + 1; ++y)
    for (int x = cx - 1; x <= cx + 1; ++x) memset(p.At(x, y) + 1, 255, 3);
  return p;
}
StabPoint Centroid(const Picture& p) {
  double sum = 0, sx = 0, sy = 0;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const double v = p.At(x, y)[1];
      sum += v, sx += v * (x + 0.5), sy += v * (y + 0.5);
    }
  return sum ? StabPoint{sx / sum, sy / sum} : StabPoint{-1, -1};
}

TEST(TwoPoints, PositionAloneRemovesOnlyPointOnesTranslation) {
  Stab s(STAB_TWO_POINTS);
  s.Point(1, {20, 15}, {24, 18});
  s.Point(2, {30, 15}, {24, 30});  // turned and stretched, which Position alone ignores
  Picture src = Pattern(), dst(kW, kH);
  s.Render(src, dst);
  for (int y = 2; y < kH - 5; ++y)
    for (int x = 2; x < kW - 6; ++x) {
      const uint8_t* p = src.At(x + 4, y + 3);
      if (p[0] != 255) continue;
      ASSERT_TRUE(memcmp(dst.At(x, y), p, 4) == 0) << x << "," << y;
    }
  // The uncovered right and bottom edges are opaque in the border colour (black).
  EXPECT_EQ(dst.At(kW - 1, 10)[0], 255);
  EXPECT_EQ(dst.At(kW - 1, 10)[1], 0);
}

TEST(TwoPoints, WithoutPositionTheImageTurnsAndScalesAboutTheCentre) {
  Stab s(STAB_TWO_POINTS);
  s.D()->position = 0, s.D()->rotation = 1, s.D()->scale = 1;
  // The reference pair lies along x, 10 apart; the current one along y, 20 apart: the
  // image turns back by 90 degrees and halves.
  s.Point(1, {5, 5}, {7, 9});
  s.Point(2, {15, 5}, {7, 29});
  Picture src = Dot(34, 18), dst(kW, kH);
  s.Render(src, dst);
  // The dot's centre (34.5, 18.5), (10.5, 0.5) from the centre (24, 18), turns to
  // (0.5, -10.5) and halves.
  const StabPoint c = Centroid(dst);
  EXPECT_NEAR(c.x, 24.25, 0.3);
  EXPECT_NEAR(c.y, 12.75, 0.3);
}

TEST(TwoPoints, PerAxisScaleOfCurrentPointsOnOneLineIsNotDividedByZero) {
  Stab s(STAB_TWO_POINTS);
  s.D()->scale = 1;  // Rotation off: the per-axis ratios
  s.Point(1, {10, 10}, {10, 10});
  s.Point(2, {30, 20}, {30, 10});  // y: 10 over 0
  Picture src = Pattern(), dst(kW, kH);
  memset(dst.pixels.data(), 7, dst.pixels.size());
  s.Render(src, dst);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const uint8_t* p = src.At(x, y);
      if (p[0] != 255) continue;
      ASSERT_TRUE(memcmp(dst.At(x, y), p, 4) == 0) << "that axis keeps scale 1, the other 20 / 20: " << x << "," << y;
    }
}

TEST(Fits, APointThatNeverMovesGivesFactorOneAndAMovingOneZoomsIn) {
  Stab s(STAB_ONE_POINT);
  s.D()->mode = STAB_MODE_FIT;
  s.record.start = 0, s.record.duration = 4;
  for (int f = 0; f <= 4; ++f) s.points.keyed[STAB_ID_POINT1][f] = 20, s.points.keyed[STAB_ID_POINT1 + 1][f] = 15;
  s.Point(1, {20, 15}, {20, 15});
  Picture src = Pattern(), dst(kW, kH);
  s.Render(src, dst);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      if (src.At(x, y)[0] != 255) continue;
      ASSERT_TRUE(memcmp(dst.At(x, y), src.At(x, y), 4) == 0) << x << "," << y;
    }
  // A point that travels 4 pixels right over the duration: no border shows at any frame.
  for (int f = 0; f <= 4; ++f) s.points.keyed[STAB_ID_POINT1][f] = 20 + f;
  for (int f = 0; f <= 4; ++f) {
    s.record.time = f;
    s.Point(1, {20, 15}, {20.0 + f, 15});
    Picture white(kW, kH), out(kW, kH);
    for (size_t i = 0; i < white.pixels.size(); ++i) white.pixels[i] = 255;
    s.D()->borderColor[0] = s.D()->borderColor[1] = s.D()->borderColor[2] = 0;
    s.Render(white, out);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) ASSERT_GE(out.At(x, y)[1], 250) << "border shows at frame " << f << ": " << x << "," << y;
  }
}

TEST(EdgeFit, TheQuadGrowsAboutTheCentreUntilItCoversTheFrame) {
  const StabPoint frame[4] = {{0, 0}, {100, 0}, {100, 60}, {0, 60}};
  EXPECT_DOUBLE_EQ(StabilizeEdgeFit(100, 60, {50, 30}, 0, frame), 1);
  const StabPoint half[4] = {{25, 15}, {75, 15}, {75, 45}, {25, 45}};
  EXPECT_DOUBLE_EQ(StabilizeEdgeFit(100, 60, {50, 30}, 0, half), 2);
  const StabPoint moved[4] = {{10, 0}, {110, 0}, {110, 60}, {10, 60}};
  EXPECT_DOUBLE_EQ(StabilizeEdgeFit(100, 60, {50, 30}, 0, moved), 50.0 / 40.0);
  // A square turned by 45 degrees about its centre must grow by the square root of 2.
  const double r = 50 * std::sqrt(2.0);
  const StabPoint turned[4] = {{50, 50 - r}, {50 + r, 50}, {50, 50 + r}, {50 - r, 50}};
  EXPECT_NEAR(StabilizeEdgeFit(100, 100, {50, 50}, 0.7853981633974483, turned), std::sqrt(2.0), 1e-9);
  // The pair helpers: a pair at distance 0 has angle 0.
  EXPECT_EQ(StabilizePairAngle({3, 4}, {3.005, 4.005}), 0);
  EXPECT_EQ(StabilizePairDistance({3, 4}, {3.005, 4.005}), 0);
  EXPECT_DOUBLE_EQ(StabilizePairDistance({0, 0}, {3, 4}), 5);
}

TEST(StabilizeEntryPoint, DescribeAndTheParametersEachEffectDeclares) {
  VelmoRecord r{};
  for (int i = 0; i < 2; ++i) {
    r.index = i;
    StabilizeEffectEntry(&r, VELMO_DESCRIBE);
    EXPECT_EQ(r.count, 2);
    EXPECT_STREQ(r.name, i ? "Stabilize 2 Points..." : "Stabilize 1 Point...");
    EXPECT_STREQ(r.category, "Stabilize");
    EXPECT_EQ(r.interfaceVersion, 1);
    EXPECT_EQ(r.hostVersion, 2);
  }
  auto names = [](const Instance& in) {
    std::vector<std::string> out;
    for (const auto& d : in.declared) out.push_back(d.name);
    return out;
  };
  Stab one(STAB_ONE_POINT), two(STAB_TWO_POINTS);
  EXPECT_EQ(names(one), (std::vector<std::string>{"", "Stabilze Point", "Mode", "Borders", "Border Color", "Invert", ""}));
  EXPECT_EQ(names(two), (std::vector<std::string>{"", "Stabilze Point 1", "Stabilze Point 2", "Mode", "Borders",
                                                  "Border Color", "Position", "Scale", "Rotation", ""}));
  EXPECT_STREQ(reinterpret_cast<const char*>(one.declared[2].choices), "Shift,Fit,Wrap");
  EXPECT_STREQ(reinterpret_cast<const char*>(two.declared[3].choices), "Shift,Fit");
  EXPECT_EQ(one.D()->point1[0], 24);
  EXPECT_EQ(one.D()->point1[1], 18);
  EXPECT_DOUBLE_EQ(two.D()->point2[0], 0.6 * kW);
  EXPECT_EQ(one.D()->mode, STAB_MODE_SHIFT);
  EXPECT_EQ(two.D()->position, 1);
  EXPECT_EQ(one.record.flags, 0u);
}

// --- Through the program -----------------------------------------------------------------

using namespace effectscene;

// The shake of frame n: the picture's window into a larger still moves by this.
StabPoint Shake(int n) { return StabPoint{(double)((3 * n) % 7), (double)((2 * n) % 5)}; }

class StabilizeScene : public EffectScene {
 protected:
  void SetUp() override {
    EffectScene::SetUp();
    PluginScanRecord record = ScanRecord();
    RegisterInfoProcEffects(StabilizeEffectEntry, &record, nullptr);
  }
  // A sequence of 8 frames of 64 x 48 cut from one still at the shaken offsets.
  bool ShakingSequence() {
    const std::string still = home.file("still.png");
    std::string crop = "crop=64:48:'10+mod(3*n,7)':'10+mod(2*n,5)'";
    if (velmotest::Shell("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=96x72 -frames:v 1 '" + still +
                         "' && ffmpeg -nostdin -loglevel error -y -loop 1 -i '" + still + "' -vf \"" + crop +
                         "\" -frames:v 8 -start_number 1 '" + home.file("shake.%04d.png") + "' && echo made") != "made")
      return false;
    return OpenFootage(home.file("shake.0001.png"), 1) != nullptr;
  }
};

TEST_F(StabilizeScene, AShakingSequenceHeldStillOnItsTrackedPointMatchesTheReferenceFrame) {
  if (!ShakingSequence()) GTEST_SKIP() << "ffmpeg could not make the sequence";
  RenderInFull(doc, 0);
  const std::vector<UBYTE> reference = Bytes(Frame());
  const LONG w = Frame()->width, h = Frame()->height;
  ASSERT_EQ(w, 64);
  ChooseEffect("Stabilize 1 Point...");
  EffectOp* op = EffectOf(Front());
  ASSERT_NE(op, nullptr);
  auto* p = static_cast<NativePlugin*>(op->instance);
  // The point follows a feature of the still: where it is at each frame.
  Channel* x = FindEffectChannel(p, STAB_ID_POINT1);
  Channel* y = FindEffectChannel(p, STAB_ID_POINT1 + 1);
  ASSERT_NE(x, nullptr);
  ASSERT_NE(y, nullptr);
  std::vector<std::pair<LONG, double>> xs, ys;
  for (int n = 0; n < 8; ++n) xs.push_back({n, 30 - Shake(n).x}), ys.push_back({n, 20 - Shake(n).y});
  KeyLinear(x, xs);
  KeyLinear(y, ys);
  for (int n = 1; n < 8; ++n) {
    RenderInFull(doc, n);
    const std::vector<UBYTE> frame = Bytes(Frame());
    const StabPoint d{Shake(0).x - Shake(n).x, Shake(0).y - Shake(n).y};
    int compared = 0;
    for (LONG yy = 0; yy < h; ++yy)
      for (LONG xx = 0; xx < w; ++xx) {
        // Only where the shaken frame covers the stabilized one.
        if (xx + d.x < 0 || xx + d.x >= w || yy + d.y < 0 || yy + d.y >= h) continue;
        const size_t i = ((size_t)yy * w + xx) * 4;
        ASSERT_TRUE(memcmp(&frame[i], &reference[i], 4) == 0) << "frame " << n << " at " << xx << "," << yy;
        ++compared;
      }
    EXPECT_GT(compared, w * h / 2);
  }
}

}  // namespace

// --- Tracked by the motion tracker -------------------------------------------------------

#include "tools/picktool.h"
#include "tracker/tracking_scene.h"

namespace {

using namespace tracktest;

// The blob's centre in frame f: a shake of whole and part pixels about (48, 40).
Point Shaken(LONG f) {
  static const double dx[] = {0, 3.0, -2.5, 4.25, 1.0, -3.75};
  static const double dy[] = {0, -2.0, 1.5, 3.0, -3.25, 0.5};
  return {48 + dx[f % 6], 40 + dy[f % 6]};
}

class TrackedStabilize : public TrackingScene {
 protected:
  void SetUp() override {
    TrackingScene::SetUp();
    InstallDocumentServices();
    InstallToolsServices();
    InstallEffectsServices();
    InstallTrackerServices();
    AddMenuQk(EFFECTS_MENU_ID, "Effec&ts", nullptr);
    NewList(&PluginList);
    PluginScanRecord record{};
    record.pluginList = &PluginList, record.effectsMenuId = EFFECTS_MENU_ID, record.nextMenuItemId = 167;
    RegisterInfoProcEffects(StabilizeEffectEntry, &record, nullptr);
    savedTool = CurrentToolIndex;
    CurrentToolIndex = TOOL_FREEHAND;
  }
  void TearDown() override {
    SetCurrentTool(TOOL_FREEHAND);
    delete CurrentTool;
    CurrentTool = nullptr;
    CurrentToolIndex = savedTool;
    for (Node* n = OpenDocumentList.lh_Head; n && n->ln_Succ; n = n->ln_Succ)
      m->FreeTrackerSet(&reinterpret_cast<Document*>(n)->trackers);
    effectscene::CloseDocumentAndPlugins(doc);
    TrackingScene::TearDown();
  }
  LONG savedTool = 0;
};

TEST_F(TrackedStabilize, TheTrackerKeysTheEffectPointAndTheBlobStaysWhereItWas) {
  constexpr LONG kFrames = 6;
  ASSERT_TRUE(MakeClip(96, 80, kFrames, [](LONG f, trackscene::Frame* frame) {
    trackscene::DrawBlob(frame, Shaken(f).x, Shaken(f).y);
  }));
  GoTo(0);
  PluginEntry* entry = nullptr;
  for (Node* n = PluginList.lh_Head; n && n->ln_Succ; n = n->ln_Succ)
    if (strcmp(reinterpret_cast<PluginEntry*>(n)->name, "Stabilize 1 Point...") == 0) entry = reinterpret_cast<PluginEntry*>(n);
  ASSERT_NE(entry, nullptr);
  ApplyEffectToSelection(entry);
  ObjectNode* effect = FirstInList(&doc->objects);
  EffectOp* op = effect ? AsEffectOp(effect->operation) : nullptr;
  ASSERT_NE(op, nullptr);
  auto* p = static_cast<NativePlugin*>(op->instance);
  Channel* x = FindEffectChannel(p, STAB_ID_POINT1);
  Channel* y = FindEffectChannel(p, STAB_ID_POINT1 + 1);
  ASSERT_NE(x, nullptr);
  // The point on the blob at the reference frame, bound to the Pick tool as the palette's
  // Pick button binds it; the tracker follows the blob and keys the point.
  KeyLinear(x, {{0, Shaken(0).x}});
  KeyLinear(y, {{0, Shaken(0).y}});
  SetCurrentTool(TOOL_PICK);
  auto* pick = static_cast<PickTool*>(CurrentTool);
  ASSERT_NE(pick, nullptr);
  pick->xChannel = x, pick->yChannel = y, pick->object = effect;
  ASSERT_EQ(m->SetTrackedParts(TRACK_POSITION), 1);
  Tracker* t = TrackerNumber(1);
  ASSERT_NE(t, nullptr);
  PlaceReference(t, Shaken(0));
  m->StartAnalysisRun(1.0, 0, kFrames - 1, 1);
  RunToEnd();
  pick->xChannel = pick->yChannel = nullptr;
  for (LONG f = 1; f < kFrames; ++f) EXPECT_NEAR(EvaluateChannel(x, f), Shaken(f).x, 0.15) << f;
  // Every stabilized frame shows the blob where frame 0 has it.
  auto centroid = [&]() {
    double sum = 0, sx = 0, sy = 0;
    const QkBitmap* b = Frame();
    for (LONG yy = 0; yy < b->height; ++yy)
      for (LONG xx = 0; xx < b->width; ++xx) {
        const double v = std::max(0, (int)b->base[(size_t)yy * b->rowBytes + 4 * xx + 1] - (int)trackscene::kGround - 4);
        sum += v, sx += v * xx, sy += v * yy;
      }
    return Point{sx / sum, sy / sum};
  };
  paintscene::RenderInFull(doc, 0);
  const Point still = centroid();
  for (LONG f = 1; f < kFrames; ++f) {
    paintscene::RenderInFull(doc, f);
    const Point c = centroid();
    EXPECT_NEAR(c.x, still.x, 0.25) << "frame " << f;
    EXPECT_NEAR(c.y, still.y, 0.25) << "frame " << f;
  }
}

}  // namespace
