// What the menus read of a document's undo and redo lists.
#pragma once

struct Document;

// The undo text of the newest record of the document's undo (redo) list; null when the
// list is empty or there is no document.
const char* FirstUndoText(const Document* document);
const char* FirstRedoText(const Document* document);
