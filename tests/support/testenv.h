// Test support: every test runs with its own user folder and the offscreen platform.
#pragma once
#include <string>

#include "qklib.h"

namespace velmotest {

// A fresh temporary folder used as VELMO_HOME for the life of the object; removed after.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  std::string oldHome_;
  bool hadOldHome_ = false;
};

// Starts the library for a test (with the given string table, if any) with a main
// callback that takes no events; null when it cannot start. The test ends it with CleanUpQk.
QkEnvironment* StartLibrary(const QkStringTable* strings = nullptr);

// Sends a palette a keyboard command (QK_CMD_OKAY, QK_CMD_CANCEL...) as its keys would,
// through the library's queue.
void PostKeyCommand(QkPalette* palette, LONG code);

// Runs a shell command and gives what it printed, without its last line end.
std::string Shell(const std::string& command);

// Reads a whole file; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& bytes);

}  // namespace velmotest
