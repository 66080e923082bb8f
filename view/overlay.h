// Canvas overlays: feedback (the selection's marching ants, the brush outline, cross-hairs,
// rubber bands, outlines of shapes, the clone-source marker, tracker boxes) drawn straight
// into a document window's display bitmap. Every plotted pixel's former colour is kept in
// the record, so a record can be taken away exactly, in any order of records, and drawn
// again after the image under it was recomposed. Records are named by the kind of feedback.
#pragma once

#include "qklib.h"

struct DocumentWindow;

enum : LONG {
  OVERLAY_ALL = 0,
  OVERLAY_SELECTION_OUTLINE = 1,
  OVERLAY_BRUSH_OUTLINE = 2,
  OVERLAY_OBJECT_OUTLINES = 3,
  OVERLAY_CROSS_HAIRS = 4,
  OVERLAY_TOOL_FEEDBACK = 5,
  OVERLAY_CLONE_MARKER = 6,
  OVERLAY_TRACKER = 7,
};

struct OverlayChunk;

struct OverlayRecord {
  MinNode node;  // in the window's overlay list
  LONG id;
  DocumentWindow* window;
  LONG count;     // plotted pixels kept
  LONG capacity;  // entries the chunks hold
  OverlayChunk* first;
  OverlayChunk* last;
  LONG clip[4];   // left, top, right, bottom (inclusive); plots outside are ignored
  const ULONG* colors;  // 0xRRGGBB of the indexed plots, or null
};

// The record plots and lines go to (null when none).
extern OverlayRecord* CurrentOverlayRecord;

// Starts a record on the window (capacity plots in its first chunk, 256 when 0 or less): 1,
// or 0 without a window or display bitmap or when memory runs out. On a suspended window it
// returns 1 and the plots that follow leave no trace.
LONG OverlayBegin(DocumentWindow* window, LONG id, LONG capacity, const ULONG* colors);
void OverlayEnd();
// Plots in display-bitmap pixels; weights 0..255.
void OverlayPlotWhite(LONG x, LONG y);
void OverlayPlotBlack(LONG x, LONG y);
void OverlayPlotTinted(LONG x, LONG y, LONG a);
void OverlayPlotContrast(LONG x, LONG y, LONG a);
void OverlayPlotRedTinted(LONG x, LONG y, LONG a);
void OverlayPlotIndexed(LONG x, LONG y, LONG index);
// Lines in display pixels: 0 when both ends coincide (nothing drawn), else 1.
LONG OverlayLineWhite(double x0, double y0, double x1, double y1);
LONG OverlayLineIndexed(double x0, double y0, double x1, double y1, LONG index);
LONG OverlayLineTinted(double x0, double y0, double x1, double y1, LONG a);
LONG OverlayLineContrast(double x0, double y0, double x1, double y1, LONG a);
LONG OverlayLineRedTinted(double x0, double y0, double x1, double y1, LONG a);
// Takes away the records with the id (0: all), the others staying right; flushes when asked.
void OverlayErase(DocumentWindow* window, LONG id, LONG flush);
// Frees every record without restoring pixels (the bitmap is about to be recomposed).
void OverlayFreeAll(DocumentWindow* window);
// Draws every record again inside the window rectangle over the document rectangle.
void OverlayRedrawRect(DocumentWindow* window, const QkRect* rect);
// Recolours the pixels of the records with the id as marching ants at the phase; flushes.
void OverlayMarch(DocumentWindow* window, LONG id, LONG phase);
// Copies the overlay dirty rectangle to the screen and empties it.
void ViewFlushDirtyRect(DocumentWindow* window);
void ViewSuspendOverlay(DocumentWindow* window, LONG suspend);
LONG ViewHasOverlays(DocumentWindow* window);
