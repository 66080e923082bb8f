// Span loops of the kernel dispatcher, built once per instruction set; the best one the
// processor runs is picked on the first call.
//
// Every byte the RGBA writers store is trunc(t) for a t = 255 v + 0.5 they form in double
// precision. Here 255 v is formed in single precision and rounded to the nearest integer k;
// where it lies within 0.5 - g of k, t lies at least g minus the single-precision error
// from every integer, and so does the writer's t, which is within 1e-12 of the same real
// value: its byte is k as well. With the new value within 8e-5 of 255 n (the fits of the
// dispatcher), the single-precision error of 255 v is below 1.5e-4 over an opaque pixel
// (v = old + c (new - old), the writers' own form where the old alpha is 1) and below
// 3e-4 elsewhere ((c new + u old) / (u + c)), against guards of 1/4096 and 1/2048. The
// pixels left undecided, those that lie on a rounding edge, go to the writers in double
// precision.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/spans.cpp"
#include <hwy/foreach_target.h>  // before highway.h
#include <hwy/cache_control.h>
#include <hwy/highway.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "spans.h"

HWY_BEFORE_NAMESPACE();
namespace velmospans {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

constexpr float kGuardOpaque = 1.0f / 4096;
constexpr float kGuardGeneral = 1.0f / 2048;
// Added to a float of magnitude below 2^22, rounds it to an integer held in the low bits.
constexpr float kRound = 12582912.0f;  // 1.5 x 2^23

// What the loops read for every vector, made once per row so it stays in registers.
template <class DF>
struct Consts {
  using VF = hn::Vec<DF>;
  using VU = hn::Vec<hn::RebindToUnsigned<DF>>;
#if HWY_TARGET == HWY_SCALAR || HWY_TARGET == HWY_EMU128
  using VB = VU;  // bytes are picked by shifting
#else
  using VB = hn::Vec<hn::Repartition<uint8_t, DF>>;
#endif
  VF scale, round, limitOpaque, limitGeneral, one, unit, full255;
  VF value[3], slope[3], offset[3], low[3], high[3];  // Paint: value; lines: the rest
  VU lowByte, byte2, solid;
  VB pick[2];  // byte 1 and byte 2 of every lane
  const float* table[3];
  const uint32_t* fullWord[3];
  bool exactFull;

  Consts(DF df, const SpanSetup& s) {
    const hn::RebindToUnsigned<DF> du;
    scale = hn::Set(df, s.coverageScale);
    round = hn::Set(df, kRound);
    limitOpaque = hn::Set(df, 0.5f - kGuardOpaque);
    limitGeneral = hn::Set(df, 0.5f - kGuardGeneral);
    one = hn::Set(df, 1.0f);
    unit = hn::Set(df, 1.0f / 255.0f);
    full255 = hn::Set(df, 255.0f);
    for (int ch = 0; ch < 3; ++ch) {
      value[ch] = hn::Set(df, s.value[ch]);
      slope[ch] = hn::Set(df, s.slope[ch]);
      offset[ch] = hn::Set(df, s.offset[ch]);
      // Two lines: the second in low and high, split in value.
      const bool two = s.kind == SPAN_TWO_LINES;
      low[ch] = hn::Set(df, two ? s.slope2[ch] : s.low[ch]);
      high[ch] = hn::Set(df, two ? s.offset2[ch] : s.high[ch]);
      if (two) value[ch] = hn::Set(df, s.split[ch]);
      table[ch] = s.table[ch];
      fullWord[ch] = s.fullWord[ch];
    }
    lowByte = hn::Set(du, 0xffu);
    byte2 = hn::Set(du, 0xff00u);
    solid = hn::Set(du, s.solidPixel);
    exactFull = s.exactFull;
#if HWY_TARGET != HWY_SCALAR && HWY_TARGET != HWY_EMU128
    const hn::Repartition<uint8_t, DF> d8;
    constexpr uint8_t z = 0x80;  // a zero byte
    alignas(16) static constexpr uint8_t kPick[2][16] = {{1, z, z, z, 5, z, z, z, 9, z, z, z, 13, z, z, z},
                                                         {2, z, z, z, 6, z, z, z, 10, z, z, z, 14, z, z, z}};
    pick[0] = hn::LoadDup128(d8, kPick[0]);
    pick[1] = hn::LoadDup128(d8, kPick[1]);
#endif
  }
};

// Byte kByte (0 alpha, 1 red, 2 green, 3 blue) of every pixel word, as floats.
template <int kByte, class DF, class VU>
HWY_INLINE hn::Vec<DF> ByteOf(DF df, const Consts<DF>& k, VU px) {
  const hn::RebindToSigned<DF> di;
  if constexpr (kByte == 3) {
    return hn::ConvertTo(df, hn::BitCast(di, hn::ShiftRight<24>(px)));
  } else if constexpr (kByte == 0) {
    return hn::ConvertTo(df, hn::BitCast(di, hn::And(px, k.lowByte)));
  } else {
#if HWY_TARGET == HWY_SCALAR || HWY_TARGET == HWY_EMU128
    return hn::ConvertTo(df, hn::BitCast(di, hn::And(hn::ShiftRight<8 * kByte>(px), k.lowByte)));
#else
    const hn::Repartition<uint8_t, DF> d8;
    return hn::ConvertTo(df, hn::BitCast(di, hn::TableLookupBytesOr0(hn::BitCast(d8, px), k.pick[kByte - 1])));
#endif
  }
}

// v (255 x a written value) rounded to the nearest integer, in the low bits of each lane
// (the byte, above it bits of the rounding constant); worst keeps each lane's largest
// distance to its rounded value.
template <class DF, class VF = hn::Vec<DF>>
HWY_INLINE hn::Vec<hn::RebindToUnsigned<DF>> RoundByte(const Consts<DF>& k, VF v, VF& worst) {
  const hn::RebindToUnsigned<DF> du;
  const VF rounded = hn::Add(v, k.round);
#if HWY_TARGET <= HWY_AVX3
  // One step each for v - round(v) and for the larger magnitude.
  if constexpr (sizeof(VF) == 64) {
    worst = VF{_mm512_range_ps(worst.raw, _mm512_reduce_ps(v.raw, 0x08), 0x0B)};
    return hn::BitCast(du, rounded);
  }
#endif
  worst = hn::Max(worst, hn::Abs(hn::Sub(v, hn::Sub(rounded, k.round))));
  return hn::BitCast(du, rounded);
}

// 255 x the mode's new value for channel ch of the lanes, whose old value is o.
template <SpanKind K, int ch, class DF, class VF = hn::Vec<DF>>
HWY_INLINE VF NewValue(DF df, const Consts<DF>& k, VF o) {
  if constexpr (K == SPAN_PAINT) return k.value[ch];
  if constexpr (K == SPAN_SHIFT) return hn::Min(hn::Add(o, k.offset[ch]), k.high[ch]);
  if constexpr (K == SPAN_LINE) return hn::Min(hn::Max(hn::MulAdd(o, k.slope[ch], k.offset[ch]), k.low[ch]), k.high[ch]);
  if constexpr (K == SPAN_TWO_LINES)
    return hn::IfThenElse(hn::Lt(o, k.value[ch]), hn::MulAdd(o, k.slope[ch], k.offset[ch]),
                          hn::MulAdd(o, k.low[ch], k.high[ch]));
  if constexpr (K == SPAN_TABLE) return hn::GatherIndex(df, k.table[ch], hn::ConvertTo(hn::RebindToSigned<DF>(), o));
}

// New minus old value: for a shift, min(offset, high - old).
template <SpanKind K, int ch, class DF, class VF = hn::Vec<DF>>
HWY_INLINE VF Change(DF df, const Consts<DF>& k, VF o) {
  if constexpr (K == SPAN_SHIFT) return hn::Min(k.offset[ch], hn::Sub(k.high[ch], o));
  return hn::Sub(NewValue<K, ch>(df, k, o), o);
}

// The pixel words from the alpha and the three rounded channels.
template <class DF, class VU>
HWY_INLINE VU Pack(const Consts<DF>& k, VU alpha, VU r, VU g, VU b) {
  // Shifted up, g and b lose the rounding constant's bits; r keeps some, masked off.
  return hn::Or(hn::Or(alpha, hn::And(hn::ShiftLeft<8>(r), k.byte2)), hn::Or(hn::ShiftLeft<16>(g), hn::ShiftLeft<24>(b)));
}

template <class DF>
struct Pixels {
  hn::Vec<hn::RebindToUnsigned<DF>> words;
  hn::Vec<DF> worst;
};

// Over a pixel that is not opaque: (c new + u old) / (u + c) with u = old alpha (1 - c).
template <SpanKind K, class DF, class VU = hn::Vec<hn::RebindToUnsigned<DF>>, class VF = hn::Vec<DF>>
HWY_NOINLINE Pixels<DF> General(DF df, const Consts<DF>& k, VU px, VU alpha, VF c) {
  VF worst = hn::Zero(df);
  const VF u = hn::Mul(hn::Mul(ByteOf<0>(df, k, px), k.unit), hn::Sub(k.one, c));
  const VF a2 = hn::Add(u, c);
  const VF inv = hn::Div(k.one, a2);
  const VF o1 = ByteOf<1>(df, k, px), o2 = ByteOf<2>(df, k, px), o3 = ByteOf<3>(df, k, px);
  const VU r = RoundByte(k, hn::Mul(hn::MulAdd(u, o1, hn::Mul(c, NewValue<K, 0>(df, k, o1))), inv), worst);
  const VU g = RoundByte(k, hn::Mul(hn::MulAdd(u, o2, hn::Mul(c, NewValue<K, 1>(df, k, o2))), inv), worst);
  const VU b = RoundByte(k, hn::Mul(hn::MulAdd(u, o3, hn::Mul(c, NewValue<K, 2>(df, k, o3))), inv), worst);
  VU alphaOut = alpha;  // the blending kinds keep it
  if constexpr (K == SPAN_PAINT) alphaOut = hn::And(RoundByte(k, hn::Mul(a2, k.full255), worst), k.lowByte);
  // Measured against the opaque limit, the wider guard.
  return {Pack(k, alphaOut, r, g, b), hn::Add(worst, hn::Sub(k.limitOpaque, k.limitGeneral))};
}

// One vector of pixels; returns the bits of the lanes left to the kernel.
template <SpanKind K, class DF>
HWY_INLINE uint64_t Vector(DF df, const Consts<DF>& k, const uint8_t* HWY_RESTRICT mask,
                           const uint8_t* HWY_RESTRICT old, uint8_t* HWY_RESTRICT dst) {
  const hn::RebindToUnsigned<DF> du;
  const hn::RebindToSigned<DF> di;
  const hn::Rebind<uint8_t, DF> d8;
  using VU = hn::Vec<decltype(du)>;
  using VF = hn::Vec<DF>;
  uint32_t* out = reinterpret_cast<uint32_t*>(dst);

  const VU m = hn::PromoteTo(du, hn::LoadU(d8, mask));
  auto write = hn::Ne(m, hn::Zero(du));
  if (hn::AllFalse(du, write)) return 0;
  const auto full = hn::Eq(m, k.lowByte);
  if constexpr (K == SPAN_PAINT) {
    if (k.exactFull && hn::AllTrue(du, full)) {  // the old pixels do not matter
      hn::StoreU(k.solid, du, out);
      return 0;
    }
  }
  const VU px = hn::LoadU(du, reinterpret_cast<const uint32_t*>(old));
  const VU alpha = hn::And(px, k.lowByte);
  if constexpr (K != SPAN_PAINT) {
    write = hn::And(write, hn::Ne(alpha, hn::Zero(du)));  // transparent stays
    if (hn::AllFalse(du, write)) return 0;
  }

  const VF c = hn::Mul(hn::ConvertTo(df, hn::BitCast(di, m)), k.scale);
  Pixels<DF> p;
  if (HWY_LIKELY(hn::AllFalse(du, hn::AndNot(hn::Eq(alpha, k.lowByte), write)))) {
    // Opaque: the writers' a' is exactly 1 and u is 1 - c, so v = old + c (new - old).
    p.worst = hn::Zero(df);
    const VF o1 = ByteOf<1>(df, k, px), o2 = ByteOf<2>(df, k, px), o3 = ByteOf<3>(df, k, px);
    const VU r = RoundByte(k, hn::MulAdd(c, Change<K, 0>(df, k, o1), o1), p.worst);
    const VU g = RoundByte(k, hn::MulAdd(c, Change<K, 1>(df, k, o2), o2), p.worst);
    const VU b = RoundByte(k, hn::MulAdd(c, Change<K, 2>(df, k, o3), o3), p.worst);
    p.words = Pack(k, K == SPAN_PAINT ? k.lowByte : alpha, r, g, b);
  } else {
    p = General<K>(df, k, px, alpha, c);
  }
  auto undecided = hn::And(write, hn::RebindMask(du, hn::Gt(p.worst, k.limitOpaque)));
  if (k.exactFull && HWY_UNLIKELY(!hn::AllFalse(du, hn::And(undecided, full)))) {
    // Full lanes at full opacity take the new value itself, however near an edge.
    VU exact = k.solid;
    if constexpr (K != SPAN_PAINT) {
      const VU pick = hn::Set(du, 0xffu);
      const hn::RebindToSigned<DF> dsi;
      auto channel = [&](int ch, VU bytes) {
        return hn::GatherIndex(du, k.fullWord[ch], hn::BitCast(dsi, hn::And(bytes, pick)));
      };
      exact = hn::Or(hn::Or(alpha, channel(0, hn::ShiftRight<8>(px))),
                     hn::Or(channel(1, hn::ShiftRight<16>(px)), channel(2, hn::ShiftRight<24>(px))));
    }
    p.words = hn::IfThenElse(full, exact, p.words);
    undecided = hn::AndNot(full, undecided);
  }
#if HWY_TARGET <= HWY_AVX3
  hn::BlendedStore(p.words, write, du, out);
#else
  hn::StoreU(hn::IfThenElse(write, p.words, hn::LoadU(du, out)), du, out);
#endif
  if (HWY_LIKELY(hn::AllFalse(du, undecided))) return 0;
  uint8_t bits[8] = {};
  hn::StoreMaskBits(du, undecided, bits);
  uint64_t word;
  std::memcpy(&word, bits, sizeof word);
  return word;
}

// The lanes left undecided, handed to the kernel after the row's vectors.
struct Undecided {
  static constexpr int kSize = 32;
  LONG at[kSize];
  uint64_t bits[kSize];
  int count = 0;
};

HWY_NOINLINE void Settle(Undecided& u, SpanExactFn exact, void* data) {
  for (int k = 0; k < u.count; ++k)
    for (uint64_t bits = u.bits[k]; bits; bits &= bits - 1) exact(data, u.at[k] + std::countr_zero(bits));
  u.count = 0;
}

template <SpanKind K>
void Row(const SpanSetup& setup, const uint8_t* mask, const uint8_t* old, uint8_t* dst, LONG n, SpanExactFn exact,
         void* data) {
  const hn::ScalableTag<float> df;
  const LONG lanes = (LONG)hn::Lanes(df);
  const Consts<hn::ScalableTag<float>> s(df, setup);
  Undecided undecided;
  LONG i = 0;
  for (; i + lanes <= n; i += lanes) {
    hwy::Prefetch(old + 4 * i + 1024);  // the old pixels well ahead: loads wait on them most
    const uint64_t bits = Vector<K>(df, s, mask + i, old + 4 * i, dst + 4 * i);
    if (HWY_LIKELY(!bits)) continue;
    undecided.at[undecided.count] = i;
    undecided.bits[undecided.count] = bits;
    if (++undecided.count == Undecided::kSize) Settle(undecided, exact, data);
  }
  if (i < n) {
    // The last pixels of the row through a vector of copies, so nothing past the row is read.
    constexpr size_t kMaxLanes = 64;  // more than any vector holds
    const size_t rest = std::min((size_t)(n - i), kMaxLanes);
    HWY_ALIGN uint8_t m[kMaxLanes] = {}, o[4 * kMaxLanes] = {}, d[4 * kMaxLanes] = {};
    std::memcpy(m, mask + i, rest);
    std::memcpy(o, old + 4 * i, 4 * rest);
    std::memcpy(d, dst + 4 * i, 4 * rest);
    const uint64_t bits = Vector<K>(df, s, m, o, d);
    std::memcpy(dst + 4 * i, d, 4 * rest);
    if (bits) {
      undecided.at[undecided.count] = i;
      undecided.bits[undecided.count++] = bits;
    }
  }
  if (undecided.count) Settle(undecided, exact, data);
}

void PaintRow(const SpanSetup& s, const uint8_t* mask, const uint8_t* old, uint8_t* dst, LONG n, SpanExactFn exact,
              void* data) {
  switch (s.kind) {
    case SPAN_PAINT: Row<SPAN_PAINT>(s, mask, old, dst, n, exact, data); break;
    case SPAN_SHIFT: Row<SPAN_SHIFT>(s, mask, old, dst, n, exact, data); break;
    case SPAN_LINE: Row<SPAN_LINE>(s, mask, old, dst, n, exact, data); break;
    case SPAN_TWO_LINES: Row<SPAN_TWO_LINES>(s, mask, old, dst, n, exact, data); break;
    case SPAN_TABLE: Row<SPAN_TABLE>(s, mask, old, dst, n, exact, data); break;
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace velmospans
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include <vector>

namespace velmospans {
HWY_EXPORT(PaintRow);

void Dispatch(const SpanSetup& s, const uint8_t* mask, const uint8_t* old, uint8_t* dst, LONG n, SpanExactFn exact,
              void* data) {
  HWY_DYNAMIC_DISPATCH(PaintRow)(s, mask, old, dst, n, exact, data);
}

const std::vector<int64_t>& Targets() {
  static const std::vector<int64_t> targets = hwy::SupportedAndGeneratedTargets();
  return targets;
}
}  // namespace velmospans

void PaintSpanRow(const SpanSetup& setup, const UBYTE* mask, const UBYTE* old, UBYTE* dst, LONG n,
                  SpanExactFn exact, void* data) {
  if (n > 0) velmospans::Dispatch(setup, mask, old, dst, n, exact, data);
}

int SpanTargetCount() { return (int)velmospans::Targets().size(); }

const char* SpanTargetName(int index) {
  const auto& t = velmospans::Targets();
  return index >= 0 && index < (int)t.size() ? hwy::TargetName(t[(size_t)index]) : "best";
}

void UseSpanTarget(int index) {
  const auto& t = velmospans::Targets();
  hwy::SetSupportedTargetsForTest(index >= 0 && index < (int)t.size() ? t[(size_t)index] : 0);
  hwy::GetChosenTarget().Update(hwy::SupportedTargets());
}
#endif  // HWY_ONCE
