// Mixing-area files: the scan, the load, the start-up load that keeps an unusable area
// aside, and a save and load of what was loaded, which must write the same bytes again.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/globals.h"
#include "fuzz_palettes.h"
#include "fuzz_support.h"
#include "palettes/mixingareas.h"
#include "qklib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velmofuzz::StartPalettesOnce();
  const std::string folder = velmofuzz::PutInUserFolder("Mixers", "Fuzz", data, size);
  ScanMixingAreas();
  velmofuzz::CheckRewrite(folder, "Fuzz", LoadMixingArea, SaveMixingArea);
  FreeMixingBitmap();
  snprintf(MixerName, sizeof MixerName, "Fuzz");
  if (!LoadStartupMixingArea()) CreateDefaultMixingArea();
  if (!MixingBitmap) abort();  // start-up always ends with an area
  SaveMixingArea(MixerName);
  FreeMixingBitmap();
  FreeMixingAreaNames();
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return 0;
}
