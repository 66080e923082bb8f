// qk_bitmap.h - bitmaps (qk_bitmap.cpp).
#pragma once

#include "qk_types.h"

// ---------------------------------------------------------------------------------------
// Bitmaps
// ---------------------------------------------------------------------------------------
// A rectangle: x, y, width, height; it covers x to x + width - 1.
struct QkRect {
  LONG x, y, width, height;
};

// 32-bit pixels are the bytes alpha, red, green, blue in memory order, straight alpha;
// 8-bit bitmaps hold masks.
struct QkBitmap {
  void* priv;        // the library's (first in both bitmap records)
  LONG width, height, depth;
  LONG rowBytes;
  LONG bytesPerPixel;
  UBYTE* base;
  char* sharedName;  // the name of a shared bitmap, else null
};

// The display format: 32-bit B, G, R, x in memory (or 16-bit 5-5-5 / 24-bit B, G, R).
struct QkNativeBitmap {
  void* priv;
  LONG width, height, depth;
  LONG rowBytes;
  LONG bytesPerPixel;
  UBYTE* base;
};

QkBitmap* AllocBitmapQk(LONG width, LONG height, LONG depth);
// The same with the pixels left as the allocator gives them, for a bitmap whose every byte
// the caller writes before reading (a render cache's copy).
QkBitmap* AllocUnclearedBitmapQk(LONG width, LONG height, LONG depth);
void FreeBitmapQk(void* bitmap);  // a QkBitmap or a QkNativeBitmap; accepts null
QkNativeBitmap* AllocNativeBitmapQk(LONG width, LONG height, LONG depth);
void FreeNativeBitmapQk(QkNativeBitmap* bitmap);
// 16, 24 or 32: the depth native bitmaps should have.
LONG SuggestedDepthQk();
// One pixel of a 32-bit bitmap as red, green, blue and alpha 0..1; 0 (and nothing written)
// outside the bitmap or for another depth.
struct QkFloatRGB {
  double red, green, blue, alpha;
};
int ReadFloatPixelQk(const QkBitmap* bitmap, LONG x, LONG y, QkFloatRGB* pixel);
// A picture of the program's (1000 splash, 1001 About), or null when it is missing.
QkNativeBitmap* GetImageQk(LONG resourceId);
