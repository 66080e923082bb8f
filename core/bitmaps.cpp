/*
 * Fills, clears or copies whole bitmaps row by row, stepping by rowBytes so that bytes past the
 * pixels stay untouched; a null bitmap or base is silently ignored.
 */
#include "core/bitmaps.h"

#include <cstring>

void FillBitmap32(QkBitmap* bitmap, ULONG value) {
  if (!bitmap || !bitmap->base || bitmap->bytesPerPixel != 4) return;
  // High byte first whatever the machine's byte order: 0xFF102030 is stored as FF 10 20 30.
  const UBYTE px[4] = {(UBYTE)(value >> 24), (UBYTE)(value >> 16), (UBYTE)(value >> 8), (UBYTE)value};
  for (LONG y = 0; y < bitmap->height; ++y) {
    UBYTE* row = bitmap->base + (size_t)y * bitmap->rowBytes;
    for (LONG x = 0; x < bitmap->width; ++x) memcpy(row + (size_t)x * 4, px, 4);
  }
}

void ClearBitmap(QkBitmap* bitmap) {
  if (!bitmap || !bitmap->base) return;
  for (LONG y = 0; y < bitmap->height; ++y)
    memset(bitmap->base + (size_t)y * bitmap->rowBytes, 0, (size_t)bitmap->width * bitmap->bytesPerPixel);
}

void CopyBitmapPixels(const QkBitmap* from, QkBitmap* to) {
  // Nothing is clipped or converted, so a mismatch copies nothing; rowBytes may differ, as each
  // side steps by its own.
  if (!from || !to || !from->base || !to->base || from->width != to->width || from->height != to->height ||
      from->bytesPerPixel != to->bytesPerPixel)
    return;
  for (LONG y = 0; y < from->height; ++y)
    memcpy(to->base + (size_t)y * to->rowBytes, from->base + (size_t)y * from->rowBytes,
           (size_t)from->width * from->bytesPerPixel);
}
