// One-pixel lines straight into screen-format bitmaps (8, 16, 24 or 32 bits a pixel), and
// the clipping of segments to rectangles before they are drawn. Graphs, markers and curves of
// the palettes are drawn with them; the save-under forms remember what a line covered so it
// can be taken away again. Colours are 0x00RRGGBB.
#pragma once

#include "qklib.h"

// Each returns 1 when part of the segment is visible, with the endpoints replaced by the
// clipped ones (possibly exchanged), and 0 (endpoints as they were) when it misses.
// Against left..right x top..bottom, inclusive.
int ClipLineToRect(double* x0, double* y0, double* x1, double* y1, LONG left, LONG top, LONG right, LONG bottom);
// Against 0..width x 0..height.
int ClipLineToSize(double* x0, double* y0, double* x1, double* y1, double width, double height);
// The same in integers: computed in doubles, the results truncated.
int ClipLineToRectInt(LONG* x0, LONG* y0, LONG* x1, LONG* y1, LONG width, LONG height);

// Lines with both ends inclusive; both ends must lie inside the bitmap (clip first). Other
// depths than 8, 16, 24 and 32 draw nothing.
void DrawBitmapLine(QkNativeBitmap* bitmap, LONG x0, LONG y0, LONG x1, LONG y1, ULONG color);
// Every fourth pixel, starting with the first.
void DrawBitmapLineDotted(QkNativeBitmap* bitmap, LONG x0, LONG y0, LONG x1, LONG y1, ULONG color);
// A pixel, then gap pixels left out, over and over (gap 3: dotted; gap 0: solid).
void DrawBitmapLineSpaced(QkNativeBitmap* bitmap, LONG x0, LONG y0, LONG x1, LONG y1, LONG gap, ULONG color);

// Save-under lines: each plotted pixel's old value goes to *save (8-, 16- or 32-bit cells
// by depth; 24-bit pixels in 32-bit cells), which the line advances; the caller's buffer
// must hold one cell per plotted pixel.
void DrawLineSaveUnder(void** save, QkNativeBitmap* bitmap, LONG x0, LONG y0, LONG x1, LONG y1, ULONG color);
void DrawDottedLineSaveUnder(void** save, QkNativeBitmap* bitmap, LONG x0, LONG y0, LONG x1, LONG y1, ULONG color);
// A line that shows on any background: dark pixels become near-white, light ones near-black
// (two marker colours, so a line crossing itself does not turn a pixel back).
void DrawContrastLineSaveUnder(void** save, QkNativeBitmap* bitmap, LONG x0, LONG y0, LONG x1, LONG y1);
// Write the saved pixels back along the same solid or dotted line.
void RestoreLineUnder(QkNativeBitmap* bitmap, LONG x0, LONG y0, LONG x1, LONG y1, const void* buffer);
void RestoreDottedLineUnder(QkNativeBitmap* bitmap, LONG x0, LONG y0, LONG x1, LONG y1, const void* buffer);
