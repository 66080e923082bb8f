// Least bodies of the undo records until undo and redo are built; weak, so the real ones
// replace them.
#include "document/objects.h"
#include "undo_state.h"

// Will add a deep copy of the object to the list; until objects can be copied no snapshot
// is made, as when memory runs out.
[[gnu::weak]] ObjectNode* AddObjectSnapshot(List*, ObjectNode* node, LONG mode) {
  DebugTraceQk("pending: AddObjectSnapshot %s %d", node && node->name ? node->name : "", (int)mode);
  return nullptr;
}

// Will name the record and put it at the head of the undo list (freeing the redo list and
// the records past UndoLevels); until Undo exists the record is only freed.
[[gnu::weak]] void PushUndoRecord(UndoRecord* record, const char* text) {
  DebugTraceQk("pending: PushUndoRecord %s", text ? text : "");
  if (!record) return;
  while (Node* n = RemHead(&record->snapshots)) FreeObjectNode(reinterpret_cast<ObjectNode*>(n));
  FreeMemoryQk(record);
}

// Will push a record holding a snapshot of the object (of every selected one the filter
// takes); until undo exists nothing is recorded, as when memory runs out.
[[gnu::weak]] List* RecordObjectUndo(const char* text, ObjectNode* node, LONG mode) {
  DebugTraceQk("pending: RecordObjectUndo %s %s %d", text ? text : "", node && node->name ? node->name : "", (int)mode);
  return nullptr;
}
[[gnu::weak]] List* RecordSelectedUndo(const char* text, LONG mode, UndoFilter) {
  DebugTraceQk("pending: RecordSelectedUndo %s %d", text ? text : "", (int)mode);
  return nullptr;
}
[[gnu::weak]] List* RecordSelectedPaintUndo(const char* text, LONG mode, UndoFilter) {
  DebugTraceQk("pending: RecordSelectedPaintUndo %s %d", text ? text : "", (int)mode);
  return nullptr;
}
