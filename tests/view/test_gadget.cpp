// The display gadget: the mouse and the tablet reach the current tool in document
// coordinates snapped to the grid; the brush outline and the cross-hairs follow the pointer
// with the document's pixel aspect; picks, read-outs, the brush-size drag and redraws.
#include "view_fixture.h"
#include "qk_drive.h"

#include <algorithm>
#include <climits>

#include "engine/brush.h"
#include "engine/clonesource.h"

namespace {

using namespace viewtest;

struct Readout {
  std::vector<std::pair<LONG, LONG>> positions;
  std::vector<QkFloatRGB> pixels;
  LONG cleared = 0;
} gReadout;

class Gadget : public ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    gReadout = Readout{};
    ViewServices.ShowCoordinatesXY = [](LONG x, LONG y) { gReadout.positions.push_back({x, y}); };
    ViewServices.ShowCoordinatesPixel = [](const QkFloatRGB* p) { gReadout.pixels.push_back(*p); };
    ViewServices.ClearCoordinatesReadout = [] { ++gReadout.cleared; };
    CurrentTool = &tool;
    CurrentToolIndex = TOOL_FREEHAND;
    savedGrid = Grid;
    savedGridOn = GridEnabled;
    savedBrush = CurrentBrush;
    savedSource = PaintSource;
  }
  void TearDown() override {
    Grid = savedGrid;
    GridEnabled = savedGridOn;
    if (SpareBrush && std::find(made.begin(), made.end(), SpareBrush) == made.end()) FreeBrush(SpareBrush);
    for (Brush* b : made) FreeBrush(b);
    SpareBrush = nullptr;
    CurrentBrush = savedBrush;
    PaintSource = savedSource;
    ViewTest::TearDown();
  }
  // A mouse message to the window's display gadget, delivered as the loop delivers it.
  static void Mouse(DocumentWindow* w, UWORD message, LONG x, LONG y, ULONG qualifier = 0) {
    QkSimulateMouseQk(w->displayGadget, message, x, y, qualifier);
    QkRunPendingQk(100);
  }
  // The box of the display pixels that differ from the snapshot.
  struct Box {
    LONG left = INT32_MAX, top = INT32_MAX, right = INT32_MIN, bottom = INT32_MIN;
    LONG count = 0;
  };
  static Box Changed(const DocumentWindow* w, const std::vector<ULONG>& before) {
    Box b;
    for (LONG y = 0; y < w->displayBitmap->height; ++y)
      for (LONG x = 0; x < w->displayBitmap->width; ++x)
        if (Shown(w->displayBitmap, x, y) != before[(size_t)y * w->displayBitmap->width + x]) {
          b.left = std::min(b.left, x), b.right = std::max(b.right, x);
          b.top = std::min(b.top, y), b.bottom = std::max(b.bottom, y);
          ++b.count;
        }
    return b;
  }
  static std::vector<ULONG> Snapshot(const DocumentWindow* w) {
    std::vector<ULONG> out;
    for (LONG y = 0; y < w->displayBitmap->height; ++y)
      for (LONG x = 0; x < w->displayBitmap->width; ++x) out.push_back(Shown(w->displayBitmap, x, y));
    return out;
  }
  // A rectangular brush of the diameter made current, built for the current document.
  Brush* UseBrush(UWORD type, LONG diameter, double aspect = 1.0, double angle = 0.0) {
    Brush* b = CreateBrush(type, diameter, aspect);
    EXPECT_NE(b, nullptr);
    b->angle = angle;
    BuildBrush(b, 0);
    made.push_back(b);
    CurrentBrush = b;
    return b;
  }

  RecordingTool tool;
  std::vector<Brush*> made;
  GridSettings savedGrid{};
  LONG savedGridOn = 0;
  Brush* savedBrush = nullptr;
  LONG savedSource = 0;
};

TEST_F(Gadget, TheMouseReachesTheToolInDocumentCoordinatesSnappedToTheGrid) {
  Document* d = Open(200, 100);
  DocumentWindow* w = CurrentDocumentWindow;
  SetZoom(w, 0x20000, 1);
  ASSERT_EQ(w->offsetX, 0);
  Mouse(w, QK_MSG_MOVE, 101, 51);
  Mouse(w, QK_MSG_PRESS, 101, 51, QK_QUAL_SHIFT);
  Mouse(w, QK_MSG_MOVE, 121, 61);
  Mouse(w, QK_MSG_RELEASE, 141, 71);
  ASSERT_EQ(tool.calls.size(), 4u);
  const struct {
    const char* what;
    double x, y;
  } want[] = {{"move", 50.5, 25.5}, {"down", 50.5, 25.5}, {"move", 60.5, 30.5}, {"up", 70.5, 35.5}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(tool.calls[i].what, want[i].what) << i;
    EXPECT_EQ(tool.calls[i].document, d);
    EXPECT_DOUBLE_EQ(tool.calls[i].x, want[i].x) << i;
    EXPECT_DOUBLE_EQ(tool.calls[i].y, want[i].y) << i;
  }
  EXPECT_TRUE(tool.calls[1].qualifier & QK_QUAL_SHIFT);
  EXPECT_EQ(EventQualifier & QK_QUAL_SHIFT, 0u) << "the last message's qualifier";
  // With the grid on: spacing 10 from (3, 0).
  Grid = {3, 0, 10, 10, 0.1, 0.1};
  GridEnabled = 1;
  tool.calls.clear();
  Mouse(w, QK_MSG_PRESS, 101, 51);
  Mouse(w, QK_MSG_RELEASE, 101, 51);
  ASSERT_EQ(tool.calls.size(), 2u);
  EXPECT_DOUBLE_EQ(tool.calls[0].x, 53.0);
  EXPECT_DOUBLE_EQ(tool.calls[0].y, 30.0);
  // A tool that takes no snap sees the point as it is.
  tool.flags |= TOOL_NO_GRID_SNAP;
  tool.calls.clear();
  Mouse(w, QK_MSG_PRESS, 101, 51);
  EXPECT_DOUBLE_EQ(tool.calls[0].x, 50.5);
  Mouse(w, QK_MSG_RELEASE, 101, 51);
  // A release with no press before it reaches no tool.
  tool.calls.clear();
  Mouse(w, QK_MSG_RELEASE, 10, 10);
  EXPECT_TRUE(tool.calls.empty());
  // A scrolled, centred view: visible x plus (pointer - offset) / zoom.
  w->visible.x = 20;
  UpdateViewTransform(w);
  tool.calls.clear();
  Mouse(w, QK_MSG_MOVE, 11, 4);
  ASSERT_EQ(tool.calls.size(), 1u);
  EXPECT_DOUBLE_EQ(tool.calls[0].x, 20 + 5.5);
}

TEST_F(Gadget, ThePenReachesTheToolWithItsPressure) {
  Open(100, 80);
  DocumentWindow* w = CurrentDocumentWindow;
  static LONG pressureAtDown = -1;
  struct PenTool : RecordingTool {
    void MouseDown(Document* d, double x, double y, ULONG q) override {
      pressureAtDown = GetEnvironmentQk()->penPressure;
      RecordingTool::MouseDown(d, x, y, q);
    }
  } pen;
  CurrentTool = &pen;
  QkSimulateTabletQk(1, 0, 40000);
  QkRunPendingQk(10);
  Mouse(w, QK_MSG_PRESS, 30, 20);
  Mouse(w, QK_MSG_RELEASE, 30, 20);
  EXPECT_EQ(pressureAtDown, 40000);
  ASSERT_EQ(pen.calls.size(), 2u);
  EXPECT_DOUBLE_EQ(pen.calls[0].x, 30);
  QkSimulateTabletQk(0, 0, 0);
  QkRunPendingQk(10);
  CurrentTool = &tool;
}

TEST_F(Gadget, TheAlternatePressWithACloneSourcePicksItAndNeverReachesTheTool) {
  Document* d = Open(100, 80);
  DocumentWindow* w = CurrentDocumentWindow;
  CurrentCloneSettings.sourceDocument = nullptr;
  PaintSource = 4;  // Clone
  Mouse(w, QK_MSG_MOVE, 40, 30, QK_QUAL_ALT);
  EXPECT_EQ(w->cursor, 1170);
  tool.calls.clear();
  Mouse(w, QK_MSG_PRESS, 40, 30, QK_QUAL_ALT);
  Mouse(w, QK_MSG_RELEASE, 40, 30, QK_QUAL_ALT);
  EXPECT_TRUE(tool.calls.empty());
  EXPECT_EQ(CurrentCloneSettings.sourceDocument, d) << "the clone source is the point picked";
  EXPECT_EQ(CurrentCloneSettings.sourceX, 40);
  EXPECT_EQ(CurrentCloneSettings.sourceY, 30);
  // Without the qualifier the pointer shows the tool's shape.
  Mouse(w, QK_MSG_MOVE, 40, 30);
  EXPECT_EQ(w->cursor, 1010);
}

TEST_F(Gadget, ReadOutsTakeTheFieldsRowAndShowOnlyTheChannelsTheViewShows) {
  // Upper field first, First Field shown: the even rows.
  Document* d = Open(100, 80, "fields", 1.0, 1);
  DocumentWindow* w = CurrentDocumentWindow;
  Fill(d, [](LONG x, LONG y) { return Argb{51, (int)x, (int)y, 102}; });
  w->fieldMode = FIELDS_FIRST;
  Mouse(w, QK_MSG_MOVE, 10, 33);
  ASSERT_FALSE(gReadout.positions.empty());
  EXPECT_EQ(gReadout.positions.back(), (std::pair<LONG, LONG>{10, 32}));
  ASSERT_FALSE(gReadout.pixels.empty());
  EXPECT_DOUBLE_EQ(gReadout.pixels.back().green, 32 / 255.0) << "the pixel of that row";
  w->fieldMode = FIELDS_BOTH;
  struct Row {
    LONG mode;
    bool r, g, b, a;
  } rows[] = {{VIEW_NORMAL, 1, 1, 1, 1}, {VIEW_TRANSPARENT, 1, 1, 1, 1}, {VIEW_ALPHA_OVERLAY, 0, 0, 0, 1},
              {VIEW_COLOR_ONLY, 1, 1, 1, 0}, {VIEW_RED, 1, 0, 0, 0}, {VIEW_GREEN, 0, 1, 0, 0},
              {VIEW_BLUE, 0, 0, 1, 0}, {VIEW_ALPHA, 0, 0, 0, 1}, {VIEW_INVERTED_ALPHA, 0, 0, 0, 1}};
  for (const Row& r : rows) {
    w->viewMode = r.mode;
    Mouse(w, QK_MSG_MOVE, 10, 33);
    const QkFloatRGB p = gReadout.pixels.back();
    EXPECT_EQ(p.red >= 0, r.r) << r.mode;
    EXPECT_EQ(p.green >= 0, r.g) << r.mode;
    EXPECT_EQ(p.blue >= 0, r.b) << r.mode;
    EXPECT_EQ(p.alpha >= 0, r.a) << r.mode;
    if (r.r) { EXPECT_DOUBLE_EQ(p.red, 10 / 255.0); }
    if (r.a) { EXPECT_DOUBLE_EQ(p.alpha, 0.2); }
  }
  // Leaving blanks the read-outs.
  Mouse(w, QK_MSG_LEFT, 0, 0);
  EXPECT_EQ(gReadout.cleared, 1);
}

TEST_F(Gadget, AWindowThatIsNotCurrentOnlyChangesItsPointerShape) {
  Open(100, 80, "first");
  DocumentWindow* first = CurrentDocumentWindow;
  Open(100, 80, "second");
  tool.calls.clear();
  gReadout = Readout{};
  Mouse(first, QK_MSG_MOVE, 20, 20);
  EXPECT_TRUE(tool.calls.empty());
  EXPECT_TRUE(gReadout.positions.empty());
  EXPECT_EQ(first->cursor, 0);
  SuppressDocumentWindowActivation(1);
  Mouse(first, QK_MSG_MOVE, 20, 21);
  EXPECT_EQ(first->cursor, 1010) << "a pick over another document shows the tool's pointer";
  SuppressDocumentWindowActivation(0);
  // A press does make it the current window.
  Mouse(first, QK_MSG_PRESS, 20, 21);
  Mouse(first, QK_MSG_RELEASE, 20, 21);
  EXPECT_EQ(CurrentDocumentWindow, first);
  ASSERT_EQ(tool.calls.size(), 2u);
  EXPECT_EQ(tool.calls[0].document, first->document);
}

TEST_F(Gadget, TheBrushOutlineFollowsThePointerWithThePixelAspect) {
  // A document of pixel aspect 0.5: brush geometry across is divided by it.
  Open(300, 200, "wide pixels", 0.5);
  DocumentWindow* w = CurrentDocumentWindow;
  Fill(w->document, [](LONG, LONG) { return Argb{255, 40, 40, 40}; });
  Brush* b = UseBrush(BRUSH_RECTANGULAR, 20);
  OptionFlags = OPT_BRUSH_OUTLINE;  // no cross-hairs
  const std::vector<ULONG> before = Snapshot(w);
  Mouse(w, QK_MSG_MOVE, 150, 100);
  Box box = Changed(w, before);
  ASSERT_GT(box.count, 0);
  // Half-width 10 / 0.5 = 20 across, 10 down, around the dab's centre (the pointer for the
  // default handle 0.5).
  EXPECT_EQ(box.left, 130);
  EXPECT_EQ(box.right, 170);
  EXPECT_EQ(box.top, 90);
  EXPECT_EQ(box.bottom, 110);
  EXPECT_EQ(Shown(w->displayBitmap, 130, 100), 0xFFFFFFu) << "a contrast line over a dark image is light";
  // Handle (0, 0): the outline is centred half the mask less one right of and below the
  // pointer.
  b->handleX = b->handleY = 0;
  Mouse(w, QK_MSG_MOVE, 150, 100);
  box = Changed(w, before);
  const LONG dx = (b->maskWidth - 1) / 2, dy = (b->maskHeight - 1) / 2;
  EXPECT_EQ((box.left + box.right) / 2, 150 + dx);
  EXPECT_EQ((box.top + box.bottom) / 2, 100 + dy);
  // With the option off the next move takes the outline away.
  OptionFlags = 0;
  Mouse(w, QK_MSG_MOVE, 150, 100);
  EXPECT_EQ(Changed(w, before).count, 0);
}

TEST_F(Gadget, AnEllipseOfAspectHalfTurnedAQuarterIsTwiceAsHighAsWide) {
  Open(300, 200);
  DocumentWindow* w = CurrentDocumentWindow;
  Fill(w->document, [](LONG, LONG) { return Argb{255, 200, 200, 200}; });
  UseBrush(BRUSH_ELLIPTICAL, 40, 0.5, 3.14159265358979323846 / 2);
  OptionFlags = OPT_BRUSH_OUTLINE;
  const std::vector<ULONG> before = Snapshot(w);
  Mouse(w, QK_MSG_MOVE, 150, 100);
  const Box box = Changed(w, before);
  const LONG width = box.right - box.left + 1, height = box.bottom - box.top + 1;
  EXPECT_NEAR(height, 41, 1);
  EXPECT_NEAR(width, 21, 1);
  EXPECT_EQ(Shown(w->displayBitmap, box.left, 100), 0u) << "dark over a light image";
}

TEST_F(Gadget, CrossHairsSpanTheWholeDisplayBitmap) {
  Open(40, 30);  // centred in a 64 x 64 window
  DocumentWindow* w = CurrentDocumentWindow;
  tool.flags = TOOL_CROSS_HAIRS;
  OptionFlags = OPT_CROSS_HAIRS;
  const std::vector<ULONG> before = Snapshot(w);
  Mouse(w, QK_MSG_MOVE, 20, 25);
  const Box box = Changed(w, before);
  EXPECT_EQ(box.left, 0);
  EXPECT_EQ(box.right, 63);
  EXPECT_EQ(box.top, 0);
  EXPECT_EQ(box.bottom, 63);
  for (auto [x, y] : {std::pair<LONG, LONG>{0, 25}, {63, 25}, {20, 0}, {20, 63}, {5, 25}, {20, 40}})
    EXPECT_NE(Shown(w->displayBitmap, x, y), before[(size_t)y * 64 + x]) << x << "," << y;
  EXPECT_EQ(Shown(w->displayBitmap, 21, 26), before[26 * 64 + 21]);
  // Leaving takes them away.
  Mouse(w, QK_MSG_LEFT, 0, 0);
  EXPECT_EQ(Changed(w, before).count, 0);
}

TEST_F(Gadget, DraggingWithTheSizeKeyResizesTheBrushAndPutsItsHandleBack) {
  Open(300, 200);
  DocumentWindow* w = CurrentDocumentWindow;
  Brush* b = UseBrush(BRUSH_ELLIPTICAL, 20);
  const LONG mw = b->maskWidth, mh = b->maskHeight, handle = b->handleX;
  static ULONG brushChanges = 0;
  brushChanges = 0;
  AddChangeListener([](ULONG flags, void*) { brushChanges |= flags & CHANGE_BRUSH; }, nullptr, 0);
  tool.calls.clear();
  Mouse(w, QK_MSG_PRESS, 100, 100, QK_QUAL_META);
  ASSERT_NE(CurrentBrush, b) << "the drag works on a copy";
  EXPECT_EQ(CurrentBrush, SpareBrush);
  EXPECT_EQ(CurrentBrush->handleX, 0);
  // The anchor is (100 - mw, 100 - mh); the pointer travels 30 across and 12 down from it.
  Mouse(w, QK_MSG_MOVE, 100 - mw + 30 + mw, 100 - mh + 12 + mh, QK_QUAL_META);
  EXPECT_DOUBLE_EQ(CurrentBrush->diameter, 20 + 30) << "the larger travel beyond the mask";
  Mouse(w, QK_MSG_RELEASE, 130, 112, QK_QUAL_META);
  EXPECT_TRUE(tool.calls.empty()) << "the drag never reaches the tool";
  EXPECT_EQ(CurrentBrush->handleX, handle) << "its handle back";
  EXPECT_GT(CurrentBrush->maskWidth, mw);
  EXPECT_NE(brushChanges, 0u) << "a brush change is posted";
  (void)mh;
}

TEST_F(Gadget, RedrawsWithoutADisplayBitmapShrinkTheWindowUntilOneCanBeHad) {
  Open(300, 200);
  DocumentWindow* w = CurrentDocumentWindow;
  EXPECT_EQ(LastDisplayWidth, 300);
  EXPECT_EQ(LastDisplayHeight, 200);
  FreeBitmapQk(w->displayBitmap);
  w->displayBitmap = nullptr;
  // The first redraw sizes the window to the last size (as it is) and takes 20 off.
  QkSimulateHookQk(w->displayGadget, QK_MSG_REDRAW, 0, 0, 0);
  EXPECT_EQ(w->displayBitmap, nullptr);
  EXPECT_EQ(LastDisplayWidth, 280);
  EXPECT_EQ(LastDisplayHeight, 180);
  // The next makes it 280 x 180, whose resize message gets a bitmap again.
  QkSimulateHookQk(w->displayGadget, QK_MSG_REDRAW, 0, 0, 0);
  ASSERT_NE(w->displayBitmap, nullptr);
  EXPECT_EQ(w->displayGadget->width, 280);
  EXPECT_EQ(w->displayBitmap->width, 280);
  EXPECT_EQ(w->displayBitmap->height, 180);
  // When the resize cannot have its bitmap it says so and keeps none.
  FreeBitmapQk(w->displayBitmap);
  w->displayBitmap = nullptr;
  messages.clear();
  QkFailAllocationQk(1);
  QkSimulateHookQk(w->displayGadget, QK_MSG_RESIZE, 0, 0, 0);
  QkFailAllocationQk(0);
  EXPECT_EQ(w->displayBitmap, nullptr);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "Not enough memory to Allocate Display Bitmap");
}

}  // namespace
