#include "patternmatcher.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// How far apart the scores of a uniform area may lie for float rounding alone, per pattern
// pixel.
constexpr double kFlatTolerance = 1e-6;

// --- Transforms -----------------------------------------------------------------------------

// FFTW plans, made once per size, stride and alignment on the user-interface thread and kept
// for the run; executing a plan on other arrays of the same alignments is what FFTW allows
// from any thread, so the forked parts share them.
enum : int { PLAN_LINES = 0, PLAN_2D = 1, PLAN_REAL_LINES = 2 };
struct PlanShape {
  int kind;
  int n;        // a line's length (PLAN_2D: the columns)
  int howmany;  // lines (PLAN_2D: the rows)
  int stride, dist;  // of the (complex) input
  int outDist;       // of the real output of PLAN_REAL_LINES
  int sign;
  int inAlignment, outAlignment;
  bool operator==(const PlanShape&) const = default;
};
struct PlanEntry {
  PlanShape shape;
  fftwf_plan plan;
};
struct PlanList {
  std::vector<PlanEntry> plans;
  ~PlanList() {
    for (PlanEntry& e : plans) fftwf_destroy_plan(e.plan);
    fftwf_cleanup();
  }
};
std::vector<PlanEntry>& PlanCache() {
  static PlanList cache;
  return cache.plans;
}

constexpr size_t kPatientSpan = 64 * 64;

int AlignmentOf(const void* at) { return fftwf_alignment_of(static_cast<float*>(const_cast<void*>(at))); }

// Scratch of at least bytes whose start has the alignment: measuring writes its arrays.
struct PlanningScratch {
  void* memory = nullptr;
  void* start = nullptr;
  PlanningScratch(size_t bytes, int alignment) {
    memory = fftwf_malloc(bytes + 64);
    if (!memory) return;
    for (size_t k = 0; k <= 64; k += 4)
      if (AlignmentOf(static_cast<char*>(memory) + k) == alignment) {
        start = static_cast<char*>(memory) + k;
        break;
      }
  }
  ~PlanningScratch() { fftwf_free(memory); }
};

// A plan for an input at in (and for real lines an output at out) of the shape.
fftwf_plan FindPlan(PlanShape shape, const void* in, const void* out) {
  shape.inAlignment = AlignmentOf(in);
  shape.outAlignment = out ? AlignmentOf(out) : 0;
  for (const PlanEntry& e : PlanCache())
    if (e.shape == shape) return e.plan;
  const size_t span = shape.kind == PLAN_2D ? (size_t)shape.howmany * shape.n
                      : shape.kind == PLAN_REAL_LINES
                          ? (size_t)shape.stride * (shape.n / 2) + (size_t)shape.dist * (shape.howmany - 1) + 1
                          : (size_t)shape.stride * (shape.n - 1) + (size_t)shape.dist * (shape.howmany - 1) + 1;
  // Small transforms, the common track boxes, are planned with the most care: it takes a few
  // tens of milliseconds once and pays back at every frame; large ones plan in about as long.
  const unsigned rigour = (shape.kind == PLAN_2D ? span : span * 2) <= kPatientSpan ? FFTW_PATIENT : FFTW_MEASURE;
  PlanningScratch a(span * sizeof(fftwf_complex), shape.inAlignment);
  if (!a.start) return nullptr;
  auto* c = static_cast<fftwf_complex*>(a.start);
  int n[1] = {shape.n};
  fftwf_plan plan = nullptr;
  if (shape.kind == PLAN_2D) {
    plan = fftwf_plan_dft_2d(shape.howmany, shape.n, c, c, shape.sign, rigour);
  } else if (shape.kind == PLAN_LINES) {
    plan = fftwf_plan_many_dft(1, n, shape.howmany, c, nullptr, shape.stride, shape.dist, c, nullptr, shape.stride,
                               shape.dist, shape.sign, rigour);
  } else {
    const size_t outSpan = (size_t)shape.outDist * (shape.howmany - 1) + shape.n;
    PlanningScratch b(outSpan * sizeof(float), shape.outAlignment);
    if (!b.start) return nullptr;
    plan = fftwf_plan_many_dft_c2r(1, n, shape.howmany, c, nullptr, shape.stride, shape.dist,
                                   static_cast<float*>(b.start), nullptr, 1, shape.outDist, rigour);
  }
  if (plan) PlanCache().push_back({shape, plan});
  return plan;
}

// One 1-D pass over lines of an array in blocks (the parts the pass is split into: block k
// of p takes lines (k - 1) x lines / p to k x lines / p - 1), each block one plan made
// beforehand; the fork's parts share the blocks out.
constexpr LONG kMostBlocks = 64;
struct LinePass {
  fftwf_complex* array;
  float* out;  // the real lines of a pass that ends real
  LONG lines, lineStep, outStep;
  LONG blocks;
  fftwf_plan plans[kMostBlocks];
};

void LineBlock(const LinePass* p, LONG block) {
  const LONG from = block * p->lines / p->blocks, to = (block + 1) * p->lines / p->blocks;
  if (from >= to || !p->plans[block]) return;
  fftwf_complex* in = p->array + (size_t)from * p->lineStep;
  if (p->out) fftwf_execute_dft_c2r(p->plans[block], in, p->out + (size_t)from * p->outStep);
  else fftwf_execute_dft(p->plans[block], in, in);
}

void LinePart(LONG part, LONG parts, void* data) {
  auto* p = static_cast<LinePass*>(data);
  for (LONG b = (part - 1) * p->blocks / parts; b < part * p->blocks / parts; ++b) LineBlock(p, b);
}

// lines lines of n values at stride apart, line starts step apart; with out, each line is a
// half spectrum turned into n real values at out, outStep apart.
bool RunLines(fftwf_complex* a, float* out, int n, int stride, LONG step, LONG outStep, LONG lines, int sign,
              LONG parts) {
  LinePass p{};
  p.array = a;
  p.out = out;
  p.lines = lines;
  p.lineStep = step;
  p.outStep = outStep;
  p.blocks = std::max<LONG>(1, std::min(parts, std::min(lines, kMostBlocks)));
  const int kind = out ? PLAN_REAL_LINES : PLAN_LINES;
  for (LONG b = 0; b < p.blocks; ++b) {
    const LONG from = b * lines / p.blocks, to = (b + 1) * lines / p.blocks;
    if (from >= to) continue;
    p.plans[b] = FindPlan({kind, n, (int)(to - from), stride, (int)step, (int)outStep, sign, 0, 0},
                          a + (size_t)from * step, out ? out + (size_t)from * outStep : nullptr);
    if (!p.plans[b]) return false;
  }
  if (p.blocks == 1) LineBlock(&p, 0);
  else MPForkQk(LinePart, &p, p.blocks);
  return true;
}

LONG PartsFor(LONG width, LONG height) { return width * height / 4096 + 1; }

// The unnormalised forward 2-D transform in place: every row, then every column; a small
// array is one part, and one 2-D plan does both passes.
bool Forward2D(float* data, LONG width, LONG height) {
  auto* a = reinterpret_cast<fftwf_complex*>(data);
  const LONG parts = PartsFor(width, height);
  if (parts == 1) {
    fftwf_plan plan = FindPlan({PLAN_2D, (int)width, (int)height, 0, 0, 0, FFTW_FORWARD, 0, 0}, a, nullptr);
    if (!plan) return false;
    fftwf_execute_dft(plan, a, a);
    return true;
  }
  return RunLines(a, nullptr, (int)width, 1, width, 0, height, FFTW_FORWARD, parts) &&
         RunLines(a, nullptr, (int)height, (int)width, 1, 0, width, FFTW_FORWARD, parts);
}

// The imaginary part of the unnormalised inverse of the spectrum z (width x height complex),
// for the first rows: it is the real inverse of the Hermitian part of -i z, so half the
// spectrum goes through the columns (complex) and then the rows (half spectrum to real).
// half holds height x (width / 2 + 1) complex values, out rows x width floats.
bool InverseImaginary(const float* z, float* half, float* out, LONG width, LONG height, LONG rows) {
  const LONG wh = width / 2 + 1;
  for (LONG k1 = 0; k1 < height; ++k1) {
    const LONG m1 = k1 ? height - k1 : 0;
    const float* row = z + 2 * (size_t)k1 * width;
    const float* mirror = z + 2 * (size_t)m1 * width;
    float* h = half + 2 * (size_t)k1 * wh;
    for (LONG k2 = 0; k2 < wh; ++k2) {
      const LONG m2 = k2 ? width - k2 : 0;
      const float* p = row + 2 * k2;
      const float* q = mirror + 2 * m2;
      h[2 * k2] = 0.5f * (p[1] + q[1]);
      h[2 * k2 + 1] = 0.5f * (q[0] - p[0]);
    }
  }
  auto* c = reinterpret_cast<fftwf_complex*>(half);
  const LONG parts = PartsFor(width, height);
  return RunLines(c, nullptr, (int)height, (int)wh, 1, 0, wh, FFTW_BACKWARD, parts) &&
         RunLines(c, out, (int)width, 1, wh, width, rows, FFTW_BACKWARD, parts);
}

// --- Pixels ---------------------------------------------------------------------------------

LONG RoundHalfAway(double v) { return (LONG)std::round(v); }

// A rectangle's luminances read from the frame, edge pixels repeated outside it and rows
// taken through the field.
struct AreaReader {
  const QkBitmap* frame;
  LONG mask, offset;

  const UBYTE* Row(LONG y) const {
    return frame->base + (size_t)MatcherFieldRow(y, frame->height, mask, offset) * frame->rowBytes;
  }
  // The luminances of columns x .. x + n - 1 of a row into out, edge pixels repeated.
  void Luminances(const UBYTE* row, LONG x, LONG n, float* out) const {
    const LONG last = frame->width - 1;
    LONG i = 0;
    for (; i < n && x + i < 0; ++i) out[i] = Luminance(row);
    const LONG inside = std::min(n, last - x + 1);
    const UBYTE* p = row + (size_t)(x + i) * 4;
    for (; i < inside; ++i, p += 4) out[i] = Luminance(p);
    const float edge = Luminance(row + (size_t)last * 4);
    for (; i < n; ++i) out[i] = edge;
  }
  // MatcherLuminance in floats.
  static float Luminance(const UBYTE* p) {
    constexpr float r = (float)(0.299 / 255), g = (float)(0.587 / 255), b = (float)(0.114 / 255), a = 1.0f / 255;
    return (r * p[1] + g * p[2] + b * p[3]) * (a * p[0]);
  }
};

bool Usable(const QkBitmap* frame) {
  return frame && frame->base && frame->depth == 32 && frame->width > 0 && frame->height > 0;
}

// The parabola through a, b, c at -1, 0, +1: its vertex position and value (a flat one: 0, b).
void Vertex(double a, double b, double c, double* position, double* value) {
  const double k = (a + c) / 2 - b;
  if (k == 0) {
    *position = 0;
    *value = b;
    return;
  }
  const double t = -(c - a) / (4 * k);
  *position = t;
  *value = b + ((c - a) / 2) * t + k * t * t;
}

}  // namespace

LONG MatcherTransformSize(LONG searchSize, LONG patternSize) {
  LONG n = searchSize + patternSize + 1;
  if (n < 1) n = 1;
  for (;; ++n) {
    LONG m = n;
    for (LONG f = 2; f <= 37 && m > 1; ++f)
      while (m % f == 0) m /= f;
    if (m == 1) break;
  }
  return n < 8 ? 8 : n;
}

double MatcherLuminance(const UBYTE* p) {
  return (0.299 * p[1] + 0.587 * p[2] + 0.114 * p[3]) / 255.0 * p[0] / 255.0;
}

LONG MatcherFieldRow(LONG y, LONG height, LONG mask, LONG offset) {
  if (y >= height) y = height - 1;
  if (y < 0) y = 0;
  LONG row = (y & mask) | offset;
  while (row >= height) row -= 2;
  // A frame of one line has no second field: that line it is.
  return row < 0 ? 0 : row;
}

void PatternMatcher::Init() {
  memset(this, 0, sizeof *this);
  fieldMask = -1;
}

void PatternMatcher::Free() {
  FreeMemoryQk(block);
  block = nullptr;
  reference = search = nullptr;
  capacity = 0;
  patternWidth = patternHeight = searchWidth = searchHeight = 0;
  width = height = 0;
}

void PatternMatcher::SetField(LONG fieldOrder, double time) {
  const double fraction = time - std::floor(time);
  if (fieldOrder == 1) {
    fieldMask = ~1;
    fieldOffset = fraction > 0.49 ? 1 : 0;
  } else if (fieldOrder == 2) {
    fieldMask = ~1;
    fieldOffset = fraction <= 0.49 ? 1 : 0;
  } else {
    fieldMask = -1;
    fieldOffset = 0;
  }
}

LONG PatternMatcher::IsPreparedFor(LONG pw, LONG ph, LONG sw, LONG sh) const {
  return reference && pw == patternWidth && ph == patternHeight && sw == searchWidth && sh == searchHeight;
}

namespace {

// Sizes the arrays for the boxes; fresh is set when they were (re)allocated or the sizes
// changed, so that nothing of an old reference may be blended in.
bool SizeArrays(PatternMatcher* m, LONG pw, LONG ph, LONG sw, LONG sh, bool* fresh) {
  if (pw < 1 || ph < 1 || sw < 0 || sh < 0) return false;
  const LONG w = MatcherTransformSize(sw, pw), h = MatcherTransformSize(sh, ph);
  const int64_t n = (int64_t)w * h;
  if (n > 0x4000000) return false;
  *fresh = !m->IsPreparedFor(pw, ph, sw, sh);
  if (!m->block || n > m->capacity) {
    // Both arrays start on a 64-byte boundary, so their lines share alignments and plans.
    // Behind them the inverse's scratch: a half spectrum and the real rows.
    const int64_t cap = (n + 7) & ~(int64_t)7;
    void* block = AllocMemoryQk((size_t)(4 * cap * 2 * sizeof(float) + 64), 0);
    if (!block) return false;
    FreeMemoryQk(m->block);
    m->block = block;
    auto* base = reinterpret_cast<float*>(((uintptr_t)block + 63) & ~(uintptr_t)63);
    m->reference = base;
    m->search = base + 2 * cap;
    m->capacity = (LONG)cap;
    *fresh = true;
  }
  m->patternWidth = pw, m->patternHeight = ph;
  m->searchWidth = sw, m->searchHeight = sh;
  m->width = w, m->height = h;
  return true;
}

// The pattern centred on (x, y) into the array, reversed (pixel (i, j) at N - 1 - (i width
// + j)) as (1, -2L), zero elsewhere; the sum of L squared.
bool PatternOffFrame(const QkBitmap* frame, double x, double y, LONG pw, LONG ph) {
  const LONG left = RoundHalfAway(x) - pw / 2, top = RoundHalfAway(y) - ph / 2;
  return left >= frame->width || top >= frame->height || left + pw - 1 < 0 || top + ph - 1 < 0;
}

// Forgets the reference after a failure part way (the arrays may hold anything).
LONG Unprepared(PatternMatcher* m) {
  m->patternWidth = m->patternHeight = m->searchWidth = m->searchHeight = 0;
  return 0;
}

double Extract(const PatternMatcher* m, const QkBitmap* frame, double x, double y, float* out) {
  const LONG left = RoundHalfAway(x) - m->patternWidth / 2, top = RoundHalfAway(y) - m->patternHeight / 2;
  const size_t n = (size_t)m->width * m->height;
  memset(out, 0, n * 2 * sizeof(float));
  const AreaReader read{frame, m->fieldMask, m->fieldOffset};
  double sum = 0;
  std::vector<float> line((size_t)m->patternWidth);
  for (LONG i = 0; i < m->patternHeight; ++i) {
    read.Luminances(read.Row(top + i), left, m->patternWidth, line.data());
    for (LONG j = 0; j < m->patternWidth; ++j) {
      const float l = line[(size_t)j];
      float* v = out + 2 * (n - 1 - ((size_t)i * m->width + j));
      v[0] = 1.0f;
      v[1] = -2.0f * l;
      sum += (double)l * l;
    }
  }
  return sum;
}

}  // namespace

LONG PatternMatcher::SetReference(const QkBitmap* frame, double x, double y, LONG pw, LONG ph, LONG sw, LONG sh) {
  if (!Usable(frame) || PatternOffFrame(frame, x, y, pw, ph)) return 0;
  bool fresh = false;
  if (!SizeArrays(this, pw, ph, sw, sh, &fresh)) return 0;
  const double sum = Extract(this, frame, x, y, reference);
  fracX = x - RoundHalfAway(x);
  fracY = y - RoundHalfAway(y);
  energy = sum / ((double)pw * ph);
  if (!Forward2D(reference, width, height)) return Unprepared(this);
  const size_t n = (size_t)width * height;
  const float scale = 1.0f / (float)n;
  for (size_t i = 0; i < 2 * n; ++i) reference[i] *= scale;
  return 1;
}

LONG PatternMatcher::BlendReference(const QkBitmap* frame, double weight, double x, double y, LONG pw, LONG ph,
                                    LONG sw, LONG sh) {
  if (!Usable(frame) || weight == 0 || PatternOffFrame(frame, x, y, pw, ph)) return 0;
  bool fresh = false;
  // What is blended must be a reference of the same boxes.
  if (!SizeArrays(this, pw, ph, sw, sh, &fresh)) return 0;
  if (fresh || weight >= 1) return SetReference(frame, x, y, pw, ph, sw, sh);
  const double sum = Extract(this, frame, x, y, search);
  fracX = (x - RoundHalfAway(x)) * weight + fracX * (1 - weight);
  fracY = (y - RoundHalfAway(y)) * weight + fracY * (1 - weight);
  energy = weight * sum / ((double)pw * ph) + (1 - weight) * energy;
  if (!Forward2D(search, width, height)) return Unprepared(this);
  const size_t n = (size_t)width * height;
  const float a = (float)(weight / (double)n), b = (float)(1 - weight);
  for (size_t i = 0; i < 2 * n; ++i) reference[i] = search[i] * a + reference[i] * b;
  return 1;
}

double PatternMatcher::Search(const QkBitmap* frame, double* x, double* y, LONG sw, LONG sh) {
  // The arrays hold a reference for the search area it was prepared with; that is the area.
  if (!reference || patternWidth < 1 || !Usable(frame) || !x || !y) return 0.0;
  (void)sw, (void)sh;
  sw = searchWidth, sh = searchHeight;
  const LONG pw = patternWidth, ph = patternHeight;
  // 1.
  const LONG cx = RoundHalfAway(*x), cy = RoundHalfAway(*y);
  const LONG left = cx - pw / 2 - sw / 2, top = cy - sh / 2 - ph / 2;
  const LONG right = left + sw + pw - 1, bottom = top + ph + sh - 1;
  if (left >= frame->width || top >= frame->height || right < 0 || bottom < 0) return 0.0;
  // 2.
  const LONG w = width;
  const size_t n = (size_t)width * height;
  float* half = search + 2 * (size_t)capacity;
  float* scores = half + 2 * (size_t)capacity;
  // Only the zeros around the area are written: the first row, each row's first value and
  // its end, the rows below.
  const LONG areaW = pw + sw, areaH = ph + sh;
  memset(search, 0, (size_t)w * 2 * sizeof(float));
  const AreaReader read{frame, fieldMask, fieldOffset};
  for (LONG a = 0; a < areaH; ++a) {
    float* line = search + 2 * (size_t)(a + 1) * w;
    line[0] = line[1] = 0;
    float* row = line + 2;
    float* lum = scores;  // free until the inverse
    read.Luminances(read.Row(top + a), left, areaW, lum);
    for (LONG b = 0; b < areaW; ++b) {
      const float l = lum[b];
      row[2 * b] = -l;
      row[2 * b + 1] = -l * l;
    }
    memset(row + 2 * areaW, 0, (size_t)(w - 1 - areaW) * 2 * sizeof(float));
  }
  memset(search + 2 * (size_t)(areaH + 1) * w, 0, (size_t)(height - 1 - areaH) * w * 2 * sizeof(float));
  // 3.
  if (!Forward2D(search, width, height)) return 0.0;
  for (size_t i = 0; i < n; ++i) {
    const float sr = search[2 * i], si = search[2 * i + 1];
    const float rr = reference[2 * i], ri = reference[2 * i + 1];
    search[2 * i] = sr * rr - si * ri;
    search[2 * i + 1] = sr * ri + si * rr;
  }
  if (!InverseImaginary(search, half, scores, width, height, sh + 1)) return 0.0;
  // Placement (column, row) of the pattern in the area scores energy sum - SSD.
  auto at = [&](LONG row, LONG column) -> double { return scores[(size_t)row * w + column]; };

  // 4. Interior cells (all eight neighbours are placements) as far from the prediction on
  // each side.
  const LONG reachX = std::min(sw / 2 - 1, sw - 1 - sw / 2), reachY = std::min(sh / 2 - 1, sh - 1 - sh / 2);
  if (reachX < 0 || reachY < 0) return 0.0;
  const LONG x0 = sw / 2 - reachX, x1 = sw / 2 + reachX, y0 = sh / 2 - reachY, y1 = sh / 2 + reachY;
  struct Best {
    double value = 0;
    LONG count = 0;
    double sumColumns = 0, sumRows = 0;
    LONG column = 0, row = 0;
    void Take(double v, LONG c, LONG r) {
      if (count == 0 || v > value) {
        value = v, count = 1, sumColumns = c, sumRows = r, column = c, row = r;
      } else if (v == value) {
        ++count, sumColumns += c, sumRows += r;
      }
    }
  } local, overall;
  double smallest = 0;
  bool any = false;
  for (LONG r = y0; r <= y1; ++r)
    for (LONG c = x0; c <= x1; ++c) {
      const double v = at(r, c);
      overall.Take(v, c, r);
      if (!any || v < smallest) smallest = v;
      any = true;
    }
  auto isPeak = [&](LONG r, LONG c, double v) {
    for (LONG dr = -1; dr <= 1; ++dr)
      for (LONG dc = -1; dc <= 1; ++dc)
        if ((dr || dc) && at(r + dr, c + dc) > v) return false;
    return true;
  };
  // The best local maximum is the overall one when that is a peak (equal ones counted); only
  // otherwise is every cell that might beat the best so far looked at.
  for (LONG r = y0; any && r <= y1; ++r)
    for (LONG c = x0; c <= x1; ++c)
      if (at(r, c) == overall.value && isPeak(r, c, overall.value)) local.Take(overall.value, c, r);
  if (!local.count)
    for (LONG r = y0; any && r <= y1; ++r)
      for (LONG c = x0; c <= x1; ++c) {
        const double v = at(r, c);
        if ((local.count == 0 || v >= local.value) && isPeak(r, c, v)) local.Take(v, c, r);
      }
  // A uniform area scores the same everywhere, but for the float rounding of the
  // transforms: differences that small are no peak.
  const double area = (double)pw * ph;
  if (!any || overall.value - smallest <= kFlatTolerance * area) return 0.0;
  const Best& best = local.count ? local : overall;
  // 5.
  double c = 0.03125 / (energy - best.value / area + 0.03125);
  if (!(c > 0)) c = 0;
  if (c > 1) c = 1;
  // 6.
  if (best.count > 1) {
    *x = best.sumColumns / best.count + cx - sw / 2 + fracX;
    *y = best.sumRows / best.count + cy - sh / 2 + fracY;
    return c;
  }
  // 7.
  const LONG px = best.column, py = best.row;
  double v[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) v[i][j] = at(py - 1 + i, px - 1 + j);
  double columnTops[3], rowTops[3], unused;
  for (int j = 0; j < 3; ++j) Vertex(v[0][j], v[1][j], v[2][j], &unused, &columnTops[j]);
  for (int i = 0; i < 3; ++i) Vertex(v[i][0], v[i][1], v[i][2], &unused, &rowTops[i]);
  double dx = 0, dy = 0;
  Vertex(columnTops[0], columnTops[1], columnTops[2], &dx, &unused);
  Vertex(rowTops[0], rowTops[1], rowTops[2], &dy, &unused);
  // 8.
  if (std::fabs(dx) <= 1 && std::fabs(dy) <= 1) {
    *x = cx + px + dx - sw / 2 + fracX;
    *y = cy + py + dy - sh / 2 + fracY;
  } else {
    *x = cx + px - sw / 2 + fracX;
    *y = cy + py - sh / 2 + fracY;
  }
  return c;
}
