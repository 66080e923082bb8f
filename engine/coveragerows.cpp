// Coverage rows of the dabs, built once per instruction set (the one the processor runs is
// picked on the first call). Integer arithmetic throughout: every byte is the scalar one.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/coveragerows.cpp"
#include <hwy/foreach_target.h>  // before highway.h
#include <hwy/highway.h>

#include "coveragerows.h"

HWY_BEFORE_NAMESPACE();
namespace velmocoverage {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// m' = v + (((255 - v) m + 255) >> 8): the 256 v of the formula taken out of the shift keeps
// every term within 16 bits.
template <class D, class V>
HWY_INLINE V Blend(D d, V m, V v) {
  const V k255 = hn::Set(d, 255);
  return hn::Add(v, hn::ShiftRight<8>(hn::Add(hn::Mul(hn::Sub(k255, v), m), k255)));
}

inline UBYTE BlendOne(LONG m, LONG v) { return (UBYTE)(((255 - v) * m + 256 * v + 255) >> 8); }

void PlainRow(UBYTE* cov, const UBYTE* a, LONG n) {
  const hn::ScalableTag<uint16_t> d16;
  const hn::Rebind<uint8_t, decltype(d16)> d8;
  const hn::RebindToSigned<decltype(d16)> di16;  // bytes are demoted from signed lanes
  const LONG lanes = (LONG)hn::Lanes(d16);
  LONG i = 0;
  for (; i + lanes <= n; i += lanes) {
    const auto v = hn::PromoteTo(d16, hn::LoadU(d8, a + i));
    const auto m = hn::PromoteTo(d16, hn::LoadU(d8, cov + i));
    hn::StoreU(hn::DemoteTo(d8, hn::BitCast(di16, Blend(d16, m, v))), d8, cov + i);
  }
  for (; i < n; ++i) cov[i] = BlendOne(cov[i], a[i]);
}

void BilinearRow(UBYTE* cov, const UBYTE* a, const UBYTE* b, const UBYTE* c, const UBYTE* e, LONG n, LONG w00,
                 LONG w10, LONG w01, LONG w11) {
  const hn::ScalableTag<uint32_t> d32;
  const hn::Rebind<uint8_t, decltype(d32)> d8;
  const hn::RebindToSigned<decltype(d32)> di32;
  const LONG lanes = (LONG)hn::Lanes(d32);
  const auto k00 = hn::Set(d32, (uint32_t)w00), k10 = hn::Set(d32, (uint32_t)w10);
  const auto k01 = hn::Set(d32, (uint32_t)w01), k11 = hn::Set(d32, (uint32_t)w11);
  LONG i = 0;
  for (; i + lanes <= n; i += lanes) {
    auto sum = hn::Mul(k00, hn::PromoteTo(d32, hn::LoadU(d8, a + i)));
    sum = hn::Add(sum, hn::Mul(k10, hn::PromoteTo(d32, hn::LoadU(d8, b + i))));
    sum = hn::Add(sum, hn::Mul(k01, hn::PromoteTo(d32, hn::LoadU(d8, c + i))));
    sum = hn::Add(sum, hn::Mul(k11, hn::PromoteTo(d32, hn::LoadU(d8, e + i))));
    const auto v = hn::ShiftRight<16>(sum);
    const auto m = hn::PromoteTo(d32, hn::LoadU(d8, cov + i));
    hn::StoreU(hn::DemoteTo(d8, hn::BitCast(di32, Blend(d32, m, v))), d8, cov + i);
  }
  for (; i < n; ++i) {
    const LONG v = (LONG)(((uint32_t)w00 * a[i] + (uint32_t)w10 * b[i] + (uint32_t)w01 * c[i] + (uint32_t)w11 * e[i]) >> 16);
    cov[i] = BlendOne(cov[i], v);
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace velmocoverage
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace velmocoverage {
HWY_EXPORT(PlainRow);
HWY_EXPORT(BilinearRow);
}  // namespace velmocoverage

void AddCoverageRow(UBYTE* coverage, const UBYTE* a, LONG n) {
  if (n > 0) HWY_DYNAMIC_DISPATCH(velmocoverage::PlainRow)(coverage, a, n);
}

void AddBilinearCoverageRow(UBYTE* coverage, const UBYTE* a, const UBYTE* b, const UBYTE* c, const UBYTE* e,
                            LONG n, LONG w00, LONG w10, LONG w01, LONG w11) {
  if (n > 0) HWY_DYNAMIC_DISPATCH(velmocoverage::BilinearRow)(coverage, a, b, c, e, n, w00, w10, w01, w11);
}
#endif
