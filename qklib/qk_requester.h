// qk_requester.h - file and folder requesters (qk_requester.cpp).
#pragma once

#include "qk_files.h"
#include "qk_tags.h"

// ---------------------------------------------------------------------------------------
// Requesters (qk_requester.cpp)
// ---------------------------------------------------------------------------------------
// Requesters: a file to open (0x806 = 0) or save (0x807), or a folder. Tags: 0x800 a folder
// buffer of 1024 chars (in: where to start, empty for the last folder of that kind; out:
// the chosen folder), 0x803 title, 0x804 a QkFileFilter*; for RequestFileSpecQk also 0x809 /
// 0x80A trim start / end in seconds (double*, -1.0 = none) and 0x80B the browser's
// options word (ULONG*). The result is a new spec, null when the user cancelled. The
// folder is remembered per kind (open, save, folder) between calls. The save form takes
// 0x801, the file name it offers in its folder (const char*).
enum : uint32_t {
  QK_TAG_REQ_FOLDER = 0x800,
  QK_TAG_REQ_FILE_NAME = 0x801,
  QK_TAG_REQ_TITLE = 0x803,
  QK_TAG_REQ_FILTER = 0x804,
  QK_TAG_REQ_OPEN_FORM = 0x806,
  QK_TAG_REQ_SAVE_FORM = 0x807,
  QK_TAG_REQ_TRIM_START = 0x809,
  QK_TAG_REQ_TRIM_END = 0x80A,
  QK_TAG_REQ_OPTIONS = 0x80B,
  // An open requester for the program's own files and footage: it offers, chosen first, one
  // filter for the 0x804 filter's files and every movie and image kind the format modules
  // read, then that filter, Movies, Image Sequences and All Files.
  QK_TAG_REQ_FOOTAGE = 0x80C,
  // A save requester for an output, data a const QkFormat**: it offers a file type for each
  // format the library writes, that format's first; on return the format of the type chosen
  // (a scripted answer: the format its extension names, else the one given).
  QK_TAG_REQ_OUTPUT_FORMAT = 0x80D,
};
struct QkFileFilter {
  const char* description;  // "Velmo Project"
  const char* extension;    // "qzp", without the dot
  ULONG type;               // four-character file type
};
QkFileSpec AskFileNameQk(const TagItem* tags);
QkFileSpec RequestFileSpecQk(const TagItem* tags);
QkFileSpec AskDirectoryQk(const TagItem* tags);
