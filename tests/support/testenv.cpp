/*
 * Points the process at a throwaway home through environment variables, and wraps library
 * start-up, key events, shell commands and file access for tests. Each TempHome restores the
 * VELMO_HOME it found, so nested ones must end in reverse order.
 */
#include "support/testenv.h"
#include "qk_drive.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace velmotest {

TempHome::TempHome() {
  // The program's read-only data (pictures, string file) is in the build tree.
  setenv("VELMO_DATA", VELMO_BUILD_DIR, 0);
  // The final 0 keeps a platform already set outside, so a desktop run can choose its own.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  std::string tmpl = (std::filesystem::temp_directory_path() / "velmo-test-XXXXXX").string();
  // mkdtemp writes the unique name over the X's in place, hence the mutable string.
  char* made = mkdtemp(tmpl.data());
  path_ = made ? made : tmpl;
  // Copied before the setenv below, which may invalidate the pointer.
  if (const char* old = getenv("VELMO_HOME")) {
    oldHome_ = old;
    hadOldHome_ = true;
  }
  setenv("VELMO_HOME", path_.c_str(), 1);
}

TempHome::~TempHome() {
  std::error_code ec;
  // The error_code overload reports failure without throwing from the destructor.
  std::filesystem::remove_all(path_, ec);
  if (hadOldHome_) setenv("VELMO_HOME", oldHome_.c_str(), 1);
  else unsetenv("VELMO_HOME");
}

namespace {
intptr_t NoEvents(QkEvent*) { return 0; }
}  // namespace

QkEnvironment* StartLibrary(const QkStringTable* strings) {
  const TagItem tags[] = {{QK_TAG_STRING_TABLE, QkTagValue(strings)}, {TAG_DONE, 0}};
  return InitQk(NoEvents, "Velmo.ini", "StrFile.txt", nullptr, strings ? tags : nullptr);
}

void PostKeyCommand(QkPalette* palette, LONG code) {
  QkEvent e{};
  e.type = QK_EV_KEY_COMMAND;
  e.code = code;
  e.window = palette;
  QkPostEventQk(&e);
}

std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* f = popen(command.c_str(), "r")) {
    // Longer lines arrive in pieces and are joined by the appends.
    char buf[512];
    while (fgets(buf, sizeof buf, f)) out += buf;
    pclose(f);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace velmotest
