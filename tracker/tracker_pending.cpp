// Least bodies of the Tracker palette, the canvas editing and the overlays until they are
// built; each says it was reached in the trace. Weak, so the real ones replace them.
#include "document/document.h"
#include "trackermanager.h"

#define PENDING [[gnu::weak]]

// Will build and show the Tracker palette and listen to changes while it is open.
PENDING void TrackerManager::OpenPalette() { DebugTraceQk("pending: TrackerManager::OpenPalette"); }
// Will close palette 41.
PENDING void TrackerManager::ClosePalette() { DebugTraceQk("pending: TrackerManager::ClosePalette"); }
// Will bring every gadget of the palette in line with the state. Until the palette can open
// it is always closed, and updating a closed palette does nothing: no trace.
PENDING void TrackerManager::UpdatePalette() {}
// Keeps what the parents offer while the set is off; will show it in the palette.
PENDING void TrackerManager::SetParentSummary(ULONG availableParts, LONG count) {
  if (currentSet && currentSet->parts == 0) {
    currentSet->availableParts = availableParts;
    currentSet->parentCount = count;
  }
  UpdatePalette();
}
// Will select, move and resize trackers and correct path points on the canvas.
PENDING LONG TrackerManager::MouseDown(DocumentWindow*, double, double, ULONG) { return 0; }
PENDING LONG TrackerManager::MouseDrag(DocumentWindow*, double, double, ULONG) { return 0; }
PENDING LONG TrackerManager::MouseUp(DocumentWindow*) { return 0; }
// Will take the tracker's keys: numbers, arrows, deletion and the magnifier's zoom.
PENDING LONG TrackerManager::HandleCommand(LONG, LONG, ULONG) { return 0; }
// Will draw the boxes, paths and marks of the current set's trackers into the view.
PENDING void TrackerManager::DrawOverlays(DocumentWindow*) {}
