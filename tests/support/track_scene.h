// Frames for the tracker's tests and benchmarks: a smooth textured blob on a flat ground,
// drawn at any sub-pixel position, with a brightness offset; grey, opaque, 32-bit A, R, G, B.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "qklib.h"

namespace trackscene {

// A bitmap record over bytes of its own.
struct Frame {
  std::vector<UBYTE> bytes;
  QkBitmap bm{};
  Frame(LONG w, LONG h) : bytes((size_t)w * h * 4, 0) {
    bm.width = w, bm.height = h, bm.depth = 32, bm.rowBytes = w * 4, bm.bytesPerPixel = 4;
    bm.base = bytes.data();
  }
  Frame(const Frame& o) : bytes(o.bytes), bm(o.bm) { bm.base = bytes.data(); }
  Frame& operator=(const Frame&) = delete;
  void SetGrey(LONG x, LONG y, LONG v) {
    if (v < 0) v = 0;
    if (v > 255) v = 255;
    UBYTE* p = bytes.data() + ((size_t)y * bm.width + x) * 4;
    p[0] = 255, p[1] = p[2] = p[3] = (UBYTE)v;
  }
  LONG Grey(LONG x, LONG y) const { return bytes[((size_t)y * bm.width + x) * 4 + 1]; }
};

// The blob's grey level at (u, v) from its centre, before the ground and offset: bumps of
// several sizes, so that every shift changes the picture, and smooth enough that the match
// score is a parabola near its peak.
inline double BlobAt(double u, double v) {
  struct Bump {
    double x, y, sigma, amplitude;
  };
  static const Bump bumps[] = {{0, 0, 3.0, 110},  {-3.5, 2, 1.8, 70},   {3, -3, 2.2, -45},
                               {2.5, 3.5, 1.6, 60}, {-3, -3.5, 1.5, 50}, {4.5, 0.5, 1.4, -30}};
  double s = 0;
  for (const Bump& b : bumps) {
    const double dx = u - b.x, dy = v - b.y;
    s += b.amplitude * std::exp(-(dx * dx + dy * dy) / (2 * b.sigma * b.sigma));
  }
  return s;
}

constexpr double kGround = 70;

// The blob centred on (cx, cy) over a flat ground, every pixel raised by offset levels.
inline void DrawBlob(Frame* f, double cx, double cy, double offset = 0) {
  for (LONG y = 0; y < f->bm.height; ++y)
    for (LONG x = 0; x < f->bm.width; ++x)
      f->SetGrey(x, y, (LONG)std::lround(kGround + offset + BlobAt(x - cx, y - cy)));
}

// Every pixel one grey level.
inline void Flat(Frame* f, LONG level) {
  for (LONG y = 0; y < f->bm.height; ++y)
    for (LONG x = 0; x < f->bm.width; ++x) f->SetGrey(x, y, level);
}

// A deterministic rough texture (every pixel its own level), for areas that match nowhere
// but at one place.
inline void Noise(Frame* f, uint32_t seed) {
  uint32_t s = seed * 2654435761u + 1;
  for (LONG y = 0; y < f->bm.height; ++y)
    for (LONG x = 0; x < f->bm.width; ++x) {
      s = s * 1664525u + 1013904223u;
      f->SetGrey(x, y, (LONG)((s >> 24) & 0xff));
    }
}

// The frame as an uncompressed 24-bit Targa file, top row first; false when it cannot be
// written.
inline bool WriteTarga(const std::string& path, const Frame& f) {
  FILE* out = fopen(path.c_str(), "wb");
  if (!out) return false;
  const LONG w = f.bm.width, h = f.bm.height;
  const UBYTE header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, (UBYTE)(w & 255), (UBYTE)(w >> 8),
                            (UBYTE)(h & 255), (UBYTE)(h >> 8), 24, 0x20};
  bool ok = fwrite(header, 1, sizeof header, out) == sizeof header;
  std::vector<UBYTE> row((size_t)w * 3);
  for (LONG y = 0; y < h && ok; ++y) {
    for (LONG x = 0; x < w; ++x) {
      const UBYTE* p = f.bytes.data() + ((size_t)y * w + x) * 4;
      row[(size_t)x * 3] = p[3], row[(size_t)x * 3 + 1] = p[2], row[(size_t)x * 3 + 2] = p[1];
    }
    ok = fwrite(row.data(), 1, row.size(), out) == row.size();
  }
  return fclose(out) == 0 && ok;
}

}  // namespace trackscene
