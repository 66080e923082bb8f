// The named sets the program keeps as files of their own in the user's folder (brush sets,
// swatch sets, mixing areas): the rules for a name that becomes a file name, the folder of
// each kind, and the sorted lists of the names found there.
#pragma once

#include "qklib.h"

// A file spec freed when it goes.
struct OwnedFileSpec {
  QkFileSpec spec = nullptr;
  explicit OwnedFileSpec(QkFileSpec s) : spec(s) {}
  ~OwnedFileSpec() { FreeFileSpecQk(spec); }
  OwnedFileSpec(const OwnedFileSpec&) = delete;
  OwnedFileSpec& operator=(const OwnedFileSpec&) = delete;
};

// Longest name a set takes (longer typed names are cut).
enum : LONG { SET_NAME_CHARS = 30 };

// A name that may become a file name of the set's folder: not empty, no "/", "\" or "..",
// no leading "." (the folder's hidden and temporary files) and no control characters.
int IsValidSetName(const char* name);
// Copies text into out (size bytes) cut to at most SET_NAME_CHARS bytes, never inside a
// UTF-8 character.
void CopySetName(char* out, size_t size, const char* text);

// The folder of one kind of set ("Brushes", "Swatches", "Mixers") in the user's folder, made
// when missing when create is set; null without a user folder. Free it with FreeFileSpecQk.
QkFileSpec SetFolderSpec(const char* folder, int create);
// The file of a set in that folder; null for a name that is not valid.
QkFileSpec SetFileSpec(const char* folder, const char* name);

// Name lists: each node's name is its own copy; a list that was never made is made.
// The node named so (case ignored), or null.
Node* FindSetName(List* list, const char* name);
// Adds the name unless it is there (case ignored); 0 when memory is exhausted.
int AddSetName(List* list, const char* name);
// Removes and frees the node named so (case ignored), if there is one.
void RemoveSetName(List* list, const char* name);
// Frees every node.
void FreeSetNames(List* list);
// Start-up makes the lists anew (NewList) every run: the nodes an earlier run left in a list
// it did not free at quit are freed here (the scans call it first).
void FreeForgottenSetNames(List* list);
// The n-th name (from 0), or null.
const char* SetNameAt(List* list, LONG n);

// The set file of a kind that quit writes back cannot be used: it is kept beside itself under
// another name (KeepUnusableFileQk, the user told once); one that could not be moved is never
// written over in this run (SetFileUntouchable).
void KeepSetFileAside(QkFileSpec spec, LONG why, LONG maxBytes);
bool SetFileUntouchable(QkFileSpec spec);
// Start-up's choice of the set to load: current when the list holds it, else the first
// listed; failing that a "Default" file, so that the built-in set never takes its place
// unseen. load(name) is the start-up load of the kind; 0 when none loaded.
int LoadStartupSet(List* list, const char* current, int (*load)(const char* name));
// Removes the set's file from the folder; 1 when no file of that name is left (a set never
// written has none), 0 for an invalid name or when it could not be removed.
int DeleteSetFile(const char* folder, const char* name);

// Makes the folder when missing and adds to the list, sorted, every file there whose name is a
// valid set name, that is a regular file of at most maxBytes, and that isSet accepts (read from
// its start; nothing read blocks).
void ScanSetFolder(List* list, const char* folder, LONG maxBytes, bool (*isSet)(QkFileInfo* file));

// Starts writing the set's file (written beside the old one, and put in its place only by
// FinishSetFile). Null after saying errorText with the file and the reason; null without a
// word for a file that must not be written over (SetFileUntouchable).
QkFileInfo* CreateSetFile(const char* folder, const char* name, ULONG type, const char* errorText);
// Ends it: with written (every write succeeded) the file takes the old one's place; 1 when it
// did, else 0 after saying errorText.
int FinishSetFile(QkFileInfo* file, bool written, const char* errorText);

// Opens a set file to read (a regular file of at most maxBytes); null when it cannot be, after
// keeping it aside (startup: the set quit writes back) or saying it was refused.
QkFileInfo* OpenSetFile(QkFileSpec spec, LONG maxBytes, bool startup);
// Closes a set file that opened but is no set of its kind (why), and keeps it aside (startup;
// an empty file holds nothing to keep) or says it was refused.
void RefuseSetFile(QkFileSpec spec, QkFileInfo* file, LONG why, LONG maxBytes, bool startup);
