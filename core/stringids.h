// The program's string table: every text the user sees, by id.
#pragma once

#include "qklib.h"

enum StringId : ULONG {
  STR_PREFERENCES_FILE = 4,
  STR_CANCEL = 12,
  STR_UNTITLED = 17,
  STR_SAVE_QUESTION_TITLE = 29,
  STR_SHOW_TRACKER = 381,
  STR_HIDE_TRACKER = 382,
  STR_SAVE_CHANGES = 2000,
  STR_BEFORE_CLOSING = 2001,
  STR_BEFORE_QUITTING = 2002,
  STR_SAVE = 2003,
  STR_DONT_SAVE = 2004,
  STR_GRADIENT = 9002,
  STR_NOT_ENOUGH_MEMORY = 9500,
  STR_OPEN_DOCUMENT = 9501,
  STR_GROUP_GENERAL = 10000,
  STR_CMD_ABORT = 10110,
  STR_GROUP_REQUESTERS = 11000,
  STR_CMD_OKAY = 11001,
  STR_CMD_CANCEL = 11002,
  STR_CMD_YES = 11003,
  STR_CMD_NO = 11004,
  STR_CMD_DONT_SAVE = 11005,
};

// One text of the table.
struct StringEntry {
  ULONG id;
  const char* text;
};

// The table is made of blocks, one per part of the program, so each keeps its own texts
// beside its code; every layer registers its blocks before the table is built (the
// program does it at start-up). Ids are unique across all blocks.
struct StringBlock {
  const StringEntry* entries;
  size_t count;
};
extern const StringBlock CoreStrings;

// Adds a block to the table; a block already registered is ignored. The core block is
// always there.
void RegisterStringBlock(const StringBlock* block);
// The text of an id: the library's table when it holds the id, else the block's own, so a
// layer's texts read right before its block is registered ("" when neither has it).
const char* BlockText(const StringBlock* block, ULONG id);

// The record handed to the library at start-up: every block registered so far. A block
// registered later makes the next call build a new record; records handed out earlier stay
// valid.
const QkStringTable* ProgramStringTable();
// The entries that share an id with an earlier one (empty when the table is sound).
size_t CountDuplicateStringIds();
