// Shared bitmaps another process made: any segment content and size, and every pixel row of
// a bitmap handed out must lie inside the segment.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "qklib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velmofuzz::StartOnce();
  const std::string systemName = "/velmo-fuzz." + std::to_string(getpid());
  int fd = shm_open(systemName.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return 0;
  if (size && (ftruncate(fd, (off_t)size) != 0 || pwrite(fd, data, size, 0) != (ssize_t)size)) {
    close(fd);
    shm_unlink(systemName.c_str());
    return 0;
  }
  close(fd);
  if (QkBitmap* b = OpenSharedBitmapQk("velmo-fuzz", (LONG)getpid())) {
    // Past the segment's end a read faults: every row is read once.
    volatile UBYTE sum = 0;
    for (LONG y = 0; y < b->height; ++y)
      for (LONG x = 0; x < b->rowBytes; x += 61) sum = sum + b->base[(size_t)y * b->rowBytes + x];
    if (b->height > 0 && b->rowBytes > 0) sum = sum + b->base[(size_t)b->height * b->rowBytes - 1];
    FreeBitmapQk(b);
  }
  shm_unlink(systemName.c_str());
  return 0;
}
