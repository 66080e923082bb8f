// Memory: plain malloc/calloc, with a test hook that makes one chosen allocation fail.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <algorithm>

#include <unistd.h>

#include "qklib.h"
#include "qk_drive.h"

namespace {
// Allocations left until the injected failure (1: the next one fails); 0 when off.
// Atomic because fork parts allocate from several threads.
std::atomic<LONG> failCountdown{0};

bool TakeInjectedFailure() {
  LONG c = failCountdown.load(std::memory_order_relaxed);
  while (c > 0) {
    if (failCountdown.compare_exchange_weak(c, c - 1, std::memory_order_relaxed)) return c == 1;
  }
  return false;
}
}  // namespace

void QkFailAllocationQk(LONG n) { failCountdown.store(n > 0 ? n : 0); }

void* AllocMemoryQk(size_t size, int clear) {
  if (TakeInjectedFailure()) return nullptr;
  // No object can be larger than PTRDIFF_MAX; refuse before the allocator has a say.
  if (size > static_cast<size_t>(PTRDIFF_MAX)) return nullptr;
  // A zero-byte request still gets its own pointer, so callers can tell it from failure.
  if (size == 0) size = 1;
  return clear ? calloc(1, size) : malloc(size);
}

void FreeMemoryQk(void* memory) { free(memory); }

namespace {

std::atomic<uint64_t> availableOverride{0};

// The first number of a small file, or false when it holds none ("max" holds none).
bool ReadNumber(const std::string& path, uint64_t* value) {
  FILE* f = fopen(path.c_str(), "r");
  if (!f) return false;
  unsigned long long v = 0;
  const bool ok = fscanf(f, "%llu", &v) == 1;
  fclose(f);
  if (ok) *value = v;
  return ok;
}

// A key's value in a "key value" file (memory.stat).
bool ReadKey(const std::string& path, const char* key, uint64_t* value) {
  FILE* f = fopen(path.c_str(), "r");
  if (!f) return false;
  char line[256];
  bool found = false;
  const size_t n = strlen(key);
  while (!found && fgets(line, sizeof line, f)) {
    if (strncmp(line, key, n) == 0 && line[n] == ' ') {
      unsigned long long v = 0;
      found = sscanf(line + n + 1, "%llu", &v) == 1;
      if (found) *value = v;
    }
  }
  fclose(f);
  return found;
}

// What the memory control group this process runs in still lets it have: its limit less
// what the group uses, the inactive file cache not counted (the kernel takes that back
// before it refuses memory). The tightest of the group and its parents; false without a
// limit.
bool CgroupRoom(uint64_t* room) {
  FILE* f = fopen("/proc/self/cgroup", "r");
  if (!f) return false;
  std::string v1, v2;
  char line[1024];
  bool haveV2 = false;
  while (fgets(line, sizeof line, f)) {
    std::string l = line;
    if (!l.empty() && l.back() == '\n') l.pop_back();
    if (l.compare(0, 3, "0::") == 0) {
      v2 = l.substr(3);
      haveV2 = true;
    } else {
      size_t a = l.find(':'), b = a == std::string::npos ? a : l.find(':', a + 1);
      if (b != std::string::npos) {
        std::string controllers(1, ',');
        controllers.append(l, a + 1, b - a - 1).push_back(',');
        if (controllers.find(",memory,") != std::string::npos) v1 = l.substr(b + 1);
      }
    }
  }
  fclose(f);
  bool limited = false;
  uint64_t best = UINT64_MAX;
  auto consider = [&](uint64_t limit, uint64_t usage, uint64_t inactive) {
    // Unlimited groups report a limit near the largest value.
    if (limit == 0 || limit >= (UINT64_MAX >> 2)) return;
    const uint64_t used = usage > inactive ? usage - inactive : 0;
    const uint64_t left = limit > used ? limit - used : 0;
    limited = true;
    best = std::min(best, left);
  };
  // Walks from the group up to the root of the hierarchy; a group namespace shows its own
  // group at the mount's root, which the walk meets at its end.
  auto walk = [&](const std::string& mount, std::string path, const char* limitFile, const char* usageFile,
                  const char* inactiveKey) {
    for (;;) {
      const std::string dir = mount + path;
      uint64_t limit = 0, usage = 0, inactive = 0;
      if (ReadNumber(dir + "/" + limitFile, &limit) && ReadNumber(dir + "/" + usageFile, &usage)) {
        ReadKey(dir + "/memory.stat", inactiveKey, &inactive);
        consider(limit, usage, inactive);
      }
      if (path.empty() || path == "/") break;
      size_t slash = path.find_last_of('/');
      path = slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
    }
  };
  if (!v1.empty()) walk("/sys/fs/cgroup/memory", v1, "memory.limit_in_bytes", "memory.usage_in_bytes", "total_inactive_file");
  if (haveV2) walk("/sys/fs/cgroup", v2, "memory.max", "memory.current", "inactive_file");
  if (limited) *room = best;
  return limited;
}

}  // namespace

void QkSetAvailableMemoryQk(uint64_t bytes) { availableOverride.store(bytes); }

uint64_t AvailableMemoryQk(int kind) {
  // Every kind asks what the system can still hand out; MemAvailable counts reclaimable
  // caches, which the free page count does not. A memory limit of the control group the
  // program runs in (a container, a systemd slice) holds it lower still.
  (void)kind;
  if (uint64_t forced = availableOverride.load()) return forced;
  uint64_t available = 0;
  bool found = false;
  if (FILE* f = fopen("/proc/meminfo", "r")) {
    char line[256];
    unsigned long long kb = 0;
    while (fgets(line, sizeof line, f)) {
      if (sscanf(line, "MemAvailable: %llu kB", &kb) == 1) {
        found = true;
        break;
      }
    }
    fclose(f);
    if (found) available = static_cast<uint64_t>(kb) * 1024u;
  }
  if (!found) {
    long pages = sysconf(_SC_AVPHYS_PAGES);
    long pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0) available = static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
  }
  uint64_t room = 0;
  if (CgroupRoom(&room)) available = std::min(available, room);
  return available;
}

uint64_t PhysicalMemoryQk() {
  long pages = sysconf(_SC_PHYS_PAGES);
  long pageSize = sysconf(_SC_PAGESIZE);
  return pages > 0 && pageSize > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) : 0;
}
