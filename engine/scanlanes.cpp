// Span ends of the scan converter, built once per instruction set (the one the processor
// runs is picked on the first call). Clamping before the floor gives the same whole number
// as clamping after it, since the bounds are whole.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/scanlanes.cpp"
#include <hwy/foreach_target.h>  // before highway.h
#include <hwy/highway.h>

#include <cmath>

#include "scanlanes.h"

HWY_BEFORE_NAMESPACE();
namespace velmoscan {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

void FloorLanes(const double* x, LONG* a, LONG n, LONG lo, LONG hi, LONG base) {
  const hn::ScalableTag<double> d;
  const hn::Rebind<int32_t, decltype(d)> di;
  const LONG lanes = (LONG)hn::Lanes(d);
  const auto vlo = hn::Set(d, (double)lo), vhi = hn::Set(d, (double)hi);
  const auto vbase = hn::Set(di, base);
  LONG i = 0;
  for (; i + lanes <= n; i += lanes) {
    const auto v = hn::Floor(hn::Min(hn::Max(hn::LoadU(d, x + i), vlo), vhi));
    hn::StoreU(hn::Sub(hn::DemoteTo(di, v), vbase), di, a + i);
  }
  for (; i < n; ++i) a[i] = (LONG)std::floor(std::fmin(std::fmax(x[i], (double)lo), (double)hi)) - base;
}

void RankSums(const LONG* lanes, const LONG* count, LONG ranks, LONG* before, LONG* last, LONG* first,
              LONG* lastColumn) {
  const hn::CappedTag<int32_t, 16> d;
  const LONG n = (LONG)hn::Lanes(d);
  const auto big = hn::Set(d, 1 << 30), none = hn::Set(d, -1), zero = hn::Zero(d);
  const auto k15 = hn::Set(d, 15), k16 = hn::Set(d, 16);
  // Touched range: the spans (rank 2j to 2j + 1) that are not empty.
  auto vFirst = hn::Set(d, *first), vLast = hn::Set(d, *lastColumn);
  for (LONG k = 0; k < ranks; k += 2) {
    const auto pair = hn::Set(d, k + 1);  // both ranks active: count > k + 1
    for (LONG t = 0; t < 16; t += n) {
      const auto a = hn::LoadU(d, lanes + k * 16 + t), e = hn::LoadU(d, lanes + (k + 1) * 16 + t);
      const auto some = hn::And(hn::Lt(pair, hn::LoadU(d, count + t)), hn::Gt(e, a));
      vFirst = hn::Min(vFirst, hn::IfThenElse(some, hn::ShiftRight<4>(a), big));
      vLast = hn::Max(vLast, hn::IfThenElse(some, hn::ShiftRight<4>(hn::Sub(e, hn::Set(d, 1))), none));
    }
  }
  *first = hn::GetLane(hn::MinOfLanes(d, vFirst));
  *lastColumn = hn::GetLane(hn::MaxOfLanes(d, vLast));
  // Each rank's ends: the coverage right of them, + for even ranks and - for odd ones.
  const auto paired = hn::Set(d, ~1);
  for (LONG k = 0; k < ranks; ++k) {
    const LONG sign = (k & 1) ? -1 : 1;
    const LONG* a = lanes + k * 16;
    if (k < (count[15] & ~1)) {
      const LONG c = a[15] >> 4, f = a[15] & 15;
      last[c] += sign * (16 - f);
      last[c + 1] += sign * f;
    }
    const auto rank = hn::Set(d, k);
    auto vLo = big;
    for (LONG t = 0; t < 16; t += n) {
      const auto on = hn::And(hn::Lt(rank, hn::And(hn::LoadU(d, count + t), paired)), hn::Lt(hn::Iota(d, t), k15));
      vLo = hn::Min(vLo, hn::IfThenElse(on, hn::ShiftRight<4>(hn::LoadU(d, a + t)), big));
    }
    const LONG lo = hn::GetLane(hn::MinOfLanes(d, vLo));
    if (lo == 1 << 30) continue;  // no end on sub-scanlines 0..14
    // One column (steep edges): the ends add 16 - f to it and f to the next.
    bool oneColumn = true;
    LONG ends = 0;
    auto next = zero;
    const auto vlo = hn::Set(d, lo);
    for (LONG t = 0; t < 16; t += n) {
      const auto on = hn::And(hn::Lt(rank, hn::And(hn::LoadU(d, count + t), paired)), hn::Lt(hn::Iota(d, t), k15));
      const auto v = hn::LoadU(d, a + t);
      oneColumn = oneColumn && hn::AllFalse(d, hn::AndNot(hn::Eq(hn::ShiftRight<4>(v), vlo), on));
      ends += (LONG)hn::CountTrue(d, on);
      next = hn::Add(next, hn::IfThenElseZero(on, hn::And(v, k15)));
    }
    if (oneColumn) {
      const LONG f = hn::GetLane(hn::SumOfLanes(d, next));
      before[lo] += sign * (16 * ends - f);
      before[lo + 1] += sign * f;
      continue;
    }
    auto vHi = none;
    for (LONG t = 0; t < 16; t += n) {
      const auto on = hn::And(hn::Lt(rank, hn::And(hn::LoadU(d, count + t), paired)), hn::Lt(hn::Iota(d, t), k15));
      vHi = hn::Max(vHi, hn::IfThenElse(on, hn::ShiftRight<4>(hn::LoadU(d, a + t)), none));
    }
    const LONG hi = hn::GetLane(hn::MaxOfLanes(d, vHi));
    // Column c holds what the ends add to every column up to c: an end at a covers
    // 16 (c + 1) - a of it, clamped to 0..16.
    LONG previous = 0;
    for (LONG c = lo; c <= hi; ++c) {
      const auto right = hn::Set(d, 16 * (c + 1));
      auto v = zero;
      for (LONG t = 0; t < 16; t += n) {
        const auto on = hn::And(hn::Lt(rank, hn::And(hn::LoadU(d, count + t), paired)), hn::Lt(hn::Iota(d, t), k15));
        v = hn::Add(v, hn::IfThenElseZero(on, hn::Min(hn::Max(hn::Sub(right, hn::LoadU(d, a + t)), zero), k16)));
      }
      const LONG sum = hn::GetLane(hn::SumOfLanes(d, v));
      before[c] += sign * (sum - previous);
      previous = sum;
    }
    before[hi + 1] += sign * (16 * ends - previous);
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace velmoscan
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace velmoscan {
HWY_EXPORT(FloorLanes);
HWY_EXPORT(RankSums);
}  // namespace velmoscan

void SumScanRanks(const LONG* lanes, const LONG* count, LONG ranks, LONG* before, LONG* last, LONG* first,
                  LONG* lastColumn) {
  if (ranks > 0) HWY_DYNAMIC_DISPATCH(velmoscan::RankSums)(lanes, count, ranks, before, last, first, lastColumn);
}

void FloorScanLanes(const double* x, LONG* a, LONG n, LONG lo, LONG hi, LONG base) {
  if (n > 0) HWY_DYNAMIC_DISPATCH(velmoscan::FloorLanes)(x, a, n, lo, hi, base);
}
#endif
