// The Edit Objects tool's hit tests over a full 1920 x 1080 document holding 1000 objects in a
// window at zoom 1: a click where nothing lies (every object's own hit test runs, then the
// empty click's deselection and its marquee, press to release), a click on the object at the
// back (found last), and the marquee selection of every object inside a rectangle over half
// the frame. The objects are 500 filled curve boxes and 500 brush strokes of five points with
// a 9-pixel brush, scattered over the frame. There is no peer library for this.
#include <benchmark/benchmark.h>

#include "bench_main.h"

#include <cmath>
#include <vector>

#include "bench_support.h"
#include "document/objects.h"
#include "engine/brush.h"
#include "objects/curve.h"
#include "objects/stroke.h"
#include "tools/editobjects.h"
#include "view/view.h"

namespace {

constexpr LONG kW = 1920, kH = 1080, kObjects = 1000;

struct Scene {
  Document* document = nullptr;
  DocumentWindow* window = nullptr;
  ObjectNode* back = nullptr;  // the last in tree order
  double backX = 0, backY = 0;
};

// A place for object i on a 40 x 25 grid of 48 x 43 cells, shuffled a little.
void Cell(LONG i, double* x, double* y) {
  *x = 4 + (i % 40) * 48.0 + (i * 7 % 9);
  *y = 4 + (i / 40) * 43.0 + (i * 5 % 7);
}

Scene& S() {
  static Scene s;
  if (s.document) return s;
  s.document = velmobench::OpenBenchDocument(kW, kH, &s.window);
  if (s.window) SetZoom(s.window, ZOOM_ONE, 1);
  Brush* brush = CreateBrush(BRUSH_ELLIPTICAL, 9, 1.0);
  BuildBrush(brush, 0);
  CurrentBrush = brush;
  ForegroundColor = {1, 0, 0, 1};
  PaintOpacity = 1;
  SetDrawMode(DRAWMODE_PAINT);
  for (LONG i = 0; i < kObjects; ++i) {
    double x, y;
    Cell(i, &x, &y);
    ObjectNode* o = CreateObjectNode(i % 2 ? "Brush Stroke" : "Box", 1, 1);
    if (i % 2) {
      auto* stroke = new StrokeShape(o, 0x1);
      for (LONG k = 0; k < 5; ++k) {
        LONG painted = 0;
        stroke->AddPoint(x + k * 8, y + 10 + 12 * std::sin(k * 1.3), 65535, &painted);
      }
    } else {
      auto* box = new CurveShape(o, SHAPE_CLOSED | SHAPE_FILLED);
      box->AddPoint(x, y);
      box->AddPoint(x + 36, y);
      box->AddPoint(x + 36, y + 30);
      box->AddPoint(x, y + 30);
    }
    RefreshObjectNode(o, 0);
    if (i == 0) {
      s.back = o;
      s.backX = x + 18, s.backY = y + 15;
    }
  }
  DeselectAllObjects();
  SetCurrentTool(TOOL_EDIT_OBJECTS);
  PostChange(CHANGE_CURRENT_TIME);
  DispatchChanges();
  return s;
}

EditObjectsTool* Tool() { return dynamic_cast<EditObjectsTool*>(CurrentTool); }

// Press and release at one point, nothing selected before.
void Click(Scene& s, double x, double y, benchmark::State& state) {
  EditObjectsTool* t = Tool();
  if (!t || !s.window) {
    state.SkipWithError("no tool or window");
    return;
  }
  for (auto _ : state) {
    t->MouseDown(s.document, x, y, 0);
    t->MouseUp(s.document, x, y, 0);
    state.PauseTiming();
    DeselectAllObjects();
    state.ResumeTiming();
  }
  state.counters["objects"] = (double)CountListQk(&s.document->objects);
}

void BM_ClickOnEmptySpace(benchmark::State& state) {
  Scene& s = S();
  // Between the cells of the grid: no object covers it.
  Click(s, 47, 41, state);
}
BENCHMARK(BM_ClickOnEmptySpace)->Unit(benchmark::kMillisecond);

void BM_ClickOnTheBackObject(benchmark::State& state) {
  Scene& s = S();
  Click(s, s.backX, s.backY, state);
  if (!(s.back->flags & OBJECT_SELECTED)) {
    Tool()->MouseDown(s.document, s.backX, s.backY, 0);
    Tool()->MouseUp(s.document, s.backX, s.backY, 0);
    if (!(s.back->flags & OBJECT_SELECTED)) state.SkipWithError("the click did not find the back object");
  }
}
BENCHMARK(BM_ClickOnTheBackObject)->Unit(benchmark::kMillisecond);

void BM_MarqueeOverHalfTheFrame(benchmark::State& state) {
  S();  // the objects, made before the timing
  EditObjectsTool* t = Tool();
  if (!t) {
    state.SkipWithError("no tool");
    return;
  }
  LONG selected = 0;
  for (auto _ : state) {
    t->MarqueeSelect(0, 0, kW / 2.0, kH, 0);
    state.PauseTiming();
    selected = 0;
    for (ObjectNode* o = NextSelectedObject(nullptr); o; o = NextSelectedObject(o)) ++selected;
    DeselectAllObjects();
    state.ResumeTiming();
  }
  state.counters["selected"] = (double)selected;
}
BENCHMARK(BM_MarqueeOverHalfTheFrame)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Room for the whole frame at zoom 1.
  if (!velmobench::StartProgramHeadless(2400, 1500)) return 1;
  if (!velmobench::StartBenchmarks(&argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
