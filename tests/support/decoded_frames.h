// What ffmpeg decodes a movie to, as the tests compare our frames with it. Frames of the
// Y'CbCr formats the reader converts itself (8-bit 4:2:0, 10-bit 4:2:2) are ffmpeg's decoded
// samples taken through the colour matrix worked out here in double precision (each chroma
// sample standing for the pixels it covers); every other format is ffmpeg's own conversion
// to A, R, G, B.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "qklib.h"
#include "support/testenv.h"

namespace velmotest {

// The colour matrix: Kr, Kb as the standards give them; one component in levels, unrounded.
struct YuvLevels {
  double r, g, b;
};
inline YuvLevels YuvFormula(double kr, double kb, int bits, bool full, int y, int cb, int cr) {
  const double kg = 1 - kr - kb, top = std::pow(2.0, bits) - 1, step = std::pow(2.0, bits - 8);
  const double yy = full ? y / top : (y - 16 * step) / (219 * step);
  const double c0 = std::pow(2.0, bits - 1), cs = full ? top : 224 * step;
  const double pb = (cb - c0) / cs, pr = (cr - c0) / cs;
  return {255 * (yy + 2 * (1 - kr) * pr), 255 * (yy - 2 * kb * (1 - kb) / kg * pb - 2 * kr * (1 - kr) / kg * pr),
          255 * (yy + 2 * (1 - kb) * pb)};
}
inline UBYTE RoundedLevel(double v) { return (UBYTE)(v <= 0 ? 0 : v >= 255 ? 255 : std::floor(v + 0.5)); }

// Kr, Kb of a stream's colour space as ffprobe names it (BT.601's for the rest).
inline void YuvWeightsNamed(const std::string& space, double* kr, double* kb) {
  if (space == "bt709") *kr = 0.2126, *kb = 0.0722;
  else if (space == "fcc") *kr = 0.30, *kb = 0.11;
  else if (space == "smpte240m") *kr = 0.212, *kb = 0.087;
  else if (space == "bt2020nc" || space == "bt2020c") *kr = 0.2627, *kb = 0.0593;
  else *kr = 0.299, *kb = 0.114;
}

inline std::string ProbeVideo(const std::string& path, const std::string& entry) {
  const std::string cmd = "ffprobe -v error -select_streams v:0 -show_entries stream=" + entry +
                          " -of default=nw=1:nk=1 '" + path + "' 2>/dev/null";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  // A transport stream lists its streams once more under their program: the first line.
  return out.substr(0, out.find_first_of("\r\n"));
}

inline std::vector<std::vector<UBYTE>> DecodedFrames(const std::string& path, int w, int h, const std::string& filter = "") {
  std::vector<std::vector<UBYTE>> frames;
  const std::string raw = path + ".ref.raw";
  const std::string pixFmt = filter.empty() ? ProbeVideo(path, "pix_fmt") : "";
  const bool four20 = pixFmt == "yuv420p" || pixFmt == "yuvj420p", ten422 = pixFmt == "yuv422p10le";
  const std::string in = "ffmpeg -nostdin -y -loglevel error -i '" + path + "'" + (filter.empty() ? "" : " -vf " + filter) +
                         " -vsync passthrough -f rawvideo -pix_fmt ";
  if (!four20 && !ten422) {
    if (std::system((in + "argb '" + raw + "' >/dev/null 2>&1").c_str()) != 0) return frames;
    const std::string all = ReadWholeFile(raw);
    const size_t size = (size_t)w * h * 4;
    for (size_t at = 0; at + size <= all.size(); at += size) frames.emplace_back(all.begin() + (long)at, all.begin() + (long)(at + size));
    return frames;
  }
  if (std::system((in + pixFmt + " '" + raw + "' >/dev/null 2>&1").c_str()) != 0) return frames;
  const std::string all = ReadWholeFile(raw);
  const bool full = pixFmt == "yuvj420p" || ProbeVideo(path, "color_range") == "pc";
  double kr, kb;
  YuvWeightsNamed(ProbeVideo(path, "color_space"), &kr, &kb);
  const int cw = (w + 1) / 2, ch = four20 ? (h + 1) / 2 : h, bytes = ten422 ? 2 : 1, bits = ten422 ? 10 : 8;
  const size_t ySize = (size_t)w * h * bytes, cSize = (size_t)cw * ch * bytes, size = ySize + 2 * cSize;
  auto at = [&](size_t base, size_t i) {
    const UBYTE* s = (const UBYTE*)all.data() + base + i * bytes;
    return bytes == 1 ? (int)s[0] : (int)(s[0] | s[1] << 8);
  };
  for (size_t base = 0; base + size <= all.size(); base += size) {
    std::vector<UBYTE> f((size_t)w * h * 4);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const size_t c = (size_t)(four20 ? y / 2 : y) * cw + x / 2;
        const YuvLevels v = YuvFormula(kr, kb, bits, full, at(base, (size_t)y * w + x), at(base + ySize, c),
                                       at(base + ySize + cSize, c));
        UBYTE* px = f.data() + ((size_t)y * w + x) * 4;
        px[0] = 255, px[1] = RoundedLevel(v.r), px[2] = RoundedLevel(v.g), px[3] = RoundedLevel(v.b);
      }
    frames.push_back(std::move(f));
  }
  return frames;
}

// The same frame: the same size, every byte within a level (the reader's fixed point may
// round a value that lies at a half either way).
inline bool SameFrame(const std::vector<UBYTE>& a, const std::vector<UBYTE>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::abs((int)a[i] - (int)b[i]) > 1) return false;
  return true;
}
inline bool SameRows(const UBYTE* a, const UBYTE* b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (std::abs((int)a[i] - (int)b[i]) > 1) return false;
  return true;
}

}  // namespace velmotest
