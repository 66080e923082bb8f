// The timeline's tests: the transport's scene (the library headless with every layer's calls
// in, the frame compositor listening, a manual clock, a 30-frame document with a window) with
// the Timeline palette opened on it, and the Part's geometry worked out on its own from the
// panes' sizes, so that drawing, hit testing and dragging are checked against it.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "document/edittarget.h"
#include "document/undo.h"
#include "timeline/timeline.h"
#include "timeline/timelineinternal.h"
#include "transport_scene.h"

namespace timelinetest {

class TimelineScene : public transporttest::TransportScene {
 protected:
  void SetUp() override {
    TransportScene::SetUp();
    savedViewMode = TimelineViewMode, savedAutoMode = TimelineAutoMode;
    TimelineViewMode = 1;
    TimelineAutoMode = 0;
  }
  void TearDown() override {
    ClosePaletteByIdQk(PALETTE_TIMELINE_ID);
    TimelineViewMode = savedViewMode, TimelineAutoMode = savedAutoMode;
    TransportScene::TearDown();
  }

  // Opens the palette on the current document; the gadget.
  TimelineGadget* OpenTimeline() {
    if (!TimelinePaletteGadget) ToggleTimelinePalette();
    g = TimelinePaletteGadget;
    EXPECT_NE(g, nullptr);
    return g;
  }
  QkItem* KeyPane() { return g->keyPane; }
  QkItem* ListPane() { return g->listPane; }

  // --- The Part's geometry, from the panes' sizes -----------------------------------------
  LONG ValueColumn() const { return 9 * AverageCharWidthQk(); }
  LONG BitmapWidth() const { return g->keyPane->width - 6; }
  LONG BitmapHeight() const { return g->keyPane->height - 8; }
  double Ppf() const { return (BitmapWidth() - ValueColumn() - 30) / (g->endTime - g->startTime + 1); }
  // Bitmap x of a frame, and the key pane's (gadget) pixel.
  double FrameX(double f) const { return ValueColumn() + 15 + (f - g->startTime) * Ppf(); }
  LONG PaneX(double f) const { return (LONG)std::floor(FrameX(f) + 0.5) + 2; }
  LONG PaneY(double bitmapY) const { return (LONG)std::floor(bitmapY + 0.5) + 4; }
  // The graph's y of a channel value, with the scale of the last draw.
  double GraphY(Channel* c, double value) const {
    const double display = (value + c->range->displayOffset) * c->range->displayScale;
    return (g->top - display) * g->vScale + 5;
  }

  // --- Input, as the widgets send it ------------------------------------------------------
  void Mouse(QkItem* pane, UWORD message, LONG x, LONG y, ULONG qualifier = 0) {
    QkSimulateMouseQk(pane, message, x, y, qualifier);
    QkRunPendingQk(200);
  }
  void Click(QkItem* pane, LONG x, LONG y, ULONG qualifier = 0) {
    Mouse(pane, QK_MSG_PRESS, x, y, qualifier);
    Mouse(pane, QK_MSG_RELEASE, x, y, qualifier);
  }
  // A press, moves in steps of (dx, dy) and a release at the end.
  void Drag(QkItem* pane, LONG x, LONG y, LONG dx, LONG dy, LONG steps, ULONG qualifier = 0) {
    Mouse(pane, QK_MSG_PRESS, x, y, qualifier);
    for (LONG i = 1; i <= steps; ++i) Mouse(pane, QK_MSG_MOVE, x + dx * i, y + dy * i, qualifier);
    Mouse(pane, QK_MSG_RELEASE, x + dx * steps, y + dy * steps, qualifier);
  }

  // --- Rows --------------------------------------------------------------------------------
  // Shows the channel's row (its ancestors expanded); its index on screen, -1 when none.
  LONG ShowRow(Channel* c) {
    TimelineRow* row = FindTimelineRow(g, c);
    if (!row) return -1;
    for (TimelineRow* a = row->parent; a; a = a->parent)
      if (!IsTimelineRowExpanded(g, a)) ExpandTimelineRow(g, a, 0);
    CountTimelineRows(g);
    const LONG index = TimelineRowIndex(g, row);
    if (index < g->firstRow || index >= g->firstRow + g->rowsPerPage) {
      g->firstRow = index;
      g->topRow = row;
    }
    RedrawTimeline(g);
    row = FindTimelineRow(g, c);
    return TimelineRowIndex(g, row) - g->firstRow;
  }
  // The centre of a row's name in the list pane.
  void NamePoint(Channel* c, LONG* x, LONG* y) {
    const LONG screen = ShowRow(c);
    TimelineRowBoxes b;
    LayoutTimelineRow(g, FindTimelineRow(g, c), screen, &b);
    *x = b.nameX + 2;
    *y = b.top + g->rowHeight / 2;
  }
  void SwitchPoint(Channel* c, LONG* x, LONG* y) {
    const LONG screen = ShowRow(c);
    TimelineRowBoxes b;
    LayoutTimelineRow(g, FindTimelineRow(g, c), screen, &b);
    *x = b.switchX + b.switchWidth / 2;
    *y = b.top + g->rowHeight / 2;
  }
  // Highlights the channel's row alone, as a click on its name does.
  void Highlight(Channel* c) {
    LONG x, y;
    NamePoint(c, &x, &y);
    Click(ListPane(), x, y);
  }
  bool Highlighted(Channel* c) {
    TimelineRow* r = FindTimelineRow(g, c);
    return r && (r->flags & TL_ROW_HIGHLIGHTED);
  }

  std::vector<LONG> Frames(Channel* c) {
    std::vector<LONG> out;
    for (Keypoint* k = timeline::FirstKey(c); k; k = timeline::NextKey(k)) out.push_back(k->frame);
    return out;
  }
  std::vector<double> Values(Channel* c) {
    std::vector<double> out;
    for (Keypoint* k = timeline::FirstKey(c); k; k = timeline::NextKey(k)) out.push_back(k->value);
    return out;
  }

  TimelineGadget* g = nullptr;

 private:
  LONG savedViewMode = 0, savedAutoMode = 0;
};

}  // namespace timelinetest
