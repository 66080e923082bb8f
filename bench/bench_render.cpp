// Rendering out: 100 frames of 1080p footage with ten strokes on it. The compositor's render
// of the strokes is timed on its own (BM_RenderStrokes); its 100 frames, kept as raw bytes
// A, R, G, B, are then encoded and written by our writers (AddFrameQk) to ProRes 4444 .mov,
// H.264 .mp4 and a PNG sequence, and, in the same run, the same raw frames by the ffmpeg
// program with the same encoder settings (its own clock, "-benchmark") and by oiiotool
// writing the same PNGs (its input the frames as uncompressed TIFFs, which it also reads).
// Rates are frames a
// second; the ratio to the peer is ours over theirs.
#include <benchmark/benchmark.h>

#include "bench_main.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "document/document.h"
#include "document/objects.h"
#include "engine/brush.h"
#include "engine/dabs.h"
#include "engine/dirtyrect.h"
#include "hd_movies.h"
#include "objects/stroke.h"

namespace {

constexpr LONG W = 1920, H = 1080, kFrames = 100;
constexpr size_t kFrameBytes = (size_t)W * H * 4;

struct Scene {
  bool ok = false;
  std::string folder, raw, tiffs;
  Document* doc = nullptr;
  const UBYTE* frames = nullptr;  // the composed frames, mapped from raw
  ~Scene() {
    if (frames) munmap(const_cast<UBYTE*>(frames), kFrameBytes * kFrames);
    std::error_code ec;
    if (!folder.empty()) std::filesystem::remove_all(folder, ec);
  }
};

ObjectNode* Stroke(double x0, double y0, double x1, double y1) {
  Document* d = CurrentDocument;
  ResetDirtyRects();
  d->coverageCleared = d->pressureCleared = 0;
  ClearCoverageBuffer(d);
  ClearPressureBuffer(d);
  ResetBrushDabPosition();
  ObjectNode* node = CreateObjectNode("Brush Stroke", 1, 1);
  if (!node) return nullptr;
  auto* s = new StrokeShape(node, SHAPE_TRANSFORM_BRUSH);
  for (int i = 0; i <= 40; ++i) {
    const double t = i / 40.0;
    s->AddPoint(x0 + (x1 - x0) * t, y0 + (y1 - y0) * t + 40 * std::sin(t * 6.28), 65535, nullptr);
  }
  s->Rebuild();
  node->timeRange[1] = 0, node->timeRange[2] = kFrames - 1;
  return node;
}

void SetTime(Document* d, LONG f) {
  d->currentTime = f;
  d->currentFrame = f;
  PostChange(0x2);
  DispatchChanges();
}

// The footage, the document with its strokes, and the compositor's 100 frames on disk.
Scene& TheScene() {
  static Scene s;
  static bool made = false;
  if (made) return s;
  made = true;
  if (!velmobench::StartProgramHeadless(1920, 1200)) return s;
  InitFormatModulesQk(nullptr);
  char tmpl[] = "/tmp/velmo-bench-render-XXXXXX";
  if (!mkdtemp(tmpl)) return s;
  s.folder = tmpl;
  const std::string footage = s.folder + "/plate.mov";
  if (!velmobench::Quiet("ffmpeg -nostdin -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 100 -c:v prores_ks "
                         "-profile:v 2 '" + footage + "'"))
    return s;
  QkFileSpec spec = MakeFileSpecQk(footage.c_str());
  s.doc = OpenDocumentFile(spec, 0);
  FreeFileSpecQk(spec);
  if (!s.doc) return s;
  CurrentDocument = s.doc;
  s.doc->coverageBuffer = AllocBitmapQk(W, H, 8);
  s.doc->pressureBuffer = AllocBitmapQk(W, H, 8);
  CurrentBrush = CreateBrush(BRUSH_ELLIPTICAL, 24, 1.0);
  for (int i = 0; i < 10; ++i) {
    ForegroundColor = {0.1 * i, 1.0 - 0.08 * i, 0.5, 1};
    if (!Stroke(100 + 150 * i, 100 + 80 * i, 800 + 100 * i, 200 + 70 * i)) return s;
  }
  // The frames as the render job gives them to the output.
  s.raw = s.folder + "/frames.argb";
  FILE* f = fopen(s.raw.c_str(), "wb");
  if (!f) return s;
  for (LONG frame = 0; frame < kFrames; ++frame) {
    SetTime(s.doc, frame);
    const QkBitmap* b = s.doc->currentFrameBuffer->frame;
    for (LONG y = 0; y < H; ++y) fwrite(b->base + (size_t)y * b->rowBytes, 1, (size_t)W * 4, f);
  }
  fclose(f);
  const int fd = open(s.raw.c_str(), O_RDONLY);
  if (fd < 0) return s;
  void* map = mmap(nullptr, kFrameBytes * kFrames, PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  if (map == MAP_FAILED) return s;
  s.frames = static_cast<const UBYTE*>(map);
  // oiiotool's input: the same frames as uncompressed RGB TIFFs.
  s.tiffs = s.folder + "/tiff";
  std::filesystem::create_directories(s.tiffs);
  if (!velmobench::Quiet("ffmpeg -nostdin -y -f rawvideo -pix_fmt argb -s 1920x1080 -r 25 -i '" + s.raw +
                         "' -pix_fmt rgb24 -compression_algo raw -start_number 1 '" + s.tiffs + "/in.%04d.tif'"))
    return s;
  s.ok = true;
  return s;
}

// The compositor renders the 100 frames: the footage read and the ten strokes drawn.
void BM_RenderStrokes(benchmark::State& state) {
  Scene& s = TheScene();
  if (!s.ok) return state.SkipWithError("no scene");
  int64_t frames = 0;
  for (auto _ : state) {
    for (LONG f = 0; f < kFrames; ++f) SetTime(s.doc, f);
    frames += kFrames;
  }
  state.counters["fps"] = benchmark::Counter((double)frames, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderStrokes)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// Our writer: the raw frames through AddFrameQk into the format and codec.
void Encode(benchmark::State& state, const char* format, LONG codec, LONG quality, const char* file) {
  Scene& s = TheScene();
  if (!s.ok) return state.SkipWithError("no scene");
  const double colour[4] = {0, 0, 0, 1};
  QkClip* c = NewClipQk(W, H, 32, kFrames, 25, colour, 0, 0);
  c->format = FindFormatQk(format);
  c->outputRate = 25;
  c->frameStart = 1;
  if (codec) SetClipCodecQk(c, codec, quality);
  const std::string path = s.folder + "/" + file;
  c->fileSpec = MakeFileSpecQk(path.c_str());
  int64_t frames = 0;
  for (auto _ : state) {
    if (!CreateClipQk(c, 0) || !BeginClipIOQk(c, nullptr)) return state.SkipWithError("create failed");
    for (LONG f = 0; f < kFrames; ++f) {
      QkBitmap frame{};
      frame.width = W, frame.height = H, frame.depth = 32, frame.rowBytes = W * 4, frame.bytesPerPixel = 4;
      frame.base = const_cast<UBYTE*>(s.frames + kFrameBytes * f);
      QkTime t{(double)f, 25}, d{1, 25};
      if (!AddFrameQk(c, &frame, &t, &d)) return state.SkipWithError("write failed");
    }
    if (!EndClipIOQk(c, nullptr)) return state.SkipWithError("finish failed");
    CloseClipQk(c);
    frames += kFrames;
  }
  FreeClipQk(c);
  state.counters["fps"] = benchmark::Counter((double)frames, benchmark::Counter::kIsRate);
}

// The peer's own clock over its whole run, as frames a second.
void TimePeer(benchmark::State& state, const std::string& cmd) {
  Scene& s = TheScene();
  if (!s.ok) return state.SkipWithError("no scene");
  velmobench::TimeFfmpegOverMovie(state, cmd, kFrames);
}

std::string FfmpegFromRaw(const std::string& encoder, const std::string& out) {
  Scene& s = TheScene();
  return "ffmpeg -nostdin -y -benchmark -f rawvideo -pix_fmt argb -s 1920x1080 -r 25 -i '" + s.raw +
         "' -sws_flags bicubic " + encoder + " '" + s.folder + "/" + out + "'";
}

void BM_ProRes4444_Ours(benchmark::State& state) { Encode(state, "QuickTime", QK_CODEC_PRORES_4444, 90, "ours4444.mov"); }
void BM_ProRes4444_Ffmpeg(benchmark::State& state) {
  TimePeer(state, FfmpegFromRaw("-c:v prores_ks -profile:v 4444 -vendor apl0 -pix_fmt yuv444p10le", "peer4444.mov"));
}
// Quality 65 is crf 18.
void BM_H264_Ours(benchmark::State& state) { Encode(state, "MPEG-4", QK_CODEC_H264, 65, "ours264.mp4"); }
void BM_H264_Ffmpeg(benchmark::State& state) {
  TimePeer(state, FfmpegFromRaw("-c:v libx264 -crf 18 -preset medium -pix_fmt yuv420p", "peer264.mp4"));
}
void BM_PngSequence_Ours(benchmark::State& state) { Encode(state, "PNG", 0, 0, "ours.png"); }

// oiiotool writes the same PNGs from the TIFFs, on its wall clock, with its own thread pool
// (threads 0) and on one thread (1), which is the faster of the two on a busy machine.
void BM_PngSequence_Oiiotool(benchmark::State& state) {
  Scene& s = TheScene();
  if (!s.ok) return state.SkipWithError("no scene");
  if (!velmobench::Quiet("command -v oiiotool")) return state.SkipWithError("oiiotool is not installed");
  int64_t frames = 0;
  for (auto _ : state) {
    const std::string cmd = "oiiotool --threads " + std::to_string(state.range(0)) + " --frames 1-100 '" + s.tiffs +
                            "/in.#.tif' -o '" + s.folder + "/peer.#.png'";
    if (!velmobench::Quiet(cmd)) return state.SkipWithError("oiiotool failed");
    frames += kFrames;
  }
  state.counters["fps"] = benchmark::Counter((double)frames, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_ProRes4444_Ours)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_ProRes4444_Ffmpeg)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_H264_Ours)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_H264_Ffmpeg)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_PngSequence_Ours)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_PngSequence_Oiiotool)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return velmobench::RunBenchmarks(&argc, argv); }
