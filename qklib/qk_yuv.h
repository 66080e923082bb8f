// qk_yuv.h - planar Y'CbCr pictures to rows of A, R, G, B bytes (qk_yuv.cpp).
//
// Each output value is the colour matrix applied exactly, then rounded half up and clamped
// to 0..255:
//   Y' = (Y - y0) / ys,  Pb = (Cb - c0) / cs,  Pr = (Cr - c0) / cs,  c0 = 2^(bits-1)
//   limited range: y0 = 16 * 2^(bits-8), ys = 219 * 2^(bits-8), cs = 224 * 2^(bits-8)
//   full range:    y0 = 0,               ys = cs = 2^bits - 1
//   R = Y' + 2 (1 - Kr) Pr
//   G = Y' - 2 Kb (1 - Kb) / Kg Pb - 2 Kr (1 - Kr) / Kg Pr,   Kg = 1 - Kr - Kb
//   B = Y' + 2 (1 - Kb) Pb
//   value = round(255 * component), alpha 255.
// A chroma sample stands for every pixel it covers (no interpolation between samples).
// The arithmetic is fixed point with 20 fractional bits: a value differs from the exact
// formula only when that lies within a thousandth of a level of a half.
#pragma once

#include <cstddef>

#include "qk_types.h"

enum QkYuvMatrix { kQkYuvBt601, kQkYuvBt709, kQkYuvFcc, kQkYuvSmpte240, kQkYuvBt2020 };

struct QkYuvPicture {
  const UBYTE* plane[3] = {nullptr, nullptr, nullptr};  // Y, Cb, Cr
  ptrdiff_t stride[3] = {0, 0, 0};                      // bytes from one row to the next
  LONG width = 0, height = 0;
  LONG bits = 8;           // 8: a byte a sample; 9 to 16: a little-endian 16-bit word a sample
  LONG chromaXShift = 1;   // chroma samples are 2^shift pixels wide
  LONG chromaYShift = 1;   // and 2^shift rows high
  bool fullRange = false;
  QkYuvMatrix matrix = kQkYuvBt601;
};

// Kr and Kb of a matrix.
void YuvMatrixWeightsQk(QkYuvMatrix matrix, double* kr, double* kb);

// Converts the picture into rows rowBytes apart (at least width * 4), split over the
// processors in bands of rows; the bytes do not depend on the split. False when the
// picture's layout is not one this converter takes (then nothing is written).
bool ConvertYuvToArgbQk(const QkYuvPicture& picture, UBYTE* argb, LONG rowBytes);
