// The trackers on the canvas: each tracker's reference box (solid) and track box (dashed) in
// its box colour, handles when selected, its number beside the track box, a cross where the
// feature was found, the motion path of selected trackers and the link of a pair, all in the
// tracker's overlay record of the window the trackers were made in, so that erasing it gives
// the picture back. The magnifier draws a held reference box enlarged straight into the
// window's display bitmap, plain or processed for contrast or edges, framed in red.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "document/document.h"
#include "tracker.h"
#include "trackerline.h"
#include "trackermanager.h"
#include "view/displaycomp.h"

namespace {

// A list ends in a node whose mln_Succ is null. Both a null pointer and that end node give null
// here, so loops can simply run until the result is null. The cast needs the node to be the first
// member of Keypoint.
Keypoint* AsKey(MinNode* n) { return (n && n->mln_Succ) ? reinterpret_cast<Keypoint*>(n) : nullptr; }
// Cuts towards zero: 3.9 gives 3 and -0.5 gives 0, where floor would give -1.
LONG Trunc(double v) { return (LONG)std::trunc(v); }

// The tracker's digits, seven rows each, the leftmost pixel in bit 0x80.
const UBYTE kDigitFont[10][7] = {
    {0x18, 0x24, 0x24, 0x24, 0x24, 0x24, 0x18}, {0x08, 0x18, 0x08, 0x08, 0x08, 0x08, 0x08},
    {0x18, 0x24, 0x04, 0x08, 0x10, 0x20, 0x3C}, {0x18, 0x24, 0x04, 0x18, 0x04, 0x24, 0x18},
    {0x04, 0x0C, 0x14, 0x24, 0x3E, 0x04, 0x04}, {0x3C, 0x20, 0x38, 0x04, 0x04, 0x24, 0x18},
    {0x18, 0x20, 0x38, 0x24, 0x24, 0x24, 0x18}, {0x3C, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10},
    {0x18, 0x24, 0x24, 0x18, 0x24, 0x24, 0x18}, {0x18, 0x24, 0x24, 0x24, 0x1C, 0x04, 0x18},
};

// Four edges, and with handles the four corners and the edge midpoints.
void DrawBox(TrackerManager* m, DocumentWindow* view, LONG colour, const double* c, ULONG pattern, bool handles) {
  // Corner i is joined to corner j, which wraps from 3 back to 0 to close the box. Each edge is a
  // line of its own, so the pattern begins afresh at each corner.
  for (int i = 0; i < 4; ++i) {
    const int j = (i + 1) % 4;
    m->DrawPatternLine(view, colour, c[2 * i], c[2 * i + 1], c[2 * j], c[2 * j + 1], pattern);
  }
  if (!handles) return;
  for (int i = 0; i < 4; ++i) {
    const int j = (i + 1) % 4;
    m->DrawHandle(view, colour, c[2 * i], c[2 * i + 1], 1);
    // The midpoint is taken between corners that are already in window coordinates, so it lies on
    // the drawn edge at any zoom.
    m->DrawHandle(view, colour, (c[2 * i] + c[2 * j]) / 2, (c[2 * i + 1] + c[2 * j + 1]) / 2, 1);
  }
}

// The track box at the manager's time: centre and size.
void TrackBox(TrackerManager* m, Tracker* t, double* cx, double* cy, double* w, double* h) {
  t->GetTrackCentre(m->time, cx, cy);
  *w = EvaluateChannel(&t->trackWidthChannel, m->time);
  *h = EvaluateChannel(&t->trackHeightChannel, m->time);
}

// --- The magnifier's pixels -------------------------------------------------------------------

// Bytes alpha, red, green, blue of a 32-bit pixel.
UBYTE* PixelAt(QkBitmap* b, LONG x, LONG y) { return b->base + (size_t)y * b->rowBytes + (size_t)x * 4; }

// The weights add up to 65536, so the shift by 16 keeps the result within 0 to 255, and white
// gives 255 again. Alpha does not count.
LONG Luminance(const UBYTE* p) { return (19595 * p[1] + 38470 * p[2] + 7471 * p[3]) >> 16; }

// The area of the source from (x, y), as large as the work bitmap; what lies outside the
// frame stays 0.
void CopyArea(const QkBitmap* source, QkBitmap* work, LONG x, LONG y) {
  // Clips the area to the source. With x = -1 and a work bitmap 10 wide, x0 is 0 and x1 at most 9,
  // so source columns 0 to 8 land in work columns 1 to 9.
  const LONG x0 = std::max<LONG>(x, 0), y0 = std::max<LONG>(y, 0);
  const LONG x1 = std::min<LONG>(x + work->width, source->width), y1 = std::min<LONG>(y + work->height, source->height);
  // Clearing is needed only when part of the area lies outside; otherwise the copy below covers
  // the whole work bitmap.
  if (x0 > x || y0 > y || x1 < x + work->width || y1 < y + work->height)
    for (LONG r = 0; r < work->height; ++r) memset(PixelAt(work, 0, r), 0, (size_t)work->width * 4);
  // An area wholly outside ends here, already cleared. Going on would turn a negative width into a
  // huge size for memcpy.
  if (x1 <= x0 || y1 <= y0) return;
  for (LONG r = y0; r < y1; ++r)
    memcpy(PixelAt(work, x0 - x, r - y), source->base + (size_t)r * source->rowBytes + (size_t)x0 * 4,
           (size_t)(x1 - x0) * 4);
}

// Each pixel's luminance stretched over the whole range of the area.
void Contrast(QkBitmap* work) {
  // Both start beyond the range 0 to 255, so the first pixel replaces them.
  LONG lo = 1000, hi = -1000;
  for (LONG y = 0; y < work->height; ++y)
    for (LONG x = 0; x < work->width; ++x) {
      const LONG l = Luminance(PixelAt(work, x, y));
      lo = std::min(lo, l), hi = std::max(hi, l);
    }
  // The factor is in 65536ths. With lo = 50 and hi = 200 it is 0xFF0000 / 150 = 111411, so
  // luminance 125 becomes (75 * 111411) >> 16 = 127. An area of one luminance would divide by
  // zero; it takes the factor 1 and comes out black.
  const LONG factor = hi == lo ? 0x10000 : 0xFF0000 / (hi - lo);
  for (LONG y = 0; y < work->height; ++y)
    for (LONG x = 0; x < work->width; ++x) {
      UBYTE* p = PixelAt(work, x, y);
      const UBYTE v = (UBYTE)(((Luminance(p) - lo) * factor) >> 16);
      p[1] = p[2] = p[3] = v;
    }
}

// The strength of the luminance edges (Sobel) of the inner area, as grey. Both gradients
// count by their size, so that an edge along either diagonal shows, and the strength stops
// at white.
void Edges(QkBitmap* work) {
  // The luminance goes into the red byte and the strength later into the green one. The gradient
  // pass can so work in place and still read its neighbours' unchanged luminance.
  for (LONG y = 0; y < work->height; ++y)
    for (LONG x = 0; x < work->width; ++x) {
      UBYTE* p = PixelAt(work, x, y);
      p[1] = (UBYTE)Luminance(p);
    }
  auto l = [work](LONG x, LONG y) { return (LONG)PixelAt(work, x, y)[1]; };
  // The outermost ring has no full set of neighbours and gets no strength. RenderMagnifier
  // therefore copies one pixel more on each side and draws the inner area only.
  for (LONG y = 1; y + 1 < work->height; ++y)
    for (LONG x = 1; x + 1 < work->width; ++x) {
      const LONG gx = (l(x - 1, y - 1) + 2 * l(x - 1, y) + l(x - 1, y + 1)) - (l(x + 1, y - 1) + 2 * l(x + 1, y) + l(x + 1, y + 1));
      const LONG gy = (l(x - 1, y + 1) + 2 * l(x, y + 1) + l(x + 1, y + 1)) - (l(x - 1, y - 1) + 2 * l(x, y - 1) + l(x + 1, y - 1));
      // One gradient reaches at most 4 * 255 = 1020, so a full step from black to white along one
      // axis gives 255. Both together can exceed that, and without the limit the cast would wrap
      // to a dark value.
      PixelAt(work, x, y)[2] = (UBYTE)std::min<LONG>(255, (std::labs(gx) + std::labs(gy)) / 4);
    }
  for (LONG y = 0; y < work->height; ++y)
    for (LONG x = 0; x < work->width; ++x) {
      UBYTE* p = PixelAt(work, x, y);
      p[1] = p[3] = p[2];
    }
}

// A red pixel of the display bitmap, inside it only.
void PutRed(QkNativeBitmap* d, LONG x, LONG y) {
  if (x < 0 || y < 0 || x >= d->width || y >= d->height) return;
  UBYTE* p = d->base + (size_t)y * d->rowBytes + (size_t)x * d->bytesPerPixel;
  if (d->depth == 16) {
    // The five red bits of a pixel with five bits for each colour.
    const UWORD v = 0x7C00;
    memcpy(p, &v, 2);
  } else if (d->depth == 24 || d->depth == 32) {
    // The bytes run blue, green, red here, unlike the alpha-first order that PixelAt describes.
    // The fourth byte of a 32-bit pixel is left as it was.
    p[0] = 0, p[1] = 0, p[2] = 0xFF;
  }
}

}  // namespace

// Fills the eight doubles of c with x, y pairs in window coordinates: top left, top right, bottom
// right, bottom left. The order matters, since DrawBox joins neighbours in it and DrawTrackBox
// takes c[2] and c[3] as the top right corner.
void MapTrackerBox(TrackerManager* m, DocumentWindow* view, double cx, double cy, double w, double h, double* c) {
  const double xs[4] = {cx - w / 2, cx + w / 2, cx + w / 2, cx - w / 2};
  const double ys[4] = {cy - h / 2, cy - h / 2, cy + h / 2, cy + h / 2};
  for (int i = 0; i < 4; ++i) {
    c[2 * i] = xs[i], c[2 * i + 1] = ys[i];
    m->MapPoint(view, &c[2 * i], &c[2 * i + 1]);
  }
}

// --- Overlays ---------------------------------------------------------------------------------

void TrackerManager::DrawOverlays(DocumentWindow* view) {
  if (!currentSet || !view || view != currentSet->window) return;
  // The old overlay goes before the magnifier test, so that while the magnifier shows, the window
  // has no boxes instead of stale ones.
  EraseViewOverlay(view);
  if (flags & TRACKER_MAGNIFIER_SHOWN) return;
  if (!BeginViewOverlay(view)) return;
  LONG index = 0;
  for (Tracker* t = NextTracker(nullptr); t; t = NextTracker(t)) {
    // The index counts disabled trackers too, so switching one off does not shift the colours of
    // those after it. The 17th tracker takes the first colour again.
    const LONG c = index++ % 16;
    if (!t->enabled) continue;
    if (t->selected && (flags & TRACKER_SHOW_PATHS)) DrawMotionPath(view, t);
    if (flags & TRACKER_SHOW_BOXES) {
      DrawReferenceBox(view, t, c);
      DrawTrackBox(view, t, c);
    }
    double fx, fy;
    if (t->GetTrackedPoint(time, &fx, &fy)) DrawMatchMark(view, t, c, fx, fy);
    Tracker* p = t->partner;
    // When two trackers name each other as partner, the link is drawn once, from the one with the
    // higher number.
    if (p && p->number < t->number && (flags & TRACKER_SHOW_BOXES)) {
      double ax, ay, bx, by;
      t->GetTrackCentre(time, &ax, &ay);
      p->GetTrackCentre(time, &bx, &by);
      MapPoint(view, &ax, &ay);
      MapPoint(view, &bx, &by);
      double e1x, e1y, e2x, e2y;
      ClipLinkToBox(view, ax, ay, bx, by, t, &e1x, &e1y);
      // The ends are swapped here because the link leaves the partner's box in the opposite
      // direction.
      ClipLinkToBox(view, bx, by, ax, ay, p, &e2x, &e2y);
      DrawLine(view, c, e1x, e1y, e2x, e2y);
    }
  }
  // Closes what BeginViewOverlay opened. The loop must not return early, or the overlay would stay
  // open.
  EndViewOverlay(view);
}

void TrackerManager::DrawReferenceBox(DocumentWindow* view, Tracker* t, LONG colour) {
  double c[8];
  MapTrackerBox(this, view, EvaluateChannel(&t->referenceXChannel, time), EvaluateChannel(&t->referenceYChannel, time),
                EvaluateChannel(&t->referenceWidthChannel, time), EvaluateChannel(&t->referenceHeightChannel, time), c);
  DrawBox(this, view, colour, c, 0xFFFF, t->selected != 0);
}

void TrackerManager::DrawTrackBox(DocumentWindow* view, Tracker* t, LONG colour) {
  double cx, cy, w, h, c[8];
  TrackBox(this, t, &cx, &cy, &w, &h);
  MapTrackerBox(this, view, cx, cy, w, h, c);
  // 0xF0F0 gives dashes of four pixels drawn and four left out.
  DrawBox(this, view, colour, c, 0xF0F0, t->selected != 0);
  DrawNumber(view, colour, c[2] + 2, c[3] + 2, t->number);
}

void TrackerManager::DrawMatchMark(DocumentWindow* view, Tracker* t, LONG colour, double x, double y) {
  // Half the distance from the first pixel to the last: a width of 21 gives 10, so the cross runs
  // from x - 10 to x + 10, which is 21 pixels.
  const double hw = (EvaluateChannel(&t->trackWidthChannel, time) - 1) / 2;
  const double hh = (EvaluateChannel(&t->trackHeightChannel, time) - 1) / 2;
  double ax = x - hw, ay = y - hh, bx = x + hw, by = y + hh;
  MapSegment(view, &ax, &ay, &bx, &by);
  DrawLine(view, colour, ax, ay, bx, by);
  double cx = x + hw, cy = y - hh, dx = x - hw, dy = y + hh;
  MapSegment(view, &cx, &cy, &dx, &dy);
  DrawLine(view, colour, cx, cy, dx, dy);
}

void TrackerManager::DrawMotionPath(DocumentWindow* view, Tracker* t) {
  Keypoint* first = AsKey(t->shiftXChannel.keys.mlh_Head);
  // A single key makes no path, so at least two are needed.
  if (!first || !AsKey(first->node.mln_Succ)) return;
  double px = 0, py = 0;
  // The points are taken at the frames of the shift X keys; a key on another channel at another
  // frame adds none. GetShiftedOrigin gives both coordinates for the frame.
  for (Keypoint* k = first; k; k = AsKey(k->node.mln_Succ)) {
    double x, y;
    t->GetShiftedOrigin(k->frame, &x, &y);
    MapPoint(view, &x, &y);
    DrawPathMarker(view, x, y, 0);
    if (k != first) DrawTintedLine(view, px, py, x, y);
    px = x, py = y;
  }
}

// Takes (x1, y1) as the centre of the tracker's box in the window and finds where the line to (x2,
// y2) leaves it, first at the left or right side, then at the top or bottom. With the box from
// (80, 90) to (120, 110) and a line from (100, 100) to (200, 200), the right side is met at y =
// 120, which is outside, so the bottom gives (110, 110). If both centres coincide, the result
// stays at the centre.
void TrackerManager::ClipLinkToBox(DocumentWindow* view, double x1, double y1, double x2, double y2, Tracker* t,
                                   double* x, double* y) {
  *x = x1, *y = y1;
  double cx, cy, w, h;
  TrackBox(this, t, &cx, &cy, &w, &h);
  double left = cx - w / 2, top = cy - h / 2, right = cx + w / 2, bottom = cy + h / 2;
  MapSegment(view, &left, &top, &right, &bottom);
  const double dx = x2 - x1, dy = y2 - y1;
  if (dx != 0) {
    const double side = dx > 0 ? right : left;
    const double yy = y1 + dy / dx * (side - x1);
    if (top <= yy && yy <= bottom) {
      *x = side, *y = yy;
      return;
    }
  }
  if (dy == 0) return;
  const double side = dy > 0 ? bottom : top;
  const double xx = x1 + dx / dy * (side - y1);
  if (left <= xx && xx <= right) *x = xx, *y = side;
}

void TrackerManager::DrawPatternLine(DocumentWindow* view, LONG colour, double x1, double y1, double x2, double y2,
                                     ULONG pattern) {
  // The pattern is read from bit 15 down to bit 0 and then over again. Skipped pixels use up a bit
  // too, which makes the gaps.
  LONG bit = 15;
  ForEachTrackerLinePixel(x1, y1, x2, y2, [&](LONG x, LONG y) {
    if (pattern & (1u << bit)) PlotPoint(view, colour, x, y);
    bit = bit == 0 ? 15 : bit - 1;
  });
}

void TrackerManager::DrawHandle(DocumentWindow* view, LONG colour, double x, double y, LONG filled) {
  // The handle is five pixels square around the point: x = 100.7 gives columns 98 to 102.
  const LONG l = Trunc(x - 2), t = Trunc(y - 2);
  if (filled) {
    for (LONG r = 0; r < 5; ++r) DrawLine(view, colour, l, t + r, l + 4, t + r);
    return;
  }
  DrawLine(view, colour, l, t, l + 4, t);
  DrawLine(view, colour, l + 4, t, l + 4, t + 4);
  DrawLine(view, colour, l + 4, t + 4, l, t + 4);
  DrawLine(view, colour, l, t + 4, l, t);
}

void TrackerManager::DrawPathMarker(DocumentWindow* view, double x, double y, LONG filled) {
  const LONG l = Trunc(x - 2), t = Trunc(y - 2);
  if (filled) {
    for (LONG r = 0; r < 5; ++r) DrawTintedLine(view, l, t + r, l + 4, t + r);
    return;
  }
  DrawTintedLine(view, l, t, l + 4, t);
  DrawTintedLine(view, l + 4, t, l + 4, t + 4);
  DrawTintedLine(view, l + 4, t + 4, l, t + 4);
  DrawTintedLine(view, l, t + 4, l, t);
}

void TrackerManager::DrawNumber(DocumentWindow* view, LONG colour, double x, double y, LONG number) {
  if (number <= 0) return;
  bool started = false;
  // Goes from the highest of eight digits down. For 12 the leading zeros are skipped until the
  // divisor is 10, which gives 1, then 2; once started, a zero as in 105 is drawn.
  for (LONG divisor = 10000000; divisor >= 1; divisor /= 10) {
    const LONG digit = (number / divisor) % 10;
    if (!started && digit == 0) continue;
    started = true;
    const UBYTE* glyph = kDigitFont[digit];
    for (LONG r = 0; r < 7; ++r)
      for (LONG k = 0; k < 8; ++k)
        if (glyph[r] & (0x80 >> k)) PlotPoint(view, colour, Trunc(x + k), Trunc(y + r));
    // The digits are spaced by their shape: the next one starts just right of the last pixel in
    // this one's bottom row. If that pixel is in column 4, x moves on by 5.
    LONG rightmost = 0;
    for (LONG k = 0; k < 8; ++k)
      if (glyph[6] & (0x80 >> k)) rightmost = k;
    x += rightmost + 1;
  }
}

// --- The magnifier ----------------------------------------------------------------------------

LONG TrackerManager::RenderMagnifier(DocumentWindow* view, QkBitmap* source, QkNativeBitmap* display,
                                     const QkRect& box) {
  const LONG m = magnification;
  // 1.
  if (magnifierMode == MAGNIFIER_NONE || m < 2 || GetViewZoom(view) >= m * 65536) return 0;
  // The pixel routines above step four bytes a pixel, so a source of another depth is refused.
  if (!source || !source->base || source->depth != 32 || !display || !display->base) return 0;
  // 2.
  LONG x = box.x, y = box.y, w = box.width, h = box.height;
  double mx = x + w / 2, my = y + h / 2;
  MapPoint(view, &mx, &my);
  const LONG cx = Trunc(mx), cy = Trunc(my);
  // The box's centre keeps its place on the screen and the rest grows around it: a box 20 wide at
  // magnification 4 with cx = 100 begins at 100 - 10 * 4 = 60.
  LONG left = cx - (w / 2) * m, top = cy - (h / 2) * m;
  // 3. What falls off the display is cut from the area in whole source pixels, so that the
  // rest stays where it belongs.
  if (left < 0) {
    // Rounded up, so that left ends at 0 or above. With left = -5 and m = 4, two source pixels are
    // cut and left becomes 3.
    const LONG cut = (-left + m - 1) / m;
    x += cut, w -= cut, left += cut * m;
  }
  if (top < 0) {
    const LONG cut = (-top + m - 1) / m;
    y += cut, h -= cut, top += cut * m;
  }
  // Rounded down to whole source pixels. A box starting beyond the right edge gets a width of zero
  // or less and is refused below.
  if (left + w * m > display->width) w = (display->width - left) / m;
  if (top + h * m > display->height) h = (display->height - top) / m;
  if (w <= 0 || h <= 0) return 0;
  // 4.
  const LONG e = magnifierMode == MAGNIFIER_EDGE ? 1 : 0;
  QkBitmap* work = AllocBitmapQk(w + 2 * e, h + 2 * e, source->depth);
  if (!work) return 0;
  // Moved by the border, so that the pixel (x, y) of the source lies at (e, e) of the work bitmap,
  // where the drawn area begins.
  CopyArea(source, work, x - e, y - e);
  // 5-7.
  if (magnifierMode == MAGNIFIER_CONTRAST) Contrast(work);
  else if (magnifierMode == MAGNIFIER_EDGE) Edges(work);
  // 8.
  {
    TrackerViewInfo info{};
    GetViewInfo(view, &info);
    DisplayCompositor c;
    c.zoom = m * 65536;
    c.viewMode = info.viewMode;
    c.background = info.backgroundColour;
    // Pattern sizes other than 4 and 16 are drawn as 8.
    c.checkerSize = info.patternSize == 4 || info.patternSize == 16 ? info.patternSize : 8;
    c.originX = e, c.originY = e;
    c.offsetX = left, c.offsetY = top;
    c.fillOutside = 0;
    const QkRect area{e, e, w, h};
    c.Draw(work, display, &area);
  }
  FreeBitmapQk(work);
  // 9. A red cross on the box's centre and a red frame around where it is enlarged.
  double px = box.x + box.width * 0.5, py = box.y + box.height * 0.5;
  MapPoint(view, &px, &py);
  const LONG pcx = Trunc(px), pcy = Trunc(py);
  for (LONG i = -2; i <= 2; ++i) {
    PutRed(display, pcx + i, pcy);
    PutRed(display, pcx, pcy + i);
  }
  // The frame is measured from the whole box, not from the part left after cutting.
  const double hw = m * box.width * 0.5, hh = m * box.height * 0.5;
  const double cxd = pcx, cyd = pcy;
  LONG fl = (LONG)std::floor(cxd - hw), ft = (LONG)std::floor(cyd - hh);
  LONG fr = (LONG)std::ceil(cxd + hw), fb = (LONG)std::ceil(cyd + hh);
  fl = std::max<LONG>(fl, 0), ft = std::max<LONG>(ft, 0);
  fr = std::min<LONG>(fr, display->width - 1), fb = std::min<LONG>(fb, display->height - 1);
  if (fl <= fr && ft <= fb) {
    // A side is drawn only if it really lies on the display. The limits above were moved to the
    // border, so without these tests a side off the display would show as a false line along the
    // edge.
    if (cyd - hh >= 0)
      for (LONG i = fl; i <= fr; ++i) PutRed(display, i, ft);
    if (display->height > cyd + hh)
      for (LONG i = fl; i <= fr; ++i) PutRed(display, i, fb);
    if (cxd - hw >= 0)
      for (LONG i = ft; i <= fb; ++i) PutRed(display, fl, i);
    if (display->width > cxd + hw)
      for (LONG i = ft; i <= fb; ++i) PutRed(display, fr, i);
  }
  // Tells the caller that the display was changed; the earlier returns of 0 leave it untouched.
  return 1;
}
