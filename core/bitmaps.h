// Whole-bitmap helpers every layer that keeps frames uses: filling with one pixel value,
// clearing and copying.
#pragma once

#include "qklib.h"

// Fills a 32-bit bitmap with 0xAARRGGBB (bytes A, R, G, B in memory).
void FillBitmap32(QkBitmap* bitmap, ULONG argb);
// Every byte 0, whatever the depth; null is ignored.
void ClearBitmap(QkBitmap* bitmap);
// The pixels of one bitmap into another of the same size and depth; nothing otherwise.
void CopyBitmapPixels(const QkBitmap* from, QkBitmap* to);
