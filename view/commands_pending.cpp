// Least bodies of the window commands until the document windows and views are built;
// each says it was reached in the trace. Weak, so the real ones replace them.
#include "commands_pending.h"

#define PENDING [[gnu::weak]]

// Closing asks to save the document of its last window.
PENDING int CloseDocumentWindow(DocumentWindow*) { DebugTraceQk("pending: CloseDocumentWindow"); return 1; }
PENDING int CloseAllDocuments(DocumentWindow*) { DebugTraceQk("pending: CloseAllDocuments"); return 1; }
// Zoom and fit change the window's zoom and size.
PENDING void ZoomIn(DocumentWindow*, LONG x, LONG y, LONG resize) { DebugTraceQk("pending: ZoomIn %d %d %d", (int)x, (int)y, (int)resize); }
PENDING void ZoomOut(DocumentWindow*, LONG x, LONG y, LONG resize) { DebugTraceQk("pending: ZoomOut %d %d %d", (int)x, (int)y, (int)resize); }
PENDING void FitInWindow(DocumentWindow*) { DebugTraceQk("pending: FitInWindow"); }
PENDING void ConformWindow(DocumentWindow*) { DebugTraceQk("pending: ConformWindow"); }
// Full screen on and off.
PENDING int EnterScreenMode(DocumentWindow*) { DebugTraceQk("pending: EnterScreenMode"); return 1; }
PENDING int LeaveScreenMode(DocumentWindow*) { DebugTraceQk("pending: LeaveScreenMode"); return 1; }
// Overlays, recomposition and the title of a window.
PENDING void OverlayFreeAll(DocumentWindow*) { DebugTraceQk("pending: OverlayFreeAll"); }
PENDING void RenderWindowRect(DocumentWindow*, const QkRect*) { DebugTraceQk("pending: RenderWindowRect"); }
PENDING void UpdateWindowTitle(DocumentWindow*) { DebugTraceQk("pending: UpdateWindowTitle"); }
