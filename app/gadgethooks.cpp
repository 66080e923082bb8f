/*
 * Draws and operates five kinds of custom gadget, each through a handler that switches on the hook
 * message. All but the nudge arrows keep a record in the item's custom slot, which the handler
 * fetches anew for each message and frees on destroy. Values and the pressed state live in the
 * item itself, so press, move and release work together through it. The swatch, the value box and
 * the range bar answer with an event in the message, while the nudge arrows change another gadget
 * and post the events to that one.
 */
#include "gadgethooks.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/textutil.h"
#include "timeline/keyframedialogs.h"

namespace {

// Interface pens.
const ULONG kPenBackground = 13;
const ULONG kPenText = 11;
const ULONG kPenDark = 10;
const ULONG kPenHighlight = 12;
const ULONG kPenTrack = 20;

const LONG kInfoMargin = 6;

// The slot is empty until a handler has stored a record, so callers must be ready for null even
// with a valid item.
template <class T>
T* RecordOf(QkItem* item) {
  return item ? static_cast<T*>(*GetCustomStructQk(item)) : nullptr;
}

// Puts the event into the message being answered instead of posting it; the code tells the press,
// drag and release phases apart.
void Report(QkHookMessage* m, LONG code) {
  m->resultEvent = QK_EV_GADGET;
  m->resultCode = code;
}

// ---------------------------------------------------------------------------------------
// Information box
// ---------------------------------------------------------------------------------------

struct InfoGeometry {
  LONG column1, column2, right, top, row;
};

// The item's user data is a packed number here, not a pointer: the low byte is the width of column
// 1 in average characters, the next byte that of column 2. With 0x0A0C and 6-pixel characters,
// column1 is 12 * 6 + 6 = 78 and column2 is 78 + 10 * 6 = 138.
InfoGeometry InfoGeometryOf(QkItem* item) {
  ULONG columns = (ULONG)(uintptr_t)item->userData;
  LONG avg = AverageCharWidthQk();
  InfoGeometry g{};
  g.column1 = (LONG)(columns & 0xFF) * avg + kInfoMargin;
  g.column2 = g.column1 + (LONG)((columns >> 8) & 0xFF) * avg;
  g.right = item->width - 7;
  // The layout message adds 8 pixels to the height of the rows, so 4 above them centres the block;
  // a box of standard gadget height starts one pixel higher.
  g.top = item->height == StandardGadgetHeightQk() ? 3 : 4;
  g.row = AverageCharHeightQk();
  return g;
}

// Without a column flag a line spans the box from margin to right edge. When several are set the
// first match wins, in the order between, after 2, after 1, column 1.
void LineRange(const InfoGeometry& g, ULONG flags, LONG* left, LONG* right) {
  *left = kInfoMargin;
  *right = g.right;
  if (flags & INFO_LINE_BETWEEN) {
    *left = g.column1;
    *right = g.column2;
  } else if (flags & INFO_LINE_AFTER2) {
    *left = g.column2;
  } else if (flags & INFO_LINE_AFTER1) {
    *left = g.column1;
  } else if (flags & (INFO_LINE_COLUMN1 | INFO_LINE_COLUMN1B)) {
    *right = g.column1;
  }
}

bool SharesRow(ULONG flags) { return (flags & (INFO_LINE_AFTER1 | INFO_LINE_BETWEEN | INFO_LINE_AFTER2)) != 0; }

// Draws every line, or only those marked changed, clearing each line's range first.
void DrawInfoLines(QkItem* item, InfoBoxRecord* r, bool changedOnly) {
  QkDrawInfo* info = DrawBeginQk(item);
  if (!info) return;
  if (item->disabled) DisableColorQk(info);
  ClipRectQk(info, 2, 2, item->width - 4, item->height - 4);
  InfoGeometry g = InfoGeometryOf(item);
  SetBackPenQk(info, kPenBackground);
  SetPenQk(info, kPenText);
  SetTextTransparentQk(info, 1);
  LONG row = -1;
  for (LONG i = 0; i < INFO_BOX_LINES; ++i) {
    ULONG flags = r->flags[i];
    // Rows are counted before unchanged lines are skipped, otherwise a partial redraw would put
    // text on the wrong row. Lines flagged column 1, after 1, column 1 fall on rows 0, 0 and 1;
    // the first line opens row 0 whatever its flags.
    if (i == 0 || !SharesRow(flags)) ++row;
    if (changedOnly && !(flags & INFO_LINE_CHANGED)) continue;
    r->flags[i] &= ~INFO_LINE_CHANGED;
    LONG left, right;
    LineRange(g, flags, &left, &right);
    LONG y = g.top + row * g.row;
    if (y >= item->height) continue;
    // Erasing comes before the test for empty text, so that a line whose text was removed
    // disappears from the box.
    EraseRectQk(info, left, y, right, y + g.row);
    const char* text = r->text[i];
    if (!text || !*text) continue;
    LONG width = TextWidthQk(info, text);
    LONG x = left;
    // Centring in the range 78 to 138 puts a text 20 pixels wide at 78 + (60 - 20) / 2 = 98.
    if (flags & INFO_LINE_CENTRED) x = left + (right - left - width) / 2;
    else if (flags & INFO_LINE_RIGHT) x = right - width;
    // The narrower clip keeps a long text out of the neighbouring column and off the 2-pixel
    // border. The full clip has to come back afterwards, or the next line would be erased and
    // drawn inside this one's range.
    ClipRectQk(info, std::max<LONG>(left, 2), 2, std::min<LONG>(right, item->width - 2) - std::max<LONG>(left, 2),
               item->height - 4);
    DrawTextQk(info, text, x, y);
    ClipRectQk(info, 2, 2, item->width - 4, item->height - 4);
  }
  DrawEndQk(info);
}

void DrawInfoBox(QkItem* item, InfoBoxRecord* r) {
  QkDrawInfo* info = DrawBeginQk(item);
  if (!info) return;
  if (item->disabled) DisableColorQk(info);
  SetBackPenQk(info, kPenBackground);
  EraseRectQk(info, 0, 0, item->width, item->height);
  DrawShineBorderQk(info, 0, 0, item->width, item->height);
  DrawEndQk(info);
  // The lines open a drawing session of their own, so this one is ended first. Passing false draws
  // every line that fits, changed or not.
  DrawInfoLines(item, r, false);
}

// ---------------------------------------------------------------------------------------
// Colour swatch
// ---------------------------------------------------------------------------------------

void DrawSwatch(QkItem* item, ColorSwatchRecord* r) {
  QkDrawInfo* info = DrawBeginQk(item);
  if (!info) return;
  if (item->disabled) DisableColorQk(info);
  SetPenQk(info, QK_PEN_RGB | (r->color & 0xFFFFFF));
  if (r->bevelled) {
    if (item->pressed && !item->disabled) DrawIShineBorderQk(info, 0, 0, item->width, item->height);
    else DrawShineBorderQk(info, 0, 0, item->width, item->height);
    // Setting the colour again makes the fill independent of whatever pen the border call leaves
    // behind.
    SetPenQk(info, QK_PEN_RGB | (r->color & 0xFFFFFF));
    FillRectQk(info, 2, 2, item->width - 4, item->height - 4);
  } else {
    FillRectQk(info, 0, 0, item->width, item->height);
  }
  DrawEndQk(info);
}

// Clamps each component to 0..1 and rounds to the nearest byte, red ending up highest: {1.0, 0.5,
// 0.0} gives 0xFF8000.
ULONG PackRgb(const double rgb[3]) {
  ULONG packed = 0;
  for (int i = 0; i < 3; ++i) {
    double c = rgb[i] < 0.0 ? 0.0 : (rgb[i] > 1.0 ? 1.0 : rgb[i]);
    packed = (packed << 8) | (ULONG)std::trunc(0.5 + 255.0 * c);
  }
  return packed;
}

// ---------------------------------------------------------------------------------------
// Number partners
// ---------------------------------------------------------------------------------------

void Bounds(QkItem* item, double* lo, double* hi) {
  // Real-number gadgets keep their limits in the display record, the other kinds in the item's
  // integer min and max.
  if (item->kind == QK_GK_REAL) {
    QkDisplayRecord* d = GetGadgetDisplayQk(item);
    *lo = d->minimum;
    *hi = d->maximum;
  } else {
    *lo = item->min;
    *hi = item->max;
  }
}

// Value and intValue must change together, and this keeps them in step: value holds the fraction,
// intValue the part before the point (-2.7 gives -2).
void SetClamped(QkItem* item, double v, double lo, double hi) {
  if (v < lo) v = lo;
  if (v > hi) v = hi;
  item->value = v;
  item->intValue = (LONG)std::trunc(v);
}

// The user data names the partner by id; when it is zero the gadget's reference is used. A gadget
// that would be its own partner yields null, so callers have to test the result.
QkItem* NudgePartner(QkItem* item) {
  LONG id = item->userData ? (LONG)(intptr_t)item->userData : GadgetReferenceQk(item);
  QkItem* partner = FindItemQk(id);
  return partner == item ? nullptr : partner;
}

void DrawNudge(QkItem* item) {
  QkDrawInfo* info = DrawBeginQk(item);
  if (!info) return;
  if (item->disabled) DisableColorQk(info);
  SetBackPenQk(info, kPenBackground);
  EraseRectQk(info, 0, 0, item->width, item->height);
  if (item->pressed) DrawIShineBorderQk(info, 0, 0, item->width, item->height);
  else DrawShineBorderQk(info, 0, 0, item->width, item->height);
  LONG th = item->height - 13;
  if (th < 1) th = 1;
  // An odd height gives the arrows a single-pixel tip. A gadget 20 high gets th 7 and half 3, so k
  // runs from 0 at the outer tips to 3 at the bases, where the lines reach 3 pixels above and
  // below the middle.
  if (th % 2 == 0) ++th;
  LONG half = th / 2, cx = item->width / 2, cy = item->height / 2;
  SetPenQk(info, kPenText);
  for (LONG k = 0; k <= half; ++k) {
    LONG lx = cx - 2 - half + k, rx = cx + 1 + half - k;
    DrawLineQk(info, lx, cy - k, lx, cy + k);
    DrawLineQk(info, rx, cy - k, rx, cy + k);
  }
  DrawEndQk(info);
}

// ---------------------------------------------------------------------------------------
// Value-drag box
// ---------------------------------------------------------------------------------------

void DrawValueBox(QkItem* item, ValueDragRecord* r) {
  QkDrawInfo* info = DrawBeginQk(item);
  if (!info) return;
  if (item->disabled) DisableColorQk(info);
  SetBackPenQk(info, kPenBackground);
  EraseRectQk(info, 0, 0, item->width, item->height);
  if (item->pressed) DrawIShineBorderQk(info, 0, 0, item->width, item->height);
  else DrawShineBorderQk(info, 0, 0, item->width, item->height);
  char format[32], number[64], text[160];
  // The precision is written into a format string first, so 2 decimals give "%.2f"; the limits 0
  // and 12 keep that string valid and short.
  snprintf(format, sizeof format, "%%.%df", (int)(r->decimals < 0 ? 0 : (r->decimals > 12 ? 12 : r->decimals)));
  snprintf(number, sizeof number, format, item->value);
  const char* label = QkGadgetLabelQk(item);
  // With no unit, %c writes a null character, which simply ends the text after the number.
  snprintf(text, sizeof text, "%s%s%c", label ? label : "", number, r->unit ? r->unit : '\0');
  SetPenQk(info, kPenText);
  SetTextTransparentQk(info, 1);
  QkRect box{0, 0, item->width, item->height};
  CenterTextQk(info, text, &box, nullptr, nullptr);
  DrawEndQk(info);
}

// ---------------------------------------------------------------------------------------
// Time range bar
// ---------------------------------------------------------------------------------------

double RangeRate(QkItem* item) { return item->userData ? *static_cast<const double*>(item->userData) : 30.0; }
// Never below 1, because PixelOf divides by it; a bar with one frame or none still gets a usable
// scale.
LONG LastFrame(QkItem* item) { return item->count - 1 < 1 ? 1 : item->count - 1; }
// Half a label is left free at each side so that the labels centred on the track's ends fit into
// the gadget. The result is at least 1, as FrameOf divides by it.
LONG TrackWidth(QkItem* item, const TimeRangeRecord* r) {
  LONG w = item->width - 2 * r->halfLabel;
  return w < 1 ? 1 : w;
}
// Pixels count from the bitmap's left edge, where the track starts at 9. With w 200 and last 100,
// frame 50 lies at 9 + 100 = 109. The 64-bit product keeps long ranges on wide bars from
// overflowing.
LONG PixelOf(LONG frame, LONG w, LONG last) { return 9 + (LONG)((int64_t)w * frame / last); }
// The inverse of PixelOf; h is half a frame's width in pixels and turns the truncating division
// into rounding. With w 200, last 100 and h 1, pixels 108 and 109 both give frame 50.
LONG FrameOf(LONG pixel, LONG h, LONG w, LONG last) { return (LONG)((int64_t)(h + pixel - 9) * last / w); }

// Clearing the pointer lets a destroy message follow a free-bitmaps message without freeing the
// bitmap twice.
void FreeRangeBitmap(TimeRangeRecord* r) {
  if (r && r->handles) {
    FreeBitmapQk(r->handles);
    r->handles = nullptr;
  }
}

void DrawRangeBar(QkItem* item, TimeRangeRecord* r) {
  LONG last = LastFrame(item), w = TrackWidth(item, r);
  LONG start = item->min, end = item->max;
  // The bar is composed off screen and copied in one step. Without a bitmap the ticks and labels
  // are still drawn.
  if (r->handles) {
    QkDrawInfo* b = DrawBeginNativeQk(r->handles);
    if (b) {
      if (item->disabled) DisableColorQk(b);
      LONG bw = r->handles->width;
      SetBackPenQk(b, kPenBackground);
      EraseRectQk(b, 0, 0, bw, 9);
      SetPenQk(b, kPenTrack);
      FillRectQk(b, 9, 2, w, 5);
      SetPenQk(b, kPenDark);
      FillRectQk(b, 1, 2, 8, 5);        // end caps
      FillRectQk(b, 9 + w, 2, 8, 5);
      LONG ps = PixelOf(start, w, last), pe = PixelOf(end, w, last);
      SetPenQk(b, kPenHighlight);
      FillRectQk(b, ps, 1, pe - ps + 1, 7);
      SetPenQk(b, kPenText);
      DrawRectQk(b, ps, 1, pe - ps + 1, 7);
      // Each handle is a triangle 5 pixels wide that grows away from the range, so the two do not
      // overlap even when start and end are the same frame.
      for (LONG k = 0; k < 5; ++k) {
        DrawLineQk(b, ps - 1 - k, 4 - k, ps - 1 - k, 4 + k);  // start handle, left of the start
        DrawLineQk(b, pe + 1 + k, 4 - k, pe + 1 + k, 4 + k);  // end handle, right of the end
      }
      DrawEndQk(b);
    }
  }
  QkDrawInfo* info = DrawBeginQk(item);
  if (!info) return;
  if (item->disabled) DisableColorQk(info);
  SetBackPenQk(info, kPenBackground);
  EraseRectQk(info, 0, 0, item->width, item->height);
  // Places the bitmap so that its pixel 9, which is frame 0, falls on halfLabel, the point the
  // first label is centred on.
  LONG left = r->halfLabel - 9;
  if (r->handles) DrawBitmapQk(info, r->handles, left, 0);
  SetPenQk(info, kPenText);
  DrawLineQk(info, left + 9, 9, left + 9, 12);
  DrawLineQk(info, left + 9 + w, 9, left + 9 + w, 12);
  char text[32];
  SetTextTransparentQk(info, 1);
  SetFontQk(info, QK_FONT_SMALL);
  FormatTime(text, TimeValue{0.0, RangeRate(item)}, TIME_MODE_FRAME_NUMBER);
  DrawTextQk(info, text, left + 9 - TextWidthQk(info, text) / 2, 12);
  FormatTime(text, TimeValue{(double)last, RangeRate(item)}, TIME_MODE_FRAME_NUMBER);
  DrawTextQk(info, text, left + 9 + w - TextWidthQk(info, text) / 2, 12);
  DrawEndQk(info);
}

}  // namespace

// ---------------------------------------------------------------------------------------

intptr_t HandleInfoBox(QkHookMessage* m) {
  QkItem* item = m->item;
  auto* r = RecordOf<InfoBoxRecord>(item);
  switch (m->message) {
    case QK_MSG_CREATE:
      if (!r) *GetCustomStructQk(item) = AllocMemoryQk(sizeof(InfoBoxRecord), 1);
      break;
    case QK_MSG_DESTROY:
      if (r) {
        // The texts belong to the record and have to be freed while it still holds their pointers.
        for (char* t : r->text) FreeMemoryQk(t);
        FreeMemoryQk(r);
        *GetCustomStructQk(item) = nullptr;
      }
      break;
    case QK_MSG_LAYOUT: item->height = item->count * AverageCharHeightQk() + 8; break;
    case QK_MSG_DRAW:
    case QK_MSG_DRAW_MORE:
      if (r) DrawInfoBox(item, r);
      break;
    // A redraw touches only lines marked as changed and leaves the border alone; the draw messages
    // repaint everything.
    case QK_MSG_REDRAW:
    case QK_MSG_REDRAW_PRESSED:
      if (r) DrawInfoLines(item, r, true);
      break;
    case QK_MSG_PRESS: item->pressed = 1; break;
    case QK_MSG_RELEASE: item->pressed = 0; break;
    default: break;
  }
  return 1;
}

// The record takes its own copy of the formatted text, so the caller's arguments need not outlive
// the call. A line outside the range, a missing gadget or a missing record is ignored.
void SetInfoBoxLine(LONG id, LONG line, ULONG flags, const char* format, ...) {
  if (line < 0 || line >= INFO_BOX_LINES) return;
  QkItem* item = FindItemQk(id);
  auto* r = RecordOf<InfoBoxRecord>(item);
  if (!r) return;
  if (!format) {
    FreeMemoryQk(r->text[line]);
    r->text[line] = nullptr;
    // Removing a text always marks the line, since the redraw has to erase what is on screen.
    r->flags[line] = flags | INFO_LINE_CHANGED;
    UpdateGadgetQk(id);
    return;
  }
  char text[INFO_BOX_TEXT_MAX + 1];
  va_list args;
  va_start(args, format);
  // Longer text is cut to the buffer, which leaves room for the terminator.
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  bool changed = !r->text[line] || strcmp(r->text[line], text) != 0;
  if (changed) {
    size_t n = strlen(text) + 1;
    char* copy = static_cast<char*>(AllocMemoryQk(n, 0));
    // The old text is freed only once the copy exists, so a failed allocation leaves the line as
    // it was.
    if (!copy) return;
    memcpy(copy, text, n);
    FreeMemoryQk(r->text[line]);
    r->text[line] = copy;
  }
  // The flags are replaced even when the text is the same, but then no redraw is asked for and a
  // new alignment shows at the next full draw.
  r->flags[line] = flags | (changed ? (ULONG)INFO_LINE_CHANGED : 0u);
  if (changed) UpdateGadgetQk(id);
}

intptr_t HandleColorSwatch(QkHookMessage* m) {
  QkItem* item = m->item;
  auto* r = RecordOf<ColorSwatchRecord>(item);
  switch (m->message) {
    case QK_MSG_CREATE:
      // A record that already exists is kept; a new swatch starts with a border.
      if (!r) {
        r = static_cast<ColorSwatchRecord*>(AllocMemoryQk(sizeof(ColorSwatchRecord), 1));
        if (r) r->bevelled = 1;
        *GetCustomStructQk(item) = r;
      }
      break;
    case QK_MSG_DESTROY:
      FreeMemoryQk(r);
      *GetCustomStructQk(item) = nullptr;
      break;
    case QK_MSG_DRAW:
    case QK_MSG_REDRAW:
    case QK_MSG_DRAW_MORE:
    case QK_MSG_REDRAW_PRESSED:
    case QK_MSG_LEFT:
      if (r) DrawSwatch(item, r);
      break;
    case QK_MSG_PRESS:
      item->pressed = 1;
      if (r) DrawSwatch(item, r);
      break;
    case QK_MSG_RELEASE:
      item->pressed = 0;
      if (r) DrawSwatch(item, r);
      if (item->flags & 0x20) Report(m, QK_QUAL_RELEASED);
      break;
    // Answers 1 when the colour changed and was redrawn, 0 when there was nothing to do.
    case QK_MSG_VALUE_SET: {
      if (!r) return 0;
      ULONG packed = 0;
      // For QK_VALUE_RGB the value is the address of three doubles, with null taken as black;
      // otherwise it is the packed colour itself, cut to 24 bits.
      if (m->argument == QK_VALUE_RGB) packed = m->value ? PackRgb(reinterpret_cast<const double*>(m->value)) : 0;
      else packed = (ULONG)m->value & 0xFFFFFF;
      if (packed == r->color) return 0;
      r->color = packed;
      DrawSwatch(item, r);
      return 1;
    }
    default: break;
  }
  return 1;
}

// The array travels as an address inside the message. HandleColorSwatch converts it to a packed
// colour and does not keep the pointer.
void SetColorGadgetRgb(LONG id, const double rgb[3]) {
  SendGadgetMessageQk(id, QK_MSG_VALUE_SET, 0, QK_VALUE_RGB, reinterpret_cast<intptr_t>(rgb));
}

// Going through fractions loses nothing, because PackRgb rounds: 0x80 becomes 128 / 255 and comes
// back as 128.
void SetColorGadgetPacked(LONG id, ULONG packed) {
  const double rgb[3] = {((packed >> 16) & 0xFF) / 255.0, ((packed >> 8) & 0xFF) / 255.0, (packed & 0xFF) / 255.0};
  SetColorGadgetRgb(id, rgb);
}

intptr_t HandleNudgeArrows(QkHookMessage* m) {
  QkItem* item = m->item;
  switch (m->message) {
    case QK_MSG_DRAW:
    case QK_MSG_REDRAW:
    case QK_MSG_DRAW_MORE:
    case QK_MSG_REDRAW_PRESSED: DrawNudge(item); break;
    case QK_MSG_LAYOUT:
      // Makes a third of the character height even by rounding up: a height of 15 gives 5 and then
      // 6, a height of 12 stays at 4.
      if (m->argument) item->width = (AverageCharHeightQk() / 3 + 1) & ~1;
      break;
    case QK_MSG_PRESS: {
      item->pressed = 1;
      DrawNudge(item);
      // Events are posted for the partner, not for the arrows, so its owner sees the same pressed,
      // dragging and released phases as if it had been used directly.
      if (QkItem* partner = NudgePartner(item)) PostGadgetEventQk(partner, QK_QUAL_PRESSED);
      break;
    }
    case QK_MSG_MOVE: {
      QkItem* partner = NudgePartner(item);
      if (!item->pressed || !partner) break;
      // Ten pixels to the right add 5 to an integer partner and 2 to a real one, or ten times that
      // with the X10 qualifier.
      double factor = (partner->kind == QK_GK_REAL ? 0.2 : 0.5) * ((m->qualifier & QK_QUAL_X10) ? 10.0 : 1.0);
      double lo, hi;
      Bounds(partner, &lo, &hi);
      SetClamped(partner, partner->value + m->dx * factor, lo, hi);
      UpdateGadgetQk(partner->id);
      PostGadgetEventQk(partner, QK_QUAL_DRAGGING);
      break;
    }
    case QK_MSG_RELEASE: {
      item->pressed = 0;
      DrawNudge(item);
      QkItem* partner = NudgePartner(item);
      if (!partner) break;
      // Only a click without dragging steps the value: the right half adds, the left half
      // subtracts. The two factors multiply, so with both qualifiers one click moves by 1000.
      // After a drag the value is already set and only the release is posted.
      if (!(m->qualifier & QK_QUAL_DRAG)) {
        double step = m->x >= item->width / 2 ? 1.0 : -1.0;
        if (m->qualifier & QK_QUAL_X100) step *= 100.0;
        if (m->qualifier & QK_QUAL_X10) step *= 10.0;
        double lo, hi;
        Bounds(partner, &lo, &hi);
        SetClamped(partner, partner->value + step, lo, hi);
        UpdateGadgetQk(partner->id);
      }
      PostGadgetEventQk(partner, QK_QUAL_RELEASED);
      break;
    }
    default: break;
  }
  return 1;
}

intptr_t HandleValueDragBox(QkHookMessage* m) {
  QkItem* item = m->item;
  auto* r = RecordOf<ValueDragRecord>(item);
  switch (m->message) {
    case QK_MSG_CREATE:
      if (!r) {
        r = static_cast<ValueDragRecord*>(AllocMemoryQk(sizeof(ValueDragRecord), 1));
        if (r) {
          QkDisplayRecord* d = GetGadgetDisplayQk(item);
          // Decimals, unit and scales are copied once, at creation, so later changes to the
          // display record do not reach them; the limits are read afresh at each change. Negative
          // decimals become 2.
          r->decimals = d->decimals < 0 ? 2 : d->decimals;
          r->unit = d->unit;
          r->scale1 = d->scale1;
          r->scale2 = d->scale2;
        }
        *GetCustomStructQk(item) = r;
      }
      break;
    case QK_MSG_DESTROY:
      FreeMemoryQk(r);
      *GetCustomStructQk(item) = nullptr;
      break;
    case QK_MSG_DRAW:
    case QK_MSG_REDRAW:
    case QK_MSG_DRAW_MORE:
    case QK_MSG_REDRAW_PRESSED:
      if (r) DrawValueBox(item, r);
      break;
    case QK_MSG_PRESS:
      item->pressed = 1;
      if (r) DrawValueBox(item, r);
      Report(m, QK_QUAL_PRESSED);
      break;
    case QK_MSG_MOVE:
      if (item->pressed && m->qualifier >= QK_QUAL_DRAG) {
        QkDisplayRecord* d = GetGadgetDisplayQk(item);
        // Each pixel of movement is worth one whole unit, whatever the number of decimals shown.
        SetClamped(item, item->value + m->dx, d->minimum, d->maximum);
        if (r) DrawValueBox(item, r);
        Report(m, QK_QUAL_DRAGGING);
      }
      break;
    case QK_MSG_RELEASE:
      item->pressed = 0;
      // A click that did not become a drag opens the numeric dialog. An accepted number is
      // multiplied by both scales before clamping; a cancelled dialog leaves the value alone, yet
      // the release is reported either way.
      if (!(m->qualifier & QK_QUAL_DRAG) && r) {
        double typed = item->value;
        if (RunNumericalInputDialog(QkGadgetLabelQk(item), &typed)) {
          QkDisplayRecord* d = GetGadgetDisplayQk(item);
          SetClamped(item, typed * r->scale1 * r->scale2, d->minimum, d->maximum);
        }
      }
      if (r) DrawValueBox(item, r);
      Report(m, QK_QUAL_RELEASED);
      break;
    default: break;
  }
  return 1;
}

intptr_t HandleTimeRangeBar(QkHookMessage* m) {
  QkItem* item = m->item;
  auto* r = RecordOf<TimeRangeRecord>(item);
  switch (m->message) {
    case QK_MSG_RESIZE: {
      // This gadget's record is made on the first resize, not on create, so the other messages
      // have to cope without one.
      if (!r) {
        r = static_cast<TimeRangeRecord*>(AllocMemoryQk(sizeof(TimeRangeRecord), 1));
        if (!r) break;
        *GetCustomStructQk(item) = r;
      }
      // The bitmap's width follows the item's, so the old bitmap goes before a new one is
      // allocated.
      FreeRangeBitmap(r);
      char text[32];
      FormatTime(text, TimeValue{(double)LastFrame(item), RangeRate(item)}, TIME_MODE_FRAME_NUMBER);
      QkDrawInfo* info = DrawBeginQk(item);
      LONG labelWidth = TextWidthQk(info, text);
      if (info) DrawEndQk(info);
      r->halfLabel = labelWidth / 2;
      // The 19 extra pixels are 9 for the cap and handle at each end plus the track's closing
      // pixel. An item 300 wide with halfLabel 12 has a track of 276 and a bitmap of 295.
      LONG bw = item->width - 2 * r->halfLabel + 19;
      if (bw > 0) r->handles = AllocNativeBitmapQk(bw, 9, SuggestedDepthQk());
      break;
    }
    case QK_MSG_FREE_BITMAPS:
    case QK_MSG_DESTROY:
      FreeRangeBitmap(r);
      // Freeing the bitmaps keeps the record with its label margin; only destroy gives up both.
      if (m->message == QK_MSG_DESTROY) {
        FreeMemoryQk(r);
        *GetCustomStructQk(item) = nullptr;
      }
      break;
    case QK_MSG_DRAW:
    case QK_MSG_REDRAW:
    case QK_MSG_DRAW_MORE:
    case QK_MSG_REDRAW_PRESSED:
      if (r) DrawRangeBar(item, r);
      break;
    case QK_MSG_PRESS: {
      if (!r || item->disabled) break;
      LONG last = LastFrame(item), w = TrackWidth(item, r);
      // Converts from gadget to bitmap coordinates, the ones PixelOf works in.
      LONG x = m->x - (r->halfLabel - 9);
      LONG ps = PixelOf(item->min, w, last), pe = PixelOf(item->max, w, last);
      r->mode = RANGE_NONE;
      // The start zone is tested first and so wins where the zones overlap. With both ends at
      // pixel 50, x from 39 to 52 takes the start handle and 53 to 61 the end handle.
      if (ps - 12 < x && x < ps + 3) r->mode = RANGE_START;
      else if (ps + 3 <= x && x <= pe - 3) r->mode = RANGE_MOVE;
      else if (pe - 3 < x && x < pe + 12) r->mode = RANGE_END;
      r->pressX = x;
      // Moves are calculated from these values at the press, not from the previous move, so
      // rounding errors do not add up during a drag.
      r->pressStart = item->min;
      r->pressEnd = item->max;
      r->pressStartPixel = ps;
      r->pressEndPixel = pe;
      item->pressed = 1;
      break;
    }
    case QK_MSG_MOVE: {
      if (!r || !item->pressed || r->mode == RANGE_NONE) break;
      LONG last = LastFrame(item), w = TrackWidth(item, r);
      // Becomes 0 when a frame is less than two pixels wide, and FrameOf then truncates.
      LONG h = (w / last) / 2;
      LONG x = m->x - (r->halfLabel - 9);
      LONG largest = item->intValue;
      LONG start = item->min, end = item->max;
      if (r->mode == RANGE_MOVE) {
        start = FrameOf(x + r->pressStartPixel - r->pressX, h, w, last);
        // The length comes from the press, so moving the range cannot alter it.
        end = start + (r->pressEnd - r->pressStart);
        // At either end the whole range is shifted back instead of being shortened: -5 to 15
        // becomes 0 to 20.
        if (start < 0) {
          end -= start;
          start = 0;
        }
        if (end > last) {
          start -= end - last;
          end = last;
        }
      } else if (r->mode == RANGE_START) {
        LONG pixel = r->pressStartPixel + x - r->pressX;
        if (pixel < 9) pixel = 9;
        start = FrameOf(pixel, h, w, last);
        // A handle that reaches the largest length stops while the other end stays put: with the
        // end at 100 and a limit of 30, the start gets no lower than 71. A limit of 0 allows any
        // length.
        if (largest > 0 && end - start + 1 > largest) start = end - largest + 1;
        if (start > end) start = end;
      } else {
        LONG pixel = r->pressEndPixel + x - r->pressX;
        // Held at the track's end, the pixel yields exactly the last frame, since h adds at most
        // half a frame.
        if (pixel > w + 9) pixel = w + 9;
        end = FrameOf(pixel, h, w, last);
        if (largest > 0 && end - start + 1 > largest) end = start + largest - 1;
        if (end < start) end = start;
      }
      item->min = start;
      item->max = end;
      DrawRangeBar(item, r);
      Report(m, QK_QUAL_DRAGGING);
      break;
    }
    case QK_MSG_RELEASE:
      // Clearing the mode and the pressed state makes later moves do nothing until the next press.
      if (r) r->mode = RANGE_NONE;
      item->pressed = 0;
      Report(m, QK_QUAL_RELEASED);
      break;
    default: break;
  }
  return 1;
}
