// Least bodies of the frame-buffer calls until the frame buffers are built; each says it
// was reached in the trace. Weak, so the real ones replace them.
#include "commands_pending.h"

#define PENDING [[gnu::weak]]

// Rebuilds the frame-buffer list and the onion frames for the current time.
PENDING void UpdateFrameBuffers(Document*) { DebugTraceQk("pending: UpdateFrameBuffers"); }
// Marks every buffer but the current one stale.
PENDING void InvalidateOnionBuffers() { DebugTraceQk("pending: InvalidateOnionBuffers"); }
// The modal onion-skin settings palette.
PENDING void OpenOnionSkinSettings(DocumentWindow*) { DebugTraceQk("pending: OpenOnionSkinSettings"); }
