// Weighted window sums, built once per instruction set (the one the processor runs is
// picked on the first call). The window is symmetric: each weight but the middle one takes
// the sum of its two places, so a sum costs n + 1 products, in 32-bit lanes straight from
// the bytes. The sums are below 2^31 (the caller's scale sees to it), so they neither
// overflow nor go negative.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/weightedsums.cpp"
#include <hwy/foreach_target.h>  // before highway.h
#include <hwy/highway.h>

#include <cstring>

#include "weightedsums.h"

HWY_BEFORE_NAMESPACE();
namespace velmosums {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using DI = hn::ScalableTag<int32_t>;
using VI = hn::Vec<DI>;

HWY_INLINE VI Widened(DI di, const UBYTE* p) {
  const hn::Rebind<uint8_t, DI> d8;
  return hn::PromoteTo(di, hn::LoadU(d8, p));
}

// Where the sums go: rounded into bytes (the undecided noted), or stored as they are.
struct ToBytes {
  UBYTE* out;
  std::vector<LONG>* undecided;
  int32_t half, mask, margin;
  int shift;
  ToBytes(const FixedWindow& w, UBYTE* o, std::vector<LONG>* u)
      : out(o), undecided(u), half(1 << (w.shift - 1)), mask((1 << w.shift) - 1), margin(w.margin), shift(w.shift) {}
  HWY_INLINE void Put(DI di, VI s, LONG i) const {
    const hn::Rebind<uint8_t, DI> d8;
    const VI t = hn::Add(s, hn::Set(di, half));
    hn::StoreU(hn::DemoteTo(d8, hn::ShiftRightSame(t, shift)), d8, out + i);
    // t + margin taken modulo 2^shift lies under 2 margin just when t lies within margin
    // of a multiple of 2^shift.
    const VI u = hn::And(hn::Add(t, hn::Set(di, margin)), hn::Set(di, mask));
    const auto near = hn::Lt(u, hn::Set(di, 2 * margin));
    if (HWY_UNLIKELY(!hn::AllFalse(di, near))) Note(di, u, i);
  }
  // The same for four vectors, their undecided places looked for at once.
  HWY_INLINE void Put4(DI di, VI s0, VI s1, VI s2, VI s3, LONG i) const {
    const hn::Rebind<uint8_t, DI> d8;
    const LONG lanes = (LONG)hn::Lanes(di);
    const VI vh = hn::Set(di, half), vm = hn::Set(di, margin), vmask = hn::Set(di, mask);
    const VI t0 = hn::Add(s0, vh), t1 = hn::Add(s1, vh), t2 = hn::Add(s2, vh), t3 = hn::Add(s3, vh);
    hn::StoreU(hn::DemoteTo(d8, hn::ShiftRightSame(t0, shift)), d8, out + i);
    hn::StoreU(hn::DemoteTo(d8, hn::ShiftRightSame(t1, shift)), d8, out + i + lanes);
    hn::StoreU(hn::DemoteTo(d8, hn::ShiftRightSame(t2, shift)), d8, out + i + 2 * lanes);
    hn::StoreU(hn::DemoteTo(d8, hn::ShiftRightSame(t3, shift)), d8, out + i + 3 * lanes);
    const VI u0 = hn::And(hn::Add(t0, vm), vmask), u1 = hn::And(hn::Add(t1, vm), vmask);
    const VI u2 = hn::And(hn::Add(t2, vm), vmask), u3 = hn::And(hn::Add(t3, vm), vmask);
    const VI lowest = hn::Min(hn::Min(u0, u1), hn::Min(u2, u3));
    if (HWY_UNLIKELY(!hn::AllFalse(di, hn::Lt(lowest, hn::Set(di, 2 * margin))))) {
      Note(di, u0, i), Note(di, u1, i + lanes), Note(di, u2, i + 2 * lanes), Note(di, u3, i + 3 * lanes);
    }
  }
  HWY_INLINE void Note(DI di, VI u, LONG i) const {
    HWY_ALIGN int32_t lanes[hn::MaxLanes(di)];
    hn::Store(u, di, lanes);
    for (size_t k = 0; k < hn::Lanes(di); ++k)
      if (lanes[k] < 2 * margin) undecided->push_back(i + (LONG)k);
  }
  void PutOne(int32_t s, LONG i) const {
    const int32_t t = s + half;
    if (((t + margin) & mask) < 2 * margin) undecided->push_back(i);
    const int32_t b = t >> shift;
    out[i] = (UBYTE)(b > 255 ? 255 : b);
  }
};

struct ToSums {
  int32_t* sums;
  HWY_INLINE void Put(DI di, VI s, LONG i) const { hn::StoreU(s, di, sums + i); }
  HWY_INLINE void Put4(DI di, VI s0, VI s1, VI s2, VI s3, LONG i) const {
    const LONG lanes = (LONG)hn::Lanes(di);
    Put(di, s0, i), Put(di, s1, i + lanes), Put(di, s2, i + 2 * lanes), Put(di, s3, i + 3 * lanes);
  }
  void PutOne(int32_t s, LONG i) const { sums[i] = s; }
};

// The lines of a window: a column's start where the caller says, a row's a place apart.
struct ColumnLines {
  const UBYTE* const* rows;
  HWY_INLINE const UBYTE* operator()(LONG k) const { return rows[k]; }
};
struct RowLines {
  const UBYTE* p;
  HWY_INLINE const UBYTE* operator()(LONG k) const { return p + k; }
};

// Four vectors of places at a time: each weight and each line's address is loaded once for
// all four.
template <class Lines, class Sink>
HWY_INLINE void Sums(Lines rows, LONG x, const FixedWindow& fw, LONG count, const Sink& sink) {
  const DI di;
  const LONG lanes = (LONG)hn::Lanes(di), n = fw.n, taps = 2 * n + 1;
  const int32_t* w = fw.w;
  for (; x + 4 * lanes <= count; x += 4 * lanes) {
    const VI wn = hn::Set(di, w[n]);
    const UBYTE* m = rows(n) + x;
    VI s0 = hn::Mul(wn, Widened(di, m)), s1 = hn::Mul(wn, Widened(di, m + lanes));
    VI s2 = hn::Mul(wn, Widened(di, m + 2 * lanes)), s3 = hn::Mul(wn, Widened(di, m + 3 * lanes));
    for (LONG k = 0; k < n; ++k) {
      const VI wk = hn::Set(di, w[k]);
      const UBYTE *a = rows(k) + x, *b = rows(taps - 1 - k) + x;
      s0 = hn::Add(s0, hn::Mul(wk, hn::Add(Widened(di, a), Widened(di, b))));
      s1 = hn::Add(s1, hn::Mul(wk, hn::Add(Widened(di, a + lanes), Widened(di, b + lanes))));
      s2 = hn::Add(s2, hn::Mul(wk, hn::Add(Widened(di, a + 2 * lanes), Widened(di, b + 2 * lanes))));
      s3 = hn::Add(s3, hn::Mul(wk, hn::Add(Widened(di, a + 3 * lanes), Widened(di, b + 3 * lanes))));
    }
    sink.Put4(di, s0, s1, s2, s3, x);
  }
  for (; x + lanes <= count; x += lanes) {
    VI s0 = hn::Mul(hn::Set(di, w[n]), Widened(di, rows(n) + x));
    for (LONG k = 0; k < n; ++k)
      s0 = hn::Add(s0, hn::Mul(hn::Set(di, w[k]), hn::Add(Widened(di, rows(k) + x), Widened(di, rows(taps - 1 - k) + x))));
    sink.Put(di, s0, x);
  }
  for (; x < count; ++x) {
    int32_t s = w[n] * rows(n)[x];
    for (LONG k = 0; k < n; ++k) s += w[k] * (rows(k)[x] + rows(taps - 1 - k)[x]);
    sink.PutOne(s, x);
  }
}

#if HWY_TARGET != HWY_SCALAR
// The bytes of a vector of 32-bit lanes' width as four vectors of lanes, phase c holding in
// lane j the byte 4 j + c: two masks and two shifts, no shuffles. A pair of lines is added
// first, in 16 bits (at most 510).
HWY_INLINE void Phases(DI di, const UBYTE* a, const UBYTE* b, VI& p0, VI& p1, VI& p2, VI& p3) {
  const hn::Repartition<uint8_t, DI> d8;
  const hn::Repartition<uint16_t, DI> d16;
  const auto low = hn::Set(d16, 0x00FF);
  const auto ra = hn::BitCast(d16, hn::LoadU(d8, a));
  auto even = hn::And(ra, low), odd = hn::ShiftRight<8>(ra);
  if (b) {
    const auto rb = hn::BitCast(d16, hn::LoadU(d8, b));
    even = hn::Add(even, hn::And(rb, low)), odd = hn::Add(odd, hn::ShiftRight<8>(rb));
  }
  const VI word = hn::Set(di, 0xFFFF), e = hn::BitCast(di, even), o = hn::BitCast(di, odd);
  p0 = hn::And(e, word), p2 = hn::ShiftRight<16>(e), p1 = hn::And(o, word), p3 = hn::ShiftRight<16>(o);
}

// The bytes of the sums of four phases, one whole vector of bytes at i.
HWY_INLINE void PutPhases(DI di, const ToBytes& to, VI s0, VI s1, VI s2, VI s3, LONG i) {
  const hn::Repartition<uint8_t, DI> d8;
  const VI vh = hn::Set(di, to.half), vm = hn::Set(di, to.margin), vmask = hn::Set(di, to.mask), top = hn::Set(di, 255);
  const VI t0 = hn::Add(s0, vh), t1 = hn::Add(s1, vh), t2 = hn::Add(s2, vh), t3 = hn::Add(s3, vh);
  const VI b0 = hn::Min(hn::ShiftRightSame(t0, to.shift), top), b1 = hn::Min(hn::ShiftRightSame(t1, to.shift), top);
  const VI b2 = hn::Min(hn::ShiftRightSame(t2, to.shift), top), b3 = hn::Min(hn::ShiftRightSame(t3, to.shift), top);
  const VI bytes = hn::Or(hn::Or(b0, hn::ShiftLeft<8>(b1)), hn::Or(hn::ShiftLeft<16>(b2), hn::ShiftLeft<24>(b3)));
  hn::StoreU(hn::BitCast(d8, bytes), d8, to.out + i);
  const VI u0 = hn::And(hn::Add(t0, vm), vmask), u1 = hn::And(hn::Add(t1, vm), vmask);
  const VI u2 = hn::And(hn::Add(t2, vm), vmask), u3 = hn::And(hn::Add(t3, vm), vmask);
  const VI lowest = hn::Min(hn::Min(u0, u1), hn::Min(u2, u3));
  if (HWY_UNLIKELY(!hn::AllFalse(di, hn::Lt(lowest, hn::Set(di, 2 * to.margin))))) {
    HWY_ALIGN int32_t lanes[4][hn::MaxLanes(di)];
    hn::Store(u0, di, lanes[0]), hn::Store(u1, di, lanes[1]), hn::Store(u2, di, lanes[2]), hn::Store(u3, di, lanes[3]);
    for (size_t j = 0; j < hn::Lanes(di); ++j)
      for (int c = 0; c < 4; ++c)
        if (lanes[c][j] < 2 * to.margin) to.undecided->push_back(i + (LONG)(4 * j) + c);
  }
}

// The bytes of whole vectors of places from x, by phases, stored from out's place x - at;
// the place they end at.
template <class Lines>
LONG PhaseSums(Lines rows, LONG x, const FixedWindow& fw, LONG count, const ToBytes& to, LONG at) {
  const DI di;
  const LONG group = 4 * (LONG)hn::Lanes(di), n = fw.n, taps = 2 * n + 1;
  for (; x + group <= count; x += group) {
    VI s0, s1, s2, s3, p0, p1, p2, p3;
    Phases(di, rows(n) + x, nullptr, p0, p1, p2, p3);
    const VI wn = hn::Set(di, fw.w[n]);
    s0 = hn::Mul(wn, p0), s1 = hn::Mul(wn, p1), s2 = hn::Mul(wn, p2), s3 = hn::Mul(wn, p3);
    for (LONG k = 0; k < n; ++k) {
      Phases(di, rows(k) + x, rows(taps - 1 - k) + x, p0, p1, p2, p3);
      const VI wk = hn::Set(di, fw.w[k]);
      s0 = hn::Add(s0, hn::Mul(wk, p0)), s1 = hn::Add(s1, hn::Mul(wk, p1));
      s2 = hn::Add(s2, hn::Mul(wk, p2)), s3 = hn::Add(s3, hn::Mul(wk, p3));
    }
    PutPhases(di, to, s0, s1, s2, s3, x - at);
  }
  return x;
}

#else
template <class Lines>
LONG PhaseSums(Lines, LONG x, const FixedWindow&, LONG, const ToBytes&, LONG) {
  return x;
}
#endif

// The bytes of count places: whole vectors by phases; the places left, fewer than a whole
// vector, as one whole vector into a scratch block (the lines are readable past count, see
// the header), of which the first count - done are kept.
template <class Lines>
void Bytes(Lines rows, const FixedWindow& w, LONG count, UBYTE* out, std::vector<LONG>* undecided) {
  const ToBytes to(w, out, undecided);
  const LONG done = PhaseSums(rows, 0, w, count, to, 0);
  if (done == count) return;
  if (HWY_TARGET == HWY_SCALAR) return Sums(rows, done, w, count, to);
  const DI di;
  HWY_ALIGN UBYTE bytes[4 * hn::MaxLanes(di)];
  std::vector<LONG> near;
  PhaseSums(rows, done, w, done + 4 * (LONG)hn::Lanes(di), ToBytes(w, bytes, &near), done);
  memcpy(out + done, bytes, (size_t)(count - done));
  for (LONG i : near)
    if (i < count - done) undecided->push_back(done + i);
}

void RowBytes(const UBYTE* p, LONG count, const FixedWindow& w, UBYTE* out, std::vector<LONG>* undecided) {
  Bytes(RowLines{p}, w, count, out, undecided);
}
void ColumnBytes(const UBYTE* const* rows, const FixedWindow& w, LONG count, UBYTE* out, std::vector<LONG>* undecided) {
  Bytes(ColumnLines{rows}, w, count, out, undecided);
}
void RowSums(const UBYTE* p, LONG count, const FixedWindow& w, int32_t* sums) { Sums(RowLines{p}, 0, w, count, ToSums{sums}); }
void ColumnSums(const UBYTE* const* rows, const FixedWindow& w, LONG count, int32_t* sums) {
  Sums(ColumnLines{rows}, 0, w, count, ToSums{sums});
}

}  // namespace HWY_NAMESPACE
}  // namespace velmosums
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace velmosums {
HWY_EXPORT(RowBytes);
HWY_EXPORT(ColumnBytes);
HWY_EXPORT(RowSums);
HWY_EXPORT(ColumnSums);
}  // namespace velmosums

void FixedRowBytes(const UBYTE* p, LONG count, const FixedWindow& w, UBYTE* out, std::vector<LONG>* undecided) {
  if (count > 0) HWY_DYNAMIC_DISPATCH(velmosums::RowBytes)(p, count, w, out, undecided);
}
void FixedColumnBytes(const UBYTE* const* rows, const FixedWindow& w, LONG count, UBYTE* out,
                      std::vector<LONG>* undecided) {
  if (count > 0) HWY_DYNAMIC_DISPATCH(velmosums::ColumnBytes)(rows, w, count, out, undecided);
}
void FixedRowSums(const UBYTE* p, LONG count, const FixedWindow& w, int32_t* sums) {
  if (count > 0) HWY_DYNAMIC_DISPATCH(velmosums::RowSums)(p, count, w, sums);
}
void FixedColumnSums(const UBYTE* const* rows, const FixedWindow& w, LONG count, int32_t* sums) {
  if (count > 0) HWY_DYNAMIC_DISPATCH(velmosums::ColumnSums)(rows, w, count, sums);
}
#endif
