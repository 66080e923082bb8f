// The calls documents make into the layers above them, as they stand before those layers
// put their own in: each does the least a document needs on its own.
#include "document/document_services.h"

#include "document/document.h"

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
void NoTimelineView(TimelineViewState*) {}
void NoTrackerSet(TrackerSet*) {}
void NoObjectUsers(ObjectNode*) {}
ULONG NoGBuffers(Document*, double) { return 0; }
ObjectNode* NoInstanceObject(void*) { return nullptr; }
LONG NoRamPlayer() { return 0; }
void NoProgramCall() {}
LONG NoSelectionBox(QkRect*) { return 0; }
LONG NoRegionToSave(ObjectNode*, const QkRect*) { return 1; }
int NoCloneSources(QkFileInfo*) { return 1; }
int SkipCloneSource(QkFileInfo*, QkFileSpec) { return 1; }
ShapeBody* NoShapeKinds(LONG, ObjectNode*, ULONG) { return nullptr; }
OperationBody* NoOperationKinds(LONG, ObjectNode*) { return nullptr; }

}  // namespace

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
    NoTimelineView,    // FreeTimelineViewState
    NoVideoOutput,     // ClearVideoOutput
    NoTrackerSet,      // InitTrackerSet
    NoObjectUsers,     // DeleteTrackersOfObject
    NoObjectUsers,     // ToolForgetObject
    NoGBuffers,        // CollectEffectGBufferNeeds
    NoInstanceObject,  // PluginInstanceObject
    NoRamPlayer,       // IsRamPlayerActive
    Nothing,           // ClearUvwMesh
    Nothing,           // DisconnectMaxClient
    NoProgramCall,     // SaveProjectCommand
    NoProgramCall,     // RebuildWindowMenu
    NoCloneSources,    // WriteCloneSourceDocuments
    SkipCloneSource,   // LoadCloneSourceDocuments
    NoShapeKinds,      // NewShapeOfKind
    NoOperationKinds,  // NewOperationOfKind
};
