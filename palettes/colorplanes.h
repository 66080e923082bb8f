// What the colour choosers share (the Color Picker, the Picker palette): colour planes drawn
// into native bitmaps, and the markers over them.
#pragma once

#include "qklib.h"

// 0xRRGGBB of a colour 0..1 (each component rounded, clamped).
ULONG PackRgb(const double rgb[3]);
// One pixel (0xRRGGBB) of a native bitmap in its display format (32-bit B, G, R, x; 24-bit
// B, G, R; 16-bit 5-5-5); nothing outside it.
void PutNativePixel(QkNativeBitmap* bitmap, LONG x, LONG y, ULONG rgb);
// 0.299 r + 0.587 g + 0.114 b.
double Luminance(const double rgb[3]);
// The markers' pen over the colour: white over dark colours, black over light ones.
ULONG MarkerPen(const double rgb[3]);
// The 9 x 9 ring marker centred on (x, y), in the pen set.
void DrawRingMarker(QkDrawInfo* info, LONG x, LONG y);
// A strip's marker: a line across its first and last third at position p (a vertical line at
// x = p for a horizontal strip, else a horizontal one at y = p).
void DrawStripMarker(QkDrawInfo* info, LONG width, LONG height, LONG p, bool horizontal);

// A chooser's own colour follows the foreground colour: when the foreground's red, green or
// blue differ from rgb, rgb takes them (limited to 0..1) and h, s, v are worked out anew;
// otherwise the chooser keeps its hue and saturation (a grey or black has none of its own).
void FollowForeground(double rgb[3], double* h, double* s, double* v);
