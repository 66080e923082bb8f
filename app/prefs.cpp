/*
 * Keeps the program's settings in a text file of Key=Value lines and carries them between that
 * file and the global variables that hold them. On loading, the first line must be a known
 * heading; then each line is split into a key number and a value text, ApplyPref parses the value
 * and stores it within its limits, and a last pass makes settings that depend on each other agree.
 * Saving walks the same keys in a fixed order, and the first write that fails stops it. The key
 * number is the link between the two directions: it indexes the name table and selects the rows of
 * the flag and integer tables. A load that finds a file it can neither use nor set aside also
 * blocks the later save.
 */
#include "prefs.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "core/stringids.h"
#include "engine/drawmodenames.h"
#include "engine/engine.h"
#include "formatpresets.h"
#include "palettes/colorpicker.h"
#include "palettes/palettes.h"
#include "tools/tools.h"
#include "tracker/trackermanager.h"

// Indexed by key minus PREF_LOAD_DIR, so the order is load, save, import, render and those four
// keys must stay consecutive. Each path holds at most 511 characters and its NUL.
char FolderPreferences[4][512] = {};
LONG BrowserOptions = 0;

// A name's position is its key number: ReadPrefLine returns the index it matched and KeyName looks
// the name up by it, so the order must follow the PREF_ constants. Loops over blocks of keys also
// rely on neighbours here staying neighbours. The empty last entry lies at PREF_KEY_COUNT and is
// not searched.
const char* const PrefKeyTable[PREF_KEY_COUNT + 1] = {
    "BrushSet", "SwatchSet", "MixerName", "Tool", "DrawMode", "DrawModePressure", "FGColor", "BGColor",
    "Opacity", "GridX", "GridY", "GridW", "GridH", "GridEnable", "ToolBar", "Coordinates", "Swatches",
    "Mixer", "Picker", "Sliders", "ToolOptions", "Brushes", "Modes", "Timeline", "FrameControls",
    "Filmstrip", "Tracker", "LoadDir", "SaveDir", "ImportDir", "RenderDir", "ScratchDir", "TimeUnits",
    "UndoLevels", "RenderCache", "BrushOutline", "CrossHairs", "LoopPlay", "PlayUpdateUI",
    "BGPatternSize", "BGColor1", "BGColor2", "SafeZoneColor", "VideoSafeSize", "TitleSafeSize",
    "TimelineAutoMode", "TimelineViewMode", "NewDocPreset", "NewDocWidth", "NewDocHeight",
    "NewDocBGColor", "NewDocDuration", "NewDocFrameRate", "NewDocAspectRatio", "NewDocFieldOrder",
    "FilmstripOrientation", "FilmstripScale", "FilmstripShowEdits", "FilmstripFrames",
    "FilmstripTimecode", "FilmstripShowCurrFrame", "FilmstripZoomFrames", "FilmstripZoomSeconds",
    "AtStartup", "FrameBuffer", "KeyframeTrans", "KeyframeScale", "KeyframeRotation", "KeyframePivot",
    "KeyframeColor", "KeyframeOpacity", "KeyframeDrawMode", "KeyframeGradientDir",
    "KeyframeGradientTags", "KeyframeClone", "KeyframeEffects", "KeyframeControlPoints",
    "KeyframeDropShadow", "ScrubUseRam", "PlayUseRam", "FilmstripUseRam", "OpenAskLoadRam",
    "MaxRamPlayerSize", "AntiAliasMesh", "PlayDisplayMesh", "MeshColor", "MultiProcessing",
    "FileBrowser", "BrowserOptions", "ColorPickerField", "ColorPickerSliders", "",
};


namespace {

// A named value of a key: the text written and the value it stands for.
struct NamedValue {
  // The text is what appears in the file, so changing it makes files already written lose that
  // setting on the next load.
  const char* name;
  LONG value;
};
const NamedValue kTimeUnits[] = {{"Timecode", 1}, {"Frames", 2}, {"FramesBias1", 3}};
const NamedValue kPatternSizes[] = {{"Small", 4}, {"Medium", 8}, {"Large", 16}};
const NamedValue kTimelineViews[] = {{"Overview", 0}, {"Graph", 1}};
const NamedValue kFieldOrders[] = {{"NoFields", 0}, {"UpperFirst", 1}, {"LowerFirst", 2}};
const NamedValue kOrientations[] = {{"Horizontal", 0}, {"Vertical", 1}};
const NamedValue kStartupActions[] = {{"DoNothing", 1}, {"NewDocument", 2}, {"OpenDocument", 3}};
// A name may contain a space, because ReadPrefLine takes the value up to the end of the line and
// trims only the blanks around it.
const NamedValue kFrameBuffers[] = {{"None", 1}, {"Matrox DigiSuite", 2}};
const NamedValue kPickerFields[] = {
    {"HueSaturation", FIELD_HUE_SATURATION}, {"HueValue", FIELD_HUE_VALUE}, {"SaturationValue", FIELD_SATURATION_VALUE}};
const NamedValue kPickerSliders[] = {{"RGB", SLIDERS_RGB}, {"HSV", SLIDERS_HSV}};

// The table length is deduced from the array, so rows can be added without a count. Case is
// ignored, and null tells ApplyPref to leave the setting as it was.
template <size_t N>
const NamedValue* FindByName(const NamedValue (&table)[N], const char* name) {
  for (const NamedValue& v : table)
    if (strcasecmp(v.name, name) == 0) return &v;
  return nullptr;
}
// Null means the current value has no name in the table; WriteAllKeys then leaves the line out
// instead of writing something that could not be read back.
template <size_t N>
const char* NameOf(const NamedValue (&table)[N], LONG value) {
  for (const NamedValue& v : table)
    if (v.value == value) return v.name;
  return nullptr;
}

// Keys whose value is one bit of a flags word, in key order.
struct BitKey {
  LONG key;
  // Points at the live global, so reading and writing preferences work directly on the program's
  // state.
  ULONG* word;
  ULONG bit;
};
// WriteAllKeys uses a row without testing that it was found, so every key it writes as a flag
// needs one here. Bits 0x1 and 0x10 of FilmstripOptions have no row because they are not written
// as plain true or false; ApplyPref sets them from the orientation and zoom keys.
const BitKey kBitKeys[] = {
    {PREF_TOOL_BAR, &PaletteVisibility, 0x1},        {PREF_COORDINATES, &PaletteVisibility, 0x2},
    {PREF_SWATCHES, &PaletteVisibility, 0x4},        {PREF_MIXER, &PaletteVisibility, 0x8},
    {PREF_PICKER, &PaletteVisibility, 0x10},         {PREF_SLIDERS, &PaletteVisibility, 0x20},
    {PREF_TOOL_OPTIONS, &PaletteVisibility, 0x40},   {PREF_BRUSHES, &PaletteVisibility, 0x80},
    {PREF_MODES, &PaletteVisibility, 0x100},         {PREF_TIMELINE, &PaletteVisibility, 0x200},
    {PREF_FRAME_CONTROLS, &PaletteVisibility, 0x400}, {PREF_FILMSTRIP, &PaletteVisibility, 0x800},
    {PREF_TRACKER, &PaletteVisibility, 0x1000},
    {PREF_BRUSH_OUTLINE, &OptionFlags, OPT_BRUSH_OUTLINE}, {PREF_CROSS_HAIRS, &OptionFlags, OPT_CROSS_HAIRS},
    {PREF_LOOP_PLAY, &OptionFlags, PREF_OPT_LOOP_PLAY}, {PREF_PLAY_UPDATE_UI, &OptionFlags, PREF_OPT_PLAY_UPDATE_UI},
    {PREF_MULTI_PROCESSING, &OptionFlags, OPT_MULTI_PROCESSING}, {PREF_FILE_BROWSER, &OptionFlags, OPT_FILE_BROWSER},
    {PREF_FILMSTRIP_SHOW_EDITS, &FilmstripOptions, 0x2}, {PREF_FILMSTRIP_TIMECODE, &FilmstripOptions, 0x4},
    {PREF_FILMSTRIP_SHOW_CURR_FRAME, &FilmstripOptions, 0x8},
    {PREF_KEYFRAME_TRANS, &KeyframeDefaults, 0x1},   {PREF_KEYFRAME_SCALE, &KeyframeDefaults, 0x2},
    {PREF_KEYFRAME_ROTATION, &KeyframeDefaults, 0x4}, {PREF_KEYFRAME_PIVOT, &KeyframeDefaults, 0x8},
    {PREF_KEYFRAME_COLOR, &KeyframeDefaults, 0x10},  {PREF_KEYFRAME_OPACITY, &KeyframeDefaults, 0x20},
    {PREF_KEYFRAME_DRAW_MODE, &KeyframeDefaults, 0x40}, {PREF_KEYFRAME_GRADIENT_DIR, &KeyframeDefaults, 0x80},
    {PREF_KEYFRAME_GRADIENT_TAGS, &KeyframeDefaults, 0x100}, {PREF_KEYFRAME_CLONE, &KeyframeDefaults, 0x200},
    {PREF_KEYFRAME_EFFECTS, &KeyframeDefaults, 0x400}, {PREF_KEYFRAME_CONTROL_POINTS, &KeyframeDefaults, 0x800},
    {PREF_KEYFRAME_DROP_SHADOW, &KeyframeDefaults, 0x1000},
    {PREF_SCRUB_USE_RAM, &RamPlayerOptions, 0x1},    {PREF_PLAY_USE_RAM, &RamPlayerOptions, 0x2},
    {PREF_FILMSTRIP_USE_RAM, &RamPlayerOptions, 0x4}, {PREF_OPEN_ASK_LOAD_RAM, &RamPlayerOptions, 0x8},
    {PREF_ANTI_ALIAS_MESH, &MeshOptions, 0x1},       {PREF_PLAY_DISPLAY_MESH, &MeshOptions, 0x2},
};
const BitKey* FindBitKey(LONG key) {
  for (const BitKey& b : kBitKeys)
    if (b.key == key) return &b;
  return nullptr;
}

// Integer keys with the range the dialog that edits them allows; a bad file cannot get
// past it (no undo, empty documents, negative safe zones).
struct IntKey {
  LONG key;
  // The global that receives the value after it has been clamped to the two limits below.
  LONG* setting;
  LONG minimum, maximum;
};
// New documents are allocated as width x height x 4 bytes: keep that within 32 bits.
const LONG kMaxDocumentSide = 16384;
// A value that is no number arrives as -1 and therefore ends at the row's minimum: UndoLevels=abc
// gives 1, and UndoLevels=100 gives 32. The largest document, 16384 x 16384 x 4 bytes, takes
// 1,073,741,824 bytes.
const IntKey kIntKeys[] = {
    {PREF_UNDO_LEVELS, &UndoLevels, 1, 32},
    {PREF_RENDER_CACHE, &RenderCacheSize, 0, INT32_MAX},
    {PREF_VIDEO_SAFE_SIZE, &VideoSafeSize, 0, 100},
    {PREF_TITLE_SAFE_SIZE, &TitleSafeSize, 0, 100},
    {PREF_NEW_DOC_WIDTH, &NewDocumentSettingsDefault.width, 1, kMaxDocumentSide},
    {PREF_NEW_DOC_HEIGHT, &NewDocumentSettingsDefault.height, 1, kMaxDocumentSide},
    {PREF_NEW_DOC_DURATION, &NewDocumentSettingsDefault.duration, 1, INT32_MAX},
    {PREF_FILMSTRIP_FRAMES, &FilmstripFrames, 1, INT32_MAX},
    {PREF_MAX_RAM_PLAYER_SIZE, &MaxRamPlayerSize, 1, INT32_MAX},
};
const IntKey* FindIntKey(LONG key) {
  for (const IntKey& k : kIntKeys)
    if (k.key == key) return &k;
  return nullptr;
}

LONG ClampLong(LONG v, LONG lo, LONG hi) { return v < lo ? lo : v > hi ? hi : v; }
// NaN fails both comparisons and would come back unchanged, so callers test that the value is
// finite first.
double ClampReal(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }

// Set while reading when the new-document keys name no preset or no size.
bool gNewDocumentTemplateBad = false;

// What New Document starts from must agree with itself: a preset other than Custom brings
// its own size, rate and aspect, and keys that name no preset or no size give the default
// preset as a whole (its dialog would show one format with another's size and make a 1 x 1
// document). The render cache cannot be larger than the memory the machine has.
void SettleReadPreferences() {
  // Runs once after the last line, so the keys may stand in any order in the file. One bad key
  // among preset, width and height is enough to replace the whole template.
  if (gNewDocumentTemplateBad) {
    // Only the duration and the background colour survive from what was read; field order, rate
    // and aspect go back to the default with the size.
    const NewDocumentDefaults kept = NewDocumentSettingsDefault;
    // The values fill the members by position, so this line must follow the order in which they
    // are declared. The colour starts as zeros and is copied by the loop, since an array member
    // cannot be copied inside the braces.
    NewDocumentSettingsDefault = {640, 480, 1, kept.duration, 29.97, 1.0, {}, 0};
    for (int i = 0; i < 3; ++i) NewDocumentSettingsDefault.backgroundColor[i] = kept.backgroundColor[i];
  } else if (const FormatPreset* row = FindFormatPreset(NewDocumentSettingsDefault.preset);
             row && row->id != FORMAT_PRESET_CUSTOM) {
    // The preset's figures replace those from the file, so a NewDocWidth edited by hand counts
    // only with the Custom preset. Duration, colour and field order are not part of the row and
    // stay as read.
    NewDocumentSettingsDefault.width = row->width;
    NewDocumentSettingsDefault.height = row->height;
    NewDocumentSettingsDefault.frameRate = row->frameRate;
    NewDocumentSettingsDefault.pixelAspect = row->pixelAspect;
  }
  // Cleared so that a bad template does not carry over into the next load.
  gNewDocumentTemplateBad = false;
  // Done here because the range table knows no upper limit for this machine; it lets through
  // anything up to INT32_MAX.
  RenderCacheSize = ClampRenderCacheSize(RenderCacheSize);
}

// The line just read by ReadPrefLine (whole, however long) and where its value starts.
std::string gLine;
// Points into the buffer of gLine, so it holds only until the next ReadPrefLine, and is null once
// the end of the file has been reached.
const char* gValue = nullptr;
// Preferences, tracker keys and window places make a few kilobytes.
constexpr LONG kPreferencesFileLimit = QK_SETTINGS_FILE_LIMIT;
// Set when a file that could not be used could not be kept aside either: quit must then
// leave it alone.
bool gKeepUnreadFile = false;
// Where every writer composes its line.
char gOutLine[1700];

// Carriage return and line feed count as blanks, so a line end left on the text is trimmed
// together with trailing spaces.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Copies at most max characters of text, cut at the first NUL.
void CopyCut(char* target, size_t size, const char* text, size_t max) {
  // The smaller of max and size - 1 limits the copy, which always leaves room for the NUL. The
  // size must be at least 1, as 0 would wrap round.
  size_t n = strnlen(text, max < size - 1 ? max : size - 1);
  memcpy(target, text, n);
  target[n] = 0;
}

// The scanned list entry named like value (cut to 30 characters), or null.
const char* FindScannedName(List* list, const char* value) {
  if (!list->lh_TailPred) return nullptr;  // never set up
  char name[31];
  CopyCut(name, sizeof name, value, 30);
  // The tail node is recognised by its null successor and is not an entry, so the walk stops
  // before looking at its name.
  for (Node* n = list->lh_Head; n && n->ln_Succ; n = n->ln_Succ)
    if (n->ln_Name && strcasecmp(n->ln_Name, name) == 0) return n->ln_Name;
  return nullptr;
}

void SetBit(ULONG* word, ULONG bit, bool on) { *word = on ? (*word | bit) : (*word & ~bit); }

// Spacing and inverse must change together: 4.0 gives 0.25. Callers pass the absolute value, so an
// unreadable number (-1) becomes a spacing of 1, as does 0; infinity and NaN leave both untouched.
void ApplyGridSpacing(double value, double* spacing, double* inverse) {
  // The Edit Grid palette's least spacing is 1; the inverse is the snap's divisor.
  if (!std::isfinite(value)) return;
  *spacing = value < 1.0 ? 1.0 : value;
  *inverse = 1.0 / *spacing;
}

// The value is parsed in all three forms at the start, since no parser fails harder than returning
// a fallback, and each branch uses the one that suits its key. The flag and integer tables are
// tried first; the switch handles what needs its own rule.
void ApplyPref(LONG key, const char* value) {
  const LONG asBool = ParsePrefBool(value);
  const LONG asInt = ParsePrefInt(value);
  const double asReal = ParsePrefReal(value);
  const bool realOk = std::isfinite(asReal);

  if (const BitKey* b = FindBitKey(key)) {
    // A word that ParsePrefBool does not know counts as false, so it clears the flag rather than
    // leaving it.
    SetBit(b->word, b->bit, asBool != 0);
    return;
  }
  // A new-document size of nothing is no size: the template falls back as a whole.
  if ((key == PREF_NEW_DOC_WIDTH || key == PREF_NEW_DOC_HEIGHT) && asInt < 1) {
    // This test must come before the range table, whose minimum of 1 would turn a size of 0 or an
    // unreadable one into a side of one pixel.
    gNewDocumentTemplateBad = true;
    return;
  }
  if (const IntKey* k = FindIntKey(key)) {
    *k->setting = ClampLong(asInt, k->minimum, k->maximum);
    return;
  }
  switch (key) {
    case PREF_BRUSH_SET:
    case PREF_SWATCH_SET:
    case PREF_MIXER_NAME: {
      // The name has to match an entry of the scanned list, so the lists must be filled before the
      // preferences are read; without a match the current name stays. The size of BrushSetName is
      // passed for all three targets, and the limit of 30 characters applies to each.
      List* list = key == PREF_BRUSH_SET ? &BrushSetNames : key == PREF_SWATCH_SET ? &SwatchSetList : &MixingAreaList;
      char* target = key == PREF_BRUSH_SET ? BrushSetName : key == PREF_SWATCH_SET ? SwatchSetName : MixerName;
      // The scanned name, so the set file is found with its own spelling.
      if (const char* name = FindScannedName(list, value)) CopyCut(target, sizeof BrushSetName, name, 30);
      break;
    }
    case PREF_TOOL: {
      // Set first, so a name that matches no tool selects the freehand tool instead of keeping the
      // current one.
      CurrentToolIndex = TOOL_FREEHAND;
      for (LONG t = 1; t <= 24; ++t)
        if (strcasecmp(ToolTable[t].name, value) == 0) CurrentToolIndex = t;
      break;
    }
    case PREF_DRAW_MODE:
      for (LONG row = 1; row <= 42; ++row) {
        // A row without a name is passed over. If no row matches, the current draw mode stays.
        const char* name = DrawModeName(row);
        if (name && strcasecmp(name, value) == 0) {
          CurrentDrawMode = row;
          break;
        }
      }
      break;
    case PREF_DRAW_MODE_PRESSURE:
      // The sign is dropped before clamping: -0.4 becomes 0.4, and an unreadable value, parsed as
      // -1, becomes full strength. Opacity below follows the same rule.
      if (realOk) DrawModeStrength = ClampReal(std::fabs(asReal), 0.0, 1.0);
      break;
    case PREF_OPACITY:
      if (realOk) PaintOpacity = ClampReal(std::fabs(asReal), 0.0, 1.0);
      break;
    // ParsePrefColor writes to its target only when all three components are valid, so a bad
    // colour leaves the old one whole.
    case PREF_NEW_DOC_BG_COLOR: ParsePrefColor(value, NewDocumentSettingsDefault.backgroundColor); break;
    case PREF_FG_COLOR:
    case PREF_BG_COLOR:
    case PREF_SAFE_ZONE_COLOR: {
      ColorRGBA* c = key == PREF_FG_COLOR ? &ForegroundColor : key == PREF_BG_COLOR ? &BackgroundColor : &SafeZoneColor;
      double rgb[3];
      // Going through a local array changes only red, green and blue; whatever else the colour
      // holds is left as it was.
      if (ParsePrefColor(value, rgb)) {
        c->red = rgb[0];
        c->green = rgb[1];
        c->blue = rgb[2];
      }
      break;
    }
    case PREF_BG_COLOR1: ParsePrefColor(value, TransparencyColor1); break;
    case PREF_BG_COLOR2: ParsePrefColor(value, TransparencyColor2); break;
    case PREF_MESH_COLOR: ParsePrefColor(value, MeshColor); break;
    case PREF_GRID_X:
      // A negative origin, including the -1 of an unreadable number, becomes 0.
      if (realOk) Grid.originX = asReal < 0 ? 0.0 : asReal;
      break;
    case PREF_GRID_Y:
      if (realOk) Grid.originY = asReal < 0 ? 0.0 : asReal;
      break;
    case PREF_GRID_W: ApplyGridSpacing(std::fabs(asReal), &Grid.spacingX, &Grid.inverseX); break;
    case PREF_GRID_H: ApplyGridSpacing(std::fabs(asReal), &Grid.spacingY, &Grid.inverseY); break;
    case PREF_GRID_ENABLE: GridEnabled = asBool; break;
    case PREF_BROWSER_OPTIONS: BrowserOptions = asInt; break;
    case PREF_LOAD_DIR:
    case PREF_SAVE_DIR:
    case PREF_IMPORT_DIR:
    case PREF_RENDER_DIR:
      CopyCut(FolderPreferences[key - PREF_LOAD_DIR], sizeof FolderPreferences[0], value, 511);
      break;
    case PREF_SCRATCH_DIR: {
      // Only a folder that exists: temporary files must have somewhere to go.
      char path[512];
      CopyCut(path, sizeof path, value, 511);
      if (QkFileSpec spec = MakeFileSpecQk(path)) {
        // The library's scratch folder and the path text that is written back on saving change
        // together or not at all.
        if (IsDirectoryQk(spec)) {
          SetScratchDirQk(spec);
          CopyCut(ScratchDirPath, sizeof ScratchDirPath, path, 511);
        }
        FreeFileSpecQk(spec);
      }
      break;
    }
    case PREF_TIME_UNITS:
      if (const NamedValue* v = FindByName(kTimeUnits, value)) TimeUnits = v->value;
      break;
    case PREF_BG_PATTERN_SIZE:
      if (const NamedValue* v = FindByName(kPatternSizes, value)) PatternSize = v->value;
      break;
    case PREF_TIMELINE_AUTO_MODE: TimelineAutoMode = asBool; break;
    case PREF_TIMELINE_VIEW_MODE:
      if (const NamedValue* v = FindByName(kTimelineViews, value)) TimelineViewMode = v->value;
      break;
    case PREF_COLOR_PICKER_FIELD:
      if (const NamedValue* v = FindByName(kPickerFields, value)) ColorPickerFieldMode = v->value;
      break;
    case PREF_COLOR_PICKER_SLIDERS:
      if (const NamedValue* v = FindByName(kPickerSliders, value)) ColorPickerSliderSet = v->value;
      break;
    case PREF_NEW_DOC_PRESET:
      // Only the preset's id is stored here; its size, rate and aspect are filled in by
      // SettleReadPreferences.
      if (const FormatPreset* p = FindFormatPresetByName(value)) NewDocumentSettingsDefault.preset = p->id;
      else gNewDocumentTemplateBad = true;
      break;
    case PREF_NEW_DOC_FRAME_RATE:
      // The test for a positive value keeps out the -1 of an unreadable number, which clamping
      // would turn into a rate of 0.001.
      if (realOk && asReal > 0) NewDocumentSettingsDefault.frameRate = ClampReal(asReal, 0.001, 1000.0);
      break;
    case PREF_NEW_DOC_ASPECT_RATIO:
      if (realOk && asReal > 0) NewDocumentSettingsDefault.pixelAspect = ClampReal(asReal, 0.01, 100.0);
      break;
    case PREF_NEW_DOC_FIELD_ORDER:
      if (const NamedValue* v = FindByName(kFieldOrders, value)) NewDocumentSettingsDefault.fieldOrder = v->value;
      break;
    case PREF_FILMSTRIP_ORIENTATION:
      // The orientation is bit 0x1 of the options word: Vertical sets it, Horizontal clears it,
      // and another word leaves it.
      if (const NamedValue* v = FindByName(kOrientations, value)) SetBit(&FilmstripOptions, 0x1, v->value != 0);
      break;
    case PREF_FILMSTRIP_SCALE:
      if (realOk && asReal > 0) FilmstripScale = ClampReal(asReal, 0.01, 1000.0);
      break;
    case PREF_FILMSTRIP_ZOOM_FRAMES:
    case PREF_FILMSTRIP_ZOOM_SECONDS:
      // Both keys set the same number, and bit 0x10 tells which unit it is in.
      // FilmstripZoomSeconds=5 stores 5 and sets the bit; if a file has both keys, the later line
      // wins.
      FilmstripZoom = ClampLong(asInt, 1, INT32_MAX);
      SetBit(&FilmstripOptions, 0x10, key == PREF_FILMSTRIP_ZOOM_SECONDS);
      break;
    case PREF_AT_STARTUP:
      if (const NamedValue* v = FindByName(kStartupActions, value)) AtStartupAction = v->value;
      break;
    case PREF_FRAME_BUFFER:
      if (const NamedValue* v = FindByName(kFrameBuffers, value)) FrameBufferDevice = v->value;
      break;
    default: break;
  }
}

// Every key in the writer's order, with its form.
int WriteAllKeys(QkFileInfo* f) {
  // Fills the caller's array and returns it, so it can stand as an argument. The one rgb array
  // serves several colours in turn, which works because each is written out before the next is
  // converted.
  auto color = [](const ColorRGBA& c, double* out) {
    out[0] = c.red;
    out[1] = c.green;
    out[2] = c.blue;
    return out;
  };
  // The row is used without a null test: only keys listed in kBitKeys may be passed.
  auto bit = [f](LONG key) {
    const BitKey* b = FindBitKey(key);
    return WritePrefBool(f, key, (*b->word & b->bit) != 0);
  };
  // A null name counts as success and writes no line. One setting with an odd value thus does not
  // make the whole save fail.
  auto named = [f](LONG key, const char* name) { return name ? WritePrefText(f, key, name) : 1; };
  double rgb[3];

  // Each writer returns 0 on failure, and the first failure ends the function so that
  // SavePreferencesTo can discard the file.
  if (!WritePrefColor(f, PREF_FG_COLOR, color(ForegroundColor, rgb))) return 0;
  if (!WritePrefColor(f, PREF_BG_COLOR, color(BackgroundColor, rgb))) return 0;
  if (!WritePrefReal(f, PREF_OPACITY, std::fabs(PaintOpacity))) return 0;
  if (!WritePrefText(f, PREF_BRUSH_SET, BrushSetName)) return 0;
  if (!WritePrefText(f, PREF_SWATCH_SET, SwatchSetName)) return 0;
  if (!WritePrefText(f, PREF_MIXER_NAME, MixerName)) return 0;
  // An empty folder is written as a bare "SaveDir=", which ReadPrefLine skips, so on loading the
  // folder keeps the value it already had.
  for (LONG k = PREF_LOAD_DIR; k <= PREF_RENDER_DIR; ++k)
    if (!WritePrefText(f, k, FolderPreferences[k - PREF_LOAD_DIR])) return 0;
  if (!WritePrefText(f, PREF_SCRATCH_DIR, ScratchDirPath)) return 0;
  // The index is checked before the table is touched, since an index outside 1 to 24 must not be
  // looked up.
  if (!named(PREF_TOOL, CurrentToolIndex >= 1 && CurrentToolIndex <= 24 ? ToolTable[CurrentToolIndex].name : nullptr))
    return 0;
  if (!named(PREF_DRAW_MODE, DrawModeName(CurrentDrawMode))) return 0;
  if (!WritePrefReal(f, PREF_DRAW_MODE_PRESSURE, std::fabs(DrawModeStrength))) return 0;
  if (!named(PREF_TIME_UNITS, NameOf(kTimeUnits, TimeUnits))) return 0;
  if (!WritePrefInt(f, PREF_UNDO_LEVELS, UndoLevels)) return 0;
  if (!WritePrefInt(f, PREF_RENDER_CACHE, RenderCacheSize)) return 0;
  for (LONG k : {PREF_BRUSH_OUTLINE, PREF_CROSS_HAIRS, PREF_LOOP_PLAY, PREF_PLAY_UPDATE_UI, PREF_MULTI_PROCESSING,
                 PREF_FILE_BROWSER})
    if (!bit(k)) return 0;
  if (!WritePrefInt(f, PREF_BROWSER_OPTIONS, BrowserOptions)) return 0;
  if (!named(PREF_AT_STARTUP, NameOf(kStartupActions, AtStartupAction))) return 0;
  if (!named(PREF_FRAME_BUFFER, NameOf(kFrameBuffers, FrameBufferDevice))) return 0;
  // Unlike the other named values, a size outside the table is not left out but written as Medium.
  if (!WritePrefText(f, PREF_BG_PATTERN_SIZE, PatternSize == 4 ? "Small" : PatternSize == 16 ? "Large" : "Medium"))
    return 0;
  if (!WritePrefColor(f, PREF_BG_COLOR1, TransparencyColor1)) return 0;
  if (!WritePrefColor(f, PREF_BG_COLOR2, TransparencyColor2)) return 0;
  if (!WritePrefColor(f, PREF_SAFE_ZONE_COLOR, color(SafeZoneColor, rgb))) return 0;
  if (!WritePrefInt(f, PREF_VIDEO_SAFE_SIZE, VideoSafeSize)) return 0;
  if (!WritePrefInt(f, PREF_TITLE_SAFE_SIZE, TitleSafeSize)) return 0;
  // This span runs over the keyframe keys and on through the four RAM player switches. A key
  // inserted between them must be a flag with a row in kBitKeys.
  for (LONG k = PREF_KEYFRAME_TRANS; k <= PREF_OPEN_ASK_LOAD_RAM; ++k)
    if (!bit(k)) return 0;
  if (!WritePrefInt(f, PREF_MAX_RAM_PLAYER_SIZE, MaxRamPlayerSize)) return 0;
  if (!bit(PREF_ANTI_ALIAS_MESH) || !bit(PREF_PLAY_DISPLAY_MESH)) return 0;
  if (!WritePrefColor(f, PREF_MESH_COLOR, MeshColor)) return 0;
  if (!WritePrefBool(f, PREF_TIMELINE_AUTO_MODE, TimelineAutoMode)) return 0;
  if (!named(PREF_TIMELINE_VIEW_MODE, NameOf(kTimelineViews, TimelineViewMode))) return 0;
  if (!WritePrefText(f, PREF_FILMSTRIP_ORIENTATION, (FilmstripOptions & 0x1) ? "Vertical" : "Horizontal")) return 0;
  if (!WritePrefReal(f, PREF_FILMSTRIP_SCALE, FilmstripScale)) return 0;
  if (!WritePrefInt(f, PREF_FILMSTRIP_FRAMES, FilmstripFrames)) return 0;
  for (LONG k : {PREF_FILMSTRIP_SHOW_EDITS, PREF_FILMSTRIP_TIMECODE, PREF_FILMSTRIP_SHOW_CURR_FRAME})
    if (!bit(k)) return 0;
  // Only the key of the unit in use is written, because reading either key sets the unit as well
  // as the number.
  if (!WritePrefInt(f, (FilmstripOptions & 0x10) ? PREF_FILMSTRIP_ZOOM_SECONDS : PREF_FILMSTRIP_ZOOM_FRAMES,
                    FilmstripZoom))
    return 0;
  // The size, rate and aspect are written even for a fixed preset; on loading, the preset's own
  // figures replace them. An id without a row leaves out just the preset line.
  const FormatPreset* preset = FindFormatPreset(NewDocumentSettingsDefault.preset);
  if (!named(PREF_NEW_DOC_PRESET, preset ? preset->name : nullptr)) return 0;
  if (!WritePrefInt(f, PREF_NEW_DOC_WIDTH, NewDocumentSettingsDefault.width)) return 0;
  if (!WritePrefInt(f, PREF_NEW_DOC_HEIGHT, NewDocumentSettingsDefault.height)) return 0;
  if (!WritePrefColor(f, PREF_NEW_DOC_BG_COLOR, NewDocumentSettingsDefault.backgroundColor)) return 0;
  if (!WritePrefInt(f, PREF_NEW_DOC_DURATION, NewDocumentSettingsDefault.duration)) return 0;
  if (!WritePrefReal(f, PREF_NEW_DOC_FRAME_RATE, NewDocumentSettingsDefault.frameRate)) return 0;
  if (!WritePrefReal(f, PREF_NEW_DOC_ASPECT_RATIO, NewDocumentSettingsDefault.pixelAspect)) return 0;
  if (!named(PREF_NEW_DOC_FIELD_ORDER, NameOf(kFieldOrders, NewDocumentSettingsDefault.fieldOrder))) return 0;
  if (!WritePrefBool(f, PREF_GRID_ENABLE, GridEnabled)) return 0;
  if (!WritePrefReal(f, PREF_GRID_X, Grid.originX)) return 0;
  if (!WritePrefReal(f, PREF_GRID_Y, Grid.originY)) return 0;
  if (!WritePrefReal(f, PREF_GRID_W, std::fabs(Grid.spacingX))) return 0;
  if (!WritePrefReal(f, PREF_GRID_H, std::fabs(Grid.spacingY))) return 0;
  // The palette keys must stay one unbroken block from tool bar to tracker. They are flags like
  // the others but are written as Show or Hide, which ParsePrefBool reads back as 1 and 0.
  for (LONG k = PREF_TOOL_BAR; k <= PREF_TRACKER; ++k) {
    const BitKey* b = FindBitKey(k);
    if (!WritePrefShowHide(f, k, (*b->word & b->bit) != 0)) return 0;
  }
  if (!named(PREF_COLOR_PICKER_FIELD, NameOf(kPickerFields, ColorPickerFieldMode))) return 0;
  if (!named(PREF_COLOR_PICKER_SLIDERS, NameOf(kPickerSliders, ColorPickerSliderSet))) return 0;
  return 1;
}

// The count must be the length of the prefix; a text shorter than that does not match.
bool StartsWithNoCase(const char* text, const char* prefix, size_t n) { return strncasecmp(text, prefix, n) == 0; }

}  // namespace

// ---------------------------------------------------------------------------------------
// Parsing

LONG ParsePrefBool(const char* value) {
  // Only the beginning of the word is compared, so "Hidden" counts as Hide and "Shown" as Show. No
  // prefix here begins another, so the order of the tests does not matter. A number is judged by
  // its first digit: "10" is 1 and "01" is 0. Null, empty text and unknown words give 0.
  if (!value) return 0;
  if (StartsWithNoCase(value, "False", 5)) return 0;
  if (StartsWithNoCase(value, "True", 4)) return 1;
  if (StartsWithNoCase(value, "No", 2)) return 0;
  if (StartsWithNoCase(value, "Yes", 3)) return 1;
  if (StartsWithNoCase(value, "Hi", 2)) return 0;
  if (StartsWithNoCase(value, "Sho", 3)) return 1;
  if (value[0] == '0') return 0;
  return value[0] == '1' ? 1 : 0;
}

LONG ParsePrefInt(const char* value) {
  // The fallback -1 looks the same as a written -1, so callers that care must treat negative
  // values as unusable or clamp them.
  if (!value) return -1;
  // As "%d" reads it, but a number beyond the range saturates instead of being undefined.
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE could
  // otherwise be taken for this number's.
  errno = 0;
  long long v = strtoll(value, &end, 10);
  if (end == value) return -1;
  // The number is read in a wider type so that it can be compared with the 32-bit limits:
  // 3000000000 becomes 2147483647. Text after the digits is ignored, so "12abc" gives 12.
  if (v > INT32_MAX || (errno == ERANGE && v > 0)) return INT32_MAX;
  if (v < INT32_MIN || (errno == ERANGE && v < 0)) return INT32_MIN;
  return static_cast<LONG>(v);
}

double ParsePrefReal(const char* value) {
  // The "%lf" form also accepts "nan" and "inf", which is why ApplyPref tests for a finite value
  // before using the result.
  double v = -1.0;
  if (!value || sscanf(value, "%lf", &v) != 1) return -1.0;
  return v;
}

int ParsePrefColor(const char* value, double* rgb) {
  if (!value || !rgb) return 0;
  // Components missing from the text keep -1 and fail the range test: "0.5 0.5" leaves blue at -1,
  // so the colour is refused. All three are tested before the first is stored.
  double r = -1.0, g = -1.0, b = -1.0;
  sscanf(value, "%lf %lf %lf", &r, &g, &b);
  // NaN fails every comparison, so it never passes.
  auto ok = [](double c) { return c >= 0.0 && c <= 1.0; };
  if (!ok(r) || !ok(g) || !ok(b)) return 0;
  rgb[0] = r;
  rgb[1] = g;
  rgb[2] = b;
  return 1;
}

// ---------------------------------------------------------------------------------------
// Lines

LONG ReadPrefLine(QkFileInfo* file) {
  // Blank lines, comment lines and lines without "=" or without a value are passed over inside the
  // loop. The caller gets a key number, PREF_UNKNOWN_KEY or PREF_END_OF_FILE, and the value waits
  // in gValue.
  gValue = nullptr;
  for (;;) {
    LONG length = 0;
    const char* text = FGetLineQk(file, &length);
    if (!text) return PREF_END_OF_FILE;
    gLine.assign(text);  // up to a NUL, which ends the text
    char* line = gLine.data();
    const char* p = line;
    while (IsBlank(*p)) ++p;
    if (!*p || (p[0] == '/' && p[1] == '/')) continue;
    char key[49];
    size_t n = 0;
    // The name ends at a blank or "=", so "UndoLevels = 8" gives the key UndoLevels and the value
    // 8, while "Undo Levels=8" gives the unknown key Undo. At most 48 characters are kept, which
    // leaves room for the NUL.
    while (p[n] && !IsBlank(p[n]) && p[n] != '=' && n < 48) {
      key[n] = p[n];
      ++n;
    }
    key[n] = 0;
    // The first "=" splits the line; any later one belongs to the value, as in a folder name that
    // contains the sign.
    const char* equals = strchr(p, '=');
    if (!equals) continue;
    const char* value = equals + 1;
    while (IsBlank(*value)) ++value;
    if (!*value) continue;
    // Trailing blanks are no part of a name.
    char* last = line + gLine.size();
    while (last > value && IsBlank(last[-1])) *--last = 0;
    // Set before the key is looked up, so the value can be fetched for an unknown key too.
    gValue = value;
    for (LONG k = 0; k < PREF_KEY_COUNT; ++k)
      if (strcasecmp(PrefKeyTable[k], key) == 0) return k;
    return PREF_UNKNOWN_KEY;
  }
}

// The text belongs to the line buffer: copy it if it is needed after the next ReadPrefLine.
const char* PrefLineValue() { return gValue; }

// ---------------------------------------------------------------------------------------
// Writers

namespace {
// The composed text has no line end of its own, and neither do the heading strings passed to
// FPutStringQk directly.
int PutLine(QkFileInfo* file) { return FPutStringQk(file, gOutLine); }
// A number outside the table gives an empty name instead of reading past the array.
const char* KeyName(LONG key) { return key >= 0 && key < PREF_KEY_COUNT ? PrefKeyTable[key] : ""; }
}  // namespace

// Null is written as an empty value. A line longer than the buffer is cut at 1699 characters, not
// overrun.
int WritePrefText(QkFileInfo* file, LONG key, const char* text) {
  snprintf(gOutLine, sizeof gOutLine, "%s=%s", KeyName(key), text ? text : "");
  return PutLine(file);
}

int WritePrefBool(QkFileInfo* file, LONG key, LONG value) { return WritePrefText(file, key, value ? "True" : "False"); }

int WritePrefShowHide(QkFileInfo* file, LONG key, LONG value) { return WritePrefText(file, key, value ? "Show" : "Hide"); }

int WritePrefInt(QkFileInfo* file, LONG key, LONG value) {
  snprintf(gOutLine, sizeof gOutLine, "%s=%d", KeyName(key), (int)value);
  return PutLine(file);
}

// Three decimals are kept, enough for rates such as 23.976; finer detail is lost on saving, so 1/3
// comes back as 0.333.
int WritePrefReal(QkFileInfo* file, LONG key, double value) {
  snprintf(gOutLine, sizeof gOutLine, "%s=%.3f", KeyName(key), value);
  return PutLine(file);
}

// The sign is dropped because ParsePrefColor refuses a whole colour for one negative component.
// Two decimals are kept, so 0.502 comes back as 0.50.
int WritePrefColor(QkFileInfo* file, LONG key, const double* rgb) {
  snprintf(gOutLine, sizeof gOutLine, "%s=%.2f %.2f %.2f", KeyName(key), std::fabs(rgb[0]), std::fabs(rgb[1]),
           std::fabs(rgb[2]));
  return PutLine(file);
}

// ---------------------------------------------------------------------------------------
// The file

void LoadPreferencesFrom(QkFileSpec spec) {
  // Keys absent from the file leave their settings alone, so the defaults must be in place before
  // this is called.
  if (!spec) return;
  // A file that is there but cannot be used would be written over at quit: it is kept under
  // another name and the user told, never lost without a word.
  QkFileInfo* file = OpenSettingsFileQk(spec, kPreferencesFileLimit);
  gKeepUnreadFile = false;
  if (!file) {
    // The flag is set only when setting the file aside did not succeed; SavePreferences then
    // refuses to write.
    gKeepUnreadFile = !KeepUnusableFileQk(spec, FileErrorQk(), kPreferencesFileLimit);
    return;
  }
  LONG length = 0;
  const char* first = FGetLineQk(file, &length);
  // Either heading is accepted, in any case and with anything after it. The counts, 32 and 29, are
  // the full lengths of the two texts.
  bool known = first && (StartsWithNoCase(first, "// Quendralith Velmo Preferences", 32) ||
                         StartsWithNoCase(first, "// Trevanix Velmo Preferences", 29));
  if (!known) {
    // The size is taken while the file is still open, and the file is closed before it is set
    // aside by its spec. An empty file holds nothing worth keeping, so saving may replace it.
    const bool empty = FileSizeQk(file) == 0;
    CloseFileQk(file);
    if (!empty) gKeepUnreadFile = !KeepUnusableFileQk(spec, QK_FILE_UNRECOGNISED, kPreferencesFileLimit);
    return;
  }
  gNewDocumentTemplateBad = false;
  for (;;) {
    LONG key = ReadPrefLine(file);
    if (key == PREF_END_OF_FILE) break;
    // Lets through only numbers that index the key table; a line with an unknown key is ignored,
    // so it does not stop the load.
    if (key < PREF_KEY_COUNT) ApplyPref(key, gValue);
  }
  SettleReadPreferences();
  // The loop above has read to the end by now, and the same open file is handed on before it is
  // closed.
  if (TrackerManagerInstance) TrackerManagerInstance->ReadPrefs(file);
  CloseFileQk(file);
}

int SavePreferencesTo(QkFileSpec spec) {
  // A null spec gives no file and ends in the same error message as a file that cannot be created.
  QkFileInfo* file = spec ? CreateFileQk(spec, QK_WRITE, QK_FOURCC('Q', 'Z', 'P', 'r'), QK_FOURCC('Q', 'Z', 'R', 'V')) : nullptr;
  bool ok = file != nullptr;
  if (ok) {
    // The heading must stay one that LoadPreferencesFrom accepts, or the next start would treat
    // this file as unrecognised. Each step runs only if the one before it succeeded.
    ok = FPutStringQk(file, "// Trevanix Velmo Preferences") && FPutStringQk(file, "// Version 1.0") &&
         FPutStringQk(file, "") && WriteAllKeys(file);
    if (ok && TrackerManagerInstance) ok = TrackerManagerInstance->WritePrefs(file) != 0;
    if (ok) ok = FPutStringQk(file, "") && SaveWindowPositionsQk(file);
    // A file that failed part way is not put in place of the old one.
    if (ok) ok = CloseFileQk(file) != 0;
    else DiscardFileQk(file);
  }
  // Reached for a failed close as well, since its result is part of ok.
  if (!ok) UserFileErrorQk(QK_STR(STR_ERROR_SAVING_PREFERENCES), spec);
  return ok ? 1 : 0;
}

// Held to the machine's memory, not to what happens to be free at the moment: the setting
// is kept in the preferences, and a busy moment at start must not shrink it for good.
LONG ClampRenderCacheSize(LONG megabytes) {
  // Bytes to megabytes: 8,589,934,592 bytes give 8192, so a setting of 10000 on such a machine
  // becomes 8192.
  const uint64_t total = PhysicalMemoryQk() / 1048576u;
  // A total of 0 gives no limit to hold to, so only negative values are corrected.
  if (total == 0) return megabytes < 0 ? 0 : megabytes;
  // Capped before the cast, as a larger total would not fit into a LONG.
  const LONG most = total > 0x7FFFFFFFu ? 0x7FFFFFFF : (LONG)total;
  return megabytes < 0 ? 0 : megabytes > most ? most : megabytes;
}

// Call this before LoadPreferences; afterwards it would wipe out the folders and modes just read.
void SetPreferenceDefaults() {
  for (char* folder : FolderPreferences) folder[0] = 0;
  BrowserOptions = 0;
  TimelineAutoMode = 0;
  TimelineViewMode = 0;
  ColorPickerFieldMode = FIELD_HUE_SATURATION;
  ColorPickerSliderSet = SLIDERS_RGB;
}

void LoadPreferences() {
  // Without an environment nothing is read and the settings stay as they are.
  if (QkEnvironment* env = GetEnvironmentQk()) LoadPreferencesFrom(env->preferencesFile);
}

int SavePreferences() {
  QkEnvironment* env = GetEnvironmentQk();
  if (gKeepUnreadFile) {
    // The user was told at start that this file is left alone.
    DebugTraceQk("preferences not saved: the file there could not be read or kept aside");
    return 0;
  }
  // Without an environment the null spec makes SavePreferencesTo report the error and return 0.
  return SavePreferencesTo(env ? env->preferencesFile : nullptr);
}
