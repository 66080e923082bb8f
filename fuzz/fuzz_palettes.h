// The start the harnesses of the palettes' files share: the palettes' services installed
// before the library starts, once for the whole run.
#pragma once

#include "core/stringids.h"
#include "fuzz_support.h"
#include "palettes/palette_services.h"

namespace velmofuzz {

inline void StartPalettesOnce() {
  static const bool ready = [] {
    InstallPalettesServices();
    StartOnce(ProgramStringTable());
    return true;
  }();
  (void)ready;
}

}  // namespace velmofuzz
