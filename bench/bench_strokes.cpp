// Strokes: the cost of a dab (adding it to the coverage buffer, and composing the stroke
// through the kernel) for brush diameters 2 to 256 along a fixed Lissajous stroke over a
// 1920 x 1080 frame, beside libmypaint's fixed tiled surface drawing the same dabs at the
// same places (one thread against one thread: the compose rows on all threads have no peer
// row); the time to compose one mouse-move segment while a stroke is drawn; and full-frame
// renders of 10, 100, 1,000 and 10,000 strokes on one thread and on the default thread count
// (the time per stroke shows the growth), with a change to the top one alone, and of 100
// strokes in one group.
#include <benchmark/benchmark.h>

#include "bench_main.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#ifdef VELMO_HAVE_MYPAINT
#include <mypaint-fixed-tiled-surface.h>
#include <mypaint-surface.h>
#ifdef _OPENMP
#include <omp.h>
#endif
#endif

#include "core/changes.h"
#include "core/globals.h"
#include "core/stringids.h"
#include "document/bandwork.h"
#include "document/document.h"
#include "document/objectcommands.h"
#include "document/objects.h"
#include "document/undo.h"
#include "document/rendercache.h"
#include "engine/brush.h"
#include "engine/channelmode.h"
#include "engine/compositor.h"
#include "engine/dabs.h"
#include "engine/dirtyrect.h"
#include "engine/drawmodes.h"
#include "engine/engine_services.h"
#include "objects/shape.h"
#include "objects/stroke.h"
#include "qk_private_base.h"
#include "qklib.h"
#include "bench_support.h"

namespace {

constexpr LONG W = 1920, H = 1080;

// One document over an opaque grey background with its work buffers, current.
Document* TheDocument() {
  static Document* d = [] {
    NewDocumentSettings s{};
    s.width = W, s.height = H, s.frames = 10, s.frameRate = 25, s.pixelAspect = 1;
    s.backgroundColor[0] = s.backgroundColor[1] = s.backgroundColor[2] = 0.4;
    std::snprintf(s.name, sizeof s.name, "bench");
    Document* doc = CreateDocument(&s);
    CurrentDocument = doc;
    doc->selectedFirst = 0, doc->selectedLast = 9;
    doc->currentFrameBuffer->background = AllocBitmapQk(W, H, 32);
    ReadBackgroundFrame(doc, doc->currentFrameBuffer->background, 0);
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
  BackgroundColor = {1, 1, 1, 1};
  PaintOpacity = 1, DrawModeStrength = 1, ChannelMode = CHANNEL_RGBA, PaintSource = PAINT_SOLID;
  PreserveTransparency = 0, PressureFlags = 0;
  SetDrawMode(DRAWMODE_PAINT);
}

void ClearStrokeBuffers(Document* d) {
  d->coverageCleared = d->pressureCleared = 0;
  ClearCoverageBuffer(d);
  ClearPressureBuffer(d);
  ResetDirtyRects();
}

// The fixed stroke: a Lissajous figure across the frame.
std::vector<std::pair<double, double>> Lissajous(int points) {
  std::vector<std::pair<double, double>> out;
  for (int i = 0; i < points; ++i) {
    const double t = 2 * M_PI * i / points;
    out.push_back({W / 2.0 + 0.42 * W * std::sin(3 * t), H / 2.0 + 0.42 * H * std::sin(4 * t + M_PI / 2)});
  }
  return out;
}

// The dab centres our spacing places along the stroke for the brush: the segment walker's
// steps, each kept when the brush's spacing allows (one dry run).
std::vector<std::pair<double, double>> DabCentres(Brush* b) {
  Document* d = TheDocument();
  ClearStrokeBuffers(d);
  ResetBrushDabPosition();
  const auto path = Lissajous(400);
  const LONG s = (LONG)(((int64_t)b->spacing * std::min(b->maskWidth, b->maskHeight) + 32768) >> 16);
  std::vector<std::pair<double, double>> dabs;
  auto step = [&](double x, double y) {
    const LONG lx = b->lastDabX, ly = b->lastDabY;
    AccumulateBrushDab(x, y);
    if (s == 0 || b->lastDabX != lx || b->lastDabY != ly) dabs.push_back({x, y});
  };
  for (size_t i = 1; i < path.size(); ++i) {
    auto [x0, y0] = path[i - 1];
    auto [x1, y1] = path[i];
    const bool alongX = std::fabs(x1 - x0) >= std::fabs(y1 - y0);
    const double a0 = alongX ? x0 : y0, a1 = alongX ? x1 : y1, b0 = alongX ? y0 : x0, b1 = alongX ? y1 : x1;
    const double slope = (b1 - b0) / (a1 - a0), dir = a1 > a0 ? 1.0 : -1.0;
    for (double a = a0; dir > 0 ? a < a1 : a > a1; a += dir) {
      const double m = b0 + (a - a0) * slope;
      alongX ? step(a, m) : step(m, a);
    }
  }
  return dabs;
}

struct BrushCase {
  Brush* brush;
  std::vector<std::pair<double, double>> dabs;
};

BrushCase& CaseFor(LONG diameter) {
  static std::vector<std::pair<LONG, BrushCase>> cases;
  for (auto& c : cases)
    if (c.first == diameter) return c.second;
  TheDocument();
  PaintSettings();
  Brush* b = CreateBrush(BRUSH_ELLIPTICAL, diameter, 1.0);
  CurrentBrush = b;
  cases.push_back({diameter, BrushCase{b, DabCentres(b)}});
  return cases.back().second;
}

// The dab count and the time per dab (shown in seconds with an SI prefix: 40n is 40 ns).
void PerDab(benchmark::State& state, size_t dabs) {
  state.counters["dabs"] = (double)dabs;
  state.counters["per dab"] =
      benchmark::Counter((double)dabs, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_VelmoDabs(benchmark::State& state) {
  BrushCase& c = CaseFor(state.range(0));
  Document* d = TheDocument();
  PaintSettings();
  CurrentBrush = c.brush;
  for (auto _ : state) {
    state.PauseTiming();
    ClearStrokeBuffers(d);
    ResetBrushDabPosition();
    state.ResumeTiming();
    for (auto [x, y] : c.dabs) AccumulateBrushDab(x, y);
    benchmark::ClobberMemory();
  }
  PerDab(state, c.dabs.size());
  state.SetLabel("coverage only");
}

// The whole stroke's coverage composed into the frame once, per dab of the stroke.
void BM_VelmoCompose(benchmark::State& state) {
  BrushCase& c = CaseFor(state.range(0));
  Document* d = TheDocument();
  PaintSettings();
  CurrentBrush = c.brush;
  // 0 one thread, 1 eight, 2 the default.
  QkSetProcessorUseOverrideQk(state.range(1) == 0 ? 1 : state.range(1) == 1 ? 8 : 0);
  for (auto _ : state) {
    state.PauseTiming();
    FillFrameBackground();
    ClearStrokeBuffers(d);
    ResetBrushDabPosition();
    for (auto [x, y] : c.dabs) AccumulateBrushDab(x, y);
    state.ResumeTiming();
    ComposeStrokeParallel(1);
    benchmark::ClobberMemory();
  }
  QkSetProcessorUseOverrideQk(0);
  PerDab(state, c.dabs.size());
  state.SetLabel(state.range(1) == 0 ? "compose, 1 thread" : state.range(1) == 1 ? "compose, 8 threads" : "compose, default threads");
}

#ifdef VELMO_HAVE_MYPAINT
// The same dabs at the same centres: hard round dabs of the diameter, opaque, through the
// fixed tiled surface (queued per tile, drawn when the atomic section ends).
void BM_MyPaintDabs(benchmark::State& state) {
  BrushCase& c = CaseFor(state.range(0));
  const float radius = (float)state.range(0) / 2;
#ifdef _OPENMP
  omp_set_num_threads(1);
#endif
  MyPaintFixedTiledSurface* tiles = mypaint_fixed_tiled_surface_new(W, H);
  MyPaintSurface* surface = mypaint_fixed_tiled_surface_interface(tiles);
  for (auto _ : state) {
    mypaint_surface_begin_atomic(surface);
    for (auto [x, y] : c.dabs)
      mypaint_surface_draw_dab(surface, (float)x, (float)y, radius, 0.85f, 0.4f, 0.15f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f,
                               0.0f, 0.0f);
    mypaint_surface_end_atomic(surface, nullptr);
    benchmark::ClobberMemory();
  }
  mypaint_surface_unref(surface);
  PerDab(state, c.dabs.size());
  state.SetLabel("libmypaint, 1 thread");
}
#endif

void DabArgs(benchmark::internal::Benchmark* b, bool threads) {
  for (LONG d : {2, 4, 8, 16, 32, 64, 128, 256}) {
    b->Args({d, 0});
    if (threads) b->Args({d, 1}), b->Args({d, 2});
  }
}

BENCHMARK(BM_VelmoDabs)->Apply([](benchmark::internal::Benchmark* b) { DabArgs(b, false); })->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VelmoCompose)->Apply([](benchmark::internal::Benchmark* b) { DabArgs(b, true); })->Unit(benchmark::kMicrosecond)->UseRealTime();
#ifdef VELMO_HAVE_MYPAINT
// One thread against our one thread: libmypaint's thread count is not ours to set here.
BENCHMARK(BM_MyPaintDabs)->Apply([](benchmark::internal::Benchmark* b) { DabArgs(b, false); })->Unit(benchmark::kMicrosecond)->UseRealTime();
#endif

// A stroke drawn as the tool draws it: one AddPoint per mouse move of about 20 pixels, each
// walking its segment and composing the stroke so far.
void BM_MouseMoveSegment(benchmark::State& state) {
  Document* d = TheDocument();
  PaintSettings();
  Brush* b = CreateBrush(BRUSH_ELLIPTICAL, state.range(0), 1.0);
  CurrentBrush = b;
  const auto path = Lissajous(500);
  size_t next = 0;
  ObjectNode* node = nullptr;
  StrokeShape* stroke = nullptr;
  auto start = [&] {
    if (node) FreeObjectNode(node);
    FillFrameBackground();
    ClearStrokeBuffers(d);
    ResetBrushDabPosition();
    node = CreateObjectNode("Brush Stroke", 1, 1);
    stroke = new StrokeShape(node, SHAPE_TRANSFORM_BRUSH);
    stroke->AddPoint(path[0].first, path[0].second, 65535, nullptr);
    next = 1;
  };
  start();
  for (auto _ : state) {
    if (next == path.size()) {
      state.PauseTiming();
      start();
      state.ResumeTiming();
    }
    LONG composed = 0;
    stroke->AddPoint(path[next].first, path[next].second, 65535, &composed);
    ++next;
  }
  FreeObjectNode(node);
  FreeBrush(b);
  CurrentBrush = nullptr;
  state.SetLabel("Paint, 1080p, dirty area of the stroke so far");
}
BENCHMARK(BM_MouseMoveSegment)->Arg(8)->Arg(32)->Arg(128)->Unit(benchmark::kMillisecond)->UseRealTime();

// A document with n finished strokes of 20 points each (diameter 24, mixed modes).
struct StrokeScene {
  Brush* brush = nullptr;
  std::vector<ObjectNode*> nodes;
};

StrokeScene MakeScene(int n) {
  Document* d = TheDocument();
  PaintSettings();
  StrokeScene scene;
  scene.brush = CreateBrush(BRUSH_ELLIPTICAL, 24, 1.0);
  CurrentBrush = scene.brush;
  std::srand(7);
  for (int i = 0; i < n; ++i) {
    ClearStrokeBuffers(d);
    ResetBrushDabPosition();
    SetDrawMode(i % 3 == 0 ? 2 : 1);
    PaintOpacity = 0.6;
    ObjectNode* node = CreateObjectNode("Brush Stroke", 1, 1);
    auto* s = new StrokeShape(node, SHAPE_TRANSFORM_BRUSH);
    const double x0 = std::rand() % (W - 200), y0 = std::rand() % (H - 200);
    for (int k = 0; k < 20; ++k)
      s->AddPoint(x0 + 10 * k, y0 + 60 * std::sin(k * 0.5), 65535, nullptr);
    s->Rebuild();
    RefreshObjectNode(node, 0);
    scene.nodes.push_back(node);
  }
  PaintSettings();
  return scene;
}

void FreeScene(StrokeScene& scene) {
  for (ObjectNode* n : scene.nodes) FreeObjectNode(n);
  FreeBrush(scene.brush);
  CurrentBrush = nullptr;
}

// The scenes of the render rows, made once for each count (10,000 strokes take seconds).
std::vector<std::pair<int, StrokeScene>> scenes;

void ReleaseCachedScene() {
  for (auto& s : scenes) FreeScene(s.second);
  scenes.clear();
}

StrokeScene& SceneOf(int n) {
  for (auto& s : scenes)
    if (s.first == n) return s.second;
  ReleaseCachedScene();  // one scene in the document at a time
  scenes.push_back({n, MakeScene(n)});
  return scenes.back().second;
}

// A full render of n strokes, on one thread (threads 0) and on the default thread count.
void BM_RenderFrame(benchmark::State& state) {
  SceneOf((int)state.range(0));
  Document* d = TheDocument();
  QkSetProcessorUseOverrideQk(state.range(1) ? 0 : 1);
  int t = 0;
  const int64_t banded = BandForkNanos;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    d->currentTime = (t++ % 2) ? 1 : 2;
    PostChange(CHANGE_CURRENT_TIME);
    DispatchChanges();
  }
  const double wall = (double)std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
  QkSetProcessorUseOverrideQk(0);
  // The share of the render's time spent running the strokes' recorded rows by bands (the
  // rest is serial: the path walks, dab preparation, object evaluation).
  state.counters["banded share"] = wall > 0 ? (double)(BandForkNanos - banded) / wall : 0.0;
  state.counters["per stroke"] =
      benchmark::Counter((double)state.range(0), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetLabel(state.range(1) ? "full render after a time change, default threads"
                                : "full render after a time change, 1 thread");
}
BENCHMARK(BM_RenderFrame)
    ->ArgNames({"strokes", "threads"})
    ->ArgsProduct({{10, 100, 1000, 10000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// What a fork costs the caller: parts of about a microsecond of work each, forked back to
// back (helpers spinning between forks, as between the strokes of a render) or after a
// pause long enough for them to sleep. The minimum work a part is set from these.
volatile double ForkSink = 0;
void SpinPart(LONG part, LONG, void*) {
  double x = part;
  for (int i = 0; i < 300; ++i) x = x * 1.0000001 + 0.5;
  ForkSink = x;
}
void BM_ForkRoundTrip(benchmark::State& state) {
  const LONG parts = (LONG)state.range(0);
  const bool cold = state.range(1) != 0;
  QkSetProcessorUseOverrideQk(parts);
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      timespec pause{0, 2'000'000};
      nanosleep(&pause, nullptr);
      state.ResumeTiming();
    }
    MPForkQk(SpinPart, nullptr, parts);
  }
  QkSetProcessorUseOverrideQk(0);
  state.SetLabel(cold ? "helpers asleep" : "back to back");
}
BENCHMARK(BM_ForkRoundTrip)
    ->ArgNames({"parts", "cold"})
    ->ArgsProduct({{1, 2, 4, 8}, {0}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
// A fixed count: the paused 2 ms between forks is not timed, so running to the usual timed
// minimum would take minutes a row.
BENCHMARK(BM_ForkRoundTrip)
    ->ArgNames({"parts", "cold"})
    ->ArgsProduct({{1, 2, 4, 8}, {1}})
    ->Iterations(250)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The same strokes as one group: the group's own cost over drawing them ungrouped (its
// matrices, the lent settings, the member walk). Compare with BM_RenderFrame/100.
void BM_RenderFrameGrouped(benchmark::State& state) {
  ReleaseCachedScene();
  StrokeScene scene = MakeScene((int)state.range(0));
  Document* d = TheDocument();
  SelectAllObjects();
  d->currentObject = scene.nodes.front();
  MakeGroup();
  ObjectNode* group = FirstInList(&d->objects);
  int t = 0;
  for (auto _ : state) {
    d->currentTime = (t++ % 2) ? 1 : 2;
    PostChange(CHANGE_CURRENT_TIME);
    DispatchChanges();
  }
  ClearDocumentUndo(d);
  FreeObjectNode(group);
  FreeBrush(scene.brush);
  CurrentBrush = nullptr;
  state.SetLabel("full render after a time change, the strokes in one group");
}
BENCHMARK(BM_RenderFrameGrouped)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChangeTopObject(benchmark::State& state) {
  ReleaseCachedScene();
  StrokeScene scene = MakeScene((int)state.range(0));
  Document* d = TheDocument();
  d->currentTime = 0;
  PostChange(CHANGE_CURRENT_TIME);
  DispatchChanges();
  ObjectNode* top = scene.nodes.back();  // the newest object is at the head: the front
  Shape* shape = ShapeOf(top);
  int k = 0;
  for (auto _ : state) {
    const double c[4] = {(k++ % 2) ? 1.0 : 0.0, 0.5, 0.2, 1.0};
    shape->SetForeColor(c);
    MarkObjectChanged(top);
    PostChange(CHANGE_APPEARANCE);
    DispatchChanges();
  }
  FreeScene(scene);
  state.SetLabel("the top object's colour changes: partial render from the caches");
}
BENCHMARK(BM_ChangeTopObject)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (!velmobench::StartHeadless()) return 1;
  InstallChannelModeWatcher();
  InstallFrameRenderWatcher();
  RenderCacheSize = 512;
  KeyframeDefaults = 0;
  if (!velmobench::StartBenchmarks(&argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  ReleaseCachedScene();
  benchmark::Shutdown();
  return 0;
}
