// Paths: every vector outline of the program (brush outlines, strokes, curves, text) is a
// list of points joined by straight or cubic (Hermite) segments, organised in contours.
// This header holds the record, flattening and the hit tests; filling is scanconvert.h.
#pragma once

#include "paintcontext.h"
#include "qklib.h"

enum : UWORD { PATH_KIND_STRAIGHT = 1, PATH_KIND_CUBIC = 6 };
enum : UBYTE { PATH_POINT_CONTOUR_START = 2 };
enum : ULONG { PATH_CLOSED = 1, PATH_ANTIALIAS = 2, PATH_BANDS = 8 };

struct PathPoint {
  MinNode node;
  double x, y;
  double inX, inY;    // tangent arriving at the point (three times the Bezier leg)
  double outX, outY;  // tangent leaving the point
  double value;       // carried along (pressure, curve parameter); interpolated on splits
  UBYTE flags;        // PATH_POINT_CONTOUR_START
  UWORD kind;         // the segment that ends here: PATH_KIND_STRAIGHT or PATH_KIND_CUBIC
};

// One edge of the scan converter's table: upper end first, y in whole (sub-)scanlines, x in
// (sub-)pixels.
struct PathEdge {
  MinNode node;
  double topY, bottomY;
  double xTop, xBottom;
  double x;
  double slope;  // dx per scanline
  double savedX;
};

struct Path;
// One run of a row's pixels x .. x + count - 1 sharing a coverage 0..1 (a single pixel is a
// run of one).
struct PathSpan {
  LONG x, count;
  double coverage;
};
// Called with the filled runs of row y, left to right and not overlapping; a wide row may
// come in several calls. Bands may call it on several threads at once, for different rows.
typedef void (*PathSpanCallback)(Path* path, LONG y, const PathSpan* spans, LONG count);

// The points of a path come from blocks the path owns (one allocation for many points),
// freed with it.
struct PathPointBlock;

struct Path {
  MinList points;
  MinList* pointList;  // the list the operations walk (the path's own)

  // Scan conversion state, set by PathPrepare. The edge table is an array sorted by top;
  // each band keeps its own active edges and row accumulator (scanconvert.cpp).
  PathEdge* edges;
  LONG edgeCount;
  LONG currentScanline;
  LONG subClip[4];    // left, top, right, bottom (x 16 when anti-aliased)
  LONG pixelClip[4];  // left, top, right, bottom (right and bottom exclusive)
  double clipTop, clipBottom;
  LONG bounds[4];     // left, top, right, bottom pixels the fill can touch (inclusive)
  double extent[4];   // min x, min y, max x, max y in pixels
  LONG touchedFirst, touchedLast;
  LONG nextEdge;
  LONG prepared;

  ULONG flags;  // PATH_CLOSED, PATH_ANTIALIAS, PATH_BANDS
  PathSpanCallback spanCallback;
  PaintContext color;
  void* userData[2];

  PathPointBlock* pointBlocks;  // newest first
  PathPoint* freePoint;         // the next unused point of the newest block
  LONG freePoints;              // unused points left in it
};

// A cleared path with its lists set up; null when memory is exhausted.
Path* PathNew();
// A new point of the path's own, every field cleared, in no list yet; null when memory is
// exhausted. It lives until PathFree.
PathPoint* PathNewPoint(Path* path);
// Appends a point with zero tangents; null when memory is exhausted.
PathPoint* PathAddPoint(Path* path, double x, double y, UWORD kind, UBYTE flags);
LONG PathCountPoints(const Path* path);

// Replaces every cubic segment by short cubic segments whose control points lie within 0.05 square
// pixels of their chord, in place; marks the first point as a contour start. 1, or 0 when
// memory ran out (the path stays valid, partly flattened).
int PathFlatten(Path* path);
// Frees the scan state, every point and the record; null is ignored.
void PathFree(Path* path);

// Paints the outline with dabs of the current brush, segment by segment (closing segments
// of a closed path included); accumulating modes compose and clear the coverage at the end.
// 1, or 0 when the budget (ms) ran out while input waits or flattening ran out of memory.
int PathDrawOutline(Path* path, LONG budget);
// One dab, painted at once, at every flattened point (the Sketch style), in every mode.
int PathDrawOutlineInterruptible(Path* path, LONG budget);

// Near a segment of the outline, within the current brush's dab box.
int PathHitTest(Path* path, double x, double y);
// Within the current brush's dab box of a flattened point.
int PathHitTestPoints(Path* path, double x, double y);

// The dab box of a brush mask around a point: pixels left, right, above and below.
struct DabBox {
  LONG left, right, top, bottom;
};
DabBox PathDabBox(LONG maskWidth, LONG maskHeight, LONG handleX, LONG handleY);
