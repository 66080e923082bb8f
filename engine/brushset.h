// Brush set files (Key=Value text in the user's Brushes folder, one file per set) and the
// binary brush record inside project files.
#pragma once

#include "brush.h"
#include "qklib.h"

extern List BrushSetNames;

// Makes sure the Brushes folder exists and adds every brush set file in it to
// BrushSetNames, sorted.
void ScanBrushSets();
// Replaces the brush list with the named set (null: BrushSetName). 0 when the file cannot
// be opened or is not a brush set (the list is then untouched).
int LoadBrushSet(const char* name);
// Start-up's LoadBrushSet(null): the set is the one quit writes back, so a file there that
// cannot be used (not a regular file, too large, no brush set header) is kept beside it
// under another name, and the user told once.
int LoadStartupBrushSet();
// Writes the brush list to the named set (new file renamed over the old). 0 for a null or
// empty name at once; other failures are reported.
int SaveBrushSet(const char* name);
int DeleteBrushSet(const char* name);
// The built-in "Default" set: 16 Elliptical brushes.
void MakeDefaultBrushes();
// Frees the nodes of BrushSetNames.
void FreeBrushSetNames();

// A set name may become a file name: not empty, no "/", "\", "..", leading "." or control
// characters.
int IsValidBrushSetName(const char* name);
// Adds a set the user made to BrushSetNames, keeping it sorted; 0 for a name that may not
// be a file name or when memory runs out.
int AddBrushSetName(const char* name);
// Takes a deleted set's name out of BrushSetNames (case ignored).
void RemoveBrushSetName(const char* name);
// True when the line begins with one of the two brush set headers (case ignored).
int IsBrushSetHeader(const char* line);

// The brush record of a shape body: a null brush writes the short -1 only.
int WriteBrushRecord(QkFileInfo* file, const Brush* brush);
// Reads one record; *brush becomes the new brush (no mask built), or null for -1. 0 when
// the record is cut short, holds more points than the file can, or memory runs out.
int ReadBrushRecordInto(QkFileInfo* file, Brush** brush);
struct ObjectNode;
// Reads one record and makes the brush the object's shape's own (none for -1).
int ReadBrushRecord(QkFileInfo* file, ObjectNode* node);
