#include "brushset.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "core/changes.h"
#include "core/chunkio.h"
#include "core/globals.h"
#include "core/setnames.h"
#include "core/textutil.h"
#include "document/objects.h"
#include "engine_strings.h"

List BrushSetNames;

namespace {

const char kHeader1[] = "// Trevanix Velmo Brush definitions";
const char kHeader2[] = "// Quendralith Velmo Brush definitions";
const char kVersion[] = "// Version 1.0";
constexpr int kMaxKey = 48;
// A set of hundreds of brushes with long profiles stays far below this.
constexpr LONG kBrushSetFileLimit = 8 << 20;
// What the masks of one set may take when it is loaded: a few lines of "Size=8000" would
// otherwise ask for 64 MB each. Brushes past it are built when first used.
constexpr int64_t kSetMaskBudget = int64_t(64) << 20;

enum Key {
  KEY_TYPE, KEY_SIZE, KEY_FLOW, KEY_ASPECT, KEY_ANGLE, KEY_SPACING, KEY_HANDLE_X, KEY_HANDLE_Y,
  KEY_AIRBRUSH, KEY_ANTIALIAS, KEY_PROFILE, KEY_INTERPOLATION, KEY_SELECTED, KEY_END, KEY_COUNT
};
const char* const kKeys[KEY_COUNT] = {"Type",      "Size",    "Flow",          "Aspect",   "Angle",
                                      "Spacing",   "HandleX", "HandleY",       "Airbrush", "AntiAlias",
                                      "Profile",   "Interpolation", "Selected", "End"};

constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr double kRadiansPerDegree = 0.017453292519943295;

using Spec = OwnedFileSpec;

const char kFolder[] = "Brushes";

QkFileSpec SetFile(const char* name) { return SetFileSpec(kFolder, name); }

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
const char* SkipSpace(const char* s) {
  while (*s && IsSpace(*s)) ++s;
  return s;
}

bool ParseReal(const char*& s, double* out) {
  s = SkipSpace(s);
  return ParseRealText(s, out);
}

// A real of a key line: true with *out when the value is a number; a value that is no number
// sets *unreadable, and no value at all (none) leaves both.
bool RealValue(const char* value, double* out, bool* unreadable) {
  if (!value) return false;
  if (ParseReal(value, out)) return true;
  *unreadable = true;
  return false;
}

bool IntValue(const char* value, double* out, bool* unreadable) {
  if (!value) return false;
  const char* p = SkipSpace(value);
  if (*p == '+') ++p;
  long long v;
  auto r = std::from_chars(p, p + strlen(p), v);
  if (r.ec == std::errc::result_out_of_range) {
    *out = *p == '-' ? INT32_MIN : INT32_MAX;
    return true;
  }
  if (r.ec != std::errc()) {
    *unreadable = true;
    return false;
  }
  *out = (LONG)std::clamp<long long>(v, INT32_MIN, INT32_MAX);
  return true;
}

bool BoolValue(const char* value) {
  if (!value) return false;
  if (strncasecmp(value, "False", 5) == 0) return false;
  if (strncasecmp(value, "True", 4) == 0) return true;
  if (strncasecmp(value, "No", 2) == 0) return false;
  if (strncasecmp(value, "Yes", 3) == 0) return true;
  return value[0] == '1';
}

LONG Fixed(double v) {  // trunc(v x 65536), kept inside 32 bits
  double f = v * 65536.0;
  if (!(f > -2147483648.0)) return INT32_MIN;
  if (!(f < 2147483647.0)) return INT32_MAX;
  return (LONG)f;
}

// A 16.16 value of a key line, kept as it is unless the value is a number.
void FixedValue(const char* value, LONG* out, bool* unreadable) {
  double v;
  if (RealValue(value, &v, unreadable)) *out = Fixed(v);
}

int FindKey(const char* key) {
  for (int i = 0; i < KEY_COUNT; ++i)
    if (strcasecmp(key, kKeys[i]) == 0) return i;
  return -1;
}

// The next key line, read whole (a profile line is as long as its points make it): its key
// (table index, -1 unknown) and value (null for none), which points into line. False at the
// end of the file.
bool NextKeyLine(QkFileInfo* file, std::string& line, int* key, const char** value) {
  LONG length = 0;
  while (const char* text = FGetLineQk(file, &length)) {
    line.assign(text);  // up to a NUL, which ends the text
    const char* s = SkipSpace(line.c_str());
    if (!*s || (s[0] == '/' && s[1] == '/')) continue;
    char name[kMaxKey + 1];
    int n = 0;
    while (s[n] && !IsSpace(s[n]) && s[n] != '=' && n < kMaxKey) {
      name[n] = s[n];
      ++n;
    }
    name[n] = 0;
    *key = FindKey(name);
    const char* eq = strchr(s, '=');
    *value = nullptr;
    if (eq) {
      const char* v = SkipSpace(eq + 1);
      if (*v) *value = v;
    }
    return true;
  }
  return false;
}

Brush* NewRecord() {
  auto* b = static_cast<Brush*>(AllocMemoryQk(sizeof(Brush), 1));
  if (!b) return nullptr;
  b->handleX = b->handleY = 32768;
  b->aspect = 1.0;
  b->sizeScale = 65536;
  b->flow = 65536;
  b->spacing = 8192;
  b->flags = BRUSH_ANTIALIAS;
  b->profile = NewFlatProfile();
  if (!b->profile) {
    FreeMemoryQk(b);
    return nullptr;
  }
  return b;
}

// Replaces the profile by the pairs of the value; a pair holding -1 is skipped, a lone
// trailing number dropped. The line's length bounds the count. A word that is no number
// counts as -1 and sets *unreadable.
bool ReadProfile(Brush* b, const char* value, bool* unreadable) {
  ProfileCurve* c = NewProfileCurve();
  if (!c) return false;
  c->flags = PROFILE_HIDE_HANDLES | PROFILE_CLAMP_Y;
  const char* s = value ? value : "";
  double pair[2];
  int have = 0;
  while (*(s = SkipSpace(s))) {
    double v;
    if (!ParseReal(s, &v)) {
      v = -1.0;
      *unreadable = true;
      while (*s && !IsSpace(*s)) ++s;  // an unreadable word counts as -1
    }
    pair[have++] = v;
    if (have == 2) {
      have = 0;
      if (pair[0] != -1.0 && pair[1] != -1.0) {
        ProfileCurvePoint* p = ProfileCurveAddPoint(c, pair[0], pair[1]);
        if (!p) {
          FreeProfileCurve(c);
          return false;
        }
        p->kind = PROFILE_LINEAR;
      }
    }
  }
  FreeProfileCurve(b->profile);
  b->profile = c;
  return true;
}

bool PutLine(QkFileInfo* f, const std::string& s) { return FPutStringQk(f, s.c_str()) != 0; }

std::string Real3(double v) {
  char buf[64];
  return FormatFixed(buf, sizeof buf, v, 3);
}

std::string Real2(double v) {
  char buf[64];
  return FormatFixed(buf, sizeof buf, v, 2);
}

LONG TruncDiameter(double d) {
  if (!(d > -2147483648.0)) return INT32_MIN;
  if (!(d < 2147483647.0)) return INT32_MAX;
  return (LONG)d;
}

bool WriteBrush(QkFileInfo* f, const Brush* b) {
  auto key = [&](const char* k, const std::string& v) { return PutLine(f, std::string(k) + "=" + v); };
  if (!key("Type", b->type == BRUSH_RECTANGULAR ? "Rectangular" : "Elliptical")) return false;
  if (!key("Size", std::to_string(TruncDiameter(b->diameter)))) return false;
  if (std::fabs(b->angle) > 1e-6 && !key("Angle", Real3(b->angle * kDegreesPerRadian))) return false;
  if (std::fabs(b->aspect - 1) > 1e-6 && !key("Aspect", Real3(std::fabs(b->aspect)))) return false;
  if (!key("Spacing", Real3(std::fabs(b->spacing / 65536.0)))) return false;
  if (b->handleX != 32768 && !key("HandleX", Real3(std::fabs(b->handleX / 65536.0)))) return false;
  if (b->handleY != 32768 && !key("HandleY", Real3(std::fabs(b->handleY / 65536.0)))) return false;
  if (b == CurrentBrush && !key("Selected", "True")) return false;
  if (b->flags & BRUSH_AIRBRUSH) {
    if (!key("Airbrush", "True") || !key("Flow", Real3(std::fabs(b->flow / 65536.0)))) return false;
  }
  if (!(b->flags & BRUSH_ANTIALIAS) && !key("AntiAlias", "False")) return false;
  if (b->profile && !IsFlatProfile(b->profile)) {
    auto* first = reinterpret_cast<const ProfileCurvePoint*>(b->profile->points.mlh_Head);
    bool linear = first->node.mln_Succ && first->kind == PROFILE_LINEAR;
    if (!key("Interpolation", linear ? "Linear" : "Spline")) return false;
    std::string line = "Profile=";
    for (MinNode* n = b->profile->points.mlh_Head; n && n->mln_Succ; n = n->mln_Succ) {
      auto* p = reinterpret_cast<const ProfileCurvePoint*>(n);
      line += Real2(std::fabs(p->x)) + " " + Real2(std::fabs(p->y)) + " ";
    }
    if (!PutLine(f, line)) return false;
  }
  return PutLine(f, "End") && PutLine(f, "");
}


bool IsSetFile(QkFileInfo* f) {
  LONG length = 0;
  return IsBrushSetHeader(FGetLineQk(f, &length));
}

}  // namespace

int IsValidBrushSetName(const char* name) { return IsValidSetName(name); }

int AddBrushSetName(const char* name) {
  if (!IsValidBrushSetName(name) || !AddSetName(&BrushSetNames, name)) return 0;
  Sort_List(&BrushSetNames);
  return 1;
}

void RemoveBrushSetName(const char* name) {
  if (name) RemoveSetName(&BrushSetNames, name);
}

int IsBrushSetHeader(const char* line) {
  if (!line) return 0;
  return strncasecmp(line, kHeader1, sizeof kHeader1 - 1) == 0 || strncasecmp(line, kHeader2, sizeof kHeader2 - 1) == 0;
}

void ScanBrushSets() { ScanSetFolder(&BrushSetNames, kFolder, kBrushSetFileLimit, IsSetFile); }

void FreeBrushSetNames() { FreeSetNames(&BrushSetNames); }

namespace {

// keepAside: the set is the one quit writes back, so a file that is there but cannot be read
// is kept under another name rather than written over.
int LoadSet(const char* name, bool keepAside) {
  const char* setName = name ? name : BrushSetName;
  Spec spec(SetFile(setName));
  if (!spec.spec) return 0;
  QkFileInfo* f = OpenSettingsFileQk(spec.spec, kBrushSetFileLimit);
  if (!f) {
    if (keepAside) KeepUnusableFileQk(spec.spec, FileErrorQk(), kBrushSetFileLimit);
    else ReportRefusedFileQk(spec.spec, FileErrorQk(), kBrushSetFileLimit);
    return 0;
  }
  std::string line;
  LONG length = 0;
  const char* first = FGetLineQk(f, &length);
  if (!first || !IsBrushSetHeader(first)) {
    const bool empty = FileSizeQk(f) == 0;
    CloseFileQk(f);
    if (keepAside && !empty) KeepUnusableFileQk(spec.spec, QK_FILE_UNRECOGNISED, kBrushSetFileLimit);
    else UserMessageQk(EngineText(STR_NOT_A_BRUSH_SET), setName);
    return 0;
  }
  std::string keepName = setName;  // setName may be BrushSetName itself
  FreeBrushList();
  if (!BrushList.lh_TailPred) NewList(&BrushList);

  int result = 1;
  Brush* b = nullptr;
  UWORD pendingKind = PROFILE_LINEAR;
  int64_t maskBudget = kSetMaskBudget;
  bool buildFailed = false;
  bool unreadable = false;
  int key;
  const char* value;
  while (NextKeyLine(f, line, &key, &value)) {
    if (key < 0) continue;  // unknown keys are skipped
    if (!b) {
      b = NewRecord();
      if (!b) {
        result = 0;
        break;
      }
      pendingKind = PROFILE_LINEAR;
      if (!CurrentBrush) CurrentBrush = b;
    }
    switch (key) {
      case KEY_TYPE:
        b->type = value && strcasecmp(value, "Rectangular") == 0 ? BRUSH_RECTANGULAR : BRUSH_ELLIPTICAL;
        break;
      // A value that is no number keeps the brush's default: read as -1, it would be written
      // back as its absolute value, the user's text silently gone.
      case KEY_SIZE: IntValue(value, &b->diameter, &unreadable); break;
      case KEY_FLOW: FixedValue(value, &b->flow, &unreadable); break;
      case KEY_SPACING: FixedValue(value, &b->spacing, &unreadable); break;
      case KEY_HANDLE_X: FixedValue(value, &b->handleX, &unreadable); break;
      case KEY_HANDLE_Y: FixedValue(value, &b->handleY, &unreadable); break;
      case KEY_ASPECT: RealValue(value, &b->aspect, &unreadable); break;
      case KEY_ANGLE: {
        double degrees;
        if (RealValue(value, &degrees, &unreadable)) b->angle = degrees * kRadiansPerDegree;
        break;
      }
      case KEY_AIRBRUSH:
        if (BoolValue(value)) b->flags |= BRUSH_AIRBRUSH;
        else b->flags &= ~BRUSH_AIRBRUSH;
        break;
      case KEY_ANTIALIAS:
        if (BoolValue(value)) b->flags |= BRUSH_ANTIALIAS;
        else b->flags &= ~BRUSH_ANTIALIAS;
        break;
      case KEY_PROFILE:
        if (!ReadProfile(b, value, &unreadable)) result = 0;
        break;
      case KEY_INTERPOLATION:
        pendingKind = value && strncasecmp(value, "Spline", 6) == 0 ? PROFILE_SPLINE : PROFILE_LINEAR;
        break;
      case KEY_SELECTED: CurrentBrush = b; break;
      case KEY_END:
        AddTail(&BrushList, &b->node);
        ProfileCurveSetInterpolation(b->profile, pendingKind);
        if (!BuildBrushWithinBudget(b, &maskBudget)) buildFailed = true;
        b = nullptr;
        break;
    }
    if (!result) break;
  }
  if (b) {  // a record without "End" is dropped
    if (CurrentBrush == b) CurrentBrush = nullptr;
    FreeBrush(b);
  }
  if (!CurrentBrush && !IsListEmpty(&BrushList)) CurrentBrush = reinterpret_cast<Brush*>(BrushList.lh_Head);
  CloseFileQk(f);
  // The set is written back under its name (at quit, or when saved): the file with the
  // values that could not be read is kept beside it, and the user told once.
  if (unreadable) KeepUnusableFileQk(spec.spec, QK_FILE_BAD_VALUES, kBrushSetFileLimit);
  // Once for the set, however many of its brushes could not be built.
  if (buildFailed) ReportEngineOutOfMemory(STR_BUILD_BRUSH);
  if (name && result) snprintf(BrushSetName, sizeof BrushSetName, "%s", keepName.c_str());
  PostChange(CHANGE_BRUSH);
  return result;
}

}  // namespace

int LoadBrushSet(const char* name) { return LoadSet(name, false); }

int LoadStartupBrushSet() { return LoadSet(nullptr, true); }

int SaveBrushSet(const char* name) {
  if (!name || !*name) return 0;
  const char* error = EngineText(STR_ERROR_SAVING_BRUSH_SET);
  // An invalid name is said as a failed save too.
  QkFileInfo* f = CreateSetFile(kFolder, name, QK_FOURCC('B', 'r', 'S', 't'), error);
  if (!f) return 0;
  bool ok = PutLine(f, kHeader1) && PutLine(f, kVersion) && PutLine(f, "");
  if (ok && BrushList.lh_TailPred) {
    for (Node* n = BrushList.lh_Head; ok && n && n->ln_Succ; n = n->ln_Succ) ok = WriteBrush(f, reinterpret_cast<Brush*>(n));
  }
  return FinishSetFile(f, ok, error);
}

int DeleteBrushSet(const char* name) {
  Spec spec(SetFile(name));
  if (!spec.spec) return 0;
  return DeleteFileQk(spec.spec);
}

void MakeDefaultBrushes() {
  static const LONG kDiameters[16] = {1, 2, 3, 4, 6, 8, 10, 12, 14, 16, 18, 20, 30, 40, 50, 60};
  FreeBrushList();
  snprintf(BrushSetName, sizeof BrushSetName, "%s", "Default");
  AddSetName(&BrushSetNames, "Default");
  if (!BrushList.lh_TailPred) NewList(&BrushList);
  for (LONG d : kDiameters) {
    Brush* b = CreateBrush(BRUSH_ELLIPTICAL, d, 1.0);
    if (!b) break;
    AddTail(&BrushList, &b->node);
    if (!CurrentBrush) CurrentBrush = b;
  }
}

int WriteBrushRecord(QkFileInfo* file, const Brush* brush) {
  if (!brush) return WriteShortBE(file, -1);
  LONG size = std::clamp<LONG>(TruncDiameter(brush->diameter), -32768, 32767);
  bool flat = !brush->profile || IsFlatProfile(brush->profile);
  bool ok = WriteShortBE(file, (WORD)brush->type) && WriteShortBE(file, (WORD)size) && WriteLongBE(file, brush->flow) &&
            WriteDoubleField(file, brush->aspect) && WriteDoubleField(file, brush->angle) &&
            WriteLongBE(file, brush->spacing) && WriteLongBE(file, brush->handleX) && WriteLongBE(file, brush->handleY) &&
            WriteLongBE(file, brush->sizeScale) && WriteLongBE(file, (LONG)brush->flags);
  if (!ok) return 0;
  if (flat) return WriteShortBE(file, 0);
  auto* first = reinterpret_cast<const ProfileCurvePoint*>(brush->profile->points.mlh_Head);
  WORD kind = first->kind == PROFILE_LINEAR ? 1 : 2;
  LONG count = std::min<LONG>(ProfileCurveCountPoints(brush->profile), 32767);
  if (!WriteShortBE(file, kind) || !WriteShortBE(file, (WORD)count)) return 0;
  LONG written = 0;
  for (MinNode* n = brush->profile->points.mlh_Head; n && n->mln_Succ && written < count; n = n->mln_Succ, ++written) {
    auto* p = reinterpret_cast<const ProfileCurvePoint*>(n);
    if (!WriteDoubleField(file, std::fabs(p->x)) || !WriteDoubleField(file, std::fabs(p->y))) return 0;
  }
  return 1;
}

int ReadBrushRecordInto(QkFileInfo* file, Brush** out) {
  *out = nullptr;
  WORD type;
  if (ReadShortBE(file, &type) != 2) return 0;
  if (type == -1) return 1;
  auto* b = static_cast<Brush*>(AllocMemoryQk(sizeof(Brush), 1));
  if (!b) return 0;
  auto fail = [&] {
    FreeBrush(b);
    return 0;
  };
  WORD size = 0, kind = 0;
  LONG flags = 0;
  b->type = (UWORD)type;
  if (ReadShortBE(file, &size) != 2) return fail();
  b->diameter = size;
  if (ReadLongBE(file, &b->flow) != 4 || ReadDoubleField(file, &b->aspect) < 0 || ReadDoubleField(file, &b->angle) < 0 ||
      ReadLongBE(file, &b->spacing) != 4 || ReadLongBE(file, &b->handleX) != 4 || ReadLongBE(file, &b->handleY) != 4 ||
      ReadLongBE(file, &b->sizeScale) != 4 || ReadLongBE(file, &flags) != 4 || ReadShortBE(file, &kind) != 2)
    return fail();
  b->flags = (ULONG)flags;
  if (kind == 0) {
    if (!(b->profile = NewFlatProfile())) return fail();
  } else {
    WORD count;
    if (ReadShortBE(file, &count) != 2 || count < 0) return fail();
    // Each point takes at least two bytes (two one-byte fields): a count the rest of the
    // file cannot hold is a damaged record.
    LONG here = SeekFileQk(file, 0, QK_SEEK_CURRENT), size = FileSizeQk(file);
    if (here < 0 || size < here || (int64_t)count * 2 > (int64_t)size - here) return fail();
    if (!(b->profile = NewProfileCurve())) return fail();
    b->profile->flags = PROFILE_HIDE_HANDLES | PROFILE_CLAMP_Y;
    UWORD pointKind = kind == 1 ? PROFILE_LINEAR : PROFILE_SPLINE;
    for (WORD i = 0; i < count; ++i) {
      double x, y;
      if (ReadDoubleField(file, &x) < 0 || ReadDoubleField(file, &y) < 0) return fail();
      ProfileCurvePoint* p = ProfileCurveAddPoint(b->profile, x, y);
      if (!p) return fail();
      p->kind = pointKind;
    }
  }
  b->profile->flags |= PROFILE_HIDE_HANDLES | PROFILE_CLAMP_Y;
  b->currentDabX = b->currentDabY = b->lastDabX = b->lastDabY = BRUSH_NO_POSITION;
  *out = b;
  return 1;
}

int ReadBrushRecord(QkFileInfo* file, ObjectNode* node) {
  Brush* brush = nullptr;
  if (!ReadBrushRecordInto(file, &brush)) return 0;
  if (brush && !(node && node->shape && node->shape->AttachBrush(brush))) FreeBrush(brush);
  return 1;
}
