// The documents' texts for the program's string table: the undo texts and the names of the
// objects the edit commands make.
#pragma once

#include "core/stringids.h"

enum : ULONG {
  STR_UNDO_POSITION = 8100,
  STR_UNDO_HORIZONTAL_ALIGNMENT = 8115,
  STR_UNDO_VERTICAL_ALIGNMENT = 8116,
  STR_UNDO_CUT = 8120,
  STR_UNDO_PASTE = 8121,
  STR_UNDO_MAKE_GROUP = 8122,
  STR_UNDO_UNGROUP = 8123,
  STR_UNDO_DELETE = 8124,
  STR_UNDO_DELETE_ALL = 8125,
  STR_UNDO_ORDER = 8126,
  STR_UNDO_DUPLICATE = 8127,
  STR_UNDO_OBJECT_ENABLE = 8134,
  STR_UNDO_TIME = 8135,
  STR_UNDO_SHADOW_ENABLE = 8136,
  STR_NAME_GROUP = 5016,
  STR_NAME_PASTED_IMAGE = 5017,
  STR_NAME_SELECTION_NONE = 6008,
};

extern const StringBlock DocumentStrings;

// The text of one of the documents' ids (the table's when it holds the id, else the block's).
const char* DocumentText(ULONG id);
// Registers the documents' texts; the program does it once at start-up.
void InstallDocumentServices();
