// Footage: the first byte picks the name's extension (every format offered, and one that is
// none), the rest is the file. The clip is opened and its first and last frames read.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "qklib.h"

namespace {

const char* const kExtensions[] = {
    "png", "jpg", "tif", "tga", "bmp", "exr", "dpx", "cin", "sgi", "rgb", "hdr", "psd", "pic", "jp2",  "webp", "ppm",
    "pgm", "ico", "tx",  "dds", "rla", "fits", "heic", "iff", "mov", "avi", "mp4", "mkv", "webm", "mpg", "ts",  "flv",
    "dv",  "y4m", "gif", "dat",
};
constexpr size_t kCount = sizeof kExtensions / sizeof kExtensions[0];

void ReadFrame(QkClip* clip, QkBitmap* bitmap, double frame) {
  QkTime time{frame, clip->rate > 0 ? clip->rate : 30.0};
  QkTime duration{1.0, time.rate};
  GetFrameQk(clip, bitmap, &time, &duration);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velmofuzz::StartOnce();
  if (size < 1) return 0;
  const std::string name = std::string("footage.") + kExtensions[data[0] % kCount];
  const std::string path = velmofuzz::WriteInput(name, data + 1, size - 1);
  QkFileSpec spec = MakeFileSpecQk(path.c_str());
  const TagItem single[] = {{QK_TAG_CLIP_SINGLE, 0}, {TAG_DONE, 0}};
  if (QkClip* clip = OpenClipQk(spec, single)) {
    if (QkBitmap* bitmap = AllocBitmapQk(clip->width, clip->height, 32)) {
      ReadFrame(clip, bitmap, 0);
      if (clip->frameCount > 1) ReadFrame(clip, bitmap, clip->frameCount - 1);
      FreeBitmapQk(bitmap);
    }
    FreeClipQk(clip);
  }
  FreeFileSpecQk(spec);
  velmofuzz::ClearInputs();
  return 0;
}
