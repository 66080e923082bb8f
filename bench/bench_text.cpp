// Text: glyph outlines per second (the library's records from FreeType, beside FreeType's own
// load and outline walk), and a 40-character line at 72 pt filled through the text shape's
// glyph paths and the scan converter into an 8-bit coverage mask, beside FreeType's own
// rasteriser (FT_Outline_Render, anti-aliased) of the same glyphs at the same pen positions.
// The two masks are compared first.
// BM_OutlinesOurs asks for the line's characters over and over at one offset, as a text tool
// does: the open font keeps each character's records (from the second ask), so after the
// first 80 calls each is a copy of them into a block of the caller's. BM_OutlinesOursFirst
// asks at a new offset every call, so each is made afresh (FreeType's glyph load, our walk of
// its points and tags, our records; nothing kept). FreeType's row loads the glyph and walks it
// with FT_Outline_Decompose every call: FreeType keeps no outlines of its own.
// The line: our side builds each glyph's path from records the text shapes already hold and
// fills it; FreeType's side loads each glyph and renders it.
#include <benchmark/benchmark.h>

#include "bench_main.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/globals.h"
#include "engine/path.h"
#include "engine/scanconvert.h"
#include "objects/text.h"
#include "qk_private_base.h"
#include "qklib.h"

namespace {

const char kLine[] = "The quick brown fox jumps over a lazy do";  // 40 characters
constexpr LONG kSize = 72;
constexpr int W = 1600, H = 100, kBaseline = 75;

struct Mask {
  int width = W, height = H;
  std::vector<uint8_t> bytes = std::vector<uint8_t>((size_t)W * H, 0);
  void Clear() { std::fill(bytes.begin(), bytes.end(), 0); }
};

// Each glyph overwrites its pixels, as FreeType's rasteriser does; a run is one value,
// written as one block, as FreeType's own spans are.
void MaskSpans(Path* p, LONG y, const PathSpan* spans, LONG count) {
  auto* m = static_cast<Mask*>(p->userData[0]);
  uint8_t* row = &m->bytes[(size_t)y * m->width];
  for (LONG i = 0; i < count; ++i) {
    const uint8_t v = (uint8_t)(spans[i].coverage * 255.0 + 0.5);
    if (spans[i].count == 1) row[spans[i].x] = v;
    else std::memset(row + spans[i].x, v, (size_t)spans[i].count);
  }
}

QkFont* gFont = nullptr;
FT_Library gLibrary = nullptr;
FT_Face gFace = nullptr;
std::vector<double> gPen;  // each character's pen x, from FreeType's advances

bool Setup() {
  NewList(&FontList);
  GetAvailableFontsQk(&FontList);
  gFont = FindFontByName("DejaVu Sans");
  if (!gFont || !OpenFontQk(gFont, 0, kSize, 72, 72)) return false;
  if (FT_Init_FreeType(&gLibrary) || FT_New_Face(gLibrary, gFont->file, gFont->faceIndex, &gFace)) return false;
  FT_Set_Char_Size(gFace, 0, kSize * 64, 72, 72);
  double x = 10;
  for (const char* c = kLine; *c; ++c) {
    gPen.push_back(x);
    FT_Load_Char(gFace, (FT_ULong)(unsigned char)*c, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
    x += gFace->glyph->advance.x / 64.0;
  }
  return true;
}

// Ours: each glyph's outline records in a text shape, its path moved to the pen, filled.
void FillOurs(Mask& m, std::vector<TextShape*>& glyphs) {
  for (size_t i = 0; i < glyphs.size(); ++i) {
    Path* p = glyphs[i]->BuildPath(0);
    for (MinNode* n = p->points.mlh_Head; n->mln_Succ; n = n->mln_Succ) {
      auto* q = reinterpret_cast<PathPoint*>(n);
      q->x += gPen[i], q->y += kBaseline;
    }
    p->flags |= PATH_ANTIALIAS;
    p->spanCallback = MaskSpans;
    p->userData[0] = &m;
    if (PathInitRect(p, m.width, m.height, 0)) PathFill(p, p->bounds[1], p->bounds[3], 0);
    PathFree(p);
  }
}

// FreeType: the same glyphs, each translated to its pen and rendered into the mask.
void FillFreeType(Mask& m) {
  FT_Bitmap target{};
  target.rows = (unsigned)m.height;
  target.width = (unsigned)m.width;
  target.pitch = m.width;
  target.buffer = m.bytes.data();
  target.num_grays = 256;
  target.pixel_mode = FT_PIXEL_MODE_GRAY;
  FT_Raster_Params params{};
  params.target = &target;
  params.flags = FT_RASTER_FLAG_AA;
  for (size_t i = 0; i < sizeof kLine - 1; ++i) {
    FT_Load_Char(gFace, (FT_ULong)(unsigned char)kLine[i], FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
    FT_Outline* o = &gFace->glyph->outline;
    const FT_Pos dx = (FT_Pos)std::lround(gPen[i] * 64), dy = (FT_Pos)(H - kBaseline) * 64;
    FT_Outline_Translate(o, dx, dy);
    FT_Outline_Render(gLibrary, o, &params);
  }
}

std::vector<TextShape*> Glyphs() {
  std::vector<TextShape*> out;
  for (const char* c = kLine; *c; ++c) {
    auto* t = new TextShape(nullptr, SHAPE_FILLED | SHAPE_ANTIALIAS);
    t->SetOutline((UBYTE)*c, gFont);
    out.push_back(t);
  }
  return out;
}

void Compare() {
  Mask ours, theirs;
  auto glyphs = Glyphs();
  FillOurs(ours, glyphs);
  FillFreeType(theirs);
  double sum = 0, worst = 0, inked = 0;
  long differing = 0;
  for (size_t i = 0; i < ours.bytes.size(); ++i) {
    const double d = std::fabs(ours.bytes[i] - theirs.bytes[i]) / 255.0;
    sum += d, worst = std::max(worst, d);
    differing += d > 2.0 / 255.0;
    inked += theirs.bytes[i] / 255.0;
  }
  printf("Coverage of \"%s\" at %d pt, ours against FT_Outline_Render: mean absolute difference %.5f per pixel, "
         "worst pixel %.3f, %ld pixels differ by more than 2/255, ink %.0f vs %.0f pixels\n\n",
         kLine, (int)kSize, sum / ours.bytes.size(), worst, differing,
         [&] {
           double s = 0;
           for (uint8_t b : ours.bytes) s += b / 255.0;
           return s;
         }(),
         inked);
  for (TextShape* t : glyphs) delete t;
  fflush(stdout);
}

void BM_OutlinesOurs(benchmark::State& state) {
  size_t i = 0;
  for (auto _ : state) {
    void* r = GetFontOutlineQk((UBYTE)kLine[i++ % 40], gFont, 0, 0);
    benchmark::DoNotOptimize(r);
    FreeMemoryQk(r);
  }
  state.counters["outlines/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OutlinesOurs);

// Every call at an offset not asked before: nothing kept serves it, so each is FreeType's load,
// our walk and our records.
void BM_OutlinesOursFirst(benchmark::State& state) {
  size_t i = 0;
  for (auto _ : state) {
    void* r = GetFontOutlineQk((UBYTE)kLine[i % 40], gFont, 0.25 * (double)i, 0);
    ++i;
    benchmark::DoNotOptimize(r);
    FreeMemoryQk(r);
  }
  state.counters["outlines/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OutlinesOursFirst);

int MoveTo(const FT_Vector*, void* n) { return ++*static_cast<int*>(n), 0; }
int LineTo(const FT_Vector*, void* n) { return ++*static_cast<int*>(n), 0; }
int ConicTo(const FT_Vector*, const FT_Vector*, void* n) { return ++*static_cast<int*>(n), 0; }
int CubicTo(const FT_Vector*, const FT_Vector*, const FT_Vector*, void* n) { return ++*static_cast<int*>(n), 0; }

void BM_OutlinesFreeType(benchmark::State& state) {
  const FT_Outline_Funcs funcs = {MoveTo, LineTo, ConicTo, CubicTo, 0, 0};
  size_t i = 0;
  for (auto _ : state) {
    FT_Load_Char(gFace, (FT_ULong)(unsigned char)kLine[i++ % 40], FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
    int n = 0;
    FT_Outline_Decompose(&gFace->glyph->outline, &funcs, &n);
    benchmark::DoNotOptimize(n);
  }
  state.counters["outlines/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
  state.SetLabel("FT_Load_Char + FT_Outline_Decompose");
}
BENCHMARK(BM_OutlinesFreeType);

void BM_LineOurs(benchmark::State& state) {
  Mask m;
  auto glyphs = Glyphs();
  for (auto _ : state) {
    m.Clear();
    FillOurs(m, glyphs);
    benchmark::DoNotOptimize(m.bytes.data());
  }
  for (TextShape* t : glyphs) delete t;
  state.counters["lines/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
  state.SetLabel("glyph paths through the scan converter");
}
BENCHMARK(BM_LineOurs)->Unit(benchmark::kMicrosecond);

void BM_LineFreeType(benchmark::State& state) {
  Mask m;
  for (auto _ : state) {
    m.Clear();
    FillFreeType(m);
    benchmark::DoNotOptimize(m.bytes.data());
  }
  state.counters["lines/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
  state.SetLabel("FT_Load_Char + FT_Outline_Render");
}
BENCHMARK(BM_LineFreeType)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  QkSetProcessorUseOverrideQk(1);
  if (!Setup()) {
    printf("DejaVu Sans is not installed: no text benchmark\n");
    return 0;
  }
  Compare();
  if (!velmobench::StartBenchmarks(&argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  FT_Done_Face(gFace);
  FT_Done_FreeType(gLibrary);
  FreeFontListQk(&FontList);
  return 0;
}
