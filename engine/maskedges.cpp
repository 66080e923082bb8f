/*
 * Softens stair-step edges in the current document's 8-bit coverage buffer, in place and in one
 * scan from top left to bottom right. For each empty pixel it gathers which of the eight
 * neighbours are exactly 255; two adjoining full sides make a corner, and the diagonals beyond
 * them choose a ramp, a flat 128 or no change. Partial values count as neither empty nor full, so
 * pixels softened earlier in the scan do not set off further corners.
 */
#include "engine/maskedges.h"

#include <algorithm>
#include <vector>

#include "document/document.h"

namespace {

// Gives null unless the buffer has one byte per pixel and a real area, so At can index it
// directly.
QkBitmap* Buffer() {
  Document* d = CurrentDocument;
  if (!d) return nullptr;
  QkBitmap* b = d->coverageBuffer;
  if (!b || !b->base || b->bytesPerPixel != 1 || b->width <= 0 || b->height <= 0) return nullptr;
  return b;
}

inline UBYTE* At(QkBitmap* b, LONG x, LONG y) { return b->base + (size_t)y * b->rowBytes + x; }
inline bool Inside(const QkBitmap* b, LONG x, LONG y) { return x >= 0 && y >= 0 && x < b->width && y < b->height; }
inline bool Full(QkBitmap* b, LONG x, LONG y) { return Inside(b, x, y) && *At(b, x, y) == 255; }
inline bool Empty(QkBitmap* b, LONG x, LONG y) { return Inside(b, x, y) && *At(b, x, y) == 0; }

// A run from (x, y) in direction (dx, dy) while the next pixel is empty and its neighbour on
// side (sx, sy) is full; the far end gets 0.5 / n, the start (n - 0.5) / n.
void Ramp(LONG x, LONG y, LONG dx, LONG dy, LONG sx, LONG sy) {
  QkBitmap* b = Buffer();
  if (!b || !Inside(b, x, y)) return;
  // The start pixel is counted untested, so n is at least 1 and the division below is defined.
  LONG n = 1;
  for (;;) {
    const LONG nx = x + n * dx, ny = y + n * dy;
    if (!Empty(b, nx, ny) || !Full(b, nx + sx, ny + sy)) break;
    ++n;
  }
  for (LONG k = 0; k < n; ++k) {
    UBYTE* p = At(b, x + (n - 1 - k) * dx, y + (n - 1 - k) * dy);
    // k counts from the far end: four empty pixels become 223, 159, 95 and 31 from the start
    // outwards. The formula combines t with the coverage already there.
    const double t = (k + 0.5) / n, m = *p / 255.0;
    *p = (UBYTE)std::clamp(255 * (t + m - t * m), 0.0, 255.0);
  }
}

}  // namespace

void RampRightWithAbove(LONG x, LONG y) { Ramp(x, y, 1, 0, 0, -1); }
void RampDownWithLeft(LONG x, LONG y) { Ramp(x, y, 0, 1, -1, 0); }
void RampDownWithRight(LONG x, LONG y) { Ramp(x, y, 0, 1, 1, 0); }
void RampLeftWithAbove(LONG x, LONG y) { Ramp(x, y, -1, 0, 0, -1); }
void RampLeftWithBelow(LONG x, LONG y) { Ramp(x, y, -1, 0, 0, 1); }
void RampUpWithRight(LONG x, LONG y) { Ramp(x, y, 0, -1, 1, 0); }
void RampRightWithBelow(LONG x, LONG y) { Ramp(x, y, 1, 0, 0, 1); }
void RampUpWithLeft(LONG x, LONG y) { Ramp(x, y, 0, -1, -1, 0); }

// The rectangle limits where corners are looked for; a ramp is bounded only by its run and the
// buffer, so it can write past the rectangle.
void AntiAliasMaskEdges(const QkRect& rect) {
  Document* d = CurrentDocument;
  QkBitmap* b = Buffer();
  if (!d || !b) return;
  const LONG l = std::max<LONG>(rect.x, 0), t = std::max<LONG>(rect.y, 0);
  // The sums are 64-bit so that a large x plus width cannot overflow.
  const LONG r = (LONG)std::min<int64_t>({(int64_t)rect.x + rect.width, (int64_t)d->width, (int64_t)b->width});
  const LONG bo = (LONG)std::min<int64_t>({(int64_t)rect.y + rect.height, (int64_t)d->height, (int64_t)b->height});
  if (rect.width <= 0 || rect.height <= 0) return;
  for (LONG y = t; y < bo; ++y)
    for (LONG x = l; x < r; ++x) {
      if (*At(b, x, y) != 0) continue;
      const ULONG c = (Full(b, x - 1, y) ? 0x1 : 0) | (Full(b, x + 1, y) ? 0x2 : 0) | (Full(b, x, y - 1) ? 0x4 : 0) |
                      (Full(b, x, y + 1) ? 0x8 : 0) | (Full(b, x - 1, y - 1) ? 0x10 : 0) |
                      (Full(b, x + 1, y - 1) ? 0x20 : 0) | (Full(b, x - 1, y + 1) ? 0x40 : 0) |
                      (Full(b, x + 1, y + 1) ? 0x80 : 0);
      if (c == 0) continue;
      const bool al = c & 0x10, ar = c & 0x20, bl = c & 0x40, br = c & 0x80;
      // A corner with full sides a and b: ramp one way when only its first diagonal is
      // full, the other way when only the second is, 128 when neither.
      auto corner = [&](bool first, bool second, void (*rampFirst)(LONG, LONG), void (*rampSecond)(LONG, LONG)) {
        if (first && !second) rampFirst(x, y);
        else if (second && !first) rampSecond(x, y);
        else if (!first && !second) *At(b, x, y) = 128;
      };
      // Comes first because four full sides would match every corner test too. With c = 0x25 the
      // left, upper and upper right neighbours are full, so the ramp runs right along the row
      // above.
      if ((c & 0xF) == 0xF) *At(b, x, y) = 255;
      else if ((c & 5) == 5) corner(ar, bl, RampRightWithAbove, RampDownWithLeft);
      else if ((c & 6) == 6) corner(br, al, RampDownWithRight, RampLeftWithAbove);
      else if ((c & 10) == 10) corner(bl, ar, RampLeftWithBelow, RampUpWithRight);
      else if ((c & 9) == 9) corner(br, al, RampRightWithBelow, RampUpWithLeft);
    }
}
