// qk_files.h - files and file specs (qk_files.cpp).
#pragma once

#include "qk_types.h"

// ---------------------------------------------------------------------------------------
// Files and file specs
// ---------------------------------------------------------------------------------------
// A file spec is a library-owned path text: the name's bytes as the system gave them, with
// '/' the only separator (a '\\' is part of a name; only footage specs stored in projects
// turn it into '/'). Free it with FreeFileSpecQk.
typedef char* QkFileSpec;

QkFileSpec MakeFileSpecQk(const char* path);
// A spec for name inside folder (the name may hold '/' separated sub-folders).
QkFileSpec MakeFileSpecInQk(QkFileSpec folder, const char* name);
QkFileSpec CopyFileSpecQk(QkFileSpec spec);
void FreeFileSpecQk(QkFileSpec spec);  // accepts null
// The folder path of the spec with a trailing '/', written into buffer (1024 bytes).
char* GetPathQk(QkFileSpec spec, char* buffer);
// The last component of the spec, written into buffer (256 bytes).
char* GetFileNameQk(QkFileSpec spec, char* buffer);
// The plain path text (owned by the spec).
const char* FileSpecToDosQk(QkFileSpec spec);
// True when both name the same file.
int FileSpecCompareQk(QkFileSpec a, QkFileSpec b);
int FileExistsQk(QkFileSpec spec);
int IsDirectoryQk(QkFileSpec spec);
int CreateDirQk(QkFileSpec spec);  // also creates missing parents; true when it exists after
int DeleteFileQk(QkFileSpec spec);
int RenameFileQk(QkFileSpec from, QkFileSpec to);

struct QkFileInfo;  // an open file

enum : int { QK_READ = 0, QK_WRITE = 1, QK_READWRITE = 2 };
enum : int { QK_SEEK_CURRENT = 0, QK_SEEK_START = 1, QK_SEEK_END = 2 };

// Opens an existing regular file; null when it cannot be opened (also the "exists?" probe).
// Nothing else is opened (a FIFO, a device, a folder), and the open never blocks;
// FileErrorQk says why it failed.
QkFileInfo* OpenFileQk(QkFileSpec spec, int permission);

// Why the last OpenFileQk or OpenSettingsFileQk gave no file.
enum : LONG {
  QK_FILE_OK = 0,
  QK_FILE_MISSING = 1,       // no such file
  QK_FILE_NOT_REGULAR = 2,   // a FIFO, a device, a folder, a socket
  QK_FILE_TOO_LARGE = 3,     // past the bound the reader gave
  QK_FILE_UNREADABLE = 4,    // there, but it cannot be opened (permissions, I/O)
  QK_FILE_UNRECOGNISED = 5,  // for KeepUnusableFileQk: opened, but not a file of its kind
  QK_FILE_BAD_VALUES = 6,    // for KeepUnusableFileQk: read, but values in it could not be
};
LONG FileErrorQk();

// Settings and text files the program reads (preferences, keymap, sets, the string file) are
// read once, at start, and bounded: a regular file of at most maxBytes, else null with
// FileErrorQk set. Line reads start past a UTF-8 byte-order mark, as for every file.
enum : LONG { QK_SETTINGS_FILE_LIMIT = 1 << 20 };
QkFileInfo* OpenSettingsFileQk(QkFileSpec spec, LONG maxBytes);
// Tells the user once that a file the program reads was refused (why: a QK_FILE_* code) and
// is left as it is. Nothing for QK_FILE_OK or QK_FILE_MISSING.
void ReportRefusedFileQk(QkFileSpec spec, LONG why, LONG maxBytes);
// A settings file that exists but cannot be used, and would be written over at quit: it is
// renamed beside itself ("velmo.ini" -> "velmo.ini.bak", then ".bak-2", ...) and the user is
// told once, naming both. Something there that is no regular file is only reported (no save
// replaces it). 1 when it was kept (or there was nothing to keep), 0 when it could not be
// moved (then the caller must not write over it). With QK_FILE_BAD_VALUES the file was read,
// the values that could not be read keeping their defaults, and the user is told so.
int KeepUnusableFileQk(QkFileSpec spec, LONG why, LONG maxBytes);
// Creates a file for writing. It is written beside the old one and only replaces it when
// CloseFileQk succeeds after every write succeeded; a failed or discarded file leaves the
// old one untouched. A symbolic link is written through: its target is replaced in the
// target's own folder and the link stays. Only a regular file is replaced (null when a FIFO,
// a device or a folder is there). A write past the file-size limit fails like any
// other. Temporary files of a save whose process is gone are removed. type and creator are
// four-character codes ("TEXT", "QZRV").
QkFileInfo* CreateFileQk(QkFileSpec spec, int permission, ULONG type, ULONG creator);
// Closes; for a created file, commits it (flush, sync, rename). 0 when anything failed.
int CloseFileQk(QkFileInfo* file);
// Closes a created file without replacing the old one.
void DiscardFileQk(QkFileInfo* file);
LONG ReadFileQk(QkFileInfo* file, void* buffer, LONG length);  // bytes read, -1 on error
int WriteFileQk(QkFileInfo* file, const void* buffer, LONG length);
// Moves and returns the new position (-1 on failure); mode QK_SEEK_CURRENT with offset 0
// reports the position.
LONG SeekFileQk(QkFileInfo* file, LONG offset, int mode);
LONG FileSizeQk(QkFileInfo* file);
// Big-endian integers; the getters return 0 (and leave *value 0) at the end of the file.
int GetLongQk(QkFileInfo* file, LONG* value);
int GetShortQk(QkFileInfo* file, WORD* value);
int PutLongQk(QkFileInfo* file, LONG value);
int PutShortQk(QkFileInfo* file, WORD value);
// Reads one line (without its line end, "\r\n" or "\n") into buffer of size bytes; a longer
// line is cut at size - 1 and the rest of it skipped. 0 at the end of the file. A UTF-8
// byte-order mark at the start of the file is no part of the first line.
int FGetStringQk(QkFileInfo* file, char* buffer, int size);
// Reads one whole line, however long (a text file the program wrote reads back as it was
// written): the line in a buffer of the file's own, valid until the next read or the close,
// and its length in *length (bytes up to a NUL end the text for C-string readers). Null at
// the end of the file or when memory is exhausted.
const char* FGetLineQk(QkFileInfo* file, LONG* length);
// Writes the text and a line end.
int FPutStringQk(QkFileInfo* file, const char* text);
QkFileSpec GetFileSpecOfQk(QkFileInfo* file);
// The system's reason the last failed CreateFileQk, WriteFileQk or CloseFileQk of this thread
// failed ("Permission denied", "No space left on device"); "" when none has failed.
const char* FileErrorTextQk();
// Shows a save or load error as "text\n<the file's path>: <that reason>." so the user knows
// which file failed and why (the text alone when spec is null).
void UserFileErrorQk(const char* textOrId, QkFileSpec spec);

#define QK_FOURCC(a, b, c, d) \
  (((ULONG)(UBYTE)(a) << 24) | ((ULONG)(UBYTE)(b) << 16) | ((ULONG)(UBYTE)(c) << 8) | (ULONG)(UBYTE)(d))

// Calls callback for every file of the folder (sorted by name; sub-folders too when
// recursive), with the file's four-character type from its extension ("QFX ", "8BF ",
// "AEX ", "TEXT", ... or "????"). The callback returns nonzero to go on.
typedef int (*QkEnumCallback)(QkFileSpec file, ULONG type, void* user);
int EnumFilesQk(QkFileSpec folder, QkEnumCallback callback, void* user, int recursive);

// Temporary files go to this folder.
void SetScratchDirQk(QkFileSpec folder);
QkFileSpec GetScratchDirQk();  // owned by the library
