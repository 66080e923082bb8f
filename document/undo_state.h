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
// Which objects a record takes: non-zero to include one.
typedef LONG (*UndoFilter)(ObjectNode* node);
// A record of one object's snapshot, pushed under the text; mode as for AddObjectSnapshot.
// The record's snapshot list, or null when nothing was recorded.
List* RecordObjectUndo(const char* text, ObjectNode* node, LONG mode);
// Every selected object in tree order (members included) the filter takes (all without
// one); the Paint form only objects that hold a shape.
List* RecordSelectedUndo(const char* text, LONG mode, UndoFilter filter);
List* RecordSelectedPaintUndo(const char* text, LONG mode, UndoFilter filter);

// Names the record with a copy of the text and makes it the current document's newest undo
// step; the record belongs to the undo list from then on.
void PushUndoRecord(UndoRecord* record, const char* text);
