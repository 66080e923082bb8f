// Tracker preferences and imports: the block of Tracker keys in the preferences file, and
// trackers filled from text files: a track file (positions per frame), a shift file (shifts
// per frame) and a stabilizer setup file of version 5.0 (trackers, colours, references and
// their channels). Every import reads and checks the whole file first: a file with a line
// that is junk, too long or cut off says so and changes nothing.
#include <strings.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "document/channels.h"
#include "document/document.h"
#include "tracker.h"
#include "trackermanager.h"

namespace {

// --- Line operations of the preferences block -------------------------------------------------

const char* const kPrefKeys[] = {
    "TrackerLoadDir",     "TrackerSaveDir",     "TrackerMagLevel",     "TrackerMagMode",      "TrackerShowBoxes",
    "TrackerShowPaths",   "TrackerShowMatch",   "TrackerHideObjects",  "TrackerIgnoreObjects", "TrackerBoxColor1",
    "TrackerBoxColor2",   "TrackerBoxColor3",   "TrackerBoxColor4",    "TrackerBoxColor5",     "TrackerBoxColor6",
    "TrackerBoxColor7",   "TrackerBoxColor8",   "TrackerBoxColor9",    "TrackerBoxColor10",    "TrackerBoxColor11",
    "TrackerBoxColor12",  "TrackerBoxColor13",  "TrackerBoxColor14",   "TrackerBoxColor15",    "TrackerBoxColor16",
};
constexpr LONG kPrefKeyCount = sizeof kPrefKeys / sizeof kPrefKeys[0];
enum : LONG {
  KEY_LOAD_DIR, KEY_SAVE_DIR, KEY_MAG_LEVEL, KEY_MAG_MODE, KEY_SHOW_BOXES, KEY_SHOW_PATHS, KEY_SHOW_MATCH,
  KEY_HIDE_OBJECTS, KEY_IGNORE_OBJECTS, KEY_BOX_COLOR1,
};
constexpr LONG kEndOfFile = 1000;
const char* const kMagModes[] = {"None", "Normal", "Contrast", "Edge"};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
bool StartsNoCase(const char* text, const char* prefix) { return strncasecmp(text, prefix, strlen(prefix)) == 0; }

// The last line ReadKeyLine read and where its separator stood.
std::string gLine;
size_t gSeparatorAt = 0;

// The next non-blank line's key looked up in the table: its index, the table's length for an
// unknown key, kEndOfFile at the end. A key ends at a blank or the separator, 48 characters
// at most.
LONG ReadKeyLine(QkFileInfo* file, const char* const* table, LONG count, char separator) {
  for (;;) {
    LONG length = 0;
    const char* text = FGetLineQk(file, &length);
    if (!text) return kEndOfFile;
    gLine.assign(text);
    size_t p = 0;
    while (p < gLine.size() && IsBlank(gLine[p])) ++p;
    if (p == gLine.size()) continue;
    size_t end = p;
    while (end < gLine.size() && !IsBlank(gLine[end]) && gLine[end] != separator && end - p < 48) ++end;
    const std::string key = gLine.substr(p, end - p);
    while (end < gLine.size() && gLine[end] != separator && IsBlank(gLine[end])) ++end;
    gSeparatorAt = end;
    for (LONG i = 0; i < count; ++i)
      if (strcasecmp(key.c_str(), table[i]) == 0) return i;
    return count;
  }
}

// The text after the separator and the blanks behind it; null when empty.
const char* KeyValueText(char separator) {
  size_t p = gSeparatorAt;
  if (p < gLine.size() && gLine[p] == separator) ++p;
  while (p < gLine.size() && IsBlank(gLine[p])) ++p;
  return p < gLine.size() ? gLine.c_str() + p : nullptr;
}

LONG ParsePrefBool(const char* v) {
  if (!v) return 0;
  if (StartsNoCase(v, "False")) return 0;
  if (StartsNoCase(v, "True")) return 1;
  if (StartsNoCase(v, "No")) return 0;
  if (StartsNoCase(v, "Yes")) return 1;
  return v[0] == '1' ? 1 : 0;
}

LONG ParsePrefInt(const char* v) {
  if (!v) return -1;
  char* end = nullptr;
  errno = 0;
  const long long n = strtoll(v, &end, 10);
  if (end == v) return -1;
  if (n > 0x7fffffffLL) return 0x7fffffff;
  if (n < -0x7fffffffLL - 1) return (LONG)(-0x7fffffffLL - 1);
  return (LONG)n;
}

// Red, green and blue in 0..1 as 0x00RRGGBB; 0 when any is missing or outside.
bool ParsePrefColour(const char* v, ULONG* colour) {
  double r, g, b;
  if (!v || sscanf(v, "%lf %lf %lf", &r, &g, &b) != 3) return false;
  for (double c : {r, g, b})
    if (!(c >= 0 && c <= 1)) return false;
  *colour = ((ULONG)(r * 255) << 16) | ((ULONG)(g * 255) << 8) | (ULONG)(b * 255);
  return true;
}

int WritePrefText(QkFileInfo* file, const char* key, char separator, const char* text) {
  std::string line = key;
  line += separator;
  line += text ? text : "";
  return FPutStringQk(file, line.c_str());
}
int WritePrefBool(QkFileInfo* file, const char* key, char separator, LONG value) {
  return WritePrefText(file, key, separator, value ? "True" : "False");
}
int WritePrefInt(QkFileInfo* file, const char* key, char separator, LONG value) {
  char text[16];
  snprintf(text, sizeof text, "%d", (int)value);
  return WritePrefText(file, key, separator, text);
}
int WritePrefColour(QkFileInfo* file, const char* key, char separator, ULONG c) {
  char text[64];
  snprintf(text, sizeof text, "%.2f %.2f %.2f", std::fabs(((c >> 16) & 255) / 255.0), std::fabs(((c >> 8) & 255) / 255.0),
           std::fabs((c & 255) / 255.0));
  return WritePrefText(file, key, separator, text);
}

void SetFlag(ULONG* flags, ULONG bit, LONG on) { *flags = on ? (*flags | bit) : (*flags & ~bit); }

LONG HeldMagnification(LONG v) { return v < 2 ? 2 : v > 8 ? 8 : v; }

// --- Reading import files -----------------------------------------------------------------

// Import files of more than this are no tracker files.
constexpr LONG kImportFileLimit = 64 << 20;

struct ImportLine {
  std::string text;
  LONG number;  // from 1
};

// Every line of the file; 0 with the number of the first line that is too long (or holds a
// NUL), -1 when the file is too large.
LONG ReadImportLines(QkFileInfo* file, size_t longest, std::vector<ImportLine>* out) {
  if (FileSizeQk(file) > kImportFileLimit) return -1;
  LONG number = 0;
  for (;;) {
    LONG length = 0;
    const char* text = FGetLineQk(file, &length);
    if (!text) return 0;
    ++number;
    if ((size_t)length > longest || strlen(text) != (size_t)length) return number;
    out->push_back({std::string(text, (size_t)length), number});
  }
}

bool BlankLine(const std::string& s) {
  for (char c : s)
    if (!IsBlank(c)) return false;
  return true;
}

// A number that is all of the text (blanks around allowed).
bool ParseNumber(const char* text, double* v) {
  if (!text) return false;
  char* end = nullptr;
  const double d = strtod(text, &end);
  if (end == text || !std::isfinite(d)) return false;
  while (*end && IsBlank(*end)) ++end;
  if (*end) return false;
  *v = d;
  return true;
}

struct Sample {
  double frame, x, y;
};

// The samples of a track or shift file: "frame : x, y" a line, frames from 1, 100 characters a
// line at most, blank lines skipped. 0 with every sample, else the number of the bad line (-1
// for a file that is too large, -2 for one without samples).
LONG ReadSamples(QkFileInfo* file, std::vector<Sample>* samples) {
  std::vector<ImportLine> lines;
  const LONG bad = ReadImportLines(file, 100, &lines);
  if (bad) return bad;
  for (const ImportLine& l : lines) {
    if (BlankLine(l.text)) continue;
    Sample s{};
    int used = 0;
    if (sscanf(l.text.c_str(), "%lf : %lf, %lf %n", &s.frame, &s.x, &s.y, &used) != 3 || (size_t)used != l.text.size())
      return l.number;
    if (!std::isfinite(s.frame) || !std::isfinite(s.x) || !std::isfinite(s.y) || s.frame < 1 || s.frame > 1e9)
      return l.number;
    samples->push_back(s);
  }
  return samples->empty() ? -2 : 0;
}

void ReportBadImport(const char* text, LONG bad) {
  if (bad > 0) UserMessageQk("%s\nLine %d of the file cannot be read.", text, (int)bad);
  else if (bad == -2) UserMessageQk("%s\nThe file holds no samples.", text);
  else UserMessageQk("%s\nThe file is too large.", text);
}

}  // namespace

// --- Preferences ----------------------------------------------------------------------------

LONG TrackerManager::WritePrefs(QkFileInfo* file) {
  if (!file) return 0;
  const char sep = '=';
  if (!WritePrefText(file, kPrefKeys[KEY_LOAD_DIR], sep, loadDir)) return 0;
  if (!WritePrefText(file, kPrefKeys[KEY_SAVE_DIR], sep, saveDir)) return 0;
  if (!WritePrefInt(file, kPrefKeys[KEY_MAG_LEVEL], sep, magnification)) return 0;
  const LONG mode = magnifierMode >= 0 && magnifierMode <= 3 ? magnifierMode : 1;
  if (!WritePrefText(file, kPrefKeys[KEY_MAG_MODE], sep, kMagModes[mode])) return 0;
  const ULONG bits[] = {TRACKER_SHOW_BOXES, TRACKER_SHOW_PATHS, TRACKER_SHOW_MATCH, TRACKER_HIDE_OBJECTS,
                        TRACKER_IGNORE_OBJECTS};
  for (int i = 0; i < 5; ++i)
    if (!WritePrefBool(file, kPrefKeys[KEY_SHOW_BOXES + i], sep, (flags & bits[i]) ? 1 : 0)) return 0;
  for (int i = 0; i < 16; ++i)
    if (!WritePrefColour(file, kPrefKeys[KEY_BOX_COLOR1 + i], sep, boxColours[i])) return 0;
  return 1;
}

void TrackerManager::ReadPrefs(QkFileInfo* file) {
  if (!file || SeekFileQk(file, 0, QK_SEEK_START) < 0) return;
  const char sep = '=';
  for (;;) {
    const LONG key = ReadKeyLine(file, kPrefKeys, kPrefKeyCount, sep);
    if (key == kEndOfFile) break;
    if (key >= kPrefKeyCount) continue;
    const char* v = KeyValueText(sep);
    switch (key) {
      case KEY_LOAD_DIR:
      case KEY_SAVE_DIR: {
        // A folder too long to keep is left as it was rather than cut.
        char* dir = key == KEY_LOAD_DIR ? loadDir : saveDir;
        if (v && strlen(v) < sizeof loadDir) strcpy(dir, v);
        break;
      }
      case KEY_MAG_LEVEL: {
        const LONG n = ParsePrefInt(v);
        if (n != -1) magnification = HeldMagnification(n);
        break;
      }
      case KEY_MAG_MODE:
        for (LONG m = 0; m < 4; ++m)
          if (v && strcasecmp(v, kMagModes[m]) == 0) magnifierMode = m;
        break;
      case KEY_SHOW_BOXES: SetFlag(&flags, TRACKER_SHOW_BOXES, ParsePrefBool(v)); break;
      case KEY_SHOW_PATHS: SetFlag(&flags, TRACKER_SHOW_PATHS, ParsePrefBool(v)); break;
      case KEY_SHOW_MATCH: SetFlag(&flags, TRACKER_SHOW_MATCH, ParsePrefBool(v)); break;
      case KEY_HIDE_OBJECTS: SetFlag(&flags, TRACKER_HIDE_OBJECTS, ParsePrefBool(v)); break;
      case KEY_IGNORE_OBJECTS: SetFlag(&flags, TRACKER_IGNORE_OBJECTS, ParsePrefBool(v)); break;
      default: {
        ULONG c = 0;
        if (ParsePrefColour(v, &c)) boxColours[key - KEY_BOX_COLOR1] = c;
        break;
      }
    }
  }
}

// --- Shift and track files ------------------------------------------------------------------

namespace {

// Every sample of a track or shift file, or false when it cannot be read, said with the text.
bool LoadSamples(QkFileSpec spec, const Tracker* tracker, const char* text, std::vector<Sample>* samples) {
  QkFileInfo* file = spec && tracker ? OpenFileQk(spec, QK_READ) : nullptr;
  if (!file) {
    UserMessageQk(text);
    return false;
  }
  const LONG bad = ReadSamples(file, samples);
  CloseFileQk(file);
  if (bad) ReportBadImport(text, bad);
  return bad == 0;
}

}  // namespace

void TrackerManager::ImportShift(QkFileSpec spec, Tracker* tracker) {
  std::vector<Sample> samples;
  if (!LoadSamples(spec, tracker, "Error loading shift channels!", &samples)) return;
  FreeChannelKeys(&tracker->shiftXChannel);
  FreeChannelKeys(&tracker->shiftYChannel);
  // Both files measure y upward: only x changes sign.
  for (const Sample& s : samples) {
    const LONG f = (LONG)std::trunc(s.frame - 1);
    tracker->shiftX = -s.x, tracker->shiftY = s.y;
    KeyTrackerChannel(&tracker->shiftXChannel, f, -s.x, KEY_LINEAR);
    KeyTrackerChannel(&tracker->shiftYChannel, f, s.y, KEY_LINEAR);
  }
}

void TrackerManager::ImportTrack(QkFileSpec spec, Tracker* tracker) {
  std::vector<Sample> samples;
  if (!LoadSamples(spec, tracker, "Error loading track channels", &samples)) return;
  tracker->Reset(time);
  const double savedStep = step;
  step = 1.0;
  tracker->direction = 1.0;
  QkBitmap* source = GetSourceClip();
  const double h = source ? source->height : tracker->frameHeight;
  // The reference where the file has the manager's frame; then the whole path.
  for (const Sample& s : samples)
    if (std::fabs(s.frame - 1 - time) < 1e-6) {
      const LONG f = (LONG)std::trunc(s.frame - 1);
      KeyTrackerChannel(&tracker->referenceXChannel, f, s.x, KEY_CONSTANT);
      KeyTrackerChannel(&tracker->referenceYChannel, f, h - s.y, KEY_CONSTANT);
      break;
    }
  for (const Sample& s : samples) tracker->SetPathPoint(s.frame - 1, s.x, h - s.y, 1.0);
  step = savedStep;
}

// --- Setup files ----------------------------------------------------------------------------

namespace {

const char* const kSetupKeys[] = {
    "StabilizerFileVersion", "CreationDate", "NbTrackers", "Selected", "FrameWidth", "FrameHeight", "AutoKey",
    "MotionPath",            "Icons",        "AutoPan",    "EditMode", "Format",     "Padding",     "Oversampling",
    "Opacity",               "Zoom",         "Field",      "Backward", "Anim",       "Tracker",     "Active",
    "Colour",                "FixedRef",     "FixedX",     "FixedY",   "Tolerance",  "Red",         "Green",
    "Blue",                  "End",
};
enum : int {
  S_VERSION, S_DATE, S_NB_TRACKERS, S_SELECTED, S_FRAME_WIDTH, S_FRAME_HEIGHT, S_AUTO_KEY, S_MOTION_PATH, S_ICONS,
  S_AUTO_PAN, S_EDIT_MODE, S_FORMAT, S_PADDING, S_OVERSAMPLING, S_OPACITY, S_ZOOM, S_FIELD, S_BACKWARD, S_ANIM,
  S_TRACKER, S_ACTIVE, S_COLOUR, S_FIXED_REF, S_FIXED_X, S_FIXED_Y, S_TOLERANCE, S_RED, S_GREEN, S_BLUE, S_END,
  S_COUNT
};
const char* const kChannelKeys[] = {"Channel", "Interpolation", "Size",      "Key",       "Frame",
                                    "Value",   "ValueLock",     "DeleteLock", "End",      "ChannelEnd"};
enum : int { C_CHANNEL, C_INTERPOLATION, C_SIZE, C_KEY, C_FRAME, C_VALUE, C_VALUE_LOCK, C_DELETE_LOCK, C_END,
             C_CHANNEL_END, C_COUNT };

struct SetupLine {
  std::string key, value;
  LONG number;
};

int Lookup(const std::string& key, const char* const* table, int count) {
  for (int i = 0; i < count; ++i)
    if (strcasecmp(key.c_str(), table[i]) == 0) return i;
  return count;
}

}  // namespace

Channel* FindTrackerChannel(ChannelGroup* group, const char* path) {
  if (!group || !path) return nullptr;
  Channel* at = group;
  const char* s = path;
  while (*s) {
    const char* end = strchr(s, '/');
    const size_t n = end ? (size_t)(end - s) : strlen(s);
    std::string name(s, n);
    if (strcasecmp(name.c_str(), "ref") == 0) name = "reference";
    Channel* found = nullptr;
    for (MinNode* m = at->children.mlh_Head; m && m->mln_Succ; m = m->mln_Succ) {
      Channel* c = reinterpret_cast<Channel*>(m);
      if (c->name && strcasecmp(c->name, name.c_str()) == 0) {
        found = c;
        break;
      }
    }
    if (!found) return nullptr;
    if (found->value) return found;
    at = found;
    if (!end) break;
    s = end + 1;
  }
  return nullptr;
}

namespace {

// One reading of a setup, done twice: first only to check the whole file (nothing changes),
// then to apply it.
struct SetupReader {
  TrackerManager* manager;
  TrackerSet* set;
  const std::vector<SetupLine>* lines;
  bool apply;
  double frameHeight;
  LONG badLine = 0;           // the first line that cannot be read
  bool wrongVersion = false;
  bool versionSeen = false;
  LONG trackersAsked = -1;    // the setup's tracker count when the set holds fewer
  LONG setupTrackers = -1;    // the count the file gives; its trackers lie within it

  size_t at = 0;
  Tracker* tracker = nullptr;  // the setup tracker

  Tracker* TrackerAt(LONG index) {
    LONG i = 0;
    for (MinNode* n = set->trackers.mlh_Head; n && n->mln_Succ; n = n->mln_Succ, ++i)
      if (i == index) return reinterpret_cast<Tracker*>(n);
    return nullptr;
  }
  LONG TrackerCount() {
    LONG i = 0;
    for (MinNode* n = set->trackers.mlh_Head; n && n->mln_Succ; n = n->mln_Succ) ++i;
    return i;
  }
  bool Fail(const SetupLine& l) {
    if (!badLine) badLine = l.number;
    return false;
  }
  bool Number(const SetupLine& l, double* v) { return ParseNumber(l.value.c_str(), v) || Fail(l); }
  bool Whole(const SetupLine& l, LONG* v, double least, double most) {
    double d = 0;
    if (!Number(l, &d)) return false;
    if (d != std::floor(d) || d < least || d > most) return Fail(l);
    *v = (LONG)d;
    return true;
  }
  bool Percent(const SetupLine& l, double* v) {
    if (!Number(l, v)) return false;
    return (*v >= 0 && *v <= 100) || Fail(l);
  }

  // The Red, Green and Blue lines that follow a colour key, as 0x00RRGGBB.
  bool Colour(ULONG* colour) {
    double rgb[3] = {0, 0, 0};
    while (at < lines->size()) {
      const SetupLine& l = (*lines)[at];
      const int k = Lookup(l.key, kSetupKeys, S_COUNT);
      if (k != S_RED && k != S_GREEN && k != S_BLUE) break;
      double p = 0;
      if (!Percent(l, &p)) return false;
      rgb[k - S_RED] = p * 0.01;
      ++at;
      if (k == S_BLUE) break;
    }
    *colour = ((ULONG)(rgb[0] * 255) << 16) | ((ULONG)(rgb[1] * 255) << 8) | (ULONG)(rgb[2] * 255);
    return true;
  }

  // One constant value over the whole channel.
  void SetConstant(Channel* c, double v) {
    const LONG frame = IsListEmpty(&c->keys) ? (LONG)std::trunc(manager->time)
                                             : reinterpret_cast<Keypoint*>(c->keys.mlh_Head)->frame;
    FreeChannelKeys(c);
    KeyTrackerChannel(c, frame, v, KEY_CONSTANT);
  }

  // The channel blocks after Anim, up to ChannelEnd.
  bool Anim() {
    Channel* channel = nullptr;  // the open block's channel (null: a block that is skipped)
    bool inBlock = false;
    double scale = 1, offset = 0;
    LONG kind = 0;
    Keypoint* open = nullptr;
    bool keyOpen = false, framed = false;
    LONG keys = 0, size = -1, lastFrame = -1;
    auto close = [&]() -> bool {
      if (size >= 0 && keys != size) return false;  // a block cut short, or padded
      if (apply && channel) RecomputeChannel(channel);
      inBlock = false, channel = nullptr, keyOpen = false, open = nullptr;
      return true;
    };
    while (at < lines->size()) {
      const SetupLine& l = (*lines)[at++];
      switch (Lookup(l.key, kChannelKeys, C_COUNT)) {
        case C_CHANNEL: {
          if (inBlock || l.value.size() < 9 || strncasecmp(l.value.c_str(), "tracker", 7) != 0) return Fail(l);
          const char* p = l.value.c_str() + 7;
          char* end = nullptr;
          const long n = strtol(p, &end, 10);
          if (end == p || *end != '/' || n < 1 || n > 100000) return Fail(l);
          if (setupTrackers >= 0 && n > setupTrackers) return Fail(l);
          inBlock = true, keys = 0, size = -1, lastFrame = -1, keyOpen = false, open = nullptr;
          kind = 0;
          Tracker* t = TrackerAt((LONG)n - 1);
          channel = t ? FindTrackerChannel(&t->group, end + 1) : nullptr;
          scale = 1, offset = 0;
          if (channel) {
            const char* name = channel->name ? channel->name : "";
            if (!strcmp(name, "Width") || !strcmp(name, "Height")) scale = 2;  // the file holds half sizes
            else if (!strcmp(name, "y")) {
              scale = -1;
              const bool shift = channel->parent && channel->parent->name && !strcmp(channel->parent->name, "Shift");
              offset = shift ? 0 : frameHeight;
            } else if (!strcmp(name, "dy")) {
              scale = -1;
            }
            kind = channel->defaultInterpolation;
            if (apply) {
              t->selected = 1;
              FreeChannelKeys(channel);
            }
          }
          break;
        }
        case C_INTERPOLATION: {
          if (!inBlock) return Fail(l);
          LONG k = 0;
          for (LONG i = 1; i <= 6; ++i)
            if (strcasecmp(l.value.c_str(), KeyKindName(i)) == 0) k = i;
          if (!k) return Fail(l);
          kind = k;
          break;
        }
        case C_SIZE:
          if (!inBlock || !Whole(l, &size, 0, 1e7)) return Fail(l);
          break;
        case C_KEY:
          if (!inBlock || keyOpen) return Fail(l);
          keyOpen = true, framed = false;
          ++keys;
          open = nullptr;
          if (apply && channel) {
            open = static_cast<Keypoint*>(AllocMemoryQk(sizeof(Keypoint), 1));
            if (!open) return Fail(l);
            open->kind = kind ? kind : KEY_LINEAR;
            open->inWeight = open->outWeight = 1.0;
            AddTail(&channel->keys, &open->node);
          }
          break;
        case C_FRAME: {
          double f = 0;
          if (!inBlock || !keyOpen || !Number(l, &f) || f > 1e9) return Fail(l);
          LONG frame = (LONG)std::trunc(f - 1);
          if (frame < 0) frame = 0;
          // Keys come in the order of their frames.
          if (frame <= lastFrame) return Fail(l);
          lastFrame = frame;
          framed = true;
          if (open) open->frame = frame;
          break;
        }
        case C_VALUE: {
          double v = 0;
          if (!inBlock || !Number(l, &v)) return Fail(l);
          const double converted = (v - offset) * scale;
          if (keyOpen) {
            if (open) open->value = converted;
          } else if (apply && channel && channel->value) {
            *channel->value = converted;
          }
          break;
        }
        case C_VALUE_LOCK:
        case C_DELETE_LOCK:
          if (!inBlock) return Fail(l);
          break;
        case C_END:
          if (!inBlock) return Fail(l);
          if (keyOpen) {
            if (!framed) return Fail(l);  // every key says its frame
            keyOpen = false;
            open = nullptr;
          } else if (!close()) {
            return Fail(l);
          }
          break;
        case C_CHANNEL_END:
          if (inBlock && (keyOpen || !close())) return Fail(l);
          return true;
        default:
          break;  // unknown keys are skipped
      }
    }
    // The file ends inside the blocks: it was cut off.
    if (!lines->empty()) Fail(lines->back());
    return false;
  }

  bool Run() {
    while (at < lines->size()) {
      const SetupLine& l = (*lines)[at++];
      const int k = Lookup(l.key, kSetupKeys, S_COUNT);
      switch (k) {
        case S_VERSION: {
          double v = 0;
          if (!Number(l, &v)) return false;
          if (v != 5.0) {
            wrongVersion = true;
            return false;
          }
          versionSeen = true;
          break;
        }
        case S_NB_TRACKERS: {
          LONG n = 0;
          if (!Whole(l, &n, 0, 100000)) return false;
          if (TrackerCount() < n) trackersAsked = n;
          setupTrackers = n;
          if (apply) set->window = manager->GetCurrentView();
          break;
        }
        case S_MOTION_PATH:
          if (apply) SetFlag(&manager->flags, TRACKER_SHOW_PATHS, ParsePrefBool(l.value.c_str()));
          break;
        case S_ICONS:
          if (apply) SetFlag(&manager->flags, TRACKER_SHOW_BOXES, ParsePrefBool(l.value.c_str()));
          break;
        case S_ZOOM: {
          LONG n = 0;
          if (!Whole(l, &n, -1e9, 1e9)) return false;
          if (apply) manager->magnification = HeldMagnification(n);
          break;
        }
        case S_PADDING: {
          ULONG dropped = 0;
          if (!Colour(&dropped)) return false;
          break;
        }
        case S_TRACKER: {
          LONG n = 0;
          if (!Whole(l, &n, 0, 100000)) return false;
          if (setupTrackers >= 0 && n >= setupTrackers) return Fail(l);
          tracker = TrackerAt(n);
          break;
        }
        case S_ACTIVE:
          if (apply && tracker) tracker->enabled = ParsePrefBool(l.value.c_str());
          break;
        case S_COLOUR: {
          ULONG c = 0;
          if (!Colour(&c)) return false;
          if (apply && tracker) manager->boxColours[(tracker->number - 1) & 15] = c;
          break;
        }
        case S_FIXED_REF:
          if (apply && tracker)
            SetConstant(&tracker->typeChannel, ParsePrefBool(l.value.c_str()) ? TRACKER_FIXED : TRACKER_ROAMING);
          break;
        case S_TOLERANCE: {
          double p = 0;
          if (!Percent(l, &p)) return false;
          if (apply && tracker) SetConstant(&tracker->toleranceChannel, p * 0.01);
          break;
        }
        case S_ANIM:
          if (!Anim()) return false;
          break;
        default:
          break;  // read and ignored, or unknown
      }
    }
    return true;
  }
};

}  // namespace

void TrackerManager::ImportSetup(QkFileSpec spec) {
  TrackerSet* set = currentSet;
  if (!set || !spec) return;
  QkFileInfo* file = OpenFileQk(spec, QK_READ);
  if (!file) return;
  std::vector<ImportLine> raw;
  const LONG tooLong = ReadImportLines(file, 256, &raw);
  CloseFileQk(file);
  const char* text = "Error loading tracker setup!";
  if (tooLong) {
    ReportBadImport(text, tooLong);
    return;
  }
  std::vector<SetupLine> lines;
  for (const ImportLine& l : raw) {
    size_t p = 0;
    while (p < l.text.size() && IsBlank(l.text[p])) ++p;
    if (p == l.text.size()) continue;
    size_t end = p;
    while (end < l.text.size() && !IsBlank(l.text[end])) ++end;
    if (end - p > 48) {
      ReportBadImport(text, l.number);
      return;
    }
    size_t v = end;
    while (v < l.text.size() && IsBlank(l.text[v])) ++v;
    size_t e = l.text.size();
    while (e > v && IsBlank(l.text[e - 1])) --e;
    lines.push_back({l.text.substr(p, end - p), l.text.substr(v, e - v), l.number});
  }
  QkBitmap* source = GetSourceClip();
  Tracker* first = NextTracker(nullptr);
  const double height = source ? source->height : first ? first->frameHeight : 0;
  SetupReader check{this, set, &lines, false, height};
  const bool readable = check.Run();
  if (check.wrongVersion || (readable && !check.versionSeen)) {
    UserMessageQk("Can only import 5.0 setups");
    return;
  }
  if (!readable) {
    ReportBadImport(text, check.badLine ? check.badLine : -2);
    return;
  }
  if (check.trackersAsked >= 0) {
    LONG count = 0;
    for (Tracker* t = NextTracker(nullptr); t; t = NextTracker(t)) ++count;
    if (!AskUserQk("Warning: This setup contains %d trackers,\nbut there are only %d trackers currently active.\n"
                   "The remaining trackers will not be loaded.\nContinue?",
                   (int)check.trackersAsked, (int)count))
      return;
  }
  SetupReader reader{this, set, &lines, true, height};
  reader.Run();
}
