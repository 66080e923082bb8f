/*
 * Paints three palette gadgets and runs the scrubbing and timed play of the result view. The hooks
 * take what they show from the item's user data and value. The result view is painted in two ways:
 * DrawResultView picks the kept image whose time equals the value, while a play paints by the
 * clock from PlayStep, a library job whose state is the one global gPlay. While
 * RESULT_VIEW_PLAYING is set, draw messages and new values leave the painting to the job. A press
 * ends a running play, and a release without a drag starts a new one.
 */
#include "trackergadgets.h"

#include <cstdio>

#include "tracker.h"
#include "trackermanager.h"

namespace {

// Pens of the interface colour table.
constexpr ULONG kBackgroundPen = 13, kTextPen = 10, kLightPen = 9;

bool IsDraw(UWORD message) {
  return message == QK_MSG_DRAW || message == QK_MSG_REDRAW || message == QK_MSG_DRAW_MORE ||
         message == QK_MSG_REDRAW_PRESSED;
}

// --- The result view ------------------------------------------------------------------------

const ResultSnapshot* FirstImage(const MinList* list) {
  // The list ends in a sentinel node whose successor is null, and the head of an empty list is
  // that sentinel, so both cases give null.
  MinNode* n = list ? list->mlh_Head : nullptr;
  return (n && n->mln_Succ) ? reinterpret_cast<const ResultSnapshot*>(n) : nullptr;
}
const ResultSnapshot* NextImage(const ResultSnapshot* s) {
  MinNode* n = s->node.mln_Succ;
  return (n && n->mln_Succ) ? reinterpret_cast<const ResultSnapshot*>(n) : nullptr;
}
const ResultSnapshot* LastImage(const MinList* list) {
  const ResultSnapshot* last = nullptr;
  for (const ResultSnapshot* s = FirstImage(list); s; s = NextImage(s)) last = s;
  return last;
}

// The empty inside and the raised border.
void DrawEmpty(QkDrawInfo* info, QkItem* item) {
  EraseRectQk(info, 2, 2, item->width - 2, item->height - 2);
  DrawShineBorderQk(info, 0, 0, item->width, item->height);
}

// The image at its own size in the middle of the gadget.
void DrawImage(QkDrawInfo* info, QkItem* item, const ResultSnapshot* s) {
  QkNativeBitmap* b = s->bitmap;
  const QkRect from{0, 0, b->width, b->height};
  // The offsets centre the image: 120 pixels in a 200 wide gadget start at 40. A larger image gets
  // a negative offset, 140 in 100 starting at -20.
  const QkRect to{(item->width - b->width) / 2, (item->height - b->height) / 2, b->width, b->height};
  StretchBitmapQk(info, b, &from, &to);
}

void DrawResultView(QkItem* item) {
  QkDrawInfo* info = DrawBeginQk(item);
  if (!info) return;
  SetBackPenQk(info, kBackgroundPen);
  const auto* list = static_cast<const MinList*>(item->userData);
  const ResultSnapshot* shown = nullptr;
  // The match is exact: with images at 10, 11 and 12, a value of 11 shows the second and 11.5
  // shows the empty view.
  for (const ResultSnapshot* s = FirstImage(list); s && !shown; s = NextImage(s))
    if (s->time == item->value) shown = s;
  if (!shown) {
    DrawEmpty(info, item);
  } else {
    const LONG w = shown->bitmap->width, h = shown->bitmap->height;
    const LONG mx = (item->width - w) / 2, my = (item->height - h) / 2;
    // Clears just the strips beside the image, outside the 2 pixel border. With a 200 wide gadget
    // and a 120 wide image they run from 2 to 40 and from 160 to 198.
    if (mx > 2) {
      EraseRectQk(info, 2, 2, mx, item->height - 2);
      EraseRectQk(info, mx + w, 2, item->width - 2, item->height - 2);
    }
    if (my > 2) {
      EraseRectQk(info, 2, 2, item->width - 2, my);
      EraseRectQk(info, 2, my + h, item->width - 2, item->height - 2);
    }
    DrawImage(info, item, shown);
    // Comes after the image, which may reach over the border.
    DrawShineBorderQk(info, 0, 0, item->width, item->height);
  }
  DrawEndQk(info);
}

// A play: the k-th image of the list (from 1) is drawn once (k - 1) / 30 seconds have passed
// since the click, stepped by the library between events; the play is over n / 30 seconds
// after it began.
struct Play {
  QkJob* job = nullptr;
  QkItem* item = nullptr;
  const MinList* list = nullptr;
  LONG next = 1;
  QkTimer timer{};
};
Play gPlay;

// The list still belongs to a tracker of the current set and the gadget still shows it.
bool PlayStillValid() {
  TrackerManager* m = TrackerManagerInstance;
  if (!m || !gPlay.item) return false;
  // Without an open palette the test ends here, before the item is read.
  QkPalette* p = FindPaletteQk(PALETTE_TRACKER_ID);
  if (!p || gPlay.item->palette != p || gPlay.item->userData != gPlay.list) return false;
  for (Tracker* t = m->NextTracker(nullptr); t; t = m->NextTracker(t))
    if (&t->snapshots == gPlay.list) return true;
  return false;
}

intptr_t PlayStep(QkJob* job, int message) {
  if (message == QK_JOB_END) {
    if (gPlay.item && PlayStillValid()) gPlay.item->flags &= ~RESULT_VIEW_PLAYING;
    gPlay = Play{};
    return 1;
  }
  if (message != QK_JOB_STEP) return 1;
  if (!PlayStillValid()) {
    AbortJobQk(job);
    return 1;
  }
  const LONG elapsed = ElapsedTimeQk(&gPlay.timer);
  const ResultSnapshot* s = FirstImage(gPlay.list);
  // Counts from the head at each step instead of keeping a node pointer between steps, as the list
  // can change in between.
  for (LONG k = 1; s && k < gPlay.next; ++k) s = NextImage(s);
  // With three images next is 4 here, and the play ends once 100 ms have passed.
  if (!s) {
    // Every image was shown; the last one keeps its thirtieth of a second.
    if ((int64_t)elapsed * RESULT_VIEW_RATE >= (int64_t)(gPlay.next - 1) * 1000) AbortJobQk(job);
    return 1;
  }
  // Compares 64-bit products to avoid rounding: the second image is due at 34 ms, since 33 * 30 is
  // still below 1000. A late job catches up one image a step and skips none.
  if ((int64_t)elapsed * RESULT_VIEW_RATE < (int64_t)(gPlay.next - 1) * 1000) return 1;
  if (QkDrawInfo* info = DrawBeginQk(gPlay.item)) {
    DrawImage(info, gPlay.item, s);
    DrawEndQk(info);
  }
  // Counts on even if drawing could not begin, so the play still reaches its end.
  ++gPlay.next;
  return 1;
}

void StartPlay(QkItem* item) {
  StopResultViewPlay();
  const auto* list = static_cast<const MinList*>(item->userData);
  if (!FirstImage(list)) {
    DrawResultView(item);
    return;
  }
  gPlay.item = item;
  gPlay.list = list;
  gPlay.next = 1;
  StartTimerQk(&gPlay.timer);
  gPlay.job = AddJobQk(PlayStep, nullptr);
  if (!gPlay.job) {
    gPlay = Play{};
    return;
  }
  // Set once the job exists, so a failed AddJobQk leaves ordinary drawing at work.
  item->flags |= RESULT_VIEW_PLAYING;
  StartJobQk(gPlay.job, nullptr);
}

// Where a drag of the result view began, to put the pointer back there.
LONG gPressX = 0, gPressY = 0;

}  // namespace

void StopResultViewPlay() {
  if (gPlay.job) {
    QkJob* job = gPlay.job;
    if (gPlay.item && PlayStillValid()) gPlay.item->flags &= ~RESULT_VIEW_PLAYING;
    // Cleared before the removal, so that an end message handled in PlayStep has no item to touch.
    // The job is held in a local because that handler resets gPlay.
    gPlay.item = nullptr;
    RemoveJobQk(job);
  }
  gPlay = Play{};
}

intptr_t TrackerLabelHook(QkHookMessage* m) {
  QkItem* item = m->item;
  if (!IsDraw(m->message)) return 1;
  // The longest text, "(-2147483648)", takes 14 bytes with its terminator.
  char number[24];
  const char* text = static_cast<const char*>(item->userData);
  if (!text) {
    snprintf(number, sizeof number, "(%d)", (int)item->intValue);
    text = number;
  }
  QkDrawInfo* info = DrawBeginQk(item);
  if (!info) return 1;
  SetBackPenQk(info, kBackgroundPen);
  EraseRectQk(info, 0, 0, item->width, item->height);
  SetPenQk(info, kTextPen);
  // Where the text would stand centred, moved 8 pixels right and 1 down.
  const LONG x = (item->width - TextWidthQk(info, text)) / 2, y = (item->height - TextHeightQk(info)) / 2;
  DrawTextQk(info, text, x + 8, y + 1);
  DrawEndQk(info);
  return 1;
}

intptr_t TrackerHeadingHook(QkHookMessage* m) {
  QkItem* item = m->item;
  if (!IsDraw(m->message)) return 1;
  const char* caption = static_cast<const char*>(item->userData);
  if (!caption) caption = "";
  QkDrawInfo* info = DrawBeginQk(item);
  if (!info) return 1;
  SetBackPenQk(info, kBackgroundPen);
  EraseRectQk(info, 0, 0, item->width, item->height);
  SetPenQk(info, kTextPen);
  LONG x = 0, y = 0;
  const QkRect box{0, 0, item->width, item->height};
  CenterTextQk(info, caption, &box, &x, &y);
  // The two rows straddle the middle: a height of 16 gives rows 7 and 8.
  const LONG ly = (item->height + 1) / 2 - 1, tw = TextWidthQk(info, caption);
  for (LONG row = 0; row < 2; ++row) {
    SetPenQk(info, row == 0 ? kTextPen : kLightPen);
    // Leaves 5 pixels free on both sides of the caption. A caption too wide for that gets no rule
    // there.
    if (x - 5 >= 0) DrawLineQk(info, 0, ly + row, x - 5, ly + row);
    if (x + tw + 5 <= item->width - 1) DrawLineQk(info, x + tw + 5, ly + row, item->width - 1, ly + row);
  }
  DrawEndQk(info);
  return 1;
}

intptr_t TrackerResultViewHook(QkHookMessage* m) {
  QkItem* item = m->item;
  switch (m->message) {
    case QK_MSG_VALUE_SET:
      item->value = (double)m->value;
      item->intValue = (LONG)m->value;
      if (!(item->flags & RESULT_VIEW_PLAYING)) DrawResultView(item);
      break;
    case QK_MSG_PRESS:
      StopResultViewPlay();
      InfiniteMouseMovesQk(1);
      item->pressed = 1;
      gPressX = m->x, gPressY = m->y;
      DrawResultView(item);
      break;
    case QK_MSG_MOVE: {
      const auto* list = static_cast<const MinList*>(item->userData);
      const ResultSnapshot* first = FirstImage(list);
      // An empty list must stop here, as LastImage would return null below.
      if (!item->pressed || !first) break;
      // One pixel of movement is one unit of time, held between the first and last image: with
      // images from 10 to 40, a value of 38 moved by 5 becomes 40.
      double v = item->value + m->dx;
      const double last = LastImage(list)->time;
      if (v < first->time) v = first->time;
      if (v > last) v = last;
      item->value = v;
      item->intValue = (LONG)v;
      DrawResultView(item);
      break;
    }
    case QK_MSG_RELEASE:
      if (!item->pressed) break;
      item->pressed = 0;
      SetCursorPosQk(item, gPressX, gPressY);
      InfiniteMouseMovesQk(0);
      if (!(m->qualifier & QK_QUAL_DRAG)) StartPlay(item);
      else DrawResultView(item);
      break;
    case QK_MSG_DESTROY:
      // Ends the play while the item still exists, since gPlay points at it.
      if (gPlay.item == item) StopResultViewPlay();
      break;
    default:
      if (IsDraw(m->message) && !(item->flags & RESULT_VIEW_PLAYING)) DrawResultView(item);
      break;
  }
  return 1;
}

void SetResultViewTime(TrackerManager*, double time) {
  // The lookup needs the Tracker palette to be current, so the caller's palette is put back
  // afterwards, found or not. During a play the new value is stored but not drawn.
  QkPalette* saved = GetCurrentPaletteQk();
  if (SetCurrentPaletteQk(PALETTE_TRACKER_ID)) {
    if (QkItem* item = FindItemQk(TRACKER_RESULT_VIEW)) {
      item->value = time;
      item->intValue = (LONG)time;
      if (!(item->flags & RESULT_VIEW_PLAYING)) UpdateGadgetQk(TRACKER_RESULT_VIEW);
    }
  }
  SetCurrentPaletteObjQk(saved);
}
