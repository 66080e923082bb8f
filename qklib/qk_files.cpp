// File specs and files.
//
// A spec is a path text allocated with AllocMemoryQk, kept in one normal form: '/'
// separators, no doubled '/', no trailing '/' except for the root; every other byte is the
// name as the system gave it. A created file is written to a temporary file beside its
// target and only renamed over the target when every write succeeded, so a failed save
// never damages the previous file.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qklib.h"

namespace {

// Why the last file call of this thread failed, for messages that name the reason.
thread_local std::string gFileError;
void NoteFileError(int code) { gFileError = strerror(code ? code : EIO); }

std::string Normalize(const char* path) {
  std::string out;
  size_t len = strlen(path);
  out.reserve(len);
  for (size_t i = 0; i < len; ++i) {
    char c = path[i];
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(c);
  }
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

QkFileSpec SpecFromText(const std::string& text) {
  char* spec = static_cast<char*>(AllocMemoryQk(text.size() + 1, 0));
  if (spec) memcpy(spec, text.c_str(), text.size() + 1);
  return spec;
}

// Copies text into a buffer of size bytes, cutting it when it does not fit.
char* CopyOut(char* buffer, size_t size, const std::string& text) {
  size_t n = std::min(text.size(), size - 1);
  memcpy(buffer, text.data(), n);
  buffer[n] = 0;
  return buffer;
}

QkFileSpec scratchDir = nullptr;
LONG gOpenError = QK_FILE_OK;

}  // namespace

LONG FileErrorQk() { return gOpenError; }

QkFileSpec MakeFileSpecQk(const char* path) {
  if (!path) return nullptr;
  return SpecFromText(Normalize(path));
}

QkFileSpec MakeFileSpecInQk(QkFileSpec folder, const char* name) {
  if (!folder || !*folder) return MakeFileSpecQk(name ? name : "");
  if (!name || !*name) return CopyFileSpecQk(folder);
  std::string joined = folder;
  joined += '/';
  joined += name;
  return SpecFromText(Normalize(joined.c_str()));
}

QkFileSpec CopyFileSpecQk(QkFileSpec spec) {
  if (!spec) return nullptr;
  return SpecFromText(spec);
}

void FreeFileSpecQk(QkFileSpec spec) { FreeMemoryQk(spec); }

char* GetPathQk(QkFileSpec spec, char* buffer) {
  if (!buffer) return nullptr;
  std::string text = spec ? Normalize(spec) : std::string();
  size_t slash = text.rfind('/');
  if (slash == std::string::npos) return CopyOut(buffer, 1024, "./");
  return CopyOut(buffer, 1024, text.substr(0, slash + 1));
}

char* GetFileNameQk(QkFileSpec spec, char* buffer) {
  if (!buffer) return nullptr;
  std::string text = spec ? Normalize(spec) : std::string();
  size_t slash = text.rfind('/');
  return CopyOut(buffer, 256, slash == std::string::npos ? text : text.substr(slash + 1));
}

const char* FileSpecToDosQk(QkFileSpec spec) { return spec; }

int FileSpecCompareQk(QkFileSpec a, QkFileSpec b) {
  if (!a || !b) return a == b;
  char* realA = realpath(a, nullptr);
  char* realB = realA ? realpath(b, nullptr) : nullptr;
  int same;
  if (realA && realB) same = strcmp(realA, realB) == 0;
  else same = Normalize(a) == Normalize(b);
  free(realA);
  free(realB);
  return same;
}

int FileExistsQk(QkFileSpec spec) {
  struct stat st;
  return spec && stat(spec, &st) == 0;
}

int IsDirectoryQk(QkFileSpec spec) {
  struct stat st;
  return spec && stat(spec, &st) == 0 && S_ISDIR(st.st_mode);
}

int CreateDirQk(QkFileSpec spec) {
  if (!spec || !*spec) return 0;
  std::string path = Normalize(spec);
  // Each prefix ending before a '/' is a parent; then the folder itself.
  int failure = 0;
  for (size_t pos = path.find('/', 1); ; pos = path.find('/', pos + 1)) {
    std::string part = pos == std::string::npos ? path : path.substr(0, pos);
    if (mkdir(part.c_str(), 0777) != 0 && !IsDirectoryQk(part.data())) {
      // Something that is not a folder stands where one is needed.
      failure = errno == EEXIST ? ENOTDIR : errno;
      break;
    }
    if (pos == std::string::npos) break;
  }
  if (IsDirectoryQk(spec)) return 1;
  NoteFileError(failure ? failure : ENOTDIR);
  return 0;
}

int DeleteFileQk(QkFileSpec spec) { return spec && remove(spec) == 0; }

int RenameFileQk(QkFileSpec from, QkFileSpec to) { return from && to && rename(from, to) == 0; }

// ---------------------------------------------------------------------------------------
// Open files
// ---------------------------------------------------------------------------------------
struct QkFileInfo {
  FILE* stream = nullptr;
  QkFileSpec spec = nullptr;  // the target
  std::string targetPath;     // a created file: where it goes (a link's target)
  std::string tempPath;       // a created file's temporary file, else empty
  std::string line;           // FGetLineQk's buffer
  bool mayBeAtStart = true;   // no line read since the open or the last seek
  bool created = false;
  bool error = false;         // sticky: any failed write or seek of a created file
  int errorCode = 0;          // errno of the first failure
  ULONG type = 0, creator = 0;
  // stdio needs a flush or a seek between writing and reading in either direction.
  enum class Last { None, Read, Write } last = Last::None;
  // Where the stream is, kept here: stdio asks the system each time (readers ask often).
  off_t position = 0;
  bool positionKnown = true;
};

namespace {

std::atomic<unsigned> tempCounter{0};

void NoteFailure(QkFileInfo* f, int code) {
  if (!f->error) f->errorCode = code ? code : EIO;
  f->error = true;
  NoteFileError(f->errorCode);
}

QkFileInfo* NewFileInfo(QkFileSpec spec) {
  void* memory = AllocMemoryQk(sizeof(QkFileInfo), 0);
  if (!memory) return nullptr;
  QkFileInfo* f = new (memory) QkFileInfo;
  f->spec = CopyFileSpecQk(spec);
  if (!f->spec) {
    f->~QkFileInfo();
    FreeMemoryQk(memory);
    return nullptr;
  }
  return f;
}

void DeleteFileInfo(QkFileInfo* f) {
  FreeFileSpecQk(f->spec);
  f->~QkFileInfo();
  FreeMemoryQk(f);
}

void PrepareRead(QkFileInfo* f) {
  if (f->last == QkFileInfo::Last::Write && fflush(f->stream) != 0) NoteFailure(f, errno);
  f->last = QkFileInfo::Last::Read;
}

void PrepareWrite(QkFileInfo* f) {
  if (f->last == QkFileInfo::Last::Read) fseeko(f->stream, 0, SEEK_CUR);
  f->last = QkFileInfo::Last::Write;
}

bool IsDirectoryPath(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

LONG ToLong(off_t v) { return v < 0 || v > INT32_MAX ? -1 : static_cast<LONG>(v); }

LONG ErrorOfErrno(int e) { return e == ENOENT || e == ENOTDIR ? QK_FILE_MISSING : QK_FILE_UNREADABLE; }

// The file a path names once its symbolic links are followed (a dangling link: the file it
// would make). The path itself when it is no link or the chain cannot be followed.
std::string FollowLinks(const std::string& start) {
  std::string path = start;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::vector<char> target(PATH_MAX + 1);
    ssize_t n = readlink(path.c_str(), target.data(), target.size());
    if (n <= 0 || (size_t)n >= target.size()) return start;
    std::string next(target.data(), (size_t)n);
    if (next[0] != '/') {
      size_t slash = path.rfind('/');
      next = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + next;
    }
    path = Normalize(next.c_str());
  }
  return start;  // a loop
}

// "." + name + ".tmp-" + pid + "-" + n: the temporary file of a save. The pid, or 0.
long TempFileOwner(const std::string& entry, const std::string& name) {
  const std::string prefix = "." + name + ".tmp-";
  if (entry.size() <= prefix.size() || entry.compare(0, prefix.size(), prefix) != 0) return 0;
  const char* p = entry.c_str() + prefix.size();
  char* end = nullptr;
  errno = 0;
  long pid = strtol(p, &end, 10);
  if (end == p || *end != '-' || errno || pid <= 0) return 0;
  const char* q = end + 1;
  if (!*q) return 0;
  for (; *q; ++q)
    if (*q < '0' || *q > '9') return 0;
  return pid;
}

bool ProcessGone(long pid) { return pid != (long)getpid() && kill((pid_t)pid, 0) != 0 && errno == ESRCH; }

// Removes the temporary files of saves of name (every name when empty) in the folder whose
// process is gone: a save killed part way leaves one behind.
void RemoveStaleTemps(const std::string& folder, const std::string& name) {
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return;
  std::vector<std::string> stale;
  while (dirent* e = readdir(dir)) {
    std::string entry = e->d_name;
    if (entry.size() < 2 || entry[0] != '.') continue;
    long pid = 0;
    if (!name.empty()) {
      pid = TempFileOwner(entry, name);
    } else {
      // Any name: the last ".tmp-" of the entry ends the name.
      size_t at = entry.rfind(".tmp-");
      if (at != std::string::npos && at > 1) pid = TempFileOwner(entry, entry.substr(1, at - 1));
    }
    if (pid && ProcessGone(pid)) stale.push_back(entry);
  }
  closedir(dir);
  for (const std::string& entry : stale) {
    std::string path = folder.empty() ? entry : (folder.back() == '/' ? folder + entry : folder + "/" + entry);
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && unlink(path.c_str()) == 0)
      DebugTraceQk("removed %s, left by a save that did not finish", path.c_str());
  }
}

}  // namespace

const char* FileErrorTextQk() { return gFileError.c_str(); }

void QkSetFileErrorTextQk(const char* text) { gFileError = text ? text : ""; }

int QkFileDescriptorQk(QkFileInfo* file) { return file && file->stream ? fileno(file->stream) : -1; }

void QkNoteFileFailureQk(QkFileInfo* file, int code) {
  if (file) NoteFailure(file, code);
}

void UserFileErrorQk(const char* textOrId, QkFileSpec spec) {
  // Without a file (a name refused before any file was tried) there is nothing to name.
  if (!spec) {
    UserMessageQk("%s", QkTextQk(textOrId));
    return;
  }
  const std::string reason = gFileError.empty() ? strerror(EIO) : gFileError;
  UserMessageQk("%s\n%s: %s.", QkTextQk(textOrId), FileSpecToDosQk(spec), reason.c_str());
}

void QkRemoveStaleTempFilesQk(QkFileSpec folder, int depth) {
  if (!folder) return;
  std::string top = Normalize(folder);
  RemoveStaleTemps(top, "");
  if (depth <= 0) return;
  DIR* dir = opendir(top.c_str());
  if (!dir) return;
  std::vector<std::string> subs;
  while (dirent* e = readdir(dir)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    std::string path = top == "/" ? std::string() : top;
    path.append("/").append(e->d_name);
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) subs.push_back(path);
  }
  closedir(dir);
  for (const std::string& sub : subs) {
    QkFileSpec spec = SpecFromText(sub);
    QkRemoveStaleTempFilesQk(spec, depth - 1);
    FreeFileSpecQk(spec);
  }
}

QkFileInfo* OpenFileQk(QkFileSpec spec, int permission) {
  gOpenError = QK_FILE_OK;
  if (!spec) {
    gOpenError = QK_FILE_MISSING;
    return nullptr;
  }
  if (permission == QK_WRITE) return CreateFileQk(spec, permission, 0, 0);
  // Only regular files: a FIFO would block the open or the first read for ever, a device
  // never ends. The open itself does not block, whatever was put there meanwhile.
  struct stat st;
  if (stat(spec, &st) != 0) {
    gOpenError = ErrorOfErrno(errno);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    gOpenError = QK_FILE_NOT_REGULAR;
    DebugTraceQk("%s is not a regular file: not opened", spec);
    return nullptr;
  }
  const int access = permission == QK_READWRITE ? O_RDWR : O_RDONLY;
  int fd = open(spec, access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    gOpenError = ErrorOfErrno(errno);
    return nullptr;
  }
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    gOpenError = QK_FILE_NOT_REGULAR;
    return nullptr;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  FILE* stream = fdopen(fd, permission == QK_READWRITE ? "r+b" : "rb");
  if (!stream) {
    close(fd);
    gOpenError = QK_FILE_UNREADABLE;
    return nullptr;
  }
  QkFileInfo* f = NewFileInfo(spec);
  if (!f) {
    fclose(stream);
    gOpenError = QK_FILE_UNREADABLE;
    return nullptr;
  }
  f->stream = stream;
  return f;
}

QkFileInfo* OpenSettingsFileQk(QkFileSpec spec, LONG maxBytes) {
  QkFileInfo* f = OpenFileQk(spec, QK_READ);
  if (!f) return nullptr;
  struct stat st;
  if (fstat(fileno(f->stream), &st) != 0 || (maxBytes >= 0 && st.st_size > maxBytes)) {
    DebugTraceQk("%s holds %lld bytes, more than the %d a settings file may: not read", spec, (long long)st.st_size,
                 (int)maxBytes);
    CloseFileQk(f);
    gOpenError = QK_FILE_TOO_LARGE;
    return nullptr;
  }
  return f;
}

namespace {

std::string SizeText(LONG bytes) {
  if (bytes >= (1 << 20) && bytes % (1 << 20) == 0) return std::to_string(bytes >> 20) + " MB";
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KB";
  return std::to_string(bytes) + " bytes";
}

std::string ReasonText(LONG why, LONG maxBytes) {
  switch (why) {
    case QK_FILE_NOT_REGULAR: return "is not a regular file";
    case QK_FILE_TOO_LARGE: return "is larger than " + SizeText(maxBytes);
    case QK_FILE_UNRECOGNISED: return "is not a file of its kind";
    case QK_FILE_BAD_VALUES: return "holds values that cannot be read";
    case QK_FILE_BAD_LINES: return "holds lines that cannot be read";
    default: return "cannot be read";
  }
}

}  // namespace

void ReportRefusedFileQk(QkFileSpec spec, LONG why, LONG maxBytes) {
  if (!spec || why == QK_FILE_OK || why == QK_FILE_MISSING) return;
  UserMessageQk("\"%s\" %s and was not read.", spec, ReasonText(why, maxBytes).c_str());
}

int KeepUnusableFileQk(QkFileSpec spec, LONG why, LONG maxBytes) {
  if (!spec || why == QK_FILE_OK || why == QK_FILE_MISSING) return 1;
  struct stat st;
  if (lstat(spec, &st) != 0) return 1;  // nothing there any more
  if (stat(spec, &st) == 0 && !S_ISREG(st.st_mode)) {
    // A FIFO, a device or a folder holds no settings, and no save replaces it.
    ReportRefusedFileQk(spec, QK_FILE_NOT_REGULAR, maxBytes);
    return 1;
  }
  std::string backup;
  for (int n = 1; n < 1000; ++n) {
    std::string candidate = std::string(spec) + (n == 1 ? ".bak" : ".bak-" + std::to_string(n));
    if (lstat(candidate.c_str(), &st) != 0 && errno == ENOENT) {
      backup = candidate;
      break;
    }
  }
  // No replacing: a file made under the backup name meanwhile is never written over.
  bool moved = !backup.empty() && renameat2(AT_FDCWD, spec, AT_FDCWD, backup.c_str(), RENAME_NOREPLACE) == 0;
  // A file system without the no-replace rename: the name was free a moment ago.
  if (!moved && !backup.empty() && (errno == EINVAL || errno == ENOSYS)) moved = rename(spec, backup.c_str()) == 0;
  // A file read in spite of values or lines it holds: those keep their defaults or are left out.
  const char* read = why == QK_FILE_BAD_VALUES  ? ", which keep their defaults"
                     : why == QK_FILE_BAD_LINES ? ", which are left out"
                                                : " and was not read";
  if (!moved) {
    DebugTraceQk("%s could not be kept aside: %s", spec, strerror(errno));
    UserMessageQk("\"%s\" %s%s. It could not be kept under another name, so it is not written over.", spec,
                  ReasonText(why, maxBytes).c_str(), read);
    return 0;
  }
  UserMessageQk("\"%s\" %s%s. It is kept as \"%s\"; a new one is written in its place.", spec,
                ReasonText(why, maxBytes).c_str(), read, backup.c_str());
  return 1;
}

QkFileInfo* CreateFileQk(QkFileSpec spec, int permission, ULONG type, ULONG creator) {
  if (!spec || !*spec || IsDirectoryPath(spec)) {
    NoteFileError(spec && *spec ? EISDIR : ENOENT);
    return nullptr;
  }
  // A link stays a link: the file it points at is the one replaced, in its own folder.
  std::string target = FollowLinks(Normalize(spec));
  // Only a regular file is replaced: a FIFO, a device or a folder there is left alone.
  struct stat existing;
  if (stat(target.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
    if (S_ISDIR(existing.st_mode)) NoteFileError(EISDIR);
    else gFileError = "Not a regular file";
    DebugTraceQk("%s is not a regular file: not written over", target.c_str());
    return nullptr;
  }
  size_t slash = target.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  RemoveStaleTemps(folder, name);
  std::string temp = folder + "." + name + ".tmp-" + std::to_string(getpid()) + "-" +
                     std::to_string(tempCounter.fetch_add(1));
  // The replacement keeps the old file's permissions.
  struct stat old;
  mode_t mode = stat(target.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0666;
  int fd = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    NoteFileError(errno);
    return nullptr;
  }
  if (mode != 0666) fchmod(fd, mode);  // open's mode went through the umask
  FILE* stream = fdopen(fd, "w+b");
  if (!stream) {
    NoteFileError(errno);
    close(fd);
    unlink(temp.c_str());
    return nullptr;
  }
  QkFileInfo* f = NewFileInfo(spec);
  if (!f) {
    fclose(stream);
    unlink(temp.c_str());
    return nullptr;
  }
  f->stream = stream;
  f->tempPath = std::move(temp);
  f->targetPath = std::move(target);
  f->created = true;
  f->type = type;
  f->creator = creator;
  return f;
}

int CloseFileQk(QkFileInfo* file) {
  if (!file) return 0;
  int ok = 1;
  if (file->created) {
    if (fflush(file->stream) != 0 || fsync(fileno(file->stream)) != 0) NoteFailure(file, errno);
    if (fclose(file->stream) != 0) NoteFailure(file, errno);
    if (!file->error && rename(file->tempPath.c_str(), file->targetPath.c_str()) != 0) NoteFailure(file, errno);
    if (!file->error) {
      // Make the rename itself durable.
      size_t slash = file->targetPath.rfind('/');
      std::string folder = slash == std::string::npos ? "." : file->targetPath.substr(0, slash + 1);
      int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (dir >= 0) {
        fsync(dir);
        close(dir);
      }
    } else {
      NoteFileError(file->errorCode);
      DebugTraceQk("%s not replaced: %s", file->spec, gFileError.c_str());
      unlink(file->tempPath.c_str());
      ok = 0;
    }
  } else {
    ok = fclose(file->stream) == 0;
  }
  DeleteFileInfo(file);
  return ok;
}

void DiscardFileQk(QkFileInfo* file) {
  if (!file) return;
  fclose(file->stream);
  if (file->created) unlink(file->tempPath.c_str());
  DeleteFileInfo(file);
}

LONG ReadFileQk(QkFileInfo* file, void* buffer, LONG length) {
  if (!file || length < 0 || (!buffer && length > 0)) return -1;
  if (length == 0) return 0;
  PrepareRead(file);
  size_t got = fread(buffer, 1, static_cast<size_t>(length), file->stream);
  if (got == 0 && ferror(file->stream)) {
    clearerr(file->stream);
    file->positionKnown = false;
    return -1;
  }
  file->position += static_cast<off_t>(got);
  return static_cast<LONG>(got);
}

int WriteFileQk(QkFileInfo* file, const void* buffer, LONG length) {
  if (!file) return 0;
  if (length < 0 || (!buffer && length > 0)) {
    file->error = true;
    return 0;
  }
  if (length == 0) return 1;
  PrepareWrite(file);
  if (fwrite(buffer, 1, static_cast<size_t>(length), file->stream) != static_cast<size_t>(length)) {
    NoteFailure(file, errno);
    clearerr(file->stream);  // our own flag keeps it; later reads should not see it
    file->positionKnown = false;
    return 0;
  }
  file->position += length;
  return 1;
}

LONG SeekFileQk(QkFileInfo* file, LONG offset, int mode) {
  if (!file) return -1;
  if (mode != QK_SEEK_START && mode != QK_SEEK_END && mode != QK_SEEK_CURRENT) {
    file->error = true;
    return -1;
  }
  int whence = mode == QK_SEEK_START ? SEEK_SET : mode == QK_SEEK_END ? SEEK_END : SEEK_CUR;
  // Where the file is, or a move to where it is, is answered here unless a write came last
  // (the seek is then what lets a read follow).
  if (file->positionKnown && file->last != QkFileInfo::Last::Write &&
      (mode == QK_SEEK_CURRENT ? offset == 0 : mode == QK_SEEK_START && offset == file->position)) {
    file->mayBeAtStart = true;
    return ToLong(file->position);
  }
  if (fseeko(file->stream, offset, whence) != 0) {
    file->error = true;
    return -1;
  }
  file->last = QkFileInfo::Last::None;  // a seek is a valid switch between reading and writing
  file->mayBeAtStart = true;
  const off_t at = mode == QK_SEEK_START ? offset
                   : mode == QK_SEEK_CURRENT && file->positionKnown ? file->position + offset
                                                                    : ftello(file->stream);
  file->position = at;
  file->positionKnown = at >= 0;
  LONG position = ToLong(at);
  if (position < 0) file->error = true;
  return position;
}

LONG FileSizeQk(QkFileInfo* file) {
  if (!file) return -1;
  if (file->last == QkFileInfo::Last::Write && fflush(file->stream) != 0) file->error = true;
  struct stat st;
  if (fstat(fileno(file->stream), &st) != 0) return -1;
  return ToLong(st.st_size);
}

int GetLongQk(QkFileInfo* file, LONG* value) {
  UBYTE b[4];
  LONG got = ReadFileQk(file, b, 4);
  if (got != 4) {
    if (value) *value = 0;
    return 0;
  }
  ULONG v = (ULONG{b[0]} << 24) | (ULONG{b[1]} << 16) | (ULONG{b[2]} << 8) | ULONG{b[3]};
  if (value) *value = static_cast<LONG>(v);
  return 1;
}

int GetShortQk(QkFileInfo* file, WORD* value) {
  UBYTE b[2];
  LONG got = ReadFileQk(file, b, 2);
  if (got != 2) {
    if (value) *value = 0;
    return 0;
  }
  if (value) *value = static_cast<WORD>(static_cast<UWORD>((b[0] << 8) | b[1]));
  return 1;
}

int PutLongQk(QkFileInfo* file, LONG value) {
  ULONG v = static_cast<ULONG>(value);
  UBYTE b[4] = {static_cast<UBYTE>(v >> 24), static_cast<UBYTE>(v >> 16), static_cast<UBYTE>(v >> 8),
                static_cast<UBYTE>(v)};
  return WriteFileQk(file, b, 4);
}

int PutShortQk(QkFileInfo* file, WORD value) {
  UWORD v = static_cast<UWORD>(value);
  UBYTE b[2] = {static_cast<UBYTE>(v >> 8), static_cast<UBYTE>(v)};
  return WriteFileQk(file, b, 2);
}

namespace {

// At the start of the file a UTF-8 byte-order mark is passed over: editors put one there,
// and it is no part of the first line's text.
void SkipByteOrderMark(QkFileInfo* file) {
  if (!file->mayBeAtStart) return;
  file->mayBeAtStart = false;
  FILE* s = file->stream;
  if (ftello(s) != 0) return;
  int a = getc(s);
  if (a == 0xEF) {
    int b = getc(s);
    if (b == 0xBB) {
      int c = getc(s);
      if (c == 0xBF) return;
      if (c != EOF) ungetc(c, s);
    }
    // Not a mark: back to the start (ungetc holds only one byte).
    clearerr(s);
    fseeko(s, 0, SEEK_SET);
    return;
  }
  if (a != EOF) ungetc(a, s);
  else clearerr(s);
}

// Reads one line, calling put for each byte of it; false at the end of the file.
template <class Put>
bool ReadLine(QkFileInfo* file, Put put) {
  PrepareRead(file);
  file->positionKnown = false;  // asked of stdio the next time
  SkipByteOrderMark(file);
  FILE* s = file->stream;
  bool any = false;
  for (;;) {
    int c = getc(s);
    if (c == EOF) break;
    any = true;
    if (c == '\n') break;
    if (c == '\r') {
      int next = getc(s);
      if (next == '\n') break;
      if (next != EOF) ungetc(next, s);
    }
    if (!put(static_cast<char>(c))) break;
  }
  if (!any) clearerr(s);  // so a later write or seek starts clean
  return any;
}

}  // namespace

int FGetStringQk(QkFileInfo* file, char* buffer, int size) {
  if (!file || !buffer || size <= 0) return 0;
  int length = 0;
  // Past size - 1 the rest of the line is read and dropped.
  bool any = ReadLine(file, [&](char c) {
    if (length < size - 1) buffer[length++] = c;
    return true;
  });
  buffer[length] = 0;
  return any ? 1 : 0;
}

const char* FGetLineQk(QkFileInfo* file, LONG* length) {
  if (length) *length = 0;
  if (!file) return nullptr;
  file->line.clear();
  bool full = false;
  bool any = ReadLine(file, [&](char c) {
    try {
      file->line.push_back(c);
    } catch (const std::bad_alloc&) {
      full = true;
      return false;
    }
    return file->line.size() < (size_t)INT32_MAX;
  });
  if (!any || full) return nullptr;
  if (length) *length = static_cast<LONG>(file->line.size());
  return file->line.c_str();
}

int FPutStringQk(QkFileInfo* file, const char* text) {
  if (!text) text = "";
  return WriteFileQk(file, text, static_cast<LONG>(strlen(text))) && WriteFileQk(file, "\n", 1);
}

QkFileSpec GetFileSpecOfQk(QkFileInfo* file) { return file ? file->spec : nullptr; }

// ---------------------------------------------------------------------------------------
// Folders
// ---------------------------------------------------------------------------------------
namespace {

ULONG TypeOfName(const std::string& name) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return QK_FOURCC('?', '?', '?', '?');
  std::string ext = name.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  static const struct {
    const char* ext;
    ULONG type;
  } kTypes[] = {
      {"qfx", QK_FOURCC('Q', 'F', 'X', ' ')}, {"8bf", QK_FOURCC('8', 'B', 'F', ' ')},
      {"8bm", QK_FOURCC('8', 'B', 'F', 'M')}, {"aex", QK_FOURCC('A', 'E', 'X', ' ')},
      {"so", QK_FOURCC('Q', 'F', 'X', ' ')},  {"txt", QK_FOURCC('T', 'E', 'X', 'T')},
      {"ini", QK_FOURCC('T', 'E', 'X', 'T')}, {"png", QK_FOURCC('P', 'N', 'G', 'f')},
      {"mov", QK_FOURCC('M', 'o', 'o', 'V')}, {"avi", QK_FOURCC('V', 'f', 'W', ' ')},
  };
  for (const auto& t : kTypes)
    if (ext == t.ext) return t.type;
  return QK_FOURCC('?', '?', '?', '?');
}

struct Walk {
  QkEnumCallback callback = nullptr;
  void* user = nullptr;
  bool recursive = false;
  bool stopped = false;
  std::set<std::pair<dev_t, ino_t>> visited;  // folders walked, against bind-mount loops
};

bool WalkFolder(Walk& walk, const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return false;
  struct stat self;
  if (fstat(dirfd(dir), &self) == 0 && !walk.visited.insert({self.st_dev, self.st_ino}).second) {
    closedir(dir);
    return true;  // already being walked higher up
  }
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (walk.stopped) break;
    std::string path = folder == "/" ? "/" + name : folder + "/" + name;
    struct stat link, target;
    if (lstat(path.c_str(), &link) != 0) continue;
    bool isLink = S_ISLNK(link.st_mode);
    if (isLink && stat(path.c_str(), &target) != 0) continue;  // dangling
    const struct stat& st = isLink ? target : link;
    if (S_ISDIR(st.st_mode)) {
      // A linked folder is never entered: it may lead back up the tree.
      if (walk.recursive && !isLink) WalkFolder(walk, path);
      continue;
    }
    QkFileSpec spec = SpecFromText(path);
    if (!spec) continue;
    int goOn = walk.callback(spec, TypeOfName(name), walk.user);
    FreeFileSpecQk(spec);
    if (!goOn) walk.stopped = true;
  }
  return true;
}

}  // namespace

int EnumFilesQk(QkFileSpec folder, QkEnumCallback callback, void* user, int recursive) {
  if (!folder || !callback) return 0;
  Walk walk;
  walk.callback = callback;
  walk.user = user;
  walk.recursive = recursive != 0;
  return WalkFolder(walk, Normalize(folder)) ? 1 : 0;
}

void SetScratchDirQk(QkFileSpec folder) {
  QkFileSpec copy = CopyFileSpecQk(folder);
  if (folder && !copy) return;  // keep the old one rather than losing it
  FreeFileSpecQk(scratchDir);
  scratchDir = copy;
}

QkFileSpec GetScratchDirQk() { return scratchDir; }
