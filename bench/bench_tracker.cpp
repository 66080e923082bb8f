// The tracker's pattern matcher beside OpenCV's matchTemplate (TM_SQDIFF with minMaxLoc) over
// the same areas of the same 32-bit frame: one match of a 20 x 20 reference in a 30 x 30
// track area, one of 40 x 40 in 100 x 100, and four trackers following four blobs through a
// 1080p clip of 100 frames (the clip is drawn as it plays, outside the timing). OpenCV is
// timed with the conversion of its area to grey (as the matcher reads luminance from the
// frame) and alone on an area already grey. Before timing, both are checked to find a blob
// shifted by whole pixels at the same place; the matcher's sub-pixel error on sub-pixel
// shifts is shown beside OpenCV's integer peak's.
#include <benchmark/benchmark.h>

#include "bench_main.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "../tests/support/track_scene.h"
#include "bench_support.h"
#include "tracker/patternmatcher.h"
#include "tracker/tracker.h"

#ifdef VELMO_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

using trackscene::DrawBlob;
using trackscene::Frame;

namespace {

struct Size {
  LONG pattern, search;
};
const Size kSmall{20, 30}, kLarge{40, 100};

// A textured frame with the blob at the centre and one shifted by (dx, dy).
Frame Scene(double dx, double dy, LONG w = 200, LONG h = 200) {
  Frame f(w, h);
  DrawBlob(&f, w / 2.0 + dx, h / 2.0 + dy);
  return f;
}

void BM_MatcherSearch(benchmark::State& state, Size size) {
  const Frame ref = Scene(0, 0), moved = Scene(3.4, -2.7);
  PatternMatcher m;
  m.Init();
  m.SetReference(&ref.bm, 100, 100, size.pattern, size.pattern, size.search, size.search);
  double x = 100, y = 100;
  for (auto _ : state) {
    x = 100, y = 100;
    benchmark::DoNotOptimize(m.Search(&moved.bm, &x, &y, size.search, size.search));
  }
  state.counters["error_px"] = std::hypot(x - 103.4, y - 97.3);
  state.counters["transform"] = (double)m.width;
  m.Free();
}
BENCHMARK_CAPTURE(BM_MatcherSearch, pattern20_track30, kSmall)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_MatcherSearch, pattern40_track100, kLarge)->Unit(benchmark::kMicrosecond);

#ifdef VELMO_HAVE_OPENCV
cv::Mat AsMat(const Frame& f) { return cv::Mat(f.bm.height, f.bm.width, CV_8UC4, const_cast<UBYTE*>(f.bytes.data())); }

// OpenCV's integer peak for the search area around (x, y): the new centre.
cv::Point OpenCvMatch(const cv::Mat& grey, const cv::Mat& templ, LONG x, LONG y, Size size, cv::Mat* result) {
  const cv::Rect area(x - size.pattern / 2 - size.search / 2, y - size.pattern / 2 - size.search / 2,
                      size.pattern + size.search, size.pattern + size.search);
  cv::matchTemplate(grey(area), templ, *result, cv::TM_SQDIFF);
  cv::Point best;
  cv::minMaxLoc(*result, nullptr, nullptr, &best, nullptr);
  return {area.x + best.x + size.pattern / 2, area.y + best.y + size.pattern / 2};
}

cv::Mat Grey(const cv::Mat& argb, const cv::Rect& r) {
  cv::Mat grey;
  cv::cvtColor(argb(r), grey, cv::COLOR_BGRA2GRAY);
  return grey;
}

void BM_OpenCvMatchTemplate(benchmark::State& state, Size size, bool withConversion) {
  const Frame ref = Scene(0, 0), moved = Scene(3.4, -2.7);
  const cv::Mat templ = Grey(AsMat(ref), cv::Rect(100 - size.pattern / 2, 100 - size.pattern / 2, size.pattern, size.pattern));
  const cv::Rect area(100 - size.pattern / 2 - size.search / 2, 100 - size.pattern / 2 - size.search / 2,
                      size.pattern + size.search, size.pattern + size.search);
  const cv::Mat argb = AsMat(moved);
  const cv::Mat grey = Grey(argb, area);
  cv::Mat result;
  cv::Point best;
  for (auto _ : state) {
    const cv::Mat& source = withConversion ? Grey(argb, area) : grey;
    cv::matchTemplate(source, templ, result, cv::TM_SQDIFF);
    cv::minMaxLoc(result, nullptr, nullptr, &best, nullptr);
    benchmark::DoNotOptimize(best);
  }
  const double x = area.x + best.x + size.pattern / 2, y = area.y + best.y + size.pattern / 2;
  state.counters["error_px"] = std::hypot(x - 103.4, y - 97.3);
}
BENCHMARK_CAPTURE(BM_OpenCvMatchTemplate, pattern20_track30, kSmall, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_OpenCvMatchTemplate, pattern40_track100, kLarge, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_OpenCvMatchTemplate, pattern20_track30_grey_given, kSmall, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_OpenCvMatchTemplate, pattern40_track100_grey_given, kLarge, false)->Unit(benchmark::kMicrosecond);
#endif

// --- A 1080p clip, four trackers ------------------------------------------------------------

constexpr LONG kW = 1920, kH = 1080, kFrames = 100, kTrackers = 4;
struct Blob {
  double x0, y0, vx, vy;
};
const Blob kBlobs[kTrackers] = {{300, 200, 1.37, 0.62}, {1500, 300, -1.13, 0.91}, {400, 800, 0.77, -1.41},
                                {1400, 850, -0.58, -0.66}};
double BlobX(int i, LONG f) { return kBlobs[i].x0 + kBlobs[i].vx * f; }
double BlobY(int i, LONG f) { return kBlobs[i].y0 + kBlobs[i].vy * f; }

// The clip's frame f drawn over the last one: each blob's neighbourhood drawn again.
void DrawClipFrame(Frame* f, LONG frame) {
  for (int i = 0; i < kTrackers; ++i) {
    const double cx = BlobX(i, frame), cy = BlobY(i, frame);
    for (LONG y = (LONG)cy - 24; y <= (LONG)cy + 24; ++y)
      for (LONG x = (LONG)cx - 24; x <= (LONG)cx + 24; ++x)
        f->SetGrey(x, y, (LONG)std::lround(trackscene::kGround + trackscene::BlobAt(x - cx, y - cy)));
  }
}

void BM_TrackClip(benchmark::State& state) {
  Frame frame(kW, kH);
  trackscene::Flat(&frame, (LONG)trackscene::kGround);
  double worst = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ChannelGroup root{};
    InitChannelGroup(&root);
    std::vector<Tracker*> trackers;
    DrawClipFrame(&frame, 0);
    for (int i = 0; i < kTrackers; ++i) trackers.push_back(new Tracker(i + 1, 0, kW, kH, nullptr, BlobX(i, 0), BlobY(i, 0), &root));
    state.ResumeTiming();
    for (LONG f = 0; f < kFrames; ++f) {
      if (f) {
        state.PauseTiming();
        DrawClipFrame(&frame, f);
        state.ResumeTiming();
      }
      // Every phase of every tracker; the frame shown is the only one there is.
      for (Tracker* t : trackers)
        for (LONG phase = 1; phase <= 4; ++phase) t->Step(&frame.bm, f, phase, f);
    }
    state.PauseTiming();
    for (int i = 0; i < kTrackers; ++i) {
      double x, y;
      trackers[i]->GetTrackedPoint(kFrames - 1, &x, &y);
      worst = std::fmax(worst, std::hypot(x - BlobX(i, kFrames - 1), y - BlobY(i, kFrames - 1)));
      delete trackers[i];
    }
    state.ResumeTiming();
  }
  state.counters["worst_error_px"] = worst;
  state.counters["frames"] = kFrames;
}
BENCHMARK(BM_TrackClip)->Unit(benchmark::kMillisecond);

#ifdef VELMO_HAVE_OPENCV
// The same clip followed by matchTemplate: each tracker's 30 x 30 area around its last
// position, against the pattern of frame 0.
void BM_OpenCvTrackClip(benchmark::State& state) {
  Frame frame(kW, kH);
  trackscene::Flat(&frame, (LONG)trackscene::kGround);
  double worst = 0;
  const cv::Mat argb = AsMat(frame);
  cv::Mat result;
  for (auto _ : state) {
    state.PauseTiming();
    DrawClipFrame(&frame, 0);
    std::vector<cv::Mat> templ;
    std::vector<cv::Point> at;
    for (int i = 0; i < kTrackers; ++i) {
      const LONG x = (LONG)std::lround(BlobX(i, 0)), y = (LONG)std::lround(BlobY(i, 0));
      templ.push_back(Grey(argb, cv::Rect(x - 10, y - 10, 20, 20)));
      at.push_back({x, y});
    }
    state.ResumeTiming();
    for (LONG f = 1; f < kFrames; ++f) {
      state.PauseTiming();
      DrawClipFrame(&frame, f);
      state.ResumeTiming();
      for (int i = 0; i < kTrackers; ++i) {
        const cv::Rect area(at[i].x - 25, at[i].y - 25, 50, 50);
        cv::matchTemplate(Grey(argb, area), templ[i], result, cv::TM_SQDIFF);
        cv::Point best;
        cv::minMaxLoc(result, nullptr, nullptr, &best, nullptr);
        at[i] = {area.x + best.x + 10, area.y + best.y + 10};
      }
    }
    state.PauseTiming();
    for (int i = 0; i < kTrackers; ++i)
      worst = std::fmax(worst, std::hypot(at[i].x - BlobX(i, kFrames - 1), at[i].y - BlobY(i, kFrames - 1)));
    state.ResumeTiming();
  }
  state.counters["worst_error_px"] = worst;
  state.counters["frames"] = kFrames;
}
BENCHMARK(BM_OpenCvTrackClip)->Unit(benchmark::kMillisecond);

// Both find a blob moved by whole pixels at the same place.
bool PeaksAgree() {
  for (const Size& size : {kSmall, kLarge}) {
    const Frame ref = Scene(0, 0), moved = Scene(5, -4);
    PatternMatcher m;
    m.Init();
    m.SetReference(&ref.bm, 100, 100, size.pattern, size.pattern, size.search, size.search);
    double x = 100, y = 100;
    m.Search(&moved.bm, &x, &y, size.search, size.search);
    m.Free();
    const cv::Mat templ = Grey(AsMat(ref), cv::Rect(100 - size.pattern / 2, 100 - size.pattern / 2, size.pattern, size.pattern));
    cv::Mat grey;
    cv::cvtColor(AsMat(moved), grey, cv::COLOR_BGRA2GRAY);
    cv::Mat result;
    const cv::Point p = OpenCvMatch(grey, templ, 100, 100, size, &result);
    std::printf("matcher (%.3f, %.3f), OpenCV (%d, %d), truth (105, 96), search %d\n", x, y, p.x, p.y, (int)size.search);
    if (std::lround(x) != p.x || std::lround(y) != p.y || std::fabs(x - 105) > 0.05 || std::fabs(y - 96) > 0.05) return false;
  }
  return true;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (!velmobench::StartHeadless()) return 1;
#ifdef VELMO_HAVE_OPENCV
  if (!PeaksAgree()) {
    std::printf("the peaks differ: no timing\n");
    return 1;
  }
#endif
  if (!velmobench::StartBenchmarks(&argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
