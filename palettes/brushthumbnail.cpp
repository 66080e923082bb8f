/*
 * Paints one brush thumbnail into a 32-bit cell: background, then the brush's mask darkening it
 * from the centre, then the white frame or corner marks on top. Masks larger than the cell are
 * resampled through the brush's own scaled mask, whose contents and sizes are put back afterwards.
 * A brush without a source mask gets one for the drawing alone.
 */
#include "palettes/brushthumbnail.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/brush.h"
#include "engine/dabs.h"
#include "objects/shape.h"
#include "palettes/paintcolors.h"

namespace {

// Pixels outside the bitmap are dropped, so the drawing below can run over the edges. The bytes
// are stored blue, green, red, then an opaque fourth.
void Put(QkNativeBitmap* b, LONG x, LONG y, ULONG rgb) {
  if (x < 0 || y < 0 || x >= b->width || y >= b->height) return;
  UBYTE* p = b->base + (size_t)y * b->rowBytes + (size_t)x * 4;
  p[0] = (UBYTE)rgb, p[1] = (UBYTE)(rgb >> 8), p[2] = (UBYTE)(rgb >> 16), p[3] = 0xFF;
}

// A channel under coverage m on the 16-bit scale, back to 8 bits.
ULONG Darken(ULONG channel, UBYTE m) { return ((channel * 257u) * (255u - m) / 255u) >> 8; }

}  // namespace

LONG DrawBrushThumbnail(QkNativeBitmap* cell, Brush* brush, LONG framed, LONG dropTarget, ULONG background) {
  if (!cell || !cell->base || cell->depth != 32) return 1;
  const LONG cw = cell->width, ch = cell->height;
  // 1.
  for (LONG y = 0; y < ch; ++y)
    for (LONG x = 0; x < cw; ++x) Put(cell, x, y, background);
  LONG factor = 1;
  if (brush) {
    // 2. A brush of a set loaded past the memory budget is built for the drawing only.
    const bool built = brush->sourceMask != nullptr;
    if (built || BuildBrush(brush, 0)) {
      // 3.
      const LONG mw = brush->maskWidth, mh = brush->maskHeight;
      while (mw > factor * cw || mh > factor * ch) ++factor;
      const UBYTE* mask = brush->sourceMask;
      LONG w = mw, h = mh;
      std::vector<UBYTE> kept;
      const LONG keptScale = brush->sizeScale, keptWidth = brush->scaledWidth, keptHeight = brush->scaledHeight;
      if (factor > 1 && brush->scaledMask) {
        // The scaled mask is the dabs' scratch: what a stroke left there goes back after.
        kept.assign(brush->scaledMask, brush->scaledMask + (size_t)mw * mh);
        // 65536 stands for full size, so a factor of 4 asks for 16384.
        brush->sizeScale = 65536 / factor;
        ResampleBrushMask(brush, 0, 0);
        brush->sizeScale = keptScale;
        mask = brush->scaledMask;
        w = std::min(brush->scaledWidth, cw), h = std::min(brush->scaledHeight, ch);
      }
      // 4.
      const LONG ox = (cw - w) / 2, oy = (ch - h) / 2;
      const ULONG r = (background >> 16) & 0xFF, g = (background >> 8) & 0xFF, b = background & 0xFF;
      if (mask)
        for (LONG y = 0; y < h; ++y)
          for (LONG x = 0; x < w; ++x) {
            const UBYTE m = mask[(size_t)y * mw + x];
            Put(cell, ox + x, oy + y, (Darken(r, m) << 16) | (Darken(g, m) << 8) | Darken(b, m));
          }
      if (!kept.empty()) {
        memcpy(brush->scaledMask, kept.data(), kept.size());
        brush->scaledWidth = keptWidth, brush->scaledHeight = keptHeight;
      }
      if (!built) FreeBrushMask(brush);
    }
  }
  // 5.
  const ULONG white = 0xFFFFFF;
  if (framed) {
    for (LONG x = 0; x < cw; ++x) Put(cell, x, 0, white), Put(cell, x, ch - 1, white);
    for (LONG y = 0; y < ch; ++y) Put(cell, 0, y, white), Put(cell, cw - 1, y, white);
  }
  if (dropTarget) {
    for (LONG k = 0; k < 2; ++k) {
      for (LONG x : {k, cw - 1 - k}) Put(cell, x, 0, white), Put(cell, x, ch - 1, white);
      for (LONG y : {k, ch - 1 - k}) Put(cell, 0, y, white), Put(cell, cw - 1, y, white);
    }
  }
  return factor;
}

Brush* GetEditedBrush() {
  if (Shape* s = EditedShape(false); s && s->brush) return s->brush;
  return CurrentBrush;
}
