// Least bodies until the undo lists come with undo and redo; weak, so the real ones replace
// them.
#include "undo_state.h"

// Will return the text of the head record of the document's undo list.
[[gnu::weak]] const char* FirstUndoText(const Document*) { return nullptr; }
// Will return the text of the head record of the document's redo list.
[[gnu::weak]] const char* FirstRedoText(const Document*) { return nullptr; }
