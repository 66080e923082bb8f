// The filter interpretation file "psinfo.ini": for Photoshop filters found by the scan, the
// layout of their parameter blocks, so that the program can show and key their parameters
// instead of the filter's own dialog.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/globals.h"
#include "core/textutil.h"
#include "effects/pluginlist.h"
#include "effects/plugininstance.h"

namespace {

const char kHeader[] = "// Photoshop Filter Interpretation File";  // 39 characters
// A longer key is cut to 48 characters and its rest is skipped up to the equals sign, so it simply
// matches no known key.
constexpr size_t kLongestKey = 48;

bool StartsWith(const char* text, const char* prefix) { return strncasecmp(text, prefix, strlen(prefix)) == 0; }

const char* SkipBlanks(const char* p) {
  while (*p && isspace((unsigned char)*p)) ++p;
  return p;
}

// Decides by prefix and without regard to case: "Hidden" gives 0 through "Hi" and "Shown" gives 1
// through "Sho". Other text gives 0 unless its first character is '1', so "10" is 1 and "on" is 0.
LONG Boolean(const char* v) {
  if (StartsWith(v, "False")) return 0;
  if (StartsWith(v, "True")) return 1;
  if (StartsWith(v, "No")) return 0;
  if (StartsWith(v, "Yes")) return 1;
  if (strncasecmp(v, "Hi", 2) == 0) return 0;
  if (strncasecmp(v, "Sho", 3) == 0) return 1;
  return v[0] == '1' ? 1 : 0;
}

// A leading number is enough: "12 bytes" gives 12, and text that does not start with a number
// gives -1.
LONG Integer(const char* v) {
  int n = -1;
  return sscanf(v, "%d", &n) == 1 ? n : -1;
}

// A word, or a text in double quotes; *p moves past it.
std::string Token(const char** p) {
  const char* s = SkipBlanks(*p);
  std::string out;
  if (*s == '"') {
    // A missing closing quote is tolerated: the text then runs to the end of the line. At the end
    // of the line the result is an empty string.
    ++s;
    while (*s && *s != '"') out += *s++;
    if (*s == '"') ++s;
  } else {
    while (*s && !isspace((unsigned char)*s)) out += *s++;
  }
  *p = s;
  return out;
}

// Makes the filter's data on first need, so a null kindData is normal for a Photoshop entry until
// a setting has to be stored.
PhotoshopFilterData* FilterData(PluginEntry* e) {
  if (!e || e->kind != PLUGIN_KIND_PHOTOSHOP) return nullptr;
  if (!e->kindData) {
    auto* data = static_cast<PhotoshopFilterData*>(AllocMemoryQk(sizeof(PhotoshopFilterData), 1));
    if (!data) return nullptr;
    // The list header must be set up before AddTail can link a parameter into it.
    NewList(&data->parameters);
    e->kindData = data;
  }
  return static_cast<PhotoshopFilterData*>(e->kindData);
}

// The value reads as label, kind, for a Cycle one more text with the choices, then a hexadecimal
// offset and three numbers. For example, "Blur Radius" in quotes followed by Slider 1A 0 50 100
// gives offset 26, a 0, b 50 and c 100.
void AddShortInt(PhotoshopFilterData* data, const char* value) {
  auto* p = static_cast<InterpretedParameter*>(AllocMemoryQk(sizeof(InterpretedParameter), 1));
  if (!p) return;
  p->width = 1;
  p->offset = -1;
  p->a = 0.0, p->b = 1.0, p->c = 100.0;
  const char* cursor = value;
  const std::string label = Token(&cursor);
  const std::string kind = Token(&cursor);
  p->label = label.empty() ? nullptr : DuplicateString(label.c_str());
  if (strcasecmp(kind.c_str(), "Slider") == 0) p->kind = PSINFO_SLIDER;
  else if (strcasecmp(kind.c_str(), "Angle") == 0) p->kind = PSINFO_ANGLE;
  else if (strcasecmp(kind.c_str(), "Check") == 0) p->kind = PSINFO_CHECK;
  else if (strcasecmp(kind.c_str(), "Cycle") == 0) p->kind = PSINFO_CYCLE;
  else p->kind = PSINFO_UNKNOWN;
  if (p->kind == PSINFO_CYCLE) {
    const std::string choices = Token(&cursor);
    p->choices = DuplicateString(choices.c_str());
  }
  unsigned long offset = 0;
  double a = p->a, b = p->b, c = p->c;
  // The numbers fill from left to right and reading stops at the first that fails, so the missing
  // ones keep the defaults -1, 0, 1 and 100. The offset goes through an unsigned long because the
  // format demands that type.
  const int n = sscanf(cursor, "%lx %lf %lf %lf", &offset, &a, &b, &c);
  if (n >= 1) p->offset = (LONG)offset;
  if (n >= 2) p->a = a;
  if (n >= 3) p->b = b;
  if (n >= 4) p->c = c;
  AddTail(&data->parameters, &p->node);
}

// What has been read so far for the current filter. Colour flags and parameters go straight into
// the filter's data, while enabled and size wait here until Finish, since they may come in either
// order.
struct Reading {
  List* list = nullptr;
  std::string category;
  PluginEntry* filter = nullptr;
  LONG enabled = 0;
  LONG size = 0;

  // The filter before the next Category or Name line, or the end of the file.
  void Finish() {
    // Without a size other than 0 the filter is not marked as interpreted and keeps its menu text,
    // even if parameters were attached to it.
    if (filter && enabled && size != 0) {
      if (PhotoshopFilterData* data = FilterData(filter)) {
        data->interpretation |= PSINFO_INTERPRETED;
        data->blockSize = size;
        // The lookup keeps "PS " + title; the menu shows "PS+ " + title.
        const char* title = filter->name && StartsWith(filter->name, "PS ") ? filter->name + 3 : filter->name;
        // A filter looked up as "PS Emboss" is shown as "PS+ Emboss"; its lookup name stays as it
        // was, so FindPluginEntry can still find it.
        const std::string shown = std::string("PS+ ") + (title ? title : "");
        FreeMemoryQk(filter->shownName);
        filter->shownName = DuplicateString(shown.c_str());
        if (filter->menuItem && filter->shownName) SetMenuItemTextQk(filter->menuItem->id, filter->shownName);
      }
    }
    // Clearing the state keeps a size or switch from leaking into the next filter.
    filter = nullptr;
    enabled = 0;
    size = 0;
  }
};

}  // namespace

void ReadPsInfoFileFrom(List* list, QkFileSpec spec) {
  if (!list || !spec) return;
  QkFileInfo* f = OpenSettingsFileQk(spec, QK_SETTINGS_FILE_LIMIT);
  if (!f) return;
  char line[256];
  // A file whose first line does not begin with the header is left alone, and no entry is changed.
  if (!FGetStringQk(f, line, sizeof line) || strncasecmp(line, kHeader, strlen(kHeader)) != 0) {
    CloseFileQk(f);
    return;
  }
  Reading r;
  r.list = list;
  while (FGetStringQk(f, line, sizeof line)) {
    const char* p = SkipBlanks(line);
    if (!*p || (p[0] == '/' && p[1] == '/')) continue;
    char key[kLongestKey + 1];
    size_t n = 0;
    while (*p && !isspace((unsigned char)*p) && *p != '=' && n < kLongestKey) key[n++] = *p++;
    key[n] = 0;
    while (*p && *p != '=') ++p;
    if (*p != '=') continue;  // a key without a value
    const char* value = SkipBlanks(p + 1);
    if (!*value) continue;
    if (strcasecmp(key, "Category") == 0) {
      r.Finish();
      r.category = value;
    } else if (strcasecmp(key, "Name") == 0) {
      // The previous filter must be completed before r.filter is replaced, as Finish writes to
      // that entry.
      r.Finish();
      const std::string name = StartsWith(value, "PS ") ? std::string(value) : std::string("PS ") + value;
      r.filter = FindPluginEntry(list, r.category.c_str(), name.c_str());
      // Entries of another kind keep a different structure behind kindData, so they must not be
      // treated as Photoshop filters.
      if (r.filter && r.filter->kind != PLUGIN_KIND_PHOTOSHOP) r.filter = nullptr;
      // A filter that is found counts as enabled until an Enabled line says otherwise.
      r.enabled = r.filter ? 1 : 0;
    } else if (!r.filter) {
      continue;  // between a Category and a Name that matches, nothing applies
    } else if (strcasecmp(key, "Size") == 0) {
      r.size = Integer(value);
    } else if (strcasecmp(key, "Enabled") == 0) {
      r.enabled = Boolean(value);
    } else if (strcasecmp(key, "BGColor") == 0 || strcasecmp(key, "FGColor") == 0) {
      PhotoshopFilterData* data = FilterData(r.filter);
      const ULONG bit = strcasecmp(key, "BGColor") == 0 ? PSINFO_BACKGROUND_COLOR : PSINFO_FOREGROUND_COLOR;
      if (data) data->interpretation = Boolean(value) ? (data->interpretation | bit) : (data->interpretation & ~bit);
    } else if (strcasecmp(key, "ShortInt") == 0) {
      if (PhotoshopFilterData* data = FilterData(r.filter)) AddShortInt(data, value);
    }
  }
  // The last filter has no following Name or Category line to complete it.
  r.Finish();
  CloseFileQk(f);
}

void ReadPsInfoFile(List* list) {
  QkEnvironment* env = GetEnvironmentQk();
  if (!env || !env->programFolder) return;
  QkFileSpec spec = MakeFileSpecInQk(env->programFolder, "psinfo.ini");
  ReadPsInfoFileFrom(list, spec);
  FreeFileSpecQk(spec);
}
