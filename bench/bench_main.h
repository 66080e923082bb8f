// The start every benchmark program shares: Google Benchmark's flags as its current releases
// write them are taken by an older library too, and a flag the library does not know is
// refused (not silently ignored, which would leave a run measuring something else).
#pragma once

#include <benchmark/benchmark.h>

#include <cctype>
#include <cstring>

#ifndef VELMO_BENCHMARK_MIN_TIME_UNITS
#define VELMO_BENCHMARK_MIN_TIME_UNITS 1
#endif

namespace velmobench {

// Before release 1.8 "--benchmark_min_time" takes plain seconds: "0.5s" is read there as 0.5.
// The iteration form ("100x") has no older equivalent and stays, to be refused.
inline void NormalizeBenchmarkFlags(int argc, char** argv, bool libraryKnowsUnits) {
  if (libraryKnowsUnits) return;
  static const char kMinTime[] = "--benchmark_min_time=";
  const size_t prefix = sizeof kMinTime - 1;
  for (int i = 1; i < argc; ++i) {
    char* a = argv[i];
    if (!a || strncmp(a, kMinTime, prefix) != 0) continue;
    const size_t n = strlen(a);
    if (n >= prefix + 2 && a[n - 1] == 's' && isdigit((unsigned char)a[n - 2])) a[n - 1] = '\0';
  }
}

// Initializes the library from the command line; false (after saying which) when a flag is
// not one of its own.
inline bool StartBenchmarks(int* argc, char** argv) {
  NormalizeBenchmarkFlags(*argc, argv, VELMO_BENCHMARK_MIN_TIME_UNITS != 0);
  benchmark::Initialize(argc, argv);
  return !benchmark::ReportUnrecognizedArguments(*argc, argv);
}

// The whole main of a benchmark program with nothing to set up: 0, or 1 on a refused flag.
inline int RunBenchmarks(int* argc, char** argv) {
  if (!StartBenchmarks(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace velmobench
