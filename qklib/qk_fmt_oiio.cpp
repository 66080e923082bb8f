// Stills and numbered image sequences through OpenImageIO; EXR layers give the G-buffers.
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "qk_footage.h"

namespace {

using OIIO::ImageInput;
using OIIO::ImageSpec;
using OIIO::TypeDesc;

// Larger frames than this are taken as a damaged or hostile header, not as footage.
constexpr int64_t kMaxSide = 1 << 16;
constexpr int64_t kMaxPixels = int64_t(1) << 28;
constexpr int64_t kMaxChannels = 256;

std::string Lower(std::string s) {
  for (char& c : s) c = (char)std::tolower((unsigned char)c);
  return s;
}

// The channel's own name without its layer ("diffuse.R" -> "r").
std::string BaseName(const std::string& channel) {
  size_t dot = channel.find_last_of('.');
  return Lower(dot == std::string::npos ? channel : channel.substr(dot + 1));
}

struct Layout {
  int r = -1, g = -1, b = -1, a = -1;
  int gslot[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
};

Layout FindChannels(const ImageSpec& spec) {
  Layout l;
  const int n = spec.nchannels;
  for (int c = 0; c < n; ++c) {
    std::string full = c < (int)spec.channelnames.size() ? spec.channelnames[c] : "";
    std::string name = Lower(full);
    // Colour only from the unnamed layer: "diffuse.R" is not the picture.
    if (name == "r" || name == "red") l.r = l.r < 0 ? c : l.r;
    else if (name == "g" || name == "green") l.g = l.g < 0 ? c : l.g;
    else if (name == "b" || name == "blue") l.b = l.b < 0 ? c : l.b;
    else if (name == "a" || name == "alpha") l.a = l.a < 0 ? c : l.a;
    else if (name == "y" && l.r < 0) l.r = l.g = l.b = c;
    std::string base = BaseName(full);
    int slot = -1;
    if (base == "z" || base == "depth") slot = 0;
    else if (base == "materialid" || base == "matid" || base == "mtlid") slot = 1;
    else if (base == "objectid" || base == "nodeid" || base == "objid" || base == "id") slot = 2;
    else if (base == "coverage" || base == "cov") slot = 6;
    if (slot >= 0 && l.gslot[slot] < 0) l.gslot[slot] = c;
  }
  if (l.r < 0) {
    // Unnamed channels: grey, grey + alpha, RGB, RGBA by position.
    if (n == 1 || n == 2) l.r = l.g = l.b = 0;
    else if (n >= 3) l.r = 0, l.g = 1, l.b = 2;
    if (l.a < 0 && (n == 2 || n == 4)) l.a = n - 1;
    if (spec.alpha_channel >= 0 && spec.alpha_channel < n) l.a = spec.alpha_channel;
  }
  if (l.g < 0) l.g = l.r;
  if (l.b < 0) l.b = l.r;
  return l;
}

std::string FormatNameOf(const std::string& oiioName) {
  static const struct {
    const char* oiio;
    const char* ours;
  } kNames[] = {{"png", "PNG"},         {"jpeg", "JPEG"}, {"tiff", "TIFF"}, {"targa", "Targa"},
                {"bmp", "BMP"},         {"openexr", "OpenEXR"}, {"dpx", "DPX"}, {"cineon", "Cineon"}};
  for (const auto& n : kNames)
    if (oiioName == n.oiio) return n.ours;
  return "Image";
}

bool SaneSpec(const ImageSpec& spec) {
  return spec.width > 0 && spec.height > 0 && spec.width <= kMaxSide && spec.height <= kMaxSide &&
         (int64_t)spec.width * spec.height <= kMaxPixels && spec.nchannels > 0 && spec.nchannels <= kMaxChannels &&
         spec.depth <= 1;
}

// Opens a file as an image; error 14 when no reader knows it, 16 when the reader for it
// cannot read it.
std::unique_ptr<ImageInput> OpenImage(const std::string& path, LONG* error) {
  // Frames are straight alpha: keep the file's colour as it is, never premultiplied on read.
  ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  auto in = ImageInput::open(path, &config);
  if (!in) {
    // Tell "not an image" from "an image we cannot read": ask the reader that the name
    // points at whether the file is its kind.
    auto probe = ImageInput::create(path);
    bool known = probe && probe->valid_file(path);
    *error = known ? QK_ERR_UNREADABLE : QK_ERR_UNKNOWN_FORMAT;
    (void)OIIO::geterror();
    return nullptr;
  }
  // Movies are the movie reader's; never read them as stills.
  if (std::string(in->format_name()) == "ffmpeg") {
    *error = QK_ERR_UNKNOWN_FORMAT;
    return nullptr;
  }
  if (!SaneSpec(in->spec())) {
    *error = QK_ERR_UNREADABLE;
    return nullptr;
  }
  return in;
}

class ImageReader : public QkFootageReader {
 public:
  ImageReader(std::vector<std::string> paths, LONG width, LONG height)
      : paths_(std::move(paths)), width_(width), height_(height) {}

  bool ReadFrame(LONG index, UBYTE* argb, LONG rowBytes, LONG* error) override {
    if (index < 0 || index >= (LONG)paths_.size()) return Fail(error, QK_ERR_UNREADABLE);
    if (cachedIndex_ == index && !cached_.empty()) {
      for (LONG y = 0; y < height_; ++y)
        memcpy(argb + (size_t)y * rowBytes, cached_.data() + (size_t)y * width_ * 4, (size_t)width_ * 4);
      return true;
    }
    auto in = OpenImage(paths_[(size_t)index], error);
    if (!in) return false;
    const ImageSpec& spec = in->spec();
    // Every frame of a run must fit the clip's size.
    if (spec.width != width_ || spec.height != height_) return Fail(error, QK_ERR_UNREADABLE);
    Layout l = FindChannels(spec);
    const int n = spec.nchannels;
    std::vector<UBYTE> pixels;
    try {
      pixels.resize((size_t)width_ * height_ * n);
    } catch (const std::bad_alloc&) {
      return Fail(error, QK_ERR_UNREADABLE);
    }
    if (!in->read_image(0, 0, 0, n, TypeDesc::UINT8, pixels.data())) {
      (void)in->geterror();
      return Fail(error, QK_ERR_UNREADABLE);
    }
    for (LONG y = 0; y < height_; ++y) {
      UBYTE* row = argb + (size_t)y * rowBytes;
      const UBYTE* src = pixels.data() + (size_t)y * width_ * n;
      for (LONG x = 0; x < width_; ++x, src += n) {
        row[4 * x] = l.a >= 0 ? src[l.a] : 255;
        row[4 * x + 1] = src[l.r];
        row[4 * x + 2] = src[l.g];
        row[4 * x + 3] = src[l.b];
      }
    }
    // A still is read once and kept: documents over one picture read it on every frame.
    if (paths_.size() == 1) {
      cached_.resize((size_t)width_ * height_ * 4);
      for (LONG y = 0; y < height_; ++y)
        memcpy(cached_.data() + (size_t)y * width_ * 4, argb + (size_t)y * rowBytes, (size_t)width_ * 4);
      cachedIndex_ = index;
    }
    return true;
  }

  bool ReadGBuffers(LONG index, ULONG mask, QkGBuffer** found, LONG* error) override {
    if (index < 0 || index >= (LONG)paths_.size()) return Fail(error, QK_ERR_UNREADABLE);
    auto in = OpenImage(paths_[(size_t)index], error);
    if (!in) return false;
    const ImageSpec& spec = in->spec();
    if (spec.width != width_ || spec.height != height_) return Fail(error, QK_ERR_UNREADABLE);
    Layout l = FindChannels(spec);
    std::vector<float> values((size_t)width_ * height_);
    for (int slot = 0; slot < 8; ++slot) {
      int c = l.gslot[slot];
      if (c < 0 || !(mask & (1u << slot))) continue;
      if (!in->read_image(0, 0, c, c + 1, TypeDesc::FLOAT, values.data())) {
        (void)in->geterror();
        return Fail(error, QK_ERR_UNREADABLE);
      }
      bool integral = spec.channelformat(c).basetype == TypeDesc::UINT;
      QkGBuffer* g = AllocGBufferQk(slot, width_, height_);
      if (!g) return Fail(error, QK_ERR_UNREADABLE);
      found[slot] = g;
      for (size_t i = 0; i < values.size(); ++i) {
        float v = std::isfinite(values[i]) ? values[i] : 0.0f;
        switch (g->bytesPerPixel) {
          case 4: memcpy(g->base + i * 4, &v, 4); break;
          case 2: {
            // Ids are whole numbers stored as floats.
            uint16_t id = (uint16_t)std::clamp(std::lround(v), 0L, 65535L);
            memcpy(g->base + i * 2, &id, 2);
            break;
          }
          default: {
            long b = slot == 6 && !integral ? (long)(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f) : std::lround(v);
            g->base[i] = (UBYTE)std::clamp(b, 0L, 255L);
            break;
          }
        }
      }
    }
    return true;
  }

 private:
  static bool Fail(LONG* error, LONG code) {
    if (error) *error = code;
    return false;
  }
  std::vector<std::string> paths_;
  LONG width_, height_;
  std::vector<UBYTE> cached_;
  LONG cachedIndex_ = -1;
};

}  // namespace

bool QkIsImageExtensionQk(const std::string& extension) {
  static std::once_flag once;
  static std::set<std::string> extensions;
  std::call_once(once, [] {
    // "openexr:exr;png:png;..." from the library itself.
    std::string list = OIIO::get_string_attribute("extension_list");
    size_t pos = 0;
    while (pos < list.size()) {
      size_t semi = list.find(';', pos);
      if (semi == std::string::npos) semi = list.size();
      std::string entry = list.substr(pos, semi - pos);
      size_t colon = entry.find(':');
      std::string format = entry.substr(0, colon);
      if (colon != std::string::npos && format != "ffmpeg") {
        std::string exts = entry.substr(colon + 1);
        size_t p = 0;
        while (p <= exts.size()) {
          size_t comma = exts.find(',', p);
          if (comma == std::string::npos) comma = exts.size();
          if (comma > p) extensions.insert(Lower(exts.substr(p, comma - p)));
          p = comma + 1;
        }
      }
      pos = semi + 1;
    }
  });
  return extensions.count(Lower(extension)) != 0;
}

std::unique_ptr<QkFootageReader> QkOpenImagesQk(const std::vector<std::string>& paths, QkFootageInfo* info,
                                                LONG* error) {
  *error = 0;
  if (paths.empty()) {
    *error = QK_ERR_UNREADABLE;
    return nullptr;
  }
  auto in = OpenImage(paths.front(), error);
  if (!in) return nullptr;
  const ImageSpec& spec = in->spec();
  Layout l = FindChannels(spec);
  *info = QkFootageInfo{};
  info->width = spec.width;
  info->height = spec.height;
  info->frames = (LONG)paths.size();
  info->rate = 30.0;
  float fps = spec.get_float_attribute("FramesPerSecond", 0.0f);
  if (std::isfinite(fps) && fps > 0.0f && fps < 1000.0f) info->rate = fps;
  float aspect = spec.get_float_attribute("PixelAspectRatio", 1.0f);
  info->pixelAspect = (std::isfinite(aspect) && aspect > 0.01f && aspect < 100.0f) ? aspect : 1.0;
  info->hasAlpha = l.a >= 0;
  for (int s = 0; s < 8; ++s)
    if (l.gslot[s] >= 0) info->hasGBuffers = true;
  info->formatName = FormatNameOf(in->format_name());
  auto reader = std::make_unique<ImageReader>(paths, spec.width, spec.height);
  in.reset();
  // A single picture is decoded now, so a damaged one fails here and not on a later read.
  if (paths.size() == 1) {
    std::vector<UBYTE> frame((size_t)info->width * info->height * 4);
    if (!reader->ReadFrame(0, frame.data(), info->width * 4, error)) return nullptr;
  }
  return reader;
}
