// The polygon scan converter against cairo and Qt's raster engine: even-odd anti-aliased
// fills of the same polygons into 8-bit coverage masks, coverage compared first, then
// fills per second; and brush mask builds per second by diameter.
#include <benchmark/benchmark.h>

#include "bench_main.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#ifdef VELMO_HAVE_CAIRO
#include <cairo.h>
#endif

#include "engine/brush.h"
#include "engine/scanconvert.h"
#include "qk_private_base.h"
#include "qklib.h"

namespace {

// Polygons from fixed seeds are filled by up to three rasterisers into masks of one shared layout,
// so their results can be compared byte by byte. CompareCoverage runs first and prints two tables:
// how far the rasterisers differ from one another, and how far each lies from exact pixel areas on
// convex shapes. The timed rows then go through Run, which clears one mask and fills the next
// polygon with the engine chosen by the row's first argument. Brush mask builds are timed apart
// from that path. The fills expect at least one vertex and a mask cleared beforehand.
struct Pt {
  double x, y;
};
using Poly = std::vector<Pt>;

// An 8-bit coverage mask; rows padded to 4 bytes as cairo and Qt want them.
struct Mask {
  int width = 0, height = 0, stride = 0;
  std::vector<uint8_t> bytes;
  // A width of 10 gives a stride of 12. The bytes are sized from the stride member, so stride must
  // stay declared before bytes.
  Mask(int w, int h) : width(w), height(h), stride((w + 3) & ~3), bytes((size_t)stride * h, 0) {}
  void Clear() { std::fill(bytes.begin(), bytes.end(), 0); }
  uint8_t at(int x, int y) const { return bytes[(size_t)y * stride + x]; }
};

// ---- the three fills ----

void OurSpans(Path* p, LONG y, const PathSpan* spans, LONG count) {
  // FillOurs puts the mask in this slot before the fill starts. Writes stay within row y.
  auto* m = static_cast<Mask*>(p->userData[0]);
  uint8_t* row = &m->bytes[(size_t)y * m->stride];
  for (LONG i = 0; i < count; ++i) {
    // Adding 0.5 rounds to the nearest level: coverage 0.5 becomes 128 and 1.0 becomes 255. The
    // value replaces what the row held, it is not added to it.
    const uint8_t v = (uint8_t)(spans[i].coverage * 255.0 + 0.5);
    if (spans[i].count == 1) row[spans[i].x] = v;
    else memset(row + spans[i].x, v, (size_t)spans[i].count);
  }
}

void FillOurs(Mask& m, const Poly& poly, bool bands) {
  Path* p = PathNew();
  bool first = true;
  for (const Pt& q : poly) {
    // Only the first vertex starts a contour, so the whole polygon is one outline. PATH_CLOSED
    // supplies the last edge, and the first point is not repeated.
    PathAddPoint(p, q.x, q.y, PATH_KIND_STRAIGHT, (UBYTE)(first ? PATH_POINT_CONTOUR_START : 0));
    first = false;
  }
  p->flags = PATH_CLOSED | PATH_ANTIALIAS;
  p->spanCallback = OurSpans;
  // The path keeps only a pointer, so the mask has to outlive the PathFill call.
  p->userData[0] = &m;
  PathInitRect(p, m.width, m.height, bands ? 1 : 0);
  PathFill(p, p->bounds[1], p->bounds[3], 0);
  PathFree(p);
}

#ifdef VELMO_HAVE_CAIRO
void FillCairo(Mask& m, const Poly& poly) {
  // The surface draws straight into the mask's memory, which is why the stride must be one cairo
  // accepts for A8.
  cairo_surface_t* s = cairo_image_surface_create_for_data(m.bytes.data(), CAIRO_FORMAT_A8, m.width, m.height, m.stride);
  cairo_t* cr = cairo_create(s);
  // Cairo's default is the winding rule, which would fill the overlaps of self-crossing polygons
  // that the other engines leave open.
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_move_to(cr, poly[0].x, poly[0].y);
  for (size_t i = 1; i < poly.size(); ++i) cairo_line_to(cr, poly[i].x, poly[i].y);
  cairo_close_path(cr);
  cairo_fill(cr);
  cairo_destroy(cr);
  // Pending drawing must reach the mask before the caller reads it.
  cairo_surface_flush(s);
  cairo_surface_destroy(s);
}
#endif

void FillQt(Mask& m, const Poly& poly) {
  // The image wraps the mask's bytes without copying them. The painter is declared after it and so
  // is destroyed first, ending the drawing while the image still exists.
  QImage img(m.bytes.data(), m.width, m.height, m.stride, QImage::Format_Alpha8);
  QPainter painter(&img);
  painter.setRenderHint(QPainter::Antialiasing, true);
  QPainterPath path;
  path.setFillRule(Qt::OddEvenFill);
  path.moveTo(poly[0].x, poly[0].y);
  for (size_t i = 1; i < poly.size(); ++i) path.lineTo(poly[i].x, poly[i].y);
  path.closeSubpath();
  painter.fillPath(path, QColor(0, 0, 0, 255));
}

// ---- inputs ----

Poly RandomPolygon(std::mt19937& rng, int n, double size) {
  std::uniform_real_distribution<double> d(0.0, size);
  Poly p;
  // Vertices are joined in the order drawn, so edges usually cross and the even-odd rule matters.
  for (int i = 0; i < n; ++i) p.push_back({d(rng), d(rng)});
  return p;
}

Poly Ellipse(double cx, double cy, double rx, double ry, int n) {
  Poly p;
  for (int i = 0; i < n; ++i) {
    double t = 2 * M_PI * i / n;
    p.push_back({cx + rx * std::cos(t), cy + ry * std::sin(t)});
  }
  return p;
}

// A convex polygon: n points on a jittered circle.
Poly ConvexPolygon(std::mt19937& rng, int n, double size) {
  std::uniform_real_distribution<double> a(0, 2 * M_PI);
  std::vector<double> angles(n);
  for (double& t : angles) t = a(rng);
  // Going round the circle in angle order keeps the polygon convex, which PixelArea depends on.
  // Unsorted angles would give crossing edges.
  std::sort(angles.begin(), angles.end());
  Poly p;
  for (double t : angles) p.push_back({size / 2 + (size / 2 - 0.5) * std::cos(t), size / 2 + (size / 2 - 0.5) * std::sin(t)});
  return p;
}

const int kSizes[] = {8, 32, 64, 256};
const int kVertices[] = {10, 20, 40};
constexpr int kPolysPerCase = 16;

std::vector<Poly> Inputs(int vertices, int size) {
  // The seed depends on the case alone, so every engine gets the same polygons, in the table and
  // in the timed rows. For 10 vertices at 8 px it is 1234 + 79190 + 8 = 80432.
  std::mt19937 rng(1234u + vertices * 7919u + size);
  std::vector<Poly> v;
  for (int i = 0; i < kPolysPerCase; ++i) v.push_back(RandomPolygon(rng, vertices, size));
  return v;
}

// ---- exact coverage of convex polygons (for accuracy) ----

double PixelArea(const Poly& poly, int px, int py) {
  Poly cur = poly;
  // Each pass cuts the polygon along one side of the pixel: inside vertices stay, and a point is
  // added where an edge passes through the side. The crossing is computed only when the two ends
  // lie on different sides, so its divisor is never zero. A polygon that has become empty passes
  // through unchanged.
  auto clip = [&](auto inside, auto cross) {
    Poly out;
    for (size_t i = 0; i < cur.size(); ++i) {
      Pt a = cur[i], b = cur[(i + 1) % cur.size()];
      bool ia = inside(a), ib = inside(b);
      if (ia) out.push_back(a);
      if (ia != ib) out.push_back(cross(a, b));
    }
    cur = out;
  };
  auto atX = [](double x) { return [x](Pt a, Pt b) { return Pt{x, a.y + (x - a.x) / (b.x - a.x) * (b.y - a.y)}; }; };
  auto atY = [](double y) { return [y](Pt a, Pt b) { return Pt{a.x + (y - a.y) / (b.y - a.y) * (b.x - a.x), y}; }; };
  clip([&](Pt p) { return p.x >= px; }, atX(px));
  clip([&](Pt p) { return p.x <= px + 1; }, atX(px + 1));
  clip([&](Pt p) { return p.y >= py; }, atY(py));
  clip([&](Pt p) { return p.y <= py + 1; }, atY(py + 1));
  double a = 0;
  // The shoelace sum is twice the signed area, and fabs below drops the winding direction. For a
  // fully covered pixel at (3, 2) the terms are -2, 4, 3 and -3, giving 2 and an area of 1.
  // Crossing edges would make parts cancel, hence convex input only.
  for (size_t i = 0; i < cur.size(); ++i) a += cur[i].x * cur[(i + 1) % cur.size()].y - cur[(i + 1) % cur.size()].x * cur[i].y;
  return std::fabs(a) / 2;
}

// Both masks must have the same size. The worst value is a running maximum that the caller starts
// at 0 and carries over a whole set of polygons.
double MeanAbsDiff(const Mask& a, const Mask& b, double* worst) {
  double s = 0;
  *worst = std::max(*worst, 0.0);
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      double d = std::fabs(a.at(x, y) - b.at(x, y)) / 255.0;
      s += d;
      *worst = std::max(*worst, d);
    }
  return s / ((double)a.width * a.height);
}

// Mean absolute error against exact area over the pixels the polygon touches.
double ErrorVsExact(const Mask& m, const Poly& poly, int x0, int y0, int x1, int y1, double* worst) {
  double s = 0;
  long n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      double e = PixelArea(poly, x, y);
      double v = m.at(x, y) / 255.0;
      // Background that is empty in both would dilute the mean. A pixel painted where the exact
      // area is 0 still counts as an error.
      if (e == 0 && v == 0) continue;
      double d = std::fabs(v - e);
      s += d;
      *worst = std::max(*worst, d);
      ++n;
    }
  return n ? s / n : 0;
}

void CompareCoverage() {
  printf("Coverage comparison (mean absolute difference per pixel of the canvas, 0..1; worst pixel)\n");
  printf("%-28s %20s %20s %20s\n", "input", "ours-cairo", "ours-Qt", "cairo-Qt");
  auto row = [](const char* name, const std::vector<Poly>& polys, int w, int h) {
    double oc = 0, oq = 0, cq = 0, woc = 0, woq = 0, wcq = 0;
    for (const Poly& p : polys) {
      Mask ours(w, h), cairo(w, h), qt(w, h);
      FillOurs(ours, p, false);
#ifdef VELMO_HAVE_CAIRO
      FillCairo(cairo, p);
#endif
      FillQt(qt, p);
      oc += MeanAbsDiff(ours, cairo, &woc);
      oq += MeanAbsDiff(ours, qt, &woq);
      cq += MeanAbsDiff(cairo, qt, &wcq);
    }
    double n = (double)polys.size();
    // The means are averaged over the polygons, while the figures in brackets are the worst pixel
    // of the whole set.
    printf("%-28s %11.5f (%.3f) %11.5f (%.3f) %11.5f (%.3f)\n", name, oc / n, woc, oq / n, woq, cq / n, wcq);
  };
  for (int v : kVertices)
    for (int s : kSizes) {
      char name[64];
      snprintf(name, sizeof name, "random %d vertices, %d px", v, s);
      row(name, Inputs(v, s), s, s);
    }
  row("ellipse 1920 x 1080", {Ellipse(960, 540, 959.5, 539.5, 720)}, 1920, 1080);

  printf("\nAccuracy against exact pixel areas, convex polygons (mean absolute error over touched pixels; worst)\n");
  printf("%-28s %18s %18s %18s\n", "input", "ours", "cairo", "Qt");
  std::mt19937 rng(99);
  std::vector<std::pair<const char*, std::vector<Poly>>> convex = {
      {"convex 10 vertices, 64 px", {}}, {"convex 40 vertices, 256 px", {}}, {"ellipse 256 px", {Ellipse(128.3, 127.8, 120.1, 90.7, 256)}}};
  // Both sets draw from one generator, so changing the order or the counts of these loops changes
  // the polygons that follow.
  for (int i = 0; i < 8; ++i) convex[0].second.push_back(ConvexPolygon(rng, 10, 64));
  for (int i = 0; i < 4; ++i) convex[1].second.push_back(ConvexPolygon(rng, 40, 256));
  for (auto& [name, polys] : convex) {
    // The canvas is inferred from the vertex count: 10 means 64 px, while 40 and the ellipse's 256
    // mean 256 px. A new set with 10 vertices would get the small canvas too.
    int size = polys[0].size() == 10 ? 64 : 256;
    double eo = 0, ec = 0, eq = 0, wo = 0, wc = 0, wq = 0;
    for (const Poly& p : polys) {
      Mask ours(size, size), cairo(size, size), qt(size, size);
      FillOurs(ours, p, false);
#ifdef VELMO_HAVE_CAIRO
      FillCairo(cairo, p);
#endif
      FillQt(qt, p);
      eo += ErrorVsExact(ours, p, 0, 0, size, size, &wo);
      ec += ErrorVsExact(cairo, p, 0, 0, size, size, &wc);
      eq += ErrorVsExact(qt, p, 0, 0, size, size, &wq);
    }
    double n = (double)polys.size();
    printf("%-28s %10.5f (%.3f) %10.5f (%.3f) %10.5f (%.3f)\n", name, eo / n, wo, ec / n, wc, eq / n, wq);
  }
  printf("\n");
  // Flushing puts the tables ahead of the benchmark rows even when the output is redirected and
  // buffered.
  fflush(stdout);
}

// ---- benchmarks ----

enum Engine { OURS = 0, OURS_BANDS = 1, CAIRO = 2, QT = 3 };

void Run(benchmark::State& state, Engine engine, const std::vector<Poly>& polys, int w, int h) {
  Mask m(w, h);
  size_t i = 0;
  for (auto _ : state) {
    // Clearing is part of the timed work for each engine alike. Without it, pixels of the previous
    // polygon would remain.
    m.Clear();
    // The polygons are taken in turn, so with 16 of them the 17th iteration is back at the first
    // and the time is a mean over the set.
    const Poly& p = polys[i++ % polys.size()];
    switch (engine) {
      case OURS: FillOurs(m, p, false); break;
      case OURS_BANDS: FillOurs(m, p, true); break;
      // Builds without cairo register no row for this engine, so the empty case is not timed.
      case CAIRO:
#ifdef VELMO_HAVE_CAIRO
        FillCairo(m, p);
#endif
        break;
      case QT: FillQt(m, p); break;
    }
    benchmark::DoNotOptimize(m.bytes.data());
  }
  double pixels = (double)w * h;
  // This counts the whole canvas, not just the pixels inside the polygon: a 64 x 64 fill adds
  // 4096.
  state.counters["Mpix/s"] = benchmark::Counter(pixels * state.iterations() / 1e6, benchmark::Counter::kIsRate);
  state.counters["fills/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

void BM_Polygon(benchmark::State& state) {
  Engine engine = (Engine)state.range(0);
  int vertices = (int)state.range(1), size = (int)state.range(2);
  static std::vector<Poly> cache;
  static int cachedV = -1, cachedS = -1;
  // Only the last case is kept. PolygonArgs varies the engine innermost, so the engines of one
  // case follow one another and share these polygons.
  if (cachedV != vertices || cachedS != size) {
    cache = Inputs(vertices, size);
    cachedV = vertices;
    cachedS = size;
  }
  Run(state, engine, cache, size, size);
}

void BM_Ellipse1080(benchmark::State& state) {
  static const std::vector<Poly> e = {Ellipse(960, 540, 959.5, 539.5, 720)};
  Run(state, (Engine)state.range(0), e, 1920, 1080);
}

void PolygonArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"engine", "vertices", "size"});
  for (int v : kVertices)
    for (int s : kSizes)
      for (int e : {OURS, OURS_BANDS, CAIRO, QT}) {
#ifndef VELMO_HAVE_CAIRO
        if (e == CAIRO) continue;
#endif
        // The order must match the ranges BM_Polygon reads: engine, vertices, size. With cairo
        // this makes 3 x 4 x 4 = 48 rows, without it 36.
        b->Args({e, v, s});
      }
}

BENCHMARK(BM_Polygon)->Apply(PolygonArgs);
BENCHMARK(BM_Ellipse1080)->ArgName("engine")->Arg(OURS)->Arg(OURS_BANDS)
#ifdef VELMO_HAVE_CAIRO
    ->Arg(CAIRO)
#endif
    ->Arg(QT)->Unit(benchmark::kMicrosecond);

void BM_BrushMask(benchmark::State& state) {
  LONG d = (LONG)state.range(0);
  bool profile = state.range(1) != 0;
  Brush* b = CreateBrush(BRUSH_ELLIPTICAL, d, 1.0);
  // The tail link leads to the last curve point, so the list must not be empty. Lowering that
  // point to 0 before the loop makes the builds use a changed profile.
  if (profile) reinterpret_cast<ProfileCurvePoint*>(b->profile->points.mlh_TailPred)->y = 0.0;
  for (auto _ : state) {
    BuildBrush(b, 0);
    benchmark::DoNotOptimize(b->sourceMask);
  }
  state.counters["builds/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
  FreeBrush(b);
}
BENCHMARK(BM_BrushMask)->ArgNames({"diameter", "profile"})->ArgsProduct({{4, 16, 64, 256}, {0, 1}});

}  // namespace

int main(int argc, char** argv) {
  // Bands run on every processor; the single-band rows use one.
  QkSetProcessorUseOverrideQk((LONG)std::max(1u, (unsigned)GetProcessorsQk()));
  // This runs before the arguments are parsed, so the tables are printed whatever filter is given,
  // and their fills use a single band.
  CompareCoverage();
  if (!velmobench::StartBenchmarks(&argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
