// What the menus and the commands use of a document's undo and redo lists.
#pragma once

#include "qklib.h"

struct Document;
struct ObjectNode;

// One undo or redo step: named by its undo text (node.ln_Name), holding object snapshots
// (kind 0) or channel snapshots (kind 1).
struct UndoRecord {
  Node node;
  List snapshots;
  LONG kind;
};

// The undo text of the newest record of the document's undo (redo) list; null when the
// list is empty or there is no document.
const char* FirstUndoText(const Document* document);
const char* FirstRedoText(const Document* document);

// Adds a detached copy of the object to a record's snapshot list unless it already holds
// one with that object id; mode 0: the step created the object (undo removes it), 1: it
// changed or removed it (undo restores it). The snapshot, or null when none was made.
ObjectNode* AddObjectSnapshot(List* snapshots, ObjectNode* node, LONG mode);
// Names the record with a copy of the text and makes it the current document's newest undo
// step; the record belongs to the undo list from then on.
void PushUndoRecord(UndoRecord* record, const char* text);
