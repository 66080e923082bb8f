/*
 * Gives each call that the paint objects make into the layers above them a default that does next
 * to nothing, so the objects can run before those layers put in their own. One list ties each hook
 * to its default and its layer, and the macro on the last line works from that list. Its entries
 * must stay in the order of the struct's fields.
 */
#include "objects/object_services.h"

#include "core/servicehooks.h"

namespace {

// The 0 makes DrawOutline stop before it asks for a line.
LONG NoOverlay(LONG) { return 0; }
void Nothing() {}
void SamePoint(double*, double*) {}
LONG NoLine(double, double, double, double, LONG) { return 1; }
// Without the effects' calls installed no effect operation can be made.
OperationBody* NoEffects(ObjectNode*, LONG) { return nullptr; }
// Reports that nothing was confirmed and leaves the colour untouched.
LONG NoPicker(double*, LONG) { return 0; }
intptr_t NoSwatchHook(QkHookMessage*) { return 0; }
DocumentWindow* NoWindow(Document*, QkNativeBitmap*) { return nullptr; }
void NoWindowCall(DocumentWindow*) {}
void NoPlot(LONG, LONG) {}
void NoCursor(LONG) {}

}  // namespace

// Every hook in field order: its name, its default and the layer whose call it is.
#define OBJECT_SERVICE_HOOKS(X)                           \
  X(OverlayBegin, NoOverlay, "view")                      \
  X(OverlayEnd, Nothing, "view")                          \
  X(ViewTransformPoint, SamePoint, "view")                \
  X(OverlayLineContrast, NoLine, "view")                  \
  X(NewEffectOp, NoEffects, "effects")                    \
  X(TrackerStopAnalysis, Nothing, "app")                  \
  X(RunColorPickerDialog, NoPicker, "palettes")           \
  X(ColorSwatchHook, NoSwatchHook, "app")                 \
  X(OpenPreviewWindow, NoWindow, "view")                  \
  X(RenderPreviewWindow, NoWindowCall, "view")            \
  X(FreePreviewWindow, NoWindowCall, "view")              \
  X(OverlayPlotContrast, NoPlot, "view")                  \
  X(OverlayPlotRedTinted, NoPlot, "view")                 \
  X(SetDocumentWindowCursor, NoCursor, "view")

DEFINE_SERVICE_HOOKS(ObjectService, OBJECT_SERVICE_HOOKS);
