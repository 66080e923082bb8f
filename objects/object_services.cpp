#include "objects/object_services.h"

namespace {

LONG NoOverlay(LONG) { return 0; }
void Nothing() {}
void SamePoint(double*, double*) {}
LONG NoLine(double, double, double, double, LONG) { return 1; }
// Without the effects' calls installed no effect operation can be made.
OperationBody* NoEffects(ObjectNode*, LONG) { return nullptr; }

void NoTracker() { DebugTraceQk("pending: TrackerManager::StopAnalysis"); }
LONG NoPicker(double*, LONG) {
  DebugTraceQk("pending: RunColorPickerDialog");
  return 0;
}
DocumentWindow* NoWindow(Document*, QkNativeBitmap*) { return nullptr; }
void NoWindowCall(DocumentWindow*) {}
void NoPlot(LONG, LONG) {}
void NoCursor(LONG) {}

}  // namespace

ObjectServiceCalls ObjectServices = {
    NoOverlay,  // OverlayBegin
    Nothing,    // OverlayEnd
    SamePoint,  // ViewTransformPoint
    NoLine,     // OverlayLineContrast
    NoEffects,  // NewEffectOp
    NoTracker,  // TrackerStopAnalysis
    NoPicker,   // RunColorPickerDialog
    nullptr,    // ColorSwatchHook
    NoWindow,   // OpenPreviewWindow
    NoWindowCall,  // RenderPreviewWindow
    NoWindowCall,  // FreePreviewWindow
    NoPlot,     // OverlayPlotContrast
    NoPlot,     // OverlayPlotRedTinted
    NoCursor,   // SetDocumentWindowCursor
};
