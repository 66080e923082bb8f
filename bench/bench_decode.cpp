// Footage decoding against FFmpeg's own libraries driven in this process the plain way
// (libavformat's open and stream probe, the decoder on every thread, libswscale to A, R, G, B):
// - open and first frame: our clip open (OpenClipQk, frame 0, FreeClipQk) timed as the peer's
//   open, probe and first decoded frame are, for a 1080p H.264 and ProRes clip, and for ProRes
//   and H.264 (MPEG-4, B-frames) clips of 100 and 2,000 frames (the time must not grow with
//   the length), the small H.264 clips and the 1080p ProRes one in Matroska, and MPEG-2 in
//   program and transport streams of 100 and 2,000 frames (no index: every packet is read
//   for the frame count), warm and cold (the file dropped from the page cache before each
//   open, on both sides); each open a first one (the library keeps the frame tables of
//   movies without an index for their next open), and, for the MPEG-2 clips, reopens too.
//   Our clip opens as the document opens footage, its frame count asked for after frame 0,
//   so a movie without an index opens while its packets are still read, as the peer's open
//   knows no count either (freeing the clip stops that pass, inside the timing); the
//   OpenFirstFrameCount rows wait for the count as well, which is what the document's open
//   waits for;
// - sequential reads of every frame, and random-access seeks to the same frames, each within
//   one open clip of one process on both sides (seek to the keyframe before, decode on to the
//   frame, convert).
// The clips are made with ffmpeg into a temporary folder at start-up. Run an optimised build:
//   bench_decode --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include "bench_main.h"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "ffmpeg_peer.h"
#include "qklib.h"

namespace {

using velmobench::Peer;

constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kFrames = 120;   // the clips' length
constexpr int kSeeks = 24;     // frames read at random per iteration
constexpr double kRate = 25.0;

struct Clips {
  std::string folder;
  std::string h264, prores, shortProres, longProres, shortH264, longH264, shortMkv, longMkv, proresMkv;
  std::string shortPs, longPs, shortTs, longTs;
  bool ok = false;
};

bool Quiet(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

Clips& Footage() {
  static Clips clips = [] {
    Clips c;
    char tmpl[] = "/tmp/velmo-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return c;
    c.folder = tmpl;
    c.h264 = c.folder + "/hd.mov";
    c.prores = c.folder + "/hd_prores.mov";
    const std::string src = "ffmpeg -nostdin -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v " +
                            std::to_string(kFrames) + " ";
    c.shortProres = c.folder + "/short_prores.mov";
    c.longProres = c.folder + "/long_prores.mov";
    const std::string small = "ffmpeg -nostdin -y -f lavfi -i testsrc2=size=640x360:rate=25 -c:v prores_ks -profile:v 0 ";
    const std::string smallH264 =
        "ffmpeg -nostdin -y -f lavfi -i testsrc2=size=640x360:rate=25 -c:v libx264 -pix_fmt yuv420p -g 25 -bf 2 ";
    c.shortH264 = c.folder + "/short_h264.mp4";
    c.longH264 = c.folder + "/long_h264.mp4";
    // The same streams in Matroska, which has no frame count in its index.
    const std::string copy = "ffmpeg -nostdin -y -i '";
    c.shortMkv = c.folder + "/short_h264.mkv";
    c.longMkv = c.folder + "/long_h264.mkv";
    c.proresMkv = c.folder + "/hd_prores.mkv";
    // MPEG-2 as DVDs and broadcasts carry it: 12-frame groups with B-frames, 4 Mbit/s.
    const std::string mpeg2 = "ffmpeg -nostdin -y -f lavfi -i testsrc2=size=640x360:rate=25 -c:v mpeg2video -g 12 -bf 2 "
                              "-b:v 4M ";
    c.shortPs = c.folder + "/short_mpeg2.mpg";
    c.longPs = c.folder + "/long_mpeg2.mpg";
    c.shortTs = c.folder + "/short_mpeg2.ts";
    c.longTs = c.folder + "/long_mpeg2.ts";
    c.ok = Quiet(src + "-c:v libx264 -pix_fmt yuv420p -g 25 -bf 2 '" + c.h264 + "'") &&
           Quiet(src + "-c:v prores_ks -profile:v 2 '" + c.prores + "'") &&
           Quiet(small + "-frames:v 100 '" + c.shortProres + "'") && Quiet(small + "-frames:v 2000 '" + c.longProres + "'") &&
           Quiet(smallH264 + "-frames:v 100 '" + c.shortH264 + "'") &&
           Quiet(smallH264 + "-frames:v 2000 '" + c.longH264 + "'") &&
           Quiet(copy + c.shortH264 + "' -c copy '" + c.shortMkv + "'") &&
           Quiet(copy + c.longH264 + "' -c copy '" + c.longMkv + "'") &&
           Quiet(copy + c.prores + "' -c copy '" + c.proresMkv + "'") &&
           Quiet(mpeg2 + "-frames:v 100 '" + c.shortPs + "'") && Quiet(mpeg2 + "-frames:v 2000 '" + c.longPs + "'") &&
           Quiet(mpeg2 + "-frames:v 100 '" + c.shortTs + "'") && Quiet(mpeg2 + "-frames:v 2000 '" + c.longTs + "'");
    return c;
  }();
  return clips;
}

void RemoveFootage() {
  Clips& c = Footage();
  if (!c.folder.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(c.folder, ec);
  }
}

// The same frames every run.
std::vector<int> SeekOrder() {
  std::mt19937 rng(1234);
  std::uniform_int_distribution<int> pick(0, kFrames - 1);
  std::vector<int> order;
  for (int i = 0; i < kSeeks; ++i) order.push_back(pick(rng));
  return order;
}

// 0 the H.264 clip, 1 the ProRes clip, 2 and 3 the short and long small ProRes clips, 4 and
// 5 the short and long small H.264 clips, 6 and 7 those in Matroska, 8 the ProRes clip in
// Matroska, 9 and 10 the short and long MPEG-2 program streams, 11 and 12 the transport streams.
const std::string& PathOf(int which) {
  const Clips& c = Footage();
  const std::string* paths[] = {&c.h264,     &c.prores,   &c.shortProres, &c.longProres, &c.shortH264,
                                &c.longH264, &c.shortMkv, &c.longMkv,     &c.proresMkv, &c.shortPs,
                                &c.longPs,   &c.shortTs,  &c.longTs};
  return *paths[which];
}

// Drops the file from the page cache, for a cold open.
void DropFromCache(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  fdatasync(fd);
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  close(fd);
}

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

void BM_Ffmpeg_Sequential(benchmark::State& state) {
  if (!Footage().ok) return state.SkipWithError("ffmpeg could not make the clips");
  Peer peer;
  if (!peer.Open(PathOf((int)state.range(0)))) return state.SkipWithError("the peer did not open the clip");
  int64_t frames = 0;
  for (auto _ : state) {
    avformat_seek_file(peer.format, -1, INT64_MIN, 0, INT64_MAX, 0);  // back to the start
    avcodec_flush_buffers(peer.codec);
    for (int f = 0; f < kFrames; ++f)
      if (!peer.Next()) return state.SkipWithError("a read failed");
    frames += kFrames;
  }
  state.counters["fps"] = benchmark::Counter((double)frames, benchmark::Counter::kIsRate);
}

void BM_Ffmpeg_RandomAccess(benchmark::State& state) {
  if (!Footage().ok) return state.SkipWithError("ffmpeg could not make the clips");
  Peer peer;
  if (!peer.Open(PathOf((int)state.range(0)))) return state.SkipWithError("the peer did not open the clip");
  const std::vector<int> order = SeekOrder();
  int64_t frames = 0;
  for (auto _ : state) {
    for (int f : order)
      if (!peer.Seek(f, kRate)) return state.SkipWithError("a seek failed");
    frames += (int64_t)order.size();
  }
  state.counters["fps"] = benchmark::Counter((double)frames, benchmark::Counter::kIsRate);
}

// Open and first frame, each iteration: range(0) the clip, range(1) 1 for cold (the file
// dropped from the page cache first, outside the timing). open returns false on a failure.
// The file's times are set anew before each open, so that every open is a first one (the
// library keeps the frame tables of movies without an index for their next open); with
// reopen, they are not, and every open after the first is a reopen.
template <class Open>
void TimeOpens(benchmark::State& state, Open open, bool reopen = false) {
  if (!Footage().ok) return state.SkipWithError("ffmpeg could not make the clips");
  const std::string& path = PathOf((int)state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    if (!reopen) {
      // A time of its own for every open: two opens may come within one tick of the clock
      // the file system stamps with.
      static long stamp = 1'000'000'000;
      const timespec times[2] = {{++stamp, 0}, {stamp, 0}};
      utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
    if (state.range(1)) DropFromCache(path);
    state.ResumeTiming();
    if (!open(path)) return state.SkipWithError("the first frame did not read");
  }
  state.SetLabel(state.range(1) ? "cold" : "warm");
}

// The clip opened as the document opens footage (the frame count asked for after frame 0);
// with counted the count is waited for too, as the document's open waits for it.
bool VelmoOpenFirstFrame(const std::string& path, bool counted) {
  QkFileSpec spec = MakeFileSpecQk(path.c_str());
  const TagItem later[] = {{QK_TAG_CLIP_COUNT_LATER, 0}, {TAG_DONE, 0}};
  QkClip* clip = OpenClipQk(spec, later);
  FreeFileSpecQk(spec);
  if (!clip) return false;
  QkBitmap* frame = AllocBitmapQk(clip->width, clip->height, 32);
  BeginClipIOQk(clip, nullptr);
  QkTime t{0, clip->rate}, d{1.0, clip->rate};
  bool read = GetFrameQk(clip, frame, &t, &d);
  EndClipIOQk(clip, nullptr);
  if (counted) read = read && ClipFrameCountQk(clip) > 0;
  FreeBitmapQk(frame);
  FreeClipQk(clip);
  return read;
}

void BM_Velmo_OpenFirstFrame(benchmark::State& state) {
  TimeOpens(state, [](const std::string& path) { return VelmoOpenFirstFrame(path, false); });
}
// Open, first frame and the frame count: what the document's open waits for.
void BM_Velmo_OpenFirstFrameCount(benchmark::State& state) {
  TimeOpens(state, [](const std::string& path) { return VelmoOpenFirstFrame(path, true); });
}
// A movie without an index opened again, as the program opens it after its first frame.
void BM_Velmo_ReopenFirstFrame(benchmark::State& state) {
  TimeOpens(state, [](const std::string& path) { return VelmoOpenFirstFrame(path, false); }, true);
}

void BM_Ffmpeg_OpenFirstFrame(benchmark::State& state) {
  TimeOpens(state, [](const std::string& path) {
    Peer peer;
    return peer.Open(path) && peer.Next();
  });
}

// Argument 0 is the H.264 clip, 1 the ProRes clip; 2 and 3 the short and long small ProRes,
// 4 and 5 the short and long small H.264, 6 and 7 those in Matroska, 8 the ProRes in Matroska,
// 9 and 10 the short and long MPEG-2 program streams, 11 and 12 the transport streams.
BENCHMARK(BM_Velmo_OpenFirstFrame)->ArgNames({"clip", "cold"})->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ffmpeg_OpenFirstFrame)->ArgNames({"clip", "cold"})->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Velmo_OpenFirstFrameCount)->ArgNames({"clip", "cold"})->ArgsProduct({{9, 10, 11, 12}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Velmo_ReopenFirstFrame)->ArgNames({"clip", "cold"})->ArgsProduct({{9, 10, 11, 12}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Velmo_Sequential)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ffmpeg_Sequential)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Velmo_RandomAccess)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ffmpeg_RandomAccess)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  av_log_set_level(AV_LOG_QUIET);
  if (!velmobench::StartBenchmarks(&argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  RemoveFootage();
  return 0;
}
