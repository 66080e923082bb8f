// The program's entry point.
#include <string>

#include "qklib.h"
#include "startup.h"

int main(int argc, char** argv) {
  std::string commandLine = argc > 1 ? argv[1] : "";
  // The run ends the process: it is gone as soon as its last window is.
  QkEndProcessWithCleanUpQk();
  return WinMain(nullptr, nullptr, commandLine.c_str(), 0);
}
