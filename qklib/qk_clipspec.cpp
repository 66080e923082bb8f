// Footage file specs as projects store them: the path, whether it names a numbered image
// sequence, and on reading the search for the file where it was or beside the project.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "qk_footage.h"

namespace {

// Every record has the same layout: this tag, a flags LONG, the path length as a LONG, then the
// path bytes with no terminator. The reader takes the fields in that order, so a change on one
// side needs the same change on the other.
constexpr LONG kMagic = (LONG)QK_FOURCC('F', 'S', 'P', '1');
constexpr LONG kSequenceFlag = 0x1;
constexpr LONG kMaxPath = 4096;

bool IsFile(const std::string& path) {
  std::error_code ec;
  // With the error code overload a path that can't be examined counts as no file instead of
  // throwing.
  return std::filesystem::is_regular_file(path, ec);
}

// The file name's last run of digits: the frame number's place.
bool SplitNumber(const std::string& path, std::string* head, std::string* digits, std::string* tail) {
  size_t slash = path.find_last_of('/');
  size_t start = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = path.find_last_of('.');
  // A dot before the file name belongs to a folder, so "v1.2/clip07" is searched to its end.
  // "shots/a_0098.tif" splits into "shots/a_", "0098" and ".tif".
  size_t end = (dot == std::string::npos || dot < start) ? path.size() : dot;
  size_t last = end;
  while (last > start && !std::isdigit((unsigned char)path[last - 1])) --last;
  if (last == start) return false;
  size_t first = last;
  while (first > start && std::isdigit((unsigned char)path[first - 1])) --first;
  *head = path.substr(0, first);
  *digits = path.substr(first, last - first);
  *tail = path.substr(last);
  return true;
}

std::string WithNumber(const std::string& head, const std::string& digits, const std::string& tail, LONG n) {
  std::string d = std::to_string(n < 0 ? 0 : n);
  // The stored digits set the least width: with "0098", 7 becomes "0007", while 12345 keeps all
  // five digits.
  if (d.size() < digits.size()) d.insert(0, digits.size() - d.size(), '0');
  return head + d + tail;
}

// Another file of the run beside this one.
bool HasNeighbour(const std::string& path) {
  std::string head, digits, tail;
  if (!SplitNumber(path, &head, &digits, &tail)) return false;
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  // Head still carries the folder, but directory entries are compared by bare name. A file named
  // only by its number gives an empty prefix, which matches every name.
  std::string prefix = std::filesystem::path(head).filename().string();
  for (std::filesystem::directory_iterator it(folder.empty() ? "." : folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // A name must be longer than prefix and tail together, so they can't overlap and at least one
    // character is left between them for the number.
    if (it->path().string() == path || name.size() <= prefix.size() + tail.size()) continue;
    if (name.compare(0, prefix.size(), prefix) != 0 || name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
      continue;
    std::string mid = name.substr(prefix.size(), name.size() - prefix.size() - tail.size());
    bool numeric = !mid.empty();
    // The digit count need not agree: beside "a_0098.tif", "a_99.tif" counts as well.
    for (char c : mid) numeric = numeric && std::isdigit((unsigned char)c);
    if (numeric) return true;
  }
  return false;
}

}  // namespace

int WriteFileSpecQk(QkFileInfo* file, QkFileSpec spec, const TagItem* tags) {
  if (!file || !spec) return 0;
  std::string path = FileSpecToDosQk(spec);
  // The reader refuses the same lengths, so nothing is written that it would reject for its size.
  if (path.empty() || (LONG)path.size() > kMaxPath) return 0;
  const TagItem* seq = FindTagItem(tags, QK_TAG_SPEC_IS_SEQUENCE);
  // A tag that is present decides even when its value is 0; the disk is consulted only without
  // one.
  bool sequence = seq ? seq->ti_Data != 0 : HasNeighbour(path);
  return PutLongQk(file, kMagic) && PutLongQk(file, sequence ? kSequenceFlag : 0) &&
         PutLongQk(file, (LONG)path.size()) && WriteFileQk(file, path.data(), (LONG)path.size());
}

QkFileSpec ReadFileSpecQk(QkFileInfo* file, const TagItem* tags) {
  if (!file) return nullptr;
  LONG magic = 0, flags = 0, length = 0;
  if (!GetLongQk(file, &magic) || magic != kMagic || !GetLongQk(file, &flags) || !GetLongQk(file, &length))
    return nullptr;
  // The length is checked against what the file still holds before anything is read.
  LONG here = SeekFileQk(file, 0, QK_SEEK_CURRENT);
  // The sum is made in 64 bits so that a large position plus the length can't overflow LONG.
  if (length <= 0 || length > kMaxPath || here < 0 || (int64_t)here + length > FileSizeQk(file)) return nullptr;
  std::string path((size_t)length, '\0');
  if (ReadFileQk(file, path.data(), length) != length) return nullptr;
  // The path is later passed on as a C string, which an embedded zero would cut short.
  if (path.find('\0') != std::string::npos) return nullptr;
  const bool sequence = (flags & kSequenceFlag) != 0;
  // Set before the search, so the caller learns this even when no file is found and null is
  // returned.
  if (auto* out = reinterpret_cast<LONG*>(GetTagData(tags, QK_TAG_SPEC_IS_SEQUENCE, 0))) *out = sequence ? 1 : 0;

  const LONG* table = reinterpret_cast<const LONG*>(GetTagData(tags, QK_TAG_SPEC_FRAME_TABLE, 0));
  LONG count = (LONG)GetTagData(tags, QK_TAG_SPEC_FRAME_COUNT, 0);
  std::string head, digits, tail;
  const bool numbered = sequence && SplitNumber(path, &head, &digits, &tail);

  // Where the footage might be now: where it was, else beside the project. A spec stored
  // with backslashes (a project from Windows) is looked for with slashes as well; names on
  // this system keep their backslashes everywhere else.
  std::vector<std::string> places = {path};
  if (path.find('\\') != std::string::npos) {
    std::string slashes = path;
    std::replace(slashes.begin(), slashes.end(), '\\', '/');
    places.push_back(slashes);
  }
  QkFileSpec* projectFolder = reinterpret_cast<QkFileSpec*>(GetTagData(tags, QK_TAG_SPEC_PROJECT_FOLDER, 0));
  if (projectFolder && *projectFolder && GetTagData(tags, QK_TAG_SPEC_SEARCH_BESIDE, 1)) {
    std::string folder = FileSpecToDosQk(*projectFolder);
    if (!folder.empty() && folder.back() != '/') folder += '/';
    // The last place is the slashed form if there is one, so "C:\shots\a_01.tif" yields "a_01.tif"
    // for the project folder.
    const std::string last = places.back();
    const size_t slash = last.find_last_of('/');
    places.push_back(folder + last.substr(slash == std::string::npos ? 0 : slash + 1));
  }
  for (const std::string& place : places) {
    bool found = IsFile(place);
    bool kept = false;
    if (numbered) {
      std::string h, d, t;
      SplitNumber(place, &h, &d, &t);
      if (table && count > 0) {
        kept = true;
        // One missing frame ends the check and clears kept, but the place can still be accepted
        // through the stored file itself or a neighbour.
        for (LONG i = 0; i < count && kept; ++i) kept = IsFile(WithNumber(h, d, t, table[i]));
        found = found || kept;
      }
      found = found || HasNeighbour(place);
    }
    // The first place that qualifies wins, even if a later one holds more of the table's frames.
    if (!found) continue;
    if (auto* out = reinterpret_cast<LONG*>(GetTagData(tags, QK_TAG_SPEC_TABLE_KEPT, 0))) *out = kept ? 1 : 0;
    return MakeFileSpecQk(place.c_str());
  }
  // The stored path goes back unaltered, backslashes included, and the table-kept result is left
  // untouched.
  if (GetTagData(tags, QK_TAG_SPEC_MAY_BE_MISSING, 0)) return MakeFileSpecQk(path.c_str());
  return nullptr;
}
