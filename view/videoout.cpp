/*
 * Mirrors a frame on a memory-mapped video board and draws a small cross there for the pointer.
 * The constructor finds, opens, maps and clears the board; if finding or opening fails, device
 * stays null and the public drawing calls return at once. PutImage centres the frame and keeps its
 * origin in imageX and imageY, which DrawCursor adds to place the cross. The cross covers pixels
 * kept in saved, so PutImage, Clear and DrawCursor call RestoreCursor before they write.
 */
#include "view/videoout.h"

#include <algorithm>
#include <cstring>

#include "document/document.h"

VideoOutputDevice* VideoOutput = nullptr;

int FindDigiSuiteDevice(char* path, LONG size) { return FindVideoBoardQk(path, size); }

DigiSuiteOutput::DigiSuiteOutput() {
  char path[256];
  if (!FindDigiSuiteDevice(path, sizeof path)) {
    UserMessageQk("Can't locate the DigiSuite Framebuffer!");
    failed = 1;
    return;
  }
  device = OpenVideoBoardQk(path);
  if (!device) {
    UserMessageQk("Can't open the DigiSuite Framebuffer!");
    failed = 1;
    return;
  }
  MapVideoBoardQk(device, &mapping);
  Clear();
}

DigiSuiteOutput::~DigiSuiteOutput() {
  if (!device) return;
  // The output is blanked while the board is still mapped and open; unmapping and closing follow.
  Clear();
  UnmapVideoBoardQk(device, &mapping);
  CloseVideoBoardQk(device);
  device = nullptr;
}

ULONG* DigiSuiteOutput::Pixel(LONG x, LONG y) const {
  // The pitch is added to a ULONG pointer, so it counts pixels, not bytes.
  return reinterpret_cast<ULONG*>(mapping.address) + (size_t)y * mapping.pitch + (size_t)x;
}

void DigiSuiteOutput::Show(LONG x, LONG y, LONG width, LONG height) {
  ShowVideoBoardQk(device, x, y, width, height);
}

void DigiSuiteOutput::PutImage(const QkBitmap* frame, const QkRect* rect) {
  if (!device || !mapping.address || !frame || !frame->base || frame->depth != 32) return;
  // If the cross stayed, its saved pixels would belong to the old picture and a later restore
  // would paint them into the new one. The caller has to draw the cross again afterwards.
  RestoreCursor();
  const LONG deviceW = (LONG)mapping.width, deviceH = (LONG)mapping.height;
  // On a board 720 wide, a frame 640 wide starts at 40; one 800 wide starts at 0 and loses its
  // right part in the clipping below.
  const LONG ox = std::max<LONG>(0, (deviceW - frame->width) / 2);
  const LONG oy = std::max<LONG>(0, (deviceH - frame->height) / 2);
  // A smaller picture than the last leaves a border of the old one unless cleared.
  if (ox > imageX || oy > imageY) Clear();
  QkRect r = rect ? *rect : QkRect{0, 0, frame->width, frame->height};
  // Only what the frame holds.
  if (r.x < 0) r.width += r.x, r.x = 0;
  // A rectangle starting at -5 with height 20 becomes 0 with height 15. Sizes may end up zero or
  // negative, in which case the loops and the final Show do nothing.
  if (r.y < 0) r.height += r.y, r.y = 0;
  r.width = std::min(r.width, frame->width - r.x);
  r.height = std::min(r.height, frame->height - r.y);
  if (ox + r.x + r.width > deviceW) r.width = deviceW - r.x - ox;
  if (oy + r.y + r.height > deviceH) r.height = deviceH - r.y - oy;
  for (LONG j = 0; j < r.height; ++j) {
    const UBYTE* from = frame->base + (size_t)(r.y + j) * frame->rowBytes + (size_t)r.x * 4;
    auto* to = reinterpret_cast<UBYTE*>(Pixel(ox + r.x, oy + r.y + j));
    for (LONG i = 0; i < r.width; ++i, from += 4, to += 4) {
      // A, R, G, B in the frame; B, G, R, A on the board.
      to[0] = from[3];
      to[1] = from[2];
      to[2] = from[1];
      to[3] = from[0];
    }
  }
  imageX = ox;
  imageY = oy;
  if (r.width > 0 && r.height > 0) Show(ox + r.x, oy + r.y, r.width, r.height);
}

void DigiSuiteOutput::Clear() {
  if (!device) return;
  RestoreCursor();
  ClearVideoBoardQk(device, 0, (LONG)mapping.width - 1, (LONG)mapping.height - 1);
  ClearVideoBoardQk(device, 1, (LONG)mapping.width - 1, (LONG)mapping.height - 1);
  Show(0, 0, (LONG)mapping.width, (LONG)mapping.height);
}

namespace {

// The cross's pixels in drawing order: its row, then its column without the centre; only
// those on the device.
template <class F>
void CrossPixels(LONG cx, LONG cy, LONG width, LONG height, F f) {
  // At most 13 + 12 = 25 pixels, which fits in saved. The centre is left out of the column because
  // a second visit would save the already inverted pixel, and restoring would leave that behind.
  if (cy >= 0 && cy < height)
    for (LONG x = cx - 6; x <= cx + 6; ++x)
      if (x >= 0 && x < width) f(x, cy);
  if (cx >= 0 && cx < width)
    for (LONG y = cy - 6; y <= cy + 6; ++y)
      if (y != cy && y >= 0 && y < height) f(cx, y);
}

}  // namespace

void DigiSuiteOutput::DrawCursor(LONG x, LONG y) {
  if (!device || !mapping.address) return;
  RestoreCursor();
  const LONG cx = x + imageX, cy = y + imageY;
  LONG n = 0;
  LONG left = cx, right = cx, top = cy, bottom = cy;
  CrossPixels(cx, cy, (LONG)mapping.width, (LONG)mapping.height, [&](LONG px, LONG py) {
    // White, 0x00FFFFFF, turns into 0xFF0000FF and black, 0, into 0xFFFFFFFF.
    ULONG* p = Pixel(px, py);
    saved[n++] = *p;
    // Inverted, with its blue byte full: it shows on any picture.
    *p = ~*p | 0xFFu;
    left = std::min(left, px), right = std::max(right, px), top = std::min(top, py), bottom = std::max(bottom, py);
  });
  cursorX = cx;
  cursorY = cy;
  crossShown = true;
  if (n) Show(left, top, right - left + 1, bottom - top + 1);
}

void DigiSuiteOutput::RestoreCursor() {
  if (!device || !mapping.address || !crossShown) return;
  LONG n = 0;
  LONG left = cursorX, right = cursorX, top = cursorY, bottom = cursorY;
  // The same centre and board size give the same pixel order as in DrawCursor, so the running
  // index matches each saved value to its place.
  CrossPixels(cursorX, cursorY, (LONG)mapping.width, (LONG)mapping.height, [&](LONG px, LONG py) {
    *Pixel(px, py) = saved[n++];
    left = std::min(left, px), right = std::max(right, px), top = std::min(top, py), bottom = std::max(bottom, py);
  });
  cursorX = -1;
  crossShown = false;
  if (n) Show(left, top, right - left + 1, bottom - top + 1);
}

VideoOutputDevice* CreateVideoOutputDevice() { return new DigiSuiteOutput(); }

void ShowCurrentFrameOnVideoOutput() {
  Document* d = CurrentDocument;
  if (VideoOutput && d && d->currentFrameBuffer) VideoOutput->PutImage(d->currentFrameBuffer->frame, nullptr);
}
