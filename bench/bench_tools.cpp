// The Freehand tool's latency: from a mouse move posted to a document window's display gadget
// through the driving API to the painted pixels in the frame (the move delivered, the point
// appended, its segment stamped and composed, the dirty rectangle shown in the window). A
// 1920 x 1080 document in a window, a hard 64-pixel brush, strokes of 1000 points along a
// wave across the frame; one benchmark iteration is one whole stroke at a pace (pixels a move x 100), and the counters give
// the median and the worst single move in milliseconds. There is no peer library for this.
#include <benchmark/benchmark.h>

#include "bench_main.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "app/startup.h"
#include "bench_support.h"
#include "core/changes.h"
#include "core/globals.h"
#include "engine/channelmode.h"
#include "engine/compositor.h"
#include "core/stringids.h"
#include "document/document.h"
#include "document/objects.h"
#include "engine/brush.h"
#include "engine/drawmodes.h"
#include "qk_drive.h"
#include "qklib.h"
#include "tools/tools.h"
#include "view/view.h"

namespace {

constexpr LONG kW = 1920, kH = 1080, kPoints = 1000;

struct Canvas {
  Document* document = nullptr;
  DocumentWindow* window = nullptr;
  Brush* brush = nullptr;
};

Canvas& C() {
  static Canvas c;
  if (c.document) return c;
  c.document = velmobench::OpenBenchDocument(kW, kH, &c.window);
  c.brush = CreateBrush(BRUSH_ELLIPTICAL, 64, 1.0);
  BuildBrush(c.brush, 0);
  CurrentBrush = c.brush;
  ForegroundColor = {1, 0, 0, 1};
  PaintOpacity = 1;
  SetDrawMode(DRAWMODE_PAINT);
  SetCurrentTool(TOOL_FREEHAND);
  return c;
}

// The document point in the display gadget.
void ToGadget(const DocumentWindow* w, double x, double y, LONG* gx, LONG* gy) {
  const double z = w->zoom / 65536.0;
  *gx = w->offsetX + (LONG)std::lround((x - w->visible.x) * z);
  *gy = w->offsetY + (LONG)std::lround((y - w->visible.y) * z);
}

// Point i of the stroke with the pointer travelling step pixels a move: across the frame and
// back along a wave.
void StrokePoint(LONG i, double step, double* x, double* y) {
  const double span = kW - 200.0, along = std::fmod(i * step, 2 * span);
  *x = 100 + (along < span ? along : 2 * span - along);
  *y = kH / 2.0 + 300 * std::sin(i * 0.02);
}

void BM_FreehandMoveToPixels(benchmark::State& state) {
  Canvas& c = C();
  const double step = state.range(0) / 100.0;
  if (!c.window) {
    state.SkipWithError("no document window");
    return;
  }
  std::vector<double> all;
  for (auto _ : state) {
    std::vector<double> latencies;
    latencies.reserve(kPoints);
    auto start = std::chrono::steady_clock::now();
    for (LONG i = 0; i < kPoints; ++i) {
      double x, y;
      StrokePoint(i, step, &x, &y);
      LONG gx, gy;
      ToGadget(c.window, x, y, &gx, &gy);
      const auto t0 = std::chrono::steady_clock::now();
      QkSimulateMouseQk(c.window->displayGadget, i == 0 ? QK_MSG_PRESS : QK_MSG_MOVE, gx, gy, 0);
      QkRunPendingQk(10);
      latencies.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    double x, y;
    StrokePoint(kPoints - 1, step, &x, &y);
    LONG gx, gy;
    ToGadget(c.window, x, y, &gx, &gy);
    QkSimulateMouseQk(c.window->displayGadget, QK_MSG_RELEASE, gx, gy, 0);
    QkRunPendingQk(10);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    all.insert(all.end(), latencies.begin() + 1, latencies.end());  // the moves, not the press
    // Each stroke starts on a clean document.
    state.PauseTiming();
    while (!IsListEmpty(&c.document->objects)) FreeObjectNode(reinterpret_cast<ObjectNode*>(c.document->objects.lh_Head));
    PostChange(CHANGE_CURRENT_TIME);
    DispatchChanges();
    state.ResumeTiming();
  }
  std::sort(all.begin(), all.end());
  if (!all.empty()) {
    state.counters["median_ms"] = all[all.size() / 2];
    state.counters["p99_ms"] = all[(size_t)(all.size() * 0.99)];
    state.counters["worst_ms"] = all.back();
  }
  state.counters["zoom"] = c.window->zoom / 65536.0;
  state.SetLabel("one 1000-point stroke per iteration; counters per move");
}
// The pointer moving 1.72 pixels a move (a hand's pace at a high event rate) and 9 pixels a
// move (every move stamps at least one dab of the 64-pixel brush).
BENCHMARK(BM_FreehandMoveToPixels)->Arg(172)->Arg(900)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Room for the whole frame at zoom 1.
  if (!velmobench::StartProgramHeadless(2400, 1500)) return 1;
  if (!velmobench::StartBenchmarks(&argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
