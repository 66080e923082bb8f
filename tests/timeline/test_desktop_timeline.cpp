// The Timeline palette on a real desktop (tests/support/with_desktop.sh): the program started
// with a movie, a stroke keyed to move along it, the palette opened with its key, the stroke's
// channels expanded and its X Position picked with the pointer, its key dragged to a later
// frame in the overview and its value dragged in the graph, each undone with Ctrl+Z, and the
// canvas read back from the screen after every step. Screenshots go to $VELMO_SCREENSHOTS.
// Skipped elsewhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "app/prefs.h"
#include "app/startup.h"
#include "document/document.h"
#include "document/undo.h"
#include "engine/brush.h"
#include "objects/shape.h"
#include "qk_drive.h"
#include "support/desktop_script.h"
#include "support/program_tour.h"
#include "support/strokes.h"
#include "support/testenv.h"
#include "timeline/timeline.h"
#include "timeline/timelineinternal.h"
#include "timeline/transport.h"
#include "view/docwindow.h"

namespace {

using velmotest::Until;
using velmotest::XDo;

// Turns a point inside a gadget into screen coordinates, as the text "x y". Callers paste it
// straight after "mousemove " and may append a further command such as " click 1".
std::string ScreenPoint(QkItem* item, LONG x, LONG y) {
  LONG sx = 0, sy = 0;
  QkGadgetScreenPointQk(item, x, y, &sx, &sy);
  return std::to_string(sx) + " " + std::to_string(sy);
}

// SetUp redirects the library's palette watch, messages and clock for one run of the program.
// GoogleTest calls TearDown even when SetUp has skipped, so TearDown must also work when nothing
// was installed.
class DesktopTimeline : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!velmotest::OnDesktop()) GTEST_SKIP() << "needs a desktop: run under tests/support/with_desktop.sh";
    velmotest::ResetTour();
    QkSetPaletteWatchQk(velmotest::WatchForTour, nullptr);
    QkSetMessageSinkQk([](void*, const char*, int) {}, nullptr, 0);
    QkSetClockQk(QK_CLOCK_REAL, 0);
  }
  void TearDown() override {
    QkSetPaletteWatchQk(nullptr, nullptr);
    QkSetMessageSinkQk(nullptr, nullptr, 1);
    // The tour captures the test body's locals by reference, and these are gone by now, so it must
    // not stay callable.
    velmotest::Tour().tour = nullptr;
  }
  velmotest::TempHome home;
};

}  // namespace

// The body prepares a movie and a tour, then runs the whole program through WinMain, with the tour
// doing the work inside that call. Each step sends real input and waits for the state it should
// cause before the next is sent, since the input arrives through the desktop and not as a direct
// call.
TEST_F(DesktopTimeline, AKeyDraggedInTimeAndInValueMovesTheStrokeOnTheCanvasAndUndoesEach) {
  if (velmotest::Shell("command -v ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed";
  const std::string movie = home.file("bars.avi");
  velmotest::Shell("ffmpeg -nostdin -y -loglevel error -f lavfi -i smptebars=size=320x240:rate=25 -frames:v 60 -c:v mjpeg "
                   "-q:v 2 '" + movie + "'");
  const char* shots = getenv("VELMO_SCREENSHOTS");
  if (shots) velmotest::Shell("mkdir -p '" + std::string(shots) + "'");
  auto shoot = [shots](QkPalette* p, const char* name) {
    if (shots && p) QkSavePaletteImageQk(p, (std::string(shots) + "/" + name + ".png").c_str());
  };
  // An ASSERT that fails inside the lambda leaves only the lambda, so this is set on its last line
  // and checked after WinMain. It stays false if the tour stopped early or never ran.
  bool toured = false;
  velmotest::Tour().tour = [&] {
    DocumentWindow* w = CurrentDocumentWindow;
    ASSERT_NE(w, nullptr) << "the movie's window is open";
    Document* d = w->document;
    const ULONG main = QkMenuBarWindowIdQk();
    auto activate = [main] {
      XDo("windowactivate --sync " + std::to_string(main));
      return Until([main] { return velmotest::ActiveWindowIs(main); });
    };
    // A broad white stroke keyed to travel right: x 60 at frame 0, 180 at frame 20.
    ForegroundColor = {1, 1, 1, 1};
    Brush* brush = CreateBrush(BRUSH_ELLIPTICAL, 11, 1.0);
    // The current brush is swapped just for the stroke and put back before the new one is freed,
    // so that CurrentBrush never points at freed memory.
    Brush* savedBrush = CurrentBrush;
    CurrentBrush = brush;
    ObjectNode* o = velmotest::DrawStroke({{40, 120}, {80, 120}, {100, 120}});
    CurrentBrush = savedBrush;
    FreeBrush(brush);
    ASSERT_NE(o, nullptr);
    Shape* s = ShapeOf(o);
    // The old keys go first, so that the two set below are the only ones shaping the movement.
    FreeChannelKeys(&s->xPosition);
    double x0 = 60, x20 = 180;
    SetChannelKey(&s->xPosition, 0, KEY_TAG_VALUE, &x0, 0);
    SetChannelKey(&s->xPosition, 20, KEY_TAG_VALUE, &x20, 0);
    SeekDocumentTime(20, 0);
    // Fetched anew from the document at each call, so that checks made after an undo don't depend
    // on s still being the document's object.
    auto stroke = [d] { return ShapeOf(FirstInList(&d->objects)); };
    // The canvas along the stroke's row, as the screen shows it.
    auto canvas = [w] {
      std::vector<LONG> row;
      // Every third pixel from 0 to 318 makes 107 samples, enough to tell a shift of the broad
      // stroke without reading the whole row.
      for (LONG x = 0; x < 320; x += 3) row.push_back(QkGadgetScreenPixelQk(w->displayGadget, w->offsetX + x, w->offsetY + 120));
      return row;
    };
    auto white = [&] {
      const std::vector<LONG> row = canvas();
      // A sample counts when all three channels are at least 0xF0: 0xF5F0FF does, 0xEFFFFF does
      // not. Negative values are not colours and are left out first, as their high bits could pass
      // the mask.
      return std::count_if(row.begin(), row.end(), [](LONG p) { return p >= 0 && (p & 0xF0F0F0) == 0xF0F0F0; });
    };
    const bool shown = Until([&] { return white() > 0; });
    shoot(w->palette, "canvas-stroke");
    ASSERT_TRUE(shown) << "the stroke shows on the canvas";
    // The reference for the rest of the test, taken at frame 20 with the stroke at x 180. Each
    // edit must make the row differ from it and each undo must bring it back exactly.
    const std::vector<LONG> before = canvas();

    // The palette, opened with its key (F5) from a closed start.
    ClosePaletteByIdQk(PALETTE_TIMELINE_ID);
    ASSERT_TRUE(activate()) << "the program has the keyboard";
    XDo("key F5");
    ASSERT_TRUE(Until([] { return TimelinePaletteGadget != nullptr; })) << "F5 opened the Timeline";
    TimelineGadget* g = TimelinePaletteGadget;
    QkPalette* timeline = FindPaletteQk(PALETTE_TIMELINE_ID);
    ASSERT_TRUE(Until([&] { return QkPaletteWindowIdQk(timeline) != 0; }));
    // The stroke's channels: its row, then its Transform group, opened with the pointer.
    auto rowBoxes = [g](Channel* c, TimelineRowBoxes* b) {
      TimelineRow* r = FindTimelineRow(g, c);
      if (!r) return false;
      const LONG index = TimelineRowIndex(g, r);
      if (index < 0) return false;
      LayoutTimelineRow(g, r, index - g->firstRow, b);
      return true;
    };
    for (Channel* group : {o->channels, &s->transformGroup}) {
      TimelineRowBoxes b;
      ASSERT_TRUE(Until([&] { return rowBoxes(group, &b); })) << group->name << " has a row on screen";
      // A group that is already open is passed over, as the click is there only to open a closed
      // one.
      if (IsTimelineRowExpanded(g, FindTimelineRow(g, group))) continue;
      XDo("mousemove " + ScreenPoint(g->listPane, b.expanderX + 4, b.top + g->rowHeight / 2) + " click 1");
      ASSERT_TRUE(Until([&] { return IsTimelineRowExpanded(g, FindTimelineRow(g, group)); })) << group->name << " opened";
    }
    TimelineRowBoxes xBox;
    ASSERT_TRUE(Until([&] { return rowBoxes(&s->xPosition, &xBox); }));
    XDo("mousemove " + ScreenPoint(g->listPane, xBox.nameX + 6, xBox.top + g->rowHeight / 2) + " click 1");
    ASSERT_TRUE(Until([&] {
      TimelineRow* r = FindTimelineRow(g, &stroke()->xPosition);
      return r && (r->flags & TL_ROW_HIGHLIGHTED);
    })) << "X Position picked";
    shoot(timeline, "timeline-stroke-channels");
    shoot(w->palette, "canvas-before");

    // The overview: the key at frame 20 dragged 5 frames later.
    SetCurrentPaletteObjQk(timeline);
    XDo("mousemove " + ScreenPoint(FindItemQk(TL_GADGET_OVERVIEW), 10, 8) + " click 1");
    ASSERT_TRUE(Until([g] { return g->viewMode == TL_VIEW_OVERVIEW; })) << "Overview chosen";
    const double ppf = TimelinePixelsPerFrame(g);
    TimelineRowBoxes keyRow;
    ASSERT_TRUE(rowBoxes(&s->xPosition, &keyRow));
    // The top margin is taken off and added back, so this is 8 pixels below the row's top.
    const LONG lineY = (keyRow.top - g->topMargin) + 8 + g->topMargin;
    // Rounded to the nearest pixel before the margin is added: 101.6 gives 102. The graph step
    // below uses the same keyX.
    const LONG keyX = (LONG)std::floor(TimelineFrameX(g, 20) + 0.5) + g->leftMargin;
    XDo("mousemove " + ScreenPoint(g->keyPane, keyX, lineY) + " mousedown 1");
    ASSERT_TRUE(Until([g] { return g->drag.kind == TL_DRAG_KEYS; })) << "the key was pressed";
    // Rounded up so that the pointer covers no less than five frames: at 4.3 pixels a frame, 21.5
    // becomes 22, where 21 would fall short. The "--" keeps a negative distance from being read as
    // an option.
    XDo("mousemove_relative -- " + std::to_string((LONG)std::ceil(5 * ppf)) + " 0");
    ASSERT_TRUE(Until([&] { return FindChannelKey(&s->xPosition, 25) != nullptr; })) << "the key follows to 25";
    XDo("mouseup 1");
    ASSERT_TRUE(Until([g] { return !g->drag.pressed; }));
    EXPECT_EQ(FindChannelKey(&s->xPosition, 20), nullptr);
    EXPECT_STREQ(FirstUndoText(d), "Keypoint Change");
    // At frame 20 the stroke is now on its way: left of where it was.
    ASSERT_TRUE(Until([&] { return canvas() != before; })) << "the canvas shows the changed animation";
    shoot(timeline, "timeline-key-moved");
    shoot(w->palette, "canvas-key-moved");
    // The pointer has been working in the Timeline, so the main window is activated again before
    // the key is sent.
    ASSERT_TRUE(activate());
    XDo("key ctrl+z");
    ASSERT_TRUE(Until([&] { return FindChannelKey(&stroke()->xPosition, 20) != nullptr; })) << "Ctrl+Z put the key back";
    EXPECT_EQ(FindChannelKey(&stroke()->xPosition, 25), nullptr);
    EXPECT_TRUE(Until([&] { return canvas() == before; })) << "and the stroke where it was";
    shoot(w->palette, "canvas-key-undone");

    // The graph: the same key's value dragged up 30 pixels, a pixel a unit here.
    SetCurrentPaletteObjQk(timeline);
    XDo("mousemove " + ScreenPoint(FindItemQk(TL_GADGET_GRAPH), 10, 8) + " click 1");
    ASSERT_TRUE(Until([g] { return g->viewMode == TL_VIEW_GRAPH && g->pointCount > 0; })) << "Graph chosen";
    // Taken again after the undo, before the graph step reads and edits the channel through it.
    s = stroke();
    ASSERT_TRUE(FindTimelineRow(g, &s->xPosition) && (FindTimelineRow(g, &s->xPosition)->flags & TL_ROW_HIGHLIGHTED))
        << "the undo kept the highlight";
    // The drag below counts on this: at another scale 30 pixels would not be 30 units and the
    // value would not reach 210.
    ASSERT_DOUBLE_EQ(g->vScale, 1.0);
    const LONG valueY = (LONG)std::floor(TimelineValueY(g, 180) + 0.5) + g->topMargin;
    XDo("mousemove " + ScreenPoint(g->keyPane, keyX, valueY) + " mousedown 1");
    ASSERT_TRUE(Until([g] { return g->drag.kind == TL_DRAG_KEYS; })) << "the key was pressed in the graph";
    // Screen y grows downward, so -30 raises the value from 180 to 210. The horizontal move is 0,
    // so the key is still looked up at frame 20.
    XDo("mousemove_relative -- 0 -30");
    ASSERT_TRUE(Until([&] { return FindChannelKey(&s->xPosition, 20)->value == 210; })) << "30 up";
    XDo("mouseup 1");
    ASSERT_TRUE(Until([g] { return !g->drag.pressed; }));
    ASSERT_TRUE(Until([&] { return canvas() != before; })) << "the stroke moved right on the canvas";
    shoot(timeline, "timeline-value-dragged");
    shoot(w->palette, "canvas-value-dragged");
    ASSERT_TRUE(activate());
    XDo("key ctrl+z");
    ASSERT_TRUE(Until([&] { return FindChannelKey(&stroke()->xPosition, 20)->value == 180; })) << "Ctrl+Z put the value back";
    EXPECT_TRUE(Until([&] { return canvas() == before; }));
    shoot(w->palette, "canvas-value-undone");
    // Only the key edits were undone and the stroke is still in the document, so the changed mark
    // is cleared by hand before the program ends.
    d->flags &= ~DOC_CHANGED;
    toured = true;
  };
  SetPreferenceDefaults();
  EXPECT_EQ(WinMain(nullptr, nullptr, movie.c_str(), 0), 0);
  EXPECT_TRUE(toured);
}
