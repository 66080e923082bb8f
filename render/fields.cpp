/*
 * Copies, exchanges and rebuilds the interleaved lines of a frame in place. Storing, restoring and
 * swapping a field share one walk, ForFieldLines, which hands a small row operation the addresses
 * of matching frame and buffer lines. The interpolating functions need no buffer: they read lines
 * of one parity and write only the other, so no source line has been overwritten before it is
 * used. Null or empty bitmaps are left untouched.
 */
#include "render/fields.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// The stride is rowBytes, which may be larger than LineBytes.
UBYTE* Line(QkBitmap* b, LONG y) { return b->base + (size_t)y * b->rowBytes; }
size_t LineBytes(const QkBitmap* b) { return (size_t)b->width * (size_t)b->bytesPerPixel; }

bool Usable(const QkBitmap* b) { return b && b->base && b->width > 0 && b->height > 0; }

// Rows of a multiple of four bytes move as 32-bit words, others as bytes.
void Exchange(UBYTE* a, UBYTE* b, size_t n) {
  if (n % 4 == 0) {
    auto* x = reinterpret_cast<uint32_t*>(a);
    auto* y = reinterpret_cast<uint32_t*>(b);
    for (size_t i = 0; i < n / 4; ++i) std::swap(x[i], y[i]);
  } else {
    for (size_t i = 0; i < n; ++i) std::swap(a[i], b[i]);
  }
}

// The sum is taken as unsigned, so 255 + 255 does not wrap before the shift; halves round down, so
// 10 and 13 give 11.
void Average(UBYTE* to, const UBYTE* a, const UBYTE* b, size_t n) {
  for (size_t i = 0; i < n; ++i) to[i] = (UBYTE)(((unsigned)a[i] + b[i]) >> 1);
}

// Calls f(frame line, buffer line) for every buffer line whose frame line exists.
template <class F>
void ForFieldLines(QkBitmap* frame, QkBitmap* buffer, LONG field, F f) {
  if (!Usable(frame) || !Usable(buffer)) return;
  // The shorter row sets the length, so bitmaps of different widths overrun neither side.
  const size_t n = std::min(LineBytes(frame), LineBytes(buffer));
  for (LONG k = 0; k < buffer->height; ++k) {
    const LONG y = 2 * k + (field ? 1 : 0);
    if (y >= frame->height) break;
    f(Line(frame, y), Line(buffer, k), n);
  }
}

}  // namespace

void StoreField(QkBitmap* frame, QkBitmap* buffer, LONG field) {
  ForFieldLines(frame, buffer, field, [](UBYTE* f, UBYTE* b, size_t n) { memcpy(b, f, n); });
}

void RestoreField(QkBitmap* frame, QkBitmap* buffer, LONG field) {
  ForFieldLines(frame, buffer, field, [](UBYTE* f, UBYTE* b, size_t n) { memcpy(f, b, n); });
}

void SwapField(QkBitmap* frame, QkBitmap* buffer, LONG field) {
  ForFieldLines(frame, buffer, field, [](UBYTE* f, UBYTE* b, size_t n) { Exchange(f, b, n); });
}

void InterpolateOddLines(QkBitmap* frame) {
  if (!Usable(frame)) return;
  const size_t n = LineBytes(frame);
  for (LONG y = 1; y < frame->height; y += 2) {
    if (y + 1 < frame->height) Average(Line(frame, y), Line(frame, y - 1), Line(frame, y + 1), n);
    else memcpy(Line(frame, y), Line(frame, y - 1), n);
  }
}

void InterpolateEvenLines(QkBitmap* frame) {
  // One line has no odd line to take line 0 from.
  if (!Usable(frame) || frame->height < 2) return;
  const size_t n = LineBytes(frame);
  memcpy(Line(frame, 0), Line(frame, 1), n);
  for (LONG y = 2; y < frame->height; y += 2) {
    if (y + 1 < frame->height) Average(Line(frame, y), Line(frame, y - 1), Line(frame, y + 1), n);
    else memcpy(Line(frame, y), Line(frame, y - 1), n);
  }
}

void SwapLinePairs(QkBitmap* frame) {
  if (!Usable(frame)) return;
  const size_t n = LineBytes(frame);
  // With an odd height the last line has no partner and stays: 5 lines exchange 0/1 and 2/3.
  for (LONG k = 0; k < frame->height / 2; ++k) Exchange(Line(frame, 2 * k), Line(frame, 2 * k + 1), n);
}
