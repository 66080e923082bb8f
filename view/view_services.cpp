#include "view/view_services.h"

#include "core/servicehooks.h"

namespace {

// Leaves the three outputs unwritten, so a caller must test the result before reading them.
LONG NoTool(LONG*, LONG*, ULONG*) { return 0; }
void NoToolCall(Document*, double, double, ULONG) {}
void NoCoordinates(LONG, LONG) {}
void NoPixel(const QkFloatRGB*) {}
void Nothing() {}
void NoTrackerSet(Document*, double) {}
void NoTrackerOverlays(DocumentWindow*) {}
// Serves both press and drag; 0 says the tracker did not take the pointer.
LONG NoTrackerPress(DocumentWindow*, double, double, ULONG) { return 0; }
LONG NoTrackerRelease(DocumentWindow*) { return 0; }
void NoEffectPalettes(LONG) {}
void NoMesh(DocumentWindow*, const DisplayCompositor*) {}

}  // namespace

// Every hook in field order: its name, its default and the layer whose call it is.
#define VIEW_SERVICE_HOOKS(X)                                   \
  X(CurrentToolInfo, NoTool, "tools")                           \
  X(ToolMouseDown, NoToolCall, "tools")                         \
  X(ToolMouseMove, NoToolCall, "tools")                         \
  X(ToolMouseUp, NoToolCall, "tools")                           \
  X(ToolIdle, NoToolCall, "tools")                              \
  X(ShowCoordinatesXY, NoCoordinates, "palettes")               \
  X(ShowCoordinatesPixel, NoPixel, "palettes")                  \
  X(ClearCoordinatesReadout, Nothing, "palettes")               \
  X(TrackerSetCurrentSet, NoTrackerSet, "tracker")              \
  X(TrackerDrawOverlays, NoTrackerOverlays, "tracker")          \
  X(TrackerMouseDown, NoTrackerPress, "tracker")                \
  X(TrackerMouseUp, NoTrackerRelease, "tracker")                \
  X(TrackerMouseDrag, NoTrackerPress, "tracker")                \
  X(TrackerStopAnalysis, Nothing, "tracker")                    \
  X(SetEffectPalettesShown, NoEffectPalettes, "effects")        \
  X(RamPlayerCloseAll, Nothing, "render")                       \
  X(DrawMeshOverlay, NoMesh, "automation")

DEFINE_SERVICE_HOOKS(ViewService, VIEW_SERVICE_HOOKS);
