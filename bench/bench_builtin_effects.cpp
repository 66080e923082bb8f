// The built-in effects' pixel work on a 1920 x 1080 RGBA frame, one thread, beside OpenCV
// doing the same kind of mapping: Levels beside cv::LUT with the same four tables; Color
// Shift beside cv::transform with a hue-turning, desaturating colour matrix; Stabilize's
// one-point shift (a fractional translation, bilinear) and its two-point turn and zoom
// (through the quad mapper) beside cv::warpAffine with bilinear interpolation.
//
//   bench_builtin_effects --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include "bench_main.h"

#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#ifdef VELMO_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include "effects/builtin/colorcorrection.h"
#include "effects/builtin/stabilize.h"
#include "effects/module_interface.h"

namespace {

constexpr int32_t W = 1920, H = 1080;

// Built on the first call and shared by both sides, so they work on the same pixels. The fixed
// seed gives the same frame every run. Bytes go alpha, red, green, blue. The benchmarks must only
// read it: a write would change the input of those that follow.
std::vector<uint8_t>& Frame() {
  static std::vector<uint8_t> v = [] {
    std::vector<uint8_t> p((size_t)W * H * 4);
    std::mt19937 random(7);
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) {
        uint8_t* q = &p[((size_t)y * W + x) * 4];
        auto clamp = [](double d) { return (uint8_t)std::max(0.0, std::min(255.0, d)); };
        // One draw from -8 to 8 per pixel, added to red and blue and taken from green. The cast
        // comes before the subtraction, so the result can be negative. Red stays within 40 to 216
        // (128 plus or minus 80 and 8), short of the clamp.
        const int n = (int)(random() % 17) - 8;
        q[0] = 255;
        q[1] = clamp(128 + 80 * std::sin(x / 90.0) + n);
        q[2] = clamp(128 + 80 * std::cos(y / 70.0) - n);
        q[3] = clamp(128 + 60 * std::sin((x + y) / 50.0) + n);
      }
    return p;
  }();
  return v;
}

// The host's part the effects use: memory, parameters, values at a time.
VelmoChannel* Add(VelmoRecord*, int32_t, double*, const char*, ...) {
  // Every parameter gets the same non-null handle. That is enough here, since ValueAt tells
  // parameters apart by their id.
  static int channel;
  return reinterpret_cast<VelmoChannel*>(&channel);
}
// Memory comes zeroed, and a request for 0 bytes still allocates one, so a null result means only
// that memory ran out.
void* Alloc(size_t n, int32_t) { return calloc(n ? n : 1, 1); }
void Free(void* p) { free(p); }
// The reference points: where the current ones were before the motion.
double ValueAt(VelmoRecord*, int32_t id, double) {
  // A point's x is under its id and its y under the next one. The two points, (900, 500) and
  // (1100, 500), lie 200 pixels apart on a level line; every other parameter reads 0 at any time.
  if (id == STAB_ID_POINT1) return 900;
  if (id == STAB_ID_POINT1 + 1) return 500;
  if (id == STAB_ID_POINT2) return 1100;
  if (id == STAB_ID_POINT2 + 1) return 500;
  return 0;
}
// Leaves both coordinates as they are: the effect's points are already source pixels.
void Identity(VelmoRecord*, double*, double*) {}

// One open effect instance with the host it calls. The host callbacks must be in place before the
// entry is called with VELMO_OPEN, and that call has to leave closeProc, renderProc and data in
// the record. The record points into this object's own members, so an Effect must stay where it
// was built.
struct Effect {
  VelmoRecord record{};
  VelmoHostBlock1 host{};
  VelmoHostBlock2 host2{};
  VelmoBitmap source{}, destination{};
  std::vector<uint8_t> out;
  Effect(VelmoProc entry, int32_t index) : out((size_t)W * H * 4) {
    host.sixteen = 16;
    host.AddParameter = Add, host.AllocMemory = Alloc, host.FreeMemory = Free;
    host.GetParameterValueAt = ValueAt, host.ToSourceCoordinates = Identity;
    record.host = &host, record.host2 = &host2, record.index = index;
    record.pixelAspect = record.scaleX = record.scaleY = 1;
    record.area = record.sourceArea = VelmoRect{0, 0, W, H};
    entry(&record, VELMO_OPEN);
    // Rows are packed, 1920 * 4 = 7680 bytes, which is also what the OpenCV matrices assume.
    for (VelmoBitmap* b : {&source, &destination}) b->width = W, b->height = H, b->depth = 32, b->rowBytes = W * 4, b->bytesPerPixel = 4;
    source.base = Frame().data(), destination.base = out.data();
    record.source = &source, record.destination = &destination;
    record.tile = VelmoRect{0, 0, W, H};
  }
  ~Effect() { record.closeProc(&record, VELMO_CLOSE); }
  // Setup and setdown are timed along with the render, so work an effect does once per frame
  // counts too.
  void Run() {
    record.renderProc(&record, VELMO_FRAME_SETUP);
    record.renderProc(&record, VELMO_RENDER);
    record.renderProc(&record, VELMO_FRAME_SETDOWN);
  }
};

// Call after the loop, when the iteration count is final. Each iteration counts 2,073,600 pixels.
void Pixels(benchmark::State& state) { state.SetItemsProcessed(state.iterations() * (int64_t)W * H); }

// Shared by BM_Levels and BM_OpenCvLut so that both apply the same curves. Entries not set here
// keep what opening the effect left in them.
void SetLevels(ColorCorrectionData* d) {
  d->levels[LV_BLACK_IN][LV_RGB] = 0.05, d->levels[LV_GAMMA][LV_RGB] = 0.35, d->levels[LV_WHITE_IN][LV_RGB] = 0.9;
  d->levels[LV_BLACK_OUT][LV_RED] = 0.1, d->levels[LV_GAMMA][LV_BLUE] = 0.7;
}

void BM_Levels(benchmark::State& state) {
  Effect e(ColorCorrectionEntry, CC_LEVELS);
  SetLevels(static_cast<ColorCorrectionData*>(e.record.data));
  for (auto _ : state) {
    e.Run();
    benchmark::DoNotOptimize(e.out.data());
  }
  Pixels(state);
}
BENCHMARK(BM_Levels)->Unit(benchmark::kMillisecond);

void SetShift(ColorCorrectionData* d) {
  d->shift[CS_MASTER][0] = 0.3, d->shift[CS_MASTER][1] = -0.2;
  d->shift[CS_RED][0] = 0.2, d->shift[CS_GREEN][2] = -0.3, d->shift[CS_BLUE][1] = 0.4;
}

void BM_ColorShift(benchmark::State& state) {
  Effect e(ColorCorrectionEntry, CC_COLOR_SHIFT);
  SetShift(static_cast<ColorCorrectionData*>(e.record.data));
  for (auto _ : state) {
    e.Run();
    benchmark::DoNotOptimize(e.out.data());
  }
  Pixels(state);
}
BENCHMARK(BM_ColorShift)->Unit(benchmark::kMillisecond);

// One point tracked from (900, 500) to (900 + dx, 500 + dy).
void OnePointShift(benchmark::State& state, double dx, double dy) {
  Effect e(StabilizeEffectEntry, STAB_ONE_POINT);
  auto* d = static_cast<StabilizeData*>(e.record.data);
  d->point1[0] = 900 + dx, d->point1[1] = 500 + dy;
  for (auto _ : state) {
    e.Run();
    benchmark::DoNotOptimize(e.out.data());
  }
  Pixels(state);
}
void BM_StabilizeShift(benchmark::State& state) { OnePointShift(state, 3.37, -2.61); }
BENCHMARK(BM_StabilizeShift)->Unit(benchmark::kMillisecond);
// A whole-pixel shift lands exactly on source pixels, so it needs no blending between neighbours,
// unlike the fractional one above.
void BM_StabilizeWholeShift(benchmark::State& state) { OnePointShift(state, 3, -2); }
BENCHMARK(BM_StabilizeWholeShift)->Unit(benchmark::kMillisecond);

void BM_StabilizeTurn(benchmark::State& state) {
  Effect e(StabilizeEffectEntry, STAB_TWO_POINTS);
  auto* d = static_cast<StabilizeData*>(e.record.data);
  d->rotation = 1, d->scale = 1;
  // Turned by about 3 degrees and 2% larger than at the reference.
  d->point1[0] = 903.4, d->point1[1] = 497.4;
  // The reference points are 200 apart, so 204 is the 2% enlargement, and 0.05 radians is about
  // 2.86 degrees. The second point comes to about (1107.15, 507.60).
  d->point2[0] = 903.4 + 204 * std::cos(0.05), d->point2[1] = 497.4 + 204 * std::sin(0.05);
  for (auto _ : state) {
    e.Run();
    benchmark::DoNotOptimize(e.out.data());
  }
  Pixels(state);
}
BENCHMARK(BM_StabilizeTurn)->Unit(benchmark::kMillisecond);

#ifdef VELMO_HAVE_OPENCV

// A header over the shared frame, with no copy made; channel 0 is alpha.
cv::Mat Source() { return cv::Mat(H, W, CV_8UC4, Frame().data()); }

void BM_OpenCvLut(benchmark::State& state) {
  cv::setNumThreads(1);
  Effect e(ColorCorrectionEntry, CC_LEVELS);
  auto* d = static_cast<ColorCorrectionData*>(e.record.data);
  SetLevels(d);
  // The effect is opened only for its tables. They are built before the loop, so the timing covers
  // the lookup alone.
  BuildLevelsTables(d);
  cv::Mat lut(1, 256, CV_8UC4);
  for (int i = 0; i < 256; ++i) {
    cv::Vec4b& v = lut.at<cv::Vec4b>(0, i);
    // The table keeps alpha last, at index 3, while the pixels have it first, hence the shifted
    // order.
    v[0] = d->table[3][i], v[1] = d->table[0][i], v[2] = d->table[1][i], v[3] = d->table[2][i];
  }
  cv::Mat src = Source(), dst(H, W, CV_8UC4);
  for (auto _ : state) {
    cv::LUT(src, lut, dst);
    benchmark::DoNotOptimize(dst.data);
  }
  Pixels(state);
}
BENCHMARK(BM_OpenCvLut)->Unit(benchmark::kMillisecond);

void BM_OpenCvTransform(benchmark::State& state) {
  cv::setNumThreads(1);
  // A hue turn of 0.3 radians about the grey axis and a saturation of 0.8, alpha kept.
  const double c = std::cos(0.3), s = std::sin(0.3), k = 1.0 / 3, q = std::sqrt(k), sat = 0.8;
  // Rotation about the (1, 1, 1) axis. With these values a row holds about 0.970, -0.156 and
  // 0.186, which add up to 1, so greys stay as they are.
  const double hue[3][3] = {{c + (1 - c) * k, k * (1 - c) - q * s, k * (1 - c) + q * s},
                            {k * (1 - c) + q * s, c + k * (1 - c), k * (1 - c) - q * s},
                            {k * (1 - c) - q * s, k * (1 - c) + q * s, c + k * (1 - c)}};
  cv::Matx44f m = cv::Matx44f::zeros();
  m(0, 0) = 1;
  // Blends each row with an even grey mix: 0.970 becomes 0.970 * 0.8 + 0.2 / 3, about 0.843. Rows
  // still add up to 1. The offset of 1 skips alpha, which passes through unchanged.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m(1 + i, 1 + j) = (float)(hue[i][j] * sat + (1 - sat) / 3);
  cv::Mat src = Source(), dst(H, W, CV_8UC4);
  for (auto _ : state) {
    cv::transform(src, dst, m);
    benchmark::DoNotOptimize(dst.data);
  }
  Pixels(state);
}
BENCHMARK(BM_OpenCvTransform)->Unit(benchmark::kMillisecond);

void WarpShift(benchmark::State& state, double dx, double dy) {
  cv::setNumThreads(1);
  // warpAffine takes this as the source-to-destination map and inverts it itself. The minus signs
  // carry the tracked point back: with dx 3.37, x 903.37 goes to 900.
  const cv::Matx23d m(1, 0, -dx, 0, 1, -dy);
  cv::Mat src = Source(), dst(H, W, CV_8UC4);
  for (auto _ : state) {
    // Uncovered pixels become opaque black, since the first component of the border colour is
    // alpha.
    cv::warpAffine(src, dst, m, dst.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(255, 0, 0, 0));
    benchmark::DoNotOptimize(dst.data);
  }
  Pixels(state);
}
void BM_OpenCvWarpShift(benchmark::State& state) { WarpShift(state, 3.37, -2.61); }
BENCHMARK(BM_OpenCvWarpShift)->Unit(benchmark::kMillisecond);
void BM_OpenCvWarpWholeShift(benchmark::State& state) { WarpShift(state, 3, -2); }
BENCHMARK(BM_OpenCvWarpWholeShift)->Unit(benchmark::kMillisecond);

void BM_OpenCvWarpTurn(benchmark::State& state) {
  cv::setNumThreads(1);
  // The angle is in degrees, about -2.86, and negative means clockwise on screen. The point (900,
  // 500) stays in place while the picture grows by 2%.
  const cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(900, 500), -0.05 * 57.29577951308232, 1.02);
  cv::Mat src = Source(), dst(H, W, CV_8UC4);
  for (auto _ : state) {
    cv::warpAffine(src, dst, m, dst.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(255, 0, 0, 0));
    benchmark::DoNotOptimize(dst.data);
  }
  Pixels(state);
}
BENCHMARK(BM_OpenCvWarpTurn)->Unit(benchmark::kMillisecond);

#endif

}  // namespace

int main(int argc, char** argv) { return velmobench::RunBenchmarks(&argc, argv); }
