// Private interface between the bitmap, shared-memory and clip modules of the library.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qklib.h"

// The kind word that the priv of a shared bitmap begins with (bitmaps share the layout of
// qk_bitmap.cpp's header: the kind comes first).
constexpr uint32_t kQkSharedBitmapKind = 0x53484D42;  // "SHMB"
// Unmaps a shared bitmap (and removes its name when this process made it), frees it.
void QkFreeSharedBitmapQk(QkBitmap* bitmap);
// Removes every name this process made; the mappings stay until their bitmaps are freed.
void QkUnlinkSharedBitmapsQk();
// Closes and frees every clip still open and deletes their temporary frames.
void QkCloseAllClipsQk();

// What a reader found out about its footage.
struct QkFootageInfo {
  LONG width = 0, height = 0;
  LONG frames = 0;
  double rate = 0;
  double timeOrigin = 0;
  LONG fieldOrder = 0;
  double pixelAspect = 1.0;
  bool hasAlpha = false;
  bool hasGBuffers = false;
  std::string formatName;       // the format module it belongs to
};

// Decodes the frames of one piece of footage.
class QkFootageReader {
 public:
  virtual ~QkFootageReader() = default;
  // Frame index (0..frames-1) as bytes A, R, G, B into rows of rowBytes; false on failure
  // with the error code left in *error.
  virtual bool ReadFrame(LONG index, UBYTE* argb, LONG rowBytes, LONG* error) = 0;
  // G-buffer found of the mask at the footage's size; false when the frame cannot be read.
  virtual bool ReadGBuffers(LONG index, ULONG mask, QkGBuffer** found, LONG* error) {
    return true;
  }
};

// Held while a still is decoded. OpenImageIO's decoders cannot be stopped part way (a damaged
// file has kept one busy for minutes), and the event loop that takes quit signals does not run
// meanwhile: a quit signal that comes during a decode, or is waiting when one begins, ends the
// program when the decode has not returned within half a second. One that returns in time
// leaves the request to the event loop, which asks about changed documents as usual.
class QkDecodeWatch {
 public:
  QkDecodeWatch();
  ~QkDecodeWatch();
  QkDecodeWatch(const QkDecodeWatch&) = delete;
  QkDecodeWatch& operator=(const QkDecodeWatch&) = delete;
};

// Opens a movie through FFmpeg. error: 14 when FFmpeg knows no such file, 16 unreadable,
// 17 codec missing.
std::unique_ptr<QkFootageReader> QkOpenMovieQk(const std::string& path, QkFootageInfo* info, LONG* error);
// Opens one still, or the files of a numbered run (paths in frame order), through
// OpenImageIO.
std::unique_ptr<QkFootageReader> QkOpenImagesQk(const std::vector<std::string>& paths, QkFootageInfo* info,
                                                LONG* error);
// The file name's extension in lower case, without its dot ("" when it has none).
std::string QkExtensionOfQk(const std::string& path);
// True when the extension is one of a still format of the format list (qk_clip.cpp).
bool QkIsOfferedStillExtensionQk(const std::string& extension);
// True when the extension names an offered still format that OpenImageIO has a reader for.
bool QkIsImageExtensionQk(const std::string& extension);
