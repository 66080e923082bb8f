// Plug-in modules: dlopen and dlsym, the resource section read straight from the ELF file,
// and work run in a forked child.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "qk_drive.h"
#include "qklib.h"

namespace {

// Kept per thread, so a failure in one thread cannot replace the reason another is about to read.
// PluginErrorQk hands out a pointer into this string, which holds only until the thread's next
// load or resource access changes it.
thread_local std::string lastError;

void Fail(const std::string& why) { lastError = why; }

// --- Loaded modules ---------------------------------------------------------------------

struct Loaded {
  void* handle = nullptr;
  // Raised by LoadPluginQk and lowered by PluginIdleQk, never below 0. Reaching 0 unloads nothing.
  LONG uses = 0;
};

std::mutex modulesMutex;
// Built on first use. The callers hold modulesMutex for as long as they use the map or a reference
// into it.
std::map<std::string, Loaded>& Modules() {
  static std::map<std::string, Loaded> modules;
  return modules;
}

// The file's own path, so one module loaded by two names is one module.
std::string CanonicalPath(const char* path) {
  // A path that cannot be resolved, such as a missing file, is kept as given, so that dlopen gets
  // to report the reason.
  char* real = realpath(path, nullptr);
  if (!real) return path;
  std::string out = real;
  free(real);
  return out;
}

// --- The resource section ---------------------------------------------------------------

constexpr char kSectionName[] = ".velmo_resources";
constexpr char kMagic[8] = {'V', 'E', 'L', 'M', 'O', 'R', 'E', 'S'};
// A section larger than this, or more records, is no module's resources.
constexpr uint64_t kLargestSection = 16u << 20;
constexpr uint32_t kMostRecords = 4096;
// ELF files larger than this are not looked into.
constexpr off_t kLargestFile = (off_t)1 << 31;

// Reads numbers of either byte order within bounds. Once a read fails, ok stays false, so a caller
// can make several reads and test it once.
struct Reader {
  const UBYTE* bytes;
  size_t size;
  bool little;
  bool ok = true;

  uint64_t Get(size_t at, int width) {
    // Comparing at with size first keeps the subtraction from wrapping round.
    if (at > size || (size_t)width > size - at) {
      ok = false;
      return 0;
    }
    uint64_t v = 0;
    for (int i = 0; i < width; ++i) {
      // The i-th least significant byte comes from the front or the back: bytes 01 02 give 0x0201
      // little-endian and 0x0102 big-endian.
      const uint64_t b = bytes[at + (little ? i : width - 1 - i)];
      v |= b << (8 * i);
    }
    return v;
  }
};

bool ReadWholeFile(const char* path, std::vector<UBYTE>* out) {
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the fstat test below then
  // turns it away.
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    Fail(std::string("cannot be opened: ") + strerror(errno));
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    Fail("not a regular file");
    return false;
  }
  if (st.st_size > kLargestFile) {
    close(fd);
    Fail("too large for a module");
    return false;
  }
  out->resize((size_t)st.st_size);
  size_t got = 0;
  while (got < out->size()) {
    const ssize_t n = read(fd, out->data() + got, out->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += (size_t)n;
  }
  close(fd);
  // If the file shrank after fstat, the vector shrinks to what was read, so later checks against
  // its size cover only bytes that came from the file.
  out->resize(got);
  return true;
}

// One record of the section. The offset counts from the section's start to the data itself, and
// the length leaves out the padding.
struct Resource {
  ULONG type;
  ULONG id;
  size_t offset, length;
};

}  // namespace

// Owns the section's bytes. GetResourceQk returns pointers into them, so section must not change
// once a caller has been given one.
struct QkResources {
  std::vector<UBYTE> section;
  std::vector<Resource> list;
  bool little = true;
};

namespace {

// The section's bytes out of the ELF file, every offset checked against the file.
bool FindSection(const std::vector<UBYTE>& file, std::vector<UBYTE>* section, bool* little) {
  if (file.size() < 16 || memcmp(file.data(), "\x7f" "ELF", 4) != 0) {
    Fail("not an ELF file");
    return false;
  }
  // Byte 4 of an ELF file gives its class (1 for 32-bit, 2 for 64-bit) and byte 5 its byte order
  // (1 little, 2 big). Field offsets and widths below depend on the class.
  const int cls = file[4], data = file[5];
  if ((cls != 1 && cls != 2) || (data != 1 && data != 2)) {
    Fail("an ELF file of an unknown class");
    return false;
  }
  const bool wide = cls == 2;
  Reader r{file.data(), file.size(), data == 1};
  *little = r.little;
  const uint64_t shoff = wide ? r.Get(0x28, 8) : r.Get(0x20, 4);
  const uint64_t shentsize = r.Get(wide ? 0x3a : 0x2e, 2);
  const uint64_t shnum = r.Get(wide ? 0x3c : 0x30, 2);
  const uint64_t shstrndx = r.Get(wide ? 0x3e : 0x32, 2);
  const uint64_t minEntry = wide ? 64 : 40;
  // Count and entry size are 16-bit fields, so their product cannot overflow 64 bits. The test of
  // shoff comes before the subtraction that relies on it.
  if (!r.ok || shnum == 0 || shentsize < minEntry || shstrndx >= shnum || shoff > file.size() ||
      shnum * shentsize > file.size() - shoff) {
    Fail("no section table");
    return false;
  }
  struct Header {
    uint64_t name, type, offset, size;
  };
  auto header = [&](uint64_t i) {
    const size_t at = (size_t)(shoff + i * shentsize);
    Header h;
    h.name = r.Get(at, 4);
    h.type = r.Get(at + 4, 4);
    h.offset = wide ? r.Get(at + 0x18, 8) : r.Get(at + 0x10, 4);
    h.size = wide ? r.Get(at + 0x20, 8) : r.Get(at + 0x14, 4);
    return h;
  };
  const Header names = header(shstrndx);
  if (!r.ok || names.offset > file.size() || names.size > file.size() - names.offset) {
    Fail("no section names");
    return false;
  }
  for (uint64_t i = 0; i < shnum; ++i) {
    const Header h = header(i);
    if (!r.ok) break;
    if (h.name >= names.size) continue;
    const char* name = reinterpret_cast<const char*>(file.data() + names.offset + h.name);
    const size_t left = (size_t)(names.size - h.name);
    // strnlen returns left when no terminator comes before the table's end, so strcmp only sees
    // names that end inside the table.
    if (strnlen(name, left) == left || strcmp(name, kSectionName) != 0) continue;
    constexpr uint64_t kNoBits = 8;
    // A section of type 8 (SHT_NOBITS) takes up no bytes in the file, so its offset and size
    // describe nothing that could be read.
    if (h.type == kNoBits || h.offset > file.size() || h.size > file.size() - h.offset) {
      Fail("its resource section lies outside the file");
      return false;
    }
    if (h.size > kLargestSection) {
      Fail("its resource section is too large");
      return false;
    }
    section->assign(file.begin() + (std::ptrdiff_t)h.offset, file.begin() + (std::ptrdiff_t)(h.offset + h.size));
    return true;
  }
  Fail("declares no resources (no .velmo_resources section)");
  return false;
}

// Expects a 16-byte head (magic, version, count), then records of type, id and length, 4 bytes
// each, followed by the data padded to a multiple of 4.
bool ParseResources(QkResources* res) {
  const std::vector<UBYTE>& s = res->section;
  Reader r{s.data(), s.size(), res->little};
  if (s.size() < 16 || memcmp(s.data(), kMagic, 8) != 0) {
    Fail("its resource section does not begin with VELMORES");
    return false;
  }
  const uint64_t version = r.Get(8, 4), count = r.Get(12, 4);
  if (version != 1) {
    Fail("its resources are of layout version " + std::to_string(version) + ", not 1");
    return false;
  }
  if (count > kMostRecords) {
    Fail("its resource section claims " + std::to_string(count) + " resources");
    return false;
  }
  size_t at = 16;
  for (uint64_t i = 0; i < count; ++i) {
    // at never passes the section's end: it starts at 16, which the size test above allows, and
    // each step is clamped. The subtraction therefore cannot wrap.
    if (s.size() - at < 12) {
      Fail("resource " + std::to_string(i + 1) + " lies past the section's end");
      return false;
    }
    Resource rec;
    // The type's four characters stand in the file as they read.
    rec.type = QK_FOURCC(s[at], s[at + 1], s[at + 2], s[at + 3]);
    rec.id = (ULONG)r.Get(at + 4, 4);
    const uint64_t length = r.Get(at + 8, 4);
    rec.offset = at + 12;
    if (length > s.size() - rec.offset) {
      Fail("resource " + std::to_string(i + 1) + " is longer than the section holds");
      return false;
    }
    rec.length = (size_t)length;
    res->list.push_back(rec);
    // A length of 5 becomes 8 and a length of 8 stays 8. The last record may lack its padding: the
    // step then stops at the section's end instead of beyond it.
    const size_t padded = (rec.length + 3) & ~(size_t)3;
    at = rec.offset + (padded > s.size() - rec.offset ? s.size() - rec.offset : padded);
  }
  return true;
}

// --- The child --------------------------------------------------------------------------

LONG childTimeoutOverride = 0;
int inChild = 0;

int64_t NowMs() {
  // The monotonic clock does not jump when the system time is set, so deadlines keep their length.
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// A pipe may take only part of the data at once, so this goes on from where the last write
// stopped.
bool WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size) {
    const ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= (size_t)n;
  }
  return true;
}

}  // namespace

// --- Loading ------------------------------------------------------------------------------

const char* PluginErrorQk() { return lastError.c_str(); }

void* LoadPluginQk(QkPlugin* plugin, LONG use) {
  lastError.clear();
  if (!plugin || !plugin->spec) {
    Fail("no module named");
    return nullptr;
  }
  const char* path = FileSpecToDosQk(plugin->spec);
  const char* entry = plugin->entryName && *plugin->entryName ? plugin->entryName : QK_PLUGIN_DEFAULT_ENTRY;
  // Held across dlopen and the lookup, so two threads asking for the same module share one entry
  // and its count stays right.
  std::lock_guard<std::mutex> lock(modulesMutex);
  const std::string key = CanonicalPath(path);
  // Creates an entry with a null handle for a new module. A failed load must erase it again, after
  // which m may no longer be used.
  Loaded& m = Modules()[key];
  if (!m.handle) {
    dlerror();
    // RTLD_NOW makes a missing dependency fail here rather than in the middle of a later call.
    // RTLD_LOCAL keeps a module's symbols out of the lookups of modules loaded after it.
    m.handle = dlopen(key.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m.handle) {
      const char* why = dlerror();
      Fail(std::string("cannot be loaded: ") + (why ? why : "unknown reason"));
      Modules().erase(key);
      DebugTraceQk("plug-in %s %s", path, lastError.c_str());
      return nullptr;
    }
  }
  dlerror();
  void* proc = dlsym(m.handle, entry);
  if (!proc) {
    Fail(std::string("has no entry procedure ") + entry);
    DebugTraceQk("plug-in %s %s", path, lastError.c_str());
    return nullptr;
  }
  // Counted only once the entry is found. A module without it stays loaded, and a later call
  // naming another entry reuses its handle.
  if (use) ++m.uses;
  return proc;
}

void PluginIdleQk(QkPlugin* plugin, LONG idle) {
  if (!plugin || !plugin->spec || !idle) return;
  std::lock_guard<std::mutex> lock(modulesMutex);
  auto it = Modules().find(CanonicalPath(FileSpecToDosQk(plugin->spec)));
  if (it != Modules().end() && it->second.uses > 0) --it->second.uses;
}

// --- Resources ----------------------------------------------------------------------------

QkResources* BeginResourceAccessQk(QkFileSpec spec) {
  lastError.clear();
  if (!spec) {
    Fail("no file named");
    return nullptr;
  }
  std::vector<UBYTE> file;
  if (!ReadWholeFile(FileSpecToDosQk(spec), &file)) return nullptr;
  auto* res = new (std::nothrow) QkResources;
  if (!res) {
    Fail("out of memory");
    return nullptr;
  }
  // FindSection must run first: it fills in the section and the byte order that ParseResources
  // reads.
  if (!FindSection(file, &res->section, &res->little) || !ParseResources(res)) {
    delete res;
    return nullptr;
  }
  return res;
}

LONG CountResourcesQk(QkResources* resources, ULONG type) {
  if (!resources) return 0;
  LONG n = 0;
  for (const Resource& r : resources->list) n += r.type == type;
  return n;
}

const UBYTE* GetResourceQk(QkResources* resources, ULONG type, LONG index, LONG* length, ULONG* id) {
  if (length) *length = 0;
  if (id) *id = 0;
  if (!resources || index < 1) return nullptr;
  for (const Resource& r : resources->list) {
    // index drops only on a record of the right type. With index 2, the first match leaves 1 and
    // is passed over, and the second leaves 0 and is returned.
    if (r.type != type || --index > 0) continue;
    if (length) *length = (LONG)r.length;
    if (id) *id = r.id;
    // A resource of no bytes still has an address.
    static const UBYTE kEmpty = 0;
    return r.length ? resources->section.data() + r.offset : &kEmpty;
  }
  return nullptr;
}

LONG ResourcesLittleEndianQk(QkResources* resources) { return resources && !resources->little ? 0 : 1; }

void EndResourceAccessQk(QkResources* resources) { delete resources; }

// --- Work in a child ----------------------------------------------------------------------

LONG QkChildTimeoutQk() {
  // The override wins, then the environment, then 10 seconds. Text that is no number reads as 0
  // and is ignored, as is an hour or more.
  if (childTimeoutOverride > 0) return childTimeoutOverride;
  if (const char* env = getenv("VELMO_PROBE_TIMEOUT_MS")) {
    const long v = strtol(env, nullptr, 10);
    if (v > 0 && v < 3600000) return (LONG)v;
  }
  return 10000;
}

void QkSetChildTimeoutQk(LONG ms) { childTimeoutOverride = ms > 0 ? ms : 0; }

int QkInChildQk() { return inChild; }

LONG RunInChildQk(QkChildWork work, void* data, void* reply, LONG capacity, LONG timeoutMs, LONG* replyLength,
                  LONG* detail) {
  LONG ignoredLength = 0, ignoredDetail = 0;
  if (!replyLength) replyLength = &ignoredLength;
  if (!detail) detail = &ignoredDetail;
  *replyLength = 0;
  *detail = 0;
  if (!work || capacity < 0 || (capacity > 0 && !reply)) return QK_CHILD_FAILED;
  if (timeoutMs <= 0) timeoutMs = QkChildTimeoutQk();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    *detail = errno;
    return QK_CHILD_FAILED;
  }
  // Output still buffered here would be copied into the child and could be written twice.
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    *detail = errno;
    close(fds[0]);
    close(fds[1]);
    return QK_CHILD_FAILED;
  }
  if (pid == 0) {
    // The child: only this thread lives on. Quit signals end it plainly; nothing of the
    // parent's exit handlers (shared memory, files) may run when it leaves.
    close(fds[0]);
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) signal(s, SIG_DFL);
    inChild = 1;
    QkSetForkModeQk(QK_FORK_SERIAL);
    // The extra byte gives work a real address even when capacity is 0.
    std::vector<char> buffer((size_t)capacity + 1);
    const LONG n = work(data, buffer.data(), capacity);
    // A result out of range is sent as -1 with no bytes after it, which the parent reports as
    // QK_CHILD_EXITED.
    const int32_t length = n >= 0 && n <= capacity ? n : -1;
    const bool ok = WriteAll(fds[1], &length, sizeof length) && (length <= 0 || WriteAll(fds[1], buffer.data(), (size_t)length));
    _exit(ok ? 0 : 3);
  }
  // While the parent held this end open, its read would never see the end of the pipe, even after
  // the child had gone.
  close(fds[1]);
  // The answer: its length, then its bytes, until the child closes its end or time is up.
  std::vector<char> got;
  // One deadline covers the whole answer, so a child that sends a few bytes at a time gains no
  // extra time.
  const int64_t deadline = NowMs() + timeoutMs;
  bool timedOut = false, overflow = false;
  for (;;) {
    const int64_t left = deadline - NowMs();
    if (left <= 0) {
      timedOut = true;
      break;
    }
    struct pollfd p = {fds[0], POLLIN, 0};
    const int r = poll(&p, 1, (int)(left > 1000 ? 1000 : left));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) break;
    if (r == 0) continue;
    char chunk[4096];
    const ssize_t n = read(fds[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Never more than was asked for, whatever the child writes.
    if (got.size() + (size_t)n > (size_t)capacity + sizeof(int32_t)) {
      overflow = true;
      kill(pid, SIGKILL);
      break;
    }
    got.insert(got.end(), chunk, chunk + n);
  }
  // Closed before the wait, so a child still writing gets an error or SIGPIPE rather than blocking
  // on a full pipe.
  close(fds[0]);
  if (timedOut) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Timeout and overflow are answered before the status is looked at, because the SIGKILL sent
  // here would otherwise count as a crash.
  if (timedOut) return QK_CHILD_TIMED_OUT;
  if (overflow) {
    *detail = -1;
    return QK_CHILD_EXITED;
  }
  if (WIFSIGNALED(status)) {
    *detail = WTERMSIG(status);
    return QK_CHILD_CRASHED;
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  int32_t length = -1;
  if (code == 0 && got.size() >= sizeof length) memcpy(&length, got.data(), sizeof length);
  // An answer of 5 bytes arrives as 9, and 9 - 4 matches its length. With fewer than 4 bytes
  // length stays -1, so the subtraction is not reached.
  if (code != 0 || length < 0 || (size_t)length != got.size() - sizeof length) {
    *detail = code;
    return QK_CHILD_EXITED;
  }
  // reply is written only here, after the whole answer has been checked; every other result leaves
  // it untouched.
  if (length > 0) memcpy(reply, got.data() + sizeof length, (size_t)length);
  *replyLength = length;
  return QK_CHILD_DONE;
}
