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
// for the run; executing a plan on another array of the same alignment is what FFTW allows
// from any thread, so the forked parts share them.
struct PlanEntry {
  int kind;  // 0 one row or column, 1 the whole 2-D array
  int n0, n1;
  int stride;
  int sign;
  int alignment;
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

fftwf_plan FindPlan(int kind, int n0, int n1, int stride, int sign, fftwf_complex* at) {
  const int alignment = fftwf_alignment_of(reinterpret_cast<float*>(at));
  for (const PlanEntry& e : PlanCache())
    if (e.kind == kind && e.n0 == n0 && e.n1 == n1 && e.stride == stride && e.sign == sign && e.alignment == alignment)
      return e.plan;
  // Estimated plans leave the array as it is, so the live one serves for planning.
  fftwf_plan plan = nullptr;
  if (kind == 1) {
    plan = fftwf_plan_dft_2d(n0, n1, at, at, sign, FFTW_ESTIMATE);
  } else {
    int n[1] = {n0};
    plan = fftwf_plan_many_dft(1, n, 1, at, nullptr, stride, 0, at, nullptr, stride, 0, sign, FFTW_ESTIMATE);
  }
  if (plan) PlanCache().push_back({kind, n0, n1, stride, sign, alignment, plan});
  return plan;
}

// One 1-D pass over every row (or column) of the array, forked into parts that each take a
// run of rows (columns); the plans of every alignment the lines start at are made first.
struct LinePass {
  fftwf_complex* array;
  LONG lines;       // rows or columns
  LONG lineStep;    // complex values from one line's start to the next's
  int alignments[8];
  fftwf_plan plans[8];
  int planCount;
};

fftwf_plan PlanFor(const LinePass* p, fftwf_complex* at) {
  const int alignment = fftwf_alignment_of(reinterpret_cast<float*>(at));
  for (int i = 0; i < p->planCount; ++i)
    if (p->alignments[i] == alignment) return p->plans[i];
  return nullptr;
}

void LinePart(LONG part, LONG parts, void* data) {
  auto* p = static_cast<LinePass*>(data);
  const LONG from = (part - 1) * p->lines / parts, to = part * p->lines / parts;
  for (LONG i = from; i < to; ++i) {
    fftwf_complex* at = p->array + (size_t)i * p->lineStep;
    if (fftwf_plan plan = PlanFor(p, at)) fftwf_execute_dft(plan, at, at);
  }
}

// rows: each row of width values; else each column of height values (stride width).
bool RunLines(fftwf_complex* a, LONG width, LONG height, int sign, bool rows, LONG parts) {
  LinePass p{};
  p.array = a;
  p.lines = rows ? height : width;
  p.lineStep = rows ? width : 1;
  const int n = rows ? width : height, stride = rows ? 1 : width;
  for (LONG i = 0; i < p.lines; ++i) {
    fftwf_complex* at = a + (size_t)i * p.lineStep;
    if (PlanFor(&p, at)) continue;
    if (p.planCount == 8) return false;
    fftwf_plan plan = FindPlan(0, n, 0, stride, sign, at);
    if (!plan) return false;
    p.alignments[p.planCount] = fftwf_alignment_of(reinterpret_cast<float*>(at));
    p.plans[p.planCount++] = plan;
  }
  MPForkQk(LinePart, &p, parts);
  return true;
}

// The unnormalised 2-D transform, in place: forward runs the rows, then the columns; the
// inverse the columns, then the rows. A small array is one part, and one 2-D plan does both
// passes at once.
bool Transform2D(float* data, LONG width, LONG height, int sign) {
  auto* a = reinterpret_cast<fftwf_complex*>(data);
  const LONG parts = width * height / 4096 + 1;
  if (parts == 1) {
    fftwf_plan plan = FindPlan(1, height, width, 0, sign, a);
    if (!plan) return false;
    fftwf_execute_dft(plan, a, a);
    return true;
  }
  const bool rowsFirst = sign == FFTW_FORWARD;
  return RunLines(a, width, height, sign, rowsFirst, parts) && RunLines(a, width, height, sign, !rowsFirst, parts);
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
  float At(const UBYTE* row, LONG x) const {
    if (x < 0) x = 0;
    if (x >= frame->width) x = frame->width - 1;
    return (float)MatcherLuminance(row + (size_t)x * 4);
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
    const int64_t cap = (n + 7) & ~(int64_t)7;
    void* block = AllocMemoryQk((size_t)(2 * cap * 2 * sizeof(float) + 64), 0);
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
  for (LONG i = 0; i < m->patternHeight; ++i) {
    const UBYTE* row = read.Row(top + i);
    for (LONG j = 0; j < m->patternWidth; ++j) {
      const float l = read.At(row, left + j);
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
  if (!Transform2D(reference, width, height, FFTW_FORWARD)) return Unprepared(this);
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
  if (!Transform2D(search, width, height, FFTW_FORWARD)) return Unprepared(this);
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
  memset(search, 0, n * 2 * sizeof(float));
  const AreaReader read{frame, fieldMask, fieldOffset};
  for (LONG a = 0; a < ph + sh; ++a) {
    float* row = search + 2 * ((size_t)(a + 1) * w + 1);
    const UBYTE* pixels = read.Row(top + a);
    for (LONG b = 0; b < pw + sw; ++b) {
      const float l = read.At(pixels, left + b);
      row[2 * b] = -l;
      row[2 * b + 1] = -l * l;
    }
  }
  // 3.
  if (!Transform2D(search, width, height, FFTW_FORWARD)) return 0.0;
  for (size_t i = 0; i < n; ++i) {
    const float sr = search[2 * i], si = search[2 * i + 1];
    const float rr = reference[2 * i], ri = reference[2 * i + 1];
    search[2 * i] = sr * rr - si * ri;
    search[2 * i + 1] = sr * ri + si * rr;
  }
  if (!Transform2D(search, width, height, FFTW_BACKWARD)) return 0.0;
  // Placement (column, row) of the pattern in the area scores energy sum - SSD.
  auto at = [&](LONG row, LONG column) -> double { return search[2 * ((size_t)row * w + column) + 1]; };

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
      bool peak = true;
      for (LONG dr = -1; dr <= 1 && peak; ++dr)
        for (LONG dc = -1; dc <= 1; ++dc)
          if ((dr || dc) && at(r + dr, c + dc) > v) {
            peak = false;
            break;
          }
      if (peak) local.Take(v, c, r);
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
