// The benchmarks' shared start on one trivial benchmark: it exits 0 when the flags given were
// taken, 1 when one was refused.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "bench_main.h"

namespace {

void BM_Probe(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(state.iterations());
}
BENCHMARK(BM_Probe);

}  // namespace

int main(int argc, char** argv) { return velmobench::RunBenchmarks(&argc, argv); }
