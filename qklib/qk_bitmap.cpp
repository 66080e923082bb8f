// 32-bit and 8-bit work bitmaps, native display bitmaps and the program's pictures.
#include <QImage>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "qk_footage.h"
#include "qk_internal.h"

namespace {

// Allocates, frees and reads the two bitmap records, which share one memory scheme: a record, a
// pixel block and a small header behind priv that holds the kind. The allocators check size and
// depth and pass the row length to AllocPixels. FreeBitmapQk reads the header to pick the matching
// way to free, shared bitmaps included. GetImageQk decodes a picture file into a native bitmap of
// the same scheme.
enum class Kind : uint32_t { Work = 0x57524B42, Native = 0x4E415442 };

// Every bitmap's priv points at one of these, so FreeBitmapQk can take either kind.
struct BitmapHeader {
  Kind kind;
};

// Allocates the record, its kind header and pixels (zeroed unless clear is 0); null (nothing
// kept) on failure.
template <class Record>
Record* AllocPixels(Kind kind, LONG width, LONG height, LONG depth, LONG rowBytes, int clear = 1) {
  auto* b = static_cast<Record*>(AllocMemoryQk(sizeof(Record), 1));
  if (!b) return nullptr;
  auto* header = static_cast<BitmapHeader*>(AllocMemoryQk(sizeof(BitmapHeader), 1));
  b->base = static_cast<UBYTE*>(AllocMemoryQk((size_t)rowBytes * (size_t)height, clear));
  // Both allocations are tried before this one check, so a failure of either gives back everything
  // obtained so far.
  if (!header || !b->base) {
    FreeMemoryQk(header);
    FreeMemoryQk(b->base);
    FreeMemoryQk(b);
    return nullptr;
  }
  header->kind = kind;
  b->priv = header;
  b->width = width;
  b->height = height;
  b->depth = depth;
  b->bytesPerPixel = depth / 8;
  b->rowBytes = rowBytes;
  return b;
}

}  // namespace

QkBitmap* AllocBitmapQk(LONG width, LONG height, LONG depth) {
  if (width <= 0 || height <= 0 || (depth != 32 && depth != 8)) return nullptr;
  if ((uint64_t)width * (uint64_t)height * (uint64_t)(depth / 8) > (uint64_t)INT32_MAX * 4) return nullptr;
  // Rows are exactly width pixels: image payloads rely on it.
  return AllocPixels<QkBitmap>(Kind::Work, width, height, depth, width * (depth / 8));
}

QkBitmap* AllocUnclearedBitmapQk(LONG width, LONG height, LONG depth) {
  if (width <= 0 || height <= 0 || (depth != 32 && depth != 8)) return nullptr;
  if ((uint64_t)width * (uint64_t)height * (uint64_t)(depth / 8) > (uint64_t)INT32_MAX * 4) return nullptr;
  return AllocPixels<QkBitmap>(Kind::Work, width, height, depth, width * (depth / 8), 0);
}

QkNativeBitmap* AllocNativeBitmapQk(LONG width, LONG height, LONG depth) {
  if (width <= 0 || height <= 0) return nullptr;
  // An unsupported depth becomes 32 here, where the work bitmaps refuse it.
  if (depth != 16 && depth != 24 && depth != 32) depth = 32;
  if ((uint64_t)width * (uint64_t)height * (uint64_t)(depth / 8) > (uint64_t)INT32_MAX * 4) return nullptr;
  // Rounds rows up to a multiple of 4 bytes: 5 pixels at 24 bits take 15 bytes and get 16. Code
  // that walks the pixels must use rowBytes, not width.
  return AllocPixels<QkNativeBitmap>(Kind::Native, width, height, depth, (width * (depth / 8) + 3) & ~3);
}

void FreeBitmapQk(void* bitmap) {
  if (!bitmap) return;
  // Both records begin with priv, which says which kind this is.
  static_assert(offsetof(QkBitmap, priv) == 0 && offsetof(QkNativeBitmap, priv) == 0);
  auto* work = static_cast<QkBitmap*>(bitmap);
  auto* native = static_cast<QkNativeBitmap*>(bitmap);
  auto* wh = static_cast<BitmapHeader*>(work->priv);
  // Compared as a number because the shared kind isn't one of Kind's values. It has to be caught
  // before the plain frees below, as shared bitmaps have a release function of their own.
  if (wh && (uint32_t)wh->kind == kQkSharedBitmapKind) {
    QkFreeSharedBitmapQk(work);
    return;
  }
  if (wh && wh->kind == Kind::Native) {
    FreeNativeBitmapQk(native);
    return;
  }
  // A record without a header also ends here and is treated as a work bitmap.
  FreeMemoryQk(work->base);
  FreeMemoryQk(work->sharedName);
  FreeMemoryQk(work->priv);
  FreeMemoryQk(work);
}

void FreeNativeBitmapQk(QkNativeBitmap* bitmap) {
  if (!bitmap) return;
  FreeMemoryQk(bitmap->base);
  FreeMemoryQk(bitmap->priv);
  FreeMemoryQk(bitmap);
}

LONG SuggestedDepthQk() { return 32; }

// The caller owns the result and frees it.
QkNativeBitmap* GetImageQk(LONG resourceId) {
  QkEnvironment* env = GetEnvironmentQk();
  if (!env || !env->programFolder) return nullptr;
  std::string path = std::string(FileSpecToDosQk(env->programFolder)) + "/Data/Pictures/" + std::to_string(resourceId) + ".png";
  QImage image(QString::fromStdString(path));
  if (image.isNull()) {
    DebugTraceQk("picture %d not found (%s)", (int)resourceId, path.c_str());
    return nullptr;
  }
  // On a little-endian machine this format is B, G, R, x in memory, the layout of a 32-bit native
  // bitmap, so rows can be copied unchanged.
  image = image.convertToFormat(QImage::Format_RGB32);
  QkNativeBitmap* b = AllocNativeBitmapQk(image.width(), image.height(), 32);
  if (!b) return nullptr;
  // Goes row by row because image and bitmap each have their own row length.
  for (int y = 0; y < image.height(); ++y) memcpy(b->base + (size_t)y * b->rowBytes, image.constScanLine(y), (size_t)image.width() * 4);
  return b;
}

int ReadFloatPixelQk(const QkBitmap* bitmap, LONG x, LONG y, QkFloatRGB* pixel) {
  if (!bitmap || !bitmap->base || !pixel || bitmap->depth != 32 || x < 0 || y < 0 || x >= bitmap->width ||
      y >= bitmap->height)
    return 0;
  const UBYTE* p = bitmap->base + (size_t)y * bitmap->rowBytes + (size_t)x * 4;
  // Scales so that 255 is exactly 1.0; a byte of 51 gives 0.2.
  pixel->alpha = p[0] / 255.0;
  pixel->red = p[1] / 255.0;
  pixel->green = p[2] / 255.0;
  pixel->blue = p[3] / 255.0;
  return 1;
}
