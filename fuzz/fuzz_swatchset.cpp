// Swatch set files: the scan, the load, the start-up load that keeps an unusable set aside,
// and a save and load of what was loaded, which must write the same bytes again.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/globals.h"
#include "core/stringids.h"
#include "fuzz_support.h"
#include "palettes/palette_services.h"
#include "palettes/swatchsets.h"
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
  const std::string folder = velmofuzz::Folder() + "/home/Swatches";
  std::filesystem::create_directories(folder);
  velmofuzz::WriteInput("Fuzz", data, size);
  std::error_code ec;
  std::filesystem::copy_file(velmofuzz::Folder() + "/input/Fuzz", folder + "/Fuzz",
                             std::filesystem::copy_options::overwrite_existing, ec);
  ScanSwatchSets();
  if (LoadSwatchSet("Fuzz") && SaveSwatchSet("Written") && LoadSwatchSet("Written") && SaveSwatchSet("Again")) {
    // What was written reads back as itself.
    if (Whole(folder + "/Written") != Whole(folder + "/Again")) abort();
  }
  snprintf(SwatchSetName, sizeof SwatchSetName, "Fuzz");
  if (!LoadStartupSwatchSet()) LoadDefaultSwatchSet();
  SaveSwatchSet(SwatchSetName);
  ClearSwatchList();
  FreeSwatchSetNames();
  std::filesystem::remove_all(folder, ec);
  velmofuzz::ClearInputs();
  return 0;
}
