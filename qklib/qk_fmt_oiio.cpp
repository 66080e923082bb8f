// Stills and numbered image sequences through OpenImageIO; EXR layers give the G-buffers.
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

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

// The reader (OpenImageIO's format name) for each extension of the still formats offered
// (the format list of qk_clip.cpp), as OpenImageIO names its own: "png" -> "png",
// "jpg" -> "jpeg". A name with any other extension is no still: no reader is tried on its
// content, since the fallback by content would hand it to every reader OpenImageIO has.
const std::map<std::string, std::string>& ReaderByExtension() {
  static const std::map<std::string, std::string> readers = [] {
    std::map<std::string, std::string> m;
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
          std::string ext = Lower(exts.substr(p, comma - p));
          if (comma > p && QkIsOfferedStillExtensionQk(ext)) m.emplace(ext, format);
          p = comma + 1;
        }
      }
      pos = semi + 1;
    }
    return m;
  }();
  return readers;
}

// What a read may take: a header asking for more is refused before the reader sees it.
uint64_t ReadBudget() {
  const uint64_t cap = uint64_t(2) << 30;
  uint64_t available = AvailableMemoryQk(16);
  return available > 0 ? std::min(cap, std::max<uint64_t>(available / 2, uint64_t(64) << 20)) : cap;
}

uint32_t Be32(const unsigned char* p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }
uint32_t Le32(const unsigned char* p) { return (uint32_t)p[3] << 24 | (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0]; }
uint16_t Be16(const unsigned char* p) { return (uint16_t)(p[0] << 8 | p[1]); }

bool ReadAt(FILE* f, uint64_t offset, void* buffer, size_t length) {
  return fseeko(f, (off_t)offset, SEEK_SET) == 0 && fread(buffer, 1, length, f) == length;
}

// DPX: the reader takes the header's section sizes (the user data above all) as they are,
// and a damaged 2 KB file asks for gigabytes. Every size must fit inside the file.
bool DpxSizesFit(FILE* f, uint64_t fileSize) {
  unsigned char h[36];
  if (!ReadAt(f, 0, h, sizeof h)) return false;
  uint32_t (*get)(const unsigned char*) = nullptr;
  if (memcmp(h, "SDPX", 4) == 0) get = Be32;
  else if (memcmp(h, "XPDS", 4) == 0) get = Le32;
  else return false;
  const uint32_t undefined = 0xFFFFFFFFu;
  const uint32_t imageOffset = get(h + 4), generic = get(h + 24), industry = get(h + 28), user = get(h + 32);
  for (uint32_t size : {imageOffset, generic, industry, user})
    if (size != undefined && size > fileSize) return false;
  return true;
}

// SGI run-length rows: every row's runs must stay inside the row's bytes and its width, as
// the reader assumes (it stops at an assertion, and the program with it, when they do not).
bool SgiRunsFit(FILE* f, uint64_t fileSize) {
  unsigned char h[12];
  if (!ReadAt(f, 0, h, sizeof h) || Be16(h) != 474) return false;
  const int storage = h[2], bpc = h[3];
  const uint32_t xsize = Be16(h + 6), ysize = Be16(h + 8), zsize = Be16(h + 10);
  if (bpc != 1 && bpc != 2) return false;
  const uint64_t rows = (uint64_t)ysize * (zsize ? zsize : 1);
  // Plain rows: the file holds every one of them, or the picture's memory is taken for
  // nothing (a 109-byte file asked for a gigabyte).
  if (storage != 1) return 512 + rows * xsize * (uint64_t)bpc <= fileSize;
  if (512 + rows * 8 > fileSize) return false;
  std::vector<unsigned char> tables((size_t)rows * 8);
  if (!ReadAt(f, 512, tables.data(), tables.size())) return false;
  std::vector<unsigned char> row;
  for (uint64_t r = 0; r < rows; ++r) {
    const uint32_t start = Be32(&tables[(size_t)r * 4]), length = Be32(&tables[(size_t)(rows + r) * 4]);
    if (length > INT32_MAX || (uint64_t)start + length > fileSize) return false;
    row.resize(length);
    if (length && !ReadAt(f, start, row.data(), length)) return false;
    uint64_t i = 0, left = xsize;
    while (i < length) {
      unsigned value = bpc == 1 ? row[i] : (i + 1 < length ? Be16(&row[i]) : 0x10000u);
      if (value > 0xFFFF) return false;
      i += (uint64_t)bpc;
      const unsigned count = value & 0x7F;
      if (!count) break;
      if (count > left) return false;
      const uint64_t need = (value & 0x80) ? (uint64_t)count * bpc : (uint64_t)bpc;
      if (i + need > length) return false;
      i += need;
      left -= count;
    }
  }
  return true;
}

// RLA: a 740-byte header, then one offset per scanline of the active window. The reader
// seeks to each offset as it is, and one pointing back into the header kept it busy for
// minutes: every offset must lie past the table and inside the file.
bool RlaOffsetsFit(FILE* f, uint64_t fileSize) {
  constexpr uint64_t kHeader = 740;
  unsigned char h[16];
  if (!ReadAt(f, 0, h, sizeof h)) return false;
  const int16_t bottom = (int16_t)Be16(h + 12), top = (int16_t)Be16(h + 14);
  const uint64_t rows = (uint64_t)std::abs((int)bottom - (int)top) + 1;
  const uint64_t tableEnd = kHeader + rows * 4;
  if (tableEnd > fileSize) return false;
  std::vector<unsigned char> table((size_t)rows * 4);
  if (!ReadAt(f, kHeader, table.data(), table.size())) return false;
  for (uint64_t r = 0; r < rows; ++r) {
    const uint32_t at = Be32(&table[(size_t)r * 4]);
    if (at < tableEnd || at >= fileSize) return false;
  }
  return true;
}

// Checks of our own on what a reader would take from the header as it is.
bool HeaderFits(const std::string& reader, const std::string& path, LONG* error) {
  if (reader != "dpx" && reader != "sgi" && reader != "rla") return true;
  FILE* f = fopen(path.c_str(), "rbe");
  if (!f) {
    *error = QK_ERR_UNREADABLE;
    return false;
  }
  struct stat st {};
  bool fits = fstat(fileno(f), &st) == 0 && st.st_size > 0;
  if (fits) {
    const uint64_t size = (uint64_t)st.st_size;
    fits = reader == "dpx" ? DpxSizesFit(f, size) : reader == "sgi" ? SgiRunsFit(f, size) : RlaOffsetsFit(f, size);
  }
  fclose(f);
  if (!fits) {
    DebugTraceQk("%s: its %s header does not fit the file; not read", path.c_str(), reader.c_str());
    *error = QK_ERR_UNREADABLE;
  }
  return fits;
}

// What reading the frame takes beyond the frame itself: a strip or tile buffer of the size
// the header gives (a TIFF's rows per strip may ask for 100 GB over a 16 x 12 picture).
uint64_t ReadBufferBytes(const ImageSpec& spec) {
  const uint64_t pixel = spec.pixel_bytes(true);
  uint64_t bytes = (uint64_t)spec.width * spec.height * (uint64_t)spec.nchannels;  // the decoded copy
  int rows = spec.get_int_attribute("tiff:RowsPerStrip", 0);
  if (rows > 0) bytes = std::max(bytes, (uint64_t)rows * spec.width * pixel);
  if (spec.tile_width > 0 && spec.tile_height > 0)
    bytes = std::max(bytes, (uint64_t)spec.tile_width * spec.tile_height * std::max(1, spec.tile_depth) * pixel);
  return bytes;
}

// Opens a file as an image with the one reader its extension names; error 14 when it has
// none, 16 when that reader cannot read it, 15 when it asks for more than the budget.
std::unique_ptr<ImageInput> OpenImage(const std::string& path, LONG* error) {
  auto it = ReaderByExtension().find(QkExtensionOfQk(path));
  if (it == ReaderByExtension().end()) {
    *error = QK_ERR_UNKNOWN_FORMAT;
    return nullptr;
  }
  if (!HeaderFits(it->second, path, error)) return nullptr;
  // Made by format name, never from the file name: OpenImageIO reads some names ("a?a.png")
  // as patterns of its own and refuses them.
  std::unique_ptr<ImageInput> in = ImageInput::create(it->second);
  if (!in) {
    (void)OIIO::geterror();
    *error = QK_ERR_UNKNOWN_FORMAT;
    return nullptr;
  }
  // Frames are straight alpha: keep the file's colour as it is, never premultiplied on read.
  ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  ImageSpec spec;
  if (!in->open(path, spec, config)) {
    (void)in->geterror();
    // Tell "not an image" from "an image we cannot read": ask the same reader whether the
    // file is its kind.
    *error = in->valid_file(path) ? QK_ERR_UNREADABLE : QK_ERR_UNKNOWN_FORMAT;
    (void)in->geterror();
    (void)OIIO::geterror();
    return nullptr;
  }
  if (!SaneSpec(in->spec())) {
    *error = QK_ERR_UNREADABLE;
    return nullptr;
  }
  if (ReadBufferBytes(in->spec()) > ReadBudget()) {
    DebugTraceQk("%s: reading it would take %llu bytes; not read", path.c_str(),
                 (unsigned long long)ReadBufferBytes(in->spec()));
    *error = QK_ERR_NO_MEMORY;
    return nullptr;
  }
  return in;
}

// Nothing thrown inside a reader gets past the library: exhausted memory is reported as
// such, anything else as an unreadable file. A quit signal meanwhile is watched for.
template <class F>
bool Guarded(LONG* error, F body) {
  QkDecodeWatch watch;
  try {
    return body();
  } catch (const std::bad_alloc&) {
    if (error) *error = QK_ERR_NO_MEMORY;
  } catch (...) {
    if (error) *error = QK_ERR_UNREADABLE;
  }
  (void)OIIO::geterror();
  return false;
}

class ImageReader : public QkFootageReader {
 public:
  ImageReader(std::vector<std::string> paths, LONG width, LONG height)
      : paths_(std::move(paths)), width_(width), height_(height) {}

  bool ReadFrame(LONG index, UBYTE* argb, LONG rowBytes, LONG* error) override {
    return Guarded(error, [&] { return ReadFrameUnguarded(index, argb, rowBytes, error); });
  }

  bool ReadGBuffers(LONG index, ULONG mask, QkGBuffer** found, LONG* error) override {
    return Guarded(error, [&] { return ReadGBuffersUnguarded(index, mask, found, error); });
  }

 private:
  bool ReadFrameUnguarded(LONG index, UBYTE* argb, LONG rowBytes, LONG* error) {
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
    std::vector<UBYTE> pixels((size_t)width_ * height_ * n);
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

  bool ReadGBuffersUnguarded(LONG index, ULONG mask, QkGBuffer** found, LONG* error) {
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

bool QkIsImageExtensionQk(const std::string& extension) { return ReaderByExtension().count(Lower(extension)) != 0; }

namespace {

std::unique_ptr<QkFootageReader> OpenImagesUnguarded(const std::vector<std::string>& paths, QkFootageInfo* info,
                                                     LONG* error) {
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

}  // namespace

std::unique_ptr<QkFootageReader> QkOpenImagesQk(const std::vector<std::string>& paths, QkFootageInfo* info,
                                                LONG* error) {
  *error = 0;
  std::unique_ptr<QkFootageReader> reader;
  Guarded(error, [&] {
    reader = OpenImagesUnguarded(paths, info, error);
    return reader != nullptr;
  });
  return reader;
}
