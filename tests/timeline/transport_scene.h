// The transport's tests: the library started headless with every layer's calls in, the frame
// compositor listening, the library's clock manual (it moves only when a test moves it), and
// a 30-frame document at 25 frames a second with a window on it. A listener after every other
// one writes down each dispatch's flags with the document time it saw.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/startup.h"
#include "core/changes.h"
#include "core/globals.h"
#include "core/stringids.h"
#include "core/textutil.h"
#include "document/document.h"
#include "document/document_services.h"
#include "document/objects.h"
#include "engine/brush.h"
#include "engine/compositor.h"
#include "engine/engine_services.h"
#include "objects/shape.h"
#include "qk_drive.h"
#include "support/strokes.h"
#include "support/testdocs.h"
#include "support/testenv.h"
#include "timeline/framecontrols.h"
#include "timeline/keyframedialogs.h"
#include "timeline/timeline_services.h"
#include "timeline/transport.h"
#include "tools/tools.h"
#include "view/docwindow.h"
#include "view/view_services.h"

namespace transporttest {

struct Dispatch {
  ULONG flags;
  double time;
};

// A palette watch that runs the test's answer when a modal dialog shows.
inline std::function<void(QkPalette*)> gAnswer;
inline void AnswerModals(void*, QkPalette* p, int event) {
  if (event == QK_EV_SHOWN && GetEnvironmentQk()->modalDepth > 0 && gAnswer) gAnswer(p);
}

class TransportScene : public ::testing::Test {
 protected:
  void SetUp() override {
    savedDocument = DocumentServices, savedEngine = EngineServices, savedView = ViewServices;
    savedTimeline = TimelineServices;
    savedOptions = OptionFlags, savedUnits = TimeUnits, savedVisibility = PaletteVisibility;
    InstallProgramServices();
    LibraryEnvironment = velmotest::StartLibrary(ProgramStringTable());
    ASSERT_NE(LibraryEnvironment, nullptr);
    InitChangeHub();
    InitDocumentList();
    QkSetDisplayQk(1280, 980);
    QkSetMessageSinkQk([](void*, const char*, int) {}, nullptr, 0);
    QkSetPaletteWatchQk(AnswerModals, nullptr);
    QkSetClockQk(QK_CLOCK_MANUAL, 0);
    InstallFrameRenderWatcher();
    AddChangeListener(
        [](ULONG flags, void* self) {
          auto* scene = static_cast<TransportScene*>(self);
          scene->dispatches.push_back({flags, CurrentDocument ? CurrentDocument->currentTime : -1.0});
        },
        this, -1000);
    OptionFlags &= ~(OPT_LOOP_PLAY | OPT_PLAY_UPDATE_UI);
    TimeUnits = TIME_UNITS_FRAMES;
    PlayState = PLAY_STOPPED;
    brush = CreateBrush(BRUSH_ELLIPTICAL, 5, 1.0);
    CurrentBrush = brush;
    doc = Open(30);
  }

  void TearDown() override {
    RunTransportCommand(TRANSPORT_STOP);
    PlayState = PLAY_STOPPED;
    gAnswer = nullptr;
    QkSetPaletteWatchQk(nullptr, nullptr);
    ClosePaletteByIdQk(4);
    // A row click reselects the current tool, which the test then owns.
    delete CurrentTool;
    CurrentTool = nullptr;
    delete SavedDrawingTool;
    SavedDrawingTool = nullptr;
    CurrentToolIndex = SavedDrawingToolIndex = 0;
    velmotest::CloseEveryDocument();
    CurrentDocumentWindow = nullptr;
    CurrentBrush = nullptr;
    FreeBrush(brush);
    QkSetDisplayQk(0, 0);
    QkSetMessageSinkQk(nullptr, nullptr, 1);
    QkSetClockQk(QK_CLOCK_REAL, 0);
    RemoveAllChangeListeners();
    CleanUpQk();
    LibraryEnvironment = nullptr;
    OptionFlags = savedOptions, TimeUnits = savedUnits, PaletteVisibility = savedVisibility;
    DocumentServices = savedDocument, EngineServices = savedEngine, ViewServices = savedView;
    TimelineServices = savedTimeline;
  }

  // A document of the frames at 25 fps with a window on it, current.
  Document* Open(LONG frames, const char* name = "shot") {
    Document* d = velmotest::MakeDocument(name, 1.0, 0, 48, 36, frames);
    EXPECT_NE(d, nullptr);
    if (!d) return nullptr;
    EXPECT_EQ(OpenDocumentWindow(d), 1);
    return d;
  }

  // The time set without the transport (the starting point of a case).
  void At(double t) {
    doc->currentTime = t;
    doc->currentFrame = (LONG)t;
    for (ObjectNode* o = NextObject(nullptr); o; o = NextObject(o))
      if (o->shape) o->shape->SetTime(t);
    dispatches.clear();
  }

  // One step of the started jobs, as the loop makes between events.
  void Step() { QkStepJobsQk(); }
  // Moves the clock to ms since it was last put at 0 and steps once.
  void StepAt(LONG ms) {
    QkAdvanceClockQk(ms - clockMs);
    clockMs = ms;
    Step();
  }
  void ResetClock() {
    QkSetClockQk(QK_CLOCK_MANUAL, 0);
    clockMs = 0;
  }

  // The times of the dispatches that carried the flag, in order.
  std::vector<double> TimesWith(ULONG flag) const {
    std::vector<double> out;
    for (const Dispatch& d : dispatches)
      if (d.flags & flag) out.push_back(d.time);
    return out;
  }

  // A stroke object keyed on X Position at the frames, current and selected.
  ObjectNode* KeyedObject(std::vector<LONG> keys, LONG start, LONG end) {
    ObjectNode* o = velmotest::DrawStroke({{10, 10}, {30, 12}}, false);
    EXPECT_NE(o, nullptr);
    if (!o) return nullptr;
    Shape* s = ShapeOf(o);
    FreeChannelKeys(&s->xPosition);
    for (LONG k : keys) SetChannelKey(&s->xPosition, k, 0);
    o->timeRange[1] = start, o->timeRange[2] = end;
    SelectObjectOnly(o);
    return o;
  }

  Document* doc = nullptr;
  Brush* brush = nullptr;
  std::vector<Dispatch> dispatches;
  LONG clockMs = 0;
  velmotest::TempHome home;

 private:
  DocumentServiceCalls savedDocument{};
  EngineServiceCalls savedEngine{};
  ViewServiceCalls savedView{};
  TimelineServiceCalls savedTimeline{};
  ULONG savedOptions = 0, savedVisibility = 0;
  LONG savedUnits = 0;
};

inline bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

}  // namespace transporttest
