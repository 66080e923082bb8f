// Footage decoding: frames per second of sequential reads and of random-access seeks on a
// 1920x1080 H.264 clip and a ProRes clip, against the ffmpeg program decoding the same frames
// to the same pixel format in the same run.
//
// The clips are made with ffmpeg into a temporary folder at start-up. Run an optimised build:
//   bench_decode --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "hd_movies.h"
#include "qklib.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kFrames = 120;   // the clips' length
constexpr int kSeeks = 24;     // frames read at random per iteration
constexpr double kRate = 25.0;

using velmobench::FfmpegOwnSeconds;
using velmobench::Quiet;

velmobench::HdMovies& Footage() { return velmobench::TheHdMovies(kFrames); }

// The same frames every run.
std::vector<int> SeekOrder() {
  std::mt19937 rng(1234);
  std::uniform_int_distribution<int> pick(0, kFrames - 1);
  std::vector<int> order;
  for (int i = 0; i < kSeeks; ++i) order.push_back(pick(rng));
  return order;
}

const std::string& PathOf(int which) { return which == 0 ? Footage().h264 : Footage().prores; }

QkClip* OpenOrSkip(benchmark::State& state, int which) {
  if (!Footage().ok) {
    state.SkipWithError("ffmpeg could not make the clips");
    return nullptr;
  }
  QkFileSpec spec = MakeFileSpecQk(PathOf(which).c_str());
  QkClip* clip = OpenClipQk(spec, nullptr);
  FreeFileSpecQk(spec);
  if (!clip || clip->width != kWidth || clip->height != kHeight || clip->frameCount != kFrames) {
    FreeClipQk(clip);
    state.SkipWithError("the clip did not open as made");
    return nullptr;
  }
  return clip;
}

void BM_Velmo_Sequential(benchmark::State& state) {
  const int which = (int)state.range(0);
  QkClip* clip = OpenOrSkip(state, which);
  if (!clip) return;
  QkBitmap* frame = AllocBitmapQk(clip->width, clip->height, 32);
  BeginClipIOQk(clip, nullptr);
  int64_t frames = 0;
  for (auto _ : state) {
    for (int f = 0; f < kFrames; ++f) {
      QkTime t{(double)f, clip->rate}, d{1.0, clip->rate};
      if (!GetFrameQk(clip, frame, &t, &d)) {
        state.SkipWithError("a read failed");
        break;
      }
      benchmark::DoNotOptimize(frame->base[0]);
    }
    frames += kFrames;
  }
  EndClipIOQk(clip, nullptr);
  state.counters["fps"] = benchmark::Counter((double)frames, benchmark::Counter::kIsRate);
  FreeBitmapQk(frame);
  FreeClipQk(clip);
}

void BM_Velmo_RandomAccess(benchmark::State& state) {
  const int which = (int)state.range(0);
  QkClip* clip = OpenOrSkip(state, which);
  if (!clip) return;
  QkBitmap* frame = AllocBitmapQk(clip->width, clip->height, 32);
  const std::vector<int> order = SeekOrder();
  BeginClipIOQk(clip, nullptr);
  int64_t frames = 0;
  for (auto _ : state) {
    for (int f : order) {
      QkTime t{(double)f, clip->rate}, d{1.0, clip->rate};
      if (!GetFrameQk(clip, frame, &t, &d)) {
        state.SkipWithError("a read failed");
        break;
      }
      benchmark::DoNotOptimize(frame->base[0]);
    }
    frames += (int64_t)order.size();
  }
  EndClipIOQk(clip, nullptr);
  state.counters["fps"] = benchmark::Counter((double)frames, benchmark::Counter::kIsRate);
  FreeBitmapQk(frame);
  FreeClipQk(clip);
}

// The ffmpeg program: the whole clip decoded and converted to A, R, G, B, thrown away.
void BM_FfmpegProgram_Sequential(benchmark::State& state) {
  const int which = (int)state.range(0);
  if (!Footage().ok) {
    state.SkipWithError("ffmpeg could not make the clips");
    return;
  }
  const std::string cmd =
      "ffmpeg -nostdin -benchmark -i '" + PathOf(which) + "' -vsync passthrough -pix_fmt argb -f null -";
  velmobench::TimeFfmpegOverMovie(state, cmd, kFrames);
}

// The ffmpeg program seeking exactly (-ss before -i decodes from the keyframe before to the
// frame): one run per frame, so its start-up is part of every seek.
void BM_FfmpegProgram_RandomAccess(benchmark::State& state) {
  const int which = (int)state.range(0);
  if (!Footage().ok) {
    state.SkipWithError("ffmpeg could not make the clips");
    return;
  }
  const std::vector<int> order = SeekOrder();
  int64_t frames = 0;
  double own = 0;
  for (auto _ : state) {
    for (int f : order) {
      char at[32];
      snprintf(at, sizeof at, "%.6f", f / kRate);
      const std::string cmd = "ffmpeg -nostdin -benchmark -ss " + std::string(at) + " -i '" + PathOf(which) +
                              "' -frames:v 1 -pix_fmt argb -f null -";
      double seconds = FfmpegOwnSeconds(cmd);
      if (seconds < 0) {
        state.SkipWithError("ffmpeg failed");
        break;
      }
      own += seconds;
    }
    frames += (int64_t)order.size();
  }
  state.counters["fps"] = benchmark::Counter((double)frames, benchmark::Counter::kIsRate);
  if (own > 0) state.counters["fps_own_clock"] = (double)frames / own;
}

// The ffmpeg program's start-up alone (one frame decoded), to read the seek figures against.
void BM_FfmpegProgram_StartUp(benchmark::State& state) {
  const int which = (int)state.range(0);
  if (!Footage().ok) {
    state.SkipWithError("ffmpeg could not make the clips");
    return;
  }
  const std::string cmd = "ffmpeg -nostdin -i '" + PathOf(which) + "' -frames:v 1 -pix_fmt argb -f null -";
  for (auto _ : state)
    if (!Quiet(cmd)) {
      state.SkipWithError("ffmpeg failed");
      break;
    }
}

// Argument 0 is the H.264 clip, 1 the ProRes clip.
BENCHMARK(BM_Velmo_Sequential)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FfmpegProgram_Sequential)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Velmo_RandomAccess)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FfmpegProgram_RandomAccess)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FfmpegProgram_StartUp)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
