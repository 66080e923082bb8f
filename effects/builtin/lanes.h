// Whether this processor has the 512-bit lanes the effects' fast pixel loops are written for
// (AVX-512 F, VL, BW and DQ). Each fast loop keeps a plain twin for other processors, and
// both give the same bytes: the fast ones do the same operations in the same order, and
// their files are compiled without fused multiply-adds.
#pragma once

inline bool HasWideLanes() {
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                          __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq");
  return has;
}
