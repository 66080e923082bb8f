// Weighted window sums, built once per instruction set (the one the processor runs is
// picked on the first call). The window is symmetric: each weight but the middle one takes
// the sum of its two places (exact: whole numbers), so a sum costs n + 1 products.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/weightedsums.cpp"
#include <hwy/foreach_target.h>  // before highway.h
#include <hwy/highway.h>

#include <cmath>

#include "weightedsums.h"

HWY_BEFORE_NAMESPACE();
namespace velmosums {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Rounds one vector of sums into bytes at out; the undecided places of it are noted.
template <class DF, class VF>
HWY_INLINE void Store(DF df, VF s, VF scale, VF guard, LONG i, UBYTE* out, std::vector<LONG>* undecided) {
  const hn::RebindToSigned<DF> di;
  const hn::Rebind<uint8_t, decltype(di)> d8;
  const auto f = hn::MulAdd(s, scale, hn::Set(df, 0.5f));
  const auto t = hn::Floor(f), frac = hn::Sub(f, t);
  const auto bytes = hn::Min(hn::Max(hn::ConvertTo(di, t), hn::Zero(di)), hn::Set(di, 255));
  hn::StoreU(hn::DemoteTo(d8, bytes), d8, out + i);
  const auto near = hn::Or(hn::Lt(frac, guard), hn::Gt(frac, hn::Sub(hn::Set(df, 1.0f), guard)));
  if (HWY_UNLIKELY(!hn::AllFalse(df, near))) {
    HWY_ALIGN float fr[hn::MaxLanes(df)];
    hn::Store(frac, df, fr);
    const float g = hn::GetLane(guard);
    for (size_t k = 0; k < hn::Lanes(df); ++k)
      if (fr[k] < g || fr[k] > 1.0f - g) undecided->push_back(i + (LONG)k);
  }
}

inline void StoreOne(float s, float scale, float guard, LONG i, UBYTE* out, std::vector<LONG>* undecided) {
  const float f = std::fma(s, scale, 0.5f), t = std::floor(f), frac = f - t;
  if (frac < guard || frac > 1.0f - guard) undecided->push_back(i);
  out[i] = (UBYTE)(t < 0 ? 0 : t > 255 ? 255 : (int)t);
}

void RowBytes(const float* p, LONG count, const float* w, LONG n, float scale, float guard, UBYTE* out,
              std::vector<LONG>* undecided) {
  const hn::ScalableTag<float> df;
  const LONG lanes = (LONG)hn::Lanes(df), taps = 2 * n + 1;
  const auto vs = hn::Set(df, scale), vg = hn::Set(df, guard);
  LONG i = 0;
  for (; i + 2 * lanes <= count; i += 2 * lanes) {
    const float* q = p + i;
    const auto wn = hn::Set(df, w[n]);
    auto s0 = hn::Mul(wn, hn::LoadU(df, q + n)), s1 = hn::Mul(wn, hn::LoadU(df, q + n + lanes));
    for (LONG k = 0; k < n; ++k) {
      const auto wk = hn::Set(df, w[k]);
      s0 = hn::MulAdd(wk, hn::Add(hn::LoadU(df, q + k), hn::LoadU(df, q + taps - 1 - k)), s0);
      s1 = hn::MulAdd(wk, hn::Add(hn::LoadU(df, q + k + lanes), hn::LoadU(df, q + taps - 1 - k + lanes)), s1);
    }
    Store(df, s0, vs, vg, i, out, undecided);
    Store(df, s1, vs, vg, i + lanes, out, undecided);
  }
  for (; i < count; ++i) {
    const float* q = p + i;
    float s = w[n] * q[n];
    for (LONG k = 0; k < n; ++k) s = std::fma(w[k], q[k] + q[taps - 1 - k], s);
    StoreOne(s, scale, guard, i, out, undecided);
  }
}

void ColumnBytes(const float* const* rows, const float* w, LONG n, LONG count, float scale, float guard, UBYTE* out,
                 std::vector<LONG>* undecided) {
  const hn::ScalableTag<float> df;
  const LONG lanes = (LONG)hn::Lanes(df), taps = 2 * n + 1;
  const auto vs = hn::Set(df, scale), vg = hn::Set(df, guard);
  LONG x = 0;
  for (; x + 2 * lanes <= count; x += 2 * lanes) {
    const auto wn = hn::Set(df, w[n]);
    auto s0 = hn::Mul(wn, hn::LoadU(df, rows[n] + x)), s1 = hn::Mul(wn, hn::LoadU(df, rows[n] + x + lanes));
    for (LONG k = 0; k < n; ++k) {
      const auto wk = hn::Set(df, w[k]);
      const float *a = rows[k] + x, *b = rows[taps - 1 - k] + x;
      s0 = hn::MulAdd(wk, hn::Add(hn::LoadU(df, a), hn::LoadU(df, b)), s0);
      s1 = hn::MulAdd(wk, hn::Add(hn::LoadU(df, a + lanes), hn::LoadU(df, b + lanes)), s1);
    }
    Store(df, s0, vs, vg, x, out, undecided);
    Store(df, s1, vs, vg, x + lanes, out, undecided);
  }
  for (; x < count; ++x) {
    float s = w[n] * rows[n][x];
    for (LONG k = 0; k < n; ++k) s = std::fma(w[k], rows[k][x] + rows[taps - 1 - k][x], s);
    StoreOne(s, scale, guard, x, out, undecided);
  }
}

void ToFloats(const UBYTE* bytes, LONG count, float* out) {
  const hn::ScalableTag<float> df;
  const hn::RebindToSigned<decltype(df)> di;
  const hn::Rebind<uint8_t, decltype(di)> d8;
  const LONG lanes = (LONG)hn::Lanes(df);
  LONG i = 0;
  for (; i + lanes <= count; i += lanes) hn::StoreU(hn::ConvertTo(df, hn::PromoteTo(di, hn::LoadU(d8, bytes + i))), df, out + i);
  for (; i < count; ++i) out[i] = bytes[i];
}

}  // namespace HWY_NAMESPACE
}  // namespace velmosums
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace velmosums {
HWY_EXPORT(RowBytes);
HWY_EXPORT(ColumnBytes);
HWY_EXPORT(ToFloats);
}  // namespace velmosums

void WeightedRowBytes(const float* p, LONG count, const float* w, LONG n, float scale, float guard, UBYTE* out,
                      std::vector<LONG>* undecided) {
  if (count > 0) HWY_DYNAMIC_DISPATCH(velmosums::RowBytes)(p, count, w, n, scale, guard, out, undecided);
}

void WeightedColumnBytes(const float* const* rows, const float* w, LONG n, LONG count, float scale, float guard,
                         UBYTE* out, std::vector<LONG>* undecided) {
  if (count > 0) HWY_DYNAMIC_DISPATCH(velmosums::ColumnBytes)(rows, w, n, count, scale, guard, out, undecided);
}

void BytesToFloats(const UBYTE* bytes, LONG count, float* out) {
  if (count > 0) HWY_DYNAMIC_DISPATCH(velmosums::ToFloats)(bytes, count, out);
}
#endif
