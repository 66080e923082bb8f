#include "palettes/swatchsets.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "core/globals.h"
#include "core/reports.h"
#include "core/setnames.h"
#include "core/textutil.h"
#include "palettes/palettes_strings.h"

MinList SwatchList;
LONG SwatchCount = 0;
List SwatchSetList;

namespace {

const char kFolder[] = "Swatches";
const char kHeader1[] = "// Trevanix Velmo Swatch definitions";
const char kHeader2[] = "// Quendralith Velmo Swatch definitions";
const char kVersion[] = "// Version 1.0";
// A set of tens of thousands of swatches stays below this.
constexpr LONG kSwatchSetFileLimit = QK_SETTINGS_FILE_LIMIT;

const double kDefaultSet[30][3] = {
    {1.0, 1.0, 1.0},       {0.0, 0.0, 0.0},       {0.111, 0.111, 0.111}, {0.222, 0.222, 0.222},
    {0.333, 0.333, 0.333}, {0.444, 0.444, 0.444}, {0.555, 0.555, 0.555}, {0.667, 0.667, 0.667},
    {0.778, 0.778, 0.778}, {1.0, 1.0, 1.0},       {1.0, 0.0, 0.0},       {1.0, 0.302, 0.0},
    {1.0, 0.603, 0.0},     {1.0, 0.905, 0.0},     {0.794, 1.0, 0.0},     {0.492, 1.0, 0.0},
    {0.191, 1.0, 0.0},     {0.0, 1.0, 0.111},     {0.0, 1.0, 0.412},     {0.0, 1.0, 0.714},
    {0.0, 0.985, 1.0},     {0.0, 0.683, 1.0},     {0.0, 0.382, 1.0},     {0.0, 0.08, 1.0},
    {0.221, 0.0, 1.0},     {0.523, 0.0, 1.0},     {0.824, 0.0, 1.0},     {1.0, 0.0, 0.874},
    {1.0, 0.0, 0.573},     {1.0, 0.0, 0.271},
};

using Spec = OwnedFileSpec;


void MakeList() {
  if (!SwatchList.mlh_TailPred) NewList(&SwatchList);
}

SwatchNode* NewSwatch(const double rgb[3]) {
  auto* s = static_cast<SwatchNode*>(AllocMemoryQk(sizeof(SwatchNode), 1));
  if (!s) return nullptr;
  s->red = rgb[0], s->green = rgb[1], s->blue = rgb[2];
  return s;
}

void FreeSwatches(MinList* list) {
  if (!list->mlh_TailPred) return;
  while (MinNode* n = RemHead(list)) FreeMemoryQk(n);
}

bool IsBlank(const char* s) {
  for (; *s; ++s)
    if (!(*s == ' ' || *s == '\t' || *s == '\r' || *s == '\v' || *s == '\f')) return false;
  return true;
}

bool IsComment(const char* s) {
  while (*s == ' ' || *s == '\t') ++s;
  return s[0] == '/' && s[1] == '/';
}

// "%lf %lf %lf" at the start of the line; false unless all three are there.
bool ScanTriple(const char* s, double v[3]) {
  for (int i = 0; i < 3; ++i)
    if (!ParseRealText(s, &v[i])) return false;
  return true;
}

bool IsSetFile(QkFileInfo* f) {
  LONG length = 0;
  return IsSwatchSetHeader(FGetLineQk(f, &length));
}

// startup: the set is the one quit writes back, so a file there that cannot be used is kept
// aside rather than written over; otherwise a refused file is only said.
int LoadSet(const char* name, bool startup) {
  const std::string setName = name ? name : SwatchSetName;
  Spec spec(SetFileSpec(kFolder, setName.c_str()));
  if (!spec.spec) return 0;
  QkFileInfo* f = OpenSetFile(spec.spec, kSwatchSetFileLimit, startup);
  if (!f) return 0;
  LONG length = 0;
  if (!IsSwatchSetHeader(FGetLineQk(f, &length))) {
    RefuseSetFile(spec.spec, f, QK_FILE_UNRECOGNISED, kSwatchSetFileLimit, startup);
    return 0;
  }
  // Into a list of its own first: the swatches there are stay until the whole file is read.
  MinList loaded;
  NewList(&loaded);
  LONG count = 0;
  bool badLines = false, failed = false;
  while (const char* line = FGetLineQk(f, &length)) {
    double v[3];
    // The version line, empty lines and comments are no swatches.
    if (!ScanTriple(line, v) || v[0] < 0 || v[1] < 0 || v[2] < 0) {
      if (!IsBlank(line) && !IsComment(line)) badLines = true;
      continue;
    }
    // Colours are 0..1: more is as much as a byte holds.
    for (double& c : v) c = std::min(c, 1.0);
    SwatchNode* s = NewSwatch(v);
    if (!s) {
      failed = true;
      break;
    }
    AddTail(&loaded, &s->node);
    ++count;
  }
  CloseFileQk(f);
  if (failed) {
    FreeSwatches(&loaded);
    ReportOutOfMemoryText(PalettesText(STR_LOAD_SWATCHES));
    return 0;
  }
  ClearSwatchList();
  MakeList();
  while (MinNode* n = RemHead(&loaded)) AddTail(&SwatchList, n);
  SwatchCount = count;
  // The set is written back under its name (when another is chosen, at quit): the file with
  // the lines that would be left out is kept beside it, and the user told once.
  if (badLines) KeepSetFileAside(spec.spec, QK_FILE_BAD_LINES, kSwatchSetFileLimit);
  if (name) CopySetName(SwatchSetName, sizeof SwatchSetName, setName.c_str());
  return 1;
}

bool PutLine(QkFileInfo* f, const char* s) { return FPutStringQk(f, s) != 0; }

}  // namespace

int IsSwatchSetHeader(const char* line) {
  if (!line) return 0;
  return strncasecmp(line, kHeader1, sizeof kHeader1 - 1) == 0 || strncasecmp(line, kHeader2, sizeof kHeader2 - 1) == 0;
}

void ScanSwatchSets() { ScanSetFolder(&SwatchSetList, kFolder, kSwatchSetFileLimit, IsSetFile); }

int LoadSwatchSet(const char* name) { return LoadSet(name, false); }

int LoadStartupSwatchSet() {
  return LoadStartupSet(&SwatchSetList, SwatchSetName, [](const char* name) { return LoadSet(name, true); });
}

int SaveSwatchSet(const char* name) {
  if (!name || !*name) return 0;
  const char* error = PalettesText(STR_ERROR_SAVING_SWATCHES);
  QkFileInfo* f = CreateSetFile(kFolder, name, QK_FOURCC('S', 'w', 'S', 't'), error);
  if (!f) return 0;
  bool ok = PutLine(f, kHeader1) && PutLine(f, kVersion) && PutLine(f, "");
  if (SwatchList.mlh_TailPred) {
    for (MinNode* n = SwatchList.mlh_Head; ok && n->mln_Succ; n = n->mln_Succ) {
      const auto* s = reinterpret_cast<const SwatchNode*>(n);
      char r[40], g[40], b[40], line[128];
      snprintf(line, sizeof line, "%s %s %s", FormatFixed(r, sizeof r, std::fabs(s->red), 3),
               FormatFixed(g, sizeof g, std::fabs(s->green), 3), FormatFixed(b, sizeof b, std::fabs(s->blue), 3));
      ok = PutLine(f, line);
    }
  }
  return FinishSetFile(f, ok, error);
}

void ClearSwatchList() {
  FreeSwatches(&SwatchList);
  MakeList();
  SwatchCount = 0;
}

void LoadDefaultSwatchSet() {
  ClearSwatchList();
  CopySetName(SwatchSetName, sizeof SwatchSetName, "Default");
  AddSetName(&SwatchSetList, "Default");
  Sort_List(&SwatchSetList);
  for (const auto& rgb : kDefaultSet)
    if (!AppendSwatch(rgb)) break;
}

int DeleteSwatchSet(const char* name) { return DeleteSetFile(kFolder, name); }

void FreeSwatchSetNames() { FreeSetNames(&SwatchSetList); }

SwatchNode* SwatchAt(LONG index) {
  if (index < 0 || index >= SwatchCount || !SwatchList.mlh_TailPred) return nullptr;
  MinNode* n = SwatchList.mlh_Head;
  for (LONG i = 0; i < index && n->mln_Succ; ++i) n = n->mln_Succ;
  return n->mln_Succ ? reinterpret_cast<SwatchNode*>(n) : nullptr;
}

int AppendSwatch(const double rgb[3]) {
  SwatchNode* s = NewSwatch(rgb);
  if (!s) return 0;
  MakeList();
  AddTail(&SwatchList, &s->node);
  ++SwatchCount;
  return 1;
}

void DeleteSwatch(LONG index) {
  SwatchNode* s = SwatchAt(index);
  if (!s) return;
  Remove(&s->node);
  FreeMemoryQk(s);
  --SwatchCount;
}
