// The display compositor redrawing a whole 1920 x 1080 display bitmap in every view mode at
// zoom 1, 1/2 and 3, from one frame and from three onion layers, on one thread; beside it
// Qt's QPainter::drawImage of the same frame into the same native bitmap (over the same
// background colour, nearest-neighbour scaling), in the same run. Times are per redraw.
#include <benchmark/benchmark.h>

#include "bench_main.h"

#include <QImage>
#include <QPainter>
#include <QThreadPool>

#include <cstdio>
#include <cstring>
#include <string>
#include <random>
#include <vector>

#include "qk_private_base.h"
#include "qklib.h"
#include "view/displaycomp.h"

namespace {

constexpr LONG kW = 1920, kH = 1080;
constexpr ULONG kBackground = 0x304050;

// Bars and rings with alpha from transparent to opaque, a little noise: every mode's rule
// has work to do.
QkBitmap* MakeFrame(LONG w, LONG h, unsigned seed) {
  QkBitmap* b = AllocBitmapQk(w, h, 32);
  std::mt19937 rng(seed);
  for (LONG y = 0; y < h; ++y)
    for (LONG x = 0; x < w; ++x) {
      UBYTE* p = b->base + (size_t)y * b->rowBytes + (size_t)x * 4;
      const int band = (int)(x * 8 / w);
      p[0] = (UBYTE)(band == 0 ? 0 : band == 7 ? 255 : (y * 255 / h + rng() % 32) & 255);
      p[1] = (UBYTE)(x * 255 / w);
      p[2] = (UBYTE)(y * 255 / h);
      p[3] = (UBYTE)((x ^ y) & 255);
    }
  return b;
}

struct Frames {
  Frames() {
    // One thread: the goal is for one processor.
    QkSetProcessorUseOverrideQk(1);
    frame = MakeFrame(kW, kH, 1);
    big = MakeFrame(kW * 2, kH * 2, 2);
    for (unsigned i = 0; i < 3; ++i) {
      layers[i] = MakeFrame(kW, kH, 10 + i);
      bigLayers[i] = MakeFrame(kW * 2, kH * 2, 20 + i);
    }
    display = AllocNativeBitmapQk(kW, kH, 32);
  }
  QkBitmap* frame;
  QkBitmap* big;  // zoom 1/2 fills the display from a frame twice the size
  QkBitmap* layers[3];
  QkBitmap* bigLayers[3];
  QkNativeBitmap* display;
};

Frames& F() {
  static Frames frames;
  return frames;
}

// zoomIndex 0: 1, 1: 1/2, 2: 3.
LONG ZoomOf(int index) { return index == 0 ? 0x10000 : index == 1 ? 0x8000 : 0x30000; }

void Compositor(benchmark::State& state) {
  const LONG mode = (LONG)state.range(0);
  const int zoomIndex = (int)state.range(1);
  const bool onion = state.range(2) != 0;
  Frames& f = F();
  const bool half = zoomIndex == 1;
  for (auto _ : state) {
    DisplayCompositor c;
    c.zoom = ZoomOf(zoomIndex);
    c.viewMode = mode;
    c.background = kBackground;
    if (onion) {
      const double opacity[3] = {0.25, 0.5, 0.5};
      for (int i = 0; i < 3; ++i) c.AddOnionLayer(half ? f.bigLayers[i] : f.layers[i], opacity[i], 3, i == 2);
      c.Draw(nullptr, f.display, nullptr);
    } else {
      c.Draw(half ? f.big : f.frame, f.display, nullptr);
    }
    benchmark::DoNotOptimize(f.display->base[0]);
  }
  state.SetLabel(onion ? "3 onion layers" : "one frame");
}

// Qt's drawImage of the same frame into the display bitmap's own memory, scaled the same way.
void QtDrawImage(benchmark::State& state) {
  const int zoomIndex = (int)state.range(0);
  Frames& f = F();
  const QkBitmap* src = zoomIndex == 1 ? f.big : f.frame;
  // Qt's 32-bit ARGB is B, G, R, A in memory: the frame's bytes reordered once, outside the
  // timing.
  QImage image(src->width, src->height, QImage::Format_ARGB32);
  for (LONG y = 0; y < src->height; ++y) {
    const UBYTE* p = src->base + (size_t)y * src->rowBytes;
    UBYTE* q = image.scanLine(y);
    for (LONG x = 0; x < src->width; ++x, p += 4, q += 4) q[0] = p[3], q[1] = p[2], q[2] = p[1], q[3] = p[0];
  }
  QImage target(f.display->base, f.display->width, f.display->height, f.display->rowBytes, QImage::Format_RGB32);
  const double z = ZoomOf(zoomIndex) / 65536.0;
  const QRectF source(0, 0, kW / z, kH / z);
  for (auto _ : state) {
    QPainter painter(&target);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.fillRect(target.rect(), QColor::fromRgb(kBackground));
    painter.drawImage(QRectF(0, 0, kW, kH), image, source);
    painter.end();
    benchmark::DoNotOptimize(f.display->base[0]);
  }
  state.SetLabel("QPainter::drawImage");
}

// Qt with its thread pool held to one thread, as our compositor runs above.
void QtDrawImageOneThread(benchmark::State& state) {
  QThreadPool* pool = QThreadPool::globalInstance();
  const int saved = pool->maxThreadCount();
  pool->setMaxThreadCount(1);
  QtDrawImage(state);
  pool->setMaxThreadCount(saved);
  state.SetLabel("QPainter::drawImage, one thread");
}

// Our compositor with every processor, beside Qt's own threads.
void CompositorAllProcessors(benchmark::State& state) {
  QkSetProcessorUseOverrideQk(GetProcessorsQk());
  Compositor(state);
  QkSetProcessorUseOverrideQk(1);
  state.SetLabel(std::string(state.range(2) ? "3 onion layers" : "one frame") + ", every processor");
}

void ModesZoomsOnion(benchmark::internal::Benchmark* b) {
  for (int onion = 0; onion <= 1; ++onion)
    for (int zoom = 0; zoom <= 2; ++zoom)
      for (int mode = 0; mode <= 8; ++mode) b->Args({mode, zoom, onion});
}

}  // namespace

BENCHMARK(QtDrawImage)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->ArgName("zoom(0:1,1:1/2,2:3)");
BENCHMARK(QtDrawImageOneThread)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->ArgName("zoom(0:1,1:1/2,2:3)");
BENCHMARK(Compositor)->Apply(ModesZoomsOnion)->ArgNames({"mode", "zoom", "onion"})->Unit(benchmark::kMillisecond);
BENCHMARK(CompositorAllProcessors)
    ->Args({0, 0, 0})->Args({0, 1, 0})->Args({0, 2, 0})->Args({0, 0, 1})
    ->ArgNames({"mode", "zoom", "onion"})->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return velmobench::RunBenchmarks(&argc, argv); }
