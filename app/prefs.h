// The preferences file: Key=Value lines under a two-line header in the user folder,
// read once at start-up over the defaults and written again at quit.
#pragma once

#include "globals.h"
#include "qklib.h"

enum : ULONG { STR_ERROR_SAVING_PREFERENCES = 2099 };

// Key numbers: the index of a key's name in PrefKeyTable.
enum PrefKey : LONG {
  PREF_BRUSH_SET, PREF_SWATCH_SET, PREF_MIXER_NAME, PREF_TOOL, PREF_DRAW_MODE, PREF_DRAW_MODE_PRESSURE,
  PREF_FG_COLOR, PREF_BG_COLOR, PREF_OPACITY, PREF_GRID_X, PREF_GRID_Y, PREF_GRID_W, PREF_GRID_H,
  PREF_GRID_ENABLE, PREF_TOOL_BAR, PREF_COORDINATES, PREF_SWATCHES, PREF_MIXER, PREF_PICKER, PREF_SLIDERS,
  PREF_TOOL_OPTIONS, PREF_BRUSHES, PREF_MODES, PREF_TIMELINE, PREF_FRAME_CONTROLS, PREF_FILMSTRIP,
  PREF_TRACKER, PREF_LOAD_DIR, PREF_SAVE_DIR, PREF_IMPORT_DIR, PREF_RENDER_DIR, PREF_SCRATCH_DIR,
  PREF_TIME_UNITS, PREF_UNDO_LEVELS, PREF_RENDER_CACHE, PREF_BRUSH_OUTLINE, PREF_CROSS_HAIRS,
  PREF_LOOP_PLAY, PREF_PLAY_UPDATE_UI, PREF_BG_PATTERN_SIZE, PREF_BG_COLOR1, PREF_BG_COLOR2,
  PREF_SAFE_ZONE_COLOR, PREF_VIDEO_SAFE_SIZE, PREF_TITLE_SAFE_SIZE, PREF_TIMELINE_AUTO_MODE,
  PREF_TIMELINE_VIEW_MODE, PREF_NEW_DOC_PRESET, PREF_NEW_DOC_WIDTH, PREF_NEW_DOC_HEIGHT,
  PREF_NEW_DOC_BG_COLOR, PREF_NEW_DOC_DURATION, PREF_NEW_DOC_FRAME_RATE, PREF_NEW_DOC_ASPECT_RATIO,
  PREF_NEW_DOC_FIELD_ORDER, PREF_FILMSTRIP_ORIENTATION, PREF_FILMSTRIP_SCALE, PREF_FILMSTRIP_SHOW_EDITS,
  PREF_FILMSTRIP_FRAMES, PREF_FILMSTRIP_TIMECODE, PREF_FILMSTRIP_SHOW_CURR_FRAME,
  PREF_FILMSTRIP_ZOOM_FRAMES, PREF_FILMSTRIP_ZOOM_SECONDS, PREF_AT_STARTUP, PREF_FRAME_BUFFER,
  PREF_KEYFRAME_TRANS, PREF_KEYFRAME_SCALE, PREF_KEYFRAME_ROTATION, PREF_KEYFRAME_PIVOT,
  PREF_KEYFRAME_COLOR, PREF_KEYFRAME_OPACITY, PREF_KEYFRAME_DRAW_MODE, PREF_KEYFRAME_GRADIENT_DIR,
  PREF_KEYFRAME_GRADIENT_TAGS, PREF_KEYFRAME_CLONE, PREF_KEYFRAME_EFFECTS, PREF_KEYFRAME_CONTROL_POINTS,
  PREF_KEYFRAME_DROP_SHADOW, PREF_SCRUB_USE_RAM, PREF_PLAY_USE_RAM, PREF_FILMSTRIP_USE_RAM,
  PREF_OPEN_ASK_LOAD_RAM, PREF_MAX_RAM_PLAYER_SIZE, PREF_ANTI_ALIAS_MESH, PREF_PLAY_DISPLAY_MESH,
  PREF_MESH_COLOR, PREF_MULTI_PROCESSING, PREF_FILE_BROWSER, PREF_BROWSER_OPTIONS,
  // The Color Picker's field mode and slider set.
  PREF_COLOR_PICKER_FIELD, PREF_COLOR_PICKER_SLIDERS,
  PREF_KEY_COUNT,                 // 91
  PREF_UNKNOWN_KEY = PREF_KEY_COUNT,
  PREF_END_OF_FILE = 100,
};

// The key names by key number, ended by an empty entry.
extern const char* const PrefKeyTable[PREF_KEY_COUNT + 1];

// Option bits the preferences own besides those of globals.h.
enum : ULONG {
  PREF_OPT_LOOP_PLAY = 0x4,
  PREF_OPT_PLAY_UPDATE_UI = 0x8,
};

// Settings kept by the preferences that no other part declares yet.
enum : LONG { FOLDER_LOAD = 0, FOLDER_SAVE = 1, FOLDER_IMPORT = 2, FOLDER_RENDER = 3 };
extern char FolderPreferences[4][512];  // requester folders: Open, Save As, Import, render output
extern LONG BrowserOptions;             // the file browser's options word

// Sets the defaults of the settings declared above and of the Color Picker's kept modes
// (start-up sets the others).
void SetPreferenceDefaults();

// Reads the preferences file of the user folder over the current settings (the defaults at
// start-up); a missing file or a wrong header reads nothing.
void LoadPreferences();
// The entry start-up calls.
inline void ReadPreferences() { LoadPreferences(); }
// Writes every preference; 1 on success, else "Error Saving Preferences" was shown and the
// old file is left as it was.
int SavePreferences();
// The largest render cache the machine can hold, in megabytes: the size given, cut to the
// memory there is (never below 0). Reading the file and the dialog both keep to it.
LONG ClampRenderCacheSize(LONG megabytes);
// The same on a given file (tests, and the entry points above).
void LoadPreferencesFrom(QkFileSpec spec);
int SavePreferencesTo(QkFileSpec spec);

// Line helpers. ReadPrefLine: the key number of the next Key=Value line, PREF_UNKNOWN_KEY
// for an unknown key, PREF_END_OF_FILE at the end. PrefLineValue: the value of that line.
LONG ReadPrefLine(QkFileInfo* file);
const char* PrefLineValue();
LONG ParsePrefBool(const char* value);
LONG ParsePrefInt(const char* value);     // -1 when nothing converts; saturates at the LONG range
double ParsePrefReal(const char* value);  // -1.0 when nothing converts
// Stores red, green, blue into rgb only when all three convert and lie in 0..1; 1 then.
int ParsePrefColor(const char* value, double* rgb);

// Writers: one Key=Value line each; nonzero on success.
int WritePrefText(QkFileInfo* file, LONG key, const char* text);
int WritePrefBool(QkFileInfo* file, LONG key, LONG value);
int WritePrefShowHide(QkFileInfo* file, LONG key, LONG value);
int WritePrefInt(QkFileInfo* file, LONG key, LONG value);
int WritePrefReal(QkFileInfo* file, LONG key, double value);
int WritePrefColor(QkFileInfo* file, LONG key, const double* rgb);
