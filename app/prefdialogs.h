// The preference dialogs: six modal dialogs that apply every change at once and put the old
// values back on Cancel, and the Processors palette.
#pragma once

#include "qklib.h"

// Commands 161-166 of the File menu's Preferences submenu open these.
void RunGeneralPrefsDialog();
void RunTransparencyPrefsDialog();
void RunSafeZonePrefsDialog();
void RunAnimationPrefsDialog();
void RunRamPlayerPrefsDialog();
void RunMeshPrefsDialog();

// The floating palette that sets how many processors the library may use (no command).
void OpenProcessorsPalette();

// Cuts the text at its last "." (a text without one stays whole).
void StripFileExtension(char* text);

// Draws the checkerboard of the transparent view into a native bitmap: squares of the
// pattern size, the top-left one in the first colour (components 0..1).
void DrawCheckerboard(QkNativeBitmap* bitmap, LONG patternSize, const double* color1, const double* color2);

enum : LONG {
  PALETTE_GENERAL_PREFS = 31,
  PALETTE_SAFE_ZONE_PREFS = 32,
  PALETTE_TRANSPARENCY_PREFS = 33,
  PALETTE_ANIMATION_PREFS = 34,
  PALETTE_RAM_PLAYER_PREFS = 35,
  PALETTE_MESH_PREFS = 36,
  PALETTE_PROCESSORS = 12345,
};

enum : LONG { GADGET_OK = 5000, GADGET_CANCEL = 5001 };
enum : LONG { KEY_CMD_OKAY = 501, KEY_CMD_CANCEL = 502 };

enum : ULONG {
  STR_GENERAL_PREFS = 2100,
  STR_DISPLAY_BRUSH_OUTLINES = 2101,
  STR_DISPLAY_CROSS_HAIRS = 2102,
  STR_UPDATE_UI_DURING_PLAYBACK = 2104,
  STR_ENABLE_MULTI_PROCESSING = 2105,
  STR_USE_THUMBNAIL_BROWSER = 2106,
  STR_UNDO_LEVELS = 2107,
  STR_RENDER_CACHE_SIZE = 2108,
  STR_DISPLAY_TIME_AS = 2109,
  STR_TIME_UNIT_ITEMS = 2110,
  STR_AT_STARTUP = 2111,
  STR_AT_STARTUP_ITEMS = 2112,
  STR_FRAME_BUFFER = 2113,
  STR_SCRATCH_DIRECTORY = 2114,
  STR_TRANSPARENCY_PREFS = 2200,
  STR_PATTERN_SIZE = 2202,
  STR_PATTERN_SIZE_ITEMS = 2203,
  STR_SAFE_ZONE_PREFS = 2300,
  STR_VIDEO_SAFE = 2301,
  STR_TITLE_SAFE = 2302,
  STR_SAFE_ZONE_COLOR = 2303,
  STR_ANIMATION_PREFS = 2400,
  STR_KEYFRAME_INTRO = 2401,
  STR_KEYFRAME_TRANSLATION = 2402,  // 2402..2414: check boxes 2..14
  STR_RAM_PLAYER_PREFS = 2500,
  STR_CACHED_SCRUBBING = 2501,
  STR_CACHED_PLAYBACK = 2502,
  STR_CACHED_FILMSTRIP = 2503,
  STR_USE_ALL_RAM = 2504,
  STR_USE_MAXIMUM_OF = 2505,
  STR_MBYTES = 2506,
  STR_ASK_LOAD_INTO_RAM = 2507,
  STR_RAM_USAGE = 2508,
  STR_RAM_PLAYER_FRAMES = 2509,
  STR_OPEN_DOCUMENT_GROUP = 2510,
  STR_MESH_PREFS = 2600,
  STR_ANTI_ALIAS_MESH = 2601,
  STR_DISPLAY_MESH_DURING_PLAYBACK = 2602,
  STR_MESH_COLOR = 2603,
};
