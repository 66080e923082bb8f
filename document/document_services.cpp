// The calls documents make into the layers above them, as they stand before those layers
// put their own in: each does the least a document needs on its own.
#include "document/document_services.h"

#include "document/document.h"
#include "document/objects.h"

namespace {

LONG KeepNothing(Document*) { return 1; }
void Nothing(Document*) {}
LONG NoWindowShown(Document*) { return 0; }
// Without the display no window can exist; the list is only emptied.
void UnlinkWindows(Document* document) {
  while (RemHead(&document->windows)) {
  }
}
void NoPlayback() {}
void NoVideoOutput() {}
void NoTrackerSet(TrackerSet*) {}
void NoObjectUsers(ObjectNode*) {}
ULONG NoGBuffers(Document*, double) { return 0; }
ObjectNode* NoInstanceObject(void*) { return nullptr; }
LONG NoRamPlayer() { return 0; }
void NoRamWindow(PaintEnvironment*) {}
void NoProgramCall() {}
LONG NoSelectionBox(QkRect*) { return 0; }
LONG NoRegionToSave(ObjectNode*, const QkRect*) { return 1; }

void NoFrameBufferCall() {}
void NoBufferList(Document*) {}
void NoOutline(LONG) {}
LONG NoMask(LONG, LONG) { return 0; }
LONG SkipCloneSources(QkFileInfo*, LONG, QkFileSpec) { return 1; }
LONG NoCloneSources(QkFileInfo*, Document*) { return 1; }
void NoOverlay(LONG, LONG) {}
void NoRedraw(Document*, const QkRect*) {}
LONG WindowlessDocument(Document*, LONG, LONG, ULONG) { return 1; }
LONG NoWindowState(Document*, ProjectWindowState*) { return 0; }
void NoOnion(Document*, const ProjectWindowState*) {}
void NoRamStale(Document*, double, double) {}
void NoRamRefresh(Document*, QkBitmap*, double) {}
LONG NoFilmStrip(LONG) { return 0; }
LONG NoTool() { return 0; }
void NoToolNumber(LONG) {}
void NoOperations(LONG kind) { DebugTraceQk("pending: CreateOperationObject %d", (int)kind); }
intptr_t NoInfoBox(QkHookMessage*) { return 0; }
void NoInfoLine(LONG, LONG, ULONG, const char*) {}

constexpr LONG kDropShadowGroupId = 48;

}  // namespace

// The footage's row stands for the background, an object's for the object itself, its
// drop-shadow group's for the shadow; the other rows' owners say for themselves.
LONG DocumentTrackEnabled(Channel* channel) {
  Document* d = CurrentDocument;
  if (!channel) return 1;
  if (channel->ownerKind == OWNER_FOOTAGE) return d && (d->flags & DOC_NO_BACKGROUND) ? 0 : 1;
  ObjectNode* o = ChannelObject(channel);
  if (!o || channel->ownerKind == OWNER_PLUGIN_GROUP) return 1;
  if (channel->id == kDropShadowGroupId && o->shape && o->shape->dropShadow) return (o->flags & OBJECT_SHADOW_ON) ? 1 : 0;
  return (o->flags & OBJECT_VISIBLE) ? 1 : 0;
}
void SetDocumentTrackEnabled(Channel* channel, LONG enabled) {
  Document* d = CurrentDocument;
  if (!channel) return;
  auto set = [enabled](ULONG& flags, ULONG bit) { flags = enabled ? (flags | bit) : (flags & ~bit); };
  if (channel->ownerKind == OWNER_FOOTAGE) {
    if (d) d->flags = enabled ? (d->flags & ~DOC_NO_BACKGROUND) : (d->flags | DOC_NO_BACKGROUND);
    return;
  }
  ObjectNode* o = ChannelObject(channel);
  if (!o || channel->ownerKind == OWNER_PLUGIN_GROUP) return;
  if (channel->id == kDropShadowGroupId && o->shape && o->shape->dropShadow) set(o->flags, OBJECT_SHADOW_ON);
  else set(o->flags, OBJECT_VISIBLE);
  MarkObjectChanged(o);
}

DocumentServiceCalls DocumentServices = {
    KeepNothing,       // ReleaseCloneSourceDocument
    Nothing,           // SelectionFreeAll
    Nothing,           // ForgetCloneSourceDocument
    NoSelectionBox,    // SelectionBoundingRect
    NoRegionToSave,    // SelectionSaveRegion
    NoObjectUsers,     // SelectionReapplyRegion
    NoWindowShown,     // ShowDocumentWindow
    UnlinkWindows,     // CloseDocumentWindows
    NoPlayback,        // StopTransport
    nullptr,           // FreeTimelineViewState: the timeline alone fills the state
    NoObjectUsers,     // TimelineForgetObject
    NoVideoOutput,     // ClearVideoOutput
    NoTrackerSet,      // InitTrackerSet
    NoObjectUsers,     // DeleteTrackersOfObject
    NoObjectUsers,     // ToolForgetObject
    NoGBuffers,        // CollectEffectGBufferNeeds
    NoInstanceObject,  // PluginInstanceObject
    NoRamPlayer,       // IsRamPlayerActive
    NoRamWindow,       // RamPlayerDescribeActive
    Nothing,           // ClearUvwMesh
    Nothing,           // DisconnectMaxClient
    NoProgramCall,     // SaveProjectCommand
    NoProgramCall,     // RebuildWindowMenu
    NoFrameBufferCall,   // SnapshotFrameBuffers
    NoFrameBufferCall,   // RestoreFrameBuffers
    NoFrameBufferCall,   // ResetDirtyRects
    NoFrameBufferCall,   // InvalidateOnionBuffers
    NoFrameBufferCall,   // RenderOnionFrames
    NoBufferList,        // UpdateFrameBuffers
    NoObjectUsers,       // SelectionRestoreRegion
    NoOutline,           // SelectionShowOutline
    NoFrameBufferCall,   // SelectionRedrawOutline
    NoMask,              // SelectionMaskByteAt
    SkipCloneSources,    // LoadCloneSourceDocuments
    NoCloneSources,      // WriteCloneSourceDocuments
    NoOverlay,           // OverlayErase
    NoRedraw,            // RedrawDocumentRect
    NoFrameBufferCall,   // ViewFlushDirtyRect
    NoOutline,           // ViewSuspendOverlay
    NoFrameBufferCall,   // FlushDirtyRects
    WindowlessDocument,  // OpenDocumentWindowAt
    NoWindowState,       // GetProjectWindowState
    NoOnion,             // SetWindowOnion
    NoFrameBufferCall,   // ForgetCurrentWindow
    NoFrameBufferCall,   // ActivateCurrentWindow
    NoRamStale,          // RamPlayerMarkFramesStale
    NoRamRefresh,        // RamPlayerRefreshFrame
    Nothing,             // RunLoadIntoRamDialog
    Nothing,             // NotifyMaxTextureChanged
    NoFilmStrip,         // RefreshFilmStrip
    DocumentTrackEnabled,     // GetTimelineTrackEnabled
    SetDocumentTrackEnabled,  // SetTimelineTrackEnabled
    NoObjectUsers,       // CloseObjectEffectPalettes
    NoTool,              // EditObjectsToolInUse
    NoFrameBufferCall,   // ReselectCurrentTool
    NoToolNumber,        // SetCurrentTool
    SelectAllObjects,    // EditObjectsSelectAll
    DeselectAllObjects,  // EditObjectsDeselectAll
    NoOperations,        // CreateOperationObject
    NoInfoBox,           // InfoBoxHook
    NoInfoLine,          // SetInfoBoxLine
};
