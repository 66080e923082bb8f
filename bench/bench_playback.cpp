// Playback: frames shown per second through the real playback job (each step of the job one
// advance: the seek, the compositor's full render of the footage frame with its objects, the
// document window redrawn) on a 1920x1080 H.264 movie and a 1920x1080 ProRes movie, with no
// objects and with five brush strokes over the footage, the rate unlocked (the library's
// clock is manual and jumps a second at every reading, so every step is due). Beside it, the
// ffmpeg program decoding the same file to null in the same run, by its own "-benchmark"
// clock: as it decodes (to its native pixel format) and converted to A, R, G, B as we read.
//
// The movies are made with ffmpeg into a temporary folder at start-up. Run an optimised build:
//   bench_playback --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include "bench_main.h"
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/startup.h"
#include "core/changes.h"
#include "core/globals.h"
#include "core/stringids.h"
#include "document/document.h"
#include "document/objects.h"
#include "engine/brush.h"
#include "engine/channelmode.h"
#include "engine/compositor.h"
#include "engine/dabs.h"
#include "engine/dirtyrect.h"
#include "engine/drawmodes.h"
#include "objects/stroke.h"
#include "qk_drive.h"
#include "bench_support.h"
#include "hd_movies.h"
#include "qklib.h"
#include "timeline/transport.h"
#include "view/view.h"

namespace {

constexpr int kFrames = 250;  // ten seconds at 25 fps

velmobench::HdMovies& Footage() { return velmobench::TheHdMovies(kFrames); }

const std::string& PathOf(int which) { return which == 0 ? Footage().h264 : Footage().prores; }

// Five strokes across the frame with a 24-pixel brush, as the Freehand tool leaves them.
void DrawStrokes(Document* d, Brush* brush) {
  CurrentBrush = brush;
  ForegroundColor = {0.9, 0.35, 0.1, 1};
  PaintOpacity = 0.8;
  SetDrawMode(DRAWMODE_PAINT);
  for (int i = 0; i < 5; ++i) {
    d->coverageCleared = d->pressureCleared = 0;
    ClearCoverageBuffer(d);
    ClearPressureBuffer(d);
    ResetDirtyRects();
    ResetBrushDabPosition();
    ObjectNode* node = CreateObjectNode("Brush Stroke", 1, 1);
    auto* s = new StrokeShape(node, SHAPE_TRANSFORM_BRUSH);
    for (int k = 0; k <= 60; ++k) {
      const double x = 100 + k * 28.0, y = 160 + i * 180 + 70 * std::sin(k * 0.3 + i);
      s->AddPoint(x, y, 65535, nullptr);
    }
    s->Rebuild();
    RefreshObjectNode(node, 0);
    node->timeRange[1] = 0, node->timeRange[2] = kFrames - 1;
  }
}

// Frames shown a second while the playback job runs; state.range(1) strokes over the footage.
void BM_Velmo_Playback(benchmark::State& state) {
  const int which = (int)state.range(0);
  if (!Footage().ok) {
    state.SkipWithError("ffmpeg could not make the movies");
    return;
  }
  QkFileSpec spec = MakeFileSpecQk(PathOf(which).c_str());
  Document* d = OpenDocumentFile(spec, 0);
  FreeFileSpecQk(spec);
  if (!d || d->width != 1920 || d->height != 1080 || d->timeRange.last != kFrames - 1 || !OpenDocumentWindow(d)) {
    state.SkipWithError("the movie did not open as made");
    return;
  }
  d->coverageBuffer = AllocBitmapQk(d->width, d->height, 8);
  d->pressureBuffer = AllocBitmapQk(d->width, d->height, 8);
  Brush* brush = CreateBrush(BRUSH_ELLIPTICAL, 24, 1.0);
  if (state.range(1)) DrawStrokes(d, brush);
  SeekDocumentTime(0, 0);
  OptionFlags |= OPT_LOOP_PLAY;
  QkSetClockQk(QK_CLOCK_MANUAL, 1000);
  RunTransportCommand(TRANSPORT_PLAY_FORWARD);
  double lastTime = d->currentTime;
  int64_t shown = 0;
  for (auto _ : state) {
    QkStepJobsQk();
    if (d->currentTime != lastTime) ++shown;
    lastTime = d->currentTime;
  }
  RunTransportCommand(TRANSPORT_STOP);
  QkSetClockQk(QK_CLOCK_REAL, 0);
  state.counters["fps"] = benchmark::Counter((double)shown, benchmark::Counter::kIsRate);
  if (shown != (int64_t)state.iterations()) state.SkipWithError("a step did not advance a frame");
  d->flags &= ~DOC_CHANGED;
  CloseDocument(d);
  CurrentBrush = nullptr;
  FreeBrush(brush);
}

// The whole movie decoded to null: state.range(1) 0 in ffmpeg's own pixel format, 1 converted
// to A, R, G, B.
void BM_FfmpegProgram_Decode(benchmark::State& state) {
  const int which = (int)state.range(0);
  if (!Footage().ok) {
    state.SkipWithError("ffmpeg could not make the movies");
    return;
  }
  const std::string cmd = "ffmpeg -nostdin -benchmark -i '" + PathOf(which) + "' " +
                          (state.range(1) ? "-pix_fmt argb " : "") + "-f null -";
  velmobench::TimeFfmpegOverMovie(state, cmd, kFrames);
}

// Args: the movie (0 H.264, 1 ProRes), then strokes (0 or 5) or the pixel format (0 its own,
// 1 A, R, G, B).
// Rates by the wall clock: the decoder's and the pool's threads work while the job waits.
BENCHMARK(BM_Velmo_Playback)->Args({0, 0})->Args({0, 5})->Args({1, 0})->Args({1, 5})->MinTime(3.0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegProgram_Decode)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // A screen as a user's: the frame shows zoomed to fit its window.
  if (!velmobench::StartProgramHeadless(1920, 1200)) return 1;
  OptionFlags &= ~OPT_PLAY_UPDATE_UI;
  if (!velmobench::StartBenchmarks(&argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  CleanUpQk();
  return 0;
}
