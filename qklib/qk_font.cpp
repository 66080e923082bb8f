// The installed fonts, from fontconfig: scalable outline faces, one entry per family and
// style.
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "qklib.h"

namespace {

struct FaceEntry {
  std::string family, style, file;
  int index = 0;
};

int CompareNoCase(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[i]);
    if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca - 'A' + 'a');
    if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb - 'A' + 'a');
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

char* CopyText(const std::string& text) {
  char* copy = static_cast<char*>(AllocMemoryQk(text.size() + 1, 0));
  if (copy) memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

void FreeFont(QkFont* font) {
  FreeNodeNameQk(&font->node);
  FreeMemoryQk(font->style);
  FreeMemoryQk(font->file);
  FreeMemoryQk(font);
}

std::vector<FaceEntry> ListFaces() {
  std::vector<FaceEntry> faces;
  // A configuration of our own, destroyed after use: it sees fonts installed since
  // start-up, and the process-wide default one would hold its parse state until exit
  // (LeakSanitizer reports that as a leak).
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config) return faces;
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_STYLE, FC_FILE, FC_INDEX, nullptr);
  if (pattern && objects) {
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcPatternAddBool(pattern, FC_OUTLINE, FcTrue);
    if (FcFontSet* set = FcFontList(config, pattern, objects)) {
      for (int i = 0; i < set->nfont; ++i) {
        FcPattern* p = set->fonts[i];
        FcChar8* family = nullptr;
        FcChar8* style = nullptr;
        FcChar8* file = nullptr;
        int index = 0;
        // The first value is the default-language name; the others are translations.
        if (FcPatternGetString(p, FC_FAMILY, 0, &family) != FcResultMatch || !family || !*family) continue;
        if (FcPatternGetString(p, FC_STYLE, 0, &style) != FcResultMatch || !style) style = nullptr;
        if (FcPatternGetString(p, FC_FILE, 0, &file) != FcResultMatch) file = nullptr;
        if (FcPatternGetInteger(p, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
        faces.push_back({reinterpret_cast<const char*>(family),
                         style ? reinterpret_cast<const char*>(style) : "Regular",
                         file ? reinterpret_cast<const char*>(file) : "", index});
      }
      FcFontSetDestroy(set);
    }
  }
  if (objects) FcObjectSetDestroy(objects);
  if (pattern) FcPatternDestroy(pattern);
  FcConfigDestroy(config);

  // Exact texts and the file break ties, so the result does not depend on fontconfig's
  // order and exact duplicates end up next to each other.
  std::sort(faces.begin(), faces.end(), [](const FaceEntry& a, const FaceEntry& b) {
    if (int c = CompareNoCase(a.family, b.family)) return c < 0;
    if (int c = CompareNoCase(a.style, b.style)) return c < 0;
    if (a.family != b.family) return a.family < b.family;
    if (a.style != b.style) return a.style < b.style;
    if (a.file != b.file) return a.file < b.file;
    return a.index < b.index;
  });
  faces.erase(std::unique(faces.begin(), faces.end(),
                          [](const FaceEntry& a, const FaceEntry& b) {
                            return a.family == b.family && a.style == b.style;
                          }),
              faces.end());
  return faces;
}

}  // namespace

int GetAvailableFontsQk(List* list) {
  if (!list) return 0;
  std::vector<FaceEntry> faces = ListFaces();
  List made;
  NewList(&made);
  int count = 0;
  for (const FaceEntry& face : faces) {
    auto* font = static_cast<QkFont*>(AllocMemoryQk(sizeof(QkFont), 1));
    if (!font) break;
    font->faceIndex = face.index;
    font->style = CopyText(face.style);
    font->file = CopyText(face.file);
    if (!font->style || !font->file || !AddName(&font->node, face.family.c_str())) {
      FreeFont(font);
      break;
    }
    AddTail(&made, &font->node);
    ++count;
  }
  if (count != static_cast<int>(faces.size())) {
    // Out of memory: hand back nothing rather than a list with holes.
    FreeFontListQk(&made);
    return 0;
  }
  while (Node* n = RemHead(&made)) AddTail(list, n);
  return count;
}

void FreeFontListQk(List* list) {
  if (!list) return;
  while (Node* n = RemHead(list)) FreeFont(reinterpret_cast<QkFont*>(n));
}
