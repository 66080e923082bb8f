// The set files' tests (swatch sets, mixing areas): the library started with the program's
// texts in a user folder of the test's own, the messages it shows kept, and the folder of
// the kind of set made.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/stringids.h"
#include "palettes/palette_services.h"
#include "qk_drive.h"
#include "qklib.h"
#include "support/testenv.h"

class SetFilesTest : public ::testing::Test {
 protected:
  void Start(const char* kind) {
    InstallPalettesServices();
    ASSERT_NE(velmotest::StartLibrary(ProgramStringTable()), nullptr);
    QkSetMessageSinkQk([](void* self, const char* text, int) { static_cast<SetFilesTest*>(self)->messages.push_back(text); },
                       this, 0);
    folder = std::string(FileSpecToDosQk(GetEnvironmentQk()->userFolder)) + "/" + kind;
    std::filesystem::create_directories(folder);
  }
  void TearDown() override {
    QkSetMessageSinkQk(nullptr, nullptr, 1);
    CleanUpQk();
  }
  void Put(const std::string& name, const std::string& bytes) { velmotest::WriteWholeFile(folder + "/" + name, bytes); }
  std::string Get(const std::string& name) { return velmotest::ReadWholeFile(folder + "/" + name); }

  velmotest::TempHome home;
  std::string folder;
  std::vector<std::string> messages;
};
