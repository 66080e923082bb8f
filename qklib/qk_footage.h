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
  bool countLater = false;      // frames is 0 until the reader's CountFrames tells them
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
  // The frame count of footage opened with countLater, waited for; 0 with the error code
  // left in *error when the footage turned out unreadable.
  virtual LONG CountFrames(LONG* error) {
    *error = QK_ERR_UNREADABLE;
    return 0;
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
// 17 codec missing. countLater: a movie without an index may open before its frames are
// counted (info->countLater), the reader reading its first frame meanwhile.
std::unique_ptr<QkFootageReader> QkOpenMovieQk(const std::string& path, QkFootageInfo* info, LONG* error,
                                               bool countLater = false);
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

// Writes the frames of one output clip: a movie through FFmpeg, stills through OpenImageIO.
// Frames come as bytes A, R, G, B at the clip's output size, their alpha already handled as
// the clip's channels ask (keepsAlpha: the alpha bytes are to be stored).
class QkClipWriter {
 public:
  virtual ~QkClipWriter() = default;
  virtual bool Write(const UBYTE* argb, LONG rowBytes) = 0;
  // Completes the output under its name; false when that failed (nothing then takes the
  // name). Called once.
  virtual bool Finish() = 0;
};

// What a writer is made from (qk_output.cpp works it out from the clip).
struct QkOutputPlan {
  std::string path;           // the movie file, or the name a sequence is numbered from
  LONG width = 0, height = 0;
  double rate = 30.0;         // frames per second written
  LONG fieldOrder = 0;
  double pixelAspect = 1.0;
  bool keepsAlpha = false;
  LONG codec = 0;             // QK_CODEC_*
  LONG quality = 0;           // 1..100
  bool numbered = false;      // an image sequence: one file a frame
  LONG frameStart = 1, frameIncrement = 1;
  std::string formatName;     // the clip's format
};

// Null when the output cannot be begun, with the reason left for FileErrorTextQk.
std::unique_ptr<QkClipWriter> QkCreateMovieWriterQk(const QkOutputPlan& plan);
std::unique_ptr<QkClipWriter> QkCreateImageWriterQk(const QkOutputPlan& plan);
// The path of the index-th frame (from 0) of a plan's output.
std::string QkOutputFramePathQk(const QkOutputPlan& plan, LONG index);

// The clip's writer slot and whether the clip is being written (qk_clip.cpp keeps both).
std::unique_ptr<QkClipWriter>& QkClipWriterSlotQk(QkClip* clip);
bool& QkClipWritingQk(QkClip* clip);
// Frees the frames of a "Ram" clip (qk_fmt_ram.cpp).
void QkFreeRamFramesQk(QkClip* clip);
