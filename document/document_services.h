// What documents and the object tree need of the layers above them: creating and freeing
// the parts of a document those layers own, and the steps of closing a document that reach
// windows, playback, trackers, the 3D link and the menus. Each layer puts its own calls in
// at start-up; until then each call does the least a document needs without that layer.
#pragma once

#include "qklib.h"

struct Document;
struct ObjectNode;
struct OperationBody;
struct ShapeBody;
struct TimelineViewState;
struct TrackerSet;

struct DocumentServiceCalls {
  // Engine: 0 when objects of other documents clone from this one and the user keeps it
  // (alone: 1); frees every selection mask; forgets the document as the clone source of
  // the next object.
  LONG (*ReleaseCloneSourceDocument)(Document* document);
  void (*SelectionFreeAll)(Document* document);
  void (*ForgetCloneSourceDocument)(Document* document);
  // Engine, for the render caches: the box of the active selection (0 without one; alone:
  // 0); saving the selection region under a rectangle into the node (0 when memory ran
  // out; alone: 1, nothing to save); writing it back into the mask (alone: nothing).
  LONG (*SelectionBoundingRect)(QkRect* rect);
  LONG (*SelectionSaveRegion)(ObjectNode* node, const QkRect* rect);
  void (*SelectionReapplyRegion)(ObjectNode* node);

  // Document windows: brings the first window of a document that is not current to the
  // front (1), or does nothing (0) so that the document is made current by a change
  // instead; closes and frees every window of a closing document.
  LONG (*ShowDocumentWindow)(Document* document);
  void (*CloseDocumentWindows)(Document* document);

  // Timeline: stops whatever plays; frees the saved timeline view of a document.
  void (*StopTransport)();
  void (*FreeTimelineViewState)(TimelineViewState* state);

  // Video output: clears the device's picture when there is a device (alone: nothing to
  // clear).
  void (*ClearVideoOutput)();

  // Motion tracker: the empty lists of a new document's tracker set (alone: the lists stay
  // zeroed, as while there is no tracker manager); deletes every tracker attached to an object
  // that is being freed.
  void (*InitTrackerSet)(TrackerSet* set);
  void (*DeleteTrackersOfObject)(ObjectNode* object);

  // Tools: the current tool drops its reference to an object that is being freed.
  void (*ToolForgetObject)(ObjectNode* object);

  // Effects: the G-buffer channels the document's effects need at the time (a QK_GB_*
  // mask; alone: none); the object whose effect a plug-in instance (a channel owner) is.
  ULONG (*CollectEffectGBufferNeeds)(Document* document, double time);
  ObjectNode* (*PluginInstanceObject)(void* instance);

  // Render: nonzero while a RAM player window drives the time.
  LONG (*IsRamPlayerActive)();

  // 3D link: empties the document's texture-coordinate mesh; tells its client it closes.
  void (*ClearUvwMesh)(Document* document);
  void (*DisconnectMaxClient)(Document* document);

  // The program: saves the current document through its Save command; rebuilds the Window
  // menu's list of documents.
  void (*SaveProjectCommand)();
  void (*RebuildWindowMenu)();

  // Engine, for the project file: the CDOC chunks of the documents the current document's
  // objects clone from (alone: none, 1); one CDOC chunk read with the file at its data,
  // opening its document (alone: skipped, 1).
  int (*WriteCloneSourceDocuments)(QkFileInfo* file);
  int (*LoadCloneSourceDocuments)(QkFileInfo* file, QkFileSpec projectSpec);

  // Paint objects, for the project reader: a new shape or operation of the kind for the
  // object, made as a reader makes it (its Read follows); null for a kind not built yet
  // (alone: none is).
  ShapeBody* (*NewShapeOfKind)(LONG kind, ObjectNode* object, ULONG flags);
  OperationBody* (*NewOperationOfKind)(LONG kind, ObjectNode* object);
};

extern DocumentServiceCalls DocumentServices;

// The object tree and undo: frees one object (unlinking it); frees both undo lists.
void FreeObjectNode(ObjectNode* object);
void ClearDocumentUndo(Document* document);
