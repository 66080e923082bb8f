/*
 * Joins the engine to its neighbours through two tables of function pointers. The engine calls
 * upward through EngineServices, whose entries start as the small stand-alone defaults below,
 * while document code calls the engine through DocumentServices, filled in by
 * InstallEngineServices. Some document entries only pass the call on to EngineServices, so such a
 * request goes through both tables. Those forwarders look up the upper entry at the moment of the
 * call, which lets the upper layers put theirs in before or after the install.
 */
#include "engine/engine_services.h"

#include "core/stringids.h"
#include "core/servicehooks.h"
#include "document/document.h"
#include "document/document_services.h"
#include "engine/drawmodenames.h"
#include "engine/clonesource.h"
#include "engine/engine.h"
#include "engine/compositor.h"
#include "engine/dirtyrect.h"
#include "engine/engine_strings.h"
#include "engine/framebuffers.h"
#include "engine/masks.h"

namespace {

// 0 is a real view mode, so the absence of a window has to be a negative number.
LONG NoWindow() { return -1; }
void NoOverlayErase(LONG, LONG) {}
// 0 says that no drawing context was opened.
LONG NoWindowDraw() { return 0; }
void Nothing() {}
void NoRedraw(Document*, const QkRect*) {}
// Clears the caller's flags pointer as well as returning null, so no stale pointer is left behind.
// The flags argument itself may be null. ForEachOnionWindow skips a window that gets null
// settings.
OnionSettings* NoOnion(DocumentWindow*, ULONG** flags) {
  if (flags) *flags = nullptr;
  return nullptr;
}
void NoWindowRect(DocumentWindow*, const QkRect*) {}
void NoWindowCall(DocumentWindow*) {}
LONG NoView(WindowView*) { return 0; }
LONG NoOverlay(LONG, LONG) { return 0; }
void NoPlot(LONG, LONG, LONG) {}
void NoMarch(LONG, LONG) {}
void NoFinish(LONG) {}
// Writes both results without testing the pointers, so callers must pass two valid addresses. The
// pair 0 and null can go straight back into KeepToolState, which ignores it.
void NoToolState(LONG* index, void** tool) {
  *index = 0;
  *tool = nullptr;
}
void KeepToolState(LONG, void*) {}
void NoTrackerTime(double) {}
void NoRamRefresh(Document*, QkBitmap*, double) {}
// Answers 0 for every time, in step with NoRamCopy, which leaves the caller's bitmap untouched. A
// caller should therefore ask for the frame before it relies on a copy.
LONG NoRamFrame(Document*, double) { return 0; }
void NoRamCopy(Document*, QkBitmap*, double) {}
void NoClient(Document*) {}
const QkKeyGroup* NoKeyGroup() { return nullptr; }
void NoMarker(Document*, double, double) {}
void NoPick(const char*) {}
void NoTimeline(Channel* const*, LONG) {}
// Null means the object does not paint from a clone source, so callers must test the result.
CloneRecord* NoCloneRecord(ObjectNode*) { return nullptr; }
void NoCloneSource(ObjectNode*, Document*, double, double) {}

// The clone settings of the next object stop pointing at a document that is freed.
void ForgetCloneSourceDocument(Document* document) {
  // Only a matching pointer is cleared, so freeing another document leaves the next object's clone
  // source alone. The frame is forgotten through its own call whether or not the pointer matched.
  if (CurrentCloneSettings.sourceDocument == document) CurrentCloneSettings.sourceDocument = nullptr;
  ForgetCloneSourceFrame(document);
}

}  // namespace

// Every hook in field order: its name, its default and the layer whose call it is.
#define ENGINE_SERVICE_HOOKS(X)                               \
  X(CurrentWindowViewMode, NoWindow, "view")                  \
  X(OverlayErase, NoOverlayErase, "view")                     \
  X(BeginWindowDraw, NoWindowDraw, "view")                    \
  X(EndWindowDraw, Nothing, "view")                           \
  X(ViewFlushDirtyRect, Nothing, "view")                      \
  X(RedrawDocumentRect, NoRedraw, "view")                     \
  X(WindowOnion, NoOnion, "view")                             \
  X(RenderWindowRect, NoWindowRect, "view")                   \
  X(OverlayFreeAll, NoWindowCall, "view")                     \
  X(UpdateWindowDisplay, NoWindowCall, "view")                \
  X(CurrentWindowView, NoView, "view")                        \
  X(OverlayBegin, NoOverlay, "view")                          \
  X(OverlayPlot, NoPlot, "view")                              \
  X(OverlayMarch, NoMarch, "view")                            \
  X(FinishTools, NoFinish, "tools")                           \
  X(GetToolState, NoToolState, "tools")                       \
  X(SetToolState, KeepToolState, "tools")                     \
  X(TrackerDrawOverlays, Nothing, "tracker")                  \
  X(TrackerSetTime, NoTrackerTime, "tracker")                 \
  X(RamPlayerRefreshFrame, NoRamRefresh, "render")            \
  X(RamPlayerSyncDocumentTime, Nothing, "render")             \
  X(RamPlayerRefreshTimeGadgets, Nothing, "render")           \
  X(RamPlayerHasFrame, NoRamFrame, "render")                  \
  X(RamPlayerCopyFrame, NoRamCopy, "render")                  \
  X(NotifyMaxTime, NoClient, "automation")                    \
  X(NotifyMaxTextureChanged, NoClient, "automation")          \
  X(RequestersKeyGroup, NoKeyGroup, "app")                    \
  X(PlotCloneMarker, NoMarker, "view")                        \
  X(EraseCloneMarkers, NoClient, "view")                      \
  X(EndClonePick, NoPick, "palettes")                         \
  X(ShowTimelineChannels, NoTimeline, "timeline")             \
  X(ObjectCloneRecord, NoCloneRecord, "objects")              \
  X(SetObjectCloneSource, NoCloneSource, "objects")

// The list above feeds the table, its defaults and the hook descriptions from single rows, so they
// cannot drift apart. A new field in EngineServiceCalls needs a row at the same position, with a
// default of exactly the field's signature.
DEFINE_SERVICE_HOOKS(EngineService, ENGINE_SERVICE_HOOKS);

// Makes only registrations and plain assignments and reports no result. It must run before
// document code relies on these entries.
void InstallEngineServices() {
  RegisterStringBlock(&EngineStrings);
  RegisterStringBlock(&DrawModeStrings);
  // Entries whose signature already fits take the engine function directly; the lambdas further
  // down adapt or forward the others.
  DocumentServices.SelectionFreeAll = SelectionFreeAll;
  DocumentServices.ForgetCloneSourceDocument = ForgetCloneSourceDocument;
  DocumentServices.SelectionBoundingRect = SelectionBoundingRect;
  DocumentServices.SelectionSaveRegion = SelectionSaveRegion;
  DocumentServices.SelectionReapplyRegion = SelectionReapplyRegion;
  DocumentServices.SnapshotFrameBuffers = SnapshotFrameBuffers;
  DocumentServices.RestoreFrameBuffers = RestoreFrameBuffers;
  DocumentServices.ResetDirtyRects = ResetDirtyRects;
  DocumentServices.InvalidateOnionBuffers = InvalidateOnionBuffers;
  DocumentServices.RenderOnionFrames = RenderOnionFrames;
  DocumentServices.UpdateFrameBuffers = UpdateFrameBuffers;
  DocumentServices.SelectionRestoreRegion = SelectionRestoreRegion;
  DocumentServices.SelectionShowOutline = SelectionShowOutline;
  DocumentServices.SelectionRedrawOutline = SelectionRedrawOutline;
  DocumentServices.SelectionMaskByteAt = SelectionMaskByteAt;
  // The windows, the RAM player and the 3D link as the engine reaches them.
  DocumentServices.OverlayErase = [](LONG id, LONG flush) { EngineServices.OverlayErase(id, flush); };
  // Copying the pointer out of EngineServices here would freeze whatever it holds now, possibly
  // the default NoRedraw. The lambda reads the table on each call, and as it captures nothing it
  // still converts to a plain function pointer.
  DocumentServices.RedrawDocumentRect = [](Document* d, const QkRect* r) { EngineServices.RedrawDocumentRect(d, r); };
  DocumentServices.ViewFlushDirtyRect = [] { EngineServices.ViewFlushDirtyRect(); };
  // The entry takes no argument but the engine function wants a document, so CurrentDocument is
  // read when the call is made, not at install time.
  DocumentServices.FlushDirtyRects = [] { FlushDirtyRects(CurrentDocument); };
  // The frame is handed on as a pointer, without a copy made here.
  DocumentServices.RamPlayerRefreshFrame = [](Document* d, QkBitmap* frame, double time) {
    EngineServices.RamPlayerRefreshFrame(d, frame, time);
  };
  DocumentServices.NotifyMaxTextureChanged = [](Document* d) { EngineServices.NotifyMaxTextureChanged(d); };
  DocumentServices.ReleaseCloneSourceDocument = ReleaseCloneSourceDocument;
  DocumentServices.WriteCloneSourceDocuments = WriteCloneSourceDocuments;
  DocumentServices.LoadCloneSourceDocuments = LoadCloneSourceDocuments;
}
