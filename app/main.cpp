// The program's entry point.
#include <string>

#include "startup.h"

int main(int argc, char** argv) {
  std::string commandLine = argc > 1 ? argv[1] : "";
  return WinMain(nullptr, nullptr, commandLine.c_str(), 0);
}
