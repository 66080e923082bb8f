// Movie and image format modules: the list the program looks formats up in. Reading and
// writing footage come with the clip modules.
#include <string>
#include <vector>

#include "qk_internal.h"

namespace {

// The names the program looks formats up by; the first is the default output.
const char* const kFormats[] = {"QuickTime", "Video for Windows", "MPEG-4", "BMP", "PNG", "Targa",
                                "TIFF", "JPEG", "OpenEXR", "DPX", "Cineon", "Ram"};
std::vector<std::string> gLoaded;

}  // namespace

int InitFormatModulesQk(const QkScanDesc* desc) {
  gLoaded.clear();
  for (const char* name : kFormats) {
    if (desc && desc->info) {
      std::string text = std::string("Loading ") + name + " module...";
      SetBackPenQk(desc->info, 17);
      SetPenQk(desc->info, 18);
      ClipRectQk(desc->info, desc->x, desc->y, desc->width, desc->height);
      EraseRectQk(desc->info, desc->x, desc->y, desc->x + desc->width, desc->y + desc->height);
      DrawTextQk(desc->info, text.c_str(), desc->x, desc->y);
    }
    gLoaded.emplace_back(name);
  }
  DebugTraceQk("%d format modules loaded", (int)gLoaded.size());
  return 1;
}

LONG CountFormatsQk() { return (LONG)gLoaded.size(); }

const char* FormatNameQk(LONG index) {
  if (index < 0 || index >= (LONG)gLoaded.size()) return nullptr;
  return gLoaded[(size_t)index].c_str();
}
