// Mixing areas: the Mixer's painting surface, and its files (big-endian binary) in the
// user's Mixers folder, one file per area named after it.
#pragma once

#include "qklib.h"

enum : LONG { MIXING_WIDTH = 208, MIXING_HEIGHT = 144, MIXING_SIZE_LIMIT = 1000 };

// The current mixing area: a 32-bit bitmap of MIXING_WIDTH x MIXING_HEIGHT (alpha unused),
// null until one is loaded or made.
extern QkBitmap* MixingBitmap;
// The names of the mixing-area files found, sorted (the current one is MixerName).
extern List MixingAreaList;
// The Mixer's "Mix" toggle: 1 paints and smears, 0 picks colours.
extern LONG MixEnabled;

// Makes the Mixers folder when missing and lists every file in it that begins with the
// mixing-area magic, by its file name, sorted.
void ScanMixingAreas();
// Reads the named area (null: MixerName) into a new bitmap that replaces the current one
// only once the whole file was read (a given name becomes MixerName); its Mix flag, when
// the file holds one, sets MixEnabled. 0 when the file cannot be read or is no mixing area:
// the current area is then as it was (a refused file is said).
int LoadMixingArea(const char* name);
// Start-up's load: the area the preferences name when it is listed, else the first listed,
// else a "Default" file. The area is the one quit writes back, so a file there that cannot
// be used is kept beside it under another name (and the user told once). 0 when nothing was
// loaded.
int LoadStartupMixingArea();
// Writes the current area and MixEnabled to the named file (a new file renamed over the old
// one). 0 without an area or a name; other failures say "Error Saving Mixing Area".
int SaveMixingArea(const char* name);
// Names the current area "Default", lists the name, and makes a white area when there is
// none.
void CreateDefaultMixingArea();
// Removes the area's file; nonzero when no file of that name is left.
int DeleteMixingArea(const char* name);
void FreeMixingBitmap();
// Frees the names of MixingAreaList.
void FreeMixingAreaNames();
// Fills the current area with an opaque colour (red, green, blue 0..1).
void FillMixingArea(const double rgb[3]);
