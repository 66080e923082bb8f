#include "view/view_services.h"

namespace {

LONG NoTool(LONG*, LONG*, ULONG*) { return 0; }
void NoToolCall(Document*, double, double, ULONG) {}
void NoCoordinates(LONG, LONG) {}
void NoPixel(const QkFloatRGB*) {}
void Nothing() {}
void NoTrackerSet(Document*, double) {}
void NoTrackerOverlays(DocumentWindow*) {}
LONG NoTrackerPress(DocumentWindow*, double, double, ULONG) { return 0; }
LONG NoTrackerRelease(DocumentWindow*) { return 0; }
void NoEffectPalettes(LONG) {}
void NoMesh(DocumentWindow*, const DisplayCompositor*) {}

}  // namespace

ViewServiceCalls ViewServices = {
    NoTool,             // CurrentToolInfo
    NoToolCall,         // ToolMouseDown
    NoToolCall,         // ToolMouseMove
    NoToolCall,         // ToolMouseUp
    NoToolCall,         // ToolIdle
    NoCoordinates,      // ShowCoordinatesXY
    NoPixel,            // ShowCoordinatesPixel
    Nothing,            // ClearCoordinatesReadout
    NoTrackerSet,       // TrackerSetCurrentSet
    NoTrackerOverlays,  // TrackerDrawOverlays
    NoTrackerPress,     // TrackerMouseDown
    NoTrackerRelease,   // TrackerMouseUp
    NoTrackerPress,     // TrackerMouseDrag
    Nothing,            // TrackerStopAnalysis
    NoEffectPalettes,   // SetEffectPalettesShown
    Nothing,            // RamPlayerCloseAll
    NoMesh,             // DrawMeshOverlay
};
