// The polygon scan converter and paths: coverage of hand-worked polygons, exact area
// against an independent per-pixel clip, bands on 1 and N threads, budgets, flattening,
// the inside test and the hit tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

#include "engine/brush.h"
#include "engine/scanconvert.h"
#include "qk_drive.h"
#include "qk_private_base.h"
#include "qklib.h"
#include "support/testenv.h"

namespace {

// What a fill wrote: coverage and the number of calls per pixel.
struct Canvas {
  LONG width, height;
  std::vector<double> cover;
  std::vector<int> calls;
  Canvas(LONG w, LONG h) : width(w), height(h), cover((size_t)w * h, 0.0), calls((size_t)w * h, 0) {}
  double at(LONG x, LONG y) const { return cover[(size_t)y * width + x]; }
};

// Canvas pixels are offset so that fills with negative coordinates can be recorded.
constexpr LONG kOrigin = 0;

void RecordPixel(Path* path, LONG x, LONG y, double c) {
  auto* canvas = static_cast<Canvas*>(path->userData[0]);
  x -= kOrigin;
  y -= kOrigin;
  ASSERT_TRUE(x >= 0 && y >= 0 && x < canvas->width && y < canvas->height) << x << "," << y;
  size_t i = (size_t)y * canvas->width + x;
  canvas->cover[i] = c;
  canvas->calls[i] += 1;
}

void Record(Path* path, LONG y, const PathSpan* spans, LONG n) {
  for (LONG i = 0; i < n; ++i) {
    ASSERT_GT(spans[i].count, 0);
    for (LONG x = spans[i].x; x < spans[i].x + spans[i].count; ++x) RecordPixel(path, x, y, spans[i].coverage);
  }
}

using Poly = std::vector<std::pair<double, double>>;

Path* MakePath(const std::vector<Poly>& contours, bool aa) {
  Path* p = PathNew();
  for (const Poly& c : contours)
    for (size_t i = 0; i < c.size(); ++i)
      PathAddPoint(p, c[i].first, c[i].second, PATH_KIND_STRAIGHT, (UBYTE)(i == 0 ? PATH_POINT_CONTOUR_START : 0));
  p->flags = PATH_CLOSED | (aa ? (ULONG)PATH_ANTIALIAS : 0u);
  p->spanCallback = Record;
  return p;
}

// Fills into a fresh canvas; every pixel must be called at most once.
void Fill(Canvas& canvas, const std::vector<Poly>& contours, bool aa, bool bands = false, LONG budget = 0,
          int* result = nullptr) {
  Path* p = MakePath(contours, aa);
  p->userData[0] = &canvas;
  ASSERT_EQ(PathInitRect(p, canvas.width, canvas.height, bands ? 1 : 0), 1);
  int r = PathFill(p, 0, canvas.height - 1, budget);
  if (result) *result = r;
  PathFree(p);
  for (size_t i = 0; i < canvas.calls.size(); ++i) ASSERT_LE(canvas.calls[i], 1) << "pixel " << i << " written twice";
}

Poly Rect(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

// Exact area of a polygon inside the unit pixel (x, y): Sutherland-Hodgman against the
// pixel square, then the shoelace formula. Independent of the converter.
double PixelArea(const Poly& poly, LONG px, LONG py) {
  Poly cur = poly;
  auto clip = [&](auto inside, auto cross) {
    Poly out;
    for (size_t i = 0; i < cur.size(); ++i) {
      auto a = cur[i], b = cur[(i + 1) % cur.size()];
      bool ia = inside(a), ib = inside(b);
      if (ia) out.push_back(a);
      if (ia != ib) out.push_back(cross(a, b));
    }
    cur = out;
  };
  auto atX = [](double x) {
    return [x](std::pair<double, double> a, std::pair<double, double> b) {
      double t = (x - a.first) / (b.first - a.first);
      return std::make_pair(x, a.second + t * (b.second - a.second));
    };
  };
  auto atY = [](double y) {
    return [y](std::pair<double, double> a, std::pair<double, double> b) {
      double t = (y - a.second) / (b.second - a.second);
      return std::make_pair(a.first + t * (b.first - a.first), y);
    };
  };
  clip([&](auto p) { return p.first >= px; }, atX(px));
  clip([&](auto p) { return p.first <= px + 1; }, atX(px + 1));
  clip([&](auto p) { return p.second >= py; }, atY(py));
  clip([&](auto p) { return p.second <= py + 1; }, atY(py + 1));
  double a = 0;
  for (size_t i = 0; i < cur.size(); ++i) {
    auto p = cur[i], q = cur[(i + 1) % cur.size()];
    a += p.first * q.second - q.first * p.second;
  }
  return std::fabs(a) / 2;
}

Poly Ellipse(double cx, double cy, double rx, double ry, int n) {
  Poly p;
  for (int i = 0; i < n; ++i) {
    double t = 2 * M_PI * i / n;
    p.push_back({cx + rx * std::cos(t), cy + ry * std::sin(t)});
  }
  return p;
}

Poly RandomPolygon(std::mt19937& rng, int n, double size) {
  std::uniform_real_distribution<double> d(0.5, size - 0.5);
  Poly p;
  for (int i = 0; i < n; ++i) p.push_back({d(rng), d(rng)});
  return p;
}

// ---------------------------------------------------------------------------------------
// Coverage of hand-worked polygons.

struct Expect {
  LONG x, y;
  double coverage;
};

struct CoverageCase {
  const char* name;
  std::vector<Poly> contours;
  bool aa;
  std::vector<Expect> expected;  // every other pixel of the 12 x 12 canvas is 0
};

std::vector<Expect> Block(LONG x0, LONG y0, LONG x1, LONG y1, double c) {
  std::vector<Expect> e;
  for (LONG y = y0; y <= y1; ++y)
    for (LONG x = x0; x <= x1; ++x) e.push_back({x, y, c});
  return e;
}

std::vector<Expect> Join(std::vector<std::vector<Expect>> parts) {
  std::vector<Expect> all;
  for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

std::vector<Expect> RingPixels() {
  std::vector<Expect> e;
  for (LONG y = 1; y <= 8; ++y)
    for (LONG x = 1; x <= 8; ++x)
      if (!(x >= 3 && x <= 6 && y >= 3 && y <= 6)) e.push_back({x, y, 1.0});
  return e;
}

// A parallelogram leaning a quarter pixel per row, edges x = 2 + y / 4 and x = 10 + y / 4
// from y = 0 to 12. Rows 1..11 take the exact-area shortcut with the edges sampled at the
// row's first and last sub-scanline: l0 = 2 + y/4, l1 = l0 + 15/64. Row 4: left edge in
// column 3 from 3.0 to 3.234375 covers 1 - 0.234375 + 0.1171875; right edge in column 11
// covers 0 + 0.1171875; columns 4..10 are full.
std::vector<Expect> LeaningRow4() {
  return Join({{{3, 4, 0.8828125}}, Block(4, 4, 10, 4, 1.0), {{11, 4, 0.1171875}}});
}

std::vector<CoverageCase> CoverageCases() {
  return {
      {"aligned rectangle, exact spans", {Rect(2, 2, 5, 4)}, false, Block(2, 2, 4, 3, 1.0)},
      {"half pixel shift, exact spans cover pixel centres", {Rect(2.5, 2, 5.5, 4)}, false, Block(3, 2, 5, 3, 1.0)},
      // Row 2: each sub-scanline adds 8 to columns 2 and 5 and 16 to 3 and 4; lowered once:
      // 8 x 16 - 1 = 127, 16 x 16 - 1 = 255. Row 3 is a shortcut row: exactly 0.5 and 1.0.
      {"half pixel shift, anti-aliased",
       {Rect(2.5, 2, 5.5, 4)},
       true,
       {{2, 2, 127 / 255.0}, {3, 2, 1.0}, {4, 2, 1.0}, {5, 2, 127 / 255.0}, {2, 3, 0.5}, {3, 3, 1.0}, {4, 3, 1.0}, {5, 3, 0.5}}},
      {"aligned rectangle, anti-aliased", {Rect(2, 2, 5, 4)}, true, Block(2, 2, 4, 3, 1.0)},
      {"nested squares make a ring", {Rect(1, 1, 9, 9), Rect(3, 3, 7, 7)}, false, RingPixels()},
      {"nested squares make a ring, anti-aliased", {Rect(1, 1, 9, 9), Rect(3, 3, 7, 7)}, true, RingPixels()},
      // A quarter pixel wide: 4 sub-pixels on each of 16 sub-scanlines, 64 - 1.
      {"thin vertical sliver, anti-aliased", {Rect(3.25, 1, 3.5, 4)}, true, Block(3, 1, 3, 3, 63 / 255.0)},
      {"thin vertical sliver, exact spans", {Rect(3.25, 1, 3.5, 4)}, false, Block(3, 1, 3, 3, 1.0)},
      // Only the first sub-scanline of row 2: 16, lowered at the 15th: 15.
      {"sliver on a row's first sub-scanline", {Rect(1, 2, 3, 2.0625)}, true, Block(1, 2, 2, 2, 15 / 255.0)},
      // Only the last sub-scanline: its count, not lowered.
      {"sliver on a row's last sub-scanline", {Rect(1, 2.9375, 3, 3)}, true, Block(1, 2, 2, 2, 16 / 255.0)},
      {"polygon beyond the clip is cut at it", {Rect(-5, -5, 3, 2)}, false, Block(0, 0, 2, 1, 1.0)},
      {"anti-aliased polygon beyond the clip", {Rect(9.5, 10, 20, 20)}, true,
       Join({Block(9, 10, 9, 10, 127 / 255.0), Block(10, 10, 11, 10, 1.0), Block(9, 11, 9, 11, 0.5), Block(10, 11, 11, 11, 1.0)})},
      {"empty path fills nothing", {}, true, {}},
      {"degenerate (zero area) polygon fills nothing", {{{2, 2}, {6, 6}, {4, 4}}}, false, {}},
  };
}

TEST(ScanConvert, CoverageOfHandWorkedPolygons) {
  for (const CoverageCase& c : CoverageCases()) {
    SCOPED_TRACE(c.name);
    Canvas canvas(12, 12);
    Fill(canvas, c.contours, c.aa);
    std::vector<double> want(canvas.cover.size(), 0.0);
    for (const Expect& e : c.expected) want[(size_t)e.y * 12 + e.x] = e.coverage;
    for (LONG y = 0; y < 12; ++y)
      for (LONG x = 0; x < 12; ++x) EXPECT_DOUBLE_EQ(canvas.at(x, y), want[(size_t)y * 12 + x]) << "pixel " << x << "," << y;
  }
}

TEST(ScanConvert, LeaningParallelogramRowsUseExactArea) {
  Canvas canvas(24, 14);
  Fill(canvas, {{{2, 0}, {10, 0}, {13, 12}, {5, 12}}}, true);
  for (const Expect& e : LeaningRow4()) EXPECT_DOUBLE_EQ(canvas.at(e.x, e.y), e.coverage) << e.x;
  EXPECT_EQ(canvas.at(2, 4), 0.0);
  EXPECT_EQ(canvas.at(12, 4), 0.0);
}

TEST(ScanConvert, AntiAliasedCoverageMatchesExactPixelAreas) {
  struct Shape {
    const char* name;
    Poly poly;
  };
  const std::vector<Shape> shapes = {
      {"circle r 20", Ellipse(25.3, 24.7, 20, 20, 180)},
      {"thin ellipse", Ellipse(30.1, 20.2, 26, 3.5, 120)},
      {"triangle", {{3.2, 4.1}, {45.7, 12.9}, {11.4, 40.3}}},
      {"steep sliver", {{20.0, 1.0}, {21.3, 1.0}, {24.0, 46.0}, {23.1, 46.0}}},
  };
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.name);
    Canvas canvas(56, 50);
    Fill(canvas, {s.poly}, true);
    double sum = 0, worst = 0, area = 0;
    for (LONG y = 0; y < canvas.height; ++y)
      for (LONG x = 0; x < canvas.width; ++x) {
        double exact = PixelArea(s.poly, x, y);
        double d = std::fabs(canvas.at(x, y) - exact);
        sum += d;
        worst = std::max(worst, d);
        area += exact;
      }
    // A 16 x 16 grid is within a sixteenth of a pixel's width per edge crossing.
    EXPECT_LT(worst, 0.13);
    EXPECT_LT(sum / area, 0.02);
  }
}

TEST(ScanConvert, AccumulatorSaturatesInsteadOfWrapping) {
  RowAccumulator acc{};
  ASSERT_TRUE(RowAccumulatorInit(&acc, 4));
  // Seventeen layers over column 1 on every sub-scanline: far more than a byte holds.
  for (int sub = 0; sub < 16; ++sub)
    for (int layer = 0; layer < 17; ++layer) RowAccumulatorAdd(&acc, 16, 32, sub == 15);
  std::vector<std::pair<LONG, LONG>> out;
  RowAccumulatorFlush(&acc, [&](LONG c, LONG n, LONG v) {
    for (LONG i = 0; i < n; ++i) out.push_back({c + i, v});
  });
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], std::make_pair(LONG(1), LONG(255)));
  // Flushing cleared the row.
  RowAccumulatorAdd(&acc, 0, 8, 1);
  out.clear();
  RowAccumulatorFlush(&acc, [&](LONG c, LONG n, LONG v) { out.push_back({c, v}); });
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], std::make_pair(LONG(0), LONG(8)));
  RowAccumulatorFree(&acc);
}

// ---------------------------------------------------------------------------------------
// Bands over the processors.

TEST(ScanConvert, BandSplit) {
  EXPECT_EQ(PathBandCount(0, 99), 5);
  EXPECT_EQ(PathBandCount(0, 100), 6);
  LONG next = 0;
  for (LONG k = 1; k <= 6; ++k) {
    LONG first, last;
    PathBandRows(k, 6, 0, 100, &first, &last);
    EXPECT_EQ(first, next);
    LONG size = last - first + 1;
    EXPECT_TRUE(size == 16 || size == 17) << size;
    next = last + 1;
  }
  EXPECT_EQ(next, 101);
  for (LONG k = 1; k <= 5; ++k) {
    LONG first, last;
    PathBandRows(k, 5, 0, 99, &first, &last);
    EXPECT_EQ(last - first + 1, 20);
  }
}

class ScanConvertThreads : public ::testing::Test {
 protected:
  void TearDown() override {
    QkSetProcessorUseOverrideQk(0);
    QkSetForkModeQk(QK_FORK_PARALLEL);
  }
};

TEST_F(ScanConvertThreads, OneAndManyThreadsGiveTheSameBits) {
  std::mt19937 rng(7);
  std::vector<std::vector<Poly>> shapes = {{RandomPolygon(rng, 40, 300)},
                                           {Ellipse(150.3, 140.6, 140, 120, 300), Ellipse(150, 150, 60, 90, 100)},
                                           {RandomPolygon(rng, 12, 300), Rect(10.5, 3.25, 290.75, 297.5)}};
  for (bool aa : {true, false}) {
    for (size_t i = 0; i < shapes.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "shape " << i << (aa ? " aa" : " exact"));
      QkSetProcessorUseOverrideQk(1);
      Canvas one(300, 300);
      Fill(one, shapes[i], aa, true);
      Canvas plain(300, 300);
      Fill(plain, shapes[i], aa, false);
      QkSetProcessorUseOverrideQk(8);
      Canvas many(300, 300);
      Fill(many, shapes[i], aa, true, true);
      QkSetForkModeQk(QK_FORK_REVERSED);
      Canvas reversed(300, 300);
      Fill(reversed, shapes[i], aa, true);
      QkSetForkModeQk(QK_FORK_PARALLEL);
      EXPECT_TRUE(one.cover == plain.cover);
      EXPECT_TRUE(one.cover == many.cover);
      EXPECT_TRUE(one.cover == reversed.cover);
      EXPECT_TRUE(one.calls == many.calls);
      double total = 0;
      for (double c : one.cover) total += c;
      EXPECT_GT(total, 1000.0);
    }
  }
}

// ---------------------------------------------------------------------------------------
// Budgets.

class ScanConvertBudget : public ::testing::Test {
 protected:
  void SetUp() override { QkSetProcessorUseOverrideQk(1); }
  void TearDown() override {
    QkSetClockQk(QK_CLOCK_REAL, 0);
    QkSetInputPendingQk(-1);
    QkSetProcessorUseOverrideQk(0);
  }
};

TEST_F(ScanConvertBudget, SpentBudgetStopsOnlyWhileInputWaits) {
  for (bool aa : {false, true}) {
    for (bool bands : {false, true}) {
      SCOPED_TRACE(testing::Message() << (aa ? "aa" : "exact") << (bands ? " bands" : ""));
      QkSetClockQk(QK_CLOCK_MANUAL, 5);  // every reading moves the clock 5 ms
      QkSetInputPendingQk(1);
      Canvas cut(40, 200);
      int r = -1;
      Fill(cut, {Ellipse(20, 100, 18.5, 99, 64)}, aa, bands, 3, &r);
      EXPECT_EQ(r, 0);
      EXPECT_EQ(cut.at(20, 195), 0.0) << "rows after the stop are not drawn";
      EXPECT_GT(cut.at(20, 2), 0.0) << "rows before the first check are drawn";

      QkSetInputPendingQk(0);  // time is up, but nothing waits: the fill completes
      Canvas whole(40, 200);
      Fill(whole, {Ellipse(20, 100, 18.5, 99, 64)}, aa, bands, 3, &r);
      EXPECT_EQ(r, 1);
      EXPECT_GT(whole.at(20, 195), 0.0);

      QkSetInputPendingQk(1);  // no budget: never stops
      Canvas unbudgeted(40, 200);
      Fill(unbudgeted, {Ellipse(20, 100, 18.5, 99, 64)}, aa, bands, 0, &r);
      EXPECT_EQ(r, 1);
      EXPECT_TRUE(unbudgeted.cover == whole.cover);
    }
  }
}

// ---------------------------------------------------------------------------------------
// Preparing: extent, pixel bounds, unbounded axes.

TEST(ScanConvert, PrepareGivesExtentAndPixelBounds) {
  Path* p = MakePath({Rect(-3.5, 2.25, 7.75, 9.0)}, true);
  ASSERT_EQ(PathInitRect(p, -1, -1, 0), 1);
  EXPECT_DOUBLE_EQ(p->extent[0], -3.5);
  EXPECT_DOUBLE_EQ(p->extent[1], 2.25);
  EXPECT_DOUBLE_EQ(p->extent[2], 7.75);
  EXPECT_DOUBLE_EQ(p->extent[3], 9.0);
  EXPECT_EQ(p->bounds[0], -4);
  EXPECT_EQ(p->bounds[1], 2);
  EXPECT_EQ(p->bounds[2], 7);
  EXPECT_EQ(p->bounds[3], 8);
  PathFree(p);

  p = MakePath({Rect(-3.5, 2.25, 7.75, 9.0)}, false);
  ASSERT_EQ(PathInitRect(p, 5, 6, 0), 1);  // bounds cut at the clip
  EXPECT_EQ(p->bounds[0], 0);
  EXPECT_EQ(p->bounds[1], 2);
  EXPECT_EQ(p->bounds[2], 4);
  EXPECT_EQ(p->bounds[3], 5);
  PathFree(p);
}

TEST(ScanConvert, UnboundedAxisFillsNegativeCoordinates) {
  std::map<std::pair<LONG, LONG>, double> got;
  Path* p = MakePath({Rect(-3, -2, -1, 0)}, false);
  p->userData[0] = &got;
  p->spanCallback = [](Path* path, LONG y, const PathSpan* spans, LONG n) {
    for (LONG i = 0; i < n; ++i)
      for (LONG x = spans[i].x; x < spans[i].x + spans[i].count; ++x)
        (*static_cast<std::map<std::pair<LONG, LONG>, double>*>(path->userData[0]))[{x, y}] = spans[i].coverage;
  };
  ASSERT_EQ(PathInitRect(p, -1, -1, 0), 1);
  EXPECT_EQ(PathFill(p, p->bounds[1], p->bounds[3], 0), 1);
  PathFree(p);
  std::map<std::pair<LONG, LONG>, double> want = {{{-3, -2}, 1.0}, {{-2, -2}, 1.0}, {{-3, -1}, 1.0}, {{-2, -1}, 1.0}};
  EXPECT_EQ(got, want);
}

TEST(ScanConvert, NonFiniteAndHugeCoordinatesDoNotCrash) {
  const double inf = INFINITY, nan = NAN;
  for (const Poly& poly : std::vector<Poly>{{{nan, 1}, {5, nan}, {3, 8}}, {{-inf, 0}, {inf, 0}, {1e300, 1e300}}, {{1e12, -1e12}, {-1e12, 5}, {3, 1e12}}}) {
    for (bool aa : {false, true}) {
      Canvas canvas(16, 16);
      Fill(canvas, {poly}, aa);
    }
  }
}

TEST(ScanConvert, PreparationOutOfMemoryFailsCleanly) {
  velmotest::TempHome home;
  for (LONG n = 1; n <= 3; ++n) {
    Canvas canvas(20, 20);
    Path* p = MakePath({Ellipse(10, 10, 8, 8, 40)}, true);
    p->userData[0] = &canvas;
    QkFailAllocationQk(n);
    int r = PathInitRect(p, 20, 20, 0);
    QkFailAllocationQk(0);
    if (r) {
      EXPECT_EQ(PathFill(p, 0, 19, 0), 1);
    }
    PathFree(p);
  }
}

// ---------------------------------------------------------------------------------------
// The inside test.

TEST(ScanConvert, ContainsPoint) {
  struct Probe {
    double x, y;
    int inside;
  };
  Path* ring = MakePath({Rect(1, 1, 9, 9), Rect(3, 3, 7, 7)}, false);
  for (const Probe& p : std::vector<Probe>{{1.0, 5.0, 1},  // exactly on the left edge of a span
                                           {9.0, 5.0, 1},
                                           {2.0, 2.0, 1},
                                           {5.0, 5.0, 0},  // the hole
                                           {3.0, 5.0, 1},  // the hole's left edge ends a span
                                           {0.5, 5.0, 0},
                                           {5.0, 9.5, 0},
                                           {5.0, 1.0, 1}}) {
    EXPECT_EQ(PathContainsPoint(ring, p.x, p.y), p.inside) << p.x << "," << p.y;
  }
  PathFree(ring);
  Path* empty = PathNew();
  EXPECT_EQ(PathContainsPoint(empty, 0, 0), 0);
  PathFree(empty);
}

// ---------------------------------------------------------------------------------------
// Flattening.

struct Pt {
  double x, y;
};

std::vector<PathPoint*> Points(Path* p) {
  std::vector<PathPoint*> v;
  for (MinNode* n = p->points.mlh_Head; n->mln_Succ; n = n->mln_Succ) v.push_back(reinterpret_cast<PathPoint*>(n));
  return v;
}

double DistToChord2(double px, double py, const PathPoint* a, const PathPoint* b) {
  double dx = b->x - a->x, dy = b->y - a->y;
  double c = (px - a->x) * dy - (py - a->y) * dx;
  return c * c / (dx * dx + dy * dy);
}

Pt Bezier(Pt p0, Pt c1, Pt c2, Pt p3, double t) {
  double u = 1 - t;
  return {u * u * u * p0.x + 3 * u * u * t * c1.x + 3 * u * t * t * c2.x + t * t * t * p3.x,
          u * u * u * p0.y + 3 * u * u * t * c1.y + 3 * u * t * t * c2.y + t * t * t * p3.y};
}

TEST(PathFlatten, ControlPointsOnTheChordAreNotSplit) {
  Path* p = PathNew();
  PathAddPoint(p, 0, 0, PATH_KIND_STRAIGHT, 0);
  PathPoint* b = PathAddPoint(p, 30, 0, PATH_KIND_CUBIC, 0);
  Points(p)[0]->outX = 30;  // legs along the chord
  b->inX = 30;
  EXPECT_EQ(PathFlatten(p), 1);
  EXPECT_EQ(PathCountPoints(p), 2);
  EXPECT_TRUE(Points(p)[0]->flags & PATH_POINT_CONTOUR_START);
  PathFree(p);
}

TEST(PathFlatten, QuarterEllipseIsSplitUntilFlatAndStaysOnTheCurve) {
  // A quarter of the brush ellipse of radius 50: (50, 0) to (0, 50), tangents 5/3 r.
  const double k = 5.0 / 3.0 * 50;
  Path* p = PathNew();
  PathPoint* a = PathAddPoint(p, 50, 0, PATH_KIND_CUBIC, 0);
  PathPoint* b = PathAddPoint(p, 0, 50, PATH_KIND_CUBIC, 0);
  a->outX = 0, a->outY = k;
  b->inX = -k, b->inY = 0;
  a->value = 0;
  b->value = 1;
  Pt P0{50, 0}, C1{50, k / 3}, C2{k / 3, 50}, P3{0, 50};
  ASSERT_EQ(PathFlatten(p), 1);
  std::vector<PathPoint*> pts = Points(p);
  ASSERT_GT(pts.size(), 4u);
  for (size_t i = 0; i + 1 < pts.size(); ++i) {
    const PathPoint* u = pts[i];
    const PathPoint* w = pts[i + 1];
    EXPECT_LE(DistToChord2(u->x + u->outX / 3, u->y + u->outY / 3, u, w), 0.05);
    EXPECT_LE(DistToChord2(w->x - w->inX / 3, w->y - w->inY / 3, u, w), 0.05);
    EXPECT_EQ(w->kind, PATH_KIND_CUBIC);
    EXPECT_LT(u->value, w->value);
  }
  // Equal halving: the n points are the curve at t = i / (n - 1), values likewise.
  size_t n = pts.size();
  if (((n - 1) & (n - 2)) == 0) {
    for (size_t i = 0; i < n; ++i) {
      Pt q = Bezier(P0, C1, C2, P3, (double)i / (n - 1));
      EXPECT_NEAR(pts[i]->x, q.x, 1e-9);
      EXPECT_NEAR(pts[i]->y, q.y, 1e-9);
    }
  }
  Pt mid = Bezier(P0, C1, C2, P3, 0.5);
  bool found = false;
  for (PathPoint* q : pts)
    if (std::fabs(q->x - mid.x) < 1e-9 && std::fabs(q->y - mid.y) < 1e-9) found = q->value == 0.5;
  EXPECT_TRUE(found) << "the first split is at t = 0.5 with the mean value";
  PathFree(p);
}

TEST(PathFlatten, ClosingSegmentsOfEachContourAreFlattenedOnlyWhenClosed) {
  auto build = [](bool closed) {
    Path* p = PathNew();
    p->flags = closed ? (ULONG)PATH_CLOSED : 0u;
    for (int c = 0; c < 2; ++c) {
      double ox = c * 100;
      PathPoint* s = PathAddPoint(p, ox, 0, PATH_KIND_CUBIC, PATH_POINT_CONTOUR_START);
      PathAddPoint(p, ox + 40, 0, PATH_KIND_STRAIGHT, 0);
      PathAddPoint(p, ox + 40, 40, PATH_KIND_STRAIGHT, 0);
      s->inX = -60;  // the closing segment (40,40) -> (0,0) bulges
      s->inY = 0;
    }
    return p;
  };
  Path* closed = build(true);
  ASSERT_EQ(PathFlatten(closed), 1);
  std::vector<PathPoint*> pts = Points(closed);
  ASSERT_GT(pts.size(), 6u);
  // Inserted points sit between each contour's last point and the next contour's start.
  int starts = 0;
  for (size_t i = 0; i < pts.size(); ++i) {
    if (pts[i]->flags & PATH_POINT_CONTOUR_START) {
      ++starts;
      EXPECT_EQ(pts[i]->x, starts == 1 ? 0.0 : 100.0);
      continue;
    }
    double ox = starts == 1 ? 0 : 100;
    EXPECT_GE(pts[i]->x, ox - 1e-9);
    EXPECT_LE(pts[i]->x, ox + 40 + 1e-9);
  }
  EXPECT_EQ(starts, 2);
  // The closing split runs from the last value (0) to it + 1: the first split point has 0.5
  // and every inserted value lies between.
  bool half = false;
  for (size_t i = 3; pts[i]->x < 100; ++i) {
    EXPECT_GT(pts[i]->value, 0.0);
    EXPECT_LT(pts[i]->value, 1.0);
    half = half || pts[i]->value == 0.5;
  }
  EXPECT_TRUE(half);
  PathFree(closed);
  Path* open = build(false);
  ASSERT_EQ(PathFlatten(open), 1);
  EXPECT_EQ(PathCountPoints(open), 6);
  PathFree(open);
}

// ---------------------------------------------------------------------------------------
// Hit tests with the current brush's dab box.

class PathHit : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = CurrentBrush;
    brush = Brush{};
    brush.maskWidth = brush.maskHeight = 10;
    brush.handleX = brush.handleY = 32768;
    CurrentBrush = &brush;
  }
  void TearDown() override { CurrentBrush = saved; }
  Brush brush;
  Brush* saved = nullptr;
};

TEST_F(PathHit, DabBox) {
  DabBox b = PathDabBox(10, 10, 32768, 32768);
  EXPECT_EQ(b.left, 6);
  EXPECT_EQ(b.right, 6);
  EXPECT_EQ(b.top, 6);
  EXPECT_EQ(b.bottom, 6);
  b = PathDabBox(1, 1, 0, 65536);  // each side at least 2
  EXPECT_EQ(b.left, 2);
  EXPECT_EQ(b.right, 2);
  EXPECT_EQ(b.top, 2);
  EXPECT_EQ(b.bottom, 2);
}

TEST_F(PathHit, SegmentsAndPoints) {
  struct Probe {
    double x, y;
    int hitOpen, hitClosed, hitPoints;
  };
  // An L: (0, 0) down to (0, 40), then right to (40, 40); closing runs back diagonally.
  const std::vector<Probe> probes = {
      {6, 20, 1, 1, 0},     // 6 right of the vertical segment: inside the dab box
      {8, 20, 0, 0, 0},     // 8 right: outside
      {-6, 20, 1, 1, 0},
      {20, 46, 1, 1, 0},    // below the horizontal segment by the box's bottom
      {20, 47, 0, 0, 0},
      {20, 20, 0, 1, 0},    // on the closing diagonal
      {44, 36, 1, 1, 1},    // near the corner point (40, 40)
      {-7, -7, 0, 0, 0},
  };
  for (const Probe& pr : probes) {
    for (bool closed : {false, true}) {
      Path* p = PathNew();
      p->flags = closed ? (ULONG)PATH_CLOSED : 0u;
      PathAddPoint(p, 0, 0, PATH_KIND_STRAIGHT, 0);
      PathAddPoint(p, 0, 40, PATH_KIND_STRAIGHT, 0);
      PathAddPoint(p, 40, 40, PATH_KIND_STRAIGHT, 0);
      EXPECT_EQ(PathHitTest(p, pr.x, pr.y), closed ? pr.hitClosed : pr.hitOpen) << pr.x << "," << pr.y << (closed ? " closed" : " open");
      EXPECT_EQ(PathHitTestPoints(p, pr.x, pr.y), pr.hitPoints) << pr.x << "," << pr.y;
      PathFree(p);
    }
  }
}

TEST_F(PathHit, ZeroLengthSegmentHitsOnItsBox) {
  Path* p = PathNew();
  PathAddPoint(p, 10, 10, PATH_KIND_STRAIGHT, 0);
  PathAddPoint(p, 10, 10, PATH_KIND_STRAIGHT, 0);
  EXPECT_EQ(PathHitTest(p, 16, 16), 1);
  EXPECT_EQ(PathHitTest(p, 17, 10), 0);
  PathFree(p);
}

}  // namespace

namespace {

class PathHitContours : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = CurrentBrush;
    brush = Brush{};
    brush.maskWidth = brush.maskHeight = 4;  // dab box 3 left, 3 right, 3 up, 3 down
    brush.handleX = brush.handleY = 32768;
    CurrentBrush = &brush;
  }
  void TearDown() override { CurrentBrush = saved; }
  Brush brush;
  Brush* saved = nullptr;
};

TEST_F(PathHitContours, EachContourClosesOnItsOwnWhenThePathIsClosed) {
  // Two open "L"s: (0,0)-(0,20)-(20,20) and (100,0)-(100,20)-(120,20). Closed, each gets
  // its diagonal back to its own first point, never a segment between the contours.
  struct Probe {
    double x, y;
    int open, closed;
  };
  for (const Probe& pr : std::vector<Probe>{{10, 10, 0, 1}, {110, 10, 0, 1}, {60, 20, 0, 0}, {60, 10, 0, 0}}) {
    for (bool closed : {false, true}) {
      Path* p = PathNew();
      p->flags = closed ? (ULONG)PATH_CLOSED : 0u;
      for (double ox : {0.0, 100.0}) {
        PathAddPoint(p, ox, 0, PATH_KIND_STRAIGHT, PATH_POINT_CONTOUR_START);
        PathAddPoint(p, ox, 20, PATH_KIND_STRAIGHT, 0);
        PathAddPoint(p, ox + 20, 20, PATH_KIND_STRAIGHT, 0);
      }
      EXPECT_EQ(PathHitTest(p, pr.x, pr.y), closed ? pr.closed : pr.open) << pr.x << "," << pr.y << (closed ? " closed" : " open");
      PathFree(p);
    }
  }
}

}  // namespace

namespace {

struct Call {
  LONG x, y, count;
  double coverage;
  bool operator==(const Call&) const = default;
};
std::vector<Call>* gCalls = nullptr;
void KeepSpans(Path*, LONG y, const PathSpan* spans, LONG n) {
  for (LONG i = 0; i < n; ++i) gCalls->push_back({spans[i].x, y, spans[i].count, spans[i].coverage});
}

// The calls of a fill within rows top..bottom.
std::vector<Call> Calls(const std::vector<Poly>& contours, LONG width, LONG height, LONG top, LONG bottom) {
  std::vector<Call> calls;
  gCalls = &calls;
  Path* p = MakePath(contours, true);
  p->spanCallback = KeepSpans;
  PathInitRect(p, width, height, 0);
  PathFill(p, top, bottom, 0);
  PathFree(p);
  gCalls = nullptr;
  return calls;
}

}  // namespace

// Narrow fills keep their row sums another way than wide ones (densely, and along rows
// where the edges keep their order); both must make the same calls with the same coverage.
// A far speck, on rows not filled, widens the same polygon's fill so that it takes the
// general way.
TEST(ScanConvert, NarrowFillsCallWithTheCoverageOfTheGeneralWay) {
  std::mt19937 rng(7);
  for (int size : {5, 12, 40, 100}) {
    std::uniform_real_distribution<double> d(-size * 0.1, size * 1.1);  // over the clip's edges too
    for (int vertices : {3, 5, 10, 24})
      for (int k = 0; k < 6; ++k) {
        Poly poly;
        for (int i = 0; i < vertices; ++i) poly.push_back({d(rng), d(rng)});
        const Poly speck = {{400, 140}, {400.5, 140}, {400.5, 140.5}};
        const LONG rows = size + size / 5;
        const auto narrow = Calls({poly}, 500, 150, 0, rows);
        const auto wide = Calls({poly, speck}, 500, 150, 0, rows);
        ASSERT_FALSE(narrow.empty());
        ASSERT_EQ(narrow, wide) << size << " px, " << vertices << " vertices, polygon " << k;
      }
  }
}

namespace {

// Splits every edge where it crosses the middle of a pixel row, so that an edge starts in
// every row and no row can take the exact-area shortcut: every row is then sampled on its
// 16 sub-scanlines.
Poly SplitAtRowMiddles(const Poly& poly) {
  Poly out;
  for (size_t i = 0; i < poly.size(); ++i) {
    auto a = poly[i], b = poly[(i + 1) % poly.size()];
    out.push_back(a);
    const double lo = std::min(a.second, b.second), hi = std::max(a.second, b.second);
    std::vector<double> ys;
    for (double y = std::floor(lo) + 0.5; y < hi; y += 1.0)
      if (y > lo) ys.push_back(y);
    if (a.second > b.second) std::reverse(ys.begin(), ys.end());
    for (double y : ys) out.push_back({a.first + (y - a.second) * (b.first - a.first) / (b.second - a.second), y});
  }
  return out;
}

// The sub-scanline coverage worked out directly, one sub-scanline at a time: the crossings
// of every edge (ends truncated to whole sub-scanlines, x = (s - top) x slope + x at top),
// sorted, paired, each span's sub-pixel width added to its columns; the first 15
// sub-scanlines' non-zero counts lowered by 1; every column of the touched range called.
std::map<std::pair<LONG, LONG>, double> SampledCoverage(const std::vector<Poly>& contours, LONG rows) {
  struct E {
    double top, bottom, xTop, slope;
  };
  std::vector<E> edges;
  for (const Poly& c : contours)
    for (size_t i = 0; i < c.size(); ++i) {
      auto a = c[i], b = c[(i + 1) % c.size()];
      if (a.second > b.second) std::swap(a, b);
      const double top = std::floor(a.second * 16), bottom = std::floor(b.second * 16);
      if (top == bottom) continue;
      edges.push_back({top, bottom, a.first * 16, (b.first * 16 - a.first * 16) / (bottom - top)});
    }
  std::map<std::pair<LONG, LONG>, double> out;
  for (LONG y = 0; y < rows; ++y) {
    std::map<LONG, int> early, late;  // sub-pixel width per column
    LONG first = 1 << 30, last = -1;
    for (int t = 0; t < 16; ++t) {
      const LONG s = y * 16 + t;
      std::vector<double> xs;
      for (const E& e : edges)
        if (e.top <= s && s < e.bottom) xs.push_back((s - e.top) * e.slope + e.xTop);
      std::sort(xs.begin(), xs.end());
      for (size_t i = 0; i + 1 < xs.size(); i += 2) {
        const LONG a = (LONG)std::floor(xs[i]), b = (LONG)std::floor(xs[i + 1]);
        if (b <= a) continue;
        first = std::min(first, a / 16);
        last = std::max(last, (b - 1) / 16);
        for (LONG p = a; p < b; ++p) (t == 15 ? late : early)[p / 16] += 1;
      }
    }
    for (LONG c = first; c <= last; ++c) {
      int v = early[c];
      if (v > 0) v -= 1;
      v = std::min(v + late[c], 255);
      out[{c, y}] = v / 255.0;
    }
  }
  return out;
}

}  // namespace

// Rows sampled on their sub-scanlines give exactly the coverage counted sub-pixel by
// sub-pixel, for glyph-like shapes: a square, a triangle, an "o" (two ellipses, even-odd)
// and a star whose edges cross (their order changes within rows).
TEST(ScanConvert, SampledRowsGiveTheCoverageCountedSubPixelBySubPixel) {
  struct Shape {
    const char* name;
    std::vector<Poly> contours;
  };
  Poly star;
  for (int i = 0; i < 5; ++i) {
    const double t = M_PI / 2 + i * 4 * M_PI / 5;
    star.push_back({30.2 + 24 * std::cos(t), 28.9 - 24 * std::sin(t)});
  }
  const std::vector<Shape> shapes = {
      {"square", {Rect(3.3, 2.7, 41.6, 40.1)}},
      {"triangle", {{{3.2, 4.1}, {45.7, 12.9}, {11.4, 40.3}}}},
      {"o", {Ellipse(26.4, 25.1, 21.7, 23.2, 96), Ellipse(26.9, 25.3, 13.1, 16.6, 64)}},
      {"crossing star", {star}},
  };
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.name);
    std::vector<Poly> split;
    for (const Poly& c : s.contours) split.push_back(SplitAtRowMiddles(c));
    Canvas canvas(64, 60);
    Fill(canvas, split, true);
    const auto expected = SampledCoverage(split, canvas.height);
    ASSERT_FALSE(expected.empty());
    for (LONG y = 0; y < canvas.height; ++y)
      for (LONG x = 0; x < canvas.width; ++x) {
        auto it = expected.find({x, y});
        const size_t i = (size_t)y * canvas.width + x;
        if (it == expected.end()) {
          EXPECT_EQ(canvas.calls[i], 0) << x << "," << y;
        } else {
          EXPECT_EQ(canvas.calls[i], 1) << x << "," << y;
          EXPECT_EQ(canvas.cover[i], it->second) << x << "," << y;
        }
      }
  }
}

namespace {

// What the span callback was handed: each call's row and runs.
struct SpanCall {
  LONG y;
  std::vector<PathSpan> spans;
};
std::vector<SpanCall>* gSpanCalls = nullptr;
void KeepSpanCall(Path*, LONG y, const PathSpan* spans, LONG n) { gSpanCalls->push_back({y, std::vector<PathSpan>(spans, spans + n)}); }

std::vector<SpanCall> SpanCalls(const std::vector<Poly>& contours, bool aa, LONG width, LONG height, bool bands) {
  std::vector<SpanCall> calls;
  gSpanCalls = &calls;
  Path* p = MakePath(contours, aa);
  p->spanCallback = KeepSpanCall;
  PathInitRect(p, width, height, bands ? 1 : 0);
  PathFill(p, 0, height - 1, 0);
  PathFree(p);
  gSpanCalls = nullptr;
  return calls;
}

}  // namespace

// The writer gets a row's runs at once, left to right: a comb of 300 teeth gives rows of
// more runs than one call holds, and each row must still come whole and in order, with what
// filling each tooth on its own gives.
TEST(ScanConvert, SpansComeRowByRowLeftToRightAndWhole) {
  constexpr LONG kWidth = 640, kHeight = 6;
  for (bool aa : {false, true}) {
    SCOPED_TRACE(aa ? "anti-aliased" : "exact");
    std::vector<Poly> teeth;
    // Anti-aliased teeth straddle two columns (0.75 and 0.25 of each): two runs a tooth.
    const double offset = aa ? 0.25 : 0.0;
    for (int i = 0; i < 300; ++i) teeth.push_back(Rect(2 * i + offset, 1, 2 * i + 1 + offset, 5));
    const auto calls = SpanCalls(teeth, aa, kWidth, kHeight, false);
    ASSERT_FALSE(calls.empty());
    std::map<std::pair<LONG, LONG>, double> got;
    LONG lastY = -1, lastEnd = 0, runsOfRow = 0, maxRuns = 0;
    for (const SpanCall& c : calls) {
      ASSERT_FALSE(c.spans.empty()) << "a call with no runs";
      ASSERT_GE(c.y, lastY) << "rows out of order";
      if (c.y != lastY) {
        maxRuns = std::max(maxRuns, runsOfRow);
        lastY = c.y, lastEnd = 0, runsOfRow = 0;
      }
      for (const PathSpan& s : c.spans) {
        ASSERT_GT(s.count, 0);
        ASSERT_GE(s.x, lastEnd) << "runs out of order or overlapping in row " << c.y;
        lastEnd = s.x + s.count;
        ++runsOfRow;
        for (LONG x = s.x; x < lastEnd; ++x) got[{x, c.y}] = s.coverage;
      }
    }
    maxRuns = std::max(maxRuns, runsOfRow);
    EXPECT_GT(maxRuns, 256) << "the comb should need more than one call a row";
    std::map<std::pair<LONG, LONG>, double> want;
    for (const Poly& t : teeth)
      for (const SpanCall& c : SpanCalls({t}, aa, kWidth, kHeight, false))
        for (const PathSpan& s : c.spans)
          for (LONG x = s.x; x < s.x + s.count; ++x) want[{x, c.y}] = s.coverage;
    EXPECT_EQ(got, want);
  }
}

// Points come from blocks the path owns: thousands of them keep their order and values
// across blocks, and running out of memory at any block while flattening leaves a path
// that can still be walked and freed (the sanitiser checks for leaks).
TEST(PathPoints, ManyPointsKeepTheirOrderAcrossBlocksAndFailuresLeaveAValidPath) {
  Path* p = PathNew();
  for (int i = 0; i < 3000; ++i) {
    PathPoint* q = PathAddPoint(p, i, -i, PATH_KIND_STRAIGHT, (UBYTE)(i == 0 ? PATH_POINT_CONTOUR_START : 0));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->inX, 0.0);
    EXPECT_EQ(q->value, 0.0);
    q->value = i;
  }
  ASSERT_EQ(PathCountPoints(p), 3000);
  int i = 0;
  for (MinNode* n = p->points.mlh_Head; n->mln_Succ; n = n->mln_Succ, ++i) {
    const auto* q = reinterpret_cast<const PathPoint*>(n);
    ASSERT_EQ(q->x, i);
    ASSERT_EQ(q->y, -i);
    ASSERT_EQ(q->value, i);
  }
  PathFree(p);

  velmotest::TempHome home;
  for (LONG fail = 1; fail <= 5; ++fail) {
    SCOPED_TRACE(fail);
    // A circle of four cubic quarters of radius 400: hundreds of points once flat.
    Path* c = PathNew();
    const double k = 3 * 0.55228 * 400;  // tangents are three times the Bezier leg
    const double pts[4][2] = {{400, 0}, {0, 400}, {-400, 0}, {0, -400}};
    for (int j = 0; j < 4; ++j) {
      PathPoint* q = PathAddPoint(c, pts[j][0], pts[j][1], PATH_KIND_CUBIC, (UBYTE)(j == 0 ? PATH_POINT_CONTOUR_START : 0));
      q->inX = q->outX = -pts[j][1] / 400 * k;
      q->inY = q->outY = pts[j][0] / 400 * k;
    }
    c->flags = PATH_CLOSED;
    QkFailAllocationQk(fail);
    const int flat = PathFlatten(c);
    QkFailAllocationQk(0);
    const LONG count = PathCountPoints(c);
    EXPECT_GE(count, 4);
    if (fail == 1) {
      EXPECT_EQ(flat, 0) << "the second block could not be had";
    }
    for (MinNode* n = c->points.mlh_Head; n->mln_Succ; n = n->mln_Succ) {
      const auto* q = reinterpret_cast<const PathPoint*>(n);
      EXPECT_NEAR(std::hypot(q->x, q->y), 400, 1.0);
    }
    if (flat) {
      EXPECT_GT(count, 64) << "the flat circle needs more than one block";
    }
    PathFree(c);
  }
}
