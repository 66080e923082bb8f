// Swatch set files: the scan, the load, the start-up load that keeps an unusable set aside,
// and a save and load of what was loaded, which must write the same bytes again.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/globals.h"
#include "fuzz_palettes.h"
#include "fuzz_support.h"
#include "palettes/swatchsets.h"
#include "qklib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velmofuzz::StartPalettesOnce();
  const std::string folder = velmofuzz::PutInUserFolder("Swatches", "Fuzz", data, size);
  ScanSwatchSets();
  velmofuzz::CheckRewrite(folder, "Fuzz", LoadSwatchSet, SaveSwatchSet);
  snprintf(SwatchSetName, sizeof SwatchSetName, "Fuzz");
  if (!LoadStartupSwatchSet()) LoadDefaultSwatchSet();
  SaveSwatchSet(SwatchSetName);
  ClearSwatchList();
  FreeSwatchSetNames();
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return 0;
}
