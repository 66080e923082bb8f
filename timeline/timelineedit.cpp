// Editing in the timeline gadget: the mouse in the list pane (selecting, expanding and
// switching rows, dragging values and rows) and in the key pane (selecting and dragging keys,
// tangents, lifetime bars and the time marker, scrolling and zooming time), snapping, and the
// key commands behind the key edit target and the palette's buttons.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/changes.h"
#include "document/objects.h"
#include "document/undo.h"
#include "timeline/keyframedialogs.h"
#include "timeline/timelinegadget.h"
#include "timeline/timelineinternal.h"

namespace timeline {
// Called first by the key pane hook; a nonzero result means the message is dealt with and the hook
// goes no further.
LONG KeyPaneLifecycle(QkHookMessage* m);
}

using namespace timeline;

namespace {

constexpr ULONG kExtend = QK_QUAL_META | QK_QUAL_CTRL;  // add to the highlight; every level
constexpr ULONG kToggle = QK_QUAL_SHIFT;                 // toggle, and snap
constexpr ULONG kInTime = QK_QUAL_X10 | QK_QUAL_ALT;     // move keys in time in the graph
constexpr ULONG kStrKeypointChange = 8129;

// A missing range or a zero scale counts as 1, because DragTangent divides by the result.
double Scale(const ChannelRange* r) { return r && r->displayScale != 0 ? r->displayScale : 1.0; }
// The live value is used when the channel points to one, otherwise the value stored in the channel
// itself.
double ChannelValue(const Channel* c) { return c->value ? *c->value : c->storedValue; }
// The lower bound is applied before the upper, so the maximum wins if the two ever cross. A
// channel without a range is not limited.
double Limit(const ChannelRange* r, double v) {
  if (!r) return v;
  return std::min(std::max(v, r->minimum), r->maximum);
}
// The nearest multiple of the step, halves away from zero; no step leaves it.
double SnapToStep(double v, double step) { return step > 0 ? std::round(v / step) * step : v; }

// The host hears of the press at once when it asks to: its undo step then comes before the
// edit even when more input waits in the queue.
void PostPress(TimelineGadget* g, ULONG qualifier) {
  // The callback takes the place of the queued event; the two are not both sent. With neither a
  // callback nor a key pane the press goes unreported.
  if (g->callbacks.gadgetEvent) g->callbacks.gadgetEvent(g, qualifier);
  else if (g->keyPane) PostGadgetEventQk(g->keyPane, qualifier);
}

void BeginEdit(TimelineGadget* g) {
  if (g->callbacks.beginEdit) g->callbacks.beginEdit();
}

// Makes the pane's target current; true when it was not.
bool MakeCurrent(EditTarget* target) {
  // Read before SetEditTarget, which would otherwise make the comparison true in every case.
  const bool was = GetEditTarget() == target;
  SetEditTarget(target);
  return !was;
}

// Ends a press in either pane. It wipes the drag state, so both release handlers take a copy of
// g->drag before they call it.
void EndPress(TimelineGadget* g, EditTarget* target) {
  target->flags &= ~0x4u;
  InfiniteMouseMovesQk(0);
  g->drag = TimelineDrag{};
}

// --- List pane -------------------------------------------------------------------------------

// The row under a list-pane y and its screen index, or null.
TimelineRow* ListRowAt(TimelineGadget* g, LONG y, LONG* screen) {
  if (y < g->topMargin) return nullptr;
  // Integer division gives the row counted from the top of the pane. With a top margin of 20 and
  // rows 16 high, y 55 gives 35 / 16 = 2.
  const LONG s = (y - g->topMargin) / g->rowHeight;
  // An index equal to rowsPerPage still passes, so one row beyond the full page can be hit.
  // TimelineRowAt then decides whether there is a row at that place.
  if (s > g->rowsPerPage) return nullptr;
  *screen = s;
  return TimelineRowAt(g, g->firstRow + s);
}

void ToggleHighlight(TimelineGadget* g, TimelineRow* row) {
  if (row->flags & TL_ROW_HIGHLIGHTED) RemoveTimelineHighlight(g, row);
  else AddTimelineHighlight(g, row);
}

// A range of siblings toggled from the nearest highlighted one (forward, else backward).
void ToggleSiblingRange(TimelineGadget* g, TimelineRow* row) {
  TimelineRow* from = nullptr;
  bool forward = true;
  // The loop ends as soon as one is found, so this is the nearest highlighted sibling after the
  // pressed row. The backward search runs only when there is none.
  for (TimelineRow* r = NextRow(row); r && !from; r = NextRow(r))
    if (r->flags & TL_ROW_HIGHLIGHTED) from = r;
  if (!from) {
    forward = false;
    for (TimelineRow* r = PrevRow(row); r && !from; r = PrevRow(r))
      if (r->flags & TL_ROW_HIGHLIGHTED) from = r;
  }
  // Only the rows strictly between are toggled here, and the one the range starts from keeps its
  // highlight. With siblings A B C D and D highlighted, a press on A toggles B and C here and A
  // below. With no highlighted sibling, just the pressed row toggles.
  if (from)
    for (TimelineRow* r = forward ? NextRow(row) : PrevRow(row); r && r != from; r = forward ? NextRow(r) : PrevRow(r))
      ToggleHighlight(g, r);
  ToggleHighlight(g, row);
}

void ToggleKeyframing(TimelineGadget* g, Channel* c) {
  if (c->flags & TL_CHANNEL_TOGGLE_LOCKED) return;
  // Switching to static sets a flag and leaves the keys in the channel, so switching back finds
  // them again.
  if (IsKeyframed(c)) {
    c->flags |= CHANNEL_STATIC;
  } else {
    c->flags &= ~CHANNEL_STATIC;
    // A lone key is brought to the current frame. With two or more keys their timing means
    // something and is left alone.
    Keypoint* k = FirstKey(c);
    if (k && !NextKey(k)) MoveChannelKey(c, k, g->currentFrame);
  }
}

// A press of a pane: its edit target made current, the drag state begun afresh at the
// pointer. Whether the press made the target current.
bool BeginPress(TimelineGadget* g, QkHookMessage* m, EditTarget* target) {
  const bool madeCurrent = MakeCurrent(target);
  TimelineDrag& d = g->drag;
  d = TimelineDrag{};
  d.pressed = 1;
  d.pressX = d.lastX = m->x;
  d.pressY = d.lastY = m->y;
  d.qualifier = m->qualifier;
  // Kept for the release: a click on empty space that only brought the focus to this pane must not
  // also clear the selection.
  d.madeTargetCurrent = madeCurrent;
  return madeCurrent;
}

// The press is resolved to a row and a part of it, and the part decides the drag kind. The switch
// and the expander do their work at once and leave the kind at none, so later moves do nothing.
// The name and the value change the highlight first and may then start a row or value drag.
void ListPress(TimelineGadget* g, QkHookMessage* m) {
  TimelineDrag& d = g->drag;
  BeginPress(g, m, &g->rowTarget);
  g->pressPart = TL_PART_NONE;
  g->pressChannel = nullptr;
  LONG screen = 0;
  TimelineRow* row = ListRowAt(g, m->y, &screen);
  TimelineRowBoxes boxes{};
  LONG part = TL_PART_NONE;
  if (row) {
    LayoutTimelineRow(g, row, screen, &boxes);
    part = HitTimelineRow(&boxes, m->x);
  }
  // Empty space starts a scroll. Nothing is edited here, so the host is told of the press without
  // a BeginEdit.
  if (!row || part == TL_PART_NONE) {
    d.kind = TL_DRAG_SCROLL;
    PostPress(g, QK_QUAL_PRESSED | m->qualifier);
    return;
  }
  Channel* c = row->channel;
  g->pressPart = part;
  g->pressChannel = c;
  d.rowChannel = c;
  // Comes before the switch below, since its branches may change the channel or the host's state.
  BeginEdit(g);
  switch (part) {
    case TL_PART_SWITCH:
      // The switch has two meanings. A channel without a range but with an enable box flips a
      // state kept by the host, and counts as on when the host gives no way to ask. A channel with
      // a range switches its keyframing instead.
      if (!c->range && (c->flags & TL_CHANNEL_ENABLE_BOX)) {
        const LONG on = g->callbacks.getRowEnabled ? g->callbacks.getRowEnabled(c) : 1;
        if (g->callbacks.setRowEnabled) g->callbacks.setRowEnabled(c, on ? 0 : 1);
      } else if (c->range) {
        ToggleKeyframing(g, c);
        RefreshTimelineChannel(g, c, 1);
      }
      PostPress(g, QK_QUAL_PRESSED | m->qualifier);
      RedrawTimeline(g);
      return;
    case TL_PART_EXPANDER:
      if (c->flags & TL_CHANNEL_EXPANDABLE) {
        if (IsTimelineRowExpanded(g, row)) CollapseTimelineRow(g, row);
        else ExpandTimelineRow(g, row, (m->qualifier & kExtend) ? 1 : 0);
        UpdateTimelineScrollBar(g);
        DrawTimelineListPane(g, 0);
        DrawTimelineKeyPane(g, 0);
      }
      PostPress(g, QK_QUAL_PRESSED | m->qualifier);
      return;
    default: break;
  }
  // The name or the value.
  if ((m->qualifier & QK_QUAL_DOUBLE) && HasValue(c)) d.numericArmed = 1;
  // The graph points refer to channels and keys, and the highlight is about to change, so the old
  // set is dropped first.
  FreeGraphPoints(g);
  // Ranges run among siblings, so a top-level row ignores the toggle key and is highlighted as on
  // a plain or extending press.
  if (!(m->qualifier & kToggle) || !row->parent) {
    if (!(m->qualifier & kExtend)) HighlightTimelineRowOnly(g, row);
    else ToggleHighlight(g, row);
  } else {
    ToggleSiblingRange(g, row);
  }
  // A draggable row is dragged as a row even when it has a value. Otherwise the row must still be
  // highlighted, so a press that has just toggled its highlight off starts no value drag.
  if (c->flags & TL_CHANNEL_DRAGGABLE) {
    d.kind = TL_DRAG_ROW;
  } else if ((row->flags & TL_ROW_HIGHLIGHTED) && HasValue(c)) {
    d.kind = TL_DRAG_VALUE;
    d.savedValue = ChannelValue(c);
  }
  PostPress(g, QK_QUAL_PRESSED | m->qualifier);
  DrawTimelineListPane(g, 0);
  DrawTimelineKeyPane(g, 0);
}

// The outline of a row drag's target: the row's name box, as high as the row.
void OutlineTarget(TimelineGadget* g, TimelineRow* row, LONG screen) {
  TimelineDrag& d = g->drag;
  // The pointer is still on the outlined row, so nothing needs redrawing.
  if (row && d.targetChannel == row->channel) return;
  // The width doubles as the mark that an outline is on screen; zero means none. ListRelease reads
  // it the same way.
  const bool had = d.targetRect[2] != 0;
  d.targetChannel = nullptr;
  d.targetRect[2] = 0;
  // The outline is drawn straight onto the pane, so redrawing the pane is what removes it.
  if (had) DrawTimelineListPane(g, 0);
  Channel* dragged = d.rowChannel;
  // Only another child of the same parent can be a target, so a drag reorders siblings and does
  // not move a row into another group.
  if (!row || !dragged || row->channel == dragged || row->channel->parent != dragged->parent) return;
  TimelineRowBoxes boxes;
  LayoutTimelineRow(g, row, screen, &boxes);
  d.targetChannel = row->channel;
  d.targetRect[0] = boxes.nameX - 2;
  d.targetRect[1] = boxes.top;
  d.targetRect[2] = boxes.nameWidth + 3;
  d.targetRect[3] = g->rowHeight;
  QkDrawInfo* info = DrawBeginQk(g->listPane);
  if (!info) return;
  SetPenQk(info, 19);
  DrawRectQk(info, d.targetRect[0], d.targetRect[1], d.targetRect[2], d.targetRect[3]);
  DrawEndQk(info);
}

void ListMove(TimelineGadget* g, QkHookMessage* m) {
  TimelineDrag& d = g->drag;
  const LONG dx = m->dx, dy = m->dy;
  d.lastX = m->x, d.lastY = m->y;
  if (dx || dy) d.moved = 1;
  switch (d.kind) {
    case TL_DRAG_SCROLL: {
      // The rows follow the hand: one row every rowHeight - 2 pixels.
      const LONG per = std::max<LONG>(g->rowHeight - 2, 1);
      // Motion too small for a whole row is carried to the next move. With rows 18 high a row
      // takes 16 pixels: a move of 20 scrolls one row and keeps 4. Division truncates toward zero,
      // so upward motion works the same with signs reversed.
      d.scrollRemainder += dy;
      const LONG rows = d.scrollRemainder / per;
      if (rows) {
        d.scrollRemainder -= rows * per;
        // Negated because pulling the rows down brings earlier ones into view.
        ScrollTimelineRows(g, -rows);
      }
      break;
    }
    case TL_DRAG_ROW: {
      const LONG listTop = g->topMargin, listBottom = g->topMargin + g->rowsPerPage * g->rowHeight;
      LONG screen = -1;
      if (m->y < listTop || m->y >= listBottom) {
        // Outside the list the rows scroll: one at once, one more every row height of motion
        // away from it (sideways motion counting too).
        const bool above = m->y < listTop;
        // Positive motion points away from the list, whichever edge was crossed, so one test below
        // serves both.
        LONG motion = above ? -dy : dy;
        const LONG side = above ? dx : -dx;
        if (std::abs(dx) > std::abs(dy)) motion = side;
        // Set on the first move outside the list and cleared when the pointer comes back in, so
        // each new exit scrolls one row at once.
        if (!d.hadMotion) {
          d.hadMotion = 1;
          d.scrollRemainder = 0;
          ScrollTimelineRows(g, above ? -1 : 1);
        } else if (motion > 0) {
          d.scrollRemainder += motion;
          while (d.scrollRemainder >= g->rowHeight) {
            d.scrollRemainder -= g->rowHeight;
            ScrollTimelineRows(g, above ? -1 : 1);
          }
        }
        // While the pointer is outside, the target is the row at the edge. With 10 rows to a page,
        // 25 rows in all and the first shown row 18, the lower edge gives min(10, 7) - 1 = 6, the
        // last row that exists.
        screen = above ? 0 : std::max<LONG>(std::min(g->rowsPerPage, g->rowCount - g->firstRow) - 1, 0);
      } else {
        d.hadMotion = 0;
        screen = (m->y - g->topMargin) / g->rowHeight;
      }
      TimelineRow* under = TimelineRowAt(g, g->firstRow + screen);
      OutlineTarget(g, under, screen);
      break;
    }
    case TL_DRAG_VALUE: {
      Channel* c = d.rowChannel;
      // The drag writes through the value pointer and takes its step and limits from the range, so
      // both are needed.
      if (!c || !c->range || !c->value) break;
      BeginEdit(g);
      // Recorded once per drag and before the first write, so that the record holds the value from
      // before the drag and one undo takes all of it back.
      if (!d.undoRecorded) {
        d.undoRecorded = 1;
        RecordChannelUndoById(kStrKeypointChange, c, 1);
      }
      // Screen y grows downward, so moving up gives a negative step and raises the value. When the
      // sideways motion is larger it is used instead, and moving right raises the value.
      LONG step = dy;
      if (std::abs(dx) > std::abs(dy)) step = -dx;
      if (!step) break;
      // The running value is neither snapped nor limited. With a drag step of 0.1 and a snap step
      // of 1, six pixels up from 2.0 make 2.6, which snaps to 3; a snapped running value would
      // lose such small moves. Past a limit, the pointer must travel back as far as it overshot
      // before the value changes.
      d.savedValue -= step * c->range->dragStep;
      double target = (m->qualifier & kToggle) ? SnapToStep(d.savedValue, c->range->snapStep) : d.savedValue;
      // Limited after snapping, because the nearest multiple may lie outside the range.
      target = Limit(c->range, target);
      *c->value = target;
      // No value is passed with this call, so the new one has to be in the channel already. The
      // refresh after it gets 0 during the drag; the release repeats it with 1.
      SetChannelKey(c, g->currentFrame, 0);
      RefreshTimelineChannel(g, c, 0);
      PostPress(g, QK_QUAL_DRAGGING | m->qualifier);
      return;
    }
    default: break;
  }
  if (d.kind != TL_DRAG_NONE) PostPress(g, QK_QUAL_DRAGGING | m->qualifier);
}

void ListRelease(TimelineGadget* g, QkHookMessage* m) {
  // A copy, because EndPress resets the original and everything below still needs it.
  TimelineDrag d = g->drag;
  EndPress(g, &g->rowTarget);
  Channel* clicked = d.rowChannel;
  const LONG part = g->pressPart;
  // A click on empty space that did not scroll clears the highlight and the selection, and the
  // host hears of it as a click on no row.
  if (d.kind == TL_DRAG_SCROLL && !d.moved) {
    if (!d.madeTargetCurrent) {
      ClearTimelineHighlights(g);
      ClearTimelineSelection(g);
      FreeGraphPoints(g);
      DrawTimelineListPane(g, 0);
      DrawTimelineKeyPane(g, 0);
    }
    if (g->callbacks.rowClicked) g->callbacks.rowClicked(nullptr, d.qualifier);
    PostPress(g, QK_QUAL_RELEASED | m->qualifier);
    return;
  }
  if (d.kind == TL_DRAG_VALUE && d.undoRecorded && clicked) RefreshTimelineChannel(g, clicked, 1);
  if (d.kind == TL_DRAG_ROW && d.moved && d.targetChannel && clicked && d.targetChannel != clicked &&
      g->callbacks.moveRow) {
    // After the target when it comes after the dragged row among the siblings, else after the
    // one before the target (none: first).
    Channel* dragged = clicked;
    Channel* target = d.targetChannel;
    bool below = false;
    // For siblings A B C D, dropping A on C finds C further on, so A goes after C: B C A D.
    // Dropping D on B does not, so D goes after A, the row before B: A D B C. Either way the
    // dragged row takes the target's place.
    for (Channel* c = NextChannel(dragged); c; c = NextChannel(c))
      if (c == target) below = true;
    Channel* after = target;
    if (!below) {
      TimelineRow* targetRow = FindTimelineRow(g, target);
      TimelineRow* prev = targetRow ? PrevRow(targetRow) : nullptr;
      after = prev ? prev->channel : nullptr;
    }
    g->callbacks.moveRow(dragged, after);
    clicked = dragged;
  } else if (d.kind == TL_DRAG_ROW && d.targetRect[2]) {
    DrawTimelineListPane(g, 0);
  }
  // The rows may be rebuilt by what the host does from here on: only channels are used.
  if (clicked && (part == TL_PART_NAME || part == TL_PART_VALUE) && g->callbacks.rowClicked)
    g->callbacks.rowClicked(clicked, d.qualifier);
  // The key is set only when the dialog returns nonzero; otherwise neither a key nor a refresh
  // follows.
  if (d.numericArmed && clicked && HasValue(clicked)) {
    if (RunNumericalInputDialog(nullptr, clicked, nullptr, nullptr)) {
      SetChannelKey(clicked, g->currentFrame, 0);
      RefreshTimelineChannel(g, clicked, 1);
    }
  }
  PostPress(g, QK_QUAL_RELEASED | m->qualifier);
}

// --- Key pane --------------------------------------------------------------------------------

struct Hit {
  LONG part = TL_PART_NONE;
  // Index into the gadget's graph points, set only by hits in the graph. Hits in the overview fill
  // in the row and the key instead.
  LONG point = -1;  // graph point
  TimelineRow* row = nullptr;
  Keypoint* key = nullptr;
};

LONG MarkerDistance(TimelineGadget* g, LONG bx) {
  // Rounded to the nearest pixel, so the distance is counted from the column closest to the
  // marker's exact position.
  const LONG markerX = (LONG)std::floor(TimelineFrameX(g, g->currentFrame) + 0.5);
  return bx - markerX;
}

// Everything that can be grabbed is scored by its squared pixel distance, and the lowest score
// wins. The marker's head near the top edge is scored first, so a key or handle has to be strictly
// closer to take the press from it.
Hit HitGraph(TimelineGadget* g, LONG bx, LONG by) {
  Hit hit;
  const LONG dxm = MarkerDistance(g, bx);
  double best = 1e300;
  if (std::abs(dxm) < 6 && std::abs(by - 3) < 6) {
    best = (double)dxm * dxm + (double)(3 - by) * (3 - by);
    hit.part = TL_PART_MARKER;
  }
  auto consider = [&](double score, LONG part, LONG index) {
    if (score < best) {
      best = score;
      hit.part = part;
      hit.point = index;
    }
  };
  for (LONG i = 0; i < g->pointCount; ++i) {
    const TimelineGraphPoint& p = g->points[i];
    // A point without a key stands for the level line of a channel's value. Only the vertical
    // distance counts, so the line can be grabbed anywhere along its length.
    if (!p.key) {
      const double dy = std::trunc(p.keyY - by);
      consider(dy * dy, TL_PART_FLAT_LINE, i);
      continue;
    }
    if (p.flags & TL_POINT_KEY) {
      const double dx = std::trunc(p.keyX - bx), dy = std::trunc(p.keyY - by);
      consider((dx + 1) * (dx + 1) + dy * dy, TL_PART_KEY, i);
    }
    if (p.flags & TL_POINT_IN) {
      const double dx = std::trunc(p.inX - bx), dy = std::trunc(p.inY - by);
      consider(dx * dx + dy * dy, TL_PART_IN_HANDLE, i);
    }
    if (p.flags & TL_POINT_OUT) {
      const double dx = std::trunc(p.outX - bx), dy = std::trunc(p.outY - by);
      consider(dx * dx + dy * dy, TL_PART_OUT_HANDLE, i);
    }
  }
  // 36 is 6 pixels squared: anything further off is no hit, and the part and point noted so far
  // are cleared. The marker's line is then tried at any height, so it gives way to keys and
  // handles close to it.
  if (best >= 36) {
    hit = Hit{};
    if (dxm * dxm < 36) hit.part = TL_PART_MARKER;
  }
  return hit;
}

// Tried in a fixed order: the marker's head, the row's lifetime bar, its keys, and last the
// marker's line at any height. An earlier match hides the later ones.
Hit HitOverview(TimelineGadget* g, LONG bx, LONG by) {
  Hit hit;
  const LONG dxm = MarkerDistance(g, bx);
  if (std::abs(dxm) < 6 && std::abs(by - 3) < 6) {
    hit.part = TL_PART_MARKER;
    return hit;
  }
  // Rounded down rather than toward zero, so a pointer above the first row gives a negative index
  // and no row. With rows 16 high, -3 gives -1, where truncation would give 0.
  const LONG screen = (LONG)std::floor((by + 1.0) / g->rowHeight);
  TimelineRow* row = screen >= 0 ? TimelineRowAt(g, g->firstRow + screen) : nullptr;
  if (row) {
    Channel* c = row->channel;
    const LONG* life = c->timeRange;
    const LONG top = screen * g->rowHeight + 3, h = g->rowHeight - 5;
    if (life && by >= top && by < top + h) {
      // The end frame belongs to the bar, hence the one added: a bar from frame 10 to 10 is one
      // frame wide, not empty.
      const double x0 = TimelineFrameX(g, life[1]), x1 = TimelineFrameX(g, life[2] + 1.0);
      // A bar under 3 pixels wide is hard to hit, so it gets 2 more on each side.
      const double slack = (x1 - x0 < 3) ? 2 : 0;
      LONG part = TL_PART_NONE;
      // The handles for the two ends lie outside the bar, each as wide as the bar is high. The
      // body is tested first, so the slack of a narrow bar takes precedence over them.
      if (bx >= x0 - slack && bx < x1 + slack) part = TL_PART_BAR;
      else if (bx >= x0 - h && bx < x0) part = TL_PART_BAR_START;
      else if (bx >= x1 && bx < x1 + h) part = TL_PART_BAR_END;
      if (part != TL_PART_NONE) {
        // A part that may not be moved still counts as hit. The press then starts neither a
        // selection nor a drag, and does not fall through to a key or the empty pane.
        const bool refused = (part == TL_PART_BAR && (life[0] & TL_LIFE_FIXED)) ||
                             (part == TL_PART_BAR_START && (life[0] & TL_LIFE_START_FIXED)) ||
                             (part == TL_PART_BAR_END && (life[0] & TL_LIFE_END_FIXED));
        hit.part = refused ? TL_PART_LOCKED : part;
        hit.row = row;
        return hit;
      }
    }
    if (HasValue(c) && IsKeyframed(c) && std::abs(by - (screen * g->rowHeight + 1 + 7)) < 6) {
      double nearest = 10.0;
      for (Keypoint* k = FirstKey(c); k; k = NextKey(k)) {
        const double dist = std::fabs(TimelineFrameX(g, k->frame) - bx);
        // Keys up to 10 pixels away count. Of two equally distant ones the later in the list is
        // taken, because equality also replaces the find.
        if (dist <= nearest) {
          nearest = dist;
          hit.key = k;
        }
      }
      if (hit.key) {
        hit.part = TL_PART_KEY;
        hit.row = row;
        return hit;
      }
    }
  }
  if (dxm * dxm < 36) hit.part = TL_PART_MARKER;
  return hit;
}

// Looks only at records without a key: those for bar parts, and those with part 0 that stand for a
// channel's own value.
TimelineSelection* FindPart(TimelineGadget* g, Channel* c, LONG part) {
  for (TimelineSelection* s = FirstSelection(&g->selection); s; s = NextSelection(s))
    if (!s->key && s->channel == c && s->part == part) return s;
  return nullptr;
}

// The record is gone afterwards, so a loop over the selection must fetch the next one before
// calling this.
void DropRecord(TimelineSelection* s) {
  Remove(&s->node);
  FreeMemoryQk(s);
}

// A click's release on a key or bar part: one already selected at the press with the toggle
// key is deselected; one the press marked as clicked becomes the only one selected.
void ApplyClick(TimelineGadget* g, TimelineSelection* record) {
  if (record->flags & TL_SELECTION_WAS_SELECTED) {
    DropRecord(record);
  } else if (record->flags & TL_SELECTION_CLICKED) {
    for (TimelineSelection *s = FirstSelection(&g->selection), *next; s; s = next) {
      next = NextSelection(s);
      if (s != record) DropRecord(s);
    }
  }
}

// Selection on a press: a plain press on an unselected item (or any item when the press made
// the key target current) selects it alone; an already selected one stays with the others
// and is marked as clicked; with the toggle key it is marked or added.
TimelineSelection* PressSelect(TimelineGadget* g, Channel* c, Keypoint* key, LONG part, ULONG qualifier, bool madeCurrent) {
  TimelineSelection* s = key ? FindTimelineKeySelection(g, key) : FindPart(g, c, part);
  if (!(qualifier & kToggle)) {
    // A press that only now makes the pane current starts over with this one item, even when it
    // was part of a larger selection.
    if (!s || madeCurrent) {
      ClearTimelineSelection(g);
      s = key ? SelectTimelineKey(g, c, key) : SelectTimelineKey(g, c, nullptr);
      if (s && !key) s->part = part;
    }
    if (s) s->flags = TL_SELECTION_CLICKED;
  } else if (s) {
    // Only marked for now. The deselection waits for the release, so a drag begun on this item
    // still moves it with the others.
    s->flags = TL_SELECTION_WAS_SELECTED;
  } else {
    s = SelectTimelineKey(g, c, key);
    if (s && !key) s->part = part;
    if (s) s->flags = 0;
  }
  if (s && !key && part == TL_PART_BAR) {
    // A whole bar stands for its ends.
    if (TimelineSelection* e = FindPart(g, c, TL_PART_BAR_START)) DropRecord(e);
    // If an end stayed in the list beside its bar, DragBar would shift that end twice, once with
    // the bar and once by itself.
    if (TimelineSelection* e = FindPart(g, c, TL_PART_BAR_END)) DropRecord(e);
  }
  return s;
}

// What lies under the pointer decides the drag kind, and the start values saved here are what the
// moves add to. A locked part keeps the kind at none, so it takes no moves; empty space becomes a
// drag of the pane itself.
void KeyPress(TimelineGadget* g, QkHookMessage* m) {
  TimelineDrag& d = g->drag;
  const bool madeCurrent = BeginPress(g, m, &g->keyTarget);
  g->pressChannel = nullptr;
  // Done before the records are searched or their keys followed, as the key commands also do.
  PruneTimelineSelection(g);
  const LONG bx = m->x - g->leftMargin, by = m->y - g->topMargin;
  Hit hit = IsGraph(g) ? HitGraph(g, bx, by) : HitOverview(g, bx, by);
  g->pressPart = hit.part;
  if (hit.part != TL_PART_NONE) BeginEdit(g);
  switch (hit.part) {
    case TL_PART_KEY:
    case TL_PART_FLAT_LINE: {
      Channel* c;
      Keypoint* key;
      if (IsGraph(g)) {
        c = g->points[hit.point].channel;
        // Null for a level line, in which case the record stands for the channel's value instead
        // of a key.
        key = g->points[hit.point].key;
      } else {
        c = hit.row->channel;
        key = hit.key;
      }
      g->pressChannel = c;
      d.record = PressSelect(g, c, key, 0, m->qualifier, madeCurrent);
      d.kind = TL_DRAG_KEYS;
      // Value and frame are both saved, because in the graph the qualifiers can switch the drag
      // between value and time while it runs.
      d.savedValue = key ? key->value : ChannelValue(c);
      d.savedFrame = key ? key->frame : g->currentFrame;
      // The drags add up relative motion, and EndPress switches this off again at the release.
      InfiniteMouseMovesQk(1);
      DrawTimelineKeyPane(g, 0);
      break;
    }
    case TL_PART_IN_HANDLE:
    case TL_PART_OUT_HANDLE: {
      const TimelineGraphPoint& p = g->points[hit.point];
      d.kind = TL_DRAG_TANGENT;
      // The key and the channel are kept instead of the point's index, so the drag does not depend
      // on the point array staying as it is.
      d.tangentKey = p.key;
      d.tangentChannel = p.channel;
      g->pressChannel = p.channel;
      const bool in = hit.part == TL_PART_IN_HANDLE;
      // The distance from the pointer to the handle is kept, so the handle does not jump to the
      // pointer on the first move.
      d.handleOffsetX = (in ? p.inX : p.outX) - bx;
      d.handleOffsetY = (in ? p.inY : p.outY) - by;
      InfiniteMouseMovesQk(1);
      break;
    }
    case TL_PART_MARKER:
      d.kind = TL_DRAG_TIME;
      d.savedFrame = g->currentFrame;
      InfiniteMouseMovesQk(1);
      break;
    case TL_PART_BAR:
    case TL_PART_BAR_START:
    case TL_PART_BAR_END: {
      Channel* c = hit.row->channel;
      g->pressChannel = c;
      d.record = PressSelect(g, c, nullptr, hit.part, m->qualifier, madeCurrent);
      d.kind = TL_DRAG_BAR;
      d.barStart = c->timeRange[1];
      d.barEnd = c->timeRange[2];
      InfiniteMouseMovesQk(1);
      DrawTimelineKeyPane(g, 0);
      break;
    }
    case TL_PART_LOCKED:
      g->pressChannel = hit.row ? hit.row->channel : nullptr;
      break;
    default:
      d.kind = TL_DRAG_PANE;
      InfiniteMouseMovesQk(1);
      break;
  }
  PostPress(g, QK_QUAL_PRESSED | m->qualifier);
}

// Every selected key moves by n frames, with the keys at the same frame of selected
// siblings; each channel's keys move in the order of travel, so that they do not pass
// through one another.
void MoveSelectedKeys(TimelineGadget* g, LONG n, std::vector<Channel*>* touched) {
  if (n == 0) return;
  struct Move {
    Channel* c;
    Keypoint* k;
  };
  std::vector<Move> moves;
  auto add = [&](Channel* c, Keypoint* k) {
    // A key can be both selected itself and found as the sibling of a selected one. Added twice,
    // it would move by twice the distance.
    for (const Move& mv : moves)
      if (mv.k == k) return;
    moves.push_back({c, k});
  };
  for (TimelineSelection* s = FirstSelection(&g->selection); s; s = NextSelection(s)) {
    if (!s->key) continue;
    add(s->channel, s->key);
    Channel* c = s->channel;
    if ((c->flags & CHANNEL_SELECTED) && c->parent)
      for (Channel* sib = FirstChannel(c->parent); sib; sib = NextChannel(sib))
        if (sib != c && sib->range && (sib->flags & CHANNEL_SELECTED))
          if (Keypoint* k = FindChannelKey(sib, s->key->frame)) add(sib, k);
  }
  // Moving 10 and 15 forward by 5 takes 15 to 20 first and then 10 to 15. In the other order the
  // first key would land on one that has not moved yet.
  std::stable_sort(moves.begin(), moves.end(), [n](const Move& a, const Move& b) {
    return n > 0 ? a.k->frame > b.k->frame : a.k->frame < b.k->frame;
  });
  for (const Move& mv : moves) {
    // Stops at frame 0, so several keys dragged far enough to the left all end up asking for the
    // same frame.
    MoveChannelKey(mv.c, mv.k, std::max<LONG>(mv.k->frame + n, 0));
    if (std::find(touched->begin(), touched->end(), mv.c) == touched->end()) touched->push_back(mv.c);
  }
}

std::vector<Channel*> SelectedChannels(TimelineGadget* g, bool keysOnly) {
  std::vector<Channel*> out;
  for (TimelineSelection* s = FirstSelection(&g->selection); s; s = NextSelection(s)) {
    // A nonzero part marks a bar record. Records for a channel's own value have part 0 and stay
    // in.
    if (keysOnly && s->part) continue;
    if (std::find(out.begin(), out.end(), s->channel) == out.end()) out.push_back(s->channel);
  }
  return out;
}

void DragKeysInTime(TimelineGadget* g, QkHookMessage* m) {
  TimelineDrag& d = g->drag;
  const double ppf = TimelinePixelsPerFrame(g);
  // The exact position keeps its fraction between moves. At 4 pixels per frame, 3 pixels from
  // frame 10 make 10.75 and move nothing; another 3 make 11.5 and move the keys by one.
  d.savedFrame += m->dx / ppf;
  Keypoint* pressed = d.record ? d.record->key : nullptr;
  // A level line has no frame to move, so dragging it in time does nothing.
  if (!pressed) return;
  double frame = d.savedFrame;
  if (m->qualifier & kToggle) frame = SnapTimelineFrame(g, frame, TL_SNAP_CURRENT | TL_SNAP_ZERO);
  // Measured from where the pressed key is now, so earlier moves are not counted again. The same
  // whole number of frames then applies to the entire selection.
  const LONG n = (LONG)std::trunc(frame - pressed->frame);
  if (n == 0) return;
  std::vector<Channel*> touched;
  MoveSelectedKeys(g, n, &touched);
  d.moved = 1;
  for (Channel* c : touched) RefreshTimelineChannel(g, c, 0);
}

void DragKeysInValue(TimelineGadget* g, QkHookMessage* m) {
  TimelineDrag& d = g->drag;
  Channel* pressedChannel = g->pressChannel;
  if (!pressedChannel || !pressedChannel->range) return;
  LONG step = m->dy;
  if (m->dy >= 0 && m->dx < 0 && std::abs(m->dx) > std::abs(m->dy)) step = -m->dx;
  if (!step) return;
  d.savedValue -= step * pressedChannel->range->dragStep;
  const double target = (m->qualifier & kToggle) ? SnapToStep(d.savedValue, pressedChannel->range->snapStep) : d.savedValue;
  Keypoint* pressed = d.record ? d.record->key : nullptr;
  const double now = pressed ? pressed->value : ChannelValue(pressedChannel);
  // Each selected item moves by the pressed one's change. If that goes from 5 to a target of 7,
  // the difference is -2 and another item at 1 goes to 3.
  const double diff = now - target;
  if (diff == 0) return;
  for (TimelineSelection* s = FirstSelection(&g->selection); s; s = NextSelection(s)) {
    if (s->part) continue;
    // Limited by each channel's own range, so an item that reaches its limit stops while the
    // others go on, and the spacing between them changes.
    if (s->key) s->key->value = Limit(s->channel->range, s->key->value - diff);
    else if (s->channel->value) *s->channel->value = Limit(s->channel->range, *s->channel->value - diff);
  }
  d.moved = 1;
  for (Channel* c : SelectedChannels(g, true)) RefreshTimelineChannel(g, c, 0);
}

void DragTangent(TimelineGadget* g, QkHookMessage* m) {
  TimelineDrag& d = g->drag;
  Keypoint* k = d.tangentKey;
  Channel* c = d.tangentChannel;
  if (!k || !c || !c->range) return;
  const bool in = g->pressPart == TL_PART_IN_HANDLE;
  const double ppf = TimelinePixelsPerFrame(g);
  const double keyX = TimelineFrameX(g, k->frame);
  const double hx = (m->x - g->leftMargin) + d.handleOffsetX, hy = (m->y - g->topMargin) + d.handleOffsetY;
  // A handle is drawn at a third of its tangent's length, so distances are tripled. At 10 pixels
  // per frame, an out handle 20 pixels to the right of its key gives 6 frames. For the in handle
  // the sign is turned, so the length is positive on its own side.
  double frames = 3 * (in ? keyX - hx : hx - keyX) / ppf;
  // Keeps a handle dragged onto or across its key from giving a zero or negative length.
  frames = std::max(frames, 0.1);
  Keypoint* neighbour = in ? PrevKey(k) : NextKey(k);
  // Three times the distance is the length at which the handle itself stands at the neighbouring
  // key's frame, so it can get there but not past it.
  if (neighbour) frames = std::min(frames, 3.0 * std::abs(k->frame - neighbour->frame));
  const double vScale = g->vScale != 0 ? g->vScale : 1;
  // Undoes the graph's drawing: the top value lies at y 5, and display values come from adding the
  // offset and then multiplying by the scale. With top 100, 2 pixels per unit and y 45, the
  // display value is 80; with scale 2 and offset 10 the channel's value is 30.
  const double display = g->top - (hy - 5) / vScale;
  const double handleValue = display / Scale(c->range) - c->range->displayOffset;
  const double values = 3 * (in ? k->value - handleValue : handleValue - k->value);
  // Both start from the key's present tangent, as the helpers are given them to write to.
  double weight = in ? k->inWeight : k->outWeight, slope = in ? k->inSlope : k->outSlope;
  if (in) KeyInHandleToTangent(k, frames, values, &weight, &slope);
  else KeyOutHandleToTangent(k, frames, values, &weight, &slope);
  // Both sides take the slope: the curve stays smooth through the key.
  if (in) k->inWeight = weight;
  else k->outWeight = weight;
  k->inSlope = k->outSlope = slope;
  d.moved = 1;
  RefreshTimelineChannel(g, c, 0);
  if ((c->flags & CHANNEL_SELECTED) && c->parent)
    for (Channel* sib = FirstChannel(c->parent); sib; sib = NextChannel(sib))
      if (sib != c && sib->range && (sib->flags & CHANNEL_SELECTED))
        if (Keypoint* sk = FindChannelKey(sib, k->frame)) {
          // Selected siblings with a key at this frame take on the weights only; their slopes stay
          // their own.
          sk->inWeight = k->inWeight;
          sk->outWeight = k->outWeight;
          RefreshTimelineChannel(g, sib, 0);
        }
}

// DragBar skips such channels, because ShiftTree already moves them along with the bar above.
bool AncestorBarSelected(TimelineGadget* g, Channel* c) {
  for (Channel* a = c->parent; a; a = a->parent)
    if (FindPart(g, a, TL_PART_BAR)) return true;
  return false;
}

// Moves keys of the channel and everything below it in time, with the lifetime records of
// the channels below (a group's members go with it).
void ShiftTree(Channel* c, LONG delta, const LONG* own, std::vector<Channel*>* touched) {
  // Every key shifts by the same amount, so their order and spacing hold and the frames can be
  // changed in place.
  for (Keypoint* k = FirstKey(c); k; k = NextKey(k)) k->frame += delta;
  if (FirstKey(c)) touched->push_back(c);
  for (Channel* child = FirstChannel(c); child; child = NextChannel(child)) {
    // Channels can share one lifetime record with the channel above. The record already moved is
    // passed down as own, so that a shared one is not shifted a second time.
    if (child->timeRange && child->timeRange != own) {
      child->timeRange[1] += delta;
      child->timeRange[2] += delta;
      if (child->timeRange[0] & TL_LIFE_LIMITED) child->timeRange[3] += delta, child->timeRange[4] += delta;
    }
    ShiftTree(child, delta, child->timeRange ? child->timeRange : own, touched);
  }
}

void DragBar(TimelineGadget* g, QkHookMessage* m) {
  TimelineDrag& d = g->drag;
  TimelineSelection* pressed = d.record;
  Channel* c = g->pressChannel;
  if (!pressed || !c || !c->timeRange) return;
  const double ppf = TimelinePixelsPerFrame(g);
  // Whole frames are taken and the fraction stays for the next move: at 4 pixels per frame, 6
  // pixels give one frame and leave 0.5.
  d.frameRemainder += m->dx / ppf;
  const double whole = std::trunc(d.frameRemainder);
  d.frameRemainder -= whole;
  // The snapping distance is 10 pixels on screen, expressed in frames, so it covers fewer frames
  // the further time is zoomed in.
  const double near = 10 / ppf;
  const bool snap = (m->qualifier & kToggle) != 0;
  const LONG* life = c->timeRange;
  const double cur = g->currentFrame;
  LONG delta = 0;
  if (pressed->part == TL_PART_BAR) {
    // These follow the pointer unsnapped. Snapping changes only the local start, so the bar comes
    // loose once the pointer has moved far enough.
    d.barStart += whole, d.barEnd += whole;
    double start = d.barStart;
    if (snap) {
      // The start or the end may meet the current frame, or the start may meet 0, and the smallest
      // shift wins. For a bar from 20 to 50 with the current frame at 48, the shift of -2 for the
      // end gives a start of 18.
      const double candidates[3] = {cur - d.barStart, cur - d.barEnd, 0 - d.barStart};
      double best = near;
      for (double shift : candidates)
        if (std::fabs(shift) < best) best = std::fabs(shift), start = d.barStart + shift;
    }
    delta = (LONG)std::trunc(start) - life[1];
  } else if (pressed->part == TL_PART_BAR_START) {
    d.barStart += whole;
    double start = d.barStart;
    // Snaps only when the bar's end is well away from the current frame, so that snapping does not
    // squeeze the bar to almost nothing.
    if (snap && std::fabs(start - cur) < near && life[2] - cur > near) start = cur;
    // The start may meet the end but not pass it, and in a limited record it may not go before the
    // earliest frame allowed. The other branch keeps the end in bounds the same way.
    start = std::min<double>(start, life[2]);
    if (life[0] & TL_LIFE_LIMITED) start = std::max<double>(start, life[3]);
    delta = (LONG)std::trunc(start) - life[1];
  } else {
    d.barEnd += whole;
    double end = d.barEnd;
    if (snap && std::fabs(end - cur) < near && cur - life[1] > near) end = cur;
    end = std::max<double>(end, life[1]);
    if (life[0] & TL_LIFE_LIMITED) end = std::min<double>(end, life[4]);
    delta = (LONG)std::trunc(end) - life[2];
  }
  if (delta == 0) return;
  d.moved = 1;
  std::vector<Channel*> touched;
  for (TimelineSelection* s = FirstSelection(&g->selection); s; s = NextSelection(s)) {
    // Keys are left out, and so are bars below another selected bar, which move with that one.
    if (s->key || !s->part || !s->channel->timeRange || AncestorBarSelected(g, s->channel)) continue;
    LONG* r = s->channel->timeRange;
    if (s->part == TL_PART_BAR) {
      r[1] += delta, r[2] += delta;
      if (r[0] & TL_LIFE_LIMITED) r[3] += delta, r[4] += delta;
      // Called after the bar's own record has moved, which is why that record is passed along as
      // the one to skip.
      ShiftTree(s->channel, delta, r, &touched);
    } else if (s->part == TL_PART_BAR_START) {
      // The change comes from the pressed bar alone, so each other bar is held to its own end and
      // limits here.
      LONG v = std::min(r[1] + delta, r[2]);
      if (r[0] & TL_LIFE_LIMITED) v = std::max(v, r[3]);
      r[1] = v;
    } else {
      LONG v = std::max(r[2] + delta, r[1]);
      if (r[0] & TL_LIFE_LIMITED) v = std::min(v, r[4]);
      r[2] = v;
    }
    touched.push_back(s->channel);
  }
  std::vector<Channel*> once;
  for (Channel* t : touched)
    if (std::find(once.begin(), once.end(), t) == once.end()) once.push_back(t);
  for (Channel* t : once) RefreshTimelineChannel(g, t, 0);
}

void KeyMove(TimelineGadget* g, QkHookMessage* m) {
  TimelineDrag& d = g->drag;
  if (d.kind == TL_DRAG_NONE) return;
  d.lastX = m->x, d.lastY = m->y;
  const double ppf = TimelinePixelsPerFrame(g);
  switch (d.kind) {
    case TL_DRAG_KEYS:
      // Decided anew on each move, so pressing or releasing a qualifier during the drag switches
      // between time and value. The overview has no value axis and always drags in time.
      if (!IsGraph(g) || (m->qualifier & kInTime)) DragKeysInTime(g, m);
      else DragKeysInValue(g, m);
      break;
    case TL_DRAG_TANGENT: DragTangent(g, m); break;
    case TL_DRAG_BAR: DragBar(g, m); break;
    case TL_DRAG_TIME: {
      d.savedFrame += m->dx / ppf;
      double frame = d.savedFrame;
      if (m->qualifier & kToggle) frame = SnapTimelineFrame(g, frame, TL_SNAP_TICKS | TL_SNAP_KEYS | TL_SNAP_BARS | TL_SNAP_ZERO);
      if (m->dx) d.moved = 1;
      // The host gets whole frames not below 0, with 0 as the second argument while the drag runs
      // and 1 at the release. The running position itself is not held at 0.
      if (g->callbacks.setTime) g->callbacks.setTime(std::max(std::trunc(frame), 0.0), 0);
      break;
    }
    case TL_DRAG_PANE:
      if (!m->dx) break;
      d.moved = 1;
      if (m->qualifier & kExtend) ZoomTimelineTime(g, -m->dx);
      else ScrollTimelineTime(g, -m->dx / ppf);
      DrawTimelineKeyPane(g, 0);
      break;
    default: break;
  }
  PostPress(g, QK_QUAL_DRAGGING | m->qualifier);
}

void KeyRelease(TimelineGadget* g, QkHookMessage* m) {
  TimelineDrag d = g->drag;
  EndPress(g, &g->keyTarget);
  switch (d.kind) {
    case TL_DRAG_KEYS:
      if (d.moved) {
        for (Channel* c : SelectedChannels(g, true)) RefreshTimelineChannel(g, c, 1);
      } else if (d.record) {
        Keypoint* key = d.record->key;
        // Whether it was a double click is known from the press, not from the release. This comes
        // before ApplyClick, which may free the record.
        if ((d.qualifier & QK_QUAL_DOUBLE) && key && g->callbacks.setTime) g->callbacks.setTime(key->frame, 1);
        ApplyClick(g, d.record);
      }
      DrawTimelineKeyPane(g, 0);
      break;
    case TL_DRAG_BAR:
      if (d.moved) {
        // Bar records are included here, unlike after a key drag.
        for (Channel* c : SelectedChannels(g, false)) RefreshTimelineChannel(g, c, 1);
      } else if (d.record) {
        ApplyClick(g, d.record);
      }
      DrawTimelineKeyPane(g, 0);
      break;
    case TL_DRAG_TANGENT:
      if (d.tangentChannel) RefreshTimelineChannel(g, d.tangentChannel, 1);
      break;
    case TL_DRAG_TIME:
      if (g->callbacks.setTime) g->callbacks.setTime(g->currentFrame, 1);
      break;
    case TL_DRAG_PANE:
      // A plain click on empty space deselects, except when it only brought the focus to this
      // pane.
      if (!d.moved && !d.madeTargetCurrent) {
        ClearTimelineSelection(g);
        DrawTimelineKeyPane(g, 0);
      }
      break;
    default: break;
  }
  PostPress(g, QK_QUAL_RELEASED | m->qualifier);
}

}  // namespace

// --- Hooks -----------------------------------------------------------------------------------

intptr_t TimelineKeyPaneHook(QkHookMessage* m) {
  if (KeyPaneLifecycle(m)) return 1;
  TimelineGadget* g = TimelineGadgetOf(m->item);
  if (!g) return 1;
  switch (m->message) {
    case QK_MSG_DRAW: DrawTimelineKeyPane(g, 1); break;
    case QK_MSG_REDRAW:
    case QK_MSG_DRAW_MORE:
    case QK_MSG_REDRAW_PRESSED: DrawTimelineKeyPane(g, 0); break;
    case QK_MSG_PRESS: KeyPress(g, m); break;
    case QK_MSG_MOVE:
      if (g->drag.kind != TL_DRAG_NONE) KeyMove(g, m);
      break;
    case QK_MSG_RELEASE:
      // Tests pressed and not the kind, since a press on a locked part has no kind but still needs
      // its press ended and the host told.
      if (g->drag.pressed) KeyRelease(g, m);
      break;
    default: break;
  }
  return 1;
}

intptr_t TimelineListPaneHook(QkHookMessage* m) {
  TimelineGadget* g = TimelineGadgetOf(m->item);
  if (!g) return 1;
  switch (m->message) {
    case QK_MSG_DRAW: DrawTimelineListPane(g, 1); break;
    case QK_MSG_REDRAW:
    case QK_MSG_DRAW_MORE:
    case QK_MSG_REDRAW_PRESSED: DrawTimelineListPane(g, 0); break;
    case QK_MSG_RESIZE:
      // The list is drawn through a bitmap of the pane's size, so the layout is redone only when
      // the two differ.
      if (g->listPane && g->listBitmap &&
          (g->listBitmap->width != g->listPane->width || g->listBitmap->height != g->listPane->height))
        LayoutTimeline(g);
      break;
    case QK_MSG_PRESS: ListPress(g, m); break;
    case QK_MSG_MOVE:
      if (g->drag.kind != TL_DRAG_NONE && (m->qualifier & QK_QUAL_DRAG)) ListMove(g, m);
      break;
    case QK_MSG_RELEASE:
      if (g->drag.pressed) ListRelease(g, m);
      break;
    default: break;
  }
  return 1;
}

// --- Snapping --------------------------------------------------------------------------------

double SnapTimelineFrame(TimelineGadget* g, double frame, ULONG mask) {
  // 14 pixels expressed in frames: at 7 pixels per frame, candidates less than 2 frames away are
  // considered.
  const double limit = 14 / TimelinePixelsPerFrame(g);
  double best = limit, result = frame;
  auto consider = [&](double candidate) {
    const double d = std::fabs(candidate - frame);
    // Only a strictly closer candidate replaces the last, so on a tie the one tried first wins.
    // With none in reach the frame comes back unchanged.
    if (d < best) best = d, result = candidate;
  };
  if (mask & TL_SNAP_CURRENT) consider(g->currentFrame);
  if (mask & TL_SNAP_ZERO) consider(0);
  if ((mask & TL_SNAP_TICKS) && g->startTime != g->endTime) {
    double step, first;
    TimelineRulerStep(g, &step, &first);
    // Quarter steps, cut to whole frames, over six ruler steps. With a step of 10 they lie at 0,
    // 2, 5, 7 and 10 from the first tick.
    for (LONG i = 0; i < 24; ++i) consider(first + std::trunc(i * step / 4));
  }
  if ((mask & TL_SNAP_KEYS) && IsGraph(g))
    ForEachRow(&g->rows, [&](TimelineRow* r) {
      if ((r->flags & TL_ROW_HIGHLIGHTED) && HasValue(r->channel))
        for (Keypoint* k = FirstKey(r->channel); k; k = NextKey(k)) consider(k->frame);
      return false;
    });
  if ((mask & TL_SNAP_BARS) && !IsGraph(g))
    for (TimelineRow* r = TimelineRowAt(g, 0); r; r = NextVisibleTimelineRow(g, r))
      if (const LONG* life = r->channel->timeRange) consider(life[1]), consider(life[2]);
  return result;
}

// --- Key commands ----------------------------------------------------------------------------

namespace {

// The highlighted channels with a value, in row order.
std::vector<Channel*> HighlightedValueChannels(TimelineGadget* g) {
  std::vector<Channel*> out;
  ForEachRow(&g->rows, [&](TimelineRow* r) {
    if ((r->flags & TL_ROW_HIGHLIGHTED) && HasValue(r->channel)) out.push_back(r->channel);
    return false;
  });
  return out;
}

void RefreshAll(TimelineGadget* g, const std::vector<Channel*>& channels) {
  for (Channel* c : channels) RefreshTimelineChannel(g, c, 1);
}

// The channel with its selected siblings that have a range.
void WithSelectedSiblings(Channel* c, std::vector<Channel*>* out) {
  auto add = [out](Channel* x) {
    if (std::find(out->begin(), out->end(), x) == out->end()) out->push_back(x);
  };
  add(c);
  if ((c->flags & CHANNEL_SELECTED) && c->parent)
    for (Channel* s = FirstChannel(c->parent); s; s = NextChannel(s))
      if (s != c && s->range && (s->flags & CHANNEL_SELECTED)) add(s);
}

}  // namespace

void DeleteTimelineKeys(TimelineGadget* g) {
  if (!g) return;
  PruneTimelineSelection(g);
  struct At {
    Channel* c;
    LONG frame;
  };
  std::vector<At> keys;
  std::vector<Channel*> channels;
  for (TimelineSelection* s = FirstSelection(&g->selection); s; s = NextSelection(s))
    if (s->key) {
      // The frame is noted instead of the key's pointer, because the selection is cleared and keys
      // are deleted before the list has been worked through. The siblings are gathered only so
      // that they are refreshed too.
      keys.push_back({s->channel, s->key->frame});
      WithSelectedSiblings(s->channel, &channels);
    }
  // Selection records and graph points both refer to keys, so they go before the keys do.
  ClearTimelineSelection(g);
  FreeGraphPoints(g);
  for (const At& a : keys) DeleteChannelKey(a.c, a.frame);
  RefreshAll(g, channels);
}

void ResetTimelineTangents(TimelineGadget* g) {
  if (!g) return;
  PruneTimelineSelection(g);
  std::vector<Channel*> channels;
  for (TimelineSelection* s = FirstSelection(&g->selection); s; s = NextSelection(s)) {
    if (!s->key) continue;
    // Only the selected key loses its slope, while the weights below are reset on the selected
    // siblings' keys at this frame as well.
    s->key->inSlope = s->key->outSlope = 0;
    std::vector<Channel*> group;
    WithSelectedSiblings(s->channel, &group);
    for (Channel* c : group)
      if (Keypoint* k = FindChannelKey(c, s->key->frame)) k->inWeight = k->outWeight = 1.0;
    for (Channel* c : group)
      if (std::find(channels.begin(), channels.end(), c) == channels.end()) channels.push_back(c);
  }
  RefreshAll(g, channels);
}

void SetSelectedInterpolation(TimelineGadget* g) {
  if (!g) return;
  PruneTimelineSelection(g);
  SetInterpolationRecord record{INTERPOLATION_KEEP, 1, 0};
  const std::vector<Channel*> highlighted = HighlightedValueChannels(g);
  for (TimelineSelection* s = FirstSelection(&g->selection); s; s = NextSelection(s)) {
    // A single selected key is enough to direct the change at the selected keys instead of whole
    // channels.
    if (s->key) record.applyToChannels = 0;
    if (s->channel->flags & CHANNEL_EXTRAPOLATE) record.extrapolate = 1;
  }
  LONG kind = 0;
  bool mixed = false;
  for (Channel* c : highlighted) {
    if (c->flags & CHANNEL_EXTRAPOLATE) record.extrapolate = 1;
    for (Keypoint* k = FirstKey(c); k; k = NextKey(k)) {
      // Zero means no key has been seen yet. One key that differs from the first makes the kinds
      // mixed, and the dialog then starts at the setting that keeps them as they are.
      if (kind == 0) kind = k->kind;
      else if (k->kind != kind) mixed = true;
    }
  }
  record.kind = (mixed || kind == 0) ? INTERPOLATION_KEEP : kind;
  if (!RunSetInterpolationDialog(&record) || record.kind == INTERPOLATION_KEEP) return;
  std::vector<Channel*> changed;
  // For selected keys only the kind is applied; the extrapolation setting takes effect only on
  // whole channels.
  if (!record.applyToChannels) {
    for (TimelineSelection* s = FirstSelection(&g->selection); s; s = NextSelection(s))
      if (s->key) {
        s->key->kind = record.kind;
        if (std::find(changed.begin(), changed.end(), s->channel) == changed.end()) changed.push_back(s->channel);
      }
  } else {
    for (Channel* c : highlighted) {
      if (record.extrapolate) c->flags |= CHANNEL_EXTRAPOLATE;
      else c->flags &= ~CHANNEL_EXTRAPOLATE;
      for (Keypoint* k = FirstKey(c); k; k = NextKey(k)) k->kind = record.kind;
      changed.push_back(c);
    }
  }
  RefreshAll(g, changed);
}

void FreeTimelineKeyClipboard(TimelineGadget* g) {
  if (!g) return;
  while (MinNode* n = RemHead(&g->keyClipboard)) {
    auto* node = reinterpret_cast<TimelineClipNode*>(n);
    while (MinNode* k = RemHead(&node->keys)) FreeMemoryQk(k);
    FreeMemoryQk(node);
  }
  // Larger than any frame in normal use, so the first key copied replaces it as the earliest.
  g->keyClipboardEarliest = 1e8;
}

void CopyTimelineKeys(TimelineGadget* g) {
  if (!g) return;
  PruneTimelineSelection(g);
  FreeTimelineKeyClipboard(g);
  // A highlighted channel gets an entry even when none of its keys is selected. Pasting matches
  // entries to rows by position, so an empty entry holds its channel's place.
  for (Channel* c : HighlightedValueChannels(g)) {
    auto* node = static_cast<TimelineClipNode*>(AllocMemoryQk(sizeof(TimelineClipNode), 1));
    if (!node) continue;
    NewList(&node->keys);
    AddTail(&g->keyClipboard, &node->node);
    for (Keypoint* k = FirstKey(c); k; k = NextKey(k)) {
      if (!KeyIsSelected(g, k)) continue;
      auto* copy = static_cast<Keypoint*>(AllocMemoryQk(sizeof(Keypoint), 0));
      if (!copy) continue;
      *copy = *k;
      // Copying the whole key also copied its list links, so it has to be linked in afterwards,
      // which overwrites them.
      AddTail(&node->keys, &copy->node);
      g->keyClipboardEarliest = std::min<double>(g->keyClipboardEarliest, k->frame);
    }
  }
}

void PasteTimelineKeys(TimelineGadget* g) {
  if (!g) return;
  ClearTimelineSelection(g);
  const std::vector<Channel*> channels = HighlightedValueChannels(g);
  std::vector<Channel*> changed;
  size_t i = 0;
  // The first copied channel goes to the first highlighted one, the second to the second, and so
  // on until either runs out. The end of an Exec list is a node without a successor, which is what
  // the loop tests for.
  for (MinNode* n = g->keyClipboard.mlh_Head; n && n->mln_Succ && i < channels.size(); n = n->mln_Succ, ++i) {
    Channel* c = channels[i];
    auto* node = reinterpret_cast<TimelineClipNode*>(n);
    for (MinNode* kn = node->keys.mlh_Head; kn && kn->mln_Succ; kn = kn->mln_Succ) {
      const Keypoint* copy = reinterpret_cast<const Keypoint*>(kn);
      // The receiving channel may have a narrower range than the one copied from.
      double value = Limit(c->range, copy->value);
      // The earliest key of all the copied channels lands on the current frame and the rest keep
      // their distance from it. Keys from 10 and 25 pasted at 100 go to 100 and 115.
      const LONG frame = (LONG)(g->currentFrame - g->keyClipboardEarliest + copy->frame);
      Keypoint* k = SetChannelKey(c, frame, KEY_TAG_VALUE, &value, 0);
      if (!k) continue;
      // Only the frame and value went into the call, so the shape of the curve is carried over by
      // hand.
      k->kind = copy->kind;
      k->inSlope = copy->inSlope, k->outSlope = copy->outSlope;
      k->inWeight = copy->inWeight, k->outWeight = copy->outWeight;
      // The selection was emptied at the start, so the pasted keys end up as the selection and can
      // be dragged right away.
      SelectTimelineKey(g, c, k);
    }
    changed.push_back(c);
  }
  RefreshAll(g, changed);
}

void KeyTimelineChannels(TimelineGadget* g) {
  if (!g) return;
  const std::vector<Channel*> channels = HighlightedValueChannels(g);
  // Works on the highlighted rows and not on the selected keys, and gives no value, unlike the
  // paste.
  for (Channel* c : channels) SetChannelKey(c, g->currentFrame, KEY_TAG_FLAGS, KEY_FORCE, 0);
  RefreshAll(g, channels);
}
