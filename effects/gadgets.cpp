/*
 * Runs the custom controls of the effect palettes: histogram, colour ramp, level slider, hue
 * field, preview and coordinates box. Each handler is called with one message at a time and keeps
 * its state in a record hung on the item, so the create message has to come before the others can
 * do much. Resizing builds a work bitmap, drawing paints into it and copies it to the item inside
 * a border; the coordinates box alone has no bitmap and draws straight to the item. Mouse messages
 * change the record, redraw, and report back through the message's result fields. The setters near
 * the end reach a record by item id and ask for a redraw.
 */
#include "effects/gadgets.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/globals.h"
#include "document/document.h"
#include "effects/effectop.h"
#include "effects/effectpalette.h"
#include "effects/plugininstance.h"
#include "engine/channelmode.h"
#include "palettes/colorplanes.h"
#include "palettes/gadgethelp.h"
#include "view/displaycomp.h"
#include "view/docwindow.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;

// The cast is unchecked, so the caller must name the record type that this item's own handler
// created. Null comes back for a null item and for an empty slot.
template <class T>
T* RecordOf(QkItem* item) {
  return item ? static_cast<T*>(*GetCustomStructQk(item)) : nullptr;
}

// A second create message finds the record already there and keeps its values. When memory runs
// out the slot is left as it was and the handler answers 0.
template <class T>
T* CreateRecord(QkItem* item) {
  if (T* r = RecordOf<T>(item)) return r;
  auto* r = static_cast<T*>(AllocMemoryQk(sizeof(T), 1));
  if (r) *GetCustomStructQk(item) = r;
  return r;
}

// Frees the record's memory alone: bitmaps and drawing contexts it points to must be released
// first. Clearing the slot makes a later RecordOf return null instead of a dangling pointer.
void DestroyRecord(QkItem* item) {
  FreeMemoryQk(*GetCustomStructQk(item));
  *GetCustomStructQk(item) = nullptr;
}

void Report(QkHookMessage* m, ULONG qualifier) {
  m->resultEvent = QK_EV_GADGET;
  m->resultCode = (LONG)qualifier;
}

QkNativeBitmap* Native(void* bitmap) { return static_cast<QkNativeBitmap*>(bitmap); }

// Takes the pointer by reference to null it, because the drawing code reads a null bitmap as
// "nothing to draw".
void FreeNative(void*& bitmap) {
  FreeNativeBitmapQk(Native(bitmap));
  bitmap = nullptr;
}

// The messages every gadget with a record and a work bitmap answers alike: 102 frees the
// bitmap, 103 the record too. True when the message was one of them.
template <class T>
bool FreeingMessage(QkHookMessage* m, T* r) {
  if (m->message != QK_MSG_FREE_BITMAPS && m->message != QK_MSG_DESTROY) return false;
  // The bitmap goes before the record, since the only pointer to it lives in the record.
  if (r) FreeNative(r->bitmap);
  if (m->message == QK_MSG_DESTROY) DestroyRecord(m->item);
  return true;
}

void SetRgbPen(QkDrawInfo* info, ULONG rgb) { SetPenQk(info, QK_PEN_RGB | (rgb & 0xFFFFFF)); }

void FillNative(QkNativeBitmap* bitmap, ULONG rgb) {
  for (LONG y = 0; y < bitmap->height; ++y)
    for (LONG x = 0; x < bitmap->width; ++x) PutNativePixel(bitmap, x, y, rgb);
}

// Shows the work bitmap at (x, y) of the item, through the context held for a drag or a new one.
void Present(QkItem* item, QkDrawInfo* held, QkNativeBitmap* bitmap, LONG x, LONG y,
             void (*frame)(QkDrawInfo*, QkItem*, void*), void* user) {
  // A held context stays open for its owner to close; one opened here is closed here. The frame is
  // drawn before the bitmap, which is then placed at its offset inside it.
  QkDrawInfo* info = held ? held : DrawBeginQk(item);
  if (!info) return;
  if (frame) frame(info, item, user);
  DrawBitmapQk(info, bitmap, x, y);
  if (!held) DrawEndQk(info);
}

// ---- Histogram ----------------------------------------------------------------------------

void DrawHistogram(QkItem* item, VelmoHistogramData* r) {
  QkNativeBitmap* bm = Native(r->bitmap);
  if (!bm) return;
  FillNative(bm, r->background);
  // The width test also protects the bin calculation below, which divides by plotWidth - 1.
  if (r->counts && r->plotWidth > 1 && r->plotHeight > 0) {
    // The two largest counts: the old largest becomes the second when a new one comes.
    uint32_t m1 = 0, m2 = 0;
    for (int i = 0; i < 256; ++i) {
      const uint32_t c = r->counts[i];
      // With >= a tie for the largest count fills both places: counts 50 and 50 give m1 = m2 = 50.
      if (c >= m1) {
        m2 = m1;
        m1 = c;
      } else if (c > m2) {
        m2 = c;
      }
    }
    // Small counts are drawn at one pixel each. Otherwise the second largest count sets the scale,
    // so a single spike does not flatten the rest: with height 100, m1 = 5000 and m2 = 199 the
    // scale is 0.5, the 199 bar nearly fills the plot and the spike is cut off at the top.
    const double scale = m1 < (uint32_t)r->plotHeight ? 1.0 : (double)r->plotHeight / ((double)m2 + 1.0);
    QkDrawInfo* info = DrawBeginNativeQk(bm);
    if (info) {
      SetRgbPen(info, r->barColor);
      const LONG bottom = r->plotTop + r->plotHeight - 1;
      for (LONG i = 0; i < r->plotWidth; ++i) {
        // Spreads the 256 bins over the columns so that the first shows bin 0 and the last bin
        // 255. With 128 columns, column 1 shows bin 255 / 127 = 2, so bins in between are skipped.
        const LONG bin = (255 * i) / (r->plotWidth - 1);
        const LONG x = r->plotLeft + i;
        double top = std::trunc((double)bottom - r->counts[bin] * scale);
        if (top < r->plotTop) top = r->plotTop;
        if (x < 0 || x >= bm->width || bottom < 0 || top >= bm->height) {
          DebugTraceQk("illegal line !!!");
          continue;
        }
        DrawLineQk(info, x, std::min<LONG>(bottom, bm->height - 1), x, (LONG)top);
      }
      DrawEndQk(info);
    }
  }
  // The bevel leaves out its bottom line, and the level slider's leaves out its top line, so the
  // two can be stacked as one framed control.
  Present(
      item, nullptr, bm, 2, 2,
      [](QkDrawInfo* info, QkItem* it, void*) { DrawGadgetBevel(info, 0, 0, it->width, it->height, true, false); },
      nullptr);
}

// ---- Colour ramp --------------------------------------------------------------------------

void SizeRamp(QkItem* item, VelmoRampData* r) {
  // Freed before the size is checked, so a gadget too small for a bitmap ends with a null one,
  // which HandleColorRamp answers with 0.
  FreeNative(r->bitmap);
  LONG w = item->width - 4, h = item->height - 4;
  // An open side has no border line, so the bitmap takes over its two rows: an item 20 high gives
  // 16 rows, 18 with one open side and 20 with both.
  if (r->flags & VELMO_RAMP_OPEN_TOP) h += 2;
  if (r->flags & VELMO_RAMP_OPEN_BOTTOM) h += 2;
  if (w <= 0 || h <= 0) return;
  r->bitmap = AllocNativeBitmapQk(w, h, SuggestedDepthQk());
  // The margin is kept free at the two ends of the ramp's long direction only; across it the ramp
  // fills the bitmap.
  if (r->flags & VELMO_RAMP_VERTICAL) {
    r->insetX = 0, r->insetY = r->margin;
    r->width = w, r->height = h - 2 * r->margin;
  } else {
    r->insetX = r->margin, r->insetY = 0;
    r->width = w - 2 * r->margin, r->height = h;
  }
}

LONG RampChannel(const VelmoRampData* r, int c, double t) {
  // A channel with equal ends is constant along the ramp and bypasses the table, so the table
  // shapes only channels that change.
  if (r->start[c] == r->end[c]) return (LONG)std::trunc(255.0 * r->start[c]);
  LONG v = (LONG)std::trunc(255.0 * (r->start[c] + (r->end[c] - r->start[c]) * t));
  // Clamped before the lookup because v indexes the table, and again afterwards because a table
  // entry may lie outside a byte's range. Without a table, 0 to 1 at t = 0.5 gives 127.
  v = std::clamp<LONG>(v, 0, 255);
  if (r->table) v = (LONG)std::trunc(r->table[v]);
  return std::clamp<LONG>(v, 0, 255);
}

void DrawRamp(QkItem* item, VelmoRampData* r) {
  QkNativeBitmap* bm = Native(r->bitmap);
  if (!bm) return;
  FillNative(bm, r->background);
  const bool vertical = r->flags & VELMO_RAMP_VERTICAL;
  const LONG length = vertical ? r->height : r->width;
  for (LONG k = 0; k < length; ++k) {
    // Dividing by length - 1 puts the exact end colour on the last line; a ramp one pixel long
    // shows the start colour.
    const double t = length > 1 ? (double)k / (double)(length - 1) : 0.0;
    const ULONG rgb = (ULONG)RampChannel(r, 0, t) << 16 | (ULONG)RampChannel(r, 1, t) << 8 | (ULONG)RampChannel(r, 2, t);
    if (vertical) {
      // A vertical ramp starts at the bottom, so k = 0 lands on the lowest row.
      const LONG y = r->insetY + length - 1 - k;
      for (LONG x = 0; x < r->width; ++x) PutNativePixel(bm, r->insetX + x, y, rgb);
    } else {
      const LONG x = r->insetX + k;
      for (LONG y = 0; y < r->height; ++y) PutNativePixel(bm, x, r->insetY + y, rgb);
    }
  }
  const bool openTop = r->flags & VELMO_RAMP_OPEN_TOP;
  // With an open top the bitmap starts at row 0, using the extra rows SizeRamp gave it. The frame
  // callback is a plain function pointer and cannot capture, so the flags reach it through the
  // user pointer.
  Present(
      item, nullptr, bm, 2, openTop ? 0 : 2,
      [](QkDrawInfo* info, QkItem* it, void* user) {
        const ULONG f = static_cast<VelmoRampData*>(user)->flags;
        DrawGadgetBevel(info, 0, 0, it->width, it->height, !(f & VELMO_RAMP_OPEN_TOP), !(f & VELMO_RAMP_OPEN_BOTTOM));
      },
      r);
}

// ---- Level slider -------------------------------------------------------------------------

bool MarkerShown(const VelmoLevelSliderData* r, int k) {
  // The one-marker flag wins when both flags are set.
  if (r->flags & VELMO_LEVELS_ONE) return k == 0;
  if (r->flags & VELMO_LEVELS_TWO) return k <= 1;
  return true;
}

// The marker's x in the work bitmap.
LONG MarkerX(const VelmoLevelSliderData* r, int k) {
  double v = r->value[k];
  // In relative mode the middle value is a fraction of the distance between the outer two: 0.2,
  // 0.5 and 0.8 put it at 0.2 + 0.6 * 0.5 = 0.5. Moving an outer marker therefore carries the
  // middle one along without changing its value.
  if (k == 1 && (r->flags & VELMO_LEVELS_RELATIVE)) v = r->value[0] + (r->value[2] - r->value[0]) * r->value[1];
  return r->margin + (LONG)std::trunc(v * (r->trackWidth - 1));
}

void DrawLevelSlider(QkItem* item, VelmoLevelSliderData* r) {
  QkNativeBitmap* bm = Native(r->bitmap);
  if (!bm) return;
  FillNative(bm, r->background);
  for (LONG x = r->margin; x < r->margin + r->trackWidth; ++x) PutNativePixel(bm, x, 1, r->lineColor);
  for (int k = 0; k < 3; ++k) {
    if (!MarkerShown(r, k)) continue;
    const LONG mx = MarkerX(r, k);
    // Each marker is a triangle with its tip up: row j is 2j + 1 pixels wide, so size 8 grows from
    // 1 to 15 pixels. The sides and last row take the line colour. Where markers overlap, the
    // later one covers the earlier.
    for (LONG j = 0; j < r->markerSize; ++j) {
      const LONG y = 3 + j;
      for (LONG x = mx - j; x <= mx + j; ++x) {
        const bool edge = x == mx - j || x == mx + j || j == r->markerSize - 1;
        PutNativePixel(bm, x, y, edge ? r->lineColor : r->markerColor[k]);
      }
    }
  }
  Present(
      item, nullptr, bm, 2, 0,
      [](QkDrawInfo* info, QkItem* it, void*) { DrawGadgetBevel(info, 0, 0, it->width, it->height, false, true); },
      nullptr);
}

// ---- Hue field ----------------------------------------------------------------------------

// The standard six-sector rule, each channel 0..255 truncated.
ULONG HueColor(double hue, double s) {
  double h = std::fmod(hue, kTwoPi);
  // fmod keeps the sign of its argument, so a negative hue needs one more turn: -pi/2 becomes
  // 3pi/2. HsvToRgb is then given the hue as a fraction of a turn.
  if (h < 0) h += kTwoPi;
  double rgb[3];
  HsvToRgb(h / kTwoPi, s, 1.0, rgb);
  ULONG out = 0;
  for (double c : rgb) out = out << 8 | (ULONG)std::clamp<LONG>((LONG)std::trunc(c * 255.0), 0, 255);
  return out;
}

}  // namespace

// The hue field's colour at (x, y) from the field's centre; exposed for the tests through the
// gadget's pixels only.
static ULONG HueFieldColor(const VelmoHueFieldData* r, double x, double y) {
  const LONG R = std::min(r->fieldWidth, r->fieldHeight) / 2;
  // Only the red byte of the background is used, repeated in all three channels, so the surround
  // is always a grey.
  const ULONG grey = (r->background >> 16) & 0xFF;
  const ULONG background = grey << 16 | grey << 8 | grey;
  const double d = std::sqrt(x * x + y * y);
  if (R <= 0 || d >= R) return background;
  // Screen y grows downwards; negating it makes the angle run counterclockwise from the right.
  double a = std::atan2(-y, x);
  if (a < 0) a += kTwoPi;
  const double inner = 1.0 - r->thickness / 100.0;
  // Only the outer ring turns with the rotation; the disc inside keeps its colours in place. A
  // thickness of 20 makes the ring start at 0.8 of the radius.
  if (d / R >= inner) {
    a = std::fmod(a + r->rotation, kTwoPi);
    if (a < 0) a += kTwoPi;
    // The limits are compared after the rotation is added, so they are hue angles and the blank
    // part of the ring turns together with the colours.
    if (a < r->sectorStart || a > r->sectorEnd) return background;
  }
  return HueColor(a, d / R);
}

namespace {

void FillHuePattern(QkNativeBitmap* pattern) {
  for (LONG y = 0; y < pattern->height; ++y)
    for (LONG x = 0; x < pattern->width; ++x) {
      // Stopping at 359 degrees keeps the last column from repeating the red of the first.
      // Saturation runs from 0 in the top row to 1 in the bottom row.
      const double hue = pattern->width > 1 ? 359.0 * x / (pattern->width - 1) : 0.0;
      const double s = pattern->height > 1 ? (double)y / (pattern->height - 1) : 0.0;
      PutNativePixel(pattern, x, y, HueColor(hue * kPi / 180.0, s));
    }
}

void DrawHueField(QkItem* item, VelmoHueFieldData* r, QkDrawInfo* held) {
  QkNativeBitmap* bm = Native(r->bitmap);
  if (!bm) return;
  if (!r->pattern) {
    const LONG R = std::min(r->fieldWidth, r->fieldHeight) / 2;
    const LONG cx = r->insetX + r->fieldWidth / 2, cy = r->insetY + r->fieldHeight / 2;
    const double inner = (1.0 - r->thickness / 100.0) * R;
    for (LONG py = cy - R; py < cy + R; ++py)
      for (LONG px = cx - R; px < cx + R; ++px) {
        const double x = px - cx, y = py - cy, d = std::sqrt(x * x + y * y);
        ULONG rgb;
        // Pixels within two of the outer edge or of the ring's inner edge are averaged from four
        // half-pixel samples to smooth the circles. With R = 50 and thickness 20 the inner edge is
        // at 40, so distances between 38 and 42 and above 48 are smoothed; the rest take one
        // sample.
        if (std::fabs(d - R) < 2.0 || std::fabs(d - inner) < 2.0) {
          const double offsets[4][2] = {{0, 0}, {0.5, 0}, {0, 0.5}, {0.5, 0.5}};
          ULONG sum[3] = {0, 0, 0};
          for (const auto& o : offsets) {
            const ULONG c = HueFieldColor(r, x + o[0], y + o[1]);
            // The channels are summed apart, since adding packed colours would carry from one byte
            // into the next.
            sum[0] += (c >> 16) & 0xFF, sum[1] += (c >> 8) & 0xFF, sum[2] += c & 0xFF;
          }
          rgb = (sum[0] / 4) << 16 | (sum[1] / 4) << 8 | (sum[2] / 4);
        } else {
          rgb = HueFieldColor(r, x, y);
        }
        PutNativePixel(bm, px, py, rgb);
      }
  }
  Present(
      item, held, bm, 2, 2,
      [](QkDrawInfo* info, QkItem* it, void*) { DrawShineBorderQk(info, 0, 0, it->width, it->height); }, nullptr);
}

// The mouse's angle about the field's centre, clockwise from straight up, in [0, 2 pi).
double MouseAngle(const VelmoHueFieldData* r, LONG gadgetX, LONG gadgetY) {
  // The 2 is the work bitmap's offset inside the item, the same one DrawHueField passes to
  // Present.
  const double x = gadgetX - 2 - (r->insetX + r->fieldWidth / 2);
  const double y = gadgetY - 2 - (r->insetY + r->fieldHeight / 2);
  // Swapping the arguments moves zero to the top and makes the angle grow clockwise: a point
  // straight to the right gives pi/2. HueFieldColor measures from another zero, which does not
  // matter because a drag uses only differences of this angle.
  double a = std::atan2(x, -y);
  if (a < 0) a += kTwoPi;
  return a;
}

// ---- Preview ------------------------------------------------------------------------------

// The view a document window gives the effect's channel mode; grey: the image is first
// turned grey (alpha effects leave their result in the colour bytes).
LONG PreviewViewMode(LONG channelMode, bool* grey) {
  *grey = false;
  switch (channelMode) {
    case CHANNEL_RGB: return VIEW_COLOR_ONLY;
    case CHANNEL_RED: return VIEW_RED;
    case CHANNEL_GREEN: return VIEW_GREEN;
    case CHANNEL_BLUE: return VIEW_BLUE;
    case CHANNEL_ALPHA:
    case CHANNEL_INVERTED_ALPHA: *grey = true; return VIEW_COLOR_ONLY;
    default:
      // Other modes follow the current document window when it shows transparency, and use the
      // normal view when it does not or when no window is open.
      return CurrentDocumentWindow && CurrentDocumentWindow->viewMode == VIEW_TRANSPARENT ? VIEW_TRANSPARENT
                                                                                          : VIEW_NORMAL;
  }
}

// The image centred in the work bitmap as a document window at 1:1 shows it.
void ComposePreview(QkItem* item, QkNativeBitmap* bm, const QkBitmap* image) {
  // The palette's user data is the plugin instance. Without a palette, an instance or an
  // operation, the preview is composed as RGBA.
  auto* instance = item->palette ? static_cast<PluginInstance*>(PaletteUserDataQk(item->palette)) : nullptr;
  const LONG channelMode = instance && instance->operation ? instance->operation->channelMode : CHANNEL_RGBA;
  bool grey = false;
  DisplayCompositor c;
  c.viewMode = PreviewViewMode(channelMode, &grey);
  c.background = CurrentDocument ? CurrentDocument->packedColor & 0xFFFFFF : 0;
  c.checkerSize = PatternSize == 4 || PatternSize == 16 ? PatternSize : 8;
  c.fillOutside = 0;
  c.showSafeZones = 0;
  QkBitmap* copy = nullptr;
  // The greying works on a copy so that the gadget's image stays intact. If the copy cannot be
  // allocated, the image is shown as it is.
  if (grey && (copy = AllocBitmapQk(image->width, image->height, 32))) {
    for (LONG y = 0; y < image->height; ++y) {
      const UBYTE* s = image->base + (size_t)y * image->rowBytes;
      UBYTE* d = copy->base + (size_t)y * copy->rowBytes;
      for (LONG x = 0; x < image->width; ++x, s += 4, d += 4) {
        // Byte 0 is the alpha and is carried over; the three colour bytes are averaged, so 30, 60
        // and 90 become 60.
        const UBYTE v = (UBYTE)((s[1] + s[2] + s[3]) / 3);
        d[0] = s[0], d[1] = d[2] = d[3] = v;
      }
    }
  }
  FillNative(bm, gadget::PenColor(20));
  c.Draw(copy ? copy : image, bm, nullptr);
  FreeBitmapQk(copy);
}

void DrawPreview(QkItem* item, PreviewGadgetData* r) {
  QkNativeBitmap* bm = r->bitmap;
  if (!bm) return;
  // Composing is done once for each new image; further redraws only copy the finished bitmap to
  // the item.
  if (r->imageNew && r->image) {
    ComposePreview(item, bm, r->image);
    r->imageNew = 0;
  }
  Present(
      item, nullptr, bm, 2, 2,
      [](QkDrawInfo* info, QkItem* it, void*) { DrawShineBorderQk(info, 0, 0, it->width, it->height); }, nullptr);
}

}  // namespace

// ---- Shared ---------------------------------------------------------------------------------

void DrawGadgetBevel(QkDrawInfo* info, LONG x, LONG y, LONG w, LONG h, bool topLine, bool bottomLine) {
  if (!info || w <= 0 || h <= 0) return;
  const LONG right = x + w - 1, bottom = y + h - 1;
  SetPenQk(info, 19);
  DrawLineQk(info, x, y, x, bottom);
  DrawLineQk(info, right, y, right, bottom);
  if (topLine) DrawLineQk(info, x, y, right, y);
  if (bottomLine) DrawLineQk(info, x, bottom, right, bottom);
  SetPenQk(info, 9);
  DrawLineQk(info, right - 1, y + 1, right - 1, bottom - 1);
  if (bottomLine) DrawLineQk(info, x + 1, bottom - 1, right - 1, bottom - 1);
  SetPenQk(info, 13);
  DrawLineQk(info, x + 1, y + 1, x + 1, bottom - 1);
  if (topLine) DrawLineQk(info, x + 1, y + 1, right - 1, y + 1);
}

void PreviewStyleSize(LONG style, LONG* width, LONG* height) {
  static const LONG sizes[5][2] = {{68, 52}, {84, 64}, {132, 100}, {164, 124}, {324, 244}};
  // An unknown style falls back to 132 by 100. The border takes 4 from each dimension in
  // HandlePreviewGadget, which leaves a 128 by 96 picture.
  if (style < 1 || style > 5) style = 3;
  *width = sizes[style - 1][0];
  *height = sizes[style - 1][1];
}

// Answers 0 when the record or bitmap is missing or cannot be made, and 1 otherwise, also for
// messages it does not handle.
intptr_t HandleHistogram(QkHookMessage* m) {
  QkItem* item = m->item;
  auto* r = RecordOf<VelmoHistogramData>(item);
  if (FreeingMessage(m, r)) return 1;
  switch (m->message) {
    case QK_MSG_CREATE:
      r = CreateRecord<VelmoHistogramData>(item);
      if (!r) return 0;
      r->background = gadget::PenColor(20);
      r->barColor = gadget::PenColor(19);
      r->item = item;
      break;
    case QK_MSG_RESIZE: {
      if (!r) return 0;
      FreeNative(r->bitmap);
      // Only 2 is taken from the height because there is no bottom border; the bitmap starts at
      // row 2 and reaches the item's lower edge.
      const LONG w = item->width - 4, h = item->height - 2;
      if (w <= 0 || h <= 0) return 0;
      r->bitmap = AllocNativeBitmapQk(w, h, SuggestedDepthQk());
      if (!r->bitmap) return 0;
      // The 7-pixel insets equal the level slider's margin, so with equal item widths a marker
      // stands under the bin it refers to.
      r->plotLeft = 7, r->plotTop = 0, r->plotWidth = w - 14, r->plotHeight = h;
      break;
    }
    case QK_MSG_DRAW:
    case QK_MSG_REDRAW:
      if (r) DrawHistogram(item, r);
      break;
    case QK_MSG_VALUE_SET:
      if (!r) return 0;
      // The message value is a pointer to 256 counts that is kept, not copied. The array must stay
      // alive while the gadget can draw; null leaves the plot empty.
      r->counts = reinterpret_cast<const uint32_t*>(m->value);
      UpdateGadgetQk(item->id);
      break;
    default: break;
  }
  return 1;
}

intptr_t HandleColorRamp(QkHookMessage* m) {
  QkItem* item = m->item;
  auto* r = RecordOf<VelmoRampData>(item);
  if (FreeingMessage(m, r)) return 1;
  switch (m->message) {
    case QK_MSG_CREATE:
      r = CreateRecord<VelmoRampData>(item);
      if (!r) return 0;
      r->background = gadget::PenColor(20);
      r->item = item;
      break;
    case QK_MSG_RESIZE:
      if (!r) return 0;
      // Flags and margin enter the layout here, so a change to the margin, direction or open sides
      // needs a resize before it is laid out properly.
      SizeRamp(item, r);
      if (!r->bitmap) return 0;
      break;
    case QK_MSG_DRAW:
    case QK_MSG_REDRAW:
      if (r) DrawRamp(item, r);
      break;
    default: break;
  }
  return 1;
}

intptr_t HandleLevelSlider(QkHookMessage* m) {
  QkItem* item = m->item;
  auto* r = RecordOf<VelmoLevelSliderData>(item);
  if (FreeingMessage(m, r)) return 1;
  switch (m->message) {
    case QK_MSG_CREATE:
      r = CreateRecord<VelmoLevelSliderData>(item);
      if (!r) return 0;
      r->flags = VELMO_LEVELS_RELATIVE;
      r->value[0] = 0.0, r->value[1] = 0.5, r->value[2] = 1.0;
      r->background = gadget::PenColor(20);
      r->lineColor = gadget::PenColor(19);
      for (uint32_t& c : r->markerColor) c = gadget::PenColor(19);
      r->item = item;
      break;
    case QK_MSG_RESIZE: {
      if (!r) return 0;
      FreeNative(r->bitmap);
      const LONG w = item->width - 4, h = item->height - 2;
      if (w <= 0 || h <= 0) return 0;
      r->bitmap = AllocNativeBitmapQk(w, h, SuggestedDepthQk());
      if (!r->bitmap) return 0;
      // Seven pixels on each side leave room for a marker at either end, whose lowest row reaches
      // 7 pixels to each side of its centre.
      r->margin = 7, r->trackTop = 0, r->trackWidth = w - 14, r->height = h, r->markerSize = 8;
      break;
    }
    case QK_MSG_DRAW:
    case QK_MSG_REDRAW:
      if (r) DrawLevelSlider(item, r);
      break;
    case QK_MSG_PRESS: {
      if (!r || !r->bitmap) break;
      // A grab left from an earlier press is dropped first, so at most one marker is held.
      r->flags &= ~(uint32_t)(VELMO_LEVELS_GRABBED0 | VELMO_LEVELS_GRABBED1 | VELMO_LEVELS_GRABBED2);
      if (m->y < 3 || m->y > r->markerSize + 3) break;
      for (int k = 0; k < 3; ++k) {
        // The 2 turns the bitmap x into an item x. The first shown marker within 7 pixels wins, so
        // of overlapping markers the lowest index is grabbed.
        if (!MarkerShown(r, k) || std::abs(MarkerX(r, k) + 2 - m->x) > 7) continue;
        // Shifting by the marker's index relies on the three grabbed flags being consecutive bits;
        // the move message reads them back the same way.
        r->flags |= (uint32_t)VELMO_LEVELS_GRABBED0 << k;
        item->pressed = 1;
        Report(m, QK_QUAL_PRESSED);
        break;
      }
      break;
    }
    case QK_MSG_MOVE: {
      if (!r || !item->pressed || r->trackWidth <= 0) break;
      int k = -1;
      for (int i = 0; i < 3; ++i)
        if (r->flags & ((uint32_t)VELMO_LEVELS_GRABBED0 << i)) k = i;
      if (k < 0) break;
      // The movement is added to the stored value, so dx counts as the step since the last move.
      // On a track 200 wide, 10 pixels change the value by 0.05.
      double v = std::clamp(r->value[k] + (double)m->dx / r->trackWidth, 0.0, 1.0);
      if (r->flags & VELMO_LEVELS_RELATIVE) {
        // In relative mode the outer markers stay at least two levels of 255 apart, so they cannot
        // meet or cross: with the low one at 0.5 the high one stops near 0.508. Without the flag
        // the markers move independently.
        constexpr double kGap = 2.0 / 255.0;
        if (k == 0 && v > r->value[2] - kGap) v = r->value[2] - kGap;
        if (k == 2 && v < r->value[0] + kGap) v = std::min(1.0, r->value[0] + kGap);
      }
      r->value[k] = v;
      DrawLevelSlider(item, r);
      Report(m, QK_QUAL_DRAGGING);
      break;
    }
    case QK_MSG_RELEASE:
      if (!r || !item->pressed) break;
      item->pressed = 0;
      Report(m, QK_QUAL_RELEASED);
      break;
    default: break;
  }
  return 1;
}

// Handles the freeing messages itself instead of through FreeingMessage, because destroying it may
// also have to close a drawing context still held by a drag.
intptr_t HandleHueField(QkHookMessage* m) {
  QkItem* item = m->item;
  auto* r = RecordOf<VelmoHueFieldData>(item);
  switch (m->message) {
    case QK_MSG_CREATE:
      r = CreateRecord<VelmoHueFieldData>(item);
      if (!r) return 0;
      r->sectorStart = 0.0, r->sectorEnd = kTwoPi;
      r->thickness = 20;
      r->background = gadget::PenColor(12);
      r->lineColor = gadget::PenColor(19);
      r->insetX = r->insetY = 4;
      r->item = item;
      break;
    case QK_MSG_RESIZE: {
      if (!r) return 0;
      FreeNative(r->bitmap);
      const LONG w = item->width - 4, h = item->height - 4;
      if (w <= 0 || h <= 0) return 0;
      r->bitmap = AllocNativeBitmapQk(w, h, SuggestedDepthQk());
      if (!r->bitmap) return 0;
      FillNative(Native(r->bitmap), r->background);
      r->fieldWidth = w - 8, r->fieldHeight = h - 8;
      if (r->pattern) FillHuePattern(Native(r->pattern));
      break;
    }
    case QK_MSG_FREE_BITMAPS:
      if (r) FreeNative(r->bitmap);
      break;
    case QK_MSG_DESTROY:
      if (r) {
        // Destroyed in mid-drag, the gadget still owns an open context, and the record holds the
        // only pointer to it.
        if (r->drawInfo) DrawEndQk(static_cast<QkDrawInfo*>(r->drawInfo));
        FreeNative(r->bitmap);
      }
      DestroyRecord(item);
      break;
    case QK_MSG_DRAW:
    case QK_MSG_REDRAW:
      if (r) DrawHueField(item, r, static_cast<QkDrawInfo*>(r->drawInfo));
      break;
    case QK_MSG_PRESS:
      if (!r || !r->bitmap) break;
      r->lastAngle = MouseAngle(r, m->x, m->y);
      DrawHueField(item, r, nullptr);
      // The context opened here serves each redraw of the drag and is closed on release. The test
      // keeps a repeated press from opening a second one; if none can be had, Present opens one
      // per redraw.
      if (!r->drawInfo) r->drawInfo = DrawBeginQk(item);
      item->pressed = 1;
      Report(m, QK_QUAL_PRESSED);
      break;
    case QK_MSG_MOVE: {
      if (!r || !item->pressed) break;
      const double a = MouseAngle(r, m->x, m->y);
      double delta = a - r->lastAngle;
      // Crossing straight up makes the angle jump by a whole turn, so the step is brought back to
      // the short way round: from 6.2 to 0.1 the difference is -6.1, which becomes about +0.18.
      if (delta > kPi) delta -= kTwoPi;
      if (delta < -kPi) delta += kTwoPi;
      // Adding a clockwise step makes HueFieldColor look up a larger hue at each place, which
      // moves the colours clockwise with the mouse.
      r->rotation += delta;
      r->lastAngle = a;
      DrawHueField(item, r, static_cast<QkDrawInfo*>(r->drawInfo));
      Report(m, QK_QUAL_DRAGGING);
      break;
    }
    case QK_MSG_RELEASE:
      if (!r || !item->pressed) break;
      if (r->drawInfo) DrawEndQk(static_cast<QkDrawInfo*>(r->drawInfo));
      r->drawInfo = nullptr;
      item->pressed = 0;
      Report(m, QK_QUAL_RELEASED);
      UpdateGadgetQk(100);
      break;
    case QK_MSG_VALUE_SET:
      if (!r) return 0;
      if ((double)m->value != r->rotation) {
        r->rotation = (double)m->value;
        UpdateGadgetQk(item->id);
      }
      break;
    default: break;
  }
  return 1;
}

intptr_t HandlePreviewGadget(QkHookMessage* m) {
  QkItem* item = m->item;
  auto* r = RecordOf<PreviewGadgetData>(item);
  switch (m->message) {
    case QK_MSG_CREATE:
      r = CreateRecord<PreviewGadgetData>(item);
      if (!r) return 0;
      if (!r->style) r->style = 3;
      break;
    case QK_MSG_RESIZE: {
      if (!r) return 0;
      FreeNativeBitmapQk(r->bitmap);
      r->bitmap = item->width > 4 && item->height > 4
                      ? AllocNativeBitmapQk(item->width - 4, item->height - 4, SuggestedDepthQk())
                      : nullptr;
      if (!r->bitmap) return 0;
      FillNative(r->bitmap, gadget::PenColor(20));
      // The new bitmap is blank, so an image already held has to be composed into it again.
      r->imageNew = r->image != nullptr;
      break;
    }
    case QK_MSG_FREE_BITMAPS:
      if (!r) break;
      FreeNativeBitmapQk(r->bitmap);
      r->bitmap = nullptr;
      // The picture is lost with the bitmap; the mark makes the next full draw ask the effect for
      // a new preview.
      r->stale = 1;
      break;
    case QK_MSG_DESTROY:
      // The record owns both the bitmap and the image, so whoever replaces the image must free the
      // old one.
      if (r) FreeNativeBitmapQk(r->bitmap), FreeBitmapQk(r->image);
      DestroyRecord(item);
      break;
    case QK_MSG_DRAW:
      if (r && r->stale) {
        // Cleared before the refresh, so a draw message arriving during it would not start another
        // one.
        r->stale = 0;
        if (auto* instance = static_cast<PluginInstance*>(PaletteUserDataQk(item->palette)))
          RefreshEffectPreview(instance, 1);
      }
      [[fallthrough]];
    case QK_MSG_REDRAW:
      if (r) DrawPreview(item, r);
      break;
    case QK_MSG_LAYOUT: {
      LONG w, h;
      // Layout may be asked for before a record exists; style 3 then gives the size, the same
      // default that create sets.
      PreviewStyleSize(r ? r->style : 3, &w, &h);
      item->width = w, item->height = h;
      break;
    }
    default: break;
  }
  return 1;
}

namespace {

struct CoordinatesBoxRecord {
  char text[40];
};

void DrawCoordinatesBox(QkItem* item, const CoordinatesBoxRecord* r) {
  QkDrawInfo* info = DrawBeginQk(item);
  if (!info) return;
  if (item->disabled) DisableColorQk(info);
  SetBackPenQk(info, 13);
  EraseRectQk(info, 0, 0, item->width, item->height);
  if (item->pressed && !item->disabled) DrawIShineBorderQk(info, 0, 0, item->width, item->height);
  else DrawShineBorderQk(info, 0, 0, item->width, item->height);
  if (r->text[0]) {
    SetPenQk(info, 11);
    SetTextTransparentQk(info, 1);
    // Clipping keeps a long text from running over the border.
    ClipRectQk(info, 2, 2, item->width - 4, item->height - 4);
    const QkRect box{2, 2, item->width - 4, item->height - 4};
    LONG x, y;
    CenterTextQk(info, r->text, &box, &x, &y);
  }
  DrawEndQk(info);
}

}  // namespace

intptr_t HandleCoordinatesBox(QkHookMessage* m) {
  QkItem* item = m->item;
  auto* r = RecordOf<CoordinatesBoxRecord>(item);
  switch (m->message) {
    case QK_MSG_CREATE:
      if (!CreateRecord<CoordinatesBoxRecord>(item)) return 0;
      break;
    case QK_MSG_DESTROY: DestroyRecord(item); break;
    // Only the height is set, from the font; the width is left to the layout.
    case QK_MSG_LAYOUT: item->height = AverageCharHeightQk() + 8; break;
    case QK_MSG_DRAW:
    case QK_MSG_REDRAW:
    case QK_MSG_DRAW_MORE:
    case QK_MSG_REDRAW_PRESSED:
    case QK_MSG_LEFT:
      if (r) DrawCoordinatesBox(item, r);
      break;
    case QK_MSG_PRESS:
      item->pressed = 1;
      if (r) DrawCoordinatesBox(item, r);
      break;
    case QK_MSG_RELEASE:
      item->pressed = 0;
      if (r) DrawCoordinatesBox(item, r);
      // A click on the box edits the point.
      Report(m, QK_QUAL_RELEASED);
      break;
    default: break;
  }
  return 1;
}

void SetCoordinatesBoxText(QkItem* item, const char* text) {
  auto* r = RecordOf<CoordinatesBoxRecord>(item);
  // An unchanged text causes no redraw, and null counts as empty.
  if (!r || strcmp(r->text, text ? text : "") == 0) return;
  // Text beyond 39 characters is cut. Such a text never equals its stored form, so setting it
  // again redraws each time.
  snprintf(r->text, sizeof r->text, "%s", text ? text : "");
  UpdateGadgetQk(item->id);
}

// The pointer leads into the record: it changes with the next SetCoordinatesBoxText and ends with
// the item's destroy message.
const char* CoordinatesBoxText(QkItem* item) {
  const auto* r = RecordOf<CoordinatesBoxRecord>(item);
  return r ? r->text : "";
}

namespace {

intptr_t PendingColorBox(QkHookMessage*) {
  DebugTraceQk("pending: ColorBoxHook");
  return 1;
}

}  // namespace

QkHook ColorBoxHook = PendingColorBox;

// The hook table holds this function rather than the hook's value, so assigning ColorBoxHook later
// takes effect in tables already filled.
intptr_t HandleFrameBox(QkHookMessage* message) { return ColorBoxHook(message); }

void FillGadgetHooks(VelmoGadgetHooks* table) {
  if (!table) return;
  // Clearing first leaves null in each slot that gets no handler below.
  memset(table, 0, sizeof *table);
  table->hook[VELMO_HOOK_PREVIEW] = reinterpret_cast<void*>(HandlePreviewGadget);
  table->hook[VELMO_HOOK_COLOR_RAMP] = reinterpret_cast<void*>(HandleColorRamp);
  table->hook[VELMO_HOOK_CURVE_EDITOR] = reinterpret_cast<void*>(HandleCurveEditor);
  table->hook[VELMO_HOOK_COLOR_BOX] = reinterpret_cast<void*>(HandleFrameBox);
  table->hook[VELMO_HOOK_HUE_FIELD] = reinterpret_cast<void*>(HandleHueField);
  table->hook[VELMO_HOOK_HISTOGRAM] = reinterpret_cast<void*>(HandleHistogram);
  table->hook[VELMO_HOOK_LEVEL_SLIDER] = reinterpret_cast<void*>(HandleLevelSlider);
}

// Only items of the custom kind are asked for their slot. The caller must know which record type
// the item's handler keeps there.
void* GadgetDataOf(LONG id) {
  QkItem* item = FindItemQk(id);
  return item && item->kind == QK_GK_CUSTOM ? *GetCustomStructQk(item) : nullptr;
}

void SetRampColors(LONG id, ULONG start, ULONG end) {
  QkItem* item = FindItemQk(id);
  auto* r = item && item->kind == QK_GK_CUSTOM ? RecordOf<VelmoRampData>(item) : nullptr;
  if (!r) return;
  for (int c = 0; c < 3; ++c) {
    // The shift picks red, green, then blue: 0x804020 gives 128, 64 and 32, stored as about 0.502,
    // 0.251 and 0.125.
    r->start[c] = ((start >> (16 - 8 * c)) & 0xFF) / 255.0;
    r->end[c] = ((end >> (16 - 8 * c)) & 0xFF) / 255.0;
  }
  UpdateGadgetQk(id);
}

void SetLevelSliderValues(LONG id, double v0, double v1, double v2) {
  QkItem* item = FindItemQk(id);
  auto* r = item && item->kind == QK_GK_CUSTOM ? RecordOf<VelmoLevelSliderData>(item) : nullptr;
  if (!r) return;
  // Values are stored as given, without the clamping and spacing of a drag, so the caller keeps
  // them within 0 to 1. In relative mode v1 is the fraction between v0 and v2, not a position on
  // the track.
  r->value[0] = v0, r->value[1] = v1, r->value[2] = v2;
  UpdateGadgetQk(id);
}
