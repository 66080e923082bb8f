// Drawing a 32-bit bitmap into another so that its four corners land on four given points:
// an affine map resampled with area weighting in two separable passes (source columns into
// an intermediate bitmap, then destination rows), in bands of destination rows that several
// processors may draw at once.
#pragma once

#include "qklib.h"

struct QuadMap;

// Called for every finished destination pixel: (x, row, destination pixel, r, g, b, a, data).
typedef void (*QuadMapPixelFn)(LONG x, LONG row, UBYTE* pixel, double r, double g, double b, double a, void* data);
// Pass 2 of one destination row: (map, intermediate, destination, intermediate row,
// destination row, x start, clip left, clip right, row).
typedef void (*QuadMapSpanFn)(QuadMap* map, QkBitmap* intermediate, QkBitmap* destination, UBYTE* intermediateRow,
                              UBYTE* destinationRow, double xStart, LONG clipLeft, LONG clipRight, LONG row);

enum : uint32_t {
  QUADMAP_CORNERS = 0x21001,        // const double[8]: images of (0,0), (w,0), (w,h), (0,h)
  QUADMAP_CLIP = 0x21002,           // const LONG[4]: x, y, width, height in destination pixels
  QUADMAP_ROWS_PER_BAND = 0x21003,
  QUADMAP_RUN_BAND = 0x21800,
  QUADMAP_RUN_FIRST_ROW = 0x21801,
  QUADMAP_RUN_ROW_COUNT = 0x21802,
};

struct QuadMap {
  double topY;
  double dyU;
  double dyV;
  double invDyV;
  double xReference;
  double dxV;
  double dxU;
  double invDxU;
  LONG nu, nv;
  LONG stepU, stepV;
  LONG columnWidth, columnHeight;
  LONG firstRow, lastRow;
  LONG firstClipRow, lastClipRow;
  LONG rowsPerBand;
  LONG bandCount;
  LONG clipLeft, clipRight;
  ULONG fieldMask;     // 0x1 even rows, 0x2 odd rows drawn by pass 2
  ULONG clipRelative;  // destination counted from the clip's first row and left column
  QuadMapPixelFn pixelCallback;
  QuadMapSpanFn spanFunction;
  void* callbackData;
  LONG sourceStart;
  QkBitmap* source;
  QkBitmap* destination;
  LONG orientation;  // 0..7: which corner became the top-left of the traversal
  LONG clipTop;      // the clip rectangle's first row, origin of clip-relative rows
};

// Null when memory ran out or the corners leave nothing to draw (degenerate shapes).
QuadMap* QuadMapCreate(QkBitmap* source, QkBitmap* destination, const TagItem* tags);
// Draws the rows the tags name (a band, or a first row and count), limited to the clip.
// 1 when drawn, 0 when the intermediate bitmap is missing or too small.
LONG QuadMapRun(QuadMap* map, QkBitmap* intermediate, const TagItem* tags);
void QuadMapFree(QuadMap* map);
// Scales the whole source onto the whole destination, bands split over the processors.
void QuadMapFrame(QkBitmap* source, QkBitmap* destination);
