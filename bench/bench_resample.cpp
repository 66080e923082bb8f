// ResampleBitmap and the quadrilateral mapper against OpenImageIO's resize and warp on the
// same frames: outputs compared first (mean absolute difference per channel byte over the
// pixels both draw fully), then destination megapixels per second.
#include <benchmark/benchmark.h>

#include "bench_main.h"

#include <Imath/ImathMatrix.h>
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>

#include "core/resample.h"
#include "engine/quadmap.h"
#include "qk_private_base.h"
#include "qklib.h"

namespace OIIO_NS = OIIO;

namespace {

// The source of every case and the frame of the rotation. 1280x720 is 2/3 of it and 2880x1620 is
// 3/2, so both resizes keep its shape.
constexpr int kW = 1920, kH = 1080;

// A smooth picture with some detail: gradients, rings and a little noise; opaque.
QkBitmap* MakeSource() {
  QkBitmap* b = AllocBitmapQk(kW, kH, 32);
  // The fixed seed gives the same noise on each run, so printed differences and timings can be
  // compared between runs.
  std::mt19937 rng(7);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      UBYTE* p = b->base + (size_t)y * b->rowBytes + (size_t)x * 4;
      const double r = std::hypot(x - kW / 2.0, y - kH / 2.0);
      // Bytes lie A, R, G, B. Alpha is full everywhere, so a result pixel below 255 marks an edge
      // of the drawn picture, which MeanAbsDiff relies on.
      p[0] = 255;
      p[1] = (UBYTE)(x * 255 / kW);
      p[2] = (UBYTE)(127.5 + 127.5 * std::sin(r / 9.0));
      // The noise is -8 to 8. The cast to int comes before the subtraction because rng() is
      // unsigned and would wrap below zero. The clamp is needed too: the bottom row gives 1079 *
      // 255 / 1080 = 254, and 254 + 8 = 262 would become 6 in a byte.
      p[3] = (UBYTE)std::clamp<int>(y * 255 / kH + (int)(rng() % 17) - 8, 0, 255);
    }
  return b;
}

OIIO_NS::ImageBuf ToImageBuf(const QkBitmap* b) {
  OIIO_NS::ImageBuf buf(OIIO_NS::ImageSpec(b->width, b->height, 4, OIIO_NS::TypeDesc::UINT8));
  // A packed copy with alpha last: set_pixels is given no strides, so it expects rows without
  // padding, while the bitmap's rows are rowBytes apart.
  std::vector<UBYTE> rgba((size_t)b->width * b->height * 4);
  for (int y = 0; y < b->height; ++y)
    for (int x = 0; x < b->width; ++x) {
      const UBYTE* p = b->base + (size_t)y * b->rowBytes + (size_t)x * 4;
      UBYTE* q = &rgba[((size_t)y * b->width + x) * 4];
      q[0] = p[1], q[1] = p[2], q[2] = p[3], q[3] = p[0];
    }
  buf.set_pixels(OIIO_NS::ROI(0, b->width, 0, b->height, 0, 1, 0, 4), OIIO_NS::TypeDesc::UINT8, rgba.data());
  return buf;
}

// Mean absolute difference of R, G, B over pixels both outputs cover fully.
double MeanAbsDiff(const QkBitmap* ours, const OIIO_NS::ImageBuf& theirs) {
  std::vector<UBYTE> rgba((size_t)ours->width * ours->height * 4);
  theirs.get_pixels(OIIO_NS::ROI(0, ours->width, 0, ours->height, 0, 1, 0, 4), OIIO_NS::TypeDesc::UINT8, rgba.data());
  double sum = 0;
  size_t n = 0;
  for (int y = 0; y < ours->height; ++y)
    for (int x = 0; x < ours->width; ++x) {
      const UBYTE* p = ours->base + (size_t)y * ours->rowBytes + (size_t)x * 4;
      const UBYTE* q = &rgba[((size_t)y * ours->width + x) * 4];
      // Edge pixels are left out, since the two sides may blend an edge differently and that would
      // hide how well the insides agree.
      if (p[0] != 255 || q[3] != 255) continue;
      for (int k = 0; k < 3; ++k) sum += std::abs((int)p[1 + k] - (int)q[k]);
      n += 3;
    }
  // n counts channel bytes, three a pixel. With no pixel covered by both, the result is -1, which
  // can't be taken for a perfect 0.
  return n ? sum / n : -1;
}

struct Bands {
  QuadMap* map;
};
// Parts count from 1 and take bands in turn: of 3 parts over 8 bands, part 2 runs bands 1, 4 and
// 7. No two parts share a band, and a part beyond the last band does nothing.
void BandWorker(LONG part, LONG parts, void* data) {
  QuadMap* map = static_cast<Bands*>(data)->map;
  for (LONG b = part - 1; b < map->bandCount; b += parts) {
    const TagItem tags[] = {{QUADMAP_RUN_BAND, (uintptr_t)b}, {TAG_DONE, 0}};
    QuadMapRun(map, nullptr, tags);
  }
}

// The source turned by 30 degrees about its centre and scaled by 0.8, in a frame of its size.
void RotatedCorners(double c[8], Imath::M33f* m) {
  const double a = 30 * M_PI / 180, s = 0.8, cx = kW / 2.0, cy = kH / 2.0;
  const double cs = std::cos(a) * s, sn = std::sin(a) * s;
  const double src[4][2] = {{0, 0}, {(double)kW, 0}, {(double)kW, (double)kH}, {0, (double)kH}};
  // Corners go out as x, y pairs, clockwise from the top left. The source's (0, 0) lands at 960 -
  // 665.1 + 216 = 510.9 and 540 - 384 - 374.1 = -218.1, so the turned picture is partly cut off by
  // the frame. The matrix below must describe the same move, or the comparison means nothing: its
  // tx and ty are this same point.
  for (int i = 0; i < 4; ++i) {
    const double x = src[i][0] - cx, y = src[i][1] - cy;
    c[2 * i] = cx + cs * x - sn * y;
    c[2 * i + 1] = cy + sn * x + cs * y;
  }
  // Imath multiplies row vectors: p' = p M.
  const float tx = (float)(cx - cs * cx + sn * cy), ty = (float)(cy - sn * cx - cs * cy);
  *m = Imath::M33f((float)cs, (float)sn, 0, (float)-sn, (float)cs, 0, tx, ty, 1);
}

void DrawOursRotated(QkBitmap* src, QkBitmap* dst) {
  double c[8];
  Imath::M33f m;
  RotatedCorners(c, &m);
  // The turned picture leaves parts of the frame bare and dst is reused between draws, so it
  // starts at alpha 0. If the map can't be made, the frame stays that way and MeanAbsDiff gives
  // -1.
  memset(dst->base, 0, (size_t)dst->rowBytes * dst->height);
  const LONG threads = (LONG)std::max(1u, (unsigned)GetProcessorsQk());
  // Rows a band are rounded up so that the bands don't outnumber the threads: 1080 rows on 16
  // threads ask for 1095 / 16 = 68 rows, fifteen full bands and one of 60.
  const TagItem tags[] = {{QUADMAP_CORNERS, QkTagValue(c)},
                          {QUADMAP_ROWS_PER_BAND, (uintptr_t)((dst->height + threads - 1) / threads)},
                          {TAG_DONE, 0}};
  QuadMap* map = QuadMapCreate(src, dst, tags);
  if (!map) return;
  Bands job{map};
  // The parts use job, which is on this stack, and the map, which is freed next, so this relies on
  // the fork returning only when all parts are done.
  MPForkQk(BandWorker, &job, 10000);
  QuadMapFree(map);
}

// Made in main before Compare and the benchmarks, which only read it, and freed after the last
// run.
QkBitmap* gSource = nullptr;

void Compare() {
  OIIO_NS::ImageBuf in = ToImageBuf(gSource);
  printf("Output comparison (mean absolute difference per R, G, B byte, fully covered pixels)\n");
  for (auto [W, H, filter] : {std::tuple{1280, 720, "box"}, std::tuple{2880, 1620, "triangle"}}) {
    QkBitmap* out = AllocBitmapQk(W, H, 32);
    TryResampleBitmap(gSource, out, 0);
    OIIO_NS::ImageBuf theirs = OIIO_NS::ImageBufAlgo::resize(in, filter, 0, OIIO_NS::ROI(0, W, 0, H, 0, 1, 0, 4));
    printf("  ResampleBitmap %dx%d -> %dx%d vs resize(%s): %.3f\n", kW, kH, W, H, filter, MeanAbsDiff(out, theirs));
    // Overwrites the resampled picture in out, so its difference has to be printed before this;
    // theirs serves both comparisons.
    QuadMapFrame(gSource, out);
    printf("  QuadMapFrame   %dx%d -> %dx%d vs resize(%s): %.3f\n", kW, kH, W, H, filter, MeanAbsDiff(out, theirs));
    FreeBitmapQk(out);
  }
  QkBitmap* out = AllocBitmapQk(kW, kH, 32);
  DrawOursRotated(gSource, out);
  double c[8];
  Imath::M33f m;
  RotatedCorners(c, &m);
  OIIO_NS::ImageBuf theirs = OIIO_NS::ImageBufAlgo::warp(in, m, "triangle", 0.0f, false, OIIO_NS::ImageBuf::WrapBlack,
                                                         OIIO_NS::ROI(0, kW, 0, kH, 0, 1, 0, 4));
  printf("  quad map rotate 30 deg x 0.8 vs warp(triangle): %.3f\n\n", MeanAbsDiff(out, theirs));
  FreeBitmapQk(out);
}

// Values of the first benchmark argument. For OpenImageIO a thread count of 0 means its own pool.
enum { OURS = 0, OIIO_PEER = 1, OIIO_ONE_THREAD = 2 };

void BM_Resize(benchmark::State& state) {
  const bool peer = state.range(0) != OURS;
  const int threads = state.range(0) == OIIO_ONE_THREAD ? 1 : 0;
  const int W = state.range(1) ? 2880 : 1280, H = state.range(1) ? 1620 : 720;
  const char* filter = state.range(1) ? "triangle" : "box";
  QkBitmap* out = AllocBitmapQk(W, H, 32);
  // Converted before the loop, so the change of byte order is not part of the peer's time.
  OIIO_NS::ImageBuf in = ToImageBuf(gSource);
  for (auto _ : state) {
    if (peer) {
      OIIO_NS::ImageBuf r = OIIO_NS::ImageBufAlgo::resize(in, filter, 0, OIIO_NS::ROI(0, W, 0, H, 0, 1, 0, 4), threads);
      benchmark::DoNotOptimize(r.localpixels());
    } else {
      TryResampleBitmap(gSource, out, 0);
      benchmark::DoNotOptimize(out->base[0]);
    }
  }
  // Counts destination pixels: one 1280x720 result is 0.9216 megapixels. The rate is over wall
  // time (UseRealTime), since the main thread's CPU time would miss work done on other threads.
  state.counters["Mpix/s"] = benchmark::Counter((double)W * H * state.iterations() / 1e6, benchmark::Counter::kIsRate);
  FreeBitmapQk(out);
}
BENCHMARK(BM_Resize)->ArgNames({"oiio", "enlarge"})->ArgsProduct({{OURS, OIIO_PEER, OIIO_ONE_THREAD}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();

// Uses the sizes of BM_Resize, so its rates can be read beside those.
void BM_QuadFrame(benchmark::State& state) {
  const int W = state.range(0) ? 2880 : 1280, H = state.range(0) ? 1620 : 720;
  QkBitmap* out = AllocBitmapQk(W, H, 32);
  for (auto _ : state) {
    QuadMapFrame(gSource, out);
    benchmark::DoNotOptimize(out->base[0]);
  }
  state.counters["Mpix/s"] = benchmark::Counter((double)W * H * state.iterations() / 1e6, benchmark::Counter::kIsRate);
  FreeBitmapQk(out);
}
BENCHMARK(BM_QuadFrame)->ArgName("enlarge")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Rotate(benchmark::State& state) {
  const bool peer = state.range(0) != OURS;
  const int threads = state.range(0) == OIIO_ONE_THREAD ? 1 : 0;
  // The override outlives this function, so it is set back at the end; otherwise later benchmarks
  // would keep running on one processor.
  if (state.range(1)) QkSetProcessorUseOverrideQk(1);
  QkBitmap* out = AllocBitmapQk(kW, kH, 32);
  OIIO_NS::ImageBuf in = ToImageBuf(gSource);
  double c[8];
  Imath::M33f m;
  RotatedCorners(c, &m);
  for (auto _ : state) {
    if (peer) {
      OIIO_NS::ImageBuf r = OIIO_NS::ImageBufAlgo::warp(in, m, "triangle", 0.0f, false, OIIO_NS::ImageBuf::WrapBlack,
                                                        OIIO_NS::ROI(0, kW, 0, kH, 0, 1, 0, 4), threads);
      benchmark::DoNotOptimize(r.localpixels());
    } else {
      // The timed part includes clearing the frame, making the map, running its bands and freeing
      // it.
      DrawOursRotated(gSource, out);
      benchmark::DoNotOptimize(out->base[0]);
    }
  }
  state.counters["Mpix/s"] = benchmark::Counter((double)kW * kH * state.iterations() / 1e6, benchmark::Counter::kIsRate);
  FreeBitmapQk(out);
  QkSetProcessorUseOverrideQk((LONG)std::max(1u, (unsigned)GetProcessorsQk()));
}
// Ours on every processor and on one; OpenImageIO on its pool and on one thread.
BENCHMARK(BM_Rotate)->ArgNames({"oiio", "one"})->Args({OURS, 0})->Args({OURS, 1})->Args({OIIO_PEER, 0})->Args({OIIO_ONE_THREAD, 0})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The quad map's bands run on every processor (OpenImageIO uses its own thread pool).
  QkSetProcessorUseOverrideQk((LONG)std::max(1u, (unsigned)GetProcessorsQk()));
  gSource = MakeSource();
  // Runs ahead of the argument handling, so the differences are printed even when a filter picks a
  // single benchmark.
  Compare();
  if (!velmobench::StartBenchmarks(&argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  FreeBitmapQk(gSource);
  return 0;
}
