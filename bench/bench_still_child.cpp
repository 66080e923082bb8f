// What opening a still through a short-lived child process would cost: the child (a helper
// started with posix_spawn that limits its address space, opens and decodes the still, and
// exits) against opening it in-process with the library, on the same files in the same run.
// A trivial program spawned the same way gives the floor of any helper.
//
//   bench_still_child --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include "bench_main.h"
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "qklib.h"

// Times three ways of running the same work: decoding a still inside this process, having a
// spawned helper do it, and spawning a program that does nothing. The stills are two test images
// that ffmpeg writes into a temporary folder on the first call to Files(), and PathOf picks one by
// the row's argument. Both child rows go through Spawn, which waits for the exit, so a child's
// whole life is timed. The main function opens the library before the rows run and removes the
// folder after them.
extern char** environ;

namespace {

struct Stills {
  std::string folder, small, hd;
  bool ok = false;
};

// The static is filled on the first call only. The still rows check ok before their loops, so
// ffmpeg's run is not timed.
Stills& Files() {
  static Stills s = [] {
    Stills s;
    // A writable array, since mkdtemp replaces the six X's in place.
    char tmpl[] = "/tmp/velmo-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return s;
    // Set before ffmpeg runs, so main can remove the folder even when ok stays false.
    s.folder = tmpl;
    s.small = s.folder + "/small.png";
    s.hd = s.folder + "/hd.png";
    auto make = [](const std::string& size, const std::string& path) {
      return std::system(("ffmpeg -nostdin -y -f lavfi -i testsrc2=size=" + size + " -frames:v 1 '" + path +
                          "' >/dev/null 2>&1").c_str()) == 0;
    };
    s.ok = make("640x480", s.small) && make("1920x1080", s.hd);
    return s;
  }();
  return s;
}

const std::string& PathOf(int which) { return which == 0 ? Files().small : Files().hd; }

bool Spawn(const char* program, const std::string& argument) {
  pid_t pid;
  char* args[] = {const_cast<char*>(program), const_cast<char*>(argument.c_str()), nullptr};
  // posix_spawn returns an error number, not -1, so anything but 0 is a failure.
  if (posix_spawn(&pid, program, nullptr, nullptr, args, environ) != 0) return false;
  int status = 0;
  // Waiting also reaps the child, so no zombies pile up over the iterations. Death by a signal
  // counts as failure, like a nonzero exit code.
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_InProcess_OpenAndDecode(benchmark::State& state) {
  if (!Files().ok) return state.SkipWithError("ffmpeg could not make the stills");
  for (auto _ : state) {
    QkFileSpec spec = MakeFileSpecQk(PathOf((int)state.range(0)).c_str());
    QkClip* clip = OpenClipQk(spec, nullptr);
    // Freed before the null check, so the error return leaves no spec behind.
    FreeFileSpecQk(spec);
    if (!clip) return state.SkipWithError("the still did not open");
    QkBitmap* frame = AllocBitmapQk(clip->width, clip->height, 32);
    QkTime t{0, clip->rate}, d{1, clip->rate};
    benchmark::DoNotOptimize(GetFrameQk(clip, frame, &t, &d));
    FreeBitmapQk(frame);
    FreeClipQk(clip);
  }
}

void BM_ChildProcess_OpenAndDecode(benchmark::State& state) {
  if (!Files().ok) return state.SkipWithError("ffmpeg could not make the stills");
  for (auto _ : state)
    if (!Spawn(VELMO_STILL_PROBE, PathOf((int)state.range(0)))) return state.SkipWithError("the helper failed");
}

void BM_ChildProcess_TrivialProgram(benchmark::State& state) {
  for (auto _ : state)
    if (!Spawn("/bin/true", "")) return state.SkipWithError("/bin/true failed");
}

// Arg 0 is the 640x480 still, 1 the 1920x1080 one.
BENCHMARK(BM_InProcess_OpenAndDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ChildProcess_OpenAndDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ChildProcess_TrivialProgram)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  if (!velmobench::StartBenchmarks(&argc, argv)) return 1;
  if (!InitQk(nullptr, "velmo.ini", nullptr, nullptr, nullptr)) return 1;
  InitFormatModulesQk(nullptr);
  benchmark::RunSpecifiedBenchmarks();
  CleanUpQk();
  std::error_code ec;
  // With an error code passed, remove_all reports a failure there instead of throwing.
  if (!Files().folder.empty()) std::filesystem::remove_all(Files().folder, ec);
  return 0;
}
