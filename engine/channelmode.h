// Channel-mode pixel access: the accessor set the kernels read and write through decides
// which channels painting may change; and the RGB/HSV conversions the kernels use.
#pragma once

#include <algorithm>
#include <array>

#include "qklib.h"

enum : LONG {
  CHANNEL_RGBA = 1,
  CHANNEL_RGB = 2,
  CHANNEL_RED = 3,
  CHANNEL_GREEN = 4,
  CHANNEL_BLUE = 5,
  CHANNEL_ALPHA = 6,
  CHANNEL_INVERTED_ALPHA = 7,
};

typedef void (*PixelReadDoubleFn)(const QkBitmap* bitmap, LONG x, LONG y, double* r, double* g, double* b, double* a);
typedef void (*PixelRead16Fn)(const QkBitmap* bitmap, LONG x, LONG y, UWORD rgba[4]);
typedef void (*PixelWriteFn)(LONG x, LONG y, double r, double g, double b, double coverage);
typedef void (*PixelWriteWithAlphaFn)(LONG x, LONG y, double r, double g, double b, double a, double coverage);

// The installed set. Writers write the current frame buffer's frame bitmap and take the
// old pixel from the current document's backup frame at the same offset.
extern PixelReadDoubleFn PixelReadDouble;
extern PixelRead16Fn PixelRead16;
extern PixelWriteFn PixelWrite;
extern PixelWriteFn PixelBlendWrite;
extern PixelWriteWithAlphaFn PixelWriteWithAlpha;

// What the RGBA PixelWrite and PixelBlendWrite make of one pixel: dst from the old pixel
// under the effective coverage c (not 0), both bitmaps' bytes A, R, G, B.
void RgbaWritePixel(UBYTE* dst, const UBYTE* old, double c, double r, double g, double b);
void RgbaBlendPixel(UBYTE* dst, const UBYTE* old, double c, double r, double g, double b);

// True while the RGBA set (all four channels, no Preserve Transparency) is installed.
bool RgbaAccessorsInstalled();

// Registers ApplyChannelModeSetting (priority 10) and runs it once with every flag.
void InstallChannelModeWatcher();
// Follows the current window's view mode on 0x10, 0x20, 0x40000 and 0x80000.
void ApplyChannelModeSetting(ULONG flags, void* userData);
// Installs the set for ChannelMode and PreserveTransparency.
void InstallChannelAccessors();

// Hue 0..1.
void RgbToHsv(const double rgb[3], double* h, double* s, double* v);
void HsvToRgb(double h, double s, double v, double rgb[3]);
// Either output may be null.
void RgbSaturationValue(const double rgb[3], double* s, double* v);

// The effective coverage every writer applies: coverage x PaintOpacity x the active
// selection mask at (x, y).
double EffectiveCoverage(const struct Document* document, LONG x, LONG y, double coverage);
// Selection coverage 0..1 at a pixel: 1 without an active mask (the selection masks' own).
double SelectionValueAt(LONG x, LONG y);

// Byte access that may meet another band's writes near a band border: relaxed atomics, so
// a neighbourhood read racing a write is defined (it sees either value).
UBYTE LoadPixelByte(const UBYTE* p);
void StorePixelByte(UBYTE* p, UBYTE value);
// i / 255 for every byte i.
extern const std::array<double, 256> ByteToUnit;
// trunc(v x 255 + 0.5), limited to a byte. Branch-free limits (min and max on doubles):
// saturated and zero results are common and unpredictable in a blend. max(0, NaN) is 0;
// the conversion truncates what lies between.
inline UBYTE RoundToByte(double v) { return (UBYTE)(int)std::min(std::max(0.0, v * 255.0 + 0.5), 255.0); }
