// Mixing-area files: the scan, the load, the start-up load that keeps an unusable area
// aside, and a save and load of what was loaded, which must write the same bytes again.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/globals.h"
#include "core/stringids.h"
#include "fuzz_support.h"
#include "palettes/mixingareas.h"
#include "palettes/palette_services.h"
#include "qklib.h"

namespace {

std::string Whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    InstallPalettesServices();
    velmofuzz::StartOnce(ProgramStringTable());
    return true;
  }();
  (void)ready;
  const std::string folder = velmofuzz::Folder() + "/home/Mixers";
  std::filesystem::create_directories(folder);
  velmofuzz::WriteInput("Fuzz", data, size);
  std::error_code ec;
  std::filesystem::copy_file(velmofuzz::Folder() + "/input/Fuzz", folder + "/Fuzz",
                             std::filesystem::copy_options::overwrite_existing, ec);
  ScanMixingAreas();
  if (LoadMixingArea("Fuzz") && SaveMixingArea("Written") && LoadMixingArea("Written") && SaveMixingArea("Again")) {
    if (Whole(folder + "/Written") != Whole(folder + "/Again")) abort();
  }
  FreeMixingBitmap();
  snprintf(MixerName, sizeof MixerName, "Fuzz");
  if (!LoadStartupMixingArea()) CreateDefaultMixingArea();
  if (!MixingBitmap) abort();  // start-up always ends with an area
  SaveMixingArea(MixerName);
  FreeMixingBitmap();
  FreeMixingAreaNames();
  std::filesystem::remove_all(folder, ec);
  velmofuzz::ClearInputs();
  return 0;
}
