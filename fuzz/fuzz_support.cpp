/*
 * Starts the library once per process and moves files between the fuzzer's bytes and a private
 * temporary folder. StartOnce has to come first, since the helpers that write, clear or keep files
 * build their paths from gFolder, which it fills. In each run a harness then writes its input,
 * lets the library read it, and clears it again. Names in gKept outlive that clearing, and the
 * whole folder is removed at exit.
 */
#include "fuzz_support.h"
#include "qk_drive.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>
#include <algorithm>

#include <unistd.h>

#include "qklib.h"

namespace velmofuzz {

namespace {

std::string gFolder;
std::vector<std::string> gKept;  // names in Folder()/input that stay

intptr_t NoEvents(QkEvent*) { return 0; }

}  // namespace

void StartOnce(const void* stringTable, const void* keyGroups) {
  // gFolder doubles as the started flag, so the arguments of a later call are ignored.
  if (!gFolder.empty()) return;
  // In memory where there is such a place: the readers' saves flush to disk at every run.
  std::error_code ec;
  const std::filesystem::path base =
      std::filesystem::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK) == 0 ? "/dev/shm"
                                                                                      : std::filesystem::temp_directory_path();
  std::string tmpl = (base / "velmo-fuzz-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs the string's own writable buffer; the result
  // points into tmpl and is copied to gFolder.
  const char* made = mkdtemp(tmpl.data());
  if (!made) abort();
  gFolder = made;
  std::filesystem::create_directories(gFolder + "/home");
  std::filesystem::create_directories(gFolder + "/data");
  std::filesystem::create_directories(gFolder + "/input");
  // The last argument 1 overrides what the caller's environment holds, keeping runs off the real
  // user folder; the 0 for the Qt platform leaves a choice already made.
  setenv("VELMO_HOME", (gFolder + "/home").c_str(), 1);
  setenv("VELMO_DATA", (gFolder + "/data").c_str(), 1);  // no string file, no keymap
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const TagItem tags[] = {{QK_TAG_STRING_TABLE, (uintptr_t)stringTable},
                          {QK_TAG_KEY_GROUPS, (uintptr_t)keyGroups},
                          {TAG_DONE, 0}};
  if (!InitQk(NoEvents, "velmo.ini", "StrFile.txt", nullptr, tags)) abort();
  QkSetMessageSinkQk([](void*, const char*, int) {}, nullptr, 0);
  InitFormatModulesQk(nullptr);
  // The folder goes when the run ends (libFuzzer leaves by exit()).
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(gFolder, ec);
  });
}

const std::string& Folder() { return gFolder; }

std::string WriteInput(const std::string& name, const uint8_t* data, size_t size) {
  std::string path = gFolder + "/input/" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), (std::streamsize)size);
  return path;
}

void ClearInputs() {
  std::error_code ec;
  // Kept names are compared without their folder, so only entries directly in input can be kept.
  for (const auto& entry : std::filesystem::directory_iterator(gFolder + "/input", ec))
    if (std::find(gKept.begin(), gKept.end(), entry.path().filename().string()) == gKept.end())
      std::filesystem::remove_all(entry.path(), ec);
}

std::string KeepBesideInputs(const std::string& source) {
  const std::string name = std::filesystem::path(source).filename().string();
  const std::string path = gFolder + "/input/" + name;
  std::error_code ec;
  // A second copy of the same name overwrites the first, and a failed copy leaves gKept as it was.
  if (!std::filesystem::copy_file(source, path, std::filesystem::copy_options::overwrite_existing, ec)) return "";
  gKept.push_back(name);
  return path;
}

std::string PutInUserFolder(const std::string& folder, const std::string& name, const uint8_t* data, size_t size) {
  const std::string dir = gFolder + "/home/" + folder;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::ofstream out(dir + "/" + name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), (std::streamsize)size);
  return dir;
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void CheckRewrite(const std::string& folder, const char* name, int (*load)(const char*), int (*save)(const char*)) {
  // The chain stops at the first call that returns 0, so the files are compared only when both
  // saves worked.
  if (load(name) && save("Written") && load("Written") && save("Again")) {
    if (FileBytes(folder + "/Written") != FileBytes(folder + "/Again")) abort();
  }
}

}  // namespace velmofuzz
