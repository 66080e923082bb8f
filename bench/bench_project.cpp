// Project files and undo: saving and opening a project of 10, 100, 1,000 and 10,000 strokes
// of 200 points each (milliseconds, and the file's bytes), an undo and redo of a colour change
// in a document of that many strokes, and what one undo step of a stroke costs in memory as
// its points grow. No peer library reads this format; the figures stand alone, and what they
// show is how they grow: linearly with the strokes and the points (the "per object" counter).
#include <benchmark/benchmark.h>

#include "bench_main.h"
#include <malloc.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "core/changes.h"
#include "core/globals.h"
#include "core/stringids.h"
#include "document/document.h"
#include "document/document_strings.h"
#include "document/objects.h"
#include "document/project.h"
#include "document/undo.h"
#include "engine/brush.h"
#include "engine/compositor.h"
#include "engine/drawmodes.h"
#include "engine/engine_services.h"
#include "objects/shape.h"
#include "objects/stroke.h"
#include "qklib.h"
#include "bench_support.h"

namespace {

std::string Folder() {
  static std::string folder = [] {
    char t[] = "/tmp/velmo-bench-XXXXXX";
    const char* made = mkdtemp(t);
    return std::string(made ? made : "/tmp");
  }();
  return folder;
}

// A finished stroke of the points, as the reader and the Freehand tool leave one.
ObjectNode* Stroke(Brush* brush, int points, int seed) {
  ObjectNode* o = CreateObjectNode("Brush Stroke", 0, 0);
  auto* s = new StrokeShape(o, SHAPE_TRANSFORM_BRUSH | SHAPE_PRESSURE_SIZE);
  s->points = static_cast<StrokePoint*>(AllocMemoryQk(sizeof(StrokePoint) * (size_t)points, 0));
  for (int i = 0; i < points; ++i) {
    const double t = 2 * M_PI * i / points + seed;
    s->points[i] = {(LONG)((320 + 280 * std::sin(3 * t + seed)) * 65536), (LONG)((240 + 200 * std::cos(2 * t)) * 65536),
                    (LONG)(20000 + (i * 37) % 40000)};
  }
  s->pointCount = points;
  s->isNew = 0;
  s->AttachBrush(DuplicateBrush(brush));
  s->Rebuild();
  s->referenceWidth = s->boxWidth, s->referenceHeight = s->boxHeight;
  s->referenceX = s->boxX, s->referenceY = s->boxY;
  s->UpdateMatrix();
  return o;
}

Document* Scene(int strokes) {
  NewDocumentSettings settings{};
  settings.width = 640, settings.height = 480, settings.frames = 30, settings.frameRate = 25, settings.pixelAspect = 1;
  std::snprintf(settings.name, sizeof settings.name, "bench %d", strokes);
  Document* d = CreateDocument(&settings);
  CurrentDocument = d;
  d->selectedFirst = 0, d->selectedLast = 29;
  static Brush* brush = CreateBrush(BRUSH_ELLIPTICAL, 9, 1.0);
  for (int i = 0; i < strokes; ++i) Stroke(brush, 200, i);
  return d;
}

void Close(Document* d) {
  d->flags &= ~DOC_CHANGED;
  CloseDocument(d);
}

std::string Saved(int strokes) {
  const std::string path = Folder() + "/strokes" + std::to_string(strokes) + ".qzp";
  Document* d = Scene(strokes);
  QkFileSpec spec = MakeFileSpecQk(path.c_str());
  SaveProject(d, spec);
  FreeFileSpecQk(spec);
  Close(d);
  return path;
}

long FileBytes(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return 0;
  std::fseek(f, 0, SEEK_END);
  const long n = std::ftell(f);
  std::fclose(f);
  return n;
}

// The time per object of the row, to show the growth.
void PerObject(benchmark::State& state) {
  state.counters["per object"] = benchmark::Counter((double)state.range(0),
                                                    benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_SaveProject(benchmark::State& state) {
  Document* d = Scene((int)state.range(0));
  const std::string path = Folder() + "/save.qzp";
  QkFileSpec spec = MakeFileSpecQk(path.c_str());
  for (auto _ : state) {
    if (!SaveProject(d, spec)) state.SkipWithError("save failed");
  }
  FreeFileSpecQk(spec);
  state.counters["bytes"] = (double)FileBytes(path);
  PerObject(state);
  Close(d);
}
BENCHMARK(BM_SaveProject)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenProject(benchmark::State& state) {
  const std::string path = Saved((int)state.range(0));
  QkFileSpec spec = MakeFileSpecQk(path.c_str());
  for (auto _ : state) {
    CurrentDocument = nullptr;
    LONG isProject = 0;
    if (!OpenProjectFile(spec, &isProject)) {
      state.SkipWithError("open failed");
      break;
    }
    state.PauseTiming();
    Close(reinterpret_cast<Document*>(OpenDocumentList.lh_TailPred));
    state.ResumeTiming();
  }
  FreeFileSpecQk(spec);
  state.counters["bytes"] = (double)FileBytes(path);
  PerObject(state);
}
BENCHMARK(BM_OpenProject)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Undo and redo of one step (a stroke's snapshot) in a document of that many strokes.
void BM_UndoRedoAmongObjects(benchmark::State& state) {
  Document* d = Scene((int)state.range(0));
  UndoLevels = 100;
  ObjectNode* front = reinterpret_cast<ObjectNode*>(d->objects.lh_Head);
  RecordObjectUndo("Brush Stroke", front, SNAPSHOT_CHANGED);
  for (auto _ : state) {
    UndoLastStep();
    RedoLastStep();
  }
  PerObject(state);
  ClearDocumentUndo(d);
  Close(d);
}
BENCHMARK(BM_UndoRedoAmongObjects)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One undo step holding a snapshot of one stroke of the points: its time and the heap it
// keeps while it stays on the undo list.
void BM_UndoStepOfAStroke(benchmark::State& state) {
  Document* d = Scene(0);
  static Brush* brush = CreateBrush(BRUSH_ELLIPTICAL, 9, 1.0);
  ObjectNode* o = Stroke(brush, (int)state.range(0), 1);
  UndoLevels = 100000;
  double bytes = 0;
  int64_t steps = 0;
  for (auto _ : state) {
    const size_t before = mallinfo2().uordblks;
    RecordObjectUndo("Brush Stroke", o, SNAPSHOT_CHANGED);
    bytes += (double)(mallinfo2().uordblks - before);
    ++steps;
    if (steps % 1000 == 0) {
      state.PauseTiming();
      ClearDocumentUndo(d);
      state.ResumeTiming();
    }
  }
  state.counters["bytes_per_step"] = steps ? bytes / (double)steps : 0;
  Close(d);
}
BENCHMARK(BM_UndoStepOfAStroke)->Arg(50)->Arg(200)->Arg(800)->Arg(3200)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  InstallDocumentServices();
  if (!velmobench::StartHeadless()) return 1;
  KeyframeDefaults = 0;
  if (!velmobench::StartBenchmarks(&argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::string command = "rm -rf '" + Folder() + "'";
  return std::system(command.c_str()) == 0 ? 0 : 0;
}
