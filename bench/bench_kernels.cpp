// The draw-mode kernels through the kernel dispatcher over a 1920 x 1080 frame with an 8-bit
// coverage mask, beside pixman's corresponding operators on the same opaque destination.
#include <benchmark/benchmark.h>

#include "bench_main.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <iterator>
#include <string>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#ifdef VELMO_HAVE_PIXMAN
#include <pixman.h>
#endif

#include "core/globals.h"
#include "document/document.h"
#include "engine/channelmode.h"
#include "engine/drawmodes.h"
#include "engine/kernels.h"
#include "qk_private_base.h"
#include "qklib.h"

namespace {

constexpr LONG W = 1920, H = 1080;

struct Mode {
  const char* name;
  LONG row;
#ifdef VELMO_HAVE_PIXMAN
  pixman_op_t op;
#endif
  bool sameFormula;  // pixman's operator computes the same blend
};

#ifdef VELMO_HAVE_PIXMAN
#define OP(x) , x
#else
#define OP(x)
#endif
// Dodge and Burn are our Dodge Shadows and Burn Shadows (c + h - hc, max(0, c(S+1) - S)),
// not the PDF colour dodge and burn pixman has; Additive blends min(1, c + p) under the
// coverage where pixman adds coverage x p: their outputs are shown, not required to match.
const Mode kModes[] = {
    {"Paint", 1 OP(PIXMAN_OP_OVER), true},           {"Additive", 2 OP(PIXMAN_OP_ADD), false},
    {"Multiply", 18 OP(PIXMAN_OP_MULTIPLY), true},   {"Screen", 19 OP(PIXMAN_OP_SCREEN), true},
    {"Overlay", 33 OP(PIXMAN_OP_OVERLAY), true},     {"Darken", 29 OP(PIXMAN_OP_DARKEN), true},
    {"Lighten", 28 OP(PIXMAN_OP_LIGHTEN), true},     {"Difference", 30 OP(PIXMAN_OP_DIFFERENCE), true},
    {"Dodge", 20 OP(PIXMAN_OP_COLOR_DODGE), false},  {"Burn", 23 OP(PIXMAN_OP_COLOR_BURN), false},
};

const double kPaint[3] = {0.85, 0.4, 0.15};

// Our document: backup (the old frame), frame (written), both A, R, G, B bytes.
struct Scene {
  std::vector<UBYTE> backupBytes, frameBytes, mask;
  QkBitmap backup{}, frame{};
  FrameBuffer buffer{};
  std::unique_ptr<Document> doc = std::make_unique<Document>();
  Scene() : backupBytes((size_t)W * H * 4), frameBytes((size_t)W * H * 4), mask((size_t)W * H) {
    std::mt19937 rng(11);
    for (size_t i = 0; i < backupBytes.size(); ++i) backupBytes[i] = (i % 4 == 0) ? 255 : (UBYTE)(rng() & 0xff);
    for (LONG y = 0; y < H; ++y)
      for (LONG x = 0; x < W; ++x) {
        // Soft round dabs: 0 outside, 255 inside, ramps between, as a stroke's coverage.
        const int dx = x % 64 - 32, dy = y % 64 - 32, d2 = dx * dx + dy * dy;
        mask[(size_t)y * W + x] = (UBYTE)(d2 < 400 ? 255 : d2 < 1024 ? (1024 - d2) * 255 / 624 : 0);
      }
    for (QkBitmap* b : {&backup, &frame}) b->width = W, b->height = H, b->depth = 32, b->rowBytes = W * 4, b->bytesPerPixel = 4;
    frameBytes = backupBytes;  // the frame before the stroke is its backup
    backup.base = backupBytes.data();
    frame.base = frameBytes.data();
    buffer.width = W, buffer.height = H, buffer.frame = &frame;
    doc->width = W, doc->height = H, doc->backupFrame = &backup, doc->currentFrameBuffer = &buffer;
  }
  void Run(LONG row) {
    CurrentDocument = doc.get();
    CurrentDrawMode = row;
    PickDrawModeKernel();
    PaintMaskedRect(0, 0, W, H, mask.data(), W);
  }
};

Scene& TheScene() {
  static Scene s;
  return s;
}

void SetPaintState() {
  ForegroundColor = {kPaint[0], kPaint[1], kPaint[2], 1.0};
  DrawModeStrength = 1.0, PaintOpacity = 1.0, ChannelMode = 1, PreserveTransparency = 0, PaintSource = 1;
  BuildSqrtTable();
}

#ifdef VELMO_HAVE_PIXMAN
// pixman in its native a8r8g8b8 words, the same pixels.
struct PixmanScene {
  std::vector<uint32_t> dst, original;
  pixman_image_t *dstImage, *maskImage, *src;
  explicit PixmanScene(Scene& s) : dst((size_t)W * H), original((size_t)W * H) {
    for (size_t i = 0; i < dst.size(); ++i) {
      const UBYTE* p = &s.backupBytes[i * 4];
      original[i] = (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
    }
    dst = original;
    dstImage = pixman_image_create_bits(PIXMAN_a8r8g8b8, W, H, dst.data(), W * 4);
    maskImage = pixman_image_create_bits(PIXMAN_a8, W, H, (uint32_t*)s.mask.data(), W);
    pixman_color_t c = {(uint16_t)(kPaint[0] * 65535 + 0.5), (uint16_t)(kPaint[1] * 65535 + 0.5),
                        (uint16_t)(kPaint[2] * 65535 + 0.5), 0xffff};
    src = pixman_image_create_solid_fill(&c);
  }
  ~PixmanScene() {
    pixman_image_unref(dstImage);
    pixman_image_unref(maskImage);
    pixman_image_unref(src);
  }
  void Run(pixman_op_t op) { pixman_image_composite32(op, src, maskImage, dstImage, 0, 0, 0, 0, 0, 0, W, H); }
  void Reset() { std::copy(original.begin(), original.end(), dst.begin()); }
};

PixmanScene& ThePixman() {
  static PixmanScene p(TheScene());
  return p;
}

// Once, before timing: the largest channel difference between our frame and pixman's.
void Compare() {
  SetPaintState();
  Scene& s = TheScene();
  PixmanScene& p = ThePixman();
  std::printf("%-11s %-12s %s\n", "mode", "max diff", "pixels off by more than 1/255");
  for (const Mode& m : kModes) {
    std::copy(s.backupBytes.begin(), s.backupBytes.end(), s.frameBytes.begin());
    s.Run(m.row);
    p.Reset();
    p.Run(m.op);
    int worst = 0;
    size_t off = 0;
    for (size_t i = 0; i < p.dst.size(); ++i) {
      const UBYTE* ours = &s.frameBytes[i * 4];
      const uint32_t w = p.dst[i];
      const int theirs[4] = {(int)(w >> 24), (int)(w >> 16 & 0xff), (int)(w >> 8 & 0xff), (int)(w & 0xff)};
      int d = 0;
      for (int c = 0; c < 4; ++c) d = std::max(d, std::abs(ours[c] - theirs[c]));
      worst = std::max(worst, d);
      if (d > 1 && !off && m.sameFormula)
        std::printf("  first pixel off: mask %d old %d,%d,%d ours %d,%d,%d pixman %d,%d,%d\n", s.mask[i],
                    s.backupBytes[i * 4 + 1], s.backupBytes[i * 4 + 2], s.backupBytes[i * 4 + 3], ours[1], ours[2],
                    ours[3], theirs[1], theirs[2], theirs[3]);
      off += d > 1;
    }
    std::printf("%-11s %-12d %zu%s\n", m.name, worst, off,
                m.sameFormula ? (off ? "  MISMATCH" : "") : "  (different formula)");
  }
  std::fflush(stdout);
}

#endif

// The best rate each benchmark measured over its runs and repetitions (the least disturbed),
// for the summary of ratios. On one thread the rate is taken over the thread's processor
// time, so that other work on a shared machine weighs little; over all threads it is taken
// over the wall clock.
enum { PIXMAN, ONE_THREAD, ALL_THREADS };
double gRate[std::size(kModes)][3];

double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return (double)t.tv_sec + t.tv_nsec * 1e-9;
}

template <class F>
void Timed(benchmark::State& state, double* rate, bool wallClock, F run) {
  const auto wallStart = std::chrono::steady_clock::now();
  const double cpuStart = ThreadSeconds();
  for (auto _ : state) {
    run();
    benchmark::ClobberMemory();
  }
  const double seconds = wallClock
                             ? std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count()
                             : ThreadSeconds() - cpuStart;
  if (seconds > 0) *rate = std::max(*rate, (double)state.iterations() * W * H / 1e6 / seconds);
  state.counters["Mpixel/s"] = benchmark::Counter((double)state.iterations() * W * H / 1e6, benchmark::Counter::kIsRate);
}

#ifdef VELMO_HAVE_PIXMAN
void BM_Pixman(benchmark::State& state, size_t mode) {
  const Mode& m = kModes[mode];
  PixmanScene& p = ThePixman();
  p.Reset();
  Timed(state, &gRate[mode][PIXMAN], false, [&] { p.Run(m.op); });
}
#endif

void BM_Kernels(benchmark::State& state, size_t mode, bool allThreads) {
  const Mode& m = kModes[mode];
  const LONG threads = allThreads ? (LONG)std::max(1u, (unsigned)GetProcessorsQk()) : 1;
  QkSetProcessorUseOverrideQk(threads);
  SetPaintState();
  Scene& s = TheScene();
  Timed(state, &gRate[mode][allThreads ? ALL_THREADS : ONE_THREAD], allThreads, [&] { s.Run(m.row); });
  QkSetProcessorUseOverrideQk(1);
}

// Each mode's three runs one after another, so a change in the machine's load between
// them weighs as little as it can.
void RegisterAll() {
  for (size_t i = 0; i < std::size(kModes); ++i) {
    const std::string name = kModes[i].name;
#ifdef VELMO_HAVE_PIXMAN
    benchmark::RegisterBenchmark(("Pixman/" + name).c_str(), BM_Pixman, i)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
#endif
    benchmark::RegisterBenchmark(("Kernels/" + name + "/1thread").c_str(), BM_Kernels, i, false)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("Kernels/" + name + "/allthreads").c_str(), BM_Kernels, i, true)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
}

// Our rates against pixman's single-threaded ones; the goals: one thread at least level,
// all threads at least four times.
void Summary() {
  bool any = false;
  for (const auto& r : gRate) any |= r[PIXMAN] > 0 && (r[ONE_THREAD] > 0 || r[ALL_THREADS] > 0);
  if (!any) return;
  std::printf("\n%-11s %12s %12s %8s %12s %8s\n", "mode", "pixman", "1 thread", "ratio", "all threads", "ratio");
  for (size_t i = 0; i < std::size(kModes); ++i) {
    const double* r = gRate[i];
    if (r[PIXMAN] <= 0) continue;
    std::printf("%-11s %12.0f %12.0f %8.2f %12.0f %8.2f\n", kModes[i].name, r[PIXMAN], r[ONE_THREAD],
                r[ONE_THREAD] / r[PIXMAN], r[ALL_THREADS], r[ALL_THREADS] / r[PIXMAN]);
  }
  std::printf("(Mpixel/s, single threads over processor time, all threads over the wall clock; goals:\n"
              " 1 thread >= 1.00 x pixman, all threads >= 4.00 x pixman on one thread)\n");
}

}  // namespace

int main(int argc, char** argv) {
#ifdef VELMO_HAVE_PIXMAN
  QkSetProcessorUseOverrideQk(1);
  Compare();
#endif
  RegisterAll();
  if (!velmobench::StartBenchmarks(&argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  Summary();
  benchmark::Shutdown();
  return 0;
}
