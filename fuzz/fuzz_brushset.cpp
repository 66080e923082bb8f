// Brush set files: the scan, the load, and a save and load of what was loaded.
#include <cstdint>
#include <filesystem>
#include <string>

#include "app/globals.h"
#include "core/changes.h"
#include "core/stringids.h"
#include "engine/brushset.h"
#include "fuzz_support.h"
#include "qklib.h"

// Each input is copied into the Brushes folder as the set "Fuzz", so it is scanned and loaded by
// name; folder and lists are set up only on the first call, so each run must empty them again.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velmofuzz::StartOnce(ProgramStringTable());
  static const std::string folder = velmofuzz::Folder() + "/home/Brushes";
  static bool ready = [] {
    std::filesystem::create_directories(folder);
    NewList(&BrushList);
    NewList(&BrushSetNames);
    InitChangeHub();
    return true;
  }();
  (void)ready;
  velmofuzz::WriteInput("Fuzz", data, size);
  std::error_code ec;
  std::filesystem::copy_file(velmofuzz::Folder() + "/input/Fuzz", folder + "/Fuzz",
                             std::filesystem::copy_options::overwrite_existing, ec);
  ScanBrushSets();
  if (LoadBrushSet("Fuzz") && SaveBrushSet("Written")) LoadBrushSet("Written");
  FreeBrushList();
  // Cleared because it could still point at a brush of the list just freed.
  CurrentBrush = nullptr;
  FreeBrushSetNames();
  // Takes "Written" away too, so the next input's scan does not find this one's sets.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) std::filesystem::remove_all(entry.path(), ec);
  velmofuzz::ClearInputs();
  return 0;
}
