// Shared bitmaps: 32-bit frames in POSIX shared memory that another process maps by name.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "qk_footage.h"

namespace {

// The segment begins with this header so a process that maps it by name learns its size.
struct SegmentHeader {
  uint32_t magic;
  int32_t width, height, depth, rowBytes;
  uint32_t reserved[11];
};
constexpr uint32_t kMagic = 0x564C4D53;  // "VLMS"
constexpr size_t kPixelOffset = 64;
static_assert(sizeof(SegmentHeader) <= kPixelOffset);

struct SharedPriv {
  uint32_t kind;  // kQkSharedBitmapKind, first like every bitmap header
  void* mapping;
  size_t length;
  std::string systemName;
  bool owner;     // this process made the name and removes it
  uint64_t token; // which making of the name this is
};

std::mutex gMutex;
// Names to remove at exit, each with the token of the bitmap that made it, so freeing an old
// bitmap never removes a newer one's name.
std::map<std::string, uint64_t> gOwnedNames;
uint64_t gNextToken = 1;
bool gAtExitInstalled = false;
bool gOrphansChecked = false;  // once per run of the library (again after clean-up)

void UnlinkAllAtExit() { QkUnlinkSharedBitmapsQk(); }

// Segments of ours whose process has died (a crash skips the clean-up): "<name>.<pid>",
// owned by this user, with our header, and no such process any more.
void RemoveOrphans() {
  DIR* dir = opendir("/dev/shm");
  if (!dir) return;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || dot + 1 >= name.size()) continue;
    std::string digits = name.substr(dot + 1);
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    long pid = std::stol(digits);
    if (pid <= 0 || pid == (long)getpid() || kill((pid_t)pid, 0) == 0 || errno != ESRCH) continue;
    std::string systemName = "/" + name;
    int fd = shm_open(systemName.c_str(), O_RDONLY, 0);
    if (fd < 0) continue;
    struct stat st {};
    bool ours = false;
    if (fstat(fd, &st) == 0 && st.st_uid == getuid() && (uint64_t)st.st_size >= kPixelOffset) {
      uint32_t magic = 0;
      ours = pread(fd, &magic, sizeof magic, 0) == (ssize_t)sizeof magic && magic == kMagic;
    }
    close(fd);
    if (ours) shm_unlink(systemName.c_str());
  }
  closedir(dir);
}

std::string SystemName(const char* name, long pid) {
  std::string s = "/";
  for (const char* p = name; *p; ++p) s += (*p == '/') ? '_' : *p;
  s += '.';
  s += std::to_string(pid);
  return s;
}

// header: the segment's header as checked, never read again from the segment, which another
// process may change at any time.
QkBitmap* WrapMapping(void* mapping, size_t length, const SegmentHeader& header, const char* name,
                      std::string systemName, bool owner, uint64_t token, size_t pixelOffset = kPixelOffset) {
  auto* b = static_cast<QkBitmap*>(AllocMemoryQk(sizeof(QkBitmap), 1));
  auto* priv = new (std::nothrow) SharedPriv{kQkSharedBitmapKind, mapping, length, std::move(systemName), owner, token};
  size_t nameLength = strlen(name) + 1;
  char* nameCopy = static_cast<char*>(AllocMemoryQk(nameLength, 0));
  if (!b || !priv || !nameCopy) {
    FreeMemoryQk(b);
    FreeMemoryQk(nameCopy);
    delete priv;
    munmap(mapping, length);
    return nullptr;
  }
  memcpy(nameCopy, name, nameLength);
  b->priv = priv;
  b->width = header.width;
  b->height = header.height;
  b->depth = header.depth;
  b->bytesPerPixel = header.depth / 8;
  b->rowBytes = header.rowBytes;
  b->base = static_cast<UBYTE*>(mapping) + pixelOffset;
  b->sharedName = nameCopy;
  return b;
}

// A name another program may give: one component, no separators, nothing that walks.
bool PlainName(const char* name) {
  if (!name || !*name) return false;
  const size_t n = strlen(name);
  if (n > 250 || strchr(name, '/') || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return false;
  return true;
}

void OwnName(const std::string& systemName, uint64_t* token) {
  std::lock_guard<std::mutex> lock(gMutex);
  *token = gNextToken++;
  gOwnedNames[systemName] = *token;
  if (!gAtExitInstalled) {
    gAtExitInstalled = true;
    std::atexit(UnlinkAllAtExit);
  }
}

// Sizes a segment just made and maps it, the descriptor closed; on a failure the name goes
// with it and the answer is null.
void* SizeAndMap(int fd, const std::string& systemName, uint64_t length) {
  void* mapping = MAP_FAILED;
  if (ftruncate(fd, (off_t)length) == 0) mapping = mmap(nullptr, (size_t)length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (mapping != MAP_FAILED) return mapping;
  shm_unlink(systemName.c_str());
  return nullptr;
}

}  // namespace

QkBitmap* AllocSharedBitmapQk(LONG width, LONG height, LONG depth, const char* name) {
  if (!name || !*name || width <= 0 || height <= 0 || (depth != 32 && depth != 8)) return nullptr;
  const uint64_t rowBytes = (uint64_t)width * (uint64_t)(depth / 8);
  const uint64_t length = kPixelOffset + rowBytes * (uint64_t)height;
  if (rowBytes > INT32_MAX || length > ((uint64_t)INT32_MAX * 4)) return nullptr;
  std::string systemName = SystemName(name, (long)getpid());
  if (systemName.size() > 250) return nullptr;

  int fd = shm_open(systemName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  if (fd < 0 && errno == EEXIST) {
    // Left by a run that crashed with our process id, or an older bitmap of the same name.
    shm_unlink(systemName.c_str());
    fd = shm_open(systemName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  }
  if (fd < 0) return nullptr;
  void* mapping = SizeAndMap(fd, systemName, length);
  if (!mapping) return nullptr;
  auto* header = static_cast<SegmentHeader*>(mapping);
  header->magic = kMagic;
  header->width = width;
  header->height = height;
  header->depth = depth;
  header->rowBytes = (int32_t)rowBytes;
  uint64_t token;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    token = gNextToken++;
    gOwnedNames[systemName] = token;
    if (!gAtExitInstalled) {
      gAtExitInstalled = true;
      std::atexit(UnlinkAllAtExit);
    }
    if (!gOrphansChecked) {
      gOrphansChecked = true;
      RemoveOrphans();
    }
  }
  QkBitmap* b = WrapMapping(mapping, (size_t)length, *header, name, systemName, true, token);
  if (!b) {
    std::lock_guard<std::mutex> lock(gMutex);
    gOwnedNames.erase(systemName);
    shm_unlink(systemName.c_str());
  }
  return b;
}

QkBitmap* OpenSharedBitmapQk(const char* name, LONG pid) {
  if (!name || !*name) return nullptr;
  std::string systemName = SystemName(name, pid > 0 ? (long)pid : (long)getpid());
  int fd = shm_open(systemName.c_str(), O_RDWR, 0);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (fstat(fd, &st) != 0 || (uint64_t)st.st_size < kPixelOffset) {
    close(fd);
    return nullptr;
  }
  size_t length = (size_t)st.st_size;
  void* mapping = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (mapping == MAP_FAILED) return nullptr;
  // Another process wrote the header and may write it again at any moment: take one copy,
  // check that copy against the segment's real size, and use only the copy.
  // (Read through volatile, so the compiler cannot fold later uses back into the segment.)
  SegmentHeader h;
  const volatile unsigned char* from = static_cast<const volatile unsigned char*>(mapping);
  unsigned char* to = reinterpret_cast<unsigned char*>(&h);
  for (size_t i = 0; i < sizeof h; ++i) to[i] = from[i];
  bool sane = h.magic == kMagic && h.width > 0 && h.height > 0 && (h.depth == 32 || h.depth == 8) &&
              (uint64_t)h.rowBytes == (uint64_t)h.width * (uint64_t)(h.depth / 8) &&
              kPixelOffset + (uint64_t)h.rowBytes * (uint64_t)h.height <= length;
  if (!sane) {
    munmap(mapping, length);
    return nullptr;
  }
  return WrapMapping(mapping, length, h, name, std::move(systemName), false, 0);
}

void QkFreeSharedBitmapQk(QkBitmap* bitmap) {
  auto* priv = static_cast<SharedPriv*>(bitmap->priv);
  if (priv->owner) {
    std::lock_guard<std::mutex> lock(gMutex);
    // Only while the name is still ours: CleanUpQk may have removed it already.
    auto it = gOwnedNames.find(priv->systemName);
    if (it != gOwnedNames.end() && it->second == priv->token) {
      gOwnedNames.erase(it);
      shm_unlink(priv->systemName.c_str());
    }
  }
  munmap(priv->mapping, priv->length);
  delete priv;
  FreeMemoryQk(bitmap->sharedName);
  FreeMemoryQk(bitmap);
}

void QkUnlinkSharedBitmapsQk() {
  std::lock_guard<std::mutex> lock(gMutex);
  for (const auto& entry : gOwnedNames) shm_unlink(entry.first.c_str());
  gOwnedNames.clear();
  gOrphansChecked = false;
}

QkBitmap* AllocExportedBitmapQk(LONG width, LONG height, const char* name, LONG* nameTaken) {
  if (nameTaken) *nameTaken = 0;
  if (!PlainName(name) || width <= 0 || height <= 0) return nullptr;
  const uint64_t rowBytes = (uint64_t)width * 4;
  const uint64_t length = rowBytes * (uint64_t)height;
  if (rowBytes > INT32_MAX || length > ((uint64_t)INT32_MAX * 4)) return nullptr;
  const std::string systemName = std::string("/") + name;
  int fd = shm_open(systemName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  if (fd < 0) {
    if (errno == EEXIST && nameTaken) *nameTaken = 1;
    return nullptr;
  }
  // Exactly 0600 whatever the umask: the frames are the user's.
  if (fchmod(fd, 0600) != 0) {
    close(fd);
    shm_unlink(systemName.c_str());
    return nullptr;
  }
  void* mapping = SizeAndMap(fd, systemName, length);
  if (!mapping) return nullptr;
  uint64_t token = 0;
  OwnName(systemName, &token);
  SegmentHeader header{};
  header.width = width;
  header.height = height;
  header.depth = 32;
  header.rowBytes = (int32_t)rowBytes;
  QkBitmap* b = WrapMapping(mapping, (size_t)length, header, name, systemName, true, token, 0);
  if (!b) {
    std::lock_guard<std::mutex> lock(gMutex);
    gOwnedNames.erase(systemName);
    shm_unlink(systemName.c_str());
  }
  return b;
}

int64_t SharedMemorySizeQk(const char* name) {
  if (!PlainName(name)) return -1;
  const std::string systemName = std::string("/") + name;
  int fd = shm_open(systemName.c_str(), O_RDONLY, 0);
  if (fd < 0) return -1;
  struct stat st {};
  const bool plain = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  close(fd);
  return plain ? (int64_t)st.st_size : -1;
}

int ReadSharedMemoryQk(const char* name, void* buffer, int64_t length) {
  if (!PlainName(name) || !buffer || length < 0) return 0;
  const std::string systemName = std::string("/") + name;
  int fd = shm_open(systemName.c_str(), O_RDONLY, 0);
  if (fd < 0) return 0;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (uint64_t)st.st_size < (uint64_t)length) {
    close(fd);
    return 0;
  }
  auto* to = static_cast<unsigned char*>(buffer);
  int64_t done = 0;
  while (done < length) {
    const ssize_t n = pread(fd, to + done, (size_t)std::min<int64_t>(length - done, 1 << 30), (off_t)done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // cut short under us
    done += n;
  }
  close(fd);
  return done == length ? 1 : 0;
}
