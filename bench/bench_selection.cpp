// Selections and curves: the wand's flood fill at tolerance 0.2 over a 1920 x 1080 frame beside
// OpenCV's floodFill with the same tolerance (51 of 255 a channel, from the seed) and the same
// 4-connectivity, the regions compared pixel for pixel first; Feather Selection of radius 1 to
// 64 over a frame-sized selection, smooth (hard shapes and a soft blob) and noisy (random
// bytes), beside OpenCV's GaussianBlur of the same reach: one thread against one thread, and
// 8 and every thread against OpenCV's pool set to as many; before timing, each radius's
// result is compared with OpenCV's inside the frame (farther than the reach from its edges,
// where the two treat the border alike) and the largest difference shown; curve fitting of a
// 1000-point stroke.
#include <benchmark/benchmark.h>

#include "bench_main.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#ifdef VELMO_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include "core/bitmaps.h"
#include "core/changes.h"
#include "core/globals.h"
#include "core/stringids.h"
#include "document/document.h"
#include "document/objects.h"
#include "engine/channelmode.h"
#include "engine/compositor.h"
#include "engine/dirtyrect.h"
#include "engine/drawmodes.h"
#include "engine/engine_services.h"
#include "engine/masks.h"
#include "objects/curve.h"
#include "objects/fill.h"
#include "objects/operation.h"
#include "qk_private_base.h"
#include "qklib.h"
#include "bench_support.h"

namespace {

constexpr LONG W = 1920, H = 1080;
constexpr double kTolerance = 0.2;  // 13107 of 65535: 51 of 255 exactly
constexpr LONG kSeedX = W / 2, kSeedY = H / 2;

// A frame of smooth colour waves and fine noise: a large region of ragged edges around the
// seed at the tolerance.
void PaintWaves(QkBitmap* b) {
  std::mt19937 random(11);
  for (LONG y = 0; y < H; ++y) {
    UBYTE* row = b->base + (size_t)y * b->rowBytes;
    for (LONG x = 0; x < W; ++x) {
      const int n = (int)(random() % 17) - 8;
      auto clamp = [](double v) { return (UBYTE)std::max(0.0, std::min(255.0, v)); };
      row[4 * x] = 255;
      row[4 * x + 1] = clamp(128 + 55 * std::sin(x / 170.0) * std::cos(y / 130.0) + 12 * std::sin(x / 9.0 + y / 7.0) + n);
      row[4 * x + 2] = clamp(128 + 50 * std::sin((x + y) / 260.0) - n);
      row[4 * x + 3] = clamp(128 + 45 * std::cos(x / 210.0 - y / 330.0) + n / 2);
    }
  }
}

Document* TheDocument() {
  static Document* d = [] {
    NewDocumentSettings s{};
    s.width = W, s.height = H, s.frames = 10, s.frameRate = 25, s.pixelAspect = 1;
    std::snprintf(s.name, sizeof s.name, "bench");
    Document* doc = CreateDocument(&s);
    CurrentDocument = doc;
    doc->selectedFirst = 0, doc->selectedLast = 9;
    doc->currentFrameBuffer->background = AllocBitmapQk(W, H, 32);
    PaintWaves(doc->currentFrameBuffer->background);
    doc->coverageBuffer = AllocBitmapQk(W, H, 8);
    doc->pressureBuffer = AllocBitmapQk(W, H, 8);
    FillFrameBackground();
    return doc;
  }();
  CurrentDocument = d;
  return d;
}

void PaintSettings() {
  ForegroundColor = {0.85, 0.4, 0.15, 1};
  PaintOpacity = 1, DrawModeStrength = 1, ChannelMode = CHANNEL_RGBA, PaintSource = PAINT_SOLID;
  PreserveTransparency = 0;
  SetDrawMode(DRAWMODE_PAINT);
}

LONG Threads() { return (LONG)std::max(1u, (unsigned)GetProcessorsQk()); }

#ifdef VELMO_HAVE_OPENCV
// The frame as OpenCV's three channels (the order of the channels does not matter here).
cv::Mat FrameAsMat(const QkBitmap* b) {
  cv::Mat m(H, W, CV_8UC3);
  for (LONG y = 0; y < H; ++y) {
    const UBYTE* row = b->base + (size_t)y * b->rowBytes;
    UBYTE* out = m.ptr<UBYTE>(y);
    for (LONG x = 0; x < W; ++x) out[3 * x] = row[4 * x + 1], out[3 * x + 1] = row[4 * x + 2], out[3 * x + 2] = row[4 * x + 3];
  }
  return m;
}
const int kFloodFlags = 4 | cv::FLOODFILL_FIXED_RANGE | cv::FLOODFILL_MASK_ONLY | (255 << 8);
const cv::Scalar kDiff(51, 51, 51);
#endif

// --- Flood fill ---------------------------------------------------------------------------

// Before any timing: the wand's region and OpenCV's are the same pixels.
bool RegionsAgree() {
  Document* d = TheDocument();
  QkRect region;
  GrowWandRegion(kSeedX, kSeedY, kTolerance, NO_BUDGET, &region);
  LONG ours = 0;
  for (LONG y = 0; y < H; ++y)
    for (LONG x = 0; x < W; ++x) ours += d->coverageBuffer->base[(size_t)y * d->coverageBuffer->rowBytes + x] ? 1 : 0;
#ifdef VELMO_HAVE_OPENCV
  cv::Mat image = FrameAsMat(d->currentFrameBuffer->frame);
  cv::Mat mask = cv::Mat::zeros(H + 2, W + 2, CV_8UC1);
  cv::floodFill(image, mask, cv::Point(kSeedX, kSeedY), cv::Scalar(), nullptr, kDiff, kDiff, kFloodFlags);
  LONG theirs = 0, differ = 0;
  for (LONG y = 0; y < H; ++y)
    for (LONG x = 0; x < W; ++x) {
      const bool a = d->coverageBuffer->base[(size_t)y * d->coverageBuffer->rowBytes + x] != 0;
      const bool b = mask.at<UBYTE>(y + 1, x + 1) != 0;
      theirs += b ? 1 : 0;
      differ += a != b ? 1 : 0;
    }
  std::printf("flood fill: %ld pixels selected by the wand, %ld by OpenCV, %ld differ\n", (long)ours, (long)theirs,
              (long)differ);
  return differ == 0;
#else
  std::printf("flood fill: %ld pixels selected (OpenCV not found: no comparison)\n", (long)ours);
  return true;
#endif
}

void BM_WandGrowth(benchmark::State& state) {
  TheDocument();
  QkRect region;
  for (auto _ : state) GrowWandRegion(kSeedX, kSeedY, kTolerance, NO_BUDGET, &region);
  state.SetItemsProcessed(state.iterations() * W * H);
}
BENCHMARK(BM_WandGrowth)->Unit(benchmark::kMillisecond);

void BM_WandFloodFillRender(benchmark::State& state) {
  Document* d = TheDocument();
  PaintSettings();
  ObjectNode* node = CreateObjectNode("Flood Fill", 0, 1);
  auto* w = new WandShape(node, 0);
  w->SetSeedPoint(kSeedX, kSeedY);
  w->SetTolerance(kTolerance);
  w->FinishCreation();
  QkSetProcessorUseOverrideQk(Threads());
  for (auto _ : state) {
    state.PauseTiming();
    CopyBitmapPixels(d->currentFrameBuffer->background, d->currentFrameBuffer->frame);
    CopyBitmapPixels(d->currentFrameBuffer->background, d->backupFrame);
    state.ResumeTiming();
    w->Render(NO_BUDGET, 0);
  }
  QkSetProcessorUseOverrideQk(1);
  state.SetItemsProcessed(state.iterations() * W * H);
  FreeObjectNode(node);
}
BENCHMARK(BM_WandFloodFillRender)->Unit(benchmark::kMillisecond);

#ifdef VELMO_HAVE_OPENCV
void BM_OpenCvFloodFillMask(benchmark::State& state) {
  cv::Mat image = FrameAsMat(TheDocument()->currentFrameBuffer->frame);
  cv::Mat mask(H + 2, W + 2, CV_8UC1);
  for (auto _ : state) {
    mask.setTo(0);
    cv::floodFill(image, mask, cv::Point(kSeedX, kSeedY), cv::Scalar(), nullptr, kDiff, kDiff, kFloodFlags);
  }
  state.SetItemsProcessed(state.iterations() * W * H);
}
BENCHMARK(BM_OpenCvFloodFillMask)->Unit(benchmark::kMillisecond);

void BM_OpenCvFloodFillPaint(benchmark::State& state) {
  const cv::Mat original = FrameAsMat(TheDocument()->currentFrameBuffer->frame);
  cv::Mat image;
  for (auto _ : state) {
    state.PauseTiming();
    original.copyTo(image);
    state.ResumeTiming();
    cv::floodFill(image, cv::Point(kSeedX, kSeedY), cv::Scalar(38, 102, 217), nullptr, kDiff, kDiff,
                  4 | cv::FLOODFILL_FIXED_RANGE);
  }
  state.SetItemsProcessed(state.iterations() * W * H);
}
BENCHMARK(BM_OpenCvFloodFillPaint)->Unit(benchmark::kMillisecond);
#endif

// --- Feather ------------------------------------------------------------------------------

// A selection over the whole frame: hard shapes and a soft blob, edges everywhere; or
// (noisy) random bytes over the same shapes.
const std::vector<UBYTE>& SelectionPicture(bool noisy) {
  static std::vector<UBYTE> smooth = [] {
    std::vector<UBYTE> v((size_t)W * H, 0);
    for (LONG y = 0; y < H; ++y)
      for (LONG x = 0; x < W; ++x) {
        const double e1 = std::hypot((x - 600) / 500.0, (y - 500) / 380.0);
        const double e2 = std::hypot((x - 1400) / 420.0, (y - 620) / 300.0);
        UBYTE value = 0;
        if (e1 < 1 || (x > 1300 && x < 1800 && y > 80 && y < 420)) value = 255;
        else if (e2 < 1) value = (UBYTE)(255 * (1 - e2));
        if (x < 4 || y < 4 || x >= W - 4 || y >= H - 4) value = 255;  // the selection reaches the frame's border
        v[(size_t)(y * W + x)] = value;
      }
    return v;
  }();
  static std::vector<UBYTE> rough = [] {
    std::vector<UBYTE> v = smooth;
    std::mt19937 random(5);
    for (UBYTE& b : v) b = (UBYTE)((b + random() % 256) / 2);
    return v;
  }();
  return noisy ? rough : smooth;
}

// Threads of a row: 0 one, 1 eight, 2 all.
LONG RowThreads(int64_t arg) { return arg == 0 ? 1 : arg == 1 ? std::min<LONG>(8, Threads()) : Threads(); }
const char* ThreadLabel(int64_t arg) { return arg == 0 ? "1 thread" : arg == 1 ? "8 threads" : "all threads"; }

// Our feather of the picture at the radius, into out.
void FeatherOurs(const std::vector<UBYTE>& picture, double r, std::vector<UBYTE>* out) {
  Document* d = TheDocument();
  if (!d->activeMask) SelectionBegin();
  QkBitmap* mask = d->activeMask->mask;
  for (LONG y = 0; y < H; ++y) memcpy(mask->base + (size_t)y * mask->rowBytes, picture.data() + (size_t)y * W, W);
  FeatherMask(mask, QkRect{0, 0, W, H}, r);
  if (!out) return;
  out->resize((size_t)W * H);
  for (LONG y = 0; y < H; ++y) memcpy(out->data() + (size_t)y * W, mask->base + (size_t)y * mask->rowBytes, W);
}

#ifdef VELMO_HAVE_OPENCV
// OpenCV's kernel of the same reach: the Gaussian of sigma r cut where it falls under 1/1000.
LONG OpenCvReach(double r) { return (LONG)std::ceil(r * std::sqrt(2.0 * std::log(1000.0))); }

void FeatherOpenCv(const cv::Mat& src, double r, cv::Mat* dst) {
  const LONG n = OpenCvReach(r);
  cv::GaussianBlur(src, *dst, cv::Size(2 * n + 1, 2 * n + 1), r, r, cv::BORDER_CONSTANT);
}

// The largest difference between our feather and OpenCV's inside the frame.
int LargestDifference(bool noisy, double r) {
  const std::vector<UBYTE>& picture = SelectionPicture(noisy);
  std::vector<UBYTE> ours;
  QkSetProcessorUseOverrideQk(1);
  FeatherOurs(picture, r, &ours);
  cv::Mat src(H, W, CV_8UC1, const_cast<UBYTE*>(picture.data())), dst;
  FeatherOpenCv(src, r, &dst);
  const LONG m = OpenCvReach(r) + 1;
  int worst = 0;
  for (LONG y = m; y < H - m; ++y)
    for (LONG x = m; x < W - m; ++x) worst = std::max(worst, std::abs((int)ours[(size_t)y * W + x] - (int)dst.at<UBYTE>(y, x)));
  return worst;
}
#endif

void BM_Feather(benchmark::State& state) {
  const double r = (double)state.range(0);
  const bool noisy = state.range(2) != 0;
#ifdef VELMO_HAVE_OPENCV
  state.counters["max diff vs OpenCV"] = LargestDifference(noisy, r);
#endif
  QkSetProcessorUseOverrideQk(RowThreads(state.range(1)));
  const std::vector<UBYTE>& picture = SelectionPicture(noisy);
  for (auto _ : state) FeatherOurs(picture, r, nullptr);
  QkSetProcessorUseOverrideQk(1);
  state.SetItemsProcessed(state.iterations() * W * H);
  state.SetLabel(std::string(noisy ? "noisy, " : "smooth, ") + ThreadLabel(state.range(1)));
}

#ifdef VELMO_HAVE_OPENCV
void BM_OpenCvGaussianBlur(benchmark::State& state) {
  const double r = (double)state.range(0);
  const bool noisy = state.range(2) != 0;
  cv::setNumThreads((int)RowThreads(state.range(1)));
  cv::Mat src(H, W, CV_8UC1, const_cast<UBYTE*>(SelectionPicture(noisy).data())), work, dst;
  for (auto _ : state) {
    src.copyTo(work);
    FeatherOpenCv(work, r, &dst);
  }
  cv::setNumThreads(-1);
  state.SetItemsProcessed(state.iterations() * W * H);
  state.SetLabel(std::string(noisy ? "noisy, " : "smooth, ") + ThreadLabel(state.range(1)));
}
#endif

void FeatherRadii(benchmark::internal::Benchmark* b) {
  for (int noisy : {0, 1})
    for (int threads : {0, 1, 2})
      for (int r : {1, 2, 4, 8, 16, 32, 64}) b->Args({r, threads, noisy});
  b->ArgNames({"radius", "threads", "noisy"})->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_Feather)->Apply(FeatherRadii);
#ifdef VELMO_HAVE_OPENCV
BENCHMARK(BM_OpenCvGaussianBlur)->Apply(FeatherRadii);
#endif

// --- Curve fitting ------------------------------------------------------------------------

std::vector<FitPoint> Stroke1000() {
  std::vector<FitPoint> p;
  for (int i = 0; i < 1000; ++i) {
    const double t = i / 999.0;
    p.push_back(FitPoint{200 + 1500 * t + 120 * std::sin(t * 19), 540 + 380 * std::sin(t * 7) + 40 * std::cos(t * 31), 0});
  }
  return p;
}

LONG gSegments = 0;
void CountSegment(const FitPoint*) { ++gSegments; }

void BM_CurveFit1000(benchmark::State& state) {
  const std::vector<FitPoint> stroke = Stroke1000();
  std::vector<FitPoint> work;
  for (auto _ : state) {
    work = stroke;
    gSegments = 0;
    CurveFitPoints(work.data(), (LONG)work.size(), CountSegment);
  }
  state.counters["segments"] = (double)gSegments;
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_CurveFit1000)->Unit(benchmark::kMicrosecond);

// The whole of Make Curve's fit: the curve's points, channels and tangents made as well.
void BM_FitCurveToStroke1000(benchmark::State& state) {
  TheDocument();
  ObjectNode* strokeNode = CreateObjectNode("Brush Stroke", 0, 1);
  auto* stroke = new StrokeShape(strokeNode, 0);
  for (const FitPoint& p : Stroke1000()) stroke->AddPoint(p.x, p.y, 65535, nullptr);
  stroke->FinishCreation();
  ObjectNode* curveNode = CreateObjectNode("Curve", 0, 1);
  auto* curve = new CurveShape(curveNode, 0);
  for (auto _ : state) FitCurveToStroke(stroke, curve);
  state.counters["points"] = (double)curve->GetPointCount();
  FreeObjectNode(curveNode);
  FreeObjectNode(strokeNode);
}
BENCHMARK(BM_FitCurveToStroke1000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (!velmobench::StartHeadless()) return 1;
  InstallChannelModeWatcher();
  KeyframeDefaults = 0;
  PaintSettings();
  if (!RegionsAgree()) {
    std::printf("the regions differ: no timing\n");
    return 1;
  }
  if (!velmobench::StartBenchmarks(&argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
