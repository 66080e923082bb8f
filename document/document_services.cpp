// The calls documents make into the layers above them, as they stand before those layers
// put their own in: each does the least a document needs on its own, and says so in the trace.
#include "document/document_services.h"

#include "core/servicehooks.h"
#include "document/document.h"
#include "document/objects.h"

namespace {

LONG KeepNothing(Document*) { return 1; }
void Nothing(Document*) {}
// The 0 tells the caller that no window came to the front, so it has to make the document current
// by a change instead.
LONG NoWindowShown(Document*) { return 0; }
// Without the display no window can exist; the list is only emptied.
void UnlinkWindows(Document* document) {
  // RemHead unlinks one node a turn and gives null once the list is empty, which ends the loop.
  // The nodes are not freed here.
  while (RemHead(&document->windows)) {
  }
}
void NoPlayback() {}
void NoVideoOutput() {}
void NoTimelineView(TimelineViewState*) {}
void NoTrackerSet(TrackerSet*) {}
void NoObjectUsers(ObjectNode*) {}
// An empty mask: no effect asks for a G-buffer channel.
ULONG NoGBuffers(Document*, double) { return 0; }
ObjectNode* NoInstanceObject(void*) { return nullptr; }
LONG NoRamPlayer() { return 0; }
void NoRamWindow(PaintEnvironment*) {}
void NoProgramCall() {}
// The rectangle is left as the caller set it, so it may be read only after a nonzero return;
// CopyImage tests the result first for that reason.
LONG NoSelectionBox(QkRect*) { return 0; }
// Has to be 1 although nothing is saved, because 0 is how this call reports that memory ran out.
LONG NoRegionToSave(ObjectNode*, const QkRect*) { return 1; }

void NoFrameBufferCall() {}
void NoBufferList(Document*) {}
void NoOutline(LONG) {}
LONG NoMask(LONG, LONG) { return 0; }
// Reports success without reading a byte of the chunk, so the file position stays where the caller
// had it.
LONG SkipCloneSources(QkFileInfo*, LONG, QkFileSpec) { return 1; }
LONG NoCloneSources(QkFileInfo*, Document*) { return 1; }
void NoOverlay(LONG, LONG) {}
void NoRedraw(Document*, const QkRect*) {}
LONG WindowlessDocument(Document*, LONG, LONG, ULONG) { return 1; }
// The state record is not filled; the 0 tells the caller not to use it.
LONG NoWindowState(Document*, ProjectWindowState*) { return 0; }
void NoOnion(Document*, const ProjectWindowState*) {}
void NoRamStale(Document*, double, double) {}
void NoRamRefresh(Document*, QkBitmap*, double) {}
LONG NoFilmStrip(LONG) { return 0; }
LONG NoTool() { return 0; }
void NoToolNumber(LONG) {}
void NoOperations(LONG) {}
intptr_t NoInfoBox(QkHookMessage*) { return 0; }
void NoInfoLine(LONG, LONG, ULONG, const char*) {}

// The footage's row stands for the background, an object's for the object itself, its
// drop-shadow group's for the shadow; the other rows' owners say for themselves.
constexpr LONG kDropShadowGroupId = 48;
// Answers in steps: no channel counts as enabled, the footage follows the current document's flag,
// and the rest follow a flag of the object found by ChannelObject. A channel without an object,
// such as the document's own, is enabled.
LONG TrackEnabled(Channel* channel) {
  Document* d = CurrentDocument;
  if (!channel) return 1;
  // The flag has the opposite sense to the result: DOC_NO_BACKGROUND set gives 0. Without a
  // current document the answer is 1.
  if (channel->ownerKind == OWNER_FOOTAGE) return d && (d->flags & DOC_NO_BACKGROUND) ? 0 : 1;
  ObjectNode* o = ChannelObject(channel);
  // ChannelObject also finds an object for a plug-in's channel, so the owner kind is tested as
  // well; otherwise an effect's row would show the visibility of the object it sits on.
  if (!o || channel->ownerKind == OWNER_PLUGIN_GROUP) return 1;
  // The id alone does not choose the shadow: the object must have a shape with a drop shadow, or
  // the row falls through to the object's visibility.
  if (channel->id == kDropShadowGroupId && o->shape && o->shape->dropShadow) return (o->flags & OBJECT_SHADOW_ON) ? 1 : 0;
  return (o->flags & OBJECT_VISIBLE) ? 1 : 0;
}
// Picks the flag by the same tests as TrackEnabled, in the same order. The two must change
// together, or a row would show one flag and switch another.
void SetTrackEnabled(Channel* channel, LONG enabled) {
  Document* d = CurrentDocument;
  if (!channel) return;
  // Touches one bit and keeps the others: with flags 0x5 and bit 0x4, enabling leaves 0x5 and
  // disabling gives 0x1.
  auto set = [enabled](ULONG& flags, ULONG bit) { flags = enabled ? (flags | bit) : (flags & ~bit); };
  if (channel->ownerKind == OWNER_FOOTAGE) {
    // Enabling clears the bit and disabling sets it, the reverse of the object flags below. There
    // is no object to mark as changed, so the branch returns before that step.
    if (d) d->flags = enabled ? (d->flags & ~DOC_NO_BACKGROUND) : (d->flags | DOC_NO_BACKGROUND);
    return;
  }
  ObjectNode* o = ChannelObject(channel);
  if (!o || channel->ownerKind == OWNER_PLUGIN_GROUP) return;
  if (channel->id == kDropShadowGroupId && o->shape && o->shape->dropShadow) set(o->flags, OBJECT_SHADOW_ON);
  else set(o->flags, OBJECT_VISIBLE);
  // Reached for the shadow and for visibility alike, even when the bit already had the wanted
  // value.
  MarkObjectChanged(o);
}

}  // namespace

// Every hook in field order: its name, its default and the layer whose call it is.
#define DOCUMENT_SERVICE_HOOKS(X)                                  \
  X(ReleaseCloneSourceDocument, KeepNothing, "engine")             \
  X(SelectionFreeAll, Nothing, "engine")                           \
  X(ForgetCloneSourceDocument, Nothing, "engine")                  \
  X(SelectionBoundingRect, NoSelectionBox, "engine")               \
  X(SelectionSaveRegion, NoRegionToSave, "engine")                 \
  X(SelectionReapplyRegion, NoObjectUsers, "engine")               \
  X(ShowDocumentWindow, NoWindowShown, "view")                     \
  X(CloseDocumentWindows, UnlinkWindows, "view")                   \
  X(StopTransport, NoPlayback, "timeline")                         \
  X(FreeTimelineViewState, NoTimelineView, "timeline")             \
  X(ClearVideoOutput, NoVideoOutput, "view")                       \
  X(InitTrackerSet, NoTrackerSet, "tracker")                       \
  X(DeleteTrackersOfObject, NoObjectUsers, "tracker")              \
  X(FreeTrackerSet, NoTrackerSet, "tracker")                       \
  X(ToolForgetObject, NoObjectUsers, "tools")                      \
  X(CollectEffectGBufferNeeds, NoGBuffers, "effects")              \
  X(PluginInstanceObject, NoInstanceObject, "effects")             \
  X(IsRamPlayerActive, NoRamPlayer, "render")                      \
  X(RamPlayerDescribeActive, NoRamWindow, "render")                \
  X(RamPlayerForgetDocument, Nothing, "render")                    \
  X(ClearUvwMesh, Nothing, "automation")                           \
  X(DisconnectMaxClient, Nothing, "automation")                    \
  X(SaveProjectCommand, NoProgramCall, "app")                      \
  X(RebuildWindowMenu, NoProgramCall, "app")                       \
  X(SnapshotFrameBuffers, NoFrameBufferCall, "engine")             \
  X(RestoreFrameBuffers, NoFrameBufferCall, "engine")              \
  X(ResetDirtyRects, NoFrameBufferCall, "engine")                  \
  X(InvalidateOnionBuffers, NoFrameBufferCall, "engine")           \
  X(RenderOnionFrames, NoFrameBufferCall, "engine")                \
  X(UpdateFrameBuffers, NoBufferList, "engine")                    \
  X(SelectionRestoreRegion, NoObjectUsers, "engine")               \
  X(SelectionShowOutline, NoOutline, "engine")                     \
  X(SelectionRedrawOutline, NoFrameBufferCall, "engine")           \
  X(SelectionMaskByteAt, NoMask, "engine")                         \
  X(LoadCloneSourceDocuments, SkipCloneSources, "engine")          \
  X(WriteCloneSourceDocuments, NoCloneSources, "engine")           \
  X(OverlayErase, NoOverlay, "engine")                             \
  X(RedrawDocumentRect, NoRedraw, "engine")                        \
  X(ViewFlushDirtyRect, NoFrameBufferCall, "engine")               \
  X(ViewSuspendOverlay, NoOutline, "view")                         \
  X(FlushDirtyRects, NoFrameBufferCall, "engine")                  \
  X(OpenDocumentWindowAt, WindowlessDocument, "view")              \
  X(GetProjectWindowState, NoWindowState, "view")                  \
  X(SetWindowOnion, NoOnion, "app")                                \
  X(ForgetCurrentWindow, NoFrameBufferCall, "app")                 \
  X(ActivateCurrentWindow, NoFrameBufferCall, "app")               \
  X(RamPlayerMarkFramesStale, NoRamStale, "render")                \
  X(RamPlayerRefreshFrame, NoRamRefresh, "engine")                 \
  X(RunLoadIntoRamDialog, Nothing, "render")                       \
  X(NotifyMaxTextureChanged, Nothing, "engine")                    \
  X(RefreshFilmStrip, NoFilmStrip, "timeline")                     \
  X(GetTimelineTrackEnabled, TrackEnabled, "timeline")             \
  X(SetTimelineTrackEnabled, SetTrackEnabled, "timeline")          \
  X(CloseObjectEffectPalettes, NoObjectUsers, "effects")           \
  X(EditObjectsToolInUse, NoTool, "tools")                         \
  X(ReselectCurrentTool, NoFrameBufferCall, "tools")               \
  X(SetCurrentTool, NoToolNumber, "tools")                         \
  X(EditObjectsSelectAll, SelectAllObjects, "tools")               \
  X(EditObjectsDeselectAll, DeselectAllObjects, "tools")           \
  X(EditObjectsDeletePoints, NoTool, "tools")                      \
  X(CreateOperationObject, NoOperations, "objects")                \
  X(InfoBoxHook, NoInfoBox, "app")                                 \
  X(SetInfoBoxLine, NoInfoLine, "app")

// Each row's default must have the signature of its field. Neighbours such as SnapshotFrameBuffers
// and RestoreFrameBuffers share one, so the compiler cannot tell when two such rows are swapped.
// Most defaults do nothing, but the track calls, the two selection calls and UnlinkWindows do real
// work on documents and objects.
DEFINE_SERVICE_HOOKS(DocumentService, DOCUMENT_SERVICE_HOOKS);
