// The Timeline palette's redraws on one thread: a document of 1,000 frames whose stroke
// objects' channel trees, every group expanded, give 200 rows with a value (and their groups'
// rows), each keyed 20 times along the document; the palette as the user opens it, showing
// the rows that fit. A full redraw is both panes
// drawn afresh (the rows rebuilt from the document first, as every full draw does); a key
// drag's redraw is one mouse move of a key held in the key pane, delivered through the driving
// API (the key moved, the channel refreshed, the values and the key pane drawn again), and the
// palette's own part of it alone. In the Graph view every row that may be graphed with the
// first X Position is highlighted. There is no peer library for this; the goal is 16 ms.
#include <benchmark/benchmark.h>

#include "bench_main.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"
#include "document/objects.h"
#include "engine/brush.h"
#include "objects/stroke.h"
#include "timeline/timelinegadget.h"
#include "timeline/timelinepalette.h"
#include "view/view.h"

namespace {

constexpr LONG kFrames = 1000, kRows = 200, kKeys = 20;

struct Scene {
  Document* document = nullptr;
  TimelineGadget* g = nullptr;
  LONG rows = 0;
  std::vector<Channel*> valued;  // the rows with a value, in row order
};

// A finished stroke, as the Freehand tool leaves one.
void AddStroke(Brush* brush, int seed) {
  ObjectNode* o = CreateObjectNode("Brush Stroke", 0, 0);
  auto* s = new StrokeShape(o, SHAPE_TRANSFORM_BRUSH);
  const int points = 40;
  s->points = static_cast<StrokePoint*>(AllocMemoryQk(sizeof(StrokePoint) * (size_t)points, 0));
  for (int i = 0; i < points; ++i)
    s->points[i] = {(LONG)((100 + 8 * i + seed) * 65536), (LONG)((200 + 50 * std::sin(i * 0.3 + seed)) * 65536), 65535};
  s->pointCount = points;
  s->isNew = 0;
  s->AttachBrush(DuplicateBrush(brush));
  s->Rebuild();
  s->referenceWidth = s->boxWidth, s->referenceHeight = s->boxHeight;
  s->referenceX = s->boxX, s->referenceY = s->boxY;
  s->UpdateMatrix();
}

// Every row of the tree expanded (their channels keep it); the visible rows counted.
LONG ExpandAll(TimelineGadget* g) {
  g->callbacks.refreshRows(g);
  for (LONG i = 0; TimelineRow* r = TimelineRowAt(g, i); ++i)
    if (!IsTimelineRowExpanded(g, r) && r->channel && (r->channel->flags & TL_CHANNEL_EXPANDABLE)) {
      ExpandTimelineRow(g, r, 1);
      CountTimelineRows(g);
    }
  return CountTimelineRows(g);
}

Scene& S() {
  static Scene scene;
  if (scene.document) return scene;
  NewDocumentSettings settings{};
  settings.width = 640, settings.height = 480, settings.frames = kFrames, settings.frameRate = 25;
  settings.pixelAspect = 1;
  std::snprintf(settings.name, sizeof settings.name, "timeline");
  Document* d = CreateDocument(&settings);
  OpenDocumentWindow(d);
  scene.document = d;
  static Brush* brush = CreateBrush(BRUSH_ELLIPTICAL, 9, 1.0);
  CurrentBrush = brush;
  ToggleTimelinePalette();
  QkRunPendingQk(100);
  TimelineGadget* g = TimelinePaletteGadget;
  if (!g) return scene;
  scene.g = g;
  // Strokes until the expanded tree has 200 rows with a value.
  auto valued = [g] {
    LONG n = 0;
    for (LONG i = 0; TimelineRow* r = TimelineRowAt(g, i); ++i) n += r->channel && r->channel->value && r->channel->range;
    return n;
  };
  for (int seed = 0; (ExpandAll(g), valued()) < kRows && seed < 100; ++seed) AddStroke(brush, seed);
  scene.rows = g->rowCount;
  for (LONG i = 0; TimelineRow* r = TimelineRowAt(g, i); ++i) {
    Channel* c = r->channel;
    if (!c || !c->value || !c->range) continue;
    // Keyed along the whole document, a value a key.
    c->flags &= ~CHANNEL_STATIC;
    FreeChannelKeys(c);
    for (LONG k = 0; k < kKeys; ++k) {
      double v = *c->value + 5 * std::sin(k * 0.7 + i);
      SetChannelKey(c, k * (kFrames / kKeys) + 3, KEY_TAG_VALUE, &v, KEY_TAG_FLAGS, KEY_NO_RECOMPUTE, 0);
    }
    RecomputeChannel(c);
    scene.valued.push_back(c);
  }
  g->startTime = 0, g->endTime = kFrames - 1;
  return scene;
}

// Every row that may be graphed with the first X Position, highlighted.
LONG HighlightLikeFirst(Scene& s) {
  TimelineGadget* g = s.g;
  ClearTimelineHighlights(g);
  TimelineRow* first = nullptr;
  for (Channel* c : s.valued)
    if (!first && c->name && std::string(c->name) == "X Position") first = FindTimelineRow(g, c);
  if (!first) return 0;
  HighlightTimelineRowOnly(g, first);
  LONG n = 1;
  for (Channel* c : s.valued)
    if (TimelineRow* r = FindTimelineRow(g, c); r && r != first && AddTimelineHighlight(g, r)) ++n;
  return n;
}

// The rows from the first, drawn; kept in the preference and the document's view, which
// every rebuild of the rows restores.
void ShowFrom(Scene& s, LONG firstRow) {
  TimelineViewMode = s.g->viewMode;
  s.g->firstRow = firstRow;
  s.g->topRow = TimelineRowAt(s.g, firstRow);
  SaveTimelineViewState(s.g, &s.document->timelineState);
  RedrawTimeline(s.g);
}

void SetView(Scene& s, LONG view, LONG* highlighted) {
  s.g->viewMode = view;
  *highlighted = view == TL_VIEW_GRAPH ? HighlightLikeFirst(s) : 0;
  ShowFrom(s, 0);
}

void Report(benchmark::State& state, const Scene& s, LONG highlighted, std::vector<double>& ms) {
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) {
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["worst_ms"] = ms.back();
  }
  state.counters["rows"] = s.rows;
  state.counters["keyed_rows"] = (double)s.valued.size();
  state.counters["rows_on_screen"] = s.g->rowsPerPage;
  state.counters["graphed"] = highlighted;
}

void BM_TimelineFullRedraw(benchmark::State& state) {
  Scene& s = S();
  if (!s.g || (LONG)s.valued.size() < kRows) {
    state.SkipWithError("no timeline of 200 keyed rows");
    return;
  }
  LONG highlighted = 0;
  SetView(s, (LONG)state.range(0), &highlighted);
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    DrawTimelineListPane(s.g, 1);
    DrawTimelineKeyPane(s.g, 1);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  Report(state, s, highlighted, ms);
  state.SetLabel(state.range(0) == TL_VIEW_GRAPH ? "Graph" : "Overview");
}
BENCHMARK(BM_TimelineFullRedraw)->Arg(TL_VIEW_OVERVIEW)->Arg(TL_VIEW_GRAPH)->Unit(benchmark::kMillisecond);

// A key of the first row with a value held and moved a pixel at a time, back and forth: in the
// Graph in value, in the Overview in time (a frame a move).
void BM_TimelineKeyDragRedraw(benchmark::State& state) {
  Scene& s = S();
  if (!s.g || (LONG)s.valued.size() < kRows) {
    state.SkipWithError("no timeline of 200 keyed rows");
    return;
  }
  TimelineGadget* g = s.g;
  const LONG view = (LONG)state.range(0), ownPart = (LONG)state.range(1);
  LONG highlighted = 0;
  SetView(s, view, &highlighted);
  // The key at frame 503 of the first graphed (or first keyed) row.
  Channel* c = nullptr;
  for (Channel* v : s.valued)
    if (TimelineRow* r = FindTimelineRow(g, v); r && (view == TL_VIEW_OVERVIEW || (r->flags & TL_ROW_HIGHLIGHTED))) {
      c = v;
      break;
    }
  // Its eleventh key, near the middle (an earlier run may have left it a frame off).
  Keypoint* key = c ? FindKeyAfter(c, 10 * (kFrames / kKeys)) : nullptr;
  const LONG frame = key ? key->frame : 0;
  if (!key) {
    state.SkipWithError("no key to drag");
    return;
  }
  LONG x = 0, y = 0;
  if (view == TL_VIEW_GRAPH) {
    for (LONG i = 0; i < g->pointCount; ++i)
      if (g->points[i].key == key) x = (LONG)std::lround(g->points[i].keyX), y = (LONG)std::lround(g->points[i].keyY);
  } else {
    ShowFrom(s, TimelineRowIndex(g, FindTimelineRow(g, c)));
    x = (LONG)std::lround(TimelineFrameX(g, frame)), y = 8;
  }
  x += g->leftMargin, y += g->topMargin;
  QkSimulateMouseQk(g->keyPane, QK_MSG_PRESS, x, y, 0);
  QkRunPendingQk(10);
  if (g->drag.kind != TL_DRAG_KEYS) {
    QkSimulateMouseQk(g->keyPane, QK_MSG_RELEASE, x, y, 0);
    QkRunPendingQk(10);
    state.SkipWithError("the key was not grabbed");
    return;
  }
  const LONG step = view == TL_VIEW_GRAPH ? 0 : (LONG)std::ceil(TimelinePixelsPerFrame(g));
  std::vector<double> ms;
  LONG i = 0, mx = x, my = y;
  for (auto _ : state) {
    const LONG sign = (i++ & 1) ? -1 : 1;
    if (view == TL_VIEW_GRAPH) my += sign;
    else mx += sign * step;
    const auto t0 = std::chrono::steady_clock::now();
    if (ownPart) {
      RedrawTimelineValues(g);
    } else {
      QkSimulateMouseQk(g->keyPane, QK_MSG_MOVE, mx, my, 0);
      QkRunPendingQk(10);
    }
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  QkSimulateMouseQk(g->keyPane, QK_MSG_RELEASE, mx, my, 0);
  QkRunPendingQk(10);
  Report(state, s, highlighted, ms);
  state.SetLabel(std::string(view == TL_VIEW_GRAPH ? "Graph" : "Overview") +
                 (ownPart ? ": the palette's redraw" : ": the move delivered"));
}
BENCHMARK(BM_TimelineKeyDragRedraw)
    ->Args({TL_VIEW_GRAPH, 0})
    ->Args({TL_VIEW_GRAPH, 1})
    ->Args({TL_VIEW_OVERVIEW, 0})
    ->Args({TL_VIEW_OVERVIEW, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!velmobench::StartProgramHeadless(2400, 1500)) return 1;
  if (!velmobench::StartBenchmarks(&argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
