/*
 * Holds one or two tracked points at the place they had at a reference time, by shifting, turning
 * and scaling the picture frame by frame. The effect entry allocates the shared StabilizeData,
 * hands its fields to the host as parameters and installs the render procedure. At frame setup the
 * points become either a plain shift, kept in the data, or a four-cornered quad from which a
 * QuadMap is built. The render selector then works tile by tile from that stored result, so setup
 * has to come first, and setdown frees the map. Selector 13 runs the same transform on document
 * sizes to enlarge the output bounds.
 */
#include "effects/builtin/stabilize.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <immintrin.h>

#include "effects/builtin/lanes.h"
#include "engine/quadmap.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// Below this a coordinate difference counts as none (the pair's angle and distance are 0).
constexpr double kPairLimit = 0.0001;

const char* const kMenuNames[] = {"Stabilize 1 Point...", "Stabilize 2 Points..."};

// Gives null for a null record as well as for a record whose data was cleared at close, so callers
// need a single test.
StabilizeData* DataOf(VelmoRecord* r) { return r ? static_cast<StabilizeData*>(r->data) : nullptr; }

// Checkbox parameters are stored as doubles; whatever differs from zero counts as ticked.
bool On(double v) { return v != 0; }

// The host rewrites both coordinates in place, on this function's own copy of the point. Without a
// conversion procedure the point comes back unchanged.
StabPoint ToSource(VelmoRecord* r, StabPoint p, bool convert) {
  if (convert && r->host && r->host->ToSourceCoordinates) r->host->ToSourceCoordinates(r, &p.x, &p.y);
  return p;
}

// A point takes two consecutive ids: x is read under id and y under id + 1.
StabPoint PointAt(VelmoRecord* r, int32_t id, double time, bool convert) {
  StabPoint p{r->host->GetParameterValueAt(r, id, time), r->host->GetParameterValueAt(r, id + 1, time)};
  return ToSource(r, p, convert);
}

// A scale from a reference extent over a current one; an extent of (nearly) nothing on
// either side leaves the scale alone instead of dividing by it or collapsing the image.
double Ratio(double reference, double current) {
  // The limit is one for squared lengths, so its root, 0.01, is the one for plain extents. A
  // reference of 100 over a current 80 gives 1.25; a current extent of 0.005 gives 1. The result
  // is never zero, which lets FrameTransform invert it.
  if (std::fabs(current) < std::sqrt(kPairLimit) || std::fabs(reference) < std::sqrt(kPairLimit)) return 1;
  return reference / current;
}

// Maps a source point p to K + m * (p + T): T acts before the matrix, in source units, and K after
// it. When shiftOnly is set just shift is filled in, and the other members keep their defaults.
struct Transform {
  bool shiftOnly = false;  // one point, Shift or Wrap: no mapping
  // Added to an output position to find the source position to read, so it runs against the way
  // the picture moves.
  StabPoint shift{0, 0};
  StabPoint K{0, 0}, T{0, 0};
  double m[2][2] = {{1, 0}, {0, 1}};
  // Where the source's corners land, going round from the origin corner: (0, 0), (w, 0), (w, h),
  // (0, h).
  StabPoint q[4]{};
};

// The rotation and per-axis scales from the reference pair (R, R2) to the current one.
void PairMotion(const StabilizeData* d, StabPoint R, StabPoint R2, StabPoint C, StabPoint C2, double* angle, double* sx,
                double* sy) {
  *angle = 0, *sx = *sy = 1;
  // Reference minus current, in radians, is the turn that brings the current pair back: a pair now
  // at 0.3 that stood at 0.1 gives -0.2.
  if (On(d->rotation)) *angle = StabilizePairAngle(R, R2) - StabilizePairAngle(C, C2);
  if (On(d->scale)) {
    // With rotation on, the extents along x and y change as the pair turns, so one scale comes
    // from the distances. Without it the two axes are compared separately and may get different
    // scales.
    if (On(d->rotation)) {
      *sx = *sy = Ratio(StabilizePairDistance(R, R2), StabilizePairDistance(C, C2));
    } else {
      *sx = Ratio(R2.x - R.x, C2.x - C.x);
      *sy = Ratio(R2.y - R.y, C2.y - C.y);
    }
  }
}

// Scales first, then turns, in a space where x is stretched by the pixel aspect so that the turn
// stays rigid for pixels that aren't square. With aspect 2 and a quarter turn, m[1][0] is 2 and
// m[0][1] is -0.5: ten columns become twenty rows.
void Matrix(double angle, double sx, double sy, double aspect, double m[2][2]) {
  const double c = std::cos(angle), s = std::sin(angle);
  m[0][0] = c * sx, m[0][1] = -s * sy / aspect;
  m[1][0] = s * sx * aspect, m[1][1] = c * sy;
}

// Only the source origin goes through the full mapping. The other corners follow by adding w times
// the matrix's first column and h times its second.
void Corners(StabPoint K, const double m[2][2], StabPoint T, double w, double h, StabPoint q[4]) {
  q[0] = {K.x + m[0][0] * T.x + m[0][1] * T.y, K.y + m[1][0] * T.x + m[1][1] * T.y};
  q[1] = {q[0].x + w * m[0][0], q[0].y + w * m[1][0]};
  q[2] = {q[1].x + h * m[0][1], q[1].y + h * m[1][1]};
  q[3] = {q[0].x + h * m[0][1], q[0].y + h * m[1][1]};
}

// Zero, negative, NaN and infinite aspects all fall back to square pixels, as Matrix divides by
// this value.
double Aspect(const VelmoRecord* r) { return r->pixelAspect > 0 && std::isfinite(r->pixelAspect) ? r->pixelAspect : 1.0; }

// Undoes the subtraction made at VELMO_OPEN, with the offset as it stands now, so the reference
// moves along when the offset changes.
double ReferenceTime(const VelmoRecord* r, const StabilizeData* d) { return d->referenceTime + r->timeOffset; }

// The largest offset and the middle of the point's travel over the effect's duration, and
// the zoom that keeps every border out of the frame.
void OnePointFit(VelmoRecord* r, const StabilizeData* d, double w, double h, bool convert, double* ox, double* oy,
                 double* f) {
  *ox = *oy = 0, *f = 1;
  // Leaves no offset and a zoom of 1 where there is no travel to measure.
  if (r->duration == 0 || !On(d->position)) return;
  const StabPoint R = PointAt(r, STAB_ID_POINT1, ReferenceTime(r, d), convert);
  double minX = INFINITY, maxX = -INFINITY, minY = INFINITY, maxY = -INFINITY, farX = 0, farY = 0;
  // Samples one time unit apart with both ends included: a duration of 10 reads eleven positions.
  // This walk is repeated at each frame setup in Fit mode.
  for (double t = r->start; t <= r->start + r->duration; t += 1) {
    const StabPoint p = PointAt(r, STAB_ID_POINT1, t, convert);
    double dx = p.x - R.x, dy = p.y - R.y;
    // The same reversal that FrameTransform makes by mirroring C about R; the fit has to measure
    // the motion that is really applied.
    if (On(d->invert)) dx = -dx, dy = -dy;
    minX = std::min(minX, dx), maxX = std::max(maxX, dx), minY = std::min(minY, dy), maxY = std::max(maxY, dy);
    farX = std::max(farX, std::fabs(dx)), farY = std::max(farY, std::fabs(dy));
  }
  // Still infinite when the loop took no sample; the defaults set above then stand.
  if (!std::isfinite(minX)) return;
  *ox = (minX + maxX) / 2, *oy = (minY + maxY) / 2;
  // For a travel from -10 to 30 over a width of 200, the middle is 10 and the farthest 30, so W is
  // 10 + 60 + 200 = 270 and the zoom 1.35. The larger of the two axes' ratios is used for both,
  // which keeps the proportions.
  const double W = std::fabs(*ox) + 2 * farX + w, H = std::fabs(*oy) + 2 * farY + h;
  if (W >= 0 && H >= 0 && w > 0 && h > 0) *f = std::max(W / w, H / h);
}

// Takes the largest zoom that any sampled frame asks for, starting from 1. Since it depends on the
// whole duration and not on the current frame, the picture doesn't pulse from frame to frame.
double TwoPointFit(VelmoRecord* r, const StabilizeData* d, double w, double h, bool convert) {
  if (std::lround(d->mode) != STAB_MODE_FIT || r->duration == 0) return 1;
  const double ref = ReferenceTime(r, d);
  StabPoint R = PointAt(r, STAB_ID_POINT1, ref, convert);
  StabPoint R2 = d->index == STAB_TWO_POINTS ? PointAt(r, STAB_ID_POINT2, ref, convert) : R;
  const StabPoint centre{w / 2, h / 2};
  if (!On(d->position)) R = centre;
  double best = 1;
  for (double t = r->start; t <= r->start + r->duration; t += 1) {
    StabPoint C = PointAt(r, STAB_ID_POINT1, t, convert);
    const StabPoint C2 = d->index == STAB_TWO_POINTS ? PointAt(r, STAB_ID_POINT2, t, convert) : C;
    double angle, sx, sy;
    PairMotion(d, R, R2, C, C2, &angle, &sx, &sy);
    if (!On(d->position)) C = centre;
    double m[2][2];
    Matrix(angle, sx, sy, Aspect(r), m);
    StabPoint q[4];
    Corners(R, m, StabPoint{-C.x, -C.y}, w, h, q);
    best = std::max(best, StabilizeEdgeFit(w, h, R, angle, q));
  }
  return best;
}

// The frame's transform over a w x h source; convert: the points go through the host's
// conversion into source pixels (the output bounds work in document pixels).
Transform FrameTransform(VelmoRecord* r, const StabilizeData* d, double w, double h, bool convert) {
  // The reference point is looked up at its own time, while the current one is read from the data
  // fields the parameters are bound to.
  Transform x;
  const int32_t mode = (int32_t)std::lround(d->mode);
  const bool twoPoints = d->index == STAB_TWO_POINTS;
  // 1.
  StabPoint R = PointAt(r, STAB_ID_POINT1, ReferenceTime(r, d), convert);
  StabPoint C = ToSource(r, StabPoint{d->point1[0], d->point1[1]}, convert);
  // 2.
  double angle = 0, sx = 1, sy = 1;
  // 3.
  if (!twoPoints && (mode == STAB_MODE_SHIFT || mode == STAB_MODE_WRAP)) {
    // If the point is at 110 now and was at 100, the shift is 10: output column 100 reads source
    // column 110, and the point is back where it was.
    StabPoint s{C.x - R.x, C.y - R.y};
    if (On(d->invert)) s = {-s.x, -s.y};
    x.shiftOnly = true;
    x.shift = {s.x + r->areaOffsetX, s.y + r->areaOffsetY};
    return x;
  }
  // 4.
  if (twoPoints) {
    const StabPoint R2 = PointAt(r, STAB_ID_POINT2, ReferenceTime(r, d), convert);
    const StabPoint C2 = ToSource(r, StabPoint{d->point2[0], d->point2[1]}, convert);
    // Has to run before step 5 replaces R and C by the centre, because angle and scale are
    // measured between the tracked points themselves.
    PairMotion(d, R, R2, C, C2, &angle, &sx, &sy);
    // 5.
    if (!On(d->position)) R = C = StabPoint{w / 2, h / 2};
  }
  // 6.
  if (On(d->invert)) {
    // Inverting applies the motion a second time instead of removing it: the scales become
    // reciprocals, the angle changes sign, and C is mirrored about R, so 110 against a reference
    // of 100 becomes 90.
    sx = 1 / sx, sy = 1 / sy;
    C = {R.x - (C.x - R.x), R.y - (C.y - R.y)};
    angle = -angle;
  }
  // 7.
  double f = 1;
  if (!twoPoints && mode == STAB_MODE_FIT) {
    double ox, oy;
    OnePointFit(r, d, w, h, convert, &ox, &oy, &f);
    // Zooms about the frame's middle. With w = 200, R.x = 100, an offset of 10, C.x = 110 and a
    // zoom of 1.35, T.x is -100 and the point lands on 100 + 1.35 * 10 = 113.5. C cancels out, so
    // the point lands there whatever its current position.
    x.K = {w / 2, h / 2};
    x.T = {R.x + ox - x.K.x - C.x, R.y + oy - x.K.y - C.y};
  } else {
    f = TwoPointFit(r, d, w, h, convert);
    // T takes the current point to the origin and K puts it on the reference, so it lands on R
    // whatever the angle and scale are.
    x.K = R;
    x.T = {-C.x, -C.y};
  }
  // The zoom goes into the scales, and through them into the matrix, so it has to be known before
  // Matrix is called.
  sx *= f, sy *= f;
  // 8.
  x.T.x -= r->areaOffsetX, x.T.y -= r->areaOffsetY;
  // 9, 10.
  Matrix(angle, sx, sy, Aspect(r), x.m);
  // Comes last, as the corners depend on the final K, T and matrix.
  Corners(x.K, x.m, x.T, w, h, x.q);
  return x;
}

// Clamps and then truncates; callers add 0.5 beforehand to round to nearest.
uint8_t Byte(double v) { return (uint8_t)std::clamp(v, 0.0, 255.0); }

// Pixels are four bytes with alpha first, then the three colours. A transparent border is zero in
// its colour bytes too.
void BorderPixel(const StabilizeData* d, uint8_t out[4]) {
  if (std::lround(d->borders) == STAB_BORDER_TRANSPARENT) {
    memset(out, 0, 4);
    return;
  }
  out[0] = 255;
  for (int c = 0; c < 3; ++c) out[1 + c] = Byte(0.5 + 255 * d->borderColor[c]);
}

// The image composed over the border colour: opaque.
void StabilizeBorderPixel(LONG, LONG, UBYTE* pixel, double r, double g, double b, double a, void* data) {
  // The data pointer is the one stored in the map's callbackData at frame setup.
  const auto* d = static_cast<const StabilizeData*>(data);
  const double c[3] = {r, g, b};
  pixel[0] = 255;
  for (int k = 0; k < 3; ++k) pixel[1 + k] = Byte(0.5 + 255 * (a * c[k] + (1 - a) * d->borderColor[k]));
}

// The four neighbours blended with their alphas as weights: colour weighted by alpha.
inline void Blend(const uint8_t* n[4], const double w[4], uint8_t* out) {
  // Weighting by alpha keeps the colour of clear pixels from bleeding in. An opaque pixel with red
  // 255 and a clear one, at 0.5 each, give A = 127.5: alpha becomes 128 and red stays 255, where a
  // plain average would halve it.
  const double a0 = w[0] * n[0][0], a1 = w[1] * n[1][0], a2 = w[2] * n[2][0], a3 = w[3] * n[3][0];
  const double A = a0 + a1 + a2 + a3;
  // All the neighbours that carry weight are clear, and the division below would be by zero.
  if (A == 0) {
    memset(out, 0, 4);
    return;
  }
  out[0] = Byte(A + 0.5);
  for (int c = 1; c < 4; ++c) out[c] = Byte((a0 * n[0][c] + a1 * n[1][c] + a2 * n[2][c] + a3 * n[3][c]) / A + 0.5);
}

// One run of bytes from the two source rows, as if every neighbour were opaque. Built for
// AVX2 as well (picked when the processor has it); without FMA the sums stay those of the
// plain code.
[[gnu::target_clones("avx2", "default")]] void OpaqueRun(const uint8_t* __restrict p0, const uint8_t* __restrict p1,
                                                         uint8_t* __restrict out, int32_t bytes, const double w[4]) {
  // The right-hand neighbour's byte sits four further on, so both rows must be readable for four
  // bytes beyond the run. The alpha bytes written here are provisional: ShiftTile sets them or
  // blends the pixel anew.
  const double w0 = w[0], w1 = w[1], w2 = w[2], w3 = w[3];
  for (int32_t m = 0; m < bytes; ++m)
    out[m] = (uint8_t)(int)(w0 * p0[m] + w1 * p0[m + 4] + w2 * p1[m] + w3 * p1[m + 4] + 0.5);
}

#pragma GCC diagnostic push
// GCC 12's own intrinsics headers trip its uninitialised-value warning (their "undefined"
// registers), not this code.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// Four pixels at a time in 512-bit lanes of doubles, the sums as the plain run adds them;
// the alpha of a pixel opaque all round is 255, any other goes through the weighted blend.
// pixels is a multiple of four.
[[gnu::target("avx512f,avx512vl,avx512bw,avx512dq")]] void ShiftRunWide(const uint8_t* __restrict p0,
                                                                        const uint8_t* __restrict p1,
                                                                        uint8_t* __restrict out, int32_t pixels,
                                                                        const double w[4]) {
  const __m512d w0 = _mm512_set1_pd(w[0]), w1 = _mm512_set1_pd(w[1]), w2 = _mm512_set1_pd(w[2]);
  const __m512d w3 = _mm512_set1_pd(w[3]), half = _mm512_set1_pd(0.5);
  // Selects the first byte of each pixel, its alpha, which is the low byte of a little-endian
  // 32-bit lane.
  const __m128i alpha = _mm_set1_epi32(0xff);
  for (int32_t i = 0; i < pixels; i += 4) {
    const uint8_t *a = p0 + 4 * (size_t)i, *c = p1 + 4 * (size_t)i;
    const __m128i A = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    // The right-hand neighbours: the same load one pixel on, so the rows must hold one pixel more
    // than the run.
    const __m128i B = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 4));
    const __m128i C = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
    const __m128i D = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 4));
    const __m512i Ai = _mm512_cvtepu8_epi32(A), Bi = _mm512_cvtepu8_epi32(B);
    const __m512i Ci = _mm512_cvtepu8_epi32(C), Di = _mm512_cvtepu8_epi32(D);
    __m256i sums[2];
    // Sixteen widened bytes don't fit one register of doubles, so they are summed in two halves of
    // eight.
    for (int k = 0; k < 2; ++k) {
      const __m256i a8 = k ? _mm512_extracti64x4_epi64(Ai, 1) : _mm512_castsi512_si256(Ai);
      const __m256i b8 = k ? _mm512_extracti64x4_epi64(Bi, 1) : _mm512_castsi512_si256(Bi);
      const __m256i c8 = k ? _mm512_extracti64x4_epi64(Ci, 1) : _mm512_castsi512_si256(Ci);
      const __m256i d8 = k ? _mm512_extracti64x4_epi64(Di, 1) : _mm512_castsi512_si256(Di);
      // Multiplications and additions stay separate and in OpaqueRun's order, as another order
      // could round differently and change a byte.
      __m512d v = _mm512_add_pd(_mm512_mul_pd(w0, _mm512_cvtepi32_pd(a8)), _mm512_mul_pd(w1, _mm512_cvtepi32_pd(b8)));
      v = _mm512_add_pd(v, _mm512_mul_pd(w2, _mm512_cvtepi32_pd(c8)));
      v = _mm512_add_pd(v, _mm512_mul_pd(w3, _mm512_cvtepi32_pd(d8)));
      // Truncates like the plain code's cast, whatever rounding mode is set.
      sums[k] = _mm512_cvttpd_epi32(_mm512_add_pd(v, half));
    }
    __m128i bytes = _mm512_cvtepi32_epi8(_mm512_inserti64x4(_mm512_castsi256_si512(sums[0]), sums[1], 1));
    // ANDing the four neighbours leaves an alpha of 255 only where all four have 255, since any
    // cleared bit survives.
    const __m128i all = _mm_and_si128(_mm_and_si128(A, B), _mm_and_si128(C, D));
    const __mmask8 opaque = _mm_cmpeq_epi32_mask(_mm_and_si128(all, alpha), alpha);
    bytes = _mm_mask_or_epi32(bytes, opaque, bytes, alpha);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * (size_t)i), bytes);
    // Pixels with a neighbour that isn't opaque are blended again one by one, over the bytes just
    // stored.
    if (opaque != 0xf)
      for (int k = 0; k < 4; ++k)
        if (!(opaque >> k & 1)) {
          const uint8_t* n[4] = {a + 4 * k, a + 4 * k + 4, c + 4 * k, c + 4 * k + 4};
          Blend(n, w, out + 4 * ((size_t)i + k));
        }
  }
}

#pragma GCC diagnostic pop

// The destination rows of the tile, each pixel from the source at (x - area x + shift.x,
// y - area y + shift.y) in the area, wrapped around it or bordered.
template <bool kWrap>
void ShiftTile(VelmoRecord* r, const StabilizeData* d, const VelmoRect& area) {
  const VelmoBitmap *src = r->source, *dst = r->destination;
  // Limits the area to what the source bitmap really holds, so that no read goes past its right or
  // bottom edge.
  const int32_t W = std::min(area.width, src->width - area.x), H = std::min(area.height, src->height - area.y);
  const int32_t x0 = std::max(0, r->tile.x), y0 = std::max(0, r->tile.y);
  // The tile is clipped to the destination; x1 and y1 are exclusive.
  const int32_t x1 = std::min(r->tile.x + r->tile.width, dst->width), y1 = std::min(r->tile.y + r->tile.height, dst->height);
  if (x1 <= x0 || y1 <= y0) return;
  uint8_t border[4];
  BorderPixel(d, border);
  // With no source pixels to read, the tile is plain border. This also keeps the wrap below from
  // taking a remainder by zero.
  if (W <= 0 || H <= 0 || area.x < 0 || area.y < 0) {
    for (int32_t y = y0; y < y1; ++y)
      for (int32_t x = x0; x < x1; ++x) memcpy(dst->base + (size_t)y * dst->rowBytes + 4 * (size_t)x, border, 4);
    return;
  }
  // The shift splits into whole pixels and one fraction that every pixel shares.
  const double fx0 = std::floor(d->shift[0]), fy0 = std::floor(d->shift[1]);
  // Rounding down keeps the fraction from 0 up to 1 for negative shifts too: -0.25 splits into -1
  // and 0.75, which gives the left neighbour a weight of 0.25 and the right one 0.75.
  const double fx = d->shift[0] - fx0, fy = d->shift[1] - fy0;
  const double w[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
  // Leaves the tile untouched for shifts that can't be converted sensibly to whole pixels.
  if (!std::isfinite(fx0) || !std::isfinite(fy0) || std::fabs(fx0) > 1e9 || std::fabs(fy0) > 1e9) return;
  // Turns a destination column or row into one counted from the area's corner. 64 bits leave room
  // for the sums with x and y.
  const int64_t ix = (int64_t)fx0 - area.x, iy = (int64_t)fy0 - area.y;
  // The remainder takes the sign of v, so a negative one is lifted by n: -1 in a width of 5 gives
  // -1 and then 4.
  auto wrap = [](int64_t v, int32_t n) { v %= n; return (int32_t)(v < 0 ? v + n : v); };
  const bool wholeShift = fx == 0 && fy == 0;
  for (int32_t y = y0; y < y1; ++y) {
    uint8_t* out = dst->base + (size_t)y * dst->rowBytes + 4 * (size_t)x0;
    const int64_t j = y + iy;  // the upper neighbour's row in the area
    // A row outside the area stays null, and the border pixel then stands in for its neighbours.
    // When wrapping, both rows are always found.
    const uint8_t* rows[2] = {nullptr, nullptr};
    for (int k = 0; k < 2; ++k) {
      int64_t jj = j + k;
      if (kWrap) jj = wrap(jj, H);
      if (jj >= 0 && jj < H) rows[k] = src->base + (size_t)(area.y + jj) * src->rowBytes + 4 * (size_t)area.x;
    }
    // Row -1 still counts when there is a fraction, because its lower neighbour is the area's
    // first row.
    if (!kWrap && (j < -1 || j >= H || (j == -1 && fy == 0))) {
      // One whole pixel or more outside the area.
      for (int32_t x = x0; x < x1; ++x, out += 4) memcpy(out, border, 4);
      continue;
    }
    // Handles a pixel at any column, with a test per neighbour. It serves the edges, rows that
    // lack a neighbour, and the whole of the wrapped case.
    auto general = [&](int32_t x, uint8_t* o) {
      int64_t i = x + ix;
      if (kWrap) i = wrap(i, W);
      if (!kWrap && (i < -1 || i >= W || (i == -1 && fx == 0))) {
        memcpy(o, border, 4);
        return;
      }
      if (wholeShift && rows[0] && i >= 0) {
        const uint8_t* p = rows[0] + 4 * i;
        // Clears the colour of transparent pixels, just as Blend does when the alphas sum to zero.
        if (p[0] == 0) memset(o, 0, 4);
        else memcpy(o, p, 4);
        return;
      }
      // In the wrapped case the neighbour to the right of the last column is the first column.
      const int64_t i1 = kWrap ? (i + 1 == W ? 0 : i + 1) : i + 1;
      const uint8_t* n[4];
      // A missing neighbour is replaced by the border pixel, so the picture's edge fades into the
      // border over one pixel.
      n[0] = rows[0] && i >= 0 && i < W ? rows[0] + 4 * i : border;
      n[1] = rows[0] && i1 >= 0 && i1 < W ? rows[0] + 4 * i1 : border;
      n[2] = rows[1] && i >= 0 && i < W ? rows[1] + 4 * i : border;
      n[3] = rows[1] && i1 >= 0 && i1 < W ? rows[1] + 4 * i1 : border;
      Blend(n, w, o);
    };
    // Inside the area all four neighbours are at hand: no tests per neighbour, and opaque
    // ones need no alpha weighting (their weights sum to one).
    int32_t xa = x1, xb = x1;
    // A whole shift gives the lower row no weight, so it may be missing there. If the test fails,
    // xa and xb stay at x1 and the general code does the entire row.
    if (!kWrap && rows[0] && (wholeShift || rows[1])) {
      xa = (int32_t)std::clamp<int64_t>(-ix, x0, x1);
      // A fractional shift also reads column i + 1, so it stops one column earlier. With W = 100,
      // ix = 10 and a tile from 0 to 100, xa is 0 and xb is 89: column 88 blends source columns 98
      // and 99, and the rest goes to the general code.
      xb = (int32_t)std::clamp<int64_t>((int64_t)W - (wholeShift ? 0 : 1) - ix, xa, x1);
    }
    int32_t x = x0;
    for (; x < xa; ++x, out += 4) general(x, out);
    if (x < xb && wholeShift) {
      // Whole pixels: a copy, clear where the source is clear.
      const uint8_t* p = rows[0] + 4 * (x + ix);
      for (; x < xb; ++x, out += 4, p += 4) {
        if (p[0] == 0) memset(out, 0, 4);
        else memcpy(out, p, 4);
      }
    } else if (x < xb) {
      const uint8_t* p0 = rows[0] + 4 * (x + ix);
      const uint8_t* p1 = rows[1] + 4 * (x + ix);
      if (HasWideLanes()) {
        // Rounds down to a multiple of four, as ShiftRunWide requires; up to three pixels are left
        // for the plain code.
        const int32_t wide = (xb - x) & ~3;
        ShiftRunWide(p0, p1, out, wide, w);
        x += wide, out += 4 * (size_t)wide, p0 += 4 * (size_t)wide, p1 += 4 * (size_t)wide;
      }
      // Every byte of the run first as if its four neighbours were opaque (one plain loop
      // the compiler runs several lanes at a time), then the alpha and the pixels that are
      // not opaque all round.
      OpaqueRun(p0, p1, out, 4 * (xb - x), w);
      for (; x < xb; ++x, out += 4, p0 += 4, p1 += 4) {
        if ((p0[0] & p0[4] & p1[0] & p1[4]) == 255) {
          out[0] = 255;
        } else {
          const uint8_t* n[4] = {p0, p0 + 4, p1, p1 + 4};
          Blend(n, w, out);
        }
      }
    }
    for (; x < x1; ++x, out += 4) general(x, out);
  }
}

// Covers the whole bitmap rather than a tile, so it belongs in setup, before any tile is drawn.
// Bitmaps that don't have four bytes per pixel are left alone.
void FillDestination(VelmoBitmap* dst, const uint8_t pixel[4]) {
  if (!dst || !dst->base || dst->bytesPerPixel != 4) return;
  for (int32_t y = 0; y < dst->height; ++y) {
    uint8_t* p = dst->base + (size_t)y * dst->rowBytes;
    for (int32_t x = 0; x < dst->width; ++x, p += 4) memcpy(p, pixel, 4);
  }
}

// Clearing the pointer lets setup, setdown and close call this in any order without freeing a map
// twice.
void FreeMap(StabilizeData* d) {
  if (d->map) QuadMapFree(d->map);
  d->map = nullptr;
}

VelmoChannel* Add(VelmoRecord* r, int32_t type, double* value, const char* name, int32_t id, uintptr_t tag1 = 0,
                  uintptr_t value1 = 0, uintptr_t tag2 = 0, uintptr_t value2 = 0, uintptr_t tag3 = 0,
                  uintptr_t value3 = 0) {
  // Unused tag pairs are passed as zeros, and the closing zero is cast to full pointer width,
  // since a bare 0 is only an int.
  return r->host->AddParameter(r, type, value, name, VELMO_TAG(VELMO_TAG_ID, id), tag1, value1, tag2, value2, tag3,
                               value3, (uintptr_t)0);
}

// The host is given addresses inside d, so the block must stay where it is until the effect is
// closed.
void RegisterParameters(VelmoRecord* r, StabilizeData* d) {
  const bool two = d->index == STAB_TWO_POINTS;
  r->host->AddParameter(r, VELMO_PARAM_PREVIEW, nullptr, "", (uintptr_t)0);
  // The names are the program's own texts, spelling and all.
  Add(r, VELMO_PARAM_POINT, &d->point1[0], two ? "Stabilze Point 1" : "Stabilze Point", STAB_ID_POINT1,
      VELMO_TAG(VELMO_TAG_VALUE2, &d->point1[1]));
  if (two) Add(r, VELMO_PARAM_POINT, &d->point2[0], "Stabilze Point 2", STAB_ID_POINT2, VELMO_TAG(VELMO_TAG_VALUE2, &d->point2[1]));
  Add(r, VELMO_PARAM_POPUP, &d->mode, "Mode", STAB_ID_MODE, VELMO_TAG(VELMO_TAG_CHOICES, two ? "Shift,Fit" : "Shift,Fit,Wrap"),
      VELMO_TAG(VELMO_TAG_LOCKED, 1));
  if (r->host->sixteen & 0x4) Add(r, VELMO_PARAM_CHECKBOX, &d->resizeImage, "Resize Image", STAB_ID_RESIZE);
  Add(r, VELMO_PARAM_POPUP, &d->borders, "Borders", STAB_ID_BORDERS, VELMO_TAG(VELMO_TAG_CHOICES, "Use Color,Transparent"),
      VELMO_TAG(VELMO_TAG_LOCKED, 1));
  Add(r, VELMO_PARAM_COLOR, &d->borderColor[0], "Border Color", STAB_ID_COLOR, VELMO_TAG(VELMO_TAG_VALUE2, &d->borderColor[1]),
      VELMO_TAG(VELMO_TAG_VALUE3, &d->borderColor[2]));
  // Position has no checkbox in the one-point variant and keeps the 1 set at VELMO_OPEN, which
  // OnePointFit depends on.
  if (two) {
    Add(r, VELMO_PARAM_CHECKBOX, &d->position, "Position", STAB_ID_POSITION);
    Add(r, VELMO_PARAM_CHECKBOX, &d->scale, "Scale", STAB_ID_SCALE);
    Add(r, VELMO_PARAM_CHECKBOX, &d->rotation, "Rotation", STAB_ID_ROTATION);
  } else {
    Add(r, VELMO_PARAM_CHECKBOX, &d->invert, "Invert", STAB_ID_INVERT);
  }
  Add(r, VELMO_PARAM_NUMBER, &d->referenceTime, "", STAB_ID_REFERENCE, VELMO_TAG(VELMO_TAG_LOCKED, 1),
      VELMO_TAG(VELMO_TAG_HIDDEN, 1));
}

}  // namespace

double StabilizePairAngle(StabPoint a, StabPoint b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  // Squares are compared, so the points count as one when they are less than 0.01 apart on both
  // axes.
  if (dx * dx < kPairLimit && dy * dy < kPairLimit) return 0;
  return std::atan2(dy, dx);
}

double StabilizePairDistance(StabPoint a, StabPoint b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  // The 0 returned here makes Ratio answer 1, so points that coincide don't scale the picture.
  if (dx * dx < kPairLimit && dy * dy < kPairLimit) return 0;
  return std::sqrt(dx * dx + dy * dy);
}

namespace {

// The sign tells which side of the line through a and b the point p is on; zero means on the line.
double Cross(StabPoint a, StabPoint b, StabPoint p) { return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x); }

// Measures to the endless line, not to the segment, as t isn't limited to 0..1. If a and b
// coincide, it is the distance to a.
double LineDistance(StabPoint a, StabPoint b, StabPoint p) {
  const double ex = b.x - a.x, ey = b.y - a.y, len2 = ex * ex + ey * ey;
  const double t = len2 == 0 ? 0 : ((p.x - a.x) * ex + (p.y - a.y) * ey) / len2;
  const double qx = a.x + t * ex, qy = a.y + t * ey;
  return std::hypot(p.x - qx, p.y - qy);
}

}  // namespace

// Finds the zoom about c, at least 1, with which the quad q covers the w x h frame.
double StabilizeEdgeFit(double w, double h, StabPoint c, double angle, const StabPoint q[4]) {
  // 1.
  int left = 0, right = 0, top = 0, bottom = 0;
  // Strict comparisons let the lowest index win a tie. For an upright quad in the usual corner
  // order, left and top therefore both come out as corner 0, which is what the upright case tests.
  for (int i = 1; i < 4; ++i) {
    if (q[i].x < q[left].x) left = i;
    if (q[i].x > q[right].x) right = i;
    if (q[i].y < q[top].y) top = i;
    if (q[i].y > q[bottom].y) bottom = i;
  }
  // 2. (the angle only tells an upright quad; the corners decide below)
  while (angle <= -kPi / 2) angle += kPi;
  while (angle >= kPi / 2) angle -= kPi;
  double s = 1;
  // Starting from 1, this drops infinite and NaN candidates and never lets the result shrink the
  // picture.
  auto consider = [&](double f) {
    if (std::isfinite(f)) s = std::max(s, f);
  };
  // Each side needs the frame edge's distance from c over the quad edge's distance from c. With
  // c.y = 100 and the top at 20 that is 100 / 80 = 1.25. Sides that aren't beyond c are skipped,
  // since no zoom about c could push them outward.
  if (left == top) {
    // 3.
    if (c.y - q[top].y > 0) consider(c.y / (c.y - q[top].y));
    if (c.x - q[left].x > 0) consider(c.x / (c.x - q[left].x));
    if (q[right].x - c.x > 0) consider((w - c.x) / (q[right].x - c.x));
    if (q[bottom].y - c.y > 0) consider((h - c.y) / (q[bottom].y - c.y));
    return s;
  }
  // 4.
  const int edges[4][2] = {{top, right}, {right, bottom}, {bottom, left}, {left, top}};
  // Each frame corner is paired with the quad edge of the same position that could cut it off: the
  // first edge, top to right, goes with the top right corner.
  const StabPoint frame[4] = {{w, 0}, {w, h}, {0, h}, {0, 0}};
  for (int e = 0; e < 4; ++e) {
    const StabPoint A = q[edges[e][0]], B = q[edges[e][1]], P = frame[e];
    const double sideP = Cross(A, B, P), sideC = Cross(A, B, c);
    // Outside beyond the edge: on the other side of its line from the centre.
    if (!(sideP * sideC < 0)) continue;
    // Zooming about c multiplies its distance to the edge, which has to grow from dc to dc + dp.
    // With 80 and 20 that is 1.25.
    const double dc = LineDistance(A, B, c), dp = LineDistance(A, B, P);
    if (dc > 0) consider((dp + dc) / dc);
  }
  return s;
}

intptr_t StabilizeRender(VelmoRecord* r, int32_t selector) {
  StabilizeData* d = DataOf(r);
  if (!d || selector < VELMO_FRAME_SETUP || selector > 13) return 1;
  const int32_t mode = (int32_t)std::lround(d->mode);
  // The same test that makes FrameTransform answer with a bare shift; the two must agree, or
  // rendering would look for a result that setup didn't prepare.
  const bool onePointShift = d->index == STAB_ONE_POINT && (mode == STAB_MODE_SHIFT || mode == STAB_MODE_WRAP);
  switch (selector) {
    case VELMO_FRAME_SETUP: {
      // Drops a map left from an earlier setup, so that an early return below leaves none and the
      // render selector draws nothing through it.
      FreeMap(d);
      if (!r->source || !r->destination) return 1;
      const Transform x = FrameTransform(r, d, r->source->width, r->source->height, true);
      if (x.shiftOnly) {
        d->shift[0] = x.shift.x, d->shift[1] = x.shift.y;
        return 1;
      }
      const double corners[8] = {x.q[0].x, x.q[0].y, x.q[1].x, x.q[1].y, x.q[2].x, x.q[2].y, x.q[3].x, x.q[3].y};
      // Corners that aren't finite never reach the map; the frame is then left without one.
      for (double v : corners)
        if (!std::isfinite(v)) return 1;
      const TagItem tags[] = {{QUADMAP_CORNERS, QkTagValue(corners)}, {TAG_DONE, 0}};
      d->map = QuadMapCreate(reinterpret_cast<QkBitmap*>(r->source), reinterpret_cast<QkBitmap*>(r->destination), tags);
      if (!d->map) return 1;
      // StabilizeBorderPixel gets this pointer back and takes the border colour from it.
      d->map->callbackData = d;
      const bool colour = std::lround(d->borders) != STAB_BORDER_TRANSPARENT;
      if (colour) d->map->pixelCallback = StabilizeBorderPixel;
      uint8_t fill[4] = {0, 0, 0, 0};
      if (colour) BorderPixel(d, fill);
      FillDestination(r->destination, fill);
      return 1;
    }
    case VELMO_RENDER:
      if (!r->source || !r->destination || !r->source->base || !r->destination->base) return 1;
      if (onePointShift) {
        // Wrapping repeats the effect's area, while the bordered shift reads from the source area.
        if (mode == STAB_MODE_WRAP) ShiftTile<true>(r, d, r->area);
        else ShiftTile<false>(r, d, r->sourceArea);
      } else if (d->map) {
        // The map is run by rows: the tile's first row and row count are passed, its columns are
        // not.
        const TagItem tags[] = {{QUADMAP_RUN_FIRST_ROW, (uintptr_t)r->tile.y},
                                {QUADMAP_RUN_ROW_COUNT, (uintptr_t)r->tile.height},
                                {TAG_DONE, 0}};
        QuadMapRun(d->map, nullptr, tags);
      }
      return 1;
    case VELMO_FRAME_SETDOWN:
      FreeMap(d);
      return 1;
    case 13: {
      // The output bounds: grown to hold the whole transformed source.
      if (!On(d->resizeImage) || mode == STAB_MODE_WRAP) return 1;
      const double w = r->previewWidth, h = r->previewHeight;
      const Transform x = FrameTransform(r, d, w, h, false);
      StabPoint q[4];
      if (x.shiftOnly) {
        // The stored shift says where to read, so the picture itself moves the opposite way: a
        // shift of 10 puts its left edge at -10.
        const StabPoint s{-x.shift.x, -x.shift.y};
        q[0] = s, q[1] = {s.x + w, s.y}, q[2] = {s.x + w, s.y + h}, q[3] = {s.x, s.y + h};
      } else {
        memcpy(q, x.q, sizeof q);
      }
      double minX = q[0].x, maxX = q[0].x, minY = q[0].y, maxY = q[0].y;
      for (const StabPoint& p : q)
        minX = std::min(minX, p.x), maxX = std::max(maxX, p.x), minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
      // A single sum shows whether any of the four is infinite or NaN. The size limit keeps the
      // conversions to 32-bit integers in range.
      if (!std::isfinite(minX + maxX + minY + maxY) || std::fabs(minX) + std::fabs(maxX) + std::fabs(minY) + std::fabs(maxY) > 1e9)
        return 1;
      // Both round outward, and a whole nonzero value still moves by one: -10.5 gives -11, -10
      // also gives -11, and 89.5 gives 90.
      auto low = [](double v) { return (int32_t)std::trunc(v) - (v < 0 ? 1 : 0); };
      auto high = [](double v) { return (int32_t)std::trunc(v) + (v > 0 ? 1 : 0); };
      // The original frame always stays inside the bounds. With a width of 100 and a shift of 10.5
      // the picture spans -10.5 to 89.5, so x0 is -11, x1 is 100, the new width is 111 and the
      // offset changes by -11.
      const int32_t x0 = std::min(0, low(minX)), y0 = std::min(0, low(minY));
      const int32_t x1 = std::max((int32_t)w, high(maxX)), y1 = std::max((int32_t)h, high(maxY));
      r->renderOffsetX += x0, r->renderOffsetY += y0;
      r->previewWidth = x1 - x0, r->previewHeight = y1 - y0;
      return 1;
    }
  }
  return 1;
}

intptr_t StabilizeEffectEntry(VelmoRecord* r, int32_t selector) {
  if (!r) return 1;
  switch (selector) {
    case VELMO_DESCRIBE:
      r->count = 2;
      r->versionMajor = 1, r->versionMinor = 0;
      r->interfaceVersion = 1, r->hostVersion = 2;
      r->category = const_cast<char*>("Stabilize");
      // An index other than 0 or 1 leaves the name as it was.
      if (r->index == 0 || r->index == 1) r->name = const_cast<char*>(kMenuNames[r->index]);
      return 1;
    case VELMO_OPEN: {
      r->previewScale = 1.0;
      r->closeProc = StabilizeEffectEntry;
      r->renderProc = StabilizeRender;
      r->passString = const_cast<char*>("h");
      auto* d = static_cast<StabilizeData*>(r->host->AllocMemory(sizeof(StabilizeData), 1));
      // Failure is reported with 0, before the record points to any data; the other paths return
      // 1.
      if (!d) return 0;
      r->data = d;
      d->index = r->index == STAB_TWO_POINTS ? STAB_TWO_POINTS : STAB_ONE_POINT;
      const VelmoRect a = r->area;
      // The first point starts in the middle of the area and the second a tenth of its size
      // further on, so in an area of ordinary size the pair begins with a usable distance and
      // angle.
      d->point1[0] = a.x + 0.5 * a.width, d->point1[1] = a.y + 0.5 * a.height;
      d->point2[0] = a.x + 0.6 * a.width, d->point2[1] = a.y + 0.6 * a.height;
      d->borders = STAB_BORDER_COLOR;
      d->mode = STAB_MODE_SHIFT;
      d->position = 1;
      // Stored without the time offset, which ReferenceTime adds back.
      d->referenceTime = r->time - r->timeOffset;
      // Comes after the defaults, so the fields already hold them when the host receives their
      // addresses.
      RegisterParameters(r, d);
      return 1;
    }
    case VELMO_CLOSE:
      if (StabilizeData* d = DataOf(r)) {
        // The map's pointer lives in the block, so the map goes first. Clearing the record's data
        // afterwards makes a second close do nothing.
        FreeMap(d);
        r->host->FreeMemory(d);
        r->data = nullptr;
      }
      return 1;
  }
  return 1;
}
