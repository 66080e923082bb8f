// What documents and the object tree need of the layers above them: creating and freeing
// the parts of a document those layers own, and the steps of closing a document that reach
// windows, playback, trackers, the 3D link and the menus. Each layer puts its own calls in
// at start-up; until then each call does the least a document needs without that layer.
#pragma once

#include <cstddef>

#include "qklib.h"

struct Channel;
struct Document;
struct ObjectNode;
struct PaintEnvironment;
struct TimelineViewState;
struct TrackerSet;

// What a project keeps of a document's first window: its modes, flags and onion skin.
struct ProjectWindowState {
  LONG fieldMode, viewMode;
  ULONG flags;
  LONG preceding, successive;
  double currentOpacity;
  double precedingStart, precedingFade;
  double successiveStart, successiveFade;
};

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
  // Frees every tracker of a closing document's set (alone: the set is empty).
  void (*FreeTrackerSet)(TrackerSet* set);

  // Tools: the current tool drops its reference to an object that is being freed.
  void (*ToolForgetObject)(ObjectNode* object);

  // Effects: the G-buffer channels the document's effects need at the time (a QK_GB_*
  // mask; alone: none); the object whose effect a plug-in instance (a channel owner) is.
  ULONG (*CollectEffectGBufferNeeds)(Document* document, double time);
  ObjectNode* (*PluginInstanceObject)(void* instance);

  // Render: nonzero while a RAM player window drives the time; the environment filled from
  // the active RAM window (RamPlayer::DescribeActive; alone: there is none, nothing filled).
  LONG (*IsRamPlayerActive)();
  void (*RamPlayerDescribeActive)(PaintEnvironment* env);
  // The document closes: RAM clips rendered from it keep their frames but stand for it no
  // longer (alone: there are none).
  void (*RamPlayerForgetDocument)(Document* document);

  // 3D link: empties the document's texture-coordinate mesh; tells its client it closes.
  void (*ClearUvwMesh)(Document* document);
  void (*DisconnectMaxClient)(Document* document);

  // The program: saves the current document through its Save command; rebuilds the Window
  // menu's list of documents.
  void (*SaveProjectCommand)();
  void (*RebuildWindowMenu)();

  // --- What undo, the project file, the edit targets and Commit Edits reach above them ---

  // Engine, frame buffers and dirty rectangles: the whole frame into the backup frame; the
  // change accepted (the frame into the backup frame over the display dirty rectangle);
  // both dirty rectangles emptied; every buffer but the current one stale; rendering those;
  // rebuilding the buffer list for the current time (alone: nothing, there are no onion
  // buffers and the frame is the one buffer).
  void (*SnapshotFrameBuffers)();
  void (*RestoreFrameBuffers)();
  void (*ResetDirtyRects)();
  void (*InvalidateOnionBuffers)();
  void (*RenderOnionFrames)();
  void (*UpdateFrameBuffers)(Document* document);
  // Engine, selection masks: the region saved with a cache put back as it was; showing and
  // hiding the outline; redrawing it; the mask byte at a pixel of the active mask (alone:
  // there is no mask: nothing, and 0).
  void (*SelectionRestoreRegion)(ObjectNode* node);
  void (*SelectionShowOutline)(LONG show);
  void (*SelectionRedrawOutline)();
  LONG (*SelectionMaskByteAt)(LONG x, LONG y);
  // Engine, clone sources: a CDOC chunk's body (length bytes) read, with the project's spec
  // to look for the documents beside it (alone: skipped, 1); every clone-source document of
  // the document written as CDOC chunks (alone: none, 1).
  LONG (*LoadCloneSourceDocuments)(QkFileInfo* file, LONG length, QkFileSpec project);
  LONG (*WriteCloneSourceDocuments)(QkFileInfo* file, Document* document);

  // Document windows: the current window's overlay records with the id erased (0: all);
  // the rectangle (null: all) recomposed and shown in every window of the document; the
  // current window's overlay dirty rectangle flushed to the screen; its overlay suspended
  // (1) and resumed (0); the dirty rectangles flushed to the windows (alone: nothing).
  void (*OverlayErase)(LONG id, LONG flush);
  void (*RedrawDocumentRect)(Document* document, const QkRect* rect);
  void (*ViewFlushDirtyRect)();
  void (*ViewSuspendOverlay)(LONG suspend);
  void (*FlushDirtyRects)();
  // A window opened on the document in the modes, made current: 1, or 0 when it cannot be
  // opened (alone: no window can exist; 1, the document stays open without one). The
  // first window's state for the project header: 1, or 0 without a window (alone: 0).
  // The onion skin of the document's current window set and its frame buffers rebuilt,
  // re-rendered and redrawn (alone: nothing). No window current; the window that was current
  // before brought to the front (alone: nothing).
  LONG (*OpenDocumentWindowAt)(Document* document, LONG viewMode, LONG fieldMode, ULONG windowFlags);
  LONG (*GetProjectWindowState)(Document* document, ProjectWindowState* state);
  void (*SetWindowOnion)(Document* document, const ProjectWindowState* state);
  void (*ForgetCurrentWindow)();
  void (*ActivateCurrentWindow)();

  // RAM player and 3D link: frames of the document stale over a range; the frame refreshed
  // where it is stale; the Load into RAM dialog; the texture changed (alone: no RAM clip,
  // no client: nothing).
  void (*RamPlayerMarkFramesStale)(Document* document, double first, double last);
  void (*RamPlayerRefreshFrame)(Document* document, QkBitmap* frame, double time);
  void (*RunLoadIntoRamDialog)(Document* document);
  void (*NotifyMaxTextureChanged)(Document* document);

  // Timeline: the film strip restarted (dropping its cache; alone: it is not open, 0);
  // whether the thing a channel's row stands for is enabled, and setting it (alone: the
  // footage's and the objects' own flags).
  LONG (*RefreshFilmStrip)(LONG dropCache);
  LONG (*GetTimelineTrackEnabled)(Channel* channel);
  void (*SetTimelineTrackEnabled)(Channel* channel, LONG enabled);

  // Effects: the effect palettes of an object closed (alone: there are none).
  void (*CloseObjectEffectPalettes)(ObjectNode* object);

  // Tools: whether the Edit Objects tool is in use (current or parked; alone: 0); the
  // current tool chosen again, ending an edit in progress; a tool made current; the Edit
  // Objects tool's Select All and Deselect All (alone: nothing, nothing, and the object
  // tree's own selection calls).
  LONG (*EditObjectsToolInUse)();
  void (*ReselectCurrentTool)();
  void (*SetCurrentTool)(LONG number);
  void (*EditObjectsSelectAll)();
  void (*EditObjectsDeselectAll)();
  // Edit › Delete while the Edit Objects tool edits control points: it deletes the selected
  // points instead of the objects, 1 (alone: 0, the objects go).
  LONG (*EditObjectsDeletePoints)();

  // Paint objects: a selection operation object of the kind made, applied and recorded
  // (alone: operations are not built; nothing).
  void (*CreateOperationObject)(LONG kind);

  // The program: the information box's gadget hook and one of the current palette's box
  // lines (alone: a box that draws nothing).
  intptr_t (*InfoBoxHook)(QkHookMessage* message);
  void (*SetInfoBoxLine)(LONG id, LONG line, ULONG flags, const char* text);
};

extern DocumentServiceCalls DocumentServices;
// The calls as they stand before any layer puts its own in, and each one's name and layer.
struct ServiceHookInfo;
extern const DocumentServiceCalls DocumentServiceDefaults;
extern const ServiceHookInfo DocumentServiceHooks[];
extern const size_t DocumentServiceHookCount;

// The object tree and undo: frees one object (unlinking it); frees both undo lists.
void FreeObjectNode(ObjectNode* object);
void ClearDocumentUndo(Document* document);

// The object a channel belongs to: null for the document's, the footage's and trackers'
// channels, the effect's object for a plug-in's, otherwise the owner.
ObjectNode* ChannelObject(Channel* channel);
