// The 1920x1080 movies the footage benchmarks read, made with the ffmpeg program into a
// temporary folder (removed when the benchmark ends), and the ffmpeg program's own timing of
// what it is asked to do with them.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace velmobench {

inline bool Quiet(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

struct HdMovies {
  std::string folder, h264, prores;
  bool ok = false;
  ~HdMovies() {
    std::error_code ec;
    if (!folder.empty()) std::filesystem::remove_all(folder, ec);
  }
};

// testsrc2 at 25 fps for the frames, as H.264 (a keyframe a second, B-frames) and as ProRes.
inline HdMovies& TheHdMovies(int frames) {
  static HdMovies m;
  static bool made = false;
  if (made) return m;
  made = true;
  char tmpl[] = "/tmp/velmo-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return m;
  m.folder = tmpl;
  m.h264 = m.folder + "/hd_h264.mov";
  m.prores = m.folder + "/hd_prores.mov";
  const std::string src =
      "ffmpeg -nostdin -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v " + std::to_string(frames) + " ";
  m.ok = Quiet(src + "-c:v libx264 -pix_fmt yuv420p -g 25 -bf 2 '" + m.h264 + "'") &&
         Quiet(src + "-c:v prores_ks -profile:v 2 '" + m.prores + "'");
  return m;
}

// Runs the ffmpeg program and returns the real time it reports for its own work (its
// "-benchmark" line, "rtime=...s"), or -1 when it failed.
inline double FfmpegOwnSeconds(const std::string& cmd) {
  FILE* pipe = popen((cmd + " 2>&1").c_str(), "r");
  if (!pipe) return -1;
  char line[4096];
  double rtime = -1;
  while (fgets(line, sizeof line, pipe)) {
    const char* at = strstr(line, "rtime=");
    if (at) rtime = atof(at + 6);
  }
  return pclose(pipe) == 0 ? rtime : -1;
}

// Each iteration runs the ffmpeg command once over the whole movie of the frames: its rate by
// the wall clock (fps, start-up included) and by its own clock (fps_own_clock).
inline void TimeFfmpegOverMovie(benchmark::State& state, const std::string& cmd, int frames) {
  int64_t done = 0;
  double own = 0;
  for (auto _ : state) {
    const double seconds = FfmpegOwnSeconds(cmd);
    if (seconds < 0) {
      state.SkipWithError("ffmpeg failed");
      break;
    }
    own += seconds;
    done += frames;
  }
  state.counters["fps"] = benchmark::Counter((double)done, benchmark::Counter::kIsRate);
  if (own > 0) state.counters["fps_own_clock"] = (double)done / own;
}

}  // namespace velmobench
