#include "effects/builtin/colorcorrection.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <immintrin.h>

#include "effects/builtin/lanes.h"

namespace {

constexpr double kDegrees = 57.29577951308232;
constexpr double kByte = 0.00392156862745098;  // 1 / 255

// The six hue ranges' centres, in the order the ranges are kept (after Master).
constexpr double kCentre[CS_RANGES] = {0, 0, 60, 120, 180, 240, 300};

const char* const kMenuNames[] = {"Color Shift...", "Levels...", "Curves...", "Balance..."};
const char* const kNames[] = {"Color Shift", "Levels", "Curves", "Balance"};
const char* const kRangeNames[CS_RANGES] = {"Master", "Red", "Yellow", "Green", "Cyan", "Blue", "Magenta"};
const char* const kSetNames[LV_SETS] = {"RGB", "Red", "Green", "Blue", "Alpha"};
const char* const kFieldNames[LV_FIELDS] = {"Black In", "Gamma", "White In", "Black Out", "White Out"};
constexpr double kFieldDefaults[LV_FIELDS] = {0.0, 0.5, 1.0, 0.0, 1.0};

ColorCorrectionData* DataOf(VelmoRecord* r) { return r ? static_cast<ColorCorrectionData*>(r->data) : nullptr; }

// The working hue a range is tested with: Red around 0 sees the hues from 300 as negative,
// Magenta around 300 sees those below 240 beyond 360.
double WorkingHue(int range, double h) {
  if (range == CS_RED) return h >= 300 ? h - 360 : h;
  if (range == CS_MAGENTA) return h < 240 ? h + 360 : h;
  return h;
}

// How far a range with hue s (degrees) moves the working hue x: the window's far edge stays,
// its centre moves by s, and nothing leaves the window.
double RangeHueShift(double centre, double s, double x) {
  const double low = centre - 60, high = centre + 60;
  if (x < low || x > high) return 0;
  double moved = s >= 0 ? (x - low) * (1 + s / 60) + low : high - (high - x) * (1 - s / 60);
  moved = std::clamp(moved, low, high);
  return moved - x;
}

double RangeWeight(double centre, double x) {
  if (x <= centre - 60 || x >= centre + 60) return 0;
  return 1 - std::fabs(x - centre) / 60;
}

double ShiftedHue(const ColorCorrectionData* d, double h) {
  double sum = h + d->shift[CS_MASTER][0] * kDegrees;
  for (int c = CS_RED; c < CS_RANGES; ++c) sum += RangeHueShift(kCentre[c], d->shift[c][0] * kDegrees, WorkingHue(c, h));
  double out = std::fmod(sum, 360.0);
  if (out < 0) out += 360;
  if (out >= 360) out = 0;
  return out;
}

// V, s and the hue (degrees, 0 <= hue < 360) of a colour of bytes.
void ToHsv(double r, double g, double b, double* value, double* saturation, double* hue) {
  const double v = std::max({r, g, b}), m = std::min({r, g, b});
  const double s = v == 0 ? 0 : (v - m) / v;
  double h = 0;
  if (s != 0) {
    const double span = v - m;
    if (r == v) h = 60 * (g - b) / span;
    else if (g == v) h = 60 * (2 + (b - r) / span);
    else h = 60 * (4 + (r - g) / span);
    if (h < 0) h += 360;
  }
  *value = v, *saturation = s, *hue = h;
}

void FromHsv(double h, double s, double v, double out[3]) {
  if (s == 0) {
    out[0] = out[1] = out[2] = v;
    return;
  }
  const double sixth = h / 60;
  const int n = std::clamp((int)sixth, 0, 5);
  const double f = sixth - n, p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
  switch (n) {
    case 0: out[0] = v, out[1] = t, out[2] = p; break;
    case 1: out[0] = q, out[1] = v, out[2] = p; break;
    case 2: out[0] = p, out[1] = v, out[2] = t; break;
    case 3: out[0] = p, out[1] = q, out[2] = v; break;
    case 4: out[0] = t, out[1] = p, out[2] = v; break;
    default: out[0] = v, out[1] = p, out[2] = q; break;
  }
}

uint8_t TruncateByte(double v) { return (uint8_t)std::clamp(v, 0.0, 255.0); }

template <class T>
T* Allocate(VelmoRecord* r, size_t count) {
  return static_cast<T*>(r->host->AllocMemory(sizeof(T) * count, 1));
}
void Release(VelmoRecord* r, void* memory) {
  if (memory) r->host->FreeMemory(memory);
}

// Each group first, then its members named to it as their parent.
void RegisterColorShift(VelmoRecord* r, ColorCorrectionData* d) {
  auto add = r->host->AddParameter;
  for (int c = 0; c < CS_RANGES; ++c) {
    VelmoChannel* group = add(r, VELMO_PARAM_GROUP, nullptr, kRangeNames[c],
                              VELMO_TAG(VELMO_TAG_ID, ColorShiftChannelId(c, 9)), (uintptr_t)0);
    add(r, VELMO_PARAM_ANGLE, &d->shift[c][0], "Hue", VELMO_TAG(VELMO_TAG_PARENT, group),
        VELMO_TAG(VELMO_TAG_ID, ColorShiftChannelId(c, 0)), (uintptr_t)0);
    add(r, VELMO_PARAM_SIGNED_PERCENT, &d->shift[c][1], "Saturation", VELMO_TAG(VELMO_TAG_PARENT, group),
        VELMO_TAG(VELMO_TAG_ID, ColorShiftChannelId(c, 1)), (uintptr_t)0);
    add(r, VELMO_PARAM_SIGNED_PERCENT, &d->shift[c][2], "Lightness", VELMO_TAG(VELMO_TAG_PARENT, group),
        VELMO_TAG(VELMO_TAG_ID, ColorShiftChannelId(c, 2)), (uintptr_t)0);
  }
}

// Every Levels value is a plain number from 0 to 1 shown with two decimals.
void RegisterLevels(VelmoRecord* r, ColorCorrectionData* d) {
  static const double kMinimum = 0, kMaximum = 1;
  auto add = r->host->AddParameter;
  for (int s = 0; s < LV_SETS; ++s) {
    VelmoChannel* group = add(r, VELMO_PARAM_GROUP, nullptr, kSetNames[s],
                              VELMO_TAG(VELMO_TAG_ID, LevelsChannelId(s, 9)), (uintptr_t)0);
    for (int f = 0; f < LV_FIELDS; ++f)
      add(r, VELMO_PARAM_NUMBER, &d->levels[f][s], kFieldNames[f], VELMO_TAG(VELMO_TAG_PARENT, group),
          VELMO_TAG(VELMO_TAG_ID, LevelsChannelId(s, f)), VELMO_TAG(VELMO_TAG_MIN, &kMinimum),
          VELMO_TAG(VELMO_TAG_MAX, &kMaximum), VELMO_TAG(VELMO_TAG_DECIMALS, 2), (uintptr_t)0);
  }
}

void FreeTables(VelmoRecord* r, ColorCorrectionData* d) {
  Release(r, d->hueMap);
  Release(r, d->saturationWeight);
  Release(r, d->darkenWeight);
  Release(r, d->brightenWeight);
  for (uint32_t*& h : d->histogram) Release(r, h), h = nullptr;
  for (uint8_t*& t : d->table) Release(r, t), t = nullptr;
  Release(r, d->curve);
  Release(r, d->curveRamp);
  d->curveRamp = nullptr;
  d->hueMap = d->saturationWeight = d->darkenWeight = d->brightenWeight = d->curve = nullptr;
}

}  // namespace

// --- Arithmetic ------------------------------------------------------------------------------

double LevelsGammaExponent(double gamma) {
  double e = 2 * (1 - gamma);
  if (e > 1) e = e * e * e;
  if (std::fabs(e) < 1e-7) e = 1;
  return e;
}

double LevelsGammaFromExponent(double exponent) {
  return exponent <= 1 ? 1 - exponent / 2 : 1 - std::cbrt(exponent) / 2;
}

// Between its ends the stage runs from Black Out to White Out along t^(1/e), whatever Black
// Out is.
double LevelsStage(double x, double blackIn, double gamma, double whiteIn, double blackOut, double whiteOut) {
  if (x < blackIn) return blackOut;
  if (x > whiteIn) return whiteOut;
  const double k = whiteIn == blackIn ? 0 : 1 / (whiteIn - blackIn);
  const double t = std::max(0.0, (x - blackIn) * k);
  const double e = LevelsGammaExponent(gamma);
  const double curve = e == 1 ? t : std::pow(t, 1 / e);
  return blackOut + curve * (whiteOut - blackOut);
}

void BuildLevelsTables(ColorCorrectionData* d) {
  static const int kSetOfTable[4] = {LV_RED, LV_GREEN, LV_BLUE, LV_ALPHA};
  const double(*L)[LV_SETS] = d->levels;
  for (int t = 0; t < 4; ++t) {
    if (!d->table[t]) continue;
    const int s = kSetOfTable[t];
    for (int i = 0; i < 256; ++i) {
      const double x = i * kByte;
      double v = LevelsStage(x, L[LV_BLACK_IN][s], L[LV_GAMMA][s], L[LV_WHITE_IN][s], L[LV_BLACK_OUT][s], L[LV_WHITE_OUT][s]);
      v = LevelsStage(v, L[LV_BLACK_IN][LV_RGB], L[LV_GAMMA][LV_RGB], L[LV_WHITE_IN][LV_RGB], L[LV_BLACK_OUT][LV_RGB],
                      L[LV_WHITE_OUT][LV_RGB]);
      v = std::clamp(v, 0.0, 1.0);
      d->table[t][i] = (uint8_t)(255 * v + 0.5);
    }
  }
}

void CountLevelsHistograms(ColorCorrectionData* d, const VelmoBitmap* source) {
  for (uint32_t* h : d->histogram)
    if (h) memset(h, 0, 256 * sizeof(uint32_t));
  if (!source || !source->base || source->bytesPerPixel != 4) return;
  for (int y = 0; y < source->height; ++y) {
    const uint8_t* p = source->base + (size_t)y * source->rowBytes;
    for (int x = 0; x < source->width; ++x, p += 4) {
      if (d->histogram[LV_ALPHA]) ++d->histogram[LV_ALPHA][p[0]];
      if (p[0] == 0) continue;
      for (int c = 0; c < 3; ++c) {
        if (d->histogram[LV_RGB]) ++d->histogram[LV_RGB][p[1 + c]];
        if (d->histogram[LV_RED + c]) ++d->histogram[LV_RED + c][p[1 + c]];
      }
    }
  }
}

void BuildColorShiftTables(ColorCorrectionData* d) {
  if (!d->hueMap || !d->saturationWeight || !d->darkenWeight || !d->brightenWeight) return;
  for (int i = 0; i < 360; ++i) {
    const double h = i;
    d->hueMap[i] = ShiftedHue(d, h);
    const double sixth = d->hueMap[i] / 60;
    d->hueSector[i] = std::clamp((int)sixth, 0, 5);
    d->hueFraction[i] = sixth - d->hueSector[i];
    double saturation = 0, darken = 0, brighten = 0;
    for (int c = CS_RED; c < CS_RANGES; ++c) {
      const double w = RangeWeight(kCentre[c], WorkingHue(c, h));
      if (w == 0) continue;
      saturation += -d->shift[c][1] * w;
      const double lightness = d->shift[c][2];
      if (lightness < 0) darken += std::fabs(lightness) * w;
      else brighten += lightness * w;
    }
    d->saturationWeight[i] = saturation;
    d->darkenWeight[i] = darken;
    d->brightenWeight[i] = brighten;
    d->hueRecord[i][0] = sixth, d->hueRecord[i][1] = saturation;
    d->hueRecord[i][2] = darken, d->hueRecord[i][3] = brighten;
  }
  d->shiftTerms = 0;
  for (int i = 0; i < 360; ++i) {
    if (d->saturationWeight[i] != 0) d->shiftTerms |= CS_TERM_SATURATION;
    if (d->darkenWeight[i] != 0) d->shiftTerms |= CS_TERM_DARKEN;
    if (d->brightenWeight[i] != 0) d->shiftTerms |= CS_TERM_BRIGHTEN;
  }
}

uint32_t ShiftSwatchColor(const ColorCorrectionData* d, uint32_t rgb) {
  double v, s, hue;
  ToHsv((rgb >> 16) & 0xff, (rgb >> 8) & 0xff, rgb & 0xff, &v, &s, &hue);
  double out[3];
  FromHsv(ShiftedHue(d, hue), s, v, out);
  return (uint32_t)TruncateByte(out[0]) << 16 | (uint32_t)TruncateByte(out[1]) << 8 | TruncateByte(out[2]);
}

namespace {

// What the pixel loop would work out per pixel from whole bytes, worked out once with the
// same arithmetic: the saturation of each (max, min) pair and the whole degree of hue of
// each (difference, span) pair for each channel that is the largest.
struct HsvTables {
  double saturation[256][256];
  uint16_t degree[3][511][256];
};

const HsvTables& Hsv() {
  static const HsvTables* tables = [] {
    auto* t = new HsvTables;
    for (int v = 0; v < 256; ++v)
      for (int m = 0; m < 256; ++m) t->saturation[v][m] = v == 0 || m > v ? 0 : (double)(v - m) / v;
    for (int diff = -255; diff <= 255; ++diff)
      for (int span = 0; span < 256; ++span) {
        if (span == 0) {
          t->degree[0][diff + 255][span] = t->degree[1][diff + 255][span] = t->degree[2][diff + 255][span] = 0;
          continue;
        }
        const double x = diff, sp = span;
        double hues[3] = {60 * x / sp, 60 * (2 + x / sp), 60 * (4 + x / sp)};
        for (int c = 0; c < 3; ++c) {
          double h = hues[c];
          if (h < 0) h += 360;
          t->degree[c][diff + 255][span] = (uint16_t)std::clamp((int)h, 0, 359);
        }
      }
    return t;
  }();
  return *tables;
}

}  // namespace

namespace {

constexpr int kShiftBlock = 128;

// What each pixel of a block reads from the tables.
struct ShiftBlock {
  alignas(64) double value[kShiftBlock], saturation[kShiftBlock], fraction[kShiftBlock], sector[kShiftBlock];
  alignas(64) double weight[kShiftBlock], darken[kShiftBlock], brighten[kShiftBlock];
};

// The way back to RGB and the moves, lane by lane. Built for AVX2 as well (picked when the
// processor has it); without FMA each step rounds as in the plain code. With s 0, p, q and t
// all equal V exactly.
[[gnu::target_clones("avx2", "default")]] void MoveChannels(const ShiftBlock* __restrict b, double masterSaturation,
                                                            double darkenMaster, double brightenMaster,
                                                            uint8_t (*__restrict out)[kShiftBlock], int n) {
  for (int i = 0; i < n; ++i) {
    const double V = b->value[i], s = b->saturation[i], f = b->fraction[i], sector = b->sector[i];
    const double t = V * (1 - s * (1 - f)), p = V * (1 - s), q = V * (1 - s * f);
    const double gray = V * (1 - s / 2);
    const double keep = 1 - (b->darken[i] * s + darkenMaster);
    const double light = b->brighten[i] * V / 255 + brightenMaster;
    const double w = b->weight[i];
    // One of the four, picked by multiplying by one and adding zeros (exact); the sector is a
    // whole number, so each of these is one or zero.
    auto is = [sector](double k) {
      const double m = 1 - std::fabs(sector - k);
      return m > 0 ? m : 0.0;
    };
    const double s0 = is(0), s1 = is(1), s2 = is(2), s3 = is(3), s4 = is(4), s5 = is(5);
    const double c0 = (s0 + s5) * V + s1 * q + s4 * t + (s2 + s3) * p;
    const double c1 = (s1 + s2) * V + s0 * t + s3 * q + (s4 + s5) * p;
    const double c2 = (s3 + s4) * V + s2 * t + s5 * q + (s0 + s1) * p;
    auto move = [&](double c) {
      double v = c + (gray - c) * w;
      v = v + (gray - v) * masterSaturation;
      v = v * keep;
      v = v + (255 - v) * light;
      v = v < 0 ? 0 : v;
      return (uint8_t)(int)(v > 255 ? 255 : v);
    };
    out[0][i] = move(c0), out[1][i] = move(c1), out[2][i] = move(c2);
  }
}

}  // namespace

// In blocks: first what each pixel reads from the tables (no branching on which channel is
// the largest), then the HSV round trip and the moves on the whole block in one plain loop
// the compiler runs several lanes at a time. The arithmetic is step for step the same, so
// are the bytes.
void ColorShiftPixelsPlain(const ColorCorrectionData* d, const uint8_t* src, uint8_t* dst, int32_t count) {
  const double masterSaturation = -d->shift[CS_MASTER][1], masterLightness = d->shift[CS_MASTER][2];
  const double darkenMaster = masterLightness < 0 ? -masterLightness : 0;
  const double brightenMaster = masterLightness < 0 ? 0 : masterLightness;
  const HsvTables& hsv = Hsv();
  ShiftBlock block;
  alignas(64) uint8_t out[3][kShiftBlock];
  for (int32_t start = 0; start < count; start += kShiftBlock) {
    const int n = std::min<int32_t>(kShiftBlock, count - start);
    const uint8_t* p = src + 4 * (size_t)start;
    for (int i = 0; i < n; ++i, p += 4) {
      const int r = p[1], g = p[2], b = p[3];
      const int vi = std::max(r, std::max(g, b)), mi = std::min(r, std::min(g, b)), span = vi - mi;
      // The difference of the two other channels for the largest one (red first, then
      // green); span 0 reads degree 0 from every table.
      const int which = r == vi ? 0 : (g == vi ? 1 : 2);
      const int diff = which == 0 ? g - b : (which == 1 ? b - r : r - g);
      const int k = hsv.degree[which][diff + 255][span];
      block.value[i] = vi, block.saturation[i] = hsv.saturation[vi][mi];
      block.fraction[i] = d->hueFraction[k], block.sector[i] = d->hueSector[k];
      block.weight[i] = d->saturationWeight[k], block.darken[i] = d->darkenWeight[k];
      block.brighten[i] = d->brightenWeight[k];
    }
    MoveChannels(&block, masterSaturation, darkenMaster, brightenMaster, out, n);
    uint8_t* o = dst + 4 * (size_t)start;
    p = src + 4 * (size_t)start;
    for (int i = 0; i < n; ++i, o += 4, p += 4) o[0] = p[0], o[1] = out[0][i], o[2] = out[1][i], o[3] = out[2][i];
  }
}

namespace {

// GCC 12's own intrinsics headers trip its uninitialised-value warning (their "undefined"
// registers), not this code.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// Two records of four doubles in one register.
[[gnu::target("avx512f,avx512vl,avx512bw,avx512dq")]] inline __m512d RecordPair(const char* a, const char* b) {
  return _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_loadu_pd(reinterpret_cast<const double*>(a))),
                            _mm256_loadu_pd(reinterpret_cast<const double*>(b)), 1);
}

// Eight pixels at a time in 512-bit lanes of doubles: the hue degree and saturation with the
// divisions the tables were built with, the hue tables read by gathers, the sixth of the
// circle picked by masks, and the moves; a move whose term is zero for the whole frame is
// left out (it would add or multiply by an exact zero or one).
template <bool useWeight, bool useMaster, bool useDarken, bool useLight>
[[gnu::target("avx512f,avx512vl,avx512bw,avx512dq")]] void ColorShiftWide(const ColorCorrectionData* d,
                                                                          const uint8_t* src, uint8_t* dst,
                                                                          int32_t count) {
  const double masterLightness = d->shift[CS_MASTER][2];
  const __m512d ms = _mm512_set1_pd(-d->shift[CS_MASTER][1]);
  const __m512d dm = _mm512_set1_pd(masterLightness < 0 ? -masterLightness : 0);
  const __m512d bm = _mm512_set1_pd(masterLightness < 0 ? 0 : masterLightness);
  const __m256i ff = _mm256_set1_epi32(0xff), none = _mm256_setzero_si256();
  const __m512d zero = _mm512_setzero_pd(), one = _mm512_set1_pd(1), half = _mm512_set1_pd(0.5);
  const __m512d k2 = _mm512_set1_pd(2), k4 = _mm512_set1_pd(4), k60 = _mm512_set1_pd(60);
  const __m512d k255 = _mm512_set1_pd(255), k360 = _mm512_set1_pd(360);
  // In blocks of eight groups of eight: first each pixel's hue degree (as the byte offset of
  // its record) and saturation, then the rest, so the long division-to-load chain of one
  // group does not hold up the next.
  constexpr int kGroups = 8;
  const char* rec = reinterpret_cast<const char*>(d->hueRecord);
  for (int32_t block = 0; block < count; block += 8 * kGroups) {
    const int groups = std::min<int32_t>(kGroups, (count - block) / 8);
    alignas(64) int64_t offsets[kGroups][8];
    alignas(64) double saturation[kGroups][8];
    for (int grp = 0; grp < groups; ++grp) {
      const int32_t i = block + 8 * grp;
      const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * (size_t)i));
      const __m256i r = _mm256_and_si256(_mm256_srli_epi32(px, 8), ff), g = _mm256_and_si256(_mm256_srli_epi32(px, 16), ff);
      const __m256i b = _mm256_srli_epi32(px, 24);
      const __m256i vi = _mm256_max_epi32(r, _mm256_max_epi32(g, b)), mi = _mm256_min_epi32(r, _mm256_min_epi32(g, b));
      const __m256i span = _mm256_sub_epi32(vi, mi);
      // Red first, then green, as the tables were read.
      const __mmask8 isR = _mm256_cmpeq_epi32_mask(r, vi);
      const __mmask8 isG = _mm256_mask_cmpeq_epi32_mask((__mmask8)~isR, g, vi);
      __m256i diff = _mm256_sub_epi32(r, g);
      diff = _mm256_mask_sub_epi32(diff, isG, b, r);
      diff = _mm256_mask_sub_epi32(diff, isR, g, b);
      const __mmask8 some = _mm256_cmpneq_epi32_mask(span, none);
      const __m512d x = _mm512_cvtepi32_pd(diff), sp = _mm512_cvtepi32_pd(span), V = _mm512_cvtepi32_pd(vi);
      // 60 x / span with red largest, else 60 (2 + x / span) or 60 (4 + x / span).
      const __m512d q = _mm512_maskz_div_pd(some, _mm512_mask_mul_pd(x, isR, x, k60), sp);
      __m512d h = _mm512_mask_mul_pd(q, (__mmask8)~isR, _mm512_add_pd(_mm512_mask_blend_pd(isG, k4, k2), q), k60);
      h = _mm512_mask_add_pd(h, _mm512_cmp_pd_mask(h, zero, _CMP_LT_OQ), h, k360);
      __m256i k = _mm512_cvttpd_epi32(h);
      k = _mm256_maskz_mov_epi32(some, _mm256_min_epi32(_mm256_max_epi32(k, none), _mm256_set1_epi32(359)));
      _mm512_store_pd(saturation[grp], _mm512_maskz_div_pd(_mm256_cmpneq_epi32_mask(vi, none), sp, V));
      _mm512_store_si512(offsets[grp], _mm512_slli_epi64(_mm512_cvtepi32_epi64(k), 5));
    }
    for (int grp = 0; grp < groups; ++grp) {
      const int32_t i = block + 8 * grp;
      const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * (size_t)i));
      const __m256i r = _mm256_and_si256(_mm256_srli_epi32(px, 8), ff), g = _mm256_and_si256(_mm256_srli_epi32(px, 16), ff);
      const __m512d V = _mm512_cvtepi32_pd(_mm256_max_epi32(r, _mm256_max_epi32(g, _mm256_srli_epi32(px, 24))));
      const __m512d s = _mm512_load_pd(saturation[grp]);
      const int64_t* at = offsets[grp];
      // Each pixel's record, eight rows of four turned into four rows of eight.
      const __m512d z01 = RecordPair(rec + at[0], rec + at[1]), z23 = RecordPair(rec + at[2], rec + at[3]);
      const __m512d z45 = RecordPair(rec + at[4], rec + at[5]), z67 = RecordPair(rec + at[6], rec + at[7]);
      // [a0 a1 a2 a3 b0 b1 b2 b3] from [a0 b0 c0 d0 a1 b1 c1 d1] and [a2 b2 c2 d2 a3 b3 c3 d3].
      const __m512i ab = _mm512_set_epi64(13, 9, 5, 1, 12, 8, 4, 0), cd = _mm512_set_epi64(15, 11, 7, 3, 14, 10, 6, 2);
      const __m512d ab0 = _mm512_permutex2var_pd(z01, ab, z23), ab1 = _mm512_permutex2var_pd(z45, ab, z67);
      const __m512d sixth = _mm512_shuffle_f64x2(ab0, ab1, 0x44), wk = _mm512_shuffle_f64x2(ab0, ab1, 0xee);
      __m512d dk = zero, bk = zero;
      if constexpr (useDarken || useLight) {
        const __m512d cd0 = _mm512_permutex2var_pd(z01, cd, z23), cd1 = _mm512_permutex2var_pd(z45, cd, z67);
        dk = _mm512_shuffle_f64x2(cd0, cd1, 0x44), bk = _mm512_shuffle_f64x2(cd0, cd1, 0xee);
      }
      const __m256i sector = _mm256_min_epi32(_mm256_max_epi32(_mm512_cvttpd_epi32(sixth), none), _mm256_set1_epi32(5));
      const __m512d f = _mm512_sub_pd(sixth, _mm512_cvtepi32_pd(sector));
      // Every sixth gives one channel V and one p; the third is t in the even sixths and q in
      // the odd ones: V (1 - s (1 - f)) or V (1 - s f).
      const __mmask8 odd = _mm256_test_epi32_mask(sector, _mm256_set1_epi32(1));
      const __m512d fs = _mm512_mask_mov_pd(_mm512_sub_pd(one, f), odd, f);
      const __m512d tq = _mm512_mul_pd(V, _mm512_sub_pd(one, _mm512_mul_pd(s, fs)));
      const __m512d p = _mm512_mul_pd(V, _mm512_sub_pd(one, s));
      const __m512d gray = _mm512_mul_pd(V, _mm512_sub_pd(one, _mm512_mul_pd(s, half)));
      // Where each of the three goes (the bit position of its byte), by sixth.
      const __m256i shiftV = _mm256_permutevar8x32_epi32(_mm256_setr_epi32(8, 16, 16, 24, 24, 8, 0, 0), sector);
      const __m256i shiftT = _mm256_permutevar8x32_epi32(_mm256_setr_epi32(16, 8, 24, 16, 8, 24, 0, 0), sector);
      const __m256i shiftP = _mm256_permutevar8x32_epi32(_mm256_setr_epi32(24, 24, 8, 8, 16, 16, 0, 0), sector);
      const __m512d c[3] = {V, tq, p};
      const __m256i shifts[3] = {shiftV, shiftT, shiftP};
      __m512d w = zero, keep = one, light = zero;
      if constexpr (useWeight) w = wk;
      if constexpr (useDarken) keep = _mm512_sub_pd(one, _mm512_add_pd(_mm512_mul_pd(dk, s), dm));
      if constexpr (useLight) light = _mm512_add_pd(_mm512_div_pd(_mm512_mul_pd(bk, V), k255), bm);
      __m256i out = _mm256_and_si256(px, ff);
      for (int ch = 0; ch < 3; ++ch) {
        __m512d v = c[ch];
        if constexpr (useWeight) v = _mm512_add_pd(v, _mm512_mul_pd(_mm512_sub_pd(gray, v), w));
        if constexpr (useMaster) v = _mm512_add_pd(v, _mm512_mul_pd(_mm512_sub_pd(gray, v), ms));
        if constexpr (useDarken) v = _mm512_mul_pd(v, keep);
        if constexpr (useLight) v = _mm512_add_pd(v, _mm512_mul_pd(_mm512_sub_pd(k255, v), light));
        v = _mm512_min_pd(_mm512_max_pd(v, zero), k255);
        out = _mm256_or_si256(out, _mm256_sllv_epi32(_mm512_cvttpd_epi32(v), shifts[ch]));
      }
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * (size_t)i), out);
    }
  }
}

#pragma GCC diagnostic pop

using ShiftLoop = void (*)(const ColorCorrectionData*, const uint8_t*, uint8_t*, int32_t);

// The loop with the frame's terms: saturation weights, Master saturation, darkening,
// brightening.
template <int kTerms = 0>
ShiftLoop WideLoop(int terms) {
  if constexpr (kTerms == 16) {
    return nullptr;
  } else {
    if (terms == kTerms) return ColorShiftWide<(kTerms & 1) != 0, (kTerms & 2) != 0, (kTerms & 4) != 0, (kTerms & 8) != 0>;
    return WideLoop<kTerms + 1>(terms);
  }
}

}  // namespace

void ColorShiftPixels(const ColorCorrectionData* d, const uint8_t* src, uint8_t* dst, int32_t count) {
  int32_t done = 0;
  if (HasWideLanes()) {
    const double masterLightness = d->shift[CS_MASTER][2];
    const int terms = (d->shiftTerms & CS_TERM_SATURATION ? 1 : 0) | (d->shift[CS_MASTER][1] != 0 ? 2 : 0) |
                      ((d->shiftTerms & CS_TERM_DARKEN) || masterLightness < 0 ? 4 : 0) |
                      ((d->shiftTerms & CS_TERM_BRIGHTEN) || masterLightness > 0 ? 8 : 0);
    done = count & ~7;
    WideLoop(terms)(d, src, dst, done);
  }
  if (done < count) ColorShiftPixelsPlain(d, src + 4 * (size_t)done, dst + 4 * (size_t)done, count - done);
}

void LevelsPixels(const ColorCorrectionData* d, const uint8_t* src, uint8_t* dst, int32_t count) {
  const uint8_t *red = d->table[0], *green = d->table[1], *blue = d->table[2], *alpha = d->table[3];
  for (int32_t i = 0; i < count; ++i, src += 4, dst += 4) {
    const uint8_t a = alpha[src[0]], r = red[src[1]], g = green[src[2]], b = blue[src[3]];
    dst[0] = a, dst[1] = r, dst[2] = g, dst[3] = b;
  }
}

// The curve editor may leave an entry outside the byte range: it is kept inside.
void CurvesPixels(const ColorCorrectionData* d, const uint8_t* src, uint8_t* dst, int32_t count) {
  uint8_t map[256];
  for (int i = 0; i < 256; ++i) map[i] = TruncateByte(d->curve[i]);
  for (int32_t i = 0; i < count; ++i, src += 4, dst += 4) {
    const uint8_t a = src[0], r = map[src[1]], g = map[src[2]], b = map[src[3]];
    dst[0] = a, dst[1] = r, dst[2] = g, dst[3] = b;
  }
}

// --- Procedures ------------------------------------------------------------------------------

intptr_t ColorCorrectionRender(VelmoRecord* r, int32_t selector) {
  ColorCorrectionData* d = DataOf(r);
  if (!d) return 1;
  if (selector == VELMO_FRAME_SETUP) {
    if (r->index == CC_COLOR_SHIFT) BuildColorShiftTables(d);
    else if (r->index == CC_LEVELS) BuildLevelsTables(d);
    return 1;
  }
  if (selector != VELMO_RENDER || !r->source || !r->destination) return 1;
  void (*pixels)(const ColorCorrectionData*, const uint8_t*, uint8_t*, int32_t) = nullptr;
  if (r->index == CC_COLOR_SHIFT && d->hueMap && d->saturationWeight && d->darkenWeight && d->brightenWeight)
    pixels = ColorShiftPixels;
  else if (r->index == CC_LEVELS && d->table[0] && d->table[1] && d->table[2] && d->table[3])
    pixels = LevelsPixels;
  else if (r->index == CC_CURVES && d->curve)
    pixels = CurvesPixels;
  if (!pixels) return 1;
  const VelmoBitmap *s = r->source, *o = r->destination;
  // Only the part of the tile both bitmaps hold.
  const int32_t x0 = std::max(0, r->tile.x), y0 = std::max(0, r->tile.y);
  const int32_t x1 = std::min({r->tile.x + r->tile.width, s->width, o->width});
  const int32_t y1 = std::min({r->tile.y + r->tile.height, s->height, o->height});
  if (x1 <= x0 || s->bytesPerPixel != 4 || o->bytesPerPixel != 4) return 1;
  for (int32_t y = y0; y < y1; ++y)
    pixels(d, s->base + (size_t)y * s->rowBytes + 4 * (size_t)x0, o->base + (size_t)y * o->rowBytes + 4 * (size_t)x0,
           x1 - x0);
  return 1;
}

intptr_t ColorCorrectionEntry(VelmoRecord* r, int32_t selector) {
  if (!r) return 1;
  switch (selector) {
    case VELMO_DESCRIBE:
      r->count = 2;
      r->versionMajor = 1, r->versionMinor = 1;
      r->interfaceVersion = 1, r->hostVersion = 2;
      r->category = const_cast<char*>("Color Correction");
      if (r->index >= 0 && r->index < 4) r->name = const_cast<char*>(kMenuNames[r->index]);
      return 1;
    case VELMO_OPEN: {
      r->flags = VELMO_FLAG_CUSTOM_PALETTE | VELMO_FLAG_IN_PLACE;
      r->closeProc = ColorCorrectionEntry;
      r->renderProc = ColorCorrectionRender;
      r->paletteProc = ColorCorrectionPalette;
      auto* d = Allocate<ColorCorrectionData>(r, 1);
      r->data = d;
      if (!d || r->index < 0 || r->index > 3) return 1;
      r->name = const_cast<char*>(kNames[r->index]);
      if (r->index == CC_COLOR_SHIFT) {
        r->previewScale = 2.0;
        d->selectedRange = CS_SEL_MASTER;
        d->hueMap = Allocate<double>(r, 360);
        d->saturationWeight = Allocate<double>(r, 360);
        d->darkenWeight = Allocate<double>(r, 360);
        d->brightenWeight = Allocate<double>(r, 360);
        RegisterColorShift(r, d);
      } else if (r->index == CC_LEVELS) {
        r->previewScale = 1.0;
        d->levelsChannel = 1;
        for (uint8_t*& t : d->table) t = Allocate<uint8_t>(r, 256);
        for (uint32_t*& h : d->histogram) h = Allocate<uint32_t>(r, 256);
        for (int f = 0; f < LV_FIELDS; ++f)
          for (int s = 0; s < LV_SETS; ++s) d->levels[f][s] = kFieldDefaults[f];
        RegisterLevels(r, d);
      } else if (r->index == CC_CURVES) {
        r->previewScale = 1.0;
        d->curvesChannel = 1;
        d->curveMode = 1;
        d->curve = Allocate<double>(r, 256);
        d->curveRamp = Allocate<double>(r, 256);
        if (d->curve)
          for (int i = 0; i < 256; ++i) d->curve[i] = i;
      }
      return 1;
    }
    case VELMO_CLOSE:
      if (ColorCorrectionData* d = DataOf(r)) {
        FreeTables(r, d);
        r->host->FreeMemory(d);
        r->data = nullptr;
      }
      return 1;
  }
  return 1;
}
