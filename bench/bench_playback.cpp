// Playback: frames shown per second through the real playback job (each step of the job one
// advance: the seek, the compositor's full render of the footage frame with its objects, the
// document window redrawn) on a 1920x1080 H.264 movie and a 1920x1080 ProRes movie, with no
// objects and with five brush strokes over the footage, the rate unlocked (the library's
// clock is manual and jumps a second at every reading, so every step is due). Beside it, the
// ffmpeg program decoding the same file to null in the same run, by its own "-benchmark"
// clock: as it decodes (to its native pixel format) and converted to A, R, G, B as we read.
//
// The conversion alone beside it: one 1080p frame of 10-bit 4:2:2 (ProRes) and of 8-bit
// 4:2:0 (H.264) to A, R, G, B, ours against libswscale set up as the reader set it up before
// (bicubic, unscaled, the frame's matrix), one thread against one thread and the machine's
// threads against as many scaler threads.
//
// The movies are made with ffmpeg into a temporary folder at start-up. Run an optimised build:
//   bench_playback --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include "bench_main.h"
#include <unistd.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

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
#include "qk_private_base.h"
#include "qk_yuv.h"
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

// A 1080p frame of the format: smooth ramps with noise, as footage is.
AVFrame* TestFrame(AVPixelFormat format) {
  AVFrame* f = av_frame_alloc();
  f->format = format, f->width = 1920, f->height = 1080;
  f->colorspace = AVCOL_SPC_BT709;
  if (av_frame_get_buffer(f, 64) < 0) return nullptr;
  const bool words = format == AV_PIX_FMT_YUV422P10LE;
  const int top = words ? 1023 : 255, cy = format == AV_PIX_FMT_YUV420P ? 2 : 1;
  std::mt19937 rng(7);
  for (int i = 0; i < 3; ++i) {
    const int w = i ? 960 : 1920, h = i ? 1080 / cy : 1080;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int v = std::clamp((int)((x + y) * top / (w + h)) + (int)(rng() % 17) - 8, 0, top);
        if (words)
          ((uint16_t*)(f->data[i] + (size_t)y * f->linesize[i]))[x] = (uint16_t)v;
        else
          f->data[i][(size_t)y * f->linesize[i] + x] = (uint8_t)v;
      }
  }
  return f;
}

AVPixelFormat FormatOf(int which) { return which == 0 ? AV_PIX_FMT_YUV422P10LE : AV_PIX_FMT_YUV420P; }
int Threads(int all) { return all ? (int)std::max(1u, std::min(16u, (unsigned)GetProcessorsQk())) : 1; }

// Args: the format (0 10-bit 4:2:2, 1 8-bit 4:2:0), threads (0 one, 1 the machine's, at most 16).
void BM_Velmo_ConvertFrame(benchmark::State& state) {
  AVFrame* f = TestFrame(FormatOf((int)state.range(0)));
  AVFrame* out = av_frame_alloc();
  out->format = AV_PIX_FMT_ARGB, out->width = 1920, out->height = 1080;
  av_frame_get_buffer(out, 64);
  QkYuvPicture p;
  if (state.range(0) == 0) p.bits = 10, p.chromaYShift = 0;
  p.matrix = kQkYuvBt709;
  p.width = 1920, p.height = 1080;
  for (int i = 0; i < 3; ++i) p.plane[i] = f->data[i], p.stride[i] = f->linesize[i];
  QkSetProcessorUseOverrideQk(Threads((int)state.range(1)));
  for (auto _ : state) {
    if (!ConvertYuvToArgbQk(p, out->data[0], out->linesize[0])) state.SkipWithError("not converted");
    benchmark::DoNotOptimize(out->data[0]);
  }
  QkSetProcessorUseOverrideQk(0);
  av_frame_free(&out);
  av_frame_free(&f);
}

void BM_Swscale_ConvertFrame(benchmark::State& state) {
  AVFrame* f = TestFrame(FormatOf((int)state.range(0)));
  AVFrame* out = av_frame_alloc();
  out->format = AV_PIX_FMT_ARGB, out->width = 1920, out->height = 1080;
  av_frame_get_buffer(out, 64);
  SwsContext* sws = sws_alloc_context();
  av_opt_set_int(sws, "srcw", 1920, 0);
  av_opt_set_int(sws, "srch", 1080, 0);
  av_opt_set_int(sws, "src_format", f->format, 0);
  av_opt_set_int(sws, "dstw", 1920, 0);
  av_opt_set_int(sws, "dsth", 1080, 0);
  av_opt_set_int(sws, "dst_format", AV_PIX_FMT_ARGB, 0);
  av_opt_set_int(sws, "sws_flags", SWS_BICUBIC, 0);
  av_opt_set_int(sws, "threads", Threads((int)state.range(1)), 0);
  if (sws_init_context(sws, nullptr, nullptr) < 0) {
    state.SkipWithError("no scaler");
  } else {
    int *inv, *table, srcRange, dstRange, brightness, contrast, saturation;
    sws_getColorspaceDetails(sws, &inv, &srcRange, &table, &dstRange, &brightness, &contrast, &saturation);
    sws_setColorspaceDetails(sws, sws_getCoefficients(SWS_CS_ITU709), srcRange, table, dstRange, brightness, contrast,
                             saturation);
    for (auto _ : state) {
      if (sws_scale_frame(sws, out, f) < 0) state.SkipWithError("not converted");
      benchmark::DoNotOptimize(out->data[0]);
    }
  }
  sws_freeContext(sws);
  av_frame_free(&out);
  av_frame_free(&f);
}

BENCHMARK(BM_Velmo_ConvertFrame)->ArgsProduct({{0, 1}, {0, 1}})->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Swscale_ConvertFrame)->ArgsProduct({{0, 1}, {0, 1}})->UseRealTime()->Unit(benchmark::kMillisecond);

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
