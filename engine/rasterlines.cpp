/*
 * Draws one-pixel lines straight into bitmap memory, optionally saving the covered pixels so they
 * can be put back, and clips segments to a rectangle beforehand. One walker, Walk, produces the
 * pixel addresses for plain, patterned, saving and restoring lines alike. A restore therefore
 * meets the pixels in the same order as the drawing did, provided it gets the same endpoints in
 * the same order. Walk does no bounds check, so endpoints must already lie inside the bitmap.
 */
#include "engine/rasterlines.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

bool Drawable(const QkNativeBitmap* b) {
  return b && b->base && (b->depth == 8 || b->depth == 16 || b->depth == 24 || b->depth == 32);
}

// Moves the endpoint (ax, ay) along the segment to the other end's line where the
// coordinate picked by horizontal reaches the bound.
void MoveTo(double* ax, double* ay, double bx, double by, double bound, bool onX) {
  // The other coordinate is computed first because it needs the old value of the one being
  // replaced. From (-10,0) to (10,20) with bound 0 in x, y becomes 10. Callers make sure the two
  // ends differ in that coordinate, so the divisor is not zero.
  if (onX) {
    *ay = *ay + (by - *ay) * (bound - *ax) / (bx - *ax);
    *ax = bound;
  } else {
    *ax = *ax + (bx - *ax) * (bound - *ay) / (by - *ay);
    *ay = bound;
  }
}

// Walks the line from (x0, y0) to (x1, y1), calling plot(address) at every pixel position
// in order, the first one included.
template <class Plot>
void Walk(QkNativeBitmap* b, LONG x0, LONG y0, LONG x1, LONG y1, Plot plot) {
  const LONG bpp = b->bytesPerPixel;
  const LONG dx = x1 - x0, dy = y1 - y0;
  const LONG ax = std::labs(dx), ay = std::labs(dy);
  const ptrdiff_t stepX = dx < 0 ? -bpp : bpp;
  const ptrdiff_t stepY = dy < 0 ? -(ptrdiff_t)b->rowBytes : (ptrdiff_t)b->rowBytes;
  UBYTE* p = b->base + (ptrdiff_t)y0 * b->rowBytes + (ptrdiff_t)x0 * bpp;
  // A line of zero length still plots this one pixel.
  plot(p);
  // The longer axis advances on every step and the error term decides when the shorter one
  // follows, which gives the longer distance plus one pixels. From (0,0) to (2,4) the plotted
  // points are (0,0), (1,1), (1,2), (2,3) and (2,4).
  if (2 * ax <= 2 * ay) {
    LONG error = 2 * ax - ay;
    for (LONG i = 0; i < ay; ++i) {
      if (error >= 0) {
        p += stepX;
        error -= 2 * ay;
      }
      p += stepY;
      plot(p);
      error += 2 * ax;
    }
  } else {
    LONG error = 2 * ay - ax;
    for (LONG i = 0; i < ax; ++i) {
      if (error >= 0) {
        p += stepY;
        error -= 2 * ax;
      }
      p += stepX;
      plot(p);
      error += 2 * ay;
    }
  }
}

// A pixel of the bitmap's depth as one value (24-bit: the three bytes B, G, R).
ULONG Read(const QkNativeBitmap* b, const UBYTE* p) {
  switch (b->depth) {
    case 8: return *p;
    case 16: {
      UWORD v;
      memcpy(&v, p, 2);
      return v;
    }
    case 24: return (ULONG)p[0] | (ULONG)p[1] << 8 | (ULONG)p[2] << 16;
    default: {
      ULONG v;
      memcpy(&v, p, 4);
      return v;
    }
  }
}

// Writes a saved value back as it was read.
void WriteRaw(const QkNativeBitmap* b, UBYTE* p, ULONG v) {
  // The exact inverse of Read, so at 32 bits the fourth byte comes back as well, which WriteColor
  // would leave alone.
  switch (b->depth) {
    case 8: *p = (UBYTE)v; break;
    case 16: {
      const UWORD w = (UWORD)v;
      memcpy(p, &w, 2);
      break;
    }
    case 24:
      p[0] = (UBYTE)v, p[1] = (UBYTE)(v >> 8), p[2] = (UBYTE)(v >> 16);
      break;
    default: memcpy(p, &v, 4); break;
  }
}

// Writes 0x00RRGGBB in the bitmap's format; a 32-bit pixel keeps its fourth byte.
void WriteColor(const QkNativeBitmap* b, UBYTE* p, ULONG color) {
  const UBYTE r = (UBYTE)(color >> 16), g = (UBYTE)(color >> 8), bl = (UBYTE)color;
  switch (b->depth) {
    // At 8 bits the low byte of the colour is stored as it is, without any matching.
    case 8: *p = bl; break;
    case 16: {
      // Keeps the top five bits of each component: 0xFF8000 becomes 0x7E00.
      const UWORD v = (UWORD)(((r >> 3) << 10) | ((g >> 3) << 5) | (bl >> 3));
      memcpy(p, &v, 2);
      break;
    }
    default:
      p[0] = bl, p[1] = g, p[2] = r;
      break;
  }
}

// The counter of the patterned lines: plots when the count falls below limit, then starts
// again from reset.
struct Pattern {
  LONG count = 0;
  LONG limit, reset;
  // Starting at 0, the first call always plots. With limit 1 and reset 4 the pixels 0, 4 and 8
  // follow; limit 0 with a reset of 3 gives the same, as three pixels are left out between two
  // plotted ones.
  bool Next() {
    if (--count < limit) {
      count = reset;
      return true;
    }
    return false;
  }
};

// Saves into the cell the save position points at and advances it.
void Save(const QkNativeBitmap* b, void** save, ULONG v) {
  // Cells are one, two or four bytes wide, and a 24-bit pixel takes a four-byte cell. The buffer
  // needs one cell per plotted pixel. The position ends just behind the last cell, so several
  // lines can share one buffer.
  switch (b->depth) {
    case 8: {
      auto* c = static_cast<UBYTE*>(*save);
      *c = (UBYTE)v;
      *save = c + 1;
      break;
    }
    case 16: {
      auto* c = static_cast<UWORD*>(*save);
      *c = (UWORD)v;
      *save = c + 1;
      break;
    }
    default: {
      auto* c = static_cast<ULONG*>(*save);
      *c = v;
      *save = c + 1;
      break;
    }
  }
}

// Must use the same cell widths as Save, or a restore would read the wrong entries.
ULONG Cell(const QkNativeBitmap* b, const void* buffer, size_t i) {
  switch (b->depth) {
    case 8: return static_cast<const UBYTE*>(buffer)[i];
    case 16: return static_cast<const UWORD*>(buffer)[i];
    default: return static_cast<const ULONG*>(buffer)[i];
  }
}

// The contrast plot: the sum of the three colour bytes picks the marker that stands out.
void Contrast(const QkNativeBitmap* b, UBYTE* p) {
  if (b->depth == 8) {
    const UBYTE v = *p;
    // The same as v below 128. A pixel that already holds either marker is left alone, so a second
    // contrast line crossing the first does not flip it: 0xC0 turns into 0x01 and then stays.
    if (v * 3 < 384) {
      if (v != 0x01) *p = 0xFE;
    } else if (v != 0xFE) {
      *p = 0x01;
    }
    return;
  }
  if (b->depth == 16) {
    UWORD v;
    memcpy(&v, p, 2);
    // The five-bit components are scaled back to eight bits so that the threshold of 384 suits
    // every depth.
    const LONG s = (((v >> 10) & 31) << 3) + (((v >> 5) & 31) << 3) + ((v & 31) << 3);
    const UWORD light = 0x7FFE, dark = 0x0001;
    if (s < 384) {
      if (v != dark) v = light;
    } else if (v != light) {
      v = dark;
    }
    memcpy(p, &v, 2);
    return;
  }
  const LONG s = p[0] + p[1] + p[2];
  const bool isDark = p[0] == 0x00 && p[1] == 0x00 && p[2] == 0x01;
  const bool isLight = p[0] == 0xFF && p[1] == 0xFF && p[2] == 0xFE;
  if (s < 384) {
    if (!isDark) p[0] = 0xFF, p[1] = 0xFF, p[2] = 0xFE;
  } else if (!isLight) {
    p[0] = 0x00, p[1] = 0x00, p[2] = 0x01;
  }
}

}  // namespace

namespace {

// Steps 1 to 3 of the clipper against left..right x top..bottom.
int ClipSegment(double* x0, double* y0, double* x1, double* y1, double left, double top, double right, double bottom) {
  // Works on copies, so the caller's values change only when part of the segment survives. The
  // sorting below may exchange the ends, and they are returned in that order.
  double ax = *x0, ay = *y0, bx = *x1, by = *y1;
  // Each pass moves an endpoint onto a bound; four bounds end it.
  for (int guard = 0; guard < 16; ++guard) {
    // 1. By rows.
    if (ay > by) {
      // With the ends sorted by y, only the first can lie above the top and only the second below
      // the bottom, so one comparison per side is enough.
      std::swap(ax, bx);
      std::swap(ay, by);
    }
    if (by < top || ay > bottom) return 0;
    if (ay < top) {
      MoveTo(&ax, &ay, bx, by, top, false);
      // Moving an end changes both of its coordinates, so the tests start over.
      continue;
    }
    if (by > bottom) {
      MoveTo(&bx, &by, ax, ay, bottom, false);
      continue;
    }
    // 2. By columns.
    if (ax > bx) {
      // Sorting by x can undo the order by y; the next pass restores it.
      std::swap(ax, bx);
      std::swap(ay, by);
    }
    if (bx < left || ax > right) return 0;
    if (ax < left) {
      MoveTo(&ax, &ay, bx, by, left, true);
      continue;
    }
    if (bx > right) {
      MoveTo(&bx, &by, ax, ay, right, true);
      continue;
    }
    // 3. Inside.
    *x0 = ax, *y0 = ay, *x1 = bx, *y1 = by;
    return 1;
  }
  // A segment that has not settled after sixteen passes counts as lying outside.
  return 0;
}

}  // namespace

// All four bounds are inclusive.
int ClipLineToRect(double* x0, double* y0, double* x1, double* y1, LONG left, LONG top, LONG right, LONG bottom) {
  return ClipSegment(x0, y0, x1, y1, left, top, right, bottom);
}

int ClipLineToSize(double* x0, double* y0, double* x1, double* y1, double width, double height) {
  return ClipSegment(x0, y0, x1, y1, 0.0, 0.0, width, height);
}

int ClipLineToRectInt(LONG* x0, LONG* y0, LONG* x1, LONG* y1, LONG width, LONG height) {
  double ax = *x0, ay = *y0, bx = *x1, by = *y1;
  // The limits are inclusive here too, so an x equal to width survives; passing the last column
  // and row keeps the ends on pixels. The results are truncated, 12.7 to 12.
  if (!ClipLineToSize(&ax, &ay, &bx, &by, width, height)) return 0;
  *x0 = (LONG)ax, *y0 = (LONG)ay, *x1 = (LONG)bx, *y1 = (LONG)by;
  return 1;
}

void DrawBitmapLine(QkNativeBitmap* b, LONG x0, LONG y0, LONG x1, LONG y1, ULONG color) {
  if (!Drawable(b)) return;
  Walk(b, x0, y0, x1, y1, [&](UBYTE* p) { WriteColor(b, p, color); });
}

void DrawBitmapLineSpaced(QkNativeBitmap* b, LONG x0, LONG y0, LONG x1, LONG y1, LONG gap, ULONG color) {
  if (!Drawable(b)) return;
  // gap is the number of pixels left out between two plotted ones; 0 gives a solid line.
  Pattern pattern{0, 0, gap};
  Walk(b, x0, y0, x1, y1, [&](UBYTE* p) {
    if (pattern.Next()) WriteColor(b, p, color);
  });
}

void DrawBitmapLineDotted(QkNativeBitmap* b, LONG x0, LONG y0, LONG x1, LONG y1, ULONG color) {
  if (!Drawable(b)) return;
  Pattern pattern{0, 1, 4};
  Walk(b, x0, y0, x1, y1, [&](UBYTE* p) {
    if (pattern.Next()) WriteColor(b, p, color);
  });
}

void DrawLineSaveUnder(void** save, QkNativeBitmap* b, LONG x0, LONG y0, LONG x1, LONG y1, ULONG color) {
  if (!Drawable(b) || !save || !*save) return;
  Walk(b, x0, y0, x1, y1, [&](UBYTE* p) {
    // The old pixel has to be saved before it is overwritten. Where saved lines cross, the later
    // one has stored the colour of the earlier, so they must be restored in reverse order.
    Save(b, save, Read(b, p));
    WriteColor(b, p, color);
  });
}

void DrawDottedLineSaveUnder(void** save, QkNativeBitmap* b, LONG x0, LONG y0, LONG x1, LONG y1, ULONG color) {
  if (!Drawable(b) || !save || !*save) return;
  Pattern pattern{0, 1, 4};
  Walk(b, x0, y0, x1, y1, [&](UBYTE* p) {
    // Skipped pixels take no cell, so ten pixels need only three.
    if (!pattern.Next()) return;
    Save(b, save, Read(b, p));
    WriteColor(b, p, color);
  });
}

void DrawContrastLineSaveUnder(void** save, QkNativeBitmap* b, LONG x0, LONG y0, LONG x1, LONG y1) {
  if (!Drawable(b) || !save || !*save) return;
  Walk(b, x0, y0, x1, y1, [&](UBYTE* p) {
    Save(b, save, Read(b, p));
    Contrast(b, p);
  });
}

void RestoreLineUnder(QkNativeBitmap* b, LONG x0, LONG y0, LONG x1, LONG y1, const void* buffer) {
  // buffer is the start of this line's cells, not the position the drawing call advanced.
  if (!Drawable(b) || !buffer) return;
  size_t i = 0;
  Walk(b, x0, y0, x1, y1, [&](UBYTE* p) { WriteRaw(b, p, Cell(b, buffer, i++)); });
}

void RestoreDottedLineUnder(QkNativeBitmap* b, LONG x0, LONG y0, LONG x1, LONG y1, const void* buffer) {
  if (!Drawable(b) || !buffer) return;
  size_t i = 0;
  // Has to match the pattern of DrawDottedLineSaveUnder, or the cells would go back to the wrong
  // pixels.
  Pattern pattern{0, 1, 4};
  Walk(b, x0, y0, x1, y1, [&](UBYTE* p) {
    if (pattern.Next()) WriteRaw(b, p, Cell(b, buffer, i++));
  });
}
