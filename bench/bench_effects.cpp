// Effects: the blur test module run by the pass engine over a 1920 x 1080 RGBA frame at
// radii 1 to 64, beside OpenCV's GaussianBlur of the same reach (kernel 2r + 1, the sigma of
// the module's three boxes) and beside three OpenCV box blurs (the module's own algorithm);
// one thread each, and every thread each. Then the pass engine's own cost: the copy test
// module through it, beside a memcpy of the frame.
//
//   bench_effects --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include "bench_main.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#ifdef VELMO_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include "bench_support.h"
#include "core/globals.h"
#include "effects/effectop.h"
#include "effects/effects.h"
#include "effects/passes.h"
#include "effects/pluginlist.h"
#include "qk_private_base.h"
#include "qklib.h"

namespace {

// Times an effect module run through PassRun against OpenCV filters and a plain memcpy, all
// starting from the same generated picture. main builds the plugin list and the current document
// first, because Blur() and Copy() look up their module and apply it to that document on first
// call, then keep the result. Run puts the radius into the module's channel, reloads the shared
// pair of bitmaps and sets the processor count before the timed loop. Each benchmark puts its
// library's thread setting back afterwards, so the next one does not inherit it.
constexpr LONG W = 1920, H = 1080;

LONG Threads() {
  static const LONG n = (LONG)(unsigned)GetProcessorsQk();
  return n > 0 ? n : 1;
}

// An opaque frame of smooth waves and fine noise, as footage is.
const std::vector<UBYTE>& Picture() {
  // Built once, on first use. The fixed seed gives every benchmark the same pixels.
  static std::vector<UBYTE> p = [] {
    std::vector<UBYTE> v((size_t)W * H * 4);
    std::mt19937 random(41);
    for (LONG y = 0; y < H; ++y)
      for (LONG x = 0; x < W; ++x) {
        UBYTE* q = &v[((size_t)y * W + x) * 4];
        auto clamp = [](double d) { return (UBYTE)std::max(0.0, std::min(255.0, d)); };
        // Noise from -8 to 8, so the waves stay between 60 and 196 and clamp never flattens them.
        const int n = (int)(random() % 17) - 8;
        q[0] = 255;
        q[1] = clamp(128 + 60 * std::sin(x / 90.0) + n);
        q[2] = clamp(128 + 60 * std::cos(y / 70.0) - n);
        q[3] = clamp(128 + 40 * std::sin((x + y) / 50.0) + n);
      }
    return v;
  }();
  return p;
}

struct Effect {
  PluginInstance* instance = nullptr;
  Channel* parameter = nullptr;
};

// Walks to the list's tail sentinel, whose ln_Succ is null, so an empty list gives nullptr. The
// casts need the Node to sit at the very start of PluginEntry.
PluginEntry* Entry(const char* name) {
  for (Node* n = PluginList.lh_Head; n && n->ln_Succ; n = n->ln_Succ)
    if (strcmp(reinterpret_cast<PluginEntry*>(n)->name, name) == 0) return reinterpret_cast<PluginEntry*>(n);
  return nullptr;
}

// The effect object the Effects menu command makes for the entry, in the bench's document.
Effect Make(const char* name) {
  // Stays empty on any failure below; callers test instance.
  Effect e;
  PluginEntry* entry = Entry(name);
  if (!entry) return e;
  ApplyEffectToSelection(entry);
  // Takes the head of the object list as the object just made, so a second effect must also land
  // at the front.
  ObjectNode* o = FirstInList(&CurrentDocument->objects);
  EffectOp* op = o ? AsEffectOp(o->operation) : nullptr;
  if (!op || !op->instance) return e;
  e.instance = op->instance;
  // Each channel overwrites the last, so the final one visited is kept. With no channels,
  // parameter stays null and Run sets nothing.
  ForEachEffectChannel(e.instance, [&](Channel* c) { e.parameter = c; });
  return e;
}

Effect& Blur() {
  static Effect e = Make("Separable Blur");
  return e;
}
Effect& Copy() {
  static Effect e = Make("Copy");
  return e;
}

struct Frames {
  QkBitmap* source = AllocBitmapQk(W, H, 32);
  QkBitmap* destination = AllocBitmapQk(W, H, 32);
  void Load() {
    // Copied row by row because rowBytes may be larger than W * 4.
    for (QkBitmap* b : {source, destination})
      for (LONG y = 0; y < H; ++y) memcpy(b->base + (size_t)y * b->rowBytes, Picture().data() + (size_t)y * W * 4, (size_t)W * 4);
  }
};

Frames& TheFrames() {
  static Frames f;
  return f;
}

// The sigma of the module's three boxes of the reach.
double BoxSigma(int r) {
  double variance = 0;
  for (int i = 0; i < 3; ++i) {
    // Splits the reach into three half-widths that add up to r: 4 gives 2, 1, 1.
    const int b = r / 3 + (i < r % 3 ? 1 : 0);
    // A box of width 2b + 1 has variance b(b + 1) / 3, and variances add up over successive blurs.
    // For r = 4 that is 2 + 2/3 + 2/3 = 10/3, a sigma of about 1.83.
    variance += b * (b + 1) / 3.0;
  }
  return std::sqrt(variance);
}

void Run(benchmark::State& state, Effect& e, double value) {
  if (!e.instance) {
    state.SkipWithError("the test module is not there");
    return;
  }
  if (e.parameter) *e.parameter->value = value;
  Frames& f = TheFrames();
  f.Load();
  QkSetProcessorUseOverrideQk(state.range(1) ? Threads() : 1);
  // The frames are not reloaded between iterations; later ones work on whatever the previous call
  // left.
  for (auto _ : state) PassRun(e.instance, &f.source, &f.destination, TAG_DONE);
  QkSetProcessorUseOverrideQk(1);
  state.SetItemsProcessed(state.iterations() * W * H);
}

void BM_BlurModule(benchmark::State& state) { Run(state, Blur(), (double)state.range(0)); }

#ifdef VELMO_HAVE_OPENCV
cv::Mat PictureMat() {
  cv::Mat m(H, W, CV_8UC4);
  memcpy(m.data, Picture().data(), Picture().size());
  return m;
}

void BM_OpenCvGaussianBlur(benchmark::State& state) {
  const int r = (int)state.range(0);
  cv::setNumThreads(state.range(1) ? (int)Threads() : 1);
  cv::Mat src = PictureMat(), dst;
  const double sigma = BoxSigma(r);
  for (auto _ : state) cv::GaussianBlur(src, dst, cv::Size(2 * r + 1, 2 * r + 1), sigma, sigma, cv::BORDER_REPLICATE);
  // A negative count returns OpenCV to its default number of threads.
  cv::setNumThreads(-1);
  state.SetItemsProcessed(state.iterations() * W * H);
}

void BM_OpenCvThreeBoxBlurs(benchmark::State& state) {
  const int r = (int)state.range(0);
  cv::setNumThreads(state.range(1) ? (int)Threads() : 1);
  cv::Mat src = PictureMat(), a, b;
  for (auto _ : state) {
    const cv::Mat* from = &src;
    cv::Mat* to = &a;
    for (int i = 0; i < 3; ++i) {
      const int box = r / 3 + (i < r % 3 ? 1 : 0);
      // Radii 1 and 2 leave boxes of zero, which would only copy; radius 1 therefore runs a single
      // blur.
      if (!box) continue;
      cv::blur(*from, *to, cv::Size(2 * box + 1, 2 * box + 1), cv::Point(-1, -1), cv::BORDER_REPLICATE);
      from = to;
      // Alternates between a and b, so no blur works in place and src stays untouched for the next
      // iteration.
      to = to == &a ? &b : &a;
    }
    benchmark::DoNotOptimize(from->data);
  }
  cv::setNumThreads(-1);
  state.SetItemsProcessed(state.iterations() * W * H);
}
#endif

void Radii(benchmark::internal::Benchmark* b) {
  for (int threads : {0, 1})
    for (int r : {1, 2, 4, 8, 16, 32, 64}) b->Args({r, threads});
  // Wall-clock time, since the main thread's processor time would miss work done on other threads.
  b->ArgNames({"radius", "all_threads"})->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_BlurModule)->Apply(Radii);
#ifdef VELMO_HAVE_OPENCV
BENCHMARK(BM_OpenCvGaussianBlur)->Apply(Radii);
BENCHMARK(BM_OpenCvThreeBoxBlurs)->Apply(Radii);
#endif

// --- The engine's own cost ------------------------------------------------------------------

void BM_CopyModule(benchmark::State& state) { Run(state, Copy(), 0); }
// The first argument only fills the radius slot, as Run reads the thread choice from range(1).
BENCHMARK(BM_CopyModule)->Args({0, 0})->Args({0, 1})->ArgNames({"", "all_threads"})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemcpyFrame(benchmark::State& state) {
  Frames& f = TheFrames();
  f.Load();
  for (auto _ : state) {
    memcpy(f.destination->base, f.source->base, (size_t)f.source->rowBytes * H);
    // Makes the compiler treat the copied bytes as used, so the memcpy cannot be dropped.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * W * H);
}
BENCHMARK(BM_MemcpyFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (!velmobench::StartHeadless()) return 1;
  InstallEffectsServices();
  KeyframeDefaults = 0;
  AddMenuQk(EFFECTS_MENU_ID, "Effects", nullptr);
  // The list must be initialised before the scan is given it to fill.
  NewList(&PluginList);
  PluginScanRecord record{};
  record.pluginList = &PluginList;
  record.effectsMenuId = EFFECTS_MENU_ID;
  record.nextMenuItemId = 167;
  QkFileSpec folder = MakeFileSpecQk(VELMO_TEST_PLUGINS "/effects");
  ScanEffectModules(folder, &record);
  FreeFileSpecQk(folder);
  NewDocumentSettings s{};
  s.width = W, s.height = H, s.frames = 10, s.frameRate = 25, s.pixelAspect = 1;
  snprintf(s.name, sizeof s.name, "bench");
  CurrentDocument = CreateDocument(&s);
  // The order matters: Make reads CurrentDocument, so the null test comes first. Calling both here
  // also keeps the module setup out of the timed runs.
  if (!CurrentDocument || !Blur().instance || !Copy().instance) {
    std::printf("the test modules could not be applied: no timing\n");
    return 1;
  }
  if (!velmobench::StartBenchmarks(&argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
