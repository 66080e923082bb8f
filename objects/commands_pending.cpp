// Least bodies of the object-making commands until the shapes and operations are built;
// each says it was reached in the trace. Weak, so the real ones replace them.
#include "commands_pending.h"

#define PENDING [[gnu::weak]]

// Adds a selection operation object of the kind to the current document.
PENDING void CreateOperationObject(LONG kind) { DebugTraceQk("pending: CreateOperationObject %d", (int)kind); }
// Turns the selected text into outline curves; fits curves to the selected strokes.
PENDING void MakeOutline() { DebugTraceQk("pending: MakeOutline"); }
PENDING void MakeCurve() { DebugTraceQk("pending: MakeCurve"); }
// Adds a fill object covering the selection.
PENDING int CreateFillObject() { DebugTraceQk("pending: CreateFillObject"); return 0; }
// The Shadow Options and Object Options palettes.
PENDING void OpenShadowOptions() { DebugTraceQk("pending: OpenShadowOptions"); }
// The G-buffer selection takes the object under the picked point.
PENDING void GBufferSelectSetPickRect(OperationBody*, double x, double y) {
  DebugTraceQk("pending: GBufferSelectOp::SetPickRect %g %g", x, y);
}
