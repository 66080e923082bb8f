// What documents call in the subsystems around them: creating and freeing the parts of a
// document those subsystems own, and the background's G-buffers and resampling.
#pragma once

#include "qklib.h"

struct Document;
struct DocumentWindow;
struct ObjectNode;
struct TimelineViewState;
struct TrackerSet;

// Motion tracker: the three empty lists of a document's tracker set.
void InitTrackerSet(TrackerSet* set);
// Effects: the G-buffer channels the document's effects need at the time (a QK_GB_* mask).
ULONG CollectEffectGBufferNeeds(Document* document, double time);
// Engine: resamples a 32-bit bitmap into another of a different size, keeping fields apart
// when the order is not 0.
void ResampleBitmap(QkBitmap* from, QkBitmap* to, LONG fieldOrder);
// Engine: frees every selection mask of the document.
void SelectionFreeAll(Document* document);
// Engine: 0 when objects of other documents clone from this one and the user keeps it.
LONG ReleaseCloneSourceDocument(Document* document);
// 3D link: empties the document's texture-coordinate mesh; tells its client it closes.
void ClearUvwMesh(Document* document);
void DisconnectMaxClient(Document* document);
// Document windows: frees a window's overlay list, its two bitmaps and the record, once its
// palette is closed and it is unlinked.
void FreeDocumentWindow(DocumentWindow* window);
// Object tree and undo: frees one object (unlinking it); frees both undo lists.
void FreeObjectNode(ObjectNode* object);
void ClearDocumentUndo(Document* document);
// Timeline: frees the saved timeline view of a document.
void FreeTimelineViewState(TimelineViewState* state);
