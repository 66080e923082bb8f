// The RAM player's windows: a document-kind window per clip with one display gadget, its view
// geometry (zoom, scroll, margins), zooming and fitting, full screen, the window's events and
// the mouse: scrubbing, panning, the magnifier and the before/after split.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/changes.h"
#include "core/globals.h"
#include "document/document.h"
#include "document/document_services.h"
#include "document/edittarget.h"
#include "render/ramplayer.h"
#include "timeline/transport.h"
#include "view/docwindow.h"
#include "view/view_services.h"

namespace {

// The id under which BuildPalette adds the gadget; FindItemQk, UpdateGadgetQk and ModifyItemQk use
// the same id, so it must stay one constant.
enum : LONG { GADGET_DISPLAY = 10 };

// One drag at a time runs in the whole program.
struct DragState {
  // View position of the press, the fixed corner of the marquee and the reference point for
  // panning.
  LONG pressX = 0, pressY = 0;
  // Scroll at the press. Panning works from this start instead of from the last move, so
  // truncation does not add up during a drag.
  LONG scrollX = 0, scrollY = 0;
  // infinite: endless mouse moves were switched on and the release must switch them off. marquee:
  // a rectangle stands on the picture and must be wiped before the next one. split: this drag
  // moved the split, so its release must not zoom.
  bool infinite = false, marquee = false, split = false;
  bool pressed = false;
} gDrag;

LONG ImageW(const RamPlayerWindow* w) { return w->clip ? w->clip->width : 0; }
LONG ImageH(const RamPlayerWindow* w) { return w->clip ? w->clip->height : 0; }
LONG GadgetW(const RamPlayerWindow* w) { return w->gadget ? w->gadget->width : 0; }
LONG GadgetH(const RamPlayerWindow* w) { return w->gadget ? w->gadget->height : 0; }

// Half of what the zoomed image leaves free, and 0 when the image is larger than the gadget. A
// gadget 500 wide showing 200 columns at zoom 2 gets (500 - 400) / 2 = 50.
void Margins(RamPlayerWindow* w) {
  w->marginX = std::max<LONG>(0, (LONG)std::trunc((GadgetW(w) - w->zoom * ImageW(w)) * 0.5));
  w->marginY = std::max<LONG>(0, (LONG)std::trunc((GadgetH(w) - w->zoom * ImageH(w)) * 0.5));
}

// The sizes start at 0, so if the query fills in nothing, FitWindow finds any size too large for
// the screen and leaves the window alone.
void Screen(LONG* width, LONG* height) {
  *width = *height = 0;
  GetDisplayFormatQk(width, height, nullptr);
}

// The window's main clip is looked up in the frames array; another clip, such as the second one,
// is walked node by node up to the index. An index outside the clip gives null, so callers must
// test the result. The cast needs the list node to be the first member of QkRamFrame.
QkRamFrame* FrameOf(const RamPlayerWindow* w, const QkClip* clip, LONG index) {
  if (!clip || index < 0) return nullptr;
  if (clip == w->clip) return index < w->frameCount ? w->frames[index] : nullptr;
  LONG i = 0;
  for (MinNode* n = clip->ramFrames.mlh_Head; n && n->mln_Succ; n = n->mln_Succ, ++i)
    if (i == index) return reinterpret_cast<QkRamFrame*>(n);
  return nullptr;
}

// Both bars count in image pixels: image size, visible extent and scroll. A gadget 400 wide at
// zoom 2 shows 200 columns. This is why a scroll event's value can go into scrollX or scrollY
// without conversion.
void SetScrollBars(RamPlayerWindow* w) {
  if (!w->palette) return;
  const TagItem tags[] = {{0x900, 0},
                          {0x901, (uintptr_t)ImageW(w)},
                          {0x902, (uintptr_t)(LONG)std::trunc(GadgetW(w) / w->zoom)},
                          {0x903, (uintptr_t)w->scrollX},
                          {0x904, 0},
                          {0x905, (uintptr_t)ImageH(w)},
                          {0x906, (uintptr_t)(LONG)std::trunc(GadgetH(w) / w->zoom)},
                          {0x907, (uintptr_t)w->scrollY},
                          {TAG_DONE, 0}};
  SetScrollPosQk(w->palette, tags);
}

// Runs f with the window's palette current, and puts the old one back.
template <class F>
void OnPalette(RamPlayerWindow* w, F f) {
  if (!w->palette) return;
  QkPalette* saved = GetCurrentPaletteQk();
  // UpdateGadgetQk and ModifyItemQk name a gadget by its id alone, so f may run only once this
  // window's palette has become the current one.
  if (SetCurrentPaletteObjQk(w->palette)) f();
  SetCurrentPaletteObjQk(saved);
}

void RedrawGadget(RamPlayerWindow* w) {
  OnPalette(w, [] { UpdateGadgetQk(GADGET_DISPLAY); });
}

// Clears the strips around a smaller image, which DrawImage leaves untouched when it has a frame.
// Margins must be up to date, so ClampScroll goes first.
void EraseMargins(RamPlayerWindow* w) {
  if (!w->gadget || (!w->marginX && !w->marginY)) return;
  QkDrawInfo* info = DrawBeginQk(w->gadget);
  if (!info) return;
  const LONG gw = GadgetW(w), gh = GadgetH(w);
  if (w->marginY) {
    EraseRectQk(info, 0, 0, gw, w->marginY);
    EraseRectQk(info, 0, gh - w->marginY, gw, gh);
  }
  if (w->marginX) {
    EraseRectQk(info, 0, w->marginY, w->marginX, gh);
    EraseRectQk(info, gw - w->marginX, w->marginY, gw, gh);
  }
  DrawEndQk(info);
}

LONG Ceil(double v) { return (LONG)std::ceil(v); }

// Takes a source rectangle in image pixels and a destination corner in view pixels. The
// destination size is rounded up so that a partly visible last pixel is still painted; DrawImage's
// clip rectangle cuts off what sticks out. An empty source draws nothing.
void Stretch(QkDrawInfo* info, QkNativeBitmap* b, LONG sx, LONG sy, LONG sw, LONG sh, LONG dx, LONG dy, double zoom) {
  if (!b || sw <= 0 || sh <= 0) return;
  const QkRect source{sx, sy, sw, sh};
  const QkRect dest{dx, dy, Ceil(sw * zoom), Ceil(sh * zoom)};
  StretchBitmapQk(info, b, &source, &dest);
}

void DrawImage(RamPlayerWindow* w) {
  if (!w->gadget) return;
  QkDrawInfo* info = DrawBeginQk(w->gadget);
  if (!info) return;
  const LONG gw = GadgetW(w), gh = GadgetH(w), W = ImageW(w), H = ImageH(w);
  ClipRectQk(info, 0, 0, gw, gh);
  // The index comes from the gadget's value, not from the window's time, so whoever changes the
  // time must bring the gadget's value along before drawing.
  const LONG i = (LONG)std::trunc(w->gadget->value);
  QkRamFrame* main = FrameOf(w, w->clip, i);
  QkRamFrame* second = w->second ? FrameOf(w, w->second, i) : nullptr;
  const double z = w->zoom;
  if (!main || !main->bitmap) {
    EraseRectQk(info, 0, 0, gw, gh);
  } else {
    // The visible part of the image, rounded up to whole pixels and held inside what remains right
    // of and below the scroll position.
    const LONG sw = std::min(Ceil(gw / z), W - w->scrollX), sh = std::min(Ceil(gh / z), H - w->scrollY);
    if (second && second->bitmap && w->splitMode == 1) {
      // The main clip fills the view up to splitX and the second clip goes on from there. With
      // zoom 2, scrollX 10, splitX 50 and no margin, w1 is 40, so the second clip starts at view
      // column 80 with image column 50. If the split lies left of the view, w1 is not positive and
      // the second clip fills it all; if it lies beyond the right edge, w2 drops below 1 and the
      // second clip is skipped.
      const LONG w1 = std::min(w->splitX - w->scrollX, Ceil(gw / z));
      LONG vx = w->marginX, column = w->scrollX;
      if (w1 > 0) {
        Stretch(info, main->bitmap, w->scrollX, w->scrollY, w1, sh, w->marginX, w->marginY, z);
        vx = (LONG)std::trunc(w->marginX + w1 * z);
        column = w->splitX;
      }
      const LONG w2 = std::min(W - column, Ceil((gw - vx) / z));
      if (w2 >= 1) Stretch(info, second->bitmap, column, w->scrollY, w2, sh, vx, w->marginY, z);
    } else if (second && second->bitmap && w->splitMode == 2) {
      // The same division by rows: main clip above splitY, second clip below it.
      const LONG h1 = std::min(w->splitY - w->scrollY, Ceil(gh / z));
      LONG vy = w->marginY, row = w->scrollY;
      if (h1 > 0) {
        Stretch(info, main->bitmap, w->scrollX, w->scrollY, sw, h1, w->marginX, w->marginY, z);
        vy = (LONG)std::trunc(w->marginY + h1 * z);
        row = w->splitY;
      }
      const LONG h2 = std::min(H - row, Ceil((gh - vy) / z));
      if (h2 >= 1) Stretch(info, second->bitmap, w->scrollX, row, sw, h2, w->marginX, vy, z);
    } else {
      Stretch(info, main->bitmap, w->scrollX, w->scrollY, sw, sh, w->marginX, w->marginY, z);
    }
  }
  DrawEndQk(info);
  // The picture has been painted over, so no marquee is left to wipe.
  gDrag.marquee = false;
}

// Builds and shows the window's palette with a display gadget of the size.
bool BuildPalette(RamPlayerWindow* w, LONG gw, LONG gh, ULONG style, LONG x, LONG y) {
  InitPaletteQk();
  InitGroupQk();
  const TagItem gadgetTags[] = {{QK_TAG_HOOK, QkTagValue(&RamWindowGadgetHook)},
                                {QK_TAG_USER_DATA, QkTagValue(w)},
                                {QK_TAG_CURSOR, 1},
                                {QK_TAG_WIDTH, (uintptr_t)std::max<LONG>(gw, 1)},
                                {QK_TAG_HEIGHT, (uintptr_t)std::max<LONG>(gh, 1)},
                                {QK_TAG_GROW_X, 100},
                                {QK_TAG_GROW_Y, 100},
                                {TAG_DONE, 0}};
  AddGadgetQk(GADGET_DISPLAY, QK_POS_FIRST, 0, QK_GK_CUSTOM, 0, nullptr, gadgetTags);
  const TagItem groupTags[] = {{QK_TAG_MARGIN, 0}, {0x200, 0}, {0x201, 0}, {TAG_DONE, 0}};
  EndGroupQk(1, QK_POS_FIRST, 0, nullptr, groupTags);
  const TagItem endTags[] = {{QK_TAG_CALLBACK, QkTagValue(&RamWindowEvent)}, {TAG_DONE, 0}};
  QkPalette* p = EndPaletteQk(0, "", endTags);
  if (!p) return false;
  // The record is attached before the palette is displayed, because RecordOf finds the window
  // through this pointer when events and hook messages arrive.
  SetPaletteUserDataQk(p, w);
  w->palette = p;
  w->gadget = FindItemQk(GADGET_DISPLAY);
  // DrawImage picks its frame from this value, so a palette rebuilt for full screen comes up on
  // the frame shown before.
  if (w->gadget) w->gadget->value = w->time;
  const TagItem showTags[] = {{QK_TAG_WINDOW_KIND, QK_WIN_DOCUMENT},
                              {QK_TAG_WINDOW_STYLE, style},
                              {QK_TAG_X, (uintptr_t)(intptr_t)x},
                              {QK_TAG_Y, (uintptr_t)(intptr_t)y},
                              {QK_TAG_MARGIN, 0},
                              {QK_TAG_MIN_WIDTH, 64},
                              {QK_TAG_MIN_HEIGHT, 64},
                              {TAG_DONE, 0}};
  DisplayPaletteQk(showTags);
  return true;
}

// Closes the window's palette without its close event freeing the record.
void DropPalette(RamPlayerWindow* w) {
  QkPalette* p = w->palette;
  if (!p) return;
  // Both user data pointers are cleared before closing: RamWindowEvent then finds no record to
  // free, and the gadget hook ignores late messages. OnPalette needs w->palette, so the fields are
  // reset after it has run.
  SetPaletteUserDataQk(p, nullptr);
  OnPalette(w, [] {
    const TagItem tags[] = {{QK_TAG_USER_DATA, 0}, {TAG_DONE, 0}};
    ModifyItemQk(GADGET_DISPLAY, tags);
  });
  w->palette = nullptr;
  w->gadget = nullptr;
  if (RamPlayerActive == w) RamPlayerActive = nullptr;
  ClosePaletteQk(p);
}

void ReplacePalette(RamPlayerWindow* w, LONG gw, LONG gh, ULONG style, LONG x, LONG y) {
  DropPalette(w);
  if (BuildPalette(w, gw, gh, style, x, y)) {
    RamWindowRedraw(w);
    // DropPalette cleared RamPlayerActive if this window was the active one; the activated event
    // sets it again.
    ActivatePaletteQk(w->palette, 1);
  }
}

RamPlayerWindow* RecordOf(QkPalette* p) { return p ? static_cast<RamPlayerWindow*>(PaletteUserDataQk(p)) : nullptr; }

void ShowPixelUnder(RamPlayerWindow* w, LONG x, LONG y) {
  if (!RamPlayerActive) return;
  // The coordinates are shown even when the pointer is outside the image; the colour needs a pixel
  // inside it, and the bounds test below keeps the read within the bitmap.
  ViewServices.ShowCoordinatesXY(x, y);
  if (x < 0 || y < 0 || x >= ImageW(w) || y >= ImageH(w)) return;
  QkRamFrame* f = FrameOf(w, w->clip, (LONG)std::trunc(w->time));
  if (!f || !f->bitmap) return;
  const QkNativeBitmap* b = f->bitmap;
  const UBYTE* p = b->base + (size_t)y * b->rowBytes + (size_t)x * b->bytesPerPixel;
  LONG r, g, bl;
  if (b->depth == 16) {
    // Low byte first, five bits per channel. Each is shifted up by 3, so a full channel of 31
    // shows as 248 of 255.
    const unsigned v = p[0] | (unsigned)p[1] << 8;
    r = ((v >> 10) & 31) << 3, g = ((v >> 5) & 31) << 3, bl = (v & 31) << 3;
  } else {
    r = p[2], g = p[1], bl = p[0];
  }
  const QkFloatRGB pixel{r / 255.0, g / 255.0, bl / 255.0, 1.0};
  ViewServices.ShowCoordinatesPixel(&pixel);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Geometry

void ClampScroll(RamPlayerWindow* w) {
  if (!w || !(w->zoom > 0)) return;
  // The view's size in image pixels. An image 800 wide in a gadget 400 wide at zoom 2 shows 200
  // columns, so a scroll of 700 is pulled back to 600.
  const double vw = GadgetW(w) / w->zoom, vh = GadgetH(w) / w->zoom;
  if (w->scrollX + vw > ImageW(w)) w->scrollX = (LONG)std::trunc(ImageW(w) - vw);
  if (w->scrollY + vh > ImageH(w)) w->scrollY = (LONG)std::trunc(ImageH(w) - vh);
  // The lower limit comes last: when the view is larger than the image, the step above gives a
  // negative scroll, which has to end at 0 for the margins to centre the image.
  w->scrollX = std::max<LONG>(0, w->scrollX);
  w->scrollY = std::max<LONG>(0, w->scrollY);
  Margins(w);
}

// Takes off the margin, divides by the zoom and adds the scroll. With margin 0, zoom 2 and scrollX
// 30, view column 100 is image column 80.
void ViewToImage(const RamPlayerWindow* w, LONG* x, LONG* y) {
  if (!w || !(w->zoom > 0)) return;
  if (x) *x = (LONG)std::trunc((*x - w->marginX) / w->zoom + w->scrollX);
  if (y) *y = (LONG)std::trunc((*y - w->marginY) / w->zoom + w->scrollY);
}

void RamWindowTitle(const char* name, double zoom, char* out, size_t size) {
  // The added 0.005 rounds to two decimals. Zoom 2/3 gives 66.67 and prints as 66.67%; zoom 1
  // gives 100.005, whose hundredths truncate to 0, so it prints as 100%.
  const double v = zoom * 100 + 0.005;
  const long p = (long)std::trunc(v);
  const long h = (long)std::trunc((v - p) * 100);
  if (h) snprintf(out, size, "%s (RAM, %ld.%02ld%%)", name ? name : "", p, h);
  else snprintf(out, size, "%s (RAM, %ld%%)", name ? name : "", p);
}

void CascadePosition(LONG* x, LONG* y, LONG width, LONG height) { CascadeWindowPosition(x, y, width, height); }

void RamWindowRedraw(RamPlayerWindow* w) {
  if (!w || !w->palette) return;
  // Goes first because the margins, scroll bars and drawing that follow all read the scroll and
  // margins it settles.
  ClampScroll(w);
  EraseMargins(w);
  SetScrollBars(w);
  RedrawGadget(w);
  char title[1200];
  RamWindowTitle(w->node.ln_Name, w->zoom, title, sizeof title);
  SetPaletteNameQk(w->palette, title);
}

LONG OpenRamPlayerWindowPalette(RamPlayerWindow* w) {
  LONG x = 0, y = 0;
  // The image size is enlarged here because CascadePosition expects the outer size of the window.
  CascadePosition(&x, &y, ImageW(w) + 20, ImageH(w) + 36);
  return BuildPalette(w, ImageW(w), ImageH(w), QK_STYLE_DOCUMENT, x, y) ? 1 : 0;
}

void FreeRamWindowPalette(RamPlayerWindow* w) { DropPalette(w); }

// ---------------------------------------------------------------------------------------
// Zoom

namespace {

// Steps through 1/32 .. 1/3, 1/2, 2/3, 1, 2, 3 .. 32. A zoom between steps, as ZoomToFit can
// leave, goes to a neighbouring step: 2.7 zooms in to 3.
double ZoomStep(double zoom, bool in) {
  const double t = std::trunc(zoom);
  if (in) {
    if (t >= 1) return std::min(32.0, t + 1);
    // Below 1 the step is found from the reciprocal: 1/3 gives n = 3 and goes to 1/2, 1/2 gives n
    // = 2 and goes to 2/3, and 2/3 gives n = 1 and goes to 1.
    const LONG n = (LONG)std::trunc(1 / zoom);
    if (n == 2) return 2.0 / 3.0;
    return n <= 1 ? 1.0 : 1.0 / (n - 1);
  }
  double z;
  if (t == 1) z = 2.0 / 3.0;
  else if (t > 1) z = t - 1;
  else z = 1.0 / (1 + std::trunc(1 / zoom));
  return std::max(z, 1.0 / 32);
}

void Zoom(double x, double y, LONG resize, bool in) {
  RamPlayerWindow* w = RamPlayerActive;
  if (!w || !w->gadget) return;
  const LONG gw = GadgetW(w), gh = GadgetH(w);
  LONG cx = gw / 2, cy = gh / 2;
  // The image pixel at the view's centre, worked out while the old zoom and scroll still hold. It
  // replaces a coordinate that is zero or negative.
  ViewToImage(w, &cx, &cy);
  const double oldZoom = w->zoom;
  const LONG oldX = w->scrollX, oldY = w->scrollY;
  w->zoom = ZoomStep(w->zoom, in);
  if (x <= 0) x = cx;
  if (y <= 0) y = cy;
  // Puts the chosen image point in the middle of the view at the new zoom; RamWindowRedraw then
  // clamps the scroll.
  w->scrollX = (LONG)std::trunc(x - gw / w->zoom * 0.5);
  w->scrollY = (LONG)std::trunc(y - gh / w->zoom * 0.5);
  // The window follows the zoom if it was showing exactly the whole image, unscrolled, before the
  // step. A window the user sized differently keeps its size.
  if (resize == 1 && oldX == 0 && oldY == 0 && gw == Ceil(ImageW(w) * oldZoom) && gh == Ceil(ImageH(w) * oldZoom))
    RamPlayer::FitWindow();
  RamWindowRedraw(w);
}

}  // namespace

void RamPlayer::ZoomIn(double x, double y, LONG resize) { Zoom(x, y, resize, true); }
void RamPlayer::ZoomOut(double x, double y, LONG resize) { Zoom(x, y, resize, false); }

void RamPlayer::ZoomToRect(LONG x0, LONG y0, LONG x1, LONG y1) {
  RamPlayerWindow* w = RamPlayerActive;
  if (!w || !w->gadget) return;
  if (x0 > x1) std::swap(x0, x1);
  if (y0 > y1) std::swap(y0, y1);
  const LONG W = ImageW(w), H = ImageH(w);
  x0 = std::max<LONG>(x0, 0), y0 = std::max<LONG>(y0, 0);
  x1 = std::min(x1, W), y1 = std::min(y1, H);
  const LONG rw = x1 - x0, rh = y1 - y0;
  if (rw <= 0 || rh <= 0) return;
  const double gw = GadgetW(w), gh = GadgetH(w);
  // The tighter axis decides. A rectangle 100 by 50 in a gadget 400 by 300 allows 4 and 6, so the
  // zoom becomes 4.
  w->zoom = std::min(32.0, std::min(gw / rw, gh / rh));
  const double vw = std::min(gw / w->zoom, (double)W), vh = std::min(gh / w->zoom, (double)H);
  // Centres the rectangle on the axis with room to spare. In that example the view is 75 rows
  // high, so a rectangle starting at row 100 gets scrollY 100 - 25 / 2 = 88.
  w->scrollX = std::max<LONG>(0, x0 - (LONG)std::trunc(vw - rw) / 2);
  w->scrollY = std::max<LONG>(0, y0 - (LONG)std::trunc(vh - rh) / 2);
  // Rounds up, except that a rounding error just above a whole number does not add a pixel.
  const LONG cw = (LONG)std::trunc(vw + 0.9999999999), ch = (LONG)std::trunc(vh + 0.9999999999);
  if (cw + w->scrollX > W) w->scrollX = std::max<LONG>(0, W - cw);
  if (ch + w->scrollY > H) w->scrollY = std::max<LONG>(0, H - ch);
  RamWindowRedraw(w);
}

void RamPlayer::FitWindow() {
  RamPlayerWindow* w = RamPlayerActive;
  if (!w || !w->palette) return;
  LONG sw = 0, sh = 0;
  Screen(&sw, &sh);
  const LONG width = Ceil(ImageW(w) * w->zoom), height = Ceil(ImageH(w) * w->zoom);
  // The window is resized only if it stays at least 180 pixels smaller than the screen both ways:
  // on 1920 by 1080, up to 1740 by 900. Otherwise size and scroll stay as they are.
  if (width > sw - 180 || height > sh - 180) return;
  w->scrollX = w->scrollY = 0;
  ResizePaletteQk(w->palette, width, height);
}

void RamPlayer::ZoomToFit() {
  RamPlayerWindow* w = RamPlayerActive;
  if (!w || !w->gadget || ImageW(w) <= 0 || ImageH(w) <= 0) return;
  // The smaller ratio shows the whole image: 1920 by 1080 in a gadget 960 by 600 gives 0.5,
  // leaving margins of 30 rows above and below.
  const double z = std::min((double)GadgetW(w) / ImageW(w), (double)GadgetH(w) / ImageH(w));
  w->zoom = std::max(1.0 / 32, std::min(32.0, z));
  w->scrollX = w->scrollY = 0;
  RamWindowRedraw(w);
}

void RamPlayer::EnterFullScreen() {
  // The record is kept in w because ReplacePalette clears RamPlayerActive on the way.
  RamPlayerWindow* w = RamPlayerActive;
  if (!w || w->fullScreen) return;
  LONG sw = 0, sh = 0;
  Screen(&sw, &sh);
  ReplacePalette(w, sw, sh, QK_STYLE_BORDERLESS, 0, 0);
  w->fullScreen = 1;
}

void RamPlayer::LeaveFullScreen() {
  RamPlayerWindow* w = RamPlayerActive;
  if (!w || !w->fullScreen) return;
  LONG sw = 0, sh = 0;
  Screen(&sw, &sh);
  const LONG gw = std::max<LONG>(1, (LONG)std::trunc(ImageW(w) * w->zoom));
  const LONG gh = std::max<LONG>(1, (LONG)std::trunc(ImageH(w) * w->zoom));
  // Centred on the screen, but never higher than row 40. An image wider than the screen gets a
  // negative x.
  ReplacePalette(w, gw, gh, QK_STYLE_DOCUMENT, (sw - gw) / 2, std::max<LONG>((sh - gh) / 2, 40));
  w->fullScreen = 0;
}

LONG RamPlayer::ActiveIsFullScreen() { return RamPlayerActive ? RamPlayerActive->fullScreen : 0; }

void RamPlayer::ActivateWindow(RamPlayerWindow* w) {
  if (w && w->palette) ActivatePaletteQk(w->palette, 1);
}

// ---------------------------------------------------------------------------------------
// Events

intptr_t RamWindowEvent(QkEvent* e) {
  RamPlayerWindow* w = RecordOf(e ? e->window : nullptr);
  // A close request that finds no record still returns 1, the same as a handled one.
  if (!w || e->type < 6 || e->type > 23) return e && e->type == QK_EV_CLOSE_REQUEST ? 1 : 0;
  switch (e->type) {
    case QK_EV_CLOSED:
      // The palette's last messages find no record.
      SetPaletteUserDataQk(e->window, nullptr);
      if (w->gadget) w->gadget->userData = nullptr;
      w->palette = nullptr;
      w->gadget = nullptr;
      // The palette pointers are cleared first, so that freeing does not try to close a palette
      // that is already closing. The record is gone after this call and w must not be used.
      FreeRamPlayerWindow(w);
      RunTransportCommand(TRANSPORT_STOP);
      DocumentServices.RebuildWindowMenu();
      break;
    case QK_EV_PALETTE_CLICK: SetEditTarget(nullptr); break;
    case QK_EV_ACTIVATED: {
      // A RAM window and a document are not current together: this one becomes active and the
      // current document and its window are cleared before the listeners run.
      RamPlayerActive = w;
      ViewServices.SetEffectPalettesShown(0);
      CurrentDocument = nullptr;
      CurrentDocumentWindow = nullptr;
      const ULONG saved = OptionFlags;
      // The flag is meant for this dispatch alone, so the changes are dispatched at once and the
      // options put back afterwards.
      OptionFlags |= OPT_PLAY_UPDATE_UI;
      PostChange(0x140000);
      DispatchChanges();
      OptionFlags = saved;
      break;
    }
    case QK_EV_DEACTIVATED:
      // Another window may have been activated before this event arrives; its claim must not be
      // cleared.
      if (RamPlayerActive == w) RamPlayerActive = nullptr;
      PostChange(CHANGE_OBJECT_DATA);
      break;
    case QK_EV_HSCROLL:
    case QK_EV_VSCROLL:
      (e->type == QK_EV_HSCROLL ? w->scrollX : w->scrollY) = (LONG)(intptr_t)e->value;
      ClampScroll(w);
      RedrawGadget(w);
      break;
    case QK_EV_CLOSE_REQUEST:
      if (e->qualifier & QK_QUAL_ALT) {
        e->result = CloseAllDocuments(nullptr);
      } else {
        QkPalette* p = w->palette;
        // Closing leads to the closed event, which frees the record, so nothing may read w after
        // this line. With Alt held, the request goes to all documents instead.
        ClosePaletteQk(p);
        e->result = 1;
      }
      return 1;
    case QK_EV_ZOOM: {
      RamPlayerWindow* saved = RamPlayerActive;
      // FitWindow works on the active window, which need not be the one whose zoom box was
      // clicked.
      RamPlayerActive = w;
      RamPlayer::FitWindow();
      RamPlayerActive = saved;
      break;
    }
    default: break;
  }
  return 0;
}

void DrawMarquee(RamPlayerWindow* w, LONG x0, LONG y0, LONG x1, LONG y1) {
  if (!w || !w->gadget) return;
  if (x0 > x1) std::swap(x0, x1);
  if (y0 > y1) std::swap(y0, y1);
  if (x0 == x1 || y0 == y1) return;
  QkDrawInfo* info = DrawBeginQk(w->gadget);
  if (!info) return;
  auto flip = [&](LONG x, LONG y) {
    const LONG rgb = ReadDrawPixelQk(info, x, y);
    // A negative value means no colour was read there, and the pixel is skipped.
    if (rgb < 0) return;
    // The threshold falls between channel sums of 382 and 383: grey 127 sums to 381 and gets
    // white, grey 128 sums to 384 and gets black. Drawing twice does not restore the picture, so
    // an old marquee has to be wiped by a redraw.
    const LONG sum = (((rgb >> 16) & 0xFF) + ((rgb >> 8) & 0xFF) + (rgb & 0xFF)) * 0x101;
    SetPenQk(info, QK_PEN_RGB | (sum < 0x18000 ? 0xFFFFFFu : 0u));
    FillRectQk(info, x, y, 1, 1);
  };
  // Bit 1 of the counter makes the dashes: two pixels drawn, two left out.
  LONG n = 0;
  for (LONG x = x0; x < x1; ++x, ++n)
    if (!(n & 2)) flip(x, y0), flip(x, y1);
  n = 0;
  // Starts one row down so that the corner already drawn by the horizontal pass is not read back
  // and flipped again.
  for (LONG y = y0 + 1; y < y1; ++y, ++n)
    if (!(n & 2)) flip(x0, y), flip(x1, y);
  DrawEndQk(info);
}

intptr_t RamWindowGadgetHook(QkHookMessage* m) {
  if (!m || !m->item) return 1;
  RamPlayerWindow* w = RecordOf(m->item->palette);
  // Palette and gadget must both still point to the record; DropPalette clears the two, which
  // silences messages from a closing window.
  if (!w || m->item->userData != w) return 1;
  // Meta or Shift turns a drag into moving the split, provided the window has a second clip.
  const bool compare = w->second && (m->qualifier & (QK_QUAL_META | QK_QUAL_SHIFT));
  switch (m->message) {
    case QK_MSG_RESIZE:
      ClampScroll(w);
      EraseMargins(w);
      gDrag.marquee = false;
      break;
    case QK_MSG_DRAW:
    case QK_MSG_REDRAW: DrawImage(w); break;
    case QK_MSG_VALUE_SET:
      // The value comes as an integer: the window's own time is the exact one.
      m->item->value = w->time;
      m->item->intValue = (LONG)w->time;
      DrawImage(w);
      return 1;
    case QK_MSG_PRESS:
      gDrag.pressed = true;
      gDrag.pressX = m->x, gDrag.pressY = m->y;
      gDrag.scrollX = w->scrollX, gDrag.scrollY = w->scrollY;
      // Scrubbing uses just the relative movement in m->dx, so the pointer's own position does not
      // matter. A split drag needs the real position and keeps normal moves.
      if (RamPlayer::ToolMode == 0 && !compare) {
        InfiniteMouseMovesQk(1);
        gDrag.infinite = true;
      }
      break;
    case QK_MSG_RELEASE: {
      // Comes before any way out of this case, so the mouse mode is restored whichever tool was in
      // use.
      if (gDrag.infinite) InfiniteMouseMovesQk(0);
      gDrag.infinite = false;
      gDrag.pressed = false;
      if (gDrag.split) {
        gDrag.split = false;
        break;
      }
      if (RamPlayer::ToolMode == 1) {
        // The zoom commands work on the active window, so this one stands in for the call. If no
        // window was active before, it stays active.
        RamPlayerWindow* saved = RamPlayerActive;
        RamPlayerActive = w;
        LONG x = m->x, y = m->y;
        ViewToImage(w, &x, &y);
        // A drag zooms to the marquee, an Alt click zooms out and a plain click zooms in around
        // the clicked pixel. Both corners are converted before the zoom changes the geometry.
        if (m->qualifier & QK_QUAL_DRAG) {
          LONG px = gDrag.pressX, py = gDrag.pressY;
          ViewToImage(w, &px, &py);
          RamPlayer::ZoomToRect(px, py, x, y);
        } else if (m->qualifier & QK_QUAL_ALT) {
          RamPlayer::ZoomOut(x, y, 0);
        } else {
          RamPlayer::ZoomIn(x, y, 0);
        }
        RamPlayerActive = saved ? saved : RamPlayerActive;
        EraseMargins(w);
      }
      break;
    }
    case QK_MSG_MOVE: {
      if (!gDrag.pressed) {
        const LONG mode = RamPlayer::ToolMode;
        // With the magnifier, Alt switches the cursor because an Alt click zooms out.
        SetGadgetCursorQk(m->item, mode == 2 ? 1070 : mode == 1 ? ((m->qualifier & QK_QUAL_ALT) ? 1090 : 1080) : 1);
        LONG x = m->x, y = m->y;
        ViewToImage(w, &x, &y);
        ShowPixelUnder(w, x, y);
        break;
      }
      if (compare) {
        LONG x = m->x, y = m->y;
        ViewToImage(w, &x, &y);
        // Shift wins when Meta is held too. The position may equal the image size: a split at 0
        // shows the second clip alone, one at the full width or height the main clip alone.
        if (m->qualifier & QK_QUAL_SHIFT) {
          w->splitMode = 1;
          w->splitX = std::clamp<LONG>(x, 0, ImageW(w));
        } else {
          w->splitMode = 2;
          w->splitY = std::clamp<LONG>(y, 0, ImageH(w));
        }
        if (!RamPlayer::Playing) DrawImage(w);
        // Tells the release that this drag is finished, so the magnifier does not zoom as well.
        gDrag.split = true;
        break;
      }
      if (RamPlayer::ToolMode == 1 && (m->qualifier & QK_QUAL_DRAG)) {
        // The redraw wipes the previous rectangle. The flag is set after drawing the new one,
        // since DrawImage clears it.
        if (gDrag.marquee) RamWindowRedraw(w);
        DrawMarquee(w, gDrag.pressX, gDrag.pressY, m->x, m->y);
        gDrag.marquee = true;
      } else if (RamPlayer::ToolMode == 2) {
        // The image follows the pointer: at zoom 2, a press at 100 moved to 140 takes a starting
        // scroll of 50 to 30.
        w->scrollX = (LONG)std::trunc(gDrag.scrollX - (m->x - gDrag.pressX) / w->zoom);
        w->scrollY = (LONG)std::trunc(gDrag.scrollY - (m->y - gDrag.pressY) / w->zoom);
        ClampScroll(w);
        SetScrollBars(w);
        if (!RamPlayer::Playing) DrawImage(w);
      } else if (RamPlayer::ToolMode == 0 && !RamPlayer::Playing) {
        // One pixel of movement is one frame, held within the clip: at frame 7 of 10, a move of 5
        // stops at 9. The inner maximum keeps the upper limit from going below 0 for an empty
        // clip, as std::clamp requires.
        const double v = std::clamp(m->item->value + m->dx, 0.0, std::max<double>(0, w->frameCount - 1));
        m->item->value = v;
        m->item->intValue = (LONG)v;
        // Gadget value and window time must stay equal, since drawing reads one and the pixel
        // readout the other. The time is stored before the change is dispatched so that listeners
        // read the new one.
        w->time = v;
        w->timeChanged = 1;
        DrawImage(w);
        PostChange(CHANGE_CURRENT_TIME);
        DispatchChanges();
      }
      break;
    }
    default: break;
  }
  return 1;
}
