/*
 * Shows a picture in a borderless bar while a job runs, and the same kind of picture in a modal
 * About window with scrolling credits. Both windows use one palette id and one custom gadget,
 * numbered 1, whose hook paints the picture and the version text. Credits are drawn into the About
 * bitmap itself, on idle events, and the gadget is then updated. The scroll position and delay are
 * globals that are reset when the window is shown, while the rest of the About state lives in a
 * record on the opener's stack.
 */
#include "splash.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "globals.h"
#include "startup.h"

// Holds the latest status text, cut to 1023 characters, even when no splash palette was there to
// draw it.
char SplashText[1024];
// Picture y of the first credits line drawn; it goes negative as lines leave the top of the band.
LONG AboutScrollY = 0;
// Counts idle events only once scrolling is on, so the delay runs from the click that starts it.
LONG AboutIdleTicks = 0;

namespace {

const char* const kVersionText = "v2.0";

// Interface colour-table entries.
const ULONG kPaletteBackground = 13, kStatusBackground = 17, kStatusText = 18, kPictureText = 21;

const LONG kStatusX = 20, kStatusY = 221, kStatusWidth = 360, kStatusHeight = 15;

// The About picture's scroll band.
const LONG kBandX = 10, kBandY = 125, kBandWidth = 400, kBandHeight = 120;
// The reach is exclusive: x 359 to 385 and y 17 to 43 hit the spot.
const LONG kHotSpotX = 372, kHotSpotY = 30, kHotSpotReach = 14;
// 245 is the band's bottom edge (125 + 120). 113 is one 12-pixel line above its top, so a line
// sliding out is still drawn, clipped, until it has wholly left.
const LONG kScrollStart = 245, kScrollTopLimit = 113, kLineStep = 12, kScrollStep = 2, kScrollDelay = 20;
const ULONG kBandColor = 0x000847, kCreditsColor = 0x00ABFF;

QkNativeBitmap* gSplashPicture = nullptr;

LONG Clamp(LONG v, LONG lo, LONG hi) { return v < lo ? lo : v > hi ? hi : v; }

// Copies a rectangle between native bitmaps of one depth, clipped to both.
void CopyNativeRect(const QkNativeBitmap* from, LONG fx, LONG fy, QkNativeBitmap* to, LONG tx, LONG ty, LONG w,
                    LONG h) {
  // Rows are copied as raw bytes with no pixel conversion, so the depths must match.
  if (!from || !to || from->depth != to->depth) return;
  for (LONG row = 0; row < h; ++row) {
    LONG sy = fy + row, dy = ty + row;
    if (sy < 0 || dy < 0 || sy >= from->height || dy >= to->height) continue;
    // x0 and x1 are offsets into the rectangle, shared by source and target, so trimming for one
    // bitmap keeps the other aligned. With fx = -5, copying starts at offset 5 in both.
    LONG x0 = 0, x1 = w;
    if (fx + x0 < 0) x0 = -fx;
    if (tx + x0 < 0) x0 = -tx;
    if (fx + x1 > from->width) x1 = from->width - fx;
    if (tx + x1 > to->width) x1 = to->width - tx;
    if (x1 <= x0) continue;
    memcpy(to->base + (size_t)dy * to->rowBytes + (size_t)(tx + x0) * to->bytesPerPixel,
           from->base + (size_t)sy * from->rowBytes + (size_t)(fx + x0) * from->bytesPerPixel,
           (size_t)(x1 - x0) * from->bytesPerPixel);
  }
}

void DrawPictureWithVersion(QkItem* item, QkNativeBitmap* picture, LONG versionY) {
  QkDrawInfo* info = DrawBeginQk(item);
  if (!info) return;
  DrawBitmapQk(info, picture, 0, 0);
  SetTextTransparentQk(info, 1);
  SetPenQk(info, kPictureText);
  DrawTextQk(info, kVersionText, 362, versionY);
  DrawEndQk(info);
}

intptr_t AboutGadgetHook(QkHookMessage* message) {
  if (message->message == QK_MSG_DRAW || message->message == QK_MSG_REDRAW) {
    auto* record = static_cast<AboutRecord*>(message->item->userData);
    if (record && record->picture) DrawPictureWithVersion(message->item, record->picture, 50);
  }
  return 1;
}

// Draws the credits into the picture's band from the scroll position down; lines wrap
// around so the text loops.
void DrawCredits(AboutRecord* record) {
  // Wipes the previous frame's text; without it, each step would smear over the last.
  CopyNativeRect(record->savedArea, 0, 0, record->picture, kBandX, kBandY, kBandWidth, kBandHeight);
  const char* text = record->credits;
  if (!text || !*text) return;
  QkDrawInfo* info = DrawBeginNativeQk(record->picture);
  if (!info) return;
  ClipRectQk(info, kBandX, kBandY, kBandWidth, kBandHeight);
  SetTextTransparentQk(info, 1);
  SetPenQk(info, QK_PEN_RGB | kCreditsColor);
  const char* line = text;
  for (LONG y = AboutScrollY; y < kScrollStart; y += kLineStep) {
    // At the end of the text the next copy starts at this y. Once that y is above the band, the
    // first copy is out of sight and the scroll position jumps to the new one. With 30 lines (360
    // pixels), a position of -249 ends at 111 and becomes 111, so the position never runs away
    // downwards and the picture doesn't jump.
    if (!*line) {
      line = text;
      if (y < kScrollTopLimit) AboutScrollY = y;
    }
    const char* end = strchr(line, '\n');
    size_t n = end ? (size_t)(end - line) : strlen(line);
    if (y > kScrollTopLimit) {
      char buffer[256];
      snprintf(buffer, sizeof buffer, "%.*s", (int)(n < 255 ? n : 255), line);
      DrawTextQk(info, buffer, kBandX, y);
    }
    line = end ? end + 1 : line + n;
  }
  DrawEndQk(info);
}

// Fills the saved area too, because DrawCredits restores the band from it before each frame; the
// text then scrolls over plain colour instead of the original picture.
void StartCreditsScroll(AboutRecord* record) {
  FillNativeBitmapRect(record->savedArea, 0, 0, record->savedArea->width, record->savedArea->height, kBandColor);
  FillNativeBitmapRect(record->picture, 0, kBandY, record->picture->width, kBandHeight, kBandColor);
  record->scrolling = 1;
}

// The first 20 idle events after scrolling starts only count; the next one moves the text to 243
// and draws it.
void AboutIdle(AboutRecord* record) {
  if (!record->savedArea || !record->scrolling) return;
  if (AboutIdleTicks < kScrollDelay) {
    ++AboutIdleTicks;
    return;
  }
  AboutScrollY -= kScrollStep;
  DrawCredits(record);
  UpdateGadgetQk(1);
}

}  // namespace

void FillNativeBitmapRect(QkNativeBitmap* bitmap, LONG x, LONG y, LONG width, LONG height, ULONG color) {
  if (!bitmap || !bitmap->base) return;
  // Clamping both edges clips the fill: x = -5 with width 20 covers columns 0 to 14. A negative
  // size gives an empty loop.
  LONG x0 = Clamp(x, 0, bitmap->width), x1 = Clamp(x + width, 0, bitmap->width);
  LONG y0 = Clamp(y, 0, bitmap->height), y1 = Clamp(y + height, 0, bitmap->height);
  UBYTE red = (color >> 16) & 0xFF, green = (color >> 8) & 0xFF, blue = color & 0xFF;
  for (LONG row = y0; row < y1; ++row) {
    UBYTE* p = bitmap->base + (size_t)row * bitmap->rowBytes;
    for (LONG col = x0; col < x1; ++col) {
      switch (bitmap->depth) {
        case 16: {
          // Packs 5 bits per channel with red highest: 0x000847 gives green 1 and blue 8, so
          // 0x0028.
          UWORD v = (UWORD)(((red >> 3) << 10) | ((green >> 3) << 5) | (blue >> 3));
          memcpy(p + (size_t)col * 2, &v, 2);
          break;
        }
        case 24:
        case 32: {
          // Bytes go blue, green, red; at 32 bits the fourth byte is left as it was.
          UBYTE* px = p + (size_t)col * (bitmap->depth / 8);
          px[0] = blue;
          px[1] = green;
          px[2] = red;
          break;
        }
        default: return;
      }
    }
  }
}

intptr_t SplashGadgetHook(QkHookMessage* message) {
  if (message->message == QK_MSG_DRAW || message->message == QK_MSG_REDRAW) {
    auto* picture = static_cast<QkNativeBitmap*>(message->item->userData);
    if (picture) DrawPictureWithVersion(message->item, picture, 90);
  }
  return 1;
}

void ShowSplashStatus(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(SplashText, sizeof SplashText, format, args);
  va_end(args);
  // The caller may have another palette current, so it is put back after drawing.
  QkPalette* saved = GetCurrentPaletteQk();
  if (!SetCurrentPaletteQk(PALETTE_SPLASH)) return;
  if (QkDrawInfo* info = DrawBeginQk(FindItemQk(1))) {
    SetBackPenQk(info, kStatusBackground);
    SetPenQk(info, kStatusText);
    SetFontQk(info, QK_FONT_DEFAULT);
    // The erase call is given opposite corners, the clip call below a width and height.
    EraseRectQk(info, kStatusX, kStatusY, kStatusX + kStatusWidth, kStatusY + kStatusHeight);
    ClipRectQk(info, kStatusX, kStatusY, kStatusWidth, kStatusHeight);
    DrawTextQk(info, SplashText, kStatusX, kStatusY);
    DrawEndQk(info);
  }
  SetCurrentPaletteObjQk(saved);
}

// Runs work exactly once, with or without the picture, and returns when it is done.
void RunUnderSplash(void (*work)()) {
  gSplashPicture = GetImageQk(1000);
  if (!gSplashPicture) {
    work();
    return;
  }
  InitPaletteQk();
  InitGroupQk();
  const TagItem gadgetTags[] = {{QK_TAG_WIDTH, (uintptr_t)gSplashPicture->width},
                                {QK_TAG_HEIGHT, (uintptr_t)gSplashPicture->height},
                                {QK_TAG_HOOK, QkTagValue(&SplashGadgetHook)},
                                {QK_TAG_USER_DATA, QkTagValue(gSplashPicture)},
                                {TAG_DONE, 0}};
  AddGadgetQk(1, QK_POS_FIRST, 0, QK_GK_CUSTOM, 0, nullptr, gadgetTags);
  const TagItem groupTags[] = {{QK_TAG_MARGIN, 0}, {TAG_DONE, 0}};
  EndGroupQk(0, QK_POS_FIRST, 0, nullptr, groupTags);
  EndPaletteQk(PALETTE_SPLASH, nullptr, nullptr);

  ULONG* colors = LibraryEnvironment->colorTable;
  ULONG savedBackground = colors[kPaletteBackground];
  // The colour table is shared, so the changed background stays in force throughout work() and is
  // restored at the end.
  colors[kPaletteBackground] = colors[kStatusBackground];
  const TagItem showTags[] = {{QK_TAG_WINDOW_KIND, QK_WIN_BAR},
                              {QK_TAG_WINDOW_STYLE, QK_STYLE_BORDERLESS},
                              {QK_TAG_MARGIN, 0},
                              {TAG_DONE, 0}};
  DisplayPaletteQk(showTags);
  // Handles pending window events now, since this function runs no event loop while work() is
  // busy.
  DrainWindowEventsQk();

  work();

  // The palette closes before the bitmap is freed, because the gadget's user data points at it.
  ClosePaletteByIdQk(PALETTE_SPLASH);
  FreeBitmapQk(gSplashPicture);
  gSplashPicture = nullptr;
  colors[kPaletteBackground] = savedBackground;
}

void OpenAboutWindow(const char* credits) {
  QkNativeBitmap* picture = GetImageQk(1001);
  // Takes the picture's depth, as CopyNativeRect copies nothing between different depths.
  QkNativeBitmap* saved = picture ? AllocNativeBitmapQk(kBandWidth, kBandHeight, picture->depth) : nullptr;
  if (!picture || !saved) {
    FreeBitmapQk(picture);
    return;
  }
  CopyNativeRect(picture, kBandX, kBandY, saved, 0, 0, kBandWidth, kBandHeight);
  // The gadget and palette keep pointers to this local record, so it and both bitmaps must outlive
  // the modal display call below.
  AboutRecord record{credits, picture, saved, 0};

  InitPaletteQk();
  InitGroupQk();
  const TagItem gadgetTags[] = {{QK_TAG_WIDTH, (uintptr_t)picture->width},
                                {QK_TAG_HEIGHT, (uintptr_t)picture->height},
                                {QK_TAG_HOOK, QkTagValue(&AboutGadgetHook)},
                                {QK_TAG_USER_DATA, QkTagValue(&record)},
                                {TAG_DONE, 0}};
  AddGadgetQk(1, QK_POS_FIRST, 0, QK_GK_CUSTOM, 0, nullptr, gadgetTags);
  const TagItem groupTags[] = {{QK_TAG_MARGIN, 0}, {TAG_DONE, 0}};
  EndGroupQk(0, QK_POS_FIRST, 0, nullptr, groupTags);
  const TagItem endTags[] = {{QK_TAG_CALLBACK, QkTagValue(&AboutWindowCallback)}, {TAG_DONE, 0}};
  QkPalette* palette = EndPaletteQk(PALETTE_SPLASH, nullptr, endTags);
  SetPaletteUserDataQk(palette, &record);

  ULONG* colors = LibraryEnvironment->colorTable;
  ULONG savedBackground = colors[kPaletteBackground];
  const TagItem showTags[] = {{QK_TAG_WINDOW_KIND, QK_WIN_MODAL},
                              {QK_TAG_WINDOW_STYLE, 0x180},
                              {QK_TAG_MARGIN, 0},
                              {TAG_DONE, 0}};
  DisplayPaletteQk(showTags);
  FreeBitmapQk(picture);
  FreeBitmapQk(saved);
  colors[kPaletteBackground] = savedBackground;
}

intptr_t AboutWindowCallback(QkEvent* event) {
  QkPalette* palette = event->window;
  auto* record = static_cast<AboutRecord*>(PaletteUserDataQk(palette));
  if (!record) return 0;
  switch (event->type) {
    case QK_EV_CLICK:
      // A click on the hot spot starts the credits only with Meta or Shift held and otherwise does
      // nothing; a click elsewhere closes the window.
      if (labs(event->x - kHotSpotX) < kHotSpotReach && labs(event->y - kHotSpotY) < kHotSpotReach) {
        if (event->qualifier & (QK_QUAL_META | QK_QUAL_SHIFT)) StartCreditsScroll(record);
      } else {
        ClosePaletteQk(palette);
      }
      return 0;
    case QK_EV_SHOWN:
      AboutScrollY = kScrollStart;
      AboutIdleTicks = 0;
      AboutIdle(record);
      return 0;
    case QK_EV_IDLE:
      AboutIdle(record);
      return 0;
    default: return 0;
  }
}
