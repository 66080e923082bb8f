// Memory: plain malloc/calloc, with a test hook that makes one chosen allocation fail.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

uint64_t AvailableMemoryQk(int kind) {
  // Every kind asks what the system can still hand out; MemAvailable counts reclaimable
  // caches, which the free page count does not.
  (void)kind;
  if (FILE* f = fopen("/proc/meminfo", "r")) {
    char line[256];
    unsigned long long kb = 0;
    bool found = false;
    while (fgets(line, sizeof line, f)) {
      if (sscanf(line, "MemAvailable: %llu kB", &kb) == 1) {
        found = true;
        break;
      }
    }
    fclose(f);
    if (found) return static_cast<uint64_t>(kb) * 1024u;
  }
  long pages = sysconf(_SC_AVPHYS_PAGES);
  long pageSize = sysconf(_SC_PAGESIZE);
  if (pages > 0 && pageSize > 0) return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
  return 0;
}

uint64_t PhysicalMemoryQk() {
  long pages = sysconf(_SC_PHYS_PAGES);
  long pageSize = sysconf(_SC_PAGESIZE);
  return pages > 0 && pageSize > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) : 0;
}
