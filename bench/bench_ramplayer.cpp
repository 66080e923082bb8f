// The RAM player: frames shown per second while a 1920x1080 RAM clip of 100 frames plays into
// its window at zoom 1 and 1/2 (each step the time advanced as the transport does it, the
// time change dispatched and the display drawn), beside Qt's own QPainter drawing the same
// frames at the same scale into an image of the view's size; and Load into Ram of 100 frames
// of a 1920x1080 H.264 movie through its dialog, beside the ffmpeg program decoding the same
// file to A, R, G, B in the same run.
//
// Run an optimised build: bench_ramplayer --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include "bench_main.h"

#include <QImage>
#include <QPainter>

#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "hd_movies.h"
#include "render/ramjobs.h"
#include "render/ramplayer.h"

namespace {

constexpr int kFrames = 100;
constexpr LONG kW = 1920, kH = 1080;

// A RAM clip of kFrames frames, each its own gradient.
QkClip* MakeClip() {
  const double colour[4] = {0, 0, 0, 1};
  QkClip* c = NewClipQk(kW, kH, 32, kFrames, 25, colour, 0, 0);
  if (!c) return nullptr;
  c->format = FindFormatQk("Ram");
  if (!CreateClipQk(c, 0) || !BeginClipIOQk(c, nullptr)) {
    FreeClipQk(c);
    return nullptr;
  }
  QkBitmap* b = AllocBitmapQk(kW, kH, 32);
  for (int k = 0; k < kFrames; ++k) {
    for (LONG y = 0; y < kH; ++y) {
      UBYTE* p = b->base + (size_t)y * b->rowBytes;
      for (LONG x = 0; x < kW; ++x, p += 4) p[0] = 255, p[1] = (UBYTE)(x + k), p[2] = (UBYTE)(y - k), p[3] = (UBYTE)(k * 2);
    }
    QkTime t{(double)k, 25}, one{1, 25};
    AddFrameQk(c, b, &t, &one);
  }
  FreeBitmapQk(b);
  EndClipIOQk(c, nullptr);
  return c;
}

// state.range(0): the zoom's denominator (1 or 2).
void BM_Velmo_RamPlay(benchmark::State& state) {
  QkClip* c = MakeClip();
  if (!c || !OpenRamPlayerWindow("plate", nullptr, c, nullptr)) {
    FreeClipQk(c);
    state.SkipWithError("the RAM clip could not be made");
    return;
  }
  RamPlayerWindow* w = RamPlayer::NextWindow(nullptr);
  RamPlayer::ActivateWindow(w);
  QkRunPendingQk(100);
  RamPlayerActive = w;
  RamPlayer::SetZoom(1.0 / (double)state.range(0));
  RamPlayer::FitWindow();
  QkRunPendingQk(100);
  int64_t shown = 0;
  double t = 0;
  for (auto _ : state) {
    t = t + 1 >= kFrames ? 0 : t + 1;
    RamPlayer::SetTime(t);
    DispatchChanges();
    ++shown;
  }
  state.counters["fps"] = benchmark::Counter((double)shown, benchmark::Counter::kIsRate);
  state.counters["view_w"] = w->gadget ? w->gadget->width : 0;
  RamPlayer::CloseAll();
}

// The same frames drawn by QPainter at the same scale into an image of the view's size.
void BM_QPainter_Play(benchmark::State& state) {
  const int n = (int)state.range(0);
  std::vector<QImage> frames;
  for (int k = 0; k < kFrames; ++k) {
    QImage f(kW, kH, QImage::Format_RGB32);
    for (LONG y = 0; y < kH; ++y) {
      auto* p = reinterpret_cast<uint32_t*>(f.scanLine(y));
      for (LONG x = 0; x < kW; ++x) p[x] = qRgb((UBYTE)(x + k), (UBYTE)(y - k), (UBYTE)(k * 2));
    }
    frames.push_back(f);
  }
  QImage view(kW / n, kH / n, QImage::Format_RGB32);
  int64_t shown = 0;
  int k = 0;
  for (auto _ : state) {
    QPainter p(&view);
    p.drawImage(QRect(0, 0, kW / n, kH / n), frames[k], QRect(0, 0, kW, kH));
    p.end();
    benchmark::DoNotOptimize(view.constBits());
    k = (k + 1) % kFrames;
    ++shown;
  }
  state.counters["fps"] = benchmark::Counter((double)shown, benchmark::Counter::kIsRate);
}

velmobench::HdMovies& Footage() { return velmobench::TheHdMovies(kFrames); }

// Load into Ram of the whole movie through its dialog, Load clicked as it shows.
void BM_Velmo_LoadIntoRam(benchmark::State& state) {
  if (!Footage().ok) {
    state.SkipWithError("ffmpeg could not make the movies");
    return;
  }
  QkFileSpec spec = MakeFileSpecQk(Footage().h264.c_str());
  Document* d = OpenDocumentFile(spec, 0);
  FreeFileSpecQk(spec);
  if (!d || d->width != kW || d->timeRange.last != kFrames - 1) {
    state.SkipWithError("the movie did not open as made");
    return;
  }
  CurrentDocument = d;
  d->coverageBuffer = AllocBitmapQk(d->width, d->height, 8);
  QkSetDriverQk([](void*, int) {}, nullptr);
  QkSetPaletteWatchQk(
      [](void*, QkPalette* p, int event) {
        if (event == QK_EV_SHOWN && PaletteIdQk(p) == PALETTE_LOAD_INTO_RAM) QkSimulateClickQk(p, 9);
      },
      nullptr);
  MaxRamPlayerSize = 2147483647;
  int64_t loaded = 0;
  for (auto _ : state) {
    RunLoadIntoRamDialog(d);
    RamPlayerWindow* w = RamPlayer::NextWindow(nullptr);
    if (!w || w->frameCount != kFrames) {
      state.SkipWithError("the frames did not load");
      break;
    }
    loaded += w->frameCount;
    state.PauseTiming();
    RamPlayer::CloseAll();
    state.ResumeTiming();
  }
  state.counters["fps"] = benchmark::Counter((double)loaded, benchmark::Counter::kIsRate);
  QkSetPaletteWatchQk(nullptr, nullptr);
  QkSetDriverQk(nullptr, nullptr);
  d->flags &= ~DOC_CHANGED;
  CloseDocument(d);
}

void BM_FfmpegProgram_DecodeArgb(benchmark::State& state) {
  if (!Footage().ok) {
    state.SkipWithError("ffmpeg could not make the movies");
    return;
  }
  velmobench::TimeFfmpegOverMovie(state, "ffmpeg -nostdin -benchmark -i '" + Footage().h264 + "' -pix_fmt argb -f null -", kFrames);
}

BENCHMARK(BM_Velmo_RamPlay)->Arg(1)->Arg(2)->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QPainter_Play)->Arg(1)->Arg(2)->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Velmo_LoadIntoRam)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegProgram_DecodeArgb)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!velmobench::StartProgramHeadless(2560, 1600)) return 1;
  OptionFlags &= ~OPT_PLAY_UPDATE_UI;
  AddRamPlayerListener();
  if (!velmobench::StartBenchmarks(&argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  CleanUpQk();
  return 0;
}
