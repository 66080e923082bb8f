// The 3D link: how many times a second a client can set the time of a 1920x1080 document and
// read the frame that comes of it from shared memory (SetTime with a full render of the
// footage frame, GetBufferName copying it into the shared buffer, the client mapping and
// copying the 8 MB), over an H.264 and a ProRes movie in a document window. Beside it, the
// bare round trip of a call that does nothing (Test), the floor any call stands on; and the
// peer: FFmpeg's libraries in this process decoding the same frames of the same movie, to
// A, R, G, B, copied into a shared-memory segment and out again, with no bus, no document and
// no compositor. The goal is 60 round trips a second.
//
// The client is the test client (tests/automation/client), a process of its own on a session
// bus of the benchmark's own: the benchmark starts itself again under dbus-run-session when
// it is not on one. Run an optimised build:
//   bench_automation --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include "bench_main.h"
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "automation/automation.h"
#include "automation/server.h"
#include "bench_support.h"
#include "ffmpeg_peer.h"
#include "document/document.h"
#include "hd_movies.h"
#include "qk_drive.h"
#include "qklib.h"
#include "view/docwindow.h"
#include "../tests/automation/client_process.h"

namespace {

constexpr int kFrames = 100;
constexpr int kRounds = 20;  // round trips an iteration
constexpr LONG kBytes = 1920 * 1080 * 4;

struct Link {
  bool ok = false;
  velmotest::ClientProcess client;
  int32_t documents[2] = {0, 0};
};

Link& TheLink() {
  static Link link;
  static bool made = false;
  if (made) return link;
  made = true;
  velmobench::HdMovies& movies = velmobench::TheHdMovies(kFrames);
  if (!movies.ok || !velmobench::StartProgramHeadless(1920, 1080) || !RegisterAutomationServer()) return link;
  QkSetMessageSinkQk([](void*, const char*, int) {}, nullptr, 0);
  const std::string paths[2] = {movies.h264, movies.prores};
  for (int i = 0; i < 2; ++i) {
    QkFileSpec spec = MakeFileSpecQk(paths[i].c_str());
    Document* d = OpenDocumentFile(spec, 0);
    FreeFileSpecQk(spec);
    if (!d || d->width != 1920 || !OpenDocumentWindow(d)) return link;
    link.documents[i] = DocumentHandle(d);
  }
  if (link.client.Start().empty()) return link;
  const std::vector<std::string> made1 = link.client.Ask({"call", "-", "/CoVelmo", "CreateInstance", ""});
  link.ok = made1.size() == 3 && made1[2] == "/CoVelmo/1";
  // Once over each movie before the timing: the decoders' first frames and buffers are no
  // part of a round trip.
  for (int i = 0; link.ok && i < 2; ++i) {
    const std::vector<std::string> warm = link.client.Ask(
        {"bench", "/CoVelmo/1", std::to_string(link.documents[i]), std::to_string(kFrames), std::to_string(kFrames),
         std::to_string(kBytes)},
        600000);
    link.ok = warm.size() == 2 && warm[0] == "bench";
  }
  return link;
}

// The client's own time for the rounds, or -1.
double Rounds(Link& link, const std::vector<std::string>& command) {
  const std::vector<std::string> answer = link.client.Ask(command, 600000);
  return answer.size() == 2 && answer[0] == "bench" ? std::atof(answer[1].c_str()) : -1;
}

void BM_SetTimeAndReadTheFrame(benchmark::State& state) {
  Link& link = TheLink();
  if (!link.ok) {
    state.SkipWithError("no program on the bus, or no movies");
    return;
  }
  const std::string doc = std::to_string(link.documents[state.range(0)]);
  int64_t trips = 0;
  for (auto _ : state) {
    const double seconds =
        Rounds(link, {"bench", "/CoVelmo/1", doc, std::to_string(kFrames), std::to_string(kRounds), std::to_string(kBytes)});
    if (seconds <= 0) {
      state.SkipWithError("the client's rounds failed");
      break;
    }
    state.SetIterationTime(seconds);
    trips += kRounds;
  }
  state.SetItemsProcessed(trips);
  state.SetLabel(state.range(0) == 0 ? "H.264" : "ProRes");
}
BENCHMARK(BM_SetTimeAndReadTheFrame)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_BareCall(benchmark::State& state) {
  Link& link = TheLink();
  if (!link.ok) {
    state.SkipWithError("no program on the bus");
    return;
  }
  int64_t trips = 0;
  for (auto _ : state) {
    const double seconds = Rounds(link, {"benchcall", "/CoVelmo/1", "200"});
    if (seconds <= 0) {
      state.SkipWithError("the client's rounds failed");
      break;
    }
    state.SetIterationTime(seconds);
    trips += 200;
  }
  state.SetItemsProcessed(trips);
}
BENCHMARK(BM_BareCall)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same rounds without the program: frame 0 on, decoded, converted, written into shared
// memory and read out of it.
void BM_Ffmpeg_DecodeAndShare(benchmark::State& state) {
  velmobench::HdMovies& movies = velmobench::TheHdMovies(kFrames);
  velmobench::Peer peer;
  if (!movies.ok || !peer.Open(state.range(0) == 0 ? movies.h264 : movies.prores))
    return state.SkipWithError("the peer did not open the movie");
  const char name[] = "/velmo-bench-peer-frame";
  shm_unlink(name);
  const int fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL, 0600);
  if (fd < 0 || ftruncate(fd, kBytes) != 0) return state.SkipWithError("no shared memory");
  void* shared = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  shm_unlink(name);
  if (shared == MAP_FAILED) return state.SkipWithError("no shared memory");
  std::vector<char> read(kBytes);
  int64_t trips = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i) {
      if (!(i == 0 ? peer.Seek(0, 25.0) : peer.Next())) {
        state.SkipWithError("a frame could not be decoded");
        break;
      }
      memcpy(shared, peer.argb.data(), kBytes);
      memcpy(read.data(), shared, kBytes);
    }
    benchmark::DoNotOptimize(read.data());
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    trips += kRounds;
  }
  munmap(shared, kBytes);
  state.SetItemsProcessed(trips);
  state.SetLabel(state.range(0) == 0 ? "H.264" : "ProRes");
}
BENCHMARK(BM_Ffmpeg_DecodeAndShare)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // A bus of its own: never the user's.
  if (!getenv("VELMO_BENCH_OWN_BUS")) {
    setenv("VELMO_BENCH_OWN_BUS", "1", 1);
    std::vector<char*> args = {const_cast<char*>("dbus-run-session"), const_cast<char*>("--")};
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp("dbus-run-session", args.data());
    fprintf(stderr, "bench_automation: dbus-run-session could not be started\n");
    return 1;
  }
  if (!velmobench::StartBenchmarks(&argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  TheLink().client.Stop();
  RevokeAutomationServer();
  return 0;
}
