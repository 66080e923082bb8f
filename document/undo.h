// Undo and redo: every document keeps an undo list and a redo list of records, the newest at
// the head. A record holds snapshots of objects (deep copies) or of channels (copies with
// their keys); undo and redo exchange the snapshots of the newest record with the live state,
// so one record serves both directions. UndoLevels bounds the records, RenderCacheSize the
// caches their snapshots carry.
#pragma once

#include "document/channels.h"
#include "qklib.h"

struct Document;
struct ObjectNode;

enum : LONG { UNDO_OBJECTS = 0, UNDO_CHANNELS = 1 };
// Snapshot modes: the step created the object (swapping removes it), or changed or removed
// it (swapping restores it).
enum : ULONG { SNAPSHOT_CREATED = 0, SNAPSHOT_CHANGED = 1 };
// Snapshot flag: placed during the swap in progress.
enum : ULONG { SNAPSHOT_PLACED = 0x1 };

// One undo or redo step: named by its undo text (node.ln_Name, owned), holding object
// snapshots (kind 0) or channel snapshots (kind 1).
struct UndoRecord {
  Node node;
  List snapshots;
  LONG kind;
};

// A channel as it was: its record with keys of its own (and a time range of its own when the
// live channel has one), the live value at the time, and its path from the channel root.
struct ChannelSnapshot {
  Node node;
  Channel channel;
  LONG timeRange[5];
  char* path;
};

// Object filters: nonzero to include the object.
typedef LONG (*ObjectFilter)(ObjectNode* node);

// The undo text of the newest record of the document's undo (redo) list; null when the
// list is empty or there is no document.
const char* FirstUndoText(const Document* document);
const char* FirstRedoText(const Document* document);

// Names the record with a copy of the text and puts it at the head of the current
// document's undo list (the record belongs to the list from then on); the redo list is
// freed and the oldest records past UndoLevels with it. Posts 0x100000.
void PushUndoRecord(UndoRecord* record, const char* text);
// A new, empty record of the kind (null when memory ran out).
UndoRecord* NewUndoRecord(LONG kind);
// Frees the redo and the undo list of the document; posts 0x100000 and dispatches.
void ClearDocumentUndo(Document* document);
void FreeUndoList(List* list);
void FreeUndoRecord(UndoRecord* record);

// Adds a detached copy of the object (with its placement) to the list unless the list
// already holds one with that object id; the snapshot, or null (already there, or memory
// ran out).
ObjectNode* AddObjectSnapshot(List* snapshots, ObjectNode* node, ULONG mode);
// The snapshot with the object id in the list, looking into group snapshots too.
ObjectNode* FindSnapshotById(List* snapshots, LONG id);

// Records of objects, pushed with the text: one object; every selected object in tree
// order (members included); every object (without a filter, every top-level one); the same
// of objects that hold a shape. Each returns the record's snapshot list, or null when
// nothing was recorded (nothing chosen, or memory ran out: then "Not enough memory to %s"
// names the step and nothing half-made is kept).
List* RecordObjectUndo(const char* text, ObjectNode* node, ULONG mode);
List* RecordObjectUndoById(ULONG textId, ObjectNode* node, ULONG mode);
List* RecordSelectedUndo(const char* text, ULONG mode, ObjectFilter filter);
List* RecordSelectedUndoById(ULONG textId, ULONG mode, ObjectFilter filter);
List* RecordAllObjectsUndo(const char* text, ULONG mode, ObjectFilter filter);
List* RecordAllObjectsUndoById(ULONG textId, ULONG mode, ObjectFilter filter);
List* RecordSelectedPaintUndo(const char* text, ULONG mode, ObjectFilter filter);
List* RecordSelectedPaintUndoById(ULONG textId, ULONG mode, ObjectFilter filter);
List* RecordAllPaintUndo(const char* text, ULONG mode, ObjectFilter filter);
List* RecordAllPaintUndoById(ULONG textId, ULONG mode, ObjectFilter filter);

// A channel snapshot: with newRecord, in a new channel record pushed with the text;
// without, added to the newest undo record, which must be a channel record. The record's
// snapshot list, or null when nothing was recorded.
List* RecordChannelUndo(const char* text, Channel* channel, LONG newRecord);
List* RecordChannelUndoById(ULONG textId, Channel* channel, LONG newRecord);

// The index-th snapshot with the object id in the object records of the undo (redo) list,
// newest first; *index counts up. Null when there is none.
ObjectNode* FindUndoObjectSnapshot(LONG id, LONG* index);
ObjectNode* FindRedoObjectSnapshot(LONG id, LONG* index);

// The Undo and Redo commands on the current document.
void UndoLastStep();
void RedoLastStep();

// The render-cache budget: the bytes of the caches the snapshots of both lists carry; and
// freeing them (newest undo record first, then the redo list) until the total fits
// RenderCacheSize, returning what remains.
int64_t UndoCacheBytes();
int64_t TrimUndoCaches(int64_t total);
