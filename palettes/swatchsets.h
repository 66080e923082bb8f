// Swatch sets: the swatches of the current set, and the set files (text) in the user's
// Swatches folder, one file per set named after it.
#pragma once

#include "qklib.h"

struct SwatchNode {
  MinNode node;
  double red, green, blue;  // 0..1
};

// The swatches of the current set in order, and how many there are.
extern MinList SwatchList;
extern LONG SwatchCount;
// The names of the set files found, sorted (the current one is SwatchSetName).
extern List SwatchSetList;

// Makes the Swatches folder when missing and lists every file in it whose first line is a
// swatch set header, by its file name, sorted.
void ScanSwatchSets();
// Replaces the swatches by the named set's (null: SwatchSetName); a given name becomes
// SwatchSetName. 0 when the file cannot be read or is no swatch set: the swatches are then
// as they were (a refused file is said).
int LoadSwatchSet(const char* name);
// Start-up's load: the set the preferences name when it is listed, else the first listed,
// else a "Default" file. The set is the one quit writes back, so a file there that cannot
// be used is kept beside it under another name (and the user told once) before anything is
// written in its place. 0 when nothing was loaded.
int LoadStartupSwatchSet();
// Writes the swatches to the named set file (a new file renamed over the old one). 0 for a
// null or empty name at once; other failures say "Error Saving Swatches".
int SaveSwatchSet(const char* name);
// Frees every swatch.
void ClearSwatchList();
// The built-in "Default" set of thirty swatches, named so and listed.
void LoadDefaultSwatchSet();
// Removes the set's file; nonzero when no file of that name is left.
int DeleteSwatchSet(const char* name);
// Frees the names of SwatchSetList.
void FreeSwatchSetNames();

// True when the line begins with one of the two swatch set headers (case ignored).
int IsSwatchSetHeader(const char* line);

// The swatch at index (from 0), or null.
SwatchNode* SwatchAt(LONG index);
// Appends a swatch; 0 when memory is exhausted.
int AppendSwatch(const double rgb[3]);
// Removes and frees the swatch at index (from 0).
void DeleteSwatch(LONG index);
